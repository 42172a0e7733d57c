/*
 * Tells a drag of a measurement label from a tap and announces each by notification. A press makes
 * the touch a tap candidate, a move withdraws that, and a release opens the note editor if the
 * candidate still stands and the label is editable. dragged_ outlives the touch: it stays set
 * until the editor is opened or init runs again.
 */
#include "public/imageSDK/viewer/rzNodeText.h"

#include "engine/base/Touch.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LayoutParameter.h"
#include "public/imageSDK/viewer/rzEditMsg.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/kyui/KyNotificationCenter.h"

namespace rzImageSDK {

namespace {

constexpr int kBackgroundZ = -100;
constexpr int kEditorZ = 100000;
constexpr int kBackgroundOpacity = 150;

}  // namespace

rzNodeText* rzNodeText::create() {
  auto* text = new rzNodeText();
  if (!text->init()) {
    delete text;
    return nullptr;
  }
  text->autorelease();
  return text;
}

bool rzNodeText::init() {
  if (!ge::ui::Text::init()) return false;
  setFontName("");
  setTouchEnabled(false);
  dragged_ = false;
  tapCandidate_ = true;
  editable_ = false;
  target_ = nullptr;
  background_ = ge::ui::Layout::create();
  background_->setBackGroundColorType(ge::ui::Layout::BackGroundColorType::SOLID);
  background_->setBackGroundColor(ge::Color3B(0, 0, 0));
  background_->setBackGroundColorOpacity(kBackgroundOpacity);
  addChild(background_, kBackgroundZ);
  return true;
}

void rzNodeText::cleanup() { ge::ui::Text::cleanup(); }

void rzNodeText::onSizeChanged() {
  ge::ui::Text::onSizeChanged();
  // The base class can report a size before init has created the box.
  if (background_) background_->setContentSize(getContentSize());
}

void rzNodeText::setPosition(const ge::Vec2& position) {
  ge::ui::Text::setPosition(position);
  // The margin has to follow, or the next relative layout would put the label back. Position (30,
  // 12) becomes left 30, bottom 12.
  if (getLayoutParameter() && getLayoutParameter()->getLayoutType() ==
                                  ge::ui::LayoutParameter::Type::RELATIVE)
    getLayoutParameter()->setMargin(ge::ui::Margin(position.x, 0, 0, position.y));
}

bool rzNodeText::onTouchBegan(ge::Touch* touch, ge::Event* event) {
  tapCandidate_ = true;
  pressLocation_ = touch->getLocation();
  return ge::ui::Text::onTouchBegan(touch, event);
}

void rzNodeText::onTouchMoved(ge::Touch* touch, ge::Event*) {
  // Cleared before the hit test and without a distance threshold, so the smallest reported move
  // rules out a tap.
  tapCandidate_ = false;
  ge::Node* parent = getParent();
  if (!isHit() || !parent) return;
  // Both points are converted to the parent's space, so the label keeps up with the finger under
  // scaling: 10 points on screen move it by 5 in a parent scaled by 2.
  const ge::Vec2 now = parent->convertToNodeSpace(touch->getLocation());
  const ge::Vec2 before = parent->convertToNodeSpace(touch->getPreviousLocation());
  setPosition(getPosition() + (now - before));
  dragged_ = true;
  KyUI::KyNotificationCenter::getInstance()->postNotification(this, kMsgLabelDragged, nullptr,
                                                              parent, true);
}

void rzNodeText::onTouchEnded(ge::Touch* touch, ge::Event* event) {
  ge::ui::Text::onTouchEnded(touch, event);
  retain();  // a receiver may drop the label
  if (isHit() && target_)
    KyUI::KyNotificationCenter::getInstance()->postNotification(this, kMsgLabelReleased, nullptr,
                                                                target_, true);
  if (tapCandidate_ && editable_) openEditor();
  // Reset only now, because the release notification above depends on the hit flag.
  hitted_ = false;
  tapCandidate_ = true;
  release();
}

void rzNodeText::onTouchCancelled(ge::Touch* touch, ge::Event* event) {
  ge::ui::Text::onTouchCancelled(touch, event);
  tapCandidate_ = true;
  hitted_ = false;
}

void rzNodeText::openEditor() {
  ge::Node* host = getParent();
  if (!host) return;
  // Climbs two levels at most: widths 200, 350, 800 end at the 800 one. If the chain ends or both
  // steps are used up, a narrower host is accepted.
  for (int step = 0; step < 2 && host->getContentSize().width < kEditorHostWidth; ++step) {
    if (!host->getParent()) break;
    host = host->getParent();
  }
  rzEditMsg* editor = rzEditMsg::create();
  if (!editor) return;
  host->addChild(editor);
  editor->setAnchorPoint(ge::Vec2(0.5f, 1.0f));
  editor->setPosition(
      ge::Vec2(host->getContentSize().width * 0.5f, host->getContentSize().height));
  editor->setLocalZOrder(kEditorZ);
  editor->loadLayout();
  auto* parameter = ge::ui::RelativeLayoutParameter::create();
  parameter->setAlign(ge::ui::RelativeLayoutParameter::RelativeAlign::PARENT_TOP_CENTER_HORIZONTAL);
  editor->setLayoutParameter(parameter);
  editor->setTarget(target_);
  editor->setText(getString());
  editor->beginEditing();
  dragged_ = false;
  // The scope is the label's own parent, not the host found by climbing.
  KyUI::KyNotificationCenter::getInstance()->postNotification(this, kMsgNoteOpened, nullptr,
                                                              getParent(), true);
}

}  // namespace rzImageSDK
