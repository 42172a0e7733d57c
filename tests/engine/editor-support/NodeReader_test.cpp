/*
 * Exercises two layout readers in both directions: an XML element is turned into a FlatBuffers
 * table, and the table is then applied to a live node. Converted does the first half and owns the
 * buffer, so a test can check the raw fields through options() or hand table() to
 * setPropsWithFlatBuffers(). Both readers are shared instances that the fixture destroys after
 * each test, so no reader state passes from one test to the next.
 */
#include "engine/editor-support/NodeReader.h"

#include <gtest/gtest.h>

#include <string>

#include <flatbuffers/flatbuffers.h>
#include <tinyxml2.h>

#include "engine/2d/Node.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/ProjectNodeReader.h"
#include "engine/ui/LayoutComponent.h"
#include "tests/engine/2d/SceneGraphFixture.h"

namespace {

namespace fb = studio::fb;
using studio::NodeReader;

// Converts one XML element with a reader and keeps the finished buffer.
struct Converted {
  Converted(studio::NodeReaderProtocol* reader, const std::string& xml) {
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    auto offset = reader->createOptionsWithFlatBuffers(document.RootElement(), &builder);
    // Finish() records which table is the root. GetRoot() in the accessors below follows that
    // record, so it has to come before any read.
    builder.Finish(offset);
  }
  // The untyped view that setPropsWithFlatBuffers() takes. It points into the builder's memory, so
  // it is valid only while this object lives.
  const flatbuffers::Table* table() const {
    return flatbuffers::GetRoot<flatbuffers::Table>(builder.GetBufferPointer());
  }
  // Fits only a reader whose root table is WidgetOptions. The project reader's root is
  // ProjectNodeOptions, which is why its test calls GetRoot() itself.
  const fb::WidgetOptions* options() const {
    return flatbuffers::GetRoot<fb::WidgetOptions>(builder.GetBufferPointer());
  }
  tinyxml2::XMLDocument document;
  flatbuffers::FlatBufferBuilder builder{1024};
};

class NodeReaderTest : public zxtest::SceneGraphTest {
 protected:
  void TearDown() override {
    NodeReader::destroyInstance();
    studio::ProjectNodeReader::destroyInstance();
    SceneGraphTest::TearDown();
  }
  // Fetched anew for each test, because gtest constructs a new fixture every time. A pointer kept
  // across tests would dangle after destroyInstance().
  NodeReader* reader = NodeReader::getInstance();
};

TEST_F(NodeReaderTest, BareElementGivesTheStartValues) {
  Converted c(reader, "<AbstractNodeData/>");
  const fb::WidgetOptions* o = c.options();
  ASSERT_NE(o->name(), nullptr);
  EXPECT_EQ(o->name()->str(), "");
  EXPECT_EQ(o->frameEvent()->str(), "");
  EXPECT_EQ(o->customProperty()->str(), "");
  // Null here means the field was never written, unlike the three strings above, which are present
  // but empty.
  EXPECT_EQ(o->callBackType(), nullptr);
  EXPECT_TRUE(o->visible());
  EXPECT_EQ(o->alpha(), 255);
  EXPECT_EQ(o->scale()->scaleX(), 1.0f);
  EXPECT_EQ(o->anchorPoint()->x(), 0.0f);
  EXPECT_EQ(o->color()->a(), 255);
  EXPECT_EQ(o->color()->b(), 255);
  EXPECT_EQ(o->size()->width(), 0.0f);
  ASSERT_NE(o->layoutComponent(), nullptr);
  EXPECT_EQ(o->layoutComponent()->horizontalEdge()->str(), "");

  // Applying it: the anchor (0, 0) differs from (0.5, 0.5) and is set; scale 1 and
  // opacity 255 leave what the node had.
  ge::Node* node = ge::Node::create();
  // The node starts with values unlike those in the table (scale 3 against 1, opacity 10 against
  // 255), so a needless write by the reader would show.
  node->setScale(3.0f);
  node->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
  node->setOpacity(10);
  reader->setPropsWithFlatBuffers(node, c.table());
  EXPECT_EQ(node->getScaleX(), 3.0f);
  EXPECT_EQ(node->getAnchorPoint(), ge::Vec2(0, 0));
  EXPECT_EQ(node->getOpacity(), 10);
  EXPECT_TRUE(node->isCascadeColorEnabled());
  EXPECT_TRUE(node->isCascadeOpacityEnabled());
}

// Pins how attribute text becomes field values, including the texts that are ignored, cut short or
// wrapped to a byte.
TEST_F(NodeReaderTest, AttributeRules) {
  struct Case {
    const char* xml;
    bool visible;
    int alpha;
    float skewX;
    int r, g, b, a;
  };
  // "Visible" has no effect; "VisibleForFrame" decides, and any text but "True" hides. Channels
  // wrap to a byte: alpha 300 becomes 300 - 256 = 44 and R 266 becomes 10. Numbers are read up to
  // the first bad character, so "12.5xyz" gives 12.5 and "x" gives 0. A CColor element changes
  // just the channels it names; the others stay 255.
  const Case cases[] = {
      {R"(<N Visible="False"/>)", true, 255, 0, 255, 255, 255, 255},
      {R"(<N VisibleForFrame="False"/>)", false, 255, 0, 255, 255, 255, 255},
      {R"(<N VisibleForFrame="true"/>)", false, 255, 0, 255, 255, 255, 255},
      {R"(<N Rotation="45"/>)", true, 255, 0, 255, 255, 255, 255},
      {R"(<N Alpha="300" RotationSkewX="12.5xyz"/>)", true, 44, 12.5f, 255, 255, 255, 255},
      {R"(<N><CColor R="10"/></N>)", true, 255, 0, 10, 255, 255, 255},
      {R"(<N><CColor A="7" R="266" G="x" B="3"/></N>)", true, 255, 0, 10, 0, 3, 7},
  };
  for (const Case& c : cases) {
    Converted conv(reader, c.xml);
    const fb::WidgetOptions* o = conv.options();
    EXPECT_EQ(o->visible(), c.visible) << c.xml;
    EXPECT_EQ(o->alpha(), c.alpha) << c.xml;
    EXPECT_EQ(o->rotationSkew()->rotationSkewX(), c.skewX) << c.xml;
    EXPECT_EQ(o->color()->r(), c.r) << c.xml;
    EXPECT_EQ(o->color()->g(), c.g) << c.xml;
    EXPECT_EQ(o->color()->b(), c.b) << c.xml;
    EXPECT_EQ(o->color()->a(), c.a) << c.xml;
  }
  Converted later(reader, R"(<N Tag="1" ZOrder="-4" ActionTag="99" UserData="u" FrameEvent="e"/>)");
  EXPECT_EQ(later.options()->tag(), 1);
  EXPECT_EQ(later.options()->zOrder(), -4);
  EXPECT_EQ(later.options()->actionTag(), 99);
  EXPECT_EQ(later.options()->customProperty()->str(), "u");
  EXPECT_EQ(later.options()->frameEvent()->str(), "e");
}

// The comparison is case-sensitive: "true" counts as false, so FlipX stays off while FlipY goes
// on.
TEST_F(NodeReaderTest, FlagsNeedTheExactTrue) {
  Converted c(reader, R"(<N FlipX="true" FlipY="True" TouchEnable="True" CallBackType="Click"/>)");
  EXPECT_FALSE(c.options()->flipX());
  EXPECT_TRUE(c.options()->flipY());
  EXPECT_TRUE(c.options()->touchEnabled());
  EXPECT_EQ(c.options()->callBackType(), nullptr);  // only widget readers take callbacks
}

TEST_F(NodeReaderTest, EdgeComesAfterPercentAndSwitchesItOff) {
  // Both axes ask for percent positioning, but only the horizontal edge word is one the reader
  // knows. X therefore ends with an edge and no percent, while Y keeps its percent of 0.25.
  Converted c(reader, R"(<N PositionPercentXEnabled="True" PositionPercentYEnabled="True"
      HorizontalEdge="LeftEdge" VerticalEdge="Left" TopMargin="3"><PrePosition X="0.5" Y="0.25"/>
      <PreSize X="0.1" Y="0.2"/></N>)");
  ge::Node* node = ge::Node::create();
  reader->setPropsWithFlatBuffers(node, c.table());
  // The node was created without this component, so finding it shows that the reader added it. A
  // null result stays null through the cast and is caught by the assertion.
  auto* lc = static_cast<ge::ui::LayoutComponent*>(
      node->getComponent(ge::ui::LayoutComponent::kName));
  ASSERT_NE(lc, nullptr);
  EXPECT_EQ(lc->getHorizontalEdge(), ge::ui::LayoutComponent::HorizontalEdge::Left);
  EXPECT_FALSE(lc->isPositionPercentXEnabled());
  EXPECT_EQ(lc->getVerticalEdge(), ge::ui::LayoutComponent::VerticalEdge::None);  // "Left"
  EXPECT_TRUE(lc->isPositionPercentYEnabled());
  EXPECT_FLOAT_EQ(lc->getPositionPercentY(), 0.25f);
  EXPECT_FLOAT_EQ(lc->getPercentWidth(), 0.1f);
  EXPECT_EQ(lc->getTopMargin(), 3.0f);

  // A table without a layout component adds none.
  flatbuffers::FlatBufferBuilder b(1024);
  // Built by hand because the converter writes a layout component even for a bare element, as the
  // first test shows. Only the name is set here.
  b.Finish(fb::CreateWidgetOptionsDirect(b, "bare"));
  ge::Node* bare = ge::Node::create();
  reader->setPropsWithFlatBuffers(bare, flatbuffers::GetRoot<flatbuffers::Table>(b.GetBufferPointer()));
  EXPECT_EQ(bare->getName(), "bare");
  EXPECT_EQ(bare->getComponent(ge::ui::LayoutComponent::kName), nullptr);
}

// Covers how the project reader rewrites the nested file's extension to ".gsb" and which speeds
// end up in the buffer.
TEST_F(NodeReaderTest, NestedLayoutPathAndSpeed) {
  studio::ProjectNodeReader* project = studio::ProjectNodeReader::getInstance();
  struct Case {
    const char* xml;
    const char* file;
    float speed;
    bool speedWritten;
  };
  // The path is cut at its last dot, wherever that is: "ui.v2/inner.gsd" loses ".gsd", but
  // "dir.v2/file" is cut inside the directory name and gives "dir.gsb". With no dot the extension
  // is just appended. Of two FileData elements the last one wins. A missing speed gives 1, and a
  // text that is no number gives 0.
  const Case cases[] = {
      {R"(<N><FileData Path="ui/inner.gsd"/></N>)", "ui/inner.gsb", 1.0f, true},
      {R"(<N><FileData Path="ui.v2/inner.gsd"/></N>)", "ui.v2/inner.gsb", 1.0f, true},
      {R"(<N InnerActionSpeed="0"><FileData Path="noext"/></N>)", "noext.gsb", 0.0f, false},
      {R"(<N InnerActionSpeed="fast"><FileData Path="dir.v2/file"/></N>)", "dir.gsb", 0.0f, false},
      {R"(<N InnerActionSpeed="2.5"><FileData Path="a.gsd"/><FileData Path="b.csd"/></N>)",
       "b.gsb", 2.5f, true},
      {R"(<N/>)", "", 1.0f, true},
  };
  for (const Case& c : cases) {
    Converted conv(project, c.xml);
    const auto* o = flatbuffers::GetRoot<fb::ProjectNodeOptions>(conv.builder.GetBufferPointer());
    EXPECT_EQ(o->fileName()->str(), c.file) << c.xml;
    EXPECT_EQ(o->innerActionSpeed(), c.speed) << c.xml;
    // FlatBuffers leaves out a scalar equal to its schema default. A speed of 0 is therefore
    // absent from the table yet still reads back as 0, while 1 is really stored.
    EXPECT_EQ(flatbuffers::GetRoot<flatbuffers::Table>(conv.builder.GetBufferPointer())
                  ->CheckField(fb::ProjectNodeOptions::VT_INNERACTIONSPEED),
              c.speedWritten)
        << c.xml;
    ASSERT_NE(o->nodeOptions(), nullptr);
  }
  // A null table must give a null node, not a crash.
  EXPECT_EQ(project->createNodeWithFlatBuffers(nullptr), nullptr);
}

}  // namespace
