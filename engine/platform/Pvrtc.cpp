/*
 * Decodes a PVRTC level in passes over the whole image. The first unpacks the two colours of each
 * block, the second reads a blend weight for each pixel, and a third fills in the weights that the
 * 2-bit mode leaves to be averaged from neighbours. The last pass interpolates both colours
 * between four neighbouring blocks and mixes them by the weight. Blocks are found through their
 * twiddled index, and neighbours wrap around at the image edges, which is why the sizes must be
 * powers of two.
 */
#include "engine/platform/Pvrtc.h"

#include <algorithm>
#include <vector>

#include "engine/platform/BlockDecodeInternal.h"

namespace ge {
namespace {

using blockdecode::readLE32;

struct Rgba {
  int r, g, b, a;
};

// Colours A and B of one block: RGB at 5 bits, alpha at 4 bits.
struct BlockColours {
  Rgba a, b;
};

// Bit 15 selects the opaque layout with 5-bit channels; otherwise the channels have 4 bits and
// alpha 3. Colour A has one blue bit less, because bit 0 of its half holds the block's mode flag.
// Short channels are widened by repeating their top bits, so 4-bit 15 becomes 31 and 8 becomes 17.
// Translucent alpha is only doubled and reaches 14 at most, against 15 for opaque.
Rgba unpackColour(uint32_t c, bool colourA) {
  Rgba out;
  if (c & 0x8000) {
    out.r = (c >> 10) & 0x1F;
    out.g = (c >> 5) & 0x1F;
    if (colourA) {
      out.b = c & 0x1E;
      out.b |= out.b >> 4;
    } else {
      out.b = c & 0x1F;
    }
    out.a = 15;
  } else {
    const int r = (c >> 8) & 0xF, g = (c >> 4) & 0xF;
    out.r = (r << 1) | (r >> 3);
    out.g = (g << 1) | (g >> 3);
    if (colourA) {
      out.b = (c & 0xE) << 1;
      out.b |= out.b >> 3;
    } else {
      out.b = (c & 0xF) << 1;
      out.b |= out.b >> 4;
    }
    out.a = ((c >> 12) & 7) << 1;
  }
  return out;
}

// Rounds down; 0 and 1 both give 0.
int log2u(uint32_t v) {
  int n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

// Morton order: by in the even bits, bx in the odd ones, for the bits of the smaller
// grid dimension; the rest of the larger coordinate above them.
uint32_t twiddle(uint32_t bx, uint32_t by, uint32_t xBlocks, uint32_t yBlocks) {
  // Block (3, 1) of a 4 x 2 grid: one bit is interleaved, giving 1 from by and 2 from bx, and the
  // remaining bx bit lands above them as 4, so the index is 7.
  const uint32_t minDim = std::min(xBlocks, yBlocks);
  const int bits = log2u(minDim);
  uint32_t result = 0;
  for (int i = 0; i < bits; ++i) {
    result |= ((by >> i) & 1u) << (2 * i);
    result |= ((bx >> i) & 1u) << (2 * i + 1);
  }
  const uint32_t rest = xBlocks > yBlocks ? bx >> bits : by >> bits;
  return result | (rest << (2 * bits));
}

// Weights are eighths of colour B: 0 is pure A and 8 is pure B.
const int kWeights[4] = {0, 3, 5, 8};
// Indices 1 and 2 both mean an even mix; index 2 also clears the pixel's alpha.
const int kPunchWeights[4] = {0, 4, 4, 8};
// Lies outside the real weights 0 to 8 and still fits the int8_t array.
constexpr int kInterpolated = -1;

}  // namespace

uint64_t pvrtcEncodedSize(uint32_t width, uint32_t height, bool twoBitMode) {
  // The minimum of two blocks each way makes even a 4 x 4 level at 4 bits per pixel take 2 * 2 * 8
  // = 32 bytes.
  const uint64_t xBlocks = std::max<uint64_t>(width / (twoBitMode ? 8 : 4), 2);
  const uint64_t yBlocks = std::max<uint64_t>(height / 4, 2);
  return xBlocks * yBlocks * 8;
}

bool decodePvrtc(const uint8_t* in, uint32_t width, uint32_t height, uint8_t* out,
                 bool twoBitMode) {
  if (!isPowerOfTwo(width) || !isPowerOfTwo(height)) return false;
  const uint32_t blockWidth = twoBitMode ? 8 : 4;
  const uint32_t xBlocks = std::max(width / blockWidth, 2u);
  const uint32_t yBlocks = std::max(height / 4, 2u);

  // Colours of every block, unpacked once.
  std::vector<BlockColours> colours(size_t(xBlocks) * yBlocks);
  for (uint32_t by = 0; by < yBlocks; ++by)
    for (uint32_t bx = 0; bx < xBlocks; ++bx) {
      // The second half of the word holds the colours, A in the low 16 bits and B in the high 16;
      // the first half holds the modulation bits.
      const uint8_t* word = in + size_t(twiddle(bx, by, xBlocks, yBlocks)) * 8;
      const uint32_t c = readLE32(word + 4);
      colours[size_t(by) * xBlocks + bx] = {unpackColour(c & 0xFFFF, true),
                                            unpackColour(c >> 16, false)};
    }

  // Modulation weight of every pixel; kInterpolated marks the pixels of the 2-bit
  // interpolated mode that take the mean of their neighbours, punch marks alpha 0.
  std::vector<int8_t> weight(size_t(width) * height, 0);
  std::vector<uint8_t> punch(size_t(width) * height, 0);
  bool anyInterpolated = false;
  for (uint32_t by = 0; by * 4 < height; ++by)
    for (uint32_t bx = 0; bx * blockWidth < width; ++bx) {
      const uint8_t* word = in + size_t(twiddle(bx, by, xBlocks, yBlocks)) * 8;
      uint32_t mod = readLE32(word);
      const bool modeBit = readLE32(word + 4) & 1;
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < blockWidth; ++x) {
          const uint32_t px = bx * blockWidth + x, py = by * 4 + y;
          int w;
          bool p = false;
          if (!twoBitMode) {
            const int index = mod & 3;
            mod >>= 2;
            if (modeBit) {
              w = kPunchWeights[index];
              p = index == 2;
            } else {
              w = kWeights[index];
            }
          } else if (!modeBit) {
            w = (mod & 1) ? kWeights[3] : kWeights[0];
            mod >>= 1;
          } else if (((x + y) & 1) == 0) {
            // Half of the block's 32 pixels, in a checkerboard, store 2 bits each, which uses up
            // the 32 modulation bits.
            w = kWeights[mod & 3];
            mod >>= 2;
          } else {
            w = kInterpolated;
            anyInterpolated = true;
          }
          // Bits of pixels outside a small image are still consumed above, so that the following
          // pixels read the right ones; only the store is skipped.
          if (px < width && py < height) {
            weight[size_t(py) * width + px] = static_cast<int8_t>(w);
            punch[size_t(py) * width + px] = p;
          }
        }
    }
  if (anyInterpolated) {
    // The averages read from a copy, so a weight filled in earlier never feeds into a later one.
    std::vector<int8_t> stored = weight;
    auto at = [&](int64_t x, int64_t y) {
      // The masks wrap coordinates around the image, so -1 reads the last column or row. In an
      // image one pixel wide or high a pixel can meet itself as a neighbour, and the marker then
      // counts as 0.
      const int8_t w = stored[size_t((y & (height - 1)) * width + (x & (width - 1)))];
      return w == kInterpolated ? 0 : w;
    };
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        if (stored[size_t(y) * width + x] == kInterpolated)
          weight[size_t(y) * width + x] = static_cast<int8_t>(
              (at(x, int64_t(y) - 1) + at(x, y + 1) + at(int64_t(x) - 1, y) + at(x + 1, y) + 2) /
              4);
  }

  const int half = blockWidth / 2;
  for (uint32_t y = 0; y < height; ++y) {
    // Colours belong to block centres, so the upper left of the four blocks is found half a block
    // back. For height 8, row 0 wraps to row 6 and so blends block row 1 with block row 0.
    const uint32_t by0 = ((y - 2) & (height - 1)) / 4;
    const uint32_t by1 = (by0 + 1) % yBlocks;
    // Distance from the centre of the upper block: rows 0 to 3 of a block give 2, 3, 0, 1. The
    // horizontal u is formed the same way.
    const int v = int((y & 3) | ((~y & 2) << 1)) - 2;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t bx0 = ((x - half) & (width - 1)) / blockWidth;
      const uint32_t bx1 = (bx0 + 1) % xBlocks;
      const int u = int((x & (blockWidth - 1)) | ((~x & half) << 1)) - half;
      const BlockColours& P = colours[size_t(by0) * xBlocks + bx0];
      const BlockColours& Q = colours[size_t(by0) * xBlocks + bx1];
      const BlockColours& R = colours[size_t(by1) * xBlocks + bx0];
      const BlockColours& S = colours[size_t(by1) * xBlocks + bx1];
      // The result is scaled by blockWidth * 4, that is 16 or 32; the shifts below take this into
      // account.
      auto lerp = [&](int p, int q, int r, int s) {
        const int t1 = p * int(blockWidth) + u * (q - p);
        const int t2 = r * int(blockWidth) + u * (s - r);
        return t1 * 4 + v * (t2 - t1);
      };
      int ca[4] = {lerp(P.a.r, Q.a.r, R.a.r, S.a.r), lerp(P.a.g, Q.a.g, R.a.g, S.a.g),
                   lerp(P.a.b, Q.a.b, R.a.b, S.a.b), lerp(P.a.a, Q.a.a, R.a.a, S.a.a)};
      int cb[4] = {lerp(P.b.r, Q.b.r, R.b.r, S.b.r), lerp(P.b.g, Q.b.g, R.b.g, S.b.g),
                   lerp(P.b.b, Q.b.b, R.b.b, S.b.b), lerp(P.b.a, Q.b.a, R.b.a, S.b.a)};
      // Brings the scaled sums to 8 bits. At 4 bits per pixel a channel of 31 arrives as 496,
      // becomes 248 and then 255; an alpha of 15 arrives as 240 and becomes 255.
      for (int* c : {ca, cb}) {
        for (int i = 0; i < 3; ++i) {
          c[i] >>= twoBitMode ? 2 : 1;
          c[i] += c[i] >> 5;
        }
        if (twoBitMode) c[3] >>= 1;
        c[3] += c[3] >> 4;
      }
      const size_t i = size_t(y) * width + x;
      const int w = weight[i];
      uint8_t* q = out + i * 4;
      for (int c = 0; c < 4; ++c) q[c] = static_cast<uint8_t>((8 * ca[c] + (cb[c] - ca[c]) * w) >> 3);
      // Must follow the mix, which has just written the blended alpha.
      if (punch[i]) q[3] = 0;
    }
  }
  return true;
}

}  // namespace ge
