/*
 * Writes patient, study, series and image rows, and defines the date and id helpers the database
 * code shares. Saving a file takes two steps: findRecordIds walks down the four levels as far as
 * rows exist, then insertRecord adds the missing ones, handing each new id to the level below.
 * insertRecord and refreshImage open no transaction, so that a caller can group them with other
 * writes; saveRecord wraps insertRecord in one, and insertSeries and insertImage open their own.
 */
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "application/dicomDB.h"
#include "application/dicomDBInternal.h"
#include "application/dicomFileRecord.h"
#include "public/dcmtk/app/dcmDateTime.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyStringFunctions.h"

namespace dicomDBText {

// Zero-padded fields from the year down make the text sort in time order, which the "order by
// updateTime" selects depend on. tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives
// as 124 and 2. localtime_r fills the local struct instead of a buffer shared between threads.
std::string now(bool midnight) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  if (midnight) local.tm_hour = local.tm_min = local.tm_sec = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string stamp(const std::string& date, const std::string& time) {
  return dcmSDK::sortStamp(date, time);
}

// Any 18 digits stay below the signed 64-bit limit of about 9.2e18, so the length check is enough
// to rule out overflow. Signs, spaces and empty text are refused.
bool isId(const std::string& text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void logLine(const char* line) { KyUI::logDebug("%s", line); }

std::string dateText(const std::string& value) { return dcmSDK::displayDate(value); }

// Study and series values are never mixed: once the study date gives a text, the series values are
// ignored, even if the study has no time.
std::string shownDateTime(const std::string& studyDate, const std::string& studyTime,
                          const std::string& seriesDate, const std::string& seriesTime) {
  const std::string study = dcmSDK::displayDateTime(studyDate, studyTime);
  return study.empty() ? dcmSDK::displayDateTime(seriesDate, seriesTime) : study;
}

}  // namespace dicomDBText

namespace {

// Runs a bound select and gives the first column of its first row. false when it failed;
// found tells whether a row came back.
bool firstValue(KyUI::KyDBUtil& db, const std::string& sql, const std::vector<std::string>& params,
                std::string& value, bool& found, std::string* second = nullptr) {
  // value and second are written only when a row came back, so the caller must look at found
  // first. Passing second requires a select with two columns.
  KyUI::KyDBDataModel rows;
  if (!db.getRecords(sql, params, &rows)) return false;
  found = rows.getRowCount() > 0;
  if (found) {
    value = rows.getString(0, 0);
    if (second != nullptr) *second = rows.getString(0, 1);
  }
  return true;
}

// Gives undated files a sortable updateTime too. The caller passes now in, so that all rows of one
// record share a single clock reading.
std::string stampOrNow(const std::string& date, const std::string& time, const std::string& now) {
  const std::string s = dicomDBText::stamp(date, time);
  return s.empty() ? now : s;
}

}  // namespace

// Each level is looked up only beneath the parent just found, so the same studyUID under another
// patient does not count. A level without a row is no error: a new series of a known study returns
// true with patientFound and studyFound set and the other two false. An ID in ids means something
// only when its flag is set.
bool dicomDB::findRecordIds(const std::string& name, const std::string& patientIDHospital,
                            const std::string& studyUID, const std::string& seriesUID,
                            const std::string& imageUID, dicomRecordIds& ids) {
  if (!dbOpened_) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  // All four are reset first because the walk stops at the first level without a row and does not
  // touch the flags below it.
  ids.patientFound = ids.studyFound = ids.seriesFound = ids.imageFound = false;
  bool ok = firstValue(dbUtil_, "select ID,updateTime from patient where name=? and patientIDHospital=?",
                       {name, patientIDHospital}, ids.patientID, ids.patientFound,
                       &ids.patientUpdateTime);
  if (ok && ids.patientFound)
    ok = firstValue(dbUtil_, "select ID from study where studyUID=? and patientID=?",
                    {studyUID, ids.patientID}, ids.studyID, ids.studyFound);
  if (ok && ids.studyFound)
    ok = firstValue(dbUtil_, "select ID from series where seriesUID=? and studyID=?",
                    {seriesUID, ids.studyID}, ids.seriesID, ids.seriesFound);
  if (ok && ids.seriesFound)
    ok = firstValue(dbUtil_, "select ID from image where imageUID=? and seriesID=?",
                    {imageUID, ids.seriesID}, ids.imageID, ids.imageFound);
  if (!ok) dicomDBText::logLine("failed to search DB.");
  return ok;
}

// ids must come from findRecordIds for the same record. After a failure it may still hold ids of
// rows that the rollback removed, so they must not be used.
bool dicomDB::saveRecord(const dicomFileRecord& r, dicomRecordIds& ids) {
  if (!dbOpened_) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  // Without the transaction the rows would go in one by one, and a failure half-way would
  // leave a patient without the series of the file that made it.
  if (!dbUtil_.beginTransaction(1)) {
    dicomDBText::logLine("failed to save new dicom record to DB");
    return false;
  }
  if (!insertRecord(r, ids)) {
    dbUtil_.rollback();
    return false;
  }
  if (!dbUtil_.commit()) {
    dicomDBText::logLine("failed to save new dicom record to DB");
    dbUtil_.rollback();
    return false;
  }
  return true;
}

// Works from the parent down, because each insert needs the id of the row above. The found flags
// are left as they came, so that the caller can still tell afterwards which rows are new.
bool dicomDB::insertRecord(const dicomFileRecord& r, dicomRecordIds& ids) {
  if (!dbOpened_) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  const std::string now = dicomDBText::now();
  const std::string studyStamp = stampOrNow(r.studyDate, r.studyTime, now);
  const std::string seriesStamp = stampOrNow(r.seriesDate, r.seriesTime, now);
  auto fail = [](const char* line) {
    dicomDBText::logLine(line);
    return false;
  };
  // Inserts a row and takes its id (the integer primary key).
  auto insert = [this](const std::string& sql, const std::vector<std::string>& values,
                       std::string& id) {
    // lastInsertId belongs to the latest insert on the connection, so it is read at once, while
    // the lock keeps other inserts out.
    if (!dbUtil_.execute(sql, values)) return false;
    id = std::to_string(dbUtil_.lastInsertId());
    return true;
  };

  if (ids.patientFound) {
    // "is not" skips the write when the time is unchanged, so further files saved within the same
    // second do not rewrite the patient row. Unlike <>, it also holds for a null updateTime.
    if (!dbUtil_.execute("update patient set updateTime=? where ID=? and updateTime is not ?",
                         {now, ids.patientID, now}))
      return fail("failed to insert record into patient.");
  } else {
    if (!insert("insert into patient(name,patientIDHospital,birthday,sex,updateTime) values(?,?,?,?,?)",
                {r.name, r.patientIDHospital, r.birthday, r.sex, now}, ids.patientID))
      return fail("failed to insert record into patient.");
    ids.patientUpdateTime = now;
  }
  // A patient's updateTime is the time of saving, but a study's is its own date and time. Only a
  // study without a readable date moves forward with each save.
  if (ids.studyFound) {
    if (!dbUtil_.execute("update study set updateTime=? where ID=? and updateTime is not ?",
                         {studyStamp, ids.studyID, studyStamp}))
      return fail("failed to insert record into study.");
  } else if (!insert("insert into study(patientID,studyUID,studyIDHospital,studyDesc,date,time,updateTime) "
                     "values(?,?,?,?,?,?,?)",
                     {ids.patientID, r.studyUID, r.studyIDHospital, r.studyDesc, r.studyDate,
                      r.studyTime, studyStamp},
                     ids.studyID)) {
    return fail("failed to insert record into study.");
  }
  // The path is written on insert only. Later files of the series must therefore lie in the same
  // folder, since readers join series.path and image.file.
  if (ids.seriesFound) {
    if (!dbUtil_.execute("update series set updateTime=? where ID=? and updateTime is not ?",
                         {seriesStamp, ids.seriesID, seriesStamp}))
      return fail("failed to insert record into series.");
  } else if (!insert("insert into series(studyID,seriesUID,date,time,studyDesc,seriesDesc,updateTime,path) "
                     "values(?,?,?,?,?,?,?,?)",
                     {ids.studyID, r.seriesUID, r.seriesDate, r.seriesTime, r.studyDesc,
                      r.seriesDesc, seriesStamp, r.path},
                     ids.seriesID)) {
    return fail("failed to insert record into series.");
  }
  if (!ids.imageFound &&
      !insert("insert into image(seriesID,imageUID,instanceID,file) values(?,?,?,?)",
              {ids.seriesID, r.imageUID, r.instanceID, r.file}, ids.imageID)) {
    return fail("failed to insert record into image.");
  }
  return true;
}

// A single update without a transaction of its own, so it can run inside the one saveBatch has
// open. The row keeps its ID, imageUID and series.
bool dicomDB::refreshImage(const std::string& imageID, const dicomFileRecord& r) {
  if (!dbOpened_ || !dicomDBText::isId(imageID)) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  return dbUtil_.execute("update image set instanceID=?,file=? where ID=?",
                         {r.instanceID, r.file, imageID});
}

// The study is looked up inside the transaction that adds the series, so it cannot be deleted
// between the two steps. seriesID counts only when the result is true: it is filled before the
// commit, which can still fail.
bool dicomDB::insertSeries(const std::string& studyID, const std::string& seriesUID,
                           const std::string& date, const std::string& time,
                           const std::string& studyDesc, const std::string& seriesDesc,
                           const std::string& path, std::string& seriesID) {
  if (!dbOpened_ || !dicomDBText::isId(studyID)) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  const std::string stamp = stampOrNow(date, time, dicomDBText::now());
  if (!dbUtil_.beginTransaction(1)) return false;
  std::string found;
  bool exists = false;
  bool inserted = false;
  if (firstValue(dbUtil_, "select ID from study where ID=?", {studyID}, found, exists) && exists) {
    if (!dbUtil_.execute("insert into series(studyID,seriesUID,date,time,studyDesc,seriesDesc,updateTime,path) "
                         "values(?,?,?,?,?,?,?,?)",
                         {studyID, seriesUID, date, time, studyDesc, seriesDesc, stamp, path})) {
      dicomDBText::logLine("failed to insert record into series.");
    } else {
      inserted = firstValue(dbUtil_, "select ID from series where seriesUID=? and studyID=?",
                            {seriesUID, studyID}, seriesID, exists) && exists;
    }
  }
  // Every other outcome, a study that does not exist included, reaches the rollback, so no
  // transaction stays open.
  if (inserted && dbUtil_.commit()) return true;
  dbUtil_.rollback();
  return false;
}

bool dicomDB::insertImage(const std::string& seriesID, const std::string& imageUID,
                          const std::string& instanceID, const std::string& file) {
  if (!dbOpened_ || !dicomDBText::isId(seriesID)) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  if (!dbUtil_.beginTransaction(1)) return false;
  if (dbUtil_.execute("insert into image(seriesID,imageUID,instanceID,file) values(?,?,?,?)",
                      {seriesID, imageUID, instanceID, file}) &&
      dbUtil_.commit())
    return true;
  dbUtil_.rollback();
  return false;
}
