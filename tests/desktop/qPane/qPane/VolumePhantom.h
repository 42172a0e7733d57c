#pragma once
// Test volumes and offscreen renders shared by the volume tests.
#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace phantom {

/// A CT phantom: air (-1000), a soft-tissue ball (40) of radius 0.42 n and a bone ball
/// (1000) of radius 0.2 n, slightly off centre so shading shows its side; short voxels.
inline vtkSmartPointer<vtkImageData> ct(int n, double spacing = 1.0) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(n, n, n);
  image->SetSpacing(spacing, spacing, spacing);
  image->AllocateScalars(VTK_SHORT, 1);
  auto* v = static_cast<int16_t*>(image->GetScalarPointer());
  const double c = (n - 1) / 2.0;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
        const double rb = std::sqrt((x - c - 0.1 * n) * (x - c - 0.1 * n) + (y - c) * (y - c) +
                                    (z - c) * (z - c));
        int16_t value = -1000;
        if (r < 0.42 * n) value = 40;
        if (rb < 0.2 * n) value = 1000;
        v[(static_cast<size_t>(z) * n + y) * n + x] = value;
      }
  return image;
}

/// Labels 1, 2, 3 in three slabs along x inside the tissue ball; 0 elsewhere.
inline vtkSmartPointer<vtkImageData> labels(int n) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(n, n, n);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* v = static_cast<uint16_t*>(image->GetScalarPointer());
  const double c = (n - 1) / 2.0;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
        uint16_t label = 0;
        if (r < 0.3 * n) label = static_cast<uint16_t>(1 + std::min(2, 3 * x / n));
        v[(static_cast<size_t>(z) * n + y) * n + x] = label;
      }
  return image;
}

/// An offscreen window of w x h with one black renderer.
inline vtkSmartPointer<vtkRenderWindow> window(int w, int h, vtkRenderer** renderer) {
  auto win = vtkSmartPointer<vtkRenderWindow>::New();
  win->SetOffScreenRendering(1);
  win->SetMultiSamples(0);
  win->SetSize(w, h);
  auto ren = vtkSmartPointer<vtkRenderer>::New();
  ren->SetBackground(0, 0, 0);
  win->AddRenderer(ren);
  *renderer = ren;
  return win;
}

/// The window's RGB pixels, bottom row first.
inline std::vector<unsigned char> pixels(vtkRenderWindow* win) {
  const int* size = win->GetSize();
  unsigned char* data = win->GetPixelData(0, 0, size[0] - 1, size[1] - 1, 0, 0);
  std::vector<unsigned char> out(data, data + static_cast<size_t>(size[0]) * size[1] * 3);
  delete[] data;
  return out;
}

struct Difference {
  int max = 0;
  double mean = 0;
};

inline Difference compare(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  Difference d;
  if (a.size() != b.size() || a.empty()) return {255, 255};
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int diff = std::abs(a[i] - b[i]);
    d.max = std::max(d.max, diff);
    sum += diff;
  }
  d.mean = sum / a.size();
  return d;
}

}  // namespace phantom
