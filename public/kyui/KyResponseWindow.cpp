/*
 * Builds a window-sized layer that claims input through three scene-graph listeners, for touch,
 * mouse and keys. A shared counter gives each window its z-order during init, and children are
 * then restacked relative to it so that their listeners come before the window's own. The touch
 * handlers share a flag that links the start of a touch to its end, which is what closing on touch
 * depends on.
 */
#include "public/kyui/KyResponseWindow.h"

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "public/kyui/KyCreate.h"

namespace KyUI {
namespace {

constexpr int kZOrderStep = 20000;
int s_lastZOrder = 0;  // main thread

}  // namespace

KyResponseWindow* KyResponseWindow::create() {
  return initAutoreleased(new KyResponseWindow());
}

KyResponseWindow::~KyResponseWindow() {
  ge::EventDispatcher* dispatcher = getEventDispatcher();
  // The listeners capture or belong to this window, so they leave the dispatcher before the
  // retained references are dropped. A pointer is still null when init returned early.
  for (ge::EventListener* listener : {static_cast<ge::EventListener*>(touchListener_),
                                      static_cast<ge::EventListener*>(mouseListener_),
                                      static_cast<ge::EventListener*>(keyListener_)}) {
    if (listener == nullptr) continue;
    if (dispatcher != nullptr) dispatcher->removeEventListener(listener);
    listener->release();
  }
}

bool KyResponseWindow::init() {
  const ge::Size size = ge::Director::getInstance()->getWinSize();
  if (!ge::LayerColor::initWithColor(ge::Color4B(22, 22, 22, 100), size.width, size.height))
    return false;
  // The first window gets 20000 and the second 40000, which leaves room between them for the
  // children's raised z-orders.
  s_lastZOrder += kZOrderStep;
  setLocalZOrder(s_lastZOrder);
  ge::EventDispatcher* dispatcher = getEventDispatcher();
  if (dispatcher == nullptr) return false;

  touchListener_ = ge::EventListenerTouchOneByOne::create();
  touchListener_->retain();
  touchListener_->setSwallowTouches(true);
  touchListener_->onTouchBegan = [this](ge::Touch* touch, ge::Event*) {
    // Returning true claims touches outside the window too; the flag only records whether the end
    // of this one may close it.
    touchBeganInside_ = inside(touch->getLocation());
    return true;
  };
  touchListener_->onTouchEnded = [this](ge::Touch*, ge::Event*) {
    // closeOnTouch is read when the touch ends, so it can be set at any time after creation.
    if (!closeOnTouch || !touchBeganInside_) return;
    touchBeganInside_ = false;
    // The dispatcher is still using this window's listener.
    retain();
    // Removal from the parent may drop the last other reference. The extra one lasts until the
    // autorelease pool drains, so the window and this running callback outlive the call.
    autorelease();
    removeFromParent();
  };
  dispatcher->addEventListenerWithSceneGraphPriority(touchListener_, this);

  mouseListener_ = ge::EventListenerMouse::create();
  mouseListener_->retain();
  auto swallow = [](ge::Event* event) { event->stopPropagation(); };
  mouseListener_->onMouseDown = swallow;
  mouseListener_->onMouseUp = swallow;
  mouseListener_->onMouseMove = swallow;
  mouseListener_->onMouseScroll = swallow;
  dispatcher->addEventListenerWithSceneGraphPriority(mouseListener_, this);

  keyListener_ = ge::EventListenerKeyboard::create();
  keyListener_->retain();
  keyListener_->onKeyPressed = [](ge::EventKeyboard::KeyCode, ge::Event* event) {
    event->stopPropagation();
  };
  keyListener_->onKeyReleased = keyListener_->onKeyPressed;
  dispatcher->addEventListenerWithSceneGraphPriority(keyListener_, this);
  return true;
}

void KyResponseWindow::addChild(ge::Node* child, int localZOrder, int tag) {
  ge::LayerColor::addChild(child, localZOrder, tag);
  stackAbove(child);
}

void KyResponseWindow::addChild(ge::Node* child, int localZOrder, const std::string& name) {
  ge::LayerColor::addChild(child, localZOrder, name);
  stackAbove(child);
}

void KyResponseWindow::stackAbove(ge::Node* child) {
  if (child == nullptr || child->getParent() != this) return;  // refused
  // A child added with z-order 5 to a window at 20000 ends at 20006. The extra 1 puts a child
  // added with 0 above the window itself.
  child->setLocalZOrder(getLocalZOrder() + child->getLocalZOrder() + 1);
  child->stackChildrenZOrder();
}

bool KyResponseWindow::inside(const ge::Vec2& worldPoint) const {
  const ge::Vec2 local = convertToNodeSpace(worldPoint);
  const ge::Size& size = getContentSize();
  return local.x >= 0 && local.y >= 0 && local.x < size.width && local.y < size.height;
}

}  // namespace KyUI
