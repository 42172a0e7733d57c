// The cloud service: command indices, allowance gates and relays without peers; the sync
// cycle against the web service's stand-in under a virtual clock; and a series uploaded by
// one device and downloaded by a second process with its own data folder.
#include "application/cloud/ossService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "CloudPeerTest.h"
#include "application/cloud/cloudHost.h"
#include "application/cloud/ossMessage.h"
#include "application/cloud/ossSeriesRecord.h"
#include "application/cloud/ossThread.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/importDcm.h"
#include "engine/platform/UserDefault.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/kyui/CityHash64.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyHttpClient.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

using KyUI::UIJson;
namespace msg = ossMessage;

const std::vector<int> kSceneIds = {msg::kCompleted,  msg::kFailed,      msg::kTransferProgress,
                                    msg::kPackProgress, msg::kImported,  msg::kZipped,
                                    msg::kFetched,    msg::kUploadStarted, msg::kDecoded,
                                    msg::kEncoded,    msg::kDownloadStarted, msg::kUnzipped,
                                    msg::kImportSummary, msg::kAlreadyInCloud, msg::kCounts,
                                    msg::kSyncEnded};

// The shell as the service sees it: account "7" signed in, the web service and its CA
// bundle as the test sets them, a fixed id.
class fixedHost : public cloudHost {
 public:
  fixedHost(std::string base, std::string ca) : base(std::move(base)), ca(std::move(ca)) {}
  std::string loginId() override { return account; }
  std::string serverBaseUrl() override { return base; }
  std::string serverCaFile() override { return ca; }
  std::string guid() override { return "{00000001-0002-0003-0004-000500060007}-1"; }

  std::string account = "7";
  std::string base, ca;
};

// The service with its workers on a fresh home; the store is an https port nobody serves.
class OssService : public kytest::MainLoopTest {
 protected:
  void SetUp() override {
    home_ = std::make_unique<zxtest::TempHome>();
    MainLoopTest::SetUp();
    cloudtest::useStore("https://127.0.0.1:1", "");
    listener_ = new kytest::Probe();
    for (int id : kSceneIds)
      KyUI::KyNotificationCenter::getInstance()->addObserver(
          listener_, nullptr,
          [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
            if (sender == service_)
              notices_.push_back({id, data ? data->getString() : "", data ? data->getIntValue() : 0,
                                  data != nullptr});
          },
          id, nullptr);
    service_ = ossService::getInstance();
    ASSERT_TRUE(service_->start(host_));
  }
  void TearDown() override {
    ossService::destroyInstance();
    KyUI::KyNotificationCenter::getInstance()->removeObserver(listener_);
    listener_->release();
    MainLoopTest::TearDown();
    ge::UserDefault::destroyInstance();
    home_.reset();
  }
  void counts(int64_t space, int64_t flow) {
    std::string json;
    UIJson::setJsonValue(json, "space", std::to_string(space), false);
    UIJson::setJsonValue(json, "flow", std::to_string(flow), false);
    UIJson::setJsonValue(json, "userid", "7", false);
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(nullptr, msg::kCounts, json,
                                                                      nullptr, true);
    frame();
    frame();
  }
  static KyUI::KyDBDataModel seriesAnswer(int columns) {
    KyUI::KyDBDataModel model;
    for (int c = 0; c < columns; ++c) model.addValue(c == 13 ? "P/S/E/" : c == 24 ? "7" : "v" + std::to_string(c));
    model.endRow();
    return model;
  }
  std::vector<cloudtest::Notice> noticesOf(int id) const {
    std::vector<cloudtest::Notice> out;
    for (const auto& n : notices_)
      if (n.id == id) out.push_back(n);
    return out;
  }
  // Frames until the workers' answers made pred true; false after 30 s.
  template <class Pred>
  bool waitFor(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::unique_ptr<zxtest::TempHome> home_;
  fixedHost host_{"", ""};
  ossService* service_ = nullptr;
  ge::Ref* listener_ = nullptr;
  std::vector<cloudtest::Notice> notices_;
};

TEST_F(OssService, CommandIndicesAcrossTheRoads) {
  counts(2048, 2048);
  int64_t space = 0, flow = 0;
  service_->getCloudInfo("7", &space, &flow);
  EXPECT_EQ(2048, space);
  EXPECT_EQ(2048, flow);

  KyUI::KyDBDataModel answer = seriesAnswer(25);
  service_->onSeriesForUpload(&answer);
  EXPECT_EQ(3, service_->download("7", "7_obj", 5000));
  service_->removeFromCloud("7", "7_other", "1", "1", "1");
  EXPECT_EQ(6, service_->getCommandCounter());
  ASSERT_EQ(1, service_->getUploadList().size());
  ossService::ossObject* upload = service_->getUploadList().at(0);
  EXPECT_EQ("1", upload->commandIndex);
  const std::string folder = "P/S/E/";  // no DICOM store here: the path as answered
  EXPECT_EQ("7_" + KyUI::hashText(folder) +
                KyUI::hashText("7{00000001-0002-0003-0004-000500060007}-1" + folder),
            upload->object);
  EXPECT_EQ("v15", upload->series.slots[ossSeriesRecord::kSeriesNumber]);
  EXPECT_EQ("v19", upload->series.slots[ossSeriesRecord::kImageDesc]);
  ASSERT_EQ(1, service_->getDownloadList().size());
  EXPECT_EQ("3", service_->getDownloadList().at(0)->commandIndex);

  // A malformed answer queues nothing but still moves the counter on.
  KyUI::KyDBDataModel narrow = seriesAnswer(24);
  service_->onSeriesForUpload(&narrow);
  EXPECT_EQ(7, service_->getCommandCounter());
  EXPECT_EQ(1, service_->getUploadList().size());

  // The workers fail both (no store answers); the entries stay, marked done.
  ASSERT_TRUE(waitFor([&] { return noticesOf(msg::kFailed).size() >= 3; }));
  EXPECT_TRUE(service_->getUploadList().at(0)->done);
  EXPECT_FALSE(service_->getUploadList().at(0)->duplicate);
  EXPECT_TRUE(service_->getDownloadList().at(0)->done);
}

// A series number beginning with "XXX" takes the patient's name from the first file of the
// folder that opens, unless the name itself begins with "XXX".
TEST_F(OssService, UploadOfAnXxxSeriesNamesThePatientFromItsFiles) {
  const std::string folder = home_->path() + "/series/";
  ASSERT_TRUE(zxtest::writeFile(folder + "0.txt", "not DICOM"));
  zxdcm::CtSeries ct;
  ct.patientName = "From^File";
  ASSERT_EQ(1u, zxdcm::writeCtSeries(folder, ct, 1, zxdcm::Encoding::ExplicitLittle).size());
  static const struct { const char* number; const char* name; const char* sent; } cases[] = {
      {"XXX1", "Anon", "From^File"}, {"XXX1", "XXXAnon", "XXXAnon"}, {"12", "Anon", "Anon"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.number) + " " + c.name);
    KyUI::KyDBDataModel answer;
    for (int column = 0; column < 25; ++column)
      answer.addValue(column == 0    ? c.name
                      : column == 13 ? folder
                      : column == 15 ? c.number
                      : column == 24 ? "7"
                                     : "v");
    answer.endRow();
    const ssize_t before = service_->getUploadList().size();
    service_->onSeriesForUpload(&answer);
    ASSERT_EQ(before + 1, service_->getUploadList().size());
    EXPECT_EQ(c.sent, service_->getUploadList().back()->series.slots[ossSeriesRecord::kPatientName]);
  }
}

// A cancelled upload is gone at once; cancelling a queued upload leaves the zip of the one
// running alone and reports nothing, cancelling the running one stops its zip, which fails.
TEST_F(OssService, CancelledUploadsStopOnlyTheirOwnZip) {
  auto folderOf = [&](const std::string& name, int files) {
    const std::string folder = home_->path() + "/" + name + "/";
    for (int i = 0; i < files; ++i)
      EXPECT_TRUE(zxtest::writeFile(folder + "f" + std::to_string(i), cloudtest::noise(256 * 1024, i + 1)));
    return folder;
  };
  auto queueUpload = [&](const std::string& folder) {
    KyUI::KyDBDataModel answer;
    for (int column = 0; column < 25; ++column)
      answer.addValue(column == 13 ? folder : column == 24 ? "7" : "v" + std::to_string(column));
    answer.endRow();
    service_->onSeriesForUpload(&answer);
    return service_->getUploadList().back()->commandIndex;
  };
  auto of = [&](int id, const std::string& index) {
    std::vector<cloudtest::Notice> out;
    for (const auto& n : noticesOf(id))
      if (UIJson::getJsonString(n.text, "commandIndex", "") == index) out.push_back(n);
    return out;
  };
  auto packing = [&](const std::string& index) { return !of(msg::kPackProgress, index).empty(); };
  // A download queued behind them ends at once (no store answers): the uploads have run.
  auto drain = [&] {
    const std::string index = std::to_string(service_->download("7", "7_none", 10));
    EXPECT_TRUE(waitFor([&] { return !of(msg::kFailed, index).empty(); }));
  };
  counts(4096, 4096);
  const std::string big = folderOf("big", 40), small = folderOf("small", 1);

  const std::string running = queueUpload(big), queued = queueUpload(small);
  ASSERT_TRUE(waitFor([&] { return packing(running); }));
  service_->cancelUpload(std::atoi(queued.c_str()));
  EXPECT_EQ(1, service_->getUploadList().size());
  drain();
  ASSERT_EQ(1u, of(msg::kFailed, running).size());
  EXPECT_EQ("Failed to upload the data", UIJson::getJsonString(of(msg::kFailed, running)[0].text, "info", ""))
      << "its zip went on";
  EXPECT_TRUE(of(msg::kFailed, queued).empty());
  EXPECT_TRUE(of(msg::kCompleted, queued).empty());

  const std::string again = queueUpload(big);
  ASSERT_TRUE(waitFor([&] { return packing(again); }));
  service_->cancelUpload(std::atoi(again.c_str()));
  EXPECT_EQ(nullptr, [&]() -> ossService::ossObject* {
    for (ossService::ossObject* entry : service_->getUploadList())
      if (entry->commandIndex == again) return entry;
    return nullptr;
  }());
  drain();
  // The zip the cancel stopped fails as a zip, and nothing follows it.
  ASSERT_EQ(1u, of(msg::kFailed, again).size());
  EXPECT_EQ("Failed to zip the data", UIJson::getJsonString(of(msg::kFailed, again)[0].text, "info", ""));
  EXPECT_TRUE(of(msg::kCompleted, again).empty());
  EXPECT_TRUE(of(msg::kZipped, again).empty()) << "its zip stopped";
}

// The study database's answer to an upload that was asked for just before shut-down does not
// reach the service that is gone (ASan sees the freed service otherwise).
TEST_F(OssService, AnUploadsSeriesAnswerAfterShutDownIsDropped) {
  dataService* data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  ASSERT_TRUE(data->getDicomDB()->isOpened());
  counts(4096, 4096);
  service_->upload("7", 1);
  ossService::destroyInstance();
  bool answered = false;
  data->getDicomDB()->requestSeries([&](KyUI::KyDBDataModel*) { answered = true; },
                                    "{\"seriesid\":\"1\",\"userid\":\"7\"}", listener_);
  EXPECT_TRUE(waitFor([&] { return answered; }));
  dataService::destroyInstance();
}

TEST_F(OssService, AllowanceGatesAndRelays) {
  counts(1024, 1024);
  EXPECT_EQ(-1, service_->download("7", "7_obj", 5000));
  service_->upload("7", 1);
  EXPECT_EQ(1, service_->getCommandCounter());
  EXPECT_EQ(0, service_->getDownloadList().size());
  counts(1025, 1025);  // the second report replaces the first
  int64_t space = 0, flow = 0;
  service_->getCloudInfo("7", &space, &flow);
  EXPECT_EQ(1025, flow);
  EXPECT_EQ(2, service_->download("7", "7_obj", 5000));
  EXPECT_EQ(2u, noticesOf(msg::kCounts).size());

  // Progress: nothing without a total; 50 of 200 bytes is 25 %.
  service_->onUploadProgress(10, 0);
  service_->onUploadProgress(50, 200);
  frame();
  ASSERT_EQ(1u, noticesOf(msg::kTransferProgress).size());
  EXPECT_EQ(25, noticesOf(msg::kTransferProgress)[0].intValue);

  // The workers' results reach the scenes relayed; a cancelled download is gone at once
  // (the worker may have failed it already: no store answers here).
  service_->cancelDownload("2");
  EXPECT_EQ(0, service_->getDownloadList().size());
  auto* center = KyUI::KyNotificationCenter::getInstance();
  center->postStringNotification(nullptr, msg::kSucceeded, "{\"commandIndex\":\"99\"}", service_, true);
  center->postStringNotification(nullptr, msg::kAlreadyInCloud, "{\"commandIndex\":\"98\"}", service_, true);
  ASSERT_TRUE(waitFor([&] { return !noticesOf(msg::kAlreadyInCloud).empty(); }));
  ASSERT_EQ(1u, noticesOf(msg::kCompleted).size());
  EXPECT_EQ("99", UIJson::getJsonString(noticesOf(msg::kCompleted)[0].text, "commandIndex", ""));
}

TEST_F(OssService, StartSyncWithoutAnAccountDoesNothing) {
  host_.account.clear();
  service_->startSync("");
  EXPECT_FALSE(service_->isSyncing());
  service_->onSyncTimer(60.0f);
  EXPECT_FALSE(service_->isSyncing());

  // A web service over plain http is never asked: the cycle ends failed.
  host_.account = "7";
  host_.base = "http://127.0.0.1:1";
  service_->requestSync("7");
  EXPECT_TRUE(service_->isSyncing());
  ASSERT_TRUE(waitFor([&] { return !noticesOf(msg::kSyncEnded).empty(); }));
  EXPECT_FALSE(noticesOf(msg::kSyncEnded)[0].hasData);
  EXPECT_FALSE(service_->isSyncing());
}

// Before start the service has no host: what needs the shell then (the sync of the
// signed-in account) stops the program, naming the interface.
TEST(OssServiceDeathTest, TheSyncBeforeStartAbortsNamingTheHost) {
  zxtest::TempHome home;
  EXPECT_DEATH(ossService::getInstance()->startSync(""), "application interface not connected: cloudHost");
}

// The service against s3rver and the web service's stand-in.
class CloudServicePeer : public cloudtest::StorePeerTest {
 protected:
  static void SetUpTestSuite() {
    StorePeerTest::SetUpTestSuite();
    if (!skip_.empty()) return;
    link_ = new cloudtest::CloudLinkPeer();
    if (!link_->start(*certificates_, dir_->file("link"))) skip_ = "the web service stand-in did not start";
  }
  static void TearDownTestSuite() {
    delete link_;
    link_ = nullptr;
    StorePeerTest::TearDownTestSuite();
  }
  void SetUp() override {
    StorePeerTest::SetUp();
    if (IsSkipped()) return;
    link_->setMode("encoded");
    KyUI::KyHttpClient::setSSLVerification(caFile());
    for (int id : kSceneIds)
      KyUI::KyNotificationCenter::getInstance()->addObserver(
          listener_, nullptr,
          [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
            if (sender == ossService::peekInstance())
              notices_.push_back({id, data ? data->getString() : "", data ? data->getIntValue() : 0,
                                  data != nullptr});
          },
          id, nullptr);
    service_ = ossService::getInstance();
    host_ = std::make_unique<fixedHost>(link_->base(), caFile());
    ASSERT_TRUE(service_->start(*host_));
  }
  void TearDown() override {
    if (service_ != nullptr) ossService::destroyInstance();
    dataService::destroyInstance();
    KyUI::KyHttpClient::destroyInstance();
    KyUI::KyHttpClient::setSSLVerification("");
    StorePeerTest::TearDown();
  }
  // Runs one cycle; true when it ended with int 1.
  bool cycle() {
    const size_t before = noticesOf(msg::kSyncEnded).size();
    EXPECT_TRUE(pumpFor([&] { return noticesOf(msg::kSyncEnded).size() > before; }, 60));
    EXPECT_FALSE(service_->isSyncing());
    const std::vector<cloudtest::Notice> ends = noticesOf(msg::kSyncEnded);
    return ends.size() > before && ends.back().hasData && ends.back().intValue == 1;
  }
  std::string cloudSql(const std::string& statement) const {
    return zxtest::run({"sqlite3", "-batch", "-separator", "|",
                        home_->path() + "/Documents/dr/cloud/cloudDB_7", statement})
        .output;
  }

  ossService* service_ = nullptr;
  std::unique_ptr<fixedHost> host_;
  static inline cloudtest::CloudLinkPeer* link_ = nullptr;
};

TEST_F(CloudServicePeer, SyncFollowsTheStateTable) {
  KyUI::KyHttpClient::getInstance()->TEST_setTimeouts(5, 3);
  static const struct { const char* mode; bool ok; } cases[] = {
      {"status1", false}, {"http201", false}, {"foreign", false}, {"stall", false},
      {"plain", true},    {"nostatus", true},  // a missing "Status" reads as 0
      {"encoded", true},
  };
  for (const auto& c : cases) {
    link_->setMode(c.mode);
    service_->requestSync("7");
    EXPECT_TRUE(service_->isSyncing()) << c.mode;
    EXPECT_EQ(c.ok, cycle()) << c.mode;
    // Nothing of a refused answer is applied.
    if (!c.ok && std::string(c.mode) != "foreign") continue;
    EXPECT_EQ(c.ok ? "2097152|1048576\n" : "0|0\n", cloudSql("select space,flow from cloud_info"))
        << c.mode;
  }
  int64_t space = 0, flow = 0;
  service_->getCloudInfo("7", &space, &flow);
  EXPECT_EQ(2097152, space);

  // Two requests in a row make one cycle; the timer starts the next one.
  const int posts = link_->count("/cloudlink/sync.php");
  service_->requestSync("7");
  service_->requestSync("7");
  EXPECT_TRUE(cycle());
  EXPECT_EQ(posts + 1, link_->count("/cloudlink/sync.php"));
  scheduler_->update(30.0f);
  EXPECT_FALSE(service_->isSyncing());
  scheduler_->update(30.0f);
  EXPECT_TRUE(service_->isSyncing());
  EXPECT_TRUE(cycle());
  EXPECT_EQ(posts + 2, link_->count("/cloudlink/sync.php"));

  // With allowances known, startSync only refreshes.
  const size_t countsBefore = noticesOf(msg::kCounts).size();
  service_->startSync("7");
  EXPECT_FALSE(service_->isSyncing());
  EXPECT_TRUE(pumpFor([&] { return noticesOf(msg::kCounts).size() > countsBefore; }));
}

// Shut-down while the database thread asks the store about a series of a sync answer: the
// thread goes before the transfer thread whose client it borrows (ASan sees the client
// used after it was freed otherwise).
TEST_F(CloudServicePeer, ShutDownDuringASyncsObjectTestStopsTheDatabaseThreadFirst) {
  {
    // A series this device has not reported yet: the answer lists it and applying the
    // answer asks the store whether its object exists.
    ossDB db;
    ossSeriesRecord r;
    for (int slot = 0; slot < ossSeriesRecord::kSlotCount; ++slot) r.slots[slot] = "v" + std::to_string(slot);
    r.slots[ossSeriesRecord::kObjectKey] = "7_stalled";
    int patient = 0;
    ASSERT_TRUE(db.addSeries("7", r, &patient, true, false, 0));
  }
  // A store that takes the connection and never answers.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, ::listen(listener, 4));
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  ossService::destroyInstance();
  cloudtest::useStore("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), caFile());
  service_ = ossService::getInstance();
  ASSERT_TRUE(service_->start(*host_));
  service_->requestSync("7");
  pollfd pending{listener, POLLIN, 0};
  const bool asked = pumpFor([&] { return ::poll(&pending, 1, 0) == 1; }, 30);
  ossService::destroyInstance();
  service_ = nullptr;
  ::close(listener);
  EXPECT_TRUE(asked) << "the sync answer's object test reached the store";
}

// What the second device is given by the first: store, authority, web service, originals.
constexpr char kDeviceEnv[] = "ZX_CLOUD_SECOND_DEVICE";

TEST_F(CloudServicePeer, UploadSyncAndDownloadOnAnotherDevice) {
  dataService* data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  ASSERT_TRUE(data->getDicomDB()->isOpened());
  const std::string store = data->getDicomDB()->getDicomFolder();

  zxdcm::CtSeries ct;
  ct.patientName = "Cloud^Transfer";
  ct.patientID = "CT74";
  ct.studyUID = "1.2.826.0.1.3680043.10.511.74.9";
  ct.seriesUID = ct.studyUID + ".1";
  const std::string originals = home_->path() + "/originals";
  const std::vector<std::string> files =
      zxdcm::writeCtSeries(originals, ct, 50, zxdcm::Encoding::ExplicitLittle);
  ASSERT_EQ(50u, files.size());
  dcmFileInfo reader;
  for (const std::string& f : files) {
    std::string summary;
    ASSERT_TRUE(importDcm::importFile(f, reader, store, false, summary)) << f;
  }
  std::string seriesRows;
  ASSERT_TRUE(pumpFor([&] {
    seriesRows = zxtest::run({"sqlite3", store + "dicomDB", "select id from series"}).output;
    return !seriesRows.empty();
  }));

  service_->startSync("7");  // a new account: the first cycle brings its allowances
  ASSERT_TRUE(cycle());
  service_->upload("7", std::atoi(seriesRows.c_str()));
  ASSERT_TRUE(pumpFor([&] { return !noticesOf(msg::kCompleted).empty() || !noticesOf(msg::kFailed).empty(); }, 120));
  std::vector<int> stages;
  for (const auto& n : notices_)
    if (n.id == msg::kUploadStarted || n.id == msg::kZipped || n.id == msg::kEncoded ||
        n.id == msg::kCompleted || n.id == msg::kFailed)
      stages.push_back(n.id);
  ASSERT_EQ((std::vector<int>{msg::kUploadStarted, msg::kZipped, msg::kEncoded, msg::kCompleted}), stages);
  EXPECT_EQ(0, service_->getUploadList().size());
  ASSERT_TRUE(cycle());  // reports the series to the web service
  EXPECT_EQ("1\n", cloudSql("select synced from series"));

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string env = std::string(kDeviceEnv) + "=" + store_->endpoint() + "|" + caFile() +
                          "|" + link_->base() + "|" + originals;
  const zxtest::RunResult second =
      zxtest::run({"env", env, self, "--gtest_filter=CloudSecondDevicePeer.*"}, 300);
  EXPECT_EQ(0, second.exitCode) << second.output;
  EXPECT_NE(std::string::npos, second.output.find("[  PASSED  ] 1 test")) << second.output;

  // Removal: the object leaves the bucket and the series the account's list.
  std::string key = cloudSql("select url from series");
  std::string ids = cloudSql("select st.patientID||' '||se.studyID||' '||se.id from series se join study st on st.id=se.studyID");
  while (!key.empty() && key.back() == '\n') key.pop_back();
  std::istringstream idText(ids);
  std::string patientId, studyId, seriesId;
  idText >> patientId >> studyId >> seriesId;
  ASSERT_FALSE(seriesId.empty()) << ids;
  ASSERT_FALSE(store_->curlHeadEtag(caFile(), key).empty()) << key;
  const size_t completed = noticesOf(msg::kCompleted).size();
  service_->removeFromCloud("7", key, patientId, studyId, seriesId);
  ASSERT_TRUE(pumpFor([&] { return noticesOf(msg::kCompleted).size() > completed || !noticesOf(msg::kFailed).empty(); }));
  EXPECT_TRUE(noticesOf(msg::kFailed).empty());
  EXPECT_EQ("", store_->curlHeadEtag(caFile(), key));
  EXPECT_EQ("0\n", cloudSql("select count(*) from series where valid=1"));
}

// Run by the test above in a process of its own, with its own home and data folder.
TEST(CloudSecondDevicePeer, DownloadsWhatTheFirstUploaded) {
  const char* given = std::getenv(kDeviceEnv);
  if (given == nullptr) GTEST_SKIP() << "started by CloudServicePeer.UploadSyncAndDownloadOnAnotherDevice";
  std::vector<std::string> parts;
  std::stringstream in(given);
  for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
  ASSERT_EQ(4u, parts.size());

  zxtest::TempHome home;
  ge::PoolManager::getInstance();
  ge::Scheduler* scheduler = new ge::Scheduler();
  KyUI::setMainScheduler(scheduler);
  auto frame = [&] {
    scheduler->update(0.016f);
    ge::PoolManager::getInstance()->getMainPool()->clear();
  };
  cloudtest::useStore(parts[0], parts[1]);
  KyUI::KyHttpClient::setSSLVerification(parts[1]);
  dataService* data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  const std::string store = data->getDicomDB()->getDicomFolder();

  std::vector<cloudtest::Notice> notices;
  auto* listener = new kytest::Probe();
  for (int id : {msg::kSyncEnded, msg::kPatients, msg::kStudies, msg::kCompleted, msg::kFailed})
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        listener, nullptr,
        [&](ge::Ref*, int id, KyUI::KyNotificationData* d) {
          std::string text = d ? d->getString() : "";
          if ((id == msg::kPatients || id == msg::kStudies) && d && d->getData()) {
            const auto* table = static_cast<KyUI::KyDBDataModel*>(d->getData());
            // row 0: patient id, or the series' url and size
            text = table->getRowCount() == 0 ? ""
                   : id == msg::kPatients    ? table->getString(0, 0)
                                             : table->getString(0, 16) + "|" + table->getString(0, 17);
          }
          notices.push_back({id, text, d ? d->getIntValue() : 0, d != nullptr});
        },
        id, nullptr);
  auto waitFor = [&](int id) -> cloudtest::Notice {
    for (int i = 0; i < 60000; ++i) {
      for (const auto& n : notices)
        if (n.id == id) return n;
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {0, "", 0, false};
  };

  ossService* service = ossService::getInstance();
  fixedHost host(parts[2], parts[1]);
  service->start(host);
  service->startSync("7");
  const cloudtest::Notice ended = waitFor(msg::kSyncEnded);
  EXPECT_TRUE(ended.hasData && ended.intValue == 1);
  service->refreshCloud("7");
  const std::string patient = waitFor(msg::kPatients).text;
  ASSERT_FALSE(patient.empty());
  service->requestStudies("7", std::atoi(patient.c_str()), "second");
  const std::string series = waitFor(msg::kStudies).text;
  const size_t bar = series.find('|');
  ASSERT_NE(std::string::npos, bar) << series;
  EXPECT_GT(service->download("7", series.substr(0, bar), std::atoll(series.c_str() + bar + 1)), 0);
  const cloudtest::Notice done = waitFor(msg::kCompleted);
  EXPECT_EQ(msg::kCompleted, done.id);
  for (const auto& n : notices) EXPECT_NE(msg::kFailed, n.id) << n.text;

  std::vector<std::string> originals;
  KyUI::listFiles(parts[3], originals, true, true);
  std::multiset<std::string> expected;
  for (const std::string& f : originals) expected.insert(cloudtest::md5Hex(f));
  EXPECT_EQ(expected, cloudtest::storeDigests(store));

  ossService::destroyInstance();
  dataService::destroyInstance();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(listener);
  listener->release();
  KyUI::KyHttpClient::destroyInstance();
  KyUI::setMainScheduler(nullptr);
  KyUI::KyNotificationCenter::destroyInstance();
  scheduler->update(0.016f);
  scheduler->release();
  ge::PoolManager::getInstance()->getMainPool()->clear();
  ge::UserDefault::destroyInstance();
}

}  // namespace
