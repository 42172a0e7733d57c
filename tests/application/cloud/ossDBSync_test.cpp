#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "engine/base/Base64.h"
#include "public/kyui/KyDBDataModel.h"
#include "tests/support/Processes.h"
#include "public/kyui/KyNotificationCenter.h"
#include "tests/application/cloud/CloudDBTest.h"
#include "tests/support/TempDir.h"

using cloudtest::CloudDBTest;
using cloudtest::counts;
using cloudtest::maskTimeStamps;
using cloudtest::Posted;

namespace {

const char* kFirstSync = "2011-12-10 23:59:59";
const char* kAnswerTime = "2026-12-16 03:00:00";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "," : "") + parts[i];
  return out;
}

std::string E(const std::string& text) { return ge::textEncodeToString(text); }
std::string D(const std::string& text) { return ge::textDecodeToString(text); }

// The 25 fields of a series row of the web service's answer for a record.
std::vector<std::string> rowOf(const ossSeriesRecord& r) {
  std::vector<std::string> f(25, "x");
  const int slotOfField[25] = {3,  0,  1,  2,  -1, -1, 7,  8,  5,  6,  4,  -1, 10,
                               11, 12, 13, 18, 17, 9,  15, 16, 19, -1, -1, -1};
  for (int i = 0; i < 25; ++i)
    if (slotOfField[i] >= 0) f[i] = r.slots[slotOfField[i]];
  f[22] = std::to_string(r.size);
  return f;
}

// One spaceinfo block of the rows.
std::string spaceinfoOf(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> list;
  for (const auto& row : rows) list.push_back(E(join(row)));
  return E(join(list));
}

ossDB::ExistenceTest inBucket(std::set<std::string> urls) {
  return [urls](const std::string& url) { return urls.count(url) > 0; };
}

}  // namespace

TEST_F(CloudDBTest, SyncTextAndAnswers) {
  const auto apply = [this](const std::string& flowinfo, const std::string& spaceinfo,
                            const std::string& serieslist, const std::string& flowlist,
                            const ossDB::ExistenceTest& exists) {
    return db_->applySyncResult(kUser, 77, flowinfo, spaceinfo, kAnswerTime, serieslist, flowlist,
                                exists);
  };
  const auto syncText = [this] {
    std::string text;
    db_->getSyncData(kUser, text);
    return text;
  };
  const Posted answered{ossDBMessage::kCountsChanged, counts(100, 77)};
  struct Case {
    const char* name;
    std::function<std::string()> act;  // setup, posted(), the step
    std::string expected;
    std::vector<Posted> posts;
  };
  const Case cases[] = {
      {"a new account reports nothing",
       [&] { return syncText(); },
       "2011-12-10 23:59:59,0,,,,",
       {}},
      {"a new and a removed reported series cancel in the delta",
       [&] {
         add(record(1, 1, 1, 2048));
         sql("update series set synced=1");
         db_->removeSeries(kUser, "1", "1", "1");
         add(record(1, 1, 2, 3000));
         std::string download = "d";
         db_->addDownloadFlow(kUser, 4096, download);
         posted();
         const std::vector<std::string> f = split(syncText(), ',');
         std::string out =
             std::to_string(f.size()) + "|" + f[0] + "|" + f[1] + "|" + D(f[4]) + "|" + D(f[5]);
         for (const std::string& row : split(D(f[3]), ','))
           out += "|" + std::to_string(split(D(row), ',').size());
         const std::vector<std::string> flowRow = split(D(D(f[2])), ',');
         return out + "|" + flowRow[0] + "/" + flowRow[1] + "/" + flowRow[3] + "/" + flowRow[4];
       },
       std::string("6|") + kFirstSync + "|0|1,2|1|25|25|2/4/" + E("d") + "/1",
       {}},
      {"only flow and time",
       [&] {
         posted();
         const std::string applied = std::to_string(apply("", "", "", "", nullptr));
         return applied + sql("select * from cloud_info");
       },
       std::string("11|100|77|") + kAnswerTime + "\n",
       {answered}},
      {"a traffic record is known by type, flow and time",
       [&] {
         sql("insert into cloud_flow(type,flow,updateTime,detail,synced) values(1,50,'2026-01-01 "
             "10:00:00','a',1)");
         posted();
         apply("1|50|2026-01-01 10:00:00|other#1|60|2026-01-02 10:00:00|b#bad|part#1|2|3", "", "",
               "", nullptr);
         return sql("select type,flow,updateTime,detail,synced from cloud_flow order by id");
       },
       "1|50|2026-01-01 10:00:00|a|1\n1|60|2026-01-02 10:00:00|b|1\n",
       {answered}},
      {"confirmations skip 0 and text",
       [&] {
         add(record(1, 1, 1, 0));
         add(record(1, 1, 2, 0));
         std::string detail = "d";
         db_->addDownloadFlow(kUser, 0, detail);
         db_->addDownloadFlow(kUser, 0, detail);
         posted();
         apply("", "", E("0,x,2"), E("0,abc,1,"), nullptr);
         return sql("select group_concat(synced) from series") +
                sql("select group_concat(synced) from cloud_flow");
       },
       "0,1\n1,0\n",
       {answered}},
      {"a clashing series of another device is renamed",
       [&] {
         add(record(1, 1, 1, 0));
         posted();
         ossSeriesRecord other = record(1, 1, 1, 4096);
         other.slots[ossSeriesRecord::kObjectKey] = "other-url";
         apply("", spaceinfoOf({rowOf(other)}), "", "", inBucket({"other-url"}));
         return maskTimeStamps(sql("select seriesUID,url,size,synced from series order by id")) +
                sql("select count(*) from study") + sql("select space from cloud_info");
       },
       "series1.1.1|url1.1.1|0|0\nseries1.1.1.ac.T|other-url|4096|1\n1\n96\n",
       {answered, {ossDBMessage::kCountsChanged, counts(96, 77)}}},
      {"a series whose object is gone goes with its patient",
       [&] {
         add(record(1, 1, 1, 2048));
         add(record(2, 1, 1, 0));
         const std::string spaceinfo = split(syncText(), ',')[3];
         sql("update series set synced=1");
         posted();
         apply("", spaceinfo, "", "", inBucket({"url2.1.1"}));
         return sql("select group_concat(valid||synced) from series") +
                sql("select group_concat(valid) from study") +
                sql("select group_concat(valid) from patient") +
                sql("select space from cloud_info");
       },
       "01,11\n0,1\n0,1\n98\n",
       {{ossDBMessage::kCountsChanged, counts(98, 77)}, {ossDBMessage::kPatientRemoved, "1"}}},
      {"rows of other lengths, kept local series and absent objects change nothing",
       [&] {
         add(record(1, 1, 1, 0));
         posted();
         std::vector<std::string> longRow = rowOf(record(3, 1, 1, 0));
         longRow.push_back("extra");
         const std::string spaceinfo =
             spaceinfoOf({rowOf(record(1, 1, 1, 0)), rowOf(record(2, 1, 1, 0))}) + "#" +
             spaceinfoOf({longRow}) + "#" + E(E("a,b"));
         const bool ok = apply("", spaceinfo, "", "", inBucket({"url1.1.1", "url3.1.1"}));
         return std::to_string(ok) + sql("select count(*) from series") +
                sql("select count(*) from patient");
       },
       "11\n1\n",
       {answered}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    setCounts(100, 9);
    EXPECT_EQ(c.expected, c.act());
    EXPECT_EQ(c.posts, posted());
  }
}

TEST_F(CloudDBTest, AnswerFailingInTheMiddleChangesNothing) {
  setCounts(100, 9);
  ASSERT_TRUE(add(record(1, 1, 1, 2048)));
  ASSERT_TRUE(add(record(2, 1, 1, 2048)));
  std::string detail = "d";
  db_->addDownloadFlow(kUser, 1024, detail);
  std::string text;
  db_->getSyncData(kUser, text);
  const std::vector<std::string> reported = split(text, ',');
  // The answer first drops patient 2 (its object is gone), then adds series of which the
  // second insert aborts.
  sql("create trigger abort_insert before insert on series when (select count(*) from series) >= 3 "
      "begin select raise(abort, 'test'); end;");
  const auto snapshot = [this] {
    return sql("select * from cloud_info") + sql("select * from cloud_flow") +
           sql("select * from series") + sql("select * from study") + sql("select * from patient");
  };
  const std::string before = snapshot();
  posted();
  const std::string spaceinfo = spaceinfoOf(
      {rowOf(record(2, 1, 1, 0)), rowOf(record(5, 1, 1, 0)), rowOf(record(6, 1, 1, 0))});
  EXPECT_FALSE(db_->applySyncResult(kUser, 55, "2|10|2026-01-01 00:00:00|x", spaceinfo, kAnswerTime,
                                    reported[4], reported[5],
                                    inBucket({"url1.1.1", "url5.1.1", "url6.1.1"})));
  EXPECT_EQ(before, snapshot());
  EXPECT_EQ(std::vector<Posted>{}, posted());
  // Without the trigger the same answer goes through whole.
  sql("drop trigger abort_insert");
  EXPECT_TRUE(db_->applySyncResult(kUser, 55, "2|10|2026-01-01 00:00:00|x", spaceinfo, kAnswerTime,
                                   reported[4], reported[5],
                                   inBucket({"url1.1.1", "url5.1.1", "url6.1.1"})));
  EXPECT_EQ("11,01,11,11\n", sql("select group_concat(valid||synced) from series"));
  EXPECT_EQ(std::string("96|55|") + kAnswerTime + "\n",
            sql("select space,flow,sync_time from cloud_info"));
}

TEST_F(CloudDBTest, SyncTextOfOneDeviceIsAnotherDevicesAnswer) {
  ossSeriesRecord r = record(1, 1, 1, 3000);
  r.slots[ossSeriesRecord::kSeriesDesc] = "CT, contrast";
  r.slots[ossSeriesRecord::kStudyDesc] = "head #2 | neck";
  r.slots[ossSeriesRecord::kPatientName] = "!zx!not encoded";
  ASSERT_TRUE(add(r));
  std::string text;
  db_->getSyncData(kUser, text);
  const std::vector<std::string> fields = split(text, ',');
  ASSERT_EQ(6u, fields.size());

  auto otherHome = std::make_unique<zxtest::TempHome>();
  ossDB* deviceB = new ossDB();
  ASSERT_NE(db_->getFolder(), deviceB->getFolder());
  EXPECT_TRUE(deviceB->applySyncResult(kUser, 1, "", fields[3], kAnswerTime, "", "",
                                       inBucket({"url1.1.1"})));
  KyUI::KyDBDataModel rows;
  deviceB->getPatients(kUser, &rows);
  ASSERT_EQ(1, rows.getRowCount());
  EXPECT_EQ("!zx!not encoded", rows.getString(0, 2));
  deviceB->getStudies(kUser, &rows, rows.getString(0, 0));
  ASSERT_EQ(1, rows.getRowCount());
  EXPECT_EQ("head #2 | neck", rows.getString(0, 4));
  EXPECT_EQ("CT, contrast", rows.getString(0, 10));
  EXPECT_EQ("url1.1.1", rows.getString(0, 16));
  EXPECT_EQ("3000", rows.getString(0, 17));
  deviceB->release();
  otherHome.reset();
}

// The existence tests run inside the sync's transaction: while one is asked, no other
// connection may begin to write (a removal of this device cannot fall between the test and
// what the sync does with its answer).
TEST_F(CloudDBTest, ExistenceTestsRunInsideTheSyncsTransaction) {
  setCounts(100, 9);
  ossSeriesRecord r = record(1, 1, 1, 0);
  const std::string spaceinfo = spaceinfoOf({rowOf(r)});
  std::string writer;
  int asked = 0;
  EXPECT_TRUE(db_->applySyncResult(kUser, 9, "", spaceinfo, kAnswerTime, "", "", [&](const std::string&) {
    ++asked;
    zxtest::RunResult other = zxtest::run({"sqlite3", "-batch", file(), "begin immediate; rollback;"});
    writer = other.output;
    return true;
  }));
  EXPECT_EQ(1, asked);
  EXPECT_NE(std::string::npos, writer.find("locked")) << writer;
  EXPECT_EQ("1\n", sql("select count(*) from series"));
}

TEST_F(CloudDBTest, ThreeObjectsOnOneFileFromFourThreads) {
  setCounts(1000000, 1000);
  ossDB* objects[3] = {new ossDB(), new ossDB(), new ossDB()};
  std::atomic<int> running{3};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the worker: uploads, removals, traffic
    for (int i = 1; i <= 30; ++i) {
      int patient = 0;
      objects[0]->addSeries(kUser, record(i % 4, i % 3, i, 1024 * i), &patient, true, false, 0);
      if (i % 5 == 0) objects[0]->removeSeries(kUser, "", "", std::to_string(i - 2));
      std::string detail = "t" + std::to_string(i);
      objects[0]->addDownloadFlow(kUser, 2048, detail);
    }
    --running;
  });
  threads.emplace_back([&] {  // the database thread: syncs and lists
    for (int i = 0; i < 15; ++i) {
      std::string text;
      objects[1]->getSyncData(kUser, text);
      const std::vector<std::string> f = split(text, ',');
      if (f.size() == 6)
        objects[1]->applySyncResult(kUser, 900, "", f[3], kAnswerTime, f[4], f[5],
                                    [](const std::string& url) { return url.size() % 2 == 0; });
      KyUI::KyDBDataModel rows;
      objects[1]->getPatients(kUser, &rows);
      if (rows.getRowCount() > 0) objects[1]->getStudies(kUser, &rows, rows.getString(0, 0));
    }
    --running;
  });
  threads.emplace_back([&] {  // the service: counts and space
    for (int i = 0; i < 40; ++i) {
      int64_t space, flow;
      objects[2]->getCounts(kUser, &space, &flow);
      if (i % 10 == 0) objects[2]->setSpace(kUser, 5000 + i);
    }
    --running;
  });
  // The fourth: the main thread delivering what the others post.
  while (running > 0) {
    posted();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& t : threads) t.join();
  for (ossDB* object : objects) object->release();
  posted();
  EXPECT_EQ("ok\n", sql("pragma integrity_check"));
  EXPECT_EQ("0\n", sql("select count(*) from series s join study t on s.studyID=t.id where "
                       "s.valid=1 and t.valid=0"));
}
