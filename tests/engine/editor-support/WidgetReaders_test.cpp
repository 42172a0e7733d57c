// Readers of sprites, single nodes, image views, check boxes, text fields, scroll and list
// views: elements of a
// layout source converted by the project's converter, the tables they give and the nodes
// the loader builds from them (images that exist are drawn in ReadersGl_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/ListViewReader.h"
#include "engine/editor-support/ScrollViewReader.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/SingleNodeReader.h"
#include "engine/editor-support/SpriteReader.h"
#include "engine/editor-support/TextFieldReader.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextField.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/ReaderFixture.h"
#include "tests/engine/ui/UiFixture.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fb = studio::fb;
using zxtest::convertNode;
using zxtest::ConvertedNode;

// Holds the temporary folder used by the conversions. The loader, the converter and the readers
// are process-wide singletons, so state that one test leaves in them, such as the converter's
// simulator flag, would reach the next test without the clean-up in TearDown.
class WidgetReaders : public zxtest::SceneGraphTest {
 protected:
  void TearDown() override {
    ge::LayoutLoader::destroyInstance();
    studio::FlatBuffersSerialize::purge();
    studio::SpriteReader::destroyInstance();
    studio::SingleNodeReader::destroyInstance();
    studio::ImageViewReader::destroyInstance();
    studio::CheckBoxReader::destroyInstance();
    studio::TextFieldReader::destroyInstance();
    studio::ScrollViewReader::destroyInstance();
    studio::ListViewReader::destroyInstance();
    SceneGraphTest::TearDown();
  }
  // The returned object carries the converted bytes, and the tables and strings read from it point
  // into them, so callers keep it in a variable or finish reading within the same expression.
  ConvertedNode convert(const std::string& element) { return convertNode(dir, element); }
  zxtest::TempDir dir;
};

// Dereferences its argument unchecked: the tables passed here need to have the size struct.
ge::Size sizeOf(const fb::SizeData* s) { return ge::Size(s->width(), s->height()); }

// std::to_string prints six decimals, so a 3 becomes 3.000000. The result therefore suits
// comparing two rects or two descriptions with each other, not with a hand-written literal.
std::string rectText(const ge::Rect& r) {
  return std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + "," +
         std::to_string(r.size.width) + "," + std::to_string(r.size.height);
}

// Flattens an image reference to path|sheet|type, for example f.png|s.plist|1, where 0 is a plain
// file and 1 a sprite frame. A null table gives absent, but a table that is there must have both
// strings.
std::string resourceText(const fb::ResourceData* r) {
  return r ? r->path()->str() + "|" + r->plistFile()->str() + "|" +
                 std::to_string(r->resourceType())
           : "absent";
}

TEST_F(WidgetReaders, SpriteTablesCarryTheImageAndBlendFunction) {
  // Without a BlendFunc element the table still gets one, 1 and 771. With one, a missing Src keeps
  // its 1, while the Dst text x9 does not start with a number and reads as 0. Normal and Default
  // give a plain file; the two sub-image types give a frame and put its sheet on the preload list.
  const struct {
    const char* children;
    const char* file;    // path|sheet|type
    const char* sheets;  // listed for preloading
    int src, dst;
  } cases[] = {
      {"", "||0", "", 1, 771},
      {R"(<FileData Type="Normal" Path="missing.png" Plist="" />)", "missing.png||0", "", 1, 771},
      {R"(<FileData Type="Default" Path="d.png" />)", "d.png||0", "", 1, 771},
      {R"(<FileData Type="MarkedSubImage" Path="f.png" Plist="s.plist" /><BlendFunc Src="770" Dst="1" />)",
       "f.png|s.plist|1", "s.plist", 770, 1},
      {R"(<FileData Type="PlistSubImage" Path="g.png" Plist="t.plist" Extra="x" /><BlendFunc Dst="x9" />)",
       "g.png|t.plist|1", "t.plist", 1, 0},
  };
  for (const auto& c : cases) {
    const ConvertedNode n = convert(std::string(R"(<ObjectData Name="s" ctype="SpriteObjectData">)") +
                                    c.children + "</ObjectData>");
    ASSERT_FALSE(n.bytes.empty());
    const auto* options = n.options<fb::SpriteOptions>();
    EXPECT_EQ(resourceText(options->fileNameData()), c.file) << c.children;
    EXPECT_EQ(n.sheets(), c.sheets) << c.children;
    ASSERT_NE(options->blendFunc(), nullptr) << c.children;
    EXPECT_EQ(options->blendFunc()->src(), c.src) << c.children;
    EXPECT_EQ(options->blendFunc()->dst(), c.dst) << c.children;

    // The loader builds an imageless sprite (the files are missing, the frames unknown)
    // with the written blend function.
    auto* sprite = n.load<ge::Sprite>();
    ASSERT_NE(sprite, nullptr) << c.children;
    EXPECT_EQ(sprite->getName(), "s");
    // The parentheses around the braced value keep the macro from taking its comma as an argument
    // separator; the casts are needed because narrowing an int variable to unsigned inside braces
    // is an error.
    EXPECT_EQ(sprite->getBlendFunc(), (ge::BlendFunc{static_cast<unsigned>(c.src),
                                                     static_cast<unsigned>(c.dst)}))
        << c.children;
  }
}

// "MarkedSubImage" is a frame until a conversion for the simulator sets the converter's
// flag, and a file from then on, in either form.
TEST_F(WidgetReaders, MarkedSubImagesAreFilesOnceTheSimulatorConverted) {
  const char* element = R"(<ObjectData ctype="SpriteObjectData">)"
                        R"(<FileData Type="MarkedSubImage" Path="f.png" /></ObjectData>)";
  // Before the simulator conversion the type is 1. resourceText copies the strings before the
  // temporary ConvertedNode dies at the end of the full expression.
  EXPECT_EQ(resourceText(convert(element).options<fb::SpriteOptions>()->fileNameData()), "f.png||1");
  const std::string source =
      R"(<GameFile><Content ctype="GameProjectContent"><Content>)"
      R"(<ObjectData Name="s" ctype="SpriteObjectData">)"
      R"(<FileData Type="MarkedSubImage" Path="f.png" Plist="s.plist" /></ObjectData>)"
      R"(</Content></Content></GameFile>)";
  ASSERT_TRUE(zxtest::writeFile(dir.file("sim.gsd"), source));
  studio::FlatBuffersSerialize* converter = studio::FlatBuffersSerialize::getInstance();
  // The builder belongs to the converter: layout and options point into its buffer and are invalid
  // after deleteFlatBufferBuilder, so the checks on them stand before that call.
  flatbuffers::FlatBufferBuilder* builder =
      converter->createFlatBuffersWithXMLFileForSimulator(dir.file("sim.gsd"));
  ASSERT_NE(builder, nullptr);
  const auto* layout = fb::GetLayoutBinary(builder->GetBufferPointer());
  const auto* options =
      reinterpret_cast<const fb::SpriteOptions*>(layout->nodeTree()->options()->data());
  EXPECT_EQ(resourceText(options->fileNameData()), "f.png|s.plist|0");
  // The sheet name stays in the reference, but as the type is now 0, the sheet is not listed for
  // preloading.
  EXPECT_EQ(layout->textures()->size(), 0u);
  converter->deleteFlatBufferBuilder();
  // The same element as at the start, through the ordinary conversion, now gives 0 instead of 1:
  // the flag outlives the simulator run and changes later conversions by the same converter.
  EXPECT_EQ(resourceText(convert(element).options<fb::SpriteOptions>()->fileNameData()), "f.png||0");
}

TEST_F(WidgetReaders, SpriteKeepsWhatTheTableDoesNotSet) {
  studio::SpriteReader* reader = studio::SpriteReader::getInstance();
  // Makes a sprite whose colour, opacity, mirroring and blend function differ from the neutral
  // values, so that a reader writing a neutral value over them is caught.
  auto prepared = [] {
    ge::Sprite* s = ge::Sprite::create();
    s->setColor(ge::Color3B(10, 20, 30));
    s->setOpacity(99);
    s->setFlippedX(true);
    s->setBlendFunc(ge::BlendFunc{770, 771});
    return s;
  };
  // Opaque, unmirrored common options and no blend function: the opacity, mirror flag and
  // blend function stay.
  {
    flatbuffers::FlatBufferBuilder b;
    // The first byte is alpha, then red, green and blue, as the tinted case below shows: (100, 1,
    // 2, 3) ends as opacity 100 and colour (1, 2, 3).
    const fb::ColorData white(255, 255, 255, 255);
    auto common = fb::CreateWidgetOptionsDirect(b, "plain", 0, nullptr, 0, true, 255, 0, nullptr,
                                                nullptr, nullptr, &white);
    b.Finish(fb::CreateSpriteOptions(b, common));
    ge::Sprite* s = prepared();
    reader->setPropsWithFlatBuffers(s, zxtest::tableOf(b));
    EXPECT_EQ(s->getName(), "plain");
    // An alpha of 255 counts as not set, so this table does not make a half-transparent sprite
    // opaque again; 99 stays.
    EXPECT_EQ(s->getOpacity(), 99);
    EXPECT_TRUE(s->isFlippedX());
    EXPECT_EQ(s->getBlendFunc(), (ge::BlendFunc{770, 771}));
  }
  // Colour bytes and a flip that differ from the neutral ones are applied; the colour's own
  // alpha byte gives the opacity.
  {
    flatbuffers::FlatBufferBuilder b;
    const fb::ColorData tinted(100, 1, 2, 3);
    // The separate opacity argument is still 255 here, yet the sprite ends at 100. The last two
    // arguments are the horizontal and vertical flips, false and true.
    auto common = fb::CreateWidgetOptionsDirect(b, "tinted", 0, nullptr, 0, true, 255, 0, nullptr,
                                                nullptr, nullptr, &tinted, nullptr, false, true);
    b.Finish(fb::CreateSpriteOptions(b, common));
    ge::Sprite* s = prepared();
    reader->setPropsWithFlatBuffers(s, zxtest::tableOf(b));
    EXPECT_EQ(s->getColor(), ge::Color3B(1, 2, 3));
    EXPECT_EQ(s->getOpacity(), 100);
    // A false flip in the table does not undo one: the horizontal flip set by prepared stays, and
    // the vertical one is added.
    EXPECT_TRUE(s->isFlippedX());
    EXPECT_TRUE(s->isFlippedY());
  }
}

TEST_F(WidgetReaders, SingleNodesArePlainNodesWithTheCommonOptions) {
  // AnchorPoint leaves out ScaleY, which then reads as 0, so the expected anchor is (0.25, 0). The
  // child is written as an AbstractNodeData inside Children, so the test covers nested elements
  // too.
  const ConvertedNode n = convert(
      R"(<ObjectData Name="group" Tag="7" ZOrder="2" ctype="SingleNodeObjectData">)"
      R"(<Position X="12" Y="-4" /><Scale ScaleX="2" ScaleY="0.5" /><AnchorPoint ScaleX="0.25" />)"
      R"(<Children><AbstractNodeData Name="kid" ctype="SingleNodeObjectData" /></Children>)"
      R"(</ObjectData>)");
  ge::Node* node = n.load<ge::Node>();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(dynamic_cast<ge::ui::Widget*>(node), nullptr);
  EXPECT_EQ(node->getName(), "group");
  EXPECT_EQ(node->getTag(), 7);
  EXPECT_EQ(node->getLocalZOrder(), 2);
  EXPECT_EQ(node->getPosition(), ge::Vec2(12, -4));
  EXPECT_EQ(node->getScaleX(), 2.0f);
  EXPECT_EQ(node->getScaleY(), 0.5f);
  EXPECT_EQ(node->getAnchorPoint(), ge::Vec2(0.25f, 0));
  ASSERT_EQ(node->getChildrenCount(), 1u);
  EXPECT_EQ(node->getChildren().at(0)->getName(), "kid");
}

TEST_F(WidgetReaders, ImageViewNineSliceSizeComesFromSizeOnlyWhenSwitchedOn) {
  // The switch is compared with the exact word True, so true leaves it off. When off, the
  // nine-slice size is written as zeros although Size says 50 x 20, whereas the insets are written
  // regardless: the second row keeps its width of 3 and gets 0 for the three missing values. The
  // loaded widget ends at 50 x 20 in each row.
  const struct {
    const char* attributes;
    bool nine;
    ge::Size nineSize;  // in the table
    ge::Rect insets;    // in the table
    ge::Size content;   // of the loaded widget
  } cases[] = {
      {R"(Scale9Enable="True" Scale9OriginX="1" Scale9OriginY="2" Scale9Width="3" Scale9Height="4")",
       true, {50, 20}, {1, 2, 3, 4}, {50, 20}},
      {R"(Scale9Enable="False" Scale9Width="3")", false, {0, 0}, {0, 0, 3, 0}, {50, 20}},
      {R"(Scale9Enable="true")", false, {0, 0}, {0, 0, 0, 0}, {50, 20}},
      {"", false, {0, 0}, {0, 0, 0, 0}, {50, 20}},
  };
  for (const auto& c : cases) {
    const ConvertedNode n = convert(std::string("<ObjectData Name=\"img\" ") + c.attributes +
                                    R"( ctype="ImageViewObjectData"><Size X="50" Y="20" />)"
                                    R"(<FileData Type="Normal" Path="missing.png" /></ObjectData>)");
    const auto* options = n.options<fb::ImageViewOptions>();
    EXPECT_EQ(options->scale9Enabled(), c.nine) << c.attributes;
    // Both structs are expected even with the switch off, as zeros and not as missing fields; the
    // asserts also guard the dereferences below.
    ASSERT_NE(options->scale9Size(), nullptr);
    ASSERT_NE(options->capInsets(), nullptr);
    EXPECT_EQ(zxtest::sizeText(ge::Size(options->scale9Size()->width(),
                                        options->scale9Size()->height())),
              zxtest::sizeText(c.nineSize))
        << c.attributes;
    EXPECT_EQ(rectText(ge::Rect(options->capInsets()->x(), options->capInsets()->y(),
                                options->capInsets()->width(),
                                options->capInsets()->height())), rectText(c.insets))
        << c.attributes;
    EXPECT_EQ(resourceText(options->fileNameData()), "missing.png||0");
    EXPECT_EQ(options->widgetOptions()->size()->width(), 50.0f);

    auto* image = n.load<ge::ui::ImageView>();
    ASSERT_NE(image, nullptr) << c.attributes;
    EXPECT_EQ(image->isScale9Enabled(), c.nine) << c.attributes;
    EXPECT_EQ(zxtest::sizeText(image->getContentSize()), zxtest::sizeText(c.content))
        << c.attributes;
    EXPECT_EQ(image->getName(), "img");
  }
}

TEST_F(WidgetReaders, ImageViewNineSliceSizeWinsOverTheWidgetSize) {
  const ConvertedNode n = convert(
      R"(<ObjectData Scale9Enable="True" ctype="ImageViewObjectData"><Size X="40" Y="30" />)"
      R"(</ObjectData>)");
  // A hand-made table whose nine-slice size differs from the widget size.
  flatbuffers::FlatBufferBuilder b;
  const fb::SizeData widgetSize(40, 30);
  auto common = fb::CreateWidgetOptionsDirect(b, "img", 0, nullptr, 0, true, 255, 0, nullptr,
                                              nullptr, nullptr, nullptr, &widgetSize);
  const fb::SizeData nineSize(64, 16);
  const fb::CapInsets insets(2, 2, 4, 4);
  b.Finish(fb::CreateImageViewOptions(b, common, 0, &insets, &nineSize, true));
  ge::ui::ImageView* image = ge::ui::ImageView::create();
  studio::ImageViewReader::getInstance()->setPropsWithFlatBuffers(image, zxtest::tableOf(b));
  EXPECT_EQ(zxtest::sizeText(image->getContentSize()), "64x16");
  // With this mode on, the widget would follow its image's size; it has to be off for the 64 x 16
  // to hold.
  EXPECT_FALSE(image->isIgnoreContentAdaptWithSize());
  // A table without the structs reads them as zeros.
  flatbuffers::FlatBufferBuilder bare;
  // The first 0 stands for no common options, so neither a widget size nor a nine-slice size is
  // there. The image is reused while it is 64 x 16, so 0x0 proves that zeros were written and not
  // that nothing happened.
  bare.Finish(fb::CreateImageViewOptions(bare, 0, 0, nullptr, nullptr, true));
  studio::ImageViewReader::getInstance()->setPropsWithFlatBuffers(image, zxtest::tableOf(bare));
  EXPECT_EQ(zxtest::sizeText(image->getContentSize()), "0x0");
  EXPECT_NE(n.load<ge::ui::ImageView>(), nullptr);
}

TEST_F(WidgetReaders, CheckBoxStatesFollowTheirFlags) {
  // An absent CheckedState means unselected, an absent DisplayState means displayed. An attribute
  // that is present must be the exact word True: the fifth row writes true twice and so loses
  // both, which also turns the display off.
  const struct {
    const char* attributes;
    bool selected, display;
  } cases[] = {
      {R"(CheckedState="True")", true, true},
      {R"(Name="c")", false, true},
      {"", false, true},
      {R"(DisplayState="False")", false, false},
      {R"(DisplayState="true" CheckedState="true")", false, false},
      {R"(CheckedState="True" DisplayState="True")", true, true},
  };
  for (const auto& c : cases) {
    const ConvertedNode n = convert(std::string("<ObjectData ") + c.attributes +
                                    R"( ctype="CheckBoxObjectData" />)");
    const auto* options = n.options<fb::CheckBoxOptions>();
    EXPECT_EQ(options->selectedState(), c.selected) << c.attributes;
    EXPECT_EQ(options->displayState(), c.display) << c.attributes;
    auto* box = n.load<ge::ui::CheckBox>();
    ASSERT_NE(box, nullptr) << c.attributes;
    EXPECT_EQ(box->isSelected(), c.selected) << c.attributes;
    // One flag drives two properties: with the display state off, the box is neither bright nor
    // enabled.
    EXPECT_EQ(box->isBright(), c.display) << c.attributes;
    EXPECT_EQ(box->isEnabled(), c.display) << c.attributes;
  }
  // A table without the two states reads them as true.
  flatbuffers::FlatBufferBuilder b;
  // The table's own defaults differ from the converter's: a converted element without CheckedState
  // gives false, a table without the field gives true.
  b.Finish(fb::CreateCheckBoxOptions(b, fb::CreateWidgetOptionsDirect(b, "bare")));
  ge::ui::CheckBox* box = ge::ui::CheckBox::create();
  // Starts from disabled, so the later check fails if the reader leaves the state alone.
  box->setEnabled(false);
  studio::CheckBoxReader::getInstance()->setPropsWithFlatBuffers(box, zxtest::tableOf(b));
  EXPECT_TRUE(box->isSelected());
  EXPECT_TRUE(box->isEnabled());
  EXPECT_TRUE(box->isBright());
  EXPECT_EQ(box->getName(), "bare");
}

TEST_F(WidgetReaders, CheckBoxImagesGoToTheirFieldsAndListTheirSheets) {
  // Normal, Default and a missing Type give a plain file, while another word, even Anything, gives
  // a sprite frame. NodeDisableFileData appears twice to show that the later element replaces the
  // earlier one. The sheet name of the plain file, ignored.plist, is stored but not listed.
  const ConvertedNode n = convert(
      R"(<ObjectData ctype="CheckBoxObjectData">)"
      R"(<NormalBackFileData Type="Normal" Path="box.png" Plist="ignored.plist" />)"
      R"(<PressedBackFileData Type="PlistSubImage" Path="pressed.png" Plist="a.plist" />)"
      R"(<NodeNormalFileData Type="Default" Path="cross.png" />)"
      R"(<DisableBackFileData Type="Anything" Path="off.png" Plist="b.plist" />)"
      R"(<NodeDisableFileData Type="PlistSubImage" Path="first.png" Plist="c.plist" />)"
      R"(<NodeDisableFileData Path="second.png" />)"
      R"(</ObjectData>)");
  const auto* o = n.options<fb::CheckBoxOptions>();
  EXPECT_EQ(resourceText(o->backGroundBoxData()), "box.png|ignored.plist|0");
  EXPECT_EQ(resourceText(o->backGroundBoxSelectedData()), "pressed.png|a.plist|1");
  EXPECT_EQ(resourceText(o->frontCrossData()), "cross.png||0");
  EXPECT_EQ(resourceText(o->backGroundBoxDisabledData()), "off.png|b.plist|1");
  EXPECT_EQ(resourceText(o->frontCrossDisabledData()), "second.png||0");
  // Every sprite-frame element lists its sheet, the overwritten one too.
  EXPECT_EQ(n.sheets(), "a.plist,b.plist,c.plist");
  // None of the images exists: the box loads without them.
  ASSERT_NE(n.load<ge::ui::CheckBox>(), nullptr);
}

TEST_F(WidgetReaders, TextFieldStartValuesAndFlags) {
  // The last row needs this font to be installed on the machine; where it is absent, the field
  // would keep the name DejaVu Sans and the row would fail.
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // maxOn and passwordOn are the state of the loaded field, maxInTable and mask the values in the
  // table, which are written even while their switches are off.
  struct Case {
    std::string attributes, children;
    std::string placeHolder, text, fontName;
    int fontSize;
    bool maxOn;
    int maxInTable;
    bool passwordOn;
    std::string mask;  // in the table
  };
  // The second row writes its switches as true, which is not the exact True, so both stay off
  // though the table carries the limit of 4. Without attributes the field starts with font size
  // 20, limit 10 and mask *.
  const Case cases[] = {
      {"", "", "Text Field", "", "", 20, false, 10, false, "*"},
      {R"(MaxLengthEnable="true" PasswordEnable="true" MaxLengthText="4")", "", "Text Field", "",
       "", 20, false, 4, false, "*"},
      {R"(PlaceHolderText="name" LabelText="abc" FontName="DejaVu Sans" FontSize="14" )"
       R"(MaxLengthEnable="True" MaxLengthText="5" PasswordEnable="True" PasswordStyleText="#")",
       "", "name", "abc", "DejaVu Sans", 14, true, 5, true, "#"},
      // A missing font file leaves the font name; an existing one replaces it.
      {R"(FontName="DejaVu Sans")", R"(<FontResource Type="Normal" Path="missing.ttf" />)",
       "Text Field", "", "DejaVu Sans", 20, false, 10, false, "*"},
      {R"(FontName="DejaVu Sans")",
       R"(<FontResource Type="PlistSubImage" Path=")" + font + R"(" Plist="p" />)", "Text Field",
       "", font, 20, false, 10, false, "*"},
  };
  for (const Case& c : cases) {
    const std::string element = "<ObjectData ctype=\"TextFieldObjectData\" " + c.attributes +
                                "><Size X=\"80\" Y=\"20\" />" + c.children + "</ObjectData>";
    const ConvertedNode n = convert(element);
    ASSERT_FALSE(n.bytes.empty()) << element;
    const auto* o = n.options<fb::TextFieldOptions>();
    EXPECT_EQ(o->placeHolder()->str(), c.placeHolder) << element;
    EXPECT_EQ(o->passwordStyleText()->str(), c.mask) << element;
    EXPECT_EQ(o->maxLength(), c.maxInTable) << element;
    EXPECT_EQ(o->fontSize(), c.fontSize) << element;
    // A font is treated as a file whatever its Type says: the last row has PlistSubImage and a
    // Plist, and still gives type 0 and no sheet to preload.
    EXPECT_EQ(o->fontResource()->resourceType(), 0) << element;
    EXPECT_EQ(n.sheets(), "") << element;

    auto* field = n.load<ge::ui::TextField>();
    ASSERT_NE(field, nullptr) << element;
    EXPECT_EQ(field->getPlaceHolder(), c.placeHolder) << element;
    EXPECT_EQ(field->getString(), c.text) << element;
    EXPECT_EQ(field->getFontName(), c.fontName) << element;
    EXPECT_EQ(field->getFontSize(), c.fontSize) << element;
    EXPECT_EQ(field->isMaxLengthEnabled(), c.maxOn) << element;
    if (c.maxOn) EXPECT_EQ(field->getMaxLength(), c.maxInTable) << element;
    EXPECT_EQ(field->isPasswordEnabled(), c.passwordOn) << element;
    if (c.passwordOn) EXPECT_EQ(std::string(field->getPasswordStyleText()), c.mask) << element;
    EXPECT_FALSE(field->isIgnoreContentAdaptWithSize()) << element;
    EXPECT_EQ(zxtest::sizeText(field->getContentSize()), "80x20") << element;
  }
}

TEST_F(WidgetReaders, TextFieldTakesTheTableSize) {
  const ConvertedNode n = convert(
      R"(<ObjectData Name="f" IsCustomSize="True" ctype="TextFieldObjectData">)"
      R"(<Size X="120" Y="24" /><Position X="5" Y="6" /></ObjectData>)");
  EXPECT_TRUE(n.options<fb::TextFieldOptions>()->isCustomSize());
  // The flag for a custom size is set, but the area width stays 0; the field's 120 x 24 comes from
  // the Size in the common options.
  EXPECT_EQ(n.options<fb::TextFieldOptions>()->areaWidth(), 0);
  auto* field = n.load<ge::ui::TextField>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(zxtest::sizeText(field->getContentSize()), "120x24");
  EXPECT_EQ(field->getPosition(), ge::Vec2(5, 6));
  EXPECT_EQ(field->getName(), "f");
  // A font size no renderer could draw leaves the field's own.
  for (const int size : {1 << 30, -5}) {
    flatbuffers::FlatBufferBuilder b;
    b.Finish(fb::CreateTextFieldOptionsDirect(b, 0, 0, nullptr, size));
    ge::ui::TextField* other = ge::ui::TextField::create();
    other->setFontSize(12);
    studio::TextFieldReader::getInstance()->setPropsWithFlatBuffers(other, zxtest::tableOf(b));
    EXPECT_EQ(other->getFontSize(), 12) << size;
  }
}

TEST_F(WidgetReaders, ScrollViewStartValues) {
  // A bare element, so the values below are the start values that the converter writes when the
  // source says nothing.
  const ConvertedNode n = convert(R"(<ObjectData ctype="ScrollViewObjectData" />)");
  const auto* o = n.options<fb::ScrollViewOptions>();
  EXPECT_EQ(zxtest::sizeText(sizeOf(o->innerSize())), "200x300");
  EXPECT_EQ(o->colorVector()->vectorX(), 0.0f);
  EXPECT_EQ(o->colorVector()->vectorY(), -0.5f);
  EXPECT_EQ(o->colorType(), 0);
  EXPECT_EQ(o->bgColorOpacity(), 255);
  EXPECT_EQ(o->direction(), 0);
  EXPECT_FALSE(o->bounceEnabled());
  EXPECT_FALSE(o->clipEnabled());
  // The bytes are unsigned and add up as ints, so the sum is 0 only if the three are 0.
  EXPECT_EQ(o->bgColor()->r() + o->bgStartColor()->g() + o->bgEndColor()->b(), 0);
  EXPECT_EQ(resourceText(o->backGroundImageData()), "||0");

  auto* view = n.load<ge::ui::ScrollView>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(zxtest::sizeText(view->getInnerContainerSize()), "200x300");
  EXPECT_EQ(view->getDirection(), ge::ui::ScrollView::Direction::NONE);
  EXPECT_FALSE(view->isBounceEnabled());
  EXPECT_EQ(view->getBackGroundColorVector(), ge::Vec2(0, -0.5f));
  EXPECT_EQ(view->getBackGroundColorType(), ge::ui::Layout::BackGroundColorType::NONE);
}

TEST_F(WidgetReaders, ScrollViewPanelAndScrollProperties) {
  // Two numbers exceed a byte: 300 is cut to 300 - 256 = 44, both for the panel's opacity and for
  // the blue of the end colour. ComboBoxIndex 2 selects the gradient fill.
  const ConvertedNode n = convert(
      R"(<ObjectData Name="sv" ClipAble="True" ComboBoxIndex="2" BackColorAlpha="300" )"
      R"(IsBounceEnabled="True" ScrollDirectionType="Vertical" ctype="ScrollViewObjectData">)"
      R"(<Size X="100" Y="80" /><InnerNodeSize Width="400" Height="500" />)"
      R"(<SingleColor A="10" R="1" G="2" B="3" /><FirstColor R="4" G="5" B="6" />)"
      R"(<EndColor R="7" G="8" B="300" /><ColorVector ScaleX="1" ScaleY="0.5" />)"
      R"(<FileData Type="PlistSubImage" Path="bg.png" Plist="bg.plist" /></ObjectData>)");
  const auto* o = n.options<fb::ScrollViewOptions>();
  EXPECT_EQ(o->bgColorOpacity(), 44);
  // The A="10" of SingleColor does not reach the colour, whose alpha is written as 255; the
  // panel's opacity comes from BackColorAlpha.
  EXPECT_EQ(o->bgColor()->a(), 255);
  EXPECT_EQ(o->bgEndColor()->b(), 44);
  EXPECT_EQ(resourceText(o->backGroundImageData()), "bg.png|bg.plist|1");
  EXPECT_EQ(n.sheets(), "bg.plist");

  auto* view = n.load<ge::ui::ScrollView>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->getName(), "sv");
  EXPECT_TRUE(view->isClippingEnabled());
  EXPECT_EQ(view->getBackGroundColorType(), ge::ui::Layout::BackGroundColorType::GRADIENT);
  EXPECT_EQ(view->getBackGroundColorOpacity(), 44);
  EXPECT_EQ(view->getBackGroundColor(), ge::Color3B(1, 2, 3));
  EXPECT_EQ(view->getBackGroundStartColor(), ge::Color3B(4, 5, 6));
  EXPECT_EQ(view->getBackGroundEndColor(), ge::Color3B(7, 8, 44));
  EXPECT_EQ(view->getBackGroundColorVector(), ge::Vec2(1, 0.5f));
  EXPECT_EQ(zxtest::sizeText(view->getContentSize()), "100x80");
  EXPECT_EQ(zxtest::sizeText(view->getInnerContainerSize()), "400x500");
  EXPECT_EQ(view->getDirection(), ge::ui::ScrollView::Direction::VERTICAL);
  EXPECT_TRUE(view->isBounceEnabled());
  // The frame is not in the cache: no background image.
  EXPECT_EQ(zxtest::sizeText(view->getBackGroundImageTextureSize()), "0x0");
}

TEST_F(WidgetReaders, ScrollDirectionWords) {
  // Words are matched exactly, case included; Both, vertical and an empty word give 0, no
  // scrolling. The table's number equals that of the view's enum, so the two numberings have to
  // stay in agreement.
  const struct {
    const char* word;
    int direction;
  } cases[] = {{"Vertical", 1}, {"Horizontal", 2}, {"Vertical_Horizontal", 3}, {"Both", 0},
               {"vertical", 0}, {"", 0}};
  for (const auto& c : cases) {
    const ConvertedNode n = convert(std::string("<ObjectData ScrollDirectionType=\"") + c.word +
                                    "\" ctype=\"ScrollViewObjectData\" />");
    EXPECT_EQ(n.options<fb::ScrollViewOptions>()->direction(), c.direction) << c.word;
    auto* view = n.load<ge::ui::ScrollView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(static_cast<int>(view->getDirection()), c.direction) << c.word;
  }
}

TEST_F(WidgetReaders, ScrollViewNineSliceSizeIsTheContentSize) {
  // Read into the nine-slice size only with the switch on; the widget size in any case.
  for (const bool nine : {true, false}) {
    const ConvertedNode n = convert(std::string("<ObjectData ") +
                                    (nine ? "Scale9Enable=\"True\" " : "") +
                                    R"(ctype="ScrollViewObjectData"><Size X="90" Y="70" /></ObjectData>)");
    const auto* o = n.options<fb::ScrollViewOptions>();
    EXPECT_EQ(zxtest::sizeText(sizeOf(o->scale9Size())), nine ? "90x70" : "0x0");
    EXPECT_EQ(o->widgetOptions()->size()->width(), 90.0f);
  }
  flatbuffers::FlatBufferBuilder b;
  const fb::SizeData widgetSize(40, 30), nineSize(64, 16), inner(10, 10);
  auto common = fb::CreateWidgetOptionsDirect(b, "sv", 0, nullptr, 0, true, 255, 0, nullptr,
                                              nullptr, nullptr, nullptr, &widgetSize);
  // FlatBuffers forbids building a nested table while another is open, so the common options are
  // finished before this builder starts. Fields not added here read as their schema defaults.
  fb::ScrollViewOptionsBuilder table(b);
  table.add_widgetOptions(common);
  table.add_scale9Size(&nineSize);
  table.add_backGroundScale9Enabled(true);
  table.add_innerSize(&inner);
  table.add_direction(9);  // out of range: the view takes it as it is
  b.Finish(table.Finish());
  ge::ui::ScrollView* view = ge::ui::ScrollView::create();
  view->setDirection(ge::ui::ScrollView::Direction::HORIZONTAL);
  studio::ScrollViewReader::getInstance()->setPropsWithFlatBuffers(view, zxtest::tableOf(b));
  EXPECT_EQ(zxtest::sizeText(view->getContentSize()), "64x16");
  EXPECT_TRUE(view->isBackGroundImageScale9Enabled());
  // The inner size comes first; the common size (40 x 30) then raises it, and the nine-slice
  // size does not lower it again.
  EXPECT_EQ(zxtest::sizeText(view->getInnerContainerSize()), "64x30");
  EXPECT_EQ(static_cast<int>(view->getDirection()), 9);
}

TEST_F(WidgetReaders, ListViewDirectionAndGravityFromWords) {
  using Dir = ge::ui::ScrollView::Direction;
  using G = ge::ui::ListView::Gravity;
  // The direction comes from DirectionType; ScrollDirectionType, which scroll views use, has no
  // effect here. The direction picks the alignment word that counts: a horizontal list reads
  // VerticalType, a vertical one HorizontalType. A word that does not belong there, such as
  // Align_Right for VerticalType, centres the items. ItemMargin loses its fraction, 7.9 giving 7,
  // and may be negative.
  const struct {
    const char* attributes;
    Dir direction;
    G gravity;
    float margin;
  } cases[] = {
      {"", Dir::HORIZONTAL, G::TOP, 0},
      {R"(ScrollDirectionType="Vertical")", Dir::HORIZONTAL, G::TOP, 0},
      {R"(VerticalType="Align_Bottom")", Dir::HORIZONTAL, G::BOTTOM, 0},
      {R"(VerticalType="Align_VerticalCenter" HorizontalType="Align_Right")", Dir::HORIZONTAL,
       G::CENTER_VERTICAL, 0},
      {R"(VerticalType="Align_Right")", Dir::HORIZONTAL, G::CENTER_VERTICAL, 0},
      {R"(DirectionType="Vertical")", Dir::VERTICAL, G::LEFT, 0},
      {R"(DirectionType="Vertical" HorizontalType="Align_HorizontalCenter")", Dir::VERTICAL,
       G::CENTER_HORIZONTAL, 0},
      {R"(DirectionType="Vertical" HorizontalType="Align_Right" ItemMargin="7.9")", Dir::VERTICAL,
       G::RIGHT, 7},
      // Neither horizontal nor vertical: the list view keeps its own.
      {R"(DirectionType="Horizontal" VerticalType="Align_Bottom" ItemMargin="-3")", Dir::VERTICAL,
       G::CENTER_VERTICAL, -3},
  };
  for (const auto& c : cases) {
    const ConvertedNode n = convert(std::string("<ObjectData ") + c.attributes +
                                    R"( ctype="ListViewObjectData"><Size X="50" Y="60" /></ObjectData>)");
    const auto* o = n.options<fb::ListViewOptions>();
    // The number stays at 0 even for a vertical list; the word in directionType decides.
    EXPECT_EQ(o->direction(), 0) << c.attributes;
    EXPECT_EQ(zxtest::sizeText(sizeOf(o->innerSize())), "200x300") << c.attributes;
    auto* list = n.load<ge::ui::ListView>();
    ASSERT_NE(list, nullptr) << c.attributes;
    EXPECT_EQ(list->getDirection(), c.direction) << c.attributes;
    EXPECT_EQ(list->getGravity(), c.gravity) << c.attributes;
    EXPECT_EQ(list->getItemsMargin(), c.margin) << c.attributes;
    EXPECT_EQ(zxtest::sizeText(list->getContentSize()), "50x60") << c.attributes;
  }
  // A table without the words reads them as empty: a horizontal list, gravity top.
  flatbuffers::FlatBufferBuilder b;
  b.Finish(fb::CreateListViewOptions(b, fb::CreateWidgetOptionsDirect(b, "l")));
  ge::ui::ListView* list = ge::ui::ListView::create();
  studio::ListViewReader::getInstance()->setPropsWithFlatBuffers(list, zxtest::tableOf(b));
  // As the last row above shows, a new list is vertical, so HORIZONTAL here was set by the reader
  // from the missing word.
  EXPECT_EQ(list->getDirection(), Dir::HORIZONTAL);
  EXPECT_EQ(list->getGravity(), G::TOP);
}

// The view's own fields come before the common ones: the inner container takes the table's
// size while the view still has its old one, and the view's new size then shows its top.
TEST_F(WidgetReaders, ScrollAndListViewsTakeTheirInnerSizeBeforeTheCommonSize) {
  const fb::SizeData widgetSize(50, 40), inner(200, 300);
  // Separate scopes let the two tables use the same local names, while their builders live on for
  // the loop below, where the cases hold pointers to them.
  flatbuffers::FlatBufferBuilder scrollTable;
  {
    auto common = fb::CreateWidgetOptionsDirect(scrollTable, "sv", 0, nullptr, 0, true, 255, 0,
                                                nullptr, nullptr, nullptr, nullptr, &widgetSize);
    fb::ScrollViewOptionsBuilder t(scrollTable);
    t.add_widgetOptions(common);
    t.add_innerSize(&inner);
    t.add_direction(1);
    scrollTable.Finish(t.Finish());
  }
  flatbuffers::FlatBufferBuilder listTable;
  {
    auto common = fb::CreateWidgetOptionsDirect(listTable, "lv", 0, nullptr, 0, true, 255, 0,
                                                nullptr, nullptr, nullptr, nullptr, &widgetSize);
    // The string has to exist before the list builder starts, since FlatBuffers allows no string
    // creation inside an open table. The scroll view gets its direction as the number 1, the list
    // view as this word; both end vertical.
    auto vertical = listTable.CreateString("Vertical");
    fb::ListViewOptionsBuilder t(listTable);
    t.add_widgetOptions(common);
    t.add_innerSize(&inner);
    t.add_directionType(vertical);
    listTable.Finish(t.Finish());
  }
  const struct {
    const char* name;
    ge::ui::ScrollView* view;
    studio::WidgetReader* reader;
    const flatbuffers::FlatBufferBuilder* table;
  } cases[] = {
      {"scroll view", ge::ui::ScrollView::create(), studio::ScrollViewReader::getInstance(),
       &scrollTable},
      {"list view", ge::ui::ListView::create(), studio::ListViewReader::getInstance(),
       &listTable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ge::ui::ScrollView* view = c.view;
    // The old size differs from the table's 50 x 40, so the recorded moves show which size was in
    // force when the inner container changed.
    view->setContentSize(ge::Size(100, 100));
    std::vector<std::string> moves;  // view size / inner size at each move of the content
    view->addEventListener([&moves, view](ge::Ref*, ge::ui::ScrollView::EventType type) {
      if (type == ge::ui::ScrollView::EventType::CONTAINER_MOVED)
        moves.push_back(zxtest::sizeText(view->getContentSize()) + "/" +
                        zxtest::sizeText(view->getInnerContainerSize()));
    });
    c.reader->setPropsWithFlatBuffers(view, zxtest::tableOf(*c.table));
    ASSERT_FALSE(moves.empty());
    // The first move sees the inner size already at 200 x 300 with the view still at 100 x 100. If
    // the common options were applied first, the view part would read 50x40 here.
    EXPECT_EQ(moves.front(), "100x100/200x300");
    EXPECT_EQ(moves.back(), "50x40/200x300");
    EXPECT_EQ(zxtest::sizeText(view->getContentSize()), "50x40");
    // The origin is at the bottom left, so showing the top of the content takes 40 - 300 = -260.
    EXPECT_EQ(view->getInnerContainerPosition(), ge::Vec2(0, -260));
    EXPECT_EQ(view->getDirection(), ge::ui::ScrollView::Direction::VERTICAL);
  }
}

TEST_F(WidgetReaders, DamagedScreensNeverReadOutside) {
  // Every truncation and every byte of the screen of all these readers turned over; each
  // buffer is an exact-size allocation, so the address checker sees any read past it.
  const std::string bytes = zxtest::readAll(zxtest::binaryPath(ZX_STUDIO_LAYOUTS) + "/readers.gsb");
  ge::LayoutLoader* loader = ge::LayoutLoader::getInstance();
  // The intact screen must load, otherwise the loops below would feed data that is rejected anyway
  // and would test little.
  ASSERT_NE(loader->createNode(zxtest::dataOf(bytes)), nullptr);
  // Prefixes of 1, 8, 15 and more bytes, staying below the full length. The result is ignored: a
  // null or a node will do, as long as nothing is read outside the buffer.
  for (size_t length = 1; length < bytes.size(); length += 7)
    loader->createNode(zxtest::dataOf(bytes.substr(0, length)));
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A fresh copy for each position, so that one byte differs at a time; ~ inverts its eight
    // bits, for example 0x01 to 0xFE.
    std::string flipped = bytes;
    flipped[i] = static_cast<char>(~flipped[i]);
    loader->createNode(zxtest::dataOf(flipped));
    // Nodes built in the loop wait in the autorelease pool, so draining it once in 256 turns keeps
    // memory from growing with the file's size.
    if (i % 256 == 0) drainPool();
  }
  drainPool();
}

// Every property of a loaded node of these classes, as one line.
std::string describeNode(ge::Node* node) {
  // snprintf cuts text that would exceed the 512 bytes and still ends it with a zero, so long
  // names shorten the description and cannot overrun the array.
  char line[512];
  std::string text;
  // A sprite is no widget, so it is described in full and returned here, before the widget cast
  // that would reject it.
  if (auto* sprite = dynamic_cast<ge::Sprite*>(node)) {
    const auto& p = sprite->getPosition();
    const auto& a = sprite->getAnchorPoint();
    const auto& c = sprite->getColor();
    std::snprintf(line, sizeof line,
                  "%s tag=%d pos=(%g,%g) scale=(%g,%g) anchor=(%g,%g) opacity=%d rgb=(%d,%d,%d) "
                  "flip=(%d,%d) blend=(%u,%u)",
                  sprite->getName().c_str(), sprite->getTag(), p.x, p.y, sprite->getScaleX(),
                  sprite->getScaleY(), a.x, a.y, sprite->getOpacity(), c.r, c.g, c.b,
                  sprite->isFlippedX(), sprite->isFlippedY(), sprite->getBlendFunc().src,
                  sprite->getBlendFunc().dst);
    return line;
  }
  auto* widget = dynamic_cast<ge::ui::Widget*>(node);
  if (!widget) return "not a widget";
  text = zxtest::describeWidget(widget);
  // The branches write the extra properties of their class into line, which the return appends to
  // the common widget text. The temporary string from rectText lives until the snprintf call has
  // ended.
  if (auto* image = dynamic_cast<ge::ui::ImageView*>(node)) {
    std::snprintf(line, sizeof line, " nine=%d insets=%s", image->isScale9Enabled(),
                  rectText(image->getCapInsets()).c_str());
  } else if (auto* box = dynamic_cast<ge::ui::CheckBox*>(node)) {
    std::snprintf(line, sizeof line, " selected=%d bright=%d enabled=%d", box->isSelected(),
                  box->isBright(), box->isEnabled());
  } else if (auto* field = dynamic_cast<ge::ui::TextField*>(node)) {
    std::snprintf(line, sizeof line, " text=%s hint=%s font=%s/%d max=%d/%d mask=%d/%s",
                  field->getString().c_str(), field->getPlaceHolder().c_str(),
                  field->getFontName().c_str(), field->getFontSize(), field->isMaxLengthEnabled(),
                  field->getMaxLength(), field->isPasswordEnabled(),
                  field->getPasswordStyleText());
  } else if (auto* view = dynamic_cast<ge::ui::ScrollView*>(node)) {
    const auto& v = view->getBackGroundColorVector();
    const auto& c = view->getBackGroundColor();
    const auto& s = view->getBackGroundStartColor();
    const auto& e = view->getBackGroundEndColor();
    std::snprintf(line, sizeof line,
                  " clip=%d colours=%d/%d (%d,%d,%d) (%d,%d,%d)-(%d,%d,%d) vector=(%g,%g) "
                  "inner=%s direction=%d bounce=%d",
                  view->isClippingEnabled(), static_cast<int>(view->getBackGroundColorType()),
                  view->getBackGroundColorOpacity(), c.r, c.g, c.b, s.r, s.g, s.b, e.r, e.g, e.b,
                  v.x, v.y, zxtest::sizeText(view->getInnerContainerSize()).c_str(),
                  static_cast<int>(view->getDirection()), view->isBounceEnabled());
    // The scroll view part is moved into text, because line is about to be reused for the list
    // view's extras. ListView derives from ScrollView, hence the nesting: a separate later branch
    // for it would not be reached.
    text += line;
    if (auto* list = dynamic_cast<ge::ui::ListView*>(node)) {
      std::snprintf(line, sizeof line, " gravity=%d margin=%g",
                    static_cast<int>(list->getGravity()), list->getItemsMargin());
    } else {
      // Without this the return would append the scroll view text a second time.
      line[0] = 0;
    }
  } else {
    // line has not been written on this path, so it is made an empty string before the return
    // reads it.
    line[0] = 0;
  }
  return text + line;
}

TEST_F(WidgetReaders, ConvertedElementsAndFlatcTablesGiveEqualNodes) {
  // The same properties written twice: as a layout-source element through our converter,
  // and as JSON through flatc against our schema.
  const struct {
    const char* table;
    studio::NodeReaderProtocol* reader;
    const char* element;
  } cases[] = {
      {"sprite", studio::SpriteReader::getInstance(),
       R"(<ObjectData Name="spr" Tag="4" FlipX="True" ctype="SpriteObjectData">)"
       R"(<Position X="3" Y="4" /><Scale ScaleX="2" ScaleY="1" /><AnchorPoint ScaleX="0.25" ScaleY="0.5" />)"
       R"(<CColor A="200" R="10" G="20" B="30" /><FileData Type="Normal" Path="missing.png" />)"
       R"(<BlendFunc Src="770" Dst="771" /></ObjectData>)"},
      {"imageview", studio::ImageViewReader::getInstance(),
       R"(<ObjectData Name="img" Scale9Enable="True" Scale9OriginX="1" Scale9OriginY="2" )"
       R"(Scale9Width="3" Scale9Height="4" ctype="ImageViewObjectData"><Size X="50" Y="30" />)"
       R"(<Position X="5" Y="6" /><FileData Type="Normal" Path="missing.png" /></ObjectData>)"},
      {"checkbox", studio::CheckBoxReader::getInstance(),
       R"(<ObjectData Name="cb" TouchEnable="True" CheckedState="True" DisplayState="False" )"
       R"(ctype="CheckBoxObjectData"><Size X="12" Y="12" />)"
       R"(<NormalBackFileData Type="Normal" Path="missing.png" /></ObjectData>)"},
      {"textfield", studio::TextFieldReader::getInstance(),
       R"(<ObjectData Name="tf" FontName="DejaVu Sans" FontSize="12" LabelText="hi" )"
       R"(PlaceHolderText="ph" PasswordEnable="True" PasswordStyleText="#" )"
       R"(MaxLengthEnable="True" MaxLengthText="6" ctype="TextFieldObjectData">)"
       R"(<Size X="60" Y="14" /></ObjectData>)"},
      {"scrollview", studio::ScrollViewReader::getInstance(),
       R"(<ObjectData Name="sv" ClipAble="True" ComboBoxIndex="2" BackColorAlpha="100" )"
       R"(ScrollDirectionType="Horizontal" IsBounceEnabled="True" ctype="ScrollViewObjectData">)"
       R"(<Size X="40" Y="30" /><SingleColor R="1" G="2" B="3" /><FirstColor R="4" G="5" B="6" />)"
       R"(<EndColor R="7" G="8" B="9" /><ColorVector ScaleX="0" ScaleY="1" />)"
       R"(<InnerNodeSize Width="80" Height="90" /></ObjectData>)"},
      {"listview", studio::ListViewReader::getInstance(),
       R"(<ObjectData Name="lv" ComboBoxIndex="1" ItemMargin="3" DirectionType="Vertical" )"
       R"(HorizontalType="Align_Right" ctype="ListViewObjectData"><Size X="40" Y="30" />)"
       R"(<SingleColor R="1" G="2" B="3" /></ObjectData>)"},
  };
  for (const auto& c : cases) {
    const std::string bytes =
        zxtest::readAll(zxtest::binaryPath(ZX_STUDIO_LAYOUTS) + "/tables/" + c.table + ".bin");
    // The verifier checks the table against bytes.size(), and a stored file that does not fit the
    // schema ends the test before a node is built from it.
    flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const auto* table = flatbuffers::GetRoot<flatbuffers::Table>(bytes.data());
    ASSERT_TRUE(c.reader->verifyOptions(&verifier, table)) << c.table;
    // One node comes straight from the reader, the other through the converter and the loader, so
    // the comparison holds the whole XML path against a table our converter did not write.
    ge::Node* fromFlatc = c.reader->createNodeWithFlatBuffers(table);
    ge::Node* fromXml = convert(c.element).load<ge::Node>();
    ASSERT_NE(fromFlatc, nullptr) << c.table;
    ASSERT_NE(fromXml, nullptr) << c.table;
    EXPECT_EQ(describeNode(fromXml), describeNode(fromFlatc)) << c.table;
    // Guards the comparison: two nodes of an unexpected class would both give the text "not a
    // widget" and so compare equal.
    EXPECT_NE(describeNode(fromXml), "not a widget") << c.table;
  }
}

}  // namespace
