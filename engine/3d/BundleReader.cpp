/*
 * Serves bounds-checked reads from a borrowed memory block: init comes first and rewinds, and the
 * string and matrix reads go through read, which advances the shared position by what it copied.
 */
#include "engine/3d/BundleReader.h"

#include <cstring>

namespace ge {

BundleReader::~BundleReader() = default;

void BundleReader::init(const char* buffer, int64_t length) {
  buffer_ = buffer;
  length_ = buffer ? (length < 0 ? 0 : length) : 0;
  position_ = 0;
}

int64_t BundleReader::remaining() const {
  return (buffer_ && position_ < length_) ? length_ - position_ : 0;
}

int64_t BundleReader::read(void* ptr, int64_t size, int64_t count) {
  int64_t left = remaining();
  if (left == 0 || size < 0 || count <= 0) return 0;
  if (size == 0) return count;  // nothing to copy: every element is there
  // Integer division drops a partial element: with 10 bytes left and a size of 4, whole is 2, so 8
  // bytes are copied and 2 stay unread.
  int64_t whole = left / size;
  if (whole > count) whole = count;
  if (whole > 0) {
    std::memcpy(ptr, buffer_ + position_, static_cast<size_t>(whole * size));
    position_ += whole * size;
  }
  return whole;
}

std::string BundleReader::readString() {
  uint32_t length = 0;
  if (read(&length, 4, 1) != 1) return std::string();
  if (length == 0 || static_cast<int64_t>(length) > remaining()) return std::string();
  std::string text(length, '\0');
  if (read(&text[0], 1, length) != static_cast<int64_t>(length)) return std::string();
  return text;
}

bool BundleReader::readMatrix(float* matrix) { return read(matrix, 4, 16) == 16; }

bool BundleReader::seek(int64_t offset, int origin) {
  if (!buffer_) return false;
  int64_t base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = length_; break;
    default: return false;
  }
  // From position 10, an offset of -11 is refused because 10 < 11. A target past the end is
  // accepted; remaining then gives 0.
  if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset)) return false;
  position_ = base + offset;
  return true;
}

}  // namespace ge
