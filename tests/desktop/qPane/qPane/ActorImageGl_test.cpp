// The image slice actor drawn side by side with plain VTK on a CT phantom: axial, sagittal,
// coronal and oblique slices at window 400 / level 40 against vtkImageReslice (cubic),
// vtkImageMapToWindowLevelColors and vtkImageActor.
#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageMapper3D.h>
#include <vtkImageProperty.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CActorImage.h"
#include "tests/desktop/qPane/qPane/VtkTestSupport.h"
// X headers last: their macros clash with the test framework's names.
#include <vtkXOpenGLRenderWindow.h>

namespace {

constexpr int kSize = 200;
// The window reaches 200 to either side of the level, so stored values from 864 to 1264 spread
// over the grey scale.
constexpr double kWindow = 400, kLevel = 40 + 1024;  // stored values are series + 1024

struct Frame {
  std::vector<unsigned char> rgb;
};

// Draws `prop` in an offscreen window seen along -normal through `centre`.
Frame draw(vtkProp* prop, const double centre[3], const double normal[3], const double up[3]) {
  auto renderer = vtkSmartPointer<vtkRenderer>::New();
  renderer->AddViewProp(prop);
  // As bytes this is 51, 0, 102, the colour that compare takes for background; change both
  // together. The slice is drawn in greys, with three equal channels, so it cannot be mistaken for
  // it.
  renderer->SetBackground(0.2, 0.0, 0.4);
  vtkCamera* camera = renderer->GetActiveCamera();
  camera->ParallelProjectionOn();
  // The parallel scale is half the visible height: 80 units on 200 pixels, or 0.4 a pixel, so a
  // voxel of 0.8 covers two.
  camera->SetParallelScale(40);
  camera->SetFocalPoint(centre);
  camera->SetPosition(centre[0] + 200 * normal[0], centre[1] + 200 * normal[1],
                      centre[2] + 200 * normal[2]);
  camera->SetViewUp(up);
  // Set by hand to hold the slice, which lies 200 in front of the camera.
  camera->SetClippingRange(1, 1000);
  auto window = vtkSmartPointer<vtkXOpenGLRenderWindow>::New();
  window->SetShowWindow(false);
  window->OffScreenRenderingOn();
  // Multisampling would blend the edges of the slice with the background and blur the comparison
  // there.
  window->SetMultiSamples(0);
  window->SetSize(kSize, kSize);
  window->AddRenderer(renderer);
  window->Render();
  unsigned char* data = window->GetPixelData(0, 0, kSize - 1, kSize - 1, 0, 0);
  Frame f;
  // The array from GetPixelData belongs to the caller, so its bytes are copied before it is freed.
  f.rgb.assign(data, data + kSize * kSize * 3);
  delete[] data;
  // The prop outlives this window and is detached so that the next call can draw it in another
  // one.
  renderer->RemoveViewProp(prop);
  return f;
}

// Plain VTK: reslice (cubic) of `image` on the plane of `axes` (columns: x, y, normal,
// origin) with `spacing`, window and level, an image actor placed by the axes (its border
// on, as the actor's mapper has it).
vtkSmartPointer<vtkImageActor> reference(vtkImageData* image, vtkMatrix4x4* axes,
                                         const double spacing[3]) {
  auto reslice = vtkSmartPointer<vtkImageReslice>::New();
  reslice->SetInputData(image);
  reslice->SetInterpolationModeToCubic();
  reslice->SetResliceAxes(axes);
  reslice->SetOutputSpacing(spacing[0], spacing[1], spacing[2]);
  // Two dimensions give the single slice through the origin of the axes.
  reslice->SetOutputDimensionality(2);
  auto colours = vtkSmartPointer<vtkImageMapToWindowLevelColors>::New();
  colours->SetInputConnection(reslice->GetOutputPort());
  colours->SetWindow(kWindow);
  colours->SetLevel(kLevel);
  auto actor = vtkSmartPointer<vtkImageActor>::New();
  actor->GetMapper()->SetInputConnection(colours->GetOutputPort());
  actor->GetMapper()->BorderOn();
  actor->GetProperty()->SetInterpolationTypeToCubic();
  // The resliced picture lies in the plane's own coordinates. The matrix that cut it out also puts
  // it back in place in the volume, so both uses need the same one.
  actor->SetUserMatrix(axes);
  return actor;
}

vtkSmartPointer<vtkMatrix4x4> planeAxes(const double x[3], const double y[3], const double n[3],
                                        const double origin[3]) {
  // A new matrix is the identity, so the bottom row already reads 0 0 0 1 and only the upper three
  // rows are filled.
  auto m = vtkSmartPointer<vtkMatrix4x4>::New();
  for (int r = 0; r < 3; ++r) {
    m->SetElement(r, 0, x[r]);
    m->SetElement(r, 1, y[r]);
    m->SetElement(r, 2, n[r]);
    m->SetElement(r, 3, origin[r]);
  }
  return m;
}

struct Difference {
  int max = 0;
  int over1 = 0;   // channels differing by more than one grey level
  int inside = 0;  // pixels of the slice (not background) in the reference
};

// Both frames must have the same size, since the reference's length drives the loop.
Difference compare(const Frame& ours, const Frame& ref) {
  Difference d;
  for (size_t p = 0; p < ref.rgb.size(); p += 3) {
    const bool background = ref.rgb[p] == 51 && ref.rgb[p + 1] == 0 && ref.rgb[p + 2] == 102;
    if (!background) ++d.inside;
    for (int c = 0; c < 3; ++c) {
      const int diff = std::abs(int(ours.rgb[p + c]) - int(ref.rgb[p + c]));
      d.max = std::max(d.max, diff);
      if (diff > 1) ++d.over1;
    }
  }
  return d;
}

// Members are initialised in the order they are declared, so image has to stand before data, which
// is made from it.
struct Phantom {
  vtkSmartPointer<vtkImageData> image = zxtest::ctPhantom(64, 64, 40, 0.8, 0.8, 1.5);
  CViewData* data = zxtest::viewData(image, 1024, 1, nullptr, kWindow, kLevel);
  std::unique_ptr<CActorImage> actor{new CActorImage};
  vtkProp* prop = nullptr;
  Phantom() {
    actor->SetData(data);
    prop = actor->GetProp();
    actor->UpdatePropPose();
  }
  ~Phantom() {
    // The actor goes first, while the prop and the view data it was given still exist. Then the
    // references held here are given back, and the shared configuration is released last.
    actor.reset();
    prop->Delete();
    data->Release();
    CConfigMgr::ReleaseInstance();
  }
};

TEST(ActorImageGl, IndexPlanesEqualPlainVtk) {
  Phantom ph;
  const double* sp = ph.image->GetSpacing();
  // In each row the normal is x cross y, so the axes stay right-handed; for the coronal plane that
  // makes it -y.
  const struct {
    int orientation, slice;
    double x[3], y[3], normal[3];
  } planes[] = {
      {0, 17, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {1, 40, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {2, 25, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
  };
  for (const auto& p : planes) {
    if (p.orientation == 0) ph.actor->ShowAxial(p.slice, false);
    if (p.orientation == 1) ph.actor->ShowSagittal(p.slice, false);
    if (p.orientation == 2) ph.actor->ShowCoronal(p.slice, false);
    double centre[3];
    // Asked for after the slice is chosen, because it follows the current slice. Both pictures are
    // drawn around this same point.
    ph.actor->GetSliceCentre(centre);
    const Frame ours = draw(ph.prop, centre, p.normal, p.y);
    const int axis = p.orientation == 0 ? 2 : p.orientation == 1 ? 0 : 1;
    double origin[3] = {0, 0, 0};
    // The plane sits at index times spacing: 17 * 1.5 = 25.5 for the axial slice, 40 * 0.8 = 32
    // for the sagittal and 25 * 0.8 = 20 for the coronal one.
    origin[axis] = p.slice * sp[axis];
    // Each sum picks the voxel spacing along one axis of the plane. The sagittal slice runs along
    // y and z, which gives 0.8 and 1.5.
    const double spacing[3] = {sp[0] * std::fabs(p.x[0]) + sp[1] * std::fabs(p.x[1]) + sp[2] * std::fabs(p.x[2]),
                               sp[0] * std::fabs(p.y[0]) + sp[1] * std::fabs(p.y[1]) + sp[2] * std::fabs(p.y[2]),
                               sp[axis]};
    auto ref = reference(ph.image, planeAxes(p.x, p.y, p.normal, origin), spacing);
    const Frame theirs = draw(ref, centre, p.normal, p.y);
    const Difference d = compare(ours, theirs);
    // Two empty pictures would also be equal, so more than 10000 of the 40000 pixels must show the
    // slice.
    EXPECT_GT(d.inside, kSize * kSize / 4) << p.orientation;
    EXPECT_LE(d.max, 1) << "orientation " << p.orientation << ": " << d.over1 << " channels over 1";
  }
}

TEST(ActorImageGl, ObliquePlaneEqualsPlainVtk) {
  Phantom ph;
  ph.actor->EnterObliqueMode();
  ASSERT_TRUE(ph.actor->IsOblique());
  auto rotation = vtkSmartPointer<vtkTransform>::New();
  // VTK multiplies each new rotation in from the right, so the matrix is Z times X. Its columns
  // are unit vectors at right angles and serve directly as the plane's axes.
  rotation->RotateZ(20);
  rotation->RotateX(30);
  vtkMatrix4x4* r = rotation->GetMatrix();
  // The middle of the volume: indices run from 0 to 63 and 0 to 39, so it lies at 31.5 and 19.5
  // steps, which is 25.2, 25.2, 29.25.
  const double centre[3] = {31.5 * 0.8, 31.5 * 0.8, 19.5 * 1.5};
  double ax[3], ay[3], n[3];
  for (int i = 0; i < 3; ++i) {
    ax[i] = r->GetElement(i, 0);
    ay[i] = r->GetElement(i, 1);
    n[i] = r->GetElement(i, 2);
  }
  ph.actor->SetSlicePlane(centre, ax, ay, n);
  ph.actor->SetWindowLevel(static_cast<int>(kWindow), static_cast<int>(kLevel));
  const Frame ours = draw(ph.prop, centre, n, ay);

  // Samples lie 0.8 apart in both directions, the finest spacing of the volume. The reference has
  // to sample as the actor does, or the interpolated greys would differ.
  const double s[3] = {0.8, 0.8, 0.8};
  auto ref = reference(ph.image, planeAxes(ax, ay, n, centre), s);
  const Frame theirs = draw(ref, centre, n, ay);
  const Difference d = compare(ours, theirs);
  EXPECT_GT(d.inside, kSize * kSize / 4);
  EXPECT_LE(d.max, 1) << d.over1 << " channels over 1";
}

}  // namespace
