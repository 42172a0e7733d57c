#pragma once
#include "engine/math/Color.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {
class Ref;
}

namespace KyUI {

class KyTableView;
class KyTableViewCell;
class KyTableViewMenu;

/// What a table view asks of its owner: each row's size and cell, and the notices of
/// taps, right clicks, highlights, recycling, swipe menus and layout passes. The owner
/// (a scene or panel) adds it as a base and assigns itself to the table's delegate.
/// Points are design points; main thread only, called synchronously by the table.
class KyTableViewDelegate {
 public:
  KyTableViewDelegate() = default;
  virtual ~KyTableViewDelegate() = default;

  /// The right mouse button was released over a placed row; cursor in design coordinates.
  virtual void tableCellMouseEvent(KyTableView* table, KyTableViewCell* cell, const ge::Vec2& cursor);
  /// A tap was released on a row; the point is in the cell's space.
  virtual void tableCellTouched(KyTableView* table, KyTableViewCell* cell, const ge::Vec2& point);
  /// A row is selected or shown while selected. With highlighting on, this adds a colour
  /// layer of the highlight colour and the size under the cell's content (tag 10000).
  virtual void tableCellHighlight(KyTableView* table, KyTableViewCell* cell, const ge::Vec2& point,
                                  const ge::Size& size);
  /// Removes that layer (with highlighting on).
  virtual void tableCellUnhighlight(KyTableView* table, KyTableViewCell* cell, const ge::Vec2& point,
                                    const ge::Size& size);
  /// The cell is about to go to the free pool.
  virtual void tableCellWillRecycle(KyTableView* table, KyTableViewCell* cell);
  /// End of every layout pass, with the visible range.
  virtual void tableViewUpdated(int first, int last);
  /// A cell left the visible range or its item was removed.
  virtual void tableCellRemoved(int index);
  /// Start of every layout pass.
  virtual void tableViewUpdating(KyTableView* table);
  /// A swipe menu (150 x the row's height) is being made: add its buttons, or hide it to
  /// refuse it (the default).
  virtual void tableCellLeftMenu(KyTableView* table, KyTableViewMenu* menu);
  virtual void tableCellRightMenu(KyTableView* table, KyTableViewMenu* menu);
  /// The row's size; item is the row's object (already in the table's items).
  virtual ge::Size tableCellSizeForIndex(KyTableView* table, int index, ge::Ref* item) = 0;
  /// The cell for the row. Also called for a row whose cell is placed, to refill it (the
  /// result is then ignored), so look for cellAtIndex first, then dequeueCell, then
  /// create one.
  virtual KyTableViewCell* tableCellAtIndex(KyTableView* table, int index, const ge::Size& size) = 0;

  void enableHighlight() { highlightEnabled_ = true; }
  /// Sets the colour and turns highlighting on.
  void setHighlightColor(const ge::Color4B& color) {
    highlightColor_ = color;
    highlightEnabled_ = true;
  }
  bool isHighlightEnabled() const { return highlightEnabled_; }

  static constexpr int kHighlightTag = 10000;

 protected:
  ge::Color4B highlightColor_{255, 255, 0, 55};
  bool highlightEnabled_ = false;
};

}  // namespace KyUI
