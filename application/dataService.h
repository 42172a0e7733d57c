#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "public/kyui/KyThreadSafeDestroy.h"
#include "public/kyui/UIJson.h"

namespace dcmSDK {
class dcmSender;
class dcmEcho;
class dcmFind;
class dcmGet;
}  // namespace dcmSDK
namespace KyUI {
class KyNotificationData;
}
class dataServiceHost;
class dicomDB;
class dcmSendingObject;
class dcmGetingObject;
class dataServiceThread;
struct neighborRecord;

/// Message ids of the data service.
namespace dataServiceMessage {
constexpr int kEchoResult = 2003;     // queued; text: echo JSON
constexpr int kGetProgress = 2004;    // "series|remaining|completed|failed|warning"
constexpr int kGetDone = 2005;        // request line
constexpr int kGetFailed = 2006;      // request line
constexpr int kFindResponse = 2007;   // data set dump
constexpr int kFindDone = 2008;       // queued; "100": a find failed
constexpr int kFoundStudy = 2009;     // owned dcmFindStudyRecord
constexpr int kFoundSeries = 2010;    // owned dcmFindSeriesRecord
constexpr int kSendProgress = 2011;   // object id = task id, float = percent
constexpr int kSendDone = 2012;       // object id = task id
constexpr int kSendFailed = 2013;     // object id = task id
constexpr int kDeviceFound = 2017;    // discovery JSON: device, name, ip, port, appid
constexpr int kFileRetrieved = 2027;  // path; object id 1 = delete the source after import
constexpr int kOnlineCount = 2029;    // int: devices seen in the last 10 s, -1 without network
constexpr int kSaveSlice = 9166;      // owned rzSlice; text: the save's time stamp
}  // namespace dataServiceMessage

/// The query a find answer belongs to: the node it was sent to and the reserved text it
/// carried (a caller's tag for its search). Empty when the answer named no request.
struct dcmFindOrigin {
  std::string ip, port, title, reserved;
};
/// One study of a find answer (2009).
struct dcmFindStudyRecord {
  std::string dateTime, institution, description, patientName, patientID, birthDate, sex,
      studyUID, studyID;
  dcmFindOrigin origin{};
};
/// One series of a find answer (2010).
struct dcmFindSeriesRecord {
  std::string dateTime, modality, description, studyUID, seriesUID, seriesNumber, instances;
  dcmFindOrigin origin{};
};

/// The process-wide owner of the study database, the DICOM network drivers (send, echo,
/// find, get), the send and retrieve task lists and the worker that saves viewer slices as
/// DICOM files. It turns the DICOM layer's events into notifications and keeps the
/// neighbour rows current from echo results and discovery messages.
///
/// Threads: everything but the hooks runs on the main thread, the task lists unlocked. The
/// hooks (onDcm*, writePngFile) are called on the DICOM layer's threads and touch no member:
/// they post notifications (thread-safe) or are pure functions.
class dataService : public ge::Ref, public KyUI::UIJson, public KyUI::KyThreadSafeDestroy {
 public:
  static dataService* getInstance();
  /// The instance when there is one; never creates it (for code that may run at shut-down).
  static dataService* current();
  static void destroyInstance();
  /// Installs the five hooks into the DICOM layer (once, before any driver runs).
  static void installHooks();

  dataService();
  ~dataService() override;
  virtual bool init();
  virtual void close();

  dicomDB* getDicomDB() const { return db_; }
  /// Opens the database and starts the local storage server on the port.
  void setStorePort(const std::string& port);
  const std::string& getStorePort() const { return storePort_; }

  /// Queues an echo of the node first; a non-empty title is the one it is called by.
  void echoNode(const std::string& address, const std::string& port,
                const std::string& title = std::string());
  void getNeighbors(std::vector<neighborRecord>& list);
  void findStudies(const std::string& address, const std::string& port, const std::string& title,
                   const std::string& reserved, const std::string& patientName);
  void findSeries(const std::string& address, const std::string& port, const std::string& title,
                  const std::string& reserved, const std::string& studyUID);

  // Sends, one at a time in the order added.
  /// Retains the task; starts it now when asked and the sender is idle, else on a later
  /// startNextSend (the tick runs one every second).
  void addSendTask(dcmSendingObject* task, bool start = true);
  void removeSendTask(dcmSendingObject* task);
  const std::vector<dcmSendingObject*>& getSendTasks() const { return sendTasks_; }
  void startNextSend();

  // Retrieves.
  void addGetRequest(const std::string fields[10]);
  void removeGetTask(const std::string& seriesUID);
  /// Queued (state 0), failed (3) and finished (2) retrieves, in this order; a snapshot.
  const std::vector<dcmGetingObject*>& getGetTaskList();

  /// The once-a-second upkeep (public for tests that step it).
  void update(float dt);
  int tickCount() const { return tickCount_; }

  /// The host the tick and the toasts use (the LAN discovery start, the language texts);
  /// not owned, it outlives the service. Without one those steps do nothing.
  void setHost(dataServiceHost* host) { host_ = host; }

  // Hooks of the DICOM layer.
  static void onDcmLog(const char* line);
  static void onDcmEvent(uint64_t code, const char* text);
  static void onDcmNameConvert(const char* input, char* output, int size);
  static unsigned char* onDcmLoadRaw(const char* path, int* size, bool wholeFile);
  /// Writes height rows of width x 3 bytes (RGB, top row first) as an 8-bit RGB PNG.
  static bool writePngFile(unsigned width, int height, const unsigned char* rgb, const char* path);

  /// The value between "[" and "]" on the first line holding the pattern; empty when the
  /// line shows no value.
  static std::string extractTagValue(const std::string& pattern, const std::string& text);
  /// A find response dump as 2009 (study) or 2010 (series), with the origin its last
  /// line names; nothing for other texts.
  void parseFindResponse(const std::string& text);
  /// Devices whose last-seen stamp is of today and less than 10 s before now.
  static int countOnline(const std::vector<neighborRecord>& rows, const std::string& now);

  dataService(const dataService&) = delete;
  dataService& operator=(const dataService&) = delete;

 private:
  void onNotification(int messageId, KyUI::KyNotificationData* data);
  void refreshNodeEcho();
  void postOnlineCount();
  void toast(const char* key, float seconds);
  dcmSendingObject* sendTask(int id);

  dicomDB* db_ = nullptr;
  std::unique_ptr<dcmSDK::dcmSender> sender_;
  std::unique_ptr<dcmSDK::dcmEcho> echo_;
  std::unique_ptr<dcmSDK::dcmFind> find_;
  std::unique_ptr<dcmSDK::dcmGet> get_;
  std::vector<dcmSendingObject*> sendTasks_;
  std::vector<dcmGetingObject*> getTasks_;
  std::vector<dcmGetingObject*> failedGets_;
  dataServiceThread* thread_ = nullptr;
  int tickCount_ = 0;
  int runningTask_ = 0;  // id of the send whose end event has not arrived
  std::string storePort_ = "4587";
  dataServiceHost* host_ = nullptr;
};
