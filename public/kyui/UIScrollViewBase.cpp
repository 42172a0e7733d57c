/*
 * Shows a window onto an inner container that holds the children and is moved to scroll. Touches,
 * child touches handed over by interceptTouchEvent and the mouse wheel all end in scrollChildren,
 * which limits the step, sends the events and moves the container. A release starts either a
 * bounce or a fling, and update then advances that motion frame by frame until an edge, a
 * destination or zero speed ends it. Jumps set the position directly. Moves through these paths
 * end in onContainerMoved, which redraws the scroll bar.
 */
#include "public/kyui/UIScrollViewBase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "engine/2d/Camera.h"
#include "engine/2d/Sprite.h"
#include "engine/actions/ActionAppearance.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventMouse.h"
#include "engine/base/Touch.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace KyUI {

namespace {
constexpr float kMinSlideTime = 0.016f;  // a shorter press never flings
// The way back takes this long whatever the distance, because checkNeedBounce divides the distance
// by it.
constexpr float kBounceTime = 0.2f;
constexpr float kAxisLockDistance = 1.5f;
constexpr float kWheelStep = 20.0f;  // points per unit of the wheel's vertical value
}  // namespace

UIScrollViewBase::UIScrollViewBase() {
  setControlNode(this);
  enableTouchHitCheck();
}

// The result is autoreleased, so a caller that keeps it must add it to a parent or retain it. It
// is null when allocation or init fails.
UIScrollViewBase* UIScrollViewBase::create() {
  auto* view = new (std::nothrow) UIScrollViewBase();
  if (view && view->init()) {
    view->autorelease();
    return view;
  }
  delete view;
  return nullptr;
}

UIScrollViewBase::~UIScrollViewBase() {
  if (indicator_) indicator_->release();
  indicator_ = nullptr;
  // The listener's callbacks hold a bare pointer to this view, so it is taken out of the
  // dispatcher before the view goes away.
  if (mouseListener_) {
    if (eventDispatcher_) eventDispatcher_->removeEventListener(mouseListener_);
    mouseListener_->release();
    mouseListener_ = nullptr;
  }
  eventCallback_ = nullptr;
}

bool UIScrollViewBase::init() {
  if (!Layout::init()) return false;
  setClippingEnabled(true);
  // The container does not take touches itself, so a press on empty content reaches the view.
  // Layout::init has to run first, because the container must exist by now.
  innerContainer_->setTouchEnabled(false);
  // This is the class's own setTouchEnabled, so it also creates the mouse listener.
  setTouchEnabled(true);
  leftMouseDown_ = rightMouseDown_ = middleMouseDown_ = false;
  return true;
}

void UIScrollViewBase::initRenderer() {
  Widget::initRenderer();
  innerContainer_ = ge::ui::Layout::create();
  innerContainer_->enableTouchHitCheck();
  // Added as a protected child because addChild forwards to the container, which would then be
  // added to itself.
  addProtectedChild(innerContainer_, 1, 1);
}

void UIScrollViewBase::onEnter() {
  // The scheduled update drives flings, bounces and the press timer; without it the content would
  // follow the finger but not move by itself.
  Layout::onEnter();
  scheduleUpdate();
}

void UIScrollViewBase::setZOrder(int z) {
  Layout::setZOrder(z);
  if (innerContainer_) innerContainer_->setZOrder(z);
}

// ---- children go to the inner container ---------------------------------------------------

void UIScrollViewBase::addChild(ge::Node* child) {
  // The child must not be null, as its order and tag are read before it is handed on. It becomes a
  // child of the container, not of the view, and scrolls with it.
  addChild(child, child->getLocalZOrder(), child->getTag());
}

void UIScrollViewBase::addChild(ge::Node* child, int localZOrder) {
  addChild(child, localZOrder, child->getTag());
}

void UIScrollViewBase::addChild(ge::Node* child, int localZOrder, int tag) {
  innerContainer_->addChild(child, localZOrder, tag);
}

void UIScrollViewBase::addChild(ge::Node* child, int localZOrder, const std::string& name) {
  innerContainer_->addChild(child, localZOrder, name);
}

ge::Node* UIScrollViewBase::getChildByTag(int tag) const { return innerContainer_->getChildByTag(tag); }

ge::Node* UIScrollViewBase::getChildByName(const std::string& name) const {
  return innerContainer_->getChildByName(name);
}

ge::Vector<ge::Node*>& UIScrollViewBase::getChildren() { return innerContainer_->getChildren(); }

const ge::Vector<ge::Node*>& UIScrollViewBase::getChildren() const {
  // The cast selects the const overload: in a const method the pointer is const, but the container
  // it points to is not.
  return static_cast<const ge::Node*>(innerContainer_)->getChildren();
}

ssize_t UIScrollViewBase::getChildrenCount() const { return innerContainer_->getChildrenCount(); }

void UIScrollViewBase::removeChild(ge::Node* child, bool cleanup) {
  innerContainer_->removeChild(child, cleanup);
}

void UIScrollViewBase::removeAllChildren() { removeAllChildrenWithCleanup(true); }

void UIScrollViewBase::removeAllChildrenWithCleanup(bool cleanup) {
  innerContainer_->removeAllChildrenWithCleanup(cleanup);
}

bool UIScrollViewBase::isVisitableByVisitingCamera() const {
  // A container that the camera can see is enough, even when the view's own camera test would
  // fail.
  if (innerContainer_ && innerContainer_->isVisitableByVisitingCamera()) return true;
  return Node::isVisitableByVisitingCamera();
}

void UIScrollViewBase::setLayoutType(Type type) { innerContainer_->setLayoutType(type); }

ge::ui::Layout::Type UIScrollViewBase::getLayoutType() const { return innerContainer_->getLayoutType(); }

// The view arranges nothing itself. The layout type is set on the container, which holds the
// children, so only the dirty flag is cleared here.
void UIScrollViewBase::doLayout() { doLayoutDirty_ = false; }

// A derived class has to override this, or its clone would be a plain UIScrollViewBase.
ge::ui::Widget* UIScrollViewBase::createCloneInstance() { return create(); }

void UIScrollViewBase::copyClonedWidgetChildren(ge::ui::Widget* model) {
  Layout::copyClonedWidgetChildren(model);
}

// A model of another type copies nothing, not even the Layout properties. The size is set while
// the clone still has its own direction, and the callback comes last, so a fresh clone's callback
// does not hear the events of that resizing. The scroll offset is not copied.
void UIScrollViewBase::copySpecialProperties(ge::ui::Widget* widget) {
  auto* model = dynamic_cast<UIScrollViewBase*>(widget);
  if (!model) return;
  Layout::copySpecialProperties(widget);
  setInnerContainerSize(model->getInnerContainerSize());
  setDirection(model->direction_);
  bounceEnabled_ = model->bounceEnabled_;
  inertiaScrollEnabled_ = model->inertiaScrollEnabled_;
  eventCallback_ = model->eventCallback_;
}

void UIScrollViewBase::setDirection(int direction) { direction_ = direction; }

void UIScrollViewBase::setScrollEventCallback(const ScrollEventCallback& callback) {
  eventCallback_ = callback;
}

void UIScrollViewBase::sendScrollEvent(int code) {
  // The view holds a reference to itself during the callback, so a callback that drops the last
  // outside reference does not destroy it in the middle of the call.
  retain();
  if (eventCallback_) eventCallback_(this, code);
  release();
}

// ---- size ----------------------------------------------------------------------------------

void UIScrollViewBase::setContentSize(const ge::Size& size) {
  Layout::setContentSize(size);
  applySize();
}

void UIScrollViewBase::onSizeChanged() {
  Layout::onSizeChanged();
  applySize();
  onContainerMoved();
}

void UIScrollViewBase::applySize() {
  // A size can be set before initRenderer has made the container.
  if (!innerContainer_) return;
  const float w = contentSize_.width, h = contentSize_.height;
  topBoundary_ = h;
  rightBoundary_ = w;
  // With bounce on, content may be dragged a third of the view past an edge. In a view 300 high,
  // the content's top edge may come down to 200 and its bottom edge up to 100.
  bounceTopBoundary_ = h - h / 3;
  bounceBottomBoundary_ = h / 3;
  bounceLeftBoundary_ = w / 3;
  bounceRightBoundary_ = w - w / 3;
  ge::Size inner = innerContainer_->getContentSize();
  // The container is never smaller than the view, and it does not shrink along with it.
  inner.width = std::max(inner.width, w);
  inner.height = std::max(inner.height, h);
  innerContainer_->setContentSize(inner);
  // Shows the top of the content and drops any earlier scroll offset. A view 300 high with a
  // container of 900 puts it at y = -600, so the two top edges meet.
  innerContainer_->setPosition(ge::Vec2(0, h - inner.height));
}

const ge::Size& UIScrollViewBase::getInnerContainerSize() const {
  return innerContainer_->getContentSize();
}

void UIScrollViewBase::setInnerContainerSize(const ge::Size& size) {
  const float viewW = contentSize_.width, viewH = contentSize_.height;
  const ge::Size old = innerContainer_->getContentSize();
  const ge::Size now(std::max(size.width, viewW), std::max(size.height, viewH));
  innerContainer_->setContentSize(now);
  // Resizing moves the container's top edge, so the step by the height difference brings it back.
  // Growing from 500 to 800 gives dy = -300, and the content in sight stays in place. This goes
  // through scrollChildren, so scroll events can be sent.
  switch (direction_) {
    case DIRECTION_VERTICAL: scrollChildren(0, old.height - now.height); break;
    case DIRECTION_HORIZONTAL:
      // Corrected only when the right edge has come inside the view. With a view 200 wide at x =
      // -300, shrinking from 500 to 300 puts the right edge at 0, and dx = 200 moves it back to
      // 200.
      if (innerContainer_->getRightBoundary() <= viewW) scrollChildren(old.width - now.width, 0);
      break;
    case DIRECTION_BOTH: {
      const float dx = innerContainer_->getRightBoundary() <= viewW ? old.width - now.width : 0;
      scrollChildren(dx, old.height - now.height);
      break;
    }
    default: break;
  }
  // The four tests below close gaps left between the container and the view. As the container is
  // at least as large as the view, putting one edge on the border opens no gap at the opposite
  // one. The anchor terms turn the wanted edge into a position.
  const ge::Vec2& anchor = innerContainer_->getAnchorPoint();
  const float w = now.width, h = now.height;
  if (innerContainer_->getLeftBoundary() > 0) {
    innerContainer_->setPosition(ge::Vec2(anchor.x * w, innerContainer_->getPosition().y));
    onContainerMoved();
  }
  if (innerContainer_->getRightBoundary() < viewW) {
    innerContainer_->setPosition(ge::Vec2(viewW - (1 - anchor.x) * w, innerContainer_->getPosition().y));
    onContainerMoved();
  }
  if (innerContainer_->getPosition().y > 0) {
    innerContainer_->setPosition(ge::Vec2(innerContainer_->getPosition().x, anchor.y * h));
    onContainerMoved();
  }
  if (innerContainer_->getTopBoundary() < viewH) {
    innerContainer_->setPosition(ge::Vec2(innerContainer_->getPosition().x, viewH - (1 - anchor.y) * h));
    onContainerMoved();
  }
}

// ---- motion --------------------------------------------------------------------------------

void UIScrollViewBase::update(float dt) {
  // Runs before the bounce, so when a scroll ends past an edge the bounce takes its first step in
  // the same frame.
  if (autoScroll_) autoScrollChildren(dt);
  if (bouncing_) bounceChildren(dt);
  // Measures how long the press lasts, which startInertiaScroll uses as the divisor for the speed.
  if (pressed_) slideTime_ += dt;
}

void UIScrollViewBase::moveInnerContainer(const ge::Vec2& offset) {
  movePoint_ = innerContainer_->getPosition() + offset;
  innerContainer_->setPosition(movePoint_);
  onContainerMoved();
}

bool UIScrollViewBase::scrollChildren(float dx, float dy) {
  // The events are sent before the container moves, so a callback still sees the old position.
  sendScrollEvent(SCROLLING);
  const float lower = bounceEnabled_ ? bounceBottomBoundary_ : bottomBoundary_;
  const float upper = bounceEnabled_ ? bounceTopBoundary_ : topBoundary_;
  const float rightLimit = bounceEnabled_ ? bounceRightBoundary_ : rightBoundary_;
  const float leftLimit = bounceEnabled_ ? bounceLeftBoundary_ : leftBoundary_;
  ge::ui::Layout* c = innerContainer_;
  bool result = true;
  switch (direction_) {
    // The step is cut so that the edge lands on its limit. With a limit of 100 and the bottom edge
    // at 90, dy = 30 becomes 10 and the result is false, which tells an automatic scroll to stop.
    // There is no test of the sign, so a zero step with an edge already on its limit still reports
    // that edge.
    case DIRECTION_VERTICAL: {
      float offset = dy;
      if (c->getBottomBoundary() + dy >= lower) {
        offset = lower - c->getBottomBoundary();
        sendScrollEvent(SCROLL_TO_BOTTOM);
        result = false;
      }
      if (c->getTopBoundary() + dy <= upper) {
        offset = upper - c->getTopBoundary();
        sendScrollEvent(SCROLL_TO_TOP);
        result = false;
      }
      moveInnerContainer(ge::Vec2(0, offset));
      break;
    }
    case DIRECTION_HORIZONTAL: {
      float offset = dx;
      if (c->getRightBoundary() + dx <= rightLimit) {
        offset = rightLimit - c->getRightBoundary();
        sendScrollEvent(SCROLL_TO_RIGHT);
        result = false;
      }
      if (c->getLeftBoundary() + dx >= leftLimit) {
        offset = leftLimit - c->getLeftBoundary();
        sendScrollEvent(SCROLL_TO_LEFT);
        result = false;
      }
      moveInnerContainer(ge::Vec2(offset, 0));
      break;
    }
    // The sign tests make an axis report only the edge it moves towards, and an axis with no
    // movement reports nothing. Either axis reaching its limit makes the result false, though the
    // other still takes its full step.
    case DIRECTION_BOTH: {
      float ox = dx, oy = dy;
      if (dx > 0 && c->getLeftBoundary() + dx >= leftLimit) {
        ox = leftLimit - c->getLeftBoundary();
        sendScrollEvent(SCROLL_TO_LEFT);
        result = false;
      } else if (dx < 0 && c->getRightBoundary() + dx <= rightLimit) {
        ox = rightLimit - c->getRightBoundary();
        sendScrollEvent(SCROLL_TO_RIGHT);
        result = false;
      }
      if (dy > 0 && c->getBottomBoundary() + dy >= lower) {
        oy = lower - c->getBottomBoundary();
        sendScrollEvent(SCROLL_TO_BOTTOM);
        result = false;
      } else if (dy < 0 && c->getTopBoundary() + dy <= upper) {
        oy = upper - c->getTopBoundary();
        sendScrollEvent(SCROLL_TO_TOP);
        result = false;
      }
      moveInnerContainer(ge::Vec2(ox, oy));
      break;
    }
    default: break;
  }
  return result;
}

// True means that a bounce has taken over. False covers both a started fling and no motion at all,
// so it does not tell whether the view is moving.
bool UIScrollViewBase::startInertiaScroll() {
  if (checkNeedBounce()) return true;
  // The time test also keeps the division below away from zero.
  if (!inertiaScrollEnabled_ || slideTime_ <= kMinSlideTime) return false;
  const ge::Vec2& end = touchEndPosition_;
  const ge::Vec2& began = touchBeganPosition_;
  float d = 0;
  ge::Vec2 dir;
  switch (direction_) {
    case DIRECTION_VERTICAL:
      d = end.y - began.y;
      dir = d < 0 ? dirDown_ : dirUp_;
      break;
    case DIRECTION_HORIZONTAL:
      d = end.x - began.x;
      dir = d < 0 ? dirLeft_ : dirRight_;
      break;
    case DIRECTION_BOTH: {
      const ge::Vec2 v = end - began;
      d = v.length();
      dir = v.getNormalized();
      break;
    }
    default: break;
  }
  // The mean speed of the whole press, capped. A drag of 200 points in 0.25 s gives 800 points per
  // second, if the cap allows it. Losing 1000 per second each second, it runs for 0.8 s and covers
  // 320 points.
  const float speed = std::min(maxInertiaSpeed_, std::fabs(d) / slideTime_);
  startAutoScrollWithSpeed(dir, speed, true, -1000);
  slideTime_ = 0;
  return false;
}

void UIScrollViewBase::stopAutoScroll() {
  autoScroll_ = false;
  slowingToDestination_ = false;
  autoScrollElapsed_ = 0;
  autoScrollSpeed_ = 0;
}

void UIScrollViewBase::autoScrollChildren(float dt) {
  const float last = autoScrollElapsed_;
  autoScrollElapsed_ += dt;
  const ge::Vec2 dir = autoScrollDir_;
  bool stop = false;
  if (attenuated_) {
    // This is the speed at the end of the frame. Once it is zero or less, the frame takes no
    // ordinary step.
    const float speed = autoScrollSpeed_ + autoScrollAcceleration_ * autoScrollElapsed_;
    if (speed <= 0) {
      stop = true;
      // Frames rarely end exactly when the speed reaches zero, so the distance still missing is
      // covered in one last step. A fling has no destination and just stops where it is.
      if (slowingToDestination_) {
        const ge::Vec2 rest = autoScrollDestination_ - innerContainer_->getPosition();
        if (rest.x != 0 || rest.y != 0) scrollChildren(rest.x, rest.y);
      }
    } else {
      // The distance covered during this frame under constant deceleration.
      const float step =
          (autoScrollSpeed_ + autoScrollAcceleration_ * (2 * last + dt) * 0.5f) * dt;
      stop = !scrollChildren(step * dir.x, step * dir.y);
    }
  } else if (needCheckDestination_) {
    float dx = dir.x * dt * autoScrollSpeed_, dy = dir.y * dt * autoScrollSpeed_;
    // Shortens the step before it is used, so the container does not run past the destination at
    // constant speed.
    const bool notDone = clampToDestination(&dx, &dy);
    const bool ok = scrollChildren(dx, dy);
    stop = !notDone || !ok;
  } else {
    // With neither slowing nor a destination, only an edge limit ends the motion.
    stop = !scrollChildren(dir.x * dt * autoScrollSpeed_, dir.y * dt * autoScrollSpeed_);
  }
  if (stop) {
    stopAutoScroll();
    // The scroll may have ended in the bounce zone past an edge, so the way back starts here.
    checkNeedBounce();
  }
}

void UIScrollViewBase::startAutoScrollToDestination(const ge::Vec2& destination, float time,
                                                    bool attenuated) {
  needCheckDestination_ = false;
  autoScrollDestination_ = destination;
  // The destination is a position of the container, not a point in its content. The time must be
  // greater than zero, as it divides below.
  const ge::Vec2 dist = destination - innerContainer_->getPosition();
  const ge::Vec2 dir = dist.getNormalized();
  const float length = dist.length();
  float speed;
  if (attenuated) {
    // Chosen so that the speed reaches zero exactly when the distance is covered. For 300 points
    // in 0.5 s, the speed starts at 1200 and falls by 2400 per second each second, and the mean of
    // 600 over 0.5 s gives 300.
    autoScrollAcceleration_ = -2 * length / (time * time);
    speed = 2 * length / time;
  } else {
    needCheckDestination_ = true;
    speed = length / time;
    autoScrollAcceleration_ = -1000;
  }
  autoScrollElapsed_ = 0;
  autoScrollDir_ = dir;
  attenuated_ = attenuated;
  slowingToDestination_ = attenuated;
  autoScrollSpeed_ = speed;
  autoScroll_ = true;
}

void UIScrollViewBase::startAutoScrollWithSpeed(const ge::Vec2& direction, float speed,
                                                bool attenuated, float acceleration) {
  // Clears the elapsed time and the slowing flag of an earlier scroll. Otherwise the new one would
  // start partly slowed down, or jump to the old destination at its end.
  stopAutoScroll();
  autoScrollDir_ = direction;
  autoScrollSpeed_ = speed;
  attenuated_ = attenuated;
  autoScrollAcceleration_ = acceleration;
  autoScroll_ = true;
}

bool UIScrollViewBase::clampToDestination(float* dx, float* dy) {
  // The destination is a position but is compared with the left and bottom edges; the two agree
  // while the container's anchor is (0, 0).
  const float left = innerContainer_->getLeftBoundary();
  const float bottom = innerContainer_->getBottomBoundary();
  const ge::Vec2& dest = autoScrollDestination_;
  bool result = true;
  auto clampStep = [&result](float* step, float edge, float target, bool positive) {
    // With the edge at -40, a target of 0 and a step of 50, the step becomes 40 and the result is
    // false.
    if (positive ? edge + *step >= target : edge + *step <= target) {
      *step = target - edge;
      result = false;
    }
  };
  switch (direction_) {
    // A zero direction takes the second comparison, where an edge already on the target counts as
    // arrived, so a request for the current place ends in its first frame.
    case DIRECTION_VERTICAL: clampStep(dy, bottom, dest.y, autoScrollDir_.y > 0); break;
    case DIRECTION_HORIZONTAL: clampStep(dx, left, dest.x, autoScrollDir_.x > 0); break;
    case DIRECTION_BOTH:
      if (*dx != 0) clampStep(dx, left, dest.x, *dx > 0);
      if (*dy != 0) clampStep(dy, bottom, dest.y, *dy > 0);
      break;
    default: break;
  }
  return result;
}

// ---- bounce --------------------------------------------------------------------------------

void UIScrollViewBase::checkBounceBoundary() {
  ge::ui::Layout* c = innerContainer_;
  // Measured against the view's own borders, not the wider bounce limits: a flag means that a gap
  // is showing on that side. Each gap also sends its edge event.
  bottomBounceNeeded_ = c->getBottomBoundary() > bottomBoundary_;
  if (bottomBounceNeeded_) sendScrollEvent(SCROLL_TO_BOTTOM);
  topBounceNeeded_ = c->getTopBoundary() < topBoundary_;
  if (topBounceNeeded_) sendScrollEvent(SCROLL_TO_TOP);
  rightBounceNeeded_ = c->getRightBoundary() < rightBoundary_;
  if (rightBounceNeeded_) sendScrollEvent(SCROLL_TO_RIGHT);
  leftBounceNeeded_ = c->getLeftBoundary() > leftBoundary_;
  if (leftBounceNeeded_) sendScrollEvent(SCROLL_TO_LEFT);
}

// Starts the way back when content has been pulled past a border, and tells whether it did. With
// bounce off it tests nothing and sends no events.
bool UIScrollViewBase::checkNeedBounce() {
  if (!bounceEnabled_) return false;
  checkBounceBoundary();
  ge::ui::Layout* c = innerContainer_;
  const float w = contentSize_.width, h = contentSize_.height;
  ge::Vec2 v;
  if (topBounceNeeded_ || bottomBounceNeeded_) {
    // The distance from the gap to the border. In a view 300 high with the content's top edge at
    // 240, y is 60, and the speed becomes 60 / 0.2 = 300 points per second.
    const float y = topBounceNeeded_ ? h - c->getTopBoundary() : 0 - c->getBottomBoundary();
    float x = 0;
    if (leftBounceNeeded_)
      x = 0 - c->getLeftBoundary();
    else if (rightBounceNeeded_)
      x = w - c->getRightBoundary();
    v = ge::Vec2(x, y);
  } else if (leftBounceNeeded_) {
    v = ge::Vec2(0 - c->getLeftBoundary(), 0);
  } else if (rightBounceNeeded_) {
    v = ge::Vec2(w - c->getRightBoundary(), 0);
  } else {
    return false;
  }
  bounceDir_ = v.getNormalized();
  bounceSpeed_ = v.length() / kBounceTime;
  bouncing_ = true;
  return true;
}

void UIScrollViewBase::stopBounce() {
  bouncing_ = false;
  bounceSpeed_ = 0;
  leftBounceNeeded_ = topBounceNeeded_ = rightBounceNeeded_ = bottomBounceNeeded_ = false;
}

void UIScrollViewBase::bounceChildren(float dt) {
  if (bounceSpeed_ <= 0) stopBounce();
  // After a stop for zero speed both steps are zero, so this call moves nothing.
  if (!bounceScrollChildren(bounceDir_.x * dt * bounceSpeed_, bounceDir_.y * dt * bounceSpeed_))
    stopBounce();
}

bool UIScrollViewBase::bounceScrollChildren(float dx, float dy) {
  // A frame without movement neither ends the bounce nor sends an event.
  if (dx == 0 && dy == 0) return true;
  ge::ui::Layout* c = innerContainer_;
  bool result = true;
  // Moving right closes a gap on the right, so the right edge is the one tested, the reverse of
  // scrollChildren. The last step is cut to land on the border: a top edge at 296 with a step of 6
  // and a border at 300 moves by 4.
  if (dx > 0 && c->getRightBoundary() + dx >= rightBoundary_) {
    dx = rightBoundary_ - c->getRightBoundary();
    sendScrollEvent(BOUNCE_RIGHT);
    result = false;
  } else if (dx < 0 && c->getLeftBoundary() + dx <= leftBoundary_) {
    dx = leftBoundary_ - c->getLeftBoundary();
    sendScrollEvent(BOUNCE_LEFT);
    result = false;
  }
  if (dy > 0 && c->getTopBoundary() + dy >= topBoundary_) {
    dy = topBoundary_ - c->getTopBoundary();
    sendScrollEvent(BOUNCE_TOP);
    result = false;
  } else if (dy < 0 && c->getBottomBoundary() + dy <= bottomBoundary_) {
    dy = bottomBoundary_ - c->getBottomBoundary();
    sendScrollEvent(BOUNCE_BOTTOM);
    result = false;
  }
  // The first axis to arrive ends the bounce. On a diagonal both were aimed to arrive together, so
  // at most a rounding error is left on the other.
  moveInnerContainer(ge::Vec2(dx, dy));
  return result;
}

// ---- requests and jumps --------------------------------------------------------------------

void UIScrollViewBase::jumpToDestination(const ge::Vec2& destination) {
  float fx = destination.x, fy = destination.y;
  const ge::Size& inner = innerContainer_->getContentSize();
  const float w = contentSize_.width, h = contentSize_.height;
  // Limits a destination that lies too far down, on the axes the view scrolls. With a view of 300
  // and a container of 900, -700 becomes -600. Values above zero are kept as given.
  if ((direction_ == DIRECTION_VERTICAL || direction_ == DIRECTION_BOTH) && fy <= 0)
    fy = std::max(fy, h - inner.height);
  if ((direction_ == DIRECTION_HORIZONTAL || direction_ == DIRECTION_BOTH) && fx <= 0)
    fx = std::max(fx, w - inner.width);
  const ge::Vec2& now = innerContainer_->getPosition();
  if (std::fabs(now.x - fx) > FLT_EPSILON || std::fabs(now.y - fy) > FLT_EPSILON)
    innerContainer_->setPosition(ge::Vec2(fx, fy));
  // Called even when the position was already right, so the bar is still refreshed and shown.
  onContainerMoved();
}

namespace {
// Destinations of the inner container's position for the requests and jumps.
struct Ends {
  // Capitals are the view's size, small letters the container's size and current position. The
  // values assume a container anchored at its lower left corner. The one-axis ends keep the other
  // coordinate, so scrolling to the top does not shift the content sideways.
  float W, H, w, h, x, y;
  ge::Vec2 bottom() const { return {x, 0}; }
  ge::Vec2 top() const { return {x, H - h}; }
  ge::Vec2 left() const { return {0, y}; }
  ge::Vec2 right() const { return {W - w, y}; }
  // Counted from the top: 0 is the top and 100 the bottom. With H = 300 and h = 900, 25 percent
  // gives -600 + 150 = -450.
  ge::Vec2 percentVertical(float p) const { return {x, (H - h) - p * (H - h) / 100}; }
  // Counted from the left: with W = 200 and w = 500, 40 percent gives -120.
  ge::Vec2 percentHorizontal(float p) const { return {-(p * (w - W) / 100), y}; }
  ge::Vec2 percentBoth(const ge::Vec2& p) const {
    return {-(p.x * (w - W) / 100), (H - h) - p.y * (H - h) / 100};
  }
};
}  // namespace

// Takes the sizes and the position at the moment of the call. The values fill the members of Ends
// by order, so the two lists must be changed together.
#define KY_ENDS                                                                          \
  const Ends e{contentSize_.width, contentSize_.height,                                  \
               innerContainer_->getContentSize().width,                                   \
               innerContainer_->getContentSize().height, innerContainer_->getPosition().x, \
               innerContainer_->getPosition().y}

// The scrollTo methods only set up the motion; the container moves in later updates. The
// destination is worked out now, so content resized during the scroll does not change it.
void UIScrollViewBase::scrollToBottom(float time, bool attenuated) {
  KY_ENDS;
  startAutoScrollToDestination(e.bottom(), time, attenuated);
}
void UIScrollViewBase::scrollToTop(float time, bool attenuated) {
  KY_ENDS;
  startAutoScrollToDestination(e.top(), time, attenuated);
}
void UIScrollViewBase::scrollToLeft(float time, bool attenuated) {
  KY_ENDS;
  startAutoScrollToDestination(e.left(), time, attenuated);
}
void UIScrollViewBase::scrollToRight(float time, bool attenuated) {
  KY_ENDS;
  startAutoScrollToDestination(e.right(), time, attenuated);
}
// The corner requests need both axes and are silently ignored in a view that scrolls along one.
void UIScrollViewBase::scrollToTopLeft(float time, bool attenuated) {
  if (direction_ != DIRECTION_BOTH) return;
  KY_ENDS;
  startAutoScrollToDestination({0, e.H - e.h}, time, attenuated);
}
void UIScrollViewBase::scrollToTopRight(float time, bool attenuated) {
  if (direction_ != DIRECTION_BOTH) return;
  KY_ENDS;
  startAutoScrollToDestination({e.W - e.w, e.H - e.h}, time, attenuated);
}
void UIScrollViewBase::scrollToBottomLeft(float time, bool attenuated) {
  if (direction_ != DIRECTION_BOTH) return;
  // The lower left corner is position (0, 0) whatever the sizes, so none are read.
  startAutoScrollToDestination({0, 0}, time, attenuated);
}
void UIScrollViewBase::scrollToBottomRight(float time, bool attenuated) {
  if (direction_ != DIRECTION_BOTH) return;
  KY_ENDS;
  startAutoScrollToDestination({e.W - e.w, 0}, time, attenuated);
}
void UIScrollViewBase::scrollToPercentVertical(float percent, float time, bool attenuated) {
  KY_ENDS;
  startAutoScrollToDestination(e.percentVertical(percent), time, attenuated);
}
void UIScrollViewBase::scrollToPercentHorizontal(float percent, float time, bool attenuated) {
  KY_ENDS;
  startAutoScrollToDestination(e.percentHorizontal(percent), time, attenuated);
}
void UIScrollViewBase::scrollToPercentBothDirection(const ge::Vec2& percent, float time,
                                                    bool attenuated) {
  // A view with one axis ignores the pair of percentages, even the part for the axis it does
  // scroll.
  if (direction_ != DIRECTION_BOTH) return;
  KY_ENDS;
  startAutoScrollToDestination(e.percentBoth(percent), time, attenuated);
}

// The jumps take effect within the call and go past scrollChildren, so no scroll or edge event is
// sent.
void UIScrollViewBase::jumpToBottom() {
  KY_ENDS;
  jumpToDestination(e.bottom());
}
void UIScrollViewBase::jumpToTop() {
  KY_ENDS;
  jumpToDestination(e.top());
}
void UIScrollViewBase::jumpToLeft() {
  KY_ENDS;
  jumpToDestination(e.left());
}
void UIScrollViewBase::jumpToRight() {
  KY_ENDS;
  jumpToDestination(e.right());
}
void UIScrollViewBase::jumpToTopLeft() {
  if (direction_ != DIRECTION_BOTH) return;
  KY_ENDS;
  jumpToDestination({0, e.H - e.h});
}
void UIScrollViewBase::jumpToTopRight() {
  if (direction_ != DIRECTION_BOTH) return;
  KY_ENDS;
  jumpToDestination({e.W - e.w, e.H - e.h});
}
void UIScrollViewBase::jumpToBottomLeft() {
  if (direction_ != DIRECTION_BOTH) return;
  jumpToDestination({0, 0});
}
void UIScrollViewBase::jumpToBottomRight() {
  if (direction_ != DIRECTION_BOTH) return;
  KY_ENDS;
  jumpToDestination({e.W - e.w, 0});
}
void UIScrollViewBase::jumpToPercentVertical(float percent) {
  KY_ENDS;
  jumpToDestination(e.percentVertical(percent));
}
void UIScrollViewBase::jumpToPercentHorizontal(float percent) {
  KY_ENDS;
  // More than 100 percent is held at the right end by jumpToDestination if the view scrolls
  // sideways: 120 percent of a 300 point range gives -360, which becomes -300.
  jumpToDestination(e.percentHorizontal(percent));
}
void UIScrollViewBase::jumpToPercentBothDirection(const ge::Vec2& percent) {
  if (direction_ != DIRECTION_BOTH) return;
  KY_ENDS;
  jumpToDestination(e.percentBoth(percent));
}

#undef KY_ENDS

// ---- indicator -----------------------------------------------------------------------------

void UIScrollViewBase::onContainerMoved() {
  if (!innerContainer_) return;
  // The bar is made on the first move. The colour is read just this once, so changing the choice
  // later does not affect a view that already has its bar.
  if (!indicator_ && !indicatorMissing_) {
    const char* image = blueIndicator ? "blue22.png" : "white.png";
    ge::Sprite* sprite =
        isToolSpriteSheetLoaded()
            ? ge::Sprite::createWithSpriteFrameName(std::string("uitoolres/") + image)
            : ge::Sprite::create(std::string("UIRes/") + image);
    if (!sprite) {
      indicatorMissing_ = true;  // not looked for again on every move
      return;
    }
    indicator_ = sprite;
    // The view's own reference, given back in the destructor.
    indicator_->retain();
    // Anchored at its lower right corner, so the bar hangs on the view's right border and its
    // position is its lower end.
    indicator_->setAnchorPoint(ge::Vec2(1, 0));
    // Scales the image to a width of 5 points, whatever its own width.
    indicator_->setScaleX(5 / indicator_->getTextureRect().size.width);
    // The layout's own addChild (the three-argument one, which does not forward), so the
    // bar is the view's child and does not scroll with the content.
    Layout::addChild(indicator_, indicator_->getLocalZOrder(), indicator_->getTag());
  }
  if (!indicator_) return;
  const float H = contentSize_.height, W = contentSize_.width;
  const float h = innerContainer_->getContentSize().height;
  // Content that fits needs no bar. Past this point h is greater than H, so the divisions below
  // are not by zero.
  if (H - h >= 0) {
    indicator_->setVisible(false);
    return;
  }
  // Ends the fade left from the previous move, which would otherwise go on darkening the bar while
  // the content moves.
  indicator_->stopAllActions();
  // The bar takes the share of the view that the view takes of the content. With H = 300 and h =
  // 900 it is 100 long, and at y = -300 the ratio is 0.5, which puts its lower end at 100.
  const float length = H * H / h;
  // Held between 0 and 1 because a bounce takes the content past its ends, while the bar should
  // stay inside the view.
  const float ratio = std::min(1.0f, std::max(0.0f, -innerContainer_->getPosition().y / (h - H)));
  indicator_->setPosition(ge::Vec2(W, (H - length) * ratio));
  indicator_->setScaleY(length / indicator_->getTextureRect().size.height);
  indicator_->setLocalZOrder(getLocalZOrder() + 1);
  indicator_->setVisible(true);
  indicator_->setOpacity(255);
  // Each move restarts the two seconds, so the bar stays visible during a scroll and disappears
  // after it.
  indicator_->runAction(ge::FadeTo::create(2.0f, 0));
}

// ---- touches -------------------------------------------------------------------------------

bool UIScrollViewBase::onTouchBegan(ge::Touch* touch, ge::Event* event) {
  const bool result = Layout::onTouchBegan(touch, event);
  // A press that came through a child was already handled by interceptTouchEvent and must not be
  // handled again.
  if (!isInterceptTouch_ && hitted_) {
    handlePress(touch);
    axisUndecided_ = true;
    axisWeightX_ = axisWeightY_ = 1;
  }
  return result;
}

// Keeps a drag on the axis it began with, in views that scroll along one. It changes the touch
// itself, so the code that runs afterwards sees the corrected point. A sideways drag in a vertical
// view therefore scrolls nothing.
void UIScrollViewBase::lockTouchToAxis(ge::Touch* touch, bool mayDecide) {
  if (direction_ != DIRECTION_VERTICAL && direction_ != DIRECTION_HORIZONTAL) return;
  const ge::Vec2 location = touch->getLocation();
  if (axisUndecided_ && mayDecide) {
    const ge::Vec2 d = touchBeganPosition_ - location;
    // From (100, 100) to (103, 101) is 3.2 points, enough to decide. The x part is larger, so the
    // touch becomes (103, 100). Equal parts choose the vertical axis.
    if (d.length() > kAxisLockDistance) {
      axisUndecided_ = false;
      if (std::fabs(d.x) > std::fabs(d.y))
        axisWeightY_ = 0;
      else
        axisWeightX_ = 0;
    }
  }
  // Both weights still at 1 mean that no axis was chosen, and the touch stays as it is.
  if (!axisUndecided_ && (axisWeightX_ != 1 || axisWeightY_ != 1)) {
    touch->setLocation(axisWeightX_ > axisWeightY_ ? ge::Vec2(location.x, touchBeganPosition_.y)
                                                   : ge::Vec2(touchBeganPosition_.x, location.y));
  }
}

void UIScrollViewBase::onTouchMoved(ge::Touch* touch, ge::Event* event) {
  // Locking comes first, so that both the base class and handleMove work with the corrected point.
  lockTouchToAxis(touch, true);
  Layout::onTouchMoved(touch, event);
  if (!isInterceptTouch_) handleMove(touch);
}

void UIScrollViewBase::onTouchEnded(ge::Touch* touch, ge::Event* event) {
  // The release point is locked too, so a sideways swipe of a vertical view does not
  // fling it by the finger's unlocked vertical travel.
  lockTouchToAxis(touch, false);
  Layout::onTouchEnded(touch, event);
  // For a touch taken over from a child, the release was already handled there. The flag is
  // cleared only after this test, ready for the next touch.
  if (!isInterceptTouch_) handleRelease(touch);
  axisUndecided_ = false;
  isInterceptTouch_ = false;
}

void UIScrollViewBase::onTouchCancelled(ge::Touch* touch, ge::Event* event) {
  lockTouchToAxis(touch, false);
  Layout::onTouchCancelled(touch, event);
  if (!isInterceptTouch_) handleRelease(touch);
  axisUndecided_ = false;
  isInterceptTouch_ = false;
}

void UIScrollViewBase::handlePress(ge::Touch*) {
  // A finger put down catches content that is still moving, and the press timer starts again from
  // zero for the next fling.
  stopAutoScroll();
  stopBounce();
  slideTime_ = 0;
  pressed_ = true;
}

void UIScrollViewBase::handleMove(ge::Touch* touch) {
  // The step since the last event, not since the press, because scrollChildren adds to the current
  // position.
  const ge::Vec2 delta = touch->getLocation() - touch->getPreviousLocation();
  switch (direction_) {
    case DIRECTION_VERTICAL: scrollChildren(0, delta.y); break;
    case DIRECTION_HORIZONTAL: scrollChildren(delta.x, 0); break;
    case DIRECTION_BOTH: scrollChildren(delta.x, delta.y); break;
    default: break;
  }
}

void UIScrollViewBase::handleRelease(ge::Touch*) {
  // A release past a border starts the bounce rather than a fling.
  startInertiaScroll();
  pressed_ = false;
}

// Receives the touches of child widgets, so that a drag which begins on a button can still scroll
// the view.
bool UIScrollViewBase::interceptTouchEvent(TouchEventType event, ge::ui::Widget* sender,
                                           ge::Touch* touch) {
  Layout::interceptTouchEvent(event, sender, touch);
  const ge::Vec2 location = touch->getLocation();
  switch (event) {
    case TouchEventType::BEGAN:
      isInterceptTouch_ = true;
      // The start and end points are stored here because startInertiaScroll derives the fling from
      // them.
      touchBeganPosition_ = location;
      handlePress(touch);
      break;
    case TouchEventType::MOVED: {
      const float offset = (sender->getTouchBeganPosition() - location).length();
      touchMovePosition_ = location;
      // Smaller movements still count as a press on the child. Beyond the limit the child loses
      // its highlight and the drag scrolls the content.
      if (offset > childFocusCancelOffset_) {
        sender->setHighlighted(false);
        handleMove(touch);
      }
      break;
    }
    case TouchEventType::ENDED:
    case TouchEventType::CANCELED:
      touchEndPosition_ = location;
      handleRelease(touch);
      // A child that swallows touches keeps the release from reaching the view, so the flag is
      // cleared here. Otherwise the view's own onTouchEnded still needs it, to avoid handling the
      // release twice, and clears it afterwards.
      if (sender->isSwallowTouches()) isInterceptTouch_ = false;
      break;
  }
  return true;
}

// ---- mouse ---------------------------------------------------------------------------------

void UIScrollViewBase::setTouchEnabled(bool enabled) {
  // Without this test, enabling twice would create a second listener and lose the pointer to the
  // first.
  if (enabled == touchEnabled_) return;
  Layout::setTouchEnabled(enabled);
  if (enabled) {
    mouseListener_ = ge::EventListenerMouse::create();
    // The view keeps its own reference, given back on disabling or in the destructor.
    mouseListener_->retain();
    mouseListener_->onMouseScroll = [this](ge::Event* e) { onMouseScroll(static_cast<ge::EventMouse*>(e)); };
    mouseListener_->onMouseDown = [this](ge::Event* e) { onMouseDown(static_cast<ge::EventMouse*>(e)); };
    mouseListener_->onMouseUp = [this](ge::Event* e) { onMouseUp(static_cast<ge::EventMouse*>(e)); };
    mouseListener_->onMouseMove = [this](ge::Event* e) { onMouseMove(static_cast<ge::EventMouse*>(e)); };
    if (eventDispatcher_) eventDispatcher_->addEventListenerWithSceneGraphPriority(mouseListener_, this);
  } else if (mouseListener_) {
    if (eventDispatcher_) eventDispatcher_->removeEventListener(mouseListener_);
    mouseListener_->release();
    mouseListener_ = nullptr;
  }
}

bool UIScrollViewBase::mouseEventInside(ge::EventMouse* event) const {
  // The dispatcher calls for events anywhere in the window, so each handler asks here first. A
  // view that is hidden, or has a hidden ancestor, takes none.
  if (!isVisible() || !Widget::isAncestorsVisible(const_cast<UIScrollViewBase*>(this))) return false;
  if (ge::Camera::getVisitingCamera() && !Node::isVisitableByVisitingCamera()) return false;
  const ge::Vec2 p = convertToNodeSpace(ge::Vec2(event->getCursorX(), event->getCursorY()));
  // Points exactly on the border count as outside.
  return p.x > 0 && p.x < contentSize_.width && p.y > 0 && p.y < contentSize_.height;
}

void UIScrollViewBase::setMouseButton(int button) {
  // At most one flag is set at a time, and any other number, such as -1, clears all three.
  leftMouseDown_ = button == 0;
  rightMouseDown_ = button == 1;
  middleMouseDown_ = button == 2;
}

void UIScrollViewBase::onMouseScroll(ge::EventMouse* event) {
  if (!mouseEventInside(event)) return;
  // Three units of the wheel move the content by 60 points. The vertical wheel value also drives a
  // horizontal view.
  const float amount = event->getScrollY() * kWheelStep;
  const ge::Size& inner = innerContainer_->getContentSize();
  const float W = contentSize_.width, H = contentSize_.height;
  switch (direction_) {
    case DIRECTION_VERTICAL:
      // Leaving before stopPropagation lets a scroll view further out use the wheel when this
      // content already fits.
      if (H >= inner.height) return;
      scrollChildren(0, amount);
      break;
    case DIRECTION_HORIZONTAL:
      if (W >= inner.width) return;
      scrollChildren(amount, 0);
      break;
    case DIRECTION_BOTH:
      if (H >= inner.height && W >= inner.width) return;
      // With both axes the wheel moves the content up and down only.
      scrollChildren(0, amount);
      break;
    default: break;
  }
  event->stopPropagation();
}

void UIScrollViewBase::onMouseDown(ge::EventMouse* event) {
  if (!mouseEventInside(event)) return;
  // Set before the handler runs, so the handler can read which button is down.
  setMouseButton(event->getMouseButton());
  if (handleMouseDown(event, event->getCursorX(), event->getCursorY())) event->stopPropagation();
}

void UIScrollViewBase::onMouseMove(ge::EventMouse* event) {
  if (!mouseEventInside(event)) return;
  setMouseButton(event->getMouseButton());
  if (handleMouseMove(event, event->getCursorX(), event->getCursorY())) event->stopPropagation();
}

void UIScrollViewBase::onMouseUp(ge::EventMouse* event) {
  if (!mouseEventInside(event)) return;
  // The handler runs before the flags are cleared, so it can still see the state from before the
  // release.
  if (handleMouseUp(event, event->getCursorX(), event->getCursorY())) event->stopPropagation();
  setMouseButton(-1);
}

// The default handlers take nothing, so the event goes on to other listeners; returning true would
// stop it at this view.
bool UIScrollViewBase::handleMouseDown(ge::EventMouse*, float, float) { return false; }
bool UIScrollViewBase::handleMouseUp(ge::EventMouse*, float, float) { return false; }
bool UIScrollViewBase::handleMouseMove(ge::EventMouse*, float, float) { return false; }

}  // namespace KyUI
