#include "public/imageSDK/viewer/rzImageReslice2D.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlabInternal.h"

namespace rzImageSDK {

namespace {

constexpr int kMaxOutputSide = 4096;

// Everything one reslice pass reads, in index space of the input.
struct Job {
  int dims[3] = {0, 0, 0};
  int components = 1;
  std::vector<const void*> planes;  // one per input slice; never null
  double p0[3] = {0, 0, 0};         // pixel (0, 0), centre slab sample
  double du[3] = {0, 0, 0};         // one output column
  double dv[3] = {0, 0, 0};         // one output row
  double dn[3] = {0, 0, 0};         // one slab step
  int slabCount = 1;
  int mode = kSlabMean;
  int columns = 0;
  int rows = 0;
};

// Rows [begin, end) of the output.
struct Band {
  int begin = 0;
  int end = 0;
};

// Index coordinates this close to an integer are taken as that integer, so that planes on
// the voxel grid reproduce the stored values exactly.
constexpr double kSnap = 1e-4;

inline double snap(double x) {
  const double r = std::floor(x + 0.5);
  return std::fabs(x - r) < kSnap ? r : x;
}

// The step from one column to the next. Snapped only when that moves no sample of a row of
// `columns` by kSnap or more: the error of a snapped step grows along the row (0.4 voxel
// at the end of 4,096 columns stepping 0.9999), so a plane tilted slightly off an axis
// keeps its exact step, while row starts (snapped) and exact steps keep the samples of a
// plane on the grid on it.
inline double snapStep(double d, int columns) {
  const double r = std::floor(d + 0.5);
  return std::fabs(d - r) * std::max(1, columns - 1) < kSnap ? r : d;
}

inline bool inside(double x, int n) { return x >= -0.5 && x <= n - 0.5; }

inline int clampIndex(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// floor for x >= -1 without a library call.
inline int floorIndex(double x) { return static_cast<int>(x + 1.0) - 1; }

template <typename T>
struct Source {
  const T* const* planes;
  int nx, ny, nz, comp;
  size_t at(int x, int y) const { return (static_cast<size_t>(y) * nx + x) * comp; }
};

// Catmull-Rom weights of the four neighbours floor(x) - 1 .. floor(x) + 2.
inline void cubicWeights(double f, double* w) {
  const double f2 = f * f, f3 = f2 * f;
  w[0] = -0.5 * f3 + f2 - 0.5 * f;
  w[1] = 1.5 * f3 - 2.5 * f2 + 1.0;
  w[2] = -1.5 * f3 + 2.0 * f2 + 0.5 * f;
  w[3] = 0.5 * f3 - 0.5 * f2;
}

// Each interpolator has a checked sampler (any point; comp values; false outside the
// volume, neighbours past the edge clamped) and an unchecked one for single-component
// points whose every coordinate lies in [low(n), high(n)) of its axis.
template <typename T, rzInterpolation I>
struct Interpolator;

template <typename T>
struct Interpolator<T, rzInterpolation::Nearest> {
  static double low(int) { return -0.5; }
  static double high(int n) { return n - 0.5; }
  static bool checked(const Source<T>& s, double x, double y, double z, double* v) {
    if (!inside(x, s.nx) || !inside(y, s.ny) || !inside(z, s.nz)) return false;
    const int ix = clampIndex(floorIndex(x + 0.5), s.nx);
    const int iy = clampIndex(floorIndex(y + 0.5), s.ny);
    const int iz = clampIndex(floorIndex(z + 0.5), s.nz);
    const T* p = s.planes[iz] + s.at(ix, iy);
    for (int c = 0; c < s.comp; ++c) v[c] = static_cast<double>(p[c]);
    return true;
  }
  static double fast(const Source<T>& s, double x, double y, double z) {
    // x + 0.5 is at least 0 and below n here, so truncation is the floor.
    const int ix = static_cast<int>(x + 0.5), iy = static_cast<int>(y + 0.5),
              iz = static_cast<int>(z + 0.5);
    return static_cast<double>(s.planes[iz][static_cast<size_t>(iy) * s.nx + ix]);
  }
};

template <typename T>
struct Interpolator<T, rzInterpolation::Linear> {
  static double low(int) { return 0.0; }
  static double high(int n) { return n - 1; }
  static bool checked(const Source<T>& s, double x, double y, double z, double* v) {
    if (!inside(x, s.nx) || !inside(y, s.ny) || !inside(z, s.nz)) return false;
    const int ix = floorIndex(x), iy = floorIndex(y), iz = floorIndex(z);
    const double fx = x - ix, fy = y - iy, fz = z - iz;
    const int x0 = clampIndex(ix, s.nx), x1 = clampIndex(ix + 1, s.nx);
    const int y0 = clampIndex(iy, s.ny), y1 = clampIndex(iy + 1, s.ny);
    const int z0 = clampIndex(iz, s.nz), z1 = clampIndex(iz + 1, s.nz);
    const T* a = s.planes[z0];
    const T* b = s.planes[z1];
    const size_t o00 = s.at(x0, y0), o10 = s.at(x1, y0), o01 = s.at(x0, y1), o11 = s.at(x1, y1);
    const double gx = 1.0 - fx, gy = 1.0 - fy, gz = 1.0 - fz;
    for (int c = 0; c < s.comp; ++c) {
      const double lo =
          gy * (gx * a[o00 + c] + fx * a[o10 + c]) + fy * (gx * a[o01 + c] + fx * a[o11 + c]);
      const double hi =
          gy * (gx * b[o00 + c] + fx * b[o10 + c]) + fy * (gx * b[o01 + c] + fx * b[o11 + c]);
      v[c] = gz * lo + fz * hi;
    }
    return true;
  }
  static double fast(const Source<T>& s, double x, double y, double z) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y), iz = static_cast<int>(z);
    const double fx = x - ix, fy = y - iy, fz = z - iz;
    const size_t o = static_cast<size_t>(iy) * s.nx + ix;
    const T* a = s.planes[iz] + o;
    const T* b = s.planes[iz + 1] + o;
    const int nx = s.nx;
    const double a0 = a[0] + fx * (a[1] - a[0]);
    const double a1 = a[nx] + fx * (a[nx + 1] - a[nx]);
    const double b0 = b[0] + fx * (b[1] - b[0]);
    const double b1 = b[nx] + fx * (b[nx + 1] - b[nx]);
    const double lo = a0 + fy * (a1 - a0);
    const double hi = b0 + fy * (b1 - b0);
    return lo + fz * (hi - lo);
  }
};

template <typename T>
struct Interpolator<T, rzInterpolation::Cubic> {
  static double low(int) { return 1.0; }
  static double high(int n) { return n - 2; }
  static bool checked(const Source<T>& s, double x, double y, double z, double* v) {
    if (!inside(x, s.nx) || !inside(y, s.ny) || !inside(z, s.nz)) return false;
    const int flx = floorIndex(x), fly = floorIndex(y), flz = floorIndex(z);
    double wx[4], wy[4], wz[4];
    cubicWeights(x - flx, wx);
    cubicWeights(y - fly, wy);
    cubicWeights(z - flz, wz);
    int ix[4], iy[4], iz[4];
    for (int k = 0; k < 4; ++k) {
      ix[k] = clampIndex(flx - 1 + k, s.nx);
      iy[k] = clampIndex(fly - 1 + k, s.ny);
      iz[k] = clampIndex(flz - 1 + k, s.nz);
    }
    const int comp = s.comp;
    for (int c = 0; c < comp; ++c) {
      double sum = 0.0;
      for (int kz = 0; kz < 4; ++kz) {
        if (wz[kz] == 0.0) continue;
        const T* p = s.planes[iz[kz]];
        double plane = 0.0;
        for (int ky = 0; ky < 4; ++ky) {
          if (wy[ky] == 0.0) continue;
          const T* r = p + s.at(0, iy[ky]) + c;
          plane += wy[ky] * (wx[0] * r[ix[0] * comp] + wx[1] * r[ix[1] * comp] +
                             wx[2] * r[ix[2] * comp] + wx[3] * r[ix[3] * comp]);
        }
        sum += wz[kz] * plane;
      }
      v[c] = sum;
    }
    return true;
  }
  static double fast(const Source<T>& s, double x, double y, double z) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y), iz = static_cast<int>(z);
    double wx[4], wy[4], wz[4];
    cubicWeights(x - ix, wx);
    cubicWeights(y - iy, wy);
    cubicWeights(z - iz, wz);
    const int nx = s.nx;
    const size_t o = static_cast<size_t>(iy - 1) * nx + (ix - 1);
    double sum = 0.0;
    for (int kz = 0; kz < 4; ++kz) {
      const T* r = s.planes[iz - 1 + kz] + o;
      double plane = 0.0;
      for (int ky = 0; ky < 4; ++ky, r += nx)
        plane += wy[ky] * (wx[0] * r[0] + wx[1] * r[1] + wx[2] * r[2] + wx[3] * r[3]);
      sum += wz[kz] * plane;
    }
    return sum;
  }
};

// The columns [begin, end) of a row whose samples take the unchecked path, with
// 0 <= begin <= end <= columns. Along a row each coordinate is monotonic, so these columns
// form one run: the row's line clipped to each axis' interval, settled by the test itself.
template <typename K>
void interiorColumns(const double* p, const double* d, const int* dims, int columns, int* begin,
                     int* end) {
  auto ok = [&](int c) {
    for (int a = 0; a < 3; ++a) {
      const double x = p[a] + c * d[a];
      if (!(x >= K::low(dims[a]) && x < K::high(dims[a]))) return false;
    }
    return true;
  };
  double lo = 0.0, hi = columns;
  for (int a = 0; a < 3 && lo <= hi; ++a) {
    const double l = K::low(dims[a]) - p[a], h = K::high(dims[a]) - p[a];
    if (d[a] == 0.0) {
      if (!(l <= 0.0 && 0.0 < h)) hi = -1.0;
      continue;
    }
    const double t0 = l / d[a], t1 = h / d[a];
    lo = std::max(lo, std::min(t0, t1));
    hi = std::min(hi, std::max(t0, t1));
  }
  // One column of slack on each side for rounding; the test settles the rest.
  int b = 0, e = 0;
  if (lo <= hi) {
    b = static_cast<int>(std::max(0.0, std::floor(lo) - 1.0));
    e = static_cast<int>(std::min<double>(columns, std::ceil(hi) + 1.0));
  }
  while (b < e && !ok(b)) ++b;
  while (e > b && !ok(e - 1)) --e;
  *begin = b;
  *end = e;
}

template <typename T, rzInterpolation I>
void sampleRow(const Source<T>& s, const double* p, const double* d, int columns, double* values,
               uint8_t* valid) {
  using K = Interpolator<T, I>;
  const int dims[3] = {s.nx, s.ny, s.nz};
  int b = 0, e = 0;
  if (s.comp == 1) interiorColumns<K>(p, d, dims, columns, &b, &e);
  for (int c = 0; c < b; ++c)
    valid[c] = K::checked(s, p[0] + c * d[0], p[1] + c * d[1], p[2] + c * d[2], values + c);
  for (int c = b; c < e; ++c) {
    values[c] = K::fast(s, p[0] + c * d[0], p[1] + c * d[1], p[2] + c * d[2]);
    valid[c] = 1;
  }
  for (int c = e; c < columns; ++c)
    valid[c] = K::checked(s, p[0] + c * d[0], p[1] + c * d[1], p[2] + c * d[2], values + c);
}

template <typename T, rzInterpolation I>
void reslice(const Job& j, Band band, T* out) {
  std::vector<const T*> planes(j.planes.size());
  for (size_t k = 0; k < planes.size(); ++k) planes[k] = static_cast<const T*>(j.planes[k]);
  const Source<T> s{planes.data(), j.dims[0], j.dims[1], j.dims[2], j.components};
  const int comp = j.components;
  const T bg = slab::store<T>(slab::background<T>());
  const int half = j.slabCount / 2;
  const double du[3] = {snapStep(j.du[0], j.columns), snapStep(j.du[1], j.columns),
                        snapStep(j.du[2], j.columns)};

  if (comp != 1) {
    // Colour data: every sample through the checked path.
    double v[3];
    for (int row = band.begin; row < band.end; ++row) {
      T* o = out + static_cast<size_t>(row) * j.columns * comp;
      for (int col = 0; col < j.columns; ++col, o += comp) {
        slab::Accumulator acc[3];
        for (int k = -half; k <= half; ++k) {
          const double x = j.p0[0] + row * j.dv[0] + k * j.dn[0] + col * du[0];
          const double y = j.p0[1] + row * j.dv[1] + k * j.dn[1] + col * du[1];
          const double z = j.p0[2] + row * j.dv[2] + k * j.dn[2] + col * du[2];
          if (Interpolator<T, I>::checked(s, snap(x), snap(y), snap(z), v))
            for (int c = 0; c < comp; ++c) acc[c].add(v[c]);
        }
        for (int c = 0; c < comp; ++c)
          o[c] = slab::store<T>(acc[c].result(j.mode, slab::background<T>()));
      }
    }
    return;
  }

  std::vector<double> values(j.columns);
  std::vector<uint8_t> valid(j.columns);
  std::vector<slab::Accumulator> acc(half > 0 ? j.columns : 0);
  for (int row = band.begin; row < band.end; ++row) {
    T* o = out + static_cast<size_t>(row) * j.columns;
    for (slab::Accumulator& a : acc) a = slab::Accumulator();
    for (int k = -half; k <= half; ++k) {
      double p[3];
      for (int a = 0; a < 3; ++a) p[a] = snap(j.p0[a] + row * j.dv[a] + k * j.dn[a]);
      sampleRow<T, I>(s, p, du, j.columns, values.data(), valid.data());
      if (half == 0) {
        for (int c = 0; c < j.columns; ++c) o[c] = valid[c] ? slab::store<T>(values[c]) : bg;
      } else {
        for (int c = 0; c < j.columns; ++c)
          if (valid[c]) acc[c].add(values[c]);
      }
    }
    if (half > 0)
      for (int c = 0; c < j.columns; ++c)
        o[c] = slab::store<T>(acc[c].result(j.mode, slab::background<T>()));
  }
}

template <typename T>
void dispatch(const Job& j, Band band, rzInterpolation mode, void* out) {
  switch (mode) {
    case rzInterpolation::Nearest:
      reslice<T, rzInterpolation::Nearest>(j, band, static_cast<T*>(out));
      break;
    case rzInterpolation::Cubic:
      reslice<T, rzInterpolation::Cubic>(j, band, static_cast<T*>(out));
      break;
    default:
      reslice<T, rzInterpolation::Linear>(j, band, static_cast<T*>(out));
      break;
  }
}

void dispatchType(const Job& j, Band band, rzInterpolation mode, int pixelType, void* out) {
  switch (pixelType) {
    case kPixelUInt8:
    case kPixelRGB:
      dispatch<uint8_t>(j, band, mode, out);
      break;
    case kPixelInt16:
      dispatch<int16_t>(j, band, mode, out);
      break;
    case kPixelUInt16:
      dispatch<uint16_t>(j, band, mode, out);
      break;
    case kPixelFloat:
      dispatch<float>(j, band, mode, out);
      break;
    default:
      break;
  }
}

// Worker threads shared by every reslice filter of the process, started on first use and
// kept: a plane takes about a millisecond, so starting threads per plane would cost a good
// part of it. One plane at a time is shared out (run holds the pool's lock while it waits);
// the calling thread takes bands too.
class BandPool {
 public:
  static BandPool& instance() {
    static BandPool pool;
    return pool;
  }

  int workerCount() const { return static_cast<int>(workers_.size()); }

  // Runs work on `helpers` pool threads and the caller; returns when all have finished.
  void run(int helpers, const std::function<void()>& work) {
    std::lock_guard<std::mutex> planeLock(planeMutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_ = &work;
      wanted_ = helpers;
      busy_ = 0;
      ++generation_;
    }
    wake_.notify_all();
    work();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return wanted_ == 0 && busy_ == 0; });
    work_ = nullptr;
  }

  ~BandPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

 private:
  BandPool() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 1; i < std::max(cores, 1); ++i) workers_.emplace_back([this] { loop(); });
  }

  void loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || (generation_ != seen && wanted_ > 0); });
      if (quit_) return;
      seen = generation_;
      --wanted_;
      ++busy_;
      const std::function<void()>* work = work_;
      lock.unlock();
      (*work)();
      lock.lock();
      --busy_;
      if (wanted_ == 0 && busy_ == 0) done_.notify_all();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex planeMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void()>* work_ = nullptr;
  uint64_t generation_ = 0;
  int wanted_ = 0;
  int busy_ = 0;
  bool quit_ = false;
};

// Every row is computed the same way whichever band it falls in, so the pixels do not
// depend on the number of threads. Small planes stay on the calling thread.
void runBands(const Job& j, rzInterpolation mode, int pixelType, int threads, void* out) {
  constexpr long kSamplesPerThread = 16384;
  const long samples = static_cast<long>(j.rows) * j.columns * j.slabCount;
  BandPool& pool = BandPool::instance();
  int n = threads > 0 ? threads : pool.workerCount() + 1;
  n = static_cast<int>(std::min<long>({static_cast<long>(std::max(n, 1)), j.rows,
                                       std::max(1L, samples / kSamplesPerThread),
                                       static_cast<long>(pool.workerCount() + 1)}));
  if (n <= 1) {
    dispatchType(j, Band{0, j.rows}, mode, pixelType, out);
    return;
  }
  // Small bands handed out in turn: a core slowed by other work takes fewer of them.
  const int bandRows = std::max(1, j.rows / (n * 4));
  std::atomic<int> next{0};
  const std::function<void()> work = [&j, &next, bandRows, mode, pixelType, out] {
    for (int begin = next.fetch_add(bandRows); begin < j.rows; begin = next.fetch_add(bandRows))
      dispatchType(j, Band{begin, std::min(j.rows, begin + bandRows)}, mode, pixelType, out);
  };
  pool.run(n - 1, work);
}

ge::Vec3 column(const ge::Mat4& m, int c) { return ge::Vec3(m.m + 4 * c); }

// Between millimetres in the data's frame and index coordinates, through a sheared
// volume's shear. Linear: maps points and steps alike.
struct IndexFrame {
  double spacing[3];
  double shear[2];
  explicit IndexFrame(rzImageData* data) {
    float sp[3], sh[2];
    data->getSpacing(sp);
    data->getShear(sh);
    for (int a = 0; a < 3; ++a) spacing[a] = sp[a];
    shear[0] = sh[0];
    shear[1] = sh[1];
  }
  void toIndex(const ge::Vec3& local, double* index) const {
    index[2] = local.z / spacing[2];
    index[0] = (local.x - index[2] * shear[0]) / spacing[0];
    index[1] = (local.y - index[2] * shear[1]) / spacing[1];
  }
  ge::Vec3 toLocal(double i, double j, double k) const {
    return ge::Vec3(static_cast<float>(i * spacing[0] + k * shear[0]),
                    static_cast<float>(j * spacing[1] + k * shear[1]),
                    static_cast<float>(k * spacing[2]));
  }
};

}  // namespace

rzImageReslice2D* rzImageReslice2D::create() {
  rzImageReslice2D* filter = new rzImageReslice2D();
  if (!filter->init()) {
    filter->release();
    return nullptr;
  }
  filter->autorelease();
  return filter;
}

rzImageReslice2D::rzImageReslice2D() = default;

bool rzImageReslice2D::init() {
  if (!rzImageFilter::init()) return false;
  axes_ = ge::Mat4();
  interpolation_ = rzInterpolation::Linear;
  slabMode_ = kSlabMean;
  thickness_ = 0.0f;
  return true;
}

void rzImageReslice2D::setResliceAxes(const ge::Mat4& axes) {
  if (std::equal(axes.m, axes.m + 16, axes_.m)) return;
  axes_ = axes;
  markModified();
}

void rzImageReslice2D::setPhaseInput(rzImageData* data) {
  setInputData(data);
  markModified();
}

void rzImageReslice2D::setSlabMode(int mode) {
  if (mode < kSlabMin || mode > kSlabSum || mode == slabMode_) return;
  slabMode_ = mode;
  markModified();
}

void rzImageReslice2D::setSlabThickness(float thickness) {
  if (thickness == thickness_) return;
  thickness_ = thickness;
  markModified();
}

float rzImageReslice2D::outputSpacing() {
  rzImageData* in = getInputData();
  if (!in || !in->hasGeometry()) return 1.0f;
  float spacing[3];
  in->getSpacing(spacing);
  const float s = std::min(spacing[0], std::min(spacing[1], spacing[2]));
  return s > 0.0f ? s : 1.0f;
}

int rzImageReslice2D::getSlabCount() {
  if (!(thickness_ > 0.0f)) return 1;
  const int half = static_cast<int>(thickness_ / (2.0f * outputSpacing()));
  return std::max(1, 2 * half + 1);
}

float rzImageReslice2D::getSlabStep() {
  const int n = getSlabCount();
  return n > 1 ? thickness_ / (n - 1) : 0.0f;
}

void rzImageReslice2D::setNearestInterpolation(bool nearest) {
  setInterpolation(nearest ? rzInterpolation::Nearest : rzInterpolation::Linear);
}

void rzImageReslice2D::setInterpolation(rzInterpolation mode) {
  if (mode == interpolation_) return;
  interpolation_ = mode;
  markModified();
}

void rzImageReslice2D::setSliceAtPoint(float, float, float) {}

void rzImageReslice2D::executeInformation() {
  output_->removeAllSlices();
  rzImageData* in = getInputData();
  if (!in || !in->formsVolume()) return;
  const rzSlice* first = in->getSliceInfo(0);
  if (!first) return;
  int dims[3];
  in->getDimensions(dims);
  const IndexFrame frame(in);

  const ge::Vec3 u = column(axes_, 0).getNormalized();
  const ge::Vec3 v = column(axes_, 1).getNormalized();
  const ge::Vec3 origin = column(axes_, 3);
  const float s = outputSpacing();
  // Axes that span no plane cut nothing.
  ge::Vec3 spanned;
  ge::Vec3::cross(u, v, &spanned);
  if (!(spanned.length() > 1e-3f) || !std::isfinite(origin.x + origin.y + origin.z)) return;

  // The projection of the volume's box onto the plane, in pixels from the plane's point.
  double uMin = 1e30, uMax = -1e30, vMin = 1e30, vMax = -1e30;
  for (int corner = 0; corner < 8; ++corner) {
    const ge::Vec3 d = frame.toLocal((corner & 1) ? dims[0] - 1 : 0, (corner & 2) ? dims[1] - 1 : 0,
                                     (corner & 4) ? dims[2] - 1 : 0) -
                       origin;
    const double a = d.dot(u) / s, b = d.dot(v) / s;
    uMin = std::min(uMin, a), uMax = std::max(uMax, a);
    vMin = std::min(vMin, b), vMax = std::max(vMax, b);
  }
  const double i0 = std::floor(uMin + 1e-4), i1 = std::ceil(uMax - 1e-4);
  const double j0 = std::floor(vMin + 1e-4), j1 = std::ceil(vMax - 1e-4);
  const int columns = static_cast<int>(std::min<double>(kMaxOutputSide, i1 - i0 + 1));
  const int rows = static_cast<int>(std::min<double>(kMaxOutputSide, j1 - j0 + 1));
  if (columns < 1 || rows < 1) return;
  gridU0_ = static_cast<float>(i0 * s);
  gridV0_ = static_cast<float>(j0 * s);
  gridSpacing_ = s;

  rzSlice* out = output_->addSlice();
  out->copyHeader(*first);
  // The plane keeps the first slice's file with its header: a capture of the plane is
  // written with that file's header.
  out->frames = 1;
  out->columns = columns;
  out->rows = rows;
  out->spacingX = s;
  out->spacingY = s;
  out->thickness = getSlabCount() > 1 ? thickness_ : s;
  out->instanceNumber = 0;
  ge::Vec3 normal;
  ge::Vec3::cross(u, v, &normal);
  normal.normalize();
  const ge::Vec3 start = origin + u * gridU0_ + v * gridV0_;
  out->matrix = in->getMatrix() * ge::Mat4(u, v, normal, start);
  output_->buildGeometry();
}

void rzImageReslice2D::executeData() {
  rzImageData* in = getInputData();
  rzSlice* out = output_->getSliceCount() > 0 ? output_->getSliceInfo(0) : nullptr;
  if (!in || !out) return;
  out->dropPixels();

  Job j;
  in->getDimensions(j.dims);
  const int n = in->getSliceCount();
  const rzSlice* first = in->getSliceInfo(0);
  j.components = first->pixelType == kPixelRGB ? 3 : first->components;
  const size_t planeBytes = first->pixelBytes();
  std::vector<unsigned char> zeros;
  bool allLoaded = true;
  for (int k = 0; k < n; ++k) {
    const rzSlice* slice = in->getSliceInfo(k);
    if (slice->pixels && slice->loaded.load()) {
      j.planes.push_back(slice->pixels);
      continue;
    }
    // Slices still loading read as zeros until they arrive.
    allLoaded = false;
    if (zeros.empty()) zeros.assign(planeBytes, 0);
    j.planes.push_back(zeros.data());
  }

  const ge::Vec3 u = column(axes_, 0).getNormalized();
  const ge::Vec3 v = column(axes_, 1).getNormalized();
  ge::Vec3 normal;
  ge::Vec3::cross(u, v, &normal);
  normal.normalize();
  const ge::Vec3 start = column(axes_, 3) + u * gridU0_ + v * gridV0_;
  const float s = gridSpacing_;
  j.slabCount = getSlabCount();
  j.mode = slabMode_;
  const float step = getSlabStep();
  const IndexFrame frame(in);
  frame.toIndex(start, j.p0);
  frame.toIndex(u * s, j.du);
  frame.toIndex(v * s, j.dv);
  frame.toIndex(normal * step, j.dn);
  j.columns = out->columns;
  j.rows = out->rows;

  if (!output_->allocateSlicePixels(out)) return;
  runBands(j, interpolation_, out->pixelType, threads_, out->pixels);
  out->loaded.store(allLoaded);
}

}  // namespace rzImageSDK
