#pragma once

#include <algorithm>
#include <string>

#include "application/shell/AppConfig.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/2d/Node.h"
#include "engine/ui/Text.h"

// Helpers the cloud panels share.
namespace cloudpanel {

inline std::string text(const std::string& key) { return AppConfig::getInstance()->getText(key); }

inline ge::Node* loadLayout(const std::string& name) {
  return ge::LayoutLoader::getInstance()->createNode(name, AppConfig::layoutContentEncoded(),
                                                     AppConfig::layoutNamesEncoded());
}

/// Sets the text of a direct child that is a text; a missing child is skipped.
inline void setLabel(ge::Node* parent, const std::string& name, const std::string& value) {
  if (auto* label = dynamic_cast<ge::ui::Text*>(parent->getChildByName(name))) label->setString(value);
}

/// Puts a window above every other child of the scene (the panels' own windows included).
inline void raiseOverScene(ge::Node* scene, ge::Node* window) {
  if (scene == nullptr || window == nullptr || window->getParent() != scene) return;
  int top = window->getLocalZOrder();
  for (ge::Node* child : scene->getChildren())
    if (child != window) top = std::max(top, child->getLocalZOrder() + 1);
  window->setLocalZOrder(top);
}

}  // namespace cloudpanel
