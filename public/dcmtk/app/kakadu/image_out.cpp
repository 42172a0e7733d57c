/*
 * Collects decoded lines of one component and writes finished rows as raw samples into a caller's
 * buffer. The constructor claims the next component and takes its geometry; put() opens a row
 * buffer at tile column 0, appends the pieces of later columns and copies the row out once its
 * width is full. store() clamps the values, undoes the level shift for unsigned data and writes
 * the most significant byte first. Pieces of a row must arrive from left to right, and rows land
 * in the output in the order in which they are completed.
 */
#include "public/dcmtk/app/kakadu/image_out.h"

#include <cstring>
#include <string>

#include "public/dcmtk/app/kakadu/J2kMessage.h"

raw_memory_out::raw_memory_out(uint8_t* buffer, size_t capacity, const j2k::J2kImageDims& dims,
                               int* nextComponent)
    : buffer_(buffer), capacity_(capacity) {
  // The counter is advanced only when a component is available, unlike an index that is out of
  // range, which is left unchanged.
  if (*nextComponent < 0 || *nextComponent >= static_cast<int>(dims.components.size())) {
    j2k::error(
        "Output image files require more image components (or mapped colour channels) than "
        "are available!");
    ok_ = false;
    return;
  }
  component_ = (*nextComponent)++;
  const auto& c = dims.components[static_cast<size_t>(component_)];
  rowsLeft_ = c.height;
  width_ = c.width;
  precision_ = c.bitDepth;
  signed_ = c.isSigned;
  bytes_ = j2k::bytesPerSample(precision_);
  if (precision_ < 1 || precision_ > 32) {
    j2k::error("Cannot write image samples with a bit depth of " + std::to_string(precision_) +
               " bits.");
    ok_ = false;
  }
}

raw_memory_out::~raw_memory_out() {
  if (ok_ && (rowsLeft_ > 0 || !incomplete_.empty()))
    j2k::warning("Not all rows of image component " + std::to_string(component_) +
                 " were produced!");
  for (LineBuf* b : incomplete_) delete b;
  for (LineBuf* b : free_) delete b;
}

namespace {

// The byte count is a template argument, so the inner loop has a constant length that can be
// unrolled for each sample size.
template <int B>
void storeWords(const int32_t* line, long count, int64_t lo, int64_t hi, int64_t shift, uint8_t* to) {
  for (long i = 0; i < count; ++i) {
    int64_t v = line[i];
    // Decoded values can overshoot the nominal range, and without the clamp they would wrap. For
    // 8-bit unsigned data, 130 is held at 127 and stored as 255, and -128 is stored as 0.
    v = v < lo ? lo : (v > hi ? hi : v);
    // Conversion to unsigned keeps the two's complement bits, so a signed 12-bit -1 fills both of
    // its bytes with 0xFF.
    uint32_t word = static_cast<uint32_t>(v + shift);
    for (int k = 0; k < B; ++k) to[k] = static_cast<uint8_t>(word >> (8 * (B - 1 - k)));
    to += B;
  }
}

}  // namespace

void raw_memory_out::store(const int32_t* line, long count, uint8_t* to) const {
  // The limits are those of a signed P-bit number even for unsigned data, because lines arrive
  // level-shifted around zero. At 8 bits they are -128 and 127, with a shift of 128.
  const int64_t lo = -(int64_t{1} << (precision_ - 1));
  const int64_t hi = (int64_t{1} << (precision_ - 1)) - 1;
  const int64_t shift = signed_ ? 0 : (int64_t{1} << (precision_ - 1));
  switch (bytes_) {
    case 1:
      storeWords<1>(line, count, lo, hi, shift, to);
      break;
    case 2:
      storeWords<2>(line, count, lo, hi, shift, to);
      break;
    case 3:
      storeWords<3>(line, count, lo, hi, shift, to);
      break;
    default:
      storeWords<4>(line, count, lo, hi, shift, to);
      break;
  }
}

bool raw_memory_out::put(int component, const int32_t* line, long width, int tileColumn) {
  if (!ok_ || component != component_) {
    j2k::error("Image line handed to the writer of another component.");
    return false;
  }
  LineBuf* buf = nullptr;
  size_t index = 0;
  if (tileColumn == 0) {
    // Buffers in free_ already have the row's size, as width_ and bytes_ do not change after
    // construction.
    if (!free_.empty()) {
      buf = free_.back();
      free_.pop_back();
    } else {
      buf = new LineBuf;
      buf->bytes.resize(static_cast<size_t>(width_) * static_cast<size_t>(bytes_));
    }
    buf->filled = 0;
    buf->nextColumn = 0;
    incomplete_.push_back(buf);
    index = incomplete_.size() - 1;
  } else {
    // Takes the oldest row still waiting for this column. When a tile delivers several rows before
    // the next tile column begins, this keeps the pieces with their own rows and completes rows
    // from top to bottom.
    for (index = 0; index < incomplete_.size(); ++index) {
      if (incomplete_[index]->nextColumn == tileColumn) {
        buf = incomplete_[index];
        break;
      }
    }
    if (!buf) {
      j2k::error("Image line of tile column " + std::to_string(tileColumn) +
                 " arrived before the columns to its left.");
      return false;
    }
  }
  // Must precede store(), which does not know the size of the row buffer.
  if (buf->filled + width > width_) {
    j2k::error("Image line is wider than image component " + std::to_string(component_) + ".");
    return false;
  }
  store(line, width, buf->bytes.data() + static_cast<size_t>(buf->filled) * bytes_);
  buf->filled += width;
  buf->nextColumn++;
  if (buf->filled < width_) return true;

  // Row complete.
  incomplete_.erase(incomplete_.begin() + static_cast<long>(index));
  // The buffer goes back before the row-count test so that it is still owned by a list, and freed,
  // if that test fails. Its content stays valid for the copy below, since only a later put() can
  // reuse it.
  free_.push_back(buf);
  if (rowsLeft_ <= 0) {
    j2k::error("Attempting to write too many lines to image file for component " +
               std::to_string(component_) + ".");
    return false;
  }
  rowsLeft_--;
  size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(bytes_);
  // written_ grows only by rows that fit, so it never exceeds capacity_ and the unsigned
  // subtraction cannot wrap.
  if (rowBytes <= capacity_ - written_) {
    std::memcpy(buffer_ + written_, buf->bytes.data(), rowBytes);
    written_ += rowBytes;
  }
  return true;
}
