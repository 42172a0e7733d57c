#pragma once
// The view logic of one view window: the shown series, the render view and the interaction
// triple it owns, the redraw-once protocol and the events the agency posts.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "desktop/qPane/CommonData/threadRegistry.h"

class CTavoSeries;
class CTavoView;
class COpensView;
class CViewAgency;
class CWindowInteractor;
struct CameraRecord;
struct ImageDisplayState;
struct InteractorEvent;
struct MaskVolumeRecord;
struct VRPresetRecord;
struct ViewEvent;
namespace QMSDK {
class CCallbackBase;
}

/// A view's notification point for its client: indexes 0..7 (0 slice index, 3 camera,
/// 4 window), each enabled and passed up from construction. Notify calls the callback only
/// with an id of at least 1, the index passed up by every node to the root and enabled here.
/// Threads: the view's worker thread only.
class CViewNotifier : public CTavoObject {
 public:
  using Callback = std::function<void(int index, int id, void* data, int extra)>;
  CViewNotifier() = default;
  CViewNotifier(const CViewNotifier&) = delete;
  CViewNotifier& operator=(const CViewNotifier&) = delete;

  void Notify(int index, void* data, int extra);
  void SetCallback(Callback callback);
  /// The child takes this node as parent and its callback; not owned.
  void AddChild(CViewNotifier* child);
  void RemoveChild(CViewNotifier* child);
  /// On the whole subtree.
  void SetId(int id);
  int GetId() const { return id_; }
  void DisableIndex(int index);
  void StopPassing(int index, bool children);
  bool PassesToRoot(int index) const;
  bool WillNotify(int index) const;

 private:
  static bool Valid(int index) { return index >= 0 && index < 8; }
  std::vector<CViewNotifier*> children_;
  CViewNotifier* parent_ = nullptr;
  bool enabled_[8] = {true, true, true, true, true, true, true, true};
  bool passes_[8] = {true, true, true, true, true, true, true, true};
  Callback callback_;
  int id_ = -1;
};

/// Base of the view logic: identity, notifier, event chain and the view's rectangle.
/// Threads: the view's worker thread only.
class CTavoViewBase : public CTavoObject {
 public:
  explicit CTavoViewBase(CTavoView* view);
  virtual ~CTavoViewBase();
  CTavoViewBase(const CTavoViewBase&) = delete;
  CTavoViewBase& operator=(const CTavoViewBase&) = delete;

  virtual void ForwardEvent(ViewEvent* event, int extra);
  virtual bool OnInteractorEvent(int, const InteractorEvent&) { return true; }
  virtual bool AcceptEvent(CTavoViewBase*, int) { return false; }
  virtual int GetTag() const { return tag_; }
  /// Deletes the notifier.
  virtual void DestroyRenderView();
  /// The record to this object's (or the chain's) OnInteractorEvent.
  void DispatchInteractorEvent(int kind, const InteractorEvent& event);
  /// The view kind (0 in this system; context menus know 1..11).
  virtual int GetKind() const { return kind_; }
  void SetKind(int kind) { kind_ = kind; }
  /// Last object of the chain starting at the next one; 0 without.
  int GetInnermostKind() const;
  /// The event along the chain (the view logic's own handling comes first).
  void PostEvent(ViewEvent* event, int extra) { ForwardEvent(event, extra); }

  void SetModeLabel(const std::string& label) { modeLabel_ = label; }
  const std::string& GetModeLabel() const { return modeLabel_; }
  std::string GetQualifiedModeLabel() const;
  CTavoViewBase* GetNext() const { return next_; }
  void SetNext(CTavoViewBase* next) { next_ = next; }
  CTavoViewBase* GetLast() const;
  bool IsSameObject(const CTavoViewBase* other) const;
  CTavoView* GetView() const { return view_; }
  void SetView(CTavoView* view) { view_ = view; }
  int GetId() const { return id_; }
  void SetId(int id);
  void SetTag(int tag) { tag_ = tag; }
  int GetRootTag() const;
  int GetChainTag() const;
  CViewNotifier* GetNotifier() const { return notifier_; }
  void DisableForwarding() { forwarding_ = false; }
  void EnableForwarding() { forwarding_ = true; }
  bool IsBusy() const { return busy_; }
  void SetBusy() { busy_ = true; }
  void ClearBusy() { busy_ = false; }
  /// Strictly inside the rectangle; x in the low half of the 64-bit value.
  bool ContainsPoint(uint64_t xy) const;

 protected:
  CTavoView* view_;
  int id_ = -1;
  CViewNotifier* notifier_;
  CTavoViewBase* next_ = nullptr;
  bool forwarding_ = true;
  int left_ = 0, top_ = 0, bottom_ = 0, right_ = 0;
  bool busy_ = false;
  std::string modeLabel_ = "General";
  int tag_ = 0;
  bool selectionFrameShown_ = false;
  int colorMapKind_ = 0;
  int kind_ = 0;
};

/// The view logic proper. Operations that use the agency do nothing without the
/// interaction triple; most also need a series. A change marks a redraw pending and the
/// next Render draws once (nothing is drawn before the first SetViewRect).
/// Threads: the view's worker thread only.
class CTavoViewObject : public CTavoViewBase {
 public:
  /// Makes the thread's interaction registry when absent.
  explicit CTavoViewObject(CTavoView* view);
  ~CTavoViewObject() override = default;

  /// 0 in every case; the same series changes nothing.
  int SetSeries(CTavoSeries* series, bool flag);
  void SetFusionSeries(CTavoSeries* series, bool flag);
  void ShowSeries(CTavoSeries* series) { SetSeries(series, true); }
  void ShowFusionSeries(CTavoSeries* series) { SetFusionSeries(series, true); }
  void Render(bool force);
  void StartInteraction();
  void EndInteraction();
  bool IsInteracting() const;
  void ResetView() { OnCommand(1009, 0); }
  void DetachRenderers();
  void AttachRenderers();
  void ShowRenderer();
  void HideRenderer();
  void SetOrientation(int orientation);
  void ShowSelectionFrame(bool show);
  void SetFusionWindowLevel(int width, int level);
  void SetWindowLevel(int width, int level);
  void GetWindowLevel(int* width, int* level);
  void GetFusionWindowLevel(int* width, int* level);
  void SetFusionOpacity(float opacity);
  void FlipHorizontal();
  void FlipVertical();
  void Roll(int degrees);
  void SetViewOption1(uint8_t flag);
  void SetViewOption2(uint8_t flag);
  void SetFusionViewOption(uint8_t flag);
  void SetLogScale(int flag);
  void SetFusionLogScale(int flag);
  void SetColorMap(int kind);
  void SetFusionColorMap(int kind);
  void SetColorMapRGB(const uint8_t rgb[768]);
  void SetFusionColorMapRGB(const uint8_t rgb[768]);
  void SetImageFilter(int kind);
  void SetCamera(const CameraRecord* record, bool notify);
  void GetCamera(CameraRecord* record);
  void GetDisplayState(ImageDisplayState* record);
  void SetDisplayState(ImageDisplayState* record);
  void GetFusionDisplayState(ImageDisplayState* record);
  void SetFusionDisplayState(const ImageDisplayState* record);
  void SetOpacity(float opacity);
  void SetMouseBinding(int button, int operation);
  bool IsSized() const { return sized_; }
  bool IsReady() const { return sized_ && renderersAttached_; }
  void SetViewRect(int width, int height);
  bool CreateRenderView();
  void DestroyRenderView() override;

  // Input from the window, to the interactor. Buttons as the window names them: 2 left,
  // 1 right, 3 middle; the interactor's buttons 0, 1, 2 (left, right, middle).
  void OnKeyDown(void* host, int code, int value);
  void OnKeyUp(void* host, int code, int value);
  void OnButton2Click(void* host, int x, int y);
  void OnButton2Down(void* host, int x, int y, int a, int b);
  void OnButton2Up(void* host, int x, int y, int a, int b);
  void OnButton1Down(void* host, int x, int y, int a, int b);
  void OnButton1Up(void* host, int x, int y, int a, int b);
  void OnButton3Down(void* host, int x, int y, int a, int b);
  void OnButton3Up(void* host, int x, int y, int a, int b);
  void OnChar(void* host, int character);
  bool OnMouseWheel(void* host, int16_t delta, int x, int y);
  void OnMouseMove(void* host, int x, int y, int a, int b);
  void OnMouseLeave();
  void SendOperation(int code) { OnCommand(code, 0); }
  void OnCommand(int code, intptr_t value);
  /// 0 pan, 1 zoom, 2 roll, 3 the chain's last id, 4 window drag.
  int Interact(int kind, double a, double b);
  void ForwardEvent(ViewEvent* event, int extra) override;

  void SetVolumeColors(const void* colors);
  bool SetVolumeBlendMode(int mode);
  void SendVolumeRecord(const uint8_t record[4096]);
  void SetVolumeQuality(double factor);
  void SetVolumeRowPreset(int index, const VRPresetRecord* record);
  void SetVolumeMask(int value, const MaskVolumeRecord* record);
  void SetVolumeMaskPreset(int index, const VRPresetRecord* record);
  void ApplyCommand141();
  void SetFrameSink(QMSDK::CCallbackBase* sink);
  void MoveSliceToPoint(const double point[3]);
  void GetSliceCentre(double out[3]);

  CTavoSeries* GetSeries() const { return series_; }
  CTavoSeries* GetFusionSeries() const { return fusionSeries_; }
  COpensView* GetRenderView() const { return renderView_; }
  CWindowInteractor* GetInteraction() const { return interaction_; }
  int GetInteractionId() const { return interactionId_; }
  int GetImageKind() const { return imageKind_; }
  CViewAgency* GetAgency() const;
  /// The volume set-up: VR mode, then the volume actor and its plane from the series.
  void ShowVolume();
  void EnterMPRMode();
  void Enter2DMode();
  void RemoveImageStack();
  void CreateVolumeActor();
  void ShowAcquisitionPlane(int index);
  void ShowPlaneSlice(int orientation, int index);
  void ShowPlaneAtPoint(int orientation, const double point[3]);
  void SetPlane(const double origin[3], const double x[3], const double y[3],
                const double normal[3]);
  int GetSliceCount() const;
  int GetSliceIndex() const;
  void CopySliceIndex(int* out) const;
  void NotifySliceInfo(int index, int count);
  void SetSliceIndex(int index);
  void NextSlice();
  void PreviousSlice();
  void MoveSliceTo(double x, double y, double z);
  int GetOrientation() const;
  void SetSlabThickness(double thickness);
  double GetStoredSlabThickness() const { return slabThickness_; }
  double GetMaxSlabThickness(double* out) const { return *out = 250.0; }
  void RefineSlabSampling(double value);
  void SetRenderMode(int mode);
  /// The series' volume box in the frame of the axes and origin: per-axis min and max.
  void GetVolumeBounds(double min[3], double max[3], const double origin[3],
                       const double axisX[3], const double axisY[3],
                       const double axisZ[3]) const;
  void SetBackgroundColor(int packed);
  void DisableAutoOrientation();
  void SetInteractiveUpdateRate();
  void SetStillUpdateRate();
  const char* GetTagText(uint16_t group, uint16_t element) const;
  uint8_t GetOption(int i) const { return options_[i]; }
  int GetBackgroundColor() const { return backgroundColor_; }

 private:
  CViewAgency* Ready() const;        // agency with a series
  CViewAgency* ReadySlice() const;   // ... and a render view in state 0
  void OnRelease() {}

  uint8_t options_[3] = {0, 0, 0};
  int imageKind_ = 0;
  COpensView* renderView_ = nullptr;
  CWindowInteractor* interaction_ = nullptr;
  int interactionId_ = -1;
  double slabThickness_ = 0;
  CTavoSeries* series_ = nullptr;
  CTavoSeries* fusionSeries_ = nullptr;
  bool sized_ = false;
  bool renderersAttached_ = false;
  int backgroundColor_ = 0;
};
