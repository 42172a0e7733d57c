// Readers of buttons, texts, bitmap-font and atlas texts, tile maps, sliders, loading bars
// and page views: XML element to options table to widget, under a real GL context (the
// widgets load textures and fonts).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <rapidjson/document.h>
#include <tinyxml2.h>

#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/2d/TMXObjectGroup.h"
#include "engine/2d/TMXTiledMap.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ButtonReader.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/GameMapReader.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/LoadingBarReader.h"
#include "engine/editor-support/PageViewReader.h"
#include "engine/editor-support/SliderReader.h"
#include "engine/editor-support/SpriteFrameCacheHelper.h"
#include "engine/renderer/TextureCache.h"
#include "engine/editor-support/TextAtlasReader.h"
#include "engine/editor-support/TextBMFontReader.h"
#include "engine/editor-support/TextReader.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/ui/Button.h"
#include "engine/ui/Widget.h"
#include "engine/ui/Layout.h"
#include "engine/ui/TextField.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/ListView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextBMFont.h"
#include "tests/engine/editor-support/ControlFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fb = studio::fb;
// Folder of the XML layouts, sheets.gsd and kinds.gsd, that the converter and loader tests near
// the end read.
const std::string kSources = zxtest::sourcePath(ZX_STUDIO_SOURCES);
using ge::Size;
using ge::Vec2;
using zxtest::controls::kFont;

// The tests take a reader through two steps: convert turns XML into an options table, and build
// goes on to turn that table into a widget. Start values and attribute parsing are checked on the
// table, and what the reader makes of them on the widget, so a failure shows which step went
// wrong.
class ControlReadersGl : public zxtest::controls::ControlGlTest {
 protected:
  void TearDown() override {
    // The converter is a shared instance that some tests create; purging it here keeps its state
    // from reaching the next test. It goes before the base class puts back the search paths and
    // ends.
    studio::FlatBuffersSerialize::purge();
    ControlGlTest::TearDown();
  }

  // The reader's table for an XML element, checked by the reader's verifier. The buffer
  // lives as long as the test.
  template <class Options>
  const Options* convert(studio::NodeReaderProtocol* reader, const std::string& xml) {
    // The document dies when convert returns. The table outlives it because the reader writes what
    // it needs into the builder's own buffer.
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    // 256 bytes is just the starting size; the builder grows its buffer when a table needs more.
    flatbuffers::FlatBufferBuilder& b = builders.emplace_back(256);
    // Finish writes the root offset at the front of the buffer. GetBufferPointer and GetRoot below
    // rely on it, so the table cannot be read before this call.
    b.Finish(reader->createOptionsWithFlatBuffers(document.RootElement(), &b));
    flatbuffers::Verifier verifier(b.GetBufferPointer(), b.GetSize());
    const auto* table = flatbuffers::GetRoot<flatbuffers::Table>(b.GetBufferPointer());
    // A table that fails the check is reported with its XML but still returned, since EXPECT does
    // not end the test.
    EXPECT_TRUE(reader->verifyOptions(&verifier, table)) << xml;
    // Generated table classes inherit from flatbuffers::Table privately, so static_cast is refused
    // and the pointer has to be reinterpreted. Nothing checks that Options matches the reader: the
    // caller has to pair them, such as fb::ButtonOptions with ButtonReader.
    return reinterpret_cast<const Options*>(table);
  }
  // The opposite cast, for handing a typed options table back to a reader. It takes a const void
  // pointer so that one function serves the different options types.
  static const flatbuffers::Table* table(const void* options) {
    return reinterpret_cast<const flatbuffers::Table*>(options);
  }
  // XML element to table to widget.
  template <class Widget, class Options>
  Widget* build(studio::NodeReaderProtocol* reader, const std::string& xml) {
    ge::Node* node = reader->createNodeWithFlatBuffers(table(convert<Options>(reader, xml)));
    // A dynamic_cast of null gives null, so a reader that returns no node and one that returns
    // another class are both reported below. Callers still have to test the result before using
    // it.
    auto* widget = dynamic_cast<Widget*>(node);
    EXPECT_NE(widget, nullptr) << xml;
    return widget;
  }

  // One builder for each convert call. Adding to the end of a deque never moves the elements
  // already there, so a table from an earlier call stays valid while later ones are made.
  std::deque<flatbuffers::FlatBufferBuilder> builders;
};

// Colours are written as a,r,g,b, so opaque black is "255,0,0,0". A null colour gives "none",
// which makes a comparison fail instead of crashing the test.
std::string colorText(const fb::ColorData* c) {
  return c ? std::to_string(c->a()) + "," + std::to_string(c->r()) + "," +
                 std::to_string(c->g()) + "," + std::to_string(c->b())
           : "none";
}
// Gives path|sheet|type. A string missing from the table shows as "-", while one stored empty
// shows as nothing: "||0" therefore means that both strings are present and empty, with type 0.
std::string resourceText(const fb::ResourceData* r) {
  return r ? (r->path() ? r->path()->str() : "-") + "|" + (r->plistFile() ? r->plistFile()->str() : "-") +
                 "|" + std::to_string(r->resourceType())
           : "none";
}

// ---- Button ---------------------------------------------------------------------------

TEST_F(ControlReadersGl, ButtonXmlStartValuesAndAttributes) {
  auto* reader = studio::ButtonReader::getInstance();
  // With no attribute but a name, the fields show the values the reader starts from.
  const auto* o = convert<fb::ButtonOptions>(reader, R"(<AbstractNodeData Name="b"/>)");
  EXPECT_NE(o->widgetOptions(), nullptr);
  EXPECT_EQ(o->fontSize(), 14);
  EXPECT_EQ(colorText(o->textColor()), "255,255,255,255");
  EXPECT_TRUE(o->displayState());
  EXPECT_FALSE(o->scale9Enabled());
  EXPECT_EQ(o->outlineSize(), 1);
  EXPECT_EQ(colorText(o->outlineColor()), "255,0,0,0");
  EXPECT_EQ(colorText(o->shadowColor()), "255,0,0,0");
  EXPECT_EQ(o->shadowOffsetX(), 2.0f);
  EXPECT_EQ(o->shadowOffsetY(), -2.0f);
  EXPECT_EQ(o->text()->str(), "");
  EXPECT_EQ(o->fontName()->str(), "");
  // The four resource tables are written even though the element has no such child; a missing one
  // would read as "none".
  for (const auto* r : {o->normalData(), o->pressedData(), o->disabledData(), o->fontResource()})
    EXPECT_EQ(resourceText(r), "||0");
  EXPECT_EQ(o->scale9Size()->width(), 0.0f);

  o = convert<fb::ButtonOptions>(reader, R"(
    <AbstractNodeData Scale9Enable="True" Scale9OriginX="3" Scale9OriginY="4" Scale9Width="5"
        Scale9Height="6" ButtonText="Go" FontSize="18" FontName="Serif" DisplayState="False"
        OutlineEnabled="True" OutlineSize="3" ShadowEnabled="True" ShadowOffsetX="1.5"
        ShadowOffsetY="-4" ShadowBlurRadius="2">
      <Size X="50" Y="40"/>
      <TextColor A="7" R="10" G="20" B="30"/>
      <OutlineColor A="100" R="1" G="2" B="3"/>
      <ShadowColor A="200" R="4" G="5" B="6"/>
      <NormalFileData Type="Normal" Path="n.png" Plist=""/>
      <PressedFileData Type="MarkedSubImage" Path="p.png" Plist="sheet.plist"/>
      <DisabledFileData Type="Default" Path="d.png"/>
      <FontResource Type="PlistSubImage" Path="f.ttf" Plist="fonts.plist"/>
    </AbstractNodeData>)");
  // The attributes of this second element differ from the start values above, so one that the
  // reader passed over would show.
  EXPECT_TRUE(o->scale9Enabled());
  // The insets come from the four Scale9 numbers: origin 3, 4 and size 5, 6.
  EXPECT_EQ(o->capInsets()->x(), 3.0f);
  EXPECT_EQ(o->capInsets()->height(), 6.0f);
  EXPECT_EQ(o->scale9Size()->width(), 50.0f);
  EXPECT_EQ(o->scale9Size()->height(), 40.0f);
  EXPECT_EQ(o->text()->str(), "Go");
  EXPECT_EQ(o->fontSize(), 18);
  EXPECT_EQ(o->fontName()->str(), "Serif");
  EXPECT_FALSE(o->displayState());
  EXPECT_EQ(colorText(o->textColor()), "255,10,20,30");  // a always 255
  EXPECT_EQ(colorText(o->outlineColor()), "100,1,2,3");
  EXPECT_EQ(colorText(o->shadowColor()), "200,4,5,6");
  EXPECT_TRUE(o->outlineEnabled());
  EXPECT_EQ(o->outlineSize(), 3);
  EXPECT_TRUE(o->shadowEnabled());
  EXPECT_EQ(o->shadowOffsetX(), 1.5f);
  EXPECT_EQ(o->shadowOffsetY(), -4.0f);
  EXPECT_EQ(o->shadowBlurRadius(), 2);
  // Normal and Default give type 0, a file; MarkedSubImage and PlistSubImage give type 1, a frame
  // of a sheet. An empty Plist and an absent one both give an empty string.
  EXPECT_EQ(resourceText(o->normalData()), "n.png||0");
  EXPECT_EQ(resourceText(o->pressedData()), "p.png|sheet.plist|1");
  EXPECT_EQ(resourceText(o->disabledData()), "d.png||0");
  EXPECT_EQ(resourceText(o->fontResource()), "f.ttf|fonts.plist|1");

  // 9-slice off (absent, "False" or any other text): the Size child is not read.
  for (const char* flag : {"", R"(Scale9Enable="False")", R"(Scale9Enable="true")"}) {
    // Just the exact text True switches 9-slice on, so the lower-case true of the last flag leaves
    // it off and the size at 0.
    o = convert<fb::ButtonOptions>(
        reader, std::string("<AbstractNodeData ") + flag + R"(><Size X="50" Y="40"/></AbstractNodeData>)");
    EXPECT_FALSE(o->scale9Enabled()) << flag;
    EXPECT_EQ(o->scale9Size()->width(), 0.0f) << flag;
  }
}

TEST_F(ControlReadersGl, ButtonFromTable) {
  auto* reader = studio::ButtonReader::getInstance();
  using ge::ui::Button;
  // 9-slice off: the common size, whatever the images are.
  Button* b = build<Button, fb::ButtonOptions>(reader, R"(
    <AbstractNodeData Name="ok" ButtonText="OK" FontSize="12" OutlineEnabled="True"
        OutlineSize="2" ShadowEnabled="True">
      <Size X="64" Y="32"/>
      <TextColor R="10" G="20" B="30"/>
      <OutlineColor A="255" R="200" G="0" B="0"/>
      <NormalFileData Type="Normal" Path="btn_normal.png"/>
      <PressedFileData Type="Normal" Path="btn_pressed.png"/>
      <DisabledFileData Type="Normal" Path="no_such.png"/>
      <FontResource Type="Normal" Path=")" + std::string(kFont) + R"("/>
    </AbstractNodeData>)");
  // Fatal, unlike the check in build: the lines below would otherwise use a null pointer.
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getName(), "ok");
  EXPECT_EQ(zxtest::sizeText(b->getVirtualRendererSize()), "36x24");  // the normal image
  // The Size child wins over the picture: 64x32, not the 36x24 of btn_normal.png.
  EXPECT_EQ(zxtest::sizeText(b->getContentSize()), "64x32");
  EXPECT_EQ(b->getTitleText(), "OK");
  EXPECT_EQ(b->getTitleFontSize(), 12.0f);
  // The font file is found, so its path becomes the font name of the title.
  EXPECT_EQ(b->getTitleFontName(), kFont);
  EXPECT_EQ(b->getTitleColor(), ge::Color3B(10, 20, 30));
  ASSERT_NE(b->getTitleRenderer(), nullptr);
  // Outline and shadow are held apart: the effect type stays OUTLINE with the shadow switched on
  // as well.
  EXPECT_EQ(b->getTitleRenderer()->getLabelEffectType(), ge::LabelEffect::OUTLINE);
  EXPECT_TRUE(b->getTitleRenderer()->isShadowEnabled());
  // The disabled picture does not exist, and the rest of the button is set up all the same.
  // DisplayState is absent, which counts as on.
  EXPECT_TRUE(b->isBright());
  EXPECT_TRUE(b->isEnabled());

  // Missing frame, display state off, 9-slice on.
  b = build<Button, fb::ButtonOptions>(reader, R"(
    <AbstractNodeData DisplayState="False" Scale9Enable="True" Scale9OriginX="2"
        Scale9OriginY="2" Scale9Width="4" Scale9Height="4">
      <Size X="80" Y="50"/>
      <NormalFileData Type="Normal" Path="btn_normal.png"/>
      <PressedFileData Type="MarkedSubImage" Path="no_frame.png" Plist="x.plist"/>
    </AbstractNodeData>)");
  ASSERT_NE(b, nullptr);
  // DisplayState drives two flags at once, the bright look and the enabled state.
  EXPECT_FALSE(b->isBright());
  EXPECT_FALSE(b->isEnabled());
  EXPECT_TRUE(b->isScale9Enabled());
  // With 9-slice on, the button keeps the size it is given instead of following its picture, hence
  // the 80x50 below.
  EXPECT_FALSE(b->isIgnoreContentAdaptWithSize());
  EXPECT_FALSE(b->isUnifySizeEnabled());
  EXPECT_EQ(zxtest::sizeText(b->getContentSize()), "80x50");
  EXPECT_EQ(b->getCapInsetsNormalRenderer().size.width, 4.0f);
  // The frame name is not in the cache, so the pressed state is left with no sprite, while the
  // button itself is still built.
  EXPECT_EQ(b->getRendererClicked()->getSprite(), nullptr);
  EXPECT_EQ(b->getTitleColor(), ge::Color3B(255, 255, 255));  // no TextColor: white

  // A frame of the sprite-frame cache (the sheet is not loaded by the reader).
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(
      ge::SpriteFrame::create("btn_pressed.png", ge::Rect(0, 0, 36, 24)), "pressed_frame");
  // The path alone is the key looked up in the cache: the element names no sheet, and the frame
  // was added by hand just above.
  b = build<Button, fb::ButtonOptions>(reader, R"(
    <AbstractNodeData><PressedFileData Type="MarkedSubImage" Path="pressed_frame"/></AbstractNodeData>)");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->getRendererClicked()->getSprite(), nullptr);

  // A missing file: no texture, and the load goes on.
  b = build<Button, fb::ButtonOptions>(
      reader, R"(<AbstractNodeData><NormalFileData Path="no_such.png"/></AbstractNodeData>)");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(zxtest::sizeText(b->getVirtualRendererSize()), "0x0");
}

// ---- Text -----------------------------------------------------------------------------

TEST_F(ControlReadersGl, TextXmlStartValuesAndAlignments) {
  auto* reader = studio::TextReader::getInstance();
  const auto* o = convert<fb::TextOptions>(reader, "<AbstractNodeData/>");
  // A text has its own start values: a visible placeholder and size 20, where the button starts
  // with an empty text and size 14.
  EXPECT_EQ(o->text()->str(), "Text Label");
  EXPECT_EQ(o->fontSize(), 20);
  EXPECT_EQ(o->fontName()->str(), "");
  EXPECT_EQ(o->areaWidth(), 0);
  EXPECT_EQ(o->hAlignment(), 0);
  EXPECT_EQ(o->vAlignment(), 0);
  EXPECT_FALSE(o->touchScaleEnable());
  EXPECT_FALSE(o->customSizeEnabled());
  EXPECT_EQ(o->outlineSize(), 1);
  EXPECT_EQ(colorText(o->outlineColor()), "255,0,0,0");
  EXPECT_EQ(o->shadowOffsetY(), -2.0f);
  EXPECT_EQ(resourceText(o->fontResource()), "||0");

  // One row of alignment attributes and the codes expected from them: h is 0 for left, 1 for
  // centre and 2 for right, and v is 0 for top, 1 for centre and 2 for bottom.
  struct Case {
    const char* attributes;
    int h, v;
  };
  // Names are matched whole and by case. In the third row HorizontalAlignmentType2 must not touch
  // the value set before it, so h stays 1. In the last, Right lacks its HT_ prefix and VT_bottom
  // has a small b, so both codes stay 0.
  const Case cases[] = {
      {R"(HorizontalAlignmentType="HT_Right" VerticalAlignmentType="VT_Bottom")", 2, 2},
      {R"(HorizontalAlignmentType="HT_Center" VerticalAlignmentType="VT_Center")", 1, 1},
      {R"(HorizontalAlignmentType="HT_Center" HorizontalAlignmentType2="x")", 1, 0},
      {R"(HorizontalAlignmentType="Right" VerticalAlignmentType="VT_bottom")", 0, 0},
  };
  for (const Case& c : cases) {
    o = convert<fb::TextOptions>(reader, std::string("<AbstractNodeData ") + c.attributes + "/>");
    EXPECT_EQ(o->hAlignment(), c.h) << c.attributes;
    EXPECT_EQ(o->vAlignment(), c.v) << c.attributes;
  }

  o = convert<fb::TextOptions>(reader, R"(
    <AbstractNodeData LabelText="Hi" FontSize="9" FontName="Mono" AreaWidth="40" AreaHeight="12"
        TouchScaleChangeAble="True" IsCustomSize="True" OutlineEnabled="True" OutlineSize="4"
        ShadowEnabled="True" ShadowOffsetX="3" ShadowOffsetY="1" ShadowBlurRadius="5">
      <FontResource Type="MarkedSubImage" Path="a.ttf" Plist="p.plist"/>
      <OutlineColor A="1" R="2" G="3" B="4"/>
      <ShadowColor R="9"/>
    </AbstractNodeData>)");
  EXPECT_EQ(o->text()->str(), "Hi");
  EXPECT_EQ(o->fontSize(), 9);
  EXPECT_EQ(o->fontName()->str(), "Mono");
  EXPECT_EQ(o->areaWidth(), 40);
  EXPECT_EQ(o->areaHeight(), 12);
  EXPECT_TRUE(o->touchScaleEnable());
  EXPECT_TRUE(o->customSizeEnabled());
  EXPECT_EQ(o->outlineSize(), 4);
  // The outline colour names its four parts, alpha included. The shadow colour names R alone, so
  // alpha keeps 255 and green and blue keep 0.
  EXPECT_EQ(colorText(o->outlineColor()), "1,2,3,4");
  EXPECT_EQ(colorText(o->shadowColor()), "255,9,0,0");
  EXPECT_EQ(o->shadowOffsetX(), 3.0f);
  EXPECT_EQ(o->shadowBlurRadius(), 5);
  // A button's font resource does store type 1 for a sheet frame; here the type stays 0, yet the
  // sheet name is kept.
  EXPECT_EQ(resourceText(o->fontResource()), "a.ttf|p.plist|0");  // type never read
}

TEST_F(ControlReadersGl, TextFromTable) {
  auto* reader = studio::TextReader::getInstance();
  using ge::ui::Text;
  // The common colour becomes the text colour, alpha included; the node stays white.
  Text* t = build<Text, fb::TextOptions>(reader, R"(
    <AbstractNodeData LabelText="Hello" FontSize="14" FontName="NoSuchFamily" Alpha="200">
      <Size X="300" Y="300"/>
      <CColor A="128" R="10" G="20" B="30"/>
      <FontResource Path=")" + std::string(kFont) + R"("/>
    </AbstractNodeData>)");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getString(), "Hello");
  // The font file exists, so it is used in place of the family name NoSuchFamily.
  EXPECT_EQ(t->getFontName(), kFont);
  EXPECT_EQ(t->getFontSize(), 14.0f);
  const ge::Color4B textColour = t->getTextColor();
  EXPECT_EQ(textColour.r, 10);
  EXPECT_EQ(textColour.b, 30);
  // There are two separate alphas: 128 comes from CColor and belongs to the text colour, while
  // Alpha="200" becomes the opacity of the node, checked below.
  EXPECT_EQ(textColour.a, 128);
  EXPECT_EQ(t->getColor(), ge::Color3B(255, 255, 255));
  EXPECT_EQ(t->getOpacity(), 200);
  // Without IsCustomSize the 300 x 300 of the Size child is passed over, and the size comes from
  // the rendered text.
  EXPECT_TRUE(t->isIgnoreContentAdaptWithSize());
  EXPECT_LT(t->getContentSize().width, 300.0f) << "adapts to the text";
  EXPECT_GT(t->getContentSize().width, 0.0f);

  // A missing font file falls back to the font name; custom size takes the common size.
  t = build<Text, fb::TextOptions>(reader, R"(
    <AbstractNodeData IsCustomSize="True" FontName="Serif" AreaWidth="0" AreaHeight="5">
      <Size X="70" Y="30"/>
      <FontResource Path="no_such.ttf"/>
    </AbstractNodeData>)");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getFontName(), "Serif");
  EXPECT_FALSE(t->isIgnoreContentAdaptWithSize());
  EXPECT_EQ(zxtest::sizeText(t->getContentSize()), "70x30");
  // Width 0 with height 5 is still applied as an area. It takes both sides at 0 to leave the area
  // alone, as the last block of this test shows.
  EXPECT_EQ(zxtest::sizeText(t->getTextAreaSize()), "0x5");

  // A text asking for an area or size beyond any texture draws nothing, and allocates
  // nothing for it.
  const std::string trueType = std::string(R"(<FontResource Path=")") + kFont + R"("/>)";
  // Each string closes the start tag itself, so that the longer ones can add the font element as a
  // child. The rows pair a huge area and a huge font size with the named font Serif and with a
  // TrueType file.
  for (const std::string& attributes :
       {std::string(R"(AreaWidth="2000000000" AreaHeight="2000000000">)"),
        std::string(R"(FontSize="2000000000">)"),
        R"(FontSize="2000000000">)" + trueType,
        R"(AreaWidth="2000000000" AreaHeight="2000000000">)" + trueType}) {
    t = build<Text, fb::TextOptions>(
        reader, R"(<AbstractNodeData LabelText="big" FontName="Serif" )" + attributes +
                    "</AbstractNodeData>");
    // The widget still has to come back, with its string set, even though the text cannot be
    // drawn.
    ASSERT_NE(t, nullptr) << attributes;
    EXPECT_EQ(t->getString(), "big");
  }

  // A zero area leaves the text area alone; out-of-range alignment codes read as the first.
  flatbuffers::FlatBufferBuilder b(256);
  // Built by hand, because the alignment names tested above lead to codes 0 to 2. The two zero
  // offsets leave sub-tables out, the later pair of zeros is the text area, and 7 and -3 are the
  // alignments.
  b.Finish(fb::CreateTextOptionsDirect(b, 0, 0, "Serif", 10, "x", 0, 0, 7, -3));
  t = Text::create();
  // Set first so that an overwrite would show: had the reader applied the zero area, the size
  // below would be 0x0.
  t->setTextAreaSize(Size(11, 12));
  reader->setPropsWithFlatBuffers(t, flatbuffers::GetRoot<flatbuffers::Table>(b.GetBufferPointer()));
  EXPECT_EQ(zxtest::sizeText(t->getTextAreaSize()), "11x12");
  EXPECT_EQ(t->getTextHorizontalAlignment(), ge::TextHAlignment::LEFT);
  EXPECT_EQ(t->getTextVerticalAlignment(), ge::TextVAlignment::TOP);
  EXPECT_EQ(t->getString(), "x");
}

// ---- Bitmap-font and atlas texts ------------------------------------------------------

TEST_F(ControlReadersGl, BitmapFontText) {
  auto* reader = studio::TextBMFontReader::getInstance();
  using ge::ui::TextBMFont;
  const auto* o = convert<fb::TextBMFontOptions>(reader, "<AbstractNodeData/>");
  EXPECT_EQ(o->text()->str(), "Fnt Text Label");
  EXPECT_EQ(resourceText(o->fileNameData()), "||0");

  o = convert<fb::TextBMFontOptions>(reader, R"(
    <AbstractNodeData LabelText="42">
      <LabelBMFontFile_CNB Type="MarkedSubImage" Path="digits.fnt" Plist="fonts.plist"/>
    </AbstractNodeData>)");
  // The element says MarkedSubImage, but the stored type is 0, so this table names a plain font
  // file. The sheet name is kept beside it.
  EXPECT_EQ(resourceText(o->fileNameData()), "digits.fnt|fonts.plist|0");

  // The size follows the text, not the common size.
  auto* widget = dynamic_cast<TextBMFont*>(reader->createNodeWithFlatBuffers(table(o)));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->getString(), "42");
  EXPECT_TRUE(widget->isIgnoreContentAdaptWithSize());
  EXPECT_GT(widget->getContentSize().width, 0.0f);
  // The binary road keeps the font path as the table gives it, relative to the search paths; the
  // JSON road further down puts a folder in front.
  EXPECT_EQ(widget->getLabelRenderer()->getBMFontFilePath(), "digits.fnt");

  // A missing font, and a file the font cache cannot read: no font, the text is kept.
  for (const char* font : {"no_such.fnt", "btn_normal.png"}) {
    // There is no file no_such.fnt, while btn_normal.png exists and so fails only when it is read
    // as a font. Both must leave the label without a font path and with its text at 7.
    widget = build<TextBMFont, fb::TextBMFontOptions>(
        reader, std::string(R"(<AbstractNodeData LabelText="7"><Size X="50" Y="50"/>)"
                            R"(<LabelBMFontFile_CNB Path=")") + font + R"("/></AbstractNodeData>)");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->getString(), "7") << font;
    EXPECT_EQ(widget->getLabelRenderer()->getBMFontFilePath(), "") << font;
    EXPECT_TRUE(widget->isIgnoreContentAdaptWithSize()) << font;
  }

  // A table naming the font as a frame of a sheet sets no font on the binary road either.
  {
    // XML gives type 0 for this font, so a table with type 1 has to be written by hand. The font
    // file does exist, which means that the type alone keeps it from being set.
    flatbuffers::FlatBufferBuilder b;
    auto font = fb::CreateResourceDataDirect(b, "digits.fnt", "fonts.plist", 1);
    b.Finish(fb::CreateTextBMFontOptions(b, fb::CreateWidgetOptionsDirect(b, "sheet"), font,
                                         b.CreateString("5")));
    auto* sheet = dynamic_cast<TextBMFont*>(reader->createNodeWithFlatBuffers(
        reinterpret_cast<const flatbuffers::Table*>(
            flatbuffers::GetRoot<fb::TextBMFontOptions>(b.GetBufferPointer()))));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->getString(), "5");
    EXPECT_EQ(sheet->getLabelRenderer()->getBMFontFilePath(), "");
  }

  // The JSON road: a file font under the layout's folder; a sheet frame sets none; no
  // "text" gives "Text Label". An empty path is set too: the folder alone is no font, and
  // the label drops the one it had.
  studio::GUIReader::getInstance()->setFilePath(dir.path() + "/");
  // Font names in the rows are relative to the test folder, and an empty string in before or font
  // stands for no font.
  const struct {
    const char* json;
    const char* before;  // the label's font before the road
    const char* font;
    const char* text;
  } roads[] = {
      {R"({"fileNameData": {"path": "digits.fnt", "resourceType": 0}, "text": "42"})", "",
       "digits.fnt", "42"},
      {R"({"fileNameData": {"path": "digits.fnt"}})", "", "digits.fnt", "Text Label"},
      {R"({"fileNameData": {"path": "digits.fnt", "resourceType": 1}, "text": "9"})", "", "", "9"},
      {R"({"fileNameData": {"resourceType": 0}, "text": "8"})", "", "", "8"},
      {R"({"fileNameData": {"resourceType": 0}, "text": "8"})", "digits.fnt", "digits.fnt", "8"},
      {R"({"fileNameData": {"path": 5}, "text": "8"})", "digits.fnt", "digits.fnt", "8"},
      {R"({"fileNameData": {"path": "x.fnt", "resourceType": 1}})", "digits.fnt", "digits.fnt",
       "Text Label"},
      {R"({"fileNameData": {"path": ""}, "text": "7"})", "digits.fnt", "", "7"},
  };
  // The rows with digits.fnt as before tell leaving a font alone from clearing it. A missing path,
  // a path that is a number and a sheet frame each leave digits.fnt in place. An empty path still
  // counts as a path: joined to the folder it names no font, and the label ends with none.
  for (const auto& road : roads) {
    rapidjson::Document options;
    options.Parse(road.json);
    ASSERT_FALSE(options.HasParseError()) << road.json;
    TextBMFont* label = TextBMFont::create();
    ASSERT_NE(label, nullptr);
    // Tests the first character, so an empty name skips the call and the label starts without a
    // font.
    if (*road.before) label->setFntFile(dir.path() + "/" + road.before);
    reader->setPropsFromJsonDictionary(label, options);
    // The JSON road puts the folder set on GUIReader before the name, so the full path is expected
    // here.
    EXPECT_EQ(label->getLabelRenderer()->getBMFontFilePath(),
              *road.font ? dir.path() + "/" + road.font : std::string())
        << road.json;
    EXPECT_EQ(label->getString(), road.text) << road.json;
  }
  // The layout folder set above lives in the shared GUIReader; destroying it keeps the folder out
  // of later tests.
  studio::GUIReader::destroyInstance();
}

TEST_F(ControlReadersGl, AtlasText) {
  auto* reader = studio::TextAtlasReader::getInstance();
  using ge::ui::TextAtlas;
  const auto* o = convert<fb::TextAtlasOptions>(reader, "<AbstractNodeData/>");
  EXPECT_EQ(o->stringValue()->str(), "0123456789");
  EXPECT_EQ(o->startCharMap()->str(), "");
  EXPECT_EQ(o->itemWidth(), 0);
  EXPECT_EQ(o->itemHeight(), 0);

  // cells.png is 80 x 12, ten cells of 8 x 12 starting at the character 0. The type PlistSubImage
  // makes no difference: the picture is used as a file.
  TextAtlas* atlas = build<TextAtlas, fb::TextAtlasOptions>(reader, R"(
    <AbstractNodeData LabelText="0123" CharWidth="8" CharHeight="12" StartChar="0">
      <Size X="90" Y="90"/>
      <LabelAtlasFileImage_CNB Type="PlistSubImage" Path="cells.png" Plist="x.plist"/>
    </AbstractNodeData>)");
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->getString(), "0123");
  // Four characters of 8 x 12 give 4 * 8 = 32 by 12; the 90 x 90 of the Size child has no effect.
  EXPECT_EQ(zxtest::sizeText(atlas->getContentSize()), "32x12");
  EXPECT_TRUE(atlas->isIgnoreContentAdaptWithSize());

  // A missing map keeps what the atlas was made with, yet takes the common options.
  atlas = build<TextAtlas, fb::TextAtlasOptions>(reader, R"(
    <AbstractNodeData Name="lost" LabelText="99" CharWidth="8" CharHeight="12">
      <Size X="90" Y="90"/>
      <LabelAtlasFileImage_CNB Path="no_such.png"/>
    </AbstractNodeData>)");
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->getName(), "lost");
  // The string 99 is not applied either: without its map the atlas stays as it was created, empty
  // and of size 0x0.
  EXPECT_EQ(atlas->getString(), "");
  EXPECT_TRUE(atlas->isIgnoreContentAdaptWithSize());
  EXPECT_EQ(zxtest::sizeText(atlas->getContentSize()), "0x0");
}

// ---- Slider and loading bar -----------------------------------------------------------

TEST_F(ControlReadersGl, SliderPercentDisplayStateAndImages) {
  auto* reader = studio::SliderReader::getInstance();
  using ge::ui::Slider;
  const auto* o = convert<fb::SliderOptions>(reader, "<AbstractNodeData/>");
  EXPECT_EQ(o->percent(), 0);  // written, though the table's default is 50
  EXPECT_TRUE(o->displayState());
  for (const auto* r : {o->barFileNameData(), o->ballNormalData(), o->ballPressedData(),
                        o->ballDisabledData(), o->progressBarData()})
    EXPECT_EQ(resourceText(r), "||0");

  flatbuffers::FlatBufferBuilder b(64);
  // No field is added to this table, so reading percent gives the schema default, 50. The table
  // made from XML holds a written 0 instead, so an element without PercentInfo and a table without
  // the field give different sliders.
  b.Finish(fb::SliderOptionsBuilder(b).Finish());
  const auto* bare = flatbuffers::GetRoot<fb::SliderOptions>(b.GetBufferPointer());
  EXPECT_EQ(bare->percent(), 50);
  // The bare table has no common options and no image tables, and the reader has to cope with
  // their absence.
  auto* fromBare = dynamic_cast<Slider*>(reader->createNodeWithFlatBuffers(table(bare)));
  ASSERT_NE(fromBare, nullptr);
  EXPECT_EQ(fromBare->getPercent(), 50.0f);
  EXPECT_TRUE(fromBare->isBright());

  struct Case {
    const char* attributes;
    bool on;
  };
  // An absent DisplayState counts as on; once present, just the exact text True does, so 1
  // switches the slider off.
  for (const Case& c : {Case{"", true}, Case{R"(DisplayState="True")", true},
                        Case{R"(DisplayState="False")", false},
                        Case{R"(DisplayState="1")", false}}) {
    Slider* s = build<Slider, fb::SliderOptions>(
        reader, std::string("<AbstractNodeData ") + c.attributes + "/>");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->isBright(), c.on) << c.attributes;
    EXPECT_EQ(s->isEnabled(), c.on) << c.attributes;
  }

  // The pressed ball names a frame that is not in the cache; the bar, the normal ball and the
  // percent must be set regardless.
  Slider* s = build<Slider, fb::SliderOptions>(reader, R"(
    <AbstractNodeData PercentInfo="30">
      <BackGroundData Type="Normal" Path="bar.png"/>
      <BallNormalData Type="Normal" Path="ball.png"/>
      <BallPressedData Type="MarkedSubImage" Path="no_frame.png" Plist="s.plist"/>
      <ProgressBarData Type="Normal" Path="progress.png"/>
    </AbstractNodeData>)");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getPercent(), 30.0f);
  // 60 x 8 is the size of bar.png; the 10 x 10 ball does not add to it.
  EXPECT_EQ(zxtest::sizeText(s->getVirtualRendererSize()), "60x8");
  EXPECT_NE(s->getSlidBallNormalRenderer()->getTexture(), nullptr);
  EXPECT_FALSE(s->isScale9Enabled());

  // Each ball image goes to its own state: the ball node holds normal, pressed, disabled;
  // the disabled one shares the normal one's picture, the pressed one has none of it.
  s = build<Slider, fb::SliderOptions>(reader, R"(
    <AbstractNodeData><BallNormalData Type="Normal" Path="ball.png"/>
      <BallDisabledData Type="Normal" Path="ball.png"/></AbstractNodeData>)");
  ASSERT_NE(s, nullptr);
  const auto& balls = s->getSlidBallRenderer()->getChildren();
  // Index 0 is the normal ball, 1 the pressed and 2 the disabled one. The count is fatal because
  // the lookups below need these indexes.
  ASSERT_EQ(balls.size(), 3u);
  // Both elements name ball.png, and the texture cache hands out one texture for one file, so
  // comparing pointers is enough.
  auto* normal = s->getSlidBallNormalRenderer()->getTexture();
  // No pressed picture was given; a match here would mean that a picture had gone to the wrong
  // ball.
  EXPECT_NE(dynamic_cast<ge::Sprite*>(balls.at(1))->getTexture(), normal);
  EXPECT_EQ(dynamic_cast<ge::Sprite*>(balls.at(2))->getTexture(), normal);
}

// The frame helper loads a sheet with the picture it is given, not the one the sheet names.
TEST_F(ControlReadersGl, FrameHelperLoadsTheSheetWithTheGivenPicture) {
  // A sheet in format 2 with one 10 x 10 frame, the size of ball.png. Its metadata names
  // nosuch.png, which is not written to the folder, so the texture of the frame has to come from
  // the picture passed in.
  ASSERT_TRUE(zxtest::writeFile(dir.file("helper.plist"), R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>frames</key><dict>
    <key>helper_ball.png</key><dict>
      <key>frame</key><string>{{0,0},{10,10}}</string><key>offset</key><string>{0,0}</string>
      <key>rotated</key><false/><key>sourceSize</key><string>{10,10}</string>
    </dict>
  </dict>
  <key>metadata</key><dict>
    <key>format</key><integer>2</integer><key>textureFileName</key><string>nosuch.png</string>
  </dict>
</dict></plist>)"));
  studio::SpriteFrameCacheHelper::getInstance()->addSpriteFrameFromFile(dir.file("helper.plist"),
                                                                        dir.file("ball.png"));
  ge::SpriteFrame* frame =
      ge::SpriteFrameCache::getInstance()->getSpriteFrameByName("helper_ball.png");
  ASSERT_NE(frame, nullptr);
  // The cache finds a texture by the path it was loaded from, so an equal pointer shows that
  // ball.png backs the frame.
  EXPECT_EQ(frame->getTexture(),
            ge::TextureCache::getInstance()->getTextureForKey(dir.file("ball.png")));
  // The sheet is removed through the helper first, and the helper is destroyed after that. The
  // frame cache is shared, so a frame left in it could be found by a later test.
  studio::SpriteFrameCacheHelper::getInstance()->removeSpriteFrameFromFile(
      dir.file("helper.plist"));
  studio::SpriteFrameCacheHelper::purge();
}

TEST_F(ControlReadersGl, LoadingBarDirectionAndPercent) {
  auto* reader = studio::LoadingBarReader::getInstance();
  using ge::ui::LoadingBar;
  struct Case {
    const char* attributes;
    int direction;
    int percent;
  };
  // Direction 0 needs the exact text Left_To_Right or no attribute at all; another text gives 1,
  // even left_to_right. The percent is 80 when its attribute is absent, but a text that is no
  // number, such as x, reads as 0.
  const Case cases[] = {
      {"", 0, 80},
      {R"(ProgressType="Left_To_Right" ProgressInfo="35")", 0, 35},
      {R"(ProgressType="Right_To_Left")", 1, 80},
      {R"(ProgressType="left_to_right" ProgressInfo="x")", 1, 0},
  };
  for (const Case& c : cases) {
    // The same table is first checked and then built from, so each row covers both steps.
    const auto* o = convert<fb::LoadingBarOptions>(
        reader, std::string("<AbstractNodeData ") + c.attributes +
                    R"(><ImageFileData Type="Normal" Path="no_such.png"/></AbstractNodeData>)");
    EXPECT_EQ(o->direction(), c.direction) << c.attributes;
    EXPECT_EQ(o->percent(), c.percent) << c.attributes;
    // A missing image still gets its direction and percent.
    auto* bar = dynamic_cast<LoadingBar*>(reader->createNodeWithFlatBuffers(table(o)));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(static_cast<int>(bar->getDirection()), c.direction) << c.attributes;
    EXPECT_EQ(bar->getPercent(), static_cast<float>(c.percent)) << c.attributes;
    EXPECT_EQ(zxtest::sizeText(bar->getVirtualRendererSize()), "0x0");
  }

  flatbuffers::FlatBufferBuilder b(64);
  // An empty table gives the schema default, which here equals the start value of the XML reader;
  // for the slider the two differ, 50 against 0.
  b.Finish(fb::LoadingBarOptionsBuilder(b).Finish());
  EXPECT_EQ(flatbuffers::GetRoot<fb::LoadingBarOptions>(b.GetBufferPointer())->percent(), 80);

  // The element has no Type attribute, and the picture is still loaded as a file.
  auto* bar = build<LoadingBar, fb::LoadingBarOptions>(
      reader, R"(<AbstractNodeData><ImageFileData Path="loading.png"/></AbstractNodeData>)");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(zxtest::sizeText(bar->getVirtualRendererSize()), "60x8");
  EXPECT_FALSE(bar->isScale9Enabled());
}

// ---- Page view ------------------------------------------------------------------------

TEST_F(ControlReadersGl, PageViewBackgroundAndSize) {
  auto* reader = studio::PageViewReader::getInstance();
  using ge::ui::PageView;
  using ColorType = ge::ui::Layout::BackGroundColorType;
  // Size is given but 9-slice is off, so scale9Size stays 0 while the common options carry 50 x
  // 40. The widget built below takes its size from the latter.
  const auto* o = convert<fb::PageViewOptions>(reader, R"(
    <AbstractNodeData><Size X="50" Y="40"/></AbstractNodeData>)");
  EXPECT_EQ(o->colorVector()->vectorX(), 0.0f);
  EXPECT_EQ(o->colorVector()->vectorY(), -0.5f);
  EXPECT_EQ(o->bgColorOpacity(), 255);
  EXPECT_EQ(o->colorType(), 0);
  EXPECT_FALSE(o->backGroundScale9Enabled());
  EXPECT_EQ(o->scale9Size()->width(), 0.0f);
  EXPECT_EQ(colorText(o->bgColor()), "255,0,0,0");
  EXPECT_EQ(resourceText(o->backGroundImageData()), "||0");
  auto* view = dynamic_cast<PageView*>(reader->createNodeWithFlatBuffers(table(o)));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(zxtest::sizeText(view->getContentSize()), "50x40");
  // No picture was named, so there is no renderer for one.
  EXPECT_EQ(view->getBackGroundImageRenderer(), nullptr);

  // Colour type 0 keeps the colours without showing them.
  view = build<PageView, fb::PageViewOptions>(reader, R"(
    <AbstractNodeData ClipAble="True" ComboBoxIndex="0" BackColorAlpha="100">
      <Size X="50" Y="40"/>
      <SingleColor A="9" R="10" G="20" B="30"/>
      <FirstColor R="1" G="2" B="3"/>
      <EndColor R="4" G="5" B="6"/>
      <ColorVector ScaleX="0.5" ScaleY="0.25"/>
    </AbstractNodeData>)");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isClippingEnabled());
  EXPECT_EQ(view->getBackGroundColorType(), ColorType::NONE);
  EXPECT_EQ(view->getBackGroundColor(), ge::Color3B(10, 20, 30));
  EXPECT_EQ(view->getBackGroundStartColor(), ge::Color3B(1, 2, 3));
  EXPECT_EQ(view->getBackGroundEndColor(), ge::Color3B(4, 5, 6));
  // The opacity comes from BackColorAlpha, 100, and not from the A="9" of the SingleColor element.
  EXPECT_EQ(view->getBackGroundColorOpacity(), 100);
  EXPECT_EQ(view->getBackGroundColorVector(), Vec2(0.5f, 0.25f));

  // An attribute missing from a colour or vector element keeps the earlier value, else the
  // start one: the direction (0, -0.5), black.
  static const struct {
    // The text of children goes inside the element; x and y are the direction expected from it,
    // and single and first the colours expected for SingleColor and FirstColor, written as
    // colorText does.
    const char* children;
    float x, y;
    const char* single;
    const char* first;
  } partial[] = {
      {R"(<ColorVector ScaleX="0.5"/><FirstColor B="3"/>)", 0.5f, -0.5f, "255,0,0,0", "255,0,0,3"},
      {R"(<ColorVector ScaleX="0.5" ScaleY="0.25"/><ColorVector ScaleY="1"/>)"
       R"(<SingleColor R="10" G="20" B="30"/><SingleColor G="40"/>)",
       0.5f, 1.0f, "255,10,40,30", "255,0,0,0"},
  };
  // In the second row the first ColorVector sets (0.5, 0.25) and the next one names ScaleY alone,
  // which gives (0.5, 1). In the same way 10,20,30 followed by G="40" gives 10,40,30. A repeated
  // element thus changes the earlier values and does not start afresh.
  for (const auto& c : partial) {
    o = convert<fb::PageViewOptions>(
        reader, std::string("<AbstractNodeData>") + c.children + "</AbstractNodeData>");
    EXPECT_EQ(o->colorVector()->vectorX(), c.x) << c.children;
    EXPECT_EQ(o->colorVector()->vectorY(), c.y) << c.children;
    EXPECT_EQ(colorText(o->bgColor()), c.single) << c.children;
    EXPECT_EQ(colorText(o->bgStartColor()), c.first) << c.children;
  }

  // A "Size" child (read with 9-slice on) sets the sides it names; a missing side keeps
  // the earlier value, else the start one (0).
  static const struct {
    // The element is left open in these rows; the loop adds the end tag.
    const char* element;
    const char* size;
  } sizes[] = {
      {R"(<AbstractNodeData Scale9Enable="True"><Size X="40" Y="30"/><Size X="7"/>)", "7x30"},
      {R"(<AbstractNodeData Scale9Enable="True"><Size X="40" Y="30"/><Size Y="5"/>)", "40x5"},
      {R"(<AbstractNodeData Scale9Enable="True"><Size Y="5"/>)", "0x5"},
      {R"(<AbstractNodeData><Size X="40" Y="30"/>)", "0x0"},
  };
  // For example, 40 x 30 followed by X="7" gives 7x30, and a lone Y="5" keeps the starting width,
  // which gives 0x5. The last row leaves 9-slice off, so its Size does not reach scale9Size.
  for (const auto& c : sizes) {
    o = convert<fb::PageViewOptions>(reader, std::string(c.element) + "</AbstractNodeData>");
    EXPECT_EQ(zxtest::sizeText(ge::Size(o->scale9Size()->width(), o->scale9Size()->height())),
              c.size)
        << c.element;
  }

  // 9-slice on: the 9-slice size after the common options, with the background image.
  view = build<PageView, fb::PageViewOptions>(reader, R"(
    <AbstractNodeData Scale9Enable="True" Scale9OriginX="2" Scale9OriginY="2" Scale9Width="6"
        Scale9Height="6" ComboBoxIndex="1">
      <Size X="70" Y="60"/>
      <FileData Type="Normal" Path="bar.png"/>
    </AbstractNodeData>)");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(zxtest::sizeText(view->getContentSize()), "70x60");
  EXPECT_TRUE(view->isBackGroundImageScale9Enabled());
  EXPECT_EQ(view->getBackGroundImageCapInsets().size.width, 6.0f);
  ASSERT_NE(view->getBackGroundImageRenderer(), nullptr);
  // A renderer could exist without a picture, so its sprite is checked as well.
  EXPECT_NE(view->getBackGroundImageRenderer()->getSprite(), nullptr);
  // ComboBoxIndex 1 selects a solid colour, where index 0 gave NONE above.
  EXPECT_EQ(view->getBackGroundColorType(), ColorType::SOLID);

  // A size beyond any int from a file is kept.
  view = build<PageView, fb::PageViewOptions>(reader, R"(
    <AbstractNodeData Scale9Enable="True"><Size X="1e25" Y="1e25"/>
      <FileData Type="Normal" Path="bar.png"/></AbstractNodeData>)");
  ASSERT_NE(view, nullptr);
  // 1e25 fits a float but not an int, so a size that had passed through an int on its way could
  // not compare equal.
  EXPECT_EQ(view->getContentSize().width, 1e25f);
}

// ---- Tile map -------------------------------------------------------------------------

TEST_F(ControlReadersGl, TileMapTileCheck) {
  auto* reader = studio::GameMapReader::getInstance();
  // Compared letter for letter with the label that the reader makes; the layer's name and a
  // closing quote follow it.
  const std::string failure = "Some error of gid are in TMX Layer '";
  struct Case {
    const char* file;
    // If not null, it is the layer that the failure text must name; it is empty for the map that
    // has no layer to name.
    const char* label;  // null: the map is built
    // Four tiles of 8 pixels make 32 a side. The map hidden_zero.tmx has no visible layer and so
    // comes out as 0x0.
    const char* size = "32x32";  // the map's own, from its visible layers
  };
  // Zeros mixed with valid gids pass, as in good.tmx, but a visible layer of zeros alone is
  // refused, and so is below.tmx, whose gids 1 to 4 lie under the first gid 5. The flipped cell is
  // 0x80000002, whose low 29 bits are 2: that passes against a first gid of 1 and fails against 5.
  // A hidden layer of zeros is not held against the map.
  const Case cases[] = {
      {"good.tmx", nullptr},
      {"flipped.tmx", nullptr},  // the flip bits do not count
      {"hidden_zero.tmx", nullptr, "0x0"},
      {"zero.tmx", "ground"},
      {"second_zero.tmx", "top"},
      {"below.tmx", "ground"},
      {"flipped_below.tmx", "ground"},  // only the low 29 bits meet the first gid
      {"no_tilesets.tmx", "ground"},
      {"no_layers.tmx", ""},
  };
  for (const Case& c : cases) {
    const auto* o = convert<fb::GameMapOptions>(
        reader, std::string(R"(<AbstractNodeData Name="map" Tag="4"><Size X="500" Y="500"/>)"
                            R"(<Scale ScaleX="2" ScaleY="2"/><Position X="5" Y="6"/>)"
                            R"(<FileData Type="MarkedSubImage" Path=")") +
                    c.file + R"("/></AbstractNodeData>)");
    // The type MarkedSubImage is not carried over: the table says 0, a plain file.
    EXPECT_EQ(o->fileNameData()->resourceType(), 0);
    ge::Node* node = reader->createNodeWithFlatBuffers(table(o));
    ASSERT_NE(node, nullptr) << c.file;
    // Name and position reach the node whether or not the map was built.
    EXPECT_EQ(node->getName(), "map") << c.file;
    EXPECT_EQ(node->getPosition(), Vec2(5, 6)) << c.file;
    if (!c.label) {
      auto* map = dynamic_cast<ge::TMXTiledMap*>(node);
      ASSERT_NE(map, nullptr) << c.file;
      // The map keeps its own size and ignores the 500 x 500 of the Size child, while the scale of
      // 2 is applied.
      EXPECT_EQ(zxtest::sizeText(map->getContentSize()), c.size) << c.file;
      EXPECT_EQ(map->getScaleX(), 2.0f) << c.file;
      continue;
    }
    // A refused map is replaced by a plain node with a single label that says which layer failed.
    // The scale of 2 is not applied to it, so the label is shown at scale 1.
    EXPECT_EQ(dynamic_cast<ge::TMXTiledMap*>(node), nullptr) << c.file;
    EXPECT_EQ(node->getScaleX(), 1.0f) << c.file;
    // Fatal, because the label is fetched by index right after.
    ASSERT_EQ(node->getChildrenCount(), 1u) << c.file;
    auto* label = dynamic_cast<ge::Label*>(node->getChildren().at(0));
    ASSERT_NE(label, nullptr) << c.file;
    EXPECT_EQ(label->getString(), failure + c.label + "'") << c.file;
  }

  // Missing, unparsable or not a plain file: an empty node with the options.
  for (const std::string& path : {std::string("no_such.tmx"), std::string("broken.tmx")}) {
    // There is no file no_such.tmx, while broken.tmx exists but its XML is cut short. Neither node
    // gets a failure label: that one is for maps that parse and then fail the tile check.
    const auto* o = convert<fb::GameMapOptions>(
        reader, R"(<AbstractNodeData Name="m"><FileData Path=")" + path + R"("/></AbstractNodeData>)");
    ge::Node* node = reader->createNodeWithFlatBuffers(table(o));
    ASSERT_NE(node, nullptr) << path;
    EXPECT_EQ(node->getName(), "m");
    EXPECT_EQ(node->getChildrenCount(), 0u) << path;
  }
  flatbuffers::FlatBufferBuilder b(128);
  // XML gives type 0 for a map, as checked above, so a table with type 1 is made by hand. The map
  // good.tmx loads in the first loop, which leaves the type as the one reason for the plain node
  // here.
  b.Finish(fb::CreateGameMapOptions(b, 0, fb::CreateResourceDataDirect(b, "good.tmx", "", 1)));
  ge::Node* node = reader->createNodeWithFlatBuffers(
      table(flatbuffers::GetRoot<fb::GameMapOptions>(b.GetBufferPointer())));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(dynamic_cast<ge::TMXTiledMap*>(node), nullptr);
}

// ---- Through the converter and the loader ---------------------------------------------

TEST_F(ControlReadersGl, ConverterCollectsSpriteSheetsOfImageResources) {
  const std::string source = kSources + "/sheets.gsd";
  // The same layout goes down both roads: one writes a file to disk, and the other, for the
  // simulator, hands back a builder.
  for (bool simulator : {false, true}) {
    studio::FlatBuffersSerialize* converter = studio::FlatBuffersSerialize::getInstance();
    std::string bytes;
    if (simulator) {
      flatbuffers::FlatBufferBuilder* b = converter->createFlatBuffersWithXMLFileForSimulator(source);
      ASSERT_NE(b, nullptr);
      // The builder belongs to the converter and is deleted on the next line, so the bytes are
      // copied out first. The layout and options pointers below point into this copy.
      bytes.assign(reinterpret_cast<const char*>(b->GetBufferPointer()), b->GetSize());
      converter->deleteFlatBufferBuilder();
    } else {
      // An empty string means success; otherwise the returned text appears in the failure message.
      ASSERT_EQ(converter->serializeFlatBuffersWithXMLFile(source, dir.file("sheets.gsb")), "");
      ASSERT_TRUE(zxtest::readFile(dir.file("sheets.gsb"), &bytes));
    }
    const auto* layout = fb::GetLayoutBinary(bytes.data());
    std::vector<std::string> sheets;
    for (const auto* s : *layout->textures()) sheets.push_back(s->str());
    // "MarkedSubImage" is a file for the simulator; fonts, character maps and tile maps
    // never add their sheets. An image element that occurs twice lists its own sheet each
    // time, empty when it names none.
    const std::vector<std::string> expected =
        simulator ? std::vector<std::string>{"b.plist", "", "d.plist", "e.plist", "f.plist",
                                             "", "g.plist", ""}
                  : std::vector<std::string>{"a.plist", "b.plist", "", "c.plist", "d.plist",
                                             "e.plist", "f.plist", "", "g.plist", "",
                                             "h.plist", ""};
    // Order and repeats count in this comparison. The file road lists 12 entries and the simulator
    // road 8: a.plist, c.plist, h.plist and one empty entry are left out there.
    EXPECT_EQ(sheets, expected) << (simulator ? "simulator" : "file");
    const auto* button = layout->nodeTree()->children()->Get(0);
    EXPECT_EQ(button->classname()->str(), "Button");
    // The cast checks nothing. The class name tested just above is what tells which options type
    // the data holds.
    const auto* options = reinterpret_cast<const fb::ButtonOptions*>(button->options()->data());
    // The verifier covers the whole buffer, because the options table lies inside it and its
    // offsets may lead to strings stored elsewhere in it.
    flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(studio::ButtonReader::getInstance()->verifyOptions(
        &verifier, reinterpret_cast<const flatbuffers::Table*>(options)));
    // The same picture is a sheet frame, type 1, in the file and a plain file, type 0, for the
    // simulator.
    EXPECT_EQ(options->normalData()->resourceType(), simulator ? 0 : 1);
  }
}

TEST_F(ControlReadersGl, LoaderBuildsEveryKindAndPagesOnlyTakeLayouts) {
  // The loader below reads the file made here, so a failed conversion ends the test.
  ASSERT_EQ(studio::FlatBuffersSerialize::getInstance()->serializeFlatBuffersWithXMLFile(
                kSources + "/kinds.gsd", dir.file("kinds.gsb")),
            "");
  // Collects the name of each node that the loader reports through its callback; the counts at the
  // end of the test use it.
  std::vector<std::string> seen;
  ge::Node* root = ge::LayoutLoader::getInstance()->createNode(
      dir.file("kinds.gsb"), false,
      [&](ge::Ref* r) { seen.push_back(static_cast<ge::Node*>(r)->getName()); });
  ASSERT_NE(root, nullptr);
  const struct {
    // Name expected at this place among the root's children, followed by a test of its class. The
    // lambdas capture nothing and so convert to a plain function pointer, and each row can carry
    // its own dynamic_cast.
    const char* name;
    bool (*is)(ge::Node*);
  } kinds[] = {
      {"button", [](ge::Node* n) { return dynamic_cast<ge::ui::Button*>(n) != nullptr; }},
      {"text", [](ge::Node* n) { return dynamic_cast<ge::ui::Text*>(n) != nullptr; }},
      {"legacyText", [](ge::Node* n) { return dynamic_cast<ge::ui::Text*>(n) != nullptr; }},
      {"bmfont", [](ge::Node* n) { return dynamic_cast<ge::ui::TextBMFont*>(n) != nullptr; }},
      {"atlas", [](ge::Node* n) { return dynamic_cast<ge::ui::TextAtlas*>(n) != nullptr; }},
      {"slider", [](ge::Node* n) { return dynamic_cast<ge::ui::Slider*>(n) != nullptr; }},
      {"bar", [](ge::Node* n) { return dynamic_cast<ge::ui::LoadingBar*>(n) != nullptr; }},
      {"pages", [](ge::Node* n) { return dynamic_cast<ge::ui::PageView*>(n) != nullptr; }},
      {"list", [](ge::Node* n) { return dynamic_cast<ge::ui::ListView*>(n) != nullptr; }},
      {"map", [](ge::Node* n) { return dynamic_cast<ge::TMXTiledMap*>(n) != nullptr; }},
  };
  // The rows stand in the order of the root's children. The fatal count keeps the index within
  // bounds in the loop below.
  ASSERT_EQ(root->getChildrenCount(), std::size(kinds));
  for (size_t i = 0; i < std::size(kinds); ++i) {
    ge::Node* child = root->getChildren().at(static_cast<ssize_t>(i));
    EXPECT_EQ(child->getName(), kinds[i].name);
    EXPECT_TRUE(kinds[i].is(child)) << kinds[i].name;
  }
  auto* pages = dynamic_cast<ge::ui::PageView*>(root->getChildByName("pages"));
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->getPageCount(), 2) << "a plain node is never a page";
  EXPECT_EQ(pages->getPage(0)->getName(), "page1");
  // The refused node leaves no empty page behind: page2 is at index 1.
  EXPECT_EQ(pages->getPage(1)->getName(), "page2");
  EXPECT_EQ(pages->getChildByName("notAPage"), nullptr);
  // A list view takes its widgets as items (with the list's layout parameter) and drops
  // the rest.
  auto* list = dynamic_cast<ge::ui::ListView*>(root->getChildByName("list"));
  // Stops here on null, since the checks below go through the list.
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->getItems().size(), 2u);
  EXPECT_EQ(list->getItem(0)->getName(), "item1");
  EXPECT_EQ(list->getItem(1)->getName(), "item2");
  EXPECT_NE(list->getItem(0)->getLayoutParameter(), nullptr);
  // The refused node could have landed in the list itself or in the inner container, so both are
  // searched.
  EXPECT_EQ(list->getChildByName("notAnItem"), nullptr);
  EXPECT_EQ(list->getInnerContainer()->getChildByName("notAnItem"), nullptr);
  // A node that its parent refuses is still built and reported. Exactly one report is expected for
  // each name, so a node reported twice fails as well as one left out.
  for (const char* name : {"page1", "notAPage", "page2", "item1", "notAnItem", "item2"})
    EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 1) << name;
  // The loader is a shared instance, so the test leaves none behind for the next one.
  ge::LayoutLoader::destroyInstance();
}

// The reader of a widget goes by its most derived class: a list view is a scroll view, a
// page view a layout, a text atlas and a bitmap-font text are texts.
TEST_F(ControlReadersGl, WidgetReaderNamesFollowTheMostDerivedClass) {
  using namespace ge::ui;
  // A subclass that has no reader of its own: it must fall back to the reader of its base class,
  // Button.
  class FancyButton : public Button {};
  // Button::create() would make a plain Button, so the object is made, initialised and put in the
  // autorelease pool by hand.
  auto* fancy = new FancyButton();
  ASSERT_TRUE(fancy->init());
  fancy->autorelease();
  // Each widget with the reader name expected for it. Null is a valid input too and gives an empty
  // name.
  const std::vector<std::pair<Widget*, std::string>> rows = {
      {Button::create(), "ButtonReader"},         {fancy, "ButtonReader"},
      {CheckBox::create(), "CheckBoxReader"},     {ImageView::create(), "ImageViewReader"},
      {TextAtlas::create(), "TextAtlasReader"},   {TextBMFont::create(), "TextBMFontReader"},
      {Text::create(), "TextReader"},             {LoadingBar::create(), "LoadingBarReader"},
      {Slider::create(), "SliderReader"},         {TextField::create(), "TextFieldReader"},
      {ListView::create(), "ListViewReader"},     {PageView::create(), "PageViewReader"},
      {ScrollView::create(), "ScrollViewReader"}, {Layout::create(), "LayoutReader"},
      {Widget::create(), "WidgetReader"},         {nullptr, ""},
  };
  for (const auto& row : rows) {
    // The loader and the converter are asked separately and must give the same name for the same
    // widget.
    EXPECT_EQ(ge::LayoutLoader::getWidgetReaderClassName(row.first), row.second);
    EXPECT_EQ(studio::FlatBuffersSerialize::getWidgetReaderClassName(row.first), row.second);
  }
  // No values are expected here: the two translations of old class names just have to agree, also
  // for Sprite and for panel in small letters.
  for (const char* legacy : {"Panel", "TextArea", "TextButton", "Label", "LabelAtlas",
                             "LabelBMFont", "Sprite", "panel"})
    EXPECT_EQ(studio::FlatBuffersSerialize::getGUIClassName(legacy),
              ge::LayoutLoader::getGUIClassName(legacy));
}

// ---- Registration ---------------------------------------------------------------------

template <class Reader>
void expectRegistered(const char* name) {
  // The factory, getInstance and createInstance must hand out one and the same object. The
  // comparisons come before destroyInstance, because made must not be used once its object is
  // gone.
  ge::Ref* made = ge::ObjectFactory::getInstance()->createObject(name);
  EXPECT_EQ(made, Reader::getInstance()) << name;
  EXPECT_EQ(Reader::createInstance(), made) << name;
  Reader::destroyInstance();
  // Only a non-null result is asked for. The new object may sit at the address of the old one, so
  // comparing it with made would prove nothing.
  EXPECT_NE(Reader::getInstance(), nullptr) << name << ": made again after destroyInstance";
  // Destroys the second instance, which the line above brought into being.
  Reader::destroyInstance();
}

TEST(ControlReaderRegistry, EveryReaderIsTheFactorysOfItsName) {
  // The result is not used: the call makes sure that the loader exists before the factory is asked
  // for readers by name.
  ge::LayoutLoader::getInstance();
  // The template argument and the string have to name the same class; the string is the key given
  // to the factory.
  expectRegistered<studio::ButtonReader>("ButtonReader");
  expectRegistered<studio::TextReader>("TextReader");
  expectRegistered<studio::TextBMFontReader>("TextBMFontReader");
  expectRegistered<studio::TextAtlasReader>("TextAtlasReader");
  expectRegistered<studio::GameMapReader>("GameMapReader");
  expectRegistered<studio::SliderReader>("SliderReader");
  expectRegistered<studio::LoadingBarReader>("LoadingBarReader");
  expectRegistered<studio::PageViewReader>("PageViewReader");
  ge::LayoutLoader::destroyInstance();
}

}  // namespace
