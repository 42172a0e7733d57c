/*
 * Moves raw bytes through one fixed block with a single cursor shared by pushes and pops, so a
 * reader must rewind after the writer and ask for the same widths in the same order. Pushes and
 * typed reads ask Fits first; the typed reads go through Pop and then copy.
 */
#include "desktop/qPane/qPane/ArgumentBuffer.h"

#include <cstring>

ArgumentBuffer::ArgumentBuffer() : base_(new unsigned char[kSize]), cursor_(base_) {}

ArgumentBuffer::~ArgumentBuffer() { delete[] base_; }

void ArgumentBuffer::Rewind() {
  cursor_ = base_;
  failed_ = false;
}

bool ArgumentBuffer::Fits(size_t width) {
  // At offset 252 an 8-byte value gives 260 and fails with the cursor unmoved; a later int would
  // still fit, yet failed_ stays set until Rewind.
  if (Offset() + width <= kSize) return true;
  failed_ = true;
  return false;
}

void ArgumentBuffer::Push(const void* value, size_t width) {
  if (!Fits(width)) return;
  std::memcpy(cursor_, value, width);
  cursor_ += width;
}

void ArgumentBuffer::PushInt(int32_t value) { Push(&value, sizeof value); }
void ArgumentBuffer::PushDouble(double value) { Push(&value, sizeof value); }
void ArgumentBuffer::PushPointer(const void* value) { Push(&value, sizeof value); }

void* ArgumentBuffer::Pop(int kind) {
  if (kind > 5) return cursor_;
  const size_t width = kind == 1 ? 4 : 8;
  if (!Fits(width)) return nullptr;
  unsigned char* at = cursor_;
  cursor_ += width;
  if (kind == 1 || kind == 2 || kind == 3) return at;
  void* value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool ArgumentBuffer::PopInt(int32_t* out) {
  const void* at = Pop(1);
  if (at) std::memcpy(out, at, sizeof *out);
  return at != nullptr;
}

bool ArgumentBuffer::PopDouble(double* out) {
  const void* at = Pop(3);
  if (at) std::memcpy(out, at, sizeof *out);
  return at != nullptr;
}

bool ArgumentBuffer::PopPointer(void** out) {
  const void* at = Pop(2);
  if (at) std::memcpy(out, at, sizeof *out);
  return at != nullptr;
}
