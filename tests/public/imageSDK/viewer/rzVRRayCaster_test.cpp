#include "public/imageSDK/viewer/rzVRRayCaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/kyui/KyThreadSafeDestroy.h"

namespace {

using namespace rzImageSDK;

// Transfer tables

TEST(VRTransferFunction, AverageOfAGreyRampIsTheMidpointAndSymmetric) {
  vrTransferFunction tf;
  float e[4];
  for (auto [f, b] : std::vector<std::pair<int, int>>{{0, 255}, {10, 30}, {200, 100}, {7, 7}}) {
    tf.getPreIntegrated(f, b, e);
    const float mid = (f + b) / 2.0f;
    for (float c : e) EXPECT_NEAR(c, mid, 1e-3) << f << "->" << b;
  }
  tf.getEntry(-5, e);
  EXPECT_EQ(e[0], 0.0f);
  tf.getEntry(300, e);
  EXPECT_EQ(e[3], 255.0f);
}

// A constant table (opacity A, colour c) against the closed forms of the three modes.
TEST(VRTransferFunction, ConstantTableInEveryMode) {
  constexpr float kA = 128.0f, kC = 200.0f;
  std::vector<float> table(256 * 4);
  for (int i = 0; i < 256; ++i) {
    table[i * 4] = kA;
    table[i * 4 + 1] = table[i * 4 + 2] = table[i * 4 + 3] = kC;
  }
  vrTransferFunction tf;
  tf.setTable(table.data());
  float e[4];
  tf.getPreIntegrated(3, 90, e);
  EXPECT_FLOAT_EQ(e[0], kA);
  EXPECT_FLOAT_EQ(e[1], kC);

  const double alpha = kA / 255.0;
  tf.setModeExponential();
  tf.getPreIntegrated(10, 12, e);  // three indices walked: c + c h1 + c h2
  const double h1 = alpha, h2 = (1 - alpha) * alpha;
  EXPECT_NEAR(e[0], 255.0 * (1 - std::exp(-alpha)), 1e-3);
  EXPECT_NEAR(e[1], std::min(255.0, kC * (1 + h1 + h2)), 1e-3);
  tf.getPreIntegrated(0, 0, e);
  EXPECT_NEAR(e[0], 255.0 * (1 - std::exp(-alpha)), 1e-3);

  tf.setModeIntegral();
  tf.getPreIntegrated(40, 41, e);
  // Emission-absorption over a unit segment: colour c alpha integral of exp(-alpha t).
  EXPECT_NEAR(e[0], 255.0 * (1 - std::exp(-alpha)), 1e-2);
  EXPECT_NEAR(e[1], kC * (1 - std::exp(-alpha)), 0.01 * kC);
}

// Exponential mode with every opacity 0: each entry takes its front index's colour, so the
// order of the two indices shows.
TEST(VRTransferFunction, EntriesAreLookedUpByFrontAndBack) {
  std::vector<float> table(256 * 4);
  for (int i = 0; i < 256; ++i) {
    table[i * 4] = 0.0f;
    table[i * 4 + 1] = table[i * 4 + 2] = table[i * 4 + 3] = static_cast<float>(i);
  }
  vrTransferFunction tf;
  tf.setTable(table.data());
  tf.setModeExponential();
  float e[4];
  for (auto [f, b] : std::vector<std::pair<int, int>>{{10, 200}, {200, 10}, {7, 7}}) {
    tf.getPreIntegrated(f, b, e);
    EXPECT_FLOAT_EQ(e[0], 0.0f) << f << "->" << b;
    EXPECT_FLOAT_EQ(e[1], static_cast<float>(f)) << f << "->" << b;
  }
}

TEST(VRTransferFunction, SetColorsKeepsTheOpacityRamp) {
  std::vector<unsigned char> rgb(768);
  for (int i = 0; i < 256; ++i) {
    rgb[i * 3] = 255 - i;
    rgb[i * 3 + 1] = 7;
    rgb[i * 3 + 2] = i;
  }
  vrTransferFunction tf;
  tf.setColors(rgb.data());
  int c[3];
  tf.getColor(10, c);
  EXPECT_EQ(c[0], 245);
  EXPECT_EQ(c[1], 7);
  EXPECT_EQ(c[2], 10);
  EXPECT_FLOAT_EQ(tf.getOpacity(51), 0.2f);
}

// Light

TEST(VRLight, PhongTerms) {
  struct Case {
    float normal[3];
    float color;
    bool noGlobalAmbient;
    float expected;
  };
  // Light and eye both at (0, 0, 10) above the point at the origin.
  const Case cases[] = {
      {{0, 0, 1}, 1.0f, false, 1.0f},    // 0.18 + 0.9 + 0.3, clamped
      {{0, 0, 1}, 0.5f, false, 0.69f},
      // Facing away: no diffuse term; the reflection of l still points at the eye.
      {{0, 0, -1}, 1.0f, false, 0.18f + 0.3f},
      {{0, 0, -1}, 1.0f, true, 0.15f + 0.3f},
      {{1, 0, 0}, 1.0f, true, 0.15f},  // grazing: ambient only
  };
  for (const Case& c : cases) {
    cuLight light;
    light.setLightPosition(0, 0, 10);
    light.setEyePosition(0, 0, 10);
    if (c.noGlobalAmbient) light.clearGlobalAmbient();
    for (float& m : light.getMaterial()->color) m = c.color;
    light.updateMaterial();
    cuLight::Point p = {{0, 0, 0}, {c.normal[0], c.normal[1], c.normal[2]}};
    float out[3];
    light.shade(p, out);
    for (float v : out) EXPECT_NEAR(v, c.expected, 1e-5) << c.color << " " << c.normal[2];
  }
}

// Samplers

struct SmallVolume {
  std::vector<int16_t> voxels;
  InterPolatorImageInfo info;
  SmallVolume(int nx, int ny, int nz) : voxels(static_cast<size_t>(nx) * ny * nz) {
    info.dimX = nx;
    info.dimY = ny;
    info.dimZ = nz;
    info.sliceSize = nx * ny;
    info.voxelCount = nx * ny * nz;
    info.voxels = voxels.data();
  }
};

TEST(VRSamplers, QuantisedWeightsAndTruncation) {
  SmallVolume v(4, 2, 2);
  // Neighbours 0 at x = 0 and a value at x = 1.
  auto setX1 = [&v](int16_t value) {
    for (int i : {1, 5, 9, 13}) v.voxels[i] = value;
  };
  setX1(100);
  int16_t out;
  TTrilinearFast(0.0f, 0.0f, 0.0f, &v.info, &out);  // weights of fraction 0.01
  EXPECT_EQ(out, 1);
  TTrilinearFast(0.985f, 0.0f, 0.0f, &v.info, &out);  // cell 49: fraction 0.99
  EXPECT_EQ(out, 99);
  setX1(-130);
  TTrilinearFast(0.0f, 0.0f, 0.0f, &v.info, &out);
  EXPECT_EQ(out, -1);
  setX1(-70);
  TTrilinearFast(0.0f, 0.0f, 0.0f, &v.info, &out);
  EXPECT_EQ(out, 0);
  v.voxels[2] = 42;
  TNearest(2.9f, 0.0f, 0.0f, &v.info, &out);
  EXPECT_EQ(out, 42);
}

// The weights the sampler computes are the table's, bit for bit; on the far faces (the
// last position, 2 on every axis) the last cell's.
TEST(VRSamplers, WeightsAreThoseOfTheTable) {
  SmallVolume v(3, 3, 3);
  std::vector<float> values(v.voxels.size());
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 7919) % 1013) - 300.5f;
  v.info.voxels = values.data();
  const std::vector<float> table = buildTrilinearWeights();
  for (int n = 0; n <= 500; ++n) {
    const float p[3] = {n == 500 ? 2.0f : (n % 37) * 0.0541f, n == 500 ? 2.0f : (n % 23) * 0.0857f,
                        n == 500 ? 2.0f : (n % 41) * 0.0489f};
    int cell[3], base[3];
    for (int a = 0; a < 3; ++a) {
      base[a] = std::min(static_cast<int>(p[a]), 1);
      cell[a] = std::min(static_cast<int>((p[a] - base[a]) * 50.0f), 49);
    }
    const float* w = &table[(cell[0] + 50 * cell[1] + 2500 * cell[2]) * 8];
    const float* q = &values[base[0] + 3 * base[1] + 9 * base[2]];
    float expected = w[0] * q[0];
    expected += w[1] * q[1];
    expected += w[3] * q[4];
    expected += w[2] * q[3];
    expected += w[4] * q[9];
    expected += w[5] * q[10];
    expected += w[7] * q[13];
    expected += w[6] * q[12];
    float out;
    TTrilinearFastFloat(p[0], p[1], p[2], &v.info, &out);
    ASSERT_EQ(out, expected) << p[0] << "," << p[1] << "," << p[2];
  }
}

// Positions on and beyond the far faces stay inside the exact-size buffer.
TEST(VRSamplers, PositionsOutsideAreClampedIntoTheBuffer) {
  SmallVolume v(3, 3, 3);
  for (size_t i = 0; i < v.voxels.size(); ++i) v.voxels[i] = static_cast<int16_t>(i);
  int16_t out;
  for (float p : {-1.5f, 0.0f, 2.0f, 2.999f, 3.0f, 4.2f}) {
    TTrilinearFast(p, p, p, &v.info, &out);
    TNearest(p, p, p, &v.info, &out);
    EXPECT_GE(out, 0);
    EXPECT_LE(out, 26);
  }
  TNearest(3.0f, 3.0f, 3.0f, &v.info, &out);
  EXPECT_EQ(out, 26);
}

// Pre-integrated rays along x through a row of voxels valued 10 x (their x): a ray counts
// positions up to the far face as inside, and composites until A reaches 1 itself.
TEST(VRPreIntegratedRays, InsideUpToTheFarFaceAndOnToFullOpacity) {
  SmallVolume v(5, 2, 2);
  for (size_t i = 0; i < v.voxels.size(); ++i) v.voxels[i] = static_cast<int16_t>(10 * (i % 5));
  std::vector<float> lookup(256 * 256 * 4, 0.0f);
  auto entry = [&](int back, int front) { return &lookup[(back * 256 + front) * 4]; };
  vrTransferState state;
  state.lowerBound = 0.0f;
  state.scale = 1.0f;  // index = value
  state.lookup = lookup.data();
  state.background[0] = 77;
  auto cast = [&](float x, float dx) {
    vrRay ray{};
    ray.start[0] = x, ray.start[1] = 0.5f, ray.start[2] = 0.5f;
    ray.step[0] = dx;
    ray.stepLimit = 20;
    ray.stepLength = 1.0f;
    uint8_t out[3] = {0, 0, 0};
    castRayPreIntegrated(&ray, out, &v.info, TNearest, &state, nullptr, nullptr);
    return static_cast<int>(out[0]);
  };
  // Half opaque white everywhere: backwards from x = 5 (the far face) the entry is x = 5
  // and five segments follow (x = 4 down to 0); from x = 4 one fewer.
  for (int back = 0; back < 256; ++back)
    for (int front = 0; front < 256; ++front) {
      float* e = entry(back, front);
      e[0] = 0.5f, e[1] = e[2] = e[3] = 255.0f;
    }
  EXPECT_EQ(cast(5.0f, -1.0f), static_cast<int>(255 * (1 - std::pow(0.5, 5))));
  EXPECT_EQ(cast(4.0f, -1.0f), static_cast<int>(255 * (1 - std::pow(0.5, 4))));
  // Nearly opaque and dark at the second sample, fully opaque and bright at the third:
  // the remaining 0.0005 of opacity still adds its part of 255.
  std::fill(lookup.begin(), lookup.end(), 0.0f);
  entry(20, 10)[0] = 0.9995f, entry(20, 10)[1] = 9.955f;
  entry(30, 20)[0] = 1.0f, entry(30, 20)[1] = 255.0f;
  EXPECT_EQ(cast(1.0f, 1.0f), 10);
}

// Grid

vrVolumeInfo volumeOf(const std::vector<int16_t>& voxels, int nx, int ny, int nz) {
  vrVolumeInfo info;
  info.voxels = voxels.data();
  info.dims[0] = nx;
  info.dims[1] = ny;
  info.dims[2] = nz;
  return info;
}

TEST(VRSpaceLeaping, BlocksAndBox) {
  std::vector<int16_t> flat(5 * 4 * 1, 0);
  vrVolumeInfo small = volumeOf(flat, 5, 4, 1);
  vrSpaceLeaping g;
  g.build(&small);
  EXPECT_EQ(g.blocksX(), 2);
  EXPECT_EQ(g.blocksY(), 1);
  EXPECT_EQ(g.blocksZ(), 1);

  std::vector<int16_t> cube(8 * 8 * 8, -32768);
  cube[5 + 8 * 1 + 64 * 2] = 500;  // block (1, 0, 0)
  vrVolumeInfo info = volumeOf(cube, 8, 8, 8);
  vrSpaceLeaping grid;
  grid.build(&info);
  grid.update();
  EXPECT_EQ(grid.cell(0), -32700);
  EXPECT_EQ(grid.cell(1), 500);
  const float expected[6] = {4, 6, 0, 3, 0, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(grid.getBounds()[i], expected[i]) << i;
  const float inBlock[3] = {5, 1, 2}, outside[3] = {1, 1, 1};
  EXPECT_FALSE(grid.blockEmptyAt(inBlock));
  EXPECT_TRUE(grid.blockEmptyAt(outside));
  grid.setThreshold(501);
  EXPECT_GT(grid.getBounds()[0], grid.getBounds()[1]);  // inverted: nothing visible
}

TEST(VRClip, SegmentInAFaceAndBeside) {
  const float box[6] = {0, 10, 0, 10, 0, 10};
  float entry[3], exit[3];
  const float a[3] = {-5, 10, 5}, b[3] = {15, 10, 5};
  ASSERT_TRUE(clipSegmentToBox(a, b, box, entry, exit));
  EXPECT_FLOAT_EQ(entry[0], 0);
  EXPECT_FLOAT_EQ(entry[1], 10);
  EXPECT_FLOAT_EQ(exit[0], 10);
  EXPECT_FLOAT_EQ(exit[2], 5);
  const float c[3] = {-5, 11, 5}, d[3] = {15, 11, 5};
  EXPECT_FALSE(clipSegmentToBox(c, d, box, entry, exit));
}

// Caster on analytic phantoms

class VRRayCasterTest : public ::testing::Test {
 protected:
  void SetUp() override { ge::PoolManager::getInstance(); }
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }

  // A camera of 128 x 128 viewport pixels at zoom 1 aimed at a point along +z.
  static rzCamera* camera(const ge::Vec3& target, bool perspective) {
    rzCamera* c = rzCamera::create();
    if (perspective) c->setPerspective();
    c->setProjection(ge::Mat4(), 30.0f, 128.0f, 128.0f, 1.0f, 1000.0f);
    c->setPosition3D(ge::Vec3(target.x, target.y, target.z - 200.0f));
    c->lookAt(target, ge::Vec3(0.0f, -1.0f, 0.0f));
    return c;
  }

  static std::vector<unsigned char> colours(bool grey) {
    std::vector<unsigned char> rgb(768);
    for (int i = 0; i < 768; ++i) rgb[i] = grey ? static_cast<unsigned char>(i / 3) : 255;
    return rgb;
  }

  static std::vector<uint8_t> pixels(vrRayCaster& caster) {
    const vrImage image = caster.getImage();
    if (image.pixels == nullptr) return {};
    return std::vector<uint8_t>(image.pixels, image.pixels + image.width * image.height * 3);
  }
};

constexpr int kN = 64;
constexpr float kRadius = 20.0f;

template <typename T>
std::vector<T> sphere(T inside, T outside) {
  std::vector<T> v(static_cast<size_t>(kN) * kN * kN);
  const float c = (kN - 1) / 2.0f;
  for (int z = 0; z < kN; ++z)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) {
        const float d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
        v[x + kN * (y + kN * z)] = d <= kRadius ? inside : outside;
      }
  return v;
}

TEST_F(VRRayCasterTest, MaximumIntensityOfAUniformSphereIsADiskOfItsValue) {
  std::vector<float> voxels = sphere<float>(1000.0f, 0.0f);
  vrVolumeInfo volume;
  volume.voxels = voxels.data();
  volume.dims[0] = volume.dims[1] = volume.dims[2] = kN;
  volume.pixelType = 2;
  vrRayCaster caster;
  caster.setVolume(&volume);
  caster.setWindowLevel(2000.0f, 1000.0f);  // 1000 sits mid-index 127 (127.5)
  caster.setColors(colours(true).data());
  caster.setRenderMode(3);
  const float c = (kN - 1) / 2.0f;
  caster.setCamera(camera(ge::Vec3(c, c, c), false), true);
  caster.render();
  const vrImage image = caster.getImage();
  ASSERT_EQ(image.width, 128);
  ASSERT_EQ(image.height, 128);
  // Column k's ray sits k x 128 / 127 mm from the viewport's left edge, 64 mm left of the
  // centre; the same for rows.
  int inside = 0;
  for (int row = 0; row < 128; ++row) {
    for (int col = 0; col < 128; ++col) {
      const float dx = col * 128.0f / 127.0f - 64.0f, dy = row * 128.0f / 127.0f - 64.0f;
      const float r = std::sqrt(dx * dx + dy * dy);
      const uint8_t* p = image.pixels + (row * 128 + col) * 3;
      if (r < kRadius - 1.5f) {
        EXPECT_EQ(p[0], 127) << row << "," << col;
        ++inside;
      } else if (r > kRadius + 1.5f) {
        EXPECT_EQ(p[0], 0) << row << "," << col;
      }
    }
  }
  EXPECT_GT(inside, 1000);
}

// The window is kept as given, a negative width too (an inverted ramp); only a width of 0,
// which the ramp would divide by, becomes 0.001.
TEST_F(VRRayCasterTest, WindowIsKeptAsGivenSaveAZeroWidth) {
  const struct {
    float width, centre, expected;
  } cases[] = {{400.0f, 40.0f, 400.0f}, {-200.0f, 10.0f, -200.0f}, {0.0f, 5.0f, 0.001f}, {0.0005f, 5.0f, 0.0005f}};
  for (const auto& c : cases) {
    vrRayCaster caster;
    caster.setWindowLevel(c.width, c.centre);
    float w = 0, l = 0;
    caster.getWindowLevel(&w, &l);
    EXPECT_FLOAT_EQ(w, c.expected) << c.width;
    EXPECT_FLOAT_EQ(l, c.centre) << c.width;
  }
}

// A slab of value 20 between z = 8 and 23 in empty space; white colours, opacity ramp
// 20 / 255 per sample. The box is z 8..23, so a ray along z has 14 samples. A window whose
// lower bound is 0.4 puts 20 at index 19.6, which rounds to 20 as well.
TEST_F(VRRayCasterTest, ConstantSlabGivesTheCompositeOpacity) {
  constexpr int n = 32;
  std::vector<int16_t> voxels(n * n * n, -1000);
  for (int z = 8; z < 24; ++z) std::fill_n(&voxels[z * n * n], n * n, int16_t{20});
  vrVolumeInfo volume;
  volume.voxels = voxels.data();
  volume.dims[0] = volume.dims[1] = volume.dims[2] = n;
  for (const float centre : {127.5f, 127.9f})
  for (int interpolation : {0, 1}) {
    vrRayCaster caster;
    caster.setVolume(&volume);
    caster.setWindowLevel(255.0f, centre);
    caster.setColors(colours(false).data());
    caster.setInterpolation(interpolation);
    caster.setCamera(camera(ge::Vec3(15.5f, 15.5f, 15.5f), false), true);
    caster.render();
    const std::vector<uint8_t> image = pixels(caster);
    ASSERT_EQ(image.size(), 128u * 128u * 3u);
    const double a = 20.0 / 255.0;
    const int expected = static_cast<int>(255.0 * (1.0 - std::pow(1.0 - a, 14)));
    const uint8_t* middle = &image[(64 * 128 + 64) * 3];
    EXPECT_NEAR(middle[0], expected, 1) << "interpolation " << interpolation << ", centre " << centre;
    EXPECT_EQ(image[0], 255) << "outside the box: background, the first colour";
  }
}

// The volume fills the viewport's upper half: no ray is cast in the lower half, in both
// projections, and the first render uses width 255 and centre 128.
TEST_F(VRRayCasterTest, PixelBoxLimitsTheRays) {
  constexpr int n = 16;
  std::vector<int16_t> voxels(n * n * n, 300);
  vrVolumeInfo volume;
  volume.voxels = voxels.data();
  volume.dims[0] = volume.dims[1] = volume.dims[2] = n;
  for (bool perspective : {false, true}) {
    vrRayCaster caster;
    std::vector<unsigned char> rgb = colours(true);
    rgb[0] = 9;  // background
    caster.setVolume(&volume);
    caster.setColors(rgb.data());
    // Up is -y, so larger y is lower on the screen: aim below the volume.
    caster.setCamera(camera(ge::Vec3(7.5f, 7.5f + 40.0f, 7.5f), perspective), true);
    caster.render();
    EXPECT_FLOAT_EQ(caster.getTransferState().lowerBound, 0.5f);
    const std::vector<uint8_t> image = pixels(caster);
    ASSERT_FALSE(image.empty());
    int litTop = 0, litBottom = 0;
    for (int row = 0; row < 128; ++row)
      for (int col = 0; col < 128; ++col) {
        if (image[(row * 128 + col) * 3] == 9) continue;
        (row < 64 ? litTop : litBottom)++;
      }
    EXPECT_GT(litTop, 50) << perspective;
    EXPECT_EQ(litBottom, 0) << perspective;
  }
}

TEST_F(VRRayCasterTest, OneAndEightWorkersGiveIdenticalImages) {
  std::vector<int16_t> voxels = sphere<int16_t>(600, -200);
  for (size_t i = 0; i < voxels.size(); i += 7) voxels[i] = static_cast<int16_t>(voxels[i] + 90);
  vrVolumeInfo volume;
  volume.voxels = voxels.data();
  volume.dims[0] = volume.dims[1] = volume.dims[2] = kN;
  volume.spacing[2] = 1.5f;
  const float c = (kN - 1) / 2.0f;
  // One caster of eight workers through every case, so that its helper threads, kept from
  // render to render, cast each case as set up for it (parallel after perspective too).
  vrRayCaster many;
  many.setMaxThreads(8);
  many.setVolume(&volume);
  for (int round = 0; round < 2; ++round) {
    for (int mode : {0, 1, 2}) {
      for (bool perspective : {false, true}) {
        vrRayCaster one;
        one.setMaxThreads(1);
        one.setVolume(&volume);
        std::vector<uint8_t> images[2];
        vrRayCaster* casters[2] = {&one, &many};
        for (int t = 0; t < 2; ++t) {
          vrRayCaster& caster = *casters[t];
          caster.setWindowLevel(800.0f, 300.0f);
          caster.setColors(colours(true).data());
          caster.setRenderMode(mode);
          caster.setCamera(camera(ge::Vec3(c, c, c * 1.5f), perspective), true);
          caster.setRenderScale(1.0f);
          caster.render();
          images[t] = pixels(caster);
        }
        ASSERT_FALSE(images[0].empty());
        EXPECT_EQ(images[0], images[1]) << "mode " << mode << " perspective " << perspective;
      }
    }
  }
}

TEST_F(VRRayCasterTest, ShadingAConstantVolumeChangesNothing) {
  std::vector<int16_t> voxels(16 * 16 * 16, 100);
  vrVolumeInfo volume;
  volume.voxels = voxels.data();
  volume.dims[0] = volume.dims[1] = volume.dims[2] = 16;
  std::vector<uint8_t> images[2];
  for (int mode : {1, 2}) {
    vrRayCaster caster;
    caster.setVolume(&volume);
    caster.setColors(colours(true).data());
    caster.setRenderMode(mode);
    caster.setInterpolation(0);  // exact samples: the gradient is exactly 0
    caster.setCamera(camera(ge::Vec3(7.5f, 7.5f, 7.5f), false), true);
    caster.render();
    images[mode - 1] = pixels(caster);
  }
  ASSERT_FALSE(images[0].empty());
  EXPECT_EQ(images[0], images[1]);
  // 100 is index trunc(100 - 0.5) = 99 of the grey ramp, through about 15 unit segments.
  const double a = 99.0 / 255.0;
  const uint8_t centre = images[0][(64 * 128 + 64) * 3];
  EXPECT_NEAR(centre, 99.0 * (1.0 - std::pow(1.0 - a, 15)), 1.0);
}

// A ball whose density falls from 1000 to 0 over the outer 3 voxels of its radius, lit from
// the +x side. Unlit, the picture is mirror-symmetric; lit, each pixel is its unlit value
// times the Phong factor of the ball's surface where the ray meets it (the material colour
// is the sample's colour, and no channel clips: the colours stop at 180).
TEST_F(VRRayCasterTest, ShadingLightsABallFromTheLightsSide) {
  constexpr int n = 64;
  constexpr float radius = 22.0f, shell = 3.0f;
  const float c = (n - 1) / 2.0f;
  std::vector<int16_t> voxels(static_cast<size_t>(n) * n * n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const float d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
        const float t = std::min(std::max((radius - d) / shell, 0.0f), 1.0f);
        voxels[x + n * (y + n * z)] = static_cast<int16_t>(1000.0f * t);
      }
  vrVolumeInfo volume;
  volume.voxels = voxels.data();
  volume.dims[0] = volume.dims[1] = volume.dims[2] = n;
  std::vector<unsigned char> rgb(768);
  for (int i = 0; i < 768; ++i) rgb[i] = static_cast<unsigned char>(i / 3 * 180 / 255);
  const float light[3] = {c + 300.0f, c, c};
  rzCamera* view = camera(ge::Vec3(c, c, c), false);
  std::vector<uint8_t> images[2];
  for (int mode : {1, 2}) {
    vrRayCaster caster;
    caster.setVolume(&volume);
    caster.setWindowLevel(1000.0f, 500.0f);
    caster.setColors(rgb.data());
    caster.setRenderMode(mode);
    caster.setInterpolation(1);
    caster.setCamera(view, true);
    caster.getLight()->setLightPosition(light[0], light[1], light[2]);
    caster.render();
    images[mode - 1] = pixels(caster);
    ASSERT_EQ(images[mode - 1].size(), 128u * 128u * 3u);
  }
  // Pixel (row, col) looks along +z through the point that lies col x 128 / 127 - 64 along
  // the camera's right vector and row x 128 / 127 - 64 against its up vector.
  const ge::Vec3 right = view->getRightVector(), down = -view->getUp();
  const float eye[3] = {c, c, c - 200.0f};
  auto at = [](const std::vector<uint8_t>& image, int row, int col) {
    return static_cast<int>(image[(row * 128 + col) * 3]);
  };
  double litSide = 0, darkSide = 0, unlitPlus = 0, unlitMinus = 0;
  int compared = 0;
  for (int row = 0; row < 128; ++row)
    for (int col = 0; col < 128; ++col) {
      const float u = col * 128.0f / 127.0f - 64.0f, w = row * 128.0f / 127.0f - 64.0f;
      const float px = c + u * right.x + w * down.x, py = c + u * right.y + w * down.y;
      const float dx = px - c, dy = py - c;
      const float surface = radius - shell / 2;
      if (dx * dx + dy * dy > (surface - 3) * (surface - 3)) continue;
      const int unlit = at(images[0], row, col), lit = at(images[1], row, col);
      (dx > 0 ? unlitPlus : unlitMinus) += unlit;
      (dx > 0 ? litSide : darkSide) += lit;
      // The surface point facing the eye and its Phong factor.
      const float p[3] = {px, py, c - std::sqrt(surface * surface - dx * dx - dy * dy)};
      float normal[3], l[3], v[3];
      auto unit = [](float* a) {
        const float len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        for (int k = 0; k < 3; ++k) a[k] /= len;
      };
      for (int k = 0; k < 3; ++k) {
        normal[k] = p[k] - c;
        l[k] = light[k] - p[k];
        v[k] = eye[k] - p[k];
      }
      unit(normal), unit(l), unit(v);
      const float d = normal[0] * l[0] + normal[1] * l[1] + normal[2] * l[2];
      float rv = 0;
      for (int k = 0; k < 3; ++k) rv += (2 * d * normal[k] - l[k]) * v[k];
      const float factor = 0.18f + 0.9f * std::max(d, 0.0f) +
                           0.3f * std::pow(std::max(rv, 0.0f), 15.0f);
      ASSERT_GT(unlit, 60) << row << "," << col;
      EXPECT_NEAR(lit, factor * unlit, 0.08 * unlit + 2) << row << "," << col << " factor " << factor;
      ++compared;
    }
  EXPECT_GT(compared, 800);
  EXPECT_NEAR(unlitPlus / unlitMinus, 1.0, 0.02) << "the unlit ball is symmetric";
  EXPECT_GT(litSide, 2.5 * darkSide) << "the side facing the light is brighter";
}

TEST_F(VRRayCasterTest, AbortedWorkerLeavesItsPixelsUntouched) {
  std::vector<int16_t> voxels(16 * 16 * 16, 100);
  vrVolumeInfo volume;
  volume.voxels = voxels.data();
  volume.dims[0] = volume.dims[1] = volume.dims[2] = 16;
  vrRayCaster caster;
  caster.setVolumeAndUpdate(&volume);
  std::vector<uint8_t> output(3 * 4, 77);
  std::vector<vrRay> rays(4);
  for (int i = 0; i < 4; ++i) {
    vrRay& r = rays[i];
    r = vrRay{{2.0f + i, 2, -5}, {0, 0, 1}, 100, 1, 1, {0, 0, 1}, {0, 0, 100}, {0, 0, 0.005f}, 0.01f,
              &output[i * 3]};
  }
  InterPolatorImageInfo info = {};
  info.dimX = info.dimY = info.dimZ = 16;
  info.sliceSize = 256;
  info.voxels = voxels.data();
  std::atomic<bool> abort{true};
  auto worker = [&] {
    CRayCastingThread* w = CRayCastingThread::create();
    w->setRays(rays.data(), 0, 4);
    w->setJob(0, &info, &caster.getTransferState(), caster.getLight(), caster.getGrid());
    w->setAbortFlag(&abort);
    return w;
  };
  // On the calling thread, as worker 0 runs.
  CRayCastingThread* first = worker();
  first->castRays();
  delete first;
  EXPECT_EQ(output, std::vector<uint8_t>(12, 77));
  // On its own thread, aborted before release; then not aborted: every ray writes its pixel.
  KyUI::KyThreadSafeDestroy done;
  for (bool raised : {true, false}) {
    abort = raised;
    CRayCastingThread* w = worker();
    w->start(&done);
    w->release();
    done.waitDone();
    EXPECT_EQ(output == std::vector<uint8_t>(12, 77), raised);
  }
}

TEST_F(VRRayCasterTest, UnsupportedPixelTypesAreRefused) {
  std::vector<uint8_t> bytes(16 * 16 * 16, 200);
  vrVolumeInfo volume;
  volume.voxels = bytes.data();
  volume.dims[0] = volume.dims[1] = volume.dims[2] = 16;
  volume.pixelType = 0;  // unsigned 8-bit: read as 16-bit it would run past the buffer
  vrRayCaster caster;
  caster.setVolume(&volume);
  caster.setCamera(camera(ge::Vec3(7.5f, 7.5f, 7.5f), false), true);
  caster.render();
  EXPECT_EQ(caster.getImage().pixels, nullptr);
}

TEST_F(VRRayCasterTest, RenderScaleFollowsTheTargetTime) {
  std::vector<int16_t> voxels = sphere<int16_t>(600, -200);
  vrVolumeInfo volume;
  volume.voxels = voxels.data();
  volume.dims[0] = volume.dims[1] = volume.dims[2] = kN;
  vrRayCaster caster;
  caster.setVolume(&volume);
  caster.setColors(colours(true).data());
  caster.setRenderMode(2);
  caster.setMaxThreads(1);
  caster.setTargetTime(0.001f);  // far below any render: the scale falls to its floor
  const float c = (kN - 1) / 2.0f;
  caster.setCamera(camera(ge::Vec3(c, c, c), true), true);
  for (int i = 0; i < 4; ++i) caster.render();
  EXPECT_LE(caster.getRenderScale(), 0.1f);
  EXPECT_GE(caster.getRenderScale(), 0.05f);
}

}  // namespace
