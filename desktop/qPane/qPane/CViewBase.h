#pragma once
// The two layers under the concrete view: the view data pointers (CViewObject) and the
// renderers, camera operations, actor manager and orientation labels (CViewBase).
#include <string>

#include "desktop/qPane/CommonData/threadRegistry.h"

class ArgumentBuffer;
class CActorManager;
class CActorRender;
class CViewData;
class vtkRenderWindow;
class vtkRenderer;
struct HostViewRecord;

/// Threads: the worker thread owning the render window only; nothing is locked.
class CViewObject : public CTavoObject {
 public:
  CViewObject() = default;
  virtual ~CViewObject() = default;
  CViewObject(const CViewObject&) = delete;
  CViewObject& operator=(const CViewObject&) = delete;

  virtual bool Execute(int, ArgumentBuffer*) { return false; }
  virtual void SetSize(int width, int height) = 0;
  virtual void Render() = 0;
  virtual void Release() = 0;
  virtual const char* GetClassName() { return className_.c_str(); }
  virtual HostViewRecord* GetHostHandle() const = 0;
  virtual void SetViewData(CViewData* data, bool) { viewData_ = data; }
  virtual void SetFusionData(CViewData* data, bool) { fusionData_ = data; }
  CViewData* GetViewData() const { return viewData_; }
  CViewData* GetFusionData() const { return fusionData_; }

 protected:
  std::string className_ = "CViewObject";
  CViewData* viewData_ = nullptr;
  CViewData* fusionData_ = nullptr;
};

/// Patient-direction letters of the four screen edges, as groups of three bytes (top,
/// right, bottom, left), each at most two letters and NUL-terminated. `right` is the
/// screen's right, `down` its downward direction in world space; entry and pose as the
/// series gives them (entry 0 head first; pose 0 supine, 1 prone, 2/3 decubitus R/L).
void ComputeOrientationLabels(const double right[3], const double down[3], char out[12],
                              int entry, int pose);
/// The same for directions in DICOM patient coordinates (x to the patient's left, y to the
/// back, z to the head), the world of the view data: the body pose and entry are already in
/// them, so the letters are those of a head-first supine patient on the table.
void PatientOrientationLabels(const double right[3], const double down[3], char out[12]);
/// Sum of the four first letters: 303 axial, 301 sagittal, 314 coronal.
int OrientationLabelSum(const char labels[12]);

/// Owns its renderers (one, full viewport), a black placeholder renderer shown while
/// detached, and the actor manager; holds one reference of the render window until
/// Release. Camera operations work on renderer 0 and re-project the annotations.
/// Threads: the worker thread owning the render window only.
class CViewBase : public CViewObject {
 public:
  CViewBase(HostViewRecord* host, vtkRenderWindow* window);
  ~CViewBase() override;

  bool Execute(int code, ArgumentBuffer* buffer) override;
  void SetSize(int width, int height) override;
  void Render() override;
  void Release() override;
  const char* GetClassName() override;
  HostViewRecord* GetHostHandle() const override { return host_; }

  virtual bool Initialize();
  virtual vtkRenderWindow* GetRenderWindow() const { return window_; }
  /// The world point on the current plane under display pixel (x, y); false without one.
  virtual bool DisplayToPlane(double x, double y, double out[3]) = 0;
  virtual void Zoom(double factor);
  virtual void Pan(double dx, double dy);
  virtual void RotateCamera(double a, double b);
  virtual void RollCamera(double angle);
  virtual void FlipHorizontal();
  virtual void FlipVertical();
  virtual void FitView() {}
  virtual void ResetView();

  void AttachRenderers();
  void DetachRenderers();
  bool IsAttached() const { return attached_; }
  void UpdateOrientationLabels();
  const char* GetOrientationLabels() const { return labels_; }
  CActorManager* GetActorManager() const { return manager_; }
  CActorRender* GetRenderers() const { return renderers_; }
  vtkRenderer* GetPlaceholder() const { return placeholder_; }

 protected:
  // Right (DOP x view-up), DOP, view-up and distance of renderer 0's camera.
  void CameraFrame(double right[3], double dop[3], double up[3], double* distance) const;
  // Turns the camera frame (right, DOP, up) by F x R, R a 3 x 3 rotation, and places the
  // camera about the unchanged focal point.
  void TurnCamera(const double rotation[3][3]);
  void Flip(bool flipVertical);
  void Reproject();
  bool CaptureImage(void* record);
  // The record-carrying annotation commands (40-70, 101).
  bool ExecuteAnnotation(int code, ArgumentBuffer* buffer);

  HostViewRecord* host_;
  bool attached_ = true;
  vtkRenderer* placeholder_ = nullptr;
  CActorRender* renderers_ = nullptr;
  CActorManager* manager_ = nullptr;
  char labels_[12] = {};
  vtkRenderWindow* window_;
};
