/*
 * Turns uploads, downloads, removals and account queries into requests for two worker threads, and
 * the workers' notifications back into messages for listeners. An upload first asks the local
 * DICOM database for its series, and the answer builds the remembered entry and its command; a
 * download or removal is queued directly. The command index, written into the JSON record, ties
 * together the list entry, the queued request and the later notifications. Until start has created
 * the workers, queued commands are dropped.
 */
#include "application/cloud/ossService.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "application/cloud/cloudHost.h"
#include "application/cloud/ossDBThread.h"
#include "application/cloud/ossMessage.h"
#include "application/cloud/ossThread.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/requireLink.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/base/Log.h"
#include "engine/base/Scheduler.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/kyui/CityHash64.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/KyZipRoutines.h"
#include "public/kyui/UIJson.h"

using KyUI::UIJson;

namespace {

// Atomic because the transfer worker reads it through peekInstance while the main thread sets or
// clears it. Creation belongs to the main thread alone: getInstance loads and stores in two
// separate steps.
std::atomic<ossService*> s_instance{nullptr};
constexpr char kTimerKey[] = "_ossServiceDataManager";
// In KB. The checks use <=, so 1024 is refused and 1025 is the first value that passes.
constexpr int64_t kLeastAllowance = 1024;

void playSound(const char* path) {
  sound::SimpleAudioEngine::getInstance()->playEffect(path, false, 1.0f, 0.0f, 1.0f);
}

std::string indexText(int index) { return std::to_string(index); }

// A first attempt clears leftovers and stops at a stored copy; a retry reuses the files
// and replaces the copy.
std::string uploadRecord(const ossService::ossObject& entry, bool retry) {
  // The object key travels as "hashcode". The worker names its .zip and .coder files after it, so
  // a retry of the same entry finds what the first attempt left.
  std::string record;
  UIJson::setJsonValue(record, "userid", entry.userid, false);
  UIJson::setJsonValue(record, "commandIndex", entry.commandIndex, false);
  UIJson::setJsonValue(record, "hashcode", entry.object, false);
  UIJson::setJsonValue(record, "clear", retry ? "0" : "1", false);
  UIJson::setJsonValue(record, "override", retry ? "1" : "0", false);
  UIJson::setJsonValue(record, "ossCommand", "upload", false);
  return record;
}

}  // namespace

void ossUploadProgress(int64_t done, int64_t total) {
  if (ossService* service = ossService::peekInstance()) service->onUploadProgress(done, total);
}

ossService* ossService::getInstance() {
  ossService* service = s_instance.load();
  if (service == nullptr) {
    service = new ossService();
    s_instance.store(service);
  }
  return service;
}

ossService* ossService::peekInstance() { return s_instance.load(); }

ossService::ossService() = default;

ossService::~ossService() = default;

cloudHost& ossService::host() const { return requireLink(host_, "cloudHost"); }

bool ossService::start(cloudHost& host) {
  host_ = &host;
  setHttpOwner(this);
  transferThread_ = new ossThread();
  dbThread_ = new ossDBThread();
  dbThread_->setService(this);
  dbThread_->setCloud(transferThread_);
  transferThread_->setProgressCallback(ossUploadProgress);
  transferThread_->setService(this);

  KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance();
  using namespace std::placeholders;
  const auto callback = std::bind(&ossService::onNotification, this, _1, _2, _3);
  // kTransferProgress is absent because onUploadProgress calls onNotification for it directly. The
  // transfer worker posts with the service as scope, relay with the service as sender and no
  // scope, which keeps the two apart under one message id.
  for (int id : {ossMessage::kSucceeded, ossMessage::kFailedInWorker, ossMessage::kZipped,
                 ossMessage::kUploadStarted, ossMessage::kEncoded, ossMessage::kFetched,
                 ossMessage::kDecoded, ossMessage::kDownloadStarted, ossMessage::kUnzipped,
                 ossMessage::kZipProgress, ossMessage::kCounts, ossMessage::kImported,
                 ossMessage::kImportSummary, ossMessage::kAlreadyInCloud, ossMessage::kSyncData,
                 ossMessage::kSyncApplied})
    center->addObserver(this, id == ossMessage::kCounts ? nullptr : this, callback, id, nullptr);

  if (ge::Scheduler* scheduler = KyUI::getMainScheduler())
    scheduler->schedule([this](float dt) { onSyncTimer(dt); }, this, 60.0f, false, kTimerKey);
  return true;
}

// Interrupts running work first so that waiting for the workers is short, then ends what could
// still call back into the service, and only then gives up the reference. The instance pointer is
// cleared before release, so peekInstance cannot hand out a deleted object.
void ossService::destroyInstance() {
  ossService* service = s_instance.load();
  if (service == nullptr) return;
  if (ge::Scheduler* scheduler = KyUI::getMainScheduler()) scheduler->unschedule(kTimerKey, service);
  zipCancel();
  if (service->transferThread_ != nullptr) service->transferThread_->stopResumableTransfers();
  // The database thread borrows the transfer thread's client: it goes first.
  if (service->dbThread_ != nullptr) {
    service->dbThread_->clearRequests();
    service->destroyThread(service->dbThread_);
    service->dbThread_ = nullptr;
  }
  if (service->transferThread_ != nullptr) {
    service->transferThread_->clearRequests();
    service->destroyThread(service->transferThread_);
    service->transferThread_ = nullptr;
  }
  service->cancelHttpRequests();
  // upload leaves a callback bound to this service with the DICOM database; one still pending
  // would otherwise call a released object.
  if (dataService* data = dataService::current())
    if (dicomDB* db = data->getDicomDB()) db->cancelRequestsFor(service);
  KyUI::KyNotificationCenter::getInstance()->removeObserver(service);
  service->db_.close();
  s_instance.store(nullptr);
  service->release();
}

// ossThread::run switches on kind: 0 upload, 1 download, 2 remove. The series is copied because
// cancelUpload can erase the entry while the worker still reads the request. The object key and
// size are left out, as the worker sets them after the put.
void ossService::queueCommand(int kind, const std::string& record, const ossSeriesRecord* series) {
  if (transferThread_ == nullptr) return;
  std::unique_ptr<ossSeriesRecord> copy;
  if (series != nullptr) {
    copy = std::make_unique<ossSeriesRecord>();
    for (int slot = 0; slot < ossSeriesRecord::kObjectKey; ++slot) copy->slots[slot] = series->slots[slot];
  }
  // The worker imports into this folder, so it is refreshed before the download request is queued.
  if (kind == 1)
    if (dataService* data = dataService::current())
      if (dicomDB* db = data->getDicomDB()) transferThread_->setStoreFolder(db->getDicomFolder());
  auto* request = new ossCommandRequest(kind, record, std::move(copy));
  transferThread_->addRequest(request);
  request->release();
}

// Kinds in use: 0 patients, 1 studies, 2 allowances, 3 collect the sync data, 4 apply the sync
// answer. The text is the bare account for 0, 2 and 3, and JSON for 1 and 4.
void ossService::queueDatabase(int kind, const std::string& text) {
  if (dbThread_ == nullptr) return;
  auto* request = new KyUI::KyThreadRequest();
  request->setInteger(kind);
  request->setText(text);
  dbThread_->addRequest(request);
  request->release();
}

// The returned pointer is borrowed and valid only until the entry is erased from the list.
ossService::ossObject* ossService::findEntry(ge::Vector<ossObject*>& list,
                                             const std::string& index) {
  for (ossObject* entry : list)
    if (entry->commandIndex == index) return entry;
  return nullptr;
}

// Only asks the local database for the series; onSeriesForUpload continues with the answer. An
// account whose allowances have not arrived yet counts as 0 KB and is refused.
void ossService::upload(const std::string& account, int seriesId) {
  int64_t space = 0, flow = 0;
  getCloudInfo(account, &space, &flow);
  if (space <= kLeastAllowance) {
    KyUI::showMessageBox("The space of cloud is not enouth", 2.0f);
    return;
  }
  dataService* data = dataService::getInstance();
  if (data == nullptr || data->getDicomDB() == nullptr) return;
  std::string json;
  UIJson::setJsonValue(json, "seriesid", std::to_string(seriesId), false);
  UIJson::setJsonValue(json, "userid", account, false);
  using namespace std::placeholders;
  data->getDicomDB()->requestSeries(std::bind(&ossService::onSeriesForUpload, this, _1), json,
                                    this);
}

namespace {

// The Patient's Name of the first file of the folder that opens into *name; false when no
// file opens or that file's name cannot be read.
bool patientNameOfFolder(const std::string& folder, std::string* name) {
  std::vector<std::string> files;
  KyUI::listFiles(folder, files, false, true);
  dcmSDK::dcmReader reader;
  reader.convertNames = dcmSDK::readerNameConversion();
  for (const std::string& file : files) {
    if (!reader.loadFile(file.c_str())) continue;
    char text[256] = {0};
    if (!reader.getTagString(0x0010, 0x0010, text, sizeof text)) return false;
    *name = text;
    return true;
  }
  return false;
}

}  // namespace

// Builds the entry from the first row, remembers it and queues the upload. An answer that is null,
// empty or not 25 columns wide only moves the counter on.
void ossService::onSeriesForUpload(KyUI::KyDBDataModel* model) {
  if (model != nullptr && model->getRowCount() > 0 && model->getRowColumnCount(0) == 25) {
    auto* entry = new ossObject();
    ossSeriesRecord& s = entry->series;
    // Maps record slots to columns, not in straight order: slots 0 to 9 take columns 0 to 9, slot
    // 10 takes 15, slots 11 to 14 take 10 to 13, and slot 15 onward takes 16 onward. Column 14 is
    // skipped.
    static const int kColumns[ossSeriesRecord::kObjectKey] = {0, 1,  2,  3, 4,  5,  6,  7,  8, 9,
                                                              15, 10, 11, 12, 13, 16, 17, 18, 19};
    for (int slot = 0; slot < ossSeriesRecord::kObjectKey; ++slot)
      s.slots[slot] = model->getString(0, kColumns[slot]);
    std::string store;
    if (dataService* data = dataService::current())
      if (dicomDB* db = data->getDicomDB()) store = db->getDicomFolder();
    // The row's folder is relative to the store. The two are joined without a separator, so one of
    // them must bring it.
    std::string& folder = s.slots[ossSeriesRecord::kLocalFolder];
    folder = store + folder;
    entry->userid = model->getString(0, 24);
    // A series number starting with XXX beside a name that does not makes the name be read again
    // from the files. If that fails, the database's name stays.
    std::string& name = s.slots[ossSeriesRecord::kPatientName];
    if (s.slots[ossSeriesRecord::kSeriesNumber].compare(0, 3, "XXX") == 0 &&
        name.compare(0, 3, "XXX") != 0)
      patientNameOfFolder(folder, &name);
    // The key depends only on account, guid and folder, so uploading the same folder again yields
    // the same key and the same work files. This is why a first attempt must clear leftovers.
    const std::string guid = host().guid();
    entry->object = entry->userid + "_" + KyUI::hashText(folder) +
                    KyUI::hashText(entry->userid + guid + folder);
    // An upload takes the counter as it stands and advances it afterwards, while download advances
    // it before and after. From 1, an upload gets 1, a following download 3 and the next upload 4,
    // so the indexes stay distinct.
    entry->commandIndex = indexText(commandCounter_);
    uploads_.pushBack(entry);
    entry->release();

    queueCommand(0, uploadRecord(*entry, false), &s);
    playSound("res/dingdong.wav");
  }
  ++commandCounter_;
}

// The size is kept in the entry because retryDownload must send it again as urlSize, which the
// worker books as used flow.
int ossService::download(const std::string& account, const std::string& object, int64_t size) {
  KyUI::logDebug("Cloud: user:%s, url:%s", account.c_str(), object.c_str());
  int64_t space = 0, flow = 0;
  getCloudInfo(account, &space, &flow);
  if (flow <= kLeastAllowance) {
    KyUI::showMessageBox("The flow of cloud is not enouth", 2.0f);
    return -1;
  }
  const int index = ++commandCounter_;
  auto* entry = new ossObject();
  entry->object = object;
  entry->series.size = size;
  entry->commandIndex = indexText(index);
  // The time stamp separates the work files of two downloads of the same object made at different
  // times.
  entry->hashcode = KyUI::getTimeStampString() + KyUI::hashText(object);
  entry->userid = account;
  downloads_.pushBack(entry);
  entry->release();

  std::string record;
  UIJson::setJsonValue(record, "object", object, false);
  UIJson::setJsonValue(record, "hashcode", entry->hashcode, false);
  UIJson::setJsonValue(record, "commandIndex", entry->commandIndex, false);
  UIJson::setJsonValue(record, "userid", account, false);
  UIJson::setJsonValue(record, "ossCommand", "download", false);
  UIJson::setJsonValue(record, "urlSize", std::to_string(size), false);
  queueCommand(1, record, nullptr);
  ++commandCounter_;
  playSound("res/dingdong.wav");
  return index;
}

// Possible because an entry stays listed after a failure or a duplicate. One that succeeded or was
// cancelled is gone, and the call does nothing.
void ossService::retryUpload(int index) {
  ossObject* entry = findEntry(uploads_, indexText(index));
  if (entry == nullptr) return;
  queueCommand(0, uploadRecord(*entry, true), &entry->series);
}

void ossService::retryDownload(const std::string& index) {
  ossObject* entry = findEntry(downloads_, index);
  if (entry == nullptr) return;
  std::string record;
  UIJson::setJsonValue(record, "object", entry->object, false);
  UIJson::setJsonValue(record, "commandIndex", entry->commandIndex, false);
  UIJson::setJsonValue(record, "userid", entry->userid, false);
  UIJson::setJsonValue(record, "urlSize", std::to_string(entry->series.size), false);
  UIJson::setJsonValue(record, "ossCommand", "download", false);
  UIJson::setJsonValue(record, "hashcode", entry->hashcode, false);
  queueCommand(1, record, nullptr);
}

// Marks the request but does not take it off the queue. ossThread looks at the mark between its
// stages, so a stage in progress runs on. The thread stays locked while its requests are searched.
void ossService::cancelCommand(const std::string& index) {
  if (transferThread_ == nullptr) return;
  std::vector<KyUI::KyThreadRequest*> requests;
  transferThread_->lockAll();
  transferThread_->getAllRequests(requests);
  for (KyUI::KyThreadRequest* request : requests) {
    if (UIJson::getJsonString(request->getText(), "commandIndex", "") == index) {
      request->cancel();
      break;
    }
  }
  transferThread_->unlockAll();
  KyUI::KyThread::freeRequestVector(requests);
}

void ossService::cancelUpload(int index) {
  const std::string text = indexText(index);
  // A zip is stopped only when it packs this command's series: another upload's zip
  // would fail with it.
  if (transferThread_ != nullptr &&
      UIJson::getJsonString(transferThread_->getCurrentCommand(), "commandIndex", "") == text)
    zipCancel();
  // It does not reach the worker's single put and get.
  if (transferThread_ != nullptr) transferThread_->stopResumableTransfers();
  ossObject* entry = findEntry(uploads_, text);
  if (entry == nullptr) return;
  cancelCommand(text);
  // Harmless to the worker, whose request has its own copy of the series. Later notifications with
  // this index find no entry and are just relayed.
  uploads_.eraseObject(entry);
}

void ossService::cancelDownload(const std::string& index) {
  if (transferThread_ != nullptr) transferThread_->stopResumableTransfers();
  ossObject* entry = findEntry(downloads_, index);
  if (entry == nullptr) return;
  cancelCommand(index);
  // index may refer into this very entry, as when removeFromCloud passes entry->commandIndex, so
  // it must not be used after this line.
  downloads_.eraseObject(entry);
}

void ossService::removeFromCloud(const std::string& account, const std::string& object,
                                 const std::string& patientId, const std::string& studyId,
                                 const std::string& seriesId) {
  ++commandCounter_;
  std::string record;
  UIJson::setJsonValue(record, "userid", account, false);
  UIJson::setJsonValue(record, "object", object, false);
  UIJson::setJsonValue(record, "patientID", patientId, false);
  UIJson::setJsonValue(record, "studyID", studyId, false);
  UIJson::setJsonValue(record, "seriesID", seriesId, false);
  UIJson::setJsonValue(record, "commandIndex", indexText(commandCounter_), false);
  UIJson::setJsonValue(record, "ossCommand", "remove", false);
  queueCommand(2, record, nullptr);
  ++commandCounter_;
  for (ossObject* entry : downloads_) {
    if (entry->userid == account && entry->object == object) {
      // This erases from the list being walked, so the loop has to end right after it.
      cancelDownload(entry->commandIndex);
      break;
    }
  }
}

void ossService::getCloudInfo(const std::string& account, int64_t* space, int64_t* flow) const {
  *space = 0;
  *flow = 0;
  for (const cloudInfo& info : cloudInfos_) {
    if (info.userid == account) {
      *space = info.space;
      *flow = info.flow;
      return;
    }
  }
}

void ossService::refreshCloud(const std::string& account) {
  queueDatabase(2, account);
  queueDatabase(0, account);
}

void ossService::requestStudies(const std::string& account, int patientId, const std::string& tag) {
  std::string json;
  UIJson::setJsonValue(json, "patientID", std::to_string(patientId), false);
  UIJson::setJsonValue(json, "userid", account, false);
  UIJson::setJsonValue(json, "tag", tag, false);
  queueDatabase(1, json);
}

void ossService::relay(int messageId, KyUI::KyNotificationData* data) {
  KyUI::KyNotificationCenter::getInstance()->postNotification(this, messageId, data, nullptr, true);
}

// Entries are updated before the relay, which is immediate, so a listener that reads the lists
// sees the new state. Missing data gives an empty index, which matches no entry.
void ossService::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  const std::string text = data != nullptr ? data->getString() : std::string();
  const std::string index = UIJson::getJsonString(text, "commandIndex", "");
  switch (messageId) {
    case ossMessage::kAlreadyInCloud:
      if (ossObject* entry = findEntry(uploads_, index)) entry->done = entry->duplicate = true;
      relay(messageId, data);
      break;
    // Uploads and downloads share one counter, so at most one of the two searches hits. A removal
    // has no entry and is relayed without a sound.
    case ossMessage::kSucceeded:
      if (ossObject* entry = findEntry(uploads_, index)) {
        uploads_.eraseObject(entry);
        playSound("res/waterfall.wav");
      }
      if (ossObject* entry = findEntry(downloads_, index)) {
        downloads_.eraseObject(entry);
        playSound("res/waterfall.wav");
      }
      relay(ossMessage::kCompleted, data);
      break;
    // The failed entry is only marked, not erased, so that it can be retried.
    case ossMessage::kFailedInWorker:
      if (ossObject* entry = findEntry(uploads_, index)) entry->done = true;
      if (ossObject* entry = findEntry(downloads_, index)) entry->done = true;
      relay(ossMessage::kFailed, data);
      break;
    case ossMessage::kCounts: {
      const std::string account = UIJson::getJsonString(text, "userid", "");
      const int64_t space = std::atoll(UIJson::getJsonString(text, "space", "").c_str());
      const int64_t flow = std::atoll(UIJson::getJsonString(text, "flow", "").c_str());
      ge::log("CloudInfo:%lld,%lld", static_cast<long long>(space), static_cast<long long>(flow));
      bool known = false;
      for (cloudInfo& info : cloudInfos_) {
        if (info.userid == account) {
          info.space = space;
          info.flow = flow;
          known = true;
          break;
        }
      }
      if (!known) cloudInfos_.push_back({space, flow, account});
      relay(messageId, data);
      break;
    }
    case ossMessage::kSyncData:
      onSyncData(text);
      break;
    case ossMessage::kSyncApplied:
      onSyncApplied(text);
      break;
    case ossMessage::kZipProgress:
    case ossMessage::kTransferProgress:
      // Progress comes without its command, so the worker's current one is written in to tell
      // listeners whose progress it is.
      if (data != nullptr && transferThread_ != nullptr)
        data->setString(transferThread_->getCurrentCommand());
      relay(messageId == ossMessage::kZipProgress ? ossMessage::kPackProgress : messageId, data);
      break;
    default:
      relay(messageId, data);
      break;
  }
}

// Runs on the transfer worker and reaches only the progress branch of onNotification, which must
// keep off the entry lists, as they have no lock. The percent is cut, not rounded: 512 of 2048
// gives 25, 999 of 1000 gives 99. A total below 1 would make the division meaningless.
void ossService::onUploadProgress(int64_t done, int64_t total) {
  if (total < 1) return;
  auto* data = new KyUI::KyNotificationData();
  data->setIntValue(static_cast<int>(static_cast<double>(static_cast<float>(done)) * 100.0 /
                                     static_cast<double>(total)));
  onNotification(nullptr, ossMessage::kTransferProgress, data);
  data->release();
}
