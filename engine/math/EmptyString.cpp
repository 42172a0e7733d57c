#include "engine/math/EmptyString.h"

namespace ge {

const std::string kEmptyString;

}  // namespace ge
