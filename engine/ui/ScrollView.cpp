/*
 * Scrolls content by moving one inner container behind a clipped view: children added to the view
 * go into that container, and its position is the scroll position. A touch, whether it lands on
 * the view or comes from a child widget through interceptTouchEvent, runs press, move and release
 * logic; moves shift the container and are recorded, and the release starts a bounce or an inertia
 * glide from those records. update() then advances the glide or the timed auto-scroll, which also
 * carries bounces and the scrollTo calls. Position y = 0 shows the bottom of the content, and view
 * height minus content height shows its top.
 */
#include "engine/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "engine/actions/TweenFunction.h"
#include "engine/platform/Director.h"
#include "engine/base/ObjectFactory.h"
#include "engine/base/Touch.h"
#include "engine/base/Utils.h"
#include "engine/platform/Device.h"
#include "engine/platform/GLView.h"
#include "engine/ui/ScrollViewBar.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {

const ObjectFactory::TInfo s_type("ScrollView", &ScrollView::createInstance);

// The cap applies to x and y separately, so a diagonal glide can be faster than 2500 and last
// about 5 seconds, against about 3.6 along one axis.
constexpr float kMaxInertiaSpeed = 2500;      // points per second, per axis
constexpr float kInertiaDeceleration = 700;   // the glide lasts speed / 700 seconds
constexpr float kOutOfBoundaryBrake = 64.285713f;  // extra elapsed time per dt past an edge
constexpr float kBounceTime = 1.0f;
// A drag whose recorded moves add up to this many seconds or more starts no glide.
constexpr float kSlowDragTime = 0.5f;
constexpr int kFallbackDpi = 96;

// Null selects the real clock. The pointer is shared by the scroll views of the whole program.
long long (*s_clock)() = nullptr;

// Must be in milliseconds: handleMoveLogic divides the differences by 1000 to get seconds.
long long now() { return s_clock ? s_clock() : utils::getTimeInMilliseconds(); }

}  // namespace

// Passing null brings the real clock back.
void ScrollView::TEST_setClock(long long (*clock)()) { s_clock = clock; }

ScrollView::ScrollView() {
  setPropagateTouchEvents(false);
  setTouchEnabled(true);
}

// The listener is dropped without a release, matching addEventListenerScrollView, which stores it
// without a retain.
ScrollView::~ScrollView() {
  scrollViewEventListener_ = nullptr;
  scrollViewEventSelector_ = nullptr;
}

ScrollView* ScrollView::create() { return createAutoreleased<ScrollView>(); }

Ref* ScrollView::createInstance() { return create(); }

// innerContainer_ is created in initRenderer, which has to have run by the time Layout::init()
// returns, because the lines after it use the container unchecked.
bool ScrollView::init() {
  if (!Layout::init()) return false;
  setClippingEnabled(true);
  innerContainer_->setTouchEnabled(false);
  if (scrollBarEnabled_) initScrollBar();
  return true;
}

// The container is a protected child at z order 1, below the scroll bars at 2, and the protected
// child list keeps it alive. Cascading is switched on so that the container hands its colour and
// opacity down to the content.
void ScrollView::initRenderer() {
  Widget::initRenderer();
  innerContainer_ = Layout::create();
  innerContainer_->setColor(Color3B::WHITE);
  innerContainer_->setOpacity(255);
  innerContainer_->setCascadeColorEnabled(true);
  innerContainer_->setCascadeOpacityEnabled(true);
  addProtectedChild(innerContainer_, 1, 1);
}

// Without scheduleUpdate() the frame callback would not run, and glides, bounces and timed scrolls
// would start but not move.
void ScrollView::onEnter() {
  Layout::onEnter();
  scheduleUpdate();
}

// One kind of motion advances per frame. Inertia is tested first, so code that wants an
// auto-scroll to follow a glide has to clear inertiaScrolling_.
void ScrollView::update(float dt) {
  if (inertiaScrolling_)
    processInertiaScrolling(dt);
  else if (autoScrolling_)
    processAutoScrolling(dt);
}

// ---- children go to the inner container --------------------------------------------------

void ScrollView::addChild(Node* child) { addChild(child, child->getLocalZOrder(), child->getTag()); }

void ScrollView::addChild(Node* child, int localZOrder) {
  addChild(child, localZOrder, child->getTag());
}

// The z order ranks the child among the other content, not against the scroll bars, which are
// siblings of the container.
void ScrollView::addChild(Node* child, int localZOrder, int tag) {
  innerContainer_->addChild(child, localZOrder, tag);
}

void ScrollView::addChild(Node* child, int localZOrder, const std::string& name) {
  innerContainer_->addChild(child, localZOrder, name);
}

void ScrollView::removeAllChildren() { removeAllChildrenWithCleanup(true); }

// Clears the content and leaves the container and the scroll bars, which are protected children of
// the view.
void ScrollView::removeAllChildrenWithCleanup(bool cleanup) {
  innerContainer_->removeAllChildrenWithCleanup(cleanup);
}

void ScrollView::removeChild(Node* child, bool cleanup) { innerContainer_->removeChild(child, cleanup); }

// Answers the content, not the view's own parts; copyClonedWidgetChildren depends on this to find
// what to clone.
Vector<Node*>& ScrollView::getChildren() { return innerContainer_->getChildren(); }

const Vector<Node*>& ScrollView::getChildren() const {
  return static_cast<const Layout*>(innerContainer_)->getChildren();
}

ssize_t ScrollView::getChildrenCount() const { return innerContainer_->getChildrenCount(); }

Node* ScrollView::getChildByTag(int tag) const { return innerContainer_->getChildByTag(tag); }

Node* ScrollView::getChildByName(const std::string& name) const {
  return innerContainer_->getChildByName(name);
}

// The layout type belongs to the container, since that is the node that holds the children to
// arrange.
void ScrollView::setLayoutType(Type type) { innerContainer_->setLayoutType(type); }

Layout::Type ScrollView::getLayoutType() const { return innerContainer_->getLayoutType(); }

// The view has nothing of its own to arrange, so it just clears the dirty flag.
void ScrollView::doLayout() { doLayoutDirty_ = false; }

// ---- configuration -----------------------------------------------------------------------

void ScrollView::setDirection(Direction direction) {
  direction_ = direction;
  // The bars are built for one direction, so they are replaced here. Width, colour and other
  // settings made on the old bars go with them and have to be applied again.
  if (scrollBarEnabled_) {
    removeScrollBar();
    initScrollBar();
  }
}

void ScrollView::addEventListener(const ccScrollViewCallback& callback) { eventCallback_ = callback; }

// The target is stored without a retain, so it must outlive its registration. dispatchEvent needs
// both values, so a null for either one turns this channel off.
void ScrollView::addEventListenerScrollView(Ref* target, SEL_ScrollViewEvent selector) {
  scrollViewEventListener_ = target;
  scrollViewEventSelector_ = selector;
}

const Size& ScrollView::getInnerContainerSize() const { return innerContainer_->getContentSize(); }

const Vec2& ScrollView::getInnerContainerPosition() const { return innerContainer_->getPosition(); }

// Keeps the container at least as large as the view on both axes and goes back to the top left,
// whatever the scroll position was. A view 200 high with content 500 high puts the container at y
// = -300, so that its top edge sits at 200.
void ScrollView::onSizeChanged() {
  Layout::onSizeChanged();
  topBoundary_ = contentSize_.height;
  rightBoundary_ = contentSize_.width;
  const Size inner = innerContainer_->getContentSize();
  innerContainer_->setContentSize(Size(std::max(contentSize_.width, inner.width),
                                       std::max(contentSize_.height, inner.height)));
  setInnerContainerPosition(
      Vec2(0, contentSize_.height - innerContainer_->getContentSize().height));
}

// Sizes below the view's are raised to it. The container is first shifted to hold an edge in place
// and then pulled back wherever it leaves a gap, so the bars can be told of zero overshoot at the
// end. Callbacks hear of one move or two.
void ScrollView::setInnerContainerSize(const Size& size) {
  // This has to be a copy: a reference to the container's size would already show the new value
  // when the offsets are computed.
  const Size old = innerContainer_->getContentSize();
  innerContainer_->setContentSize(Size(std::max(size.width, contentSize_.width),
                                       std::max(size.height, contentSize_.height)));
  // Read back after the call because the size may have been raised to the view's. Growing from 300
  // to 400 high gives offsetY = -100, which moves a container at -200 to -300 and leaves its top
  // edge at 100.
  const Size now = innerContainer_->getContentSize();
  // Keep the top edge of the content where it was.
  const float offsetY = old.height - now.height;
  // The right boundary is already that of the new size. When the content now ends at or before the
  // view's right edge, the shift puts that end back where it was; otherwise the left edge stays.
  const float offsetX =
      innerContainer_->getRightBoundary() <= contentSize_.width ? old.width - now.width : 0;
  if (offsetX != 0 || offsetY != 0)
    setInnerContainerPosition(innerContainer_->getPosition() + Vec2(offsetX, offsetY));

  const Vec2 anchor = innerContainer_->getAnchorPoint();
  Vec2 p = innerContainer_->getPosition();
  // The container is at least as wide as the view, so it cannot show a gap at the left and at the
  // right together. The anchor terms turn the wanted edge into a position.
  if (innerContainer_->getLeftBoundary() > 0) p.x = anchor.x * now.width;
  if (innerContainer_->getRightBoundary() < contentSize_.width)
    p.x = contentSize_.width - (1 - anchor.x) * now.width;
  if (p.y > 0) p.y = anchor.y * now.height;
  if (innerContainer_->getTopBoundary() < contentSize_.height)
    p.y = contentSize_.height - (1 - anchor.y) * now.height;
  setInnerContainerPosition(p);
  updateScrollBar(Vec2::ZERO);
}

// ---- scroll bars -------------------------------------------------------------------------

void ScrollView::initScrollBar() {
  // A bar that already exists is kept, so a repeated call adds no second one. A bar that could not
  // be created stays null, which the accessors below allow for.
  if (direction_ != Direction::HORIZONTAL && !verticalScrollBar_) {
    verticalScrollBar_ = ScrollViewBar::create(this, Direction::VERTICAL);
    if (verticalScrollBar_) addProtectedChild(verticalScrollBar_, 2);
  }
  if (direction_ != Direction::VERTICAL && !horizontalScrollBar_) {
    horizontalScrollBar_ = ScrollViewBar::create(this, Direction::HORIZONTAL);
    if (horizontalScrollBar_) addProtectedChild(horizontalScrollBar_, 2);
  }
}

// Removal gives up the child list's reference, so the pointers are cleared at once; the null tests
// elsewhere and in initScrollBar rely on that.
void ScrollView::removeScrollBar() {
  if (verticalScrollBar_) {
    removeProtectedChild(verticalScrollBar_, true);
    verticalScrollBar_ = nullptr;
  }
  if (horizontalScrollBar_) {
    removeProtectedChild(horizontalScrollBar_, true);
    horizontalScrollBar_ = nullptr;
  }
}

// The old bars are removed while the flag still says enabled and new ones are built after it
// changes. The early return keeps existing bars and their settings when nothing changes.
void ScrollView::setScrollBarEnabled(bool enabled) {
  if (scrollBarEnabled_ == enabled) return;
  if (scrollBarEnabled_) removeScrollBar();
  scrollBarEnabled_ = enabled;
  if (scrollBarEnabled_) initScrollBar();
}

void ScrollView::setScrollBarPositionFromCorner(const Vec2& corner) {
  if (direction_ != Direction::HORIZONTAL) setScrollBarPositionFromCornerForVertical(corner);
  if (direction_ != Direction::VERTICAL) setScrollBarPositionFromCornerForHorizontal(corner);
}

void ScrollView::setScrollBarPositionFromCornerForVertical(const Vec2& corner) {
  if (verticalScrollBar_) verticalScrollBar_->setPositionFromCorner(corner);
}

Vec2 ScrollView::getScrollBarPositionFromCornerForVertical() const {
  return verticalScrollBar_ ? verticalScrollBar_->getPositionFromCorner() : Vec2::ZERO;
}

void ScrollView::setScrollBarPositionFromCornerForHorizontal(const Vec2& corner) {
  if (horizontalScrollBar_) horizontalScrollBar_->setPositionFromCorner(corner);
}

Vec2 ScrollView::getScrollBarPositionFromCornerForHorizontal() const {
  return horizontalScrollBar_ ? horizontalScrollBar_->getPositionFromCorner() : Vec2::ZERO;
}

// Reaches the bars that exist at the moment and stores nothing in the view, so bars created later
// do not get the value. The other bar setters work the same way.
void ScrollView::setScrollBarWidth(float width) {
  if (verticalScrollBar_) verticalScrollBar_->setWidth(width);
  if (horizontalScrollBar_) horizontalScrollBar_->setWidth(width);
}

// One value stands for both bars: the vertical bar is asked first, then the horizontal one, and a
// fixed default is returned when there is neither. The getters below follow the same order.
float ScrollView::getScrollBarWidth() const {
  if (verticalScrollBar_) return verticalScrollBar_->getWidth();
  if (horizontalScrollBar_) return horizontalScrollBar_->getWidth();
  return 0;
}

void ScrollView::setScrollBarColor(const Color3B& color) {
  if (verticalScrollBar_) verticalScrollBar_->setColor(color);
  if (horizontalScrollBar_) horizontalScrollBar_->setColor(color);
}

const Color3B& ScrollView::getScrollBarColor() const {
  if (verticalScrollBar_) return verticalScrollBar_->getColor();
  if (horizontalScrollBar_) return horizontalScrollBar_->getColor();
  return Color3B::WHITE;
}

void ScrollView::setScrollBarOpacity(uint8_t opacity) {
  if (verticalScrollBar_) verticalScrollBar_->setOpacity(opacity);
  if (horizontalScrollBar_) horizontalScrollBar_->setOpacity(opacity);
}

uint8_t ScrollView::getScrollBarOpacity() const {
  if (verticalScrollBar_) return verticalScrollBar_->getOpacity();
  if (horizontalScrollBar_) return horizontalScrollBar_->getOpacity();
  return 255;
}

void ScrollView::setScrollBarAutoHideEnabled(bool enabled) {
  if (verticalScrollBar_) verticalScrollBar_->setAutoHideEnabled(enabled);
  if (horizontalScrollBar_) horizontalScrollBar_->setAutoHideEnabled(enabled);
}

bool ScrollView::isScrollBarAutoHideEnabled() const {
  if (verticalScrollBar_) return verticalScrollBar_->isAutoHideEnabled();
  if (horizontalScrollBar_) return horizontalScrollBar_->isAutoHideEnabled();
  return false;
}

void ScrollView::setScrollBarAutoHideTime(float seconds) {
  if (verticalScrollBar_) verticalScrollBar_->setAutoHideTime(seconds);
  if (horizontalScrollBar_) horizontalScrollBar_->setAutoHideTime(seconds);
}

float ScrollView::getScrollBarAutoHideTime() const {
  if (verticalScrollBar_) return verticalScrollBar_->getAutoHideTime();
  if (horizontalScrollBar_) return horizontalScrollBar_->getAutoHideTime();
  return 0;
}

// Takes the correction from getHowMuchOutOfBoundary, zero when the content is within bounds.
void ScrollView::updateScrollBar(const Vec2& outOfBoundary) {
  if (verticalScrollBar_) verticalScrollBar_->onScrolled(outOfBoundary);
  if (horizontalScrollBar_) horizontalScrollBar_->onScrolled(outOfBoundary);
}

// ---- moving the content ------------------------------------------------------------------

void ScrollView::setInnerContainerPosition(const Vec2& position) {
  innerContainer_->setPosition(position);
  // A callback may drop the last outside reference to the view; the extra one keeps it alive until
  // both have been called.
  retain();
  if (eventCallback_) eventCallback_(this, EventType::CONTAINER_MOVED);
  if (ccEventCallback_) ccEventCallback_(this, static_cast<int>(EventType::CONTAINER_MOVED));
  release();
}

// The overshoot is measured after the move, so the bars see the new position.
void ScrollView::moveChildrenToPosition(const Vec2& position) {
  setInnerContainerPosition(position);
  updateScrollBar(getHowMuchOutOfBoundary(Vec2::ZERO));
}

void ScrollView::moveChildren(float deltaX, float deltaY) {
  moveChildrenToPosition(innerContainer_->getPosition() + Vec2(deltaX, deltaY));
}

// Returns the shift that would bring the content back within bounds, after a planned move of
// addition; zero means nothing to correct. With the top boundary at 200 and the content's top at
// 170 the result is y = +30, and with its bottom 20 above the lower boundary it is y = -20.
// startBounceBackIfNeeded uses the result directly as the distance to travel.
Vec2 ScrollView::getHowMuchOutOfBoundary(const Vec2& addition) const {
  Vec2 result;
  const float left = innerContainer_->getLeftBoundary() + addition.x;
  const float right = innerContainer_->getRightBoundary() + addition.x;
  if (left > leftBoundary_)
    result.x = leftBoundary_ - left;
  else if (right < rightBoundary_)
    result.x = rightBoundary_ - right;
  const float top = innerContainer_->getTopBoundary() + addition.y;
  const float bottom = innerContainer_->getBottomBoundary() + addition.y;
  if (top < topBoundary_)
    result.y = topBoundary_ - top;
  else if (bottom > bottomBoundary_)
    result.y = bottomBoundary_ - bottom;
  return result;
}

// The comparisons are strict, so content resting exactly on an edge counts as inside.
bool ScrollView::isOutOfBoundaryTopOrBottom() const {
  return innerContainer_->getTopBoundary() < topBoundary_ ||
         innerContainer_->getBottomBoundary() > bottomBoundary_;
}

bool ScrollView::isOutOfBoundaryLeftOrRight() const {
  return innerContainer_->getLeftBoundary() > leftBoundary_ ||
         innerContainer_->getRightBoundary() < rightBoundary_;
}

bool ScrollView::isOutOfBoundary(MoveDirection direction) const {
  switch (direction) {
    case MoveDirection::TOP: return innerContainer_->getTopBoundary() < topBoundary_;
    case MoveDirection::BOTTOM: return innerContainer_->getBottomBoundary() > bottomBoundary_;
    case MoveDirection::LEFT: return innerContainer_->getLeftBoundary() > leftBoundary_;
    case MoveDirection::RIGHT: return innerContainer_->getRightBoundary() < rightBoundary_;
  }
  // Reached for a value outside the four directions, which counts as out of boundary.
  return true;
}

// Applies a drag step. A locked axis is set to 0, the rest is damped or clamped at the edges, and
// the events go out after the move so that listeners see the final position. Returns false when
// edges are reached on both axes in the same step.
bool ScrollView::scrollChildren(float deltaX, float deltaY) {
  float realX = direction_ == Direction::VERTICAL ? 0 : deltaX;
  float realY = direction_ == Direction::HORIZONTAL ? 0 : deltaY;
  // With bounce on, content already past an edge follows the finger at half speed. The test uses
  // the position before this step, so the step that crosses the edge still counts in full.
  if (bounceEnabled_) {
    if (isOutOfBoundaryLeftOrRight()) realX *= 0.5f;
    if (isOutOfBoundaryTopOrBottom()) realY *= 0.5f;
  }
  bool toBottom = false, toTop = false, toLeft = false, toRight = false;
  // Reaching the edge exactly counts as well. With bounce off the step is cut to end on it: bottom
  // at -10, boundary 0 and a step of 30 give a step of 10.
  if (realY > 0 && innerContainer_->getBottomBoundary() + realY >= bottomBoundary_) {
    if (!bounceEnabled_) realY = bottomBoundary_ - innerContainer_->getBottomBoundary();
    toBottom = true;
  } else if (realY < 0 && innerContainer_->getTopBoundary() + realY <= topBoundary_) {
    if (!bounceEnabled_) realY = topBoundary_ - innerContainer_->getTopBoundary();
    toTop = true;
  }
  if (realX < 0 && innerContainer_->getRightBoundary() + realX <= rightBoundary_) {
    if (!bounceEnabled_) realX = rightBoundary_ - innerContainer_->getRightBoundary();
    toRight = true;
  } else if (realX > 0 && innerContainer_->getLeftBoundary() + realX >= leftBoundary_) {
    if (!bounceEnabled_) realX = leftBoundary_ - innerContainer_->getLeftBoundary();
    toLeft = true;
  }
  moveChildren(realX, realY);
  // A step clamped to nothing reports no scrolling, but the edge events below still go out for it.
  if (realX != 0 || realY != 0) dispatchEvent(EventType::SCROLLING);
  if (toBottom) dispatchEvent(EventType::SCROLL_TO_BOTTOM);
  if (toTop) dispatchEvent(EventType::SCROLL_TO_TOP);
  if (toLeft) dispatchEvent(EventType::SCROLL_TO_LEFT);
  if (toRight) dispatchEvent(EventType::SCROLL_TO_RIGHT);
  return !((toTop || toBottom) && (toLeft || toRight));
}

// ---- auto-scroll, bounce and inertia -----------------------------------------------------

void ScrollView::startAutoScroll(const Vec2& delta, float time, bool attenuated) {
  // The start position is saved and later steps are computed from it, so rounding does not build
  // up over the frames.
  autoScrolling_ = true;
  autoScrollTargetDelta_ = delta;
  autoScrollAttenuate_ = attenuated;
  autoScrollStartPosition_ = innerContainer_->getPosition();
  autoScrollTotalTime_ = time;
  autoScrollAccumulatedTime_ = 0;
}

void ScrollView::startAutoScrollToDestination(const Vec2& destination, float time,
                                              bool attenuated) {
  startAutoScroll(destination - innerContainer_->getPosition(), time, attenuated);
}

void ScrollView::processAutoScrolling(float dt) {
  autoScrollAccumulatedTime_ += dt;
  // A time of 0 or less ends at once instead of dividing by it.
  float percentage = autoScrollTotalTime_ > 0 ? autoScrollAccumulatedTime_ / autoScrollTotalTime_ : 1;
  if (percentage >= 1) {
    // The last step uses the full delta, so the content lands on its target even when the frame
    // overshoots the time. Bounce events come from the earlier steps, not this one.
    moveChildrenToPosition(autoScrollStartPosition_ + autoScrollTargetDelta_);
    autoScrolling_ = false;
    bouncing_ = false;
    return;
  }
  if (autoScrollAttenuate_) percentage = tweenfunc::quintEaseOut(percentage);
  const Vec2 moved = autoScrollTargetDelta_ * percentage;
  moveChildrenToPosition(autoScrollStartPosition_ + moved);
  if (bouncing_) {
    // The sign of the movement names the edge being closed: content that left a gap at the right
    // travels in positive x, and a gap at the top is closed by positive y.
    if (moved.x > 0) dispatchEvent(EventType::BOUNCE_RIGHT);
    if (moved.x < 0) dispatchEvent(EventType::BOUNCE_LEFT);
    if (moved.y > 0) dispatchEvent(EventType::BOUNCE_TOP);
    if (moved.y < 0) dispatchEvent(EventType::BOUNCE_BOTTOM);
  }
}

// Returns true when a bounce was started, which tells startBounceBackOrInertiaScroll not to begin
// a glide. bouncing_ marks the auto-scroll as one that reports bounce events.
bool ScrollView::startBounceBackIfNeeded() {
  if (!bounceEnabled_) return false;
  const Vec2 outOfBoundary = getHowMuchOutOfBoundary(Vec2::ZERO);
  if (outOfBoundary.x == 0 && outOfBoundary.y == 0) return false;
  bouncing_ = true;
  startAutoScroll(outOfBoundary, kBounceTime, true);
  return true;
}

// Turns the recorded moves into a starting speed: twice the distance over the time, capped on each
// axis. Moves adding up to 60 points in 0.1 seconds give 120 / 0.1 = 1200 points per second and a
// glide of 1200 / 700, about 1.7 seconds.
void ScrollView::startInertiaScroll() {
  float totalTime = 0;
  Vec2 totalMovement;
  for (size_t i = 0; i < touchMoves_; ++i) {
    totalTime += touchMoveTimeDeltas_[i];
    totalMovement += touchMoveDisplacements_[i];
  }
  // A tap without moves has a total of 0 and stops here, which also protects the division below.
  if (totalTime <= 0 || totalTime >= kSlowDragTime) return;
  inertiaScrolling_ = true;
  totalMovement = totalMovement * 2;
  // The recorded moves hold both axes. Left in, movement along the locked axis would raise the
  // speed's length and make the glide longer.
  if (direction_ == Direction::VERTICAL) totalMovement.x = 0;
  if (direction_ == Direction::HORIZONTAL) totalMovement.y = 0;
  const Vec2 v = totalMovement / totalTime;
  inertiaInitialVelocity_ = Vec2(std::min(kMaxInertiaSpeed, std::max(-kMaxInertiaSpeed, v.x)),
                                 std::min(kMaxInertiaSpeed, std::max(-kMaxInertiaSpeed, v.y)));
  inertiaScrollExpectedTime_ = inertiaInitialVelocity_.length() / kInertiaDeceleration;
  inertiaScrollElapsedTime_ = 0;
}

void ScrollView::processInertiaScrolling(float dt) {
  inertiaScrollElapsedTime_ += dt;
  // Past an edge the glide's clock runs about 65 times faster. At 60 frames per second one such
  // frame uses up some 1.09 seconds, so a 2-second glide ends within two frames and the bounce
  // takes over.
  if (isOutOfBoundaryLeftOrRight() || isOutOfBoundaryTopOrBottom())
    inertiaScrollElapsedTime_ += kOutOfBoundaryBrake * dt;
  // A speed of zero gives an expected time of zero; such a glide counts as finished instead of
  // dividing by it.
  const float progress = inertiaScrollExpectedTime_ > 0
                             ? inertiaScrollElapsedTime_ / inertiaScrollExpectedTime_
                             : 1;
  if (progress >= 1) {
    // Cleared before the bounce starts, since update() would otherwise go on running inertia and
    // leave the bounce waiting.
    inertiaScrolling_ = false;
    startBounceBackIfNeeded();
    return;
  }
  // The gain falls from 1 to 0 along a quartic curve. Halfway through the time it is 1/16, so a
  // glide begun at 1600 points per second is down to 100.
  const float gain = 1 - tweenfunc::quartEaseOut(progress);
  Vec2 offset = inertiaInitialVelocity_ * (gain * dt);
  // With bounce off, the step is corrected to end exactly on the edge. Touching an edge on one
  // axis ends the glide on both.
  if (!bounceEnabled_) {
    const Vec2 correction = getHowMuchOutOfBoundary(offset);
    if (correction.x != 0 || correction.y != 0) {
      offset += correction;
      inertiaScrolling_ = false;
    }
  }
  moveChildren(offset.x, offset.y);
}

void ScrollView::startBounceBackOrInertiaScroll() {
  if (!startBounceBackIfNeeded() && inertiaScrollEnabled_) startInertiaScroll();
}

// Leaves the content where it is, even in the middle of a bounce; the bounce starts afresh when
// handleReleaseLogic runs.
void ScrollView::stopScrolling() {
  inertiaScrolling_ = false;
  if (autoScrolling_) {
    autoScrolling_ = false;
    bouncing_ = false;
  }
}

// ---- programmatic scrolling --------------------------------------------------------------

// The view's size minus the content's (both at most 0).
Vec2 ScrollView::scrollRange() const {
  const Size& inner = innerContainer_->getContentSize();
  return Vec2(contentSize_.width - inner.width, contentSize_.height - inner.height);
}

// The position that shows percent p of the content: (0, 0) the top left, (100, 100) the
// bottom right.
Vec2 ScrollView::percentDestination(const Vec2& p) const {
  // Vertical percent counts from the top while y grows upward, hence the subtraction. A view 200
  // high over content 500 high has a range of -300, so 25 percent gives -300 + 75 = -225.
  const Vec2 r = scrollRange();
  return Vec2(p.x * r.x / 100, r.y - p.y * r.y / 100);
}

// With bothOnly set, the request is dropped unless the view scrolls in both directions; the corner
// and two-axis percent calls use it.
void ScrollView::scrollTo(const Vec2& destination, float time, bool attenuated, bool bothOnly) {
  if (!bothOnly || direction_ == Direction::BOTH)
    startAutoScrollToDestination(destination, time, attenuated);
}

void ScrollView::jumpTo(const Vec2& destination, bool bothOnly) {
  if (!bothOnly || direction_ == Direction::BOTH) jumpToDestination(destination);
}

// In these calls 0 is the left or bottom end and scrollRange() the right or top end. An axis that
// is not asked for keeps its current position.
void ScrollView::scrollToBottom(float time, bool attenuated) { scrollTo(Vec2(innerContainer_->getPositionX(), 0), time, attenuated, false); }
void ScrollView::scrollToTop(float time, bool attenuated) { scrollTo(Vec2(innerContainer_->getPositionX(), scrollRange().y), time, attenuated, false); }
void ScrollView::scrollToLeft(float time, bool attenuated) { scrollTo(Vec2(0, innerContainer_->getPositionY()), time, attenuated, false); }
void ScrollView::scrollToRight(float time, bool attenuated) { scrollTo(Vec2(scrollRange().x, innerContainer_->getPositionY()), time, attenuated, false); }
void ScrollView::scrollToTopLeft(float time, bool attenuated) { scrollTo(Vec2(0, scrollRange().y), time, attenuated, true); }
void ScrollView::scrollToTopRight(float time, bool attenuated) { scrollTo(scrollRange(), time, attenuated, true); }
void ScrollView::scrollToBottomLeft(float time, bool attenuated) { scrollTo(Vec2::ZERO, time, attenuated, true); }
void ScrollView::scrollToBottomRight(float time, bool attenuated) { scrollTo(Vec2(scrollRange().x, 0), time, attenuated, true); }
void ScrollView::scrollToPercentVertical(float percent, float time, bool attenuated) {
  // The zero for x is a filler: the y part of the result is used and x stays as it is.
  scrollTo(Vec2(innerContainer_->getPositionX(), percentDestination(Vec2(0, percent)).y), time, attenuated, false);
}
void ScrollView::scrollToPercentHorizontal(float percent, float time, bool attenuated) {
  scrollTo(Vec2(percentDestination(Vec2(percent, 0)).x, innerContainer_->getPositionY()), time, attenuated, false);
}
void ScrollView::scrollToPercentBothDirection(const Vec2& percent, float time, bool attenuated) {
  scrollTo(percentDestination(percent), time, attenuated, true);
}

// The jumps use the same destinations as the timed calls above but move the content before they
// return.
void ScrollView::jumpToBottom() { jumpTo(Vec2(innerContainer_->getPositionX(), 0), false); }
void ScrollView::jumpToTop() { jumpTo(Vec2(innerContainer_->getPositionX(), scrollRange().y), false); }
void ScrollView::jumpToLeft() { jumpTo(Vec2(0, innerContainer_->getPositionY()), false); }
void ScrollView::jumpToRight() { jumpTo(Vec2(scrollRange().x, innerContainer_->getPositionY()), false); }
void ScrollView::jumpToTopLeft() { jumpTo(Vec2(0, scrollRange().y), true); }
void ScrollView::jumpToTopRight() { jumpTo(scrollRange(), true); }
void ScrollView::jumpToBottomLeft() { jumpTo(Vec2::ZERO, true); }
void ScrollView::jumpToBottomRight() { jumpTo(Vec2(scrollRange().x, 0), true); }
void ScrollView::jumpToPercentVertical(float percent) {
  jumpTo(Vec2(innerContainer_->getPositionX(), percentDestination(Vec2(0, percent)).y), false);
}
void ScrollView::jumpToPercentHorizontal(float percent) {
  jumpTo(Vec2(percentDestination(Vec2(percent, 0)).x, innerContainer_->getPositionY()), false);
}
void ScrollView::jumpToPercentBothDirection(const Vec2& percent) {
  jumpTo(percentDestination(percent), true);
}

// Limits how far negative a destination may be on the axes the view scrolls. With a view 200 high
// and content 500 high, y = -400 becomes -300, the top of the content.
void ScrollView::jumpToDestination(const Vec2& destination) {
  float finalX = destination.x, finalY = destination.y;
  const Size inner = innerContainer_->getContentSize();
  if (destination.y <= 0 && direction_ != Direction::HORIZONTAL)
    finalY = std::max(finalY, contentSize_.height - inner.height);
  if (destination.x <= 0 && direction_ != Direction::VERTICAL)
    finalX = std::max(finalX, contentSize_.width - inner.width);
  moveChildrenToPosition(Vec2(finalX, finalY));
}

// ---- touches -----------------------------------------------------------------------------

bool ScrollView::onTouchBegan(Touch* touch, Event* event) {
  const bool result = Widget::onTouchBegan(touch, event);
  // isInterceptTouch_ means that a child's touch is already driving the view through
  // interceptTouchEvent; handling it here too would process the same gesture twice.
  if (!isInterceptTouch_ && hitted_) handlePressLogic(touch);
  return result;
}

void ScrollView::onTouchMoved(Touch* touch, Event* event) {
  Widget::onTouchMoved(touch, event);
  if (!isInterceptTouch_) handleMoveLogic(touch);
}

void ScrollView::onTouchEnded(Touch* touch, Event* event) {
  Widget::onTouchEnded(touch, event);
  // An intercepted touch has had its release handled in interceptTouchEvent. The flag is cleared
  // in either case so that the next touch starts afresh.
  if (!isInterceptTouch_) handleReleaseLogic(touch);
  isInterceptTouch_ = false;
}

void ScrollView::onTouchCancelled(Touch* touch, Event* event) {
  Widget::onTouchCancelled(touch, event);
  if (!isInterceptTouch_) handleReleaseLogic(touch);
  isInterceptTouch_ = false;
}

// Lets a drag that begins on a child widget scroll the view. Until the finger has gone farther
// than childFocusCancelOffsetInInch_ from where it touched the child, the child keeps its
// highlight and the content stays still.
bool ScrollView::interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch) {
  if (!touchEnabled_) return Layout::interceptTouchEvent(event, sender, touch);
  const Vec2 location = touch->getLocation();
  switch (event) {
    case TouchEventType::BEGAN:
      isInterceptTouch_ = true;
      touchBeganPosition_ = location;
      handlePressLogic(touch);
      break;
    case TouchEventType::MOVED: {
      touchMovePosition_ = location;
      Vec2 offset = sender->getTouchBeganPosition() - location;
      // Just the movement along the scroll direction counts. In a vertical view an offset of (30,
      // 2) becomes (0, 2), so a sideways drag does not take the touch from the child.
      switch (direction_) {
        case Direction::VERTICAL: offset = Vec2(0, std::fabs(offset.y)); break;
        case Direction::HORIZONTAL: offset = Vec2(std::fabs(offset.x), 0); break;
        case Direction::BOTH: break;
        default: offset = Vec2::ZERO; break;
      }
      if (calculateTouchMoveDistanceInInches(offset) > childFocusCancelOffsetInInch_) {
        sender->setHighlighted(false);
        handleMoveLogic(touch);
      }
      break;
    }
    case TouchEventType::ENDED:
    case TouchEventType::CANCELED:
      touchEndPosition_ = location;
      handleReleaseLogic(touch);
      // When the child swallows the touch, this view's own onTouchEnded will not come to clear the
      // flag. Otherwise the flag has to stay set so that onTouchEnded skips a second release.
      if (sender->isSwallowTouches()) isInterceptTouch_ = false;
      break;
  }
  return true;
}

// Working in inches makes the threshold the same finger travel on screens of different density. An
// offset of 80 points at scale 2 on a 160 dpi screen is 160 / 160 = 1 inch. Without a view the
// scale is taken as 1.
float ScrollView::calculateTouchMoveDistanceInInches(const Vec2& offset) const {
  float sx = 1, sy = 1;
  if (GLView* view = Director::getInstance()->getOpenGLView()) {
    sx = view->getScaleX();
    sy = view->getScaleY();
  }
  int dpi = Device::getDPI();
  if (dpi <= 0) dpi = kFallbackDpi;  // no display to ask
  return Vec2(offset.x * sx / dpi, offset.y * sy / dpi).length();
}

// Stops the content under the finger and empties the move history, so that the previous gesture
// adds nothing to the next glide. The first move's time is measured from this press.
void ScrollView::handlePressLogic(Touch*) {
  stopScrolling();
  pressed_ = true;
  touchMovePreviousTimestamp_ = now();
  touchMoves_ = 0;
  if (verticalScrollBar_) verticalScrollBar_->onTouchBegan();
  if (horizontalScrollBar_) horizontalScrollBar_->onTouchBegan();
}

void ScrollView::handleMoveLogic(Touch* touch) {
  // A move that starts or ends outside the view is neither applied nor recorded. The timestamp
  // stays as it was, so the time spent outside is added to the next recorded move and lowers the
  // glide speed.
  if (!hittedByCamera_ || !hitTest(touch->getLocation()) ||
      !hitTest(touch->getPreviousLocation()))
    return;
  // Both points are converted to the view's own space, so a scaled or rotated view still follows
  // the finger.
  const Vec2 delta =
      convertToNodeSpace(touch->getLocation()) - convertToNodeSpace(touch->getPreviousLocation());
  scrollChildren(delta.x, delta.y);
  // When the history is full, the oldest entry is shifted out and the new one takes the last slot.
  // Without this the write below would run past the arrays. Copying towards the front is valid for
  // overlapping ranges with std::copy.
  if (touchMoves_ >= kMoveHistory) {
    std::copy(touchMoveDisplacements_ + 1, touchMoveDisplacements_ + kMoveHistory,
              touchMoveDisplacements_);
    std::copy(touchMoveTimeDeltas_ + 1, touchMoveTimeDeltas_ + kMoveHistory, touchMoveTimeDeltas_);
    touchMoves_ = kMoveHistory - 1;
  }
  const long long timestamp = now();
  // This is the finger's movement before scrollChildren locks, halves or clamps it, so
  // startInertiaScroll has to drop the locked axis itself.
  touchMoveDisplacements_[touchMoves_] = delta;
  touchMoveTimeDeltas_[touchMoves_] = static_cast<float>(timestamp - touchMovePreviousTimestamp_) / 1000.0f;
  ++touchMoves_;
  touchMovePreviousTimestamp_ = timestamp;
}

// A bounce has priority over a glide: content released past an edge goes back whatever the speed
// of the drag.
void ScrollView::handleReleaseLogic(Touch*) {
  startBounceBackOrInertiaScroll();
  pressed_ = false;
  if (verticalScrollBar_) verticalScrollBar_->onTouchEnded();
  if (horizontalScrollBar_) horizontalScrollBar_->onTouchEnded();
}

// ---- events ------------------------------------------------------------------------------

void ScrollView::dispatchEvent(EventType event) {
  // Up to three listeners are called in turn, and one of them may drop the last outside reference;
  // the extra one keeps the view alive until the loop of calls is done.
  retain();
  if (scrollViewEventListener_ && scrollViewEventSelector_)
    (scrollViewEventListener_->*scrollViewEventSelector_)(this, static_cast<int>(event));
  if (eventCallback_) eventCallback_(this, event);
  if (ccEventCallback_) ccEventCallback_(this, static_cast<int>(event));
  release();
}

void ScrollView::processScrollEvent(MoveDirection direction, bool bounce) {
  // Relies on the numeric order of the enums: a direction has the value of its scroll-to event,
  // and its bounce event lies 5 higher. Direction value 2 with bounce gives event value 7.
  // Reordering either enum breaks this.
  dispatchEvent(static_cast<EventType>(static_cast<int>(direction) + (bounce ? 5 : 0)));
}

void ScrollView::processScrollingEvent() { dispatchEvent(EventType::SCROLLING); }

// ---- cloning -----------------------------------------------------------------------------

Widget* ScrollView::createCloneInstance() { return ScrollView::create(); }

void ScrollView::copyClonedWidgetChildren(Widget* model) {
  // Children that are not widgets are left out of the clone. The copies go through this class's
  // addChild and so end up in the clone's own container.
  for (Node* child : model->getChildren())
    if (auto* widget = dynamic_cast<Widget*>(child))
      if (Widget* copy = widget->clone()) addChild(copy);
}

// The order matters: the direction comes first because changing it rebuilds the bars, and the bar
// settings come last because they need the final bars. A motion under way is copied with its
// timing, so the clone carries on from the same stage.
void ScrollView::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<ScrollView*>(widget);
  if (!model) return;
  Layout::copySpecialProperties(widget);
  setDirection(model->direction_);
  // The size is raised to the clone's own content size where it is smaller, so the result depends
  // on the size the clone has at this point.
  setInnerContainerSize(model->getInnerContainerSize());
  topBoundary_ = model->topBoundary_;
  bottomBoundary_ = model->bottomBoundary_;
  leftBoundary_ = model->leftBoundary_;
  rightBoundary_ = model->rightBoundary_;
  pressed_ = model->pressed_;
  childFocusCancelOffsetInInch_ = model->childFocusCancelOffsetInInch_;
  inertiaScrollEnabled_ = model->inertiaScrollEnabled_;
  inertiaScrolling_ = model->inertiaScrolling_;
  inertiaInitialVelocity_ = model->inertiaInitialVelocity_;
  std::copy(model->touchMoveDisplacements_, model->touchMoveDisplacements_ + kMoveHistory,
            touchMoveDisplacements_);
  // The whole array is copied, but touchMoves_ says how many entries count.
  std::copy(model->touchMoveTimeDeltas_, model->touchMoveTimeDeltas_ + kMoveHistory,
            touchMoveTimeDeltas_);
  touchMoves_ = model->touchMoves_;
  touchMovePreviousTimestamp_ = model->touchMovePreviousTimestamp_;
  inertiaScrollExpectedTime_ = model->inertiaScrollExpectedTime_;
  inertiaScrollElapsedTime_ = model->inertiaScrollElapsedTime_;
  autoScrolling_ = model->autoScrolling_;
  autoScrollAttenuate_ = model->autoScrollAttenuate_;
  autoScrollStartPosition_ = model->autoScrollStartPosition_;
  autoScrollTargetDelta_ = model->autoScrollTargetDelta_;
  autoScrollTotalTime_ = model->autoScrollTotalTime_;
  autoScrollAccumulatedTime_ = model->autoScrollAccumulatedTime_;
  bounceEnabled_ = model->bounceEnabled_;
  bouncing_ = model->bouncing_;
  // Model and clone now report to the same listeners, which can tell them apart by the sender
  // argument. On a fresh clone the resize above has already happened, so its moves do not reach
  // the copied eventCallback_.
  scrollViewEventListener_ = model->scrollViewEventListener_;
  scrollViewEventSelector_ = model->scrollViewEventSelector_;
  eventCallback_ = model->eventCallback_;
  ccEventCallback_ = model->ccEventCallback_;
  // Creates or removes bars to match the model before their settings are applied, since the
  // setters skip a missing bar.
  setScrollBarEnabled(model->scrollBarEnabled_);
  if (scrollBarEnabled_) {
    if (direction_ != Direction::HORIZONTAL)
      setScrollBarPositionFromCornerForVertical(model->getScrollBarPositionFromCornerForVertical());
    if (direction_ != Direction::VERTICAL)
      setScrollBarPositionFromCornerForHorizontal(
          model->getScrollBarPositionFromCornerForHorizontal());
    // The model's getters give one value, taken from its vertical bar if it has one, and the
    // setters apply it to both bars of the clone.
    setScrollBarWidth(model->getScrollBarWidth());
    setScrollBarColor(model->getScrollBarColor());
    setScrollBarAutoHideEnabled(model->isScrollBarAutoHideEnabled());
    setScrollBarAutoHideTime(model->getScrollBarAutoHideTime());
  }
}

}  // namespace ui
}  // namespace ge
