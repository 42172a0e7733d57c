/*
 * Keeps a row of buttons over the current view and turns clicks on them into notifications.
 * setMode must come first, as it creates the buttons that attachToView then looks up by name,
 * places and shows. The current view is retained through setCurrentView and supplies the object id
 * that onButton sends. The maximise button takes its picture from the answering notification,
 * while the link button switches its own picture at once.
 */
#include "application/viewtools/quickTool.h"

#include <string>

#include "engine/ui/Button.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"

namespace {

enum : int {
  kMsgInfo = 2031,
  kMsgCapture = 2032,
  kMsgMaximise = 9140,
  kMsgMaximised = 9141,
  kMsgLink = 9142,
  kMsgFavorite = 9143,
};

constexpr int kButtonZ = 500;
constexpr float kButtonScale = 0.5f;
constexpr float kStep = 30;

struct ButtonSpec {
  const char* name;
  const char* image;
};
const ButtonSpec kButtons[] = {{"max", "res/fullscreen.png"},
                               {"favorite", "res/favoriteBlue.png"},
                               {"capture", "res/cameraBlue.png"},
                               {"info", "res/dcmInfoBlue.png"},
                               {"link", "res/link.png"}};

// One picture serves the normal, pressed and disabled states. PLIST means the name is that of a
// sprite frame in the cache, not a file path.
void setImages(ge::ui::Button* button, const std::string& frame) {
  button->loadTextures(frame, frame, frame, ge::ui::Widget::TextureResType::PLIST);
}

}  // namespace

quickTool* quickTool::create() { return KyUI::initAutoreleased(new (std::nothrow) quickTool()); }

// Repeats the work of cleanup for a bar destroyed without it; after cleanup there is no view left
// to release.
quickTool::~quickTool() {
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  setCurrentView(nullptr);
}

bool quickTool::init() {
  if (!ge::Node::init()) return false;
  mode_ = 0;
  currentView_ = nullptr;
  // Observed without a scope, so states of other viewer scenes arrive too; onMaximizeState sorts
  // them out by key.
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      this, nullptr,
      [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
        onMaximizeState(sender, id, data);
      },
      kMsgMaximised, nullptr);
  return true;
}

void quickTool::cleanup() {
  ge::Node::cleanup();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  // The buttons are held only by the node tree, so these pointers must not outlive their time as
  // children.
  buttons_.clear();
  setCurrentView(nullptr);
}

// Held until the bar lets it go: a view is freed as it leaves its viewer, before its
// removal notice (9138) reaches the bar, which then still asks it for its id.
void quickTool::setCurrentView(ge::Node* view) {
  if (view == currentView_) return;
  if (view != nullptr) view->retain();
  if (currentView_ != nullptr) currentView_->release();
  currentView_ = view;
}

// Leaves new buttons unplaced until the next attachToView. A fresh bar has mode 0 and no buttons,
// so asking for mode 0 changes nothing.
void quickTool::setMode(int mode) {
  if (mode == mode_) return;
  for (ge::ui::Button* button : buttons_) button->removeFromParentAndCleanup(true);
  buttons_.clear();
  mode_ = mode;
  for (const ButtonSpec& spec : kButtons) {
    const std::string name = spec.name;
    // Modes 2 and 3 have no favourite button, which is why attachToView moves the later buttons
    // one step to the left there.
    if (name == "favorite" && (mode == 2 || mode == 3)) continue;
    ge::ui::Button* button =
        ge::ui::Button::create(spec.image, "", "", ge::ui::Widget::TextureResType::PLIST);
    if (button == nullptr) continue;
    addChild(button);
    button->setAnchorPoint(ge::Vec2::ZERO);
    buttons_.push_back(button);
    button->setName(name);
    button->setLocalZOrder(kButtonZ);
    button->setScale(kButtonScale);
    button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
  }
}

void quickTool::setWindowRect(float x, float y, float width, float height) {
  windowRect_[0] = x;
  windowRect_[1] = y;
  windowRect_[2] = width;
  windowRect_[3] = height;
}

// A null view only drops the current one; the bar's visibility is left alone.
void quickTool::attachToView(ge::Node* view, bool linked) {
  setCurrentView(view);
  if (view == nullptr) return;
  setContentSize(view->getContentSize());
  setAnchorPoint(ge::Vec2::ZERO);
  const ge::Mat4 world = view->getNodeToWorldTransform();
  // Elements 12 and 13 of the matrix are its translation, the view's lower left corner in world
  // coordinates. They are used as a position inside the parent, so the parent's origin must
  // coincide with the world's.
  setPosition(ge::Vec2(world.m[12], world.m[13] + 5));

  const float w = getContentSize().width;
  // Room for five steps of 30 in mode 1 and four otherwise, less a margin of 5. For a view 512
  // wide, mode 1 starts at 357 and puts link at 477; mode 2 starts at 387 and also ends with link
  // at 477.
  const int x0 = static_cast<int>(w - (mode_ == 1 ? 150 : 120) - 5);
  auto place = [this](const char* name, float x) {
    if (ge::Node* button = getChildByName(name)) button->setPosition(ge::Vec2(x, 0));
  };
  place("max", x0);
  place("capture", x0 + kStep);
  if (mode_ == 1) {
    place("favorite", x0 + 2 * kStep);
    place("info", x0 + 3 * kStep);
    place("link", x0 + 4 * kStep);
  } else {
    place("info", x0 + 2 * kStep);
    if (mode_ == 2) place("link", x0 + 3 * kStep);
  }
  if (mode_ == 1 || mode_ == 2) {
    if (auto* link = dynamic_cast<ge::ui::Button*>(getChildByName("link"))) {
      // The link state lives in the button's user string; onButton reads it back from there.
      link->setUserString(linked ? "1" : "0");
      setImages(link, linked ? "res/link.png" : "res/unlink.png");
    }
  }
  setVisible(true);
}

void quickTool::relayoutForView(ge::Node* view, bool linked) {
  if (view != nullptr && view == currentView_) attachToView(view, linked);
}

// Compared by id, so a notice about a view that is no longer current leaves the bar as it is.
void quickTool::hideForView(int objectId) {
  if (currentView_ == nullptr || currentView_->getObjectID() != objectId) return;
  setVisible(false);
  setCurrentView(nullptr);
}

void quickTool::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  // 0 stands for no current view.
  const int viewId = currentView_ != nullptr ? currentView_->getObjectID() : 0;
  const std::string& name = button->getName();
  auto* data = new KyUI::KyNotificationData();
  data->setNotificationKey(getNotificationKey(), nullptr);
  int message = 0;
  if (name == "link") {
    const bool linked = button->getUserString() == "1";
    // Sends the state wanted, not the present one: a linked view sends 0. Text and picture change
    // before any receiver has acted, and the next attachToView sets them again from its argument.
    data->setIntValue(linked ? 0 : 1);
    button->setUserString(linked ? "0" : "1");
    setImages(button, linked ? "res/unlink.png" : "res/link.png");
    data->setObjectId(viewId);
    message = kMsgLink;
  } else if (name == "info") {
    message = kMsgInfo;
  } else if (name == "favorite") {
    data->setObjectId(viewId);
    message = kMsgFavorite;
  } else if (name == "capture") {
    message = kMsgCapture;
  } else if (name == "max") {
    std::string text;
    KyUI::UIJson::setJsonFloat(text, "x", windowRect_[0], false);
    KyUI::UIJson::setJsonFloat(text, "y", windowRect_[1], false);
    KyUI::UIJson::setJsonFloat(text, "w", windowRect_[2], false);
    KyUI::UIJson::setJsonFloat(text, "h", windowRect_[3], false);
    data->setString(text);
    data->setObjectId(viewId);
    // Only this message carries the key object along with the key.
    data->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
    message = kMsgMaximise;
  }
  // A button with an unknown name posts nothing, yet the data is still released below.
  if (message != 0)
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, message, data, nullptr,
                                                                true);
  data->release();
}

// A value below 1 means not maximised and brings back the picture for entering full screen.
void quickTool::onMaximizeState(ge::Ref*, int, KyUI::KyNotificationData* data) {
  if (data == nullptr || data->getNotificationKey() != getNotificationKey()) return;
  auto* max = dynamic_cast<ge::ui::Button*>(getChildByName("max"));
  if (max == nullptr) return;
  setImages(max, data->getIntValue() < 1 ? "res/fullscreen.png" : "res/fullscreen_exit.png");
}
