#pragma once
#include <string>
#include <vector>

// Argument vector of the JPEG 2000 drivers: strings in 256-byte slots, the first one a
// program name. Options are found anywhere in the list and consumed; what is left at
// the end is unrecognised. "-s <file>" is expanded in place while the list is built.
namespace j2k {

constexpr int kArgSlotSize = 256;
using ArgSlot = char[kArgSlotSize];

class J2kArgs {
 public:
  /// Copies argv[1..argc-1] (each cut at its slot size); expands "-s" files.
  /// ok() is false when an argument file cannot be read.
  J2kArgs(int argc, const ArgSlot* argv);
  /// For tests and internal callers: the same from plain strings (no program name).
  explicit J2kArgs(const std::vector<std::string>& args);

  bool ok() const { return ok_; }
  /// Number of arguments given (after expansion), consumed or not.
  size_t size() const { return args_.size(); }

  /// Looks for an unconsumed `option`; when found it is consumed and becomes the
  /// current position for advance().
  bool find(const char* option);
  /// The string after an unconsumed `option`, consuming neither; null when absent.
  const char* peekValue(const char* option) const;
  /// Consumes and returns the string after the current position, or null when there is
  /// none (or it was consumed already).
  const char* advance();

  /// Iteration over the unconsumed strings, for attribute parsers.
  const char* first();
  const char* next();
  /// Consumes the string last returned by first()/next().
  void consumeCurrent();

  /// Lists each unconsumed string as "Unused argument: "..."" on the standard output;
  /// returns their number.
  int showUnrecognized();

 private:
  void add(const std::string& arg);
  bool expandFile(const std::string& path);

  struct Arg {
    std::string text;
    bool consumed = false;
  };
  std::vector<Arg> args_;
  long current_ = -1;
  bool ok_ = true;
};

}  // namespace j2k
