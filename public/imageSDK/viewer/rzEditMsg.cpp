#include "public/imageSDK/viewer/rzEditMsg.h"

#include "engine/editor-support/LayoutLoader.h"
#include "engine/ui/Button.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/kyui/KyNotificationCenter.h"

namespace rzImageSDK {

namespace {

constexpr int kInputAboveButton = 1000;
// 20, not 15: at the desktop's design scale 15 points drew the text under 11 window pixels.
constexpr int kNoteFontSize = 20;

}  // namespace

rzEditMsg* rzEditMsg::create() {
  auto* box = new rzEditMsg();
  if (!box->init()) {
    box->release();
    return nullptr;
  }
  box->autorelease();
  return box;
}

bool rzEditMsg::init() {
  if (!KyUI::KyLayout::init()) return false;
  root_ = nullptr;
  input_ = nullptr;
  target_ = nullptr;
  return true;
}

void rzEditMsg::cleanup() {
  KyUI::KyLayout::cleanup();  // releases the children
  root_ = nullptr;
  input_ = nullptr;
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

void rzEditMsg::onEnter() {
  KyUI::KyLayout::onEnter();
  if (input_) input_->setDelegate(this);
}

void rzEditMsg::onExit() {
  // The input ends its editing as it leaves, which reports a return.
  if (input_) input_->setDelegate(nullptr);
  KyUI::KyLayout::onExit();
}

void rzEditMsg::loadLayout() {
  ge::Node* root = ge::LayoutLoader::getInstance()->createNode(kLayoutFile, false, false);
  if (!root) return;
  layoutSize_ = root->getContentSize();
  root_ = root;
  addChild(root);
  setContentSize(layoutSize_);

  ge::Node* ok = root->getDescendantByName("ok");
  if (auto* okWidget = dynamic_cast<ge::ui::Widget*>(ok)) {
    if (auto* button = dynamic_cast<ge::ui::Button*>(okWidget))
      button->setPressedActionEnabled(true);
    okWidget->addClickEventListener([this](ge::Ref* sender) {
      auto* clicked = dynamic_cast<ge::Node*>(sender);
      if (clicked && clicked->getName() == "ok") commit();
    });
  }
  ge::Node* edit = root->getDescendantByName("edit");
  if (!edit) return;

  // The desktop input: the window system's own text field over the box.
  input_ = ge::ui::EditBox::create(edit->getContentSize(), "imgs/transparent.png",
                                   ge::ui::Widget::TextureResType::PLIST);
  if (input_) {
    input_->setContentSize(edit->getContentSize());
    input_->setFontColor(ge::Color3B(66, 66, 66));
    input_->setFontSize(kNoteFontSize);
    ge::Node* host = ok && ok->getParent() ? ok->getParent() : edit->getParent();
    const int z = ok ? ok->getLocalZOrder() + kInputAboveButton : kInputAboveButton;
    host->addChild(input_, z);
    input_->setPosition(edit->getPosition());
    input_->setAnchorPoint(edit->getAnchorPoint());
    input_->setDelegate(this);
  }
  edit->removeFromParent();
}

void rzEditMsg::setText(const std::string& text) {
  if (input_) input_->setText(text.c_str());
}

void rzEditMsg::beginEditing() {
  if (!input_) return;
  input_->openKeyboard();
  input_->selectAll();  // typing replaces the label's text; the arrows keep it
}

std::string rzEditMsg::getText() const { return input_ ? input_->getText() : std::string(); }

void rzEditMsg::commit() {
  // The parent may hold the last reference, and the input that called may still be
  // running: the box lives until the frame's pool drains.
  retain();
  autorelease();
  const std::string text = getText();
  if (!text.empty())
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(this, kMsgNoteText, text,
                                                                      target_, true);
  if (input_) input_->setDelegate(nullptr);
  removeFromParent();
}

void rzEditMsg::editBoxReturn(ge::ui::EditBox*) { commit(); }

}  // namespace rzImageSDK
