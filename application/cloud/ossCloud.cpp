/*
 * Speaks to one bucket of an S3-compatible store over libcurl, signing every request itself. The
 * constructor settles endpoint, region, bucket and keys once. Each operation then checks
 * readiness, fills an ossCloudCall on its own stack and passes it to perform, which signs it, runs
 * it on a new curl handle and returns the HTTP status, or 0 when the transfer failed. The curl
 * callbacks reach the caller's files and strings through pointers in that call, so these must stay
 * alive and open until perform returns. Operations share only settings that no longer change and
 * the atomic progress callback.
 */
#include "application/cloud/ossCloud.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <tinyxml2.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/base/Log.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIHttpPhisical.h"

namespace {

// Goes into the signature as the payload hash of requests that send no body, since the scheme
// wants a hash there even when nothing is sent.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Limits only the connection phase. There is no limit on the whole transfer, so a large study may
// take as long as it needs while bytes keep moving.
constexpr long kConnectSeconds = 10;
// A transfer slower than this many bytes per second for kLowSpeedSeconds is dropped.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 30;
constexpr size_t kReadChunk = 1 << 20;

// Shared by all clients of the process and only ever raised here, never lowered. perform does not
// look at it, so a running put or get is not cut short by it.
std::atomic<bool> s_resumableStopped{false};

// Lower-case digits matter: the signature hashes and compares this text byte by byte. The byte
// 0xAF becomes "af", the high half first.
std::string hex(const unsigned char* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hex(digest, sizeof digest);
}

// Returns the raw digest, not hex, because signature feeds each result in as the key of the next
// step. The string is built with an explicit length, as the digest may contain zero bytes.
std::string hmac(const std::string& key, const std::string& text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

// RFC 3986 unreserved characters stay; "/" stays when it separates path segments.
std::string uriEncode(const std::string& text, bool keepSlash) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: a UTF-8 byte above 127 would otherwise be negative and
  // index outside digits. Each byte is escaped separately, with upper-case hex as the signing
  // rules ask. "a b/c" gives "a%20b/c" when slashes are kept and "a%20b%2Fc" when not.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// MD5 of a whole file, read in chunks; false when it cannot be read or is empty.
bool fileMd5(std::FILE* file, unsigned char digest[16], int64_t* size) {
  // Also counts the bytes, so that the size sent as the upload's length comes from the same pass
  // as the digest. The file is left at its end; the caller rewinds it before sending.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
  std::vector<unsigned char> buffer(kReadChunk);
  *size = 0;
  while (ok) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n > 0) {
      ok = EVP_DigestUpdate(context, buffer.data(), n) == 1;
      *size += static_cast<int64_t>(n);
    }
    // A short read means end of file or an error, and ferror tells which. A file of exactly 1 MiB
    // fills the first buffer, so a second read returning 0 ends the loop.
    if (n < buffer.size()) {
      ok = ok && std::ferror(file) == 0;
      break;
    }
  }
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1 && length == 16 && *size > 0;
  EVP_MD_CTX_free(context);
  return ok;
}

// libcurl's process-wide start-up, once; false when it failed.
bool startCurl() {
  // call_once lets clients be built on several threads at once. The outcome is kept, so a failed
  // start-up is not tried again and later clients stay not ready too.
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return started;
}

std::string setting(const char* key, const char* defaultValue) {
  return KyUI::UILocalConfig::getStringForKey(key, defaultValue, true);
}

}  // namespace

// One request: what to send, where the body goes, and the state the callbacks share.
struct ossCloudCall {
  std::string method;
  std::string key;    // empty: the bucket itself
  // Goes unchanged into both the signature and the URL, so it must already be escaped and sorted
  // by parameter name.
  std::string query;  // canonical query text
  std::string contentMd5;
  // The FILE handles belong to the operation that fills the call; perform neither opens nor closes
  // them. A non-null upload also selects the unsigned payload and the upload side of the progress
  // report.
  std::FILE* upload = nullptr;
  int64_t uploadSize = 0;
  std::FILE* download = nullptr;
  std::string* body = nullptr;  // small answers (the listing)
  int64_t contentLength = -1;   // of a HEAD answer
  ossCloud::ProgressCallback progress = nullptr;
};

namespace {

// Returning 0 at the end of the file tells libcurl that the body is complete.
size_t readBody(char* buffer, size_t size, size_t count, void* user) {
  auto* file = static_cast<std::FILE*>(user);
  return std::fread(buffer, 1, size * count, file);
}

// A full disk makes fwrite return less than it was given. libcurl takes the shorter count as an
// error and ends the transfer, so perform returns 0 and the partial file is not kept.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* file = static_cast<std::FILE*>(user);
  return std::fwrite(data, 1, size * count, file);
}

// Error bodies are not read.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

ossCloud::ossCloud() {
  workFolder_ = ge::FileUtils::getInstance()->getWritablePath() + "dr/tmp/resumable/";
  std::error_code error;
  std::filesystem::create_directories(workFolder_, error);
  // Without libcurl the client stays not ready, its texts empty.
  if (!startCurl()) return;

  // On desktop, either the Chinese language or the configured region "CN" selects the CN bucket;
  // on other platforms the language alone decides. Endpoint, region and bucket switch together
  // because the signature covers all three, while the access key and CA bundle settings are common
  // to both.
  const bool cn = KyUI::isDesktopPlatform()
                      ? KyUI::isChineseLanguage() ||
                            KyUI::UILocalConfig::getConfigString("cloud_service", "") == "CN"
                      : KyUI::isChineseLanguage();
  std::string endpoint = setting("oss_endpoint", "https://oss-us-west-1.aliyuncs.com");
  region_ = setting("oss_region", "oss-us-west-1");
  bucket_ = setting("oss_bucketname", "zxcloudus");
  if (cn) {
    endpoint = setting("oss_endpoint_cn", "https://oss-cn-beijing.aliyuncs.com");
    region_ = setting("oss_region_cn", "oss-cn-beijing");
    bucket_ = setting("oss_bucketname_cn", "zxcloudcn");
  }
  accessKeyId_ = setting("oss_accesskey", "Kq1qLk2Cv9EcPp0W");
  accessKeySecret_ = setting("oss_accesskey_secret", "Vb3nTq8LwZe5Yk2PsD7hGu4Mx6Rc9J");
  caFile_ = setting("oss_ca_file", "");

  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  // The credentials and the studies travel over verified TLS only.
  const bool https = endpoint.compare(0, 8, "https://") == 0;
  host_ = https ? endpoint.substr(8) : std::string();
  if (host_.find('/') != std::string::npos) host_.clear();
  ready_ = !host_.empty() && !bucket_.empty() && !accessKeyId_.empty();
  if (ready_) endpoint_ = endpoint;
}

// Uses the error_code overloads so that nothing throws from a destructor. An entry that cannot be
// removed does not end the sweep, since the increment sets the code anew. The folder depends only
// on the writable path, so it is the same one for every client.
ossCloud::~ossCloud() {
  std::error_code error;
  for (std::filesystem::directory_iterator it(workFolder_, error), end; !error && it != end;
       it.increment(error))
    std::filesystem::remove_all(it->path(), error);
}

std::string ossCloud::signature(const std::string& method, const std::string& canonicalUri,
                                const std::string& canonicalQuery, const std::string& headers,
                                const std::string& signedHeaders, const std::string& payloadHash,
                                const std::string& amzDate, const std::string& region,
                                const std::string& accessKey, const std::string& secret) {
  // The scope needs the day alone: "20240131T235959Z" gives "20240131". It must come from the same
  // time stamp that is sent as x-amz-date, or a request made around midnight would be signed for
  // another day.
  const std::string date = amzDate.substr(0, 8);
  const std::string scope = date + "/" + region + "/s3/aws4_request";
  // `headers` must end with its own newline; the one added after it then makes the blank line that
  // the canonical form has between the headers and the list of their names.
  const std::string canonical = method + "\n" + canonicalUri + "\n" + canonicalQuery + "\n" +
                                headers + "\n" + signedHeaders + "\n" + payloadHash;
  const std::string toSign =
      "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + sha256Hex(canonical);
  // The signing key is derived in a fixed order, each HMAC keyed by the one before: day, region,
  // service, terminator. The result is therefore valid only for the scope named in the Credential
  // field.
  const std::string key =
      hmac(hmac(hmac(hmac("AWS4" + secret, date), region), "s3"), "aws4_request");
  const std::string mac = hmac(key, toSign);
  return "AWS4-HMAC-SHA256 Credential=" + accessKey + "/" + scope +
         ", SignedHeaders=" + signedHeaders +
         ", Signature=" + hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

namespace {

// Called by libcurl repeatedly, also before the size is known; the total is 0 then and nothing is
// reported, which spares callbacks a division by zero. Returning anything but 0 would abort the
// transfer.
int onProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
               curl_off_t upNow) {
  auto* call = static_cast<const ossCloudCall*>(user);
  if (call->progress != nullptr) {
    if (call->upload != nullptr && upTotal > 0)
      call->progress(static_cast<int64_t>(upNow), static_cast<int64_t>(upTotal));
    else if (call->download != nullptr && downTotal > 0)
      call->progress(static_cast<int64_t>(downNow), static_cast<int64_t>(downTotal));
  }
  return 0;
}

}  // namespace

// Only the transport is judged here: a 404 or a 3xx comes back as its status, and the operations
// accept 2xx alone. On a completed transfer call.contentLength is filled as a side effect.
long ossCloud::perform(ossCloudCall& call) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 0;

  // Sixteen characters and the final zero, as in "20240131T235959Z". UTC is required, because the
  // server compares the stamp with its own clock.
  char amzDate[17];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(amzDate, sizeof amzDate, "%Y%m%dT%H%M%SZ", &utc);

  // The bucket is the first path segment, not part of the host name. Its slashes are escaped,
  // while those of the key stay as separators. The same string is signed and put in the URL, so
  // the two cannot differ.
  const std::string uri = "/" + uriEncode(bucket_, false) +
                          (call.key.empty() ? std::string() : "/" + uriEncode(call.key, true));
  // An upload's body is left out of the signature, which saves hashing it with SHA-256. Its
  // integrity rests on Content-MD5, which is itself among the signed headers.
  const std::string payload = call.upload != nullptr ? "UNSIGNED-PAYLOAD" : kEmptySha256;
  std::string canonicalHeaders;
  std::string signedHeaders;
  // content-md5 comes first because the signed headers must be in alphabetical order: content-md5,
  // host, x-amz-content-sha256, x-amz-date. A header added later has to go in its sorted place in
  // both strings and also into the list sent below.
  if (!call.contentMd5.empty()) {
    canonicalHeaders += "content-md5:" + call.contentMd5 + "\n";
    signedHeaders += "content-md5;";
  }
  canonicalHeaders += "host:" + host_ + "\nx-amz-content-sha256:" + payload +
                      "\nx-amz-date:" + amzDate + "\n";
  signedHeaders += "host;x-amz-content-sha256;x-amz-date";
  const std::string authorization =
      signature(call.method, uri, call.query, canonicalHeaders, signedHeaders, payload, amzDate,
                region_, accessKeyId_, accessKeySecret_);

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Host: " + host_).c_str());
  headers = curl_slist_append(headers, ("x-amz-content-sha256: " + payload).c_str());
  headers = curl_slist_append(headers, (std::string("x-amz-date: ") + amzDate).c_str());
  headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
  if (!call.contentMd5.empty())
    headers = curl_slist_append(headers, ("Content-MD5: " + call.contentMd5).c_str());
  // A name without a value removes the header libcurl would add by itself, so an upload does not
  // wait for a "100 Continue" answer.
  headers = curl_slist_append(headers, "Expect:");
  if (call.upload != nullptr)
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");

  const std::string url = endpoint_ + uri + (call.query.empty() ? "" : "?" + call.query);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Redirects are not followed, as libcurl does so only on request; a 3xx therefore ends as a
  // failure in the operations.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
  // Keeps libcurl from using signals for its time-outs, which is needed when transfers run on
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  // libcurl calls the progress function only while this option is off.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &call);
  // GET needs no branch, being libcurl's default. NOBODY makes the request a HEAD and stops
  // libcurl from waiting for the body that Content-Length announces.
  if (call.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (call.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, call.upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(call.uploadSize));
  } else if (call.method == "DELETE") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  }
  // One of the three sinks must be set, since libcurl writes a body to standard output by default.
  if (call.download != nullptr) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, call.download);
  } else if (call.body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, call.body);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  }

  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Stays -1 when the answer carries no Content-Length, so headObject can succeed and still
    // report -1 as the size.
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
      call.contentLength = static_cast<int64_t>(length);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status;
}

void ossCloud::stopResumableTransfers() { s_resumableStopped = true; }

bool ossCloud::resumableTransfersStopped() { return s_resumableStopped; }

bool ossCloud::doesObjectExist(const std::string& key) { return headObject(key, nullptr); }

// False covers a missing object, a refused request and a broken connection alike, so it does not
// prove that the key is free. `size` may be null, as doesObjectExist passes it.
bool ossCloud::headObject(const std::string& key, int64_t* size) {
  if (!ready_ || key.empty()) return false;
  ossCloudCall call;
  call.method = "HEAD";
  call.key = key;
  const long status = perform(call);
  if (status < 200 || status > 299) return false;
  if (size != nullptr) *size = call.contentLength;
  return true;
}

bool ossCloud::putObjectFromFile(const std::string& path, const std::string& key) {
  if (!ready_ || key.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char digest[16];
  ossCloudCall call;
  if (!fileMd5(file, digest, &call.uploadSize)) {
    std::fclose(file);
    return false;
  }
  // The digest pass left the file at its end; without this the upload would send no bytes against
  // the announced size.
  std::rewind(file);
  call.method = "PUT";
  call.key = key;
  call.contentMd5 = KyUI::UIHttpPhisical::base64Encode(digest, sizeof digest);
  call.upload = file;
  // Read once at the start: a callback set during the transfer takes effect from the next one.
  call.progress = progressCallback_.load();
  const long status = perform(call);
  std::fclose(file);
  return status >= 200 && status <= 299;
}

bool ossCloud::getObjectToFile(const std::string& path, const std::string& key) {
  if (!ready_ || key.empty()) return false;
  // The name derives from the target path alone, so two gets to the same path must not run at
  // once. A leftover part file is truncated by the open.
  const std::string part = path + ".part";
  std::FILE* file = std::fopen(part.c_str(), "wb");
  if (file == nullptr) return false;
  ossCloudCall call;
  call.method = "GET";
  call.key = key;
  call.download = file;
  call.progress = progressCallback_.load();
  const long status = perform(call);
  // Buffered bytes may reach the disk only at the close, so a failed close counts as a failed
  // download even after a 2xx status.
  const bool written = std::fclose(file) == 0;
  std::error_code error;
  if (status >= 200 && status <= 299 && written) {
    std::filesystem::rename(part, path, error);
    if (!error) return true;
  }
  std::filesystem::remove(part, error);
  return false;
}

bool ossCloud::deleteObject(const std::string& key) {
  if (!ready_ || key.empty()) return false;
  ossCloudCall call;
  call.method = "DELETE";
  call.key = key;
  const long status = perform(call);
  return status >= 200 && status <= 299;
}

void ossCloud::listObjects() {
  if (!ready_) return;
  std::string body;
  ossCloudCall call;
  call.method = "GET";
  // The parameters are in alphabetical order and the empty ones keep their "=", as the canonical
  // query requires.
  call.query = "delimiter=&marker=&max-keys=1000&prefix=";
  call.body = &body;
  const long status = perform(call);
  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* root = nullptr;
  if (status >= 200 && status <= 299 && document.Parse(body.data(), body.size()) == 0)
    root = document.FirstChildElement("ListBucketResult");
  if (root == nullptr) {
    ge::log("list object failed\n");
    return;
  }
  ge::log("Object\tSize\tLastModified\n");
  int count = 0;
  for (const tinyxml2::XMLElement* item = root->FirstChildElement("Contents"); item != nullptr;
       item = item->NextSiblingElement("Contents")) {
    // A missing or empty element gives an empty string; building one from the null that GetText
    // then returns would be undefined.
    auto text = [item](const char* name) {
      const tinyxml2::XMLElement* e = item->FirstChildElement(name);
      return std::string(e != nullptr && e->GetText() != nullptr ? e->GetText() : "");
    };
    const std::string key = text("Key"), size = text("Size"), modified = text("LastModified");
    ge::log("%.*s\t%.*s\t%.*s\n", static_cast<int>(key.size()), key.data(),
            static_cast<int>(size.size()), size.data(), static_cast<int>(modified.size()),
            modified.data());
    ++count;
  }
  ge::log("Total %d\n", count);
  ge::log("List object ok\n");
}
