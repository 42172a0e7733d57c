#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/ui/Layout.h"

namespace ge {
namespace ui {

/// Legacy page selector: target->*selector(sender, PageView::EventType as int).
using SEL_PageViewEvent = void (Ref::*)(Ref*, int);
#define pagevieweventselector(_SELECTOR) (ge::ui::SEL_PageViewEvent)(&_SELECTOR)

/// A clipping container showing one full-size page of a row (horizontal) or column
/// (vertical). The pages follow the finger, never past the first or the last page; a
/// release past half a page (or the custom threshold) turns to the neighbour, else the
/// page snaps back; every snap takes 0.2 seconds and ends with a TURNING event. Touches
/// that begin on a child widget are taken over after 5 points of travel. Pages are
/// retained by the page list and, as children, by the view.
///
/// Threads: main thread only; the snap runs in the per-frame update while on stage.
class PageView : public Layout {
 public:
  enum class Direction { HORIZONTAL, VERTICAL };
  enum class TouchDirection { LEFT, RIGHT, UP, DOWN };
  enum class EventType { TURNING };
  using ccPageViewCallback = std::function<void(Ref*, EventType)>;

  /// A new autoreleased view (touch off until setTouchEnabled), or null.
  static PageView* create();
  /// The object factory's creator ("PageView").
  static Ref* createInstance();
  ~PageView() override;

  std::string getDescription() const override { return "PageView"; }
  void onEnter() override;
  void update(float dt) override;
  bool init() override;
  bool onTouchBegan(Touch* touch, Event* event) override;
  void onTouchMoved(Touch* touch, Event* event) override;
  void onTouchEnded(Touch* touch, Event* event) override;
  void onTouchCancelled(Touch* touch, Event* event) override;
  bool interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch) override;
  /// The page view keeps its own arrangement.
  void setLayoutType(Type) override {}
  Type getLayoutType() const override { return Type::ABSOLUTE; }
  void doLayout() override;

  /// Null pages and pages already present are ignored.
  void addPage(Layout* page);
  /// Also ignores negative indices; an index at or past the end appends.
  void insertPage(Layout* page, int index);
  void removePage(Layout* page);
  void removePageAtIndex(ssize_t index);
  void removeAllPages();
  /// Adds the widget to page pageIndex; with forceCreate and an index at or past the end,
  /// to a new page appended for it.
  void addWidgetToPage(Widget* widget, ssize_t pageIndex, bool forceCreate);
  /// A new autoreleased page of the view's size.
  Layout* createPage();
  ssize_t getPageCount() const { return static_cast<ssize_t>(pages_.size()); }
  const std::vector<Layout*>& getPages() const { return pages_; }
  /// Null when out of range.
  Layout* getPage(ssize_t index) const;
  ssize_t getCurPageIndex() const { return curPageIndex_; }
  /// Jumps there at the next layout, without an event; invalid indices are ignored.
  void setCurPageIndex(ssize_t index);
  /// Snaps to the page in 0.2 seconds; invalid indices are ignored.
  void scrollToPage(ssize_t index);
  void setDirection(Direction direction) { direction_ = direction; }
  Direction getDirection() const { return direction_; }
  /// Turns the custom threshold on.
  void setCustomScrollThreshold(float threshold);
  float getCustomScrollThreshold() const { return customScrollThreshold_; }
  void setUsingCustomScrollThreshold(bool flag) { usingCustomScrollThreshold_ = flag; }
  bool isUsingCustomScrollThreshold() const { return usingCustomScrollThreshold_; }
  float getPositionXByIndex(ssize_t index) const;
  float getPositionYByIndex(ssize_t index) const;
  bool isAutoScrolling() const { return isAutoScrolling_; }

  void addEventListener(const ccPageViewCallback& callback) { eventCallback_ = callback; }
  /// The target is not retained.
  void addEventListenerPageView(Ref* target, SEL_PageViewEvent selector);

 protected:
  PageView();

  void onSizeChanged() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;
  void copyClonedWidgetChildren(Widget* model) override;

  /// Moves the pages, stopping the first or the last page at the view's edge.
  virtual bool scrollPages(const Vec2& offset);
  virtual void handleMoveLogic(Touch* touch);
  virtual void handleReleaseLogic(Touch* touch);

 private:
  void movePages(const Vec2& offset);
  void updateAllPagesPosition();
  void updateAllPagesSize();
  void updateBoundaryPages();
  void pageTurningEvent();

  bool isAutoScrolling_ = false;
  float autoScrollDistance_ = 0;
  float autoScrollSpeed_ = 0;
  TouchDirection autoScrollDirection_ = TouchDirection::LEFT;
  Direction direction_ = Direction::HORIZONTAL;
  ssize_t curPageIndex_ = -1;
  std::vector<Layout*> pages_;
  TouchDirection touchMoveDirection_ = TouchDirection::LEFT;
  Widget* leftBoundaryChild_ = nullptr;
  Widget* rightBoundaryChild_ = nullptr;
  float leftBoundary_ = 0;
  float rightBoundary_ = 0;
  float customScrollThreshold_ = 0;
  bool usingCustomScrollThreshold_ = false;
  float childFocusCancelOffset_ = 5.0f;
  Ref* pageViewEventListener_ = nullptr;
  SEL_PageViewEvent pageViewEventSelector_ = nullptr;
  ccPageViewCallback eventCallback_;
};

}  // namespace ui
}  // namespace ge
