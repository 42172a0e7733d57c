// The processor path's colour mapping and the slice node's frame stepping.
#include "public/imageSDK/viewer/rzNodeImage.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzSlice.h"

namespace {

using rzImageSDK::rzClut;
using rzImageSDK::rzNodeImage;
using rzImageSDK::rzSlice;

class rzNodeImageColours : public ::testing::Test {
 protected:
  void SetUp() override { ge::PoolManager::getInstance(); }
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }

  // Opaque RGBA colours of a one-row slice through a grey table with a distinct colour at
  // each index: red = index, so the red byte tells the index chosen.
  std::vector<uint8_t> map(rzSlice& slice, rzClut* clut, int maxSize = 4096, int frame = 0) {
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    float sx = 0, sy = 0;
    EXPECT_TRUE(
        rzNodeImage::buildColours(slice, clut, frame, false, maxSize, &out, &w, &h, &sx, &sy));
    return out;
  }
};

TEST_F(rzNodeImageColours, IntegerTypesUseTheLookupFromTheRangeMinimum) {
  rzClut* clut = rzClut::create();
  clut->setWindowF(65536, 0);  // index = (v + 32768) / 65536 x 255
  std::vector<int16_t> values = {-32768, 0, 32767};
  rzSlice slice;
  slice.columns = 3;
  slice.rows = 1;
  slice.pixelType = rzImageSDK::kPixelInt16;
  slice.pixels = values.data();
  slice.loaded = true;
  const std::vector<uint8_t> rgba = map(slice, clut);
  ASSERT_EQ(rgba.size(), 12u);
  EXPECT_EQ(rgba[0], 0);
  EXPECT_EQ(rgba[4], rzClut::windowIndex(0, 65536, 0, 0));
  EXPECT_EQ(rgba[8], 254);
  // The grey table's alpha is its index; an opaque slice's is 255 whatever the index.
  for (int i : {3, 7, 11}) EXPECT_EQ(rgba[i], 255) << "byte " << i;
  slice.loaded = false;  // not loaded yet: black, still opaque
  EXPECT_EQ(map(slice, clut), (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
  slice.pixels = nullptr;
}

TEST_F(rzNodeImageColours, FloatRampsFollowTheWindow) {
  rzClut* clut = rzClut::create();
  std::vector<float> values = {5.0f, 3.9f, 6.1f, 5.5f};
  rzSlice slice;
  slice.columns = 4;
  slice.rows = 1;
  slice.pixelType = rzImageSDK::kPixelFloat;
  slice.pixels = values.data();
  slice.loaded = true;
  struct Case {
    int ramp;
    float width;
    int expected[4];
  } cases[] = {
      {rzImageSDK::kRampLinear, 2, {127, 0, 255, 191}},
      {rzImageSDK::kRampLog10,
       2,
       {rzClut::windowIndex(5, 2, 5, 1), 0, 255, rzClut::windowIndex(5.5, 2, 5, 1)}},
      {rzImageSDK::kRampInverseLog10,
       2,
       {rzClut::windowIndex(5, 2, 5, 2), 0, 255, rzClut::windowIndex(5.5, 2, 5, 2)}},
      // A window of width 0 is a step at its centre, whose own value may take any colour
      // (-1), but no index outside the table.
      {rzImageSDK::kRampLinear, 0, {-1, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    clut->setRampMode(c.ramp);
    clut->setWindowF(c.width, 5);
    const std::vector<uint8_t> rgba = map(slice, clut);
    for (int i = 0; i < 4; ++i)
      if (c.expected[i] >= 0)
        EXPECT_NEAR(rgba[i * 4], c.expected[i], 1)
            << "ramp " << c.ramp << " width " << c.width << " pixel " << i;
  }
  slice.pixels = nullptr;
}

TEST_F(rzNodeImageColours, LargeSlicesAreSubsampledAndUnloadedOnesBlankedByModality) {
  rzClut* clut = rzClut::create();
  std::vector<uint8_t> values(600 * 300);
  for (int r = 0; r < 300; ++r)
    for (int c = 0; c < 600; ++c) values[r * 600 + c] = static_cast<uint8_t>(c % 256);
  rzSlice slice;
  slice.columns = 600;
  slice.rows = 300;
  slice.spacingX = 0.5f;
  slice.spacingY = 0.7f;
  slice.pixelType = rzImageSDK::kPixelUInt8;
  slice.pixels = values.data();
  slice.loaded = true;
  std::vector<uint8_t> out;
  int w = 0, h = 0;
  float sx = 0, sy = 0;
  ASSERT_TRUE(rzNodeImage::buildColours(slice, clut, 0, true, 512, &out, &w, &h, &sx, &sy));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 300);
  EXPECT_FLOAT_EQ(sx, 1.0f);
  EXPECT_FLOAT_EQ(sy, 0.7f);
  EXPECT_EQ(out[4 * 7], clut->getEntry(clut->getLookupTable()[14]) >> 24);  // column 14
  // 1024 / 2 is not below 512: every third column, 341 of them.
  std::vector<uint8_t> wide(1024 * 2, 7);
  slice.columns = 1024;
  slice.rows = 2;
  slice.pixels = wide.data();
  ASSERT_TRUE(rzNodeImage::buildColours(slice, clut, 0, true, 512, &out, &w, &h, &sx, &sy));
  EXPECT_EQ(w, 341);
  EXPECT_EQ(h, 2);
  EXPECT_FLOAT_EQ(sx, 1024 * 0.5f / 341);
  slice.columns = 600;
  slice.rows = 300;
  slice.pixels = values.data();
  slice.loaded = false;
  for (int modality : {rzImageSDK::kModalityPT, rzImageSDK::kModalityNM, rzImageSDK::kModalityCT}) {
    slice.modality = modality;
    ASSERT_TRUE(rzNodeImage::buildColours(slice, clut, 0, true, 512, &out, &w, &h, &sx, &sy));
    const uint8_t expected = modality == rzImageSDK::kModalityCT ? 0 : 255;
    EXPECT_EQ(std::count(out.begin(), out.end(), expected), static_cast<long>(out.size()));
  }
  slice.pixels = nullptr;
}

TEST_F(rzNodeImageColours, FramesFollowOneAnotherInTheBuffer) {
  rzClut* clut = rzClut::create();
  clut->setWindowF(256, 128);
  std::vector<uint8_t> values = {10, 20, 30, 40, 50, 60};  // three frames of 2 x 1
  rzSlice slice;
  slice.columns = 2;
  slice.rows = 1;
  slice.frames = 3;
  slice.pixelType = rzImageSDK::kPixelUInt8;
  slice.pixels = values.data();
  slice.loaded = true;
  EXPECT_EQ(map(slice, clut, 4096, 2)[0], rzClut::windowIndex(50, 256, 128, 0));
  // Beyond the frames: frame 0.
  EXPECT_EQ(map(slice, clut, 4096, 3)[0], rzClut::windowIndex(10, 256, 128, 0));
  slice.pixels = nullptr;
}

}  // namespace
