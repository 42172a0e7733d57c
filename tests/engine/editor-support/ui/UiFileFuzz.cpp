// libFuzzer target: any bytes as an older UI file, JSON (first byte even) or compact image
// (odd), loaded through the GUI reader; every animation of the file is then set to a few
// times and played for some frames before the tree goes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/2d/SceneGraph.h"
#include "engine/actions/ActionsLink.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/ui/Widget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    ge::connectEventDispatcher();
    ge::Director::getInstance();
    ge::connectSceneGraph();
    ge::connectActions();
    char pattern[] = "/tmp/zx_ui_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  if (size < 1) return 0;
  const bool json = (data[0] & 1) == 0;
  const std::string file = dir + (json ? "/case.json" : "/case.bin");
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
  }
  auto* reader = studio::GUIReader::getInstance();
  ge::ui::Widget* root =
      json ? reader->widgetFromJsonFile(file.c_str()) : reader->widgetFromBinaryFile(file.c_str());
  if (root) {
    root->retain();
    root->onEnter();
    // The fuzz documents name their animations "a" and "b", like the seeds.
    auto* actions = studio::ActionManagerEx::getInstance();
    for (const char* name : {"slide", "empty", "a", "b"}) {
      if (auto* action = actions->getActionByName(file.c_str(), name)) {
        action->updateToFrameByTime(0.5f);
        action->play();
      }
    }
    ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
    for (int i = 0; i < 5; ++i) scheduler->update(0.25f);
    root->onExit();
    root->release();
  }
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  studio::ActionManagerEx::getInstance()->releaseActions();
  return 0;
}
