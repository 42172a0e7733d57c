// A patient shared between two accounts through the cloud service, s3rver and the web
// service's stand-in, driven by clicks through X: account A's panel makes the share link and
// copies it, xclip carries it off A's clipboard to account B, whose panel (a second process
// with its own home and study database) pastes it and imports the series; then A removes
// the patient, declining first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CloudPanelGl.h"
#include "application/cloud/ossMessage.h"
#include "application/cloud/ossService.h"
#include "application/cloud/panels/cloudPatient.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/importDcm.h"
#include "application/notes/cloudLink.h"
#include "application/shell/AppConfig.h"
#include "application/shell/appHosts.h"
#include "application/shell/panelTools.h"
#include "application/shell/screenLinks.h"
#include "engine/2d/Scene.h"
#include "engine/base/Base64.h"
#include "engine/platform/Director.h"
#include "engine/platform/Device.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/kyui/KyHttpClient.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/UIJson.h"
#include "tests/application/cloud/CloudPeerTest.h"
#include "tests/application/cloud/CloudPeers.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace msg = ossMessage;
using KyUI::UIJson;

// What account B's process is given: store, authority, web service, A's originals, and
// the link A made (only to compare with what arrives through the clipboard).
constexpr char kAccountBEnv[] = "ZX_CLOUD_SHARE_ACCOUNT_B";

class cloudShareProbe : public ge::Ref {};

class CloudShareGl : public cloudgl::PanelWindowTest {
 protected:
  void SetUp() override {
    // Account B's test runs only when the test of account A starts it: no window before.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (test == "TheSecondAccountPastesTheLink" && std::getenv(kAccountBEnv) == nullptr)
      GTEST_SKIP() << "started by CloudShareGl.APatientSharedByOneAccountIsImportedByAnotherThenRemoved";
    started_ = true;
    PanelWindowTest::SetUp();
    if (HasFatalFailure()) return;
    dataService::installHooks();
    dataService* data = dataService::getInstance();
    data->getDicomDB()->setServerBindAddress("127.0.0.1");
    data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
    ASSERT_TRUE(data->getDicomDB()->isOpened());
    store_ = data->getDicomDB()->getDicomFolder();
  }
  void TearDown() override {
    if (!started_) return;
    if (director_ == nullptr) return PanelWindowTest::TearDown();
    KyUI::KyNotificationCenter::getInstance()->removeObserver(&probe_);
    KyUI::KyNotificationCenter::getInstance()->removeObserver(&afterPanel_);
    if (ge::Scene* running = director_->getRunningScene()) running->removeAllChildrenWithCleanup(true);
    frames(2);
    ossService::destroyInstance();
    dataService::destroyInstance();
    KyUI::KyHttpClient::destroyInstance();
    KyUI::KyHttpClient::setSSLVerification("");
    PanelWindowTest::TearDown();
  }

  // Signs the account in against the peers and starts the cloud service; the first sync
  // brings the account's allowances.
  void signIn(const std::string& account, const std::string& endpoint, const std::string& ca,
              const std::string& base) {
    cloudtest::useStore(endpoint, ca);
    KyUI::KyHttpClient::setSSLVerification(ca);
    writeEncodedSetting("app_server_url", base, true);
    writeEncodedSetting("app_server_ca", ca, true);
    writeEncodedSetting("app_logined", "1", true);
    writeEncodedSetting("app_login_id", account, true);
    writeEncodedSetting("oss_cloud_isready_" + account, "1", true);
    for (int id : {msg::kCompleted, msg::kFailed, msg::kSyncEnded, msg::kStudies})
      KyUI::KyNotificationCenter::getInstance()->addObserver(
          &probe_, nullptr,
          [this](ge::Ref*, int id, KyUI::KyNotificationData* data) {
            notices_.push_back({id, data != nullptr ? data->getString() : "",
                                data != nullptr ? data->getIntValue() : 0, data != nullptr});
          },
          id, nullptr);
    service_ = ossService::getInstance();
    ASSERT_TRUE(service_->start(host_));
    service_->startSync(account);
    ASSERT_TRUE(pumpUntil([&] { return count(msg::kSyncEnded) > 0; }, 60));
    const cloudtest::Notice ended = of(msg::kSyncEnded).back();
    ASSERT_TRUE(ended.hasData && ended.intValue == 1) << "the first sync failed";
  }
  std::vector<cloudtest::Notice> of(int id, const std::string& command = "") const {
    std::vector<cloudtest::Notice> out;
    for (const cloudtest::Notice& n : notices_)
      if (n.id == id && (command.empty() || UIJson::getJsonString(n.text, "ossCommand", "") == command))
        out.push_back(n);
    return out;
  }
  size_t count(int id, const std::string& command = "") const { return of(id, command).size(); }

  // The panel in its window over the scene, once its first answers are in.
  cloudPatient* openPanel() {
    KyUI::KyResponseWindow* window = cloudPatient::createWindow(screenLinks());
    if (window == nullptr) return nullptr;
    scene_->addChild(window);  // as the patient list adds it
    auto* panel = dynamic_cast<cloudPatient*>(window->getChildByTag(cloudPatient::kPanelTag));
    if (panel == nullptr) return nullptr;
    pumpUntil([&] {
      return findNamed(panel, "cloudinfoWait") == nullptr && findNamed(panel, "waitQueryPatient") == nullptr;
    });
    frames();
    return panel;
  }
  // A click on the left part of a row, which selects it.
  void selectRow(cloudPatient* panel, int index) {
    KyUI::KyTableViewCell* cell = panel->getListView()->cellAtIndex(index);
    ASSERT_NE(nullptr, cell);
    clickAt(cell->convertToWorldSpace(ge::Vec2(150, cell->getSize().height / 2)));
    ASSERT_NE(nullptr, panel->getListView()->getTouchedCell());
    ASSERT_EQ(index, panel->getListView()->getTouchedCell()->getIdx());
  }
  // Puts a text on the clipboard with xclip, which serves it until someone takes it back.
  void offer(zxtest::Background& xclip, const std::string& text) {
    const std::string file = home_.path() + "/offered.txt";
    ASSERT_TRUE(zxtest::writeFile(file, text));
    ge::Device::setClipboardString("");
    ASSERT_TRUE(xclip.start({"xclip", "-quiet", "-selection", "clipboard", "-i", file}));
    ASSERT_TRUE(pumpUntil([&] { return ge::Device::getClipboardString() == text; }, 20))
        << "xclip does not serve the text";
  }

  std::string sql(const std::string& database, const std::string& statement) const {
    std::string out = zxtest::run({"sqlite3", "-batch", "-separator", "|", database, statement}).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string cloudSql(const std::string& account, const std::string& statement) const {
    return sql(home_.path() + "/Documents/dr/cloud/cloudDB_" + account, statement);
  }

  bool started_ = false;
  std::string store_;
  ossService* service_ = nullptr;
  appCloudHost host_;  // the program's: the settings' account and web service
  cloudShareProbe probe_;
  std::vector<cloudtest::Notice> notices_;
  cloudShareProbe afterPanel_;  // observes after the panel has had each notification
};

TEST_F(CloudShareGl, APatientSharedByOneAccountIsImportedByAnotherThenRemoved) {
  for (const char* program : {"xdotool", "xclip", "sqlite3"})
    ASSERT_TRUE(zxtest::haveProgram(program)) << program << " is missing (scripts/install-deps)";
  const std::string why = cloudtest::S3rverPeer::install();
  if (!why.empty()) GTEST_SKIP() << "s3rver: " << why;
  zxtest::TempDir peers;
  kytest::TestCertificates certificates;
  cloudtest::S3rverPeer bucket;
  cloudtest::CloudLinkPeer web;
  ASSERT_TRUE(certificates.make(peers.path(), "cloud"));
  ASSERT_TRUE(bucket.start(certificates, peers.file("s3")));
  ASSERT_TRUE(web.start(certificates, peers.file("web")));
  signIn("7", bucket.endpoint(), certificates.caFile, web.base());

  // Account A: two series of one patient in the study database, uploaded.
  zxdcm::CtSeries ct;
  ct.patientName = "Share^Patient";
  ct.patientID = "SH75";
  ct.studyUID = "1.2.826.0.1.3680043.10.511.75.3";
  ct.rows = ct.columns = 16;
  const std::string originals = home_.path() + "/originals";
  dcmFileInfo reader;
  for (int s = 1; s <= 2; ++s) {
    ct.seriesUID = ct.studyUID + "." + std::to_string(s);
    const std::string folder = originals + "/" + std::to_string(s);
    fs::create_directories(folder);
    for (const std::string& f : zxdcm::writeCtSeries(folder, ct, 3, zxdcm::Encoding::ExplicitLittle)) {
      std::string summary;
      ASSERT_TRUE(importDcm::importFile(f, reader, store_, false, summary)) << f;
    }
  }
  std::string ids;
  ASSERT_TRUE(pumpUntil([&] {
    ids = sql(store_ + "dicomDB", "select id from series order by id");
    return std::count(ids.begin(), ids.end(), '\n') == 1;
  }));
  std::istringstream idText(ids);
  for (std::string id; std::getline(idText, id);) service_->upload("7", std::atoi(id.c_str()));
  ASSERT_TRUE(pumpUntil([&] { return count(msg::kCompleted, "upload") == 2 || count(msg::kFailed) > 0; }, 120));
  ASSERT_EQ(0u, count(msg::kFailed)) << of(msg::kFailed)[0].text;
  std::set<std::pair<std::string, int64_t>> stored;
  std::istringstream rows(cloudSql("7", "select url, size from series where valid=1"));
  for (std::string row; std::getline(rows, row);)
    stored.emplace(row.substr(0, row.find('|')), std::atoll(row.c_str() + row.find('|') + 1));
  ASSERT_EQ(2u, stored.size());
  for (const auto& object : stored) ASSERT_FALSE(bucket.curlHeadEtag(certificates.caFile, object.first).empty());

  // A's panel: the patient row, Share, and the link window's copy button.
  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  KyUI::KyListView* list = panel->getListView();
  ASSERT_EQ(1, list->getItemCount());
  EXPECT_NE(std::string::npos, static_cast<cloudPatient::listObject*>(list->getItem(0))->name.find("Share"));
  selectRow(panel, 0);
  clickNode(findNamed(panel, "btnShare"));
  ASSERT_TRUE(pumpUntil([&] { return cloudgl::linkWindowOf(scene_) != nullptr; }));
  cloudLink* window = cloudgl::linkWindowOf(scene_);
  const std::string link = window->getLink();
  EXPECT_EQ(1, window->getMode());
  ASSERT_EQ(0u, link.find(web.base() + "/l.php?")) << link;
  const auto items = cloudPatient::readShareLink(link, web.base());
  const std::set<std::pair<std::string, int64_t>> shared(items.begin(), items.end());
  EXPECT_EQ(stored, shared) << link;
  // Share mode puts the link on the clipboard as the window shows it, and the copy button again.
  const zxtest::RunResult before = runWhileDrawing({"xclip", "-o", "-selection", "clipboard"}, 20);
  EXPECT_EQ(link, before.output) << "the link is on the clipboard when the window opens";
  ASSERT_EQ(0, runWhileDrawing({"sh", "-c", "printf other | xclip -selection clipboard"}, 20).exitCode);
  clickNode(window->getDescendantByName("btnClipboard"));
  const zxtest::RunResult copied = runWhileDrawing({"xclip", "-o", "-selection", "clipboard"}, 20);
  ASSERT_EQ(0, copied.exitCode) << copied.output;
  ASSERT_EQ(link, copied.output) << "the copy button puts the link on the clipboard";
  clickNode(window->getDescendantByName("btnCmd"));
  EXPECT_EQ(nullptr, cloudgl::linkWindowOf(scene_));

  // The link goes to account B with xclip; B runs in a process of its own.
  zxtest::Background xclip;
  offer(xclip, copied.output);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string given = std::string(kAccountBEnv) + "=" + bucket.endpoint() + "|" +
                            certificates.caFile + "|" + web.base() + "|" + originals + "|" + link;
  const zxtest::RunResult b = runWhileDrawing(
      {"env", given, self, "--gtest_filter=CloudShareGl.TheSecondAccountPastesTheLink"}, 240);
  xclip.stop();
  EXPECT_EQ(0, b.exitCode) << b.output;
  EXPECT_NE(std::string::npos, b.output.find("[  PASSED  ] 1 test")) << b.output;

  // Removal, declined: the row and the bucket stay as they were.
  const int counter = service_->getCommandCounter();
  selectRow(panel, 0);
  clickNode(findNamed(panel, "btnDel"));
  ASSERT_NE(nullptr, findNamed(scene_, "cloudRemoveConfirm"));
  clickNode(findNamed(findNamed(scene_, "cloudRemoveConfirm"), "btnRemoveNo"));
  EXPECT_EQ(nullptr, findNamed(scene_, "cloudRemoveConfirm"));
  frames(10);
  EXPECT_EQ(1, list->getItemCount());
  EXPECT_EQ(counter, service_->getCommandCounter());
  for (const auto& object : stored)
    EXPECT_FALSE(bucket.curlHeadEtag(certificates.caFile, object.first).empty()) << object.first;

  // Accepted: the row stays while the series are removed and leaves with the last 11000.
  std::vector<int> rowsAtAnswer, rowsAtRemoval;
  for (int id : {msg::kStudies, msg::kCompleted})
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        &afterPanel_, nullptr,
        [&](ge::Ref*, int id, KyUI::KyNotificationData* data) {
          const std::string text = data != nullptr ? data->getString() : "";
          if (id == msg::kStudies && UIJson::getJsonString(text, "tag", "") == "remove")
            rowsAtAnswer.push_back(list->getItemCount());
          if (id == msg::kCompleted && UIJson::getJsonString(text, "ossCommand", "") == "remove")
            rowsAtRemoval.push_back(list->getItemCount());
        },
        id, nullptr);
  selectRow(panel, 0);
  clickNode(findNamed(panel, "btnDel"));
  ASSERT_NE(nullptr, findNamed(scene_, "cloudRemoveConfirm"));
  clickNode(findNamed(findNamed(scene_, "cloudRemoveConfirm"), "btnRemoveYes"));
  ASSERT_TRUE(pumpUntil([&] { return list->getItemCount() == 0 || count(msg::kFailed) > 0; }, 60));
  KyUI::KyNotificationCenter::getInstance()->removeObserver(&afterPanel_);
  EXPECT_EQ(0u, count(msg::kFailed));
  EXPECT_EQ((std::vector<int>{1}), rowsAtAnswer) << "the answer of the removal query leaves the row";
  EXPECT_EQ((std::vector<int>{1, 0}), rowsAtRemoval) << "the row leaves with the last removal";
  for (const auto& object : stored)
    EXPECT_EQ("", bucket.curlHeadEtag(certificates.caFile, object.first)) << object.first;
  EXPECT_EQ("0", cloudSql("7", "select count(*) from series where valid=1"));
}

// Run by the test above in a process of its own: account B, its own home and study database.
TEST_F(CloudShareGl, TheSecondAccountPastesTheLink) {
  const char* given = std::getenv(kAccountBEnv);
  ASSERT_NE(nullptr, given);
  std::vector<std::string> parts;
  std::stringstream in(given);
  for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
  ASSERT_EQ(5u, parts.size());
  const std::string& base = parts[2];
  const std::string& link = parts[4];
  signIn("8", parts[0], parts[1], base);

  cloudPatient* panel = openPanel();
  ASSERT_NE(nullptr, panel);
  KyUI::KyListView* list = panel->getListView();
  ASSERT_EQ(0, list->getItemCount());
  int pasted = 0;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      &probe_, panel, [&](ge::Ref*, int, KyUI::KyNotificationData*) { ++pasted; },
      cloudLink::kPastedLinkMessage, nullptr);
  // The download button of the link window, opened with the clipboard's text.
  const auto paste = [&](const std::string& expected) {
    clickNode(findNamed(panel, "btnCloud"));
    ASSERT_TRUE(pumpUntil([&] { return cloudgl::linkWindowOf(scene_) != nullptr; }));
    cloudLink* window = cloudgl::linkWindowOf(scene_);
    EXPECT_EQ(0, window->getMode());
    EXPECT_EQ(expected, window->getLink());
    clickNode(window->getDescendantByName("btnCmd"));
    EXPECT_EQ(nullptr, cloudgl::linkWindowOf(scene_));
  };

  // The link A's process left on the clipboard: one download row per series, imported.
  ASSERT_NO_FATAL_FAILURE(paste(link));
  EXPECT_EQ(1, pasted);
  ASSERT_EQ(2, list->getItemCount());
  std::set<std::string> keys;
  for (const auto& item : cloudPatient::readShareLink(link, base)) keys.insert(item.first);
  for (int i = 0; i < 2; ++i) {
    auto* row = static_cast<cloudPatient::listObject*>(list->getItem(i));
    EXPECT_EQ(1u, keys.count(row->url)) << row->url;
    EXPECT_GT(row->commandIndex, 0);
  }
  ASSERT_TRUE(pumpUntil([&] { return count(msg::kCompleted, "download") == 2 || count(msg::kFailed) > 0; }, 120));
  ASSERT_EQ(0u, count(msg::kFailed)) << of(msg::kFailed)[0].text;
  frames();
  for (int i = 0; i < 2; ++i) {
    auto* row = static_cast<cloudPatient::listObject*>(list->getItem(i));
    EXPECT_EQ(3, row->status) << i;
    EXPECT_FALSE(row->result.empty()) << i;
  }
  const std::multiset<std::string> expected = cloudtest::storeDigests(parts[3]);  // A's originals
  EXPECT_EQ(6u, expected.size());
  EXPECT_EQ(expected, cloudtest::storeDigests(store_));
  EXPECT_EQ("2", sql(store_ + "dicomDB", "select count(*) from series"));
  EXPECT_NE(std::string::npos, sql(store_ + "dicomDB", "select name from patient").find("Share"));

  // Another base address, and items that are not objects of a size: nothing more.
  const std::string items = link.substr(link.find("/l.php?") + 7);
  const std::string key = *keys.begin();
  const std::vector<std::string> others = {
      "https://127.0.0.2:" + base.substr(base.rfind(':') + 1) + "/l.php?" + items,
      base + "/l.php?" +
          ge::textEncodeToString(key + "_0," + key + "_x_10," + key.substr(0, key.find('_')) + "_10,../" +
                                 key + "_10," + key + "_-10")};
  const int counter = service_->getCommandCounter();
  for (size_t k = 0; k < others.size(); ++k) {
    SCOPED_TRACE(others[k]);
    zxtest::Background xclip;
    offer(xclip, others[k]);
    ASSERT_NO_FATAL_FAILURE(paste(others[k]));
    frames(5);
    EXPECT_EQ(2, list->getItemCount());
    EXPECT_EQ(counter, service_->getCommandCounter());
    ge::Device::setClipboardString("");
    xclip.stop();
  }
  EXPECT_EQ(2, pasted) << "the foreign link stops at the link window, the malformed one reaches the panel";
}

}  // namespace
