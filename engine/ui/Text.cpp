/*
 * Shows a string through one Label and keeps label and widget in step. A setter that can change
 * the text's extent writes to the label, passes the label's new size to Widget and raises
 * labelRendererAdaptDirty_. The layout itself waits for adaptRenderers, which scales and centres
 * the label. The label calls that set the font size depend on type_, which setFontName chooses, so
 * init and copySpecialProperties set the name before the size.
 */
#include "engine/ui/Text.h"


#include "engine/2d/Label.h"
#include "engine/base/ObjectFactory.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {
const ObjectFactory::TInfo s_type("Text", &Text::createInstance);
}  // namespace

Text::Text() = default;

Text* Text::create() {
  return createAutoreleased<Text>();
}

Text* Text::create(const std::string& textContent, const std::string& fontName, float fontSize) {
  return createAutoreleased<Text>(textContent, fontName, fontSize);
}

Text* Text::create(const std::string& textContent, int fontSize, const std::string& fontName) {
  return create(textContent, fontName, static_cast<float>(fontSize));
}

Ref* Text::createInstance() { return create(); }

// Widget::init comes first because the setters below dereference labelRenderer_, which has to
// exist by then. The font is complete before the string arrives, so the new text is measured once,
// with its final font.
bool Text::init(const std::string& textContent, const std::string& fontName, float fontSize) {
  if (!Widget::init()) return false;
  setFontName(fontName);
  setFontSize(fontSize);
  setString(textContent);
  return true;
}

void Text::initRenderer() {
  labelRenderer_ = Label::create();
  addProtectedChild(labelRenderer_, -1, -1);
}

Node* Text::getVirtualRenderer() { return labelRenderer_; }
Size Text::getVirtualRendererSize() const { return labelRenderer_->getContentSize(); }

void Text::updateContentSizeWithLabel() {
  updateContentSizeWithTextureSize(labelRenderer_->getContentSize());
  // Raised here as well as in onSizeChanged, so the label is laid out again even when the widget's
  // own size stays as it was.
  labelRendererAdaptDirty_ = true;
}

void Text::setString(const std::string& text) {
  if (text == labelRenderer_->getString()) return;
  labelRenderer_->setString(text);
  updateContentSizeWithLabel();
}

const std::string& Text::getString() const { return labelRenderer_->getString(); }

int Text::getStringLength() const { return labelRenderer_->getStringLength(); }

void Text::setFontName(const std::string& name) {
  if (FileUtils::getInstance()->fileExists(name)) {
    TTFConfig config = labelRenderer_->getTTFConfig();
    config.fontFilePath = name;
    config.fontSize = static_cast<int>(fontSize_);
    labelRenderer_->setTTFConfig(config);
    type_ = Type::TTF;
  } else {
    labelRenderer_->setSystemFontName(name);
    // type_ still holds the previous kind here, so the refresh is requested just when leaving a
    // TrueType font; assigning type_ earlier would lose that.
    if (type_ == Type::TTF) labelRenderer_->requestSystemFontRefresh();
    type_ = Type::SYSTEM;
  }
  fontName_ = name;
  updateContentSizeWithLabel();
}

void Text::setFontSize(float size) {
  if (type_ == Type::SYSTEM) {
    labelRenderer_->setSystemFontSize(size);
  } else {
    TTFConfig config = labelRenderer_->getTTFConfig();
    config.fontSize = static_cast<int>(size);
    labelRenderer_->setTTFConfig(config);
  }
  // The uncut value is kept: with a TrueType font, 12.7 sets the label to 12 while getFontSize
  // returns 12.7.
  fontSize_ = size;
  updateContentSizeWithLabel();
}

void Text::setTextAreaSize(const Size& size) {
  labelRenderer_->setDimensions(size.width, size.height);
  if (!ignoreSize_) customSize_ = size;
  updateContentSizeWithLabel();
}

Size Text::getTextAreaSize() const { return labelRenderer_->getDimensions(); }

void Text::setTextHorizontalAlignment(TextHAlignment alignment) {
  labelRenderer_->setAlignment(alignment, labelRenderer_->getVerticalAlignment());
}

TextHAlignment Text::getTextHorizontalAlignment() const {
  return labelRenderer_->getHorizontalAlignment();
}

void Text::setTextVerticalAlignment(TextVAlignment alignment) {
  labelRenderer_->setAlignment(labelRenderer_->getHorizontalAlignment(), alignment);
}

TextVAlignment Text::getTextVerticalAlignment() const {
  return labelRenderer_->getVerticalAlignment();
}

void Text::setTextColor(const Color4B& color) { labelRenderer_->setTextColor(color); }
const Color4B& Text::getTextColor() const { return labelRenderer_->getTextColor(); }

void Text::enableShadow(const Color4B& shadowColor, const Size& offset, int blurRadius) {
  labelRenderer_->enableShadow(shadowColor, offset, blurRadius);
}

void Text::enableOutline(const Color4B& outlineColor, int outlineSize) {
  labelRenderer_->enableOutline(outlineColor, outlineSize);
  updateContentSizeWithLabel();
}

void Text::enableGlow(const Color4B& glowColor) {
  if (type_ == Type::TTF) labelRenderer_->enableGlow(glowColor);
}

void Text::disableEffect() {
  labelRenderer_->disableEffect();
  updateContentSizeWithLabel();
}

void Text::disableEffect(LabelEffect effect) {
  labelRenderer_->disableEffect(effect);
  // The outline is the one effect treated as part of the label's size, so removing another effect
  // needs no new measurement.
  if (effect == LabelEffect::OUTLINE) updateContentSizeWithLabel();
}

Size Text::getAutoRenderSize() {
  if (ignoreSize_) return labelRenderer_->getContentSize();
  // Lifts the area to measure the text, then makes the widget's size the area again. The result is
  // copied in between, because the second setDimensions lays the label out anew.
  labelRenderer_->setDimensions(0, 0);
  const Size natural = labelRenderer_->getContentSize();
  labelRenderer_->setDimensions(contentSize_.width, contentSize_.height);
  return natural;
}

void Text::onSizeChanged() {
  Widget::onSizeChanged();
  labelRendererAdaptDirty_ = true;
}

void Text::adaptRenderers() {
  if (!labelRendererAdaptDirty_) return;
  labelScaleChangedWithSize();
  labelRendererAdaptDirty_ = false;
}

void Text::labelScaleChangedWithSize() {
  if (ignoreSize_) {
    labelRenderer_->setDimensions(0, 0);
    labelRenderer_->setScale(1.0f);
    normalScaleValueX_ = normalScaleValueY_ = 1.0f;
  } else {
    labelRenderer_->setDimensions(contentSize_.width, contentSize_.height);
    const Size s = labelRenderer_->getContentSize();
    // An empty label would make the divisions below divide by zero. It gets scale 1, while its
    // position and the stored normal scales stay as they were until a later change raises the flag
    // again.
    if (s.width <= 0 || s.height <= 0) {
      labelRenderer_->setScale(1.0f);
      return;
    }
    // A 200 by 50 widget whose label measures 160 by 50 gets scales 1.25 and 1. They are stored
    // because the press handlers start from them.
    normalScaleValueX_ = contentSize_.width / s.width;
    normalScaleValueY_ = contentSize_.height / s.height;
    labelRenderer_->setScaleX(normalScaleValueX_);
    labelRenderer_->setScaleY(normalScaleValueY_);
  }
  labelRenderer_->setPosition(contentSize_.width * 0.5f, contentSize_.height * 0.5f);
}

void Text::onPressStateChangedToNormal() {
  if (!touchScaleChangeEnabled_) return;
  labelRenderer_->setScaleX(normalScaleValueX_);
  labelRenderer_->setScaleY(normalScaleValueY_);
}

void Text::onPressStateChangedToPressed() {
  if (!touchScaleChangeEnabled_) return;
  // The offset is added, not multiplied: 1.25 becomes 1.75 and 1 becomes 1.5. The stored scales
  // stay untouched, so release restores them exactly, however often the text is pressed.
  labelRenderer_->setScaleX(normalScaleValueX_ + onSelectedScaleOffset_);
  labelRenderer_->setScaleY(normalScaleValueY_ + onSelectedScaleOffset_);
}

Widget* Text::createCloneInstance() { return Text::create(); }

void Text::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<Text*>(widget);
  if (!model) return;
  setFontName(model->fontName_);
  setFontSize(model->fontSize_);
  setTextColor(model->getTextColor());
  setString(model->getString());
  touchScaleChangeEnabled_ = model->touchScaleChangeEnabled_;
  setTextHorizontalAlignment(model->getTextHorizontalAlignment());
  setTextVerticalAlignment(model->getTextVerticalAlignment());
  setTextAreaSize(model->getTextAreaSize());
  // The size comes last, because the setters before it pass the label's measured size to Widget
  // and could replace it.
  setContentSize(model->getContentSize());
}

}  // namespace ui
}  // namespace ge
