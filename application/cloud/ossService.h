#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "application/cloud/ossDB.h"
#include "application/cloud/ossSeriesRecord.h"
#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "public/kyui/KyThreadSafeDestroy.h"
#include "public/kyui/UIHttpPhisical.h"

class cloudHost;
class ossThread;
class ossDBThread;

namespace KyUI {
class KyDBDataModel;
class KyNotificationData;
}  // namespace KyUI

/// The process-wide front of the cloud account: owns the transfer worker (ossThread) and
/// the cloud database worker (ossDBThread), turns the scenes' requests into their
/// commands, keeps the running uploads and downloads and the accounts' allowances, relays
/// the workers' notifications to the scenes (sender the service, no scope, immediate),
/// plays the two confirmation sounds and runs the sync with the web service every 60 s.
///
/// Sync cycle: kind 3 (11020 sync data) → POST "/cloudlink/sync.php" (tag "synced") →
/// kind 4 (11021 applied) → POST "/cloudlink/update.php" (tag "update") → setSpace;
/// 11022 with int 1 ends a successful cycle, without data a failed one. Answers are taken
/// only for the account asked, over verified https.
///
/// Threads: main thread, except onUploadProgress (the transfer worker), which only posts.
class ossService : public ge::Ref,
                   public KyUI::KyThreadSafeDestroy,
                   public KyUI::UIHttpPhisical {
 public:
  /// One queued command as the service remembers it.
  class ossObject : public ge::Ref {
   public:
    ossSeriesRecord series;  ///< upload: the series; download: only its size
    std::string commandIndex;
    std::string object;    ///< the object key
    std::string hashcode;  ///< download: the local file stem
    std::string userid;
    bool done = false;       ///< the worker failed, or found the series stored
    bool duplicate = false;  ///< the series was already in the cloud
  };
  struct cloudInfo {
    int64_t space = 0;  ///< KB
    int64_t flow = 0;   ///< KB
    std::string userid;
  };

  /// Creates the service on first use; nothing is started.
  static ossService* getInstance();
  /// The service when it exists; never creates it. Any thread.
  static ossService* peekInstance();
  /// Stops the timer, both workers (waiting for them) and the HTTP requests; releases it.
  static void destroyInstance();

  /// Keeps the host (not owned; it outlives the service), creates and wires the workers,
  /// registers the observers and the sync timer. What needs the host before (an upload's
  /// key, the sync) aborts naming it.
  bool start(cloudHost& host);

  void upload(const std::string& account, int seriesId);
  void onSeriesForUpload(KyUI::KyDBDataModel* model);
  /// @return the command index, or -1 when the flow allowance is not above 1024 KB.
  int download(const std::string& account, const std::string& object, int64_t size);
  void retryUpload(int index);
  void retryDownload(const std::string& index);
  void cancelUpload(int index);
  void cancelDownload(const std::string& index);
  void removeFromCloud(const std::string& account, const std::string& object,
                       const std::string& patientId, const std::string& studyId,
                       const std::string& seriesId);
  const ge::Vector<ossObject*>& getUploadList() const { return uploads_; }
  const ge::Vector<ossObject*>& getDownloadList() const { return downloads_; }
  /// The account's last allowances; 0 and 0 when none is known.
  void getCloudInfo(const std::string& account, int64_t* space, int64_t* flow) const;
  /// Queues the allowances (11016) and then the patients (11017) of the account.
  void refreshCloud(const std::string& account);
  /// Queues the studies of a patient (11018, whose text carries {"patientID","userid","tag"}).
  void requestStudies(const std::string& account, int patientId, const std::string& tag);

  /// Refreshes when the account has allowances, else starts a cycle.
  void startSync(const std::string& account);
  /// Starts a cycle unless one runs.
  void requestSync(const std::string& account);
  void onSyncTimer(float elapsed);
  bool isSyncing() const { return syncing_; }

  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);
  void onHttpResponse(KyUI::UIHttpResponse* response) override;
  /// Transfer progress (transfer worker): posts 11002 with the percent.
  void onUploadProgress(int64_t done, int64_t total);

  int getCommandCounter() const { return commandCounter_; }
  /// The transfer worker, null before start.
  ossThread* getTransferThread() const { return transferThread_; }

  ossService(const ossService&) = delete;
  ossService& operator=(const ossService&) = delete;

 private:
  ossService();
  ~ossService() override;

  void queueCommand(int kind, const std::string& record, const ossSeriesRecord* series);
  void queueDatabase(int kind, const std::string& text);
  // Marks cancelled the worker's request of that command index.
  void cancelCommand(const std::string& index);
  void relay(int messageId, KyUI::KyNotificationData* data);
  void onSyncData(const std::string& text);
  void onSyncApplied(const std::string& answer);
  void endSync(bool succeeded);
  void postSync(const std::string& path, const std::string& body, const std::string& tag);
  ossObject* findEntry(ge::Vector<ossObject*>& list, const std::string& index);
  // The host given to start; aborts naming it before.
  cloudHost& host() const;

  ossThread* transferThread_ = nullptr;
  ossDBThread* dbThread_ = nullptr;
  ge::Vector<ossObject*> uploads_;
  ge::Vector<ossObject*> downloads_;
  int commandCounter_ = 1;
  ossDB db_;
  bool syncing_ = false;
  std::string syncAccount_;  // the account of the running cycle
  std::vector<cloudInfo> cloudInfos_;
  cloudHost* host_ = nullptr;  // from start
  bool caSet_ = false;
};

/// The object-storage client's progress callback: forwards to the service (transfer worker).
void ossUploadProgress(int64_t done, int64_t total);
