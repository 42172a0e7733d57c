#pragma once

#include <algorithm>
#include <string>

#include "application/shell/AppConfig.h"
#include "application/shell/shellForm.h"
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

/// Puts a window of the scene above everything else in it, the panels' own windows
/// included (see `shellForm::raiseOverParent`).
inline void raiseOverScene(ge::Node* scene, ge::Node* window) {
  if (scene == nullptr || window == nullptr || window->getParent() != scene) return;
  shellForm::raiseOverParent(window);
}

}  // namespace cloudpanel
