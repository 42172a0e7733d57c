/*
 * Sets a scene up as its own control node and HTTP owner once the engine's init has succeeded, and
 * cancels its requests before the engine's cleanup.
 */
#include "public/kyui/KyScene.h"

#include "public/kyui/KyCreate.h"

namespace KyUI {

KyScene* KyScene::create() { return initAutoreleased(new KyScene()); }

KyScene::~KyScene() { cancelHttpRequests(); }

bool KyScene::init() {
  if (!ge::Scene::init()) return false;
  setControlNode(this);
  setHttpOwner(this);
  return true;
}

void KyScene::cleanup() {
  cancelHttpRequests();
  ge::Scene::cleanup();
}

}  // namespace KyUI
