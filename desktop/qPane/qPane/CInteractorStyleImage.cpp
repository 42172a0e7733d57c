/*
 * Turns button drags, wheel steps and menu commands into calls on the view's agency, chosen by the
 * tool bound to each button. Commands bind the tools, pointer moves run the matching drag with the
 * step from the last position to the current one, and presses and releases bracket the tools that
 * need the interactive update rate. Changes made through these paths are followed by Mark, which
 * tells the owner. Button 2's tool also decides what the wheel does.
 */
#include "desktop/qPane/qPane/CInteractorStyleImage.h"

#include <cmath>
#include <cstdlib>

#include "desktop/qPane/qPane/CTavoViewObject.h"
#include "desktop/qPane/qPane/CViewAgency.h"

namespace {

// (|d| x 3.6 + 1) / 30 with the sign of d; 0 for 0.
double turn_step(int d) {
  // Without this test a zero move would fall to the negative branch below and give -1/30.
  if (d == 0) return 0;
  // A move of 10 gives (36 + 1) / 30, about 1.23; a move of -10 gives about -1.23.
  const double step = (std::abs(d) * 3.6 + 1) / 30;
  return d > 0 ? step : -step;
}

bool begins_interaction(int tool) {
  return tool == kToolOrbit || tool == kToolPan || tool == kToolWindowLevel;
}

}  // namespace

void CInteractorStyleImage::Mark() {
  if (owner_) owner_->StartInteraction();
}

void CInteractorStyleImage::OnCommand(int code, intptr_t argument) {
  // For tool commands the argument is the button number; SetTool and ClearTool ignore numbers
  // outside 0..2.
  const int button = static_cast<int>(static_cast<int32_t>(argument));
  CViewAgency* agency = Agency();
  // Without an agency neither the action nor Mark runs.
  auto act = [&](auto&& action) {
    if (!agency) return;
    action(agency);
    Mark();
  };
  switch (code) {
    case 1002: return SetTool(button, kToolNone);
    case 1006: return SetTool(button, kToolSelector);
    case 1007: return SetTool(button, kToolSlicing);
    case 1008: return SetTool(button, kToolWindowLevel);
    case 1009: return act([](CViewAgency* a) { a->ResetView(); });
    case 1010: return SetTool(button, kToolZoom);
    case 1011: return SetTool(button, kToolPan);
    case 1012: return act([](CViewAgency* a) { a->ShowAxial(); });
    case 1013: return act([](CViewAgency* a) { a->ShowSagittal(); });
    case 1014: return act([](CViewAgency* a) { a->ShowCoronal(); });
    // These codes return here because the default case would clear a button's tool.
    case 1015:
    case 1016:
    case 1059:
    case 1060:
      return;
    case 1019:
    case 1020:
    case 1021:
      return act([code](CViewAgency* a) { a->SetColorMap(code - 1019); });
    case 1023: return SetTool(button, kToolRotate);
    case 1024: return SetTool(button, kToolOrbit);
    case 1025: return act([](CViewAgency* a) { a->FlipHorizontal(); });
    case 1026: return act([](CViewAgency* a) { a->FlipVertical(); });
    case 1028:
    case 1029:
    case 1030:
    case 1031:
      return act([code](CViewAgency* a) { a->SetImageFilter(code - 1028); });
    case 1032: return SetTool(button, kToolSeedPoint);
    case 1048:
    case 1049:
    case 1050:
    case 1051:
    case 1052: {
      // The code picks the entry by its offset from 1048: 1050 gives index 2, so 6 is passed.
      static const int kTiles[5] = {1, 4, 6, 9, 16};
      return act([code](CViewAgency* a) { a->ApplyCommand95(kTiles[code - 1048]); });
    }
    case 1070: return SetTool(button, kToolWheelHold);
    // An unlisted code unbinds the button named by the argument, even while the style is disabled.
    default: return ClearTool(button);
  }
}

// Tools are bound by the bindings' button numbers: 0 is the record's Button2, 1 its
// Button1, 2 its Button3.
bool CInteractorStyleImage::DragOn(int tool) const {
  // Button 2 is not looked at, so a drag guarded by this test alone does not run from a tool bound
  // only there.
  return (event_.Button2Down && tools_[0] == tool) || (event_.Button1Down && tools_[1] == tool);
}

void CInteractorStyleImage::OnMouseMove() {
  // Ordered by binding number, not by record name, so that held[b] belongs to tools_[b].
  const bool held[3] = {event_.Button2Down, event_.Button1Down, event_.Button3Down};
  for (int b = 0; b < 3; ++b) {
    if (!held[b]) continue;
    switch (tools_[b]) {
      case kToolSlicing: SlicingDrag(); break;
      case kToolZoom: ZoomDrag(); break;
      case kToolRotate: RotateDrag(); break;
      case kToolOrbit: OrbitDrag(); break;
      case kToolPan: PanDrag(); break;
      case kToolWindowLevel: WindowLevelDrag(); break;
      default: break;
    }
  }
  OnPointerUpdate();
}

void CInteractorStyleImage::SlicingDrag() {
  CViewAgency* agency = Agency();
  if (!agency || !DragOn(kToolSlicing)) return;
  const int n = agency->GetSliceCount();
  if (n <= 0) return;
  // More slices make a smaller divisor and so more steps at the same speed: with 100 slices it is
  // 250, and a SpeedY of 1000 moves 4 slices. Above 25000 slices the integer division gives 0,
  // which the test below turns into single steps.
  const double divisor = static_cast<double>(25000u / static_cast<unsigned>(n));
  const int dy = event_.Y - event_.LastY;
  // DeltaY must exceed 5 either way before a slice changes, which filters out small movements.
  if (dy == 0 || std::abs(event_.DeltaY) <= 5) return;
  int steps = divisor > 0 ? static_cast<int>(std::fabs(event_.SpeedY) / divisor) : 1;
  if (steps < 1) steps = 1;
  if (dy > 0)
    agency->NextSlice(steps);
  else
    agency->PreviousSlice(steps);
  Mark();
  // owner_ needs no test here, since a non-null agency can only have come from it.
  owner_->ResetMotion();
}

void CInteractorStyleImage::ZoomDrag() {
  CViewAgency* agency = Agency();
  const int dy = event_.Y - event_.LastY;
  if (!agency || !DragOn(kToolZoom) || dy == 0) return;
  // The factor is centred on 1: a step of 10 gives 1.02 and a step of -10 gives 0.98.
  agency->Zoom(dy * 0.002 + 1);
  Mark();
}

void CInteractorStyleImage::RotateDrag() {
  CViewAgency* agency = Agency();
  const int dy = event_.Y - event_.LastY;
  if (!agency || !DragOn(kToolRotate) || dy == 0) return;
  agency->Roll(turn_step(dy));
  Mark();
}

void CInteractorStyleImage::OrbitDrag() {
  CViewAgency* agency = Agency();
  if (!agency || !DragOn(kToolOrbit)) return;
  // The horizontal angle is negated, the vertical one is not. There is no test for a still
  // pointer: turn_step gives 0 for it, and the owner is still marked.
  agency->Rotate(-turn_step(event_.X - event_.LastX), turn_step(event_.Y - event_.LastY));
  Mark();
}

void CInteractorStyleImage::PanDrag() {
  CViewAgency* agency = Agency();
  // Button3Down is accepted as well because DragOn does not cover button 2, so panning also works
  // when bound there.
  if (!agency || (!DragOn(kToolPan) && !event_.Button3Down)) return;
  // Last minus current, the reverse of the other drags: moving X from 100 to 110 pans by -10.
  const int ex = event_.LastX - event_.X, ey = event_.LastY - event_.Y;
  if (ex == 0 && ey == 0) return;
  agency->Pan(ex, ey);
  Mark();
}

void CInteractorStyleImage::WindowLevelDrag() {
  CViewAgency* agency = Agency();
  if (!agency || !DragOn(kToolWindowLevel)) return;
  agency->AdjustWindowLevel(event_.X - event_.LastX, event_.Y - event_.LastY, true);
  // Remembered until button 0 is released, so that the client is told once per drag rather than on
  // each move.
  windowLevelChanged_ = true;
  Mark();
}

// Buttons 1 and 2 begin and end interactions for zoom, orbit, pan and window/level.
bool CInteractorStyleImage::Interacts(int button) const {
  const int tool = tools_[button];
  // Button 0 counts slicing where the others count zoom, so a zoom bound to button 0 does not
  // switch the update rate. The index is not checked; callers pass 0..2.
  return (button == 0 ? tool == kToolSlicing : tool == kToolZoom) || begins_interaction(tool);
}

void CInteractorStyleImage::Press(int button) {
  // Cleared before the early return, so a change from an earlier drag is not reported at the
  // release of this press.
  windowLevelChanged_ = false;
  if (!Interacts(button)) return;
  BeginInteraction();
  Mark();
}

void CInteractorStyleImage::Release(int button) {
  // The tool is looked up again here, so begin and end pair up only if the binding stays the same
  // while the button is held.
  if (!Interacts(button)) return;
  EndInteraction();
  Mark();
}

void CInteractorStyleImage::OnButton0Down() { Press(0); }
void CInteractorStyleImage::OnButton1Down() { Press(1); }
void CInteractorStyleImage::OnButton2Down() { Press(2); }
void CInteractorStyleImage::OnButton1Up() { Release(1); }
void CInteractorStyleImage::OnButton2Up() { Release(2); }

void CInteractorStyleImage::OnButton0Up() {
  const int tool = tools_[0];
  bool acted = true;
  if (Interacts(0)) {
    EndInteraction();
  } else if (tool == kToolSeedPoint) {
    // A seed point is placed at the release position, without an interaction having begun.
    if (CViewAgency* agency = Agency()) agency->MoveMarker(event_.X, event_.Y);
  } else {
    acted = false;
  }
  if (acted) {
    Mark();
    // Reported only if a window/level drag ran since the last press; a plain click with this tool
    // sends nothing here.
    if (tool == kToolWindowLevel && windowLevelChanged_)
      if (CViewAgency* agency = Agency()) agency->NotifyWindowLevel();
  }
  int32_t zero = 0;
  // Sent on each release of button 0, whether or not a tool acted. The data is a local variable,
  // so the receiver must not keep the pointer after Notify returns.
  Notify(7, &zero);
  if (event_.ButtonValue > 0) {
    // The position goes out as two 16-bit values, X first, and only when ButtonValue is positive.
    int16_t at[2] = {static_cast<int16_t>(event_.X), static_cast<int16_t>(event_.Y)};
    Notify(2, at);
  }
}

void CInteractorStyleImage::Wheel(bool forward) {
  CViewAgency* agency = Agency();
  const int tool = tools_[2];
  const bool held = event_.Button3Down;
  if (tool == kToolSlicing) {
    CTavoViewBase* view = owner_ ? owner_->GetView() : nullptr;
    // A view of this kind gets the step as an event, type 3 forward and 2 backward, in place of a
    // direct slice change on the agency.
    if (view && view->GetInnermostKind() == 4) {
      ViewEvent e;
      e.type = forward ? 3 : 2;
      e.source = view;
      view->PostEvent(&e, 0);
    } else if (agency) {
      // Forward goes to the previous slice, backward to the next.
      forward ? agency->PreviousSlice(1) : agency->NextSlice(1);
    }
    // The wheel zooms when button 2 is bound to pan and is up, or is bound to zoom and is held
    // down. This branch returns early, so a zoom step does not send notification 1; slicing and
    // the remaining cases do.
    Mark();
  } else if ((tool == kToolPan && !held) || (tool == kToolZoom && held)) {
    if (agency) agency->Zoom(forward ? 0.9 : 1.1);
    Mark();
    return;
  }
  int16_t delta = event_.WheelDelta;
  Notify(1, &delta);
}

void CInteractorStyleImage::OnWheelForward() { Wheel(true); }

void CInteractorStyleImage::OnWheelBackward() {
  // While button 0 or 1 is held with this tool, a backward step is dropped whole, including its
  // notification.
  if (DragOn(kToolWheelHold)) return;
  Wheel(false);
}

void CInteractorStyleImage::OnMouseEnter() {
  OnPointerUpdate();
  Notify(6, nullptr);
}

void CInteractorStyleImage::OnMouseLeave() { Notify(5, nullptr); }

// Does not call Mark, unlike the drag and wheel zooms, so a caller that needs the owner told must
// do that itself.
void CInteractorStyleImage::ZoomBy(double factor) {
  if (CViewAgency* agency = Agency()) agency->Zoom(factor);
}
