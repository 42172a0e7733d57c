/*
 * Turns the window's input calls into changes of the event record followed by a dispatch to the
 * view and the styles. Each handler first writes position, buttons, key or wheel into the record
 * and dispatches last, because receivers see the record as it is at that moment. The button and
 * wheel handlers share Press, Release and Wheel and differ in the event kind they pass. Size
 * changes and view messages go to the agency, if one is set.
 */
#include "desktop/qPane/qPane/CWindowInteractor.h"

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CInteractorStyle.h"
#include "desktop/qPane/qPane/CViewAgency.h"

// The rate is read once here, so a later change of the setting does not reach an existing
// interactor.
CWindowInteractor::CWindowInteractor(CTavoViewBase* view)
    : CWindowInteractorObject(view),
      desiredUpdateRate_(CConfigMgr::GetInstance()->GetInt("General", "30", 60)) {}

void CWindowInteractor::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  // The agency is resized before the styles, so a style's size handler runs after the agency has
  // been given the new size.
  if (agency_) agency_->SetSize(width, height);
  CWindowInteractorObject::SetSize(width, height);
}

bool CWindowInteractor::InvokeEvent(ViewEvent* event) {
  return agency_ && agency_->InvokeEvent(event);
}

bool CWindowInteractor::InvokeEvent2(ViewEvent* event) {
  return agency_ && agency_->InvokeEvent2(event);
}

void CWindowInteractor::OnMouseMove(void*, int, int x, int y, int m1, int m2) {
  const uint64_t now = Now();
  // After a move accepted at 100 ms, one at 120 is dropped and one at 133 passes. moved_ lets the
  // first move through whatever the clock reads. Dropped moves are not queued.
  if (moved_ && now - lastMoveTime_ < kMoveInterval) return;
  moved_ = true;
  lastMoveTime_ = now;
  if (!enabled_ || (x == event_.X && y == event_.Y)) return;
  UpdatePosition(x, y, m1, m2, 0);
  if (x >= 0 && y >= 0 && x < width_ && y < height_ && !inside_) {
    // Enter goes out before the first move inside. The reset after it keeps the jump from the last
    // outside position from counting as motion in that move.
    DispatchEvent(kEventPointerEnter);
    inside_ = true;
    ResetMotion();
  }
  DispatchEvent(kEventPointerMove);
}

void CWindowInteractor::OnMouseLeave() {
  if (!enabled_ || !inside_) return;
  DispatchEvent(kEventPointerLeave);
  inside_ = false;
}

// A press replaces the whole button state: pressing button 1 while button 0 is held marks button 0
// as up. The position is updated first so that PressButtons can then clear the motion it produced.
void CWindowInteractor::Press(int kind, int button, int x, int y, int repeat, int m1, int m2) {
  if (!enabled_) return;
  UpdatePosition(x, y, m1, m2, 0);
  // The bindings' button 0 is the record's Button2, 1 its Button1, 2 its Button3.
  PressButtons(button == 1, button == 0, button == 2, x, y);
  event_.ButtonValue = repeat;
  DispatchEvent(kind);
}

void CWindowInteractor::Release(int kind, int x, int y, int m1, int m2) {
  if (!enabled_) return;
  UpdatePosition(x, y, m1, m2, 0);
  // Any release marks all three buttons as up. Motion and speed are not reset, so receivers of the
  // up event can still read how the drag ended.
  PressButtons(false, false, false, x, y);
  DispatchEvent(kind);
}

void CWindowInteractor::OnButton0Down(void*, int, int x, int y, int repeat, int m1, int m2) {
  Press(kEventButton0Down, 0, x, y, repeat, m1, m2);
}
void CWindowInteractor::OnButton0Up(void*, int, int x, int y, int m1, int m2) {
  Release(kEventButton0Up, x, y, m1, m2);
}
void CWindowInteractor::OnButton1Down(void*, int, int x, int y, int repeat, int m1, int m2) {
  Press(kEventButton1Down, 1, x, y, repeat, m1, m2);
}
void CWindowInteractor::OnButton1Up(void*, int, int x, int y, int m1, int m2) {
  Release(kEventButton1Up, x, y, m1, m2);
}
void CWindowInteractor::OnButton2Down(void*, int, int x, int y, int repeat, int m1, int m2) {
  Press(kEventButton2Down, 2, x, y, repeat, m1, m2);
}
void CWindowInteractor::OnButton2Up(void*, int, int x, int y, int m1, int m2) {
  Release(kEventButton2Up, x, y, m1, m2);
}

void CWindowInteractor::OnChar(void*, int character) {
  if (!enabled_) return;
  SetCharacter(character);
  DispatchEvent(kEventCharacter);
}

void CWindowInteractor::OnKeyDown(void*, int code, int value) {
  if (!enabled_) return;
  // Modifier keys change the record without an event. The flags are replaced together, so pressing
  // the second key clears the first one's flag, and releasing either clears both.
  if (code == kModifierKey1 || code == kModifierKey2) {
    SetModifiers(code == kModifierKey1, code == kModifierKey2, 0);
    return;
  }
  SetKey(code, value);
  DispatchEvent(kEventKeyDown);
}

void CWindowInteractor::OnKeyUp(void*, int code, int value) {
  if (!enabled_) return;
  if (code == kModifierKey1 || code == kModifierKey2) {
    SetModifiers(0, 0, 0);
    return;
  }
  SetKey(code, value);
  DispatchEvent(kEventKeyUp);
}

void CWindowInteractor::Wheel(int kind, int delta, int x, int y) {
  if (!enabled_) return;
  // The record keeps the delta in 16 bits, so it has to lie within -32768 to 32767.
  SetWheelDelta(delta);
  UpdatePosition(x, y, 0, 0, 0);
  DispatchEvent(kind);
}

void CWindowInteractor::OnWheelForward(void*, int, int delta, int x, int y) {
  Wheel(kEventWheelForward, delta, x, y);
}
void CWindowInteractor::OnWheelBackward(void*, int, int delta, int x, int y) {
  Wheel(kEventWheelBackward, delta, x, y);
}
