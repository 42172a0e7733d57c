#include "engine/platform/Device.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/platform/FontFallback.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

using ge::Device;

struct Ink {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  bool any() const { return maxX >= 0; }
};

Ink inkOf(const ge::Data& data, int w, int h) {
  Ink ink;
  const unsigned char* p = data.getBytes();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (p[(y * w + x) * 4 + 3] != 0) {
        ink.minX = std::min(ink.minX, x);
        ink.maxX = std::max(ink.maxX, x);
        ink.minY = std::min(ink.minY, y);
        ink.maxY = std::max(ink.maxY, y);
      }
  return ink;
}

ge::FontDefinition font(const char* name, int size, float boxW = 0, float boxH = 0) {
  ge::FontDefinition def;
  def.fontName = name;
  def.fontSize = size;
  def.dimensions = ge::Size(boxW, boxH);
  def.fontFillColor[0] = 255;
  def.fontFillColor[1] = 0;
  def.fontFillColor[2] = 0;
  return def;
}

TEST(DeviceText, UnboxedTextIsDrawnAtTwiceItsSize) {
  int w = 0, h = 0;
  bool premultiplied = false;
  ge::Data small = Device::getTextureDataForText("Hello", font("Arial", 12),
                                                 Device::TextAlign::CENTER, w, h, premultiplied);
  ASSERT_FALSE(small.isNull());
  EXPECT_TRUE(premultiplied);
  EXPECT_EQ(static_cast<ssize_t>(w) * h * 4, small.getSize());
  // Liberation Sans at 24 pixels: a line about 28 pixels high, "Hello" about 55 wide.
  EXPECT_GE(h, 24);
  EXPECT_LE(h, 32);
  EXPECT_GE(w, 45);
  EXPECT_LE(w, 70);
  const Ink ink = inkOf(small, w, h);
  ASSERT_TRUE(ink.any());
  EXPECT_LE(ink.minX, 3) << "the bitmap is the text's own size";
  EXPECT_GE(ink.maxX, w - 4);

  int w2 = 0, h2 = 0;
  Device::getTextureDataForText("Hello", font("Arial", 24), Device::TextAlign::CENTER, w2, h2,
                                premultiplied);
  EXPECT_NEAR(2.0 * w, w2, 8);
  EXPECT_NEAR(2.0 * h, h2, 8);

  // Red fill, premultiplied: wherever there is ink, red equals alpha.
  const unsigned char* p = small.getBytes();
  for (ssize_t i = 0; i < small.getSize(); i += 4) {
    ASSERT_EQ(p[i + 3], p[i]) << "pixel " << i / 4;
    ASSERT_EQ(0, p[i + 1]);
  }
}

// Glyphs are kept once drawn: the same text drawn again, after texts of other sizes and
// faces drew glyphs of the same indices, has the same pixels.
TEST(DeviceText, TextDrawnAgainAfterOtherSizesAndFontsIsTheSame) {
  auto draw = [](const char* text, const ge::FontDefinition& def) {
    int w = 0, h = 0;
    bool premultiplied = false;
    ge::Data data = Device::getTextureDataForText(text, def, Device::TextAlign::CENTER, w, h, premultiplied);
    return std::make_tuple(w, h, std::string(reinterpret_cast<const char*>(data.getBytes()),
                                             static_cast<size_t>(data.getSize())));
  };
  const auto first = draw("Axial 40/400", font("Arial", 13));
  ASSERT_FALSE(std::get<2>(first).empty());
  const auto larger = draw("Axial 40/400", font("Arial", 20));
  EXPECT_NE(std::get<0>(first), std::get<0>(larger)) << "another size draws other glyphs";
  draw("Axial 40/400", font("Courier New", 13));
  draw("\xd0\x90\xd0\xb1 \xe4\xb8\xad", font("Arial", 13));  // fallback faces
  Device::TEST_forgetTextPictures();  // drawn again from the glyphs, not the kept picture
  EXPECT_EQ(first, draw("Axial 40/400", font("Arial", 13)));
}

// Labels take their size before they draw: the size alone is the picture's, in every case
// where a picture is drawn, and there is none where there is no picture.
TEST(DeviceText, TheSizeWithoutDrawingIsThePicturesSize) {
  static const struct {
    const char* text;
    int size;
    float boxW, boxH;
    Device::TextAlign align;
  } cases[] = {
      {"Hello", 12, 0, 0, Device::TextAlign::CENTER},
      {"W/L: 400/40\nIm: 150/300", 15, 0, 0, Device::TextAlign::TOP_LEFT},
      {"The quick brown fox jumps over the lazy dog", 12, 100, 0, Device::TextAlign::LEFT},
      {"The quick brown fox jumps over the lazy dog", 12, 100, 20, Device::TextAlign::BOTTOM_RIGHT},
      {"Hi", 10, 100, 50, Device::TextAlign::CENTER},
      {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d abc", 20, 0, 0, Device::TextAlign::RIGHT},
      {"\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e", 20, 60, 0, Device::TextAlign::TOP_LEFT},
      {"Hg", 0, 0, 0, Device::TextAlign::LEFT},
      {"", 12, 0, 0, Device::TextAlign::CENTER},
      {"\xff\xfe broken", 12, 0, 0, Device::TextAlign::CENTER},
      {"Hg", 1 << 21, 0, 0, Device::TextAlign::LEFT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Device::TEST_forgetTextPictures();
    int w = -1, h = -1, mw = -1, mh = -1;
    bool pm = false;
    const ge::FontDefinition def = font("Arial", c.size, c.boxW, c.boxH);
    const bool measured = Device::getTextSizeForText(c.text, def, c.align, mw, mh);
    EXPECT_EQ(0u, Device::TEST_keptTextPictures()) << "measuring draws nothing";
    const ge::Data d = Device::getTextureDataForText(c.text, def, c.align, w, h, pm);
    EXPECT_EQ(!d.isNull(), measured);
    if (!measured) {
      EXPECT_EQ(-1, mw);
      continue;
    }
    EXPECT_EQ(w, mw);
    EXPECT_EQ(h, mh);
  }
}

// A size measured again for the same text, font, size, box and alignment is the kept one,
// the colour playing no part; each of the others measures afresh, and what is kept stays
// bounded.
TEST(DeviceText, ASizeMeasuredAgainIsTheKeptOne) {
  Device::TEST_forgetTextPictures();
  auto measure = [](const char* text, const ge::FontDefinition& def, Device::TextAlign align) {
    int w = -1, h = -1;
    const bool ok = Device::getTextSizeForText(text, def, align, w, h);
    return std::make_tuple(ok, w, h);
  };
  const auto left = Device::TextAlign::LEFT;
  const auto first = measure("Se: 3 Im: 150/300", font("Arial", 15), left);
  ASSERT_TRUE(std::get<0>(first));
  EXPECT_EQ(1u, Device::TEST_keptTextSizes());
  ge::FontDefinition green = font("Arial", 15);
  green.fontFillColor[1] = 255;
  EXPECT_EQ(first, measure("Se: 3 Im: 150/300", green, left));
  EXPECT_EQ(1u, Device::TEST_keptTextSizes()) << "the colour does not shape the text";
  const struct {
    const char* text;
    ge::FontDefinition def;
    Device::TextAlign align;
  } others[] = {
      {"Se: 3 Im: 150/300 more", font("Arial", 15), left},
      {"Se: 3 Im: 150/300", font("Arial", 30), left},
      {"Se: 3 Im: 150/300", font("Courier New", 15), left},
      {"Se: 3 Im: 150/300", font("Arial", 15, 60, 0), left},
      {"Se: 3 Im: 150/300", font("Arial", 15, 60, 0), Device::TextAlign::RIGHT},
      {"", font("Arial", 15), left},  // nothing to measure, nothing kept
  };
  std::vector<std::tuple<bool, int, int>> cached;
  for (const auto& o : others) cached.push_back(measure(o.text, o.def, o.align));
  EXPECT_EQ(1u + 5u, Device::TEST_keptTextSizes());
  for (size_t i = 0; i < cached.size(); ++i) {
    SCOPED_TRACE(others[i].text);
    if (std::get<0>(cached[i])) {
      EXPECT_NE(first, cached[i]);
    }
    EXPECT_EQ(cached[i], measure(others[i].text, others[i].def, others[i].align)) << "kept";
    Device::TEST_forgetTextPictures();
    EXPECT_EQ(cached[i], measure(others[i].text, others[i].def, others[i].align)) << "afresh";
  }
  // A text too large for a picture is kept as none and measured again as none.
  int w = -1, h = -1;
  EXPECT_FALSE(Device::getTextSizeForText("Hg", font("Arial", 1 << 19), left, w, h));
  EXPECT_FALSE(Device::getTextSizeForText("Hg", font("Arial", 1 << 19), left, w, h));
  EXPECT_EQ(-1, w);
  for (int i = 0; i < 1100; ++i)
    measure(("Im: " + std::to_string(i)).c_str(), font("Arial", 12), left);
  EXPECT_LE(Device::TEST_keptTextSizes(), 1024u);
  EXPECT_EQ(first, measure("Se: 3 Im: 150/300", font("Arial", 15), left));
}

// A picture drawn again for the same text, font, size, box, alignment and colour is the
// one kept from before; any of them changed draws another.
TEST(DeviceText, APictureDrawnAgainIsTheKeptOne) {
  Device::TEST_forgetTextPictures();
  auto draw = [](const char* text, const ge::FontDefinition& def, Device::TextAlign align) {
    int w = 0, h = 0;
    bool pm = false;
    const ge::Data d = Device::getTextureDataForText(text, def, align, w, h, pm);
    return std::make_tuple(w, h, std::string(reinterpret_cast<const char*>(d.getBytes()),
                                             static_cast<size_t>(d.getSize())));
  };
  const auto first = draw("Se: 3 Im: 150/300", font("Arial", 15), Device::TextAlign::LEFT);
  ASSERT_FALSE(std::get<2>(first).empty());
  EXPECT_EQ(1u, Device::TEST_keptTextPictures());
  EXPECT_EQ(first, draw("Se: 3 Im: 150/300", font("Arial", 15), Device::TextAlign::LEFT));
  EXPECT_EQ(1u, Device::TEST_keptTextPictures());
  ge::FontDefinition green = font("Arial", 15);
  green.fontFillColor[1] = 255;
  ge::FontDefinition faint = font("Arial", 15);
  faint.fontAlpha = 100;
  const std::vector<std::tuple<int, int, std::string>> others = {
      draw("Se: 3 Im: 151/300", font("Arial", 15), Device::TextAlign::LEFT),
      draw("Se: 3 Im: 150/300", font("Arial", 16), Device::TextAlign::LEFT),
      draw("Se: 3 Im: 150/300", font("DejaVu Sans", 15), Device::TextAlign::LEFT),
      draw("Se: 3 Im: 150/300", font("Arial", 15, 300, 40), Device::TextAlign::LEFT),
      draw("Se: 3 Im: 150/300", font("Arial", 15, 300, 40), Device::TextAlign::RIGHT),
      draw("Se: 3 Im: 150/300", green, Device::TextAlign::LEFT),
      draw("Se: 3 Im: 150/300", faint, Device::TextAlign::LEFT),
  };
  EXPECT_EQ(1u + others.size(), Device::TEST_keptTextPictures());
  for (const auto& other : others) EXPECT_NE(first, other);
  // Drawn afresh, the picture has the same pixels as the kept one.
  Device::TEST_forgetTextPictures();
  EXPECT_EQ(first, draw("Se: 3 Im: 150/300", font("Arial", 15), Device::TextAlign::LEFT));
}

TEST(DeviceText, AlignmentPlacesTheTextInTheBox) {
  static const struct {
    Device::TextAlign align;
    bool right, bottom;
  } cases[] = {
      {Device::TextAlign::TOP_LEFT, false, false},
      {Device::TextAlign::BOTTOM_RIGHT, true, true},
      {Device::TextAlign::TOP_RIGHT, true, false},
      {Device::TextAlign::BOTTOM_LEFT, false, true},
  };
  for (const auto& c : cases) {
    int w = 0, h = 0;
    bool pm = false;
    ge::Data d = Device::getTextureDataForText("Hi", font("Helvetica", 10, 100, 50), c.align, w,
                                               h, pm);
    ASSERT_FALSE(d.isNull());
    EXPECT_EQ(200, w);
    EXPECT_EQ(100, h);
    const Ink ink = inkOf(d, w, h);
    const int align = static_cast<int>(c.align);
    EXPECT_EQ(c.right, ink.minX > w / 2) << std::hex << align;
    EXPECT_EQ(c.bottom, ink.minY > h / 2) << std::hex << align;
  }
}

TEST(DeviceText, LongTextWrapsWithinTheBoxAndABoxHeightClipsIt) {
  const char* sentence = "The quick brown fox jumps over the lazy dog, again and again.";
  int w = 0, h = 0, lineH = 0, oneW = 0;
  bool pm = false;
  Device::getTextureDataForText("X", font("Arial", 12), Device::TextAlign::LEFT, oneW, lineH, pm);
  ge::Data wrapped = Device::getTextureDataForText(sentence, font("Arial", 12, 100, 0),
                                                   Device::TextAlign::TOP_LEFT, w, h, pm);
  ASSERT_FALSE(wrapped.isNull());
  EXPECT_EQ(200, w);
  EXPECT_GE(h, 3 * lineH) << "several lines";
  EXPECT_EQ(0, h % lineH);

  // A word longer than the line is broken inside.
  ge::Data word = Device::getTextureDataForText("Supercalifragilisticexpialidocious",
                                                font("Arial", 12, 60, 0),
                                                Device::TextAlign::TOP_LEFT, w, h, pm);
  ASSERT_FALSE(word.isNull());
  EXPECT_EQ(120, w);
  EXPECT_GE(h, 2 * lineH);

  ge::Data clipped = Device::getTextureDataForText(sentence, font("Arial", 12, 100, 20),
                                                   Device::TextAlign::TOP_LEFT, w, h, pm);
  ASSERT_FALSE(clipped.isNull());
  EXPECT_EQ(200, w);
  EXPECT_EQ(40, h);
}

// Text wider than its box wraps, and the first line fills the box's width even when the
// line is taller than the box (a name in a box it overflows, or a line raised by a
// fallback font's taller letters).
TEST(DeviceText, TextWiderThanItsBoxKeepsAFullFirstLine) {
  static const struct {
    const char* text;
    float boxW, boxH;
  } cases[] = {
      {"Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e=\xe3\x82\x84\xe3\x81\xbe\xe3\x81\xa0^"
       "\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86",
       330, 28},
      {"The quick brown fox jumps over the lazy dog", 150, 10},
      {"The quick brown fox jumps over the lazy dog", 150, 40},
  };
  for (const auto& c : cases) {
    int w = 0, h = 0;
    bool pm = false;
    ge::Data d = Device::getTextureDataForText(c.text, font("Arial", 20, c.boxW, c.boxH),
                                               Device::TextAlign::TOP_LEFT, w, h, pm);
    ASSERT_FALSE(d.isNull()) << c.text;
    EXPECT_EQ(static_cast<int>(2 * c.boxW), w);
    EXPECT_EQ(static_cast<int>(2 * c.boxH), h);
    const Ink ink = inkOf(d, w, h);
    ASSERT_TRUE(ink.any()) << c.text;
    EXPECT_GT(ink.maxX, w / 2) << c.text << " in " << c.boxW << "x" << c.boxH;
  }
}

TEST(DeviceText, FontNamesMapToInstalledFamilies) {
  auto render = [](const char* name) {
    int w = 0, h = 0;
    bool pm = false;
    ge::Data d = Device::getTextureDataForText("Zerbanix", font(name, 14),
                                               Device::TextAlign::CENTER, w, h, pm);
    return std::string(reinterpret_cast<const char*>(d.getBytes()),
                       static_cast<size_t>(d.getSize())) + std::to_string(w) + "x" +
           std::to_string(h);
  };
  const std::string arial = render("Arial");
  ASSERT_GT(arial.size(), 10u);
  EXPECT_TRUE(arial == render("Helvetica")) << "both stand for Liberation Sans";
  EXPECT_TRUE(arial == render("NoSuchFamilyAnywhere")) << "unknown families fall back to Arial";
  EXPECT_TRUE(arial == render("fonts/Arial.ttf")) << "a file path names its family";
  EXPECT_FALSE(arial == render("DejaVu Sans Mono"));
}

// The alpha of a text's ink, cut to the ink's bounding box.
struct InkPicture {
  int w = 0, h = 0;
  std::string alpha;  // w * h bytes; empty when nothing was drawn
};

InkPicture inkPicture(const char* text, const char* family, int size = 20) {
  int w = 0, h = 0;
  bool pm = false;
  ge::Data d = Device::getTextureDataForText(text, font(family, size), Device::TextAlign::LEFT, w, h, pm);
  InkPicture out;
  if (d.isNull()) return out;
  const Ink ink = inkOf(d, w, h);
  if (!ink.any()) return out;
  out.w = ink.maxX - ink.minX + 1;
  out.h = ink.maxY - ink.minY + 1;
  for (int y = ink.minY; y <= ink.maxY; ++y)
    for (int x = ink.minX; x <= ink.maxX; ++x) out.alpha += static_cast<char>(d.getBytes()[(y * w + x) * 4 + 3]);
  return out;
}

testing::AssertionResult sameInk(const InkPicture& a, const InkPicture& b) {
  if (a.alpha.empty() || b.alpha.empty()) return testing::AssertionFailure() << "nothing drawn";
  if (a.w != b.w || a.h != b.h)
    return testing::AssertionFailure() << a.w << "x" << a.h << " against " << b.w << "x" << b.h;
  int differing = 0;
  for (size_t i = 0; i < a.alpha.size(); ++i) differing += a.alpha[i] != b.alpha[i];
  if (differing != 0) return testing::AssertionFailure() << differing << " pixels differ";
  return testing::AssertionSuccess();
}

// Characters the text's font lacks are drawn from the installed font that has them, as
// that font draws them itself, not as the font's missing-glyph boxes. Right-to-left runs
// are turned round and Arabic letters joined.
TEST(DeviceText, NamesInOtherScriptsDrawFromFontsThatHaveThem) {
  static const struct {
    const char* text;
    const char* font;  // the installed font that has every character of the text
  } cases[] = {
      {"\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e", "Noto Sans CJK JP"},  // Japanese
      {"\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x9d\xb1", "Noto Sans CJK JP"},                 // Chinese
      {"\xea\xb9\x80\xed\x9d\xac\xec\xa4\x91", "Noto Sans CJK JP"},                  // Korean
      {"\xd9\x83\xd9\x85\xd8\xa7\xd9\x84", "DejaVu Sans"},  // Arabic (letters that stay within the font's line)
  };
  const InkPicture boxes = inkPicture("\xee\x80\x80\xee\x80\x80\xee\x80\x80", "Arial");
  for (const auto& c : cases) {
    const InkPicture drawn = inkPicture(c.text, "Arial");
    EXPECT_TRUE(sameInk(inkPicture(c.text, c.font), drawn)) << c.text;
    EXPECT_FALSE(sameInk(boxes, drawn)) << c.text;
  }
  // Mixed with Latin letters, each character keeps its own font's look: the Latin part
  // of a mixed name draws as it does alone.
  const InkPicture mixed = inkPicture("Yamada \xe5\xb1\xb1\xe7\x94\xb0", "Arial");
  const InkPicture latin = inkPicture("Yamada", "Arial");
  ASSERT_FALSE(mixed.alpha.empty());
  EXPECT_GT(mixed.w, latin.w + 20);

  // Greek and Cyrillic are Liberation Sans' own.
  for (const char* text : {"\xce\x94\xce\xb9\xce\xbf\xce\xbd\xcf\x85\xcf\x83\xce\xb9\xce\xbf\xcf\x82",
                           "\xd0\x9b\xd1\x8e\xd0\xba\xd1\x81\xd0\xb5\xd0\xbc\xd0\xb1\xd1\x83\xd1\x80\xd0\xb3"})
    EXPECT_TRUE(sameInk(inkPicture(text, "Liberation Sans"), inkPicture(text, "Arial"))) << text;

  // Hebrew reads right to left: drawn as its letters forced left to right in reverse.
  EXPECT_TRUE(sameInk(inkPicture("\xe2\x80\xad\xd7\x9f\xd7\x95\xd7\xa8\xd7\xa9\xe2\x80\xac", "Arial"),
                      inkPicture("\xd7\xa9\xd7\xa8\xd7\x95\xd7\x9f", "Arial")));
  // Two Arabic beh join: an initial and a final form, not two isolated letters.
  EXPECT_TRUE(sameInk(inkPicture("\xef\xba\x91\xef\xba\x90", "Arial"), inkPicture("\xd8\xa8\xd8\xa8", "Arial")));
  EXPECT_FALSE(sameInk(inkPicture("\xef\xba\x8f\xef\xba\x8f", "Arial"), inkPicture("\xd8\xa8\xd8\xa8", "Arial")));
}

// Each character is looked up once: drawing a name again searches no font.
TEST(DeviceText, FontsAreSearchedOncePerCharacter) {
  const char* name = "\xe9\xab\x98\xe6\xa9\x8b^\xe6\xb4\x8b\xe5\xad\x90 Zo\xc3\xab";
  inkPicture(name, "Arial", 13);
  inkPicture("Zo", "Helvetica", 13);
  const int searches = ge::FontFallback::TEST_searchCount();
  for (int size : {13, 14, 30}) inkPicture(name, "Arial", size);
  inkPicture(name, "Helvetica", 13);
  EXPECT_EQ(searches, ge::FontFallback::TEST_searchCount());
}

TEST(DeviceText, EmptyOrInvalidTextGivesNothingAndWritesNoOutValue) {
  for (const char* text : {"", "\xff\xfe broken"}) {
    int w = -7, h = -7;
    bool pm = false;
    ge::Data d = Device::getTextureDataForText(text, font("Arial", 12),
                                               Device::TextAlign::CENTER, w, h, pm);
    EXPECT_TRUE(d.isNull()) << text;
    EXPECT_EQ(-7, w);
    EXPECT_EQ(-7, h);
    EXPECT_FALSE(pm);
  }
}

// Layout files give any size: a size of 0 or below draws at the smallest one, and the most
// negative sizes do not overflow on the way (UBSan stops the test if they do).
TEST(DeviceText, SizesOfZeroAndBelowDrawAtTheSmallestSize) {
  int smallestW = 0, smallestH = 0;
  bool pm = false;
  ge::Data smallest = Device::getTextureDataForText("Hg", font("Arial", 0), Device::TextAlign::LEFT,
                                                    smallestW, smallestH, pm);
  ASSERT_FALSE(smallest.isNull());
  for (int size : {-1, -1291845632, std::numeric_limits<int>::min()}) {
    int w = 0, h = 0;
    ge::Data d = Device::getTextureDataForText("Hg", font("Arial", size),
                                               Device::TextAlign::LEFT, w, h, pm);
    ASSERT_FALSE(d.isNull()) << size;
    EXPECT_EQ(smallestW, w) << size;
    EXPECT_EQ(smallestH, h) << size;
  }
}

TEST(DeviceText, VeryWideTextKeepsAPositiveWidth) {
  std::string text(400, 'W');
  int w = 0, h = 0;
  bool pm = false;
  ge::Data d = Device::getTextureDataForText(text.c_str(), font("Arial", 50),
                                             Device::TextAlign::LEFT, w, h, pm);
  ASSERT_FALSE(d.isNull());
  EXPECT_GT(w, 32767);
  EXPECT_EQ(static_cast<ssize_t>(w) * h * 4, d.getSize());
}

TEST(Device, DensityFallsBackTo96WithoutAPhysicalSize) {
  EXPECT_EQ(96, Device::TEST_dpiFor(1280, 0));
  EXPECT_EQ(100, Device::TEST_dpiFor(1280, 325));
  EXPECT_EQ(95, Device::TEST_dpiFor(1920, 508)) << "truncated, 25.4 in single precision";
  EXPECT_EQ("mac os", Device::getDeviceInfo());
}

// ---- with the X display

class DeviceGl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("DISPLAY") == nullptr) GTEST_FAIL() << "no DISPLAY";
    ASSERT_TRUE(zxtest::retryWhileDisplayBusy([] { return glfwInit() == GLFW_TRUE; }));
  }
};

TEST_F(DeviceGl, DensityAndDiagonalMatchTheDisplaysReport) {
  zxtest::RunResult info = zxtest::run({"xdpyinfo"}, 20);
  ASSERT_EQ(0, info.exitCode) << info.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info.output, m,
                                std::regex(R"(dimensions:\s+(\d+)x(\d+) pixels \((\d+)x(\d+) millimeters\))")));
  const int px = std::stoi(m[1]), py = std::stoi(m[2]), mmx = std::stoi(m[3]), mmy = std::stoi(m[4]);
  const int expected = mmx > 0 ? static_cast<int>(px / static_cast<double>(mmx) * 25.4f) : 96;
  // GLFW reads the RandR monitor's size, which Xvfb rounds apart from the core
  // screen's size that xdpyinfo prints; both describe the same display.
  EXPECT_NEAR(expected, Device::getDPI(), expected * 0.06);
  EXPECT_EQ(Device::getDPIOfScreen(0), Device::getDPIOfScreen(5)) << "past the list: first display";
  const double diagonal = std::sqrt(double(mmx) * mmx + double(mmy) * mmy) / 25.4;
  if (mmx > 0) EXPECT_NEAR(diagonal, Device::getScreenDiagonalInches(0), diagonal * 0.06);
  (void)py;
}

TEST_F(DeviceGl, ClipboardRoundTripsWithXclip) {
  if (!zxtest::haveProgram("xclip")) GTEST_SKIP() << "xclip missing";
  Device::setClipboardString("zerbanix share link \xc3\xa9");
  EXPECT_EQ("zerbanix share link \xc3\xa9", Device::getClipboardString());

  // xclip reads our selection; GLFW answers it while events are polled.
  std::atomic<bool> done{false};
  zxtest::RunResult read;
  std::thread reader([&] {
    read = zxtest::run({"xclip", "-o", "-selection", "clipboard"}, 20);
    done = true;
  });
  while (!done) glfwWaitEventsTimeout(0.01);
  reader.join();
  EXPECT_EQ(0, read.exitCode);
  EXPECT_EQ("zerbanix share link \xc3\xa9", read.output);

  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("in.txt"), "from xclip"));
  // xclip stays behind to serve the selection; it goes when we take it back.
  zxtest::Background writer;
  ASSERT_TRUE(writer.start({"xclip", "-selection", "clipboard", "-i", dir.file("in.txt")}));
  std::string got;
  for (int i = 0; i < 500 && got != "from xclip"; ++i) {
    got = Device::getClipboardString();
    if (got != "from xclip") glfwWaitEventsTimeout(0.01);
  }
  EXPECT_EQ("from xclip", got);
  Device::setClipboardString("");  // let xclip's server go
}

}  // namespace
