/*
 * Takes typed text through the platform's input method and reports it to listeners. UIGETextField
 * acts as its own delegate: it applies the length limit and the mask while text comes in, and
 * notes inputs as flags. TextField::update polls those flags, clears them and calls the listeners
 * through sendEvent, so events arrive with the frame update and not inside the input call. A new
 * maximum length or mask character reaches text already held by sending that text through
 * setString again.
 */
#include "engine/ui/TextField.h"

#include <algorithm>

#include "engine/base/ObjectFactory.h"
#include "engine/base/StringUtils.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Helper.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {
const ObjectFactory::TInfo s_type("TextField", &TextField::createInstance);

// Limits and masks count characters, not bytes: "é" takes two bytes in UTF-8 and counts as one.
int utf8Count(const std::string& text) { return StringUtils::getCharacterCountInUTF8String(text); }
}  // namespace

// ---- UIGETextField ----

UIGETextField* UIGETextField::create(const std::string& placeholder, const std::string& fontName,
                                     float fontSize) {
  auto* field = new (std::nothrow) UIGETextField();
  if (field == nullptr) return nullptr;
  if (!field->initWithPlaceHolder("", fontName, fontSize)) {
    // The object is not autoreleased yet, so a failed init has to delete it here.
    delete field;
    return nullptr;
  }
  field->autorelease();
  if (!placeholder.empty()) field->setPlaceHolder(placeholder);
  return field;
}

// By naming itself as delegate, the field receives the callbacks below, which set the flags.
void UIGETextField::onEnter() { setDelegate(this); }

void UIGETextField::insertText(const char* text, size_t len) {
  std::string input(text, len);
  if (input != "\n" && maxLengthEnabled_) {
    const int current = utf8Count(getString());
    if (current >= maxLength_) {
      if (passwordEnabled_) setPasswordText(getString());
      return;
    }
    // With a limit of 5, 3 characters held and "abcd" coming in, 3 + 4 exceeds 5, so "ab" is kept.
    // The test above ensures that there is room for at least one character.
    if (current + utf8Count(input) > maxLength_)
      input = Helper::getSubStringOfUTF8String(input, 0, static_cast<size_t>(maxLength_ - current));
  }
  TextFieldTTF::insertText(input.c_str(), input.size());
  if (passwordEnabled_ && getCharCount() > 0) setPasswordText(getString());
}

void UIGETextField::deleteBackward() {
  TextFieldTTF::deleteBackward();
  // The mask is rebuilt from the remaining count. With no characters left this is skipped, so an
  // empty mask does not replace what the base class shows.
  if (passwordEnabled_ && getCharCount() > 0) setPasswordText(getString());
}

bool UIGETextField::onTextFieldAttachWithIME(TextFieldTTF*) {
  attachWithIME_ = true;
  return false;
}

bool UIGETextField::onTextFieldDetachWithIME(TextFieldTTF*) {
  detachWithIME_ = true;
  return false;
}

bool UIGETextField::onTextFieldInsertText(TextFieldTTF*, const char* text, size_t len) {
  // A lone newline raises no flag and so causes no INSERT_TEXT event.
  if (len == 1 && text[0] == '\n') return false;
  insertText_ = true;
  return maxLengthEnabled_ && getCharCount() >= maxLength_;
}

bool UIGETextField::onTextFieldDeleteBackward(TextFieldTTF*, const char*, size_t) {
  deleteBackward_ = true;
  return false;
}

void UIGETextField::setPasswordEnabled(bool enable) {
  passwordEnabled_ = enable;
  // The label's own secure mode keeps the typed text out of the label between an input
  // and the mask that follows it; the switch itself leaves the shown string alone.
  const std::string shown = getDisplayedString();
  setSecureTextEntry(enable);
  Label::setString(shown);
}

void UIGETextField::setPasswordStyleText(const std::string& styleText) {
  if (styleText.size() > 1) return;
  // The mask must be one ASCII byte from 33 to 126: "*" is 42 and passes. An empty string gives 0,
  // and a byte from 0x80 up is negative as signed char, so both fail the test below, as does a
  // space (32). The earlier mask then stays.
  const signed char c = styleText.empty() ? 0 : static_cast<signed char>(styleText[0]);
  if (c < 33 || c == 127) return;
  passwordStyleText_ = styleText;
}

void UIGETextField::setPasswordText(const std::string& text) {
  int count = utf8Count(text);
  // 6 characters with a limit of 4 give 4 masks.
  if (maxLengthEnabled_) count = std::min(count, maxLength_);
  std::string masks;
  for (int i = 0; i < count; ++i) masks += passwordStyleText_;
  Label::setString(masks);
}

// ---- TextField ----

TextField* TextField::create() { return createAutoreleased<TextField>(); }

TextField* TextField::create(const std::string& placeholder, const std::string& fontName,
                             int fontSize) {
  TextField* field = create();
  if (field == nullptr) return nullptr;
  field->setFontName(fontName);
  field->setFontSize(fontSize);
  field->setPlaceHolder(placeholder);
  return field;
}

Ref* TextField::createInstance() { return create(); }

TextField::~TextField() = default;

bool TextField::init() {
  if (!Widget::init()) return false;
  setTouchEnabled(true);
  return true;
}

void TextField::initRenderer() {
  textFieldRenderer_ = UIGETextField::create("input words here", "Thonburi", 20);
  addProtectedChild(textFieldRenderer_, -1, -1);
}

void TextField::onEnter() {
  Widget::onEnter();
  // Without the scheduled update the flags would not be polled and no event would be sent.
  scheduleUpdate();
}

void TextField::setTouchSize(const Size& size) {
  touchWidth_ = size.width;
  touchHeight_ = size.height;
}

bool TextField::hitTest(const Vec2& worldPoint) const {
  if (!useTouchArea_) return Widget::hitTest(worldPoint);
  const Vec2 local = convertToNodeSpace(worldPoint);
  // The anchor shares out the difference between the two sizes. A 200 by 40 field with a 300 by 60
  // touch area and anchor 0.5, 0.5 gives the origin -50, -10, so the area reaches 50 beyond the
  // left and right edges and 10 beyond the top and bottom.
  const Rect area((contentSize_.width - touchWidth_) * anchorPoint_.x,
                  (contentSize_.height - touchHeight_) * anchorPoint_.y, touchWidth_, touchHeight_);
  return area.containsPoint(local);
}

void TextField::updateContentSize() {
  textFieldRendererAdaptDirty_ = true;
  updateContentSizeWithTextureSize(textFieldRenderer_->getContentSize());
}

void TextField::setPlaceHolder(const std::string& text) {
  textFieldRenderer_->setPlaceHolder(text);
  updateContentSize();
}

const std::string& TextField::getPlaceHolder() const { return textFieldRenderer_->getPlaceHolder(); }

void TextField::setPlaceHolderColor(const Color3B& color) {
  textFieldRenderer_->setColorSpaceHolder(color);
}

void TextField::setPlaceHolderColor(const Color4B& color) {
  textFieldRenderer_->setColorSpaceHolder(color);
}

const Color4B& TextField::getPlaceHolderColor() const {
  return textFieldRenderer_->getColorSpaceHolder();
}

void TextField::setTextColor(const Color4B& color) { textFieldRenderer_->setTextColor(color); }

const Color4B& TextField::getTextColor() const { return textFieldRenderer_->getTextColor(); }

void TextField::setFontName(const std::string& name) {
  if (FileUtils::getInstance()->fileExists(name)) {
    TTFConfig config = textFieldRenderer_->getTTFConfig();
    config.fontFilePath = name;
    config.fontSize = fontSize_;
    textFieldRenderer_->setTTFConfig(config);
    fontType_ = FontType::TTF;
  } else {
    textFieldRenderer_->setSystemFontName(name);
    if (fontType_ == FontType::TTF) textFieldRenderer_->requestSystemFontRefresh();
    fontType_ = FontType::SYSTEM;
  }
  fontName_ = name;
  updateContentSize();
}

void TextField::setFontSize(int size) {
  if (fontType_ == FontType::TTF) {
    TTFConfig config = textFieldRenderer_->getTTFConfig();
    config.fontSize = size;
    textFieldRenderer_->setTTFConfig(config);
  } else {
    textFieldRenderer_->setSystemFontSize(static_cast<float>(size));
  }
  fontSize_ = size;
  updateContentSize();
}

void TextField::setString(const std::string& text) {
  // The copy matters because setMaxLength and setPasswordStyleText pass getString(), a reference
  // to the field's own text: the setString("") below would otherwise empty the argument before it
  // is inserted.
  std::string copy = text;
  if (isMaxLengthEnabled() && utf8Count(text) > getMaxLength())
    copy = Helper::getSubStringOfUTF8String(text, 0, static_cast<size_t>(getMaxLength()));
  if (isPasswordEnabled()) {
    textFieldRenderer_->setPasswordText(copy);
    // insertText counts the text already held against the limit, so the field is emptied first;
    // otherwise a full field would refuse the new text. insertText then draws the masks.
    textFieldRenderer_->setString("");
    textFieldRenderer_->insertText(copy.c_str(), copy.size());
  } else {
    textFieldRenderer_->setString(copy);
  }
  updateContentSize();
}

const std::string& TextField::getString() const { return textFieldRenderer_->getString(); }

int TextField::getStringLength() const { return textFieldRenderer_->getStringLength(); }

void TextField::setMaxLengthEnabled(bool enable) { textFieldRenderer_->setMaxLengthEnabled(enable); }
bool TextField::isMaxLengthEnabled() const { return textFieldRenderer_->isMaxLengthEnabled(); }

void TextField::setMaxLength(int length) {
  textFieldRenderer_->setMaxLength(length);
  // Applies the new length to the text already held: with the limit on, "abcdef" and a length of 4
  // leave "abcd".
  setString(getString());
}

int TextField::getMaxLength() const { return textFieldRenderer_->getMaxLength(); }

void TextField::setPasswordEnabled(bool enable) { textFieldRenderer_->setPasswordEnabled(enable); }
bool TextField::isPasswordEnabled() const { return textFieldRenderer_->isPasswordEnabled(); }

void TextField::setPasswordStyleText(const char* styleText) {
  if (styleText == nullptr) return;
  textFieldRenderer_->setPasswordStyleText(styleText);
  passwordStyleText_ = styleText;
  setString(getString());
}

void TextField::attachWithIME() { textFieldRenderer_->attachWithIME(); }

void TextField::didNotSelectSelf() { textFieldRenderer_->detachWithIME(); }

bool TextField::onTouchBegan(Touch* touch, Event* event) {
  const bool pass = Widget::onTouchBegan(touch, event);
  // hitted_ is read after the base call has handled this touch: a hit attaches the field to the
  // input method, a miss detaches it.
  if (hitted_)
    textFieldRenderer_->attachWithIME();
  else
    didNotSelectSelf();
  return pass;
}

void TextField::addEventListenerTextField(Ref* target, SEL_TextFieldEvent selector) {
  textFieldEventListener_ = target;
  textFieldEventSelector_ = selector;
}

void TextField::setTextHorizontalAlignment(TextHAlignment alignment) {
  textFieldRenderer_->setAlignment(alignment, textFieldRenderer_->getVerticalAlignment());
}

TextHAlignment TextField::getTextHorizontalAlignment() const {
  return textFieldRenderer_->getHorizontalAlignment();
}

void TextField::setTextVerticalAlignment(TextVAlignment alignment) {
  textFieldRenderer_->setAlignment(textFieldRenderer_->getHorizontalAlignment(), alignment);
}

TextVAlignment TextField::getTextVerticalAlignment() const {
  return textFieldRenderer_->getVerticalAlignment();
}

// The flags carry no count or order: two inserts before one update give one event, and detach,
// attach, delete and insert are reported in that order whichever came first. Each flag is cleared
// before its event is sent, so input caused by a listener raises it anew instead of being wiped.
void TextField::update(float) {
  UIGETextField* r = textFieldRenderer_;
  if (r->getDetachWithIME()) {
    r->setDetachWithIME(false);
    sendEvent(EventType::DETACH_WITH_IME);
  }
  if (r->getAttachWithIME()) {
    r->setAttachWithIME(false);
    sendEvent(EventType::ATTACH_WITH_IME);
  }
  if (r->getDeleteBackward()) {
    r->setDeleteBackward(false);
    updateContentSize();
    sendEvent(EventType::DELETE_BACKWARD);
  }
  if (r->getInsertText()) {
    r->setInsertText(false);
    updateContentSize();
    sendEvent(EventType::INSERT_TEXT);
  }
}

void TextField::sendEvent(EventType type) {
  // Held during the calls, so a listener that releases the field cannot destroy it before the
  // remaining listeners have run. The three listener forms do not exclude one another: each one
  // that is set gets the event.
  retain();
  if (textFieldEventListener_ && textFieldEventSelector_)
    (textFieldEventListener_->*textFieldEventSelector_)(this, type);
  if (eventCallback_) eventCallback_(this, type);
  if (ccEventCallback_) ccEventCallback_(this, static_cast<int>(type));
  release();
}

void TextField::onSizeChanged() {
  Widget::onSizeChanged();
  textFieldRendererAdaptDirty_ = true;
}

void TextField::adaptRenderers() {
  if (!textFieldRendererAdaptDirty_) return;
  fitRenderer();
  textFieldRendererAdaptDirty_ = false;
}

void TextField::fitRenderer() {
  // With ignore size off the label is laid out inside the widget's area and not scaled to it; with
  // it on, the label keeps its own dimensions.
  if (!ignoreSize_) textFieldRenderer_->setDimensions(contentSize_.width, contentSize_.height);
  textFieldRenderer_->setPosition(Vec2(contentSize_.width * 0.5f, contentSize_.height * 0.5f));
}

Size TextField::getAutoRenderSize() {
  Size size = textFieldRenderer_->getContentSize();
  if (!ignoreSize_) {
    textFieldRenderer_->setDimensions(0, 0);
    size = textFieldRenderer_->getContentSize();
    textFieldRenderer_->setDimensions(contentSize_.width, contentSize_.height);
  }
  return size;
}

Node* TextField::getVirtualRenderer() { return textFieldRenderer_; }

Size TextField::getVirtualRendererSize() const { return textFieldRenderer_->getContentSize(); }

Widget* TextField::createCloneInstance() { return TextField::create(); }

void TextField::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<TextField*>(widget);
  if (model == nullptr) return;
  UIGETextField* from = model->textFieldRenderer_;
  setString(from->getString());
  textFieldRenderer_->setPlaceHolder(from->getPlaceHolder());
  updateContentSize();
  // The size goes before the name here because setFontName builds the TrueType config from
  // fontSize_, so a font file is loaded at the model's size straight away.
  setFontSize(model->fontSize_);
  setFontName(model->fontName_);
  setMaxLengthEnabled(model->isMaxLengthEnabled());
  textFieldRenderer_->setMaxLength(model->getMaxLength());
  // The limit was written straight to the renderer above, so the text is cut here, once both the
  // switch and the length are in place.
  setString(getString());
  setPasswordEnabled(model->isPasswordEnabled());
  // Besides the mask character, this call masks the copied text: setPasswordEnabled leaves the
  // shown string alone, while this one runs setString.
  setPasswordStyleText(model->passwordStyleText_.c_str());
  // The flags are copied after the setters, which insert text in password mode, so the clone ends
  // up with the model's pending flags and reports those events from its own update.
  textFieldRenderer_->setAttachWithIME(from->getAttachWithIME());
  textFieldRenderer_->setDetachWithIME(from->getDetachWithIME());
  textFieldRenderer_->setInsertText(from->getInsertText());
  textFieldRenderer_->setDeleteBackward(from->getDeleteBackward());
  eventCallback_ = model->eventCallback_;
  ccEventCallback_ = model->ccEventCallback_;
  textFieldEventListener_ = model->textFieldEventListener_;
  textFieldEventSelector_ = model->textFieldEventSelector_;
}

}  // namespace ui
}  // namespace ge
