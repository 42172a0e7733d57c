// libFuzzer target: any bytes as an in-memory binary layout through the layout loader, with
// the node reader and the widget reader registered, the tree then walked.
#include <cstddef>
#include <cstdint>

#include "engine/2d/Node.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Data.h"
#include "engine/base/PoolManager.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/WidgetReader.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"

namespace {

volatile int g_sink = 0;

int count(const ge::Node* node) {
  int n = 1;
  for (const ge::Node* child : node->getChildren()) n += count(child);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    ge::connectEventDispatcher();
    ge::Director::getInstance();
    ge::connectSceneGraph();
    ge::LayoutLoader::getInstance()->registReaderObject("WidgetReader",
                                                        &studio::WidgetReader::createInstance);
    return true;
  }();
  (void)ready;
  ge::Data bytes;
  bytes.copy(data, static_cast<ssize_t>(size));
  if (ge::Node* root = ge::LayoutLoader::getInstance()->createNode(bytes, nullptr))
    g_sink = g_sink + count(root);
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  return 0;
}
