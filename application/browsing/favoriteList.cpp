/*
 * Builds the two favourites screens: one with the list beside a viewing area, and one with the
 * list alone, which opens a chosen capture outside itself. The helpers in the unnamed namespace do
 * the shared work of loading the layout, wiring the controls, making the list and the note editor,
 * and handling the events that both classes forward to them. A choice travels from the list's
 * select callback to onItemChosen, which branches on the capture type. Both panels register with
 * the notification centre under their own pointer and take that registration back in cleanup.
 */
#include "application/browsing/favoriteList.h"

#include <algorithm>

#include "application/browsing/favoriteView.h"
#include "application/browsing/favoriteViewPhone.h"
#include "application/dicomDB.h"
#include "application/notes/captureList.h"
#include "application/notes/editMsg.h"
#include "application/notes/spriteView.h"
#include "application/shell/AppConfig.h"
#include "application/shell/statApplication.h"
#include "engine/2d/Scene.h"
#include "engine/actions/TransitionFlip.h"
#include "engine/2d/Sprite.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Layout.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KySpriteView.h"

namespace {

constexpr int kEventOpened = 13;
constexpr int kEventClosed = 14;

void record(int event) {
  // The event is dropped when there is no statistics object, so callers need no check of their
  // own, even during teardown.
  if (statApplication* stats = statApplication::getInstance()) stats->addEvent(event, "");
}

// The layout with the window's (or panel's) size, its language texts applied.
ge::Node* loadRoot(const std::string& file, const ge::Size& size) {
  // The size is set before doLayout so that the layout pass works with the final dimensions. A
  // null result means the layout could not be loaded, and both callers then leave the panel empty.
  ge::Node* root = ge::LayoutLoader::getInstance()->createNode(
      file, AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (root == nullptr) return nullptr;
  root->setContentSize(size);
  ge::ui::Helper::doLayout(root);
  AppConfig::getInstance()->applyLanguage(root, "");
  return root;
}

// "btnShare", "btnRemove", "goBack" and "chkAll" of either panel.
template <class Panel>
void wireControls(ge::Node* root, Panel* panel) {
  // A control missing from the layout is skipped, so the same code serves layouts with different
  // buttons. The listeners hold a plain panel pointer; both callers have already added the root to
  // that panel.
  for (const char* name : {"btnShare", "btnRemove", "goBack"}) {
    auto* button = dynamic_cast<ge::ui::Button*>(root->getDescendantByName(name));
    if (button == nullptr) continue;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([panel](ge::Ref* sender) { panel->onButton(sender); });
  }
  if (auto* all = dynamic_cast<ge::ui::CheckBox*>(root->getDescendantByName("chkAll"))) {
    all->addEventListener([panel](ge::Ref* sender, ge::ui::CheckBox::EventType type) {
      panel->onSelectAll(sender, static_cast<int>(type));
    });
    all->setSelected(false);
  }
}

// The panel is passed as the observer, the same pointer that cleanup later gives to
// removeObserver. That pairing matters because the lambda holds the panel without retaining it.
template <class Panel>
void observeCaptures(Panel* panel) {
  for (int id : {dicomDBMessage::kImageFavoriteAdded, dicomDBMessage::kDicomFavoriteAdded})
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        panel, nullptr,
        [panel](ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) {
          panel->onNotification(sender, messageId, data);
        },
        id, nullptr);
}

// The list in the root at the rectangle, reporting chosen captures to `chosen`.
captureList* makeRows(ge::Node* root, const ge::Rect& rect, const captureList::SelectCallback& chosen) {
  captureList* rows = captureList::create();
  if (rows == nullptr) return nullptr;
  rows->setPosition(rect.origin);
  rows->setContentSize(rect.size);
  rows->loadFavorites();
  rows->setSelectCallback(chosen);
  // The root takes the list as its child. The pointer returned to the panel is not retained there,
  // so it is only good while the root keeps the list.
  root->addChild(rows);
  return rows;
}

// The note editor at the panel's origin, over the rest.
editMsg* makeEditor(ge::Node* panel, const ge::Size& size) {
  editMsg* editor = editMsg::create();
  if (editor == nullptr) return nullptr;
  editor->setPosition(ge::Vec2::ZERO);
  editor->setAnchorPoint(ge::Vec2::ZERO);
  // The root is added at the default order, so 1000 keeps the editor in front of it whichever of
  // the two is added first.
  editor->setLocalZOrder(1000);
  editor->setContentSize(size);
  editor->buildLayout();
  panel->addChild(editor);
  return editor;
}

// Tells the buttons apart by their layout names. "goBack" works even when the list could not be
// made; sharing and removing need the list.
void listButton(captureList* rows, ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  const std::string& name = button->getName();
  if (name == "goBack") {
    ge::Director::getInstance()->popScene(0);
  } else if (rows != nullptr && name == "btnShare") {
    rows->exportSelected();
  } else if (rows != nullptr && name == "btnRemove") {
    rows->removeSelected();
  }
}

// The new state is read from the box itself, which is why the panels ignore the event value they
// are handed.
void selectAll(captureList* rows, ge::Ref* sender) {
  auto* box = dynamic_cast<ge::ui::CheckBox*>(sender);
  if (rows != nullptr && box != nullptr) rows->selectAll(box->isSelected());
}

// Turns a notification into a list row, with its string, integer and float passed on in that
// order. One without a string is ignored, and so is a message id other than the two observed.
void addCaptureRow(captureList* rows, int messageId, KyUI::KyNotificationData* data) {
  if (rows == nullptr || data == nullptr || data->getString().empty()) return;
  if (messageId == dicomDBMessage::kImageFavoriteAdded)
    rows->addImageRow(data->getString(), data->getIntValue(), data->getFloatValue());
  else if (messageId == dicomDBMessage::kDicomFavoriteAdded)
    rows->addDicomRow(data->getString(), data->getIntValue(), data->getFloatValue());
}

}  // namespace

ge::Scene* favoriteList::createScene(const screenLinks& links) {
  ge::Scene* scene = ge::Scene::create();
  favoriteList* panel = create(links);
  // If either object is missing, nothing is joined. The panel is already autoreleased by create,
  // so it needs no delete here.
  if (scene == nullptr || panel == nullptr) return nullptr;
  scene->addChild(panel);
  scene->enableEscapeToClose();
  return scene;
}

favoriteList* favoriteList::create(const screenLinks& links) {
  auto* panel = new favoriteList(links);
  if (!panel->init()) {
    // Deleting runs the destructor and with it cleanup, so cleanup has to cope with a panel whose
    // init stopped early.
    delete panel;
    return nullptr;
  }
  panel->autorelease();
  return panel;
}

// Going records event 14 in cleanup, which the destructor runs once more.
favoriteList::~favoriteList() { favoriteList::cleanup(); }

// Fails only when the base class does. If the layout cannot be loaded it still returns true with
// an empty panel: the child pointers stay null and no observer is registered, which is why the
// handlers check each pointer before use.
bool favoriteList::init() {
  if (!KyUI::KyLayout::init()) return false;
  record(kEventOpened);
  listWidth_ = kListWidth;
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  const float W = win.width, H = win.height;
  ge::Node* root = loadRoot(KyUI::isDesktopPlatform() ? "favoriteViewPC.gsb" : "favoriteView.gsb", win);
  if (root == nullptr) return true;
  addChild(root);
  // The viewer's render window is drawn before the panels: the root's own colour would
  // cover it, so only the list column keeps one.
  if (auto* layout = dynamic_cast<ge::ui::Layout*>(root))
    layout->setBackGroundColorType(ge::ui::Layout::BackGroundColorType::NONE);
  const float B = KyUI::isDesktopPlatform() ? 100 : 50;
  // The editor fills the strip of height B under the list, and T is kept free above it. With B =
  // 100, T = 80 and a window 800 high, the list starts at 100 and is 620 high.
  editor_ = makeEditor(this, ge::Size(static_cast<float>(listWidth_), B));
  const float T = KyUI::isMobileDevice() ? 100 : 80;
  favoriteRows_ = makeRows(root, ge::Rect(0, B, listWidth_, H - T - B),
                           [this](const std::string& path, int type) { onItemChosen(path, type); });
  wireControls(root, this);
  viewer_ = favoriteView::create(links_);
  if (viewer_ != nullptr) {
    viewer_->setPosition(ge::Vec2(listWidth_, 0));
    // The size has to be set before buildLayout, which places the tool bar from the content size.
    // In a window 1280 wide the viewer gets 880. It stays hidden until a DICOM capture is chosen.
    viewer_->setContentSize(ge::Size(W - listWidth_, H));
    root->addChild(viewer_);
    viewer_->setVisible(false);
    viewer_->buildLayout();
  }
  pictureView_ = KyUI::KySpriteView::create();
  if (pictureView_ != nullptr) {
    pictureView_->setContentSize(ge::Size(W - listWidth_, H));
    pictureView_->setAnchorPoint(ge::Vec2::ZERO);
    pictureView_->setPosition(ge::Vec2(listWidth_, 0));
    pictureView_->prepareView();
    root->addChild(pictureView_);
  }
  background_ = ge::Sprite::createWithSpriteFrameName("chat/favoritebk.png");
  if (background_ != nullptr) {
    // The low order draws the picture behind the root's other children, so any part that reaches
    // past the viewing area lies under the list.
    root->addChild(background_, -200);
    background_->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    background_->setPosition(ge::Vec2(listWidth_ + (W - listWidth_) * 0.5f, H * 0.5f));
    const ge::Size frame = background_->getContentSize();
    // The larger ratio makes the picture cover the whole area while keeping its proportions. For
    // an 880 by 800 area and a 440 by 200 frame the ratios are 2 and 4, so 4 is used and the width
    // overflows. The test prevents a division by zero.
    if (frame.width > 0 && frame.height > 0)
      background_->setScale(std::max((W - listWidth_) / frame.width, H / frame.height));
  }
  observeCaptures(this);
  return true;
}

// This records event 14 in addition to the record made in cleanup, so one visit can log it more
// than once and the count of events is not a count of visits.
void favoriteList::onExit() {
  KyUI::KyLayout::onExit();
  record(kEventClosed);
}

void favoriteList::cleanup() {
  KyUI::KyLayout::cleanup();
  // The registered lambdas hold this panel's plain pointer, so they must be gone before the panel
  // is destroyed. The destructor's call covers a panel that is deleted without the engine having
  // cleaned it up.
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  record(kEventClosed);
}

// Switches the right side between the picture view with its background and the DICOM viewer,
// hiding one when the other is shown. Any other type leaves the display as it was.
void favoriteList::onItemChosen(const std::string& path, int type) {
  if (type == captureList::kJpeg) {
    if (background_ != nullptr) background_->setVisible(true);
    if (pictureView_ != nullptr) {
      pictureView_->setVisible(true);
      pictureView_->setImage(path, KyUI::KySpriteView::kImageFile);
    }
    if (viewer_ != nullptr) viewer_->setVisible(false);
  } else if (type == captureList::kDicom) {
    if (pictureView_ != nullptr) pictureView_->setVisible(false);
    if (background_ != nullptr) background_->setVisible(false);
    if (viewer_ != nullptr) {
      viewer_->setVisible(true);
      viewer_->showFile(path);
    }
  }
}

// These handlers are the targets of the lambdas set up in init. They pass the list on even when it
// is null, because the shared functions test for that.
void favoriteList::onButton(ge::Ref* sender) { listButton(favoriteRows_, sender); }
void favoriteList::onSelectAll(ge::Ref* sender, int) { selectAll(favoriteRows_, sender); }
void favoriteList::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  addCaptureRow(favoriteRows_, messageId, data);
}

ge::Scene* favoriteListPhone::createScene(const screenLinks& links) {
  ge::Scene* scene = ge::Scene::create();
  favoriteListPhone* panel = create(links);
  if (scene == nullptr || panel == nullptr) return nullptr;
  // buildLayout takes its measures from the content size, so the size must be set first. Code that
  // uses create directly has to do both steps itself, as init does not build anything here.
  panel->setContentSize(ge::Director::getInstance()->getWinSize());
  panel->buildLayout();
  scene->addChild(panel);
  scene->enableEscapeToClose();
  return scene;
}

favoriteListPhone* favoriteListPhone::create(const screenLinks& links) {
  auto* panel = new favoriteListPhone(links);
  if (!panel->init()) {
    delete panel;
    return nullptr;
  }
  panel->autorelease();
  return panel;
}

// Virtual dispatch in a destructor cannot reach a derived class, so the qualified call spells out
// which cleanup runs.
favoriteListPhone::~favoriteListPhone() { favoriteListPhone::cleanup(); }

// Meant to run once per panel, since each call adds another root and editor and registers the
// observers again. The bottom 80 points belong to the editor and T to the top: at a height of 800
// the list gets 640 in the Android phone layout and 620 otherwise.
void favoriteListPhone::buildLayout() {
  record(kEventOpened);
  const ge::Size size = getContentSize();
  const bool android = KyUI::isAndroidPlatform() && KyUI::isMobileLayout();
  const float T = android ? 80 : 100;
  ge::Node* root = loadRoot(android ? "favoriteList_android.gsb" : "favoriteList.gsb", size);
  if (root == nullptr) return;
  addChild(root);
  editor_ = makeEditor(this, ge::Size(size.width, 80));
  favoriteRows_ = makeRows(root, ge::Rect(0, 80, size.width, size.height - T - 80),
                           [this](const std::string& path, int type) { onItemChosen(path, type); });
  wireControls(root, this);
  observeCaptures(this);
}

void favoriteListPhone::refresh() {
  // Does nothing before buildLayout has made the list, or when the layout could not be loaded.
  if (favoriteRows_ != nullptr) favoriteRows_->reload();
}

void favoriteListPhone::onExit() {
  KyUI::KyLayout::onExit();
  record(kEventClosed);
}

void favoriteListPhone::cleanup() {
  KyUI::KyLayout::cleanup();
  // Ends the registration made by buildLayout; without it the centre would keep lambdas that point
  // to a destroyed panel.
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  record(kEventClosed);
}

// A chosen capture opens over the list: a picture in a scene of its own, a DICOM capture in
// the favourite view for phones.
void favoriteListPhone::onItemChosen(const std::string& path, int type) {
  if (type == captureList::kJpeg) {
    spriteViewScene* scene = spriteViewScene::create();
    if (scene == nullptr) return;
    // The picture view is found by its tag inside the new scene. If it is not there, the scene is
    // still pushed, without an image.
    if (auto* picture = dynamic_cast<KyUI::KySpriteView*>(
            scene->getDescendantByTag(spriteViewScene::kSpriteViewTag)))
      picture->setImage(path, KyUI::KySpriteView::kImageFile);
    ge::Director::getInstance()->pushScene(ge::TransitionFlipX::create(0.5f, scene));
  } else if (type == captureList::kDicom) {
    // Here createScene hands back the view and not a scene, and this branch pushes nothing itself;
    // it only gives the view its file.
    if (favoriteViewPhone* view = favoriteViewPhone::createScene(links_)) view->showFile(path);
  }
}

void favoriteListPhone::onButton(ge::Ref* sender) { listButton(favoriteRows_, sender); }
void favoriteListPhone::onSelectAll(ge::Ref* sender, int) { selectAll(favoriteRows_, sender); }
void favoriteListPhone::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  addCaptureRow(favoriteRows_, messageId, data);
}
