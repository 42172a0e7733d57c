#pragma once
#include <functional>

#include "engine/ui/Layout.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIHttpPhisical.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace ge {
class EventListenerMouse;
class EventMouse;
class Sprite;
class Touch;
}  // namespace ge

namespace KyUI {

/// The library's scrolling container: a clipping layout holding one inner container
/// (anchor (0, 0), so its position is its bottom-left corner in the view's space) that
/// moves under drags, the mouse wheel, flings and scroll or jump requests, with optional
/// rubber-band bounce at the edges and a fading vertical scroll indicator. Every move of
/// the inner container made here ends in onContainerMoved, which draws the indicator and
/// which subclasses extend. Children added to the view go to the inner container.
///
/// In a vertical or horizontal view a dragged touch is locked to its dominant axis by
/// rewriting the touch's location, so every later reader sees the locked point.
///
/// Units are design points and seconds. Main thread only: the per-frame update and the
/// touch and mouse handlers run in the main loop.
class UIScrollViewBase : public ge::ui::Layout,
                         public UILocalConfig,
                         public UIJson,
                         public UIControlBase,
                         public UIHttpPhisical {
 public:
  enum Direction { DIRECTION_NONE = 0, DIRECTION_VERTICAL, DIRECTION_HORIZONTAL, DIRECTION_BOTH };
  /// Codes passed to the scroll event callback.
  enum ScrollEvent {
    SCROLL_TO_TOP = 0,
    SCROLL_TO_BOTTOM,
    SCROLL_TO_LEFT,
    SCROLL_TO_RIGHT,
    SCROLLING,  // at the start of every scroll step
    BOUNCE_TOP,
    BOUNCE_BOTTOM,
    BOUNCE_LEFT,
    BOUNCE_RIGHT,
  };
  using ScrollEventCallback = std::function<void(ge::Ref*, int)>;

  /// A new autoreleased view, or null when init fails.
  static UIScrollViewBase* create();
  ~UIScrollViewBase() override;

  // Node and widget.
  std::string getDescription() const override { return "ScrollView"; }
  void setZOrder(int z) override;
  void setContentSize(const ge::Size& size) override;
  void addChild(ge::Node* child) override;
  void addChild(ge::Node* child, int localZOrder) override;
  void addChild(ge::Node* child, int localZOrder, int tag) override;
  void addChild(ge::Node* child, int localZOrder, const std::string& name) override;
  ge::Node* getChildByTag(int tag) const override;
  ge::Node* getChildByName(const std::string& name) const override;
  ge::Vector<ge::Node*>& getChildren() override;
  const ge::Vector<ge::Node*>& getChildren() const override;
  ssize_t getChildrenCount() const override;
  void removeChild(ge::Node* child, bool cleanup = true) override;
  void removeAllChildren() override;
  void removeAllChildrenWithCleanup(bool cleanup) override;
  void onEnter() override;
  void update(float dt) override;
  bool isVisitableByVisitingCamera() const override;
  bool init() override;
  void setTouchEnabled(bool enabled) override;
  bool onTouchBegan(ge::Touch* touch, ge::Event* event) override;
  void onTouchMoved(ge::Touch* touch, ge::Event* event) override;
  void onTouchEnded(ge::Touch* touch, ge::Event* event) override;
  void onTouchCancelled(ge::Touch* touch, ge::Event* event) override;
  bool interceptTouchEvent(TouchEventType event, ge::ui::Widget* sender, ge::Touch* touch) override;
  /// Act on the inner container; the view's own doLayout only clears its dirty flag.
  void setLayoutType(Type type) override;
  Type getLayoutType() const override;
  void doLayout() override;

  virtual void setDirection(int direction);
  /// Copies the callback; an empty one is skipped when events are sent.
  virtual void setScrollEventCallback(const ScrollEventCallback& callback);
  /// Mouse entry points (bound to the mouse listener through these slots); each returns
  /// at once unless the view and its ancestors are visible, the visiting camera sees it
  /// and the cursor lies strictly inside the view.
  virtual void onMouseScroll(ge::EventMouse* event);
  virtual void onMouseDown(ge::EventMouse* event);
  virtual void onMouseUp(ge::EventMouse* event);
  virtual void onMouseMove(ge::EventMouse* event);
  /// Hooks for subclasses, given the cursor in design coordinates; true stops the
  /// event's propagation. False here.
  virtual bool handleMouseDown(ge::EventMouse* event, float x, float y);
  virtual bool handleMouseUp(ge::EventMouse* event, float x, float y);
  virtual bool handleMouseMove(ge::EventMouse* event, float x, float y);
  /// One scroll step; false when an edge (or the bounce limit) was reached.
  virtual bool scrollChildren(float dx, float dy);
  /// At the release of a drag: a bounce (true) when out of bounds, else a fling when
  /// inertia is on and the press lasted more than 0.016 s.
  virtual bool startInertiaScroll();
  /// The three steps of a drag.
  virtual void handlePress(ge::Touch* touch);
  virtual void handleMove(ge::Touch* touch);
  virtual void handleRelease(ge::Touch* touch);
  /// Called after every move of the inner container made by this class.
  virtual void onContainerMoved();

  int getDirection() const { return direction_; }
  void setBounceEnabled(bool enabled) { bounceEnabled_ = enabled; }
  bool isBounceEnabled() const { return bounceEnabled_; }
  void setInertiaScrollEnabled(bool enabled) { inertiaScrollEnabled_ = enabled; }
  bool isInertiaScrollEnabled() const { return inertiaScrollEnabled_; }
  /// Caps the fling speed (points per second, 4000 by default).
  void setMaxInertiaSpeed(float speed) { maxInertiaSpeed_ = speed; }
  ge::ui::Layout* getInnerContainer() const { return innerContainer_; }
  const ge::Size& getInnerContainerSize() const;
  /// At least the view's size in each dimension; keeps the visible content in place.
  void setInnerContainerSize(const ge::Size& size);
  bool isAutoScrolling() const { return autoScroll_; }
  bool isBouncing() const { return bouncing_; }
  /// The indicator sprite, null until the first container move made it, and for good when
  /// its image could not be loaded then.
  ge::Sprite* getScrollIndicator() const { return indicator_; }

  // Requests: an auto-scroll of the inner container to a destination in `time` seconds
  // (positive), decelerating when attenuated. Percent 0 is the top (left) end, 100 the
  // bottom (right) end. The corner and both-direction ones act only in direction both.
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
  void scrollToPercentBothDirection(const ge::Vec2& percent, float time, bool attenuated);
  // The same destinations at once; a jump sends no event and stops nothing.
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
  void jumpToPercentBothDirection(const ge::Vec2& percent);
  /// Places the inner container at the destination; a non-positive coordinate is kept
  /// within the content range.
  void jumpToDestination(const ge::Vec2& destination);
  void startAutoScrollToDestination(const ge::Vec2& destination, float time, bool attenuated);
  void startAutoScrollWithSpeed(const ge::Vec2& direction, float speed, bool attenuated,
                                float acceleration);

  /// Set by the owner right after creation: the blue indicator image instead of the white.
  bool blueIndicator = false;

 protected:
  UIScrollViewBase();

  void onSizeChanged() override;
  void initRenderer() override;
  ge::ui::Widget* createCloneInstance() override;
  void copySpecialProperties(ge::ui::Widget* model) override;
  void copyClonedWidgetChildren(ge::ui::Widget* model) override;

  void sendScrollEvent(int code);
  /// Moves the inner container by the offset, then onContainerMoved.
  void moveInnerContainer(const ge::Vec2& offset);
  void autoScrollChildren(float dt);
  void stopAutoScroll();
  bool clampToDestination(float* dx, float* dy);
  void checkBounceBoundary();
  bool checkNeedBounce();
  void stopBounce();
  void bounceChildren(float dt);
  bool bounceScrollChildren(float dx, float dy);
  /// Boundaries and the inner container's size and place after a size change.
  void applySize();
  /// Decides the dominant axis of a drag (when allowed) and, once decided, rewrites the
  /// touch's location onto it.
  void lockTouchToAxis(ge::Touch* touch, bool mayDecide);
  bool mouseEventInside(ge::EventMouse* event) const;
  void setMouseButton(int button);

  ge::ui::Layout* innerContainer_ = nullptr;
  int direction_ = DIRECTION_VERTICAL;
  ge::Vec2 autoScrollDir_;
  float topBoundary_ = 0, bottomBoundary_ = 0, leftBoundary_ = 0, rightBoundary_ = 0;
  float bounceTopBoundary_ = 0, bounceBottomBoundary_ = 0, bounceLeftBoundary_ = 0,
        bounceRightBoundary_ = 0;
  bool autoScroll_ = false;
  float autoScrollElapsed_ = 0;
  float autoScrollSpeed_ = 0;
  float autoScrollAcceleration_ = -1000;
  bool attenuated_ = false;
  bool needCheckDestination_ = false;
  // A slowing request to a destination: its last frame covers the rest of the way, since
  // frame times seldom add up to the request's time exactly.
  bool slowingToDestination_ = false;
  ge::Vec2 autoScrollDestination_;
  bool pressed_ = false;
  float slideTime_ = 0;
  ge::Vec2 movePoint_;
  float childFocusCancelOffset_ = 5.0f;
  bool leftBounceNeeded_ = false, topBounceNeeded_ = false, rightBounceNeeded_ = false,
       bottomBounceNeeded_ = false;
  bool bounceEnabled_ = false;
  bool bouncing_ = false;
  ge::Vec2 bounceDir_;
  float bounceSpeed_ = 0;
  bool inertiaScrollEnabled_ = true;
  ScrollEventCallback eventCallback_;
  float maxInertiaSpeed_ = 4000;
  const ge::Vec2 dirUp_{0, 1}, dirDown_{0, -1}, dirLeft_{-1, 0}, dirRight_{1, 0};
  bool axisUndecided_ = false;
  float axisWeightX_ = 0, axisWeightY_ = 0;
  ge::Sprite* indicator_ = nullptr;
  bool indicatorMissing_ = false;  // its image could not be loaded
  ge::EventListenerMouse* mouseListener_ = nullptr;
  bool leftMouseDown_ = false, rightMouseDown_ = false, middleMouseDown_ = false;
};

}  // namespace KyUI
