/*
 * Owns the process's one connected dispatcher and fills the engine hooks with lambdas that forward
 * to it. Window input arrives as plain numbers or touch pointers, is wrapped in an event on the
 * stack and goes straight to dispatchEvent, so a listener must not keep the event after its
 * callback. Connect and disconnect mirror each other: a hook set in one has to be emptied in the
 * other.
 */
#include "engine/base/EventDispatcherHooks.h"

#include "engine/base/Director.h"
#include "engine/base/EngineHooks.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/EventMouse.h"
#include "engine/base/EventTouch.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/base/Touch.h"

namespace ge {

namespace {

EventDispatcher* s_dispatcher = nullptr;

// With no director there is nothing to convert by, so the point comes back unchanged.
Vec2 toGL(const Vec2& point) {
  return Director::exists() ? Director::getInstance()->convertToGL(point) : point;
}

Vec2 toUI(const Vec2& point) {
  return Director::exists() ? Director::getInstance()->convertToUI(point) : point;
}

}  // namespace

EventDispatcher* getEventDispatcher() { return s_dispatcher; }

EventDispatcher* connectEventDispatcher() {
  // A repeated call leaves the hooks alone and takes no further reference.
  if (s_dispatcher != nullptr) return s_dispatcher;
  s_dispatcher = new EventDispatcher();
  EventDispatcher* d = s_dispatcher;
  EngineHooks& hooks = engineHooks();
  // The lambdas capture the bare pointer without retaining it, so they must not outlive the
  // dispatcher's reference held here.
  hooks.dispatchCustomEvent = [d](const char* name, void* userData) {
    d->dispatchCustomEvent(name, userData);
  };
  hooks.setTouchDispatchEnabled = [d](bool on) { d->setTouchDispatchEnabled(on); };
  hooks.setEventDispatcherEnabled = [d](bool on) { d->setEnabled(on); };
  hooks.removeAllEventListeners = [d] { d->removeAllEventListeners(); };
  hooks.createTouch = [] { return new Touch(); };
  hooks.setTouchInfo = [](Touch* t, int id, float x, float y) { t->setTouchInfo(id, x, y); };
  hooks.releaseTouch = [](Touch* t) { t->release(); };
  hooks.dispatchTouches = [d](int code, const std::vector<Touch*>& touches) {
    EventTouch event;
    // The cast checks nothing: the window's code must already match an EventCode value.
    event.setEventCode(static_cast<EventTouch::EventCode>(code));
    event.setTouches(touches);
    d->dispatchEvent(&event);
  };
  hooks.dispatchMouse = [d](int type, float x, float y, int button, float scrollX,
                            float scrollY) {
    EventMouse event(static_cast<EventMouse::MouseEventType>(type));
    event.setCursorPosition(x, y);
    event.setMouseButton(button);
    event.setScrollData(scrollX, scrollY);
    d->dispatchEvent(&event);
  };
  hooks.dispatchKeyboard = [d](int keyCode, bool pressed) {
    EventKeyboard event(static_cast<EventKeyboard::KeyCode>(keyCode), pressed);
    d->dispatchEvent(&event);
  };
  hooks.imeDeleteBackward = [] { IMEDispatcher::sharedDispatcher()->dispatchDeleteBackward(); };
  hooks.imeInsertText = [](const char* text, size_t length) {
    IMEDispatcher::sharedDispatcher()->dispatchInsertText(text, length);
  };
  Touch::setViewConversions(toGL, toUI);
  return s_dispatcher;
}

void disconnectEventDispatcher() {
  if (s_dispatcher == nullptr) return;
  EngineHooks& hooks = engineHooks();
  hooks.dispatchCustomEvent = nullptr;
  hooks.setTouchDispatchEnabled = nullptr;
  hooks.setEventDispatcherEnabled = nullptr;
  hooks.removeAllEventListeners = nullptr;
  hooks.createTouch = nullptr;
  hooks.setTouchInfo = nullptr;
  hooks.releaseTouch = nullptr;
  hooks.dispatchTouches = nullptr;
  hooks.dispatchMouse = nullptr;
  hooks.dispatchKeyboard = nullptr;
  hooks.imeDeleteBackward = nullptr;
  hooks.imeInsertText = nullptr;
  Touch::setViewConversions(nullptr, nullptr);
  // Comes after the hooks are emptied, because their lambdas point at this object. Nulling the
  // pointer then lets a later connect build a new dispatcher.
  s_dispatcher->release();
  s_dispatcher = nullptr;
}

}  // namespace ge
