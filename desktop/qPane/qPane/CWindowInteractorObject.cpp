#include "desktop/qPane/qPane/CWindowInteractorObject.h"

#include <algorithm>
#include <chrono>

#include "desktop/qPane/qPane/CInteractorStyle.h"
#include "desktop/qPane/qPane/CInteractorStyleImage.h"
#include "desktop/qPane/qPane/CTavoViewObject.h"
#include "desktop/qPane/qPane/CViewAgency.h"

uint64_t interaction_now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

CWindowInteractorObject::CWindowInteractorObject(CTavoViewBase* view) : view_(view) {
  event_.view = view;
}

void CWindowInteractorObject::SetSize(int width, int height) {
  for (CInteractorStyle* style : styles_) style->OnSize(width, height);
}

void CWindowInteractorObject::AddStyle(CInteractorStyle* style) {
  if (!style || std::find(styles_.begin(), styles_.end(), style) != styles_.end()) return;
  styles_.push_back(style);
  style->SetOwner(this);
}

void CWindowInteractorObject::SetImageStyle(CInteractorStyleImage* style) {
  if (!style) return;
  for (auto it = styles_.begin(); it != styles_.end(); ++it) {
    if (dynamic_cast<CInteractorStyleImage*>(*it)) {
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

void CWindowInteractorObject::SetOperation(int code, intptr_t value) {
  for (CInteractorStyle* style : styles_)
    if (style->IsEnabled()) style->OnCommand(code, value);
}

void CWindowInteractorObject::DispatchEvent(int kind) {
  if (view_) view_->DispatchInteractorEvent(kind, event_);
  for (CInteractorStyle* style : styles_) style->HandleEvent(kind, event_);
}

void CWindowInteractorObject::UpdatePosition(int x, int y, int m1, int m2, int m3) {
  if (x == event_.x && y == event_.y) return;
  event_.previousX = event_.x;
  event_.previousY = event_.y;
  event_.x = x;
  event_.y = y;
  event_.previousMoveTime = event_.moveTime;
  event_.moveTime = Now();
  SetModifiers(m1, m2, m3);
  auto accumulate = [](int32_t& sum, int d) {
    if (d == 0) return;
    sum = (sum == 0 || IsSameDirection(sum, d)) ? sum + d : 0;
  };
  const int dx = x - event_.previousX, dy = y - event_.previousY;
  accumulate(event_.accumulatedDx, dx);
  accumulate(event_.accumulatedDy, dy);
  if (event_.moveTime == event_.previousMoveTime) {
    event_.velocityX = event_.velocityY = 0;
    return;
  }
  const double dt = static_cast<double>(event_.moveTime - event_.previousMoveTime);
  event_.velocityX = static_cast<float>(dx * 1000.0 / dt);
  event_.velocityY = static_cast<float>(dy * 1000.0 / dt);
}

void CWindowInteractorObject::PressButtons(bool b0, bool b1, bool b2, int x, int y) {
  SetButtonStates(b0, b1, b2);
  for (ButtonState* b : {&event_.button0State, &event_.button1State, &event_.button2State}) {
    if (!b->held) continue;
    b->pressTime = Now();
    b->pressX = x;
    b->pressY = y;
    ResetMotion();
  }
}

void CWindowInteractorObject::SetButtonStates(bool b0, bool b1, bool b2) {
  event_.button0State.held = b0;
  event_.button1State.held = b1;
  event_.button2State.held = b2;
}

bool CWindowInteractorObject::IsAnyButtonDown() const {
  return event_.button0State.held || event_.button1State.held || event_.button2State.held;
}

void CWindowInteractorObject::ResetMotion() {
  event_.accumulatedDx = event_.accumulatedDy = 0;
  event_.velocityX = event_.velocityY = 0;
}

void CWindowInteractorObject::SetKey(int code, int value) {
  event_.keyCode = code;
  event_.keyValue = value;
}

void CWindowInteractorObject::SetModifiers(int a, int b, int c) {
  event_.modifier1 = a > 0;
  event_.modifier2 = b > 0;
  event_.modifier3 = c > 0;
}

bool CWindowInteractorObject::IsSameDirection(int a, int b) {
  return a == 0 || b == 0 || (a > 0) == (b > 0);
}

void CWindowInteractorObject::StartInteraction() {
  interacting_ = true;
  if (view_ && GetAgency()) GetAgency()->ShowRenderer();
}

void CWindowInteractorObject::EndInteraction() {
  interacting_ = false;
  if (view_ && GetAgency()) GetAgency()->HideRenderer();
}
