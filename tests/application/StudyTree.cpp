/*
 * Test support that drives a real study database without a window: a fixture owns the scheduler,
 * the temporary home and the database object, and free functions make the input. Requests are
 * answered through callbacks while the test pumps frames, so each query method queues its request,
 * pumps until an answer arrives and returns the rows as plain strings. Records reach the database
 * either as posted notifications or as CT files written to disk, and sql reads the stored result
 * past the database object.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/application/StudyTree.h"

#include "application/dicomFileRecord.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"

namespace apptest {

// The column count is asked for row by row because one answer can mix lengths, as study rows and
// their series rows do.
Rows rowsOf(const KyUI::KyDBDataModel& table) {
  Rows rows;
  for (int r = 0; r < table.getRowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < table.getRowColumnCount(r); ++c) row.push_back(table.getString(r, c));
    rows.push_back(row);
  }
  return rows;
}

// The home must exist and the main scheduler be installed before openDB, which creates its
// database under that home.
void StudyDBTest::SetUp() {
  home_ = std::make_unique<zxtest::TempHome>();
  ge::PoolManager::getInstance();
  scheduler_ = new ge::Scheduler();
  KyUI::setMainScheduler(scheduler_);
  frame();
  openDB();
}

// Also serves as a restart in the middle of a test: the home stays, so the new object finds the
// data of the closed one. A failed ASSERT leaves only this method, not the calling test.
void StudyDBTest::openDB() {
  if (db_ != nullptr) {
    db_->close();
    db_->release();
  }
  db_ = new dicomDB();
  ASSERT_TRUE(db_->init());
  // Address and port are set before opening, and each call picks a new free port.
  db_->setServerBindAddress("127.0.0.1");
  storePort_ = zxtest::freeLoopbackPort();
  db_->openDatabase(std::to_string(storePort_));
  dicomFolder_ = db_->getDicomFolder();
}

void StudyDBTest::TearDown() {
  if (db_ != nullptr) {
    db_->close();
    db_->release();
    db_ = nullptr;
  }
  KyUI::setMainScheduler(nullptr);
  KyUI::KyNotificationCenter::destroyInstance();
  // The fixture's own reference keeps the scheduler usable after it is uninstalled. The home goes
  // last, once the database with files in it is closed.
  scheduler_->update(0.016f);
  scheduler_->release();
  ge::PoolManager::getInstance()->getMainPool()->clear();
  home_.reset();
}

void StudyDBTest::frame() {
  scheduler_->update(0.016f);
  ge::PoolManager::getInstance()->getMainPool()->clear();
}

Rows StudyDBTest::patients() {
  // Two frames hand pending 2014 posts to the thread; the list queued after them comes
  // back after their saves.
  frame();
  frame();
  Rows rows;
  bool done = false;
  db_->requestPatients([&](KyUI::KyDBDataModel* table) {
    rows = rowsOf(*table);
    done = true;
  });
  // An empty list is not delivered: then the thread going idle ends the wait.
  pumpUntil([&] { return done; });
  return rows;
}

Rows StudyDBTest::studies(const std::string& patientID, bool* delivered) {
  Rows rows;
  bool done = false;
  int marker = 0;
  db_->requestStudies([&](KyUI::KyDBDataModel* table) {
    rows = rowsOf(*table);
    done = true;
  }, patientID, &marker);
  // The patient list queued behind it comes back after it (the store holds a patient).
  bool barrier = false;
  // Waiting on done would not end early if the studies request brought no callback, so the patient
  // list serves as the end mark.
  db_->requestPatients([&](KyUI::KyDBDataModel*) { barrier = true; });
  pumpUntil([&] { return barrier; });
  if (delivered != nullptr) *delivered = done;
  return rows;
}

Rows StudyDBTest::series(const std::string& json, bool* delivered) {
  Rows rows;
  bool done = false;
  int marker = 0;
  db_->requestSeries([&](KyUI::KyDBDataModel* table) {
    rows = rowsOf(*table);
    done = true;
  }, json, &marker);
  // There is no end mark here: a request without a callback takes the full 60 seconds of
  // pumpUntil, then gives no rows and delivered false.
  pumpUntil([&] { return done; });
  if (delivered != nullptr) *delivered = done;
  return rows;
}

// The folder is joined to the file name as it stands, so it must end in a separator. EXPECT is
// used since ASSERT cannot return from a function with a result; after a failure the tool's output
// is still returned.
std::string StudyDBTest::sql(const std::string& statement) const {
  zxtest::RunResult r = zxtest::run({"sqlite3", "-batch", "-separator", "|", dicomFolder_ + "dicomDB", statement});
  EXPECT_EQ(0, r.exitCode) << r.output;
  return r.output;
}

void StudyDBTest::postRecord(const dicomFileRecord& record) {
  auto* data = new KyUI::KyNotificationData();
  // Delivery happens in a later frame, so the notification carries a copy and the caller's record
  // may be gone by then.
  data->setData(new dicomFileRecord(record));
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, dicomDBMessage::kFileStored,
                                                              data, nullptr, true);
  data->release();
}

// The indices make every value predictable: record(1, 2, 3, 4) has an image UID ending in
// .1.2.3.4, study time 101112, series time 101213, instance 5 and path P1/S2/E3/. Study and series
// indices must stay within 0 to 9 to keep the times at six digits.
dicomFileRecord StudyDBTest::record(int p, int s, int e, int i) {
  dicomFileRecord r;
  const std::string root = "1.2.826.0.1.3680043.10.511.9." + std::to_string(p);
  dicomFileRecord::set(r.modality, "CT");
  dicomFileRecord::set(r.name, "Patient^" + std::to_string(p));
  dicomFileRecord::set(r.patientIDHospital, "ID" + std::to_string(p));
  dicomFileRecord::set(r.studyUID, root + "." + std::to_string(s));
  dicomFileRecord::set(r.seriesUID, root + "." + std::to_string(s) + "." + std::to_string(e));
  dicomFileRecord::set(r.imageUID, root + "." + std::to_string(s) + "." + std::to_string(e) + "." +
                                       std::to_string(i));
  dicomFileRecord::set(r.studyDate, "20240102");
  dicomFileRecord::set(r.studyTime, "10111" + std::to_string(s));
  dicomFileRecord::set(r.seriesDate, "20240102");
  dicomFileRecord::set(r.seriesTime, "10121" + std::to_string(e));
  dicomFileRecord::set(r.studyDesc, "Chest");
  dicomFileRecord::set(r.seriesDesc, "Axial " + std::to_string(e));
  dicomFileRecord::set(r.birthday, "19700101");
  dicomFileRecord::set(r.sex, "F");
  dicomFileRecord::set(r.instanceID, std::to_string(i + 1));
  dicomFileRecord::set(r.file, "f" + std::to_string(i));
  dicomFileRecord::set(r.path, "P" + std::to_string(p) + "/S" + std::to_string(s) + "/E" +
                                   std::to_string(e) + "/");
  return r;
}

// Files are listed by patient, then study, then series: 2 patients, 1 study, 3 series and 4 images
// give 6 folders and 24 files. The UID root differs from that of record, so both kinds of data can
// share a database.
std::vector<std::string> writeTree(const std::string& dir, int patients, int studies, int series,
                                   int images) {
  std::vector<std::string> files;
  for (int p = 0; p < patients; ++p) {
    for (int s = 0; s < studies; ++s) {
      for (int e = 0; e < series; ++e) {
        zxdcm::CtSeries ct;
        ct.patientName = "Tree^Patient" + std::to_string(p);
        ct.patientID = "T" + std::to_string(p);
        ct.studyUID = "1.2.826.0.1.3680043.10.511.7." + std::to_string(p) + "." + std::to_string(s);
        // The series UID counts from 1 while its folder counts from 0: folder E0 holds the series
        // ending in .1.
        ct.seriesUID = ct.studyUID + "." + std::to_string(e + 1);
        ct.rows = ct.columns = 16;
        const std::string folder = dir + "/P" + std::to_string(p) + "/S" + std::to_string(s) +
                                   "/E" + std::to_string(e);
        std::filesystem::create_directories(folder);
        std::vector<std::string> written =
            zxdcm::writeCtSeries(folder, ct, images, zxdcm::Encoding::ExplicitLittle);
        files.insert(files.end(), written.begin(), written.end());
      }
    }
  }
  return files;
}

}  // namespace apptest
