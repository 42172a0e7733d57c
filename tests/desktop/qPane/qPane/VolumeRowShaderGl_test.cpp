// The row mapper's fragment shader for the combinations of shading, gradient opacity,
// components, blend modes, cropping, clipping, masks, render-to-image and light
// complexity: each compiles in the Mesa context and passes glslangValidator.
// ctest runs a set covering every pair of factor values; ZX_SHADER_ALL=1 runs them all.
#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkDataArray.h>
#include <vtkLight.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPlane.h>
#include <vtkPointData.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "desktop/qPane/qPane/CRowVolumeMapper.h"
#include "tests/desktop/qPane/qPane/VolumePhantom.h"

namespace {

// Errors VTK reports while compiling.
class ErrorLog : public vtkOutputWindow {
 public:
  // The declaration that vtkStandardNewMacro defines below. Objects come from VTK's factory and
  // are reference counted, so the test holds its log in a smart pointer.
  static ErrorLog* New();
  vtkTypeMacro(ErrorLog, vtkOutputWindow);
  // Messages are joined without a separator, and one render may report several. The test empties
  // the string before each render, so its content belongs to a single combination.
  void DisplayErrorText(const char* text) override { errors += text; }
  void DisplayText(const char*) override {}
  void DisplayWarningText(const char*) override {}
  std::string errors;
};
vtkStandardNewMacro(ErrorLog);

// Factors and their number of values.
enum Factor { kShade, kGradient, kComponents, kBlend, kCrop, kClip, kMask, kRtt, kLights, kFactors };
// Indexed by Factor, so the order here must follow the enum. The product is 9216 combinations; the
// pairs of values of two factors number only 316.
constexpr std::array<int, kFactors> kLevels = {2, 2, 6, 4, 2, 2, 3, 2, 4};
// Component cases: (count, independent).
constexpr int kComponentCases[6][2] = {{1, 1}, {2, 0}, {2, 1}, {3, 1}, {4, 0}, {4, 1}};
using Combo = std::array<int, kFactors>;

std::string describe(const Combo& c) {
  char text[200];
  std::snprintf(text, sizeof text,
                "shade %d gradient %d components %d%s blend %d crop %d clip %d mask %s rtt %d "
                "lights %d",
                c[kShade], c[kGradient], kComponentCases[c[kComponents]][0],
                kComponentCases[c[kComponents]][1] ? " independent" : " dependent", c[kBlend],
                c[kCrop], c[kClip], c[kMask] == 0 ? "none" : c[kMask] == 1 ? "binary" : "label",
                c[kRtt], c[kLights]);
  return text;
}

// Counts through the full product like an odometer whose fastest digit is factor 0, starting from
// all zeros.
std::vector<Combo> allCombos() {
  std::vector<Combo> out;
  Combo c{};
  for (;;) {
    out.push_back(c);
    // The carry: a digit that reaches its number of values returns to 0 and the next one advances,
    // so {1, 0, 0, ...} is followed by {0, 1, 0, ...}. When every digit has wrapped, f equals
    // kFactors and the product is complete.
    int f = 0;
    while (f < kFactors && ++c[f] == kLevels[f]) c[f++] = 0;
    if (f == kFactors) return out;
  }
}

// A greedy set covering every pair of values of two factors (fixed seed).
std::vector<Combo> pairwiseCombos() {
  // Each entry is {factor, value, factor, value} with the lower factor first. The gain count and
  // the erasure below build their keys in the same order, otherwise they would find nothing.
  std::set<std::array<int, 4>> uncovered;
  for (int a = 0; a < kFactors; ++a)
    for (int b = a + 1; b < kFactors; ++b)
      for (int va = 0; va < kLevels[a]; ++va)
        for (int vb = 0; vb < kLevels[b]; ++vb) uncovered.insert({a, va, b, vb});
  // How many still uncovered pairs a combination would cover, at most 36 for nine factors.
  auto gain = [&uncovered](const Combo& c) {
    int n = 0;
    for (int a = 0; a < kFactors; ++a)
      for (int b = a + 1; b < kFactors; ++b) n += uncovered.count({a, c[a], b, c[b]});
    return n;
  };
  // The standard fixes the output of mt19937 for a given seed, so each run tests the same set.
  std::mt19937 rng(301);
  std::vector<Combo> out;
  while (!uncovered.empty()) {
    Combo best{};
    int bestGain = -1;
    // A reference into the set: it must not be read once the erasure below has started, since that
    // removes this very element.
    const auto& first = *uncovered.begin();  // each pick covers at least this pair
    for (int k = 0; k < 64; ++k) {
      Combo c;
      for (int f = 0; f < kFactors; ++f) c[f] = static_cast<int>(rng() % kLevels[f]);
      // Forced after the random fill, so each candidate has a gain of at least 1 and the outer
      // loop is certain to end.
      c[first[0]] = first[1];
      c[first[2]] = first[3];
      const int g = gain(c);
      // Strictly greater, so the earliest of equally good candidates wins.
      if (g > bestGain) {
        bestGain = g;
        best = c;
      }
    }
    for (int a = 0; a < kFactors; ++a)
      for (int b = a + 1; b < kFactors; ++b) uncovered.erase({a, best[a], b, best[b]});
    out.push_back(best);
  }
  return out;
}

// Values run from 0 to 899, within the 0 to 900 span of the transfer functions: element 24 holds
// 888, element 25 holds 925 % 900 = 25.
vtkSmartPointer<vtkImageData> volume(int components) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(6, 6, 6);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, components);
  auto* v = static_cast<uint16_t*>(image->GetScalarPointer());
  for (int i = 0; i < 6 * 6 * 6 * components; ++i) v[i] = static_cast<uint16_t>((i * 37) % 900);
  return image;
}

// Filled with 1 throughout, which serves both as "inside" for a binary mask and as label 1 for a
// label map.
vtkSmartPointer<vtkImageData> mask(int type) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(6, 6, 6);
  image->AllocateScalars(type, 1);
  image->GetPointData()->GetScalars()->Fill(1);
  return image;
}

// Runs the validator on batches of 64 files to keep the command line short; 130 files give batches
// of 64, 64 and 2. Stops at the first failing batch, with the output so far in the report.
bool validate(const std::vector<std::string>& files, std::string* report) {
  for (size_t i = 0; i < files.size(); i += 64) {
    std::string command = "glslangValidator";
    for (size_t j = i; j < std::min(files.size(), i + 64); ++j) command += " " + files[j];
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) *report += line;
    if (pclose(pipe) != 0) return false;
  }
  return true;
}

TEST(VolumeRowShaderGl, EveryCombinationCompilesAndValidates) {
  ASSERT_EQ(std::system("command -v glslangValidator >/dev/null"), 0)
      << "glslangValidator (glslang-tools) is not installed";
  // Only the presence of the variable counts, so ZX_SHADER_ALL=0 also selects the full product.
  const bool all = std::getenv("ZX_SHADER_ALL") != nullptr;
  const std::vector<Combo> combos = all ? allCombos() : pairwiseCombos();
  vtkSmartPointer<ErrorLog> log = vtkSmartPointer<ErrorLog>::New();
  vtkOutputWindow* previous = vtkOutputWindow::GetInstance();
  // SetInstance drops VTK's reference to the old window; this extra one keeps it alive until it is
  // put back, and the Delete at the end gives it up.
  previous->Register(nullptr);
  vtkOutputWindow::SetInstance(log);

  vtkRenderer* ren = nullptr;
  auto win = phantom::window(8, 8, &ren);
  // Keeps VTK from adding a light of its own, so the light cases below alone decide the lighting.
  ren->AutomaticLightCreationOff();
  auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
  opacity->AddPoint(0, 0);
  opacity->AddPoint(900, 0.8);
  auto color = vtkSmartPointer<vtkColorTransferFunction>::New();
  color->AddRGBPoint(0, 0, 0, 0);
  color->AddRGBPoint(900, 1, 1, 1);
  vtkSmartPointer<vtkImageData> volumes[5];
  for (int c = 1; c <= 4; ++c) volumes[c] = volume(c);
  auto binary = mask(VTK_UNSIGNED_CHAR), labels = mask(VTK_UNSIGNED_SHORT);
  auto plane = vtkSmartPointer<vtkPlane>::New();
  plane->SetOrigin(2.5, 2.5, 2.5);
  plane->SetNormal(1, 0, 0);
  const double cropping[6] = {1, 4, 1, 4, 1, 4};

  // mkdtemp overwrites the X letters in place, so this has to be a writable array.
  char dir[] = "/tmp/vrshaderXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::map<std::string, std::string> files;  // text -> file
  std::vector<std::string> paths;
  for (const Combo& c : combos) {
    SCOPED_TRACE(describe(c));
    // A mapper per case: VTK's mapper does not follow a change of component count.
    auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
    auto prop = vtkSmartPointer<vtkVolumeProperty>::New();
    for (int k = 0; k < 4; ++k) {
      prop->SetScalarOpacity(k, opacity);
      prop->SetColor(k, color);
    }
    mapper->AddRowColorFunction(color);
    mapper->AddRowOpacityFunction(opacity);
    auto vol = vtkSmartPointer<vtkVolume>::New();
    vol->SetMapper(mapper);
    vol->SetProperty(prop);
    ren->RemoveAllViewProps();
    ren->AddVolume(vol);
    const int comps = kComponentCases[c[kComponents]][0];
    mapper->SetInputData(volumes[comps]);
    prop->SetIndependentComponents(kComponentCases[c[kComponents]][1]);
    for (int k = 0; k < 4; ++k) {
      prop->SetShade(k, c[kShade]);
      prop->SetGradientOpacity(k, c[kGradient] ? opacity.GetPointer() : nullptr);
    }
    mapper->SetBlendMode(c[kBlend]);
    mapper->SetCropping(c[kCrop]);
    mapper->SetCroppingRegionPlanes(const_cast<double*>(cropping));
    if (c[kClip]) mapper->AddClippingPlane(plane);
    mapper->SetMaskInput(c[kMask] == 0 ? nullptr : c[kMask] == 1 ? binary : labels);
    mapper->SetMaskType(c[kMask] == 2 ? vtkGPUVolumeRayCastMapper::LabelMapMaskType
                                      : vtkGPUVolumeRayCastMapper::BinaryMaskType);
    mapper->SetRenderToImage(c[kRtt]);
    // The renderer is shared by all cases, so lights left from the previous one would change the
    // complexity under test.
    ren->RemoveAllLights();
    auto light = vtkSmartPointer<vtkLight>::New();
    light->SetLightTypeToHeadlight();
    ren->AddLight(light);
    // Changes the headlight already added: switched off, left alone, joined by a second default
    // light, or made positional.
    switch (c[kLights]) {
      case 0: light->SwitchOff(); break;
      case 1: break;
      case 2: ren->AddLight(vtkSmartPointer<vtkLight>::New()); break;
      case 3: light->PositionalOn(); break;
    }
    ren->ResetCamera();
    // Drops whatever the setup reported, so the check after the render sees only that render's
    // errors.
    log->errors.clear();
    win->Render();
    EXPECT_EQ(log->errors, "");
    const std::string text = mapper->TEST_LastFragmentShader();
    ASSERT_NE(text.find("vrMaxIndex"), std::string::npos);
    // Different combinations can produce the same text; each distinct text is written and
    // validated once.
    if (files.count(text)) continue;
    const std::string path = std::string(dir) + "/" + std::to_string(files.size()) + ".frag";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // validator reads it.
    std::ofstream(path) << text;
    files[text] = path;
    paths.push_back(path);
  }
  std::string report;
  EXPECT_TRUE(validate(paths, &report)) << report;
  ren->RemoveAllViewProps();
  vtkOutputWindow::SetInstance(previous);
  previous->Delete();
  std::system(("rm -rf " + std::string(dir)).c_str());
  std::printf("%zu combinations, %zu distinct shaders\n", combos.size(), files.size());
}

}  // namespace
