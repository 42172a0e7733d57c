/*
 * Runs a text field as a small state machine around text_ and editing_. A touch asks for the
 * keyboard or gives it up, the attach and detach notices switch editing_, and keyboard input
 * arrives in insertText() and deleteBackward(), which change text_. render() then derives the
 * label, caret, place-holder and background from that state, so changes to it should be followed
 * by a render(). Listeners are told through send() after the field has been rendered, and may act
 * on the field from inside the callback.
 */
#include "public/kyui/KyTextField.h"

#include <algorithm>

#include "engine/2d/Label.h"
#include "engine/2d/Layer.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Touch.h"
#include "engine/ui/Scale9Sprite.h"

namespace KyUI {
namespace {

constexpr float kPadding = 4;
constexpr float kBlink = 0.5f;
constexpr const char* kBlinkKey = "kyTextFieldCursor";

// Counts the bytes that do not continue a UTF-8 sequence (continuation bytes have the form
// 10xxxxxx), so the two bytes C3 A9 count as one character.
size_t codePoints(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// ASCII digits only; a multi-byte digit of another script fails the size test.
bool isDigit(const std::string& c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }

}  // namespace

KyTextField* KyTextField::create(const ge::Size& size) {
  auto* field = new KyTextField();
  if (field->initWithSize(size)) {
    field->autorelease();
    return field;
  }
  delete field;
  return nullptr;
}

// The listeners' callbacks hold a plain pointer to the field, so they are removed from the
// dispatcher before the field goes. Either may be null if initWithSize() stopped early; release()
// balances the retain() made there.
KyTextField::~KyTextField() {
  ge::EventDispatcher* dispatcher = getEventDispatcher();
  for (ge::EventListener* listener : {static_cast<ge::EventListener*>(touchListener_),
                                      static_cast<ge::EventListener*>(keyListener_)}) {
    if (listener == nullptr) continue;
    if (dispatcher != nullptr) dispatcher->removeEventListener(listener);
    listener->release();
  }
}

bool KyTextField::initWithSize(const ge::Size& size) {
  if (!ge::ui::Layout::init()) return false;
  setControlNode(this);
  setClippingEnabled(true);
  label_ = ge::Label::createWithSystemFont("", fontName_, fontSize_);
  placeLabel_ = ge::Label::createWithSystemFont(placeHolder_, fontName_, fontSize_);
  if (label_ == nullptr || placeLabel_ == nullptr) return false;
  label_->setAnchorPoint(ge::Vec2(0, 0.5f));
  placeLabel_->setAnchorPoint(ge::Vec2(0, 0.5f));
  placeLabel_->setTextColor(ge::Color4B(160, 160, 160, 255));
  addProtectedChild(placeLabel_, 1);
  addProtectedChild(label_, 2);
  // Comes after the labels exist, because onSizeChanged() and render() return early without them.
  setContentSize(size);
  initCursor();

  ge::EventDispatcher* dispatcher = getEventDispatcher();
  if (dispatcher == nullptr) return false;
  touchListener_ = ge::EventListenerTouchOneByOne::create();
  touchListener_->retain();
  touchListener_->onTouchBegan = [this](ge::Touch* touch, ge::Event*) {
    const ge::Vec2 point = convertToNodeSpace(touch->getLocation());
    const ge::Size& size = getContentSize();
    const ge::Rect area = hasTouchRect_ ? touchRect_ : ge::Rect(0, 0, size.width, size.height);
    bool visible = true;
    // Ancestors are checked too: a field inside a hidden panel must not take the keyboard, so a
    // touch there is treated like one elsewhere.
    for (const ge::Node* node = this; node != nullptr; node = node->getParent())
      visible = visible && node->isVisible();
    if (visible && area.containsPoint(point)) {
      attachWithIME();
      // The touch is claimed only when it is to be swallowed; otherwise the keyboard opens and the
      // touch still travels on.
      return swallowTouches_;
    }
    detachWithIME();
    return false;
  };
  dispatcher->addEventListenerWithSceneGraphPriority(touchListener_, this);

  keyListener_ = ge::EventListenerKeyboard::create();
  keyListener_->retain();
  keyListener_->onKeyPressed = [this](ge::EventKeyboard::KeyCode code, ge::Event*) {
    if (editing_ && code == ge::EventKeyboard::KeyCode::KEY_ENTER) send(EventType::ENTER);
  };
  dispatcher->addEventListenerWithSceneGraphPriority(keyListener_, this);
  render();
  return true;
}

// Sends no event, so a listener may call this from its own callback without being called again.
void KyTextField::setString(const std::string& text) {
  text_ = text;
  render();
}

void KyTextField::setPlaceHolder(const std::string& text) {
  placeHolder_ = text.empty() ? " " : text;
  placeLabel_->setString(placeHolder_);
  render();
}

const std::string& KyTextField::getPlaceHolder() const { return placeHolder_; }

void KyTextField::setPlaceHolderColor(const ge::Color3B& color) {
  placeLabel_->setTextColor(ge::Color4B(color));
  render();
}

void KyTextField::setPlaceHolderFontSize(int size) { placeLabel_->setSystemFontSize(size); }

ge::Color3B KyTextField::getPlaceHolderColor() const {
  return ge::Color3B(placeLabel_->getTextColor());
}

int KyTextField::getPlaceHolderFontSize() const {
  return static_cast<int>(placeLabel_->getSystemFontSize());
}

void KyTextField::setTextColor(const ge::Color3B& color) {
  textColor_ = color;
  label_->setTextColor(ge::Color4B(color));
  if (cursor_ != nullptr) cursor_->setColor(color);
  render();
}

// The caret is rebuilt because its height is fixed from the font size at creation. The
// place-holder keeps its own size.
void KyTextField::setFontSize(int size) {
  fontSize_ = size;
  label_->setSystemFontSize(size);
  initCursor();
  render();
}

void KyTextField::setFontName(const std::string& name) {
  fontName_ = name;
  label_->setSystemFontName(name);
  placeLabel_->setSystemFontName(name);
  render();
}

void KyTextField::setBackgroundImage(const std::string& normal, const std::string& focused,
                                     bool scale9) {
  // The names are kept so that createBackground() can build the images again after a resize.
  normalImage_ = normal;
  focusedImage_ = focused;
  scale9_ = scale9;
  createBackground();
}

void KyTextField::createBackground() {
  // Goes through the addresses of the members, so both are null before new nodes are made and no
  // removed node is left referenced.
  for (ge::Node** node : {&background_, &focusedBackground_}) {
    if (*node != nullptr) removeProtectedChild(*node);
    *node = nullptr;
  }
  const ge::Size& size = getContentSize();
  auto make = [&](const std::string& name) -> ge::Node* {
    if (name.empty()) return nullptr;
    // A frame of a loaded sheet by that name, else a picture file.
    ge::SpriteFrame* frame = ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(name);
    ge::Node* node = nullptr;
    if (scale9_) {
      ge::ui::Scale9Sprite* sprite = frame != nullptr ? ge::ui::Scale9Sprite::createWithSpriteFrame(frame)
                                                      : ge::ui::Scale9Sprite::create(name);
      if (sprite != nullptr) sprite->setContentSize(size);
      node = sprite;
    } else if (ge::Sprite* sprite = frame != nullptr ? ge::Sprite::createWithSpriteFrame(frame)
                                                     : ge::Sprite::create(name)) {
      const ge::Size own = sprite->getContentSize();
      // A plain sprite is stretched: an image of 100 x 20 in a field of 200 x 60 gets the scales 2
      // and 3. The test avoids dividing by zero.
      if (own.width > 0 && own.height > 0)
        sprite->setScale(size.width / own.width, size.height / own.height);
      node = sprite;
    }
    if (node == nullptr) return nullptr;
    node->setAnchorPoint(ge::Vec2::ZERO);
    // Order -1 keeps the image below the place-holder (1), the text (2) and the caret (3).
    addProtectedChild(node, -1);
    return node;
  };
  background_ = make(normalImage_);
  focusedBackground_ = make(focusedImage_);
  render();
}

void KyTextField::initCursor() {
  if (cursor_ != nullptr) removeProtectedChild(cursor_);
  cursor_ = ge::LayerColor::create(ge::Color4B(textColor_), 2, static_cast<float>(fontSize_));
  // Without this the anchor set next would not affect where the caret is placed.
  cursor_->setIgnoreAnchorPointForPosition(false);
  cursor_->setAnchorPoint(ge::Vec2(0, 0.5f));
  cursor_->setVisible(false);
  addProtectedChild(cursor_, 3);
  render();
}

ge::Node* KyTextField::getCursor() const { return cursor_; }

// The rectangle stays as given when the field is resized; only the default area follows the
// content size.
void KyTextField::setTouchRect(const ge::Rect& rect) {
  touchRect_ = rect;
  hasTouchRect_ = true;
}

void KyTextField::setSwallowTouches() {
  swallowTouches_ = true;
  // A touch the listener claims goes on to the listeners below unless it swallows.
  if (touchListener_ != nullptr) touchListener_->setSwallowTouches(true);
}

// The qualified name calls the base version; an unqualified call would recurse.
bool KyTextField::attachWithIME() { return ge::IMEDelegate::attachWithIME(); }

bool KyTextField::detachWithIME() { return ge::IMEDelegate::detachWithIME(); }

void KyTextField::didAttachWithIME() {
  editing_ = true;
  // Rendered before the blink is scheduled, so render() shows the caret at once instead of after
  // the first interval. The timer reads cursor_ at each tick, so it also works on a caret that
  // initCursor() has replaced.
  render();
  schedule([this](float) { cursor_->setVisible(editing_ && !cursor_->isVisible()); }, kBlink,
           kBlinkKey);
  send(EventType::ATTACH_WITH_IME);
}

void KyTextField::didDetachWithIME() {
  editing_ = false;
  unschedule(kBlinkKey);
  render();
  send(EventType::DETACH_WITH_IME);
}

// Judges one whole character against the text so far; this is enough because input is only ever
// appended at the end. In signed decimal mode "-", "1", ".", "5" pass in that order, while a "."
// right after the "-" or a second "." is refused. The character must not be empty.
bool KyTextField::accepts(const std::string& c) const {
  if (maxLength_ > 0 && codePoints(text_) >= static_cast<size_t>(maxLength_)) return false;
  switch (inputMode_) {
    case kSignedInteger:
      return isDigit(c) || (c == "-" && text_.empty());
    case kDigits:
      return isDigit(c);
    case kSignedDecimal:
      if (c == "-") return text_.empty();
      if (c == ".") return !text_.empty() && text_ != "-" && text_.find('.') == std::string::npos;
      return isDigit(c);
    default:
      // Refuses control characters and DEL. The unsigned cast matters: bytes of multi-byte
      // characters are 0x80 or above and would be negative where char is signed.
      return static_cast<unsigned char>(c[0]) >= 0x20 && c != "\x7f";
  }
}

void KyTextField::insertText(const char* text, size_t length) {
  // An Enter handler may close the field's form, dropping the last other reference to the
  // field, or take the keyboard away: the rest of the text then goes nowhere.
  retain();
  bool inserted = false;
  // Gathers accepted characters into one event. With the input "ab", Enter, "cd", the listener
  // gets INSERT_TEXT with "ab", ENTER, then INSERT_TEXT for "cd"; refused characters alone cause
  // no event.
  auto flush = [&] {
    if (!inserted) return;
    inserted = false;
    render();
    send(EventType::INSERT_TEXT);
  };
  for (size_t i = 0; i < length;) {
    // Takes the lead byte and its continuation bytes together, so a character is accepted or
    // refused as a whole.
    size_t n = 1;
    while (i + n < length && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    const std::string c(text + i, n);
    i += n;
    if (c == "\n" || c == "\r") {
      flush();  // the listener sees the text typed before the Enter
      send(EventType::ENTER);
      // A count of 1 means only the reference taken above remains.
      if (getReferenceCount() == 1 || !editing_) break;
      continue;
    }
    if (!accepts(c)) continue;
    text_ += c;
    inserted = true;
  }
  if (getReferenceCount() > 1) flush();
  // May destroy the field, so nothing may use it after this.
  release();
}

// Removes one whole character: for the bytes 61 C3 A9 the loop passes A9, stops at C3 with n = 2
// and leaves 61. An empty text causes no event.
void KyTextField::deleteBackward() {
  if (text_.empty()) return;
  size_t n = 1;
  while (n < text_.size() && (static_cast<unsigned char>(text_[text_.size() - n]) & 0xC0) == 0x80)
    ++n;
  text_.resize(text_.size() - n);
  render();
  send(EventType::DELETE_BACKWARD);
}

void KyTextField::onSizeChanged() {
  ge::ui::Layout::onSizeChanged();
  if (label_ == nullptr) return;
  // The images were sized when they were made, so a new field size needs new ones.
  if (background_ != nullptr || focusedBackground_ != nullptr) createBackground();
  render();
  send(EventType::SIZE_CHANGED);
}

void KyTextField::render() {
  if (label_ == nullptr || placeLabel_ == nullptr) return;
  const ge::Size& size = getContentSize();
  label_->setString(text_);
  const float textWidth = text_.empty() ? 0 : label_->getContentSize().width;
  // The end of a long text stays in view.
  const float x = std::min(kPadding, size.width - kPadding - 2 - textWidth);
  // In a field 200 wide, a text of 50 starts at the padding, 4. A text of 300 starts at 200 - 4 -
  // 2 - 300 = -106, which puts the 2-wide caret at 195, by the right edge.
  label_->setPosition(ge::Vec2(x, size.height * 0.5f));
  placeLabel_->setPosition(ge::Vec2(kPadding, size.height * 0.5f));
  placeLabel_->setVisible(text_.empty());
  if (cursor_ != nullptr) {
    cursor_->setPosition(ge::Vec2(x + textWidth + 1, size.height * 0.5f));
    // While the blink timer runs, the caret's visibility is left to it, so typing does not disturb
    // the rhythm.
    if (!editing_) cursor_->setVisible(false);
    else if (!isScheduled(kBlinkKey)) cursor_->setVisible(true);
  }
  // The normal image also serves during editing if there is no focused one.
  if (background_ != nullptr) background_->setVisible(!editing_ || focusedBackground_ == nullptr);
  if (focusedBackground_ != nullptr) focusedBackground_->setVisible(editing_);
}

void KyTextField::send(EventType type) {
  if (callback_) callback_(this, type);
}

}  // namespace KyUI
