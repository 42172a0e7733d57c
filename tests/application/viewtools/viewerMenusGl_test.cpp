/*
 * Drives the window/level menu and the colour table menu inside a rendered scene and checks what
 * they post. Clicks go through the shared scene fixture, and a recorder keeps the posts, so a
 * row's effect is read from its message id, text, immediate flag, sender and target. The first
 * test follows a click as far as the viewer's window, while the others look at texts, icons and
 * sizes and at a touch with no target set. Device kind and portrait layout are process-wide
 * switches, so the test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/shell/AppConfig.h"
#include "application/viewtools/viewerMenus.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyTableViewCell.h"
#include "tests/application/viewtools/ViewToolsGl.h"

namespace viewtoolstest {
namespace {

// Adds row clicks to the shared scene fixture; both menus use it because each passes its own list
// and row height.
class viewerMenusGl : public ViewToolsGl {
 protected:
  // A click on row `index` of a list (row 0 at the top).
  void clickRow(KyUI::KyListView* list, float rowHeight, int index) {
    // The box holds x, y, width and height with y pointing up, so rows are counted down from the
    // top edge. With 40 point rows, index 1 is clicked 1.5 * 40 = 60 points below the top, the
    // middle of the second row.
    float box[4];
    worldBox(list, box);
    click(box[0] + box[2] / 2, box[1] + box[3] - (index + 0.5f) * rowHeight);
  }
};

// Every item of both menus, clicked: message id, payload, immediate flag and scope; the
// viewer they serve takes them.
TEST_F(viewerMenusGl, ItemsPostToTheTarget) {
  rzImageSDK::rzImageData* volume = makeCtVolume();
  ASSERT_NE(nullptr, volume);
  zxtest::recordingViewerImage* viewer = addViewer(volume, 300, 0, 980, 720);
  volume->release();
  ASSERT_NE(nullptr, viewer);
  windowLevelMenu* levels = windowLevelMenu::create();
  clutMenu* cluts = clutMenu::create();
  ASSERT_TRUE(levels && cluts);
  scene->addChild(levels, 100);
  scene->addChild(cluts, 100);
  // The three built-in rows and this preset make four, and the list shrinks from its initial
  // height of 500 to 4 * 40 = 160. clickRow measures from the list's box, so it relies on that
  // refit.
  levels->addPreset("Lung", -600, 1500);
  EXPECT_EQ(4, levels->getList()->getItemCount());
  EXPECT_FLOAT_EQ(4 * 40, levels->getList()->getContentSize().height);
  levels->setTarget(viewer);
  cluts->setTarget(viewer);
  // The lists are 200 and 250 points wide, so at x 0 both stay left of the viewer, which starts at
  // x 300.
  cluts->setPosition(ge::Vec2(0, 0));
  levels->setPosition(ge::Vec2(0, 400));

  struct Case {
    bool clut;
    int index;
    int id;
    std::string text;
    bool immediate;
  };
  // Preset text puts the width first although addPreset takes the level first: (-600, 1500)
  // becomes ww 1500, wl -600, with six decimals. Row 0 of the window/level menu is the one post
  // that is not immediate.
  const std::vector<Case> cases = {
      {false, 0, 9029, "", false},
      {false, 1, 9042, "", true},
      {false, 2, 9028, "", true},
      {false, 3, 9035, R"({"ww":"1500.000000","wl":"-600.000000"})", true},
      {true, 0, 9037, "bwInverse.plist", true},
      {true, 1, 9037, "HotMetal.plist", true},
      {true, 2, 9037, "GEcolor.plist", true},
      {true, 3, 9037, "Perfusion.plist", true},
      {true, 4, 9037, "noClut.plist", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clut ? "clut " : "window/level ") + std::to_string(c.index));
    ge::Layer* menu = c.clut ? static_cast<ge::Layer*>(cluts) : levels;
    // A choice hides its menu, so each case has to show it again, and the other menu is hidden to
    // keep it out of the way.
    cluts->setVisible(c.clut);
    levels->setVisible(!c.clut);
    frames(2);
    // Five cases share id 9037; without clearing, the second of them would find two posts where
    // exactly one is expected.
    recorder->clear();
    if (c.clut)
      clickRow(cluts->getList(), cluts->getRowHeight(), c.index);
    else
      clickRow(levels->getList(), levels->getRowHeight(), c.index);
    // The lambda after the assertion runs only on failure and lists the ids that did arrive.
    ASSERT_TRUE(runUntil([&] { return !recorder->posts(c.id).empty(); })) << [&] {
      std::string ids;
      for (const auto& e : recorder->all()) ids += std::to_string(e.id) + " ";
      return ids;
    }();
    EXPECT_FALSE(menu->isVisible());  // a choice hides the menu
    const std::vector<zxtest::ViewerEvent> posts = recorder->posts(c.id);
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ(c.text, posts[0].text);
    EXPECT_EQ(c.immediate, posts[0].immediate);
    EXPECT_EQ(viewer->getObjectID(), posts[0].targetId);
    EXPECT_EQ(menu->getObjectID(), posts[0].senderId);
    // For the preset, the post alone is not enough: the viewer itself must end up with width 1500
    // and level -600.
    if (c.id == 9035) {
      ASSERT_TRUE(runUntil([&] {
        float ww = 0, wl = 0;
        viewer->getWindowLevel(&ww, &wl);
        return ww == 1500 && wl == -600;
      }));
    }
  }
  saveFrame("viewerMenus");
}

// Menus as created, with no preset added and no target set, on the desktop.
TEST_F(viewerMenusGl, TextsIconsAndNoTarget) {
  windowLevelMenu* levels = windowLevelMenu::create();
  clutMenu* cluts = clutMenu::create();
  ASSERT_TRUE(levels && cluts);
  scene->addChild(levels);
  scene->addChild(cluts);
  AppConfig* config = AppConfig::getInstance();
  const char* keys[] = {"tool_ww_Input", "tool_ww_ByMouse", "tool_ww_Default"};  // desktop
  for (int i = 0; i < 3; ++i) {
    auto* item = static_cast<windowLevelMenu::listObject*>(levels->getList()->getItem(i));
    EXPECT_EQ(config->getText(keys[i]), item->name);
    EXPECT_FALSE(item->name.empty());
  }
  // Initial sizes, before an added preset refits the height to the rows.
  EXPECT_TRUE(ge::Size(250, 500).equals(levels->getList()->getContentSize()));
  EXPECT_TRUE(ge::Size(200, 350).equals(cluts->getList()->getContentSize()));
  struct Icon {
    const char* name;
    const char* frame;
  };
  // The lookup is case-sensitive: "HotMetal" has an icon while "hotMetal" gets an empty string, as
  // an unknown name does.
  const Icon icons[] = {{"HotMetal", "imgs/hotMetal.png"}, {"noClut", "imgs/noClut.png"},
                        {"GEcolor", "imgs/geColor.png"},   {"hotMetal", ""},
                        {"Other", ""}};
  for (const Icon& i : icons) EXPECT_EQ(i.frame, clutMenu::iconOf(i.name)) << i.name;
  // Row 1 is HotMetal. Its icon is the child with tag 100, and that child's name is the picture's
  // path.
  KyUI::KyTableViewCell* cell = cluts->getList()->getOrCreateCell(1);
  ASSERT_NE(nullptr, cell);
  EXPECT_EQ("imgs/hotMetal.png", cell->getChildByTag(100)->getName());
  // Without a target the posts have no scope.
  recorder->clear();
  // The touch handler is called directly, so no click has to land on the row; target id 0 in the
  // post means no scope.
  cluts->tableCellTouched(cluts->getList(), cell, ge::Vec2(10, 10));
  ASSERT_EQ(1u, recorder->posts(9037).size());
  EXPECT_EQ(0, recorder->posts(9037)[0].targetId);
}

// The second window/level item and the sizes follow the device and the phone layout.
TEST_F(viewerMenusGl, DevicesAndPortraitLayout) {
  struct Case {
    const char* what;
    int device;  // 0 desktop, 1 tablet, 2 phone
    bool portrait;
    const char* secondKey;
    ge::Size levelList;
    float levelRow;
    ge::Size clutList;
    float clutRow;
  };
  const std::vector<Case> cases = {
      {"desktop", 0, false, "tool_ww_ByMouse", {250, 500}, 40, {200, 350}, 70},
      {"tablet", 1, false, "tool_ww_ByTouch", {250, 500}, 40, {200, 350}, 70},
      {"phone", 2, true, "tool_ww_ByTouch", {350, 400}, 60, {200, 500}, 100},
  };
  AppConfig* config = AppConfig::getInstance();
  // If both texts were equal, the check of the second item below could not tell the devices apart.
  ASSERT_NE(config->getText("tool_ww_ByMouse"), config->getText("tool_ww_ByTouch"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both switches must be set before create(), since the menus take their texts and sizes from
    // them there. They are reset before the first assertion, so a failing case cannot leave a
    // phone layout behind for later tests.
    KyUI::TEST_setDeviceKind(c.device);
    AppConfig::TEST_setPortraitLayout(c.portrait);
    windowLevelMenu* levels = windowLevelMenu::create();
    clutMenu* cluts = clutMenu::create();
    KyUI::TEST_setDeviceKind(0);
    AppConfig::TEST_setPortraitLayout(false);
    ASSERT_TRUE(levels && cluts);
    auto* second = static_cast<windowLevelMenu::listObject*>(levels->getList()->getItem(1));
    EXPECT_EQ(config->getText(c.secondKey), second->name);
    EXPECT_TRUE(c.levelList.equals(levels->getList()->getContentSize()));
    EXPECT_FLOAT_EQ(c.levelRow, levels->getRowHeight());
    EXPECT_TRUE(c.clutList.equals(cluts->getList()->getContentSize()));
    EXPECT_FLOAT_EQ(c.clutRow, cluts->getRowHeight());
    // The switches are back to desktop here, yet the phone menu still grows by its own rows: 4 *
    // 60 = 240. The row height is therefore kept from creation.
    levels->addPreset("Lung", -600, 1500);
    EXPECT_FLOAT_EQ(4 * c.levelRow, levels->getList()->getContentSize().height);
  }
}

}  // namespace
}  // namespace viewtoolstest
