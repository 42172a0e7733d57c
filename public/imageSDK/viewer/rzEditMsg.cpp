#include "public/imageSDK/viewer/rzEditMsg.h"

#include "engine/editor-support/LayoutLoader.h"
#include "engine/ui/Button.h"
#include "engine/ui/Layout.h"
#include "engine/ui/UIEditBox/EditBoxImpl.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyTextField.h"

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
  field_ = nullptr;
  target_ = nullptr;
  return true;
}

void rzEditMsg::cleanup() {
  KyUI::KyLayout::cleanup();  // releases the children
  root_ = nullptr;
  input_ = nullptr;
  field_ = nullptr;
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

  const ge::Size editSize = edit->getContentSize();
  ge::Node* input = nullptr;
  if (KyUI::isDesktopPlatform()) {
    // The desktop input: the window system's own text field over the box.
    input_ = ge::ui::EditBox::create(editSize, "imgs/transparent.png",
                                     ge::ui::Widget::TextureResType::PLIST);
    if (input_) {
      input_->setContentSize(editSize);
      input_->setFontColor(ge::Color3B(66, 66, 66));
      input_->setFontSize(kNoteFontSize);
      input = input_;
    }
  } else {
    field_ = KyUI::KyTextField::create(ge::Size(190, 25));
    if (field_) {
      field_->setContentSize(editSize);
      field_->setTouchRect(ge::Rect(0, 0, editSize.width, editSize.height));
      field_->setTextColor(ge::Color3B(88, 88, 88));
      const bool mobile = KyUI::isMobileDevice();
      field_->setFontSize(mobile ? 25 : 15);
      field_->setPlaceHolderFontSize(mobile ? 20 : 12);
      field_->setPlaceHolderColor(ge::Color3B(155, 155, 155));
      field_->setPlaceHolder("Text");
      field_->addEventListener([this](ge::Ref*, KyUI::KyTextField::EventType type) {
        onFieldEvent(static_cast<int>(type));
      });
      fieldHeight_ = static_cast<int>(field_->getContentSize().height);
      input = field_;
    }
  }
  if (input) {
    ge::Node* host = ok && ok->getParent() ? ok->getParent() : edit->getParent();
    const int z = ok ? ok->getLocalZOrder() + kInputAboveButton : kInputAboveButton;
    host->addChild(input, z);
    input->setPosition(edit->getPosition());
    input->setAnchorPoint(edit->getAnchorPoint());
    if (input_) input_->setDelegate(this);
  }
  edit->removeFromParent();
}

void rzEditMsg::onFieldEvent(int type) {
  if (type == static_cast<int>(KyUI::KyTextField::EventType::ENTER)) {
    commit();
    return;
  }
  if (type != static_cast<int>(KyUI::KyTextField::EventType::SIZE_CHANGED) || !field_) return;
  const ge::Size size = field_->getContentSize();
  const float h = size.height;
  if (h <= fieldHeight_) return;
  // Always grown from the layout's size, by what the field grew since it was made.
  const ge::Size grown(layoutSize_.width, layoutSize_.height + h - fieldHeight_);
  setContentSize(grown);
  if (root_) {
    root_->setContentSize(grown);
    if (auto* layout = dynamic_cast<ge::ui::Layout*>(root_)) layout->forceDoLayout();
  }
  field_->setTouchRect(ge::Rect(0, 0, size.width, size.height));
}

void rzEditMsg::setText(const std::string& text) {
  if (input_) input_->setText(text.c_str());
  if (field_) field_->setString(text);
}

void rzEditMsg::beginEditing() {
  if (field_) {
    // The text and the caret laid out again.
    field_->setString(field_->getString());
    field_->initCursor();
    return;
  }
  // The desktop edit box takes the keys at once: typed text must not reach the viewer's
  // shortcuts behind the box (digits switch its window presets).
  if (input_ != nullptr && input_->getImpl() != nullptr) input_->getImpl()->openKeyboard();
}

std::string rzEditMsg::getText() const {
  if (field_) return field_->getString();
  return input_ ? input_->getText() : std::string();
}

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
