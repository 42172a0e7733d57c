#pragma once

#include <vector>

#include "engine/base/EventKeyboard.h"

namespace ge {
struct Acceleration;
class Event;
class EventDispatcher;
class EventListener;
class Touch;
}  // namespace ge

namespace studio {

/// Switches touch, keyboard and accelerometer listeners on and off; each input arrives at
/// an overridable handler. Touch mode 0 delivers all touches at once, any other value one
/// at a time (swallowed). The listeners are registered with the process's event
/// dispatcher, which is kept (retained) while the delegate lives.
/// Threads: main thread only.
class InputDelegate {
 public:
  InputDelegate() = default;
  InputDelegate(const InputDelegate&) = delete;
  InputDelegate& operator=(const InputDelegate&) = delete;
  /// Removes the touch, keyboard and acceleration listeners; the accelerometer goes off.
  virtual ~InputDelegate();

  virtual bool isTouchEnabled() const { return touchEnabled_; }
  virtual void setTouchEnabled(bool value);
  virtual bool isAccelerometerEnabled() const { return accelerometerEnabled_; }
  virtual void setAccelerometerEnabled(bool value);
  virtual bool isKeypadEnabled() const { return keypadEnabled_; }
  virtual void setKeypadEnabled(bool value);
  /// A change while touch is on rebuilds the touch listener.
  virtual void setTouchMode(int mode);
  virtual int getTouchMode() const { return touchMode_; }
  virtual void setTouchPriority(int priority);
  virtual int getTouchPriority() const { return touchPriority_; }

  virtual void onAcceleration(ge::Acceleration*, ge::Event*) {}
  virtual void onKeyPressed(ge::EventKeyboard::KeyCode, ge::Event*) {}
  virtual void onKeyReleased(ge::EventKeyboard::KeyCode, ge::Event*) {}
  /// Claims the touch.
  virtual bool onTouchBegan(ge::Touch*, ge::Event*) { return true; }
  virtual void onTouchMoved(ge::Touch*, ge::Event*) {}
  virtual void onTouchEnded(ge::Touch*, ge::Event*) {}
  virtual void onTouchCancelled(ge::Touch*, ge::Event*) {}
  virtual void onTouchesBegan(const std::vector<ge::Touch*>&, ge::Event*) {}
  virtual void onTouchesMoved(const std::vector<ge::Touch*>&, ge::Event*) {}
  virtual void onTouchesEnded(const std::vector<ge::Touch*>&, ge::Event*) {}
  virtual void onTouchesCancelled(const std::vector<ge::Touch*>&, ge::Event*) {}

  /// The listeners now registered (null when off), for inspection.
  ge::EventListener* touchListener() const { return touchListener_; }
  ge::EventListener* keyboardListener() const { return keyboardListener_; }
  ge::EventListener* accelerationListener() const { return accelerationListener_; }

 private:
  ge::EventDispatcher* dispatcher();
  void removeListener(ge::EventListener** listener);

  bool touchEnabled_ = false;
  ge::EventListener* touchListener_ = nullptr;
  bool accelerometerEnabled_ = false;
  ge::EventListener* accelerationListener_ = nullptr;
  bool keypadEnabled_ = false;
  ge::EventListener* keyboardListener_ = nullptr;
  int touchPriority_ = -1;
  int touchMode_ = 0;
  ge::EventDispatcher* dispatcher_ = nullptr;  // retained once a listener is registered
};

}  // namespace studio
