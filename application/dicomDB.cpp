#include "application/dicomDB.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <functional>
#include <set>

#include "application/dicomDBInternal.h"
#include "application/dicomDBThread.h"
#include "application/dicomFileRecord.h"
#include "engine/platform/PlatformPaths.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/dcmtk/app/dcmImageRecord.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/dcmtk/app/dcmServer.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace {

struct TableSchema {
  const char* name;
  const char* create;
};

// The tables in creation order; version comes first and is handled apart.
constexpr TableSchema kTables[] = {
    {"patient",
     "create table patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday "
     "TEXT,patientIDHospital TEXT,updateTime TEXT);"},
    {"study",
     "create table study (ID integer primary key autoincrement,patientID integer,studyUID "
     "TEXT,studyIDHospital TEXT,studyDesc TEXT,date TEXT,time TEXT,updateTime TEXT);"},
    {"series",
     "create table series (ID integer primary key autoincrement,studyID integer,seriesUID "
     "TEXT,date TEXT,time TEXT,studyDesc TEXT,SeriesDesc TEXT,updateTime TEXT,path TEXT);"},
    {"image",
     "create table image (ID integer primary key autoincrement,seriesID integer,imageUID "
     "TEXT,instanceID TEXT,file TEXT);"},
    {"neighbor",
     "create table neighbor (ID integer primary key autoincrement,device integer,ip TEXT,port "
     "TEXT,name TEXT,wifi TEXT,appid TEXT,title TEXT);"},
    {"favorite",
     "create table favorite (ID integer primary key autoincrement,type integer,message "
     "TEXT,icon TEXT,image TEXT,valid integer,updateTime datetime,scale float);"},
    {"favoriteDetail",
     "create table favoriteDetail (ID integer primary key autoincrement,type integer,message "
     "TEXT,icon TEXT,image TEXT,valid integer,updateTime datetime,scale float,favoriteID "
     "integer not null);"},
};

// Lookups of the saving chain, the per-patient counts of the patient list and the child
// lists of deletions: without these each of them scans its table. The lists that take rows
// in the table's order say so (order by ID), so an index changes no answer. A series' images
// in instance order, equal numbers in the table's order (getImageFiles, getMiddleImageFile),
// read imageInstance without a sort; imageOrder, which broke ties by UID, goes.
constexpr const char* kIndices =
    "create index if not exists patientKey on patient(name,patientIDHospital);"
    "create index if not exists patientTime on patient(updateTime);"
    "create index if not exists studyKey on study(patientID,studyUID);"
    "create index if not exists seriesKey on series(studyID,seriesUID);"
    "create index if not exists imageKey on image(seriesID,imageUID);"
    "drop index if exists imageOrder;"
    "create index if not exists imageInstance on image(seriesID,CAST(instanceID as UNSIGNED));"
    "create index if not exists neighborKey on neighbor(appid);";

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// A folder path without its trailing "/".
std::string trimmedFolder(std::string folder) {
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

dicomDB* dicomDB::create() {
  auto* db = new dicomDB();
  if (!db->init()) {
    db->release();
    return nullptr;
  }
  db->autorelease();
  return db;
}

dicomDB::dicomDB() : storeServer_(std::make_unique<dcmSDK::dcmServer>()) {}

dicomDB::~dicomDB() { close(); }

bool dicomDB::init() {
  dbOpened_ = false;
  closing_ = false;
  newSeriesFlag_.store(false);
  lastTimeMark_ = 0;
  newCaptureCount_ = 0;
  dbThread_ = new dicomDBThread(this);
  dbThread_->setResultCallback([this](KyUI::KyThreadRequest* r) { onRequestFinished(r); });
  for (int id : {dicomDBMessage::kFileStored, dicomDBMessage::kThumbnailsMade,
                 dicomDBMessage::kImageCaptureSaved,
                 dicomDBMessage::kDicomCaptureSaved, dicomDBMessage::kTextNoteSaved,
                 dicomDBMessage::kVoiceNoteSaved}) {
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this](ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) {
          onNotification(sender, messageId, data);
        },
        id, nullptr);
  }
  return true;
}

bool dicomDB::takeRecord(dcmSDK::dcmImageRecord* stored) {
  std::unique_ptr<dcmSDK::dcmImageRecord> owned(stored);
  if (!dbOpened_.load() || closing_.load() || dbThread_ == nullptr) return false;
  std::unique_ptr<dicomFileRecord> record(dicomFileRecordOf(*owned));
  // The save goes straight to the request thread, without waiting for a frame of the main
  // thread; the server's thread waits for its commit before it answers the sender. The
  // lists hear of it afterwards (2002 from the request's result, 2014 below).
  auto* waiter = new dicomDBSaveWaiter();
  std::future<bool>& saved = waiter->result();
  auto* request = new dicomDBRequest();
  request->type = 3;
  request->record = std::make_unique<dicomFileRecord>(*record);
  request->waiter = waiter;
  waiter->retain();
  request->setTag(std::hash<std::string>()(request->record->path));
  const bool queued = dbThread_->addRequest(request);
  request->release();
  bool result = false;
  for (int waited = 0; queued && waited < kSaveWaitMs && !closing_.load(); waited += 50) {
    if (saved.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
      result = saved.get();
      break;
    }
  }
  waiter->release();
  if (!result) return false;
  auto* data = new KyUI::KyNotificationData();
  data->setData(record.release());  // the handler below frees it
  data->setIntValue(kAlreadySaved);
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, dicomDBMessage::kFileStored,
                                                              data, nullptr, true);
  data->release();
  return true;
}

void dicomDB::close() {
  closing_ = true;
  // The server's thread hands its saves to the request thread: it stops first.
  if (storeServer_) {
    storeServer_->stop();
    storeServer_->setRecordSink(nullptr);  // process-wide: it must not outlive this database
  }
  if (dbThread_ != nullptr) {
    destroyThread(dbThread_);
    dbThread_ = nullptr;
  }
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  dbUtil_.close();
  dbOpened_ = false;
}

void dicomDB::prepareFolders() {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  std::string documents = ge::PlatformPaths::documentsDirectory();
  if (documents.empty() || documents.back() != '/') documents += '/';
  dataRoot_ = documents + "dr/";
  // The data-folder chooser may move the DICOM store; a folder that is gone falls back.
  std::string chosen = KyUI::UILocalConfig::getStringForKey("app_dicom_path", "", true);
  std::error_code chosenError;
  if (!chosen.empty() && chosen[0] == '/' && std::filesystem::is_directory(chosen, chosenError))
    dicomFolder_ = chosen.back() == '/' ? chosen : chosen + "/";
  else
    dicomFolder_ = dataRoot_ + "dicom/";
  std::error_code ec;
  std::filesystem::create_directories(dicomFolder_ + "reformat", ec);
  dicomDBText::logLine(("dicom folder:" + dicomFolder_).c_str());
  storeServer_->setOutputFolder(dicomFolder_.c_str());
}

std::string dicomDB::getDicomFolder() const { return storeServer_->getOutputFolder(); }

std::string dicomDB::getServerTitle() const { return storeServer_->getTitle(); }

std::string dicomDB::getServerPort() const { return storeServer_->config().port; }

void dicomDB::openDatabase(const std::string& storagePort) {
  prepareFolders();
  storagePort_ = storagePort;
  {
    std::lock_guard<std::recursive_mutex> lock(dbMutex_);
    dbOpened_ = createTables(dicomFolder_);
    if (!dbOpened_) dicomDBText::logLine("failed to create dicomdb");
  }
  // Received names the file's character set cannot decode go through the conversion hook
  // for a Chinese interface, as imported ones do.
  storeServer_->setNameConversion(dcmSDK::readerNameConversion());
  configureTitleAndPort();
  applyReceiverSettings();
  storeServer_->setRecordSink(this);
  // Started whether or not the database opened: without it each store is refused (the
  // sink takes nothing), so no sender is told a study arrived that never appears.
  storeServer_->start();
}

bool dicomDB::createTables(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  dbUtil_.close();
  const std::string file = folder + "dicomDB";
  if (!dbUtil_.open(file.c_str())) {
    dicomDBText::logLine("failed to create dicomdb");
    return false;
  }
  return openTables();
}

bool dicomDB::openTables() {
  // Commits without a flush per save: an import is thousands of small transactions.
  dbUtil_.execute("pragma journal_mode=WAL;");
  dbUtil_.execute("pragma synchronous=NORMAL;");
  if (dbUtil_.isTableExisted("version")) {
    KyUI::KyDBDataModel rows;
    if (!dbUtil_.getRecords("select version from version", &rows) || rows.getRowCount() == 0)
      return false;
    if (rows.getInt(0, 0) < kVersion &&
        !dbUtil_.execute("update version set version=" + std::to_string(kVersion))) {
      dicomDBText::logLine("failed to update table 'version'.");
      return false;
    }
  } else if (!dbUtil_.execute("create table version (ID integer primary key "
                              "autoincrement,version integer);") ||
             !dbUtil_.execute("insert into version(version) values (" +
                              std::to_string(kVersion) + ")")) {
    dicomDBText::logLine("failed to create table 'version'.");
    return false;
  }
  for (const TableSchema& table : kTables) {
    if (!dbUtil_.isTableExisted(table.name) && !dbUtil_.execute(table.create)) {
      dicomDBText::logLine(("failed to create table '" + std::string(table.name) + "'.").c_str());
      return false;
    }
  }
  // Files made before the called title was kept get the column; their rows read "ANY-SCP".
  KyUI::KyDBDataModel probe;
  if (!dbUtil_.getRecords("select title from neighbor limit 1", &probe) &&
      !dbUtil_.execute("alter table neighbor add column title TEXT"))
    return false;
  return dbUtil_.execute(kIndices);
}

void dicomDB::closeDatabase() {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  dbUtil_.close();
}

void dicomDB::reopenDatabase() {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  dbOpened_ = createTables(dicomFolder_);
  if (!dbOpened_) dicomDBText::logLine("failed to create dicomdb");
}

void dicomDB::configureTitleAndPort() {
  // The title and port the user gave, else the device name and the data service's port.
  using KyUI::UILocalConfig;
  const std::string title = UILocalConfig::getStringForKey(kReceiveTitleKey, "", false);
  std::string port = UILocalConfig::getStringForKey(kReceivePortKey, "", false);
  const bool digits = !port.empty() && port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::atoi(port.c_str()) < 1 || std::atoi(port.c_str()) > 65535) port = storagePort_;
  storeServer_->setConfig(title.empty() ? hostName().c_str() : title.c_str(), port.c_str(), "vantorel");
}

void dicomDB::applyReceiverSettings() {
  using KyUI::UILocalConfig;
  // The address is read when the server starts: a running one keeps its socket.
  if (!storeServer_->getRunning()) {
    const std::string address = UILocalConfig::getStringForKey(kBindAddressKey, "", false);
    storeServer_->setBindAddress(address.empty() ? serverBindAddress_.c_str() : address.c_str());
    configureTitleAndPort();
  }
  const bool onlyKnown = UILocalConfig::getStringForKey(kKnownNodesOnlyKey, "0", false) == "1";
  // A node is its address and the title it calls with (the one stored as its own).
  std::vector<dcmSDK::dcmKnownNode> nodes;
  if (onlyKnown) {
    std::vector<neighborRecord> list;
    getNeighbors(list);
    for (const neighborRecord& n : list)
      if (!n.ip.empty()) nodes.push_back({n.ip, n.title});
  }
  storeServer_->setKnownNodes(nodes, onlyKnown);
}

void dicomDB::stopServer() { storeServer_->stop(); }
void dicomDB::startServer() { storeServer_->start(); }
bool dicomDB::isServerRunning() const { return storeServer_->getRunning(); }

void dicomDB::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  switch (messageId) {
    case dicomDBMessage::kImageCaptureSaved:
    case dicomDBMessage::kDicomCaptureSaved: onCaptureSaved(messageId, data); return;
    case dicomDBMessage::kTextNoteSaved:
      if (data != nullptr) addFavoriteText(data->getString());
      return;
    case dicomDBMessage::kVoiceNoteSaved:
      if (data != nullptr) addFavoriteVoice(data->getIntValue(), data->getString());
      return;
    case dicomDBMessage::kThumbnailsMade:
      if (data != nullptr && data->getString().compare(0, dicomFolder_.size(), dicomFolder_) == 0)
        tidyFolders_.erase(trimmedFolder(data->getString().substr(dicomFolder_.size())));
      return;
    default: break;
  }
  if (messageId != dicomDBMessage::kFileStored || data == nullptr || data->getData() == nullptr) return;
  // The record is the database's: it goes with the save request, or now when there is
  // none to make (the file was saved already, or the database is not open).
  std::unique_ptr<dicomFileRecord> record(static_cast<dicomFileRecord*>(data->getData()));
  data->setData(nullptr);
  if (data->getIntValue() == kAlreadySaved || !dbOpened_.load() || dbThread_ == nullptr) return;
  auto* request = new dicomDBRequest();
  request->type = 3;
  request->record = std::move(record);
  request->waiter = dynamic_cast<dicomDBSaveWaiter*>(data->getObject());
  if (request->waiter != nullptr) request->waiter->retain();
  request->listener = dynamic_cast<dicomDBSaveListener*>(data->getObject());
  if (request->listener != nullptr) request->listener->retain();
  request->setTag(std::hash<std::string>()(request->record->path));
  dbThread_->addRequest(request);
  request->release();
}

void dicomDB::queue(int type, const std::string& text, std::uint64_t tag, bool raise,
                    Callback callback, void* requester) {
  if (!dbOpened_ || dbThread_ == nullptr) return;
  auto* request = new dicomDBRequest();
  request->type = type;
  request->setText(text);
  if (tag != 0) request->setTag(tag);
  request->callback = std::move(callback);
  request->requester = requester;
  request->detachable = requester != nullptr;
  if (dbThread_->addRequest(request) && raise) dbThread_->raiseRequest(request->getTag());
  request->release();
}

void dicomDB::requestPatients(Callback callback, void* requester) {
  queue(0, std::string(), std::hash<std::string>()("db"), false, std::move(callback), requester);
}

void dicomDB::requestStudies(Callback callback, const std::string& patientID, void* requester) {
  if (patientID.empty()) return;
  queue(1, patientID, std::hash<std::string>()(patientID), true, std::move(callback), requester);
}

void dicomDB::requestSeries(Callback callback, const std::string& json, void* requester) {
  queue(2, json, std::hash<std::string>()(json), true, std::move(callback), requester);
}

void dicomDB::requestFavorites(Callback callback, void* requester) {
  queue(4, std::string(), 0, false, std::move(callback), requester);
}

void dicomDB::cancelRequestsFor(void* requester) {
  if (dbThread_ == nullptr || requester == nullptr) return;
  std::vector<KyUI::KyThreadRequest*> all;
  dbThread_->lockAll();
  dbThread_->getAllRequests(all);
  for (KyUI::KyThreadRequest* r : all) {
    auto* request = static_cast<dicomDBRequest*>(r);
    if (request->requester == requester) request->requester = nullptr;
  }
  KyUI::KyThread::freeRequestVector(all);
  dbThread_->unlockAll();
}

void dicomDB::deliverSaves(dicomDBRequest& first) {
  std::vector<dicomDBRequest*> saves{&first};
  saves.insert(saves.end(), first.batch.begin(), first.batch.end());
  // A series that had rows before the batch may have thumbnails and a decoded cache made
  // from its older images: they go, once per folder and then only after either was made
  // again. One the batch made has neither.
  const std::uint64_t scans = rzImageSDK::rzDcmScan::scansStarted();
  if (scans != tidyScans_) {
    tidyFolders_.clear();
    tidyScans_ = scans;
  }
  std::set<std::string> made;
  for (const dicomDBRequest* save : saves)
    if (!save->getText().empty() && !save->seriesFound) made.insert(trimmedFolder(save->seriesFolder));
  auto* centre = KyUI::KyNotificationCenter::getInstance();
  for (dicomDBRequest* save : saves) {
    const std::string& summary = save->getText();
    if (summary.empty()) continue;
    const std::string folder = trimmedFolder(save->seriesFolder);
    if (!folder.empty() && made.count(folder) == 0 && tidyFolders_.insert(folder).second) {
      rzImageSDK::rzDcmScan::removeBuffer(dicomFolder_ + folder);
      for (int i = 0; i < 6; ++i) {
        std::error_code ec;
        std::filesystem::remove(dicomFolder_ + folder + "/thrumb" + std::to_string(i), ec);
      }
    }
    // A replaced file adds nothing to the lists' counts.
    if (KyUI::UIJson::getJsonString(summary, "replaced", "") == "1") continue;
    centre->postStringNotification(this, dicomDBMessage::kRecordSaved, summary, nullptr, true);
    if (save->table) {
      auto* data = new KyUI::KyNotificationData();
      data->setString(summary);
      data->setOwnedData(save->table.release(), [](void* p) {
        delete static_cast<KyUI::KyDBDataModel*>(p);
      });
      centre->postNotification(this, dicomDBMessage::kNewSeries, data, nullptr, true);
      data->release();
    }
  }
  for (const std::string& folder : made) tidyFolders_.insert(folder);
}

void dicomDB::onRequestFinished(KyUI::KyThreadRequest* r) {
  auto* request = static_cast<dicomDBRequest*>(r);
  std::unique_ptr<KyUI::KyDBDataModel> table = std::move(request->table);
  if (request->isCancelled()) return;
  if (request->type == 3) {
    request->table = std::move(table);
    deliverSaves(*request);
    return;
  }
  if (request->type == 5) {
    if (!request->getText().empty())
      KyUI::KyNotificationCenter::getInstance()->postStringNotification(
          nullptr, dicomDBMessage::kPatientChanged, request->getText(), nullptr, false);
    return;
  }
  if (!table || !request->callback) return;
  if (request->detachable && request->requester == nullptr) return;
  // An empty answer to a studies request still reaches its panel, which would wait for
  // it otherwise.
  if (request->type != 1 && request->type != 2 && table->getRowCount() == 0) return;
  request->callback(table.get());
}
