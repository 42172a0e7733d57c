// Import of N small images (copy into the store, index, save) against a plain loop that
// copies the same files and reads their headers with DCMTK; listing N patients against
// the same statements run through the sqlite3 library directly. Both at N = 1,000 and
// 10,000, so the figures also show how each grows. Counters: files (or patients) per
// second of ours and of the reference, and their ratio.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "application/dicomDB.h"
#include "application/dicomFileRecord.h"
#include "application/importDcm.h"
#include "bench/public/dcmtk/app/BenchSupport.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A fresh home for the store, removed at the end.
struct Home {
  Home() {
    char pattern[] = "/tmp/zxbench-app-XXXXXX";
    root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root + "/Documents").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
};

// The main loop the database needs, with an opened store.
struct Store {
  Store() {
    ge::PoolManager::getInstance();
    scheduler = new ge::Scheduler();
    KyUI::setMainScheduler(scheduler);
    frame();
    db = new dicomDB();
    db->init();
    db->setServerBindAddress("127.0.0.1");
    db->openDatabase(std::to_string(zxbench::freePort()));
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        counter, nullptr,
        [this](ge::Ref*, int, KyUI::KyNotificationData*) { ++saved; },
        dicomDBMessage::kRecordSaved, nullptr);
  }
  ~Store() {
    KyUI::KyNotificationCenter::getInstance()->removeObserver(counter);
    counter->release();
    db->close();
    db->release();
    KyUI::setMainScheduler(nullptr);
    KyUI::KyNotificationCenter::destroyInstance();
    scheduler->update(0.016f);
    scheduler->release();
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }
  void frame() {
    scheduler->update(0.016f);
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }
  ge::Scheduler* scheduler = nullptr;
  dicomDB* db = nullptr;
  KyUI::KyNotificationData* counter = new KyUI::KyNotificationData();
  long saved = 0;
};

// n small CT images: 10 patients, 10 studies each, series of up to 100 images.
std::vector<std::string> writeImages(const std::string& dir, int n) {
  std::vector<std::string> files;
  for (int i = 0; i < n; ++i) {
    const int patient = i % 10, study = (i / 10) % 10, series = i / 1000;
    const std::string folder = dir + "/p" + std::to_string(patient) + "/s" + std::to_string(study);
    fs::create_directories(folder);
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    const std::string root = "1.2.826.0.1.3680043.10.511.8." + std::to_string(patient);
    const std::string studyUID = root + "." + std::to_string(study);
    const std::string seriesUID = studyUID + "." + std::to_string(series);
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, (seriesUID + "." + std::to_string(i)).c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, studyUID.c_str());
    ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUID.c_str());
    ds->putAndInsertString(DCM_PatientName, ("Bench^" + std::to_string(patient)).c_str());
    ds->putAndInsertString(DCM_PatientID, std::to_string(patient).c_str());
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_StudyDate, "20240102");
    ds->putAndInsertString(DCM_StudyTime, "101112");
    ds->putAndInsertString(DCM_InstanceNumber, std::to_string(i).c_str());
    ds->putAndInsertUint16(DCM_Rows, 8);
    ds->putAndInsertUint16(DCM_Columns, 8);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    std::vector<Uint16> pixels(64, static_cast<Uint16>(i));
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
    const std::string path = folder + "/" + std::to_string(i) + ".dcm";
    ff.saveFile(path.c_str(), EXS_LittleEndianExplicit);
    files.push_back(path);
  }
  return files;
}

// The reference: copy every file and read its header elements with DCMTK.
double copyAndReadHeaders(const std::vector<std::string>& files, const std::string& target) {
  fs::create_directories(target);
  const auto start = Clock::now();
  int i = 0;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(target + "/" + std::to_string(i++), std::ios::binary).write(bytes.data(), bytes.size());
    DcmFileFormat ff;
    ff.loadFile(file.c_str());
    OFString value;
    for (const DcmTagKey& key : {DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_PatientName,
                                 DCM_PatientID, DCM_SOPInstanceUID, DCM_InstanceNumber})
      ff.getDataset()->findAndGetOFString(key, value);
  }
  return seconds(start);
}

void BM_Import(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Home home;
  const std::vector<std::string> files = writeImages(home.root + "/src", n);
  for (auto _ : state) {
    const double reference = copyAndReadHeaders(files, home.root + "/plain");
    Store store;
    importDcm* importer = new importDcm();
    importer->init();
    importer->setTargetFolder(store.db->getDicomFolder());
    const auto start = Clock::now();
    importer->importPath(home.root + "/src", false);
    double copied = 0;
    while (store.saved < n && seconds(start) < 600) {
      // Frames as a main loop runs them: the workers do not wait for frames, only the
      // hand-over of each saved file does.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      store.frame();
      if (copied == 0 && importer->finishedCount() == n) copied = seconds(start);
    }
    const double ours = seconds(start);
    state.counters["copy_s"] = copied;
    importer->close();
    importer->release();
    if (store.saved != n) state.SkipWithError("not every file was saved");
    state.SetIterationTime(ours);
    state.counters["files_per_s"] = n / ours;
    state.counters["ref_files_per_s"] = n / reference;
    state.counters["ratio"] = reference / ours;
  }
}
BENCHMARK(BM_Import)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The patient list's statements through the sqlite3 library, rows built the same way.
double listDirectly(const std::string& file, int& rows) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  const auto start = Clock::now();
  KyUI::KyDBDataModel out;
  auto run = [db](const char* sql, sqlite3_int64 id, KyUI::KyDBDataModel& into) {
    into.clear();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (id >= 0) sqlite3_bind_int64(st, 1, id);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* text = sqlite3_column_text(st, c);
        into.addValue(text != nullptr ? reinterpret_cast<const char*>(text) : "None");
      }
      into.addRow();
    }
    sqlite3_finalize(st);
  };
  KyUI::KyDBDataModel patients, series, counts;
  run("select ID,patientIDHospital,name,birthday,sex,updateTime from patient order by updateTime desc", -1, patients);
  for (int i = 0; i < patients.getRowCount(); ++i) {
    const sqlite3_int64 id = patients.getInt(i, 0);
    run("select series.updateTime,series.studyDesc,path from patient,study,series where "
        "patient.ID=study.patientID and study.ID=series.studyID and patient.ID=? order by series.updateTime",
        id, series);
    if (series.getRowCount() == 0) continue;
    for (int c = 0; c < 6; ++c) out.addValue(patients.getString(i, c));
    for (int c = 0; c < 3; ++c) out.addValue(series.getString(0, c));
    run("select count() from patient,study where patient.ID=study.patientID and patient.ID=?", id, counts);
    out.addValue(counts.getString(0, 0));
    run("select count() from patient,study,series where patient.ID=study.patientID and "
        "study.ID=series.studyID and patient.ID=?", id, counts);
    out.addValue(counts.getString(0, 0));
    run("select count() from patient,study,series,image where patient.ID=study.patientID and "
        "study.ID=series.studyID and image.seriesID=series.ID and patient.ID=?", id, counts);
    out.addValue(counts.getString(0, 0));
    out.addRow();
  }
  rows = out.getRowCount();
  const double took = seconds(start);
  sqlite3_close(db);
  return took;
}

void BM_ListPatients(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Home home;
  Store store;
  for (int p = 0; p < n; ++p) {
    for (int i = 0; i < 4; ++i) {
      dicomFileRecord r;
      dicomFileRecord::set(r.name, "List^" + std::to_string(p));
      dicomFileRecord::set(r.patientIDHospital, std::to_string(p));
      dicomFileRecord::set(r.studyUID, "1.2.3." + std::to_string(p) + "." + std::to_string(i / 2));
      dicomFileRecord::set(r.seriesUID, "1.2.3." + std::to_string(p) + "." + std::to_string(i / 2) + ".1");
      dicomFileRecord::set(r.imageUID, "1.2.3." + std::to_string(p) + "." + std::to_string(i));
      dicomFileRecord::set(r.path, "a/b/c/");
      dicomRecordIds ids;
      store.db->findRecordIds(r.name, r.patientIDHospital, r.studyUID, r.seriesUID, r.imageUID, ids);
      store.db->saveRecord(r, ids);
    }
  }
  for (auto _ : state) {
    int referenceRows = 0;
    const double reference = listDirectly(store.db->getDicomFolder() + "dicomDB", referenceRows);
    int rows = 0;
    const auto start = Clock::now();
    store.db->requestPatients([&](KyUI::KyDBDataModel* table) { rows = table->getRowCount(); });
    while (rows == 0 && seconds(start) < 600) store.frame();
    const double ours = seconds(start);
    if (rows != n || referenceRows != n) state.SkipWithError("wrong row count");
    state.SetIterationTime(ours);
    state.counters["ms"] = ours * 1000;
    state.counters["ref_ms"] = reference * 1000;
    state.counters["ratio"] = ours / reference;
  }
}
BENCHMARK(BM_ListPatients)->Arg(1000)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
