/*
 * Answers read-only questions about the store: the files of a series, the counts of a patient, the
 * stored paths under a folder, and tables as text. Row ids arrive as text and must pass isId
 * before they are bound, and the selects run under dbMutex_ because they share dbUtil_ with the
 * writers. A select that fails gives an empty result or false.
 */
#include "application/dicomDB.h"
#include "application/dicomDBInternal.h"
#include "engine/base/Log.h"
#include "public/kyui/KyDBDataModel.h"

// The cast makes the order numeric, so instance 2 comes before 10, and image.ID settles equal
// numbers. getMiddleImageFile relies on the same order, so the two must change together.
void dicomDB::getImageFiles(KyUI::KyDBDataModel* model, const std::string& seriesID) {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  model->clear();
  // A series ID that is not a row id is not run: it cannot name a series.
  const bool ok = dicomDBText::isId(seriesID) &&
                  dbUtil_.getRecords("select instanceID,file from image where image.seriesID=? "
                                     "order by CAST(instanceID as UNSIGNED), image.ID",
                                     {seriesID}, model);
  if (!ok) {
    model->clear();
    dicomDBText::logLine("failed to search DB.");
  }
}

std::string dicomDB::getMiddleImageFile(const std::string& seriesID) {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  if (!dicomDBText::isId(seriesID)) return std::string();
  // The row getImageFiles gives at (n - 1) / 2, without reading the others out.
  KyUI::KyDBDataModel row;
  // The offset counts from 0 and the division drops the fraction: 5 images give offset 2, 4 give
  // 1. A series without images gives offset 0 and no row, hence an empty name.
  const bool ok = dbUtil_.getRecords(
      "select file from image where seriesID=?1 order by CAST(instanceID as UNSIGNED), image.ID "
      "limit 1 offset (select (count(*) - 1) / 2 from image where seriesID=?1)",
      {seriesID}, &row);
  if (!ok) {
    dicomDBText::logLine("failed to search DB.");
    return std::string();
  }
  return row.getRowCount() > 0 ? row.getString(0, 0) : std::string();
}

// A failed select also gives false, so false alone does not prove that the patient is gone.
bool dicomDB::hasPatient(const std::string& patientID) {
  if (!dicomDBText::isId(patientID)) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  // One select is a transaction of its own: no write lock for the main thread to wait on.
  KyUI::KyDBDataModel rows;
  return dbUtil_.getRecords("select id from patient where id=?", {patientID}, &rows) &&
         rows.getRowCount() > 0;
}

// The three outputs are written only on success. An id without a patient row still succeeds with
// three zeros, since the outer select gives one row whatever the counts are; hasPatient tells the
// two cases apart.
bool dicomDB::countPatient(const std::string& patientID, unsigned* studies, unsigned* series,
                           unsigned* images) {
  if (!dicomDBText::isId(patientID)) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  // The counts of the patients request, read together.
  KyUI::KyDBDataModel rows;
  if (!dbUtil_.getRecords(
          "select (select count() from study where study.patientID=?1),"
          "(select count() from study,series where study.patientID=?1 and series.studyID=study.ID),"
          "(select count() from study,series,image where study.patientID=?1 and "
          "series.studyID=study.ID and image.seriesID=series.ID)",
          {patientID}, &rows) ||
      rows.getRowCount() == 0 || rows.getRowColumnCount(0) != 3)
    return false;
  *studies = static_cast<unsigned>(rows.getInt(0, 0));
  *series = static_cast<unsigned>(rows.getInt(0, 1));
  *images = static_cast<unsigned>(rows.getInt(0, 2));
  return true;
}

bool dicomDB::getStoredFiles(const std::string& folder, std::vector<std::string>& files) {
  files.clear();
  // Brings the folder to exactly one closing slash, so "A/B" and "A/B//" both become "A/B/" and do
  // not match "A/BC/". An empty folder stays empty and matches every stored file.
  std::string prefix = folder;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty()) prefix += '/';
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  // The prefix is compared with substr rather than like, so a % or _ in a folder name stands for
  // itself.
  KyUI::KyDBDataModel rows;
  // A path is compared as "P/S/E/" whichever form its row has.
  if (!dbUtil_.getRecords("select rtrim(series.path,'/')||'/'||image.file from image,series "
                          "where image.seriesID=series.ID and "
                          "substr(rtrim(series.path,'/')||'/',1,length(?1))=?1",
                          {prefix}, &rows)) {
    dicomDBText::logLine("failed to search DB.");
    return false;
  }
  files.reserve(static_cast<size_t>(rows.getRowCount()));
  for (int i = 0; i < rows.getRowCount(); ++i) files.push_back(rows.getString(i, 0));
  return true;
}

namespace {

// The tables of the store; dumpTable reads no other name, since a table name cannot be bound.
const char* const kStoreTables[] = {"version", "patient", "study", "series",
                               "image", "neighbor", "favorite", "favoriteDetail"};

bool isTable(const std::string& name) {
  for (const char* table : kStoreTables)
    if (name == table) return true;
  return false;
}

}  // namespace

// A row with the values a, b and c becomes "a|b|c|". A table without rows still gives its title
// line, while an unknown name or a failed select gives an empty text.
std::string dicomDB::dumpTable(const std::string& table) {
  if (!isTable(table)) return std::string();
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  KyUI::KyDBDataModel rows;
  if (!dbUtil_.getRecords("select * from " + table, &rows)) return std::string();
  std::string text = "************** " + table + " *****************\n";
  ge::log("************** %s *****************", table.c_str());
  for (int r = 0; r < rows.getRowCount(); ++r) {
    std::string line;
    for (int c = 0; c < rows.getRowColumnCount(r); ++c) line += rows.getString(r, c) + "|";
    // The row is passed as an argument, not as the format, so a % in a stored name is not read as
    // a conversion.
    ge::log("%s", line.c_str());
    text += line + "\n";
  }
  return text;
}

// Each dumpTable call locks for itself, so unless the caller holds dbMutex_, another thread can
// write between two tables.
std::string dicomDB::dumpAllTables() {
  std::string text;
  for (const char* table : {"version", "patient", "study", "series", "image", "neighbor", "favorite"})
    text += dumpTable(table);
  return text;
}
