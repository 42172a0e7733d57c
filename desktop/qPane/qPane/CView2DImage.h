#pragma once
// The concrete view: a series as a 2D slice stack (axial, sagittal, coronal or oblique,
// with an optional fusion layer) and its standard anatomical layouts.
#include <cstddef>

#include "desktop/qPane/qPane/CViewBase.h"

class CActorImage;
class CActorImageStack;
class CActorVRMulti;
namespace QMSDK {
class CCallbackBase;
}
struct CameraRecord;
struct PlaneRecord;
struct ProbeRecord;
struct PickRecord;

/// The actors are made and owned by the actor manager; the view keeps plain pointers
/// and every command does nothing (or reports false) without its actor.
/// Threads: the worker thread owning the render window only.
class CView2DImage : public CViewBase {
 public:
  CView2DImage(HostViewRecord* host, vtkRenderWindow* window);

  bool Execute(int code, ArgumentBuffer* buffer) override;
  void SetSize(int width, int height) override;
  void Release() override;
  const char* GetClassName() override;
  /// Rebuilds the kinds of actors the view had for the new data (none at first).
  void SetViewData(CViewData* data, bool reset) override;
  void SetFusionData(CViewData* data, bool sync) override;
  bool DisplayToPlane(double x, double y, double out[3]) override;
  void FitView() override;
  void ResetView() override;
  void SetFrameSink(int kind, QMSDK::CCallbackBase* sink);

  /// A live single slice: `bytes` of series values (int16, or float for float images)
  /// written through the view data's shift and scale; nothing when the image is not one
  /// slice of width x height or the block has the wrong size. `matrix` row-major.
  void UpdateImage(const char* identityA, const char* identityB, const void* pixels,
                   size_t bytes, int width, int height, double spacingX, double spacingY,
                   const double matrix[16]);

  // Layouts: 0 axial, 1 sagittal, 2 coronal; -1 other.
  int NativePlane() const;
  int MatchDataPlane(int wanted) const;
  void ShowAxial(int index, bool reset) { ShowLayout(0, index, reset); }
  void ShowSagittal(int index, bool reset) { ShowLayout(1, index, reset); }
  void ShowCoronal(int index, bool reset) { ShowLayout(2, index, reset); }

  CActorImage* GetImageActor() const { return imageActor_; }
  CActorImage* GetFusionActor() const { return fusionActor_; }
  CActorImageStack* GetImageStack() const { return imageStack_; }
  CActorVRMulti* GetVolumeActor() const { return volumeActor_; }
  /// Interactive frames (factor below 1) render fast, still frames at full quality.
  void SetVolumeQuality(double factor);
  /// Makes the image stack (tests and the 2D path; no command does).
  CActorImageStack* CreateImageStack();
  const double* GetPlaneAxisX() const { return planeX_; }
  const double* GetPlaneAxisY() const { return planeY_; }
  bool GetAutoOrientation() const { return autoOrientation_; }

 private:
  void ShowLayout(int wanted, int index, bool reset);
  void ShowNative(int index);
  void Column(int c, double out[3]) const;
  void VolumeCentre(double c[3]) const;
  void SyncFusionLayer();
  void MovePlane(double d);
  void SetPlane(const PlaneRecord& plane);
  void SetImagePlane(const PlaneRecord& plane);
  void RotatePlane(int degrees, int axis);
  void SetCamera(const CameraRecord& camera);
  bool PickPlanePoint(PickRecord* record);
  void ProbePixel(ProbeRecord* record);
  bool DisplayToWorld(double x, double y, double out[3]) const;
  void TakeStackActors();
  bool CurrentPlane(double o[3], double x[3], double y[3], double n[3]);

  double planeX_[3] = {1, 0, 0};
  double planeY_[3] = {0, 1, 0};
  CActorImageStack* imageStack_ = nullptr;
  CActorImage* imageActor_ = nullptr;
  CActorImage* fusionActor_ = nullptr;
  CActorVRMulti* volumeActor_ = nullptr;
  bool autoOrientation_ = true;
  int focalMiddle_;
  bool gpuReslice_ = false;
  double savedPosition_[3] = {0, 0, 1};
  double savedFocal_[3] = {0, 0, 0};
  QMSDK::CCallbackBase* frameSink_ = nullptr;
};
