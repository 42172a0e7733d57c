/*
 * Shows a string in one of two ways. With a font atlas the text is laid out as quads, one batch
 * per atlas page, and drawn by draw and onDraw; without one, the whole text becomes a single
 * picture drawn by drawSystemFont. Most setters only store a value and mark the label dirty;
 * updateContent does the work later, from visit or from a getter that needs the result. System
 * text is measured there but rendered when first drawn or when its texture is asked for. Labels
 * that took an atlas also follow its purge and reset events.
 */
#include "engine/2d/Label.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/2d/Camera.h"
#include "engine/2d/FontAtlas.h"
#include "engine/2d/Font.h"
#include "engine/2d/FontAtlasCache.h"
#include "engine/2d/LabelLetter.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/StringUtils.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/TextPages.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

namespace {

// Shared by all labels. When set, drawSystemFont rounds the translation of text and shadow to
// whole units; the flag is also part of the texture key, so pictures made either way are kept
// apart.
bool s_crispSystemFont = false;
// For textures whose colour channels are already multiplied by their alpha; used until
// setBlendFunc chooses something else.
constexpr BlendFunc kPremultiplied = {GL_ONE, GL_ONE_MINUS_SRC_ALPHA};


// UTF-8 to UTF-16 keeping every well-formed sequence and dropping ill-formed bytes.
std::u16string lenientUTF16(const std::string& utf8, std::string* validUtf8) {
  std::u16string out;
  validUtf8->clear();
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // A NUL byte ends the text even when the string goes on, so the result loses nothing when it
    // is later passed on as a C string.
    if (b == 0) break;
    int len = 0;
    char32_t cp = 0;
    // The lead byte gives the length and the top bits of the code point. C0 and C1 could only
    // begin overlong forms, and F5 and above would pass 10FFFF, so they match no range; len stays
    // 0 and the byte is dropped.
    if (b < 0x80) { len = 1; cp = b; }
    else if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode. The bytes E0 80 80, for
    // instance, decode to 0, which is below the 0x800 where three-byte sequences start.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      ++i;  // skip one bad byte and resynchronise
      continue;
    }
    validUtf8->append(utf8, i, len);
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
      // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// The transform moved by the offset (node space), its translation rounded to whole units.
Mat4 pixelSnapped(const Mat4& transform, const Vec2& offset) {
  Mat4 m = transform;
  // The first two matrix columns are the node's x and y axes, so the offset is turned and scaled
  // like the node itself: with an x axis of length 2, an offset of 3 moves the translation by 6
  // along it.
  for (int i = 0; i < 3; ++i) m.m[12 + i] += m.m[i] * offset.x + m.m[4 + i] * offset.y;
  // Adding 0.5 and taking the floor rounds halves upwards for negative values too: -2.5 becomes
  // -2. The sum is made in double because in float the largest value below 0.5 would be rounded up
  // to 1.
  m.m[12] = static_cast<float>(std::floor(static_cast<double>(m.m[12]) + 0.5));
  m.m[13] = static_cast<float>(std::floor(static_cast<double>(m.m[13]) + 0.5));
  return m;
}

bool isNewline(char16_t c) { return c == u'\n'; }
bool isCarriageReturn(char16_t c) { return c == u'\r'; }

}  // namespace

// ---- Creation ---------------------------------------------------------------------------

Label::Label(TextHAlignment hAlignment, TextVAlignment vAlignment)
    : hAlignment_(hAlignment), vAlignment_(vAlignment) {
  setAnchorPoint(Vec2(0.5f, 0.5f));
  reset();
  // reset has just set both alignments to LEFT and TOP, so the arguments are stored again.
  hAlignment_ = hAlignment;
  vAlignment_ = vAlignment;
  std::memset(&textQuad_, 0, sizeof(textQuad_));
  std::memset(&shadowQuad_, 0, sizeof(shadowQuad_));
}

// The atlas's purge and reset reach the labels that took an atlas (the others, system-font
// labels, ignore them): from the first atlas on, until the label goes.
void Label::listenToFontAtlases() {
  // purgeTextureListener_ doubles as the mark that both listeners exist. When no dispatcher is
  // found nothing is stored, and the next atlas tries again.
  if (purgeTextureListener_ != nullptr) return;
  EventDispatcher* dispatcher = getEventDispatcher();
  if (dispatcher == nullptr) dispatcher = ge::getEventDispatcher();
  if (dispatcher == nullptr) return;
  // The callbacks hold a bare this, so the listeners must be off the dispatcher before the label
  // is gone, which the destructor sees to. The reference retained for each keeps the pointers
  // valid until then.
  purgeTextureListener_ = EventListenerCustom::create(
      FontAtlas::CMD_PURGE_FONTATLAS, [this](EventCustom* event) { onPurgeFontAtlas(event->getUserData()); });
  dispatcher->addEventListenerWithFixedPriority(purgeTextureListener_, 1);
  purgeTextureListener_->retain();
  resetTextureListener_ = EventListenerCustom::create(
      FontAtlas::CMD_RESET_FONTATLAS, [this](EventCustom* event) { onResetFontAtlas(event->getUserData()); });
  dispatcher->addEventListenerWithFixedPriority(resetTextureListener_, 2);
  resetTextureListener_->retain();
}

Label::~Label() {
  delete[] horizontalKernings_;
  if (fontAtlas_ != nullptr) {
    // Letters go before the atlas, because they point to the batches that dropFontAtlas releases.
    Node::removeAllChildrenWithCleanup(true);
    dropFontAtlas();
  }
  EventDispatcher* dispatcher = ge::getEventDispatcher();
  for (EventListenerCustom* listener : {purgeTextureListener_, resetTextureListener_}) {
    if (listener == nullptr) continue;
    if (dispatcher != nullptr) dispatcher->removeEventListener(listener);
    listener->release();
  }
  if (textTexture_ != nullptr) textTexture_->release();
  if (shadowTexture_ != nullptr) shadowTexture_->release();
}

// Turns the label back into an empty system-font label in Helvetica 12. The setters for TTF,
// bitmap fonts and character maps call this when they find no atlas, so a failed font change also
// loses the text, dimensions, colours and effects.
void Label::reset() {
  if (textTexture_ != nullptr) textTexture_->release();
  if (shadowTexture_ != nullptr) shadowTexture_->release();
  textTexture_ = shadowTexture_ = nullptr;
  picturePending_ = false;
  textSpriteFlags_.clear();
  shadowSpriteFlags_.clear();
  // Removes the letter sprites along with the other children while the batches they refer to still
  // exist; dropFontAtlas releases those batches below.
  Node::removeAllChildrenWithCleanup(true);
  letters_.clear();
  lettersInfo_.clear();
  dropFontAtlas();
  labelType_ = LabelType::SYSTEM_FONT;
  currLabelEffect_ = LabelEffect::NORMAL;
  contentDirty_ = false;
  numberOfLines_ = 0;
  lengthOfString_ = 0;
  utf16Text_.clear();
  utf8Text_.clear();
  fontConfig_ = TTFConfig();
  outlineSize_ = 0;
  bmFontPath_.clear();
  systemFontDirty_ = false;
  systemFont_ = "Helvetica";
  systemFontSize_ = 12;
  delete[] horizontalKernings_;
  horizontalKernings_ = nullptr;
  lineHeight_ = 0;
  additionalKerning_ = 0;
  lineBreakWithoutSpaces_ = false;
  labelWidth_ = labelHeight_ = 0;
  hAlignment_ = TextHAlignment::LEFT;
  vAlignment_ = TextVAlignment::TOP;
  effectColorF_ = Color4F(0, 0, 0, 1);
  textColor_ = Color4B(255, 255, 255, 255);
  textColorF_ = Color4F(1, 1, 1, 1);
  setColor(Color3B(255, 255, 255));
  shadowDirty_ = shadowEnabled_ = useDistanceField_ = useA8Shader_ = blendFuncDirty_ = false;
  blendFunc_ = kPremultiplied;
  insideBounds_ = true;
  isOpacityModifyRGB_ = false;
}

namespace {
// Passes the creation reference to the autorelease pool, or drops it so that a label whose font
// could not be set does not leave a factory.
Label* finish(Label* label, bool ok) {
  if (!ok) {
    label->release();
    return nullptr;
  }
  label->autorelease();
  return label;
}
}  // namespace

Label* Label::create() { return finish(new Label(), true); }

Label* Label::create(const std::string& text, const std::string& fontName, float fontSize,
                     const Size& dimensions, TextHAlignment hAlignment,
                     TextVAlignment vAlignment) {
  // A name that exists as a file is opened as a TrueType font; anything else is taken as the name
  // of a system font.
  if (FileUtils::getInstance()->fileExists(fontName))
    return createWithTTF(text, fontName, fontSize, dimensions, hAlignment, vAlignment);
  return createWithSystemFont(text, fontName, fontSize, dimensions, hAlignment, vAlignment);
}

Label* Label::createWithSystemFont(const std::string& text, const std::string& font,
                                   float fontSize, const Size& dimensions,
                                   TextHAlignment hAlignment, TextVAlignment vAlignment) {
  auto* label = new Label(hAlignment, vAlignment);
  label->setSystemFontName(font);
  label->setSystemFontSize(fontSize);
  label->setDimensions(dimensions.width, dimensions.height);
  label->setString(text);
  return finish(label, true);
}

Label* Label::createWithTTF(const std::string& text, const std::string& fontFilePath,
                            float fontSize, const Size& dimensions, TextHAlignment hAlignment,
                            TextVAlignment vAlignment) {
  auto* label = new Label(hAlignment, vAlignment);
  // The file is looked for first, so a missing one does not reach the atlas cache.
  if (!FileUtils::getInstance()->fileExists(fontFilePath) ||
      !label->setTTFConfig(TTFConfig(fontFilePath, fontSize, GlyphCollection::DYNAMIC)))
    return finish(label, false);
  label->setDimensions(dimensions.width, dimensions.height);
  label->setString(text);
  return finish(label, true);
}

Label* Label::createWithTTF(const TTFConfig& ttfConfig, const std::string& text,
                            TextHAlignment hAlignment, int maxLineWidth) {
  auto* label = new Label(hAlignment, TextVAlignment::TOP);
  if (!FileUtils::getInstance()->fileExists(ttfConfig.fontFilePath) ||
      !label->setTTFConfig(ttfConfig))
    return finish(label, false);
  // labelHeight_ still has the 0 from reset, so just the line width is given here.
  label->setDimensions(static_cast<float>(maxLineWidth), label->labelHeight_);
  label->setString(text);
  return finish(label, true);
}

Label* Label::createWithBMFont(const std::string& bmfontFilePath, const std::string& text,
                               TextHAlignment hAlignment, int maxLineWidth,
                               const Vec2& imageOffset) {
  auto* label = new Label(hAlignment, TextVAlignment::TOP);
  if (!label->setBMFontFilePath(bmfontFilePath, imageOffset)) return finish(label, false);
  label->setDimensions(static_cast<float>(maxLineWidth), label->labelHeight_);
  label->setString(text);
  return finish(label, true);
}

Label* Label::createWithCharMap(const std::string& charMapFile, int itemWidth, int itemHeight,
                                int startCharMap) {
  auto* label = new Label();
  return finish(label, label->setCharMap(charMapFile, itemWidth, itemHeight, startCharMap));
}

Label* Label::createWithCharMap(Texture2D* texture, int itemWidth, int itemHeight,
                                int startCharMap) {
  auto* label = new Label();
  return finish(label, label->setCharMap(texture, itemWidth, itemHeight, startCharMap));
}

Label* Label::createWithCharMap(const std::string& plistFile) {
  auto* label = new Label();
  return finish(label, label->setCharMap(plistFile));
}

void Label::enableCrispSystemFont() { s_crispSystemFont = true; }
void Label::TEST_disableCrispSystemFont() { s_crispSystemFont = false; }

// ---- Fonts ------------------------------------------------------------------------------

void Label::dropFontAtlas() {
  // Releases the batches, then gives the atlas back to the cache. Both ids are cleared as well, so
  // that a later purge or reset event of the old atlas no longer matches this label.
  for (TextureAtlas* atlas : batchNodes_) atlas->release();
  batchNodes_.clear();
  if (fontAtlas_ != nullptr) FontAtlasCache::releaseFontAtlas(fontAtlas_);
  fontAtlas_ = nullptr;
  fontAtlasId_ = 0;
  purgedAtlasId_ = 0;
}

bool Label::setTTFConfig(const TTFConfig& ttfConfig) {
  TTFConfig config = ttfConfig;
  // Outline and distance field exclude each other here, and the outline wins. The change is made
  // on a copy, since the argument may be fontConfig_ itself, as in disableEffect.
  if (config.outlineSize > 0) config.distanceFieldEnabled = false;
  FontAtlas* atlas = FontAtlasCache::getFontAtlasTTF(config);
  if (atlas == nullptr) {
    reset();
    return false;
  }
  systemFontDirty_ = false;
  // Set before setFontAtlas, which leaves effect and shader alone for TTF labels; both are chosen
  // below, once the outline is known.
  labelType_ = LabelType::TTF;
  setFontAtlas(atlas, config.distanceFieldEnabled, true);
  fontConfig_ = config;
  if (fontConfig_.outlineSize > 0) {
    fontConfig_.distanceFieldEnabled = false;
    useDistanceField_ = false;
    useA8Shader_ = false;
    currLabelEffect_ = LabelEffect::OUTLINE;
  } else {
    currLabelEffect_ = LabelEffect::NORMAL;
  }
  updateShaderProgram();
  return true;
}

bool Label::setBMFontFilePath(const std::string& bmfontFilePath, const Vec2& imageOffset) {
  FontAtlas* atlas = FontAtlasCache::getFontAtlasFNT(bmfontFilePath, imageOffset);
  if (atlas == nullptr) {
    reset();
    return false;
  }
  bmFontPath_ = bmfontFilePath;
  labelType_ = LabelType::BMFONT;
  setFontAtlas(atlas, false, false);
  return true;
}

bool Label::setCharMap(const std::string& charMapFile, int itemWidth, int itemHeight,
                       int startCharMap) {
  FontAtlas* atlas =
      FontAtlasCache::getFontAtlasCharMap(charMapFile, itemWidth, itemHeight, startCharMap);
  if (atlas == nullptr) {
    reset();
    return false;
  }
  labelType_ = LabelType::CHARMAP;
  setFontAtlas(atlas, false, false);
  return true;
}

bool Label::setCharMap(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap) {
  FontAtlas* atlas =
      FontAtlasCache::getFontAtlasCharMap(texture, itemWidth, itemHeight, startCharMap);
  if (atlas == nullptr) {
    reset();
    return false;
  }
  labelType_ = LabelType::CHARMAP;
  setFontAtlas(atlas, false, false);
  return true;
}

bool Label::setCharMap(const std::string& plistFile) {
  FontAtlas* atlas = FontAtlasCache::getFontAtlasCharMap(plistFile);
  if (atlas == nullptr) {
    reset();
    return false;
  }
  labelType_ = LabelType::CHARMAP;
  setFontAtlas(atlas, false, false);
  return true;
}

void Label::setFontAtlas(FontAtlas* atlas, bool distanceFieldEnabled, bool useA8Shader) {
  // Each lookup in the cache brings a reference. When it returns the atlas the label already has,
  // the surplus one is given back, and the layout and shader flags stay as they are.
  if (atlas == fontAtlas_) {
    FontAtlasCache::releaseFontAtlas(atlas);
    return;
  }
  dropFontAtlas();
  fontAtlas_ = atlas;
  fontAtlasId_ = atlas != nullptr ? atlas->getId() : 0;
  if (fontAtlas_ != nullptr) {
    listenToFontAtlases();
    // Overwrites a height given to setLineHeight earlier, so that call has to follow the choice of
    // font.
    lineHeight_ = fontAtlas_->getLineHeight();
    contentDirty_ = true;
  }
  useDistanceField_ = distanceFieldEnabled;
  useA8Shader_ = useA8Shader;
  // setTTFConfig picks effect and shader itself after this returns; the other kinds have neither
  // outline nor glow at this point and get the plain program at once.
  if (labelType_ != LabelType::TTF) {
    currLabelEffect_ = LabelEffect::NORMAL;
    updateShaderProgram();
  }
}

void Label::setSystemFontName(const std::string& systemFont) {
  if (systemFont == systemFont_) return;
  systemFont_ = systemFont;
  // Nothing is rebuilt here. The next updateContent drops any font atlas the label holds, which
  // turns an atlas label into a system-font one.
  systemFontDirty_ = true;
}

void Label::setSystemFontSize(float fontSize) {
  if (fontSize == systemFontSize_) return;
  systemFontSize_ = fontSize;
  systemFontDirty_ = true;
}

void Label::setFontDefinition(const FontDefinition& def) {
  systemFont_ = def.fontName;
  systemFontSize_ = static_cast<float>(def.fontSize);
  hAlignment_ = static_cast<TextHAlignment>(def.alignment);
  vAlignment_ = static_cast<TextVAlignment>(def.vertAlignment);
  setDimensions(def.dimensions.width, def.dimensions.height);
  setTextColor(Color4B(def.fontFillColor[0], def.fontFillColor[1], def.fontFillColor[2],
                       def.fontAlpha));
  outlineSize_ = 0;
  if (def.shadow.shadowEnabled)
    enableShadow(Color4B(0, 0, 0, static_cast<uint8_t>(255 * def.shadow.shadowOpacity)),
                 def.shadow.shadowOffset, static_cast<int>(def.shadow.shadowBlur));
}

FontDefinition Label::getFontDefinition() const {
  FontDefinition def;
  def.fontName = systemFont_;
  def.fontSize = static_cast<int>(systemFontSize_);
  def.alignment = static_cast<int>(hAlignment_);
  def.vertAlignment = static_cast<int>(vAlignment_);
  def.dimensions = Size(labelWidth_, labelHeight_);
  def.fontFillColor[0] = textColor_.r;
  def.fontFillColor[1] = textColor_.g;
  def.fontFillColor[2] = textColor_.b;
  def.fontAlpha = textColor_.a;
  // The label draws its shadow itself as a second quad, so the definition its text picture is made
  // from carries none.
  def.shadow.shadowEnabled = false;
  if (currLabelEffect_ == LabelEffect::OUTLINE && outlineSize_ > 0) {
    def.stroke.strokeColor[0] = static_cast<unsigned char>(effectColorF_.r * 255);
    def.stroke.strokeColor[1] = static_cast<unsigned char>(effectColorF_.g * 255);
    def.stroke.strokeColor[2] = static_cast<unsigned char>(effectColorF_.b * 255);
    def.stroke.strokeAlpha = static_cast<unsigned char>(effectColorF_.a * 255);
    def.stroke.strokeSize = outlineSize_;
  }
  def.stroke.strokeEnabled = false;
  return def;
}

// ---- Text and layout settings -----------------------------------------------------------

void Label::setString(const std::string& text) {
  if (text == utf8Text_) return;
  utf8Text_ = text;
  contentDirty_ = true;
  std::u16string utf16;
  // Converted at once and not with the layout, so that getStringLength is right before
  // updateContent has run.
  if (StringUtils::UTF8ToUTF16(text, utf16)) {
    utf16Text_ = utf16;
  } else {
    // Never keep the previous text: show what is well formed.
    std::string valid;
    utf16Text_ = lenientUTF16(text, &valid);
  }
}

void Label::setDimensions(float width, float height) {
  if (width == labelWidth_ && height == labelHeight_) return;
  labelWidth_ = width;
  labelHeight_ = height;
  contentDirty_ = true;
}

void Label::setAlignment(TextHAlignment hAlignment, TextVAlignment vAlignment) {
  if (hAlignment == hAlignment_ && vAlignment == vAlignment_) return;
  hAlignment_ = hAlignment;
  vAlignment_ = vAlignment;
  contentDirty_ = true;
}

void Label::setLineBreakWithoutSpace(bool breakWithoutSpace) {
  if (breakWithoutSpace == lineBreakWithoutSpaces_) return;
  lineBreakWithoutSpaces_ = breakWithoutSpace;
  contentDirty_ = true;
}

void Label::setLineHeight(float height) {
  if (height == lineHeight_) return;
  lineHeight_ = height;
  contentDirty_ = true;
}

float Label::getLineHeight() const {
  // The line height belongs to atlas text. Text shown as one picture reports 0, whether that
  // picture is rendered already or only measured.
  return textTexture_ != nullptr || picturePending_ ? 0 : lineHeight_;
}

void Label::setAdditionalKerning(float space) {
  if (space == additionalKerning_) return;
  additionalKerning_ = space;
  contentDirty_ = true;
}

int Label::getStringLength() {
  lengthOfString_ = static_cast<int>(utf16Text_.length());
  return lengthOfString_;
}

int Label::getStringNumLines() {
  // Brought up to date first, because updateContent may also change labelType_, which decides how
  // the lines are counted.
  if (contentDirty_) updateContent();
  if (labelType_ == LabelType::SYSTEM_FONT) {
    if (utf16Text_.empty()) {
      numberOfLines_ = 0;
    } else {
      // Counts the line feeds except one at the very end: "a\nb\n" has 2 lines, and a lone "\n"
      // has 1.
      numberOfLines_ = 1;
      for (size_t i = 0; i + 1 < utf16Text_.size(); ++i)
        if (utf16Text_[i] == u'\n') ++numberOfLines_;
    }
  }
  return numberOfLines_;
}

const Size& Label::getContentSize() const {
  // The size follows from the layout, so a pending change is carried out before the size is read;
  // the cast lets a const getter do this postponed work.
  if (systemFontDirty_ || contentDirty_) const_cast<Label*>(this)->updateContent();
  return Node::getContentSize();
}

Rect Label::getBoundingBox() const {
  // Called for its side effect: the size is brought up to date before Node works out the box.
  getContentSize();
  return Node::getBoundingBox();
}

std::string Label::getDescription() const {
  return StringUtils::format("<Label | Tag = %d, Label = >", getTag()) + utf8Text_;
}

// ---- Colour, effects, blending ----------------------------------------------------------

void Label::setTextColor(const Color4B& color) {
  // System text takes its colour from the font definition that updateContent gathers, so it needs
  // another pass through there. TTF text reads textColorF_ as a uniform at each draw and needs
  // none.
  if (labelType_ == LabelType::SYSTEM_FONT &&
      (color.r != textColor_.r || color.g != textColor_.g || color.b != textColor_.b ||
       color.a != textColor_.a))
    contentDirty_ = true;
  textColor_ = color;
  textColorF_ = Color4F(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
}

void Label::enableShadow(const Color4B& shadowColor, const Size& offset, int /*blurRadius*/) {
  const bool wasEnabled = shadowEnabled_;
  shadowEnabled_ = true;
  shadowDirty_ = true;
  const float csf = linkedContentScaleFactor();
  // The offset is stored multiplied by the content scale factor: 2 at a factor of 2 is kept as 4.
  shadowOffset_ = Size(offset.width * csf, offset.height * csf);
  shadowColor3B_ = Color3B(shadowColor.r, shadowColor.g, shadowColor.b);
  shadowOpacity_ = shadowColor.a;
  // A dirty label gets fresh shadow state from updateContent, so just a label that is up to date
  // has to be adjusted on the spot.
  if (!systemFontDirty_ && !contentDirty_ && hasTextSprite()) {
    const Color4F newColor(shadowColor.r / 255.0f, shadowColor.g / 255.0f,
                           shadowColor.b / 255.0f, shadowColor.a / 255.0f);
    // A shadow made again (or first) is a new sprite; one only moved keeps its flags.
    if (!wasEnabled || !(newColor == shadowColor4F_)) shadowSpriteFlags_ = newSpriteFlags();
    // While the picture is only pending there is no text texture to make a shadow from;
    // renderPendingPicture then creates it together with the text.
    if (textTexture_ != nullptr && (shadowTexture_ == nullptr || !(newColor == shadowColor4F_))) {
      if (shadowTexture_ != nullptr) shadowTexture_->release();
      shadowTexture_ = nullptr;
      createShadowSpriteForSystemFont(getFontDefinition());
    }
    shadowSpriteFresh_ = true;
  }
  // Stored last, because the comparisons above need the previous colour.
  shadowColor4F_ = Color4F(shadowColor.r / 255.0f, shadowColor.g / 255.0f,
                           shadowColor.b / 255.0f, shadowColor.a / 255.0f);
  // With a shadow these labels are drawn by onDraw, which passes a different matrix for each pass,
  // so they take the program that applies one.
  if (labelType_ == LabelType::BMFONT || labelType_ == LabelType::CHARMAP)
    setGLProgramState(GLProgramState::getOrCreateWithGLProgramName(
        GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_PositionTextureColor]));
}

void Label::enableOutline(const Color4B& outlineColor, int outlineSize) {
  // A size of zero or less cannot start an outline. On a TTF label that already has one, it
  // changes nothing but the colour.
  if (outlineSize <= 0 && currLabelEffect_ != LabelEffect::OUTLINE) return;
  const Color4F color(outlineColor.r / 255.0f, outlineColor.g / 255.0f,
                      outlineColor.b / 255.0f, outlineColor.a / 255.0f);
  if (labelType_ == LabelType::TTF) {
    effectColorF_ = color;
    // The outline is part of the glyph images, so a new width needs another atlas, whereas the
    // colour is just a uniform set at each draw.
    if (outlineSize > 0 && outlineSize != fontConfig_.outlineSize) {
      TTFConfig config = fontConfig_;
      config.outlineSize = outlineSize;
      setTTFConfig(config);
    }
  } else {
    if (effectColorF_ == color && outlineSize_ == static_cast<float>(outlineSize)) return;
    effectColorF_ = color;
    outlineSize_ = static_cast<float>(outlineSize);
    currLabelEffect_ = LabelEffect::OUTLINE;
    contentDirty_ = true;
  }
}

void Label::enableGlow(const Color4B& glowColor) {
  if (labelType_ != LabelType::TTF) return;
  // The glow program works on a distance field, so the label moves to an atlas of that kind. The
  // outline size is cleared because setTTFConfig would otherwise switch the distance field off
  // again.
  if (!fontConfig_.distanceFieldEnabled) {
    TTFConfig config = fontConfig_;
    config.outlineSize = 0;
    config.distanceFieldEnabled = true;
    setTTFConfig(config);
    contentDirty_ = true;
  }
  // Set after setTTFConfig, which puts the effect back to NORMAL; updateShaderProgram then sees
  // GLOW.
  currLabelEffect_ = LabelEffect::GLOW;
  effectColorF_ = Color4F(glowColor.r / 255.0f, glowColor.g / 255.0f, glowColor.b / 255.0f,
                          glowColor.a / 255.0f);
  updateShaderProgram();
}

void Label::disableEffect() {
  disableEffect(LabelEffect::GLOW);
  disableEffect(LabelEffect::OUTLINE);
  disableEffect(LabelEffect::SHADOW);
}

void Label::disableEffect(LabelEffect effect) {
  switch (effect) {
    case LabelEffect::OUTLINE:
      if (currLabelEffect_ == LabelEffect::OUTLINE) {
        if (labelType_ == LabelType::TTF) {
          // With the outline width at 0, setTTFConfig fetches an atlas of plain glyphs for the
          // same font.
          fontConfig_.outlineSize = 0;
          setTTFConfig(fontConfig_);
        }
        currLabelEffect_ = LabelEffect::NORMAL;
        contentDirty_ = true;
      }
      break;
    case LabelEffect::SHADOW:
      if (shadowEnabled_) {
        shadowEnabled_ = false;
        if (shadowTexture_ != nullptr) shadowTexture_->release();
        shadowTexture_ = nullptr;
      }
      break;
    case LabelEffect::GLOW:
      if (currLabelEffect_ == LabelEffect::GLOW) {
        currLabelEffect_ = LabelEffect::NORMAL;
        updateShaderProgram();
      }
      break;
    case LabelEffect::ALL:
      disableEffect(LabelEffect::SHADOW);
      disableEffect(LabelEffect::GLOW);
      disableEffect(LabelEffect::OUTLINE);
      break;
    case LabelEffect::NORMAL:
      break;
  }
}

void Label::updateShaderProgram() {
  const char* const* keys = GLProgramCache::kBuiltInKeys;
  const char* name = nullptr;
  // For plain text the glyph format decides first: distance field, then 8-bit coverage. Other
  // textures need the program with a matrix only when there is a shadow, since they are otherwise
  // drawn by a quad command. Glow without a distance field picks no name and keeps the current
  // program.
  switch (currLabelEffect_) {
    case LabelEffect::NORMAL:
      if (useDistanceField_) name = keys[GLProgramCache::kShaderType_LabelDistanceFieldNormal];
      else if (useA8Shader_) name = keys[GLProgramCache::kShaderType_LabelNormal];
      else if (shadowEnabled_) name = keys[GLProgramCache::kShaderType_PositionTextureColor];
      else name = keys[GLProgramCache::kShaderType_PositionTextureColor_noMVP];
      break;
    case LabelEffect::OUTLINE:
      name = keys[GLProgramCache::kShaderType_LabelOutline];
      break;
    case LabelEffect::GLOW:
      if (useDistanceField_) name = keys[GLProgramCache::kShaderType_LabelDistanceFieldGlow];
      break;
    case LabelEffect::SHADOW:
    case LabelEffect::ALL:
      return;
  }
  if (name != nullptr) {
    GLProgramState* state = GLProgramState::getOrCreateWithGLProgramName(name);
    if (state != nullptr) setGLProgramState(state);
  }
  GLProgram* program = getGLProgram();
  if (program == nullptr) return;
  // Uniform locations belong to one program, so they are looked up again whenever it may have
  // changed. The effect colour is skipped for NORMAL, where onDraw does not set it.
  if (currLabelEffect_ != LabelEffect::NORMAL)
    uniformEffectColor_ = program->getUniformLocation("u_effectColor");
  uniformTextColor_ = program->getUniformLocation("u_textColor");
}

void Label::setBlendFunc(const BlendFunc& blendFunc) {
  blendFunc_ = blendFunc;
  // From now on drawSystemFont uses blendFunc_ in place of the premultiplied default.
  blendFuncDirty_ = true;
}

void Label::setOpacityModifyRGB(bool isOpacityModifyRGB) {
  if (isOpacityModifyRGB == isOpacityModifyRGB_) return;
  isOpacityModifyRGB_ = isOpacityModifyRGB;
  updateColor();
}

void Label::updateColor() {
  // Before the first layout there are no quads to colour.
  if (batchNodes_.empty()) return;
  Color4B color(displayedColor_.r, displayedColor_.g, displayedColor_.b, displayedOpacity_);
  // Scales the colour by the opacity: a channel of 200 at opacity 128 becomes 200 * 128 / 255, cut
  // to 100.
  if (isOpacityModifyRGB_) {
    color.r = static_cast<uint8_t>(color.r * displayedOpacity_ / 255.0f);
    color.g = static_cast<uint8_t>(color.g * displayedOpacity_ / 255.0f);
    color.b = static_cast<uint8_t>(color.b * displayedOpacity_ / 255.0f);
  }
  for (TextureAtlas* atlas : batchNodes_) {
    const ssize_t count = atlas->getTotalQuads();
    V3F_C4B_T2F_Quad* quads = atlas->getQuads();
    for (ssize_t i = 0; i < count; ++i) {
      quads[i].tl.colors = quads[i].bl.colors = quads[i].tr.colors = quads[i].br.colors = color;
    }
  }
}

void Label::updateDisplayedColor(const Color3B& parentColor) {
  Node::updateDisplayedColor(parentColor);
  // Runs after the Node call, which brings displayedColor_ up to date for the quads and letters.
  updateColor();
  for (auto& item : letters_) item.second->updateDisplayedColor(displayedColor_);
}

void Label::updateDisplayedOpacity(uint8_t parentOpacity) {
  Node::updateDisplayedOpacity(parentOpacity);
  updateColor();
  for (auto& item : letters_) item.second->updateDisplayedOpacity(displayedOpacity_);
}

void Label::setGlobalZOrder(float globalZOrder) { Node::setGlobalZOrder(globalZOrder); }

void Label::addCameraMask(int flag, bool applyChildren) {
  Node::addCameraMask(flag, applyChildren);
  // The text and shadow of a system-font label have camera flags of their own, so a mask added
  // once they exist must be entered there as well.
  if (!hasTextSprite()) return;
  textSpriteFlags_.push_back(flag);
  if (shadowEnabled_) shadowSpriteFlags_.push_back(flag);
}

std::vector<int> Label::newSpriteFlags() const {
  std::vector<int> flags = {1};
  // Only the first of the label's own flags is taken over; further ones reach the lists through
  // addCameraMask.
  if (!cameraFlags_.empty()) flags.push_back(cameraFlags_.front());
  return flags;
}

void Label::removeAllChildrenWithCleanup(bool cleanup) {
  Node::removeAllChildrenWithCleanup(cleanup);
  letters_.clear();
}

void Label::removeChild(Node* child, bool cleanup) {
  Node::removeChild(child, cleanup);
  // letters_ holds bare pointers, so a removed letter must leave the map too, or getLetter could
  // hand out a sprite that is gone. The child is merely compared here, as the call above may have
  // destroyed it.
  for (auto it = letters_.begin(); it != letters_.end(); ++it) {
    if (it->second == child) {
      letters_.erase(it);
      break;
    }
  }
}

void Label::placeLetter(Sprite* letter, const LetterInfo& info, const FontLetterDefinition& def) {
  const float offsetX =
      info.lineIndex < static_cast<int>(linesOffsetX_.size()) ? linesOffsetX_[info.lineIndex] : 0;
  // The position is the middle of the glyph, half its width to the right of and half its height
  // below the point in info. With positionX 10, width 8 and a line offset of 5, x becomes 19. A
  // line without an entry in linesOffsetX_ is not shifted.
  letter->setPosition(info.positionX + def.width * 0.5f + offsetX,
                      info.positionY - def.height * 0.5f + letterOffsetY_);
}

Sprite* Label::getLetter(int letterIndex) {
  // System text is one picture and has no letters, and neither will a label whose changed system
  // font is still to be applied.
  if (systemFontDirty_ || labelType_ == LabelType::SYSTEM_FONT) return nullptr;
  // The index is checked against the text as laid out, so a pending layout has to run first.
  if (contentDirty_) updateContent();
  if (textTexture_ != nullptr || letterIndex < 0 || letterIndex >= lengthOfString_ ||
      fontAtlas_ == nullptr)
    return nullptr;
  const LetterInfo& info = lettersInfo_[letterIndex];
  if (!info.valid) return nullptr;
  auto found = letters_.find(letterIndex);
  if (found != letters_.end()) return found->second;
  FontLetterDefinition def;
  fontAtlas_->getLetterDefinitionForChar(info.character, def);
  Sprite* letter = nullptr;
  // A character with nothing to draw, or one whose page has no batch, still gets a letter, but an
  // empty one that is tied to no quad.
  if (def.width <= 0 || def.height <= 0 || def.textureID < 0 ||
      def.textureID >= static_cast<int>(batchNodes_.size())) {
    letter = LabelLetter::create();
  } else {
    letter = LabelLetter::createWithTexture(fontAtlas_->getTexture(def.textureID),
                                            Rect(def.U, def.V, def.width, def.height), false);
    if (letter == nullptr) return nullptr;
    // Ties the letter to the character's own quad in the page's batch; draw and onDraw call the
    // letter's updateTransform before that batch is drawn.
    letter->setTextureAtlas(batchNodes_[def.textureID]);
    letter->setAtlasIndex(info.atlasIndex);
    placeLetter(letter, info, def);
    letter->setOpacity(realOpacity_);
  }
  if (letter == nullptr) return nullptr;
  // addChild keeps the letter alive; letters_ merely finds it again by its index, so a second call
  // returns the same sprite.
  addChild(letter);
  letters_[letterIndex] = letter;
  return letter;
}

void Label::updateLabelLetters() {
  FontLetterDefinition def;
  for (auto it = letters_.begin(); it != letters_.end();) {
    const int index = it->first;
    Sprite* letter = it->second;
    // The text has become shorter. The entry is erased here, which yields the next iterator, and
    // Node's version of removeChild is called because the label's own would search the same map
    // again.
    if (index >= lengthOfString_) {
      it = letters_.erase(it);
      Node::removeChild(letter, true);
      continue;
    }
    const LetterInfo& info = lettersInfo_[index];
    fontAtlas_->getLetterDefinitionForChar(info.character, def);
    if (def.textureID >= 0 && def.textureID < fontAtlas_->getTextureCount())
      letter->setTexture(fontAtlas_->getTexture(def.textureID));
    if (def.width <= 0 || def.height <= 0 || def.textureID < 0 ||
        def.textureID >= static_cast<int>(batchNodes_.size())) {
      // Nothing is drawn for this character now, and the old quad index means nothing in the new
      // layout, so the letter is cut off from its batch.
      letter->setTextureAtlas(nullptr);
    } else {
      letter->setTextureRect(Rect(def.U, def.V, def.width, def.height), false,
                             Size(def.width, def.height));
      letter->setTextureAtlas(batchNodes_[def.textureID]);
      letter->setAtlasIndex(info.atlasIndex);
    }
    placeLetter(letter, info, def);
    ++it;
  }
}

// ---- Content ----------------------------------------------------------------------------

void Label::updateContent() {
  // Dropping the atlas is what makes a changed system font take effect: with fontAtlas_ null, the
  // code below goes the way of the system font.
  if (systemFontDirty_) {
    if (fontAtlas_ != nullptr) dropFontAtlas();
    systemFontDirty_ = false;
  }
  // Pictures of the previous content go whichever way follows, and one that was still waiting to
  // be rendered is called off.
  if (textTexture_ != nullptr) textTexture_->release();
  if (shadowTexture_ != nullptr) shadowTexture_->release();
  textTexture_ = shadowTexture_ = nullptr;
  picturePending_ = false;
  if (fontAtlas_ != nullptr) {
    std::u16string utf16;
    if (StringUtils::UTF8ToUTF16(utf8Text_, utf16)) {
      utf16Text_ = utf16;
    } else {
      std::string valid;
      utf16Text_ = lenientUTF16(utf8Text_, &valid);
    }
    computeHorizontalKernings(utf16Text_);
    alignText();
  } else {
    measureSystemFont(getFontDefinition());
  }
  contentDirty_ = false;
}

// The label takes the size of its text's picture now; the picture is rendered when the
// label is first drawn. A label measured again and again while its screen is laid out
// renders once, and one never drawn not at all.
void Label::measureSystemFont(const FontDefinition& fontDef) {
  labelType_ = LabelType::SYSTEM_FONT;
  // Definition and scale are kept, so that the picture rendered later matches the size measured
  // now even if the view's scale changes in between.
  pictureDefinition_ = fontDef;
  pictureScale_ = Texture2D::textScaleOfView();
  std::string valid;
  lenientUTF16(utf8Text_, &valid);
  int width = 0, height = 0;
  // With no well-formed text, or none that can be measured, no picture is pending and the label
  // shrinks to zero.
  if (valid.empty() ||
      !Texture2D::measureString(valid.c_str(), fontDef, pictureScale_, &width, &height)) {
    setContentSize(Size::ZERO);
    return;
  }
  picturePending_ = true;
  textSpriteFlags_ = newSpriteFlags();
  shadowSpriteFlags_ = textSpriteFlags_;
  textSpriteFresh_ = shadowSpriteFresh_ = true;
  // Turns picture pixels into label units: a pictureScale_ of 2 gives 0.25, so a picture 200
  // pixels wide makes the label 50 wide.
  textScale_ = 1.0f / pictureScale_ * 0.5f;
  setContentSize(Size(width * textScale_, height * textScale_));
}

void Label::renderPendingPicture() {
  if (!picturePending_) return;
  // Cleared before rendering, so that a picture that fails is not tried again at each draw. The
  // text comes before the shadow, which may share its texture.
  picturePending_ = false;
  createSpriteForSystemFont(pictureDefinition_);
  if (shadowEnabled_) createShadowSpriteForSystemFont(pictureDefinition_);
}

Texture2D* Label::getTextTexture() {
  // Asking for the texture forces both postponed steps, layout and rendering, even if the label
  // has not been drawn.
  if (systemFontDirty_ || contentDirty_) updateContent();
  renderPendingPicture();
  return textTexture_;
}

Texture2D* Label::getShadowTexture() {
  // Called for its effect: rendering the text makes the texture of an enabled shadow too.
  getTextTexture();
  return shadowTexture_;
}

namespace {

// Copies the raw bytes, so it suits plain values without padding, where equal values have equal
// bytes.
template <typename T>
void appendBytes(std::string* key, const T& value) {
  key->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Everything the picture of a text depends on, then the text.
std::string textTextureKey(const std::string& text, const FontDefinition& def, float scale,
                           bool crisp) {
  std::string key = def.fontName;
  // The NUL closes the font name, so that a longer name cannot run into the fields behind it.
  // Those have fixed sizes, and the text, of any length, comes last, so two different inputs do
  // not share a key.
  key += '\0';
  appendBytes(&key, def.fontSize);
  appendBytes(&key, def.alignment);
  appendBytes(&key, def.vertAlignment);
  appendBytes(&key, def.dimensions.width);
  appendBytes(&key, def.dimensions.height);
  // One-colour text arrives here in white, so labels that differ only in text colour find the same
  // picture.
  key.append(reinterpret_cast<const char*>(def.fontFillColor), sizeof def.fontFillColor);
  key += static_cast<char>(def.fontAlpha);
  key += static_cast<char>(def.stroke.strokeEnabled);
  key.append(reinterpret_cast<const char*>(def.stroke.strokeColor), sizeof def.stroke.strokeColor);
  key += static_cast<char>(def.stroke.strokeAlpha);
  appendBytes(&key, def.stroke.strokeSize);
  appendBytes(&key, scale);  // the picture leaves the shadow to the label
  key += static_cast<char>(crisp);
  appendBytes(&key, static_cast<int>(Texture2D::getDefaultAlphaPixelFormat()));
  key += text;
  return key;
}

}  // namespace

// Labels share the picture of the same text made the same way (kept by the texture cache):
// none of them changes its texture afterwards.
Texture2D* Label::renderSystemFontTexture(const FontDefinition& fontDef) {
  labelType_ = LabelType::SYSTEM_FONT;
  // Ill-formed bytes are left out so that the rest of the text still shows.
  std::string valid;
  lenientUTF16(utf8Text_, &valid);
  if (valid.empty()) return nullptr;
  TextureCache* cache = TextureCache::getInstance();
  const std::string key =
      cache != nullptr ? textTextureKey(valid, fontDef, pictureScale_, s_crispSystemFont) : std::string();
  if (cache != nullptr) {
    if (Texture2D* kept = cache->getTextTexture(key)) {
      // The caller receives a reference of its own whether the texture was kept or is newly made,
      // and releases it in the same way.
      kept->retain();
      return kept;
    }
  }
  // On a page shared with other texts where there is room, so that they draw in one batch.
  const TextPages::Moment moment = now();
  Texture2D* texture = Texture2D::createTextPicture(
      valid.c_str(), fontDef, pictureScale_, s_crispSystemFont,
      cache != nullptr ? cache->getTextPages() : nullptr, moment.frame, moment.renders);
  if (texture == nullptr) return nullptr;
  if (cache != nullptr) cache->keepTextTexture(key, texture);
  return texture;
}

void Label::createSpriteForSystemFont(const FontDefinition& fontDef) {
  // One colour (no stroke): rendered in white, the fill colour given by the quad.
  if (fontDef.stroke.strokeEnabled) {
    textTint_ = Color4B(255, 255, 255, 255);
    textTexture_ = renderSystemFontTexture(fontDef);
  } else {
    textTint_ = Color4B(fontDef.fontFillColor[0], fontDef.fontFillColor[1],
                        fontDef.fontFillColor[2], fontDef.fontAlpha);
    FontDefinition white = fontDef;
    white.fontFillColor[0] = white.fontFillColor[1] = white.fontFillColor[2] = 255;
    white.fontAlpha = 255;
    textTexture_ = renderSystemFontTexture(white);
  }
  if (textTexture_ == nullptr) {
    setContentSize(Size::ZERO);
    return;
  }
  // The scale of the texture actually obtained replaces the one worked out when the text was
  // measured, and the size follows it.
  textScale_ = 1.0f / textTexture_->getTextScale() * 0.5f;
  const Size size = textTexture_->getContentSize();
  setContentSize(Size(size.width * textScale_, size.height * textScale_));
}

void Label::createShadowSpriteForSystemFont(const FontDefinition& fontDef) {
  if (textTexture_ == nullptr) return;
  shadowTint_ = Color4B(255, 255, 255, 255);
  if (!fontDef.stroke.strokeEnabled) {
    // The text's white texture in the shadow's colour.
    shadowTexture_ = textTexture_;
    // The label releases its text and shadow textures separately, so sharing one texture takes a
    // second reference.
    shadowTexture_->retain();
    shadowTint_ = Color4B(shadowColor3B_.r, shadowColor3B_.g, shadowColor3B_.b, shadowOpacity_);
  } else {
    // A stroked picture has two colours baked in, which a single tint cannot replace. The shadow
    // is therefore rendered as a picture of its own, with fill and stroke both in the shadow's
    // colour and opacity.
    FontDefinition def = fontDef;
    def.fontFillColor[0] = def.stroke.strokeColor[0] = shadowColor3B_.r;
    def.fontFillColor[1] = def.stroke.strokeColor[1] = shadowColor3B_.g;
    def.fontFillColor[2] = def.stroke.strokeColor[2] = shadowColor3B_.b;
    def.fontAlpha = def.stroke.strokeAlpha = shadowOpacity_;
    shadowTexture_ = renderSystemFontTexture(def);
    labelType_ = LabelType::SYSTEM_FONT;
  }
  if (shadowTexture_ != nullptr) shadowScale_ = 1.0f / shadowTexture_->getTextScale() * 0.5f;
}

bool Label::computeHorizontalKernings(const std::u16string& stringToRender) {
  delete[] horizontalKernings_;
  horizontalKernings_ = nullptr;
  if (fontAtlas_ == nullptr || fontAtlas_->getFont() == nullptr) return false;
  int letterCount = 0;
  // The array is the label's to free with delete[], done at the next call, in reset or in the
  // destructor.
  horizontalKernings_ =
      fontAtlas_->getFont()->getHorizontalKerningForTextUTF16(stringToRender, letterCount);
  return horizontalKernings_ != nullptr;
}

// ---- Drawing ----------------------------------------------------------------------------

void Label::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  // A label without text still goes on when it has children, since they are visited from here.
  if (!isVisible() || (utf8Text_.empty() && children_.empty())) return;
  if (systemFontDirty_ || contentDirty_) updateContent();
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  if (!utf8Text_.empty() && shadowEnabled_ &&
      (shadowDirty_ || (flags & FLAGS_DIRTY_MASK) != 0)) {
    // The shadow's matrix is found by moving the label for a moment. position_ is written
    // directly, so the transform must be marked dirty by hand both times; without the second mark
    // the label itself would stay at the shadow's place.
    const Vec2 saved = getPosition();
    position_.x += shadowOffset_.width;
    position_.y += shadowOffset_.height;
    markTransformDirty();
    shadowTransform_ = parentTransform * getNodeToParentTransform();
    position_ = saved;
    markTransformDirty();
    shadowDirty_ = false;
  }
  // The text and shadow of system text have their own camera flags, tested in drawSystemFont, so
  // the visit goes on for them even when this camera does not see the node.
  const bool visibleByCamera = isVisitableByVisitingCamera();
  const bool textSprite = hasTextSprite();
  if (children_.empty() && !textSprite && !visibleByCamera) return;
  using MS = Director::MatrixStackType;
  if (director_ != nullptr) {
    director_->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
    director_->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);
  }
  auto drawSelf = [&]() {
    if (textSprite) {
      drawSystemFont(renderer, modelViewTransform_, flags);
    } else if (visibleByCamera && !utf8Text_.empty()) {
      draw(renderer, modelViewTransform_, flags);
    }
  };
  if (!children_.empty()) {
    // After sorting, the children with a negative local z come first and are visited before the
    // text, which puts them behind it; the rest follow it.
    sortAllChildren();
    ssize_t i = 0;
    for (; i < children_.size(); ++i) {
      Node* child = children_.at(i);
      if (child->getLocalZOrder() >= 0) break;
      child->visit(renderer, modelViewTransform_, flags);
    }
    drawSelf();
    for (; i < children_.size(); ++i) children_.at(i)->visit(renderer, modelViewTransform_, flags);
  } else {
    drawSelf();
  }
  if (director_ != nullptr) director_->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void Label::writeTextQuad(V3F_C4B_T2F_Quad* quad, Texture2D* texture, const Vec2& offset,
                          const Color4B& tint) {
  // When the shadow shares the text's texture, both scales come from that one texture and are
  // equal, so either would do.
  const float scale = texture == textTexture_ ? textScale_ : shadowScale_;
  const Size size = texture->getContentSize();
  const float w = size.width * scale, h = size.height * scale;
  // The picture may lie on a page shared with other texts, so its coordinates start at its own
  // origin and not at 0.
  const float s0 = texture->getOriginS(), s1 = s0 + texture->getMaxS();
  const float t0 = texture->getOriginT(), t1 = t0 + texture->getMaxT();
  // Premultiplied, as the texture is: the colour channels carry the alpha.
  const unsigned int alpha = (displayedOpacity_ * tint.a + 127) / 255;
  auto channel = [alpha](unsigned int node, unsigned int tinted) {
    // Three factors of up to 255 are divided by 255 twice in one step, again rounded: node 255,
    // tint 200 and alpha 64 give 50. The largest product, about 16.6 million, fits an unsigned
    // int.
    return static_cast<GLubyte>((node * tinted * alpha + 255 * 255 / 2) / (255 * 255));
  };
  const Color4B color(channel(displayedColor_.r, tint.r), channel(displayedColor_.g, tint.g),
                      channel(displayedColor_.b, tint.b), static_cast<GLubyte>(alpha));
  quad->tl.vertices = Vec3(offset.x, offset.y + h, positionZ_);
  quad->bl.vertices = Vec3(offset.x, offset.y, positionZ_);
  quad->tr.vertices = Vec3(offset.x + w, offset.y + h, positionZ_);
  quad->br.vertices = Vec3(offset.x + w, offset.y, positionZ_);
  quad->tl.texCoords = Tex2F{s0, t0};
  quad->bl.texCoords = Tex2F{s0, t1};
  quad->tr.texCoords = Tex2F{s1, t0};
  quad->br.texCoords = Tex2F{s1, t1};
  quad->tl.colors = quad->bl.colors = quad->tr.colors = quad->br.colors = color;
}

TextPages::Moment Label::now() const {
  TextPages::Moment moment;
  if (director_ != nullptr) moment.frame = director_->getTotalFrames();
  if (Renderer* renderer = getRenderer()) moment.renders = renderer->getRenderCount();
  return moment;
}

namespace {

// Whether a sprite of these camera flags is drawn in the visiting camera's pass.
bool seenByVisitingCamera(const std::vector<int>& flags) {
  const Camera* camera = Camera::getVisitingCamera();
  // Outside a camera's pass everything counts as seen.
  if (camera == nullptr) return true;
  const int flag = static_cast<int>(static_cast<uint16_t>(camera->getCameraFlag()));
  // The flag is looked for as a whole value and not as a bit in a mask: a 3 in the list does not
  // match a camera whose flag is 1.
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

}  // namespace

// The text and its shadow, each as a sprite of its own would draw: in the passes of its
// camera flags, and only while its box lies in the default camera's view (the test redone
// when the transform or camera changed, or the sprite was placed anew).
void Label::drawSystemFont(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  if (renderer == nullptr) return;
  const bool textSeen = seenByVisitingCamera(textSpriteFlags_);
  const bool shadowSeen = shadowEnabled_ && seenByVisitingCamera(shadowSpriteFlags_);
  if (!textSeen && !shadowSeen) return;
  const Camera* visiting = Camera::getVisitingCamera();
  const bool recheck = visiting != Camera::getDefaultCamera() ||
                       (flags & FLAGS_TRANSFORM_DIRTY) != 0 ||
                       (visiting != nullptr && visiting->isViewProjectionUpdated());
  if (textSeen && (recheck || textSpriteFresh_)) {
    // While the picture is still pending, the measured size stands in for it, so a label out of
    // view is tested without rendering anything.
    const Size size = textTexture_ != nullptr ? textTexture_->getContentSize() * textScale_
                                              : contentSize_;
    textInsideBounds_ = renderer->checkVisibility(transform, size);
    textSpriteFresh_ = false;
  }
  if (shadowSeen && (recheck || shadowSpriteFresh_)) {
    // The shadow has a box of its own and may be in view when the text is not, or the other way
    // round.
    Mat4 shadowAt = transform;
    shadowAt.translate(shadowOffset_.width, shadowOffset_.height, 0);
    const Size size = shadowTexture_ != nullptr ? shadowTexture_->getContentSize() * shadowScale_
                                                : contentSize_;
    shadowInsideBounds_ = renderer->checkVisibility(shadowAt, size);
    shadowSpriteFresh_ = false;
  }
  const bool drawText = textSeen && textInsideBounds_;
  const bool drawShadow = shadowSeen && shadowInsideBounds_;
  if (!drawText && !drawShadow) return;
  // Reached only when text or shadow is in view, which is what spares labels off screen the
  // rendering. It can fail, hence the check that follows.
  renderPendingPicture();
  if (textTexture_ == nullptr) return;
  GLProgramState* state = GLProgramState::getOrCreateWithGLProgramName(
      GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_PositionTextureColor_noMVP]);
  if (state == nullptr) return;
  const BlendFunc blend = blendFuncDirty_ ? blendFunc_ : kPremultiplied;
  const TextPages::Moment moment = now();
  // Added ahead of the text with the same global z, so that the shadow comes out beneath it.
  if (drawShadow && shadowTexture_ != nullptr) {
    const Vec2 offset(shadowOffset_.width, shadowOffset_.height);
    if (s_crispSystemFont) {
      // The offset goes into the transform, whose translation is then snapped.
      writeTextQuad(&shadowQuad_, shadowTexture_, Vec2::ZERO, shadowTint_);
      shadowCommand_.init(globalZOrder_, shadowTexture_->getName(), state, blend, &shadowQuad_, 1,
                          pixelSnapped(transform, offset), flags);
    } else {
      writeTextQuad(&shadowQuad_, shadowTexture_, offset, shadowTint_);
      shadowCommand_.init(globalZOrder_, shadowTexture_->getName(), state, blend, &shadowQuad_, 1,
                          transform, flags);
    }
    renderer->addCommand(&shadowCommand_);
    // The pages drawn from now on.
    TextPages::noteDrawn(shadowTexture_, moment);
  }
  if (!drawText) return;
  // Quad and command are members and not locals, because the renderer is given pointers to them.
  writeTextQuad(&textQuad_, textTexture_, Vec2::ZERO, textTint_);
  textCommand_.init(globalZOrder_, textTexture_->getName(), state, blend, &textQuad_, 1,
                    s_crispSystemFont ? pixelSnapped(transform, Vec2::ZERO) : transform, flags);
  renderer->addCommand(&textCommand_);
  TextPages::noteDrawn(textTexture_, moment);
}

void Label::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  if (batchNodes_.empty() || lengthOfString_ < 1 || renderer == nullptr) return;
  const Camera* visiting = Camera::getVisitingCamera();
  // The last answer is reused only in the default camera's pass, and there only while neither the
  // label nor the camera has moved.
  if (visiting != Camera::getDefaultCamera() || (flags & FLAGS_TRANSFORM_DIRTY) != 0 ||
      (visiting != nullptr && visiting->isViewProjectionUpdated()))
    insideBounds_ = renderer->checkVisibility(transform, contentSize_);
  if (!insideBounds_) return;
  // These labels carry their colour in the quads and need no uniforms or second pass without a
  // shadow, so an ordinary quad command does. The rest go through a callback that sets colours and
  // matrices when the command runs.
  if ((labelType_ == LabelType::BMFONT || labelType_ == LabelType::CHARMAP) && !shadowEnabled_) {
    // Letters bring their quads up to date before the command is given the quad array.
    for (auto& item : letters_) item.second->updateTransform();
    TextureAtlas* atlas = batchNodes_[0];
    quadCommand_.init(globalZOrder_, atlas->getTexture()->getName(), glProgramState_, blendFunc_,
                      atlas->getQuads(), atlas->getTotalQuads(), transform, flags);
    renderer->addCommand(&quadCommand_);
    return;
  }
  customCommand_.init(globalZOrder_, transform, flags);
  const bool transformUpdated = (flags & FLAGS_TRANSFORM_DIRTY) != 0;
  // The callback runs when the renderer gets to the command, after this method has returned, so
  // the transform is captured by value. The label is captured as a bare pointer and must still
  // exist then.
  customCommand_.func = [this, transform, transformUpdated]() { onDraw(transform, transformUpdated); };
  renderer->addCommand(&customCommand_);
}

void Label::drawAllAtlases() {
  for (TextureAtlas* atlas : batchNodes_) {
    if (atlas->getTotalQuads() == 0) continue;
    GL::bindTexture2D(atlas->getTexture()->getName());
    atlas->drawQuads();
    // These quads are drawn directly and not by the renderer, so its counts are raised by hand,
    // with six vertices for the two triangles of a quad.
    if (Renderer* renderer = getRenderer()) {
      renderer->addDrawnBatches(1);
      renderer->addDrawnVertices(atlas->getTotalQuads() * 6);
    }
  }
}

void Label::onDraw(const Mat4& transform, bool) {
  GLProgram* program = getGLProgram();
  if (program == nullptr) return;
  program->use();
  GL::blendFunc(blendFunc_.src, blendFunc_.dst);
  // The shadow is drawn first so that the text covers it. It leaves its own matrix in the program,
  // which is why the program and the built-in uniforms are set again afterwards.
  if (shadowEnabled_) onDrawShadow(program);
  program->use();
  program->setUniformsForBuiltins(transform);
  for (auto& item : letters_) item.second->updateTransform();
  if (labelType_ == LabelType::TTF) {
    switch (currLabelEffect_) {
      case LabelEffect::OUTLINE:
        // Outlined text is drawn twice: here with the effect colour's own alpha, then once more
        // over it by the call at the end of the method, with that alpha at 0.
        program->setUniformLocationWith4f(uniformTextColor_, textColorF_.r, textColorF_.g,
                                          textColorF_.b, textColorF_.a);
        program->setUniformLocationWith4f(uniformEffectColor_, effectColorF_.r, effectColorF_.g,
                                          effectColorF_.b, effectColorF_.a);
        drawAllAtlases();
        program->setUniformLocationWith4f(uniformEffectColor_, effectColorF_.r, effectColorF_.g,
                                          effectColorF_.b, 0.0f);
        break;
      case LabelEffect::GLOW:
        // Glow needs both colours, so this case sets the effect colour and goes on to the text
        // colour that it shares with NORMAL.
        program->setUniformLocationWith4f(uniformEffectColor_, effectColorF_.r, effectColorF_.g,
                                          effectColorF_.b, effectColorF_.a);
        // fall through
      case LabelEffect::NORMAL:
        program->setUniformLocationWith4f(uniformTextColor_, textColorF_.r, textColorF_.g,
                                          textColorF_.b, textColorF_.a);
        break;
      default:
        break;
    }
  }
  drawAllAtlases();
}

void Label::onDrawShadow(GLProgram* program) {
  if (labelType_ == LabelType::TTF) {
    // For TTF text, the text colour and any effect colour are both replaced by the shadow's, so
    // the pass comes out in one colour; onDraw sets the real ones again afterwards.
    program->setUniformLocationWith4f(uniformTextColor_, shadowColor4F_.r, shadowColor4F_.g,
                                      shadowColor4F_.b, shadowColor4F_.a);
    if (currLabelEffect_ == LabelEffect::OUTLINE || currLabelEffect_ == LabelEffect::GLOW)
      program->setUniformLocationWith4f(uniformEffectColor_, shadowColor4F_.r, shadowColor4F_.g,
                                        shadowColor4F_.b, shadowColor4F_.a);
    // The same quads as the text's, moved by the matrix that visit worked out for the shadow.
    program->setUniformsForBuiltins(shadowTransform_);
    drawAllAtlases();
  } else {
    // Here the colour sits in the quads and not in uniforms, so they are recoloured for this pass
    // and must be put back afterwards, or the text pass would show the shadow's colour.
    const Color3B oldColor = realColor_;
    const uint8_t oldOpacity = displayedOpacity_;
    displayedOpacity_ = shadowOpacity_;
    setColor(shadowColor3B_);
    updateColor();
    program->setUniformsForBuiltins(shadowTransform_);
    drawAllAtlases();
    displayedOpacity_ = oldOpacity;
    setColor(oldColor);
    updateColor();
  }
}

// ---- Font-atlas events ------------------------------------------------------------------

void Label::onPurgeFontAtlas(void* userData) {
  const auto* data = static_cast<const FontAtlas::EventData*>(userData);
  // The event reaches every label that listens; the id picks out those using the atlas being
  // purged.
  if (data == nullptr || labelType_ != LabelType::TTF || fontAtlas_ == nullptr ||
      fontAtlasId_ != data->id)
    return;
  // The letters give up texture and batch but remain children and stay in letters_, so that
  // onResetFontAtlas can fit them out again.
  for (auto& item : letters_) {
    item.second->setTexture(nullptr);
    item.second->setTextureAtlas(nullptr);
  }
  // Done step by step and not with dropFontAtlas, which would also clear fontAtlasId_, still
  // needed below.
  for (TextureAtlas* atlas : batchNodes_) atlas->release();
  batchNodes_.clear();
  FontAtlasCache::releaseFontAtlas(fontAtlas_);
  // The atlas may be gone now: keep only its id until the reset event.
  fontAtlas_ = nullptr;
  purgedAtlasId_ = fontAtlasId_;
  fontAtlasId_ = 0;
}

void Label::onResetFontAtlas(void* userData) {
  const auto* data = static_cast<const FontAtlas::EventData*>(userData);
  if (data == nullptr || labelType_ != LabelType::TTF || purgedAtlasId_ == 0 ||
      purgedAtlasId_ != data->id)
    return;
  purgedAtlasId_ = 0;
  // fontConfig_ still describes the font, so this fetches an atlas for it and marks the content
  // for a new layout. purgedAtlasId_ is cleared beforehand, so a repeated event does nothing.
  setTTFConfig(fontConfig_);
  // The new layout gives the existing letters their new textures and places.
  std::vector<int> indices;
  // The indices are copied out because getLetter can run a layout, and updateLabelLetters erases
  // entries of letters_ when the text has become shorter; a loop over the map itself could then
  // hold a dead iterator.
  for (auto& item : letters_) indices.push_back(item.first);
  for (int index : indices) getLetter(index);
}

}  // namespace ge
