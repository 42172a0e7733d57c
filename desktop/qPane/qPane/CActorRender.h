#pragma once
// The renderers of one view on one render window, addressed all at once or by index.
#include <vector>

class vtkProp;
class vtkRenderWindow;
class vtkRenderer;

/// Creates its renderers (parallel projection, added to the window) and lays them out as
/// a grid. The destructor frees only its list: the owner first removes the renderers from
/// the window, their observers and props, and deletes them (DeleteRenderers).
/// Index operations on a missing renderer do nothing or answer the stated default.
/// Threads: the window's thread only.
class CActorRender {
 public:
  explicit CActorRender(vtkRenderWindow* window);
  virtual ~CActorRender() = default;
  CActorRender(const CActorRender&) = delete;
  CActorRender& operator=(const CActorRender&) = delete;

  /// Grows or shrinks to n renderers; grids for 1, 2, 3, 4, 6, 9, 16 and 64 (row 0 at the
  /// bottom); other counts keep the viewports. Nothing changes when n is the count.
  void SetRendererCount(int n);
  int GetRendererCount() const { return static_cast<int>(renderers_.size()); }
  vtkRenderer* GetRenderer() const { return GetRenderer(0); }
  vtkRenderer* GetRenderer(int index) const;
  int GetCurrentRendererIndex() const { return 0; }

  // Every renderer.
  void AddRenderersToWindow();
  void RemoveRenderersFromWindow();
  void DeleteRenderers();
  void RemoveAllObservers();
  void RemoveAllViewProps();
  void RenderAll();
  void SetRenderWindow(vtkRenderWindow* window);
  void SetBackground(double r, double g, double b);
  void ParallelProjectionOn();
  void ResetCamera();
  void AddViewProp(vtkProp* prop);
  void RemoveViewProp(vtkProp* prop);
  void AddActor(vtkProp* prop);
  void RemoveActor(vtkProp* prop);
  void AddVolume(vtkProp* prop);
  void RemoveVolume(vtkProp* prop);

  // Renderer `index`.
  void ResetCamera(int index);
  void ResetCamera(int index, const double bounds[6]);
  void AddViewProp(int index, vtkProp* prop);
  void RemoveViewProp(int index, vtkProp* prop);
  void AddActor(int index, vtkProp* prop);
  void RemoveActor(int index, vtkProp* prop);
  void SetViewport(int index, double x0, double y0, double x1, double y1);
  void GetViewport(int index, double* x0, double* y0, double* x1, double* y1) const;
  int* GetSize(int index) const;
  double* GetDisplayPoint(int index) const;
  double* GetWorldPoint(int index) const;
  void SetWorldPoint(int index, const double p[4]);
  /// A point in pixels relative to the viewport becomes the window display point
  /// (W x vx + x + 0.5, H x vy + y + 0.5, z).
  void SetDisplayPointInViewport(int index, const double p[3]);
  void WorldToDisplay(int index);
  void DisplayToWorld(int index);
  void WorldToView(int index, double* x, double* y, double* z);
  void ViewToWorld(int index, double* x, double* y, double* z);
  void SetCameraPosition(int index, const double p[3]);
  void SetCameraPosition(int index, double x, double y, double z);
  void SetCameraFocalPoint(int index, const double p[3]);
  void SetCameraFocalPoint(int index, double x, double y, double z);
  void SetCameraViewUp(int index, const double p[3]);
  void SetCameraViewUp(int index, double x, double y, double z);
  void SetCameraClippingRange(int index, const double range[2]);
  void SetCameraParallelScale(int index, double scale);
  double* GetCameraPosition(int index) const;
  double* GetCameraFocalPoint(int index) const;
  double* GetCameraViewUp(int index) const;
  double* GetCameraDirectionOfProjection(int index) const;
  double* GetCameraClippingRange(int index) const;
  double GetCameraDistance(int index) const;
  double GetCameraParallelScale(int index) const;

 private:
  vtkRenderWindow* window_;
  std::vector<vtkRenderer*> renderers_;
};
