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
  kEventCharacter = 10,  ///< the character is the record's userValue
  kEventPointerMove = 11,
  kEventWheelForward = 12,
  kEventWheelBackward = 13,
};

struct ButtonState {
  bool held = false;
  uint64_t pressTime = 0;
  int32_t pressX = 0, pressY = 0;
};

/// Copied by value to the view and to every style with each event. Buttons: 0 carries
/// double clicks (repeatCount 1), 1 and 2 never.
struct InteractionEvent {
  CTavoViewBase* view = nullptr;
  bool modifier3 = false;
  bool modifier1 = false;  ///< flag A of a pointer event, or key 17 held
  bool modifier2 = false;  ///< flag B, or key 229 held
  int32_t keyCode = 0, keyValue = 0;
  int32_t x = 0, y = 0;
  int32_t previousX = 0, previousY = 0;
  int32_t accumulatedDx = 0, accumulatedDy = 0;  ///< motion in one direction per axis
  uint64_t moveTime = 0, previousMoveTime = 0;   ///< milliseconds
  float velocityX = 0, velocityY = 0;            ///< pixels per second
  int32_t repeatCount = 0;
  int32_t userValue = 0;
  ButtonState button1State, button0State, button2State;
  int16_t wheelDelta = 0;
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
  const InteractionEvent& GetEvent() const { return event_; }
  const std::vector<CInteractorStyle*>& GetStyles() const { return styles_; }

  /// Null or listed: nothing; else appended and told its interactor.
  void AddStyle(CInteractorStyle* style);
  /// Replaces the first image style (or appends).
  void SetImageStyle(CInteractorStyleImage* style);
  CInteractorStyleImage* GetImageStyle() const;
  /// The operation to every enabled style, in list order.
  void SetOperation(int code, intptr_t value);
  /// The record to the view, then to every style (enabled or not).
  void DispatchEvent(int kind);
  /// A new position: history, modifiers, motion in one direction and speed. The same
  /// position changes nothing, the modifiers included.
  void UpdatePosition(int x, int y, int m1, int m2, int m3);
  /// Buttons 0, 1, 2 held as given; each held one records its press and resets motion.
  void PressButtons(bool b0, bool b1, bool b2, int x, int y);
  void SetButtonStates(bool b0, bool b1, bool b2);
  bool IsAnyButtonDown() const;
  void ResetMotion();
  void SetKey(int code, int value);
  void SetModifiers(int a, int b, int c);
  void SetCharacter(int character) { event_.userValue = character; }
  void SetWheelDelta(int delta) { event_.wheelDelta = static_cast<int16_t>(delta); }
  static bool IsSameDirection(int a, int b);

  /// Marks a redraw pending; with a view the agency shows the renderer (command 123).
  void StartInteraction();
  /// Clears the mark; with a view the agency hides the renderer (command 124).
  void EndInteraction();
  bool IsInteracting() const { return interacting_; }

  /// Tests give a clock of their own.
  void TEST_SetClock(InteractionClock clock) { clock_ = clock ? clock : interaction_now_ms; }
  uint64_t Now() const { return clock_(); }

 protected:
  InteractionEvent event_;

 private:
  int id_ = -1;
  std::vector<CInteractorStyle*> styles_;
  CTavoViewBase* view_;
  bool interacting_ = false;
  InteractionClock clock_ = interaction_now_ms;
};
