/*
 * Runs the phone's viewer panel, which shows one series at a time and keeps a record, with its own
 * retained window, for each series opened. openSeries either shows a known record again through
 * showRecord or appends a new one and starts the base's loading thread; the thread's message comes
 * back through onNotification to onLoaded, which presents the result. currentIndex and seriesPath
 * must name the same series before showRecord runs. The loading flag blocks opening and swiping
 * until onLoaded clears it.
 */
#include "application/viewer/imageViewerPhone.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "application/browsing/favoriteList.h"
#include "application/browsing/selectSeries.h"
#include "application/shell/AppConfig.h"
#include "application/shell/statApplication.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/dcmInfoList.h"
#include "application/viewtools/toolDisk.h"
#include "application/viewtools/vrPreset.h"
#include "engine/2d/Scene.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace {
constexpr int kPhoneSwipe = 9087;
constexpr int kPhoneFavoriteItem = 2073;
constexpr int kPhoneTagsItem = 2072;
constexpr int kPhoneFavoriteView = 9143;
// In the units of the swipe message's float. A distance of exactly 200 still only drags the
// window; the switch needs more.
constexpr float kPhoneSwitchDistance = 200.f;

ge::Node* ivphLoadLayout(const std::string& file) {
  return ge::LayoutLoader::getInstance()->createNode(file, AppConfig::layoutContentEncoded(),
                                                     AppConfig::layoutNamesEncoded());
}

// The cast gives null both when nothing is registered under the folder and when the object found
// is not a reader, so callers need a single null check.
rzImageSDK::rzBinReader* ivphReaderOf(const std::string& folder) {
  return dynamic_cast<rzImageSDK::rzBinReader*>(rzImageSDK::rzSharedObjects::getInstance()->findObject(folder));
}

// Both tests are needed: openSeries and onSwipe ask this before they free the pixels of the
// current series, which must not happen while its reader is still working. The reader must not be
// null.
bool ivphIdle(const rzImageSDK::rzBinReader* reader) { return reader->allSlicesLoaded() && !reader->isLoading(); }

// A volume keeps its pixels in one buffer, so that buffer is tested; a plain stack has pixels per
// slice, and slice 0 answers for the whole stack.
bool ivphPixelsPresent(rzImageSDK::rzImageData* data) {
  if (data == nullptr) return false;
  if (data->formsVolume()) return data->getVolumeBuffer() != nullptr;
  rzImageSDK::rzSlice* first = data->getSliceInfo(0);
  return first != nullptr && first->pixels != nullptr;
}

bool ivphAndroidPhone() { return KyUI::isAndroidPlatform() && KyUI::isMobileLayout(); }
}  // namespace

imageViewer* imageViewer::create() { return KyUI::initAutoreleased(new (std::nothrow) imageViewer()); }

// releaseSeries must run before cleanupBase: it moves the record folders into retiredFolders, and
// cleanupBase then removes the readers of those folders from the shared registry. With closed set,
// neither is run here.
imageViewer::~imageViewer() {
  if (closed) return;
  releaseSeries();
  cleanupBase();
}

ge::Scene* imageViewer::createScene(const std::string& folder) {
  return hostPanel(create(), "imageViewer", folder);
}

bool imageViewer::init() {
  if (!KyUI::KyLayout::init()) return false;
  initBase();
  // Each series has its own window: the shared window manager is not used.
  if (windows != nullptr) {
    // initBase retained the manager, so this gives that reference back. The null pointer makes the
    // base's window code skip itself; currentViewer is overridden here to answer from seriesList
    // instead.
    windows->release();
    windows = nullptr;
  }
  portrait = true;
  toolbarWidth = 0;  // full width: messages centre on the whole panel
  // seriesRect and the screen capture both subtract these bar heights, so they have to match the
  // bars of the layout loaded below.
  topBarHeight = ivphAndroidPhone() ? 80.f : 100.f;
  bottomBarHeight = 80.f;
  chimesOnSave = false;  // the favourite item that asks for the save sounds
  currentIndex = -1;
  toolBar = nullptr;
  // No tool bar has been built yet. Since -1 differs from kinds 0 and 2, the first setToolBar call
  // is not taken for a repeat.
  toolBarKind = -1;
  // The folder has to be set after init, through takeStudy; left empty, the first opening does
  // nothing.
  seriesPath.clear();
  if (ge::Node* root = ivphLoadLayout(ivphAndroidPhone() ? "singleView_android.gsb" : "singleView.gsb")) {
    root->setName("root");
    // The size is set before doLayout, so that the children are arranged for the real window and
    // not for the size stored in the layout.
    root->setContentSize(ge::Director::getInstance()->getWinSize());
    ge::ui::Helper::doLayout(root);
    AppConfig::getInstance()->applyLanguage(root, "singleView");
    addChild(root);
    // The layout's tool column is the tablet's: here it would cover the series window, and
    // its "view" and "favorite" would be found instead of the phone bar's.
    if (ge::Node* column = root->getChildByName("toolColumn")) column->removeFromParent();
    for (const char* name : {"remove", "btnChoosePatient", "view", "favorite"}) {
      auto* button = dynamic_cast<ge::ui::Button*>(root->getDescendantByName(name));
      if (button == nullptr) continue;
      button->setPressedActionEnabled(true);
      button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
      button->setLocalZOrder(1000);
    }
    // The remove button and its captions start hidden, as nothing is selected yet;
    // showRemoveForSelection reveals them later.
    if (ge::Node* remove = root->getDescendantByName("remove")) remove->setVisible(false);
    if (ge::Node* text = root->getDescendantByName("txtRemove")) text->setVisible(false);
  }
  if (ge::Node* caption = getDescendantByName("lang.txt.124")) caption->setVisible(false);
  return true;
}

void imageViewer::connectControls() {
  if (auto* back = dynamic_cast<ge::ui::Button*>(getDescendantByName("goBack"))) {
    back->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    back->setLocalZOrder(1000);
  }
  registerObservers(observerTable());
}

// The flag tells registerObservers whether an id is scoped to this panel. The ids that open the
// window editor are not here: attachWindow subscribes to 9029 itself, because that subscription is
// tied to a viewer.
const std::vector<std::pair<int, bool>>& imageViewer::observerTable() {
  static const std::vector<std::pair<int, bool>> table = {
      {2000, true},  {kPhoneSwipe, true}, {2048, true},  {9159, true},  {9071, true}, {kPhoneFavoriteItem, true},
      {kPhoneTagsItem, true}, {9030, false}, {9130, false}, {9136, false}, {9144, false}};
  return table;
}

// Loading waits until the transition has ended. firstEnter lets this happen once, so entering the
// panel again does not reopen the series.
void imageViewer::onEnterTransitionDidFinish() {
  KyUI::KyLayout::onEnterTransitionDidFinish();
  if (!firstEnter) return;
  firstEnter = false;
  openSeries(seriesPath);
}

// Gives back the reference openSeries took on each window. The readers stay registered for now:
// their folders are only noted, and cleanupBase unregisters them.
void imageViewer::releaseSeries() {
  for (SeriesRecord& record : seriesList) {
    record.window->clearSeries();
    record.window->release();
    if (!record.folder.empty()) retiredFolders.push_back(record.folder);
  }
  seriesList.clear();
  currentIndex = -1;
}

// ---- series ------------------------------------------------------------------------------

ge::Rect imageViewer::seriesRect() const {
  const ge::Size size = getContentSize();
  // The origin is at the lower left, so the bottom bar's height is the y. A panel 1080 by 1920
  // with bars of 100 and 80 gives x 0, y 80, width 1080, height 1740.
  return ge::Rect(0, bottomBarHeight, size.width, size.height - topBarHeight - bottomBarHeight);
}

rzImageSDK::rzViewerMulti* imageViewer::getCurrentWindow() const {
  // currentIndex is -1 while no series is open. The window of a valid record may still have no
  // viewer, so a null result does not prove that the list is empty.
  if (currentIndex < 0 || currentIndex >= static_cast<int>(seriesList.size())) return nullptr;
  return seriesList[currentIndex].window->getViewer();
}

void imageViewer::removeTransientMenus() {
  for (const char* name : {"flipMenu", "windowLevelMenu"})
    if (ge::Node* menu = getDescendantByName(name)) menu->removeFromParent();
}

// Callers must set currentIndex and seriesPath to this record first: refreshWindowPresets reads
// seriesPath, and sendCommand reaches the viewer through currentIndex. The index itself is not
// checked.
bool imageViewer::showRecord(size_t index) {
  SeriesRecord& record = seriesList[index];
  rzImageSDK::rzViewerMulti* viewer = record.window->getViewer();
  rzImageSDK::rzBinReader* reader = ivphReaderOf(record.folder);
  if (reader == nullptr) return false;
  rzImageSDK::rzImageData* output = reader->getOutput();
  // The pixels are gone if the series was left earlier, by openSeries or by a swipe. If they are
  // still there, the views are valid and only need to be made visible.
  if (!ivphPixelsPresent(output)) {
    // A read-back that fails (no memory, no ".raw") leaves nothing shown.
    const bool back = output != nullptr && output->allocateVolume() && reader->loadRaw();
    if (!back) {
      // Gives back whatever allocateVolume obtained before the read failed, so that the next
      // attempt starts again from the state without pixels.
      if (output != nullptr) output->releasePixels();
      if (viewer != nullptr) viewer->setVisible(false);
      showMessage("No Enough Memory");
      return false;
    }
    // The views still point into the freed buffer: present the series again.
    record.window->setSingleSeries(output, seriesRect(), 1);
    viewer = record.window->getViewer();
    // Presenting again may have put another viewer in the window, so the parent and the 9029
    // subscription are set up once more.
    attachWindow(viewer);
  }
  if (ge::Node* message = getChildByName("imageViewerMsg")) message->setVisible(false);
  refreshWindowPresets();
  if (viewer != nullptr) {
    // Undoes the offset a short drag may have left on this window.
    viewer->setPositionX(0);
    viewer->setVisible(true);
    sendCommand(9051);
  }
  return true;
}

void imageViewer::openSeries(const std::string& folder) {
  if (loading) return;  // the series being opened is not left before it is shown
  if (folder.empty()) return;  // names no series (never the whole DICOM folder)
  // First pass: leave the current series (unless it is this one or still decoding).
  for (size_t i = 0; i < seriesList.size(); ++i) {
    const SeriesRecord& record = seriesList[i];
    if (record.folder == folder) {
      if (static_cast<int>(i) == currentIndex) return;
      continue;
    }
    if (static_cast<int>(i) == currentIndex)
      if (rzImageSDK::rzBinReader* reader = ivphReaderOf(record.folder)) {
        // The reader of the current series is still at work and its pixels are about to be freed,
        // so the request is dropped, not queued.
        if (!ivphIdle(reader)) return;
      }
  }
  seriesPath = folder;
  for (size_t i = 0; i < seriesList.size(); ++i) {
    const SeriesRecord& record = seriesList[i];
    if (record.folder == folder) continue;
    // Only the current series can still hold pixels that need freeing here, since the others were
    // released when they were left. Their windows are hidden all the same.
    if (static_cast<int>(i) == currentIndex)
      if (rzImageSDK::rzBinReader* reader = ivphReaderOf(record.folder))
        if (reader->getOutput() != nullptr) reader->getOutput()->releasePixels();
    if (rzImageSDK::rzViewerMulti* viewer = record.window->getViewer()) viewer->setVisible(false);
  }
  // Second pass: a series opened before is shown again, without a new loading thread.
  for (size_t i = 0; i < seriesList.size(); ++i) {
    if (seriesList[i].folder != folder) continue;
    removeTransientMenus();
    currentIndex = static_cast<int>(i);
    // Without a registered reader there is nothing to present from, and the folder already has its
    // record, so no new one is made.
    if (ivphReaderOf(folder) == nullptr) return;
    if (!showRecord(i)) return;  // never opened a second time as a new series
    rzImageSDK::rzViewerMulti* viewer = seriesList[i].window->getViewer();
    const int kind = viewer != nullptr ? viewer->getActiveViewKind() : 0;
    // View kinds 5 and 6 take the volume tool bar (kind 2); all others, and a window without a
    // viewer, take the 2D bar (kind 0).
    setToolBar(kind == 5 || kind == 6 ? 2 : 0);
    return;
  }
  removeTransientMenus();
  rzImageSDK::appManager* window = rzImageSDK::appManager::create();
  if (window == nullptr) return;
  window->retain();
  // Messages of the window carry the panel's key, which is what keyMatches compares.
  window->setNotificationKey(getNotificationKey(), nullptr);
  // The record is in the list before the load starts, because onLoaded finds the window to fill
  // through currentIndex.
  seriesList.push_back({window, folder});
  currentIndex = static_cast<int>(seriesList.size()) - 1;
  const std::vector<std::string> folders = {folder};
  // The folder is passed explicitly because the phone keeps its series in seriesList, while a null
  // argument would load the base's seriesFolders. startLoading copies the list, so the local
  // vector may go out of scope.
  startLoading(&folders);
}

// Handles the end of the loading thread for the folder in seriesPath. A negative value means
// failure; a missing payload counts as success. The overlay and the loading flag are cleared
// first, so that each early return leaves the panel usable.
void imageViewer::onLoaded(KyUI::KyNotificationData* data) {
  KyUI::KyActivity::hide();
  loading = false;
  if (data != nullptr && data->getIntValue() < 0) {
    UIControlBase::showMessage(KyUI::UILocalConfig::getLanguageText("failed_loadSeries"), 1.5f);
    return;
  }
  rzImageSDK::rzBinReader* reader = ivphReaderOf(seriesPath);
  if (reader == nullptr) return;
  rzImageSDK::rzImageData* output = reader->getOutput();
  if (output == nullptr || output->getSlice(0) == nullptr) {
    showMessage("Failed to load series");
    // A reader without a first slice is of no use, so it is unregistered and later lookups of this
    // folder find nothing.
    rzImageSDK::rzSharedObjects::getInstance()->removeObject(seriesPath);
    return;
  }
  if (currentIndex < 0 || currentIndex >= static_cast<int>(seriesList.size())) return;
  rzImageSDK::appManager* window = seriesList[currentIndex].window;
  // Slices may still be decoding at this point; the series is shown in layout 1 without waiting
  // for them.
  window->setSingleSeries(output, seriesRect(), 1);
  attachWindow(window->getViewer());
  setToolBar(0);
  refreshWindowPresets();
}

void imageViewer::attachWindow(rzImageSDK::rzViewerMulti* viewer) {
  if (viewer == nullptr) return;
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  // The earlier subscription goes first, so the panel keeps a single one for this id. Otherwise
  // presenting a series again would add another and open the editor more than once per message.
  centre->removeObserverForMessage(vmsg::kOpenWindowEditor, this);
  if (viewer->getParent() == nullptr) addChild(viewer);
  centre->addObserver(this, viewer,
                      [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
                        onNotification(sender, id, data);
                      },
                      vmsg::kOpenWindowEditor, nullptr);
}

// Up to 200 the window just follows the finger; beyond that the neighbour is shown. It needs at
// least two series, and it refuses to act while a load runs or the current reader is busy.
void imageViewer::onSwipe(float distance) {
  if (loading || seriesList.size() < 2) return;
  if (currentIndex < 0 || currentIndex >= static_cast<int>(seriesList.size())) return;
  rzImageSDK::rzBinReader* current = ivphReaderOf(seriesList[currentIndex].folder);
  if (current != nullptr && !ivphIdle(current)) return;
  if (std::fabs(distance) <= kPhoneSwitchDistance) {
    if (rzImageSDK::rzViewerMulti* viewer = getCurrentWindow()) viewer->setPositionX(distance);
    return;
  }
  // Freed before the index moves, as current still belongs to the series being left. showRecord
  // reads the pixels back when the user returns.
  if (current != nullptr && current->getOutput() != nullptr) current->getOutput()->releasePixels();
  // The steps wrap around. With three series, a swipe of 250 at index 2 gives 3 and then 0; a
  // swipe of -250 at index 0 gives -1 and then 2.
  currentIndex += distance > 0 ? 1 : -1;
  if (currentIndex < 0) currentIndex = static_cast<int>(seriesList.size()) - 1;
  if (currentIndex >= static_cast<int>(seriesList.size())) currentIndex = 0;
  for (size_t i = 0; i < seriesList.size(); ++i) {
    if (static_cast<int>(i) != currentIndex) {
      if (rzImageSDK::rzViewerMulti* viewer = seriesList[i].window->getViewer()) viewer->setVisible(false);
      continue;
    }
    removeTransientMenus();
    if (ivphReaderOf(seriesList[i].folder) == nullptr) continue;
    // Set before showRecord, which refreshes the presets of the series named by seriesPath.
    seriesPath = seriesList[i].folder;
    showRecord(i);
  }
}

// Presets depend on the modality of the first slice, so they are rebuilt on each change of series.
// The old list, the tool disk's copy and an open level menu are cleared first; with no reader or
// no slice the list stays empty.
void imageViewer::refreshWindowPresets() {
  if (seriesPath.empty()) return;
  if (ge::Scene* scene = getScene())
    if (auto* disk = dynamic_cast<toolDisk*>(scene->getChildByName("toolDisk"))) disk->clearWindowPresets();
  if (ge::Node* menu = getDescendantByName("windowLevelMenu")) menu->removeFromParent();
  wlPresets.clear();
  rzImageSDK::rzBinReader* reader = ivphReaderOf(seriesPath);
  rzImageSDK::rzImageData* output = reader != nullptr ? reader->getOutput() : nullptr;
  rzImageSDK::rzSlice* first = output != nullptr ? output->getSliceInfo(0) : nullptr;
  if (first != nullptr) fillWindowPresets(first->modality, &wlPresets);
}

// ---- tool bar, menus and buttons ---------------------------------------------------------

void imageViewer::setToolBar(int kind) {
  if (kind == toolBarKind) return;
  toolBarKind = kind;
  if (toolBar == nullptr) {
    ge::Node* root = getChildByName("root");
    if (root == nullptr) return;  // no layout, no tool bar
    toolBar = ge::Node::create();
    if (toolBar == nullptr) return;
    toolBar->setContentSize(ge::Size(getContentSize().width, 70));
    toolBar->setAnchorPoint(ge::Vec2(0, 0));
    toolBar->setName("toolBar");
    // Placed 20 above the root's own z order among the root's children.
    root->addChild(toolBar, root->getLocalZOrder() + 20);
  }
  toolBar->removeAllChildren();
  if (kind < 0) return;
  if (ge::Node* node = ivphLoadLayout(kind == 2 ? "toolVR.gsb" : "tool2D.gsb")) {
    node->setContentSize(toolBar->getContentSize());
    ge::ui::Helper::doLayout(node);
    AppConfig::getInstance()->applyLanguage(node, "");
    toolBar->addChild(node);
    node->setPosition(ge::Vec2(0, 0));
  }
  for (const char* name : {"arrow", "btnDocument", "wwwl", "roi", "captureScreen", "btnMenu", "btnRotate", "preset", "play"}) {
    auto* button = dynamic_cast<ge::ui::Button*>(toolBar->getDescendantByName(name));
    if (button == nullptr) continue;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    button->setLocalZOrder(1000);
  }
}

// Narrows the base's version: the disk needs a viewer to act on and a scene, so without either the
// answer is null and callers skip the action.
toolDisk* imageViewer::getToolDisk() {
  if (getCurrentWindow() == nullptr || getScene() == nullptr) return nullptr;
  return viewerSceneBase::getToolDisk();
}

void imageViewer::showMoreMenu(bool show) {
  if (getCurrentWindow() == nullptr) return;
  auto* menu = dynamic_cast<KyUI::KyMenu*>(getDescendantByName("moreMenu"));
  // The menu is built the first time it is to be shown and afterwards only shown or hidden. Hiding
  // a menu that was never built does nothing.
  if (menu == nullptr && show) {
    // Starts from the entries of the shared flip menu and adds two whose ids come back to
    // onNotification, where they open the tag list and save the favourite.
    std::vector<MenuItem> items = menuItems("flipMenu");
    items.push_back({"Dicom Tags", "imgs/DCMInfo.png", "", kPhoneTagsItem, MenuItem::kPanel, true});
    items.push_back({KyUI::UILocalConfig::getLanguageText("ui_btn_favorite"), "imgs/favorite.png", "",
                     kPhoneFavoriteItem, MenuItem::kPanel, true});
    menu = buildMenu("moreMenu", items, this, 200);
  }
  if (menu != nullptr) menu->setVisible(show);
}

// Dispatches by the button's name, so renaming a button in a layout disconnects it here. Names in
// kCommands are sent straight to the viewer; the others are handled by the panel.
void imageViewer::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr || getCurrentWindow() == nullptr) return;
  const std::string name = button->getName();
  const ge::Size size = getContentSize();
  static const std::pair<const char*, int> kCommands[] = {
      {"arrow", 9041}, {"remove", 9060}, {"btnRotate", 9045}, {"play", 9068}, {"btnDocument", 9051}};
  for (const auto& row : kCommands)
    if (name == row.first) {
      sendCommand(row.second);
      // A removed measurement's deselection (9130) goes with its actor: look again.
      if (name == "remove") showRemoveForSelection();
      return;
    }
  if (name == "preset") {
    showPresetMenu(true);
    if (ge::Node* menu = getDescendantByName("presetMenu")) menu->setPosition(ge::Vec2(size.width - 300, 70));
  } else if (name == "favorite") {
    if (ge::Scene* scene = favoriteListPhone::createScene(links_)) ge::Director::getInstance()->pushScene(scene);
  } else if (name == "goBack") {
    ge::Director::getInstance()->popScene(0);
  } else if (name == "captureScreen") {
    const ge::Size win = ge::Director::getInstance()->getWinSize();
    // Captures the band between the two bars, as seriesRect describes it, so the image leaves out
    // the controls.
    KyUI::captureScreen(false, 0, static_cast<int>(bottomBarHeight), static_cast<int>(win.width),
                        static_cast<int>(win.height - topBarHeight - bottomBarHeight), "");
    playChime();
  } else if (name == "view") {
    toolDisk* disk = getToolDisk();
    rzImageSDK::rzBinReader* reader = ivphReaderOf(seriesPath);
    if (disk == nullptr || reader == nullptr) return;
    // The view page is offered only once all slices are loaded; until then the user gets a short
    // message instead.
    if (reader->allSlicesLoaded()) {
      disk->showViewPage();
      disk->show();
    } else {
      UIControlBase::showMessage(KyUI::UILocalConfig::getLanguageText("imageDataLoading"), 1.5f);
    }
  } else if (name == "btnMenu") {
    showMoreMenu(true);
    if (auto* menu = dynamic_cast<KyUI::KyMenu*>(getDescendantByName("moreMenu"))) {
      // The menu is centred after showMoreMenu has built it, because its size is needed: a menu
      // 400 wide on a panel 1080 wide starts at x 340.
      const ge::Size m = menu->getMenuSize();
      menu->setPosition(ge::Vec2((size.width - m.width) * 0.5f, (size.height - m.height) * 0.5f));
    }
  } else if (name == "btnChoosePatient") {
    if (ge::Scene* scene = selectSeries::createScene(this)) ge::Director::getInstance()->pushScene(scene);
  } else if (name == "wwwl" || name == "roi") {
    if (toolDisk* disk = getToolDisk()) {
      if (name == "wwwl") disk->showImagePage(); else disk->showMeasurePage();
      disk->show();
    }
  }
}

// Asks the viewer for its present state and ignores what the message carried, so it is also right
// directly after a removal.
void imageViewer::showRemoveForSelection() {
  rzImageSDK::rzViewerMulti* viewer = getCurrentWindow();
  if (viewer == nullptr) return;
  const bool selected = viewer->getInteractionState();
  for (const char* name : {"remove", "lang.txt.124"})
    if (ge::Node* node = getDescendantByName(name)) node->setVisible(selected);
}

// ---- notifications -----------------------------------------------------------------------

void imageViewer::onNotification(ge::Ref*, int id, KyUI::KyNotificationData* data) {
  rzImageSDK::rzViewerMulti* viewer = getCurrentWindow();
  switch (id) {
    // This covers success and failure alike, as the loading thread posts the same id for both.
    case vmsg::kSeriesRegistered: onLoaded(data); break;
    case kPhoneSwipe: onSwipe(data != nullptr ? data->getFloatValue() : 0.f); break;
    case vmsg::kOtherStudy: openSeries(data != nullptr ? data->getString() : std::string()); break;
    case kPhoneTagsItem: openTagList(); break;
    case kPhoneFavoriteItem: {
      auto* favourite = new KyUI::KyNotificationData();
      favourite->setNotificationKey(getNotificationKey(), nullptr);
      // Names the view last reported by a 9136 message, or 0 if none has come yet.
      favourite->setObjectId(lastActiveViewId);
      KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, kPhoneFavoriteView, favourite, nullptr,
                                                                  false);
      // Gives up the reference that came with new, once the message has been posted.
      favourite->release();
      playChime();
      break;
    }
    case vmsg::kOpenWindowEditor:
      if (viewer != nullptr) openWindowLevelEditor();
      break;
    case vmsg::kPlayState:
      if (auto* play = dynamic_cast<ge::ui::Button*>(getDescendantByName("play"))) {
        // The icon shows what a press will do: a value of 1 or more means playing, so the pause
        // picture is used.
        const std::string frame = data != nullptr && data->getIntValue() >= 1 ? "imgs/pause.png" : "imgs/play.png";
        play->loadTextures(frame, frame, frame, ge::ui::Widget::TextureResType::PLIST);
      }
      break;
    case vmsg::kSelectionChanged:
      if (data != nullptr) showRemoveForSelection();
      break;
    case vmsg::kQuickShow:
      // Quick messages are not scoped to this panel in the observer table, so the key decides
      // whether the message is its own.
      if (keyMatches(data))
        if (ge::Ref* object = data->getObject()) lastActiveViewId = static_cast<int>(object->getObjectID());
      break;
    // Here 1 or more selects the volume tool bar. This value is not the view kind that openSeries
    // compares with 5 and 6.
    case vmsg::kViewKindChanged: setToolBar(data != nullptr && data->getIntValue() >= 1 ? 2 : 0); break;
    // Ids without a case of their own, such as 9030 and 9144 from the observer table, go to the
    // base.
    default: onSharedNotification(id, data); break;
  }
}
