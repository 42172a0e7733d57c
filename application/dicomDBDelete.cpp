#include <filesystem>

#include "application/dicomDB.h"
#include "application/dicomDBInternal.h"
#include "public/kyui/KyDBDataModel.h"

namespace fs = std::filesystem;

namespace {

void removeFolder(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);  // a folder already gone is fine
}

}  // namespace

std::string dicomDB::seriesFolderOf(const std::string& path, std::string* patientFolder) const {
  // A stored path is "patient/study/series/": three plain names, nothing else.
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '\0') return std::string();
    if (c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  if (parts.size() != 3) return std::string();
  for (const std::string& p : parts)
    if (p.empty() || p == "." || p == "..") return std::string();
  if (dicomFolder_.empty()) return std::string();
  // Neither may a link lead the folder out of the store.
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(dicomFolder_, ec);
  if (ec) return std::string();
  const fs::path target = fs::weakly_canonical(root / parts[0] / parts[1] / parts[2], ec);
  if (ec || target != root / parts[0] / parts[1] / parts[2]) return std::string();
  if (patientFolder != nullptr) *patientFolder = (root / parts[0]).string() + "/";
  return target.string() + "/";
}

bool dicomDB::deleteSeries(const std::string& seriesID) {
  if (!dicomDBText::isId(seriesID)) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  if (!dbUtil_.beginTransaction(1)) return false;
  KyUI::KyDBDataModel rows;
  auto fail = [this]() {
    dbUtil_.rollback();
    return false;
  };
  if (!dbUtil_.getRecords("select studyID,path from series where id=?", {seriesID}, &rows) ||
      rows.getRowCount() == 0)
    return fail();
  const std::string studyID = rows.getString(0, 0);
  const std::string path = rows.getString(0, 1);
  if (!dbUtil_.getRecords("select patientID from study where id=?", {studyID}, &rows) ||
      rows.getRowCount() == 0)
    return fail();
  const std::string patientID = rows.getString(0, 0);
  if (!dbUtil_.execute("delete from image where seriesID=?", {seriesID}) ||
      !dbUtil_.execute("delete from series where id=?", {seriesID}) ||
      !dbUtil_.getRecords("select id from series where studyID=?", {studyID}, &rows))
    return fail();
  if (rows.getRowCount() == 0 && !dbUtil_.execute("delete from study where id=?", {studyID}))
    return fail();
  if (!dbUtil_.getRecords("select id from study where patientID=?", {patientID}, &rows))
    return fail();
  const bool patientGone = rows.getRowCount() == 0;
  if (patientGone && !dbUtil_.execute("delete from patient where id=?", {patientID})) return fail();
  if (!dbUtil_.commit()) return fail();
  std::string patientFolder;
  const std::string folder = seriesFolderOf(path, &patientFolder);
  if (!folder.empty()) {
    removeFolder(folder);
    if (patientGone) removeFolder(patientFolder);
  }
  return true;
}

bool dicomDB::deletePatient(const std::string& patientID) {
  if (!dicomDBText::isId(patientID)) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  if (!dbUtil_.beginTransaction(1)) return false;
  auto fail = [this]() {
    dbUtil_.rollback();
    return false;
  };
  KyUI::KyDBDataModel studies;
  if (!dbUtil_.getRecords("select id from study where patientID=?", {patientID}, &studies))
    return fail();
  std::vector<std::string> paths;
  for (int i = 0; i < studies.getRowCount(); ++i) {
    const std::string studyID = studies.getString(i, 0);
    KyUI::KyDBDataModel series;
    if (!dbUtil_.getRecords("select id,path from series where studyID=?", {studyID}, &series))
      return fail();
    for (int k = 0; k < series.getRowCount(); ++k) {
      if (!dbUtil_.execute("delete from image where seriesID=?", {series.getString(k, 0)}))
        return fail();
      paths.push_back(series.getString(k, 1));
    }
    if (!dbUtil_.execute("delete from series where studyID=?", {studyID})) return fail();
  }
  if (!dbUtil_.execute("delete from study where patientID=?", {patientID}) ||
      !dbUtil_.execute("delete from patient where id=?", {patientID}) || !dbUtil_.commit())
    return fail();
  // Each series' own patient folder: a row may name another one than its siblings.
  std::vector<std::string> patientFolders;
  for (const std::string& path : paths) {
    std::string patientFolder;
    const std::string folder = seriesFolderOf(path, &patientFolder);
    if (folder.empty()) continue;
    removeFolder(folder);
    patientFolders.push_back(patientFolder);
  }
  for (const std::string& folder : patientFolders) removeFolder(folder);
  return true;
}

bool dicomDB::deleteFavorite(int favoriteID) {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  if (!dbUtil_.beginTransaction(1)) return false;
  const std::string id = std::to_string(favoriteID);
  if (dbUtil_.execute("delete from favorite where ID=?", {id}) &&
      dbUtil_.execute("delete from favoriteDetail where favoriteID=?", {id}) && dbUtil_.commit())
    return true;
  dbUtil_.rollback();
  return false;
}
