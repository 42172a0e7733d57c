#pragma once
#include "public/kyui/KyTableView.h"

namespace KyUI {

/// The ready-made table of every list: vertical, filled top-down (row 0 at the top),
/// with item helpers. Size, place and delegate it, then reloadData and push items.
/// Main thread only.
class KyListView : public KyTableView {
 public:
  /// A new autoreleased list with no rows and content size zero; null on failure.
  static KyListView* create();
  /// Empties the list first, without calling the delegate (which may already be gone).
  ~KyListView() override;
  bool init() override;

  /// Appends the item.
  void pushBackItem(ge::Ref* item) { insertItem(getItemCount(), item); }
  /// Removes the last row; nothing on an empty list.
  void removeLastItem() { removeItemAt(getItemCount() - 1); }
  /// The cell's index, or -1 for a null cell.
  int64_t getCellIndex(KyTableViewCell* cell) const { return cell ? cell->getIdx() : -1; }

 protected:
  KyListView() = default;
};

}  // namespace KyUI
