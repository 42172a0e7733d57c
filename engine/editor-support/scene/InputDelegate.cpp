/*
 * Turns on/off requests into listeners on the shared event dispatcher, whose lambdas forward each
 * event to the virtual handlers of this object. Each setter returns early when its value is
 * unchanged, takes down the old listener through removeListener and registers a new one only when
 * switching on. Touch also depends on mode and priority, so a change of either rebuilds its
 * listener. The lambdas capture this, so no listener may outlive the delegate.
 */
#include "engine/editor-support/scene/InputDelegate.h"

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerAcceleration.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/platform/Device.h"
#include "engine/platform/EventDispatcherHooks.h"

namespace studio {

InputDelegate::~InputDelegate() {
  // The listeners go before the dispatcher is released, because removeListener still needs
  // dispatcher_ to unregister them.
  removeListener(&touchListener_);
  removeListener(&keyboardListener_);
  removeListener(&accelerationListener_);
  ge::Device::setAccelerometerEnabled(false);
  if (dispatcher_) dispatcher_->release();
}

// Fetched on first use; while there is no dispatcher the pointer stays null and the next call
// tries again.
ge::EventDispatcher* InputDelegate::dispatcher() {
  if (!dispatcher_) {
    dispatcher_ = ge::getEventDispatcher();
    if (dispatcher_) dispatcher_->retain();
  }
  return dispatcher_;
}

// Takes the address of the member so that it can clear it too; an empty slot is accepted, which
// lets callers skip the check.
void InputDelegate::removeListener(ge::EventListener** listener) {
  if (*listener && dispatcher_) dispatcher_->removeEventListener(*listener);
  *listener = nullptr;
}

void InputDelegate::setTouchEnabled(bool value) {
  if (value == touchEnabled_) return;
  touchEnabled_ = value;
  if (!value) {
    removeListener(&touchListener_);
    return;
  }
  ge::EventDispatcher* events = dispatcher();
  if (!events) return;
  ge::EventListener* listener = nullptr;
  if (touchMode_ != 0) {
    auto* one = ge::EventListenerTouchOneByOne::create();
    if (!one) return;
    // A touch that onTouchBegan claims by returning true is not passed on to later listeners.
    one->setSwallowTouches(true);
    one->onTouchBegan = [this](ge::Touch* t, ge::Event* e) { return onTouchBegan(t, e); };
    one->onTouchMoved = [this](ge::Touch* t, ge::Event* e) { onTouchMoved(t, e); };
    one->onTouchEnded = [this](ge::Touch* t, ge::Event* e) { onTouchEnded(t, e); };
    one->onTouchCancelled = [this](ge::Touch* t, ge::Event* e) { onTouchCancelled(t, e); };
    listener = one;
  } else {
    auto* all = ge::EventListenerTouchAllAtOnce::create();
    if (!all) return;
    using Touches = const std::vector<ge::Touch*>&;
    all->onTouchesBegan = [this](Touches t, ge::Event* e) { onTouchesBegan(t, e); };
    all->onTouchesMoved = [this](Touches t, ge::Event* e) { onTouchesMoved(t, e); };
    all->onTouchesEnded = [this](Touches t, ge::Event* e) { onTouchesEnded(t, e); };
    all->onTouchesCancelled = [this](Touches t, ge::Event* e) { onTouchesCancelled(t, e); };
    listener = all;
  }
  events->addEventListenerWithFixedPriority(listener, touchPriority_);
  touchListener_ = listener;
}

void InputDelegate::setAccelerometerEnabled(bool value) {
  if (value == accelerometerEnabled_) return;
  accelerometerEnabled_ = value;
  // Runs for both values, so the slot is empty before a new listener is stored in it.
  removeListener(&accelerationListener_);
  ge::Device::setAccelerometerEnabled(value);
  if (!value) return;
  ge::EventDispatcher* events = dispatcher();
  if (!events) return;
  auto* listener = ge::EventListenerAcceleration::create(
      [this](ge::Acceleration* a, ge::Event* e) { onAcceleration(a, e); });
  if (!listener) return;
  // The priority is fixed at -1 here; setTouchPriority has no effect on it.
  events->addEventListenerWithFixedPriority(listener, -1);
  accelerationListener_ = listener;
}

void InputDelegate::setKeypadEnabled(bool value) {
  if (value == keypadEnabled_) return;
  keypadEnabled_ = value;
  removeListener(&keyboardListener_);
  if (!value) return;
  ge::EventDispatcher* events = dispatcher();
  if (!events) return;
  auto* listener = ge::EventListenerKeyboard::create();
  if (!listener) return;
  listener->onKeyPressed = [this](ge::EventKeyboard::KeyCode k, ge::Event* e) {
    onKeyPressed(k, e);
  };
  listener->onKeyReleased = [this](ge::EventKeyboard::KeyCode k, ge::Event* e) {
    onKeyReleased(k, e);
  };
  events->addEventListenerWithFixedPriority(listener, -1);
  keyboardListener_ = listener;
}

void InputDelegate::setTouchMode(int mode) {
  if (mode == touchMode_) return;
  touchMode_ = mode;
  // Off then on, since setTouchEnabled(true) alone would return early with touch already on. Going
  // from mode 0 to 1 thus swaps the all-at-once listener for a one-by-one listener.
  if (touchEnabled_) {
    setTouchEnabled(false);
    setTouchEnabled(true);
  }
}

void InputDelegate::setTouchPriority(int priority) {
  if (priority == touchPriority_) return;
  touchPriority_ = priority;
  if (touchEnabled_) {
    setTouchEnabled(false);
    setTouchEnabled(true);
  }
}

}  // namespace studio
