// The tablet viewer's command table and pop-up menus.
#include <cstdio>

#include "application/browsing/favoriteList.h"
#include "application/shell/AppConfig.h"
#include "application/viewer/imageViewerPad.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/toolDisk.h"
#include "application/viewtools/vrPreset.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

using PadCmd = imageViewerPad::Command;

const std::vector<PadCmd>& imageViewerPad::commandTable() {
  static const std::vector<PadCmd> table = {
      {"btnCmdChoosePatient", PadCmd::kAction, 9021, 0, false},
      {"btnCmdWindowArrow", PadCmd::kAction, 0, 0, false},
      {"btnCmdWindow", PadCmd::kAction, 0, 0, false},
      {"btnCmdProtocalArrow", PadCmd::kAction, 0, 0, false},
      {"btnCmdProtocal", PadCmd::kAction, 0, 0, false},
      {"btnCmdFavorite", PadCmd::kAction, 0, 0, false},
      {"favorite", PadCmd::kAction, 0, 0, false},
      {"document", PadCmd::kCommand, 9051, 0, false},
      {"goBack", PadCmd::kAction, 0, 0, false},
      {"btnCmdOriS", PadCmd::kIntCommand, 9072, 1, true},
      {"btnCmdOriI", PadCmd::kIntCommand, 9072, 2, true},
      {"btnCmdOriA", PadCmd::kIntCommand, 9072, 3, true},
      {"btnCmdOriP", PadCmd::kIntCommand, 9072, 4, true},
      {"btnCmdOriR", PadCmd::kIntCommand, 9072, 5, true},
      {"btnCmdOriL", PadCmd::kIntCommand, 9072, 6, true},
      {"btnTile1x1", PadCmd::kPost, 9023, 0, true},
      {"btnTile1x2", PadCmd::kPost, 9024, 0, true},
      {"btnTile2x1", PadCmd::kPost, 9025, 0, true},
      {"btnTile2x2", PadCmd::kPost, 9026, 0, true},
      {"btnTileAuto", PadCmd::kPost, 9027, 0, true},
      {"btnViewAxial", PadCmd::kPostHideBar, 9012, 0, true},
      {"btnViewSagittal", PadCmd::kPostHideBar, 9013, 0, true},
      {"btnViewCoronal", PadCmd::kPostHideBar, 9014, 0, true},
      {"btnViewVR", PadCmd::kPostHideBar, 9016, 0, true},
      {"btnCmdLine", PadCmd::kPostNow, 9053, 0, true},
      {"btnCmdPoint", PadCmd::kPostNow, 9054, 0, true},
      {"btnCmdAngle", PadCmd::kPostNow, 9055, 0, true},
      {"btnCmdCircle", PadCmd::kPostNow, 9056, 0, true},
      {"btnCmdPolygon", PadCmd::kPostNow, 9057, 0, true},
      {"btnROILabel", PadCmd::kPostNow, 9058, 0, true},
      {"btnROISelection", PadCmd::kPostNow, 9059, 0, true},
      {"btnCmdSelection", PadCmd::kCommand, 9041, 0, true},
      {"arrow", PadCmd::kCommand, 9041, 0, true},
      {"btnCmdMove", PadCmd::kCommand, 9044, 0, false},
      {"btnCmdZoom", PadCmd::kCommand, 9043, 0, false},
      {"btnCmdFlipX", PadCmd::kCommand, 9048, 0, false},
      {"btnCmdFlipY", PadCmd::kCommand, 9049, 0, false},
      {"btnCmdCapture", PadCmd::kAction, 0, 0, true},
      {"btnCmdRemoveROI", PadCmd::kCommand, 9060, 0, true},
      {"remove", PadCmd::kCommand, 9060, 0, true},
      {"btnCmdRotate", PadCmd::kCommand, 9045, 0, false},
      {"btnCmdPlay", PadCmd::kCommand, 9068, 0, false},
      {"btnCmdPrior", PadCmd::kCommand, 9069, 0, false},
      {"btnCmdNext", PadCmd::kCommand, 9070, 0, false},
      {"btnCmdWL", PadCmd::kAction, 0, 0, false},
      {"btnCmdClut", PadCmd::kAction, 0, 0, false},
      {"btnCmdWLOpaticy", PadCmd::kAction, 0, 0, false},
      {"layout", PadCmd::kAction, 0, 0, false},
      {"btnFlip", PadCmd::kAction, 0, 0, false},
      {"view", PadCmd::kAction, 0, 0, false},
      {"wwwl", PadCmd::kAction, 0, 0, false},
      {"roi", PadCmd::kAction, 0, 0, false},
      {"btn4DPrior", PadCmd::kAction, 0, 0, false},
      {"btn4DNext", PadCmd::kAction, 0, 0, false},
      {"btn4DMenu", PadCmd::kAction, 0, 0, false},
  };
  return table;
}

bool imageViewerPad::isPlaying() {
  ge::Node* play = getDescendantByName("btnCmdPlay");
  return play != nullptr && play->getTag() == 2001;
}

void imageViewerPad::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  const bool playing = isPlaying();
  const std::string name = button->getName();
  for (const PadCmd& row : commandTable()) {
    if (name != row.name) continue;
    if (row.blocked && playing) return;
    switch (row.way) {
      case PadCmd::kCommand: sendCommand(row.id); break;
      case PadCmd::kIntCommand: sendIntCommand(row.id, row.value); break;
      case PadCmd::kPost: postToViewer(row.id, false); break;
      case PadCmd::kPostNow: postToViewer(row.id, true); break;
      case PadCmd::kPostHideBar:
        postToViewer(row.id, false);
        hideQuickTool();
        break;
      case PadCmd::kAction: runAction(name, button); break;
    }
    if (name == "btnTileAuto" && readEncodedSetting("config_layout_msg", "0", true) == "0") {
      writeEncodedSetting("config_layout_msg", "1", true);
      KyUI::showMessageBox("Config the layout automatically", 5.f);
    }
    return;
  }
}

toolDisk* imageViewerPad::getToolDisk() {
  ge::Scene* scene = getScene() != nullptr ? getScene() : ge::Director::getInstance()->getRunningScene();
  if (scene == nullptr) return nullptr;
  auto* disk = dynamic_cast<toolDisk*>(scene->getChildByName("toolDisk"));
  if (disk == nullptr) {
    disk = toolDisk::create();
    if (disk == nullptr) return nullptr;
    scene->addChild(disk);
    disk->setName("toolDisk");
    disk->setVisible(false);
  }
  disk->setTarget(currentViewer());
  if (disk->getWindowPresetCount() < 1)
    for (const windowPreset& preset : wlPresets) disk->addWindowPreset(preset.name, preset.level, preset.width);
  return disk;
}

void imageViewerPad::stepPhase(int delta) {
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  if (window == nullptr) return;
  const int phase = window->getCurrentPhase();
  if (delta < 0 ? phase <= 0 : !window->hasNextPhase()) return;
  window->setPhase(phase + delta);
  if (auto* menu = dynamic_cast<ge::ui::Button*>(getDescendantByName("btn4DMenu")))
    menu->setTitleText("Phase " + std::to_string(phase + delta + 1));
}

void imageViewerPad::runAction(const std::string& name, ge::ui::Button* button) {
  const ge::Vec2 p = button->getPosition();
  const ge::Vec2 world = button->getWorldPosition();
  auto placeAt = [](ge::Node* node, float x, float y) {
    if (node != nullptr) node->setPosition(ge::Vec2(x, y));
  };
  auto menuHeight = [](KyUI::KyMenu* menu) { return static_cast<float>(menu->getMenuHeight()); };
  if (name == "btnCmdChoosePatient") {
    onNotification(nullptr, vmsg::kChooseSeries, nullptr);
  } else if (name == "btnCmdWindow" || name == "btnCmdWindowArrow") {
    if (KyUI::KyMenu* menu = showMenu("windowMenu", true)) placeAt(menu, toolbarWidth, p.y - menuHeight(menu));
  } else if (name == "btnCmdProtocal" || name == "btnCmdProtocalArrow") {
    if (KyUI::KyMenu* menu = showMenu("protocalMenu", true)) placeAt(menu, toolbarWidth, p.y - menuHeight(menu));
  } else if (name == "btnCmdFavorite" || name == "favorite") {
    if (ge::Scene* scene = favoriteList::createScene()) ge::Director::getInstance()->pushScene(scene);
  } else if (name == "goBack") {
    ge::Director::getInstance()->popScene(0);
  } else if (name == "btnCmdCapture") {
    if (KyUI::KyMenu* menu = showMenu("captureMenu", true)) placeAt(menu, toolbarWidth, p.y + 20);
  } else if (name == "btnCmdWL") {
    if (KyUI::KyMenu* menu = showMenu("windowLevelMenu", true))
      placeAt(menu, 20, (toolKind == 1 || toolKind == 3) ? p.y - 100 : p.y - 20);
  } else if (name == "btnCmdClut") {
    showPresetMenu(true);
    placeAt(getDescendantByName("presetMenu"), toolbarWidth, world.y);
  } else if (name == "btnCmdWLOpaticy") {
    if (KyUI::KyMenu* menu = showMenu("opacityMenu", true)) placeAt(menu, p.x, p.y + 20);
  } else if (name == "btnFlip") {
    if (KyUI::KyMenu* menu = showMenu("flipMenu", true)) placeAt(menu, toolbarWidth, world.y);
  } else if (name == "layout" || name == "wwwl" || name == "roi") {
    if (toolDisk* disk = getToolDisk()) {
      if (name == "layout") disk->showLayoutPage();
      if (name == "wwwl") disk->showImagePage();
      if (name == "roi") disk->showMeasurePage();
      disk->show();
      placeAt(disk, toolbarWidth, world.y);
    }
  } else if (name == "view") {
    for (const std::string& folder : seriesFolders) {
      auto* reader = dynamic_cast<rzImageSDK::rzBinReader*>(
          rzImageSDK::rzSharedObjects::getInstance()->findObject(folder));
      if (reader == nullptr || !reader->allSlicesLoaded()) {
        UIControlBase::showMessage(KyUI::UILocalConfig::getLanguageText("imageDataLoading"), 1.5f);
        return;
      }
    }
    if (toolDisk* disk = getToolDisk()) {
      disk->showViewPage();
      disk->show();
      placeAt(disk, toolbarWidth, p.y);
    }
  } else if (name == "btn4DPrior") {
    stepPhase(-1);
  } else if (name == "btn4DNext") {
    stepPhase(1);
  } else if (name == "btn4DMenu") {
    if (!allFourDimensional()) return;
    if (KyUI::KyMenu* menu = showMenu("phaseMenu", true))
      placeAt(menu, world.x - menu->getMenuSize().width, world.y - menuHeight(menu));
  }
}

// ---- menus -------------------------------------------------------------------------------

std::vector<imageViewerPad::MenuItem> imageViewerPad::menuItems(const std::string& menu) const {
  using KyUI::UILocalConfig;
  std::vector<MenuItem> items;
  auto text = [](const char* key) { return UILocalConfig::getLanguageText(key); };
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  if (menu == "windowMenu") {
    for (const char* layout : {"1x1", "1x2", "2x1", "1x3", "3x1"})
      items.push_back({std::string("Window ") + layout, std::string("res/app") + layout + ".png", layout, 9163,
                       MenuItem::kWindows});
  } else if (menu == "protocalMenu") {
    std::vector<rzImageSDK::rzProtocolEntry> entries;
    if (window != nullptr) {
      const rzImageSDK::rzSeriesInfo& info = window->getSeriesInfo();
      window->listProtocols(&entries, info.seriesCount, info.sliceTotal);
    }
    for (const auto& entry : entries) items.push_back({entry.title, entry.file, entry.type, 9162, MenuItem::kWindows});
  } else if (menu == "captureMenu") {
    items = {{text("capture_1"), "", "", 9038, MenuItem::kPanel},
             {text("capture_2"), "", "", 9039, MenuItem::kPanel},
             {text("capture_3"), "", "", 9040, MenuItem::kPanel}};
  } else if (menu == "windowLevelMenu") {
    const AppConfig* config = AppConfig::getInstance();
    items = {{config->getText("tool_ww_Input"), "", "", 9029, MenuItem::kViewer},
             {config->getText(KyUI::isMobileDevice() ? "tool_ww_ByTouch" : "tool_ww_ByMouse"), "", "", 9042,
              MenuItem::kViewer},
             {config->getText("tool_ww_Default"), "", "", 9028, MenuItem::kViewer}};
    for (const windowPreset& preset : wlPresets) {
      std::string value;
      KyUI::UIJson::setJsonFloat(value, "ww", preset.width, true);
      KyUI::UIJson::setJsonFloat(value, "wl", preset.level, true);
      items.push_back({preset.name, "", value, 9035, MenuItem::kViewer});
    }
  } else if (menu == "clutMenu") {
    // Built on request only: no control of the tablet opens it.
    items = {{"White Black", "imgs/bwInverse.png", "bwInverse.plist", 9037, MenuItem::kViewer},
             {"Hot Metal", "imgs/hotMetal.png", "imageSDK/HotMetal.plist", 9037, MenuItem::kViewer},
             {"GE Color", "imgs/geColor.png", "imageSDK/GEcolor.plist", 9037, MenuItem::kViewer},
             {"Perfusion", "imgs/perfusion.png", "imageSDK/Perfusion.plist", 9037, MenuItem::kViewer},
             {"Black White", "imgs/noClut.png", "noClut.plist", 9037, MenuItem::kViewer}};
  } else if (menu == "opacityMenu") {
    items = {{text("opacity_1"), "imgs/Linear.png", "", 9032, MenuItem::kViewer},
             {text("opacity_2"), "imgs/Log10.png", "", 9033, MenuItem::kViewer},
             {text("opacity_3"), "imgs/Log10Inv.png", "", 9034, MenuItem::kViewer}};
  } else if (menu == "flipMenu") {
    char plus[32], minus[32];
    std::snprintf(plus, sizeof plus, "%.4f", 1.5707963);
    std::snprintf(minus, sizeof minus, "%.4f", -1.5707963);
    items = {{text("flip_1"), "", "", 9049, MenuItem::kViewer},
             {text("flip_2"), "", "", 9048, MenuItem::kViewer},
             {text("flip_3"), "", plus, 9050, MenuItem::kViewer},
             {text("flip_4"), "", minus, 9050, MenuItem::kViewer}};
  } else if (menu == "phaseMenu") {
    const int count = window != nullptr ? window->getPhaseCount() : 0;
    for (int i = 0; i < count; ++i)
      items.push_back({"Phase " + std::to_string(i + 1), "", std::to_string(i), 9164, MenuItem::kPanel});
  } else if (menu == "dcmMenu") {
    items = {{text("dcm_1"), "", "", 9079, MenuItem::kNone},
             {text("dcm_2"), "", "", 9080, MenuItem::kNone},
             {text("dcm_3"), "", "", 9081, MenuItem::kPanel}};
  }
  return items;
}

KyUI::KyMenu* imageViewerPad::showMenu(const std::string& name, bool show) {
  static const char* const kRetargeted[] = {"windowLevelMenu", "opacityMenu", "flipMenu", "clutMenu"};
  static const char* const kInHolder[] = {"captureMenu", "windowLevelMenu", "opacityMenu"};
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  auto* menu = dynamic_cast<KyUI::KyMenu*>(getDescendantByName(name));
  if (menu == nullptr && show) {
    const std::vector<MenuItem> items = menuItems(name);
    ge::Node* parent = this;
    for (const char* held : kInHolder)
      if (name == held && padToolHolder != nullptr) parent = padToolHolder;
    menu = KyUI::KyMenu::create();
    if (menu == nullptr) return nullptr;
    menu->setAnchorPoint(ge::Vec2(0, 0));
    menu->setKey(getNotificationKey(), nullptr);
    menu->setBackground("toolDisk.gsb", ge::Vec2(0, 0), ge::Size(0, 40), AppConfig::layoutContentEncoded(),
                        AppConfig::layoutNamesEncoded());
    menu->minWidth = 250;
    parent->addChild(menu);
    KyUI::KyMenu::menuObject* first = nullptr;
    KyUI::KyMenu::menuObject* last = nullptr;
    std::vector<KyUI::KyMenu::menuObject*> made;
    for (const MenuItem& item : items) {
      auto* object = new KyUI::KyMenu::menuObject();
      object->title = item.title;
      object->icon = item.icon;
      object->value = item.value;
      object->messageId1 = item.id;
      object->target1 = item.target == MenuItem::kPanel     ? static_cast<ge::Ref*>(this)
                        : item.target == MenuItem::kWindows ? static_cast<ge::Ref*>(windows)
                        : item.target == MenuItem::kViewer  ? static_cast<ge::Ref*>(viewer)
                                                            : nullptr;
      if (last != nullptr) last->next = object; else first = object;
      last = object;
      made.push_back(object);
    }
    const bool wide = name == "windowMenu" || name == "protocalMenu" || name == "phaseMenu";
    if (first != nullptr) menu->addItems(first, wide ? 60 : 200, 600);
    for (auto* object : made) object->release();
    menu->setName(name);
  }
  if (menu == nullptr) return nullptr;
  if (show)
    for (const char* retargeted : kRetargeted)
      if (name == retargeted) menu->setItemsTarget(viewer);
  menu->setVisible(show);
  return menu;
}

void imageViewerPad::showPresetMenu(bool show) {
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  auto* menu = dynamic_cast<vrPreset*>(getDescendantByName("presetMenu"));
  if (menu == nullptr && show) {
    menu = vrPreset::create();
    if (menu == nullptr) return;
    menu->setContentSize(ge::Size(300, 500));
    addChild(menu);
    menu->setName("presetMenu");
    if (viewer != nullptr) menu->createList();
  }
  if (menu == nullptr) return;
  if (show && viewer != nullptr) menu->setViewer(static_cast<int>(viewer->getObjectID()), viewer->getActiveImageData());
  menu->setVisible(show);
}
