/*
 * Checks the FreeType font class: which files it opens, its kerning arrays, the bitmaps of plain
 * and outlined glyphs, distance maps, and glyphs borrowed from other installed fonts. FontHolder
 * gives each font back when a test ends, and drawnBy renders a character with FreeType directly to
 * supply the expected bitmap and metrics. The tests need no window, but they read fonts from fixed
 * system paths.
 */
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "engine/2d/FontFreeType.h"
#include "engine/platform/FontFallback.h"

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kLiberation[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// Releases the reference that create handed out, also when a failed ASSERT leaves the test early.
// A copy of the holder would release the same font twice.
struct FontHolder {
  explicit FontHolder(ge::FontFreeType* f) : font(f) {}
  ~FontHolder() {
    if (font) font->release();
  }
  ge::FontFreeType* font;
};

TEST(FontFreeType, OpensFilesAndRefusesWhatIsNotAFont) {
  FontHolder font(ge::FontFreeType::create(kDejaVu, 20, ge::GlyphCollection::DYNAMIC, nullptr,
                                           false, 0));
  ASSERT_NE(nullptr, font.font);
  EXPECT_GT(font.font->getFontMaxHeight(), 20);
  EXPECT_GT(font.font->getFontAscender(), 10);
  EXPECT_EQ(nullptr, ge::FontFreeType::create("/nonexistent.ttf", 20,
                                              ge::GlyphCollection::DYNAMIC, nullptr, false, 0));
  // This path names a text file, so here the refusal has to come from reading the contents, not
  // from a path that does not exist as above.
  EXPECT_EQ(nullptr, ge::FontFreeType::create("/etc/hostname", 20, ge::GlyphCollection::DYNAMIC,
                                              nullptr, false, 0));
  // A second size of the same file opens from the shared bytes.
  FontHolder other(ge::FontFreeType::create(kDejaVu, 40, ge::GlyphCollection::DYNAMIC, nullptr,
                                            false, 0));
  ASSERT_NE(nullptr, other.font);
  EXPECT_GT(other.font->getFontMaxHeight(), font.font->getFontMaxHeight());
}

TEST(FontFreeType, KerningArrayHasOneEntryPerCharacterStartingWithZero) {
  FontHolder font(ge::FontFreeType::create(kDejaVu, 40, ge::GlyphCollection::DYNAMIC, nullptr,
                                           false, 0));
  ASSERT_NE(nullptr, font.font);
  // Starts at a value no text can give, so the 1 below shows that the call wrote the count.
  int count = -1;
  int* one = font.font->getHorizontalKerningForTextUTF16(u"A", count);
  ASSERT_NE(nullptr, one);
  EXPECT_EQ(1, count);
  EXPECT_EQ(0, one[0]);
  // The array is the caller's to free with delete[].
  delete[] one;
  int* pair = font.font->getHorizontalKerningForTextUTF16(u"AV", count);
  ASSERT_NE(nullptr, pair);
  EXPECT_EQ(2, count);
  EXPECT_EQ(0, pair[0]);
  // The kerning between two characters is stored with the second one, which is why entry 0 stays
  // 0.
  EXPECT_LT(pair[1], 0) << "A and V kern closer";
  delete[] pair;
  EXPECT_EQ(nullptr, font.font->getHorizontalKerningForTextUTF16(u"", count));
}

TEST(FontFreeType, GlyphKindsAndPresetCollections) {
  FontHolder plain(ge::FontFreeType::create(kDejaVu, 20, ge::GlyphCollection::PRINTABLE_ASCII,
                                            nullptr, false, 0));
  ASSERT_NE(nullptr, plain.font);
  EXPECT_EQ(std::string("!\"#"), std::string(plain.font->getGlyphCollection()).substr(0, 3));
  // Printable ASCII runs from 0x20 to 0x7E, which is 95 codes. The collection begins with '!', so
  // the space is not its first character.
  EXPECT_EQ(95u, std::string(plain.font->getGlyphCollection()).size());
  long w = 0, h = 0;
  ge::Rect rect;
  int advance = 0;
  EXPECT_EQ(nullptr, plain.font->getGlyphBitmap(' ', w, h, rect, advance)) << "no bitmap";
  EXPECT_GT(advance, 0) << "a space keeps its advance";
  ASSERT_NE(nullptr, plain.font->getGlyphBitmap('H', w, h, rect, advance));
  // The next calls write into the same w and h, so the plain sizes are kept for the comparison
  // with the outlined glyph.
  const long plainW = w, plainH = h;
  // The rectangle's y grows downwards from the baseline, so a letter standing on it has a negative
  // origin.
  EXPECT_LT(rect.origin.y, 0) << "above the baseline";

  FontHolder outlined(ge::FontFreeType::create(kDejaVu, 20, ge::GlyphCollection::DYNAMIC,
                                               nullptr, false, 2));
  ASSERT_NE(nullptr, outlined.font);
  EXPECT_FLOAT_EQ(2.0f, outlined.font->getOutlineSize());
  unsigned char* both = outlined.font->getGlyphBitmap('H', w, h, rect, advance);
  ASSERT_NE(nullptr, both);
  // A stroke of 2 on both sides adds about 4 pixels; asking for 3 leaves one for rounding.
  EXPECT_GE(w, plainW + 3) << "the stroke widens the glyph";
  EXPECT_GE(h, plainH + 3);
  // Byte 0 is the outline, byte 1 the glyph: the glyph lies inside the outline.
  int outlineOnly = 0, glyphOutside = 0;
  // An outlined bitmap has two bytes per pixel. Only nearly full coverage (above 200) against none
  // at all is counted, so antialiased edges do not disturb either sum.
  for (long i = 0; i < w * h; ++i) {
    outlineOnly += both[2 * i] > 200 && both[2 * i + 1] == 0;
    glyphOutside += both[2 * i + 1] > 200 && both[2 * i] == 0;
  }
  EXPECT_GT(outlineOnly, 0);
  EXPECT_EQ(0, glyphOutside);

  const unsigned char square[4] = {255, 255, 255, 255};
  // The map adds 3 pixels on each side: 2 + 2 * 3 = 8, and the shape covers columns and rows 3 and
  // 4. The result is freed by the caller.
  unsigned char* map = ge::FontFreeType::makeDistanceMap(square, 2, 2);
  // 8 x 8 with the shape in the middle: inside above 128, far outside near 0.
  EXPECT_GT(map[3 * 8 + 3], 128);
  // The corner lies 3 columns and 3 rows from the shape, so its value must have dropped below 128
  // - 48 = 80.
  EXPECT_LT(map[0], 128 - 16 * 3);
  delete[] map;
}

// A glyph drawn by FreeType straight from a font file, at a size in pixels.
struct Drawn {
  // In whole pixels, with top counted up from the baseline. Zeros and an empty coverage mean that
  // nothing could be drawn.
  long w = 0, h = 0, left = 0, top = 0, advance = 0;
  std::vector<unsigned char> coverage;
};

// Every failure returns an empty result. The steps are nested so that the face is closed only if
// it was opened, and the library after it.
Drawn drawnBy(const std::string& path, int index, int pixels, char32_t code) {
  Drawn out;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return out;
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), index, &face) == 0) {
    if (FT_Set_Char_Size(face, pixels * 64, pixels * 64, 72, 72) == 0 &&
        FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT) == 0) {
      const FT_Bitmap& bm = face->glyph->bitmap;
      out.w = bm.width;
      out.h = bm.rows;
      out.left = face->glyph->metrics.horiBearingX >> 6;
      out.top = face->glyph->metrics.horiBearingY >> 6;
      out.advance = face->glyph->metrics.horiAdvance >> 6;
      // Rows are copied one at a time because they lie pitch bytes apart. The result is packed, w
      // * h bytes, the layout the font's own bitmaps are compared in.
      for (unsigned y = 0; y < bm.rows; ++y)
        out.coverage.insert(out.coverage.end(), bm.buffer + y * bm.pitch, bm.buffer + y * bm.pitch + bm.width);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return out;
}

// A character the font file lacks (a Japanese name in a Latin font) takes its glyph from
// the installed font that has it, at the label's size, rather than the font's empty box.
TEST(FontFreeType, CharactersTheFontLacksComeFromAnInstalledFontThatHasThem) {
  FontHolder font(ge::FontFreeType::create(kLiberation, 20, ge::GlyphCollection::DYNAMIC, nullptr,
                                           false, 0));
  ASSERT_NE(nullptr, font.font);
  for (char32_t code : {U'\u5C71', U'\u7530', U'\uAE40', U'\u0643'}) {  // 山 田 김 ك
    ge::FontFallback::FontFile file;
    ASSERT_TRUE(ge::FontFallback::fontFor(code, &file)) << std::hex << code;
    EXPECT_EQ(std::string::npos, file.path.find("Liberation"));
    // The fallback names a file and a face index, since one font file can hold several faces; both
    // are needed to draw the same glyph.
    const Drawn expected = drawnBy(file.path, file.index, 20, code);
    // An empty expectation would mean that drawnBy failed, and the comparisons below would prove
    // nothing.
    ASSERT_FALSE(expected.coverage.empty());
    long w = 0, h = 0;
    ge::Rect rect;
    int advance = 0;
    unsigned char* bitmap = font.font->getGlyphBitmap(code, w, h, rect, advance);
    ASSERT_NE(nullptr, bitmap) << std::hex << code;
    EXPECT_EQ(expected.w, w);
    EXPECT_EQ(expected.h, h);
    EXPECT_EQ(expected.left, static_cast<long>(rect.origin.x));
    // FreeType's top counts up from the baseline and the rectangle's y counts down, hence the
    // sign.
    EXPECT_EQ(-expected.top, static_cast<long>(rect.origin.y));
    EXPECT_EQ(expected.advance, advance);
    // The bytes are compared only when the sizes agree; a differing size is already reported
    // above.
    if (w == expected.w && h == expected.h)
      EXPECT_EQ(expected.coverage, std::vector<unsigned char>(bitmap, bitmap + w * h)) << std::hex << code;
  }
  // The font's own characters stay its own, and kerning between a fallback character and
  // its neighbour is none.
  const Drawn own = drawnBy(kLiberation, 0, 20, U'H');
  long w = 0, h = 0;
  ge::Rect rect;
  int advance = 0;
  unsigned char* bitmap = font.font->getGlyphBitmap('H', w, h, rect, advance);
  ASSERT_NE(nullptr, bitmap);
  EXPECT_EQ(own.coverage, std::vector<unsigned char>(bitmap, bitmap + w * h));
  EXPECT_EQ(0, font.font->getHorizontalKerningForChars(U'\u5C71', 'A'));

  // An outlined label strokes the fallback glyph too: the glyph inside its outline.
  FontHolder outlined(ge::FontFreeType::create(kLiberation, 20, ge::GlyphCollection::DYNAMIC,
                                               nullptr, false, 2));
  ASSERT_NE(nullptr, outlined.font);
  unsigned char* both = outlined.font->getGlyphBitmap(U'\u5C71', w, h, rect, advance);
  ASSERT_NE(nullptr, both);
  ge::FontFallback::FontFile file;
  ASSERT_TRUE(ge::FontFallback::fontFor(U'\u5C71', &file));
  const Drawn mountain = drawnBy(file.path, file.index, 20, U'\u5C71');
  EXPECT_GE(w, mountain.w + 3) << "the stroke widens the glyph";
  EXPECT_GE(h, mountain.h + 3);
  int glyphOutside = 0, glyph = 0;
  for (long i = 0; i < w * h; ++i) {
    glyph += both[2 * i + 1] > 200;
    glyphOutside += both[2 * i + 1] > 200 && both[2 * i] == 0;
  }
  // Without some solid glyph pixels the zero below would also hold for an empty bitmap.
  EXPECT_GT(glyph, 20);
  EXPECT_EQ(0, glyphOutside);
}

}  // namespace

