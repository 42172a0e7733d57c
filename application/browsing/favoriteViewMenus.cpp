// The favourite view's pop-up menus: measurement tools, window/level, colour tables and
// opacity ramps, hung under the tool bar below the button that opened them.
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

// Items go to the viewer; the menu closes after a choice, so the next press builds a new
// one.
KyUI::KyMenu* buildMenu(ge::Node* parent, const std::string& name, int key, int zOrder) {
  KyUI::KyMenu* menu = KyUI::KyMenu::create();
  if (menu == nullptr) return nullptr;
  menu->setAnchorPoint(ge::Vec2::ZERO);
  menu->setNotificationKey(key, nullptr);
  menu->setBackground("toolDisk.gsb", ge::Vec2::ZERO, ge::Size(0, 40),
                      AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  menu->minWidth = 250;
  parent->addChild(menu, zOrder, name);
  return menu;
}

void fillMenu(KyUI::KyMenu* menu, ge::Ref* viewer, const std::vector<MenuItem>& items,
              bool oneByOne) {
  constexpr int kIconWidthLimit = 200, kMaxHeight = 600;
  if (oneByOne) {
    for (const MenuItem& item : items)
      menu->addItem(item.title, viewer, item.messageId, item.value, item.icon ? item.icon : "",
                    item.icon ? 1 : 0, nullptr, 0, "");
    menu->layoutMenu(kIconWidthLimit, kMaxHeight);
    return;
  }
  std::vector<KyUI::KyMenu::menuObject*> chain;
  for (const MenuItem& item : items) {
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
  if (ge::Node* menu = getDescendantByName("roiMenu")) return menu->setVisible(show);
  if (!show || toolBar_ == nullptr || sliceViewer_ == nullptr) return;
  KyUI::KyMenu* menu = buildMenu(toolBar_, "roiMenu", getNotificationKey(), 0);
  if (menu == nullptr) return;
  fillMenu(menu, sliceViewer_,
           {{"Select", "", "imgs/arrow.png", kRoiSelect},
            {"Label", "", "imgs/roiLabel.png", kRoiLabel},
            {"Length", "", "imgs/roiLine.png", kRoiLength},
            {"Angle", "", "imgs/angle.png", kRoiAngle},
            {"Polygon", "", "imgs/curve.png", kRoiPolygon},
            {"Point", "", "imgs/cross.png", kRoiPoint},
            {"Circle", "", "imgs/point.png", kRoiCircle}},
           true);
}

void favoriteView::showWindowLevelMenu(bool show) {
  if (ge::Node* menu = getDescendantByName("windowLevelMenu")) return menu->setVisible(show);
  if (!show || toolBar_ == nullptr || sliceViewer_ == nullptr) return;
  KyUI::KyMenu* menu = buildMenu(toolBar_, "windowLevelMenu", getNotificationKey(), 200);
  if (menu == nullptr) return;
  AppConfig* config = AppConfig::getInstance();
  std::vector<MenuItem> items = {
      {config->getText("tool_ww_Input"), "", nullptr, kWindowInput},
      {config->getText(KyUI::isMobileDevice() ? "tool_ww_ByTouch" : "tool_ww_ByMouse"), "",
       nullptr, kWindowByMouse},
      {config->getText("tool_ww_Default"), "", nullptr, kWindowDefault}};
  for (const windowLevelPreset& p : presets_) {
    std::string value;
    KyUI::UIJson::setJsonFloat(value, "ww", p.width, false);
    KyUI::UIJson::setJsonFloat(value, "wl", p.level, false);
    items.push_back({p.name, value, nullptr, kWindowPreset});
  }
  fillMenu(menu, sliceViewer_, items, false);
}

void favoriteView::showClutMenu(bool show) {
  if (ge::Node* menu = getDescendantByName("clutMenu")) return menu->setVisible(show);
  if (!show || toolBar_ == nullptr || sliceViewer_ == nullptr) return;
  KyUI::KyMenu* menu = buildMenu(toolBar_, "clutMenu", getNotificationKey(), 0);
  if (menu == nullptr) return;
  fillMenu(menu, sliceViewer_,
           {{"White Black", "bwInverse.plist", "imgs/bwInverse.png", kClut},
            {"Hot Metal", "imageSDK/HotMetal.plist", "imgs/hotMetal.png", kClut},
            {"GE Color", "imageSDK/GEcolor.plist", "imgs/geColor.png", kClut},
            {"Perfusion", "imageSDK/Perfusion.plist", "imgs/perfusion.png", kClut},
            {"Black White", "noClut.plist", "imgs/noClut.png", kClut}},
           false);
}

void favoriteView::showOpacityMenu(bool show) {
  if (ge::Node* menu = getDescendantByName("opacityMenu")) return menu->setVisible(show);
  if (!show || toolBar_ == nullptr || sliceViewer_ == nullptr) return;
  KyUI::KyMenu* menu = buildMenu(toolBar_, "opacityMenu", getNotificationKey(), 0);
  if (menu == nullptr) return;
  fillMenu(menu, sliceViewer_,
           {{KyUI::UILocalConfig::getLanguageText("opacity_1"), "", "imgs/Linear.png", kOpacityLinear},
            {KyUI::UILocalConfig::getLanguageText("opacity_2"), "", "imgs/Log10.png", kOpacityLog},
            {KyUI::UILocalConfig::getLanguageText("opacity_3"), "", "imgs/Log10Inv.png",
             kOpacityLogInverse}},
           false);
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
