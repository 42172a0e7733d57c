/*
 * Asks for a line of search text in a window over the running scene and posts it as a string
 * notification. createWindow builds the window and the panel; the ok button and the Enter key both
 * end in submit, which posts and then closes the window. Because init resets target and answerId,
 * the caller has to set them on the returned panel before the user submits.
 */
#include "application/browsing/searchUI.h"

#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UIControlGenerater.h"

searchUI* searchUI::create() {
  auto* panel = new searchUI();
  if (!panel->init()) {
    delete panel;
    return nullptr;
  }
  panel->autorelease();
  return panel;
}

searchUI::~searchUI() { KyUI::KyNotificationCenter::getInstance()->removeObserver(this); }

searchUI* searchUI::createWindow() {
  ge::Scene* running = ge::Director::getInstance()->getRunningScene();
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  searchUI* panel = create();
  if (running == nullptr || window == nullptr || panel == nullptr) return nullptr;
  running->addChild(window);
  window->closeOnTouch = true;
  // Escape removes the whole window, as closing by "ok" does.
  window->enableEscapeToClose();
  window->addChild(panel);
  const ge::Size size = window->getContentSize();
  panel->setAnchorPoint(ge::Vec2(0.5f, 1.0f));
  // With the anchor at its top centre, the panel hangs 100 below the window's top edge: in a
  // window 1334 high its top lies at 1234.
  panel->setPosition(ge::Vec2(size.width * 0.5f, size.height - 100));
  panel->setupLayout(AppConfig::getInstance()->getText("query_database"));
  window->setAnchorPoint(ge::Vec2::ZERO);
  window->setPosition(ge::Vec2::ZERO);
  window->stackChildrenZOrder();
  return panel;
}

bool searchUI::init() {
  if (!KyUI::KyLayout::init()) return false;
  target = nullptr;
  input = nullptr;
  root = nullptr;
  answerId = 0;
  return true;
}

// The destructor removes the observer as well, which covers a panel destroyed without a cleanup.
void searchUI::cleanup() {
  KyUI::KyLayout::cleanup();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

void searchUI::setupLayout(const std::string& title) {
  root = ge::LayoutLoader::getInstance()->createNode(
      "textEdit.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (root == nullptr) return;
  baseSize = root->getContentSize();
  addChild(root);
  setContentSize(baseSize);
  // Wired before the field is looked up, so the button can still close the window when no field
  // could be made.
  if (auto* ok = dynamic_cast<ge::ui::Button*>(root->getDescendantByName("ok"))) {
    ok->setPressedActionEnabled(true);
    ok->addClickEventListener([this](ge::Ref* sender) { onButtonClicked(sender); });
    ok->setTitleText(title);
  }
  auto* edit = dynamic_cast<ge::ui::Widget*>(root->getDescendantByName("edit"));
  if (edit == nullptr) return;
  // This platform has no native edit box: a text field takes the place of "edit".
  input = KyUI::UIControlGenerater::replaceWithTextField(edit);
  if (input == nullptr) return;
  const AppTheme& theme = AppConfig::getInstance()->getThemeColor();
  input->setPlaceHolder(AppConfig::getInstance()->getText("patient_filter"));
  input->setTextColor(theme.text);
  input->setPlaceHolderColor(theme.placeholder);
  // A touch on the field is the field's: the window would take it for one outside.
  input->setSwallowTouches();
  input->addEventListener([this](ge::Ref*, KyUI::KyTextField::EventType type) {
    if (type == KyUI::KyTextField::EventType::ENTER) submit();
  });
  textFieldHeight = static_cast<int>(input->getContentSize().height);
}

void searchUI::onButtonClicked(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button != nullptr && button->getName() == "ok") submit();
}

void searchUI::editBoxReturn(ge::ui::EditBox*) { submit(); }

// Empty text, or a missing field, posts nothing but still closes the window.
void searchUI::submit() {
  const std::string text = input != nullptr ? input->getString() : std::string();
  if (!text.empty())
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(this, answerId, text, target,
                                                                      true);
  // Removing the window can drop the last reference to this panel while a callback of its own
  // button or field is still running. The extra reference, given back by the autorelease pool,
  // keeps the panel alive until that call has returned.
  retain();
  autorelease();
  if (ge::Node* window = getParent()) window->removeFromParent();
}
