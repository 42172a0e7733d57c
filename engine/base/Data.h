#pragma once

#include <cstddef>
#include <sys/types.h>

namespace ge {

/// Owns one malloc'd byte buffer (released with free); empty when bytes is
/// null. Copies copy the bytes; moves and fastSet hand the buffer over.
class Data {
 public:
  static const Data Null;

  Data() = default;
  Data(const Data& other);
  Data(Data&& other) noexcept;
  ~Data();
  Data& operator=(const Data& other);
  Data& operator=(Data&& other) noexcept;

  unsigned char* getBytes() const { return bytes_; }
  ssize_t getSize() const { return size_; }

  /// Replaces the contents with a copy of size bytes; stays empty when size
  /// is not positive or bytes is null or the allocation fails.
  void copy(const unsigned char* bytes, ssize_t size);
  /// Takes ownership of a malloc'd buffer without copying. Meant for an empty
  /// Data: a buffer it held before is not released (the caller frees it).
  void fastSet(unsigned char* bytes, ssize_t size);
  /// Releases the buffer.
  void clear();
  /// True when bytes is null or size is 0.
  bool isNull() const;

 private:
  unsigned char* bytes_ = nullptr;
  ssize_t size_ = 0;
};

}  // namespace ge
