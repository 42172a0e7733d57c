/*
 * Converts small XML scene sources with FlatBuffersSerialize and reads the resulting buffers back
 * through the generated layout accessors. Two routes are compared: the file form, which writes a
 * .gsb file and returns an error text, and the simulator form, which keeps the buffer in a builder
 * that the caller reads and then deletes. The converter is a singleton that carries state from one
 * conversion to the next, namely the simulator flag and the last version text, so the order of
 * calls within a test matters. A final test runs in a child process to check which readers the
 * converter registers by itself.
 */
#include "engine/editor-support/FlatBuffersSerialize.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/Layout_generated.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fb = studio::fb;
using studio::FlatBuffersSerialize;

// Shared source for several tests, which address its timelines by position: 0 is Position, 1
// CColor, 2 FileData, 3 BlendFunc, 4 the unknown Wobble and 5 ActionValue. Reordering or inserting
// a timeline shifts those indexes. Attributes are left out on purpose in places, such as Tween on
// the first point frame and Y on the second easing point, because the tests check the values that
// stand in for them.
const char kAnimated[] = R"(<GameFile>
  <PropertyGroup Name="anim" Version="3.10.0.0" />
  <Content ctype="GameProjectContent">
    <Content>
      <Animation Duration="40" Speed="0.5" ActivedAnimationName="walk">
        <Timeline ActionTag="7" Property="Position">
          <PointFrame FrameIndex="0" X="1" Y="2"><EasingData Type="3" /></PointFrame>
          <PointFrame FrameIndex="10" Tween="False" X="3" Y="4">
            <EasingData Type="-1"><Points><PointF X="0.1" Y="0.2" /><PointF X="0.3" /></Points></EasingData>
          </PointFrame>
        </Timeline>
        <Timeline ActionTag="7" Property="CColor">
          <ColorFrame FrameIndex="5"><Color A="10" R="1" G="2" B="3" /></ColorFrame>
        </Timeline>
        <Timeline ActionTag="8" Property="FileData">
          <TextureFrame FrameIndex="0"><TextureFile Type="Normal" Path="a.png" Plist="" /></TextureFrame>
          <TextureFrame FrameIndex="1"><TextureFile Type="PlistSubImage" Path="f.png" Plist="s.plist" /></TextureFrame>
          <TextureFrame FrameIndex="2"><TextureFile Type="MarkedSubImage" Path="g.png" Plist="s.plist" /></TextureFrame>
        </Timeline>
        <Timeline ActionTag="8" Property="BlendFunc">
          <BlendFuncFrame FrameIndex="3" Tween="True"><EasingData Type="2" /></BlendFuncFrame>
        </Timeline>
        <Timeline ActionTag="8" Property="Wobble">
          <IntFrame FrameIndex="3" Value="1" />
        </Timeline>
        <Timeline ActionTag="9" Property="ActionValue">
          <InnerActionFrame FrameIndex="4" InnerActionType="SingleFrame" CurrentAniamtionName="idle" SingleFrameIndex="6" />
        </Timeline>
      </Animation>
      <AnimationList><AnimationInfo Name="walk" StartIndex="0" EndIndex="20" /></AnimationList>
      <ObjectData Name="root" ctype="GameNodeObjectData">
        <Children>
          <AbstractNodeData Name="n" ctype="GameLayerObjectData" CustomClassName="Fancy" />
        </Children>
      </ObjectData>
    </Content>
  </Content>
</GameFile>)";

// Gives each test a converter without leftovers. The member initializer fetches the instance when
// the fixture is built, and TearDown purges it, so a flag or version set by one test does not
// reach the next. Tests that expect "MarkedSubImage" to start out as 1, or the version to start
// out empty, depend on this.
class FlatBuffersSerializeTest : public zxtest::SceneGraphTest {
 protected:
  void TearDown() override {
    FlatBuffersSerialize::purge();
    SceneGraphTest::TearDown();
  }
  FlatBuffersSerialize* converter = FlatBuffersSerialize::getInstance();
  zxtest::TempDir dir;
  std::string converted;  // the last buffer read back
};

TEST_F(FlatBuffersSerializeTest, ConvertsTheActionAndAnimationList) {
  ASSERT_TRUE(zxtest::writeFile(dir.file("anim.gsd"), kAnimated));
  // An empty string means success. The .json ending of the requested name is replaced, so the
  // output is read from out.gsb.
  EXPECT_EQ(converter->serializeFlatBuffersWithXMLFile(dir.file("anim.gsd"), dir.file("out.json")),
            "");
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(dir.file("out.gsb"), &bytes));
  // Generated accessors follow stored offsets without bounds checks, so the buffer is verified
  // before it is read. The layout is only a view into these bytes, and the string has to outlive
  // it.
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(fb::VerifyLayoutBinaryBuffer(verifier));  // no ProjectNode here
  const fb::LayoutBinary* layout = fb::GetLayoutBinary(bytes.data());
  // The file form writes this fixed version, although the source says 3.10.0.0.
  EXPECT_EQ(layout->version()->str(), "2.1.0.0");
  // Only frames of type 1 list their sheet, repeats kept.
  ASSERT_EQ(layout->textures()->size(), 2u);
  // One entry comes from the PlistSubImage frame and one from the MarkedSubImage frame; both name
  // the same sheet.
  EXPECT_EQ(layout->textures()->Get(0)->str(), "s.plist");
  EXPECT_EQ(layout->textures()->Get(1)->str(), "s.plist");

  const fb::NodeAction* action = layout->action();
  EXPECT_EQ(action->duration(), 40);
  EXPECT_FLOAT_EQ(action->speed(), 0.5f);
  EXPECT_EQ(action->currentAnimationName()->str(), "walk");
  const auto* timelines = action->timelines();
  // All six timelines survive in source order, including the one whose property is unknown.
  ASSERT_EQ(timelines->size(), 6u);

  const auto* points = timelines->Get(0)->frames();
  ASSERT_EQ(points->size(), 2u);
  EXPECT_EQ(timelines->Get(0)->actionTag(), 7);
  // The frame has no Tween attribute, and a missing one counts as true.
  EXPECT_TRUE(points->Get(0)->pointFrame()->tween());
  EXPECT_EQ(points->Get(0)->pointFrame()->easingData()->type(), 3);
  // Easing data without points yields an empty vector rather than a null one, so its size can be
  // read directly.
  EXPECT_EQ(points->Get(0)->pointFrame()->easingData()->points()->size(), 0u);
  const fb::PointFrame* second = points->Get(1)->pointFrame();
  EXPECT_FALSE(second->tween());
  EXPECT_EQ(second->frameIndex(), 10);
  EXPECT_EQ(second->position()->y(), 4.0f);
  ASSERT_EQ(second->easingData()->points()->size(), 2u);
  EXPECT_FLOAT_EQ(second->easingData()->points()->Get(1)->x(), 0.3f);
  // The second PointF gives only X, so Y becomes 0.
  EXPECT_EQ(second->easingData()->points()->Get(1)->y(), 0.0f);

  const fb::ColorFrame* color = timelines->Get(1)->frames()->Get(0)->colorFrame();
  EXPECT_EQ(color->color()->a(), 255);  // whatever the source says
  EXPECT_EQ(color->color()->b(), 3);

  const auto* textures = timelines->Get(2)->frames();
  const fb::TextureFrame* first = textures->Get(0)->textureFrame();
  EXPECT_EQ(first->textureFile()->resourceType(), 0);
  // Its only child is the file element, which doubles as the easing source.
  EXPECT_EQ(first->easingData()->type(), 0);
  // No simulator load has happened in this test, so the plist and the marked image both map to 1.
  EXPECT_EQ(textures->Get(1)->textureFrame()->textureFile()->resourceType(), 1);
  EXPECT_EQ(textures->Get(2)->textureFrame()->textureFile()->resourceType(), 1);

  const fb::BlendFrame* blend = timelines->Get(3)->frames()->Get(0)->blendFrame();
  // The frame names no source or destination factor, so these two are the defaults.
  EXPECT_EQ(blend->blendFunc()->src(), 1);
  EXPECT_EQ(blend->blendFunc()->dst(), 771);
  // The source does carry an EasingData element here, but blend frames come out without easing.
  EXPECT_EQ(blend->easingData(), nullptr);
  // A property nobody animates keeps its timeline without frames.
  EXPECT_EQ(timelines->Get(4)->property()->str(), "Wobble");
  // The IntFrame inside it is dropped, and the frame vector is empty rather than null.
  EXPECT_EQ(timelines->Get(4)->frames()->size(), 0u);
  const fb::InnerActionFrame* inner = timelines->Get(5)->frames()->Get(0)->innerActionFrame();
  // The text "SingleFrame" is stored as the number 2.
  EXPECT_EQ(inner->innerActionType(), 2);
  // The value comes from the attribute spelled CurrentAniamtionName in the source, so that
  // spelling is part of the input format.
  EXPECT_EQ(inner->currentAnimationName()->str(), "idle");
  EXPECT_EQ(inner->singleFrameIndex(), 6);

  ASSERT_EQ(layout->animationList()->size(), 1u);
  EXPECT_EQ(layout->animationList()->Get(0)->endIndex(), 20);
  // The root's game type is mapped to "Node", a child's is not.
  EXPECT_EQ(layout->nodeTree()->classname()->str(), "Node");
  const fb::NodeTree* child = layout->nodeTree()->children()->Get(0);
  // The class name is the ctype without its "ObjectData" ending.
  EXPECT_EQ(child->classname()->str(), "GameLayer");
  EXPECT_EQ(child->customClassName()->str(), "Fancy");
  // The child keeps its place in the tree with both class names even though it has no options.
  EXPECT_EQ(child->options(), nullptr);
}

TEST_F(FlatBuffersSerializeTest, SimulatorFormKeepsTheSourceVersionAndMarkedImages) {
  ASSERT_TRUE(zxtest::writeFile(dir.file("anim.gsd"), kAnimated));
  flatbuffers::FlatBufferBuilder* builder =
      converter->createFlatBuffersWithXMLFileForSimulator(dir.file("anim.gsd"));
  ASSERT_NE(builder, nullptr);
  // The layout points into the builder's memory, so every read through it has to come before
  // deleteFlatBufferBuilder.
  const fb::LayoutBinary* layout = fb::GetLayoutBinary(builder->GetBufferPointer());
  EXPECT_EQ(layout->version()->str(), "3.10.0.0");
  const auto* textures = layout->action()->timelines()->Get(2)->frames();
  // The same frame maps to 1 in the file form of a fresh converter; the simulator form turns it
  // into 0.
  EXPECT_EQ(textures->Get(2)->textureFrame()->textureFile()->resourceType(), 0);
  converter->deleteFlatBufferBuilder();
  EXPECT_EQ(converter->builder(), nullptr);
  // The flag outlives the conversion: the file form afterwards maps "MarkedSubImage" to a
  // file as well, and lists no sheet for it.
  EXPECT_EQ(converter->getResourceType("MarkedSubImage"), 0);
  // These two names keep their mapping while the flag is set; the flag shows only in the marked
  // image.
  EXPECT_EQ(converter->getResourceType("Default"), 0);
  EXPECT_EQ(converter->getResourceType("PlistSubImage"), 1);
  // A name without an extension simply gains .gsb.
  EXPECT_EQ(converter->serializeFlatBuffersWithXMLFile(dir.file("anim.gsd"), dir.file("after")), "");
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(dir.file("after.gsb"), &bytes));
  const fb::LayoutBinary* after = fb::GetLayoutBinary(bytes.data());
  EXPECT_EQ(after->version()->str(), "2.1.0.0");
  EXPECT_EQ(after->action()->timelines()->Get(2)->frames()->Get(2)->textureFrame()->textureFile()
                ->resourceType(),
            0);
}

// The mapping is checked before and after the conversion, since writing to a file must not set the
// simulator flag itself.
TEST_F(FlatBuffersSerializeTest, FileFormBeforeAnySimulatorConversionMapsMarkedImagesToFrames) {
  EXPECT_EQ(converter->getResourceType("MarkedSubImage"), 1);
  ASSERT_TRUE(zxtest::writeFile(dir.file("anim.gsd"), kAnimated));
  EXPECT_EQ(converter->serializeFlatBuffersWithXMLFile(dir.file("anim.gsd"), dir.file("out")), "");
  EXPECT_EQ(converter->getResourceType("MarkedSubImage"), 1);
}

// A simulator load sets the flag before it looks for its file: a missing one sets it too.
TEST_F(FlatBuffersSerializeTest, SimulatorLoadOfAMissingFileStillSetsTheFlag) {
  EXPECT_EQ(converter->getResourceType("MarkedSubImage"), 1);
  EXPECT_EQ(converter->createFlatBuffersWithXMLFileForSimulator(dir.file("none.gsd")), nullptr);
  EXPECT_EQ(converter->getResourceType("MarkedSubImage"), 0);
}

// The version text and the root's class type are what was read last: a source without
// its own keeps the one before.
TEST_F(FlatBuffersSerializeTest, VersionAndRootClassKeepTheLastOneRead) {
  // The second ObjectData has no ctype, yet the tree's class is expected to be Sprite, the type
  // given by the first one.
  ASSERT_TRUE(zxtest::writeFile(dir.file("versioned.gsd"), R"(<GameFile>
    <PropertyGroup Name="v" Version="3.1.0.0" />
    <Content ctype="GameProjectContent"><Content>
      <Animation Duration="5" />
      <ObjectData Name="first" ctype="SpriteObjectData" />
      <ObjectData Name="second" />
    </Content></Content></GameFile>)"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("bare.gsd"), R"(<GameFile>
    <Content ctype="GameProjectContent"><Content>
      <ObjectData Name="root" />
    </Content></Content></GameFile>)"));
  // Converts one file by either route and returns the version and the root class joined by a
  // space, or "none" if the conversion failed. The bytes stay in the fixture's string, so a caller
  // can look at the last buffer after the lambda returns.
  auto convert = [&](const char* file, bool simulator) {
    const fb::LayoutBinary* layout = nullptr;
    if (simulator) {
      flatbuffers::FlatBufferBuilder* builder =
          converter->createFlatBuffersWithXMLFileForSimulator(dir.file(file));
      if (!builder) return std::string("none");
      // The bytes are copied out before the builder is deleted, because the layout is read from
      // them afterwards.
      converted.assign(reinterpret_cast<const char*>(builder->GetBufferPointer()), builder->GetSize());
      converter->deleteFlatBufferBuilder();
    } else {
      if (!converter->serializeFlatBuffersWithXMLFile(dir.file(file), dir.file("out")).empty())
        return std::string("none");
      // ASSERT_TRUE returns void on failure and would not compile in a lambda that returns a
      // string.
      EXPECT_TRUE(zxtest::readFile(dir.file("out.gsb"), &converted));
    }
    layout = fb::GetLayoutBinary(converted.data());
    return layout->version()->str() + " " + layout->nodeTree()->classname()->str();
  };
  const struct {
    const char* file;
    bool simulator;
    const char* expected;
  } steps[] = {
      {"bare.gsd", true, " Node"},  // nothing read yet
      {"versioned.gsd", true, "3.1.0.0 Sprite"},
      {"bare.gsd", true, "3.1.0.0 Node"},
      {"versioned.gsd", false, "2.1.0.0 Sprite"},
      {"bare.gsd", false, "2.1.0.0 Node"},
      {"bare.gsd", true, "2.1.0.0 Node"},
  };
  for (const auto& step : steps)
    EXPECT_EQ(convert(step.file, step.simulator), step.expected)
        << step.file << (step.simulator ? " in memory" : " to a file");

  // An action without "Speed" has none stored (0).
  convert("versioned.gsd", true);
  const fb::NodeAction* action = fb::GetLayoutBinary(converted.data())->action();
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->duration(), 5);
  // Reading speed() would give 0 for a missing field and for a stored 0 alike, so the table itself
  // is asked. The cast is needed because generated tables inherit from flatbuffers::Table
  // privately.
  EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(action)->CheckField(
      fb::NodeAction::VT_SPEED));
}

TEST_F(FlatBuffersSerializeTest, ErrorsAndOutputNames) {
  // The source parses, but its Content element holds no nested layout, which must be reported
  // differently from a missing file.
  const std::string noContent = "<GameFile><PropertyGroup Version=\"1\"/><Content a=\"b\"/></GameFile>";
  ASSERT_TRUE(zxtest::writeFile(dir.file("empty.gsd"), noContent));
  ASSERT_TRUE(zxtest::writeFile(dir.file("anim.gsd"), kAnimated));
  // The error texts are compared to the letter, including the trailing space.
  EXPECT_EQ(converter->serializeFlatBuffersWithXMLFile(dir.file("none.gsd"), dir.file("x")),
            ".gsd file doesn not exists ");
  EXPECT_EQ(converter->serializeFlatBuffersWithXMLFile(dir.file("empty.gsd"), dir.file("e")),
            "no layout content");
  // A failed conversion must not leave an output file behind.
  EXPECT_FALSE(zxtest::fileExists(dir.file("e.gsb")));
  EXPECT_EQ(converter->serializeFlatBuffersWithXMLFile(dir.file("anim.gsd"), dir.file("plain")),
            "");
  EXPECT_TRUE(zxtest::fileExists(dir.file("plain.gsb")));
  // Only a dot of the file name starts its extension: a dotted folder stays the folder.
  ASSERT_EQ(::mkdir(dir.file("v1.2").c_str(), 0700), 0);
  EXPECT_EQ(converter->serializeFlatBuffersWithXMLFile(dir.file("anim.gsd"), dir.file("v1.2/out")),
            "");
  EXPECT_TRUE(zxtest::fileExists(dir.file("v1.2/out.gsb")));
  // Cutting "v1.2/out" at its last dot without regard to the slash would produce this name.
  EXPECT_FALSE(zxtest::fileExists(dir.file("v1.gsb")));
  // Missing parent folders are not created, so the save fails and returns its own message.
  EXPECT_EQ(converter->serializeFlatBuffersWithXMLFile(dir.file("anim.gsd"),
                                                       dir.file("no/such/dir/x.gsb")),
            "couldn't save files!");
  // The failed save must not leave a builder behind either.
  EXPECT_EQ(converter->builder(), nullptr);
  // The simulator form reports failure with a null pointer, having no error text to return.
  EXPECT_EQ(converter->createFlatBuffersWithXMLFileForSimulator(dir.file("none.gsd")), nullptr);
}

// The converter on its own registers the readers of 2D nodes and widgets; the classes of
// the loader's other readers get no options. Run in a child with a fresh factory.
TEST(FlatBuffersSerializeDeathTest, TheConverterAloneRegistersTheTwoDimensionalReaders) {
  // The child purges the converter and destroys the factory first, so what is registered
  // afterwards comes from creating the converter anew, and the parent's factory stays untouched.
  // Mismatches are counted in "wrong" and reported through the exit code: 0 if all agree, 1 for a
  // mismatch, 2 if no buffer was built. The mixed scene shows the effect on output: the sprite
  // child gets options, while the Node3D child stays in the tree without them. Leaving through
  // _Exit skips static destructors and exit handlers in the child.
  EXPECT_EXIT(
      {
        FlatBuffersSerialize::purge();
        ge::ObjectFactory::destroyInstance();
        FlatBuffersSerialize* converter = FlatBuffersSerialize::getInstance();
        ge::ObjectFactory* factory = ge::ObjectFactory::getInstance();
        int wrong = 0;
        for (const char* name :
             {"NodeReader", "SingleNodeReader", "SpriteReader", "ParticleReader", "GameMapReader",
              "ButtonReader", "CheckBoxReader", "ImageViewReader", "TextBMFontReader", "TextReader",
              "TextFieldReader", "TextAtlasReader", "LoadingBarReader", "SliderReader", "LayoutReader",
              "ScrollViewReader", "PageViewReader", "ListViewReader"})
          wrong += factory->createObject(name) == nullptr;
        for (const char* name : {"Node3DReader", "Sprite3DReader", "UserCameraReader", "Particle3DReader",
                                 "GameNode3DReader", "BoneNodeReader", "SkeletonNodeReader",
                                 "ArmatureNodeReader", "ComExtensionData"})
          wrong += factory->createObject(name) != nullptr;
        zxtest::TempDir dir;
        const bool written = zxtest::writeFile(dir.file("mixed.gsd"), R"(<GameFile>
          <Content ctype="GameProjectContent"><Content>
            <ObjectData Name="root"><Children>
              <AbstractNodeData Name="s" ctype="SpriteObjectData" />
              <AbstractNodeData Name="m" ctype="Node3DObjectData" />
            </Children></ObjectData>
          </Content></Content></GameFile>)");
        flatbuffers::FlatBufferBuilder* builder =
            written ? converter->createFlatBuffersWithXMLFileForSimulator(dir.file("mixed.gsd")) : nullptr;
        if (builder == nullptr) std::_Exit(2);
        const auto* children = fb::GetLayoutBinary(builder->GetBufferPointer())->nodeTree()->children();
        wrong += children->Get(0)->options() == nullptr;
        wrong += children->Get(1)->options() != nullptr;
        std::_Exit(wrong == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
