#pragma once
#include "public/imageSDK/viewer/rzImageFilter.h"

namespace rzImageSDK {

/// Slab modes of the plane and reslice filters.
enum rzSlabMode { kSlabMin = 0, kSlabMax = 1, kSlabMean = 2, kSlabSum = 3 };

/// Cuts one plane out of image data: a native slice (orientation 0, also for slice lists
/// that form no volume) or an orthogonal reformat of a volume (orientation 1: planes across
/// the first axis, 2: across the second), optionally as a slab of neighbouring planes.
/// The reformats of a sheared volume follow its voxels: their rows step from slice to slice
/// (rzImageData::getShear), so such a plane is tilted and, across the first axis, sheared.
///
/// The output holds one slice record: a native slice's header and file name, or for a
/// reformat those of the input's first slice. For a native slice without slab it shares the
/// input's pixels; otherwise its pixels are owned by the output. The record's loaded flag is
/// set when every contributing input slice was loaded. Integer sums saturate at the pixel
/// type's range; integer averages are rounded to the nearest value.
///
/// Main thread only (the pipeline's thread).
class rzImagePlane : public rzImageFilter {
 public:
  /// Slab count 1, slab mode average, orientation 0, index -1. Autoreleased; null on failure.
  static rzImagePlane* create();
  bool init() override;

  /// Input data (retained; null allowed); marks the filter modified.
  void setPhaseInput(rzImageData* data);
  void setSliceIndex(int index);
  int getSliceIndex() const { return index_; }
  /// 0 along the volume's third axis, 1 across the first, 2 across the second.
  void setOrientation(int orientation);
  int getOrientation() const { return orientation_; }
  /// rzSlabMode.
  void setSlabMode(int mode);
  int getSlabMode() const { return slabMode_; }
  /// Millimetres: odd slice count 2 x int(t / (2 x spacing along the axis)) + 1, at least 1.
  void setSlabThickness(float thickness);
  float getSlabThickness() const { return thickness_; }
  /// Slices in the slab for the current input and orientation.
  int getSlabCount();

  /// Planes along the orientation's axis (for orientation 0 the slice count, also of a
  /// slice list); -1 without input. Data that forms no volume has no reformats to cut.
  int getSliceCount();
  /// Index of the plane nearest to a world point (the first axis counted from its far
  /// end); -1 without input. Not clamped to the slice range.
  int indexAtPoint(float x, float y, float z);

 protected:
  rzImagePlane();
  void executeInformation() override;
  void executeData() override;

 private:
  int axisOf() const;  // volume axis the planes step along
  float spacingAlongAxis();

  int index_ = -1;
  int orientation_ = 0;
  int slabMode_ = kSlabMean;
  float thickness_ = 0.0f;  // 0: one slice
};

}  // namespace rzImageSDK
