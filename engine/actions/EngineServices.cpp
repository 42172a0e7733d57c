#include "engine/actions/EngineServices.h"

#include "engine/2d/SceneGraph.h"
#include "engine/actions/ActionsLink.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventDispatcherHooks.h"
#include "engine/platform/Configuration.h"
#include "engine/renderer/RendererHooks.h"

namespace ge {

namespace {

bool s_connected = false;  // main thread only

void dispatchConfigurationEvent(const char* eventName) {
  if (EventDispatcher* dispatcher = getEventDispatcher())
    dispatcher->dispatchCustomEvent(eventName);
}

}  // namespace

void connectEngineServices() {
  if (s_connected) return;
  s_connected = true;
  connectEventDispatcher();
  Configuration::setEventDispatch(dispatchConfigurationEvent);
  connectSceneGraph();
  connectActions();
  connectRenderer();
}

void disconnectEngineServices() {
  if (!s_connected) return;
  s_connected = false;
  disconnectRenderer();
  disconnectActions();
  disconnectSceneGraph();
  Configuration::setEventDispatch(nullptr);
  disconnectEventDispatcher();
}

}  // namespace ge
