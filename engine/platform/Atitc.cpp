/*
 * Unpacks ATC texture data into RGBA8888 pixels, one 4x4 block at a time. decodeAtc walks the
 * blocks row by row, takes the 8 alpha bytes first where the mode has them, then 8 colour bytes,
 * and passes 16 finished pixels to storeBlock. The input pointer only moves forward, so each block
 * must be consumed whole before the next one.
 */
#include "engine/platform/Atitc.h"

#include <algorithm>

#include "engine/platform/BlockDecodeInternal.h"

namespace ge {
namespace {

using namespace blockdecode;

void colourTable(const uint8_t* in, uint8_t colours[4][4]) {
  const uint16_t c0 = readLE16(in), c1 = readLE16(in + 2);
  int e0[3], e1[3];
  e0[0] = (c0 & 0x1F) << 3;
  e0[1] = ((((c0 >> 4) & 0x3F) << 2) | ((c0 >> 8) & 3)) & 0xFF;
  e0[2] = ((c0 >> 10) & 0x1F) << 3;
  e1[0] = (c1 & 0x1F) << 3;
  e1[1] = ((((c1 >> 5) & 0x3F) << 2) | ((c1 >> 9) & 3)) & 0xFF;
  e1[2] = ((c1 >> 11) & 0x1F) << 3;
  for (int c = 0; c < 3; ++c) {
    // The top bit of c0 picks the palette. When it is set, entry 0 is black and entry 1 is e0 less
    // a quarter of e1; when clear, entries 1 and 2 lie about a third and two thirds of the way
    // from e0 to e1.
    if (c0 & 0x8000) {
      colours[0][c] = 0;
      // A channel of c1 / 4 above c0 would go negative: it stays at 0.
      colours[1][c] = static_cast<uint8_t>(std::max(0, e0[c] - e1[c] / 4));
      colours[2][c] = static_cast<uint8_t>(e0[c]);
    } else {
      colours[0][c] = static_cast<uint8_t>(e0[c]);
      // 21 / 64 approximates a third and rounds down: with e0 = e1 = 248 the result is 744 * 21 /
      // 64 = 244.
      colours[1][c] = static_cast<uint8_t>((2 * e0[c] + e1[c]) * 21 / 64);
      colours[2][c] = static_cast<uint8_t>((e0[c] + 2 * e1[c]) * 21 / 64);
    }
    colours[3][c] = static_cast<uint8_t>(e1[c]);
  }
  for (int i = 0; i < 4; ++i) colours[i][3] = 255;
}

}  // namespace

uint64_t atcEncodedSize(uint32_t width, uint32_t height, ATITCDecodeFlag mode) {
  const uint64_t blockSize = mode == ATITCDecodeFlag::ATC_RGB ? 8 : 16;
  // Widening before the + 3 keeps a width near 2^32 from wrapping. An RGB level of 5 x 5 pixels
  // takes 2 * 2 * 8 = 32 bytes.
  return ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4) * blockSize;
}

void decodeAtc(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height,
               ATITCDecodeFlag mode) {
  const uint32_t xBlocks = (width + 3) / 4, yBlocks = (height + 3) / 4;
  uint8_t colours[4][4];
  uint8_t alpha[16];
  uint8_t block[64];
  for (uint32_t by = 0; by < yBlocks; ++by) {
    for (uint32_t bx = 0; bx < xBlocks; ++bx) {
      bool haveAlpha = false;
      if (mode == ATITCDecodeFlag::ATC_EXPLICIT_ALPHA) {
        explicitAlpha(readLE64(in), alpha);
        haveAlpha = true;
        in += 8;
      } else if (mode == ATITCDecodeFlag::ATC_INTERPOLATED_ALPHA) {
        interpolatedAlpha(readLE64(in), alpha);
        haveAlpha = true;
        in += 8;
      }
      colourTable(in, colours);
      const uint32_t indices = readLE32(in + 4);
      in += 8;
      for (int i = 0; i < 16; ++i) {
        // Two index bits per pixel, pixel 0 lowest: a low byte of 0x1B gives pixels 0 to 3 the
        // entries 3, 2, 1 and 0.
        const uint8_t* c = colours[(indices >> (2 * i)) & 3];
        uint8_t* q = block + i * 4;
        q[0] = c[0];
        q[1] = c[1];
        q[2] = c[2];
        q[3] = haveAlpha ? alpha[i] : 255;
      }
      storeBlock(block, out, width, height, bx, by);
    }
  }
}

}  // namespace ge
