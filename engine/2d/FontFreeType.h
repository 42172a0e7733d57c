#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/2d/Font.h"
#include "engine/2d/LabelTypes.h"
#include "engine/math/Rect.h"

namespace ge {

/// A TrueType/OpenType font opened with FreeType: 8-bit glyph coverage (optionally with a
/// stroked outline in a second channel, or as a distance field) for its font atlas, and
/// kerning. The file bytes are shared by every font object of the same file. A character
/// the font lacks is drawn from an installed font that has it (FontFallback), at the same
/// size. Main thread only.
class FontFreeType : public Font {
 public:
  static const int kDistanceMapSpread = 3;

  /// @param outline [in] outline width in points (0: none).
  /// @return a font holding one reference (not autoreleased), or null when the file
  ///   cannot be opened as a font. createFontAtlas hands that reference to the atlas.
  static FontFreeType* create(const std::string& fontName, int fontSize,
                              GlyphCollection glyphs, const char* customGlyphs,
                              bool distanceFieldEnabled, int outline);
  /// The FreeType library, initialised on first use (null when that fails).
  static void* getFTLibrary();
  static void shutdownFreeType();

  /// The atlas, made on the first call (the font's creation reference goes to it).
  FontAtlas* createFontAtlas() override;
  int* getHorizontalKerningForTextUTF16(const std::u16string& text,
                                        int& outNumLetters) const override;
  int getFontMaxHeight() const override { return lineHeight_; }
  int getFontAscender() const;
  int getHorizontalKerningForChars(uint64_t firstChar, uint64_t secondChar) const;

  /// Renders one glyph. @param outRect [out] x, y (downwards from the baseline), width
  /// and height in pixels; outWidth/outHeight the bitmap size; xAdvance pixels.
  /// @return tightly packed rows (one byte per pixel, two for outlined fonts) owned by
  ///   the font and valid until the next call, or null (rect and advance zeroed).
  unsigned char* getGlyphBitmap(uint64_t theChar, long& outWidth, long& outHeight,
                                Rect& outRect, int& xAdvance);
  /// Writes a bitmap of getGlyphBitmap into a page buffer of FontAtlas::kPageSize rows
  /// at (posX, posY); what would fall outside the page is cut.
  void renderCharAt(unsigned char* dest, int posX, int posY, unsigned char* bitmap,
                    long bitmapWidth, long bitmapHeight);
  /// UTF-8 text of the preset glyphs, or null for DYNAMIC.
  const char* getGlyphCollection() const;

  bool isDistanceFieldEnabled() const { return distanceFieldEnabled_; }
  float getOutlineSize() const { return outlineSize_; }
  /// FreeType encoding tag of the character map in use.
  unsigned int getEncoding() const { return encoding_; }
  /// The distance map of a coverage bitmap: (w + 6) x (h + 6) bytes, new[].
  static unsigned char* makeDistanceMap(const unsigned char* img, long width, long height);

 protected:
  FontFreeType(bool distanceFieldEnabled, int outline);
  ~FontFreeType() override;

 private:
  bool createFontObject(const std::string& fontName, int fontSize);
  /// The face that draws the character: the font's own, or a fallback font's when the
  /// font has no glyph for it (Unicode character maps only).
  void* faceFor(uint64_t code);
  /// Copies the slot's bitmap (any pitch; mono expanded) into glyph_ as 8-bit rows.
  bool copySlotBitmap(void* slot, long* width, long* rows);
  unsigned char* getGlyphBitmapWithOutline(void* face, uint64_t code, long bbox[4]);

  void* fontRef_ = nullptr;  // FT_Face
  void* stroker_ = nullptr;  // FT_Stroker
  unsigned int encoding_;
  std::string fontName_;
  bool distanceFieldEnabled_;
  float outlineSize_ = 0;
  int lineHeight_ = 0;
  FontAtlas* fontAtlas_ = nullptr;
  GlyphCollection usedGlyphs_ = GlyphCollection::LATIN_1;
  std::string customGlyphs_;
  bool holdsFontData_ = false;
  std::vector<unsigned char> glyph_;    // last glyph coverage
  std::vector<unsigned char> blended_;  // last outlined glyph, two bytes per pixel
  long charSize_ = 0;                   // 26.6 size the faces are set to
  std::unordered_map<std::string, void*> fallbackFaces_;  // FT_Face by font file, owned
  std::unordered_map<uint64_t, void*> faceOfCode_;        // answers of faceFor
};

}  // namespace ge
