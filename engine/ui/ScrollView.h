#pragma once
#include <functional>
#include <string>

#include "engine/ui/Layout.h"

namespace ge {
namespace ui {

class ScrollViewBar;

/// Legacy scroll selector: target->*selector(sender, ScrollView::EventType as int).
using SEL_ScrollViewEvent = void (Ref::*)(Ref*, int);
#define scrollvieweventselector(_SELECTOR) (ge::ui::SEL_ScrollViewEvent)(&_SELECTOR)

/// A clipping container whose content lives in one inner container (a Layout, anchor at
/// its bottom-left) that a drag moves inside the view. Release starts a decelerating
/// glide (inertia: twice the average speed of the last six moves, each axis capped at
/// 2500 points per second, only after moves that took less than half a second), or with
/// bounce on a one-second spring back when the content was pulled past an edge. Scroll
/// bars show the visible part. Touches that begin on a child widget reach the view by
/// interception; it takes the drag over once the finger has gone 0.04375 inch (the
/// screen's density) from where it went down. Content children added through the view
/// go to the inner container. The inner container draws only the children whose box
/// meets the view while clipping is on.
///
/// Events go to the typed callback, the layout loader's callback and (all but
/// CONTAINER_MOVED) the legacy listener; the view is kept alive while they run.
///
/// Threads: main thread only. Touches come from the event dispatcher, the glide and the
/// programmatic scrolls run in the per-frame update while the view is on stage.
class ScrollView : public Layout {
 public:
  enum class Direction { NONE, VERTICAL, HORIZONTAL, BOTH };
  enum class EventType {
    SCROLL_TO_TOP,
    SCROLL_TO_BOTTOM,
    SCROLL_TO_LEFT,
    SCROLL_TO_RIGHT,
    SCROLLING,
    BOUNCE_TOP,
    BOUNCE_BOTTOM,
    BOUNCE_LEFT,
    BOUNCE_RIGHT,
    CONTAINER_MOVED
  };
  enum class MoveDirection { TOP, BOTTOM, LEFT, RIGHT };
  using ccScrollViewCallback = std::function<void(Ref*, EventType)>;

  /// A new autoreleased view (touch off until setTouchEnabled), or null.
  static ScrollView* create();
  /// The object factory's creator ("ScrollView").
  static Ref* createInstance();
  ~ScrollView() override;

  // Node.
  std::string getDescription() const override { return "ScrollView"; }
  void addChild(Node* child) override;
  void addChild(Node* child, int localZOrder) override;
  void addChild(Node* child, int localZOrder, int tag) override;
  void addChild(Node* child, int localZOrder, const std::string& name) override;
  void removeAllChildren() override;
  void removeAllChildrenWithCleanup(bool cleanup) override;
  void removeChild(Node* child, bool cleanup = true) override;
  Vector<Node*>& getChildren() override;
  const Vector<Node*>& getChildren() const override;
  ssize_t getChildrenCount() const override;
  Node* getChildByTag(int tag) const override;
  Node* getChildByName(const std::string& name) const override;
  void onEnter() override;
  void update(float dt) override;
  bool init() override;

  // Widget.
  bool onTouchBegan(Touch* touch, Event* event) override;
  void onTouchMoved(Touch* touch, Event* event) override;
  void onTouchEnded(Touch* touch, Event* event) override;
  void onTouchCancelled(Touch* touch, Event* event) override;
  bool interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch) override;

  // Layout.
  void setLayoutType(Type type) override;
  Type getLayoutType() const override;
  void doLayout() override;

  virtual void setDirection(Direction direction);
  Direction getDirection() const { return direction_; }
  virtual void addEventListener(const ccScrollViewCallback& callback);
  /// The target is not retained.
  void addEventListenerScrollView(Ref* target, SEL_ScrollViewEvent selector);

  Layout* getInnerContainer() const { return innerContainer_; }
  /// At least the view's size; the top edge of the content stays where it was.
  void setInnerContainerSize(const Size& size);
  const Size& getInnerContainerSize() const;
  const Vec2& getInnerContainerPosition() const;

  void setBounceEnabled(bool enabled) { bounceEnabled_ = enabled; }
  bool isBounceEnabled() const { return bounceEnabled_; }
  void setInertiaScrollEnabled(bool enabled) { inertiaScrollEnabled_ = enabled; }
  bool isInertiaScrollEnabled() const { return inertiaScrollEnabled_; }

  void setScrollBarEnabled(bool enabled);
  bool isScrollBarEnabled() const { return scrollBarEnabled_; }
  void setScrollBarPositionFromCorner(const Vec2& corner);
  /// The bar of that axis must exist.
  void setScrollBarPositionFromCornerForVertical(const Vec2& corner);
  Vec2 getScrollBarPositionFromCornerForVertical() const;
  void setScrollBarPositionFromCornerForHorizontal(const Vec2& corner);
  Vec2 getScrollBarPositionFromCornerForHorizontal() const;
  /// The getters read the vertical bar, else the horizontal one, else a default.
  void setScrollBarWidth(float width);
  float getScrollBarWidth() const;
  void setScrollBarColor(const Color3B& color);
  const Color3B& getScrollBarColor() const;
  void setScrollBarOpacity(uint8_t opacity);
  uint8_t getScrollBarOpacity() const;
  void setScrollBarAutoHideEnabled(bool enabled);
  bool isScrollBarAutoHideEnabled() const;
  void setScrollBarAutoHideTime(float seconds);
  float getScrollBarAutoHideTime() const;

  /// Auto-scrolls over time seconds (attenuated: quint ease-out) to an end or a percent
  /// of the content (0 the top or left, 100 the bottom or right). The corner and
  /// both-axes forms act only with Direction::BOTH.
  void scrollToBottom(float time, bool attenuated);
  void scrollToTop(float time, bool attenuated);
  void scrollToLeft(float time, bool attenuated);
  void scrollToRight(float time, bool attenuated);
  void scrollToTopLeft(float time, bool attenuated);
  void scrollToTopRight(float time, bool attenuated);
  void scrollToBottomLeft(float time, bool attenuated);
  void scrollToBottomRight(float time, bool attenuated);
  void scrollToPercentVertical(float percent, float time, bool attenuated);
  void scrollToPercentHorizontal(float percent, float time, bool attenuated);
  void scrollToPercentBothDirection(const Vec2& percent, float time, bool attenuated);
  /// The same destinations at once.
  void jumpToBottom();
  void jumpToTop();
  void jumpToLeft();
  void jumpToRight();
  void jumpToTopLeft();
  void jumpToTopRight();
  void jumpToBottomLeft();
  void jumpToBottomRight();
  void jumpToPercentVertical(float percent);
  void jumpToPercentHorizontal(float percent);
  void jumpToPercentBothDirection(const Vec2& percent);

  bool isInertiaScrolling() const { return inertiaScrolling_; }
  bool isAutoScrolling() const { return autoScrolling_; }
  bool isBouncing() const { return bouncing_; }
  const Vec2& getInertiaInitialVelocity() const { return inertiaInitialVelocity_; }
  ScrollViewBar* getVerticalScrollBar() const { return verticalScrollBar_; }
  ScrollViewBar* getHorizontalScrollBar() const { return horizontalScrollBar_; }

  /// Replaces the wall clock (milliseconds) that times the drag; null restores it.
  static void TEST_setClock(long long (*now)());

 protected:
  ScrollView();

  void onSizeChanged() override;
  void initRenderer() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;
  void copyClonedWidgetChildren(Widget* model) override;

  virtual void initScrollBar();
  virtual void removeScrollBar();
  /// Moves the content by a drag step; false when an edge was reached on both axes.
  virtual bool scrollChildren(float deltaX, float deltaY);
  virtual void startBounceBackOrInertiaScroll();
  virtual void handlePressLogic(Touch* touch);
  virtual void handleMoveLogic(Touch* touch);
  virtual void handleReleaseLogic(Touch* touch);

  void setInnerContainerPosition(const Vec2& position);
  void moveChildrenToPosition(const Vec2& position);
  void moveChildren(float deltaX, float deltaY);
  /// The correction that brings the content back in bounds after moving it by addition.
  Vec2 getHowMuchOutOfBoundary(const Vec2& addition) const;
  bool isOutOfBoundaryTopOrBottom() const;
  bool isOutOfBoundaryLeftOrRight() const;
  bool isOutOfBoundary(MoveDirection direction) const;
  bool startBounceBackIfNeeded();
  void startAutoScroll(const Vec2& delta, float time, bool attenuated);
  void startAutoScrollToDestination(const Vec2& destination, float time, bool attenuated);
  void processAutoScrolling(float dt);
  void startInertiaScroll();
  void processInertiaScrolling(float dt);
  void stopScrolling();
  void jumpToDestination(const Vec2& destination);
  Vec2 scrollRange() const;
  Vec2 percentDestination(const Vec2& percent) const;
  void scrollTo(const Vec2& destination, float time, bool attenuated, bool bothOnly);
  void jumpTo(const Vec2& destination, bool bothOnly);
  float calculateTouchMoveDistanceInInches(const Vec2& offset) const;
  void dispatchEvent(EventType event);
  void processScrollEvent(MoveDirection direction, bool bounce);
  void processScrollingEvent();
  void updateScrollBar(const Vec2& outOfBoundary);

  Layout* innerContainer_ = nullptr;
  Direction direction_ = Direction::VERTICAL;
  float topBoundary_ = 0;
  float bottomBoundary_ = 0;
  float leftBoundary_ = 0;
  float rightBoundary_ = 0;
  bool pressed_ = false;
  float childFocusCancelOffsetInInch_ = 0.04375f;
  bool inertiaScrollEnabled_ = true;
  bool inertiaScrolling_ = false;
  Vec2 inertiaInitialVelocity_;
  static constexpr size_t kMoveHistory = 6;
  Vec2 touchMoveDisplacements_[kMoveHistory];
  float touchMoveTimeDeltas_[kMoveHistory] = {};
  size_t touchMoves_ = 0;  // entries in use, oldest first
  long long touchMovePreviousTimestamp_ = 0;
  float inertiaScrollExpectedTime_ = 0;
  float inertiaScrollElapsedTime_ = 0;
  bool autoScrolling_ = false;
  bool autoScrollAttenuate_ = true;
  Vec2 autoScrollStartPosition_;
  Vec2 autoScrollTargetDelta_;
  float autoScrollTotalTime_ = 0;
  float autoScrollAccumulatedTime_ = 0;
  bool bounceEnabled_ = false;
  bool bouncing_ = false;
  bool scrollBarEnabled_ = true;
  ScrollViewBar* verticalScrollBar_ = nullptr;
  ScrollViewBar* horizontalScrollBar_ = nullptr;
  Ref* scrollViewEventListener_ = nullptr;
  SEL_ScrollViewEvent scrollViewEventSelector_ = nullptr;
  ccScrollViewCallback eventCallback_;
};

}  // namespace ui
}  // namespace ge
