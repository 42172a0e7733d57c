/*
 * Packs a font's glyphs into texture pages on demand and remembers where each one lies. For a
 * TrueType font, text is reduced to characters without a definition, each is turned into a glyph
 * code, and its bitmap is drawn into a CPU copy of the current page, whose changed rows then go to
 * the texture. The page copy, the pen position and the page number persist between calls, so new
 * glyphs continue where the last call stopped. Other fonts get no page buffer here; their
 * definitions and textures come in through addLetterDefinition and addTexture.
 */
#include "engine/2d/FontAtlas.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/2d/FontFreeType.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/StringUtils.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace ge {

const char* const FontAtlas::CMD_PURGE_FONTATLAS = "__ge_PURGE_FONTATLAS";
const char* const FontAtlas::CMD_RESET_FONTATLAS = "__ge_RESET_FONTATLAS";

namespace {
// Starts at 1, so no atlas is given id 0.
std::atomic<uint64_t> s_nextAtlasId{1};
}  // namespace

// For a font that is not FontFreeType this stops after the cast, leaving the page buffer null and
// the metrics at zero. The page size and row bytes must be final before newPageTexture, which
// reads both.
FontAtlas::FontAtlas(Font& theFont) : font_(&theFont), id_(s_nextAtlasId++) {
  font_->retain();
  fontFreeType_ = dynamic_cast<FontFreeType*>(font_);
  if (fontFreeType_ == nullptr) return;
  commonLineHeight_ = static_cast<float>(fontFreeType_->getFontMaxHeight());
  fontAscender_ = fontFreeType_->getFontAscender();
  // Total over both sides: one pixel on each edge of a glyph.
  letterEdgeExtend_ = 2;
  if (fontFreeType_->isDistanceFieldEnabled())
    letterPadding_ = 2 * FontFreeType::kDistanceMapSpread;
  currentPageDataSize_ = kPageSize * kPageSize;
  const float outline = fontFreeType_->getOutlineSize();
  // An outlined font needs two bytes per pixel, so a row grows from 512 to 1024 bytes and the page
  // from 262144 to 524288. The outline widens a line at top and bottom, hence twice its size.
  if (outline > 0) {
    commonLineHeight_ += 2 * outline;
    currentPageDataSize_ *= 2;
    pageRowBytes_ = 2 * kPageSize;
  }
  currentPageData_ = new unsigned char[currentPageDataSize_]();
  Texture2D* texture = newPageTexture();
  addTexture(texture, 0);
  // addTexture took its own reference, so the creator's is dropped and the map is left as the
  // owner.
  texture->release();
}

FontAtlas::~FontAtlas() {
  font_->release();
  for (auto& item : atlasTextures_)
    if (item.second != nullptr) item.second->release();
  delete[] currentPageData_;
  if (iconv_ != nullptr) iconv_close(static_cast<iconv_t>(iconv_));
}

// Creates a texture from the current page buffer; the caller owns the returned reference. The row
// size picks the format, and a page made after antialiasing was turned off gets the same setting
// as the earlier ones.
Texture2D* FontAtlas::newPageTexture() {
  auto* texture = new Texture2D();
  const auto format = pageRowBytes_ == kPageSize ? Texture2D::PixelFormat::A8
                                                 : Texture2D::PixelFormat::AI88;
  texture->initWithData(currentPageData_, currentPageDataSize_, format, kPageSize, kPageSize,
                        Size(kPageSize, kPageSize));
  if (!antialiasEnabled_) texture->setAliasTexParameters();
  return texture;
}

void FontAtlas::addLetterDefinition(char32_t character, const FontLetterDefinition& def) {
  letterDefinitions_[character] = def;
}

bool FontAtlas::getLetterDefinitionForChar(char32_t character, FontLetterDefinition& def) {
  auto it = letterDefinitions_.find(character);
  if (it == letterDefinitions_.end()) return false;
  // The output is overwritten even when the stored definition is invalid and the result is false.
  def = it->second;
  return def.validDefinition;
}

// Converts the whole text in one iconv call, then walks the output in step with the input to pair
// each unit with its code. For "A" followed by U+4E2D the bytes are 41 D6 D0: the first unit takes
// one byte, and the second reads offset 1 and gets 0xD6D0.
void FontAtlas::conversionU16TOGB2312(const std::u16string& u16Text,
                                      std::unordered_map<unsigned int, unsigned int>& charCodeMap) {
  const size_t strLen = u16Text.length();
  // Zero-filled, so units that iconv did not reach, or all of them when it could not be opened,
  // read code 0 if they are 256 or above.
  std::vector<char> gb(strLen * 2 + 2, 0);
  if (iconv_ == nullptr && !iconvFailed_) {
    iconv_t cd = iconv_open("gb2312", "utf-16le");
    // Remembers the failure so that later calls don't try to open the converter again.
    if (cd == reinterpret_cast<iconv_t>(-1)) iconvFailed_ = true;
    else iconv_ = cd;
  }
  if (iconv_ != nullptr) {
    std::vector<char> in(strLen * 2);
    // Splits each unit low byte first to match "utf-16le" whatever the byte order of the machine.
    for (size_t i = 0; i < strLen; ++i) {
      in[2 * i] = static_cast<char>(u16Text[i] & 0xff);
      in[2 * i + 1] = static_cast<char>(u16Text[i] >> 8);
    }
    char* pin = in.data();
    size_t inLen = in.size();
    char* pout = gb.data();
    size_t outLen = strLen * 2;
    iconv(static_cast<iconv_t>(iconv_), &pin, &inLen, &pout, &outLen);
  }
  size_t offset = 0;
  for (size_t i = 0; i < strLen; ++i) {
    const char16_t c = u16Text[i];
    if (c < 256) {
      charCodeMap[c] = c;
      offset += 1;
    } else {
      const unsigned int code = offset + 1 < gb.size()
          ? (static_cast<unsigned char>(gb[offset]) << 8) | static_cast<unsigned char>(gb[offset + 1])
          : 0;
      charCodeMap[c] = code;
      offset += 2;
    }
  }
}

// Fills order with the missing characters in text order and charCodeMap with the code to ask the
// font for. Needs a TrueType font. An encoding other than Unicode or GB2312 empties order, which
// makes the caller return false.
void FontAtlas::findNewCharacters(const std::u16string& u16Text,
                                  std::unordered_map<unsigned int, unsigned int>& charCodeMap,
                                  std::u32string& order) {
  // A character given twice is rendered once.
  for (size_t i = 0; i < u16Text.size();) {
    int units = 1;
    const char32_t c = StringUtils::codePointAt(u16Text, i, &units);
    i += static_cast<size_t>(units);
    if (letterDefinitions_.count(c) == 0 && order.find(c) == std::u32string::npos)
      order.push_back(c);
  }
  if (order.empty()) return;
  switch (fontFreeType_->getEncoding()) {
    case FT_ENCODING_UNICODE:
      for (char32_t c : order) charCodeMap[c] = c;
      break;
    case FT_ENCODING_GB2312: {
      // The national charset has no characters beyond the basic plane.
      std::u16string basic;
      for (char32_t c : order)
        if (c <= 0xffff) basic.push_back(static_cast<char16_t>(c));
      // Must shrink along with the map; otherwise a dropped character would be looked up in the
      // map and come out as code 0.
      order.assign(basic.begin(), basic.end());
      conversionU16TOGB2312(basic, charCodeMap);
      break;
    }
    default:
      order.clear();
      break;
  }
}

void FontAtlas::uploadRows(int fromY, int rows) {
  // Clamps to the page end: 60 rows from row 480 become 32.
  rows = std::min(rows, kPageSize - fromY);
  if (rows <= 0) return;
  Texture2D* texture = getTexture(currentPage_);
  if (texture == nullptr) return;
  texture->updateWithData(currentPageData_ + static_cast<size_t>(fromY) * pageRowBytes_, 0, fromY,
                          kPageSize, rows);
}

// Places glyphs left to right in rows, opening a new row or page when one is full. Sizes stay in
// pixels while packing and are divided by the content scale factor only when stored; offsets and
// advance remain in pixels.
bool FontAtlas::prepareLetterDefinitions(const std::u16string& utf16Text) {
  if (fontFreeType_ == nullptr) return false;
  std::unordered_map<unsigned int, unsigned int> codeMap;
  std::u32string order;
  findNewCharacters(utf16Text, codeMap, order);
  if (order.empty()) return false;

  const float csf = linkedContentScaleFactor();
  // First row this call may change; everything from here down to the last row is uploaded at the
  // end.
  int startY = static_cast<int>(currentPageOrigY_);
  const int adjustForDistanceMap = letterPadding_ / 2;
  const int adjustForExtend = letterEdgeExtend_ / 2;
  Rect rect;
  FontLetterDefinition def;
  for (char32_t c : order) {
    long bitmapWidth = 0, bitmapHeight = 0;
    int advance = 0;
    unsigned char* bitmap =
        fontFreeType_->getGlyphBitmap(codeMap[c], bitmapWidth, bitmapHeight, rect, advance);
    if (bitmap != nullptr && bitmapWidth > 0 && bitmapHeight > 0) {
      def.validDefinition = true;
      def.width = rect.size.width + letterPadding_ + letterEdgeExtend_;
      def.height = rect.size.height + letterPadding_ + letterEdgeExtend_;
      def.offsetX = rect.origin.x + adjustForDistanceMap + adjustForExtend;
      def.offsetY = fontAscender_ + rect.origin.y - adjustForDistanceMap - adjustForExtend;
      if (bitmapHeight > currLineHeight_)
        currLineHeight_ = static_cast<int>(bitmapHeight) + letterPadding_ + letterEdgeExtend_ + 1;
      // With a width of 22, a glyph at x 490 ends at 512 and still fits, while one at 491 starts a
      // new row.
      if (currentPageOrigX_ + def.width > kPageSize) {
        currentPageOrigY_ += currLineHeight_;
        currLineHeight_ = 0;
        currentPageOrigX_ = 0;
        if (currentPageOrigY_ + commonLineHeight_ >= kPageSize) {
          // The finished page has to be uploaded before the buffer is cleared and currentPage_
          // moves on, since uploadRows sends the shared buffer to the current page's texture.
          uploadRows(startY, kPageSize - startY);
          currentPageOrigY_ = 0;
          std::memset(currentPageData_, 0, currentPageDataSize_);
          currentPage_ += 1;
          Texture2D* texture = newPageTexture();
          addTexture(texture, currentPage_);
          texture->release();
          startY = 0;
        }
      }
      fontFreeType_->renderCharAt(currentPageData_,
                                  static_cast<int>(currentPageOrigX_ + adjustForExtend),
                                  static_cast<int>(currentPageOrigY_ + adjustForExtend), bitmap,
                                  bitmapWidth, bitmapHeight);
      def.U = currentPageOrigX_;
      def.V = currentPageOrigY_;
      def.textureID = currentPage_;
      // Uses the pixel width, so it must come before the division below. A width of 22 moves the
      // pen by 23, leaving a one-pixel gap; at a scale factor of 2 the stored width is then 11.
      currentPageOrigX_ += def.width + 1;
      def.U /= csf;
      def.V /= csf;
      def.width /= csf;
      def.height /= csf;
    } else {
      // No bitmap, as for a space: the character counts as valid if it still moves the pen. It is
      // stored either way, so it isn't looked up in the font again.
      def.validDefinition = advance != 0;
      def.textureID = 0;
      def.U = def.V = def.width = def.height = def.offsetX = def.offsetY = 0;
      currentPageOrigX_ += 1;
    }
    def.xAdvance = advance;
    letterDefinitions_[c] = def;
  }
  uploadRows(startY, static_cast<int>(currentPageOrigY_ - startY + commonLineHeight_));
  return true;
}

void FontAtlas::addTexture(Texture2D* texture, int slot) {
  // Retaining first keeps the texture alive when it is the one already stored in this slot.
  if (texture != nullptr) texture->retain();
  auto it = atlasTextures_.find(slot);
  if (it != atlasTextures_.end() && it->second != nullptr) it->second->release();
  atlasTextures_[slot] = texture;
}

Texture2D* FontAtlas::getTexture(int slot) {
  // An index without a page gets an empty entry, which the texture count includes.
  return atlasTextures_[slot];
}

// Frees nothing itself; replacing the atlas is left to the event receivers. The event data is a
// local, so a receiver must not keep its pointer.
void FontAtlas::purgeTexturesAtlas() {
  if (fontFreeType_ == nullptr || atlasTextures_.size() <= 1) return;
  EventDispatcher* dispatcher = ge::getEventDispatcher();
  if (dispatcher == nullptr) return;
  // The purge may destroy this atlas; only the id is used afterwards.
  EventData data{this, id_};
  dispatcher->dispatchCustomEvent(CMD_PURGE_FONTATLAS, &data);
  dispatcher->dispatchCustomEvent(CMD_RESET_FONTATLAS, &data);
}

void FontAtlas::setAliasTexParameters() {
  if (!antialiasEnabled_) return;
  // newPageTexture reads this flag, so pages added later follow the setting too.
  antialiasEnabled_ = false;
  for (auto& item : atlasTextures_)
    if (item.second != nullptr) item.second->setAliasTexParameters();
}

void FontAtlas::setAntiAliasTexParameters() {
  if (antialiasEnabled_) return;
  antialiasEnabled_ = true;
  for (auto& item : atlasTextures_)
    if (item.second != nullptr) item.second->setAntiAliasTexParameters();
}

}  // namespace ge
