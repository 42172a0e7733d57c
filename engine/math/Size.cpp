/*
 * Defines the zero size and a per-component comparison that tolerates differences below
 * kFloatEpsilon.
 */
#include "engine/math/Size.h"

#include <cmath>

#include "engine/math/MathBase.h"

namespace ge {

const Size Size::ZERO(0.0f, 0.0f);

bool Size::equals(const Size& s) const {
  return std::fabs(width - s.width) < kFloatEpsilon && std::fabs(height - s.height) < kFloatEpsilon;
}

}  // namespace ge
