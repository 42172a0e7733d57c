#pragma once

#include <cstdint>
#include <string>

#include "engine/base/Ref.h"

namespace ge {

/// Reads typed values, length-prefixed strings and matrices out of a block of memory
/// (a whole binary model file) that it does not own. Short data shows in the results:
/// only whole elements count as read. Never allocates except for readString's result.
/// Threads: belongs to one bundle, used by one thread at a time.
class BundleReader : public Ref {
 public:
  BundleReader() = default;
  ~BundleReader() override;

  void init(const char* buffer, int64_t length);
  /// Copies up to count whole elements of size bytes; returns how many were copied
  /// (count for a size of 0, before the end).
  int64_t read(void* ptr, int64_t size, int64_t count);
  /// A u32 byte count and that many bytes; "" when short (only the count is consumed
  /// when it exceeds the bytes left).
  std::string readString();
  /// 16 floats; true only when all were read.
  bool readMatrix(float* matrix);
  /// origin 0 start, 1 current, 2 end; refuses origins outside these and negative
  /// positions, leaving the position.
  bool seek(int64_t offset, int origin);

  /// Bytes between the position and the end (0 past it).
  int64_t remaining() const;
  int64_t tell() const { return position_; }

  /// Reads one value of a trivially copyable type; true when whole.
  template <typename T>
  bool readValue(T* value) {
    return read(value, sizeof(T), 1) == 1;
  }

 private:
  int64_t position_ = 0;
  int64_t length_ = 0;
  const char* buffer_ = nullptr;
};

}  // namespace ge
