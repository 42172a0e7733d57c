#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "public/kyui/KyHttpRequest.h"

namespace ge {
class Node;
class Ref;
}  // namespace ge

namespace KyUI {

class KyHttpClient;
class KyHttpResponse;
class UIHttpResponse;

/// HTTP requests of a scene, panel or service. Each operation sends one request through
/// KyHttpClient tagged with the owner tag (null until setHttpOwner; KyScene and KyLayout
/// set themselves in init), and the answer arrives on the main thread in onHttpResponse,
/// told apart by its tag. Requests sent without an owner tag are performed but never
/// answered. Cleanup of the owner (cancelHttpRequests) and destruction cancel what is
/// still outstanding under every owner tag used, so no answer reaches a destroyed owner.
///
/// Credentials, when not empty, go as Basic authorization over https only; the extra
/// header is one complete header line, sent in place of the JSON content type.
///
/// Main thread only.
class UIHttpPhisical {
 public:
  static constexpr const char* kImageTagPrefix = "internalLoadHttpImage.";

  UIHttpPhisical() = default;
  virtual ~UIHttpPhisical();

  /// Multipart POST: the file at filePath as part fieldName (of contentType), and the
  /// text uploadInfo as part "uploadInfo".
  virtual void uploadFile(const std::string& fieldName, const std::string& uploadInfo,
                          const std::string& filePath, const std::string& contentType,
                          const std::string& tag, const std::string& url,
                          const std::string& credentials, const std::string& extraHeader);
  /// POST of the body; the answer goes to localFilePath, whose folder is made when
  /// missing. A status 200 answers with the body {"localFile":PATH,"fileSize":"BYTES"}.
  virtual void downloadFile(const std::string& url, const std::string& body,
                            const std::string& localFilePath, const std::string& tag,
                            const std::string& credentials, const std::string& extraHeader);
  /// The body is kept in the request but not sent by GET and DELETE.
  virtual void httpGet(const std::string& url, const std::string& body, const std::string& tag,
                       const std::string& credentials, const std::string& extraHeader);
  virtual void httpPost(const std::string& url, const std::string& body, const std::string& tag,
                        const std::string& credentials, const std::string& extraHeader);
  virtual void httpDelete(const std::string& url, const std::string& body, const std::string& tag,
                          const std::string& credentials, const std::string& extraHeader);
  virtual void httpPut(const std::string& url, const std::string& body, const std::string& tag,
                       const std::string& credentials, const std::string& extraHeader);
  virtual void get(std::string url, std::string body, std::string tag, std::string credentials,
                   std::string extraHeader);
  virtual void put(std::string url, std::string body, std::string tag, std::string credentials,
                   std::string extraHeader);
  virtual void post(std::string url, std::string body, std::string tag, std::string credentials,
                    std::string extraHeader);
  virtual void remove(std::string url, std::string body, std::string tag,
                      std::string credentials, std::string extraHeader);

  virtual void onUploadResponse(KyHttpClient* client, KyHttpResponse* response);
  virtual void onRequestResponse(KyHttpClient* client, KyHttpResponse* response);
  virtual void onDownloadResponse(KyHttpClient* client, KyHttpResponse* response);
  /// Every answer of the operations above; empty here.
  virtual void onHttpResponse(UIHttpResponse* response);

  /// Downloads a picture into localFilePath and, on status 200, queues it for the image
  /// view (a ge::ui::ImageView) on the control generator that generatorNode also is
  /// (UIControlGenerater::loadImageAsync); a node that is no generator gets nothing. The
  /// owner's onHttpResponse sees this answer too (tag kImageTagPrefix + localFilePath).
  /// The caller keeps imageView and generatorNode alive until the answer or its own
  /// cleanup.
  void loadHttpImage(const std::string& url, const std::string& localFilePath,
                     ge::Ref* imageView, ge::Node* generatorNode,
                     const std::string& credentials, const std::string& extraHeader);

  void setHttpOwner(void* owner) { ownerTag_ = owner; }
  void resetHttpOwner() { ownerTag_ = nullptr; }
  /// Cancels the outstanding requests of this object.
  void cancelHttpRequests();

  /// Null when either is null.
  static UIHttpResponse* convertResponse(KyHttpClient* client, KyHttpResponse* response);
  /// Standard base64 (RFC 4648, "=" filling the last group).
  static std::string base64Encode(const unsigned char* bytes, std::size_t length);
  /// Stops at the first "=" or the first character outside the alphabet and decodes a
  /// final partial group.
  static std::string base64Decode(const std::string& text);

 private:
  struct PendingImage {
    std::string url;
    std::string localFilePath;
    ge::Ref* imageView;
    ge::Node* generatorNode;
  };

  // The request with callback, owner tag, header lines, credentials and body set.
  KyHttpRequest* makeRequest(KyHttpRequest::Type type, const std::string& url,
                             const std::string& body, const std::string& credentials,
                             const std::string& extraHeader);
  void sendRequest(KyHttpRequest* request, const std::string& tag);

  std::vector<PendingImage> pendingImages_;
  void* ownerTag_ = nullptr;
  std::vector<void*> usedOwners_;  // owner tags requests went out with
};

}  // namespace KyUI
