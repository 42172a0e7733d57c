/*
 * Owns the process's event dispatcher and, while it is connected, has touches convert their points
 * through the director. Connecting twice returns the same dispatcher, and disconnecting without
 * one does nothing.
 */
#include "engine/platform/EventDispatcherHooks.h"

#include "engine/base/EventDispatcher.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"

namespace ge {

namespace {

// Touches convert through the director while it exists.
class DirectorTouchView : public TouchView {
 public:
  Vec2 convertToGL(const Vec2& point) const override {
    return Director::exists() ? Director::getInstance()->convertToGL(point) : point;
  }
  Vec2 convertToUI(const Vec2& point) const override {
    return Director::exists() ? Director::getInstance()->convertToUI(point) : point;
  }
};

EventDispatcher* s_dispatcher = nullptr;
const DirectorTouchView s_touchView;

}  // namespace

EventDispatcher* getEventDispatcher() { return s_dispatcher; }

EventDispatcher* connectEventDispatcher() {
  if (s_dispatcher != nullptr) return s_dispatcher;
  s_dispatcher = new EventDispatcher();
  Touch::setView(&s_touchView);
  return s_dispatcher;
}

void disconnectEventDispatcher() {
  if (s_dispatcher == nullptr) return;
  // Touches let go of the view before the dispatcher is released; clearing the pointer afterwards
  // lets a later connect make a new dispatcher.
  Touch::setView(nullptr);
  s_dispatcher->release();
  s_dispatcher = nullptr;
}

}  // namespace ge
