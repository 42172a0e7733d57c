// The cloud patient panel: its texts and share links, and the panel in a window with the
// program's layouts over a running cloud service.
#include "application/cloud/panels/cloudPatient.h"
#include "application/cloud/panels/cloudStudy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "application/cloud/ossService.h"
#include "application/shell/AppConfig.h"
#include "application/shell/login.h"
#include "application/shell/panelTools.h"
#include "engine/2d/Scene.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Base64.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/TempDir.h"

namespace {

TEST(CloudPatientTexts, AllowancesDatesAndLinks) {
  static const struct { int kb; const char* text; } allowances[] = {
      {0, "0 KB"}, {1024, "1024 KB"}, {1025, "1.0 MB"}, {1048576, "1024.0 MB"}, {1048577, "1.0 GB"}};
  for (const auto& c : allowances) EXPECT_EQ(c.text, cloudPatient::allowanceText(c.kb)) << c.kb;

  EXPECT_EQ("2019-08-04 15:30:00", cloudPatient::formatDateTime("20190804153000"));
  EXPECT_EQ("20190804", cloudPatient::formatDateTime("20190804"));

  const std::string link = cloudPatient::makeShareLink("https://web.example", {{"k1_a", 10}, {"k2_b", 20}});
  ASSERT_EQ(0u, link.find("https://web.example/l.php?"));
  EXPECT_EQ("k1_a_10,k2_b_20", ge::textDecodeToString(link.substr(26)));
  const auto items = cloudPatient::readShareLink(link);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ("k1_a", items[0].first);
  EXPECT_EQ(10, items[0].second);
  EXPECT_EQ("k2_b", items[1].first);
  EXPECT_EQ(20, items[1].second);
  // Items that do not split into key, key and size are left out.
  const auto some = cloudPatient::readShareLink(
      "x/l.php?" + ge::textEncodeToString("nokey_5,k3_c_30,a_b_c_1"));
  ASSERT_EQ(1u, some.size());
  EXPECT_EQ("k3_c", some[0].first);
  EXPECT_TRUE(cloudPatient::readShareLink("https://web.example/l?x").empty());
}

// The panel in a 960 x 640 window over a running scene, with the program's resources and a
// cloud service whose store is a port nobody serves.
class CloudPatientGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEngineServices();
    view_ = zxtest::retryWhileDisplayBusy(
        [] { return ge::GLViewImpl::createWithRect("cloud", ge::Rect(0, 0, 960, 640)); });
    ASSERT_NE(nullptr, view_) << ge::GLViewImpl::getLastError();
    zxtest::pinLoadedLibraries();
    view_->retain();
    director_ = ge::Director::getInstance();
    director_->setOpenGLView(view_);
    KyUI::setMainScheduler(director_->getScheduler());
    saved_ = ge::FileUtils::getInstance()->getSearchPaths();
    ge::FileUtils::getInstance()->setSearchPaths(
        {std::string(ZX_RES_ROOT) + "/app/", std::string(ZX_RES_ROOT) + "/"});
    KyUI::UILocalConfig::loadLanguageTable();
    KyUI::UILocalConfig::setStringForKey("oss_endpoint", "https://127.0.0.1:1", true);
    scene_ = ge::Scene::create();
    director_->runWithScene(scene_);
    frames();
    service_ = ossService::getInstance();
    service_->start();
  }
  void TearDown() override {
    ossService::destroyInstance();
    AppConfig::destroyInstance();
    ge::FileUtils::getInstance()->setSearchPaths(saved_);
    KyUI::KyNotificationCenter::destroyInstance();
    KyUI::setMainScheduler(nullptr);
    if (ge::Director::exists()) {
      director_->end();
      director_->mainLoop();
    }
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    if (view_) view_->release();
    ge::UserDefault::destroyInstance();
    ge::disconnectEngineServices();
  }
  void frames(int count = 3) {
    for (int i = 0; i < count; ++i) director_->mainLoop();
  }
  cloudPatient* openPanel() {
    KyUI::KyResponseWindow* window = cloudPatient::createWindow();
    EXPECT_NE(nullptr, window);
    if (window == nullptr) return nullptr;
    scene_->addChild(window, 100);
    frames();
    return dynamic_cast<cloudPatient*>(window->getChildByTag(cloudPatient::kPanelTag));
  }
  static std::string message(cloudPatient* panel) {
    auto* text = dynamic_cast<ge::ui::Text*>(panel->getChildByName("txtMsg"));
    return text != nullptr && text->isVisible() ? text->getString() : "<hidden>";
  }
  static std::string label(KyUI::KyTableViewCell* cell, const std::string& name) {
    ge::Node* node = cell != nullptr ? cell->getChildByTag(100) : nullptr;
    auto* text = node != nullptr ? dynamic_cast<ge::ui::Text*>(node->getChildByName(name)) : nullptr;
    return text != nullptr ? text->getString() : "<none>";
  }
  // Two commands held by the service: an upload (first) and a download (second).
  void queueCommands() {
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(
        nullptr, 11016, "{\"space\":\"4096\",\"flow\":\"4096\",\"userid\":\"7\"}", nullptr, true);
    frames();
    KyUI::KyDBDataModel answer;
    const char* values[25] = {"John SMITH", "M", "19700101", "H1", "1.2.3", "S1", "Head", "20190804",
                              "153000", "1.2.3.4", "20190804", "153000", "Axial", "P/S/E/", "", "2",
                              "Clinic", "CT", "120", "512 x 512", "", "", "", "", "7"};
    for (const char* v : values) answer.addValue(v);
    answer.endRow();
    service_->onSeriesForUpload(&answer);
    ASSERT_EQ(3, service_->download("7", "7_object", 5000));
    // The worker fails both (no store answers) before the panel is looked at.
    for (int i = 0; i < 5000 && !(service_->getUploadList().at(0)->done &&
                                  service_->getDownloadList().at(0)->done); ++i) {
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(service_->getUploadList().at(0)->done);
    ASSERT_TRUE(service_->getDownloadList().at(0)->done);
  }
  // Frames until the panel's own requests have been answered.
  void settle(cloudPatient* panel) {
    for (int i = 0; i < 5000 && (findNamed(panel, "cloudinfoWait") != nullptr ||
                                 findNamed(panel, "waitQueryPatient") != nullptr); ++i) {
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  zxtest::TempHome home_;
  ge::GLViewImpl* view_ = nullptr;
  ge::Director* director_ = nullptr;
  ge::Scene* scene_ = nullptr;
  ossService* service_ = nullptr;
  std::vector<std::string> saved_;
};

TEST_F(CloudPatientGl, RefreshShowsTheAccountStateAndTheHeldCommands) {
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(900, panel->getContentSize().width);
  EXPECT_EQ(600, panel->getContentSize().height);
  EXPECT_NE(nullptr, findNamed(panel, "editFilter"));
  EXPECT_NE(nullptr, findNamed(panel, "cloudinfo_space"));

  panel->refresh();
  EXPECT_EQ(AppConfig::getInstance()->getText("cloud_status14"), message(panel));

  writeEncodedSetting("app_logined", "1", true);
  writeEncodedSetting("app_login_id", "7", true);
  panel->refresh();
  EXPECT_EQ(AppConfig::getInstance()->getText("cloud_status13"), message(panel));

  writeEncodedSetting("oss_cloud_isready_7", "1", true);
  queueCommands();
  panel->refresh();  // the same account: nothing
  EXPECT_EQ(0, panel->getListView()->getItemCount());
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 2067, nullptr, nullptr, true);
  frames();
  panel->refresh();
  EXPECT_EQ("<hidden>", message(panel));
  ASSERT_EQ(2, panel->getListView()->getItemCount());
  auto* download = static_cast<cloudPatient::listObject*>(panel->getListView()->getItem(0));
  auto* upload = static_cast<cloudPatient::listObject*>(panel->getListView()->getItem(1));
  EXPECT_EQ("7_object", download->url);
  EXPECT_EQ(3, download->commandIndex);
  EXPECT_EQ(AppConfig::getInstance()->getText("cloud_status7") + " (4.88 KB)", download->name);
  EXPECT_EQ(1, upload->commandIndex);
  EXPECT_EQ("2019-08-04 15:30:00", upload->seriesDate);
  EXPECT_EQ("Axial  [CT]  [512 x 512]", upload->desc);  // "Head" is too short
  EXPECT_NE(nullptr, findNamed(panel, "waitQueryPatient"));

  frames();
  KyUI::KyTableViewCell* cell = panel->getListView()->cellAtIndex(1);
  ASSERT_NE(nullptr, cell);
  EXPECT_EQ("John SMITH", label(cell, "name"));
  EXPECT_EQ("H1", label(cell, "id"));
  EXPECT_EQ("2019-08-04 15:30:00", label(cell, "seriesDate"));

  // The filter keeps the rows whose name holds the text, and gives the others back in order.
  auto* filter = dynamic_cast<ge::ui::Button*>(findNamed(panel, "filter"));
  ASSERT_NE(nullptr, filter);
  panel->applyFilter(filter, "smi");
  EXPECT_EQ("1", filter->getUserString());
  ASSERT_EQ(1, panel->getListView()->getItemCount());
  EXPECT_EQ(upload, panel->getListView()->getItem(0));
  EXPECT_EQ(1, panel->getHiddenRows().size());
  panel->applyFilter(filter, "");
  EXPECT_EQ("0", filter->getUserString());
  ASSERT_EQ(2, panel->getListView()->getItemCount());
  EXPECT_EQ(download, panel->getListView()->getItem(0));
  EXPECT_EQ(upload, panel->getListView()->getItem(1));
}

// A notification as the panel's sources post it, with an owned table when given.
void post(int id, const std::string& text, int value = 0, KyUI::KyDBDataModel* table = nullptr,
          ge::Ref* scope = nullptr) {
  auto* data = new KyUI::KyNotificationData();
  data->setString(text);
  data->setIntValue(value);
  if (table != nullptr)
    data->setOwnedData(table, [](void* p) { delete static_cast<KyUI::KyDBDataModel*>(p); });
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, scope, true);
  data->release();
}

KyUI::KyDBDataModel* table(const std::vector<std::vector<std::string>>& rows) {
  auto* model = new KyUI::KyDBDataModel();
  for (const auto& row : rows) {
    for (const std::string& v : row) model->addValue(v);
    model->endRow();
  }
  return model;
}

TEST_F(CloudPatientGl, FollowsTheServiceMessages) {
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  writeEncodedSetting("app_logined", "1", true);
  writeEncodedSetting("app_login_id", "7", true);
  writeEncodedSetting("oss_cloud_isready_7", "1", true);
  queueCommands();
  panel->refresh();
  settle(panel);
  KyUI::KyListView* list = panel->getListView();
  ASSERT_EQ(2, list->getItemCount());
  auto rowAt = [&](int i) { return static_cast<cloudPatient::listObject*>(list->getItem(i)); };
  auto text = [](const char* key) { return AppConfig::getInstance()->getText(key); };

  post(11016, "{\"space\":\"1025\",\"flow\":\"1048577\",\"userid\":\"7\"}");
  post(11017, "", 0, table({{"11", "P1", "Ann ONE", "19800101", "F", "t1"},
                            {"12", "P2", "Bob TWO", "19810101", "M", "t2"}}));
  frames();
  auto* space = dynamic_cast<ge::ui::Text*>(panel->getChildByName("cloudinfo_space"));
  ASSERT_NE(nullptr, space);
  EXPECT_EQ(text("cloud_capacity") + "1.0 MB", space->getString());
  ASSERT_EQ(4, list->getItemCount());
  EXPECT_EQ("P2", rowAt(2)->id);  // later answers land above earlier ones
  EXPECT_EQ("P1", rowAt(3)->id);

  // Download 3: progress, import summary, completion.
  post(11002, "{\"commandIndex\":\"3\",\"ossCommand\":\"download\"}", 40);
  frames();
  EXPECT_EQ(text("cloud_status1"), rowAt(0)->statusText);
  EXPECT_FLOAT_EQ(0.4f, rowAt(0)->progress);
  post(11012, "{\"commandIndex\":\"3\",\"ossCommand\":\"download\",\"info\":\"" +
                  ge::textEncodeToString("Folder_1,P9,Cee,F,19900101") + "\"}");
  post(11000, "{\"commandIndex\":\"3\",\"ossCommand\":\"download\"}");
  frames();
  EXPECT_EQ(3, rowAt(0)->status);
  EXPECT_EQ("Folder_1", rowAt(0)->result);
  EXPECT_EQ(text("cloud_status4") + "P9 Cee F 19900101", rowAt(0)->statusText);

  // Upload 1 fails, is retried by a touch on the right strip, then completes.
  post(11001, "{\"commandIndex\":\"1\",\"ossCommand\":\"upload\",\"info\":\"Failed to upload the data\"}");
  frames();
  EXPECT_EQ(1, rowAt(1)->status);
  EXPECT_EQ("Failed to upload the data", rowAt(1)->statusText);
  KyUI::KyTableViewCell* cell = list->cellAtIndex(1);
  ASSERT_NE(nullptr, cell);
  panel->tableCellTouched(list, cell, ge::Vec2(10, 10));
  EXPECT_EQ(1, rowAt(1)->status);
  panel->tableCellTouched(list, cell, ge::Vec2(list->getContentSize().width - 10, 10));
  EXPECT_EQ(4, rowAt(1)->status);
  EXPECT_EQ(text("cloud_status6"), rowAt(1)->statusText);
  post(11000, "{\"commandIndex\":\"1\",\"ossCommand\":\"upload\",\"localPatientID\":\"12\"}");
  frames();
  ASSERT_EQ(3, list->getItemCount());  // Bob's row was there: only the command row went
  post(11023, "12");
  frames();
  ASSERT_EQ(2, list->getItemCount());
  EXPECT_EQ("P1", rowAt(1)->id);

  // A pasted link adds a download row on top; a long link is shortened in the row.
  const std::string link = cloudPatient::makeShareLink("https://127.0.0.1:9/" + std::string(30, 'x'),
                                                       {{"k1_a", 10}});
  post(2049, link, 0, nullptr, panel);
  frames();
  ASSERT_EQ(3, list->getItemCount());
  EXPECT_EQ("k1_a", rowAt(0)->url);
  EXPECT_EQ(text("cloud_status7") + " (10 Byte)", rowAt(0)->name);
  EXPECT_EQ(link.substr(0, 20) + "......" + link.substr(link.size() - 25), rowAt(0)->desc);
  EXPECT_GT(rowAt(0)->commandIndex, 0);

  // Studies answers: a share link of the patient's series; a removal of each series.
  const std::vector<std::string> series = {"21", "", "", "", "", "", "31", "", "", "", "",
                                           "", "", "", "", "", "7_s1", "1000"};
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"share\"}", 0, table({series}));
  frames();
  EXPECT_EQ(cloudPatient::makeShareLink("", {{"7_s1", 1000}}), panel->getShareLink());
  const int counter = service_->getCommandCounter();
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"remove\"}", 0, table({series}));
  frames();
  EXPECT_EQ(counter + 2, service_->getCommandCounter());
  EXPECT_EQ(2, list->getItemCount());

  // Sync: one spinner however often the button is pressed; the end removes it.
  auto* sync = dynamic_cast<ge::ui::Button*>(findNamed(panel, "btnSync"));
  ASSERT_NE(nullptr, sync);
  panel->onButton(sync);
  panel->onButton(sync);
  EXPECT_NE(nullptr, panel->getChildByName("cloudSyncWait"));
  EXPECT_TRUE(service_->isSyncing());
  post(11022, "");
  frames();
  EXPECT_EQ(nullptr, panel->getChildByName("cloudSyncWait"));
}

std::vector<std::string> studyRow(const std::string& study, const std::string& number,
                                  const std::string& uid, const std::string& url) {
  return {study, "20150102", "030405", "ST" + study, "Study " + study, "1.9." + study,
          "S" + number, number, "20150102", "030405.123", "Series " + number, "Axial",
          "Proto", uid, "Clinic", "CT", url, "1048577"};
}

TEST_F(CloudPatientGl, StudyPanelListsSortsDownloadsAndRemoves) {
  cloudPatient* patients = openPanel();
  ASSERT_NE(nullptr, patients);
  writeEncodedSetting("app_logined", "1", true);
  writeEncodedSetting("app_login_id", "7", true);
  writeEncodedSetting("oss_cloud_isready_7", "1", true);
  patients->refresh();
  settle(patients);
  post(11016, "{\"space\":\"4096\",\"flow\":\"4096\",\"userid\":\"7\"}");
  post(11017, "", 0, table({{"11", "P1", "Ann ONE", "19800101", "F", "t1"}}));
  frames();
  KyUI::KyListView* plist = patients->getListView();
  ASSERT_EQ(1, plist->getItemCount());
  KyUI::KyTableViewCell* pcell = plist->cellAtIndex(0);
  ASSERT_NE(nullptr, pcell);
  patients->tableCellTouched(plist, pcell, ge::Vec2(plist->getContentSize().width - 10, 10));
  frames();
  cloudStudy* panel = nullptr;
  for (ge::Node* child : patients->getChildren())
    if (auto* found = dynamic_cast<cloudStudy*>(child)) panel = found;
  ASSERT_NE(nullptr, panel);
  for (int i = 0; i < 100; ++i) frames(1);  // the panel's own (empty) answer comes and goes

  const auto rows = [] {
    return table({studyRow("7", "10", "1.2.10", "7_a"), studyRow("7", "9", "1.2.9.ac.1", "7_b"),
                  studyRow("8", "A2", "1.2.22", "7_c"), studyRow("8", "A10", "1.2.21", "7_d")});
  };
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"study\"}", 0, rows());
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"other\"}", 0, rows());
  frames();
  KyUI::KyListView* list = panel->getListView();
  auto rowAt = [&](int i) { return static_cast<cloudStudy::listObject*>(list->getItem(i)); };
  std::vector<std::string> order;
  for (int i = 0; i < list->getItemCount(); ++i)
    order.push_back(rowAt(i)->kind == 0 ? "S" + rowAt(i)->studyId : rowAt(i)->seriesIDHospital);
  EXPECT_EQ((std::vector<std::string>{"S7", "9", "10", "S8", "A10", "A2"}), order);
  EXPECT_EQ("1.2.9", rowAt(1)->localFolder);
  EXPECT_EQ("2015-01-02 03:04:05", rowAt(0)->studyDateTime);
  EXPECT_EQ("20150102030405.123", rowAt(1)->seriesDateTime);
  EXPECT_EQ("Axial (1.00 MB)", rowAt(1)->imageDesc);

  // A download on the right strip, its progress and its end.
  KyUI::KyTableViewCell* cell = list->cellAtIndex(1);
  ASSERT_NE(nullptr, cell);
  panel->tableCellTouched(list, cell, ge::Vec2(list->getContentSize().width - 65, 10));
  EXPECT_EQ(0, rowAt(1)->status);
  panel->tableCellTouched(list, cell, ge::Vec2(list->getContentSize().width - 64, 10));
  EXPECT_EQ(2, rowAt(1)->status);
  const int index = rowAt(1)->commandIndex;
  ASSERT_GT(index, 0);
  // No store answers here: the worker's failure arrives first.
  for (int i = 0; i < 5000 && rowAt(1)->status != 3; ++i) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(3, rowAt(1)->status);
  EXPECT_FALSE(rowAt(1)->statusText.empty());
  const std::string ofIt = "\"commandIndex\":\"" + std::to_string(index) + "\"";
  post(11002, "{" + ofIt + ",\"ossCommand\":\"download\"}", 45);
  frames();
  EXPECT_FLOAT_EQ(0.45f, rowAt(1)->progress);
  post(11000, "{" + ofIt + ",\"ossCommand\":\"upload\"}");
  post(11000, "{" + ofIt + ",\"ossCommand\":\"download\"}");
  frames();
  EXPECT_EQ(1, rowAt(1)->status);
  EXPECT_EQ(0, rowAt(1)->progress);

  // Share and remove act on the selected series; the last series takes its study along.
  list->selectIndex(5);
  auto* share = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnShare"));
  auto* del = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnDel"));
  ASSERT_NE(nullptr, share);
  ASSERT_NE(nullptr, del);
  panel->onButton(share);
  EXPECT_EQ(cloudPatient::makeShareLink("", {{"7_c", 1048577}}), panel->getShareLink());
  const int counter = service_->getCommandCounter();
  panel->onButton(del);
  list->selectIndex(4);
  panel->onButton(del);
  EXPECT_EQ(counter + 4, service_->getCommandCounter());
  ASSERT_EQ(3, list->getItemCount());
  EXPECT_EQ(0, rowAt(0)->kind);
  EXPECT_EQ("7", rowAt(0)->studyId);
}

}  // namespace
