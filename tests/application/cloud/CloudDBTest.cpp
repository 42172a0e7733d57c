/*
 * Implements the fixture and helpers for tests of the cloud database. SetUp() creates the database
 * under a temporary home and collects three kinds of notification, which posted() delivers and
 * hands over. The other helpers build numbered sample records and read or change the database file
 * through the sqlite3 tool.
 */
#include "tests/application/cloud/CloudDBTest.h"

#include <cctype>
#include <ostream>

#include "engine/base/Ref.h"
#include "engine/platform/UserDefault.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/support/Processes.h"

namespace cloudtest {

// Adds nothing to Ref: the object serves as the identity under which the callbacks are registered
// and later removed.
struct CloudDBTest::Observer : ge::Ref {};

std::ostream& operator<<(std::ostream& out, const Posted& p) {
  return out << p.id << " '" << p.text << "'";
}

std::string maskTimeStamps(std::string text) {
  // Masks only runs of exactly 16 digits: ".ac.1700000000000000" becomes ".ac.T", while 15 digits
  // stay as they are.
  for (size_t at = text.find(".ac."); at != std::string::npos; at = text.find(".ac.", at + 1)) {
    size_t digits = 0;
    while (at + 4 + digits < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[at + 4 + digits])))
      ++digits;
    if (digits == 16) text.replace(at + 4, digits, "T");
  }
  return text;
}

std::string counts(int64_t space, int64_t flow) {
  return "{\"space\":\"" + std::to_string(space) + "\",\"flow\":\"" + std::to_string(flow) +
         "\",\"userid\":\"7\"}";
}

void CloudDBTest::SetUp() {
  home_ = std::make_unique<zxtest::TempHome>();
  db_ = new ossDB();
  observer_ = new Observer();
  auto* center = KyUI::KyNotificationCenter::getInstance();
  for (int id :
       {ossDBMessage::kCountsChanged, ossDBMessage::kCloudReady, ossDBMessage::kPatientRemoved}) {
    center->addObserver(
        observer_, nullptr,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
          received_.push_back({messageId, data != nullptr ? data->getString() : std::string()});
        },
        id, nullptr);
  }
}

void CloudDBTest::TearDown() {
  // The callbacks capture this fixture, so they are removed before anything is released. The
  // temporary home goes last, after the objects that may use it.
  KyUI::KyNotificationCenter::getInstance()->removeObserver(observer_);
  observer_->release();
  db_->release();
  ge::UserDefault::destroyInstance();
  home_.reset();
}

std::string CloudDBTest::file(const std::string& user) const {
  return db_->getFolder() + "cloudDB_" + user;
}

std::string CloudDBTest::sql(const std::string& statement, const std::string& user) const {
  zxtest::RunResult r =
      zxtest::run({"sqlite3", "-batch", "-separator", "|", file(user), statement});
  EXPECT_EQ(0, r.exitCode) << r.output;
  return r.output;
}

std::vector<Posted> CloudDBTest::posted() {
  // Delivers what is queued before the swap, which also leaves received_ empty for the next call.
  KyUI::KyNotificationCenter::getInstance()->tick(0);
  std::vector<Posted> out;
  out.swap(received_);
  return out;
}

ossSeriesRecord CloudDBTest::record(int p, int s, int e, int64_t size) {
  ossSeriesRecord r;
  const std::string ps = std::to_string(p), ss = ps + "." + std::to_string(s),
                    es = ss + "." + std::to_string(e);
  const char* names[ossSeriesRecord::kSlotCount] = {
      "name", "sex",   "birth", "pid",   "study",  "sid",  "sdesc", "sdate", "stime", "series",
      "num",  "edate", "etime", "edesc", "folder", "inst", "mod",   "proto", "idesc", "url"};
  for (int slot = 0; slot < ossSeriesRecord::kSlotCount; ++slot) {
    // Slots of one level share a key: record(1, 2, 3) uses "1" for the patient, "1.2" for the
    // study and "1.2.3" for the series.
    const std::string& key = slot < ossSeriesRecord::kStudyUID    ? ps
                             : slot < ossSeriesRecord::kSeriesUID ? ss
                                                                  : es;
    r.slots[slot] = std::string(names[slot]) + key;
  }
  r.size = size;
  return r;
}

bool CloudDBTest::add(const ossSeriesRecord& r, bool rename, int synced) {
  int patient = -1;
  return db_->addSeries(kUser, r, &patient, true, rename, synced);
}

void CloudDBTest::setCounts(int64_t space, int64_t flow) {
  int64_t s, f;
  ASSERT_TRUE(db_->getCounts(kUser, &s, &f));
  sql("update cloud_info set space=" + std::to_string(space) + ",flow=" + std::to_string(flow));
  // Throws away the notifications so far, so that a test sees just those its own steps cause.
  posted();
}

}  // namespace cloudtest
