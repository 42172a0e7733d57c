/*
 * Decodes S3TC blocks of 4 x 4 pixels in row order, moving the input pointer on as it goes. DXT3
 * and DXT5 blocks begin with 8 bytes of alpha; the colour half that follows in all modes gives a
 * table of four colours and a 2-bit index per pixel. The finished block is then stored into the
 * image by its block position.
 */
#include "engine/platform/S3tc.h"

#include "engine/platform/BlockDecodeInternal.h"

namespace ge {
namespace {

using namespace blockdecode;

// Four RGBA colours of a colour block; `threeColour` allows DXT1's punch-through mode.
void colourTable(const uint8_t* in, bool dxt1, uint8_t colours[4][4]) {
  const uint16_t c0 = readLE16(in), c1 = readLE16(in + 2);
  const uint16_t raw[2] = {c0, c1};
  for (int i = 0; i < 2; ++i) {
    const int g = (raw[i] >> 5) & 0x3F;
    // Red and blue are only shifted, so 31 becomes 248; green repeats its top bits, so 63 becomes
    // 255.
    colours[i][0] = static_cast<uint8_t>(((raw[i] >> 11) & 0x1F) << 3);
    colours[i][1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    colours[i][2] = static_cast<uint8_t>((raw[i] & 0x1F) << 3);
    colours[i][3] = 255;
  }
  // In DXT1 the order of the two raw 16-bit colours selects the mode; the other formats use four
  // colours whatever the order.
  if (!dxt1 || c0 > c1) {
    for (int c = 0; c < 3; ++c) {
      // The factor 21/64 takes the place of a third, so two greens of 255 blend to 251.
      colours[2][c] = static_cast<uint8_t>((2 * colours[0][c] + colours[1][c]) * 21 / 64);
      colours[3][c] = static_cast<uint8_t>((colours[0][c] + 2 * colours[1][c]) * 21 / 64);
    }
    colours[2][3] = colours[3][3] = 255;
  } else {
    for (int c = 0; c < 3; ++c)
      colours[2][c] = static_cast<uint8_t>((colours[0][c] + colours[1][c]) / 2);
    colours[2][3] = 255;
    // Index 3 is transparent black in the three-colour mode.
    colours[3][0] = colours[3][1] = colours[3][2] = colours[3][3] = 0;
  }
}

}  // namespace

uint64_t s3tcEncodedSize(uint32_t width, uint32_t height, S3TCDecodeFlag mode) {
  const uint64_t blockSize = mode == S3TCDecodeFlag::DXT1 ? 8 : 16;
  // Widened before adding, so large sizes do not wrap. A 5 x 5 DXT1 level takes 2 * 2 * 8 = 32
  // bytes.
  return ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4) * blockSize;
}

void decodeS3tc(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height,
                S3TCDecodeFlag mode) {
  const uint32_t xBlocks = (width + 3) / 4, yBlocks = (height + 3) / 4;
  uint8_t colours[4][4];
  uint8_t alpha[16];
  uint8_t block[64];
  for (uint32_t by = 0; by < yBlocks; ++by) {
    for (uint32_t bx = 0; bx < xBlocks; ++bx) {
      bool haveAlpha = false;
      if (mode == S3TCDecodeFlag::DXT3) {
        explicitAlpha(readLE64(in), alpha);
        haveAlpha = true;
        in += 8;
      } else if (mode == S3TCDecodeFlag::DXT5) {
        interpolatedAlpha(readLE64(in), alpha);
        haveAlpha = true;
        in += 8;
      }
      colourTable(in, mode == S3TCDecodeFlag::DXT1, colours);
      const uint32_t indices = readLE32(in + 4);
      in += 8;
      for (int i = 0; i < 16; ++i) {
        // Pixel 0 uses the lowest two bits.
        const uint8_t* c = colours[(indices >> (2 * i)) & 3];
        uint8_t* q = block + i * 4;
        q[0] = c[0];
        q[1] = c[1];
        q[2] = c[2];
        q[3] = haveAlpha ? alpha[i] : c[3];
      }
      storeBlock(block, out, width, height, bx, by);
    }
  }
}

}  // namespace ge
