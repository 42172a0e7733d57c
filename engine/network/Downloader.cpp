/*
 * Downloads URLs into files or caller memory, on the calling thread or on a detached one, and
 * reports through the onProgress, onSuccess and onError callbacks. A file transfer writes to
 * storagePath plus ".temp" and renames it only when complete, so an unfinished download does not
 * replace the target. Batches run in groups, with supportResuming_ telling prepareDownload whether
 * partial files may be continued. Every report goes through deliver, which brings it to the engine
 * thread. The object must be owned by a shared_ptr, since requests and reports take shared or weak
 * references to it.
 */
#include "engine/network/Downloader.h"

#include <openssl/evp.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/platform/Director.h"
#include "engine/base/Scheduler.h"
#include "engine/base/StringUtils.h"
#include "engine/network/DownloaderImpl.h"
#include "engine/platform/FileUtils.h"

namespace ge {
namespace network {
namespace {

// Limits how many transfers, and so open temporary files, a batch has at a time.
constexpr size_t kGroupSize = 20;

// MD5 of a whole file as lower-case hex; empty when it cannot be read.
std::string fileMd5(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::string();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
  std::vector<unsigned char> chunk(64 * 1024);
  size_t n;
  while (ok && (n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0)
    ok = EVP_DigestUpdate(context, chunk.data(), n) == 1;
  // fread returns 0 both at the end of the file and on an error; without this check the digest of
  // a half-read file would pass as valid.
  ok = ok && !std::ferror(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  std::fclose(file);
  if (!ok) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte gives two digits, high half first: 0x3f becomes "3f", and the 16 bytes of an MD5
  // become 32 characters.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Writer hooks: the items written; anything short of count fails the transfer.
int fileWriteFunc(void* data, int64_t size, int64_t count, void* unit) {
  FILE* file = static_cast<FILE*>(static_cast<DownloadUnit*>(unit)->stream);
  return static_cast<int>(
      std::fwrite(data, static_cast<size_t>(size), static_cast<size_t>(count), file));
}

int bufferWriteFunc(void* data, int64_t size, int64_t count, void* unit) {
  BufferStream* s = static_cast<BufferStream*>(static_cast<DownloadUnit*>(unit)->stream);
  const int64_t n = size * count;
  // A chunk that would overrun the buffer is refused whole: with total 100 and offset 90, 16 more
  // bytes give 0, which fails the transfer. Bytes copied earlier stay in the buffer.
  if (s->offset + n > s->total) return 0;
  std::memcpy(s->buffer + s->offset, data, static_cast<size_t>(n));
  s->offset += n;
  return static_cast<int>(n);
}

}  // namespace

Downloader::Downloader(FileUtils* fileUtils)
    : fileUtils_(fileUtils ? fileUtils : FileUtils::getInstance()), impl_(new DownloaderImpl()) {
  Director* director = Director::getInstance();
  scheduler_ = director->getScheduler();
  scheduler_->retain();
  // Kept so that onEngineThread can tell later whether a report may run at once.
  engineThread_ = director->getEngineThreadId();
  impl_->init();
}

Downloader::~Downloader() {
  impl_.reset();
  // The last owner may be a request thread; the scheduler is reference counted.
  scheduler_->release();
}

void Downloader::setConnectionTimeout(int seconds) {
  if (seconds < 0) return;
  connectionTimeout_ = seconds;
  impl_->setConnectionTimeout(seconds);
}

// Returns what follows the last slash or backslash, including any query: "files/b.zip?v=2" gives
// "b.zip?v=2". A URL that ends in a slash, or has none, gives an empty string.
std::string Downloader::getFileNameFromUrl(const std::string& url) {
  const size_t separator = lastSeparator(url);
  return separator == std::string::npos ? std::string() : url.substr(separator + 1);
}

// ---- Requests ------------------------------------------------------------------------

void Downloader::downloadAsync(const std::string& srcUrl, const std::string& storagePath,
                               const std::string& customId) {
  // The thread is detached, so its copy of self is what keeps the downloader alive until the
  // transfer ends. The strings are captured by value for the same reason.
  std::shared_ptr<Downloader> self = shared_from_this();
  std::thread([self, srcUrl, storagePath, customId] {
    self->downloadToFP(srcUrl, customId, storagePath);
  }).detach();
}

void Downloader::downloadSync(const std::string& srcUrl, const std::string& storagePath,
                              const std::string& customId) {
  downloadToFP(srcUrl, customId, storagePath);
}

void Downloader::downloadToBufferAsync(const std::string& srcUrl, unsigned char* buffer,
                                       int64_t size, const std::string& customId) {
  // A null buffer ends the request without any report. Otherwise the thread holds just the raw
  // pointer, so the caller must keep size bytes valid until the transfer is over.
  if (!buffer) return;
  std::shared_ptr<Downloader> self = shared_from_this();
  std::thread([self, srcUrl, buffer, size, customId] {
    self->downloadToBuffer(srcUrl, customId, buffer, size);
  }).detach();
}

void Downloader::downloadToBufferSync(const std::string& srcUrl, unsigned char* buffer,
                                      int64_t size, const std::string& customId) {
  if (!buffer) return;
  downloadToBuffer(srcUrl, customId, buffer, size);
}

void Downloader::batchDownloadAsync(const DownloadUnits& units, const std::string& batchId) {
  std::shared_ptr<Downloader> self = shared_from_this();
  // The units are copied into the thread, so the caller may change or destroy its own map right
  // away.
  std::thread([self, units, batchId] { self->batchDownloadSync(units, batchId); }).detach();
}

HeaderInfo Downloader::getHeader(const std::string& srcUrl) {
  HeaderInfo info;
  if (impl_->getHeader(srcUrl, &info) != 0) info.valid = false;
  return info;
}

// ---- Single transfers ----------------------------------------------------------------

void Downloader::prepareDownload(DownloadUnit* unit) {
  // Clears the counters and the stream first; the stream stays null when the path has no directory
  // part or the file cannot be opened, and that is how downloadToFP learns of a failure already
  // reported here.
  unit->downloaded = 0;
  unit->totalToDownload = 0;
  unit->stream = nullptr;
  const size_t separator = lastSeparator(unit->storagePath);
  if (separator == std::string::npos) {
    notifyError(ErrorCode::INVALID_PATH, "Invalid url or filename not exist error: " + unit->srcUrl,
                unit->customId, 0, 0);
    return;
  }
  const std::string dir = unit->storagePath.substr(0, separator + 1);
  if (!fileUtils_->directoryExists(dir)) fileUtils_->createDirectory(dir);
  const std::string tempPath = unit->storagePath + ".temp";
  // Appending needs three things: a server that supports it, a unit that asks for it and a partial
  // file from before. Otherwise "wb" empties the temporary file and the download starts from zero.
  const bool append = supportResuming_ && unit->resumeDownload && fileUtils_->fileExists(tempPath);
  FILE* file = std::fopen(fileUtils_->getSuitableFOpen(tempPath).c_str(), append ? "ab" : "wb");
  if (!file) {
    notifyError(ErrorCode::CREATE_FILE,
                StringUtils::format("Can not create file %s: errno %d", tempPath.c_str(), errno),
                unit->customId, 0, 0);
    return;
  }
  unit->stream = file;
}

void Downloader::downloadToFP(const std::string& srcUrl, const std::string& customId,
                              const std::string& storagePath) {
  // Keeps the object alive to the end of the function, because the progress hook captures a bare
  // this.
  std::shared_ptr<Downloader> self = shared_from_this();
  DownloadUnit unit;
  unit.srcUrl = srcUrl;
  unit.storagePath = storagePath;
  unit.customId = customId;
  prepareDownload(&unit);
  if (!unit.stream) return;
  FILE* file = static_cast<FILE*>(unit.stream);
  const std::string tempPath = storagePath + ".temp";
  const int result = impl_->performDownload(
      &unit,
      fileWriteFunc,
      [this](void* u, double total, double now) {
        return progressFunc(static_cast<DownloadUnit*>(u), total, now);
      });
  // A write that fails only when the file is closed is a failed download too.
  const bool closed = std::fclose(file) == 0;
  // The file is closed before this test and before the rename, so buffered data has been written
  // out. A failure of the close alone is reported as curl's write error 23.
  if (result != 0 || !closed) {
    fileUtils_->removeFile(tempPath);
    notifyError(
        ErrorCode::CURL_EASY_ERROR,
        StringUtils::format("Unable to download file: [curl error]%s",
                            result != 0 ? impl_->getErrorString().c_str()
                                        : "Failed writing received data to disk/application"),
        customId, result != 0 ? result : 23 /* CURLE_WRITE_ERROR */, 0);
    return;
  }
  if (!fileUtils_->renameFile(tempPath, storagePath)) {
    // The target stays as it was; nothing half-done is left beside it.
    const int error = errno;
    // errno was saved above because removing the file may change it.
    fileUtils_->removeFile(tempPath);
    notifyError(ErrorCode::CREATE_FILE,
                StringUtils::format("Can not create file %s: errno %d", storagePath.c_str(), error),
                customId, 0, 0);
    return;
  }
  reportSuccess(true, srcUrl, storagePath, customId);
}

void Downloader::downloadToBuffer(const std::string& srcUrl, const std::string& customId,
                                  unsigned char* buffer, int64_t size) {
  std::shared_ptr<Downloader> self = shared_from_this();
  BufferStream cursor;
  cursor.total = size;
  cursor.buffer = buffer;
  DownloadUnit unit;
  unit.srcUrl = srcUrl;
  unit.customId = customId;
  // The cursor lives on this stack frame, which works because performDownload returns only when it
  // has a result.
  unit.stream = &cursor;
  const int result = impl_->performDownload(
      &unit,
      bufferWriteFunc,
      [this](void* u, double total, double now) {
        return progressFunc(static_cast<DownloadUnit*>(u), total, now);
      });
  if (result != 0) {
    notifyError(ErrorCode::CURL_EASY_ERROR,
                StringUtils::format("Unable to download file to buffer: [curl error]%s",
                                    impl_->getErrorString().c_str()),
                customId, result, 0);
    return;
  }
  // Success carries an empty path, since no file is involved.
  reportSuccess(true, srcUrl, std::string(), customId);
}

int Downloader::progressFunc(DownloadUnit* unit, double total, double now) {
  if (unit->totalToDownload == 0) unit->totalToDownload = total;
  // Skips calls that bring no new bytes, so onProgress runs only when the amount changes.
  // Returning 0 lets the transfer go on.
  if (now == unit->downloaded) return 0;
  unit->downloaded = now;
  reportProgress(false, total, now, *unit);
  return 0;
}

// ---- Batches -------------------------------------------------------------------------

void Downloader::batchDownloadSync(const DownloadUnits& units, const std::string& batchId) {
  std::shared_ptr<Downloader> self = shared_from_this();
  if (!units.empty()) {
    // One answer, taken from the first unit's URL, applies to the whole batch.
    supportResuming_ = impl_->supportsResume(units.begin()->second.srcUrl);
    DownloadUnits group;
    for (const auto& entry : units) {
      // A full group is downloaded to its end before the next one starts: 45 units run as 20, 20
      // and 5. The remainder is handled after the loop.
      if (group.size() == kGroupSize) {
        groupBatchDownload(group);
        group.clear();
      }
      group.insert(entry);
    }
    if (!group.empty()) groupBatchDownload(group);
  }
  // An onSuccess with empty URL and path and the batch's ID marks the end of the batch. It also
  // comes for an empty batch and when some units failed, so it does not mean that every file
  // arrived.
  deliver(false, [batchId](Downloader* d) {
    if (d->onSuccess) d->onSuccess(std::string(), std::string(), batchId);
  });
  // Back to false, so that prepareDownload does not append outside a batch.
  supportResuming_ = false;
}

void Downloader::groupBatchDownload(DownloadUnits& group) {
  std::shared_ptr<Downloader> self = shared_from_this();
  // Opens the temporary files of the whole group up front; they are closed in the loop after the
  // transfers.
  for (auto& entry : group) prepareDownload(&entry.second);
  impl_->performBatchDownload(
      group,
      fileWriteFunc,
      [this](void* u, double total, double now) {
        return batchProgressFunc(static_cast<DownloadUnit*>(u), total, now);
      },
      [this](const std::string& message, int curlmCode, const std::string& customId) {
        notifyError(ErrorCode::CURL_MULTI_ERROR, message, customId, 0, curlmCode);
      });

  for (auto& entry : group) {
    DownloadUnit& unit = entry.second;
    // Complete: every announced byte came, and libcurl saw no failure after the last of them
    // (a write error on the final chunk). A transfer that announced no size is incomplete.
    bool complete = unit.totalToDownload > 0 && unit.downloaded >= unit.totalToDownload &&
                    unit.resultCode == 0;
    // fclose stands first so that the file is closed even when the transfer is already known to be
    // incomplete. A failed close also makes the unit incomplete.
    if (unit.stream) complete = std::fclose(static_cast<FILE*>(unit.stream)) == 0 && complete;
    unit.stream = nullptr;
    const std::string tempPath = unit.storagePath + ".temp";
    if (!complete) {
      // The partial file stays for a later resume.
      notifyError(ErrorCode::INCOMPLETE_TRANSFER, "Unable to download file", unit.customId, 0, 0);
      continue;
    }
    // Checked on the closed temporary file, so the digest covers all written data and a mismatch
    // never reaches the target path.
    if (!digestMatches(unit, tempPath)) {
      // A wrong file cannot be resumed into a right one.
      fileUtils_->removeFile(tempPath);
      notifyError(ErrorCode::DIGEST_MISMATCH,
                  "Downloaded file does not match its digest: " + unit.storagePath, unit.customId,
                  0, 0);
      continue;
    }
    if (!fileUtils_->renameFile(tempPath, unit.storagePath)) {
      notifyError(
          ErrorCode::CREATE_FILE,
          StringUtils::format("Can not create file %s: errno %d", unit.storagePath.c_str(), errno),
          unit.customId, 0, 0);
      continue;
    }
    reportSuccess(true, unit.srcUrl, unit.storagePath, unit.customId);
  }
}

bool Downloader::digestMatches(const DownloadUnit& unit, const std::string& path) const {
  // A unit without a digest passes unless digests are required. With one, a file that cannot be
  // read counts as a mismatch, and the case of the hex digits does not matter.
  if (unit.md5.empty()) return !digestRequired_;
  const std::string actual = fileMd5(path);
  return !actual.empty() && strcasecmp(actual.c_str(), unit.md5.c_str()) == 0;
}

// Works as progressFunc does, but allows direct delivery, so a batch run on the engine thread
// reports progress while it is still running. The two counters stored here are what
// groupBatchDownload later uses to judge completeness.
int Downloader::batchProgressFunc(DownloadUnit* unit, double total, double now) {
  if (unit->totalToDownload == 0) unit->totalToDownload = total;
  if (now == unit->downloaded) return 0;
  unit->downloaded = now;
  reportProgress(true, total, now, *unit);
  return 0;
}

// ---- Reports -------------------------------------------------------------------------

bool Downloader::onEngineThread() const {
  return pthread_equal(pthread_self(), engineThread_) != 0;
}

// Runs the call at once only if the caller allows it and is already on the engine thread;
// otherwise it is queued for that thread. A synchronous file download there thus gets onSuccess
// directly, while its progress and errors wait in the queue.
void Downloader::deliver(bool direct, std::function<void(Downloader*)> call) {
  if (direct && onEngineThread()) {
    call(this);
    return;
  }
  // A queued report does not keep the downloader alive. If the last owner is gone when its turn
  // comes, the report is dropped; otherwise the lock holds the object for the length of the
  // callback.
  std::weak_ptr<Downloader> weak = weak_from_this();
  scheduler_->performFunctionInMainThread([weak, call] {
    if (std::shared_ptr<Downloader> d = weak.lock()) call(d.get());
  });
}

void Downloader::notifyError(ErrorCode code, const std::string& message,
                             const std::string& customId, int curleCode, int curlmCode) {
  Error error;
  error.code = code;
  error.curlmCode = curlmCode;
  error.curleCode = curleCode;
  error.message = message;
  error.customId = customId;
  // Errors are always queued, even on the engine thread, so onError does not run in the middle of
  // the failing request. The callback is looked up at delivery, not when the error occurs.
  deliver(false, [error](Downloader* d) {
    if (d->onError) d->onError(error);
  });
}

void Downloader::reportProgress(bool direct, double total, double now, const DownloadUnit& unit) {
  // Copies the strings because the unit may belong to a request that has finished before the
  // queued call runs.
  const std::string url = unit.srcUrl;
  const std::string customId = unit.customId;
  deliver(direct, [total, now, url, customId](Downloader* d) {
    if (d->onProgress) d->onProgress(total, now, url, customId);
  });
}

void Downloader::reportSuccess(bool direct, const std::string& url, const std::string& path,
                               const std::string& customId) {
  deliver(direct, [url, path, customId](Downloader* d) {
    if (d->onSuccess) d->onSuccess(url, path, customId);
  });
}

}  // namespace network
}  // namespace ge
