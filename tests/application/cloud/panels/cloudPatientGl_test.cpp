// The cloud patient panel: its texts and share links, and the panel in a window with the
// program's layouts over a running cloud service.
#include "application/cloud/panels/cloudPatient.h"
#include "application/cloud/panels/cloudStudy.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CloudPanelGl.h"
#include "application/cloud/cloudHost.h"
#include "application/cloud/ossDB.h"
#include "application/cloud/ossSeriesRecord.h"
#include "application/cloud/ossService.h"
#include "application/browsing/searchUI.h"
#include "application/notes/cloudLink.h"
#include "application/viewer/viewerSceneBase.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "application/shell/AppConfig.h"
#include "application/shell/login.h"
#include "application/shell/panelTools.h"
#include "application/shell/screenLinks.h"
#include "engine/2d/Scene.h"
#include "engine/base/Base64.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/ui/Button.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

TEST(CloudPatientTexts, AllowanceAndObjectSizes) {
  static const struct { int64_t kb; const char* text; } allowances[] = {
      {0, "0 KB"},           {1024, "1024 KB"},         {1025, "1.0 MB"},
      {1048576, "1024.0 MB"}, {1048577, "1.0 GB"},       {int64_t(3) << 30, "3072.0 GB"},
      // Single precision: 16,829,645 becomes 16,829,644, 16.0499 GB.
      {16829645, "16.0 GB"}};
  for (const auto& c : allowances) EXPECT_EQ(c.text, cloudPatient::allowanceText(c.kb)) << c.kb;

  static const struct { int64_t bytes; const char* text; } sizes[] = {
      {0, " (0 Byte)"},
      {1024, " (1024 Byte)"},
      {1025, " (1.00 KB)"},
      {1048576, " (1024.00 KB)"},
      {1048577, " (1.00 MB)"},
      {1073741824, " (1024.00 MB)"},
      {1073741825, " (1.00 GB)"},
      // Single precision: 1,048,581,242 becomes 1,048,581,248, 1000.005 MB.
      {1048581242, " (1000.01 MB)"},
      // Objects of 2 GiB and more keep their size.
      {int64_t(1) << 31, " (2.00 GB)"},
      {int64_t(5) << 30, " (5.00 GB)"}};
  for (const auto& c : sizes) EXPECT_EQ(c.text, cloudPatient::objectSizeText(c.bytes)) << c.bytes;
}

TEST(CloudPatientTexts, DatesAndCaseFolding) {
  static const struct { const char* in; const char* out; } dates[] = {
      {"20190804153000", "2019-08-04 15:30:00"},
      {"20150102030405", "2015-01-02 03:04:05"},
      {"20190804", "20190804"},
      {"20150102030405.123", "20150102030405.123"},
      {"", ""}};
  for (const auto& c : dates) EXPECT_EQ(c.out, cloudPatient::formatDateTime(c.in)) << c.in;

  static const struct { const char* in; const char* out; } folds[] = {
      {"John smith", "JOHN SMITH"},
      {"élise", "ÉLISE"},
      {"łódź", "ŁÓDŹ"},
      {"иван ёж", "ИВАН ЁЖ"},
      {"σς", "ΣΣ"},
      {"÷ÿ", "÷Ÿ"},
      {"李四", "李四"},
      {"\xC3", "\xC3"}};  // a cut sequence is copied
  for (const auto& c : folds) EXPECT_EQ(c.out, cloudPatient::foldCase(c.in)) << c.in;
}

TEST(CloudPatientTexts, ShareLinksOfTheService) {
  const std::string base = "https://web.example";
  const std::string link = cloudPatient::makeShareLink(base, {{"7_11", 10}, {"7_12", 20}});
  ASSERT_EQ(0u, link.find("https://web.example/l.php?"));
  EXPECT_EQ("7_11_10,7_12_20", ge::textDecodeToString(link.substr(26)));
  const auto items = cloudPatient::readShareLink(link, base);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ("7_11", items[0].first);
  EXPECT_EQ(10, items[0].second);
  EXPECT_EQ("7_12", items[1].first);
  EXPECT_EQ(20, items[1].second);
  // Sizes beyond 32 bits go through.
  const auto big = cloudPatient::readShareLink(
      cloudPatient::makeShareLink(base, {{"7_13", int64_t(5) << 30}}), base);
  ASSERT_EQ(1u, big.size());
  EXPECT_EQ(int64_t(5) << 30, big[0].second);

  auto keys = [&](const std::string& list) {
    std::string out;
    for (const auto& item : cloudPatient::readShareLink(base + "/l.php?" + ge::textEncodeToString(list), base))
      out += (out.empty() ? "" : ",") + item.first;
    return out;
  };
  static const struct { const char* list; const char* kept; } lists[] = {
      {"7_11_10", "7_11"},
      {"nokey_5,7_11_30", "7_11"},       // two parts
      {"a_b_c_1,7_11_3", "7_11"},        // four parts
      {"7_x1_10,k1_a_10", ""},           // keys are digits
      {"7_11_0,7_12_-5,7_13_1e3", ""},   // sizes are positive decimals
      {"7_11_99999999999999999999", ""},  // beyond any size
      {"../etc_1_2,7_12_2", "7_12"},
      {"", ""}};
  for (const auto& c : lists) EXPECT_EQ(c.kept, keys(c.list)) << c.list;

  // Only links of the configured web service: another host, port, scheme or path adds nothing.
  const std::string list = "/l.php?" + ge::textEncodeToString("7_11_10");
  for (const std::string& other :
       {"https://evil.example" + list, "http://web.example" + list, "https://web.example:444" + list,
        "https://web.example/x.php?" + ge::textEncodeToString("7_11_10"), std::string("php?"),
        std::string("https://web.example/l.php?")})
    EXPECT_TRUE(cloudPatient::readShareLink(other, base).empty()) << other;
  EXPECT_TRUE(cloudPatient::readShareLink(base + list, "").empty());
}

// A cloud host with no account and no web service: the service never syncs.
class silentHost : public cloudHost {
 public:
  std::string loginId() override { return std::string(); }
  std::string serverBaseUrl() override { return std::string(); }
  std::string serverCaFile() override { return std::string(); }
  std::string guid() override { return KyUI::getTimeStampString(); }
};

// The panel in a 960 x 640 window over a running scene, with the program's resources and a
// cloud service whose store is a port nobody serves.
class CloudPatientGl : public cloudgl::PanelWindowTest {
 protected:
  void SetUp() override {
    PanelWindowTest::SetUp();
    if (HasFatalFailure()) return;
    KyUI::UILocalConfig::setStringForKey("oss_endpoint", "https://127.0.0.1:1", true);
    service_ = ossService::getInstance();
    service_->start(host_);
  }
  void TearDown() override {
    ossService::destroyInstance();
    PanelWindowTest::TearDown();
  }
  cloudPatient* openPanel() {
    KyUI::KyResponseWindow* window = cloudPatient::createWindow(screenLinks());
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
    ASSERT_TRUE(pumpUntil([&] {
      return service_->getUploadList().at(0)->done && service_->getDownloadList().at(0)->done;
    }));
  }
  // Frames until the panel's own requests have been answered.
  void settle(cloudPatient* panel) {
    pumpUntil([&] {
      return findNamed(panel, "cloudinfoWait") == nullptr && findNamed(panel, "waitQueryPatient") == nullptr;
    });
  }
  // Account 7's cloud database as a file, as an upload of one series leaves it (times and
  // allowances fixed): patient "Ann ONE" with series 3 of study 7, object "7_a".
  void seedCloudDatabase() {
    ossSeriesRecord r;
    const std::pair<ossSeriesRecord::Slot, const char*> values[] = {
        {ossSeriesRecord::kPatientName, "Ann ONE"},   {ossSeriesRecord::kPatientSex, "F"},
        {ossSeriesRecord::kPatientBirthDate, "19800101"}, {ossSeriesRecord::kPatientIDHospital, "P1"},
        {ossSeriesRecord::kStudyUID, "1.9.7"},        {ossSeriesRecord::kStudyIDHospital, "ST7"},
        {ossSeriesRecord::kStudyDesc, "Study 7"},     {ossSeriesRecord::kStudyDate, "20150102"},
        {ossSeriesRecord::kStudyTime, "030405"},      {ossSeriesRecord::kSeriesUID, "1.2.30"},
        {ossSeriesRecord::kSeriesNumber, "3"},        {ossSeriesRecord::kSeriesDate, "20150102"},
        {ossSeriesRecord::kSeriesTime, "030405.123"}, {ossSeriesRecord::kSeriesDesc, "Series 3"},
        {ossSeriesRecord::kInstitution, "Clinic"},    {ossSeriesRecord::kModality, "CT"},
        {ossSeriesRecord::kProtocolName, "Proto"},    {ossSeriesRecord::kImageDesc, "Axial"},
        {ossSeriesRecord::kObjectKey, "7_a"}};
    for (const auto& v : values) r.slots[v.first] = v.second;
    r.size = 1048577;
    ossDB db;
    ossDB::lock();
    ASSERT_TRUE(db.createTables("7"));
    ossDB::unlock();
    int patient = 0;
    ASSERT_TRUE(db.addSeries("7", r, &patient, true, false, 1));
    db.close();
    const zxtest::RunResult fixed = zxtest::run(
        {"sqlite3", home_.path() + "/Documents/dr/cloud/cloudDB_7",
         "update patient set updateTime='2019-08-04 15:30:00'; update cloud_info set space=4096, flow=4096;"});
    ASSERT_EQ(0, fixed.exitCode) << fixed.output;
    frames();  // what the database posted goes before the panel is there
  }
  void loginAs7() {
    writeEncodedSetting("app_logined", "1", true);
    writeEncodedSetting("app_login_id", "7", true);
    writeEncodedSetting("oss_cloud_isready_7", "1", true);
    writeEncodedSetting("app_server_url", "https://127.0.0.1:9/" + std::string(30, 'x'), true);
  }

  ossService* service_ = nullptr;
  silentHost host_;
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

using cloudgl::linkWindowOf;
using cloudgl::post;
using cloudgl::table;

TEST_F(CloudPatientGl, FollowsTheServiceMessages) {
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  loginAs7();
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
  // The right strip of the downloaded row opens its study in the viewer.
  const int opened = viewerSceneBase::lastOpened().count;
  KyUI::KyTableViewCell* downloaded = list->cellAtIndex(0);
  ASSERT_NE(nullptr, downloaded);
  panel->tableCellTouched(list, downloaded, ge::Vec2(list->getContentSize().width - 64, 10));
  EXPECT_EQ(opened + 1, viewerSceneBase::lastOpened().count);
  EXPECT_EQ("Folder_1", viewerSceneBase::lastOpened().study);
  frames();  // the viewer's scene runs
  EXPECT_NE(scene_, director_->getRunningScene());
  EXPECT_NE(nullptr, director_->getRunningScene()->getChildByName("imageViewPC"));
  director_->popScene();
  frames();
  ASSERT_EQ(scene_, director_->getRunningScene());
  // On a tablet the same strip opens the tablet viewer (the device's viewer, as the study list).
  KyUI::TEST_setDeviceKind(1);
  panel->tableCellTouched(list, downloaded, ge::Vec2(list->getContentSize().width - 64, 10));
  KyUI::TEST_setDeviceKind(0);
  frames();
  EXPECT_NE(nullptr, director_->getRunningScene()->getChildByName("imageViewPad"));
  director_->popScene();
  frames();
  ASSERT_EQ(scene_, director_->getRunningScene());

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
  const std::string base = AppConfig::getInstance()->getServerBaseUrl();
  ASSERT_FALSE(base.empty());
  const std::string link = cloudPatient::makeShareLink(base, {{"7_101", 10}});
  post(2049, link, 0, nullptr, panel);
  frames();
  ASSERT_EQ(3, list->getItemCount());
  EXPECT_EQ("7_101", rowAt(0)->url);
  EXPECT_EQ(text("cloud_status7") + " (10 Byte)", rowAt(0)->name);
  EXPECT_EQ(link.substr(0, 20) + "......" + link.substr(link.size() - 25), rowAt(0)->desc);
  EXPECT_GT(rowAt(0)->commandIndex, 0);
  // Links of another service, malformed items and links to another panel add nothing.
  post(2049, cloudPatient::makeShareLink("https://127.0.0.2:9", {{"7_102", 10}}), 0, nullptr, panel);
  post(2049, base + "/l.php?" + ge::textEncodeToString("7_103,7_x_5,7_104_0"), 0, nullptr, panel);
  post(2049, cloudPatient::makeShareLink(base, {{"7_105", 10}}), 0, nullptr, scene_);
  frames();
  EXPECT_EQ(3, list->getItemCount());

  // Studies answers: a share link of the patient's series; a removal of each series.
  const std::vector<std::string> series = {"21", "", "", "", "", "", "31", "", "", "", "",
                                           "", "", "", "", "", "7_s1", "1000"};
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"share\"}", 0,
       table({std::vector<std::string>(17, "1")}));  // 17 columns: no link
  frames();
  EXPECT_EQ(nullptr, linkWindowOf(scene_));
  EXPECT_EQ("", panel->getShareLink());
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"share\"}", 0, table({series}));
  frames();
  EXPECT_EQ(cloudPatient::makeShareLink(base, {{"7_s1", 1000}}), panel->getShareLink());
  cloudLink* linkWindow = linkWindowOf(scene_);
  ASSERT_NE(nullptr, linkWindow);
  EXPECT_EQ(1, linkWindow->getMode());
  EXPECT_EQ(panel->getShareLink(), linkWindow->getLink());
  linkWindow->close();
  frames();

  // A removal: the patient stays while its series are being removed, and after a failure
  // (the store of this test answers nothing).
  int failures = 0;
  ge::Node* listener = ge::Node::create();
  listener->retain();
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      listener, nullptr,
      [&](ge::Ref*, int, KyUI::KyNotificationData* data) {
        if (data != nullptr && KyUI::UIJson::getJsonString(data->getString(), "ossCommand", "") == "remove")
          ++failures;
      },
      11001, nullptr);
  int counter = service_->getCommandCounter();
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"remove\"}", 0, table({series}));
  frames();
  EXPECT_EQ(counter + 2, service_->getCommandCounter());
  for (int i = 0; i < 5000 && failures == 0; ++i) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(1, failures);
  EXPECT_EQ(3, list->getItemCount());
  // Two series: the row leaves with the second success (delivered before the worker's
  // own answers, which come in later frames).
  const std::string removal = "{\"patientID\":\"11\",\"userid\":\"7\",\"ossCommand\":\"remove\"}";
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"remove\"}", 0,
       table({series, series}));
  post(11000, removal);
  frames(1);
  EXPECT_EQ(3, list->getItemCount());
  post(11000, removal);
  frames(1);
  ASSERT_EQ(2, list->getItemCount());
  for (int i = 0; i < list->getItemCount(); ++i) EXPECT_NE(11, rowAt(i)->patientId);
  KyUI::KyNotificationCenter::getInstance()->removeObserver(listener);
  listener->release();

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

// Every row of the studies answer becomes a study row and a series row; the columns a
// short row lacks read as empty texts.
TEST_F(CloudPatientGl, StudyPanelTakesEveryRowOfTheAnswer) {
  loginAs7();
  cloudPatient* patients = openPanel();
  ASSERT_NE(nullptr, patients);
  patients->refresh();
  settle(patients);
  post(11017, "", 0, table({{"11", "P1", "Ann ONE", "19800101", "F", "t1"}}));
  frames();
  KyUI::KyListView* plist = patients->getListView();
  ASSERT_EQ(1, plist->getItemCount());
  patients->tableCellTouched(plist, plist->cellAtIndex(0), ge::Vec2(plist->getContentSize().width - 10, 10));
  frames();
  cloudStudy* panel = nullptr;
  for (ge::Node* child : patients->getChildren())
    if (auto* found = dynamic_cast<cloudStudy*>(child)) panel = found;
  ASSERT_NE(nullptr, panel);
  for (int i = 0; i < 100; ++i) frames(1);
  std::vector<std::string> shortRow = studyRow("7", "3", "1.2.3", "7_a");
  shortRow.resize(16);  // no url, no size
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"study\"}", 0, table({shortRow}));
  frames();
  KyUI::KyListView* list = panel->getListView();
  ASSERT_EQ(2, list->getItemCount());
  const auto* series = static_cast<cloudStudy::listObject*>(list->getItem(1));
  EXPECT_EQ("3", series->seriesIDHospital);
  EXPECT_EQ("", series->url);
  EXPECT_EQ("Axial (0 Byte)", series->imageDesc);
}

TEST_F(CloudPatientGl, StudyPanelListsSortsDownloadsAndRemoves) {
  loginAs7();  // before the panel enters: no account page over it
  cloudPatient* patients = openPanel();
  ASSERT_NE(nullptr, patients);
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
                  studyRow("8", "A2", "1.2.22", "7_c"), studyRow("8", "A10", "1.2.21", "7_d"),
                  studyRow("8", "2", ".ac.5", "7_e"), studyRow("8", "2", "1.2.23", "7_f")});
  };
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"study\"}", 0, rows());
  post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"other\"}", 0, rows());
  frames();
  KyUI::KyListView* list = panel->getListView();
  auto rowAt = [&](int i) { return static_cast<cloudStudy::listObject*>(list->getItem(i)); };
  std::vector<std::string> order;
  for (int i = 0; i < list->getItemCount(); ++i)
    order.push_back(rowAt(i)->kind == 0 ? "S" + rowAt(i)->studyId : rowAt(i)->seriesIDHospital);
  // Numbers in order, bytes otherwise; equal numbers in arrival order.
  EXPECT_EQ((std::vector<std::string>{"S7", "9", "10", "S8", "2", "2", "A10", "A2"}), order);
  EXPECT_EQ("7_e", rowAt(4)->url);
  EXPECT_EQ("7_f", rowAt(5)->url);
  EXPECT_EQ("", rowAt(4)->localFolder);
  EXPECT_EQ("1.2.23", rowAt(5)->localFolder);
  EXPECT_EQ("1.2.9", rowAt(1)->localFolder);
  EXPECT_EQ("1.2.10", rowAt(2)->localFolder);
  EXPECT_EQ("2015-01-02 03:04:05", rowAt(0)->studyDateTime);
  EXPECT_EQ("20150102030405.123", rowAt(1)->seriesDateTime);
  EXPECT_EQ("Axial (1.00 MB)", rowAt(1)->imageDesc);

  // Without a selected row the download button does nothing; sharing asks for a row.
  auto toast = [&] {
    ge::Node* box = scene_->getChildByName("messageBox");
    auto* text = box != nullptr ? dynamic_cast<ge::ui::Text*>(box->getDescendantByName("messageBox.text")) : nullptr;
    return box != nullptr && box->isVisible() && text != nullptr ? text->getString() : std::string("<none>");
  };
  ASSERT_EQ(nullptr, list->getTouchedCell());
  const int before = service_->getCommandCounter();
  panel->onButton(dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnCloud")));
  EXPECT_EQ("<none>", toast());
  EXPECT_EQ(before, service_->getCommandCounter());
  panel->onButton(dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnShare")));
  EXPECT_EQ(AppConfig::getInstance()->getText("cloud_noseries"), toast());
  EXPECT_EQ(nullptr, linkWindowOf(scene_));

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

  // Download, share and remove act on series rows only.
  auto* share = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnShare"));
  auto* del = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnDel"));
  auto* download = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("btnCloud"));
  ASSERT_NE(nullptr, share);
  ASSERT_NE(nullptr, del);
  ASSERT_NE(nullptr, download);
  int counter = service_->getCommandCounter();
  list->selectIndex(3);  // study 8
  panel->onButton(download);
  panel->onButton(share);
  panel->onButton(del);
  frames();
  EXPECT_EQ(0, rowAt(3)->status);
  EXPECT_EQ("", panel->getShareLink());
  EXPECT_EQ(nullptr, linkWindowOf(scene_));
  EXPECT_EQ(nullptr, findNamed(scene_, "cloudRemoveConfirm"));
  EXPECT_EQ(counter, service_->getCommandCounter());

  list->selectIndex(7);
  panel->onButton(share);
  frames();
  EXPECT_EQ(cloudPatient::makeShareLink(AppConfig::getInstance()->getServerBaseUrl(), {{"7_c", 1048577}}),
            panel->getShareLink());
  ASSERT_NE(nullptr, linkWindowOf(scene_));
  linkWindowOf(scene_)->close();
  frames();

  // Removal asks first; declining queues nothing, accepting queues it and the row waits
  // for the removal's success.
  list->selectIndex(7);
  panel->onButton(del);
  frames();
  ge::Node* confirm = findNamed(scene_, "cloudRemoveConfirm");
  ASSERT_NE(nullptr, confirm);
  tapNode(findNamed(confirm, "btnRemoveNo"));
  EXPECT_EQ(nullptr, findNamed(scene_, "cloudRemoveConfirm"));
  EXPECT_EQ(counter, service_->getCommandCounter());
  EXPECT_EQ(8, list->getItemCount());
  int failures = 0;
  ge::Node* listener = ge::Node::create();
  listener->retain();
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      listener, nullptr,
      [&](ge::Ref*, int, KyUI::KyNotificationData* data) {
        if (data != nullptr && KyUI::UIJson::getJsonString(data->getString(), "ossCommand", "") == "remove")
          ++failures;
      },
      11001, nullptr);
  list->selectIndex(7);
  panel->onButton(del);
  frames();
  confirm = findNamed(scene_, "cloudRemoveConfirm");
  ASSERT_NE(nullptr, confirm);
  tapNode(findNamed(confirm, "btnRemoveYes"));
  EXPECT_EQ(nullptr, findNamed(scene_, "cloudRemoveConfirm"));
  EXPECT_EQ(counter + 2, service_->getCommandCounter());
  // The store of this test answers nothing: the removal fails and the row stays.
  for (int i = 0; i < 5000 && failures == 0; ++i) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(1, failures);
  ASSERT_EQ(8, list->getItemCount());
  EXPECT_FALSE(rowAt(7)->removing);
  KyUI::KyNotificationCenter::getInstance()->removeObserver(listener);
  listener->release();

  // Successes, posted before the removals are queued so that they arrive before the
  // worker's own answers.
  auto succeeded = [&](const std::string& series, const std::string& object) {
    post(11000, "{\"seriesID\":\"" + series + "\",\"object\":\"" + object +
                    "\",\"patientID\":\"11\",\"userid\":\"7\",\"ossCommand\":\"remove\"}");
  };
  succeeded("SA2", "7_c");
  panel->removeSeriesAt(7);
  EXPECT_TRUE(rowAt(7)->removing);
  frames(1);
  ASSERT_EQ(7, list->getItemCount());
  // The last series of a study takes the study row along; the last of all, the panel.
  succeeded("S2", "7_e");
  succeeded("S2", "7_f");
  succeeded("SA10", "7_d");
  for (int i = 6; i >= 4; --i) panel->removeSeriesAt(i);
  frames(1);
  ASSERT_EQ(3, list->getItemCount());
  EXPECT_EQ(0, rowAt(0)->kind);
  EXPECT_EQ("7", rowAt(0)->studyId);
  panel->retain();
  list->retain();
  succeeded("S10", "7_a");
  succeeded("S9", "7_b");
  panel->removeSeriesAt(1);
  panel->removeSeriesAt(2);
  frames(1);
  EXPECT_EQ(0, list->getItemCount());
  EXPECT_EQ(nullptr, panel->getParent());
  list->release();
  panel->release();
}

TEST_F(CloudPatientGl, PatientRemovalAsksFirst) {
  loginAs7();  // before the panel enters: no account page over it
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  panel->refresh();
  settle(panel);
  post(11017, "", 0, table({{"11", "P1", "Ann ONE", "19800101", "F", "t1"}}));
  frames();
  KyUI::KyListView* list = panel->getListView();
  ASSERT_EQ(1, list->getItemCount());
  auto* del = dynamic_cast<ge::ui::Button*>(findNamed(panel, "btnDel"));
  ASSERT_NE(nullptr, del);
  list->selectIndex(0);
  panel->onButton(del);
  frames();
  ge::Node* confirm = findNamed(scene_, "cloudRemoveConfirm");
  ASSERT_NE(nullptr, confirm);
  panel->onButton(del);  // one question at a time
  frames();
  int windows = 0;
  for (ge::Node* child : scene_->getChildren()) windows += child->getName() == "cloudRemoveConfirm";
  EXPECT_EQ(1, windows);
  tapNode(findNamed(confirm, "btnRemoveNo"));
  EXPECT_EQ(nullptr, findNamed(scene_, "cloudRemoveConfirm"));
  EXPECT_EQ(nullptr, findNamed(panel, "removePatientWait"));
  EXPECT_EQ(1, list->getItemCount());

  list->selectIndex(0);
  panel->onButton(del);
  frames();
  confirm = findNamed(scene_, "cloudRemoveConfirm");
  ASSERT_NE(nullptr, confirm);
  tapNode(findNamed(confirm, "btnRemoveYes"));
  // The cloud database holds nothing of patient 11: the answer removes the row at once.
  for (int i = 0; i < 5000 && findNamed(panel, "removePatientWait") != nullptr; ++i) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(nullptr, findNamed(panel, "removePatientWait"));
  EXPECT_EQ(0, list->getItemCount());
}

TEST_F(CloudPatientGl, OnlyTheRightStripOfAPatientRowOpensItsStudies) {
  loginAs7();  // before the panel enters: no account page over it
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  panel->refresh();
  settle(panel);
  post(11017, "", 0, table({{"11", "P1", "Ann ONE", "19800101", "F", "t1"}}));
  frames();
  KyUI::KyListView* list = panel->getListView();
  KyUI::KyTableViewCell* cell = list->cellAtIndex(0);
  ASSERT_NE(nullptr, cell);
  auto studyPanel = [&]() -> cloudStudy* {
    for (ge::Node* child : panel->getChildren())
      if (auto* found = dynamic_cast<cloudStudy*>(child)) return found;
    return nullptr;
  };
  // Touches at the edge of the strip, from the left (points in the cell).
  const float width = list->getContentSize().width;
  const float y = cell->getContentSize().height / 2;
  for (float x : {0.0f, width - 65, width - 64.5f}) {
    panel->tableCellTouched(list, cell, ge::Vec2(x, y));
    frames();
    EXPECT_EQ(nullptr, studyPanel()) << x;
  }
  panel->tableCellTouched(list, cell, ge::Vec2(width - 64, y));
  frames();
  EXPECT_NE(nullptr, studyPanel());
}

TEST_F(CloudPatientGl, FilterFoldsCaseAndPutsRowsBackInOrder) {
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  loginAs7();
  panel->refresh();
  settle(panel);
  post(11017, "", 0,
       table({{"13", "P3", "DOE", "19800101", "F", "t"}, {"12", "P2", "Émile ÉTÉ", "19800101", "M", "t"},
              {"11", "P1", "John SMITH", "19800101", "M", "t"}}));
  frames();
  KyUI::KyListView* list = panel->getListView();
  auto names = [&] {
    std::string out;
    for (int i = 0; i < list->getItemCount(); ++i)
      out += (out.empty() ? "" : "|") + static_cast<cloudPatient::listObject*>(list->getItem(i))->name;
    return out;
  };
  const std::string all = names();
  EXPECT_EQ("John SMITH|Émile ÉTÉ|DOE", all);
  auto* filter = dynamic_cast<ge::ui::Button*>(findNamed(panel, "filter"));
  ASSERT_NE(nullptr, filter);
  panel->applyFilter(filter, "smi");
  EXPECT_EQ("John SMITH", names());
  panel->applyFilter(filter, "é");
  EXPECT_EQ("Émile ÉTÉ", names());
  post(2071, "doe", 0, nullptr, panel);  // the search panel's answer
  frames();
  EXPECT_EQ("DOE", names());
  panel->applyFilter(filter, "");
  EXPECT_EQ(all, names());
  EXPECT_EQ(0, panel->getHiddenRows().size());

  // The filter button clears an active filter, unless the edit box's Return came less
  // than 100 ms before.
  auto* field = dynamic_cast<KyUI::KyTextField*>(findNamed(panel, "editFilter"));
  ASSERT_NE(nullptr, field);
  auto* box = ge::ui::EditBox::create(ge::Size(100, 30), ge::ui::Scale9Sprite::create());
  ASSERT_NE(nullptr, box);
  box->setName("editFilterPC");
  filter->getParent()->addChild(box);
  box->setText("smi");
  panel->editBoxReturn(box);
  EXPECT_EQ("John SMITH", names());
  panel->onButton(filter);
  EXPECT_EQ("John SMITH", names());
  EXPECT_EQ("1", filter->getUserString());
  const uint64_t stamp = std::strtoull(box->getUserString().c_str(), nullptr, 10);
  box->setUserString(std::to_string(stamp - 100));
  panel->onButton(filter);
  EXPECT_EQ(all, names());
  EXPECT_EQ("0", filter->getUserString());
  EXPECT_EQ("", std::string(box->getText()));
  // Without an active filter, the button filters with the field's text.
  field->setString("ann");
  panel->onButton(filter);
  EXPECT_EQ("", names());
  field->setString("");
  panel->onButton(filter);
  EXPECT_EQ(all, names());
}

// Rows the filter has set aside are still the panel's: a sync's reload does not list them a
// second time, and a sync that removes their patient takes them too.
TEST_F(CloudPatientGl, RowsSetAsideByTheFilterStayOnce) {
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  loginAs7();
  panel->refresh();
  settle(panel);
  auto patients = [] {
    return table({{"13", "P3", "DOE", "19800101", "F", "t"}, {"12", "P2", "Ann ONE", "19800101", "F", "t"},
                  {"11", "P1", "John SMITH", "19800101", "M", "t"}});
  };
  post(11017, "", 0, patients());
  frames();
  KyUI::KyListView* list = panel->getListView();
  auto names = [&] {
    std::string out;
    for (int i = 0; i < list->getItemCount(); ++i)
      out += (out.empty() ? "" : "|") + static_cast<cloudPatient::listObject*>(list->getItem(i))->name;
    return out;
  };
  auto* filter = dynamic_cast<ge::ui::Button*>(findNamed(panel, "filter"));
  ASSERT_NE(nullptr, filter);
  panel->applyFilter(filter, "smi");
  post(11017, "", 0, patients());  // the same account again, as after a sync
  frames();
  EXPECT_EQ("John SMITH", names());
  panel->applyFilter(filter, "");
  EXPECT_EQ("John SMITH|Ann ONE|DOE", names());

  panel->applyFilter(filter, "smi");
  post(11023, "13");
  frames();
  panel->applyFilter(filter, "");
  EXPECT_EQ("John SMITH|Ann ONE", names());
}

// With the phone layout the filter button asks for the text in the search panel; its answer
// filters, and the button then clears the filter.
TEST_F(CloudPatientGl, PortraitFilterAsksTheSearchPanel) {
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  loginAs7();
  panel->refresh();
  settle(panel);
  post(11017, "", 0,
       table({{"12", "P2", "DOE", "19800101", "F", "t"}, {"11", "P1", "John SMITH", "19800101", "M", "t"}}));
  frames();
  auto* filter = dynamic_cast<ge::ui::Button*>(findNamed(panel, "filter"));
  ASSERT_NE(nullptr, filter);
  AppConfig::TEST_setPortraitLayout(true);
  struct Landscape {
    ~Landscape() { AppConfig::TEST_setPortraitLayout(false); }
  } landscape;
  std::function<searchUI*(ge::Node*)> searchOf = [&](ge::Node* node) -> searchUI* {
    if (auto* found = dynamic_cast<searchUI*>(node)) return found;
    for (ge::Node* child : node->getChildren())
      if (searchUI* found = searchOf(child)) return found;
    return nullptr;
  };
  panel->onButton(filter);
  frames();
  searchUI* search = searchOf(scene_);
  ASSERT_NE(nullptr, search) << "the search panel opened";
  ASSERT_NE(nullptr, search->getInput());
  search->getInput()->setString("doe");
  search->submit();
  frames();
  EXPECT_EQ(nullptr, searchOf(scene_));
  EXPECT_EQ("1", filter->getUserString());
  ASSERT_EQ(1, panel->getListView()->getItemCount());
  EXPECT_EQ("DOE", static_cast<cloudPatient::listObject*>(panel->getListView()->getItem(0))->name);

  panel->onButton(filter);
  frames();
  EXPECT_EQ(nullptr, searchOf(scene_)) << "an active filter is cleared, nothing asked";
  EXPECT_EQ("0", filter->getUserString());
  EXPECT_EQ(2, panel->getListView()->getItemCount());
}

// "No cloud data." stands for an empty list only: rows that come later (a sync's answer, a
// pasted link) take it away.
TEST_F(CloudPatientGl, NoDataMessageLeavesWhenRowsCome) {
  loginAs7();
  const std::string noData = AppConfig::getInstance()->getText("cloud_no_data");
  ASSERT_FALSE(noData.empty());
  const struct {
    const char* name;
    std::function<void(cloudPatient*)> bringRows;
  } sources[] = {
      {"patients of a sync", [](cloudPatient*) {
         post(11017, "", 0, table({{"11", "P1", "Ann ONE", "19800101", "F", "t1"}}));
       }},
      {"pasted link", [](cloudPatient* panel) {
         const std::string base = AppConfig::getInstance()->getServerBaseUrl();
         post(2049, cloudPatient::makeShareLink(base, {{"7_101", 10}}), 0, nullptr, panel);
       }},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    cloudPatient* panel = openPanel();
    ASSERT_NE(nullptr, panel);
    panel->refresh();
    settle(panel);
    ASSERT_EQ(noData, message(panel)) << "the account's cloud is empty";
    source.bringRows(panel);
    frames();
    EXPECT_EQ(1, panel->getListView()->getItemCount());
    EXPECT_EQ("<hidden>", message(panel));
    // An empty answer with rows listed says nothing either.
    post(11017, "", 0, table({}));
    frames();
    EXPECT_EQ("<hidden>", message(panel));
    panel->getParent()->removeFromParent();
    frames();
  }
}

TEST_F(CloudPatientGl, WindowSizeIsClampedSideBySide) {
  static const struct { float w, h, pw, ph; } cases[] = {
      {800, 500, 800, 500}, {1280, 500, 900, 500}, {700, 900, 700, 600}, {960, 640, 900, 600}};
  for (const auto& c : cases) {
    view_->setDesignResolutionSize(c.w, c.h, ge::ResolutionPolicy::EXACT_FIT);
    KyUI::KyResponseWindow* window = cloudPatient::createWindow(screenLinks());
    ASSERT_NE(nullptr, window);
    auto* panel = dynamic_cast<cloudPatient*>(window->getChildByTag(cloudPatient::kPanelTag));
    ASSERT_NE(nullptr, panel);
    EXPECT_EQ(c.pw, panel->getContentSize().width) << c.w << "x" << c.h;
    EXPECT_EQ(c.ph, panel->getContentSize().height) << c.w << "x" << c.h;
    // Hung from its top centre, under the desktop's top bar of 80 points.
    EXPECT_EQ(ge::Vec2(c.w / 2, c.h - 80), panel->getPosition()) << c.w << "x" << c.h;
    EXPECT_EQ(ge::Vec2(0.5f, 1.0f), panel->getAnchorPoint());
  }
  view_->setDesignResolutionSize(960, 640, ge::ResolutionPolicy::EXACT_FIT);
}

TEST_F(CloudPatientGl, SpinnersKeepOneRequestAtATime) {
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  loginAs7();
  panel->refresh();
  settle(panel);
  post(11017, "", 0, table({{"11", "P1", "Ann ONE", "19800101", "F", "t1"}}));
  frames();
  KyUI::KyListView* list = panel->getListView();
  auto* share = dynamic_cast<ge::ui::Button*>(findNamed(panel, "btnShare"));
  ASSERT_NE(nullptr, share);
  int answers = 0;
  ge::Node* listener = ge::Node::create();
  listener->retain();
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      listener, nullptr,
      [&](ge::Ref*, int, KyUI::KyNotificationData* data) {
        if (data != nullptr && KyUI::UIJson::getJsonString(data->getString(), "tag", "") == "share") ++answers;
      },
      11018, nullptr);
  list->selectIndex(0);
  panel->onButton(share);
  panel->onButton(share);  // while the spinner is up: nothing
  EXPECT_NE(nullptr, findNamed(panel, "cloudShareWait"));
  for (int i = 0; i < 5000 && findNamed(panel, "cloudShareWait") != nullptr; ++i) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int i = 0; i < 50; ++i) frames(1);
  EXPECT_EQ(1, answers);
  EXPECT_EQ(nullptr, linkWindowOf(scene_));  // nothing stored: no link
  KyUI::KyNotificationCenter::getInstance()->removeObserver(listener);
  listener->release();
}


// Real clicks through X: the pixel a point is drawn at is found with the view's own
// projection (a pixel is not exactly one point away from the centre).
TEST_F(CloudPatientGl, RealClicksReachTheRowStripAndTheRemovalQuestion) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  loginAs7();
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  panel->refresh();
  settle(panel);
  post(11017, "", 0, table({{"11", "P1", "Ann ONE", "19800101", "F", "t1"}}));
  frames();
  KyUI::KyListView* list = panel->getListView();
  ASSERT_EQ(1, list->getItemCount());

  // Removal: "no" leaves the row, "yes" removes it (nothing of patient 11 is stored).
  auto* del = dynamic_cast<ge::ui::Button*>(findNamed(panel, "btnDel"));
  ASSERT_NE(nullptr, del);
  const auto clickButton = [&](const std::string& name) {
    ge::Node* confirm = findNamed(scene_, "cloudRemoveConfirm");
    ASSERT_NE(nullptr, confirm);
    ge::Node* button = findNamed(confirm, name);
    ASSERT_NE(nullptr, button);
    const ge::Size size = button->getContentSize();
    clickAt(button->convertToWorldSpace(ge::Vec2(size.width / 2, size.height / 2)));
  };
  list->selectIndex(0);
  panel->onButton(del);
  frames();
  clickButton("btnRemoveNo");
  EXPECT_EQ(nullptr, findNamed(scene_, "cloudRemoveConfirm"));
  EXPECT_EQ(nullptr, findNamed(panel, "removePatientWait"));
  EXPECT_EQ(1, list->getItemCount());

  // The strip: the last pixel left of it does nothing, the first one in it opens the studies.
  KyUI::KyTableViewCell* cell = list->cellAtIndex(0);
  ASSERT_NE(nullptr, cell);
  const ge::Vec2 edge = cell->convertToWorldSpace(
      ge::Vec2(list->getContentSize().width - 64, cell->getSize().height / 2));
  int first = static_cast<int>(std::floor(director_->convertToUI(edge).x)) - 2;
  const float pixelY = std::floor(director_->convertToUI(edge).y);
  while (director_->convertToGL(ge::Vec2(static_cast<float>(first), pixelY)).x < edge.x) ++first;
  const auto studyPanel = [&]() -> cloudStudy* {
    for (ge::Node* child : panel->getChildren())
      if (auto* found = dynamic_cast<cloudStudy*>(child)) return found;
    return nullptr;
  };
  clickAt(director_->convertToGL(ge::Vec2(static_cast<float>(first - 1), pixelY)));
  EXPECT_EQ(nullptr, studyPanel());
  clickAt(director_->convertToGL(ge::Vec2(static_cast<float>(first), pixelY)));
  ASSERT_NE(nullptr, studyPanel());
  studyPanel()->removeFromParent();
  frames();

  list->selectIndex(0);
  panel->onButton(del);
  frames();
  clickButton("btnRemoveYes");
  EXPECT_EQ(nullptr, findNamed(scene_, "cloudRemoveConfirm"));
  for (int i = 0; i < 5000 && findNamed(panel, "removePatientWait") != nullptr; ++i) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(0, list->getItemCount());
}

// The link window opened over the panel (as the program adds it) takes its own clicks: its
// main button closes it, and nothing of the panel under it acts.
TEST_F(CloudPatientGl, TheLinkWindowOverThePanelGetsItsClicks) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  loginAs7();
  const struct {
    const char* name;
    std::function<void(cloudPatient*)> openLink;
  } openers[] = {
      {"download link", [](cloudPatient* panel) {
         panel->onButton(dynamic_cast<ge::ui::Button*>(findNamed(panel, "btnCloud")));
       }},
      {"share link", [](cloudPatient*) {
         const std::vector<std::string> series = {"11", "", "", "", "", "", "31", "", "", "",
                                                  "", "", "", "", "", "", "7_s1", "1000"};
         post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"share\"}", 0,
              table({series}));
       }},
      // The patient's study list, opened over the patient list, shares a series.
      {"study share link", [this](cloudPatient* panel) {
         KyUI::KyListView* patients = panel->getListView();
         ASSERT_EQ(1, patients->getItemCount());
         KyUI::KyTableViewCell* cell = patients->cellAtIndex(0);
         ASSERT_NE(nullptr, cell);
         panel->tableCellTouched(patients, cell, ge::Vec2(patients->getContentSize().width - 10, 10));
         frames();
         cloudStudy* studies = nullptr;
         for (ge::Node* child : panel->getChildren())
           if (auto* found = dynamic_cast<cloudStudy*>(child)) studies = found;
         ASSERT_NE(nullptr, studies);
         for (int i = 0; i < 100; ++i) frames(1);  // its own (empty) answer comes and goes
         post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"study\"}", 0,
              table({studyRow("7", "10", "1.2.10", "7_a")}));
         frames();
         studies->getListView()->selectIndex(1);
         studies->onButton(dynamic_cast<ge::ui::Button*>(findNamed(studies, "btnShare")));
       }},
  };
  for (const auto& o : openers) {
    // Each window takes a higher order than the last: the panel comes after a few, as it
    // does some way into a session.
    for (int i = 0; i < 5; ++i) KyUI::KyResponseWindow::create();
    KyUI::KyResponseWindow* window = cloudPatient::createWindow(screenLinks());
    ASSERT_NE(nullptr, window) << o.name;
    scene_->addChild(window);
    frames();
    auto* panel = dynamic_cast<cloudPatient*>(window->getChildByTag(cloudPatient::kPanelTag));
    ASSERT_NE(nullptr, panel) << o.name;
    panel->refresh();
    settle(panel);
    post(11016, "{\"space\":\"4096\",\"flow\":\"4096\",\"userid\":\"7\"}");
    post(11017, "", 0, table({{"11", "P1", "Ann ONE", "19800101", "F", "t1"}}));
    frames();
    o.openLink(panel);
    if (HasFatalFailure()) return;
    frames();
    cloudLink* link = linkWindowOf(scene_);
    ASSERT_NE(nullptr, link) << o.name;
    clickNode(findNamed(link, "btnCmd"));
    frames(3);
    EXPECT_EQ(nullptr, linkWindowOf(scene_)) << o.name << ": the link window closed";
    EXPECT_EQ(window, panel->getParent()) << o.name << ": the panel stays";
    EXPECT_EQ(nullptr, findNamed(scene_, "cloudRemoveConfirm")) << o.name;
    if (cloudLink* left = linkWindowOf(scene_)) left->getParent()->removeFromParent();
    window->removeFromParent();
    frames(3);
  }
}

}  // namespace

namespace {

// Pixels a screenshot may differ from its reference by (text edges moved by rounding).
constexpr long kReferenceTolerance = 200;

// What one frame drew, read right after the draw.
class cloudFrameGrab {
 public:
  explicit cloudFrameGrab(ge::Director* director) : director_(director) {
    listener_ = ge::getEventDispatcher()->addCustomEventListener(
        ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
          const ge::Size frame = director_->getOpenGLView()->getFrameSize();
          width_ = static_cast<int>(frame.width);
          height_ = static_cast<int>(frame.height);
          pixels_.assign(static_cast<size_t>(width_) * height_ * 4, 0);
          glPixelStorei(GL_PACK_ALIGNMENT, 1);
          glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
        });
  }
  ~cloudFrameGrab() { if (ge::getEventDispatcher()) ge::getEventDispatcher()->removeEventListener(listener_); }
  // The pixels of a node's box, shrunk by a margin of points on each side, top row first.
  std::vector<uint32_t> region(ge::Node* node, float margin = 0) const {
    const ge::Size size = node->getContentSize();
    return box(node->convertToWorldSpace(ge::Vec2(margin, margin)),
               node->convertToWorldSpace(ge::Vec2(size.width - margin, size.height - margin)));
  }
  // The pixels between two scene points (any corners).
  std::vector<uint32_t> box(const ge::Vec2& a, const ge::Vec2& b) const {
    const ge::Vec2 pa = director_->convertToUI(a), pb = director_->convertToUI(b);
    const int x0 = std::max(0, static_cast<int>(std::lround(std::min(pa.x, pb.x))));
    const int x1 = std::min(width_, static_cast<int>(std::lround(std::max(pa.x, pb.x))));
    const int y0 = std::max(0, static_cast<int>(std::lround(std::min(pa.y, pb.y))));
    const int y1 = std::min(height_, static_cast<int>(std::lround(std::max(pa.y, pb.y))));
    std::vector<uint32_t> out;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = &pixels_[(static_cast<size_t>(height_ - 1 - y) * width_ + x) * 4];
        out.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
      }
    return out;
  }
  // A node's box as RGB rows, top row first, for a reference image.
  struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
  };
  Shot shot(ge::Node* node) const {
    const ge::Size size = node->getContentSize();
    return shot(node->convertToWorldSpace(ge::Vec2(0, 0)),
                node->convertToWorldSpace(ge::Vec2(size.width, size.height)));
  }
  // The box between two scene points (any corners).
  Shot shot(const ge::Vec2& a, const ge::Vec2& b) const {
    const ge::Vec2 pa = director_->convertToUI(a);
    const ge::Vec2 pb = director_->convertToUI(b);
    const int x0 = std::max(0, static_cast<int>(std::lround(std::min(pa.x, pb.x))));
    const int x1 = std::min(width_, static_cast<int>(std::lround(std::max(pa.x, pb.x))));
    const int y0 = std::max(0, static_cast<int>(std::lround(std::min(pa.y, pb.y))));
    const int y1 = std::min(height_, static_cast<int>(std::lround(std::max(pa.y, pb.y))));
    Shot out;
    out.width = std::max(0, x1 - x0);
    out.height = std::max(0, y1 - y0);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = &pixels_[(static_cast<size_t>(height_ - 1 - y) * width_ + x) * 4];
        out.rgb.insert(out.rgb.end(), p, p + 3);
      }
    return out;
  }
  uint32_t at(const ge::Vec2& world) const {
    const std::vector<uint32_t> one = box(world - ge::Vec2(0.5f, 0.5f), world + ge::Vec2(0.5f, 0.5f));
    return one.empty() ? 0xFFFFFFFFu : one[0];
  }

 private:
  ge::Director* director_;
  ge::EventListenerCustom* listener_ = nullptr;
  std::vector<uint8_t> pixels_;
  int width_ = 0;
  int height_ = 0;
};

// Pixels of a screenshot that differ from the stored reference by more than 8% in a channel
// (ImageMagick's compare); -1 when the comparison could not run. ZX_WRITE_REFERENCES=1
// stores the screenshot as the new reference.
long cloudDifferingPixels(const std::string& name, const cloudFrameGrab::Shot& shot) {
  const std::string reference = zxtest::sourceDir() + "/tests/application/cloud/panels/data/" + name;
  // The screenshot and the difference stay in the build tree for a look after a failure.
  const std::string folder = zxtest::binaryDir() + "/Testing/cloud-panels/";
  std::filesystem::create_directories(folder);
  const std::string path = std::getenv("ZX_WRITE_REFERENCES") ? reference : folder + name;
  if (shot.width == 0 || !KyUI::writeRGBToPNG(shot.width, shot.height, shot.rgb.data(), path.c_str()))
    return -1;
  const std::string diff = folder + "diff-" + name;
  const zxtest::RunResult r =
      zxtest::run({"compare", "-metric", "AE", "-fuzz", "8%", path, reference, diff}, 60);
  if (r.exitCode != 0 && r.exitCode != 1) return -1;  // 1: the images differ
  return static_cast<long>(std::strtod(r.output.c_str(), nullptr));
}

// Rows of shots stacked into one image (all as wide as the first).
cloudFrameGrab::Shot cloudStack(const std::vector<cloudFrameGrab::Shot>& shots) {
  cloudFrameGrab::Shot out;
  for (const cloudFrameGrab::Shot& s : shots) {
    if (out.width == 0) out.width = s.width;
    if (s.width != out.width) return {};
    out.height += s.height;
    out.rgb.insert(out.rgb.end(), s.rgb.begin(), s.rgb.end());
  }
  return out;
}

size_t cloudColourCount(const std::vector<uint32_t>& pixels) {
  std::set<uint32_t> colours(pixels.begin(), pixels.end());
  return colours.size();
}

// Each stage of a download as the study panel draws it: the stage's text in the row, the
// progress line under the row to its share of the width, the row's icon hidden while it
// runs, the open icon once stored, the download icon again after a failure.
TEST_F(CloudPatientGl, StudyRowDrawsEachDownloadStage) {
  seedCloudDatabase();
  loginAs7();
  cloudPatient* patients = openPanel();
  ASSERT_NE(nullptr, patients);
  patients->refresh();
  settle(patients);
  KyUI::KyListView* plist = patients->getListView();
  ASSERT_EQ(1, plist->getItemCount());
  patients->tableCellTouched(plist, plist->cellAtIndex(0), ge::Vec2(plist->getContentSize().width - 10, 10));
  frames();
  cloudStudy* panel = nullptr;
  for (ge::Node* child : patients->getChildren())
    if (auto* found = dynamic_cast<cloudStudy*>(child)) panel = found;
  ASSERT_NE(nullptr, panel);
  // The study and its series, as the database answers the panel.
  KyUI::KyListView* list = panel->getListView();
  ASSERT_TRUE(pumpUntil([&] { return list->getItemCount() == 2; }));
  frames();
  auto* row = static_cast<cloudStudy::listObject*>(list->getItem(1));
  cloudFrameGrab grab(director_);
  frames(2);

  KyUI::KyTableViewCell* cell = list->cellAtIndex(1);
  ASSERT_NE(nullptr, cell);
  ge::Node* icon = findNamed(cell, "cmd");
  ge::Node* status = findNamed(cell, "status");
  ASSERT_NE(nullptr, icon);
  ASSERT_NE(nullptr, status);
  const float width = list->getContentSize().width;
  // The progress line: 3 points high, 2 above the cell's bottom.
  const auto lineAt = [&](float share) { return grab.at(cell->convertToWorldSpace(ge::Vec2(width * share, 3.5f))); };
  const uint32_t plain = lineAt(0.5f);
  const std::vector<uint32_t> downloadIcon = grab.region(icon);
  ASSERT_GT(cloudColourCount(downloadIcon), 2u) << "the download icon is drawn";

  // Started; the worker's failure comes first (no store answers here).
  panel->tableCellTouched(list, cell, ge::Vec2(list->getContentSize().width - 10, 10));
  const int index = row->commandIndex;
  for (int i = 0; i < 5000 && row->status != 3; ++i) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(3, row->status);
  frames(2);
  EXPECT_EQ(downloadIcon, grab.region(icon)) << "a failed download offers the download again";
  const std::vector<uint32_t> failedText = grab.region(status);
  // The row with the progress line under it.
  const auto rowShot = [&] {
    return grab.shot(cell->convertToWorldSpace(ge::Vec2(0, 0)),
                     cell->convertToWorldSpace(ge::Vec2(width, cell->getSize().height)));
  };
  const std::string ofIt = "{\"commandIndex\":\"" + std::to_string(index) + "\",\"ossCommand\":\"download\"}";
  // The worker's failure text depends on this machine's network: the screenshot's failure
  // carries a text of its own.
  post(11001, "{\"commandIndex\":\"" + std::to_string(index) +
                  "\",\"ossCommand\":\"download\",\"info\":\"Failed to download from the cloud\"}");
  frames(2);
  ASSERT_EQ(3, row->status);
  std::vector<cloudFrameGrab::Shot> rowShots = {rowShot()};
  static const struct {
    int id;
    int percent;
    const char* key;
    float line;  // share of the width the progress line covers
  } stages[] = {{11010, 0, "cloud_status1", 0},   {11002, 45, "cloud_status1", 0.45f},
                {11006, 0, "cloud_status5", 0},   {11008, 0, "cloud_status2", 0},
                {11003, 50, "cloud_status2", 0.5f}, {11011, 0, "cloud_status3", 0},
                {11004, 80, "cloud_status3", 0.8f}, {11000, 0, "cloud_status4", 0}};
  std::map<std::string, std::vector<uint32_t>> texts;
  for (const auto& c : stages) {
    post(c.id, ofIt, c.percent);
    frames(2);
    SCOPED_TRACE(c.id);
    EXPECT_EQ(AppConfig::getInstance()->getText(c.key), row->statusText);
    const std::vector<uint32_t> text = grab.region(status);
    EXPECT_NE(failedText, text);
    if (texts.count(c.key) != 0) {
      EXPECT_EQ(texts[c.key], text) << "the same words draw the same";
    }
    for (const auto& other : texts)
      if (other.first != c.key) {
        EXPECT_NE(other.second, text) << other.first;
      }
    texts[c.key] = text;
    for (float share : {0.1f, 0.4f, 0.6f, 0.9f}) {
      const bool covered = share < c.line;
      EXPECT_EQ(covered, lineAt(share) != plain) << share;
    }
    if (c.id != 11000) {
      EXPECT_EQ(1u, cloudColourCount(grab.region(icon, 1))) << "no icon while it runs";
    }
    rowShots.push_back(rowShot());
  }
  // The row failed and at each stage, one under the other, against the reference.
  const long differing = cloudDifferingPixels("study_row_stages.png", cloudStack(rowShots));
  EXPECT_GE(differing, 0) << "compare failed";
  EXPECT_LE(differing, kReferenceTolerance) << "see " << zxtest::binaryDir() << "/Testing/cloud-panels/";
  ASSERT_EQ(1, row->status);
  const std::vector<uint32_t> openIcon = grab.region(icon);
  EXPECT_GT(cloudColourCount(openIcon), 2u) << "the open icon is drawn";
  EXPECT_NE(downloadIcon, openIcon);
}

}  // namespace

namespace {

// The patient panel as drawn: a pending download and upload above a patient, each row's
// name on screen, and the allowances redrawn when the account's figures change.
TEST_F(CloudPatientGl, PatientPanelDrawsItsRowsAndAllowances) {
  seedCloudDatabase();
  loginAs7();
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  queueCommands();
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 2067, nullptr, nullptr, true);
  frames();
  // The patient and the allowances come from the database, the commands from the service.
  panel->refresh();
  settle(panel);
  frames();
  KyUI::KyListView* list = panel->getListView();
  ASSERT_EQ(3, list->getItemCount());
  // The download under way at 40%, the upload in its first stage.
  post(11002, "{\"commandIndex\":\"3\",\"ossCommand\":\"download\"}", 40);
  post(11007, "{\"commandIndex\":\"1\",\"ossCommand\":\"upload\"}");
  cloudFrameGrab grab(director_);
  frames(2);
  EXPECT_EQ(AppConfig::getInstance()->getText("cloud_capacity") + "4.0 MB",
            dynamic_cast<ge::ui::Text*>(findNamed(panel, "cloudinfo_space"))->getString());

  std::vector<std::vector<uint32_t>> names;
  for (int i = 0; i < 3; ++i) {
    KyUI::KyTableViewCell* cell = list->cellAtIndex(i);
    ASSERT_NE(nullptr, cell) << i;
    ge::Node* name = cell->getChildByTag(100) != nullptr ? cell->getChildByTag(100)->getChildByName("name") : nullptr;
    ASSERT_NE(nullptr, name) << i;
    names.push_back(grab.region(name));
    EXPECT_GT(cloudColourCount(names.back()), 2u) << "row " << i << " draws its name";
  }
  EXPECT_NE(names[0], names[1]) << "the download and the upload are told apart";
  EXPECT_NE(names[1], names[2]);
  // The panel as drawn (the part inside the window), against the reference.
  const long differing = cloudDifferingPixels("patient_panel.png", grab.shot(panel));
  EXPECT_GE(differing, 0) << "compare failed";
  EXPECT_LE(differing, kReferenceTolerance) << "see " << zxtest::binaryDir() << "/Testing/cloud-panels/";

  // The two lines' boxes overlap a little: each is read inside a margin.
  ge::Node* space = findNamed(panel, "cloudinfo_space");
  ge::Node* flow = findNamed(panel, "cloudinfo_flow");
  ASSERT_NE(nullptr, space);
  ASSERT_NE(nullptr, flow);
  const std::vector<uint32_t> spaceBefore = grab.region(space, 4), flowBefore = grab.region(flow, 4);
  EXPECT_GT(cloudColourCount(spaceBefore), 2u);
  EXPECT_GT(cloudColourCount(flowBefore), 2u);
  // Beyond 32 bits of KB (4 TB) the figure still reads right.
  post(11016, "{\"space\":\"4294967296\",\"flow\":\"4096\",\"userid\":\"7\"}");
  frames(2);
  EXPECT_EQ(AppConfig::getInstance()->getText("cloud_capacity") + cloudPatient::allowanceText(int64_t(1) << 32),
            dynamic_cast<ge::ui::Text*>(space)->getString());
  EXPECT_NE(spaceBefore, grab.region(space, 4)) << "a new space figure is drawn";
  EXPECT_EQ(flowBefore, grab.region(flow, 4)) << "the same flow figure draws the same";
  // Another account's figures change nothing.
  const std::vector<uint32_t> spaceNow = grab.region(space, 4);
  post(11016, "{\"space\":\"1\",\"flow\":\"1\",\"userid\":\"8\"}");
  frames(2);
  EXPECT_EQ(spaceNow, grab.region(space, 4)) << dynamic_cast<ge::ui::Text*>(space)->getString();
}

}  // namespace
