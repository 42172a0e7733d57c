/*
 * Copies a finished ray-cast picture into a newly allocated 8-bit RGBA frame and passes it to the
 * sink. Render lets VTK draw first, because MakeFrame reads the image that drawing leaves behind.
 */
#include "desktop/qPane/qPane/CFixedPointFrameMapper.h"

#include <vtkFixedPointRayCastImage.h>
#include <vtkObjectFactory.h>

#include <algorithm>

#include "desktop/qPane/qPane/QMSDKFrame.h"

vtkStandardNewMacro(CFixedPointFrameMapper);

void CFixedPointFrameMapper::Render(vtkRenderer* renderer, vtkVolume* volume) {
  Superclass::Render(renderer, volume);
  if (!FrameSink) return;
  if (QMSDK::FrameRecord* frame = MakeFrame()) FrameSink->receive(0, frame);
}

QMSDK::FrameRecord* CFixedPointFrameMapper::MakeFrame() {
  vtkFixedPointRayCastImage* image = GetRayCastImage();
  if (!image || !image->GetImage()) return nullptr;
  int viewport[2], inUse[2], memory[2], origin[2];
  image->GetImageViewportSize(viewport);
  image->GetImageInUseSize(inUse);
  image->GetImageMemorySize(memory);
  image->GetImageOrigin(origin);
  const int W = viewport[0], H = viewport[1];
  if (W < 1 || H < 1) return nullptr;
  // Never read past the image's memory.
  const int w = std::min(inUse[0], memory[0]), h = std::min(inUse[1], memory[1]);
  auto* frame = new QMSDK::FrameRecord;
  frame->pixelCount = W * H;
  frame->width = W;
  frame->height = H;
  frame->pixels = new uint8_t[static_cast<size_t>(W) * H * 4];
  const unsigned short* src = image->GetImage();
  for (int y = 0; y < H; ++y) {
    uint8_t* dst = frame->pixels + static_cast<size_t>(y) * W * 4;
    // The image covers only a rectangle starting at origin, so viewport coordinates are shifted
    // into it: with origin 10, pixel 12 reads column 2, while pixel 9 falls outside and turns
    // black.
    const int iy = y - origin[1];
    for (int x = 0; x < W; ++x, dst += 4) {
      const int ix = x - origin[0];
      if (iy >= 0 && iy < h && ix >= 0 && ix < w) {
        // Rows lie memory[0] pixels apart, which can be more than the width in use.
        const unsigned short* p = src + (static_cast<size_t>(iy) * memory[0] + ix) * 4;
        // Dropping 7 of the 15 bits maps 32767 to 255 and 16384 to 128.
        dst[0] = static_cast<uint8_t>(p[0] >> 7);
        dst[1] = static_cast<uint8_t>(p[1] >> 7);
        dst[2] = static_cast<uint8_t>(p[2] >> 7);
      } else {
        dst[0] = dst[1] = dst[2] = 0;
      }
      dst[3] = 255;
    }
  }
  return frame;
}
