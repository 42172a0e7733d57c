#pragma once
// One plane of a view data's volume as a textured image slice prop: an index plane of the
// volume (slice mode, with a slab of neighbouring slices) or an arbitrary plane (oblique
// mode, through a reslice filter). Also the slice's geometry, pixel probes and a display
// state record that moves the actor between the two modes.
#include <cstdint>

#include "desktop/qPane/qPane/CActorObject.h"
#include "desktop/qPane/qPane/CFilter.h"

class CImageSlabWrapper;
class CImageSlabWrapperForVR;
class CImageSliceMapperWrapper;
class CImageSliceWrapper;
class CLookupTableWrapper;
class CReslice;
class vtkImageReslice;

/// A copy of the displayed slice and its frame (layout fixed: 160 bytes).
struct SliceImage {
  double matrix[16];  ///< row-major: (column x spacingX, row x spacingY, 0, 1) to world
  float* pixels;      ///< width x height values, row after row (new[]: the caller deletes[])
  int32_t width;      ///< 0 when there is no slice
  int32_t height;
  double spacingX;
  double spacingY;
};
static_assert(sizeof(SliceImage) == 160, "SliceImage layout");

/// The actor's whole display state (layout fixed: 1120 bytes). Callers clear it before
/// GetDisplayState; the fields marked are written only in one mode.
struct ImageDisplayState {
  int32_t window;
  int32_t level;
  double opacity;
  int32_t logScale;
  int32_t filterKind;
  uint32_t colors[256];  ///< 0x00RRGGBB
  uint8_t alphaRamp;
  uint8_t reserved0[3];
  int32_t renderMode;
  double pixelScaleRatio;  ///< not applied by SetDisplayState
  uint8_t oblique;
  uint8_t reserved1[7];
  double sliceThickness;
  int32_t orientation;  ///< slice mode only
  int32_t reserved2;
  double sliceSpacing;
  int32_t sliceCount;  ///< slice mode only
  int32_t reserved3;
  double obliqueThickness;
  uint8_t fullQuality;  ///< oblique mode only
  uint8_t reserved4[7];
};
static_assert(sizeof(ImageDisplayState) == 1120, "ImageDisplayState layout");

/// Until the prop is built (first GetProp with view data) every operation does nothing or
/// gives its empty result, except SetGpuReslice, IsOblique, GetOrientation and
/// GetSlabThickness. The prop's creation reference goes to the first GetProp's caller,
/// which adds the prop to its owner and releases it; the actor keeps a plain pointer.
/// Threads: the view's worker thread only.
class CActorImage : public CActorObject {
 public:
  CActorImage();
  ~CActorImage() override;

  vtkProp* GetProp() override;
  /// Also lowers the resample grid spacing to the image's smallest voxel spacing.
  void SetData(CViewData* data) override;

  /// Slice mode: that orientation at `index` (or a default slice when `reset`; else the
  /// prop is hidden); oblique mode: that plane through the volume centre.
  void ShowAxial(int index, bool reset);
  void ShowSagittal(int index, bool reset);
  void ShowCoronal(int index, bool reset);
  void NextSlice(int step);
  void PreviousSlice(int step);
  void SetSliceIndex(int index);
  /// -1 in oblique mode or without a prop.
  int GetSliceIndex() const;
  int GetSliceCount() const;
  bool IsOblique() const { return oblique_ != 0; }
  /// 0 axial, 1 sagittal, 2 coronal; -1 in oblique mode.
  int GetOrientation() const { return oblique_ ? -1 : orientation_; }
  /// Slice mode: 2 x (t / 2s) + 1 slices of spacing s, stored as s x 2 x (t / 2s).
  void SetSlabThickness(double mm);
  void AddSlabThickness(double delta);
  double GetSlabThickness() const { return oblique_ ? obliqueSlabThickness_ : slabThickness_; }
  void RefineSlabSampling();
  /// 0 min, 1 max, 2 mean, 3 sum slabs; 4 the VR slab (slice mode).
  void SetRenderMode(int mode);
  void SetViewDirection(const double direction[3]);
  void SetWindowLevel(int width, int level);
  void AdjustWindowLevel(int dWidth, int dLevel);
  void GetWindowLevel(int& width, int& level) const;
  /// 256 colours 0x00RRGGBB; alpha i / 255 with alphaRamp, else 1. Other counts do nothing.
  void SetColorTable(const int colors[256], int count, bool alphaRamp);
  void SetLogScale(int on);
  CLookupTableWrapper* GetLookupTable() const;
  void SetOpacity(double opacity);
  /// 0 none, 1 mean 3 x 3, 2 weighted 5 x 5, 3 sharpening.
  void SetImageFilter(int kind);
  void UseFullQualityReslice();
  void UseFastReslice();
  void SetGpuReslice(bool on);
  void UpdatePropPose();
  void UpdateSlabRange(int count);
  void SetVisibility(bool visible);
  bool GetVisibility() const;

  /// Width and height 0 when there is nothing; the pixels (values of the series) only
  /// without infoOnly, for a visible slice.
  void GetSliceImage(SliceImage* image, bool infoOnly);
  void GetSliceCorners(double corners[4][3]);
  void GetSliceCentre(double centre[3]);
  bool GetSlicePlane(double origin[3], double axisX[3], double axisY[3], double normal[3]);
  /// Oblique: the plane; slice mode: the standard orientation within 10 degrees of the
  /// normal (else nothing) and the slice nearest to the origin.
  void SetSlicePlane(const double origin[3], const double axisX[3], const double axisY[3],
                     const double normal[3]);
  void MoveSliceToPoint(double x, double y, double z);
  int GetSliceIndexOfPoint(int orientation, double x, double y, double z) const;
  /// The series value of the displayed pixel under the point; -1.0e10 outside the slice.
  float ProbeValue(const double point[3]);
  /// Column and row of that pixel; (-1, -1) where ProbeValue gives -1.0e10.
  void ProbeIndex(const double point[3], int index[2]);
  void GetDisplayState(ImageDisplayState* state);
  void SetDisplayState(const ImageDisplayState* state);
  void EnterObliqueMode();
  void LeaveObliqueMode();

 private:
  void Show(int orientation, int index, bool reset);
  bool InVRSlab() const { return vrSlabMode_ && !oblique_; }
  CImageSliceMapperWrapper* Mapper() const;
  // Column, row and slice info of the point; false where the probe gives nothing.
  bool ProbePixel(const double point[3], SliceImage* info, int* column, int* row);

  double slabThickness_ = 1.0;
  int slabSliceCount_ = 1;
  int sliceIndex_ = 0;
  int minSliceIndex_ = 0;
  int maxSliceIndex_ = 0;
  bool vrSlabMode_ = false;
  bool reverseSlab_ = false;
  int orientation_ = 0;
  CImageSlabWrapperForVR* vrSlab_ = nullptr;
  CImageSlabWrapper* slab_ = nullptr;
  double obliqueSlabThickness_ = 1.0;
  double obliqueSliceSpacing_ = 1.0;
  bool fullQualityReslice_ = true;
  CReslice* obliqueReslice_ = nullptr;
  int oblique_ = 0;
  double pixelScaleRatio_ = 1.0;
  CImageSliceWrapper* prop_ = nullptr;
  double colorWindow_ = 255.0;
  double colorLevel_ = 127.5;
  int filterKind_ = 0;
  CFilter filter_;
  int renderMode_ = 1;
  bool alphaRamp_ = false;
  bool gpuReslice_ = false;
  vtkImageReslice* resample_ = nullptr;
  double resliceSpace_;
};
