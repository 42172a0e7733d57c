/*
 * Routes mouse events to the panel's hooks and ties its listeners and HTTP requests to its
 * lifetime. setMouseEnabled registers one handler for four event kinds; handleMouse lets locate
 * decide whether the event counts, records the previous point and the buttons, calls the hook and
 * stops propagation when it answers true. cleanup and the destructor share releasePanel, which
 * therefore has to tolerate running twice.
 */
#include "public/kyui/KyLayout.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/2d/Camera.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventMouse.h"
#include "public/kyui/KyCreate.h"

namespace KyUI {

KyLayout* KyLayout::create() { return initAutoreleased(new KyLayout()); }

// The engine layout's own cleanup has run by the time a removed layout goes; the rest
// runs again here for a layout destroyed without it.
KyLayout::~KyLayout() { releasePanel(); }

bool KyLayout::init() {
  if (!ge::ui::Layout::init()) return false;
  setControlNode(this);
  setHttpOwner(this);
  setTouchEnabled(false);
  return true;
}

void KyLayout::cleanup() {
  releasePanel();
  ge::ui::Layout::cleanup();
}

void KyLayout::releasePanel() {
  setTouchEnabled(false);
  setMouseEnabled(false, 0);
  cancelHttpRequests();
}

void KyLayout::setMouseEnabled(bool enabled, int priority) {
  // An existing listener goes first even when enabling, so a second call replaces it, for instance
  // with another priority, instead of delivering each event twice.
  if (mouseListener_ != nullptr) {
    if (ge::EventDispatcher* dispatcher = getEventDispatcher())
      dispatcher->removeEventListener(mouseListener_);
    mouseListener_->release();
    mouseListener_ = nullptr;
  }
  if (!enabled) return;
  ge::EventDispatcher* dispatcher = getEventDispatcher();
  if (dispatcher == nullptr) return;
  mouseListener_ = ge::EventListenerMouse::create();
  mouseListener_->retain();
  auto handler = [this](ge::Event* event) { handleMouse(static_cast<ge::EventMouse*>(event)); };
  mouseListener_->onMouseDown = handler;
  mouseListener_->onMouseUp = handler;
  mouseListener_->onMouseMove = handler;
  mouseListener_->onMouseScroll = handler;
  if (priority == 0)
    dispatcher->addEventListenerWithSceneGraphPriority(mouseListener_, this);
  else
    dispatcher->addEventListenerWithFixedPriority(mouseListener_, priority);
}

bool KyLayout::onMouseScroll(float, float, float) { return false; }
bool KyLayout::onMouseDown(float, float) { return false; }
bool KyLayout::onMouseUp(float, float) { return false; }
bool KyLayout::onMouseMove(float, float) { return false; }

// Unknown buttons give 0, so a move without a button leaves the mask as it was when it is or-ed
// in.
int KyLayout::buttonFlag(int button) {
  switch (button) {
    case 0: return kLeftButton;
    case 1: return kRightButton;
    case 2: return kMiddleButton;
    default: return 0;
  }
}

bool KyLayout::locate(const ge::Vec2& glPoint, ge::Vec2* local) const {
  for (const ge::Node* node = this; node != nullptr; node = node->getParent())
    if (!node->isVisible()) return false;
  // The layout's own mask, not its descendants': a layout whose children are drawn by
  // cameras of their own would otherwise take one event once per camera of the walk.
  if (const ge::Camera* camera = ge::Camera::getVisitingCamera()) {
    // Through uint16_t, bit 15 becomes 32768 and not a sign-extended negative int.
    const int flag = static_cast<int>(static_cast<uint16_t>(camera->getCameraFlag()));
    const std::vector<int>& flags = getCameraFlags();
    if (std::find(flags.begin(), flags.end(), flag) == flags.end()) return false;
  }
  *local = convertToNodeSpace(glPoint);
  const ge::Size& size = getContentSize();
  // Strict on all four sides: in a 100 by 50 layout x = 0 and x = 100 both miss, and a layout of
  // size zero takes no event.
  return local->x > 0 && local->y > 0 && local->x < size.width && local->y < size.height;
}

void KyLayout::handleMouse(ge::EventMouse* event) {
  ge::Vec2 point;
  if (!locate(event->getLocationInView(), &point)) return;
  bool taken = false;
  switch (event->getMouseEventType()) {
    case ge::EventMouse::MouseEventType::MOUSE_DOWN:
      previousMouse_ = point;
      mouseButtons_ = buttonFlag(event->getMouseButton());
      taken = onMouseDown(point.x, point.y);
      break;
    case ge::EventMouse::MouseEventType::MOUSE_MOVE:
      // A move converts the event's own previous location, so the hook can compute a drag
      // distance; down and up store the current point, which makes that distance zero.
      previousMouse_ = convertToNodeSpace(event->getPreviousLocationInView());
      mouseButtons_ |= buttonFlag(event->getMouseButton());
      taken = onMouseMove(point.x, point.y);
      break;
    case ge::EventMouse::MouseEventType::MOUSE_UP:
      previousMouse_ = point;
      // The mask is cleared after the hook, so onMouseUp can still read which buttons were held.
      taken = onMouseUp(point.x, point.y);
      mouseButtons_ = 0;
      break;
    case ge::EventMouse::MouseEventType::MOUSE_SCROLL:
      taken = onMouseScroll(point.x, point.y, event->getScrollY());
      break;
    default:
      break;
  }
  if (taken) event->stopPropagation();
}

}  // namespace KyUI
