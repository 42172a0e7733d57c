/*
 * Turns raw touch events into drags, flicks, taps and double taps for one finger, and pan, pinch
 * and rotate steps for two. The first touch inside the window captures the sequence for one
 * interactor in the whole process, and the others refuse touches until it ends. Copies of the
 * touches are stored when they begin, and later events are matched to them by ID and measured
 * against them. A second finger switches from single to multi mode, which lasts until no stored
 * touch is left.
 */
#include "public/imageSDK/viewer/rzInteractorBase.h"

#include <cmath>
#include <ctime>

#include "engine/2d/Scene.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyNotificationCenter.h"

namespace rzImageSDK {

namespace {

// The one interactor of the process that owns the current touch sequence.
bool s_touchCaptured = false;
// Object ID of the capturing interactor, 0 while nothing is captured.
int s_touchOwnerId = 0;

// Monotonic time is used because a change of the wall clock would distort tap and flick durations.
int64_t monotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

rzInteractorBase::Clock s_clock = monotonicMicroseconds;

// Longest gap between the starts of two touches, inclusive; the end of the first touch plays no
// part.
constexpr int64_t kDoubleTapMs = 180;

}  // namespace

rzInteractorBase* rzInteractorBase::create() {
  auto* interactor = new rzInteractorBase();
  if (!interactor->init()) {
    delete interactor;
    return nullptr;
  }
  interactor->autorelease();
  return interactor;
}

// Gives up a capture still held, as otherwise the dead owner's ID would keep other interactors
// from taking touches.
rzInteractorBase::~rzInteractorBase() {
  rzInteractorBase::clear();
  releaseTouches();
}

bool rzInteractorBase::isTouchCaptured() { return s_touchCaptured; }
int rzInteractorBase::getTouchOwnerId() { return s_touchOwnerId; }
void rzInteractorBase::TEST_setClock(Clock clock) { s_clock = clock ? clock : monotonicMicroseconds; }
int64_t rzInteractorBase::nowMicroseconds() { return s_clock(); }

bool rzInteractorBase::init() {
  if (!rzObject::init()) return false;
  kind_ = kKindBase;
  setRenderWindow(nullptr);
  hasStartTime_ = false;
  lastStartTime_ = 0;
  singleTouchMode_ = true;
  pinchEnabled_ = panEnabled_ = rotateEnabled_ = true;
  return true;
}

void rzInteractorBase::clear() {
  rzObject::clear();
  setRenderWindow(nullptr);
  // Only the owner may reset the capture; clearing an idle interactor must not break another's
  // running sequence.
  if (s_touchOwnerId == getObjectID()) {
    s_touchCaptured = false;
    s_touchOwnerId = 0;
  }
}

void rzInteractorBase::setRenderWindow(rzRenderWindowBase* window) {
  // Retaining before releasing keeps the window alive when the same one is set again.
  if (window) window->retain();
  if (window_) window_->release();
  window_ = window;
}

void rzInteractorBase::setPanEnabled(bool enabled) {
  panEnabled_ = enabled;
  // Restarts the baselines of all enabled two-finger gestures, not just pan; does nothing unless
  // two touches are stored.
  if (enabled) prepareGesture();
}

void rzInteractorBase::setPinchEnabled(bool enabled) {
  pinchEnabled_ = enabled;
  if (enabled) prepareGesture();
}

void rzInteractorBase::setRotateEnabled(bool enabled) {
  rotateEnabled_ = enabled;
  if (enabled) prepareGesture();
}

int64_t rzInteractorBase::elapsedMilliseconds() const {
  // The largest value fails the upper time limits in onSingleTouchEnded, so no tap or flick comes
  // out before a first start time exists.
  if (!hasStartTime_) return INT64_MAX;
  return (s_clock() - lastStartTime_) / 1000;
}

ge::Vec2 rzInteractorBase::toNodeSpace(const ge::Vec2& location) const {
  return window_ ? window_->convertToNodeSpace(location) : location;
}

bool rzInteractorBase::ownsSequence() const {
  return s_touchCaptured && s_touchOwnerId == getObjectID();
}

ge::Touch* rzInteractorBase::storedTouch(int id) const {
  for (ge::Touch* copy : touches_)
    if (copy->getID() == id) return copy;
  return nullptr;
}

void rzInteractorBase::storeTouches(const std::vector<ge::Touch*>& touches) {
  for (ge::Touch* touch : touches) {
    const ge::Vec2 point = touch->getLocationInView();
    if (ge::Touch* copy = storedTouch(touch->getID())) {
      copy->setTouchInfo(touch->getID(), point.x, point.y);
      continue;
    }
    auto* copy = new ge::Touch();
    copy->setTouchInfo(touch->getID(), point.x, point.y);
    touches_.pushBack(copy);
    // The list holds its own reference, so the one from new is dropped here.
    copy->release();
  }
}

// Lifting one of two fingers leaves a stored touch, so the capture and multi mode both stay. The
// remaining finger then gives no drags until everything is lifted and a new sequence starts.
void rzInteractorBase::endSequenceIfEmpty() {
  if (!touches_.empty()) return;
  s_touchCaptured = false;
  s_touchOwnerId = 0;
  singleTouchMode_ = true;
}

// ---- Entry points -------------------------------------------------------------------------

bool rzInteractorBase::onTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event* event) {
  if (s_touchCaptured && s_touchOwnerId != getObjectID()) return false;
  if (window_ && window_->getScene() != ge::Director::getInstance()->getRunningScene())
    return false;
  if (s_touchCaptured) {
    storeTouches(touches);
  } else {
    // Without a window the size is zero, no point can pass the test below, and no sequence starts.
    const ge::Size size = window_ ? window_->getContentSize() : ge::Size::ZERO;
    bool inside = false;
    for (ge::Touch* touch : touches) {
      const ge::Vec2 p = toNodeSpace(touch->getLocation());
      // One touch strictly inside is enough to accept the whole group; points on the border don't
      // count.
      if (p.x > 0 && p.y > 0 && p.x < size.width && p.y < size.height) inside = true;
    }
    storeTouches(touches);
    if (!inside) {
      releaseTouches();
      return false;
    }
    s_touchCaptured = true;
    s_touchOwnerId = getObjectID();
    // Posted after the capture is set, so a receiver that asks for the owner finds this
    // interactor.
    KyUI::KyNotificationCenter::getInstance()->postNotification(this, kMsgViewActivated, nullptr,
                                                                window_, true);
  }
  tapCandidate_ = true;
  if (!singleTouchMode_) {
    onMultiTouchesBegan(touches, event);
  } else if (touches_.size() >= 2) {
    // The mode changes before the single touch is closed, and is tested again afterwards: if it
    // was turned back on meanwhile, the first finger starts over as a single touch.
    singleTouchMode_ = false;
    onSingleTouchEnded(touches_.at(0));
    tapCandidate_ = true;
    if (singleTouchMode_)
      beginSingleTouch(touches_.at(0));
    else
      onMultiTouchesBegan(touches, event);
  } else {
    beginSingleTouch(touches_.at(0));
  }
  return true;
}

// Compares start times: touches starting at 0 and 150 ms make a double tap, at 0 and 200 ms two
// single ones. A double tap replaces onSingleTouchBegan, and its start is recorded too, so a third
// quick touch counts as another.
void rzInteractorBase::beginSingleTouch(ge::Touch* touch) {
  panTotal_ = ge::Vec2::ZERO;
  startLocation_ = touch->getLocation();
  const int64_t now = s_clock();
  const bool doubleTap = hasStartTime_ && (now - lastStartTime_) / 1000 <= kDoubleTapMs;
  lastStartTime_ = now;
  hasStartTime_ = true;
  if (doubleTap)
    onDoubleTap(toNodeSpace(touch->getLocation()));
  else
    onSingleTouchBegan(touch);
}

void rzInteractorBase::onTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event* event) {
  if (!ownsSequence()) {
    releaseTouches();
    return;
  }
  if (!singleTouchMode_) {
    onMultiTouchesMoved(touches, event);
    return;
  }
  if (touches_.empty()) return;
  // Only the finger stored first drives single-touch moves.
  const int id = touches_.at(0)->getID();
  for (ge::Touch* touch : touches)
    if (touch->getID() == id) {
      onSingleTouchMoved(touch);
      return;
    }
}

void rzInteractorBase::onTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event* event) {
  liftTouches(touches, event, false);
}

void rzInteractorBase::onTouchesCancelled(const std::vector<ge::Touch*>& touches,
                                          ge::Event* event) {
  liftTouches(touches, event, true);
}

// Common path for lifted and cancelled touches. In single mode all stored touches are dropped,
// whichever finger was lifted, so the sequence ends; in multi mode the handler removes the lifted
// ones and the sequence ends once none remain.
void rzInteractorBase::liftTouches(const std::vector<ge::Touch*>& touches, ge::Event* event,
                                   bool cancelled) {
  if (!ownsSequence()) {
    releaseTouches();
    return;
  }
  if (singleTouchMode_) {
    const int id = touches_.empty() ? -1 : touches_.at(0)->getID();  // ids are not negative
    for (ge::Touch* touch : touches)
      if (touch->getID() == id) {
        if (cancelled)
          onSingleTouchCancelled(touch);
        else
          onSingleTouchEnded(touch);
        break;
      }
    releaseTouches();
  } else if (cancelled) {
    onMultiTouchesCancelled(touches, event);
  } else {
    onMultiTouchesEnded(touches, event);
  }
  endSequenceIfEmpty();
}

// ---- Single touch -------------------------------------------------------------------------

void rzInteractorBase::onSingleTouchMoved(ge::Touch* touch) {
  if (panEnabled_) {
    const int64_t elapsed = elapsedMilliseconds();
    const ge::Vec2 offset = touch->getLocation() - startLocation_;
    // onDrag gets the step since the last move, while speed is the average over the whole touch.
    // Offsets of 10 and then 30 give steps of 10 and 20; if 50 ms have passed at the second, speed
    // is 30 / 50 = 0.6 per millisecond.
    const ge::Vec2 increment = offset - panTotal_;
    panTotal_ = offset;
    const float speed = elapsed > 0 ? offset.length() / static_cast<float>(elapsed) : 0.0f;
    onDrag(increment, speed);
  }
  // Once cleared by more than 2 units of travel, the flag stays off until another touch begins.
  if (touch->getStartLocation().distance(touch->getLocation()) > 2.0f) tapCandidate_ = false;
}

void rzInteractorBase::onSingleTouchEnded(ge::Touch* touch) {
  const int64_t elapsed = elapsedMilliseconds();
  const ge::Vec2 offset = touch->getLocation() - startLocation_;
  const float length = offset.length();
  const ge::Vec2 point = toNodeSpace(touch->getLocation());
  // A flick is longer than 150 and shorter than 400 within 26 to 129 ms; a tap is shorter than 50
  // within 99 ms. So in 80 ms, 200 units is a flick, 10 a tap, and 100 neither.
  if (length < 400 && elapsed >= 26 && elapsed <= 129 && length > 150)
    onFlick(point, offset);
  else if (elapsed <= 99 && length < 50)
    onTap(point);
}

// ---- Two touches --------------------------------------------------------------------------

void rzInteractorBase::prepareGesture() {
  if (touches_.size() != 2) return;
  const ge::Vec2 a = touches_.at(0)->getLocation(), b = touches_.at(1)->getLocation();
  if (panEnabled_) panTotal_ = ge::Vec2::ZERO;
  if (pinchEnabled_) {
    pinchStartDistance_ = a.distance(b);
    pinchScale_ = 1.0f;
  }
  if (rotateEnabled_) {
    // Points from the second stored touch to the first; onMultiTouchesMoved must subtract in the
    // same order.
    rotateStartDirection_ = (a - b).getNormalized();
    rotateLastAngle_ = 0.0f;
  }
}

void rzInteractorBase::onMultiTouchesBegan(const std::vector<ge::Touch*>&, ge::Event*) {
  prepareGesture();
}

void rzInteractorBase::onMultiTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event*) {
  // Both fingers must be in the event; a move that reports just one is ignored.
  if (touches.size() != 2 || touches_.size() != 2) return;
  ge::Touch* first = touches[0];
  ge::Touch* second = touches[1];
  const int id0 = touches_.at(0)->getID(), id1 = touches_.at(1)->getID();
  if (rotateEnabled_) {
    // The event may list the fingers in either order; unswapped, the direction would be reversed
    // and the angle half a turn off.
    if (first->getID() == id1 && second->getID() == id0) std::swap(first, second);
    if (first->getID() != id0 || second->getID() != id1) return;
    const ge::Vec2 v = (first->getLocation() - second->getLocation()).getNormalized();
    const ge::Vec2& s = rotateStartDirection_;
    // The sign gives the sense of rotation: with s = (1, 0), v = (0, -1) gives cross 1 and an
    // angle of +pi/2, and v = (0, 1) gives -pi/2.
    const float cross = v.x * s.y - v.y * s.x;
    float angle = std::atan2(std::fabs(cross) + 1e-37f, v.x * s.x + v.y * s.y);
    if (cross < 0) angle = -angle;
    onRotate(angle - rotateLastAngle_);
    rotateLastAngle_ = angle;
  }
  if (pinchEnabled_) {
    const float d = first->getLocation().distance(second->getLocation());
    const float previous = pinchScale_;
    pinchScale_ = pinchStartDistance_ != 0.0f ? d / pinchStartDistance_ : 1.0f;
    // Rebuilds the previous finger distance, so onPinch gets the factor since the last move. From
    // a start of 100, distances 120 and 150 give 1.2 and then 150 / 120 = 1.25. A zero start
    // distance reports nothing.
    const float before = previous * pinchStartDistance_;
    if (before != 0.0f) onPinch(d / before);
  }
  if (panEnabled_) {
    ge::Touch* copy1 = storedTouch(first->getID());
    ge::Touch* copy2 = storedTouch(second->getID());
    if (!copy1 || !copy2) return;
    // Averages both fingers' travel from their stored positions, so opposite movements cancel and
    // an even pinch does not pan. Travels of (10, 0) and (20, 0) give (15, 0).
    const ge::Vec2 mid = ((first->getLocation() - copy1->getLocation()) +
                          (second->getLocation() - copy2->getLocation())) *
                         0.5f;
    const ge::Vec2 increment = mid - panTotal_;
    panTotal_ = mid;
    onPan(increment);
  }
}

void rzInteractorBase::onMultiTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event*) {
  for (ge::Touch* touch : touches)
    if (ge::Touch* copy = storedTouch(touch->getID())) touches_.eraseObject(copy);
  // If two fingers remain, for example after one of three lifts, their gesture starts from new
  // baselines.
  prepareGesture();
}

void rzInteractorBase::onMultiTouchesCancelled(const std::vector<ge::Touch*>& touches,
                                               ge::Event* event) {
  // The qualified call runs this class's removal directly, bypassing any override of the ended
  // handler.
  rzInteractorBase::onMultiTouchesEnded(touches, event);
}

}  // namespace rzImageSDK
