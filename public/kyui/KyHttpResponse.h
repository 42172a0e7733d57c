#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/Ref.h"

namespace KyUI {

class KyHttpRequest;

/// The answer to one KyHttpRequest, made by the transferring thread and delivered on the
/// main thread. The body and the error text are kept apart: a failed transfer leaves the
/// body as the server sent it (often empty) and says why in the error text.
class KyHttpResponse : public ge::Ref {
 public:
  /// Retains the request. For a DOWNLOAD opens its local file ("wb", created or
  /// truncated); getDownloadFile is null when that fails.
  explicit KyHttpResponse(KyHttpRequest* request);
  /// Closes the download file when open and releases the request.
  ~KyHttpResponse() override;

  KyHttpRequest* getHttpRequest() const { return request_; }
  bool isSucceed() const { return succeeded_; }
  void setSucceed(bool succeeded) { succeeded_ = succeeded; }
  std::vector<char>& getResponseData() { return body_; }
  std::vector<char>& getResponseHeader() { return header_; }
  /// The HTTP status, -1 when none was obtained.
  std::int64_t getResponseCode() const { return responseCode_; }
  void setResponseCode(std::int64_t code) { responseCode_ = code; }
  /// Why the transfer failed; empty when it succeeded or got an answer outside 200-299.
  const std::string& getErrorBuffer() const { return errorText_; }
  void setErrorBuffer(const std::string& text) { errorText_ = text; }
  std::FILE* getDownloadFile() const { return file_; }
  void closeDownloadFile();

  KyHttpResponse(const KyHttpResponse&) = delete;
  KyHttpResponse& operator=(const KyHttpResponse&) = delete;

 private:
  KyHttpRequest* request_;
  bool succeeded_ = false;
  std::vector<char> body_;
  std::vector<char> header_;
  std::int64_t responseCode_ = -1;
  std::string errorText_;
  std::FILE* file_ = nullptr;
};

}  // namespace KyUI
