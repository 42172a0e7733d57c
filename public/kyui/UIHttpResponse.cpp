/*
 * Creates responses in two steps: init sets the no-answer defaults, and only then does the
 * autorelease pool take over.
 */
#include "public/kyui/UIHttpResponse.h"

#include <new>

namespace KyUI {

UIHttpResponse* UIHttpResponse::create() {
  auto* response = new (std::nothrow) UIHttpResponse();
  if (response == nullptr) return nullptr;
  if (!response->init()) {
    // Deleted directly, since the pool does not hold it yet.
    delete response;
    return nullptr;
  }
  response->autorelease();
  return response;
}

bool UIHttpResponse::init() {
  tag = "-1";
  succeeded = false;
  responseCode = -1;
  body.clear();
  requestBody.clear();
  return true;
}

}  // namespace KyUI
