#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "public/dcmtk/app/kakadu/J2kImageDims.h"

/// Receiver of decoded image lines, one component each.
class kdu_image_out_base {
 public:
  virtual ~kdu_image_out_base() = default;
  /// Takes one line of `width` samples (level-shifted integers) of `component` coming
  /// from tile column `tileColumn`; false (message written) on a fault.
  virtual bool put(int component, const int32_t* line, long width, int tileColumn) = 0;
};

/// Collects the decoded rows of one component in a memory buffer, as big-endian words
/// of (P + 7) / 8 bytes: unsigned components as 0 to 2^P - 1, signed ones as two's
/// complement. Rows are assembled from the tile columns that deliver them and stored
/// top to bottom while they fit; a row that does not fit is dropped.
class raw_memory_out : public kdu_image_out_base {
 public:
  /// Takes the component *nextComponent (and increments it). ok() is false, with the
  /// message written, when the image has no component left.
  /// @param buffer [in] the memory the rows go to (not owned), `capacity` bytes long.
  raw_memory_out(uint8_t* buffer, size_t capacity, const j2k::J2kImageDims& dims,
                 int* nextComponent);
  ~raw_memory_out() override;
  raw_memory_out(const raw_memory_out&) = delete;
  raw_memory_out& operator=(const raw_memory_out&) = delete;

  bool ok() const { return ok_; }
  bool put(int component, const int32_t* line, long width, int tileColumn) override;
  /// Total of bytes stored in the buffer.
  size_t bytesWritten() const { return written_; }
  int component() const { return component_; }

 private:
  struct LineBuf {
    std::vector<uint8_t> bytes;
    long filled = 0;     // samples placed
    int nextColumn = 0;  // tile column expected next
  };

  void store(const int32_t* line, long count, uint8_t* to) const;

  int component_ = -1;
  long rowsLeft_ = 0;
  long width_ = 0;
  int precision_ = 8;
  bool signed_ = false;
  int bytes_ = 1;
  uint8_t* buffer_;
  size_t capacity_;
  size_t written_ = 0;
  bool ok_ = true;
  std::vector<LineBuf*> incomplete_;
  std::vector<LineBuf*> free_;
};
