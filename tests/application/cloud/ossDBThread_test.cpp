// The cloud database thread: each request kind answered by its notification on the main
// thread (payload, scope), and the requests that answer nothing.
#include "application/cloud/ossDBThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/cloud/ossCloud.h"
#include "application/cloud/ossMessage.h"
#include "application/cloud/ossSeriesRecord.h"
#include "application/cloud/ossService.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyThreadRequest.h"
#include "public/kyui/KyThreadSafeDestroy.h"
#include "tests/public/kyui/KyTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

namespace msg = ossMessage;

// Every url exists.
class everyObject : public ossUrlBase {
 public:
  bool doesObjectExist(const std::string&) override { return true; }
};

// One delivered notification, flattened to plain values while its payload is at hand. The scope
// flag comes from the observer that was called, not from the message itself.
struct Answer {
  int id;
  std::string text;
  bool scopedToService;
  int rows;     // of the owned table; -1 without one
  int columns;  // of its first row
};

class OssDBThread : public kytest::MainLoopTest {
 protected:
  void SetUp() override {
    home_ = std::make_unique<zxtest::TempHome>();
    MainLoopTest::SetUp();
    service_ = ossService::getInstance();  // the scope only: not started
    listener_ = new kytest::Probe();
    auto* center = KyUI::KyNotificationCenter::getInstance();
    // Two observers per id, one without a scope and one scoped to the service, reveal which scope
    // a notification was posted with. The cases count answers exactly, so a post that reached both
    // observers would show up as one answer too many.
    for (int id : {msg::kCounts, msg::kPatients, msg::kStudies, msg::kSyncData, msg::kSyncApplied})
      for (ge::Ref* scope : {static_cast<ge::Ref*>(nullptr), static_cast<ge::Ref*>(service_)})
        center->addObserver(
            listener_, scope,
            [this, scope](ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
              // The cast is unchecked, so an id added to the list above must carry either no data
              // object or a KyDBDataModel.
              const auto* table =
                  data != nullptr ? static_cast<const KyUI::KyDBDataModel*>(data->getData()) : nullptr;
              answers_.push_back({messageId, data != nullptr ? data->getString() : "",
                                  scope != nullptr, table != nullptr ? table->getRowCount() : -1,
                                  table != nullptr ? (table->getRowCount() > 0 ? table->getRowColumnCount(0) : 0) : 0});
            },
            id, nullptr);
    // Service and cloud are set before any request is queued, so no request can run without them.
    thread_ = new ossDBThread();
    thread_->setService(service_);
    thread_->setCloud(&cloud_);
  }
  void TearDown() override {
    // The thread goes first, while the service, the cloud and the observers it works with still
    // exist. The observers go next because their lambda writes to answers_ through this. The home
    // directory is removed last, after everything that uses files in it.
    waiter_.destroyThread(thread_);
    KyUI::KyNotificationCenter::getInstance()->removeObserver(listener_);
    listener_->release();
    ossService::destroyInstance();
    MainLoopTest::TearDown();
    ge::UserDefault::destroyInstance();
    home_.reset();
  }
  // Runs one request and then a studies request that always answers (its tag marks it),
  // and returns what the first one brought.
  std::vector<Answer> run(int kind, const std::string& text) {
    // A studies answer repeats its request text, so this exact string recognises the marker's
    // answer. No patient has id 0.
    static const std::string kLast = "{\"userid\":\"7\",\"patientID\":\"0\",\"tag\":\"last\"}";
    answers_.clear();
    for (const auto& [k, t] : {std::make_pair(kind, text), std::make_pair(1, kLast)}) {
      auto* request = new KyUI::KyThreadRequest();
      request->setInteger(k);
      request->setText(t);
      EXPECT_TRUE(thread_->addRequest(request));
      request->release();
    }
    // The marker is queued second, so once its answer arrives the request under test has been
    // handled. This is how silence can be tested without waiting for a fixed time.
    EXPECT_TRUE(pumpUntil([&] { return !answers_.empty() && answers_.back().text == kLast; }));
    // What came before the marker belongs to the tested request; an empty vector means that it
    // answered nothing.
    std::vector<Answer> out(answers_.begin(), answers_.end() - 1);
    return out;
  }
  // Reads or changes the file of account 7 through the separate sqlite3 tool, so results do not
  // depend on the code being tested.
  static std::string sql(const std::string& statement) {
    const std::string file = ge::FileUtils::getInstance()->getWritablePath() + "dr/cloud/cloudDB_7";
    return zxtest::run({"sqlite3", "-batch", "-separator", "|", file, statement}).output;
  }

  std::unique_ptr<zxtest::TempHome> home_;
  ossService* service_ = nullptr;
  ge::Ref* listener_ = nullptr;
  everyObject cloud_;
  ossDBThread* thread_ = nullptr;
  KyUI::KyThreadSafeDestroy waiter_;
  std::vector<Answer> answers_;
};

TEST_F(OssDBThread, EachKindAnswersWithItsNotification) {
  // Account 7 with one series of patient "Ann".
  {
    ossDB db;
    ossSeriesRecord r;
    for (int slot = 0; slot < ossSeriesRecord::kSlotCount; ++slot) r.slots[slot] = "v" + std::to_string(slot);
    r.slots[ossSeriesRecord::kPatientName] = "Ann";
    r.size = 4096;
    int patient = 0;
    ASSERT_TRUE(db.addSeries("7", r, &patient, true, false, 0));
    // Fixed allowances replace whatever the upload left, so the expected 300 and 200 do not depend
    // on how a new account is charged.
    sql("update cloud_info set space=300,flow=200");
  }
  frame();
  const std::string studies = "{\"userid\":\"7\",\"patientID\":\"1\",\"tag\":\"share\"}";
  const std::string noPatient = "{\"userid\":\"7\",\"tag\":\"study\"}";
  const std::string answer = "{\"Status\":\"0\",\"userid\":\"7\",\"flow\":\"150\",\"time\":\"2026-01-01 00:00:00\"}";
  // The cases share one database and their order counts: the allowances case expects flow 200, and
  // the later sync answer lowers it to 150. The text of that answer also supplies the time that
  // the sync data check below expects.
  const struct {
    const char* name;
    int kind;
    std::string text;
    std::vector<Answer> expected;
  } cases[] = {
      {"patients", 0, "7", {{msg::kPatients, "", false, 1, 6}}},
      {"patients of an account without any", 0, "8", {{msg::kPatients, "", false, 0, 0}}},
      {"studies", 1, studies, {{msg::kStudies, studies, false, 1, 18}}},
      {"studies without a patient id", 1, noPatient, {{msg::kStudies, noPatient, false, 0, 0}}},
      {"allowances", 2, "7",
       {{msg::kCounts, "{\"space\":\"300\",\"flow\":\"200\",\"userid\":\"7\"}", false, -1, 0}}},
      {"sync data of no account", 3, "", {{msg::kSyncData, "", true, -1, 0}}},
      {"sync answer applied", 4, answer,
       {{msg::kCounts, "{\"space\":\"300\",\"flow\":\"150\",\"userid\":\"7\"}", false, -1, 0},
        {msg::kSyncApplied, answer, true, -1, 0}}},
      {"kind 7", 7, "7", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Answer> got = run(c.kind, c.text);
    ASSERT_EQ(c.expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.expected[i].id, got[i].id);
      EXPECT_EQ(c.expected[i].text, got[i].text);
      EXPECT_EQ(c.expected[i].scopedToService, got[i].scopedToService);
      EXPECT_EQ(c.expected[i].rows, got[i].rows);
      // An empty table has no first row, so its columns are not compared.
      if (c.expected[i].rows > 0) EXPECT_EQ(c.expected[i].columns, got[i].columns);
    }
  }

  // The sync data is the account's, behind its id.
  const std::vector<Answer> sync = run(3, "7");
  ASSERT_EQ(1u, sync.size());
  EXPECT_TRUE(sync[0].scopedToService);
  // The first 25 characters cover the id, the 19-character time, the delta and the empty traffic
  // field. The delta is 4 because the one series has 4096 bytes, and 4096 / 1024 = 4.
  EXPECT_EQ("7,2026-01-01 00:00:00,4,,", sync[0].text.substr(0, 25)) << "time, delta, no traffic";

  // A failing answer is reported empty, with nothing of it kept or announced.
  sql("create trigger refuse before update on cloud_info begin select raise(abort, 'test'); end;");
  const std::vector<Answer> failed = run(4, answer);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(msg::kSyncApplied, failed[0].id);
  EXPECT_EQ("", failed[0].text);
  EXPECT_TRUE(failed[0].scopedToService);

  // Allowances that cannot be read answer nothing.
  sql("drop trigger refuse; delete from cloud_info;");
  // Without a cloud_info row there is nothing to report, and the marker's arrival inside run()
  // shows that the request was handled and not just late.
  EXPECT_TRUE(run(2, "7").empty());
}

}  // namespace
