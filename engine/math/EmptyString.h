#pragma once

#include <string>

namespace ge {

/// The process-wide empty string, returned by reference by functions that
/// have no string to give.
extern const std::string kEmptyString;

}  // namespace ge
