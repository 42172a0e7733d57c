#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "public/kyui/KyDBUtil.h"

struct ossSeriesRecord;

namespace KyUI {
class KyDBDataModel;
}

/// Notifications of the cloud database (all posted with the ossDB as sender, immediate).
namespace ossDBMessage {
/// Allowances changed: JSON text {"space":"…","flow":"…","userid":"…"}.
constexpr int kCountsChanged = 11016;
/// The account's cloud is ready (first space report); no data.
constexpr int kCloudReady = 11019;
/// A sync removed the account's last series of a patient: text of the patient id.
constexpr int kPatientRemoved = 11023;
}  // namespace ossDBMessage

/// The local mirror of one cloud account's bucket: file "cloudDB_<account id>" in
/// <writable path>dr/cloud/. Account ids are decimal digits; any other id opens nothing.
///
/// Threads: each object is used by one thread only and owns its own connection. Several
/// objects (cloud service, worker thread, database thread) open the same file; one
/// process-wide recursive lock is held over every whole operation, so their statements
/// never interleave. The lock is never held across an existence test of the sync: those
/// run first, then the answer is applied under the lock. Notifications are collected
/// during an operation and posted only after its commit, so observers (on the main
/// thread) never see values that were rolled back.
class ossDB : public ge::Ref {
 public:
  /// Answers whether the object of a key exists in the account's bucket. May block on
  /// the network; never called under the lock.
  using ExistenceTest = std::function<bool(const std::string& url)>;

  static constexpr int kVersion = 2;
  static constexpr const char* kFirstSyncTime = "2011-12-10 23:59:59";

  /// Creates <writable path>dr/cloud/ when missing; opens nothing.
  ossDB();
  ~ossDB() override;

  /// Opens the account's file and completes its schema. Call under lock().
  /// @return true when the file is open with all six tables.
  bool createTables(const std::string& userId);
  /// Closes an open connection. Takes no lock: call once the owner runs no operation.
  void close();
  bool isOpened() const { return opened_; }
  const std::string& getFolder() const { return folder_; }

  /// The process-wide lock of every operation (recursive).
  static void lock();
  static void unlock();

  /// The valid series of that patient, study and series UID: appends one row (patient id,
  /// study id, series id, url, size, protocalDesc, imageDesc, modality).
  bool findSeries(const std::string& userId, const std::string& name,
                  const std::string& patientIDHospital, const std::string& studyUID,
                  const std::string& seriesUID, KyUI::KyDBDataModel* result);
  /// Stores the series (slot 14 is not stored), creating its patient and study. A series
  /// of the same UID in the study is marked unsynced (no space charged), or with
  /// renameOnClash stored beside it under the UID + ".ac." + microseconds. A new series
  /// charges size/1024 KB of space (clamped at 0).
  /// @param patientId [out] local patient id; untouched when the database is closed.
  /// @param ownTransaction false: runs inside the caller's transaction, whose commit
  ///        posts the collected notifications.
  bool addSeries(const std::string& userId, const ossSeriesRecord& record, int* patientId,
                 bool ownTransaction, bool renameOnClash, int synced);
  /// Marks the series removed (cascading to an emptied study and patient) and gives its
  /// size/1024 KB back to the space. The cascade follows the series' own study and
  /// patient; patientId and studyId are not consulted.
  bool removeSeries(const std::string& userId, const std::string& patientId,
                    const std::string& studyId, const std::string& seriesId);
  /// id, patientIDHospital, name, birthday, sex, updateTime of the valid patients.
  void getPatients(const std::string& userId, KyUI::KyDBDataModel* result);
  /// 18 columns per valid series of the patient's valid studies; an empty id does nothing.
  void getStudies(const std::string& userId, KyUI::KyDBDataModel* result,
                  const std::string& patientId);
  /// Remaining space and flow in KB; both 0 on failure.
  bool getCounts(const std::string& userId, int64_t* space, int64_t* flow);
  /// Stores the space the web service reported; announces readiness (after the commit,
  /// also when the store failed) when space >= 0 and the stored space was below 1. Main
  /// thread (toast and sound).
  void setSpace(const std::string& userId, int64_t space);
  /// Books download traffic of bytes/1024 KB. detail is replaced by its stored encoding.
  void addDownloadFlow(const std::string& userId, int64_t bytes, std::string& detail);
  /// Logs every table through the engine log. Takes no lock, opens nothing.
  void dumpTables();

  /// What changed and was not reported yet, as the sync text; empty on failure.
  void getSyncData(const std::string& userId, std::string& text);
  /// Applies a sync answer in one transaction: flow, sync time, traffic records, series
  /// of other devices (kept or dropped by the existence test, run before the lock) and
  /// the confirmations. All or nothing.
  bool applySyncResult(const std::string& userId, int64_t flow, const std::string& flowinfo,
                       const std::string& spaceinfo, const std::string& time,
                       const std::string& serieslist, const std::string& flowlist,
                       const ExistenceTest& exists);

  /// A text of the sync rows: fields holding ",", "#" or "|" (or starting with the
  /// marker) are carried encoded behind a marker; decodeSyncField undoes it.
  static std::string encodeSyncField(const std::string& text);
  static std::string decodeSyncField(const std::string& text);

  ossDB(const ossDB&) = delete;
  ossDB& operator=(const ossDB&) = delete;

 private:
  struct Post {
    int messageId;
    std::string text;
  };
  class Frame;

  // Begins an IMMEDIATE transaction; clears the collected posts.
  bool begin();
  // Commits and posts what was collected; rolls back and drops it when ok is false or
  // the commit fails. Returns whether the change was kept.
  bool finish(bool ok);
  void queueCounts(int64_t space, int64_t flow);
  void postCollected();
  void announceReady();
  // space,flow of cloud_info (in that order); false on failure or no row.
  bool readCounts(int64_t* space, int64_t* flow);
  void dumpTable(const char* name);

  bool opened_ = false;
  KyUI::KyDBUtil dbUtil_;
  std::string folder_;
  std::string userId_;
  std::vector<Post> posts_;
};
