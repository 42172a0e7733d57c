#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/network/Downloader.h"

namespace ge {
namespace network {

/// Writer hook: (data, size, count, unit) -> size*count to go on, anything else fails the
/// transfer.
using WriterCallback = std::function<int(void* data, int64_t size, int64_t count, void* unit)>;
/// Progress hook: (unit, bytes announced, bytes received); the result is ignored.
using TransferProgressCallback = std::function<int(void* unit, double total, double now)>;
/// Batch error hook: (message, CURLMcode, customId).
using BatchErrorCallback =
    std::function<void(const std::string& message, int curlmCode, const std::string& customId)>;

/// The transfer interface the downloader works through.
class IDownloaderImpl {
 public:
  virtual ~IDownloaderImpl() = default;
  virtual bool init() = 0;
  /// @return the CURLcode of the transfer (0 on success); also left in unit->resultCode.
  virtual int performDownload(DownloadUnit* unit, const WriterCallback& writer,
                              const TransferProgressCallback& progress) = 0;
  /// Runs the units with a stream as concurrent transfers; each unit's CURLcode is left in
  /// its resultCode (-1 when it had no transfer). @return -1 for no units, else 0.
  virtual int performBatchDownload(DownloadUnits& units, const WriterCallback& writer,
                                   const TransferProgressCallback& progress,
                                   const BatchErrorCallback& error) = 0;
  /// @return 0 when the request completed (out filled), -1 when it failed (out unchanged).
  virtual int getHeader(const std::string& url, HeaderInfo* out) = 0;
  /// libcurl's text for the code of the last single transfer or header request.
  virtual std::string getErrorString() = 0;
  virtual void setConnectionTimeout(int seconds) = 0;
};

/// The only place that touches libcurl: one reusable easy handle for single transfers, a
/// multi handle per batch group, a fresh handle per header request. Only http and https
/// are allowed, also for redirects. Every transfer fails when it moves less than 1 byte
/// per second for 5 seconds.
///
/// Threads: no thread of its own; each operation and the hooks it calls run on the calling
/// thread. One call at a time (shared handle, hooks and last error); the connection time-out
/// may be set from another thread.
class DownloaderImpl : public IDownloaderImpl {
 public:
  DownloaderImpl() = default;
  ~DownloaderImpl() override;
  DownloaderImpl(const DownloaderImpl&) = delete;
  DownloaderImpl& operator=(const DownloaderImpl&) = delete;

  bool init() override;
  int performDownload(DownloadUnit* unit, const WriterCallback& writer,
                      const TransferProgressCallback& progress) override;
  int performBatchDownload(DownloadUnits& units, const WriterCallback& writer,
                           const TransferProgressCallback& progress,
                           const BatchErrorCallback& error) override;
  int getHeader(const std::string& url, HeaderInfo* out) override;
  std::string getErrorString() override;
  void setConnectionTimeout(int seconds) override { connectionTimeout_ = seconds; }

  /// True when url answers a header request for a byte range with 206.
  bool supportsResume(const std::string& url);

  // For libcurl's C callbacks.
  int write(void* data, int64_t size, int64_t count, void* unit);
  int progress(void* unit, double total, double now);

 private:
  void applyOptions(void* handle, DownloadUnit* unit) const;
  int headerRequest(const std::string& url, const char* range, HeaderInfo* out);

  std::atomic<int> connectionTimeout_{5};  // seconds; 0: libcurl's default
  WriterCallback writerCallback_;
  TransferProgressCallback progressCallback_;
  void* curlHandle_ = nullptr;  // CURL*
  int lastErrorCode_ = 0;
  bool initialized_ = false;
};

}  // namespace network
}  // namespace ge
