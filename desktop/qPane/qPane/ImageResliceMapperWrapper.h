#pragma once

#include <vtkImageMapper3D.h>
#include <vtkSmartPointer.h>

class vtkAbstractImageInterpolator;
class vtkImageSlice;
class vtkMatrix4x4;
class vtkPlane;

namespace zx_reslice {
class ResliceCore;
}

/// An image mapper that cuts its volume with a slice plane (which may follow the
/// camera), resamples the cut (optionally as a Min, Max or Mean slab) and draws it
/// through the viewer's slice mapper. It behaves as VTK's reslice mapper with these
/// differences: no Sum slab; the slice mapper is `CImageSliceMapperWrapper`; one thread
/// unless raised; each render hands the input image itself to the reslice filter and
/// updates it over its whole extent; the level-of-detail choice runs in the argument-less
/// Update only.
///
/// The reslice work is VTK's: an inner reslice mapper holds the slab, sampling and
/// screen-resampling settings, the reslice filter, the slice mapper and the matrices.
/// This mapper forwards its input, slice plane, image-mapper settings and the render call
/// to it, and lets it see the same renderer and the prop's matrix, property and render
/// time while it updates.
/// Threads: the rendering thread of its view.
class CImageResliceMapperWrapper : public vtkImageMapper3D {
 public:
  static CImageResliceMapperWrapper* New();
  vtkTypeMacro(CImageResliceMapperWrapper, vtkImageMapper3D);

  /// A null plane installs a new default plane; the mapper holds a reference.
  virtual void SetSlicePlane(vtkPlane* plane);

  virtual void SetJumpToNearestSlice(vtkTypeBool on);
  virtual void JumpToNearestSliceOn() { SetJumpToNearestSlice(1); }
  virtual void JumpToNearestSliceOff() { SetJumpToNearestSlice(0); }
  virtual vtkTypeBool GetJumpToNearestSlice();

  virtual void SetSlabThickness(double thickness);
  virtual double GetSlabThickness();

  /// Clamps into 0 (Min) .. 2 (Mean).
  virtual void SetSlabType(int type);
  virtual int GetSlabTypeMinValue() { return 0; }
  virtual int GetSlabTypeMaxValue() { return 2; }
  virtual int GetSlabType();
  /// "Min", "Max" or "Mean"; "" for any other type.
  virtual const char* GetSlabTypeAsString();

  /// Clamps into 1..2.
  virtual void SetSlabSampleFactor(int factor);
  virtual int GetSlabSampleFactorMinValue() { return 1; }
  virtual int GetSlabSampleFactorMaxValue() { return 2; }
  virtual int GetSlabSampleFactor();

  /// Clamps into 1..16.
  virtual void SetImageSampleFactor(int factor);
  virtual int GetImageSampleFactorMinValue() { return 1; }
  virtual int GetImageSampleFactorMaxValue() { return 16; }
  virtual int GetImageSampleFactor();

  virtual void SetAutoAdjustImageQuality(vtkTypeBool on);
  virtual void AutoAdjustImageQualityOn() { SetAutoAdjustImageQuality(1); }
  virtual void AutoAdjustImageQualityOff() { SetAutoAdjustImageQuality(0); }
  virtual vtkTypeBool GetAutoAdjustImageQuality();

  virtual void SetResampleToScreenPixels(vtkTypeBool on);
  virtual void ResampleToScreenPixelsOn() { SetResampleToScreenPixels(1); }
  virtual void ResampleToScreenPixelsOff() { SetResampleToScreenPixels(0); }
  virtual vtkTypeBool GetResampleToScreenPixels();

  virtual void SetSeparateWindowLevelOperation(vtkTypeBool on);
  virtual void SeparateWindowLevelOperationOn() { SetSeparateWindowLevelOperation(1); }
  virtual void SeparateWindowLevelOperationOff() { SetSeparateWindowLevelOperation(0); }
  virtual vtkTypeBool GetSeparateWindowLevelOperation();

  /// Hands the interpolator to the reslice filter; the mapper is modified only when that
  /// changed the filter.
  virtual void SetInterpolator(vtkAbstractImageInterpolator* interpolator);
  virtual vtkAbstractImageInterpolator* GetInterpolator();

  vtkMTimeType GetMTime() override;
  /// The reslice mapper's requests (slice plane from the camera, nearest slice, reslice
  /// matrix and extent, interpolation, slab and colour settings), with the same input,
  /// settings and prop the render uses; an information request also fills this mapper's
  /// own image information.
  vtkTypeBool ProcessRequest(vtkInformation* request, vtkInformationVector** inInfo,
                             vtkInformationVector* outInfo) override;
  /// The level-of-detail choice and the reslice requests, with the renderer and prop of
  /// the render in progress.
  void Update() override;
  using vtkImageMapper3D::Update;
  void ReleaseGraphicsResources(vtkWindow* window) override;
  /// Data bounds of the input; (1, -1, 1, -1, 1, -1) without an input.
  double* GetBounds() override;
  void GetBounds(double bounds[6]) override { vtkAbstractMapper3D::GetBounds(bounds); }
  void GetIndexBounds(double extent[6]) override;
  void Render(vtkRenderer* renderer, vtkImageSlice* prop) override;

  /// Tests only: the reslice filter's input hand-overs so far.
  int TEST_GetHandOverCount() const;
  /// Tests only: the slice-to-data matrix and the reslice filter's output extent, as the
  /// last request left them.
  void TEST_GetReslice(vtkMatrix4x4* matrix, int extent[6]);

 protected:
  CImageResliceMapperWrapper();
  ~CImageResliceMapperWrapper() override;

  void ReportReferences(vtkGarbageCollector* collector) override;

 private:
  CImageResliceMapperWrapper(const CImageResliceMapperWrapper&) = delete;
  void operator=(const CImageResliceMapperWrapper&) = delete;

  /// Copies the input and the image-mapper settings to the inner mapper.
  void SyncCore();
  bool HasInput();
  /// While this mapper sits in a prop and has an input, gives the inner mapper a prop with
  /// that prop's property, matrix and (with a renderer) render time; false otherwise,
  /// and the inner mapper then has no prop, as this one has none.
  bool LendProp(vtkRenderer* renderer);
  /// Runs work with the inner mapper in its lent prop, the renderer among that prop's
  /// consumers (where the inner mapper looks for it, as this one does).
  template <typename Work>
  auto WithLentProp(vtkRenderer* renderer, Work work);

  vtkSmartPointer<zx_reslice::ResliceCore> core_;  // the inner VTK reslice mapper
  vtkSmartPointer<vtkImageSlice> coreProp_;        // its prop while it updates
  vtkSmartPointer<vtkMatrix4x4> coreMatrix_;       // that prop's matrix
};
