#pragma once
#include "engine/math/Mat4.h"
#include "public/imageSDK/viewer/rzImageFilter.h"

namespace rzImageSDK {

/// Interpolation of the 2D reslice filter.
enum class rzInterpolation { Nearest = 0, Linear = 1, Cubic = 2 };

/// Resamples one arbitrary plane of a volume (optionally a slab along its normal).
///
/// The reslice axes are given in the data's own frame (millimetres from the first voxel,
/// along the data's axes): columns 0 and 1 are the plane's in-plane axes, column 2 its
/// normal, column 3 a point of the plane. The voxels of a sheared volume are found through
/// its shear (rzImageData::getShear). The output is one slice record whose pixels sample
/// the plane on a square grid of the input's smallest spacing, covering the whole
/// projection of the volume onto the plane; the plane's point is a pixel centre. Its world
/// matrix is the data's matrix times the axes, moved to the first pixel. Its header and
/// file name are those of the input's first slice.
///
/// Samples follow the voxel-centre convention: a point belongs to the volume when each index
/// coordinate lies within half a voxel of the index range; neighbours past the edge repeat
/// the edge. Points outside give the type's background (-32768 for signed 16-bit, else 0)
/// and are left out of slabs. Linear is trilinear; cubic is the separable Catmull-Rom
/// cubic. Integer outputs are rounded to nearest and saturated.
///
/// Main thread only (the pipeline's thread). The rows of a large plane are shared out in
/// bands over worker threads that run only inside executeData; the result does not depend
/// on their number.
class rzImageReslice2D : public rzImageFilter {
 public:
  /// Identity axes, linear interpolation, one sample (no slab), mode average. Autoreleased;
  /// null on failure.
  static rzImageReslice2D* create();
  bool init() override;

  void setResliceAxes(const ge::Mat4& axes);
  const ge::Mat4& getResliceAxes() const { return axes_; }
  /// Input data (retained; null allowed); marks the filter modified.
  void setPhaseInput(rzImageData* data);
  /// rzSlabMode.
  void setSlabMode(int mode);
  int getSlabMode() const { return slabMode_; }
  /// Millimetres: odd sample count 2 x int(t / (2 x spacing)) + 1, step t / (count - 1),
  /// with the output's pixel spacing.
  void setSlabThickness(float thickness);
  float getSlabThickness() const { return thickness_; }
  int getSlabCount();
  /// Distance between slab samples in millimetres (0 for one sample).
  float getSlabStep();
  /// Nearest-neighbour interpolation on, or back to linear.
  void setNearestInterpolation(bool nearest);
  void setInterpolation(rzInterpolation mode);
  rzInterpolation getInterpolation() const { return interpolation_; }
  /// Threads for one plane; 0 (the default) uses every core.
  void setThreadCount(int threads) { threads_ = threads < 0 ? 0 : threads; }
  int getThreadCount() const { return threads_; }
  /// Does nothing: the plane is given by the axes.
  void setSliceAtPoint(float x, float y, float z);

 protected:
  rzImageReslice2D();
  void executeInformation() override;
  void executeData() override;

 private:
  float outputSpacing();

  ge::Mat4 axes_;
  rzInterpolation interpolation_ = rzInterpolation::Linear;
  int threads_ = 0;
  int slabMode_ = 2;
  float thickness_ = 0.0f;
  // Output grid found by executeInformation, in the axes' frame.
  float gridU0_ = 0.0f, gridV0_ = 0.0f, gridSpacing_ = 1.0f;
};

}  // namespace rzImageSDK
