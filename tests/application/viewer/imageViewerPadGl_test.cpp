// The tablet viewer in a real 1024 x 768 window: layout, tool holder and observers, the
// loading differences from the desktop viewer, the command rows and menus, notifications
// and captures (JPEG and DICOM).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "application/browsing/favoriteList.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/statApplication.h"
#include "application/shell/AppConfig.h"
#include "application/viewer/imageViewerPC.h"
#include "application/viewer/imageViewerPad.h"
#include "application/viewer/imageViewerPhone.h"
#include "application/viewer/viewerScenes.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "application/viewer/viewerMessages.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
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
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/application/viewer/viewerInput.h"
#include "tests/application/viewer/viewerPhantom.h"
#include "tests/application/viewtools/ViewToolsGl.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"

namespace {

using KyUI::KyNotificationCenter;
using zxtest::ViewerEvent;

// A tablet viewer that notes the commands passing through it. It differs from its base in one
// override, so what the tests see of layout, loading and menus is the base class's own behaviour.
class recordingPad : public imageViewerPad {
 public:
  // Follows the engine's create pattern: construct, init, then autorelease. A failed init deletes
  // the object and gives nullptr. The result carries no reference for the caller, so it has to be
  // added to a parent or retained before the pool drains.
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
  // Records first and forwards second, so the event is already in the recorder when the base
  // handler runs and possibly sends more. The recorder is looked up on each call and may be
  // absent, in which case the command is simply passed on.
  void deliverCommand(rzImageSDK::rzViewerMulti* viewer, int id, KyUI::KyNotificationData* data) override {
    if (auto* r = zxtest::viewerRecorder::current()) r->recordCommand(viewer, id, data);
    imageViewerPad::deliverCommand(viewer, id, data);
  }
};

// Many expected numbers derive from this size. The window area starts at x 81, so its width is
// 1024 - 81 = 943, and its height is one less than the window's, 767.
constexpr int kPadW = 1024;
constexpr int kPadH = 768;

// Shared ground for the tablet tests. makePanel puts a laid-out panel in the scene, and present or
// presentPhases then hands it a generated series directly, skipping the loading thread. Tests that
// need real loading pass a folder from writeCt to makePanel instead and wait for the tool kind to
// become non-zero.
class TabletViewerGl : public viewtoolstest::ViewToolsGl {
 protected:
  ge::Size windowSize() const override { return ge::Size(kPadW, kPadH); }

  // The size is set before buildLayout, and the study before the panel enters the scene. With the
  // default argument an empty study is still set, which later shows up as an empty string at the
  // front of the retired folders.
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
    // The series is given to the window without loading. The local reference is dropped once the
    // window has been handed the data, so from then on the window side must keep it alive.
    rzImageSDK::rzImageData* data = makeCtVolume();
    rzImageSDK::appManager* window = panel->getWindows()->getCurrentWindow();
    window->setSingleSeries(data, window->getRect(), 1);
    data->release();
    rzImageSDK::rzViewerMulti* viewer = window->getViewer();
    // A window's viewer may already hang in the tree from an earlier call. Adding a node that has
    // a parent is an error in this kind of scene graph, hence the test.
    if (viewer->getParent() == nullptr) panel->addChild(viewer);
    // Nothing was loaded, so no presentation step picks a tool panel; the caller's kind is applied
    // by hand. The frames after it give the new nodes a draw, which they need before touches reach
    // them.
    panel->showToolPanel(kind);
    frames(3);
    return viewer;
  }
  // Writes count slices of 64 x 64 into a new folder under the test's temporary directory and
  // returns its path. The count is checked with EXPECT because ASSERT needs a function that
  // returns void.
  std::string writeCt(const std::string& name, int count) {
    const std::string folder = temp->path() + "/" + name;
    std::filesystem::create_directories(folder);
    zxdcm::CtSeries ct;
    ct.rows = ct.columns = 64;
    EXPECT_EQ(static_cast<size_t>(count), zxdcm::writeCtSeries(folder, ct, count, zxdcm::Encoding::ExplicitLittle).size());
    return folder;
  }
  // A generated CT of two phases (two volumes merged) in the current window.
  rzImageSDK::rzViewerMulti* presentPhases(recordingPad* panel) {
    // Two separate volumes are merged into one data set, which the window then reports as two
    // phases. The two sources are released after the merged set is in the window.
    rzImageSDK::rzImageData* first = makeCtVolume("phase1");
    rzImageSDK::rzImageData* second = makeCtVolume("phase2");
    rzImageSDK::rzImageData* merged = rzImageSDK::rzImageData::mergeSeries({first, second});
    EXPECT_NE(nullptr, merged);
    rzImageSDK::appManager* window = panel->getWindows()->getCurrentWindow();
    window->setSingleSeries(merged, window->getRect(), 8);
    first->release();
    second->release();
    rzImageSDK::rzViewerMulti* viewer = window->getViewer();
    if (viewer->getParent() == nullptr) panel->addChild(viewer);
    panel->showToolPanel(1);
    // Refreshes the presets for the series just set. The menu test that builds on this helper
    // expects nine of them in the window level menu.
    panel->refreshPresets();
    frames(3);
    return viewer;
  }
  // Sends real clicks through the input helper, with its output as the failure text. An ASSERT in
  // a helper ends the helper and not the test, so a caller goes on after a failed click and fails
  // at its own next check.
  void clickPoints(const std::vector<ge::Vec2>& points) {
    std::string output;
    ASSERT_TRUE(viewerinput::clickPoints(view, winH, points, &output)) << output;
  }
  void dragPoints(const ge::Vec2& from, const ge::Vec2& to) {
    std::string output;
    ASSERT_TRUE(viewerinput::drag(view, winH, from, to, &output)) << output;
  }
  // worldBox fills the box as x, y, width, height from the lower left corner. A box of {80, 100,
  // 40, 20} therefore gives the centre (100, 110).
  static ge::Vec2 centreOf(ge::Node* node) {
    float box[4];
    worldBox(node, box);
    return ge::Vec2(box[0] + box[2] / 2, box[1] + box[3] / 2);
  }
  // A 40-point button of the name over the window area, wired to the panel's dispatcher as
  // the layouts' buttons are.
  static ge::ui::Button* rowButton(recordingPad* panel, const std::string& name, const ge::Vec2& at) {
    ge::ui::Button* button = ge::ui::Button::create();
    // Sizing by content is switched off before the size is set. Otherwise a button without a
    // picture or title would not keep its 40 x 40 touch area.
    button->ignoreContentAdaptWithSize(false);
    button->setContentSize(ge::Size(40, 40));
    button->setName(name);
    button->setPosition(at);
    button->addClickEventListener([panel](ge::Ref* sender) { panel->onButton(sender); });
    // The order 5000 lies above the 1000 that the layout's own column buttons have, so the made
    // button gets the click where they overlap. The listener holds a bare panel pointer, which is
    // good as long as the button hangs in that panel.
    panel->addChild(button, 5000);
    return button;
  }
  // Posts with the last argument false, the non-immediate way, so callers poll with runUntil for
  // the effect. A receiver is picked by scope, or by key when the scope is null. The creator's
  // reference to the data is given up right after posting.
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
  // The area leaves 81 points on the left for the tool column and one point of height: 1024 - 81 =
  // 943 and 768 - 1 = 767.
  const ge::Rect& r = panel->getWindows()->getRect();
  EXPECT_TRUE(r.equals(ge::Rect(81, 0, 943, 767)))
      << r.origin.x << " " << r.origin.y << " " << r.size.width << " " << r.size.height;
  // The count is pinned so that a row added to or dropped from the table shows up here. The second
  // member of a row tells whether its observer is registered for this panel or for a null scope,
  // and the lookup has to use the same one.
  ASSERT_EQ(27u, imageViewerPad::observerTable().size());
  for (const auto& row : imageViewerPad::observerTable())
    EXPECT_TRUE(KyNotificationCenter::getInstance()->hasObservers(row.first, row.second ? panel : nullptr)) << row.first;
  // The layout's own remove button is the phone's: the tablet's is the tool panel's.
  EXPECT_EQ(nullptr, panel->getDescendantByName("remove"));
  EXPECT_EQ(nullptr, panel->getDescendantByName("lang.txt.22"));
  for (const char* name : {"goBack", "btnCmdWindow", "btnCmdProtocal", "btnCmdChoosePatient", "view", "favorite"})
    EXPECT_EQ(1000, panel->getDescendantByName(name)->getLocalZOrder()) << name;

  // The holder is read after a tool panel has been shown, since showing one is what brings it into
  // being under the layout's root.
  present(panel, 1);
  ge::Node* holder = panel->getPadToolHolder();
  ASSERT_NE(nullptr, holder);
  EXPECT_EQ(root, holder->getParent());
  float box[4];
  // The box is measured from its lower left corner, so the top edge is y plus height. Counted from
  // the bottom of the 768-point window, 320 points down is 768 - 320 = 448.
  worldBox(holder, box);
  EXPECT_FLOAT_EQ(448.f, box[1] + box[3]);  // the top edge, 320 points below the panel's top
  EXPECT_FLOAT_EQ(80.f, box[2]);
  for (const char* name : {"remove", "lang.txt.22"}) {
    ASSERT_NE(nullptr, holder->getDescendantByName(name)) << name;
    EXPECT_FALSE(holder->getDescendantByName(name)->isVisible()) << name;
  }
  ASSERT_EQ(1u, holder->getChildren().size());
  // The child's address is kept because the count alone cannot tell reuse from reload: a rebuilt
  // panel would also leave one child.
  ge::Node* first = holder->getChildren().at(0);
  panel->showToolPanel(1);  // same kind: not reloaded
  ASSERT_EQ(1u, holder->getChildren().size());
  EXPECT_EQ(first, holder->getChildren().at(0));
  // Another kind replaces the content, so there is still one child. The rotate button, looked up
  // in the holder, shows that the new panel is the one for kind 3.
  panel->showToolPanel(3);
  ASSERT_EQ(1u, holder->getChildren().size());
  EXPECT_NE(nullptr, holder->getDescendantByName("btnCmdRotate"));
  // Kind 0 means no tool panel: the holder stays and its content goes. Other tests use the same
  // state to recognise that the tools were taken away.
  panel->showToolPanel(0);
  EXPECT_TRUE(holder->getChildren().empty());
}

TEST_F(TabletViewerGl, MissingLayoutLeavesAWorkingEmptyPanel) {
  // The search paths belong to a process-wide object, so they are saved here and put back later in
  // the test. In between, the one path is the temporary folder, which holds no layouts, and
  // buildLayout runs against that.
  const std::vector<std::string> paths = ge::FileUtils::getInstance()->getSearchPaths();
  ge::FileUtils::getInstance()->setSearchPaths({temp->path() + "/"});
  recordingPad* panel = makePanel();
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(nullptr, panel->getChildByName("root"));
  panel->showToolPanel(2);  // no root to hang the holder on
  EXPECT_EQ(nullptr, panel->getPadToolHolder());
  ge::FileUtils::getInstance()->setSearchPaths(paths);
  // The counter is a child of the panel itself and not of the missing root, so it can still
  // appear. The scope is null; the panel is addressed by its notification key.
  post(vmsg::kReformatPending, "", 2, nullptr, panel->getNotificationKey());
  ASSERT_TRUE(runUntil([&] { return panel->getChildByName("reformatStatus") != nullptr; }));
  EXPECT_TRUE(panel->getWindows()->getRect().equals(ge::Rect(81, 0, 943, 767)));
}

TEST_F(TabletViewerGl, StudiesRetireAndCleanupUnregistersBothAndCountsTheClosingTwice) {
  statApplication::destroyInstance();  // the statistics of this test's home folder
  recordingPad* panel = makePanel();
  rzImageSDK::rzSharedObjects* registry = rzImageSDK::rzSharedObjects::getInstance();
  // A study is either JSON, with a count and numbered series entries, or a plain path. The JSON
  // here yields two folders, the plain text after it yields one.
  panel->setStudy("{\"num\":2,\"series1\":\"p/a\",\"series2\":\"p/b\"}");
  EXPECT_EQ((std::vector<std::string>{"p/a", "p/b"}), panel->getSeriesFolders());
  panel->setStudy("p/c");
  EXPECT_EQ((std::vector<std::string>{"p/c"}), panel->getSeriesFolders());
  // The retired list follows the order of replacement. makePanel set an empty study, which the
  // JSON study retired; the plain path then retired p/a and p/b. The present folder p/c is not in
  // it.
  EXPECT_EQ((std::vector<std::string>{"", "p/a", "p/b"}), panel->getRetiredFolders());
  // One reader is registered under a retired folder and one under the current folder, so the later
  // lookups cover both groups. Releasing the local reference leaves the registry as the holder of
  // the reader.
  for (const char* name : {"p/a", "p/c"}) {
    rzImageSDK::rzBinReader* reader = rzImageSDK::rzBinReader::create();
    reader->setName(name);
    registry->addObject(reader);
    reader->release();
  }
  // Closing records event 8 twice: at onExit and again at cleanup.
  auto closings = [] { return statApplication::getInstance()->eventCount(); };
  // The count is taken before the removal and compared as a difference, so events recorded earlier
  // do not matter. The panel pointer must not be used after removeFromParent, as the scene held
  // the panel.
  const int before = closings();
  panel->removeFromParent();  // onExit, then cleanup
  EXPECT_EQ(nullptr, registry->findObject("p/a"));
  EXPECT_EQ(nullptr, registry->findObject("p/c"));
  EXPECT_EQ(before + 2, closings());
  statApplication::destroyInstance();
}

TEST_F(TabletViewerGl, GeneratedCtFillsTheWindowAreaWithTheTabletsProtocol) {
  const std::string folder = writeCt("ct", 24);
  recordingPad* panel = makePanel(folder);
  // The registration post is awaited before the end of loading, since the panel may not count as
  // loading before its thread has begun. The tool kind is 0 until presentation, so a non-zero kind
  // together with isLoading being false marks a finished load.
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kSeriesRegistered).empty(); }));
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); }));
  // Complete at presentation and no protocol asked: the 2D view, not mpr, with the tools of
  // a volume.
  EXPECT_EQ(1, panel->getProtocolId());
  EXPECT_EQ(2, panel->getToolKind());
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
  // The three channel differences are added up and must stay below 30 in total. A pixel of (30,
  // 35, 45) would give 3 + 2 + 5 = 10 and pass. The sum leaves room for rounding without accepting
  // image content.
  const Pixel column = at(40, 100);
  EXPECT_LT(std::abs(column.r - 27) + std::abs(column.g - 33) + std::abs(column.b - 40), 30);
}

TEST_F(TabletViewerGl, WindowAreaShowsTheFileWindowAsDcm2pnmDoes) {
  const std::string folder = temp->path() + "/phantom";
  // The same series feeds both renderers: DCMTK's dcm2pnm makes the reference picture and the
  // viewer makes the frame. An error in the viewer's windowing therefore cannot hide in the
  // expected values.
  ASSERT_TRUE(viewerphantom::writePhantomSeries(folder, 8));
  const std::string pgm = temp->path() + "/phantom.pgm";
  // The option gives centre 40 and width 400, and the output is a grey PGM. The reference is
  // ph4.dcm out of eight slices, so the comparison holds only while the viewer opens on that
  // slice.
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
  // The loading flags say that the series is presented, not that the picture has settled on the
  // screen. The wait and the extra frames come before the pixels are read.
  settle(0.5);
  frames(3);
  saveFrame("tablet_phantom_window");
  // This local name hides the one that clickPoints and dragPoints pass to the input helper. The
  // helpers still see their own, but a direct use in this test would mean the rectangle.
  ge::Rect view;
  ASSERT_TRUE(viewer->getActiveViewRect(&view));
  // The rectangle is given in the coordinates of the viewer's parent, while at() reads the frame
  // in window coordinates, so the origin goes through the parent's conversion to world space. The
  // size is taken over as it is.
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
  // The smaller side decides the fit: with a view of 943 x 767 the scale should be 767 divided by
  // the phantom's size, within a tenth.
  EXPECT_NEAR(std::min(vw, vh) / static_cast<double>(viewerphantom::kPhantomSize), c.scale, 0.1)
      << "fitted to the view";
  // For a view at 81 with width 943 the middle is 81 + 471.5 = 552.5. The allowance is three
  // phantom pixels, expressed in screen pixels by multiplying with the scale.
  EXPECT_NEAR(vx + vw / 2.0, c.centreX, 3 * c.scale) << "centred";
  // Zero differences would also result from comparing nothing, so a minimum is required first.
  // With a view of 943 x 767 it is 883 * 647 / 4, that is more than 142825 pixels.
  EXPECT_GT(c.compared, (vw - 60) * (vh - 120) / 4);
  EXPECT_EQ(0, c.differing) << "of " << c.compared << "; first: " << c.firstFault;
  panel->removeFromParent();
}

TEST_F(TabletViewerGl, ProtocolViewKindAndPhaseDifferences) {
  recordingPad* panel = makePanel();
  // Starts from kind 2 so that the holder has content to lose; the next check makes sure of it.
  // Without that the wait for an empty holder would pass at once.
  rzImageSDK::rzViewerMulti* viewer = present(panel, 2);
  ge::Node* holder = panel->getPadToolHolder();
  ASSERT_FALSE(holder->getChildren().empty());
  const int protocolBefore = panel->getProtocolId();
  // The protocol notice addressed to the panel empties the tools and leaves the protocol id as it
  // was. The later view kind notices bring a tool panel back, which shows that the emptied holder
  // is still usable.
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kProtocolChosen, "mpr", panel, false);
  ASSERT_TRUE(runUntil([&] { return holder->getChildren().empty(); }));
  EXPECT_EQ(0, panel->getToolKind());
  EXPECT_EQ(protocolBefore, panel->getProtocolId());
  KyNotificationCenter::getInstance()->postIntNotification(nullptr, vmsg::kViewKindChanged, 1, panel, false);
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() == 3; }));
  KyNotificationCenter::getInstance()->postIntNotification(nullptr, vmsg::kViewKindChanged, 0, panel, false);
  const int byKind = viewer->getActiveViewKind() == 0 ? 1 : 2;  // the 2D view keeps no volume tools
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() == byKind; }));

  // Neither tool panel is relied on to have this button, so one is made under the name the panel
  // looks for. The notice carries a zero-based index and the title counts from one: "2" becomes
  // "Phase 3".
  ge::ui::Button* phases = ge::ui::Button::create();
  phases->setName("btn4DMenu");
  holder->addChild(phases);
  post(vmsg::kPhaseChosen, "2", 0, panel);
  ASSERT_TRUE(runUntil([&] { return phases->getTitleText() == "Phase 3"; }));
}

// The tablet loads and presents as the desktop viewer on the same base except where its
// settings differ: each row runs on both scenes, every series decoded before the
// presentation (2000) is handled.
TEST_F(TabletViewerGl, LoadingDiffersFromTheDesktopViewerOnlyWhereTheSettingsSay) {
  // Writes ten slices of 32 x 32 under the given series UID. The UID is a parameter because the
  // three phase folders must be three different series.
  auto writeSeries = [&](const std::string& name, const std::string& seriesUID) {
    const std::string folder = temp->path() + "/" + name;
    std::filesystem::create_directories(folder);
    zxdcm::CtSeries ct;
    ct.rows = ct.columns = 32;
    ct.seriesUID = seriesUID;
    EXPECT_EQ(10u, zxdcm::writeCtSeries(folder, ct, 10, zxdcm::Encoding::ExplicitLittle).size());
    return folder;
  };
  const std::string single = writeSeries("single", "1.2.826.0.1.3680043.10.511.1.20");
  // Builds the study text piece by piece: the count, then series1 to series3 with their folders.
  // The loop number also ends the UID, so the phases end in 21, 22 and 23, while the single series
  // ends in 20.
  std::string phases = "{\"num\":3";
  for (int i = 1; i <= 3; ++i)
    phases += ",\"series" + std::to_string(i) + "\":\"" +
              writeSeries("phase" + std::to_string(i), "1.2.826.0.1.3680043.10.511.1.2" + std::to_string(i)) + "\"";
  phases += "}";

  rzImageSDK::rzSharedObjects* registry = rzImageSDK::rzSharedObjects::getInstance();
  // Opens the study; no frame is drawn (so 2000 waits) until every reader has decoded.
  auto open = [&](bool tablet, const std::string& study, const std::string& protocolName) -> viewerSceneBase* {
    // The cast to the common base is needed because the two branches of the conditional have
    // unrelated pointer types. Size, layout, study and protocol name are all set before the panel
    // enters the scene.
    viewerSceneBase* panel = tablet ? static_cast<viewerSceneBase*>(recordingPad::make()) : imageViewerPC::create();
    panel->setContentSize(ge::Size(kPadW, kPadH));
    panel->buildLayout();
    panel->loadStudy(study);
    if (!protocolName.empty()) panel->setProtocolName(protocolName);
    scene->addChild(panel);
    const std::vector<std::string> folders = panel->getSeriesFolders();
    bool decoded = false;
    // At most 3000 rounds of 10 milliseconds, about 30 seconds. A round starts from true and one
    // missing or unfinished reader turns it false, so the loop ends when the readers of the whole
    // study are complete. Sleeping instead of drawing keeps the presentation from being handled
    // early.
    for (int i = 0; i < 3000 && !decoded; ++i) {
      decoded = true;
      for (const std::string& folder : folders) {
        auto* reader = dynamic_cast<rzImageSDK::rzBinReader*>(registry->findObject(folder));
        decoded = decoded && reader != nullptr && reader->allSlicesLoaded();
      }
      if (!decoded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(decoded) << study;
    // Now frames run and the presentation is handled. A non-zero tool kind says that the panel has
    // presented, and the null activity says that the busy display is gone, which works for both
    // classes through the shared base.
    EXPECT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && KyUI::KyActivity::current() == nullptr; }))
        << study;
    return panel;
  };
  // Gives the panel's own phase button if the layout has one and otherwise adds one under the same
  // name. The title check can thus run on both viewers.
  auto phaseButton = [](viewerSceneBase* panel) {
    auto* button = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btn4DMenu"));
    if (button == nullptr) {
      button = ge::ui::Button::create();
      button->setName("btn4DMenu");
      panel->addChild(button);
    }
    return button;
  };
  // A row is a question with two expected answers. The outcome runs on an opened panel and yields
  // a number, compared with the desktop or tablet column. The study is held by reference, so the
  // strings above must live as long as the table.
  struct Row {
    const char* difference;
    const std::string& study;
    const char* protocol;
    std::function<int(viewerSceneBase*)> outcome;
    int desktop;
    int tablet;
  };
  const Row rows[] = {
      {"the protocol of a complete single series", single, "",
       [](viewerSceneBase* p) { return p->getWindows()->getCurrentWindow()->getProtocol(); }, 4, 1},
      {"the tool kind of a four-dimensional set complete at presentation", phases, "compare4d",
       [](viewerSceneBase* p) {
         EXPECT_TRUE(p->getWindows()->getCurrentWindow()->getSeriesInfo().all4D);
         return p->getToolKind();
       },
       4, 2},
      {"9162: the tool panel is emptied, the protocol kept", single, "",
       [&](viewerSceneBase* p) {
         // The id is read before the notice and compared after it, as neither viewer may change
         // its protocol here. The difference lies in the tool kind: the lambda gives 1 if it
         // became 0, expected on the tablet and not on the desktop.
         const int protocolBefore = p->getProtocolId();
         EXPECT_TRUE(KyNotificationCenter::getInstance()->hasObservers(vmsg::kProtocolChosen, p));
         KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kProtocolChosen, "mpr", p, true);
         frames(3);
         EXPECT_EQ(protocolBefore, p->getProtocolId());
         auto* pad = dynamic_cast<imageViewerPad*>(p);
         if (pad != nullptr) EXPECT_TRUE(pad->getPadToolHolder()->getChildren().empty());
         return p->getToolKind() == 0 ? 1 : 0;
       },
       0, 1},
      {"9164 \"2\": Phase 3 titled and shown", phases, "compare4d",
       [&](viewerSceneBase* p) {
         ge::ui::Button* button = phaseButton(p);
         EXPECT_TRUE(KyNotificationCenter::getInstance()->hasObservers(vmsg::kPhaseChosen, p));
         KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kPhaseChosen, "2", p, true);
         frames(3);
         EXPECT_EQ(3, p->getWindows()->getCurrentWindow()->getPhaseCount());
         const int phase = p->getWindows()->getCurrentWindow()->getCurrentPhase();
         EXPECT_EQ(2, phase);
         EXPECT_EQ("Phase 3", button->getTitleText());
         return button->getTitleText() == "Phase 3" && phase == 2;
       },
       1, 1},
  };
  for (const Row& row : rows)
    for (bool tablet : {false, true}) {
      // Desktop runs first and tablet second for the same row, one panel at a time. Both register
      // readers under the same folder names, so two open panels would share decoded data.
      viewerSceneBase* panel = open(tablet, row.study, row.protocol);
      EXPECT_EQ(tablet ? row.tablet : row.desktop, row.outcome(panel))
          << row.difference << (tablet ? " (tablet)" : " (desktop)");
      panel->removeFromParent();  // its readers go with it: the next panel decodes anew
      frames(2);
      // The folders are parsed again from the row's text, because the panel that knew them is
      // gone. The check stops the test if a reader is left, since the next panel would then start
      // with data already decoded.
      for (const std::string& folder : viewerSceneBase::parseStudyText(row.study))
        ASSERT_EQ(nullptr, registry->findObject(folder)) << folder;
    }
}

TEST_F(TabletViewerGl, EveryCommandRowReachesTheViewerAndMarkedRowsWaitForTheCine) {
  recordingPad* panel = makePanel();
  // Kind 1 is chosen because its tool panel holds the play button, whose tag the test sets by hand
  // below.
  rzImageSDK::rzViewerMulti* viewer = present(panel, 1);
  auto* play = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnCmdPlay"));
  ASSERT_NE(nullptr, play);
  // What each button sends, written out: a command (with its int value), a posted notice
  // (immediate or not), and whether it waits while the cine runs.
  enum Way { kCommand, kIntCommand, kPost, kPostNow };
  // The table is written out here instead of being read from the panel, so a wrong id in the
  // panel's table is noticed. The value counts for the rows sent with an int; in the others it is
  // 0 and not compared.
  const struct Row {
    const char* name;
    Way way;
    int id;
    int value;
    bool waitsForCine;
  } rows[] = {
      {"document", kCommand, 9051, 0, false},        {"btnCmdOriS", kIntCommand, 9072, 1, true},
      {"btnCmdOriI", kIntCommand, 9072, 2, true},    {"btnCmdOriA", kIntCommand, 9072, 3, true},
      {"btnCmdOriP", kIntCommand, 9072, 4, true},    {"btnCmdOriR", kIntCommand, 9072, 5, true},
      {"btnCmdOriL", kIntCommand, 9072, 6, true},    {"btnTile1x1", kPost, 9023, 0, true},
      {"btnTile1x2", kPost, 9024, 0, true},          {"btnTile2x1", kPost, 9025, 0, true},
      {"btnTile2x2", kPost, 9026, 0, true},          {"btnTileAuto", kPost, 9027, 0, true},
      {"btnViewAxial", kPost, 9012, 0, true},        {"btnViewSagittal", kPost, 9013, 0, true},
      {"btnViewCoronal", kPost, 9014, 0, true},      {"btnViewVR", kPost, 9016, 0, true},
      {"btnCmdLine", kPostNow, 9053, 0, true},       {"btnCmdPoint", kPostNow, 9054, 0, true},
      {"btnCmdAngle", kPostNow, 9055, 0, true},      {"btnCmdCircle", kPostNow, 9056, 0, true},
      {"btnCmdPolygon", kPostNow, 9057, 0, true},    {"btnROILabel", kPostNow, 9058, 0, true},
      {"btnROISelection", kPostNow, 9059, 0, true},  {"btnCmdSelection", kCommand, 9041, 0, true},
      {"arrow", kCommand, 9041, 0, true},            {"btnCmdMove", kCommand, 9044, 0, false},
      {"btnCmdZoom", kCommand, 9043, 0, false},      {"btnCmdFlipX", kCommand, 9048, 0, false},
      {"btnCmdFlipY", kCommand, 9049, 0, false},     {"btnCmdRemoveROI", kCommand, 9060, 0, true},
      {"remove", kCommand, 9060, 0, true},           {"btnCmdRotate", kCommand, 9045, 0, false},
      {"btnCmdPlay", kCommand, 9068, 0, false},      {"btnCmdPrior", kCommand, 9069, 0, false},
      {"btnCmdNext", kCommand, 9070, 0, false},
  };
  // No row of the panel's table that sends something goes unchecked.
  std::set<std::string> listed;
  for (const Row& row : rows) listed.insert(row.name);
  // Checks the other direction: a sending row in the panel's table that is absent from the list
  // above fails. Action rows are left out, as they open menus, pages or scenes and have tests of
  // their own.
  for (const imageViewerPad::Command& row : imageViewerPad::commandTable())
    if (row.way != imageViewerPad::Command::kAction) EXPECT_EQ(1u, listed.count(row.name)) << row.name;
  for (bool playing : {true, false}) {
    // Tag 2001 stands for a running cine and 2002 for a stopped one. Setting the tag is enough to
    // make the panel hold back the marked rows, so no cine has to run.
    play->setTag(playing ? 2001 : 2002);
    for (const Row& row : rows) {
      // The button is given a name and nothing else, not even a parent, because onButton picks the
      // row by the sender's name. The recorder is cleared just before, so earlier rows do not
      // count.
      ge::ui::Button* button = ge::ui::Button::create();
      button->setName(row.name);
      recorder->clear();
      panel->onButton(button);
      frames(2);
      std::vector<ViewerEvent> all = recorder->reaching(viewer);
      // One press may send the viewer more than the event asked about. The list is narrowed to the
      // row's id before counting, and the full number appears in the failure text to help with a
      // wrong id.
      std::vector<ViewerEvent> got;
      for (const ViewerEvent& e : all)
        if (e.id == row.id) got.push_back(e);
      // A marked row must leave no trace while the cine runs, and the remaining checks are skipped
      // for it. An unmarked row goes on and has to arrive once, playing or not.
      if (playing && row.waitsForCine) {
        EXPECT_TRUE(got.empty()) << row.name;
        continue;
      }
      ASSERT_EQ(1u, got.size()) << row.name << (playing ? " playing" : "") << ", " << all.size() << " sent";
      const bool isCommand = row.way == kCommand || row.way == kIntCommand;
      EXPECT_EQ(isCommand ? ViewerEvent::kCommand : ViewerEvent::kPost, got[0].kind) << row.name;
      if (row.way == kIntCommand) EXPECT_EQ(row.value, got[0].intValue) << row.name;
      if (!isCommand) EXPECT_EQ(row.way == kPostNow, got[0].immediate) << row.name;
    }
  }
  // The loop called the dispatcher directly; this last step goes through a real click. Clearing
  // first matters, as the play command was already recorded during the loop.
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
  // Kind 1 is the 2D tool panel and kind 3 the other one whose buttons are tried. Some names occur
  // in both, so they are clicked in each panel.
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
      // The tag is set again for each row, after the panel for its kind is shown, since a reloaded
      // panel has a new play button. The kind 3 panel has none, hence the null test.
      if (ge::Node* play = holder->getDescendantByName("btnCmdPlay")) play->setTag(playing ? 2001 : 2002);
      frames(2);
      recorder->clear();
      clickNode(button);
      if (playing && row.blocked) {
        // That something does not happen cannot be polled for, so a fixed half second is given for
        // a wrong event to arrive. The positive case uses runUntil and goes on as soon as it
        // succeeds.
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
  // With the tag at playing, the capture button must not open its menu; the same click after the
  // tag says stopped must. Using one button for both shows that the cine state makes the
  // difference.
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
    // The tool disk is looked up among the scene's children, unlike the menus, which are searched
    // for below the panel. It therefore has to be hidden through the scene as well.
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
  // The values of the last two items are quarter turns in radians, about half of pi in either
  // direction. They travel as text, which is why strings are compared.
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
  // The number of items is compared with the window's phase count and not with a fixed number, and
  // the title is read after a test for an empty list.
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
  // Items are checked down to the message they send: the second one carries "1x2" under 9163 and
  // is addressed to the window manager, not to a viewer.
  auto* second = dynamic_cast<KyUI::KyMenu::menuObject*>(windowMenu->getItems()->at(1));
  EXPECT_EQ("1x2", second->value);
  EXPECT_EQ(9163, second->messageId1);
  EXPECT_EQ(panel->getWindows(), second->target1);

  // The capture menu hangs in the tool holder; the flip menu follows the current window.
  KyUI::KyMenu* capture = panel->showMenu("captureMenu", true);
  ASSERT_NE(nullptr, capture);
  EXPECT_EQ(panel->getPadToolHolder(), capture->getParent());
  KyUI::KyMenu* flipMenu = panel->showMenu("flipMenu", true);
  // The targets are checked item by item, because a menu with a single stale target would send
  // that command to the wrong window.
  for (ge::Ref* item : *flipMenu->getItems())
    EXPECT_EQ(viewer, dynamic_cast<KyUI::KyMenu::menuObject*>(item)->target1);
  // Splitting into 1x2 gives a second window with a viewer of its own. Once index 1 is current,
  // showing the flip menu again has to move its targets to the new viewer.
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, 9163, "1x2", panel->getWindows(), true);
  ASSERT_TRUE(runUntil([&] { return panel->getWindows()->getWindows().size() == 2; }));
  panel->getWindows()->setCurrentIndex(1);
  rzImageSDK::rzViewerMulti* other = panel->currentViewer();
  ASSERT_NE(viewer, other);
  flipMenu = panel->showMenu("flipMenu", true);
  for (ge::Ref* item : *flipMenu->getItems())
    EXPECT_EQ(other, dynamic_cast<KyUI::KyMenu::menuObject*>(item)->target1);
  // The window menu goes to the window manager whichever window is current, so its targets must be
  // the same as before the switch.
  windowMenu = panel->showMenu("windowMenu", true);
  for (ge::Ref* item : *windowMenu->getItems())
    EXPECT_EQ(panel->getWindows(), dynamic_cast<KyUI::KyMenu::menuObject*>(item)->target1);
}

TEST_F(TabletViewerGl, BadgeCounterSelectionAndCapturesOfTheWindowArea) {
  recordingPad* panel = makePanel();
  present(panel, 1);
  ge::Node* favorite = panel->getDescendantByName("favorite");
  ASSERT_NE(nullptr, favorite);
  // The badge is set to 3 and two additions are posted, so it should read 5. The label is a
  // sibling of the favourite button, which is why it is looked up in the button's parent.
  panel->setFavoriteBadge(3);
  for (int i = 0; i < 2; ++i) post(vmsg::kFavoriteAdded, "", 0, nullptr);
  ASSERT_TRUE(runUntil([&] {
    auto* label = dynamic_cast<ge::Label*>(favorite->getParent()->getChildByName("favoriteNodes"));
    return label != nullptr && label->getString() == "5" && label->isVisible();
  }));
  // Zero hides the label but leaves it in the tree, so the next line may look it up without a null
  // test.
  panel->setFavoriteBadge(0);
  EXPECT_FALSE(favorite->getParent()->getChildByName("favoriteNodes")->isVisible());

  // The pending count is addressed by the panel's key. The label appears for 4, at 1024 - 300 =
  // 724 and 768 - 30 = 738, and a count of 0 takes both it and its background away.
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
  // Lists the capture folder sorted by name, so back() is the last name. The iterator is given an
  // error code: a folder that does not exist yet yields an empty list and not an exception.
  auto captured = [&]() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
  };
  // The folder may hold files from earlier captures, so the test waits for one more than before.
  // The short wait after that gives the file time to be written in full before it is read.
  const size_t before = captured().size();
  KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kCaptureArea, nullptr, panel, false);
  ASSERT_TRUE(runUntil([&] { return captured().size() == before + 1; }));
  settle(0.3);
  const auto size = zxtest::run({"identify", "-format", "%m %wx%h", captured().back()});
  // The picture is wider than the window area of 943 x 767: it starts at the column's edge, 1024 -
  // 80 = 944, and takes the full height of 768.
  EXPECT_EQ("JPEG 944x768", size.output);
  // Where it was taken: the picture matches the frame best 80 pixels in from the left.
  ge::Image picture;
  ASSERT_TRUE(picture.initWithImageFile(captured().back()));
  ASSERT_EQ(944, picture.getWidth());
  // The pixel step follows from the file's bit depth, and fewer than three channels would make the
  // grey mean below read past a pixel.
  const int channels = picture.getBitPerPixel() / 8;
  ASSERT_GE(channels, 3);
  auto grey = [&](int x, int row) {
    const unsigned char* q = picture.getData() + (static_cast<size_t>(row) * picture.getWidth() + x) * channels;
    return (q[0] + q[1] + q[2]) / 3;
  };
  int bestShift = -1;
  double best = 1e300;
  // Tries each offset from 0 to 120 and keeps the one with the smallest sum of grey differences.
  // The picture's columns stop below 944 - 120 = 824, so x + shift stays inside both the picture
  // and the frame for every offset.
  for (int shift = 0; shift <= 120; ++shift) {
    double sum = 0;
    for (int row = 200; row < 568; row += 4)
      for (int x = 0; x < 944 - 120; x += 2) {
        // Picture rows count from the top and frame rows from the bottom, so the row is turned
        // over: picture row 200 is frame row 767 - 200 = 567.
        const Pixel f = at(x + shift, kPadH - 1 - row);
        sum += std::abs(grey(x, row) - (f.r + f.g + f.b) / 3);
      }
    if (sum < best) {
      best = sum;
      bestShift = shift;
    }
  }
  EXPECT_EQ(80, bestShift);
}

TEST_F(TabletViewerGl, DicomCaptureIsReadableWithItsOwnInstanceAndRaisesTheBadge) {
  const std::string folder = writeCt("src", 4);
  // The study database gives the data root the capture is written under.
  dataService* service = dataService::getInstance();
  // The store server is bound to the loopback address and given a free port, so the test neither
  // listens to the network nor collides with another service. Both are set before the database is
  // first checked as open.
  service->getDicomDB()->setServerBindAddress("127.0.0.1");
  service->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  ASSERT_TRUE(service->getDicomDB()->isOpened());
  recordingPad* panel = makePanel();
  present(panel, 1);
  panel->setFavoriteBadge(1);
  std::vector<int16_t> samples(64 * 64);
  // A ramp across the 64 columns, the same in each row: it runs from -100 in column 0 to 63 * 10 -
  // 100 = 530 in column 63.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 64 * 10 - 100);
  auto* slice = new rzImageSDK::rzSlice();
  slice->columns = slice->rows = 64;
  slice->pixelType = rzImageSDK::kPixelInt16;
  // The slice points into the local vector and does not own the samples. The vector has to stay
  // alive until the capture is written, which the wait for the saved notice covers.
  slice->pixels = samples.data();
  // The slice names a file from the generated series. The written capture is later compared with
  // that same file.
  slice->name = folder + "/ct0.dcm";
  slice->windowWidth = 400;
  slice->windowCenter = 40;
  auto* data = new KyUI::KyNotificationData();
  data->setNotificationKey(panel->getNotificationKey(), nullptr);
  data->setData(slice);
  // The scope is null, so the key in the data is what addresses this panel.
  KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kSaveView, data, nullptr, false);
  data->release();
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kFavoriteSaved).empty(); }));
  // The notice that the capture was saved carries the path of the new file. The test reads it from
  // there and does not need to know how the name is made.
  const std::string path = recorder->posts(vmsg::kFavoriteSaved)[0].text;
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  const auto written = zxdcm::dumpDataset(path);
  const auto source = zxdcm::dumpDataset(folder + "/ct0.dcm");
  ASSERT_FALSE(written.empty());
  // In DICOM (0008,0018) is the SOP Instance UID and (0028,0010) the number of rows. The capture
  // must not share the UID with its source, as two objects with one UID would count as the same
  // image.
  EXPECT_NE(source.at("(0008,0018)"), written.at("(0008,0018)"));
  EXPECT_NE(std::string::npos, written.at("(0028,0010)").find("64"));
  ge::Node* favorite = panel->getDescendantByName("favorite");
  ASSERT_TRUE(runUntil([&] {
    auto* label = dynamic_cast<ge::Label*>(favorite->getParent()->getChildByName("favoriteNodes"));
    return label != nullptr && label->getString() == "2";
  }));
  // A find result of 0 means that the path begins with the data root's favourites folder; a match
  // further along would not do.
  EXPECT_EQ(0u, path.find(service->getDicomDB()->getDataRoot() + "favorite/"));
  // The panel goes first and gets two frames to finish, and then the service is destroyed. The
  // reverse order could leave the panel using a service that no longer exists.
  panel->removeFromParent();
  frames(2);
  dataService::destroyInstance();
}

}  // namespace

namespace {

// Runs the scene factory for several device and orientation settings and recognises the viewer by
// the name of the child it finds.
TEST_F(TabletViewerGl, TheDeviceDecidesWhichViewerTheStudyListOpens) {
  struct Case {
    int device;
    bool portrait;
    const char* panel;
  };
  // Orientation matters for device 2 alone: upright gives the phone viewer, lying flat the desktop
  // one. Device 0 gives the desktop viewer in both orientations, and device 1 the tablet.
  const Case cases[] = {{0, false, "imageViewPC"}, {0, true, "imageViewPC"}, {1, false, "imageViewPad"},
                        {2, true, "imageViewer"}, {2, false, "imageViewPC"}};
  const std::string study = "{\"num\":2,\"series1\":\"p/s1\",\"series2\":\"p/s2\"}";
  for (const Case& c : cases) {
    KyUI::TEST_setDeviceKind(c.device);
    AppConfig::TEST_setPortraitLayout(c.portrait);
    ge::Scene* made = createViewerScene(study, "mpr", screenLinks());
    // The overrides are process-wide, so they are set back straight after the scene is made and
    // before the first ASSERT. A failing case then does not change the device for later tests.
    KyUI::TEST_setDeviceKind(0);
    AppConfig::TEST_setPortraitLayout(false);
    ASSERT_NE(nullptr, made) << c.device;
    // The scene is not run by the director, so the test holds its own reference while it looks
    // inside. The release after the checks and the frame that follows let it go before the next
    // case.
    made->retain();
    ge::Node* panel = made->getChildByName(c.panel);
    ASSERT_NE(nullptr, panel) << c.device << " " << c.portrait;
    if (auto* pad = dynamic_cast<imageViewerPad*>(panel)) {
      EXPECT_EQ(4, pad->getProtocolId());  // setProtocol and setProtocolName are one
      EXPECT_EQ((std::vector<std::string>{"p/s1", "p/s2"}), pad->getSeriesFolders());
    }
    // The phone viewer works on one series, so out of the study's two it takes the first.
    if (auto* phone = dynamic_cast<imageViewer*>(panel)) EXPECT_EQ("p/s1", phone->getSeriesPath());
    made->release();
    frames(1);
  }
}

}  // namespace

// ---- real clicks on every row and menu item -------------------------------------------------

namespace {

using PadCommand = imageViewerPad::Command;

// The command rows whose buttons the tablet's layouts do not hold, by real clicks on buttons
// of their names wired as the layouts' are: playing, the marked rows send nothing.
TEST_F(TabletViewerGl, RealClicksOnTheOtherCommandRowsReachTheViewerAndMarkedOnesWaitForTheCine) {
  recordingPad* panel = makePanel();
  present(panel, 1);
  // Collects the row names that some layout already has a button for, as those are clicked
  // elsewhere. Kind 1 comes last in the loop so that its panel, with the play button, is the one
  // left standing.
  std::set<std::string> inLayouts;
  for (int kind : {3, 1}) {
    panel->showToolPanel(kind);
    for (const PadCommand& row : imageViewerPad::commandTable())
      if (panel->getDescendantByName(row.name) != nullptr) inLayouts.insert(row.name);
  }
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  auto* play = dynamic_cast<ge::ui::Button*>(panel->getPadToolHolder()->getDescendantByName("btnCmdPlay"));
  ASSERT_NE(nullptr, play);
  std::vector<const PadCommand*> rows;
  std::vector<ge::Vec2> points;
  for (const PadCommand& row : imageViewerPad::commandTable()) {
    if (row.way == PadCommand::kAction || inLayouts.count(row.name) != 0) continue;
    // The automatic tiling's first use shows a message box: clicked last.
    if (std::string(row.name) == "btnTileAuto") continue;
    rows.push_back(&row);
  }
  // The automatic tiling was passed over above and is added here at the end, so its message box
  // cannot take the clicks meant for the rows after it.
  for (const PadCommand& row : imageViewerPad::commandTable())
    if (std::string(row.name) == "btnTileAuto") rows.push_back(&row);
  // A floor on the number of rows: if the filter above dropped too many, the loops below would
  // pass with little checked.
  ASSERT_GE(rows.size(), 30u);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Places the buttons in a grid of eight per line, 100 points apart across and 80 down, so the
    // 40-point squares do not overlap and stay right of the tool column. Button 9 is at 140 + 100
    // = 240 and 700 - 80 = 620.
    const ge::Vec2 at(140.f + static_cast<float>(i % 8) * 100.f, 700.f - static_cast<float>(i / 8) * 80.f);
    rowButton(panel, rows[i]->name, at);
    points.push_back(at);
  }
  // Playing comes first and stopped second, and the whole set is clicked in one go each time. The
  // recorder is cleared between the passes and the events are sorted out by row afterwards.
  for (bool playing : {true, false}) {
    play->setTag(playing ? 2001 : 2002);
    frames(2);
    recorder->clear();
    clickPoints(points);
    settle(0.3);
    const std::vector<ViewerEvent> events = recorder->reaching(viewer);
    for (const PadCommand* row : rows) {
      std::vector<ViewerEvent> got;
      // The orientation buttons share one command id and differ in the int value, so the value
      // must match as well. By id alone each of them would count six events.
      for (const ViewerEvent& e : events)
        if (e.id == row->id && (row->way != PadCommand::kIntCommand || e.intValue == row->value)) got.push_back(e);
      if (playing && row->blocked) {
        EXPECT_TRUE(got.empty()) << row->name << " while playing";
        continue;
      }
      ASSERT_EQ(1u, got.size()) << row->name << (playing ? " playing" : "");
      const bool command = row->way == PadCommand::kCommand || row->way == PadCommand::kIntCommand;
      EXPECT_EQ(command ? ViewerEvent::kCommand : ViewerEvent::kPost, got[0].kind) << row->name;
      if (!command) {
        EXPECT_EQ(row->way == PadCommand::kPostNow, got[0].immediate) << row->name;
        // A posted notice must name the panel as its sender, not the button that was clicked.
        EXPECT_EQ(static_cast<int>(panel->getObjectID()), got[0].senderId) << row->name;
      }
    }
  }
}

// The action rows: the menus and tool-disk pages they open, where; scenes pushed and popped;
// the phase buttons on a series of two phases.
TEST_F(TabletViewerGl, RealClicksOnTheActionRowsOpenTheirMenusPagesAndScenes) {
  // A series through the loading thread: "view" opens its page only over complete readers.
  recordingPad* panel = makePanel(writeCt("ct", 8));
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); }));
  ge::Node* holder = panel->getPadToolHolder();
  ge::Node* root = panel->getChildByName("root");
  ASSERT_NE(nullptr, root);
  // Waits until the menu exists and is visible, then returns it. On a timeout it reports the
  // menu's name and gives back nullptr or a hidden menu, so callers test the pointer before using
  // it.
  auto shownMenu = [&](const char* name) {
    KyUI::KyMenu* menu = nullptr;
    EXPECT_TRUE(runUntil([&] {
      menu = dynamic_cast<KyUI::KyMenu*>(panel->getDescendantByName(name));
      return menu != nullptr && menu->isVisible();
    })) << name;
    return menu;
  };
  // Removes the menu instead of hiding it, so it can neither take the next touch nor be found by
  // the next search for its name.
  auto closeMenu = [&](KyUI::KyMenu* menu) {
    if (menu != nullptr) menu->removeFromParent();
    frames(2);
  };
  auto clickAt = [&](const ge::Vec2& at) { clickPoints({at}); };

  // Menus of made buttons (their rows have no button in the layouts), placed by the button.
  struct MenuRow {
    const char* button;
    const char* menu;
    bool inHolder;
  };
  // The last member says where the menu should hang: directly in the panel or in the tool holder.
  // This decides the coordinate system in which its position is checked.
  const MenuRow menuRows[] = {{"btnCmdWindowArrow", "windowMenu", false},
                              {"btnCmdProtocalArrow", "protocalMenu", false},
                              {"btnCmdWL", "windowLevelMenu", true},
                              {"btnCmdWLOpaticy", "opacityMenu", true},
                              {"btnCmdCapture", "captureMenu", true}};
  const ge::Vec2 at(500, 500);
  for (const MenuRow& row : menuRows) {
    ge::ui::Button* button = rowButton(panel, row.button, at);
    frames(2);
    clickAt(at);
    KyUI::KyMenu* menu = shownMenu(row.menu);
    ASSERT_NE(nullptr, menu) << row.button;
    EXPECT_EQ(row.inHolder ? holder : static_cast<ge::Node*>(panel), menu->getParent()) << row.menu;
    const ge::Vec2 p = menu->getPosition();
    // The button's place in the node the menu hangs in: the holder's content scrolls.
    const ge::Vec2 b = menu->getParent()->convertToNodeSpace(panel->convertToWorldSpace(at));
    if (std::string(row.menu) == "windowLevelMenu") {
      const int kind = panel->getToolKind();
      // The distance below the button depends on the tool kind, 100 points for kinds 1 and 3 and
      // 20 for the others, and x is fixed at 20. The kind comes from the panel because loading
      // chose it.
      EXPECT_EQ(ge::Vec2(20, b.y - (kind == 1 || kind == 3 ? 100 : 20)), p) << kind;
    } else if (std::string(row.menu) == "opacityMenu") {
      EXPECT_EQ(ge::Vec2(b.x, b.y + 20), p);
    } else if (std::string(row.menu) == "captureMenu") {
      EXPECT_EQ(ge::Vec2(80, b.y + 20), p);
      // On the screen: 20 points above the button's place.
      EXPECT_NEAR(panel->convertToWorldSpace(at).y + 20, menu->convertToWorldSpace(ge::Vec2::ZERO).y, 0.5f);
    } else {
      // The column's menus open at the column's edge and reach down from the button, so their
      // origin is the button's height less the menu's height.
      EXPECT_EQ(ge::Vec2(80, at.y - menu->getMenuHeight()), p) << row.menu;
    }
    closeMenu(menu);
    // The next row puts its button at the same point. One left behind could catch that click and
    // open the wrong menu.
    button->removeFromParent();
  }

  // The layouts' buttons not clicked elsewhere: the tool disk's pages at the column's edge.
  struct PageRow {
    const char* button;
    int page;
  };
  for (const PageRow& row : {PageRow{"layout", toolDisk::kLayout}, PageRow{"roi", toolDisk::kMeasure},
                             PageRow{"view", toolDisk::kView}}) {
    // A page button may be in the tool panel or in the fixed column. The holder is searched first
    // and the root second.
    ge::Node* button = holder->getDescendantByName(row.button);
    if (button == nullptr) button = root->getDescendantByName(row.button);
    ASSERT_NE(nullptr, button) << row.button;
    clickNode(button);
    toolDisk* disk = nullptr;
    ASSERT_TRUE(runUntil([&] {
      disk = dynamic_cast<toolDisk*>(scene->getChildByName("toolDisk"));
      return disk != nullptr && disk->isVisible() && disk->getPage() == row.page;
    })) << row.button;
    EXPECT_FLOAT_EQ(80.f, disk->getPositionX()) << row.button;
    disk->setVisible(false);
    frames(2);
  }
  // The column's protocol button and the series chooser.
  clickNode(root->getDescendantByName("btnCmdProtocal"));
  closeMenu(shownMenu("protocalMenu"));
  clickNode(root->getDescendantByName("btnCmdChoosePatient"));
  ge::Node* chooser = nullptr;
  ASSERT_TRUE(runUntil([&] {
    // The chooser has no fixed name to look for, so a scene child counts if it contains the series
    // list or is a response window.
    for (ge::Node* child : scene->getChildren())
      if (child->getDescendantByName("seriesList") != nullptr || dynamic_cast<KyUI::KyResponseWindow*>(child))
        chooser = child;
    return chooser != nullptr;
  }));
  chooser->removeFromParent();
  frames(2);

  // Favourites: both buttons push the favourites scene over the viewer.
  ge::ui::Button* favourites = rowButton(panel, "btnCmdFavorite", at);
  // The same check runs for the made button and for the column's own. After each one the pushed
  // scene is popped again, and the test waits for its own scene to be running before the next
  // click.
  for (ge::Node* button : {static_cast<ge::Node*>(favourites), root->getDescendantByName("favorite")}) {
    ASSERT_NE(nullptr, button);
    frames(2);
    clickNode(button);
    ASSERT_TRUE(runUntil([&] { return director->getRunningScene() != scene; })) << button->getName();
    const auto& children = director->getRunningScene()->getChildren();
    EXPECT_TRUE(std::any_of(children.begin(), children.end(),
                            [](ge::Node* n) { return dynamic_cast<favoriteList*>(n) != nullptr; }))
        << button->getName();
    director->popScene();
    ASSERT_TRUE(runUntil([&] { return director->getRunningScene() == scene; }));
  }
  favourites->removeFromParent();

  // The phase buttons on a series of two phases; without phases they do nothing.
  ge::ui::Button* menuButton = rowButton(panel, "btn4DMenu", ge::Vec2(500, 400));
  ge::ui::Button* next = rowButton(panel, "btn4DNext", ge::Vec2(600, 400));
  ge::ui::Button* prior = rowButton(panel, "btn4DPrior", ge::Vec2(400, 400));
  frames(2);
  // The window still holds the loaded series without phases. Both clicks must be without effect:
  // no menu, and the current phase stays 0. The two-phase series replaces it afterwards.
  clickAt(centreOf(menuButton));
  clickAt(centreOf(next));
  settle(0.3);
  EXPECT_EQ(nullptr, panel->getDescendantByName("phaseMenu"));
  EXPECT_EQ(0, panel->getWindows()->getCurrentWindow()->getCurrentPhase());
  presentPhases(panel);
  rzImageSDK::appManager* window = panel->getWindows()->getCurrentWindow();
  ASSERT_EQ(2, window->getPhaseCount());
  struct PhaseStep {
    ge::ui::Button* button;
    int phase;
    std::string title;
  };
  // At the last phase "next" and at the first "prior" change nothing.
  const PhaseStep steps[] = {{next, 1, "Phase 2"}, {next, 1, "Phase 2"}, {prior, 0, "Phase 1"}, {prior, 0, "Phase 1"}};
  // The steps run in order and build on each other: 0 to 1, stay at 1, back to 0, stay at 0. The
  // title is the index plus one, and the repeated steps show that the phase does not wrap around.
  for (const PhaseStep& step : steps) {
    clickAt(centreOf(step.button));
    EXPECT_EQ(step.phase, window->getCurrentPhase()) << step.button->getName();
    EXPECT_EQ(step.title, menuButton->getTitleText()) << step.button->getName();
  }
  clickAt(centreOf(menuButton));
  KyUI::KyMenu* phases = shownMenu("phaseMenu");
  ASSERT_NE(nullptr, phases);
  const ge::Vec2 world = menuButton->getWorldPosition();
  // The phase menu opens to the left of its button and below it: its width and height are
  // subtracted from the button's place in the window.
  EXPECT_EQ(ge::Vec2(world.x - phases->getMenuSize().width, world.y - phases->getMenuHeight()), phases->getPosition());
  closeMenu(phases);

  // "goBack" pops the viewer's own scene.
  ge::Scene* second = ge::Scene::create();
  recordingPad* other = recordingPad::make();
  other->setContentSize(ge::Size(kPadW, kPadH));
  other->buildLayout();
  second->addChild(other);
  director->pushScene(second);
  ASSERT_TRUE(runUntil([&] { return director->getRunningScene() == second; }));
  frames(2);
  clickNode(other->getDescendantByName("goBack"));
  EXPECT_TRUE(runUntil([&] { return director->getRunningScene() == scene; }));
}

// Every item of the tablet's menus, picked by a real click, posts its message with its value
// and the panel's key to its target, and closes its menu.
TEST_F(TabletViewerGl, RealClicksOnEveryMenuItemReachTheirTargets) {
  recordingPad* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = presentPhases(panel);
  rzImageSDK::winManager* windows = panel->getWindows();
  // The recorder keeps the ids of senders and targets, not pointers, so the objects' ids are taken
  // here for comparison.
  const int panelId = static_cast<int>(panel->getObjectID());
  const int windowsId = static_cast<int>(windows->getObjectID());
  const int viewerId = static_cast<int>(viewer->getObjectID());
  // What one item has to send: the message, its text and the id of the target. A scope of 0 stands
  // for a notice without a target.
  struct Expect {
    int id;
    std::string value;
    int scope;
  };
  std::vector<Expect> presets;
  for (const windowPreset& p : panel->getPresets()) {
    std::string json;
    // The expected text is built with the same JSON helper and in the order width, then level,
    // because the value is compared as a whole string.
    KyUI::UIJson::setJsonFloat(json, "ww", p.width, true);
    KyUI::UIJson::setJsonFloat(json, "wl", p.level, true);
    presets.push_back({9035, json, viewerId});
  }
  ASSERT_EQ(9u, presets.size());
  std::vector<Expect> levels = {{9029, "", viewerId}, {9042, "", viewerId}, {9028, "", viewerId}};
  levels.insert(levels.end(), presets.begin(), presets.end());
  std::vector<rzImageSDK::rzProtocolEntry> entries;
  const rzImageSDK::rzSeriesInfo& info = windows->getCurrentWindow()->getSeriesInfo();
  // The protocol items depend on the series, so the window is asked for its own list. This happens
  // before the loop, as the later menus change the windows.
  windows->getCurrentWindow()->listProtocols(&entries, info.seriesCount, info.sliceTotal);
  ASSERT_FALSE(entries.empty());
  std::vector<Expect> protocols;
  for (const auto& entry : entries) protocols.push_back({9162, entry.type, windowsId});
  struct MenuCase {
    const char* name;
    std::vector<Expect> items;
  };
  // The protocol and layout menus change the windows: last.
  const MenuCase menus[] = {
      {"flipMenu", {{9049, "", viewerId}, {9048, "", viewerId}, {9050, "1.5708", viewerId}, {9050, "-1.5708", viewerId}}},
      {"opacityMenu", {{9032, "", viewerId}, {9033, "", viewerId}, {9034, "", viewerId}}},
      {"windowLevelMenu", levels},
      {"captureMenu", {{9038, "", panelId}, {9039, "", panelId}, {9040, "", panelId}}},
      {"dcmMenu", {{9079, "", 0}, {9080, "", 0}, {9081, "", panelId}}},
      {"phaseMenu", {{9164, "0", panelId}, {9164, "1", panelId}}},
      {"protocalMenu", protocols},
      {"windowMenu",
       {{9163, "1x1", windowsId}, {9163, "1x2", windowsId}, {9163, "2x1", windowsId}, {9163, "1x3", windowsId},
        {9163, "3x1", windowsId}}},
  };
  for (const MenuCase& m : menus) {
    for (size_t i = 0; i < m.items.size(); ++i) {
      const Expect& e = m.items[i];
      // Picking an item closes the menu, so it is shown anew for each one. The fixed position
      // keeps its rows on the screen wherever it would have opened.
      KyUI::KyMenu* menu = panel->showMenu(m.name, true);
      ASSERT_NE(nullptr, menu) << m.name;
      menu->setPosition(ge::Vec2(300, 100));
      frames(1);  // touches reach a node once it has been drawn
      ASSERT_EQ(m.items.size(), menu->getItems()->size()) << m.name;
      KyUI::KyTableViewCell* cell = menu->getList()->cellAtIndex(static_cast<int>(i));
      ASSERT_NE(nullptr, cell) << m.name << " " << i;
      // The recorder is not cleared here. The count before the click is kept, and the new event is
      // the one at that index, even where several items share a message id.
      const size_t before = recorder->posts(e.id).size();
      // Half a row above the cell's origin, the middle of the list across.
      const ge::Vec2 c(centreOf(menu->getList()).x,
                       cell->convertToWorldSpace(ge::Vec2::ZERO).y + menu->getRowHeight() / 2);
      clickPoints({c});
      ASSERT_TRUE(runUntil([&] { return recorder->posts(e.id).size() > before; })) << m.name << " " << i;
      const ViewerEvent got = recorder->posts(e.id)[before];
      EXPECT_EQ(e.value, got.text) << m.name << " " << i;
      EXPECT_EQ(e.scope, got.targetId) << m.name << " " << i;
      EXPECT_EQ(panel->getNotificationKey(), got.key) << m.name << " " << i;
      EXPECT_TRUE(got.immediate) << m.name << " " << i;
      EXPECT_TRUE(runUntil([&] { return panel->getDescendantByName(m.name) == nullptr; })) << m.name << " closes";
      // The side windows some items open (editor, tag list) go again.
      for (ge::Node* child : std::vector<ge::Node*>(panel->getChildren().begin(), panel->getChildren().end()))
        if (dynamic_cast<KyUI::KyResponseWindow*>(child) != nullptr) child->removeFromParent();
    }
  }
  // The last layout item made three windows.
  EXPECT_EQ(3u, windows->getWindows().size());
}

// Every menu a real click on its button opens lies wholly on the screen.
TEST_F(TabletViewerGl, MenusOpenedByRealClicksLieOnTheScreen) {
  recordingPad* panel = makePanel();
  presentPhases(panel);
  // Pairs of button and menu, tried in turn on whatever the layouts offer. A pair whose button is
  // missing, hidden or off the screen is passed over.
  const char* const buttons[][2] = {
      {"btnCmdWindow", "windowMenu"}, {"btnCmdProtocal", "protocalMenu"}, {"btnCmdCapture", "captureMenu"},
      {"btnCmdWL", "windowLevelMenu"}, {"btnCmdWLOpaticy", "opacityMenu"}, {"btnFlip", "flipMenu"},
      {"btn4DMenu", "phaseMenu"}};
  int checked = 0;
  for (const auto& b : buttons) {
    ge::Node* button = panel->getDescendantByName(b[0]);
    if (button == nullptr) continue;
    bool shown = true;
    // A node can be visible itself while one of its parents is hidden, so the whole chain up to
    // the scene is followed.
    for (ge::Node* n = button; n != nullptr; n = n->getParent()) shown = shown && n->isVisible();
    if (!shown) continue;
    float box[4];
    worldBox(button, box);
    // A button partly outside the window could not be hit reliably at its centre, so it is skipped
    // before the click.
    if (box[0] < 0 || box[1] < 0 || box[0] + box[2] > kPadW || box[1] + box[3] > kPadH) continue;
    clickPoints({centreOf(button)});
    KyUI::KyMenu* menu = nullptr;
    ASSERT_TRUE(runUntil([&] {
      menu = dynamic_cast<KyUI::KyMenu*>(panel->getDescendantByName(b[1]));
      return menu != nullptr && menu->isVisible();
    })) << b[0];
    frames(1);
    float list[4];
    // The list inside the menu is measured, as that is what the user sees. One point of slack on
    // each side allows for rounding.
    worldBox(menu->getList(), list);
    EXPECT_GE(list[0], -1.f) << b[1];
    EXPECT_GE(list[1], -1.f) << b[1];
    EXPECT_LE(list[0] + list[2], kPadW + 1.f) << b[1];
    EXPECT_LE(list[1] + list[3], kPadH + 1.f) << b[1];
    menu->removeFromParent();
    frames(1);
    ++checked;
  }
  // Since pairs may be skipped, at least three must have been checked; without this the test could
  // pass having opened nothing.
  EXPECT_GE(checked, 3);
}

// A line drawn by a real drag is selected: the tool panel's remove button and caption show,
// and a real click on the button removes the line and hides them again.
TEST_F(TabletViewerGl, ASelectedMeasurementShowsTheRemoveButtonWhoseClickRemovesIt) {
  recordingPad* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 1);
  ge::Node* holder = panel->getPadToolHolder();
  ge::Node* remove = holder->getDescendantByName("remove");
  ge::Node* caption = holder->getDescendantByName("lang.txt.22");
  ASSERT_NE(nullptr, remove);
  ASSERT_NE(nullptr, caption);
  EXPECT_FALSE(remove->isVisible());
  // The made line button sits near the upper right corner, away from the drag from (400, 300) to
  // (600, 420), so it does not get in the way of the drawing.
  const ge::Vec2 lineButton(960, 700);
  rowButton(panel, "btnCmdLine", lineButton);
  frames(2);
  clickPoints({lineButton});
  dragPoints(ge::Vec2(400, 300), ge::Vec2(600, 420));
  // No notice is posted by the test: the button has to appear because the viewer reports the new
  // line as selected. The failure text shows the interaction state, which must then be non-zero.
  ASSERT_TRUE(runUntil([&] { return remove->isVisible(); })) << "selection " << viewer->getInteractionState();
  EXPECT_TRUE(caption->isVisible());
  EXPECT_NE(0, viewer->getInteractionState());
  recorder->clear();
  clickNode(remove);
  EXPECT_TRUE(runUntil([&] {
    for (const ViewerEvent& e : recorder->reaching(viewer))
      if (e.kind == ViewerEvent::kCommand && e.id == 9060) return true;
    return false;
  }));
  // The command's arrival does not yet prove that the line is gone. The button and caption must
  // hide again, and the interaction state must return to 0.
  EXPECT_TRUE(runUntil([&] { return !remove->isVisible() && !caption->isVisible(); }));
  EXPECT_EQ(0, viewer->getInteractionState());
}

// The cine started and stopped by real clicks on the play button: the viewer's play state
// marks the button, and while it runs the marked rows send nothing.
TEST_F(TabletViewerGl, ARealCineMarksThePlayButtonAndHoldsTheMarkedRows) {
  recordingPad* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 1);
  ge::Node* holder = panel->getPadToolHolder();
  ge::Node* play = holder->getDescendantByName("btnCmdPlay");
  ASSERT_NE(nullptr, play);
  // Counts the commands of one id that reached the viewer since the last clear, so that a command
  // sent twice is noticed too.
  auto commands = [&](int id) {
    int n = 0;
    for (const ViewerEvent& e : recorder->reaching(viewer))
      if (e.kind == ViewerEvent::kCommand && e.id == id) ++n;
    return n;
  };
  clickNode(play);
  // The tag is not set by hand here. It changes when the viewer reports that it is playing, which
  // closes the circle from click to command to state to button.
  ASSERT_TRUE(runUntil([&] { return play->getTag() == 2001; })) << "the cine never reported playing";
  recorder->clear();
  // The marked button is clicked before the unmarked one. Once the second command has arrived the
  // first click has been dealt with as well, so its absence can be checked without a fixed wait.
  clickNode(holder->getDescendantByName("arrow"));     // marked
  clickNode(holder->getDescendantByName("document"));  // not marked
  ASSERT_TRUE(runUntil([&] { return commands(9051) == 1; }));
  EXPECT_EQ(0, commands(9041));
  clickNode(play);
  ASSERT_TRUE(runUntil([&] { return play->getTag() == 2002; })) << "the cine never reported stopping";
  clickNode(holder->getDescendantByName("arrow"));
  // One arrival after the stop also shows that the click made during the cine was dropped and not
  // kept for later; otherwise there would be two.
  EXPECT_TRUE(runUntil([&] { return commands(9041) == 1; }));
}

}  // namespace
