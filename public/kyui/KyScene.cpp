#include "public/kyui/KyScene.h"

namespace KyUI {

KyScene* KyScene::create() {
  auto* scene = new KyScene();
  if (scene->init()) {
    scene->autorelease();
    return scene;
  }
  delete scene;
  return nullptr;
}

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
