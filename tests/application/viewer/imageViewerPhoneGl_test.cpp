// The phone viewer in a real 640 x 1136 portrait window: series opened one by one and
// swiped through by real mouse drags with wrap-around, the pixels of the series left freed
// and read back, the memory failure, presets by modality, the DICOM capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "application/browsing/favoriteList.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/statApplication.h"
#include "application/viewer/imageViewerPad.h"
#include "application/viewer/imageViewerPhone.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/toolDisk.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMemoryBudget.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/application/viewer/viewerInput.h"
#include "tests/application/viewtools/ViewToolsGl.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"

namespace {

using KyUI::KyNotificationCenter;

constexpr int kPhoneW = 640;
constexpr int kPhoneH = 1136;

// Holds the reader's loading thread in the middle of writing the ".raw" file: the series
// is shown but not idle until let go.
std::atomic<bool> g_holdRawWrite{false};
std::atomic<bool> g_rawWriteHeld{false};
void holdRawWrite() {
  g_rawWriteHeld = true;
  while (g_holdRawWrite.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class PhoneViewerGl : public viewtoolstest::ViewToolsGl {
 protected:
  ge::Size windowSize() const override { return ge::Size(kPhoneW, kPhoneH); }
  void TearDown() override {
    g_holdRawWrite = false;
    rzImageSDK::rzDcmScan::TEST_setMidWriteHook(nullptr);
    rzImageSDK::memoryBudget::setLimit(0);
    ViewToolsGl::TearDown();
  }
  imageViewer* makePanel() {
    imageViewer* panel = imageViewer::create();
    panel->setContentSize(ge::Size(kPhoneW, kPhoneH));
    panel->connectControls();
    scene->addChild(panel);  // the first entry opens no series: the folder text is empty
    return panel;
  }
  std::string writeSeries(const std::string& name, const std::string& modality = "CT") {
    const std::string folder = temp->path() + "/" + name;
    std::filesystem::create_directories(folder);
    zxdcm::CtSeries ct;
    ct.rows = ct.columns = 32;
    ct.seriesUID = "1.2.826.0.1.3680043.10.511.1.9." + std::to_string(name.size() * 7 + name[0]);
    const auto files = zxdcm::writeCtSeries(folder, ct, 8, zxdcm::Encoding::ExplicitLittle);
    EXPECT_EQ(8u, files.size());
    if (modality != "CT")
      for (const std::string& file : files)
        EXPECT_EQ(0, zxtest::run({"dcmodify", "-nb", "-m", "(0008,0060)=" + modality, file}).exitCode);
    return folder;
  }
  static rzImageSDK::rzBinReader* readerOf(const std::string& folder) {
    return dynamic_cast<rzImageSDK::rzBinReader*>(rzImageSDK::rzSharedObjects::getInstance()->findObject(folder));
  }
  // Opens the folder through the series chooser's notification and waits until it is idle.
  void open(imageViewer* panel, const std::string& folder) {
    KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kOtherStudy, folder, panel, false);
    ASSERT_TRUE(runUntil([&] {
      rzImageSDK::rzBinReader* reader = readerOf(folder);
      return panel->getSeriesPath() == folder && reader != nullptr && reader->allSlicesLoaded() &&
             !reader->isLoading() && panel->getCurrentWindow() != nullptr &&
             panel->getCurrentWindow()->getParent() == panel;
    })) << folder;
  }
  // The browse gestures' ends that reached the panel.
  size_t swipesReaching(const imageViewer* panel) const {
    size_t n = 0;
    for (const zxtest::ViewerEvent& e : recorder->posts(9087))
      if (e.targetId == static_cast<int>(panel->getObjectID())) ++n;
    return n;
  }
  // A real sideways mouse drag of `distance` points across the series window (scene y
  // 600, the window on screen), from x0; waits until its 9087 has reached the panel.
  void drag(imageViewer* panel, float distance, float x0 = -1) {
    if (x0 < 0) x0 = distance > 0 ? 150.f : 450.f;
    const size_t before = swipesReaching(panel);
    std::string output;
    ASSERT_TRUE(viewerinput::drag(view, winH, ge::Vec2(x0, 600), ge::Vec2(x0 + distance, 600), &output)) << output;
    ASSERT_TRUE(runUntil([&] { return swipesReaching(panel) > before; })) << "no 9087 from the drag";
    frames(2);
  }
  // Scans the folder as the panel's loading thread would, so that opening it writes no cache.
  static void prescan(const std::string& folder) {
    dicomDB* db = dataService::getInstance()->getDicomDB();
    rzImageSDK::rzDcmScan scan;
    ASSERT_TRUE(scan.createBuffer((db != nullptr ? db->getDicomFolder() : std::string()) + folder)) << folder;
  }
  static rzImageSDK::rzImageData* outputOf(const std::string& folder) {
    rzImageSDK::rzBinReader* reader = readerOf(folder);
    return reader != nullptr ? reader->getOutput() : nullptr;
  }
  // FNV-1a over the volume's voxels; 0 when the volume is not in memory.
  static uint64_t volumeHash(const std::string& folder) {
    rzImageSDK::rzImageData* data = outputOf(folder);
    if (data == nullptr || data->getVolumeBuffer() == nullptr) return 0;
    const size_t bytes = data->getSliceInfo(0)->pixelBytes() * static_cast<size_t>(data->getSliceCount());
    const auto* p = static_cast<const unsigned char*>(data->getVolumeBuffer());
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
  }
  static bool shown(const imageViewer* panel, size_t index) {
    return panel->getSeriesList()[index].window->getViewer()->isVisible();
  }
};

TEST_F(PhoneViewerGl, DragsWrapAroundFreeTheSeriesLeftAndReadItBack) {
  imageViewer* panel = makePanel();
  EXPECT_TRUE(panel->getSeriesList().empty());
  const std::string a = writeSeries("a"), b = writeSeries("bb"), c = writeSeries("ccc");
  open(panel, a);
  const uint64_t hashA = volumeHash(a);
  ASSERT_NE(0u, hashA);
  open(panel, b);
  open(panel, c);
  ASSERT_EQ(3u, panel->getSeriesList().size());
  EXPECT_EQ(2, panel->getCurrentIndex());
  EXPECT_EQ(nullptr, outputOf(a)->getVolumeBuffer());  // left: freed
  EXPECT_EQ(nullptr, outputOf(b)->getVolumeBuffer());
  EXPECT_EQ(0, panel->getToolBarKind());
  const ge::Rect rect = panel->seriesRect();
  EXPECT_TRUE(rect.equals(ge::Rect(0, 80, kPhoneW, kPhoneH - 100 - 80)));

  struct Step {
    float distance;
    int index;
    std::string folder;
  };
  const Step steps[] = {{250.f, 0, a}, {-250.f, 2, c}, {-250.f, 1, b}, {250.f, 2, c}};
  for (const Step& s : steps) {
    const int from = panel->getCurrentIndex();
    drag(panel, s.distance);
    EXPECT_EQ(s.index, panel->getCurrentIndex()) << s.distance;
    EXPECT_EQ(s.folder, panel->getSeriesPath());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(static_cast<int>(i) == s.index, shown(panel, i)) << i;
    EXPECT_EQ(nullptr, outputOf(panel->getSeriesList()[from].folder)->getVolumeBuffer());
    EXPECT_NE(nullptr, outputOf(s.folder)->getVolumeBuffer());
    EXPECT_FLOAT_EQ(0.f, panel->getCurrentWindow()->getPositionX());
  }
  drag(panel, 250.f);  // back to A: its pixels read back from the cache are the same
  ASSERT_EQ(0, panel->getCurrentIndex());
  EXPECT_EQ(hashA, volumeHash(a));
  frames(2);
  saveFrame("phone_series_back");
  EXPECT_GT(meanGrey(200, 500, 240, 240), 5.0) << "A is drawn again";

  // Within 200 points the window only follows the drag; the next switch puts it back.
  // (The engine maps window points to scene points through its projection: within 1.)
  drag(panel, 150.f, 200.f);
  EXPECT_EQ(0, panel->getCurrentIndex());
  EXPECT_NEAR(150.f, panel->getCurrentWindow()->getPositionX(), 1.f);
  drag(panel, -195.f, 500.f);
  EXPECT_EQ(0, panel->getCurrentIndex());
  EXPECT_NEAR(-195.f, panel->getCurrentWindow()->getPositionX(), 1.f);
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kOtherStudy, b, panel, false);
  ASSERT_TRUE(runUntil([&] { return panel->getCurrentIndex() == 1; }));
  EXPECT_FLOAT_EQ(0.f, panel->getCurrentWindow()->getPositionX());
  EXPECT_EQ(3u, panel->getSeriesList().size());  // shown again without a new record

  panel->removeFromParent();  // cleanup unregisters every series' reader
  for (const std::string& f : {a, b, c}) EXPECT_EQ(nullptr, readerOf(f)) << f;
}

TEST_F(PhoneViewerGl, DragsChangeNothingWithOneSeriesOrWhileDecoding) {
  imageViewer* panel = makePanel();
  const std::string a = writeSeries("a"), b = writeSeries("bb");
  open(panel, a);
  for (float d : {300.f, 150.f}) {  // one series: the window does not even move
    drag(panel, d);
    EXPECT_EQ(0, panel->getCurrentIndex()) << d;
    EXPECT_FLOAT_EQ(0.f, panel->getCurrentWindow()->getPositionX()) << d;
  }
  // B is shown while its loading thread is held writing the ".raw" file: not idle.
  prescan(b);
  g_rawWriteHeld = false;
  g_holdRawWrite = true;
  rzImageSDK::rzDcmScan::TEST_setMidWriteHook(&holdRawWrite);
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kOtherStudy, b, panel, false);
  ASSERT_TRUE(runUntil([&] {
    return g_rawWriteHeld.load() && panel->getCurrentIndex() == 1 && panel->getCurrentWindow() != nullptr &&
           panel->getCurrentWindow()->getParent() == panel && !panel->isLoading();
  }));
  rzImageSDK::rzBinReader* readerB = readerOf(b);
  ASSERT_NE(nullptr, readerB);
  ASSERT_TRUE(readerB->isLoading());
  for (float d : {300.f, -300.f, 150.f}) {
    drag(panel, d);
    EXPECT_EQ(1, panel->getCurrentIndex()) << d;
    EXPECT_FLOAT_EQ(0.f, panel->getCurrentWindow()->getPositionX()) << d;
  }
  // Nor does opening A leave B.
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kOtherStudy, a, panel, false);
  frames(3);
  EXPECT_EQ(1, panel->getCurrentIndex());
  EXPECT_TRUE(shown(panel, 1));
  EXPECT_FALSE(shown(panel, 0));
  EXPECT_NE(nullptr, outputOf(b)->getVolumeBuffer());
  g_holdRawWrite = false;
  ASSERT_TRUE(runUntil([&] { return !readerB->isLoading(); }));
  rzImageSDK::rzDcmScan::TEST_setMidWriteHook(nullptr);
  drag(panel, 300.f);  // idle now: on to A, wrapping past the end
  EXPECT_EQ(0, panel->getCurrentIndex());
  EXPECT_EQ(2u, panel->getSeriesList().size());
}

TEST_F(PhoneViewerGl, NoMemoryForTheReadBackShowsTheMessageWithoutASecondRecord) {
  imageViewer* panel = makePanel();
  const std::string a = writeSeries("a"), b = writeSeries("bb");
  open(panel, a);
  open(panel, b);
  ASSERT_EQ(nullptr, outputOf(a)->getVolumeBuffer());
  const size_t registered = recorder->posts(vmsg::kSeriesRegistered).size();
  rzImageSDK::memoryBudget::setLimit(1);  // below one volume
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kOtherStudy, a, panel, false);
  ASSERT_TRUE(runUntil([&] { return panel->getChildByName("imageViewerMsg") != nullptr; }));
  settle(0.5);
  auto* intro = dynamic_cast<ge::ui::Text*>(panel->getChildByName("imageViewerMsg")->getDescendantByName("intro"));
  ASSERT_NE(nullptr, intro);
  EXPECT_EQ("No Enough Memory", intro->getString());
  EXPECT_TRUE(panel->getChildByName("imageViewerMsg")->isVisible());
  EXPECT_EQ(2u, panel->getSeriesList().size());
  EXPECT_EQ(registered, recorder->posts(vmsg::kSeriesRegistered).size());  // no loading thread
  EXPECT_FALSE(shown(panel, 0));
  EXPECT_FALSE(shown(panel, 1));
  rzImageSDK::memoryBudget::setLimit(0);
  // No window is shown that a drag could reach: the swipe is posted as a view would.
  KyNotificationCenter::getInstance()->postFloatNotification(nullptr, 9087, 250.f, panel, true);
  frames(3);
  EXPECT_EQ(1, panel->getCurrentIndex());  // with memory again, B comes back
  EXPECT_TRUE(shown(panel, 1));
  EXPECT_FALSE(panel->getChildByName("imageViewerMsg")->isVisible());
}

TEST_F(PhoneViewerGl, PresetsFollowTheModalityAndEmptyTheToolDisk) {
  imageViewer* panel = makePanel();
  const std::string ct = writeSeries("ct"), pt = writeSeries("pet", "PT");
  open(panel, ct);
  EXPECT_EQ(9u, panel->getPresets().size());
  toolDisk* disk = panel->getToolDisk();
  ASSERT_NE(nullptr, disk);
  EXPECT_EQ(9, disk->getWindowPresetCount());
  open(panel, pt);
  EXPECT_EQ(6u, panel->getPresets().size());
  EXPECT_EQ(0, disk->getWindowPresetCount());
  drag(panel, 250.f);
  EXPECT_EQ(9u, panel->getPresets().size());
}

TEST_F(PhoneViewerGl, DicomCaptureIsReadableWithItsOwnInstanceAndRaisesTheBadgeCount) {
  const std::string folder = writeSeries("src");
  // The study database gives the data root the capture is written under, and files the
  // capture: one of this test's own, observing (an earlier test's may outlive its observers).
  dataService::destroyInstance();
  dataService* service = dataService::getInstance();
  service->getDicomDB()->setServerBindAddress("127.0.0.1");
  service->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  ASSERT_TRUE(service->getDicomDB()->isOpened());
  imageViewer* panel = makePanel();
  // The phone has no badge of its own: its 9145 raises the count the study list's badge shows.
  const int newCaptures = service->getDicomDB()->getNewCaptureCount();
  std::vector<int16_t> samples(32 * 32);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 32 * 20 - 200);
  auto* slice = new rzImageSDK::rzSlice();
  slice->columns = slice->rows = 32;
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
  EXPECT_EQ(0u, path.find(service->getDicomDB()->getDataRoot() + "favorite/")) << path;
  const auto written = zxdcm::dumpDataset(path);
  const auto source = zxdcm::dumpDataset(folder + "/ct0.dcm");
  ASSERT_FALSE(written.empty()) << path;
  EXPECT_NE(source.at("(0008,0018)"), written.at("(0008,0018)"));
  EXPECT_NE(std::string::npos, written.at("(0028,0011)").find("32"));
  EXPECT_TRUE(runUntil([&] { return service->getDicomDB()->getNewCaptureCount() == newCaptures + 1; }))
      << service->getDicomDB()->getNewCaptureCount();
  panel->removeFromParent();
  frames(2);
  dataService::destroyInstance();
}

// The series window is the whole width (the layout's tablet column is not there); the top
// bar's buttons answer real clicks; a line drawn by a real drag shows "remove", whose click
// removes it and hides the button again.
TEST_F(PhoneViewerGl, TheTopBarsButtonsWorkAndTheSeriesWindowIsUncovered) {
  imageViewer* panel = makePanel();
  const std::string a = writeSeries("a");
  open(panel, a);
  frames(2);
  EXPECT_EQ(nullptr, panel->getDescendantByName("toolColumn"));
  for (const char* name : {"goBack", "btnChoosePatient", "view", "favorite", "remove"}) {
    ge::Node* node = panel->getDescendantByName(name);
    ASSERT_NE(nullptr, node) << name;
    float box[4];
    worldBox(node, box);
    EXPECT_GE(box[1], kPhoneH - panel->getTopBarHeight()) << name << " lies in the top bar";
  }
  int columnColoured = 0;
  for (int y = 300; y < 800; y += 5)
    for (int x = 0; x < 80; x += 4) {
      const Pixel p = at(x, y);
      if (p.r == 27 && p.g == 33 && p.b == 40) ++columnColoured;
    }
  EXPECT_EQ(0, columnColoured) << "a column covers the series window";

  clickNode(panel->getDescendantByName("view"));
  ASSERT_TRUE(runUntil([&] {
    auto* disk = dynamic_cast<toolDisk*>(scene->getChildByName("toolDisk"));
    return disk != nullptr && disk->isVisible() && disk->getPage() == toolDisk::kView;
  }));
  scene->getChildByName("toolDisk")->setVisible(false);

  ge::Node* remove = panel->getDescendantByName("remove");
  EXPECT_FALSE(remove->isVisible());
  panel->getCurrentWindow()->command(9053, nullptr);  // the line tool
  std::string output;
  ASSERT_TRUE(viewerinput::drag(view, winH, ge::Vec2(200, 400), ge::Vec2(420, 560), &output)) << output;
  ASSERT_TRUE(runUntil([&] { return remove->isVisible(); }));
  clickNode(remove);
  EXPECT_TRUE(runUntil([&] { return !remove->isVisible(); }));
  EXPECT_FALSE(panel->getCurrentWindow()->getInteractionState());

  clickNode(panel->getDescendantByName("favorite"));
  ASSERT_TRUE(runUntil([&] { return director->getRunningScene() != scene; }));
  const auto& children = director->getRunningScene()->getChildren();
  EXPECT_TRUE(std::any_of(children.begin(), children.end(),
                          [](ge::Node* n) { return dynamic_cast<favoriteListPhone*>(n) != nullptr; }));
  director->popScene();
  ASSERT_TRUE(runUntil([&] { return director->getRunningScene() == scene; }));
}

// "btnMenu" opens one "moreMenu" in the middle of the panel, pictures beside its last two
// rows; shown again it is the same menu, until a pick closes it and the next press makes
// it anew. (The bottom bar lies below the test screen's edge: its button is pressed by
// its handler, the menu's row by a real click.)
TEST_F(PhoneViewerGl, TheMoreMenuIsMadeOnceUntilAPickAndShowsItsPictures) {
  imageViewer* panel = makePanel();
  open(panel, writeSeries("a"));
  frames(2);
  auto* button = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnMenu"));
  ASSERT_NE(nullptr, button);
  auto shownMenu = [&] {
    KyUI::KyMenu* menu = nullptr;
    EXPECT_TRUE(runUntil([&] {
      menu = dynamic_cast<KyUI::KyMenu*>(panel->getDescendantByName("moreMenu"));
      return menu != nullptr && menu->isVisible();
    }));
    return menu;
  };
  panel->onButton(button);
  KyUI::KyMenu* menu = shownMenu();
  ASSERT_NE(nullptr, menu);
  EXPECT_EQ(panel, menu->getParent());
  const ge::Size size = menu->getMenuSize();
  EXPECT_NEAR((kPhoneW - size.width) / 2, menu->getPositionX(), 1.f);
  EXPECT_NEAR((kPhoneH - size.height) / 2, menu->getPositionY(), 1.f);
  const struct {
    std::string title;
    int id;
    std::string value;
    ge::Ref* target;
  } rows[] = {{KyUI::UILocalConfig::getLanguageText("flip_1"), 9049, "", panel->getCurrentWindow()},
              {KyUI::UILocalConfig::getLanguageText("flip_2"), 9048, "", panel->getCurrentWindow()},
              {KyUI::UILocalConfig::getLanguageText("flip_3"), 9050, "1.5708", panel->getCurrentWindow()},
              {KyUI::UILocalConfig::getLanguageText("flip_4"), 9050, "-1.5708", panel->getCurrentWindow()},
              {"Dicom Tags", 2072, "", panel},
              {KyUI::UILocalConfig::getLanguageText("ui_btn_favorite"), 2073, "", panel}};
  ASSERT_EQ(6, static_cast<int>(menu->getItems()->size()));
  for (int i = 0; i < 6; ++i) {
    auto* item = dynamic_cast<KyUI::KyMenu::menuObject*>(menu->getItems()->at(i));
    EXPECT_EQ(rows[i].title, item->title) << i;
    EXPECT_EQ(rows[i].id, item->messageId1) << i;
    EXPECT_EQ(rows[i].value, item->value) << i;
    EXPECT_EQ(rows[i].target, item->target1) << i;
  }
  EXPECT_GT(menu->getIconWidth(), 0) << "the rows' pictures are the sheets' frames";
  frames(2);
  saveFrame("phone_more_menu");
  panel->onButton(button);
  EXPECT_EQ(menu, shownMenu()) << "made once";
  // A pick on "Dicom Tags" posts 2072 to the panel and closes the menu.
  KyUI::KyTableViewCell* cell = menu->getList()->cellAtIndex(4);
  ASSERT_NE(nullptr, cell);
  recorder->clear();
  clickNode(cell);
  ASSERT_TRUE(runUntil([&] { return panel->getDescendantByName("moreMenu") == nullptr; }));
  const auto picked = recorder->posts(2072);
  ASSERT_EQ(1u, picked.size());
  EXPECT_EQ(static_cast<int>(panel->getObjectID()), picked[0].targetId);
  for (int i = 0; i < 3 && director->getRunningScene() != scene; ++i) {  // the tag list, a scene here
    director->popScene();
    frames(2);
  }
  panel->onButton(button);
  KyUI::KyMenu* again = shownMenu();
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(6, static_cast<int>(again->getItems()->size()));
}

// The scene with its capture sounds counted.
template <class Scene>
class chimeCounting : public Scene {
 public:
  static chimeCounting* make() {
    auto* p = new chimeCounting();
    if (!p->init()) {
      delete p;
      return nullptr;
    }
    p->autorelease();
    return p;
  }
  int chimes = 0;

 protected:
  void playChime() override { ++chimes; }
};

// The phone's favourite item sounds once; the save it asks for (9144) makes no second
// sound. The tablet sounds when it saves.
TEST_F(PhoneViewerGl, TheFavouriteItemSoundsOnceForItsSave) {
  const std::string folder = writeSeries("src");
  auto save = [&](viewerSceneBase* panel) {
    auto* slice = new rzImageSDK::rzSlice();
    static int16_t samples[4 * 4] = {};
    slice->columns = slice->rows = 4;
    slice->pixelType = rzImageSDK::kPixelInt16;
    slice->pixels = samples;
    slice->name = folder + "/ct0.dcm";
    auto* data = new KyUI::KyNotificationData();
    data->setNotificationKey(panel->getNotificationKey(), nullptr);
    data->setData(slice);
    KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kSaveView, data, nullptr, false);
    EXPECT_TRUE(runUntil([&] { return data->getData() == nullptr; })) << "the panel took the request";
    data->release();
  };
  auto* phone = chimeCounting<imageViewer>::make();
  ASSERT_NE(nullptr, phone);
  phone->setContentSize(ge::Size(kPhoneW, kPhoneH));
  phone->connectControls();
  scene->addChild(phone);
  KyNotificationCenter::getInstance()->postNotification(nullptr, 2073, nullptr, phone, false);
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(9143).empty(); }));
  EXPECT_EQ(1, phone->chimes) << "the favourite item";
  save(phone);
  EXPECT_EQ(1, phone->chimes) << "its save";
  phone->removeFromParent();
  auto* tablet = chimeCounting<imageViewerPad>::make();
  ASSERT_NE(nullptr, tablet);
  tablet->setContentSize(ge::Size(kPhoneW, kPhoneH));
  tablet->buildLayout();
  scene->addChild(tablet);
  save(tablet);
  EXPECT_EQ(1, tablet->chimes) << "the tablet's save";
  tablet->removeFromParent();
  frames(2);
}

// The tablet and phone scenes record the opening's usage event (7) when made, once:
// entering them, and entering again, records none.
TEST_F(PhoneViewerGl, TheTabletAndPhoneScenesCountTheirOpeningWhenMade) {
  auto openings = [] {
    long long last = 0;
    const std::string json = statApplication::getInstance()->eventsAsJson(&last);
    const std::regex type("\"type\"\\s*:\\s*\"?(\\d+)");
    int n = 0;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), type); it != std::sregex_iterator(); ++it)
      n += std::stoi((*it)[1]) == 7 + statApplication::kPlatformOffset;
    return n;
  };
  const struct {
    const char* what;
    std::function<ge::Scene*()> make;
    const char* panel;
  } cases[] = {{"tablet", [] { return imageViewerPad::createScene(""); }, "imageViewPad"},
               {"phone", [] { return imageViewer::createScene(""); }, "imageViewer"}};
  for (const auto& c : cases) {
    const int before = openings();
    ge::Scene* made = c.make();
    ASSERT_NE(nullptr, made) << c.what;
    EXPECT_EQ(before + 1, openings()) << c.what << " made";
    ge::Node* panel = made->getChildByName(c.panel);
    ASSERT_NE(nullptr, panel) << c.what;
    panel->retain();
    panel->removeFromParentAndCleanup(false);
    for (int entering = 0; entering < 2; ++entering) {
      scene->addChild(panel);
      frames(2);
      panel->removeFromParentAndCleanup(false);
    }
    EXPECT_EQ(before + 1, openings()) << c.what << " entered twice";
    panel->release();
  }
}

}  // namespace
