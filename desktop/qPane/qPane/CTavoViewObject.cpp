/*
 * Turns window input, commands and setter calls into work for the agency and interactor of one
 * view, and holds its main and fusion series. CreateRenderView must run first to make these two;
 * before that, and after DestroyRenderView, calls that need them do nothing. Many setters change
 * the agency and mark a redraw through StartInteraction; a later Render draws and clears the mark.
 * Views can be linked through next_: events travel along that chain, and the last view reports
 * some of them through its notifier, whose tree decides by index what reaches the callback.
 */
#include "desktop/qPane/qPane/CTavoViewObject.h"

#include <algorithm>
#include <cstring>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/ArgumentBuffer.h"
#include "desktop/qPane/qPane/COpensView.h"
#include "desktop/qPane/qPane/CTavoSeries.h"
#include "desktop/qPane/qPane/CTavoView.h"
#include "desktop/qPane/qPane/CViewAgency.h"
#include "desktop/qPane/qPane/CWindowInteractor.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"

// Run `action` on the agency (WITH_SERIES: only with a series), then mark a redraw.
#define WITH_AGENCY(action)            \
  do {                                 \
    CViewAgency* agency = GetAgency(); \
    if (!agency) return;               \
    agency->action;                    \
    StartInteraction();                \
  } while (0)
// The return leaves the calling function, so these macros fit only void functions, and statements
// that must run regardless go before them. The do/while wrapper makes each a single statement,
// which lets ShowPlaneSlice use one after an if without braces.
#define WITH_SERIES(action)        \
  do {                             \
    CViewAgency* agency = Ready(); \
    if (!agency) return;           \
    agency->action;                \
    StartInteraction();            \
  } while (0)

// Notifier.

void CViewNotifier::Notify(int index, void* data, int extra) {
  if (callback_ && id_ >= 1 && WillNotify(index)) callback_(index, id_, data, extra);
}

void CViewNotifier::SetCallback(Callback callback) {
  // The argument is moved from here, so the children are given callback_ instead; the recursion
  // gives the whole subtree the same callback.
  callback_ = std::move(callback);
  for (CViewNotifier* child : children_) child->SetCallback(callback_);
}

// Null and already listed children are ignored, so SetCallback and SetId reach a child once per
// parent. The child's own callback is replaced at once by the parent's, even if that is empty.
void CViewNotifier::AddChild(CViewNotifier* child) {
  if (!child || std::find(children_.begin(), children_.end(), child) != children_.end()) return;
  children_.push_back(child);
  child->parent_ = this;
  child->SetCallback(callback_);
}

// Only unlinks: the child is not deleted and keeps its callback and id, but a block set on this
// node no longer applies to it.
void CViewNotifier::RemoveChild(CViewNotifier* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  (*it)->parent_ = nullptr;
  children_.erase(it);
}

void CViewNotifier::SetId(int id) {
  id_ = id;
  for (CViewNotifier* child : children_) child->SetId(id);
}

void CViewNotifier::DisableIndex(int index) {
  if (Valid(index)) enabled_[index] = false;
}

// With children set, the block goes on the direct children and not on this node. Its own notices
// still pass, while those of the children and everything below them stop, because PassesToRoot
// checks each ancestor on the way up.
void CViewNotifier::StopPassing(int index, bool children) {
  if (!Valid(index)) return;
  if (!children) {
    passes_[index] = false;
    return;
  }
  for (CViewNotifier* child : children_) child->passes_[index] = false;
}

bool CViewNotifier::PassesToRoot(int index) const {
  if (!Valid(index)) return false;
  for (const CViewNotifier* n = this; n; n = n->parent_)
    if (!n->passes_[index]) return false;
  return true;
}

bool CViewNotifier::WillNotify(int index) const {
  // PassesToRoot also rejects an invalid index, so it must stay on the left to keep enabled_ from
  // being read out of range. Unlike passes_, enabled_ is looked at for this node alone.
  return PassesToRoot(index) && enabled_[index];
}

// View base.

CTavoViewBase::CTavoViewBase(CTavoView* view) : view_(view), notifier_(new CViewNotifier) {}

CTavoViewBase::~CTavoViewBase() { delete notifier_; }

void CTavoViewBase::DestroyRenderView() {
  delete notifier_;
  // Cleared so that the destructor does not delete it a second time; SetId and the event code test
  // the pointer because it can be null from here on.
  notifier_ = nullptr;
}

void CTavoViewBase::ForwardEvent(ViewEvent* event, int extra) {
  if (!event || !forwarding_ || !next_) return;
  // An event without a source skips the AcceptEvent test, as does one whose source has the same
  // serial as this object. The source then becomes this object, so the next one judges its
  // neighbour and not the first sender.
  if (event->source && !IsSameObject(event->source) && !AcceptEvent(event->source, extra)) return;
  event->source = this;
  next_->ForwardEvent(event, extra);
}

void CTavoViewBase::DispatchInteractorEvent(int kind, const InteractorEvent& event) {
  if (!next_) {
    OnInteractorEvent(kind, event);
    return;
  }
  next_->OnInteractorEvent(kind, event);
  // On from the object after the next one; with forwarding off, from the next one itself.
  CTavoViewBase* from = forwarding_ ? next_->next_ : next_;
  if (from) from->DispatchInteractorEvent(kind, event);
}

int CTavoViewBase::GetInnermostKind() const {
  const CTavoViewBase* last = GetLast();
  return last ? last->GetKind() : 0;
}

// Labels further along the chain go in front: "Reslice" here with "General" on the next object
// gives "General.Reslice". While the result is still empty, no dot is added.
std::string CTavoViewBase::GetQualifiedModeLabel() const {
  std::string result = modeLabel_;
  for (const CTavoViewBase* v = next_; v; v = v->next_)
    result = result.empty() ? v->modeLabel_ : v->modeLabel_ + "." + result;
  return result;
}

// Gives null for an object with nothing after it, not the object itself, so GetInnermostKind and
// GetRootTag fall back to 0 there.
CTavoViewBase* CTavoViewBase::GetLast() const {
  CTavoViewBase* last = next_;
  while (last && last->next_) last = last->next_;
  return last;
}

bool CTavoViewBase::IsSameObject(const CTavoViewBase* other) const {
  return other && other->GetObjectSerial() == GetObjectSerial();
}

void CTavoViewBase::SetId(int id) {
  id_ = id;
  if (notifier_) notifier_->SetId(id);
}

int CTavoViewBase::GetRootTag() const {
  const CTavoViewBase* last = GetLast();
  return last ? last->GetTag() : 0;
}

int CTavoViewBase::GetChainTag() const {
  int tag = 0;
  for (const CTavoViewBase* v = next_; v; v = v->next_) tag = v->GetTag();
  return tag;
}

// The low half holds x and the high half y, both signed: 85899345930 is 20 * 2^32 + 10, so x is 10
// and y is 20. Points on the edge count as outside.
bool CTavoViewBase::ContainsPoint(uint64_t xy) const {
  const int x = static_cast<int32_t>(xy & 0xFFFFFFFFu);
  const int y = static_cast<int32_t>(xy >> 32);
  return left_ < x && x < right_ && top_ < y && y < bottom_;
}

// View logic object.

CTavoViewObject::CTavoViewObject(CTavoView* view) : CTavoViewBase(view) {
  // Makes this thread's registry now, because CreateRenderView only looks it up and would
  // otherwise build no triple.
  CInteractionRegistry::GetInstance(true);
}

CViewAgency* CTavoViewObject::GetAgency() const {
  return interaction_ ? interaction_->GetAgency() : nullptr;
}

CViewAgency* CTavoViewObject::Ready() const { return series_ ? GetAgency() : nullptr; }

// Stricter than Ready: besides a series and an agency, the render view must be in state 0, which
// the slice calls further down require.
CViewAgency* CTavoViewObject::ReadySlice() const {
  return renderView_ && renderView_->GetViewState() == 0 ? Ready() : nullptr;
}

int CTavoViewObject::SetSeries(CTavoSeries* series, bool flag) {
  if (series == series_) return 0;
  if (series_) series_->Release();
  series_ = series;
  if (!series) {
    // Clearing the main series also clears the fusion series, and the interactor stays disabled
    // until a new series enables it.
    if (renderView_) renderView_->SetSeries(nullptr, flag);
    SetFusionSeries(nullptr, flag);
    OnRelease();
    if (interaction_) interaction_->Disable();
    StartInteraction();
    return 0;
  }
  // The reference is taken even when there is no render view yet, so the later Release in
  // SetSeries or DestroyRenderView stays balanced.
  series->AddRef();
  if (interaction_) interaction_->Enable();
  CViewAgency* agency = GetAgency();
  if (!renderView_ || !agency) return 0;
  agency->SetSeries(series, flag);
  if (!renderersAttached_) AttachRenderers();
  if (CConfigMgr::GetInstance()->GetBool("General", "DefaultImagePositionFouseOrigin", false)) {
    const double origin[3] = {0, 0, 0};
    double p[3] = {0, 0, 0};
    MapFromPatient(series, origin, p);
    MoveSliceToPoint(p);
  }
  return 0;
}

void CTavoViewObject::SetFusionSeries(CTavoSeries* series, bool flag) {
  if (series == fusionSeries_) return;
  if (fusionSeries_) fusionSeries_->Release();
  fusionSeries_ = series;
  if (!series) {
    if (renderView_) renderView_->SetFusionSeries(nullptr, flag);
    StartInteraction();
    return;
  }
  series->AddRef();
  CViewAgency* agency = GetAgency();
  if (!renderView_ || !agency) return;
  agency->SetFusionSeries(series, flag);
  SetFusionColorMap(CConfigMgr::GetInstance()->GetInt("General", "LookupTable_Fusion", 0));
  // The option may have been chosen while no fusion series was set, when SetFusionViewOption could
  // only store it, so it is sent now.
  SetFusionViewOption(options_[2]);
  if (flag) StartInteraction();
}

void CTavoViewObject::Render(bool force) {
  if (!renderView_) {
    if (interaction_) EndInteraction();
    return;
  }
  if (!interaction_) return;
  // Without force, drawing needs both a marked change and a size from SetViewRect. The mark is
  // cleared afterwards either way, so several changes between two calls cost one draw, and a call
  // with nothing marked costs none.
  if (force || (IsInteracting() && sized_)) renderView_->Render();
  EndInteraction();
}

void CTavoViewObject::StartInteraction() {
  if (interaction_) interaction_->StartInteraction();
}

void CTavoViewObject::EndInteraction() {
  if (interaction_) interaction_->EndInteraction();
}

bool CTavoViewObject::IsInteracting() const {
  return interaction_ && interaction_->IsInteracting();
}

void CTavoViewObject::DetachRenderers() {
  // Checked ahead of the macro so that the flag keeps its value when there is nothing to detach.
  // Once false, it makes SetSeries attach the renderers again for the next series.
  if (!GetAgency()) return;
  renderersAttached_ = false;
  WITH_AGENCY(DetachRenderers());
}

void CTavoViewObject::AttachRenderers() {
  CViewAgency* agency = GetAgency();
  if (!agency) return;
  renderersAttached_ = true;
  agency->AttachRenderers();
}

void CTavoViewObject::ShowRenderer() {
  if (CViewAgency* agency = GetAgency()) agency->ShowRenderer();
}

void CTavoViewObject::HideRenderer() {
  if (CViewAgency* agency = GetAgency()) agency->HideRenderer();
}

void CTavoViewObject::SetOrientation(int orientation) {
  // Without a series GetOrientation gives 0, so asking for 0 then ends here. Otherwise 0, 1 and 2
  // become commands 1012, 1013 and 1014.
  if (orientation == GetOrientation()) return;
  if (orientation < 0 || orientation > 2) return;
  OnCommand(1012 + orientation, 0);
  StartInteraction();
}

void CTavoViewObject::ShowSelectionFrame(bool show) {
  CViewAgency* agency = Ready();
  if (!agency || show == selectionFrameShown_) return;
  selectionFrameShown_ = show;
  agency->ShowSelectionFrame(show);
  StartInteraction();
}

void CTavoViewObject::SetFusionWindowLevel(int width, int level) {
  CViewAgency* agency = fusionSeries_ ? GetAgency() : nullptr;
  if (!agency) return;
  agency->SetFusionWindowLevel(width, level);
  StartInteraction();
}

void CTavoViewObject::SetWindowLevel(int width, int level) {
  if (CViewAgency* agency = Ready()) agency->SetWindowLevel(width, level);
}

// Both values are 10 when there is no series, so the outputs are set in any case; neither pointer
// may be null.
void CTavoViewObject::GetWindowLevel(int* width, int* level) {
  *width = *level = 10;
  if (CViewAgency* agency = Ready()) agency->GetWindowLevel(width, level);
}

void CTavoViewObject::GetFusionWindowLevel(int* width, int* level) {
  *width = *level = 10;
  if (CViewAgency* agency = Ready()) agency->GetFusionWindowLevel(width, level);
}

void CTavoViewObject::SetFusionOpacity(float opacity) {
  CViewAgency* agency = fusionSeries_ ? GetAgency() : nullptr;
  if (!agency) return;
  agency->SetFusionOpacity(opacity);
  StartInteraction();
}


void CTavoViewObject::FlipHorizontal() { WITH_SERIES(FlipHorizontal()); }
void CTavoViewObject::FlipVertical() { WITH_SERIES(FlipVertical()); }
void CTavoViewObject::Roll(int degrees) { WITH_SERIES(Roll(degrees)); }

void CTavoViewObject::SetViewOption1(uint8_t flag) {
  options_[0] = flag;
  WITH_SERIES(SetViewOption1(flag));
}

void CTavoViewObject::SetViewOption2(uint8_t flag) {
  options_[1] = flag;
  WITH_SERIES(SetViewOption2(flag));
}

void CTavoViewObject::SetFusionViewOption(uint8_t flag) {
  options_[2] = flag;
  if (!fusionSeries_) return;
  WITH_SERIES(SetFusionViewOption(flag));
}

void CTavoViewObject::SetLogScale(int flag) { WITH_SERIES(SetLogScale(flag)); }

void CTavoViewObject::SetFusionLogScale(int flag) {
  CViewAgency* agency = fusionSeries_ ? GetAgency() : nullptr;
  if (!agency) return;
  agency->SetFusionLogScale(flag);
  StartInteraction();
}

void CTavoViewObject::SetColorMap(int kind) {
  CViewAgency* agency = Ready();
  if (!agency) return;
  colorMapKind_ = kind;
  agency->SetColorMap(kind);
  uint8_t rgb[768];
  agency->GetColorMapRGB(rgb);
  // The first of the 256 table entries becomes the background, packed with its first byte highest:
  // 16, 32, 48 gives 0x102030.
  backgroundColor_ = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
  agency->SetBackgroundColor(backgroundColor_);
  StartInteraction();
}

void CTavoViewObject::SetFusionColorMap(int kind) {
  CViewAgency* agency = Ready();
  if (!agency) return;
  agency->SetFusionColorMap(kind);
  colorMapKind_ = kind;
  StartInteraction();
}

void CTavoViewObject::SetColorMapRGB(const uint8_t rgb[768]) {
  CViewAgency* agency = Ready();
  if (!agency) return;
  agency->SetColorMapRGB(rgb);
  backgroundColor_ = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
  agency->SetBackgroundColor(backgroundColor_);
  StartInteraction();
}

void CTavoViewObject::SetFusionColorMapRGB(const uint8_t rgb[768]) {
  WITH_SERIES(SetFusionColorMapRGB(rgb));
}

void CTavoViewObject::SetImageFilter(int kind) { WITH_SERIES(SetImageFilter(kind)); }
void CTavoViewObject::SetCamera(const CameraRecord* record, bool notify) {
  WITH_SERIES(SetCamera(record, notify));
}

void CTavoViewObject::GetCamera(CameraRecord* record) {
  if (CViewAgency* agency = Ready()) agency->GetCamera(record);
}

void CTavoViewObject::GetDisplayState(ImageDisplayState* record) {
  if (CViewAgency* agency = Ready()) agency->GetDisplayState(record);
}

void CTavoViewObject::SetDisplayState(ImageDisplayState* record) {
  WITH_SERIES(SetDisplayState(record));
}

void CTavoViewObject::GetFusionDisplayState(ImageDisplayState* record) {
  if (CViewAgency* agency = Ready()) agency->GetFusionDisplayState(record);
}

void CTavoViewObject::SetFusionDisplayState(const ImageDisplayState* record) {
  WITH_SERIES(SetFusionDisplayState(record));
}

void CTavoViewObject::SetOpacity(float opacity) { WITH_SERIES(SetOpacity(opacity)); }

void CTavoViewObject::SetMouseBinding(int button, int operation) {
  static const int kCodes[10] = {1006, 1011, 1010, 1007, 1008, 1023, 1024, 0, 1077, 1002};
  // Operation 7 has no command and is dropped like an out-of-range number. Operation 3, for
  // example, sends 1007 with the button as its value; operation 8 sends 1077, which OnCommand lets
  // through only in volume mode.
  if (operation < 0 || operation > 9 || kCodes[operation] == 0) return;
  OnCommand(kCodes[operation], button);
}

void CTavoViewObject::SetViewRect(int width, int height) {
  if (renderView_) renderView_->SetSize(width, height);
  right_ = left_ + width;
  bottom_ = top_ + height;
  if (view_ && GetAgency()) GetAgency()->SetViewport(0, 0, 1, 1);
  if (interaction_) interaction_->SetSize(width, height);
  sized_ = true;
}

bool CTavoViewObject::CreateRenderView() {
  try {
    HostViewRecord* host = view_ ? view_->GetHost() : nullptr;
    renderView_ = COpensView::Create(host);
    CInteractionRegistry* registry = CInteractionRegistry::GetInstance(false);
    if (renderView_ && registry) {
      interactionId_ = registry->create_interaction_triple(this, renderView_->GetViewId());
      interaction_ = registry->FindInteractor(interactionId_);
      if (interaction_) interaction_->Disable();
    }
  } catch (...) {
    return false;
  }
  // Reached also when the render view or the registry is null, so true means only that nothing was
  // thrown; the other methods test interaction_ for themselves.
  return true;
}

void CTavoViewObject::DestroyRenderView() {
  // Runs while the view, the triple and the series are still there. The pointers are cleared as
  // each goes, so a second call releases nothing twice.
  OnRelease();
  if (renderView_) {
    COpensView::Destroy(renderView_->GetViewId());
    renderView_ = nullptr;
  }
  if (interaction_) {
    // A registry that is gone has destroyed its triples in its own destructor, so only the id and
    // the pointer are left to reset.
    if (CInteractionRegistry* registry = CInteractionRegistry::GetInstance(false))
      registry->destroy_interaction_triple(interactionId_);
    interactionId_ = -1;
    interaction_ = nullptr;
  }
  if (series_) series_->Release();
  if (fusionSeries_) fusionSeries_->Release();
  series_ = fusionSeries_ = nullptr;
  CTavoViewBase::DestroyRenderView();
}

// Input.

void CTavoViewObject::OnKeyDown(void* host, int code, int value) {
  if (interaction_) interaction_->OnKeyDown(host, code, value);
}

void CTavoViewObject::OnKeyUp(void* host, int code, int value) {
  if (interaction_) interaction_->OnKeyUp(host, code, value);
}

void CTavoViewObject::OnButton2Click(void* host, int x, int y) {
  if (interaction_) interaction_->OnButton0Down(host, 0, x, y, 1, 0, 0);
}

void CTavoViewObject::OnButton2Down(void* host, int x, int y, int a, int b) {
  // The window's buttons 2, 1 and 3 map to the interactor's 0, 1 and 2. Busy is set before the
  // interactor sees the press and cleared only after it has handled the release.
  SetBusy();
  if (interaction_) interaction_->OnButton0Down(host, 0, x, y, 0, a, b);
}

void CTavoViewObject::OnButton2Up(void* host, int x, int y, int a, int b) {
  if (interaction_) interaction_->OnButton0Up(host, 0, x, y, a, b);
  ClearBusy();
}

void CTavoViewObject::OnButton1Down(void* host, int x, int y, int a, int b) {
  SetBusy();
  if (interaction_) interaction_->OnButton1Down(host, 0, x, y, 0, a, b);
}

void CTavoViewObject::OnButton1Up(void* host, int x, int y, int a, int b) {
  if (interaction_) interaction_->OnButton1Up(host, 0, x, y, a, b);
  ClearBusy();
}

void CTavoViewObject::OnButton3Down(void* host, int x, int y, int a, int b) {
  SetBusy();
  if (interaction_) interaction_->OnButton2Down(host, 0, x, y, 0, a, b);
}

void CTavoViewObject::OnButton3Up(void* host, int x, int y, int a, int b) {
  if (interaction_) interaction_->OnButton2Up(host, 0, x, y, a, b);
  ClearBusy();
}

void CTavoViewObject::OnChar(void* host, int character) {
  if (interaction_) interaction_->OnChar(host, character);
}

bool CTavoViewObject::OnMouseWheel(void* host, int16_t delta, int x, int y) {
  if (!interaction_) return true;
  // The sign picks the direction and the delta is passed on unchanged: 120 goes forward, -120
  // backward, and 0 does nothing.
  if (delta > 0) interaction_->OnWheelForward(host, 0, delta, x, y);
  if (delta < 0) interaction_->OnWheelBackward(host, 0, delta, x, y);
  return true;
}

void CTavoViewObject::OnMouseMove(void* host, int x, int y, int a, int b) {
  if (interaction_) interaction_->OnMouseMove(host, 0, x, y, a, b);
}

void CTavoViewObject::OnMouseLeave() {
  if (interaction_) interaction_->OnMouseLeave();
}

void CTavoViewObject::OnCommand(int code, intptr_t value) {
  switch (code) {
    case 1003:
      SetSeries(nullptr, true);
      return;
    case 1017:
      if (renderView_ && renderView_->GetViewState() == 2) return;
      if (CViewAgency* agency = GetAgency()) {
        agency->EnterVRMode();
        StartInteraction();
      }
      return;
    case 1018:
      if (CViewAgency* agency = GetAgency()) agency->RequestViewSwitch();
      return;
    case 1077:
      if (interaction_ && GetAgency() && GetAgency()->GetViewMode() == CViewAgency::kVolume)
        interaction_->DispatchOperation(code, value);
      return;
    default:
      if (interaction_) interaction_->DispatchOperation(code, value);
  }
}

int CTavoViewObject::Interact(int kind, double a, double b) {
  CViewAgency* agency = Ready();
  if (!agency || kind > 4) return 0;
  switch (kind) {
    case 0: agency->Pan(a, b); break;
    case 1: agency->Zoom(a); break;
    case 2: agency->Roll(a); break;
    // A query, not an action: it returns the id of the last view in the chain, or this view's own
    // when nothing follows, and leaves without marking a redraw.
    case 3: {
      if (!notifier_) return 0;
      const CTavoViewBase* last = GetLast();
      return last ? last->GetId() : id_;
    }
    case 4: agency->AdjustWindowLevel(static_cast<int>(a), static_cast<int>(b), true); break;
    default: return 0;
  }
  StartInteraction();
  return 0;
}

void CTavoViewObject::ForwardEvent(ViewEvent* event, int extra) {
  if (!event) return;
  // Only the last view in the chain reports to the callback. Event types 1, 4 and 9 become notice
  // indexes 0, 4 and 3. The data points to locals, so a callback must copy what it wants to keep.
  if (!next_ && event->buffer && notifier_) {
    ArgumentBuffer* b = event->buffer;
    b->Rewind();
    if (event->type == 1) {
      int32_t index = 0, count = 0;
      b->PopInt(&index);
      b->PopInt(&count);
      notifier_->Notify(0, &index, 0);
    } else if (event->type == 4) {
      int32_t wl[2] = {0, 0};
      b->PopInt(&wl[0]);
      b->PopInt(&wl[1]);
      notifier_->Notify(4, wl, 0);
    } else if (event->type == 9) {
      void* record = nullptr;
      b->PopPointer(&record);
      if (record) {
        double camera[12];
        // The pointer must lead to at least 12 doubles, 96 bytes; the callback gets a copy, so it
        // cannot alter the sender's record.
        std::memcpy(camera, record, sizeof camera);
        notifier_->Notify(3, camera, 0);
      }
    }
  }
  CTavoViewBase::ForwardEvent(event, extra);
}

// Volume operations need only the triple.

void CTavoViewObject::SetVolumeColors(const void* colors) { WITH_AGENCY(SetVolumeColors(colors)); }

bool CTavoViewObject::SetVolumeBlendMode(int mode) {
  if (!GetAgency()) return false;
  // The macro cannot return a value, so its steps are written out. The redraw is marked even when
  // the result is false.
  const bool ok = GetAgency()->SetVolumeBlendMode(mode);
  StartInteraction();
  return ok;
}

void CTavoViewObject::SendVolumeRecord(const uint8_t record[4096]) {
  WITH_AGENCY(SendVolumeRecord(record));
}

void CTavoViewObject::SetVolumeQuality(double factor) { WITH_AGENCY(SetVolumeQuality(factor)); }

void CTavoViewObject::SetVolumeRowPreset(int index, const VRPresetRecord* record) {
  WITH_AGENCY(SetVolumeRowPreset(index, record));
}

void CTavoViewObject::SetVolumeMask(int value, const MaskVolumeRecord* record) {
  WITH_AGENCY(SetVolumeMask(value, record));
}

void CTavoViewObject::SetVolumeMaskPreset(int index, const VRPresetRecord* record) {
  WITH_AGENCY(SetVolumeMaskPreset(index, record));
}

void CTavoViewObject::ApplyCommand141() { WITH_AGENCY(ApplyCommand141()); }

void CTavoViewObject::SetFrameSink(QMSDK::CCallbackBase* sink) {
  if (GetAgency()) GetAgency()->SetFrameSink(sink);
}

void CTavoViewObject::MoveSliceToPoint(const double p[3]) {
  WITH_SERIES(MoveSliceToPoint(p[0], p[1], p[2]));
}

void CTavoViewObject::GetSliceCentre(double out[3]) {
  if (CViewAgency* agency = Ready()) agency->GetSliceCentre(out);
}

// Non-virtual operations.

void CTavoViewObject::ShowVolume() {
  CViewAgency* agency = GetAgency();
  if (!agency) return;
  agency->EnterVRMode();
  modeLabel_ = "VR";
  // The view manager calls this on a newly made object that has no series yet; the view is then in
  // volume mode with nothing to place.
  if (!series_) return;
  RemoveImageStack();
  CreateVolumeActor();
  const mv_math::Matrix m = series_->GetUserMatrix() * series_->GetPatientMatrix();
  const CSeriesImage* middle = series_->GetImage(series_->GetDimensions()[2] / 2);
  if (!middle || m.rows != 4 || m.cols != 4) return;
  // x along minus the rows, y along minus the slices, the normal along the columns.
  double x[3], y[3], normal[3];
  // Each i is one component, read down a matrix column. An identity matrix gives x = (-1, 0, 0), y
  // = (0, 0, -1) and normal = (0, 1, 0).
  for (int i = 0; i < 3; ++i) {
    x[i] = -m.data[i][0];
    y[i] = -m.data[i][2];
    normal[i] = m.data[i][1];
  }
  SetPlane(middle->GetPosition(), x, y, normal);
  // SetPlane has just marked a redraw and this ends it, so the caller must draw with Render(true)
  // or make another change.
  EndInteraction();
}

void CTavoViewObject::EnterMPRMode() {
  CViewAgency* agency = Ready();
  if (!agency) return;
  agency->EnterMPRMode();
  modeLabel_ = "Reslice";
  StartInteraction();
}

void CTavoViewObject::Enter2DMode() {
  CViewAgency* agency = Ready();
  if (!agency) return;
  agency->Enter2DMode();
  modeLabel_ = "General";
  StartInteraction();
}

void CTavoViewObject::RemoveImageStack() {
  if (CViewAgency* agency = Ready()) agency->RemoveImageStack();
}

void CTavoViewObject::CreateVolumeActor() {
  if (CViewAgency* agency = Ready()) agency->CreateVolumeActor();
}

void CTavoViewObject::ShowAcquisitionPlane(int index) { WITH_SERIES(ShowAcquisitionPlane(index)); }

// Orientation 0 is axial, 1 sagittal and 2 coronal; other numbers do nothing.
void CTavoViewObject::ShowPlaneSlice(int orientation, int index) {
  if (orientation == 0) WITH_SERIES(ShowAxialSlice(index));
  if (orientation == 1) WITH_SERIES(ShowSagittalSlice(index));
  if (orientation == 2) WITH_SERIES(ShowCoronalSlice(index));
}

void CTavoViewObject::ShowPlaneAtPoint(int orientation, const double p[3]) {
  if (orientation == 0) WITH_SERIES(ShowAxialAtPoint(p));
  if (orientation == 1) WITH_SERIES(ShowSagittalAtPoint(p));
  if (orientation == 2) WITH_SERIES(ShowCoronalAtPoint(p));
}

void CTavoViewObject::SetPlane(const double origin[3], const double x[3], const double y[3],
                               const double normal[3]) {
  WITH_SERIES(SetPlane(origin, x, y, normal));
}

int CTavoViewObject::GetSliceCount() const {
  CViewAgency* agency = ReadySlice();
  return agency ? agency->GetSliceCount() : 0;
}

int CTavoViewObject::GetSliceIndex() const {
  CViewAgency* agency = ReadySlice();
  return agency ? agency->GetSliceIndex() : 0;
}

// Leaves *out unchanged when no slice view is ready, where GetSliceIndex returns 0, so a caller
// can tell the cases apart by presetting a value.
void CTavoViewObject::CopySliceIndex(int* out) const {
  if (CViewAgency* agency = ReadySlice()) *out = agency->GetSliceIndex();
}

void CTavoViewObject::NotifySliceInfo(int index, int count) {
  if (CViewAgency* agency = ReadySlice()) agency->NotifySliceInfo(index, count);
}

void CTavoViewObject::MoveSliceTo(double x, double y, double z) {
  CViewAgency* agency = ReadySlice();
  if (!agency) return;
  agency->MoveSliceToPoint(x, y, z);
  StartInteraction();
}

void CTavoViewObject::SetSliceIndex(int index) {
  CViewAgency* agency = ReadySlice();
  if (!agency) return;
  agency->SetSliceIndex(index);
  StartInteraction();
}

void CTavoViewObject::NextSlice() {
  CViewAgency* agency = ReadySlice();
  if (!agency) return;
  agency->NextSlice(1);
  StartInteraction();
}

void CTavoViewObject::PreviousSlice() {
  CViewAgency* agency = ReadySlice();
  if (!agency) return;
  agency->PreviousSlice(1);
  StartInteraction();
}

int CTavoViewObject::GetOrientation() const {
  CViewAgency* agency = Ready();
  return agency ? agency->GetOrientation() : 0;
}

void CTavoViewObject::SetSlabThickness(double thickness) {
  slabThickness_ = thickness;
  WITH_SERIES(SetSlabThickness(thickness));
}

void CTavoViewObject::RefineSlabSampling(double value) { WITH_SERIES(RefineSlabSampling(value)); }

void CTavoViewObject::SetRenderMode(int mode) { WITH_SERIES(SetRenderMode(mode)); }

void CTavoViewObject::GetVolumeBounds(double min[3], double max[3], const double origin[3],
                                      const double axisX[3], const double axisY[3],
                                      const double axisZ[3]) const {
  // min and max are left untouched without a series, so callers should preset them.
  if (!series_) return;
  mv_math::Matrix frame(4, 4);
  for (int i = 0; i < 3; ++i) {
    frame.data[i][0] = axisX[i];
    frame.data[i][1] = axisY[i];
    frame.data[i][2] = axisZ[i];
    frame.data[i][3] = origin[i];
  }
  frame.data[3][3] = 1;
  // The inverse expresses a point in the given frame. With unit axes and origin (10, 0, 0), corner
  // (15, 2, 3) becomes (5, 2, 3). The three axes must not lie in one plane, or there is no
  // inverse.
  const mv_math::Matrix inverse = frame.Inverse();
  double corners[24];
  series_->GetCorners(corners);
  for (int k = 0; k < 8; ++k) {
    const double* c = corners + 3 * k;
    for (int i = 0; i < 3; ++i) {
      const double v = inverse.data[i][0] * c[0] + inverse.data[i][1] * c[1] +
                       inverse.data[i][2] * c[2] + inverse.data[i][3];
      // The first corner sets both bounds, so old contents of min and max do not count.
      if (k == 0 || v < min[i]) min[i] = v;
      if (k == 0 || v > max[i]) max[i] = v;
    }
  }
}

void CTavoViewObject::SetBackgroundColor(int packed) {
  backgroundColor_ = packed;
  WITH_AGENCY(SetBackgroundColor(packed));
}

void CTavoViewObject::DisableAutoOrientation() {
  if (CViewAgency* agency = GetAgency()) agency->DisableAutoOrientation();
}

void CTavoViewObject::SetInteractiveUpdateRate() {
  // interaction_ needs no test of its own, because GetAgency gives a non-null result only through
  // it.
  if (CViewAgency* agency = GetAgency())
    agency->SetInteractionQuality(interaction_->GetDesiredUpdateRate());
}

void CTavoViewObject::SetStillUpdateRate() {
  if (CViewAgency* agency = GetAgency())
    agency->SetInteractionQuality(interaction_->GetStillUpdateRate());
}

const char* CTavoViewObject::GetTagText(uint16_t group, uint16_t element) const {
  // Callers must be ready for null, which is what they get without a series.
  return series_ ? series_->GetTagText(group, element) : nullptr;
}

#undef WITH_AGENCY
#undef WITH_SERIES
