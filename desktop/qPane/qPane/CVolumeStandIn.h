#pragma once
// The view's volume actor until the multi-row volume actor joins the view: a vtkVolume on
// VTK's smart volume mapper, one transfer function row from the window and level.
#include "desktop/qPane/qPane/CActorObject.h"

class vtkRenderWindow;
class vtkRenderer;
class vtkSmartVolumeMapper;
class vtkVolume;

/// Built by the actor manager: SetRenderWindow, SetRenderer, SetData, then GetProp, whose
/// volume the renderers own once the manager has added it and released its creation
/// reference. Row presets, mask presets and masks are accepted and not drawn.
/// Threads: the view's worker thread only.
class CVolumeStandIn : public CActorObject {
 public:
  CVolumeStandIn() = default;

  /// The volume (made on the first call), or null without view data.
  vtkProp* GetProp() override;
  void SetRenderWindow(vtkRenderWindow* window) { window_ = window; }
  void SetRenderer(vtkRenderer* renderer) { renderer_ = renderer; }
  void SetFrameSink(void* sink) { frameSink_ = sink; }
  void* GetFrameSink() const { return frameSink_; }

  void SetWindowLevel(double width, double level);
  void GetWindowLevel(double& width, double& level) const;
  /// 256 RGB triples for the colour ramp.
  void SetRowColorTable(const unsigned char rgb[768]);
  /// 0 maximum, 1 minimum, 2 composite.
  void SetBlendMode(int mode);
  void SetImageSampleDistance(float value);
  void ApplyImageSampleDistance() { SetImageSampleDistance(sampleDistance_); }
  float GetImageSampleDistance() const { return sampleDistance_; }
  bool GetSlicePlane(double origin[3], double xAxis[3], double yAxis[3], double normal[3]);
  /// Places the camera: focal point at the origin, looking along the normal, up = -y.
  void SetSlicePlane(const double origin[3], const double xAxis[3], const double yAxis[3],
                     const double normal[3]);
  vtkVolume* GetVolume() const { return volume_; }
  vtkSmartVolumeMapper* GetMapper() const { return mapper_; }

 private:
  void ApplyTransfer();

  vtkRenderWindow* window_ = nullptr;
  vtkRenderer* renderer_ = nullptr;
  vtkVolume* volume_ = nullptr;
  vtkSmartVolumeMapper* mapper_ = nullptr;  // owned by volume_
  void* frameSink_ = nullptr;
  double width_ = 255.0, level_ = 127.5;
  unsigned char colors_[768] = {};
  bool hasColors_ = false;
  float sampleDistance_ = 1.0f;
};
