/*
 * Shows one share link in a modal window and either hands it out or takes one in. create() builds
 * window and panel, init() loads the layout and puts a text field in place of its "url" node, and
 * setLink() then chooses the mode. The full link lives in link_; the field shows only the form
 * that showLink() shortens, so the clipboard, the link check and the posted message work from
 * link_. The buttons end the window through close().
 */
#include "application/notes/cloudLink.h"

#include "application/notes/shareLink.h"
#include "application/shell/AppConfig.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/TextField.h"
#include "engine/2d/Scene.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTextField.h"

namespace {
constexpr int kAndroidLinkMessage = 11024;
}

cloudLink* cloudLink::create(ge::Node* target) {
  ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
  if (scene == nullptr) return nullptr;
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  if (window == nullptr) return nullptr;
  auto* panel = new cloudLink();
  if (!panel->init()) {
    delete panel;
    return nullptr;
  }
  panel->autorelease();
  // The window joins the scene only once the panel's init() has succeeded, so a failed init leaves
  // nothing on screen.
  scene->addChild(window);
  window->closeOnTouch = true;
  panel->enableEscapeToClose();
  panel->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
  const ge::Size size = window->getContentSize();
  panel->setPosition(ge::Vec2(size.width / 2, size.height / 2));
  window->addChild(panel);
  // init() clears target_, so the target can be stored only after it has run.
  panel->target_ = target;
  window->setAnchorPoint(ge::Vec2(0, 0));
  window->setPosition(ge::Vec2(0, 0));
  window->stackChildrenZOrder();
  return panel;
}

bool cloudLink::init() {
  if (!ge::Node::init()) return false;
  target_ = nullptr;
  mode_ = 1;
  AppConfig* config = AppConfig::getInstance();
  // Characters kept from the end of a long link: one of 60 characters shows as 15 + 6 + 15 = 36 in
  // portrait and 15 + 6 + 25 = 46 otherwise.
  tailLength_ = config->usesPortraitLayout() ? 15 : 25;
  ge::Node* layout = ge::LayoutLoader::getInstance()->createNode(
      "cloudLink.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  // Without the layout the panel still counts as created: textField_ stays null, and the methods
  // that use the field test for that. The Android observer is not added on this path.
  if (layout == nullptr) return true;
  if (config->usesPortraitLayout()) {
    layout->setContentSize(ge::Size(config->getWinSize().width, layout->getContentSize().height));
    ge::ui::Helper::doLayout(layout);
  }
  config->applyLanguage(layout, "cloudLink");
  setContentSize(layout->getContentSize());
  layout->setAnchorPoint(ge::Vec2(0, 0));
  addChild(layout);
  for (const char* name : {"btnCmd", "btnClipboard"}) {
    if (auto* button = dynamic_cast<ge::ui::Button*>(getDescendantByName(name))) {
      button->setPressedActionEnabled(true);
      button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    }
  }
  // The layout's "url" node only marks the place. The new field copies its size, anchor and
  // position (5 units higher), takes its font size if it is a text field, sits 100 above its
  // z-order and takes over its name; then the node is removed.
  if (ge::Node* holder = layout->getChildByName("url")) {
    KyUI::KyTextField* field = KyUI::KyTextField::create(holder->getContentSize());
    if (field != nullptr) {
      layout->addChild(field);
      field->setBackgroundImage("uitoolres/editfocus.png", "uitoolres/editfocus.png", true);
      field->setPosition(holder->getPosition() + ge::Vec2(0, 5));
      field->setAnchorPoint(holder->getAnchorPoint());
      field->setContentSize(holder->getContentSize());
      field->setLocalZOrder(holder->getLocalZOrder() + 100);
      // The light text of fields on the window's dark ground.
      field->setTextColor(config->getThemeColor().darkText);
      field->setPlaceHolderColor(config->getThemeColor().darkPlaceholder);
      int fontSize = 15;
      if (auto* text = dynamic_cast<ge::ui::TextField*>(holder)) fontSize = static_cast<int>(text->getFontSize());
      field->setFontSize(fontSize);
      field->setPlaceHolderFontSize(fontSize);
      field->setPlaceHolder("");
      field->createBackground();
      field->setName("url");
      field->initCursor();
      textField_ = field;
      holder->removeFromParent();
    }
  }
  if (KyUI::isAndroidPlatform())
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this](ge::Ref* s, int id, KyUI::KyNotificationData* d) { onNotification(s, id, d); },
        kAndroidLinkMessage, nullptr);
  return true;
}

void cloudLink::cleanup() {
  ge::Node::cleanup();
  if (KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance())
    center->removeObserver(this);
}

// Must follow each change of link_, since the field holds its own shortened copy.
void cloudLink::showLink() {
  if (textField_ != nullptr) textField_->setString(shareLink::displayForm(link_, tailLength_));
}

void cloudLink::setLink(int mode, const std::string& link) {
  mode_ = mode;
  link_ = link;
  showLink();
  AppConfig* config = AppConfig::getInstance();
  auto title = [this](const char* name, const std::string& text) {
    if (auto* button = dynamic_cast<ge::ui::Button*>(getDescendantByName(name)))
      button->setTitleText(text);
  };
  // Mode 1 is share; any other value gets the download titles, matching the tests in onButton().
  if (mode_ == 1) {
    // A new share link is on the clipboard at once; the button copies it again.
    ge::Device::setClipboardString(link_);
    title("btnClipboard", config->getText("cloud_link_clip1"));
    title("btnCmd", config->getText("cloud_link_close"));
  } else {
    title("btnClipboard", config->getText("cloud_link_clip2"));
    title("btnCmd", config->getText("cloud_link_download"));
  }
}

void cloudLink::onButton(ge::Ref* sender) {
  auto* node = dynamic_cast<ge::Node*>(sender);
  if (node == nullptr) return;
  const std::string& name = node->getName();
  if (name == "btnClipboard") {
    if (mode_ == 1) {
      ge::Device::setClipboardString(link_);
    } else if (textField_ != nullptr) {
      // The text goes into link_ whole; it is tested when "btnCmd" is pressed.
      link_ = ge::Device::getClipboardString();
      showLink();
    }
    return;
  }
  if (name != "btnCmd") return;
  if (mode_ == 1) {
    close();
    return;
  }
  // A link that fails the test brings up the message and closes the window; nothing is posted.
  if (!shareLink::isServiceLink(link_, AppConfig::getInstance()->getServerBaseUrl())) {
    KyUI::showMessageBox(AppConfig::getInstance()->getText("cloud_invalidurl"), 3);
    close();
    return;
  }
  if (textField_ != nullptr)
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(
        this, kPastedLinkMessage, link_, target_, false);
  close();
}

void cloudLink::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  if (messageId != kAndroidLinkMessage || textField_ == nullptr || data == nullptr) return;
  link_ = data->getString();
  showLink();
}

bool cloudLink::close() {
  // The panel may be closing from inside its own button handler: free it after the frame.
  retain();
  autorelease();
  ge::Node* parent = getParent();
  // Removing the window takes the panel with it, so the window gets the same deferred release as
  // the panel. A panel under some other parent is only removed itself.
  if (auto* window = dynamic_cast<KyUI::KyResponseWindow*>(parent)) {
    window->retain();
    window->autorelease();
    window->removeFromParent();
  } else {
    removeFromParent();
  }
  return true;
}
