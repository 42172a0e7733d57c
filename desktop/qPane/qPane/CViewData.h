#pragma once
// What a view shows of one series: its volume as a vtkImageData and the matrices, window
// defaults, pose and texts that go with it. VTK types are only declared here.
#include "desktop/qPane/CommonData/threadRegistry.h"

class vtkImageData;
class vtkMatrix4x4;

/// Reference count and per-thread serial (counter 1) of a shared view record.
class CViewDataBase {
 public:
  CViewDataBase() : serial_(thread_registry_next(kCountViewData, 1)) {}
  virtual ~CViewDataBase() = default;
  virtual void Release() {}
  void AddRef() { ++refCount_; }
  int GetRefCount() const { return refCount_; }
  int GetSerial() const { return serial_; }

 protected:
  int refCount_ = 0;
  int serial_;
};

/// Built by the image manager and shared between the views of its thread (reference
/// counted). Voxels were stored as (series value + shift) x scale.
/// Threads: the views' worker thread only.
class CViewData : public CViewDataBase {
 public:
  CViewData();
  CViewData(const CViewData&) = delete;
  CViewData& operator=(const CViewData&) = delete;

  /// count - 1; when the count before was 2 or less the image and the record are destroyed.
  void Release() override;

  /// Default window 255 / level 127.5, presets unset, identity matrices, pose and entry 0.
  void Reset();
  /// Takes over the caller's reference to `image` (a different earlier image is released);
  /// sets the extents from it unless null; then Reset.
  void SetImage(vtkImageData* image);
  vtkImageData* GetImage() const { return image_; }
  const double* GetExtent() const { return extent_; }
  void SetPatientMatrix(const double* const rows[4]);
  void SetUserMatrix(const double* const rows[4]);
  vtkMatrix4x4* GetPatientMatrix() const { return patient_; }
  vtkMatrix4x4* GetUserMatrix() const { return user_; }
  /// user x patient.
  vtkMatrix4x4* GetWorldMatrix() const { return world_; }
  /// (xmin, xmax, ymin, ymax, zmin, zmax) of the extent box through the world matrix.
  void GetWorldBounds(double out[6]) const;
  void SetIdentityTexts(const char* a, const char* b);
  const char* GetIdentityTextA() const { return identityA_; }
  const char* GetIdentityTextB() const { return identityB_; }
  void SetDefaultWindowLevel(float width, float level);
  void GetDefaultWindowLevel(float& width, float& level) const;
  void SetIsPet(bool pet) { isPet_ = pet; }
  bool IsPet() const { return isPet_; }
  void SetValueShift(float shift) { valueShift_ = shift; }
  void SetValueScale(float scale) { valueScale_ = scale; }
  float GetValueShift() const { return valueShift_; }
  float GetValueScale() const { return valueScale_; }
  void SetBodyPose(int pose) { bodyPose_ = pose; }
  void SetBodyEntry(int entry) { bodyEntry_ = entry; }
  int GetBodyPose() const { return bodyPose_; }
  int GetBodyEntry() const { return bodyEntry_; }
  /// Window/level sensitivity from the settings: "PixelScaleRatioPET" (10.0) for PET,
  /// else "PixelScaleRatioCT" (1.0).
  double GetPixelScaleRatio() const;
  /// Two window pairs; nothing is written without an image.
  void GetWindowPresets(float& w1, float& l1, float& w2, float& l2);

 private:
  ~CViewData() override;
  void SetMatrix(vtkMatrix4x4* m, const double* const rows[4]);
  void UpdateWorld();

  int bodyPose_ = 0;
  int bodyEntry_ = 0;
  float presetWindow_ = -1, presetLevel_ = -1;
  float extraWindow_ = -1, extraLevel_ = -1;
  float defaultWindow_ = 255, defaultLevel_ = 127.5f;
  vtkMatrix4x4* patient_;
  vtkMatrix4x4* user_;
  vtkMatrix4x4* world_;
  vtkImageData* image_ = nullptr;
  float valueShift_ = 0;
  float valueScale_ = 1;
  double extent_[3] = {0, 0, 0};
  char identityA_[256] = {};
  char identityB_[256] = {};
  bool isPet_ = false;
};
