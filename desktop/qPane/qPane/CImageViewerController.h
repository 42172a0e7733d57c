#pragma once
// The desktop viewer's one entry: views by id on the calling thread, slice records,
// volume files and the thread's segmentation tool.
#include <cstdint>
#include <vector>

#include "desktop/qPane/CommonData/threadRegistry.h"
#include "desktop/qPane/segment/segmentTool.h"

struct CameraRecord;
struct HostViewRecord;
struct ImageDisplayState;
struct MaskVolumeRecord;
struct SliceHeaderList;
struct VRPresetRecord;
struct ViewEventRecord;
namespace QMSDK {
class CCallbackBase;
}

namespace TAVOIMAGEVIEWER {

/// A volume read by LoadVolume: the descriptor the segmentation tool takes (identity
/// matrix, voxels owned and made with new[]) and the value range of its type. Freed with
/// FreeVolume.
struct LoadedVolume : SegmentVolumeInfo {
  float valueMin = 0, valueMax = 0;
};

/// What a thread may bind under registry id 28; Shutdown frees it.
using ViewerShutdownList = std::vector<void*>;

/// Every operation acts on the calling thread's objects: views made on one thread are
/// unknown on another. An id without an open entry, or of the wrong kind, does nothing and
/// leaves outputs unchanged. Only view creation reports failure (-1).
/// Threads: call everything of a view on the thread that made it.
class CImageViewerController : public CTavoObject {
 public:
  /// The thread's controller; the first call also makes the view manager, the series
  /// context and the segmentation tool.
  static CImageViewerController* GetInstance();
  /// Frees every viewer object of the calling thread (views deleted), in order.
  static void Shutdown();
  static void CloseAllViews();

  static int CreateView(HostViewRecord* host);
  static int CreateDialogView(HostViewRecord* host);
  static void CloseView(int id, bool deleteIt);
  static void CloseViewsOfHost(HostViewRecord* host);
  static void SetViewRect(int id, int x, int y, int width, int height);
  static void Render(int id);
  static void ProcessEvents();
  static void PostEvent(int id, const ViewEventRecord& record);
  static void SetMouseBinding(int id, int button, int operation);
  /// A null list clears the series (a volume view still runs its volume set-up).
  static void SetSeries(int id, const SliceHeaderList* list);
  static void ClearSeries(int id);
  static void SetFusionSeries(int id, const SliceHeaderList* list);
  static void SetOrientation(int id, int orientation);
  static void GetOrientation(int id, int* out);
  static void GetSliceCount(int id, int* out);
  static void GetSliceIndex(int id, int* out);
  static void SetSliceIndex(int id, int index);
  static void NextSlice(int id);
  static void PreviousSlice(int id);
  static void MoveSliceToPoint(int id, const double point[3]);
  static void GetSliceCentre(int id, double out[3]);
  /// 10, 10 when the view has nothing to answer.
  static void GetWindowLevel(int id, int* width, int* level);
  static void GetFusionWindowLevel(int id, int* width, int* level);
  static void SetWindowLevel(int id, int width, int level);
  static void SetFusionWindowLevel(int id, int width, int level);
  static void SetCamera(int id, const CameraRecord& camera);
  static void SetCamera(int id, const CameraRecord& camera, int);
  /// Zeros when the view cannot answer.
  static void GetCamera(int id, CameraRecord* out);
  static void SetColorMap(int id, int kind);
  static void SetFusionColorMap(int id, int kind);
  static void SetColorMapRGB(int id, const uint8_t rgb[768]);
  static void SetFusionColorMapRGB(int id, const uint8_t rgb[768]);
  static void SetImageFilter(int id, int kind);
  static void SetViewOption1(int id, bool flag);
  static void SetViewOption2(int id, bool flag);
  static void SetFusionViewOption(int id, bool flag);
  static void SetLogScale(int id, int flag);
  static void SetFusionLogScale(int id, int flag);
  static void SetFusionOpacity(int id, float opacity);
  static void GetDisplayState(int id, ImageDisplayState* out);
  static void SetDisplayState(int id, const ImageDisplayState& state);
  static void DetachRenderers(int id);
  static void AttachRenderers(int id);
  static void EndInteraction(int id);
  /// Drops the render the view has pending: the interaction ends (its renderer stops
  /// drawing, command 124), then the view renders only what is still pending.
  static void DisableCurrentRenderer(int id);
  static void ResetView(int id);
  static void FlipHorizontal(int id);
  static void FlipVertical(int id);
  static void Roll(int id, int degrees);
  static void SetFrameSink(int id, QMSDK::CCallbackBase* sink);
  static void SetVolumeMask(int id, int value, const MaskVolumeRecord* record);
  static void SetVolumeMaskPreset(int id, int index, const VRPresetRecord* record);
  static void SetVolumeRowPreset(int id, int index, const VRPresetRecord* record);
  static void SetVolumeColors(int id, const void* colors);
  static bool SetVolumeBlendMode(int id, int mode);
  static void SendVolumeRecord(int id, const uint8_t record[4096]);
  static void ApplyCommand141(int id);
  static void SetRenderQuality(int id, double factor);

  /// Turns every record of the list by the row-major affine `transform`: directions by
  /// its linear part, centres by the whole of it.
  static void TransformSliceRecords(SliceHeaderList* list, const double transform[16]);
  /// A MetaImage file of unsigned 8-bit, signed or unsigned 16-bit or float voxels whose
  /// header agrees with its data; null otherwise (nothing is allocated for a header that
  /// disagrees, nor beyond kMaxVolumeBytes).
  static LoadedVolume* LoadVolume(const char* path);
  static void FreeVolume(LoadedVolume* volume);
  static constexpr uint64_t kMaxVolumeBytes = uint64_t(4) << 30;

  // Segmentation on the calling thread's tool (made when absent).
  static void SegmentAtPoint(const SegmentVolumeInfo* source, const SegmentVolumeInfo* mask,
                             const float seed[3], bool volume, bool paint, float iso,
                             float paintValue);
  static void BrushAtPoint(const SegmentVolumeInfo* mask, const SegmentVolumeInfo* source,
                           const float centre[3], bool whole, float value, float radius);
  static void SweepOutline(const SegmentVolumeInfo* mask, const float* outline, int count,
                           const float direction[3], bool apply, float value);
  static void ErasePoints(const SegmentVolumeInfo* mask);
  /// The outline sweep under its other name.
  static void SegmentAlongPoints(const SegmentVolumeInfo* mask, const float* points, int count,
                                 const float direction[3], bool apply, float value);
  /// The brush over both volumes (of equal dimensions); the tool reports no value: 0.
  static double SegmentRegion(const SegmentVolumeInfo* mask, const SegmentVolumeInfo* source,
                              const float point[3], bool whole, float value, float radius);

  virtual ~CImageViewerController() = default;

 private:
  CImageViewerController() = default;
};


}  // namespace TAVOIMAGEVIEWER
