/*
 * Feeds an encoder with lines of one component, read from a block of raw samples in memory. The
 * constructor claims the next component number and looks up its geometry; get() then copies a
 * whole row into a buffer when tile column 0 is asked for, and hands out further pieces of it as
 * the columns to the right are asked for. A row stays in active_ until its full width is gone,
 * then its buffer moves to free_ for reuse. Columns must be asked for from left to right within a
 * row. A fault clears ok_, after which get() refuses everything.
 */
#include "public/dcmtk/app/kakadu/image_in.h"

#include <cstring>
#include <string>

#include "public/dcmtk/app/kakadu/J2kImageDims.h"
#include "public/dcmtk/app/kakadu/J2kMessage.h"
#include "public/dcmtk/app/kakadu/J2kParams.h"

raw_memory_in::raw_memory_in(const uint8_t* samples, size_t length, const j2k::J2kParams& size,
                             int* nextComponent)
    : samples_(samples), length_(length) {
  // The counter moves on even if the checks below fail, so the next reader still gets the
  // following component.
  component_ = (*nextComponent)++;
  int h = 0, w = 0, p = 0;
  bool s = false;
  // Any attribute that is absent or lacks the needed field fails here. Field 0 of Sdims is the
  // height and field 1 the width.
  if (!size.getInt("Sdims", component_, 0, &h) || !size.getInt("Sdims", component_, 1, &w) ||
      !size.getInt("Sprecision", component_, 0, &p) || !size.getBool("Ssigned", component_, &s)) {
    j2k::error(
        "To use the raw image input file format, you must explicitly supply image component "
        "dimensions, image sample bit-depth and signed/unsigned information, using the "
        "\"Sdims\", \"Sprecision\" and \"Ssigned\" arguments.");
    ok_ = false;
    return;
  }
  if (p > 32) {
    j2k::error("Current implementation does not support image sample bit-depths in excess of 32 bits!");
    ok_ = false;
    return;
  }
  if (p < 1 || h < 1 || w < 1) {
    j2k::error("Image component dimensions and bit-depth must be positive.");
    ok_ = false;
    return;
  }
  rowsLeft_ = h;
  width_ = w;
  precision_ = p;
  signed_ = s;
  bytes_ = j2k::bytesPerSample(p);
}

raw_memory_in::~raw_memory_in() {
  // Warns when rows were never asked for or a row was only partly handed out. A reader that has
  // already failed stays quiet.
  if (ok_ && (rowsLeft_ > 0 || !active_.empty()))
    j2k::warning("Not all rows of image component " + std::to_string(component_) +
                 " were consumed!");
  for (LineBuf* b : active_) delete b;
  for (LineBuf* b : free_) delete b;
}

bool raw_memory_in::get(int component, int32_t* line, long width, int tileColumn) {
  if (!ok_) return false;
  if (component != component_) {
    j2k::error("Image line asked of the reader of another component.");
    ok_ = false;
    return false;
  }
  LineBuf* buf = nullptr;
  size_t index = 0;
  if (tileColumn == 0) {
    // The normal end of the component: false without a message and with ok_ still true.
    if (rowsLeft_ <= 0) return false;
    size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(bytes_);
    // Comparing what is left avoids adding a row length to the position, which could overflow. As
    // position_ advances only after this test, it stays within length_.
    if (length_ - position_ < rowBytes || position_ > length_) {
      j2k::error("Image file for component " + std::to_string(component_) +
                 " terminated prematurely!");
      ok_ = false;
      return false;
    }
    if (!free_.empty()) {
      buf = free_.back();
      free_.pop_back();
    } else {
      buf = new LineBuf;
      // Rows of a component all have the same byte count, so a reused buffer needs no resize.
      buf->bytes.resize(rowBytes);
    }
    std::memcpy(buf->bytes.data(), samples_ + position_, rowBytes);
    position_ += rowBytes;
    rowsLeft_--;
    buf->handedOut = 0;
    buf->nextColumn = 0;
    active_.push_back(buf);
    index = active_.size() - 1;
  } else {
    // Several rows can be open at once when a tile's rows are all read at column 0 before column 1
    // starts. The search runs from the oldest row, so rows reach each column from top to bottom.
    for (index = 0; index < active_.size(); ++index) {
      if (active_[index]->nextColumn == tileColumn) {
        buf = active_[index];
        break;
      }
    }
    if (!buf) {
      j2k::error("Image line of tile column " + std::to_string(tileColumn) +
                 " asked before the columns to its left.");
      ok_ = false;
      return false;
    }
  }
  if (buf->handedOut + width > width_) {
    j2k::error("Image line is wider than image component " + std::to_string(component_) + ".");
    ok_ = false;
    return false;
  }
  const uint8_t* src = buf->bytes.data() + static_cast<size_t>(buf->handedOut) * bytes_;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for full precision.
  const uint32_t mask = precision_ >= 32 ? 0xFFFFFFFFu : ((1u << precision_) - 1u);
  const uint32_t signBit = 1u << (precision_ - 1);
  for (long i = 0; i < width; ++i) {
    uint32_t word = 0;
    for (int b = 0; b < bytes_; ++b) word = (word << 8) | src[b];
    src += bytes_;
    word &= mask;
    // 64 bits are needed because 2^32 appears at a precision of 32. With 12 bits, a signed 0xFFF
    // gives 4095 - 4096 = -1, while unsigned 0 gives -2048 and 4095 gives 2047.
    int64_t v;
    if (signed_)
      v = (word & signBit) ? static_cast<int64_t>(word) - (int64_t{1} << precision_) : word;
    else
      v = static_cast<int64_t>(word) - static_cast<int64_t>(signBit);
    line[i] = static_cast<int32_t>(v);
  }
  buf->handedOut += width;
  buf->nextColumn++;
  // With a width of 512 and tiles of 200, the pieces are 200, 200 and 112; the third brings
  // handedOut to 512 and releases the buffer.
  if (buf->handedOut >= width_) {
    active_.erase(active_.begin() + static_cast<long>(index));
    free_.push_back(buf);
  }
  return true;
}
