/*
 * Shows one picture in a clipped panel and changes its position and scale from mouse and touch
 * input. The mouse hooks zoom and pan the image directly, while touches arrive through a
 * dispatcher listener, are filtered down to those that began on this view, and go on to the
 * attached interactor. init has to succeed before the other calls, since it makes the image, the
 * listener and the interactor. The listener's callbacks capture this view, so cleanup,
 * disableInteraction and the destructor all drop it through one helper.
 */
#include "public/kyui/KySpriteView.h"

#include <cmath>
#include <new>

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Touch.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/ImageView.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace KyUI {

namespace {

constexpr int kListenerPriority = 100;
// These two bounds are tested by the right-drag zoom only; the wheel and setImageScale do not
// consult them.
constexpr float kMaxDragScale = 10.0f;
constexpr float kMinDragScale = 0.1f;

}  // namespace

KySpriteView* KySpriteView::create() {
  return initAutoreleased(new (std::nothrow) KySpriteView());
}

KySpriteView::~KySpriteView() {
  // Needed for a view destroyed without cleanup: the callbacks hold a bare pointer to it. After
  // cleanup this does nothing.
  removeTouchListener();
  if (interactor_ != nullptr) interactor_->release();
}

bool KySpriteView::init() {
  if (!KyLayout::init()) return false;
  interactor_ = KyInteractorImage::create();
  interactor_->retain();
  interactor_->attach(this);
  image_ = ge::ui::ImageView::create();
  addChild(image_);
  imageName_.clear();
  imageType_ = kImageFile;
  setClippingEnabled(true);

  touchesListener_ = ge::EventListenerTouchAllAtOnce::create();
  // This reference is the view's own and keeps the pointer valid until removeTouchListener
  // releases it.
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
  KyLayout::cleanup();
  removeTouchListener();
}

void KySpriteView::setTouchEnabled(bool enabled) {
  // touchListener_ is inherited and is not the touchesListener_ made in init. While it is null
  // only the flag is written and the base setter is not called.
  if (touchListener_ != nullptr)
    ge::ui::Layout::setTouchEnabled(enabled);
  else
    touchEnabled_ = enabled;
}

// Clearing the pointer makes repeated calls harmless, which matters because cleanup,
// disableInteraction and the destructor may all run on one view.
void KySpriteView::removeTouchListener() {
  if (touchesListener_ == nullptr) return;
  if (ge::EventDispatcher* dispatcher = ge::getEventDispatcher())
    dispatcher->removeEventListener(touchesListener_);
  touchesListener_->release();
  touchesListener_ = nullptr;
}

void KySpriteView::setImage(const std::string& name, int type) {
  imageName_ = name;
  imageType_ = type;
  // The panel size is read at this moment, so the view must be sized first; a later resize does
  // not centre or fit the picture again. Any earlier panning is undone here.
  const ge::Size& panel = getContentSize();
  image_->setPosition(ge::Vec2(panel.width * 0.5f, panel.height * 0.5f));
  if (type == kImageFrame) {
    image_->loadTexture(name, ge::ui::Widget::TextureResType::PLIST);
    const ge::Size frame = image_->getVirtualRendererSize();
    // The smaller ratio keeps the whole frame visible: a 400x400 frame in a 200x100 panel gives
    // min(0.5, 0.25) = 0.25. An empty frame would divide by zero, so it leaves the scale as it
    // was.
    if (frame.width > 0.0f && frame.height > 0.0f)
      image_->setScale(std::min(panel.width / frame.width, panel.height / frame.height));
    return;
  }
  if (!name.empty() && ge::FileUtils::getInstance()->fileExists(name)) {
    loadImageAsync(image_, name, panel);
    return;
  }
  // Resets a scale left by an earlier picture or by zooming. imageName_ still holds the requested
  // name, not the placeholder's.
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
  setMouseEnabled(false, 0);
}

bool KySpriteView::onMouseScroll(float /*x*/, float /*y*/, float amount) {
  if (!isTouchEnabled()) return false;
  const double scale = getImageScale();
  // Steps multiply, so one in and one out do not cancel exactly: 2.0 becomes 2.2, then 1.98. An
  // amount of 0 changes nothing but still returns true.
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
  const ge::Vec2 d = ge::Vec2(x, y) - getPreviousMouseLocation();
  // The right button is tested first, so with both buttons held the drag zooms and does not pan. A
  // mostly horizontal right drag is consumed without effect.
  if (getMouseButtons() & kRightButton) {
    if (std::fabs(d.y) > std::fabs(d.x)) {
      // The step depends on the direction alone, so each mostly vertical move event scales by 5
      // percent however far the mouse went.
      const float factor = d.y > 0.0f ? 1.05f : 0.95f;
      const float s = getImageScale();
      // Only the direction leading further out is refused, so a picture beyond a bound can come
      // back: at scale 12 an upward drag does nothing and a downward one gives 11.4.
      const bool stops = factor > 1.0f ? s > kMaxDragScale : s < kMinDragScale;
      if (!stops) setImageScale(factor * s);
    }
    return true;
  }
  if (getMouseButtons() & kLeftButton) {
    moveImageBy(d.x, d.y);
    return true;
  }
  return false;
}

// Only touches that begin on the shown view move its picture: the listener hears every
// touch of the window, and a list holds many views.
std::vector<ge::Touch*> KySpriteView::ownTouches(const std::vector<ge::Touch*>& touches,
                                                 bool begin) {
  std::vector<ge::Touch*> own;
  for (ge::Touch* touch : touches) {
    const int id = touch->getID();
    if (begin) {
      const ge::Vec2 at = convertToNodeSpace(touch->getLocation());
      const ge::Size& size = getContentSize();
      bool shown = getParent() != nullptr;
      // One hidden ancestor hides the view, so the walk starts at the view itself and goes up to
      // the root. A view without a parent counts as not shown.
      for (const ge::Node* n = this; shown && n != nullptr; n = n->getParent()) shown = n->isVisible();
      if (!shown || at.x < 0 || at.y < 0 || at.x > size.width || at.y > size.height) continue;
      // Remembering the id keeps the finger with this view after it slides outside the bounds,
      // since later phases check the id and not the position.
      touchIds_.insert(id);
    } else if (touchIds_.count(id) == 0) {
      continue;
    }
    own.push_back(touch);
  }
  return own;
}

// The widget touch flag gates the mouse hooks only; disableInteraction ends the touches.
void KySpriteView::onTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event* event) {
  const std::vector<ge::Touch*> own = ownTouches(touches, true);
  if (!own.empty()) interactor_->onTouchesBegan(own, event);
}

void KySpriteView::onTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event* event) {
  const std::vector<ge::Touch*> own = ownTouches(touches, false);
  if (!own.empty()) interactor_->onTouchesMoved(own, event);
}

void KySpriteView::onTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event* event) {
  const std::vector<ge::Touch*> own = ownTouches(touches, false);
  // Forgotten only after ownTouches has used the ids to filter. An id left behind would claim a
  // later touch that reuses it but began elsewhere.
  for (ge::Touch* touch : own) touchIds_.erase(touch->getID());
  if (!own.empty()) interactor_->onTouchesEnded(own, event);
}

void KySpriteView::onTouchesCancelled(const std::vector<ge::Touch*>& touches, ge::Event* event) {
  const std::vector<ge::Touch*> own = ownTouches(touches, false);
  for (ge::Touch* touch : own) touchIds_.erase(touch->getID());
  if (!own.empty()) interactor_->onTouchesCancelled(own, event);
}

}  // namespace KyUI
