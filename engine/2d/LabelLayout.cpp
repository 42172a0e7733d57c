// Text layout of atlas labels: line breaking, alignment, clipping and the letter quads.
#include <algorithm>
#include <cstring>

#include "engine/2d/FontAtlas.h"
#include "engine/2d/Label.h"
#include "engine/base/StringUtils.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"

namespace ge {

namespace {
// Starting capacity of each page's atlas. `updateQuads` doubles it when full, to 58, then 116.
constexpr ssize_t kInitialQuads = 29;
}  // namespace

// Runs the whole layout in a fixed order: glyphs, page atlases, line breaking, alignment offsets,
// quads, letter sprites, colours. Each result feeds later steps. It returns true on every path,
// also when there is nothing to lay out.
bool Label::alignText() {
  if (fontAtlas_ == nullptr || utf16Text_.empty()) {
    setContentSize(Size::ZERO);
    return true;
  }
  // Comes before the texture count is read, so that any page added for new glyphs is included.
  fontAtlas_->prepareLetterDefinitions(utf16Text_);
  const int textures = fontAtlas_->getTextureCount();
  // Only pages without an atlas get one. A failure ends the loop instead of skipping the page,
  // because the index in `batchNodes_` must equal the page number that `textureID` refers to.
  for (int i = static_cast<int>(batchNodes_.size()); i < textures; ++i) {
    Texture2D* texture = fontAtlas_->getTexture(i);
    if (texture == nullptr) break;
    TextureAtlas* atlas = TextureAtlas::createWithTexture(texture, kInitialQuads);
    if (atlas == nullptr) break;
    atlas->retain();
    // Blending follows the texture's alpha format. This runs only when a page is added, and then
    // replaces the blend function set before.
    isOpacityModifyRGB_ = texture->hasPremultipliedAlpha();
    blendFunc_ = texture->hasPremultipliedAlpha()
                     ? BlendFunc{1u /*GL_ONE*/, 0x0303u /*GL_ONE_MINUS_SRC_ALPHA*/}
                     : BlendFunc{0x0302u /*GL_SRC_ALPHA*/, 0x0303u};
    batchNodes_.push_back(atlas);
  }
  if (batchNodes_.empty()) return true;
  // The wrap methods append to `linesWidth_`, so widths from the previous layout must go first.
  lengthOfString_ = 0;
  textDesiredHeight_ = 0;
  linesWidth_.clear();
  // Without a width limit, `wrapTextByChar` breaks at line feeds only, since its width test needs
  // a positive `labelWidth_`.
  if (labelWidth_ > 0 && !lineBreakWithoutSpaces_) wrapTextByWord();
  else wrapTextByChar();
  // Needs the content size, line widths and text height that `finishWrap` stored. `updateColor`
  // has to follow `updateQuads`, which creates its quads with all colours zero.
  computeAlignmentOffsets();
  updateQuads();
  updateLabelLetters();
  updateColor();
  return true;
}

void Label::recordLetter(const Vec2& point, char32_t character, int letterIndex,
                             int lineIndex) {
  // Appending one record is enough because the wrap methods visit units in order and give each
  // skipped one a placeholder. The vector is not shrunk here, so it may be longer than the text.
  if (static_cast<size_t>(letterIndex) >= lettersInfo_.size()) lettersInfo_.emplace_back();
  LetterInfo& info = lettersInfo_[letterIndex];
  FontLetterDefinition def;
  info.utf16Char = utf16Text_[letterIndex];
  info.character = character;
  // A character the font lacks, or whose definition is not valid, keeps its record, but
  // `updateQuads` passes over it.
  info.valid = fontAtlas_->getLetterDefinitionForChar(character, def) && def.validDefinition;
  info.positionX = point.x;
  info.positionY = point.y;
  info.lineIndex = lineIndex;
}

// Position and line index may be left over from an earlier layout, so read them only when `valid`
// is true.
void Label::recordPlaceholder(int letterIndex, char16_t utf16Char) {
  if (static_cast<size_t>(letterIndex) >= lettersInfo_.size()) lettersInfo_.emplace_back();
  lettersInfo_[letterIndex].utf16Char = utf16Char;
  lettersInfo_[letterIndex].character = utf16Char;
  lettersInfo_[letterIndex].valid = false;
}

namespace {

// CJK breaks anywhere; beyond the basic plane that is the ideograph planes 2 and 3.
bool isCJK(char32_t c) {
  // The range test comes before the cast, which would cut 0x20041 down to 0x0041, the letter A.
  return c > 0xffff ? c >= 0x20000 && c <= 0x3ffff : StringUtils::unicodeIsCJK(static_cast<char16_t>(c));
}
bool isSpace(char32_t c) {
  return c <= 0xffff && StringUtils::unicodeIsSpace(static_cast<char16_t>(c));
}

}  // namespace

// With zero units it does nothing, which is what callers rely on when they pass `units - 1` for a
// character that is not a surrogate pair.
void Label::recordPlaceholders(int letterIndex, int units) {
  for (int i = 0; i < units; ++i) recordPlaceholder(letterIndex + i, utf16Text_[letterIndex + i]);
}

void Label::finishWrap(int lineIndex, float longestLine, float highestY, float lowestY,
                       float letterRight) {
  const float csf = linkedContentScaleFactor();
  // Line feeds and breaks close only the lines before them, so the last line is closed here. That
  // keeps one width per line.
  linesWidth_.push_back(letterRight);
  numberOfLines_ = lineIndex + 1;
  // Line height is in pixels, the result in points: 3 lines of 40 at factor 2 give 60.
  textDesiredHeight_ = numberOfLines_ * lineHeight_ / csf;
  Size size(labelWidth_, labelHeight_);
  if (labelWidth_ <= 0) size.width = longestLine;
  if (labelHeight_ <= 0) size.height = textDesiredHeight_;
  setContentSize(size);
  tailoredTopY_ = size.height;
  tailoredBottomY_ = 0;
  // Text y starts at 0 and falls with each line. These limits let glyphs reach beyond the line
  // boxes without being clipped: with height 60, a highest top of 3 moves the upper limit to 63,
  // and a lowest bottom of -66 moves the lower one to -6.
  if (highestY > 0) tailoredTopY_ = size.height + highestY;
  if (lowestY < -textDesiredHeight_) tailoredBottomY_ = textDesiredHeight_ + lowestY;
}

// The pen (`nextLetterX`, `nextLetterY`) runs in font pixels, while letter positions, line widths
// and the label width are in points. Every step between the two divides by `csf`.
bool Label::wrapTextByChar() {
  const int textLen = getStringLength();
  const float csf = linkedContentScaleFactor();
  int lineIndex = 0;
  float nextLetterX = 0, nextLetterY = 0, letterRight = 0;
  float longestLine = 0, highestY = 0, lowestY = 0;
  FontLetterDefinition def;
  for (int index = 0, units = 1; index < textLen; index += units) {
    const char32_t c = StringUtils::codePointAt(utf16Text_, static_cast<size_t>(index), &units);
    if (c == u'\n') {
      linesWidth_.push_back(letterRight);
      letterRight = 0;
      ++lineIndex;
      nextLetterX = 0;
      nextLetterY -= lineHeight_;
      recordPlaceholders(index, units);
      continue;
    }
    if (c == u'\r' || !fontAtlas_->getLetterDefinitionForChar(c, def)) {
      recordPlaceholders(index, units);
      continue;
    }
    float letterX = (def.offsetX + nextLetterX) / csf;
    // At width 100, a letter at 95 that is 10 wide reaches 105 and moves to the next line. The pen
    // test keeps a letter wider than the label on the line it starts, instead of leaving an empty
    // line before it.
    if (labelWidth_ > 0 && nextLetterX > 0 && letterX + def.width > labelWidth_) {
      linesWidth_.push_back(letterRight);
      letterRight = 0;
      ++lineIndex;
      nextLetterY -= lineHeight_;
      nextLetterX = 0;
      letterX = def.offsetX / csf;
    }
    const Vec2 position(letterX, (nextLetterY - def.offsetY) / csf);
    recordLetter(position, c, index, lineIndex);
    recordPlaceholders(index + 1, units - 1);
    // The kerning entry of the next character is applied before that character is placed. If it
    // then wraps, the pen reset discards the kerning.
    if (horizontalKernings_ != nullptr && index + units < textLen)
      nextLetterX += horizontalKernings_[index + units];
    nextLetterX += def.xAdvance + additionalKerning_;
    // The right edge of the glyph counts, not the pen, so trailing advance and kerning do not
    // widen the line.
    letterRight = letterX + def.width;
    longestLine = std::max(longestLine, letterRight);
    highestY = std::max(highestY, position.y);
    lowestY = std::min(lowestY, position.y - def.height);
  }
  finishWrap(lineIndex, longestLine, highestY, lowestY, letterRight);
  return true;
}

// Places text token by token. A token's letters are laid out tentatively and its measurements are
// kept only if it fits; otherwise the line is closed and the same token is tried again on the next
// one.
bool Label::wrapTextByWord() {
  const int textLen = getStringLength();
  const float csf = linkedContentScaleFactor();
  int lineIndex = 0;
  float nextTokenX = 0, nextTokenY = 0, letterRight = 0;
  float longestLine = 0, highestY = 0, lowestY = 0;
  FontLetterDefinition def;
  for (int index = 0; index < textLen;) {
    int units = 1;
    const char32_t first = StringUtils::codePointAt(utf16Text_, static_cast<size_t>(index), &units);
    if (first == u'\n') {
      linesWidth_.push_back(letterRight);
      letterRight = 0;
      ++lineIndex;
      nextTokenX = 0;
      nextTokenY -= lineHeight_;
      recordPlaceholders(index, units);
      index += units;
      continue;
    }
    // A token is one space or CJK character, or a run of other characters (in units).
    int tokenLen = units;
    if (!isSpace(first) && !isCJK(first)) {
      while (index + tokenLen < textLen) {
        int n = 1;
        const char32_t c = StringUtils::codePointAt(utf16Text_, static_cast<size_t>(index + tokenLen), &n);
        if (c == u'\n' || isSpace(c) || isCJK(c)) break;
        tokenLen += n;
      }
    }
    // Working copies, so that a token that gets broken off adds nothing to the width or the
    // vertical extent of the line it leaves.
    float tokenRight = letterRight, tokenHighestY = highestY, tokenLowestY = lowestY;
    float nextLetterX = nextTokenX;
    bool broken = false;
    for (int k = 0, n = 1; k < tokenLen; k += n) {
      const int letterIndex = index + k;
      const char32_t c = StringUtils::codePointAt(utf16Text_, static_cast<size_t>(letterIndex), &n);
      if (c == u'\r' || !fontAtlas_->getLetterDefinitionForChar(c, def)) {
        recordPlaceholders(letterIndex, n);
        continue;
      }
      const float letterX = (def.offsetX + nextLetterX) / csf;
      // Tests where the token starts, not the letter. A token at the start of a line is never
      // broken, so a word wider than the label runs past its edge. Without this the retry would
      // never end.
      if (labelWidth_ > 0 && nextTokenX > 0 && letterX + def.width > labelWidth_) {
        broken = true;
        break;
      }
      const Vec2 position(letterX, (nextTokenY - def.offsetY) / csf);
      // If the token breaks later, the retry overwrites these records with the new line's
      // positions.
      recordLetter(position, c, letterIndex, lineIndex);
      recordPlaceholders(letterIndex + 1, n - 1);
      if (horizontalKernings_ != nullptr && letterIndex + n < textLen)
        nextLetterX += horizontalKernings_[letterIndex + n];
      nextLetterX += def.xAdvance + additionalKerning_;
      tokenRight = letterX + def.width;
      tokenHighestY = std::max(tokenHighestY, position.y);
      tokenLowestY = std::min(tokenLowestY, position.y - def.height);
    }
    if (broken) {
      // Still the right edge of the last token that fitted.
      linesWidth_.push_back(letterRight);
      letterRight = 0;
      ++lineIndex;
      nextTokenY -= lineHeight_;
      nextTokenX = 0;
      continue;  // place the same token again at the start of the new line
    }
    letterRight = tokenRight;
    highestY = tokenHighestY;
    lowestY = tokenLowestY;
    longestLine = std::max(longestLine, tokenRight);
    nextTokenX = nextLetterX;
    index += tokenLen;
  }
  finishWrap(lineIndex, longestLine, highestY, lowestY, letterRight);
  return true;
}

// Fills one x offset per line. A line of 120 in a width of 200 gets 40 when centred and 80 when
// right-aligned; a line wider than the label gets a negative offset.
void Label::computeAlignmentOffsets() {
  linesOffsetX_.clear();
  const Size& size = contentSize_;
  switch (hAlignment_) {
    case TextHAlignment::LEFT:
      linesOffsetX_.assign(numberOfLines_, 0.0f);
      break;
    case TextHAlignment::CENTER:
      for (float w : linesWidth_) linesOffsetX_.push_back((size.width - w) * 0.5f);
      break;
    case TextHAlignment::RIGHT:
      for (float w : linesWidth_) linesOffsetX_.push_back(size.width - w);
      break;
  }
  // The y of the text's top edge above the label's bottom, which `updateQuads` adds to each
  // letter. For a height of 100 and text of 60 it is 100, 80 or 60.
  switch (vAlignment_) {
    case TextVAlignment::TOP: letterOffsetY_ = size.height; break;
    case TextVAlignment::CENTER: letterOffsetY_ = (size.height + textDesiredHeight_) * 0.5f; break;
    case TextVAlignment::BOTTOM: letterOffsetY_ = textDesiredHeight_; break;
  }
}

// Rebuilds the quads of all pages from the letter records, clipping them vertically when the label
// has a fixed height.
void Label::updateQuads() {
  for (TextureAtlas* atlas : batchNodes_) atlas->removeAllQuads();
  const float csf = linkedContentScaleFactor();
  FontLetterDefinition def;
  for (int i = 0; i < lengthOfString_; ++i) {
    LetterInfo& info = lettersInfo_[i];
    if (!info.valid) continue;
    fontAtlas_->getLetterDefinitionForChar(info.character, def);
    // A page whose atlas could not be created has no entry here, so its letters are left out.
    if (def.textureID < 0 || def.textureID >= static_cast<int>(batchNodes_.size())) continue;
    Rect rect(def.U, def.V, def.width, def.height);
    float py = info.positionY + letterOffsetY_;
    if (labelHeight_ > 0) {
      // The texture rectangle and the position are cut by the same amount, so the glyph is
      // cropped, not squeezed: a top at 105 with the limit at 100 loses its upper 5.
      if (py > tailoredTopY_) {
        const float clip = py - tailoredTopY_;
        rect.origin.y += clip;
        rect.size.height -= clip;
        py -= clip;
      }
      // A top at 4 above a limit of 0 keeps a height of 4. A glyph wholly below the limit gets 0
      // and is dropped by the next test.
      if (py - def.height < tailoredBottomY_)
        rect.size.height = py < tailoredBottomY_ ? 0 : py - tailoredBottomY_;
    }
    if (rect.size.width <= 0 || rect.size.height <= 0) continue;
    TextureAtlas* atlas = batchNodes_[def.textureID];
    Texture2D* texture = atlas->getTexture();
    const float texW = static_cast<float>(texture->getPixelsWide());
    const float texH = static_cast<float>(texture->getPixelsHigh());
    // Glyph rectangles are in points and texture sizes in pixels: 16 at factor 2 in a 512-pixel
    // page gives 32/512.
    const float left = rect.origin.x * csf / texW;
    const float right = (rect.origin.x + rect.size.width) * csf / texW;
    const float top = rect.origin.y * csf / texH;
    const float bottom = (rect.origin.y + rect.size.height) * csf / texH;
    const float x = info.positionX + (info.lineIndex < static_cast<int>(linesOffsetX_.size())
                                          ? linesOffsetX_[info.lineIndex]
                                          : 0.0f);
    V3F_C4B_T2F_Quad quad;
    std::memset(&quad, 0, sizeof(quad));
    quad.tl.vertices = Vec3(x, py, 0);
    quad.bl.vertices = Vec3(x, py - rect.size.height, 0);
    quad.tr.vertices = Vec3(x + rect.size.width, py, 0);
    quad.br.vertices = Vec3(x + rect.size.width, py - rect.size.height, 0);
    quad.tl.texCoords = Tex2F{left, top};
    quad.bl.texCoords = Tex2F{left, bottom};
    quad.tr.texCoords = Tex2F{right, top};
    quad.br.texCoords = Tex2F{right, bottom};
    const ssize_t index = atlas->getTotalQuads();
    // Doubles a full atlas; the minimum of 1 covers a capacity of zero. If it cannot grow, this
    // letter is left out and the loop goes on.
    if (index >= atlas->getCapacity() && !atlas->resizeCapacity(std::max<ssize_t>(1, index * 2)))
      continue;
    // The slot within the atlas of the letter's own page, so letters on different pages can share
    // a number.
    info.atlasIndex = static_cast<int>(index);
    atlas->insertQuad(&quad, index);
  }
}

}  // namespace ge
