/*
 * Keeps the input record of one view and hands it, with an event kind, to the view and the listed
 * styles. The setters and UpdatePosition just change the record; nothing is delivered until
 * DispatchEvent, so a caller fills the record first. Commands take a separate path through
 * SetOperation, which skips disabled styles. StartInteraction and EndInteraction keep the redraw
 * mark and pass the change to the agency.
 */
#include "desktop/qPane/qPane/CWindowInteractorObject.h"

#include <algorithm>
#include <chrono>

#include "desktop/qPane/qPane/CInteractorStyle.h"
#include "desktop/qPane/qPane/CInteractorStyleImage.h"
#include "desktop/qPane/qPane/CTavoViewObject.h"
#include "desktop/qPane/qPane/CViewAgency.h"

// The count starts at the steady clock's own epoch, so the differences between two values carry
// meaning, not a value alone.
uint64_t interaction_now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

CWindowInteractorObject::CWindowInteractorObject(CTavoViewBase* view) : view_(view) {
  event_.Source = view;
}

void CWindowInteractorObject::SetSize(int width, int height) {
  for (CInteractorStyle* style : styles_) style->OnSize(width, height);
}

void CWindowInteractorObject::AddStyle(CInteractorStyle* style) {
  // A style listed twice would receive each event twice.
  if (!style || std::find(styles_.begin(), styles_.end(), style) != styles_.end()) return;
  styles_.push_back(style);
  style->SetOwner(this);
}

void CWindowInteractorObject::SetImageStyle(CInteractorStyleImage* style) {
  if (!style) return;
  for (auto it = styles_.begin(); it != styles_.end(); ++it) {
    if (dynamic_cast<CInteractorStyleImage*>(*it)) {
      // The old style is dropped from the list but not deleted, as styles are not owned. The loop
      // must end here because erase invalidates the iterator. The new style goes to the end, so it
      // may come later in the dispatch order than the one it replaces.
      styles_.erase(it);
      break;
    }
  }
  styles_.push_back(style);
  style->SetOwner(this);
}

CInteractorStyleImage* CWindowInteractorObject::GetImageStyle() const {
  for (CInteractorStyle* style : styles_)
    if (auto* image = dynamic_cast<CInteractorStyleImage*>(style)) return image;
  return nullptr;
}

// With several image styles this returns the menu of the last one, while GetImageStyle returns the
// first.
const std::vector<ContextMenuItem>* CWindowInteractorObject::ForwardToImageStyles(int, int) {
  const std::vector<ContextMenuItem>* last = nullptr;
  for (CInteractorStyle* style : styles_)
    if (auto* image = dynamic_cast<CInteractorStyleImage*>(style)) last = &image->GetMenu();
  return last;
}

void CWindowInteractorObject::SetOperation(int code, intptr_t value) {
  for (CInteractorStyle* style : styles_)
    if (style->IsEnabled()) style->OnCommand(code, value);
}

void CWindowInteractorObject::DispatchEvent(int kind) {
  // The view handles the event before the styles. Handlers must not add or replace styles during
  // the loop below, since changing the vector invalidates its iterators.
  if (view_) view_->DispatchInteractorEvent(kind, event_);
  for (CInteractorStyle* style : styles_) style->HandleEvent(kind, event_);
}

void CWindowInteractorObject::UpdatePosition(int x, int y, int m1, int m2, int m3) {
  if (x == event_.X && y == event_.Y) return;
  event_.LastX = event_.X;
  event_.LastY = event_.Y;
  event_.X = x;
  event_.Y = y;
  // Time advances just when the position changes, so a pause counts towards the next speed: 10
  // pixels after 500 ms at rest give 20 pixels per second.
  event_.LastTime = event_.Time;
  event_.Time = Now();
  SetModifiers(m1, m2, m3);
  // Sums motion until the direction turns. A sum of 5 and a step of 3 give 8; a step of -2 then
  // sets it to 0 and is itself discarded, and a following -4 starts the new sum at -4.
  auto accumulate = [](int32_t& sum, int d) {
    if (d == 0) return;
    sum = (sum == 0 || IsSameDirection(sum, d)) ? sum + d : 0;
  };
  const int dx = x - event_.LastX, dy = y - event_.LastY;
  accumulate(event_.DeltaX, dx);
  accumulate(event_.DeltaY, dy);
  // Two positions within one millisecond would divide by zero below, so the speed is set to 0.
  if (event_.Time == event_.LastTime) {
    event_.SpeedX = event_.SpeedY = 0;
    return;
  }
  // The times are unsigned, so the clock must not run backwards. 12 pixels in 40 ms give 300
  // pixels per second.
  const double dt = static_cast<double>(event_.Time - event_.LastTime);
  event_.SpeedX = static_cast<float>(dx * 1000.0 / dt);
  event_.SpeedY = static_cast<float>(dy * 1000.0 / dt);
}

void CWindowInteractorObject::PressButtons(bool b1, bool b2, bool b3, int x, int y) {
  SetButtonStates(b1, b2, b3);
  struct Press {
    bool down;
    uint64_t* time;
    int32_t* x;
    int32_t* y;
  };
  const Press presses[] = {{b1, &event_.Button1Time, &event_.Button1X, &event_.Button1Y},
                           {b2, &event_.Button2Time, &event_.Button2X, &event_.Button2Y},
                           {b3, &event_.Button3Time, &event_.Button3X, &event_.Button3Y}};
  // A button passed as false keeps the time and place of its last press, so they can still be read
  // when it is released.
  for (const Press& p : presses) {
    if (!p.down) continue;
    *p.time = Now();
    *p.x = x;
    *p.y = y;
    // Motion starts from zero at the press, so the sums measure the drag alone.
    ResetMotion();
  }
}

void CWindowInteractorObject::SetButtonStates(bool b1, bool b2, bool b3) {
  event_.Button1Down = b1;
  event_.Button2Down = b2;
  event_.Button3Down = b3;
}

bool CWindowInteractorObject::IsAnyButtonDown() const {
  return event_.Button1Down || event_.Button2Down || event_.Button3Down;
}

void CWindowInteractorObject::ResetMotion() {
  event_.DeltaX = event_.DeltaY = 0;
  event_.SpeedX = event_.SpeedY = 0;
}

void CWindowInteractorObject::SetKey(int code, int value) {
  event_.KeyCode = code;
  event_.KeyValue = value;
}

// All three flags are replaced at once, and zero or a negative value means not held.
void CWindowInteractorObject::SetModifiers(int a, int b, int c) {
  event_.ModifierA = a > 0;
  event_.ModifierB = b > 0;
  event_.ModifierC = c > 0;
}

// Zero agrees with either direction: 0 and -1 match, 3 and -1 do not.
bool CWindowInteractorObject::IsSameDirection(int a, int b) {
  return a == 0 || b == 0 || (a > 0) == (b > 0);
}

void CWindowInteractorObject::StartInteraction() {
  // The mark is set before the agency is called, so code run by that call already sees it. It is a
  // flag, not a count: one EndInteraction clears it after several starts.
  interacting_ = true;
  if (view_ && GetAgency()) GetAgency()->ShowRenderer();
}

void CWindowInteractorObject::EndInteraction() {
  interacting_ = false;
  if (view_ && GetAgency()) GetAgency()->HideRenderer();
}
