/*
 * Destroys the two engine managers once the derived delegate's own destructor has finished.
 */
#include "engine/base/ApplicationProtocol.h"

#include "engine/base/PoolManager.h"
#include "engine/base/ScriptSupport.h"

namespace ge {

ApplicationProtocol::~ApplicationProtocol() {
  ScriptEngineManager::destroyInstance();
  PoolManager::destroyInstance();
}

}  // namespace ge
