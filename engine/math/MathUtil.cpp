/*
 * Eases a value towards a target by the fraction elapsed / (elapsed + response), which with
 * positive times stays below 1, so a step does not overshoot.
 */
#include "engine/math/MathUtil.h"

namespace ge {

void MathUtil::smooth(float* x, float target, float elapsedTime, float responseTime) {
  if (elapsedTime > 0) *x += (target - *x) * elapsedTime / (elapsedTime + responseTime);
}

void MathUtil::smooth(float* x, float target, float elapsedTime, float riseTime,
                      float fallTime) {
  if (elapsedTime > 0) {
    const float delta = target - *x;
    *x += delta * elapsedTime / (elapsedTime + (delta > 0 ? riseTime : fallTime));
  }
}

}  // namespace ge
