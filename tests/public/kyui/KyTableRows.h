#pragma once
#include <functional>
#include <new>
#include <vector>

#include "engine/2d/Layer.h"
#include "engine/base/Ref.h"
#include "public/kyui/KyTableView.h"

namespace zxtest {

/// A row object of a test table: just an id.
struct Item : ge::Ref {
  explicit Item(int i) : id(i) {}
  int id;
};

/// An autoreleased item.
inline ge::Ref* makeItem(int id) {
  auto* item = new Item(id);
  item->autorelease();
  return item;
}
inline int itemId(ge::Ref* item) { return item ? static_cast<Item*>(item)->id : -1; }

/// A delegate that builds cells the way the application's lists do (the placed cell, else
/// a free one, else a new one) and records what the table tells it.
class Rows : public KyUI::KyTableViewDelegate {
 public:
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref* item) override {
    ++sizeCalls;
    const float extent = height(itemId(item));
    return table->getDirection() == KyUI::KyTableView::DIRECTION_HORIZONTAL ? ge::Size(extent, 100)
                                                                             : ge::Size(100, extent);
  }
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index, const ge::Size& size) override {
    KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
    if (!cell) cell = table->dequeueCell();
    if (!cell) {
      cell = KyUI::KyTableViewCell::create();
      ++created;
      if (painted) {
        ge::LayerColor* paint = ge::LayerColor::create(ge::Color4B(0, 0, 0, 255), size.width, size.height);
        paint->setTag(kPaintTag);
        cell->addChild(paint);
      }
    }
    // Even rows red, odd rows blue, filling the row.
    if (auto* paint = static_cast<ge::LayerColor*>(cell->getChildByTag(kPaintTag))) {
      paint->setColor(index % 2 == 0 ? ge::Color3B(255, 0, 0) : ge::Color3B(0, 0, 255));
      paint->setContentSize(size);
    }
    return cell;
  }
  void tableCellTouched(KyUI::KyTableView*, KyUI::KyTableViewCell* cell, const ge::Vec2& point) override {
    ++touches;
    touched = cell;
    touchPoint = point;
  }
  void tableCellMouseEvent(KyUI::KyTableView*, KyUI::KyTableViewCell* cell, const ge::Vec2& point) override {
    clicked = cell;
    clickPoint = point;
  }
  void tableCellRemoved(int index) override { removed.push_back(index); }
  void tableViewUpdating(KyUI::KyTableView*) override { ++updating; }
  void tableCellLeftMenu(KyUI::KyTableView*, KyUI::KyTableViewMenu* menu) override {
    menuFor(menu, leftMenuWidth);
  }
  void tableCellRightMenu(KyUI::KyTableView*, KyUI::KyTableViewMenu* menu) override {
    menuFor(menu, rightMenuWidth);
  }

  static constexpr int kPaintTag = 2;
  std::function<float(int id)> height = [](int) { return 20.0f; };
  bool painted = false;  // new cells get a colour layer filling the row
  float leftMenuWidth = 0, rightMenuWidth = 0;  // 0 refuses the menu
  int created = 0, sizeCalls = 0, updating = 0, touches = 0, menusAsked = 0;
  KyUI::KyTableViewCell* touched = nullptr;
  ge::Vec2 touchPoint;
  KyUI::KyTableViewCell* clicked = nullptr;
  ge::Vec2 clickPoint;
  std::vector<int> removed;

 private:
  void menuFor(KyUI::KyTableViewMenu* menu, float width) {
    ++menusAsked;
    if (width <= 0) {
      menu->setVisible(false);
      return;
    }
    menu->setContentSize(ge::Size(width, menu->getContentSize().height));
  }
};

}  // namespace zxtest
