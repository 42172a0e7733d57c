// The image slice actor without a display: slices, slabs, render modes, colours, probes,
// geometry and the display state between slice and oblique mode; the image stack.
#include "desktop/qPane/qPane/CActorImage.h"

#include <gtest/gtest.h>
#include <vtkImageData.h>
#include <vtkImageMapper3D.h>
#include <vtkImageProperty.h>
#include <vtkImageSlab.h>
#include <vtkImageSlice.h>
#include <vtkImageSliceCollection.h>
#include <vtkImageStack.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CActorImageStack.h"
#include "desktop/qPane/qPane/CLookupTableWrapper.h"
#include "desktop/qPane/qPane/CViewData.h"
#include "desktop/qPane/qPane/ImageSlabWrapperForVR.h"
#include "tests/desktop/qPane/qPane/VtkTestSupport.h"

namespace {

// The world matrix of a rotated, shifted volume: x -> y, y -> -x, plus a translation.
const double kRotated[16] = {0, -1, 0, 10, 1, 0, 0, -5, 0, 0, 1, 3, 0, 0, 0, 1};

// The world position of index-space point (x, y, z) (index times spacing 1).
std::array<double, 4> toWorld(vtkMatrix4x4* m, double x, double y, double z) {
  // The fourth coordinate of 1 makes the matrix apply its translation. With kRotated, (7, 9, 5)
  // goes to (10 - 9, 7 - 5, 5 + 3) = (1, 2, 8).
  const double local[4] = {x, y, z, 1};
  std::array<double, 4> out;
  m->MultiplyPoint(local, out.data());
  return out;
}

// An actor over a CT phantom stored as value + 1024 (the image manager's shift).
struct ActorFixture {
  // Has to stay declared ahead of data, whose initialiser reads it: members are built in order of
  // declaration.
  vtkSmartPointer<vtkImageData> image;
  CViewData* data;
  std::unique_ptr<CActorImage> actor{new CActorImage};
  vtkProp* prop;

  explicit ActorFixture(const double* world = nullptr, int nx = 20, int ny = 16, int nz = 12,
                        double sz = 1.0)
      : image(zxtest::ctPhantom(nx, ny, nz, 1, 1, sz)),
        data(zxtest::viewData(image, 1024, 1, world)) {
    // The data has to come before GetProp, which returns null on an actor without any.
    actor->SetData(data);
    prop = actor->GetProp();
  }
  ~ActorFixture() {
    // Reset by hand, because the member's own destructor would run only after this body, when the
    // data and the config singleton are already released.
    actor.reset();
    if (prop) prop->Delete();
    data->Release();
    CConfigMgr::ReleaseInstance();  // read by the actor's constructor
  }
  double series(int x, int y, int z) const {
    // Takes the stored shift off again, so a stored 0 is the series value -1024.
    return image->GetScalarComponentAsDouble(x, y, z, 0) - 1024;
  }
};

TEST(ActorImage, WithoutPropEverythingIsEmpty) {
  CActorImage actor;
  EXPECT_EQ(nullptr, actor.GetProp());
  EXPECT_EQ(-1, actor.GetSliceIndex());
  EXPECT_EQ(-1, actor.GetSliceCount());
  EXPECT_EQ(nullptr, actor.GetLookupTable());
  const double p[3] = {0, 0, 0};
  // -1.0e10 stands for "no value" and is returned again below for points outside the slice and in
  // render mode 4.
  EXPECT_EQ(-1.0e10f, actor.ProbeValue(p));
  int index[2] = {5, 5};
  actor.ProbeIndex(p, index);
  EXPECT_EQ(-1, index[0]);
  SliceImage s;
  // Preset to 7, so that the 0 below can only come from GetSliceImage clearing the record.
  s.width = 7;
  actor.GetSliceImage(&s, false);
  EXPECT_EQ(0, s.width);
  double o[3], x[3], y[3], n[3];
  EXPECT_FALSE(actor.GetSlicePlane(o, x, y, n));
  actor.ShowSagittal(3, true);  // nothing to do
  EXPECT_EQ(0, actor.GetOrientation());
  CConfigMgr::ReleaseInstance();
}

TEST(ActorImage, FreshActorShowsAxialSliceZero) {
  ActorFixture f;
  ASSERT_NE(nullptr, f.prop);
  EXPECT_EQ(0, f.actor->GetOrientation());
  EXPECT_EQ(0, f.actor->GetSliceIndex());
  EXPECT_EQ(12, f.actor->GetSliceCount());
  int w = 0, l = 0;
  // The level is in stored values: 1064 less the shift of 1024 is 40 in the series. The window is
  // a width, so the shift does not enter into it.
  f.actor->GetWindowLevel(w, l);
  EXPECT_EQ(400, w);
  EXPECT_EQ(1064, l);
  auto* slice = vtkImageSlice::SafeDownCast(f.prop);
  EXPECT_EQ(VTK_CUBIC_INTERPOLATION, slice->GetProperty()->GetInterpolationType());
  CLookupTableWrapper* table = f.actor->GetLookupTable();
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(256, table->GetNumberOfAvailableColors());
  double rgba[4];
  table->GetTableValue(128, rgba);
  EXPECT_DOUBLE_EQ(128 / 255.0, rgba[1]);
  EXPECT_TRUE(f.actor->GetVisibility());
}

TEST(ActorImage, SlabThicknessTable) {
  // The stored thickness is the distance between the first and last slice: three slices at spacing
  // 2 give (3 - 1) x 2 = 4. The counts are odd, which keeps the current slice in the middle, so a
  // thickness of 2 at spacing 1 takes three slices. The single slice is stored as 1.
  const struct {
    double sliceSpacing, thickness;
    int slices;
    double stored;
  } cases[] = {{1, 5, 5, 4}, {1, 0.9, 1, 1}, {2, 5, 3, 4}, {1, 2, 3, 2}, {0.5, 1.2, 3, 1}};
  for (const auto& c : cases) {
    ActorFixture f(nullptr, 20, 16, 12, c.sliceSpacing);
    f.actor->SetSliceIndex(6);
    f.actor->SetSlabThickness(c.thickness);
    EXPECT_DOUBLE_EQ(c.stored, f.actor->GetSlabThickness()) << c.thickness;
    // Render mode 1 (the default) is the maximum over the slab: compare a pixel.
    SliceImage s{};
    f.actor->GetSliceImage(&s, false);
    ASSERT_EQ(20, s.width);
    for (int y = 0; y < 16; y += 5)
      for (int x = 0; x < 20; x += 3) {
        double expect = -1e9;
        // Integer division: 5 slices give 4 to 8 around slice 6, and 1 slice gives 6 alone.
        for (int z = 6 - c.slices / 2; z <= 6 + c.slices / 2; ++z)
          expect = std::max(expect, f.series(x, y, z));
        ASSERT_EQ(expect, s.pixels[y * 20 + x]) << c.thickness << " at " << x << "," << y;
      }
    // GetSliceImage allocates the pixels for the caller, who has to free them with delete[].
    delete[] s.pixels;
  }
}

TEST(ActorImage, SlabOperationsEqualVtkImageSlab) {
  ActorFixture f;
  f.actor->SetSliceIndex(5);
  f.actor->SetSlabThickness(5);  // slices 3..7
  // The same number selects the render mode here and the operation in vtkImageSlab, so modes 0 to
  // 3 have to keep VTK's numbering: minimum, maximum, mean and sum.
  for (int op = 0; op <= 3; ++op) {
    f.actor->SetRenderMode(op);
    SliceImage s{};
    f.actor->GetSliceImage(&s, false);
    auto ref = vtkSmartPointer<vtkImageSlab>::New();
    ref->SetInputData(f.image);
    ref->SetSliceRange(3, 7);
    ref->SetOperation(op);
    ref->Update();
    const auto* r = static_cast<unsigned short*>(ref->GetOutput()->GetScalarPointer());
    // The slab's output keeps the input's unsigned short, hence the cast. The shift comes off once
    // whatever the operation, for the sum as well.
    for (int i = 0; i < 20 * 16; ++i) ASSERT_EQ(r[i] - 1024.0, s.pixels[i]) << op << " at " << i;
    delete[] s.pixels;
  }
}

TEST(ActorImage, SteppingPastTheEndsHides) {
  ActorFixture f;
  f.actor->SetSliceIndex(11);
  // A step past the end holds the index at the last slice and hides the actor. A step that lands
  // inside the volume shows it again, as the move from 11 to 9 does.
  f.actor->NextSlice(1);
  EXPECT_EQ(11, f.actor->GetSliceIndex());
  EXPECT_FALSE(f.actor->GetVisibility());
  f.actor->PreviousSlice(2);
  EXPECT_EQ(9, f.actor->GetSliceIndex());
  EXPECT_TRUE(f.actor->GetVisibility());
  f.actor->PreviousSlice(20);
  EXPECT_EQ(0, f.actor->GetSliceIndex());
  EXPECT_FALSE(f.actor->GetVisibility());
  f.actor->ShowAxial(40, false);  // outside, no reset: hidden, index kept
  EXPECT_FALSE(f.actor->GetVisibility());
  EXPECT_EQ(0, f.actor->GetSliceIndex());
}

TEST(ActorImage, DefaultSlicesOfEachOrientation) {
  ActorFixture volume;
  // An index of -1 with the reset flag picks the middle slice: 20 / 2 = 10 here and 16 / 2 = 8 for
  // the coronal view.
  volume.actor->ShowSagittal(-1, true);
  EXPECT_EQ(10, volume.actor->GetSliceIndex());
  EXPECT_EQ(20, volume.actor->GetSliceCount());
  volume.actor->ShowCoronal(-1, true);
  EXPECT_EQ(8, volume.actor->GetSliceIndex());
  // With a single slice in z the sagittal default is 0, although there are still 20 columns to
  // choose from.
  ActorFixture single(nullptr, 20, 16, 1);
  single.actor->ShowSagittal(-1, true);
  EXPECT_EQ(0, single.actor->GetSliceIndex());
}

TEST(ActorImage, RenderModeFourHoldsTheTableAndGivesItBack) {
  ActorFixture f;
  auto* slice = vtkImageSlice::SafeDownCast(f.prop);
  CLookupTableWrapper* table = f.actor->GetLookupTable();
  // Entering mode 4 takes the table off the image property and sets the property's window to 255.
  // The table gets the range itself, the level 1064 plus and minus half the window of 400.
  // GetLookupTable still has to return the same table.
  f.actor->SetRenderMode(4);
  EXPECT_EQ(nullptr, slice->GetProperty()->GetLookupTable());
  EXPECT_EQ(table, f.actor->GetLookupTable());
  EXPECT_DOUBLE_EQ(255.0, slice->GetProperty()->GetColorWindow());
  EXPECT_DOUBLE_EQ(1064 - 200, table->GetTableRange()[0]);
  EXPECT_DOUBLE_EQ(1064 + 200, table->GetTableRange()[1]);
  // VTK raises the modification time with each change, so an equal time shows that the second call
  // did not touch the table.
  const vtkMTimeType t = table->GetMTime();
  f.actor->SetRenderMode(4);  // already active: nothing
  EXPECT_EQ(t, table->GetMTime());
  // Mode 4 gives out no series values: the probe answers with its "no value" number, and the slice
  // image comes back with width 0 even when the flag is true.
  const double p[3] = {3, 3, 0};
  EXPECT_EQ(-1.0e10f, f.actor->ProbeValue(p));
  SliceImage s{};
  f.actor->GetSliceImage(&s, true);
  EXPECT_EQ(0, s.width);
  double centre[3];
  f.actor->GetSliceCentre(centre);
  EXPECT_DOUBLE_EQ(5, centre[0]);
  EXPECT_DOUBLE_EQ(5, centre[1]);
  EXPECT_DOUBLE_EQ(0, centre[2]);
  // Leaving mode 4 has to undo all of it: the table, the window and the level go back to the image
  // property.
  f.actor->SetRenderMode(2);
  EXPECT_EQ(table, slice->GetProperty()->GetLookupTable());
  EXPECT_DOUBLE_EQ(400, slice->GetProperty()->GetColorWindow());
  EXPECT_DOUBLE_EQ(1064, slice->GetProperty()->GetColorLevel());
}

TEST(ActorImage, ViewDirectionPastNinetyDegreesReversesTheSlab) {
  ActorFixture f;
  auto* mapper = vtkImageSlice::SafeDownCast(f.prop)->GetMapper();
  // Until SetImageFilter is called the mapper reads the slab directly, so the slice range can be
  // checked on the mapper's input.
  auto* slab = vtkImageSlab::SafeDownCast(mapper->GetInputAlgorithm());
  ASSERT_NE(nullptr, slab);
  f.actor->SetSliceIndex(5);
  f.actor->UpdateSlabRange(2);  // an even slab: 4..5 forward, 5..6 reversed
  // Angles from the axial axis, in turn, so that every row changes or keeps the flag.
  const struct {
    double angle;
    int first, last;
  } cases[] = {{1.6, 5, 6},   {1.55, 4, 5}, {M_PI, 5, 6}, {1.5708, 4, 5},
               {1.581, 5, 6}, {1.579, 4, 5}, {0.0, 4, 5}};
  // Each direction is tilted by the angle from the z axis within the x-z plane. The slab flips
  // slightly past a right angle: 1.5708 and 1.579 still count as forward, 1.581 as reversed.
  // Rounding at 90 degrees therefore does not flip it.
  for (const auto& c : cases) {
    const double d[3] = {std::sin(c.angle), 0, std::cos(c.angle)};
    f.actor->SetViewDirection(d);
    EXPECT_EQ(c.first, slab->GetSliceRange()[0]) << c.angle;
    EXPECT_EQ(c.last, slab->GetSliceRange()[1]) << c.angle;
  }
  // The shown slab follows: the maximum over slices 5 and 6 once reversed.
  const double back[3] = {0, 0, -1};
  f.actor->SetViewDirection(back);
  SliceImage s{};
  f.actor->GetSliceImage(&s, false);
  ASSERT_EQ(20, s.width);
  // The slab was set to two slices and the mode is still the default maximum, so each pixel is the
  // larger of the two voxels, with the shift taken off.
  for (int y = 0; y < 16; y += 3)
    for (int x = 0; x < 20; x += 3)
      ASSERT_EQ(std::max(f.series(x, y, 5), f.series(x, y, 6)), s.pixels[y * 20 + x]) << x << "," << y;
  delete[] s.pixels;
}

TEST(ActorImage, ViewDirectionReachesTheVRSlab) {
  ActorFixture f;
  auto* mapper = vtkImageSlice::SafeDownCast(f.prop)->GetMapper();
  f.actor->SetImageFilter(0);  // the mapper reads the resampler
  auto* resample = mapper->GetInputAlgorithm();
  ASSERT_NE(nullptr, resample);
  // 1.59 and 1.55 lie on either side of the flip angle, which the test above places between 1.579
  // and 1.581. This direction is set before mode 4 starts, so the VR slab must pick up a flag that
  // already exists. The later calls check that changes reach it as well.
  const double back[3] = {std::sin(1.59), 0, std::cos(1.59)};
  f.actor->SetViewDirection(back);
  f.actor->SetRenderMode(4);
  auto* vr = CImageSlabWrapperForVR::SafeDownCast(resample->GetInputAlgorithm());
  ASSERT_NE(nullptr, vr);
  EXPECT_TRUE(vr->GetReverseDirection()) << "taken on entering render mode 4";
  const double front[3] = {std::sin(1.55), 0, std::cos(1.55)};
  f.actor->SetViewDirection(front);
  EXPECT_FALSE(vr->GetReverseDirection());
  f.actor->SetViewDirection(back);
  EXPECT_TRUE(vr->GetReverseDirection());
}

TEST(ActorImage, RenderModeFourSurvivesAnObliqueRoundTrip) {
  ActorFixture f;
  auto* mapper = vtkImageSlice::SafeDownCast(f.prop)->GetMapper();
  f.actor->SetSliceIndex(5);
  f.actor->SetRenderMode(4);
  // Kept to check that the very same table object, not a copy, is in use after the round trip.
  CLookupTableWrapper* table = f.actor->GetLookupTable();
  f.actor->EnterObliqueMode();
  f.actor->LeaveObliqueMode();
  ASSERT_FALSE(f.actor->IsOblique());
  // The shown plane comes from the resampler, which reads the VR slab holding the table.
  auto* resample = mapper->GetInputAlgorithm();
  ASSERT_NE(nullptr, resample);
  auto* vr = CImageSlabWrapperForVR::SafeDownCast(resample->GetInputAlgorithm());
  ASSERT_NE(nullptr, vr);
  EXPECT_EQ(table, vr->GetLookupTable());
  EXPECT_EQ(table, f.actor->GetLookupTable());
}

TEST(ActorImage, ColourTableAlphaRampAndLogScale) {
  ActorFixture f;
  int colors[256];
  // Red rises, green falls and blue stays at 7, so swapped channels would show. Entry 9 is checked
  // for its blue of 7 / 255.
  for (int i = 0; i < 256; ++i) colors[i] = (i << 16) | ((255 - i) << 8) | 7;
  f.actor->SetColorTable(colors, 255, true);  // wrong count: nothing
  // Entry 0 is still opaque, so the alpha ramp of the refused call was not applied either.
  EXPECT_EQ(1.0, f.actor->GetLookupTable()->GetTableValue(0)[3]);
  // The last argument asks for an alpha ramp, from 0 at the first entry to 1 at the last.
  f.actor->SetColorTable(colors, 256, true);
  CLookupTableWrapper* t = f.actor->GetLookupTable();
  EXPECT_EQ(0.0, t->GetTableValue(0)[3]);
  EXPECT_EQ(1.0, t->GetTableValue(255)[3]);
  EXPECT_DOUBLE_EQ(7 / 255.0, t->GetTableValue(9)[2]);
  // Set by hand, so that the check below shows SetLogScale(1) clearing it.
  t->InverseLog = true;
  f.actor->SetLogScale(1);
  EXPECT_EQ(1, t->GetScale());
  EXPECT_FALSE(t->InverseLog);
  f.actor->SetLogScale(0);
  EXPECT_EQ(0, t->GetScale());
}

TEST(ActorImage, ProbesReturnSeriesValues) {
  ActorFixture f(kRotated);
  vtkMatrix4x4* world = f.data->GetWorldMatrix();
  const int voxels[][3] = {{0, 0, 4}, {10, 8, 4}, {14, 7, 4}, {19, 15, 4}};
  // All the voxels have z = 4, so that slice has to be shown before their world positions are
  // probed. The first and last are opposite corners of the slice.
  f.actor->SetSliceIndex(4);
  for (const auto& v : voxels) {
    const std::array<double, 4> p = toWorld(world, v[0], v[1], v[2]);
    EXPECT_FLOAT_EQ(static_cast<float>(f.series(v[0], v[1], v[2])), f.actor->ProbeValue(p.data()))
        << v[0] << "," << v[1];
    int index[2];
    f.actor->ProbeIndex(p.data(), index);
    EXPECT_EQ(v[0], index[0]);
    EXPECT_EQ(v[1], index[1]);
  }
  // -1024 is a real value, a stored 0 less the shift, unlike the -1.0e10 returned for a point
  // outside.
  EXPECT_FLOAT_EQ(-1024, f.actor->ProbeValue(toWorld(world, 0, 0, 4).data())) << "air";
  // 0.7 pixel before the first column still falls on column 0; 1.2 before is outside.
  std::array<double, 4> p = toWorld(world, -0.7, 3, 4);
  int index[2];
  f.actor->ProbeIndex(p.data(), index);
  EXPECT_EQ(0, index[0]);
  // Row 40 is well beyond the 16 rows, so the probe has no value to return.
  p = toWorld(world, 3, 40, 4);
  EXPECT_EQ(-1.0e10f, f.actor->ProbeValue(p.data()));
}

TEST(ActorImage, EightBitCopiesMapBackAndAreNotOverRead) {
  // The image manager's 8-bit copy: (value + 1024) x 255 / 2224.
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(8, 6, 3);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
  auto* p = static_cast<unsigned char*>(image->GetScalarPointer());
  // The 144 voxels stay below 256, so every byte equals its own index and a pixel read from the
  // wrong place gives a different value.
  for (int i = 0; i < 8 * 6 * 3; ++i) p[i] = static_cast<unsigned char>(i % 256);
  const float scale = 255.0f / 2224.0f;
  CViewData* data = zxtest::viewData(image, 1024, scale);
  {
    // The block ends the actor's life before the data and the config singleton are released below
    // it.
    CActorImage actor;
    actor.SetData(data);
    vtkProp* prop = actor.GetProp();
    actor.SetSliceIndex(2);
    SliceImage s{};
    actor.GetSliceImage(&s, false);
    ASSERT_EQ(8, s.width);
    ASSERT_EQ(6, s.height);
    // Slice 2 starts at 2 x 48 = 96. A byte goes back to the series by dividing by the scale and
    // then taking the shift off: 96 x 2224 / 255 - 1024 is about -186.7.
    for (int i = 0; i < 48; ++i) ASSERT_NEAR(p[96 + i] / scale - 1024, s.pixels[i], 1e-3);
    delete[] s.pixels;
    const double at[3] = {5, 4, 2};
    // Column 5 of row 4 in slice 2 is byte 96 + 32 + 5 = 133.
    EXPECT_NEAR(p[96 + 4 * 8 + 5] / scale - 1024, actor.ProbeValue(at), 1e-3);
    prop->Delete();
  }
  data->Release();
  CConfigMgr::ReleaseInstance();
}

TEST(ActorImage, CoronalSliceFrame) {
  ActorFixture f(kRotated);
  f.actor->ShowCoronal(3, false);
  SliceImage s{};
  // With true only the size and the matrix are filled in. The pixels stay null, so there is
  // nothing to free.
  f.actor->GetSliceImage(&s, true);
  EXPECT_EQ(20, s.width);
  EXPECT_EQ(12, s.height);
  EXPECT_EQ(nullptr, s.pixels);
  vtkMatrix4x4* w = f.data->GetWorldMatrix();
  for (int r = 0; r < 3; ++r) {
    // The matrix is stored row by row, so index 4 * r + 2 is column 2, the slice normal, and 4 * r
    // + 1 is column 1. A coronal slice shows x across and z up, and x cross z is -y, hence the
    // minus sign.
    EXPECT_DOUBLE_EQ(-w->GetElement(r, 1), s.matrix[4 * r + 2]) << r;
    EXPECT_DOUBLE_EQ(w->GetElement(r, 2), s.matrix[4 * r + 1]) << r;
  }
  // Column 3: the world position of pixel (0, 0): voxel (0, 3, 0).
  std::array<double, 4> expect = toWorld(w, 0, 3, 0);
  for (int r = 0; r < 3; ++r) EXPECT_DOUBLE_EQ(expect[r], s.matrix[4 * r + 3]);
  // The coronal probe reads row z, column x.
  std::array<double, 4> p = toWorld(w, 6, 3, 9);
  EXPECT_FLOAT_EQ(static_cast<float>(f.series(6, 3, 9)), f.actor->ProbeValue(p.data()));
}

TEST(ActorImage, SlicePlaneInSliceModePicksTheNearestAxis) {
  ActorFixture f(kRotated);
  vtkMatrix4x4* w = f.data->GetWorldMatrix();
  // The point at 7.2 between slices ends on slice 7, and the tilted normal is still nearest to the
  // volume's z axis, so the view is axial.
  std::array<double, 4> origin = toWorld(w, 0, 0, 7.2);
  const double ax[3] = {1, 0, 0}, ay[3] = {0, 1, 0};
  const double tilted[3] = {0, std::sin(0.1), std::cos(0.1)};  // 5.7 degrees from z
  f.actor->SetSlicePlane(origin.data(), ax, ay, tilted);
  EXPECT_EQ(0, f.actor->GetOrientation());
  EXPECT_EQ(7, f.actor->GetSliceIndex());
  // The world x axis is the volume's y axis here: coronal.
  origin = toWorld(w, 0, 5, 0);
  const double alongX[3] = {1, 0, 0};
  f.actor->SetSlicePlane(origin.data(), ax, ay, alongX);
  EXPECT_EQ(2, f.actor->GetOrientation());
  EXPECT_EQ(5, f.actor->GetSliceIndex());
  // This normal lies halfway between two of the volume's axes. The result is still coronal at
  // slice 5, as it was before the call.
  const double diagonal[3] = {std::sqrt(0.5), std::sqrt(0.5), 0};
  f.actor->SetSlicePlane(origin.data(), ax, ay, diagonal);
  EXPECT_EQ(2, f.actor->GetOrientation());
  EXPECT_EQ(5, f.actor->GetSliceIndex());
  // The world z of 12 less the translation of 3 is slice 9. In this matrix x and y have no part in
  // the axial index.
  EXPECT_EQ(9, f.actor->GetSliceIndexOfPoint(0, 10 + 3, -5 + 3, 3 + 9));
}

TEST(ActorImage, ObliqueRoundTripRestoresOrientationSliceAndThickness) {
  // Orientation codes are 0 axial, 1 sagittal and 2 coronal. The stored thicknesses follow the
  // rule of SlabThicknessTable: 3 at spacing 1 is three slices, stored as 2.
  const struct {
    int orientation, slice;
    double thickness, stored;
  } cases[] = {{0, 6, 5, 4}, {1, 13, 1, 1}, {2, 4, 3, 2}};
  for (const auto& c : cases) {
    ActorFixture f(kRotated);
    if (c.orientation == 0) f.actor->ShowAxial(c.slice, false);
    if (c.orientation == 1) f.actor->ShowSagittal(c.slice, false);
    if (c.orientation == 2) f.actor->ShowCoronal(c.slice, false);
    f.actor->SetSlabThickness(c.thickness);
    f.actor->EnterObliqueMode();
    ASSERT_TRUE(f.actor->IsOblique());
    // An oblique plane has no slice number, hence -1. The actor has to remember orientation, slice
    // and thickness itself to bring them back on leaving.
    EXPECT_EQ(-1, f.actor->GetSliceIndex());
    EXPECT_DOUBLE_EQ(c.stored, f.actor->GetSlabThickness());
    f.actor->LeaveObliqueMode();
    EXPECT_FALSE(f.actor->IsOblique());
    EXPECT_EQ(c.orientation, f.actor->GetOrientation());
    EXPECT_EQ(c.slice, f.actor->GetSliceIndex());
    EXPECT_DOUBLE_EQ(c.stored, f.actor->GetSlabThickness());
  }
}

TEST(ActorImage, ObliqueProbeAndDisplayState) {
  ActorFixture f(kRotated);
  f.actor->SetSliceIndex(5);
  f.actor->SetWindowLevel(300, 1100);
  f.actor->EnterObliqueMode();
  ImageDisplayState s;
  std::memset(&s, 0xAB, sizeof(s));  // reserved bytes keep what the caller put there
  // Zeroes just the part ahead of reserved0, so bytes that still read 0xAB after the call were not
  // written by GetDisplayState.
  std::memset(&s, 0, offsetof(ImageDisplayState, reserved0));
  f.actor->GetDisplayState(&s);
  EXPECT_EQ(1, s.oblique);
  EXPECT_EQ(300, s.window);
  EXPECT_EQ(1100, s.level);
  EXPECT_EQ(1, s.fullQuality);
  EXPECT_EQ(0xABu, s.reserved1[0]);
  // The last table entry is white, packed as 0xRRGGBB with a zero top byte.
  EXPECT_EQ(0x00ffffffu, s.colors[255]);
  // The oblique plane through slice 5: a probe at a voxel of that slice.
  const std::array<double, 4> p = toWorld(f.data->GetWorldMatrix(), 7, 9, 5);
  // Compared with a tolerance, since the oblique plane is resampled from the volume and need not
  // return the voxel exactly.
  EXPECT_NEAR(f.series(7, 9, 5), f.actor->ProbeValue(p.data()), 1e-3);
  double o[3], x[3], y[3], n[3];
  ASSERT_TRUE(f.actor->GetSlicePlane(o, x, y, n));
  // The normal may point either way along z, so its sign is dropped.
  EXPECT_NEAR(1, std::fabs(n[2]), 1e-9);
}

TEST(ActorImage, FilterFeedsTheMapperAndBypassShowsNoStaleMemory) {
  ActorFixture f;
  f.actor->SetSliceIndex(6);
  auto* mapper = vtkImageSlice::SafeDownCast(f.prop)->GetMapper();
  f.actor->SetImageFilter(1);
  vtkImageData* shown = mapper->GetInput();
  ASSERT_NE(nullptr, shown);
  // The 3 x 3 mean of the stored slice at an interior pixel.
  double mean = 0;
  for (int y = 7; y <= 9; ++y)
    for (int x = 9; x <= 11; ++x) mean += f.image->GetScalarComponentAsDouble(x, y, 6, 0) / 9;
  // The slice's z index is read from the filter output's own extent, so it need not be 6 there.
  // The tolerance of 0.5 allows for the mean being rounded to a whole stored value.
  EXPECT_NEAR(mean, shown->GetScalarComponentAsDouble(10, 8, shown->GetExtent()[4], 0), 0.5);
  f.actor->SetImageFilter(0);
  // Switching the filter off must give the mapper another image than the smoothed one.
  EXPECT_NE(shown, mapper->GetInput());

  f.actor->SetGpuReslice(true);
  f.actor->EnterObliqueMode();
  SliceImage s{};
  f.actor->GetSliceImage(&s, false);
  ASSERT_GT(s.width, 0);
  // Every pixel is a stored 0 less the shift of 1024, so the buffer was cleared. Leftover memory
  // would show as other values.
  for (int i = 0; i < s.width * s.height; ++i) ASSERT_EQ(-1024.0f, s.pixels[i]) << i;
  delete[] s.pixels;
}

TEST(ImageStack, LayersAndLayerNumbers) {
  auto image = zxtest::ctPhantom(10, 8, 4, 1, 1, 1);
  CViewData* a = zxtest::viewData(image, 1024, 1);
  CViewData* b = zxtest::viewData(image, 1024, 1);
  {
    CActorImageStack stack;
    auto* prop = vtkImageStack::SafeDownCast(stack.GetProp());
    ASSERT_NE(nullptr, prop);
    // The layer number follows the role and not the order of the calls: fusion gets 1 although no
    // base layer exists yet.
    stack.SetFusionData(b);  // fusion first: still layer 1
    stack.SetData(a);
    ASSERT_NE(nullptr, stack.GetBaseLayer());
    ASSERT_NE(nullptr, stack.GetFusionLayer());
    EXPECT_EQ(b, stack.GetFusionData());
    EXPECT_EQ(2, prop->GetImages()->GetNumberOfItems());
    auto* base = vtkImageSlice::SafeDownCast(stack.GetBaseLayer()->GetProp());
    auto* fusion = vtkImageSlice::SafeDownCast(stack.GetFusionLayer()->GetProp());
    EXPECT_EQ(0, base->GetProperty()->GetLayerNumber());
    EXPECT_EQ(1, fusion->GetProperty()->GetLayerNumber());
    EXPECT_EQ(1, base->GetReferenceCount()) << "the stack alone holds the layer's prop";

    stack.GetBaseLayer()->SetSliceIndex(3);
    // Even the same data starts the layer over, so fetch it again with GetBaseLayer after SetData
    // instead of keeping an earlier pointer.
    stack.SetData(a);  // a fresh layer: slice 0 again
    EXPECT_EQ(0, stack.GetBaseLayer()->GetSliceIndex());
    // Null data takes the fusion layer and its prop out of the stack and leaves the base layer in
    // place.
    stack.SetFusionData(nullptr);
    EXPECT_EQ(nullptr, stack.GetFusionLayer());
    EXPECT_EQ(1, prop->GetImages()->GetNumberOfItems());
    EXPECT_NE(nullptr, stack.GetBaseLayer());
    // Only the stack's own prop is given back here. The layers' props belong to the stack and must
    // not be deleted by the caller.
    prop->Delete();
  }
  // The stack has gone out of scope by now, so these give up the test's own references to the two
  // data objects.
  a->Release();
  b->Release();
  CConfigMgr::ReleaseInstance();
}

}  // namespace
