#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/base/Ref.h"

namespace ge {

class Font;
class FontFreeType;
class Texture2D;

/// Where one character's glyph lies and how to place it.
struct FontLetterDefinition {
  float U = 0;        // top-left of the glyph rectangle in its texture, points
  float V = 0;
  float width = 0;    // rectangle size, points
  float height = 0;
  float offsetX = 0;  // pen to rectangle's left edge, pixels
  float offsetY = 0;  // line top to rectangle's top edge, pixels
  int textureID = 0;  // page holding the glyph
  bool validDefinition = false;
  int xAdvance = 0;   // pen advance, pixels
};

/// The glyphs of one font configuration shared by every label using it: letter
/// definitions plus the page textures. A TrueType atlas renders glyphs on demand into
/// 512 x 512 pages (A8, or AI88 for outlined fonts). Main thread only.
class FontAtlas : public Ref {
 public:
  static constexpr int kPageSize = 512;
  /// Names of the two events of purgeTexturesAtlas; their user data is an EventData.
  static const char* const CMD_PURGE_FONTATLAS;
  static const char* const CMD_RESET_FONTATLAS;
  /// User data of both events. `atlas` may be destroyed by the time the reset event is
  /// dispatched: receivers compare `id` with the id of the atlas they held and never use
  /// `atlas` there.
  struct EventData {
    FontAtlas* atlas;
    uint64_t id;
  };

  /// Retains the font; a TrueType font gets page 0 (a GL context is needed for its texture).
  explicit FontAtlas(Font& theFont);

  /// Definitions are kept by code point.
  void addLetterDefinition(char32_t character, const FontLetterDefinition& letterDefinition);
  /// @return the definition's validDefinition; false (out untouched) when there is none.
  bool getLetterDefinitionForChar(char32_t character, FontLetterDefinition& letterDefinition);
  /// Renders the glyphs the atlas lacks (TrueType only); a surrogate pair is one
  /// character.
  /// @return false for a non-TrueType atlas or when nothing was new.
  bool prepareLetterDefinitions(const std::u16string& utf16String);

  /// Retains the texture and stores it under the index (releasing one stored there).
  void addTexture(Texture2D* texture, int slot);
  /// The texture at the index, or null (an index without a page then counts as an entry).
  Texture2D* getTexture(int slot);
  int getTextureCount() const { return static_cast<int>(atlasTextures_.size()); }
  void setLineHeight(float newHeight) { commonLineHeight_ = newHeight; }
  float getLineHeight() const { return commonLineHeight_; }
  Font* getFont() const { return font_; }
  /// Unique for the process; never reused, so it stays comparable after destruction.
  uint64_t getId() const { return id_; }

  /// TrueType atlas with more than one page: dispatches the purge event, then the reset
  /// event, so that its labels take a fresh atlas.
  void purgeTexturesAtlas();
  void setAliasTexParameters();
  void setAntiAliasTexParameters();

  /// CPU copy of the page being filled (kPageSize rows of getPageRowBytes bytes).
  const unsigned char* TEST_currentPageData() const { return currentPageData_; }
  int TEST_currentPage() const { return currentPage_; }
  int getPageRowBytes() const { return pageRowBytes_; }

 protected:
  ~FontAtlas() override;

 private:
  FontAtlas(const FontAtlas&) = delete;
  FontAtlas& operator=(const FontAtlas&) = delete;
  void findNewCharacters(const std::u16string& u16Text,
                         std::unordered_map<unsigned int, unsigned int>& charCodeMap,
                         std::u32string& order);
  void conversionU16TOGB2312(const std::u16string& u16Text,
                             std::unordered_map<unsigned int, unsigned int>& charCodeMap);
  Texture2D* newPageTexture();
  void uploadRows(int fromY, int rows);

  std::unordered_map<int64_t, Texture2D*> atlasTextures_;
  std::unordered_map<char32_t, FontLetterDefinition> letterDefinitions_;
  float commonLineHeight_ = 0;
  Font* font_ = nullptr;
  FontFreeType* fontFreeType_ = nullptr;
  void* iconv_ = nullptr;  // iconv_t, opened on first GB2312 use
  bool iconvFailed_ = false;
  int currentPage_ = 0;
  unsigned char* currentPageData_ = nullptr;
  int currentPageDataSize_ = 0;
  int pageRowBytes_ = kPageSize;
  float currentPageOrigX_ = 0;
  float currentPageOrigY_ = 0;
  int letterPadding_ = 0;
  int letterEdgeExtend_ = 0;
  int fontAscender_ = 0;
  bool antialiasEnabled_ = true;
  int currLineHeight_ = 0;
  uint64_t id_;
};

}  // namespace ge
