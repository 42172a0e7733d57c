/*
 * Puts a toast on the running scene through one holder node, created on the first call and found
 * again by name on later ones. Without a running scene, or when the holder cannot be made, the
 * request is dropped.
 */
#include "public/kyui/KyMessageBox.h"

#include <new>

#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"

namespace KyUI {
namespace {

constexpr const char* kHolderName = "ky_fun_messageBox";

}  // namespace

messageView* messageView::create() {
  auto* view = new (std::nothrow) messageView();
  if (view == nullptr) return nullptr;
  if (!view->init()) {
    delete view;
    return nullptr;
  }
  view->autorelease();
  return view;
}

messageView::~messageView() { cleanup(); }

void showMessageBox(const std::string& text, float seconds) {
  ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
  if (scene == nullptr) return;
  // The cast also turns away a same-named child of another class.
  if (auto* holder = dynamic_cast<messageView*>(scene->getChildByName(kHolderName))) {
    holder->showMessage(text, seconds);
    return;
  }
  messageView* holder = messageView::create();
  if (holder == nullptr) return;
  scene->addChild(holder);
  holder->setName(kHolderName);
  holder->setControlNode(scene);
  holder->showMessage(text, seconds);
}

}  // namespace KyUI
