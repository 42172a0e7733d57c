/*
 * Checks that a panel gets the same properties whichever of three formats it is read from:
 * FlatBuffers, JSON or the binary node image. Most tests fill a panel through the shared reader,
 * flatten it into one line of text with describePanel and look for an expected fragment in that
 * line. Input comes from layout files on disk, from short inline JSON, or from a table built in
 * memory for combinations the converter does not produce. The reader, loader and converter are
 * singletons, so the fixture destroys them after each test and fetches the reader anew for the
 * next.
 */
#include "engine/editor-support/LayoutReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include <flatbuffers/flatbuffers.h>
#include <rapidjson/document.h>
#include <tinyxml2.h>

#include "engine/2d/Node.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/platform/Director.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine/ui/ScrollView.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fb = studio::fb;
using ge::ui::Layout;
using studio::LayoutReader;

// Holds the .gsb and .bin files the tests load, while kSources holds the .gsd and .json files.
const std::string kLayouts = zxtest::binaryPath(ZX_STUDIO_LAYOUTS);
const std::string kSources = zxtest::sourcePath(ZX_STUDIO_SOURCES);

// Every panel property a reader sets, after the common widget ones.
std::string text(const ge::Size& s) {
  // Sizes and rects are compared as text, so a failure prints both values. std::to_string writes a
  // float with six decimals: 300 by 150 becomes "300.000000x150.000000", and a smaller difference
  // does not show.
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}
std::string text(const ge::Rect& r) {
  return std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + " " + text(r.size);
}

// The widget part comes first and the panel part is appended, starting with a space. Expected
// strings in the tests are fragments of this line, so renaming, reordering or reformatting a field
// here means changing them too.
std::string describePanel(const Layout* p) {
  char line[512];
  const auto& c = p->getBackGroundColor();
  const auto& s = p->getBackGroundStartColor();
  const auto& e = p->getBackGroundEndColor();
  const auto& v = p->getBackGroundColorVector();
  const auto& i = p->getBackGroundImageCapInsets();
  const auto& ic = p->getBackGroundImageColor();
  // snprintf cuts the text at the buffer size instead of overrunning it, so a much longer format
  // needs a larger buffer. The image field is 1 only when the background texture has a width, so a
  // file that could not be loaded shows as image=0.
  std::snprintf(line, sizeof line,
                " clip=%d type=%d single=(%d,%d,%d) start=(%d,%d,%d) end=(%d,%d,%d) bgOpacity=%d "
                "vector=(%g,%g) image=%d scale9=%d insets=(%g,%g,%g,%g) imageRgb=(%d,%d,%d) "
                "imageOpacity=%d layout=%d",
                p->isClippingEnabled(), static_cast<int>(p->getBackGroundColorType()), c.r, c.g,
                c.b, s.r, s.g, s.b, e.r, e.g, e.b, p->getBackGroundColorOpacity(), v.x, v.y,
                p->getBackGroundImageTextureSize().width > 0, p->isBackGroundImageScale9Enabled(),
                i.origin.x, i.origin.y, i.size.width, i.size.height, ic.r, ic.g, ic.b,
                p->getBackGroundImageOpacity(), static_cast<int>(p->getLayoutType()));
  return zxtest::describeWidget(p) + line;
}

class LayoutReaderTest : public zxtest::SceneGraphTest {
 protected:
  // The singletons go before the base class tears down the scene environment. Without these calls,
  // state such as loaded data or converter flags could carry over into the next test.
  void TearDown() override {
    ge::LayoutLoader::destroyInstance();
    LayoutReader::destroyInstance();
    studio::WidgetReader::destroyInstance();
    studio::FlatBuffersSerialize::purge();
    SceneGraphTest::TearDown();
  }
  // A missing child, or one that is not a Layout, records a failure and still returns null, so a
  // caller that goes on to use the panel has to check it first.
  Layout* child(ge::Node* root, const std::string& name) {
    auto* panel = dynamic_cast<Layout*>(root->getChildByName(name));
    EXPECT_NE(panel, nullptr) << name;
    return panel;
  }
  // ASSERT macros work only in functions returning void, so this one records the failure with
  // EXPECT and callers repeat the null check with ASSERT to stop.
  ge::Node* loadPanels() {
    ge::Data data = zxtest::dataOf(zxtest::readAll(kLayouts + "/panels.gsb"));
    ge::Node* root = ge::LayoutLoader::getInstance()->createNode(data);
    EXPECT_NE(root, nullptr);
    return root;
  }
  // Runs when the fixture object is constructed. GoogleTest constructs a new fixture for each
  // test, so the pointer never refers to the instance destroyed by an earlier TearDown.
  LayoutReader* reader = LayoutReader::getInstance();
};

TEST_F(LayoutReaderTest, ConvertedPanelsLoadWithEveryProperty) {
  ge::Node* root = loadPanels();
  ASSERT_NE(root, nullptr);
  // The expected fragments stop after the insets: image colour and image opacity are not compared
  // here, and the layout type has its own check in the loop.
  struct Case {
    const char* name;
    const char* panel;
  } cases[] = {
      {"none",
       " clip=0 type=0 single=(255,255,255) start=(0,0,0) end=(0,0,0) bgOpacity=255 "
       "vector=(0,-0.5) image=0 scale9=0 insets=(0,0,0,0)"},
      {"solid",
       " clip=1 type=1 single=(200,40,20) start=(0,0,0) end=(0,0,0) bgOpacity=255 "
       "vector=(0,-0.5) image=0 scale9=0 insets=(0,0,0,0)"},
      {"gradient",
       " clip=0 type=2 single=(0,0,0) start=(255,0,0) end=(0,0,255) "
       "bgOpacity=255 vector=(0,-1) image=0 scale9=0 insets=(0,0,0,0)"},
      // The background file does not exist: no image, the rest applied.
      {"halfAlpha",
       " clip=0 type=1 single=(0,200,100) start=(0,0,0) end=(0,0,0) "
       "bgOpacity=128 vector=(0,-0.5) image=0 scale9=0 insets=(0,0,0,0)"},
      // The sprite frame is not cached: no image.
      {"frame",
       " clip=0 type=0 single=(0,0,0) start=(0,0,0) end=(0,0,0) bgOpacity=255 "
       "vector=(0,-0.5) image=0 scale9=0 insets=(0,0,0,0)"},
      {"sliced",
       " clip=0 type=0 single=(0,0,0) start=(0,0,0) end=(0,0,0) bgOpacity=255 "
       "vector=(0,-0.5) image=0 scale9=1 insets=(10,10,10,10)"},
      // Insets without the 9-slice flag are not applied.
      {"unsliced",
       " clip=0 type=1 single=(10,20,30) start=(0,0,0) end=(0,0,0) bgOpacity=255 "
       "vector=(0,-0.5) image=0 scale9=0 insets=(0,0,0,0)"},
  };
  for (const Case& c : cases) {
    Layout* panel = child(root, c.name);
    ASSERT_NE(panel, nullptr);
    const std::string dump = describePanel(panel);
    EXPECT_NE(dump.find(c.panel), std::string::npos) << c.name << "\n" << dump;
    EXPECT_EQ(panel->getLayoutType(), Layout::Type::ABSOLUTE) << c.name;
  }
  // The loop above has already stopped the test if one of these children is missing, so they are
  // used without another null check.
  EXPECT_EQ(text(child(root, "sliced")->getContentSize()), text(ge::Size(300, 150)));
  EXPECT_EQ(text(child(root, "unsliced")->getContentSize()), text(ge::Size(120, 80)));
  EXPECT_EQ(child(root, "solid")->getPosition(), ge::Vec2(220, 0));
}

TEST_F(LayoutReaderTest, ConverterListsSpriteSheetsAndStoresNoSliceSizeWithoutTheFlag) {
  const std::string bytes = zxtest::readAll(kLayouts + "/panels.gsb");
  // The layout is a view into bytes, not a copy, so the string has to outlive every pointer taken
  // from it.
  const auto* layout = fb::GetLayoutBinary(bytes.data());
  ASSERT_NE(layout->textures(), nullptr);
  ASSERT_EQ(layout->textures()->size(), 1u);
  EXPECT_EQ(layout->textures()->Get(0)->str(), "swatch.plist");
  for (const fb::NodeTree* node : *layout->nodeTree()->children()) {
    // Nothing verifies this cast at run time. It holds only while the children of the root in
    // panels.gsb are all panels; another widget type added there would be read with the wrong
    // table layout.
    const auto* panel = reinterpret_cast<const fb::PanelOptions*>(node->options()->data());
    const std::string name = panel->widgetOptions()->name()->str();
    ASSERT_NE(panel->scale9Size(), nullptr);
    if (name == "sliced") {
      EXPECT_EQ(panel->scale9Size()->width(), 300);
    } else {
      // The size struct is present even without the flag, but with width 0, so its presence alone
      // does not show that a panel is sliced.
      EXPECT_EQ(panel->scale9Size()->width(), 0) << name;
    }
    ASSERT_NE(panel->backGroundImageData(), nullptr);
    if (name == "frame") {
      EXPECT_EQ(panel->backGroundImageData()->resourceType(), 1);
    }
  }
}

TEST_F(LayoutReaderTest, ResourceTypeOfMarkedSubImageDependsOnSimulatorMode) {
  EXPECT_EQ(reader->getResourceType("Normal"), 0);
  EXPECT_EQ(reader->getResourceType("Default"), 0);
  EXPECT_EQ(reader->getResourceType("PlistSubImage"), 1);
  EXPECT_EQ(reader->getResourceType("MarkedSubImage"), 1);
  // In simulator mode the converter holds the flag while it converts: a panel in a
  // converted source with a marked image is then a file.
  auto* converter = studio::FlatBuffersSerialize::getInstance();
  const std::string source = kSources + "/marked.gsd";
  // The result points into the builder the converter holds, so the builder is deleted only after
  // the last read. The same "MarkedSubImage" that gives 1 above is expected to give 0 here.
  auto* builder = converter->createFlatBuffersWithXMLFileForSimulator(source);
  ASSERT_NE(builder, nullptr);
  const auto* layout = fb::GetLayoutBinary(builder->GetBufferPointer());
  const auto* panel =
      reinterpret_cast<const fb::PanelOptions*>(layout->nodeTree()->options()->data());
  EXPECT_EQ(panel->backGroundImageData()->resourceType(), 0);
  converter->deleteFlatBufferBuilder();
}

// A PanelOptions table built here, for what the converter never writes.
flatbuffers::DetachedBuffer panelTable(bool scale9, bool ignoreSize) {
  flatbuffers::FlatBufferBuilder b;
  const fb::SizeData size(50, 40);
  const fb::ColorData white(255, 255, 255, 255);
  auto name = b.CreateString("p");
  fb::WidgetOptionsBuilder w(b);
  w.add_name(name);
  w.add_size(&size);
  w.add_color(&white);
  w.add_ignoreSize(ignoreSize);
  auto widget = w.Finish();
  auto image = fb::CreateResourceData(b, b.CreateString(""), b.CreateString(""), 0);
  const fb::SizeData scale9Size(300, 20);
  const fb::CapInsets insets(1, 2, 3, 4);
  fb::PanelOptionsBuilder p(b);
  p.add_widgetOptions(widget);
  p.add_backGroundImageData(image);
  p.add_scale9Size(&scale9Size);
  p.add_capInsets(&insets);
  p.add_backGroundScale9Enabled(scale9);
  b.Finish(p.Finish());
  // Hands the finished bytes over to the caller; pointers into the table stay valid only as long
  // as the returned buffer lives.
  return b.Release();
}

// With the 9-slice flag the panel takes 300x20 even if ignoreSize is set. Without it the widget
// size 50x40 is used, although the table still carries a slice size.
TEST_F(LayoutReaderTest, SliceSizeWinsOverIgnoreSize) {
  struct Case {
    bool scale9, ignoreSize;
    ge::Size size;
  } cases[] = {{true, true, {300, 20}},
               {true, false, {300, 20}},
               {false, true, {50, 40}},
               {false, false, {50, 40}}};
  for (const Case& c : cases) {
    auto buffer = panelTable(c.scale9, c.ignoreSize);
    auto* panel = static_cast<Layout*>(
        reader->createNodeWithFlatBuffers(flatbuffers::GetRoot<flatbuffers::Table>(buffer.data())));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(text(panel->getContentSize()), text(c.size)) << c.scale9 << c.ignoreSize;
    // The table stores insets 1, 2, 3, 4, so the height is 4 when the flag applies them and 0 when
    // they are skipped.
    EXPECT_EQ(panel->getBackGroundImageCapInsets().size.height, c.scale9 ? 4 : 0);
  }
}

// Parse copies the strings into the document, so the result does not depend on the text argument,
// which is often a temporary.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

// An empty object makes the reader fall back on its defaults, and these depend on the class of the
// panel: the single colour is (150,200,255) for a plain Layout but (150,150,100) for a PageView.
TEST_F(LayoutReaderTest, JsonDefaultsByPanelClass) {
  struct Case {
    Layout* panel;
    const char* expected;
  } cases[] = {
      {Layout::create(),
       " clip=0 type=1 single=(150,200,255) start=(255,255,255) "
       "end=(150,200,255) bgOpacity=100 vector=(0,-0.5)"},
      {ge::ui::PageView::create(),
       " clip=0 type=1 single=(150,150,100) start=(255,255,255) "
       "end=(255,150,100) bgOpacity=100 vector=(0,-0.5)"},
      {ge::ui::ListView::create(),
       " clip=0 type=1 single=(150,150,255) start=(255,255,255) "
       "end=(150,150,255) bgOpacity=100 vector=(0,-0.5)"},
      {ge::ui::ScrollView::create(),
       " clip=0 type=1 single=(255,150,100) start=(255,255,255) "
       "end=(255,150,100) bgOpacity=100 vector=(0,-0.5)"},
  };
  rapidjson::Document empty = parse("{}");
  for (const Case& c : cases) {
    c.panel->setLayoutType(Layout::Type::VERTICAL);
    // Read back instead of assuming VERTICAL, so the check holds whatever type setLayoutType
    // leaves on each class.
    const Layout::Type before = c.panel->getLayoutType();
    reader->setPropsFromJsonDictionary(c.panel, empty);
    const std::string dump = describePanel(c.panel);
    EXPECT_NE(dump.find(c.expected), std::string::npos) << dump;
    // No "layoutType": the type stays.
    EXPECT_EQ(c.panel->getLayoutType(), before);
  }
}

TEST_F(LayoutReaderTest, JsonSizeInsetsAndLayoutType) {
  Layout* panel = Layout::create();
  // adaptScreen takes precedence over the explicit 5 by 6, so the panel gets the window size.
  reader->setPropsFromJsonDictionary(
      panel, parse(R"({"adaptScreen": true, "width": 5, "height": 6, "layoutType": 2,
                       "capInsetsX": 3, "colorType": "solid"})"));
  EXPECT_EQ(text(panel->getContentSize()), text(ge::Director::getInstance()->getWinSize()));
  EXPECT_EQ(panel->getLayoutType(), Layout::Type::HORIZONTAL);
  // Insets only with the 9-slice flag; a colour type of another JSON type is the default.
  EXPECT_EQ(text(panel->getBackGroundImageCapInsets()), text(ge::Rect(0, 0, 0, 0)));
  EXPECT_EQ(panel->getBackGroundColorType(), Layout::BackGroundColorType::SOLID);

  // The same panel is read again. Without adaptScreen the 5 by 6 now counts, and with the flag on
  // but no inset keys the insets default to (0, 0, 1, 1); the capInsetsX of 3 from the first call
  // leaves no trace.
  reader->setPropsFromJsonDictionary(panel, parse(R"({"backGroundScale9Enable": true,
                                                      "width": 5, "height": 6})"));
  EXPECT_EQ(text(panel->getBackGroundImageCapInsets()), text(ge::Rect(0, 0, 1, 1)));
  EXPECT_EQ(text(panel->getContentSize()), text(ge::Size(5, 6)));
}

// Keeps the file bytes together with the loader that was given a pointer to them. Members are
// destroyed in reverse order, so the loader goes before the bytes.
struct Image {
  explicit Image(std::string b) : bytes(std::move(b)) {}
  std::string bytes;
  studio::BinLoader loader;
  // Has to run before the loader is of use, since it is what reads the buffer. Passing
  // &image.loader and image.root() in one call is fine in either evaluation order: both arguments
  // are complete before the reader starts.
  const studio::stExpBinNode* root() {
    EXPECT_TRUE(
        loader.ReadBinBuff(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    return loader.GetRootNode();
  }
};

TEST_F(LayoutReaderTest, BinaryImageDefaultsAndDeferredValues) {
  // No panel keys: black colours, vector (0, 0), opacity kept, layout type absolute.
  Image empty(zxtest::readAll(kLayouts + "/panel_empty.bin"));
  Layout* panel = Layout::create();
  // Opacity and layout type are set to unusual values first, to tell a kept value from a written
  // one: 77 survives, while VERTICAL is replaced by ABSOLUTE. The JSON reader differs, leaving the
  // layout type alone when its key is absent.
  panel->setBackGroundColorOpacity(77);
  panel->setLayoutType(Layout::Type::VERTICAL);
  reader->setPropsFromBinary(panel, &empty.loader, empty.root());
  EXPECT_NE(describePanel(panel).find(" single=(0,0,0) start=(0,0,0) end=(0,0,0) "
                                      "bgOpacity=77 vector=(0,0)"),
            std::string::npos)
      << describePanel(panel);
  EXPECT_EQ(panel->getLayoutType(), Layout::Type::ABSOLUTE);

  // Insets stored before the 9-slice flag still apply.
  Image late(zxtest::readAll(kLayouts + "/panel_late_flag.bin"));
  Layout* sliced = Layout::create();
  reader->setPropsFromBinary(sliced, &late.loader, late.root());
  EXPECT_EQ(text(sliced->getBackGroundImageCapInsets()), text(ge::Rect(2, 3, 4, 5)));
  EXPECT_EQ(sliced->getLayoutType(), Layout::Type::RELATIVE);
}

TEST_F(LayoutReaderTest, GsbJsonAndBinaryImagesGiveEqualPanels) {
  ge::Node* root = loadPanels();
  ASSERT_NE(root, nullptr);
  for (const std::string name : {"solid", "gradient"}) {
    // The panel from the .gsb file is the reference. Here the whole line is compared, including
    // the common widget part, so the JSON and binary files must agree with it on every described
    // property.
    const std::string expected = describePanel(child(root, name));
    Layout* fromJson = Layout::create();
    reader->setPropsFromJsonDictionary(fromJson,
                                       parse(zxtest::readAll(kSources + "/panel_" + name + ".json")));
    EXPECT_EQ(describePanel(fromJson), expected);
    for (const std::string suffix : {".bin", "_z.bin"}) {
      Image image(zxtest::readAll(kLayouts + "/panel_" + name + suffix));
      // A new panel for each file keeps values set by a previous read from hiding one that this
      // read fails to set.
      Layout* fromBinary = Layout::create();
      reader->setPropsFromBinary(fromBinary, &image.loader, image.root());
      EXPECT_EQ(describePanel(fromBinary), expected) << name << suffix;
    }
  }
}

}  // namespace
