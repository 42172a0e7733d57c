/*
 * Builds the pop-up menu and puts it on the running scene in one call. The title and message are
 * copied into the header by setupLayout(), so they must be set before it is called.
 */
#include "application/shell/appleMenu.h"

#include <new>

#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyCreate.h"

appleMenu* appleMenu::create() { return KyUI::initAutoreleased(new (std::nothrow) appleMenu()); }

bool appleMenu::setupLayout() {
  ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
  if (scene == nullptr) return false;
  setBackground("appleMenu.gsb", ge::Vec2(0, 0), ge::Size(0, kHeaderHeight),
                AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  layoutMenu(48, 400);
  // The menu joins the scene only at the end, so leaving here shows nothing.
  if (getList() == nullptr) return false;
  for (ge::Node* child : getChildren()) {
    // Header parts are placed down from the top edge: at a height of 300 the title sits at 266,
    // the message at 242 and the line at 234.
    if (auto* text = dynamic_cast<ge::ui::Text*>(child->getChildByName("title"))) {
      text->setString(title);
      text->setPositionY(getContentSize().height - 34);
    }
    if (auto* text = dynamic_cast<ge::ui::Text*>(child->getChildByName("desc"))) {
      text->setString(message);
      text->setPositionY(getContentSize().height - 58);
    }
    if (ge::Node* line = child->getChildByName("line"))
      line->setPositionY(getContentSize().height - kHeaderHeight);
  }
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  setPosition(ge::Vec2((win.width - getContentSize().width) / 2,
                       (win.height - getContentSize().height) / 2));
  scene->addChild(this, kZOrder);
  return true;
}

void appleMenu::onItemSelected(const std::string& /*value*/) { closeMenu(); }
