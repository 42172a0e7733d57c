/*
 * Shows one DICOM file in a slice viewer under a tool bar. showFile reads the file, hands the
 * image to the viewer manager and loads the window presets for its kind. Tool buttons end in
 * onButton, which posts a notification to the viewer, sends it a command, or opens a menu or
 * window. Window values typed in the editor come back as a notification, matched by this panel's
 * key. The order is init, content size, buildLayout, then showFile; the viewer pointer stays null
 * until the first readable file, so the methods that use it depend on that check.
 */
#include "application/browsing/favoriteView.h"


#include "application/shell/AppConfig.h"
#include "application/shell/dicomNodeDirectory.h"
#include "application/viewtools/editWW.h"
#include "engine/2d/Scene.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/rzWindowPresets.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/UIJson.h"

using namespace favoriteViewMessage;

namespace {

// The single two-dimensional slice view of the manager's protocols.
constexpr int kSingleSliceView = 6;

// Buttons looked up by name in the tool bar and wired to onButton. A name that the loaded layout
// lacks is skipped.
const char* const kToolButtons[] = {
    "btnCmdSelection", "btnCmdMove",      "btnCmdZoom",  "btnCmdSend",    "btnCmdRemoveDicom",
    "btnCmdFlipX",     "btnCmdFlipY",     "btnCmdWL",    "btnCmdClut",    "btnCmdWLOpaticy",
    "btnCmdPoint",     "btnCmdLine",      "btnCmdAngle", "btnCmdPolygon", "btnCmdCircle",
    "btnCmdRemoveROI", "btnCmdCapture"};

}  // namespace

favoriteView* favoriteView::create(const screenLinks& links) {
  auto* view = new favoriteView(links);
  if (!view->init()) {
    delete view;
    return nullptr;
  }
  view->autorelease();
  return view;
}

favoriteView::~favoriteView() {
  // Also runs for a view whose init failed, so cleanup must accept a missing manager.
  favoriteView::cleanup();
  presets_.clear();
}

bool favoriteView::init() {
  if (!KyUI::KyLayout::init()) return false;
  // The object's own id becomes its key. The manager and the window level editor are given the
  // same key, which is how onNotification tells its own editor's answer from that of another
  // panel.
  setNotificationKey(getObjectID(), this);
  manager_ = rzImageSDK::appManager::create();
  if (manager_ == nullptr) return false;
  // The view holds its own reference to the manager from here until cleanup.
  manager_->retain();
  manager_->setNotificationKey(getNotificationKey(), this);
  toolBar_ = nullptr;
  // showFile subtracts this height from the image area, so the bar and the image share the panel
  // without overlapping.
  toolBarHeight_ = KyUI::isMobileDevice() ? 100 : 80;
  return true;
}

void favoriteView::cleanup() {
  KyUI::KyLayout::cleanup();
  if (manager_ != nullptr) {
    // The series is cleared while the manager is still held. The viewer was obtained from the
    // manager and is not retained here, so its pointer is dropped as well.
    manager_->clearSeries();
    manager_->release();
    manager_ = nullptr;
  }
  sliceViewer_ = nullptr;
  filePath_.clear();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

void favoriteView::buildLayout() {
  // Forgets a viewer from before, so the layout has to be built ahead of the first showFile. The
  // window input message is not observed here, because it is scoped to a viewer that does not
  // exist yet.
  sliceViewer_ = nullptr;
  for (int id : {kWindowEdited, kRoiSelected}) observe(id, nullptr);
  const ge::Size size = getContentSize();
  toolBar_ = ge::LayoutLoader::getInstance()->createNode(
      KyUI::isMobileDevice() ? "2DFavoriteTool.gsb" : "2DFavoriteToolPC.gsb",
      AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (toolBar_ == nullptr) return;
  toolBar_->setAnchorPoint(ge::Vec2::ZERO);
  // The bar sits at the top edge: in a panel 800 high with a bar of 80 it starts at y = 720,
  // exactly where the image area of showFile ends.
  toolBar_->setPosition(ge::Vec2(0, size.height - toolBarHeight_));
  toolBar_->setContentSize(ge::Size(size.width, toolBarHeight_));
  addChild(toolBar_);
  ge::ui::Helper::doLayout(toolBar_);
  AppConfig::getInstance()->applyLanguage(toolBar_, "");
  for (const char* name : kToolButtons) {
    auto* button = dynamic_cast<ge::ui::Button*>(toolBar_->getDescendantByName(name));
    if (button == nullptr) continue;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    button->setLocalZOrder(100);
  }
  // Hidden until a measurement is selected; showRemoveForSelection brings it back.
  if (ge::Node* remove = toolBar_->getDescendantByName("btnCmdRemoveROI")) remove->setVisible(false);
}

void favoriteView::showFile(const std::string& path) {
  // Cleared first so that a failed attempt does not leave the previous file's path behind for the
  // send window.
  filePath_.clear();
  if (path.empty()) {
    showMessage(" Select a file from the list.");
    return;
  }
  rzImageSDK::rzImageData* image = readImage(path);
  if (image == nullptr) {
    showMessage("Not Valid File");
    return;
  }
  filePath_ = path;
  // Hides an earlier message and, if that panel exists, the viewer along with it. presentImage
  // makes the viewer visible again and so has to come afterwards.
  showMessage("");
  const ge::Size size = getContentSize();
  presentImage(image, ge::Rect(0, 0, size.width, size.height - toolBarHeight_));
  // Slice 0 can be read without a test because readImage rejects an image that has no slices.
  resetPresets(image->getSliceInfo(0)->imageKind);
  // Balances the retain made in readImage, after the last use of the image here.
  image->release();
}

// Returns an image the caller must release, or null when the file yields no usable first slice.
rzImageSDK::rzImageData* favoriteView::readImage(const std::string& path) {
  rzImageSDK::rzDcmReader* reader = rzImageSDK::rzDcmReader::create();
  if (reader == nullptr) return nullptr;
  reader->setFileName(path);
  reader->update();
  rzImageSDK::rzImageData* image = reader->getOutput();
  const bool valid = image != nullptr && image->getSliceCount() > 0 && image->getSlice(0) != nullptr;
  // The image is retained before the reader is released, since the reader may hold the only other
  // reference to its output.
  if (valid) image->retain();
  reader->release();
  return valid ? image : nullptr;
}

// The first image creates the viewer at the given rectangle and subscribes to its input message.
// Later images only replace the data, so the subscription is not repeated and the rectangle passed
// with them has no effect.
void favoriteView::presentImage(rzImageSDK::rzImageData* image, const ge::Rect& rect) {
  if (sliceViewer_ != nullptr) {
    sliceViewer_->setVisible(true);
    manager_->setImageData(image, kSingleSliceView);
    return;
  }
  manager_->setSingleSeries(image, rect, kSingleSliceView);
  sliceViewer_ = manager_->getViewer();
  addChild(sliceViewer_);  // at the manager's order, under the tool bar
  observe(kWindowInput, sliceViewer_);
}

// Routes a message to onNotification, with this view as the observer so that the single
// removeObserver in cleanup ends all these registrations. The scope ties a message to one object;
// null sets no such tie.
void favoriteView::observe(int messageId, ge::Ref* scope) {
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      this, scope,
      [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
        onNotification(sender, id, data);
      },
      messageId, nullptr);
}

void favoriteView::setWindowLevel(float width, float level) {
  if (sliceViewer_ != nullptr) sliceViewer_->setWindowLevel(width, level);
}

// Either pointer may be null when the caller wants just one value. Both values are 0 while there
// is no viewer.
void favoriteView::getWindowLevel(float* width, float* level) const {
  float w = 0, c = 0;
  if (sliceViewer_ != nullptr) sliceViewer_->getWindowLevel(&w, &c);
  if (width != nullptr) *width = w;
  if (level != nullptr) *level = c;
}

void favoriteView::showMessage(const std::string& text) {
  showMessageAs(text, "favoriteMsg", 1000);
}

void favoriteView::showMessageAs(const std::string& text, const std::string& name, int zOrder) {
  ge::Node* panel = getChildByName(name);
  if (panel == nullptr) {
    // There is nothing to hide if no message was ever shown, and returning here also leaves the
    // viewer's visibility alone.
    if (text.empty()) return;
    panel = ge::LayoutLoader::getInstance()->createNode(
        "noSupport.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
    if (panel == nullptr) return;
    const ge::Size size = getContentSize(), own = panel->getContentSize();
    addChild(panel, zOrder, name);
    // Centres the message in the area above the lowest 100 points. In a panel of 880 by 800, a
    // message of 400 by 200 lands at x = 240 and y = 350.
    panel->setPosition(ge::Vec2((size.width - own.width) * 0.5f,
                                (size.height - 100 - own.height) * 0.5f + 100));
  }
  if (auto* intro = dynamic_cast<ge::ui::Text*>(panel->getDescendantByName("intro")))
    intro->setString(text);
  panel->setVisible(!text.empty());
  // Reached for an empty text too, so hiding a message does not by itself bring the image back.
  if (sliceViewer_ != nullptr) sliceViewer_->setVisible(false);
}

void favoriteView::resetPresets(int kind) {
  // A menu left from the previous file is removed before its presets are replaced.
  if (ge::Node* menu = getDescendantByName("windowLevelMenu")) menu->removeFromParent();
  fillPresets(kind);
}

void favoriteView::fillPresets(int kind) {
  // Emptied first, otherwise the presets of successive files would pile up.
  presets_.clear();
  std::vector<rzImageSDK::rzWindowPreset> builtIn;
  rzImageSDK::fillWindowPresets(kind, &builtIn);
  for (const rzImageSDK::rzWindowPreset& p : builtIn) presets_.push_back({p.name, p.width, p.level});
}

void favoriteView::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  // Without a viewer no tool does anything, sending included.
  if (button == nullptr || sliceViewer_ == nullptr) return;
  ge::Node* play = getDescendantByName("btnCmdPlay");
  // Tag 2001 on the play button is taken as playback running. The measuring, selection, capture
  // and measurement removal buttons are then ignored, while moving, zooming, flipping, colour and
  // sending still work. A layout without that button counts as not playing.
  const bool playing = play != nullptr && play->getTag() == 2001;
  const std::string& name = button->getName();
  // Measuring tools go through the notification centre with the viewer as scope, whereas the other
  // tools call the viewer directly through viewerCommand.
  auto post = [this](int id) {
    KyUI::KyNotificationCenter::getInstance()->postNotification(this, id, nullptr, sliceViewer_,
                                                                true);
  };
  auto command = [this](int id) { viewerCommand(id, nullptr); };
  if (name == "btnCmdSend") return openSendWindow();
  if (!playing) {
    if (name == "btnCmdAngle") return post(kRoiAngle);
    if (name == "btnCmdPolygon") return post(kRoiPolygon);
    if (name == "btnCmdPoint") return post(kRoiPoint);
    if (name == "btnCmdCircle") return post(kRoiCircle);
    if (name == "btnCmdLine") {
      // The menu is shown before it is placed, because placeMenu is given only its name and the
      // button.
      showRoiMenu(true);
      return placeMenu("roiMenu", button, true);
    }
    if (name == "btnCmdSelection") return command(kSelection);
    if (name == "btnCmdCapture") return capture();
    if (name == "btnCmdRemoveROI") {
      command(kRoiRemove);
      // The removed measurement's deselection goes with it: look again.
      return showRemoveForSelection();
    }
  }
  if (name == "btnCmdMove") return command(kMove);
  if (name == "btnCmdZoom") return command(kZoom);
  if (name == "btnCmdFlipX") return command(kFlipX);
  if (name == "btnCmdFlipY") return command(kFlipY);
  if (name == "btnCmdWL") {
    showWindowLevelMenu(true);
    return placeMenu("windowLevelMenu", button, false);
  }
  if (name == "btnCmdClut") {
    showClutMenu(true);
    return placeMenu("clutMenu", button, false);
  }
  if (name == "btnCmdWLOpaticy") {
    showOpacityMenu(true);
    return placeMenu("opacityMenu", button, true);
  }
}

// The active view's rectangle on the screen (the whole window without one), in points.
void favoriteView::capture() {
  ge::Rect rect(ge::Vec2::ZERO, ge::Director::getInstance()->getWinSize());
  ge::Rect view;
  // The viewer is used without a test, as onButton has already returned when there is none. The
  // rectangle is taken as relative to this panel: a view at x = 0 in a panel placed at x = 400 is
  // captured from 400.
  if ((KyUI::isDesktopPlatform() || KyUI::isTabletDevice()) && sliceViewer_->getActiveViewRect(&view))
    rect = ge::Rect(convertToWorldSpace(view.origin), view.size);
  KyUI::captureScreen(false, static_cast<int>(rect.origin.x), static_cast<int>(rect.origin.y),
                      static_cast<int>(rect.size.width), static_cast<int>(rect.size.height), "");
}

void favoriteView::openSendWindow() {
  // The window is attached to the scene and not to this panel, so it is not confined to the
  // panel's area or visibility.
  if (ge::Node* window = links_.dicomNodes().sendWindow(filePath_, "favoriteDicom"))
    if (ge::Scene* scene = getScene()) scene->addChild(window);
}

// The editor on the parent (the running scene by default), or as a scene of its own in the
// portrait layout; none while the panel holds a child "editWW".
void favoriteView::openWindowLevelEditor(ge::Node* parent) {
  if (getChildByName("editWW") != nullptr) return;
  if (parent == nullptr) parent = getScene();
  // Works on a scene and on a window alike, because the editor is found by name below whichever
  // holder is passed. It starts with the viewer's current values and gets this panel's key so that
  // its answer can be recognised.
  auto fill = [this](ge::Node* holder) {
    auto* editor = dynamic_cast<editWW*>(holder->getDescendantByName("editWW_view"));
    if (editor == nullptr || sliceViewer_ == nullptr) return;
    float width = 0, level = 0;
    sliceViewer_->getWindowLevel(&width, &level);
    editor->setWindowLevel(width, level);
    editor->setKey(getNotificationKey(), nullptr);
  };
  // In the portrait layout the parent is not used, since the editor gets a whole scene.
  if (AppConfig::getInstance()->usesPortraitLayout()) {
    if (ge::Scene* scene = editWW::createScene()) {
      fill(scene);
      ge::Director::getInstance()->pushScene(scene);
    }
  } else if (parent != nullptr) {
    KyUI::KyResponseWindow* window = editWW::createWindow();
    if (window == nullptr) return;
    parent->addChild(window);
    fill(window);
  }
}

void favoriteView::onNotification(ge::Ref* /*sender*/, int messageId,
                                  KyUI::KyNotificationData* data) {
  switch (messageId) {
    case kWindowInput:
      openWindowLevelEditor(nullptr);
      return;
    case kWindowEdited: {
      // The editor's answer carries the key it was given.
      if (data == nullptr || data->getNotificationKey() != getNotificationKey() || sliceViewer_ == nullptr)
        return;
      // The answer is JSON: {"ww":400,"wl":40} sets width 400 and level 40. A missing field is
      // read as 0.
      sliceViewer_->setWindowLevel(KyUI::UIJson::getJsonFloat(data->getString(), "ww", 0),
                                   KyUI::UIJson::getJsonFloat(data->getString(), "wl", 0));
      // Sent after the values are set, so that the viewer handles the command with the new window.
      viewerCommand(kWindowApply, nullptr);
      return;
    }
    case kRoiSelected:
      showRemoveForSelection();
      return;
    default:
      return;
  }
}

// The remove button shows while a measurement is selected.
void favoriteView::showRemoveForSelection() {
  // Asks the viewer for its present state and does not rely on the message, so it serves both a
  // selection notice and the check after a removal.
  if (ge::Node* remove = getDescendantByName("btnCmdRemoveROI"))
    remove->setVisible(sliceViewer_ != nullptr && sliceViewer_->getInteractionState());
}

void favoriteView::viewerCommand(int messageId, KyUI::KyNotificationData* data) {
  // Commands given before the first readable file are dropped here, so callers need no check of
  // their own.
  if (sliceViewer_ != nullptr) sliceViewer_->command(messageId, data);
}
