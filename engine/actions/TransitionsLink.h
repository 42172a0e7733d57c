#pragma once

namespace ge {

/// Lets the director recognise transition scenes and make the flip of an animated
/// popScene (EngineHooks::isTransition, createFlipXTransition). Main thread, after
/// connectSceneGraph (which resets those hooks) and before the first frame.
void connectTransitions();
void disconnectTransitions();

}  // namespace ge
