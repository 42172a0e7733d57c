#include "public/imageSDK/viewer/rzVRVolume.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

namespace rzImageSDK {

std::vector<float> buildTrilinearWeights() {
  constexpr int n = 50;
  std::vector<float> weights(static_cast<size_t>(n) * n * n * 8);
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const float fx = static_cast<float>((i + 0.5) * 0.02);
        const float fy = static_cast<float>((j + 0.5) * 0.02);
        const float fz = static_cast<float>((k + 0.5) * 0.02);
        const float wx[2] = {1.0f - fx, fx};
        const float wy[2] = {1.0f - fy, fy};
        const float wz[2] = {1.0f - fz, fz};
        float* e = &weights[(static_cast<size_t>(i) + n * j + n * n * k) * 8];
        for (int c = 0; c < 8; ++c) e[c] = wx[c & 1] * wy[(c >> 1) & 1] * wz[c >> 2];
      }
    }
  }
  return weights;
}

namespace {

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
  const int xi = trilinearAxis(x, info->dimX, &cx);
  const int yi = trilinearAxis(y, info->dimY, &cy);
  const int zi = trilinearAxis(z, info->dimZ, &cz);
  const float* w = info->weights + static_cast<size_t>(cx + 50 * cy + 2500 * cz) * 8;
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

}  // namespace

void TNearest(float x, float y, float z, const InterPolatorImageInfo* info, int16_t* out) {
  const int xi = nearestAxis(x, info->dimX);
  const int yi = nearestAxis(y, info->dimY);
  const int zi = nearestAxis(z, info->dimZ);
  *out = static_cast<const int16_t*>(info->voxels)[xi + static_cast<ptrdiff_t>(yi) * info->dimX +
                                                  static_cast<ptrdiff_t>(zi) * info->sliceSize];
}

void TTrilinearFast(float x, float y, float z, const InterPolatorImageInfo* info, int16_t* out) {
  *out = static_cast<int16_t>(static_cast<int>(trilinear<int16_t>(x, y, z, info)));
}

void TTrilinearFastFloat(float x, float y, float z, const InterPolatorImageInfo* info,
                         float* out) {
  *out = trilinear<float>(x, y, z, info);
}

// Grid

template <typename T>
int vrSpaceLeapingGrid<T>::kind() {
  return std::is_same<T, float>::value ? 2 : 1;
}

template <typename T>
void vrSpaceLeapingGrid<T>::build(const vrVolumeInfo* volume) {
  grid_.clear();
  volume_ = volume;
  built_ = false;
  if (volume == nullptr) return;
  bx_ = (volume->dims[0] - 1) / kBlock + 1;
  by_ = (volume->dims[1] - 1) / kBlock + 1;
  bz_ = (volume->dims[2] - 1) / kBlock + 1;
  blocksPerSlice_ = bx_ * by_;
  const T fill = std::is_same<T, float>::value ? static_cast<T>(-100000000.0f) : static_cast<T>(-32700);
  grid_.assign(static_cast<size_t>(blocksPerSlice_) * bz_, fill);
  const float box[6] = {0.0f, static_cast<float>(volume->dims[0] - 1), 0.0f,
                        static_cast<float>(volume->dims[1] - 1), 0.0f,
                        static_cast<float>(volume->dims[2] - 1)};
  std::copy(box, box + 6, box_);
}

template <typename T>
void vrSpaceLeapingGrid<T>::update() {
  if (built_ || volume_ == nullptr || volume_->voxels == nullptr || grid_.empty()) return;
  if (kind() == 2 && volume_->pixelType != 2) return;
  const T* voxel = static_cast<const T*>(volume_->voxels);
  const int dx = volume_->dims[0];
  const int dy = volume_->dims[1];
  const int dz = volume_->dims[2];
  for (int z = 0; z < dz; ++z) {
    for (int y = 0; y < dy; ++y) {
      T* row = &grid_[static_cast<size_t>(z / kBlock) * blocksPerSlice_ + (y / kBlock) * bx_];
      for (int x = 0; x < dx; ++x, ++voxel) {
        T& cell = row[x / kBlock];
        if (*voxel > cell) cell = *voxel;
      }
    }
  }
  built_ = true;
  computeBounds();
}

template <typename T>
void vrSpaceLeapingGrid<T>::setThreshold(int16_t threshold) {
  if (threshold == threshold_) return;
  threshold_ = threshold;
  computeBounds();
}

template <typename T>
void vrSpaceLeapingGrid<T>::computeBounds() {
  if (volume_ == nullptr || !built_) return;
  int lo[3] = {9999, 9999, 9999};
  int hi[3] = {-9999, -9999, -9999};
  const T* cell = grid_.data();
  for (int z = 0; z < bz_; ++z) {
    for (int y = 0; y < by_; ++y) {
      for (int x = 0; x < bx_; ++x, ++cell) {
        if (*cell < static_cast<T>(threshold_)) continue;
        const int at[3] = {x, y, z};
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], at[a]);
          hi[a] = std::max(hi[a], at[a]);
        }
      }
    }
  }
  for (int a = 0; a < 3; ++a) {
    int top = hi[a] * kBlock + kBlock - 1;
    if (top >= volume_->dims[a] - 1) top = volume_->dims[a] - 2;
    box_[a * 2] = static_cast<float>(lo[a] * kBlock);
    box_[a * 2 + 1] = static_cast<float>(top);
  }
}

template <typename T>
int vrSpaceLeapingGrid<T>::cellIndex(float x, float y, float z) const {
  auto axis = [](float v, int blocks) {
    const int i = v > 0.0f ? static_cast<int>(v * 0.25f) : 0;
    return i < blocks ? i : blocks - 1;
  };
  return axis(z, bz_) * blocksPerSlice_ + axis(y, by_) * bx_ + axis(x, bx_);
}

template <typename T>
bool vrSpaceLeapingGrid<T>::blockEmptyAt(const float p[3]) const {
  if (grid_.empty()) return false;
  auto axis = [](float v, int blocks) {
    const double s = (static_cast<double>(v) + 0.5) * 0.25;
    const int i = s > 0.0 ? static_cast<int>(s) : 0;
    return i < blocks ? i : blocks - 1;
  };
  const T value = grid_[static_cast<size_t>(axis(p[2], bz_)) * blocksPerSlice_ +
                        axis(p[1], by_) * bx_ + axis(p[0], bx_)];
  return value < static_cast<T>(threshold_);
}

template <typename T>
void vrSpaceLeapingGrid<T>::copyBounds(float out[6]) const {
  std::copy(box_, box_ + 6, out);
}

void vrSpaceLeapingFloat::setThreshold(float threshold) {
  if (static_cast<float>(threshold_) == threshold) return;
  const float limited = std::min(std::max(threshold, -32768.0f), 32767.0f);
  threshold_ = static_cast<int16_t>(limited);
  computeBounds();
}

template class vrSpaceLeapingGrid<int16_t>;
template class vrSpaceLeapingGrid<float>;

}  // namespace rzImageSDK
