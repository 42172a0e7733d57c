#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/math/Vec3.h"

namespace rzImageSDK {
class vrRayCaster;
struct vrVolumeInfo;
}  // namespace rzImageSDK

namespace rztest {

/// A cube volume of n^3 signed 16-bit voxels of 1 mm (a body-like ellipsoid with a ramp,
/// two dense spheres and noise) shown by a parallel camera of view x view pixels spanning
/// view x zoom mm, with a window ramp from lower to lower + width as opacity and grey.
struct VRScene {
  static constexpr float kLower = -200.0f;
  static constexpr float kWidth = 1200.0f;
  VRScene(int n, int view, float zoom);
  ~VRScene();

  int n;
  int view;
  float zoom;
  std::vector<int16_t> voxels;
  ge::Vec3 focus;
  ge::Vec3 eye;

  /// Our caster set up on the scene (volume, window, grey colours, camera).
  void setUp(rzImageSDK::vrRayCaster& caster, rzImageSDK::vrVolumeInfo& volume) const;
  /// VTK's fixed-point ray-cast mapper in an off-screen window (needs an X display).
  void renderVtk();
  /// The mapper's threads from the next frame on; 0 for VTK's own number (one per core).
  void setVtkThreads(int threads) { vtkThreads_ = threads; }
  /// RGB rows from the top of VTK's last frame.
  std::vector<uint8_t> vtkPixels();

 private:
  struct Vtk;
  std::unique_ptr<Vtk> vtk_;
  int vtkThreads_ = 0;
};

/// Peak signal-to-noise ratio of two RGB images of the same size, in dB (99 when equal).
double psnr(const uint8_t* a, const std::vector<uint8_t>& b);

}  // namespace rztest
