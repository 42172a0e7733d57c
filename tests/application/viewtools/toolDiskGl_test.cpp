#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/shell/AppConfig.h"
#include "application/viewtools/toolDisk.h"
#include "engine/2d/Scene.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/UIJson.h"
#include "tests/application/viewtools/ViewToolsGl.h"

namespace viewtoolstest {
namespace {

using Item = KyUI::KyMenu::menuObject;

// Every id an item of the disk can post.
const std::vector<int> kDiskMessages = {9012, 9013, 9014, 9016, 9023, 9024, 9025, 9026, 9028,
                                        9029, 9032, 9033, 9034, 9035, 9036, 9037, 9042, 9053,
                                        9054, 9055, 9056, 9057, 9058, 9059};

class toolDiskGl : public ViewToolsGl {
 protected:
  // The owners' way: the disk named "toolDisk" in the scene, made on demand.
  toolDisk* openDisk(ge::Ref* target) {
    auto* disk = dynamic_cast<toolDisk*>(scene->getDescendantByName("toolDisk"));
    if (disk == nullptr) {
      disk = toolDisk::create();
      scene->addChild(disk, 0, "toolDisk");
      disk->setVisible(false);
    }
    disk->setTarget(target);
    if (disk->getWindowPresetCount() < 1) {
      std::vector<windowPreset> presets;
      fillWindowPresets(0, &presets);
      for (const auto& p : presets) disk->addWindowPreset(p.name, p.level, p.width);
    }
    return disk;
  }
  static std::vector<Item*> items(toolDisk* disk) {
    std::vector<Item*> out;
    if (ge::Vector<ge::Ref*>* list = disk->getItems())
      for (ge::Ref* r : *list) out.push_back(static_cast<Item*>(r));
    return out;
  }
  // A click on row `index` of the disk's list.
  void clickRow(toolDisk* disk, int index) {
    float box[4];
    worldBox(disk->getList(), box);
    const float row = disk->getRowHeight();
    click(box[0] + box[2] / 2, box[1] + box[3] - (index + 0.5f) * row);
  }
};

// Every page: titles, values, first and second messages and their scopes.
TEST_F(toolDiskGl, PagesHoldTheirItems) {
  struct Target : ge::Ref {};
  Target target;
  toolDisk* disk = openDisk(&target);
  AppConfig* config = AppConfig::getInstance();
  auto text = [config](const std::string& key) {
    std::string t = config->getText("tool_ww_" + key);
    for (char& c : t)
      if (c == ' ') c = '\n';
    return t;
  };
  const std::string back = config->getText("str_return");
  ASSERT_FALSE(back.empty());
  struct Row {
    std::string title, value;
    int first, second;
    char scope;  // 't' target, 'd' disk
    std::string icon;
  };
  struct Page {
    void (toolDisk::*show)();
    int id;
    std::vector<Row> rows;
  };
  const std::string presetValue = R"({"ww":"400.000000","wl":"40.000000"})";
  const std::vector<Page> pages = {
      {&toolDisk::showImagePage, 1,
       {{text("Input"), "", 9029, 0, 't', ""},
        {text("Default"), "", 9028, 9036, 't', ""},
        {text("WL_WW"), "WW", 0, 0, 'd', ""},
        {text("ByTouch"), "", 9042, 0, 't', ""},
        {text("Opacity"), "Opacity", 0, 0, 'd', ""},
        {text("ClutList"), "Clut", 0, 0, 'd', ""}}},
      {&toolDisk::showOpacityPage, 9,
       {{back, "ImageText", 0, 0, 't', "imgs/return.png"},
        {text("Linear"), "", 9032, 0, 't', "imgs/Linear.png"},
        {text("Log10"), "", 9033, 0, 't', "imgs/Log10.png"},
        {text("Log10Inverse"), "", 9034, 0, 't', "imgs/Log10Inv.png"}}},
      {&toolDisk::showClutPage, 4,
       {{back, "ImageText", 0, 0, 't', "imgs/return.png"},
        {"WhiteBlack", "bwInverse.plist", 9037, 0, 't', "imgs/bwInverse.png"},
        {"BlackWhite", "noClut.plist", 9037, 0, 't', "imgs/noClut.png"},
        {"HotMetal", "imageSDK/HotMetal.plist", 9037, 0, 't', "imgs/hotMetal.png"},
        {"GE Color", "imageSDK/GEcolor.plist", 9037, 0, 't', "imgs/geColor.png"},
        {"Perfusion", "imageSDK/Perfusion.plist", 9037, 0, 't', "imgs/perfusion.png"}}},
      {&toolDisk::showLayoutPage, 5,
       {{"win1x1", "", 9023, 0, 't', "imgs/win1x1.png"},
        {"win1x2", "", 9024, 0, 't', "imgs/win1x2.png"},
        {"win2x1", "", 9025, 0, 't', "imgs/win2x1.png"},
        {"win2x2", "", 9026, 0, 't', "imgs/win2x2.png"}}},
      {&toolDisk::showMeasurePage, 6,
       {{"Select", "", 9059, 0, 't', "imgs/arrow.png"},
        {"Label", "", 9058, 0, 't', "imgs/roiLabel.png"},
        {"Length", "", 9053, 0, 't', "imgs/roiLine.png"},
        {"Angle", "", 9055, 0, 't', "imgs/angle.png"},
        {"Polygon", "", 9057, 0, 't', "imgs/curve.png"},
        {"Point", "", 9054, 0, 't', "imgs/cross.png"},
        {"Circle", "", 9056, 0, 't', "imgs/point.png"}}},
      {&toolDisk::showViewPage, 7,
       {{"Axial", "", 9012, 0, 't', "imgs/AxialSmall.png"},
        {"Sagittal", "", 9013, 0, 't', "imgs/SagSmall.png"},
        {"Coronal", "", 9014, 0, 't', "imgs/CorSmall.png"},
        {"3D Object", "", 9016, 0, 't', "imgs/vr.png"}}},
      {&toolDisk::showPresetPage, 8,
       {{back, "ImageText", 0, 0, 't', "imgs/return.png"},
        {"Chest   (Num 1)", presetValue, 9035, 9036, 't', ""}}},
  };
  for (const Page& page : pages) {
    (disk->*page.show)();
    EXPECT_EQ(page.id, disk->getPage());
    const std::vector<Item*> got = items(disk);
    ASSERT_GE(got.size(), page.rows.size()) << page.id;
    if (page.id != 8) EXPECT_EQ(page.rows.size(), got.size()) << page.id;
    for (size_t i = 0; i < page.rows.size(); ++i) {
      const Row& want = page.rows[i];
      const Item* item = got[i];
      SCOPED_TRACE("page " + std::to_string(page.id) + " row " + std::to_string(i));
      EXPECT_EQ(want.title, item->title);
      EXPECT_EQ(want.value, item->value);
      EXPECT_EQ(want.first, item->messageId1);
      EXPECT_EQ(want.second, item->messageId2);
      if (want.first != 0) EXPECT_EQ(&target, item->target1);
      if (want.scope == 'd') EXPECT_EQ(disk, item->target1);
      if (want.second != 0) EXPECT_EQ(&target, item->target2);
      EXPECT_EQ(want.icon, item->icon);
      if (!want.icon.empty()) EXPECT_EQ(1, item->iconIsFrame);
    }
  }
  // The image page's titles are language texts with their spaces as line breaks.
  disk->showImagePage();
  EXPECT_NE(std::string::npos, items(disk)[0]->title.find('\n')) << items(disk)[0]->title;
  // The same page twice keeps its items; the preset page lists every preset.
  Item* first = items(disk)[0];
  disk->showImagePage();
  EXPECT_EQ(first, items(disk)[0]);
  disk->showPresetPage();
  EXPECT_EQ(1u + 9u, items(disk).size());
}

// The built-in presets by modality code, as the disk lists them.
TEST_F(toolDiskGl, WindowPresetsByModality) {
  struct Case {
    int modality;
    size_t count;
    const char* name;
    float level, width;
    size_t index;
  };
  const Case cases[] = {
      {0, 9, "Chest   (Num 1)", 40, 400, 0},
      {0, 9, "Abdomen (Num 6)", 40, 400, 5},  // soft tissue, not the lung window
      {0, 9, "Lung    (Num 2)", -600, 1500, 1},
      {0, 9, "Angio   (Num 9)", 300, 600, 8},
      {1, 6, "10K", 5000, 10000, 0},
      {1, 6, "320K", 160000, 320000, 5},
      {2, 8, "20/40", 20, 40, 0},
      {-1, 8, "2560/5120", 2560, 5120, 7},
  };
  for (const Case& c : cases) {
    std::vector<windowPreset> list;
    fillWindowLevelPresets(c.modality, &list);
    fillWindowPresets(c.modality, &list);  // a second fill leaves one copy
    ASSERT_EQ(c.count, list.size()) << c.modality;
    EXPECT_EQ(c.name, list[c.index].name);
    EXPECT_EQ(c.level, list[c.index].level) << c.name;
    EXPECT_EQ(c.width, list[c.index].width) << c.name;
  }
  toolDisk* disk = openDisk(nullptr);
  disk->showPresetPage();
  const std::vector<Item*> got = items(disk);
  ASSERT_EQ(10u, got.size());
  EXPECT_EQ("Abdomen (Num 6)", got[6]->title);
  EXPECT_EQ(R"({"ww":"400.000000","wl":"40.000000"})", got[6]->value);
  EXPECT_EQ(R"({"ww":"1500.000000","wl":"-600.000000"})", got[2]->value);
  // No presets: only the return item.
  disk->removeFromParent();
  auto* empty = toolDisk::create();
  scene->addChild(empty);
  empty->showPresetPage();
  EXPECT_EQ(1u, items(empty).size());
  EXPECT_EQ(0, empty->getPresetCount());
}

// A click on the 400/40 preset posts 9035, then 9036, both to the viewer the disk serves,
// which takes the window; the disk goes.
TEST_F(toolDiskGl, ClickedPresetReachesTheViewerAndClosesTheDisk) {
  rzImageSDK::rzImageData* volume = makeCtVolume();
  ASSERT_NE(nullptr, volume);
  zxtest::recordingViewerImage* viewer = addViewer(volume, 0, 0, kW, kH);
  volume->release();
  ASSERT_NE(nullptr, viewer);
  toolDisk* disk = openDisk(viewer);
  disk->showImagePage();
  disk->show();
  frames(2);
  ASSERT_TRUE(disk->isVisible());
  // The disk sits centred on its frame, above the viewer.
  float box[4];
  worldBox(disk, box);
  const float w = disk->getList()->getContentSize().width, h = disk->getList()->getContentSize().height;
  EXPECT_FLOAT_EQ((kW - w) * 0.5f, box[0]);
  EXPECT_FLOAT_EQ((kH - h) * 0.5f, box[1]);
  EXPECT_FLOAT_EQ(h + 30, box[3]);
  saveFrame("toolDisk");
  // The frame's strip above the rows shows the frame's picture, not the viewer's black.
  EXPECT_GT(countUnlike(static_cast<int>(box[0]) + 20, static_cast<int>(box[1] + h) + 8, 200, 14,
                        {0, 0, 0}),
            1000);
  // Rows: grey row images with titles.
  EXPECT_GT(meanGrey(static_cast<int>(box[0]) + 5, static_cast<int>(box[1]) + 5,
                     static_cast<int>(w) - 10, static_cast<int>(h) - 10),
            40.0);

  // "WL_WW" (row 2) opens the preset page in the disk's place.
  recorder->clear();
  clickRow(disk, 2);
  ASSERT_TRUE(runUntil([&] { return disk->getPage() == toolDisk::kPresets; }));
  float after[4];
  worldBox(disk, after);
  EXPECT_FLOAT_EQ(box[0], after[0]);
  EXPECT_FLOAT_EQ(box[1], after[1]);
  EXPECT_TRUE(disk->isVisible());
  EXPECT_TRUE(recorder->postIdsReaching(viewer, kDiskMessages).empty());

  // Row 1 is "Chest (Num 1)", 400/40.
  disk->retain();
  clickRow(disk, 1);
  ASSERT_TRUE(runUntil([&] { return disk->getParent() == nullptr; }));
  disk->release();
  EXPECT_EQ(nullptr, scene->getDescendantByName("toolDisk"));
  ASSERT_EQ((std::vector<int>{9035, 9036}), recorder->postIdsReaching(viewer, kDiskMessages));
  std::vector<zxtest::ViewerEvent> posts;
  for (const zxtest::ViewerEvent& e : recorder->reaching(viewer))
    if (e.kind == zxtest::ViewerEvent::kPost && (e.id == 9035 || e.id == 9036)) posts.push_back(e);
  // The slice viewer's dispatcher took the window (9036 is the multi-viewer's refresh).
  bool commanded = false;
  for (const zxtest::ViewerEvent& e : recorder->reaching(viewer))
    commanded |= e.kind == zxtest::ViewerEvent::kCommand && e.id == 9035;
  EXPECT_TRUE(commanded);
  EXPECT_EQ(R"({"ww":"400.000000","wl":"40.000000"})", posts[0].text);
  EXPECT_TRUE(posts[0].immediate);
  EXPECT_TRUE(posts[1].immediate);
  ASSERT_TRUE(runUntil([&] {
    float ww = 0, wl = 0;
    viewer->getWindowLevel(&ww, &wl);
    return ww == 400 && wl == 40;
  }));
}

// An owner's second opening after a chosen item makes a new, centred disk; a page opened
// from the owner on an existing disk is centred again.
TEST_F(toolDiskGl, OwnerPagesAreCentred) {
  toolDisk* disk = openDisk(nullptr);
  disk->showMeasurePage();
  disk->setPosition(ge::Vec2(10, 10));
  disk->showViewPage();
  float box[4];
  worldBox(disk, box);
  const ge::Size list = disk->getList()->getContentSize();
  EXPECT_FLOAT_EQ((kW - list.width) * 0.5f, box[0]);
  EXPECT_FLOAT_EQ((kH - list.height) * 0.5f, box[1]);
  // A value that names no page changes nothing but shows the disk.
  disk->setVisible(false);
  disk->onItemSelected("nothing");
  EXPECT_TRUE(disk->isVisible());
  EXPECT_EQ(toolDisk::kView, disk->getPage());
}

}  // namespace
}  // namespace viewtoolstest
