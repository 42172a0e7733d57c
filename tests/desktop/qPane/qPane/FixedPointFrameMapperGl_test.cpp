// The fixed-point mapper's frames against the window VTK draws them into.
#include <gtest/gtest.h>

#include <vtkColorTransferFunction.h>
#include <vtkFixedPointRayCastImage.h>
#include <vtkPiecewiseFunction.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <memory>
#include <vector>

#include "desktop/qPane/qPane/CFixedPointFrameMapper.h"
#include "desktop/qPane/qPane/QMSDKFrame.h"
#include "tests/desktop/qPane/qPane/VolumePhantom.h"

namespace {

// Takes over the frames it receives. The pixels are copied and their buffer is freed at once, so
// they must be read from the pixels vector; the pointer inside a kept record is no longer valid.
struct KeptFrames : QMSDK::CCallbackBase {
  std::vector<std::unique_ptr<QMSDK::FrameRecord>> frames;
  std::vector<std::vector<uint8_t>> pixels;
  void receive(int, QMSDK::FrameRecord* f) override {
    // Four bytes per pixel, copied before the delete[] on the next line. The cast keeps the size
    // computation out of int.
    pixels.emplace_back(f->pixels, f->pixels + static_cast<size_t>(f->pixelCount) * 4);
    delete[] f->pixels;
    frames.emplace_back(f);
  }
};

TEST(FixedPointFrameMapperGl, FramesAreTheRenderedPictureInRgbaWithOpaqueAlpha) {
  auto image = phantom::ct(48);
  vtkRenderer* ren = nullptr;
  auto win = phantom::window(300, 200, &ren);
  // New returns an object that already carries a reference. Take adopts it, where a plain
  // assignment would add a second one and leak the mapper.
  auto mapper = vtkSmartPointer<CFixedPointFrameMapper>::Take(CFixedPointFrameMapper::New());
  KeptFrames sink;
  mapper->SetFrameSink(&sink);
  mapper->SetInputData(image);
  // Left on, VTK may coarsen the image to meet a time budget. With it off and a sample distance of
  // 1, one ray is cast per pixel and the frame can be compared with the window.
  mapper->SetAutoAdjustSampleDistances(0);
  mapper->SetImageSampleDistance(1.0f);
  auto color = vtkSmartPointer<vtkColorTransferFunction>::New();
  color->AddRGBPoint(-1000, 0, 0, 0);
  color->AddRGBPoint(40, 0.9, 0.4, 0.3);
  color->AddRGBPoint(1000, 1, 1, 1);
  auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
  // Opacity is zero up to 0, so air at -1000 is invisible and the background stays black around
  // the phantom.
  opacity->AddPoint(-1000, 0);
  opacity->AddPoint(0, 0);
  opacity->AddPoint(40, 0.05);
  opacity->AddPoint(1000, 0.9);
  auto property = vtkSmartPointer<vtkVolumeProperty>::New();
  property->SetColor(color);
  property->SetScalarOpacity(opacity);
  auto volume = vtkSmartPointer<vtkVolume>::New();
  volume->SetMapper(mapper);
  volume->SetProperty(property);
  ren->AddVolume(volume);
  ren->ResetCamera();
  win->Render();
  ASSERT_EQ(sink.frames.size(), 1u) << "one frame per render";
  const QMSDK::FrameRecord& f = *sink.frames.back();
  ASSERT_EQ(f.width, 300);
  ASSERT_EQ(f.height, 200);
  ASSERT_EQ(f.pixelCount, 300 * 200);
  // The ray-cast image covers only the volume's part of the viewport.
  vtkFixedPointRayCastImage* rc = mapper->GetRayCastImage();
  int inUse[2], viewport[2];
  rc->GetImageInUseSize(inUse);
  rc->GetImageViewportSize(viewport);
  // Shows that the test covers the harder case: the frame has to place a smaller image within 300
  // x 200 pixels and fill the rest.
  EXPECT_TRUE(inUse[0] < viewport[0] || inUse[1] < viewport[1]);
  const std::vector<unsigned char> shown = phantom::pixels(win);
  const std::vector<uint8_t>& px = sink.pixels.back();
  long lit = 0, off = 0, far = 0;
  double sum = 0;
  for (int i = 0; i < f.pixelCount; ++i) {
    ASSERT_EQ(px[i * 4 + 3], 255);
    for (int k = 0; k < 3; ++k) {
      // The frame has four bytes per pixel and the window's copy three, hence the two strides.
      const int d = std::abs(px[i * 4 + k] - shown[i * 3 + k]);
      off += d > 2;
      far += d > 16;
      sum += d;
    }
    lit += px[i * 4] > 10;
  }

  EXPECT_GT(lit, 2000) << "the phantom is in the frame";
  // VTK draws the image as a filtered texture: edges differ a little, nothing else.
  EXPECT_LT(sum / (f.pixelCount * 3), 0.5) << "the frame is what the window shows";
  // The limit is 60000 x 3 / 200 = 900 of the 180000 channels, or half a percent. The count of
  // smaller differences only goes into the message.
  EXPECT_LT(far, f.pixelCount * 3 / 200) << off << " channels differ by more than 2";
  // The first and last pixels are opposite corners, which lie outside the volume and must be
  // black.
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[(f.pixelCount - 1) * 4], 0);
  // No sink: VTK's mapper as it is.
  mapper->SetFrameSink(nullptr);
  // The render still runs without a sink, but no frame may be added to the one already kept.
  win->Render();
  EXPECT_EQ(sink.frames.size(), 1u);
}

// A ray-cast image whose in-use width runs past its memory rows: the frame copies what
// the memory holds (the first 4 columns of each row) and is black beyond, never reading
// past the image.
TEST(FixedPointFrameMapperGl, InUseWiderThanTheMemoryCopiesTheMemoryOnly) {
  auto mapper = vtkSmartPointer<CFixedPointFrameMapper>::Take(CFixedPointFrameMapper::New());
  vtkFixedPointRayCastImage* rc = mapper->GetRayCastImage();
  ASSERT_NE(nullptr, rc);
  // Viewport and in-use size are 8 wide and the memory only 4, so copying by the in-use width
  // would run over the row ends. The sizes come before AllocateImage, which reserves memory
  // according to them.
  rc->SetImageViewportSize(8, 4);
  rc->SetImageMemorySize(4, 4);
  rc->SetImageInUseSize(8, 4);
  rc->SetImageOrigin(0, 0);
  rc->AllocateImage();
  unsigned short* p = rc->GetImage();
  // Four 15-bit channels per pixel. Shifting by 7 makes the 8-bit result a plain counter: pixel 0
  // holds 128 and becomes 1, pixel 15 holds 2048 and becomes 16.
  for (int i = 0; i < 4 * 4; ++i)
    for (int k = 0; k < 4; ++k) p[i * 4 + k] = static_cast<unsigned short>((i + 1) << 7);
  std::unique_ptr<QMSDK::FrameRecord> f(mapper->MakeFrame());
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(8 * 4, f->pixelCount);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* px = f->pixels + (y * 8 + x) * 4;
      // At x = 2, y = 1 the expected value is 4 + 2 + 1 = 7. From x = 4 on it is 0, while alpha
      // stays 255 there as well.
      EXPECT_EQ(x < 4 ? y * 4 + x + 1 : 0, px[0]) << x << ", " << y;
      EXPECT_EQ(255, px[3]);
    }
  // The unique_ptr frees the record only; the pixel buffer is the caller's to delete.
  delete[] f->pixels;
}

}  // namespace
