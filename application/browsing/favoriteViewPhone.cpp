/*
 * Runs the favourite viewer as a full-screen scene whose buttons are told apart by node name.
 * createScene sizes and builds the panel before pushing it; showFile then reads an image, hands it
 * to the display of the base class and refills the presets. Image commands go through
 * viewerCommand, while the tool menu is given the viewer pointer itself. The id of the active
 * render window arrives by notification and is kept for the capture request. The file path,
 * presets and viewer are base class fields that both classes work on.
 */
#include "application/browsing/favoriteViewPhone.h"

#include "application/browsing/favoriteList.h"
#include "application/shell/AppConfig.h"
#include "application/shell/dicomNodeDirectory.h"
#include "application/viewtools/dcmInfoList.h"
#include "application/viewtools/toolDisk.h"
#include "engine/2d/Scene.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Layout.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"

using namespace favoriteViewMessage;

namespace {

// These node names are looked up in the layout and the clicked one is compared again in onButton,
// so renaming a button means changing the layout, this table and its branch there.
const char* const kPhoneButtons[] = {
    "dcmInfo",       "arrow",  "view",        "wwwl",      "roi",       "favoriteDicom", "captureScreen",
    "remove",        "favorite", "removeImage", "nextImage", "priorImage", "btnCmdSend"};

// A name that the layout lacks, or that belongs to something other than a button, is passed over.
// The listener keeps a bare pointer to the panel; both callers search below that same panel, so
// the button hangs under the object it calls.
void wirePhoneButton(ge::Node* root, const std::string& name, favoriteViewPhone* panel, bool zoom) {
  auto* button = dynamic_cast<ge::ui::Button*>(root->getDescendantByName(name));
  if (button == nullptr) return;
  if (zoom) button->setPressedActionEnabled(true);
  button->addClickEventListener([panel](ge::Ref* sender) { panel->onButton(sender); });
  button->setLocalZOrder(1000);
}

}  // namespace

// The content size has to be set before buildLayout, which stretches the layout root to it. The
// configured window size is preferred; with a width of 0 the director's size is used. Pushing
// comes last, when the buttons are already wired.
favoriteViewPhone* favoriteViewPhone::createScene(const screenLinks& links) {
  ge::Scene* scene = ge::Scene::create();
  favoriteViewPhone* panel = create(links);
  if (scene == nullptr || panel == nullptr) return nullptr;
  scene->enableEscapeToClose();
  panel->setPosition(ge::Vec2::ZERO);
  const ge::Size& size = AppConfig::getInstance()->getWinSize();
  panel->setContentSize(size.width > 0 ? size : ge::Director::getInstance()->getWinSize());
  scene->addChild(panel);
  panel->buildLayout();
  ge::Director::getInstance()->pushScene(scene);
  return panel;
}

favoriteViewPhone* favoriteViewPhone::create(const screenLinks& links) {
  auto* panel = new favoriteViewPhone(links);
  if (!panel->init()) {
    delete panel;
    return nullptr;
  }
  panel->autorelease();
  return panel;
}

bool favoriteViewPhone::init() {
  if (!favoriteView::init()) return false;
  activeWindowId_ = 0;
  return true;
}

void favoriteViewPhone::buildLayout() {
  const bool android = KyUI::isAndroidPlatform() && KyUI::isMobileLayout();
  // showFile and the screen capture both subtract this height, so changing it moves the image and
  // the captured area together.
  toolBarHeight_ = android ? 80 : 100;
  ge::Node* root = ge::LayoutLoader::getInstance()->createNode(
      android ? "favoriteView_android.gsb" : "favoriteView.gsb", AppConfig::layoutContentEncoded(),
      AppConfig::layoutNamesEncoded());
  if (root == nullptr) return;
  root->setName("root");
  root->setContentSize(getContentSize());
  // Has to follow the resize, so that the children are arranged for the panel's size and not for
  // the one stored in the layout.
  ge::ui::Helper::doLayout(root);
  AppConfig::getInstance()->applyLanguage(root, "");
  addChild(root);
  // The render window is drawn before the panels: the root keeps no colour of its own.
  if (auto* layout = dynamic_cast<ge::ui::Layout*>(root))
    layout->setBackGroundColorType(ge::ui::Layout::BackGroundColorType::NONE);
  sliceViewer_ = nullptr;
  // The lookup starts at the panel, so the root must already be attached.
  wirePhoneButton(this, "goBack", this, false);
  for (int id : {kWindowEdited, kActiveWindow}) observe(id, nullptr);
  hookButtons();
}

void favoriteViewPhone::hookButtons() {
  for (const char* name : kPhoneButtons) wirePhoneButton(this, name, this, true);
}

void favoriteViewPhone::showFile(const std::string& path) {
  // Cleared before the checks: after a failed load the send button finds an empty path and does
  // nothing, even if an earlier image is still displayed.
  filePath_.clear();
  if (path.empty() || !ge::FileUtils::getInstance()->fileExists(path)) return;
  rzImageSDK::rzImageData* image = readImage(path);
  if (image == nullptr) return;
  filePath_ = path;
  showMessage("");
  // For a 750 x 1334 panel with a bar of 100, the image starts at y 81 and is 1334 - 80 - 100 =
  // 1154 high, so it ends at 1235.
  const ge::Size size = getContentSize();
  // A band of 80 points stays free at the bottom.
  presentImage(image, ge::Rect(0, 81, size.width, size.height - 80 - toolBarHeight_));
  // Must follow presentImage, since viewerCommand does nothing until a first file has been shown.
  viewerCommand(kHidePaging, nullptr);
  fillPresets(image->getSliceInfo(0)->imageKind);
  image->release();
}

// Hides the base method instead of overriding it, because that one is not virtual: a call through
// a favoriteView pointer runs the base version.
void favoriteViewPhone::showMessage(const std::string& text) {
  showMessageAs(text, "favoriteViewPhoneMsg", 0);
}

void favoriteViewPhone::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  const std::string& name = button->getName();
  ge::Director* director = ge::Director::getInstance();
  if (name == "favorite") {
    if (ge::Scene* scene = favoriteList::createScene(links_)) director->pushScene(scene);
  } else if (name == "btnCmdSend") {
    if (!filePath_.empty()) links_.dicomNodes().showSendScene(filePath_, "favoriteDicom");
  } else if (name == "goBack") {
    director->popScene(0);
  } else if (name == "dcmInfo") {
    openTagList();
  } else if (name == "arrow") {
    viewerCommand(kRoiSelect, nullptr);
  } else if (name == "remove") {
    viewerCommand(kRoiRemove, nullptr);
  } else if (name == "wwwl" || name == "roi") {
    if (toolDisk* disk = getToolDisk()) {
      if (name == "wwwl") disk->showWindowLevelItems();
      else disk->showRoiItems();
      disk->show();
    }
  } else if (name == "favoriteDicom") {
    // The render window whose key and object id these are answers with its view (9144).
    auto* data = new KyUI::KyNotificationData();
    data->setNotificationKey(getNotificationKey(), nullptr);
    // Still 0 when no matching activation notice has come in since init.
    data->setObjectId(activeWindowId_);
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, kAskViewCapture, data,
                                                                nullptr, false);
    data->release();
  } else if (name == "captureScreen") {
    // Cuts out the same band the image fills: a window 1334 high with a bar of 100 is captured
    // from 80 up, over 1154.
    const ge::Size win = director->getWinSize();
    KyUI::captureScreen(false, 0, 80, static_cast<int>(win.width),
                        static_cast<int>(win.height - 80 - toolBarHeight_), "");
    sound::SimpleAudioEngine::getInstance()->playEffect("res/dingdong.wav", false, 1.0f, 0.0f, 1.0f);
  }
}

// The disk is kept as a named child of the panel's scene, so later presses find and reuse it.
toolDisk* favoriteViewPhone::getToolDisk() {
  ge::Scene* scene = getScene();
  if (scene == nullptr) return nullptr;
  auto* disk = dynamic_cast<toolDisk*>(scene->getChildByName("toolDisk"));
  if (disk == nullptr) {
    disk = toolDisk::create();
    if (disk == nullptr) return nullptr;
    scene->addChild(disk);
    disk->setName("toolDisk");
    disk->setVisible(false);
  }
  // Set on every call, because a reused disk may date from before the first file, when the viewer
  // was still null.
  disk->setViewer(sliceViewer_);
  // Filled only while the disk has no presets; otherwise each press would append them again. Note
  // that addPreset takes the level before the width.
  if (disk->getPresetCount() < 1)
    for (const windowLevelPreset& preset : presets_) disk->addPreset(preset.name, preset.level, preset.width);
  return disk;
}

// The active view's file in the tag list: a scene in the portrait layout, else a window on
// the panel.
void favoriteViewPhone::openTagList() {
  if (sliceViewer_ == nullptr) return;
  std::string path;
  sliceViewer_->getSeriesText(&path);
  // A text shorter than three characters counts as no file, and nothing opens.
  if (path.size() < 3) return;
  if (AppConfig::getInstance()->usesPortraitLayout()) {
    if (ge::Scene* scene = dcmInfoList::createScene()) {
      if (auto* list = dynamic_cast<dcmInfoList*>(scene->getDescendantByName("dcmInfo"))) list->setFile(path);
      ge::Director::getInstance()->pushScene(scene);
    }
  } else if (KyUI::KyResponseWindow* window = dcmInfoList::createWindow()) {
    if (auto* list = dynamic_cast<dcmInfoList*>(window->getDescendantByName("dcmInfo"))) list->setFile(path);
    addChild(window);
  }
}

// Activation notices stop here, and only those with this panel's key and an object change the
// stored id. Other messages, edited window values among them, go on to the base class.
void favoriteViewPhone::onNotification(ge::Ref* sender, int messageId,
                                       KyUI::KyNotificationData* data) {
  if (messageId == kActiveWindow) {
    // The viewers' notices carry the key they were given as their notification key.
    if (data != nullptr && data->getNotificationKey() == getNotificationKey() && data->getObject() != nullptr)
      activeWindowId_ = data->getObject()->getObjectID();
    return;
  }
  if (messageId == kWindowInput) return openWindowLevelEditor(this);
  favoriteView::onNotification(sender, messageId, data);
}
