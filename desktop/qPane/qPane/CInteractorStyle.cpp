/*
 * Routes each input event to a virtual handler and keeps one tool per mouse button for derived
 * styles to act on. HandleEvent stores the event before dispatching, because the handlers take no
 * arguments and read event_ instead. Commands and drags reach the view through the owner's agency,
 * and the client hears of them through Notify, which does nothing without a notifier.
 */
#include "desktop/qPane/qPane/CInteractorStyle.h"

#include "desktop/qPane/qPane/CTavoViewObject.h"
#include "desktop/qPane/qPane/CViewAgency.h"

const std::vector<ContextMenuItem>& CInteractorStyle::GetMenu() {
  BuildMenu();
  return menu_;
}

void CInteractorStyle::HandleEvent(int kind, const InteractorEvent& event) {
  event_ = event;
  switch (kind) {
    case kEventButton0Down: return OnButton0Down();
    case kEventButton0Up: return OnButton0Up();
    case kEventButton2Down: return OnButton2Down();
    case kEventButton2Up: return OnButton2Up();
    case kEventButton1Down: return OnButton1Down();
    case kEventButton1Up: return OnButton1Up();
    case kEventPointerEnter: return OnMouseEnter();
    case kEventPointerLeave: return OnMouseLeave();
    case kEventKeyDown: return OnKeyDown();
    case kEventKeyUp: return OnKeyUp();
    case kEventCharacter: return OnCharacter();
    case kEventPointerMove: return OnMouseMove();
    case kEventWheelForward: return OnWheelForward();
    case kEventWheelBackward: return OnWheelBackward();
    default: return;
  }
}

// Enabling clears the bindings too, so tools must be bound after this call; while disabled,
// SetTool is ignored.
void CInteractorStyle::SetEnabled(bool enabled) {
  enabled_ = enabled;
  tools_[0] = tools_[1] = tools_[2] = 0;
}

void CInteractorStyle::SetTool(int button, int tool) {
  if (enabled_ && button >= 0 && button < 3) tools_[button] = tool;
}

void CInteractorStyle::ClearTool(int button) {
  if (button >= 0 && button < 3) tools_[button] = 0;
}

void CInteractorStyle::BeginInteraction() {
  // Agency() is null without an owner, so this test also guards owner_.
  if (CViewAgency* agency = Agency()) agency->SetInteractionQuality(owner_->GetDesiredUpdateRate());
}

void CInteractorStyle::EndInteraction() {
  if (CViewAgency* agency = Agency()) agency->SetInteractionQuality(owner_->GetStillUpdateRate());
}

void CInteractorStyle::Notify(int code, void* data) {
  if (notifier_) notifier_->Notify(code, data, 0);
}
