#pragma once
// The home scene in a window over a study database of its own, for the tests of the
// patient and study lists.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "application/viewer/imageViewerPC.h"
#include "application/browse/patientList.h"
#include "application/browse/studyList.h"
#include "application/browsing/searchUI.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/appleMenu.h"
#include "application/shell/cloudAccount.h"
#include "application/shell/login.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/FontFallback.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "engine/ui/Button.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Text.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace zxbrowse {

namespace fs = std::filesystem;

// The cloud as the home screen sees it: a space figure set by the test, and the accounts
// asked, the uploads queued and the synchronisations started kept for it to read.
class FakeCloud : public cloudAccount {
 public:
  long long spaceKB = 0;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, int>> uploads;
  std::vector<std::string> synced;

  ge::Node* patientWindow() override { return nullptr; }
  long long space(const std::string& account) override {
    asked.push_back(account);
    return spaceKB;
  }
  void upload(const std::string& account, int seriesId) override { uploads.emplace_back(account, seriesId); }
  void load(const std::string&) override {}
  void startSync(const std::string& account) override { synced.push_back(account); }
};

// The home scene in a window (1280 x 720 unless the test asks otherwise) with the
// program's resources, over a study database of its own (storage server on a loopback port).
class BrowseGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEngineServices();
    view = ge::GLViewImpl::createWithRect("browse", ge::Rect(0, 0, windowSize.width, windowSize.height));
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    view->retain();
    if (designSize.width > 0)
      view->setDesignResolutionSize(designSize.width, designSize.height, ge::ResolutionPolicy::FIXED_HEIGHT);
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    KyUI::setMainScheduler(director->getScheduler());
    ge::FileUtils::getInstance()->setSearchPaths(
        {zxtest::binaryPath(ZX_RES_ROOT) + "/app/", zxtest::binaryPath(ZX_RES_ROOT) + "/"});
    KyUI::UILocalConfig::loadLanguageTable();
    dataService::installHooks();
    dataService* data = dataService::getInstance();
    data->getDicomDB()->setServerBindAddress("127.0.0.1");
    data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
    ASSERT_TRUE(data->getDicomDB()->isOpened());
    dicomFolder = data->getDicomDB()->getDicomFolder();
    // Not a first run: the example study stays out of these lists.
    AppConfig::getInstance();
    writeEncodedSetting("app_init_db", "0", true);
    scene = patientList::createScene(screenLinks(dicomNodes, &cloud, nullptr));
    ASSERT_NE(nullptr, scene);
    for (ge::Node* child : scene->getChildren())
      if (auto* panel = dynamic_cast<patientList*>(child)) list = panel;
    ASSERT_NE(nullptr, list);
    director->runWithScene(scene);
    frames(5);
  }
  void TearDown() override {
    if (director == nullptr) return;  // no display: nothing was set up
    // The screens go first (they detach from the database), then the data service while
    // the scheduler it runs on is still there.
    if (ge::Scene* running = director->getRunningScene()) running->removeAllChildrenWithCleanup(true);
    frames(2);
    dataService::destroyInstance();
    AppConfig::destroyInstance();
    KyUI::KyNotificationCenter::destroyInstance();
    KyUI::setMainScheduler(nullptr);
    if (ge::Director::exists()) {
      director->end();
      director->mainLoop();
    }
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    if (view) view->release();
    ge::UserDefault::destroyInstance();
    ge::disconnectEngineServices();
  }
  void frames(int count = 3) {
    for (int i = 0; i < count; ++i) director->mainLoop();
  }
  template <class Pred>
  bool pumpUntil(Pred pred, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      director->mainLoop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }
  KyUI::KyListView* table() const { return list->getTable(); }
  // A patients answer with one row per name (IDs 1, 2, ...).
  static std::unique_ptr<KyUI::KyDBDataModel> patientsAnswer(const std::vector<std::string>& patients) {
    auto answer = std::make_unique<KyUI::KyDBDataModel>();
    int id = 1;
    for (const std::string& name : patients) {
      for (const std::string& value :
           {std::to_string(id++), std::string("H"), name, std::string(), std::string(),
            std::string("2024-01-01 10:00:00.123456"), std::string("2024-01-01 10:00:00.123456"), std::string(),
            std::string("P/S/X/"), std::string("1"), std::string("2"), std::string("3")})
        answer->addValue(value);
      answer->endRow();
    }
    return answer;
  }
  // The node's box in window points.
  static ge::Rect worldBox(ge::Node* node) {
    const ge::Rect box = node->getBoundingBox();
    ge::Node* parent = node->getParent();
    const ge::Vec2 low = parent->convertToWorldSpace(box.origin);
    const ge::Vec2 high = parent->convertToWorldSpace(ge::Vec2(box.getMaxX(), box.getMaxY()));
    return ge::Rect(low.x, low.y, high.x - low.x, high.y - low.y);
  }
  std::string cellText(int index, const std::string& control) {
    KyUI::KyTableViewCell* cell = table()->getOrCreateCell(index);
    ge::Node* content = cell ? cell->getChildByTag(patientList::kContentTag) : nullptr;
    auto* text = content ? dynamic_cast<ge::ui::Text*>(content->getChildByName(control)) : nullptr;
    return text ? text->getString() : "<none>";
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (ge::Ref* item : table()->getItems()) out.push_back(static_cast<patientList::listObject*>(item)->name);
    return out;
  }
  studyList* studies() const { return dynamic_cast<studyList*>(list->getChildByName("studylistpc")); }
  // Writes a CT series of `images` images of the patient into dir/<name>/.
  std::string writePatient(const std::string& dir, const std::string& name, int images, int tag) {
    zxdcm::CtSeries ct;
    ct.patientName = name;
    ct.patientID = "ID" + std::to_string(tag);
    ct.studyUID = "1.2.826.0.1.3680043.10.511.54." + std::to_string(tag);
    ct.seriesUID = ct.studyUID + ".1";
    ct.rows = ct.columns = 16;
    const std::string folder = dir + "/" + std::to_string(tag);
    fs::create_directories(folder);
    EXPECT_EQ(static_cast<size_t>(images), zxdcm::writeCtSeries(folder, ct, images, zxdcm::Encoding::ExplicitLittle).size());
    return folder;
  }
  // Sets (or, for an empty value, removes) elements of every file of the folder.
  void retag(const std::string& folder, const std::vector<std::pair<DcmTagKey, std::string>>& values) {
    for (const auto& e : fs::directory_iterator(folder)) {
      DcmFileFormat file;
      ASSERT_TRUE(file.loadFile(e.path().c_str()).good()) << e.path();
      for (const auto& [tag, value] : values) {
        if (value.empty())
          file.getDataset()->findAndDeleteElement(tag);
        else
          ASSERT_TRUE(file.getDataset()->putAndInsertString(tag, value.c_str()).good());
      }
      ASSERT_TRUE(file.saveFile(e.path().c_str()).good()) << e.path();
    }
  }
  int rowIndexOf(const std::string& name) const {
    std::vector<std::string> all = names();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == name) return static_cast<int>(i);
    return -1;
  }

  // The window, and the design size given to it (none: its own size); a derived fixture
  // sets them in its constructor.
  ge::Size windowSize{1280, 720};
  ge::Size designSize;
  // The DICOM screens the home screen reaches (none unless a derived fixture sets them).
  dicomNodeDirectory* dicomNodes = nullptr;
  zxtest::TempHome home;
  FakeCloud cloud;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  ge::Scene* scene = nullptr;
  patientList* list = nullptr;
  std::string dicomFolder;
};

}  // namespace zxbrowse
