/*
 * Draws a push button from three nine-slice images, for the normal, pressed and disabled look,
 * with an optional title label above them. Loading an image records its own size and marks it
 * dirty; adaptRenderers later fits each marked image to the widget and stores the scales that the
 * press-state methods need. Those methods zoom from the stored scales and reset to them, so
 * repeated presses do not add up. The title is made by the first setter that needs it, so code
 * that reads it allows for a null titleRenderer_. unifySize_ switches the size rules to cover both
 * the title and the image.
 */
#include "engine/ui/Button.h"

#include <algorithm>
#include <cctype>

#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/actions/ActionTransform.h"
#include "engine/base/ObjectFactory.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {

// Constructing this at static initialization ties the name "Button" to createInstance, which makes
// a button without arguments.
const ObjectFactory::TInfo s_type("Button", &Button::createInstance);
constexpr float kZoomActionTime = 0.05f;

}  // namespace

Button::Button() : normalTextureSize_(contentSize_), pressedTextureSize_(contentSize_),
                   disabledTextureSize_(contentSize_) {
  setTouchEnabled(true);
}

Button::~Button() = default;

Button* Button::create() {
  return createAutoreleased<Button>();
}

Button* Button::create(const std::string& normalImage, const std::string& selectedImage,
                       const std::string& disableImage, TextureResType texType) {
  return createAutoreleased<Button>(normalImage, selectedImage, disableImage, texType);
}

Ref* Button::createInstance() { return create(); }

bool Button::init() { return Widget::init(); }

bool Button::init(const std::string& normalImage, const std::string& selectedImage,
                  const std::string& disableImage, TextureResType texType) {
  if (!Widget::init()) return false;
  loadTextures(normalImage, selectedImage, disableImage, texType);
  return true;
}

void Button::initRenderer() {
  for (Scale9Sprite** r : {&buttonNormalRenderer_, &buttonClickedRenderer_, &buttonDisabledRenderer_}) {
    *r = Scale9Sprite::create();
    (*r)->setScale9Enabled(false);
    // A z order of -2 keeps the images below the title, which is added at -1.
    addProtectedChild(*r, -2, -1);
  }
}

void Button::createTitleRenderer() {
  titleRenderer_ = Label::create();
  titleRenderer_->setAnchorPoint(Vec2(0.5f, 0.5f));
  addProtectedChild(titleRenderer_, -1, -1);
  titleRenderer_->setPosition(contentSize_.width * 0.5f, contentSize_.height * 0.5f);
}

void Button::ensureTitle() {
  if (!titleRenderer_) createTitleRenderer();
}

// ---- images ------------------------------------------------------------------------------


void Button::loadTextures(const std::string& normal, const std::string& selected,
                          const std::string& disabled, TextureResType texType) {
  loadTextureNormal(normal, texType);
  loadTexturePressed(selected, texType);
  loadTextureDisabled(disabled, texType);
}

void Button::loadTextureNormal(const std::string& normal, TextureResType texType) {
  // An empty name keeps the present image and its loaded flag.
  if (normal.empty()) return;
  loadRendererImage(buttonNormalRenderer_, normal, texType);
  setupNormalTexture();
}

void Button::loadTexturePressed(const std::string& selected, TextureResType texType) {
  if (selected.empty()) return;
  loadRendererImage(buttonClickedRenderer_, selected, texType);
  setupPressedTexture();
}

void Button::loadTextureDisabled(const std::string& disabled, TextureResType texType) {
  if (disabled.empty()) return;
  loadRendererImage(buttonDisabledRenderer_, disabled, texType);
  setupDisabledTexture();
}

void Button::loadTextureNormal(SpriteFrame* frame) {
  buttonNormalRenderer_->initWithSpriteFrame(frame);
  setupNormalTexture();
}

void Button::loadTexturePressed(SpriteFrame* frame) {
  buttonClickedRenderer_->initWithSpriteFrame(frame);
  setupPressedTexture();
}

void Button::loadTextureDisabled(SpriteFrame* frame) {
  buttonDisabledRenderer_->initWithSpriteFrame(frame);
  setupDisabledTexture();
}

// The normal image is the one that can resize the widget. Without unifySize_ its own size is
// offered; with it, the larger of title and image, unless nine-slice is on, when the widget keeps
// the size it has. customSize_ is set here too and is what updateContentSize uses in that last
// case.
void Button::setupNormalTexture() {
  normalTextureSize_ = buttonNormalRenderer_->getContentSize();
  customSize_ = normalTextureSize_;
  updateChildrenDisplayedRGBA();
  if (!unifySize_)
    updateContentSizeWithTextureSize(normalTextureSize_);
  else if (!scale9Enabled_)
    updateContentSizeWithTextureSize(getNormalSize());
  normalTextureLoaded_ = true;
  normalTextureAdaptDirty_ = true;
}

// The pressed and disabled images record their size for stretching but do not resize the widget.
void Button::setupPressedTexture() {
  pressedTextureSize_ = buttonClickedRenderer_->getContentSize();
  updateChildrenDisplayedRGBA();
  pressedTextureLoaded_ = true;
  pressedTextureAdaptDirty_ = true;
}

void Button::setupDisabledTexture() {
  disabledTextureSize_ = buttonDisabledRenderer_->getContentSize();
  updateChildrenDisplayedRGBA();
  disabledTextureLoaded_ = true;
  disabledTextureAdaptDirty_ = true;
}

// Each axis is taken separately: a title of 80 by 20 on an image of 60 by 40 gives 80 by 40.
Size Button::getNormalSize() const {
  const Size title = titleRenderer_ ? titleRenderer_->getContentSize() : Size::ZERO;
  const Size& image = buttonNormalRenderer_->getContentSize();
  return Size(std::max(title.width, image.width), std::max(title.height, image.height));
}

// The first match decides: the unified size; a non-empty title while no normal image is loaded;
// the normal image if either side is positive; then the title, even an empty one.
// normalTextureSize_ comes last, for a button with neither.
Size Button::getVirtualRendererSize() const {
  if (unifySize_) return getNormalSize();
  if (titleRenderer_ && !normalTextureLoaded_ && !titleRenderer_->getString().empty())
    return titleRenderer_->getContentSize();
  if (normalTextureSize_.width > 0 || normalTextureSize_.height > 0) return normalTextureSize_;
  return titleRenderer_ ? titleRenderer_->getContentSize() : normalTextureSize_;
}

Node* Button::getVirtualRenderer() {
  if (!bright_) return buttonDisabledRenderer_;
  switch (brightStyle_) {
    case BrightStyle::NORMAL: return buttonNormalRenderer_;
    case BrightStyle::HIGHLIGHT: return buttonClickedRenderer_;
    default: return nullptr;
  }
}

// ---- size and nine-slice -----------------------------------------------------------------

void Button::updateContentSize() {
  if (unifySize_) {
    // This calls the ProtectedNode version directly, so onSizeChanged has to be called by hand to
    // recentre the title and mark the images.
    ProtectedNode::setContentSize(scale9Enabled_ ? customSize_ : getNormalSize());
    onSizeChanged();
    return;
  }
  if (ignoreSize_) setContentSize(getVirtualRendererSize());
}

void Button::ignoreContentAdaptWithSize(bool ignore) {
  // With unifySize_ the argument is not used; the size is just worked out again.
  if (unifySize_) {
    updateContentSize();
    return;
  }
  ignoreSizeUnlessScale9(ignore, scale9Enabled_, &prevIgnoreSize_);
}

void Button::setScale9Enabled(bool enabled) {
  if (scale9Enabled_ == enabled) return;
  scale9Enabled_ = enabled;
  buttonNormalRenderer_->setScale9Enabled(enabled);
  buttonClickedRenderer_->setScale9Enabled(enabled);
  buttonDisabledRenderer_->setScale9Enabled(enabled);
  ignoreSizeForScale9(enabled, &prevIgnoreSize_);
  // The setters pass insets on to the renderers only while scale9Enabled_ is set, so the flag has
  // to change before they run. Calling them again lets insets given while nine-slice was off reach
  // the renderers.
  setCapInsetsNormalRenderer(capInsetsNormal_);
  setCapInsetsPressedRenderer(capInsetsPressed_);
  setCapInsetsDisabledRenderer(capInsetsDisabled_);
  // Clearing the style first means setBright starts from NONE and not from the look that was
  // current before the switch.
  brightStyle_ = BrightStyle::NONE;
  setBright(bright_);
  normalTextureAdaptDirty_ = pressedTextureAdaptDirty_ = disabledTextureAdaptDirty_ = true;
}

void Button::setCapInsets(const Rect& capInsets) {
  setCapInsetsNormalRenderer(capInsets);
  setCapInsetsPressedRenderer(capInsets);
  setCapInsetsDisabledRenderer(capInsets);
}

// The insets are restricted by the image size known now and stored in that form, so they belong
// after the image is loaded. Loading another image later does not restrict them again by itself.
void Button::setCapInsetsNormalRenderer(const Rect& capInsets) {
  capInsetsNormal_ = Helper::restrictCapInsetRect(capInsets, normalTextureSize_);
  if (scale9Enabled_) buttonNormalRenderer_->setCapInsets(capInsetsNormal_);
}

void Button::setCapInsetsPressedRenderer(const Rect& capInsets) {
  capInsetsPressed_ = Helper::restrictCapInsetRect(capInsets, pressedTextureSize_);
  if (scale9Enabled_) buttonClickedRenderer_->setCapInsets(capInsetsPressed_);
}

void Button::setCapInsetsDisabledRenderer(const Rect& capInsets) {
  capInsetsDisabled_ = Helper::restrictCapInsetRect(capInsets, disabledTextureSize_);
  if (scale9Enabled_) buttonDisabledRenderer_->setCapInsets(capInsetsDisabled_);
}

void Button::onSizeChanged() {
  Widget::onSizeChanged();
  if (titleRenderer_)
    titleRenderer_->setPosition(contentSize_.width * 0.5f, contentSize_.height * 0.5f);
  normalTextureAdaptDirty_ = pressedTextureAdaptDirty_ = disabledTextureAdaptDirty_ = true;
}

// There are three modes. A widget that follows its image keeps scale 1, except that with
// nine-slice on the scale is left as it is. A nine-slice image gets the widget's size as its
// preferred size and needs no scale. A plain image is scaled per axis: a 100 by 50 image in a 200
// by 50 widget gets 2 and 1.
void Button::stretchRenderer(Scale9Sprite* renderer, const Size& textureSize, float* scaleX,
                             float* scaleY, bool resetScaleFirst) {
  // The disabled image passes null for both, since its scale is not stored.
  auto keep = [&](float sx, float sy) {
    if (scaleX) *scaleX = sx;
    if (scaleY) *scaleY = sy;
  };
  if (ignoreSize_ && !unifySize_) {
    if (!scale9Enabled_) {
      renderer->setScale(1.0f);
      keep(1, 1);
    }
  } else if (scale9Enabled_) {
    if (resetScaleFirst) renderer->setScale(1.0f);
    renderer->setPreferredSize(contentSize_);
    keep(1, 1);
    renderer->setScale(1.0f, 1.0f);
  } else {
    // An image without a size cannot be divided by; it is left at scale 1, and the stored scales
    // and the position stay as they were.
    if (textureSize.width <= 0 || textureSize.height <= 0) {
      renderer->setScale(1.0f);
      return;
    }
    const float sx = contentSize_.width / textureSize.width;
    const float sy = contentSize_.height / textureSize.height;
    renderer->setScaleX(sx);
    renderer->setScaleY(sy);
    keep(sx, sy);
  }
  renderer->setPosition(contentSize_.width * 0.5f, contentSize_.height * 0.5f);
}

void Button::adaptRenderers() {
  if (normalTextureAdaptDirty_) {
    stretchRenderer(buttonNormalRenderer_, normalTextureSize_, &normalTextureScaleXInSize_,
                    &normalTextureScaleYInSize_, false);
    normalTextureAdaptDirty_ = false;
  }
  if (pressedTextureAdaptDirty_) {
    stretchRenderer(buttonClickedRenderer_, pressedTextureSize_, &pressedTextureScaleXInSize_,
                    &pressedTextureScaleYInSize_, false);
    pressedTextureAdaptDirty_ = false;
  }
  if (disabledTextureAdaptDirty_) {
    stretchRenderer(buttonDisabledRenderer_, disabledTextureSize_, nullptr, nullptr, true);
    disabledTextureAdaptDirty_ = false;
  }
}

// ---- press looks -------------------------------------------------------------------------

void Button::onPressStateChangedToNormal() {
  buttonNormalRenderer_->setVisible(true);
  buttonClickedRenderer_->setVisible(false);
  buttonDisabledRenderer_->setVisible(false);
  buttonNormalRenderer_->setState(Scale9Sprite::State::NORMAL);
  if (pressedTextureLoaded_) {
    // Without the press action the swap of images is the whole change, and no zoom has to be
    // undone.
    if (!pressedActionEnabled_) return;
    // Running actions are stopped first, or a ScaleTo still in progress would overwrite the scale
    // set next.
    buttonNormalRenderer_->stopAllActions();
    buttonClickedRenderer_->stopAllActions();
    buttonNormalRenderer_->setScale(normalTextureScaleXInSize_, normalTextureScaleYInSize_);
    buttonClickedRenderer_->setScale(pressedTextureScaleXInSize_, pressedTextureScaleYInSize_);
    if (titleRenderer_) {
      titleRenderer_->stopAllActions();
      if (unifySize_) {
        titleRenderer_->runAction(ScaleTo::create(kZoomActionTime, 1.0f, 1.0f));
      } else {
        titleRenderer_->setScaleX(1.0f);
        titleRenderer_->setScaleY(1.0f);
      }
    }
    return;
  }
  // Without a pressed image the press was shown by zooming, so the reset is done whatever
  // pressedActionEnabled_ says.
  buttonNormalRenderer_->stopAllActions();
  buttonNormalRenderer_->setScale(normalTextureScaleXInSize_, normalTextureScaleYInSize_);
  if (titleRenderer_) {
    titleRenderer_->stopAllActions();
    titleRenderer_->setScaleX(1.0f);
    titleRenderer_->setScaleY(1.0f);
  }
}

void Button::onPressStateChangedToPressed() {
  buttonNormalRenderer_->setState(Scale9Sprite::State::NORMAL);
  if (pressedTextureLoaded_) {
    buttonNormalRenderer_->setVisible(false);
    buttonClickedRenderer_->setVisible(true);
    buttonDisabledRenderer_->setVisible(false);
    if (!pressedActionEnabled_) return;
    buttonNormalRenderer_->stopAllActions();
    buttonClickedRenderer_->stopAllActions();
    // The zoom is added to the fitted scale: with 2 by 1 and a zoomScale_ of 0.1 the target is 2.1
    // by 1.1.
    const float sx = pressedTextureScaleXInSize_ + zoomScale_;
    const float sy = pressedTextureScaleYInSize_ + zoomScale_;
    buttonClickedRenderer_->runAction(ScaleTo::create(kZoomActionTime, sx, sy));
    buttonNormalRenderer_->setScale(sx, sy);
    if (titleRenderer_) {
      titleRenderer_->stopAllActions();
      titleRenderer_->runAction(ScaleTo::create(kZoomActionTime, 1 + zoomScale_, 1 + zoomScale_));
    }
    return;
  }
  buttonNormalRenderer_->setVisible(true);
  buttonClickedRenderer_->setVisible(true);
  buttonDisabledRenderer_->setVisible(false);
  buttonNormalRenderer_->stopAllActions();
  // Here the zoom is set directly, not animated, and does not depend on pressedActionEnabled_.
  buttonNormalRenderer_->setScale(normalTextureScaleXInSize_ + zoomScale_,
                                  normalTextureScaleYInSize_ + zoomScale_);
  if (titleRenderer_) {
    titleRenderer_->stopAllActions();
    titleRenderer_->setScaleX(1 + zoomScale_);
    titleRenderer_->setScaleY(1 + zoomScale_);
  }
}

void Button::onPressStateChangedToDisabled() {
  if (disabledTextureLoaded_) {
    buttonNormalRenderer_->setVisible(false);
    buttonDisabledRenderer_->setVisible(true);
  } else if (normalTextureLoaded_) {
    // Without a disabled image the normal one is turned gray; the other two press-state methods
    // set it back.
    buttonNormalRenderer_->setState(Scale9Sprite::State::GRAY);
  }
  buttonClickedRenderer_->setVisible(false);
  buttonNormalRenderer_->setScale(normalTextureScaleXInSize_, normalTextureScaleYInSize_);
  buttonClickedRenderer_->setScale(pressedTextureScaleXInSize_, pressedTextureScaleYInSize_);
}

// ---- title -------------------------------------------------------------------------------

void Button::setTitleText(const std::string& text) {
  // The comparison goes through getTitleText, so an empty text on a button without a title returns
  // here and makes no label.
  if (text == getTitleText()) return;
  ensureTitle();
  titleRenderer_->setString(text);
  // Gives the label, which may be newly made, the stored font size. This also updates the content
  // size except for a bitmap font, hence the call below.
  setTitleFontSize(static_cast<float>(fontSize_));
  updateContentSize();
}

std::string Button::getTitleText() const {
  return titleRenderer_ ? titleRenderer_->getString() : std::string();
}

void Button::setTitleFontSize(float size) {
  ensureTitle();
  // The fraction is cut off: 18.9 is stored as 18.
  fontSize_ = static_cast<int>(size);
  if (type_ == FontType::SYSTEM) {
    titleRenderer_->setSystemFontSize(static_cast<float>(fontSize_));
  } else if (type_ == FontType::TTF) {
    TTFConfig config = titleRenderer_->getTTFConfig();
    config.fontSize = fontSize_;
    titleRenderer_->setTTFConfig(config);
  }
  if (type_ != FontType::BMFONT) updateContentSize();
}

void Button::setTitleFontName(const std::string& fontName) {
  ensureTitle();
  // An existing file is used as a font file; anything else is taken as a system font name.
  if (FileUtils::getInstance()->fileExists(fontName)) {
    std::string lower = fontName;
    // Lower-casing lets "Title.FNT" match too; the unsigned char parameter keeps std::tolower
    // within its allowed range for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find(".fnt") != std::string::npos) {
      titleRenderer_->setBMFontFilePath(fontName);
      type_ = FontType::BMFONT;
    } else {
      // Starting from the present config changes the path and the size and keeps its other
      // settings.
      TTFConfig config = titleRenderer_->getTTFConfig();
      config.fontFilePath = fontName;
      config.fontSize = fontSize_;
      titleRenderer_->setTTFConfig(config);
      type_ = FontType::TTF;
    }
  } else {
    titleRenderer_->setSystemFontName(fontName);
    // This tests the old type, so it must come before type_ is set to SYSTEM.
    if (type_ == FontType::TTF) titleRenderer_->requestSystemFontRefresh();
    titleRenderer_->setSystemFontSize(static_cast<float>(fontSize_));
    type_ = FontType::SYSTEM;
  }
  updateContentSize();
}

std::string Button::getTitleFontName() const {
  if (!titleRenderer_) return std::string();
  switch (type_) {
    case FontType::SYSTEM: return titleRenderer_->getSystemFontName();
    case FontType::TTF: return titleRenderer_->getTTFConfig().fontFilePath;
    case FontType::BMFONT: return titleRenderer_->getBMFontFilePath();
  }
  return std::string();
}

void Button::setTitleColor(const Color3B& color) {
  ensureTitle();
  titleRenderer_->setTextColor(Color4B(color.r, color.g, color.b, 255));
}

Color3B Button::getTitleColor() const {
  if (!titleRenderer_) return Color3B::WHITE;
  const Color4B& c = titleRenderer_->getTextColor();
  return Color3B(c.r, c.g, c.b);
}

void Button::setTitleAlignment(TextHAlignment hAlignment) {
  ensureTitle();
  titleRenderer_->setAlignment(hAlignment);
}

void Button::setTitleAlignment(TextHAlignment hAlignment, TextVAlignment vAlignment) {
  ensureTitle();
  titleRenderer_->setAlignment(hAlignment, vAlignment);
}

// ---- cloning -----------------------------------------------------------------------------

Widget* Button::createCloneInstance() { return Button::create(); }

void Button::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<Button*>(widget);
  if (!model) return;
  prevIgnoreSize_ = model->prevIgnoreSize_;
  setScale9Enabled(model->scale9Enabled_);
  // A model image without a sprite is skipped, so its loaded flag is not set in the clone.
  if (Sprite* s = model->buttonNormalRenderer_->getSprite()) {
    buttonNormalRenderer_->initWithSpriteFrame(s->getSpriteFrame());
    setupNormalTexture();
  }
  if (Sprite* s = model->buttonClickedRenderer_->getSprite()) {
    buttonClickedRenderer_->initWithSpriteFrame(s->getSpriteFrame());
    setupPressedTexture();
  }
  if (Sprite* s = model->buttonDisabledRenderer_->getSprite()) {
    buttonDisabledRenderer_->initWithSpriteFrame(s->getSpriteFrame());
    setupDisabledTexture();
  }
  // The insets follow the images because they are restricted by the sizes just loaded.
  setCapInsetsNormalRenderer(model->capInsetsNormal_);
  setCapInsetsPressedRenderer(model->capInsetsPressed_);
  setCapInsetsDisabledRenderer(model->capInsetsDisabled_);
  if (model->titleRenderer_) {
    setTitleText(model->getTitleText());
    // The font name comes before the size because it sets type_, which decides how
    // setTitleFontSize applies the size.
    setTitleFontName(model->getTitleFontName());
    setTitleFontSize(model->getTitleFontSize());
    setTitleColor(model->getTitleColor());
  }
  pressedActionEnabled_ = model->pressedActionEnabled_;
  zoomScale_ = model->zoomScale_;
}

}  // namespace ui
}  // namespace ge
