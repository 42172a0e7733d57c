// The desktop viewer scene in a real window: geometry and observers, the slider hand-over,
// the command table, keys, notifications, menus, loading a generated series and the
// DICOM favourite read back by DCMTK and pydicom.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/statApplication.h"
#include "application/viewer/firstSliceRead.h"
#include "application/viewer/imageViewerPC.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewer/viewerScenes.h"
#include "application/viewtools/quickTool.h"
#include "desktop/qPane/qPane/VolumeViewHook.h"
#include "engine/2d/DrawNode.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/base/EventKeyboard.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorVR.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzNodeImage.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzActorImage.h"
#include "public/imageSDK/viewer/rzMemoryBudget.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/rzViewerVR.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/UIScrollViewBase.h"
#include "tests/application/viewer/viewerPhantom.h"
#include "tests/application/viewtools/ViewToolsGl.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPaths.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace {

using KyUI::KyNotificationCenter;
using zxtest::ViewerEvent;

// The usage events of type 7 (a viewer opened) stored so far.
int openingEvents() {
  long long last = 0;
  const std::string json = statApplication::getInstance()->eventsAsJson(&last);
  const std::regex type("\"type\"\\s*:\\s*\"?(\\d+)");
  int n = 0;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), type); it != std::sregex_iterator(); ++it)
    if (std::stoi((*it)[1]) == 7 + statApplication::kPlatformOffset) ++n;
  return n;
}

// The panel with its commands recorded as they reach the current viewer.
class recordingPC : public imageViewerPC {
 public:
  static recordingPC* make() {
    auto* p = new recordingPC();
    if (!p->init()) {
      delete p;
      return nullptr;
    }
    p->autorelease();
    return p;
  }
  using viewerSceneBase::startLoading;
  /// As while a provisional presentation waits for its series.
  void setLoading(bool value) { loading = value; }
  /// The file of the slice standing for the series; empty when none does.
  std::string firstSliceShown() const {
    const rzImageSDK::rzSlice* slice = firstSliceData != nullptr ? firstSliceData->getSliceInfo(0) : nullptr;
    return slice != nullptr ? slice->name : std::string();
  }

 protected:
  void deliverCommand(rzImageSDK::rzViewerMulti* viewer, int id, KyUI::KyNotificationData* data) override {
    if (auto* r = zxtest::viewerRecorder::current()) r->recordCommand(viewer, id, data);
    if (id == vmsg::kRotateVolume && data != nullptr) turns.push_back(data->getFloatValue());
    imageViewerPC::deliverCommand(viewer, id, data);
  }

 public:
  std::vector<float> turns;  // the values of the 9009 commands sent
};

class ViewerSceneGl : public viewtoolstest::ViewToolsGl {
 protected:
  // A failed load says so in a toast of the running scene ("failed_loadSeries"), which goes
  // after its 1.5 seconds; no message panel is left over the view area.
  void expectFailureToast(ge::Node* panel) {
    ge::Node* box = scene->getChildByName("messageBox");
    auto* text = dynamic_cast<ge::ui::Text*>(scene->getDescendantByName("messageBox.text"));
    ASSERT_NE(nullptr, box);
    ASSERT_NE(nullptr, text);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(KyUI::UILocalConfig::getLanguageText("failed_loadSeries"), text->getString());
    EXPECT_EQ(nullptr, panel->getChildByName("imageViewerMsg"));
    EXPECT_TRUE(runUntil([&] { return !box->isVisible(); })) << "the toast goes";
  }
  // Entering the scene starts loading the study (an empty one fails at once).
  // A panel in the scene with the study (and the protocol, when given) it opens with.
  recordingPC* makePanel(float w = viewtoolstest::kW, float h = viewtoolstest::kH,
                         const std::string& study = "", const std::string& protocol = "") {
    recordingPC* panel = recordingPC::make();
    panel->setContentSize(ge::Size(w, h));
    panel->buildLayout();
    panel->setName("imageViewPC");
    panel->loadStudy(study);
    if (!protocol.empty()) panel->setProtocolName(protocol);
    scene->addChild(panel);
    return panel;
  }
  // A generated CT volume in the current window, protocol mpr, with its tool panel.
  rzImageSDK::rzViewerMulti* present(recordingPC* panel, int kind) {
    rzImageSDK::rzImageData* data = makeCtVolume();
    rzImageSDK::appManager* window = panel->getWindows()->getCurrentWindow();
    window->setSingleSeries(data, window->getRect(), 4);
    data->release();
    rzImageSDK::rzViewerMulti* viewer = window->getViewer();
    if (viewer->getParent() == nullptr) panel->addChild(viewer);
    panel->createToolPanel(kind);
    frames(3);
    return viewer;
  }
  static ge::ui::Slider* sliceSlider(recordingPC* panel) {
    return dynamic_cast<ge::ui::Slider*>(panel->getToolHolder()->getDescendantByName("sliderSlice"));
  }
  std::vector<ViewerEvent> commands(const ge::Ref* viewer, int id) const {
    std::vector<ViewerEvent> out;
    for (const ViewerEvent& e : recorder->reaching(viewer))
      if (e.kind == ViewerEvent::kCommand && e.id == id) out.push_back(e);
    return out;
  }
};

TEST(ViewerStudyText, FoldersOfTheStudyText) {
  struct Case {
    std::string text;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"P1/S1/E1", {"P1/S1/E1"}},
      {"", {""}},
      {"{\"series1\":\"a/b\",\"series2\":\"c\",\"num\":\"2\"}", {"a/b", "c"}},
      {"{\"num\":2,\"series2\":\"y\",\"series1\":\"x\"}", {"x", "y"}},
      {"{\"series1\":\"a\"}", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.folders, viewerSceneBase::parseStudyText(c.text)) << c.text;
}

TEST_F(ViewerSceneGl, MissingLayoutStillGivesGeometryAndAllObservers) {
  const std::vector<std::string> paths = ge::FileUtils::getInstance()->getSearchPaths();
  ge::FileUtils::getInstance()->setSearchPaths({temp->path() + "/"});
  recordingPC* panel = makePanel(1440, 900);
  ge::FileUtils::getInstance()->setSearchPaths(paths);
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(nullptr, panel->getChildByName("root"));
  const ge::Rect& r = panel->getWindows()->getRect();
  EXPECT_FLOAT_EQ(384.f, r.origin.x);
  EXPECT_FLOAT_EQ(0.f, r.origin.y);
  EXPECT_FLOAT_EQ(1056.f, r.size.width);
  EXPECT_FLOAT_EQ(900.f, r.size.height);
  KyNotificationCenter* centre = KyNotificationCenter::getInstance();
  ASSERT_EQ(31u, imageViewerPC::observerTable().size());
  for (const auto& row : imageViewerPC::observerTable())
    EXPECT_TRUE(centre->hasObservers(row.first, row.second ? panel : nullptr)) << row.first;
  panel->loadStudy("{\"num\":\"1\",\"series1\":\"x/y\"}");
  EXPECT_EQ(std::vector<std::string>{"x/y"}, panel->getSeriesFolders());
  panel->loadStudy("z");
  EXPECT_EQ((std::vector<std::string>{"", "x/y"}), panel->getRetiredFolders());
}

TEST_F(ViewerSceneGl, SliderEventsOfOneFrameGiveOneCommandWithTheLastIndex) {
  recordingPC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 2);
  ge::ui::Slider* slider = sliceSlider(panel);
  ASSERT_NE(nullptr, slider);
  int current = 0, count = 0;
  ASSERT_TRUE(viewer->getSliceRange(&current, &count));
  ASSERT_GT(count, 2);
  recorder->clear();
  for (float percent : {20.f, 50.f, 100.f}) {
    slider->setPercent(percent);
    panel->onSlider(slider, ge::ui::Slider::EventType::PERCENT_CHANGED);
  }
  frames(3);
  const auto sent = commands(viewer, vmsg::kSetSlice);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(count - 1, sent[0].intValue);  // 100 % clamps to the last slice
  EXPECT_EQ(-1, panel->getPendingSlice());
  panel->syncSliceSlider();
  ASSERT_TRUE(viewer->getSliceRange(&current, &count));
  EXPECT_NEAR(current * 100.f / (count - 1), slider->getPercent(), 0.01f);
}

// Slices changed elsewhere (the wheel, keys, cine) move the slice slider in the next frame,
// except while the user holds its ball.
TEST_F(ViewerSceneGl, TheSliceSliderFollowsTheSliceButNotUnderTheHand) {
  recordingPC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 2);
  ge::ui::Slider* slider = sliceSlider(panel);
  ASSERT_NE(nullptr, slider);
  int current = 0, count = 0;
  ASSERT_TRUE(viewer->getSliceRange(&current, &count));
  ASSERT_GT(count, 3);
  viewer->commandWithInt(vmsg::kSetSlice, 1);
  frames(2);
  ASSERT_TRUE(viewer->getSliceRange(&current, &count));
  ASSERT_EQ(1, current);
  EXPECT_NEAR(100.f / (count - 1), slider->getPercent(), 0.01f);

  slider->setPercent(80);
  panel->onSlider(slider, ge::ui::Slider::EventType::BALL_DOWN);
  viewer->commandWithInt(vmsg::kSetSlice, 2);
  frames(2);
  EXPECT_FLOAT_EQ(80.f, slider->getPercent());
  panel->onSlider(slider, ge::ui::Slider::EventType::BALL_UP);
  frames(1);
  EXPECT_NEAR(200.f / (count - 1), slider->getPercent(), 0.01f);
}

// A real drag of the slice slider: at most one 9005 a frame, the last one the index the
// slider ends on (dragged past its right end: the last slice).
TEST_F(ViewerSceneGl, ASliderDragGivesOneCommandAFrameEndingOnTheLastIndex) {
  recordingPC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 2);
  ge::ui::Slider* slider = sliceSlider(panel);
  ASSERT_NE(nullptr, slider);
  int current = 0, count = 0;
  ASSERT_TRUE(viewer->getSliceRange(&current, &count));
  ASSERT_GT(count, 2);
  float box[4];
  worldBox(slider, box);
  recorder->clear();
  size_t seen = 0, mostInAFrame = 0;
  const float y = box[1] + box[3] / 2;
  drag(box[0] + 6, y, box[0] + box[2] + 40, y, 16, [&] {
    const size_t now = commands(viewer, vmsg::kSetSlice).size();
    mostInAFrame = std::max(mostInAFrame, now - seen);
    seen = now;
  });
  const auto sent = commands(viewer, vmsg::kSetSlice);
  ASSERT_GE(sent.size(), 2u) << "the drag goes on over several frames";
  EXPECT_LT(sent.size(), 16u) << "moves of one frame give one command";
  EXPECT_EQ(1u, mostInAFrame);
  EXPECT_EQ(count - 1, sent.back().intValue);
  EXPECT_FLOAT_EQ(100.f, slider->getPercent());
}

TEST_F(ViewerSceneGl, VolumeSliderTurnsAndAddsUpWithinAFrame) {
  recordingPC* panel = makePanel();
  present(panel, 3);
  // The volume panel's layout has no slice slider: the handler goes by name and kind.
  ge::ui::Slider* slider = ge::ui::Slider::create();
  slider->setName("sliderSlice");
  panel->getToolHolder()->addChild(slider);
  slider->setPercent(50);
  panel->onSlider(slider, ge::ui::Slider::EventType::BALL_DOWN);
  slider->setPercent(55);
  panel->onSlider(slider, ge::ui::Slider::EventType::PERCENT_CHANGED);
  slider->setPercent(60);
  panel->onSlider(slider, ge::ui::Slider::EventType::PERCENT_CHANGED);
  EXPECT_NEAR(0.6 * 3.1415926, panel->getPendingRotation(), 1e-4);  // both steps kept
  panel->onSlider(slider, ge::ui::Slider::EventType::BALL_UP);
  EXPECT_FLOAT_EQ(50.f, slider->getPercent());
}

// In a volume view the slider's turns reach the view in the next frame as one 9009, of
// what the moves of the frame add up to; a net turn of 0.001 radians or less is not sent.
TEST_F(ViewerSceneGl, VolumeTurnsReachTheVolumeViewOnceAFrameButNotWhenTiny) {
  recordingPC* panel = makePanel();
  // The empty study's load fails first: the volume is presented here.
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kSeriesRegistered).empty(); }));
  rzImageSDK::rzImageData* data = makeCtVolume();
  rzImageSDK::appManager* window = panel->getWindows()->getCurrentWindow();
  window->setSingleSeries(data, window->getRect(), 9);  // one volume view
  data->release();
  rzImageSDK::rzViewerMulti* viewer = window->getViewer();
  if (viewer->getParent() == nullptr) panel->addChild(viewer);
  ASSERT_EQ(5, viewer->getActiveViewKind());
  panel->createToolPanel(3);
  frames(2);
  ge::ui::Slider* slider = ge::ui::Slider::create();  // by name and kind, as above
  slider->setName("sliderSlice");
  panel->getToolHolder()->addChild(slider);
  const struct {
    const char* what;
    std::vector<float> moves;  // percent, from the ball pressed at 50
    int sent;
    double turn;
  } cases[] = {{"a tenth of the way", {55, 60}, 1, 0.6 * 3.1415926},
               {"there and nearly back", {51, 50.00265f}, 0, 0}};  // 0.0005 radians net
  for (const auto& c : cases) {
    panel->turns.clear();
    slider->setPercent(50);
    panel->onSlider(slider, ge::ui::Slider::EventType::BALL_DOWN);
    for (float percent : c.moves) {
      slider->setPercent(percent);
      panel->onSlider(slider, ge::ui::Slider::EventType::PERCENT_CHANGED);
    }
    frames(3);
    ASSERT_EQ(static_cast<size_t>(c.sent), panel->turns.size()) << c.what;
    if (c.sent > 0) {
      EXPECT_NEAR(c.turn, panel->turns[0], 1e-4) << c.what;
    }
    panel->onSlider(slider, ge::ui::Slider::EventType::BALL_UP);
  }
}

// The volume panel's level-of-detail slider: a drag's release stores its place and posts 9152
// at once with (p x 0.01) x 4 + 1, moves alone post nothing; the next volume panel starts at
// the stored place and posts its factor as it opens.
TEST_F(ViewerSceneGl, LevelOfDetailSliderStoresItsPlaceAndPostsItsFactor) {
  KyUI::UILocalConfig::setFloatForKey("_vr_dynamic_lod", true, 0.f);
  struct Owner : ge::Ref {} owner;
  std::vector<float> factors;
  std::vector<ge::Ref*> senders;
  KyNotificationCenter::getInstance()->addObserver(
      &owner, nullptr,
      [&](ge::Ref* sender, int, KyUI::KyNotificationData* data) {
        factors.push_back(data != nullptr ? data->getFloatValue() : -1.f);
        senders.push_back(sender);
      },
      vmsg::kLevelOfDetail, nullptr);
  recordingPC* panel = makePanel();
  present(panel, 3);
  ASSERT_TRUE(runUntil([&] { return !factors.empty(); })) << "the stored level applied on opening";
  EXPECT_FLOAT_EQ(1.f, factors.back());
  EXPECT_EQ(panel, senders.back());
  auto lodSlider = [&] {
    return dynamic_cast<ge::ui::Slider*>(panel->getToolHolder()->getDescendantByName("slideLod"));
  };
  ge::ui::Slider* lod = lodSlider();
  ASSERT_NE(nullptr, lod);
  factors.clear();
  float box[4];
  worldBox(lod, box);
  const float y = box[1] + box[3] / 2;
  drag(box[0] + 4, y, box[0] + box[2] * 0.3f, y, 8, [] {});
  frames(2);
  const float percent = lod->getPercent();
  ASSERT_GT(percent, 5.f);
  ASSERT_LT(percent, 60.f);
  ASSERT_EQ(1u, factors.size()) << "one post, at the release";
  EXPECT_NEAR(percent * 0.01f * 4.f + 1.f, factors[0], 1e-4);
  EXPECT_FLOAT_EQ(percent, KyUI::UILocalConfig::getFloatForKey("_vr_dynamic_lod", true, -1.f));

  // Another panel, then the volume panel again: it starts where the slider was left.
  panel->createToolPanel(2);
  factors.clear();
  panel->createToolPanel(3);
  lod = lodSlider();
  ASSERT_NE(nullptr, lod);
  EXPECT_FLOAT_EQ(percent, lod->getPercent());
  ASSERT_TRUE(runUntil([&] { return !factors.empty(); }));
  EXPECT_NEAR(percent * 0.04f + 1.f, factors.back(), 1e-4);
  KyNotificationCenter::getInstance()->removeObserver(&owner);
}

// "btnTileAuto" tiles each time and shows its hint once per installation.
TEST_F(ViewerSceneGl, AutomaticTilingShowsItsHintTheFirstTimeOnly) {
  recordingPC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 1);
  writeEncodedSetting("config_layout_msg", "0", true);  // as installed
  ge::ui::Button* button = ge::ui::Button::create();
  button->retain();
  button->setName("btnTileAuto");
  for (const char* hint : {"Config the layout automatically", ""}) {
    if (auto* shown = dynamic_cast<ge::ui::Text*>(scene->getDescendantByName("messageBox.text")))
      shown->setString("");  // the toast shows what is shown next
    recorder->clear();
    panel->onButton(button);
    frames(2);
    size_t tilings = 0;
    for (const ViewerEvent& e : recorder->reaching(viewer)) tilings += e.kind == ViewerEvent::kPost && e.id == 9027;
    EXPECT_EQ(1u, tilings) << "hint \"" << hint << "\"";
    auto* text = dynamic_cast<ge::ui::Text*>(scene->getDescendantByName("messageBox.text"));
    EXPECT_EQ(hint, text != nullptr ? text->getString() : std::string());
    EXPECT_EQ("1", readEncodedSetting("config_layout_msg", "0", true));
  }
  button->release();
}

TEST_F(ViewerSceneGl, EveryCommandRowReachesTheViewerPlayingOrStopped) {
  recordingPC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 1);
  // Playing first: the stopped pass switches views, which replaces the tool panel.
  auto* play = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnCmdPlay"));
  ASSERT_NE(nullptr, play);
  play->retain();
  for (bool playing : {true, false}) {
    play->setTag(playing ? 2001 : 2002);
    for (const imageViewerPC::Command& row : imageViewerPC::commandTable()) {
      if (row.way == imageViewerPC::Command::kAction) continue;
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
      ASSERT_FALSE(got.empty()) << row.name;
      const bool isCommand = row.way == imageViewerPC::Command::kCommand ||
                             row.way == imageViewerPC::Command::kIntCommand;
      const ViewerEvent& first = got.front();
      EXPECT_EQ(isCommand ? ViewerEvent::kCommand : ViewerEvent::kPost, first.kind) << row.name;
      if (row.way == imageViewerPC::Command::kIntCommand) {
        EXPECT_EQ(row.value, first.intValue) << row.name;
      }
      if (!isCommand) {
        EXPECT_EQ(static_cast<int>(viewer->getObjectID()), first.targetId) << row.name;
        EXPECT_EQ(row.way == imageViewerPC::Command::kPostNow, first.immediate) << row.name;
      }
    }
  }
  play->release();
  // Spot checks against the button names themselves.
  const std::map<std::string, std::pair<int, int>> expected = {
      {"btnCmdOriL", {9072, 6}}, {"btnCmdZoom", {9043, 0}}, {"arrow", {9041, 0}}, {"btnSegCut", {9078, 0}}};
  for (const auto& e : expected) {
    ge::ui::Button* button = ge::ui::Button::create();
    button->setName(e.first);
    recorder->clear();
    panel->onButton(button);
    const auto sent = commands(viewer, e.second.first);
    ASSERT_EQ(1u, sent.size()) << e.first;
    EXPECT_EQ(e.second.second, sent[0].intValue) << e.first;
  }
}

TEST_F(ViewerSceneGl, KeysSendStepsModesAndPresets) {
  recordingPC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 2);
  using K = ge::EventKeyboard::KeyCode;
  const std::pair<int, int> pressed[] = {{22, 9002}, {38, 9002}, {26, 9002}, {28, 9002},
                                         {25, 9001}, {44, 9001}, {27, 9001}, {29, 9001}};
  for (const auto& p : pressed) {
    recorder->clear();
    ge::EventKeyboard event(static_cast<K>(p.first), true);
    panel->onKeyPressed(static_cast<K>(p.first), &event);
    EXPECT_EQ(1u, commands(viewer, p.second).size()) << p.first;
    EXPECT_TRUE(event.isStopped()) << p.first;
  }
  // Any other press sends nothing and goes no further either.
  for (K key : {K::KEY_A, K::KEY_2, K::KEY_ESCAPE, K::KEY_F3}) {
    recorder->clear();
    ge::EventKeyboard event(key, true);
    panel->onKeyPressed(key, &event);
    EXPECT_TRUE(recorder->reaching(viewer).empty()) << static_cast<int>(key);
    EXPECT_TRUE(event.isStopped()) << static_cast<int>(key);
  }
  const std::pair<int, int> letters[] = {{136, 9044}, {105, 9044}, {139, 9044}, {141, 9046},
                                         {142, 9051}, {146, 9042}, {149, 9043}, {118, 9043}};
  for (const auto& l : letters) {
    recorder->clear();
    ge::EventKeyboard event(static_cast<K>(l.first), false);
    panel->onKeyReleased(static_cast<K>(l.first), &event);
    EXPECT_EQ(1u, commands(viewer, l.second).size()) << l.first;
  }
  recorder->clear();
  ge::EventKeyboard n(K::KEY_N, false);
  panel->onKeyReleased(K::KEY_N, &n);
  EXPECT_TRUE(recorder->reaching(viewer).empty());
  ge::EventKeyboard escape(K::KEY_ESCAPE, false);
  panel->onKeyReleased(K::KEY_ESCAPE, &escape);
  EXPECT_FALSE(escape.isStopped());  // Escape still reaches the scene's close
  // F3 and 2 apply the first preset whose name holds "Lung".
  panel->refreshPresets();
  const windowPreset* lung = nullptr;
  for (const windowPreset& p : panel->getPresets())
    if (lung == nullptr && p.name.find("Lung") != std::string::npos) lung = &p;
  ASSERT_NE(nullptr, lung);
  for (K key : {K::KEY_F3, K::KEY_2}) {
    recorder->clear();
    ge::EventKeyboard event(key, false);
    panel->onKeyReleased(key, &event);
    const auto sent = commands(viewer, vmsg::kWindowPreset);
    ASSERT_EQ(1u, sent.size());
    EXPECT_FLOAT_EQ(lung->width, KyUI::UIJson::getJsonFloat(sent[0].text, "ww", -1));
    EXPECT_FLOAT_EQ(lung->level, KyUI::UIJson::getJsonFloat(sent[0].text, "wl", -1));
  }
  // Without a window (so without a viewer) a press goes on.
  panel->getWindows()->clearWindows();
  ge::EventKeyboard down(K::KEY_DOWN_ARROW, true);
  panel->onKeyPressed(K::KEY_DOWN_ARROW, &down);
  EXPECT_FALSE(down.isStopped());
}

// One notification a row, in order (the badge and the counter carry over from row to row),
// and what the panel shows afterwards; a row without an expectation must change nothing
// (another panel's key, or a post without the panel's scope).
TEST_F(ViewerSceneGl, NotificationsKeepBadgeCounterFrameMarkerAndPlayButton) {
  recordingPC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 1);
  ge::Node* favorite = panel->getDescendantByName("btnCmdFavorite");
  ASSERT_NE(nullptr, favorite);
  ge::Node* root = favorite->getParent();
  auto* play = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnCmdPlay"));
  ASSERT_NE(nullptr, play);
  panel->setFavoriteBadge(0);

  const std::function<std::string()> badge = [&]() -> std::string {
    auto* label = dynamic_cast<ge::Label*>(root->getChildByName("favoriteNodes"));
    ge::Node* back = root->getChildByName("favoriteNodesBK");
    if (label == nullptr || back == nullptr) return "none";
    if (label->isVisible() != back->isVisible()) return "label and its circle apart";
    return label->isVisible() ? label->getString() : "hidden";
  };
  const std::function<std::string()> counter = [&]() -> std::string {
    auto* label = dynamic_cast<ge::Label*>(panel->getChildByName("reformatStatus"));
    const bool back = panel->getChildByName("reformatStatusBK") != nullptr;
    if (label == nullptr) return back ? "circle alone" : "none";
    return label->getString() + (label->isVisible() ? "" : " hidden") + (back ? " on red" : " alone");
  };
  auto shown = [&](const char* name) -> std::function<std::string()> {
    return [panel, name]() -> std::string {
      ge::Node* node = panel->getChildByName(name);
      return node == nullptr ? "none" : node->isVisible() ? "shown" : "hidden";
    };
  };
  // The image the button draws, by the sprite frame it was cut from, and its tag.
  const std::function<std::string()> playIcon = [&]() -> std::string {
    std::string frame = "other";
    ge::Sprite* sprite = play->getRendererNormal() != nullptr ? play->getRendererNormal()->getSprite() : nullptr;
    for (const char* name : {"imgs/pause.png", "imgs/play.png"}) {
      ge::SpriteFrame* f = ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(name);
      if (sprite != nullptr && f != nullptr && sprite->getTexture() == f->getTexture() &&
          sprite->getTextureRect().equals(f->getRect()))
        frame = name;
    }
    return frame + " " + std::to_string(play->getTag());
  };
  const std::function<std::string()> typed = [&]() -> std::string {
    float width = 0, level = 0;
    if (!viewer->getWindowLevel(&width, &level)) return "no window";
    return std::to_string(static_cast<int>(width)) + "/" + std::to_string(static_cast<int>(level)) + ", " +
           std::to_string(commands(viewer, vmsg::kApplyWindowLevel).size()) + " applied";
  };

  enum Key { kNoKey, kOwnKey, kForeignKey };
  const char* const frameOff = "{\"x\":10,\"y\":20,\"width\":30,\"height\":40,\"r\":1,\"f\":0}";
  const char* const frameOn = "{\"x\":10,\"y\":20,\"width\":30,\"height\":40,\"r\":1,\"f\":1}";
  const struct Row {
    const char* what;
    int id;
    int value;
    std::string text;
    Key key;
    bool scoped;  // posted with the panel as scope
    std::function<std::string()> probe;
    std::string expected;  // empty: as before the post
  } rows[] = {
      {"a favourite saved", vmsg::kFavoriteSaved, 0, "", kNoKey, false, badge, "1"},
      {"a favourite added", vmsg::kFavoriteAdded, 0, "", kNoKey, false, badge, "2"},
      {"reformat jobs pending", vmsg::kReformatPending, 3, "", kOwnKey, false, counter, "3 on red"},
      {"another panel's reformat count", vmsg::kReformatPending, 0, "", kForeignKey, false, counter, ""},
      {"reformat jobs done", vmsg::kReformatPending, 0, "", kOwnKey, false, counter, "none"},
      {"a frame shown", vmsg::kViewFrame, 0, frameOn, kNoKey, false, shown("image_box"), "shown"},
      {"the frame removed", vmsg::kViewFrameOff, 0, "", kNoKey, false, shown("image_box"), "hidden"},
      {"a frame drawn with f 0", vmsg::kViewFrame, 0, frameOff, kNoKey, false, shown("image_box"), "hidden"},
      {"a frame drawn with f 1", vmsg::kViewFrame, 0, frameOn, kNoKey, false, shown("image_box"), "shown"},
      {"the frame removed again", vmsg::kViewFrameOff, 0, "", kNoKey, false, shown("image_box"), "hidden"},
      {"a point marked", vmsg::kMarkPoint, 0, "{\"type\":1,\"x\":700,\"y\":300}", kNoKey, false,
       shown("image_cursor"), "shown"},
      {"the mark taken away", vmsg::kMarkPoint, 0, "{\"type\":0}", kNoKey, false, shown("image_cursor"), "hidden"},
      {"another panel's window", vmsg::kWindowTyped, 0, "{\"ww\":\"333\",\"wl\":\"44\"}", kForeignKey, false, typed,
       ""},
      {"a window typed in", vmsg::kWindowTyped, 0, "{\"ww\":\"333\",\"wl\":\"44\"}", kOwnKey, false, typed,
       "333/44, 1 applied"},
      {"the cine playing", vmsg::kPlayState, 1, "", kNoKey, true, playIcon, "imgs/pause.png 2001"},
      {"a cine state for no panel", vmsg::kPlayState, 0, "", kNoKey, false, playIcon, ""},
      {"the cine stopped", vmsg::kPlayState, 0, "", kNoKey, true, playIcon, "imgs/play.png 2002"},
  };
  recorder->clear();
  const int own = panel->getNotificationKey();
  for (const Row& row : rows) {
    const std::string before = row.probe();
    auto* data = new KyUI::KyNotificationData();
    data->setIntValue(row.value);
    data->setString(row.text);
    if (row.key != kNoKey) data->setNotificationKey(row.key == kOwnKey ? own : own + 1, nullptr);
    KyNotificationCenter::getInstance()->postNotification(nullptr, row.id, data, row.scoped ? panel : nullptr,
                                                          false);
    data->release();
    if (row.expected.empty()) {
      settle(0.2);
      EXPECT_EQ(before, row.probe()) << row.what;
    } else {
      runUntil([&] { return row.probe() == row.expected; });
      EXPECT_EQ(row.expected, row.probe()) << row.what;
    }
  }

  // The marker on the screen: a red circle of radius 10 around the point; the pointer over
  // the tool column hides it, over the window area it leaves it.
  auto* mark = new KyUI::KyNotificationData();
  mark->setString("{\"type\":1,\"x\":700,\"y\":300}");
  KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kMarkPoint, mark, nullptr, false);
  mark->release();
  ASSERT_TRUE(runUntil([&] { return shown("image_cursor")() == "shown"; }));
  frames(2);
  EXPECT_GT(countUnlike(690, 290, 21, 21, Pixel{255, 0, 0}), 0);
  const Pixel onCircle = at(710, 300);
  EXPECT_GT(onCircle.r, 150);
  EXPECT_LT(onCircle.g, 100);
  EXPECT_FALSE(panel->onMouseMove(700, 300));  // over the window area
  EXPECT_EQ("shown", shown("image_cursor")());
  EXPECT_TRUE(panel->onMouseMove(100, 300));  // over the tool column
  EXPECT_EQ("hidden", shown("image_cursor")());
}

TEST_F(ViewerSceneGl, MenusListTheirItemsAndFollowTheCurrentWindow) {
  recordingPC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 2);
  const auto slab = panel->menuItems("slabMenu");
  std::vector<std::string> values;
  for (const auto& item : slab) values.push_back(item.value);
  EXPECT_EQ((std::vector<std::string>{"1", "2", "0", "2", "5", "10", "20"}), values);
  EXPECT_EQ(9006, slab[0].id);
  EXPECT_EQ(9006, slab[1].id);
  EXPECT_EQ(9008, slab[2].id);
  EXPECT_EQ(9008, slab[5].id);
  EXPECT_EQ(KyUI::UILocalConfig::getLanguageText("slab_mip"), slab[0].title);
  EXPECT_EQ("10 " + KyUI::UILocalConfig::getLanguageText("unit_mm"), slab[5].title);
  for (const auto& item : slab) EXPECT_EQ(viewerMenuItem::kViewer, item.target) << item.title;
  const auto flip = panel->menuItems("flipMenu");
  ASSERT_EQ(4u, flip.size());
  EXPECT_EQ("1.5708", flip[2].value);
  EXPECT_EQ("-1.5708", flip[3].value);

  // A real click on "btnCmdWindow", then on "Window 1x2": 9163 "1x2" to the window
  // manager, which shows two windows side by side; the menu goes.
  ge::Node* windowButton = panel->getDescendantByName("btnCmdWindow");
  ASSERT_NE(nullptr, windowButton);
  clickNode(windowButton);
  KyUI::KyMenu* windowMenu = nullptr;
  ASSERT_TRUE(runUntil([&] {
    windowMenu = dynamic_cast<KyUI::KyMenu*>(panel->getDescendantByName("windowMenu"));
    return windowMenu != nullptr && windowMenu->isVisible();
  }));
  ge::Vector<ge::Ref*>* items = windowMenu->getItems();
  ASSERT_NE(nullptr, items);
  ASSERT_EQ(5, static_cast<int>(items->size()));
  auto* second = dynamic_cast<KyUI::KyMenu::menuObject*>(items->at(1));
  ASSERT_NE(nullptr, second);
  EXPECT_EQ("Window 1x2", second->title);
  EXPECT_EQ("1x2", second->value);
  EXPECT_EQ(panel->getWindows(), second->target1);
  frames(1);
  KyUI::KyTableViewCell* cell = windowMenu->getList()->cellAtIndex(1);
  ASSERT_NE(nullptr, cell);
  float list[4];
  worldBox(windowMenu->getList(), list);
  // Beside the tool column, hanging from the button in the header, wholly on the screen.
  float menuBox[4];
  worldBox(windowMenu, menuBox);
  EXPECT_FLOAT_EQ(384.f, menuBox[0]);
  EXPECT_NEAR(windowButton->convertToWorldSpaceAR(ge::Vec2::ZERO).y, menuBox[1] + menuBox[3], 1.f);
  EXPECT_GE(menuBox[1], 0.f);
  click(list[0] + list[2] / 2, cell->convertToWorldSpace(ge::Vec2::ZERO).y + windowMenu->getRowHeight() / 2);
  ASSERT_TRUE(runUntil([&] { return panel->getWindows()->getWindows().size() == 2; }));
  EXPECT_TRUE(runUntil([&] { return panel->getDescendantByName("windowMenu") == nullptr; })) << "the menu closes";
  const auto posts = recorder->posts(vmsg::kWindowLayout);
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ("1x2", posts[0].text);
  EXPECT_EQ(static_cast<int>(panel->getWindows()->getObjectID()), posts[0].targetId);
  // The two windows halve the area beside the tool column, each with its viewer in the panel;
  // the left one still shows the CT.
  const ge::Rect area = panel->getWindows()->getRect();
  const auto& windows = panel->getWindows()->getWindows();
  const ge::Rect left = windows[0]->getRect(), right = windows[1]->getRect();
  EXPECT_FLOAT_EQ(area.origin.x, left.origin.x);
  EXPECT_FLOAT_EQ(area.origin.x + area.size.width, right.origin.x + right.size.width);
  EXPECT_NEAR(area.size.width / 2, left.size.width, 2.f);
  EXPECT_NEAR(area.size.width / 2, right.size.width, 2.f);
  EXPECT_LT(left.origin.x + left.size.width, right.origin.x);
  for (rzImageSDK::appManager* window : windows) EXPECT_EQ(panel, window->getViewer()->getParent());
  frames(3);
  saveFrame("viewer_window_1x2");
  auto drawn = [&](const ge::Rect& r) {
    return countUnlike(static_cast<int>(r.origin.x), static_cast<int>(r.origin.y), static_cast<int>(r.size.width),
                       static_cast<int>(r.size.height), Pixel{0, 0, 0});
  };
  EXPECT_GT(drawn(left), 1000) << "the CT in the left window";
  EXPECT_GT(drawn(right), 100) << "the second window's add button";

  // A colour menu built for the first window addresses the current one when shown again.
  KyUI::KyMenu* clut = panel->showMenu("clutMenu", true);
  ASSERT_NE(nullptr, clut);
  for (ge::Ref* item : *clut->getItems())
    EXPECT_EQ(viewer, dynamic_cast<KyUI::KyMenu::menuObject*>(item)->target1);
  panel->getWindows()->setCurrentIndex(1);
  rzImageSDK::rzViewerMulti* other = panel->currentViewer();
  ASSERT_NE(viewer, other);
  clut = panel->showMenu("clutMenu", true);
  ASSERT_EQ(5, static_cast<int>(clut->getItems()->size()));
  for (ge::Ref* item : *clut->getItems())
    EXPECT_EQ(other, dynamic_cast<KyUI::KyMenu::menuObject*>(item)->target1);
}

// Each menu's builder makes its menu once, named, in its place: the tool panel's scroll
// view for the menus of the tool column, the panel for the others; false only hides it.
TEST_F(ViewerSceneGl, EachMenuBuilderMakesItsMenuOnceInItsPlace) {
  recordingPC* panel = makePanel();
  rzImageSDK::rzViewerMulti* viewer = present(panel, 2);
  using Builder = KyUI::KyMenu* (viewerSceneBase::*)(bool);
  const struct {
    Builder show;
    const char* name;
    bool inToolPanel;
    int firstId;  // of the first item
    ge::Ref* firstTarget;
  } cases[] = {{&viewerSceneBase::showLayoutMenu, "windowMenu", false, 9163, panel->getWindows()},
               {&viewerSceneBase::showProtocolMenu, "protocalMenu", false, 9162, panel->getWindows()},
               {&viewerSceneBase::showCaptureMenu, "captureMenu", true, 9038, panel},
               {&viewerSceneBase::showWindowLevelMenu, "windowLevelMenu", true, 9029, viewer},
               {&viewerSceneBase::showClutMenu, "clutMenu", true, 9037, viewer},
               {&viewerSceneBase::showOpacityMenu, "opacityMenu", true, 9032, viewer},
               {&viewerSceneBase::showFlipMenu, "flipMenu", false, 9049, viewer},
               {&viewerSceneBase::showSlabMenu, "slabMenu", true, 9006, viewer},
               {&viewerSceneBase::showPhaseMenu, "phaseMenu", false, 9164, panel},
               {&viewerSceneBase::showDicomMenu, "dcmMenu", false, 9079, nullptr}};
  auto below = [](ge::Node* node, ge::Node* ancestor) {
    for (ge::Node* n = node; n != nullptr; n = n->getParent())
      if (n == ancestor) return true;
    return false;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nullptr, (panel->*c.show)(false)) << c.name << ": hiding builds nothing";
    KyUI::KyMenu* menu = (panel->*c.show)(true);
    ASSERT_NE(nullptr, menu) << c.name;
    EXPECT_EQ(menu, panel->getDescendantByName(c.name));
    EXPECT_TRUE(menu->isVisible()) << c.name;
    EXPECT_EQ(c.inToolPanel, below(menu, panel->getToolHolder())) << c.name;
    if (!c.inToolPanel) {
      EXPECT_EQ(panel, menu->getParent()) << c.name;
    }
    EXPECT_EQ(250, menu->minWidth) << c.name;
    ge::Vector<ge::Ref*>* items = menu->getItems();
    ASSERT_NE(nullptr, items) << c.name;
    ASSERT_FALSE(items->empty()) << c.name;
    auto* first = dynamic_cast<KyUI::KyMenu::menuObject*>(items->at(0));
    ASSERT_NE(nullptr, first) << c.name;
    EXPECT_EQ(c.firstId, first->messageId1) << c.name;
    EXPECT_EQ(c.firstTarget, first->target1) << c.name;
    EXPECT_EQ(menu, (panel->*c.show)(false)) << c.name;
    EXPECT_FALSE(menu->isVisible()) << c.name;
    EXPECT_EQ(menu, (panel->*c.show)(true)) << c.name << ": built once";
    menu->removeFromParent();
  }
}

// The menus with pictures show them: the sheets' frames of the layouts, colour tables and
// opacity curves, the protocols' picture files; each row's picture is drawn beside its title.
TEST_F(ViewerSceneGl, MenuPicturesAreDrawnBesideTheirTitles) {
  recordingPC* panel = makePanel();
  present(panel, 2);
  const struct {
    const char* name;
    int cap;
  } cases[] = {{"windowMenu", 60}, {"protocalMenu", 60}, {"clutMenu", 200}, {"opacityMenu", 200}};
  for (const auto& c : cases) {
    KyUI::KyMenu* menu = panel->showMenu(c.name, true);
    ASSERT_NE(nullptr, menu) << c.name;
    // On the screen: the menus of the tool column inside it, the others over the window area.
    const bool inColumn = menu->getParent() != panel;
    const float x = inColumn ? panel->getToolbarWidth() - 8 - menu->getMenuSize().width : 500.f;
    menu->setPosition(menu->getParent()->convertToNodeSpace(ge::Vec2(x, 80)));
    ASSERT_GT(menu->getIconWidth(), 0) << c.name << ": no picture column";
    EXPECT_LE(menu->getIconWidth(), c.cap) << c.name;
    // The rows shown whose picture is drawn over the menu's plain background (picture files
    // load in the background).
    std::vector<std::string> missing;
    auto undrawn = [&] {
      missing.clear();
      const auto& items = *menu->getItems();
      for (size_t row = 0; row < items.size(); ++row) {
        KyUI::KyTableViewCell* cell = menu->getList()->cellAtIndex(static_cast<int>(row));
        if (cell == nullptr) continue;  // below the rows shown
        ge::Node* picture = cell->getChildByTag(KyUI::KyMenu::kIconTag);
        float box[4];
        if (picture != nullptr) worldBox(picture, box);
        const Pixel plain = at(static_cast<int>(box[0]) - 2, static_cast<int>(box[1] + box[3] / 2));
        if (picture == nullptr || box[2] * box[3] <= 0.f ||
            countUnlike(static_cast<int>(box[0]), static_cast<int>(box[1]), static_cast<int>(box[2]),
                        static_cast<int>(box[3]), plain) < 15)
          missing.push_back(dynamic_cast<KyUI::KyMenu::menuObject*>(items.at(row))->icon);
      }
      return !missing.empty();
    };
    EXPECT_TRUE(runUntil([&] { return !undrawn(); })) << c.name << ": " << ::testing::PrintToString(missing);
    saveFrame(std::string("viewer_menu_pictures_") + c.name);
    menu->removeFromParent();
    frames(1);
  }
}

// The tool panels hold their buttons in group nodes; each menu of the column opens beside
// its own button (its bottom at the button's), left of the window area, on the screen.
TEST_F(ViewerSceneGl, ToolColumnMenusOpenBesideTheirButtons) {
  struct Case {
    int kind;
    const char* button;
    const char* menu;
  };
  const Case cases[] = {
      {1, "btnCmdWL", "windowLevelMenu"}, {1, "btnCmdClut", "clutMenu"},  {1, "btnCmdCapture", "captureMenu"},
      {2, "btnCmdWL", "windowLevelMenu"}, {2, "btnCmdSlab", "slabMenu"}, {2, "btnCmdCapture", "captureMenu"},
  };
  recordingPC* panel = makePanel();
  present(panel, 1);
  for (const Case& c : cases) {
    panel->createToolPanel(c.kind);
    frames(2);
    ge::Node* button = panel->getDescendantByName(c.button);
    ASSERT_NE(nullptr, button) << c.button;
    clickNode(button);
    KyUI::KyMenu* menu = nullptr;
    ASSERT_TRUE(runUntil([&] {
      menu = dynamic_cast<KyUI::KyMenu*>(panel->getDescendantByName(c.menu));
      return menu != nullptr && menu->isVisible();
    })) << c.menu;
    frames(1);
    float box[4];
    worldBox(menu, box);
    const float bottom = button->convertToWorldSpace(ge::Vec2::ZERO).y;
    EXPECT_NEAR(384.f, box[0] + box[2], 1.f) << c.menu;
    EXPECT_NEAR(bottom, box[1], 1.f) << c.menu << " of kind " << c.kind;
    EXPECT_GE(box[1], 0.f) << c.menu;
    EXPECT_LE(box[1] + box[3], static_cast<float>(viewtoolstest::kH) + 1.f) << c.menu;
    menu->removeFromParent();
    frames(1);
  }
}

TEST_F(ViewerSceneGl, JunkFolderReportsFailedLoad) {
  const std::string junk = temp->path() + "/junk";
  std::filesystem::create_directories(junk);
  std::ofstream(junk + "/a.dcm") << "not a dicom file";
  recordingPC* panel = makePanel(viewtoolstest::kW, viewtoolstest::kH, junk);
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kSeriesRegistered).empty(); }));
  EXPECT_EQ(-1, recorder->posts(vmsg::kSeriesRegistered)[0].intValue);
  ASSERT_TRUE(runUntil([&] { return !panel->isLoading() && KyUI::KyActivity::current() == nullptr; }));
  frames(2);
  EXPECT_EQ(0, panel->getToolKind());
  expectFailureToast(panel);

  // The folder mended and loaded again: the series is shown.
  std::filesystem::remove(junk + "/a.dcm");
  zxdcm::CtSeries ct;
  ct.rows = ct.columns = 32;
  ASSERT_EQ(4u, zxdcm::writeCtSeries(junk, ct, 4, zxdcm::Encoding::ExplicitLittle).size());
  panel->startLoading();
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); }));
  EXPECT_EQ(nullptr, panel->getChildByName("imageViewerMsg"));
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  ASSERT_NE(nullptr, viewer);
  EXPECT_TRUE(viewer->isVisible());
  int current = 0, count = 0;
  ASSERT_TRUE(viewer->getSliceRange(&current, &count));
  EXPECT_EQ(4, count);
  panel->removeFromParent();
}

TEST_F(ViewerSceneGl, GeneratedSeriesLoadsAndIsPresentedAsVolume) {
  const std::string folder = temp->path() + "/ct";
  std::filesystem::create_directories(folder);
  zxdcm::CtSeries ct;
  ct.rows = ct.columns = 64;
  ASSERT_EQ(24u, zxdcm::writeCtSeries(folder, ct, 24, zxdcm::Encoding::ExplicitLittle).size());
  recordingPC* panel = makePanel(viewtoolstest::kW, viewtoolstest::kH, folder);
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kSeriesRegistered).empty(); }));
  EXPECT_EQ(0, recorder->posts(vmsg::kSeriesRegistered)[0].intValue);
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); }));
  EXPECT_EQ(4, panel->getProtocolId());
  EXPECT_TRUE(panel->getToolKind() == 2 || panel->getToolKind() == 3);
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  ASSERT_NE(nullptr, viewer);
  EXPECT_EQ(panel, viewer->getParent());
  int current = 0, count = 0;
  ASSERT_TRUE(viewer->getSliceRange(&current, &count));
  EXPECT_EQ(24, count);
  frames(3);
  saveFrame("viewer_ct_loaded");
  // The first view, right of the tool column, shows the ramp, not the scene's background.
  EXPECT_GT(meanGrey(350, 300, 100, 100), 20.0);
  EXPECT_NE(nullptr, rzImageSDK::rzSharedObjects::getInstance()->findObject(folder));
  panel->removeFromParent();  // cleanup releases the reader
  EXPECT_EQ(nullptr, rzImageSDK::rzSharedObjects::getInstance()->findObject(folder));
}

TEST_F(ViewerSceneGl, AVolumeProtocolShowsFramesOfTheInstalledVolumeViews) {
  installVolumeViewHook();  // as the program does at start-up
  recordingPC* panel = makePanel();
  // The series is presented here, not loaded: the empty study's load fails first and its
  // message is taken away.
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kSeriesRegistered).empty(); }));
  rzImageSDK::rzImageData* data = makeCtVolume();
  rzImageSDK::appManager* window = panel->getWindows()->getCurrentWindow();
  window->setSingleSeries(data, window->getRect(), 9);  // one volume view
  data->release();
  rzImageSDK::rzViewerMulti* viewer = window->getViewer();
  if (viewer->getParent() == nullptr) panel->addChild(viewer);
  if (ge::Node* message = panel->getChildByName("imageViewerMsg")) message->setVisible(false);
  rzImageSDK::rzViewerVR* volume = nullptr;
  for (const auto* slot : viewer->getSlots())
    if (!volume) volume = rzImageSDK::rzViewerMulti::volumeOf(slot);
  ASSERT_NE(nullptr, volume);
  rzImageSDK::rzActorVR* actor = volume->getActor();
  ASSERT_NE(nullptr, actor);
  EXPECT_TRUE(actor->usesView()) << "the volume viewer renders through a VRView";
  int shown = -1;
  auto changed = std::chrono::steady_clock::now();
  auto settled = [&] {
    if (actor->getImagesShown() != shown) {
      shown = actor->getImagesShown();
      changed = std::chrono::steady_clock::now();
    }
    return shown > 0 && std::chrono::steady_clock::now() - changed > std::chrono::milliseconds(1500);
  };
  // The view's worker starts and renders on a loaded machine: up to two minutes.
  for (int i = 0; i < 8 && !settled(); ++i) runUntil(settled);
  ASSERT_TRUE(settled()) << shown << " frames shown";
  frames(3);
  saveFrame("viewer_ct_volume_view");
  // The view looks along the bone cylinder: its disc in the middle, black around it.
  const ge::Vec2 origin = volume->convertToWorldSpace(ge::Vec2::ZERO);
  const ge::Size size = volume->getContentSize();
  const int cx = static_cast<int>(origin.x + size.width / 2), cy = static_cast<int>(origin.y + size.height / 2);
  EXPECT_GT(meanGrey(cx - 5, cy - 5, 10, 10), 25.0);
  EXPECT_LT(meanGrey(static_cast<int>(origin.x) + 2, static_cast<int>(origin.y) + 2, 10, 10), 5.0);
  panel->removeFromParent();
  frames(2);
  removeVolumeViewHook();
}

using viewerphantom::kPhantomSize;
using viewerphantom::phantomHu;
using viewerphantom::readGreyPgm;
using viewerphantom::writePhantomSeries;

// The active view of a loaded phantom against dcm2pnm's rendering of slice 4 at the
// file's window, the reference scaled to the view.
class ViewerPhantomGl : public ViewerSceneGl {
 protected:
  void expectViewMatchesReference(rzImageSDK::rzViewerMulti* viewer, const std::vector<uint8_t>& reference, int rw,
                                  int rh) {
    ge::Rect view;
    ASSERT_TRUE(viewer->getActiveViewRect(&view));
    ASSERT_EQ(1, viewer->getActiveViewKind()) << "the active view is axial";
    const ge::Vec2 origin = viewer->getParent()->convertToWorldSpace(view.origin);  // rect in the panel
    // The slice is fitted into the view: its scale and place come from the body's box, the
    // non-air pixels on the screen against the reference's.
    const int vx = static_cast<int>(origin.x), vy = static_cast<int>(origin.y);
    const int vw = static_cast<int>(view.size.width), vh = static_cast<int>(view.size.height);
    // The corner texts and orientation letters lie along the view's edges: left out.
    const int x0 = vx + 30, x1 = vx + vw - 30, y0 = vy + 60, y1 = vy + vh - 60;
    int left = x1, right = -1, bottom = y1, top = -1;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (at(x, y).r > 60 && at(x, y).g > 60)
          left = std::min(left, x), right = std::max(right, x), bottom = std::min(bottom, y), top = std::max(top, y);
    int refLeft = rw, refRight = -1, refTop = rh;
    for (int j = 0; j < rh; ++j)
      for (int i = 0; i < rw; ++i)
        if (reference[static_cast<size_t>(j) * rw + i] > 60)
          refLeft = std::min(refLeft, i), refRight = std::max(refRight, i), refTop = std::min(refTop, j);
    ASSERT_GT(right, left) << "the body shows";
    const double scale = static_cast<double>(right - left + 1) / (refRight - refLeft + 1);
    EXPECT_NEAR(std::min(vw, vh) / static_cast<double>(kPhantomSize), scale, 0.1) << "fitted to the view";
    EXPECT_NEAR(vx + vw / 2.0, (left + right + 1) / 2.0, 3 * scale) << "centred";
    // Every screen pixel over the slice against the reference pixel under it (screen rows
    // from the bottom, reference rows from the top); pixels next to an edge of the phantom
    // are left out.
    int compared = 0, differing = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const double fi = refLeft + (x + 0.5 - left) / scale;
        const double fj = refTop + (top + 0.5 - y) / scale;
        const int i = static_cast<int>(std::floor(fi)), j = static_cast<int>(std::floor(fj));
        if (i < 2 || j < 2 || i >= rw - 2 || j >= rh - 2) continue;
        const int hu = phantomHu(i, j);
        bool edge = false;
        for (int dj = -2; dj <= 2 && !edge; ++dj)
          for (int di = -2; di <= 2 && !edge; ++di) edge = phantomHu(i + di, j + dj) != hu;
        if (edge) continue;
        ++compared;
        const int expected = reference[static_cast<size_t>(j) * rw + i];
        const Pixel p = at(x, y);
        if (std::abs(p.r - expected) > 8 || std::abs(p.g - expected) > 8 || std::abs(p.b - expected) > 8) {
          if (differing < 5)
            ADD_FAILURE() << "screen " << x << "," << y << " shows " << p.r << " for reference " << expected
                          << " (" << hu << " HU)";
          ++differing;
        }
      }
    EXPECT_GT(compared, (x1 - x0) * (y1 - y0) / 4);
    EXPECT_EQ(0, differing) << "of " << compared;
  }
  bool writeReference(const std::string& folder, std::vector<uint8_t>* reference, int* rw, int* rh) {
    const std::string pgm = temp->path() + "/phantom.pgm";
    return writePhantomSeries(folder, 8) &&
           zxtest::run({"dcm2pnm", "+Ww", "40", "400", "+op", folder + "/ph4.dcm", pgm}).exitCode == 0 &&
           readGreyPgm(pgm, rw, rh, reference) && *rw == kPhantomSize;
  }
};

TEST_F(ViewerPhantomGl, ActiveViewShowsTheFileWindowAsDcm2pnmDoes) {
  const std::string folder = temp->path() + "/phantom";
  int rw = 0, rh = 0;
  std::vector<uint8_t> reference;
  ASSERT_TRUE(writeReference(folder, &reference, &rw, &rh));
  recordingPC* panel = makePanel(viewtoolstest::kW, viewtoolstest::kH, folder);
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); }));
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  ASSERT_NE(nullptr, viewer);
  settle(0.5);
  frames(3);
  saveFrame("viewer_phantom_window");
  expectViewMatchesReference(viewer, reference, rw, rh);
  panel->removeFromParent();
}

// The quick tool bar over the second view of a 1 x 2 layout goes with that view when the
// layout goes back to one view (the viewer frees the view before its removal notice
// reaches the bar); the view left, once clicked, saves its favourite at the first click of
// the bar's star. Real clicks all the way.
TEST_F(ViewerPhantomGl, QuickToolGoesWithItsViewAndTheNextViewsStarSavesAtOnce) {
  const std::string folder = temp->path() + "/phantom";
  ASSERT_TRUE(writePhantomSeries(folder, 8));
  recordingPC* panel = makePanel(viewtoolstest::kW, viewtoolstest::kH, folder, "2dview");
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); }));
  // The study database gives the data root the favourite is written under (opened after
  // the load, which reads the folder as it is given).
  dataService* service = dataService::getInstance();
  service->getDicomDB()->setServerBindAddress("127.0.0.1");
  service->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  ASSERT_TRUE(service->getDicomDB()->isOpened());
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  ASSERT_NE(nullptr, viewer);
  ASSERT_EQ(1u, viewer->getSlots().size());
  auto* browser = rzImageSDK::rzViewerMulti::browserOf(viewer->getSlots()[0]);
  ASSERT_NE(nullptr, browser);
  auto tile = [&](size_t i) -> ge::Node* {
    return i < browser->getTiles().size() ? browser->getTiles()[i] : nullptr;
  };
  auto tool = [&](const char* name) { return panel->getToolHolder()->getDescendantByName(name); };
  auto barOn = [&](ge::Node* v) {
    quickTool* bar = panel->getQuickTool();
    return bar != nullptr && v != nullptr && bar->isVisible() && bar->getCurrentView() == v;
  };
  clickNode(tile(0));
  ASSERT_TRUE(runUntil([&] { return barOn(tile(0)) && tool("btnTile1x2") != nullptr; }));
  clickNode(tool("btnTile1x2"));
  ASSERT_TRUE(runUntil([&] { return browser->getTiles().size() == 2; }));
  frames(2);
  clickNode(tile(1));
  ASSERT_TRUE(runUntil([&] { return barOn(tile(1)); }));
  quickTool* bar = panel->getQuickTool();
  clickNode(tool("btnTile1x1"));
  ASSERT_TRUE(runUntil([&] { return browser->getTiles().size() == 1 && !bar->isVisible(); }));
  EXPECT_EQ(nullptr, bar->getCurrentView());
  frames(2);
  saveFrame("viewer_quicktool_gone_with_its_view");
  ge::Node* left = tile(0);
  clickNode(left);
  ASSERT_TRUE(runUntil([&] { return barOn(left); }));
  recorder->clear();
  clickNode(bar->getChildByName("favorite"));
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kFavoriteSaved).empty(); }));
  const std::vector<ViewerEvent> captures = recorder->posts(vmsg::kSaveView);
  ASSERT_EQ(1u, captures.size());
  EXPECT_EQ(static_cast<int>(left->getObjectID()), captures[0].senderId);
  const std::string path = recorder->posts(vmsg::kFavoriteSaved)[0].text;
  EXPECT_EQ(0u, path.find(service->getDicomDB()->getDataRoot() + "favorite/")) << path;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  panel->removeFromParent();
  frames(2);
  dataService::destroyInstance();
}

// The portrait layout in a real 800 x 1200 window: header 80, tool band 300 along the
// bottom, the window area between them, and the slice as dcm2pnm shows it.
class ViewerPortraitGl : public ViewerPhantomGl {
 protected:
  ge::Size windowSize() const override { return ge::Size(800, 1200); }
};

TEST_F(ViewerPortraitGl, ToolBandAlongTheBottomAndTheSliceAsDcm2pnmShowsIt) {
  const std::string folder = temp->path() + "/phantom";
  int rw = 0, rh = 0;
  std::vector<uint8_t> reference;
  ASSERT_TRUE(writeReference(folder, &reference, &rw, &rh));
  recordingPC* panel = makePanel(800, 1200, folder);
  EXPECT_EQ(0, panel->getToolbarWidth());
  EXPECT_EQ(300, panel->getToolbarHeight());
  EXPECT_EQ(80, panel->getHeaderHeight());
  const ge::Rect area = panel->getWindows()->getRect();
  EXPECT_FLOAT_EQ(0.f, area.origin.x);
  EXPECT_FLOAT_EQ(301.f, area.origin.y);
  EXPECT_FLOAT_EQ(800.f, area.size.width);
  EXPECT_FLOAT_EQ(819.f, area.size.height);
  ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); }));
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  ASSERT_NE(nullptr, viewer);
  settle(0.5);
  frames(3);
  saveFrame("viewer_portrait_phantom");
  // The tool band: a horizontal scroll view of the panel's width, 300 high, at the bottom.
  KyUI::UIScrollViewBase* tools = panel->getToolHolder();
  ASSERT_NE(nullptr, tools);
  float box[4];
  worldBox(tools, box);
  EXPECT_FLOAT_EQ(0.f, box[0]);
  EXPECT_FLOAT_EQ(0.f, box[1]);
  EXPECT_FLOAT_EQ(800.f, box[2]);
  EXPECT_FLOAT_EQ(300.f, box[3]);
  EXPECT_GT(meanGrey(0, 0, 800, 300), 20.0) << "the band is drawn";
  // The header's buttons, laid out for a wider screen, stay on this one.
  for (const char* name : {"goBack", "btnCmdChoosePatient", "btnCmdProtocal", "btnCmdWindow", "btnCmdFavorite"}) {
    ge::Node* button = panel->getDescendantByName(name);
    ASSERT_NE(nullptr, button) << name;
    worldBox(button, box);
    EXPECT_GE(box[0], 0.f) << name;
    EXPECT_LE(box[0] + box[2], 800.f) << name;
    EXPECT_GE(box[1], 1120.f) << name;
  }
  // Every view lies inside the window area.
  for (const auto* slot : viewer->getSlots()) {
    ge::Node* node = rzImageSDK::rzViewerMulti::viewNode(slot);
    if (node == nullptr) continue;
    worldBox(node, box);
    EXPECT_GE(box[1] + 0.5f, 301.f);
    EXPECT_LE(box[1] + box[3], 1120.5f);
  }
  expectViewMatchesReference(viewer, reference, rw, rh);
  panel->removeFromParent();
}

TEST_F(ViewerSceneGl, CapturesAreJpegsOfTheComputedSizesAndChime) {
  // The chime goes to OpenAL Soft's wave writer (set before the device first opens).
  const std::string wave = temp->path() + "/chime.wav";
  const std::string conf = temp->path() + "/alsoft.conf";
  std::ofstream(conf) << "[general]\ndrivers=wave\n[wave]\nfile=" << wave << "\n";
  setenv("ALSOFT_CONF", conf.c_str(), 1);
  setenv("ALSOFT_DRIVERS", "wave", 1);
  recordingPC* panel = makePanel();
  present(panel, 1);
  const std::string folder = KyUI::getCaptureFolder();
  auto captured = [&]() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      files.push_back(entry.path().string());
    return files;
  };
  auto sizeOf = [](const std::string& file) {
    const auto r = zxtest::run({"identify", "-format", "%m %wx%h", file});
    return r.output;
  };
  ge::Rect view;
  ASSERT_TRUE(panel->currentViewer()->getActiveViewRect(&view));
  // Each entry of the capture menu, found by the title the user reads, captures that part.
  const struct {
    const char* title;
    std::string size;
  } cases[] = {
      {"Capture window", "JPEG " + std::to_string(viewtoolstest::kW - 384) + "x" + std::to_string(viewtoolstest::kH)},
      {"Capture view", "JPEG " + std::to_string(static_cast<int>(view.size.width)) + "x" +
                           std::to_string(static_cast<int>(view.size.height))},
      {"Capture screen", "JPEG " + std::to_string(viewtoolstest::kW) + "x" + std::to_string(viewtoolstest::kH)},
  };
  const auto entries = panel->menuItems("captureMenu");
  size_t before = captured().size();
  for (const auto& c : cases) {
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.title == c.title; });
    ASSERT_NE(entries.end(), entry) << c.title;
    const int id = entry->id;
    KyNotificationCenter::getInstance()->postNotification(nullptr, id, nullptr, panel, false);
    ASSERT_TRUE(runUntil([&] { return captured().size() == before + 1; })) << c.title;
    settle(0.3);
    std::vector<std::string> files = captured();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(c.size, sizeOf(files.back())) << c.title;
    before = files.size();
  }
  settle(1.0);
  sound::SimpleAudioEngine::end();
  const auto stat = zxtest::run({"sox", wave, "-n", "stat"});
  const size_t at = stat.output.find("Maximum amplitude:");
  ASSERT_NE(std::string::npos, at) << stat.output;
  EXPECT_GT(std::atof(stat.output.c_str() + at + 18), 0.05) << stat.output;
}

std::string writeSeries(const std::string& folder, const std::string& seriesUID, int count) {
  std::filesystem::create_directories(folder);
  zxdcm::CtSeries ct;
  ct.rows = ct.columns = 32;
  ct.seriesUID = seriesUID;
  zxdcm::writeCtSeries(folder, ct, count, zxdcm::Encoding::ExplicitLittle);
  return folder;
}

TEST_F(ViewerSceneGl, TwoSeriesArePresentedByTheirProtocol) {
  struct Case {
    const char* protocol;
    int windowProtocol;
    size_t windowSeries;
    bool fourD;
    int toolKind;
  };
  // A merged 4D set is shown in mpr with the 4D panel, also when its series are decoded
  // before its presentation.
  const Case cases[] = {
      {"petctfusion", 11, 2, false, 2}, {"compare2d", 1, 2, false, 1}, {"compare4d", 4, 1, true, 4}};
  for (const Case& c : cases) {
    const std::string a = writeSeries(temp->path() + "/" + c.protocol + "/a", "1.2.826.0.1.3680043.10.511.1.2", 12);
    const std::string b = writeSeries(temp->path() + "/" + c.protocol + "/b", "1.2.826.0.1.3680043.10.511.1.3", 12);
    std::string study;
    KyUI::UIJson::setJsonValue(study, "series1", a, true);
    KyUI::UIJson::setJsonValue(study, "series2", b, true);
    KyUI::UIJson::setJsonValue(study, "num", "2", true);
    recorder->clear();
    recordingPC* panel = makePanel(viewtoolstest::kW, viewtoolstest::kH, study, c.protocol);
    // No frame runs (so 2000 waits) until both series are decoded.
    bool decoded = false;
    for (int i = 0; i < 3000 && !decoded; ++i) {
      decoded = true;
      for (const std::string& folder : {a, b}) {
        auto* reader = dynamic_cast<rzImageSDK::rzBinReader*>(rzImageSDK::rzSharedObjects::getInstance()->findObject(folder));
        decoded = decoded && reader != nullptr && reader->allSlicesLoaded();
      }
      if (!decoded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(decoded) << c.protocol;
    ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kSeriesRegistered).empty(); })) << c.protocol;
    ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); })) << c.protocol;
    rzImageSDK::appManager* window = nullptr;
    runUntil([&] {
      window = panel->getWindows()->getCurrentWindow();
      return window && window->getProtocol() == c.windowProtocol;
    });
    ASSERT_NE(nullptr, window) << c.protocol;
    EXPECT_EQ(c.windowSeries, window->getSeries().size()) << c.protocol;
    EXPECT_EQ(c.windowProtocol, window->getProtocol()) << c.protocol;
    EXPECT_EQ(c.fourD, window->getSeriesInfo().all4D) << c.protocol;
    EXPECT_EQ(c.toolKind, panel->getToolKind()) << c.protocol;
    // A completion report of another panel changes nothing.
    auto* foreign = new KyUI::KyNotificationData();
    foreign->setNotificationKey(panel->getNotificationKey() + 1, nullptr);
    KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kSeriesComplete, foreign, nullptr, false);
    foreign->release();
    frames(3);
    EXPECT_EQ(c.windowProtocol, window->getProtocol()) << c.protocol;
    // Another study: the first one's folders retire, their readers stay until cleanup.
    KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kOtherStudy, a, panel, false);
    ASSERT_TRUE(runUntil([&] { return panel->getRetiredFolders().size() == 2; }))
        << c.protocol << " retired " << panel->getRetiredFolders().size() << " series "
        << panel->getSeriesFolders().size() << " posts " << recorder->posts(vmsg::kOtherStudy).size();
    EXPECT_EQ(std::vector<std::string>{a}, panel->getSeriesFolders());
    EXPECT_NE(nullptr, rzImageSDK::rzSharedObjects::getInstance()->findObject(b));
    ASSERT_TRUE(runUntil([&] { return !panel->isLoading() && KyUI::KyActivity::current() == nullptr; }));
    EXPECT_EQ(4, panel->getProtocolId());
    panel->removeFromParent();
    EXPECT_EQ(nullptr, rzImageSDK::rzSharedObjects::getInstance()->findObject(b));
    frames(2);
  }
}

// A series decoded after its provisional presentation takes the requested protocol (or
// mpr); the tool panel shown with the provisional views stays (only a 4D set changes it),
// and a completion report of another panel changes nothing.
TEST_F(ViewerSceneGl, SeriesCompleteAppliesTheProtocolAndKeepsTheToolPanel) {
  struct Case {
    const char* protocol;
    int applied;
  };
  for (const Case& c : {Case{"vr", 9}, Case{"", 4}}) {
    SCOPED_TRACE(c.protocol);
    recorder->clear();
    const std::string folder = writeSeries(temp->path() + "/late/" + c.protocol + "x", "1.2.826.0.1.3680043.10.511.5.1", 12);
    recordingPC* panel = makePanel(viewtoolstest::kW, viewtoolstest::kH, folder, c.protocol);
    ASSERT_TRUE(runUntil([&] { return panel->getToolKind() != 0 && !panel->isLoading(); }));
    // The reader's own report is made; one still waiting in the queue is dropped.
    ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kSeriesComplete).empty(); }));
    KyNotificationCenter::getInstance()->cancelNotification(nullptr, vmsg::kSeriesComplete, nullptr);
    // Back to the provisional state: the series in 2D views with the volume's tools.
    rzImageSDK::appManager* window = panel->getWindows()->getCurrentWindow();
    auto* reader = dynamic_cast<rzImageSDK::rzBinReader*>(rzImageSDK::rzSharedObjects::getInstance()->findObject(folder));
    ASSERT_NE(nullptr, reader);
    ASSERT_TRUE(reader->allSlicesLoaded());
    window->setSingleSeries(reader->getOutput(), window->getRect(), 1);
    panel->createToolPanel(2);
    panel->setLoading(true);
    auto complete = [&](int key) {
      auto* data = new KyUI::KyNotificationData();
      data->setNotificationKey(key, nullptr);
      // On the immediate queue: delivered in the next frame, ahead of the queued backlog.
      KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kSeriesComplete, data, nullptr, true);
      data->release();
      frames(2);
    };
    complete(panel->getNotificationKey() + 1);
    EXPECT_TRUE(panel->isLoading()) << "another panel's report";
    EXPECT_EQ(1, window->getProtocol());
    complete(panel->getNotificationKey());
    EXPECT_FALSE(panel->isLoading());
    EXPECT_EQ(c.applied, window->getProtocol());
    EXPECT_EQ(2, panel->getToolKind());
    panel->removeFromParent();
    frames(2);
  }
}

// Every protocol offered for a selection of several series opens a viewer with its tools.
TEST_F(ViewerSceneGl, EveryProtocolOfferedForSeveralSeriesPresentsThem) {
  struct Selection {
    int series;
    bool hasPT;
  };
  const Selection selections[] = {{2, false}, {2, true}, {3, false}};
  for (const Selection& s : selections) {
    std::vector<rzImageSDK::rzProtocolEntry> offered;
    ASSERT_TRUE(rzImageSDK::appManager::listProtocols(&offered, s.series, 12 * s.series, true, true, false, s.hasPT));
    ASSERT_FALSE(offered.empty()) << s.series << " series";
    for (const rzImageSDK::rzProtocolEntry& entry : offered) {
      const std::string label = entry.type + " for " + std::to_string(s.series) + (s.hasPT ? " with PT" : "");
      const std::string root = temp->path() + "/offered/" + std::to_string(s.series) + (s.hasPT ? "pt/" : "/") + entry.type;
      std::string study;
      for (int i = 1; i <= s.series; ++i) {
        const std::string folder = writeSeries(root + "/" + std::to_string(i),
                                               "1.2.826.0.1.3680043.10.511.2." + std::to_string(i), 12);
        KyUI::UIJson::setJsonValue(study, "series" + std::to_string(i), folder, true);
      }
      KyUI::UIJson::setJsonValue(study, "num", std::to_string(s.series), true);
      recorder->clear();
      recordingPC* panel = makePanel(viewtoolstest::kW, viewtoolstest::kH, study, entry.type);
      ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kSeriesRegistered).empty(); })) << label;
      frames(3);
      EXPECT_NE(0, panel->getToolKind()) << label << ": no tools";
      rzImageSDK::appManager* window = panel->getWindows()->getCurrentWindow();
      ASSERT_NE(nullptr, window) << label;
      EXPECT_FALSE(window->getSeries().empty()) << label << ": nothing shown";
      rzImageSDK::rzViewerMulti* viewer = window->getViewer();
      EXPECT_TRUE(viewer != nullptr && viewer->getParent() == panel) << label;
      runUntil([&] { return !panel->isLoading(); });
      panel->removeFromParent();
      frames(2);
    }
  }
}

// Every protocol offered for one CT volume ends with the tools of a volume: the plane tools,
// or the rendering tools when the active view is a volume view; also where the protocol
// shows the volume in 2D views.
TEST_F(ViewerSceneGl, EveryProtocolForOneVolumeShowsTheToolsOfAVolume) {
  std::vector<rzImageSDK::rzProtocolEntry> offered;
  ASSERT_TRUE(rzImageSDK::appManager::listProtocols(&offered, 1, 12, true, true, false, false));
  bool sawTwoD = false;
  for (const rzImageSDK::rzProtocolEntry& entry : offered) {
    const std::string folder = writeSeries(temp->path() + "/one/" + entry.type, "1.2.826.0.1.3680043.10.511.4.1", 12);
    recorder->clear();
    recordingPC* panel = makePanel(viewtoolstest::kW, viewtoolstest::kH, folder, entry.type);
    ASSERT_TRUE(runUntil([&] {
      return !panel->showsFirstSlice() && !panel->isLoading() && panel->getToolKind() != 0 &&
             KyUI::KyActivity::current() == nullptr;
    })) << entry.type;
    frames(3);
    rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
    ASSERT_NE(nullptr, viewer) << entry.type;
    const int view = viewer->getActiveViewKind();
    EXPECT_EQ(view == 5 || view == 6 ? 3 : 2, panel->getToolKind()) << entry.type << ": active view kind " << view;
    ge::Node* holder = panel->getToolHolder();
    ASSERT_NE(nullptr, holder) << entry.type;
    if (view == 0) {
      sawTwoD = true;
      EXPECT_NE(nullptr, holder->getDescendantByName("btnViewAxial")) << entry.type;
    }
    panel->removeFromParent();
    frames(2);
  }
  EXPECT_TRUE(sawTwoD) << "no protocol showed the volume in 2D views";
}

// ---- favourites --------------------------------------------------------------------------

viewerSaveRequest floatRequest(const std::vector<float>& values, int columns) {
  viewerSaveRequest r;
  r.sampleType = 2;
  r.columns = columns;
  r.rows = static_cast<int>(values.size()) / columns;
  r.pixels.resize(values.size() * sizeof(float));
  std::memcpy(r.pixels.data(), values.data(), r.pixels.size());
  return r;
}

TEST(ViewerFavoriteSamples, FloatImagesScaleToTheSixteenBitRange) {
  struct Case {
    std::vector<float> values;
    float slope;
  };
  const Case cases[] = {
      {{-500.f, 1000.f, 12.5f, 0.f}, 0.03125f},
      {{-0.004f, 0.003f, 0.001f, 0.f}, 0.004f / 32000.f},
      {{0.f, 0.f, 0.f, 0.f}, 1.f},
  };
  for (const Case& c : cases) {
    const viewerStoredSamples s = viewerSceneBase::storedSamples(floatRequest(c.values, 2));
    EXPECT_NEAR(c.slope, s.slope, c.slope * 1e-5);
    EXPECT_EQ(1, s.pixelRepresentation);
    for (size_t i = 0; i < c.values.size(); ++i)
      EXPECT_NEAR(c.values[i], static_cast<int16_t>(s.converted[i]) * s.slope, s.slope) << i;
  }
  EXPECT_EQ(400, static_cast<int16_t>(viewerSceneBase::storedSamples(floatRequest(cases[0].values, 2)).converted[2]));
  viewerSaveRequest bytes;
  bytes.sampleType = 0;
  bytes.columns = bytes.rows = 2;
  bytes.pixels = {0, 7, 200, 255};
  const viewerStoredSamples widened = viewerSceneBase::storedSamples(bytes);
  EXPECT_EQ((std::vector<uint16_t>{0, 7, 200, 255}), widened.converted);
  EXPECT_EQ(widened.converted.data(), widened.data());
  EXPECT_EQ(0, widened.pixelRepresentation);
  EXPECT_FLOAT_EQ(1.f, widened.slope);
}

// A 16-bit capture record goes to the writer with its own samples: the request takes the
// record, and what the favourite stores is the record's buffer, not a copy of it.
TEST(ViewerFavoriteSamples, SixteenBitCaptureIsStoredFromItsOwnSamples) {
  for (int type : {rzImageSDK::kPixelInt16, rzImageSDK::kPixelUInt16}) {
    auto* record = new rzImageSDK::rzSlice();
    record->columns = 3;
    record->rows = 2;
    record->pixelType = type;
    record->ownedBytes = 6 * sizeof(int16_t);
    record->pixels = rzImageSDK::memoryBudget::allocate(record->ownedBytes, false);
    ASSERT_NE(nullptr, record->pixels);
    record->ownsPixels = true;
    const int16_t values[] = {-1000, -1, 0, 1, 40, 3000};
    std::memcpy(record->pixels, values, sizeof values);
    const void* own = record->pixels;
    std::unique_ptr<viewerSaveRequest> request(viewerSceneBase::requestFromRecord(record));
    ASSERT_NE(nullptr, request) << type;
    EXPECT_EQ(own, request->samples()) << type;
    const viewerStoredSamples stored = viewerSceneBase::storedSamples(*request);
    EXPECT_EQ(own, stored.data()) << type << ": not copied";
    EXPECT_TRUE(stored.converted.empty()) << type;
    EXPECT_EQ(type == rzImageSDK::kPixelInt16 ? 1 : 0, stored.pixelRepresentation) << type;
  }
  // A colour record is no favourite: refused, and freed with the request that was not made.
  auto* colour = new rzImageSDK::rzSlice();
  colour->components = 3;
  colour->pixelType = rzImageSDK::kPixelUInt8;
  EXPECT_EQ(nullptr, viewerSceneBase::requestFromRecord(colour));
}

TEST_F(ViewerSceneGl, FavoriteIsAValidDerivedImageWithItsOwnInstance) {
  const std::string root = temp->path() + "/dr/";
  std::vector<float> values(64 * 64);
  for (size_t i = 0; i < values.size(); ++i) values[i] = -500.f + 1500.f * (i % 64) / 63.f;
  auto save = [&](const std::string& source) {
    auto* r = new viewerSaveRequest(floatRequest(values, 64));
    r->sourceFile = zxtest::pydicomFile(source);
    r->spacingX = 0.5f;
    r->spacingY = 0.25f;
    return viewerSceneBase::saveDicom(r, root);
  };
  const std::string first = save("CT_small.dcm");
  const std::string second = save("CT_small.dcm");
  const std::string other = save("MR_small.dcm");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_FALSE(other.empty());
  EXPECT_NE(first, second);
  const auto a = zxdcm::dumpDataset(first), b = zxdcm::dumpDataset(second), c = zxdcm::dumpDataset(other);
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a.at("(0008,0018)"), b.at("(0008,0018)"));
  EXPECT_EQ(a.at("(0020,000d)"), b.at("(0020,000d)"));
  EXPECT_EQ(a.at("(0020,000e)"), b.at("(0020,000e)"));
  EXPECT_NE(a.at("(0020,000d)"), c.at("(0020,000d)"));
  EXPECT_NE(a.at("(0020,000e)"), c.at("(0020,000e)"));
  const auto posts = recorder->posts(vmsg::kFavoriteSaved);
  ASSERT_EQ(3u, posts.size());
  EXPECT_EQ(first, posts[0].text);
  ASSERT_TRUE(zxtest::haveProgram("dciodvfy")) << "dciodvfy is missing (scripts/install-deps)";
  for (const std::string& file : {first, other}) {
    const auto check = zxtest::run({"dciodvfy", file});
    EXPECT_EQ(std::string::npos, check.output.find("Error")) << check.output;
  }
  // Stored values times slope plus intercept give back the floats within one step.
  const std::string script =
      "import pydicom,sys\n"
      "import struct\n"
      "d=pydicom.dcmread(sys.argv[1]);s=float(d.RescaleSlope);b=float(d.RescaleIntercept)\n"
      "v=struct.unpack('<%dh'%(d.Rows*d.Columns),d.PixelData)\n"
      "print(s,v[0]*s+b,v[63]*s+b,v[10*64+31]*s+b,d.PixelRepresentation,d.BitsStored)\n";
  const auto read = zxtest::run({"/usr/bin/python3", "-c", script, first});
  ASSERT_EQ(0, read.exitCode) << read.output;
  double slope = 0, v0 = 0, v63 = 0, v31 = 0;
  int representation = -1, bits = 0;
  ASSERT_EQ(6, std::sscanf(read.output.c_str(), "%lf %lf %lf %lf %d %d", &slope, &v0, &v63, &v31, &representation, &bits))
      << read.output;
  EXPECT_EQ(1, representation);
  EXPECT_EQ(16, bits);
  EXPECT_NEAR(0.03125, slope, 1e-9);
  EXPECT_NEAR(values[0], v0, slope);
  EXPECT_NEAR(values[63], v63, slope);
  EXPECT_NEAR(values[10 * 64 + 31], v31, slope);
}

// A favourite whose source cannot be read (gone, or a folder) is not written: nothing is
// reported as saved and no file is left in the favourites.
TEST_F(ViewerSceneGl, FavoriteOfASourceThatDoesNotReadIsNotReportedAsSaved) {
  const std::string root = temp->path() + "/dr/";
  std::filesystem::create_directories(temp->path() + "/folder");
  std::vector<float> values(16 * 16, 100.f);
  for (const std::string& source : {temp->path() + "/gone.dcm", temp->path() + "/folder"}) {
    auto* r = new viewerSaveRequest(floatRequest(values, 16));
    r->sourceFile = source;
    EXPECT_EQ("", viewerSceneBase::saveDicom(r, root)) << source;
  }
  frames(2);
  EXPECT_TRUE(recorder->posts(vmsg::kFavoriteSaved).empty());
  size_t files = 0;
  if (std::filesystem::exists(root + "favorite"))
    for (const auto& entry : std::filesystem::directory_iterator(root + "favorite")) files += entry.is_regular_file();
  EXPECT_EQ(0u, files);
}

// A favourite of a CT slice keeps its Hounsfield units: its samples carry the slice's
// rescale, as its window (in output units) expects.
TEST_F(ViewerSceneGl, FavoriteOfACtSliceKeepsItsOutputValues) {
  const std::string root = temp->path() + "/dr/";
  const std::string source = zxtest::pydicomFile("CT_small.dcm");
  rzImageSDK::rzDcmReader* reader = rzImageSDK::rzDcmReader::create();
  ASSERT_NE(nullptr, reader);  // the caller's reference
  reader->setFileName(source);
  reader->update();
  rzImageSDK::rzImageData* image = reader->getOutput();
  ASSERT_NE(nullptr, image);
  rzImageSDK::rzSlice* slice = image->getSlice(0);
  ASSERT_NE(nullptr, slice);
  ASSERT_NE(0.f, slice->rescaleIntercept) << "the fixture has a rescale";
  // The record a view hands over: the slice's samples in a buffer of their own.
  const int box[4] = {0, 0, slice->columns - 1, slice->rows - 1};
  const std::string saved =
      viewerSceneBase::saveDicom(viewerSceneBase::requestFromRecord(rzImageSDK::rzActorImage::cropSlice(*slice, box)), root);
  reader->release();
  ASSERT_FALSE(saved.empty());
  // Every output value of the favourite equals the source's, by pydicom's modality LUT.
  const std::string script =
      "import pydicom,sys,numpy\n"
      "from pydicom.pixel_data_handlers.util import apply_modality_lut as m\n"
      "a=pydicom.dcmread(sys.argv[1]);b=pydicom.dcmread(sys.argv[2])\n"
      "x=m(a.pixel_array,a).astype(float);y=m(b.pixel_array,b).astype(float)\n"
      "print(float(numpy.abs(x-y).max()) if x.shape==y.shape else -1, float(y.min()))\n";
  const auto read = zxtest::run({"/usr/bin/python3", "-c", script, source, saved});
  ASSERT_EQ(0, read.exitCode) << read.output;
  double difference = -1, lowest = 0;
  ASSERT_EQ(2, std::sscanf(read.output.c_str(), "%lf %lf", &difference, &lowest)) << read.output;
  EXPECT_EQ(0, difference) << read.output;
  EXPECT_LT(lowest, -500) << "air stays air";
}

}  // namespace

// The slice the study list chooses is read from its own file and shown before the series
// is scanned; once the series is in place the view shows the same picture (slice, window,
// corner texts) and the series' tools work on the whole of it.
class ViewerFirstSliceGl : public ViewerPhantomGl {
 protected:
  // read: the read of a file started before the screen, as the study list's opening does.
  recordingPC* openWithFirstSlice(const std::string& folder, const std::string& file,
                                  std::shared_ptr<firstSliceRead> read = nullptr) {
    recordingPC* panel = recordingPC::make();
    panel->setContentSize(ge::Size(viewtoolstest::kW, viewtoolstest::kH));
    panel->buildLayout();
    panel->setName("imageViewPC");
    panel->loadStudy(folder);
    panel->setProtocol("2dview");
    panel->setFirstSlice(file, std::move(read));
    scene->addChild(panel);
    return panel;
  }
  // The grey of every pixel of the active view in the last frame, row by row.
  std::vector<int> viewPixels(rzImageSDK::rzViewerMulti* viewer, ge::Rect* rect) {
    std::vector<int> out;
    if (!viewer->getActiveViewRect(rect)) return out;
    const ge::Vec2 origin = viewer->getParent()->convertToWorldSpace(rect->origin);
    rect->origin = origin;
    for (int y = static_cast<int>(origin.y); y < static_cast<int>(origin.y + rect->size.height); ++y)
      for (int x = static_cast<int>(origin.x); x < static_cast<int>(origin.x + rect->size.width); ++x) {
        const Pixel p = at(x, y);
        out.push_back(p.r + p.g + p.b);
      }
    return out;
  }
};

TEST_F(ViewerFirstSliceGl, FirstPictureIsThePictureOfTheLoadedSeries) {
  const std::string folder = temp->path() + "/phantom";
  ASSERT_TRUE(writePhantomSeries(folder, 8));
  const int before = openingEvents();
  recordingPC* panel = openWithFirstSlice(folder, folder + "/ph3.dcm");  // made and entered
  EXPECT_EQ(before + 1, openingEvents()) << "the opening's usage event, recorded when made";
  frames(1);
  EXPECT_EQ(before + 1, openingEvents()) << "entering records none";
  ASSERT_TRUE(panel->showsFirstSlice()) << "shown in the first frame";
  EXPECT_TRUE(recorder->posts(vmsg::kSeriesRegistered).empty()) << "before the series is known";
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  ASSERT_NE(nullptr, viewer);
  ASSERT_EQ(panel, viewer->getParent());
  ge::Rect firstRect;
  const std::vector<int> first = viewPixels(viewer, &firstRect);
  saveFrame("viewer_first_slice");
  ASSERT_FALSE(first.empty());

  ASSERT_TRUE(runUntil([&] { return !panel->showsFirstSlice() && !panel->isLoading() && panel->getToolKind() != 0; }));
  EXPECT_EQ(0, recorder->posts(vmsg::kSeriesRegistered).at(0).intValue);
  viewer = panel->currentViewer();
  ASSERT_NE(nullptr, viewer);
  frames(2);
  saveFrame("viewer_first_slice_loaded");
  ge::Rect loadedRect;
  const std::vector<int> loaded = viewPixels(viewer, &loadedRect);
  ASSERT_EQ(firstRect.size.width, loadedRect.size.width);
  ASSERT_EQ(firstRect.size.height, loadedRect.size.height);
  ASSERT_EQ(first.size(), loaded.size());
  // The slice (inside the margins of the edge letters) and the top-left corner's view name
  // and slice position, pixel for pixel. The slab thickness row below them comes with the
  // series: a single slice has none.
  const int width = static_cast<int>(firstRect.size.width), height = static_cast<int>(firstRect.size.height);
  const struct {
    const char* what;
    int x0, x1, y0, y1;  // rows from the bottom
  } boxes[] = {{"slice", 30, width - 30, 60, height - 60}, {"top-left texts", 0, 120, height - 50, height}};
  for (const auto& box : boxes) {
    int differing = 0;
    for (int y = box.y0; y < box.y1; ++y)
      for (int x = box.x0; x < box.x1; ++x) {
        const size_t i = static_cast<size_t>(y) * width + x;
        differing += std::abs(first[i] - loaded[i]) > 6 ? 1 : 0;
      }
    EXPECT_EQ(0, differing) << box.what;
  }
  EXPECT_GT(std::count_if(first.begin(), first.end(), [](int grey) { return grey > 300; }), width * height / 10)
      << "the body shows";

  // The whole series is scrolled and measured now.
  int current = -1, count = 0;
  ASSERT_TRUE(viewer->getSliceRange(&current, &count));
  EXPECT_EQ(8, count);
  EXPECT_EQ(3, current) << "the file shown first";
  using K = ge::EventKeyboard::KeyCode;
  for (int step = 0; step < 2; ++step) {
    ge::EventKeyboard down(K::KEY_DOWN_ARROW, true);
    panel->onKeyPressed(K::KEY_DOWN_ARROW, &down);
    frames(1);
  }
  int after = -1;
  ASSERT_TRUE(viewer->getSliceRange(&after, &count));
  EXPECT_EQ(2, std::abs(after - current)) << "two steps through the series";
  panel->removeFromParent();
}

// The slice read beside the making of the screen shows as the one read on entering; a read
// of another file is not taken for it.
TEST_F(ViewerFirstSliceGl, ASliceReadBeforeTheScreenShowsAsOneReadOnEntering) {
  const std::string folder = temp->path() + "/phantom";
  ASSERT_TRUE(writePhantomSeries(folder, 8));
  const std::string file = folder + "/ph3.dcm";
  const struct {
    const char* what;
    std::string read;  // the file read before the screen; empty: none
  } cases[] = {{"read on entering", ""}, {"read before", file}, {"another file read before", folder + "/ph5.dcm"}};
  std::vector<std::vector<int>> pictures;
  for (const auto& c : cases) {
    std::shared_ptr<firstSliceRead> read =
        c.read.empty() ? nullptr : firstSliceRead::start(viewerSceneBase::dicomFolder() + c.read);
    recordingPC* panel = openWithFirstSlice(folder, file, read);
    frames(1);
    ASSERT_TRUE(panel->showsFirstSlice()) << c.what;
    EXPECT_EQ(viewerSceneBase::dicomFolder() + file, panel->firstSliceShown()) << c.what;
    ge::Rect rect;
    pictures.push_back(viewPixels(panel->currentViewer(), &rect));
    ASSERT_TRUE(runUntil([&] { return !panel->showsFirstSlice() && !panel->isLoading(); })) << c.what;
    panel->removeFromParent();
    frames(2);
  }
  ASSERT_FALSE(pictures[0].empty());
  EXPECT_TRUE(pictures[0] == pictures[1]) << "the same picture";
  EXPECT_TRUE(pictures[0] == pictures[2]) << "the same picture";
}

// The slice node of the panel's first view, or null.
rzImageSDK::rzNodeImage* firstSliceNode(imageViewerPC* panel) {
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  if (viewer == nullptr || viewer->getSlots().empty()) return nullptr;
  rzImageSDK::rzViewerBrowser* browser = rzImageSDK::rzViewerMulti::browserOf(viewer->getSlots()[0]);
  if (browser == nullptr || browser->getTiles().empty()) return nullptr;
  rzImageSDK::rzActorImage* actor = browser->getTiles()[0]->getImageActor();
  return actor != nullptr ? actor->getSliceNode() : nullptr;
}

// A screen made ahead of the opening (as the study list makes it on a selection) shows the
// first slice and everything around it as one made at the opening does, and serves one
// opening only; so does one that shows the first slice ahead, and one that showed another
// slice, or this one before its file was written again (both read at the opening).
TEST_F(ViewerFirstSliceGl, AScreenMadeAheadShowsAsOneMadeAtTheOpening) {
  const std::string folder = temp->path() + "/phantom";
  ASSERT_TRUE(writePhantomSeries(folder, 8));
  const std::string file = folder + "/ph3.dcm";
  const std::string path = viewerSceneBase::dicomFolder() + file;
  enum Ahead { kNothing, kScreen, kFirstSlice, kAnotherSlice, kWrittenAgain };
  const struct {
    const char* what;
    Ahead ahead;
  } cases[] = {{"made at the opening", kNothing},
               {"made ahead", kScreen},
               {"its first slice shown ahead", kFirstSlice},
               {"another slice shown ahead", kAnotherSlice},
               {"its file written again after it was shown ahead", kWrittenAgain}};
  std::vector<unsigned char> pictures[5];
  ge::Rect view;  // the active view, in window pixels
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int openings = openingEvents();
    std::shared_ptr<firstSliceRead> read;  // handed to the opening, as the list hands it
    if (c.ahead == kScreen) {
      prepareViewerScene();
      ASSERT_TRUE(imageViewerPC::hasPrepared());
      prepareViewerScene();  // kept, not made again
    } else if (c.ahead != kNothing) {
      const std::string shown = c.ahead == kAnotherSlice ? folder + "/ph5.dcm" : file;
      std::shared_ptr<firstSliceRead> ahead = firstSliceRead::start(viewerSceneBase::dicomFolder() + shown);
      prepareViewerScene(folder, shown, ahead);
      ASSERT_TRUE(runUntil([] { return imageViewerPC::hasPreparedFirstSlice(); }));
      prepareViewerScene(folder, shown, ahead);  // kept, not made again
      EXPECT_TRUE(imageViewerPC::hasPreparedFirstSlice());
      if (c.ahead != kAnotherSlice) read = ahead;
      if (c.ahead == kWrittenAgain) {
        // The same bytes written again: a file the read did not see.
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        ASSERT_FALSE(ahead->fileUnchanged());
      }
    }
    EXPECT_EQ(openings, openingEvents()) << "a screen made ahead is not an opening";
    ge::Scene* made = createViewerScene(folder, "2dview", screenLinks(), file, read);
    ASSERT_NE(nullptr, made);
    EXPECT_FALSE(imageViewerPC::hasPrepared());
    EXPECT_EQ(openings + 1, openingEvents()) << "the opening, when its screen is made or taken";
    // Into the test's scene, as the director would show the scene made.
    auto* panel = dynamic_cast<imageViewerPC*>(made->getChildByName("imageViewPC"));
    ASSERT_NE(nullptr, panel);
    if (c.ahead == kFirstSlice) {
      // Shown ahead with its texture: the opening's first frame only draws it.
      rzImageSDK::rzNodeImage* node = firstSliceNode(panel);
      ASSERT_NE(nullptr, node);
      EXPECT_NE(nullptr, node->getSlice());
      EXPECT_NE(nullptr, node->getTexture());
    }
    panel->retain();
    panel->removeFromParentAndCleanup(false);
    scene->addChild(panel);
    panel->release();
    // Entering places the views again at their size, which hides their slices until a
    // frame is drawn: the second frame is the first with the slice.
    frames(2);
    ASSERT_TRUE(panel->showsFirstSlice());
    EXPECT_EQ(openings + 1, openingEvents()) << "entering records none";
    pictures[c.ahead] = framePixels;
    if (c.ahead == kNothing) {
      ASSERT_TRUE(panel->currentViewer()->getActiveViewRect(&view));
      view.origin = panel->currentViewer()->getParent()->convertToWorldSpace(view.origin);
    }
    ASSERT_TRUE(runUntil([&] { return !panel->showsFirstSlice() && !panel->isLoading(); }));
    panel->removeFromParent();
    frames(2);
  }
  ASSERT_FALSE(pictures[kNothing].empty());
  // Everything but the view's corner and edge texts, pixel for pixel: a view made ahead has
  // had its texts' values delivered before its first frame.
  const int x0 = static_cast<int>(view.origin.x), y0 = static_cast<int>(view.origin.y);
  const int x1 = x0 + static_cast<int>(view.size.width), y1 = y0 + static_cast<int>(view.size.height);
  const auto texts = [&](int x, int y) {
    const bool inView = x >= x0 && x < x1 && y >= y0 && y < y1;
    return inView && (x < x0 + 30 || x >= x1 - 30 || y < y0 + 60 || y >= y1 - 60);
  };
  for (const auto& c : cases) {
    ASSERT_EQ(pictures[kNothing].size(), pictures[c.ahead].size()) << c.what;
    int differing = 0;
    for (size_t i = 0; i < pictures[kNothing].size(); i += 4) {
      const int x = static_cast<int>(i / 4) % viewtoolstest::kW, y = static_cast<int>(i / 4) / viewtoolstest::kW;
      if (!texts(x, y) && std::memcmp(&pictures[kNothing][i], &pictures[c.ahead][i], 4) != 0) ++differing;
    }
    EXPECT_EQ(0, differing) << c.what << ": the same first frame, pixel for pixel";
  }
}

TEST_F(ViewerFirstSliceGl, ASeriesWhoseScanFailsAfterTheFirstSliceReportsTheFailure) {
  const std::string folder = temp->path() + "/phantom";
  ASSERT_TRUE(writePhantomSeries(folder, 8));
  recordingPC* panel = openWithFirstSlice(folder, folder + "/ph4.dcm");
  frames(1);
  ASSERT_TRUE(panel->showsFirstSlice());
  // The folder goes before its scan, which then finds nothing to read.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::ofstream(entry.path(), std::ios::trunc) << "not a dicom file";
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(vmsg::kSeriesRegistered).empty(); }));
  EXPECT_EQ(-1, recorder->posts(vmsg::kSeriesRegistered)[0].intValue);
  ASSERT_TRUE(runUntil([&] { return !panel->isLoading() && KyUI::KyActivity::current() == nullptr; }));
  frames(2);
  EXPECT_FALSE(panel->showsFirstSlice());
  EXPECT_EQ(0, panel->getToolKind());
  rzImageSDK::rzViewerMulti* viewer = panel->currentViewer();
  EXPECT_TRUE(viewer == nullptr || viewer->getParent() == nullptr) << "nothing stays presented";
  expectFailureToast(panel);
}

TEST_F(ViewerFirstSliceGl, AFileOutsideTheFolderIsNotShownFirst) {
  const std::string folder = temp->path() + "/phantom";
  ASSERT_TRUE(writePhantomSeries(folder, 8));
  ASSERT_TRUE(writePhantomSeries(temp->path() + "/other", 1));
  for (const std::string& file : {temp->path() + "/other/ph0.dcm", folder + "/../other/ph0.dcm", folder + "/missing.dcm"}) {
    recordingPC* panel = openWithFirstSlice(folder, file);
    frames(1);
    EXPECT_FALSE(panel->showsFirstSlice()) << file;
    ASSERT_TRUE(runUntil([&] { return !panel->isLoading() && panel->getToolKind() != 0; })) << file;
    panel->removeFromParent();
    frames(1);
  }
}
