#include <gtest/gtest.h>

#include <string>

#include "engine/2d/FontFreeType.h"

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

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
  int count = -1;
  int* one = font.font->getHorizontalKerningForTextUTF16(u"A", count);
  ASSERT_NE(nullptr, one);
  EXPECT_EQ(1, count);
  EXPECT_EQ(0, one[0]);
  delete[] one;
  int* pair = font.font->getHorizontalKerningForTextUTF16(u"AV", count);
  ASSERT_NE(nullptr, pair);
  EXPECT_EQ(2, count);
  EXPECT_EQ(0, pair[0]);
  EXPECT_LT(pair[1], 0) << "A and V kern closer";
  delete[] pair;
  EXPECT_EQ(nullptr, font.font->getHorizontalKerningForTextUTF16(u"", count));
}

TEST(FontFreeType, GlyphKindsAndPresetCollections) {
  FontHolder plain(ge::FontFreeType::create(kDejaVu, 20, ge::GlyphCollection::PRINTABLE_ASCII,
                                            nullptr, false, 0));
  ASSERT_NE(nullptr, plain.font);
  EXPECT_EQ(std::string("!\"#"), std::string(plain.font->getGlyphCollection()).substr(0, 3));
  EXPECT_EQ(95u, std::string(plain.font->getGlyphCollection()).size());
  long w = 0, h = 0;
  ge::Rect rect;
  int advance = 0;
  EXPECT_EQ(nullptr, plain.font->getGlyphBitmap(' ', w, h, rect, advance)) << "no bitmap";
  EXPECT_GT(advance, 0) << "a space keeps its advance";
  ASSERT_NE(nullptr, plain.font->getGlyphBitmap('H', w, h, rect, advance));
  const long plainW = w, plainH = h;
  EXPECT_LT(rect.origin.y, 0) << "above the baseline";

  FontHolder outlined(ge::FontFreeType::create(kDejaVu, 20, ge::GlyphCollection::DYNAMIC,
                                               nullptr, false, 2));
  ASSERT_NE(nullptr, outlined.font);
  EXPECT_FLOAT_EQ(2.0f, outlined.font->getOutlineSize());
  unsigned char* both = outlined.font->getGlyphBitmap('H', w, h, rect, advance);
  ASSERT_NE(nullptr, both);
  EXPECT_GE(w, plainW + 3) << "the stroke widens the glyph";
  EXPECT_GE(h, plainH + 3);
  // Byte 0 is the outline, byte 1 the glyph: the glyph lies inside the outline.
  int outlineOnly = 0, glyphOutside = 0;
  for (long i = 0; i < w * h; ++i) {
    outlineOnly += both[2 * i] > 200 && both[2 * i + 1] == 0;
    glyphOutside += both[2 * i + 1] > 200 && both[2 * i] == 0;
  }
  EXPECT_GT(outlineOnly, 0);
  EXPECT_EQ(0, glyphOutside);

  const unsigned char square[4] = {255, 255, 255, 255};
  unsigned char* map = ge::FontFreeType::makeDistanceMap(square, 2, 2);
  // 8 x 8 with the shape in the middle: inside above 128, far outside near 0.
  EXPECT_GT(map[3 * 8 + 3], 128);
  EXPECT_LT(map[0], 128 - 16 * 3);
  delete[] map;
}

}  // namespace
