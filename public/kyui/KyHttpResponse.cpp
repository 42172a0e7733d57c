/*
 * Ties a response to its request and, for downloads, to a file handle that closeDownloadFile
 * nulls, so an early close and the destructor's close cannot double up.
 */
#include "public/kyui/KyHttpResponse.h"

#include "public/kyui/KyHttpRequest.h"

namespace KyUI {

KyHttpResponse::KyHttpResponse(KyHttpRequest* request) : request_(request) {
  request_->retain();
  if (request_->getRequestType() == KyHttpRequest::Type::DOWNLOAD)
    file_ = std::fopen(request_->getLocalFilePath().c_str(), "wb");
}

KyHttpResponse::~KyHttpResponse() {
  closeDownloadFile();
  request_->release();
}

void KyHttpResponse::closeDownloadFile() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace KyUI
