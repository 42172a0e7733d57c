#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "application/dicomDB.h"
#include "engine/base/Scheduler.h"
#include "public/kyui/KyDBDataModel.h"
#include "tests/support/TempDir.h"

struct dicomFileRecord;

namespace apptest {

/// Rows of a table as plain vectors, for comparing position by position.
using Rows = std::vector<std::vector<std::string>>;
Rows rowsOf(const KyUI::KyDBDataModel& table);

/// The main loop's part the database needs (scheduler installed as main scheduler, pool
/// drained each frame), a fresh home and an opened database whose storage server listens
/// on a free loopback port.
class StudyDBTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void frame();
  /// Frames until the predicate holds; false after 60 seconds.
  template <class Pred>
  bool pumpUntil(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      frame();
      std::this_thread::yield();
    }
    return pred();
  }
  /// Opens a database object on the current home (the previous one closed).
  void openDB();
  /// The type 0 result once the request thread has worked off everything queued before.
  Rows patients();
  /// Result of a request type 1 (the store must hold a patient) or 2; `delivered` tells whether the callback ran.
  Rows studies(const std::string& patientID, bool* delivered = nullptr);
  Rows series(const std::string& json, bool* delivered = nullptr);
  /// Output of the sqlite3 tool on the database file, rows separated by newlines.
  std::string sql(const std::string& statement) const;
  /// Posts 2014 for the record as the importer does.
  static void postRecord(const dicomFileRecord& record);
  /// A record of patient p, study s, series e, image i (UIDs under a fixed root).
  static dicomFileRecord record(int p, int s, int e, int i);

  std::unique_ptr<zxtest::TempHome> home_;
  ge::Scheduler* scheduler_ = nullptr;
  dicomDB* db_ = nullptr;
  std::string dicomFolder_;
  int storePort_ = 0;  // the storage server's loopback port
};

/// Writes the generated tree: patients x studies x series x images CT files (16 x 16) under
/// dir/P<p>/S<s>/E<e>/. Returns the file paths.
std::vector<std::string> writeTree(const std::string& dir, int patients, int studies, int series,
                                   int images);

}  // namespace apptest
