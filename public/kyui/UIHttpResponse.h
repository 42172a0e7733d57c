#pragma once

#include <cstdint>
#include <string>

#include "engine/base/Ref.h"

namespace KyUI {

/// The answer handed to UIHttpPhisical::onHttpResponse on the main thread. Autoreleased:
/// it lives until the end of the frame unless the receiver retains it.
class UIHttpResponse : public ge::Ref {
 public:
  /// Null when the allocation fails.
  static UIHttpResponse* create();
  virtual bool init();

  std::string tag = "-1";      ///< the request's tag
  bool succeeded = false;
  std::int64_t responseCode = -1;  ///< HTTP status, -1 when none was obtained
  std::string body;            ///< the answer's body; the error text when it had none
  std::string requestBody;     ///< the request's body
};

}  // namespace KyUI
