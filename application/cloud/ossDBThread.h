#pragma once

#include "application/cloud/ossDB.h"
#include "public/kyui/KyThread.h"

class ossService;
class ossUrlBase;

/// The cloud database worker: reads the account's cloud database for the cloud scenes and
/// runs both halves of the sync on its own connection. Requests (getInteger the kind,
/// getText the argument): 0 patients (11017, owned table), 1 studies of {"userid",
/// "patientID"} (11018, owned table, text the request), 2 allowances (11016, nothing on
/// failure), 3 sync data (11020 "<account>,<data>" or empty, to the service), 4 sync
/// answer (11021 the answer or empty, to the service); other kinds do nothing.
///
/// Threads: setService and setCloud before the first request (main thread); run on the
/// worker. The existence tests of kind 4 use the cloud worker's client, which is safe
/// to call while that worker transfers.
class ossDBThread : public KyUI::KyThread {
 public:
  ossDBThread() = default;
  void setService(ossService* service) { service_ = service; }
  void setCloud(ossUrlBase* cloud) { cloud_ = cloud; }

 protected:
  ~ossDBThread() override;
  void run(KyUI::KyThreadRequest* request) override;

 private:
  ossService* service_ = nullptr;  // not retained
  ossUrlBase* cloud_ = nullptr;    // the cloud worker's client; outlives this thread
  ossDB db_;                       // worker only
};
