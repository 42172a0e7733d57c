/*
 * Turns numbered commands with an argument buffer into camera moves, renderer switches, image
 * capture and annotation edits on one VTK render window. Execute pops the arguments, handles the
 * view commands itself and hands the record-carrying ones to ExecuteAnnotation, which forwards
 * them to the actor manager. Initialize has to run before there is anything to act on; Release
 * takes it all down again and drops the window. Turning, panning and mirroring read the camera as
 * one frame (right, projection direction, view-up, distance), write the camera back and then
 * re-project the annotations. Turns and mirrorings also refresh labels_, the stored edge letters
 * that a later command copies out.
 */
#include "desktop/qPane/qPane/CViewBase.h"

#include <vtkCamera.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "desktop/qPane/qPane/ArgumentBuffer.h"
#include "desktop/qPane/qPane/CActorEllipse.h"
#include "desktop/qPane/qPane/CActorGlyph.h"
#include "desktop/qPane/qPane/CActorLine.h"
#include "desktop/qPane/qPane/CActorManager.h"
#include "desktop/qPane/qPane/CActorPolygon.h"
#include "desktop/qPane/qPane/CActorRect.h"
#include "desktop/qPane/qPane/CActorRender.h"
#include "desktop/qPane/qPane/CActorText.h"
#include "desktop/qPane/qPane/CViewData.h"
#include "desktop/qPane/qPane/annotationRecords.h"
#include "desktop/qPane/qPane/viewVector.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"

namespace {

// Positive and negative letter of world axes x, y, z by (pose, entry 0 / other).
const char* const kLetters[4][2] = {
    {"LRSIAP", "RLISAP"}, {"RLSIPA", "LRISPA"}, {"PASILR", "APISLR"}, {"APSIRL", "PAISRL"}};

// Fills the group `first` from v (and `opposite` with the reverse letters).
void fill_groups(const double in[3], const char* t, char* first, char* opposite, int rank[3]) {
  double v[3];
  // Components under 1e-5 count as zero, so rounding noise from a rotation adds no stray letter.
  for (int i = 0; i < 3; ++i) v[i] = std::fabs(in[i]) < 1e-5 ? 0.0 : in[i];
  rank[0] = 0, rank[1] = 1, rank[2] = 2;
  // Orders the axes by magnitude, largest first; the stable sort keeps x, y, z order on exact
  // ties. With the row LRSIAP, (0.8, 0, -0.6) ranks x, z, y and gives "LP" with the opposite "RA".
  std::stable_sort(rank, rank + 3,
                   [&](int a, int b) { return std::fabs(v[a]) > std::fabs(v[b]); });
  // A zero component writes nothing. Zeros sort last, so the bytes the caller cleared beforehand
  // end the group early.
  for (int i = 0; i < 3; ++i) {
    const int k = rank[i];
    if (v[k] > 0) {
      first[i] = t[2 * k];
      opposite[i] = t[2 * k + 1];
    } else if (v[k] < 0) {
      first[i] = t[2 * k + 1];
      opposite[i] = t[2 * k];
    }
  }
}

template <typename T>
T* pop_record(ArgumentBuffer* buffer) {
  // A failed pop and a popped null pointer both come back as nullptr. The cast is unchecked: T has
  // to be the record type that belongs to the command code.
  void* record = nullptr;
  if (!buffer || !buffer->PopPointer(&record)) return nullptr;
  return static_cast<T*>(record);
}

// The created annotation takes the record's id, or writes its own back when below 1.
template <typename T>
void settle_id(T* actor, int32_t* id) {
  // Without an actor the record keeps its id. Otherwise a record id of 0 with an actor numbered 7
  // becomes 7, while a record id of 5 renumbers the actor to 5.
  if (!actor || !id) return;
  if (*id < 1)
    *id = actor->GetId();
  else
    actor->SetId(*id);
}

}  // namespace

// Fills top and bottom from the reversed down vector and right and left from the right vector,
// each pair in one pass because opposite edges carry opposite letters. A pose outside 0 to 3 uses
// the row of pose 0, and each non-zero entry shares the second column.
void ComputeOrientationLabels(const double right[3], const double down[3], char out[12],
                              int entry, int pose) {
  const char* t = kLetters[pose >= 0 && pose < 4 ? pose : 0][entry == 0 ? 0 : 1];
  std::memset(out, 0, 12);
  const double up[3] = {-down[0], -down[1], -down[2]};
  int rank[3];
  fill_groups(up, t, out + 0, out + 6, rank);
  fill_groups(right, t, out + 3, out + 9, rank);
  double v[3];
  for (int i = 0; i < 3; ++i) v[i] = std::fabs(right[i]) < 1e-5 ? 0.0 : right[i];
  // For an oblique view whose right vector leans equally on two axes, both edge pairs could lead
  // with the same axis. Swapping the first two letters makes right and left lead with the other
  // one. Up (0.7, 0.7, 0) and right (0.7, -0.7, 0) with LRSIAP give top "LS" and right "LI", which
  // becomes "IL"; left turns from "RS" into "SR". rank still holds the order of the right vector,
  // from the second fill_groups call.
  if (v[rank[1]] != 0 && std::fabs(std::fabs(v[rank[0]]) - std::fabs(v[rank[1]])) < 1e-5 &&
      (out[3] == out[0] || out[3] == out[6])) {
    std::swap(out[3], out[4]);
    std::swap(out[9], out[10]);
  }
  // fill_groups can write three letters per group; the third gives way to the terminator. This
  // comes last because the swap above works on the first two letters only.
  out[2] = out[5] = out[8] = out[11] = 0;
}

void PatientOrientationLabels(const double right[3], const double down[3], char out[12]) {
  // The table's axes for a head-first supine patient: x left, y head, z front.
  const double r[3] = {right[0], right[2], -right[1]};
  // Patient y points to the back and the table's z to the front, hence the minus sign. For an
  // axial view, right (1, 0, 0) and down (0, 1, 0) become (1, 0, 0) and (0, 0, -1), giving A on
  // top, L right, P at the bottom and R left.
  const double d[3] = {down[0], down[2], -down[1]};
  ComputeOrientationLabels(r, d, out, 0, 0);
}

int OrientationLabelSum(const char labels[12]) {
  return labels[0] + labels[3] + labels[6] + labels[9];
}

CViewBase::CViewBase(HostViewRecord* host, vtkRenderWindow* window)
    : host_(host), window_(window) {
  className_ = "CViewBase";
  // Takes the reference that Release gives back, so the window outlives the caller's own
  // reference.
  if (window_) window_->Register(nullptr);
}

CViewBase::~CViewBase() {
  // Release nulls what it frees, so a view released earlier is not torn down twice. The qualified
  // name fixes the call to this class's version, the derived part being already destroyed here.
  if (window_ || manager_ || renderers_) CViewBase::Release();
}

const char* CViewBase::GetClassName() {
  className_ = "CViewBase";
  return className_.c_str();
}

// Meant to run once per view, since it makes new objects without releasing earlier ones. The
// renderers go into the window at once, which is why attached_ is set.
bool CViewBase::Initialize() {
  renderers_ = new CActorRender(window_);
  renderers_->SetRendererCount(1);
  renderers_->AddRenderersToWindow();
  attached_ = true;
  renderers_->SetBackground(0, 0, 0);
  renderers_->ParallelProjectionOn();
  renderers_->SetRenderWindow(window_);
  // The placeholder is not added to the window here; DetachRenderers does that. New gives this
  // class one reference, dropped by Delete in Release.
  placeholder_ = vtkRenderer::New();
  placeholder_->SetBackground(0, 0, 0);
  placeholder_->GetActiveCamera()->ParallelProjectionOn();
  manager_ = new CActorManager(window_, renderers_);
  // Passes the view data pointer as it stands now; it is null if SetViewData has not been called
  // yet.
  manager_->SetViewData(viewData_);
  return true;
}

// Tears down in reverse order of dependence: the manager was given the renderers and the window,
// and the renderers have to leave the window while it is still held. Each pointer is nulled, so a
// second call does nothing.
void CViewBase::Release() {
  if (manager_) {
    manager_->Clear();
    delete manager_;
    manager_ = nullptr;
  }
  if (renderers_) {
    renderers_->RemoveRenderersFromWindow();
    renderers_->RemoveAllObservers();
    renderers_->RemoveAllViewProps();
    renderers_->DeleteRenderers();
    delete renderers_;
    renderers_ = nullptr;
  }
  if (placeholder_) {
    // The placeholder is in the window only while the view is detached; removing it otherwise
    // changes nothing.
    if (window_) window_->RemoveRenderer(placeholder_);
    placeholder_->RemoveAllObservers();
    placeholder_->RemoveAllViewProps();
    placeholder_->Delete();
    placeholder_ = nullptr;
  }
  if (window_) {
    // Finalize has to come before the reference is given up, as the window may be destroyed by
    // UnRegister.
    if (window_->GetMapped()) window_->Finalize();
    window_->UnRegister(nullptr);
    window_ = nullptr;
  }
}

void CViewBase::SetSize(int width, int height) {
  if (!window_) return;
  window_->SetSize(width, height);
  // A new size changes where world points fall on the display, so the annotations follow. Nothing
  // is drawn until Render.
  Reproject();
}

void CViewBase::Render() {
  if (!window_) return;
  window_->MakeCurrent();
  window_->Render();
}

void CViewBase::Reproject() {
  if (manager_) manager_->ReprojectAnnotations();
}

// Does nothing when already attached or before Initialize. The placeholder leaves before the real
// renderers return, so the two never share the window.
void CViewBase::AttachRenderers() {
  if (attached_ || !renderers_) return;
  if (window_) window_->RemoveRenderer(placeholder_);
  renderers_->SetRenderWindow(window_);
  renderers_->AddRenderersToWindow();
  attached_ = true;
}

void CViewBase::DetachRenderers() {
  if (!attached_ || !renderers_) return;
  renderers_->RemoveRenderersFromWindow();
  if (window_) {
    // The placeholder takes over so that the window still has a renderer to draw its black
    // background.
    window_->AddRenderer(placeholder_);
    placeholder_->SetRenderWindow(window_);
  }
  attached_ = false;
}

void CViewBase::UpdateOrientationLabels() {
  // Without view data or renderers the previous letters stay in labels_.
  if (!viewData_ || !renderers_) return;
  double right[3], dop[3], up[3], distance;
  CameraFrame(right, dop, up, &distance);
  const double down[3] = {-up[0], -up[1], -up[2]};
  PatientOrientationLabels(right, down, labels_);
}

// Camera algebra.

void CViewBase::CameraFrame(double right[3], double dop[3], double up[3],
                            double* distance) const {
  // Callers check renderers_ first. A missing vector is read as zero, which makes right zero as
  // well.
  const double* d = renderers_->GetCameraDirectionOfProjection(0);
  const double* u = renderers_->GetCameraViewUp(0);
  for (int i = 0; i < 3; ++i) {
    dop[i] = d ? d[i] : 0;
    up[i] = u ? u[i] : 0;
  }
  // The operand order fixes the sign of right: looking along (0, 0, 1) with view-up (0, -1, 0)
  // gives (1, 0, 0). It has unit length only while the other two are perpendicular unit vectors.
  viewvec::cross(dop, up, right);
  *distance = static_cast<float>(renderers_->GetCameraDistance(0));
}

void CViewBase::TurnCamera(const double r[3][3]) {
  if (!renderers_ || !renderers_->GetRenderer(0)) return;
  double cols[3][3], distance;
  CameraFrame(cols[0], cols[1], cols[2], &distance);
  double turned[3][3];
  // Column j of the product is right * r[0][j] + DOP * r[1][j] + up * r[2][j]. A roll by 90
  // degrees therefore makes the new view-up the old -right and the new right the old up, and
  // leaves DOP alone.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      turned[j][i] = cols[0][i] * r[0][j] + cols[1][i] * r[1][j] + cols[2][i] * r[2][j];
  const double* f = renderers_->GetCameraFocalPoint(0);
  // Stepping back from the focal point along the new direction keeps the distance, so the camera
  // orbits the focal point.
  const double position[3] = {f[0] - turned[1][0] * distance, f[1] - turned[1][1] * distance,
                              f[2] - turned[1][2] * distance};
  renderers_->SetCameraPosition(0, position);
  renderers_->SetCameraViewUp(0, turned[2]);
  UpdateOrientationLabels();
  Reproject();
}

void CViewBase::Zoom(double factor) {
  if (!renderers_) return;
  // The parallel scale is half the viewport height in world units, so a factor of 0.5 doubles the
  // size on screen. The direction stays, so the letters need no update.
  renderers_->SetCameraParallelScale(0, renderers_->GetCameraParallelScale(0) * factor);
  Reproject();
}

void CViewBase::Pan(double dx, double dy) {
  if (!renderers_ || !window_) return;
  const int* size = window_->GetSize();
  const double cx = size[0] / 2, cy = size[1] / 2;
  double a[3], b[3];
  // Measures in world units how far a pixel lies from the window centre on the current plane, and
  // puts the sign back that the length has lost. If ten pixels span 5 units, dx = -10 gives -5.
  auto offset = [&](double px, double py, bool positive, double* out) {
    if (!DisplayToPlane(cx, cy, a) || !DisplayToPlane(px, py, b)) return false;
    const double m = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                               (a[2] - b[2]) * (a[2] - b[2]));
    *out = positive ? m : -m;
    return true;
  };
  double mx, my;
  // Both shifts are measured before the camera moves, and if either pixel has no plane point the
  // camera stays untouched.
  if (!offset(cx + dx, cy, dx > 0, &mx) || !offset(cx, cy + dy, dy > 0, &my)) return;
  double right[3], dop[3], up[3], distance;
  CameraFrame(right, dop, up, &distance);
  const double* f = renderers_->GetCameraFocalPoint(0);
  double focal[3], position[3];
  for (int i = 0; i < 3; ++i) {
    focal[i] = f[i] + mx * right[i] + my * up[i];
    // Position and focal point shift together, so direction and distance hold. The camera moves
    // towards (dx, dy), and the picture the opposite way.
    position[i] = focal[i] - dop[i] * distance;
  }
  renderers_->SetCameraPosition(0, position);
  renderers_->SetCameraFocalPoint(0, focal);
  Reproject();
}

// Angles are in radians. With b = 0, a quarter turn in a makes the old right the new viewing
// direction, so the camera swings to the left side; with a = 0, a quarter turn in b takes it above
// the focal point, looking along the old -up.
void CViewBase::RotateCamera(double a, double b) {
  // F x Rz(a) x Rx(b): about the view-up, then about the new right axis.
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  const double rz[3][3] = {{ca, sa, 0}, {-sa, ca, 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, cb, sb}, {0, -sb, cb}};
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = rz[i][0] * rx[0][j] + rz[i][1] * rx[1][j] + rz[i][2] * rx[2][j];
  TurnCamera(r);
}

void CViewBase::RollCamera(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  // The middle row and column leave the projection direction as it is, so the camera rolls in
  // place.
  const double ry[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
  TurnCamera(ry);
}

// The camera moves to the mirror point behind the focal point; flipVertical also turns the
// view-up over.
void CViewBase::Flip(bool flipVertical) {
  if (!renderers_ || !renderers_->GetRenderer(0)) return;
  double right[3], dop[3], up[3], distance;
  CameraFrame(right, dop, up, &distance);
  const double* f = renderers_->GetCameraFocalPoint(0);
  double position[3];
  viewvec::add_scaled(f, distance, dop, position);
  // Seen from behind with the same view-up, right reverses and the image is mirrored left to
  // right. Reversing the view-up too restores right, so only top and bottom change places.
  if (flipVertical) up[0] = -up[0], up[1] = -up[1], up[2] = -up[2];
  renderers_->SetCameraPosition(0, position);
  renderers_->SetCameraViewUp(0, up);
  UpdateOrientationLabels();
  Reproject();
}

void CViewBase::FlipHorizontal() { Flip(false); }

void CViewBase::FlipVertical() { Flip(true); }

void CViewBase::ResetView() {
  if (renderers_) renderers_->ResetCamera();
}

// Returns false only for a null record. Without a window the record is left as it was; an empty
// region or a failed read gives null pixels, zero size and true.
bool CViewBase::CaptureImage(void* raw) {
  auto* record = static_cast<CaptureRecord*>(raw);
  if (!record || !window_) return record != nullptr;
  window_->Render();
  const int* size = window_->GetSize();
  const int w = size[0], h = size[1];
  // The edges are fractions of the window, turned into inclusive pixel indices: for a width of
  // 512, 0 and 1 become 0 and 511, and the width below is 511 - 0 + 1 = 512.
  const int x0 = static_cast<int>(record->left * (w - 1));
  const int x1 = static_cast<int>(record->right * (w - 1));
  const int y0 = static_cast<int>(record->bottom * (h - 1));
  const int y1 = static_cast<int>(record->top * (h - 1));
  record->pixels = nullptr;
  record->width = record->height = 0;
  if (x1 <= x0 || y1 <= y0) return true;
  // VTK returns a new[] array of three bytes per pixel, owned here and freed after the copy.
  unsigned char* data = window_->GetPixelData(x0, y0, x1, y1, 0);
  if (!data) return true;
  const int width = x1 - x0 + 1, height = y1 - y0 + 1;
  const size_t row = static_cast<size_t>(width) * 3;
  record->pixels = new unsigned char[row * height];
  // VTK delivers the bottom row first; the record gets the top row first. The copy belongs to the
  // receiver of the record and was allocated with new[].
  for (int y = 0; y < height; ++y)
    std::memcpy(record->pixels + row * y, data + row * (height - 1 - y), row);
  record->width = width;
  record->height = height;
  delete[] data;
  return true;
}

// Returns false for an unknown code or arguments that cannot be popped, and mostly true when the
// command is known but its target does not exist yet. Arguments are popped before anything
// changes, so a short buffer leaves the view as it was.
bool CViewBase::Execute(int code, ArgumentBuffer* buffer) {
  if (buffer) buffer->Rewind();
  CActorManager* m = manager_;
  auto popInt = [&](int32_t* v) { return buffer && buffer->PopInt(v); };
  auto popDouble = [&](double* v) { return buffer && buffer->PopDouble(v); };
  int32_t i0 = 0, i1 = 0;
  double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
  switch (code) {
    case 0:
      AttachRenderers();
      return true;
    case 1:
      DetachRenderers();
      return true;
    case 15:
      if (!popDouble(&d0) || !popDouble(&d1)) return false;
      Pan(d0, d1);
      return true;
    case 16:
      if (!popDouble(&d0)) return false;
      RollCamera(d0);
      return true;
    case 17:
      if (!popDouble(&d0) || !popDouble(&d1)) return false;
      // An argument of 30 turns by one radian, about 57 degrees; the roll command above takes its
      // radians undivided.
      RotateCamera(d0 / 30, d1 / 30);
      return true;
    case 18:
      FlipHorizontal();
      return true;
    case 19:
      FlipVertical();
      return true;
    case 20:
      if (!popDouble(&d0)) return false;
      Zoom(d0);
      return true;
    case 28:
      if (window_) window_->SetAbortRender(1);
      return true;
    case 29:
      ResetView();
      return true;
    case 78: {
      if (!buffer) return false;
      auto* r = pop_record<ViewportPointRecord>(buffer);
      if (!r || !renderers_ || !window_) return true;
      const double w[4] = {r->world[0], r->world[1], r->world[2], 1};
      renderers_->SetWorldPoint(0, w);
      renderers_->WorldToDisplay(0);
      const double* d = renderers_->GetDisplayPoint(0);
      double x0, y0, x1, y1;
      renderers_->GetViewport(0, &x0, &y0, &x1, &y1);
      const int* size = window_->GetSize();
      // Subtracts the viewport's lower left corner and half a pixel. In a window 800 wide with x0
      // = 0.25, display x 300.5 gives 300.5 - 200.5 = 100.
      r->viewportX = d[0] - (size[0] * x0 + 0.5);
      r->viewportY = d[1] - (size[1] * y0 + 0.5);
      return true;
    }
    case 83: {
      auto* r = pop_record<LabelRecord>(buffer);
      if (!r) return false;
      // labels_ is ordered top, right, bottom, left, the record left, right, top, bottom. The
      // axial letters A, L, P, R leave as R, L, A, P.
      std::memcpy(r->labels + 0, labels_ + 9, 3);
      std::memcpy(r->labels + 3, labels_ + 3, 3);
      std::memcpy(r->labels + 6, labels_ + 0, 3);
      std::memcpy(r->labels + 9, labels_ + 6, 3);
      return true;
    }
    case 92: {
      auto* r = pop_record<CameraRecord>(buffer);
      if (!r) return false;
      vtkRenderer* ren = renderers_ ? renderers_->GetRenderer(0) : nullptr;
      if (!ren) return true;
      vtkCamera* c = ren->GetActiveCamera();
      c->GetPosition(r->position);
      c->GetFocalPoint(r->focalPoint);
      c->GetViewUp(r->viewUp);
      c->GetClippingRange(r->clippingRange);
      r->parallelScale = c->GetParallelScale();
      return true;
    }
    // Takes the same record that code 92 fills, so a saved camera can be put back. The labels and
    // annotations follow once all camera values are set.
    case 93: {
      auto* r = pop_record<CameraRecord>(buffer);
      if (!r) return false;
      if (!renderers_) return true;
      renderers_->SetCameraFocalPoint(0, r->focalPoint);
      renderers_->SetCameraPosition(0, r->position);
      renderers_->SetCameraViewUp(0, r->viewUp);
      renderers_->SetCameraClippingRange(0, r->clippingRange);
      renderers_->SetCameraParallelScale(0, r->parallelScale);
      UpdateOrientationLabels();
      Reproject();
      return true;
    }
    case 96:
      if (!popDouble(&d0) || !popDouble(&d1) || !popDouble(&d2) || !popDouble(&d3)) return false;
      if (renderers_) renderers_->SetViewport(0, d0, d1, d2, d3);
      // The placeholder gets the same viewport, so detaching blanks the same area. FitView is
      // empty here and left to derived views; re-projection comes after it because a fit may
      // change the camera.
      if (placeholder_) placeholder_->SetViewport(d0, d1, d2, d3);
      FitView();
      Reproject();
      return true;
    case 97: {
      if (!buffer) return false;
      auto* r = pop_record<int32_t>(buffer);
      if (r && m) *r = m->GetAnnotationCount();
      return true;
    }
    case 110:
    case 111:
      if (m) m->ShowSelectionFrame(code == 110);
      return true;
    case 112:
      if (!popInt(&i0)) return false;
      if (m) m->FlagHook(i0);
      return true;
    case 122: {
      int32_t r = 0, g = 0, b = 0;
      if (!popInt(&r) || !popInt(&g) || !popInt(&b)) return false;
      // Maps 0 to 255 onto VTK's 0 to 1. The placeholder keeps its black.
      if (renderers_) renderers_->SetBackground(r / 255.0, g / 255.0, b / 255.0);
      return true;
    }
    case 123:
    case 124:
      if (renderers_ && renderers_->GetRenderer(0))
        renderers_->GetRenderer(0)->SetDraw(code == 123 ? 1 : 0);
      return true;
    case 130: {
      auto* r = pop_record<CaptureRecord>(buffer);
      if (!r) return false;
      return CaptureImage(r);
    }
    case 131:
      if (!buffer || !buffer->Pop(2)) return false;
      if (renderers_) renderers_->GetCameraParallelScale(0);
      return true;
    default:
      break;
  }
  // Codes 78 and 83 lie in this range but have already returned above. Codes in it that no branch
  // knows, such as 49 or 86, are turned down by ExecuteAnnotation.
  if (code >= 40 && code <= 91) {
    if (code == 84 || code == 85 || (code >= 87 && code <= 91)) {
      if (!popInt(&i0) || !popInt(&i1)) return false;
      if (!m) return true;
      switch (code) {
        case 84: m->SetTextVisible(i0, i1); break;
        case 85: m->SetAnchoredTextVisible(i0, i1); break;
        case 87: m->SetRectVisible(i0, i1); break;
        case 88: m->SetGlyphVisible(i0, i1); break;
        case 89: m->SetEllipseVisible(i0, i1); break;
        case 90: m->SetLineVisible(i0, i1); break;
        // Only 91 can reach the default, given the condition above.
        default: m->SetPolygonVisible(i0, i1); break;
      }
      return true;
    }
    if (code == 71) {
      if (!popDouble(&d0) || !popDouble(&d1) || !popDouble(&d2)) return false;
      if (m && m->GetMarkerGlyph()) m->SetMarkerPosition(d0, d1, d2);
      return true;
    }
    if (code == 72) {
      if (!popInt(&i0)) return false;
      if (m) m->SetMarkerVisible(i0);
      return true;
    }
    return ExecuteAnnotation(code, buffer);
  }
  if (code == 101) return ExecuteAnnotation(code, buffer);
  return false;
}

bool CViewBase::ExecuteAnnotation(int code, ArgumentBuffer* buffer) {
  // Checked before the pop, so an unknown code leaves the buffer's read position alone.
  const bool known = (code >= 40 && code <= 48) || (code >= 50 && code <= 70) || code == 101;
  if (!known) return false;
  CActorManager* m = manager_;
  void* raw = nullptr;
  if (!buffer || !buffer->PopPointer(&raw)) return false;
  // The create commands make their actor also without a record.
  if (!m) return true;
  switch (code) {
    // These four read nothing but the id, so a null record is fine: settle_id then leaves the new
    // actor with its own id.
    case 50: settle_id(m->CreateRect(), static_cast<int32_t*>(raw)); return true;
    case 54: settle_id(m->CreateEllipse(), static_cast<int32_t*>(raw)); return true;
    case 58: settle_id(m->CreateGlyph(), static_cast<int32_t*>(raw)); return true;
    case 62: settle_id(m->CreateLine(), static_cast<int32_t*>(raw)); return true;
    default: break;
  }
  if (!raw) return true;
  // Read from the first bytes whatever the record type, so each record whose case uses id has to
  // begin with its int32 id.
  const int32_t id = *static_cast<int32_t*>(raw);
  switch (code) {
    case 40: {
      auto* r = static_cast<TextRecord*>(raw);
      // An id below 1 always makes a new text of that id; the settings then go to the
      // first text of the id.
      CActorText* text = r->id < 1 ? nullptr : m->FindText(r->id);
      if (!text) {
        text = m->CreateText();
        if (!text) return true;
        text->SetId(r->id);
      }
      const int t = r->id;
      // Works on a copy, so the terminator does not alter the caller's text; code 41 writes it
      // into the record instead.
      char value[sizeof r->text];
      std::memcpy(value, r->text, sizeof value);
      value[sizeof value - 1] = 0;
      m->SetTextFontSize(t, r->fontSize);
      m->SetTextPosition(t, r->x, r->y);
      m->SetTextString(t, value);
      m->SetTextColor(t, r->red / 255.0, r->green / 255.0, r->blue / 255.0);
      // The size is measured last because it depends on the font size and string just set. The
      // zeros stand if no size is delivered.
      r->width = r->height = 0;
      m->GetTextSize(t, &r->width, &r->height);
      return true;
    }
    case 41: {
      auto* r = static_cast<TextStringRecord*>(raw);
      r->text[sizeof r->text - 1] = 0;
      m->SetTextString(id, r->text);
      r->width = r->height = 0;
      m->GetTextSize(id, &r->width, &r->height);
      return true;
    }
    case 42: {
      auto* r = static_cast<TextPositionRecord*>(raw);
      m->SetTextPosition(id, r->x, r->y);
      return true;
    }
    case 43: m->RemoveText(id); return true;
    case 44: {
      // An id from 1 up that already exists keeps its text. Unlike the shape commands, this one
      // never writes an id back.
      if (id < 1 || !m->FindAnchoredText(id)) {
        if (CActorText3D* text = m->CreateAnchoredText()) text->SetId(id);
      }
      return true;
    }
    case 45: {
      auto* r = static_cast<AnchoredTextRecord*>(raw);
      m->SetAnchoredTextFontSize(id, r->fontSize);
      m->SetAnchoredTextAnchor(id, r->anchor[0], r->anchor[1], r->anchor[2]);
      m->SetAnchoredTextColor(id, r->red / 255.0, r->green / 255.0, r->blue / 255.0);
      m->GetAnchoredTextBox(id, r->box);
      return true;
    }
    case 46: {
      auto* r = static_cast<AnchoredTextStringRecord*>(raw);
      r->text[sizeof r->text - 1] = 0;
      m->SetAnchoredTextString(id, r->text);
      m->GetAnchoredTextBox(id, r->box);
      return true;
    }
    case 47: {
      auto* r = static_cast<AnchoredTextAnchorRecord*>(raw);
      m->SetAnchoredTextAnchor(id, r->anchor[0], r->anchor[1], r->anchor[2]);
      m->GetAnchoredTextBox(id, r->box);
      return true;
    }
    case 48: m->RemoveAnchoredText(id); return true;
    case 51: m->RemoveRect(id); return true;
    case 52: m->SetRectCorners(id, *static_cast<CornerRecord*>(raw)); return true;
    case 53: m->SetRectStyle(id, *static_cast<StyleRecord*>(raw)); return true;
    case 55: m->RemoveEllipse(id); return true;
    case 56: m->SetEllipseCorners(id, *static_cast<CornerRecord*>(raw)); return true;
    case 57: m->SetEllipseStyle(id, *static_cast<StyleRecord*>(raw)); return true;
    case 59: m->RemoveGlyph(id); return true;
    case 60: {
      auto* r = static_cast<GlyphPositionRecord*>(raw);
      m->SetGlyphPosition(id, r->position[0], r->position[1], r->position[2]);
      return true;
    }
    case 61: m->SetGlyphStyle(id, *static_cast<GlyphStyleRecord*>(raw)); return true;
    case 63: m->RemoveLine(id); return true;
    case 64: m->SetLinePoints(id, *static_cast<LinePointsRecord*>(raw)); return true;
    case 65: m->SetLineStyle(id, *static_cast<StyleRecord*>(raw)); return true;
    case 66: {
      // Kept out of the create switch above because the overlay flag has to be read from the
      // record; a null record therefore creates no polygon.
      auto* r = static_cast<PolygonCreateRecord*>(raw);
      settle_id(m->CreatePolygon(r->overlay != 0), &r->id);
      return true;
    }
    case 67: m->RemovePolygon(id); return true;
    case 68: {
      auto* r = static_cast<PolygonPointsRecord*>(raw);
      // A null array is accepted only with a count of 0, which sets an empty polygon.
      if (r->points || r->count == 0) m->SetPolygonPoints(id, r->points, r->count);
      return true;
    }
    case 69: {
      auto* r = static_cast<PolygonPointsRecord*>(raw);
      CActorPolygon* polygon = m->FindPolygon(id);
      if (!polygon) return true;
      const std::vector<double>& points = polygon->GetPoints();
      // The points are stored flat as x, y, z, so 12 values make 4 points. The new[] array passes
      // to the receiver of the record; for an unknown polygon the record is left unchanged.
      r->count = static_cast<int32_t>(points.size() / 3);
      r->points = new double[points.size()];
      std::copy(points.begin(), points.end(), r->points);
      return true;
    }
    case 70: m->SetPolygonStyle(id, *static_cast<PolygonStyleRecord*>(raw)); return true;
    case 101: {
      auto* r = static_cast<EllipsePointsRecord*>(raw);
      // Only kind 0 is looked up; for other kinds or an unknown id the record stays as it came.
      CActorEllipse* ellipse = r->kind == 0 ? m->FindEllipse(r->id) : nullptr;
      if (ellipse) ellipse->CopyWorldPoints(&r->points, &r->count);
      return true;
    }
    default:
      return false;
  }
}
