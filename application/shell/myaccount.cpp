#include "application/shell/myaccount.h"

#include "application/shell/AppConfig.h"
#include "engine/editor-support/LayoutLoader.h"
#include "public/kyui/KyResponseWindow.h"

ge::Node* myaccount::createWindow(ge::Node* parent) {
  if (parent == nullptr) return nullptr;
  ge::Node* panel = ge::LayoutLoader::getInstance()->createNode(
      "my.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (panel == nullptr) return nullptr;
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  if (window == nullptr) return nullptr;
  AppConfig::getInstance()->applyLanguage(panel, "my");
  window->closeOnTouch = true;
  window->addChild(panel, 1, "my");
  parent->addChild(window, 100);
  return window;
}
