// The tablet viewer in a real 1024 x 768 window: layout, tool holder and observers, the
// loading differences from the desktop viewer, the command rows and menus, notifications
// and captures (JPEG and DICOM).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/statApplication.h"
#include "application/shell/AppConfig.h"
#include "application/viewer/imageViewerPad.h"
#include "application/viewer/imageViewerPhone.h"
#include "application/viewer/viewerScenes.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "application/viewer/viewerMessages.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/application/viewer/viewerPhantom.h"
#include "tests/application/viewtools/ViewToolsGl.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"

namespace {

using KyUI::KyNotificationCenter;
using zxtest::ViewerEvent;

class recordingPad : public imageViewerPad {
 public:
  static recordingPad* make() {
    auto* p = new recordingPad();
    if (!p->init()) {
      delete p;
      return nullptr;
    }
    p->autorelease();
    return p;
  }

 protected:
  void deliverCommand(rzImageSDK::rzViewerMulti* viewer, int id, KyUI::KyNotificationData* data) override {
    if (auto* r = zxtest::viewerRecorder::current()) r->recordCommand(viewer, id, data);
    imageViewerPad::deliverCommand(viewer, id, data);
  }
};

constexpr int kPadW = 1024;
constexpr int kPadH = 768;

class TabletViewerGl : public viewtoolstest::ViewToolsGl {
 protected:
  ge::Size windowSize() const override { return ge::Size(kPadW, kPadH); }

  recordingPad* makePanel(const std::string& study = "") {
    recordingPad* panel = recordingPad::make();
    panel->setContentSize(ge::Size(kPadW, kPadH));
    panel->buildLayout();
    panel->setName("imageViewPad");
    panel->setStudy(study);
    scene->addChild(panel);
    return panel;
  }
  // A generated CT volume in the current window, as the 2D viewer, with its tool panel.
  rzImageSDK::rzViewerMulti* present(recordingPad* panel, int kind) {
    rzImageSDK::rzImageData* data = makeCtVolume();
    rzImageSDK::appManager* window = panel->getWindows()->getCurrentWindow();
    window->setSingleSeries(data, window->getRect(), 1);
    data->release();
    rzImageSDK::rzViewerMulti* viewer = window->getViewer();
    if (viewer->getParent() == nullptr) panel->addChild(viewer);
    panel->showToolPanel(kind);
    frames(3);
    return viewer;
  }
  std::string writeCt(const std::string& name, int count) {
    const std::string folder = temp->path() + "/" + name;
    std::filesystem::create_directories(folder);
    zxdcm::CtSeries ct;
    ct.rows = ct.columns = 64;
    EXPECT_EQ(static_cast<size_t>(count), zxdcm::writeCtSeries(folder, ct, count, zxdcm::Encoding::ExplicitLittle).size());
    return folder;
  }
  void post(int id, const std::string& text, int intValue, ge::Ref* scope, int key = 0) {
    auto* data = new KyUI::KyNotificationData();
    data->setString(text);
    data->setIntValue(intValue);
    data->setNotificationKey(key, nullptr);
    KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, scope, false);
    data->release();
  }
};

TEST_F(TabletViewerGl, LayoutWindowAreaObserversAndToolHolder) {
  recordingPad* panel = makePanel();
  ge::Node* root = panel->getChildByName("root");
  ASSERT_NE(nullptr, root);
  const ge::Rect& r = panel->getWindows()->getRect();
  EXPECT_TRUE(r.equals(ge::Rect(81, 0, 943, 767)))
      << r.origin.x << " " << r.origin.y << " " << r.size.width << " " << r.size.height;
  ASSERT_EQ(27u, imageViewerPad::observerTable().size());
  for (const auto& row : imageViewerPad::observerTable())
    EXPECT_TRUE(KyNotificationCenter::getInstance()->hasObservers(row.first, row.second ? panel : nullptr)) << row.first;
  EXPECT_FALSE(panel->getDescendantByName("remove")->isVisible());
  EXPECT_FALSE(panel->getDescendantByName("lang.txt.22")->isVisible());
  for (const char* name : {"goBack", "btnCmdWindow", "btnCmdProtocal", "btnCmdChoosePatient", "view", "favorite"})
    EXPECT_EQ(1000, panel->getDescendantByName(name)->getLocalZOrder()) << name;

  present(panel, 1);
  ge::Node* holder = panel->getPadToolHolder();
  ASSERT_NE(nullptr, holder);
  EXPECT_EQ(root, holder->getParent());
  float box[4];
  worldBox(holder, box);
  EXPECT_FLOAT_EQ(448.f, box[1] + box[3]);  // the top edge, 320 points below the panel's top
  EXPECT_FLOAT_EQ(80.f, box[2]);
  ASSERT_EQ(1u, holder->getChildren().size());
  ge::Node* first = holder->getChildren().at(0);
  panel->showToolPanel(1);  // same kind: not reloaded
  ASSERT_EQ(1u, holder->getChildren().size());
  EXPECT_EQ(first, holder->getChildren().at(0));
  panel->showToolPanel(3);
  ASSERT_EQ(1u, holder->getChildren().size());
  EXPECT_NE(nullptr, holder->getDescendantByName("btnCmdRotate"));
  panel->showToolPanel(0);
  EXPECT_TRUE(holder->getChildren().empty());
}

TEST_F(TabletViewerGl, MissingLayoutLeavesAWorkingEmptyPanel) {
  const std::vector<std::string> paths = ge::FileUtils::getInstance()->getSearchPaths();
  ge::FileUtils::getInstance()->setSearchPaths({temp->path() + "/"});
  recordingPad* panel = makePanel();
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(nullptr, panel->getChildByName("root"));
  panel->showToolPanel(2);  // no root to hang the holder on
  EXPECT_EQ(nullptr, panel->getPadToolHolder());
  ge::FileUtils::getInstance()->setSearchPaths(paths);
  post(vmsg::kReformatPending, "", 2, nullptr, panel->getNotificationKey());
  ASSERT_TRUE(runUntil([&] { return panel->getChildByName("reformatStatus") != nullptr; }));
  EXPECT_TRUE(panel->getWindows()->getRect().equals(ge::Rect(81, 0, 943, 767)));
}

TEST_F(TabletViewerGl, StudiesRetireAndCleanupUnregistersBothAndCountsOneClosing) {
  statApplication::destroyInstance();  // the statistics of this test's home folder
  recordingPad* panel = makePanel();
  rzImageSDK::rzSharedObjects* registry = rzImageSDK::rzSharedObjects::getInstance();
  panel->setStudy("{\"num\":2,\"series1\":\"p/a\",\"series2\":\"p/b\"}");
  EXPECT_EQ((std::vector<std::string>{"p/a", "p/b"}), panel->getSeriesFolders());
  panel->setStudy("p/c");
  EXPECT_EQ((std::vector<std::string>{"p/c"}), panel->getSeriesFolders());
  EXPECT_EQ((std::vector<std::string>{"", "p/a", "p/b"}), panel->getRetiredFolders());
  for (const char* name : {"p/a", "p/c"}) {
    rzImageSDK::rzBinReader* reader = rzImageSDK::rzBinReader::create();
    reader->setName(name);
    registry->addObject(reader);
    reader->release();
  }
  // Closing adds exactly one event (8), although onExit and cleanup both run.
  auto closings = [] { return statApplication::getInstance()->eventCount(); };
  const int before = closings();
  panel->removeFromParent();  // onExit, then cleanup
  EXPECT_EQ(nullptr, registry->findObject("p/a"));
  EXPECT_EQ(nullptr, registry->findObject("p/c"));
  EXPECT_EQ(before + 1, closings());
  statApplication::destroyInstance();
}

TEST_F(TabletViewerGl, GeneratedCtFillsTheWindowAreaWithTheTabletsProtocol) {
  const std::string folder = writeCt("ct", 24);
  recordingPad* panel = makePanel(folder);
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kSeriesRegistered).empty(); }));
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); }));
  // Complete at presentation and no protocol asked: the 2D view, not mpr.
  EXPECT_EQ(1, panel->getProtocolId());
  EXPECT_TRUE(panel->getToolKind() == 2 || panel->getToolKind() == 3) << panel->getToolKind();
  EXPECT_EQ(9u, panel->getPresets().size());
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  ASSERT_NE(nullptr, viewer);
  EXPECT_EQ(panel, viewer->getParent());
  float box[4];
  worldBox(panel->getPadToolHolder(), box);
  EXPECT_FLOAT_EQ(448.f, box[1] + box[3]);
  frames(3);
  saveFrame("tablet_ct_loaded");
  // The image lies right of the tool column; the column keeps its own colour.
  EXPECT_GT(meanGrey(81 + 300, 250, 300, 300), 20.0);
  const Pixel column = at(40, 100);
  EXPECT_LT(std::abs(column.r - 27) + std::abs(column.g - 33) + std::abs(column.b - 40), 30);
}

TEST_F(TabletViewerGl, WindowAreaShowsTheFileWindowAsDcm2pnmDoes) {
  const std::string folder = temp->path() + "/phantom";
  ASSERT_TRUE(viewerphantom::writePhantomSeries(folder, 8));
  const std::string pgm = temp->path() + "/phantom.pgm";
  ASSERT_EQ(0, zxtest::run({"dcm2pnm", "+Ww", "40", "400", "+op", folder + "/ph4.dcm", pgm}).exitCode);
  int rw = 0, rh = 0;
  std::vector<uint8_t> reference;
  ASSERT_TRUE(viewerphantom::readGreyPgm(pgm, &rw, &rh, &reference));
  ASSERT_EQ(viewerphantom::kPhantomSize, rw);

  recordingPad* panel = makePanel(folder);
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); }));
  EXPECT_EQ(1, panel->getProtocolId());
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  ASSERT_NE(nullptr, viewer);
  settle(0.5);
  frames(3);
  saveFrame("tablet_phantom_window");
  ge::Rect view;
  ASSERT_TRUE(viewer->getActiveViewRect(&view));
  const ge::Vec2 origin = viewer->getParent()->convertToWorldSpace(view.origin);
  const int vx = static_cast<int>(origin.x), vy = static_cast<int>(origin.y);
  const int vw = static_cast<int>(view.size.width), vh = static_cast<int>(view.size.height);
  // One view over the whole window area, right of the tool column.
  EXPECT_NEAR(81, vx, 1);
  EXPECT_NEAR(943, vw, 1);
  EXPECT_NEAR(767, vh, 1);
  const viewerphantom::Comparison c = viewerphantom::compareView(
      [&](int x, int y) {
        const Pixel p = at(x, y);
        return viewerphantom::Grey{p.r, p.g, p.b};
      },
      vx, vy, vw, vh, reference, rw, rh);
  ASSERT_GT(c.scale, 0) << "the body shows";
  EXPECT_NEAR(std::min(vw, vh) / static_cast<double>(viewerphantom::kPhantomSize), c.scale, 0.1)
      << "fitted to the view";
  EXPECT_NEAR(vx + vw / 2.0, c.centreX, 3 * c.scale) << "centred";
  EXPECT_GT(c.compared, (vw - 60) * (vh - 120) / 4);
  EXPECT_EQ(0, c.differing) << "of " << c.compared << "; first: " << c.firstFault;
  panel->removeFromParent();
}

TEST_F(TabletViewerGl, ProtocolViewKindAndPhaseDifferences) {
  recordingPad* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 2);
  ge::Node* holder = panel->getPadToolHolder();
  ASSERT_FALSE(holder->getChildren().empty());
  const int protocolBefore = panel->getProtocolId();
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kProtocolChosen, "mpr", panel, false);
  ASSERT_TRUE(runUntil([&] { return holder->getChildren().empty(); }));
  EXPECT_EQ(0, panel->getToolKind());
  EXPECT_EQ(protocolBefore, panel->getProtocolId());
  KyNotificationCenter::getInstance()->postIntNotification(nullptr, vmsg::kViewKindChanged, 1, panel, false);
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() == 3; }));
  KyNotificationCenter::getInstance()->postIntNotification(nullptr, vmsg::kViewKindChanged, 0, panel, false);
  const int byKind = viewer->getActiveViewKind() == 0 ? 1 : 2;  // the 2D view keeps no volume tools
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() == byKind; }));

  ge::ui::Button* phases = ge::ui::Button::create();
  phases->setName("btn4DMenu");
  holder->addChild(phases);
  post(vmsg::kPhaseChosen, "2", 0, panel);
  ASSERT_TRUE(runUntil([&] { return phases->getTitleText() == "Phase 3"; }));
}

TEST_F(TabletViewerGl, EveryCommandRowReachesTheViewerAndMarkedRowsWaitForTheCine) {
  recordingPad* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 1);
  auto* play = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnCmdPlay"));
  ASSERT_NE(nullptr, play);
  for (bool playing : {true, false}) {
    play->setTag(playing ? 2001 : 2002);
    for (const imageViewerPad::Command& row : imageViewerPad::commandTable()) {
      if (row.way == imageViewerPad::Command::kAction) continue;
      ge::ui::Button* button = ge::ui::Button::create();
      button->setName(row.name);
      recorder->clear();
      panel->onButton(button);
      frames(2);
      std::vector<ViewerEvent> got;
      for (const ViewerEvent& e : recorder->reaching(viewer))
        if (e.id == row.id) got.push_back(e);
      if (playing && row.blocked) {
        EXPECT_TRUE(got.empty()) << row.name;
        continue;
      }
      ASSERT_EQ(1u, got.size()) << row.name << (playing ? " playing" : "");
      const bool isCommand = row.way == imageViewerPad::Command::kCommand ||
                             row.way == imageViewerPad::Command::kIntCommand;
      EXPECT_EQ(isCommand ? ViewerEvent::kCommand : ViewerEvent::kPost, got[0].kind) << row.name;
      if (row.way == imageViewerPad::Command::kIntCommand) EXPECT_EQ(row.value, got[0].intValue) << row.name;
      if (!isCommand) EXPECT_EQ(row.way == imageViewerPad::Command::kPostNow, got[0].immediate) << row.name;
    }
  }
  // Against the names themselves, and a real click on the tool panel's play button.
  const std::map<std::string, std::pair<int, int>> expected = {
      {"btnCmdOriA", {9072, 3}}, {"btnCmdZoom", {9043, 0}}, {"document", {9051, 0}}, {"remove", {9060, 0}}};
  for (const auto& e : expected) {
    ge::ui::Button* button = ge::ui::Button::create();
    button->setName(e.first);
    recorder->clear();
    panel->onButton(button);
    std::vector<ViewerEvent> got;
    for (const ViewerEvent& ev : recorder->reaching(viewer))
      if (ev.kind == ViewerEvent::kCommand && ev.id == e.second.first) got.push_back(ev);
    ASSERT_EQ(1u, got.size()) << e.first;
    EXPECT_EQ(e.second.second, got[0].intValue) << e.first;
  }
  recorder->clear();
  clickNode(play);
  ASSERT_TRUE(runUntil([&] {
    for (const ViewerEvent& ev : recorder->reaching(viewer))
      if (ev.kind == ViewerEvent::kCommand && ev.id == 9068) return true;
    return false;
  }));
}

TEST_F(TabletViewerGl, RealClicksOnTheToolPanelsReachTheViewerAndMarkedOnesWaitForTheCine) {
  recordingPad* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 1);
  ge::Node* holder = panel->getPadToolHolder();
  ASSERT_NE(nullptr, holder);
  auto reached = [&](int id) {
    for (const ViewerEvent& e : recorder->reaching(viewer))
      if (e.id == id) return true;
    return false;
  };
  // The command rows the tablet's two tool panels hold, by real clicks.
  struct Row {
    int kind;
    const char* name;
    int id;
    bool blocked;
  };
  const Row rows[] = {{1, "arrow", 9041, true},       {1, "document", 9051, false}, {1, "remove", 9060, true},
                      {1, "btnCmdPlay", 9068, false}, {3, "arrow", 9041, true},     {3, "btnCmdRotate", 9045, false},
                      {3, "document", 9051, false}};
  for (bool playing : {true, false})
    for (const Row& row : rows) {
      if (playing && row.kind != 1) continue;  // only the 2D panel has the cine
      panel->showToolPanel(row.kind);
      ge::Node* button = holder->getDescendantByName(row.name);
      ASSERT_NE(nullptr, button) << row.name;
      button->setVisible(true);  // "remove" shows only with a selection
      if (ge::Node* play = holder->getDescendantByName("btnCmdPlay")) play->setTag(playing ? 2001 : 2002);
      frames(2);
      recorder->clear();
      clickNode(button);
      if (playing && row.blocked) {
        settle(0.5);
        EXPECT_FALSE(reached(row.id)) << row.name << " while playing";
      } else {
        EXPECT_TRUE(runUntil([&] { return reached(row.id); })) << row.name << (playing ? " playing" : "");
      }
    }

  // The action rows open their menus and pages; the capture menu waits for the cine too.
  panel->showToolPanel(1);
  ge::Node* play = holder->getDescendantByName("btnCmdPlay");
  play->setTag(2001);
  frames(2);
  clickNode(holder->getDescendantByName("btnCmdCapture"));
  settle(0.5);
  EXPECT_EQ(nullptr, panel->getDescendantByName("captureMenu"));
  play->setTag(2002);
  clickNode(holder->getDescendantByName("btnCmdCapture"));
  ASSERT_TRUE(runUntil([&] { return panel->getDescendantByName("captureMenu") != nullptr; }));
  EXPECT_EQ(holder, panel->getDescendantByName("captureMenu")->getParent());
  panel->getDescendantByName("captureMenu")->setVisible(false);
  ge::Node* flipButton = holder->getDescendantByName("btnFlip");
  clickNode(flipButton);
  KyUI::KyMenu* flip = nullptr;
  ASSERT_TRUE(runUntil([&] {
    flip = dynamic_cast<KyUI::KyMenu*>(panel->getDescendantByName("flipMenu"));
    return flip != nullptr && flip->isVisible();
  }));
  EXPECT_FLOAT_EQ(80.f, flip->getPositionX());
  flip->setVisible(false);  // a shown menu takes the next touch to close itself
  clickNode(holder->getDescendantByName("wwwl"));
  ASSERT_TRUE(runUntil([&] {
    ge::Node* disk = scene->getChildByName("toolDisk");
    return disk != nullptr && disk->isVisible();
  }));
  EXPECT_FLOAT_EQ(80.f, scene->getChildByName("toolDisk")->getPositionX());
  scene->getChildByName("toolDisk")->setVisible(false);
  panel->showToolPanel(3);
  frames(2);
  clickNode(holder->getDescendantByName("btnCmdClut"));
  ASSERT_TRUE(runUntil([&] {
    ge::Node* presets = panel->getDescendantByName("presetMenu");
    return presets != nullptr && presets->isVisible();
  }));
  EXPECT_FLOAT_EQ(80.f, panel->getDescendantByName("presetMenu")->getPositionX());
  panel->removeFromParent();
}

TEST_F(TabletViewerGl, MenusCarryTheirRowsAndRetargetToTheCurrentViewer) {
  recordingPad* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 1);
  const auto flip = panel->menuItems("flipMenu");
  ASSERT_EQ(4u, flip.size());
  EXPECT_EQ("1.5708", flip[2].value);
  EXPECT_EQ("-1.5708", flip[3].value);
  const auto dcm = panel->menuItems("dcmMenu");
  ASSERT_EQ(3u, dcm.size());
  EXPECT_EQ(imageViewerPad::MenuItem::kNone, dcm[0].target);
  EXPECT_EQ(imageViewerPad::MenuItem::kPanel, dcm[2].target);
  // One title per phase of the window's series.
  const auto phases = panel->menuItems("phaseMenu");
  ASSERT_EQ(static_cast<size_t>(panel->getWindows()->getCurrentWindow()->getPhaseCount()), phases.size());
  if (!phases.empty()) EXPECT_EQ("Phase 1", phases[0].title);

  // A real click on the column's window button opens "windowMenu" at the column's edge.
  ge::Node* windowButton = panel->getDescendantByName("btnCmdWindow");
  ASSERT_NE(nullptr, windowButton);
  clickNode(windowButton);
  KyUI::KyMenu* windowMenu = nullptr;
  ASSERT_TRUE(runUntil([&] {
    windowMenu = dynamic_cast<KyUI::KyMenu*>(panel->getDescendantByName("windowMenu"));
    return windowMenu != nullptr && windowMenu->isVisible();
  }));
  EXPECT_FLOAT_EQ(80.f, windowMenu->getPositionX());
  ASSERT_EQ(5, static_cast<int>(windowMenu->getItems()->size()));
  auto* second = dynamic_cast<KyUI::KyMenu::menuObject*>(windowMenu->getItems()->at(1));
  EXPECT_EQ("1x2", second->value);
  EXPECT_EQ(9163, second->messageId1);
  EXPECT_EQ(panel->getWindows(), second->target1);

  // The capture menu hangs in the tool holder; the flip menu follows the current window.
  KyUI::KyMenu* capture = panel->showMenu("captureMenu", true);
  ASSERT_NE(nullptr, capture);
  EXPECT_EQ(panel->getPadToolHolder(), capture->getParent());
  KyUI::KyMenu* flipMenu = panel->showMenu("flipMenu", true);
  for (ge::Ref* item : *flipMenu->getItems())
    EXPECT_EQ(viewer, dynamic_cast<KyUI::KyMenu::menuObject*>(item)->target1);
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, 9163, "1x2", panel->getWindows(), true);
  ASSERT_TRUE(runUntil([&] { return panel->getWindows()->getWindows().size() == 2; }));
  panel->getWindows()->setCurrentIndex(1);
  rzImageSDK::rzViewerMulti* other = panel->currentViewer();
  ASSERT_NE(viewer, other);
  flipMenu = panel->showMenu("flipMenu", true);
  for (ge::Ref* item : *flipMenu->getItems())
    EXPECT_EQ(other, dynamic_cast<KyUI::KyMenu::menuObject*>(item)->target1);
  windowMenu = panel->showMenu("windowMenu", true);
  for (ge::Ref* item : *windowMenu->getItems())
    EXPECT_EQ(panel->getWindows(), dynamic_cast<KyUI::KyMenu::menuObject*>(item)->target1);
}

TEST_F(TabletViewerGl, BadgeCounterSelectionAndCapturesOfTheWindowArea) {
  recordingPad* panel = makePanel();
  present(panel, 1);
  ge::Node* favorite = panel->getDescendantByName("favorite");
  ASSERT_NE(nullptr, favorite);
  panel->setFavoriteBadge(3);
  for (int i = 0; i < 2; ++i) post(vmsg::kFavoriteAdded, "", 0, nullptr);
  ASSERT_TRUE(runUntil([&] {
    auto* label = dynamic_cast<ge::Label*>(favorite->getParent()->getChildByName("favoriteNodes"));
    return label != nullptr && label->getString() == "5" && label->isVisible();
  }));
  panel->setFavoriteBadge(0);
  EXPECT_FALSE(favorite->getParent()->getChildByName("favoriteNodes")->isVisible());

  post(vmsg::kReformatPending, "", 4, nullptr, panel->getNotificationKey());
  ASSERT_TRUE(runUntil([&] { return panel->getChildByName("reformatStatus") != nullptr; }));
  auto* counter = dynamic_cast<ge::Label*>(panel->getChildByName("reformatStatus"));
  EXPECT_EQ("4", counter->getString());
  EXPECT_EQ(ge::Vec2(kPadW - 300, kPadH - 30), counter->getPosition());
  post(vmsg::kReformatPending, "", 0, nullptr, panel->getNotificationKey());
  ASSERT_TRUE(runUntil([&] { return panel->getChildByName("reformatStatus") == nullptr; }));
  EXPECT_EQ(nullptr, panel->getChildByName("reformatStatusBK"));

  // The cine state swaps the play button; selection shows the remove button.
  post(vmsg::kPlayState, "", 1, panel);
  ge::Node* play = panel->getDescendantByName("btnCmdPlay");
  ASSERT_TRUE(runUntil([&] { return play->getTag() == 2001; }));
  EXPECT_FLOAT_EQ(0.66f, play->getScale());
  post(vmsg::kPlayState, "", 0, panel);
  ASSERT_TRUE(runUntil([&] { return play->getTag() == 2002; }));

  const std::string folder = KyUI::getCaptureFolder();
  auto captured = [&]() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
  };
  const size_t before = captured().size();
  KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kCaptureArea, nullptr, panel, false);
  ASSERT_TRUE(runUntil([&] { return captured().size() == before + 1; }));
  settle(0.3);
  const auto size = zxtest::run({"identify", "-format", "%m %wx%h", captured().back()});
  EXPECT_EQ("JPEG 944x768", size.output);
}

TEST_F(TabletViewerGl, DicomCaptureIsReadableWithItsOwnInstanceAndRaisesTheBadge) {
  const std::string folder = writeCt("src", 4);
  // The study database gives the data root the capture is written under.
  dataService* service = dataService::getInstance();
  service->getDicomDB()->setServerBindAddress("127.0.0.1");
  service->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  ASSERT_TRUE(service->getDicomDB()->isOpened());
  recordingPad* panel = makePanel();
  present(panel, 1);
  panel->setFavoriteBadge(1);
  std::vector<int16_t> samples(64 * 64);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 64 * 10 - 100);
  auto* slice = new rzImageSDK::rzSlice();
  slice->columns = slice->rows = 64;
  slice->pixelType = rzImageSDK::kPixelInt16;
  slice->pixels = samples.data();
  slice->name = folder + "/ct0.dcm";
  slice->windowWidth = 400;
  slice->windowCenter = 40;
  auto* data = new KyUI::KyNotificationData();
  data->setNotificationKey(panel->getNotificationKey(), nullptr);
  data->setData(slice);
  KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kSaveView, data, nullptr, false);
  data->release();
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kFavoriteSaved).empty(); }));
  const std::string path = recorder->posts(vmsg::kFavoriteSaved)[0].text;
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  const auto written = zxdcm::dumpDataset(path);
  const auto source = zxdcm::dumpDataset(folder + "/ct0.dcm");
  ASSERT_FALSE(written.empty());
  EXPECT_NE(source.at("(0008,0018)"), written.at("(0008,0018)"));
  EXPECT_NE(std::string::npos, written.at("(0028,0010)").find("64"));
  ge::Node* favorite = panel->getDescendantByName("favorite");
  ASSERT_TRUE(runUntil([&] {
    auto* label = dynamic_cast<ge::Label*>(favorite->getParent()->getChildByName("favoriteNodes"));
    return label != nullptr && label->getString() == "2";
  }));
  EXPECT_EQ(0u, path.find(service->getDicomDB()->getDataRoot() + "favorite/"));
  panel->removeFromParent();
  frames(2);
  dataService::destroyInstance();
}

}  // namespace

namespace {

TEST_F(TabletViewerGl, TheDeviceDecidesWhichViewerTheStudyListOpens) {
  struct Case {
    int device;
    bool portrait;
    const char* panel;
  };
  const Case cases[] = {{0, false, "imageViewPC"}, {0, true, "imageViewPC"}, {1, false, "imageViewPad"},
                        {2, true, "imageViewer"}, {2, false, "imageViewPC"}};
  const std::string study = "{\"num\":2,\"series1\":\"p/s1\",\"series2\":\"p/s2\"}";
  for (const Case& c : cases) {
    KyUI::TEST_setDeviceKind(c.device);
    AppConfig::TEST_setPortraitLayout(c.portrait);
    ge::Scene* made = createViewerScene(study, "mpr");
    KyUI::TEST_setDeviceKind(0);
    AppConfig::TEST_setPortraitLayout(false);
    ASSERT_NE(nullptr, made) << c.device;
    made->retain();
    ge::Node* panel = made->getChildByName(c.panel);
    ASSERT_NE(nullptr, panel) << c.device << " " << c.portrait;
    if (auto* pad = dynamic_cast<imageViewerPad*>(panel)) {
      EXPECT_EQ(4, pad->getProtocolId());  // setProtocol and setProtocolName are one
      EXPECT_EQ((std::vector<std::string>{"p/s1", "p/s2"}), pad->getSeriesFolders());
    }
    if (auto* phone = dynamic_cast<imageViewer*>(panel)) EXPECT_EQ("p/s1", phone->getSeriesPath());
    made->release();
    frames(1);
  }
}

}  // namespace
