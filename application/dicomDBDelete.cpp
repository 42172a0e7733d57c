/*
 * Deletes series, studies, patients and favorites from the database, and for the first three also
 * their folders on disk. Each row method takes the database lock, deletes in one transaction and
 * collects the dropped series and their file names in a list. After the commit that list goes to
 * removeGone, which removes what no remaining row still names. The public methods wrap this and
 * log the result, except that deleting a study is queued to the database thread, and a favorite
 * loses its rows alone.
 */
#include <filesystem>
#include <map>
#include <set>

#include "application/dicomDB.h"
#include "application/dicomDBInternal.h"
#include "application/dicomDBThread.h"
#include "engine/base/Log.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/kyui/KyDBDataModel.h"

namespace fs = std::filesystem;

namespace {

void removeFolder(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);  // a folder already gone is fine
}

void removeFile(const std::string& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// A file name as a row stores it: one plain name inside its series folder.
bool plainName(const std::string& name) {
  // The explicit length 3 is needed because the set of forbidden characters ends in a zero byte,
  // which would otherwise end the string and drop out of the search.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// A stored path without its trailing "/".
std::string trimmedPath(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// One line of the program's log per deletion: what, how much, and whether it went.
void logDeletion(bool ok, const std::string& what, const std::string& counts) {
  if (ok)
    ge::log("deleted %s: %s", what.c_str(), counts.c_str());
  else
    ge::log("failed to delete %s: nothing deleted", what.c_str());
}

// The singular is used for exactly one: "0 images", "1 image", "2 images".
std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Turns a stored series path into an absolute folder ending in "/", or returns an empty string
// when the path must not be touched. Callers have to treat empty as "skip". The patient folder is
// written only on success.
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
  // The last name may lack its slash: "P/S/E/" and "P/S/E" both give three parts. "P//E/" also
  // gives three, but its empty middle part is refused below.
  if (!part.empty()) parts.push_back(part);
  if (parts.size() != 3) return std::string();
  for (const std::string& p : parts)
    if (p.empty() || p == "." || p == "..") return std::string();
  if (dicomFolder_.empty()) return std::string();
  // Neither may a link lead the folder out of the store.
  std::error_code ec;
  // The root is resolved first, so the store itself may be reached through a link. Only links
  // below it make the comparison fail. The weak form also accepts folders that no longer exist.
  const fs::path root = fs::weakly_canonical(dicomFolder_, ec);
  if (ec) return std::string();
  const fs::path target = fs::weakly_canonical(root / parts[0] / parts[1] / parts[2], ec);
  if (ec || target != root / parts[0] / parts[1] / parts[2]) return std::string();
  if (patientFolder != nullptr) *patientFolder = (root / parts[0]).string() + "/";
  return target.string() + "/";
}

// What must be remembered of a series once its rows are deleted, since the files are removed only
// after the commit.
struct dicomDB::goneSeries {
  std::string path;                // the series row's path
  std::vector<std::string> files;  // the file names of its image rows
};

size_t dicomDB::imagesOf(const std::vector<goneSeries>& gone) {
  size_t images = 0;
  for (const goneSeries& series : gone) images += series.files.size();
  return images;
}

// Runs inside the caller's transaction, and on false the caller must roll back. The file names are
// read before the image rows go, because afterwards nothing in the database lists them. A series
// joins the list only when all three statements worked.
bool dicomDB::dropSeriesRows(const std::string& seriesID, const std::string& path,
                             std::vector<goneSeries>& gone) {
  KyUI::KyDBDataModel files;
  if (!dbUtil_.getRecords("select file from image where seriesID=?", {seriesID}, &files) ||
      !dbUtil_.execute("delete from image where seriesID=?", {seriesID}) ||
      !dbUtil_.execute("delete from series where id=?", {seriesID}))
    return false;
  goneSeries series;
  series.path = path;
  for (int i = 0; i < files.getRowCount(); ++i) series.files.push_back(files.getString(i, 0));
  gone.push_back(std::move(series));
  return true;
}

// Must run after the commit, so that its queries see just the rows that remain and a failed delete
// leaves the series folders in place.
void dicomDB::removeGone(const std::vector<goneSeries>& gone, bool patientsGone) {
  // Names that map to the same folder text ("Doe^John" and "Doe John") give two patients one
  // folder, and a study sent again under a corrected name shares its series folders: what
  // a remaining row names stays. A failed query keeps everything.
  std::map<std::string, std::string> patientFolders;  // relative "P/" -> its folder
  for (const goneSeries& series : gone) {
    std::string patientFolder;
    const std::string folder = seriesFolderOf(series.path, &patientFolder);
    if (folder.empty()) continue;
    const std::string relative = trimmedPath(series.path);
    // For "Doe/St1/Se1" the key is "Doe/", slash included. A patient's further series give the
    // same key, so the folder is checked once.
    if (patientsGone) patientFolders.emplace(relative.substr(0, relative.find('/') + 1), patientFolder);
    KyUI::KyDBDataModel others, kept;
    if (!dbUtil_.getRecords("select 1 from series where rtrim(path,'/')=? limit 1", {relative}, &others))
      continue;
    // With no row left for this path the whole folder goes, including files that no image row
    // named. Otherwise files are removed one by one.
    if (others.getRowCount() == 0) {
      removeFolder(folder);
    } else if (dbUtil_.getRecords("select image.file from image,series where "
                                  "image.seriesID=series.ID and rtrim(series.path,'/')=?",
                                  {relative}, &kept)) {
      // If the deleted series listed a and b while the remaining rows list b and c, only a is
      // removed.
      std::set<std::string> named;
      for (int i = 0; i < kept.getRowCount(); ++i) named.insert(kept.getString(i, 0));
      for (const std::string& file : series.files)
        if (plainName(file) && named.count(file) == 0) removeFile(folder + file);
    }
  }
  for (const auto& [prefix, folder] : patientFolders) {
    KyUI::KyDBDataModel inside;
    // The leading part is compared literally because a LIKE pattern would treat "%" and "_" in a
    // patient's name as wildcards. The slash that ends the prefix keeps "Doe/" from matching
    // "Doe2/St1/Se1/".
    if (dbUtil_.getRecords("select 1 from series where "
                           "substr(rtrim(path,'/')||'/',1,length(?1))=?1 limit 1",
                           {prefix}, &inside) &&
        inside.getRowCount() == 0)
      removeFolder(folder);
  }
}

// The log text starts with the series id, and the row method adds the study once it has found it,
// so an early failure logs the id alone.
bool dicomDB::deleteSeries(const std::string& seriesID) {
  std::string what = "series " + seriesID;
  std::vector<goneSeries> gone;
  const bool ok = deleteSeriesRows(seriesID, &what, gone);
  logDeletion(ok, what, plural(imagesOf(gone), "image", "images"));
  return ok;
}

// Deletes the series, then its study if that has no series left, then the patient if no study is
// left. Each check follows the delete before it within the same transaction, so a patient with one
// study of one series disappears completely.
bool dicomDB::deleteSeriesRows(const std::string& seriesID, std::string* what,
                               std::vector<goneSeries>& gone) {
  if (!dicomDBText::isId(seriesID)) return false;
  // Held until the method returns, so it covers removeGone too: no thread that takes this mutex
  // can add a row between the check for remaining rows and the removal of the files.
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
  // Both values are taken out now because the next query reuses the same result object.
  const std::string studyID = rows.getString(0, 0);
  const std::string path = rows.getString(0, 1);
  if (!dbUtil_.getRecords("select patientID,studyUID from study where id=?", {studyID}, &rows) ||
      rows.getRowCount() == 0)
    return fail();
  const std::string patientID = rows.getString(0, 0);
  *what += " of study " + studyID + " (" + rows.getString(0, 1) + ")";
  if (!dropSeriesRows(seriesID, path, gone) ||
      !dbUtil_.getRecords("select id from series where studyID=?", {studyID}, &rows))
    return fail();
  if (rows.getRowCount() == 0 && !dbUtil_.execute("delete from study where id=?", {studyID}))
    return fail();
  if (!dbUtil_.getRecords("select id from study where patientID=?", {patientID}, &rows))
    return fail();
  const bool patientGone = rows.getRowCount() == 0;
  if (patientGone && !dbUtil_.execute("delete from patient where id=?", {patientID})) return fail();
  // Files are touched only past this point; a failed commit rolls back and leaves them alone.
  if (!dbUtil_.commit()) return fail();
  removeGone(gone, patientGone);
  return true;
}

// True means only that the request was queued, not that the study is gone. The rows are deleted by
// deleteStudyNow.
bool dicomDB::deleteStudy(const std::string& studyID) {
  if (!dicomDBText::isId(studyID) || !dbOpened_ || dbThread_ == nullptr) return false;
  auto* request = new dicomDBRequest();
  request->type = 5;
  request->setText(studyID);
  const bool queued = dbThread_->addRequest(request);
  request->release();
  return queued;
}

bool dicomDB::deleteStudyNow(const std::string& studyID, std::string& patientID) {
  std::string what = "study " + studyID;
  std::vector<goneSeries> gone;
  const bool ok = deleteStudyRows(studyID, patientID, &what, gone);
  logDeletion(ok, what, plural(gone.size(), "series", "series") + ", " +
                            plural(imagesOf(gone), "image", "images"));
  return ok;
}

// The patient id is an output: cleared at the start and filled as soon as the study row is found.
// An unknown study id fails.
bool dicomDB::deleteStudyRows(const std::string& studyID, std::string& patientID, std::string* what,
                              std::vector<goneSeries>& gone) {
  patientID.clear();
  if (!dicomDBText::isId(studyID)) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  if (!dbUtil_.beginTransaction(1)) return false;
  // The rollback brings the rows back, so the list of dropped series is emptied as well and cannot
  // describe series that still exist.
  auto fail = [this, &gone]() {
    dbUtil_.rollback();
    gone.clear();
    return false;
  };
  KyUI::KyDBDataModel rows, series;
  if (!dbUtil_.getRecords("select patientID,studyUID from study where id=?", {studyID}, &rows) ||
      rows.getRowCount() == 0)
    return fail();
  patientID = rows.getString(0, 0);
  *what += " (" + rows.getString(0, 1) + ")";
  if (!dbUtil_.getRecords("select id,path from series where studyID=?", {studyID}, &series))
    return fail();
  for (int i = 0; i < series.getRowCount(); ++i) {
    // As the series delete job does: the volume cache's pixel file goes first.
    rzImageSDK::rzDcmScan::removeRaw(dicomFolder_ + series.getString(i, 1));
    if (!dropSeriesRows(series.getString(i, 0), series.getString(i, 1), gone)) return fail();
  }
  if (!dbUtil_.execute("delete from study where id=?", {studyID}) ||
      !dbUtil_.getRecords("select id from study where patientID=?", {patientID}, &rows))
    return fail();
  // Checked after the study row is deleted; before that the query would still find this study and
  // the patient would never count as gone.
  const bool patientGone = rows.getRowCount() == 0;
  if (patientGone && !dbUtil_.execute("delete from patient where id=?", {patientID})) return fail();
  if (!dbUtil_.commit()) return fail();
  removeGone(gone, patientGone);
  return true;
}

bool dicomDB::deletePatient(const std::string& patientID) {
  size_t studies = 0;
  std::vector<goneSeries> gone;
  const bool ok = deletePatientRows(patientID, &studies, gone);
  logDeletion(ok, "patient " + patientID,
              plural(studies, "study", "studies") + ", " + plural(gone.size(), "series", "series") +
                  ", " + plural(imagesOf(gone), "image", "images"));
  return ok;
}

// Works downwards from the patient: the images and series of each study first, then all studies,
// then the patient. Unlike the series and study versions it does not check that the row exists, so
// an id without studies is not refused for that reason.
bool dicomDB::deletePatientRows(const std::string& patientID, size_t* studyCount,
                                std::vector<goneSeries>& gone) {
  if (!dicomDBText::isId(patientID)) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  if (!dbUtil_.beginTransaction(1)) return false;
  auto fail = [this, &gone]() {
    dbUtil_.rollback();
    gone.clear();
    return false;
  };
  KyUI::KyDBDataModel studies;
  if (!dbUtil_.getRecords("select id from study where patientID=?", {patientID}, &studies))
    return fail();
  for (int i = 0; i < studies.getRowCount(); ++i) {
    KyUI::KyDBDataModel series;
    if (!dbUtil_.getRecords("select id,path from series where studyID=?", {studies.getString(i, 0)},
                            &series))
      return fail();
    for (int k = 0; k < series.getRowCount(); ++k)
      if (!dropSeriesRows(series.getString(k, 0), series.getString(k, 1), gone)) return fail();
  }
  // The conditions run in order, so the commit is reached only when both deletes succeeded.
  if (!dbUtil_.execute("delete from study where patientID=?", {patientID}) ||
      !dbUtil_.execute("delete from patient where id=?", {patientID}) || !dbUtil_.commit())
    return fail();
  *studyCount = static_cast<size_t>(studies.getRowCount());
  // The patient row is gone here in every case, but removeGone still keeps a folder that another
  // patient's series share.
  removeGone(gone, true);
  return true;
}

// The favorite and its detail rows go together or not at all. The file that the favorite's image
// column names is left on disk.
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
