/*
 * Ties the DICOM network clients, the local database and a worker thread together behind one
 * shared object. A tick each second starts waiting sends and, at longer intervals, echoes known
 * nodes, runs discovery and posts the online count. Results come back as notifications, which
 * onNotification writes into the database or into the task lists. Sends run one at a time:
 * startNextSend records the task in runningTask_, and its end message clears it. close must stop
 * the clients before the thread and the database go, and the public calls then find null members
 * and do nothing.
 */
#include "application/dataService.h"

#include <algorithm>

#include "application/dataServiceHost.h"
#include "application/dataServiceThread.h"
#include "application/dcmTask.h"
#include "application/dicomDB.h"
#include "engine/base/Log.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Application.h"
#include "public/dcmtk/app/dcmEcho.h"
#include "public/dcmtk/app/dcmFind.h"
#include "public/dcmtk/app/dcmGet.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/dcmtk/app/dcmSender.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/imageSDK/viewer/rzSlice.h"

namespace {

dataService* instance = nullptr;
const char* const kTickKey = "_dataServiceDataManager";

// The caller owns the one reference of the returned task. The fields are copied without a length
// check, so a caller must first make sure that there are kFields of them.
dcmGetingObject* retrieveTask(const std::vector<std::string>& fields, int state) {
  auto* task = new dcmGetingObject();
  for (int i = 0; i < dcmGetingObject::kFields; ++i) task->fields[i] = fields[i];
  task->getState = state;
  return task;
}

// The list holds one reference per task; clearing it at once leaves no pointer to a task that may
// be gone.
void releaseAll(std::vector<dcmGetingObject*>& tasks) {
  for (dcmGetingObject* task : tasks) task->release();
  tasks.clear();
}

}  // namespace

dataService* dataService::getInstance() {
  if (instance == nullptr) {
    // The pointer is set before init runs, so code reached from init that asks for the instance
    // gets this one. new gives one reference, which autorelease hands to the pool, and retain adds
    // the one that lasts until destroyInstance.
    instance = new dataService();
    instance->init();
    instance->autorelease();
    instance->retain();
  }
  return instance;
}

// Null before the first getInstance and after destroyInstance. It suits callers that must not
// bring the service to life just by asking.
dataService* dataService::current() { return instance; }

void dataService::destroyInstance() {
  if (instance == nullptr) return;
  // Closing comes first because another holder's reference could keep the object alive past the
  // release. The destructor closes again, which finds everything already emptied.
  instance->close();
  instance->release();
  instance = nullptr;
}

void dataService::installHooks() {
  // Readers convert names that the file's character set cannot for a Chinese interface.
  ge::Application* app = ge::Application::getInstance();
  // Without an application object the language falls back to 0.
  dcmSDK::setReaderLanguage(app != nullptr ? static_cast<int>(app->getCurrentLanguage()) : 0);
  dcmSDK::setLogCallback(&dataService::onDcmLog);
  dcmSDK::setEventCallback(&dataService::onDcmEvent);
  dcmSDK::setNameConvertCallback(&dataService::onDcmNameConvert);
  dcmSDK::setRawLoaderCallback(&dataService::onDcmLoadRaw);
  dcmSDK::setImageWriterCallback(&dataService::writePngFile);
}

dataService::dataService() = default;

dataService::~dataService() { close(); }

bool dataService::init() {
  db_ = dicomDB::create();
  if (db_ != nullptr) db_->retain();
  storePort_ = "4587";
  tickCount_ = 0;
  sender_ = std::make_unique<dcmSDK::dcmSender>();
  echo_ = std::make_unique<dcmSDK::dcmEcho>();
  find_ = std::make_unique<dcmSDK::dcmFind>();
  get_ = std::make_unique<dcmSDK::dcmGet>();
  // The tick runs once a second after a first delay of half a second. It is filed under this
  // object and kTickKey, and close needs the same pair to stop it.
  if (ge::Scheduler* scheduler = KyUI::getMainScheduler())
    scheduler->schedule([this](float dt) { update(dt); }, this, 1.0f, ge::kRepeatForever, 0.5f,
                        false, kTickKey);
  for (int id : {dataServiceMessage::kSendProgress, dataServiceMessage::kSendDone,
                 dataServiceMessage::kSendFailed, dataServiceMessage::kEchoResult,
                 dataServiceMessage::kFindResponse, dataServiceMessage::kFindDone,
                 dataServiceMessage::kDeviceFound, dataServiceMessage::kGetFailed,
                 dataServiceMessage::kSaveSlice}) {
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
          onNotification(messageId, data);
        },
        id, nullptr);
  }
  thread_ = new dataServiceThread();
  return true;
}

// Takes the service apart in order: ticks stop first, so that no new send begins, then the
// clients, the worker thread and the database. It may run twice, since each member is emptied or
// set to null as it goes.
void dataService::close() {
  echo_.reset();
  if (ge::Scheduler* scheduler = KyUI::getMainScheduler()) scheduler->unschedule(kTickKey, this);
  for (dcmSendingObject* task : sendTasks_) task->release();
  sendTasks_.clear();
  // The transfer in progress stops after its current instance; the drivers' destructors
  // wait for their workers.
  if (sender_) sender_->setCancel(true);
  sender_.reset();
  find_.reset();
  get_.reset();
  releaseAll(getTasks_);
  releaseAll(failedGets_);
  if (thread_ != nullptr) {
    // Requests still waiting are dropped before the thread is destroyed, so closing does not have
    // to work through the queue.
    thread_->clearRequests();
    destroyThread(thread_);
    thread_ = nullptr;
  }
  if (db_ != nullptr) {
    db_->close();
    db_->release();
    db_ = nullptr;
  }
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

void dataService::setStorePort(const std::string& port) {
  storePort_ = port;
  if (db_ != nullptr) db_->openDatabase(storePort_);
}

void dataService::echoNode(const std::string& address, const std::string& port,
                           const std::string& title) {
  // Nothing is returned here: the answer arrives later as kEchoResult, where onNotification
  // updates the node's record.
  if (echo_) echo_->addEcho(address.c_str(), port.c_str(), title.c_str());
}

void dataService::getNeighbors(std::vector<neighborRecord>& list) {
  // Cleared first, so that without a database the caller gets an empty list and not its old
  // content.
  list.clear();
  if (db_ != nullptr) db_->getNeighbors(list);
}

void dataService::findStudies(const std::string& address, const std::string& port,
                              const std::string& title, const std::string& reserved,
                              const std::string& patientName) {
  if (find_)
    find_->findStudies(address.c_str(), port.c_str(), title.c_str(), reserved.c_str(),
                       patientName.c_str());
}

void dataService::findSeries(const std::string& address, const std::string& port,
                             const std::string& title, const std::string& reserved,
                             const std::string& studyUID) {
  if (find_)
    find_->findSeries(address.c_str(), port.c_str(), title.c_str(), reserved.c_str(),
                      studyUID.c_str());
}

void dataService::addSendTask(dcmSendingObject* task, bool start) {
  if (task == nullptr) return;
  // The list keeps its own reference, given back by removeSendTask or close. With start false, a
  // waiting task still goes out on a later tick.
  task->retain();
  sendTasks_.push_back(task);
  if (start) startNextSend();
}

// Takes the task off the list but does not stop a transfer that is running. runningTask_ stays set
// until the end message, which clears it by id even though the task is no longer found.
void dataService::removeSendTask(dcmSendingObject* task) {
  const auto it = std::find(sendTasks_.begin(), sendTasks_.end(), task);
  if (it == sendTasks_.end()) return;
  sendTasks_.erase(it);
  task->release();
}

void dataService::startNextSend() {
  // The sender is free again just before its end event, which reaches this thread a frame
  // or more later: until then the task it ran is not started again.
  if (!sender_ || sender_->getBusy() || runningTask_ != 0) return;
  for (dcmSendingObject* task : sendTasks_) {
    // Tasks without an address or a path are passed over and stay waiting; they do not hold up
    // those behind them.
    if (task->sendState != dcmSendingObject::kWaiting || task->address.empty() || task->path.empty())
      continue;
    const std::string title = task->calledTitle.empty() ? "ANY-SCP" : task->calledTitle;
    // A task the sender cannot take fails at once: left waiting, it would be tried on every
    // tick and hold back every task after it, with nothing said.
    const char* refused = nullptr;
    // An address or port may have 19 characters and a path 1023; one more and the task fails.
    // setTarget goes first because startSendThread sends to the target it has set.
    if (task->address.size() > 19 || task->port.size() > 19 ||
        !sender_->setTarget(task->address.c_str(), task->port.c_str(), title.c_str()))
      refused = "the node's address, port or title is too long";
    else if (task->path.size() > 1023 || !sender_->startSendThread(task->getObjectID(), task->path.c_str()))
      refused = "the folder path is too long";
    if (refused == nullptr) {
      // One transfer at a time: the id is noted and the loop left. A refused task falls through
      // instead, and the loop tries the next one in the same call.
      runningTask_ = task->getObjectID();
      return;
    }
    task->sendState = dcmSendingObject::kFailed;
    task->failure = refused;
    ge::log("send to %s at %s:%s failed: %s; nothing sent", title.c_str(), task->address.c_str(),
            task->port.c_str(), refused);
    toast("dataserver_status1", 2.0f);
  }
}

// Messages carry an id and not a pointer, so one that arrives after its task was removed finds
// null here and touches no freed object.
dcmSendingObject* dataService::sendTask(int id) {
  for (dcmSendingObject* task : sendTasks_)
    if (task->getObjectID() == id) return task;
  return nullptr;
}

// The parameter is really a pointer, so the caller must supply ten strings. Their order matters:
// the series UID stands at index 5, where the failure message is read for it.
void dataService::addGetRequest(const std::string f[10]) {
  if (get_)
    get_->addRequest(f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(),
                     f[5].c_str(), f[6].c_str(), f[7].c_str(), f[8].c_str(), f[9].c_str());
}

void dataService::removeGetTask(const std::string& seriesUID) {
  // A series may be queued or already failed, so both places are cleared. The failed list holds a
  // series once at most, which is why the search ends at the first match.
  if (get_) get_->removeRequest(seriesUID.c_str());
  for (auto it = failedGets_.begin(); it != failedGets_.end(); ++it) {
    if ((*it)->seriesUID() == seriesUID) {
      (*it)->release();
      failedGets_.erase(it);
      return;
    }
  }
}

const std::vector<dcmGetingObject*>& dataService::getGetTaskList() {
  // The list is built anew on each call, which releases the tasks of the last one. A caller that
  // keeps a task beyond the next call has to retain it.
  releaseAll(getTasks_);
  auto addLines = [this](const std::vector<std::string>& lines, int state) {
    for (const std::string& line : lines) {
      const std::vector<std::string> fields = dcmSDK::dcmGet::splitFields(line, dcmGetingObject::kFields);
      // A line that does not split into the expected number of fields is left out, which is the
      // check retrieveTask relies on.
      if (fields.size() == dcmGetingObject::kFields) getTasks_.push_back(retrieveTask(fields, state));
    }
  };
  if (get_) addLines(get_->listRequests(), dcmGetingObject::kQueued);
  for (const dcmGetingObject* failed : failedGets_) {
    // A copy is listed so that releasing getTasks_ leaves the entry in failedGets_ untouched.
    auto* copy = new dcmGetingObject();
    for (int i = 0; i < dcmGetingObject::kFields; ++i) copy->fields[i] = failed->fields[i];
    copy->getState = dcmGetingObject::kFailed;
    getTasks_.push_back(copy);
  }
  if (get_) addLines(get_->takeResults(), dcmGetingObject::kRetrieved);
  return getTasks_;
}

void dataService::update(float) {
  startNextSend();
  // Counted before the tests, so the first tick is 1 and runs none of the periodic jobs. Tick 10
  // starts discovery and posts the count; tick 20 also refreshes the echo list.
  ++tickCount_;
  if (tickCount_ % 20 == 0) refreshNodeEcho();
  if (tickCount_ % 5 == 0 && host_ != nullptr) host_->startDiscovery();
  if (tickCount_ % 2 == 0) postOnlineCount();
}

void dataService::refreshNodeEcho() {
  if (!echo_ || db_ == nullptr) return;
  std::vector<std::string> subnet;
  KyUI::listSubnetAddresses(subnet);
  std::vector<neighborRecord> rows;
  db_->getNeighbors(rows);
  std::vector<std::string> entries;
  for (const neighborRecord& row : rows) {
    // Only nodes of device kind 5 whose address is in the current subnet are echoed; records from
    // another network would just wait for an answer.
    if (row.device != 5 || std::find(subnet.begin(), subnet.end(), row.ip) == subnet.end()) continue;
    std::string entry = row.ip + "," + row.port;
    // Nodes that check the title they are called by answer only to their own.
    if (!row.title.empty() && row.title.find(',') == std::string::npos) entry += "," + row.title;
    // An entry reads "ip,port" or "ip,port,title". A title with a comma would split wrongly and is
    // left off, and an entry of 100 characters or more is skipped.
    if (entry.size() <= 99) entries.push_back(entry);
  }
  // With nothing to echo the client is not called, so the list it was given before is left as it
  // is.
  if (entries.empty()) return;
  std::vector<const char*> list;
  // The pointers refer into entries, which must therefore be complete before this loop and stay
  // unchanged until setEchoList has returned.
  for (const std::string& entry : entries) list.push_back(entry.c_str());
  echo_->setEchoList(list.data(), static_cast<int>(list.size()), false);
}

int dataService::countOnline(const std::vector<neighborRecord>& rows, const std::string& now) {
  KyUI::KyDateTime t{};
  if (!KyUI::parseDateTime(now, t)) return 0;
  int online = 0;
  for (const neighborRecord& row : rows) {
    KyUI::KyDateTime seen{};
    if (!KyUI::parseDateTime(row.wifi, seen)) continue;
    // The sum below uses the clock time alone, so it holds only within one day.
    if (seen.year != t.year || seen.month != t.month || seen.day != t.day) continue;
    // Differences may be negative and even out: from 11:59:58 to 12:00:05 it is -53 - 3540 + 3600
    // = 7 seconds, which counts as online. Exactly 10 seconds does not.
    const int ago = (t.second - seen.second) + 60 * (t.minute - seen.minute) +
                    3600 * (t.hour - seen.hour);
    if (ago < 10) ++online;
  }
  return online;
}

void dataService::postOnlineCount() {
  std::string device, addresses, masks;
  KyUI::getNetworkInterface(device, addresses, masks, false);
  // -1 tells listeners that there is no network or no database, as distinct from 0, a network on
  // which no node was seen lately.
  int count = -1;
  if (!addresses.empty() && db_ != nullptr) {
    std::vector<neighborRecord> rows;
    db_->getNeighbors(rows);
    count = countOnline(rows, KyUI::getCurrentDateTimeString());
  }
  KyUI::KyNotificationCenter::getInstance()->postIntNotification(
      nullptr, dataServiceMessage::kOnlineCount, count, nullptr, true);
}

void dataService::toast(const char* key, float seconds) {
  // The host supplies the words, so without one, or without a text for the key, the message is
  // dropped silently.
  if (host_ == nullptr) return;
  const std::string text = host_->languageText(key);
  if (!text.empty()) KyUI::showMessageBox(text, seconds);
}

void dataService::onNotification(int messageId, KyUI::KyNotificationData* data) {
  using namespace dataServiceMessage;
  if (data == nullptr) return;
  const std::string& text = data->getString();
  switch (messageId) {
    case kEchoResult:
      if (db_ == nullptr) return;
      // A node that answered is saved as device kind 5, the kind refreshNodeEcho picks out, so it
      // will be echoed again.
      if (KyUI::UIJson::getJsonInt(text, "ok", 0) == 1) {
        db_->saveNeighbor(5, KyUI::UIJson::getJsonString(text, "name", ""),
                          KyUI::UIJson::getJsonString(text, "ip", ""),
                          KyUI::UIJson::getJsonString(text, "port", ""),
                          KyUI::UIJson::getJsonString(text, "appid", ""));
      } else {
        db_->setNeighborWifi(KyUI::UIJson::getJsonString(text, "appid", ""));
      }
      return;
    case kDeviceFound:
      // A found device may leave out its kind and port; it is then taken as kind 5 on port 4587,
      // the port this service itself starts with.
      if (db_ != nullptr)
        db_->saveNeighbor(KyUI::UIJson::getJsonInt(text, "device", 5),
                          KyUI::UIJson::getJsonString(text, "name", ""),
                          KyUI::UIJson::getJsonString(text, "ip", ""),
                          KyUI::UIJson::getJsonString(text, "port", "4587"),
                          KyUI::UIJson::getJsonString(text, "appid", ""));
      return;
    case kFindResponse: parseFindResponse(text); return;
    case kFindDone: toast("dataserver_status2", 5.0f); return;
    case kSendProgress:
      if (dcmSendingObject* task = sendTask(data->getObjectId())) {
        task->progress = data->getFloatValue();
        task->sendState = dcmSendingObject::kSending;
      }
      return;
    case kSendDone:
      // The slot is freed before the task is looked up, so a task removed during its transfer does
      // not block the queue. The next send starts with the following tick.
      if (data->getObjectId() == runningTask_) runningTask_ = 0;
      if (dcmSendingObject* task = sendTask(data->getObjectId())) {
        task->progress = 100.0f;
        task->sendState = dcmSendingObject::kSent;
      }
      return;
    case kSendFailed:
      if (data->getObjectId() == runningTask_) runningTask_ = 0;
      if (dcmSendingObject* task = sendTask(data->getObjectId())) {
        task->sendState = dcmSendingObject::kFailed;
        // The reason is kept on the task, and the user sees a general toast. If the task is no
        // longer listed, nothing is said.
        task->failure = KyUI::UIJson::getJsonString(text, "reason", "");
        toast("dataserver_status1", 2.0f);
      }
      return;
    case kGetFailed: {
      const std::vector<std::string> fields = dcmSDK::dcmGet::splitFields(text, dcmGetingObject::kFields);
      if (fields.size() != dcmGetingObject::kFields) return;
      // A series that fails again keeps its first entry, so the list shows it once and
      // removeGetTask can clear it in one go.
      for (const dcmGetingObject* failed : failedGets_)
        if (failed->seriesUID() == fields[5]) return;
      failedGets_.push_back(retrieveTask(fields, dcmGetingObject::kFailed));
      return;
    }
    case kSaveSlice: {
      auto* slice = static_cast<rzImageSDK::rzSlice*>(data->getData());
      // The slice comes as an untyped pointer in the notification. The target folder is read here
      // and passed along, so the request carries its own destination.
      if (slice != nullptr && thread_ != nullptr && db_ != nullptr)
        thread_->queueSlice(*slice, text, db_->getDicomFolder());
      return;
    }
    default: return;
  }
}
