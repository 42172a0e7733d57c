// Random planes through small volumes, each output compared with a plain resampler
// written here: every pixel type and interpolator, slabs, sheared volumes, planes that
// graze a corner or miss the volume. Run under AddressSanitizer, this also checks that no row
// writes or reads outside its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/imageSDK/viewer/rzImagePlane.h"
#include "public/imageSDK/viewer/rzImageReslice2D.h"
#include "rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;
using rztest::makeVolume;
using rztest::pixelAt;
using rztest::VolumeSpec;

struct Vec {
  double x = 0, y = 0, z = 0;
  double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
  double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec unit(Vec a) { return a * (1.0 / std::sqrt(dot(a, a))); }
ge::Vec3 toGe(Vec a) {
  return ge::Vec3(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z));
}

// A plane in the data's frame: normal n, u = a made orthogonal to n, v = n x u, through p.
ge::Mat4 axesFor(Vec n, Vec a, Vec p) {
  n = unit(n);
  const Vec u = unit(a - n * dot(a, n));
  const Vec v = cross(n, u);
  return ge::Mat4(toGe(u), toGe(v), toGe(n), toGe(p));
}

// Voxel values: a hash of the position, spread over the type's useful range.
struct Values {
  int type;
  double lo, range;
  double operator()(int x, int y, int z) const {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(z) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return lo + static_cast<double>(h % static_cast<uint32_t>(range));
  }
};

Values valuesFor(int type) {
  switch (type) {
    case kPixelUInt8:
      return {type, 0, 256};  // the cubic overshoots and saturates at both ends
    case kPixelInt16:
      return {type, -1000, 2000};
    case kPixelUInt16:
      return {type, 0, 3000};
    case kPixelFloat:
      return {type, -500, 1000};
    default:
      return {type, 0, 250};  // RGB stores v, v + 1, v + 2
  }
}

// The reference resampler: index coordinates to a value, straight from the definitions.
// Returns false when the point is outside; `ambiguous` is set when the point lies so close
// to a border or a rounding edge that a different rounding of its coordinates could change
// the result.
class Reference {
 public:
  Reference(rzImageData* data, const VolumeSpec& spec, rzInterpolation mode)
      : data_(data), spec_(spec), mode_(mode) {}

  bool sample(const double* index, int component, double* value, bool* ambiguous) const {
    const int* n = spec_.dims;
    for (int a = 0; a < 3; ++a) {
      if (std::fabs(index[a] + 0.5) < kEdge || std::fabs(index[a] - (n[a] - 0.5)) < kEdge)
        *ambiguous = true;
      if (index[a] < -0.5 || index[a] > n[a] - 0.5) return false;
    }
    if (mode_ == rzInterpolation::Nearest) {
      int i[3];
      for (int a = 0; a < 3; ++a) {
        const double r = index[a] + 0.5;
        if (std::fabs(r - std::round(r)) < kEdge) *ambiguous = true;
        i[a] = clampTo(static_cast<int>(std::floor(r)), n[a]);
      }
      *value = voxel(i[0], i[1], i[2], component);
      return true;
    }
    const int taps = mode_ == rzInterpolation::Linear ? 2 : 4;
    const int first = mode_ == rzInterpolation::Linear ? 0 : -1;
    int base[3];
    double w[3][4];
    for (int a = 0; a < 3; ++a) {
      base[a] = static_cast<int>(std::floor(index[a]));
      const double t = index[a] - base[a];
      if (mode_ == rzInterpolation::Linear) {
        w[a][0] = 1 - t;
        w[a][1] = t;
      } else {
        // Catmull-Rom: p(t) = 0.5 (2 p1 + (p2 - p0) t + (2 p0 - 5 p1 + 4 p2 - p3) t^2
        //                        + (3 p1 - p0 - 3 p2 + p3) t^3)
        const double t2 = t * t, t3 = t2 * t;
        w[a][0] = 0.5 * (-t + 2 * t2 - t3);
        w[a][1] = 0.5 * (2 - 5 * t2 + 3 * t3);
        w[a][2] = 0.5 * (t + 4 * t2 - 3 * t3);
        w[a][3] = 0.5 * (-t2 + t3);
      }
    }
    double sum = 0;
    for (int kz = 0; kz < taps; ++kz)
      for (int ky = 0; ky < taps; ++ky)
        for (int kx = 0; kx < taps; ++kx)
          sum += w[0][kx] * w[1][ky] * w[2][kz] *
                 voxel(clampTo(base[0] + first + kx, n[0]), clampTo(base[1] + first + ky, n[1]),
                       clampTo(base[2] + first + kz, n[2]), component);
    *value = sum;
    return true;
  }

 private:
  static constexpr double kEdge = 1e-3;
  static int clampTo(int i, int n) { return std::max(0, std::min(n - 1, i)); }
  double voxel(int x, int y, int z, int c) const {
    return pixelAt(*data_->getSliceInfo(z), x, y, c);
  }
  rzImageData* data_;
  const VolumeSpec& spec_;
  rzInterpolation mode_;
};

double stored(int type, double v) {
  if (type == kPixelFloat) return static_cast<float>(v);
  double lo = 0, hi = 255;
  if (type == kPixelInt16) lo = -32768, hi = 32767;
  if (type == kPixelUInt16) hi = 65535;
  return std::min(hi, std::max(lo, std::floor(v + 0.5)));
}

struct Case {
  VolumeSpec spec;
  rzInterpolation mode = rzInterpolation::Linear;
  ge::Mat4 axes;
  float slab = 0.0f;
  int slabMode = kSlabMean;
  std::string what;
};

// Reslices the case and compares every output pixel with the reference. Returns the number
// of pixels compared.
int checkCase(const Case& c) {
  const Values values = valuesFor(c.spec.pixelType);
  rzImageData* data = makeVolume(c.spec, values);
  EXPECT_NE(data, nullptr) << c.what;
  if (!data) return 0;
  EXPECT_TRUE(data->formsVolume()) << c.what;
  float shear[2];
  data->getShear(shear);
  EXPECT_NEAR(shear[0], c.spec.shear[0], 1e-3) << c.what;
  EXPECT_NEAR(shear[1], c.spec.shear[1], 1e-3) << c.what;
  rzImageReslice2D* reslice = rzImageReslice2D::create();
  reslice->setInterpolation(c.mode);
  reslice->setSlabMode(c.slabMode);
  reslice->setSlabThickness(c.slab);
  reslice->setPhaseInput(data);
  reslice->setResliceAxes(c.axes);
  reslice->update();
  const rzSlice* out = reslice->getOutput()->getSlice(0);
  EXPECT_NE(out, nullptr) << c.what;
  if (!out) {
    data->release();
    return 0;
  }
  const int type = c.spec.pixelType;
  const int components = type == kPixelRGB ? 3 : 1;
  const double background = type == kPixelInt16 ? -32768.0 : 0.0;
  const int count = reslice->getSlabCount();
  const double step = reslice->getSlabStep();
  // Rounding of the plane's coordinates moves points by about 1e-4 voxel.
  const bool exact = c.mode == rzInterpolation::Nearest;
  const double tolerance = exact ? (c.slabMode == kSlabMean && count > 1 ? 1.0 : 0.0)
                                 : 0.004 * values.range + (type == kPixelFloat ? 0.0 : 1.0);
  const ge::Mat4 toLocal = data->getMatrix().getInversed();
  ge::Vec3 normalWorld(out->matrix.m + 8);
  normalWorld.normalize();
  int compared = 0, wrong = 0;
  for (int j = 0; j < out->rows; ++j)
    for (int i = 0; i < out->columns; ++i) {
      ge::Vec3 centre;
      out->matrix.transformPoint(ge::Vec3(i * out->spacingX, j * out->spacingY, 0.0f), &centre);
      for (int comp = 0; comp < components; ++comp) {
        bool ambiguous = false;
        double mn = 1e300, mx = -1e300, sum = 0;
        int n = 0;
        for (int k = -(count / 2); k <= count / 2; ++k) {
          ge::Vec3 local;
          toLocal.transformPoint(centre + normalWorld * static_cast<float>(k * step), &local);
          const double slice = local.z / c.spec.spacing[2];
          const double index[3] = {(local.x - slice * c.spec.shear[0]) / c.spec.spacing[0],
                                   (local.y - slice * c.spec.shear[1]) / c.spec.spacing[1], slice};
          double v;
          if (!Reference(data, c.spec, c.mode).sample(index, comp, &v, &ambiguous)) continue;
          mn = std::min(mn, v), mx = std::max(mx, v), sum += v, ++n;
        }
        if (ambiguous) continue;
        double expected = background;
        if (n > 0) {
          const double combined = count == 1               ? sum
                                  : c.slabMode == kSlabMin ? mn
                                  : c.slabMode == kSlabMax ? mx
                                  : c.slabMode == kSlabSum ? sum
                                                           : sum / n;
          expected = stored(type, combined);
        }
        ++compared;
        const double got = pixelAt(*out, i, j, comp);
        if (std::fabs(got - expected) > tolerance * std::max(1, n) && ++wrong <= 3)
          ADD_FAILURE() << c.what << ": pixel " << i << "," << j << " component " << comp << " is "
                        << got << ", expected " << expected;
      }
    }
  data->release();
  return compared;
}

class ResliceRandom : public ::testing::Test {
 protected:
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }
};

TEST_F(ResliceRandom, RandomPlanesMatchTheReferenceResampler) {
  std::mt19937 rnd(20261215);
  auto uniform = [&](double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rnd);
  };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd); };
  auto direction = [&] {
    Vec d;
    do d = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
    while (dot(d, d) < 0.05 || dot(d, d) > 1);
    return unit(d);
  };
  const int types[] = {kPixelUInt8, kPixelInt16, kPixelFloat, kPixelUInt16, kPixelRGB};
  const rzInterpolation modes[] = {rzInterpolation::Nearest, rzInterpolation::Linear,
                                   rzInterpolation::Cubic};
  int compared = 0;
  for (int trial = 0; trial < 450; ++trial) {
    Case c;
    c.spec.pixelType = types[trial % 5];
    c.mode = modes[(trial / 5) % 3];
    for (int a = 0; a < 3; ++a) {
      c.spec.dims[a] = 1 + pick(a == 2 ? 11 : 12) + (a == 2 ? 1 : 0);
      c.spec.spacing[a] = static_cast<float>(uniform(0.4, 2.0));
    }
    if (trial % 3 == 2) {  // a sheared volume, as from a tilted gantry
      for (float& sh : c.spec.shear)
        sh = static_cast<float>((pick(2) ? 1 : -1) * uniform(0.1, 0.8));
      if (pick(2)) c.spec.shear[pick(2)] = 0.0f;
    }
    const Vec axis = direction();
    ge::Mat4::createRotation(toGe(axis), static_cast<float>(uniform(0, 6.3)), &c.spec.matrix);
    c.spec.matrix.m[12] = static_cast<float>(uniform(-200, 200));
    c.spec.matrix.m[13] = static_cast<float>(uniform(-200, 200));
    c.spec.matrix.m[14] = static_cast<float>(uniform(-200, 200));

    // The box the samples may come from: half a voxel around the voxel centres (of the
    // first slice, for a sheared volume).
    Vec lo, hi;
    for (int a = 0; a < 3; ++a) {
      lo[a] = -0.5 * c.spec.spacing[a];
      hi[a] = (c.spec.dims[a] - 0.5) * c.spec.spacing[a];
    }
    Vec point;
    const int where = pick(4);
    for (int a = 0; a < 3; ++a) {
      if (where <= 1) {  // inside
        point[a] = uniform(lo[a], hi[a]);
      } else if (where == 2) {  // at a corner of the box, just inside or just outside
        point[a] = (pick(2) ? hi[a] : lo[a]) + uniform(-0.02, 0.02);
      } else {  // well away: the plane may miss the volume
        point[a] = uniform(lo[a] - 30, hi[a] + 30);
      }
    }
    const Vec normal = direction();
    c.axes = axesFor(normal, direction(), point);
    if (pick(4) == 0) {
      c.slab = static_cast<float>(uniform(0, 4));
      c.slabMode = pick(4);
    }
    std::ostringstream what;
    what << "trial " << trial << " type " << c.spec.pixelType << " mode "
         << static_cast<int>(c.mode) << " dims " << c.spec.dims[0] << "x" << c.spec.dims[1] << "x"
         << c.spec.dims[2] << " shear " << c.spec.shear[0] << "," << c.spec.shear[1] << " slab "
         << c.slab << "/" << c.slabMode << " where " << where;
    c.what = what.str();
    compared += checkCase(c);
    if (HasFailure()) break;
  }
  EXPECT_GT(compared, 20000);
}

// Planes reported from outside use: a 16-voxel cube cut near its bottom face, and a plane
// through the centre of a 256-voxel cube; every pixel type and interpolator.
TEST_F(ResliceRandom, ReportedPlanesMatchTheReferenceResampler) {
  struct Reported {
    int side;
    Vec normal, point;
  };
  const Reported reported[] = {{16, {0.3, 0.5, 0.81}, {8, 8, 1}},
                               {256, {0.9, 0.1, 0.42}, {127.5, 127.5, 127.5}}};
  for (const Reported& r : reported)
    for (int type : {kPixelUInt8, kPixelInt16, kPixelFloat, kPixelUInt16, kPixelRGB})
      for (rzInterpolation mode :
           {rzInterpolation::Nearest, rzInterpolation::Linear, rzInterpolation::Cubic}) {
        if (r.side > 16 && type != kPixelInt16) continue;  // the large cube once per interpolator
        Case c;
        c.spec.dims[0] = c.spec.dims[1] = c.spec.dims[2] = r.side;
        c.spec.spacing[0] = c.spec.spacing[1] = c.spec.spacing[2] = 1.0f;
        c.spec.pixelType = type;
        c.mode = mode;
        c.axes = axesFor(r.normal, {1, 0, 0}, r.point);
        c.what = "side " + std::to_string(r.side) + " type " + std::to_string(type) + " mode " +
                 std::to_string(static_cast<int>(mode));
        EXPECT_GT(checkCase(c), 100) << c.what;
      }
}

// Planes tilted a fraction of a degree off an axis, with rows of hundreds to thousands of
// columns: every pixel within rounding of a resampling of the same plane done here in
// double precision. Neighbouring voxels differ by up to 2,000, so a sample that drifts by
// a thousandth of a voxel along its row already shows.
TEST_F(ResliceRandom, SlightlyTiltedPlanesMatchAnExactResamplingAlongLongRows) {
  const struct {
    int columns;
    double degrees;
  } tilts[] = {{576, 0.8}, {2048, 0.5}, {4096, 0.3}};
  const Values values = valuesFor(kPixelInt16);
  for (const auto& t : tilts) {
    VolumeSpec spec;
    spec.dims[0] = t.columns, spec.dims[1] = 4, spec.dims[2] = 24;
    spec.spacing[0] = spec.spacing[1] = spec.spacing[2] = 1.0f;
    rzImageData* data = makeVolume(spec, values);
    ASSERT_NE(data, nullptr);
    const double a = t.degrees * M_PI / 180.0;
    // Turned about the y axis: columns run along x and climb slowly through the slices;
    // the plane's point lies just past a voxel border, which the middle of a row crosses.
    const ge::Mat4 axes(toGe({std::cos(a), 0, std::sin(a)}), toGe({0, 1, 0}),
                        toGe({-std::sin(a), 0, std::cos(a)}),
                        toGe({t.columns / 2.0 + 0.505, 1.6, 11.7}));
    for (rzInterpolation mode :
         {rzInterpolation::Nearest, rzInterpolation::Linear, rzInterpolation::Cubic}) {
      const std::string what = std::to_string(t.columns) + " columns, " +
                               std::to_string(t.degrees) + " degrees, mode " +
                               std::to_string(static_cast<int>(mode));
      rzImageReslice2D* reslice = rzImageReslice2D::create();
      reslice->setInterpolation(mode);
      reslice->setPhaseInput(data);
      reslice->setResliceAxes(axes);
      reslice->update();
      const rzSlice* out = reslice->getOutput()->getSlice(0);
      ASSERT_NE(out, nullptr) << what;
      ASSERT_GE(out->columns, t.columns) << what;
      // The plane as the output reports it (the data's frame is the world here), in double.
      const float* m = out->matrix.m;
      const Reference reference(data, spec, mode);
      int compared = 0, wrong = 0;
      double worst = 0;
      for (int j = 0; j < out->rows; ++j)
        for (int i = 0; i < out->columns; ++i) {
          double index[3];
          for (int c = 0; c < 3; ++c)
            index[c] = static_cast<double>(m[12 + c]) + i * out->spacingX * static_cast<double>(m[c]) +
                       j * out->spacingY * static_cast<double>(m[4 + c]);
          double v = 0;
          bool ambiguous = false;
          if (!reference.sample(index, 0, &v, &ambiguous) || ambiguous) continue;
          ++compared;
          const double diff = std::fabs(pixelAt(*out, i, j) - stored(kPixelInt16, v));
          worst = std::max(worst, diff);
          wrong += diff > 1.0;
        }
      EXPECT_EQ(0, wrong) << what << ": largest difference " << worst;
      EXPECT_GT(compared, t.columns) << what;
    }
    data->release();
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }
}

}  // namespace

namespace {

// The rows of a plane are shared out over threads: any number of them gives the same bytes.
TEST_F(ResliceRandom, ThreadCountDoesNotChangeThePixels) {
  VolumeSpec spec;
  spec.dims[0] = 256, spec.dims[1] = 240, spec.dims[2] = 24;
  spec.spacing[2] = 1.5f;
  spec.shear[0] = 0.2f;
  rzImageData* data = makeVolume(spec, valuesFor(kPixelInt16));
  ASSERT_NE(data, nullptr);
  const ge::Mat4 axes = axesFor({0.3, -0.5, 0.8}, {1, 0.2, 0}, {120, 110, 18});
  struct Mode {
    rzInterpolation interpolation;
    int slabMode;
    float slab;
  } modes[] = {{rzInterpolation::Linear, kSlabMean, 0},
               {rzInterpolation::Cubic, kSlabMean, 0},
               {rzInterpolation::Linear, kSlabMax, 20}};
  for (const Mode& m : modes) {
    std::vector<unsigned char> first;
    for (int threads : {1, 3, 8}) {
      rzImageReslice2D* reslice = rzImageReslice2D::create();
      reslice->setThreadCount(threads);
      reslice->setInterpolation(m.interpolation);
      reslice->setSlabMode(m.slabMode);
      reslice->setSlabThickness(m.slab);
      reslice->setPhaseInput(data);
      reslice->setResliceAxes(axes);
      reslice->update();
      const rzSlice* out = reslice->getOutput()->getSlice(0);
      ASSERT_NE(out, nullptr);
      ASSERT_GT(static_cast<long>(out->columns) * out->rows, 3 * 16384) << "too small to share";
      const auto* p = static_cast<const unsigned char*>(out->pixels);
      const std::vector<unsigned char> bytes(p, p + out->pixelBytes());
      if (first.empty())
        first = bytes;
      else
        EXPECT_TRUE(bytes == first) << threads << " threads, slab " << m.slab;
    }
  }
  data->release();
}

}  // namespace
