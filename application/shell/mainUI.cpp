/*
 * Builds the home scene from two colour fills and a title. create allocates the scene and hands it
 * to initAutoreleased; init lays the parts out from the window size and the theme's bar height,
 * then records a statistics event.
 */
#include "application/shell/mainUI.h"

#include <new>

#include "application/shell/AppConfig.h"
#include "application/shell/statApplication.h"
#include "engine/2d/Label.h"
#include "engine/2d/Layer.h"
#include "engine/platform/Director.h"
#include "public/kyui/KyCreate.h"

namespace {
// Fills of the bar and the panel.
const ge::Color4B kHomeBarColour(30, 38, 48, 255);
const ge::Color4B kHomePanelColour(18, 22, 29, 255);
}  // namespace

ge::Scene* mainUI::createScene() { return create(); }

mainUI* mainUI::create() { return KyUI::initAutoreleased(new (std::nothrow) mainUI()); }

bool mainUI::init() {
  if (!KyScene::init()) return false;
  setName("mainUI");
  const ge::Size size = ge::Director::getInstance()->getWinSize();
  const float bar = AppConfig::getInstance()->getThemeColor().topOffset;

  // The panel where the program shows its patient list stays empty here.
  ge::LayerColor* panel = ge::LayerColor::create(kHomePanelColour, size.width, size.height - bar);
  panel->setName("patientList");
  addChild(panel);
  ge::LayerColor* top = ge::LayerColor::create(kHomeBarColour, size.width, bar);
  // Positions count from the bottom left, so the bar starts where the panel ends: with a height of
  // 768 and a bar of 68, both meet at 700.
  top->setPosition(ge::Vec2(0, size.height - bar));
  top->setName("topBar");
  addChild(top);
  ge::Label* title = ge::Label::createWithSystemFont(getLanguageText("appName"), "", 28);
  if (title != nullptr) {
    title->setPosition(ge::Vec2(size.width / 2, size.height - bar / 2));
    title->setName("title");
    addChild(title);
  }
  statApplication::getInstance()->addEvent(3, "");
  return true;
}
