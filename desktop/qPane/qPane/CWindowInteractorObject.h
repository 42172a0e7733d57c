#pragma once
// The input state of one view (pointer, buttons, keys, wheel in one record), the styles
// that react to it, and the view's pending-redraw mark: the base of its input translator.
#include <cstdint>
#include <vector>

#include "desktop/qPane/CommonData/threadRegistry.h"

class CInteractorStyle;
class CInteractorStyleImage;
class CTavoViewBase;
class CViewAgency;
struct ContextMenuItem;
struct ViewEvent;

/// Event kinds, as the record travels with them to the view and the styles.
enum InteractionEventKind : int {
  kEventButton0Down = 0,
  kEventButton0Up = 1,
  kEventButton2Down = 2,
  kEventButton2Up = 3,
  kEventButton1Down = 4,
  kEventButton1Up = 5,
  kEventPointerEnter = 6,
  kEventPointerLeave = 7,
  kEventKeyDown = 8,
  kEventKeyUp = 9,
  kEventCharacter = 10,  ///< the character is the record's Character
  kEventPointerMove = 11,
  kEventWheelForward = 12,
  kEventWheelBackward = 13,
};

/// The input state, copied by value to the view and to every style with each event.
/// Buttons by the bindings' numbers: Button2 is button 0 (the only one with double
/// clicks, kinds 0 and 1), Button1 is button 1 (kinds 4 and 5), Button3 is button 2
/// (kinds 2 and 3).
struct InteractorEvent {
  CTavoViewBase* Source = nullptr;  ///< the view that made the interactor
  bool ModifierC = false;
  bool ModifierA = false;  ///< flag A of a pointer event, or key 17 held
  bool ModifierB = false;  ///< flag B, or key 229 held
  int32_t KeyCode = 0, KeyValue = 0;
  int32_t X = 0, Y = 0;
  int32_t LastX = 0, LastY = 0;
  int32_t DeltaX = 0, DeltaY = 0;  ///< motion in one direction per axis
  uint64_t Time = 0, LastTime = 0;  ///< milliseconds of the current and previous position
  float SpeedX = 0, SpeedY = 0;     ///< pixels per second
  int32_t ButtonValue = 0;          ///< value of the last press: 1 for a double click
  int32_t Character = 0;            ///< the last character (kind 10)
  bool Button1Down = false;
  uint64_t Button1Time = 0;  ///< milliseconds of the last press
  int32_t Button1X = 0, Button1Y = 0;
  bool Button2Down = false;
  uint64_t Button2Time = 0;
  int32_t Button2X = 0, Button2Y = 0;
  bool Button3Down = false;
  uint64_t Button3Time = 0;
  int32_t Button3X = 0, Button3Y = 0;
  int16_t WheelDelta = 0;
};

/// Milliseconds of a monotonic clock.
using InteractionClock = uint64_t (*)();
uint64_t interaction_now_ms();

/// Holds the record, the styles (not owned, in insertion order) and the view (not owned).
/// Threads: the view's worker thread only; no lock.
class CWindowInteractorObject : public CTavoObject {
 public:
  explicit CWindowInteractorObject(CTavoViewBase* view);
  virtual ~CWindowInteractorObject() = default;
  CWindowInteractorObject(const CWindowInteractorObject&) = delete;
  CWindowInteractorObject& operator=(const CWindowInteractorObject&) = delete;

  /// Every style's size handler.
  virtual void SetSize(int width, int height);
  virtual CViewAgency* GetAgency() = 0;
  virtual double GetDesiredUpdateRate() = 0;
  virtual double GetStillUpdateRate() = 0;
  /// A view message to the agency; false without one.
  virtual bool InvokeEvent(ViewEvent* event) = 0;
  virtual bool InvokeEvent2(ViewEvent* event) = 0;

  CTavoViewBase* GetView() const { return view_; }
  int GetId() const { return id_; }
  void SetId(int id) { id_ = id; }
  const InteractorEvent& GetEvent() const { return event_; }
  const std::vector<CInteractorStyle*>& GetStyles() const { return styles_; }

  /// Null or listed: nothing; else appended and told its interactor.
  void AddStyle(CInteractorStyle* style);
  /// Replaces the first image style (or appends).
  void SetImageStyle(CInteractorStyleImage* style);
  CInteractorStyleImage* GetImageStyle() const;
  /// Every image style rebuilds its context menu (at the pointer place a, b, which the
  /// menus do not depend on); the last style's menu, valid until that style's next
  /// rebuild, or null when no image style is listed.
  const std::vector<ContextMenuItem>* ForwardToImageStyles(int a, int b);
  /// The operation to every enabled style, in list order.
  void SetOperation(int code, intptr_t value);
  /// The record to the view, then to every style (enabled or not).
  void DispatchEvent(int kind);
  /// A new position: history, modifiers, motion in one direction and speed. The same
  /// position changes nothing, the modifiers included.
  void UpdatePosition(int x, int y, int m1, int m2, int m3);
  /// Buttons 1, 2, 3 of the record held as given; each held one records its press time
  /// and place and resets the motion. Three false values only release.
  void PressButtons(bool b1, bool b2, bool b3, int x, int y);
  void SetButtonStates(bool b1, bool b2, bool b3);
  bool IsAnyButtonDown() const;
  void ResetMotion();
  void SetKey(int code, int value);
  void SetModifiers(int a, int b, int c);
  void SetCharacter(int character) { event_.Character = character; }
  void SetWheelDelta(int16_t delta) { event_.WheelDelta = delta; }
  static bool IsSameDirection(int a, int b);

  /// Marks a redraw pending; with a view the agency shows the renderer (command 123).
  void StartInteraction();
  /// Clears the mark; with a view the agency hides the renderer (command 124).
  void EndInteraction();
  bool IsInteracting() const { return interacting_; }

  /// Tests give a clock of their own; the record's times are wall-clock milliseconds.
  void TEST_SetClock(InteractionClock clock) { clock_ = clock ? clock : viewer_now_ms; }
  uint64_t Now() const { return clock_(); }

 protected:
  InteractorEvent event_;

 private:
  int id_ = -1;
  std::vector<CInteractorStyle*> styles_;
  CTavoViewBase* view_;
  bool interacting_ = false;
  InteractionClock clock_ = viewer_now_ms;
};
