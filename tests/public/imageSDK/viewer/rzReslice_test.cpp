/*
 * Cuts small synthetic volumes, whose voxels follow a known function, with rzImageReslice2D and
 * rzImagePlane and compares the pixels with stored voxels or with the function itself. Most tests
 * follow one path: fill a VolumeSpec, build the data with makeVolume, hand it to a filter, set
 * plane or slab, call update(), then read slice 0 of the output. Positions are checked by carrying
 * a pixel through the output's matrix to world space and back through the inverse of the data's
 * matrix. The data is released by the test, while the filters are left to the pool that the
 * fixture clears.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/imageSDK/viewer/rzImagePlane.h"
#include "public/imageSDK/viewer/rzImageReslice2D.h"
#include "public/imageSDK/viewer/rzImageSlice.h"
#include "rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;
using rztest::makeVolume;
using rztest::pixelAt;
using rztest::VolumeSpec;

// A world frame that is neither the identity nor axis-aligned.
ge::Mat4 tiltedFrame() {
  ge::Mat4 m;
  ge::Mat4::createRotation(ge::Vec3(1.0f, 2.0f, 0.5f), 0.4f, &m);
  // Elements 12 to 14 are the translation, so the volume's origin is away from the world's as
  // well. Code that mixes up local and world coordinates then gives wrong positions instead of
  // passing by luck.
  m.m[12] = -40.0f;
  m.m[13] = 12.5f;
  m.m[14] = 300.0f;
  return m;
}

// Axes in the data's frame: in-plane axes a and b (orthonormalised), through point p.
ge::Mat4 planeAxes(ge::Vec3 a, ge::Vec3 b, const ge::Vec3& p) {
  // The order matters: a.dot(b) is the length of b along a only once a has unit length. Taking
  // that part out leaves b perpendicular to a, and b is normalised last because the subtraction
  // shortens it. Parallel a and b would leave nothing to normalise, so callers pass independent
  // directions.
  a.normalize();
  b = b - a * a.dot(b);
  b.normalize();
  ge::Vec3 n;
  // The normal a x b completes a right-handed frame; the four vectors become the matrix columns,
  // with p as the translation.
  ge::Vec3::cross(a, b, &n);
  return ge::Mat4(a, b, n, p);
}

// Fixture for the tests that create pooled objects. The pool is cleared after every test, so no
// filter lives on into the next one.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ge::PoolManager::getInstance(); }
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }
};

// Local millimetres of output pixel (i, j) of a reslice of `data`.
ge::Vec3 localOf(rzImageData* data, const rzSlice& out, int i, int j) {
  // Uses the matrix the filter wrote to its output, not the axes the test passed in, so a wrong
  // output matrix shows up as a wrong expected value.
  ge::Vec3 world, local;
  out.matrix.transformPoint(ge::Vec3(i * out.spacingX, j * out.spacingY, 0.0f), &world);
  data->getMatrix().getInversed().transformPoint(world, &local);
  return local;
}

// True if p, in local millimetres, lies at least `margin` voxels inside the outermost voxel
// centres on every axis. With 20 voxels of 1.25 mm and a margin of 2 the accepted range is 2.5 to
// 21.25 mm.
bool interior(const ge::Vec3& p, const VolumeSpec& s, float margin) {
  const float c[3] = {p.x, p.y, p.z};
  for (int a = 0; a < 3; ++a)
    if (c[a] < margin * s.spacing[a] || c[a] > (s.dims[a] - 1 - margin) * s.spacing[a])
      return false;
  return true;
}

// ----------------------------------------------------------------------------------------
using AxisCase = std::tuple<int /*pixel type*/, rzInterpolation>;
// TestWithParam would bring in a second ::testing::Test base, so the parameter interface is added
// to PoolTest instead.
class ResliceAxisAligned : public PoolTest, public ::testing::WithParamInterface<AxisCase> {};

// With the plane exactly on a stored slice every sample falls on a voxel centre, where each
// interpolator has to return the voxel unchanged. That is why pixels are compared for equality, in
// every pixel type.
TEST_P(ResliceAxisAligned, PlaneOnTheSliceGridEqualsTheStoredSlice) {
  const auto [type, interpolation] = GetParam();
  VolumeSpec spec;
  spec.dims[0] = 13, spec.dims[1] = 9, spec.dims[2] = 7;
  spec.spacing[0] = spec.spacing[1] = 0.5f, spec.spacing[2] = 1.5f;
  spec.pixelType = type;
  spec.matrix = tiltedFrame();
  // The modulo keeps values within 0 to 199, which even the unsigned 8-bit type holds without
  // loss.
  rzImageData* data = makeVolume(spec, [](int x, int y, int z) {
    return static_cast<double>((x * 37 + y * 11 + z * 53) % 200);
  });
  ASSERT_NE(data, nullptr);
  rzImageReslice2D* reslice = rzImageReslice2D::create();
  reslice->setInterpolation(interpolation);
  reslice->setPhaseInput(data);
  // First, middle and last slice. The two outer ones have no neighbour on one side, which an
  // interpolator must cope with.
  for (int k : {0, 3, 6}) {
    ge::Mat4 axes;
    // The axes are given in the data's frame in millimetres, not in slices: k = 3 puts the plane
    // at 4.5 mm. The tilt of the volume does not enter here.
    axes.m[14] = k * spec.spacing[2];
    reslice->setResliceAxes(axes);
    reslice->update();
    const rzSlice* out = reslice->getOutput()->getSlice(0);
    const rzSlice* stored = data->getSliceInfo(k);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->columns, spec.dims[0]);
    ASSERT_EQ(out->rows, spec.dims[1]);
    EXPECT_TRUE(out->loaded.load());
    // The matrix passes through floating-point products, so it gets a tolerance that the pixels do
    // not.
    for (int e = 0; e < 16; ++e) EXPECT_NEAR(out->matrix.m[e], stored->matrix.m[e], 1e-3) << e;
    for (int j = 0; j < out->rows; ++j)
      for (int i = 0; i < out->columns; ++i)
        for (int c = 0; c < (type == kPixelRGB ? 3 : 1); ++c)
          ASSERT_EQ(pixelAt(*out, i, j, c), pixelAt(*stored, i, j, c))
              << "slice " << k << " pixel " << i << "," << j << " component " << c;
  }
  data->release();
}

INSTANTIATE_TEST_SUITE_P(TypesAndInterpolators, ResliceAxisAligned,
                         ::testing::Combine(::testing::Values(kPixelUInt8, kPixelInt16, kPixelFloat,
                                                              kPixelUInt16, kPixelRGB),
                                            ::testing::Values(rzInterpolation::Nearest,
                                                              rzInterpolation::Linear,
                                                              rzInterpolation::Cubic)));

// ----------------------------------------------------------------------------------------
class ResliceOblique : public PoolTest, public ::testing::WithParamInterface<rzInterpolation> {};

// Linear and cubic interpolation both reproduce a linear function, so their bound of 2e-3 covers
// float rounding only. Nearest may pick a voxel half a step away on each axis: 0.5 * (2 * 0.8 + 3
// * 0.9 + 0.5 * 1.6) = 2.55, plus the same kind of rounding allowance.
TEST_P(ResliceOblique, LinearRampIsReproducedWithinTheInterpolatorsError) {
  VolumeSpec spec;
  spec.dims[0] = 24, spec.dims[1] = 20, spec.dims[2] = 16;
  spec.spacing[0] = 0.8f, spec.spacing[1] = 0.9f, spec.spacing[2] = 1.6f;
  spec.pixelType = kPixelFloat;
  spec.matrix = tiltedFrame();
  // Takes millimetres in the data's frame, so the same function fills the voxels and predicts the
  // pixels. The three slopes differ, which makes swapped axes visible.
  auto ramp = [&](double x, double y, double z) { return 2.0 * x - 3.0 * y + 0.5 * z + 7.0; };
  rzImageData* data = makeVolume(spec, [&](int x, int y, int z) {
    return ramp(x * spec.spacing[0], y * spec.spacing[1], z * spec.spacing[2]);
  });
  rzImageReslice2D* reslice = rzImageReslice2D::create();
  reslice->setInterpolation(GetParam());
  reslice->setPhaseInput(data);
  reslice->setResliceAxes(
      planeAxes(ge::Vec3(1, 0.3f, 0.4f), ge::Vec3(-0.2f, 1, 0.5f), ge::Vec3(9.0f, 8.0f, 12.0f)));
  reslice->update();
  const rzSlice* out = reslice->getOutput()->getSlice(0);
  ASSERT_NE(out, nullptr);
  // Nearest is off by at most half a voxel along each axis.
  const double bound =
      GetParam() == rzInterpolation::Nearest
          ? 0.5 * (2.0 * spec.spacing[0] + 3.0 * spec.spacing[1] + 0.5 * spec.spacing[2]) + 1e-3
          : 2e-3;
  int checked = 0;
  for (int j = 0; j < out->rows; ++j)
    for (int i = 0; i < out->columns; ++i) {
      const ge::Vec3 p = localOf(data, *out, i, j);
      // The cubic's outer neighbours repeat the edge within one voxel of it.
      if (!interior(p, spec, GetParam() == rzInterpolation::Cubic ? 1.0f : 0.0f)) continue;
      // Counted because pixels outside the volume are skipped; the minimum after the loop keeps
      // the test from passing without having compared anything.
      ++checked;
      ASSERT_NEAR(pixelAt(*out, i, j), ramp(p.x, p.y, p.z), bound) << i << "," << j;
    }
  EXPECT_GT(checked, 200);
  data->release();
}

TEST_P(ResliceOblique, SphereProfileIsReproducedWithinTheInterpolatorsError) {
  // f = squared distance from the centre (mm^2): linear interpolation is off by at most
  // h^2 / 4 per axis, the cubic reproduces quadratics away from the edges.
  VolumeSpec spec;
  spec.dims[0] = spec.dims[1] = spec.dims[2] = 20;
  spec.spacing[0] = spec.spacing[1] = 1.0f, spec.spacing[2] = 1.25f;
  spec.pixelType = kPixelFloat;
  // Also the point the plane goes through, so the cut contains the minimum of the function. At 12
  // mm it lies between two slices (12 / 1.25 = 9.6).
  const ge::Vec3 centre(9.5f, 9.0f, 12.0f);
  auto sphere = [&](double x, double y, double z) {
    return (x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y) +
           (z - centre.z) * (z - centre.z);
  };
  rzImageData* data = makeVolume(spec, [&](int x, int y, int z) {
    return sphere(x * spec.spacing[0], y * spec.spacing[1], z * spec.spacing[2]);
  });
  rzImageReslice2D* reslice = rzImageReslice2D::create();
  reslice->setInterpolation(GetParam());
  reslice->setPhaseInput(data);
  reslice->setResliceAxes(
      planeAxes(ge::Vec3(0.7f, 0.7f, 0.14f), ge::Vec3(-0.5f, 0.4f, 0.77f), centre));
  reslice->update();
  const rzSlice* out = reslice->getOutput()->getSlice(0);
  ASSERT_NE(out, nullptr);
  double bound = 0.0;
  // Adds up the three axes: (1 + 1 + 1.5625) / 4 = 0.89.
  for (float h : spec.spacing) bound += h * h / 4.0;
  if (GetParam() == rzInterpolation::Cubic) bound = 1e-2;
  // The farthest a point can be from its nearest voxel centre: half the diagonal of a 1 x 1 x 1.25
  // mm voxel, about 0.944 mm.
  const double halfDiagonal = 0.5 * std::sqrt(1.0 + 1.0 + 1.25 * 1.25);
  int checked = 0;
  for (int j = 0; j < out->rows; ++j)
    for (int i = 0; i < out->columns; ++i) {
      const ge::Vec3 p = localOf(data, *out, i, j);
      // Two voxels of margin keep the cubic's neighbours inside the stored data, where it
      // reproduces the quadratic.
      if (!interior(p, spec, 2.0f)) continue;
      ++checked;
      // f is a squared radius r^2, and moving by at most d changes it by at most 2rd + d^2. At r =
      // 3 mm and d = 0.944 mm nearest may therefore be off by about 6.55, so its bound has to grow
      // with the distance from the centre.
      const double f = sphere(p.x, p.y, p.z);
      // Nearest: the value of a voxel centre at most half a voxel diagonal away.
      const double b = GetParam() == rzInterpolation::Nearest
                           ? 2.0 * std::sqrt(f) * halfDiagonal + halfDiagonal * halfDiagonal + 1e-3
                           : bound;
      ASSERT_NEAR(pixelAt(*out, i, j), f, b) << i << "," << j;
    }
  EXPECT_GT(checked, 100);
  data->release();
}

INSTANTIATE_TEST_SUITE_P(Interpolators, ResliceOblique,
                         ::testing::Values(rzInterpolation::Nearest, rzInterpolation::Linear,
                                           rzInterpolation::Cubic));

TEST_F(PoolTest, ResliceOutputCoversTheProjectedVolumeAndOutsideIsBackground) {
  VolumeSpec spec;
  spec.dims[0] = 10, spec.dims[1] = 10, spec.dims[2] = 10;
  // In a constant volume interpolation between voxels yields 100 again, so a pixel has just two
  // legal values.
  rzImageData* data = makeVolume(spec, [](int, int, int) { return 100.0; });
  // Only the first slice gets a name, and the oblique output is expected to carry that one.
  data->getSliceInfo(0)->name = "/series/first.dcm";
  rzImageReslice2D* reslice = rzImageReslice2D::create();
  reslice->setPhaseInput(data);
  // A plane turned 45 degrees about the data's z axis, off the box's diagonal.
  reslice->setResliceAxes(
      planeAxes(ge::Vec3(1, 1, 0), ge::Vec3(0, 0, 1), ge::Vec3(4.5f, 2.0f, 9.0f)));
  reslice->update();
  const rzSlice* out = reslice->getOutput()->getSlice(0);
  ASSERT_NE(out, nullptr);
  // The box's corners project from -4.6 to 8.1 mm along the plane's first axis.
  EXPECT_EQ(out->columns, 15);
  EXPECT_EQ(out->rows, 19);
  EXPECT_EQ(out->spacingX, 1.0f);
  EXPECT_EQ("/series/first.dcm", out->name) << "the file of the header it carries";
  int inside = 0, background = 0;
  for (int j = 0; j < out->rows; ++j)
    for (int i = 0; i < out->columns; ++i) {
      const double v = pixelAt(*out, i, j);
      // Exact comparison on purpose: a value between 100 and -32768 would mean that background had
      // been blended into a pixel at the border.
      if (v == 100.0)
        ++inside;
      else if (v == -32768.0)
        ++background;
      else
        ADD_FAILURE() << "value " << v << " at " << i << "," << j;
    }
  // Both kinds must occur. The plane is inside the box from about -2.8 to 6.4 mm along its first
  // axis, while the output spans the projected corners from -4.6 to 8.1 mm, so strips at both ends
  // hold background.
  EXPECT_GT(inside, 0);
  EXPECT_GT(background, 0);
  data->release();
}

TEST_F(PoolTest, ResliceWithoutInputOrVolumeGivesNoSlice) {
  rzImageReslice2D* reslice = rzImageReslice2D::create();
  // Updating without input is allowed and leaves an output object with no slices, not a null
  // output.
  reslice->update();
  EXPECT_EQ(reslice->getOutput()->getSliceCount(), 0);
  VolumeSpec spec;
  spec.dims[2] = 1;  // one slice forms no volume
  rzImageData* single = makeVolume(spec, [](int, int, int) { return 1.0; });
  reslice->setPhaseInput(single);
  reslice->update();
  EXPECT_EQ(reslice->getOutput()->getSliceCount(), 0);
  single->release();

  // Axes that span no plane cut nothing; a plane beside the volume is all background.
  VolumeSpec cube;
  rzImageData* data = makeVolume(cube, [](int, int, int) { return 5.0; });
  reslice->setPhaseInput(data);
  // The second axis is a multiple of the first, so the two span a line and not a plane.
  reslice->setResliceAxes(
      ge::Mat4(ge::Vec3(1, 0, 0), ge::Vec3(2, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3()));
  reslice->update();
  EXPECT_EQ(reslice->getOutput()->getSliceCount(), 0);
  // Here the first axis has zero length.
  reslice->setResliceAxes(ge::Mat4(ge::Vec3(), ge::Vec3(0, 1, 0), ge::Vec3(0, 0, 1), ge::Vec3()));
  reslice->update();
  EXPECT_EQ(reslice->getOutput()->getSliceCount(), 0);
  ge::Mat4 beside;
  // 500 mm along z is far outside the volume, but the axes are valid, so a slice is still
  // produced, unlike in the cases above.
  beside.m[14] = 500.0f;
  reslice->setResliceAxes(beside);
  reslice->update();
  const rzSlice* out = reslice->getOutput()->getSlice(0);
  ASSERT_NE(out, nullptr);
  for (int j = 0; j < out->rows; ++j)
    for (int i = 0; i < out->columns; ++i) ASSERT_EQ(pixelAt(*out, i, j), -32768.0);
  data->release();
}

// ----------------------------------------------------------------------------------------
// Slabs: a volume whose values vary along z, cut on the slice grid so that every slab
// sample is a stored voxel.
struct SlabCase {
  // One of the kSlab constants, passed to both filters and to expectedSlab.
  int mode;
  int centre;    // slice the slab is centred on
  double scale;  // voxel values are scale x pattern
};

// Values run from -20 to 29 for voxel indices from 0 up. The mix of signs lets minimum, maximum
// and sum differ, and z steps by 11 so that neighbouring slices differ too.
double pattern(int x, int y, int z) { return ((x * 7 + y * 3 + z * 11) % 50) - 20; }

// Reference result by brute force over the slices centre - half to centre + half. The centre must
// lie inside the volume, otherwise n stays 0 and the mean has no samples to divide by.
double expectedSlab(int mode, int x, int y, int centre, int half, int nz, double scale) {
  double mn = 1e30, mx = -1e30, sum = 0;
  int n = 0;
  for (int z = centre - half; z <= centre + half; ++z) {
    // Slices beyond the ends are dropped, not repeated or counted as background. For centre 0 and
    // half 2 only z = 0, 1, 2 remain and the mean divides by 3.
    if (z < 0 || z >= nz) continue;
    const double v = scale * pattern(x, y, z);
    mn = std::min(mn, v), mx = std::max(mx, v), sum += v, ++n;
  }
  switch (mode) {
    case kSlabMin:
      return mn;
    case kSlabMax:
      return mx;
    case kSlabSum:
      // The sum is clamped to the signed 16-bit range. With scale 1000 and centre 6, pixel (0, 1)
      // adds 27 - 12 - 1 + 10 + 21 = 45 thousand and is expected as 32767.
      return std::min(32767.0, std::max(-32768.0, sum));
    default:
      // Rounds halves upwards, for negative means too: -2.5 becomes -2. std::round would give -3.
      return std::floor(sum / n + 0.5);
  }
}

TEST_F(PoolTest, SlabModesGiveExactMinimumMaximumAverageAndSum) {
  VolumeSpec spec;
  spec.dims[0] = 8, spec.dims[1] = 6, spec.dims[2] = 12;
  spec.spacing[0] = spec.spacing[1] = spec.spacing[2] = 1.0f;
  static const SlabCase cases[] = {
      {kSlabMin, 5, 1},    {kSlabMax, 5, 1}, {kSlabMean, 5, 1},
      {kSlabSum, 5, 1},    {kSlabMax, 0, 1},  // slab running off the first slice
      {kSlabMean, 11, 1},                     // and off the last
      {kSlabSum, 6, 1000},                    // saturates at 32767 / -32768
  };
  // Even the scale of 1000 keeps single voxels within -20000 to 29000, so it is the sum that
  // saturates and not the input.
  for (const SlabCase& c : cases) {
    rzImageData* data =
        makeVolume(spec, [&](int x, int y, int z) { return c.scale * pattern(x, y, z); });
    // Reslice filter: 4 mm at 1 mm spacing -> 5 samples 1 mm apart.
    rzImageReslice2D* reslice = rzImageReslice2D::create();
    reslice->setPhaseInput(data);
    reslice->setSlabMode(c.mode);
    reslice->setSlabThickness(4.0f);
    // Five samples reach 2 mm to either side of the plane, which is the half width of 2 slices
    // given to expectedSlab below.
    EXPECT_EQ(reslice->getSlabCount(), 5);
    EXPECT_FLOAT_EQ(reslice->getSlabStep(), 1.0f);
    ge::Mat4 axes;
    // At 1 mm spacing the slice number is also the position in millimetres, so all slab samples
    // hit voxels and interpolation plays no part.
    axes.m[14] = static_cast<float>(c.centre);
    reslice->setResliceAxes(axes);
    reslice->update();
    // Plane filter: the same slab along the third axis.
    rzImagePlane* plane = rzImagePlane::create();
    plane->setPhaseInput(data);
    plane->setSlabMode(c.mode);
    plane->setSlabThickness(4.0f);
    plane->setSliceIndex(c.centre);
    EXPECT_EQ(plane->getSlabCount(), 5);
    plane->update();
    // Both filters have to match the same reference exactly, so a change to the slab arithmetic of
    // one must be made in the other as well.
    for (rzImageFilter* f :
         {static_cast<rzImageFilter*>(reslice), static_cast<rzImageFilter*>(plane)}) {
      const rzSlice* out = f->getOutput()->getSlice(0);
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(out->columns, spec.dims[0]);
      for (int y = 0; y < spec.dims[1]; ++y)
        for (int x = 0; x < spec.dims[0]; ++x)
          ASSERT_EQ(pixelAt(*out, x, y),
                    expectedSlab(c.mode, x, y, c.centre, 2, spec.dims[2], c.scale))
              << "mode " << c.mode << " centre " << c.centre << " scale " << c.scale << " at " << x
              << "," << y << (f == reslice ? " (reslice)" : " (plane)");
    }
    data->release();
  }
}

// The listed counts follow 2 * floor(thickness / (2 * spacing)) + 1: always odd, so that one
// sample stays on the plane itself. 1.99 mm at 1 mm gives 1, 2 mm gives 3, and 20 mm at 0.7 mm
// gives 2 * 14 + 1 = 29. A negative thickness counts as a single sample.
TEST_F(PoolTest, SlabCountFollowsTheThickness) {
  static const struct {
    float thickness, spacing;
    int count;
  } cases[] = {
      {0.0f, 1.0f, 1}, {1.0f, 1.0f, 1},   {1.99f, 1.0f, 1},
      {2.0f, 1.0f, 3}, {20.0f, 0.7f, 29}, {-3.0f, 1.0f, 1},
  };
  for (const auto& c : cases) {
    VolumeSpec spec;
    // The same spacing on all axes, so both filters are expected to arrive at the same count.
    spec.spacing[0] = spec.spacing[1] = spec.spacing[2] = c.spacing;
    rzImageData* data = makeVolume(spec, [](int, int, int) { return 0.0; });
    rzImagePlane* plane = rzImagePlane::create();
    plane->setPhaseInput(data);
    plane->setSlabThickness(c.thickness);
    rzImageReslice2D* reslice = rzImageReslice2D::create();
    reslice->setPhaseInput(data);
    reslice->setSlabThickness(c.thickness);
    EXPECT_EQ(plane->getSlabCount(), c.count) << c.thickness << " / " << c.spacing;
    EXPECT_EQ(reslice->getSlabCount(), c.count) << c.thickness << " / " << c.spacing;
    data->release();
  }
}

// ----------------------------------------------------------------------------------------
TEST_F(PoolTest, PlaneOrientationsCutTheVolumeAlongEachAxis) {
  VolumeSpec spec;
  spec.dims[0] = 6, spec.dims[1] = 5, spec.dims[2] = 4;
  spec.spacing[0] = 0.5f, spec.spacing[1] = 0.75f, spec.spacing[2] = 2.0f;
  spec.matrix = tiltedFrame();
  // Each index has its own decimal digit, so a pixel tells which voxel it came from: 543 is x = 5,
  // y = 4, z = 3.
  auto value = [](int x, int y, int z) { return 100.0 * x + 10.0 * y + z; };
  rzImageData* data = makeVolume(spec, value);
  for (int k = 0; k < spec.dims[2]; ++k) data->getSliceInfo(k)->name = "/series/s" + std::to_string(k) + ".dcm";
  rzImagePlane* plane = rzImagePlane::create();
  // Without input both queries answer -1, which keeps "no data" apart from a count of 0 and from
  // the valid index 0.
  EXPECT_EQ(plane->getSliceCount(), -1);
  EXPECT_EQ(plane->indexAtPoint(0, 0, 0), -1);
  plane->setPhaseInput(data);
  const ge::Mat4& m = data->getMatrix();
  static const struct {
    // Orientation 0 steps through z and shows x by y, 1 steps through x and shows y by z, 2 steps
    // through y and shows x by z.
    int orientation, count, columns, rows;
  } cases[] = {{0, 4, 6, 5}, {1, 6, 5, 4}, {2, 5, 6, 4}};
  for (const auto& c : cases) {
    plane->setOrientation(c.orientation);
    ASSERT_EQ(plane->getSliceCount(), c.count) << c.orientation;
    for (int index = 0; index < c.count; ++index) {
      plane->setSliceIndex(index);
      plane->update();
      const rzSlice* out = plane->getOutput()->getSlice(0);
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(out->columns, c.columns);
      ASSERT_EQ(out->rows, c.rows);
      EXPECT_TRUE(out->loaded.load());
      // A reformat names the file whose header it carries: the first slice's.
      EXPECT_EQ(data->getSliceInfo(c.orientation == 0 ? index : 0)->name, out->name) << c.orientation;
      for (int r = 0; r < out->rows; ++r)
        for (int col = 0; col < out->columns; ++col) {
          double expected = 0;
          if (c.orientation == 0) expected = value(col, r, index);
          // Orientation 1 counts from the far end of x: index 0 shows x = 5 and index 5 shows x =
          // 0. The voxel position below mirrors x in the same way.
          if (c.orientation == 1) expected = value(spec.dims[0] - 1 - index, col, r);
          if (c.orientation == 2) expected = value(col, index, r);
          ASSERT_EQ(pixelAt(*out, col, r), expected) << c.orientation << " " << index;
        }
      // The slice's first pixel sits where the volume's voxel is, and indexAtPoint finds it back.
      ge::Vec3 voxel(c.orientation == 1 ? (spec.dims[0] - 1 - index) * spec.spacing[0] : 0.0f,
                     c.orientation == 2 ? index * spec.spacing[1] : 0.0f,
                     c.orientation == 0 ? index * spec.spacing[2] : 0.0f),
          world;
      // For orientation 1 and index 0 the local point is (5 * 0.5, 0, 0) = (2.5, 0, 0) mm. The
      // tilted frame then turns it into the world position the output matrix must hold.
      m.transformPoint(voxel, &world);
      EXPECT_NEAR(out->matrix.m[12], world.x, 1e-3);
      EXPECT_NEAR(out->matrix.m[13], world.y, 1e-3);
      EXPECT_NEAR(out->matrix.m[14], world.z, 1e-3);
      EXPECT_EQ(plane->indexAtPoint(world.x, world.y, world.z), index) << c.orientation;
    }
  }
  // An index past the end is not clamped to the last slice. The output still held a slice from the
  // loop, so this also shows that the old result is dropped.
  plane->setSliceIndex(99);
  plane->update();
  EXPECT_EQ(plane->getOutput()->getSliceCount(), 0);
  data->release();
}

// A sheared volume (a tilted gantry): every reformatted pixel lies where its voxel lies,
// and indexAtPoint finds the plane back from that voxel.
TEST_F(PoolTest, ReformatsOfAShearedVolumeFollowItsVoxels) {
  VolumeSpec spec;
  spec.dims[0] = 6, spec.dims[1] = 5, spec.dims[2] = 4;
  spec.spacing[0] = 0.5f, spec.spacing[1] = 0.75f, spec.spacing[2] = 2.0f;
  // Shear is the in-plane shift in millimetres per slice. In y it is that of a gantry tilted by
  // 0.26 rad at 2 mm slice distance, about 0.53 mm, so slice 3 is moved by about 1.6 mm.
  spec.shear[0] = 0.2f, spec.shear[1] = 2.0f * std::tan(0.26f);
  spec.pixelType = kPixelFloat;
  spec.matrix = tiltedFrame();
  rzImageData* data =
      makeVolume(spec, [](int x, int y, int z) { return 100.0 * x + 10.0 * y + z; });
  // Shear alone must not disqualify the data, since the reformats below depend on it being a
  // volume.
  ASSERT_TRUE(data->formsVolume());
  const ge::Mat4& m = data->getMatrix();
  // Independent prediction of a voxel's place: the shift grows with z and is added in the local
  // frame, before the data's matrix is applied.
  auto voxelWorld = [&](int x, int y, int z) {
    ge::Vec3 world;
    m.transformPoint(ge::Vec3(x * spec.spacing[0] + z * spec.shear[0],
                              y * spec.spacing[1] + z * spec.shear[1], z * spec.spacing[2]),
                     &world);
    return world;
  };
  rzImagePlane* plane = rzImagePlane::create();
  plane->setPhaseInput(data);
  for (int orientation : {0, 1, 2}) {
    plane->setOrientation(orientation);
    for (int index = 0; index < plane->getSliceCount(); ++index) {
      plane->setSliceIndex(index);
      plane->update();
      const rzSlice* out = plane->getOutput()->getSlice(0);
      ASSERT_NE(out, nullptr);
      for (int r = 0; r < out->rows; ++r)
        for (int c = 0; c < out->columns; ++c) {
          const int v = static_cast<int>(pixelAt(*out, c, r));
          // Takes the digits apart again: 342 gives x = 3, y = 4, z = 2. This needs y and z below
          // 10 and pixels that are copied voxels, because an interpolated value would decode to
          // some other voxel.
          const int x = v / 100, y = v / 10 % 10, z = v % 10;
          const ge::Vec3 expected = voxelWorld(x, y, z);
          ge::Vec3 world;
          out->matrix.transformPoint(ge::Vec3(c * out->spacingX, r * out->spacingY, 0.0f), &world);
          ASSERT_LT((world - expected).length(), 1e-3f)
              << orientation << " " << index << " pixel " << c << "," << r;
          // Asked for every voxel of the plane and not just its first pixel, because with shear
          // the offset along the volume's axes changes from row to row.
          ASSERT_EQ(plane->indexAtPoint(expected.x, expected.y, expected.z), index)
              << orientation << " voxel " << x << "," << y << "," << z;
        }
    }
  }
  data->release();
}

TEST_F(PoolTest, SliceListsHaveNativeSlicesOnly) {
  // Two slices of different sizes form no volume.
  rzImageData* list = rzImageData::create();
  // Slices of 4 x 3 and 5 x 3 pixels, 5 mm apart. They are described completely before
  // buildGeometry(), and memory is allocated after it.
  for (int k = 0; k < 2; ++k) {
    rzSlice* s = list->addSlice();
    s->columns = 4 + k, s->rows = 3;
    s->pixelType = kPixelUInt8;
    s->hasPosition = true;
    s->matrix.m[14] = 5.0f * k;
  }
  list->buildGeometry();
  ASSERT_TRUE(list->allocateVolume());
  // No loader runs here, so the slices are marked as loaded by hand.
  for (int k = 0; k < 2; ++k) list->getSliceInfo(k)->loaded.store(true);
  ASSERT_FALSE(list->formsVolume());
  rzImagePlane* plane = rzImagePlane::create();
  plane->setPhaseInput(list);
  plane->setSlabThickness(20.0f);  // no slab without a volume
  EXPECT_EQ(plane->getSlabCount(), 1);
  plane->setSliceIndex(1);
  plane->update();
  ASSERT_EQ(plane->getOutput()->getSliceCount(), 1);
  // Five columns identify the second slice, so native slices can be shown even though the list
  // forms no volume.
  EXPECT_EQ(plane->getOutput()->getSlice(0)->columns, 5);
  plane->setOrientation(1);
  plane->setSliceIndex(0);
  plane->update();
  // A reformat needs a volume. The native slice from the previous update must be gone and not stay
  // on display.
  EXPECT_EQ(plane->getOutput()->getSliceCount(), 0);
  list->release();
}

TEST_F(PoolTest, NativeSliceIsSharedAndReportsLoading) {
  VolumeSpec spec;
  rzImageData* data = makeVolume(spec, [](int x, int, int) { return x; });
  // Only slice 3 is pending, which gives the loop one complete and one incomplete slice to
  // compare.
  data->getSliceInfo(3)->loaded.store(false);
  rzImagePlane* plane = rzImagePlane::create();
  rzImageSlice* slice = rzImageSlice::create();
  // Connected before the plane has any data, so the input and index set later have to reach the
  // slice through this link.
  slice->setInputData(plane->getOutput());
  plane->setPhaseInput(data);
  for (int k : {2, 3}) {
    plane->setSliceIndex(k);
    // Nothing calls update() in this test: asking the last filter for its output has to bring the
    // new index through the chain.
    rzSlice* shown = slice->getOutput()->getSlice(0);
    ASSERT_NE(shown, nullptr);
    // Equal pointers mean that the pixels are shared and not copied, so the data has to outlive
    // whatever shows them.
    EXPECT_EQ(shown->pixels, data->getSliceInfo(k)->pixels);
    EXPECT_EQ(shown->loaded.load(), k != 3);
    EXPECT_EQ(shown->name, data->getSliceInfo(k)->name);
  }
  // A reformat through the unloaded slice is not complete either.
  plane->setOrientation(2);
  // This plane runs along z and so crosses every slice, including the pending one. One missing
  // slice is enough to make the reformat incomplete.
  plane->setSliceIndex(1);
  EXPECT_FALSE(slice->getOutput()->getSlice(0)->loaded.load());
  data->release();
}

}  // namespace
