#pragma once
#include <cstdint>
#include <vector>

#include "engine/base/Touch.h"
#include "engine/base/Vector.h"
#include "engine/math/Vec2.h"
#include "public/imageSDK/viewer/rzObject.h"

namespace ge {
class Event;
}  // namespace ge

namespace rzImageSDK {

class rzRenderWindowBase;

/// The gesture recogniser of one render window. The window hands it every touch batch;
/// it decides which window owns a touch sequence (one interactor of the process at a
/// time, so a drag that leaves its viewport never acts on the neighbour), splits the
/// sequence into single-touch and two-touch gestures, measures time and distance and
/// calls one virtual slot per recognised event. It posts only 9134 (view activated) when
/// it takes a sequence; subclasses turn the slots into viewer messages.
///
/// Stored touches are copies made at the press (one per touch id) and hold where each
/// touch of the gesture started. Times come from a monotonic clock in 64-bit
/// microseconds (TEST_setClock replaces it, for replaying recorded gestures).
///
/// Main thread only.
class rzInteractorBase : public rzObject {
 public:
  /// Microseconds of a monotonic clock.
  using Clock = int64_t (*)();

  enum Kind { kKindBase = 0, kKindImage = 1, kKindTrackVR = 2 };

  /// Autoreleased; null when init fails.
  static rzInteractorBase* create();
  ~rzInteractorBase() override;

  /// Releases the window; gives the capture up when this interactor holds it.
  void clear() override;
  bool init() override;
  /// Retains the window (null allowed) and releases the previous one.
  virtual void setRenderWindow(rzRenderWindowBase* window);
  rzRenderWindowBase* getRenderWindow() const { return window_; }
  int getKind() const { return kind_; }

  /// The window's touch batches. Began answers whether this interactor owns the sequence.
  bool onTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event* event);
  void onTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event* event);
  void onTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event* event);
  void onTouchesCancelled(const std::vector<ge::Touch*>& touches, ge::Event* event);

  /// Turning a switch on prepares the two-touch gesture again.
  void setPanEnabled(bool enabled);
  void setPinchEnabled(bool enabled);
  void setRotateEnabled(bool enabled);
  bool isSingleTouchMode() const { return singleTouchMode_; }
  bool isTapCandidate() const { return tapCandidate_; }
  int getStoredTouchCount() const { return static_cast<int>(touches_.size()); }

  static bool isTouchCaptured();
  /// Object id of the interactor that owns the current sequence, 0 when none.
  static int getTouchOwnerId();
  /// Null restores the monotonic system clock.
  static void TEST_setClock(Clock clock);
  static int64_t nowMicroseconds();

 protected:
  rzInteractorBase() = default;

  // Event slots; points "in node space" are in the window's node space.
  virtual void onSingleTouchBegan(ge::Touch*) {}
  virtual void onSingleTouchMoved(ge::Touch* touch);
  virtual void onSingleTouchEnded(ge::Touch* touch);
  virtual void onSingleTouchCancelled(ge::Touch*) {}
  virtual void onMultiTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onMultiTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onMultiTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onMultiTouchesCancelled(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onDoubleTap(const ge::Vec2&) {}
  virtual void onPan(const ge::Vec2&) {}
  virtual void onPinch(float) {}
  virtual void onRotate(float) {}
  virtual void onFlick(const ge::Vec2&, const ge::Vec2&) {}
  virtual void onTap(const ge::Vec2&) {}
  virtual void onDrag(const ge::Vec2&, float) {}

  /// Zero pan, start distance and direction of the two stored touches.
  void prepareGesture();
  void beginSingleTouch(ge::Touch* touch);
  /// Whole milliseconds since the last single-touch start.
  int64_t elapsedMilliseconds() const;
  ge::Vec2 toNodeSpace(const ge::Vec2& location) const;
  bool ownsSequence() const;
  /// Updates the copy of each touch's id to its location, or stores a new copy.
  void storeTouches(const std::vector<ge::Touch*>& touches);
  ge::Touch* storedTouch(int id) const;
  void releaseTouches() { touches_.clear(); }
  /// The end or cancel of touches; the capture goes when none is left.
  void liftTouches(const std::vector<ge::Touch*>& touches, ge::Event* event, bool cancelled);
  /// Capture given up when no stored touch is left.
  void endSequenceIfEmpty();

  int kind_ = kKindBase;
  rzRenderWindowBase* window_ = nullptr;  // retained
  bool hasStartTime_ = false;
  int64_t lastStartTime_ = 0;             // microseconds
  ge::Vec2 startLocation_;
  bool singleTouchMode_ = true;
  ge::Vector<ge::Touch*> touches_;
  bool pinchEnabled_ = true;
  bool panEnabled_ = true;
  bool rotateEnabled_ = true;
  float pinchScale_ = 1.0f;
  float pinchStartDistance_ = 0.0f;
  ge::Vec2 panTotal_;
  ge::Vec2 rotateStartDirection_;
  float rotateLastAngle_ = 0.0f;
  bool tapCandidate_ = false;
};

}  // namespace rzImageSDK
