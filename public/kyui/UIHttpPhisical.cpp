/*
 * Sends HTTP requests through the shared KyHttpClient and turns their answers into UIHttpResponse
 * objects for onHttpResponse. The public calls pass through makeRequest, which picks the callback
 * by request type and records the owner tag, and then sendRequest, which hands the request over.
 * Downloads report a small JSON text instead of their content. loadHttpImage adds an entry to
 * pendingImages_ and marks its tag, so that the finished download can find the waiting view and
 * pass the file to its generator. Callbacks hold a plain pointer to this object, so the destructor
 * cancels what is outstanding.
 */
#include "public/kyui/UIHttpPhisical.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "engine/2d/Node.h"
#include "engine/base/Base64.h"
#include "engine/ui/ImageView.h"
#include "public/kyui/KyHttpClient.h"
#include "public/kyui/KyHttpResponse.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UIHttpResponse.h"
#include "public/kyui/UIJson.h"

namespace KyUI {

namespace {

const char kJsonContentType[] = "Content-Type: application/json; charset=utf-8";
// The position of a character is its six-bit value, from 'A' = 0 to '/' = 63, so the order must
// not change.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Trailing '/' removed, then the text before the last '/' or '\'.
std::string parentFolder(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Examples: "a/b/c.png" gives "a/b", and "a/b/" gives "a". A bare file name, or a name directly
  // under the root, gives an empty string, which the download takes as no folder to create.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Cancelling here is required: the callbacks are bound to this object and must not run after it is
// gone.
UIHttpPhisical::~UIHttpPhisical() { cancelHttpRequests(); }

// Prepares everything but the tag and the type-specific parts. The returned request carries the
// reference from new, which sendRequest gives up, so each request made here has to end there.
KyHttpRequest* UIHttpPhisical::makeRequest(KyHttpRequest::Type type, const std::string& url,
                                           const std::string& body,
                                           const std::string& credentials,
                                           const std::string& extraHeader) {
  using std::placeholders::_1;
  using std::placeholders::_2;
  auto* request = new KyHttpRequest();
  request->setRequestType(type);
  request->setUrl(url);
  if (type == KyHttpRequest::Type::POST_FORM) {
    request->setResponseCallback(std::bind(&UIHttpPhisical::onUploadResponse, this, _1, _2));
  } else if (type == KyHttpRequest::Type::DOWNLOAD) {
    request->setResponseCallback(std::bind(&UIHttpPhisical::onDownloadResponse, this, _1, _2));
  } else {
    request->setResponseCallback(std::bind(&UIHttpPhisical::onRequestResponse, this, _1, _2));
  }
  // Without an owner tag the request is performed and never answered. Every tag used is
  // cancelled at the end, also one replaced since: its answers are bound to this object.
  request->setOwnerTag(ownerTag_);
  // A tag is stored once however many requests use it, so cancelling goes through each owner a
  // single time.
  if (ownerTag_ != nullptr &&
      std::find(usedOwners_.begin(), usedOwners_.end(), ownerTag_) == usedOwners_.end())
    usedOwners_.push_back(ownerTag_);
  request->setCredentials(credentials);
  // An extra header replaces the JSON content type rather than joining it, so a caller who needs
  // both must put the type in its own header. A form upload without one gets no JSON type, since
  // its payload is form parts.
  if (!extraHeader.empty()) {
    request->setHeaders({extraHeader});
  } else if (type != KyHttpRequest::Type::POST_FORM) {
    request->setHeaders({kJsonContentType});
  }
  // Passed with its length, so a body containing zero bytes is not cut short.
  request->setRequestData(body.data(), body.size());
  return request;
}

void UIHttpPhisical::sendRequest(KyHttpRequest* request, const std::string& tag) {
  // The tag has to be set before sending, because the answer is recognised by it.
  request->setTag(tag);
  KyHttpClient::getInstance()->send(request);
  // Gives up the creator's reference; the request must not be used by callers after this point.
  request->release();
}

void UIHttpPhisical::httpGet(const std::string& url, const std::string& body,
                             const std::string& tag, const std::string& credentials,
                             const std::string& extraHeader) {
  // The body and the JSON header go along with a GET too; makeRequest treats it like the other
  // plain types.
  sendRequest(makeRequest(KyHttpRequest::Type::GET, url, body, credentials, extraHeader), tag);
}

void UIHttpPhisical::httpPost(const std::string& url, const std::string& body,
                              const std::string& tag, const std::string& credentials,
                              const std::string& extraHeader) {
  sendRequest(makeRequest(KyHttpRequest::Type::POST, url, body, credentials, extraHeader), tag);
}

void UIHttpPhisical::httpDelete(const std::string& url, const std::string& body,
                                const std::string& tag, const std::string& credentials,
                                const std::string& extraHeader) {
  sendRequest(makeRequest(KyHttpRequest::Type::DELETE, url, body, credentials, extraHeader), tag);
}

void UIHttpPhisical::httpPut(const std::string& url, const std::string& body,
                             const std::string& tag, const std::string& credentials,
                             const std::string& extraHeader) {
  sendRequest(makeRequest(KyHttpRequest::Type::PUT, url, body, credentials, extraHeader), tag);
}

void UIHttpPhisical::get(std::string url, std::string body, std::string tag,
                         std::string credentials, std::string extraHeader) {
  httpGet(url, body, tag, credentials, extraHeader);
}

void UIHttpPhisical::put(std::string url, std::string body, std::string tag,
                         std::string credentials, std::string extraHeader) {
  httpPut(url, body, tag, credentials, extraHeader);
}

void UIHttpPhisical::post(std::string url, std::string body, std::string tag,
                          std::string credentials, std::string extraHeader) {
  httpPost(url, body, tag, credentials, extraHeader);
}

// Sends a DELETE; the method cannot carry that name in lower case because it is a C++ keyword.
void UIHttpPhisical::remove(std::string url, std::string body, std::string tag,
                            std::string credentials, std::string extraHeader) {
  httpDelete(url, body, tag, credentials, extraHeader);
}

void UIHttpPhisical::uploadFile(const std::string& fieldName, const std::string& uploadInfo,
                                const std::string& filePath, const std::string& contentType,
                                const std::string& tag, const std::string& url,
                                const std::string& credentials, const std::string& extraHeader) {
  KyHttpRequest* request =
      makeRequest(KyHttpRequest::Type::POST_FORM, url, std::string(), credentials, extraHeader);
  request->addFormFile(fieldName, filePath, contentType);
  request->addFormText("uploadInfo", uploadInfo);
  sendRequest(request, tag);
}

void UIHttpPhisical::downloadFile(const std::string& url, const std::string& body,
                                  const std::string& localFilePath, const std::string& tag,
                                  const std::string& credentials,
                                  const std::string& extraHeader) {
  KyHttpRequest* request =
      makeRequest(KyHttpRequest::Type::DOWNLOAD, url, body, credentials, extraHeader);
  const std::string folder = parentFolder(localFilePath);
  std::error_code error;
  // Missing parent folders are made before the transfer needs them, at all levels. The error_code
  // overloads report failure without throwing, so the request is sent in either case.
  if (!folder.empty() && !std::filesystem::is_directory(folder, error))
    std::filesystem::create_directories(folder, error);  // a failure shows in the transfer
  request->setLocalFilePath(localFilePath);
  sendRequest(request, tag);
}

void UIHttpPhisical::loadHttpImage(const std::string& url, const std::string& localFilePath,
                                   ge::Ref* imageView, ge::Node* generatorNode,
                                   const std::string& credentials,
                                   const std::string& extraHeader) {
  // Recorded before sending, so the entry is there whenever the answer comes. Both pointers are
  // stored without a retain here, so the view and the generator node must stay alive while the
  // entry waits.
  pendingImages_.push_back({url, localFilePath, imageView, generatorNode});
  // The prefix marks the answer as an image download and the rest of the tag is the local path,
  // the key used to find the entry again.
  downloadFile(url, std::string(), localFilePath, kImageTagPrefix + localFilePath, credentials,
               extraHeader);
}

void UIHttpPhisical::cancelHttpRequests() {
  // Without a client (gone at shut-down) nothing is outstanding.
  if (KyHttpClient* client = KyHttpClient::peekInstance()) {
    for (void* owner : usedOwners_) client->cancelRequests(owner);
  }
  // The object stays usable after cancelling: the next request registers its tag afresh in
  // makeRequest.
  usedOwners_.clear();
}

// Copies tag, status and both bodies, so the result does not depend on the request or response
// staying alive. Null means there is nothing to report, and the callers then skip onHttpResponse.
UIHttpResponse* UIHttpPhisical::convertResponse(KyHttpClient* client, KyHttpResponse* response) {
  if (client == nullptr || response == nullptr) return nullptr;
  UIHttpResponse* converted = UIHttpResponse::create();
  if (converted == nullptr) return nullptr;
  const KyHttpRequest* request = response->getHttpRequest();
  converted->tag = request->getTag();
  converted->succeeded = response->isSucceed();
  converted->responseCode = response->getResponseCode();
  const std::vector<char>& requestBody = request->getRequestData();
  converted->requestBody.assign(requestBody.begin(), requestBody.end());
  const std::vector<char>& body = response->getResponseData();
  // Without body bytes the body carries why the transfer failed.
  if (body.empty())
    converted->body = response->getErrorBuffer();
  else
    converted->body.assign(body.begin(), body.end());
  return converted;
}

void UIHttpPhisical::onUploadResponse(KyHttpClient* client, KyHttpResponse* response) {
  onRequestResponse(client, response);
}

void UIHttpPhisical::onRequestResponse(KyHttpClient* client, KyHttpResponse* response) {
  if (response == nullptr) return;
  if (UIHttpResponse* converted = convertResponse(client, response)) onHttpResponse(converted);
}

void UIHttpPhisical::onDownloadResponse(KyHttpClient* client, KyHttpResponse* response) {
  if (response == nullptr) return;
  UIHttpResponse* converted = convertResponse(client, response);
  if (converted == nullptr) return;
  // The content is in the file, so the body is reused for the JSON description. After a failure it
  // stays empty, and the receiver has to look at succeeded and responseCode.
  converted->body.clear();
  const KyHttpRequest* request = response->getHttpRequest();
  const std::string& path = request->getLocalFilePath();
  // Both conditions count: a transfer that completes with another status, such as 404, gets no
  // file description and no image.
  if (converted->succeeded && converted->responseCode == 200) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    UIJson::setJsonValue(converted->body, "localFile", path, true);
    // On an error file_size returns the largest value of its type, so 0 is reported instead. A
    // file of 2048 bytes is reported as the text "2048".
    UIJson::setJsonValue(converted->body, "fileSize", std::to_string(error ? 0 : size), true);

    const std::string& tag = request->getTag();
    const size_t prefix = std::strlen(kImageTagPrefix);
    // Comparing only the first characters tests for the prefix; a shorter tag simply does not
    // match.
    if (tag.compare(0, prefix, kImageTagPrefix) == 0) {
      const std::string key = tag.substr(prefix);
      // Cross-casts: the node must also be a generator, the target an image view.
      auto generatorOf = [](const PendingImage& p) {
        return dynamic_cast<UIControlGenerater*>(p.generatorNode);
      };
      // Takes the first entry that fits. If two views wait for the same path, each successful
      // answer serves one of them, in the order they were requested.
      auto it = std::find_if(pendingImages_.begin(), pendingImages_.end(),
                             [&key, &generatorOf](const PendingImage& p) {
                               return p.localFilePath == key && generatorOf(p) != nullptr &&
                                      dynamic_cast<ge::ui::ImageView*>(p.imageView) != nullptr;
                             });
      if (it != pendingImages_.end()) {
        // Copied because erase invalidates the iterator. Removing the entry before the load means
        // no later answer can serve it a second time.
        const PendingImage image = *it;
        pendingImages_.erase(it);
        // Uses the overload without a fit size, which queues the picture, so onHttpResponse below
        // may run before the view shows it.
        generatorOf(image)->loadImageAsync(dynamic_cast<ge::ui::ImageView*>(image.imageView),
                                           image.localFilePath);
      }
    }
  }
  onHttpResponse(converted);
}

// Plain, upload and download answers all end here; this body ignores them.
void UIHttpPhisical::onHttpResponse(UIHttpResponse* /*response*/) {}

std::string UIHttpPhisical::base64Encode(const unsigned char* bytes, std::size_t length) {
  char* encoded = nullptr;
  ge::base64Encode(bytes, static_cast<unsigned int>(length), &encoded);
  // The buffer is read as a zero-terminated string and copied before it is freed; a null result
  // becomes an empty string.
  std::string text = encoded != nullptr ? encoded : "";
  std::free(encoded);
  return text;
}

// Collects six bits per character and emits a byte once eight are there. For "TQ==", 'T' = 19 and
// 'Q' = 16 give 19 * 64 + 16 = 1232 with 12 bits; shifting out 4 leaves 77, the letter 'M'. The
// '=' then ends the loop and the 4 spare bits are dropped.
std::string UIHttpPhisical::base64Decode(const std::string& text) {
  std::string bytes;
  unsigned int group = 0;
  int bits = 0;
  for (char c : text) {
    // The zero character is excluded because strchr would find the string's terminator and yield
    // 64, which is not a six-bit value.
    const char* at = c != '\0' ? std::strchr(kBase64Alphabet, c) : nullptr;
    // A line break or space also ends decoding here, so the input must be one unbroken run; the
    // bytes decoded so far are returned.
    if (at == nullptr) break;  // "=" or any character outside the alphabet
    // Bits already emitted stay in the upper part and are shifted out over time; the mask below
    // keeps them out of the result.
    group = (group << 6) | static_cast<unsigned int>(at - kBase64Alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace KyUI
