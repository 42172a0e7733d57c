#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace ge {

class FileUtils;
class Scheduler;

namespace network {

class DownloaderImpl;

/// Cursor of a transfer into the caller's memory.
struct BufferStream {
  int64_t offset = 0;               ///< bytes written so far
  int64_t total = 0;                ///< capacity of buffer in bytes
  unsigned char* buffer = nullptr;  ///< the caller's bytes; not owned
};

/// One transfer request and its live progress; a plain value, copied freely.
struct DownloadUnit {
  std::string srcUrl;
  /// Final path of the file; the data goes to storagePath + ".temp" until it is complete.
  std::string storagePath;
  /// The caller's identifier, echoed in every report about this unit.
  std::string customId;
  /// File transfers: the open temporary FILE (null when preparation failed);
  /// buffer transfers: the request's BufferStream.
  void* stream = nullptr;
  /// Continue an existing temporary file (batches only, when the server serves ranges).
  bool resumeDownload = false;
  /// Bytes received so far in this transfer.
  double downloaded = 0;
  /// Bytes this transfer announced; 0 until it announces a non-zero total.
  double totalToDownload = 0;
  /// Expected MD5 of the whole file as hex text (any case); checked in batches before the
  /// file takes its final name. Empty: not checked, unless the downloader requires digests.
  std::string md5;
  /// libcurl's result of the unit's transfer (CURLcode); -1 until a transfer has ended.
  int resultCode = -1;
  /// The transfer wrapper serving the unit; set by the wrapper before the transfer.
  DownloaderImpl* impl = nullptr;
};

/// Units by the caller's key; the downloader uses the keys only as map keys.
using DownloadUnits = std::unordered_map<std::string, DownloadUnit>;

/// Result of a header-only request.
struct HeaderInfo {
  bool valid = false;
  std::string url;  ///< effective URL after the request
  std::string contentType;
  double contentSize = -1;  ///< bytes; -1 when the length is not announced
  int64_t responseCode = 0;
};

/// Fetches resources over HTTP(S): one file to disk, one resource into the caller's
/// buffer, a batch of files run as concurrent transfers in groups of 20, and header-only
/// queries. A file is written as its path + ".temp" and renamed when complete.
///
/// Ownership: must be held by a std::shared_ptr before any request; each request keeps a
/// shared owner until it ends, so the downloader outlives its last outside owner while
/// requests run. An owner that may go away first empties the three callbacks.
///
/// Threads: construct, configure and set the callbacks on the engine (main) thread; the
/// constructor takes the director's scheduler and engine thread. Each asynchronous request
/// runs on a detached thread of its own, a synchronous one on the caller's thread.
/// Callbacks run only on the engine thread: reports are queued on the scheduler's
/// main-thread queue (some are called directly when produced on the engine thread).
/// Requests on one downloader must not overlap in time (one transfer handle, one resume
/// flag); separate downloaders are independent.
class Downloader : public std::enable_shared_from_this<Downloader> {
 public:
  enum class ErrorCode : int32_t {
    CREATE_FILE = 0,          ///< the temporary file cannot be opened
    INCOMPLETE_TRANSFER = 1,  ///< a batch unit did not arrive completely
    CURL_MULTI_ERROR = 5,     ///< the multi interface refused a transfer or failed
    CURL_EASY_ERROR = 6,      ///< a single file or buffer transfer failed
    INVALID_PATH = 7,         ///< the storage path has no directory part
    DIGEST_MISMATCH = 8,      ///< a batch file's MD5 differs from the expected one
  };

  struct Error {
    ErrorCode code = ErrorCode::CREATE_FILE;
    int curlmCode = 0;  ///< CURLMcode, 0 when it does not apply
    int curleCode = 0;  ///< CURLcode, 0 when it does not apply
    std::string message;
    std::string customId;  ///< empty for failures of a batch group as a whole
    std::string url;       ///< always empty
  };

  using ErrorCallback = std::function<void(const Error&)>;
  using ProgressCallback = std::function<void(double total, double downloaded,
                                              const std::string& url, const std::string& customId)>;
  using SuccessCallback = std::function<void(const std::string& url, const std::string& storagePath,
                                             const std::string& customId)>;

  /// @param fileUtils [in] file service used by the transfers; not owned; the engine's
  ///   instance when null.
  explicit Downloader(FileUtils* fileUtils = nullptr);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  ErrorCallback onError;
  ProgressCallback onProgress;
  SuccessCallback onSuccess;

  int getConnectionTimeout() const { return connectionTimeout_; }
  /// Seconds for the connection phase of later transfers; 0 leaves libcurl's default;
  /// negative values are ignored.
  void setConnectionTimeout(int seconds);

  /// Batch units without an expected digest fail with DIGEST_MISMATCH when set.
  void setDigestRequired(bool required) { digestRequired_ = required; }

  void downloadAsync(const std::string& srcUrl, const std::string& storagePath,
                     const std::string& customId);
  void downloadSync(const std::string& srcUrl, const std::string& storagePath,
                    const std::string& customId);
  /// The buffer stays the caller's and must stay valid until the success or error
  /// report; nothing happens when it is null.
  void downloadToBufferAsync(const std::string& srcUrl, unsigned char* buffer, int64_t size,
                             const std::string& customId);
  void downloadToBufferSync(const std::string& srcUrl, unsigned char* buffer, int64_t size,
                            const std::string& customId);
  /// Downloads a copy of units; each unit's success is reported after its file has its
  /// final name, then the end of the batch as (empty url, empty path, batchId).
  void batchDownloadAsync(const DownloadUnits& units, const std::string& batchId);
  void batchDownloadSync(const DownloadUnits& units, const std::string& batchId);
  /// @return the header of url; valid is false when the request failed.
  HeaderInfo getHeader(const std::string& srcUrl);

  /// The text after the last '/' or '\\'; empty when there is none.
  static std::string getFileNameFromUrl(const std::string& url);

 private:
  void downloadToFP(const std::string& srcUrl, const std::string& customId,
                    const std::string& storagePath);
  void downloadToBuffer(const std::string& srcUrl, const std::string& customId,
                        unsigned char* buffer, int64_t size);
  void groupBatchDownload(DownloadUnits& group);
  void prepareDownload(DownloadUnit* unit);
  bool digestMatches(const DownloadUnit& unit, const std::string& path) const;

  int progressFunc(DownloadUnit* unit, double total, double now);
  int batchProgressFunc(DownloadUnit* unit, double total, double now);

  void notifyError(ErrorCode code, const std::string& message, const std::string& customId,
                   int curleCode, int curlmCode);
  void reportProgress(bool direct, double total, double now, const DownloadUnit& unit);
  void reportSuccess(bool direct, const std::string& url, const std::string& path,
                     const std::string& customId);
  /// Runs call on the engine thread: at once when direct and already there, else queued.
  void deliver(bool direct, std::function<void(Downloader*)> call);
  bool onEngineThread() const;

  // Set on the engine thread before requests start; read by the request threads.
  std::atomic<int> connectionTimeout_{5};
  std::atomic<bool> digestRequired_{false};
  FileUtils* const fileUtils_;
  Scheduler* scheduler_;  // retained
  pthread_t engineThread_;
  // Belong to the one request running at a time.
  bool supportResuming_ = false;
  std::unique_ptr<DownloaderImpl> impl_;
};

}  // namespace network
}  // namespace ge
