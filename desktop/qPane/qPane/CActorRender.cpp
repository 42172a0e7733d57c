/*
 * Owns a list of renderers and forwards each operation to all of them or to the one at an index.
 * Indexed calls go through GetRenderer, whose null for an index outside the list turns them into
 * no-ops or default answers. The index is also the grid cell, counted left to right from the
 * bottom row. Coordinate conversion mostly works on points stored inside the renderer: set a
 * point, convert, then read the result. SetRendererCount creates renderers, and their creation
 * references last until it shrinks the list or DeleteRenderers empties it.
 */
#include "desktop/qPane/qPane/CActorRender.h"

#include <vtkCamera.h>
#include <vtkProp.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

// The list starts empty, so asking for one renderer always creates it and gives it the whole
// window.
CActorRender::CActorRender(vtkRenderWindow* window) : window_(window) { SetRendererCount(1); }

vtkRenderer* CActorRender::GetRenderer(int index) const {
  return index >= 0 && index < GetRendererCount() ? renderers_[index] : nullptr;
}

void CActorRender::SetRendererCount(int n) {
  // An unchanged count returns before the grid step, so viewports set by hand through SetViewport
  // survive.
  if (n < 0 || n == GetRendererCount()) return;
  // Renderers leave from the end, so the remaining ones keep their indexes.
  while (GetRendererCount() > n) {
    vtkRenderer* r = renderers_.back();
    // The window drops its reference first; Delete then gives up the creation reference held by
    // this list.
    if (window_) window_->RemoveRenderer(r);
    r->RemoveAllObservers();
    r->RemoveAllViewProps();
    r->Delete();
    renderers_.pop_back();
  }
  while (GetRendererCount() < n) {
    vtkRenderer* r = vtkRenderer::New();
    renderers_.push_back(r);
    r->GetActiveCamera()->ParallelProjectionOn();
    if (window_) window_->AddRenderer(r);
  }
  // Each row is count, columns, rows. A count without a row, such as 5, leaves existing viewports
  // alone, and new renderers keep VTK's default of the full window.
  static const int kGrids[][3] = {{1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 2, 2},
                                  {6, 3, 2}, {9, 3, 3}, {16, 4, 4}, {64, 8, 8}};
  for (const auto& g : kGrids) {
    if (g[0] != n) continue;
    const int cols = g[1], rows = g[2];
    for (int k = 0; k < n; ++k) {
      const int c = k % cols, r = k / cols;
      // Viewports are fractions of the window, hence the casts: integer division would give 0 for
      // cells inside the grid. With n = 6, k = 4 lands in column 1, row 1 and gets (1/3, 1/2, 2/3,
      // 1).
      renderers_[k]->SetViewport(double(c) / cols, double(r) / rows, double(c + 1) / cols,
                                 double(r + 1) / rows);
    }
  }
}

// Needs a non-null window_ whenever the list holds renderers, as does the removal below.
void CActorRender::AddRenderersToWindow() {
  for (vtkRenderer* r : renderers_) window_->AddRenderer(r);
}
void CActorRender::RemoveRenderersFromWindow() {
  for (vtkRenderer* r : renderers_) window_->RemoveRenderer(r);
}
// Releases only the creation references, so a renderer still attached to a window lives on there.
// Clearing the list makes later indexed calls find nothing instead of a stale pointer.
void CActorRender::DeleteRenderers() {
  for (vtkRenderer* r : renderers_) r->Delete();
  renderers_.clear();
}
void CActorRender::RemoveAllObservers() {
  for (vtkRenderer* r : renderers_) r->RemoveAllObservers();
}
void CActorRender::RemoveAllViewProps() {
  for (vtkRenderer* r : renderers_) r->RemoveAllViewProps();
}
void CActorRender::RenderAll() {
  for (vtkRenderer* r : renderers_) r->Render();
}
// Changes the window each renderer refers to, not window_, which the add and remove calls keep
// using.
void CActorRender::SetRenderWindow(vtkRenderWindow* window) {
  for (vtkRenderer* r : renderers_) r->SetRenderWindow(window);
}
void CActorRender::SetBackground(double red, double green, double blue) {
  for (vtkRenderer* r : renderers_) r->SetBackground(red, green, blue);
}
void CActorRender::ParallelProjectionOn() {
  for (vtkRenderer* r : renderers_) r->GetActiveCamera()->ParallelProjectionOn();
}
void CActorRender::ResetCamera() {
  for (vtkRenderer* r : renderers_) r->ResetCamera();
}
// One prop is shared by all the renderers, and each takes its own reference, so it has to be
// removed from all of them before it can be freed.
void CActorRender::AddViewProp(vtkProp* p) {
  for (vtkRenderer* r : renderers_) r->AddViewProp(p);
}
void CActorRender::RemoveViewProp(vtkProp* p) {
  for (vtkRenderer* r : renderers_) r->RemoveViewProp(p);
}
void CActorRender::AddActor(vtkProp* p) {
  for (vtkRenderer* r : renderers_) r->AddActor(p);
}
void CActorRender::RemoveActor(vtkProp* p) {
  for (vtkRenderer* r : renderers_) r->RemoveActor(p);
}
void CActorRender::AddVolume(vtkProp* p) {
  for (vtkRenderer* r : renderers_) r->AddVolume(p);
}
void CActorRender::RemoveVolume(vtkProp* p) {
  for (vtkRenderer* r : renderers_) r->RemoveVolume(p);
}

void CActorRender::ResetCamera(int i) {
  if (vtkRenderer* r = GetRenderer(i)) r->ResetCamera();
}
void CActorRender::ResetCamera(int i, const double bounds[6]) {
  // The cast serves VTK signatures that take a non-const array; the bounds are input only.
  if (vtkRenderer* r = GetRenderer(i)) r->ResetCamera(const_cast<double*>(bounds));
}
void CActorRender::AddViewProp(int i, vtkProp* p) {
  if (vtkRenderer* r = GetRenderer(i)) r->AddViewProp(p);
}
void CActorRender::RemoveViewProp(int i, vtkProp* p) {
  if (vtkRenderer* r = GetRenderer(i)) r->RemoveViewProp(p);
}
void CActorRender::AddActor(int i, vtkProp* p) {
  if (vtkRenderer* r = GetRenderer(i)) r->AddActor(p);
}
void CActorRender::RemoveActor(int i, vtkProp* p) {
  if (vtkRenderer* r = GetRenderer(i)) r->RemoveActor(p);
}
void CActorRender::SetViewport(int i, double x0, double y0, double x1, double y1) {
  if (vtkRenderer* r = GetRenderer(i)) r->SetViewport(x0, y0, x1, y1);
}
void CActorRender::GetViewport(int i, double* x0, double* y0, double* x1, double* y1) const {
  vtkRenderer* r = GetRenderer(i);
  // The outputs stay untouched for a missing renderer, so callers should initialise them.
  if (!r) return;
  const double* v = r->GetViewport();
  *x0 = v[0], *y0 = v[1], *x1 = v[2], *y1 = v[3];
}
// The pointer refers to storage inside the renderer, as with the other pointer getters here: do
// not free it, and copy the values if they must outlast a later change.
int* CActorRender::GetSize(int i) const {
  vtkRenderer* r = GetRenderer(i);
  return r ? r->GetSize() : nullptr;
}
double* CActorRender::GetDisplayPoint(int i) const {
  vtkRenderer* r = GetRenderer(i);
  return r ? r->GetDisplayPoint() : nullptr;
}
double* CActorRender::GetWorldPoint(int i) const {
  vtkRenderer* r = GetRenderer(i);
  return r ? r->GetWorldPoint() : nullptr;
}
void CActorRender::SetWorldPoint(int i, const double p[4]) {
  if (vtkRenderer* r = GetRenderer(i)) r->SetWorldPoint(p[0], p[1], p[2], p[3]);
}
void CActorRender::SetDisplayPointInViewport(int i, const double p[3]) {
  vtkRenderer* r = GetRenderer(i);
  if (!r || !r->GetRenderWindow()) return;
  const int* size = r->GetRenderWindow()->GetSize();
  const double* v = r->GetViewport();
  // The viewport origin in pixels is added to the point, and the half pixel aims at the pixel
  // centre. In an 800 x 600 window with viewport (0.5, 0, 1, 1), the point (10, 20, 0) becomes
  // (410.5, 20.5, 0).
  r->SetDisplayPoint(size[0] * v[0] + p[0] + 0.5, size[1] * v[1] + p[1] + 0.5, p[2]);
}
// Reads the point stored by SetWorldPoint and leaves the result for GetDisplayPoint. The view step
// must come first, because the second conversion starts from the view point it stores.
void CActorRender::WorldToDisplay(int i) {
  if (vtkRenderer* r = GetRenderer(i)) {
    r->WorldToView();
    r->ViewToDisplay();
  }
}
// The reverse path: SetDisplayPointInViewport, this call, then GetWorldPoint, whose four values
// are homogeneous.
void CActorRender::DisplayToWorld(int i) {
  if (vtkRenderer* r = GetRenderer(i)) {
    r->DisplayToView();
    r->ViewToWorld();
  }
}
// Converts the caller's three values in place, without the stored points; they stay as they were
// if the renderer is missing.
void CActorRender::WorldToView(int i, double* x, double* y, double* z) {
  if (vtkRenderer* r = GetRenderer(i)) r->WorldToView(*x, *y, *z);
}
void CActorRender::ViewToWorld(int i, double* x, double* y, double* z) {
  if (vtkRenderer* r = GetRenderer(i)) r->ViewToWorld(*x, *y, *z);
}
void CActorRender::SetCameraPosition(int i, const double p[3]) { SetCameraPosition(i, p[0], p[1], p[2]); }
void CActorRender::SetCameraPosition(int i, double x, double y, double z) {
  if (vtkRenderer* r = GetRenderer(i)) r->GetActiveCamera()->SetPosition(x, y, z);
}
void CActorRender::SetCameraFocalPoint(int i, const double p[3]) { SetCameraFocalPoint(i, p[0], p[1], p[2]); }
void CActorRender::SetCameraFocalPoint(int i, double x, double y, double z) {
  if (vtkRenderer* r = GetRenderer(i)) r->GetActiveCamera()->SetFocalPoint(x, y, z);
}
void CActorRender::SetCameraViewUp(int i, const double p[3]) { SetCameraViewUp(i, p[0], p[1], p[2]); }
void CActorRender::SetCameraViewUp(int i, double x, double y, double z) {
  if (vtkRenderer* r = GetRenderer(i)) r->GetActiveCamera()->SetViewUp(x, y, z);
}
void CActorRender::SetCameraClippingRange(int i, const double range[2]) {
  if (vtkRenderer* r = GetRenderer(i)) r->GetActiveCamera()->SetClippingRange(range[0], range[1]);
}
void CActorRender::SetCameraParallelScale(int i, double scale) {
  if (vtkRenderer* r = GetRenderer(i)) r->GetActiveCamera()->SetParallelScale(scale);
}
double* CActorRender::GetCameraPosition(int i) const {
  vtkRenderer* r = GetRenderer(i);
  return r ? r->GetActiveCamera()->GetPosition() : nullptr;
}
double* CActorRender::GetCameraFocalPoint(int i) const {
  vtkRenderer* r = GetRenderer(i);
  return r ? r->GetActiveCamera()->GetFocalPoint() : nullptr;
}
double* CActorRender::GetCameraViewUp(int i) const {
  vtkRenderer* r = GetRenderer(i);
  return r ? r->GetActiveCamera()->GetViewUp() : nullptr;
}
// VTK derives this unit vector from the camera position and focal point, so it is changed by
// setting those.
double* CActorRender::GetCameraDirectionOfProjection(int i) const {
  vtkRenderer* r = GetRenderer(i);
  return r ? r->GetActiveCamera()->GetDirectionOfProjection() : nullptr;
}
double* CActorRender::GetCameraClippingRange(int i) const {
  vtkRenderer* r = GetRenderer(i);
  return r ? r->GetActiveCamera()->GetClippingRange() : nullptr;
}
// A missing renderer answers 1.0, which cannot be told apart from a real distance of 1.
double CActorRender::GetCameraDistance(int i) const {
  vtkRenderer* r = GetRenderer(i);
  return r ? r->GetActiveCamera()->GetDistance() : 1.0;
}
double CActorRender::GetCameraParallelScale(int i) const {
  vtkRenderer* r = GetRenderer(i);
  return r ? r->GetActiveCamera()->GetParallelScale() : 1.0;
}
