/*
 * Manages the life of one malloc'd byte buffer. Copying goes through copy(), which releases the
 * old buffer before it allocates the new one. Moves take over the pointer and leave the source
 * empty, so that one object alone frees it.
 */
#include "engine/base/Data.h"

#include <cstdlib>
#include <cstring>

namespace ge {

const Data Data::Null;

// The members start as null and 0, so the clear() inside copy() frees a null pointer, which does
// nothing.
Data::Data(const Data& other) { copy(other.bytes_, other.size_); }

Data::Data(Data&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
  other.bytes_ = nullptr;
  other.size_ = 0;
}

Data::~Data() { clear(); }

Data& Data::operator=(const Data& other) {
  if (this != &other) copy(other.bytes_, other.size_);
  return *this;
}

Data& Data::operator=(Data&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = other.bytes_;
    size_ = other.size_;
    other.bytes_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void Data::copy(const unsigned char* bytes, ssize_t size) {
  clear();
  if (size <= 0 || bytes == nullptr) return;
  bytes_ = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
  if (!bytes_) return;
  std::memcpy(bytes_, bytes, static_cast<size_t>(size));
  size_ = size;
}

void Data::fastSet(unsigned char* bytes, ssize_t size) {
  // Meant for an empty Data: a buffer it held before is not released.
  bytes_ = bytes;
  size_ = size;
}

void Data::clear() {
  std::free(bytes_);
  bytes_ = nullptr;
  size_ = 0;
}

bool Data::isNull() const { return bytes_ == nullptr || size_ == 0; }

}  // namespace ge
