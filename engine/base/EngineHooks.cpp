/*
 * Holds the single EngineHooks instance, built on the first call.
 */
#include "engine/base/EngineHooks.h"

namespace ge {

EngineHooks& engineHooks() {
  static EngineHooks hooks;
  return hooks;
}

}  // namespace ge
