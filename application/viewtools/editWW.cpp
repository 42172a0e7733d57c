/*
 * Builds an editor in which a window width, a level and the two bounds derived from them can be
 * typed, and posts the accepted width and level as a notification. Both create functions make the
 * editor, call init to load the layout and setupControls to put the text fields into it. Each
 * insertion or deletion then runs onTextChanged, which recomputes the other pair of fields. The
 * buttons lead through onButton to applyValues and close, and closeByPop_ decides there whether a
 * scene is popped or a node removed. The fields themselves hold the values; there is no separate
 * copy.
 */
#include "application/viewtools/editWW.h"

#include <cstdio>
#include <cstdlib>

#include "application/shell/AppConfig.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyStringFunctions.h"
#include "application/viewtools/viewToolShared.h"

namespace {

using viewtools::removeLater;

constexpr int kMsgWindowLevel = 9030;
constexpr float kFieldWidth = 150;
constexpr int kMaxCharacters = 10;

// The bounds computed from two floats have at most 39 digits, so 64 bytes hold them with sign and
// terminator.
std::string wholeNumber(double value) {
  char text[64];
  snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// Removes the node at the end of this frame's work: it may be inside its own handlers.

}  // namespace

editWW::~editWW() = default;

// A layout that cannot be loaded is no failure here: the editor then exists without content,
// setupControls stops at the missing root, and field() finds nothing.
bool editWW::init() {
  if (!ge::Node::init()) return false;
  closeByPop_ = false;
  notificationKeyObject_ = nullptr;
  setName("editWW_view");
  ge::Node* layout = ge::LayoutLoader::getInstance()->createNode(
      "editWW.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (layout == nullptr) return true;
  setControlNode(layout);
  addChild(layout);
  setContentSize(layout->getContentSize());
  // setupControls and createWindow look the root up by this name, so it must be set before either
  // of them runs.
  layout->setName("editWW.gsb");
  return true;
}

void editWW::cleanup() {
  ge::Node::cleanup();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

// Null when the name is absent or belongs to another kind of node. Callers rely on this: a missing
// field reads as 0 and writing to it is skipped.
KyUI::KyTextField* editWW::field(const char* name) {
  return dynamic_cast<KyUI::KyTextField*>(getDescendantByName(name));
}

// Needs the layout from init. The layout holds only placeholder nodes for the fields; each text
// field is created next to its placeholder and named so that field() can find it.
void editWW::setupControls() {
  for (const char* name : {"btn_back", "btn_cancel"}) {
    if (auto* button = dynamic_cast<ge::ui::Button*>(getDescendantByName(name))) {
      button->setLocalZOrder(1);
      button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    }
  }
  ge::Node* root = getDescendantByName("editWW.gsb");
  if (root == nullptr) return;
  // 20-point figures on the desktop (15 drew them 8.5 pixels high in the default window).
  const int gap = AppConfig::getInstance()->usesPortraitLayout() ? 30 : 20;
  const ge::Color4B& theme = AppConfig::getInstance()->getThemeColor().highlight;
  const ge::Color3B colour(theme.r, theme.g, theme.b);
  struct Row {
    const char* holder;
    const char* prompt;
    const char* name;
  };
  const Row rows[] = {{"editWW_window", "editWWPrompt", "editWW"},
                      {"editWW_level", "editWLPrompt", "editWL"},
                      {"editWW_min", "editMinPrompt", "editMin"},
                      {"editWW_max", "editMaxPrompt", "editMax"}};
  for (const Row& row : rows) {
    ge::Node* holder = root->getDescendantByName(row.holder);
    // The name test keeps a repeated call from adding a second field over the first.
    if (holder == nullptr || getDescendantByName(row.name) != nullptr) continue;
    KyUI::KyTextField* text = createTextField(AppConfig::getInstance()->getText(row.prompt),
                                              ge::Vec2::ZERO, gap, ge::Vec2(0, 0.5f));
    if (text == nullptr) continue;
    root->addChild(text, holder->getLocalZOrder() + 1);
    // gap serves as font size, as distance from the placeholder and, with 4 added, as field
    // height: 20 gives a field 24 high, 30 gives one 34 high.
    text->setPosition(ge::Vec2(holder->getPositionX() + gap, holder->getPositionY()));
    text->setContentSize(ge::Size(kFieldWidth, static_cast<float>(gap + 4)));
    // The touch area is 60 high, more than the field itself, so touches somewhat off the text
    // still count.
    text->setTouchRect(ge::Rect(0, 0, kFieldWidth, 60));
    text->setPlaceHolderFontSize(gap);
    text->setTextColor(colour);
    text->setMaxLength(kMaxCharacters);
    text->setInputMode(KyUI::KyTextField::kSignedDecimal);
    text->setName(row.name);
    text->addEventListener(
        [this](ge::Ref* sender, KyUI::KyTextField::EventType type) { onTextChanged(sender, type); });
  }
}

// Width and level determine the bounds, and the bounds determine width and level. Only the pair
// not being typed in is written, so the user's own text is never reformatted under the cursor.
void editWW::onTextChanged(ge::Ref* sender, KyUI::KyTextField::EventType type) {
  if (type != KyUI::KyTextField::EventType::INSERT_TEXT &&
      type != KyUI::KyTextField::EventType::DELETE_BACKWARD)
    return;
  KyUI::KyTextField *width = field("editWW"), *level = field("editWL"), *low = field("editMin"),
                    *high = field("editMax");
  auto read = [](KyUI::KyTextField* f) { return f != nullptr ? atof(f->getString().c_str()) : 0.0; };
  auto write = [](KyUI::KyTextField* f, double value) {
    if (f != nullptr) f->setString(KyUI::formatFloat(4, static_cast<float>(value)));
  };
  // All four are read before anything is written. atof gives 0 for an empty field or a lone minus
  // sign, which is common halfway through typing.
  const double w = read(width), l = read(level), a = read(low), b = read(high);
  auto* node = dynamic_cast<ge::Node*>(sender);
  const std::string name = node != nullptr ? node->getName() : "";
  if (name == "editWW" || name == "editWL") {
    // Width 400 and level 40 give the bounds -160 and 240. With a width of zero or less the bounds
    // keep their last text.
    if (w > 0) {
      write(low, l - w / 2);
      write(high, w / 2 + l);
    }
  } else if (name == "editMin" || name == "editMax") {
    // The reverse way: -160 and 240 give width 400 and level 400 / 2 - 160 = 40. While the bounds
    // are equal or crossed, width and level stay as they were, and applyValues has to catch
    // crossed bounds.
    if (b > a) {
      write(width, b - a);
      write(level, (b - a) / 2 + a);
    }
  }
}

// Has an effect only after setupControls has made the fields. Width 350 and level 40 fill the
// bounds with -135 and 215.
void editWW::setWindowLevel(float width, float level) {
  const double w = width, l = level;
  auto set = [this](const char* name, double value) {
    if (KyUI::KyTextField* f = field(name)) f->setString(wholeNumber(value));
  };
  set("editWW", w);
  set("editWL", l);
  set("editMin", l - w * 0.5);
  set("editMax", w * 0.5 + l);
}

// Only width and level are sent; the bounds are read just to be checked. Nothing is posted unless
// both checks pass.
bool editWW::applyValues() {
  auto read = [this](const char* name) {
    KyUI::KyTextField* f = field(name);
    return static_cast<float>(f != nullptr ? atof(f->getString().c_str()) : 0.0);
  };
  const float w = read("editWW"), l = read("editWL"), a = read("editMin"), b = read("editMax");
  // Written as a negation so that a NaN, which atof can return, is refused together with zero,
  // negative and empty widths.
  if (!(w > 0)) {
    showMessage(AppConfig::getInstance()->getText("editWWError"), 1.5f);
    return false;
  }
  // Crossed bounds can stand beside a valid older width, because onTextChanged ignores them. Equal
  // bounds pass this test.
  if (a > b) {
    showMessage(AppConfig::getInstance()->getText("editMinMaxError"), 1.5f);
    return false;
  }
  auto* data = new KyUI::KyNotificationData();
  std::string text;
  setJsonFloat(text, "ww", w, false);
  setJsonFloat(text, "wl", l, false);
  data->setString(text);
  data->setNotificationKey(getNotificationKey(), nullptr);
  KyUI::KyNotificationCenter::getInstance()->postNotification(this, kMsgWindowLevel, data, nullptr,
                                                              false);
  // Gives up the reference that came with new; the posting is over for this method.
  data->release();
  return true;
}

// btn_back accepts just as btnCmd does, and a refused entry leaves the editor open. Only
// btn_cancel closes without applying.
void editWW::onButton(ge::Ref* sender) {
  auto* node = dynamic_cast<ge::Node*>(sender);
  if (node == nullptr) return;
  const std::string& name = node->getName();
  if (name == "btn_back" || name == "btnCmd") {
    if (applyValues()) close();
  } else if (name == "btn_cancel") {
    close();
  }
}

// Usually reached from a click on a button inside the node to be removed, hence removeLater
// instead of a direct removal. The answer is true even when there was nothing to remove.
bool editWW::close() {
  if (closeByPop_) {
    ge::Director::getInstance()->popScene(0);
    return true;
  }
  if (auto* window = dynamic_cast<KyUI::KyResponseWindow*>(getParent())) {
    if (window->getParent() != nullptr) removeLater(window);
    return true;
  }
  if (getParent() != nullptr) removeLater(this);
  return true;
}

// Null only when the window itself cannot be made. If the editor fails, the caller gets a window
// without one, so looking up the editor by name can find nothing.
KyUI::KyResponseWindow* editWW::createWindow() {
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  if (window == nullptr) return nullptr;
  auto* editor = new (std::nothrow) editWW();
  if (editor == nullptr || !editor->init()) {
    delete editor;
    return window;
  }
  editor->autorelease();
  editor->enableEscapeToClose();
  editor->setupControls();
  window->addChild(editor);
  const ge::Size size = window->getContentSize();
  if (ge::Node* root = editor->getDescendantByName("editWW.gsb")) {
    // Anchored at its top centre, the layout hangs from the upper edge: in a window of 800 by 600
    // it sits at (400, 600) on the desktop and at (400, 570) elsewhere.
    root->setAnchorPoint(ge::Vec2(0.5f, 1));
    const float top = KyUI::isDesktopPlatform() ? 0 : 30;
    root->setPosition(ge::Vec2(size.width / 2, size.height - top));
    AppConfig::getInstance()->applyLanguage(root, "editWW");
  }
  window->setAnchorPoint(ge::Vec2::ZERO);
  window->setPosition(ge::Vec2::ZERO);
  window->stackChildrenZOrder();
  return window;
}

// Returns the scene with as much as could be built: without a frame it is empty, without an editor
// it has only the frame and its back button. The caller positions nothing.
ge::Scene* editWW::createScene() {
  editWWScene* scene = editWWScene::create();
  if (scene == nullptr) return nullptr;
  scene->enableEscapeToClose();
  float title = 100;
  std::string frameFile = "bkScene.gsb";
  if (KyUI::isAndroidPlatform() && KyUI::isMobileLayout()) {
    frameFile = "bkScene_android.gsb";
    title = 80;
  }
  ge::Node* frame = ge::LayoutLoader::getInstance()->createNode(
      frameFile, AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (frame == nullptr) return scene;
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  frame->setTag(100);
  // The size must be set before doLayout, which arranges the frame's parts from it.
  frame->setContentSize(win);
  ge::ui::Helper::doLayout(frame);
  scene->addChild(frame);
  if (auto* back = dynamic_cast<ge::ui::Button*>(frame->getDescendantByName("goBack")))
    back->addClickEventListener([scene](ge::Ref*) { scene->close(); });
  auto* editor = new (std::nothrow) editWW();
  if (editor == nullptr || !editor->init()) {
    delete editor;
    return scene;
  }
  editor->autorelease();
  // From here on close() pops the scene; without it, accepting would only remove the editor and
  // leave an empty scene.
  editor->closeByPop_ = true;
  // This button belongs to the frame, outside the editor, so setupControls cannot reach it. The
  // captured editor is not retained by the listener; it lives as a child of the same frame.
  if (auto* command = dynamic_cast<ge::ui::Button*>(frame->getDescendantByName("btnCmd"))) {
    command->setVisible(true);
    command->addClickEventListener([editor](ge::Ref* sender) { editor->onButton(sender); });
  }
  frame->addChild(editor);
  editor->setAnchorPoint(ge::Vec2::ZERO);
  // Places the editor's top edge directly under the title bar: with a window 1000 high, a title of
  // 100 and an editor of 300, y is 600.
  editor->setPosition(ge::Vec2(0, win.height - title - editor->getContentSize().height));
  AppConfig::getInstance()->applyLanguage(editor, "editWW");
  editor->setupControls();
  return scene;
}

editWWScene* editWWScene::create() {
  return KyUI::initAutoreleased(new (std::nothrow) editWWScene());
}

editWWScene::~editWWScene() = default;

bool editWWScene::close() {
  ge::Director::getInstance()->popScene(0);
  return true;
}
