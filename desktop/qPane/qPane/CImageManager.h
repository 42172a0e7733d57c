#pragma once
// Turns the thread's series into shared view records, and remembers per view which
// record it shows as its main and fusion image.
#include <cstddef>
#include <memory>
#include <vector>

class CTavoSeries;
class CViewData;

/// One manager per thread (registry id 22). A record holds one reference of the manager
/// and one per view slot that shows it; the release that finds count 2 destroys it and
/// drops its entry. The manager's end releases every record it still holds.
///
/// Voxels: up to 1,024 slices, float and unsigned 16-bit series are shown from their own
/// buffer, signed 16-bit ones from a copy shifted to unsigned (v - min); series with more
/// slices are reduced to 8-bit copies over the data range.
/// Threads: the owning thread only.
class CImageManager {
 public:
  /// The calling thread's manager, or null; Bind makes one and registers it.
  static CImageManager* GetInstance();
  static CImageManager* Bind();
  /// Unbinds and destroys the calling thread's manager.
  static void ReleaseInstance();

  CImageManager() = default;
  virtual ~CImageManager();
  CImageManager(const CImageManager&) = delete;
  CImageManager& operator=(const CImageManager&) = delete;

  /// The series' record, built on first request; null for a null series.
  CViewData* GetImageData(CTavoSeries* series);
  void SetMainImage(int viewId, CViewData* record);
  void SetFusionImage(int viewId, CViewData* record);
  CViewData* GetMainImage(int viewId);
  CViewData* GetFusionImage(int viewId);
  void RemoveView(int viewId);
  void RemoveAllViews();
  /// Records the manager holds (tests and diagnostics).
  size_t GetImageCount() const { return images_.size(); }

  /// Slices up to which the voxels keep their precision.
  static constexpr int kFullPrecisionSlices = 1024;

 private:
  struct ViewSlot {
    int viewId;
    CViewData* fusion = nullptr;
    CViewData* main = nullptr;
  };
  struct ImageEntry {
    int serial;
    CViewData* image = nullptr;
  };
  ViewSlot& Slot(int viewId);
  void SetImage(int viewId, CViewData* record, bool fusion);
  void ReleaseRecord(CViewData* record);
  void DropEntry(size_t index);
  CViewData* Build(CTavoSeries* series);

  std::vector<std::unique_ptr<ViewSlot>> views_;
  std::vector<std::unique_ptr<ImageEntry>> images_;
};
