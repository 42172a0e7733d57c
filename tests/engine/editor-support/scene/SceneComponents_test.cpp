// Scene components: attributes, render nodes and sound, from JSON and compact-image records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/2d/Node.h"
#include "engine/2d/ParticleSystemQuad.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/base/Data.h"
#include "engine/base/JsonParse.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/scene/ComAttribute.h"
#include "engine/editor-support/scene/ComAudio.h"
#include "engine/editor-support/scene/ComBase.h"
#include "engine/editor-support/scene/ComRender.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Widget.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/support/DeepJson.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using studio::ComAttribute;
using studio::ComAudio;
using studio::ComRender;
using studio::ComponentSource;

// Feeds component records to ComAttribute, ComRender and ComAudio and checks what they take from
// them. Usually a test parses a JSON record, points a ComponentSource at it and calls serialize(),
// whose result tells whether the record was accepted; ImageRecord fills the source with a loader
// and a node instead. The source holds plain pointers, so the document or loader must live through
// the call. Other tests follow a render node as its owner enters, exits or drops the component.
// The fixture ends the sound and UI singletons after each test, so that none carries state into
// the next.
const std::string kData = zxtest::sourcePath(ZX_SCENE_DATA);
const std::string kImages = zxtest::binaryPath(ZX_SCENE_IMAGES);
const std::string kUiData = zxtest::sourcePath(ZX_UI_DATA);

class SceneComponentsTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    // Must come before the first use of the engine, which would otherwise look for a real sound
    // device.
    setenv("ALSOFT_DRIVERS", "null", 1);
    zxtest::SceneGraphTest::SetUp();
  }
  void TearDown() override {
    sound::SimpleAudioEngine::end();
    drainPool();
    studio::ActionManagerEx::destroyInstance();
    studio::GUIReader::destroyInstance();
    zxtest::SceneGraphTest::TearDown();
  }
  // A syntax error marks the test as failed but still returns the document. The caller has to keep
  // the result in a variable, because a ComponentSource stores only its address.
  static rapidjson::Document parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
  }
};

// A compact-image record with its loader, kept together.
struct ImageRecord {
  // GoogleTest's ASSERT macros cannot be used in a constructor, so failures are noted with EXPECT
  // and the outcome is left in ok for the test to assert.
  explicit ImageRecord(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(zxtest::readFile(path, &bytes)) << path;
    ok = loader.ReadBinBuff(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    source.node = loader.GetRootNode();
    // The source points at this object's own loader, so an ImageRecord must stay where it was
    // made: a copy's source would still point into the original.
    source.loader = &loader;
  }
  studio::BinLoader loader;
  ComponentSource source;
  bool ok = false;
};

// Component files nested past the bound are not JSON to either component.
TEST_F(SceneComponentsTest, FilesNestedTooDeepAreNotJson) {
  zxtest::TempDir dir;
  // The wrapper object adds one level of nesting to whatever is passed in.
  auto text = [](const std::string& extra) { return R"({"hp": 40, "extra": )" + extra + "}"; };
  // With the wrapper counted, kJsonDepthLimit - 1 nested arrays reach exactly the limit and are
  // accepted, and kJsonDepthLimit nested objects are one level past it and are refused.
  std::vector<std::pair<std::string, bool>> rows = {
      {text(zxtest::nestedArrays(ge::kJsonDepthLimit - 1)), true},
      {text(zxtest::nestedObjects(ge::kJsonDepthLimit)), false}};
  for (const zxtest::DeepJson& deep : zxtest::tooDeepJson()) rows.push_back({text(deep.text), false});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first.size());
    ASSERT_TRUE(zxtest::writeFile(dir.file("deep.json"), row.first));
    ComAttribute* attributes = ComAttribute::create();
    EXPECT_EQ(row.second, attributes->parse(dir.file("deep.json")));
    // A refused file leaves no values behind, so "hp" falls back to 9 although the text does
    // contain 40.
    EXPECT_EQ(row.second ? 40 : 9, attributes->getInt("hp", 9));
    ComRender* render = ComRender::create();
    rapidjson::Document doc;
    EXPECT_EQ(row.second, render->readJson(dir.file("deep.json"), doc));
  }
}

TEST_F(SceneComponentsTest, AttributesPreferTheirOwnValuesOverTheFile) {
  ComAttribute* attributes = ComAttribute::create();
  // Before any record is read the component carries its built-in name, which the refused records
  // below leave as it is.
  EXPECT_EQ(attributes->getName(), "GEComAttribute");
  auto record = parse(R"({"classname": "ComAttribute", "fileData": {"path": ")" + kData +
                      R"(/attributes.json", "resourceType": 0}})");
  ComponentSource source;
  source.json = &record;
  ASSERT_TRUE(attributes->serialize(&source));
  EXPECT_EQ(attributes->getName(), "ComAttribute") << "no name: the class name";
  EXPECT_EQ(attributes->getInt("hp"), 40);
  EXPECT_FLOAT_EQ(attributes->getFloat("speed"), 2.5f);
  EXPECT_TRUE(attributes->getBool("boss"));
  EXPECT_EQ(attributes->getString("title"), "gate");
  EXPECT_EQ(attributes->getInt("missing", 9), 9);
  // A member that is there but null reads as false even with a fallback of true, while getString
  // on the same member returns its fallback.
  EXPECT_FALSE(attributes->getBool("nothing", true)) << "a null member gives the fallback";
  EXPECT_EQ(attributes->getString("nothing", "dflt"), "dflt");
  // The file still says 40; a value set on the component is looked at first.
  attributes->setInt("hp", 7);
  EXPECT_EQ(attributes->getInt("hp"), 7);
  // The text "false" counts as a value for getBool and gives false, not the fallback of true.
  attributes->setString("flag", "false");
  EXPECT_FALSE(attributes->getBool("flag", true));

  // A file record must say it is a file.
  ComAttribute* other = ComAttribute::create();
  auto untyped = parse(R"({"classname": "ComAttribute", "fileData": {"path": "a.json"}})");
  source.json = &untyped;
  // With no "resourceType" the record is refused before its class name is taken over, so the name
  // stays the built-in one.
  EXPECT_FALSE(other->serialize(&source));
  EXPECT_EQ(other->getName(), "GEComAttribute");
  EXPECT_FALSE(other->serialize(nullptr));
  // A source with neither a JSON record nor a node is refused just as a null source is.
  ComponentSource empty;
  EXPECT_FALSE(other->serialize(&empty));
}

TEST_F(SceneComponentsTest, RenderRecordsByKindAndExtension) {
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("photo.jpg"), "not an image"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("photo.png.txt"), "not an image"));
  std::string plist;
  ASSERT_TRUE(zxtest::readFile(kData + "/fountain.plist", &plist));
  // The same valid list is written under two names, so what tells the accepted record from the
  // refused one is the spelling of the path and not the contents.
  ASSERT_TRUE(zxtest::writeFile(dir.file("fountain.plist.v2"), plist));
  ASSERT_TRUE(zxtest::writeFile(dir.file("FOUNTAIN.PLIST"), plist));

  // A particle list is known by ".plist" anywhere in its path, in that case.
  {
    ComRender* render = ComRender::create();
    auto record = parse(R"({"classname": "GEParticleSystemQuad", "fileData": {"path": ")" +
                        dir.file("fountain.plist.v2") + R"(", "resourceType": 0}})");
    ComponentSource source;
    source.json = &record;
    ASSERT_TRUE(render->serialize(&source));
    auto* particles = dynamic_cast<ge::ParticleSystemQuad*>(render->getNode());
    ASSERT_NE(particles, nullptr);
    EXPECT_EQ(particles->getTotalParticles(), 24);
  }
  // The rows vary one thing at a time: contents that are no picture, letter case, a file that is
  // not there, the class name and the resource type. A refusal has to return false and also leave
  // the component without a node.
  const struct {
    const char* kind;
    std::string path;
    int type;
  } refused[] = {
      {"GESprite", dir.file("photo.jpg"), 0},
      {"GESprite", dir.file("photo.png.txt"), 0},  // named like one, but no picture
      {"GEParticleSystemQuad", dir.file("FOUNTAIN.PLIST"), 0},
      {"GESprite", dir.file("missing.png"), 0},
      {"GETMXTiledMap", dir.file("photo.jpg"), 0},
      {"GEArmature", dir.file("photo.jpg"), 0},
      {"GUIComponent", dir.file("photo.jpg"), 0},
      {"GENothing", dir.file("photo.jpg"), 0},
      {"GESprite", dir.file("photo.jpg"), 5},
      {"GETMXTiledMap", dir.file("photo.jpg"), 1},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.kind) + " " + r.path);
    ComRender* render = ComRender::create();
    auto record = parse(std::string(R"({"classname": ")") + r.kind +
                        R"(", "fileData": {"path": ")" + r.path + R"(", "resourceType": )" +
                        std::to_string(r.type) + "}}");
    ComponentSource source;
    source.json = &record;
    EXPECT_FALSE(render->serialize(&source));
    EXPECT_EQ(render->getNode(), nullptr);
  }
  // A sheet frame needs a plist path; without ".plist" nothing is tried.
  ComRender* frame = ComRender::create();
  auto sheet = parse(R"({"classname": "GESprite", "fileData": {"path": "a.png", "plistFile": "sheet.txt", "resourceType": 1}})");
  ComponentSource source;
  source.json = &sheet;
  EXPECT_FALSE(frame->serialize(&source));
}

TEST_F(SceneComponentsTest, WidgetTreeRenderFollowsItsOwner) {
  ComRender* render = ComRender::create();
  auto record = parse(R"({"classname": "GUIComponent", "name": "hud", "fileData": {"path": ")" +
                      kUiData + R"(/later.json", "resourceType": 0}})");
  ComponentSource source;
  source.json = &record;
  ASSERT_TRUE(render->serialize(&source));
  EXPECT_EQ(render->getName(), "hud");
  ASSERT_NE(dynamic_cast<ge::ui::Widget*>(render->getNode()), nullptr);

  ge::Node* owner = ge::Node::create();
  // The owner has no parent to keep it alive, so the test holds it until the end.
  owner->retain();
  owner->addComponent(render);
  // Adding the component is enough to attach its node; the owner has not entered yet.
  EXPECT_EQ(render->getNode()->getParent(), owner);
  // The node already has its parent at this point, and entering must not add it a second time.
  owner->onEnter();
  EXPECT_EQ(owner->getChildrenCount(), 1) << "added once";
  owner->onExit();
  EXPECT_EQ(render->getNode()->getParent(), nullptr) << "leaves with its owner";
  owner->onEnter();
  EXPECT_EQ(render->getNode()->getParent(), owner);
  owner->onExit();
  ge::Node* node = render->getNode();
  // Taking the component away may drop the last reference to the node, so it is held for the check
  // of its parent.
  node->retain();
  owner->removeComponent(render);
  EXPECT_EQ(node->getParent(), nullptr) << "removal takes the node away";
  node->release();
  owner->release();
}

// A new render node only replaces the one held: the old one stays with the owner it was
// added to, and the new one joins the owner when it next enters.
TEST_F(SceneComponentsTest, ANewRenderNodeLeavesTheOldOneWithTheOwner) {
  ge::Node* owner = ge::Node::create();
  owner->retain();
  ge::Node* first = ge::Node::create();
  ComRender* render = ComRender::create(first, "r");
  owner->addComponent(render);
  ASSERT_EQ(first->getParent(), owner);
  ge::Node* second = ge::Node::create();
  // Replacing the node attaches nothing by itself. The second node has no parent until onEnter,
  // and since the first one is not removed, the owner then has 2 children.
  render->setNode(second);
  EXPECT_EQ(render->getNode(), second);
  EXPECT_EQ(first->getParent(), owner);
  EXPECT_EQ(second->getParent(), nullptr);
  owner->onEnter();
  EXPECT_EQ(second->getParent(), owner);
  EXPECT_EQ(owner->getChildrenCount(), 2);
  owner->onExit();
  owner->release();
}

TEST_F(SceneComponentsTest, AudioRecordsOfBothForms) {
  zxtest::TempDir dir;
  // The records name "tone.wav" alone, and this folder lets it be found. The component keeps the
  // full path, which is why the rows expect dir.file("tone.wav").
  ge::FileUtils::getInstance()->setSearchPaths({dir.path()});
  ASSERT_EQ(std::system(("sox -n -r 22050 -c 1 -b 16 " + dir.file("tone.wav") +
                         " synth 0.5 sine 440 2>/dev/null").c_str()), 0);
  struct Case {
    const char* json;
    bool result;
    bool loop;
    const char* name;
    std::string file;
  };
  // "loop" takes effect for GEBackgroundAudio, while GEComAudio ignores the same 1. Refused
  // records still set the name: the given one if it is a string, otherwise the class name, with
  // null treated like a missing name.
  const Case cases[] = {
      {R"({"classname": "GEComAudio", "loop": 1, "fileData": {"path": "tone.wav", "resourceType": 0}})",
       true, false, "GEComAudio", dir.file("tone.wav")},
      {R"({"classname": "GEBackgroundAudio", "loop": 1, "fileData": {"path": "tone.wav", "resourceType": 0}})",
       true, true, "GEBackgroundAudio", dir.file("tone.wav")},
      {R"({"classname": "GEComAudio", "name": "n", "fileData": {"path": "", "resourceType": 0}})",
       false, false, "n", ""},
      {R"({"classname": "GEOther", "fileData": {"path": "tone.wav", "resourceType": 0}})",
       false, false, "GEOther", ""},
      {R"({"classname": "GEOther", "name": "", "fileData": {"path": "tone.wav", "resourceType": 0}})",
       false, false, "", ""},  // a name given empty is kept
      {R"({"classname": "GEOther", "name": null, "fileData": {"path": "tone.wav", "resourceType": 0}})",
       false, false, "GEOther", ""},
      {R"({"classname": "GEComAudio", "fileData": {"path": "tone.wav"}})", false, false,
       "GEComAudio", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ComAudio* audio = ComAudio::create();
    auto record = parse(c.json);
    ComponentSource source;
    source.json = &record;
    EXPECT_EQ(audio->serialize(&source), c.result);
    EXPECT_EQ(audio->isLoop(), c.loop);
    EXPECT_EQ(audio->getName(), c.name);
    EXPECT_EQ(std::string(audio->getFile()), c.file);
  }

  // The compact form: an empty path and other classes count as done.
  ImageRecord music(kImages + "/audio_record.bin");
  // Asserted first, because the source is of no use when the loader did not accept the image.
  ASSERT_TRUE(music.ok);
  ComAudio* fromImage = ComAudio::create();
  EXPECT_TRUE(fromImage->serialize(&music.source));
  EXPECT_EQ(fromImage->getName(), "");  // the record's name, given empty
  EXPECT_TRUE(fromImage->isLoop());
  ImageRecord quiet(kImages + "/audio_empty_record.bin");
  ASSERT_TRUE(quiet.ok);
  ComAudio* silent = ComAudio::create();
  // An empty path in a JSON record gives false, as the third row above shows, but the compact form
  // reports true and simply leaves the file empty.
  EXPECT_TRUE(silent->serialize(&quiet.source));
  EXPECT_EQ(silent->getName(), "quiet");
  EXPECT_EQ(std::string(silent->getFile()), "");

  // Leaving the stage silences the music; the facade may be ended twice.
  ge::Node* owner = ge::Node::create();
  owner->addComponent(fromImage);
  owner->onEnter();
  owner->onExit();
  EXPECT_FALSE(sound::SimpleAudioEngine::getInstance()->isBackgroundMusicPlaying());
  fromImage->end();
  fromImage->end();
}

}  // namespace
