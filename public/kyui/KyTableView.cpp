/*
 * Lays out a scrolling list whose rows keep cell nodes only while in view. The offsets in
 * positions_ drive it: row sizes from the delegate become running sums, the sums size and place
 * the container, and each move of the container bisects them for the first and last visible row.
 * Cells outside that range go to freeCells_, and rows new to it are requested from the delegate,
 * which can take a cell back through dequeueCell. Edits therefore run in a fixed order: positions,
 * cell indices, container size, container position, cell placement. Touches map to rows through
 * the same lookup and update the selection.
 */
#include "public/kyui/KyTableView.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/Touch.h"

namespace KyUI {

namespace {
constexpr float kTapMoveLimit = 5.0f;  // a touch that moved more vertically is no tap
constexpr float kScrollToIndexTime = 0.15f;
}  // namespace

// The position pass runs even with no items: it leaves positions_ as the single entry 0, which
// updateContentSize reads as the total and insertItem extends.
KyTableView* KyTableView::create(const ge::Size& viewSize) {
  auto* table = new (std::nothrow) KyTableView();
  if (!table || !table->UIScrollViewBase::init() || !table->initWithViewSize(viewSize)) {
    delete table;
    return nullptr;
  }
  table->autorelease();
  table->updateCellPositions();
  table->updateContentSize();
  return table;
}

KyTableView::~KyTableView() = default;

// The size goes straight to the base class, bypassing this class's override, because there are no
// positions or cells to lay out yet.
bool KyTableView::initWithViewSize(const ge::Size& size) {
  UIScrollViewBase::setContentSize(size);
  placedIndices_.clear();
  fillOrder_ = FILL_BOTTOM_UP;
  setDirection(DIRECTION_VERTICAL);
  return true;
}

// Without placed cells nothing has to be redone here, because later passes read fillOrder_
// themselves. With placed cells the reload also clears the selection and returns to the start of
// the content.
void KyTableView::setFillOrder(int order) {
  if (order == fillOrder_) return;
  fillOrder_ = order;
  if (!usedCells_.empty()) reloadData();
}

void KyTableView::setContentSize(const ge::Size& size) {
  // An unchanged size must leave early, since the code below jumps back to the start and would
  // lose the scroll position.
  if (size.equals(contentSize_)) return;
  UIScrollViewBase::setContentSize(size);
  updateContentSize();
  // A top-down table places its rows from the container's top, whose height may have
  // changed with the view's.
  placeUsedCells();
  // The container's origin is its bottom left corner, so the top of the content shows at the
  // lowest offset: a 400 high view over 1000 of unscaled content starts at y = -600.
  jumpToDestination(isHorizontal() ? ge::Vec2(0, 0) : ge::Vec2(0, minContainerOffset().y));
  if (itemCount_ > 0) onContainerMoved();
}

void KyTableView::cleanup() {
  UIScrollViewBase::cleanup();
  // Recycling first moves the placed cells into freeCells_, so the loop below cleans them up
  // together with the cells that were already free.
  recycleAllCells();
  for (KyTableViewCell* cell : freeCells_) {
    cell->stopAllActions();
    cell->cleanup();
  }
  freeCells_.clear();
  menuCell_ = nullptr;
  leftMenuOpen_ = rightMenuOpen_ = false;
}

// ---- items ---------------------------------------------------------------------------------

ge::Ref* KyTableView::getItem(int index) const {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.at(index);
}

ge::Size KyTableView::askSize(int index) {
  if (!delegate) return ge::Size::ZERO;
  return delegate->tableCellSizeForIndex(this, index, getItem(index));
}

ge::Size KyTableView::rowSize(int index) const {
  const float extent = extentOf(index);
  return isHorizontal() ? ge::Size(extent, contentSize_.height) : ge::Size(contentSize_.width, extent);
}

// Builds running sums with one entry more than there are rows, so that the extent of row i is
// positions_[i + 1] - positions_[i] and the last entry is the total. Heights 40, 60 and 50 give 0,
// 40, 100, 150. With no rows the entry 0 remains.
void KyTableView::updateCellPositions() {
  const int count = itemCount_;
  positions_.resize(count + 1, 0.0f);
  if (count <= 0) return;
  float running = 0;
  for (int i = 0; i < count; ++i) {
    positions_[i] = running;
    const ge::Size size = askSize(i);
    if (KyTableViewCell* cell = cellAtIndex(i)) cell->setSize(size);
    running += extentOfSize(size);
  }
  positions_[count] = running;
}

void KyTableView::updateContentSize() {
  // Before the first row positions exist the content is empty, and at least the view.
  const float total = positions_.empty() ? 0 : positions_[itemCount_];
  // The content never gets smaller than the view. Three rows totalling 150 in a 400 high view give
  // a height of 400, so a top-down table still starts at the view's upper edge.
  const ge::Size size = isHorizontal()
                            ? ge::Size(std::max(total, contentSize_.width), contentSize_.height)
                            : ge::Size(contentSize_.width, std::max(total, contentSize_.height));
  innerContainer_->setContentSize(size);
  if (direction_ != oldDirection_) {
    jumpToDestination(isHorizontal() ? ge::Vec2(0, 0) : ge::Vec2(0, minContainerOffset().y));
    oldDirection_ = direction_;
  }
}

// The recycling loops and the edits take the front cell as the lowest row and the back cell as the
// highest, which holds only after this sort.
void KyTableView::sortUsedCells() {
  std::sort(usedCells_.begin(), usedCells_.end(),
            [](KyTableViewCell* a, KyTableViewCell* b) { return a->getIdx() < b->getIdx(); });
}

// The old indices are all erased before new ones are inserted. In a single pass, moving rows 4, 5,
// 6 by -1 would erase the 5 and 4 just inserted for the neighbours and leave only 3 in the set.
// positions_ must already be updated, because setIndexForCell also places the cell.
void KyTableView::reindexCells(ssize_t from, int by) {
  for (ssize_t k = usedCells_.size() - 1; k >= from; --k)
    placedIndices_.erase(static_cast<int>(usedCells_.at(k)->getIdx()));
  for (ssize_t k = usedCells_.size() - 1; k >= from; --k) {
    KyTableViewCell* cell = usedCells_.at(k);
    setIndexForCell(static_cast<int>(cell->getIdx()) + by, cell);
    placedIndices_.insert(static_cast<int>(cell->getIdx()));
  }
}

void KyTableView::placeUsedCells() {
  for (ssize_t k = usedCells_.size() - 1; k >= 0; --k) {
    KyTableViewCell* cell = usedCells_.at(k);
    cell->setPosition(offsetFromIndex(static_cast<int>(cell->getIdx())));
  }
}

// The sign of c differs by axis: a horizontal table always subtracts it, so a removal before the
// placed rows passes -e to move right, while a vertical table picks the sign from removal.
void KyTableView::jumpKeepingRows(float c, bool removal) {
  ge::Vec2 target = innerContainer_->getPosition();
  if (isHorizontal()) {
    target.x -= c;
    // Content that fits the view has nothing to scroll to, so a negative x would only push the
    // first row out of sight.
    if (target.x < 0 && innerContainer_->getContentSize().width <= contentSize_.width) target.x = 0;
  } else {
    target.y += removal ? c : -c;
  }
  jumpToDestination(target);
}

void KyTableView::insertItem(int index, ge::Ref* item) {
  if (!item) return;
  // The items may have been edited through getItems since the last reload.
  const int i = std::min((index >= 0 && index < itemCount_) ? index : itemCount_,
                         static_cast<int>(items_.size()));
  items_.insert(i, item);
  // Asked after the item is in items_, because askSize hands the delegate the item found at that
  // index.
  const float e = extentOfSize(askSize(i));
  const bool appending = i == itemCount_;
  ++itemCount_;
  positions_.resize(itemCount_ + 1, 0.0f);
  // Runs from the end so that no entry is overwritten before it is read. Inserting a row of 30 at
  // index 1 into 0, 40, 100, 150 gives 0, 40, 70, 130, 180.
  if (!appending)
    for (int j = itemCount_; j >= i + 2; --j) positions_[j] = positions_[j - 1] + e;
  positions_[i + 1] = positions_[i] + e;

  sortUsedCells();
  const int last = usedCells_.empty() ? -1 : static_cast<int>(usedCells_.back()->getIdx());
  // The container's shift that keeps the placed rows where they are on screen.
  const float afterPlaced = (isHorizontal() || fillOrder_ == FILL_BOTTOM_UP) ? 0 : e;
  float c;
  if (i > last) {
    c = afterPlaced;
  } else if (KyTableViewCell* cell = cellAtIndex(i)) {
    c = afterPlaced;
    // The used cells are sorted, so this cell and those behind it are the rows at i and beyond.
    // They move up one index, which leaves row i without a cell until a layout pass loads it.
    reindexCells(usedCells_.getIndex(cell), 1);
  } else {
    // In a top-down table with content taller than the view, the container's height and the placed
    // rows' offsets both grow by e, so their y is unchanged. Otherwise they move by e and the
    // container has to go back by as much.
    c = isTopDownVertical() ? 0 : e;
    reindexCells(0, 1);
  }
  updateContentSize();
  jumpKeepingRows(c, false);
  // Has to follow updateContentSize: reindexCells placed the cells using the old container height,
  // which top-down positions are measured from.
  placeUsedCells();
}

void KyTableView::removeItemAt(int index) {
  if (index < 0 || itemCount_ == 0 || index >= itemCount_ || index >= items_.size()) return;
  ge::Ref* item = items_.at(index);
  // The selection gives the item up before items_ releases it, as the pointer may no longer be
  // valid afterwards.
  selected_.eraseObject(item);
  items_.erase(index);
  const float e = extentOf(index);
  const int oldCount = itemCount_;
  // Runs upwards, reading each old extent before its entries change. Removing row 1 from 0, 40,
  // 100, 150 carries the 50 of row 2 down and gives 0, 40, 90.
  for (int j = index + 1; j <= oldCount - 1; ++j) {
    const float oldExtent = positions_[j + 1] - positions_[j];
    positions_[j] = positions_[j - 1] + oldExtent;
  }
  --itemCount_;
  positions_.resize(itemCount_ + 1);

  sortUsedCells();
  const int last = usedCells_.empty() ? -1 : static_cast<int>(usedCells_.back()->getIdx());
  float c = 0;
  ssize_t reindexFrom = -1;
  if (index > last) {
    c = (isHorizontal() || fillOrder_ == FILL_BOTTOM_UP) ? 0 : e;
  } else if (KyTableViewCell* cell = cellAtIndex(index)) {
    // Taken before the cell leaves usedCells_: afterwards this slot holds the next placed row, or
    // lies past the end, in which case reindexCells does nothing.
    reindexFrom = usedCells_.getIndex(cell);
    recycleCell(cell);
    c = 0;
    if (delegate) delegate->tableCellRemoved(index);
  } else {
    // Before the placed rows: they move back by e. A bottom-up table moves its content by
    // e as well, so they stay on screen.
    c = isTopDownVertical() ? 0 : (isHorizontal() ? -e : e);
    reindexFrom = 0;
  }
  if (reindexFrom >= 0 && index < oldCount - 1) reindexCells(reindexFrom, -1);
  updateContentSize();
  jumpKeepingRows(c, true);
  // Top-down positions hang on the container's height, which has just changed. Bottom-up and
  // horizontal ones do not, and reindexCells has already placed the rows behind the gap.
  if (isTopDownVertical()) placeUsedCells();
}

void KyTableView::removeItem(ge::Ref* item) {
  const ssize_t index = items_.getIndex(item);
  if (index >= 0) removeItemAt(static_cast<int>(index));
}

// A row outside the range of the last layout pass is ignored and keeps its recorded extent, even
// if its item would now give another size.
void KyTableView::updateCellAtIndex(int index) {
  if (index < 0 || index < visibleFirst_ || index > visibleLast_ || itemCount_ == 0 ||
      index >= itemCount_)
    return;
  const ge::Size size = askSize(index);
  if (KyTableViewCell* cell = cellAtIndex(index)) cell->setSize(size);
  resizeCellAtIndex(index, size, true);
}

void KyTableView::updateItem(ge::Ref* item) {
  const ssize_t index = items_.getIndex(item);
  if (index >= 0) updateCellAtIndex(static_cast<int>(index));
}

void KyTableView::resizeCellAtIndex(int index, const ge::Size& size, bool refresh) {
  if (index < 0 || index < visibleFirst_ || index > visibleLast_ || itemCount_ == 0 ||
      index >= itemCount_)
    return;
  const float d = extentOfSize(size) - extentOf(index);
  // Only the borders after the row move. If row 1 grows from 60 to 80, 0, 40, 100, 150 becomes 0,
  // 40, 120, 170.
  for (int j = itemCount_; j >= index + 1; --j) positions_[j] += d;
  KyTableViewCell* cell = cellAtIndex(index);
  if (cell && delegate && refresh) {
    delegate->tableCellAtIndex(this, index, size);
    cell->setSize(size);
    refreshCellHighlight(cell);
  }
  updateContentSize();
  // Content taller than the view grows by d at the bottom in a top-down table, so lowering the
  // container by d keeps the rows above this one where they are on screen.
  if (isTopDownVertical()) {
    const ge::Vec2& p = innerContainer_->getPosition();
    jumpToDestination(ge::Vec2(p.x, p.y - d));
  }
  placeUsedCells();
}

void KyTableView::detachAllCells() {
  oldDirection_ = 0;  // the next content-size update jumps back to the start
  for (KyTableViewCell* cell : usedCells_) {
    if (delegate) delegate->tableCellWillRecycle(this, cell);
    cell->stopAllActions();
    // The free pool takes its reference before the cell is detached and usedCells_ is cleared, so
    // the cell stays alive in between.
    freeCells_.pushBack(cell);
    cell->reset();
    if (cell->getParent() == innerContainer_) innerContainer_->removeChild(cell, false);
  }
  placedIndices_.clear();
  usedCells_.clear();
  menuCell_ = nullptr;
  touchedCell_ = nullptr;
}

// This is where edits made through getItems take effect, because itemCount_ is taken from items_
// again. Detaching resets oldDirection_, which makes updateContentSize jump to the start, and the
// final call then loads the rows visible there.
void KyTableView::reloadData() {
  detachAllCells();
  selected_.clear();
  itemCount_ = static_cast<int>(items_.size());
  visibleFirst_ = visibleLast_ = 0;
  updateCellPositions();
  updateContentSize();
  if (itemCount_ > 0) onContainerMoved();
}

void KyTableView::recycleAllCells() {
  detachAllCells();
  usedCellsDirty_ = false;
  items_.clear();
  selected_.clear();
  itemCount_ = 0;
  visibleFirst_ = visibleLast_ = 0;
  updateCellPositions();
  updateContentSize();
}

// ---- cells ---------------------------------------------------------------------------------

KyTableViewCell* KyTableView::cellAtIndex(int index) const {
  // The set answers for rows without a cell, the common case in a long table, before the cells are
  // searched one by one.
  if (placedIndices_.count(index) == 0) return nullptr;
  for (KyTableViewCell* cell : usedCells_)
    if (cell->getIdx() == index) return cell;
  return nullptr;
}

KyTableViewCell* KyTableView::cellForItem(ge::Ref* item) const {
  const ssize_t index = items_.getIndex(item);
  return index >= 0 ? cellAtIndex(static_cast<int>(index)) : nullptr;
}

KyTableViewCell* KyTableView::dequeueCell() {
  if (freeCells_.empty()) return nullptr;
  KyTableViewCell* cell = freeCells_.at(0);
  // Erasing drops the pool's reference, so the cell is held by the autorelease pool alone. The
  // caller has to place or retain it before that pool drains.
  cell->retain();
  freeCells_.erase(0);
  cell->autorelease();
  return cell;
}

KyTableViewCell* KyTableView::cellAtIndexOrLoad(int index) {
  if (index < 0 || index >= itemCount_) return nullptr;
  if (KyTableViewCell* cell = cellAtIndex(index)) return cell;
  if (!delegate) return nullptr;
  return delegate->tableCellAtIndex(this, index, rowSize(index));
}

void KyTableView::setIndexForCell(int index, KyTableViewCell* cell) {
  // offsetFromIndex gives the row's lower left corner, so the cell must be anchored there.
  cell->setAnchorPoint(ge::Vec2(0, 0));
  cell->setPosition(offsetFromIndex(index));
  cell->setIdx(index);
}

// Both outcomes are sent, because a reused cell may still show the highlight of the row it held
// before. A negative index marks a cell that stands for no row.
void KyTableView::refreshCellHighlight(KyTableViewCell* cell) {
  if (!delegate || cell->getIdx() < 0) return;
  ge::Ref* item = getItem(static_cast<int>(cell->getIdx()));
  if (!item) return;
  if (selected_.contains(item))
    delegate->tableCellHighlight(this, cell, ge::Vec2(0, 0), cell->getSize());
  else
    delegate->tableCellUnhighlight(this, cell, ge::Vec2(0, 0), cell->getSize());
}

void KyTableView::addCellIfNecessary(KyTableViewCell* cell) {
  if (cell->getParent() != innerContainer_) {
    if (cell->getParent()) cell->removeFromParentAndCleanup(false);
    innerContainer_->addChild(cell, cell->getLocalZOrder(), cell->getTag());
  }
  usedCells_.pushBack(cell);
  placedIndices_.insert(static_cast<int>(cell->getIdx()));
  // The cell was appended without regard to its index, so the next layout pass must sort before it
  // recycles from the ends.
  usedCellsDirty_ = true;
}

void KyTableView::recycleCell(KyTableViewCell* cell) {
  if (delegate) delegate->tableCellWillRecycle(this, cell);
  cell->stopAllActions();
  freeCells_.pushBack(cell);
  usedCells_.eraseObject(cell);
  usedCellsDirty_ = true;
  if (cell == menuCell_) menuCell_ = nullptr;
  // A free cell may show another row next, or be handed out and dropped.
  if (cell == touchedCell_) touchedCell_ = nullptr;
  // The index has to be read before reset, which may clear it.
  placedIndices_.erase(static_cast<int>(cell->getIdx()));
  cell->reset();
  if (cell->getParent() == innerContainer_) innerContainer_->removeChild(cell, false);
}

void KyTableView::loadCellAtIndex(int index) {
  if (index == -1 || index < visibleFirst_ || index > visibleLast_ || itemCount_ <= 0 ||
      index >= itemCount_ || !delegate)
    return;
  const ge::Size size = rowSize(index);
  if (KyTableViewCell* placed = cellAtIndex(index)) {
    // The returned cell is not used here, so the delegate must update the cell already placed for
    // the row instead of supplying another.
    delegate->tableCellAtIndex(this, index, size);  // refills the placed cell
    placed->setSize(size);
    setIndexForCell(index, placed);
    refreshCellHighlight(placed);
    return;
  }
  KyTableViewCell* cell = delegate->tableCellAtIndex(this, index, size);
  if (!cell) return;
  cell->setSize(size);
  setIndexForCell(index, cell);
  refreshCellHighlight(cell);
  addCellIfNecessary(cell);
}

void KyTableView::onContainerMoved() {
  UIScrollViewBase::onContainerMoved();
  const int count = itemCount_;
  if (count == 0) return;
  if (usedCellsDirty_) {
    usedCellsDirty_ = false;
    sortUsedCells();
  }
  if (delegate) delegate->tableViewUpdating(this);
  const ge::Vec2& p = innerContainer_->getPosition();
  const float sx = innerContainer_->getScaleX(), sy = innerContainer_->getScaleY();
  const float viewW = contentSize_.width, viewH = contentSize_.height;
  const bool topDown = fillOrder_ == FILL_TOP_DOWN;
  // Start and end are the view's edges in container coordinates. Top-down with a 400 high view,
  // 1000 of unscaled content and y = -600, they are 1000 and 600, which indexFromOffset turns into
  // distances 0 and 400 from the top.
  const ge::Vec2 start(-p.x, topDown ? viewH / sy - p.y : -p.y);
  int startIdx = indexFromOffset(start);
  // A lookup of -1 means the point lies past the last row, so the range ends there.
  if (startIdx == -1) startIdx = count - 1;
  const ge::Vec2 end(viewW / sx - p.x, topDown ? start.y - viewH / sy : start.y + viewH / sy);
  int endIdx = indexFromOffset(end);
  if (endIdx == -1) endIdx = count - 1;

  const int maxIdx = std::max(count - 1, 0);
  while (!usedCells_.empty() && usedCells_.at(0)->getIdx() < startIdx) {
    KyTableViewCell* cell = usedCells_.at(0);
    // Saved first because recycleCell resets the cell, and the delegate still needs to hear which
    // row left.
    const int idx = static_cast<int>(cell->getIdx());
    recycleCell(cell);
    if (delegate) delegate->tableCellRemoved(idx);
  }
  while (!usedCells_.empty() && usedCells_.back()->getIdx() > endIdx &&
         usedCells_.back()->getIdx() <= maxIdx) {
    KyTableViewCell* cell = usedCells_.back();
    const int idx = static_cast<int>(cell->getIdx());
    recycleCell(cell);
    if (delegate) delegate->tableCellRemoved(idx);
  }
  // Must be set before the loop, since loadCellAtIndex refuses rows outside this range.
  visibleFirst_ = startIdx;
  visibleLast_ = endIdx;
  for (int i = startIdx; i <= endIdx; ++i) {
    if (placedIndices_.count(i)) continue;
    loadCellAtIndex(i);
    // A reused cell can still carry the swipe menu of its former row, which must not appear on the
    // new one.
    if (KyTableViewCell* cell = cellAtIndex(i))
      if (ge::Node* menu = cell->getChildByName("tableMenu")) cell->removeChild(menu, true);
  }
  if (delegate) delegate->tableViewUpdated(startIdx, endIdx);
}

// ---- geometry ------------------------------------------------------------------------------

void KyTableView::getVisibleRange(int* first, int* last) const {
  if (first) *first = visibleFirst_;
  if (last) *last = visibleLast_;
}

ge::Vec2 KyTableView::offsetFromIndex(int index) const {
  if (index < 0 || index + 1 >= static_cast<int>(positions_.size())) return ge::Vec2::ZERO;
  ge::Vec2 offset = isHorizontal() ? ge::Vec2(positions_[index], 0) : ge::Vec2(0, positions_[index]);
  // Converts the distance from the top into the y of the row's lower edge. In content 1000 high,
  // row 1 of 0, 40, 100 lies at 1000 - 40 - 60 = 900.
  if (isTopDownVertical())
    offset.y = innerContainer_->getContentSize().height - offset.y - extentOf(index);
  return offset;
}

int KyTableView::indexFromOffset(ge::Vec2 point) const {
  const int count = itemCount_;
  if (fillOrder_ == FILL_TOP_DOWN) point.y = innerContainer_->getContentSize().height - point.y;
  const float value = isHorizontal() ? point.x : point.y;
  // A point on the border of two rows: the later one, except in a top-down table.
  const bool laterRow = isHorizontal() || fillOrder_ == FILL_BOTTOM_UP;
  // The small margin decides who owns a shared border. With 0, 40, 100, 150 and the value 40, row
  // 1 is found when the later row wins, and row 0 in a top-down vertical table.
  const float lower = laterRow ? 0.0f : 0.0001f;
  const float upper = laterRow ? -0.0001f : 0.0f;
  int result = 0;
  if (count > 0 && static_cast<int>(positions_.size()) > count) {
    int low = 0, high = count - 1;
    bool found = false;
    while (high >= low) {
      const int mid = low + (high - low) / 2;
      if (positions_[mid] + lower <= value && value <= positions_[mid + 1] + upper) {
        result = mid;
        found = true;
        break;
      }
      if (positions_[mid] + lower > value)
        high = mid - 1;
      else
        low = mid + 1;
    }
    // A value beyond the last row leaves low at count and gives -1, while one before the first row
    // leaves low at 0 and gives row 0: with a total of 150, 200 yields -1 and -5 yields 0.
    if (!found) result = low > 0 ? -1 : 0;
  }
  if (result == -1) return -1;
  if (result < 0) result = 0;
  // Reached by an empty table, where the default result 0 is not a row.
  if (result > count - 1) result = -1;
  return result;
}

// The offset at which the content's upper right corner meets the view's. For heights of 400 and
// 1000 it is -600 at scale 1 and -100 at scale 0.5; it is positive when the scaled content is
// smaller than the view.
ge::Vec2 KyTableView::minContainerOffset() const {
  const ge::Size& inner = innerContainer_->getContentSize();
  return ge::Vec2(contentSize_.width - inner.width * innerContainer_->getScaleX(),
                  contentSize_.height - inner.height * innerContainer_->getScaleY());
}

void KyTableView::scrollToIndex(int index, bool animated) {
  if (itemCount_ == 0 || index < 0 || index >= itemCount_) return;
  ge::Vec2 o = offsetFromIndex(index);
  // Lines the row up with the view's upper edge, one unit beyond it. For the row at y = 900 with
  // extent 60 and a view of 400, the target is -559, which puts the row's top at 960 - 559 = 401.
  if (isTopDownVertical()) o.y -= contentSize_.height - extentOf(index) + 1;
  ge::Vec2 target(-o.x, -o.y);
  // As far as the content allows: a row near the end stops at the end, and rows that all fit
  // stay where they are, rather than moving up out of the view.
  if (isTopDownVertical())
    target.y = std::min(target.y, std::max(0.0f, contentSize_.height - getInnerContainerSize().height));
  if (animated)
    startAutoScrollToDestination(target, kScrollToIndexTime, true);
  else
    jumpToDestination(target);
}

// ---- selection -----------------------------------------------------------------------------

void KyTableView::unselectAll() {
  // Only placed cells can be told. A selected row out of view gets its plain look from
  // refreshCellHighlight when it is loaded again.
  if (delegate)
    for (ge::Ref* item : selected_)
      if (KyTableViewCell* cell = cellForItem(item))
        delegate->tableCellUnhighlight(this, cell, ge::Vec2(0, 0), cell->getSize());
  selected_.clear();
}

void KyTableView::selectIndex(int index) {
  // A row without a placed cell clears touchedCell_ and leaves the selection as it was.
  touchedCell_ = cellAtIndex(index);
  if (!touchedCell_ || !delegate) return;
  ge::Ref* item = getItem(index);
  if (multiSelect_) {
    if (item && !selected_.contains(item)) selected_.pushBack(item);
  } else {
    unselectAll();
    if (item) selected_.pushBack(item);
  }
  delegate->tableCellHighlight(this, touchedCell_, ge::Vec2(0, 0), touchedCell_->getSize());
}

KyTableViewCell* KyTableView::getTouchedCell() const {
  if (touchedCell_) return touchedCell_;
  if (!selected_.empty()) return cellForItem(selected_.at(0));
  return nullptr;
}

// ---- touches and the mouse -----------------------------------------------------------------

bool KyTableView::onTouchBegan(ge::Touch* touch, ge::Event* event) {
  if (!isVisible() || !Widget::isAncestorsVisible(this)) return false;
  // The base class goes first because it determines hitted_, and its answer is what the caller
  // gets for a touch that hits the table.
  const bool pass = UIScrollViewBase::onTouchBegan(touch, event);
  if (!hitted_) return false;
  moved_ = false;
  const int index = indexFromOffset(innerContainer_->convertToNodeSpace(touch->getLocation()));
  closeOpenMenus();
  if (index == -1) {
    touchedCell_ = nullptr;
    return pass;
  }
  KyTableViewCell* cell = cellAtIndex(index);
  if (!delegate) {
    touchedCell_ = cell;
    return pass;
  }
  ge::Ref* item = getItem(index);
  if (multiSelect_) {
    if (!cell) {
      touchedCell_ = nullptr;
      return pass;
    }
    // Pressing a selected row deselects it only while another stays selected, so a press never
    // empties a multiple selection.
    if (item && selected_.contains(item) && selected_.size() >= 2) {
      delegate->tableCellUnhighlight(this, cell, ge::Vec2(0, 0), cell->getSize());
      selected_.eraseObject(item);
      // Ends the press here; a deselection is no tap, so no cell is reported.
      touchedCell_ = nullptr;
      onTouchEnded(touch, event);
      return pass;
    }
    touchedCell_ = cell;
    delegate->tableCellHighlight(this, cell, cell->convertToNodeSpace(touch->getLocation()), cell->getSize());
    if (item && !selected_.contains(item)) selected_.pushBack(item);
    return pass;
  }
  unselectAll();
  touchedCell_ = cell;
  if (cell) {
    unselectAll();
    delegate->tableCellHighlight(this, cell, cell->convertToNodeSpace(touch->getLocation()), cell->getSize());
    // The selection changes on the press, before it is known whether the touch becomes a tap or a
    // scroll.
    if (item) selected_.pushBack(item);
  }
  return pass;
}

void KyTableView::onTouchMoved(ge::Touch* touch, ge::Event* event) {
  UIScrollViewBase::onTouchMoved(touch, event);
  if (!touchedCell_ || direction_ != DIRECTION_VERTICAL) return;
  // Measured from the start of the touch and never reset until the next press, so dragging away
  // and back does not count as a tap.
  if (std::fabs(touch->getLocation().y - touch->getStartLocation().y) > kTapMoveLimit) moved_ = true;
  swipeMove(touch);
}

void KyTableView::onTouchEnded(ge::Touch* touch, ge::Event* event) {
  UIScrollViewBase::onTouchEnded(touch, event);
  if (!isVisible()) return;
  // An open menu claims the release, so the row under it is not reported as tapped.
  if ((leftMenuOpen_ || rightMenuOpen_) && direction_ == DIRECTION_VERTICAL) {
    swipeRelease();
    return;
  }
  if (moved_ || !touchedCell_ || !delegate) return;
  ge::Rect box = getBoundingBox();
  // The bounding box is in the parent's coordinates and the touch in world coordinates. The check
  // drops a press that began on a row but was released outside the table.
  if (ge::Node* parent = getParent()) box.origin = parent->convertToWorldSpace(box.origin);
  const ge::Vec2 location = touch->getLocation();
  if (box.containsPoint(location))
    delegate->tableCellTouched(this, touchedCell_, touchedCell_->convertToNodeSpace(location));
}

void KyTableView::onTouchCancelled(ge::Touch* touch, ge::Event* event) {
  UIScrollViewBase::onTouchCancelled(touch, event);
  if (touchedCell_) closeOpenMenus();
}

bool KyTableView::handleMouseUp(ge::EventMouse*, float x, float y) {
  if (delegate && rightMouseDown_) {
    const int index = indexFromOffset(innerContainer_->convertToNodeSpace(ge::Vec2(x, y)));
    // The lookup gives -1 past the last row or in an empty table, and a row in range may still
    // have no cell, so both are checked before the delegate is told.
    if (index >= 0)
      if (KyTableViewCell* cell = cellAtIndex(index)) delegate->tableCellMouseEvent(this, cell, ge::Vec2(x, y));
  }
  return true;
}

}  // namespace KyUI
