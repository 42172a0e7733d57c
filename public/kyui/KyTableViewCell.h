#pragma once
#include <cstdint>

#include "engine/2d/Node.h"
#include "engine/ui/Widget.h"

namespace KyUI {

/// One row's node in a table view. Free cells (in the table's pool) have index -1 and no
/// parent; placed ones are children of the table's inner container. Main thread only.
class KyTableViewCell : public ge::Node {
 public:
  /// A new autoreleased cell with index 0; null on failure.
  static KyTableViewCell* create();
  ~KyTableViewCell() override = default;

  int64_t getIdx() const { return idx_; }
  void setIdx(int64_t idx) { idx_ = idx; }
  /// Marks the cell free (index -1).
  void reset() { idx_ = -1; }
  /// The row size last given by the table.
  const ge::Size& getSize() const { return size_; }
  void setSize(const ge::Size& size) { size_ = size; }

 private:
  int64_t idx_ = 0;
  ge::Size size_;
};

/// The swipe menu of a row, a child of its cell named "leftMenu" or "rightMenu" that lies
/// outside the cell's own area until the row slides. Touch is on, so a touch on its empty
/// area never reaches the table; its child buttons get theirs first. Main thread only.
class KyTableViewMenu : public ge::ui::Widget {
 public:
  /// A new autoreleased menu; null on failure.
  static KyTableViewMenu* create();
  ~KyTableViewMenu() override = default;
  bool init() override;

  int64_t getIndex() const { return index_; }
  void setIndex(int64_t index) { index_ = index; }
  /// The cell it belongs to (not retained).
  KyTableViewCell* getCell() const { return cell_; }
  void setCell(KyTableViewCell* cell) { cell_ = cell; }

 protected:
  KyTableViewMenu() = default;

 private:
  int64_t index_ = 0;
  KyTableViewCell* cell_ = nullptr;
};

}  // namespace KyUI
