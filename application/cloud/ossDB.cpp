/*
 * Keeps each cloud account's patients, studies, series and remaining space and flow in a database
 * file of its own. An operation first makes a Frame, which takes the process-wide lock and opens
 * the account's file, creating tables where needed. Writers then work between begin and finish,
 * queueing notifications that go out only after a successful commit. Removal marks rows invalid
 * instead of deleting them, so lookups filter on valid=1. Sizes arrive in bytes, but space and
 * flow are kept in units of 1024 bytes.
 */
#include "application/cloud/ossDB.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "application/cloud/ossDBInternal.h"
#include "application/cloud/ossSeriesRecord.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/base/Base64.h"
#include "engine/base/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIJson.h"

using KyUI::KyDBDataModel;

namespace {

// Serialises every operation of every ossDB of the process.
std::recursive_mutex processLock;

// One table's set-up: `follow` runs only straight after `create` succeeded, and each statement has
// its own failure text for the log.
struct TableSchema {
  const char* name;
  const char* create;
  const char* follow;  // initial row or index
  const char* createFailed;
  const char* followFailed;
};

// The statements are the file format: keep them exactly.
const TableSchema kTables[] = {
    {"cloud_info",
     "create table cloud_info(id integer primary key autoincrement,space int unsigned not "
     "null,flow int unsigned not null,sync_time datetime not null);",
     "insert into cloud_info(space,flow,sync_time) values(0,0,'2011-12-10 23:59:59');",
     "failed to create table 'cloud_info'.", "failed to create table 'cloud_info'."},
    {"cloud_flow",
     "create table cloud_flow(id integer primary key autoincrement,type tinyint not null,flow "
     "int unsigned not null,updateTime datetime not null,detail text not null,synced tinyint "
     "not null);",
     "create index cloud_flow_idx1 on cloud_flow(updateTime);",
     "failed to create table 'cloud_flow'.", "failed to create index."},
    {"patient",
     "create table patient (id integer primary key autoincrement,patientIDHospital TEXT NOT "
     "NULL,name TEXT NOT NULL,sex  TEXT NOT NULL,birthday TEXT NOT NULL,updateTime datetime NOT "
     "NULL,valid tinyint not null,removeTime TEXT not null);",
     "create index patient_idx1 on patient(valid,updateTime);", "failed to create table 'patient'.",
     "failed to create index."},
    {"study",
     "create table study (id integer primary key autoincrement,patientID integer NOT "
     "NULL,studyUID TEXT NOT NULL,studyIDHospital TEXT NOT NULL,studyDesc TEXT NOT NULL,date "
     "TEXT NOT NULL,time TEXT NOT NULL,updateTime datetime NOT NULL,valid tinyint not "
     "null,removeTime TEXT not null);",
     "create index study_idx1 on study(patientID, valid,updateTime);",
     "failed to create table 'study'.", "failed to create index."},
    {"series",
     "create table series (id integer primary key autoincrement,studyID integer NOT "
     "NULL,seriesUID TEXT NOT NULL,seriesIDHospital TEXT NOT NULL,date TEXT NOT NULL,time TEXT "
     "NOT NULL,protocalDesc TEXT NOT NULL,seriesDesc TEXT NOT NULL,modality TEXT NOT "
     "NULL,imageDesc TEXT NOT NULL,hospital TEXT NOT NULL,updateTime datetime NOT NULL,url "
     "TEXT NOT NULL,size int unsigned NOT NULL,valid tinyint not null,removeTime TEXT not "
     "null,synced tinyint not null);",
     "create index series_idx1 on series(studyID, valid,updateTime);",
     "failed to create table 'series'.", "failed to create index."},
};

// The emptiness test is needed because all_of is true for an empty range, and an empty id would
// otherwise name a file.
bool isAccountId(const std::string& id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

namespace ossdb {

// Never fails: text without leading digits gives 0, and a value out of range gives the nearest
// limit.
int64_t toInt64(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Reduces an id to plain decimal text before it is bound: "12abc" becomes "12" and "" becomes "0",
// which matches no row because autoincrement ids start at 1.
std::string idText(const std::string& text) { return std::to_string(toInt64(text)); }

int64_t clampAtZero(int64_t value) { return value < 0 ? 0 : value; }

}  // namespace ossdb

// The lock is taken before the file is touched and stays held even when the opening fails, since
// the destructor releases it in either case. Every operation must therefore test open() before
// using the database.
ossDB::Frame::Frame(ossDB* db, const std::string& userId) {
  lock();
  open_ = db->createTables(userId);
}

ossDB::Frame::~Frame() { unlock(); }

// No database is opened yet; that waits for the first Frame, which brings the account id.
ossDB::ossDB() {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  folder_ = files->getWritablePath() + "dr/cloud/";
  if (!files->directoryExists(folder_)) files->createDirectory(folder_);
}

// The observer goes first, so no notification reaches an object whose database is already closed.
// No other thread may still be inside an operation, as the close takes no lock.
ossDB::~ossDB() {
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  close();
}

// The mutex is recursive, so a thread that already holds it can call an operation that makes its
// own Frame, as when addSeries joins a caller's transaction.
void ossDB::lock() { processLock.lock(); }

void ossDB::unlock() { processLock.unlock(); }

void ossDB::close() {
  if (dbUtil_.isOpen()) dbUtil_.close();
  opened_ = false;
}

// Called for every Frame, so the usual case, the same account still open, returns at once. Another
// account closes the current file first. Any failure leaves opened_ false, and the next Frame then
// starts again from the opening.
bool ossDB::createTables(const std::string& userId) {
  if (opened_ && userId == userId_) return true;
  close();
  userId_ = userId;
  // The id becomes part of a file name: anything but digits could leave the folder.
  if (!isAccountId(userId_)) return false;
  // Account "1024" gets the file "cloudDB_1024", so switching accounts never mixes their rows.
  const std::string file = folder_ + "cloudDB_" + userId_;
  if (!dbUtil_.open(file.c_str())) {
    KyUI::logDebug("failed to create cloudDB");
    dbUtil_.close();
    return false;
  }
  const std::string version = std::to_string(kVersion);
  if (dbUtil_.isTableExisted("version")) {
    KyDBDataModel rows;
    if (!dbUtil_.getRecords("select version from version", &rows) || rows.getRowCount() == 0)
      return false;
    // The stored number is only raised; a file written with a higher version keeps its own.
    // Raising it alters no table, and existing tables are skipped below, so a new column would
    // need its own upgrade step here.
    if (rows.getInt(0, 0) < kVersion && !dbUtil_.execute("update version set version=" + version)) {
      KyUI::logDebug("failed to update table 'version'.");
      return false;
    }
  } else if (!dbUtil_.execute(
                 "create table version (ID integer primary key autoincrement,version integer);") ||
             !dbUtil_.execute("insert into version(version) values (" + version + ")")) {
    KyUI::logDebug("failed to create table 'version'.");
    return false;
  }
  for (const TableSchema& table : kTables) {
    // Skipping existing tables also skips their follow statement. Reopening a file thus does not
    // add a second row to cloud_info, whose updates have no where clause and whose reader takes
    // the first row.
    if (dbUtil_.isTableExisted(table.name)) continue;
    if (!dbUtil_.execute(table.create)) {
      KyUI::logDebug("%s", table.createFailed);
      return false;
    }
    if (!dbUtil_.execute(table.follow)) {
      KyUI::logDebug("%s", table.followFailed);
      return false;
    }
  }
  // Set only after every table is there, because the early return at the top trusts it without
  // further checks.
  opened_ = true;
  return true;
}

// Drops messages left from earlier work, so that finish sends only what this transaction queued.
bool ossDB::begin() {
  posts_.clear();
  return dbUtil_.beginTransaction(1);
}

// Ends the transaction in every case: a failed commit is rolled back like a failed step. Observers
// hear of new counts only once they are stored, and false means that nothing was kept.
bool ossDB::finish(bool ok) {
  if (ok && dbUtil_.commit()) {
    postCollected();
    return true;
  }
  dbUtil_.rollback();
  posts_.clear();
  return false;
}

// Only queues the message; finish sends or drops it. The account id goes along so that a receiver
// can tell whose counts these are.
void ossDB::queueCounts(int64_t space, int64_t flow) {
  std::string json;
  KyUI::UIJson::setJsonValue(json, "space", std::to_string(space), false);
  KyUI::UIJson::setJsonValue(json, "flow", std::to_string(flow), false);
  KyUI::UIJson::setJsonValue(json, "userid", userId_, false);
  posts_.push_back({ossDBMessage::kCountsChanged, json});
}

void ossDB::postCollected() {
  std::vector<Post> posts;
  // The list is emptied before sending, so an observer that calls back into this object and begins
  // a new transaction cannot change the vector being walked.
  posts.swap(posts_);
  auto* center = KyUI::KyNotificationCenter::getInstance();
  for (const Post& post : posts)
    center->postStringNotification(this, post.messageId, post.text, nullptr, true);
}

// Both outputs are written only on success, so callers set their defaults beforehand.
bool ossDB::readCounts(int64_t* space, int64_t* flow) {
  KyDBDataModel rows;
  if (!dbUtil_.getRecords("select space,flow from cloud_info", &rows) || rows.getRowCount() == 0)
    return false;
  *space = ossdb::toInt64(rows.getString(0, 0));
  *flow = ossdb::toInt64(rows.getString(0, 1));
  return true;
}

// Walks down from patient to study to series, each lookup limited to the parent just found, so the
// same study UID under another patient is not taken. False means either no match or a failed
// query.
bool ossDB::findSeries(const std::string& userId, const std::string& name,
                       const std::string& patientIDHospital, const std::string& studyUID,
                       const std::string& seriesUID, KyDBDataModel* result) {
  Frame frame(this, userId);
  if (!frame.open()) return false;
  KyDBDataModel patient, study, series;
  if (!dbUtil_.getRecords("select id from patient where valid=1 and name=? and patientIDHospital=?",
                          {name, patientIDHospital}, &patient) ||
      patient.getRowCount() == 0)
    return false;
  if (!dbUtil_.getRecords("select id from study where valid=1 and studyUID=? and patientID=?",
                          {studyUID, patient.getString(0, 0)}, &study) ||
      study.getRowCount() == 0)
    return false;
  if (!dbUtil_.getRecords("select id,url,size,protocalDesc,imageDesc,modality from series where "
                          "valid=1 and seriesUID=? and studyID=?",
                          {seriesUID, study.getString(0, 0)}, &series) ||
      series.getRowCount() == 0)
    return false;
  // The row has eight columns: patient ID, study ID, then the six of the series query in their
  // order. It is appended, so rows already in `result` stay in front of it.
  result->addValue(patient.getString(0, 0));
  result->addValue(study.getString(0, 0));
  for (int column = 0; column < 6; ++column) result->addValue(series.getString(0, column));
  result->endRow();
  return true;
}

// Finds or creates the patient, the study and the series in that order, since each insert needs
// its parent's ID, and then charges the size to the space. With ownTransaction false the caller
// must have begun the transaction and must finish it, rolling back when this returns false.
bool ossDB::addSeries(const std::string& userId, const ossSeriesRecord& record, int* patientId,
                      bool ownTransaction, bool renameOnClash, int synced) {
  Frame frame(this, userId);
  if (!frame.open()) return false;
  if (ownTransaction && !begin()) return false;
  // One time stamp serves all rows touched here. Existing patients and studies get it too, which
  // moves the patient to the end of the getPatients order.
  const std::string now = KyUI::getCurrentDateTimeString();
  const std::string* s = record.slots;
  std::string patient;
  // The lambda gives every failing step a plain return, while the transaction is still ended at
  // one place below.
  const bool ok = [&] {
    KyDBDataModel rows;
    if (!dbUtil_.getRecords(
            "select id from patient where valid=1 and name=? and patientIDHospital=?", {s[0], s[3]},
            &rows))
      return false;
    if (rows.getRowCount() == 0) {
      if (!dbUtil_.execute(
              "insert into patient(patientIDHospital,name,sex,birthday,updateTime,valid,"
              "removeTime) values(?,?,?,?,?,1,'')",
              {s[3], s[0], s[1], s[2], now}))
        return false;
      // Must be read straight after the insert, before another insert replaces the value.
      patient = std::to_string(dbUtil_.lastInsertId());
    } else {
      patient = rows.getString(0, 0);
      if (!dbUtil_.execute("update patient set updateTime=? where id=?", {now, patient}))
        return false;
    }

    std::string study;
    if (!dbUtil_.getRecords("select id from study where valid=1 and studyUID=? and patientID=?",
                            {s[4], patient}, &rows))
      return false;
    if (rows.getRowCount() == 0) {
      if (!dbUtil_.execute(
              "insert into study(patientID,studyUID,studyIDHospital,studyDesc,date,time,"
              "updateTime,valid,removeTime) values(?,?,?,?,?,?,?,1,'')",
              {patient, s[4], s[5], s[6], s[7], s[8], now}))
        return false;
      study = std::to_string(dbUtil_.lastInsertId());
    } else {
      study = rows.getString(0, 0);
      if (!dbUtil_.execute("update study set updateTime=? where id=?", {now, study})) return false;
    }

    if (!dbUtil_.getRecords("select id from series where valid=1 and seriesUID=? and studyID=?",
                            {s[9], study}, &rows))
      return false;
    // With renameOnClash, an existing "1.2.3" leads to a second series "1.2.3.ac." plus a time
    // stamp, so both uploads are kept. Without it the uid stays equal to s[9] and the existing row
    // is updated below.
    std::string uid = s[9];
    if (renameOnClash && rows.getRowCount() == 1) {
      uid += ".ac." + KyUI::getTimeStampString();
      ge::log("Series UID is changed automatically");
    }
    if (uid == s[9] && rows.getRowCount() > 0) {
      // The series is there already: it waits to be reported again, keeping its url and
      // size; the upload's size is charged all the same.
      if (!dbUtil_.execute("update series set synced=0,updateTime=? where id=?",
                           {now, rows.getString(0, 0)}))
        return false;
    } else if (!dbUtil_.execute(
                   "insert into series(studyID,seriesUID,seriesIDHospital,date,time,"
                   "protocalDesc,seriesDesc,modality,imageDesc,hospital,updateTime,url,size,"
                   "valid,removeTime,synced) values(?,?,?,?,?,?,?,?,?,?,?,?,?,1,'',?)",
                   {study, uid, s[10], s[11], s[12], s[17], s[13], s[16], s[18], s[15], now,
                    s[19], std::to_string(record.size), std::to_string(synced)})) {
      return false;
    }

    // Whole units are charged: 2,500,000 bytes take 2441 from the space. When only 2000 are left
    // the result is 0, not -441, as the column is meant to be unsigned.
    int64_t space = 0, flow = 0;
    if (!readCounts(&space, &flow)) return false;
    space = ossdb::clampAtZero(space - record.size / 1024);
    if (!dbUtil_.execute("update cloud_info set space=?", {std::to_string(space)})) return false;
    // With a caller's transaction this stays queued until that transaction's finish.
    queueCounts(space, flow);
    return true;
  }();
  // Within a caller's transaction only the steps' success is returned; nothing is committed yet.
  // The patient ID is handed out in either case, 0 when none was found, so it is to be used only
  // after a true result.
  const bool kept = ownTransaction ? finish(ok) : ok;
  *patientId = std::atoi(patient.c_str());
  return kept;
}

bool ossDB::removeSeries(const std::string& userId, const std::string& /*patientId*/,
                         const std::string& /*studyId*/, const std::string& seriesId) {
  Frame frame(this, userId);
  if (!frame.open() || !begin()) return false;
  // The study and patient are the series' own: ids of a caller cannot point the cascade
  // at rows the series does not belong to.
  const bool ok = [&] {
    KyDBDataModel rows;
    // Asking for valid=1 makes a second removal of the same series fail here, so its size is not
    // given back twice.
    if (!dbUtil_.getRecords("select series.size,series.synced,series.studyID,study.patientID from "
                            "series,study where series.id=? and series.valid=1 and "
                            "study.id=series.studyID",
                            {ossdb::idText(seriesId)}, &rows) ||
        rows.getRowCount() == 0)
      return false;
    const int64_t size = ossdb::toInt64(rows.getString(0, 0));
    const bool reported = rows.getInt(0, 1) >= 1;
    const std::string study = rows.getString(0, 2);
    const std::string patient = rows.getString(0, 3);
    // The order matters: the study's count must see the series already invalid, and the patient's
    // count the study's new state. Removing one of two series leaves both parents valid; removing
    // the last one clears the study, and the patient too if no other study is valid. A series with
    // synced at 1 or more returns to 0 so that its removal waits to be reported; one still at 0
    // goes to 1, leaving nothing to report.
    if (!dbUtil_.execute("update series set valid=0,synced=? where id=?",
                         {reported ? "0" : "1", ossdb::idText(seriesId)}) ||
        !dbUtil_.execute(
            "update study set valid=(select count(*)>0 from series where studyID=?1 and "
            "valid=1) where id=?1",
            {study}) ||
        !dbUtil_.execute(
            "update patient set valid=(select count(*)>0 from study where patientID=?1 "
            "and valid=1) where id=?1",
            {patient}))
      return false;
    int64_t space = 0, flow = 0;
    if (!readCounts(&space, &flow)) return false;
    // Gives back the same whole units that addSeries took for this size; the flow is only read,
    // for the message.
    space += size / 1024;
    if (!dbUtil_.execute("update cloud_info set space=?", {std::to_string(space)})) return false;
    queueCounts(space, flow);
    return true;
  }();
  return finish(ok);
}

// Sorted with the patient touched longest ago first. If the account cannot be opened, `result`
// keeps its old content; if the query fails, it is emptied.
void ossDB::getPatients(const std::string& userId, KyDBDataModel* result) {
  Frame frame(this, userId);
  if (!frame.open()) return;
  result->clear();
  if (!dbUtil_.getRecords("select id,patientIDHospital,name,birthday,sex,updateTime from patient "
                          "where valid=1 order by updateTime asc;",
                          result))
    result->clear();
}

// Gives one row per valid series, not per study: columns 0 to 5 repeat the study, 6 to 17 describe
// the series. Callers group rows by the study ID, which the sorting keeps together, newest study
// first. An empty patient ID returns before the lock and leaves `result` alone.
void ossDB::getStudies(const std::string& userId, KyDBDataModel* result,
                       const std::string& patientId) {
  if (patientId.empty()) return;
  Frame frame(this, userId);
  if (!frame.open()) return;
  result->clear();
  dbUtil_.getRecords(
      "select study.id,study.date,study.time,study.studyIDHospital,study.studyDesc,study.studyUID,"
      "series.id,series.seriesIDHospital,series.date,series.time,series.seriesDesc,series."
      "imageDesc,"
      "series.protocalDesc,series.seriesUID,series.hospital,series.modality,series.url,series.size "
      "from study,series where study.patientID=? and study.valid=1 and series.studyID=study.id and "
      "series.valid=1 order by study.id desc,series.seriesIDHospital asc",
      {ossdb::idText(patientId)}, result);
}

// Both values are 0 whenever false is returned, so a caller may show them without checking.
bool ossDB::getCounts(const std::string& userId, int64_t* space, int64_t* flow) {
  *space = 0;
  *flow = 0;
  Frame frame(this, userId);
  return frame.open() && readCounts(space, flow);
}

void ossDB::setSpace(const std::string& userId, int64_t space) {
  Frame frame(this, userId);
  if (!frame.open()) return;
  // One statement: it goes on, and readiness is told, even when the transaction could
  // not begin.
  begin();
  // The old space is read before the update because the test at the end compares it with the new
  // one. Going from 0 to 5120 announces readiness; going from 300 to 5120 only sends the new
  // counts.
  int64_t storedSpace = 0, flow = 0;
  if (!readCounts(&storedSpace, &flow)) {
    finish(false);
    return;
  }
  const bool updated = dbUtil_.execute("update cloud_info set space=?", {std::to_string(space)});
  if (updated) queueCounts(space, flow);
  finish(updated);
  // The web service has given the account a space: its cloud is ready, stored or not.
  if (space >= 0 && storedSpace < 1) announceReady();
}

// Works on userId_, so it must run while the caller's Frame still holds the account open. The flag
// is stored and flushed before the notification, so an observer that reads it finds it set.
void ossDB::announceReady() {
  ge::UserDefault* settings = ge::UserDefault::getInstance();
  const std::string key = ge::textEncodeToString("oss_cloud_isready_" + userId_);
  settings->setStringForKey(key.c_str(), ge::textEncodeToString(std::string("1")));
  settings->flush();
  KyUI::KyNotificationCenter::getInstance()->postNotification(this, ossDBMessage::kCloudReady,
                                                              nullptr, nullptr, true);
  KyUI::showMessageBox("Cloud service is ready", 5.0f);
  sound::SimpleAudioEngine::getInstance()->playEffect("res/waterfall.wav", false, 1.0f, 0.0f, 1.0f);
}

void ossDB::addDownloadFlow(const std::string& userId, int64_t bytes, std::string& detail) {
  Frame frame(this, userId);
  if (!frame.open()) return;
  // `detail` is encoded in place, so the caller gets back the text as stored, even when a later
  // step fails. It is left as it was only when the account could not be opened.
  detail = ge::textEncodeToString(detail);
  if (!begin()) return;
  // Rounded down: 1,536,000 bytes count as 1500, and fewer than 1024 count as 0 but still leave a
  // row in cloud_flow.
  const int64_t kb = bytes / 1024;
  int64_t space = 0, flow = 0;
  const bool ok =
      dbUtil_.execute(
          "insert into cloud_flow(type,flow,updateTime,detail,synced) values(2,?,?,?,0)",
          {std::to_string(kb), KyUI::getCurrentDateTimeString(), detail}) &&
      readCounts(&space, &flow) &&
      dbUtil_.execute("update cloud_info set flow=?",
                      {std::to_string(ossdb::clampAtZero(flow - kb))});
  // Sends the value just written, with the same lower limit of 0, rather than reading the row
  // again.
  if (ok) queueCounts(space, ossdb::clampAtZero(flow - kb));
  finish(ok);
}

// Makes no Frame and so selects no account: it prints whichever file is open at the time.
void ossDB::dumpTables() {
  for (const char* name : {"version", "cloud_info", "cloud_flow", "patient", "study", "series"})
    dumpTable(name);
}

void ossDB::dumpTable(const char* name) {
  KyDBDataModel rows;
  // A table name cannot be a bound parameter, so it is joined into the statement; dumpTables
  // passes only its own literals.
  dbUtil_.getRecords(std::string("select * from ") + name, &rows);
  ge::log("************** %s *****************", name);
  for (int row = 0; row < rows.getRowCount(); ++row) {
    std::string line;
    for (int column = 0; column < rows.getRowColumnCount(row); ++column)
      line += rows.getString(row, column) + "|";
    // The line goes through "%s" because stored text may contain percent signs.
    ge::log("%s", line.c_str());
  }
}
