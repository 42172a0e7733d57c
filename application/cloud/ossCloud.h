#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "public/kyui/UILocalConfig.h"

/// The existence test of an object key.
struct ossCloudCall;

class ossUrlBase {
 public:
  virtual bool doesObjectExist(const std::string& key) = 0;
  virtual ~ossUrlBase() = default;
};

/// Client of the cloud account's bucket on an S3-compatible object store: HEAD, PUT from a
/// file, GET into a file, DELETE and one LIST page, each one request on its own curl handle,
/// signed with version-4 signatures (HMAC-SHA256). Only https is spoken, with the peer's
/// certificate and host name verified; an endpoint of another scheme leaves the client
/// not ready, and every operation then answers false without a request.
///
/// Settings (encoded, read once by the constructor; the secret never goes to a log or a
/// URL): "oss_endpoint", "oss_region", "oss_accesskey", "oss_accesskey_secret",
/// "oss_bucketname"; in the CN region "oss_endpoint_cn", "oss_region_cn",
/// "oss_bucketname_cn" take the place of theirs; "oss_ca_file" names a CA bundle (empty:
/// the system's).
///
/// Threads: after construction the settings are only read, so the operations may run on
/// several threads at once (the cloud worker transfers while the database thread tests
/// existence). The progress callback runs on the thread of the put or get;
/// stopResumableTransfers may be called from any thread.
///
/// Every request is single: the stop of resumable (multipart) transfers, raised at
/// shut-down, does not reach them, and a put or get runs to its end (or to its time-outs).
class ossCloud : public KyUI::UILocalConfig, public ossUrlBase {
 public:
  /// (bytes done, bytes in all) of a running put or get.
  using ProgressCallback = void (*)(int64_t done, int64_t total);

  /// Creates the work folder, starts libcurl and, when that succeeded, reads the settings.
  ossCloud();
  /// Empties the work folder (the folder itself stays).
  ~ossCloud() override;

  bool isReady() const { return ready_; }
  /// <writable path>dr/tmp/resumable/
  const std::string& getWorkFolder() const { return workFolder_; }
  const std::string& getBucket() const { return bucket_; }

  void setProgressCallback(ProgressCallback callback) { progressCallback_.store(callback); }
  /// Raises the process-wide stop of resumable transfers (shut-down). None of this client's
  /// requests is one: they go on.
  void stopResumableTransfers();
  static bool resumableTransfersStopped();

  /// A HEAD of the key; true on 2xx.
  bool doesObjectExist(const std::string& key) override;
  /// A HEAD of the key. @param size [out] Content-Length on 2xx, else untouched.
  bool headObject(const std::string& key, int64_t* size);
  /// Streams the file as the body, with its Content-MD5 (one read pass before the
  /// request). An unreadable or empty file is refused before any request.
  bool putObjectFromFile(const std::string& path, const std::string& key);
  /// Writes the body into path + ".part" and renames it to path once the whole body
  /// arrived with a 2xx status; otherwise removes it (an existing file at path stays).
  bool getObjectToFile(const std::string& path, const std::string& key);
  bool deleteObject(const std::string& key);
  /// Logs the first page (up to 1000 keys) through ge::log.
  void listObjects();

  /// The version-4 Authorization header value of a request, for tests against an
  /// independent signer. `headers` are lower-case "name:value" lines, sorted by name.
  static std::string signature(const std::string& method, const std::string& canonicalUri,
                               const std::string& canonicalQuery, const std::string& headers,
                               const std::string& signedHeaders, const std::string& payloadHash,
                               const std::string& amzDate, const std::string& region,
                               const std::string& accessKey, const std::string& secret);

  ossCloud(const ossCloud&) = delete;
  ossCloud& operator=(const ossCloud&) = delete;

 private:
  // One signed request; returns the HTTP status (0 when no answer).
  long perform(ossCloudCall& call);

  std::string endpoint_;  // "https://host[:port]", no trailing "/"; empty when not ready
  std::string host_;      // host[:port] of the endpoint
  std::string region_;
  std::string accessKeyId_;
  std::string accessKeySecret_;
  std::string bucket_;
  std::string caFile_;
  bool ready_ = false;
  std::string workFolder_;
  std::atomic<ProgressCallback> progressCallback_{nullptr};
};
