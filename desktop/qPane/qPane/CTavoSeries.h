#pragma once
// The viewer library's image series: slices, their shared pixel buffer and the geometry
// that places the volume in patient space.
#include <cstddef>
#include <cstdint>

#include "desktop/qPane/CommonData/threadRegistry.h"
#include "desktop/qPane/qPane/numerics/mvMatrix.h"

struct SliceHeaderList;
struct SliceHeaderRecord;
class CTavoSeries;

/// One slice: its own copy of the slice record, its geometry as doubles and a buffer for
/// tag lookups. Threads: the series' thread only.
class CSeriesImage : public CTavoObject {
 public:
  CSeriesImage() = default;
  ~CSeriesImage();
  CSeriesImage(const CSeriesImage&) = delete;
  CSeriesImage& operator=(const CSeriesImage&) = delete;

  /// Copies the record (all but its pixel fields) and takes `pixels` as this slice's.
  void Fill(const SliceHeaderRecord& record, void* pixels, bool isFloat);
  /// The tag's text; dates of 8 digits as YYYY.MM.DD, times as HH:MM:SS (a shorter or
  /// malformed date or time gives the empty text); empty for a tag not in the table.
  const char* GetTagText(uint16_t group, uint16_t element);
  /// Current geometry = matrix (four row pointers) x base geometry.
  void SetTransform(const double* const rows[4]);
  void SetSeries(CTavoSeries* series) { series_ = series; }
  CTavoSeries* GetSeries() const { return series_; }

  const char* GetInstanceText() const { return instanceText_; }
  int GetInstanceNumber() const;
  const char* GetIdentityTextA() const { return identityA_; }
  const char* GetIdentityTextB() const { return identityB_; }
  int GetPixelCount() const { return pixelCount_; }
  const double* GetPhysicalSize() const { return physicalSize_; }
  int GetColumns() const { return columns_; }
  int GetRows() const { return rows_; }
  const double* GetPosition() const { return position_; }
  const double* GetNormal() const { return normal_; }
  const double* GetColumnDirection() const { return columnDir_; }
  const double* GetRowDirection() const { return rowDir_; }
  const double* GetBasePosition() const { return basePosition_; }
  const double* GetBaseNormal() const { return baseNormal_; }
  int GetWindowCenter() const { return windowCenter_; }
  int GetWindowWidth() const { return windowWidth_; }
  int GetModality() const { return modality_; }
  const SliceHeaderRecord* GetRecord() const { return record_; }
  void* GetPixels() const;

 private:
  char instanceText_[16] = {};
  char identityB_[16] = {};
  char identityA_[16] = {};
  int pixelCount_ = 0;
  double physicalSize_[2] = {0, 0};
  uint16_t columns_ = 0, rows_ = 0;
  double position_[3] = {0, 0, 0}, normal_[3] = {1, 0, 0}, columnDir_[3] = {1, 0, 0},
         rowDir_[3] = {1, 0, 0};
  double basePosition_[3] = {0, 0, 0}, baseNormal_[3] = {1, 0, 0},
         baseColumnDir_[3] = {1, 0, 0}, baseRowDir_[3] = {1, 0, 0};
  int windowCenter_ = 0, windowWidth_ = 0;
  SliceHeaderRecord* record_ = nullptr;
  int modality_ = 1;
  CTavoSeries* series_ = nullptr;
  char text_[128] = {};
};

/// A series built from a slice list. Reference counted: made with count 0, destroyed by
/// the Release that finds count 1 or less. Every SetData gives a new serial (counter 16
/// of the thread), so caches keyed by it see a new series.
///
/// Slice spacing is (last base position - first) / (n - 1) along the slices; a series
/// whose steps differ from it by more than 1% (or go backwards) is flagged irregular.
/// Threads: the owning (view) thread only.
class CTavoSeries : public CTavoObject {
 public:
  /// A series borrowing the list's pixels; null for a null list, one without records or
  /// with Count <= 0. The context is not used.
  static CTavoSeries* Create(void* context, const SliceHeaderList* list);

  CTavoSeries();
  CTavoSeries(const CTavoSeries&) = delete;
  CTavoSeries& operator=(const CTavoSeries&) = delete;

  /// Replaces everything from the list, copying or borrowing its pixels (a null buffer
  /// gives slices without pixels).
  /// @return 0, or -1 (series unchanged) for a null list, no records, Count <= 0 or no
  /// memory for the copy.
  virtual int SetData(const SliceHeaderList* list, bool copyPixels);
  virtual bool IsMultithreaded() const { return false; }

  void AddRef() { ++refCount_; }
  void Release();
  int GetRefCount() const { return refCount_; }

  int GetSerial() const { return serial_; }
  const int* GetDimensions() const { return dims_; }
  const double* GetSpacing() const { return spacing_; }
  int GetPixelType() const { return pixelType_; }
  int GetModality() const { return modality_; }
  int GetBodyPose() const { return bodyPose_; }
  int GetBodyEntry() const { return bodyEntry_; }
  bool IsReady() const { return ready_; }
  bool OwnsPixels() const { return ownsPixels_; }
  /// Slices not evenly spaced along the normal, or not in order.
  bool IsIrregular() const { return irregular_; }
  int16_t* GetPixels() const { return dims_[2] > 0 ? static_cast<int16_t*>(pixels_) : nullptr; }
  float* GetFloatPixels() const { return dims_[2] > 0 ? static_cast<float*>(pixels_) : nullptr; }
  CSeriesImage* GetImage(int index) const;
  int GetWindowWidth() const;
  int GetWindowCenter() const;
  const char* GetIdentityTextA() const;
  const char* GetIdentityTextB() const;
  mv_math::Matrix GetPatientMatrix() const { return patient_; }
  mv_math::Matrix GetUserMatrix() const;
  void SetUserMatrix(const double* const rows[4]);
  void SetUserMatrix(const double values[16]);
  /// The eight corners of the volume box in world coordinates (user x patient).
  void GetCorners(double out[24]) const;
  const char* GetTagText(uint16_t group, uint16_t element) const;

  /// The next pixel copy on this thread fails as if memory were short.
  static void TEST_failNextPixelCopy();

 protected:
  virtual ~CTavoSeries();
  void Clear();
  // The list's pixels to take: a new copy, or the list's own buffer when borrowing; null
  // for a null buffer. False, with nothing allocated, when the copy cannot be made.
  static bool NewPixels(const SliceHeaderList* list, bool copy, void** pixels, size_t* bytes);
  // Takes the buffer NewPixels gave as the series' pixels.
  void TakePixels(void* pixels, size_t bytes, bool copy);
  // Slice pixels at a pixel offset, null without a buffer.
  void* SlicePixels(size_t offset) const;
  void FreePixels();
  void ComputeGeometry(double sliceSpacing, bool fromAllSlices);
  size_t BytesPerPixel() const { return pixelType_ == 2 ? 4 : 2; }

  CSeriesImage** images_ = nullptr;
  int dims_[3] = {0, 0, 0};
  mv_math::Matrix patient_{4, 4};
  double spacing_[3] = {1, 1, 1};
  double user_[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  int modality_ = 0;
  int pixelType_ = 0;
  void* pixels_ = nullptr;
  size_t pixelBytes_ = 0;
  bool ownsPixels_ = true;
  int refCount_ = 0;
  int serial_;
  bool ready_ = false;
  bool irregular_ = false;
  uint8_t bodyPose_ = 0, bodyEntry_ = 0;
};

/// Builds only the first slice in SetData and the rest in CompleteLoading.
class CTavoSeriesMultithread : public CTavoSeries {
 public:
  int SetData(const SliceHeaderList* list, bool copyPixels) override;
  bool IsMultithreaded() const override { return true; }
  /// Fills every slice from the list (copying the pixels again when the series owns
  /// them; the earlier copy is freed) and sets ready. Without memory for the new copy
  /// the series stays as it was, not ready.
  void CompleteLoading(const SliceHeaderList* list);
};

/// Volume coordinates to patient axes by body pose and entry of image 0; output untouched
/// for a null series.
void MapToPatient(const CTavoSeries* series, const double in[3], double out[3]);
/// The inverse of MapToPatient.
void MapFromPatient(const CTavoSeries* series, const double in[3], double out[3]);
