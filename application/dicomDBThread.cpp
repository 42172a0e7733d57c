/*
 * Runs queued database requests: lists of patients, studies and favorites, the description of one
 * series, file saves and study deletes. run picks the handler by the request's type; the lists
 * fill request.table, while saves answer through the request's text and table and through its
 * waiter and listener. Neighbouring saves in the queue share one transaction, with a savepoint for
 * each file, so one failing file does not undo the others. Handlers use the connection under the
 * owner's mutex and share reader_, from which tag() reads whatever file was loaded last.
 * listStudies turns on the new-series flag, and saveFile hands over list rows only while it is
 * set.
 */
#include "application/dicomDBThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "application/dicomDBInternal.h"
#include "application/dicomFileRecord.h"
#include "engine/base/Base64.h"
#include "engine/platform/PlatformPaths.h"
#include "public/dcmtk/app/dcmDateTime.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/UIJson.h"

namespace {

constexpr int kTagBuffer = 1024;

// On POSIX systems, syncing a file does not guarantee that its name in the folder reaches the
// disk; the folder needs an fsync of its own.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

dicomDBRequest::dicomDBRequest() = default;
// saveBatch releases a listener itself and sets it to null, so it is not released twice. It only
// finishes a waiter, whose reference is dropped here, as are the references of the saves it took
// from the queue.
dicomDBRequest::~dicomDBRequest() {
  if (waiter != nullptr) waiter->release();  // unfinished: "not saved"
  if (listener != nullptr) listener->release();
  for (dicomDBRequest* save : batch) save->release();
}

dicomDBThread::dicomDBThread(dicomDB* owner)
    : owner_(owner), reader_(std::make_unique<dcmSDK::dcmReader>()) {
  reader_->convertNames = dcmSDK::readerNameConversion();
}

dicomDBThread::~dicomDBThread() = default;

// Saves and deletes branch off before the lock below. saveBatch first works on the queue under
// requestMutex_ and takes the owner's mutex only after letting that go, so it does not hold both
// at once.
void dicomDBThread::run(KyUI::KyThreadRequest* r) {
  auto* request = static_cast<dicomDBRequest*>(r);
  if (request->type == 3) {
    saveBatch(*request);
    return;
  }
  if (request->type == 5) {
    // The study's patient replaces the study ID: the main thread announces it.
    std::string patientID;
    owner_->deleteStudyNow(request->getText(), patientID);
    request->setText(patientID);
    return;
  }
  // Held over the whole handler: a list runs many selects, and a save between two of them could
  // give counts that do not fit the rows. The mutex is recursive, so owner methods that lock it
  // again can be called from here.
  std::lock_guard<std::recursive_mutex> lock(owner_->mutex());
  request->table = std::make_unique<KyUI::KyDBDataModel>();
  switch (request->type) {
    case 0: listPatients(*request); break;
    case 1: listStudies(*request); break;
    case 2: describeSeries(*request); break;
    case 4: listFavorites(*request); break;
    // A type without a handler leaves a null table, which differs from a list that has no rows.
    default: request->table.reset(); break;
  }
}

// Nothing is put between the store folder and the path, so the slash must come from one of them. A
// path that already ends in a slash gives "P/S/E//file", which POSIX opens as the same file.
// Loading changes what tag() reads from then on.
bool dicomDBThread::loadSeriesFile(const std::string& path, const std::string& file) {
  const std::string full = owner_->storeFolder() + path + "/" + file;
  return reader_->loadFile(full.c_str());
}

// Reads from the file last loaded, so a loadSeriesFile that succeeded must come first. An absent
// tag gives an empty text, which callers test to choose a default or to skip the series.
std::string dicomDBThread::tag(int group, int element) {
  char text[kTagBuffer];
  if (!reader_->getTagString(group, element, text, kTagBuffer)) return std::string();
  return text;
}

// For a CT file with a tube voltage of 120 and a tube current of 200 this gives "120kV 200mA".
// Other modalities give an empty text, which still fills its column.
std::string dicomDBThread::exposureText() {
  if (tag(0x0008, 0x0060) != "CT") return std::string();
  return tag(0x0018, 0x0060) + "kV " + tag(0x0018, 0x1151) + "mA";
}

// Adds 12 values per patient: the six patient columns, the shown date, the description and folder
// of one series, and the counts of studies, series and images. Patients come most recently saved
// first.
void dicomDBThread::listPatients(dicomDBRequest& request) {
  KyUI::KyDBUtil& db = owner_->dbUtil();
  KyUI::KyDBDataModel& out = *request.table;
  KyUI::KyDBDataModel patients;
  // Rows already added are dropped, so a failure half-way gives an empty list rather than a
  // shortened one.
  auto fail = [&out]() {
    out.clear();
    dicomDBText::logLine("failed to search DB.");
  };
  if (!db.getRecords("select ID,patientIDHospital,name,birthday,sex,updateTime from patient "
                     "order by updateTime desc,ID",
                     &patients))
    return fail();
  KyUI::KyDBDataModel series, studies, seriesCount, images;
  for (int i = 0; i < patients.getRowCount(); ++i) {
    const std::vector<std::string> id{patients.getString(i, 0)};
    if (!db.getRecords("select series.updateTime,series.studyDesc,path,study.date,study.time,"
                       "series.date,series.time from patient,study,series "
                       "where patient.ID=study.patientID and study.ID=series.studyID and "
                       "patient.ID=? order by series.updateTime,series.ID",
                       id, &series))
      return fail();
    // A patient without any series is left out, as there is no date, description or folder to
    // show.
    if (series.getRowCount() == 0) continue;
    if (!db.getRecords("select count() from study where patientID=?", id, &studies) ||
        !db.getRecords("select count() from study,series where study.ID=series.studyID and "
                       "study.patientID=?",
                       id, &seriesCount) ||
        !db.getRecords("select count() from study,series,image where study.ID=series.studyID "
                       "and image.seriesID=series.ID and study.patientID=?",
                       id, &images))
      return fail();
    // Column 3 is the birthday, the only one of the six that is reformatted.
    for (int c = 0; c < 6; ++c)
      out.addValue(c == 3 ? dicomDBText::dateText(patients.getString(i, c)) : patients.getString(i, c));
    // The row shows the date of the study, as it does for a file saved while it is open;
    // the series' update time would be the time of saving for files without one.
    out.addValue(dicomDBText::shownDateTime(series.getString(0, 3), series.getString(0, 4),
                                            series.getString(0, 5), series.getString(0, 6)));
    // Row 0 is the series with the earliest updateTime, so description and folder come from that
    // one, as does the date above.
    for (int c = 1; c < 3; ++c) out.addValue(series.getString(0, c));
    out.addValue(studies.getString(0, 0));
    out.addValue(seriesCount.getString(0, 0));
    out.addValue(images.getString(0, 0));
    out.addRow();
  }
}

// Gives two kinds of rows in one table: a header of 7 values starting with "study", followed by a
// row of 13 values for each series that can be shown. A series row starts with its row id, which
// is a number, so the first value tells the kinds apart.
void dicomDBThread::listStudies(dicomDBRequest& request) {
  KyUI::KyDBUtil& db = owner_->dbUtil();
  KyUI::KyDBDataModel& out = *request.table;
  const std::string patient = request.getText();
  // Every way out passes through here, a bad patient id and a failed select included. From then on
  // saveFile supplies rows for the list.
  auto finish = [this]() { owner_->setNewSeriesFlag(true); };
  auto fail = [&]() {
    out.clear();
    dicomDBText::logLine("failed to search DB.");
    finish();
  };
  if (!dicomDBText::isId(patient)) return finish();
  KyUI::KyDBDataModel studies, series, images;
  if (!db.getRecords("select study.ID,patientID,studyIDHospital,date,time,studyDesc,"
                     "patientIDHospital from study,patient where study.patientID =patient.ID and "
                     "patientID=? order by study.updateTime desc,study.ID",
                     {patient}, &studies))
    return fail();
  for (int i = 0; i < studies.getRowCount(); ++i) {
    const std::string studyID = studies.getString(i, 0);
    if (!db.getRecords("select series.ID,series.seriesUID,series.date,series.time,seriesDesc,path "
                       "from study,series where study.ID=series.studyID and study.ID=? order by series.ID",
                       {studyID}, &series))
      return fail();
    out.addValue("study");
    out.addValue(studyID);
    out.addValue(studies.getString(i, 1));
    out.addValue(studies.getString(i, 2));
    const bool anySeries = series.getRowCount() > 0;
    // The fallback date comes from the series with the lowest ID; a study without series falls
    // back to empty texts.
    out.addValue(dicomDBText::shownDateTime(studies.getString(i, 3), studies.getString(i, 4),
                                            anySeries ? series.getString(0, 2) : "",
                                            anySeries ? series.getString(0, 3) : ""));
    out.addValue(studies.getString(i, 5));
    out.addValue(studies.getString(i, 6));
    out.addRow();
    for (int k = 0; k < series.getRowCount(); ++k) {
      if (!db.getRecords("select image.ID,imageUID,file from series,image where "
                         "image.seriesID=series.ID and series.ID=? order by image.ID",
                         {series.getString(k, 0)}, &images))
        return fail();
      // Only the first image is opened, and its tags speak for the whole series. A series without
      // images or with an unreadable first file is skipped, but the header row of its study stays.
      if (images.getRowCount() == 0 ||
          !loadSeriesFile(series.getString(k, 5), images.getString(0, 2)))
        continue;
      const std::string columns = tag(0x0028, 0x0011);
      const std::string rows = tag(0x0028, 0x0010);
      // Without both image dimensions the series is not listed either.
      if (columns.empty() || rows.empty()) continue;
      const std::string institution = tag(0x0008, 0x0080);
      const std::string modality = tag(0x0008, 0x0060);
      out.addValue(series.getString(k, 0));
      out.addValue(patient);
      out.addValue(dcmSDK::displayDateTime(series.getString(k, 2), series.getString(k, 3)));
      out.addValue(series.getString(k, 4));
      out.addValue(series.getString(k, 5));
      out.addInt(images.getRowCount());
      out.addValue(columns);
      out.addValue(rows);
      out.addValue(institution.empty() ? "Unknown Institution" : institution);
      out.addValue(modality.empty() ? "Unknown" : modality);
      out.addValue(exposureText());
      out.addValue(tag(0x0020, 0x0011));
      out.addValue(studyID);
      out.addRow();
    }
  }
  finish();
}

// The request text is JSON with seriesid and userid. A bad or unknown seriesid leaves the table
// without rows; otherwise there is one row, starting with 15 database columns.
void dicomDBThread::describeSeries(dicomDBRequest& request) {
  KyUI::KyDBUtil& db = owner_->dbUtil();
  KyUI::KyDBDataModel& out = *request.table;
  const std::string seriesID = KyUI::UIJson::getJsonString(request.getText(), "seriesid", "");
  const std::string userID = KyUI::UIJson::getJsonString(request.getText(), "userid", "");
  if (!dicomDBText::isId(seriesID)) return;
  KyUI::KyDBDataModel rows, files;
  if (!db.getRecords("select patient.name,patient.sex,patient.birthday,patient.patientIDHospital,"
                     "study.studyUID,study.studyIDHospital,study.studyDesc,study.date,study.time,"
                     "series.seriesUID,series.date,series.time,series.seriesDesc,series.path,"
                     "series.studyID from study,patient,series where study.patientID =patient.ID "
                     "and series.studyID=study.ID and series.ID=?",
                     {seriesID}, &rows)) {
    dicomDBText::logLine("failed to search DB.");
    return;
  }
  if (rows.getRowCount() == 0) return;
  for (int c = 0; c < 15; ++c) out.addValue(rows.getString(0, c));
  // Ordering by image.ID takes the image stored first, not the one with the lowest instance
  // number. Column 13 is series.path.
  if (db.getRecords("select file from image where image.seriesID=? order by image.ID", {seriesID}, &files) &&
      files.getRowCount() > 0 && loadSeriesFile(rows.getString(0, 13), files.getString(0, 0))) {
    const std::string number = tag(0x0020, 0x0011);
    const std::string institution = tag(0x0008, 0x0080);
    const std::string modality = tag(0x0008, 0x0060);
    const std::string columns = tag(0x0028, 0x0011);
    // The size is all or nothing in the text below: 512 rows and 400 columns give "512 x 400", and
    // one absent value gives an empty text.
    const std::string imageRows = columns.empty() ? std::string() : tag(0x0028, 0x0010);
    out.addValue(number.empty() ? "Unknown" : number);
    out.addValue(institution.empty() ? "Unknown Institution" : institution);
    out.addValue(modality.empty() ? "Unknown" : modality);
    out.addValue(exposureText());
    out.addValue(!columns.empty() && !imageRows.empty() ? imageRows + " x " + columns : "");
    out.addInt(files.getRowCount());
    out.addValue(imageRows);
    out.addValue(columns);
  }
  // These two close the row in either case: it has 25 values when the image file was read and 17
  // when it was not. Counted from the front their places shift by 8, so they are found reliably
  // only from the end.
  out.addValue(seriesID);
  out.addValue(userID);
  out.addRow();
}

// Works in four stages: collect the saves, work out which folders to sync, write everything in one
// transaction, then report. Results go out only after the commit, since until then any of them can
// still turn into a failure.
void dicomDBThread::saveBatch(dicomDBRequest& first) {
  {
    std::lock_guard<std::recursive_mutex> lock(requestMutex_);
    // The + 1 counts first itself. Collecting stops at the first request of another type, so that
    // no save overtakes it: with save, save, list, save in the queue, the batch becomes three
    // saves and the last one stays behind the list.
    while (first.batch.size() + 1 < kSaveBatch && !requests_.empty()) {
      auto* next = static_cast<dicomDBRequest*>(requests_.front());
      if (next->type != 3) break;
      requests_.pop_front();  // its reference passes to the batch
      first.batch.push_back(next);
    }
  }
  std::vector<dicomDBRequest*> saves{&first};
  saves.insert(saves.end(), first.batch.begin(), first.batch.end());
  using Result = dicomDBSaveListener::Result;
  // Starting from failed means that a closed database, a transaction that does not begin or a
  // savepoint that does not open needs no handling of its own.
  std::vector<Result> results(saves.size(), Result::failed);

  std::lock_guard<std::recursive_mutex> lock(owner_->mutex());
  KyUI::KyDBUtil& db = owner_->dbUtil();
  // The folders whose entries name copies that must survive a power cut, up to the store.
  std::set<std::string> folders;
  // A new folder's name is an entry in its parent, so the whole chain is needed: "P/S/E/" adds
  // itself, "P/S/", "P/" and the store folder. The set keeps each folder once, however many files
  // of a series are in the batch.
  for (dicomDBRequest* save : saves) {
    if (save->record == nullptr || save->listener == nullptr || !save->listener->durable()) continue;
    std::string folder = save->record->path;
    while (!folder.empty()) {
      folders.insert(owner_->storeFolder() + folder);
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      const size_t slash = folder.rfind('/');
      folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    }
    folders.insert(owner_->storeFolder());
  }
  const bool durable = !folders.empty();
  // SQLite does not allow the synchronous setting to change inside a transaction, so it is raised
  // before the begin and put back after the commit or rollback. One durable save raises it for the
  // whole batch.
  if (owner_->isOpened()) {
    // A durable batch commits with its log synced: its producers delete their sources next.
    if (durable) db.execute("pragma synchronous=FULL;");
    if (db.beginTransaction(1)) {
      for (size_t i = 0; i < saves.size(); ++i) {
        // If the second of three files fails after its patient row went in, only that row is
        // undone and the other two files stay. "rollback to" leaves the savepoint open, so the
        // release is needed after a failure as well.
        if (!db.execute("savepoint save;")) continue;
        bool alreadyStored = false;
        if (saveFile(*saves[i], alreadyStored)) {
          results[i] = alreadyStored ? Result::alreadyStored : Result::saved;
        } else {
          db.execute("rollback to save;");
        }
        db.execute("release save;");
      }
      // Done before the commit, so that no committed row gets to the disk ahead of the folder
      // entry of the file it names.
      for (const std::string& folder : folders) syncFolder(folder);
      if (!db.commit()) {
        dicomDBText::logLine("failed to save new dicom record to DB");
        db.rollback();
        // A failed commit undoes the whole batch, including files whose own save had succeeded.
        std::fill(results.begin(), results.end(), Result::failed);
      }
    } else {
      dicomDBText::logLine("failed to save new dicom record to DB");
    }
    if (durable) db.execute("pragma synchronous=NORMAL;");
  }
  // The owner's mutex is still held here, so a listener must not wait for another thread that
  // needs the database. A waiter learns only whether the file is stored, and alreadyStored counts
  // as yes; the listener gets the exact result.
  for (size_t i = 0; i < saves.size(); ++i) {
    dicomDBRequest& save = *saves[i];
    save.record.reset();
    if (results[i] == Result::failed) {
      // Nothing of it was kept: nothing is announced.
      save.setText(std::string());
      save.table.reset();
    }
    if (save.waiter != nullptr) save.waiter->finish(results[i] != Result::failed);
    if (save.listener != nullptr) {
      save.listener->saveFinished(results[i]);
      save.listener->release();
      save.listener = nullptr;
    }
  }
}

// Runs inside the savepoint of saveBatch, where returning false undoes everything written here. On
// success the request's text holds a JSON summary for the announcement.
bool dicomDBThread::saveFile(dicomDBRequest& request, bool& alreadyStored) {
  request.setText(std::string());
  // Taking the table out makes its return value meaningful: null when there is nothing for the
  // study list, empty for a known series, and one row for a new one.
  std::unique_ptr<KyUI::KyDBDataModel> table = std::move(request.table);
  if (table == nullptr) table = std::make_unique<KyUI::KyDBDataModel>();
  if (request.record == nullptr) return false;
  const dicomFileRecord& r = *request.record;
  dicomRecordIds ids;
  if (!owner_->findRecordIds(r.name, r.patientIDHospital, r.studyUID, r.seriesUID, r.imageUID,
                             ids)) {
    dicomDBText::logLine("failed to search DB.");
    return false;
  }
  if (ids.imageFound) {
    // The same instance again (its file was just replaced): one row, refreshed from it.
    alreadyStored = true;
    // insertRecord is not called on this path, so the update times of patient, study and series
    // stay as they are.
    if (!owner_->refreshImage(ids.imageID, r)) return false;
    request.seriesFound = true;
    request.seriesFolder = r.path;
    std::string summary;
    KyUI::UIJson::setJsonValue(summary, "dcmFolder", r.path, false);
    KyUI::UIJson::setJsonValue(summary, "replaced", "1", false);
    request.setText(summary);
    return true;
  }
  if (!owner_->insertRecord(r, ids)) {
    dicomDBText::logLine("failed to save new dicom record to DB");
    return false;
  }
  request.seriesFound = ids.seriesFound;
  request.seriesFolder = r.path;
  std::string summary;
  auto set = [&summary](const char* key, const std::string& value) {
    KyUI::UIJson::setJsonValue(summary, key, value, false);
  };
  set("patientID", ids.patientID);
  set("studyID", ids.studyID);
  set("seriesID", ids.seriesID);
  // The found flags still describe the state before the insert. The first file of a new patient
  // therefore gives studyNumber and seriesNumber "1", and a further image of the same series gives
  // "0" for both.
  const std::string studyDate = dicomDBText::shownDateTime(r.studyDate, r.studyTime, r.seriesDate, r.seriesTime);
  if (!ids.patientFound) {
    set("studyIDHospital", r.studyIDHospital);
    set("patientIDHospital", r.patientIDHospital);
    set("name", r.name);
    set("sex", r.sex);
    set("birthday", r.birthday);
    set("updateTime", ids.patientUpdateTime);
    set("studyDate", studyDate);
    set("studyDesc", r.studyDesc);
  } else if (!ids.studyFound) {
    // A new study of a known patient: the study list's new header row shows these.
    set("studyIDHospital", r.studyIDHospital);
    set("studyDate", studyDate);
    set("studyDesc", r.studyDesc);
  }
  set("studyNumber", ids.studyFound ? "0" : "1");
  set("seriesNumber", ids.seriesFound ? "0" : "1");
  set("dcmFolder", r.path);
  request.setText(summary);
  // The file's rows are already written at this point; the rest only prepares a row for the study
  // list.
  if (!owner_->getNewSeriesFlag()) return true;
  if (ids.seriesFound) {
    request.table = std::move(table);
    return true;
  }
  // These selects run inside the open transaction, so the image count includes the file just
  // inserted.
  KyUI::KyDBDataModel series, images;
  KyUI::KyDBUtil& db = owner_->dbUtil();
  if (!db.getRecords("select series.ID,series.seriesUID,series.date,series.time,seriesDesc,path "
                     "from series where series.ID=?",
                     {ids.seriesID}, &series) ||
      series.getRowCount() == 0 ||
      !db.getRecords("select image.ID,imageUID,file from series,image where "
                     "image.seriesID=series.ID and series.ID=?",
                     {ids.seriesID}, &images)) {
    // Still a success: returning false would undo a good save merely because its list row could
    // not be built.
    dicomDBText::logLine("failed to search DB.");
    return true;
  }
  table->addValue(series.getString(0, 0));
  table->addValue(dcmSDK::displayDateTime(series.getString(0, 2), series.getString(0, 3)));
  table->addValue(series.getString(0, 4));
  table->addValue(series.getString(0, 5));
  table->addInt(images.getRowCount());
  // The row has 11 values when the image file loads and only the first 5 when it does not.
  if (images.getRowCount() > 0 && loadSeriesFile(series.getString(0, 5), images.getString(0, 2))) {
    table->addValue(tag(0x0028, 0x0011));
    table->addValue(tag(0x0028, 0x0010));
    table->addValue(tag(0x0008, 0x0080));
    table->addValue(tag(0x0008, 0x0060));
    table->addValue(exposureText());
    table->addValue(tag(0x0020, 0x0011));
  }
  table->addRow();
  request.table = std::move(table);
  return true;
}

// Gives the rows marked valid, least recently updated first. A failed select leaves the table
// empty.
void dicomDBThread::listFavorites(dicomDBRequest& request) {
  KyUI::KyDBDataModel rows;
  KyUI::KyDBDataModel& out = *request.table;
  if (!owner_->dbUtil().getRecords("select ID,type,message,icon,image,updateTime,scale from "
                                   "favorite where valid=1 order by updateTime asc",
                                   &rows))
    return;
  // The image column is joined to the documents directory, so stored names must be relative to it.
  // The check keeps the joint to a single added slash.
  std::string writable = ge::PlatformPaths::documentsDirectory();
  if (writable.empty() || writable.back() != '/') writable += '/';
  for (int i = 0; i < rows.getRowCount(); ++i) {
    if (rows.getRowColumnCount(i) != 7) continue;
    out.addValue(rows.getString(i, 0));
    out.addValue(rows.getString(i, 1));
    const std::string message = rows.getString(i, 2);
    // Only messages of type "5" are stored encoded; the others pass through as they are.
    out.addValue(rows.getString(i, 1) == "5" ? ge::textDecodeToString(message) : message);
    out.addValue(rows.getString(i, 3));
    out.addValue(writable + rows.getString(i, 4));
    out.addValue(rows.getString(i, 5));
    out.addValue(rows.getString(i, 6));
    out.addRow();
  }
}
