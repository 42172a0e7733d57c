/*
 * Drives libcurl on the calling thread for single transfers, groups of concurrent transfers and
 * header-only requests. init comes first, since it sets libcurl up for the process and creates the
 * easy handle that performDownload reuses. Both download paths store the caller's hooks in
 * members, and libcurl's C callbacks reach them through the unit's impl pointer: data goes from
 * libcurl to a trampoline, on to write or progress, then to the hook. Outcomes land in each unit's
 * resultCode, while lastErrorCode_ follows only single transfers and header requests.
 */
#include "engine/network/DownloaderImpl.h"

#include <curl/curl.h>

#include <mutex>
#include <vector>

#include "engine/base/StringUtils.h"
#include "engine/platform/FileUtils.h"

namespace ge {
namespace network {
namespace {

constexpr long kLowSpeedLimit = 1;   // bytes per second
constexpr long kLowSpeedTime = 5;    // seconds
constexpr long kHeaderTimeout = 30;  // seconds, whole header request
// Upper bound of one wait; socket activity or a timer of libcurl's own ends it sooner.
constexpr int kMultiWaitMs = 30000;
constexpr const char* kProtocols = "http,https";

// libcurl compares the result with size * count: for 1 * 16384 bytes, anything but 16384 ends the
// transfer with CURLE_WRITE_ERROR.
size_t writeTrampoline(char* data, size_t size, size_t count, void* userdata) {
  DownloadUnit* unit = static_cast<DownloadUnit*>(userdata);
  return static_cast<size_t>(
      unit->impl->write(data, static_cast<int64_t>(size), static_cast<int64_t>(count), unit));
}

int progressTrampoline(void* userdata, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  DownloadUnit* unit = static_cast<DownloadUnit*>(userdata);
  unit->impl->progress(unit, static_cast<double>(total), static_cast<double>(now));
  return 0;  // a transfer is never cancelled from here
}

// Claims all bytes as consumed. Without a write function libcurl would print the header text to
// stdout, and a smaller result would fail the request.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The flag is shared by all instances, so global set-up runs once even when several threads arrive
// together; the late ones wait until it is done.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void restrictProtocols(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
}

}  // namespace

DownloaderImpl::~DownloaderImpl() {
  if (curlHandle_) curl_easy_cleanup(static_cast<CURL*>(curlHandle_));
}

bool DownloaderImpl::init() {
  // A second call must not replace curlHandle_, or the first handle would leak.
  if (initialized_) return true;
  globalInit();
  curlHandle_ = curl_easy_init();
  initialized_ = true;
  return true;
}

int DownloaderImpl::write(void* data, int64_t size, int64_t count, void* unit) {
  // Without a writer the result is 0, which fails a transfer as soon as it delivers data.
  return writerCallback_ ? writerCallback_(data, size, count, unit) : 0;
}

int DownloaderImpl::progress(void* unit, double total, double now) {
  return progressCallback_ ? progressCallback_(unit, total, now) : 0;
}

// Options common to single and batch transfers. The handle keeps the raw unit pointer, so the unit
// must stay at its address until the transfer ends.
void DownloaderImpl::applyOptions(void* raw, DownloadUnit* unit) const {
  CURL* handle = static_cast<CURL*>(raw);
  curl_easy_setopt(handle, CURLOPT_URL, unit->srcUrl.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeTrampoline);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, unit);
  // libcurl calls the progress function only when NOPROGRESS is 0.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progressTrampoline);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, unit);
  // Responses of 400 and above become a transfer error, so an error page is not handed to the
  // writer as file content.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // Read once, because another thread may change the value between the test and its use.
  const int timeout = connectionTimeout_;
  if (timeout != 0) curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
  // Keeps libcurl from using signals for time-outs, which is unsafe with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedTime);
  restrictProtocols(handle);
}

int DownloaderImpl::performDownload(DownloadUnit* unit, const WriterCallback& writer,
                                    const TransferProgressCallback& progress) {
  unit->impl = this;
  CURL* handle = static_cast<CURL*>(curlHandle_);
  writerCallback_ = writer;
  progressCallback_ = progress;
  if (!handle) {
    lastErrorCode_ = CURLE_FAILED_INIT;
  } else {
    // The handle is reused: options of an earlier transfer (a resume offset) must not stay.
    curl_easy_reset(handle);
    applyOptions(handle, unit);
    lastErrorCode_ = curl_easy_perform(handle);
  }
  unit->resultCode = lastErrorCode_;
  return lastErrorCode_;
}

int DownloaderImpl::performBatchDownload(DownloadUnits& units, const WriterCallback& writer,
                                         const TransferProgressCallback& progress,
                                         const BatchErrorCallback& error) {
  // Must precede the resume probe, which dereferences units.begin().
  if (units.empty()) return -1;
  CURLM* multi = curl_multi_init();
  // One probe, of whichever unit the map yields first, decides about resuming for the whole group.
  const bool resumable = supportsResume(units.begin()->second.srcUrl);
  writerCallback_ = writer;
  progressCallback_ = progress;
  std::vector<CURL*> handles;
  handles.reserve(units.size());
  FileUtils* files = FileUtils::getInstance();

  for (auto& entry : units) {
    DownloadUnit& unit = entry.second;
    unit.impl = this;
    unit.resultCode = -1;
    if (!unit.stream) continue;
    CURL* handle = curl_easy_init();
    // Stands as the reported code when no easy handle could be created.
    CURLMcode added = CURLM_OUT_OF_MEMORY;
    if (handle) {
      applyOptions(handle, &unit);
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 2L);
      // Leads from a finished handle back to its unit when the results are read below. Map
      // elements do not move, but none may be erased before this method returns.
      curl_easy_setopt(handle, CURLOPT_PRIVATE, &unit);
      if (resumable && unit.resumeDownload) {
        // With 1000 bytes already on disk the request starts at byte 1000; a size of -1 leaves the
        // transfer starting from zero.
        const long size = files->getFileSize(unit.storagePath + ".temp");
        if (size != -1)
          curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(size));
      }
      added = multi ? curl_multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
    }
    if (added != CURLM_OK) {
      error(StringUtils::format("Unable to add curl handler for %s: [curl error]%s",
                                unit.customId.c_str(), curl_multi_strerror(added)),
            added, unit.customId);
      if (handle) curl_easy_cleanup(handle);
    } else {
      handles.push_back(handle);
    }
  }

  // The empty customId marks a failure of the group, not of one unit.
  auto reportMultiError = [&error](CURLMcode code) {
    error(StringUtils::format("Unable to continue the download process: [curl error]%s",
                              curl_multi_strerror(code)),
          code, std::string());
  };
  auto perform = [multi](int* running) {
    CURLMcode code;
    do {
      code = curl_multi_perform(multi, running);
    } while (code == CURLM_CALL_MULTI_PERFORM);
    return code;
  };

  if (multi) {
    int running = 0;
    CURLMcode code = perform(&running);
    if (code != CURLM_OK) {
      reportMultiError(code);
    } else {
      while (running > 0) {
        curl_multi_wait(multi, nullptr, 0, kMultiWaitMs, nullptr);
        code = perform(&running);
        if (code != CURLM_OK) reportMultiError(code);
      }
    }
    int left = 0;
    // Results must be collected before the handles are removed, because removal invalidates their
    // messages. A unit's own failure, such as a refused connection, shows up here and not as a
    // CURLMcode.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      DownloadUnit* unit = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &unit);
      if (unit) unit->resultCode = message->data.result;
    }
  }
  // Without a multi handle no add succeeded, so this list is empty and the null pointer is never
  // used.
  for (CURL* handle : handles) {
    curl_multi_remove_handle(multi, handle);
    curl_easy_cleanup(handle);
  }
  if (multi) curl_multi_cleanup(multi);
  return 0;
}

int DownloaderImpl::headerRequest(const std::string& url, const char* range, HeaderInfo* out) {
  CURL* handle = curl_easy_init();
  if (!handle) {
    lastErrorCode_ = CURLE_FAILED_INIT;
    return -1;
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardBody);
  if (range) curl_easy_setopt(handle, CURLOPT_RANGE, range);
  // A silent server must not hold the request for ever.
  const int timeout = connectionTimeout_;
  if (timeout != 0) curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedTime);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kHeaderTimeout);
  restrictProtocols(handle);

  lastErrorCode_ = curl_easy_perform(handle);
  if (lastErrorCode_ != CURLE_OK) {
    curl_easy_cleanup(handle);
    return -1;
  }
  char* effectiveUrl = nullptr;
  char* contentType = nullptr;
  curl_off_t contentSize = -1;
  long responseCode = 0;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentSize);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &responseCode);
  out->contentSize = static_cast<double>(contentSize);
  out->responseCode = responseCode;
  // FAILONERROR is not set here, so a 404 still completes and returns 0, with responseCode 404 and
  // valid false.
  out->valid = contentType != nullptr && contentSize != -1 && responseCode <= 399;
  if (out->valid) {
    // Both strings belong to the handle and must be copied before its cleanup.
    out->url = effectiveUrl ? effectiveUrl : "";
    out->contentType = contentType;
  }
  curl_easy_cleanup(handle);
  return 0;
}

int DownloaderImpl::getHeader(const std::string& url, HeaderInfo* out) {
  return headerRequest(url, nullptr, out);
}

bool DownloaderImpl::supportsResume(const std::string& url) {
  // A server that serves ranges answers a ranged request with 206; without a range every
  // server answers 200.
  HeaderInfo info;
  // The range "0-" asks for the whole resource. A 206 lacking a content type or length also counts
  // as no support, since valid is then false.
  return headerRequest(url, "0-", &info) == 0 && info.valid && info.responseCode == 206;
}

std::string DownloaderImpl::getErrorString() {
  // After a batch this describes the resume probe, not any unit.
  return curl_easy_strerror(static_cast<CURLcode>(lastErrorCode_));
}

}  // namespace network
}  // namespace ge
