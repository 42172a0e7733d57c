#include "application/browsing/favoriteView.h"

#include <cmath>
#include <cstdlib>

#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/rzWindowPresets.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIJson.h"

using namespace favoriteViewMessage;

namespace {

// The single two-dimensional slice view of the manager's protocols.
constexpr int kSingleSliceView = 6;

const char* const kToolButtons[] = {
    "btnCmdSelection", "btnCmdMove",      "btnCmdZoom",  "btnCmdSend",    "btnCmdRemoveDicom",
    "btnCmdFlipX",     "btnCmdFlipY",     "btnCmdWL",    "btnCmdClut",    "btnCmdWLOpaticy",
    "btnCmdPoint",     "btnCmdLine",      "btnCmdAngle", "btnCmdPolygon", "btnCmdCircle",
    "btnCmdRemoveROI", "btnCmdCapture"};

}  // namespace

favoriteView* favoriteView::create() {
  auto* view = new favoriteView();
  if (!view->init()) {
    delete view;
    return nullptr;
  }
  view->autorelease();
  return view;
}

favoriteView::~favoriteView() {
  favoriteView::cleanup();
  presets_.clear();
}

bool favoriteView::init() {
  if (!KyUI::KyLayout::init()) return false;
  setNotificationKey(getObjectID(), this);
  manager_ = rzImageSDK::appManager::create();
  actors_ = rzImageSDK::rzActorManager::create();
  window_ = rzImageSDK::rzRenderWindowBase::create();
  if (manager_ == nullptr || actors_ == nullptr || window_ == nullptr) return false;
  manager_->retain();
  window_->retain();
  manager_->setNotificationKey(getNotificationKey(), this);
  actors_->retain();
  toolBar_ = nullptr;
  toolBarHeight_ = KyUI::isMobileDevice() ? 100 : 80;
  return true;
}

void favoriteView::cleanup() {
  KyUI::KyLayout::cleanup();
  if (manager_ != nullptr) {
    manager_->clearSeries();
    manager_->release();
    manager_ = nullptr;
  }
  sliceViewer_ = nullptr;
  if (actors_ != nullptr) {
    actors_->clear();
    actors_->release();
    actors_ = nullptr;
  }
  if (image_ != nullptr) {
    image_->release();
    image_ = nullptr;
  }
  if (window_ != nullptr) {
    window_->release();
    window_ = nullptr;
  }
  filePath_.clear();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

rzImageSDK::rzActorImage* favoriteView::getImageActor() const {
  return actors_ != nullptr ? actors_->getImageActor() : nullptr;
}

void favoriteView::buildLayout() {
  sliceViewer_ = nullptr;
  for (int id : {kWindowEdited, kRoiSelected}) observe(id, nullptr);
  const ge::Size size = getContentSize();
  toolBar_ = ge::LayoutLoader::getInstance()->createNode(
      KyUI::isMobileDevice() ? "2DFavoriteTool.gsb" : "2DFavoriteToolPC.gsb",
      AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (toolBar_ == nullptr) return;
  toolBar_->setAnchorPoint(ge::Vec2::ZERO);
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
  if (ge::Node* remove = toolBar_->getDescendantByName("btnCmdRemoveROI")) remove->setVisible(false);
}

void favoriteView::showFile(const std::string& path) {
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
  showMessage("");
  const ge::Size size = getContentSize();
  presentImage(image, ge::Rect(0, 0, size.width, size.height - toolBarHeight_));
  resetPresets(image->getSliceInfo(0)->imageKind);
  image->release();
}

rzImageSDK::rzImageData* favoriteView::readImage(const std::string& path) {
  rzImageSDK::rzDcmReader* reader = rzImageSDK::rzDcmReader::create();
  if (reader == nullptr) return nullptr;
  reader->setFileName(path);
  reader->update();
  rzImageSDK::rzImageData* image = reader->getOutput();
  const bool valid = image != nullptr && image->getSliceCount() > 0 && image->getSlice(0) != nullptr;
  if (valid) image->retain();
  reader->release();
  return valid ? image : nullptr;
}

void favoriteView::presentImage(rzImageSDK::rzImageData* image, const ge::Rect& rect) {
  image->retain();
  if (image_ != nullptr) image_->release();
  image_ = image;
  if (sliceViewer_ != nullptr) {
    window_->setVisible(true);
    manager_->setImageData(image, kSingleSliceView);
  } else {
    manager_->setSingleSeries(image, rect, kSingleSliceView);
    sliceViewer_ = manager_->getViewer();
    wireViewer();
  }
  // The multi-viewer is only the scope of the tool bar's commands here: its own views
  // would act on the same data's shared colour table.
  sliceViewer_->removeAllSeries();
  window_->setPosition(rect.origin.x, rect.origin.y);
  window_->setContentSize(rect.size);
  rzImageSDK::rzActorImage* actor = getImageActor();
  if (actor != nullptr) {
    actor->setImageData(image);
    const rzImageSDK::rzSlice* first = image->getSliceInfo(0);
    setWindowLevel(first->windowWidth, first->windowCenter);
  }
  fitCamera();
}

void favoriteView::observe(int messageId, ge::Ref* scope) {
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      this, scope,
      [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
        onNotification(sender, id, data);
      },
      messageId, nullptr);
}

// The first image makes the display and routes the viewer's commands to it.
void favoriteView::wireViewer() {
  addChild(window_, 0);
  actors_->setRenderWindow(window_);
  for (int id : {kWindowInput, kWindowDefault, kOpacityLinear, kOpacityLog, kOpacityLogInverse,
                 kWindowPreset, kClut, kWindowByMouse, kRoiLength, kRoiPoint, kRoiAngle,
                 kRoiCircle, kRoiPolygon, kRoiLabel, kRoiSelect})
    observe(id, sliceViewer_);
}

// The slice faces the camera, row 0 at the top, fitted into the window.
void favoriteView::fitCamera() {
  rzImageSDK::rzActorImage* actor = getImageActor();
  rzImageSDK::rzSlice* slice = actor != nullptr ? actor->getDisplayedSlice() : nullptr;
  if (slice == nullptr) return;
  const ge::Mat4& m = slice->matrix;
  const ge::Vec3 x(m.m[0], m.m[1], m.m[2]), y(m.m[4], m.m[5], m.m[6]), n(m.m[8], m.m[9], m.m[10]);
  const ge::Vec3 origin(m.m[12], m.m[13], m.m[14]);
  const float w = slice->columns * slice->spacingX, h = slice->rows * slice->spacingY;
  const ge::Vec3 centre = origin + x * (w * 0.5f) + y * (h * 0.5f);
  window_->setCameraPosition(centre - n * 1000.0f);
  window_->setCameraLookAt(centre, -y);
  const std::vector<ge::Vec3> corners = {origin, origin + x * w, origin + y * h,
                                         origin + x * w + y * h};
  window_->setZoom(window_->getCamera()->fitZoom(corners));
}

void favoriteView::setWindowLevel(float width, float level) {
  // The image actor windows in output units (its table applies the file's rescale).
  if (rzImageSDK::rzActorImage* actor = getImageActor()) actor->setWindowF(width, level);
}

void favoriteView::getWindowLevel(float* width, float* level) const {
  rzImageSDK::rzActorImage* actor = getImageActor();
  float w = 0, c = 0;
  if (actor != nullptr && image_ != nullptr && image_->getSliceInfo(0) != nullptr)
    actor->getWindowF(&w, &c);
  if (width != nullptr) *width = w;
  if (level != nullptr) *level = c;
}

void favoriteView::showMessage(const std::string& text) {
  showMessageAs(text, "favoriteMsg", 1000);
}

void favoriteView::showMessageAs(const std::string& text, const std::string& name, int zOrder) {
  ge::Node* panel = getChildByName(name);
  if (panel == nullptr) {
    if (text.empty()) return;
    panel = ge::LayoutLoader::getInstance()->createNode(
        "noSupport.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
    if (panel == nullptr) return;
    const ge::Size size = getContentSize(), own = panel->getContentSize();
    addChild(panel, zOrder, name);
    panel->setPosition(ge::Vec2((size.width - own.width) * 0.5f,
                                (size.height - 100 - own.height) * 0.5f + 100));
  }
  if (auto* intro = dynamic_cast<ge::ui::Text*>(panel->getDescendantByName("intro")))
    intro->setString(text);
  panel->setVisible(!text.empty());
  if (sliceViewer_ != nullptr) window_->setVisible(false);
}

void favoriteView::resetPresets(int kind) {
  if (ge::Node* menu = getDescendantByName("windowLevelMenu")) menu->removeFromParent();
  fillPresets(kind);
}

void favoriteView::fillPresets(int kind) {
  presets_.clear();
  std::vector<rzImageSDK::rzWindowPreset> builtIn;
  rzImageSDK::fillWindowPresets(kind, &builtIn);
  for (const rzImageSDK::rzWindowPreset& p : builtIn) presets_.push_back({p.name, p.width, p.level});
}

void favoriteView::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr || sliceViewer_ == nullptr) return;
  ge::Node* play = getDescendantByName("btnCmdPlay");
  const bool playing = play != nullptr && play->getTag() == 2001;
  const std::string& name = button->getName();
  auto post = [this](int id) {
    KyUI::KyNotificationCenter::getInstance()->postNotification(this, id, nullptr, sliceViewer_,
                                                                true);
  };
  auto command = [this](int id) { viewerCommand(id, nullptr); };
  if (name == "btnCmdSend") {
    // Sending is the DICOM send window's, a later piece of work.
    return;
  }
  if (!playing) {
    if (name == "btnCmdAngle") return post(kRoiAngle);
    if (name == "btnCmdPolygon") return post(kRoiPolygon);
    if (name == "btnCmdPoint") return post(kRoiPoint);
    if (name == "btnCmdCircle") return post(kRoiCircle);
    if (name == "btnCmdLine") {
      showRoiMenu(true);
      return placeMenu("roiMenu", button, true);
    }
    if (name == "btnCmdSelection") return command(kSelection);
    if (name == "btnCmdCapture") return capture();
    if (name == "btnCmdRemoveROI") return command(kRoiRemove);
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

// The view's rectangle on the screen (the whole window without a view), in pixels.
void favoriteView::capture() {
  ge::Rect rect(ge::Vec2::ZERO, ge::Director::getInstance()->getWinSize());
  if ((KyUI::isDesktopPlatform() || KyUI::isTabletDevice()) && window_->getParent() != nullptr) {
    const ge::Vec2 origin = window_->convertToWorldSpace(ge::Vec2::ZERO);
    rect = ge::Rect(origin, window_->getContentSize());
  }
  KyUI::captureScreen(false, static_cast<int>(rect.origin.x), static_cast<int>(rect.origin.y),
                      static_cast<int>(rect.size.width), static_cast<int>(rect.size.height), "");
}

void favoriteView::onNotification(ge::Ref* /*sender*/, int messageId,
                                  KyUI::KyNotificationData* data) {
  switch (messageId) {
    case kWindowInput:
      // The window/level editor is the viewers' editor, a later piece of work.
      return;
    case kWindowEdited: {
      if (data == nullptr || data->getObjectId() != getNotificationKey() || sliceViewer_ == nullptr)
        return;
      setWindowLevel(KyUI::UIJson::getJsonFloat(data->getString(), "ww", 0),
                     KyUI::UIJson::getJsonFloat(data->getString(), "wl", 0));
      viewerCommand(kWindowApply, nullptr);
      return;
    }
    case kRoiSelected:
      // No measurement is selectable until the viewer's measurement tools come.
      if (ge::Node* remove = getDescendantByName("btnCmdRemoveROI")) remove->setVisible(false);
      return;
    default:
      viewerCommand(messageId, data);
  }
}

// What the viewer does with the commands of the tool bar and its menus.
void favoriteView::viewerCommand(int messageId, KyUI::KyNotificationData* data) {
  rzImageSDK::rzActorImage* actor = getImageActor();
  if (actor == nullptr || image_ == nullptr) return;
  const std::string value = data != nullptr ? data->getString() : std::string();
  switch (messageId) {
    case kWindowPreset:
      setWindowLevel(KyUI::UIJson::getJsonFloat(value, "ww", 0),
                     KyUI::UIJson::getJsonFloat(value, "wl", 0));
      break;
    case kWindowDefault: {
      const rzImageSDK::rzSlice* first = image_->getSliceInfo(0);
      setWindowLevel(first->windowWidth, first->windowCenter);
      break;
    }
    case kClut:
      if (unsigned char* rgb = rzImageSDK::rzClut::readClutPlist(value)) {
        actor->setClutColors(rgb);
        std::free(rgb);
      }
      break;
    case kOpacityLinear:
    case kOpacityLog:
    case kOpacityLogInverse:
      actor->setRampMode(messageId - kOpacityLinear);
      break;
    case kFlipX:
      window_->flipHorizontal();
      break;
    case kFlipY:
      window_->flipVertical();
      break;
    default:
      break;  // mouse modes and measurements: the two-dimensional viewer's
  }
}
