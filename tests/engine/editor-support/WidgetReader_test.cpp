/*
 * Checks that the base widget reader gives a widget the same properties from a binary table, from
 * an XML element converted into such a table and from a JSON object. Further tests pin down what
 * missing, null and out-of-range input turns into, how image names get their folder, and which
 * readers the factory knows once the loaders exist. The reader, the design folder and the loaders
 * are process-wide state, so the tests that touch them reset or destroy them at their end.
 */
#include "engine/editor-support/WidgetReader.h"

#include <gtest/gtest.h>

#include <string>

#include <flatbuffers/flatbuffers.h>
#include <rapidjson/document.h>
#include <tinyxml2.h>

#include "engine/2d/Node.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/ui/LayoutParameter.h"
#include "engine/ui/Widget.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fb = studio::fb;
using ge::ui::Widget;
using studio::WidgetReader;

const std::string kLayouts = zxtest::binaryPath(ZX_STUDIO_LAYOUTS);
const std::string kSources = zxtest::sourcePath(ZX_STUDIO_SOURCES);



// GoogleTest builds a new fixture object for each test, so the reader is fetched again each time,
// in the member initialiser and thus before SetUp. TearDown drops the singleton, which keeps its
// state out of the next test.
class WidgetReaderTest : public zxtest::SceneGraphTest {
 protected:
  void TearDown() override {
    WidgetReader::destroyInstance();
    SceneGraphTest::TearDown();
  }
  WidgetReader* reader = WidgetReader::getInstance();
};

TEST_F(WidgetReaderTest, BinaryXmlAndJsonFormsGiveEqualWidgets) {
  // Binary: the flatc-written table.
  const std::string bytes = zxtest::readAll(kLayouts + "/widget.bin");
  // GetLayoutBinary copies nothing: layout and table point into bytes, which must stay alive and
  // unchanged until the widget is built.
  const auto* layout = fb::GetLayoutBinary(bytes.data());
  const auto* table =
      reinterpret_cast<const flatbuffers::Table*>(layout->nodeTree()->options()->data());
  auto* fromBinary = static_cast<Widget*>(reader->createNodeWithFlatBuffers(table));
  ASSERT_NE(fromBinary, nullptr);

  // XML: the source's element through the reader's conversion.
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.LoadFile((kSources + "/widget.gsd").c_str()), tinyxml2::XML_SUCCESS);
  // The chain dereferences at each step, so the source must have this nesting; a missing element
  // would crash the test instead of failing it.
  const tinyxml2::XMLElement* element = document.RootElement()
                                            ->FirstChildElement("Content")
                                            ->FirstChildElement("Content")
                                            ->FirstChildElement("ObjectData");
  flatbuffers::FlatBufferBuilder builder(1024);
  // The conversion returns an offset inside the builder, and Finish makes it the root, which has
  // to happen before GetBufferPointer. The builder owns the buffer and must outlive the creation
  // of fromXml.
  builder.Finish(reader->createOptionsWithFlatBuffers(element, &builder));
  auto* fromXml = static_cast<Widget*>(reader->createNodeWithFlatBuffers(
      flatbuffers::GetRoot<flatbuffers::Table>(builder.GetBufferPointer())));
  ASSERT_NE(fromXml, nullptr);

  // JSON: the older layout's options object.
  rapidjson::Document json;
  json.Parse(zxtest::readAll(kSources + "/widget_options.json").c_str());
  ASSERT_FALSE(json.HasParseError());
  Widget* fromJson = Widget::create();
  reader->setPropsFromJsonDictionary(fromJson, json);
  reader->setColorPropsFromJsonDictionary(fromJson, json);

  // One literal serves the three forms, so a property that one of them drops shows up as a text
  // difference: tag=5 and z=3 differ from the 0 that a missing number gives.
  const std::string expected =
      "okButton tag=5 action=12 z=3 pos=(12.5,-8) scale=(1.5,0.75) skew=(30,30) "
      "anchor=(0.25,0.75) size=(64,32) visible=1 opacity=100 rgb=(200,100,50) flip=(0,1) touch=1";
  EXPECT_EQ(zxtest::describeWidget(fromBinary), expected);
  EXPECT_EQ(zxtest::describeWidget(fromXml), expected);
  EXPECT_EQ(zxtest::describeWidget(fromJson), expected);
  EXPECT_EQ(fromBinary->getCallbackType(), "Click");
  EXPECT_EQ(fromXml->getCallbackName(), "onOk");
}

TEST_F(WidgetReaderTest, JsonDefaultsAndLayoutParameters) {
  struct Case {
    const char* json;
    const char* name;
    bool visible;
    ge::Vec2 anchor;
    int g;
    int parameterType;  // 0 none, 1 linear, 2 relative
  };
  // A null name counts as missing and gives default. In the third row colorG is absent while its
  // neighbours are set, so green alone falls back to 255. A layoutParameter of type 0 creates no
  // parameter.
  const Case cases[] = {
      {R"({})", "default", true, {0.5f, 0.5f}, 255, 0},
      {R"({"name": null, "visible": false, "anchorPointY": 0.2})", "default", false,
       {0.5f, 0.2f}, 255, 0},
      {R"({"name": "n", "colorR": 1, "colorB": 2, "layoutParameter": {"type": 1}})", "n", true,
       {0.5f, 0.5f}, 255, 1},
      {R"({"layoutParameter": {"type": 2, "relativeName": "r", "marginDown": 4}})", "default",
       true, {0.5f, 0.5f}, 255, 2},
      {R"({"layoutParameter": {"type": 0}})", "default", true, {0.5f, 0.5f}, 255, 0},
  };
  for (const Case& c : cases) {
    rapidjson::Document json;
    json.Parse(c.json);
    Widget* w = Widget::create();
    // Gives the anchor a known start: a row with just anchorPointY 0.2 must end at (0.5, 0.2), so
    // the missing half may not fall to 0.
    w->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    reader->setPropsFromJsonDictionary(w, json);
    reader->setColorPropsFromJsonDictionary(w, json);
    EXPECT_EQ(w->getName(), c.name) << c.json;
    EXPECT_EQ(w->isVisible(), c.visible) << c.json;
    EXPECT_EQ(w->getAnchorPoint(), c.anchor) << c.json;
    EXPECT_EQ(w->getColor().g, c.g) << c.json;
    ge::ui::LayoutParameter* p = w->getLayoutParameter();
    if (c.parameterType == 0) {
      EXPECT_EQ(p, nullptr) << c.json;
    } else if (c.parameterType == 1) {
      EXPECT_NE(dynamic_cast<ge::ui::LinearLayoutParameter*>(p), nullptr) << c.json;
    } else {
      auto* relative = dynamic_cast<ge::ui::RelativeLayoutParameter*>(p);
      ASSERT_NE(relative, nullptr) << c.json;
      EXPECT_EQ(relative->getRelativeName(), "r");
      EXPECT_EQ(relative->getMargin().bottom, 4.0f);
    }
  }
}

// Numbers beyond an int or a float (a layout file is outside input) read as missing;
// those within range as they are, fractions of ints cut toward zero.
TEST_F(WidgetReaderTest, JsonNumbersBeyondTheirTypeReadAsMissing) {
  struct Case {
    const char* json;
    int tag, zOrder;
    float x, scaleX;
  };
  // The rows sit on the edges: -2147483649 is one below the smallest int and reads as 0, while
  // -2147483648 is kept (spelled -2147483647 - 1, since 2147483648 does not fit an int). 3e38
  // still fits a float, 1e39 does not, and 1e-50 rounds to 0. A missing scale reads as 1, the
  // other fields as 0.
  const Case cases[] = {
      {R"({"tag": 3.33e36, "ZOrder": -1e300, "x": 1e39, "scaleX": -1e300})", 0, 0, 0, 1},
      {R"({"tag": 3000000000, "ZOrder": -2147483649, "x": 3e38, "scaleX": 2.5})", 0, 0, 3e38f, 2.5f},
      {R"({"tag": 2147483647, "ZOrder": -2147483648, "x": -7.5, "scaleX": 0})", 2147483647,
       -2147483647 - 1, -7.5f, 0},
      {R"({"tag": 12.9, "ZOrder": 18446744073709551615, "x": 1e-50, "scaleX": -3.7})", 12, 0, 0,
       -3.7f},
      {R"({"tag": -12.9, "ZOrder": 9007199254740993, "x": 0, "scaleX": 1})", -12, 0, 0, 1},
  };
  for (const Case& c : cases) {
    rapidjson::Document json;
    json.Parse(c.json);
    ASSERT_FALSE(json.HasParseError()) << c.json;
    Widget* w = Widget::create();
    reader->setPropsFromJsonDictionary(w, json);
    EXPECT_EQ(c.tag, w->getTag()) << c.json;
    EXPECT_EQ(c.zOrder, w->getLocalZOrder()) << c.json;
    EXPECT_FLOAT_EQ(c.x, w->getPositionX()) << c.json;
    EXPECT_FLOAT_EQ(c.scaleX, w->getScaleX()) << c.json;
  }
}

TEST_F(WidgetReaderTest, BinaryTableWithoutStructsStillSwitchesToLayoutComponentMode) {
  flatbuffers::FlatBufferBuilder b(1024);
  b.Finish(fb::CreateWidgetOptionsDirect(b, "w"));
  Widget* w = Widget::create();
  w->setScale(2.0f);
  reader->setPropsWithFlatBuffers(w, flatbuffers::GetRoot<flatbuffers::Table>(b.GetBufferPointer()));
  EXPECT_EQ(w->getName(), "w");
  EXPECT_EQ(w->getScaleX(), 2.0f);  // no scale struct: left alone
  EXPECT_EQ(w->getAnchorPoint(), ge::Vec2(0, 0));
  EXPECT_EQ(w->getCallbackType(), "");
  // Other nodes are not widgets: nothing happens to them.
  ge::Node* node = ge::Node::create();
  reader->setPropsWithFlatBuffers(node, flatbuffers::GetRoot<flatbuffers::Table>(b.GetBufferPointer()));
  // The table carries the name w, so an empty name shows that the reader did not apply it.
  EXPECT_EQ(node->getName(), "");
}

TEST_F(WidgetReaderTest, ImageNamesTakeTheDesignFolderForFiles) {
  using Type = Widget::TextureResType;
  // The folder is state of the GUIReader singleton, which the fixture does not destroy, so the
  // last line clears it. The loop uses EXPECT because an ASSERT would return early and leave the
  // folder set for later tests.
  studio::GUIReader::getInstance()->setFilePath("design/");
  const auto other = static_cast<Type>(2);
  struct Row {
    const char* json;
    Type type;
    const char* fromJson;
    const char* fromText;  // the same "path" text through the text form
  };
  // The two forms differ for an empty LOCAL name: JSON gives the bare folder, text gives an empty
  // string. PLIST names get no folder, and the type cast from 2 gives an empty result in both.
  const Row rows[] = {
      {R"({"path":"a.png"})", Type::LOCAL, "design/a.png", "design/a.png"},
      {R"({"path":""})", Type::LOCAL, "design/", ""},
      {R"({"path":null})", Type::LOCAL, "design/", ""},
      {R"({})", Type::LOCAL, "design/", ""},
      {R"({"path":"f.png"})", Type::PLIST, "f.png", "f.png"},
      {R"({"path":""})", Type::PLIST, "", ""},
      {R"({"path":"a.png"})", other, "", ""},
  };
  for (const Row& row : rows) {
    rapidjson::Document d;
    d.Parse(row.json);
    EXPECT_EQ(reader->getResourcePath(d, "path", row.type), row.fromJson) << row.json;
    // Turns a missing or null member into empty text; HasMember has to come first, because
    // rapidjson asserts on indexing an absent name.
    const std::string text = d.HasMember("path") && d["path"].IsString() ? d["path"].GetString() : "";
    EXPECT_EQ(reader->getResourcePath(text, row.type), row.fromText) << row.json;
  }
  studio::GUIReader::getInstance()->setFilePath("");
}

TEST_F(WidgetReaderTest, NoLoaderRegistersTheBaseReader) {
  auto* factory = ge::ObjectFactory::getInstance();
  // Removes a registration left by earlier code, so that a later hit could come only from the
  // three singletons below, which are destroyed first so that their construction runs again.
  factory->unregisterType("WidgetReader");
  ge::LayoutLoader::destroyInstance();
  ge::LayoutLoader::getInstance();
  studio::FlatBuffersSerialize::purge();
  studio::FlatBuffersSerialize::getInstance();
  studio::GUIReader::destroyInstance();
  studio::GUIReader::getInstance();
  EXPECT_EQ(factory->createObject("WidgetReader"), nullptr);
  // The derived readers are there, and reach the base through its instance.
  EXPECT_NE(factory->createObject("CheckBoxReader"), nullptr);
  EXPECT_NE(factory->createObject("ImageViewReader"), nullptr);
  EXPECT_EQ(WidgetReader::getInstance(), reader);
  studio::GUIReader::destroyInstance();
  studio::FlatBuffersSerialize::purge();
  ge::LayoutLoader::destroyInstance();
}

}  // namespace
