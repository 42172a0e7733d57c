#pragma once
// The view's volume actor: a vtkVolume on the multi-row GPU mapper or VTK's fixed-point
// mapper, fed by up to 16 transfer-function rows and 16 label-mask rows from presets.
#include "desktop/qPane/qPane/CActorObject.h"
#include "desktop/qPane/qPane/QMSDKFrame.h"
#include "desktop/qPane/qPane/VRPresetRecord.h"

class CRowVolumeMapper;
class vtkFixedPointVolumeRayCastMapper;
class vtkImageData;
class vtkRenderWindow;
class vtkRenderer;
class vtkVolume;

/// Built by the actor manager: SetRenderWindow, SetRenderer, SetData, then GetProp, whose
/// volume the renderers own once the manager has added it and released its creation
/// reference. The mapper is chosen once, in GetProp. The destructor frees only the mask
/// image. Row operations do nothing before the volume exists.
/// Threads: the view's worker thread only.
class CActorVRMulti : public CActorObject {
 public:
  static constexpr int kRows = 16;
  struct Row {
    double windowWidth = 255.0;
    double windowLevel = 127.5;
    VRPresetRecord preset;
    bool enabled = false;
    float valueShift = 0.0f;  // mask row 0 only: source value to mask value
    float valueScale = 1.0f;
  };

  CActorVRMulti();
  ~CActorVRMulti() override;

  /// The volume (made on the first call), or null without view data.
  vtkProp* GetProp() override;
  /// Stores the data; when non-null enables row 0 and connects its image and the frame
  /// sink to the existing mappers.
  void SetData(CViewData* data) override;

  void SetRenderWindow(vtkRenderWindow* window) { renderWindow_ = window; }
  void SetRenderer(vtkRenderer* renderer) { renderer_ = renderer; }
  /// Not owned; handed to whichever mapper exists.
  void SetFrameSink(QMSDK::CCallbackBase* sink);

  void SetRowPreset(int index, const VRPresetRecord& preset);
  void SetWindowLevel(double width, double level);
  void GetWindowLevel(double& width, double& level) const;
  /// 256 RGB triples.
  void SetRowColorTable(const uint8_t rgb[768]);
  void SetBlendMode(int mode);
  void SetImageSampleDistance(float value);
  void ApplyImageSampleDistance() { SetImageSampleDistance(imageSampleDistance_); }
  bool GetSlicePlane(double origin[3], double xAxis[3], double yAxis[3], double normal[3]);
  void SetSlicePlane(const double origin[3], const double xAxis[3], const double yAxis[3],
                     const double normal[3]);
  void SetShade(bool on);
  void SetLighting(double ambient, double diffuse, double specular, double specularPower);
  bool HasGPUMapper() const { return gpuMapper_ != nullptr; }
  void SetCurrentRow(int index) { currentRow_ = index; }

  // Label mask.
  void SetMaskPreset(int index, const VRPresetRecord& preset);
  /// Resamples the source into the mask image (made on first use); no image, nothing.
  void BuildMask(const MaskVolumeRecord& record);
  void CreateMaskImage();

  const Row& GetRow(int index) const { return rows_[index]; }
  const Row& GetMaskRow(int index) const { return maskRows_[index]; }
  vtkImageData* GetMaskImage() const { return maskImage_; }
  vtkVolume* GetVolume() const { return volume_; }
  CRowVolumeMapper* GetGPUMapper() const { return gpuMapper_; }
  vtkFixedPointVolumeRayCastMapper* GetCPUMapper() const { return cpuMapper_; }
  float GetDistanceFactor() const { return distanceFactor_; }

 private:
  void ApplyRows();
  void ApplyMaskRows();

  vtkRenderWindow* renderWindow_ = nullptr;
  vtkRenderer* renderer_ = nullptr;
  int gpuMemoryBudget_ = 1073741824;
  vtkVolume* volume_ = nullptr;
  vtkFixedPointVolumeRayCastMapper* cpuMapper_ = nullptr;  ///< a CFixedPointFrameMapper
  CRowVolumeMapper* gpuMapper_ = nullptr;
  double plane_[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Row rows_[kRows];
  Row maskRows_[kRows];
  int currentRow_ = 0;
  vtkImageData* maskImage_ = nullptr;
  QMSDK::CCallbackBase* frameSink_ = nullptr;
  float imageSampleDistance_ = 1.0f;
  int16_t sampleDistance_ = 1;
  float distanceFactor_ = 3.2f;
};
