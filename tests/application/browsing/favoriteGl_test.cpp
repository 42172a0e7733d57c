#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "application/browsing/favoriteList.h"
#include "application/browsing/favoriteView.h"
#include "application/dicomDB.h"
#include "application/notes/captureList.h"
#include "application/notes/editMsg.h"
#include "application/shell/AppConfig.h"
#include "application/shell/statApplication.h"
#include "application/viewtools/editWW.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/base/Base64.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/PlatformPaths.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KySpriteView.h"
#include "public/kyui/KyTableViewCell.h"
#include "tests/application/browsing/BrowsingGl.h"
#include "tests/application/viewer/viewerInput.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

class favoriteGl : public browsetest::BrowsingGl {
 protected:
  void SetUp() override {
    BrowsingGl::SetUp();
    if (HasFatalFailure()) return;
    writable = ge::PlatformPaths::documentsDirectory();
    if (writable.back() != '/') writable += '/';
    std::filesystem::create_directories(writable + "dr/favorite");
    dicomPath = writable + "dr/favorite/ct.dcm";
    std::filesystem::copy_file(browsetest::kCtSmall, dicomPath);
    picturePath = writable + "dr/favorite/shot.jpg";
    std::ofstream(picturePath) << "jpeg";
  }
  // The favourites panel in the running scene, once its rows arrived (an empty history
  // shows its placeholder row).
  favoriteList* open(int rows) {
    favoriteList* panel = favoriteList::create(screenLinks(&nodes, nullptr, nullptr));
    EXPECT_NE(nullptr, panel);
    if (panel == nullptr) return nullptr;
    scene->addChild(panel);
    EXPECT_TRUE(pumpUntil([&] { return panel->getRows()->rowCount() == rows; }));
    return panel;
  }
  std::vector<int> types(favoriteList* panel) {
    std::vector<int> out;
    for (int i = 0; i < panel->getRows()->rowCount(); ++i) out.push_back(panel->getRows()->rowAt(i)->type);
    return out;
  }
  // The window/level item of the view's menu with that title: chosen as a tap on it does.
  void choose(favoriteView* view, const std::string& menuName, const std::string& title) {
    auto* menu = dynamic_cast<KyUI::KyMenu*>(view->getDescendantByName(menuName));
    ASSERT_NE(nullptr, menu) << menuName;
    KyUI::KyListView* list = menu->getList();
    for (int i = 0; i < list->getItemCount(); ++i) {
      auto* item = static_cast<KyUI::KyMenu::menuObject*>(list->getItem(i));
      if (item->title != title) continue;
      KyUI::KyTableViewCell* cell = list->cellAtIndexOrLoad(i);
      ASSERT_NE(nullptr, cell);
      cell->setIdx(i);
      menu->tableCellTouched(list, cell, ge::Vec2(1, 1));
      frames();
      return;
    }
    FAIL() << "no item " << title << " in " << menuName;
  }
  // Mean grey of the middle of the slice on the screen and of dcm2pnm's rendering of the
  // file at the same window (its middle too).
  double screenMiddle(favoriteView* view) {
    const ge::Vec2 c = middleOf(view);
    return meanGrey(static_cast<int>(c.x) - 98, static_cast<int>(c.y) - 98, 196, 196);
  }
  // The middle of the slice view on the screen.
  static ge::Vec2 middleOf(favoriteView* view) {
    rzImageSDK::rzViewerMulti* viewer = view->getSliceViewer();
    return viewer->convertToWorldSpace(
        ge::Vec2(viewer->getContentSize().width / 2, viewer->getContentSize().height / 2));
  }
  double referenceMiddle(float width, float level) {
    zxtest::TempDir out;
    const std::string pgm = out.file("ref.pgm");
    const zxtest::RunResult r =
        zxtest::run({"dcm2pnm", "--write-raw-pnm", "+Ww", std::to_string(level),
                     std::to_string(width), dicomPath, pgm});
    EXPECT_EQ(0, r.exitCode) << r.output;
    std::ifstream in(pgm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxValue = 0;
    in >> magic >> w >> h >> maxValue;
    in.get();
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h);
    in.read(reinterpret_cast<char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
    // The 128 x 128 image fills 800 - 80 points: 196 points are about 35 pixels, a box
    // large enough that the edges inside it weigh the same at either scale.
    double sum = 0;
    int n = 0;
    for (int y = h / 2 - 17; y < h / 2 + 18; ++y)
      for (int x = w / 2 - 17; x < w / 2 + 18; ++x, ++n) sum += grey[static_cast<size_t>(y) * w + x];
    return sum / n;
  }

  browsetest::recordingNodes nodes;
  std::string writable, dicomPath, picturePath;
};

TEST_F(favoriteGl, ListsCapturesTimeMarksAndNotesAndAddsNewCaptures) {
  dicomDB* database = db();
  ASSERT_GT(database->addFavoriteText("first note"), 0);
  ASSERT_GT(database->addFavoriteImage(picturePath, 1.5f), 0);
  ASSERT_GT(database->addFavoriteDicom(dicomPath, 1.0f), 0);
  ASSERT_GT(database->addFavoriteVoice(3, "dr/favorite/a.m4a"), 0);
  favoriteList* panel = open(5);
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ((std::vector<int>{3, 5, 1, 2, 6}), types(panel)) << "the mark, then the kept items";
  captureList* rows = panel->getRows();
  captureList::listObject* note = rows->rowAt(1);
  EXPECT_EQ("first note", note->message);
  EXPECT_EQ(picturePath, rows->rowAt(2)->image);
  EXPECT_EQ(writable + "dr/favorite/a.m4a", rows->rowAt(4)->image);

  // Geometry on a 1280 x 800 window: the history over the note editor on the left, the
  // chosen favourite on the right.
  EXPECT_EQ(ge::Vec2(0, 100), rows->getPosition());
  EXPECT_TRUE(rows->getContentSize().equals(ge::Size(400, 620)));
  ASSERT_NE(nullptr, panel->getEditor());
  EXPECT_EQ(panel, panel->getEditor()->getParent());
  EXPECT_EQ(ge::Vec2(0, 0), panel->getEditor()->getPosition());
  EXPECT_TRUE(panel->getEditor()->getContentSize().equals(ge::Size(400, 100)));
  EXPECT_NE(nullptr, panel->getEditor()->getTextInput()) << "the editor was built";
  // The list's commands lie in its column, where a chosen favourite does not cover them.
  for (const char* name : {"goBack", "chkAll", "btnShare", "btnRemove"}) {
    ge::Node* control = panel->getDescendantByName(name);
    ASSERT_NE(nullptr, control) << name;
    const ge::Vec2 right = control->convertToWorldSpace(ge::Vec2(control->getContentSize().width, 0));
    EXPECT_LE(right.x, 400) << name;
  }
  EXPECT_EQ(ge::Vec2(400, 0), panel->getViewer()->getPosition());
  EXPECT_TRUE(panel->getViewer()->getContentSize().equals(ge::Size(880, 800)));
  EXPECT_FALSE(panel->getViewer()->isVisible());
  EXPECT_TRUE(panel->getPictureView()->isVisible());

  // A capture chosen in the history shows in the picture view.
  rows->openRow(rows->rowAt(2));
  EXPECT_EQ(picturePath, panel->getPictureView()->getImageName());

  // A new capture's notice adds its row; one without a path adds nothing.
  auto post = [](int id, const std::string& path) {
    auto* data = new KyUI::KyNotificationData();
    data->setString(path);
    data->setIntValue(77);
    data->setFloatValue(1.25f);
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, nullptr, true);
    data->release();
  };
  post(dicomDBMessage::kImageFavoriteAdded, picturePath);
  post(dicomDBMessage::kDicomFavoriteAdded, "");
  frames();
  ASSERT_EQ(6, rows->rowCount());
  EXPECT_EQ(77, rows->rowAt(5)->id);
  EXPECT_EQ(captureList::kJpeg, rows->rowAt(5)->type);

  // A capture's tick box (the 32-point picture at 0.35 on the desktop) ticks the row when
  // tapped.
  KyUI::KyTableViewCell* pictureCell = rows->getListView()->cellAtIndex(2);
  ASSERT_NE(nullptr, pictureCell);
  ge::Node* tick = pictureCell->getChildByTag(200);
  ASSERT_NE(nullptr, tick);
  EXPECT_NEAR(0.35 * 32, tick->getBoundingBox().size.width, 0.5);
  tap(tick);
  EXPECT_TRUE(rows->rowAt(2)->checked);

  // Export copies the ticked captures only.
  zxtest::TempDir out;
  note->checked = true;
  EXPECT_EQ(1, rows->exportCheckedTo(out.path()));
  EXPECT_TRUE(std::filesystem::exists(out.file("shot.jpg")));
  rows->selectAll(false);

  // "btnRemove" with nothing ticked changes nothing; with the note ticked it goes.
  tap(panel->getDescendantByName("btnRemove"));
  EXPECT_EQ("5", sql("select count(*) from favorite"));
  note->checked = true;
  tap(panel->getDescendantByName("btnRemove"));
  ASSERT_TRUE(pumpUntil([&] { return rows->rowCount() == 5; }));
  EXPECT_EQ("0", sql("select count(*) from favorite where type=5"));
}

// A tool bar whose layout does not load leaves the view without one: the builders have
// nowhere to hang a menu and build none, with a file shown or not.
TEST_F(favoriteGl, NoToolBarMeansNoMenus) {
  zxtest::TempDir layouts;
  for (const std::string name : {"2DFavoriteToolPC.gsb", "2DFavoriteTool.gsb"})
    ASSERT_TRUE(zxtest::writeFile(
        layouts.file(AppConfig::layoutNamesEncoded() ? ge::textEncodeToString(name) : name), "not a layout"));
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::vector<std::string> saved = files->getSearchPaths();
  std::vector<std::string> paths = saved;
  paths.insert(paths.begin(), layouts.path() + "/");
  files->setSearchPaths(paths);
  favoriteList* panel = open(1);
  files->setSearchPaths(saved);
  ASSERT_NE(nullptr, panel);
  favoriteView* view = panel->getViewer();
  ASSERT_NE(nullptr, view);
  ASSERT_EQ(nullptr, view->getToolBar());
  const char* const menus[] = {"roiMenu", "windowLevelMenu", "clutMenu", "opacityMenu"};
  for (int withFile = 0; withFile < 2; ++withFile) {
    if (withFile) {
      view->showFile(dicomPath);
      frames();
      ASSERT_NE(nullptr, view->getSliceViewer());
    }
    view->showRoiMenu(true);
    view->showWindowLevelMenu(true);
    view->showClutMenu(true);
    view->showOpacityMenu(true);
    frames();
    for (const char* menu : menus) EXPECT_EQ(nullptr, view->getDescendantByName(menu)) << menu << " " << withFile;
  }
}

TEST_F(favoriteGl, ChoosingSwitchesBetweenPictureAndDicomViewer) {
  favoriteList* panel = open(1);
  ASSERT_NE(nullptr, panel);
  panel->onItemChosen(dicomPath, captureList::kDicom);
  EXPECT_TRUE(panel->getViewer()->isVisible());
  EXPECT_FALSE(panel->getPictureView()->isVisible());
  EXPECT_FALSE(panel->getBackground()->isVisible());
  EXPECT_EQ(dicomPath, panel->getViewer()->getFilePath());
  panel->onItemChosen(picturePath, captureList::kJpeg);
  EXPECT_FALSE(panel->getViewer()->isVisible());
  EXPECT_TRUE(panel->getPictureView()->isVisible());
  EXPECT_TRUE(panel->getBackground()->isVisible());
  EXPECT_EQ(picturePath, panel->getPictureView()->getImageName());
}

TEST_F(favoriteGl, DicomFavoriteOpensAndWindowPresetsChangeItsPixels) {
  favoriteList* panel = open(1);
  ASSERT_NE(nullptr, panel);
  favoriteView* view = panel->getViewer();
  // Before a file every tool button does nothing.
  tap(view->getDescendantByName("btnCmdWL"));
  EXPECT_EQ(nullptr, view->getDescendantByName("windowLevelMenu"));
  // The builder itself still builds and shows the menu: without presets, its three items.
  ASSERT_TRUE(view->getPresets().empty());
  view->showWindowLevelMenu(true);
  auto* early = dynamic_cast<KyUI::KyMenu*>(view->getDescendantByName("windowLevelMenu"));
  ASSERT_NE(nullptr, early);
  EXPECT_TRUE(early->isVisible());
  EXPECT_EQ(3, early->getList()->getItemCount());
  view->showWindowLevelMenu(false);
  EXPECT_FALSE(early->isVisible());
  early->removeFromParent();

  panel->onItemChosen(dicomPath, captureList::kDicom);
  frames();
  ASSERT_NE(nullptr, view->getSliceViewer());
  EXPECT_TRUE(view->getSliceViewer()->isVisible());
  EXPECT_TRUE(view->getSliceViewer()->getContentSize().equals(ge::Size(880, 720)));
  ASSERT_FALSE(view->getPresets().empty()) << "CT presets";

  tap(view->getDescendantByName("btnCmdWL"));
  auto* menu = dynamic_cast<KyUI::KyMenu*>(view->getDescendantByName("windowLevelMenu"));
  ASSERT_NE(nullptr, menu);
  EXPECT_EQ(3 + static_cast<int>(view->getPresets().size()), menu->getList()->getItemCount());
  EXPECT_FLOAT_EQ(-menu->getMenuHeight(), menu->getPosition().y) << "hangs under the tool bar";

  // Two presets: each gives the pixels dcm2pnm renders at that window.
  std::vector<double> shown;
  for (size_t i : {size_t(0), view->getPresets().size() - 1}) {
    const favoriteView::windowLevelPreset preset = view->getPresets()[i];
    if (view->getDescendantByName("windowLevelMenu") == nullptr)
      tap(view->getDescendantByName("btnCmdWL"));
    choose(view, "windowLevelMenu", preset.name);
    EXPECT_EQ(nullptr, view->getDescendantByName("windowLevelMenu")) << "a choice closes the menu";
    float w = 0, l = 0;
    view->getWindowLevel(&w, &l);
    EXPECT_NEAR(preset.width, w, 0.01) << preset.name;
    EXPECT_NEAR(preset.level, l, 0.01) << preset.name;
    frames();
    const double onScreen = screenMiddle(view);
    EXPECT_NEAR(referenceMiddle(preset.width, preset.level), onScreen, 12) << preset.name;
    shown.push_back(onScreen);
  }
  EXPECT_GT(std::fabs(shown[0] - shown[1]), 20) << "the presets differ on the screen";

  // A second file of the same kind reuses the viewer; an invalid one hides it.
  rzImageSDK::rzViewerMulti* viewer = view->getSliceViewer();
  view->showFile(dicomPath);
  EXPECT_EQ(viewer, view->getSliceViewer());
  // A file of another kind: an open window/level menu goes, the next one lists its presets.
  tap(view->getDescendantByName("btnCmdWL"));
  ASSERT_NE(nullptr, view->getDescendantByName("windowLevelMenu"));
  const std::string ctFirst = view->getPresets().front().name;
  view->showFile(browsetest::kMrSmall);
  EXPECT_EQ(viewer, view->getSliceViewer());
  EXPECT_EQ(nullptr, view->getDescendantByName("windowLevelMenu"));
  ASSERT_FALSE(view->getPresets().empty());
  EXPECT_NE(ctFirst, view->getPresets().front().name);
  tap(view->getDescendantByName("btnCmdWL"));
  menu = dynamic_cast<KyUI::KyMenu*>(view->getDescendantByName("windowLevelMenu"));
  ASSERT_NE(nullptr, menu);
  ASSERT_EQ(3 + static_cast<int>(view->getPresets().size()), menu->getList()->getItemCount());
  EXPECT_EQ(view->getPresets().front().name,
            static_cast<KyUI::KyMenu::menuObject*>(menu->getList()->getItem(3))->title);
  menu->removeFromParent();
  view->showFile(picturePath);
  EXPECT_EQ("", view->getFilePath());
  EXPECT_FALSE(view->getSliceViewer()->isVisible());
  ge::Node* message = view->getChildByName("favoriteMsg");
  ASSERT_NE(nullptr, message);
  EXPECT_TRUE(message->isVisible());
  EXPECT_EQ("Not Valid File", static_cast<ge::ui::Text*>(message->getDescendantByName("intro"))->getString());
  view->showFile("");
  EXPECT_EQ(" Select a file from the list.",
            static_cast<ge::ui::Text*>(message->getDescendantByName("intro"))->getString());
}

TEST_F(favoriteGl, MenusOfTheToolBarAndTheirPlaces) {
  favoriteList* panel = open(1);
  ASSERT_NE(nullptr, panel);
  favoriteView* view = panel->getViewer();
  panel->onItemChosen(dicomPath, captureList::kDicom);
  frames();
  const struct {
    const char* button;
    const char* menu;
    int items;
    bool pulledBack;
  } cases[] = {
      {"btnCmdLine", "roiMenu", 7, true},
      {"btnCmdClut", "clutMenu", 5, false},
      {"btnCmdWLOpaticy", "opacityMenu", 3, true},
  };
  for (const auto& c : cases) {
    ge::Node* button = view->getDescendantByName(c.button);
    ASSERT_NE(nullptr, button) << c.button;
    // Near the right edge.
    button->setPositionX(view->getContentSize().width - 10);
    view->onButton(button);
    auto* menu = dynamic_cast<KyUI::KyMenu*>(view->getDescendantByName(c.menu));
    ASSERT_NE(nullptr, menu) << c.menu;
    EXPECT_EQ(c.items, menu->getList()->getItemCount()) << c.menu;
    const float right = menu->getPositionX() + menu->getMenuSize().width;
    if (c.pulledBack)
      EXPECT_FLOAT_EQ(view->getContentSize().width, right) << c.menu;
    else
      EXPECT_FLOAT_EQ(view->getContentSize().width - 10, menu->getPositionX()) << c.menu;
    menu->removeFromParent();
  }
  // The measurement buttons of the bar ask the viewer for their tool.
  ge::Node* listener = ge::Node::create();
  std::vector<int> asked;
  for (int id : {9054, 9055, 9056, 9057})
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        listener, view->getSliceViewer(), [&](ge::Ref*, int messageId, KyUI::KyNotificationData*) { asked.push_back(messageId); },
        id, nullptr);
  for (const char* name : {"btnCmdAngle", "btnCmdPolygon", "btnCmdPoint", "btnCmdCircle"}) {
    ASSERT_NE(nullptr, view->getDescendantByName(name)) << name;
    view->onButton(view->getDescendantByName(name));
    frames(1);
  }
  KyUI::KyNotificationCenter::getInstance()->removeObserver(listener);
  EXPECT_EQ((std::vector<int>{9055, 9057, 9054, 9056}), asked) << "angle, polygon, point, circle";
  // While the view plays, the measurement tools and the capture wait; menus, send still work.
  ge::Node* play = ge::Node::create();
  play->setTag(2001);
  view->addChild(play, 0, "btnCmdPlay");
  view->onButton(view->getDescendantByName("btnCmdLine"));
  EXPECT_EQ(nullptr, view->getDescendantByName("roiMenu")) << "no measurement menu while playing";
  view->onButton(view->getDescendantByName("btnCmdSend"));
  EXPECT_EQ(1u, nodes.sent.size());
  play->removeFromParent();
  // The hot metal table colours the slice.
  view->onButton(view->getDescendantByName("btnCmdClut"));
  choose(view, "clutMenu", "Hot Metal");
  frames();
  const ge::Vec2 c = middleOf(view);
  unsigned char rgb[3];
  pixel(static_cast<int>(c.x), static_cast<int>(c.y), rgb);
  EXPECT_GT(std::abs(rgb[0] - rgb[2]), 30) << "not grey any more";
}

}  // namespace

namespace {

// The favourite view is the image viewer's own slice view: a length drawn with the mouse
// shows and selects, the remove button takes it away again; the move tool pans the slice.
TEST_F(favoriteGl, MeasuresAndPansWithTheMouse) {
  favoriteList* panel = open(1);
  ASSERT_NE(nullptr, panel);
  favoriteView* view = panel->getViewer();
  panel->onItemChosen(dicomPath, captureList::kDicom);
  frames();
  ASSERT_NE(nullptr, view->getSliceViewer());
  ge::GLViewImpl* glView = this->view;
  const int winH = static_cast<int>(director->getWinSize().height);
  const ge::Vec2 c = middleOf(view);
  // Colour away from the grey slice, in a box round the line's middle.
  auto colouredNear = [&](const ge::Vec2& p) {
    int n = 0;
    unsigned char rgb[3];
    for (int y = -6; y <= 6; ++y)
      for (int x = -6; x <= 6; ++x) {
        pixel(static_cast<int>(p.x) + x, static_cast<int>(p.y) + y, rgb);
        if (std::abs(rgb[0] - rgb[2]) > 40 || std::abs(rgb[1] - rgb[2]) > 40) ++n;
      }
    return n;
  };
  const ge::Vec2 from(c.x - 150, c.y - 60), to(c.x + 150, c.y + 60);
  const ge::Vec2 lineMiddle((from.x + to.x) / 2, (from.y + to.y) / 2);
  ASSERT_EQ(0, colouredNear(lineMiddle)) << "a grey slice before";

  tap(view->getDescendantByName("btnCmdLine"));
  choose(view, "roiMenu", "Length");
  ge::Node* remove = view->getDescendantByName("btnCmdRemoveROI");
  ASSERT_NE(nullptr, remove);
  EXPECT_FALSE(remove->isVisible());
  std::string output;
  ASSERT_TRUE(viewerinput::drag(glView, winH, from, to, &output)) << output;
  ASSERT_TRUE(pumpUntil([&] { return remove->isVisible(); })) << "the new length is selected";
  frames();
  EXPECT_GT(colouredNear(lineMiddle), 5) << "the length is drawn";
  tap(remove);
  EXPECT_FALSE(remove->isVisible());
  EXPECT_FALSE(view->getSliceViewer()->getInteractionState());
  frames();
  EXPECT_EQ(0, colouredNear(lineMiddle)) << "removed";

  // Panning 100 points to the right moves a row of the slice by as much.
  auto row = [&](float y) {
    std::vector<int> grey;
    unsigned char rgb[3];
    for (int x = static_cast<int>(c.x) - 300; x <= static_cast<int>(c.x) + 300; ++x) {
      pixel(x, static_cast<int>(y), rgb);
      grey.push_back(rgb[0]);
    }
    return grey;
  };
  const std::vector<int> before = row(c.y + 20);
  tap(view->getDescendantByName("btnCmdMove"));
  ASSERT_TRUE(viewerinput::drag(glView, winH, ge::Vec2(c.x - 50, c.y - 100),
                                ge::Vec2(c.x + 50, c.y - 100), &output))
      << output;
  frames();
  const std::vector<int> after = row(c.y + 20);
  int bestShift = 0;
  double bestError = 1e30;
  for (int shift = -200; shift <= 200; ++shift) {
    double error = 0;
    int n = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      const long j = static_cast<long>(i) + shift;
      if (j < 0 || j >= static_cast<long>(after.size())) continue;
      error += std::abs(before[i] - after[static_cast<size_t>(j)]);
      ++n;
    }
    if (n > 300 && error / n < bestError) bestError = error / n, bestShift = shift;
  }
  EXPECT_NEAR(100, bestShift, 3) << "mean difference " << bestError;
}

// The window/level menu's input item opens the viewers' editor filled from the view; its
// values, accepted, window the view.
TEST_F(favoriteGl, TypedWindowAppliesToTheView) {
  favoriteList* panel = open(1);
  ASSERT_NE(nullptr, panel);
  favoriteView* view = panel->getViewer();
  panel->onItemChosen(dicomPath, captureList::kDicom);
  frames();
  float width = 0, level = 0;
  view->getWindowLevel(&width, &level);
  ASSERT_GT(width, 1);
  const std::string input = AppConfig::getInstance()->getText("tool_ww_Input");
  // None while the view holds a child "editWW".
  ge::Node* blocker = ge::Node::create();
  view->addChild(blocker, 0, "editWW");
  tap(view->getDescendantByName("btnCmdWL"));
  choose(view, "windowLevelMenu", input);
  frames();
  EXPECT_EQ(nullptr, scene->getDescendantByName("editWW_view"));
  blocker->removeFromParent();
  tap(view->getDescendantByName("btnCmdWL"));
  choose(view, "windowLevelMenu", input);
  frames();
  auto* editor = dynamic_cast<editWW*>(scene->getDescendantByName("editWW_view"));
  ASSERT_NE(nullptr, editor) << "the editor is open on the scene";
  auto field = [&](const char* name) {
    return dynamic_cast<KyUI::KyTextField*>(editor->getDescendantByName(name));
  };
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", width);
  EXPECT_EQ(text, field("editWW")->getString());

  editor->setWindowLevel(80, 40);
  tap(editor->getDescendantByName("btn_back"));
  EXPECT_EQ(nullptr, scene->getDescendantByName("editWW_view")) << "applied and closed";
  frames();
  view->getWindowLevel(&width, &level);
  EXPECT_FLOAT_EQ(80, width);
  EXPECT_FLOAT_EQ(40, level);
  EXPECT_NEAR(referenceMiddle(80, 40), screenMiddle(view), 12);
}

// Send hands the file to the DICOM screens' send window, added to the running scene.
TEST_F(favoriteGl, SendOpensTheSendWindowForTheFile) {
  favoriteList* panel = open(1);
  ASSERT_NE(nullptr, panel);
  favoriteView* view = panel->getViewer();
  tap(view->getDescendantByName("btnCmdSend"));
  EXPECT_TRUE(nodes.sent.empty()) << "nothing before a file";
  panel->onItemChosen(dicomPath, captureList::kDicom);
  frames();
  tap(view->getDescendantByName("btnCmdSend"));
  ASSERT_EQ(1u, nodes.sent.size());
  EXPECT_EQ(dicomPath, nodes.sent[0].first);
  EXPECT_EQ("favoriteDicom", nodes.sent[0].second);
  ge::Node* window = scene->getChildByName("sendWindow");
  ASSERT_NE(nullptr, window);
}

// Each favourites panel counts one opening when it is built, and its leaving in onExit, in
// cleanup and in its destructor, which runs cleanup again; a scene pushed over it leaves it
// once (onExit alone).
TEST_F(favoriteGl, UsageEventsCountTheOpeningAndEveryLeaving) {
  auto count = [](int type) {
    long long last = 0;
    const std::string events = statApplication::getInstance()->eventsAsJson(&last);
    const std::regex pattern("\"type\":\\s*" + std::to_string(type) + "[,}]");
    return static_cast<int>(std::distance(std::sregex_iterator(events.begin(), events.end(), pattern),
                                          std::sregex_iterator()));
  };
  const screenLinks links(&nodes, nullptr, nullptr);
  for (int phone = 0; phone < 2; ++phone) {
    const int opened = count(13), left = count(14);
    ge::Node* panel = nullptr;
    if (phone) {
      favoriteListPhone* p = favoriteListPhone::create(links);
      ASSERT_NE(nullptr, p);
      p->setContentSize(ge::Size(600, 800));
      p->buildLayout();
      panel = p;
    } else {
      panel = favoriteList::create(links);
      ASSERT_NE(nullptr, panel);
    }
    scene->addChild(panel);
    frames();
    EXPECT_EQ(opened + 1, count(13)) << phone;
    EXPECT_EQ(left, count(14)) << phone;
    director->pushScene(ge::Scene::create());  // a scene over it: onExit alone
    frames();
    EXPECT_EQ(left + 1, count(14)) << phone;
    director->popScene();
    frames();
    EXPECT_EQ(left + 1, count(14)) << phone;
    panel->retain();
    panel->removeFromParent();  // exit and cleanup
    EXPECT_EQ(left + 3, count(14)) << phone;
    panel->release();  // and the destructor
    frames();
    EXPECT_EQ(left + 4, count(14)) << phone;
  }
}

}  // namespace
