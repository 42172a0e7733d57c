/*
 * Runs the account database against real SQLite files, one per account id, and compares what its
 * calls return with what the sqlite3 tool finds in the same file. A typical test sets the
 * allowances with setCounts, adds series built by record, performs the step and reads the tables
 * back with sql. Notices are collected with posted(), and a call to it between setup and step
 * drops those of the setup. Sizes go in as bytes while space and flow are counted in kilobytes, so
 * many expected values come from a division by 1024.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "engine/base/Base64.h"
#include "engine/platform/UserDefault.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyDBUtil.h"
#include "tests/application/cloud/CloudDBTest.h"
#include "tests/support/Processes.h"

namespace fs = std::filesystem;
using cloudtest::CloudDBTest;
using cloudtest::counts;
using cloudtest::maskTimeStamps;
using cloudtest::Posted;

namespace {

// The schema texts as SQLite stores them when the sqlite3 tool runs the same statements.
const char* kCreateTexts =
    "create table version (ID integer primary key autoincrement,version integer);"
    "create table cloud_info(id integer primary key autoincrement,space int unsigned not null,flow "
    "int "
    "unsigned not null,sync_time datetime not null);"
    "create table cloud_flow(id integer primary key autoincrement,type tinyint not null,flow int "
    "unsigned "
    "not null,updateTime datetime not null,detail text not null,synced tinyint not null);"
    "create index cloud_flow_idx1 on cloud_flow(updateTime);"
    "create table patient (id integer primary key autoincrement,patientIDHospital TEXT NOT "
    "NULL,name TEXT "
    "NOT NULL,sex  TEXT NOT NULL,birthday TEXT NOT NULL,updateTime datetime NOT NULL,valid tinyint "
    "not "
    "null,removeTime TEXT not null);"
    "create index patient_idx1 on patient(valid,updateTime);"
    "create table study (id integer primary key autoincrement,patientID integer NOT NULL,studyUID "
    "TEXT NOT "
    "NULL,studyIDHospital TEXT NOT NULL,studyDesc TEXT NOT NULL,date TEXT NOT NULL,time TEXT NOT "
    "NULL,updateTime datetime NOT NULL,valid tinyint not null,removeTime TEXT not null);"
    "create index study_idx1 on study(patientID, valid,updateTime);"
    "create table series (id integer primary key autoincrement,studyID integer NOT NULL,seriesUID "
    "TEXT NOT "
    "NULL,seriesIDHospital TEXT NOT NULL,date TEXT NOT NULL,time TEXT NOT NULL,protocalDesc TEXT "
    "NOT "
    "NULL,seriesDesc TEXT NOT NULL,modality TEXT NOT NULL,imageDesc TEXT NOT NULL,hospital TEXT "
    "NOT "
    "NULL,updateTime datetime NOT NULL,url TEXT NOT NULL,size int unsigned NOT NULL,valid tinyint "
    "not "
    "null,removeTime TEXT not null,synced tinyint not null);"
    "create index series_idx1 on series(studyID, valid,updateTime);";

// Rows come back one per line with columns split by a bar, which is why expected texts end in a
// newline. A statement that fails also fails the test, with the tool's message.
std::string runSqlite(const std::string& path, const std::string& statement) {
  zxtest::RunResult r = zxtest::run({"sqlite3", "-batch", "-separator", "|", path, statement});
  EXPECT_EQ(0, r.exitCode) << r.output;
  return r.output;
}

// Directories are entries too, so a stray empty folder changes the set just as a stray file does.
std::set<std::string> filesUnder(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files.insert(entry.path().string());
  return files;
}

const char* kAllTables = "cloud_flow\ncloud_info\npatient\nseries\nstudy\nversion\n";
// SQLite creates sqlite_sequence by itself for autoincrement tables, so it is left out of the
// comparison.
const char* kTablesSql =
    "select name from sqlite_master where type='table' and name!='sqlite_sequence' order by name";

}  // namespace

TEST_F(CloudDBTest, RecordStartsEmptyAndKeepsLargeSizes) {
  const ossSeriesRecord empty;
  for (const std::string& text : empty.slots) EXPECT_TRUE(text.empty());
  EXPECT_EQ(0, empty.size);

  // A 5 GiB object: the size survives the record, the row and the read.
  setCounts(10 * 1024 * 1024, 0);
  // 5 << 30 is 5368709120, more than 32 bits can hold; the int64_t operand keeps the shift itself
  // from overflowing.
  ossSeriesRecord r = record(1, 1, 1, int64_t{5} << 30);
  ASSERT_TRUE(add(r));
  KyUI::KyDBDataModel found;
  ASSERT_TRUE(db_->findSeries(kUser, "name1", "pid1", "study1.1", "series1.1.1", &found));
  EXPECT_EQ("5368709120", found.getString(0, 4));
  int64_t space, flow;
  ASSERT_TRUE(db_->getCounts(kUser, &space, &flow));
  // The upload is charged in kilobytes: 5368709120 / 1024 = 5242880, which is half of the 10485760
  // set above.
  EXPECT_EQ(10 * 1024 * 1024 - 5 * 1024 * 1024, space);
  // Every slot lands in its column; the local folder is not stored.
  EXPECT_EQ("pid1|name1|sex1|birth1|1|\n",
            sql("select patientIDHospital,name,sex,birthday,valid,removeTime from patient"));
  EXPECT_EQ("1|study1.1|sid1.1|sdesc1.1|sdate1.1|stime1.1|1|\n",
            sql("select patientID,studyUID,studyIDHospital,studyDesc,date,time,valid,removeTime "
                "from study"));
  EXPECT_EQ(
      "1|series1.1.1|num1.1.1|edate1.1.1|etime1.1.1|proto1.1.1|edesc1.1.1|mod1.1.1|idesc1.1.1|"
      "inst1.1.1|url1.1.1|5368709120|1||0\n",
      sql("select studyID,seriesUID,seriesIDHospital,date,time,protocalDesc,seriesDesc,modality,"
          "imageDesc,hospital,url,size,valid,removeTime,synced from series"));
  EXPECT_EQ(
      "0\n",
      sql("select count(*) from series where seriesUID like '%folder%' or url like '%folder%'"));
}

TEST_F(CloudDBTest, NewAccountSchemaIsTheFileFormat) {
  // createTables is called directly here, so the test holds the database lock around it.
  ossDB::lock();
  ASSERT_TRUE(db_->createTables(kUser));
  ossDB::unlock();
  const std::string reference = home_->path() + "/reference.db";
  runSqlite(reference, kCreateTexts);
  // SQLite keeps the text of a create statement, spacing included, so this comparison fails on a
  // changed blank as well as on a changed column. The double blank after sex, checked next, is
  // part of that text.
  EXPECT_EQ(runSqlite(reference, ".schema"), sql(".schema"));
  EXPECT_NE(std::string::npos, sql(".schema patient").find("sex  TEXT NOT NULL"));
  EXPECT_EQ("2\n", sql("select version from version"));
  // A new account starts with one allowance row: no space, no flow and a fixed early sync time.
  EXPECT_EQ("1|0|0|2011-12-10 23:59:59\n", sql("select * from cloud_info"));
  EXPECT_EQ(db_->getFolder(), home_->path() + "/Documents/dr/cloud/");
}

TEST_F(CloudDBTest, ExistingFilesOpenAsTheirVersionAllows) {
  struct Case {
    const char* name;
    const char* before;  // run by the sqlite3 tool on a new file
    bool opens;
    const char* version;
    const char* tables;
  };
  // Version 1 is raised to 2 and gains the absent tables. Version 3 gains them too but keeps its
  // number, so a higher version is never lowered. A version table without a row makes the open
  // fail, and no table is added.
  const Case cases[] = {
      {"version 1",
       "create table version (ID integer primary key autoincrement,version integer);"
       "insert into version(version) values (1);"
       "create table patient (id integer primary key autoincrement,name TEXT,legacy TEXT);",
       true, "2\n", kAllTables},
      {"version 3",
       "create table version (ID integer primary key autoincrement,version integer);"
       "insert into version(version) values (3);",
       true, "3\n", kAllTables},
      {"version without row",
       "create table version (ID integer primary key autoincrement,version integer);", false, "",
       "version\n"},
  };
  int user = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is raised before use, so the cases get accounts 101, 102 and 103; the check
    // after the loop relies on 101 being the version 1 file.
    const std::string id = std::to_string(++user);
    fs::create_directories(db_->getFolder());
    runSqlite(file(id), c.before);
    int64_t space = -1, flow = -1;
    EXPECT_EQ(c.opens, db_->getCounts(id, &space, &flow));
    // The counts start at -1 to show that they are written in both outcomes: 0 from the new row
    // when the file opens, and 0 as well when it does not.
    EXPECT_EQ(0, space);
    EXPECT_EQ(0, flow);
    EXPECT_EQ(c.version, sql("select version from version", id));
    EXPECT_EQ(c.tables, sql(kTablesSql, id));
    KyUI::KyDBDataModel rows;
    db_->getPatients(id, &rows);
    EXPECT_EQ(0, rows.getRowCount());
  }
  // The old patient table keeps its own columns.
  EXPECT_EQ("id\nname\nlegacy\n", sql("select name from pragma_table_info('patient')", "101"));

  // Only the series table missing: it and its index come back, the other rows stay.
  ASSERT_TRUE(add(record(1, 1, 1, 0)));
  // Dropping the table also drops its index. The close that follows matters: tables are completed
  // while opening, so the next call has to open the file again.
  sql("drop table series");
  KyUI::KyDBDataModel patients;
  db_->close();
  db_->getPatients(kUser, &patients);
  EXPECT_EQ(1, patients.getRowCount());
  EXPECT_EQ(kAllTables, sql(kTablesSql));
  EXPECT_EQ("series_idx1\n",
            sql("select name from sqlite_master where type='index' and tbl_name='series'"));
}

TEST_F(CloudDBTest, AccountIdsOtherThanDigitsTouchNoFile) {
  const std::set<std::string> before = filesUnder(home_->path());
  // "7/../8" begins and ends with a digit, so a check of the ends alone would let it through as a
  // path.
  for (const char* id : {"../x", "1 2", "", "7/../8", "x"}) {
    SCOPED_TRACE(id);
    int64_t space, flow;
    EXPECT_FALSE(db_->getCounts(id, &space, &flow));
    int patient = -1;
    EXPECT_FALSE(db_->addSeries(id, record(1, 1, 1, 0), &patient, true, false, 0));
    // A refused upload leaves the caller's patient id as it was, whereas getSyncData below empties
    // the caller's text.
    EXPECT_EQ(-1, patient);
    std::string text = "x";
    db_->getSyncData(id, text);
    EXPECT_EQ("", text);
  }
  EXPECT_EQ(before, filesUnder(home_->path()));
  EXPECT_FALSE(fs::exists(home_->path() + "/Documents/dr/x"));
}

TEST_F(CloudDBTest, SwitchingAccountsKeepsEachFileApart) {
  ASSERT_TRUE(add(record(1, 1, 1, 0)));
  int patient = 0;
  ASSERT_TRUE(db_->addSeries("8", record(2, 1, 1, 0), &patient, true, false, 0));
  // Row ids are counted per file, so the first patient of account 8 gets id 1 even though account
  // 7 already has one.
  EXPECT_EQ(1, patient);
  KyUI::KyDBDataModel rows;
  db_->getPatients(kUser, &rows);
  ASSERT_EQ(1, rows.getRowCount());
  EXPECT_EQ("name1", rows.getString(0, 2));
  // The same table object is used again and must hold one row afterwards: getPatients replaces the
  // content, unlike findSeries, which appends.
  db_->getPatients("8", &rows);
  ASSERT_EQ(1, rows.getRowCount());
  EXPECT_EQ("name2", rows.getString(0, 2));
  // An empty id closes the open file and opens nothing.
  int64_t space, flow;
  EXPECT_FALSE(db_->getCounts("", &space, &flow));
  EXPECT_FALSE(db_->isOpened());
}

TEST_F(CloudDBTest, OperationsKeepTheAccountsTables) {
  // addDownloadFlow encodes the detail in the caller's string, so this value is expected both
  // there and in the stored row.
  const std::string e = ge::textEncodeToString(std::string("CT, brain"));
  // Gives the result flag, the row count and then the columns of the last row, which is the one a
  // successful search has just appended.
  const auto found = [this](const char* pid, KyUI::KyDBDataModel& rows) {
    const bool ok = db_->findSeries(kUser, "name1", pid, "study1.1", "series1.1.1", &rows);
    std::string out = std::to_string(ok) + ":" + std::to_string(rows.getRowCount());
    for (int c = 0; c < rows.getRowColumnCount(rows.getRowCount() - 1); ++c)
      out += "|" + rows.getString(rows.getRowCount() - 1, c);
    return out;
  };
  const auto space = [this] {
    int64_t s = -1, f = -1;
    return db_->getCounts(kUser, &s, &f) ? std::to_string(s) + "/" + std::to_string(f) : "failed";
  };
  const Posted ready{ossDBMessage::kCloudReady, ""};
  struct Case {
    const char* name;
    int64_t space, flow;
    std::function<std::string()> act;  // setup, posted(), the step; returns what it saw
    std::string expected;
    std::vector<Posted> posts;  // by the step
  };
  // The steps reach db_ through this when they run, so each uses the database made by the SetUp
  // call just before it. Expected texts join results without a separator: "10|1" is a return value
  // of 1 followed by the row "0|1".
  const Case cases[] = {
      {"find with another patientIDHospital",
       100,
       9,
       [&] {
         add(record(1, 1, 1, 3000));
         posted();
         KyUI::KyDBDataModel rows;
         return found("other", rows);
       },
       "0:0",
       {}},
      {"find appends to the table",
       100,
       9,
       [&] {
         add(record(1, 1, 1, 3000));
         posted();
         KyUI::KyDBDataModel rows;
         rows.addValue("kept");
         rows.endRow();
         return found("pid1", rows);
       },
       "1:2|1|1|1|url1.1.1|3000|proto1.1.1|idesc1.1.1|mod1.1.1",
       {}},
      {"upload again without rename: no row, the space still drops",
       100,
       9,
       [&] {
         add(record(1, 1, 1, 3000));
         // Marks the row as reported and old, so the second upload has something to reset. The row
         // gets synced 0 and a new time but keeps url and size 3000. Both uploads are charged:
         // 3000 / 1024 = 2 and 5000 / 1024 = 4, so 100 falls to 94.
         sql("update series set synced=1,updateTime='old'");
         posted();
         add(record(1, 1, 1, 5000));
         return sql("select count(*),synced,updateTime!='old',url,size from series") + space();
       },
       "1|0|1|url1.1.1|3000\n94/9",
       {{ossDBMessage::kCountsChanged, counts(94, 9)}}},
      {"upload again with rename: a second row",
       100,
       9,
       [&] {
         add(record(1, 1, 1, 0));
         posted();
         // With rename the repeated UID gets a suffix ending in a time stamp, masked here as T,
         // and the first row stays. The trailing 1 ends up as synced of the new row.
         add(record(1, 1, 1, 0), true, 1);
         return maskTimeStamps(sql("select seriesUID,synced from series order by id"));
       },
       "series1.1.1|0\nseries1.1.1.ac.T|1\n",
       {{ossDBMessage::kCountsChanged, counts(100, 9)}}},
      {"1,023 bytes charge nothing",
       100,
       9,
       [&] {
         posted();
         // The division drops the remainder, so 1023 bytes cost 0, yet the counts are still
         // announced.
         add(record(1, 1, 1, 1023));
         return space();
       },
       "100/9",
       {{ossDBMessage::kCountsChanged, counts(100, 9)}}},
      {"1,024 bytes charge 1",
       100,
       9,
       [&] {
         posted();
         add(record(1, 1, 1, 1024));
         return space();
       },
       "99/9",
       {{ossDBMessage::kCountsChanged, counts(99, 9)}}},
      {"space clamps at 0",
       10,
       9,
       [&] {
         posted();
         // 20480 bytes cost 20 kilobytes, more than the 10 left, and the result stops at 0.
         add(record(1, 1, 1, 20480));
         return space();
       },
       "0/9",
       {{ossDBMessage::kCountsChanged, counts(0, 9)}}},
      {"remove a never reported series",
       100,
       9,
       [&] {
         add(record(1, 1, 1, 2048));
         posted();
         // Removal gives back the 2 kilobytes charged for 2048 bytes. The row is kept with valid
         // 0, and synced becomes 1 because neither its upload nor its removal needs reporting.
         const std::string removed = std::to_string(db_->removeSeries(kUser, "1", "1", "1"));
         return removed + sql("select valid,synced from series") + space();
       },
       "10|1\n100/9",
       {{ossDBMessage::kCountsChanged, counts(100, 9)}}},
      {"remove a reported series",
       100,
       9,
       [&] {
         add(record(1, 1, 1, 2048));
         // Here the upload counts as reported, so removal must set synced back to 0 to have the
         // change reported as well.
         sql("update series set synced=1");
         posted();
         const std::string removed = std::to_string(db_->removeSeries(kUser, "1", "1", "1"));
         return removed + sql("select valid,synced from series");
       },
       "10|0\n",
       {{ossDBMessage::kCountsChanged, counts(100, 9)}}},
      {"remove cascades to emptied study, then patient",
       100,
       9,
       [&] {
         add(record(1, 1, 1, 0));
         add(record(1, 2, 1, 0));
         posted();
         // The first removal empties study 1 while study 2 keeps the patient valid. The second
         // empties study 2 and with it the patient. The third finds nothing valid, returns 0 and
         // posts nothing, hence two notices for three calls.
         std::string out = std::to_string(db_->removeSeries(kUser, "1", "1", "1"));
         out += sql("select group_concat(valid) from study") + sql("select valid from patient");
         out += std::to_string(db_->removeSeries(kUser, "1", "2", "2"));
         out += sql("select group_concat(valid) from study") + sql("select valid from patient");
         return out + std::to_string(db_->removeSeries(kUser, "1", "2", "2"));
       },
       "10,1\n1\n10,0\n0\n0",
       {{ossDBMessage::kCountsChanged, counts(100, 9)},
        {ossDBMessage::kCountsChanged, counts(100, 9)}}},
      {"remove with another study's id cascades along the series' own study",
       100,
       9,
       [&] {
         add(record(1, 1, 1, 0));
         add(record(1, 2, 1, 0));
         posted();
         // The arguments name study 2 but series 1, which belongs to study 1. Study 1 is the one
         // marked invalid, so the cascade follows the stored row and not the argument.
         const std::string removed = std::to_string(db_->removeSeries(kUser, "1", "2", "1"));
         return removed + sql("select group_concat(valid) from study") + sql("select valid from patient");
       },
       "10,1\n1\n",
       {{ossDBMessage::kCountsChanged, counts(100, 9)}}},
      {"studies of an empty id, an unknown id, a patient",
       100,
       9,
       [&] {
         // Series 2 is added before series 1 to show that rows within a study follow the series
         // number, not the upload order. The later study comes first.
         add(record(1, 1, 2, 0));
         add(record(1, 1, 1, 0));
         add(record(1, 2, 1, 0));
         posted();
         KyUI::KyDBDataModel rows;
         rows.addValue("kept");
         rows.endRow();
         // An empty patient id leaves the table untouched, so "kept" survives; the unknown id 99
         // then clears it to 0 rows.
         db_->getStudies(kUser, &rows, "");
         std::string out = rows.getString(0, 0);
         db_->getStudies(kUser, &rows, "99");
         out += std::to_string(rows.getRowCount());
         db_->getStudies(kUser, &rows, "1");
         for (int r = 0; r < rows.getRowCount(); ++r)
           out += "|" + rows.getString(r, 0) + "." + rows.getString(r, 7) + ":" +
                  std::to_string(rows.getRowColumnCount(r));
         return out;
       },
       "kept0|2.num1.2.1:18|1.num1.1.1:18|1.num1.1.2:18",
       {}},
      {"counts without a cloud_info row",
       100,
       9,
       [&] {
         sql("delete from cloud_info");
         std::string out = space();
         // The second read runs on another thread because a lock still held after the first
         // failure would block it there, while the same thread might pass. The join comes before
         // out is read again.
         std::thread other([&] { out += space(); });
         other.join();
         return out;
       },
       "failedfailed",
       {}},
      {"space on a new account announces readiness each time",
       0,
       9,
       [&] {
         posted();
         // The stored space is already 0 and stays 0, yet both calls announce counts and then
         // readiness. Having been ready before does not silence the second call.
         db_->setSpace(kUser, 0);
         db_->setSpace(kUser, 0);
         return ge::UserDefault::getInstance()->getStringForKey(
                    ge::textEncodeToString(std::string("oss_cloud_isready_7")).c_str()) +
                space();
       },
       ge::textEncodeToString(std::string("1")) + "0/9",
       {{ossDBMessage::kCountsChanged, counts(0, 9)},
        ready,
        {ossDBMessage::kCountsChanged, counts(0, 9)},
        ready}},
      {"space that cannot be stored still announces readiness",
       0,
       9,
       [&] {
         // The refused update explains the single notice: the counts did not change and are not
         // announced, but readiness does not depend on the update succeeding.
         sql("create trigger refuse before update on cloud_info begin select raise(abort, 'test'); end;");
         posted();
         db_->setSpace(kUser, 50);
         sql("drop trigger refuse");
         return space();
       },
       "0/9",
       {ready}},
      {"negative space announces nothing",
       0,
       9,
       [&] {
         posted();
         // A negative value is stored as it is, without the clamp that uploads get, and only the
         // counts are announced.
         db_->setSpace(kUser, -1);
         return space();
       },
       "-1/9",
       {{ossDBMessage::kCountsChanged, counts(-1, 9)}}},
      {"space on an account with space",
       50,
       9,
       [&] {
         posted();
         // The account already had space 50, so this is a plain change; readiness belongs to
         // accounts whose space was 0.
         db_->setSpace(kUser, 20);
         return space();
       },
       "20/9",
       {{ossDBMessage::kCountsChanged, counts(20, 9)}}},
      {"download flow clamps at 0 and records kilobytes",
       100,
       5,
       [&] {
         std::string detail = "CT, brain";
         // 10240 bytes are 10 kilobytes: the flow of 5 stops at 0, but the row records the full
         // 10. The 19 is the length of a date and time to the second.
         db_->addDownloadFlow(kUser, 10240, detail);
         detail += "|";
         return detail + sql("select type,flow,detail,synced,length(updateTime) from cloud_flow") +
                space();
       },
       e + "|2|10|" + e + "|0|19\n100/0",
       {{ossDBMessage::kCountsChanged, counts(100, 0)}}},
      {"download flow below a kilobyte",
       100,
       5,
       [&] {
         std::string detail = "x";
         // The use is still recorded, as a row with flow 0, and announced although the allowance
         // stays at 5.
         db_->addDownloadFlow(kUser, 1023, detail);
         return sql("select flow from cloud_flow") + space();
       },
       "0\n100/5",
       {{ossDBMessage::kCountsChanged, counts(100, 5)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilding the fixture by hand gives each case a new home directory and database, so row ids
    // start at 1 again and no notices carry over.
    TearDown();
    SetUp();
    setCounts(c.space, c.flow);
    // The step has to run before posted() is called, since that call collects what the step
    // announced.
    EXPECT_EQ(c.expected, c.act());
    EXPECT_EQ(c.posts, posted());
  }
}

// While another writer holds the file, the changes of several statements are refused
// whole; the new space, one statement, goes on and readiness is told all the same.
TEST_F(CloudDBTest, TransactionThatCannotBeginChangesNothing) {
  ASSERT_TRUE(add(record(1, 1, 1, 0)));
  // Space must be 0 here, or the setSpace call below would not announce readiness.
  setCounts(0, 9);
  posted();
  KyUI::KyDBUtil writer;
  ASSERT_TRUE(writer.open(file().c_str()));
  // The second connection holds its write transaction through the three calls that follow, so none
  // of them can write to the file.
  ASSERT_TRUE(writer.beginTransaction(1));
  EXPECT_FALSE(add(record(2, 1, 1, 2048)));
  db_->setSpace(kUser, 5);
  EXPECT_FALSE(db_->removeSeries(kUser, "1", "1", "1"));
  // The writer lets go before the checks and leaves nothing of its own behind, so the rows read
  // below show just what the three calls did.
  writer.rollback();
  writer.close();
  EXPECT_EQ("1\n", sql("select count(*) from patient"));
  EXPECT_EQ("1|1\n", sql("select valid,synced=0 from series"));
  // The 5 was not stored either, which is why the notices hold readiness alone and no change of
  // counts.
  EXPECT_EQ("0|9\n", sql("select space,flow from cloud_info"));
  const std::vector<Posted> ready{{ossDBMessage::kCloudReady, ""}};
  EXPECT_EQ(ready, posted());
}
