// The cells, the swipe menus and the delegate's defaults of the table view, and the
// table's swipe handling.
#include <algorithm>
#include <cmath>
#include <new>

#include "engine/2d/Layer.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionTransform.h"
#include "engine/actions/CallFunc.h"
#include "engine/base/Touch.h"
#include "public/kyui/KyTableView.h"

namespace KyUI {

namespace {
// The width a new menu has when the delegate receives it; later steps read the menu's own content
// size, so a delegate may set another.
constexpr float kMenuWidth = 150;
constexpr const char* kLeftMenu = "leftMenu";
constexpr const char* kRightMenu = "rightMenu";
}  // namespace

// A cell whose init() fails has not yet gone to the autorelease pool, so it is deleted directly;
// delete does nothing if the allocation itself gave null.
KyTableViewCell* KyTableViewCell::create() {
  auto* cell = new (std::nothrow) KyTableViewCell();
  if (cell && cell->init()) {
    cell->autorelease();
    return cell;
  }
  delete cell;
  return nullptr;
}

KyTableViewMenu* KyTableViewMenu::create() {
  auto* menu = new (std::nothrow) KyTableViewMenu();
  if (menu && menu->init()) {
    menu->autorelease();
    return menu;
  }
  delete menu;
  return nullptr;
}

bool KyTableViewMenu::init() {
  if (!Widget::init()) return false;
  setTouchEnabled(true);
  return true;
}

// ---- delegate defaults ---------------------------------------------------------------------

void KyTableViewDelegate::tableCellMouseEvent(KyTableView*, KyTableViewCell*, const ge::Vec2&) {}
void KyTableViewDelegate::tableCellTouched(KyTableView*, KyTableViewCell*, const ge::Vec2&) {}
void KyTableViewDelegate::tableCellWillRecycle(KyTableView*, KyTableViewCell*) {}
void KyTableViewDelegate::tableViewUpdated(int, int) {}
void KyTableViewDelegate::tableCellRemoved(int) {}
void KyTableViewDelegate::tableViewUpdating(KyTableView*) {}
void KyTableViewDelegate::tableCellLeftMenu(KyTableView*, KyTableViewMenu* menu) { menu->setVisible(false); }
void KyTableViewDelegate::tableCellRightMenu(KyTableView*, KyTableViewMenu* menu) { menu->setVisible(false); }

void KyTableViewDelegate::tableCellHighlight(KyTableView*, KyTableViewCell* cell, const ge::Vec2&,
                                             const ge::Size& size) {
  // The tag lookup keeps a repeated highlight from stacking a second layer on the same cell.
  if (!cell || !highlightEnabled_ || cell->getChildByTag(kHighlightTag)) return;
  ge::LayerColor* layer = ge::LayerColor::create(highlightColor_, size.width, size.height);
  if (!layer) return;
  layer->setPosition(ge::Vec2(0, 0));
  layer->setAnchorPoint(ge::Vec2(0, 0));
  cell->addChild(layer);
  // For a cell at order 0 the layer gets -1, which puts it beneath children at 0.
  layer->setLocalZOrder(cell->getLocalZOrder() - 1);
  layer->setTag(kHighlightTag);
}

void KyTableViewDelegate::tableCellUnhighlight(KyTableView*, KyTableViewCell* cell, const ge::Vec2&,
                                               const ge::Size&) {
  if (!cell || !highlightEnabled_) return;
  cell->removeChildByTag(kHighlightTag, true);
}

// ---- swipe menus ---------------------------------------------------------------------------

void KyTableView::setMenuParameters(float zone, float open, float duration) {
  // The zone is a fraction of the view's width measured from either edge, the open value a
  // fraction of the menu's width, and the duration is the time for a slide over the menu's full
  // width; shorter slides take proportionally less.
  menuZoneFraction_ = zone;
  menuOpenFraction_ = open;
  menuSlideDuration_ = duration;
}

void KyTableView::closeMenu(bool immediately) {
  // A table that is not vertical, or has no menu open, leaves here with its state unchanged.
  if (!(leftMenuOpen_ || rightMenuOpen_) || direction_ != DIRECTION_VERTICAL) return;
  if (menuCell_) {
    if (immediately)
      menuCell_->setPositionX(0);
    else
      slideCell(true, leftMenuOpen_, menuCell_);
  }
  menuCell_ = nullptr;
  leftMenuOpen_ = rightMenuOpen_ = false;
}

// Unlike closeMenu(), this has no direction test and always animates. The flags are read before
// they are cleared, because they tell slideCell() which menu to measure.
void KyTableView::closeOpenMenus() {
  if (menuCell_) {
    if (leftMenuOpen_) slideCell(true, true, menuCell_);
    if (rightMenuOpen_) slideCell(true, false, menuCell_);
  }
  menuCell_ = nullptr;
  leftMenuOpen_ = rightMenuOpen_ = false;
}

// Needs a touched cell: touchedCell_ is used without a null test. The side is chosen by where the
// touch began, not by where it is now, so one drag keeps working on the same menu.
void KyTableView::swipeMove(ge::Touch* touch) {
  KyTableViewCell* cell = touchedCell_;
  const float viewW = contentSize_.width;
  const float cellX = cell->getPositionX();
  const float touchX = innerContainer_->convertToNodeSpace(touch->getLocation()).x;
  const float startX = innerContainer_->convertToNodeSpace(touch->getStartLocation()).x;
  // With a view 640 wide and a zone of 0.25, a start below 160 means the left menu and one above
  // 480 the right; a start in between does nothing.
  const bool left = startX < viewW * menuZoneFraction_;
  if (!left && !(startX > viewW * (1 - menuZoneFraction_))) return;
  // A reference, so that setting it below updates the member flag of the chosen side.
  bool& open = left ? leftMenuOpen_ : rightMenuOpen_;
  const char* name = left ? kLeftMenu : kRightMenu;
  if (!open) {
    KyTableViewMenu* menu = KyTableViewMenu::create();
    if (!menu) return;
    menu->setAnchorPoint(ge::Vec2(0, 0));
    menu->setPosition(ge::Vec2(startX - cellX, 0));
    menu->setContentSize(ge::Size(kMenuWidth, cell->getSize().height));
    menu->setCell(cell);
    menu->setIndex(cell->getIdx());
    if (cell->getIdx() >= 0 && delegate) {
      if (left)
        delegate->tableCellLeftMenu(this, menu);
      else
        delegate->tableCellRightMenu(this, menu);
    }
    if (!menu->isVisible()) return;  // refused; the next move asks again
    menu->setName(name);
    menu->setIndex(cell->getIdx());
    cell->addChild(menu);
    open = true;
    menuCell_ = cell;
    // Placed only now, since the delegate may have changed the width: the left menu ends at the
    // cell's left edge and the right one begins at the view's width.
    menu->setPosition(ge::Vec2(left ? -menu->getContentSize().width : viewW, 0));
  }
  if (!menuCell_) return;
  ge::Node* menu = menuCell_->getChildByName(name);
  if (!menu) return;
  const float width = menu->getContentSize().width;
  // The cell follows the finger up to the menu's width. For a width of 150, a left-side drag of 90
  // puts the cell at 90 and one of 200 stops at 150; on the right, -200 stops at -150.
  menuCell_->setPositionX(left ? std::min(touchX - startX, width) : std::max(touchX - startX, -width));
}

// Keeps the menu if the cell has moved further than the open fraction, for example beyond 75 for a
// width of 150 and a fraction of 0.5. The early returns leave menuCell_ and the flag set, so that
// a later close can find the menu.
void KyTableView::swipeRelease() {
  if (leftMenuOpen_ && menuCell_) {
    ge::Node* menu = menuCell_->getChildByName(kLeftMenu);
    if (menu && menuCell_->getPositionX() > menu->getContentSize().width * menuOpenFraction_) {
      slideCell(false, true, menuCell_);
      return;
    }
  } else if (rightMenuOpen_ && menuCell_) {
    ge::Node* menu = menuCell_->getChildByName(kRightMenu);
    if (menu && -menuCell_->getPositionX() > menu->getContentSize().width * menuOpenFraction_) {
      slideCell(false, false, menuCell_);
      return;
    }
  }
  if (menuCell_) slideCell(true, leftMenuOpen_, menuCell_);
  menuCell_ = nullptr;
  leftMenuOpen_ = rightMenuOpen_ = false;
}

// Stops the cell's running actions first, so two slides never compete for its position. A free
// cell (negative index) gets no new slide.
void KyTableView::slideCell(bool close, bool leftSide, KyTableViewCell* cell) {
  cell->stopAllActions();
  if (cell->getIdx() < 0) return;
  ge::Node* menu = cell->getChildByName(leftSide ? kLeftMenu : kRightMenu);
  const float x = cell->getPositionX(), y = cell->getPositionY();
  if (close) {
    // The time shrinks with the distance left: a cell at 75 with a menu of 150 takes half the
    // duration. With no menu found, the full duration is used.
    const float fraction = menu ? std::fabs(x) / menu->getContentSize().width : 1;
    cell->runAction(ge::Sequence::create(
        ge::MoveTo::create(fraction * menuSlideDuration_, ge::Vec2(0, y)),
        ge::CallFuncN::create([](ge::Node* node) {
          node->removeChildByName(kLeftMenu, true);
          node->removeChildByName(kRightMenu, true);
        }),
        nullptr));
    return;
  }
  if (!menu) return;
  const float width = menu->getContentSize().width;
  // Opening covers only the remaining distance: from 50 towards 150 takes two thirds of the
  // duration.
  cell->runAction(ge::MoveTo::create((width - std::fabs(x)) / width * menuSlideDuration_,
                                     ge::Vec2(leftSide ? width : -width, y)));
}

}  // namespace KyUI
