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

/// The highest local z-order in a subtree, leaving out one branch.
inline int highestLocalZOrder(ge::Node* node, const ge::Node* skip) {
  int top = node->getLocalZOrder();
  for (ge::Node* child : node->getChildren())
    if (child != skip) top = std::max(top, highestLocalZOrder(child, skip));
  return top;
}

/// Puts a window above everything else in the scene, the panels' own windows included.
/// Touch listeners are ordered by local z-order over the whole tree, not per parent, so
/// the window goes above the highest order anywhere below it and its children are
/// restacked on top of it: its buttons come first and its shade takes what they miss.
inline void raiseOverScene(ge::Node* scene, ge::Node* window) {
  if (scene == nullptr || window == nullptr || window->getParent() != scene) return;
  int top = window->getLocalZOrder();
  for (ge::Node* child : scene->getChildren())
    if (child != window) top = std::max(top, highestLocalZOrder(child, window) + 1);
  if (top == window->getLocalZOrder()) return;
  window->setLocalZOrder(top);
  window->stackChildrenZOrder();
}

}  // namespace cloudpanel
