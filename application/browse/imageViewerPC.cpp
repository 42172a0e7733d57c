/*
 * Builds a scene around one viewer panel and notes each opening in a record that outlives the
 * scenes.
 */
#include "application/browse/imageViewerPC.h"

#include <new>

#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "public/kyui/KyCreate.h"

namespace {
imageViewerPC::Opening g_last;
}

imageViewerPC* imageViewerPC::create() {
  return KyUI::initAutoreleased(new (std::nothrow) imageViewerPC());
}

ge::Scene* imageViewerPC::createScene(const std::string& study) {
  ge::Scene* scene = ge::Scene::create();
  imageViewerPC* panel = create();
  // Without a panel the scene is returned as it is and the opening is not counted.
  if (scene == nullptr || panel == nullptr) return scene;
  panel->study_ = study;
  panel->setContentSize(ge::Director::getInstance()->getWinSize());
  panel->setName("imageViewPC");
  scene->addChild(panel);
  scene->enableEscapeToClose();
  ++g_last.count;
  g_last.study = study;
  // The protocol is set after the scene is made, so the former opening's must not remain here.
  g_last.protocol.clear();
  return scene;
}

void imageViewerPC::setProtocol(const std::string& type) {
  protocol_ = type;
  g_last.protocol = type;
}

const imageViewerPC::Opening& imageViewerPC::lastOpened() { return g_last; }
