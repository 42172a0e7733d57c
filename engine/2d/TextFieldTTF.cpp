/*
 * Keeps the typed text in inputText_ and lets the base Label hold only what is shown: the
 * placeholder, the text or its bullets. Edits from the input method arrive in insertText and
 * deleteBackward, which first ask the delegate and then go through setString, where display,
 * colour and character count are brought in line. Calls that change the display are qualified with
 * Label::, because the overrides here would change the typed text or its stored colour instead.
 */
#include "engine/2d/TextFieldTTF.h"

#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"

namespace ge {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
// character. The bytes 61 C3 A9 ("a" and "é") count as 2.
int utf8Characters(const char* text, size_t len) {
  int n = 0;
  for (size_t i = 0; i < len; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

void setKeyboard(bool open) {
  // Asked first so that getInstance is not called when there is no director.
  if (!Director::exists()) return;
  if (GLView* view = Director::getInstance()->getOpenGLView()) view->setIMEKeyboardState(open);
}

}  // namespace

TextFieldTTF* TextFieldTTF::textFieldWithPlaceHolder(const std::string& placeholder,
                                                     const Size& dimensions,
                                                     TextHAlignment alignment,
                                                     const std::string& fontName, float fontSize) {
  auto* field = new TextFieldTTF();
  // Starts with an empty placeholder; setPlaceHolder then stores and shows the real one, as no
  // text has been typed yet.
  field->initWithPlaceHolder("", dimensions, alignment, fontName, fontSize);
  if (!placeholder.empty()) field->setPlaceHolder(placeholder);
  field->autorelease();
  return field;
}

TextFieldTTF* TextFieldTTF::textFieldWithPlaceHolder(const std::string& placeholder,
                                                     const std::string& fontName, float fontSize) {
  auto* field = new TextFieldTTF();
  field->initWithPlaceHolder("", fontName, fontSize);
  if (!placeholder.empty()) field->setPlaceHolder(placeholder);
  field->autorelease();
  return field;
}

bool TextFieldTTF::initWithPlaceHolder(const std::string& placeholder, const Size& dimensions,
                                       TextHAlignment alignment, const std::string& fontName,
                                       float fontSize) {
  placeHolder_ = placeholder;
  setDimensions(dimensions.width, dimensions.height);
  setSystemFontName(fontName);
  setSystemFontSize(fontSize);
  setAlignment(alignment, TextVAlignment::CENTER);
  // The field starts without typed text, so the placeholder and its colour go straight to the
  // label and inputText_ stays empty.
  Label::setTextColor(colorSpaceHolder_);
  Label::setString(placeHolder_);
  return true;
}

bool TextFieldTTF::initWithPlaceHolder(const std::string& placeholder, const std::string& fontName,
                                       float fontSize) {
  placeHolder_ = placeholder;
  setSystemFontName(fontName);
  setSystemFontSize(fontSize);
  Label::setTextColor(colorSpaceHolder_);
  Label::setString(placeHolder_);
  return true;
}

void TextFieldTTF::showPlaceHolder() {
  Label::setTextColor(colorSpaceHolder_);
  Label::setString(placeHolder_);
}

void TextFieldTTF::setString(const std::string& text) {
  if (!text.empty()) {
    inputText_ = text;
  } else {
    inputText_.clear();
  }
  if (!inputText_.empty()) {
    std::string displayed;
    if (secureTextEntry_) {
      for (size_t i = 0; i < inputText_.size(); ++i) displayed += "\xE2\x80\xA2";  // per byte
    } else {
      displayed = inputText_;
    }
    Label::setTextColor(colorText_);
    Label::setString(displayed);
  } else {
    showPlaceHolder();
  }
  // Counted from the typed text, not from what is displayed, so neither bullets nor the
  // placeholder affect it.
  charCount_ = utf8Characters(inputText_.data(), inputText_.size());
}

void TextFieldTTF::setTextColor(const Color4B& textColor) {
  colorText_ = textColor;
  // While the placeholder is showing, the new colour is only stored; setString applies it once
  // there is text.
  if (!inputText_.empty()) Label::setTextColor(colorText_);
}

void TextFieldTTF::setColorSpaceHolder(const Color3B& color) {
  setColorSpaceHolder(Color4B(color.r, color.g, color.b, 255));
}

void TextFieldTTF::setColorSpaceHolder(const Color4B& color) {
  colorSpaceHolder_ = color;
  if (inputText_.empty()) Label::setTextColor(colorSpaceHolder_);
}

void TextFieldTTF::setPlaceHolder(const std::string& text) {
  placeHolder_ = text;
  if (inputText_.empty()) showPlaceHolder();
}

void TextFieldTTF::setSecureTextEntry(bool value) {
  if (secureTextEntry_ == value) return;
  secureTextEntry_ = value;
  // Setting the same text again rebuilds the label, as bullets or as plain text.
  setString(inputText_);
}

bool TextFieldTTF::attachWithIME() {
  const bool ok = IMEDelegate::attachWithIME();
  // The keyboard follows only a successful attach, so a refusal by the delegate leaves it as it
  // was.
  if (ok) setKeyboard(true);
  return ok;
}

bool TextFieldTTF::detachWithIME() {
  const bool ok = IMEDelegate::detachWithIME();
  if (ok) setKeyboard(false);
  return ok;
}

bool TextFieldTTF::canAttachWithIME() {
  // The delegate answers true to refuse, hence the negation. Without a delegate the attach is
  // allowed.
  return delegate_ == nullptr || !delegate_->onTextFieldAttachWithIME(this);
}

bool TextFieldTTF::canDetachWithIME() {
  return delegate_ == nullptr || !delegate_->onTextFieldDetachWithIME(this);
}

// Appends the text up to the first newline and treats the newline as the end of input. For
// "ab\ncd" the delegate is asked about "ab", then about "\n"; if it accepts both, "ab" is appended
// and the field detaches, and "cd" is dropped. A refusal of "ab" also skips the newline step.
void TextFieldTTF::insertText(const char* text, size_t len) {
  std::string insert(text, len);
  const size_t newline = insert.find('\n');
  const bool hadNewline = newline != std::string::npos;
  if (hadNewline) insert.resize(newline);
  if (!insert.empty()) {
    if (delegate_ != nullptr &&
        delegate_->onTextFieldInsertText(this, insert.c_str(), insert.size()))
      return;
    setString(inputText_ + insert);
  }
  if (!hadNewline) return;
  if (delegate_ != nullptr && delegate_->onTextFieldInsertText(this, "\n", 1)) return;
  detachWithIME();
}

void TextFieldTTF::deleteBackward() {
  if (inputText_.empty()) return;
  // Steps back over continuation bytes to the lead byte, so that a whole character goes. For 61 C3
  // A9, n becomes 2 and "a" remains. The size check stops the walk at the start of malformed text.
  size_t n = 1;
  while (n < inputText_.size() &&
         (static_cast<unsigned char>(inputText_[inputText_.size() - n]) & 0xC0) == 0x80)
    ++n;
  // The delegate is asked before anything is removed, so the pointer still refers to the bytes
  // about to go.
  if (delegate_ != nullptr &&
      delegate_->onTextFieldDeleteBackward(this, inputText_.c_str() + inputText_.size() - n, n))
    return;
  if (inputText_.size() <= n) {
    inputText_.clear();
    charCount_ = 0;
    showPlaceHolder();
    return;
  }
  setString(inputText_.substr(0, inputText_.size() - n));
}

void TextFieldTTF::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  if (delegate_ != nullptr && delegate_->onVisit(this, renderer, parentTransform, parentFlags))
    return;
  Label::visit(renderer, parentTransform, parentFlags);
}

}  // namespace ge
