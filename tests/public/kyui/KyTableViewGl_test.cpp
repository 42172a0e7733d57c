// The table view, its swipe menus and the list view, with a delegate that builds cells
// the way the application's lists do, driven by synthetic touches and mouse events with
// fixed frame times.
#include "public/kyui/KyListView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "tests/public/kyui/KyScrollFixture.h"
#include "tests/public/kyui/KyTableRows.h"
#include "tests/support/Processes.h"

namespace {

using ge::Size;
using ge::Vec2;
using KyUI::KyListView;
using KyUI::KyTableView;
using KyUI::KyTableViewCell;
using zxtest::Rows;

// A list of 100 x 100 at (30, 10) in the window: its top edge is at window y 110.
class TableViewGl : public zxtest::KyScrollGl {
 protected:
  KyListView* makeList(int rows, float rowHeight = 20) {
    delegate.height = [rowHeight](int) { return rowHeight; };
    KyListView* list = KyListView::create();
    list->setContentSize(Size(100, 100));
    list->setPosition(Vec2(30, 10));
    list->delegate = &delegate;
    list->reloadData();
    for (int i = 0; i < rows; ++i) list->pushBackItem(zxtest::makeItem(i));
    show(list);
    return list;
  }
  void show(ge::Node* node) {
    scene = makeScene();
    scene->addChild(node);
    frames(scene, 1);
  }
  // World y of the bottom of each placed row's cell, by item id.
  static std::map<int, float> rowPlaces(KyTableView* table) {
    std::map<int, float> places;
    for (int i = 0; i < table->getItemCount(); ++i)
      if (KyTableViewCell* cell = table->cellAtIndex(i))
        places[zxtest::itemId(table->getItem(i))] = cell->convertToWorldSpace(Vec2(0, 0)).y;
    return places;
  }
  static int placedCount(KyTableView* table) {
    int n = 0;
    for (int i = 0; i < table->getItemCount(); ++i) n += table->cellAtIndex(i) ? 1 : 0;
    return n;
  }
  void tap(float x, float y) {
    touch(Phase::Began, x, y);
    step();
    touch(Phase::Ended, x, y);
  }
  // Presses at (x, y), moves sideways by dx in steps of 5 with a frame before each, lifts.
  void swipe(float x, float y, float dx) {
    touch(Phase::Began, x, y);
    const int n = static_cast<int>(std::fabs(dx) / 5);
    for (int i = 1; i <= n; ++i) {
      step();
      touch(Phase::Moved, x + (dx > 0 ? 5 : -5) * i, y);
    }
    step();
    touch(Phase::Ended, x + dx, y);
  }

  Rows delegate;
  ge::Scene* scene = nullptr;
};

// Every placed row sits where the content's scroll puts it, and the rows placed are
// exactly the ones in view.
void expectRowsInView(KyTableView* list, const char* when) {
  const float scroll = list->getContentOffset().y - list->minContainerOffset().y;
  int first = 0, last = 0;
  list->getVisibleRange(&first, &last);
  for (int i = 0; i < list->getItemCount(); ++i) {
    KyTableViewCell* cell = list->cellAtIndex(i);
    const float top = 110 - 20.0f * i + scroll;  // world y of the row's top edge
    const bool inView = top > 10 && top - 20 < 110;
    if (inView) {
      ASSERT_NE(nullptr, cell) << when << ": row " << i;
      EXPECT_NEAR(top - 20, cell->convertToWorldSpace(Vec2(0, 0)).y, 1e-2) << when << ": row " << i;
      EXPECT_EQ(i, cell->getIdx()) << when;
    } else if (i < first || i > last) {
      EXPECT_EQ(nullptr, cell) << when << ": row " << i;
    }
  }
}

TEST_F(TableViewGl, TenThousandRowsBuildAScreenfulOfCells) {
  KyListView* list = makeList(10000);
  // Each insertion asked for the size of its own row only.
  EXPECT_EQ(10000, delegate.sizeCalls);
  EXPECT_EQ("100x200000", zxtest::sizeText(list->getInnerContainerSize()));
  expectRowsInView(list, "at the top");
  // Flings up and down the list; 5 rows fit, 6 show while a row is cut.
  int most = 0;
  for (int fling = 0; fling < 6; ++fling) {
    const float dy = fling == 5 ? -10 : 10;
    touch(Phase::Began, 80, dy > 0 ? 20 : 100);
    for (int i = 1; i <= 7; ++i) {
      step();
      touch(Phase::Moved, 80, (dy > 0 ? 20 : 100) + dy * i);
    }
    step();
    touch(Phase::Ended, 80, (dy > 0 ? 20 : 100) + dy * 7);
    for (int f = 0; f < 400 && list->isAutoScrolling(); ++f) {
      step();
      most = std::max(most, placedCount(list));
      if (f % 37 == 0) expectRowsInView(list, "while flinging");
    }
    expectRowsInView(list, "after a fling");
  }
  EXPECT_GT(list->getContentOffset().y - list->minContainerOffset().y, 800);
  EXPECT_LE(most, 6);
  EXPECT_LE(delegate.created, 7);
  // No more sizes were asked while scrolling.
  EXPECT_EQ(10000, delegate.sizeCalls);
  // Jumps anywhere reuse the same cells.
  list->jumpToPercentVertical(50);
  expectRowsInView(list, "jumped to the middle");
  list->jumpToBottom();
  expectRowsInView(list, "jumped to the bottom");
  EXPECT_LE(delegate.created, 7);
}

TEST_F(TableViewGl, RowBordersBelongToTheLaterRowExceptTopDown) {
  const float heights[] = {10, 20, 30};
  delegate.height = [&heights](int id) { return heights[id]; };
  struct Case {
    const char* name;
    int direction, fill;
    Vec2 point;
    int row;
  };
  const Case cases[] = {
      {"bottom-up border", KyTableView::DIRECTION_VERTICAL, KyTableView::FILL_BOTTOM_UP, {5, 10}, 1},
      {"bottom-up inside", KyTableView::DIRECTION_VERTICAL, KyTableView::FILL_BOTTOM_UP, {5, 45}, 2},
      {"bottom-up at 0", KyTableView::DIRECTION_VERTICAL, KyTableView::FILL_BOTTOM_UP, {5, 0}, 0},
      {"bottom-up past the end", KyTableView::DIRECTION_VERTICAL, KyTableView::FILL_BOTTOM_UP, {5, 61}, -1},
      {"bottom-up below the start", KyTableView::DIRECTION_VERTICAL, KyTableView::FILL_BOTTOM_UP, {5, -3}, 0},
      // Top-down: the content is 100 high (raised to the view), row 0 at the top.
      {"top-down border", KyTableView::DIRECTION_VERTICAL, KyTableView::FILL_TOP_DOWN, {5, 90}, 0},
      {"top-down second border", KyTableView::DIRECTION_VERTICAL, KyTableView::FILL_TOP_DOWN, {5, 70}, 1},
      {"top-down inside", KyTableView::DIRECTION_VERTICAL, KyTableView::FILL_TOP_DOWN, {5, 50}, 2},
      {"top-down below the rows", KyTableView::DIRECTION_VERTICAL, KyTableView::FILL_TOP_DOWN, {5, 20}, -1},
      {"horizontal border", KyTableView::DIRECTION_HORIZONTAL, KyTableView::FILL_BOTTOM_UP, {30, 5}, 2},
      {"horizontal, top-down order", KyTableView::DIRECTION_HORIZONTAL, KyTableView::FILL_TOP_DOWN, {10, 5}, 1},
  };
  for (const Case& c : cases) {
    KyTableView* table = KyTableView::create(Size(100, 100));
    table->setDirection(c.direction);
    table->setFillOrder(c.fill);
    table->delegate = &delegate;
    for (int i = 0; i < 3; ++i) table->insertItem(i, zxtest::makeItem(i));
    table->reloadData();
    EXPECT_EQ(c.row, table->indexFromOffset(c.point)) << c.name;
  }
}

TEST_F(TableViewGl, InsertAndRemoveAboveOrBelowKeepTheVisibleRowsStill) {
  const struct {
    const char* name;
    std::function<void(KyTableView*)> change;
  } cases[] = {
      {"insert at 0", [](KyTableView* t) { t->insertItem(0, zxtest::makeItem(100)); }},
      {"insert a tall row at 3", [](KyTableView* t) { t->insertItem(3, zxtest::makeItem(101)); }},
      {"insert after the view", [](KyTableView* t) { t->insertItem(40, zxtest::makeItem(102)); }},
      {"append", [](KyTableView* t) { t->insertItem(-5, zxtest::makeItem(103)); }},
      {"remove row 0", [](KyTableView* t) { t->removeItemAt(0); }},
      {"remove row 2", [](KyTableView* t) { t->removeItemAt(2); }},
      {"remove after the view", [](KyTableView* t) { t->removeItemAt(45); }},
      {"remove the last", [](KyTableView* t) { t->removeItemAt(t->getItemCount() - 1); }},
  };
  for (const auto& c : cases) {
    delegate = Rows();
    KyListView* list = makeList(50);
    delegate.height = [](int id) { return id == 101 ? 37.0f : 20.0f; };
    list->jumpToDestination(Vec2(0, list->minContainerOffset().y + 405));  // rows 20 to 25
    const std::map<int, float> before = rowPlaces(list);
    ASSERT_EQ(6u, before.size()) << c.name;
    c.change(list);
    const std::map<int, float> after = rowPlaces(list);
    for (const auto& [id, y] : before) {
      ASSERT_TRUE(after.count(id)) << c.name << ": row of item " << id;
      EXPECT_NEAR(y, after.at(id), 1e-2) << c.name << ": row of item " << id;
    }
    EXPECT_EQ(before.size(), after.size()) << c.name;
  }
  // Removing a row in view: the rows below stay, those above come down by its height.
  delegate = Rows();
  KyListView* list = makeList(50);
  list->jumpToDestination(Vec2(0, list->minContainerOffset().y + 400));  // rows 20 to 24
  std::map<int, float> before = rowPlaces(list);
  delegate.removed.clear();
  list->removeItemAt(22);
  std::map<int, float> after = rowPlaces(list);
  EXPECT_EQ(before[21] - 20, after[21]);
  EXPECT_EQ(before[23], after[23]);
  EXPECT_EQ(0u, after.count(22));
  EXPECT_EQ(std::vector<int>{22}, delegate.removed);
  expectRowsInView(list, "after removing row 22");
}

TEST_F(TableViewGl, InsertionAboveABottomUpTableKeepsItsRowsToo) {
  KyTableView* table = KyTableView::create(Size(100, 100));
  table->setPosition(Vec2(30, 10));
  table->delegate = &delegate;
  for (int i = 0; i < 30; ++i) table->insertItem(i, zxtest::makeItem(i));
  show(table);
  table->jumpToDestination(Vec2(0, -205));  // rows 10 to 15
  std::map<int, float> before = rowPlaces(table);
  ASSERT_EQ(6u, before.size());
  table->insertItem(0, zxtest::makeItem(100));  // below the rows in view
  table->removeItemAt(3);
  table->insertItem(29, zxtest::makeItem(101));  // above them
  EXPECT_EQ(before, rowPlaces(table));
}

// A horizontal table moves its content back by the removed row's width when the row lies
// before the placed ones, so the rows in view stay where they are.
TEST_F(TableViewGl, RemovalBeforeTheRowsOfAHorizontalTableKeepsThem) {
  KyTableView* table = KyTableView::create(Size(100, 100));
  table->setDirection(KyTableView::DIRECTION_HORIZONTAL);
  table->setPosition(Vec2(30, 10));
  table->delegate = &delegate;
  for (int i = 0; i < 30; ++i) table->insertItem(i, zxtest::makeItem(i));
  show(table);
  table->jumpToDestination(Vec2(-205, 0));  // rows 10 to 15
  auto columns = [table] {
    std::map<int, float> places;
    for (int i = 0; i < table->getItemCount(); ++i)
      if (KyTableViewCell* cell = table->cellAtIndex(i))
        places[zxtest::itemId(table->getItem(i))] = cell->convertToWorldSpace(Vec2(0, 0)).x;
    return places;
  };
  const std::map<int, float> before = columns();
  ASSERT_EQ(6u, before.size());
  table->removeItemAt(3);
  EXPECT_EQ(before, columns());
}

TEST_F(TableViewGl, TapsSelectAndHighlight) {
  KyListView* list = makeList(20);
  delegate.enableHighlight();
  tap(60, 105);  // row 0
  ASSERT_NE(nullptr, delegate.touched);
  EXPECT_EQ(0, delegate.touched->getIdx());
  EXPECT_NEAR(30, delegate.touchPoint.x, 0.1);  // in the cell's space
  EXPECT_NEAR(15, delegate.touchPoint.y, 0.1);
  EXPECT_NE(nullptr, list->cellAtIndex(0)->getChildByTag(10000));
  EXPECT_EQ(list->cellAtIndex(0), list->getTouchedCell());
  tap(60, 75);  // row 1
  EXPECT_EQ(nullptr, list->cellAtIndex(0)->getChildByTag(10000));
  EXPECT_NE(nullptr, list->cellAtIndex(1)->getChildByTag(10000));
  ASSERT_EQ(1, list->getSelectedItems().size());
  EXPECT_EQ(1, zxtest::itemId(list->getSelectedItems().at(0)));
  // A touch that moved more than 5 points vertically is no tap.
  delegate.touched = nullptr;
  touch(Phase::Began, 60, 75);
  step();
  touch(Phase::Moved, 60, 82);
  touch(Phase::Ended, 60, 82);
  EXPECT_EQ(nullptr, delegate.touched);
  // Scrolled out and back, the selected row is highlighted again. A touched cell that went
  // back to the pool is forgotten (it may show another row or be handed out and dropped).
  list->jumpToBottom();
  EXPECT_EQ(nullptr, list->getTouchedCell());
  EXPECT_EQ(nullptr, list->cellAtIndexOrLoad(1)->getParent());
  drainPool();
  list->jumpToTop();
  EXPECT_NE(nullptr, list->cellAtIndex(1)->getChildByTag(10000));
  EXPECT_EQ(list->cellAtIndex(1), list->getTouchedCell());  // the selection's cell
  // reloadData empties the selection and keeps the items; recycleAllCells empties both.
  list->reloadData();
  EXPECT_EQ(0, list->getSelectedItems().size());
  EXPECT_EQ(20, list->getItemCount());
  EXPECT_EQ(nullptr, list->cellAtIndex(1)->getChildByTag(10000));
  list->selectIndex(2);
  list->recycleAllCells();
  EXPECT_EQ(0, list->getItemCount());
  EXPECT_EQ(0, list->getSelectedItems().size());
  EXPECT_EQ(nullptr, list->getTouchedCell());
  EXPECT_EQ("100x100", zxtest::sizeText(list->getInnerContainerSize()));
}

TEST_F(TableViewGl, MultiSelectKeepsALoneSelectionAndDropsOneOfSeveral) {
  KyListView* list = makeList(20);
  list->setMultiSelect(true);
  tap(60, 105);
  tap(60, 105);  // the only selected row stays selected
  EXPECT_EQ(1, list->getSelectedItems().size());
  EXPECT_EQ(2, delegate.touches);
  tap(60, 85);
  EXPECT_EQ(2, list->getSelectedItems().size());
  delegate.touches = 0;
  tap(60, 105);  // one of two: deselected, and no tap is reported
  ASSERT_EQ(1, list->getSelectedItems().size());
  EXPECT_EQ(1, zxtest::itemId(list->getSelectedItems().at(0)));
  EXPECT_EQ(0, delegate.touches);
  list->selectIndex(3);
  list->selectIndex(3);
  EXPECT_EQ(2, list->getSelectedItems().size());
  list->selectIndex(15);  // no placed cell: only the touched cell is cleared
  EXPECT_EQ(2, list->getSelectedItems().size());
  EXPECT_EQ(list->cellAtIndex(1), list->getTouchedCell());
}

TEST_F(TableViewGl, SwipeMenusOpenPastTheOpenFraction) {
  struct Case {
    const char* name;
    float zone;
    float leftWidth, rightWidth;  // 0: the delegate refuses that menu
    float x, dx;
    float endX;      // the row's x once the slide is over
    bool open;       // a menu stays open
    bool attached;   // menus left on the row
    bool tapped;     // no menu: the release is a tap
  };
  const Case cases[] = {
      {"left, past half its width", 0.5f, 60, 0, 35, 40, 60, true, true, false},
      {"left, exactly half: closes", 0.5f, 60, 0, 35, 30, 0, false, false, false},
      {"left, beyond its width", 0.5f, 60, 0, 35, 90, 60, true, true, false},
      {"right, past half", 0.5f, 0, 60, 125, -40, -60, true, true, false},
      {"right, short", 0.5f, 0, 60, 125, -25, 0, false, false, false},
      {"refused by the delegate", 0.5f, 0, 0, 35, 40, 0, false, false, true},
      {"starting between the zones", 0.4f, 60, 60, 80, 30, 0, false, false, true},
      {"left zone dragged the wrong way", 0.5f, 60, 0, 35, -20, 0, false, false, false},
  };
  for (const Case& c : cases) {
    delegate = Rows();
    delegate.leftMenuWidth = c.leftWidth;
    delegate.rightMenuWidth = c.rightWidth;
    KyListView* list = makeList(10);
    list->setMenuParameters(c.zone, 0.5f, 0.1f);
    swipe(c.x, 95, c.dx);
    EXPECT_EQ(c.tapped ? 1 : 0, delegate.touches) << c.name;
    step(10);
    KyTableViewCell* row = list->cellAtIndex(0);
    EXPECT_NEAR(c.endX, row->getPositionX(), 1e-3) << c.name;
    EXPECT_EQ(c.open, list->isLeftMenuOpen() || list->isRightMenuOpen()) << c.name;
    const bool attached = row->getChildByName("leftMenu") || row->getChildByName("rightMenu");
    EXPECT_EQ(c.attached, attached) << c.name;
    EXPECT_EQ(0, list->cellAtIndex(1)->getPositionX()) << c.name;
    if (!c.open) continue;
    // The next touch on the table closes it.
    tap(60, 35);
    step(10);
    EXPECT_EQ(0, row->getPositionX()) << c.name;
    EXPECT_FALSE(row->getChildByName("leftMenu") || row->getChildByName("rightMenu")) << c.name;
  }
}

TEST_F(TableViewGl, SwipeEdgeCases) {
  // Without a menu a sideways swipe is a tap: the axis lock keeps its y.
  KyListView* list = makeList(10);
  swipe(35, 95, 40);
  EXPECT_EQ(1, delegate.touches);
  EXPECT_EQ(0, list->cellAtIndex(0)->getPositionX());
  EXPECT_GE(delegate.menusAsked, 2);  // asked again on every move

  // A vertical drag starting in a side zone makes the menu but does not move the row.
  delegate = Rows();
  delegate.leftMenuWidth = 60;
  list = makeList(10);
  list->setInertiaScrollEnabled(false);
  touch(Phase::Began, 35, 60);
  for (int i = 1; i <= 6; ++i) {
    step();
    touch(Phase::Moved, 35, 60 + 5 * i);
  }
  KyTableViewCell* row = list->getTouchedCell();
  ASSERT_NE(nullptr, row);
  EXPECT_NE(nullptr, row->getChildByName("leftMenu"));
  EXPECT_NEAR(0, row->getPositionX(), 1e-3);
  touch(Phase::Ended, 35, 90);
  step(2);
  EXPECT_EQ(nullptr, row->getChildByName("leftMenu"));
  EXPECT_EQ(0, delegate.touches);  // it moved

  // closeMenu(true) puts the row back at once and leaves the menu on it.
  delegate = Rows();
  delegate.leftMenuWidth = 60;
  list = makeList(10);
  swipe(35, 95, 40);
  step(10);
  ASSERT_TRUE(list->isLeftMenuOpen());
  list->closeMenu(true);
  row = list->cellAtIndex(0);
  EXPECT_EQ(0, row->getPositionX());
  EXPECT_NE(nullptr, row->getChildByName("leftMenu"));
  EXPECT_FALSE(list->isLeftMenuOpen());

  // A closing slide lasts the uncovered part of the menu's width times the slide duration:
  // released at half the width, half of 1.2 s.
  delegate = Rows();
  delegate.leftMenuWidth = 60;
  list = makeList(10);
  list->setMenuParameters(0.5f, 0.5f, 1.2f);
  swipe(35, 95, 30);
  row = list->cellAtIndex(0);
  step(18);  // 0.3 s
  EXPECT_NEAR(15, row->getPositionX(), 1.5);
  step(24);
  EXPECT_EQ(0, row->getPositionX());
  EXPECT_EQ(nullptr, row->getChildByName("leftMenu"));
}

TEST_F(TableViewGl, RightClickReachesTheRowUnderTheCursor) {
  KyListView* list = makeList(3);  // rows fill window y 50..110
  mouse(kMouseDown, 60, 75, 1);
  EXPECT_FALSE(mouse(kMouseUp, 60, 75, 1));  // consumed
  ASSERT_NE(nullptr, delegate.clicked);
  EXPECT_EQ(1, delegate.clicked->getIdx());
  EXPECT_EQ(Vec2(60, 75), delegate.clickPoint);
  delegate.clicked = nullptr;
  mouse(kMouseDown, 60, 30, 1);
  EXPECT_FALSE(mouse(kMouseUp, 60, 30, 1));  // empty space: consumed, no call
  EXPECT_EQ(nullptr, delegate.clicked);
  mouse(kMouseDown, 60, 75, 0);
  EXPECT_FALSE(mouse(kMouseUp, 60, 75, 0));  // a left click: consumed, no call
  EXPECT_EQ(nullptr, delegate.clicked);
  EXPECT_EQ(3, list->getItemCount());
}

TEST_F(TableViewGl, ResizeScrollToAndLoadOutOfView) {
  KyListView* list = makeList(30);
  delegate.height = [](int id) { return id == 1 ? 45.0f : 20.0f; };
  list->updateCellAtIndex(1);
  EXPECT_EQ(45, list->cellAtIndex(1)->getSize().height);
  EXPECT_NEAR(110 - 20 - 45 - 20, list->cellAtIndex(2)->convertToWorldSpace(Vec2(0, 0)).y, 1e-3);
  EXPECT_EQ("100x625", zxtest::sizeText(list->getInnerContainerSize()));
  // A row outside the visible range keeps its size.
  delegate.height = [](int) { return 50.0f; };
  list->updateCellAtIndex(20);
  EXPECT_EQ("100x625", zxtest::sizeText(list->getInnerContainerSize()));
  // The row's top edge lands one point above the view's top edge.
  delegate.height = [](int id) { return id == 1 ? 45.0f : 20.0f; };
  list->scrollToIndex(10, false);
  EXPECT_NEAR(111, list->cellAtIndex(10)->convertToWorldSpace(Vec2(0, 20)).y, 1e-3);
  list->scrollToIndex(0, true);
  step(12);
  EXPECT_FALSE(list->isAutoScrolling());
  EXPECT_NEAR(111, list->cellAtIndex(0)->convertToWorldSpace(Vec2(0, 20)).y, 3);  // the last frame may stop short
  // A row out of view: the delegate gives a cell that the list does not place or keep.
  list->jumpToTop();
  KyTableViewCell* far = list->cellAtIndexOrLoad(25);
  ASSERT_NE(nullptr, far);
  EXPECT_EQ(nullptr, far->getParent());
  EXPECT_EQ(nullptr, list->cellAtIndex(25));
  EXPECT_EQ(nullptr, list->cellAtIndexOrLoad(30));
  EXPECT_EQ(list->cellAtIndex(0), list->getOrCreateCell(0));
  EXPECT_EQ(-1, list->getCellIndex(nullptr));
}

// A list whose rows all fit, made lower or higher: its rows move with its top edge.
TEST_F(TableViewGl, RowsThatFitFollowTheTopEdgeWhenTheViewIsResized) {
  KyListView* list = makeList(3);
  for (float height : {60.0f, 100.0f, 80.0f}) {
    list->setContentSize(Size(100, height));
    frames(scene, 1);
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(nullptr, list->cellAtIndex(i)) << height;
      EXPECT_NEAR(10 + height - 20.0f * i, list->cellAtIndex(i)->convertToWorldSpace(Vec2(0, 20)).y, 1e-3)
          << height << ": row " << i;
    }
  }
}

// Scrolling to a row goes as far as the content allows: the last row of a long list ends at
// the view's bottom, and rows that all fit stay at the top.
TEST_F(TableViewGl, ScrollToARowStopsAtTheEndOfTheContent) {
  KyListView* list = makeList(30);
  list->scrollToIndex(29, false);
  frames(scene, 1);
  EXPECT_NEAR(10, list->cellAtIndex(29)->convertToWorldSpace(Vec2(0, 0)).y, 1e-3);
  list->scrollToIndex(28, true);
  step(12);
  EXPECT_NEAR(30, list->cellAtIndex(28)->convertToWorldSpace(Vec2(0, 0)).y, 1e-3);
  KyListView* few = makeList(3);
  const std::map<int, float> before = rowPlaces(few);
  few->scrollToIndex(2, false);
  frames(scene, 1);
  EXPECT_EQ(before, rowPlaces(few));
  EXPECT_NEAR(90, few->cellAtIndex(0)->convertToWorldSpace(Vec2(0, 0)).y, 1e-3);
}

TEST_F(TableViewGl, NewAndEmptyLists) {
  KyListView* list = KyListView::create();
  EXPECT_EQ(0, list->getItemCount());
  EXPECT_EQ("0x0", zxtest::sizeText(list->getContentSize()));
  EXPECT_EQ(KyTableView::DIRECTION_VERTICAL, list->getDirection());
  EXPECT_EQ(KyTableView::FILL_TOP_DOWN, list->getFillOrder());
  list->removeLastItem();
  list->delegate = &delegate;
  list->setContentSize(Size(100, 100));
  show(list);
  list->jumpToBottom();
  EXPECT_EQ(0, delegate.updating);  // an empty table makes no delegate call in a pass
  EXPECT_EQ("100x100", zxtest::sizeText(list->getInnerContainerSize()));
  // Without a delegate an insertion is kept but builds nothing.
  KyListView* bare = KyListView::create();
  bare->setContentSize(Size(100, 100));
  bare->pushBackItem(zxtest::makeItem(1));
  bare->insertItem(0, nullptr);
  EXPECT_EQ(1, bare->getItemCount());
  EXPECT_EQ(nullptr, bare->cellAtIndex(0));
}

// The same through the X server: the mouse drags, swipes, turns the wheel and right-clicks
// (window pixels from the top left: the list spans x 30..130 and y 10..110).
TEST_F(TableViewGl, RealDragWheelSwipeAndRightClick) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  delegate.leftMenuWidth = 60;
  KyListView* list = makeList(100);
  list->setMenuParameters(0.5f, 0.5f, 0.1f);
  auto scroll = [list] { return list->getContentOffset().y - list->minContainerOffset().y; };

  // A right click on row 1 (window y 30..50).
  xdotool({"mousemove", "60", "40"});
  xdotool({"click", "3"});
  ASSERT_TRUE(runUntil([&] { return delegate.clicked != nullptr; }));
  EXPECT_EQ(1, delegate.clicked->getIdx());
  EXPECT_EQ(0, delegate.touches);

  // Wheel steps of 20 points: down twice, up once.
  xdotool({"click", "5"});
  xdotool({"click", "5"});
  ASSERT_TRUE(runUntil([&] { return scroll() >= 40; }));
  xdotool({"click", "4"});
  ASSERT_TRUE(runUntil([&] { return scroll() <= 20; }));
  EXPECT_FLOAT_EQ(20, scroll());
  expectRowsInView(list, "after the wheel");

  // A drag upwards by 60 pixels moves the content with the pointer.
  xdotool({"mousemove", "60", "100"});
  xdotool({"mousedown", "1"});
  for (int y = 90; y >= 40; y -= 10) xdotool({"mousemove", "60", std::to_string(y)});
  ASSERT_TRUE(runUntil([&] { return scroll() >= 79; }));
  EXPECT_NEAR(80, scroll(), 1);
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(runUntil([&] { return !list->isAutoScrolling() && !list->isBouncing(); }));
  EXPECT_GE(scroll(), 79);
  expectRowsInView(list, "after the drag");

  // A sideways swipe from the left edge of the top row opens its left menu.
  list->jumpToTop();
  xdotool({"mousemove", "35", "20"});
  xdotool({"mousedown", "1"});
  for (int x = 45; x <= 85; x += 10) xdotool({"mousemove", std::to_string(x), "20"});
  xdotool({"mouseup", "1"});
  KyTableViewCell* row = list->cellAtIndex(0);
  ASSERT_TRUE(runUntil([&] { return row->getPositionX() >= 60 && row->getNumberOfRunningActions() == 0; }));
  EXPECT_TRUE(list->isLeftMenuOpen());
  EXPECT_NE(nullptr, row->getChildByName("leftMenu"));
  EXPECT_FLOAT_EQ(0, scroll());
  EXPECT_EQ(0, delegate.touches);
}

// What the window shows: the rows in view in their colours, cut by the list's edges, the
// white indicator at the right edge, nothing drawn outside.
TEST_F(TableViewGl, DrawsTheRowsInViewClipped) {
  scene = makeScene();
  frames(scene, 1);
  const Pixel empty = at(80, 115);
  delegate.painted = true;
  KyListView* list = makeList(50);
  list->jumpToDestination(Vec2(0, list->minContainerOffset().y + 10));  // half of row 0 shows
  director->setNextDeltaTimeZero(true);  // the indicator's fade has not begun
  frames(scene, 1);
  const struct {
    int x, y;
    int r, g, b;
    const char* what;
  } probes[] = {
      {80, 105, 255, 0, 0, "row 0, its lower half"},
      {80, 95, 0, 0, 255, "row 1"},
      {80, 75, 255, 0, 0, "row 2"},
      {80, 55, 0, 0, 255, "row 3"},
      {80, 12, 0, 0, 255, "row 5 at the bottom edge"},
      // 10 points long (H^2 / h), near the top: (100 - 10) x 890 / 900 above the bottom.
      {128, 104, 255, 255, 255, "the indicator"},
      {128, 95, 0, 0, 255, "below the indicator"},
  };
  for (const auto& p : probes) {
    const Pixel px = at(p.x, p.y);
    EXPECT_EQ(p.r, px.r) << p.what;
    EXPECT_EQ(p.g, px.g) << p.what;
    EXPECT_EQ(p.b, px.b) << p.what;
  }
  // Rows 5 and beyond are cut at the list's bottom, row 0 at its top.
  for (const auto& outside : {std::make_pair(80, 5), std::make_pair(80, 115), std::make_pair(20, 60)}) {
    const Pixel px = at(outside.first, outside.second);
    EXPECT_EQ(empty.r, px.r) << outside.first << "," << outside.second;
    EXPECT_EQ(empty.b, px.b) << outside.first << "," << outside.second;
  }
  EXPECT_TRUE(saveFrame("kytableview_rows.png"));
}

}  // namespace
