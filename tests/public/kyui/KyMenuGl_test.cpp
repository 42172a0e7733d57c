/*
 * Drives pop-up menus in a GL scene and checks their computed sizes, the rows they build, what a
 * tap sends and how they close. The tests add items, call layoutMenu, which builds the list and
 * fixes the sizes, and then put the menu into a scene and run frames before they touch its rows.
 * Input comes as simulated touches, a dispatched key event or, in the context menu test, xdotool
 * mouse actions. The delay before closing runs on the director's scheduler, so some tests step
 * that by hand. Tests that look at a menu after it closes hold their own reference to it.
 */
#include "public/kyui/KyMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "engine/2d/Label.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLView.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KySpriteView.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/UIScrollViewBase.h"
#include "tests/public/kyui/KyControlsFixture.h"
#include "tests/public/kyui/KyTableRows.h"
#include "tests/support/TestPaths.h"

namespace {

using KyUI::KyMenu;

// The library's mixins as bases: a menu and a scroll view (so every table and list view)
// carry the local configuration.
static_assert(std::is_base_of<KyUI::UILocalConfig, KyMenu>::value, "menu");
static_assert(std::is_base_of<KyUI::UILocalConfig, KyUI::UIScrollViewBase>::value, "scroll view");
static_assert(std::is_base_of<KyUI::UILocalConfig, KyUI::KyListView>::value, "list view");

class KyMenuGl : public kytest::KyControlsGlTest {
 protected:
  // Items titled with these texts, no icons, no notifications.
  KyMenu* menuOf(const std::vector<std::string>& titles) {
    KyMenu* menu = KyMenu::create();
    for (const std::string& t : titles) menu->addItem(t, nullptr, 0, "v:" + t, "", 0, nullptr, 0, "");
    return menu;
  }
  // Needs a menu already laid out with at least one item, since the list is null for an empty menu
  // and is used here unchecked.
  static KyUI::KyTableViewCell* cell(KyMenu* menu, int row) {
    return menu->getList()->cellAtIndex(row);
  }
  static ge::Node* title(KyMenu* menu, int row) {
    return cell(menu, row)->getChildByTag(KyMenu::kTitleTag);
  }
  // Centre of a row in GL coordinates of the window.
  static ge::Vec2 rowCentre(KyMenu* menu, int row) {
    // Converting the cell's own middle point takes in the list's position and the top-down row
    // order, so tests need not compute either.
    KyUI::KyTableViewCell* c = cell(menu, row);
    return c->convertToWorldSpace(ge::Vec2(c->getSize().width * 0.5f, c->getSize().height * 0.5f));
  }
  // Press and release fall on the same point with no frame between them, so the list sees a tap
  // and not a drag.
  void tap(const ge::Vec2& at) {
    touch(Phase::Began, at.x, at.y);
    touch(Phase::Ended, at.x, at.y);
  }
};

TEST_F(KyMenuGl, WidthFollowsTheLongestTitleAndHeightTheRows) {
  KyMenu* menu = menuOf({"abcd", "abcdefghijkl", "abcdefg"});
  EXPECT_FLOAT_EQ(40, menu->getRowHeight());
  EXPECT_FLOAT_EQ(20, menu->getFontSize());
  menu->layoutMenu(40, 600);
  ASSERT_NE(nullptr, menu->getList());
  // 12 characters x 20 x 0.6 + 10 + 20 without icons; three rows of 40.
  EXPECT_EQ("174x120", zxtest::sizeText(menu->getList()->getContentSize()));
  EXPECT_EQ("174x120", zxtest::sizeText(menu->getMenuSize()));
  EXPECT_EQ(120, menu->getMenuHeight());
  scene->addChild(menu);
  frames(scene);
  ASSERT_EQ(3u, menu->getItems()->size());
  for (int row = 0; row < 3; ++row) {
    // Half of the 174-point width and half of the 40-point row.
    EXPECT_EQ(ge::Vec2(87, 20), title(menu, row)->getPosition()) << "centred without icons";
    EXPECT_FALSE(cell(menu, row)->getChildByTag(KyMenu::kIconTag)->isVisible());
  }
  EXPECT_EQ("abcdefghijkl", static_cast<ge::Label*>(title(menu, 1))->getString());
  EXPECT_EQ(KyMenu::kZOrder + 1, menu->getList()->getLocalZOrder());

  // Titles are measured in bytes: five letters of a two-byte script count ten.
  KyMenu* wide = menuOf({"\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B", "abcdefgh"});
  // Ten bytes give 10 x 12 + 30 = 150, wider than the 126 of the eight-letter title; counted as
  // five characters the first title would need only 90.
  wide->layoutMenu(40, 600);
  EXPECT_EQ("150x80", zxtest::sizeText(wide->getMenuSize()));
}

TEST_F(KyMenuGl, SizeLimitsAndPlacement) {
  KyMenu* small = menuOf({"ab"});
  small->layoutMenu(40, 600);
  // Two characters need 2 x 12 + 30 = 54 points, so the minimum of 100 decides.
  EXPECT_EQ("100x40", zxtest::sizeText(small->getMenuSize())) << "minimum width";

  KyMenu* wide = menuOf({"ab"});
  wide->minWidth = 250;
  // The point shifts the list from the menu's corner and the size adds room on the far sides: 250
  // + 5 + 10 = 265 wide and 40 + 7 + 20 = 67 high.
  wide->setBackground("", ge::Vec2(5, 7), ge::Size(10, 20), false, false);
  EXPECT_TRUE(wide->rowImage.empty());
  wide->layoutMenu(40, 600);
  EXPECT_EQ("265x67", zxtest::sizeText(wide->getMenuSize()));
  EXPECT_EQ(ge::Vec2(5, 7), wide->getList()->getPosition());

  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("item " + std::to_string(i));
  KyMenu* tall = menuOf(many);
  // Thirty rows of 40 need 1200 points. The second argument caps the visible height at 600, while
  // the inner container keeps the full 1200.
  tall->layoutMenu(40, 600);
  EXPECT_EQ(600, tall->getMenuHeight());
  EXPECT_EQ("600", std::to_string(static_cast<int>(tall->getList()->getContentSize().height)));
  EXPECT_EQ(1200, static_cast<int>(tall->getList()->getInnerContainerSize().height))
      << "the rows scroll";

  KyMenu* none = KyMenu::create();
  // With no items, layoutMenu builds no list and leaves the menu size as it was, so the size is
  // read beforehand for comparison.
  const ge::Size before = none->getMenuSize();
  none->layoutMenu(40, 600);
  EXPECT_EQ(nullptr, none->getList());
  EXPECT_EQ(nullptr, none->getItems());
  EXPECT_EQ(zxtest::sizeText(before), zxtest::sizeText(none->getMenuSize()));
}

TEST_F(KyMenuGl, WideIconsAreLimitedAndTitlesFollowThem) {
  const std::string icon = writePicture("icon.png", 64, 64);
  KyMenu* menu = KyMenu::create();
  menu->addItem("open", nullptr, 0, "o", icon, 0, nullptr, 0, "");
  menu->addItem("close", nullptr, 0, "c", "", 0, nullptr, 0, "");
  // The first argument caps the icon column: the picture is 64 wide, the column 40. Titles then
  // start 10 points after it, at x = 50, instead of being centred.
  menu->layoutMenu(40, 600);
  EXPECT_EQ(40, menu->getIconWidth());
  scene->addChild(menu);
  frames(scene);
  EXPECT_EQ(ge::Vec2(50, 20), title(menu, 0)->getPosition());
  auto* view = dynamic_cast<KyUI::KySpriteView*>(cell(menu, 0)->getChildByTag(KyMenu::kIconTag));
  ASSERT_NE(nullptr, view);
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ("40x30", zxtest::sizeText(view->getContentSize()));
  EXPECT_EQ(icon, view->getImageName());
  EXPECT_FALSE(cell(menu, 1)->getChildByTag(KyMenu::kIconTag)->isVisible());
}

// A row with both ids posts the first, then the second, then the menu closes; a row
// without a first id goes to onItemSelected and the menu stays.
TEST_F(KyMenuGl, RowsPostTheirTwoNotificationsInOrder) {
  struct Picking : KyMenu {
    std::vector<std::string> picked;
    void onItemSelected(const std::string& value) override { picked.push_back(value); }
  };
  auto* menu = new Picking();
  ASSERT_TRUE(menu->init());
  menu->autorelease();
  // Tapping the first row takes the menu out of the scene; this extra reference keeps the object
  // valid for the getParent check and is given back at the end.
  menu->retain();
  // The key travels with both notifications and comes back as the last part of each recorded
  // string, as in "9001:the value:77".
  menu->setNotificationKey(77, nullptr);
  ge::Node* first = ge::Node::create();
  ge::Node* second = ge::Node::create();
  scene->addChild(first);
  scene->addChild(second);
  menu->addItem("post", first, 9001, "the value", "", 0, second, 9002, "the text");
  menu->addItem("pick", nullptr, 0, "picked value", "", 0, nullptr, 0, "");
  std::vector<std::string> heard;
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  auto record = [&](ge::Ref*, int id, KyUI::KyNotificationData* data) {
    heard.push_back(std::to_string(id) + ":" + data->getString() + ":" +
                    std::to_string(data->getNotificationKey()));
  };
  KyUI::setMainScheduler(director->getScheduler());  // the centre's delivery tick
  ASSERT_TRUE(centre->addObserver(first, first, record, 9001, nullptr));
  ASSERT_TRUE(centre->addObserver(second, second, record, 9002, nullptr));
  menu->layoutMenu(40, 600);
  scene->addChild(menu);
  frames(scene);

  // The row without ids is tapped first because it leaves the menu open; the other row closes it,
  // after which nothing could be tapped.
  tap(rowCentre(menu, 1));
  // A few frames give a wrongly posted notification time to arrive before the record is checked to
  // be empty.
  frames(scene, 3);
  EXPECT_EQ(std::vector<std::string>{"picked value"}, menu->picked);
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(scene, menu->getParent());

  tap(rowCentre(menu, 0));
  // Delivery happens on a scheduler tick and not inside the tap, so the test pumps until both have
  // arrived, for at most five seconds.
  ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 2; }, 5.0));
  EXPECT_EQ((std::vector<std::string>{"9001:the value:77", "9002:the text:77"}), heard);
  EXPECT_EQ(nullptr, menu->getParent());
  // The observers' callback refers to the local vector, so they must be gone before the test
  // returns.
  centre->removeObserver(first);
  centre->removeObserver(second);
  KyUI::setMainScheduler(nullptr);
  menu->release();
}

TEST_F(KyMenuGl, ATouchOutsideClosesTheMenuATenthLater) {
  KyMenu* menu = menuOf({"one", "two"});
  menu->retain();
  menu->layoutMenu(40, 600);
  scene->addChild(menu);
  frames(scene);
  ge::Scheduler* scheduler = director->getScheduler();
  // Three-letter titles need 66 points, so the list has the minimum width of 100 and a height of
  // 80; this point lies beyond both.
  touch(Phase::Began, 150, 110);  // right of and above the list
  touch(Phase::Ended, 150, 110);
  scheduler->update(0.0f);  // a new timer counts from its first update
  scheduler->update(0.05f);
  EXPECT_EQ(scene, menu->getParent());
  // The timer has now counted 0.05 + 0.06 = 0.11 seconds, just past the tenth; at 0.05 the menu
  // was still in place.
  scheduler->update(0.06f);
  EXPECT_EQ(nullptr, menu->getParent());
  menu->release();
}

TEST_F(KyMenuGl, LoaderHidesATenthAfterATouchButStays) {
  KyUI::KyMenuLoader* loader = KyUI::KyMenuLoader::create();
  // A failed load returns false and leaves the loader usable: the same object loads a real layout
  // next.
  EXPECT_FALSE(loader->loadLayout("no-such.gsb", false, false));
  ASSERT_TRUE(loader->loadLayout(zxtest::binaryPath(ZX_KYUI_LAYOUTS) + "/webscene.gsb", false, false));
  EXPECT_EQ("160x120", zxtest::sizeText(loader->getContentSize()));
  EXPECT_EQ(KyMenu::kZOrder, loader->getLocalZOrder());
  scene->addChild(loader);
  frames(scene);
  // This is the middle of the 160x120 loader, so a touch on the loader itself is enough to hide
  // it.
  touch(Phase::Began, 80, 60);
  touch(Phase::Ended, 80, 60);
  director->getScheduler()->update(0.0f);
  director->getScheduler()->update(0.05f);
  EXPECT_TRUE(loader->isVisible());
  director->getScheduler()->update(0.06f);
  EXPECT_FALSE(loader->isVisible());
  // Hiding does not detach the loader, so the scene still owns it and the test needs no reference
  // of its own.
  EXPECT_EQ(scene, loader->getParent());
}

// The menu takes no keys: Escape goes to the screen under an open menu, which closes with
// the menu on it.
TEST_F(KyMenuGl, EscapeGoesToTheScreenUnderAnOpenMenu) {
  // Counts the calls and reports success without removing itself, so the menu's parent can still
  // be checked afterwards.
  struct Screen : ge::Node {
    int closed = 0;
    bool close() override {
      ++closed;
      return true;
    }
  };
  auto* screen = new Screen();
  ASSERT_TRUE(screen->init());
  screen->autorelease();
  scene->addChild(screen);
  screen->enableEscapeToClose();
  KyMenu* menu = menuOf({"one", "two"});
  menu->retain();
  menu->layoutMenu(40, 600);
  screen->addChild(menu);
  frames(scene);
  // The false makes this the release of the key, not the press.
  ge::EventKeyboard release(ge::EventKeyboard::KeyCode::KEY_ESCAPE, false);
  ge::getEventDispatcher()->dispatchEvent(&release);
  frames(scene);
  EXPECT_EQ(1, screen->closed);
  EXPECT_EQ(screen, menu->getParent());
  menu->release();
}

// A right click on a list opens a context menu at the cursor: the rows' backgrounds and
// separators are drawn where the layout puts them, and a click outside closes it.
TEST_F(KyMenuGl, ContextMenuOverAListShowsItsRowsAndClosesOnAClickOutside) {
  this->view->setDesignResolutionSize(kW, kH, ge::ResolutionPolicy::SHOW_ALL);
  writePicture("UIRes/greyHigh.png", 4, 4, 0x808080FF);
  writePicture("line.png", 1, 1, 0xFF0000FF);

  // Passes the event to the base rows first, then hands the cursor position to a callback that the
  // test sets once the list is filled.
  struct Rows : zxtest::Rows {
    std::function<void(const ge::Vec2&)> onRightClick;
    void tableCellMouseEvent(KyUI::KyTableView* t, KyUI::KyTableViewCell* c, const ge::Vec2& p) override {
      zxtest::Rows::tableCellMouseEvent(t, c, p);
      onRightClick(p);
    }
  } rows;
  KyUI::KyListView* list = KyUI::KyListView::create();
  list->setContentSize(ge::Size(kW, kH));
  list->delegate = &rows;
  scene->addChild(list);
  list->reloadData();
  for (int i = 0; i < 6; ++i) list->pushBackItem(zxtest::makeItem(i));

  KyMenu* menu = nullptr;
  rows.onRightClick = [&](const ge::Vec2& cursor) {
    menu = menuOf({"abcd", "abcdefghijkl", "abcdefg"});
    menu->setRowHeight(30);  // 30-point rows, which the probes below follow
    menu->setFontSize(15);
    menu->separatorImage = "line.png";
    menu->separatorIsFrame = 0;
    // The list is placed by its lower left corner, so subtracting three 30-point rows puts its top
    // at the cursor. A cursor at y = 105, counted from the bottom, gives 105 - 90 = 15.
    menu->listPosition = ge::Vec2(cursor.x, cursor.y - 3 * menu->getRowHeight());
    menu->layoutMenu(40, 600);
    menu->retain();
    scene->addChild(menu);
  };
  frames(scene);
  xdotool({"mousemove", "20", "15"});
  xdotool({"click", "3"});
  // The click passes through the window system and arrives some frames later, so the test runs
  // until the callback has made the menu.
  ASSERT_TRUE(runUntil([&] { return menu != nullptr; })) << "no right click reached the list";
  EXPECT_NEAR(20, menu->listPosition.x, 1.0f);
  EXPECT_NEAR(15, menu->listPosition.y, 1.0f);
  frames(scene, 2);

  const int x0 = static_cast<int>(menu->listPosition.x), y0 = static_cast<int>(menu->listPosition.y);
  // At font size 15 the longest title is 12 x 9 = 108 points wide and the menu 138, so a centred
  // title ends at 123 and this column crosses only backgrounds and separators.
  const int probeX = x0 + 130;  // right of every title
  for (int row = 0; row < 3; ++row) {
    // With y0 = 15 the row tops are 105, 75 and 45. The separator is the pixel row just under each
    // top, and 15 below the top is the middle of the row.
    const int top = y0 + 90 - 30 * row;  // rows fill top-down
    const Pixel line = at(probeX, top - 1);
    EXPECT_GT(line.r, 200) << "separator of row " << row;
    EXPECT_LT(line.g, 40) << "separator of row " << row;
    const Pixel body = at(probeX, top - 15);
    // The grey picture's 0x80 is 128, which lies within 12 of the expected 120.
    EXPECT_NEAR(120, body.r, 12) << "background of row " << row;
    EXPECT_NEAR(body.r, body.g, 3) << "background of row " << row;
  }
  EXPECT_LT(at(probeX, y0 - 3).r, 10) << "nothing below the menu";
  EXPECT_LT(at(x0 + 140, y0 + 45).r, 10) << "nothing right of the menu";
  EXPECT_TRUE(saveFrame(dir.file("context-menu.png")));

  // xdotool counts y from the top, so this is about 5 points above the bottom edge: below the
  // menu, whose lower edge is at 15, though still within its width.
  xdotool({"mousemove", "150", "115"});
  xdotool({"click", "1"});
  ASSERT_TRUE(runUntil([&] { return menu->getParent() == nullptr; })) << "the menu stays open";
  frames(scene, 2);
  // The same pixel held the red separator of row 0 while the menu was open.
  EXPECT_LT(at(probeX, y0 + 89).r, 10) << "the menu is no longer drawn";
  menu->release();
  list->removeFromParent();  // before its delegate goes
}

}  // namespace
