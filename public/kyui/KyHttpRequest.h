#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/Ref.h"

namespace KyUI {

class KyHttpClient;
class KyHttpResponse;

/// One HTTP request for KyHttpClient. The sender fills it before KyHttpClient::send;
/// afterwards only the client touches it, and only cancelling changes it (owner tag and
/// callback, under the client's locks).
class KyHttpRequest : public ge::Ref {
 public:
  enum class Type : std::int32_t {
    GET = 0,        // redirects followed
    POST = 1,       // the body, redirects followed
    PUT = 2,        // the body, redirects not followed
    DELETE = 3,     // no body, redirects followed
    POST_FORM = 4,  // multipart form, redirects not followed
    DOWNLOAD = 5,   // POST of the body, redirects followed, answer written to the local file
    UNSET = 6,      // no transfer; answered as succeeded with code -1
  };
  /// Called on the main thread; the response and its request are released after it.
  using Callback = std::function<void(KyHttpClient* client, KyHttpResponse* response)>;

  /// One part of a multipart form: a file (content read from filePath) or a text.
  struct FormPart {
    std::string name;
    std::string filePath;     // empty for a text part
    std::string contentType;  // of a file part; empty for libcurl's guess
    std::string text;         // of a text part
  };

  KyHttpRequest() = default;
  ~KyHttpRequest() override = default;

  void setRequestType(Type type) { type_ = type; }
  Type getRequestType() const { return type_; }
  void setUrl(const std::string& url) { url_ = url; }
  const std::string& getUrl() const { return url_; }
  void setRequestData(const char* data, size_t length) { body_.assign(data, data + length); }
  const std::vector<char>& getRequestData() const { return body_; }
  void setTag(const std::string& tag) { tag_ = tag; }
  const std::string& getTag() const { return tag_; }
  /// Opaque, compared by identity: KyHttpClient::cancelRequests drops the owner's requests.
  void setOwnerTag(void* owner) { ownerTag_ = owner; }
  void* getOwnerTag() const { return ownerTag_; }
  void setResponseCallback(Callback callback) { callback_ = std::move(callback); }
  const Callback& getResponseCallback() const { return callback_; }
  /// Complete header lines, e.g. "Content-Type: application/json; charset=utf-8".
  void setHeaders(const std::vector<std::string>& headers) { headers_ = headers; }
  const std::vector<std::string>& getHeaders() const { return headers_; }
  /// Where a DOWNLOAD writes the answer.
  void setLocalFilePath(const std::string& path) { localFilePath_ = path; }
  const std::string& getLocalFilePath() const { return localFilePath_; }
  /// Basic authorization: "Authorization: Basic " + base64 of the text, sent before the
  /// other header lines and only over https (the client refuses it over plain http).
  void setCredentials(const std::string& credentials) { credentials_ = credentials; }
  const std::string& getCredentials() const { return credentials_; }
  /// Parts of a POST_FORM request, in order.
  void addFormFile(const std::string& name, const std::string& filePath,
                   const std::string& contentType) {
    form_.push_back({name, filePath, contentType, std::string()});
  }
  void addFormText(const std::string& name, const std::string& text) {
    form_.push_back({name, std::string(), std::string(), text});
  }
  const std::vector<FormPart>& getForm() const { return form_; }

 private:
  friend class KyHttpClient;  // cancelling clears owner tag and callback

  Type type_ = Type::UNSET;
  std::string url_;
  std::vector<char> body_;
  std::string tag_;
  void* ownerTag_ = nullptr;
  Callback callback_;
  std::vector<std::string> headers_;
  std::string localFilePath_;
  std::string credentials_;
  std::vector<FormPart> form_;
};

}  // namespace KyUI
