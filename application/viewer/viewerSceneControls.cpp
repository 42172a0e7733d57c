// The controls the viewer scenes share: command rows, action rows, menus, the tool disk,
// the message panel and the notifications every scene answers alike.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "application/browsing/favoriteList.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/statApplication.h"
#include "application/browsing/selectSeries.h"
#include "application/shell/AppConfig.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewer/viewerSceneBase.h"
#include "application/viewtools/quickTool.h"
#include "application/viewtools/toolDisk.h"
#include "application/viewtools/vrPreset.h"
#include "engine/2d/Scene.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzViewer.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/UIScrollViewBase.h"

namespace {
// Compares whole names with case counting, so "layout" does not match "Layout"; an empty list
// matches nothing.
bool vscNameIn(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}
}  // namespace

// ---- scene and lifecycle -----------------------------------------------------------------

ge::Size viewerSceneBase::hostSize() {
  // The configured size is used only when both sides are positive; a zero in either one falls back
  // to the director's size, since the panel's content size is taken from this result.
  ge::Size size = AppConfig::getInstance()->getWinSize();
  if (size.width <= 0 || size.height <= 0) size = ge::Director::getInstance()->getWinSize();
  return size;
}

// The order matters: the panel joins the scene and gets its size before buildLayout runs, and the
// study is handed over only once the layout exists. A null panel still yields a scene that closes
// on escape, but leaves the record of the last opening untouched.
ge::Scene* viewerSceneBase::hostPanel(viewerSceneBase* panel, const std::string& name, const std::string& study) {
  ge::Scene* scene = ge::Scene::create();
  if (scene == nullptr) return nullptr;
  scene->enableEscapeToClose();
  if (panel == nullptr) return scene;
  scene->addChild(panel);
  panel->setPosition(ge::Vec2(0, 0));
  panel->setContentSize(hostSize());
  panel->buildLayout();
  panel->setName(name);
  panel->takeStudy(study);
  // The count grows by one per hosted panel, and the protocol is emptied so that one chosen for
  // the previous study is not read as belonging to this one.
  Opening& last = const_cast<Opening&>(lastOpened());
  ++last.count;
  last.study = study;
  last.protocol.clear();
  return scene;
}

// Each row holds a message id and a flag that decides whether this panel or null is passed as the
// second argument. All rows end in the same onNotification, which tells them apart by id. The
// callback captures the bare this pointer, so the registrations must be removed before the panel
// is destroyed; cleanupBase does that.
void viewerSceneBase::registerObservers(const std::vector<std::pair<int, bool>>& table) {
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  for (const auto& row : table)
    centre->addObserver(this, row.second ? this : nullptr,
                        [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
                          onNotification(sender, id, data);
                        },
                        row.first, nullptr);
}

// Can run again when the scene returns to the front, so firstEnter limits loading to the first
// time while the favourite badge is refreshed on each entry.
void viewerSceneBase::onEnterTransitionDidFinish() {
  KyUI::KyLayout::onEnterTransitionDidFinish();
  if (firstEnter) {
    firstEnter = false;
    if (showFirstSlice()) {
      // The slice is drawn in this frame; the scan and the volume start behind it from the
      // next one rather than contend with this frame for the processor.
      showLoadingOverlay();
      scheduleOnce([this](float) { startLoading(); }, 0.f, "loadSeries");
    } else {
      // With no slice on screen there is no frame to protect, so loading begins at once.
      startLoading();
    }
  }
  dataService* service = dataService::getInstance();
  dicomDB* db = service != nullptr ? service->getDicomDB() : nullptr;
  // Without a service or database the badge is set from a count of 0.
  setFavoriteBadge(db != nullptr ? db->getNewCaptureCount() : 0);
}

// Leaving the stage only records an event. The series stay loaded here, because releasing them
// belongs to cleanup.
void viewerSceneBase::onExit() {
  KyUI::KyLayout::onExit();
  if (statApplication* stats = statApplication::getInstance()) stats->addEvent(8, "");
}

// The closed flag makes the release happen once even if cleanup is called again. The overlay and
// the base class part sit before the check and therefore run on each call.
void viewerSceneBase::cleanup() {
  hideOwnOverlay();
  KyUI::KyLayout::cleanup();
  if (closed) return;
  closed = true;
  releaseSeries();
  cleanupBase();  // observers, pending main-thread work and the readers of every series
  if (statApplication* stats = statApplication::getInstance()) stats->addEvent(8, "");
}

// ---- command and action rows -------------------------------------------------------------

bool viewerSceneBase::isPlaying() const {
  // The play state has no variable of its own: it is read from the tag of the play button, where
  // 2001 means playing. Code that starts or stops playback must keep that tag in step, or blocked
  // commands will be judged wrongly. A layout without the button counts as not playing.
  const ge::Node* play = const_cast<viewerSceneBase*>(this)->getDescendantByName("btnCmdPlay");
  return play != nullptr && play->getTag() == 2001;
}

// Looks the button's name up in the table and carries out the first row that matches. Unknown
// names and senders that are not buttons do nothing, and a second row with the same name is never
// reached.
void viewerSceneBase::runCommandRow(ge::Ref* sender, const std::vector<Command>& table) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  const bool playing = isPlaying();
  // When the scene sets commandsNeedViewer, a missing viewer stops the whole table, including rows
  // that only run an action.
  if (commandsNeedViewer && currentViewer() == nullptr) return;
  const std::string name = button->getName();
  for (const Command& row : table) {
    if (name != row.name) continue;
    // The play state was read before the search, so a blocked row does nothing during playback
    // while other rows still work.
    if (row.blocked && playing) return;
    switch (row.way) {
      case Command::kCommand: sendCommand(row.id); break;
      case Command::kIntCommand: sendIntCommand(row.id, row.value); break;
      case Command::kPost: postToViewer(row.id, false); break;
      case Command::kPostNow: postToViewer(row.id, true); break;
      // Posts exactly as kPost does, then also hides the quick tool.
      case Command::kPostHideBar:
        postToViewer(row.id, false);
        hideQuickTool();
        break;
      case Command::kAction: runAction(name, button); break;
    }
    // The hint follows the command that was just carried out. It appears while the setting reads
    // "0"; storing "1" before the box opens makes later presses skip it.
    if (name == "btnTileAuto" && readEncodedSetting("config_layout_msg", "0", true) == "0") {
      writeEncodedSetting("config_layout_msg", "1", true);
      KyUI::showMessageBox("Config the layout automatically", 5.f);
    }
    return;
  }
}

// Fixed names are tried first, then the table of menu buttons at the end; a name found in neither
// place is ignored.
void viewerSceneBase::runAction(const std::string& name, ge::ui::Button* button) {
  if (name == "btnCmdChoosePatient") {
    // Calls the notification handler directly, so the button and the kChooseSeries message open
    // the same window. Null data is fine because that case does not read it.
    onSharedNotification(vmsg::kChooseSeries, nullptr);
  } else if (name == "btnCmdFavorite" || name == "favorite") {
    // The new scene is pushed on top, so the viewer scene stays on the director's stack and can be
    // returned to.
    if (ge::Scene* scene = favoriteList::createScene(links_)) ge::Director::getInstance()->pushScene(scene);
  } else if (name == "goBack") {
    ge::Director::getInstance()->popScene(0);
  } else if (vscNameIn(name, {"layout", "wwwl", "roi"})) {
    if (toolDisk* disk = getToolDisk()) {
      // The page is chosen before the disk is shown, and placement comes last so that it works on
      // a disk already showing its page.
      if (name == "layout") disk->showLayoutPage();
      if (name == "wwwl") disk->showImagePage();
      if (name == "roi") disk->showMeasurePage();
      disk->show();
      placeToolDisk(disk, name, button);
    }
  } else if (name == "view") {
    // The view page reformats: every series must be read in full first.
    for (const std::string& folder : seriesFolders) {
      // The cast gives null both when no object is registered under the folder and when it has
      // another type. Either counts as still loading, and a single unfinished series is enough to
      // refuse the page.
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
      placeToolDisk(disk, name, button);
    }
  } else if (name == "btn4DPrior") {
    stepPhase(-1);
  } else if (name == "btn4DNext") {
    stepPhase(1);
  } else {
    using Builder = KyUI::KyMenu* (viewerSceneBase::*)(bool);
    struct MenuButton {
      const char* button;
      Builder show;
      const char* menu;
    };
    // Maps a button to the member function that shows its menu and to the menu's name. Several
    // buttons can share one menu, as btnCmdWindow and btnCmdWindowArrow do; a new menu button
    // needs only a new row.
    static const MenuButton kMenuButtons[] = {
        {"btnCmdWindow", &viewerSceneBase::showLayoutMenu, "windowMenu"},
        {"btnCmdWindowArrow", &viewerSceneBase::showLayoutMenu, "windowMenu"},
        {"btnCmdProtocal", &viewerSceneBase::showProtocolMenu, "protocalMenu"},
        {"btnCmdProtocalArrow", &viewerSceneBase::showProtocolMenu, "protocalMenu"},
        {"btnCmdCapture", &viewerSceneBase::showCaptureMenu, "captureMenu"},
        {"btnCmdWL", &viewerSceneBase::showWindowLevelMenu, "windowLevelMenu"},
        {"btnCmdClut", &viewerSceneBase::showClutMenu, "clutMenu"},
        {"btnCmdWLOpaticy", &viewerSceneBase::showOpacityMenu, "opacityMenu"},
        {"btnFlip", &viewerSceneBase::showFlipMenu, "flipMenu"},
        {"btnSlab", &viewerSceneBase::showSlabMenu, "slabMenu"},
        {"btnCmdSlab", &viewerSceneBase::showSlabMenu, "slabMenu"},
        {"btn4DMenu", &viewerSceneBase::showPhaseMenu, "phaseMenu"}};
    for (const MenuButton& row : kMenuButtons) {
      if (name != row.button) continue;
      // The phase menu is offered only when allFourDimensional holds; otherwise the press ends
      // here.
      if (name == "btn4DMenu" && !allFourDimensional()) return;
      if (KyUI::KyMenu* menu = (this->*row.show)(true)) placeMenu(menu, row.menu, button);
      return;
    }
  }
}

void viewerSceneBase::placeMenu(KyUI::KyMenu*, const std::string&, ge::ui::Button*) {}

void viewerSceneBase::placeToolDisk(toolDisk*, const std::string&, ge::ui::Button*) {}

// Phases count from zero and do not wrap: stepping back stops at 0 and stepping forward stops when
// the window has no next phase. The title counts from one, so going forward from phase 2 sets
// phase 3 and shows "Phase 4".
void viewerSceneBase::stepPhase(int delta) {
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  if (window == nullptr) return;
  const int phase = window->getCurrentPhase();
  if (delta < 0 ? phase <= 0 : !window->hasNextPhase()) return;
  window->setPhase(phase + delta);
  if (auto* menu = dynamic_cast<ge::ui::Button*>(getDescendantByName("btn4DMenu")))
    menu->setTitleText("Phase " + std::to_string(phase + delta + 1));
}

toolDisk* viewerSceneBase::getToolDisk() {
  // Before the panel is attached to a scene, the running scene is used instead.
  ge::Scene* scene = getScene() != nullptr ? getScene() : ge::Director::getInstance()->getRunningScene();
  if (scene == nullptr) return nullptr;
  // The disk belongs to the scene and is found by name, so repeated calls return the same one. It
  // is created hidden; the caller picks a page and then shows it.
  auto* disk = dynamic_cast<toolDisk*>(scene->getChildByName("toolDisk"));
  if (disk == nullptr) {
    disk = toolDisk::create();
    if (disk == nullptr) return nullptr;
    scene->addChild(disk);
    disk->setName("toolDisk");
    disk->setVisible(false);
  }
  // Set on each call because the current viewer can differ from the one the disk last served.
  disk->setTarget(currentViewer());
  // Presets are added only to a disk that has none, which keeps repeated calls from listing them
  // twice.
  if (disk->getWindowPresetCount() < 1)
    for (const windowPreset& preset : wlPresets) disk->addWindowPreset(preset.name, preset.level, preset.width);
  return disk;
}

// ---- menus -------------------------------------------------------------------------------

std::vector<viewerMenuItem> viewerSceneBase::menuItems(const std::string& menu) const {
  using KyUI::UILocalConfig;
  // Each item is filled in order with title, icon, value, message id, target and the mark for an
  // icon that is a frame. An unknown menu name returns an empty list.
  std::vector<MenuItem> items;
  auto text = [](const char* key) { return UILocalConfig::getLanguageText(key); };
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  if (menu == "windowMenu") {
    // The layout string serves three fields: "1x2" gives the title "Window 1x2", the icon
    // "res/app1x2.png" and the value "1x2".
    for (const char* layout : {"1x1", "1x2", "2x1", "1x3", "3x1"})
      items.push_back({std::string("Window ") + layout, std::string("res/app") + layout + ".png", layout, 9163,
                       MenuItem::kWindows, true});
  } else if (menu == "protocalMenu") {
    std::vector<rzImageSDK::rzProtocolEntry> entries;
    // The protocols on offer depend on the series count and slice total of the current window, so
    // without a window the list is empty.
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
      // An item carries one string, so width and level are packed together as JSON under "ww" and
      // "wl".
      std::string value;
      KyUI::UIJson::setJsonFloat(value, "ww", preset.width, true);
      KyUI::UIJson::setJsonFloat(value, "wl", preset.level, true);
      items.push_back({preset.name, "", value, 9035, MenuItem::kViewer});
    }
  } else if (menu == "clutMenu") {
    // All five rows send the same id, and the file name in the value tells them apart. The opacity
    // rows below do the reverse, with separate ids and empty values.
    items = {{"White Black", "imgs/bwInverse.png", "bwInverse.plist", 9037, MenuItem::kViewer, true},
             {"Hot Metal", "imgs/hotMetal.png", "imageSDK/HotMetal.plist", 9037, MenuItem::kViewer, true},
             {"GE Color", "imgs/geColor.png", "imageSDK/GEcolor.plist", 9037, MenuItem::kViewer, true},
             {"Perfusion", "imgs/perfusion.png", "imageSDK/Perfusion.plist", 9037, MenuItem::kViewer, true},
             {"Black White", "imgs/noClut.png", "noClut.plist", 9037, MenuItem::kViewer, true}};
  } else if (menu == "opacityMenu") {
    items = {{text("opacity_1"), "imgs/Linear.png", "", 9032, MenuItem::kViewer, true},
             {text("opacity_2"), "imgs/Log10.png", "", 9033, MenuItem::kViewer, true},
             {text("opacity_3"), "imgs/Log10Inv.png", "", 9034, MenuItem::kViewer, true}};
  } else if (menu == "flipMenu") {
    char plus[32], minus[32];
    // A quarter turn in radians, written as "1.5708" and "-1.5708". Both turns share id 9050, so
    // the sign alone carries the direction.
    std::snprintf(plus, sizeof plus, "%.4f", 1.5707963);
    std::snprintf(minus, sizeof minus, "%.4f", -1.5707963);
    items = {{text("flip_1"), "", "", 9049, MenuItem::kViewer},
             {text("flip_2"), "", "", 9048, MenuItem::kViewer},
             {text("flip_3"), "", plus, 9050, MenuItem::kViewer},
             {text("flip_4"), "", minus, 9050, MenuItem::kViewer}};
  } else if (menu == "slabMenu") {
    if (!offersSlabMenu) return items;
    // The first two rows send a mode under 9006. The original row uses the same id as the
    // millimetre rows below, with the value "0" where they send 2, 5, 10 or 20.
    items = {{text("slab_mip"), "", "1", 9006, MenuItem::kViewer},
             {text("slab_avg"), "", "2", 9006, MenuItem::kViewer},
             {text("slab_origin"), "", "0", 9008, MenuItem::kViewer}};
    for (const char* mm : {"2", "5", "10", "20"})
      items.push_back({std::string(mm) + " " + text("unit_mm"), "", mm, 9008, MenuItem::kViewer});
  } else if (menu == "phaseMenu") {
    // Labels count from one and values from zero: three phases give "Phase 1" to "Phase 3" with
    // the values "0" to "2". The kPhaseChosen handler relies on this when it adds one for the
    // title.
    const int count = window != nullptr ? window->getPhaseCount() : 0;
    for (int i = 0; i < count; ++i)
      items.push_back({"Phase " + std::to_string(i + 1), "", std::to_string(i), 9164, MenuItem::kPanel});
  } else if (menu == "dcmMenu") {
    // The first two rows have no target, which buildMenu turns into a null pointer; the third is
    // addressed to this panel.
    items = {{text("dcm_1"), "", "", 9079, MenuItem::kNone},
             {text("dcm_2"), "", "", 9080, MenuItem::kNone},
             {text("dcm_3"), "", "", 9081, MenuItem::kPanel}};
  }
  return items;
}

ge::Node* viewerSceneBase::menuHolder() const { return toolHolder; }

// Turns the items into a linked chain of menu objects and hands its head to the menu. Targets are
// resolved to pointers here, once, which is why showMenu points the viewer menus at the current
// viewer again each time it shows them.
KyUI::KyMenu* viewerSceneBase::buildMenu(const std::string& name, const std::vector<MenuItem>& items,
                                         ge::Node* parent, int itemWidth) {
  if (parent == nullptr) return nullptr;
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  KyUI::KyMenu* menu = KyUI::KyMenu::create();
  if (menu == nullptr) return nullptr;
  menu->setAnchorPoint(ge::Vec2(0, 0));
  menu->setKey(getNotificationKey(), nullptr);
  menu->setBackground("toolDisk.gsb", ge::Vec2(0, 0), ge::Size(0, 40), AppConfig::layoutContentEncoded(),
                      AppConfig::layoutNamesEncoded());
  menu->minWidth = 250;
  parent->addChild(menu);
  KyUI::KyMenu::menuObject* first = nullptr;
  KyUI::KyMenu::menuObject* last = nullptr;
  // Keeps a pointer to each new object, so the releases at the end need not follow next links
  // through objects that may already be gone.
  std::vector<KyUI::KyMenu::menuObject*> made;
  for (const MenuItem& item : items) {
    auto* object = new KyUI::KyMenu::menuObject();
    object->title = item.title;
    object->icon = item.icon;
    object->iconIsFrame = item.iconIsFrame ? 1 : 0;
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
  // An empty item list skips this call, and the menu is still named and returned without rows.
  if (first != nullptr) menu->addItems(first, itemWidth, 600);
  // Gives up the reference that new created for each object. This has to wait until addItems has
  // received the chain.
  for (auto* object : made) object->release();
  // The name is what showMenu searches for, so without it each showing would build another menu.
  menu->setName(name);
  return menu;
}

// Builds the menu the first time it is shown and afterwards reuses it with the rows it was built
// with. Asking to hide a menu that was never built creates nothing and returns null.
KyUI::KyMenu* viewerSceneBase::showMenu(const std::string& name, bool show) {
  auto* menu = dynamic_cast<KyUI::KyMenu*>(getDescendantByName(name));
  if (menu == nullptr && show) {
    ge::Node* parent = this;
    // A menu goes into the holder only if one exists and the name is listed in menusInHolder. The
    // search above covers all descendants, so it finds the menu in either place.
    ge::Node* holder = menuHolder();
    if (holder != nullptr && std::find(menusInHolder.begin(), menusInHolder.end(), name) != menusInHolder.end())
      parent = holder;
    const bool wide = vscNameIn(name, {"windowMenu", "protocalMenu", "phaseMenu"});
    menu = buildMenu(name, menuItems(name), parent, wide ? 60 : 200);
  }
  if (menu == nullptr) return nullptr;
  // These menus act on a viewer, and the pointer stored when they were built may no longer be the
  // current one.
  if (show && vscNameIn(name, {"windowLevelMenu", "clutMenu", "opacityMenu", "flipMenu", "slabMenu"}))
    menu->setItemsTarget(currentViewer());
  menu->setVisible(show);
  return menu;
}

// Created on first showing only. With a viewer present, each showing passes its object id and
// active image data, so the presets follow the current viewer.
void viewerSceneBase::showPresetMenu(bool show) {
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

// Hides the viewer along with showing the text, whatever the text is. Callers that want the image
// to stay visible use showMessageOnly.
void viewerSceneBase::showMessage(const std::string& text) {
  showMessageOnly(text);
  if (rzImageSDK::rzViewerMulti* viewer = currentViewer()) viewer->setVisible(false);
}

// Empty text hides the message. If no message node exists yet, empty text returns early instead of
// loading a layout just to hide it.
void viewerSceneBase::showMessageOnly(const std::string& text) {
  ge::Node* message = getChildByName("imageViewerMsg");
  if (message == nullptr) {
    if (text.empty()) return;
    message = ge::LayoutLoader::getInstance()->createNode("noSupport.gsb", AppConfig::layoutContentEncoded(),
                                                          AppConfig::layoutNamesEncoded());
    if (message != nullptr) {
      const ge::Size size = getContentSize();
      addChild(message, 1000);
      // Centres the message in the area right of the toolbar and above the lowest 100 units. For a
      // 1000 by 700 panel, a toolbar of 60 and a message of 300 by 200, x is 60 + 640 / 2 = 380
      // and y is 400 / 2 + 100 = 300.
      message->setPosition(ge::Vec2(
          toolbarWidth + (size.width - toolbarWidth - message->getContentSize().width) * 0.5f,
          (size.height - 100 - message->getContentSize().height) * 0.5f + 100));
      message->setName("imageViewerMsg");
    }
  }
  if (message != nullptr) {
    if (auto* intro = dynamic_cast<ge::ui::Text*>(message->getDescendantByName("intro"))) intro->setString(text);
    message->setVisible(!text.empty());
  }
}

// ---- notifications -----------------------------------------------------------------------

void viewerSceneBase::onQuickToolShown(KyUI::KyNotificationData* data) {
  // Messages with another key are dropped before the panel is created or the data is read.
  if (!keyMatches(data)) return;
  if (quickToolPanel == nullptr) {
    quickToolPanel = quickTool::create();
    if (quickToolPanel == nullptr) return;
    quickToolPanel->setKey(getNotificationKey(), nullptr);
    quickToolPanel->setMode(1);
    addChild(quickToolPanel);
  }
  // If the sender's object is not a node, the quick tool keeps its previous view and mode.
  auto* view = dynamic_cast<ge::Node*>(data->getObject());
  if (view == nullptr) return;
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  // Without a current window the quick tool keeps the rectangle it was given before.
  if (window != nullptr) {
    const ge::Rect& r = window->getRect();
    quickToolPanel->setWindowRect(r.origin.x, r.origin.y, r.size.width, r.size.height);
  }
  auto* viewer = dynamic_cast<rzImageSDK::rzViewer*>(view);
  // View kinds 5 and 6 select mode 2. Other kinds select mode 1, as does a node that is not a
  // viewer, because its kind is taken as 0.
  const int kind = viewer != nullptr ? viewer->getViewKind() : 0;
  quickToolPanel->setMode(kind == 5 || kind == 6 ? 2 : 1);
  // A view that has no parent is attached as not linked, without asking it.
  const bool linked = viewer != nullptr && view->getParent() != nullptr && viewer->isLinked();
  quickToolPanel->attachToView(view, linked);
  // The key set at creation had no window; it is set again here so that it goes with the window
  // now current.
  quickToolPanel->setKey(getNotificationKey(), window);
  rzImageSDK::rzViewerMulti* multi = currentViewer();
  // The preset list in the tool holder is moved to the current viewer at the same time, if both
  // exist.
  if (toolHolder != nullptr && multi != nullptr)
    if (auto* presets = dynamic_cast<vrPreset*>(toolHolder->getDescendantByName("presetList")))
      presets->setViewer(static_cast<int>(multi->getObjectID()), multi->getActiveImageData());
}

// The result says whether the id is one handled here, not whether anything was done: a message
// whose key does not match still returns true. False leaves the id to the caller.
bool viewerSceneBase::onSharedNotification(int id, KyUI::KyNotificationData* data) {
  switch (id) {
    case vmsg::kSeriesRegistered: onSeriesRegistered(data); break;
    case vmsg::kSeriesComplete: onSeriesComplete(data); break;
    case vmsg::kOtherStudy: onOtherStudy(data); break;
    case vmsg::kSaveView: onSaveRequest(data); break;
    case vmsg::kFavoriteAdded:
    case vmsg::kFavoriteSaved: setFavoriteBadge(-1); break;
    case vmsg::kActiveViewPresets: refreshPresets(); break;
    case vmsg::kQuickInfo:
      // The menu is placed 200 units left of the bar's right edge and 30 above its position. A bar
      // at x 300 with a width of 500 puts the menu at x 600.
      if (keyMatches(data) && quickToolPanel != nullptr)
        if (KyUI::KyMenu* menu = showDicomMenu(true)) {
          const ge::Vec2 at = quickToolPanel->getPosition();
          menu->setPosition(ge::Vec2(at.x + quickToolPanel->getContentSize().width - 200, at.y + 30));
        }
      break;
    case vmsg::kQuickCapture:
      // Unlike kCaptureView, this capture is tied to the key, so a quick tool of another panel
      // does not trigger it.
      if (keyMatches(data)) {
        playChime();
        captureActiveView();
      }
      break;
    case vmsg::kChooseSeries:
      if (KyUI::KyResponseWindow* window = selectSeries::createWindow(this))
        if (getScene() != nullptr) getScene()->addChild(window);
      break;
    case vmsg::kOpenWindowEditor: openWindowLevelEditor(); break;
    case vmsg::kWindowTyped: onWindowLevelTyped(data); break;
    case vmsg::kCaptureScreen:
      playChime();
      KyUI::captureScreen(false, 0, 0, 0, 0, "");
      break;
    case vmsg::kCaptureArea:
      playChime();
      captureWindowArea();
      break;
    case vmsg::kCaptureView:
      playChime();
      captureActiveView();
      break;
    case vmsg::kTagList: openTagList(); break;
    // Missing data is passed on as an empty string.
    case vmsg::kViewFrame: showViewFrame(data != nullptr ? data->getString() : ""); break;
    case vmsg::kViewFrameOff:
      if (ge::Node* box = getChildByName("image_box")) box->setVisible(false);
      break;
    case vmsg::kQuickShow: onQuickToolShown(data); break;
    case vmsg::kQuickFollow:
      if (keyMatches(data) && quickToolPanel != nullptr) {
        auto* view = dynamic_cast<ge::Node*>(data->getObject());
        auto* asViewer = dynamic_cast<rzImageSDK::rzViewer*>(view);
        // A view without a parent is not followed, and the quick tool stays where it is.
        if (view != nullptr && view->getParent() != nullptr)
          quickToolPanel->relayoutForView(view, asViewer != nullptr && asViewer->isLinked());
      }
      break;
    case vmsg::kQuickHide:
      // The view is identified by its id alone, so no node has to be fetched or cast.
      if (keyMatches(data) && quickToolPanel != nullptr) quickToolPanel->hideForView(data->getObjectId());
      break;
    case vmsg::kPhaseChosen: {
      // The value counts from zero, as the phase menu writes it: "2" sets phase 2 and shows "Phase
      // 3". Missing data and text that is not a number give phase 0. The title is updated even
      // when there is no current window.
      const int n = data != nullptr ? std::atoi(data->getString().c_str()) : 0;
      if (auto* menu = dynamic_cast<ge::ui::Button*>(getDescendantByName("btn4DMenu")))
        menu->setTitleText("Phase " + std::to_string(n + 1));
      if (rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr)
        window->setPhase(n);
      break;
    }
    case vmsg::kReformatPending:
      if (keyMatches(data)) setReformatStatus(data->getIntValue());
      break;
    default:
      return false;
  }
  return true;
}
