#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "application/dicomDB.h"
#include "public/kyui/KyThread.h"
#include "public/kyui/KyThreadRequest.h"

namespace KyUI {
class KyDBDataModel;
}
namespace dcmSDK {
class dcmReader;
}

/// Waits for the save of one received file: the storage server answers its sender only
/// once the file's rows are written. Finished once; a waiter dropped unfinished says "not
/// saved".
class dicomDBSaveWaiter : public ge::Ref {
 public:
  dicomDBSaveWaiter() : saved_(done_.get_future()) {}
  ~dicomDBSaveWaiter() override { finish(false); }
  void finish(bool saved) {
    if (!finished_.exchange(true)) done_.set_value(saved);
  }
  std::future<bool>& result() { return saved_; }

 private:
  std::promise<bool> done_;
  std::future<bool> saved_;
  std::atomic<bool> finished_{false};
};

/// One request of the study database's thread. Types: 0 patient list, 1 studies of a
/// patient with their series, 2 one series in detail, 3 save of a stored file, 4
/// favourites, 5 deletion of a study. The worker fills `table` (and, for type 3, the
/// summary text; for type 5, the study's patient ID); the main thread hands them on.
class dicomDBRequest : public KyUI::KyThreadRequest {
 public:
  dicomDBRequest();
  ~dicomDBRequest() override;

  int type = 0;
  dicomDB::Callback callback;
  void* requester = nullptr;  // cleared on the main thread by cancelRequestsFor
  bool detachable = false;    // named a requester: not delivered once it is cleared
  std::unique_ptr<KyUI::KyDBDataModel> table;
  std::unique_ptr<dicomFileRecord> record;  // type 3
  dicomDBSaveWaiter* waiter = nullptr;      // type 3 of a received file; retained
  dicomDBSaveListener* listener = nullptr;  // type 3 of an imported file; retained
  // Type 3: the saves that followed this one in the queue and were committed with it, in
  // queue order, each retained; delivered with it.
  std::vector<dicomDBRequest*> batch;
  bool seriesFound = false;  // type 3: the series had rows before this save
  std::string seriesFolder;  // type 3: the record's path, once saved
};

/// The study database's worker. Threads: run on the worker only; the reader is its own.
class dicomDBThread : public KyUI::KyThread {
 public:
  /// Saves committed in one transaction at most: large enough that a commit is rare
  /// during an import, small enough that a panel's request waits little behind it.
  static constexpr size_t kSaveBatch = 256;

  explicit dicomDBThread(dicomDB* owner);

 protected:
  ~dicomDBThread() override;
  void run(KyUI::KyThreadRequest* request) override;

 private:
  void listPatients(dicomDBRequest& request);
  void listStudies(dicomDBRequest& request);
  void describeSeries(dicomDBRequest& request);
  /// Saves the request's file and the type 3 requests queued right behind it (at most
  /// kSaveBatch) in one transaction, each inside a savepoint of its own, then tells each
  /// waiter and listener how its save ended.
  void saveBatch(dicomDBRequest& first);
  /// The rows of one file inside the batch's transaction: false when they could not be
  /// written (the caller rolls back to its savepoint). alreadyStored: the image had rows.
  bool saveFile(dicomDBRequest& request, bool& alreadyStored);
  void listFavorites(dicomDBRequest& request);
  // Loads a series' file; the element text, empty when the element is missing.
  bool loadSeriesFile(const std::string& path, const std::string& file);
  std::string tag(int group, int element);
  std::string exposureText();

  dicomDB* owner_;
  std::unique_ptr<dcmSDK::dcmReader> reader_;
};
