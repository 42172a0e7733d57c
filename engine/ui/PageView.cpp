/*
 * Arranges equally sized pages side by side around the current one and moves them all together.
 * Layout places each page from its distance to curPageIndex_; a drag shifts the pages through
 * handleMoveLogic and scrollPages, and a release picks a target page in handleReleaseLogic, which
 * starts a snap that update carries out frame by frame. Touches arrive either directly or through
 * interceptTouchEvent when they began on a child, and isInterceptTouch_ keeps one touch from being
 * handled on both paths. Changes to the page list set doLayoutDirty_, and the layout that follows
 * cancels a running snap. The boundary pages used as scroll limits are refreshed by that layout as
 * well.
 */
#include "engine/ui/PageView.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/ObjectFactory.h"
#include "engine/base/Touch.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {
const ObjectFactory::TInfo s_type("PageView", &PageView::createInstance);
constexpr float kSnapTime = 0.2f;
}  // namespace

PageView::PageView() { setTouchEnabled(true); }

PageView::~PageView() {
  pageViewEventListener_ = nullptr;
  pageViewEventSelector_ = nullptr;
  // Drops the reference taken by addPage or insertPage; the one held through the child list is
  // separate.
  for (Layout* page : pages_) page->release();
  pages_.clear();
}

// Made as a PageView itself (not through a helper subclass): the layout component treats
// exactly this type on its own.
PageView* PageView::create() {
  auto* view = new (std::nothrow) PageView();
  if (view && view->init()) {
    view->autorelease();
    return view;
  }
  delete view;
  return nullptr;
}

Ref* PageView::createInstance() { return create(); }

bool PageView::init() {
  if (!Layout::init()) return false;
  // The neighbouring pages lie just outside the view's bounds and would otherwise be drawn there.
  setClippingEnabled(true);
  return true;
}

void PageView::onEnter() {
  Layout::onEnter();
  // The snap advances only in update, so without this scrollToPage would set its state and nothing
  // would move.
  scheduleUpdate();
}

// ---- pages -------------------------------------------------------------------------------

void PageView::addPage(Layout* page) {
  if (!page || std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return;
  addChild(page);
  pages_.push_back(page);
  page->retain();
  // An index of -1 stands for no pages, so the first page added becomes the current one.
  if (curPageIndex_ == -1) curPageIndex_ = 0;
  doLayoutDirty_ = true;
}

void PageView::insertPage(Layout* page, int index) {
  if (!page || index < 0 || std::find(pages_.begin(), pages_.end(), page) != pages_.end())
    return;
  // addPage does the whole job for an append, including the retain, so nothing may be inserted
  // before this return.
  if (index >= getPageCount()) {
    addPage(page);
    return;
  }
  pages_.insert(pages_.begin() + index, page);
  page->retain();
  addChild(page);
  if (curPageIndex_ == -1) curPageIndex_ = 0;
  doLayoutDirty_ = true;
}

void PageView::removePage(Layout* page) {
  if (!page) return;
  // A page that is not in the list is still passed to removeChild, but is not released, as no
  // reference was taken for it.
  auto it = std::find(pages_.begin(), pages_.end(), page);
  removeChild(page, true);
  if (it != pages_.end()) {
    pages_.erase(it);
    page->release();
  }
  // The count is signed, so removing the last remaining page gives -1 again.
  if (curPageIndex_ >= getPageCount()) curPageIndex_ = getPageCount() - 1;
  doLayoutDirty_ = true;
}

void PageView::removePageAtIndex(ssize_t index) {
  if (Layout* page = getPage(index)) removePage(page);
}

void PageView::removeAllPages() {
  for (Layout* page : pages_) {
    removeChild(page, true);
    page->release();
  }
  pages_.clear();
  curPageIndex_ = -1;
}

void PageView::addWidgetToPage(Widget* widget, ssize_t pageIndex, bool forceCreate) {
  if (!widget || pageIndex < 0) return;
  if (pageIndex < getPageCount()) {
    pages_[pageIndex]->addChild(widget);
  } else if (forceCreate) {
    // One page is made however far the index lies past the end: index 7 in a view of three pages
    // puts the widget on the new page 3.
    if (Layout* page = createPage()) {
      page->addChild(widget);
      addPage(page);
    }
  }
}

Layout* PageView::createPage() {
  Layout* page = Layout::create();
  if (page) page->setContentSize(contentSize_);
  return page;
}

Layout* PageView::getPage(ssize_t index) const {
  if (index < 0 || index >= getPageCount()) return nullptr;
  return pages_[index];
}

void PageView::setCurPageIndex(ssize_t index) {
  if (index < 0 || index >= getPageCount()) return;
  curPageIndex_ = index;
  // The jump happens when doLayout places the pages around the new index, which also stops a snap
  // in progress.
  doLayoutDirty_ = true;
}

void PageView::setCustomScrollThreshold(float threshold) {
  customScrollThreshold_ = threshold;
  usingCustomScrollThreshold_ = true;
}

float PageView::getPositionXByIndex(ssize_t index) const {
  // With a width of 320 and page 2 current, page 0 lies at -640 and page 3 at 320.
  return static_cast<float>(index - curPageIndex_) * contentSize_.width;
}

float PageView::getPositionYByIndex(ssize_t index) const {
  return static_cast<float>(index - curPageIndex_) * contentSize_.height;
}

void PageView::addEventListenerPageView(Ref* target, SEL_PageViewEvent selector) {
  pageViewEventListener_ = target;
  pageViewEventSelector_ = selector;
}

// ---- layout ------------------------------------------------------------------------------

void PageView::onSizeChanged() {
  Layout::onSizeChanged();
  // The far edge along the scroll axis; leftBoundary_ stays 0 as the near edge. scrollPages
  // compares page edges with both.
  rightBoundary_ = direction_ == Direction::HORIZONTAL ? contentSize_.width : contentSize_.height;
  doLayoutDirty_ = true;
}

void PageView::doLayout() {
  if (!doLayoutDirty_) return;
  // Positions come from the view's own size, not the pages' sizes, so placing them before resizing
  // is fine. Layout's own doLayout is not called, since it would arrange the children its own way.
  updateAllPagesPosition();
  updateAllPagesSize();
  updateBoundaryPages();
  doLayoutDirty_ = false;
}

void PageView::updateAllPagesPosition() {
  if (pages_.empty()) {
    curPageIndex_ = -1;
    return;
  }
  if (curPageIndex_ >= getPageCount()) curPageIndex_ = getPageCount() - 1;
  // The pages have just been assigned their resting places, and the distance left of an old snap
  // no longer applies.
  isAutoScrolling_ = false;
  for (ssize_t i = 0; i < getPageCount(); ++i) {
    if (direction_ == Direction::HORIZONTAL)
      pages_[i]->setPosition(Vec2(getPositionXByIndex(i), 0));
    else
      pages_[i]->setPosition(Vec2(0, -getPositionYByIndex(i)));
  }
}

void PageView::updateAllPagesSize() {
  for (Layout* page : pages_) page->setContentSize(contentSize_);
}

void PageView::updateBoundaryPages() {
  leftBoundaryChild_ = pages_.empty() ? nullptr : pages_.front();
  rightBoundaryChild_ = pages_.empty() ? nullptr : pages_.back();
}

// ---- moving ------------------------------------------------------------------------------

void PageView::movePages(const Vec2& offset) {
  // The same shift for every page keeps their spacing intact.
  for (Layout* page : pages_) page->setPosition(page->getPosition() + offset);
}

bool PageView::scrollPages(const Vec2& offset) {
  // The boundary pages are null until the first layout has run.
  if (pages_.empty() || !leftBoundaryChild_ || !rightBoundaryChild_) return false;
  // The edge to test is chosen by the last finger direction, not by the sign of offset. The snap
  // steps from update come through here too.
  switch (touchMoveDirection_) {
    case TouchDirection::LEFT: {
      const float edge = rightBoundaryChild_->getRightBoundary();
      // In a 320 wide view, with the last page's right edge at 330 and an offset of -15, the edge
      // would reach 315. The pages move by only -10 and the result is false.
      if (edge + offset.x <= rightBoundary_) {
        movePages(Vec2(rightBoundary_ - edge, 0));
        return false;
      }
      break;
    }
    case TouchDirection::RIGHT: {
      const float edge = leftBoundaryChild_->getLeftBoundary();
      if (leftBoundary_ <= edge + offset.x) {
        movePages(Vec2(leftBoundary_ - edge, 0));
        return false;
      }
      break;
    }
    case TouchDirection::UP: {
      // Later pages lie lower, so moving up is limited by the bottom of the last page, and moving
      // down by the top of the first.
      const float edge = rightBoundaryChild_->getBottomBoundary();
      if (leftBoundary_ <= edge + offset.y) {
        movePages(Vec2(0, leftBoundary_ - edge));
        return false;
      }
      break;
    }
    case TouchDirection::DOWN: {
      const float edge = leftBoundaryChild_->getTopBoundary();
      if (edge + offset.y <= rightBoundary_) {
        movePages(Vec2(0, rightBoundary_ - edge));
        return false;
      }
      break;
    }
  }
  movePages(offset);
  return true;
}

void PageView::scrollToPage(ssize_t index) {
  if (index < 0 || index >= getPageCount()) return;
  // The index changes at once, so getCurPageIndex already reports the target while the pages are
  // still moving.
  curPageIndex_ = index;
  const Vec2 p = pages_[index]->getPosition();
  if (direction_ == Direction::HORIZONTAL) {
    autoScrollDistance_ = -p.x;
    // In update, LEFT and UP mean a zero or negative distance, RIGHT and DOWN a positive one.
    autoScrollDirection_ = p.x >= 0 ? TouchDirection::LEFT : TouchDirection::RIGHT;
  } else {
    autoScrollDistance_ = -p.y;
    autoScrollDirection_ = p.y >= 0 ? TouchDirection::UP : TouchDirection::DOWN;
  }
  // The speed follows the distance so that the time stays constant: 200 points give 1000 points
  // per second. A page already in place gives speed 0, and the next update ends the snap with its
  // event.
  autoScrollSpeed_ = std::fabs(autoScrollDistance_) / kSnapTime;
  isAutoScrolling_ = true;
}

void PageView::update(float dt) {
  if (!isAutoScrolling_) return;
  float step = dt * autoScrollSpeed_;
  if (autoScrollDirection_ == TouchDirection::LEFT || autoScrollDirection_ == TouchDirection::UP) {
    const float remaining = autoScrollDistance_ + step;
    // This step would reach or pass the target, so it is cut to the exact remainder. With -10 left
    // and a step of 16 the pages move by -10, and a long frame cannot overshoot.
    if (remaining >= 0) {
      step = -autoScrollDistance_;
      autoScrollDistance_ = 0;
      isAutoScrolling_ = false;
    } else {
      autoScrollDistance_ = remaining;
    }
    step = -step;
  } else {
    const float remaining = autoScrollDistance_ - step;
    if (remaining <= 0) {
      step = autoScrollDistance_;
      autoScrollDistance_ = 0;
      isAutoScrolling_ = false;
    } else {
      autoScrollDistance_ = remaining;
    }
  }
  scrollPages(direction_ == Direction::HORIZONTAL ? Vec2(step, 0) : Vec2(0, step));
  // Sent after the last move and with isAutoScrolling_ already false, so a handler may start
  // another snap.
  if (!isAutoScrolling_) pageTurningEvent();
}

void PageView::pageTurningEvent() {
  // Keeps the view alive if a handler drops the last outside reference to it.
  retain();
  if (pageViewEventListener_ && pageViewEventSelector_)
    (pageViewEventListener_->*pageViewEventSelector_)(this, static_cast<int>(EventType::TURNING));
  if (eventCallback_) eventCallback_(this, EventType::TURNING);
  if (ccEventCallback_) ccEventCallback_(this, static_cast<int>(EventType::TURNING));
  release();
}

// ---- touches -----------------------------------------------------------------------------

bool PageView::onTouchBegan(Touch* touch, Event* event) { return Widget::onTouchBegan(touch, event); }

void PageView::onTouchMoved(Touch* touch, Event* event) {
  Widget::onTouchMoved(touch, event);
  // For a touch that began on a child, interceptTouchEvent already moves the pages; doing it here
  // too would move them twice.
  if (!isInterceptTouch_) handleMoveLogic(touch);
}

void PageView::onTouchEnded(Touch* touch, Event* event) {
  Widget::onTouchEnded(touch, event);
  if (!isInterceptTouch_) handleReleaseLogic(touch);
  isInterceptTouch_ = false;
}

void PageView::onTouchCancelled(Touch* touch, Event* event) {
  Widget::onTouchCancelled(touch, event);
  if (!isInterceptTouch_) handleReleaseLogic(touch);
  isInterceptTouch_ = false;
}

void PageView::handleMoveLogic(Touch* touch) {
  const Vec2 offset = touch->getLocation() - touch->getPreviousLocation();
  if (direction_ == Direction::HORIZONTAL) {
    // No travel along the axis keeps the previous direction. It has to be set before scrollPages,
    // which picks its limit from it.
    if (offset.x < 0)
      touchMoveDirection_ = TouchDirection::LEFT;
    else if (offset.x > 0)
      touchMoveDirection_ = TouchDirection::RIGHT;
    scrollPages(Vec2(offset.x, 0));
  } else {
    if (offset.y > 0)
      touchMoveDirection_ = TouchDirection::UP;
    else if (offset.y < 0)
      touchMoveDirection_ = TouchDirection::DOWN;
    scrollPages(Vec2(0, offset.y));
  }
}

void PageView::handleReleaseLogic(Touch*) {
  Layout* current = getPage(curPageIndex_);
  if (!current) return;
  const Vec2 p = current->getPosition();
  const bool horizontal = direction_ == Direction::HORIZONTAL;
  // Half the view by default: at a width of 320, a page dragged to -170 turns to the next one,
  // while one at -100 returns.
  float threshold = (horizontal ? contentSize_.width : contentSize_.height) / 2;
  if (usingCustomScrollThreshold_)
    threshold = customScrollThreshold_;
  else
    customScrollThreshold_ = threshold;
  const ssize_t last = getPageCount() - 1;
  // value past -threshold goes on to the next page, past +threshold back to the previous.
  const float value = horizontal ? p.x : -p.y;
  const Vec2 back = horizontal ? Vec2(p.x, 0) : Vec2(0, p.y);
  if (value <= -threshold) {
    // There is no page to turn to, so no snap starts and no event follows; the same holds before
    // the first page.
    if (curPageIndex_ >= last)
      scrollPages(back);
    else
      scrollToPage(curPageIndex_ + 1);
  } else if (value >= threshold) {
    if (curPageIndex_ <= 0)
      scrollPages(back);
    else
      scrollToPage(curPageIndex_ - 1);
  } else {
    scrollToPage(curPageIndex_);
  }
}

bool PageView::interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch) {
  if (!touchEnabled_) return Layout::interceptTouchEvent(event, sender, touch);
  const Vec2 location = touch->getLocation();
  switch (event) {
    case TouchEventType::BEGAN:
      touchBeganPosition_ = location;
      isInterceptTouch_ = true;
      break;
    case TouchEventType::MOVED: {
      const Vec2 began = sender->getTouchBeganPosition();
      const float distance = direction_ == Direction::HORIZONTAL ? std::fabs(began.x - location.x)
                                                                 : std::fabs(began.y - location.y);
      touchMovePosition_ = location;
      // Travel is measured from where the touch began, but the pages move by the step since the
      // previous event, so the first points are not made up.
      if (distance > childFocusCancelOffset_) {
        sender->setHighlighted(false);
        handleMoveLogic(touch);
      }
      break;
    }
    case TouchEventType::ENDED:
    case TouchEventType::CANCELED:
      touchEndPosition_ = location;
      handleReleaseLogic(touch);
      // If the child lets the touch through, the flag stays set so that onTouchEnded or
      // onTouchCancelled skips a second release and then clears it.
      if (sender->isSwallowTouches()) isInterceptTouch_ = false;
      break;
  }
  return true;
}

// ---- cloning -----------------------------------------------------------------------------

Widget* PageView::createCloneInstance() { return PageView::create(); }

// Leaves out the pages and the current index; copyClonedWidgetChildren adds the pages.
void PageView::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<PageView*>(widget);
  if (!model) return;
  Layout::copySpecialProperties(widget);
  eventCallback_ = model->eventCallback_;
  ccEventCallback_ = model->ccEventCallback_;
  pageViewEventListener_ = model->pageViewEventListener_;
  pageViewEventSelector_ = model->pageViewEventSelector_;
  customScrollThreshold_ = model->customScrollThreshold_;
  usingCustomScrollThreshold_ = model->usingCustomScrollThreshold_;
  direction_ = model->direction_;
}

void PageView::copyClonedWidgetChildren(Widget* widget) {
  auto* model = dynamic_cast<PageView*>(widget);
  if (!model) return;
  // Going through addPage enters the copies in the page list, not just among the children, and
  // makes page 0 current in the clone.
  for (Layout* page : model->pages_)
    if (auto* copy = dynamic_cast<Layout*>(page->clone())) addPage(copy);
}

}  // namespace ui
}  // namespace ge
