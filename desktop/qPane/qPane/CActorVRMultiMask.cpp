// The label mask of the volume actor: the mask image, its fill from a source record and
// the mask rows.
#include <vtkColorTransferFunction.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkPiecewiseFunction.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "desktop/qPane/qPane/CActorVRMulti.h"
#include "desktop/qPane/qPane/CRowVolumeMapper.h"
#include "desktop/qPane/qPane/CViewData.h"

namespace {

// A scaled source value as a mask value: values outside the represented range clamp.
uint16_t maskValue(double scaled) {
  // Truncates toward zero: 12.9 becomes 12, -3 becomes 0 and 70000 becomes 65535.
  const double t = std::trunc(scaled);
  return static_cast<uint16_t>(t <= 0 ? 0 : t >= 65535 ? 65535 : t);
}

double sourceValue(const MaskVolumeRecord& r, size_t index) {
  switch (r.VoxelType) {
    case 2: return static_cast<const float*>(r.Voxels)[index];
    case 1: return static_cast<const int16_t*>(r.Voxels)[index];
    default: return static_cast<const uint16_t*>(r.Voxels)[index];
  }
}

}  // namespace

void CActorVRMulti::CreateMaskImage() {
  if (maskImage_ || !data_ || !data_->GetImage()) return;
  vtkImageData* image = data_->GetImage();
  maskImage_ = vtkImageData::New();
  maskImage_->SetDimensions(image->GetDimensions());
  maskImage_->SetSpacing(image->GetSpacing());
  // The mask shares the view image's grid but starts at 0, so BuildMask can take index times
  // spacing as a position.
  maskImage_->SetOrigin(0, 0, 0);
  maskImage_->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  int dims[3];
  maskImage_->GetDimensions(dims);
  // AllocateScalars leaves the memory unset; BuildMask writes only inside the source's box, so the
  // rest has to start at 0.
  std::memset(maskImage_->GetScalarPointer(), 0,
              static_cast<size_t>(dims[0]) * dims[1] * dims[2] * sizeof(uint16_t));
}

void CActorVRMulti::BuildMask(const MaskVolumeRecord& r) {
  if (!data_ || !data_->GetImage()) return;
  // Only the call that makes the image connects it to the mapper below.
  const bool created = maskImage_ == nullptr;
  CreateMaskImage();
  const double range = static_cast<double>(r.ValueMax) - r.ValueMin;
  const bool usable = range > 0 && r.Voxels && r.Dimensions[0] > 0 && r.Dimensions[1] > 0 &&
                      r.Dimensions[2] > 0;
  // Runs once at most; the loop form lets a source that misses the mask leave by break, with
  // voxels and scale unchanged.
  while (usable) {
    const float scale = static_cast<float>(65535.0 / range);
    const float ex = r.Dimensions[0] * r.Spacing[0];
    const float ey = r.Dimensions[1] * r.Spacing[1];
    const float ez = r.Dimensions[2] * r.Spacing[2];
    double m[16];
    for (int i = 0; i < 16; ++i) m[i] = r.Matrix[i];
    double inv[16];
    // Matrix takes source positions to mask positions, row by row. The inverse lets the fill ask
    // for each mask voxel where it lies in the source, which leaves no holes.
    vtkMatrix4x4::Invert(m, inv);

    // Index box of the source in the mask.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int corner = 0; corner < 8; ++corner) {
      const double c[4] = {((corner & 1) ? ex : 0) - r.Spacing[0] / 2.0,
                           ((corner & 2) ? ey : 0) - r.Spacing[1] / 2.0,
                           ((corner & 4) ? ez : 0) - r.Spacing[2] / 2.0, 1.0};
      for (int a = 0; a < 3; ++a) {
        const double v = m[4 * a] * c[0] + m[4 * a + 1] * c[1] + m[4 * a + 2] * c[2] + m[4 * a + 3];
        lo[a] = std::min(lo[a], v);
        hi[a] = std::max(hi[a], v);
      }
    }
    int dims[3];
    double spacing[3];
    maskImage_->GetDimensions(dims);
    maskImage_->GetSpacing(spacing);
    int from[3], to[3];
    bool outside = false;
    for (int a = 0; a < 3; ++a) {
      // The upper bound is exclusive. A box wholly before the mask clamps to 0..0 and one wholly
      // past it to dims..dims, and either ends the fill: with 100 voxels, indices -30..-5 give
      // 0..0.
      from[a] = static_cast<int>(std::clamp(std::trunc(lo[a] / spacing[a]), 0.0, double(dims[a])));
      to[a] = static_cast<int>(std::clamp(std::trunc(hi[a] / spacing[a]), 0.0, double(dims[a])));
      to[a] = std::max(to[a], from[a]);
      outside = outside || (from[a] == to[a] && (from[a] == 0 || from[a] == dims[a]));
    }
    if (outside) break;

    auto* voxels = static_cast<uint16_t*>(maskImage_->GetScalarPointer());
    const size_t nx = r.Dimensions[0], ny = r.Dimensions[1];
    for (int k = from[2]; k < to[2]; ++k)
      for (int j = from[1]; j < to[1]; ++j)
        for (int i = from[0]; i < to[0]; ++i) {
          const double q[3] = {i * spacing[0], j * spacing[1], k * spacing[2]};
          double p[3];
          for (int a = 0; a < 3; ++a)
            p[a] = inv[4 * a] * q[0] + inv[4 * a + 1] * q[1] + inv[4 * a + 2] * q[2] + inv[4 * a + 3];
          uint16_t value = 0;
          // Inside the box but outside the source, the voxel becomes 0 and loses its earlier
          // value; voxels beyond the box keep theirs.
          if (p[0] > 0 && p[0] < ex && p[1] > 0 && p[1] < ey && p[2] > 0 && p[2] < ez) {
            // The voxel holding the point is taken, without blending neighbours: 2.6 at spacing
            // 0.5 is index 5. The min guards the far edge against rounding.
            const size_t si = std::min<size_t>(static_cast<size_t>(p[0] / r.Spacing[0]), nx - 1);
            const size_t sj = std::min<size_t>(static_cast<size_t>(p[1] / r.Spacing[1]), ny - 1);
            const size_t sk = std::min<size_t>(static_cast<size_t>(p[2] / r.Spacing[2]),
                                               static_cast<size_t>(r.Dimensions[2]) - 1);
            const double v = sourceValue(r, (sk * ny + sj) * nx + si);
            // For float and signed voxels ValueMin..ValueMax spreads over 0..65535. The 0.001
            // keeps a whole result from being truncated one too low: range 0..5 gives scale 13107,
            // and value 2 becomes 26214.
            value = r.VoxelType == 2 || r.VoxelType == 1
                        ? maskValue((v - r.ValueMin) * scale + 0.001)
                        : static_cast<uint16_t>(v);
          }
          voxels[(static_cast<size_t>(k) * dims[1] + j) * dims[0] + i] = value;
        }
    // Puts the same 0.001 into preset positions: scale * (2 - shift) is 26214.001. The functions
    // are not rebuilt here, so SetMaskPreset has to follow for a new scale to take effect.
    maskRows_[0].valueShift = r.ValueMin - 0.001f / scale;
    maskRows_[0].valueScale = scale;
    break;
  }
  // Voxels were written through the raw pointer, which VTK does not notice by itself.
  maskImage_->Modified();
  if (!gpuMapper_) return;
  if (created) {
    gpuMapper_->SetMaskInput(maskImage_);
    gpuMapper_->SetMaskTypeToLabelMap();
  }
  gpuMapper_->MaskModified();
}

void CActorVRMulti::SetMaskPreset(int index, const VRPresetRecord& preset) {
  if (!volume_ || index < 0 || index >= kRows) return;
  std::memmove(&maskRows_[index].preset, &preset, sizeof preset);
  maskRows_[index].enabled = true;
  // Unlike in SetRowPreset, setting row 0 leaves the other rows on.
  ApplyMaskRows();
}

void CActorVRMulti::ApplyMaskRows() {
  if (gpuMapper_) gpuMapper_->ClearMaskTransferFunctions();
  // Row 0's shift and scale serve all mask rows, since they share one mask image.
  const float shift = maskRows_[0].valueShift, scale = maskRows_[0].valueScale;
  vtkVolumeProperty* prop = volume_->GetProperty();
  for (int i = 0; i < kRows; ++i) {
    const Row& row = maskRows_[i];
    if (!row.enabled) continue;
    vtkColorTransferFunction* color = vtkColorTransferFunction::New();
    vtkPiecewiseFunction* opacity = vtkPiecewiseFunction::New();
    const int n = std::clamp(row.preset.PointCount, 0, 256);
    for (int j = 0; j < n; ++j) {
      const VRPresetPoint& pt = row.preset.Points[j];
      const double x = scale * (pt.X - shift);
      color->AddRGBPoint(x, pt.Red / 255.0, pt.Green / 255.0, pt.Blue / 255.0);
      opacity->AddPoint(x, pt.Opacity);
    }
    if (i == 0) {
      // Component 1, because component 0 holds the volume's own functions from ApplyRows.
      prop->SetColor(1, color);
      prop->SetScalarOpacity(1, opacity);
    } else if (gpuMapper_) {
      gpuMapper_->AddMaskColorFunction(color);
      gpuMapper_->AddMaskOpacityFunction(opacity);
    }
    color->Delete();
    opacity->Delete();
  }
}
