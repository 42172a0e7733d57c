// libFuzzer target: any bytes as a scene file (first byte even ".json", odd ".gsb"), loaded
// by the scene reader in one of the two attach modes; its triggers get the events 0 to 5,
// then the scene goes (and its triggers with it).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/SceneGraph.h"
#include "engine/actions/ActionsLink.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "engine/editor-support/scene/SceneReader.h"
#include "engine/editor-support/scene/TriggerMng.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    setenv("ALSOFT_DRIVERS", "null", 1);
    ge::connectEventDispatcher()->setEnabled(true);
    ge::Director::getInstance();
    ge::connectSceneGraph();
    ge::connectActions();
    char pattern[] = "/tmp/zx_scene_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    std::string path = made ? made : "/tmp";
    ge::FileUtils::getInstance()->addSearchPath(path, true);
    return path;
  }();
  if (size < 1) return 0;
  const bool json = (data[0] & 1) == 0;
  const auto mode = (data[0] & 2) ? studio::SceneReader::ComponentAttach::USE_RENDER_NODE
                                  : studio::SceneReader::ComponentAttach::NEW_NODE;
  const std::string file = dir + (json ? "/case.json" : "/case.gsb");
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
  }
  ge::Node* root = studio::SceneReader::getInstance()->createNodeWithSceneFile(file, mode);
  if (root) {
    root->retain();
    root->onEnter();
    for (const char* event : {"0", "1", "2", "3", "4", "5"}) {
      ge::EventCustom custom(event);
      studio::TriggerMng::getInstance()->dispatchEvent(&custom);
    }
    ge::Director::getInstance()->getScheduler()->update(0.25f);
    root->onExit();
    root->release();
  }
  // A scene's triggers outlive it: each input starts with none.
  studio::TriggerMng::destroyInstance();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  std::remove(file.c_str());
  return 0;
}
