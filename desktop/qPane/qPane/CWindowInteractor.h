#pragma once
// A view's input translator: the window's input operations become recorded events, with
// pointer moves limited to one per 33 ms, delivered to the view and its styles.
#include "desktop/qPane/qPane/CWindowInteractorObject.h"

/// Input operations do nothing while disabled (SetSize always works). The agency is not
/// owned. Modifier keys: 17 is the first modifier, 229 the second.
/// Threads: the view's worker thread only.
class CWindowInteractor : public CWindowInteractorObject {
 public:
  static constexpr int kModifierKey1 = 17;
  static constexpr int kModifierKey2 = 229;
  static constexpr uint64_t kMoveInterval = 33;

  /// Reads the interactive update rate ("General"/"30", default 60).
  explicit CWindowInteractor(CTavoViewBase* view);

  /// Nothing for the stored size; else stores it, the agency's SetSize, every style.
  void SetSize(int width, int height) override;
  CViewAgency* GetAgency() override { return agency_; }
  double GetDesiredUpdateRate() override { return desiredUpdateRate_; }
  double GetStillUpdateRate() override { return 0.0001; }
  bool InvokeEvent(ViewEvent* event) override;
  bool InvokeEvent2(ViewEvent* event) override;

  /// The code to every enabled style.
  void DispatchCommand(int code, intptr_t value) { SetOperation(code, value); }
  void DispatchOperation(int code, intptr_t value) { SetOperation(code, value); }
  void OnMouseMove(void* host, int flags, int x, int y, int m1, int m2);
  void OnMouseLeave();
  void OnButton0Down(void* host, int flags, int x, int y, int repeat, int m1, int m2);
  void OnButton0Up(void* host, int flags, int x, int y, int m1, int m2);
  void OnButton1Down(void* host, int flags, int x, int y, int repeat, int m1, int m2);
  void OnButton1Up(void* host, int flags, int x, int y, int m1, int m2);
  void OnButton2Down(void* host, int flags, int x, int y, int repeat, int m1, int m2);
  void OnButton2Up(void* host, int flags, int x, int y, int m1, int m2);
  /// Kind 10 with the character as the record's value.
  void OnChar(void* host, int character);
  /// The view's own event: kind 10 with its value.
  void OnUserEvent(void* host, int value) { OnChar(host, value); }
  void OnKeyDown(void* host, int code, int value);
  void OnKeyUp(void* host, int code, int value);
  void OnWheelForward(void* host, int flags, int delta, int x, int y);
  void OnWheelBackward(void* host, int flags, int delta, int x, int y);
  /// Called before destruction: disables.
  void Shutdown() { enabled_ = false; }

  void SetAgency(CViewAgency* agency) { agency_ = agency; }
  void Enable() { enabled_ = true; }
  void Disable() { enabled_ = false; }
  bool IsEnabled() const { return enabled_; }
  bool IsInside() const { return inside_; }
  /// The size last given to SetSize.
  void GetSize(int* width, int* height) const {
    *width = width_;
    *height = height_;
  }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

 private:
  void Press(int kind, int button, int x, int y, int repeat, int m1, int m2);
  void Release(int kind, int x, int y, int m1, int m2);
  void Wheel(int kind, int delta, int x, int y);

  CViewAgency* agency_ = nullptr;
  bool enabled_ = false;
  double desiredUpdateRate_;
  bool inside_ = false;
  int width_ = 0, height_ = 0;
  uint64_t lastMoveTime_ = 0;
  bool moved_ = false;
};
