// libFuzzer target: any bytes as a JSON layout file (first byte even ".json", odd
// ".ExportJson"), loaded through the layout loader; the tree enters, runs a few frames and
// goes. A layout naming itself as a sub-graph nests until the loader's depth limit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/SceneGraph.h"
#include "engine/actions/ActionsLink.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    ge::connectEventDispatcher();
    ge::Director::getInstance();
    ge::connectSceneGraph();
    ge::connectActions();
    char pattern[] = "/tmp/zx_json_layout_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    std::string path = made ? made : "/tmp";
    ge::FileUtils::getInstance()->addSearchPath(path, true);
    return path;
  }();
  if (size < 1) return 0;
  const std::string file = dir + ((data[0] & 1) == 0 ? "/case.json" : "/case.ExportJson");
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
  }
  ge::Node* root = ge::LayoutLoader::getInstance()->createNode(file, false, false);
  if (root) {
    root->retain();
    root->onEnter();
    ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
    for (int i = 0; i < 3; ++i) scheduler->update(0.25f);
    root->onExit();
    root->release();
  }
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  std::remove(file.c_str());
  return 0;
}
