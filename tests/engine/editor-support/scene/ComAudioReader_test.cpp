// The sound nodes of binary layouts: the table written from XML, the component made from
// it, and a layout whose sound node carries the component.
#include <gtest/gtest.h>

#include <string>

#include <flatbuffers/flatbuffers.h>
#include <tinyxml2.h>

#include "engine/2d/Node.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/base/Data.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/scene/ComAudio.h"
#include "engine/editor-support/scene/ComAudioReader.h"
#include "engine/editor-support/scene/StudioTearDown.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/ui/Widget.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fb = studio::fb;
using studio::ComAudioReader;

// Drives the sound reader both ways: XML attributes become a ComAudioOptions table in a builder
// the fixture owns, and such a table becomes a ComAudio component. The later tests reach the same
// reader through LayoutLoader, from a converted project file, from JSON and from a layout built by
// hand. Reader, loader and sound engine are singletons, so SetUp makes the reader and TearDown
// ends all three, after the pool has let go of the nodes. A table returned by written() points
// into the fixture's builder and lasts until the next call.
class ComAudioReaderTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    // Set before the base set-up, so the variable is in place before anything can open OpenAL; the
    // 1 replaces a value already in the environment.
    setenv("ALSOFT_DRIVERS", "null", 1);
    zxtest::SceneGraphTest::SetUp();
    ComAudioReader::createInstance();
  }
  void TearDown() override {
    // Sound components stop the music when their nodes go, which makes the engine if it is
    // not there; made during a pool clear, what it autoreleases would never be released.
    sound::SimpleAudioEngine::getInstance()->isBackgroundMusicPlaying();
    // The nodes go here, while loader, reader and engine are still there. With the engine ended
    // first, a sound component would make it again in the middle of the drain.
    drainPool();
    ge::LayoutLoader::destroyInstance();
    ComAudioReader::destroyInstance();
    sound::SimpleAudioEngine::end();
    zxtest::SceneGraphTest::TearDown();
  }
  // The table the reader writes for an XML object element, finished as its own buffer.
  const fb::ComAudioOptions* written(const std::string& xml) {
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    // The builder is reused, so a table from an earlier call must not be read after this.
    builder_.Clear();
    auto table = ComAudioReader::getInstance()->createOptionsWithFlatBuffers(doc.RootElement(),
                                                                             &builder_);
    // The reader's return type is not an Offset of ComAudioOptions, so its raw number is wrapped
    // again as one to make the table the root that GetRoot reads below.
    builder_.Finish(flatbuffers::Offset<fb::ComAudioOptions>(table.o));
    flatbuffers::Verifier verifier(builder_.GetBufferPointer(), builder_.GetSize());
    // Checks that the table's offsets and strings lie inside the buffer before a test follows
    // them. The nullptr means no file identifier is asked for.
    EXPECT_TRUE(verifier.VerifyBuffer<fb::ComAudioOptions>(nullptr));
    return flatbuffers::GetRoot<fb::ComAudioOptions>(builder_.GetBufferPointer());
  }
  // A member and not a local, because written() returns a pointer into its memory.
  flatbuffers::FlatBufferBuilder builder_;
};

// The rows pin two conversions. Loop is true for the exact text "True" and false for "true" or no
// attribute. Volume loses its fraction toward zero, so 55.7 gives 55 and -12.5 gives -12.
TEST_F(ComAudioReaderTest, XmlAttributesToTheTable) {
  const struct {
    const char* attributes;
    bool loop;
    int volume;
  } cases[] = {
      {R"(Loop="True" Volume="55.7")", true, 55},
      {R"(Loop="true" Volume="0.9")", false, 0},
      {R"()", false, 0},
      // Beyond an int (or a float), as a hostile file may give: none.
      {R"(Volume="3e9")", false, 0},
      {R"(Volume="-1e39")", false, 0},
      {R"(Volume="1e400")", false, 0},
      {R"(Volume="-12.5")", false, -12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    // The first FileData gives type, path and plist, the second a path alone. The table is
    // expected to end with path b.wav, plist x.plist and resource type 0, so the plist survives an
    // element that does not name one.
    const auto* t = written(std::string("<AbstractNodeData Name=\"bell\" ") + c.attributes +
                            R"(><FileData Type="PlistSubImage" Path="a.wav" Plist="x.plist"/>)"
                            R"(<FileData Path="b.wav"/></AbstractNodeData>)");
    EXPECT_EQ(t->loop(), c.loop);
    EXPECT_EQ(t->volume(), c.volume);
    EXPECT_FALSE(t->enabled());
    ASSERT_NE(t->name(), nullptr);
    EXPECT_EQ(t->name()->str(), "bell");
    // An absent FlatBuffers field reads as null, so such pointers are asserted before they are
    // followed.
    ASSERT_NE(t->fileNameData(), nullptr);
    EXPECT_EQ(t->fileNameData()->path()->str(), "b.wav") << "a later FileData wins";
    EXPECT_EQ(t->fileNameData()->plistFile()->str(), "x.plist");
    EXPECT_EQ(t->fileNameData()->resourceType(), 0);
    ASSERT_NE(t->nodeOptions(), nullptr);
  }
}

TEST_F(ComAudioReaderTest, TableToTheComponent) {
  const auto* t = written(R"(<AbstractNodeData Name="bell" Loop="True"><FileData Path="a.wav"/></AbstractNodeData>)");
  // Generated table types inherit flatbuffers::Table privately, so a static_cast would not compile
  // here.
  auto* table = reinterpret_cast<const flatbuffers::Table*>(t);
  studio::ComAudio* audio = ComAudioReader::getInstance()->createComAudioWithFlatBuffers(table);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(std::string(audio->getFile()), "a.wav");
  EXPECT_TRUE(audio->isLoop());
  EXPECT_EQ(audio->getName(), "bell");
  // The same table that gives a component gives no node: for a plain node request the reader
  // answers null.
  EXPECT_EQ(ComAudioReader::getInstance()->createNodeWithFlatBuffers(table), nullptr);

  // A sheet resource leaves the file empty; loop and name still come.
  flatbuffers::FlatBufferBuilder b;
  // The strings are finished as arguments before the table is begun, since FlatBuffers cannot
  // write a string while a table is open.
  auto res = fb::CreateResourceData(b, b.CreateString("s.wav"), b.CreateString(""), 1);
  b.Finish(fb::CreateComAudioOptions(b, 0, b.CreateString("sheet"), false, true, 0, res));
  auto* sheet = ComAudioReader::getInstance()->createComAudioWithFlatBuffers(
      reinterpret_cast<const flatbuffers::Table*>(flatbuffers::GetRoot<fb::ComAudioOptions>(b.GetBufferPointer())));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(std::string(sheet->getFile()), "");
  EXPECT_TRUE(sheet->isLoop());
  EXPECT_EQ(sheet->getName(), "sheet");
}

// Made afresh, the loader registers the sound nodes' reader and component by name: the
// converter writes a sound element's table, and both layout formats carry the component.
TEST_F(ComAudioReaderTest, TheLoaderFindsTheSoundReaderAndComponentByName) {
  // A loader left from earlier may have registered the names already. It is ended and both names
  // are taken out, so that finding them again can only come from making a new loader.
  ge::LayoutLoader::destroyInstance();
  ge::ObjectFactory* factory = ge::ObjectFactory::getInstance();
  for (const char* name : {"ComAudioReader", "ComAudio"}) factory->unregisterType(name);
  ASSERT_EQ(factory->createObject("ComAudioReader"), nullptr);
  ge::LayoutLoader* loader = ge::LayoutLoader::getInstance();
  // The factory hands out the reader's one shared instance under this name, not a new object.
  EXPECT_EQ(factory->createObject("ComAudioReader"), ComAudioReader::getInstance());

  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("sound.gsd"), R"(<GameFile>
    <PropertyGroup Name="sound" Version="3.10.0.0" />
    <Content ctype="GameProjectContent"><Content>
      <ObjectData Name="root" ctype="GameNodeObjectData">
        <Children>
          <AbstractNodeData Name="bell" Loop="True" ctype="SimpleAudioObjectData">
            <Position X="3" Y="4" />
            <FileData Type="Normal" Path="ding.wav" />
          </AbstractNodeData>
        </Children>
      </ObjectData>
    </Content></Content></GameFile>)"));
  // The converter returns an error text, and an empty one means the file was written.
  ASSERT_EQ(studio::FlatBuffersSerialize::getInstance()->serializeFlatBuffersWithXMLFile(
                dir.file("sound.gsd"), dir.file("sound.gsb")),
            "");
  studio::FlatBuffersSerialize::purge();
  ge::Node* root = loader->createNode(dir.file("sound.gsb"), false, false);
  ASSERT_NE(root, nullptr);
  ge::Node* bell = root->getChildByName("bell");
  ASSERT_NE(bell, nullptr);
  EXPECT_EQ(bell->getPosition(), ge::Vec2(3, 4));
  // Node and component are both found as "bell", since the element's one Name serves for the two
  // of them.
  auto* fromBinary = dynamic_cast<studio::ComAudio*>(bell->getComponent("bell"));
  ASSERT_NE(fromBinary, nullptr);
  EXPECT_EQ(std::string(fromBinary->getFile()), "ding.wav");
  EXPECT_TRUE(fromBinary->isLoop());

  // In the JSON form the component has a name of its own, "horn", and the node is given none.
  ge::Node* fromJson = loader->loadNodeWithContent(R"({"nodeTree": {"classname": "Node",
      "options": {"components": [{"componentType": "ComAudio", "componentName": "horn",
          "comAudioFilePath": "horn.wav", "comAudioloop": true}]}}})");
  ASSERT_NE(fromJson, nullptr);
  auto* horn = dynamic_cast<studio::ComAudio*>(fromJson->getComponent("horn"));
  ASSERT_NE(horn, nullptr);
  EXPECT_EQ(std::string(horn->getFile()), "horn.wav");
  EXPECT_TRUE(horn->isLoop());
}

TEST_F(ComAudioReaderTest, LayoutSoundNodeCarriesTheComponent) {
  flatbuffers::FlatBufferBuilder b;
  // Two names are in play: the widget options name the node "speaker", and the sound table names
  // its component "ding".
  auto common = fb::CreateWidgetOptions(b, b.CreateString("speaker"));
  auto res = fb::CreateResourceData(b, b.CreateString("ding.wav"), b.CreateString(""), 0);
  auto audio = fb::CreateComAudioOptions(b, common, b.CreateString("ding"), false, true, 0, res);
  // The options slot is typed for WidgetOptions, so the sound table's offset is retyped to fit.
  // The table itself is unchanged, and its node is marked "SimpleAudio".
  auto options = fb::CreateOptions(b, flatbuffers::Offset<fb::WidgetOptions>(audio.o));
  auto sound = fb::CreateNodeTree(b, b.CreateString("SimpleAudio"), 0, options);
  std::vector<flatbuffers::Offset<fb::NodeTree>> kids{sound};
  auto root = fb::CreateNodeTree(b, b.CreateString("SingleNode"), b.CreateVector(kids),
                                 fb::CreateOptions(b, fb::CreateWidgetOptions(b, b.CreateString("root"))));
  b.Finish(fb::CreateLayoutBinary(b, b.CreateString("1.0"), 0, 0, root));
  ge::Data data;
  data.copy(b.GetBufferPointer(), static_cast<ssize_t>(b.GetSize()));
  ge::Node* node = ge::LayoutLoader::getInstance()->createNode(data);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->getChildrenCount(), 1);
  ge::Node* speaker = node->getChildren().at(0);
  EXPECT_EQ(speaker->getName(), "speaker");
  auto* component = dynamic_cast<studio::ComAudio*>(speaker->getComponent("ding"));
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(std::string(component->getFile()), "ding.wav");
  EXPECT_TRUE(component->isLoop());

  // The tear-down twice in a row, with an older UI file loaded and its reader alive; a
  // layout loads again afterwards.
  const std::string ui = zxtest::sourcePath(ZX_UI_DATA) + "/later.json";
  ge::Node* widgets = studio::GUIReader::getInstance()->widgetFromJsonFile(ui.c_str());
  ASSERT_NE(widgets, nullptr);
  ASSERT_NE(studio::ActionManagerEx::getInstance()->playActionByName(ui.c_str(), "slide"), nullptr);
  studio::destroyStudio();
  studio::destroyStudio();
  // The tree loaded above may still sit in the pool with its sound component, so the engine is
  // ended and then made again before the drain, not during it.
  sound::SimpleAudioEngine::end();
  sound::SimpleAudioEngine::getInstance()->isBackgroundMusicPlaying();  // as in TearDown
  drainPool();
  ge::Node* again = ge::LayoutLoader::getInstance()->createNode(data);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getChildrenCount(), 1);
}

}  // namespace
