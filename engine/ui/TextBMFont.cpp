/*
 * Draws text from prepared glyph images, in two widgets that differ in how the label gets its
 * font: from a bitmap font file or from a grid of equal cells. In both, a new font or string goes
 * to the label, the label's size is handed to Widget, and a dirty flag makes the next
 * adaptRenderers call fitLabel. Both also store the arguments they were given, so that a clone can
 * be filled by passing them through the same setters.
 */
#include "engine/ui/TextBMFont.h"


#include "engine/2d/Label.h"
#include "engine/base/ObjectFactory.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {

const ObjectFactory::TInfo s_bmFontType("TextBMFont", &TextBMFont::createInstance);
const ObjectFactory::TInfo s_atlasType("TextAtlas", &TextAtlas::createInstance);

// Both texts stretch their label alike: scaled to the widget when ignore size is off.
void fitLabel(Label* label, bool ignoreSize, const Size& content) {
  // With ignore size on, the widget takes the label's own size, so there is nothing to stretch.
  if (ignoreSize) {
    label->setScale(1.0f);
  } else {
    const Size& s = label->getContentSize();
    // An empty label has no size to divide by. It stays unscaled and keeps its old position; a
    // later string or font raises the dirty flag and brings it back here.
    if (s.width <= 0 || s.height <= 0) {
      label->setScale(1.0f);
      return;
    }
    // A 120 by 30 label in a 240 by 45 widget gets 2 across and 1.5 up: the axes are scaled
    // independently, so glyph proportions can change.
    label->setScaleX(content.width / s.width);
    label->setScaleY(content.height / s.height);
  }
  label->setPosition(content.width * 0.5f, content.height * 0.5f);
}

}  // namespace

// ---- bitmap font -------------------------------------------------------------------------

TextBMFont* TextBMFont::create() { return createAutoreleased<TextBMFont>(); }

TextBMFont* TextBMFont::create(const std::string& text, const std::string& filename) {
  TextBMFont* widget = create();
  if (!widget) return nullptr;
  // The font goes before the text because setString skips the measurement until fntFileHasInit_ is
  // true. With an empty filename the widget keeps its string but has no measured size for it.
  widget->setFntFile(filename);
  widget->setString(text);
  return widget;
}

Ref* TextBMFont::createInstance() { return create(); }

void TextBMFont::initRenderer() {
  labelBMFontRenderer_ = Label::create();
  addProtectedChild(labelBMFontRenderer_, -1, -1);
}

Node* TextBMFont::getVirtualRenderer() { return labelBMFontRenderer_; }
Size TextBMFont::getVirtualRendererSize() const { return labelBMFontRenderer_->getContentSize(); }

void TextBMFont::setFntFile(const std::string& fileName) {
  if (fileName.empty()) return;
  fntFileName_ = fileName;
  labelBMFontRenderer_->setBMFontFilePath(fileName, Vec2::ZERO);
  fntFileHasInit_ = true;
  // A string given before the font is measured here for the first time.
  updateContentSizeWithTextureSize(labelBMFontRenderer_->getContentSize());
  labelBMFontRendererAdaptDirty_ = true;
}

void TextBMFont::setString(const std::string& value) {
  if (value == labelBMFontRenderer_->getString()) return;
  stringValue_ = value;
  labelBMFontRenderer_->setString(value);
  if (!fntFileHasInit_) return;
  updateContentSizeWithTextureSize(labelBMFontRenderer_->getContentSize());
  labelBMFontRendererAdaptDirty_ = true;
}

int TextBMFont::getStringLength() const { return labelBMFontRenderer_->getStringLength(); }

void TextBMFont::onSizeChanged() {
  Widget::onSizeChanged();
  labelBMFontRendererAdaptDirty_ = true;
}

void TextBMFont::adaptRenderers() {
  if (!labelBMFontRendererAdaptDirty_) return;
  fitLabel(labelBMFontRenderer_, ignoreSize_, contentSize_);
  labelBMFontRendererAdaptDirty_ = false;
}

Widget* TextBMFont::createCloneInstance() { return create(); }

void TextBMFont::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<TextBMFont*>(widget);
  if (!model) return;
  // Same order as in create. An empty stored name makes setFntFile return at once, and the string
  // is still copied.
  setFntFile(model->fntFileName_);
  setString(model->stringValue_);
}

// ---- character map -----------------------------------------------------------------------

TextAtlas* TextAtlas::create() { return createAutoreleased<TextAtlas>(); }

TextAtlas* TextAtlas::create(const std::string& stringValue, const std::string& charMapFile,
                             int itemWidth, int itemHeight, const std::string& startCharMap) {
  TextAtlas* widget = create();
  if (!widget) return nullptr;
  widget->setProperty(stringValue, charMapFile, itemWidth, itemHeight, startCharMap);
  return widget;
}

Ref* TextAtlas::createInstance() { return create(); }

void TextAtlas::initRenderer() {
  labelAtlasRenderer_ = Label::create();
  // fitLabel puts the label's position at the middle of the widget; the text is centred there
  // because its anchor is its own middle.
  labelAtlasRenderer_->setAnchorPoint(Vec2(0.5f, 0.5f));
  addProtectedChild(labelAtlasRenderer_, -1, -1);
}

Node* TextAtlas::getVirtualRenderer() { return labelAtlasRenderer_; }
Size TextAtlas::getVirtualRendererSize() const { return labelAtlasRenderer_->getContentSize(); }

void TextAtlas::setProperty(const std::string& stringValue, const std::string& charMapFile,
                            int itemWidth, int itemHeight, const std::string& startCharMap) {
  // All five arguments are kept because copySpecialProperties passes them to the clone's
  // setProperty.
  stringValue_ = stringValue;
  charMapFileName_ = charMapFile;
  itemWidth_ = itemWidth;
  itemHeight_ = itemHeight;
  startCharMap_ = startCharMap;
  // "0" gives 48, so the first cell is '0', and '7', code 55, is found 7 cells further on. The
  // cast to signed char gives the same number whether plain char is signed or unsigned on the
  // platform.
  const int start = startCharMap.empty() ? 0 : static_cast<int>(static_cast<signed char>(startCharMap[0]));
  labelAtlasRenderer_->setCharMap(charMapFile, itemWidth, itemHeight, start);
  labelAtlasRenderer_->setString(stringValue);
  updateContentSizeWithTextureSize(labelAtlasRenderer_->getContentSize());
  labelAtlasRendererAdaptDirty_ = true;
}

void TextAtlas::setString(const std::string& value) {
  if (value == labelAtlasRenderer_->getString()) return;
  stringValue_ = value;
  labelAtlasRenderer_->setString(value);
  updateContentSizeWithTextureSize(labelAtlasRenderer_->getContentSize());
  labelAtlasRendererAdaptDirty_ = true;
}

const std::string& TextAtlas::getString() const { return labelAtlasRenderer_->getString(); }

int TextAtlas::getStringLength() const { return labelAtlasRenderer_->getStringLength(); }

void TextAtlas::onSizeChanged() {
  Widget::onSizeChanged();
  labelAtlasRendererAdaptDirty_ = true;
}

void TextAtlas::adaptRenderers() {
  if (!labelAtlasRendererAdaptDirty_) return;
  fitLabel(labelAtlasRenderer_, ignoreSize_, contentSize_);
  labelAtlasRendererAdaptDirty_ = false;
}

Widget* TextAtlas::createCloneInstance() { return create(); }

void TextAtlas::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<TextAtlas*>(widget);
  if (!model) return;
  setProperty(model->stringValue_, model->charMapFileName_, model->itemWidth_, model->itemHeight_,
              model->startCharMap_);
}

}  // namespace ui
}  // namespace ge
