#include "engine/actions/EngineServices.h"

#include <functional>

#include "engine/2d/AnimationCache.h"
#include "engine/2d/FontAtlasCache.h"
#include "engine/2d/FontFNT.h"
#include "engine/2d/SceneGraph.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/actions/ActionsLink.h"
#include "engine/actions/TransitionsLink.h"
#include "engine/base/Director.h"
#include "engine/base/EngineHooks.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventDispatcherHooks.h"
#include "engine/platform/Configuration.h"
#include "engine/renderer/RendererHooks.h"

namespace ge {

namespace {

bool s_connected = false;  // main thread only
std::function<void()> s_previousPurgeCaches;
std::function<void()> s_previousPurgeUnused;

void dispatchConfigurationEvent(const char* eventName) {
  if (EventDispatcher* dispatcher = getEventDispatcher())
    dispatcher->dispatchCustomEvent(eventName);
}

// The scene graph's caches that the director's reset and purge let go of. FreeType stays
// up: a font atlas cached past the reset still closes its face on it.
void connectSceneGraphCaches() {
  EngineHooks& h = engineHooks();
  s_previousPurgeCaches = h.purgeSubsystemCaches;
  h.purgeSubsystemCaches = [] {
    if (s_previousPurgeCaches) s_previousPurgeCaches();
    FontFNT::purgeCachedData();
    AnimationCache::destroyInstance();
    SpriteFrameCache::destroyInstance();
  };
  s_previousPurgeUnused = h.purgeUnusedResources;
  h.purgeUnusedResources = [] {
    if (s_previousPurgeUnused) s_previousPurgeUnused();
    FontFNT::purgeCachedData();
    FontAtlasCache::purgeCachedData();
    if (Director::exists() && Director::getInstance()->getOpenGLView())
      SpriteFrameCache::getInstance()->removeUnusedSpriteFrames();
  };
}

void disconnectSceneGraphCaches() {
  EngineHooks& h = engineHooks();
  h.purgeSubsystemCaches = s_previousPurgeCaches;
  h.purgeUnusedResources = s_previousPurgeUnused;
  s_previousPurgeCaches = nullptr;
  s_previousPurgeUnused = nullptr;
}

}  // namespace

void connectEngineServices() {
  if (s_connected) return;
  s_connected = true;
  connectEventDispatcher();
  Configuration::setEventDispatch(dispatchConfigurationEvent);
  connectSceneGraph();
  connectActions();
  connectTransitions();  // after the scene graph, which resets the transition hooks
  connectSceneGraphCaches();
  // Last: its purge steps run after the scene graph's, before the texture cache goes.
  connectRenderer();
}

void disconnectEngineServices() {
  if (!s_connected) return;
  s_connected = false;
  disconnectRenderer();
  disconnectSceneGraphCaches();
  disconnectTransitions();
  disconnectActions();
  disconnectSceneGraph();
  Configuration::setEventDispatch(nullptr);
  disconnectEventDispatcher();
}

}  // namespace ge
