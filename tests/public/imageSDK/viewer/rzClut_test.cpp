/*
 * Checks how pixel values become colour indices and how colour tables, label colours and window
 * presets are supplied. A value range, rescale, ramp and window together determine a lookup table,
 * which the tests compare with an independent formula or with indices worked out by hand. Window
 * changes also post a text as message 9097, which the fixture gathers in texts_; it arrives only
 * when frames are run by drain. Since those frames also empty the autorelease pool, a table used
 * after a drain must be retained first.
 */
#include "public/imageSDK/viewer/rzClut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/FileUtils.h"
#include "public/imageSDK/viewer/rzWindowPresets.h"
#include "rzTestSupport.h"
#include "rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;

// The index a value should get, written from the ramp definitions.
int expectedIndex(double v, double width, double centre, int ramp) {
  // t is the value's place in the window, 0 at the lower edge and 1 at the upper. With 400 / 40
  // the lower edge is -160, so the value 40 gives t = 200 / 400 = 0.5.
  const double lower = centre - width / 2.0;
  double t = (v - lower) / width;
  double e;
  if (ramp == kRampLinear) {
    e = 255.0 * t;
  } else {
    // The logarithmic ramps are cut off before the formula: far below the window 1 + 9t would be
    // zero or negative and have no logarithm.
    if (t <= 0.0) return 0;
    if (t >= 1.0) return 255;
    // 1 + 9t runs from 1 to 10, so its logarithm runs from 0 to 1. The inverse ramp is the same
    // curve turned end for end, steep near the top instead of near the bottom.
    e = ramp == kRampLog10 ? 255.0 * std::log10(1.0 + 9.0 * t)
                           : 255.0 * (1.0 - std::log10(1.0 + 9.0 * (1.0 - t)));
  }
  if (e <= 0.0) return 0;
  if (e >= 255.0) return 255;
  // The fraction is dropped, not rounded: 127.5 becomes 127. Many of the fixed indices below
  // depend on this.
  return static_cast<int>(e);
}

class ClutTest : public rztest::MainLoopTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, before observer_ is used for the registration.
    MainLoopTest::SetUp();
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        observer_, nullptr,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) { texts_.push_back(d->getString()); },
        9097, nullptr);
    // The property lists below are named by relative paths, which are looked up from this folder.
    ge::FileUtils::getInstance()->addSearchPath(rztest::resourceRoot(), true);
  }
  std::vector<std::string> texts_;
};

TEST_F(ClutTest, WindowLookupAtTheRangeEndsAndAcrossTheRamps) {
  static const struct {
    int type;
    float width, centre;
    int ramp;
  } cases[] = {
      {kPixelInt16, 400, 40, kRampLinear},       {kPixelInt16, 400, 40, kRampLog10},
      {kPixelInt16, 400, 40, kRampInverseLog10}, {kPixelUInt8, 100, 60, kRampLinear},
      {kPixelUInt8, 255, 127.5f, kRampLog10},    {kPixelUInt16, 2000, 1000, kRampInverseLog10},
      {kPixelFloat, 1, 0.5f, kRampLinear},  // float slices use the 0..65535 range
      {kPixelInt16, 0, 100, kRampLinear},   // zero width: a step at the centre
  };
  for (const auto& c : cases) {
    rzClut* clut = rzClut::create();
    clut->setValueRange(c.type);
    clut->setRampMode(c.ramp);
    clut->setWindowF(c.width, c.centre);
    clut->buildLookupTable();
    const int lo = clut->getRangeMinimum(), hi = clut->getRangeMaximum();
    EXPECT_EQ(lo, c.type == kPixelInt16 ? -32768 : 0);
    EXPECT_EQ(hi, c.type == kPixelUInt8 ? 255 : (c.type == kPixelInt16 ? 32767 : 65535));
    const uint8_t* lut = clut->getLookupTable();
    // Every window in the table lies within its value range, so the first entry must be fully dark
    // and the last fully bright, whatever the ramp.
    EXPECT_EQ(lut[0], 0) << c.type << " " << c.ramp;
    EXPECT_EQ(lut[hi - lo], 255) << c.type << " " << c.ramp;
    // The same floor of 1e-6 avoids a division by zero. For the window 0 / 100 it gives 0 up to
    // 99, 127 at exactly 100 and 255 from 101.
    const double w = c.width > 1e-6 ? c.width : 1e-6;
    // Ranges of 16 bits are sampled at every seventh value, 8 bit ranges in full.
    for (int v = lo; v <= hi; v += (hi - lo > 1000 ? 7 : 1))
      ASSERT_EQ(lut[v - lo], expectedIndex(v, w, c.centre, c.ramp))
          << "type " << c.type << " ramp " << c.ramp << " window " << c.width << "/" << c.centre
          << " value " << v;
  }
}

TEST_F(ClutTest, KnownIndicesOfTheCtWindow) {
  rzClut* clut = rzClut::create();
  clut->setValueRange(kPixelInt16);
  clut->setWindow(400, 40);
  // The table starts at the smallest value, -32768. Moving the pointer to the entry for 0 lets
  // signed pixel values be used as the index.
  const uint8_t* lut = clut->getLookupTable() + 32768;
  EXPECT_EQ(lut[-160], 0);
  EXPECT_EQ(lut[40], 127);  // 200 / 400 x 255 = 127.5
  EXPECT_EQ(lut[240], 255);
  clut->setRampMode(kRampLog10);
  // A ramp change rebuilds the table at once in the default mode, so the pointer is fetched again
  // instead of relying on the old one.
  lut = clut->getLookupTable() + 32768;
  EXPECT_EQ(lut[40], 188);  // 255 x log10(5.5)
  clut->setRampMode(kRampInverseLog10);
  lut = clut->getLookupTable() + 32768;
  EXPECT_EQ(lut[40], 66);  // 255 x (1 - log10(5.5))
  clut->setRampMode(7);    // not a ramp: ignored
  EXPECT_EQ(clut->getRampMode(), kRampInverseLog10);
}

TEST_F(ClutTest, RescaledValuesAreWindowedInOutputUnits) {
  // Stored value s shows at the index of s x slope + intercept; the window text stays in
  // output units.
  static const struct {
    int type;
    float slope, intercept, width, centre;
  } cases[] = {
      {kPixelUInt16, 1, -1024, 400, 40},  // CT stored as Hounsfield + 1024
      {kPixelInt16, 2, -1000, 1500, -600},
      {kPixelUInt16, 0.5f, 0, 1000, 500},
      {kPixelInt16, -1, 0, 200, 0},  // inverted rescale
  };
  for (const auto& c : cases) {
    rzClut* clut = rzClut::create();
    clut->setValueRange(c.type);
    clut->setRescale(c.slope, c.intercept);
    clut->setWindowF(c.width, c.centre);
    const uint8_t* lut = clut->getLookupTable();
    for (int s : {0, 24, 174, 500, 1064, 1264, 2000, 4095}) {
      // Signed types also get negative stored values, from -2000 to 2095.
      const int stored = c.type == kPixelInt16 ? s - 2000 : s;
      // The table is indexed by the stored value, with the rescale already worked into it. For
      // slope 1 and intercept -1024, stored 1064 means 40, the centre of the window, and gives
      // 127.
      EXPECT_EQ(lut[stored - clut->getRangeMinimum()],
                expectedIndex(stored * static_cast<double>(c.slope) + c.intercept, c.width,
                              c.centre, kRampLinear))
          << c.slope << " " << c.intercept << " stored " << stored;
    }
    float w = 0, ctr = 0;
    clut->getStoredWindow(&w, &ctr);
    // The width is divided by the slope's size, so an inverted rescale still has a positive width.
    // Slope 2 and intercept -1000 turn 1500 / -600 into a stored window of 750 / 200.
    EXPECT_FLOAT_EQ(w, c.width / std::fabs(c.slope));
    EXPECT_FLOAT_EQ(ctr, (c.centre - c.intercept) / c.slope);
  }
  // Air and soft tissue of a CT at 400 / 40: black and mid-grey.
  rzClut* ct = rzClut::create();
  ct->retain();  // frames drain the autorelease pool
  ct->setValueRange(kPixelUInt16);
  ct->setRescale(1, -1024);
  drain();  // the texts of the tables above
  // Earlier texts are delivered and thrown away here, so that the count of 1 below belongs to the
  // next window change alone.
  texts_.clear();
  ct->setWindowF(400, 40);
  // Stored 24 is 24 - 1024 = -1000, far below the window's lower edge of -160.
  EXPECT_EQ(ct->getLookupTable()[24], 0);
  EXPECT_EQ(ct->getLookupTable()[1064], 127);
  drain();
  ASSERT_EQ(texts_.size(), 1u);
  EXPECT_EQ(texts_[0], "{\"ww\":\"400\",\"wl\":\"40\"}") << "the text stays in output units";
  // A slope of 0 counts as 1.
  ct->setRescale(0, 0);
  EXPECT_FLOAT_EQ(ct->getRescaleSlope(), 1.0f);
  ct->release();
}

TEST_F(ClutTest, DeferredRebuildWaitsForBuildLookupTable) {
  rzClut* clut = rzClut::create();
  clut->setImmediateRebuild(false);
  clut->setValueRange(kPixelUInt8);
  // With immediate rebuilding off, the new value range also needs this call before the table can
  // be read.
  clut->buildLookupTable();
  clut->setWindow(10, 100);
  // The window 256 / 128 starts at 0, so 100 / 256 x 255 = 99.6 gives 99.
  EXPECT_EQ(clut->getLookupTable()[100], 99);  // still the 256/128 window
  clut->buildLookupTable();
  EXPECT_EQ(clut->getLookupTable()[100], 127);  // (100 - 95) / 10 x 255 = 127.5
  EXPECT_EQ(clut->getLookupTable()[96], 25);
}

TEST_F(ClutTest, ColoursArePackedWithTheirIndexAsAlpha) {
  rzClut* clut = rzClut::create();
  unsigned char rgb[768], back[768];
  // Steps of 7, wrapping at 256, make neighbouring bytes differ, so swapped channels or shifted
  // entries are noticed.
  for (int i = 0; i < 768; ++i) rgb[i] = static_cast<unsigned char>(i * 7);
  clut->setColors(rgb);
  clut->getColors(back);
  EXPECT_EQ(0, std::memcmp(rgb, back, 768));
  // Red is in the top byte and the index in the lowest. Entry 10 holds 210, 217 and 224, so it
  // packs to 0xD2D9E00A.
  EXPECT_EQ(clut->getEntry(10),
            (uint32_t(rgb[30]) << 24) | (uint32_t(rgb[31]) << 16) | (uint32_t(rgb[32]) << 8) | 10u);
}

TEST_F(ClutTest, WindowChangesPostOneWindowTextToTheScope) {
  rzClut* clut = rzClut::create();
  clut->retain();  // frames drain the autorelease pool
  rztest::Probe* scope = new rztest::Probe();
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      observer_, scope,
      [this](ge::Ref*, int, KyUI::KyNotificationData* d) {
        texts_.push_back("scoped " + d->getString());
      },
      9097, nullptr);
  clut->setScope(scope);
  clut->setWindow(300, 20);
  clut->setWindowF(400.0f, 40.0f);  // replaces the pending text
  drain();
  // Exactly one text also shows that the fixture's observer, registered without a scope, does not
  // receive a text posted to a scope.
  ASSERT_EQ(texts_.size(), 1u);
  EXPECT_EQ(texts_[0], "scoped {\"ww\":\"400\",\"wl\":\"40\"}");
  clut->setWindowF(2.5f, 0.5f);
  drain();
  ASSERT_EQ(texts_.size(), 2u);
  EXPECT_EQ(texts_[1], "scoped {\"ww\":\"2.5\",\"wl\":\"0.5\"}");
  int w, c;
  clut->getWindow(&w, &c);
  // The integer form drops the fraction, 2.5 to 2 and 0.5 to 0, while the posted text keeps it.
  EXPECT_EQ(w, 2);
  EXPECT_EQ(c, 0);
  // The observer is registered with the scope pointer and its callback uses this fixture, so it
  // goes before the scope is released.
  KyUI::KyNotificationCenter::getInstance()->removeObserver(observer_);
  scope->release();
  clut->release();
}

TEST_F(ClutTest, ColourTablePropertyLists) {
  // The reader hands over a buffer that the caller must give back with free, not delete. A null
  // result needs no special care, as unique_ptr does not call its deleter then.
  struct Freer {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  using Table = std::unique_ptr<unsigned char, Freer>;
  Table inverse(rzClut::readClutPlist("bwInverse.plist"));
  Table plain(rzClut::readClutPlist("noClut.plist"));
  ASSERT_TRUE(inverse && plain);
  for (int i = 0; i < 256; ++i) {
    // Colours are stored as red, green, blue triples, so colour i starts at 3i and the last one at
    // 765.
    EXPECT_EQ(inverse.get()[3 * i + 1], 255 - i);
    EXPECT_EQ(plain.get()[3 * i + 2], i);
  }
  // The generated tables: black at 0, their brightest colour at 255.
  for (const char* name :
       {"imageSDK/HotMetal.plist", "imageSDK/GEcolor.plist", "imageSDK/Perfusion.plist"}) {
    Table t(rzClut::readClutPlist(name));
    ASSERT_TRUE(t) << name;
    EXPECT_EQ(t.get()[0] + t.get()[1] + t.get()[2], 0) << name;
    EXPECT_GT(t.get()[765] + t.get()[766] + t.get()[767], 200) << name;
  }
  Table hot(rzClut::readClutPlist("imageSDK/HotMetal.plist"));
  EXPECT_EQ(hot.get()[3 * 255], 255);
  EXPECT_EQ(hot.get()[3 * 255 + 2], 255);  // white at the top
  EXPECT_EQ(hot.get()[3 * 85 + 1], 0);     // pure red a third of the way
  EXPECT_EQ(rzClut::readClutPlist("imageSDK/NoSuchTable.plist"), nullptr);
  EXPECT_EQ(rzClut::readClutPlist(""), nullptr);

  // A table with a short array is refused.
  std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
  for (const char* key : {"Red", "Green", "Blue"}) {
    text += std::string("<key>") + key + "</key><array>";
    // Only the blue array is one entry short. Red and green are complete, so the refusal must come
    // from checking each channel's length.
    for (int i = 0; i < (std::string(key) == "Blue" ? 255 : 256); ++i)
      text += "<integer>1</integer>";
    text += "</array>";
  }
  text += "</dict></plist>";
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("short.plist"), text));
  EXPECT_EQ(rzClut::readClutPlist(dir.file("short.plist")), nullptr);
}

TEST_F(ClutTest, LabelColoursAreTransparentAtZeroAndIndexedDirectly) {
  rzClutForLabel* labels = rzClutForLabel::create();
  EXPECT_EQ(labels->getEntry(0) & 0xff, 0u);
  // Label alpha is a fixed 128, unlike the window tables above, where the alpha byte carries the
  // index.
  for (int i = 1; i < 256; ++i) EXPECT_EQ(labels->getEntry(i) & 0xff, 128u) << i;
  // The shift drops the alpha byte, leaving only the colours to compare.
  EXPECT_NE(labels->getEntry(1) >> 8, labels->getEntry(2) >> 8);
  labels->highlight(3);
  // Highlighting copies the chosen label's colour into entry 255.
  EXPECT_EQ(labels->getEntry(255), labels->getEntry(3));
  labels->setValueRange(kPixelUInt8);
  labels->setWindow(10, 200);  // the window does not apply to labels
  for (int v = 0; v < 256; ++v) EXPECT_EQ(labels->getLookupTable()[v], v);
}

TEST(WindowPresets, ByModality) {
  std::vector<rzWindowPreset> list;
  static const struct {
    int modality;
    size_t count;
    const char* first;
    // Modalities 3 and 7 share one general list; 0 and 1 have lists of their own.
    float width, level;
  } cases[] = {{0, 9, "Chest   (Num 1)", 400, 40},
               {1, 6, "10K", 10000, 5000},
               {3, 8, "20/40", 40, 20},
               {7, 8, "20/40", 40, 20}};
  for (const auto& c : cases) {
    fillWindowPresets(c.modality, &list);
    fillWindowPresets(c.modality, &list);  // refilling leaves one copy
    ASSERT_EQ(list.size(), c.count) << c.modality;
    EXPECT_EQ(list[0].name, c.first);
    EXPECT_EQ(list[0].width, c.width);
    EXPECT_EQ(list[0].level, c.level);
  }
  fillWindowPresets(0, &list);
  EXPECT_EQ(list[5].name, "Abdomen (Num 6)");
  // A soft-tissue window, not the lung window.
  EXPECT_EQ(list[5].level, 40);
  EXPECT_EQ(list[5].width, 400);
}

// Every row of the three tables: name, level and width in order (the abdomen row as above).
TEST(WindowPresets, EveryRowOfEachTable) {
  struct Row {
    const char* name;
    // Level comes before width here, the reverse of the case table in the test above. Swapped
    // numbers would still compile.
    float level, width;
  };
  const std::vector<Row> ct = {{"Chest   (Num 1)", 40, 400},  {"Lung    (Num 2)", -600, 1500},
                               {"Bone    (Num 3)", 480, 2500}, {"Liver   (Num 4)", 90, 150},
                               {"Brain   (Num 5)", 40, 80},    {"Abdomen (Num 6)", 40, 400},
                               {"Vessel  (Num 7)", 40, 500},   {"Spine   (Num 8)", 700, 4000},
                               {"Angio   (Num 9)", 300, 600}};
  const std::vector<Row> pt = {{"10K", 5000, 10000},   {"20K", 10000, 20000},   {"40K", 20000, 40000},
                               {"80K", 40000, 80000},  {"160K", 80000, 160000}, {"320K", 160000, 320000}};
  const std::vector<Row> other = {{"20/40", 20, 40},         {"40/80", 40, 80},       {"80/160", 80, 160},
                                  {"160/320", 160, 320},     {"320/640", 320, 640},   {"640/1280", 640, 1280},
                                  {"1280/2560", 1280, 2560}, {"2560/5120", 2560, 5120}};
  const std::pair<int, const std::vector<Row>*> tables[] = {{0, &ct}, {1, &pt}, {2, &other}};
  for (const auto& table : tables) {
    std::vector<rzWindowPreset> list;
    fillWindowPresets(table.first, &list);
    // The sizes must agree before the loop, because i indexes both lists.
    ASSERT_EQ(table.second->size(), list.size()) << table.first;
    for (size_t i = 0; i < list.size(); ++i) {
      const Row& want = (*table.second)[i];
      EXPECT_EQ(want.name, list[i].name) << table.first << " row " << i;
      EXPECT_EQ(want.level, list[i].level) << want.name;
      EXPECT_EQ(want.width, list[i].width) << want.name;
    }
  }
}

}  // namespace
