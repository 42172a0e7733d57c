// The reslice mapper drawn beside VTK's own for Min, Max and Mean slabs.
#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkImageProperty.h>
#include <vtkImageResliceMapper.h>
#include <vtkImageResliceToColors.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkImageSlice.h>
#include <vtkObjectFactory.h>
#include <vtkPlane.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkVersion.h>
#include <vtkXOpenGLRenderWindow.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/qPane/qPane/ImageResliceMapperWrapper.h"

namespace {

// Side of the square test windows in pixels. With a parallel scale of 30 the view is 60 world
// units high, so a pixel covers 0.375 units.
constexpr int kMapperSize = 160;

// A ball of radius 15 around (24, 20, 24) in a faintly striped volume. The values change with z in
// the ball and with x outside it, so Min, Max and Mean slabs give different pictures and a shifted
// cut is visible.
vtkSmartPointer<vtkImageData> mapperPhantom() {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(48, 48, 32);
  image->SetSpacing(1, 1, 1.5);
  image->AllocateScalars(VTK_SHORT, 1);
  auto* p = static_cast<short*>(image->GetScalarPointer());
  for (int z = 0; z < 32; ++z)
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        // The distance is in world units, so the slice index is scaled by the spacing of 1.5. The
        // ball therefore spans at most slices 7 to 25, with values from 760 down to 400.
        const double d = std::sqrt((x - 24.0) * (x - 24.0) + (y - 20.0) * (y - 20.0) +
                                   (z * 1.5 - 24.0) * (z * 1.5 - 24.0));
        // Scalars are stored with x fastest, then y, then z, so one step in z skips 48 * 48
        // values.
        p[x + 48 * (y + 48 * z)] = static_cast<short>(d < 15 ? 900 - 20 * z : 10 * (x % 7));
      }
  return image;
}

// Where the prop sits and whether the camera turns between the renders.
struct SliceScene {
  // Position and rotation (in degrees about z) go to the prop, not to the image, so they reach the
  // cut only through the prop's matrix.
  double position[3];
  double rotateZ;
  bool turnCamera;
};

// Draws the image through the given mapper in a fresh window and returns the frame of the last
// render. It takes the common base class, so both mappers go through exactly the same steps.
std::vector<unsigned char> drawSlice(vtkImageMapper3D* mapper, vtkImageData* image, int renders,
                                     const SliceScene& scene) {
  mapper->SetInputData(image);
  auto slice = vtkSmartPointer<vtkImageSlice>::New();
  slice->SetMapper(mapper);
  slice->SetPosition(scene.position[0], scene.position[1], scene.position[2]);
  slice->RotateZ(scene.rotateZ);
  // Window 1000 around level 400 maps values from -100 to 900 onto black to white, so the ball's
  // 400 to 760 lies between about half and 86 percent brightness.
  slice->GetProperty()->SetColorWindow(1000);
  slice->GetProperty()->SetColorLevel(400);
  slice->GetProperty()->SetInterpolationTypeToNearest();
  auto renderer = vtkSmartPointer<vtkRenderer>::New();
  renderer->AddViewProp(slice);
  vtkCamera* camera = renderer->GetActiveCamera();
  camera->ParallelProjectionOn();
  camera->SetParallelScale(30);
  camera->SetFocalPoint(23.5, 23.5, 23.25);
  camera->SetPosition(23.5, 23.5 + 200, 23.25);  // looking along -y: a coronal cut
  camera->SetViewUp(0, 0, 1);
  camera->SetClippingRange(1, 1000);
  auto window = vtkSmartPointer<vtkXOpenGLRenderWindow>::New();
  window->SetShowWindow(false);
  window->OffScreenRenderingOn();
  window->SetMultiSamples(0);
  window->SetSize(kMapperSize, kMapperSize);
  window->AddRenderer(renderer);
  for (int i = 0; i < renders; ++i) {
    // The camera turns only before the last render. The earlier render has by then set up the cut
    // for the old view, so a mapper that kept it would return a wrong final frame.
    if (scene.turnCamera && i == renders - 1) {
      camera->Azimuth(35);
      camera->Elevation(20);
      // Elevation leaves the view-up vector as it was, so it is made perpendicular to the new
      // viewing direction again.
      camera->OrthogonalizeViewUp();
    }
    window->Render();
  }
  unsigned char* data = window->GetPixelData(0, 0, kMapperSize - 1, kMapperSize - 1, 0, 0);
  std::vector<unsigned char> rgb(data, data + kMapperSize * kMapperSize * 3);
  delete[] data;
  // Removing the prop releases its graphics resources while the window and its context still
  // exist; the mapper belongs to the caller and lives on after both.
  renderer->RemoveViewProp(slice);
  return rgb;
}

TEST(ResliceMapperGl, ClampsAndBounds) {
  auto mapper = vtkSmartPointer<CImageResliceMapperWrapper>::New();
  // The value set, the value expected after clamping to 0..2, and its name: 3 is stored as 2 and
  // -1 as 0.
  struct Case {
    int set, stored;
    const char* text;
  } slabs[] = {{3, 2, "Mean"}, {-1, 0, "Min"}, {1, 1, "Max"}, {2, 2, "Mean"}};
  for (const Case& c : slabs) {
    mapper->SetSlabType(c.set);
    EXPECT_EQ(mapper->GetSlabType(), c.stored);
    EXPECT_STREQ(mapper->GetSlabTypeAsString(), c.text);
  }
  EXPECT_EQ(mapper->GetSlabTypeMaxValue(), 2);
  // The image sample factor is held within 1..16, so 0 becomes 1 and 20 becomes 16.
  mapper->SetImageSampleFactor(0);
  EXPECT_EQ(mapper->GetImageSampleFactor(), 1);
  mapper->SetImageSampleFactor(20);
  EXPECT_EQ(mapper->GetImageSampleFactor(), 16);
  mapper->SetSlabSampleFactor(5);
  EXPECT_EQ(mapper->GetSlabSampleFactor(), 2);
  EXPECT_EQ(mapper->GetNumberOfThreads(), 1);
  // The type chain runs through vtkImageMapper3D, not VTK's reslice mapper.
  EXPECT_TRUE(mapper->IsA("vtkImageMapper3D"));
  EXPECT_TRUE(mapper->IsA("vtkAbstractMapper3D"));
  EXPECT_FALSE(mapper->IsA("vtkImageResliceMapper"));
  // SafeDownCast goes by VTK's own type names; the dynamic_cast below checks the real C++
  // inheritance, which could differ from them.
  EXPECT_EQ(vtkImageResliceMapper::SafeDownCast(mapper), nullptr);
  vtkObject* object = mapper;
  EXPECT_EQ(dynamic_cast<vtkImageResliceMapper*>(object), nullptr);  // nor in C++
  EXPECT_NE(dynamic_cast<vtkImageMapper3D*>(object), nullptr);
  EXPECT_STREQ(mapper->GetClassName(), "CImageResliceMapperWrapper");
  // The printout is the base's: none of the reslice mapper's own fields.
  std::ostringstream printed;
  mapper->Print(printed);
  EXPECT_NE(printed.str().find("SliceAtFocalPoint"), std::string::npos) << printed.str();
  for (const char* field : {"JumpToNearestSlice", "SlabThickness", "ResampleToScreenPixels"})
    EXPECT_EQ(printed.str().find(field), std::string::npos) << field;
  double* b = mapper->GetBounds();
  // With no input the bounds have each minimum above its maximum, VTK's mark for bounds that
  // aren't set.
  const double uninitialised[6] = {1, -1, 1, -1, 1, -1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b[i], uninitialised[i]);
}

TEST(ResliceMapperGl, SettersAndSlicePlane) {
  auto mapper = vtkSmartPointer<CImageResliceMapperWrapper>::New();
  EXPECT_EQ(mapper->GetSlabType(), 2);
  EXPECT_EQ(mapper->GetSlabSampleFactor(), 2);
  EXPECT_EQ(mapper->GetImageSampleFactor(), 1);
  EXPECT_EQ(mapper->GetAutoAdjustImageQuality(), 1);
  EXPECT_EQ(mapper->GetResampleToScreenPixels(), 1);
  EXPECT_EQ(mapper->GetSeparateWindowLevelOperation(), 1);
  EXPECT_EQ(mapper->GetJumpToNearestSlice(), 0);
  EXPECT_EQ(mapper->GetSlabThickness(), 0.0);
  // A setter marks the mapper modified only on a change.
  mapper->SetSlabThickness(4);
  // Taken after the first change of thickness, so the calls that follow are measured against a
  // settled time.
  const vtkMTimeType set = mapper->GetMTime();
  mapper->SetSlabThickness(4);
  // The clamped value has to be compared with the stored one: 7 differs from 2, but what would be
  // stored does not, so the time must stay.
  mapper->SetSlabType(7);  // clamps to the stored 2
  mapper->JumpToNearestSliceOff();
  EXPECT_EQ(mapper->GetMTime(), set);
  mapper->JumpToNearestSliceOn();
  EXPECT_GT(mapper->GetMTime(), set);
  EXPECT_EQ(mapper->GetJumpToNearestSlice(), 1);

  auto plane = vtkSmartPointer<vtkPlane>::New();
  mapper->SetSlicePlane(plane);
  EXPECT_EQ(mapper->GetSlicePlane(), plane.Get());
  // One reference is the test's smart pointer and the other the mapper's.
  EXPECT_GE(plane->GetReferenceCount(), 2);  // the mapper holds it
  // Null drops the caller's plane but doesn't leave the mapper without one: the getter then
  // returns a different plane.
  mapper->SetSlicePlane(nullptr);
  ASSERT_NE(mapper->GetSlicePlane(), nullptr);
  EXPECT_NE(mapper->GetSlicePlane(), plane.Get());
}

// Draws each case with both mappers under equal settings and compares the last frames channel by
// channel.
TEST(ResliceMapperGl, DrawsAsVtksMapperForEachSlab) {
  auto image = mapperPhantom();
  const SliceScene still{{0, 0, 0}, 0, false};
  const SliceScene moved{{4, -3, 6}, 25, false};  // the prop's matrix reaches the reslice
  const SliceScene turning{{0, 0, 0}, 0, true};   // the cut follows the camera of each render
  // Thickness 9 covers several input slices, while 0 is a plain cut; the moved and turning scenes
  // each change one thing against the still one.
  struct Case {
    int type;
    double thickness;
    SliceScene scene;
  } cases[] = {{VTK_IMAGE_SLAB_MIN, 9, still},  {VTK_IMAGE_SLAB_MAX, 9, still},
               {VTK_IMAGE_SLAB_MEAN, 9, still}, {VTK_IMAGE_SLAB_MEAN, 0, still},
               {VTK_IMAGE_SLAB_MEAN, 0, moved}, {VTK_IMAGE_SLAB_MAX, 9, turning}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slab " << c.type << " thickness " << c.thickness
                                    << " rotate " << c.scene.rotateZ << " turn "
                                    << c.scene.turnCamera);
    // New mappers for each case, so no cut or cached data carries over from the case before.
    auto ours = vtkSmartPointer<CImageResliceMapperWrapper>::New();
    auto theirs = vtkSmartPointer<vtkImageResliceMapper>::New();
    // A generic lambda, because the two classes have these setters in common but the wrapper
    // doesn't derive from VTK's reslice mapper.
    auto configure = [&](auto* m) {
      m->SliceFacesCameraOn();
      m->SliceAtFocalPointOn();
      m->SetSlabThickness(c.thickness);
      m->SetSlabType(c.type);
    };
    configure(ours.Get());
    configure(theirs.Get());
    const auto a = drawSlice(ours, image, 2, c.scene);
    const auto b = drawSlice(theirs, image, 2, c.scene);
    int differing = 0, lit = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      // The bytes are promoted to int before the subtraction, so 10 - 12 gives -2 and not a
      // wrapped 254. One level of difference is allowed for rounding.
      differing += std::abs(a[i] - b[i]) > 1;
      // Counts channels, not pixels, so 1000 stands for some 334 grey pixels out of 25600. Without
      // this check two black frames would pass as equal.
      lit += a[i] > 40;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(lit, 1000);  // something was drawn
    // Each render after the data request hands the input over again.
    EXPECT_EQ(ours->TEST_GetHandOverCount(), 2);
  }
}

// VTK's own mapper, with what its requests computed in view.
class ProbeResliceMapper : public vtkImageResliceMapper {
 public:
  static ProbeResliceMapper* New() {
    auto* m = new ProbeResliceMapper;
    m->InitializeObjectBase();
    return m;
  }
  // Reads protected members of VTK's mapper, which is why the probe derives from it. They describe
  // the cut only after the pipeline has run, and the matrix is copied, so the caller's stays valid
  // after the mapper is gone.
  void GetReslice(vtkMatrix4x4* matrix, int extent[6]) {
    matrix->DeepCopy(ResliceMatrix);
    ImageReslice->GetOutputExtent(extent);
  }
};

// Puts the mapper in a moved prop under an oblique or an axial camera and drives the
// mapper's own pipeline, as Update(port) or a consumer of its output does; no render.
void requestSlice(vtkImageMapper3D* mapper, vtkImageData* image, bool oblique) {
  mapper->SetInputData(image);
  auto slice = vtkSmartPointer<vtkImageSlice>::New();
  slice->SetMapper(mapper);
  slice->SetPosition(4, -3, 6);
  slice->RotateZ(oblique ? 25 : 0);
  slice->GetProperty()->SetInterpolationTypeToLinear();
  auto renderer = vtkSmartPointer<vtkRenderer>::New();
  renderer->AddViewProp(slice);
  vtkCamera* camera = renderer->GetActiveCamera();
  camera->ParallelProjectionOn();
  camera->SetParallelScale(30);
  // Between two input slices (spacing 1.5 along z, shifted by the prop's 6).
  camera->SetFocalPoint(27.5, 20.5, 6 + 16.9);
  // The oblique camera looks from the direction (100, 200, 300), which the test normalises for the
  // expected plane normal; the axial one looks straight down z.
  if (oblique)
    camera->SetPosition(27.5 + 100, 20.5 + 200, 6 + 16.9 + 300);
  else
    camera->SetPosition(27.5, 20.5, 6 + 16.9 + 300);
  camera->SetViewUp(0, 1, 0);
  // The y axis isn't perpendicular to the oblique view, so the view-up vector is corrected; for
  // the axial view it already is.
  camera->OrthogonalizeViewUp();
  camera->SetClippingRange(1, 1000);
  auto window = vtkSmartPointer<vtkXOpenGLRenderWindow>::New();
  window->SetShowWindow(false);
  window->OffScreenRenderingOn();
  window->SetSize(kMapperSize, kMapperSize);
  window->AddRenderer(renderer);
  // Update takes neither camera nor prop, so the prop, renderer, camera and window have to be
  // connected before it. Afterwards the slice plane, reslice matrix and extent can be read from
  // the mapper.
  static_cast<vtkAlgorithm*>(mapper)->Update(0);
  renderer->RemoveViewProp(slice);
}

// Compares the computed cut itself, not pixels: the plane against known numbers and VTK's mapper,
// then the reslice matrix and output extent against VTK's mapper.
TEST(ResliceMapperGl, ItsOwnPipelineCutsWhereVtksMapperCuts) {
  auto image = mapperPhantom();
  // Jumping is paired with the axial view, where the cut is parallel to the input slices and can
  // land on one.
  struct Case {
    bool oblique, jump;
  } cases[] = {{true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "oblique " << c.oblique << " jump " << c.jump);
    auto ours = vtkSmartPointer<CImageResliceMapperWrapper>::New();
    auto theirs = vtkSmartPointer<ProbeResliceMapper>::New();
    auto configure = [&](auto* m) {
      m->SliceFacesCameraOn();
      m->SliceAtFocalPointOn();
      m->SetJumpToNearestSlice(c.jump);
      m->SetSlabThickness(6);
      m->SetSlabType(VTK_IMAGE_SLAB_MAX);
      m->ResampleToScreenPixelsOff();  // the same sampling without the level-of-detail step
    };
    configure(ours.Get());
    configure(theirs.Get());
    requestSlice(ours, image, c.oblique);
    requestSlice(theirs, image, c.oblique);

    // The slice plane follows the camera: it faces it and passes through the focal point,
    // or through the input slice nearest to it.
    double normal[3], expected[3] = {0, 0, 1};
    ours->GetSlicePlane()->GetNormal(normal);
    if (c.oblique) {
      // Normalised this is about (0.267, 0.535, 0.802), the direction from the focal point to the
      // camera.
      expected[0] = 100, expected[1] = 200, expected[2] = 300;
      vtkMath::Normalize(expected);
    }
    double origin[3];
    ours->GetSlicePlane()->GetOrigin(origin);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(normal[i], expected[i], 1e-9) << i;
    EXPECT_NEAR(origin[0], 27.5, 1e-9);
    EXPECT_NEAR(origin[1], 20.5, 1e-9);
    // In image coordinates the focal point is at z 16.9, between slice 11 at 16.5 and slice 12 at
    // 18. Jumping picks the nearer one, so with the prop's shift of 6 the origin is at 22.5
    // instead of 22.9.
    EXPECT_NEAR(origin[2], c.jump ? 6 + 16.5 : 6 + 16.9, 1e-9);
    double theirOrigin[3], theirNormal[3];
    theirs->GetSlicePlane()->GetOrigin(theirOrigin);
    theirs->GetSlicePlane()->GetNormal(theirNormal);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(origin[i], theirOrigin[i], 1e-9) << i;
      EXPECT_NEAR(normal[i], theirNormal[i], 1e-9) << i;
    }

    // The reslice matrix and extent are VTK's mapper's.
    auto matrix = vtkSmartPointer<vtkMatrix4x4>::New();
    auto theirMatrix = vtkSmartPointer<vtkMatrix4x4>::New();
    int extent[6], theirExtent[6];
    ours->TEST_GetReslice(matrix, extent);
    theirs->GetReslice(theirMatrix, theirExtent);
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(matrix->GetData()[i], theirMatrix->GetData()[i], 1e-9) << i;
    // Two matrices that were never filled in would also agree, so equality alone doesn't show that
    // a cut was computed.
    EXPECT_FALSE(matrix->IsIdentity()) << "the cut is computed";
    for (int i = 0; i < 6; ++i) EXPECT_EQ(extent[i], theirExtent[i]) << i;
    // Extents are inclusive, so a difference above 10 means at least 12 samples in that direction
    // and rules out two equal but empty extents.
    EXPECT_GT(extent[1] - extent[0], 10);
    EXPECT_GT(extent[3] - extent[2], 10);
  }
}

// A stand-in that an object factory hands out in place of the mapper.
class FactoryResliceMapper : public CImageResliceMapperWrapper {
 public:
  static FactoryResliceMapper* New() {
    auto* m = new FactoryResliceMapper;
    m->InitializeObjectBase();
    return m;
  }
  // GetClassName returns this, so the test can tell the replacement from the wrapper, whose name
  // it would otherwise inherit.
  const char* GetClassNameInternal() const override { return "FactoryResliceMapper"; }
};

class ResliceMapperFactory : public vtkObjectFactory {
 public:
  ResliceMapperFactory() {
    // The first name must match the one the wrapper's New looks up; the 1 switches the override
    // on.
    RegisterOverride("CImageResliceMapperWrapper", "FactoryResliceMapper", "test mapper", 1,
                     []() -> vtkObject* { return FactoryResliceMapper::New(); });
  }
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "test reslice mapper"; }
};

TEST(ResliceMapperGl, MadeThroughTheObjectFactory) {
  auto* factory = new ResliceMapperFactory;
  // The factory is created with plain new, so the set-up that a New method would do is done here.
  factory->InitializeObjectBase();
  vtkObjectFactory::RegisterFactory(factory);
  auto made = vtkSmartPointer<CImageResliceMapperWrapper>::Take(CImageResliceMapperWrapper::New());
  // Has to come before the second New, which would otherwise also get the replacement.
  // Registration added a reference of its own, so the Delete below gives up the one from new.
  vtkObjectFactory::UnRegisterFactory(factory);
  factory->Delete();
  EXPECT_STREQ(made->GetClassName(), "FactoryResliceMapper");
  auto plain = vtkSmartPointer<CImageResliceMapperWrapper>::Take(CImageResliceMapperWrapper::New());
  EXPECT_STREQ(plain->GetClassName(), "CImageResliceMapperWrapper");
}

}  // namespace
