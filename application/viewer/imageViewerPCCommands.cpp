// The desktop viewer's command table, keys and menus.
#include <cstdio>

#include "application/browsing/favoriteList.h"
#include "application/shell/AppConfig.h"
#include "application/viewer/imageViewerPC.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/quickTool.h"
#include "application/viewtools/toolDisk.h"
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
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/UIScrollViewBase.h"

using Cmd = imageViewerPC::Command;

const std::vector<Cmd>& imageViewerPC::commandTable() {
  static const std::vector<Cmd> table = {
      {"btnSegHand", Cmd::kCommand, 9073, 0, false},
      {"btnSegEraser", Cmd::kCommand, 9074, 0, false},
      {"btnSegContour", Cmd::kCommand, 9075, 0, false},
      {"btnSegGrow", Cmd::kCommand, 9076, 0, false},
      {"btnSegThreshold", Cmd::kCommand, 9077, 0, false},
      {"btnSegCut", Cmd::kCommand, 9078, 0, false},
      {"btnCmdChoosePatient", Cmd::kAction, 9021, 0, false},
      {"btnCmdWindow", Cmd::kAction, 0, 0, false},
      {"btnCmdProtocal", Cmd::kAction, 0, 0, false},
      {"btnCmdFavorite", Cmd::kAction, 0, 0, false},
      {"favorite", Cmd::kAction, 0, 0, false},
      {"document", Cmd::kCommand, 9051, 0, false},
      {"goBack", Cmd::kAction, 0, 0, false},
      {"btnCmdOriS", Cmd::kIntCommand, 9072, 1, true},
      {"btnCmdOriI", Cmd::kIntCommand, 9072, 2, true},
      {"btnCmdOriA", Cmd::kIntCommand, 9072, 3, true},
      {"btnCmdOriP", Cmd::kIntCommand, 9072, 4, true},
      {"btnCmdOriR", Cmd::kIntCommand, 9072, 5, true},
      {"btnCmdOriL", Cmd::kIntCommand, 9072, 6, true},
      {"btnTile1x1", Cmd::kPost, 9023, 0, true},
      {"btnTile1x2", Cmd::kPost, 9024, 0, true},
      {"btnTile2x1", Cmd::kPost, 9025, 0, true},
      {"btnTile2x2", Cmd::kPost, 9026, 0, true},
      {"btnTileAuto", Cmd::kPost, 9027, 0, true},
      {"btnViewAxial", Cmd::kPostHideBar, 9012, 0, true},
      {"btnViewSagittal", Cmd::kPostHideBar, 9013, 0, true},
      {"btnViewCoronal", Cmd::kPostHideBar, 9014, 0, true},
      {"btnViewVR", Cmd::kPostHideBar, 9016, 0, true},
      {"btnOblique", Cmd::kPostHideBar, 9010, 0, true},
      {"btnCmdAngle", Cmd::kPostNow, 9055, 0, true},
      {"btnCmdPolygon", Cmd::kPostNow, 9057, 0, true},
      {"btnCmdPoint", Cmd::kPostNow, 9054, 0, true},
      {"btnCmdCircle", Cmd::kPostNow, 9056, 0, true},
      {"btnROILabel", Cmd::kPostNow, 9058, 0, true},
      {"btnROISelection", Cmd::kPostNow, 9059, 0, true},
      {"btnCmdLine", Cmd::kPostNow, 9053, 0, true},
      {"btnCmdSelection", Cmd::kCommand, 9041, 0, true},
      {"arrow", Cmd::kCommand, 9041, 0, true},
      {"btnCmdMove", Cmd::kCommand, 9044, 0, false},
      {"btnCmdZoom", Cmd::kCommand, 9043, 0, false},
      {"btnCmdFlipX", Cmd::kCommand, 9048, 0, false},
      {"btnCmdFlipY", Cmd::kCommand, 9049, 0, false},
      {"btnCmdCapture", Cmd::kAction, 0, 0, true},
      {"btnCmdRemoveROI", Cmd::kCommand, 9060, 0, true},
      {"remove", Cmd::kCommand, 9060, 0, true},
      {"btnCmdRotate", Cmd::kCommand, 9045, 0, false},
      {"btnCmdRotateImage", Cmd::kCommand, 9046, 0, false},
      {"btnCmdPlay", Cmd::kCommand, 9068, 0, false},
      {"btnCmdPrior", Cmd::kCommand, 9069, 0, false},
      {"btnCmdNext", Cmd::kCommand, 9070, 0, false},
      {"btnCmdWL", Cmd::kAction, 0, 0, false},
      {"btnCmdClut", Cmd::kAction, 0, 0, false},
      {"btnCmdWLOpaticy", Cmd::kAction, 0, 0, false},
      {"layout", Cmd::kAction, 0, 0, false},
      {"btnFlip", Cmd::kAction, 0, 0, false},
      {"btnSlab", Cmd::kAction, 0, 0, false},
      {"btnCmdSlab", Cmd::kAction, 0, 0, false},
      {"view", Cmd::kAction, 0, 0, false},
      {"wwwl", Cmd::kAction, 0, 0, false},
      {"roi", Cmd::kAction, 0, 0, false},
      {"btn4DPrior", Cmd::kAction, 0, 0, false},
      {"btn4DNext", Cmd::kAction, 0, 0, false},
      {"btn4DMenu", Cmd::kAction, 0, 0, false},
  };
  return table;
}

bool imageViewerPC::isPlaying() {
  ge::Node* play = getDescendantByName("btnCmdPlay");
  return play != nullptr && play->getTag() == 2001;
}

void imageViewerPC::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  const bool playing = isPlaying();
  if (currentViewer() == nullptr) return;
  const std::string name = button->getName();
  for (const Cmd& row : commandTable()) {
    if (name != row.name) continue;
    if (row.blocked && playing) return;
    switch (row.way) {
      case Cmd::kCommand: sendCommand(row.id); break;
      case Cmd::kIntCommand: sendIntCommand(row.id, row.value); break;
      case Cmd::kPost: postToViewer(row.id, false); break;
      case Cmd::kPostNow: postToViewer(row.id, true); break;
      case Cmd::kPostHideBar:
        postToViewer(row.id, false);
        hideQuickTool();
        break;
      case Cmd::kAction: runAction(name, button); break;
    }
    if (name == "btnTileAuto" && readEncodedSetting("config_layout_msg", "0", true) == "0") {
      writeEncodedSetting("config_layout_msg", "1", true);
      KyUI::showMessageBox("Config the layout automatically", 5.f);
    }
    return;
  }
}

toolDisk* imageViewerPC::getToolDisk() {
  ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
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

void imageViewerPC::stepPhase(int delta) {
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  if (window == nullptr) return;
  const int phase = window->getCurrentPhase();
  if (delta < 0 ? phase <= 0 : !window->hasNextPhase()) return;
  window->setPhase(phase + delta);
  if (auto* menu = dynamic_cast<ge::ui::Button*>(getDescendantByName("btn4DMenu")))
    menu->setTitleText("Phase " + std::to_string(phase + delta + 1));
}

void imageViewerPC::runAction(const std::string& name, ge::ui::Button* button) {
  if (name == "btnCmdChoosePatient") {
    onNotification(nullptr, vmsg::kChooseSeries, nullptr);
  } else if (name == "btnCmdFavorite" || name == "favorite") {
    if (ge::Scene* scene = favoriteList::createScene()) ge::Director::getInstance()->pushScene(scene);
  } else if (name == "goBack") {
    ge::Director::getInstance()->popScene(0);
  } else if (name == "layout" || name == "wwwl" || name == "roi") {
    if (toolDisk* disk = getToolDisk()) {
      if (name == "layout") disk->showLayoutPage();
      if (name == "wwwl") disk->showImagePage();
      if (name == "roi") disk->showMeasurePage();
      disk->show();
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
    }
  } else if (name == "btn4DPrior") {
    stepPhase(-1);
  } else if (name == "btn4DNext") {
    stepPhase(1);
  } else {
    static const std::pair<const char*, const char*> kMenus[] = {
        {"btnCmdWindow", "windowMenu"}, {"btnCmdProtocal", "protocalMenu"},
        {"btnCmdCapture", "captureMenu"}, {"btnCmdWL", "windowLevelMenu"},
        {"btnCmdClut", "clutMenu"}, {"btnCmdWLOpaticy", "opacityMenu"},
        {"btnFlip", "flipMenu"}, {"btnSlab", "slabMenu"}, {"btnCmdSlab", "slabMenu"},
        {"btn4DMenu", "phaseMenu"}};
    for (const auto& pair : kMenus) {
      if (name != pair.first) continue;
      if (name == "btn4DMenu" && !allFourDimensional()) return;
      if (KyUI::KyMenu* menu = showMenu(pair.second, true)) placeMenu(menu, pair.second, button);
      return;
    }
  }
}

// ---- keys --------------------------------------------------------------------------------

void imageViewerPC::onKeyPressed(ge::EventKeyboard::KeyCode code, ge::Event* event) {
  if (currentViewer() == nullptr) return;
  const int key = static_cast<int>(code);
  // Page Up/Down come as 22/25 and, from the desktop window's key map, as 38/44.
  if (key == 22 || key == 38 || key == 26 || key == 28) sendCommand(9002);
  else if (key == 25 || key == 44 || key == 27 || key == 29) sendCommand(9001);
  else return;
  if (event != nullptr) event->stopPropagation();
}

void imageViewerPC::onKeyReleased(ge::EventKeyboard::KeyCode code, ge::Event* event) {
  static const char* const kPresetWords[] = {"Chest", "Lung", "Bone", "Liver", "Brain",
                                             "Abdomen", "Vessel", "Spine", "Angio"};
  const int key = static_cast<int>(code);
  bool handled = false;
  if (key >= 48 && key <= 56) {
    applyPresetByName(kPresetWords[key - 48]);
    handled = true;
  } else if (key >= 77 && key <= 85) {
    applyPresetByName(kPresetWords[key - 77]);
    handled = true;
  } else if ((key >= 105 && key <= 118) || (key >= 136 && key <= 149)) {
    const char letter = static_cast<char>('M' + (key >= 136 ? key - 136 : key - 105));
    int id = 0;
    if (letter == 'M' || letter == 'P') id = 9044;
    if (letter == 'R') id = 9046;
    if (letter == 'S') id = 9051;
    if (letter == 'W') id = 9042;
    if (letter == 'Z') id = 9043;
    if (id != 0) sendCommand(id);
    handled = true;
  }
  // Other keys go on, so that Escape still closes the scene.
  if (handled && event != nullptr) event->stopPropagation();
}

// ---- menus -------------------------------------------------------------------------------

std::vector<imageViewerPC::MenuItem> imageViewerPC::menuItems(const std::string& menu) const {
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
  } else if (menu == "slabMenu") {
    items = {{text("slab_mip"), "", "1", 9006, MenuItem::kViewer},
             {text("slab_avg"), "", "2", 9006, MenuItem::kViewer},
             {text("slab_origin"), "", "0", 9008, MenuItem::kViewer}};
    for (const char* mm : {"2", "5", "10", "20"})
      items.push_back({std::string(mm) + " " + text("unit_mm"), "", mm, 9008, MenuItem::kViewer});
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

KyUI::KyMenu* imageViewerPC::showMenu(const std::string& name, bool show) {
  static const char* const kRetargeted[] = {"windowLevelMenu", "clutMenu", "opacityMenu", "flipMenu", "slabMenu"};
  static const char* const kInHolder[] = {"captureMenu", "windowLevelMenu", "clutMenu", "opacityMenu", "slabMenu"};
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  auto* menu = dynamic_cast<KyUI::KyMenu*>(getDescendantByName(name));
  if (menu == nullptr && show) {
    const std::vector<MenuItem> items = menuItems(name);
    ge::Node* parent = this;
    for (const char* held : kInHolder)
      if (name == held && toolHolder != nullptr) parent = toolHolder;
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

void imageViewerPC::placeMenu(KyUI::KyMenu* menu, const std::string& name, ge::Node* button) {
  const ge::Vec2 p = button != nullptr ? button->getPosition() : ge::Vec2(0, 0);
  const float mw = menu->getMenuSize().width;
  const float mh = static_cast<float>(menu->getMenuHeight());
  if (name == "windowMenu" || name == "protocalMenu") {
    menu->setPosition(!portrait ? ge::Vec2(toolbarWidth, p.y - mh) : ge::Vec2(p.x - mw, p.y - mh - 50));
  } else if (name == "phaseMenu") {
    auto* widget = dynamic_cast<ge::ui::Widget*>(button);
    const ge::Vec2 q = widget != nullptr ? widget->getWorldPosition() : ge::Vec2(0, 0);
    menu->setPosition(ge::Vec2(q.x - 0.5f * mw, q.y - mh - 30));
  } else if (portrait) {
    menu->setPosition(ge::Vec2(p.x, p.y + 30));
  } else {
    float y = p.y;
    if (toolHolder != nullptr) {
      const int overflow = static_cast<int>(toolHolder->getInnerContainer()->getContentSize().height -
                                            toolHolder->getContentSize().height);
      if (overflow > 0) {
        const int shift = static_cast<int>(toolHolder->getInnerContainer()->getPositionY() + overflow);
        y = p.y - std::min(mh, static_cast<float>(shift));
      }
    }
    menu->setPosition(ge::Vec2(toolbarWidth - mw, y));
  }
}
