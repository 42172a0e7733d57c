// Import of N images (copy into the store, index, save, every row committed) against a
// plain loop that copies the same files and reads their headers with DCMTK, in five
// interleaved rounds at N = 1,000 and 10,000 (128 x 128 images, 32 KB each) and 100,000
// (8 x 8 images): the ratio of our files per second to the loop's (median, minimum,
// maximum) with the load average; the goal is 0.8 at each size. The import with its
// progress written out every frame against the same import without, at 10,000. Listing
// N patients against the same statements run through the sqlite3 library directly.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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
  }
  ~Store() {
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
};

// n CT images of rows x rows: 10 patients, 10 studies each, series of up to 100 images.
std::vector<std::string> writeImages(const std::string& dir, int n, int rows) {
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
    ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
    ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(rows));
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    std::vector<Uint16> pixels(static_cast<size_t>(rows) * rows);
    for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<Uint16>((k * 7 + i) & 0xfff);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
    const std::string path = folder + "/" + std::to_string(i) + ".dcm";
    ff.saveFile(path.c_str(), EXS_LittleEndianExplicit);
    files.push_back(path);
  }
  return files;
}

// The source images of one size, written once, removed with the benchmark.
struct Sources {
  Sources(int n, int rows) {
    char pattern[] = "/tmp/zxbench-import-src-XXXXXX";
    root = mkdtemp(pattern);
    files = writeImages(root + "/in", n, rows);
  }
  ~Sources() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
  std::vector<std::string> files;
};

// The reference: copy every file (read whole and written whole, as cp does) and read its
// header elements with DCMTK, one file after the other.
double copyAndReadHeaders(const std::vector<std::string>& files, const std::string& target) {
  fs::create_directories(target);
  std::vector<char> buffer;
  const auto start = Clock::now();
  int i = 0;
  for (const std::string& file : files) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0) std::abort();
    buffer.resize(static_cast<size_t>(st.st_size));
    if (::read(in, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) std::abort();
    ::close(in);
    const std::string copy = target + "/" + std::to_string(i++);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || ::write(out, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
      std::abort();
    ::close(out);
    DcmFileFormat ff;
    ff.loadFile(file.c_str());
    OFString value;
    for (const DcmTagKey& key : {DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_PatientName,
                                 DCM_PatientID, DCM_SOPInstanceUID, DCM_InstanceNumber})
      ff.getDataset()->findAndGetOFString(key, value);
  }
  return seconds(start);
}

// One import of the folder into a fresh store, timed from the call to the commit of the
// last file's rows. With `progress` the report is read and written out every frame. 0
// when not every file was imported.
double importOnce(const std::string& folder, int n, bool progress) {
  Home home;
  Store store;
  importDcm* importer = new importDcm();
  importer->init();
  importer->setTargetFolder(store.db->getDicomFolder());
  std::string shown;
  const auto start = Clock::now();
  importer->importPath(folder, false);
  while (importer->report().running() && seconds(start) < 600) {
    // Frames as a main loop runs them: the workers do not wait for frames, only the
    // hand-over of each copied file to the database does.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    store.frame();
    if (progress) shown = importer->report().text();
  }
  const double took = seconds(start);
  const importReport result = importer->report();
  importer->close();
  importer->release();
  benchmark::DoNotOptimize(shown);
  return result.count(importOutcome::imported) == n ? took : 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

constexpr int kRounds = 5;

// The counters of paired rounds: the files per second of each side (median), the ratio of
// our rate to theirs per round (median, minimum, maximum) and the load average.
void setCounters(benchmark::State& state, int n, const std::vector<double>& ours,
                 const std::vector<double>& theirs, const std::string& theirName) {
  std::vector<double> ratio;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratio.push_back(theirs[i] / ours[i]);
  if (ratio.empty()) return;
  state.counters["files_per_s"] = n / median(ours);
  state.counters[theirName + "_files_per_s"] = n / median(theirs);
  state.counters["ratio"] = median(ratio);
  state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
  state.counters["load"] = loadAverage();
}

void BM_Import(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Sources sources(n, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    std::vector<double> ours, reference;
    for (int round = 0; round < kRounds; ++round) {
      // Who goes first alternates, so that a change in the machine's load falls on both.
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (round % 2 == 0)) {
          char pattern[] = "/tmp/zxbench-import-ref-XXXXXX";
          const std::string target = mkdtemp(pattern);
          reference.push_back(copyAndReadHeaders(sources.files, target + "/copy"));
          std::error_code ec;
          fs::remove_all(target, ec);
        } else {
          const double took = importOnce(sources.root + "/in", n, false);
          if (took == 0) state.SkipWithError("not every file was imported");
          ours.push_back(took);
        }
      }
    }
    state.SetIterationTime(median(ours));
    setCounters(state, n, ours, reference, "ref");
  }
}
BENCHMARK(BM_Import)
    ->Args({1000, 128})
    ->Args({10000, 128})
    ->Args({100000, 8})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The import with its progress written out every frame against the same import without
// (ratio: at least 0.95).
void BM_ImportProgress(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Sources sources(n, 128);
  for (auto _ : state) {
    std::vector<double> shown, plain;
    for (int round = 0; round < kRounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool progress = (turn == 0) == (round % 2 == 0);
        const double took = importOnce(sources.root + "/in", n, progress);
        if (took == 0) state.SkipWithError("not every file was imported");
        (progress ? shown : plain).push_back(took);
      }
    }
    state.SetIterationTime(median(shown));
    setCounters(state, n, shown, plain, "without");
  }
}
BENCHMARK(BM_ImportProgress)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
