#pragma once
#include <set>
#include <vector>

#include "engine/base/Vector.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UIScrollViewBase.h"

namespace KyUI {

/// A column (or row) of cells of individual sizes over a vector of retained item objects,
/// inside the scroll view base. Only the rows in view have cells: after every move of the
/// inner container a layout pass returns the cells that left the view to a pool of free
/// cells and asks the delegate for the rows that came in, reusing free cells oldest first.
/// The delegate gives each row's size and cell and hears taps, right clicks, highlights,
/// swipe menus and the begin and end of every pass; the table keeps a selection (single
/// or multiple) that it shows through the delegate's highlight operations.
///
/// Row i starts at positions[i] along the scrolling direction, counted from the origin of
/// the fill order (row 0 at the top in FILL_TOP_DOWN, at the bottom in FILL_BOTTOM_UP);
/// lookups bisect these. Insertion and removal above or below the placed rows move the
/// inner container so that the rows on screen stay where they are.
///
/// A vertical table's rows can be swiped sideways to uncover a left or right menu
/// (KyTableViewMenu) that the delegate fills.
///
/// Main thread only. The delegate is not retained and must outlive the table's use of it.
class KyTableView : public UIScrollViewBase {
 public:
  enum FillOrder { FILL_TOP_DOWN = 0, FILL_BOTTOM_UP = 1 };

  /// A new autoreleased vertical, bottom-up table of the view size; null on failure.
  static KyTableView* create(const ge::Size& viewSize);
  ~KyTableView() override;

  /// The scroll view's size, no placed rows, bottom-up, vertical.
  bool initWithViewSize(const ge::Size& size);
  /// A change reloads the table when cells are placed.
  void setFillOrder(int order);
  int getFillOrder() const { return fillOrder_; }
  void setMultiSelect(bool multi) { multiSelect_ = multi; }

  // Node and scroll view.
  void setContentSize(const ge::Size& size) override;
  /// Recycles every cell, empties the items, the selection and the free pool.
  void cleanup() override;
  bool onTouchBegan(ge::Touch* touch, ge::Event* event) override;
  void onTouchMoved(ge::Touch* touch, ge::Event* event) override;
  void onTouchEnded(ge::Touch* touch, ge::Event* event) override;
  void onTouchCancelled(ge::Touch* touch, ge::Event* event) override;
  /// A right click over a placed row goes to the delegate; every mouse-up inside the
  /// table is consumed.
  bool handleMouseUp(ge::EventMouse* event, float x, float y) override;
  /// The indicator, then the layout pass.
  void onContainerMoved() override;

  // Items; indices are rows 0 ... count - 1.
  /// Inserts and retains the item at the index (anything outside 0 ... count - 1
  /// appends), asking the delegate for that row's size only. A null item is ignored.
  void insertItem(int index, ge::Ref* item);
  void removeItemAt(int index);
  /// Removes the first row holding the object; nothing when absent.
  void removeItem(ge::Ref* item);
  /// Asks the delegate again for a visible row's size and cell and lays out from there.
  void updateCellAtIndex(int index);
  void updateItem(ge::Ref* item);
  /// The items themselves; a change takes effect at the next reloadData.
  ge::Vector<ge::Ref*>& getItems() { return items_; }
  int getItemCount() const { return static_cast<int>(items_.size()); }
  /// Null for an index outside the items.
  ge::Ref* getItem(int index) const;
  /// Recycles the placed cells, empties the selection, recounts the items and lays out
  /// from the start of the content. The items stay.
  void reloadData();
  /// Recycles the placed cells and releases every item and the selection: the table is
  /// empty afterwards.
  void recycleAllCells();

  // Cells, selection and geometry.
  /// The placed cell of the row, or null.
  KyTableViewCell* cellAtIndex(int index) const;
  KyTableViewCell* cellForItem(ge::Ref* item) const;
  /// The oldest free cell (autoreleased, out of the pool), or null.
  KyTableViewCell* dequeueCell();
  /// The placed cell of the row, else a cell from the delegate that the table does not
  /// place or keep; null for a row outside the items or without a delegate.
  KyTableViewCell* cellAtIndexOrLoad(int index);
  KyTableViewCell* getOrCreateCell(int index) { return cellAtIndexOrLoad(index); }
  /// Selects the row when its cell is placed (added to the selection in multi-select,
  /// replacing it otherwise) and highlights it through the delegate.
  void selectIndex(int index);
  void unselectAll();
  const ge::Vector<ge::Ref*>& getSelectedItems() const { return selected_; }
  /// The cell of the current (or last) touch while it stays placed, else the placed cell
  /// of the first selected item, else null.
  KyTableViewCell* getTouchedCell() const;
  /// The first and last row of the last layout pass (0 and 0 before any).
  void getVisibleRange(int* first, int* last) const;
  /// The position of the row's cell in the inner container.
  ge::Vec2 offsetFromIndex(int index) const;
  /// The row at the point of the inner container, or -1.
  int indexFromOffset(ge::Vec2 point) const;
  ge::Vec2 minContainerOffset() const;
  ge::Vec2 getContentOffset() const { return innerContainer_->getPosition(); }
  /// Brings the row to the start of the view (0.15 s decelerating when animated).
  void scrollToIndex(int index, bool animated);

  // Swipe menus.
  /// zone: the part of the width at each side where a swipe must start (0.5); open: the
  /// part of the menu's width that must be uncovered at release to keep it open (0.5);
  /// duration: seconds of a slide over a menu's full width (0.1).
  void setMenuParameters(float zone, float open, float duration);
  void setSwipeParameters(float zone, float open, float duration) { setMenuParameters(zone, open, duration); }
  /// Closes an open menu of a vertical table: at once (the row back at x = 0, its menus
  /// left attached out of sight) or sliding.
  void closeMenu(bool immediately);
  void closeCellMenu(bool immediately) { closeMenu(immediately); }
  bool isLeftMenuOpen() const { return leftMenuOpen_; }
  bool isRightMenuOpen() const { return rightMenuOpen_; }

  /// Assigned by the owner before the first item is inserted (not retained).
  KyTableViewDelegate* delegate = nullptr;

 protected:
  KyTableView() = default;

  bool isHorizontal() const { return direction_ == DIRECTION_HORIZONTAL; }
  bool isTopDownVertical() const { return fillOrder_ == FILL_TOP_DOWN && !isHorizontal(); }
  float extentOf(int index) const { return positions_[index + 1] - positions_[index]; }
  float extentOfSize(const ge::Size& size) const { return isHorizontal() ? size.width : size.height; }
  ge::Size rowSize(int index) const;
  ge::Size askSize(int index);
  void updateCellPositions();
  void updateContentSize();
  void loadCellAtIndex(int index);
  void setIndexForCell(int index, KyTableViewCell* cell);
  void refreshCellHighlight(KyTableViewCell* cell);
  void addCellIfNecessary(KyTableViewCell* cell);
  void recycleCell(KyTableViewCell* cell);
  /// Every placed cell to the pool (the delegate told), the placed set emptied.
  void detachAllCells();
  void sortUsedCells();
  /// Moves the used cells from `from` on by `by` rows (the last first).
  void reindexCells(ssize_t from, int by);
  void placeUsedCells();
  /// After an insertion or removal: moves the container by the compensation c (down in a
  /// vertical table for an insertion, up for a removal; left in a horizontal one).
  void jumpKeepingRows(float c, bool removal);
  void resizeCellAtIndex(int index, const ge::Size& size, bool refresh);
  // Swipe menus.
  void swipeMove(ge::Touch* touch);
  void swipeRelease();
  /// Slides the open sides closed and forgets the menu cell.
  void closeOpenMenus();
  void slideCell(bool close, bool leftSide, KyTableViewCell* cell);

  KyTableViewCell* touchedCell_ = nullptr;
  int fillOrder_ = FILL_TOP_DOWN;
  int oldDirection_ = 0;
  bool usedCellsDirty_ = false;
  int visibleFirst_ = 0, visibleLast_ = 0;
  std::set<int> placedIndices_;
  std::vector<float> positions_;
  ge::Vector<KyTableViewCell*> usedCells_;
  ge::Vector<KyTableViewCell*> freeCells_;
  int itemCount_ = 0;
  bool moved_ = false;
  KyTableViewCell* menuCell_ = nullptr;
  bool leftMenuOpen_ = false, rightMenuOpen_ = false;
  float menuZoneFraction_ = 0.5f;
  float menuOpenFraction_ = 0.5f;
  float menuSlideDuration_ = 0.1f;
  ge::Vector<ge::Ref*> items_;
  bool multiSelect_ = false;
  ge::Vector<ge::Ref*> selected_;
};

}  // namespace KyUI
