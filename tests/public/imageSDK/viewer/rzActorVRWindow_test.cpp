// The processor volume renderer windows rescaled volumes in output units: the same
// Hounsfield volume stored with any slope and intercept gives the same picture.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/imageSDK/viewer/rzActorVR.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzVRRayCaster.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;

constexpr int kVrwN = 32;

// A ball of 300 HU with a core of 900 HU in air, in Hounsfield units.
double vrwHu(int x, int y, int z) {
  const double c = (kVrwN - 1) / 2.0;
  const double d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
  return d <= 5 ? 900 : d <= 11 ? 300 : -1000;
}

// The ball stored as (HU - intercept) / slope, the file's window 400 / 40 on every slice.
rzImageData* vrwVolume(float slope, float intercept) {
  rztest::VolumeSpec spec;
  spec.dims[0] = spec.dims[1] = spec.dims[2] = kVrwN;
  spec.spacing[0] = spec.spacing[1] = spec.spacing[2] = 1.0f;
  rzImageData* data =
      rztest::makeVolume(spec, [&](int x, int y, int z) { return std::round((vrwHu(x, y, z) - intercept) / slope); });
  if (data == nullptr) return nullptr;
  for (int k = 0; k < data->getSliceCount(); ++k) {
    rzSlice* s = data->getSliceInfo(k);
    s->rescaleSlope = slope;
    s->rescaleIntercept = intercept;
    s->windowWidth = 400;
    s->windowCenter = 40;
  }
  return data;
}

std::vector<uint8_t> vrwRender(rzVRCreater& creater) {
  vrRayCaster& caster = creater.getRealtimeCaster();
  std::vector<unsigned char> grey(768);
  for (int i = 0; i < 768; ++i) grey[i] = static_cast<unsigned char>(i / 3);
  caster.setColors(grey.data());
  const float c = (kVrwN - 1) / 2.0f;
  rzCamera* camera = rzCamera::create();
  camera->setProjection(ge::Mat4(), 30.0f, 64.0f, 64.0f, 1.0f, 1000.0f);
  camera->setPosition3D(ge::Vec3(c, c, c - 200.0f));
  camera->lookAt(ge::Vec3(c, c, c), ge::Vec3(0.0f, -1.0f, 0.0f));
  caster.setCamera(camera, true);
  caster.render();
  const vrImage image = caster.getImage();
  if (image.pixels == nullptr) return {};
  return std::vector<uint8_t>(image.pixels, image.pixels + image.width * image.height * 3);
}

TEST(VRCreaterWindow, RescaledVolumesShowAsTheirOutputValues) {
  ge::AutoreleasePool pool;
  rzImageData* plain = vrwVolume(1.0f, 0.0f);
  ASSERT_NE(nullptr, plain);
  std::vector<uint8_t> reference;
  {
    rzVRCreater creater;
    creater.setImageData(plain, nullptr, nullptr);
    reference = vrwRender(creater);
    creater.stop();
  }
  plain->release();
  ASSERT_FALSE(reference.empty());
  // The picture holds the ball (air black, tissue and core brighter).
  int lit = 0, levels = 0;
  std::vector<bool> seen(256, false);
  for (size_t i = 0; i < reference.size(); i += 3) {
    lit += reference[i] > 20;
    if (!seen[reference[i]]) seen[reference[i]] = true, ++levels;
  }
  ASSERT_GT(lit, 50);
  ASSERT_GT(levels, 5);

  const struct {
    float slope, intercept;
  } cases[] = {{1.0f, -1024.0f}, {2.0f, -1000.0f}, {0.5f, 0.0f}, {0.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slope << " " << c.intercept);
    rzImageData* data = vrwVolume(c.slope == 0.0f ? 1.0f : c.slope, c.intercept);
    ASSERT_NE(nullptr, data);
    if (c.slope == 0.0f)  // a slope of 0 counts as 1
      for (int k = 0; k < data->getSliceCount(); ++k) data->getSliceInfo(k)->rescaleSlope = 0.0f;
    rzVRCreater creater;
    creater.setImageData(data, nullptr, nullptr);
    float width = 0, centre = 0;
    creater.getWindowLevel(&width, &centre);
    EXPECT_NEAR(400.0f, width, 1e-3f);
    EXPECT_NEAR(40.0f, centre, 1e-3f);
    const std::vector<uint8_t> got = vrwRender(creater);
    ASSERT_EQ(reference.size(), got.size());
    int differing = 0;
    for (size_t i = 0; i < got.size(); ++i) differing += std::abs(got[i] - reference[i]) > 3;
    EXPECT_LE(differing, static_cast<int>(got.size() / 200)) << "of " << got.size();
    // A window set in output units reads back as set; a drag adds in output units.
    creater.setWindowLevel(1000.0f, 300.0f);
    creater.changeWindowLevel(10.0f, -20.0f);
    creater.getWindowLevel(&width, &centre);
    EXPECT_NEAR(1010.0f, width, 1e-2f);
    EXPECT_NEAR(280.0f, centre, 1e-2f);
    creater.stop();
    data->release();
  }
}

}  // namespace
