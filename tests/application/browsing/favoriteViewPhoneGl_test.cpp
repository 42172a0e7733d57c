#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/browsing/favoriteViewPhone.h"
#include "application/viewtools/dcmInfoList.h"
#include "application/viewtools/toolDisk.h"
#include "engine/2d/Scene.h"
#include "engine/ui/Button.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/application/browsing/BrowsingGl.h"

namespace {

class favoriteViewPhoneGl : public browsetest::BrowsingGl {
 protected:
  favoriteViewPhone* open() {
    favoriteViewPhone* view = favoriteViewPhone::create(screenLinks(&nodes, nullptr, nullptr));
    EXPECT_NE(nullptr, view);
    if (view == nullptr) return nullptr;
    view->setContentSize(ge::Size(1280, 800));
    scene->addChild(view);
    view->buildLayout();
    frames();
    return view;
  }
  // A click on a stand-in button of that name (the shared layout has none of the phone
  // tools).
  void press(favoriteViewPhone* view, const char* name) {
    ge::ui::Button* button = ge::ui::Button::create();
    button->setName(name);
    view->onButton(button);
    frames();
  }
  browsetest::recordingNodes nodes;
  // What 9143 carried: its notification key and the render window asked (the object id);
  // and the keys of the 9144 answers, the views the render windows captured.
  std::vector<std::pair<int, int>> asked;
  std::vector<int> answered;
  void listen() {
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        scene, nullptr,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) {
          asked.emplace_back(d->getNotificationKey(), d->getObjectId());
        },
        favoriteViewPhone::kAskViewCapture, nullptr);
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        scene, nullptr,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) {
          answered.push_back(d->getNotificationKey());
          delete static_cast<rzImageSDK::rzSlice*>(d->getData());  // the receiver owns the record
          d->setData(nullptr);
        },
        kViewCaptured, nullptr);
  }
  static constexpr int kViewCaptured = 9144;
};

TEST_F(favoriteViewPhoneGl, BadFilesLeaveTheScreenAsItWasWithoutAMessage) {
  favoriteViewPhone* view = open();
  ASSERT_NE(nullptr, view);
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("junk.dcm"), "not dicom"));
  // Tools before a file change nothing.
  for (const char* name : {"arrow", "remove"}) {
    ge::ui::Button* tool = ge::ui::Button::create();
    tool->setName(name);
    view->onButton(tool);
  }
  for (const std::string& path : {std::string(), dir.file("missing.dcm"), dir.file("junk.dcm")}) {
    view->showFile(path);
    EXPECT_EQ(nullptr, view->getSliceViewer()) << path;
    EXPECT_EQ(nullptr, view->getChildByName("favoriteViewPhoneMsg")) << path;
    EXPECT_EQ("", view->getFilePath());
  }
  std::filesystem::copy_file(browsetest::kCtSmall, dir.file("ct.dcm"));
  view->showFile(dir.file("ct.dcm"));
  ASSERT_NE(nullptr, view->getSliceViewer());
  EXPECT_EQ(dir.file("ct.dcm"), view->getFilePath());
  rzImageSDK::rzViewerMulti* viewer = view->getSliceViewer();
  EXPECT_FLOAT_EQ(81, viewer->getPositionY()) << "leaves 80 points at the bottom";
  EXPECT_FLOAT_EQ(800 - 80 - view->getToolBarHeight(), viewer->getContentSize().height);
  EXPECT_FALSE(view->getPresets().empty());
}

TEST_F(favoriteViewPhoneGl, ViewCaptureRequestNamesTheActiveWindow) {
  favoriteViewPhone* view = open();
  ASSERT_NE(nullptr, view);
  listen();
  // The layout shared with the favourites list has none of the phone tools: a button of
  // that name stands in.
  ge::ui::Button* button = ge::ui::Button::create();
  button->setName("favoriteDicom");
  scene->addChild(button);
  view->onButton(button);
  frames();
  ASSERT_EQ(1u, asked.size());
  EXPECT_EQ(view->getNotificationKey(), asked[0].first);
  EXPECT_EQ(0, asked[0].second) << "no active window known yet";
  EXPECT_TRUE(answered.empty()) << "no view shown, nothing captured";

  // 9136 with another key changes nothing; the view's own viewer, touched, tells the
  // panel which of its render windows is active.
  ge::Node* active = ge::Node::create();
  scene->addChild(active);
  auto* other = new KyUI::KyNotificationData();
  other->setNotificationKey(view->getNotificationKey() + 1, nullptr);
  other->setObject(active);
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, favoriteViewPhone::kActiveWindow, other,
                                                              nullptr, true);
  other->release();
  frames();
  EXPECT_EQ(0, view->getActiveWindowId());
  zxtest::TempDir dir;
  std::filesystem::copy_file(browsetest::kCtSmall, dir.file("ct.dcm"));
  view->showFile(dir.file("ct.dcm"));
  ASSERT_NE(nullptr, view->getSliceViewer());
  frames();
  std::vector<int> activated;  // the objects of the viewer's own notices
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      scene, nullptr,
      [&](ge::Ref*, int, KyUI::KyNotificationData* d) {
        if (d->getObject() != nullptr) activated.push_back(static_cast<int>(d->getObject()->getObjectID()));
      },
      favoriteViewPhone::kActiveWindow, nullptr);
  tap(view->getSliceViewer());
  ASSERT_TRUE(pumpUntil([&] { return !activated.empty(); }));
  frames();
  EXPECT_EQ(activated.back(), view->getActiveWindowId());
  view->onButton(button);
  frames();
  ASSERT_EQ(2u, asked.size());
  EXPECT_EQ(view->getNotificationKey(), asked[1].first);
  EXPECT_EQ(view->getActiveWindowId(), asked[1].second);
  // The render window asked answers with its view, under the panel's key.
  ASSERT_TRUE(pumpUntil([&] { return !answered.empty(); }));
  EXPECT_EQ(std::vector<int>{view->getNotificationKey()}, answered);
  KyUI::KyNotificationCenter::getInstance()->removeObserver(scene);
}

// The tool menu's window/level and measurement pages, the file's tags and the send scene.
TEST_F(favoriteViewPhoneGl, ToolButtonsOpenTheToolMenuTheTagsAndTheSendScene) {
  favoriteViewPhone* view = open();
  ASSERT_NE(nullptr, view);
  press(view, "btnCmdSend");
  EXPECT_TRUE(nodes.scenes.empty()) << "nothing to send before a file";
  zxtest::TempDir dir;
  std::filesystem::copy_file(browsetest::kCtSmall, dir.file("ct.dcm"));
  view->showFile(dir.file("ct.dcm"));
  ASSERT_NE(nullptr, view->getSliceViewer());

  press(view, "wwwl");
  auto* disk = dynamic_cast<toolDisk*>(scene->getChildByName("toolDisk"));
  ASSERT_NE(nullptr, disk);
  EXPECT_TRUE(disk->isVisible());
  EXPECT_EQ(toolDisk::kImage, disk->getPage());
  EXPECT_EQ(static_cast<int>(view->getPresets().size()), disk->getPresetCount());
  press(view, "roi");
  EXPECT_EQ(disk, scene->getChildByName("toolDisk")) << "one tool menu";
  EXPECT_EQ(toolDisk::kMeasure, disk->getPage());
  // A file of another kind: the tool menu keeps the presets it was given first.
  const int ctPresets = disk->getPresetCount();
  view->showFile(browsetest::kMrSmall);
  ASSERT_NE(static_cast<int>(view->getPresets().size()), ctPresets) << "the kinds' presets differ";
  press(view, "wwwl");
  EXPECT_EQ(ctPresets, disk->getPresetCount());
  view->showFile(dir.file("ct.dcm"));

  press(view, "dcmInfo");
  dcmInfoList* tags = nullptr;
  for (ge::Node* child : view->getChildren())
    if (auto* list = dynamic_cast<dcmInfoList*>(child->getDescendantByName("dcmInfo"))) tags = list;
  ASSERT_NE(nullptr, tags) << "the tag list on the panel";
  EXPECT_EQ(dir.file("ct.dcm"), tags->getFile());

  press(view, "btnCmdSend");
  ASSERT_EQ(1u, nodes.scenes.size());
  EXPECT_EQ(dir.file("ct.dcm"), nodes.scenes[0].first);
  EXPECT_EQ("favoriteDicom", nodes.scenes[0].second);
}

}  // namespace
