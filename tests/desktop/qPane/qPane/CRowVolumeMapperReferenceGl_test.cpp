// Two transfer-function rows and a 16-bit label mask drawn by the row mapper, against a
// ray caster on the processor with the same sampling, compositing front to back.
#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkPiecewiseFunction.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <array>
#include <cmath>

#include "desktop/qPane/qPane/CRowVolumeMapper.h"
#include "tests/desktop/qPane/qPane/VolumePhantom.h"

namespace {

constexpr int kN = 32;       // voxels a side, spacing 1: world [0, 31]
constexpr int kPixels = 64;  // window side
constexpr double kScale = 17.0;
constexpr double kStep = 0.5;

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

// Row functions: tissue a faint red, bone a denser yellow; mask labels green, blue, magenta.
struct Functions {
  vtkSmartPointer<vtkColorTransferFunction> color[2];
  vtkSmartPointer<vtkPiecewiseFunction> opacity[2];
  vtkSmartPointer<vtkColorTransferFunction> maskColor = vtkSmartPointer<vtkColorTransferFunction>::New();
  vtkSmartPointer<vtkPiecewiseFunction> maskOpacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
  Functions() {
    for (int i = 0; i < 2; ++i) {
      color[i] = vtkSmartPointer<vtkColorTransferFunction>::New();
      opacity[i] = vtkSmartPointer<vtkPiecewiseFunction>::New();
    }
    color[0]->AddRGBPoint(-1000, 0.8, 0.2, 0.2);
    color[0]->AddRGBPoint(1000, 0.8, 0.2, 0.2);
    opacity[0]->AddPoint(-1000, 0);
    opacity[0]->AddPoint(-300, 0);
    opacity[0]->AddPoint(40, 0.04);
    opacity[0]->AddPoint(300, 0);
    color[1]->AddRGBPoint(-1000, 1.0, 0.9, 0.3);
    color[1]->AddRGBPoint(1000, 1.0, 0.9, 0.3);
    opacity[1]->AddPoint(-1000, 0);
    opacity[1]->AddPoint(400, 0);
    opacity[1]->AddPoint(1000, 0.3);
    const double labelColors[4][3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}};
    for (int l = 0; l < 4; ++l) {
      maskColor->AddRGBPoint(l, labelColors[l][0], labelColors[l][1], labelColors[l][2]);
      maskOpacity->AddPoint(l, l == 0 ? 0.0 : 0.15);
    }
  }
};

double trilinear(const int16_t* v, double x, double y, double z) {
  auto at = [v](int i, int j, int k) {
    i = std::clamp(i, 0, kN - 1);
    j = std::clamp(j, 0, kN - 1);
    k = std::clamp(k, 0, kN - 1);
    return static_cast<double>(v[(static_cast<size_t>(k) * kN + j) * kN + i]);
  };
  const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y)),
            k = static_cast<int>(std::floor(z));
  const double fx = x - i, fy = y - j, fz = z - k;
  double out = 0;
  for (int c = 0; c < 8; ++c) {
    const int di = c & 1, dj = (c >> 1) & 1, dk = (c >> 2) & 1;
    out += at(i + di, j + dj, k + dk) * (di ? fx : 1 - fx) * (dj ? fy : 1 - fy) * (dk ? fz : 1 - fz);
  }
  return out;
}

double corrected(double a) { return a <= 0.0001 ? 0.0 : 1.0 - std::pow(1.0 - a, kStep); }

// Rays parallel to -z from the front face z = 31, the first sample one step inside. The
// mask's colours are weighted by the blend factor, its opacities are not; at 0 or below the
// mask is not drawn.
std::vector<unsigned char> reference(vtkImageData* image, vtkImageData* mask, const Functions& f,
                                     double blendFactor) {
  const auto* v = static_cast<const int16_t*>(image->GetScalarPointer());
  const auto* labels = mask ? static_cast<const uint16_t*>(mask->GetScalarPointer()) : nullptr;
  std::vector<unsigned char> out(kPixels * kPixels * 3, 0);
  const double c = (kN - 1) / 2.0;
  for (int py = 0; py < kPixels; ++py)
    for (int px = 0; px < kPixels; ++px) {
      const double x = c + ((px + 0.5) / kPixels * 2 - 1) * kScale;
      const double y = c + ((py + 0.5) / kPixels * 2 - 1) * kScale;
      if (x < 0 || x > kN - 1 || y < 0 || y > kN - 1) continue;
      Rgba frag;
      for (double z = kN - 1 - kStep; z >= 0 && frag.a <= 1.0 - 1.0 / 255.0; z -= kStep) {
        const double s = trilinear(v, x, y, z);
        Rgba dest;
        auto over = [&dest](const double rgb[3], double a, double weight) {
          const double w = 1 - dest.a;
          dest.r += w * rgb[0] * a * weight;
          dest.g += w * rgb[1] * a * weight;
          dest.b += w * rgb[2] * a * weight;
          dest.a += w * a;
        };
        for (int row = 0; row < 2; ++row) {
          const double a = corrected(f.opacity[row]->GetValue(s));
          double rgb[3];
          f.color[row]->GetColor(s, rgb);
          if (a > 0) over(rgb, a, 1.0);
        }
        if (labels && blendFactor > 0) {
          const int li = static_cast<int>(std::lround(x)), lj = static_cast<int>(std::lround(y)),
                    lk = static_cast<int>(std::lround(z));
          const uint16_t label = labels[(static_cast<size_t>(lk) * kN + lj) * kN + li];
          const double a = corrected(f.maskOpacity->GetValue(label));
          double rgb[3];
          f.maskColor->GetColor(label, rgb);
          if (a > 0) over(rgb, a, blendFactor);
        }
        const double w = 1 - frag.a;
        frag.r += w * dest.r;
        frag.g += w * dest.g;
        frag.b += w * dest.b;
        frag.a += w * dest.a;
      }
      unsigned char* p = &out[(static_cast<size_t>(py) * kPixels + px) * 3];
      p[0] = static_cast<unsigned char>(std::lround(std::min(1.0, frag.r) * 255));
      p[1] = static_cast<unsigned char>(std::lround(std::min(1.0, frag.g) * 255));
      p[2] = static_cast<unsigned char>(std::lround(std::min(1.0, frag.b) * 255));
    }
  return out;
}

std::vector<unsigned char> render(vtkImageData* image, vtkImageData* mask, const Functions& f,
                                  double blendFactor) {
  vtkRenderer* ren = nullptr;
  auto win = phantom::window(kPixels, kPixels, &ren);
  auto prop = vtkSmartPointer<vtkVolumeProperty>::New();
  prop->SetInterpolationTypeToLinear();
  prop->SetColor(0, f.color[0]);
  prop->SetScalarOpacity(0, f.opacity[0]);
  prop->SetColor(1, f.maskColor);
  prop->SetScalarOpacity(1, f.maskOpacity);
  auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
  mapper->SetAutoAdjustSampleDistances(0);
  mapper->SetSampleDistance(kStep);
  mapper->SetInputData(image);
  if (mask) {
    mapper->SetMaskInput(mask);
    mapper->SetMaskTypeToLabelMap();
    mapper->SetMaskBlendFactor(blendFactor);
  }
  mapper->AddRowColorFunction(f.color[1]);
  mapper->AddRowOpacityFunction(f.opacity[1]);
  auto volume = vtkSmartPointer<vtkVolume>::New();
  volume->SetMapper(mapper);
  volume->SetProperty(prop);
  ren->AddVolume(volume);
  const double c = (kN - 1) / 2.0;
  vtkCamera* camera = ren->GetActiveCamera();
  camera->ParallelProjectionOn();
  camera->SetFocalPoint(c, c, c);
  camera->SetPosition(c, c, c + 100);
  camera->SetViewUp(0, 1, 0);
  camera->SetParallelScale(kScale);
  ren->ResetCameraClippingRange();
  win->Render();
  return phantom::pixels(win);
}

// The mapper's image, checked against the reference to a mean of 2/255.
std::vector<unsigned char> matchReference(vtkImageData* mask, double blendFactor = 1.0) {
  auto image = phantom::ct(kN);
  Functions f;
  const auto gpu = render(image, mask, f, blendFactor);
  const auto d = phantom::compare(gpu, reference(image, mask, f, blendFactor));
  EXPECT_LE(d.mean, 2.0) << "blend factor " << blendFactor << ", max " << d.max;
  return gpu;
}

TEST(CRowVolumeMapperReferenceGl, TwoRowsMatchTheReference) {
  const auto gpu = matchReference(nullptr);
  // Both rows show: bone's yellow is there as well as the tissue's red.
  int yellow = 0;
  for (size_t i = 0; i < gpu.size(); i += 3) yellow += gpu[i + 1] > 100;
  EXPECT_GT(yellow, 50);
}

TEST(CRowVolumeMapperReferenceGl, TwoRowsAndALabelMaskMatchTheReference) {
  const auto gpu = matchReference(phantom::labels(kN));

  // Labels 1, 2 and 3 lie in three slabs along x: green, blue and magenta dominate there.
  auto mean = [&gpu](double x0, double x1) {
    std::array<double, 3> sum{};
    int count = 0;
    const double c = (kN - 1) / 2.0;
    for (int py = 28; py < 36; ++py)
      for (int px = 0; px < kPixels; ++px) {
        const double x = c + ((px + 0.5) / kPixels * 2 - 1) * kScale;
        if (x < x0 || x > x1) continue;
        for (int k = 0; k < 3; ++k) sum[k] += gpu[(py * kPixels + px) * 3 + k];
        ++count;
      }
    for (double& s : sum) s /= std::max(count, 1);
    return sum;
  };
  const auto green = mean(7.5, 9.5), blue = mean(15, 17), magenta = mean(22.5, 24);
  EXPECT_GT(green[1], green[0] + 20);
  EXPECT_GT(green[1], green[2] + 20);
  EXPECT_GT(blue[2], blue[1] + 20);
  EXPECT_GT(blue[2], blue[0] + 20);
  // Magenta behind the yellow bone: more red than the blue slab, more blue than the green.
  EXPECT_GT(magenta[0], blue[0] + 50);
  EXPECT_GT(magenta[2], green[2] + 50);
}

// The mask's colours are weighted by the blend factor (its opacities are not): at 0.5 the
// labels are darker than at 1, at 0 the image is the one without a mask.
TEST(CRowVolumeMapperReferenceGl, TheMaskBlendFactorWeightsTheMaskColours) {
  auto labels = phantom::labels(kN);
  const auto full = matchReference(labels);
  const auto half = matchReference(labels, 0.5);
  const auto none = matchReference(labels, 0.0);
  const auto unmasked = matchReference(nullptr);
  const auto d = phantom::compare(none, unmasked);
  EXPECT_LE(d.max, 2) << "blend factor 0 draws no mask";
  // The green slab's green channel, x 7.5 to 9.5 across the middle rows.
  auto green = [](const std::vector<unsigned char>& gpu) {
    double sum = 0;
    int count = 0;
    const double c = (kN - 1) / 2.0;
    for (int py = 28; py < 36; ++py)
      for (int px = 0; px < kPixels; ++px) {
        const double x = c + ((px + 0.5) / kPixels * 2 - 1) * kScale;
        if (x < 7.5 || x > 9.5) continue;
        sum += gpu[(py * kPixels + px) * 3 + 1];
        ++count;
      }
    return sum / std::max(count, 1);
  };
  EXPECT_GT(green(full), green(half) + 20);
  EXPECT_GT(green(half), green(none) + 20);
}

}  // namespace
