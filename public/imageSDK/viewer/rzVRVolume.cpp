/*
 * Prepares the data that lets a volume ray caster pass over blocks holding nothing visible. build
 * sizes a coarse grid and keeps a pointer to the volume, which must outlive the grid's use. update
 * folds the voxels into block maxima, after which computeBounds derives the box around the blocks
 * reaching the threshold. A later threshold change redoes that box from the maxima without
 * touching the voxels again.
 */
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
        // The bits of c pick the corner: bit 0 for x, bit 1 for y, bit 2 for z. Thus c = 5 takes
        // the upper x, lower y and upper z weights.
        for (int c = 0; c < 8; ++c) e[c] = wx[c & 1] * wy[(c >> 1) & 1] * wz[c >> 2];
      }
    }
  }
  return weights;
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
  // Rounds up so a partial block at the edge gets a cell: 9 voxels give 8 / 4 + 1 = 3 blocks.
  bx_ = (volume->dims[0] - 1) / kBlock + 1;
  by_ = (volume->dims[1] - 1) / kBlock + 1;
  bz_ = (volume->dims[2] - 1) / kBlock + 1;
  blocksPerSlice_ = bx_ * by_;
  const T fill = std::is_same<T, float>::value ? static_cast<T>(-100000000.0f) : static_cast<T>(-32700);
  grid_.assign(static_cast<size_t>(blocksPerSlice_) * bz_, fill);
  // Until update has run, the box spans the whole volume.
  const float box[6] = {0.0f, static_cast<float>(volume->dims[0] - 1), 0.0f,
                        static_cast<float>(volume->dims[1] - 1), 0.0f,
                        static_cast<float>(volume->dims[2] - 1)};
  std::copy(box, box + 6, box_);
}

template <typename T>
void vrSpaceLeapingGrid<T>::update() {
  if (built_ || volume_ == nullptr || volume_->voxels == nullptr || grid_.empty()) return;
  // Voxels of another type must not be read through a float pointer.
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
  // Must be set before the call, since computeBounds returns at once on an unbuilt grid.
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
  // Block 2 of a 10-voxel axis ends at 11, which is cut to 8. If no block reaches the threshold,
  // the box comes out inverted, its minimum far above its maximum.
  for (int a = 0; a < 3; ++a) {
    int top = hi[a] * kBlock + kBlock - 1;
    if (top >= volume_->dims[a] - 1) top = volume_->dims[a] - 2;
    box_[a * 2] = static_cast<float>(lo[a] * kBlock);
    box_[a * 2 + 1] = static_cast<float>(top);
  }
}

template <typename T>
bool vrSpaceLeapingGrid<T>::blockEmptyAt(const float p[3]) const {
  if (grid_.empty()) return false;
  auto axis = [](float v, int blocks) {
    // The half voxel rounds to the nearest voxel before dividing by 4: 3.6 becomes 4.1 x 0.25 =
    // 1.025, block 1.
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
  // Clamped before the cast because converting an out-of-range float to an integer is undefined.
  const float limited = std::min(std::max(threshold, -32768.0f), 32767.0f);
  threshold_ = static_cast<int16_t>(limited);
  computeBounds();
}

// The member templates are defined in this source file, so both pixel types are instantiated here
// for other users to link against.
template class vrSpaceLeapingGrid<int16_t>;
template class vrSpaceLeapingGrid<float>;

}  // namespace rzImageSDK
