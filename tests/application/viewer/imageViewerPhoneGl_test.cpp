// The phone viewer: series opened one by one, swiped through with wrap-around, the pixels
// of the series left freed and read back, the memory failure, presets by modality.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "application/viewer/imageViewerPhone.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/toolDisk.h"
#include "engine/2d/Scene.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMemoryBudget.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyNotificationCenter.h"
#include "tests/application/viewtools/ViewToolsGl.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"

namespace {

using KyUI::KyNotificationCenter;

class PhoneViewerGl : public viewtoolstest::ViewToolsGl {
 protected:
  void TearDown() override {
    rzImageSDK::memoryBudget::setLimit(0);
    ViewToolsGl::TearDown();
  }
  imageViewer* makePanel() {
    imageViewer* panel = imageViewer::create();
    panel->setContentSize(ge::Size(640, 1136));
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
  void swipe(imageViewer* panel, float distance) {
    // Immediate: delivered in the next frame, not behind the viewers' queued posts.
    KyNotificationCenter::getInstance()->postFloatNotification(nullptr, 9087, distance, panel, true);
    frames(3);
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

TEST_F(PhoneViewerGl, SwipesWrapAroundFreeTheSeriesLeftAndReadItBack) {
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
  EXPECT_TRUE(rect.equals(ge::Rect(0, 80, 640, 1136 - 100 - 80)));

  struct Step {
    float distance;
    int index;
    std::string folder;
  };
  const Step steps[] = {{250.f, 0, a}, {-250.f, 2, c}, {-250.f, 1, b}, {250.f, 2, c}};
  for (const Step& s : steps) {
    const int from = panel->getCurrentIndex();
    swipe(panel, s.distance);
    EXPECT_EQ(s.index, panel->getCurrentIndex()) << s.distance;
    EXPECT_EQ(s.folder, panel->getSeriesPath());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(static_cast<int>(i) == s.index, shown(panel, i)) << i;
    EXPECT_EQ(nullptr, outputOf(panel->getSeriesList()[from].folder)->getVolumeBuffer());
    EXPECT_NE(nullptr, outputOf(s.folder)->getVolumeBuffer());
    EXPECT_FLOAT_EQ(0.f, panel->getCurrentWindow()->getPositionX());
  }
  swipe(panel, 250.f);  // back to A: its pixels read back from the cache are the same
  ASSERT_EQ(0, panel->getCurrentIndex());
  EXPECT_EQ(hashA, volumeHash(a));

  // Within 200 points the window only follows the drag; the next switch puts it back.
  swipe(panel, 150.f);
  EXPECT_EQ(0, panel->getCurrentIndex());
  EXPECT_FLOAT_EQ(150.f, panel->getCurrentWindow()->getPositionX());
  swipe(panel, -200.f);
  EXPECT_EQ(0, panel->getCurrentIndex());
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kOtherStudy, b, panel, false);
  ASSERT_TRUE(runUntil([&] { return panel->getCurrentIndex() == 1; }));
  EXPECT_FLOAT_EQ(0.f, panel->getCurrentWindow()->getPositionX());
  EXPECT_EQ(3u, panel->getSeriesList().size());  // shown again without a new record

  panel->removeFromParent();  // cleanup unregisters every series' reader
  for (const std::string& f : {a, b, c}) EXPECT_EQ(nullptr, readerOf(f)) << f;
}

TEST_F(PhoneViewerGl, SwipesChangeNothingWithOneSeriesOrWhileDecoding) {
  imageViewer* panel = makePanel();
  const std::string a = writeSeries("a"), b = writeSeries("bb");
  open(panel, a);
  swipe(panel, 300.f);
  EXPECT_EQ(0, panel->getCurrentIndex());
  EXPECT_FLOAT_EQ(0.f, panel->getCurrentWindow()->getPositionX());
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kOtherStudy, b, panel, false);
  ASSERT_TRUE(runUntil([&] { return panel->getSeriesList().size() == 2; }));
  // Still scanning or decoding B: neither a swipe nor another opening leaves it.
  swipe(panel, 300.f);
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, vmsg::kOtherStudy, a, panel, false);
  frames(2);
  rzImageSDK::rzBinReader* readerB = readerOf(b);
  if (readerB == nullptr || !readerB->allSlicesLoaded()) EXPECT_EQ(1, panel->getCurrentIndex());
  open(panel, b);
  EXPECT_EQ(1, panel->getCurrentIndex());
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
  swipe(panel, 250.f);  // with memory again, B comes back
  EXPECT_EQ(1, panel->getCurrentIndex());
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
  swipe(panel, 250.f);
  EXPECT_EQ(9u, panel->getPresets().size());
}

}  // namespace
