/*
 * Checks labels of every kind used here (TrueType, bitmap font, character map and system font) in
 * a real window. The LabelGl fixture builds a window, renderer and texture cache for each test and
 * takes them down in the order their dependencies need. Its show() puts one label on black and
 * runs the main loop, and a listener copies every drawn frame into pixels, where the colour tests
 * count. Layout tests need no frame: a bare getContentSize() brings the layout up to date, after
 * which letter records, line widths and quads can be read. Expected values come from FreeType,
 * from another label or from worked numbers.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/2d/BMFontConfiguration.h"
#include "engine/2d/Camera.h"
#include "engine/2d/FontAtlas.h"
#include "engine/2d/FontAtlasCache.h"
#include "engine/2d/FontFNT.h"
#include "engine/2d/FontFreeType.h"
#include "engine/2d/Label.h"
#include "engine/2d/LabelAtlas.h"
#include "engine/2d/LabelLetter.h"
#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/2d/TextFieldTTF.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/PoolManager.h"
#include "engine/base/StringUtils.h"
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/Image.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/DrawPrimitives.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/TextPages.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"
#include "engine/renderer/TextureCache.h"
#include "tests/engine/2d/FntGenerator.h"
#include "tests/support/TempDir.h"
#include "tests/support/DisplayRetry.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 160;
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kNotoCJK[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Made in SetUp and released in TearDown; null between tests, and also when SetUp stopped before
// making it.
ge::TextureCache* s_textureCache = nullptr;

// Lets a test skip itself when an optional font is not installed.
bool haveFile(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

bool isRed(const unsigned char* p) { return p[0] > 150 && p[1] < 80 && p[2] < 80; }
// Green has to lead both other channels by more than 60, so white and grey pixels, whose channels
// are equal, do not count.
bool isGreen(const unsigned char* p) { return p[1] > 100 && p[1] > p[0] + 60 && p[1] > p[2] + 60; }
// A lead of 15 is enough here, for a glow that fades out over the black background.
bool isGreenish(const unsigned char* p) { return p[1] > p[0] + 15 && p[1] > p[2] + 15; }
bool isWhite(const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

/// A window, director, renderer and scene graph; frames are read back after each draw.
class LabelGl : public ::testing::Test {
 protected:
  // A failed ASSERT returns from here at once and leaves the later members null, and TearDown
  // still runs. Whatever is added here needs a matching check there.
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEventDispatcher();
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view = zxtest::retryWhileDisplayBusy(
        [] { return ge::GLViewImpl::createWithRect("LabelGl", ge::Rect(0, 0, kW, kH), 1.0f); });
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    // Texture names repeat in each test's new context; forget the last test's bindings.
    ge::GL::invalidateStateCache();
    ge::connectSceneGraph();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    // The renderer's GL set-up needs the context that came with the window, so it follows the
    // view.
    renderer = new ge::Renderer();
    renderer->initGLView();
    ge::setRenderer(renderer);
    // Bitmap fonts and character maps load their images through the linked cache.
    s_textureCache = new ge::TextureCache(director->getScheduler());
    ge::setLinkedTextureCache(s_textureCache);
    // The frame is read while it is still the current one. The callback holds the fixture's
    // address, so the listener has to go before the fixture does. glReadPixels starts at the
    // bottom row, so row 0 of pixels is the bottom of the window.
    afterDraw = ge::getEventDispatcher()->addCustomEventListener(
        ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
          pixels.assign(kW * kH * 4, 0);
          glPixelStorei(GL_PACK_ALIGNMENT, 1);
          glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        });
  }

  void TearDown() override {
    // The listener goes first, since the main loop runs once more below and the callback would
    // write into this fixture.
    if (afterDraw && ge::getEventDispatcher())
      ge::getEventDispatcher()->removeEventListener(afterDraw);
    // Nodes kept alive only by the autorelease pool let go of their textures and atlases before
    // the cache is released.
    drainPool();
    // The cache refers to the director's scheduler: it goes first.
    ge::setLinkedTextureCache(nullptr);
    if (s_textureCache != nullptr) s_textureCache->release();
    s_textureCache = nullptr;
    if (ge::Director::exists()) {
      // The loop is run once more after end() so that the director carries the ending out now and
      // not in the next test.
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    drainPool();
    // By now the scenes and the pool are gone, so an atlas still in the cache means that some
    // label or test did not give its own back. This checks every test of the fixture.
    EXPECT_EQ(0u, ge::FontAtlasCache::TEST_size()) << "atlases still cached at tear-down";
    ge::FontFNT::purgeCachedData();
    // Unlinked before it is deleted, so nothing can reach a dead renderer. When SetUp stopped
    // early the pointer is null, and deleting that does nothing.
    ge::setRenderer(nullptr);
    delete renderer;
    // Programs and their states belong to this test's GL context.
    ge::DrawPrimitives::free();
    ge::GLProgramStateCache::destroyInstance();
    ge::GLProgramCache::destroyInstance();
    ge::disconnectSceneGraph();
    ge::disconnectEventDispatcher();
  }

  // Objects from the create functions belong to this pool until it is cleared. Those that a scene
  // or a test has not retained are destroyed here, so pointers to them must not be used
  // afterwards.
  static void drainPool() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

  /// Draws the label alone on black at the given position and reads the frame back.
  void show(ge::Label* label, float x, float y) {
    ge::Scene* scene = ge::Scene::create();
    scene->addChild(ge::LayerColor::create(ge::Color4B(0, 0, 0, 255), kW, kH));
    // With the anchor at the lower left corner, x and y are where the label's box begins, which
    // lets tests predict the rows and columns of its ink.
    label->setAnchorPoint(ge::Vec2(0, 0));
    label->setPosition(x, y);
    scene->addChild(label);
    if (director->getRunningScene()) director->replaceScene(scene);
    else director->runWithScene(scene);
    // A replaced scene takes over inside the main loop, so a first pass may still belong to the
    // old one; three passes leave the new scene's frame in pixels. The buffer is emptied before
    // each, so the size check below proves that the last pass really drew.
    for (int i = 0; i < 3; ++i) {
      pixels.clear();
      director->mainLoop();
      drainPool();
    }
    // Being an ASSERT in a helper, this leaves only show(); the test that called it goes on.
    ASSERT_EQ(static_cast<size_t>(kW * kH * 4), pixels.size());
    // For looking at the pictures: the variable names a directory, and every shown frame is saved
    // there under the test's name and a running number.
    if (const char* dump = std::getenv("LABEL_TEST_DUMP")) {
      ge::Image* image = new ge::Image();
      image->initWithRawData(pixels.data(), pixels.size(), kW, kH, 8);
      image->saveToFile(std::string(dump) + "/" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                        std::to_string(shown++) + ".png");
      image->release();
    }
  }

  const unsigned char* at(int x, int y) const { return &pixels[(y * kW + x) * 4]; }

  /// Rows (bottom = 0) holding a pixel whose channel c is above the threshold.
  void inkRows(int channel, int threshold, int* lowest, int* highest) const {
    *lowest = kH;
    *highest = -1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (at(x, y)[channel] > threshold) {
          *lowest = std::min(*lowest, y);
          *highest = std::max(*highest, y);
        }
  }
  int countPixels(bool (*match)(const unsigned char*)) const {
    int n = 0;
    for (int i = 0; i < kW * kH; ++i) n += match(&pixels[i * 4]) ? 1 : 0;
    return n;
  }

  ge::GLView* view = nullptr;
  ge::Director* director = nullptr;
  ge::Renderer* renderer = nullptr;
  ge::EventListenerCustom* afterDraw = nullptr;
  std::vector<unsigned char> pixels;
  int shown = 0;
};

// ---- Font atlas -------------------------------------------------------------------------

TEST_F(LabelGl, AtlasGlyphsEqualFreeTypeBitmaps) {
  ge::FontAtlas* atlas = ge::FontAtlasCache::getFontAtlasTTF(ge::TTFConfig(kDejaVu, 20));
  ASSERT_NE(nullptr, atlas);
  const std::u16string text = u"AgW\u0439%";
  EXPECT_TRUE(atlas->prepareLetterDefinitions(text));
  EXPECT_FALSE(atlas->prepareLetterDefinitions(text)) << "nothing new the second time";

  FT_Library library;
  ASSERT_EQ(0, FT_Init_FreeType(&library));
  FT_Face face;
  ASSERT_EQ(0, FT_New_Face(library, kDejaVu, 0, &face));
  ASSERT_EQ(0, FT_Set_Char_Size(face, 20 * 64, 20 * 64, 72, 72));
  // Valid for comparison only because these few glyphs fit on the first page, which is then still
  // the current one.
  const unsigned char* page = atlas->TEST_currentPageData();
  for (char16_t c : text) {
    ge::FontLetterDefinition def;
    ASSERT_TRUE(atlas->getLetterDefinitionForChar(c, def)) << int(c);
    ASSERT_EQ(0, FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT));
    const FT_Bitmap& bm = face->glyph->bitmap;
    // The box is the bitmap and one pixel on each side: a bitmap 12 wide gives 14.
    EXPECT_EQ(static_cast<float>(bm.width + 2), def.width) << int(c);
    EXPECT_EQ(static_cast<float>(face->glyph->advance.x >> 6), def.xAdvance) << int(c);
    // The glyph sits one pixel inside its box (the edge extension).
    int diffs = 0;
    for (unsigned int j = 0; j < bm.rows; ++j)
      for (unsigned int i = 0; i < bm.width; ++i) {
        const int px = static_cast<int>(def.U) + 1 + i, py = static_cast<int>(def.V) + 1 + j;
        // The two buffers step differently: the atlas by its page row, FreeType's bitmap by its
        // pitch.
        diffs += page[py * atlas->getPageRowBytes() + px] != bm.buffer[j * bm.pitch + i];
      }
    EXPECT_EQ(0, diffs) << "glyph " << int(c);
    // The one-pixel border stays empty.
    for (unsigned int i = 0; i < bm.width + 2; ++i)
      EXPECT_EQ(0, page[static_cast<int>(def.V) * 512 + static_cast<int>(def.U) + i]) << int(c);
  }
  // Glyphs follow each other along the row with one empty column between their boxes.
  std::vector<ge::FontLetterDefinition> placed;
  for (char16_t c : text) {
    ge::FontLetterDefinition def;
    atlas->getLetterDefinitionForChar(c, def);
    placed.push_back(def);
  }
  // Sorted by their place on the page, so that neighbours are compared whatever order the atlas
  // drew the characters in.
  std::sort(placed.begin(), placed.end(),
            [](const ge::FontLetterDefinition& a, const ge::FontLetterDefinition& b) { return a.U < b.U; });
  for (size_t i = 1; i < placed.size(); ++i) {
    ASSERT_EQ(placed[i - 1].V, placed[i].V) << "one row";
    // A box at U 0 with width 14 is followed by one at 15, column 14 staying free.
    EXPECT_EQ(placed[i - 1].U + placed[i - 1].width + 1, placed[i].U) << i;
  }
  ge::FontLetterDefinition space;
  atlas->prepareLetterDefinitions(u" ");
  EXPECT_TRUE(atlas->getLetterDefinitionForChar(u' ', space)) << "a space is valid";
  EXPECT_EQ(0.0f, space.width);
  EXPECT_GT(space.xAdvance, 0);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  // Every getFontAtlasTTF counts as one holder and needs one release; the tear-down checks that
  // none is left.
  EXPECT_TRUE(ge::FontAtlasCache::releaseFontAtlas(atlas));
}

TEST_F(LabelGl, AtlasCacheSharesByKeyAndForgetsAtTheLastRelease) {
  // The same file and size give the same atlas with two holders. An outline or a distance field
  // makes a different key, so the four requests leave three entries.
  ge::FontAtlas* a = ge::FontAtlasCache::getFontAtlasTTF(ge::TTFConfig(kDejaVu, 20));
  ge::FontAtlas* b = ge::FontAtlasCache::getFontAtlasTTF(ge::TTFConfig(kDejaVu, 20));
  ge::FontAtlas* outlined = ge::FontAtlasCache::getFontAtlasTTF(
      ge::TTFConfig(kDejaVu, 20, ge::GlyphCollection::DYNAMIC, nullptr, false, 1));
  ge::FontAtlas* field = ge::FontAtlasCache::getFontAtlasTTF(
      ge::TTFConfig(kDejaVu, 20, ge::GlyphCollection::DYNAMIC, nullptr, true, 0));
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, outlined);
  EXPECT_NE(a, field);
  EXPECT_NE(outlined, field);
  EXPECT_EQ(1024, outlined->getPageRowBytes()) << "outlined pages hold two bytes per pixel";
  // Asking for a page that does not exist gives null and leaves an empty entry.
  ASSERT_EQ(1, field->getTextureCount());
  EXPECT_EQ(nullptr, field->getTexture(2));
  EXPECT_EQ(2, field->getTextureCount());
  EXPECT_NE(nullptr, field->getTexture(0));
  EXPECT_EQ(3u, ge::FontAtlasCache::TEST_size());
  EXPECT_EQ(nullptr, ge::FontAtlasCache::getFontAtlasTTF(ge::TTFConfig("/nonexistent.ttf", 20)));
  // The first release leaves 3 entries because a still holds the shared atlas, the next leaves 2,
  // and the last two empty the cache.
  EXPECT_TRUE(ge::FontAtlasCache::releaseFontAtlas(b));
  EXPECT_EQ(3u, ge::FontAtlasCache::TEST_size()) << "the second holder keeps the key";
  EXPECT_TRUE(ge::FontAtlasCache::releaseFontAtlas(a));
  EXPECT_EQ(2u, ge::FontAtlasCache::TEST_size());
  EXPECT_TRUE(ge::FontAtlasCache::releaseFontAtlas(outlined));
  EXPECT_TRUE(ge::FontAtlasCache::releaseFontAtlas(field));
  EXPECT_FALSE(ge::FontAtlasCache::releaseFontAtlas(nullptr));
  EXPECT_EQ(0u, ge::FontAtlasCache::TEST_size());
}

TEST_F(LabelGl, FullPageOpensASecondPageAndPurgeGivesLabelsAFreshAtlas) {
  ge::Label* label = ge::Label::createWithTTF("", kDejaVu, 72);
  ASSERT_NE(nullptr, label);
  std::string many;
  // Latin, Greek and Cyrillic letters at 40 points fill more than one 512 x 512 page.
  for (char32_t cp = 0x21; cp < 0x7F; ++cp) many.push_back(static_cast<char>(cp));
  // The starts of the Greek and Cyrillic capitals and small letters. With 25 from each and the 94
  // ASCII characters above, the text has 194 characters.
  for (char32_t cp : {0x391, 0x3B1, 0x410, 0x430}) {
    for (char32_t k = 0; k < 25; ++k) {
      char buf[4];
      // The conversion moves the cursor past the bytes it wrote. It is given no length to check
      // and the buffer is not used as a C string, so exactly the range up to the cursor is
      // appended; four bytes hold the longest UTF-8 form.
      char* cursor = buf;
      ge::StringUtils::convertCodePointToUTF8(cp + k, &cursor);
      many.append(buf, cursor);
    }
  }
  label->setString(many);
  label->getContentSize();
  ge::FontAtlas* grown = label->getFontAtlas();
  ASSERT_NE(nullptr, grown);
  ASSERT_GE(grown->getTextureCount(), 2);
  EXPECT_EQ(static_cast<size_t>(grown->getTextureCount()), label->getPageAtlases().size())
      << "one quad atlas per page";
  // The id is kept because the address proves nothing: a new atlas may be allocated where the
  // destroyed one was.
  const uint64_t grownId = grown->getId();
  ge::Label* second = ge::Label::createWithTTF("xyz", kDejaVu, 72);
  ASSERT_NE(nullptr, second);
  second->getContentSize();
  ASSERT_EQ(grown, second->getFontAtlas()) << "same file and size: one atlas";
  ge::Sprite* letter = second->getLetter(1);
  ASSERT_NE(nullptr, letter);
  // The text is shortened before the purge, so the fresh atlas has only a few glyphs to draw and
  // ends with the single page checked at the end.
  label->setString("ab");
  label->getContentSize();
  // Both holders give the grown atlas back during the purge, which destroys it; the reset
  // matches them by the atlas id, and they share the fresh atlas.
  ge::FontAtlasCache::purgeCachedData();
  ASSERT_NE(nullptr, label->getFontAtlas());
  EXPECT_NE(grownId, label->getFontAtlas()->getId()) << "the label took a new atlas";
  EXPECT_EQ(label->getFontAtlas(), second->getFontAtlas());
  EXPECT_EQ(1u, ge::FontAtlasCache::TEST_size());
  // The sprite was handed out to a caller, who may still hold the pointer; the reset must keep the
  // object and only move it to the new page.
  EXPECT_EQ(letter, second->getLetter(1)) << "the letter sprite survives the reset";
  EXPECT_NE(nullptr, letter->getTextureAtlas()) << "and is on the new atlas's page";
  label->getContentSize();
  label->setString("abc");
  EXPECT_GT(label->getContentSize().width, 0);
  EXPECT_EQ(1, label->getFontAtlas()->getTextureCount());
}

// ---- Layout -----------------------------------------------------------------------------

TEST_F(LabelGl, LayoutLinesWrappingAlignmentAndPlaceholders) {
  // One row per layout rule. A width of 0 means no box, so only line feeds break the text;
  // breakAnywhere switches from wrapping at words to wrapping at characters.
  struct Case {
    const char* name;
    const char* text;
    float width;
    bool breakAnywhere;
    ge::TextHAlignment align;
    int lines;
  };
  static const Case cases[] = {
      {"line feed alone", "\n", 0, false, ge::TextHAlignment::LEFT, 2},
      {"no width never wraps", "one two three four five", 0, false, ge::TextHAlignment::LEFT, 1},
      {"word wrap", "one two three four five", 100, false, ge::TextHAlignment::LEFT, 3},
      {"long first word stays", "Incomprehensibilities x", 100, false, ge::TextHAlignment::LEFT, 2},
      {"char wrap breaks the word", "Incomprehensibilities", 100, true, ge::TextHAlignment::LEFT, 3},
      {"right alignment", "ab\nabcdef", 0, false, ge::TextHAlignment::RIGHT, 2},
      {"centre alignment", "ab\nabcdef", 0, false, ge::TextHAlignment::CENTER, 2},
  };
  for (const Case& c : cases) {
    ge::Label* label = ge::Label::createWithTTF(c.text, kDejaVu, 20, ge::Size(c.width, 0), c.align);
    ASSERT_NE(nullptr, label) << c.name;
    label->setLineBreakWithoutSpace(c.breakAnywhere);
    const ge::Size size = label->getContentSize();
    EXPECT_EQ(c.lines, label->getStringNumLines()) << c.name;
    const auto& widths = label->getLinesWidth();
    ASSERT_EQ(static_cast<size_t>(c.lines), widths.size()) << c.name;
    const float lineHeight = label->getLineHeight();
    // Empty lines count too: a text that is one line feed is two lines high.
    EXPECT_FLOAT_EQ(c.lines * lineHeight, size.height) << c.name;
    if (std::string(c.name) == "line feed alone") {
      EXPECT_EQ(0.0f, widths[0]);
      EXPECT_EQ(0.0f, widths[1]);
      EXPECT_EQ(0, label->getPageAtlases()[0]->getTotalQuads()) << "no quads";
    }
    if (std::string(c.name) == "word wrap") {
      for (float w : widths) EXPECT_LE(w, 100.0f) << c.name;
    }
    // A word wider than the box stays whole on the first line, and no empty line is put before it.
    if (std::string(c.name) == "long first word stays") EXPECT_GT(widths[0], 100.0f);
    if (std::string(c.name) == "char wrap breaks the word") {
      for (float w : widths) EXPECT_LE(w, 100.0f) << c.name;
    }
    const auto& offsets = label->getLinesOffsetX();
    for (size_t i = 0; i < widths.size(); ++i) {
      // The free space of a line goes wholly to its left for right alignment and by half for
      // centring: a line of 20 in a width of 60 starts at 40 or at 20.
      const float expected = c.align == ge::TextHAlignment::RIGHT    ? size.width - widths[i]
                             : c.align == ge::TextHAlignment::CENTER ? (size.width - widths[i]) * 0.5f
                                                                      : 0.0f;
      EXPECT_FLOAT_EQ(expected, offsets[i]) << c.name << " line " << i;
    }
    // Every letter's recorded line matches the breaks: line indices never decrease.
    int last = 0;
    for (int i = 0; i < label->getStringLength(); ++i) {
      EXPECT_GE(label->getLettersInfo()[i].lineIndex, last) << c.name;
      last = label->getLettersInfo()[i].lineIndex;
    }
  }
}

// The right edge of a letter record: its x plus its glyph's width.
float rightEdge(ge::Label* label, int index) {
  ge::FontLetterDefinition def;
  const auto& info = label->getLettersInfo()[index];
  // An EXPECT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(label->getFontAtlas()->getLetterDefinitionForChar(info.character, def));
  return info.positionX + def.width;
}

TEST_F(LabelGl, LineWidthsPlaceholdersAndCentreOffset) {
  // Two letters, a newline, two more: the widths are the right edges of letters 2 and 4.
  ge::Label* lines = ge::Label::createWithTTF("ab\ncd", kDejaVu, 20);
  ASSERT_NE(nullptr, lines);
  lines->getContentSize();
  // Records are indexed by UTF-16 unit, the line feed included: a is 0, b is 1, the line feed 2, c
  // 3 and d 4. Hence the index 4 for the last letter of the second line.
  ASSERT_EQ(2, lines->getStringNumLines());
  EXPECT_FALSE(lines->getLettersInfo()[2].valid);
  EXPECT_EQ(u'\n', lines->getLettersInfo()[2].utf16Char);
  EXPECT_FLOAT_EQ(rightEdge(lines, 1), lines->getLinesWidth()[0]);
  EXPECT_FLOAT_EQ(rightEdge(lines, 4), lines->getLinesWidth()[1]);
  EXPECT_EQ(1, lines->getLettersInfo()[3].lineIndex);

  // Characters the font lacks (one unit, and a pair beyond the basic plane) are
  // placeholders that neither take room nor move the pen.
  zxtest::TempDir dir;
  // The font is generated with two characters only, so that any other is certain to be lacking.
  ASSERT_TRUE(zxtest::writeBitmapFont(kDejaVu, 20, U"ab", dir.file("ab.fnt"), "ab.png", false));
  ge::Label* plain = ge::Label::createWithBMFont(dir.file("ab.fnt"), "ab");
  ge::Label* missing = ge::Label::createWithBMFont(dir.file("ab.fnt"), u8"a\u00e9b");
  ge::Label* missingPair = ge::Label::createWithBMFont(dir.file("ab.fnt"), u8"a\U0001F600b");
  ASSERT_NE(nullptr, plain);
  ASSERT_NE(nullptr, missing);
  ASSERT_NE(nullptr, missingPair);
  plain->getContentSize();
  missing->getContentSize();
  missingPair->getContentSize();
  EXPECT_FALSE(missing->getLettersInfo()[1].valid);
  EXPECT_FLOAT_EQ(plain->getLettersInfo()[1].positionX, missing->getLettersInfo()[2].positionX);
  // The character beyond the basic plane takes two units, so the string counts 4 and b is at index
  // 3, while only a and b have quads.
  ASSERT_EQ(4, missingPair->getStringLength());
  EXPECT_FALSE(missingPair->getLettersInfo()[1].valid);
  EXPECT_FALSE(missingPair->getLettersInfo()[2].valid);
  EXPECT_FLOAT_EQ(plain->getLettersInfo()[1].positionX, missingPair->getLettersInfo()[3].positionX);
  EXPECT_EQ(2, missingPair->getPageAtlases()[0]->getTotalQuads());

  // A TrueType font draws its missing-glyph box for a character it lacks: once for a
  // pair, not once per unit.
  ge::Label* box = ge::Label::createWithTTF(u8"a\U0001F600b", kDejaVu, 20);
  ASSERT_NE(nullptr, box);
  box->getContentSize();
  // The three are a, one box and b; the second unit of the pair is a placeholder without a quad.
  EXPECT_EQ(3, box->getPageAtlases()[0]->getTotalQuads());
  EXPECT_FALSE(box->getLettersInfo()[2].valid);

  // Centre alignment: a line 60 points narrower than the box is offset by 30.
  ge::Label* measure = ge::Label::createWithTTF("abcd", kDejaVu, 20);
  ASSERT_NE(nullptr, measure);
  // The text is measured first, so the expected 30 does not depend on the font's widths: ((width +
  // 60) - width) / 2.
  const float width = measure->getContentSize().width;
  ge::Label* centred = ge::Label::createWithTTF("abcd", kDejaVu, 20, ge::Size(width + 60, 0),
                                                ge::TextHAlignment::CENTER);
  ASSERT_NE(nullptr, centred);
  centred->getContentSize();
  ASSERT_EQ(1u, centred->getLinesOffsetX().size());
  EXPECT_FLOAT_EQ(30.0f, centred->getLinesOffsetX()[0]);
}

// The layout steps of a label, reached the way a label subclass reaches them.
class LayoutProbe : public ge::Label {
 public:
  using ge::Label::computeAlignmentOffsets;
  using ge::Label::recordLetter;
  using ge::Label::recordPlaceholder;
  using ge::Label::wrapTextByChar;
  using ge::Label::wrapTextByWord;
};

TEST_F(LabelGl, PlaceholderKeepsTheRecordsPlaceAndLine) {
  // Made with new because the class has no create of its own. Autorelease then hands the only
  // reference to the pool, and the test must not release it.
  auto* probe = new LayoutProbe();
  probe->autorelease();
  ASSERT_TRUE(probe->setTTFConfig(ge::TTFConfig(kDejaVu, 20, ge::GlyphCollection::DYNAMIC)));
  probe->setString("ab\ncd");
  probe->getContentSize();
  ASSERT_EQ(5u, probe->getLettersInfo().size());
  // A reference to the label's own records, so the changes made by the direct calls below show
  // through it.
  const auto& info = probe->getLettersInfo();
  probe->recordLetter(ge::Vec2(7, -3), U'b', 1, 2);
  EXPECT_TRUE(info[1].valid);
  EXPECT_EQ(2, info[1].lineIndex);
  // Only the character and the valid flag change. The position and the line stay, so code that
  // walks the records line by line still finds this one in its place.
  probe->recordPlaceholder(1, u'\n');
  EXPECT_FALSE(info[1].valid);
  EXPECT_EQ(u'\n', info[1].utf16Char);
  EXPECT_FLOAT_EQ(7.0f, info[1].positionX) << "a placeholder keeps where the record was";
  EXPECT_FLOAT_EQ(-3.0f, info[1].positionY);
  EXPECT_EQ(2, info[1].lineIndex);

  // The alignment step sees the content width the wrapping set: a right-aligned second
  // line ends at the box's right edge.
  probe->setAlignment(ge::TextHAlignment::RIGHT);
  probe->getContentSize();
  // Called once more on a finished layout: the step starts from the widths that are there, so a
  // repeat must give the same two offsets and not add to them.
  probe->computeAlignmentOffsets();
  ASSERT_EQ(2u, probe->getLinesOffsetX().size());
  EXPECT_FLOAT_EQ(probe->getContentSize().width,
                  probe->getLinesOffsetX()[1] + probe->getLinesWidth()[1]);
}

TEST_F(LabelGl, SurrogatePairIsOneGlyph) {
  const char kBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  if (!haveFile(kBold)) GTEST_SKIP() << "no DejaVu Sans Bold";
  // U+1D400 MATHEMATICAL BOLD CAPITAL A, which the font draws.
  ge::Label* label = ge::Label::createWithTTF(u8"A\U0001D400B", kBold, 20);
  ASSERT_NE(nullptr, label);
  label->getContentSize();
  // A, the two halves of the pair, and B. The first half carries the whole code point and the
  // second is a placeholder.
  ASSERT_EQ(4, label->getStringLength());
  const auto& info = label->getLettersInfo();
  EXPECT_TRUE(info[1].valid);
  EXPECT_EQ(U'\U0001D400', info[1].character);
  EXPECT_FALSE(info[2].valid);
  EXPECT_TRUE(info[3].valid);
  EXPECT_EQ(3, label->getPageAtlases()[0]->getTotalQuads()) << "one glyph for the pair";
  // The letter after the pair follows the pair's one advance.
  ge::FontLetterDefinition a, pair, b;
  ASSERT_TRUE(label->getFontAtlas()->getLetterDefinitionForChar(U'A', a));
  ASSERT_TRUE(label->getFontAtlas()->getLetterDefinitionForChar(U'\U0001D400', pair));
  ASSERT_TRUE(label->getFontAtlas()->getLetterDefinitionForChar(U'B', b));
  // The margin of 2 units leaves room for rounding and is much smaller than an advance, so
  // counting the pair twice would still fail.
  EXPECT_NEAR(info[3].positionX, a.xAdvance + pair.xAdvance + b.offsetX, 2.0f);
  // Word wrapping keeps the pair with its word.
  ge::Label* wrapped = ge::Label::createWithTTF(u8"xx A\U0001D400B", kBold, 20,
                                                ge::Size(info[3].positionX + 30, 0));
  ASSERT_NE(nullptr, wrapped);
  wrapped->getContentSize();
  ASSERT_EQ(2, wrapped->getStringNumLines());
  EXPECT_EQ(1, wrapped->getLettersInfo()[4].lineIndex);
  EXPECT_EQ(1, wrapped->getLettersInfo()[6].lineIndex);
}

TEST_F(LabelGl, CarriageReturnIsAPlaceholderThatDoesNotMoveThePen) {
  ge::Label* plain = ge::Label::createWithTTF("ab", kDejaVu, 20);
  ge::Label* withCr = ge::Label::createWithTTF("a\rb", kDejaVu, 20);
  ASSERT_NE(nullptr, plain);
  ASSERT_NE(nullptr, withCr);
  plain->getContentSize();
  withCr->getContentSize();
  // The record exists, so later letters keep their indices: b is at 1 without the carriage return
  // and at 2 with it, in the same place.
  EXPECT_FALSE(withCr->getLettersInfo()[1].valid);
  EXPECT_FLOAT_EQ(plain->getLettersInfo()[1].positionX, withCr->getLettersInfo()[2].positionX);
}

TEST_F(LabelGl, CJKWrapsBetweenAnyTwoCharactersInTheWordWrap) {
  if (!haveFile(kNotoCJK)) GTEST_SKIP() << "no CJK font";
  // Six ideographs with no space between them, in a box about 2.5 characters wide.
  ge::Label* label = ge::Label::createWithTTF(u8"\u65e5\u672c\u8a9e\u6587\u5b57\u5217", kNotoCJK,
                                              20, ge::Size(50, 0));
  ASSERT_NE(nullptr, label);
  label->getContentSize();
  EXPECT_EQ(3, label->getStringNumLines());
  for (float w : label->getLinesWidth()) EXPECT_LE(w, 50.0f);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(label->getLettersInfo()[i].valid) << i;
    EXPECT_EQ(i / 2, label->getLettersInfo()[i].lineIndex) << i;
  }
}

TEST_F(LabelGl, BoxHeightClipsLettersBelowIt) {
  ge::Label* label = ge::Label::createWithTTF("ab\ncd\nef", kDejaVu, 20, ge::Size(0, 0));
  ASSERT_NE(nullptr, label);
  label->getContentSize();
  // Without a box all six letters are drawn. The two line feeds have records but no quads.
  EXPECT_EQ(6, label->getPageAtlases()[0]->getTotalQuads());
  const float lineHeight = label->getLineHeight();
  // One and a half lines of height: the first line fits, the second is cut and the third is left
  // out, which leaves four quads.
  label->setDimensions(200, lineHeight * 1.5f);
  label->getContentSize();
  // The third line lies wholly below the box; the second is cut.
  ge::TextureAtlas* atlas = label->getPageAtlases()[0];
  ASSERT_EQ(4, atlas->getTotalQuads());
  // The cut letters end at the box's bottom edge, shorter than their glyphs.
  ge::FontLetterDefinition def;
  for (int q = 0; q < 4; ++q) {
    const ge::V3F_C4B_T2F_Quad& quad = atlas->getQuads()[q];
    // Quads are measured from the bottom of the box, so nothing may lie below 0; the small
    // allowance is for float rounding.
    EXPECT_GE(quad.bl.vertices.y, -0.001f) << "quad " << q << " reaches below the box";
    EXPECT_GE(quad.br.vertices.y, -0.001f) << "quad " << q;
  }
  // Letters 3 and 4 are c and d, the line that is cut, since the line feed holds index 2.
  for (int i : {3, 4}) {
    const auto& info = label->getLettersInfo()[i];
    ASSERT_TRUE(label->getFontAtlas()->getLetterDefinitionForChar(info.character, def));
    // A quad is found through the record's atlasIndex, as letter numbers also count line feeds and
    // do not match quad numbers.
    const ge::V3F_C4B_T2F_Quad& quad = atlas->getQuads()[info.atlasIndex];
    EXPECT_FLOAT_EQ(0.0f, quad.bl.vertices.y) << "letter " << i;
    EXPECT_LT(quad.tl.vertices.y - quad.bl.vertices.y, def.height) << "letter " << i;
  }
}

TEST_F(LabelGl, InvalidUtf8NeverKeepsThePreviousText) {
  ge::Label* label = ge::Label::createWithTTF("SMITH^JOHN", kDejaVu, 20);
  ASSERT_NE(nullptr, label);
  label->getContentSize();
  // The byte ff can occur nowhere in UTF-8. It is dropped and the text around it kept, leaving 8
  // characters.
  label->setString("DOE\xff^JANE");
  EXPECT_EQ(u"DOE^JANE", label->getUTF16String());
  label->getContentSize();
  EXPECT_EQ(8, label->getStringLength());
  // The lead byte of a two-byte character with nothing after it: no character is left, and the
  // label must become empty and not go on showing the old name.
  label->setString("\xc3");
  EXPECT_EQ(u"", label->getUTF16String());
  EXPECT_EQ(0.0f, label->getContentSize().width);

  ge::Label* system = ge::Label::createWithSystemFont("SMITH", "DejaVu Sans", 15);
  system->getContentSize();
  // A system-font label has no letter records to look at, so its width has to tell: the new text
  // is shorter than SMITH and must measure narrower.
  const float before = system->getContentSize().width;
  system->setString("DO\xffE");
  const float after = system->getContentSize().width;
  EXPECT_GT(after, 0);
  EXPECT_LT(after, before) << "the previous, longer text is gone";
}

TEST_F(LabelGl, LettersHandedOutMoveTheirQuadsAndGoWithTheText) {
  ge::Label* label = ge::Label::createWithTTF("ab c\n", kDejaVu, 20);
  ASSERT_NE(nullptr, label);
  // The sprite is made on the first request and becomes a child of the label.
  ge::Sprite* a = label->getLetter(0);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(label, a->getParent());
  EXPECT_EQ(a, label->getLetter(0)) << "the same sprite the second time";
  // The text is a 0, b 1, space 2, c 3 and line feed 4. The space gets a sprite without an atlas,
  // so callers can move or count letters without a special case, while the line feed and indices
  // outside the text give null.
  ge::Sprite* space = label->getLetter(2);
  ASSERT_NE(nullptr, space) << "a space is an empty letter";
  EXPECT_EQ(nullptr, space->getTextureAtlas());
  EXPECT_EQ(nullptr, label->getLetter(4)) << "a line feed has no letter";
  EXPECT_EQ(nullptr, label->getLetter(5));
  EXPECT_EQ(nullptr, label->getLetter(-1));

  ge::TextureAtlas* atlas = label->getPageAtlases()[0];
  // Read from the record, since the place of a letter's quad in the page atlas is not its index in
  // the text.
  const int index = label->getLettersInfo()[0].atlasIndex;
  a->updateTransform();  // as the label's draw does
  const float before = atlas->getQuads()[index].tl.vertices.x;
  EXPECT_FLOAT_EQ(label->getLettersInfo()[0].positionX, before) << "the letter sits on its glyph";
  // Unchanged, the letter leaves its quad alone; moved, it writes it again.
  ge::V3F_C4B_T2F_Quad marked = atlas->getQuads()[index];
  marked.tl.vertices.x = -999;
  atlas->updateQuad(&marked, index);
  a->updateTransform();
  EXPECT_EQ(-999, atlas->getQuads()[index].tl.vertices.x) << "written only when changed";
  a->setPosition(a->getPosition().x + 10, a->getPosition().y);
  a->updateTransform();
  // The move of 10 shows in the quad only after updateTransform(), which puts the real coordinate
  // in place of the mark.
  EXPECT_NEAR(before + 10, atlas->getQuads()[index].tl.vertices.x, 0.01f);

  ge::Sprite* c = label->getLetter(3);
  ASSERT_NE(nullptr, c);
  label->setString("ab");
  label->getContentSize();
  EXPECT_EQ(nullptr, c->getParent() == label ? c : nullptr) << "a letter past the text goes";
  // A letter whose index is still inside the text keeps its sprite.
  EXPECT_EQ(a, label->getLetter(0));

  ge::Label* system = ge::Label::createWithSystemFont("ab", "DejaVu Sans", 12);
  // The system draws the text as one picture, so there are no letters to hand out.
  EXPECT_EQ(nullptr, system->getLetter(0));
}

// ---- Bitmap fonts -----------------------------------------------------------------------

TEST_F(LabelGl, GeneratedFntParsesTheSameInTextAndBinaryAndPlacesLikeTrueType) {
  zxtest::TempDir dir;
  // No character may occur twice here: the parsed table is keyed by character and its size is
  // compared with the length of this string.
  const std::u32string chars = U"AVTabcdefo,. ";
  ASSERT_TRUE(zxtest::writeBitmapFont(kDejaVu, 20, chars, dir.file("text.fnt"), "page.png", false));
  ASSERT_TRUE(zxtest::writeBitmapFont(kDejaVu, 20, chars, dir.file("bin.fnt"), "page.png", true));
  // Both files name the same page image, so the two tables can be compared field by field, and any
  // difference comes from the file form.
  ge::BMFontConfiguration* text = ge::FNTConfigLoadFile(dir.file("text.fnt"));
  ge::BMFontConfiguration* binary = ge::FNTConfigLoadFile(dir.file("bin.fnt"));
  ASSERT_NE(nullptr, text);
  ASSERT_NE(nullptr, binary);
  EXPECT_EQ(text->commonHeight, binary->commonHeight);
  EXPECT_EQ(text->atlasName, binary->atlasName);
  EXPECT_EQ(*text->getCharacterSet(), *binary->getCharacterSet());
  EXPECT_EQ(chars.size(), text->fontDefDictionary.size());
  for (const auto& item : text->fontDefDictionary) {
    const ge::BMFontDef& a = item.second;
    const ge::BMFontDef& b = binary->fontDefDictionary.at(item.first);
    EXPECT_TRUE(a.rect.equals(b.rect)) << item.first;
    EXPECT_EQ(a.xOffset, b.xOffset) << item.first;
    EXPECT_EQ(a.yOffset, b.yOffset) << item.first;
    EXPECT_EQ(a.xAdvance, b.xAdvance) << item.first;
  }
  EXPECT_EQ(text->kerningDictionary, binary->kerningDictionary);
  EXPECT_FALSE(text->kerningDictionary.empty()) << "DejaVu kerns A and V";

  // Uses characters of the generated set only, apart from the line feed, which is a placeholder in
  // either label.
  const std::string sample = "AVTa bed,\nfoo.";
  ge::Label* ttf = ge::Label::createWithTTF(sample, kDejaVu, 20);
  ge::Label* fntText = ge::Label::createWithBMFont(dir.file("text.fnt"), sample);
  ge::Label* fntBin = ge::Label::createWithBMFont(dir.file("bin.fnt"), sample);
  ASSERT_NE(nullptr, ttf);
  ASSERT_NE(nullptr, fntText);
  ASSERT_NE(nullptr, fntBin);
  const ge::Size size = ttf->getContentSize();
  for (ge::Label* fnt : {fntText, fntBin}) {
    EXPECT_FLOAT_EQ(size.width, fnt->getContentSize().width);
    EXPECT_FLOAT_EQ(size.height, fnt->getContentSize().height);
    for (size_t i = 0; i < sample.size(); ++i) {
      const auto& t = ttf->getLettersInfo()[i];
      const auto& f = fnt->getLettersInfo()[i];
      EXPECT_EQ(t.valid, f.valid) << i;
      // A placeholder has no glyph to compare; that both labels treat it as one is checked just
      // above.
      if (!t.valid) continue;
      EXPECT_FLOAT_EQ(t.positionX, f.positionX) << i;
      EXPECT_FLOAT_EQ(t.positionY, f.positionY) << i;
      EXPECT_EQ(t.lineIndex, f.lineIndex) << i;
    }
  }
  show(fntBin, 10, 10);
  EXPECT_GT(countPixels(isWhite), 100) << "the bitmap-font label draws its page";
}

TEST_F(LabelGl, FntParserEdgeCases) {
  zxtest::TempDir dir;
  zxtest::TempDir other;
  ge::Image* image = new ge::Image();
  const std::vector<unsigned char> white(16 * 16 * 4, 255);
  ASSERT_TRUE(image->initWithRawData(white.data(), white.size(), 16, 16, 8) &&
              image->saveToFile(dir.file("p.png"), false));
  image->release();
  const std::string longName(300, 'x');
  // The padding of 600 spaces makes the line overlong, but all the fields that define the glyph
  // come before the cut.
  const std::string longLine = "char id=66 x=1 y=1 width=2 height=2 xoffset=0 yoffset=0 xadvance=3" +
                               std::string(600, ' ') + " page=0\n";
  // The number is how many glyphs the parser should find. In the first case the line for 66 has no
  // line feed after it, so only 65 counts.
  struct Case {
    const char* name;
    std::string body;
    size_t chars;
  };
  const Case cases[] = {
      {"last line without line feed is not read",
       "common lineHeight=10\npage id=0 file=\"p.png\"\nchar id=65 x=0 y=0 width=2 height=2 "
       "xoffset=0 yoffset=0 xadvance=3\nchar id=66 x=0 y=0 width=2 height=2",
       1},
      {"count line defines nothing",
       "common lineHeight=10\npage id=0 file=\"p.png\"\nchars count=5\n", 0},
      {"overlong page name is ignored, not copied",
       "common lineHeight=10\npage id=0 file=\"" + longName + "\"\npage id=0 file=\"p.png\"\n"
       "char id=65 x=0 y=0 width=2 height=2 xoffset=0 yoffset=0 xadvance=3\n",
       1},
      {"overlong line is cut", "common lineHeight=10\n" + longLine, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir.file("case" + std::to_string(n++) + ".fnt");
    ASSERT_TRUE(zxtest::writeFile(path, c.body));
    ge::BMFontConfiguration* config = ge::FNTConfigLoadFile(path);
    ASSERT_NE(nullptr, config) << c.name;
    EXPECT_EQ(c.chars, config->fontDefDictionary.size()) << c.name;
    EXPECT_EQ(std::string::npos, config->atlasName.find(longName)) << c.name;
  }
  // Binary: a chars block of 19 bytes gives nothing; of a block running past the end the
  // records inside the data are read (ids 1 and 2, not the half record after them), and the
  // reading stops there.
  std::string bin = "BMF\x03";
  // Type 4 is the block of characters. Its length 0x13 is 19, one byte short of a 20-byte record.
  bin += '\x04';
  bin += std::string("\x13\0\0\0", 4);
  bin += std::string(19, '\x01');
  bin += '\x04';
  // The block claims 65535 bytes, but only 50 follow: two whole records and 10 bytes of a third.
  bin += std::string("\xff\xff\0\0", 4);
  // A record's id is its first four bytes, low byte first, so one byte and 19 zeros make a whole
  // record with that id.
  for (char id : {'\x01', '\x02'}) bin += std::string(1, id) + std::string(19, '\0');
  bin += std::string(10, '\x03');
  ASSERT_TRUE(zxtest::writeFile(other.file("short.fnt"), bin));
  ge::BMFontConfiguration* config = ge::FNTConfigLoadFile(other.file("short.fnt"));
  ASSERT_NE(nullptr, config);
  EXPECT_EQ((std::set<unsigned int>{1, 2}), *config->getCharacterSet());
  EXPECT_EQ(nullptr, ge::FNTConfigLoadFile(other.file("missing.fnt")));
  EXPECT_EQ(nullptr, ge::Label::createWithBMFont(other.file("short.fnt"), "A"))
      << "no page: no label";
  // A page name that the end of the data cuts off is not taken.
  std::string cut = "BMF\x03";
  cut += '\x03';
  // The pages block claims 0x40 = 64 bytes and the data ends after four. The explicit length 4
  // keeps the NUL bytes that a plain string literal would end at.
  cut += std::string("\x40\0\0\0", 4);
  cut += "p.pn";
  ASSERT_TRUE(zxtest::writeFile(other.file("cut.fnt"), cut));
  ge::BMFontConfiguration* cutConfig = ge::FNTConfigLoadFile(other.file("cut.fnt"));
  ASSERT_NE(nullptr, cutConfig);
  EXPECT_EQ("", cutConfig->atlasName);
  // A whole pages block without a NUL ends its name at the block's end, not in the next block.
  std::string open = "BMF\x03";
  open += '\x03';
  // Five bytes are just the letters of p.png with no room for a NUL. The characters block follows
  // directly, and its type byte must not become part of the name.
  open += std::string("\x05\0\0\0", 4);
  open += "p.png";
  open += '\x04';
  open += std::string("\x14\0\0\0", 4);
  open += '\x07' + std::string(19, '\0');
  ASSERT_TRUE(zxtest::writeFile(other.file("open.fnt"), open));
  ge::BMFontConfiguration* openConfig = ge::FNTConfigLoadFile(other.file("open.fnt"));
  ASSERT_NE(nullptr, openConfig);
  const std::string& page = openConfig->atlasName;
  // The parser puts the directory in front of the page name, so only the end is compared. The size
  // is checked first because size() - 6 would wrap around on a shorter string.
  ASSERT_GE(page.size(), 6u) << page;
  EXPECT_EQ("/p.png", page.substr(page.size() - 6)) << page;
  EXPECT_EQ((std::set<unsigned int>{7}), *openConfig->getCharacterSet());

  // Kerning pairs of characters at and above U+8000 (the key's sign bit).
  ASSERT_TRUE(zxtest::writeFile(
      dir.file("kern.fnt"),
      "common lineHeight=10\npage id=0 file=\"p.png\"\n"
      "char id=65 x=0 y=0 width=2 height=2 xoffset=0 yoffset=0 xadvance=3\n"
      "char id=40000 x=0 y=0 width=2 height=2 xoffset=0 yoffset=0 xadvance=3\n"
      "kerning first=40000 second=65 amount=-3\nkerning first=65 second=40000 amount=4\n"
      "kerning first=65535 second=65535 amount=7\n"
      "kerning first=70000 second=66 amount=2\nkerning first=-2 second=67 amount=5\n"
      "kerning first=65 second=-1 amount=9\n"));
  ge::FontFNT* font = ge::FontFNT::create(dir.file("kern.fnt"));
  ASSERT_NE(nullptr, font);
  // U+9C40 is 40000, the id used in the file.
  EXPECT_EQ(-3, font->getHorizontalKerningForChars(u'\u9c40', u'A'));
  EXPECT_EQ(4, font->getHorizontalKerningForChars(u'A', u'\u9c40'));
  EXPECT_EQ(7, font->getHorizontalKerningForChars(u'\uffff', u'\uffff'));
  EXPECT_EQ(0, font->getHorizontalKerningForChars(u'A', u'A'));
  // A second outside 16 bits keeps its low 16 bits in the key, in text as in binary files:
  // OR-ed whole, the later -1 would fill the key and overwrite the 7 of (U+FFFF, U+FFFF).
  EXPECT_EQ(9, font->getHorizontalKerningForChars(u'A', u'\uffff'));
  // Ids outside 16 bits keep only their low 16 bits in the key, as unsigned arithmetic gives.
  ge::BMFontConfiguration* kern = ge::FNTConfigLoadFile(dir.file("kern.fnt"));
  ASSERT_NE(nullptr, kern);
  // 70000 is 65536 + 4464, so the key holds 4464; -2 becomes 65534 in the same way.
  EXPECT_EQ(2, kern->kerningDictionary.at(ge::kerningKey(70000, 66)));
  EXPECT_EQ(5, kern->kerningDictionary.at(ge::kerningKey(static_cast<uint32_t>(-2), 67)));

  // A glyph reaching above its line raises the top the box clips at by as much.
  ASSERT_TRUE(zxtest::writeFile(
      dir.file("tall.fnt"),
      "common lineHeight=10\npage id=0 file=\"p.png\"\n"
      "char id=65 x=0 y=0 width=4 height=8 xoffset=0 yoffset=-4 xadvance=5\n"
      "char id=66 x=0 y=0 width=4 height=8 xoffset=0 yoffset=1 xadvance=5\n"));
  // The line is 10 high. A starts at -4, so it reaches 4 above the line and the top becomes 14; B
  // starts at 1 and leaves it at 10. The content height stays 10 in both.
  static const struct { const char* text; float top; } tops[] = {{"BB", 10}, {"BA", 14}};
  for (const auto& t : tops) {
    ge::Label* label = ge::Label::createWithBMFont(dir.file("tall.fnt"), t.text);
    ASSERT_NE(nullptr, label) << t.text;
    EXPECT_FLOAT_EQ(10, label->getContentSize().height) << t.text;
    EXPECT_FLOAT_EQ(t.top, label->getTailoredTopY()) << t.text;
  }
}

// ---- Drawing ----------------------------------------------------------------------------

TEST_F(LabelGl, SystemFontLabelsShowTheirPointSize) {
  FT_Library library;
  ASSERT_EQ(0, FT_Init_FreeType(&library));
  FT_Face face;
  ASSERT_EQ(0, FT_New_Face(library, kDejaVu, 0, &face));
  // viewScale: window pixels per design point (the design resolution is the window / scale).
  static const struct { int points; int viewScale; } cases[] = {
      {12, 1}, {15, 1}, {40, 1}, {12, 2}, {15, 2},
  };
  for (const auto& c : cases) {
    // At view scale 2 the design area is 160 x 80 in the 320 x 160 window, so a 12-point text
    // covers 24 window pixels and must be drawn for that size.
    view->setDesignResolutionSize(static_cast<float>(kW / c.viewScale),
                                  static_cast<float>(kH / c.viewScale),
                                  ge::ResolutionPolicy::SHOW_ALL);
    // The cap height FreeType gives the font at the size the window shows.
    ASSERT_EQ(0, FT_Set_Pixel_Sizes(face, 0, c.points * c.viewScale));
    // H stands on the baseline and has no overhang, so the rows of its bitmap are the cap height.
    ASSERT_EQ(0, FT_Load_Char(face, 'H', FT_LOAD_RENDER));
    const int expected = static_cast<int>(face->glyph->bitmap.rows);
    ge::Label* label = ge::Label::createWithSystemFont("HHH", "DejaVu Sans", c.points);
    show(label, 5, 5);
    int low, high;
    // White text on black has the same value in every channel, so red alone will do. A row counts
    // when a pixel is at least half covered, which keeps faint edge rows out.
    inkRows(0, 127, &low, &high);
    ASSERT_GE(high, low) << c.points << " pt: nothing drawn";
    EXPECT_NEAR(expected, high - low + 1, 1.0) << c.points << " pt at view scale " << c.viewScale;
    // At scale 2 the factor is 0.25, or four picture pixels per design point against two window
    // pixels: the picture is made at twice the size shown.
    EXPECT_FLOAT_EQ(0.5f / c.viewScale, label->getTextSpriteScale());
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST_F(LabelGl, CharMapLabelUsesGridCellsFromTheStartCharacter) {
  zxtest::TempDir dir;
  // A 256 x 32 image of 24 x 32 cells: 10 cells per row (the rest is cut off).
  std::vector<unsigned char> rgba(256 * 32 * 4, 255);
  ge::Image* image = new ge::Image();
  ASSERT_TRUE(image->initWithRawData(rgba.data(), rgba.size(), 256, 32, 8) &&
              image->saveToFile(dir.file("digits.png"), false));
  image->release();
  ge::Label* label = ge::Label::createWithCharMap(dir.file("digits.png"), 24, 32, '0');
  ASSERT_NE(nullptr, label);
  EXPECT_EQ(ge::Label::LabelType::CHARMAP, label->getLabelType());
  label->setString("12");
  const ge::Size size = label->getContentSize();
  EXPECT_FLOAT_EQ(48, size.width);
  EXPECT_FLOAT_EQ(32, size.height);
  ge::FontLetterDefinition def;
  ge::FontAtlas* atlas = label->getFontAtlas();
  ASSERT_TRUE(atlas->getLetterDefinitionForChar(u'1', def));
  // '1' is one place after the start character, so its cell begins at 1 * 24.
  EXPECT_FLOAT_EQ(24, def.U);
  EXPECT_FLOAT_EQ(0, def.V);
  EXPECT_EQ(24, def.xAdvance);
  EXPECT_TRUE(atlas->getLetterDefinitionForChar(u'9', def));
  // An eleventh cell would span 240 to 264 and the image ends at 256.
  EXPECT_FALSE(atlas->getLetterDefinitionForChar(u'0' + 10, def)) << "only 10 cells per row";
  EXPECT_EQ(2, label->getPageAtlases()[0]->getTotalQuads());
  EXPECT_EQ(nullptr, ge::Label::createWithCharMap(dir.file("missing.png"), 24, 32, '0'));

  ge::LabelAtlas* line = ge::LabelAtlas::create("12", dir.file("digits.png"), 24, 32, '0');
  ASSERT_NE(nullptr, line);
  EXPECT_FLOAT_EQ(48, line->getContentSize().width);
  EXPECT_FLOAT_EQ(32, line->getContentSize().height);
  const ge::V3F_C4B_T2F_Quad* quads = line->getTextureAtlas()->getQuads();
  // Worked out in half texels, hence the doubled width of 512: (48 + 1) / 512 is 24.5 / 256, the
  // centre of the first column of cell 1. Sampling from centres keeps the neighbouring cell from
  // bleeding in.
  EXPECT_FLOAT_EQ((2 * 1 * 24 + 1) / 512.0f, quads[0].tl.texCoords.u) << "cell 1, half-texel in";
  EXPECT_FLOAT_EQ((2 * 2 * 24 + 1) / 512.0f, quads[1].tl.texCoords.u) << "cell 2";
  // (96 + 1 + 48 - 2) / 512 = 143 / 512, which is 71.5 / 256, the centre of the last column before
  // cell 3 begins at 72.
  EXPECT_FLOAT_EQ((2 * 2 * 24 + 1 + 2 * 24 - 2) / 512.0f, quads[1].tr.texCoords.u) << "its right";
  EXPECT_FLOAT_EQ(quads[1].tr.texCoords.u, quads[1].br.texCoords.u);
  // 63 / 64 is 31.5 / 32, the centre of the bottom row.
  EXPECT_FLOAT_EQ((0 + 1 + 2 * 32 - 2) / 64.0f, quads[1].bl.texCoords.v) << "its bottom";
  EXPECT_FLOAT_EQ(24, quads[1].bl.vertices.x);
  // Cleared first, so that the flag seen below can only come from setString.
  line->getTextureAtlas()->setDirty(false);
  line->setString("123456");
  EXPECT_TRUE(line->getTextureAtlas()->isDirty()) << "new quads to upload";
  // The atlas was made for two characters and has to grow to six before the new quads are written.
  EXPECT_GE(line->getTextureAtlas()->getCapacity(), 6);
  EXPECT_EQ(6, line->getQuadsToDraw());
  EXPECT_EQ("<LabelAtlas | Tag = -1, Label = '123456'>", line->getDescription());
  EXPECT_EQ(nullptr, ge::LabelAtlas::create("1", dir.file("missing.png"), 24, 32, '0'));

  // A property list without "firstChar" starts the map at code 0.
  ASSERT_TRUE(zxtest::writeFile(
      dir.file("cells.plist"),
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>textureFilename</key>"
      "<string>digits.png</string><key>itemWidth</key><integer>24</integer>"
      "<key>itemHeight</key><integer>32</integer></dict></plist>"));
  ge::LabelAtlas* fromList = ge::LabelAtlas::create(std::string("\x01\x02"), dir.file("cells.plist"));
  ASSERT_NE(nullptr, fromList);
  EXPECT_FLOAT_EQ((2 * 2 * 24 + 1) / 512.0f,
                  fromList->getTextureAtlas()->getQuads()[1].tl.texCoords.u) << "code 2: cell 2";
  // One whose image does not load gives no node, not one that draws nothing.
  ASSERT_TRUE(zxtest::writeFile(
      dir.file("lost.plist"),
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>textureFilename</key>"
      "<string>none.png</string><key>itemWidth</key><integer>24</integer>"
      "<key>itemHeight</key><integer>32</integer></dict></plist>"));
  EXPECT_EQ(nullptr, ge::LabelAtlas::create("1", dir.file("lost.plist")));
  ge::Label* mapped = ge::Label::createWithCharMap(dir.file("cells.plist"));
  ASSERT_NE(nullptr, mapped);
  ASSERT_TRUE(mapped->getFontAtlas()->getLetterDefinitionForChar(u'\x01', def));
  // With the map starting at code 0, code 1 is cell 1, at 24.
  EXPECT_FLOAT_EQ(24, def.U);

  // Cells of no width, as a list without "itemWidth" gives, make no font; negative cells a
  // font without letters.
  ASSERT_TRUE(zxtest::writeFile(
      dir.file("narrow.plist"),
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>textureFilename</key>"
      "<string>digits.png</string><key>itemHeight</key><integer>32</integer></dict></plist>"));
  EXPECT_EQ(nullptr, ge::Label::createWithCharMap(dir.file("narrow.plist")));
  EXPECT_EQ(nullptr, ge::Label::createWithCharMap(dir.file("digits.png"), 24, 0, '0'));
  ge::Label* negative = ge::Label::createWithCharMap(dir.file("digits.png"), -24, 32, '0');
  ASSERT_NE(nullptr, negative);
  EXPECT_FALSE(negative->getFontAtlas()->getLetterDefinitionForChar(u'0', def));
  negative->setString("12");
  EXPECT_FLOAT_EQ(0, negative->getContentSize().width) << "no letter to lay out";
}


TEST_F(LabelGl, TrueTypeLabelDrawsTextShadowOutlineAndGlow) {
  ge::Label* plain = ge::Label::createWithTTF("HHHH", kDejaVu, 40);
  ASSERT_NE(nullptr, plain);
  show(plain, 20, 40);
  // The plain text's white pixels are the measure for the shadowed label below.
  const int whiteCount = countPixels(isWhite);
  EXPECT_GT(whiteCount, 200) << "the text shows";

  ge::Label* shadowed = ge::Label::createWithTTF("HHHH", kDejaVu, 40);
  shadowed->enableShadow(ge::Color4B(255, 0, 0, 255), ge::Size(6, -6));
  show(shadowed, 20, 40);
  // The shadow lies behind the text, so most of the white has to remain; half leaves a wide
  // margin.
  EXPECT_GT(countPixels(isWhite), whiteCount / 2);
  EXPECT_GT(countPixels(isRed), 50) << "the shadow shows";

  ge::Label* outlined = ge::Label::createWithTTF("HHHH", kDejaVu, 40);
  // The outline is drawn around the glyphs and not over them, which is why both green and white
  // are expected.
  outlined->enableOutline(ge::Color4B(0, 255, 0, 255), 3);
  EXPECT_EQ(ge::LabelEffect::OUTLINE, outlined->getLabelEffectType());
  show(outlined, 20, 40);
  EXPECT_GT(countPixels(isGreen), 100) << "the outline shows";
  EXPECT_GT(countPixels(isWhite), 100) << "the text shows inside the outline";

  ge::Label* glowing = ge::Label::createWithTTF("HHHH", kDejaVu, 40);
  glowing->enableGlow(ge::Color4B(0, 255, 0, 255));
  EXPECT_EQ(ge::LabelEffect::GLOW, glowing->getLabelEffectType());
  show(glowing, 20, 40);
  EXPECT_GT(countPixels(isGreenish), 50) << "the glow shows";
  EXPECT_GT(countPixels(isWhite), 100);
}

TEST_F(LabelGl, SystemFontShadowShows) {
  ge::Label* label = ge::Label::createWithSystemFont("HHHH", "DejaVu Sans", 30);
  label->enableShadow(ge::Color4B(255, 0, 0, 255), ge::Size(5, -5));
  show(label, 20, 40);

  EXPECT_GT(countPixels(isRed), 50);
  // The text is drawn over its shadow, so white remains where the two overlap.
  EXPECT_GT(countPixels(isWhite), 100);
}

// A system-font text and its shadow are each culled by their own box: out of view, nothing is
// queued for them and the text is not even rendered.
TEST_F(LabelGl, SystemFontTextAndShadowOutOfViewAreNotDrawn) {
  // The shadow's x is relative to the label, so in the third case it comes out at -2000 + 2020 =
  // 20, inside the window, while the text is far to the left of it.
  static const struct {
    const char* what;
    float x, y, shadowX;
    uint64_t batches;  // the black layer, then the label's
    bool text, shadow;
  } cases[] = {
      {"in view", 20, 40, 8, 2, true, true},
      {"shadow out of view", 20, 40, 2000, 2, true, false},
      {"text out of view, its shadow in", -2000, 40, 2020, 2, false, true},
      {"both out of view", 1000, -1000, 8, 1, false, false},
  };
  for (const auto& c : cases) {
    // Pictures kept by an earlier case would let this one draw without rendering, and the count at
    // the end would say nothing.
    ge::Device::TEST_forgetTextPictures();
    s_textureCache->removeAllTextures();
    ge::Label* label = ge::Label::createWithSystemFont("HHHH", "DejaVu Sans", 30);
    label->enableShadow(ge::Color4B(255, 0, 0, 255), ge::Size(c.shadowX, -8));
    show(label, c.x, c.y);
    // show() runs several frames, so the counter is cleared and one more frame is drawn to count
    // that frame alone.
    renderer->drawnBatches = 0;
    pixels.clear();
    director->mainLoop();
    drainPool();
    EXPECT_EQ(c.batches, renderer->drawnBatches) << c.what;
    EXPECT_EQ(c.text, countPixels(isWhite) > 100) << c.what;
    EXPECT_EQ(c.shadow, countPixels(isRed) > 50) << c.what;
    // Text and shadow use the same picture, so one is rendered when either is in view, and none
    // when both are outside.
    EXPECT_EQ(c.text || c.shadow ? 1u : 0u, ge::Device::TEST_keptTextPictures()) << c.what;
  }
}

// A second camera that shows the window's content 150 pixels to the right.
class ShiftedCamera : public ge::Camera {
 public:
  static ShiftedCamera* create() {
    auto* camera = new ShiftedCamera();
    camera->initOrthographic(kW, kH, -1024, 1024);
    // Flag 2 makes this camera draw only nodes whose mask has that bit.
    camera->setCameraFlag(2);
    camera->setDepth(1);
    camera->autorelease();
    return camera;
  }
  // The viewport is moved and not the camera, so the same picture lands 150 pixels further right
  // and the window's two parts tell which pass drew it.
  void applyViewport() override { glViewport(150, 0, kW, kH); }
};

// The text of a system-font label is drawn for the flags its picture got when it was made:
// 1 and the label's first flag, and those added to the label while the picture is there.
TEST_F(LabelGl, SystemFontTextIsDrawnForItsOwnCameraFlags) {
  // The default pass draws the label from x = 10 and the shifted one from 160. The text must end
  // before column 150, or the first pass would be counted as the second.
  auto inkLeft = [this](bool left) {
    int n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = left ? 0 : 150; x < (left ? 150 : kW); ++x) n += isWhite(at(x, y)) ? 1 : 0;
    return n > 100;
  };
  // Each picture takes flag 1 and the first flag of the label: {1, 2} therefore lacks 2 and misses
  // the second pass, while {2} gets both.
  static const struct {
    const char* what;
    std::vector<int> flags;
    bool defaultPass, secondPass;
  } cases[] = {
      {"{1}", {1}, true, false},
      {"{1, 2}", {1, 2}, true, false},
      {"{2}", {2}, true, true},
  };
  for (const auto& c : cases) {
    // No background layer: the default pass, drawn last, would cover the second one.
    ge::Scene* scene = ge::Scene::create();
    scene->addChild(ShiftedCamera::create());
    ge::Label* label = ge::Label::createWithSystemFont("HHHH", "DejaVu Sans", 30);
    // Flag 1 is a node's default, so it is taken off before the case's own flags are set.
    label->removeCameraMask(1, false);
    for (int flag : c.flags) label->addCameraMask(flag, false);
    label->setString("HHH");  // the picture is made for the flags it has now
    label->setAnchorPoint(ge::Vec2(0, 0));
    label->setPosition(10, 40);
    scene->addChild(label);
    if (director->getRunningScene()) director->replaceScene(scene);
    else director->runWithScene(scene);
    for (int i = 0; i < 3; ++i) {
      pixels.clear();
      director->mainLoop();
      drainPool();
    }
    EXPECT_EQ(c.defaultPass, inkLeft(true)) << c.what;
    EXPECT_EQ(c.secondPass, inkLeft(false)) << c.what;
    if (std::string(c.what) == "{1}") {
      label->addCameraMask(2, false);  // reaches the picture there is
      director->mainLoop();
      drainPool();
      EXPECT_TRUE(inkLeft(false)) << "flag added to the picture";
      label->setString("HHHH");  // a new picture: 1 and the first flag only
      director->mainLoop();
      drainPool();
      EXPECT_FALSE(inkLeft(false)) << "new picture";
    }
  }
}

// Without a stroke the text is rendered once and both the text and its shadow tint it: one
// draw for the two, each in its own colour and opacity.
TEST_F(LabelGl, SystemFontTextAndShadowTintOneTexture) {
  // Over black, a colour with alpha 128 shows as 128 and one with alpha 100 as 100, so the
  // brightest pixel gives the opacity that was used.
  static const struct {
    ge::Color4B text;
    GLubyte shadowAlpha;
    int blue, red;  // the brightest blue of the text, red of the shadow, over black
  } cases[] = {
      {ge::Color4B(0, 0, 255, 255), 255, 255, 255},
      {ge::Color4B(0, 0, 255, 128), 255, 128, 255},
      {ge::Color4B(0, 0, 255, 255), 100, 255, 100},
  };
  for (const auto& c : cases) {
    ge::Label* label = ge::Label::createWithSystemFont("HHHH", "DejaVu Sans", 30);
    label->setTextColor(c.text);
    label->enableShadow(ge::Color4B(255, 0, 0, c.shadowAlpha), ge::Size(8, -8));
    show(label, 20, 40);
    renderer->drawnBatches = 0;
    pixels.clear();
    director->mainLoop();
    drainPool();
    EXPECT_EQ(2u, renderer->drawnBatches) << "the black layer, then text and shadow together";
    int blue = 0, red = 0;
    for (int i = 0; i < kW * kH; ++i) {
      const unsigned char* p = &pixels[i * 4];
      // Only pixels of one pure colour are looked at; where the text covers the shadow the two
      // mix, and such pixels would disturb both maxima.
      if (p[0] < 10 && p[1] < 10) blue = std::max(blue, static_cast<int>(p[2]));
      if (p[1] < 10 && p[2] < 10) red = std::max(red, static_cast<int>(p[0]));
    }
    EXPECT_NEAR(c.blue, blue, 2) << "text alpha " << int(c.text.a);
    EXPECT_NEAR(c.red, red, 2) << "shadow alpha " << int(c.shadowAlpha);
  }
}

// A system-font label knows its size as soon as its text is set, and renders its picture
// when it is first drawn: a label laid out again and again renders once, a hidden one never.
TEST_F(LabelGl, SystemFontTextIsMeasuredAtOnceAndRenderedWhenFirstDrawn) {
  // The counts below are of all pictures kept, so those of earlier tests have to go first.
  ge::Device::TEST_forgetTextPictures();
  ge::Label* label = ge::Label::createWithSystemFont("Loading", "DejaVu Sans", 30);
  const ge::Size loading = label->getContentSize();
  // The text and the box change three times before the first draw, and each change has to be
  // measurable without rendering.
  label->setString("W/L: 400/40");
  label->setDimensions(300, 0);
  const ge::Size measured = label->getContentSize();
  label->setDimensions(0, 0);
  const ge::Size unboxed = label->getContentSize();
  EXPECT_EQ(0u, ge::Device::TEST_keptTextPictures()) << "nothing drawn yet";
  EXPECT_GT(unboxed.width, loading.width);
  EXPECT_FLOAT_EQ(300, measured.width);
  // The text fits into 300 on a single line, so the box widens the label and leaves its height
  // alone.
  EXPECT_FLOAT_EQ(unboxed.height, measured.height);

  ge::Label* hidden = ge::Label::createWithSystemFont("Never shown", "DejaVu Sans", 30);
  // The hidden label is in the same scene, so a frame passes over it and still must not render its
  // text.
  hidden->setVisible(false);
  label->addChild(hidden);
  show(label, 10, 10);
  EXPECT_EQ(1u, ge::Device::TEST_keptTextPictures()) << "the shown text, once";
  ge::Texture2D* picture = label->getTextTexture();
  ASSERT_NE(nullptr, picture);
  const float scale = label->getTextSpriteScale();
  // The picture is larger than the label; scaled down by the sprite's factor it has to give
  // exactly the size that was only measured before.
  EXPECT_FLOAT_EQ(unboxed.width, picture->getContentSize().width * scale);
  EXPECT_FLOAT_EQ(unboxed.height, picture->getContentSize().height * scale);
  EXPECT_TRUE(unboxed.equals(label->getContentSize()));
  // The text's ink lies in the box the label measured.
  int low, high;
  inkRows(0, 127, &low, &high);
  ASSERT_GE(high, low) << "nothing drawn";
  // The label's box starts at y = 10, so its ink must lie between 10 and 10 plus the measured
  // height.
  EXPECT_GE(low, 10);
  EXPECT_LE(high, 10 + static_cast<int>(unboxed.height));
  // Asking for the texture needs the picture at once, so this label renders without being shown,
  // and the count rises to 2.
  EXPECT_NE(nullptr, hidden->getTextTexture()) << "asked for, it renders now";
  EXPECT_EQ(2u, ge::Device::TEST_keptTextPictures());
}

// Labels of different texts take their pictures from one shared page and draw in one batch,
// with the pixels they have when each picture is a texture of its own.
TEST_F(LabelGl, SystemFontLabelsOfOnePageDrawInOneBatchAsTheyWouldApart) {
  // Draws the same scene with shared pages on or off and returns its pixels, with the number of
  // batches that one frame took.
  auto frame = [this](bool pages, uint64_t* batches) {
    s_textureCache->removeAllTextures();  // no picture kept from the other way
    s_textureCache->TEST_setTextPages(pages);
    ge::Label* root = ge::Label::createWithSystemFont("Im: 151/300", "DejaVu Sans", 24);
    root->enableShadow(ge::Color4B(255, 0, 0, 255), ge::Size(3, -3));
    const char* const texts[] = {"W/L: 400/40", "Zoom: 1.25", "Thk: 1.00 mm"};
    float y = 40;
    for (const char* text : texts) {
      ge::Label* line = ge::Label::createWithSystemFont(text, "DejaVu Sans", 20);
      line->setTextColor(ge::Color4B(255, 255, 0, 255));
      line->setAnchorPoint(ge::Vec2(0, 0));
      line->setPosition(0, y);
      y += 40;
      root->addChild(line);
    }
    show(root, 10, 10);
    // The frames of show() are left out of the count: cleared here, the counter holds the one
    // frame whose pixels are returned.
    renderer->drawnBatches = 0;
    pixels.clear();
    director->mainLoop();
    drainPool();
    *batches = renderer->drawnBatches;
    return pixels;
  };
  uint64_t apart = 0, together = 0;
  const std::vector<unsigned char> own = frame(false, &apart);
  const std::vector<unsigned char> paged = frame(true, &together);
  // There are four labels, the root and three lines. The root's shadow uses the root's own texture
  // and adds no draw.
  EXPECT_EQ(5u, apart) << "the black layer, then one draw per label";
  EXPECT_EQ(2u, together) << "the black layer, then every label";
  ASSERT_EQ(own.size(), paged.size());
  int differing = 0, inked = 0;
  for (size_t i = 0; i < own.size(); i += 4) {
    // Whole pixels are compared exactly, without any tolerance. Taking a picture from a page must
    // not shift or filter it.
    differing += std::memcmp(&own[i], &paged[i], 4) != 0 ? 1 : 0;
    // Two blank frames would be equal as well, so the pixels with ink are counted too.
    inked += own[i] + own[i + 1] > 100 ? 1 : 0;
  }
  EXPECT_GT(inked, 200) << "the texts show";
  EXPECT_EQ(0, differing) << "pixels unlike the labels' own textures";
}

// A label whose text changes every frame (a slice number while scrolling) gives each old
// picture's place back once nothing holds it: the pages stop growing with the texts.
TEST_F(LabelGl, SystemFontLabelWhoseTextKeepsChangingStopsTakingPages) {
  ge::Label* label = ge::Label::createWithSystemFont("S:0.0", "DejaVu Sans", 20);
  show(label, 10, 10);
  ge::TextPages* pages = s_textureCache->getTextPages();
  ASSERT_NE(nullptr, pages);
  size_t pagesAt150 = 0;
  for (int i = 1; i <= 300; ++i) {
    label->setString("S:" + std::to_string(i) + ".0");
    director->mainLoop();
    drainPool();
    // By the 150th text the cache has reached its limit and drops old pictures, so from here on a
    // new text must find a place that was given back.
    if (i == 150) pagesAt150 = pages->pageCount();
  }
  EXPECT_EQ(pagesAt150, pages->pageCount());
  EXPECT_LE(pages->pageCount(), 2u) << "the pictures the cache keeps and the one shown";
  // The cache keeps at most kMaxTextTextures pictures, and the label may hold one more.
  EXPECT_LE(pages->regionCount(), static_cast<int>(ge::TextureCache::kMaxTextTextures) + 1);
  s_textureCache->removeAllTextures();
  // Emptying the cache frees only what nobody uses; the label still holds the picture it shows.
  EXPECT_EQ(1, pages->regionCount()) << "the one shown";
}

// Labels of one text, font and size share its picture and tint it each their own way.
TEST_F(LabelGl, SystemFontLabelsOfOneTextShareItsPicture) {
  ge::Label* white = ge::Label::createWithSystemFont("Axial", "DejaVu Sans", 24);
  ge::Label* yellow = ge::Label::createWithSystemFont("Axial", "DejaVu Sans", 24);
  yellow->setTextColor(ge::Color4B(255, 255, 0, 255));
  ge::Label* larger = ge::Label::createWithSystemFont("Axial", "DejaVu Sans", 30);
  // The same length but a different last character, so sharing has to go by the text itself.
  ge::Label* other = ge::Label::createWithSystemFont("Axia1", "DejaVu Sans", 24);
  // The same text in a box 200 wide makes a picture of another size and cannot be shared.
  ge::Label* boxed = ge::Label::createWithSystemFont("Axial", "DejaVu Sans", 24, ge::Size(200, 0));
  ASSERT_NE(nullptr, white->getTextTexture());
  EXPECT_EQ(white->getTextTexture(), yellow->getTextTexture());
  for (ge::Label* label : {larger, other, boxed})
    EXPECT_NE(white->getTextTexture(), label->getTextTexture()) << label->getString();
  // Both drawn: one white, one yellow, the same ink.
  yellow->setAnchorPoint(ge::Vec2(0, 0));
  yellow->setPosition(0, 60);
  white->addChild(yellow);
  show(white, 10, 10);
  // White and yellow are both bright in red and green, so the blue channel tells them apart.
  auto ink = [this](int y0, int y1, bool blue) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < kW; ++x)
        if (at(x, y)[0] > 200 && at(x, y)[1] > 200 && (at(x, y)[2] > 200) == blue) ++n;
    return n;
  };
  // The yellow label is a child placed 60 above the white one, which is at 10, so its rows start
  // at 70.
  const int whiteInk = ink(0, 60, true), yellowInk = ink(70, kH, false);
  EXPECT_GT(whiteInk, 20);
  EXPECT_EQ(0, ink(0, 60, false)) << "no yellow in the white text";
  EXPECT_EQ(0, ink(70, kH, true)) << "no white in the yellow text";
  // The same picture under two tints should cover nearly the same pixels; a tenth is allowed for
  // edges at the threshold.
  EXPECT_NEAR(whiteInk, yellowInk, whiteInk / 10);
}

TEST_F(LabelGl, TextNodesAnswerThroughTheirTextAndBlendInterfaces) {
  zxtest::TempDir dir;
  std::vector<unsigned char> rgba(256 * 32 * 4, 255);
  ge::Image* image = new ge::Image();
  ASSERT_TRUE(image->initWithRawData(rgba.data(), rgba.size(), 256, 32, 8) &&
              image->saveToFile(dir.file("digits.png"), false));
  image->release();
  ge::Label* label = ge::Label::createWithSystemFont("", "DejaVu Sans", 12);
  ge::LabelAtlas* line = ge::LabelAtlas::create("", dir.file("digits.png"), 24, 32, '0');
  ge::TextFieldTTF* field = ge::TextFieldTTF::textFieldWithPlaceHolder("name", "DejaVu Sans", 12);
  ASSERT_TRUE(label && line && field);
  // The nodes are reached through the interface pointer, so the test covers the path of code that
  // does not know which kind of text node it has.
  struct Case {
    const char* what;
    ge::LabelProtocol* text;
    const char* shown;
  };
  const Case cases[] = {{"label", label, "12"}, {"char-map label", line, "12"},
                        {"text field", field, "12"}};
  for (const Case& c : cases) {
    c.text->setString("12");
    EXPECT_EQ(c.shown, c.text->getString()) << c.what;
  }
  EXPECT_EQ(2, line->getQuadsToDraw());
  EXPECT_EQ("12", field->getDisplayedString());

  // Set through the interface and read through the label, then read through the interface as well:
  // both must lead to the same value.
  ge::BlendProtocol* blend = label;
  const ge::BlendFunc additive = {GL_SRC_ALPHA, GL_ONE};
  blend->setBlendFunc(additive);
  EXPECT_EQ(additive.src, label->getBlendFunc().src);
  EXPECT_EQ(additive.dst, blend->getBlendFunc().dst);
}

TEST_F(LabelGl, CrispSystemFontSnapsTextAndShadowToWholeUnits) {
  struct Case {
    bool crisp;
    float textX, textY, shadowX, shadowY;
  };
  // The label is at (10.4, 20.6) and its shadow is off by (3.3, -2), at (13.7, 18.6). The shadow's
  // final place is rounded, giving 14; rounding the parts would give 10 + 3 = 13.
  static const Case cases[] = {{false, 10.4f, 20.6f, 13.7f, 18.6f}, {true, 10, 21, 14, 19}};
  for (const Case& c : cases) {
    // The switch is shared by all labels, so the plain case has to come first, and the test turns
    // it off again at the end.
    if (c.crisp) ge::Label::enableCrispSystemFont();
    ge::Label* label = ge::Label::createWithSystemFont(c.crisp ? "crisp" : "plain", "DejaVu Sans", 15);
    ASSERT_NE(nullptr, label);
    label->enableShadow(ge::Color4B(0, 0, 0, 255), ge::Size(3.3f, -2.0f), 0);
    show(label, 10.4f, 20.6f);
    // Elements 12 and 13 of the column-major matrix are its translation, the place where the text
    // is drawn.
    const ge::Mat4& text = label->getTextCommand().getModelView();
    const ge::Mat4& shadow = label->getShadowCommand().getModelView();
    EXPECT_FLOAT_EQ(c.textX, text.m[12]) << c.crisp;
    EXPECT_FLOAT_EQ(c.textY, text.m[13]) << c.crisp;
    // The shadow quad sits at its offset: in the vertices, or, crisp, in the snapped transform.
    const float quadX = c.crisp ? 0.0f : 3.3f;
    EXPECT_FLOAT_EQ(c.shadowX, shadow.m[12] + quadX) << c.crisp;
    EXPECT_FLOAT_EQ(c.shadowY, shadow.m[13] + (c.crisp ? 0.0f : -2.0f)) << c.crisp;
  }
  ge::Label::TEST_disableCrispSystemFont();
}

TEST_F(LabelGl, CreateChoosesTrueTypeForAFileAndSystemFontOtherwise) {
  ge::Label* ttf = ge::Label::create("x", kDejaVu, 12);
  // The second argument names no file, so it is taken as the name of a system font.
  ge::Label* system = ge::Label::create("x", "Helvetica", 12);
  ASSERT_NE(nullptr, ttf);
  ASSERT_NE(nullptr, system);
  EXPECT_EQ(ge::Label::LabelType::TTF, ttf->getLabelType());
  EXPECT_EQ(ge::Label::LabelType::SYSTEM_FONT, system->getLabelType());
  EXPECT_EQ(0.0f, system->getLineHeight());
  // Lines of a system-font text: a line feed at its very end opens none.
  static const struct { const char* text; int lines; } lineCases[] = {
      {"", 0}, {"x", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n\n", 2}};
  for (const auto& c : lineCases) {
    // The lines are counted from the text alone. The closing line feed of "a\nb\n" adds none, and
    // "\n\n" gives 2, not 3.
    system->setString(c.text);
    EXPECT_EQ(c.lines, system->getStringNumLines()) << c.text;
  }
  system->setString("x");
  // Changing to a system font turns the existing label into the other kind. The atlas it held is
  // given back, which the tear-down's count relies on.
  ttf->setSystemFontName("DejaVu Sans");
  ttf->getContentSize();
  EXPECT_EQ(ge::Label::LabelType::SYSTEM_FONT, ttf->getLabelType());
  EXPECT_EQ(nullptr, ttf->getFontAtlas()) << "the atlas went back to the cache";
  EXPECT_EQ("<Label | Tag = -1, Label = >x", system->getDescription());
}

}  // namespace
