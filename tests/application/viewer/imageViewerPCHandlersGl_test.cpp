// The desktop viewer's side-panel and relay handlers, each checked by what it leaves on
// the screen or in the views: the window/level editor, the tag list, the series chooser,
// the oblique locator's relays, the oblique plane, the quick tool bar, the tool disk's
// view page and the phase buttons of a merged 4D set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "application/browsing/selectSeries.h"
#include "application/viewer/imageViewerPC.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/dcmInfoList.h"
#include "application/viewtools/editWW.h"
#include "application/viewtools/obliqueLocator.h"
#include "application/viewtools/quickTool.h"
#include "application/viewtools/toolDisk.h"
#include "engine/2d/Scene.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzEditMsg.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/UIScrollViewBase.h"
#include "tests/application/support/viewerRecorderMulti.h"
#include "tests/application/viewtools/ViewToolsGl.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"

namespace {

using KyUI::KyNotificationCenter;
using zxtest::ViewerEvent;

// The panel with the commands that reach the current viewer recorded.
class handlerProbePC : public imageViewerPC {
 public:
  static handlerProbePC* make() {
    auto* p = new handlerProbePC();
    if (!p->init()) {
      delete p;
      return nullptr;
    }
    p->autorelease();
    return p;
  }
  /// As while a provisional presentation waits for its series.
  void setLoading(bool value) { loading = value; }

 protected:
  void deliverCommand(rzImageSDK::rzViewerMulti* viewer, int id, KyUI::KyNotificationData* data) override {
    if (auto* r = zxtest::viewerRecorder::current()) r->recordCommand(viewer, id, data);
    imageViewerPC::deliverCommand(viewer, id, data);
  }
};

template <class T>
T* findBelowOfType(ge::Node* node) {
  if (node == nullptr) return nullptr;
  if (auto* hit = dynamic_cast<T*>(node)) return hit;
  for (ge::Node* child : node->getChildren())
    if (T* hit = findBelowOfType<T>(child)) return hit;
  return nullptr;
}

class ViewerHandlersGl : public viewtoolstest::ViewToolsGl {
 protected:
  void SetUp() override {
    ViewToolsGl::SetUp();
    if (HasFatalFailure()) return;
    obliqueLocator::TEST_setViewerFactory([] { return zxtest::recordingViewerMulti::create(); });
  }
  void TearDown() override {
    obliqueLocator::TEST_setViewerFactory(nullptr);
    ViewToolsGl::TearDown();
  }
  handlerProbePC* makePanel(const std::string& study = "{}") {
    handlerProbePC* panel = handlerProbePC::make();
    panel->setContentSize(ge::Size(viewtoolstest::kW, viewtoolstest::kH));
    panel->buildLayout();
    panel->setName("imageViewPC");
    panel->loadStudy(study);
    scene->addChild(panel);
    return panel;
  }
  // A generated CT volume in the current window (mpr unless said), its viewer a child of
  // the panel.
  rzImageSDK::rzViewerMulti* present(handlerProbePC* panel, int protocol = 4) {
    rzImageSDK::rzImageData* data = makeCtVolume();
    rzImageSDK::appManager* window = panel->getWindows()->getCurrentWindow();
    window->setSingleSeries(data, window->getRect(), protocol);
    data->release();
    rzImageSDK::rzViewerMulti* viewer = window->getViewer();
    if (viewer->getParent() == nullptr) panel->addChild(viewer);
    panel->createToolPanel(2);
    frames(3);
    return viewer;
  }
  void postKeyed(int id, const std::string& text, int key, ge::Ref* object, ge::Ref* scope) {
    auto* data = new KyUI::KyNotificationData();
    data->setString(text);
    data->setNotificationKey(key, nullptr);
    if (object != nullptr) data->setObject(object);
    KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, scope, false);
    data->release();
  }
  std::vector<ViewerEvent> commandsTo(const ge::Ref* viewer, int id) const {
    std::vector<ViewerEvent> out;
    for (const ViewerEvent& e : recorder->reaching(viewer))
      if (e.kind == ViewerEvent::kCommand && e.id == id) out.push_back(e);
    return out;
  }
  // The panel's direct children that hold a node of the name.
  static int childrenHolding(ge::Node* panel, const std::string& name) {
    int n = 0;
    for (ge::Node* child : panel->getChildren())
      if (child->getName() == name || child->getDescendantByName(name) != nullptr) ++n;
    return n;
  }
  static std::string fieldText(ge::Node* holder, const std::string& name) {
    auto* field = dynamic_cast<KyUI::KyTextField*>(holder->getDescendantByName(name));
    return field != nullptr ? field->getString() : "<none>";
  }
};

TEST_F(ViewerHandlersGl, WindowTextOpensOneEditorThatAnswersThePanel) {
  handlerProbePC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel);
  viewer->setWindowLevel(350, 45);
  // The viewer's window/level text reposts 9029 to its parent, the panel.
  viewer->command(vmsg::kOpenWindowEditor, nullptr, nullptr);
  ASSERT_TRUE(runUntil([&] { return childrenHolding(panel, "editWW_view") == 1; }));
  ge::Node* holder = nullptr;
  for (ge::Node* child : panel->getChildren())
    if (child->getDescendantByName("editWW_view") != nullptr) holder = child;
  EXPECT_EQ("350", fieldText(holder, "editWW"));
  EXPECT_EQ("45", fieldText(holder, "editWL"));
  frames(2);
  saveFrame("viewer_handlers_editor");
  // A second press while it is open opens no second editor.
  viewer->command(vmsg::kOpenWindowEditor, nullptr, nullptr);
  settle(0.3);
  EXPECT_EQ(1, childrenHolding(panel, "editWW_view"));
  // Its answer carries the panel's key and reaches the viewer.
  auto* editor = dynamic_cast<editWW*>(holder->getDescendantByName("editWW_view"));
  ASSERT_NE(nullptr, editor);
  dynamic_cast<KyUI::KyTextField*>(holder->getDescendantByName("editWW"))->setString("120");
  recorder->clear();
  ASSERT_TRUE(editor->applyValues());
  ASSERT_TRUE(runUntil([&] { return !commandsTo(viewer, vmsg::kApplyWindowLevel).empty(); }));
  float width = 0, level = 0;
  ASSERT_TRUE(viewer->getWindowLevel(&width, &level));
  EXPECT_FLOAT_EQ(120.f, width);
  EXPECT_FLOAT_EQ(45.f, level);
  // Posted without the panel as scope (another scene's editor), it opens nothing.
  panel->removeChild(holder);
  KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kOpenWindowEditor, nullptr, nullptr, false);
  settle(0.3);
  EXPECT_EQ(0, childrenHolding(panel, "editWW_view"));
}

TEST_F(ViewerHandlersGl, TagListListsTheShownFile) {
  handlerProbePC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 1);  // native slices, named by file
  std::string shown;
  viewer->getSeriesText(&shown);
  ASSERT_GE(shown.size(), 3u);
  // The DICOM menu's third item targets the panel.
  KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kTagList, nullptr, panel, true);
  ASSERT_TRUE(runUntil([&] { return childrenHolding(panel, "dcmInfo") == 1; }));
  dcmInfoList* list = findBelowOfType<dcmInfoList>(panel);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(shown, list->getFile());
  ge::Node* holder = nullptr;
  for (ge::Node* child : panel->getChildren())
    if (child->getDescendantByName("dcmInfo") != nullptr) holder = child;
  EXPECT_NE(nullptr, dynamic_cast<KyUI::KyResponseWindow*>(holder)) << "a modal window in the panel";
  ASSERT_TRUE(runUntil([&] { return dcmInfoList::pendingListings() == 0; }));
  frames(2);
  saveFrame("viewer_handlers_taglist");
}

TEST_F(ViewerHandlersGl, AddSeriesOpensTheSeriesChooserOverTheScene) {
  handlerProbePC* panel = makePanel();
  present(panel);
  EXPECT_EQ(nullptr, findBelowOfType<selectSeries>(scene));
  KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kChooseSeries, nullptr, nullptr, false);
  ASSERT_TRUE(runUntil([&] { return findBelowOfType<selectSeries>(scene) != nullptr; }));
  selectSeries* chooser = findBelowOfType<selectSeries>(scene);
  // Over the scene, not inside the panel (it must cover the tool column too).
  EXPECT_EQ(nullptr, findBelowOfType<selectSeries>(panel));
  EXPECT_TRUE(chooser->isVisible());
  // The header button does the same.
  ge::ui::Button* button = ge::ui::Button::create();
  button->setName("btnCmdChoosePatient");
  panel->onButton(button);
  frames(2);
  int count = 0;
  std::function<void(ge::Node*)> walk = [&](ge::Node* n) {
    if (dynamic_cast<selectSeries*>(n) != nullptr) ++count;
    for (ge::Node* c : n->getChildren()) walk(c);
  };
  walk(scene);
  EXPECT_EQ(2, count);
}

TEST_F(ViewerHandlersGl, ObliqueViewFeedsItsLocatorAndTakesItsPlane) {
  handlerProbePC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel);
  recorder->clear();
  // The oblique button: the view turns oblique, the panel shows the oblique tools and the
  // locator, asks the view for its plane, and relays 9160 and 9161 to the locator.
  ge::ui::Button* oblique = ge::ui::Button::create();
  oblique->setName("btnOblique");
  panel->onButton(oblique);
  ASSERT_TRUE(runUntil([&] { return viewer->getActiveViewKind() == 4 && panel->getToolKind() == 5; }))
      << viewer->getActiveViewKind() << " " << panel->getToolKind();
  auto* locator = dynamic_cast<obliqueLocator*>(panel->getChildByName("obliqueLocator"));
  ASSERT_NE(nullptr, locator);
  ASSERT_TRUE(runUntil([&] { return locator->getInnerViewer() != nullptr; }));
  rzImageSDK::rzViewerMulti* inner = locator->getInnerViewer();
  ASSERT_TRUE(runUntil([&] {
    return !commandsTo(inner, vmsg::kLocatorA).empty() && !commandsTo(inner, vmsg::kLocatorB).empty();
  })) << "relayed to the locator's window";
  const ViewerEvent plane = commandsTo(inner, vmsg::kLocatorB).back();
  EXPECT_FALSE(KyUI::UIJson::getJsonString(plane.text, "nx").empty()) << plane.text;
  frames(3);
  saveFrame("viewer_handlers_oblique");
  // The locator's axial view shows the volume's bright disc in its middle, over the tool
  // column (the column's background must not cover it).
  float box[4];
  worldBox(locator, box);
  EXPECT_FLOAT_EQ(10.f, box[0]);
  EXPECT_FLOAT_EQ(364.f, box[2]);
  EXPECT_GT(meanGrey(static_cast<int>(box[0] + box[2] / 2) - 5, static_cast<int>(box[1] + box[3] / 2) - 5, 10, 10), 150.0)
      << "the locator's slice is drawn";
  // The column's background still fills the column above the locator.
  EXPECT_NEAR(33.3, meanGrey(100, 400, 10, 10), 3.0);

  // The locator's cut line moved: the plane goes to the oblique view with the same text,
  // only with the panel's key.
  const std::string moved = R"({"x1":"0","y1":"0","z1":"10","x2":"10","y2":"10","z2":"10"})";
  recorder->clear();
  postKeyed(vmsg::kObliqueMoved, moved, panel->getNotificationKey() + 1, nullptr, nullptr);
  settle(0.3);
  EXPECT_TRUE(commandsTo(viewer, vmsg::kObliqueToView).empty());
  postKeyed(vmsg::kObliqueMoved, moved, panel->getNotificationKey(), nullptr, nullptr);
  ASSERT_TRUE(runUntil([&] { return !commandsTo(viewer, vmsg::kObliqueToView).empty(); }));
  EXPECT_EQ(moved, commandsTo(viewer, vmsg::kObliqueToView)[0].text);

  // Back to an axial view: the locator goes, and a moved line is no longer sent.
  ge::ui::Button* axial = ge::ui::Button::create();
  axial->setName("btnViewAxial");
  panel->onButton(axial);
  ASSERT_TRUE(runUntil([&] { return viewer->getActiveViewKind() == 1 && panel->getToolKind() == 2; }));
  EXPECT_EQ(nullptr, panel->getChildByName("obliqueLocator"));
  ge::Node* back = panel->getDescendantByName("toolBk");
  ASSERT_NE(nullptr, back);
  EXPECT_FLOAT_EQ(0.f, back->getPositionY()) << "the column's background is whole again";
  EXPECT_FLOAT_EQ(viewtoolstest::kH - 120.f, back->getContentSize().height);
  recorder->clear();
  postKeyed(vmsg::kObliqueMoved, moved, panel->getNotificationKey(), nullptr, nullptr);
  settle(0.3);
  EXPECT_TRUE(commandsTo(viewer, vmsg::kObliqueToView).empty());
}

TEST_F(ViewerHandlersGl, QuickToolFollowsShowsAndHidesForItsView) {
  handlerProbePC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel);
  ASSERT_FALSE(viewer->getSlots().empty());
  ge::Node* view = rzImageSDK::rzViewerMulti::viewNode(viewer->getSlots().front());
  ASSERT_NE(nullptr, view);
  const int key = panel->getNotificationKey();
  postKeyed(vmsg::kQuickShow, "", key + 1, view, nullptr);
  settle(0.3);
  EXPECT_EQ(nullptr, panel->getQuickTool()) << "another panel's view";
  postKeyed(vmsg::kQuickShow, "", key, view, nullptr);
  ASSERT_TRUE(runUntil([&] { return panel->getQuickTool() != nullptr; }));
  quickTool* bar = panel->getQuickTool();
  EXPECT_EQ(panel, bar->getParent());
  EXPECT_EQ(view, bar->getCurrentView());
  EXPECT_EQ(1, bar->getMode());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(bar->getButtons().empty());
  // The bar sits over the view's lower right corner, inside the view.
  float viewBox[4], barBox[4];
  worldBox(view, viewBox);
  worldBox(bar, barBox);
  frames(2);
  saveFrame("viewer_handlers_quicktool");
  for (ge::ui::Button* b : bar->getButtons()) {
    float box[4];
    worldBox(b, box);
    EXPECT_GE(box[0] + 1, viewBox[0]);
    EXPECT_LE(box[0] + box[2], viewBox[0] + viewBox[2] + 1);
    EXPECT_GE(box[1] + 1, viewBox[1]);
  }
  // Another view's removal leaves it; its own view's hides it.
  postKeyed(vmsg::kQuickHide, "", key, nullptr, nullptr);
  settle(0.3);
  EXPECT_TRUE(bar->isVisible());
  auto* data = new KyUI::KyNotificationData();
  data->setNotificationKey(key, nullptr);
  data->setObjectId(static_cast<int>(view->getObjectID()));
  KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kQuickHide, data, nullptr, false);
  data->release();
  ASSERT_TRUE(runUntil([&] { return !bar->isVisible(); }));
  EXPECT_EQ(nullptr, bar->getCurrentView());
  // 9137 brings it back only for its current view (none now).
  postKeyed(vmsg::kQuickFollow, "", key, view, nullptr);
  settle(0.3);
  EXPECT_FALSE(bar->isVisible());
  postKeyed(vmsg::kQuickShow, "", key, view, nullptr);
  ASSERT_TRUE(runUntil([&] { return bar->isVisible(); }));
  // A protocol chosen hides it.
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kProtocolChosen, "mpr", panel, false);
  ASSERT_TRUE(runUntil([&] { return !bar->isVisible(); }));
}

TEST_F(ViewerHandlersGl, ViewPageWaitsForTheSeries) {
  // A study whose series has no reader (still loading) answers with the loading toast.
  handlerProbePC* panel = makePanel("not/loaded");
  present(panel);
  ge::ui::Button* view = ge::ui::Button::create();
  view->retain();  // pressed again after a few frames
  view->setName("view");
  panel->onButton(view);
  frames(2);
  auto* toast = dynamic_cast<ge::ui::Text*>(scene->getDescendantByName("messageBox.text"));
  ASSERT_NE(nullptr, toast);
  EXPECT_EQ(KyUI::UILocalConfig::getLanguageText("imageDataLoading"), toast->getString());
  EXPECT_EQ(nullptr, scene->getChildByName("toolDisk"));
  // With every series complete (none left to wait for) the tool disk opens on its page.
  panel->loadStudy("{}");
  panel->onButton(view);
  ASSERT_TRUE(runUntil([&] {
    ge::Node* disk = scene->getChildByName("toolDisk");
    return disk != nullptr && disk->isVisible();
  }));
  auto* disk = dynamic_cast<toolDisk*>(scene->getChildByName("toolDisk"));
  ASSERT_NE(nullptr, disk);
  EXPECT_EQ(panel->currentViewer(), disk->getTarget());
  view->release();
}

// New presets empty the tool disk of the panel's own scene, never that of the scene on
// screen when that is another viewer's.
TEST_F(ViewerHandlersGl, NewPresetsEmptyTheToolDiskOfThePanelsOwnScene) {
  handlerProbePC* shown = makePanel();
  present(shown);
  shown->refreshPresets();
  toolDisk* shownDisk = shown->getToolDisk();
  ASSERT_NE(nullptr, shownDisk);
  ASSERT_EQ(scene, shownDisk->getParent());
  const int shownCount = shownDisk->getWindowPresetCount();
  ASSERT_GT(shownCount, 0);
  // A viewer in a scene that is not the running one (pushed under it, or made ahead).
  ge::Scene* other = ge::Scene::create();
  other->retain();
  handlerProbePC* hidden = handlerProbePC::make();
  hidden->setContentSize(ge::Size(viewtoolstest::kW, viewtoolstest::kH));
  hidden->buildLayout();
  hidden->loadStudy("{}");
  other->addChild(hidden);
  present(hidden);
  hidden->refreshPresets();
  toolDisk* hiddenDisk = hidden->getToolDisk();
  ASSERT_NE(nullptr, hiddenDisk);
  ASSERT_EQ(other, hiddenDisk->getParent());
  ASSERT_GT(hiddenDisk->getWindowPresetCount(), 0);
  hidden->refreshPresets();
  EXPECT_EQ(0, hiddenDisk->getWindowPresetCount()) << "its own disk is refilled when next opened";
  EXPECT_EQ(shownCount, shownDisk->getWindowPresetCount()) << "the other viewer's disk keeps its presets";
  other->removeAllChildren();
  other->release();
}

std::string writeHandlerSeries(const std::string& folder, const std::string& seriesUID) {
  std::filesystem::create_directories(folder);
  zxdcm::CtSeries ct;
  ct.rows = ct.columns = 32;
  ct.seriesUID = seriesUID;
  zxdcm::writeCtSeries(folder, ct, 12, zxdcm::Encoding::ExplicitLittle);
  return folder;
}

TEST_F(ViewerHandlersGl, PhaseButtonsStepAndNameTheMergedPhases) {
  const std::string a = writeHandlerSeries(temp->path() + "/p/a", "1.2.826.0.1.3680043.10.511.9.2");
  const std::string b = writeHandlerSeries(temp->path() + "/p/b", "1.2.826.0.1.3680043.10.511.9.3");
  std::string study;
  KyUI::UIJson::setJsonValue(study, "series1", a, true);
  KyUI::UIJson::setJsonValue(study, "series2", b, true);
  KyUI::UIJson::setJsonValue(study, "num", "2", true);
  handlerProbePC* panel = handlerProbePC::make();
  panel->setContentSize(ge::Size(viewtoolstest::kW, viewtoolstest::kH));
  panel->buildLayout();
  panel->loadStudy(study);
  panel->setProtocolName("compare4d");
  scene->addChild(panel);
  rzImageSDK::appManager* window = nullptr;
  ASSERT_TRUE(runUntil([&] {
    window = panel->getWindows()->getCurrentWindow();
    // 2000 handled (it hides the overlay; a 9158 may come before it).
    return window != nullptr && KyUI::KyActivity::current() == nullptr && panel->getToolKind() != 0 &&
           !panel->isLoading();
  })) << panel->getToolKind();
  // However fast the series decoded, the set as its last series' completion finds it: both
  // tiled, then merged into mpr by 9158.
  if (window->getProtocol() != 4) {
    std::vector<rzImageSDK::rzImageData*> outputs;
    for (const std::string& folder : {a, b})
      if (auto* reader = dynamic_cast<rzImageSDK::rzBinReader*>(
              rzImageSDK::rzSharedObjects::getInstance()->findObject(folder)))
        outputs.push_back(reader->getOutput());
    ASSERT_EQ(2u, outputs.size());
    window->setSeriesList(outputs, window->getRect());
    panel->setLoading(true);
    auto* data = new KyUI::KyNotificationData();
    data->setNotificationKey(panel->getNotificationKey(), nullptr);
    KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kSeriesComplete, data, nullptr, true);
    data->release();
    ASSERT_TRUE(runUntil([&] { return !panel->isLoading() && window->getProtocol() == 4; }));
    }
  ASSERT_TRUE(window->getSeriesInfo().all4D);
  // The merged set comes with the 4D panel and its phase buttons.
  EXPECT_EQ(4, panel->getToolKind());
  ASSERT_EQ(2, window->getPhaseCount());
  auto* menuButton = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btn4DMenu"));
  auto* next = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btn4DNext"));
  auto* prior = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btn4DPrior"));
  ASSERT_NE(nullptr, menuButton);
  ASSERT_NE(nullptr, next);
  ASSERT_NE(nullptr, prior);
  const struct {
    ge::ui::Button* button;
    int phase;
    const char* title;
  } steps[] = {{prior, 0, nullptr}, {next, 1, "Phase 2"}, {next, 1, "Phase 2"}, {prior, 0, "Phase 1"}};
  for (const auto& s : steps) {
    const std::string before = menuButton->getTitleText();
    panel->onButton(s.button);
    frames(1);
    EXPECT_EQ(s.phase, window->getCurrentPhase()) << s.button->getName();
    EXPECT_EQ(s.title != nullptr ? std::string(s.title) : before, menuButton->getTitleText()) << s.button->getName();
  }
  // The menu lists both phases; choosing the second posts 9164 "1" to the panel.
  panel->onButton(menuButton);
  auto* menu = dynamic_cast<KyUI::KyMenu*>(panel->getDescendantByName("phaseMenu"));
  ASSERT_NE(nullptr, menu);
  ASSERT_EQ(2, static_cast<int>(menu->getItems()->size()));
  auto* second = dynamic_cast<KyUI::KyMenu::menuObject*>(menu->getItems()->at(1));
  EXPECT_EQ("Phase 2", second->title);
  EXPECT_EQ(panel, second->target1);
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, second->messageId1, second->value,
                                                              second->target1, true);
  ASSERT_TRUE(runUntil([&] { return window->getCurrentPhase() == 1; }));
  EXPECT_EQ("Phase 2", menuButton->getTitleText());
  frames(2);
  saveFrame("viewer_handlers_phases");
  panel->removeFromParent();
}

}  // namespace

namespace {

// Real input: xdotool clicks on the tool panel's buttons and keys to the window.
TEST_F(ViewerHandlersGl, ClicksAndKeysFromTheWindowReachTheViewer) {
  handlerProbePC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel);
  panel->refreshPresets();
  using Cmd = imageViewerPC::Command;
  auto reached = [&](int id) {
    std::vector<ViewerEvent> got;
    for (const ViewerEvent& e : recorder->reaching(viewer))
      if (e.id == id) got.push_back(e);
    return got;
  };
  // The visible part of the tool column (below the header).
  auto visible = [&](ge::Node* node, float* box) {
    worldBox(node, box);
    const float cy = box[1] + box[3] / 2;
    return node->isVisible() && box[0] >= 0 && box[0] + box[2] <= panel->getToolbarWidth() && cy > 5 &&
           cy < viewtoolstest::kH - panel->getHeaderHeight() - 5;
  };
  // Every command and post row of the table on the tool panels that carry it (3D, 2D, VR,
  // 4D), each once; the rows that post and hide the quick bar at the end, with the 3D
  // panel made again each time, as the view they pick may change the panel.
  std::set<std::string> clicked;
  auto clickRow = [&](const Cmd& row) {
    ge::Node* button = panel->getToolHolder()->getDescendantByName(row.name);
    float box[4];
    if (button == nullptr || !visible(button, box)) return;
    recorder->clear();
    clickNode(button);
    const std::vector<ViewerEvent> got = reached(row.id);
    ASSERT_FALSE(got.empty()) << row.name;
    const bool command = row.way == Cmd::kCommand || row.way == Cmd::kIntCommand;
    EXPECT_EQ(command ? ViewerEvent::kCommand : ViewerEvent::kPost, got[0].kind) << row.name;
    if (row.way == Cmd::kIntCommand) {
      EXPECT_EQ(row.value, got[0].intValue) << row.name;
    }
    if (!command) {
      EXPECT_EQ(static_cast<int>(viewer->getObjectID()), got[0].targetId) << row.name;
    }
    clicked.insert(row.name);
  };
  for (int kind : {2, 1, 3, 4}) {
    panel->createToolPanel(kind);
    frames(2);
    // The rows below the column's lower edge come up with the mouse wheel.
    for (int turn = 0; turn < 2; ++turn) {
      if (turn == 1) wheel(panel->getToolbarWidth() / 2.f, viewtoolstest::kH / 2.f, 5, 10);
      for (const Cmd& row : imageViewerPC::commandTable())
        if (row.way != Cmd::kAction && row.way != Cmd::kPostHideBar && std::string(row.name) != "btnCmdPlay" &&
            clicked.count(row.name) == 0)
          clickRow(row);
    }
    wheel(panel->getToolbarWidth() / 2.f, viewtoolstest::kH / 2.f, 4, 10);
  }
  // While the cine plays (the 2D panel's play button), the rows that wait for it do
  // nothing; the others still go. The play button itself sends 9068.
  panel->createToolPanel(1);
  frames(2);
  ge::Node* play = panel->getDescendantByName("btnCmdPlay");
  ASSERT_NE(nullptr, play);
  recorder->clear();
  clickNode(play);
  EXPECT_EQ(1u, commandsTo(viewer, 9068).size()) << "btnCmdPlay";
  KyNotificationCenter::getInstance()->postIntNotification(nullptr, vmsg::kPlayState, 1, panel, false);
  ASSERT_TRUE(runUntil([&] { return play->getTag() == 2001; }));
  // Every row of the 2D panel again, the ones below its lower edge after the wheel.
  std::set<std::string> whileCine;
  int held = 0, went = 0;
  for (int turn = 0; turn < 2; ++turn) {
    if (turn == 1) wheel(panel->getToolbarWidth() / 2.f, viewtoolstest::kH / 2.f, 5, 10);
    for (const Cmd& row : imageViewerPC::commandTable()) {
      if (row.way == Cmd::kAction || row.way == Cmd::kPostHideBar || std::string(row.name) == "btnCmdPlay" ||
          whileCine.count(row.name) != 0)
        continue;
      ge::Node* button = panel->getToolHolder()->getDescendantByName(row.name);
      float box[4];
      if (button == nullptr || !visible(button, box)) continue;
      recorder->clear();
      clickNode(button);
      frames(2);
      EXPECT_EQ(row.blocked, reached(row.id).empty()) << row.name << " while the cine plays";
      EXPECT_EQ(2001, play->getTag()) << row.name;
      whileCine.insert(row.name);
      ++(row.blocked ? held : went);
    }
  }
  wheel(panel->getToolbarWidth() / 2.f, viewtoolstest::kH / 2.f, 4, 10);
  EXPECT_GT(held, 5) << "rows that wait for the cine";
  EXPECT_GT(went, 0) << "rows that do not";
  EXPECT_EQ(1u, whileCine.count("btnCmdSelection"));
  EXPECT_EQ(1u, whileCine.count("btnCmdZoom"));
  KyNotificationCenter::getInstance()->postIntNotification(nullptr, vmsg::kPlayState, 0, panel, false);
  ASSERT_TRUE(runUntil([&] { return play->getTag() == 2002; }));

  // Keys, with the cine stopped and playing (keys are never blocked): both Page keys and
  // the arrows step; F2-F10 and 1-9 apply the first preset whose name holds their word,
  // or send nothing when none does; M-Z pick modes, the letters without one send nothing.
  static const char* const kWords[] = {"Chest", "Lung", "Bone", "Liver", "Brain", "Abdomen", "Vessel", "Spine", "Angio"};
  struct KeyCase {
    std::string key;
    int id;  // 0: no command at all
    const windowPreset* preset;
  };
  std::vector<KeyCase> keyCases = {{"Prior", 9002, nullptr}, {"Next", 9001, nullptr}, {"Left", 9002, nullptr},
                               {"Up", 9002, nullptr},    {"Right", 9001, nullptr}, {"Down", 9001, nullptr}};
  int presetKeys = 0;
  for (int i = 0; i < 9; ++i) {
    const windowPreset* preset = nullptr;
    for (const windowPreset& p : panel->getPresets())
      if (preset == nullptr && p.name.find(kWords[i]) != std::string::npos) preset = &p;
    presetKeys += preset != nullptr;
    for (const std::string& name : {"F" + std::to_string(i + 2), std::to_string(i + 1)})
      keyCases.push_back({name, preset != nullptr ? 9035 : 0, preset});
  }
  EXPECT_GE(presetKeys, 3) << "a CT has presets for several keys";
  for (char letter = 'm'; letter <= 'z'; ++letter) {
    int id = 0;
    if (letter == 'm' || letter == 'p') id = 9044;
    if (letter == 'r') id = 9046;
    if (letter == 's') id = 9051;
    if (letter == 'w') id = 9042;
    if (letter == 'z') id = 9043;
    keyCases.push_back({std::string(1, letter), id, nullptr});
  }
  // While the cine plays, one key of each kind again.
  const std::set<std::string> whilePlaying = {"Prior", "Next", "Left", "Down", "F3", "2", "F6", "m", "s", "z", "n"};
  // The keys of a pass go in one xdotool run; the commands must come in the keys' order,
  // one for each key that has one (as "id ww/wl").
  auto describe = [](int id, float ww, float wl) {
    return id == 9035 ? std::to_string(id) + " " + std::to_string(ww) + "/" + std::to_string(wl) : std::to_string(id);
  };
  for (int playing : {0, 1}) {
    KyNotificationCenter::getInstance()->postIntNotification(nullptr, vmsg::kPlayState, playing, panel, false);
    ASSERT_TRUE(runUntil([&] { return play->getTag() == (playing ? 2001 : 2002); }));
    std::vector<std::string> names, expected, got;
    for (const KeyCase& k : keyCases) {
      if (playing && whilePlaying.count(k.key) == 0) continue;
      names.push_back(k.key);
      if (k.id != 0)
        expected.push_back(k.key + ": " + describe(k.id, k.preset ? k.preset->width : 0, k.preset ? k.preset->level : 0));
    }
    recorder->clear();
    keys(names);
    size_t next = 0;
    for (const ViewerEvent& e : recorder->reaching(viewer)) {
      if (e.kind != ViewerEvent::kCommand) continue;
      const std::string name = next < expected.size() ? expected[next].substr(0, expected[next].find(':')) : "?";
      got.push_back(name + ": " + describe(e.id, KyUI::UIJson::getJsonFloat(e.text, "ww", 0),
                                           KyUI::UIJson::getJsonFloat(e.text, "wl", 0)));
      ++next;
    }
    EXPECT_EQ(expected, got) << "playing " << playing;
  }
  // Last, as they change the views: the rows that post and hide the quick bar.
  for (const Cmd& row : imageViewerPC::commandTable()) {
    if (row.way != Cmd::kPostHideBar) continue;
    panel->createToolPanel(2);
    frames(2);
    clickRow(row);
  }
  // Left: the play button (clicked with the cine above), the hidden "btnCmdRemoveROI" and the
  // names of the quick tool bar.
  const std::set<std::string> elsewhere = {"btnCmdPlay", "btnCmdRemoveROI", "arrow", "document", "remove"};
  for (const Cmd& row : imageViewerPC::commandTable()) {
    if (row.way != Cmd::kAction && elsewhere.count(row.name) == 0) {
      EXPECT_EQ(1u, clicked.count(row.name)) << row.name << " was not clicked on any tool panel";
    }
  }
}

// Keys typed into a label's note are its text: a digit applies no window preset, an arrow
// steps no slice, a letter picks no mode. Once the note is committed they are the viewer's
// again.
TEST_F(ViewerHandlersGl, KeysTypedIntoALabelAreTheLabelsNotTheViewers) {
  handlerProbePC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel);
  panel->refreshPresets();
  const windowPreset* bone = nullptr;
  for (const windowPreset& p : panel->getPresets())
    if (bone == nullptr && p.name.find("Bone") != std::string::npos) bone = &p;
  ASSERT_NE(nullptr, bone) << "a CT has a bone window";
  // The note editor as a label opens it, over the view: it has the keys from its opening,
  // with no click into its field.
  rzImageSDK::rzEditMsg* note = rzImageSDK::rzEditMsg::create();
  ASSERT_NE(nullptr, note);
  note->retain();
  panel->addChild(note, 3000);
  note->setPosition(ge::Vec2(viewtoolstest::kW / 2.f, viewtoolstest::kH - 100.f));
  note->loadLayout();
  note->setText("");
  note->beginEditing();
  frames(2);
  ASSERT_NE(nullptr, note->getInput());
  ASSERT_NE(nullptr, ge::IMEDispatcher::sharedDispatcher()->getAttachedDelegate()) << "the note has the keys";
  recorder->clear();
  keys({"3", "Left", "s", "Next", "z"});
  std::vector<int> reached;
  for (const ViewerEvent& e : recorder->reaching(viewer))
    if (e.kind == ViewerEvent::kCommand) reached.push_back(e.id);
  EXPECT_EQ(std::vector<int>{}, reached) << "no key reached the viewer";
  EXPECT_EQ("sz3", note->getText());
  keys({"Return"});  // commits the note, which closes
  ASSERT_TRUE(runUntil([&] { return note->getParent() == nullptr; }));
  ASSERT_EQ(nullptr, ge::IMEDispatcher::sharedDispatcher()->getAttachedDelegate());
  recorder->clear();
  keys({"3"});
  const auto applied = commandsTo(viewer, vmsg::kWindowPreset);
  ASSERT_EQ(1u, applied.size()) << "the viewer's key again";
  EXPECT_FLOAT_EQ(bone->width, KyUI::UIJson::getJsonFloat(applied[0].text, "ww", 0));
  EXPECT_FLOAT_EQ(bone->level, KyUI::UIJson::getJsonFloat(applied[0].text, "wl", 0));
  note->release();
}

}  // namespace

namespace {

// A column taller than the tool layouts (they are drawn 720 points high) stretches them;
// their controls stay under the header instead of sinking to the bottom.
TEST_F(ViewerHandlersGl, ToolPanelsKeepTheirControlsUnderTheHeaderOfATallColumn) {
  handlerProbePC* panel = handlerProbePC::make();
  const float h = 1100;
  panel->setContentSize(ge::Size(viewtoolstest::kW, h));
  panel->buildLayout();
  scene->addChild(panel);
  const struct {
    int kind;
    const char* first;
  } kinds[] = {{1, "groupLayout"}, {2, "groupViews"}, {3, "groupViews"}, {4, "groupPhases"}, {5, "groupViews"}};
  for (const auto& k : kinds) {
    panel->createToolPanel(k.kind);
    frames(1);
    ge::Node* group = panel->getToolHolder()->getDescendantByName(k.first);
    ASSERT_NE(nullptr, group) << k.kind;
    float box[4];
    worldBox(group, box);
    EXPECT_NEAR(h - panel->getHeaderHeight() - 10, box[1] + box[3], 1.0) << k.kind;
  }
  panel->removeFromParent();
}

}  // namespace
