/*
 * Stamps each new request with a wall-clock tag, so two made within the same microsecond can share
 * it.
 */
#include "public/kyui/KyThreadRequest.h"

#include <chrono>

namespace KyUI {

KyThreadRequest::KyThreadRequest()
    : tag_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count())) {}

KyThreadRequest::~KyThreadRequest() = default;

}  // namespace KyUI
