#include "engine/services/EngineServices.h"

#include "engine/2d/SceneGraph.h"
#include "engine/actions/ActionsLink.h"
#include "engine/physics/PhysicsLink.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "engine/renderer/RendererHooks.h"

namespace ge {

namespace {

bool s_connected = false;  // main thread only

}  // namespace

void connectEngineServices() {
  if (s_connected) return;
  s_connected = true;
  FileUtils::getInstance();
  Configuration::getInstance();
  connectEventDispatcher();
  connectSceneGraph();
  connectActions();
  connectPhysics();
  connectRenderer();
}

void disconnectEngineServices() {
  if (!s_connected) return;
  s_connected = false;
  disconnectRenderer();
  disconnectPhysics();
  disconnectActions();
  disconnectSceneGraph();
  disconnectEventDispatcher();
  UserDefault::destroyInstance();
  Configuration::destroyInstance();
  FileUtils::destroyInstance();
}

}  // namespace ge
