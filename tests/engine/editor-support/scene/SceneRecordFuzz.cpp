// libFuzzer target: any bytes as one scene component record, JSON (first byte even) or a
// compact image (odd), handed to every component's serialize and attached to a node.
#include <cstddef>
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "engine/2d/Node.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/scene/ComAttribute.h"
#include "engine/editor-support/scene/ComAudio.h"
#include "engine/editor-support/scene/ComBase.h"
#include "engine/editor-support/scene/ComRender.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"

// Turns one input into a record source, offers it to three fresh components, and takes a node
// holding those that accepted it through enter and exit. Engine setup sits in a static
// initializer, so it runs on the first call only. Input that does not parse returns before any
// node or component is created.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    setenv("ALSOFT_DRIVERS", "null", 1);
    ge::connectEventDispatcher();
    ge::Director::getInstance();
    ge::connectSceneGraph();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  studio::ComponentSource source;
  rapidjson::Document doc;
  studio::BinLoader loader;
  // A lone even byte leaves an empty payload, which rapidjson reports as a parse error.
  if ((data[0] & 1) == 0) {
    doc.Parse(reinterpret_cast<const char*>(data + 1), size - 1);
    if (doc.HasParseError()) return 0;
    source.json = &doc;
  } else {
    if (!loader.ReadBinBuff(data + 1, size - 1)) return 0;
    // The source holds plain pointers, so doc and loader are declared outside the branches to
    // outlive every serialize call.
    source.node = loader.GetRootNode();
    source.loader = &loader;
  }
  ge::Node* owner = ge::Node::create();
  for (ge::Component* component :
       {static_cast<ge::Component*>(studio::ComAttribute::create()),
        static_cast<ge::Component*>(studio::ComRender::create()),
        static_cast<ge::Component*>(studio::ComAudio::create())}) {
    if (component && component->serialize(&source)) owner->addComponent(component);
  }
  owner->onEnter();
  owner->onExit();
  // No frame loop runs here, so autoreleased objects would pile up from input to input without
  // this.
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  return 0;
}
