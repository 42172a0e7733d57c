#pragma once
#include <cstddef>
#include <cstdint>

// Code-stream source and target over caller memory. Neither owns the bytes.

/// Reads a code stream held in memory.
class kdu_simple_mem_source {
 public:
  kdu_simple_mem_source(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  /// Copies min(count, remaining) bytes to `to`, advances, and returns the count.
  size_t read(uint8_t* to, size_t count);
  /// Moves the read position (clamped to the length); false when out of range.
  bool seek(size_t position);
  size_t position() const { return position_; }
  size_t length() const { return length_; }
  const uint8_t* data() const { return data_; }
  /// Reads at most `limit` bytes from now on (the length never grows).
  void limit(size_t limit) {
    if (limit < length_) length_ = limit;
  }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t position_ = 0;
};

/// Writes a code stream into a buffer of fixed capacity. A write that does not fit
/// copies nothing and marks the target as overflowed, so a code stream is either
/// complete or reported as failed, never cut silently.
class kdu_simple_mem_target {
 public:
  kdu_simple_mem_target(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  /// Appends count bytes at the write position; false (and overflowed()) when they do
  /// not fit.
  bool write(const uint8_t* from, size_t count);
  /// Moves the write position within the bytes written so far.
  bool seek(size_t position);
  size_t position() const { return position_; }
  /// Bytes written: the highest position reached.
  size_t bytesWritten() const { return written_; }
  bool overflowed() const { return overflowed_; }

 private:
  uint8_t* buffer_;
  size_t capacity_;
  size_t position_ = 0;
  size_t written_ = 0;
  bool overflowed_ = false;
};
