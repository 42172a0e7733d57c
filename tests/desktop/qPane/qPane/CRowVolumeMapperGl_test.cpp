// The multi-row GPU mapper under X: equal to VTK's mapper without rows, its tables read
// back from GL, its still sample distances and its frames.
#include "desktop/qPane/qPane/CRowVolumeMapper.h"

#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkPiecewiseFunction.h>
#include <vtkTextureObject.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>
#include <vtk_glew.h>

#include <cmath>
#include <string>

#include "tests/desktop/qPane/qPane/VolumePhantom.h"

namespace {

using phantom::compare;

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

std::vector<unsigned char> render(vtkGPUVolumeRayCastMapper* mapper, vtkImageData* image,
                                  vtkVolumeProperty* prop, int blend, int size = 256) {
  vtkRenderer* ren = nullptr;
  auto win = phantom::window(size, size, &ren);
  mapper->SetInputData(image);
  mapper->SetBlendMode(blend);
  mapper->SetAutoAdjustSampleDistances(0);
  mapper->SetSampleDistance(0.5);
  auto volume = vtkSmartPointer<vtkVolume>::New();
  volume->SetMapper(mapper);
  volume->SetProperty(prop);
  ren->AddVolume(volume);
  ren->ResetCamera();
  ren->GetActiveCamera()->Azimuth(30);
  ren->GetActiveCamera()->Elevation(20);
  ren->ResetCameraClippingRange();
  win->Render();
  return phantom::pixels(win);
}

TEST(CRowVolumeMapperGl, WithoutRowsEqualsVtksMapper) {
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
    for (unsigned char v : b) lit += v > 20;
    EXPECT_GT(lit, b.size() / 40) << "the phantom shows";
    // Our row texts drew it.
    EXPECT_NE(ours->TEST_LastFragmentShader().find("vrMaxIndex"), std::string::npos);
  }
}

}  // namespace
