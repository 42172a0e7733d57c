/*
 * Renders a volume into an RGB buffer by casting at most one ray per pixel, on up to eight
 * threads. A render first brings the lookup table and the block grid up to date, then fixes the
 * output size and the volume's screen bounds, builds the rays in voxel units, and lets workers
 * claim them in chunks from a shared counter. Each worker picks its sampler and ray function once,
 * from pixel type, interpolation and render mode. Window, colour and mode changes wait under
 * pendingMutex_ until the next table update, while renderMutex_ is held for a whole render and
 * keeps volume, grid, camera and buffer steady under the workers.
 */
#include "public/imageSDK/viewer/rzVRRayCaster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>

#include "public/imageSDK/viewer/rzCamera.h"

namespace rzImageSDK {

namespace {

constexpr int kMaxWorkers = 8;
// Used when the step limit is negative, as setVolume leaves it. It also fixes how far away the end
// point lies that enterBox clips.
constexpr int kDefaultStepLimit = 100000;
// Rays a worker takes at a time: part of a row, small enough to even out the dense middle.
constexpr int kRaysPerChunk = 128;
// Accumulated opacity that ends a ray. Sample opacities below 0.5 may leave A just below
// 1 in float; such a ray then composites to its end.
constexpr float kOpaque = 1.0f;

using Grid16 = vrSpaceLeapingGrid<int16_t>;
using GridF = vrSpaceLeapingGrid<float>;

inline void writeColor(uint8_t out[3], const uint8_t color[3]) { std::memcpy(out, color, 3); }

// Truncates first and clamps after, so 254.9 gives 254, 300 gives 255 and -3 gives 0. The value
// must fit an int for the first conversion.
inline uint8_t toByte(float v) {
  const int i = static_cast<int>(v);
  return static_cast<uint8_t>(std::min(std::max(i, 0), 255));
}

inline void stepAlong(float p[3], const float step[3]) {
  p[0] += step[0];
  p[1] += step[1];
  p[2] += step[2];
}

// Float volumes in the 16-bit ray functions: the sample truncated into the 16-bit range.
inline int16_t to16(float v) {
  // The clamp comes before the cast because converting an out-of-range float to an integer is
  // undefined: 70000 becomes 32767, -1.9 becomes -1.
  return static_cast<int16_t>(std::min(std::max(v, -32768.0f), 32767.0f));
}
void nearestFloatAs16(float x, float y, float z, const InterPolatorImageInfo* info, int16_t* out) {
  // Far-face positions count as inside the volume, so the index is clamped too: with dimX 10, x =
  // 10.0 reads voxel 9.
  const int xi = std::min(std::max(static_cast<int>(x), 0), info->dimX - 1);
  const int yi = std::min(std::max(static_cast<int>(y), 0), info->dimY - 1);
  const int zi = std::min(std::max(static_cast<int>(z), 0), info->dimZ - 1);
  *out = to16(static_cast<const float*>(info->voxels)[xi + static_cast<ptrdiff_t>(yi) * info->dimX +
                                                      static_cast<ptrdiff_t>(zi) * info->sliceSize]);
}
void trilinearFloatAs16(float x, float y, float z, const InterPolatorImageInfo* info, int16_t* out) {
  float v;
  TTrilinearFastFloat(x, y, z, info, &v);
  *out = to16(v);
}

// Clips the ray to the grid's box; false (background written) when no sample remains.
// On success p is the nudged entry plus (0.5, 0.5, 0.5) and count the samples.
bool enterBox(vrRay* ray, const float* box, const vrTransferState* state, uint8_t out[3],
              float p[3], int* count) {
  // endOffset is the step times the step limit, which turns the ray into a finite segment that can
  // be clipped.
  float end[3];
  for (int a = 0; a < 3; ++a) end[a] = ray->start[a] + ray->endOffset[a];
  float entry[3];
  float exit[3];
  if (box == nullptr || !clipSegmentToBox(ray->start, end, box, entry, exit)) {
    writeColor(out, state->background);
    return false;
  }
  const float dx = exit[0] - entry[0];
  const float dy = exit[1] - entry[1];
  const float dz = exit[2] - entry[2];
  // The sample count is the clipped length less the margin, in whole steps: length 10, margin 0.01
  // and two steps per voxel give 19.98, so 19 samples.
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  *count = static_cast<int>((length - ray->clipMargin) * ray->inverseStepLength);
  // Adding 0.5 makes truncation pick the nearest voxel: 2.6 becomes 3.1 and reads 3. ray->start is
  // overwritten as well, so a ray has to be set up afresh before it is cast again.
  for (int a = 0; a < 3; ++a) {
    p[a] = entry[a] + ray->startNudge[a] + 0.5f;
    ray->start[a] = p[a];
  }
  // A ray that only grazes the box, for less than a step plus the margin, has nothing to sample
  // and shows the background.
  if (*count <= 0) {
    writeColor(out, state->background);
    return false;
  }
  return true;
}

// The comparison is strict, so a block whose cell value equals the bound is still sampled. Callers
// pass the +0.5 position.
template <typename G>
inline bool cellBelow(const G* grid, const float p[3], float lowerBound) {
  return static_cast<float>(grid->cell(grid->cellIndex(p[0], p[1], p[2]))) < lowerBound;
}

// Samples used up by the leading skip over empty blocks (p at the +0.5 position).
template <typename G>
int leadingSkip(const G* grid, const vrRay* ray, float p[3], int count, float lowerBound) {
  int used = 0;
  // Skipped steps count as used samples, so the ray still ends at the same place: 7 skipped out of
  // 19 leave 12 to composite.
  while (used < count && cellBelow(grid, p, lowerBound)) {
    stepAlong(p, ray->step);
    ++used;
  }
  return used;
}

inline void composite(const float* e, float* a, float rgb[3]) {
  if (e[0] > 0.0f) {
    const float w = (1.0f - *a) * e[0];
    rgb[0] += e[1] * w;
    rgb[1] += e[2] * w;
    rgb[2] += e[3] * w;
    *a += w;
  }
}

// Render mode 0. Nearest keeps the +0.5 so truncation rounds; the others sample at p - 0.5.
// skipInside also passes over samples in empty blocks while compositing.
template <typename G, typename Sampler>
void compositeRay(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info, Sampler sampler,
                  const vrTransferState* state, const G* grid, bool nearest, bool skipInside) {
  float p[3];
  int count = 0;
  if (!enterBox(ray, grid->getBounds(), state, out, p, &count)) return;
  int used = leadingSkip(grid, ray, p, count, state->lowerBound);
  const float shift = nearest ? 0.0f : 0.5f;
  for (float& c : p) c -= shift;
  float a = 0.0f;
  float rgb[3] = {0.0f, 0.0f, 0.0f};
  for (; used < count && a < kOpaque; ++used, stepAlong(p, ray->step)) {
    if (skipInside) {
      // Restores the +0.5 that was taken off for the trilinear sampler, because the grid is looked
      // up at that position. The continue below still runs the loop's increment, so p and used
      // keep advancing together.
      const float q[3] = {p[0] + 0.5f, p[1] + 0.5f, p[2] + 0.5f};
      if (cellBelow(grid, q, state->lowerBound)) continue;
    }
    int16_t v;
    sampler(p[0], p[1], p[2], info, &v);
    // The shift maps the signed sample to a table entry of four floats: -32768 reads entry 0 and 0
    // reads entry 32768. This needs the 65536-entry table that transferUpdate builds for mode 0.
    composite(state->lookup + (static_cast<int>(v) + 32768) * 4, &a, rgb);
  }
  for (int c = 0; c < 3; ++c) out[c] = toByte(rgb[c]);
  // start is left at the position where the ray stopped, in the sampler's coordinates.
  std::memcpy(ray->start, p, sizeof p);
}

// Passes fn the concrete grid type, so the ray loops are compiled for each cell type. A null grid
// or another type matches neither cast; fn is then not called and nothing is written.
template <typename Fn>
void withGrid(const vrSpaceLeapingBase* grid, Fn fn) {
  if (auto* g16 = dynamic_cast<const Grid16*>(grid)) {
    fn(g16);
  } else if (auto* gf = dynamic_cast<const GridF*>(grid)) {
    fn(gf);
  }
}

// Positions up to the far faces count as inside; the samplers clamp their reads into the
// buffer.
inline bool insideVolume(const float p[3], const InterPolatorImageInfo* info) {
  return p[0] >= 0.0f && p[1] >= 0.0f && p[2] >= 0.0f && p[0] <= info->dimX &&
         p[1] <= info->dimY && p[2] <= info->dimZ;
}

// Marches from ray->start without box clipping or grid. It walks to the first position inside the
// volume, takes that sample as the front of the first segment, then looks up each following sample
// paired with the one before it. Steps taken outside also count towards the step limit, and a ray
// that composites no segment gives the background.
template <bool Shaded, typename Sampler>
void preIntegratedRay(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                      Sampler sampler, const vrTransferState* state, cuLight* light) {
  const int limit = ray->stepLimit;
  if (limit <= 0) {
    writeColor(out, state->background);
    return;
  }
  float* p = ray->start;
  int count = 1;
  while (!insideVolume(p, info)) {
    if (count >= limit) {
      writeColor(out, state->background);
      return;
    }
    stepAlong(p, ray->step);
    ++count;
  }
  int16_t v;
  sampler(p[0], p[1], p[2], info, &v);
  // The first sample only seeds the pair; no colour is added until a second one closes the
  // segment.
  int previous = transferIndex(*state, v);
  stepAlong(p, ray->step);
  if (count >= limit) {
    writeColor(out, state->background);
    return;
  }
  bool hit = false;
  float a = 0.0f;
  float rgb[3] = {0.0f, 0.0f, 0.0f};
  const float h = ray->stepLength;
  for (; count < limit; ++count, stepAlong(p, ray->step)) {
    if (!insideVolume(p, info)) {
      // The volume is convex, so a ray that leaves it after a hit cannot come back in. Before a
      // hit, an outside position is just passed over.
      if (hit) break;
      continue;
    }
    sampler(p[0], p[1], p[2], info, &v);
    const int index = transferIndex(*state, v);
    // The table is 256 by 256 pairs, with the current index choosing the row and the previous one
    // the column: index 3 after 2 is entry 3 * 256 + 2 = 770, which starts at float 3080.
    const float* e = state->lookup + (index * 256 + previous) * 4;
    const float w = static_cast<float>((1.0 - static_cast<double>(a)) * e[0]);
    float contribution[3] = {e[1] * w, e[2] * w, e[3] * w};
    if (Shaded) {
      // Differences along each axis, one step length to either side. Lower minus upper makes the
      // vector point towards falling values, and the subtraction is done in int, so two 16-bit
      // samples cannot overflow it.
      int16_t s[6];
      sampler(p[0] - h, p[1], p[2], info, &s[0]);
      sampler(p[0] + h, p[1], p[2], info, &s[1]);
      sampler(p[0], p[1] - h, p[2], info, &s[2]);
      sampler(p[0], p[1] + h, p[2], info, &s[3]);
      sampler(p[0], p[1], p[2] - h, info, &s[4]);
      sampler(p[0], p[1], p[2] + h, info, &s[5]);
      const float g[3] = {static_cast<float>(s[0] - s[1]), static_cast<float>(s[2] - s[3]),
                          static_cast<float>(s[4] - s[5])};
      // In a flat region the gradient is zero and has no direction; the segment then keeps its
      // unshaded colour, and the division by the length is avoided.
      if (std::fabs(g[0]) + std::fabs(g[1]) + std::fabs(g[2]) >= 0.0001f) {
        const float length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        cuLight::Point point = {{p[0], p[1], p[2]}, {g[0] / length, g[1] / length, g[2] / length}};
        cuLight::Material* material = light->getMaterial();
        // The table holds colours in 0..255 and the light works on 0..1, hence the division here
        // and the multiplication after shading. The material is rewritten for each shaded sample,
        // so a light must not be shared between threads.
        for (int c = 0; c < 3; ++c) material->color[c] = e[c + 1] / 255.0f;
        light->updateMaterial();
        float shaded[3];
        light->shade(point, shaded);
        for (int c = 0; c < 3; ++c) contribution[c] = shaded[c] * 255.0f * w;
      }
    }
    for (int c = 0; c < 3; ++c) rgb[c] += contribution[c];
    a += w;
    hit = true;
    // Updated even when the segment had no opacity, so the next pair starts exactly where this one
    // ended.
    previous = index;
    if (a >= kOpaque) break;
  }
  if (!hit) {
    writeColor(out, state->background);
    return;
  }
  for (int c = 0; c < 3; ++c) out[c] = toByte(rgb[c]);
}

}  // namespace

// Clips the segment a..b against six planes; box is ordered min, max for x, then y, then z.
// Crossing inwards raises t1 and crossing outwards lowers t2. With a.x = -2, b.x = 8 and a box
// from 0 to 5, the min face gives t = 2 / 10 = 0.2 and the max face t = 0.7. Returns false, with
// entry and exit untouched, when the segment misses the box.
bool clipSegmentToBox(const float a[3], const float b[3], const float box[6], float entry[3],
                      float exit[3]) {
  float t1 = 0.0f;
  float t2 = 1.0f;
  int entryFace = -1;
  int exitFace = -1;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 2; ++k) {
      const float q = box[j * 2 + k];
      const float sign = k == 0 ? 1.0f : -1.0f;
      const float d1 = (q - a[j]) * sign;
      // Both distances are positive on the outer side of the face. If both ends lie there, the
      // whole segment is outside the box.
      const float d2 = (q - b[j]) * sign;
      if (d1 > 0.0f && d2 > 0.0f) return false;
      if ((d1 > 0.0f) != (d2 > 0.0f)) {
        // Exactly one of the two distances is positive here, so the divisor cannot be zero.
        const float t = d1 == 0.0f ? 0.0f : d1 / (d1 - d2);
        if (d1 > 0.0f) {
          if (t >= t1) {
            t1 = t;
            entryFace = j * 2 + k;
          }
        } else if (t <= t2) {
          t2 = t;
          exitFace = j * 2 + k;
        }
      }
      // Crossed parameters mean a miss, except when both faces belong to the same axis. There the
      // ray enters before it leaves in exact arithmetic, so the wrong order can only come from
      // rounding on a very thin box.
      if (t1 > t2 && (entryFace < 0 || exitFace < 0 || entryFace / 2 != exitFace / 2)) return false;
    }
  }
  auto point = [&](float t, int face, float out[3]) {
    for (int j = 0; j < 3; ++j) {
      // On the crossed axis the face value is used as it stands, free of rounding; the other axes
      // are interpolated in double. The clamp then keeps the point from landing just outside the
      // box.
      float v = face >= 0 && face / 2 == j
                    ? box[face]
                    : static_cast<float>(static_cast<double>(a[j]) * (1.0 - t) + b[j] * t);
      out[j] = std::min(std::max(v, box[j * 2]), box[j * 2 + 1]);
    }
  };
  point(t1, entryFace, entry);
  point(t2, exitFace, exit);
  return true;
}

void castRayComposite(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                      vrSampler sampler, const vrTransferState* state, cuLight*,
                      const vrSpaceLeapingBase* grid) {
  withGrid(grid, [&](auto* g) { compositeRay(ray, out, info, sampler, state, g, false, false); });
}

void castRayCompositeNearest(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                             vrSampler sampler, const vrTransferState* state, cuLight*,
                             const vrSpaceLeapingBase* grid) {
  // A null sampler means nearest here. castRayComposite has no such default, so its callers must
  // pass a sampler.
  if (sampler == nullptr) sampler = TNearest;
  withGrid(grid, [&](auto* g) { compositeRay(ray, out, info, sampler, state, g, true, false); });
}

// Keeps the largest sample along the ray and colours that one value. It needs float voxels and a
// float grid and gives the background otherwise. There is no early exit, since a later sample may
// still be larger.
void castRayMipFloat(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info, vrSampler,
                     const vrTransferState* state, cuLight*, const vrSpaceLeapingBase* grid) {
  auto* g = dynamic_cast<const GridF*>(grid);
  if (g == nullptr || info->pixelType != 2) {
    writeColor(out, state->background);
    return;
  }
  float p[3];
  int count = 0;
  if (!enterBox(ray, g->getBounds(), state, out, p, &count)) return;
  int used = leadingSkip(g, ray, p, count, state->lowerBound);
  for (float& c : p) c -= 0.5f;
  // If the leading skip uses up every sample the loop does not run, and this start value is what
  // gets mapped to a colour.
  float m = -10000000.0f;
  for (; used < count; ++used, stepAlong(p, ray->step)) {
    float v;
    TTrilinearFastFloat(p[0], p[1], p[2], info, &v);
    m = std::max(m, v);
  }
  // For this mode transferUpdate fills only the first 256 entries, one per transfer index. Only
  // the colour is read; the opacity in e[0] plays no part.
  const float* e = state->lookup + transferIndex(*state, m) * 4;
  for (int c = 0; c < 3; ++c) out[c] = toByte(e[c + 1]);
  std::memcpy(ray->start, p, sizeof p);
}

void castRayPreIntegrated(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                          vrSampler sampler, const vrTransferState* state, cuLight* light,
                          const vrSpaceLeapingBase*) {
  preIntegratedRay<false>(ray, out, info, sampler, state, light);
}

void castRayShaded(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                   vrSampler sampler, const vrTransferState* state, cuLight* light,
                   const vrSpaceLeapingBase*) {
  preIntegratedRay<true>(ray, out, info, sampler, state, light);
}

// Worker

CRayCastingThread::CRayCastingThread() { autoStart_ = false; }

// The caller owns the returned object; here it goes straight into a unique_ptr.
CRayCastingThread* CRayCastingThread::create() { return new CRayCastingThread(); }

// The range is half open and the rays are not copied, so they must outlive castRays. With a shared
// counter only end is used, and the start comes from the counter.
void CRayCastingThread::setRays(vrRay* rays, int first, int end) {
  rays_ = rays;
  first_ = first;
  end_ = end;
}

// Keeps pointers to everything but the light, so info, state and grid must stay alive and
// unchanged until castRays returns.
void CRayCastingThread::setJob(int renderMode, const InterPolatorImageInfo* info,
                               const vrTransferState* state, const cuLight* light,
                               const vrSpaceLeapingBase* grid) {
  renderMode_ = renderMode;
  info_ = info;
  state_ = state;
  // Each worker shades through its own light object because the shaded ray function changes the
  // material as it goes. A null light leaves the earlier copy in place.
  if (light != nullptr) light_ = *light;
  grid_ = grid;
}

// Runs castRays through KyRunableThread. The helper pool does not use this path; its threads call
// castRays directly.
void CRayCastingThread::start(KyUI::KyThreadSafeDestroy* done) {
  KyRunableThread::start([this](void*) { castRays(); }, this, done);
}

void CRayCastingThread::castRays() {
  if (rays_ == nullptr || info_ == nullptr || state_ == nullptr || state_->lookup == nullptr) return;
  const bool isFloat = info_->pixelType == 2;
  const bool trilinear = info_->interpolation == 1;
  // Modes other than 0, 2 and float mode 3 fall to pre-integration, including mode 3 on 16-bit
  // voxels. This choice must match the table built in transferUpdate, because each ray function
  // indexes it in its own layout.
  enum Kind { kComposite, kMip, kPreIntegrated, kShaded } kind = kPreIntegrated;
  if (renderMode_ == 0) {
    kind = kComposite;
  } else if (renderMode_ == 3 && isFloat) {
    kind = kMip;
  } else if (renderMode_ == 2) {
    kind = kShaded;
  }
  // Parallel projections with trilinear samples also pass over empty blocks while compositing.
  const bool skipInside = !perspective_ && trilinear;
  // The samplers are inlined into the ray loops; the choice is made once here.
  auto range = [&](auto sampler, auto* grid, int first, int end) {
    uint8_t pixel[3];
    for (int i = first; i < end; ++i) {
      // The abort flag is checked before each ray. Rays not reached leave their pixels with
      // whatever the buffer held before.
      if (aborted()) return;
      vrRay* ray = &rays_[i];
      switch (kind) {
        case kComposite:
          compositeRay(ray, pixel, info_, sampler, state_, grid, !trilinear, skipInside);
          break;
        case kMip:
          castRayMipFloat(ray, pixel, info_, nullptr, state_, nullptr, grid_);
          break;
        case kPreIntegrated:
          preIntegratedRay<false>(ray, pixel, info_, sampler, state_, &light_);
          break;
        case kShaded:
          preIntegratedRay<true>(ray, pixel, info_, sampler, state_, &light_);
          break;
      }
      // Each ray has its own three output bytes, so workers can write to the shared buffer without
      // a lock.
      std::memcpy(ray->output, pixel, 3);
      ray->output += 3;
    }
  };
  auto run = [&](auto sampler, auto* grid) {
    // Without a shared counter the worker casts its whole range itself.
    if (next_ == nullptr || chunk_ <= 0) {
      range(sampler, grid, first_, end_);
      return;
    }
    for (;;) {
      // Each call claims the next chunk. With 300 rays the claims start at 0, 128 and 256, the
      // last one cut to 44 rays, and the next gets 384 and stops. Relaxed order is enough, as the
      // counter only has to give out distinct numbers; the pool's mutex makes the job data visible
      // to helpers.
      const int first = next_->fetch_add(chunk_, std::memory_order_relaxed);
      if (first >= end_ || aborted()) return;
      range(sampler, grid, first, std::min(first + chunk_, end_));
    }
  };
  auto withSampler = [&](auto* grid) {
    using Info = const InterPolatorImageInfo*;
    if (isFloat) {
      if (trilinear) {
        run([](float x, float y, float z, Info in, int16_t* o) { trilinearFloatAs16(x, y, z, in, o); }, grid);
      } else {
        run([](float x, float y, float z, Info in, int16_t* o) { nearestFloatAs16(x, y, z, in, o); }, grid);
      }
    } else if (trilinear) {
      run([](float x, float y, float z, Info in, int16_t* o) { TTrilinearFast(x, y, z, in, o); }, grid);
    } else {
      run([](float x, float y, float z, Info in, int16_t* o) { TNearest(x, y, z, in, o); }, grid);
    }
  };
  // All modes go through here, even those whose ray function ignores the grid, so without a known
  // grid type nothing is cast.
  withGrid(grid_, withSampler);
}

// Helpers

// Threads that cast beside the render thread, started once and kept: a thread started per
// render waits for a processor of its own on a busy machine before it casts at all, and
// the render waited for every one of them. Here the render waits only for the helpers that
// took rays in it; one that wakes after the render's rays are gone finds none to take.
class vrRayCaster::HelperPool {
 public:
  ~HelperPool() {
    {
      // stop_ is set under the mutex so that a helper about to sleep cannot miss it. The joins
      // must finish before the members the threads use are destroyed.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  /// Casts one render: `prepare` sets up each of `count` helpers (and is given the shared
  /// ray counter, reset to 0), then `own` casts on this thread beside them. Returns when
  /// every helper that took part is done.
  void cast(int count, const std::function<void(CRayCastingThread*, std::atomic<int>*)>& prepare,
            CRayCastingThread* own) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The pool only grows. A new thread starts with seen at 0 while generation_ is about to become
    // at least 1, so it can join the current render without a separate wake-up.
    while (static_cast<int>(threads_.size()) < count) {
      const int index = static_cast<int>(threads_.size());
      workers_.emplace_back(CRayCastingThread::create());
      threads_.emplace_back([this, index] { loop(index); });
    }
    // Resetting the counter is possible because the previous cast waited for its active helpers
    // and then set taking_ to 0, so no helper is drawing from it now.
    next_.store(0, std::memory_order_relaxed);
    // Workers are set up under the lock and before the generation changes, so a helper that sees
    // the new generation also sees its complete job.
    prepare(own, &next_);
    for (int i = 0; i < count; ++i) prepare(workers_[i].get(), &next_);
    taking_ = count;
    ++generation_;
    lock.unlock();
    wake_.notify_all();
    // This thread draws from the same counter, so the rays get cast even if no helper wakes in
    // time.
    own->castRays();
    lock.lock();
    // Helpers may still be busy with chunks they claimed earlier. Returning before they finish
    // would let the caller free the rays they are using.
    done_.wait(lock, [this] { return active_ == 0; });
    taking_ = 0;  // helpers still asleep skip this render when they wake
  }

 private:
  void loop(int index) {
    unsigned long seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Comparing generations filters out spurious wake-ups and keeps a helper from casting one
      // render twice. A helper that slept through several renders sees only the latest.
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      if (index >= taking_) continue;
      CRayCastingThread* worker = workers_[index].get();
      // Counted before the mutex is released, so cast cannot find active_ at 0 while this helper
      // is about to start.
      ++active_;
      lock.unlock();
      worker->castRays();
      lock.lock();
      if (--active_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // a new render or the end
  std::condition_variable done_;  // the last active helper finished
  // Worker i belongs to thread i. Growing the vector moves only the pointers, so a worker in use
  // would stay where it is.
  std::vector<std::unique_ptr<CRayCastingThread>> workers_;
  std::vector<std::thread> threads_;
  std::atomic<int> next_{0};
  unsigned long generation_ = 0;
  int taking_ = 0;  // helpers 0 .. taking_ - 1 take part in the current render
  int active_ = 0;  // helpers casting now
  bool stop_ = false;
};

// Caster

vrRayCaster::vrRayCaster() {
  camera_ = rzCamera::create();
  // This reference is given back in the destructor.
  if (camera_ != nullptr) camera_->retain();
  image_.reserved = -1;
}

vrRayCaster::~vrRayCaster() {
  // The helper threads are joined first, because their workers hold raw pointers to the grid and
  // to other members.
  helpers_.reset();
  delete grid_;
  if (camera_ != nullptr) camera_->release();
}

void vrRayCaster::setMaxThreads(int threads) {
  // The result is always 1 to 8: a request for 0 gives 1 and one for 20 gives 8. The thread that
  // renders is included in this number.
  maxThreads_ = std::min(std::max(threads, 1), kMaxWorkers);
}

// Keeps the pointer without owning it, so the volume must outlive its use here. Passing the same
// pointer again does nothing; new voxels behind it are announced through onPhaseChanged. An
// unusable volume clears volume_, and render then returns at once.
void vrRayCaster::setVolume(const vrVolumeInfo* volume) {
  std::lock_guard<std::mutex> lock(renderMutex_);
  if (volume == volume_) return;
  // At least two voxels per axis, and fewer than 2^31 in total so that voxelCount fits an int:
  // 2048 x 1024 x 1024 is just refused. The product is formed in long long so that the check
  // itself does not overflow.
  const bool usable = volume != nullptr && volume->voxels != nullptr &&
                      (volume->pixelType == 1 || volume->pixelType == 2) &&
                      volume->dims[0] >= 2 && volume->dims[1] >= 2 && volume->dims[2] >= 2 &&
                      static_cast<long long>(volume->dims[0]) * volume->dims[1] * volume->dims[2] <
                          (1LL << 31);
  volume_ = usable ? volume : nullptr;
  if (volume_ == nullptr) return;
  inverseVolume_ = volume->matrix.getInversed();
  if (grid_ == nullptr || gridKind_ != (volume->pixelType == 2 ? 2 : 1)) replaceGrid();
  grid_->build(volume);
  gridRebuild_ = false;
  // With the smallest spacing as step, a unit direction moves a ray by at most one voxel along any
  // axis.
  params_.stepLength = std::min({volume->spacing[0], volume->spacing[1], volume->spacing[2]});
  params_.stepLimit = -1;
  info_.dimX = volume->dims[0];
  info_.dimY = volume->dims[1];
  info_.dimZ = volume->dims[2];
  info_.sliceSize = info_.dimX * info_.dimY;
  info_.voxelCount = info_.sliceSize * info_.dimZ;
  for (int a = 0; a < 3; ++a) {
    info_.spacing[a] = volume->spacing[a];
    info_.inverseSpacing[a] = 1.0 / volume->spacing[a];
  }
  info_.voxels = volume->voxels;
  info_.pixelType = volume->pixelType;
}

// Expects volume_ to be set and renderMutex_ to be held. The new grid gets the current threshold
// but is not built; both callers call build right after.
void vrRayCaster::replaceGrid() {
  delete grid_;
  const bool isFloat = volume_->pixelType == 2;
  grid_ = isFloat ? static_cast<vrSpaceLeapingBase*>(new vrSpaceLeapingFloat())
                  : static_cast<vrSpaceLeapingBase*>(new vrSpaceLeaping());
  gridKind_ = isFloat ? 2 : 1;
  if (isFloat) {
    static_cast<vrSpaceLeapingFloat*>(grid_)->setThreshold(transfer_.lowerBound);
  } else {
    grid_->setThreshold(static_cast<int16_t>(
        std::min(std::max(transfer_.lowerBound, -32768.0f), 32767.0f)));
  }
}

// The two calls lock renderMutex_ one after the other. Holding it across both would deadlock, as a
// std::mutex cannot be locked twice by one thread.
void vrRayCaster::setVolumeAndUpdate(const vrVolumeInfo* volume) {
  setVolume(volume);
  if (volume != nullptr && volume_ != nullptr) update();
}

void vrRayCaster::update() {
  std::lock_guard<std::mutex> lock(renderMutex_);
  if (volume_ != nullptr) transferUpdate();
}

// For a volume whose voxel pointer changed while its size and type stayed the same. Only the
// pointer is refreshed here; the grid rebuild is left to the next render, so several changes in
// between cost one rebuild.
void vrRayCaster::onPhaseChanged() {
  std::lock_guard<std::mutex> lock(renderMutex_);
  if (volume_ == nullptr) return;
  info_.voxels = volume_->voxels;
  gridRebuild_ = true;
}

// Takes only pendingMutex_, so a caller does not wait for a running render. The values take effect
// at the next transferUpdate.
void vrRayCaster::setWindowLevel(float width, float centre) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  pendingWidth_ = width == 0.0f ? 0.001f : width;  // a width of 0 would divide by zero
  pendingCentre_ = centre;
  transferUpToDate_ = false;
  windowChanged_ = true;
}

void vrRayCaster::getWindowLevel(float* width, float* centre) const {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  *width = pendingWidth_;
  *centre = pendingCentre_;
}

// Fills the whole of colors_, so rgb must be at least that long. Its first triple also becomes the
// background colour.
void vrRayCaster::setColors(const unsigned char* rgb) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  std::memcpy(colors_, rgb, sizeof colors_);
  transferUpToDate_ = false;
  colorsChanged_ = true;
}

// A new mode needs another table layout, but window and colours are untouched, so only the table
// is marked as out of date.
void vrRayCaster::setRenderMode(int mode) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  if (mode == renderMode_) return;
  renderMode_ = mode;
  transferUpToDate_ = false;
}

// Workers read info_.interpolation during a render, so this waits for a running one to finish.
void vrRayCaster::setInterpolation(int mode) {
  std::lock_guard<std::mutex> lock(renderMutex_);
  interpolation_ = mode;
  info_.interpolation = mode;
}

void vrRayCaster::setRenderParams(const vrRenderParams& params) {
  std::lock_guard<std::mutex> lock(renderMutex_);
  // render compares its new size with these values to decide whether to reallocate, so they must
  // keep describing the real buffer.
  uint8_t* output = params_.output;
  const int width = params_.width;
  const int height = params_.height;
  params_ = params;
  // The output buffer stays the caster's own.
  params_.output = output;
  params_.width = width;
  params_.height = height;
}

// Rebuilds the table that matches the active mode; renderMutex_ must be held. The pending settings
// are copied and their flags cleared in one locked step, so a setter that comes later marks the
// table out of date again and is not lost. The slow part runs without pendingMutex_.
void vrRayCaster::transferUpdate() {
  unsigned char colors[768];
  bool windowChanged;
  bool colorsChanged;
  int mode;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (transferUpToDate_) return;
    windowChanged = windowChanged_;
    colorsChanged = colorsChanged_;
    mode = renderMode_;
    activeMode_ = mode;
    width_ = pendingWidth_;
    centre_ = pendingCentre_;
    std::memcpy(colors, colors_, sizeof colors);
    transferUpToDate_ = true;
    windowChanged_ = false;
    colorsChanged_ = false;
  }
  if (windowChanged) {
    // Width 400 and centre 40 give a lower bound of -160 and a scale of 0.6375, so a value of 40
    // maps to 127.5 and, rounded, to index 128.
    transfer_.lowerBound = static_cast<float>(centre_ - 0.5 * width_);
    transfer_.scale = 255.0f / width_;
    if (grid_ != nullptr) {
      const float bound = std::min(std::max(std::trunc(transfer_.lowerBound), -32768.0f), 32767.0f);
      grid_->setThreshold(static_cast<int16_t>(bound));
    }
  }
  if (colorsChanged) {
    vrTransferFunction::setColors(colors);
    std::memcpy(transfer_.background, colors, 3);
  }
  // The size is the same for all modes: 65536 entries, either one per 16-bit value or one per pair
  // of 256 indices. Float mode 3 fills just the first 256 and leaves the rest at zero.
  lookup_.assign(65536 * 4, 0.0f);
  if (mode == 0) {
    for (int v = -32768; v <= 32767; ++v) {
      // Clamped while still a double, so a narrow window with a huge scale cannot overflow the
      // conversion to int.
      const double t = static_cast<float>((v - transfer_.lowerBound) * transfer_.scale) + 0.5;
      const int i = t <= 0.0 ? 0 : (t >= 255.0 ? 255 : static_cast<int>(t));
      float* e = &lookup_[(v + 32768) * 4];
      getEntry(i, e);
      // Only the opacity goes to 0..1, as composite expects; colours stay in 0..255 so the sums
      // can be written as bytes.
      e[0] /= 255.0f;
    }
  } else if (mode == 3 && info_.pixelType == 2) {
    std::memcpy(lookup_.data(), getTable(), 256 * 4 * sizeof(float));
  } else {
    std::memcpy(lookup_.data(), getPreIntegratedTable(), lookup_.size() * sizeof(float));
    for (size_t e = 0; e < lookup_.size(); e += 4) lookup_[e] /= 255.0f;
  }
  transfer_.lookup = lookup_.data();
}

// Copies the view settings into the caster's own camera, so later changes to source have no effect
// until the next call. With inVolumeSpace the view is moved by the inverse volume matrix; up goes
// through transformVector because it is a direction, not a point.
void vrRayCaster::setCamera(rzCamera* source, bool inVolumeSpace) {
  std::lock_guard<std::mutex> lock(renderMutex_);
  if (source == nullptr || camera_ == nullptr || source == camera_) return;
  if (source->usesPerspective()) {
    camera_->setPerspective();
  } else {
    camera_->setOrthographic();
  }
  float fov, nearPlane, farPlane;
  source->getProjectionParams(&fov, &nearPlane, &farPlane);
  int vw, vh;
  source->getViewportSize(&vw, &vh);
  camera_->setProjection(source->getTransformMatrix(), fov, static_cast<float>(vw),
                         static_cast<float>(vh), nearPlane, farPlane);
  camera_->setZoom(source->getZoom());
  ge::Vec3 position = source->getPosition3D();
  ge::Vec3 target = source->getTarget();
  ge::Vec3 up = source->getUp();
  if (inVolumeSpace) {
    inverseVolume_.transformPoint(&position);
    inverseVolume_.transformPoint(&target);
    inverseVolume_.transformVector(&up);
  }
  camera_->setPosition3D(position);
  camera_->lookAt(target, up);
  // The shaded mode views from the camera, in voxel units.
  light_.setEyePosition(static_cast<float>(position.x * info_.inverseSpacing[0]),
                        static_cast<float>(position.y * info_.inverseSpacing[1]),
                        static_cast<float>(position.z * info_.inverseSpacing[2]));
}

void vrRayCaster::render() {
  std::lock_guard<std::mutex> lock(renderMutex_);
  if (camera_ == nullptr || volume_ == nullptr || grid_ == nullptr) return;
  abort_.store(false);
  // This comes before the grid work because replaceGrid takes its threshold from the lower bound
  // set here, and the grid's update must follow both.
  transferUpdate();
  if (gridRebuild_) {
    replaceGrid();
    grid_->build(volume_);
    gridRebuild_ = false;
  }
  grid_->update();
  int vw, vh;
  camera_->getViewportSize(&vw, &vh);
  // The scale comes from the timing of earlier renders: 0.5 on an 800-pixel viewport gives 400
  // columns.
  const int width = static_cast<int>(renderScale_ * vw);
  const int height = static_cast<int>(renderScale_ * vh);
  // The pixel steps divide by the size minus one.
  if (width < 2 || height < 2) return;
  // The buffer is replaced only when the size changes. The scale is taken from the truncated size:
  // 333 pixels at 0.5 give 166 columns and a true ratio of about 0.498.
  if (width != params_.width || height != params_.height) {
    output_.assign(static_cast<size_t>(width) * height * 3, 0);
    params_.output = output_.data();
    params_.width = width;
    params_.height = height;
    params_.scale[0] = static_cast<float>(width) / vw;
    params_.scale[1] = static_cast<float>(height) / vh;
  }
  const float zoom = camera_->getZoom();
  // There is one interval fewer than pixels: a viewport of 800 with zoom 0.5 and 401 columns gives
  // 400 / 400 = 1 per column.
  params_.pixelSize[0] = vw * zoom / (width - 1.0);
  params_.pixelSize[1] = vh * zoom / (height - 1.0);
  // The extent runs between the first and last voxel centres: 512 voxels at 0.5 give 255.5.
  const float ext[3] = {info_.dimX * static_cast<float>(info_.spacing[0]) - static_cast<float>(info_.spacing[0]),
                        info_.dimY * static_cast<float>(info_.spacing[1]) - static_cast<float>(info_.spacing[1]),
                        info_.dimZ * static_cast<float>(info_.spacing[2]) - static_cast<float>(info_.spacing[2])};
  int minX = 99999, minY = 99999, maxX = -99999, maxY = -99999;
  for (int c = 0; c < 8; ++c) {
    // The low two bits walk around a rectangle, (0,0), (x,0), (x,y), (0,y), and c >= 4 repeats it
    // on the far z side.
    const int xy = c & 3;
    const ge::Vec3 corner((xy == 1 || xy == 2) ? ext[0] : 0.0f, xy >= 2 ? ext[1] : 0.0f,
                          c >= 4 ? ext[2] : 0.0f);
    const ge::Vec3 s = camera_->worldToScreen(corner);
    const int x = static_cast<int>(s.x * params_.scale[0]);
    const int y = static_cast<int>(s.y * params_.scale[1]);
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  params_.box[0] = minX;
  params_.box[2] = maxX;
  // Screen y runs opposite to the image rows, so the bounds swap: with height 400, a y range of
  // 50..300 becomes rows 100..350.
  params_.box[1] = height - maxY;
  params_.box[3] = height - minY;
  castRays(vw, vh);
}

// Expects renderMutex_ to be held and a size of at least 2 by 2. Steps and positions are
// multiplied by the inverse spacing, so rays are in voxel units even when the spacing differs per
// axis.
void vrRayCaster::castRays(int vw, int vh) {
  const int width = params_.width;
  const int height = params_.height;
  const double inv[3] = {info_.inverseSpacing[0], info_.inverseSpacing[1], info_.inverseSpacing[2]};
  const int stepLimit = params_.stepLimit < 0 ? kDefaultStepLimit : params_.stepLimit;
  const bool perspective = camera_->usesPerspective();
  const ge::Vec3 direction = camera_->getViewDirection();
  const float step[3] = {static_cast<float>(direction.x * params_.stepLength * inv[0]),
                         static_cast<float>(direction.y * params_.stepLength * inv[1]),
                         static_cast<float>(direction.z * params_.stepLength * inv[2])};
  double origin[3] = {0, 0, 0}, columnStep[3] = {0, 0, 0}, rowStep[3] = {0, 0, 0};
  if (!perspective) {
    // Dividing the height by the scale gives back the viewport height, so row 0 starts at the
    // largest screen y and each row then moves against the up vector.
    const ge::Vec3 o = camera_->screenToWorld(ge::Vec3(0.0f, height / static_cast<float>(params_.scale[1]), 0.0f));
    const ge::Vec3 right = camera_->getRightVector();
    const ge::Vec3 up = camera_->getUp();
    const double os[3] = {o.x, o.y, o.z};
    const double rs[3] = {right.x, right.y, right.z};
    const double us[3] = {up.x, up.y, up.z};
    for (int a = 0; a < 3; ++a) {
      origin[a] = os[a] * inv[a];
      columnStep[a] = rs[a] * params_.pixelSize[0] * inv[a];
      rowStep[a] = -us[a] * params_.pixelSize[1] * inv[a];
    }
  }
  const float pxX = static_cast<float>(vw) / (width - 1);
  const float pxY = static_cast<float>(vh) / (height - 1);

  std::vector<vrRay> rays;
  rays.reserve(static_cast<size_t>(width) * height / 4);
  for (int k = 0; k < height; ++k) {
    // Each row starts again from the double-precision origin, so rounding from the column
    // additions does not carry into the next row.
    float position[3] = {static_cast<float>(origin[0] + k * rowStep[0]),
                         static_cast<float>(origin[1] + k * rowStep[1]),
                         static_cast<float>(origin[2] + k * rowStep[2])};
    for (int c = 0; c < width; ++c) {
      if (abort_.load(std::memory_order_relaxed)) return;
      uint8_t* pixel = params_.output + (static_cast<size_t>(k) * width + c) * 3;
      // Pixels outside the projected bounds cannot meet the volume and get the background without
      // a ray.
      if (c >= params_.box[0] && c <= params_.box[2] && k >= params_.box[1] && k <= params_.box[3]) {
        vrRay ray;
        if (perspective) {
          ge::Vec3 nearPoint, unit;
          // The row is flipped, so k = 0 maps to the full viewport height and the last row to 0.
          camera_->getPickRay(ge::Vec2(c * pxX, (height - 1 - k) * pxY), &nearPoint, &unit);
          const float n[3] = {nearPoint.x, nearPoint.y, nearPoint.z};
          const float d[3] = {unit.x, unit.y, unit.z};
          for (int a = 0; a < 3; ++a) {
            ray.start[a] = static_cast<float>(n[a] * inv[a]);
            ray.step[a] = static_cast<float>(d[a] * params_.stepLength * inv[a]);
          }
        } else {
          std::memcpy(ray.start, position, sizeof position);
          std::memcpy(ray.step, step, sizeof step);
        }
        ray.stepLimit = stepLimit;
        ray.stepLength = std::sqrt(ray.step[0] * ray.step[0] + ray.step[1] * ray.step[1] +
                                   ray.step[2] * ray.step[2]);
        ray.inverseStepLength = ray.stepLength > 0.0f ? 1.0f / ray.stepLength : 0.0f;
        for (int a = 0; a < 3; ++a) {
          ray.direction[a] = ray.step[a] * ray.inverseStepLength;
          ray.endOffset[a] = ray.step[a] * static_cast<float>(stepLimit);
          ray.startNudge[a] = static_cast<float>(ray.direction[a] * 0.01 * 0.5 * inv[a]);
        }
        ray.clipMargin = 0.01f;
        ray.output = pixel;
        // A zero step would never advance, so such a pixel gets the background and no ray.
        if (ray.stepLength > 0.0f) {
          rays.push_back(ray);
        } else {
          writeColor(pixel, transfer_.background);
        }
      } else {
        writeColor(pixel, transfer_.background);
      }
      for (int a = 0; a < 3; ++a) position[a] = static_cast<float>(position[a] + columnStep[a]);
    }
  }

  // Only the casting is timed, not the ray setup above.
  const auto begin = std::chrono::steady_clock::now();
  const int count = static_cast<int>(rays.size());
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown; one worker is used then.
  int workers = cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxWorkers));
  workers = std::min(workers, maxThreads_);
  // Fewer than 100 rays fit in one chunk, so helpers would find nothing to take.
  if (count < 100) workers = 1;
  // Gives each worker the same job. The rays live in this function, which is why cast may return
  // only when the helpers are done.
  const auto prepare = [&](CRayCastingThread* worker, std::atomic<int>* next) {
    worker->setPerspective(perspective);
    worker->setRays(rays.data(), 0, count);
    worker->shareRays(next, kRaysPerChunk);
    worker->setJob(activeMode_, &info_, &transfer_, &light_, grid_);
    worker->setAbortFlag(&abort_);
  };
  std::unique_ptr<CRayCastingThread> own(CRayCastingThread::create());
  if (workers == 1) {
    prepare(own.get(), nullptr);
    own->castRays();
  } else {
    // Created by the first render that needs helpers, then kept for later ones.
    if (!helpers_) helpers_ = std::make_unique<HelperPool>();
    helpers_->cast(workers - 1, prepare, own.get());
  }

  const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - begin)
                                .count();
  if (elapsed <= 0) {
    renderScale_ = 0.1f;
  } else if (!abort_.load()) {
    // The cost grows with the number of pixels, so with the square of the scale, hence the root: a
    // target of 160 ms and a render of 40 ms turn 0.4 into 0.8. The result stays within 0.05 and
    // 1. An aborted render says nothing about the full cost and is left out.
    renderScale_ = std::min(1.0f, std::max(0.05f, static_cast<float>(
                                                      renderScale_ * std::sqrt(targetTime_ / elapsed))));
  }
}

// Waits for a running render. The pixels still belong to the caster: the next render overwrites
// them, and one of another size may move the buffer, so the pointer should not be kept across
// renders.
vrImage vrRayCaster::getImage() {
  std::lock_guard<std::mutex> lock(renderMutex_);
  image_.width = params_.width;
  image_.height = params_.height;
  image_.inverseScale[0] = params_.scale[0] > 0.0 ? static_cast<float>(1.0 / params_.scale[0]) : 1.0f;
  image_.inverseScale[1] = params_.scale[1] > 0.0 ? static_cast<float>(1.0 / params_.scale[1]) : 1.0f;
  image_.pixels = params_.output;
  return image_;
}

}  // namespace rzImageSDK
