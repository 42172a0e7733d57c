/*
 * Carries input from the posting threads to the view logic on the thread that calls ProcessEvents.
 * Post calls pack their arguments into a record and append it under the mutex; ProcessEvents takes
 * the whole queue, merges runs of moves and dispatches by type number to virtual handlers, which
 * CTavoView passes on to the logic object it owns. The second half keeps, per thread, the
 * interactor, agency and style built for each view and finds them by interactor id.
 */
#include "desktop/qPane/qPane/CTavoView.h"

#include <algorithm>
#include <memory>

#include "desktop/qPane/qPane/CInteractorStyleImage.h"
#include "desktop/qPane/qPane/CTavoViewObject.h"
#include "desktop/qPane/qPane/CViewAgency.h"
#include "desktop/qPane/qPane/CWindowInteractor.h"
#include "desktop/qPane/qPane/HostViewRecord.h"

// Event queue.

DesktopGLViewEventReceive::~DesktopGLViewEventReceive() = default;

size_t DesktopGLViewEventReceive::QueuedEvents() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return queue_.size();
}

void DesktopGLViewEventReceive::Append(const ViewEventRecord& record) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  queue_.push_back(record);
}

// Swapping under the lock takes the same time for any queue length, so posting threads are not
// held up while the caller dispatches the records.
std::list<ViewEventRecord> DesktopGLViewEventReceive::TakeAll() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::list<ViewEventRecord> taken;
  taken.swap(queue_);
  return taken;
}

// Dialog.

namespace {

constexpr int kAnimationTimer = 100001;

ViewEventRecord blank(int type) {
  ViewEventRecord r{};
  r.type = type;
  return r;
}

}  // namespace

void CTavoDialog::Resize(int, int, int width, int height) {
  if (host_) {
    host_->width = width;
    host_->height = height;
  }
  OnSize(0, width, height);
}

void CTavoDialog::PostButtonEvent(int type, int flagA, int flagB, int valueC, float x, float y,
                                  int source) {
  PostWheelEvent(type, flagA, flagB, valueC, x, y, source, 0);
}

void CTavoDialog::PostWheelEvent(int type, int flagA, int flagB, int valueC, float x, float y,
                                 int source, int16_t delta) {
  ViewEventRecord r = blank(type);
  r.flagA = flagA;
  r.flagB = flagB;
  r.valueC = valueC;
  r.x = x;
  r.y = y;
  r.source = source;
  r.wheelDelta = delta;
  Append(r);
}

void CTavoDialog::PostLeaveEvent() { Append(blank(13)); }

// The size travels in the float fields x and y, and Dispatch casts it back to int; whole numbers
// survive this unchanged up to 16777216.
void CTavoDialog::PostSizeEvent(int width, int height) {
  ViewEventRecord r = blank(15);
  r.x = static_cast<float>(width);
  r.y = static_cast<float>(height);
  Append(r);
}

void CTavoDialog::PostReserved2Event() { Append(blank(16)); }
void CTavoDialog::PostCloseEvent() { Append(blank(17)); }

void CTavoDialog::PostPointerEvent(void* pointer) {
  ViewEventRecord r = blank(18);
  r.pointer = pointer;
  Append(r);
}

void CTavoDialog::PostCharEvent(int character) {
  ViewEventRecord r = blank(19);
  r.character = character;
  Append(r);
}

void CTavoDialog::PostIntEvent(int value) {
  ViewEventRecord r = blank(11);
  r.reserved = value;
  Append(r);
}

// Records posted by a handler during dispatch go into the emptied queue and wait for the next
// call, so a handler that posts cannot keep this loop running. For example, move A, move B, press,
// move C is dispatched as B, press, C.
void CTavoDialog::ProcessEvents() {
  std::list<ViewEventRecord> records = TakeAll();
  bool haveMove = false;
  ViewEventRecord move{};
  for (const ViewEventRecord& r : records) {
    if (r.type == 7) {
      move = r;
      haveMove = true;
      continue;
    }
    // The held move goes out before this record, so a press or release acts with the pointer
    // already at its latest position.
    if (haveMove) {
      Dispatch(move);
      haveMove = false;
    }
    Dispatch(r);
  }
  if (haveMove) Dispatch(move);
}

void CTavoDialog::Dispatch(const ViewEventRecord& r) {
  const int x = static_cast<int>(r.x), y = static_cast<int>(r.y);
  switch (r.type) {
    case 1: return OnButton2Down(r.source, x, y, r.flagA, r.flagB);
    case 2: return OnButton1Down(r.source, x, y, r.flagA, r.flagB);
    case 3: return OnButton2Up(r.source, x, y, r.flagA, r.flagB);
    case 4: return OnButton1Up(r.source, x, y, r.flagA, r.flagB);
    case 5: return OnButton3Down(r.source, x, y, r.flagA, r.flagB);
    case 6: return OnButton3Up(r.source, x, y, r.flagA, r.flagB);
    case 7: return OnMouseMove(r.source, x, y, r.flagA, r.flagB);
    case 8:
    case 9: OnMouseWheel(r.source, r.wheelDelta, x, y); return;
    case 13: return OnMouseLeave();
    case 15: return OnSize(0, x, y);
    case 16: return OnReserved2();
    case 17: return OnClose();
    case 19: return OnChar(r.character);
    default: return;  // the types without a handler
  }
}

// Window.

CTavoView::CTavoView(HostViewRecord* host)
    : CTavoDialog(host), viewObject_(new CTavoViewObject(this)) {}

// OnClose may already have deleted the object, hence the null check. DestroyRenderView must come
// before the delete, as it gives back the render view, the interaction triple and the series
// references.
CTavoView::~CTavoView() {
  if (!viewObject_) return;
  viewObject_->DestroyRenderView();
  delete viewObject_;
  viewObject_ = nullptr;
}

// Takes ownership of the object. It must not be the one already held, because that one is deleted
// before the new pointer is stored; nullptr leaves a window whose handlers do nothing.
void CTavoView::AttachViewObject(CTavoViewObject* object) {
  if (viewObject_) {
    viewObject_->DestroyRenderView();
    delete viewObject_;
  }
  viewObject_ = object;
}

void CTavoView::OnCreate() {
  if (viewObject_) viewObject_->CreateRenderView();
}

// A close can arrive in the middle of a ProcessEvents batch. The pointer is cleared so that later
// records find no object and the destructor does not delete it again.
void CTavoView::OnClose() {
  if (!viewObject_) return;
  viewObject_->DestroyRenderView();
  delete viewObject_;
  viewObject_ = nullptr;
}

void CTavoView::OnSize(int, int width, int height) {
  if (viewObject_) viewObject_->SetViewRect(width, height);
}

void CTavoView::OnKeyDown(int code, int value) {
  if (viewObject_) viewObject_->OnKeyDown(GetHost(), code, value);
}

void CTavoView::OnKeyUp(int code, int value) {
  if (viewObject_) viewObject_->OnKeyUp(GetHost(), code, value);
}

void CTavoView::OnButton2Click(int, int x, int y) {
  if (viewObject_) viewObject_->OnButton2Click(GetHost(), x, y);
}
void CTavoView::OnButton2Down(int, int x, int y, int a, int b) {
  if (viewObject_) viewObject_->OnButton2Down(GetHost(), x, y, a, b);
}
void CTavoView::OnButton2Up(int, int x, int y, int a, int b) {
  if (viewObject_) viewObject_->OnButton2Up(GetHost(), x, y, a, b);
}
void CTavoView::OnButton1Down(int, int x, int y, int a, int b) {
  if (viewObject_) viewObject_->OnButton1Down(GetHost(), x, y, a, b);
}
void CTavoView::OnButton1Up(int, int x, int y, int a, int b) {
  if (viewObject_) viewObject_->OnButton1Up(GetHost(), x, y, a, b);
}
void CTavoView::OnButton3Down(int, int x, int y, int a, int b) {
  if (viewObject_) viewObject_->OnButton3Down(GetHost(), x, y, a, b);
}
void CTavoView::OnButton3Up(int, int x, int y, int a, int b) {
  if (viewObject_) viewObject_->OnButton3Up(GetHost(), x, y, a, b);
}
bool CTavoView::OnMouseWheel(int, int16_t delta, int x, int y) {
  if (viewObject_) viewObject_->OnMouseWheel(GetHost(), delta, x, y);
  return true;
}
void CTavoView::OnMouseMove(int, int x, int y, int a, int b) {
  if (viewObject_) viewObject_->OnMouseMove(GetHost(), x, y, a, b);
}
void CTavoView::OnMouseLeave() {
  if (viewObject_) viewObject_->OnMouseLeave();
}
void CTavoView::OnChar(int character) {
  if (!viewObject_) return;
  viewObject_->OnChar(GetHost(), character);
  viewObject_->Render(false);
}

void CTavoView::DetachRenderers() {
  if (viewObject_) viewObject_->DetachRenderers();
}

void CTavoView::AttachRenderers() {
  if (viewObject_) viewObject_->AttachRenderers();
}

void CTavoView::SendOperation(int code) {
  if (viewObject_) viewObject_->SendOperation(code);
}

void CTavoView::BeginAnimation() {
  if (animationCount_ <= 0) {
    SetTimer(kAnimationTimer, 33);
    animationCount_ = 1;
  } else {
    ++animationCount_;
  }
}

// From 2 the count goes to 1 and the timer stays; from 1 it goes to 0 and the timer is killed. A
// call without a matching BeginAnimation would leave -1, so the count is set back to 0.
void CTavoView::EndAnimation() {
  if (animationCount_-- <= 1) {
    KillTimer(kAnimationTimer);
    animationCount_ = 0;
  }
}

// Interaction registry.

CInteractionRegistry* CInteractionRegistry::GetInstance(bool make) {
  // The result is null when this thread has no registry and make is false;
  // CTavoViewObject::DestroyRenderView relies on that to skip triples that are already gone.
  auto* registry = static_cast<CInteractionRegistry*>(thread_registry_get(kRegInteractions));
  if (!registry && make) {
    registry = new CInteractionRegistry();
    thread_registry_set(kRegInteractions, registry);
  }
  return registry;
}

void CInteractionRegistry::ReleaseInstance() {
  delete GetInstance(false);
  thread_registry_set(kRegInteractions, nullptr);
}

CInteractionRegistry::~CInteractionRegistry() {
  while (!triples_.empty()) destroy_interaction_triple(triples_.front().interactor->GetId());
}

int CInteractionRegistry::create_interaction_triple(CTavoViewObject* view, int viewId) {
  auto interactor = std::make_unique<CWindowInteractor>(view);
  auto agency = std::make_unique<CViewAgency>(view, viewId);
  interactor->SetAgency(agency.get());
  auto style = std::make_unique<CInteractorStyleImage>();
  interactor->AddStyle(style.get());
  style->SetType(1);
  interactor->Enable();
  // The id must be set before the triple is listed, since lookups compare GetId. Ids are not
  // reused within a registry.
  interactor->SetId(nextId_++);
  triples_.push_back({interactor.release(), agency.release(), style.release()});
  return triples_.back().interactor->GetId();
}

// The pointer leads into a std::list node, so it stays valid while other triples are added or
// removed, until this one is destroyed.
const CInteractionRegistry::Triple* CInteractionRegistry::Find(int id) const {
  for (const Triple& t : triples_)
    if (t.interactor->GetId() == id) return &t;
  return nullptr;
}

void CInteractionRegistry::destroy_interaction_triple(int id) {
  auto it = std::find_if(triples_.begin(), triples_.end(),
                         [id](const Triple& t) { return t.interactor->GetId() == id; });
  if (it == triples_.end()) return;
  // Copied out and unlisted first, so lookups made during Shutdown no longer find this id. The
  // interactor is deleted before the agency and the style, which it was given as plain pointers.
  const Triple t = *it;
  triples_.erase(it);
  t.interactor->Shutdown();
  delete t.interactor;
  delete t.agency;
  delete t.style;
}

CWindowInteractor* CInteractionRegistry::FindInteractor(int id) const {
  const Triple* t = Find(id);
  return t ? t->interactor : nullptr;
}

// The cast is unchecked: notifier must have been a CViewNotifier pointer when it was turned into
// void*.
void CInteractionRegistry::SetStyleData(int id, void* notifier) {
  if (const Triple* t = Find(id)) t->style->SetNotifier(static_cast<CViewNotifier*>(notifier));
}

void CInteractionRegistry::SetStyleFlag(int id, bool flag) {
  const Triple* t = Find(id);
  if (!t) return;
  if (CInteractorStyleImage* style = t->interactor->GetImageStyle()) style->SetEnabled(flag);
}
