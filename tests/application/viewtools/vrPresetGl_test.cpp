#include <gtest/gtest.h>


#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "application/shell/AppConfig.h"
#include "application/viewtools/vrPreset.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/Image.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzPresetReader.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyTableViewCell.h"
#include "tests/application/viewtools/ViewToolsGl.h"
#include "tests/support/TempDir.h"

namespace viewtoolstest {
namespace {

using Row = vrPreset::listObject;

class vrPresetGl : public ViewToolsGl {
 protected:
  void SetUp() override {
    ViewToolsGl::SetUp();
    if (HasFatalFailure()) return;
    // Four presets for any modality, each with a table of its own (i + 1 points, the
    // last at 100 (i + 1)), and one for PT only.
    std::string list;
    const char* const names[] = {"Bone", "Skin", "Muscle", "Vessels"};
    for (int i = 0; i < 4; ++i) {
      list += std::string("<dict><key>name</key><string>") + names[i] +
              "</string><key>type</key><integer>0</integer><key>pixel</key><array>";
      for (int k = 0; k <= i; ++k)
        list += "<array><real>1</real><real>0.5</real><real>0.2</real><real>0.8</real><real>" +
                std::to_string(100 * (k + 1)) + "</real></array>";
      list += "</array></dict>";
    }
    list += "<dict><key>name</key><string>PetOnly</string><key>type</key><integer>2</integer></dict>";
    const std::string file = temp->file("preset.dat");
    ASSERT_TRUE(zxtest::writeFile(file,
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                                  "<dict><key>presets</key><array>" + list + "</array></dict></plist>"));
    ASSERT_TRUE(rzImageSDK::rzPresetReader::loadPresets(file));
    ASSERT_EQ(5u, rzImageSDK::rzPresetReader::getPresets().size());
  }
  void TearDown() override {
    rzImageSDK::rzPresetReader::clearPresets();
    KyUI::KyNotificationCenter::getInstance()->removeObserver(&observer);
    ViewToolsGl::TearDown();
  }
  // A volume whose thumbnails exist, so the reader offers every preset at once.
  rzImageSDK::rzImageData* volumeWithThumbnails(const std::string& folder) {
    rzImageSDK::rzImageData* data = makeCtVolume(folder);
    std::filesystem::create_directories(temp->file(folder + "/thrumb"));
    std::vector<unsigned char> rgba(40 * 40 * 4, 200);
    for (const char* name : {"Bone", "Skin", "Muscle", "Vessels"}) {
      ge::Image image;
      EXPECT_TRUE(image.initWithRawData(rgba.data(), rgba.size(), 40, 40, 8));
      EXPECT_TRUE(image.saveToFile(temp->file(folder + "/thrumb/" + name + ".png")));
    }
    return data;
  }
  vrPreset* makeMenu() {
    vrPreset* menu = vrPreset::create();
    menu->setContentSize(ge::Size(300, 500));
    scene->addChild(menu);
    menu->setName("vrPreset");
    menu->createList();
    return menu;
  }
  static std::vector<Row*> rows(vrPreset* menu) {
    std::vector<Row*> out;
    for (ge::Ref* r : menu->getList()->getItems()) out.push_back(static_cast<Row*>(r));
    return out;
  }
  static int usedSlots(vrPreset* menu) {
    int n = 0;
    for (Row* r : rows(menu)) n += r->usedCount();
    return n;
  }
  // Records the presets chosen for the viewer (9149 scoped to it).
  void watchChoices(ge::Ref* viewer) {
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        &observer, viewer,
        [this](ge::Ref*, int, KyUI::KyNotificationData* data) {
          const auto* preset = static_cast<const rzImageSDK::rzVRPreset*>(data->getData());
          chosen.push_back(preset ? preset->name : "<none>");
          if (preset != nullptr)
            tables.push_back({preset->num, preset->num > 0 ? preset->pixel[preset->num - 1].position : 0});
        },
        9149, nullptr);
  }
  struct Observer : ge::Ref {};
  Observer observer;
  std::vector<std::string> chosen;
  std::vector<std::pair<int, float>> tables;  // points and last position of each choice
};

TEST_F(vrPresetGl, FourPresetsMakeTwoRowsAndTouchesPickByColumn) {
  rzImageSDK::rzImageData* volume = volumeWithThumbnails("a");
  ASSERT_NE(nullptr, volume);
  zxtest::recordingViewerImage* viewer = addViewer(volume, 400, 0, 800, 720);
  ASSERT_NE(nullptr, viewer);
  vrPreset* menu = makeMenu();
  menu->setViewer(viewer->getObjectID(), volume);
  ASSERT_TRUE(runUntil([&] { return usedSlots(menu) == 4; }));
  frames(3);
  std::vector<Row*> got = rows(menu);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(3, got[0]->usedCount());
  EXPECT_TRUE(got[1]->slots[0].used);
  EXPECT_FALSE(got[1]->slots[1].used);
  EXPECT_EQ(temp->file("a/thrumb/Vessels.png"), got[1]->slots[0].thumbnail);
  // The second row shows its one preset on the left, the other places hidden.
  KyUI::KyTableViewCell* cell = menu->getList()->getOrCreateCell(1);
  ASSERT_NE(nullptr, cell);
  EXPECT_TRUE(cell->getChildByTag(100)->isVisible());
  EXPECT_FALSE(cell->getChildByTag(101)->isVisible());
  EXPECT_FALSE(cell->getChildByTag(202)->isVisible());
  EXPECT_EQ("Vessels", static_cast<ge::Label*>(cell->getChildByTag(200))->getString());
  ASSERT_EQ(290, static_cast<int>(menu->getList()->getContentSize().width));
  saveFrame("vrPreset");

  // Clicks at x 95, 150, 250 of the first row, and at 250 of the second (a free place).
  watchChoices(viewer);
  float box[4];
  worldBox(menu->getList(), box);
  const float top = box[1] + box[3];
  for (float x : {95.0f, 150.0f, 250.0f}) click(box[0] + x, top - 50);
  click(box[0] + 250, top - 150);
  settle(0.3);
  EXPECT_EQ((std::vector<std::string>{"Bone", "Skin", "Muscle"}), chosen);
  // Each choice carries its own preset's table, not a neighbour's.
  EXPECT_EQ((std::vector<std::pair<int, float>>{{1, 100.0f}, {2, 200.0f}, {3, 300.0f}}), tables);
  for (const zxtest::ViewerEvent& e : recorder->posts(9149)) {
    EXPECT_EQ(viewer->getObjectID(), e.targetId);
    EXPECT_TRUE(e.immediate);
    EXPECT_TRUE(e.owned);
  }
  EXPECT_TRUE(menu->isVisible());  // the menu stays open
  // The same data again reloads nothing.
  recorder->clear();
  menu->setViewer(viewer->getObjectID(), volume);
  frames(3);
  EXPECT_TRUE(recorder->posts(9148).empty());
  EXPECT_EQ(2u, rows(menu).size());
  volume->release();
}

// In the tool column's width, a click anywhere over a thumbnail picks that thumbnail's
// preset (columns of 100 points picked the right-hand preset from the middle thumbnail's
// right part), and each name, wrapped within its third of the row, lies between its
// thumbnail and the row's bottom.
TEST_F(vrPresetGl, AClickOverAThumbnailPicksItAndNamesStayInTheirPlace) {
  const std::vector<std::string> names = {"CT Bone", "CT Soft Tissue", "CT Vessels"};
  std::string list;
  for (const std::string& name : names)
    list += "<dict><key>name</key><string>" + name + "</string><key>type</key><integer>0</integer></dict>";
  const std::string file = temp->file("wide.dat");
  ASSERT_TRUE(zxtest::writeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                                      "<dict><key>presets</key><array>" + list + "</array></dict></plist>"));
  ASSERT_TRUE(rzImageSDK::rzPresetReader::loadPresets(file));
  rzImageSDK::rzImageData* volume = makeCtVolume("wide");
  ASSERT_NE(nullptr, volume);
  std::filesystem::create_directories(temp->file("wide/thrumb"));
  std::vector<unsigned char> rgba(90 * 80 * 4, 200);
  for (const std::string& name : names) {
    ge::Image image;
    ASSERT_TRUE(image.initWithRawData(rgba.data(), rgba.size(), 90, 80, 8));
    ASSERT_TRUE(image.saveToFile(temp->file("wide/thrumb/" + name + ".png")));
  }
  zxtest::recordingViewerImage* viewer = addViewer(volume, 400, 0, 800, 720);
  ASSERT_NE(nullptr, viewer);
  vrPreset* menu = vrPreset::create();
  menu->setContentSize(ge::Size(364, 500));  // the preset place of the volume tools
  scene->addChild(menu);
  menu->createList();
  menu->setViewer(viewer->getObjectID(), volume);
  ASSERT_TRUE(runUntil([&] { return usedSlots(menu) == 3; }));
  KyUI::KyTableViewCell* cell = menu->getList()->getOrCreateCell(0);
  ASSERT_NE(nullptr, cell);
  auto sprite = [&](int j) { return static_cast<ge::Sprite*>(cell->getChildByTag(100 + j)); };
  ASSERT_TRUE(runUntil([&] {
    for (int j = 0; j < 3; ++j)
      if (sprite(j)->getBoundingBox().size.width < 1) return false;
    return true;
  }));
  frames(3);
  saveFrame("vrPresetWide");
  const float w = menu->getList()->getContentSize().width;
  const float h = menu->tableCellSizeForIndex(menu->getList(), 0, nullptr).height;
  for (int j = 0; j < 3; ++j) {
    const ge::Rect picture = sprite(j)->getBoundingBox();
    const ge::Rect name = cell->getChildByTag(200 + j)->getBoundingBox();
    EXPECT_GE(name.getMinX(), j * w / 3) << names[j];
    EXPECT_LE(name.getMaxX(), (j + 1) * w / 3) << names[j];
    EXPECT_GE(name.getMinY(), 0) << names[j];
    EXPECT_LE(name.getMaxY(), picture.getMinY() + 1) << names[j];
    EXPECT_LE(picture.getMaxY(), h) << names[j];
  }
  watchChoices(viewer);
  float box[4];
  worldBox(menu->getList(), box);
  const float top = box[1] + box[3];
  std::vector<std::string> expected;
  for (int j = 0; j < 3; ++j) {
    const ge::Rect picture = sprite(j)->getBoundingBox();
    for (float x : {picture.getMinX() + 4, picture.getMaxX() - 4}) {
      click(box[0] + x, top - (h - picture.getMidY()));
      expected.push_back(names[j]);
    }
  }
  settle(0.3);
  EXPECT_EQ(expected, chosen);
  volume->release();
}

// Binding to another volume before the first one's presets have all arrived: the late ones
// are dropped, and the list holds the new volume's presets only. No data empties the list.
TEST_F(vrPresetGl, LatePresetsOfOldDataAreDropped) {
  rzImageSDK::rzImageData* first = volumeWithThumbnails("first");
  rzImageSDK::rzImageData* second = volumeWithThumbnails("second");
  ASSERT_TRUE(first && second);
  vrPreset* menu = makeMenu();
  menu->setViewer(77, first);
  menu->setViewer(77, second);  // the first volume's 9148s are still queued
  EXPECT_EQ(8u, recorder->posts(9148).size());
  ASSERT_TRUE(runUntil([&] { return KyUI::KyNotificationCenter::getInstance()->getPendingCount() == 0; }));
  frames(2);
  ASSERT_EQ(4, usedSlots(menu));
  for (Row* row : rows(menu))
    for (const Row::Slot& slot : row->slots)
      if (slot.used) EXPECT_EQ(0u, slot.thumbnail.find(temp->file("second/"))) << slot.thumbnail;
  // An unbound menu ignores touches; no data empties the list.
  menu->setViewer(0, nullptr);
  EXPECT_EQ(0u, rows(menu).size());
  EXPECT_EQ(0, menu->getDataId());
  first->release();
  second->release();
}

// On tablets and phones the menu's layer takes a touch that no control takes first and
// hides the menu; on the desktop it takes none. Rows are 100 points high on tablets, 125
// with the phone layout.
TEST_F(vrPresetGl, MobileTouchHidesAndRowHeights) {
  struct Case {
    const char* what;
    int device;  // 0 desktop, 1 tablet, 2 phone
    bool portrait;
    float row;
    bool hides;
  };
  const std::vector<Case> cases = {
      {"desktop", 0, false, 140, false},
      {"tablet", 1, false, 100, true},
      {"phone", 2, true, 125, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KyUI::TEST_setDeviceKind(c.device);
    AppConfig::TEST_setPortraitLayout(c.portrait);
    vrPreset* menu = makeMenu();
    EXPECT_FLOAT_EQ(c.row, menu->tableCellSizeForIndex(menu->getList(), 0, nullptr).height);
    frames(2);
    click(1000, 600);  // outside the list
    settle(0.2);
    EXPECT_EQ(!c.hides, menu->isVisible());
    menu->removeFromParent();
    KyUI::TEST_setDeviceKind(0);
    AppConfig::TEST_setPortraitLayout(false);
  }
}

}  // namespace
}  // namespace viewtoolstest
