#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "application/cloud/ossCloud.h"
#include "application/cloud/ossDB.h"
#include "application/cloud/ossSeriesRecord.h"
#include "public/kyui/KyThread.h"
#include "public/kyui/KyThreadRequest.h"

class ossService;

/// A transfer command: kind (getInteger) 0 upload, 1 download, 2 remove, 3 list; text the
/// command record (JSON). An upload owns its series record, freed with the request however
/// the command ends (also when it is dropped before it ran).
class ossCommandRequest : public KyUI::KyThreadRequest {
 public:
  ossCommandRequest(int kind, const std::string& record,
                    std::unique_ptr<ossSeriesRecord> series = nullptr);
  ossSeriesRecord* getSeries() const { return series_.get(); }

 private:
  std::unique_ptr<ossSeriesRecord> series_;
};

/// The cloud worker: runs the transfer commands of the cloud service one at a time and
/// reports each step as a notification (no sender, the service as scope, immediate) whose
/// text is the command record, extended with "info", "detail" or "localPatientID". Its
/// client part (ossCloud) is lent to the database thread for existence tests.
///
/// Temporary files lie in the work folder W, named by the record's "hashcode" H: H.zip and
/// H.coder (upload, kept after a failed put for the retry), H.coder, H.z and H/ (download).
///
/// Threads: run on the worker; setService, setStoreFolder, getCurrentCommand from the
/// main thread. The current command and the store folder are guarded by mutex_. A
/// cancelled request ends at the next step boundary without 11014 or 11015; a step under
/// way (zip, encryption, put, get, the import of one file) completes first, and past the
/// put the upload is recorded.
class ossThread : public KyUI::KyThread, public ossCloud {
 public:
  ossThread();

  void setService(ossService* service) { service_ = service; }
  /// The folder of the local DICOM store, where downloads are imported.
  void setStoreFolder(const std::string& folder);
  /// A whole copy of the record of the command being run (empty before the first).
  std::string getCurrentCommand();

  /// " (1.50 MB)": the size of the copy already in the cloud, as its detail ends.
  static std::string sizeText(int64_t bytes);

 protected:
  ~ossThread() override;
  void run(KyUI::KyThreadRequest* request) override;

 private:
  void upload(ossCommandRequest* request, std::string& record);
  void download(KyUI::KyThreadRequest* request, std::string& record);
  void remove(std::string& record);
  void post(int messageId, const std::string& record);
  // Writes the text under "info" and posts 11015.
  void fail(std::string& record, const std::string& info);

  const std::string passphrase_;
  ossService* service_ = nullptr;  // not retained
  ossDB db_;                       // worker only

  std::mutex mutex_;
  std::string currentCommand_;  // guarded by mutex_
  std::string storeFolder_;     // guarded by mutex_
};
