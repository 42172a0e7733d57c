#pragma once
// Archive details shared with the tests and the fuzz target.
#include <cstddef>
#include <initializer_list>
#include <string>

namespace kycoder {

constexpr char kMagic[] = "ZXCODER2";
constexpr size_t kHeaderSize = 35;  // magic 8, log2 N, r, p, salt 16, nonce prefix 8
constexpr size_t kSegmentSize = 64 * 1024;
constexpr size_t kTagSize = 16;
constexpr int kLog2N = 15, kR = 8, kP = 1;

/// The argument vector of one cipher routine run: 12 rows of 256 bytes, zeroed when
/// the table goes.
class ArgTable {
 public:
  ArgTable() = default;
  ~ArgTable();
  ArgTable(const ArgTable&) = delete;
  ArgTable& operator=(const ArgTable&) = delete;
  /// False when the table is full or the argument has more than 255 bytes.
  bool add(const std::string& arg);
  int count() const { return count_; }
  char** argv() { return ptrs_; }

 private:
  static constexpr int kRows = 12;
  static constexpr size_t kRowSize = 256;
  char rows_[kRows][kRowSize] = {};
  char* ptrs_[kRows + 1] = {};
  int count_ = 0;
};

/// Writes the authenticated form of earlier builds, with the scrypt cost given. For tests.
bool encodeV2(const std::string& input, const std::string& output, const std::string& pass,
              int log2N);

/// Runs the enc routine on the arguments, built in an ArgTable; false when one does not
/// fit a row or the routine fails.
bool runEnc(std::initializer_list<std::string> args);

}  // namespace kycoder
