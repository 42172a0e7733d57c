#include "engine/actions/ActionsLink.h"

#include "engine/actions/ActionManager.h"
#include "engine/base/EngineHooks.h"

namespace ge {

namespace {
ActionManager* s_actionManager = nullptr;  // main thread only
}

ActionManager* getActionManager() { return s_actionManager; }

void connectActions() {
  if (!s_actionManager) s_actionManager = new ActionManager();
  engineHooks().updateActions = [](float dt) {
    if (s_actionManager) s_actionManager->update(dt);
  };
}

void disconnectActions() {
  engineHooks().updateActions = nullptr;
  if (s_actionManager) {
    ActionManager* manager = s_actionManager;
    s_actionManager = nullptr;
    manager->release();
  }
}

}  // namespace ge
