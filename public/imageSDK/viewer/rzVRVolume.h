#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/math/Mat4.h"

namespace rzImageSDK {

/// A volume as the processor ray caster sees it. Pixel type 1 is signed 16-bit, 2 is float;
/// the caster refuses every other type.
struct vrVolumeInfo {
  const void* voxels = nullptr;  ///< contiguous, x fastest; not owned
  int dims[3] = {0, 0, 0};
  float spacing[3] = {1.0f, 1.0f, 1.0f};  ///< millimetres
  int pixelType = 1;
  int bodyPose = 0;
  int bodyEntry = 0;
  ge::Mat4 matrix;  ///< placement of the volume's millimetre frame in the world
};

/// The volume as the samplers see it. Positions are in voxel index units: the centre of
/// voxel (i, j, k) sits at (i, j, k).
struct InterPolatorImageInfo {
  int dimX = 0, dimY = 0, dimZ = 0;
  int voxelCount = 0;
  int sliceSize = 0;
  double inverseSpacing[3] = {1.0, 1.0, 1.0};
  double spacing[3] = {1.0, 1.0, 1.0};
  const void* voxels = nullptr;
  int pixelType = 1;
  float tableStep = 0.02f;  ///< the trilinear weights' quantum of a fraction
  int interpolation = 1;  ///< 1 trilinear, 0 nearest
};

/// The trilinear weight table: 50 x 50 x 50 cells, eight weights each for the cell
/// centre's fraction, x fastest. The samplers compute the same weights as they go.
std::vector<float> buildTrilinearWeights();

/// One prepared ray, in voxel units.
struct vrRay {
  float start[3];
  float step[3];
  int stepLimit;
  float stepLength;
  float inverseStepLength;
  float direction[3];
  float endOffset[3];
  float startNudge[3];
  float clipMargin;  ///< 0.01
  uint8_t* output;   ///< RGB of this ray's pixel
};

/// Transfer data of one render, shared read-only by the workers.
struct vrTransferState {
  uint8_t background[3] = {0, 0, 0};
  float lowerBound = 0.0f;
  float scale = 255.0f;
  const float* lookup = nullptr;  ///< 65,536 x (opacity, red, green, blue)
};

/// Transfer index of a value: trunc((v - lower) x scale) in 0..255.
inline int transferIndex(const vrTransferState& state, float value) {
  const float t = (value - state.lowerBound) * state.scale;
  if (!(t > 0.0f)) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<int>(t);
}

/// Samplers at a fractional position. Positions are clamped into the volume so that every
/// voxel read (the voxel and its +1 neighbours) lies inside the buffer; volumes have at
/// least two voxels per axis.
namespace detail {

// The fraction at the centre of each of the 50 weight cells of an axis, as the weight
// table has it.
struct CellFractions {
  float f[50];
  constexpr CellFractions() : f() {
    for (int i = 0; i < 50; ++i) f[i] = static_cast<float>((i + 0.5) * 0.02);
  }
};
inline constexpr CellFractions kCellFractions{};

// Integer part within 0..dim-2 and the weight cell 0..49 of one coordinate.
inline int trilinearAxis(float v, int dim, int* cell) {
  const float top = static_cast<float>(dim - 1);
  v = v > 0.0f ? (v < top ? v : top) : 0.0f;
  int i = static_cast<int>(v);
  if (i > dim - 2) i = dim - 2;
  const int c = static_cast<int>((v - static_cast<float>(i)) * 50.0f);
  *cell = c < 49 ? c : 49;
  return i;
}

inline int nearestAxis(float v, int dim) {
  const int i = v > 0.0f ? static_cast<int>(v) : 0;
  return i < dim ? i : dim - 1;
}

template <typename T>
inline float trilinear(float x, float y, float z, const InterPolatorImageInfo* info) {
  int cx, cy, cz;
  const int xi = detail::trilinearAxis(x, info->dimX, &cx);
  const int yi = detail::trilinearAxis(y, info->dimY, &cy);
  const int zi = detail::trilinearAxis(z, info->dimZ, &cz);
  // The weights of the table's cell, computed as the table computes them: cheaper than
  // reading them from 4 MB at random.
  const float* f = kCellFractions.f;
  const float wx[2] = {1.0f - f[cx], f[cx]}, wy[2] = {1.0f - f[cy], f[cy]};
  const float wz[2] = {1.0f - f[cz], f[cz]};
  const float xy[4] = {wx[0] * wy[0], wx[1] * wy[0], wx[0] * wy[1], wx[1] * wy[1]};
  const float w[8] = {xy[0] * wz[0], xy[1] * wz[0], xy[2] * wz[0], xy[3] * wz[0],
                      xy[0] * wz[1], xy[1] * wz[1], xy[2] * wz[1], xy[3] * wz[1]};
  const T* v = static_cast<const T*>(info->voxels) + xi +
               static_cast<ptrdiff_t>(yi) * info->dimX + static_cast<ptrdiff_t>(zi) * info->sliceSize;
  const int sx = info->dimX;
  const int ss = info->sliceSize;
  float sum = w[0] * v[0];
  sum += w[1] * v[1];
  sum += w[3] * v[sx + 1];
  sum += w[2] * v[sx];
  sum += w[4] * v[ss];
  sum += w[5] * v[ss + 1];
  sum += w[7] * v[ss + sx + 1];
  sum += w[6] * v[ss + sx];
  return sum;
}

}  // namespace detail

inline void TNearest(float x, float y, float z, const InterPolatorImageInfo* info, int16_t* out) {
  const int xi = detail::nearestAxis(x, info->dimX);
  const int yi = detail::nearestAxis(y, info->dimY);
  const int zi = detail::nearestAxis(z, info->dimZ);
  *out = static_cast<const int16_t*>(info->voxels)[xi + static_cast<ptrdiff_t>(yi) * info->dimX +
                                                  static_cast<ptrdiff_t>(zi) * info->sliceSize];
}

inline void TTrilinearFast(float x, float y, float z, const InterPolatorImageInfo* info, int16_t* out) {
  *out = static_cast<int16_t>(static_cast<int>(detail::trilinear<int16_t>(x, y, z, info)));
}

inline void TTrilinearFastFloat(float x, float y, float z, const InterPolatorImageInfo* info,
                         float* out) {
  *out = detail::trilinear<float>(x, y, z, info);
}

using vrSampler = void (*)(float, float, float, const InterPolatorImageInfo*, int16_t*);

/// Coarse grid of 4 x 4 x 4 voxel blocks holding each block's largest value, and the box
/// (voxel units) of the blocks that reach the threshold.
/// Render thread only; workers read the grid and the box while a render runs.
class vrSpaceLeapingBase {
 public:
  virtual ~vrSpaceLeapingBase() = default;
  virtual void build(const vrVolumeInfo* volume) { (void)volume; }
  virtual void update() {}
  virtual void setThreshold(int16_t threshold) { (void)threshold; }
  virtual bool blockEmptyAt(const float p[3]) const {
    (void)p;
    return false;
  }
  /// xmin, xmax, ymin, ymax, zmin, zmax; null in the base.
  virtual const float* getBounds() const { return nullptr; }
  virtual void copyBounds(float out[6]) const { (void)out; }
};

template <typename T>
class vrSpaceLeapingGrid : public vrSpaceLeapingBase {
 public:
  static constexpr int kBlock = 4;

  void build(const vrVolumeInfo* volume) override;
  void update() override;
  void setThreshold(int16_t threshold) override;
  bool blockEmptyAt(const float p[3]) const override;
  const float* getBounds() const override { return box_; }
  void copyBounds(float out[6]) const override;

  int pixelKind() const { return kind(); }
  int16_t getThreshold() const { return threshold_; }
  bool isBuilt() const { return built_; }
  /// Cell of a voxel-unit position (clamped into the grid).
  int cellIndex(float x, float y, float z) const {
    return clampBlock(z, bz_) * blocksPerSlice_ + clampBlock(y, by_) * bx_ + clampBlock(x, bx_);
  }
  T cell(int index) const { return grid_[index]; }
  const T* cells() const { return grid_.data(); }
  int blocksX() const { return bx_; }
  int blocksY() const { return by_; }
  int blocksZ() const { return bz_; }

 protected:
  static int clampBlock(float v, int blocks) {
    const int i = v > 0.0f ? static_cast<int>(v * 0.25f) : 0;
    return i < blocks ? i : blocks - 1;
  }
  static int kind();
  void computeBounds();

  int blocksPerSlice_ = 0;
  int bx_ = 0, by_ = 0, bz_ = 0;
  float blockScale_ = 0.25f;
  std::vector<T> grid_;
  bool built_ = false;
  const vrVolumeInfo* volume_ = nullptr;
  int16_t threshold_ = 200;
  float box_[6] = {0, 0, 0, 0, 0, 0};
};

/// Signed 16-bit volumes (pixel kind 1).
class vrSpaceLeaping : public vrSpaceLeapingGrid<int16_t> {};

/// Float volumes (pixel kind 2); update does nothing for other volumes.
class vrSpaceLeapingFloat : public vrSpaceLeapingGrid<float> {
 public:
  using vrSpaceLeapingGrid<float>::setThreshold;
  /// Truncated to 16 bits (clamped to the 16-bit range).
  void setThreshold(float threshold);
};

}  // namespace rzImageSDK
