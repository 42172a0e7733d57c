/*
 * Lets a host drive image views by numeric id. A call looks its id up in the thread's view
 * manager, hands the work to that entry's view object or window, and in most cases renders again;
 * an id without a view is ignored. The shared state sits in the thread registry, filled by
 * GetInstance and emptied by Shutdown, so views made on one thread are not found from another. The
 * rest moves slice records through a matrix, loads MetaImage volumes after comparing the header
 * with the file sizes, and passes mask editing to the thread's segmentation tool.
 */
#include "desktop/qPane/qPane/CImageViewerController.h"

#include <vtkImageData.h>
#include <vtkMetaImageReader.h>
#include <vtkNew.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CActorImage.h"
#include "desktop/qPane/qPane/COpensView.h"
#include "desktop/qPane/qPane/CTavoSeries.h"
#include "desktop/qPane/qPane/CTavoView.h"
#include "desktop/qPane/qPane/CTavoViewManager.h"
#include "desktop/qPane/qPane/CTavoViewObject.h"
#include "desktop/qPane/qPane/CViewAgency.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"

namespace TAVOIMAGEVIEWER {

namespace {

using ViewEntry = CTavoViewManager::Entry;
using SeriesContext = std::vector<CTavoSeries*>;

// Null before GetInstance has run on this thread and again after Shutdown, so callers outside the
// create path test it.
CTavoViewManager* manager() {
  return static_cast<CTavoViewManager*>(thread_registry_get(kRegViewManager));
}

ViewEntry* entry(int id) {
  CTavoViewManager* m = manager();
  return m ? m->Find(id) : nullptr;
}

// Runs `action` on the entry's view logic when its kind passes `accepts`, then re-renders
// (also when the kind did not pass).
template <typename Accepts, typename Action>
void with_view(int id, Accepts accepts, Action action) {
  // A missing view ends the call before both the action and the render, so values the action would
  // have captured keep what the caller gave them.
  ViewEntry* e = entry(id);
  if (!e || !e->viewObject) return;
  if (accepts(e->kind)) action(e->viewObject);
  e->viewObject->Render(false);
}

// Kind 0 passes slice, kind 1 passes volume, and both pass any. An entry of kind 2 or more passes
// none of them, yet with_view still renders it.
bool any(int kind) { return kind < 2; }
bool slice(int kind) { return kind == 0; }
bool volume(int kind) { return kind == 1; }

// Creates the tool on first use, and some callers want only that effect. The result can be null.
segmentTool* tool() { return segmentToolForThread(); }

}  // namespace

// Lifetime.

CImageViewerController* CImageViewerController::GetInstance() {
  // The registered controller is the sign that setup has been done. It is stored last, after the
  // manager, series context and tool; a manager or context that already exists is kept rather than
  // replaced.
  auto* controller = static_cast<CImageViewerController*>(thread_registry_get(kRegController));
  if (controller) return controller;
  controller = new CImageViewerController();
  if (!manager()) thread_registry_set(kRegViewManager, new CTavoViewManager());
  if (!thread_registry_get(kRegSeriesContext))
    thread_registry_set(kRegSeriesContext, new SeriesContext());
  tool();
  SilenceVTKWarnings();
  thread_registry_set(kRegController, controller);
  return controller;
}

// Tears the thread's state down in dependency order: views close while their manager still exists,
// then the manager goes, then what the views shared. Each slot is cleared after its object is
// deleted, so a second call finds nothing to delete and a later GetInstance builds everything
// anew.
void CImageViewerController::Shutdown() {
  if (auto* controller =
          static_cast<CImageViewerController*>(thread_registry_get(kRegController))) {
    CloseAllViews();
    delete controller;
    thread_registry_set(kRegController, nullptr);
  }
  COpensView::FreeViewList();
  if (CTavoViewManager* m = manager()) {
    delete m;
    thread_registry_set(kRegViewManager, nullptr);
  }
  if (auto* context = static_cast<SeriesContext*>(thread_registry_get(kRegSeriesContext))) {
    // Frees only the list itself; the series it points to are not deleted here.
    delete context;
    thread_registry_set(kRegSeriesContext, nullptr);
  }
  releaseSegmentToolForThread();
  if (auto* list = static_cast<ViewerShutdownList*>(thread_registry_get(kRegShutdownList))) {
    delete list;
    thread_registry_set(kRegShutdownList, nullptr);
  }
  CInteractionRegistry::ReleaseInstance();
  ReleaseRenderResources();
}

void CImageViewerController::CloseAllViews() {
  // The configuration is released even when the thread has no view manager.
  CConfigMgr::ReleaseInstance();
  if (CTavoViewManager* m = manager()) m->CloseAllViews();
}

// Views.

int CImageViewerController::CreateView(HostViewRecord* host) {
  GetInstance();
  // No exception from building the view reaches the host; it gets -1 instead of an id.
  try {
    return manager()->CreateView(host);
  } catch (...) {
    return -1;
  }
}

int CImageViewerController::CreateDialogView(HostViewRecord* host) {
  GetInstance();
  try {
    return manager()->CreateDialogView(host);
  } catch (...) {
    return -1;
  }
}

void CImageViewerController::CloseView(int id, bool deleteIt) {
  if (CTavoViewManager* m = manager()) m->CloseView(id, deleteIt);
}

void CImageViewerController::CloseViewsOfHost(HostViewRecord* host) {
  if (CTavoViewManager* m = manager()) m->CloseViewsOfHost(host, false);
}

// The position is ignored and the window stays at the origin of its host: a rectangle at (30, 40)
// of 800 x 600 becomes (0, 0, 800, 600).
void CImageViewerController::SetViewRect(int id, int, int, int width, int height) {
  ViewEntry* e = entry(id);
  if (!e || !e->window) return;
  // A failed resize or render is dropped, and the host is not told.
  try {
    e->window->Resize(0, 0, width, height);
    if (e->viewObject) e->viewObject->Render(false);
  } catch (...) {
  }
}

void CImageViewerController::Render(int id) {
  if (ViewEntry* e = entry(id))
    if (e->viewObject) e->viewObject->Render(false);
}

void CImageViewerController::ProcessEvents() {
  CTavoViewManager* m = manager();
  if (!m) return;
  // Handlers may close views: walk a copy of the windows.
  std::vector<CTavoView*> windows;
  for (ViewEntry* e : m->Entries()) windows.push_back(e->window);
  for (CTavoView* w : windows) {
    // Looks the window up again among the current entries, comparing pointers only, so one that an
    // earlier handler closed is skipped without being touched.
    for (ViewEntry* e : m->Entries()) {
      if (e->window != w) continue;
      w->ProcessEvents();
      // Leaving at once is required, since the handler may have changed the very list this loop
      // walks.
      break;
    }
  }
}

void CImageViewerController::PostEvent(int id, const ViewEventRecord& record) {
  ViewEntry* e = entry(id);
  // Only volume views take posted events, and posting does not render.
  if (e && volume(e->kind) && e->window) e->window->PostEventRecord(record);
}

void CImageViewerController::SetMouseBinding(int id, int button, int operation) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetMouseBinding(button, operation); });
}

void CImageViewerController::SetSeries(int id, const SliceHeaderList* list) {
  // Built before the view is looked up, so the branch below has to dispose of it when there is no
  // view. A null result goes on to ShowSeries, which is the same call ClearSeries makes.
  CTavoSeries* series = CTavoSeries::Create(thread_registry_get(kRegSeriesContext), list);
  ViewEntry* e = entry(id);
  if (!e || !e->viewObject) {
    if (series) {  // nobody takes it
      // Taking and dropping one reference lets the series' own counting dispose of it if nobody
      // else holds it.
      series->AddRef();
      series->Release();
    }
    return;
  }
  e->viewObject->ShowSeries(series);
  // Has to follow ShowSeries, because the volume is made from the series the view now holds.
  if (e->kind == 1) e->viewObject->ShowVolume();
  e->viewObject->Render(false);
}

void CImageViewerController::ClearSeries(int id) {
  with_view(id, any, [](CTavoViewObject* v) { v->ShowSeries(nullptr); });
}

void CImageViewerController::SetFusionSeries(int id, const SliceHeaderList* list) {
  ViewEntry* e = entry(id);
  if (!e || !e->viewObject) return;
  // Here the view is checked first, so no series is built for an unknown id and none is left over.
  CTavoSeries* series = CTavoSeries::Create(thread_registry_get(kRegSeriesContext), list);
  e->viewObject->ShowFusionSeries(series);
  e->viewObject->Render(false);
}

void CImageViewerController::SetOrientation(int id, int orientation) {
  ViewEntry* e = entry(id);
  // Slice views keep their orientation and, unlike calls that go through with_view, are not
  // rendered again either.
  if (!e || !e->viewObject || e->kind == 0) return;
  e->viewObject->SetOrientation(orientation);
  e->viewObject->Render(false);
}

void CImageViewerController::GetOrientation(int id, int* out) {
  ViewEntry* e = entry(id);
  // Without a view the output is left untouched, so callers should preset it. The same holds for
  // the other getters that write through pointers.
  if (e && e->viewObject) *out = e->viewObject->GetOrientation();
}

void CImageViewerController::GetSliceCount(int id, int* out) {
  ViewEntry* e = entry(id);
  if (e && e->viewObject) *out = e->viewObject->GetSliceCount();
}

void CImageViewerController::GetSliceIndex(int id, int* out) {
  ViewEntry* e = entry(id);
  if (e && e->viewObject && slice(e->kind) && e->viewObject->GetSeries()) {
    COpensView* view = e->viewObject->GetRenderView();
    // The index is written only for a slice view that has a series and whose render view is in
    // state 0; in other cases the caller's value stays.
    if (view && view->GetViewState() == 0) *out = e->viewObject->GetSliceIndex();
  }
}

void CImageViewerController::SetSliceIndex(int id, int index) {
  with_view(id, slice, [&](CTavoViewObject* v) { v->SetSliceIndex(index); });
}

void CImageViewerController::NextSlice(int id) {
  with_view(id, slice, [](CTavoViewObject* v) { v->NextSlice(); });
}

void CImageViewerController::PreviousSlice(int id) {
  with_view(id, slice, [](CTavoViewObject* v) { v->PreviousSlice(); });
}

void CImageViewerController::MoveSliceToPoint(int id, const double point[3]) {
  ViewEntry* e = entry(id);
  // Returns before rendering for other kinds of view, whereas with_view would still redraw them.
  if (!e || !e->viewObject || !slice(e->kind)) return;
  e->viewObject->MoveSliceToPoint(point);
  e->viewObject->Render(false);
}

void CImageViewerController::GetSliceCentre(int id, double out[3]) {
  ViewEntry* e = entry(id);
  if (e && e->viewObject && slice(e->kind)) e->viewObject->GetSliceCentre(out);
}

void CImageViewerController::GetWindowLevel(int id, int* width, int* level) {
  ViewEntry* e = entry(id);
  if (e && e->viewObject) e->viewObject->GetWindowLevel(width, level);
}

void CImageViewerController::GetFusionWindowLevel(int id, int* width, int* level) {
  ViewEntry* e = entry(id);
  if (e && e->viewObject) e->viewObject->GetFusionWindowLevel(width, level);
}

void CImageViewerController::SetWindowLevel(int id, int width, int level) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetWindowLevel(width, level); });
}

void CImageViewerController::SetFusionWindowLevel(int id, int width, int level) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetFusionWindowLevel(width, level); });
}

// This overload asks for no render itself, so several views can be set before the host redraws
// them.
void CImageViewerController::SetCamera(int id, const CameraRecord& camera) {
  ViewEntry* e = entry(id);
  if (!e || !e->viewObject) return;
  const CameraRecord copy = camera;
  e->viewObject->SetCamera(&copy, false);
}

// The unnamed int only selects this overload, which renders after setting the camera; its value is
// not read.
void CImageViewerController::SetCamera(int id, const CameraRecord& camera, int) {
  const CameraRecord copy = camera;
  with_view(id, any, [&](CTavoViewObject* v) { v->SetCamera(&copy, false); });
}

void CImageViewerController::GetCamera(int id, CameraRecord* out) {
  ViewEntry* e = entry(id);
  if (!e || !e->viewObject) return;
  // Clears the first twelve doubles so that one the view does not fill reads as zero. Bytes beyond
  // them keep the caller's values.
  std::memset(out, 0, sizeof(double) * 12);
  e->viewObject->GetCamera(out);
}

void CImageViewerController::SetColorMap(int id, int kind) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetColorMap(kind); });
}

void CImageViewerController::SetFusionColorMap(int id, int kind) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetFusionColorMap(kind); });
}

void CImageViewerController::SetColorMapRGB(int id, const uint8_t rgb[768]) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetColorMapRGB(rgb); });
}

void CImageViewerController::SetFusionColorMapRGB(int id, const uint8_t rgb[768]) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetFusionColorMapRGB(rgb); });
}

void CImageViewerController::SetImageFilter(int id, int kind) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetImageFilter(kind); });
}

void CImageViewerController::SetViewOption1(int id, bool flag) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetViewOption1(flag); });
}

void CImageViewerController::SetViewOption2(int id, bool flag) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetViewOption2(flag); });
}

void CImageViewerController::SetFusionViewOption(int id, bool flag) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetFusionViewOption(flag); });
}

void CImageViewerController::SetLogScale(int id, int flag) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetLogScale(flag); });
}

void CImageViewerController::SetFusionLogScale(int id, int flag) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetFusionLogScale(flag); });
}

void CImageViewerController::SetFusionOpacity(int id, float opacity) {
  with_view(id, any, [&](CTavoViewObject* v) { v->SetFusionOpacity(opacity); });
}

void CImageViewerController::GetDisplayState(int id, ImageDisplayState* out) {
  ViewEntry* e = entry(id);
  if (e && e->viewObject && slice(e->kind)) e->viewObject->GetDisplayState(out);
}

void CImageViewerController::SetDisplayState(int id, const ImageDisplayState& state) {
  ViewEntry* e = entry(id);
  if (!e || !e->viewObject) return;
  // Other kinds of view ignore the state but are still rendered below.
  if (slice(e->kind)) {
    ImageDisplayState copy;
    std::memcpy(static_cast<void*>(&copy), &state, sizeof copy);
    // The view gets a pointer to a local copy, which is valid only until this call returns.
    e->viewObject->SetDisplayState(&copy);
  }
  e->viewObject->Render(false);
}

void CImageViewerController::DetachRenderers(int id) {
  ViewEntry* e = entry(id);
  // The window is what matters here; a view object is needed only for the redraw.
  if (!e || !e->window) return;
  e->window->DetachRenderers();
  if (e->viewObject) e->viewObject->Render(false);
}

void CImageViewerController::AttachRenderers(int id) {
  ViewEntry* e = entry(id);
  if (!e || !e->window) return;
  e->window->AttachRenderers();
  if (e->viewObject) e->viewObject->Render(false);
}

void CImageViewerController::EndInteraction(int id) {
  with_view(id, any, [](CTavoViewObject* v) { v->EndInteraction(); });
}

void CImageViewerController::DisableCurrentRenderer(int id) { EndInteraction(id); }

void CImageViewerController::ResetView(int id) {
  // Applies to slice and volume views alike. The filter is set back to 0 after the reset, and one
  // render shows both changes.
  with_view(id, any, [](CTavoViewObject* v) {
    v->ResetView();
    v->SetImageFilter(0);
  });
}

void CImageViewerController::FlipHorizontal(int id) {
  with_view(id, slice, [](CTavoViewObject* v) { v->FlipHorizontal(); });
}

void CImageViewerController::FlipVertical(int id) {
  with_view(id, slice, [](CTavoViewObject* v) { v->FlipVertical(); });
}

void CImageViewerController::Roll(int id, int degrees) {
  with_view(id, slice, [&](CTavoViewObject* v) { v->Roll(degrees); });
}

void CImageViewerController::SetFrameSink(int id, QMSDK::CCallbackBase* sink) {
  with_view(id, volume, [&](CTavoViewObject* v) { v->SetFrameSink(sink); });
}

void CImageViewerController::SetVolumeMask(int id, int value, const MaskVolumeRecord* record) {
  with_view(id, volume, [&](CTavoViewObject* v) { v->SetVolumeMask(value, record); });
}

void CImageViewerController::SetVolumeMaskPreset(int id, int index, const VRPresetRecord* r) {
  with_view(id, volume, [&](CTavoViewObject* v) { v->SetVolumeMaskPreset(index, r); });
}

void CImageViewerController::SetVolumeRowPreset(int id, int index, const VRPresetRecord* r) {
  with_view(id, volume, [&](CTavoViewObject* v) { v->SetVolumeRowPreset(index, r); });
}

void CImageViewerController::SetVolumeColors(int id, const void* colors) {
  with_view(id, volume, [&](CTavoViewObject* v) { v->SetVolumeColors(colors); });
}

bool CImageViewerController::SetVolumeBlendMode(int id, int mode) {
  // Stays false when the view is missing or is not a volume view, so false does not always mean
  // that the view refused the mode.
  bool result = false;
  with_view(id, volume, [&](CTavoViewObject* v) { result = v->SetVolumeBlendMode(mode); });
  return result;
}

void CImageViewerController::SendVolumeRecord(int id, const uint8_t record[4096]) {
  with_view(id, volume, [&](CTavoViewObject* v) { v->SendVolumeRecord(record); });
}

void CImageViewerController::ApplyCommand141(int id) {
  with_view(id, volume, [](CTavoViewObject* v) { v->ApplyCommand141(); });
}

void CImageViewerController::SetRenderQuality(int id, double factor) {
  with_view(id, volume, [&](CTavoViewObject* v) { v->SetVolumeQuality(factor); });
}

// Slice records.

void CImageViewerController::TransformSliceRecords(SliceHeaderList* list,
                                                   const double t[16]) {
  // A null list, record array or matrix makes the call a no-op, and a count of zero or less
  // changes nothing.
  if (!list || !list->Records || !t) return;
  for (int k = 0; k < list->Count; ++k) {
    SliceHeaderRecord& r = list->Records[k];
    // The old vectors are copied out first, since each new component needs all three old ones and
    // the loop overwrites the record as it goes.
    const double row[3] = {r.RowDirection[0], r.RowDirection[1], r.RowDirection[2]};
    const double col[3] = {r.ColumnDirection[0], r.ColumnDirection[1], r.ColumnDirection[2]};
    const double centre[3] = {r.CenterPosition[0], r.CenterPosition[1], r.CenterPosition[2]};
    for (int i = 0; i < 3; ++i) {
      // Row i of the row-major matrix. Directions use only its 3 x 3 part, while the centre also
      // gets the translation: a pure shift of (10, 0, 0) takes centre (1, 2, 3) to (11, 2, 3) and
      // leaves the directions alone. Directions are not normalised again, so a scaling matrix
      // changes their length.
      const double* m = t + 4 * i;
      r.RowDirection[i] = static_cast<float>(m[0] * row[0] + m[1] * row[1] + m[2] * row[2]);
      r.ColumnDirection[i] = static_cast<float>(m[0] * col[0] + m[1] * col[1] + m[2] * col[2]);
      r.CenterPosition[i] =
          static_cast<float>(m[0] * centre[0] + m[1] * centre[1] + m[2] * centre[2] + m[3]);
    }
  }
}

// Volume files.

namespace {

// The header's "key = value" lines up to the data-file entry, and the byte offset after it.
bool read_meta_header(const std::string& path, std::map<std::string, std::string>* keys,
                      uint64_t* dataOffset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  // The line limit bounds the work on a file that is not a header at all; such a file usually
  // fails sooner, at its first line without an equals sign.
  for (int lines = 0; lines < 200 && std::getline(in, line); ++lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    // Stripping the carriage return lets headers with Windows line ends match the same keys and
    // values.
    auto trim = [](std::string s) {
      const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    const std::string key = trim(line.substr(0, eq));
    (*keys)[key] = trim(line.substr(eq + 1));
    // This entry closes a MetaImage header, and with LOCAL data the voxels start right after its
    // line break. If the file ends without that break, tellg gives -1, which turns into a huge
    // offset and leaves no local bytes to read.
    if (key == "ElementDataFile") {
      *dataOffset = static_cast<uint64_t>(in.tellg());
      return true;
    }
  }
  return false;
}

uint64_t file_size(const std::string& path) {
  // Opened at the end, so the position is the size. A file that cannot be opened counts as 0
  // bytes.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

bool is_true(const std::string& v) { return v == "True" || v == "true" || v == "1"; }

// The voxel bytes the header promises, checked against the bytes the files hold; 0 when
// they disagree, the data file leaves the header's folder, or it is too large.
uint64_t checked_volume_bytes(const std::string& path) {
  // Works from the header text and file sizes alone, so a mismatch is found before the VTK reader
  // allocates anything. Zero is the only failure value, and a valid volume cannot produce it
  // because each dimension must be positive.
  std::map<std::string, std::string> keys;
  uint64_t offset = 0;
  if (!read_meta_header(path, &keys, &offset)) return 0;
  static const std::map<std::string, uint64_t> kSizes = {
      {"MET_UCHAR", 1}, {"MET_SHORT", 2}, {"MET_USHORT", 2}, {"MET_FLOAT", 4}};
  // Looking up an absent key gives an empty string, which matches no type and so fails. The
  // optional keys below are tested for empty first and then count as their default.
  const auto size = kSizes.find(keys["ElementType"]);
  if (size == kSizes.end()) return 0;
  if (!keys["ElementNumberOfChannels"].empty() && keys["ElementNumberOfChannels"] != "1")
    return 0;
  // The size comparison assumes that voxels start at the beginning of the data, so a header that
  // asks for bytes to be skipped is refused.
  if (!keys["HeaderSize"].empty() && keys["HeaderSize"] != "0") return 0;
  std::istringstream dims(keys["DimSize"]);
  // Starts at the bytes per voxel and grows with each dimension: MET_SHORT with 512 512 100 goes
  // from 2 to 1,024, then 524,288, then 52,428,800.
  uint64_t bytes = size->second;
  int count = 0;
  for (long long d; dims >> d; ++count) {
    if (d <= 0 || d > (1 << 20)) return 0;
    bytes *= static_cast<uint64_t>(d);
    // Tested after each factor rather than at the end, so the product never grows by more than one
    // dimension, at most 1,048,576, past the limit.
    if (bytes > CImageViewerController::kMaxVolumeBytes) return 0;
  }
  // Reading stops at the first text that is not a number, so a damaged DimSize shows up here as
  // too few dimensions.
  if (count < 2 || count > 3) return 0;
  const std::string data = keys["ElementDataFile"];
  uint64_t available = 0;
  // LOCAL means that the voxels follow the header in the same file, so only the bytes after the
  // offset count.
  if (data == "LOCAL") {
    const uint64_t total = file_size(path);
    available = total > offset ? total - offset : 0;
  } else {
    // One file beside the header: no folders, lists or numbered patterns.
    const bool plain = data.find('/') == std::string::npos && data.find('%') == std::string::npos;
    if (data.empty() || !plain || data == "." || data == ".." || data == "LIST") return 0;
    const size_t slash = path.find_last_of('/');
    // The name is taken relative to the header's folder; a bare header path gives an empty folder,
    // meaning the working directory.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    available = file_size(folder + data);
  }
  if (is_true(keys["CompressedData"])) {
    const std::string compressed = keys["CompressedDataSize"];
    char* end = nullptr;
    const unsigned long long size = std::strtoull(compressed.c_str(), &end, 10);
    // The stated compressed size must be a complete number equal to the bytes present. Empty text
    // needs its own test, because strtoull then stops at the terminator and the end check alone
    // would accept it.
    if (compressed.empty() || *end != '\0' || size != available) return 0;
    // Returns the unpacked size, which the file length cannot confirm; LoadVolume compares it with
    // what the reader really produced.
    return bytes;
  }
  // Uncompressed data must match exactly, so a longer file is refused as well as a shorter one.
  return available == bytes ? bytes : 0;
}

}  // namespace

LoadedVolume* CImageViewerController::LoadVolume(const char* path) {
  if (!path) return nullptr;
  // Must come before the reader is used, since Update allocates by what the header says.
  const uint64_t bytes = checked_volume_bytes(path);
  if (bytes == 0) return nullptr;
  vtkNew<vtkMetaImageReader> reader;
  if (reader->CanReadFile(path) <= 0) return nullptr;
  reader->SetFileName(path);
  reader->Update();
  vtkImageData* image = reader->GetOutput();
  if (!image || !image->GetPointData() || !image->GetScalarPointer()) return nullptr;
  int type = -1;
  float lo = 0, hi = 0;
  // The range is fixed by voxel type and not measured: a signed 16-bit volume reports -1024 to
  // 10000 whatever it holds. These cases cover the same four types that the header check accepts.
  switch (image->GetScalarType()) {
    case VTK_SHORT: type = 1, lo = -1024, hi = 10000; break;
    case VTK_FLOAT: type = 2, lo = 0, hi = 100000; break;
    case VTK_UNSIGNED_SHORT: type = 0, lo = 0, hi = 65535; break;
    case VTK_UNSIGNED_CHAR: type = 3, lo = 0, hi = 255; break;
    default: return nullptr;
  }
  int dims[3];
  image->GetDimensions(dims);
  const double* spacing = image->GetSpacing();
  // The first factor is widened so that the whole product is computed in 64 bits.
  const uint64_t have = static_cast<uint64_t>(dims[0]) * dims[1] * dims[2] *
                        static_cast<uint64_t>(image->GetScalarSize());
  // The copy below reads this many bytes from the image, so the reader's result must be exactly as
  // large as the header promised. A zero spacing is refused too.
  if (have != bytes || !spacing[0] || !spacing[1] || !spacing[2]) return nullptr;
  auto* volume = new LoadedVolume();
  // The matrix is plain identity; an orientation or origin given in the file is not carried over.
  for (int i = 0; i < 16; ++i) volume->matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
  // A copy is needed because the reader frees its image when this function returns. FreeVolume
  // must release the result, as it deletes the voxels with the same array type.
  auto* voxels = new unsigned char[bytes];
  std::memcpy(voxels, image->GetScalarPointer(), bytes);
  volume->voxels = voxels;
  for (int i = 0; i < 3; ++i) {
    volume->dims[i] = dims[i];
    volume->spacing[i] = static_cast<float>(spacing[i]);
  }
  volume->type = type;
  volume->valueMin = lo;
  volume->valueMax = hi;
  return volume;
}

void CImageViewerController::FreeVolume(LoadedVolume* volume) {
  // Null is accepted, so the result of a failed LoadVolume can be passed straight in.
  if (!volume) return;
  delete[] static_cast<unsigned char*>(volume->voxels);
  delete volume;
}

// Segmentation.

void CImageViewerController::SegmentAtPoint(const SegmentVolumeInfo* source,
                                            const SegmentVolumeInfo* mask, const float seed[3],
                                            bool volume, bool paint, float iso,
                                            float paintValue) {
  // No tool when the thread's registry is full: nothing to segment with.
  if (segmentTool* t = tool())
    t->segmentAtPointInfo(source, mask, seed, volume, paint, iso, paintValue);
}

void CImageViewerController::BrushAtPoint(const SegmentVolumeInfo* mask,
                                          const SegmentVolumeInfo* source, const float centre[3],
                                          bool whole, float value, float radius) {
  // Called only to make sure the thread's tool exists. The brush itself is static, so it runs even
  // if no tool could be made. The mask comes before the source here, the reverse of
  // SegmentAtPoint.
  tool();
  segmentTool::brushAtPointInfo(mask, source, centre, whole, value, radius);
}

void CImageViewerController::SweepOutline(const SegmentVolumeInfo* mask, const float* outline,
                                          int count, const float direction[3], bool apply,
                                          float value) {
  // As in BrushAtPoint, the tool's result is not needed because the sweep is a static call.
  tool();
  segmentTool::sweepOutlineInfo(mask, outline, count, direction, apply, value);
}

void CImageViewerController::SegmentAlongPoints(const SegmentVolumeInfo* mask,
                                                const float* points, int count,
                                                const float direction[3], bool apply,
                                                float value) {
  // Another name for SweepOutline: the points are taken as the outline and swept along the
  // direction.
  SweepOutline(mask, points, count, direction, apply, value);
}

double CImageViewerController::SegmentRegion(const SegmentVolumeInfo* mask,
                                             const SegmentVolumeInfo* source,
                                             const float point[3], bool whole, float value,
                                             float radius) {
  BrushAtPoint(mask, source, point, whole, value, radius);
  return 0;
}

void CImageViewerController::ErasePoints(const SegmentVolumeInfo* mask) {
  // This one needs the tool object itself, so without a tool the mask stays as it is.
  if (segmentTool* t = tool()) t->erasePoints(mask);
}

}  // namespace TAVOIMAGEVIEWER
