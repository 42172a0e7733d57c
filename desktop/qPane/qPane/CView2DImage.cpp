/*
 * Carries out the numbered commands of a slice view, working on a base image layer, an optional
 * fusion layer, an optional volume actor and the camera of renderer 0. Execute pops a command's
 * arguments from the buffer, calls a method or an actor, and for queries writes the answer into
 * the same buffer or the caller's record. The actor pointers are borrowed from the manager, so
 * they are cleared or fetched anew whenever the manager drops its actors. Layout changes go
 * through ShowLayout, which saves the plane axes and camera placement that ResetView reads back.
 * Code that moves the base layer must bring the fusion layer along, usually with SyncFusionLayer.
 */
#include "desktop/qPane/qPane/CView2DImage.h"

#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/ArgumentBuffer.h"
#include "desktop/qPane/qPane/CActorCrossLine.h"
#include "desktop/qPane/qPane/CActorImage.h"
#include "desktop/qPane/qPane/CActorImageStack.h"
#include "desktop/qPane/qPane/CActorManager.h"
#include "desktop/qPane/qPane/CActorRender.h"
#include "desktop/qPane/qPane/CActorVRMulti.h"
#include "desktop/qPane/qPane/CViewData.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"
#include "desktop/qPane/qPane/viewVector.h"


namespace {

constexpr double kPi = 3.14159265358979323846;

// Also works in place, since each component is read before it is written.
void negate(const double v[3], double out[3]) {
  out[0] = -v[0], out[1] = -v[1], out[2] = -v[2];
}

// The point where the line through p along d meets the plane (o, n); false when parallel.
bool intersect_line_plane(const double p[3], const double d[3], const double o[3],
                          const double n[3], double out[3]) {
  // The hit is p + t*d with t = ((o - p).n) / (d.n). With p = (0,0,10), d = (0,0,-1), o = (0,0,4)
  // and n = (0,0,1), the denominator is -1, the numerator -6 and t = 6, which gives (0,0,4).
  // Neither vector has to be of unit length, and t may be negative, so points behind p count too.
  // On false, out is left untouched, which callers rely on.
  const double denom = viewvec::dot(d, n);
  if (std::fabs(denom) < 1e-12) return false;
  const double diff[3] = {o[0] - p[0], o[1] - p[1], o[2] - p[2]};
  viewvec::add_scaled(p, viewvec::dot(diff, n) / denom, d, out);
  return true;
}

}  // namespace

// FocalMiddle is read once here, so a later change of the setting does not reach a view that
// already exists. Nonzero makes SetImagePlane aim the camera at the plane's origin instead of the
// slice centre.
CView2DImage::CView2DImage(HostViewRecord* host, vtkRenderWindow* window)
    : CViewBase(host, window),
      focalMiddle_(CConfigMgr::GetInstance()->GetInt("MPR", "FocalMiddle", 0)) {
  className_ = "CView2DImage";
}

const char* CView2DImage::GetClassName() {
  className_ = "CView2DImage";
  return className_.c_str();
}

// The actors are not deleted here. The pointers are only dropped before the base class releases
// what it holds, so that nothing can reach an actor through them afterwards.
void CView2DImage::Release() {
  imageActor_ = fusionActor_ = nullptr;
  volumeActor_ = nullptr;
  imageStack_ = nullptr;
  CViewBase::Release();
}

void CView2DImage::SetSize(int width, int height) {
  FitView();
  CViewBase::SetSize(width, height);
}

// The sink is stored even without a volume actor, because command 120 and SetViewData hand it to
// an actor fetched later.
void CView2DImage::SetFrameSink(int kind, QMSDK::CCallbackBase* sink) {
  if (kind == 0 && volumeActor_) volumeActor_->SetFrameSink(sink);
  frameSink_ = sink;
}

void CView2DImage::SetVolumeQuality(double factor) {
  if (!volumeActor_) return;
  // Below 1 the stored sample distance stays; otherwise the factor becomes it.
  if (factor < 1) {
    volumeActor_->ApplyImageSampleDistance();
    // VTK reads this as frames per second: 0.001 leaves practically unlimited time for a still
    // image, while the 60 below asks for quick frames during interaction.
    if (window_) window_->SetDesiredUpdateRate(0.001);
  } else {
    volumeActor_->SetImageSampleDistance(static_cast<float>(factor));
    if (window_) window_->SetDesiredUpdateRate(60.0);
  }
}

// Must run after each change of imageStack_, since both layer pointers come from it; without a
// stack both become null. The GPU setting applies to the base layer only, and the fusion layer is
// always switched off it.
void CView2DImage::TakeStackActors() {
  imageActor_ = imageStack_ ? imageStack_->GetBaseLayer() : nullptr;
  fusionActor_ = imageStack_ ? imageStack_->GetFusionLayer() : nullptr;
  if (imageActor_) imageActor_->SetGpuReslice(gpuReslice_);
  if (fusionActor_) fusionActor_->SetGpuReslice(false);
}

CActorImageStack* CView2DImage::CreateImageStack() {
  if (!manager_) return nullptr;
  imageStack_ = manager_->GetImageStack();
  TakeStackActors();
  return imageStack_;
}

// Without automatic orientation this is plainly the axial layout. Otherwise it is the layout that
// the data's own rows and columns span, and nothing is shown when NativePlane finds no match.
void CView2DImage::ShowNative(int index) {
  if (!autoOrientation_) return ShowAxial(index, true);
  const int plane = NativePlane();
  if (plane >= 0) ShowLayout(plane, index, true);
}

// Rebuilds the scene for new data while keeping its make-up: a view that had an image stack or a
// volume actor gets one again, and a view without them stays without.
void CView2DImage::SetViewData(CViewData* data, bool reset) {
  // Both flags have to be taken before the pointers are cleared below, as they are the only record
  // of what to rebuild.
  const bool hadStack = imageStack_ && imageActor_;
  const bool hadVolume = volumeActor_ != nullptr;
  CViewObject::SetViewData(data, reset);
  // Fusion data does not outlive the base data, so the manager is given null for both.
  if (!data) fusionData_ = nullptr;
  if (!manager_) return;
  manager_->Clear();
  renderers_->RemoveAllObservers();
  renderers_->RemoveAllViewProps();
  manager_->SetViewData(data);
  manager_->SetFusionData(fusionData_);
  imageStack_ = nullptr;
  imageActor_ = fusionActor_ = nullptr;
  volumeActor_ = nullptr;
  if (!data) return;
  if (hadStack) {
    CreateImageStack();
    // Without reset the new stack is fetched but no layout is chosen, so the camera is not placed
    // here.
    if (reset) ShowNative(-1);
  }
  if (hadVolume && (volumeActor_ = manager_->GetVolumeActor()) && frameSink_)
    volumeActor_->SetFrameSink(frameSink_);
  UpdateOrientationLabels();
}

void CView2DImage::SetFusionData(CViewData* data, bool sync) {
  fusionData_ = data;
  if (!manager_) return;
  manager_->SetFusionData(data);
  if (!imageStack_) return;
  imageStack_->SetFusionData(data);
  fusionActor_ = imageStack_->GetFusionLayer();
  if (!fusionActor_) return;
  fusionActor_->SetGpuReslice(false);
  int ramp[256];
  // Packed colours carry red in bits 16 to 23, as command 25 also unpacks them. The default fusion
  // table is therefore a black to red ramp: entry 0 is 0 and entry 255 is 0xFF0000.
  for (int i = 0; i < 256; ++i) ramp[i] = i << 16;
  fusionActor_->SetColorTable(ramp, 256, true);
  // The fusion layer has to be in the same mode as the base layer before it takes over the base
  // layer's plane, which may be tilted.
  if (imageActor_ && imageActor_->IsOblique())
    fusionActor_->EnterObliqueMode();
  else
    fusionActor_->LeaveObliqueMode();
  if (sync) SyncFusionLayer();
}

// Copies slab thickness and plane from the base layer to the fusion layer, never the other way
// round. It does nothing if either layer is missing or the base layer has no plane to give.
void CView2DImage::SyncFusionLayer() {
  if (!imageActor_ || !fusionActor_) return;
  double o[3], x[3], y[3], n[3];
  if (!imageActor_->GetSlicePlane(o, x, y, n)) return;
  fusionActor_->SetSlabThickness(imageActor_->GetSlabThickness());
  fusionActor_->SetSlicePlane(o, x, y, n);
}

bool CView2DImage::DisplayToWorld(double x, double y, double out[3]) const {
  vtkRenderer* ren = renderers_ ? renderers_->GetRenderer(0) : nullptr;
  if (!ren) return false;
  // Display depth 0 lies on the near clipping plane, so the result is a point in front of the
  // slice, not on it. Callers project it onto the plane themselves.
  ren->SetDisplayPoint(x, y, 0);
  ren->DisplayToWorld();
  const double* w = ren->GetWorldPoint();
  // World points are homogeneous: the coordinates are valid only after division by w, and a w of 0
  // has no finite point.
  if (w[3] == 0) return false;
  for (int i = 0; i < 3; ++i) out[i] = w[i] / w[3];
  return true;
}

// The image layer's plane takes precedence; the volume actor is asked only when there is no image
// layer or it has no plane.
bool CView2DImage::CurrentPlane(double o[3], double x[3], double y[3], double n[3]) {
  if (imageActor_ && imageActor_->GetSlicePlane(o, x, y, n)) return true;
  return volumeActor_ && volumeActor_->GetSlicePlane(o, x, y, n);
}

// Sends a line from the near plane along the camera's direction of projection to the current
// slice. The same direction serves every display point, which matches a parallel projection. On
// false, out keeps its former contents.
bool CView2DImage::DisplayToPlane(double x, double y, double out[3]) {
  if (!imageActor_ && !volumeActor_) return false;
  double p[3], o[3], ax[3], ay[3], n[3];
  if (!DisplayToWorld(x, y, p) || !CurrentPlane(o, ax, ay, n)) return false;
  return intersect_line_plane(p, renderers_->GetCameraDirectionOfProjection(0), o, n, out);
}

// Shifts the slice d along its normal and takes the camera with it at unchanged distance. With
// origin (0,0,10), normal (0,0,1), d = 2 and a camera distance of 100, the origin and focal point
// become (0,0,12) and the camera goes to (0,0,-88). A view with only a volume actor is not moved.
void CView2DImage::MovePlane(double d) {
  double o[3], x[3], y[3], n[3];
  if (!imageActor_ || !imageActor_->GetSlicePlane(o, x, y, n)) return;
  viewvec::add_scaled(o, d, n, o);
  imageActor_->SetSlicePlane(o, x, y, n);
  const double distance = renderers_->GetCameraDistance(0);
  double position[3];
  viewvec::add_scaled(o, -distance, n, position);
  renderers_->SetCameraFocalPoint(0, o);
  renderers_->SetCameraPosition(0, position);
  Reproject();
  SyncFusionLayer();
}

void CView2DImage::SetPlane(const PlaneRecord& r) {
  // The 2D layers first; the volume actor then places the camera of renderer 0 last.
  if (imageActor_) SetImagePlane(r);
  if (volumeActor_) {
    volumeActor_->SetSlicePlane(r.origin, r.axisX, r.axisY, r.normal);
    UpdateOrientationLabels();
  }
}

// Needs imageActor_, which SetPlane checks before the call. The camera keeps its distance but is
// turned to look along the normal of the record.
void CView2DImage::SetImagePlane(const PlaneRecord& r) {
  imageActor_->SetSlicePlane(r.origin, r.axisX, r.axisY, r.normal);
  if (fusionActor_) fusionActor_->SetSlicePlane(r.origin, r.axisX, r.axisY, r.normal);
  double focal[3];
  if (focalMiddle_)
    std::copy(r.origin, r.origin + 3, focal);
  else
    imageActor_->GetSliceCentre(focal);
  double position[3], up[3];
  viewvec::add_scaled(focal, -renderers_->GetCameraDistance(0), r.normal, position);
  // axisY runs down the screen, so the camera's up vector is its opposite.
  negate(r.axisY, up);
  renderers_->SetCameraFocalPoint(0, focal);
  renderers_->SetCameraPosition(0, position);
  renderers_->SetCameraViewUp(0, up);
  // Kept because ResetView derives the view up from planeY_ and command 94 returns both axes.
  std::copy(r.axisX, r.axisX + 3, planeX_);
  std::copy(r.axisY, r.axisY + 3, planeY_);
  UpdateOrientationLabels();
}

// Axis 0 turns the plane about its own x axis, any other value about its y axis. For 90 degrees
// about x, c = 0 and s = 1, so the new y is -n and the new normal is the old y. The camera is not
// moved.
void CView2DImage::RotatePlane(int degrees, int axis) {
  const double t = degrees * kPi / 180.0, c = std::cos(t), s = std::sin(t);
  // Columns (x, y, n) times Rx(t) or Ry(t); origin kept.
  auto turn = [&](double x[3], double y[3], double n[3]) {
    // The turned axes are built in separate arrays because each result needs the old values of two
    // axes; writing in place would mix old and new.
    double nx[3], ny[3], nn[3];
    for (int i = 0; i < 3; ++i) {
      nx[i] = axis == 0 ? x[i] : c * x[i] + s * n[i];
      ny[i] = axis == 0 ? c * y[i] - s * n[i] : y[i];
      nn[i] = axis == 0 ? s * y[i] + c * n[i] : -s * x[i] + c * n[i];
    }
    std::copy(nx, nx + 3, x), std::copy(ny, ny + 3, y), std::copy(nn, nn + 3, n);
  };
  double o[3], x[3], y[3], n[3];
  if (imageActor_ && imageActor_->GetSlicePlane(o, x, y, n)) {
    turn(x, y, n);
    imageActor_->SetSlicePlane(o, x, y, n);
  }
  // The volume actor is turned from its own plane, not from that of the image layer, so the two
  // keep any difference they had.
  if (volumeActor_ && volumeActor_->GetSlicePlane(o, x, y, n)) {
    turn(x, y, n);
    volumeActor_->SetSlicePlane(o, x, y, n);
  }
  UpdateOrientationLabels();
}

// With an image layer the record is not taken literally: the focal point is pulled onto the slice,
// and the position is rebuilt from the present viewing direction and the record's distance. The
// slice thus stays in focus and the view does not tilt. With only a volume actor both points are
// used as they are.
void CView2DImage::SetCamera(const CameraRecord& r) {
  if (!imageActor_ && !volumeActor_) return;
  double p[3], c[3], o[3], x[3], y[3], n[3];
  std::copy(r.position, r.position + 3, p);
  std::copy(r.focalPoint, r.focalPoint + 3, c);
  if (imageActor_ && imageActor_->GetSlicePlane(o, x, y, n)) {
    const double distance = viewvec::distance(c, p);
    const double* dop = renderers_->GetCameraDirectionOfProjection(0);
    const double dir[3] = {dop[0], dop[1], dop[2]};
    // Signed offset of the focal point from the plane, scaled by the normal's length. For c =
    // (5,5,12), o = (0,0,10) and n = (0,0,1) it is 2, and the next line moves c to (5,5,10).
    // Dividing by n.n keeps this right for a normal that is not of unit length.
    const double off = viewvec::dot(c, n) - viewvec::dot(o, n);
    viewvec::add_scaled(c, -off / viewvec::dot(n, n), n, c);
    viewvec::add_scaled(c, -distance, dir, p);
  }
  renderers_->SetCameraFocalPoint(0, c);
  renderers_->SetCameraPosition(0, p);
  renderers_->SetCameraViewUp(0, r.viewUp);
  renderers_->SetCameraClippingRange(0, r.clippingRange);
  renderers_->SetCameraParallelScale(0, r.parallelScale);
  UpdateOrientationLabels();
  Reproject();
}

// Unlike DisplayToPlane this uses the image layer only, with no fallback to the volume actor. On
// false the record's world point is unchanged.
bool CView2DImage::PickPlanePoint(PickRecord* r) {
  if (!r || !imageActor_) return false;
  double p[3], o[3], x[3], y[3], n[3];
  if (!DisplayToWorld(r->displayX, r->displayY, p) || !imageActor_->GetSlicePlane(o, x, y, n))
    return false;
  return intersect_line_plane(p, renderers_->GetCameraDirectionOfProjection(0), o, n, r->world);
}

void CView2DImage::ProbePixel(ProbeRecord* r) {
  std::fill(r->world, r->world + 3, 0.0);
  // This value is what the caller sees when there is no visible image layer to probe.
  r->value = -100000.0f;
  if (!imageActor_) return;
  DisplayToPlane(r->displayX, r->displayY, r->world);
  // A hidden layer still gives the world position, filled in just above, but no pixel value.
  if (!imageActor_->GetVisibility()) return;
  r->value = imageActor_->ProbeValue(r->world);
  int index[2];
  imageActor_->ProbeIndex(r->world, index);
  r->extra = index[0];
}

// Layouts.

void CView2DImage::Column(int c, double out[3]) const {
  vtkMatrix4x4* w = viewData_->GetWorldMatrix();
  for (int i = 0; i < 3; ++i) out[i] = w->GetElement(i, c);
}

void CView2DImage::VolumeCentre(double c[3]) const {
  vtkImageData* image = viewData_->GetImage();
  int dims[3] = {0, 0, 0};
  double spacing[3] = {1, 1, 1};
  if (image) {
    image->GetDimensions(dims);
    image->GetSpacing(spacing);
  }
  // Half the extent along each data axis. With 512 pixels at 0.5 spacing that is 128. The final 1
  // makes the matrix add its translation, and without an image the result is just that
  // translation.
  const double half[4] = {dims[0] * spacing[0] / 2, dims[1] * spacing[1] / 2,
                          dims[2] * spacing[2] / 2, 1};
  double out[4];
  viewData_->GetWorldMatrix()->MultiplyPoint(half, out);
  std::copy(out, out + 3, c);
}

// Names the layout spanned by the data's own rows and columns: 0 axial, 1 sagittal, 2 coronal. It
// returns -1 without data or when the label sum fits none of the three.
int CView2DImage::NativePlane() const {
  if (!viewData_) return -1;
  double right[3], down[3];
  Column(0, right);
  Column(1, down);
  char labels[12];
  PatientOrientationLabels(right, down, labels);
  switch (OrientationLabelSum(labels)) {
    case 301: return 1;
    case 303: return 0;
    case 314: return 2;
    default: return -1;
  }
}

// Finds which pair of data axes spans the wanted layout. The result is the index of the pair, not
// a layout: if the data's rows and columns are sagittal, wanted = 1 returns 0, because pair (0,1)
// already matches. wanted must be 0 to 2, since it indexes kSums.
int CView2DImage::MatchDataPlane(int wanted) const {
  if (!viewData_) return -1;
  static const int kPairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
  static const int kSums[3] = {303, 301, 314};
  for (int k = 0; k < 3; ++k) {
    double right[3], down[3];
    Column(kPairs[k][0], right);
    Column(kPairs[k][1], down);
    char labels[12];
    PatientOrientationLabels(right, down, labels);
    if (OrientationLabelSum(labels) == kSums[wanted]) return k;
  }
  return -1;
}

// Picks the right (a), down (b) and depth (n) vectors from the world matrix, has the actor show
// the slice, places the camera, saves that placement and lets ResetView fit it.
void CView2DImage::ShowLayout(int wanted, int index, bool reset) {
  if (!imageActor_ || !viewData_) return;
  double c[3], col[3][3];
  VolumeCentre(c);
  for (int i = 0; i < 3; ++i) Column(i, col[i]);
  double a[3], b[3], n[3];
  auto show = [&](int orientation) {
    if (orientation == 0) imageActor_->ShowAxial(index, reset);
    if (orientation == 1) imageActor_->ShowSagittal(index, reset);
    if (orientation == 2) imageActor_->ShowCoronal(index, reset);
  };
  double position[3], up[3];
  if (!autoOrientation_) {
    // Fixed frames: a to the right, b downward, n away from the viewer.
    if (wanted == 0) {
      std::copy(col[0], col[0] + 3, a), std::copy(col[1], col[1] + 3, b);
      std::copy(col[2], col[2] + 3, n);
    } else if (wanted == 1) {
      // In all three fixed frames n is a x b for a right-handed matrix, so changing the sign of
      // one vector means changing another. Here col1 x -col2 gives -col0.
      std::copy(col[1], col[1] + 3, a), negate(col[2], b), negate(col[0], n);
    } else {
      std::copy(col[0], col[0] + 3, a), negate(col[2], b), std::copy(col[1], col[1] + 3, n);
    }
    show(wanted);
    // The camera steps back from the centre against n; ResetView fits the distance later. With an
    // identity matrix, layout 0 and centre (100,100,50), the position is (100,100,49) and up is
    // (0,-1,0).
    viewvec::add_scaled(c, -1, n, position);
    negate(b, up);
    std::copy(a, a + 3, planeX_);
    std::copy(b, b + 3, planeY_);
  } else {
    const int k = MatchDataPlane(wanted);
    // Nothing has been changed yet, so data that matches no layout leaves the view as it was.
    if (k < 0) return;
    // The actor counts in data axes, so it gets the matched pair k and not the wanted layout.
    show(k);
    if (k == 0) {
      std::copy(col[0], col[0] + 3, a), std::copy(col[1], col[1] + 3, b);
      std::copy(col[2], col[2] + 3, n);
    } else if (k == 1) {
      std::copy(col[1], col[1] + 3, a), std::copy(col[2], col[2] + 3, b);
      std::copy(col[0], col[0] + 3, n);
    } else {
      std::copy(col[0], col[0] + 3, a), std::copy(col[2], col[2] + 3, b), negate(col[1], n);
    }
    char labels[12];
    PatientOrientationLabels(a, b, labels);
    // Directions of the groups top, right, bottom, left; the last group with A, S or R wins.
    double dirs[4][3];
    negate(b, dirs[0]);
    std::copy(a, a + 3, dirs[1]);
    std::copy(b, b + 3, dirs[2]);
    negate(a, dirs[3]);
    const double* dA = nullptr;
    const double* dS = nullptr;
    const double* dR = nullptr;
    for (int g = 0; g < 4; ++g) {
      const char letter = labels[g * 3];
      if (letter == 'A') dA = dirs[g];
      if (letter == 'S') dS = dirs[g];
      if (letter == 'R') dR = dirs[g];
    }
    double D[3], U[3];
    // The order of tests matters. A with R puts A at the top and R at the left, S with A puts S up
    // and A left, and S with R puts S up and R left. For labels A, L, P, R (top, right, bottom,
    // left), dA = -b and dR = -a, so D = b x a = -n and U = b, which is the same view as fixed
    // layout 0.
    if (dA && dR) {
      viewvec::cross(dA, dR, D), negate(dA, U);
    } else if (dA && dS) {
      viewvec::cross(dS, dA, D), negate(dS, U);
    } else if (dS && dR) {
      viewvec::cross(dS, dR, D), negate(dS, U);
    } else {
      std::copy(n, n + 3, D), negate(b, U);
    }
    viewvec::normalize(D);
    viewvec::normalize(U);
    viewvec::add_scaled(c, 1, D, position);
    negate(U, up);
    std::copy(a, a + 3, planeX_);
    std::copy(U, U + 3, planeY_);
  }
  renderers_->SetCameraFocalPoint(0, c);
  renderers_->SetCameraPosition(0, position);
  renderers_->SetCameraViewUp(0, up);
  int window = 0, level = 0;
  // ResetView puts back the data's default window and level, so the user's values are held here
  // and restored after it.
  imageActor_->GetWindowLevel(window, level);
  // Must be saved before ResetView, which places the camera from these two members.
  std::copy(position, position + 3, savedPosition_);
  std::copy(c, c + 3, savedFocal_);
  ResetView();
  imageActor_->SetWindowLevel(window, level);
  SyncFusionLayer();
  UpdateOrientationLabels();
}

void CView2DImage::ResetView() {
  CViewBase::ResetView();
  if (!imageActor_ || !viewData_) {
    CViewBase::ResetView();
    return;
  }
  float window = 0, level = 0;
  viewData_->GetDefaultWindowLevel(window, level);
  imageActor_->SetWindowLevel(static_cast<int>(window), static_cast<int>(level));
  double up[3];
  negate(planeY_, up);
  renderers_->SetCameraViewUp(0, up);
  renderers_->SetCameraFocalPoint(0, savedFocal_);
  renderers_->SetCameraPosition(0, savedPosition_);
  double bounds[6];
  viewData_->GetWorldBounds(bounds);
  // This sets a camera that takes in the whole volume; FitView must follow, because it replaces
  // the zoom with one fitted to the slice alone.
  renderers_->ResetCamera(0, bounds);
  FitView();
  UpdateOrientationLabels();
  Reproject();
}

// Fits the parallel scale to the slice as seen on screen. The four corners are projected to view
// coordinates, the outermost ones are mapped back to world, and their distances give the slice's
// width and height in world units.
void CView2DImage::FitView() {
  if (!imageActor_ || !renderers_) return;
  double corners[4][3];
  imageActor_->GetSliceCorners(corners);
  double minX = 99999, maxX = -99999, minY = 99999, maxY = -99999;
  double left[3] = {}, right[3] = {}, bottom[3] = {}, top[3] = {};
  for (auto& corner : corners) {
    double x = corner[0], y = corner[1], z = corner[2];
    renderers_->WorldToView(0, &x, &y, &z);
    auto back = [&](double vx, double vy, double out[3]) {
      double wx = vx, wy = vy, wz = 0;
      renderers_->ViewToWorld(0, &wx, &wy, &wz);
      out[0] = wx, out[1] = wy, out[2] = wz;
    };
    // The extreme is mapped back with the other view coordinate at 0, so that left to right
    // measures pure width and bottom to top pure height.
    if (x < minX) minX = x, back(x, 0, left);
    if (x > maxX) maxX = x, back(x, 0, right);
    if (y < minY) minY = y, back(0, y, bottom);
    if (y > maxY) maxY = y, back(0, y, top);
  }
  const double w = viewvec::distance(right, left), h = viewvec::distance(top, bottom);
  const int* size = renderers_->GetSize(0);
  if (!size || size[0] <= 0 || size[1] <= 0 || h <= 0) return;
  // Ratio of the slice's aspect to the viewport's. VTK's parallel scale is half the visible
  // height, so a slice that is relatively taller needs h / 2. A 400 by 200 slice in a 500 by 500
  // viewport has e = 2 and gets 100 * 2 = 200, which makes exactly 400 visible across.
  const double e = (w / h) / (static_cast<double>(size[0]) / size[1]);
  renderers_->SetCameraParallelScale(0, e <= 1 ? h / 2 : h / 2 * e);
}

// Live slices.

void CView2DImage::UpdateImage(const char* identityA, const char* identityB, const void* pixels,
                               size_t bytes, int width, int height, double spacingX,
                               double spacingY, const double matrix[16]) {
  // Replaces the pixels of a one-slice image in place. Size, type and byte count are checked
  // before the first write, so a frame that does not fit is dropped and the old one stays
  // complete.
  if (!viewData_ || !pixels || !matrix) return;
  vtkImageData* image = viewData_->GetImage();
  if (!image) return;
  int dims[3];
  image->GetDimensions(dims);
  if (dims[0] != width || dims[1] != height || dims[2] != 1) return;
  const bool isFloat = image->GetScalarType() == VTK_FLOAT;
  const size_t count = static_cast<size_t>(width) * height;
  // Float images take 4 bytes a pixel and others 2, so 512 by 512 pixels of 16 bits must come as
  // 524288 bytes.
  if (bytes != count * (isFloat ? 4 : 2) || image->GetScalarSize() != (isFloat ? 4 : 2)) return;
  double spacing[3];
  image->GetSpacing(spacing);
  // The new spacing is always stored; the tolerance only decides whether the view is centred and
  // fitted again at the end.
  const bool spacingChanged =
      std::fabs(spacing[0] - spacingX) > 0.01 || std::fabs(spacing[1] - spacingY) > 0.01;
  image->SetSpacing(spacingX, spacingY, spacing[2]);
  // Series values become stored values as the image manager stored them.
  const double shift = viewData_->GetValueShift(), scale = viewData_->GetValueScale();
  void* out = image->GetScalarPointer();
  for (size_t i = 0; i < count; ++i) {
    if (isFloat) {
      float v;
      // Copied byte by byte because the incoming buffer need not be aligned for the type.
      std::memcpy(&v, static_cast<const char*>(pixels) + i * 4, 4);
      static_cast<float*>(out)[i] = static_cast<float>((v + shift) * scale);
    } else {
      int16_t v;
      std::memcpy(&v, static_cast<const char*>(pixels) + i * 2, 2);
      // Input is read as signed even when the image stores unsigned values; rounding and clamping
      // happen before the cast so that values cannot wrap. With shift 1024 and scale 1, -1000 is
      // stored as 24, while -2000 gives -976 and becomes 0 in an unsigned image.
      const double stored = std::round((v + shift) * scale);
      const double lo = image->GetScalarTypeMin(), hi = image->GetScalarTypeMax();
      const double clamped = std::min(hi, std::max(lo, stored));
      if (image->GetScalarType() == VTK_SHORT)
        static_cast<int16_t*>(out)[i] = static_cast<int16_t>(clamped);
      else
        static_cast<uint16_t*>(out)[i] = static_cast<uint16_t>(clamped);
    }
  }
  // Writing through the raw pointer does not tell VTK about the change, so without this call the
  // pipeline could go on showing the old pixels.
  image->Modified();
  vtkMatrix4x4* world = viewData_->GetWorldMatrix();
  bool changed = false;
  for (int i = 0; i < 16; ++i) {
    // The incoming matrix is row by row: entry 7 is row 1, column 3, the y translation.
    if (world->GetElement(i / 4, i % 4) != matrix[i]) {
      world->SetElement(i / 4, i % 4, matrix[i]);
      changed = true;
    }
  }
  if (changed) world->Modified();
  if (imageActor_) imageActor_->UpdatePropPose();
  // A null identity never counts as the same, so such a frame always takes the path that shows the
  // native layout anew.
  const bool same = identityA && identityB &&
                    std::strcmp(identityA, viewData_->GetIdentityTextA()) == 0 &&
                    std::strcmp(identityB, viewData_->GetIdentityTextB()) == 0;
  if (!same) {
    viewData_->SetIdentityTexts(identityA ? identityA : "", identityB ? identityB : "");
    ShowNative(-1);
    return;
  }
  if (!imageActor_) return;
  // Distance and direction are read before the camera is moved, so a further frame of the same
  // series keeps the viewer's angle.
  const double distance = renderers_->GetCameraDistance(0);
  const double* dop = renderers_->GetCameraDirectionOfProjection(0);
  const double dir[3] = {dop[0], dop[1], dop[2]};
  double focal[3];
  if (spacingChanged) {
    VolumeCentre(focal);
  } else {
    double o[3], x[3], y[3], n[3];
    const double* f = renderers_->GetCameraFocalPoint(0);
    std::copy(f, f + 3, focal);
    // With unchanged spacing the viewer's pan is kept: the focal point is only shifted along the
    // normal onto the slice, which may have moved with the new matrix.
    if (imageActor_->GetSlicePlane(o, x, y, n)) {
      const double off = viewvec::dot(focal, n) - viewvec::dot(o, n);
      viewvec::add_scaled(focal, -off / viewvec::dot(n, n), n, focal);
    }
  }
  double position[3];
  viewvec::add_scaled(focal, -distance, dir, position);
  renderers_->SetCameraFocalPoint(0, focal);
  renderers_->SetCameraPosition(0, position);
  if (spacingChanged) FitView();
}

// Commands.

bool CView2DImage::Execute(int code, ArgumentBuffer* buffer) {
  if (buffer) buffer->Rewind();
  int32_t i0 = 0, i1 = 0;
  double d[6] = {};
  // Arguments come off in the order the sender pushed them, so the order of these helper calls in
  // a case is part of the command's format.
  auto ints = [&](int n) {
    if (!buffer) return false;
    bool ok = buffer->PopInt(&i0);
    if (n > 1) ok = ok && buffer->PopInt(&i1);
    return ok;
  };
  auto doubles = [&](int n) {
    if (!buffer) return false;
    for (int i = 0; i < n; ++i)
      if (!buffer->PopDouble(&d[i])) return false;
    return true;
  };
  // Null can mean no buffer, a failed pop or a null pointer that was really sent. Cases that
  // accept a sent null check Failed() to tell these apart.
  auto record = [&]() -> void* {
    void* r = nullptr;
    if (buffer) buffer->PopPointer(&r);
    return r;
  };
  CActorImage* image = imageActor_;
  CActorImage* fusion = fusionActor_;
  switch (code) {
    case 2:
    case 3:
    case 4:
    case 5: {
      // Without a buffer the index is -1, the value this class also passes when it shows the
      // native layout itself.
      int32_t index = -1;
      if (buffer && !buffer->PopInt(&index)) return false;
      if (code == 2) ShowAxial(index, true);
      if (code == 3) ShowNative(index);
      if (code == 4) ShowSagittal(index, true);
      if (code == 5) ShowCoronal(index, true);
      return true;
    }
    case 6:
    case 7:
    case 8:
      if (!buffer) return true;
      if (!doubles(3)) return false;
      // Code minus 6 is the layout, so 7 means sagittal. The point is first turned into a slice
      // index of that layout.
      if (image) ShowLayout(code - 6, image->GetSliceIndexOfPoint(code - 6, d[0], d[1], d[2]),
                            false);
      return true;
    case 9:
    case 10:
      if (!ints(1)) return false;
      if (image) code == 9 ? image->NextSlice(i0) : image->PreviousSlice(i0);
      SyncFusionLayer();
      return true;
    case 11:
      if (!ints(1) || !image) return false;
      // An unchanged index is skipped, which saves a new reslice and a fusion update.
      if (image->GetSliceIndex() != i0) {
        image->SetSliceIndex(i0);
        SyncFusionLayer();
      }
      return true;
    case 12:
      if (!buffer) return true;
      if (!doubles(3)) return false;
      if (image) {
        image->MoveSliceToPoint(d[0], d[1], d[2]);
        SyncFusionLayer();
      }
      return true;
    case 13:
    case 14:
      if (!doubles(1)) return false;
      MovePlane(code == 13 ? d[0] : -d[0]);
      return true;
    case 22:
    case 23:
      for (CActorImage* a : {image, fusion})
        if (a) code == 22 ? a->EnterObliqueMode() : a->LeaveObliqueMode();
      return true;
    case 25:
    case 26: {
      void* colors = buffer ? buffer->Pop(0) : nullptr;
      if (!buffer || !ints(1) || buffer->Failed()) return false;
      const int* table = static_cast<const int*>(colors);
      if (code == 25) {
        if (image && table) image->SetColorTable(table, i0, false);
        // The first table entry also becomes the background, so the area around the image has the
        // colour of the lowest value. 0xFF8000 gives about 1.0, 0.5 and 0.
        if (table && renderers_)
          renderers_->SetBackground(((table[0] >> 16) & 0xff) / 255.0,
                                    ((table[0] >> 8) & 0xff) / 255.0, (table[0] & 0xff) / 255.0);
      } else if (fusion && table) {
        fusion->SetColorTable(table, i0, true);
      }
      return true;
    }
    case 27: {
      auto* r = static_cast<ProbeRecord*>(record());
      if (!r) return false;
      ProbePixel(r);
      return true;
    }
    case 30:
    case 31:
    case 32:
      if (!ints(2)) return false;
      if (code == 30 && image) image->AdjustWindowLevel(i0, i1);
      if (code == 31 && image) image->SetWindowLevel(i0, i1);
      if (code == 31 && volumeActor_) volumeActor_->SetWindowLevel(i0, i1);
      if (code == 32 && fusion) fusion->SetWindowLevel(i0, i1);
      return true;
    case 33:
      if (!buffer) return false;
      // Queries reuse the argument buffer for their answer; the rewind makes the result start at
      // the front, where the caller reads it.
      buffer->Rewind();
      buffer->PushInt(image ? image->GetSliceCount() : 0);
      return true;
    case 34: {
      auto* r = static_cast<float*>(record());
      if (!buffer || buffer->Failed()) return false;
      if (r && image) {
        image->SetOpacity(*r);
        if (window_) window_->SetLineSmoothing(*r >= 1 ? 1 : 0);
      }
      return true;
    }
    case 35:
      if (!doubles(1)) return false;
      if (window_) window_->SetDesiredUpdateRate(d[0]);
      // The rate selects the reslice quality as well: below 1 means a still image and full
      // quality, anything else the fast path.
      for (CActorImage* a : {image, fusion})
        if (a) d[0] < 1 ? a->UseFullQualityReslice() : a->UseFastReslice();
      return true;
    case 39:
      if (!doubles(1)) return false;
      for (CActorImage* a : {image, fusion})
        if (a) a->AddSlabThickness(d[0]);
      return true;
    case 49: {
      auto* r = static_cast<int32_t*>(record());
      if (!buffer || buffer->Failed()) return false;
      if (r && image) image->SetImageFilter(*r);
      return true;
    }
    case 73:
      if (!doubles(3)) return false;
      if (manager_ && manager_->GetCrossLine()) manager_->SetCrossLineCenter(d);
      return true;
    case 74:
      // The sender must push six doubles, the two axes, before the two integers.
      if (!doubles(6) || !ints(2)) return false;
      if (manager_ && manager_->GetCrossLine()) {
        CActorCrossLine* line = manager_->GetCrossLine();
        line->SetAxes(d, d + 3, static_cast<unsigned>(i0), static_cast<unsigned>(i1));
        manager_->SetCrossLineCenter(line->GetCenter());
      }
      return true;
    case 75:
    case 76:
      // Shows or hides an existing cross line; none is made here.
      if (CActorCrossLine* line = manager_ ? manager_->FindCrossLine() : nullptr)
        line->SetVisibility(code == 75 ? 1 : 0);
      return true;
    case 77:
      return PickPlanePoint(static_cast<PickRecord*>(record()));
    case 79:
    case 80: {
      CActorImage* a = code == 79 ? image : fusion;
      // Only the base query falls back to the volume actor; its values are cut to whole numbers,
      // so 400.7 is returned as 400.
      const bool volume = code == 79 && !a && volumeActor_;
      if ((!a && !volume) || !buffer) return false;
      int window = 0, level = 0;
      if (a) {
        a->GetWindowLevel(window, level);
      } else {
        double w = 0, l = 0;
        volumeActor_->GetWindowLevel(w, l);
        window = static_cast<int>(w), level = static_cast<int>(l);
      }
      buffer->Rewind();
      buffer->PushInt(window);
      buffer->PushInt(level);
      return true;
    }
    case 81:
      if (!image || !buffer) return false;
      buffer->Rewind();
      buffer->PushInt(image->GetSliceIndex());
      buffer->PushInt(image->GetSliceCount());
      return true;
    case 82:
      if (!image || !buffer) return false;
      buffer->Rewind();
      buffer->PushDouble(image->GetSlabThickness());
      return true;
    case 93: {
      auto* r = static_cast<CameraRecord*>(record());
      if (!r) return false;
      SetCamera(*r);
      return true;
    }
    case 94: {
      auto* r = static_cast<double*>(record());
      if (!r || !image) return false;
      // The caller's memory must hold six doubles, the x axis followed by the y axis.
      std::copy(planeX_, planeX_ + 3, r);
      std::copy(planeY_, planeY_ + 3, r + 3);
      return true;
    }
    case 98:
      if (!buffer) return true;
      if (!ints(1)) return false;
      if (image) image->SetRenderMode(i0);
      if (i0 == 4 && imageStack_ && imageStack_->GetBaseLayer())
        imageStack_->GetBaseLayer()->SetViewDirection(
            renderers_->GetCameraDirectionOfProjection(0));
      return true;
    case 99:
      if (!buffer) return true;
      if (!doubles(1)) return false;
      // Both layers and the cross line take the same thickness, so the slab drawn by the line
      // agrees with the one shown.
      for (CActorImage* a : {image, fusion})
        if (a) a->SetSlabThickness(d[0]);
      if (manager_ && manager_->GetCrossLine()) {
        CActorCrossLine* line = manager_->GetCrossLine();
        line->SetThickness(d[0]);
        manager_->SetCrossLineCenter(line->GetCenter());
      }
      return true;
    case 100: {
      auto* r = static_cast<SliceImage*>(record());
      if (!buffer || buffer->Failed()) return false;
      if (r && image) image->GetSliceImage(r, false);
      return true;
    }
    case 102: {
      auto* r = static_cast<double*>(record());
      if (!buffer || buffer->Failed()) return false;
      if (r && image) image->GetSliceCentre(r);
      return true;
    }
    case 103:
    case 104:
      if (!ints(1)) return false;
      if (CActorImage* a = code == 103 ? image : fusion) a->SetLogScale(i0);
      return true;
    case 105:
      if (!doubles(1)) return false;
      if (fusion) fusion->SetOpacity(d[0]);
      return true;
    case 106:
    case 107:
    case 108:
    case 109: {
      auto* r = static_cast<ImageDisplayState*>(record());
      if (!buffer || buffer->Failed()) return false;
      CActorImage* a = code < 108 ? image : fusion;
      if (!r || !a) return true;
      if (code == 106 || code == 108) {
        a->GetDisplayState(r);
        r->alphaRamp = code == 106 ? 0 : 1;
      } else {
        a->SetDisplayState(r);
      }
      return true;
    }
    case 113:
    case 114:
      return ints(1);  // no visible effect
    case 115:
      if (!doubles(1)) return false;
      if (image) image->RefineSlabSampling();
      return true;
    case 116: {
      auto* r = static_cast<PlaneRecord*>(record());
      if (!r) return false;
      SetPlane(*r);
      return true;
    }
    case 117:
    case 118:
      if (!ints(1)) return false;
      RotatePlane(i0, code == 117 ? 0 : 1);
      return true;
    case 119:
      // The manager drops the stack, so the three pointers into it must be cleared at once.
      if (manager_) manager_->RemoveImageStack();
      imageStack_ = nullptr;
      imageActor_ = fusionActor_ = nullptr;
      return true;
    case 121: {
      if (!buffer) return false;
      const int sum = OrientationLabelSum(labels_);
      buffer->Rewind();
      // A label sum that fits no layout is reported as 0, the same answer as for axial.
      buffer->PushInt(sum == 301 ? 1 : sum == 314 ? 2 : 0);
      return true;
    }
    case 125:
    case 126:
      // The choice is stored as well, so that a stack fetched later gets it through
      // TakeStackActors.
      gpuReslice_ = code == 125;
      if (image) image->SetGpuReslice(gpuReslice_);
      if (fusion) fusion->SetGpuReslice(false);
      return true;
    case 127:
      // No command here turns automatic orientation on again, and the change shows only with the
      // next layout.
      autoOrientation_ = false;
      return true;
    case 128: {
      auto* r = static_cast<SliceIndexRecord*>(record());
      if (!buffer || buffer->Failed()) return false;
      if (r && image)
        r->sliceIndex =
            image->GetSliceIndexOfPoint(r->orientation, r->point[0], r->point[1], r->point[2]);
      return true;
    }
    case 129: {
      auto* r = static_cast<uint8_t*>(record());
      if (!buffer || buffer->Failed()) return false;
      if (r && image) *r = image->GetVisibility() ? 1 : 0;
      return true;
    }
    case 120:
      // Acts only while there is no volume actor, so repeating the command neither changes the
      // sink nor resets the camera.
      if (!volumeActor_ && manager_ && (volumeActor_ = manager_->GetVolumeActor())) {
        volumeActor_->SetFrameSink(frameSink_);
        renderers_->ResetCamera(0);
      }
      return true;
    case 134:
      if (!ints(1)) return false;
      if (volumeActor_) volumeActor_->SetBlendMode(i0);
      return true;
    case 135:
      if (!doubles(1)) return false;
      SetVolumeQuality(d[0]);
      return true;
    case 136: {
      auto* colors = static_cast<const unsigned char*>(buffer ? buffer->Pop(0) : nullptr);
      if (!buffer || buffer->Failed()) return false;
      if (colors && volumeActor_) volumeActor_->SetRowColorTable(colors);
      return true;
    }
    case 137:
      record();
      return buffer && !buffer->Failed();
    case 138:
    case 139:
    case 140: {
      const void* r = record();
      // The integer is popped for 140 too, although only 138 and 139 use it, so the sender has to
      // push one with each of them.
      if (!buffer || !ints(1) || buffer->Failed()) return false;
      if (!volumeActor_ || !r) return true;
      if (code == 138) volumeActor_->SetRowPreset(i0, *static_cast<const VRPresetRecord*>(r));
      if (code == 139) volumeActor_->SetMaskPreset(i0, *static_cast<const VRPresetRecord*>(r));
      if (code == 140) volumeActor_->BuildMask(*static_cast<const MaskVolumeRecord*>(r));
      return true;
    }
    case 132:
    case 133:
      if (image) image->SetVisibility(code == 132);
      return true;
    default:
      break;
  }
  return CViewBase::Execute(code, buffer);
}
