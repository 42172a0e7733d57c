/*
 * Bounds-checked copying over caller memory, with one position that reads or writes advance and
 * seeks move.
 */
#include "public/dcmtk/app/kakadu/kdu_simple_mem.h"

#include <cstring>

size_t kdu_simple_mem_source::read(uint8_t* to, size_t count) {
  // limit() can pull the length below the position, where the subtraction would wrap.
  if (position_ >= length_) return 0;
  size_t n = length_ - position_;
  if (count < n) n = count;
  std::memcpy(to, data_ + position_, n);
  position_ += n;
  return n;
}

bool kdu_simple_mem_source::seek(size_t position) {
  if (position > length_) {
    position_ = length_;
    return false;
  }
  position_ = position;
  return true;
}

bool kdu_simple_mem_target::write(const uint8_t* from, size_t count) {
  // position_ never exceeds written_, nor written_ the capacity, so the subtraction cannot wrap.
  if (overflowed_ || count > capacity_ - position_) {
    overflowed_ = true;
    return false;
  }
  std::memcpy(buffer_ + position_, from, count);
  position_ += count;
  if (position_ > written_) written_ = position_;
  return true;
}

bool kdu_simple_mem_target::seek(size_t position) {
  if (position > written_) return false;
  position_ = position;
  return true;
}
