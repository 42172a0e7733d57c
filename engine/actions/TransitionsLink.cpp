/*
 * Installs and clears the two engine hooks through which other code tests a scene for being a
 * transition and creates a flip, without depending on the transition classes itself.
 */
#include "engine/actions/TransitionsLink.h"

#include "engine/actions/TransitionFlip.h"
#include "engine/base/EngineHooks.h"

namespace ge {

void connectTransitions() {
  EngineHooks& h = engineHooks();
  h.isTransition = [](Scene* s) { return dynamic_cast<TransitionScene*>(s) != nullptr; };
  h.createFlipXTransition = [](float seconds, Scene* scene) -> Scene* {
    return TransitionFlipX::create(seconds, scene);
  };
}

void disconnectTransitions() {
  EngineHooks& h = engineHooks();
  h.isTransition = nullptr;
  h.createFlipXTransition = nullptr;
}

}  // namespace ge
