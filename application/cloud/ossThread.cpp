/*
 * Carries out the transfer commands one request at a time on a worker thread. An upload zips the
 * folder, encodes the zip, puts it in the cloud and records it in the database; a download runs
 * the reverse way and imports the files. Each stage announces itself with the command's JSON
 * record, which gathers details on the way, and leaves its result in the work folder under the
 * command's hashcode. A cancel is noticed only between stages and ends the command without a
 * notification. The mutex guards the store folder and the current command, which other threads
 * access.
 */
#include "application/cloud/ossThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "application/cloud/ossMessage.h"
#include "application/cloud/ossService.h"
#include "application/importDcm.h"
#include "engine/base/Base64.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/openssl/KyCoderFile.h"

namespace {

using KyUI::UIJson;

// The error_code overloads keep file system errors from throwing on the worker; here an error
// counts as absent.
bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

void removePath(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

// A file that cannot be measured counts as 0 bytes.
int64_t fileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

}  // namespace

ossCommandRequest::ossCommandRequest(int kind, const std::string& record,
                                     std::unique_ptr<ossSeriesRecord> series)
    : series_(std::move(series)) {
  setInteger(kind);
  setText(record);
  // The request owns the series through series_, and the base class gets a plain pointer to it.
  // The parameter is already moved from here, so the member has to be used.
  setPointer(series_.get());
}

// Taken once and used for both encoding and decoding: a file can be decoded only with the
// passphrase it was encoded with.
ossThread::ossThread() : passphrase_(coderPassphrase()) {}

ossThread::~ossThread() { db_.close(); }

void ossThread::setStoreFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  storeFolder_ = folder;
}

// Returns a copy, as the worker may replace the text at any moment. The text is not cleared when a
// command ends, so an idle worker still reports its last one.
std::string ossThread::getCurrentCommand() {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentCommand_;
}

// The limits are exclusive and the text starts with a space: 1024 gives " (1024 Byte)", 1536 gives
// " (1.50 KB)".
std::string ossThread::sizeText(int64_t bytes) {
  // 64-bit throughout: a series of 4 GiB or more must not wrap to a small or negative size.
  const int64_t v = bytes;
  char text[64];
  if (v > 1073741824)
    std::snprintf(text, sizeof text, " (%.2f GB)", static_cast<double>(static_cast<float>(v) / 1073741824.0f));
  else if (v > 1048576)
    std::snprintf(text, sizeof text, " (%.2f MB)", static_cast<double>(static_cast<float>(v) / 1048576.0f));
  else if (v > 1024)
    std::snprintf(text, sizeof text, " (%.2f KB)", static_cast<double>(static_cast<float>(v) / 1024.0f));
  else
    std::snprintf(text, sizeof text, " (%lld Byte)", static_cast<long long>(v));
  return text;
}

void ossThread::post(int messageId, const std::string& record) {
  KyUI::KyNotificationCenter::getInstance()->postStringNotification(nullptr, messageId, record,
                                                                    service_, true);
}

// Writes the reason into the caller's record, so the notification carries it along with the
// command's own fields.
void ossThread::fail(std::string& record, const std::string& info) {
  UIJson::setJsonValue(record, "info", info, true);
  post(ossMessage::kFailedInWorker, record);
}

// The command is published before it runs, because cancelUpload compares it to decide whether to
// stop the zip, and progress messages are labelled with it.
void ossThread::run(KyUI::KyThreadRequest* request) {
  std::string record = request->getText();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentCommand_ = record;
  }
  switch (request->getInteger()) {
    case 0:
      // The cast yields null for a request that is not an ossCommandRequest, and upload then
      // returns at once.
      upload(dynamic_cast<ossCommandRequest*>(request), record);
      break;
    case 1:
      download(request, record);
      break;
    case 2:
      remove(record);
      break;
    case 3:
      listObjects();
      post(ossMessage::kSucceeded, record);
      break;
    default:
      post(ossMessage::kFailedInWorker, record);
      break;
  }
}

// Stages are skipped when their file already exists, which lets a retry go on where the last
// attempt stopped, while their notifications are still posted. Work files are deleted once the
// database has the record.
void ossThread::upload(ossCommandRequest* request, std::string& record) {
  ossSeriesRecord* series = request != nullptr ? request->getSeries() : nullptr;
  if (series == nullptr || request->isCancelled()) return;
  const std::string account = UIJson::getJsonString(record, "userid", "");
  const int clear = UIJson::getJsonInt(record, "clear", 0);
  const int override = UIJson::getJsonInt(record, "override", 0);
  const std::string hash = UIJson::getJsonString(record, "hashcode", "");
  const std::string zip = getWorkFolder() + hash + ".zip";
  const std::string coder = getWorkFolder() + hash + ".coder";
  const std::string folder = series->slots[ossSeriesRecord::kLocalFolder];
  const auto cancelled = [request] { return request->isCancelled(); };

  post(ossMessage::kUploadStarted, record);
  if (clear != 0) {
    removePath(zip);
    removePath(coder);
  }

  // A stored series counts only with a full row of 8 columns: 0 to 2 are the ids that removeSeries
  // needs, 3 the object key, 4 the size, and 5 to 7 go into the detail text.
  KyUI::KyDBDataModel found;
  const bool known =
      db_.findSeries(account, series->slots[ossSeriesRecord::kPatientName],
                     series->slots[ossSeriesRecord::kPatientIDHospital],
                     series->slots[ossSeriesRecord::kStudyUID],
                     series->slots[ossSeriesRecord::kSeriesUID], &found) &&
      found.getRowCount() > 0 && found.getRowColumnCount(0) == 8;
  if (known && override <= 0) {
    const std::string detail = "[" + found.getString(0, 7) + "] " + found.getString(0, 5) +
                               "  " + found.getString(0, 6) +
                               sizeText(std::strtoll(found.getString(0, 4).c_str(), nullptr, 10));
    UIJson::setJsonValue(record, "detail", detail, true);
    post(ossMessage::kAlreadyInCloud, record);
    return;
  }
  if (known) {
    // A retry replaces the stored copy. An old object that stays is told and the upload
    // goes on; once it is gone its record must go too, or the record that the new upload
    // finds (keeping its url) would name a deleted object.
    if (!deleteObject(found.getString(0, 3))) {
      UIJson::setJsonValue(record, "info", "Failed to clear the old data", true);
    } else if (!db_.removeSeries(account, found.getString(0, 0), found.getString(0, 1),
                                 found.getString(0, 2))) {
      fail(record, "Failed to clear the old data");
      return;
    }
  }
  if (cancelled()) return;

  if (!exists(zip) && !KyUI::zipFolder(zip, folder, "", service_)) {
    // A partial zip must not stay, or a retry would find it and take it for a finished one.
    removePath(zip);
    // A zip stopped by a cancel fails as any other failed zip does.
    fail(record, "Failed to zip the data");
    return;
  }
  post(ossMessage::kZipped, record);
  if (cancelled()) return;

  if (!exists(coder) && !coderEncodeFile(zip, coder, passphrase_)) {
    // Both files go, so a retry starts again from the folder.
    removePath(zip);
    removePath(coder);
    fail(record, "Failed to encode the data");
    return;
  }
  post(ossMessage::kEncoded, record);
  if (cancelled()) return;

  // The put runs to its end: a cancel arriving meanwhile is not looked at again.
  if (!putObjectFromFile(coder, hash)) {
    // The zip and the encoded file are kept here, so a retry goes straight to the put.
    fail(record, "Failed to upload the data");
    return;
  }

  series->slots[ossSeriesRecord::kObjectKey] = hash;
  // The size recorded is that of the encoded file, so it has to be read before the file is removed
  // below.
  series->size = fileSize(coder);
  int patientId = 0;
  // The object is already in the cloud at this point. On failure the work files stay, and a retry
  // puts the same key again.
  if (!db_.addSeries(account, *series, &patientId, true, false, 0)) {
    fail(record, "Failed to update the local DB");
    return;
  }
  removePath(zip);
  removePath(coder);
  char id[16];
  std::snprintf(id, sizeof id, "%i", patientId);
  UIJson::setJsonValue(record, "localPatientID", id, true);
  post(ossMessage::kSucceeded, record);
}

// Unlike upload, it first looks for a cancel after the object has been fetched. Each intermediate
// file is removed once the next stage has succeeded, so a failure leaves the last input in the
// work folder.
void ossThread::download(KyUI::KyThreadRequest* request, std::string& record) {
  const std::string object = UIJson::getJsonString(record, "object", "");
  const std::string hash = UIJson::getJsonString(record, "hashcode", "");
  const std::string account = UIJson::getJsonString(record, "userid", "");
  const std::string coder = getWorkFolder() + hash + ".coder";
  const std::string unpacked = getWorkFolder() + hash + ".z";
  const std::string folder = getWorkFolder() + hash + "/";
  const auto cancelled = [request] { return request->isCancelled(); };

  post(ossMessage::kDownloadStarted, record);
  std::string device, addresses, masks;
  // Only the addresses are used, to report a missing network apart from a missing object.
  KyUI::getNetworkInterface(device, addresses, masks, false);
  if (addresses.empty()) {
    fail(record, "Can not access the network");
    return;
  }
  if (!doesObjectExist(object)) {
    fail(record, "This url is not valid now");
    return;
  }
  if (!getObjectToFile(coder, object)) {
    fail(record, "Failed to download from the cloud");
    return;
  }
  if (cancelled()) return;
  post(ossMessage::kFetched, record);
  if (!coderDecodeFile(coder, unpacked, passphrase_)) {
    fail(record, "Failed to decode the data");
    return;
  }
  if (cancelled()) return;
  removePath(coder);
  post(ossMessage::kDecoded, record);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!KyUI::unzipFile(unpacked, folder, "", service_)) {
    fail(record, "Failed to unzip the data");
    return;
  }
  if (cancelled()) return;
  post(ossMessage::kUnzipped, record);
  removePath(unpacked);

  std::string store;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    store = storeFolder_;
  }
  if (!exists(folder)) {
    post(ossMessage::kSucceeded, record);
    return;
  }
  std::vector<std::string> files;
  KyUI::listFiles(folder, files, true, true);
  dcmFileInfo reader;
  reader.convertNames = dcmSDK::readerNameConversion();
  // Percent per file: with 4 files the step is 25 and the progress reads 25, 50, 75, 100. The
  // empty case avoids a division by zero.
  const float step = files.empty() ? 0.0f : 100.0f / static_cast<float>(files.size());
  std::string summaryText;
  // Each file's outcome comes once its rows are committed (on the database's thread). A
  // file the importer refuses goes with the folder; one the store could not keep (not
  // copied, rows not saved) stays, and the download fails, so nothing is lost unsaid.
  struct Outcomes {
    std::mutex mutex;
    std::condition_variable changed;
    size_t finished = 0;
    int notStored = 0;
  };
  // Shared with the callbacks because a cancel can end this method while outcomes are still due;
  // locals captured by reference would be gone by then.
  auto outcomes = std::make_shared<Outcomes>();
  const importDcm::Done done = [outcomes](const std::string&, importOutcome outcome) {
    std::lock_guard<std::mutex> lock(outcomes->mutex);
    ++outcomes->finished;
    if (outcome == importOutcome::notCopied || outcome == importOutcome::notSaved)
      ++outcomes->notStored;
    outcomes->changed.notify_all();
  };
  for (size_t k = 1; k <= files.size(); ++k) {
    if (cancelled()) return;
    const std::string& file = files[k - 1];
    std::string summary;
    importDcm::importFile(file, reader, store, true, summary, done);
    auto* data = new KyUI::KyNotificationData();
    data->setString(record);
    data->setIntValue(static_cast<int>(step * static_cast<float>(k)));
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, ossMessage::kImported,
                                                                data, service_, true);
    data->release();
    // Only the first non-empty summary is sent, encoded as text, in a small record of its own that
    // leaves the command's record unchanged.
    if (summaryText.empty() && !summary.empty()) {
      summaryText = ge::textEncodeToString(summary);
      std::string info;
      UIJson::setJsonValue(info, "ossCommand", "download", false);
      UIJson::setJsonValue(info, "commandIndex", UIJson::getJsonString(record, "commandIndex", ""),
                           false);
      UIJson::setJsonValue(info, "info", summaryText, false);
      post(ossMessage::kImportSummary, info);
    }
  }
  int notStored = 0;
  {
    std::unique_lock<std::mutex> lock(outcomes->mutex);
    // Relies on one outcome for each file handed to the importer. The wait is cut into 50 ms
    // pieces because a cancel does not signal the condition, and would otherwise go unseen until
    // the next outcome.
    while (outcomes->finished < files.size()) {
      if (cancelled()) return;
      outcomes->changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    notStored = outcomes->notStored;
  }
  std::string detail = summaryText;
  // Booked before the outcomes are judged, so the flow counts even when the import then fails: the
  // object has been transferred either way.
  db_.addDownloadFlow(account, UIJson::getJsonInt(record, "urlSize", 0), detail);
  if (notStored > 0) {
    fail(record, "Failed to import the data");
    return;
  }
  removePath(folder);
  post(ossMessage::kSucceeded, record);
}

// The database record is removed only after the object is gone. If deleting the object fails, the
// && stops there and the record still points to an existing object.
void ossThread::remove(std::string& record) {
  const std::string object = UIJson::getJsonString(record, "object", "");
  const std::string account = UIJson::getJsonString(record, "userid", "");
  const bool ok = deleteObject(object) &&
                  db_.removeSeries(account, UIJson::getJsonString(record, "patientID", ""),
                                   UIJson::getJsonString(record, "studyID", ""),
                                   UIJson::getJsonString(record, "seriesID", ""));
  post(ok ? ossMessage::kSucceeded : ossMessage::kFailedInWorker, record);
}
