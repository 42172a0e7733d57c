// The volume actor: presets to transfer functions (CT, PET, MIP to the data maximum, rows,
// blend, colour tables), the mapper choice, the label mask fills and its rows.
#include "desktop/qPane/qPane/CActorVRMulti.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vtkColorTransferFunction.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkPiecewiseFunction.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CRowVolumeMapper.h"
#include "desktop/qPane/qPane/CViewData.h"
#include "tests/desktop/qPane/qPane/VolumePhantom.h"

namespace {

// View data over a CT phantom (owned by the fixture) and an actor on it.
struct ActorFixture {
  CViewData* data = new CViewData;
  CActorVRMulti actor;
  vtkRenderer* ren = nullptr;
  vtkSmartPointer<vtkRenderWindow> win;
  ActorFixture(bool gpu, bool pet = false, int n = 16) {
    // The fixture takes its own count on the view data and gives it back with Release in the
    // destructor. The image, its window defaults and the PET flag are all set before the actor
    // sees the data, because the actor derives its first preset from them.
    data->AddRef();
    vtkSmartPointer<vtkImageData> image = phantom::ct(n);
    image->Register(nullptr);  // the view data takes this reference over
    data->SetImage(image);
    data->SetDefaultWindowLevel(400, 40);
    data->SetIsPet(pet);
    win = phantom::window(64, 64, &ren);
    // With gpu false the actor is never given the window, and it then reports no GPU mapper.
    if (gpu) actor.SetRenderWindow(win);
    actor.SetRenderer(ren);
    actor.SetData(data);
    ren->AddVolume(actor.GetProp());
    // The renderer took its own reference in AddVolume, so the creator's can go. Deleting before
    // AddVolume could destroy the volume while it is still needed.
    actor.GetVolume()->Delete();  // the renderer holds it now
    ren->ResetCamera();
  }
  ~ActorFixture() {
    // The renderer lets go of the volume while the window still exists; the members are destroyed
    // only after this body, the window ahead of the actor. Releasing the configuration keeps one
    // test's settings from reaching the next.
    ren->RemoveAllViewProps();
    data->Release();
    CConfigMgr::ReleaseInstance();
  }
  vtkVolumeProperty* property() { return actor.GetVolume()->GetProperty(); }
};

// Builds a row preset from its points in the given order. In the tests below blend 0 turns into
// maximum intensity and the default 2 into composite. The number of points is not checked against
// the room in the record.
VRPresetRecord preset(std::initializer_list<VRPresetPoint> points, int blend = 2, int shade = 1) {
  VRPresetRecord p;
  // Zeroing leaves cropping, gradient opacity and both point counts off, so a test states only the
  // fields it is about.
  std::memset(&p, 0, sizeof p);
  p.BlendMode = blend;
  p.Shade = shade;
  p.Diffuse = 0.7;
  p.Ambient = 0.3;
  p.Specular = 0.1;
  p.SpecularPower = 8;
  for (const VRPresetPoint& pt : points) p.Points[p.PointCount++] = pt;
  return p;
}

VRPresetPoint point(double x, double opacity, uint8_t grey) {
  VRPresetPoint pt{};
  pt.X = x;
  pt.Opacity = opacity;
  pt.Red = pt.Green = pt.Blue = grey;
  return pt;
}

TEST(CActorVRMultiGl, CtDataGetsItsDefaultWindow) {
  ActorFixture f(false);
  double range[2];
  // Width 400 at level 40 spans 40 - 200 = -160 to 40 + 200 = 240. Colour and opacity must cover
  // the same range, as both follow from one window.
  f.property()->GetRGBTransferFunction(0)->GetRange(range);
  EXPECT_DOUBLE_EQ(range[0], -160);
  EXPECT_DOUBLE_EQ(range[1], 240);
  f.property()->GetScalarOpacity(0)->GetRange(range);
  EXPECT_DOUBLE_EQ(range[0], -160);
  EXPECT_DOUBLE_EQ(range[1], 240);
  double w, l;
  f.actor.GetWindowLevel(w, l);
  EXPECT_DOUBLE_EQ(w, 400);
  EXPECT_DOUBLE_EQ(l, 40);
  EXPECT_EQ(f.actor.GetCPUMapper()->GetBlendMode(), vtkVolumeMapper::COMPOSITE_BLEND);
  EXPECT_EQ(f.property()->GetShade(0), 1);
  EXPECT_FALSE(f.actor.HasGPUMapper());
  EXPECT_EQ(f.actor.GetProp(), f.actor.GetVolume()) << "built once";
}

TEST(CActorVRMultiGl, PetIsAnInvertedOpaqueMaximumIntensity) {
  ActorFixture f(true, true);
  ASSERT_TRUE(f.actor.HasGPUMapper());
  EXPECT_EQ(f.actor.GetGPUMapper()->GetBlendMode(), vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND);
  EXPECT_EQ(f.property()->GetShade(0), 0);
  double range[2], rgb[3];
  vtkColorTransferFunction* color = f.property()->GetRGBTransferFunction(0);
  color->GetRange(range);
  // The colours run backwards, white at the low end and black at the high end, so strong uptake
  // shows dark on a white ground.
  color->GetColor(range[0], rgb);
  EXPECT_DOUBLE_EQ(rgb[0], 1.0);
  color->GetColor(range[1], rgb);
  EXPECT_DOUBLE_EQ(rgb[0], 0.0);
  vtkPiecewiseFunction* opacity = f.property()->GetScalarOpacity(0);
  // Opacity is 1 at both ends and in the middle, so the ramp is carried by colour alone and a low
  // value stays visible as white.
  for (double x : {range[0], (range[0] + range[1]) / 2, range[1]})
    EXPECT_DOUBLE_EQ(opacity->GetValue(x), 1.0);
}

TEST(CActorVRMultiGl, PresetCases) {
  struct Case {
    const char* name;
    // The lambdas capture nothing and so fit this plain function pointer; whatever a case needs
    // comes through the fixture.
    void (*run)(ActorFixture&);
  };
  const Case cases[] = {
      {"two-point maximum intensity past 4999 ends at the data maximum",
       [](ActorFixture& f) {
         // The preset asks for an end at 5000, but the last point moves to 1000, the largest value
         // in the phantom. The stored row changes too, not just the transfer function, so a later
         // read of the preset returns 1000.
         f.actor.SetRowPreset(0, preset({point(-1000, 0, 0), point(5000, 1, 255)}, 0));
         EXPECT_DOUBLE_EQ(f.actor.GetRow(0).preset.Points[1].X, 1000);
         double range[2];
         f.property()->GetScalarOpacity(0)->GetRange(range);
         EXPECT_DOUBLE_EQ(range[1], 1000);
         EXPECT_EQ(f.actor.GetGPUMapper()->GetBlendMode(), vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND);
       }},
      {"row 3 joins the GPU rows and keeps row 0's shading, blend and cropping",
       [](ActorFixture& f) {
         VRPresetRecord p0 = preset({point(0, 0, 0), point(500, 0.5, 200)});
         p0.Cropping = 1;
         p0.CroppingMode = 1;
         for (int i = 0; i < 6; ++i) p0.CroppingPlanes[i] = i;
         f.actor.SetRowPreset(0, p0);
         // Row 3 asks for blend 0 and no shading, yet the checks below still find composite
         // blending, shading and the diffuse value 0.7 of row 0. Those settings, like the
         // cropping, apply to the whole volume and are taken from row 0.
         f.actor.SetRowPreset(3, preset({point(100, 0, 0), point(900, 1, 255)}, 0, 0));
         CRowVolumeMapper* gpu = f.actor.GetGPUMapper();
         // The count is of enabled rows, not the highest index plus one: rows 0 and 3 give 2.
         EXPECT_EQ(gpu->GetRowCount(), 2);
         EXPECT_TRUE(f.actor.GetRow(3).enabled);
         EXPECT_EQ(f.property()->GetShade(0), 1);
         EXPECT_DOUBLE_EQ(f.property()->GetDiffuse(0), 0.7);
         EXPECT_EQ(gpu->GetBlendMode(), vtkVolumeMapper::COMPOSITE_BLEND);
         EXPECT_EQ(gpu->GetCropping(), 1);
         EXPECT_EQ(gpu->GetCroppingRegionFlags(), VTK_CROP_FENCE);
         EXPECT_FLOAT_EQ(gpu->GetFinalColorWindow(), 0.9f);
         // Setting row 0 again starts over and switches the other row off, so a caller has to
         // apply row 0 first and the further rows after it.
         f.actor.SetRowPreset(0, p0);
         EXPECT_FALSE(f.actor.GetRow(3).enabled);
         EXPECT_EQ(gpu->GetRowCount(), 1);
       }},
      {"blend 7 is stored; the next window re-applies it as minimum intensity",
       [](ActorFixture& f) {
         // SetBlendMode changes only the record, so record and mapper disagree until something
         // applies the preset again, here the window change.
         f.actor.SetBlendMode(7);
         EXPECT_EQ(f.actor.GetRow(0).preset.BlendMode, 7);
         EXPECT_EQ(f.actor.GetGPUMapper()->GetBlendMode(), vtkVolumeMapper::COMPOSITE_BLEND);
         f.actor.SetWindowLevel(300, 50);
         EXPECT_EQ(f.actor.GetGPUMapper()->GetBlendMode(), vtkVolumeMapper::MINIMUM_INTENSITY_BLEND);
       }},
      {"a colour table spreads 256 points over the row",
       [](ActorFixture& f) {
         f.actor.SetRowPreset(0, preset({point(-1000, 0, 0), point(3000, 1, 255)}));
         uint8_t rgb[768];
         // Red rises while green falls, so a table read with swapped channels or in reverse order
         // would fail the checks.
         for (int j = 0; j < 256; ++j) {
           rgb[3 * j] = static_cast<uint8_t>(j);
           rgb[3 * j + 1] = static_cast<uint8_t>(255 - j);
           rgb[3 * j + 2] = 7;
         }
         f.actor.SetRowColorTable(rgb);
         const VRPresetRecord& p = f.actor.GetRow(0).preset;
         ASSERT_EQ(p.PointCount, 256);
         // The 256 points are 4000 / 255, about 15.69, apart. Point 128 lies near 1007.8 with
         // opacity 2007.8 / 4000, about 0.502: the old ramp is sampled at the new positions, so
         // the table changes colours but not transparency.
         for (int j : {0, 1, 128, 255}) {
           EXPECT_NEAR(p.Points[j].X, -1000 + j * (4000.0 / 255), 1e-3) << j;
           EXPECT_NEAR(p.Points[j].Opacity, (p.Points[j].X + 1000) / 4000, 1e-3) << j;
           EXPECT_EQ(p.Points[j].Red, j);
           EXPECT_EQ(p.Points[j].Green, 255 - j);
         }
       }},
      {"a row of zero window width keeps its points",
       [](ActorFixture& f) {
         // Both points at 100 give a window of width 0, which offers no scale for stretching them
         // to a new width. The points therefore stay put when the window is set to 400.
         f.actor.SetRowPreset(0, preset({point(100, 0.5, 10), point(100, 1, 255)}));
         double w, l;
         f.actor.GetWindowLevel(w, l);
         ASSERT_EQ(w, 0);
         f.actor.SetWindowLevel(400, 40);
         EXPECT_DOUBLE_EQ(f.actor.GetRow(0).preset.Points[0].X, 100);
         EXPECT_DOUBLE_EQ(f.actor.GetRow(0).preset.Points[1].X, 100);
       }},
      {"preset values go through the data's shift and scale; the window comes back in them",
       [](ActorFixture& f) {
         // Preset values become stored values as (x + shift) * scale: (-1000 + 1000) * 0.5 = 0 and
         // (3000 + 1000) * 0.5 = 2000. Reading the window undoes this, 2000 / 0.5 - 1000 = 3000,
         // so width 4000 and level 1000 come back in preset units.
         f.data->SetValueShift(1000);
         f.data->SetValueScale(0.5f);
         f.actor.SetRowPreset(0, preset({point(-1000, 0, 0), point(3000, 1, 255)}));
         double range[2];
         f.property()->GetScalarOpacity(0)->GetRange(range);
         EXPECT_DOUBLE_EQ(range[0], 0);
         EXPECT_DOUBLE_EQ(range[1], 2000);
         f.property()->GetRGBTransferFunction(0)->GetRange(range);
         EXPECT_DOUBLE_EQ(range[1], 2000);
         double w, l;
         f.actor.GetWindowLevel(w, l);
         EXPECT_DOUBLE_EQ(w, 4000);
         EXPECT_DOUBLE_EQ(l, 1000);
         // A row without points has the empty range (0, 0): width 0, level -shift.
         f.actor.SetRowPreset(0, preset({}));
         f.actor.GetWindowLevel(w, l);
         EXPECT_DOUBLE_EQ(w, 0);
         EXPECT_DOUBLE_EQ(l, -1000);
       }},
      {"gradient opacity follows the gradient points of a composite row",
       [](ActorFixture& f) {
         VRPresetRecord p = preset({point(0, 0, 0), point(500, 0.5, 200)});
         p.GradientOpacityOn = 1;
         p.GradientPoints[0] = {0, 0.2, {}};
         p.GradientPoints[1] = {100, 1.0, {}};
         p.GradientPointCount = 2;
         f.actor.SetRowPreset(0, p);
         ASSERT_TRUE(f.property()->HasGradientOpacity(0));
         // Halfway between (0, 0.2) and (100, 1.0) the linear ramp gives 0.2 + 0.8 / 2 = 0.6.
         EXPECT_DOUBLE_EQ(f.property()->GetGradientOpacity(0)->GetValue(50), 0.6);
         // The record still has gradient opacity switched on; changing the blend to maximum
         // intensity is enough to drop the function, including the one left by the previous call.
         p.BlendMode = 0;
         f.actor.SetRowPreset(0, p);
         EXPECT_FALSE(f.property()->HasGradientOpacity(0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new actor, so presets, rows and value scaling set by one cannot leak into
    // the next.
    ActorFixture f(true);
    c.run(f);
  }
}

// The settings profile for one test.
struct Profile {
  std::string path;
  // Must be constructed before the actor fixture, so that the path is in place when the actor
  // reads its settings to choose a mapper.
  explicit Profile(const char* text) {
    // mkstemp writes the final name into this array, so it has to be writable. It also creates the
    // file, which reserves the name; the descriptor is closed because the text is written through
    // a stream.
    char name[] = "/tmp/vractorXXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    path = name;
    // The temporary stream is flushed and closed at the end of this statement, so the whole text
    // is on disk before the path is handed over.
    std::ofstream(path) << text;
    CConfigMgr::GetInstance()->SetProfilePath(path.c_str());
  }
  ~Profile() {
    CConfigMgr::ReleaseInstance();
    std::remove(path.c_str());
  }
};

TEST(CActorVRMultiGl, GpuSwitchedOffRendersAsVtksFixedPointMapper) {
  Profile profile("[VR]\nEnable GPU=0\n");
  ActorFixture f(true, false, 32);
  ASSERT_FALSE(f.actor.HasGPUMapper());
  vtkFixedPointVolumeRayCastMapper* ours = f.actor.GetCPUMapper();
  ASSERT_NE(ours, nullptr);
  f.win->Render();
  const auto a = phantom::pixels(f.win);

  vtkRenderer* ren = nullptr;
  auto win = phantom::window(64, 64, &ren);
  auto plain = vtkSmartPointer<vtkFixedPointVolumeRayCastMapper>::New();
  // The reference takes the same image, every sampling and colour setting of our mapper and,
  // further down, the same property object. Any difference in the pictures must then come from the
  // actor's own mapper.
  plain->SetInputData(f.data->GetImage());
  plain->SetBlendMode(ours->GetBlendMode());
  plain->SetLockSampleDistanceToInputSpacing(ours->GetLockSampleDistanceToInputSpacing());
  plain->SetAutoAdjustSampleDistances(ours->GetAutoAdjustSampleDistances());
  plain->SetSampleDistance(ours->GetSampleDistance());
  plain->SetMinimumImageSampleDistance(ours->GetMinimumImageSampleDistance());
  plain->SetMaximumImageSampleDistance(ours->GetMaximumImageSampleDistance());
  plain->SetFinalColorWindow(ours->GetFinalColorWindow());
  plain->SetFinalColorLevel(ours->GetFinalColorLevel());
  auto volume = vtkSmartPointer<vtkVolume>::New();
  volume->SetMapper(plain);
  volume->SetProperty(f.property());
  ren->AddVolume(volume);
  // The second window has the same size and its camera is reset to the same bounds, so both
  // pictures are taken from one viewpoint and can be compared pixel by pixel.
  ren->ResetCamera();
  win->Render();
  const auto b = phantom::pixels(win);
  EXPECT_EQ(phantom::compare(a, b).max, 0);
  // Two black pictures would also be equal, so more than a twentieth of the bytes must be brighter
  // than 10.
  size_t lit = 0;
  for (unsigned char v : a) lit += v > 10;
  EXPECT_GT(lit, a.size() / 20);
}

struct Sink : QMSDK::CCallbackBase {
  int frames = 0;
  int width = 0;
  // The receiver owns the frame and its pixel array and must free both. The width is copied first,
  // since the record is gone afterwards.
  void receive(int, QMSDK::FrameRecord* frame) override {
    ++frames;
    width = frame->width;
    delete[] frame->pixels;
    delete frame;
  }
};

TEST(CActorVRMultiGl, CpuActorHandsFramesToItsSinkToo) {
  Profile profile("[VR]\nEnable GPU=0\n");
  ActorFixture f(true, false, 32);
  ASSERT_FALSE(f.actor.HasGPUMapper());
  Sink sink;
  f.actor.SetFrameSink(&sink);
  f.win->Render();
  EXPECT_EQ(sink.frames, 1);
  EXPECT_GT(sink.width, 0);
  // Clearing the sink stops delivery at once: the second render leaves the count at 1. It also
  // means the actor no longer points at the sink when that goes out of scope.
  f.actor.SetFrameSink(nullptr);
  f.win->Render();
  EXPECT_EQ(sink.frames, 1);
}

TEST(CActorVRMultiGl, GpuActorHandsFramesToItsSink) {
  ActorFixture f(true);
  Sink sink;
  f.actor.SetFrameSink(&sink);
  f.win->Render();
  EXPECT_EQ(sink.frames, 1);
}

// Mask fills.
MaskVolumeRecord maskRecord(const void* voxels, int n, int type, float lo, float hi) {
  MaskVolumeRecord r{};
  // Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, giving the identity. The tests
  // place a source by writing its offset to elements 3, 7 and 11, the last column.
  for (int i = 0; i < 4; ++i) r.Matrix[i * 5] = 1;
  // Only the pointer is stored, so the caller's voxels must live until BuildMask has read them,
  // and their type must fit VoxelType: the tests pair 0 with uint16_t and 2 with float.
  r.Voxels = voxels;
  r.Dimensions[0] = r.Dimensions[1] = r.Dimensions[2] = n;
  r.Spacing[0] = r.Spacing[1] = r.Spacing[2] = 1;
  r.VoxelType = type;
  r.ValueMin = lo;
  r.ValueMax = hi;
  return r;
}

uint16_t maskAt(const CActorVRMulti& a, int i, int j, int k, int n = 16) {
  // x runs fastest, then y, then z. The value n must equal the edge length of the fixture's
  // phantom, and a mask must have been built, or the lookup reads the wrong place.
  return static_cast<const uint16_t*>(a.GetMaskImage()->GetScalarPointer())[(k * n + j) * n + i];
}

TEST(CActorVRMultiGl, MaskFills) {
  const int n = 16;
  std::vector<float> values(n * n * n, 0.0f);
  auto at = [n](int i, int j, int k) { return (k * n + j) * n + i; };
  values[at(5, 5, 5)] = 1.0f;
  values[at(6, 5, 5)] = 0.5f;
  values[at(7, 5, 5)] = 2.0f;   // above the range: clamps
  values[at(8, 5, 5)] = -1.0f;  // below: clamps
  // The voxels at both ends of the row hold the full value 1, so a 0 found there in the mask can
  // only come from the bounds of the fill.
  values[at(0, 5, 5)] = 1.0f;
  values[at(15, 5, 5)] = 1.0f;
  {
    SCOPED_TRACE("float source, identity placement");
    ActorFixture f(true);
    // The range 0..1 is stretched over 0..65535. The value 0.5 gives 32767.5 and is cut to 32767,
    // while 2 and -1 are first clamped to the range and end as 65535 and 0.
    f.actor.BuildMask(maskRecord(values.data(), n, 2, 0, 1));
    EXPECT_EQ(maskAt(f.actor, 5, 5, 5), 65535);
    EXPECT_EQ(maskAt(f.actor, 6, 5, 5), 32767);
    EXPECT_EQ(maskAt(f.actor, 7, 5, 5), 65535);
    EXPECT_EQ(maskAt(f.actor, 8, 5, 5), 0);
    EXPECT_EQ(maskAt(f.actor, 0, 5, 5), 0) << "index 0 lies on the strict bound";
    EXPECT_EQ(maskAt(f.actor, 15, 5, 5), 0) << "the last index is not written";
    EXPECT_FLOAT_EQ(f.actor.GetMaskRow(0).valueScale, 65535.0f);
    EXPECT_FLOAT_EQ(f.actor.GetMaskRow(0).valueShift, -0.001f / 65535.0f);
    EXPECT_EQ(f.actor.GetGPUMapper()->GetMaskInput(), f.actor.GetMaskImage());
    EXPECT_EQ(f.actor.GetGPUMapper()->GetMaskType(), vtkGPUVolumeRayCastMapper::LabelMapMaskType);
  }
  std::vector<uint16_t> labels(n * n * n, 0);
  labels[at(3, 4, 5)] = 3;
  labels[at(9, 9, 9)] = 1234;
  {
    SCOPED_TRACE("16-bit labels are copied");
    ActorFixture f(true);
    // With the full range 0..65535 the stretch factor is 1, so the labels 3 and 1234 keep their
    // numbers.
    f.actor.BuildMask(maskRecord(labels.data(), n, 0, 0, 65535));
    EXPECT_EQ(maskAt(f.actor, 3, 4, 5), 3);
    EXPECT_EQ(maskAt(f.actor, 9, 9, 9), 1234);
  }
  {
    SCOPED_TRACE("a source beyond the far corner writes nothing; two sources both stay");
    ActorFixture f(false);
    const std::vector<uint16_t> ones(4 * 4 * 4, 1), twos(4 * 4 * 4, 2);
    MaskVolumeRecord far = maskRecord(ones.data(), 4, 0, 0, 65535);
    // An offset of 40 lies past the 16 voxels of the volume. The mask image is still created, only
    // empty, and the ASSERT guards the lookups that would dereference it.
    far.Matrix[3] = far.Matrix[7] = far.Matrix[11] = 40;
    f.actor.BuildMask(far);
    ASSERT_NE(f.actor.GetMaskImage(), nullptr);
    for (int i = 0; i < n; ++i) EXPECT_EQ(maskAt(f.actor, i, i, i), 0);
    MaskVolumeRecord a = maskRecord(ones.data(), 4, 0, 0, 65535);
    a.Matrix[3] = a.Matrix[7] = a.Matrix[11] = 2;
    MaskVolumeRecord b = maskRecord(twos.data(), 4, 0, 0, 65535);
    b.Matrix[3] = b.Matrix[7] = b.Matrix[11] = 9;
    // The second build adds to the mask instead of clearing it. Source a starts at 2 and b at 9,
    // so the voxels checked, 3 and 10 on the diagonal, are index 1 inside their 4-voxel blocks,
    // away from the outer faces.
    f.actor.BuildMask(a);
    f.actor.BuildMask(b);
    EXPECT_EQ(maskAt(f.actor, 3, 3, 3), 1);
    EXPECT_EQ(maskAt(f.actor, 10, 10, 10), 2);
  }
  {
    SCOPED_TRACE("mask presets 0 and 2: both enabled, the GPU mask rows hold row 2");
    ActorFixture f(true);
    f.actor.BuildMask(maskRecord(labels.data(), n, 0, 0, 65535));
    f.actor.SetMaskPreset(0, preset({point(0, 0, 0), point(5, 1, 255)}));
    f.actor.SetMaskPreset(2, preset({point(0, 0, 0), point(9, 1, 255)}));
    EXPECT_TRUE(f.actor.GetMaskRow(0).enabled);
    EXPECT_TRUE(f.actor.GetMaskRow(2).enabled);
    EXPECT_EQ(f.actor.GetGPUMapper()->GetMaskRowCount(), 2);
    double range[2];
    // Component 1 carries the opacity of mask row 0, so its range ends near 5; the 9 of row 2 does
    // not widen it.
    f.property()->GetScalarOpacity(1)->GetRange(range);
    EXPECT_NEAR(range[1], 5.001, 1e-3) << "labels map through the fill's shift and scale";
  }
}

}  // namespace
