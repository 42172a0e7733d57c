#include "public/kyui/KySpriteView.h"

#include <cmath>
#include <new>

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/EventMouse.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/ImageView.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace KyUI {

namespace {

constexpr int kListenerPriority = 100;
constexpr float kMaxDragScale = 10.0f;
constexpr float kMinDragScale = 0.1f;

}  // namespace

KySpriteView* KySpriteView::create() {
  return initAutoreleased(new (std::nothrow) KySpriteView());
}

KySpriteView::~KySpriteView() {
  removeTouchListener();
  removeMouseListener();
}

bool KySpriteView::init() {
  if (!ge::ui::Layout::init()) return false;
  setControlNode(this);
  image_ = ge::ui::ImageView::create();
  addChild(image_);
  imageName_.clear();
  imageType_ = kImageFile;
  setClippingEnabled(true);

  touchesListener_ = ge::EventListenerTouchAllAtOnce::create();
  touchesListener_->retain();
  touchesListener_->onTouchesBegan = [this](const std::vector<ge::Touch*>& t, ge::Event* e) {
    onTouchesBegan(t, e);
  };
  touchesListener_->onTouchesMoved = [this](const std::vector<ge::Touch*>& t, ge::Event* e) {
    onTouchesMoved(t, e);
  };
  touchesListener_->onTouchesEnded = [this](const std::vector<ge::Touch*>& t, ge::Event* e) {
    onTouchesEnded(t, e);
  };
  touchesListener_->onTouchesCancelled = [this](const std::vector<ge::Touch*>& t,
                                                ge::Event* e) { onTouchesCancelled(t, e); };
  if (ge::EventDispatcher* dispatcher = ge::getEventDispatcher())
    dispatcher->addEventListenerWithFixedPriority(touchesListener_, kListenerPriority);
  setTouchEnabled(true);
  setMouseEnabled(true, kListenerPriority);
  return true;
}

void KySpriteView::cleanup() {
  ge::ui::Layout::cleanup();
  removeTouchListener();
}

void KySpriteView::setTouchEnabled(bool enabled) {
  if (touchListener_ != nullptr)
    ge::ui::Layout::setTouchEnabled(enabled);
  else
    touchEnabled_ = enabled;
}

void KySpriteView::removeTouchListener() {
  if (touchesListener_ == nullptr) return;
  if (ge::EventDispatcher* dispatcher = ge::getEventDispatcher())
    dispatcher->removeEventListener(touchesListener_);
  touchesListener_->release();
  touchesListener_ = nullptr;
}

void KySpriteView::removeMouseListener() {
  if (mouseListener_ == nullptr) return;
  if (ge::EventDispatcher* dispatcher = ge::getEventDispatcher())
    dispatcher->removeEventListener(mouseListener_);
  mouseListener_->release();
  mouseListener_ = nullptr;
}

void KySpriteView::setImage(const std::string& name, int type) {
  imageName_ = name;
  imageType_ = type;
  const ge::Size& panel = getContentSize();
  image_->setPosition(ge::Vec2(panel.width * 0.5f, panel.height * 0.5f));
  if (type == kImageFrame) {
    image_->loadTexture(name, ge::ui::Widget::TextureResType::PLIST);
    const ge::Size frame = image_->getVirtualRendererSize();
    if (frame.width > 0.0f && frame.height > 0.0f)
      image_->setScale(std::min(panel.width / frame.width, panel.height / frame.height));
    return;
  }
  if (!name.empty() && ge::FileUtils::getInstance()->fileExists(name)) {
    loadImageAsync(image_, name, panel);
    return;
  }
  image_->setScale(1.0f);
  if (isToolSpriteSheetLoaded())
    image_->loadTexture(kNoPictureFrame, ge::ui::Widget::TextureResType::PLIST);
  else
    image_->loadTexture(kNoPictureFile, ge::ui::Widget::TextureResType::LOCAL);
}

float KySpriteView::getImageScale() const { return image_->getScale(); }

void KySpriteView::setImageScale(float scale) { image_->setScale(scale); }

void KySpriteView::moveImageBy(float dx, float dy) {
  image_->setPosition(image_->getPosition() + ge::Vec2(dx, dy));
}

void KySpriteView::disableInteraction() {
  removeTouchListener();
  setTouchEnabled(false);
  removeMouseListener();
}

void KySpriteView::setMouseEnabled(bool enabled, int priority) {
  removeMouseListener();
  if (!enabled) return;
  ge::EventDispatcher* dispatcher = ge::getEventDispatcher();
  if (dispatcher == nullptr) return;
  mouseListener_ = ge::EventListenerMouse::create();
  mouseListener_->retain();
  auto forward = [this](ge::Event* e) { onMouseEvent(static_cast<ge::EventMouse*>(e)); };
  mouseListener_->onMouseDown = forward;
  mouseListener_->onMouseUp = forward;
  mouseListener_->onMouseMove = forward;
  mouseListener_->onMouseScroll = forward;
  dispatcher->addEventListenerWithFixedPriority(mouseListener_, priority);
}

bool KySpriteView::showsOnScreen() const {
  for (const ge::Node* n = this; n != nullptr; n = n->getParent())
    if (!n->isVisible()) return false;
  return getParent() != nullptr;
}

void KySpriteView::onMouseEvent(ge::EventMouse* event) {
  if (!showsOnScreen()) return;
  const ge::Vec2 at = convertToNodeSpace(event->getLocationInView());
  const ge::Size& size = getContentSize();
  if (at.x < 0.0f || at.y < 0.0f || at.x > size.width || at.y > size.height) return;
  bool taken = false;
  switch (event->getMouseEventType()) {
    case ge::EventMouse::MouseEventType::MOUSE_DOWN:
    case ge::EventMouse::MouseEventType::MOUSE_MOVE: {
      previousMouse_ = convertToNodeSpace(event->getPreviousLocationInView());
      const int button = event->getMouseButton();
      leftHeld_ = button == 0;
      rightHeld_ = button == 1;
      middleHeld_ = button == 2;
      taken = event->getMouseEventType() == ge::EventMouse::MouseEventType::MOUSE_DOWN
                  ? onMouseDown(at.x, at.y)
                  : onMouseMove(at.x, at.y);
      break;
    }
    case ge::EventMouse::MouseEventType::MOUSE_UP:
      taken = onMouseUp(at.x, at.y);
      break;
    case ge::EventMouse::MouseEventType::MOUSE_SCROLL:
      taken = onMouseScroll(at.x, at.y, event->getScrollY());
      break;
    default:
      break;
  }
  if (taken) event->stopPropagation();
}

bool KySpriteView::onMouseScroll(float /*x*/, float /*y*/, float amount) {
  if (!isTouchEnabled()) return false;
  const double scale = getImageScale();
  if (amount < 0.0f)
    setImageScale(static_cast<float>(scale * 1.1));
  else if (amount > 0.0f)
    setImageScale(static_cast<float>(scale * 0.9));
  return true;
}

bool KySpriteView::onMouseDown(float /*x*/, float /*y*/) { return true; }

bool KySpriteView::onMouseUp(float /*x*/, float /*y*/) { return false; }

bool KySpriteView::onMouseMove(float x, float y) {
  if (!isTouchEnabled()) return false;
  const ge::Vec2 d = ge::Vec2(x, y) - previousMouse_;
  if (rightHeld_) {
    if (std::fabs(d.y) > std::fabs(d.x)) {
      const float factor = d.y > 0.0f ? 1.05f : 0.95f;
      const float s = getImageScale();
      const bool stops = factor > 1.0f ? s > kMaxDragScale : s < kMinDragScale;
      if (!stops) setImageScale(factor * s);
    }
    return true;
  }
  if (leftHeld_) {
    moveImageBy(d.x, d.y);
    return true;
  }
  return false;
}

// Touch gestures belong to the image interactor, which is not part of the library yet.
void KySpriteView::onTouchesBegan(const std::vector<ge::Touch*>&, ge::Event*) {}
void KySpriteView::onTouchesMoved(const std::vector<ge::Touch*>&, ge::Event*) {}
void KySpriteView::onTouchesEnded(const std::vector<ge::Touch*>&, ge::Event*) {}
void KySpriteView::onTouchesCancelled(const std::vector<ge::Touch*>&, ge::Event*) {}

}  // namespace KyUI
