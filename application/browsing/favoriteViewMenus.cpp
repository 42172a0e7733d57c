// The favourite view's pop-up menus: measurement tools, window/level, colour tables and
// opacity ramps, hung under the tool bar below the button that opened them.
#include <functional>
#include <string>
#include <vector>

#include "application/browsing/favoriteView.h"
#include "application/shell/AppConfig.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

using namespace favoriteViewMessage;

namespace {

struct MenuItem {
  std::string title;
  std::string value;
  const char* icon;
  int messageId;
};

// An existing menu is shown or hidden; a missing one is built with the items (made only
// then) and shown. Items go to the viewer (before the first file there is none: they go
// unscoped, with the view's key); the menu closes after a choice, so the next press builds
// a new one. A view without its tool bar has nowhere to hang a menu and builds none.
void showMenu(ge::Node* view, ge::Node* toolBar, ge::Ref* viewer, int key,
              const std::string& name, bool show, int zOrder, bool oneByOne,
              const std::function<std::vector<MenuItem>()>& items) {
  if (ge::Node* menu = view->getDescendantByName(name)) return menu->setVisible(show);
  if (!show || toolBar == nullptr) return;
  KyUI::KyMenu* menu = KyUI::KyMenu::create();
  if (menu == nullptr) return;
  menu->setAnchorPoint(ge::Vec2::ZERO);
  menu->setNotificationKey(key, nullptr);
  menu->setBackground("toolDisk.gsb", ge::Vec2::ZERO, ge::Size(0, 40),
                      AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  menu->minWidth = 250;
  toolBar->addChild(menu, zOrder, name);
  constexpr int kIconWidthLimit = 200, kMaxHeight = 600;
  if (oneByOne) {
    for (const MenuItem& item : items())
      menu->addItem(item.title, viewer, item.messageId, item.value, item.icon ? item.icon : "",
                    item.icon ? 1 : 0, nullptr, 0, "");
    menu->layoutMenu(kIconWidthLimit, kMaxHeight);
    return;
  }
  std::vector<KyUI::KyMenu::menuObject*> chain;
  for (const MenuItem& item : items()) {
    auto* object = new KyUI::KyMenu::menuObject();
    object->autorelease();
    object->title = item.title;
    object->value = item.value;
    object->icon = item.icon ? item.icon : "";
    object->iconIsFrame = item.icon ? 1 : 0;
    object->target1 = viewer;
    object->messageId1 = item.messageId;
    if (!chain.empty()) chain.back()->next = object;
    chain.push_back(object);
  }
  if (!chain.empty()) menu->addItems(chain.front(), kIconWidthLimit, kMaxHeight);
}

}  // namespace

void favoriteView::showRoiMenu(bool show) {
  showMenu(this, toolBar_, sliceViewer_, getNotificationKey(), "roiMenu", show, 0, true, [] {
    return std::vector<MenuItem>{{"Select", "", "imgs/arrow.png", kRoiSelect},
                                 {"Label", "", "imgs/roiLabel.png", kRoiLabel},
                                 {"Length", "", "imgs/roiLine.png", kRoiLength},
                                 {"Angle", "", "imgs/angle.png", kRoiAngle},
                                 {"Polygon", "", "imgs/curve.png", kRoiPolygon},
                                 {"Point", "", "imgs/cross.png", kRoiPoint},
                                 {"Circle", "", "imgs/point.png", kRoiCircle}};
  });
}

void favoriteView::showWindowLevelMenu(bool show) {
  showMenu(this, toolBar_, sliceViewer_, getNotificationKey(), "windowLevelMenu", show, 200,
           false, [this] {
             AppConfig* config = AppConfig::getInstance();
             std::vector<MenuItem> items = {
                 {config->getText("tool_ww_Input"), "", nullptr, kWindowInput},
                 {config->getText(KyUI::isMobileDevice() ? "tool_ww_ByTouch" : "tool_ww_ByMouse"),
                  "", nullptr, kWindowByMouse},
                 {config->getText("tool_ww_Default"), "", nullptr, kWindowDefault}};
             for (const windowLevelPreset& p : presets_) {
               std::string value;
               KyUI::UIJson::setJsonFloat(value, "ww", p.width, false);
               KyUI::UIJson::setJsonFloat(value, "wl", p.level, false);
               items.push_back({p.name, value, nullptr, kWindowPreset});
             }
             return items;
           });
}

void favoriteView::showClutMenu(bool show) {
  showMenu(this, toolBar_, sliceViewer_, getNotificationKey(), "clutMenu", show, 0, false, [] {
    return std::vector<MenuItem>{
        {"White Black", "bwInverse.plist", "imgs/bwInverse.png", kClut},
        {"Hot Metal", "imageSDK/HotMetal.plist", "imgs/hotMetal.png", kClut},
        {"GE Color", "imageSDK/GEcolor.plist", "imgs/geColor.png", kClut},
        {"Perfusion", "imageSDK/Perfusion.plist", "imgs/perfusion.png", kClut},
        {"Black White", "noClut.plist", "imgs/noClut.png", kClut}};
  });
}

void favoriteView::showOpacityMenu(bool show) {
  showMenu(this, toolBar_, sliceViewer_, getNotificationKey(), "opacityMenu", show, 0, false, [] {
    auto text = [](const char* key) { return KyUI::UILocalConfig::getLanguageText(key); };
    return std::vector<MenuItem>{{text("opacity_1"), "", "imgs/Linear.png", kOpacityLinear},
                                 {text("opacity_2"), "", "imgs/Log10.png", kOpacityLog},
                                 {text("opacity_3"), "", "imgs/Log10Inv.png", kOpacityLogInverse}};
  });
}

// Hangs the menu just under the tool bar, left-aligned with the button; pulled back from
// the view's right edge when asked.
void favoriteView::placeMenu(const std::string& name, ge::Node* button, bool pullBack) {
  auto* menu = dynamic_cast<KyUI::KyMenu*>(getDescendantByName(name));
  if (menu == nullptr || button == nullptr) return;
  float x = button->getPosition().x;
  const float width = menu->getMenuSize().width;
  if (pullBack && x + width > getContentSize().width) x = getContentSize().width - width;
  menu->setPosition(ge::Vec2(x, -static_cast<float>(menu->getMenuHeight())));
}
