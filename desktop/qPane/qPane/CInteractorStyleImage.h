#pragma once
// The image interaction style: a tool per mouse button turns drags and wheel steps into
// view-agency operations (paging, zoom, roll, orbit, pan, window/level, seed point), and
// the view's context menu by view kind.
#include "desktop/qPane/qPane/CInteractorStyle.h"

/// Tool numbers bound to a button.
enum InteractionTool : int {
  kToolNone = 0,
  kToolSelector = 1,
  kToolSlicing = 2,
  kToolZoom = 3,
  kToolRotate = 4,
  kToolOrbit = 5,
  kToolPan = 6,
  kToolWindowLevel = 7,
  kToolSeedPoint = 9,
  kToolWheelHold = 27,
};

/// Drives the view only through its owner's agency; every action is followed by the
/// owner's StartInteraction (a redraw). The notifier, when set, hears wheel steps (1),
/// double-click releases (2), leave (5), enter (6) and every button-0 release (7).
/// Threads: the view's worker thread only.
class CInteractorStyleImage : public CInteractorStyle {
 public:
  CInteractorStyleImage() = default;

  void BuildMenu() override;
  /// The argument's low 32 bits are the button.
  void OnCommand(int code, intptr_t argument) override;
  void OnMouseMove() override;
  void OnMouseEnter() override;
  void OnMouseLeave() override;
  void OnButton0Down() override;
  void OnButton0Up() override;
  void OnButton1Down() override;
  void OnButton1Up() override;
  void OnButton2Down() override;
  void OnButton2Up() override;
  void OnWheelForward() override;
  void OnWheelBackward() override;

  void ZoomBy(double factor);
  bool WindowLevelChanged() const { return windowLevelChanged_; }

 private:
  void Mark();
  bool Interacts(int button) const;
  void Press(int button);
  void Release(int button);
  // True when `tool` is bound to a held button 0 or 1.
  bool DragOn(int tool) const;
  void SlicingDrag();
  void ZoomDrag();
  void RotateDrag();
  void OrbitDrag();
  void PanDrag();
  void WindowLevelDrag();
  void Wheel(bool forward);

  bool windowLevelChanged_ = false;
};
