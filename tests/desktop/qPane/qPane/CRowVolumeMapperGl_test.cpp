// The multi-row GPU mapper under X: equal to VTK's mapper without rows, its tables read
// back from GL, its still sample distances and its frames.
#include "desktop/qPane/qPane/CRowVolumeMapper.h"

#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkDataArray.h>
#include <vtkObjectFactory.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPointData.h>
#include <vtkTextureObject.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>
#include <vtk_glew.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/desktop/qPane/qPane/VolumePhantom.h"

namespace {

using phantom::compare;

// Opacity is zero up to -200, which keeps low values clear, and then rises between the points:
// 270, midway from 40 to 500, gets 0.225. Each call makes new functions, so two mappers under
// comparison share no state.
vtkSmartPointer<vtkVolumeProperty> ctProperty(bool shade) {
  auto color = vtkSmartPointer<vtkColorTransferFunction>::New();
  color->AddRGBPoint(-1000, 0, 0, 0);
  color->AddRGBPoint(-100, 0.6, 0.3, 0.2);
  color->AddRGBPoint(100, 0.9, 0.6, 0.5);
  color->AddRGBPoint(1000, 1, 1, 0.9);
  auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
  opacity->AddPoint(-1000, 0);
  opacity->AddPoint(-200, 0);
  opacity->AddPoint(40, 0.05);
  opacity->AddPoint(500, 0.4);
  opacity->AddPoint(1000, 0.9);
  auto prop = vtkSmartPointer<vtkVolumeProperty>::New();
  prop->SetColor(color);
  prop->SetScalarOpacity(opacity);
  prop->SetInterpolationTypeToLinear();
  prop->SetShade(shade);
  prop->SetAmbient(0.2);
  prop->SetDiffuse(0.8);
  prop->SetSpecular(0.3);
  prop->SetSpecularPower(15);
  return prop;
}

// Draws one frame the same way for either mapper, so that only the mapper can make a difference.
std::vector<unsigned char> render(vtkGPUVolumeRayCastMapper* mapper, vtkImageData* image,
                                  vtkVolumeProperty* prop, int blend, int size = 256) {
  vtkRenderer* ren = nullptr;
  auto win = phantom::window(size, size, &ren);
  mapper->SetInputData(image);
  mapper->SetBlendMode(blend);
  // Automatic adjustment would let render times choose the step along the ray, and two renders
  // could differ for that reason alone.
  mapper->SetAutoAdjustSampleDistances(0);
  mapper->SetSampleDistance(0.5);
  auto volume = vtkSmartPointer<vtkVolume>::New();
  volume->SetMapper(mapper);
  volume->SetProperty(prop);
  ren->AddVolume(volume);
  // The camera is fitted to the volume's bounds, so this follows AddVolume. Turning the camera
  // changes the depths, so the clipping range is set once more after the turns.
  ren->ResetCamera();
  ren->GetActiveCamera()->Azimuth(30);
  ren->GetActiveCamera()->Elevation(20);
  ren->ResetCameraClippingRange();
  win->Render();
  return phantom::pixels(win);
}

TEST(CRowVolumeMapperGl, FactoryMakesTheRowMapperOnceRegistered) {
  CRowVolumeMapper* made = CRowVolumeMapper::NewThroughFactory();
  EXPECT_STREQ(made->GetClassName(), "CRowVolumeMapper");
  made->Delete();
  // Comes after NewThroughFactory on purpose: CreateInstance returns null for a name that no
  // registered factory overrides.
  vtkObject* byName = vtkObjectFactory::CreateInstance("vtkOpenGLGPUVolumeRayCastMapper");
  ASSERT_NE(byName, nullptr);
  EXPECT_NE(CRowVolumeMapper::SafeDownCast(byName), nullptr);
  byName->Delete();
  // The same function added twice fills two rows; one clear releases both references.
  auto f = vtkSmartPointer<vtkPiecewiseFunction>::New();
  auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
  mapper->AddRowOpacityFunction(f);
  mapper->AddRowOpacityFunction(f);
  // One reference from `f` and one from each of the two rows. The row count is 3 as well, for
  // another reason: row 0 belongs to the volume property and the two added rows follow it.
  EXPECT_EQ(f->GetReferenceCount(), 3);
  EXPECT_EQ(mapper->GetRowCount(), 3);
  mapper->ClearRowTransferFunctions();
  EXPECT_EQ(f->GetReferenceCount(), 1);
}

TEST(CRowVolumeMapperGl, WithoutRowsEqualsVtksMapper) {
  // Rendering needs an X display; without one the test stops here with a clear failure.
  ASSERT_NE(nullptr, std::getenv("DISPLAY"));
  auto image = phantom::ct(64);
  struct Case {
    const char* name;
    bool shade;
    int blend;
  };
  for (const Case& c : {Case{"shaded composite", true, vtkVolumeMapper::COMPOSITE_BLEND},
                        Case{"maximum intensity", false, vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND}}) {
    SCOPED_TRACE(c.name);
    auto ours = vtkSmartPointer<CRowVolumeMapper>::New();
    auto stock = vtkSmartPointer<vtkOpenGLGPUVolumeRayCastMapper>::New();
    const auto a = render(ours, image, ctProperty(c.shade), c.blend);
    const auto b = render(stock, image, ctProperty(c.shade), c.blend);
    const auto d = compare(a, b);
    EXPECT_LE(d.max, 2);
    size_t lit = 0;
    // Two black images would be equal as well. More than one byte in 40 of the reference must
    // exceed 20 for the comparison to count.
    for (unsigned char v : b) lit += v > 20;
    EXPECT_GT(lit, b.size() / 40) << "the phantom shows";
    // Our row texts drew it.
    EXPECT_NE(ours->TEST_LastFragmentShader().find("vrMaxIndex"), std::string::npos);
  }
}

TEST(CRowVolumeMapperGl, ExtremeIntensityBlendsReadRowZeroOnly) {
  auto image = phantom::ct(32);
  for (int blend : {vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND, vtkVolumeMapper::MINIMUM_INTENSITY_BLEND}) {
    SCOPED_TRACE(blend);
    auto ours = vtkSmartPointer<CRowVolumeMapper>::New();
    // The added row is plain green and opaque at every value, so reading it in these blends would
    // change the image far beyond the allowed 2.
    auto extra = vtkSmartPointer<vtkColorTransferFunction>::New();
    extra->AddRGBPoint(-1000, 0, 1, 0);
    extra->AddRGBPoint(1000, 0, 1, 0);
    auto opaque = vtkSmartPointer<vtkPiecewiseFunction>::New();
    opaque->AddPoint(-1000, 1);
    opaque->AddPoint(1000, 1);
    ours->AddRowColorFunction(extra);
    ours->AddRowOpacityFunction(opaque);
    auto stock = vtkSmartPointer<vtkOpenGLGPUVolumeRayCastMapper>::New();
    const auto a = render(ours, image, ctProperty(false), blend, 96);
    const auto b = render(stock, image, ctProperty(false), blend, 96);
    EXPECT_LE(compare(a, b).max, 2);
  }
}

// Counts frames and keeps the last one.
struct FrameCounter : QMSDK::CCallbackBase {
  int frames = 0;
  int width = 0, height = 0, pixelCount = 0;
  std::vector<unsigned char> pixels;
  // The sink owns the frame it is given: the bytes are copied out, four to a pixel, before the
  // pixel array and the record are deleted.
  void receive(int, QMSDK::FrameRecord* f) override {
    ++frames;
    width = f->width;
    height = f->height;
    pixelCount = f->pixelCount;
    pixels.assign(f->pixels, f->pixels + static_cast<size_t>(f->pixelCount) * 4);
    delete[] f->pixels;
    delete f;
  }
};

// Reads a whole table texture back as floats, one component as red and otherwise RGB. The buffer
// has room for 1024 x 16 texels, and glGetTexImage writes the full level, so a larger texture must
// not be passed.
std::vector<float> readTable(vtkRenderWindow* win, vtkTextureObject* tex, int comps) {
  std::vector<float> out(1024 * 16 * comps, -1.0f);
  // A missing texture gives an empty vector, which callers must rule out before they index it.
  if (!tex || !tex->GetHandle()) return {};
  // GL calls go to the current context, so the window that made the texture has to be current
  // first.
  win->MakeCurrent();
  glBindTexture(GL_TEXTURE_2D, tex->GetHandle());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, comps == 1 ? GL_RED : GL_RGB, GL_FLOAT, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

// The same value at both ends makes each texel of a row alike, so the tests need not know which
// scalar a texel stands for.
vtkSmartPointer<vtkPiecewiseFunction> flatOpacity(double a) {
  auto f = vtkSmartPointer<vtkPiecewiseFunction>::New();
  f->AddPoint(-1000, a);
  f->AddPoint(1000, a);
  return f;
}

vtkSmartPointer<vtkColorTransferFunction> flatColor(double r, double g, double b) {
  auto f = vtkSmartPointer<vtkColorTransferFunction>::New();
  f->AddRGBPoint(-1000, r, g, b);
  f->AddRGBPoint(1000, r, g, b);
  return f;
}

// One composite render of `mapper` at 48x48 with the property's rows given.
struct Scene {
  vtkRenderer* ren = nullptr;
  vtkSmartPointer<vtkRenderWindow> win;
  vtkSmartPointer<vtkVolume> volume = vtkSmartPointer<vtkVolume>::New();
  // Sets the view up but does not render, so a test can change the mapper or the property and
  // render the same scene again.
  Scene(CRowVolumeMapper* mapper, vtkImageData* image, vtkVolumeProperty* prop, int size = 48) {
    win = phantom::window(size, size, &ren);
    mapper->SetInputData(image);
    volume->SetMapper(mapper);
    volume->SetProperty(prop);
    ren->AddVolume(volume);
    ren->ResetCamera();
  }
};

TEST(CRowVolumeMapperGl, RowTablesHoldEachRowAndZerosBelow) {
  auto image = phantom::ct(16);
  auto prop = vtkSmartPointer<vtkVolumeProperty>::New();
  prop->SetColor(flatColor(1, 0, 0));
  prop->SetScalarOpacity(flatOpacity(0.5));
  auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
  mapper->SetAutoAdjustSampleDistances(0);
  mapper->SetSampleDistance(0.5);
  // Rows 1 and 2, green at 0.2 and blue at 0.9. Row 0 comes from the property, red at 0.5, so each
  // row can be told from the others.
  const double rows[2][4] = {{0, 1, 0, 0.2}, {0, 0, 1, 0.9}};
  for (const auto& r : rows) {
    mapper->AddRowColorFunction(flatColor(r[0], r[1], r[2]));
    mapper->AddRowOpacityFunction(flatOpacity(r[3]));
  }
  Scene scene(mapper, image, prop);
  scene.win->Render();
  EXPECT_EQ(mapper->GetRowCount(), 3);
  const auto opacity = readTable(scene.win, mapper->TEST_RowOpacityTable(0), 1);
  const auto color = readTable(scene.win, mapper->TEST_RowColorTable(0), 3);
  ASSERT_EQ(opacity.size(), 1024u * 16);
  ASSERT_EQ(color.size(), 1024u * 16 * 3);
  const double wantOpacity[3] = {0.5, 0.2, 0.9};
  const double wantColor[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int row = 0; row < 16; ++row) {
    // The first, a middle and the last texel of each row; a row shifted in the texture would show
    // at its ends.
    for (int i : {0, 511, 1023}) {
      SCOPED_TRACE(testing::Message() << "row " << row << " texel " << i);
      // Opacity is corrected from the unit distance 1 to the sample distance 0.5: 0.5 becomes 1 -
      // sqrt(0.5) = 0.293, 0.2 becomes 0.106 and 0.9 becomes 0.684. Rows 3 to 15 are not in use
      // and must hold zeros.
      const double a = row < 3 ? 1 - std::pow(1 - wantOpacity[row], 0.5) : 0.0;
      EXPECT_NEAR(opacity[row * 1024 + i], a, 1e-6);
      for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(color[(row * 1024 + i) * 3 + c], row < 3 ? wantColor[row][c] : 0.0f);
    }
  }
  // Every row of a sample in one loop inside the sample (the ray's early end and its depth
  // are tested after all of them), never one row per step of the ray.
  const std::string text = mapper->TEST_LastFragmentShader();
  EXPECT_NE(std::string::npos, text.find("while (vrIndex < vrMaxIndex)"));
  EXPECT_EQ(std::string::npos, text.find("g_dataPos -= g_dirStep")) << "no step of the ray undone";
  // Clearing the rows leaves row 0 drawn alone, and rows never rebuild the shader.
  const int builds = mapper->TEST_ShaderBuilds();
  scene.win->Render();
  mapper->ClearRowTransferFunctions();
  // The shader has to draw three rows and then one from the same text, so the row count must reach
  // it as a value and not as code.
  scene.win->Render();
  EXPECT_EQ(mapper->GetRowCount(), 1);
  EXPECT_EQ(mapper->TEST_ShaderBuilds(), builds);
}

// Two dependent components: the opacity rows span the second component's range and are
// corrected with its unit distance.
TEST(CRowVolumeMapperGl, DependentOpacityRowsFollowTheSecondComponent) {
  const int n = 8;
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(n, n, n);
  image->AllocateScalars(VTK_FLOAT, 2);
  auto* v = static_cast<float*>(image->GetScalarPointer());
  // The components have separate ranges, 0 to 100 and 500 to 1000. An opacity table laid over the
  // first one would lie wholly below the opacity points.
  for (int i = 0; i < n * n * n; ++i) {
    v[2 * i] = static_cast<float>(i % 101);             // 0 .. 100
    v[2 * i + 1] = 500.0f + static_cast<float>(i % 2) * 500.0f;  // 500 or 1000
  }
  auto prop = vtkSmartPointer<vtkVolumeProperty>::New();
  // With dependent components the first selects the colour and the second the opacity.
  prop->IndependentComponentsOff();
  prop->SetColor(flatColor(1, 1, 1));
  auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
  opacity->AddPoint(500, 0.2);
  opacity->AddPoint(1000, 0.8);
  prop->SetScalarOpacity(opacity);
  // The two distances differ so that the result tells which one was used.
  prop->SetScalarOpacityUnitDistance(0, 1.0);
  prop->SetScalarOpacityUnitDistance(1, 2.0);
  auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
  mapper->SetAutoAdjustSampleDistances(0);
  mapper->SetSampleDistance(0.5);
  Scene scene(mapper, image, prop);
  scene.win->Render();
  const auto table = readTable(scene.win, mapper->TEST_RowOpacityTable(0), 1);
  ASSERT_EQ(table.size(), 1024u * 16);
  // Sample distance over the second component's unit distance, 0.25. Opacity 0.2 becomes 1 -
  // 0.8^0.25 = 0.054; the first component's distance would give a factor of 0.5 and 0.106.
  const double factor = 0.5 / 2.0;
  // Texel 0 stands for the value 500 and texel 1023 for 1000, the ends of the second component's
  // range.
  EXPECT_NEAR(table[0], 1 - std::pow(1 - 0.2, factor), 1e-6);
  EXPECT_NEAR(table[1023], 1 - std::pow(1 - 0.8, factor), 1e-6);
}

TEST(CRowVolumeMapperGl, MaskTablesHoldOneTexelPerLabel) {
  const int n = 8;
  auto image = phantom::ct(n);
  auto mask = vtkSmartPointer<vtkImageData>::New();
  mask->SetDimensions(n, n, n);
  mask->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* labels = static_cast<uint16_t*>(mask->GetScalarPointer());
  // Labels with wide gaps between them. The table is indexed by a label's place in this order and
  // not by its value, so 40000 has texel 3.
  const uint16_t used[4] = {0, 7, 300, 40000};
  for (int i = 0; i < n * n * n; ++i) labels[i] = used[i % 4];
  auto prop = vtkSmartPointer<vtkVolumeProperty>::New();
  prop->SetColor(flatColor(1, 1, 1));
  prop->SetScalarOpacity(flatOpacity(0.1));
  auto maskColor = vtkSmartPointer<vtkColorTransferFunction>::New();
  auto maskOpacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
  const double grey[4] = {0, 0.25, 0.5, 1.0};
  for (int i = 0; i < 4; ++i) {
    maskColor->AddRGBPoint(used[i], grey[i], 0, 0);
    maskOpacity->AddPoint(used[i], grey[i]);
  }
  // The mask's functions are those of component 1 of the property; component 0 keeps the volume's
  // own.
  prop->SetColor(1, maskColor);
  prop->SetScalarOpacity(1, maskOpacity);
  auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
  mapper->SetAutoAdjustSampleDistances(0);
  mapper->SetSampleDistance(1.0);  // the unit distance: no correction
  mapper->SetMaskInput(mask);
  mapper->SetMaskTypeToLabelMap();
  Scene scene(mapper, image, prop);
  scene.win->Render();
  const auto color = readTable(scene.win, mapper->TEST_MaskColorTable(), 3);
  const auto opacity = readTable(scene.win, mapper->TEST_MaskOpacityTable(), 1);
  ASSERT_FALSE(color.empty());
  ASSERT_FALSE(opacity.empty());
  // Two texels past the four labels are read as well and must be zero.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(testing::Message() << "texel " << i);
    EXPECT_FLOAT_EQ(opacity[i], i < 4 ? grey[i] : 0.0f);
    EXPECT_FLOAT_EQ(color[i * 3], i < 4 ? grey[i] : 0.0f);
  }
  EXPECT_FLOAT_EQ(opacity[1024 + 1], 0.0f) << "mask row 1 is empty";
}

// A label mask on another grid than the volume's is drawn too (over the volume's box, as the
// texture's coordinates stretch it), not left out.
TEST(CRowVolumeMapperGl, AMaskOfAnotherGridIsDrawn) {
  auto image = phantom::ct(16);
  auto prop = vtkSmartPointer<vtkVolumeProperty>::New();
  prop->SetColor(flatColor(1, 0, 0));
  // The volume itself is a faint red, so strong green in the image can only come from the mask.
  prop->SetScalarOpacity(flatOpacity(0.01));
  auto maskColor = vtkSmartPointer<vtkColorTransferFunction>::New();
  maskColor->AddRGBPoint(0, 0, 0, 0);
  maskColor->AddRGBPoint(65535, 0, 1, 0);
  auto maskOpacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
  maskOpacity->AddPoint(0, 0);
  maskOpacity->AddPoint(65535, 1);
  prop->SetColor(1, maskColor);
  prop->SetScalarOpacity(1, maskOpacity);
  auto greens = [&](bool masked) {
    auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
    mapper->SetAutoAdjustSampleDistances(0);
    mapper->SetSampleDistance(0.5);
    if (masked) {
      auto mask = vtkSmartPointer<vtkImageData>::New();
      mask->SetDimensions(8, 8, 8);
      mask->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
      auto* v = static_cast<uint16_t*>(mask->GetScalarPointer());
      // The whole mask carries the opaque green label on a grid of 8 against the volume's 16, so
      // it covers the volume whichever texel a sample meets.
      std::fill(v, v + 8 * 8 * 8, static_cast<uint16_t>(65535));
      mapper->SetMaskInput(mask);
      mapper->SetMaskTypeToLabelMap();
    }
    Scene scene(mapper, image, prop);
    scene.win->Render();
    const std::vector<unsigned char> pixels = phantom::pixels(scene.win);
    int n = 0;
    // Counts pixels that are clearly green: above 100 and more than 50 over red, which leaves out
    // grey or white ones.
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) n += pixels[i + 1] > 100 && pixels[i + 1] > pixels[i] + 50;
    return n;
  };
  EXPECT_EQ(0, greens(false));
  EXPECT_GT(greens(true), 100);
}

// A label map on a volume of more than one component takes the label-mask text too (its
// sample composited through destColor), while the mapper evaluates no mask rows for it:
// the image equals the one without a mask, dependent components or independent ones. On
// one component the mask rows draw.
TEST(CRowVolumeMapperGl, LabelMapOnSeveralComponentsTakesTheMaskTextWithoutMaskRows) {
  const int n = 8;
  auto twoComponents = vtkSmartPointer<vtkImageData>::New();
  twoComponents->SetDimensions(n, n, n);
  twoComponents->AllocateScalars(VTK_FLOAT, 2);
  auto* v = static_cast<float*>(twoComponents->GetScalarPointer());
  for (int i = 0; i < n * n * n; ++i) {
    v[2 * i] = static_cast<float>(i % 101);
    v[2 * i + 1] = 500.0f + static_cast<float>(i % 2) * 500.0f;
  }
  auto prop = vtkSmartPointer<vtkVolumeProperty>::New();
  prop->IndependentComponentsOff();
  prop->SetColor(flatColor(1, 0, 0));
  prop->SetScalarOpacity(flatOpacity(0.05));
  // Green and opaque for every label, so a single evaluated mask row would turn the image green.
  auto maskColor = vtkSmartPointer<vtkColorTransferFunction>::New();
  maskColor->AddRGBPoint(0, 0, 1, 0);
  maskColor->AddRGBPoint(65535, 0, 1, 0);
  auto maskOpacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
  maskOpacity->AddPoint(0, 1);
  maskOpacity->AddPoint(65535, 1);
  prop->SetColor(1, maskColor);
  prop->SetScalarOpacity(1, maskOpacity);
  auto mask = vtkSmartPointer<vtkImageData>::New();
  mask->SetDimensions(n, n, n);
  mask->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* labels = static_cast<uint16_t*>(mask->GetScalarPointer());
  std::fill(labels, labels + n * n * n, static_cast<uint16_t>(65535));
  struct Frame {
    std::vector<unsigned char> pixels;
    std::string shader;
  };
  // The property is shared by all calls, so switching its components to independent further down
  // changes the draws after that point and not the frames already kept.
  auto draw = [&](vtkImageData* image, bool masked) {
    auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
    mapper->SetAutoAdjustSampleDistances(0);
    mapper->SetSampleDistance(0.5);
    if (masked) {
      mapper->SetMaskInput(mask);
      mapper->SetMaskTypeToLabelMap();
    }
    Scene scene(mapper, image, prop);
    scene.win->Render();
    return Frame{phantom::pixels(scene.win), mapper->TEST_LastFragmentShader()};
  };
  auto greens = [](const std::vector<unsigned char>& pixels) {
    int g = 0;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) g += pixels[i + 1] > 100;
    return g;
  };
  const Frame plain = draw(twoComponents, false);
  const Frame masked = draw(twoComponents, true);
  // The mask variable tells which shader text was taken. The masked draw must have it although its
  // image shows no mask.
  EXPECT_EQ(std::string::npos, plain.shader.find("in_maskMaxIndex"));
  EXPECT_NE(std::string::npos, masked.shader.find("in_maskMaxIndex"));
  EXPECT_NE(std::string::npos, masked.shader.find("destColor = vec4(0.0);"));
  EXPECT_EQ(0, greens(masked.pixels));
  // Exact equality: with no mask rows evaluated, the label-mask text has to composite the sample
  // as the plain text does.
  EXPECT_EQ(plain.pixels, masked.pixels);

  // Independent components: the sample's rows read component 0's own tables (component
  // 1's are green and never show), so the image is the one of component 0 alone.
  prop->IndependentComponentsOn();  // the default, also for the one-component volumes
  auto componentZero = vtkSmartPointer<vtkImageData>::New();
  componentZero->SetDimensions(n, n, n);
  componentZero->AllocateScalars(VTK_FLOAT, 1);
  auto* zero = static_cast<float*>(componentZero->GetScalarPointer());
  // Takes the first value of each pair, so this volume is component 0 of the other one.
  for (int i = 0; i < n * n * n; ++i) zero[i] = v[2 * i];
  const Frame independent = draw(twoComponents, true);
  EXPECT_NE(std::string::npos, independent.shader.find("destColor = vec4(0.0);"));
  EXPECT_EQ(0, greens(independent.pixels));
  const Frame alone = draw(componentZero, false);
  // Guards the comparison below: two black images would match, so the volume must show red in more
  // than 100 pixels.
  int reds = 0;
  for (size_t i = 0; i + 2 < alone.pixels.size(); i += 3) reds += alone.pixels[i] > 20;
  EXPECT_GT(reds, 100);
  EXPECT_LE(compare(independent.pixels, alone.pixels).max, 2);

  // The counterpart on one component: the same mask and functions now draw green. The volume has
  // 16 voxels a side and the mask 8.
  EXPECT_GT(greens(draw(phantom::ct(2 * n), true).pixels), 100);
}

// A change of the volume property makes the tables anew: a function set into it is sampled
// even when it is older than the tables.
TEST(CRowVolumeMapperGl, APropertyChangeMakesTheTablesAnew) {
  auto image = phantom::ct(16);
  auto red = flatColor(1, 0, 0);
  auto green = flatColor(0, 1, 0);  // made before the first tables
  auto prop = vtkSmartPointer<vtkVolumeProperty>::New();
  prop->SetColor(red);
  prop->SetScalarOpacity(flatOpacity(0.5));
  auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
  mapper->SetAutoAdjustSampleDistances(0);
  mapper->SetSampleDistance(0.5);
  Scene scene(mapper, image, prop);
  scene.win->Render();
  auto color = readTable(scene.win, mapper->TEST_RowColorTable(0), 3);
  ASSERT_EQ(color.size(), 1024u * 16 * 3);
  // Texel 511 of row 0, three floats a texel, so this is its red and the next float its green.
  EXPECT_FLOAT_EQ(1, color[511 * 3]);
  // Moves the property's modified time but not that of the function, so a test of the functions'
  // times alone would keep the red table.
  prop->SetColor(green);
  scene.win->Render();
  color = readTable(scene.win, mapper->TEST_RowColorTable(0), 3);
  ASSERT_EQ(color.size(), 1024u * 16 * 3);
  EXPECT_FLOAT_EQ(0, color[511 * 3]);
  EXPECT_FLOAT_EQ(1, color[511 * 3 + 1]);
}

TEST(CRowVolumeMapperGl, StillRendersFollowTheLastStillRenderTime) {
  auto image = phantom::ct(16, 0.5);
  auto prop = ctProperty(false);
  auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
  mapper->SetAutoAdjustSampleDistances(1);
  Scene scene(mapper, image, prop);
  // The steps below compare a last render time with the allotted one; this makes sure that 0.5 and
  // 0.1 seconds count as fast.
  ASSERT_GT(scene.volume->GetAllocatedRenderTime(), 1.0);
  struct Step {
    double lastSeconds;  // < 0: as measured (none before the first render)
    float distance;
  };
  // One mapper goes through all steps in order. Faster last renders halve the distance from 0.25
  // to 0.125 and 0.0625, and the slow one at the end shows that it also returns to 0.25.
  const Step steps[] = {{-1, 0.25f}, {0.5, 0.125f}, {0.1, 0.0625f}, {100, 0.25f}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "last still render " << s.lastSeconds << " s");
    // Replaces the measured time just before the render that reads it, so the speed of the machine
    // does not decide the result.
    if (s.lastSeconds >= 0) mapper->TEST_SetLastStillRenderTime(s.lastSeconds);
    scene.win->Render();
    EXPECT_FLOAT_EQ(mapper->GetLastStillSampleDistance(), s.distance);
    EXPECT_FLOAT_EQ(mapper->GetActualSampleDistance(), s.distance);
  }
}

TEST(CRowVolumeMapperGl, FramesAreRgbaAndNoneForAnEmptyWindow) {
  auto image = phantom::ct(16);
  auto prop = ctProperty(false);
  // Declared before the mapper and so destroyed after it: the mapper is given the sink's bare
  // address.
  FrameCounter sink;
  auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
  mapper->RenderToImageOn();
  mapper->SetFrameSink(&sink);
  Scene scene(mapper, image, prop, 40);
  scene.win->Render();
  // One render hands over one frame. Checked with ASSERT because the loop below reads the stored
  // pixels.
  ASSERT_EQ(sink.frames, 1);
  EXPECT_EQ(sink.width, 40);
  EXPECT_EQ(sink.height, 40);
  EXPECT_EQ(sink.pixelCount, 1600);
  int opaque = 0, empty = 0;
  for (int i = 0; i < sink.pixelCount; ++i) {
    // Alpha is the fourth byte. Both counts are needed: a frame filled with one alpha would pass
    // one of them and fail the other.
    opaque += sink.pixels[i * 4 + 3] > 0;
    empty += sink.pixels[i * 4 + 3] == 0;
  }
  EXPECT_GT(opaque, 100);
  EXPECT_GT(empty, 100) << "corners stay transparent";
  // Without render-to-image nothing is handed over.
  mapper->RenderToImageOff();
  scene.win->Render();
  EXPECT_EQ(sink.frames, 1);
  // A view of no pixels (X windows cannot be empty; the renderer's viewport can).
  mapper->RenderToImageOn();
  // Equal lower and upper bounds give a viewport of no pixels; the count must stay at 1 although
  // render-to-image is on again.
  scene.ren->SetViewport(0.5, 0.5, 0.5, 0.5);
  scene.win->Render();
  EXPECT_EQ(sink.frames, 1);
}

}  // namespace
