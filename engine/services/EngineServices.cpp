/*
 * Connects the engine's separate layers to one another and gives the debug console its views of
 * them. Connecting and disconnecting are paired by a single flag, so repeating either call does
 * nothing. The console's callbacks are handed over at connect time but look up the scene and the
 * texture cache when they run, so neither has to exist yet.
 */
#include "engine/services/EngineServices.h"

#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/actions/ActionsLink.h"
#include "engine/physics/PhysicsLink.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Console.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "engine/renderer/RendererHooks.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

namespace {

bool s_connected = false;  // main thread only

// The node and its subtree, one line each ("-" per level, then the description).
int listNodes(const Node* node, int depth, std::string* out) {
  out->append(static_cast<size_t>(depth), '-');
  *out += " " + node->getDescription() + "\n";
  // Counts the node itself, then adds each subtree, so a scene with two childless children gives
  // 3.
  int count = 1;
  for (const Node* child : node->getChildren()) count += listNodes(child, depth + 1, out);
  return count;
}

// The debug console shows the running scene and the director's texture cache.
Console::Inspectors consoleInspectors() {
  Console::Inspectors inspectors;
  inspectors.sceneGraph = [](int* count) {
    std::string listing;
    *count = 0;
    // Asking exists() first keeps a console command from creating a director; without a running
    // scene the count stays 0 and the listing empty.
    if (Director::exists())
      if (Scene* scene = Director::getInstance()->getRunningScene())
        *count = listNodes(scene, 0, &listing);
    return listing;
  };
  inspectors.textureCacheInfo = [] {
    TextureCache* cache = getConnectedTextureCache();
    return cache != nullptr ? cache->getCachedTextureInfo() : std::string();
  };
  inspectors.flushTextureCache = [] {
    if (TextureCache* cache = getConnectedTextureCache()) cache->removeAllTextures();
  };
  return inspectors;
}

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
  Console::setStandardInspectors(consoleInspectors());
}

void disconnectEngineServices() {
  if (!s_connected) return;
  s_connected = false;
  // The console loses its callbacks before the layers they read are disconnected.
  Console::setStandardInspectors({});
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
