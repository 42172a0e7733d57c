// Scene files in both forms, the input delegate and the controller component.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/2d/Node.h"
#include "engine/2d/ParticleSystemQuad.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/JsonParse.h"
#include "engine/base/Scheduler.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/scene/ComAttribute.h"
#include "engine/editor-support/scene/ComAudio.h"
#include "engine/editor-support/scene/ComController.h"
#include "engine/editor-support/scene/ComRender.h"
#include "engine/editor-support/scene/SceneReader.h"
#include "engine/editor-support/scene/TriggerMng.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Widget.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/support/DeepJson.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using studio::SceneReader;
using Mode = studio::SceneReader::AttachComponentType;

// Loads whole scenes through SceneReader, from JSON and from compact images, and compares the
// trees, components and triggers that come out. Trees are turned into text by sceneDump, and
// trigger actions write to a log in the fixture, so both can be checked against plain strings. The
// reader keeps the last root and the trigger manager keeps triggers after their scene has gone, so
// state passes from one load to the next until TearDown destroys the reader. The tests at the end
// cover the input delegate, the controller component and sound components in JSON layouts.
const std::string kSceneData = zxtest::sourcePath(ZX_SCENE_DATA);
const std::string kSceneImages = zxtest::binaryPath(ZX_SCENE_IMAGES);
const std::string kSceneUiData = zxtest::sourcePath(ZX_UI_DATA);

// The log that trigger actions write to. They are made by the class registry, which has no way to
// hand them a target, so SetUp points this at the fixture's said_ and TearDown sets it back to
// null.
std::vector<std::string>* g_sceneSaid = nullptr;

// A trigger condition with a fixed answer from its record: the integer 1 passes, while a missing
// "pass", another number or another type does not.
class SceneFlag : public studio::BaseTriggerCondition {
 public:
  bool detect() override { return pass_; }
  void serialize(const rapidjson::Value& v) override {
    pass_ = v.HasMember("pass") && v["pass"].IsInt() && v["pass"].GetInt() == 1;
  }
  void serialize(studio::BinLoader* loader, const studio::stExpBinNode* node) override {
    // The compact form gives values as text, so "1" is compared as a string; a null node means the
    // condition does not pass.
    pass_ = node && std::string(node->GetValue(loader)) == "1";
  }
 private:
  bool pass_ = false;
};

// An action that appends its text to the log each time it fires. Without a "say" string in the
// record the text stays empty, and an empty entry is logged.
class SceneSay : public studio::BaseTriggerAction {
 public:
  void done() override {
    if (g_sceneSaid) g_sceneSaid->push_back(say_);
  }
  void serialize(const rapidjson::Value& v) override {
    if (v.HasMember("say") && v["say"].IsString()) say_ = v["say"].GetString();
  }
  void serialize(studio::BinLoader* loader, const studio::stExpBinNode* node) override {
    if (node) say_ = node->GetValue(loader);
  }
 private:
  std::string say_;
};

// Says the name of the node the reader finds by its "tag", or "none".
class SceneFind : public studio::BaseTriggerAction {
 public:
  void done() override {
    // The search runs when the trigger fires, not when it is loaded, so it goes through whatever
    // root the reader holds at that moment.
    ge::Node* node = SceneReader::getInstance()->getNodeByTag(tag_);
    if (g_sceneSaid) g_sceneSaid->push_back(node ? node->getName() : "none");
  }
  void serialize(const rapidjson::Value& v) override {
    if (v.HasMember("tag") && v["tag"].IsInt()) tag_ = v["tag"].GetInt();
  }
 private:
  // Nodes without a tag of their own also carry -1, so an action whose record has no integer "tag"
  // finds the first untagged node rather than nothing.
  int tag_ = -1;
};

class SceneReaderTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "null", 1);
    zxtest::SceneGraphTest::SetUp();
    ge::getEventDispatcher()->setEnabled(true);
    // Scenes name their attribute, widget and particle files by short paths that are looked up in
    // these folders. Tests that write their own files put a temporary folder in front.
    ge::FileUtils::getInstance()->setSearchPaths({kSceneData, kSceneUiData, kSceneImages});
    g_sceneSaid = &said_;
    // The names must be registered before a scene is loaded, because that is when its triggers
    // have their conditions and actions made. Each maker returns an autoreleased object, so
    // whoever wants to keep it has to retain it.
    studio::TriggerClassRegistry::registerClass("SceneFlag", [] {
      auto* c = new SceneFlag();
      c->autorelease();
      return static_cast<ge::Ref*>(c);
    });
    studio::TriggerClassRegistry::registerClass("SceneSay", [] {
      auto* a = new SceneSay();
      a->autorelease();
      return static_cast<ge::Ref*>(a);
    });
    studio::TriggerClassRegistry::registerClass("SceneFind", [] {
      auto* a = new SceneFind();
      a->autorelease();
      return static_cast<ge::Ref*>(a);
    });
  }
  void TearDown() override {
    sound::SimpleAudioEngine::getInstance()->isBackgroundMusicPlaying();  // see ComAudioReader_test.cpp
    drainPool();
    // This also ends the trigger manager, as TearDownEndsEverythingAndAllowsAnotherLoad checks, so
    // it comes before the classes are unregistered and the log pointer is cleared.
    SceneReader::destroyInstance();
    studio::TriggerClassRegistry::unregisterAll();
    studio::ActionManagerEx::destroyInstance();
    studio::GUIReader::destroyInstance();
    g_sceneSaid = nullptr;
    ge::FileUtils::getInstance()->setSearchPaths({});
    zxtest::SceneGraphTest::TearDown();
  }
  // Trigger events are known by their number written as text, so raise("5") stands for event id 5.
  // The event goes straight to the trigger manager and may live on the stack, since it is needed
  // only during the call.
  void raise(const char* name) {
    ge::EventCustom event(name);
    studio::TriggerMng::getInstance()->dispatchEvent(&event);
  }
  std::vector<std::string> said_;
};

// Every node with its properties and components, one line each, children indented.
void sceneDump(ge::Node* node, int depth, std::ostringstream* out) {
  *out << std::string(depth * 2, ' ') << (dynamic_cast<ge::ui::Widget*>(node) ? "W " : "N ")
       << node->getName() << " tag " << node->getTag() << " at " << node->getPositionX() << ","
       << node->getPositionY() << " z " << node->getLocalZOrder() << " s " << node->getScaleX()
       << "," << node->getScaleY() << " r " << node->getRotation() << " v "
       << node->isVisible();
  // Components are looked up by name and not listed, so one with a name outside this list does not
  // show in the dump. The empty name finds a component whose record gave an empty name.
  for (const char* name : {"", "GEComAttribute", "stats", "rootattr", "GEComController",
                           "hudrender", "first"}) {
    if (node->getComponent(name)) *out << " [" << name << "]";
  }
  *out << "\n";
  for (ge::Node* child : node->getChildren()) sceneDump(child, depth + 1, out);
}

// A null node gives an empty string, which lets a table of cases write "no scene" as "".
std::string sceneDumpOf(ge::Node* node) {
  std::ostringstream out;
  if (node) sceneDump(node, 0, &out);
  return out.str();
}

TEST_F(SceneReaderTest, JsonAndBinaryScenesBuildEqualTreesInBothModes) {
  // In this mode an object stays a plain node ("N") and holds its render as a component, so hud
  // shows [hudrender].
  const std::string newNode =
      "N world tag 10 at 0,0 z 0 s 1,1 r 0 v 1 [rootattr]\n"
      "  N hud tag 1 at 12.5,20 z 3 s 2,0.5 r 30 v 1 [hudrender]\n"
      "    N ctrl tag 2 at 1,2 z 0 s 1,1 r 0 v 0 [stats] [GEComController]\n"
      "  N twins tag 3 at -4,0 z -1 s 1,1 r 0 v 1 []\n";  // named "" as the file gives
  // Here the render's own node takes the object's place: hud is a widget ("W") with the same tag,
  // position and scale, and there is no render component on it.
  const std::string renderNode =
      "N world tag 10 at 0,0 z 0 s 1,1 r 0 v 1 [rootattr]\n"
      "  W hud tag 1 at 12.5,20 z 3 s 2,0.5 r 30 v 1\n"
      "    N ctrl tag 2 at 1,2 z 0 s 1,1 r 0 v 0 [stats] [GEComController]\n"
      "  N twins tag 3 at -4,0 z -1 s 1,1 r 0 v 1 []\n";  // named "" as the file gives
  for (Mode mode : {Mode::NEW_NODE, Mode::USE_RENDER_NODE}) {
    for (const char* file : {"scene.json", "scene.gsb"}) {
      SCOPED_TRACE(std::string(file) + (mode == Mode::NEW_NODE ? " new node" : " render node"));
      ge::Node* root = SceneReader::getInstance()->createNodeWithSceneFile(file, mode);
      ASSERT_NE(root, nullptr);
      std::string dump = sceneDumpOf(root);
      // The widget tree's own nodes are not the scene's.
      std::istringstream lines(dump);
      // The first two words of a line are the kind and the name, and reading by words skips the
      // indent. For a nameless node the second word is "tag", which matches none of the four
      // names.
      std::string line, kept;
      while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, name;
        words >> kind >> name;
        if (name == "world" || name == "hud" || name == "ctrl" || name == "twins")
          kept += line + "\n";
      }
      EXPECT_EQ(kept, mode == Mode::NEW_NODE ? newNode : renderNode);
      ge::Node* hud = root->getChildByName("hud");
      ASSERT_NE(hud, nullptr);
      if (mode == Mode::NEW_NODE) {
        // The two children are the widget held by the render component, which comes first, and the
        // scene's own ctrl.
        ASSERT_EQ(hud->getChildrenCount(), 2);
        EXPECT_NE(dynamic_cast<ge::ui::Widget*>(hud->getChildren().at(0)), nullptr)
            << "the render node, a child once its component is added";
      }
      ge::Node* ctrl = hud->getChildByName("ctrl");
      ASSERT_NE(ctrl, nullptr);
      auto* stats = dynamic_cast<studio::ComAttribute*>(ctrl->getComponent("stats"));
      ASSERT_NE(stats, nullptr);
      EXPECT_EQ(stats->getInt("hp"), 40);
      // The search starts at the root itself, so the root's own tag can be found as well.
      EXPECT_EQ(SceneReader::getInstance()->getNodeByTag(10), root);
      EXPECT_EQ(root->getChildByName("notanode"), nullptr) << "not a GENode";
      drainPool();  // the reader holds the scene; its triggers stay
      EXPECT_FALSE(studio::TriggerMng::getInstance()->isEmpty());
    }
  }
}

// A particle record builds the system its property list describes; one whose file is not a
// property list holds no node.
TEST_F(SceneReaderTest, ParticleRecordsBuildTheirSystemsInBothFormsAndModes) {
  for (Mode mode : {Mode::NEW_NODE, Mode::USE_RENDER_NODE}) {
    for (const char* file : {"particles.json", "particles.gsb"}) {
      SCOPED_TRACE(std::string(file) + (mode == Mode::NEW_NODE ? " new node" : " render node"));
      ge::Node* root = SceneReader::getInstance()->createNodeWithSceneFile(file, mode);
      ASSERT_NE(root, nullptr);
      ge::Node* fx = root->getChildByTag(4);
      ASSERT_NE(fx, nullptr);
      EXPECT_EQ(fx->getName(), "fx");
      EXPECT_EQ(fx->getPosition(), ge::Vec2(30, 40));
      EXPECT_EQ(fx->getLocalZOrder(), 2);
      ge::ParticleSystemQuad* particles = nullptr;
      // The position shows which node is the scene object. With a new node, fx holds 30,40 and the
      // system sits at 0,0 inside it; with the render node, fx is the system and takes 30,40
      // itself.
      if (mode == Mode::NEW_NODE) {
        auto* render = dynamic_cast<studio::ComRender*>(fx->getComponent("sparks"));
        ASSERT_NE(render, nullptr);
        particles = dynamic_cast<ge::ParticleSystemQuad*>(render->getNode());
        ASSERT_EQ(fx->getChildrenCount(), 1);
        EXPECT_EQ(fx->getChildren().at(0), particles) << "the system, a child of its object";
        EXPECT_EQ(particles->getPosition(), ge::Vec2(0, 0));
      } else {
        particles = dynamic_cast<ge::ParticleSystemQuad*>(fx);
        EXPECT_EQ(fx->getComponent("sparks"), nullptr);
      }
      ASSERT_NE(particles, nullptr);
      EXPECT_EQ(particles->getTotalParticles(), 24);
      EXPECT_FLOAT_EQ(particles->getLife(), 2);
      EXPECT_EQ(particles->getDuration(), ge::ParticleSystem::DURATION_INFINITY);

      // The record that yields no system still leaves its object in the tree, without a child, so
      // a bad particle file does not cost the scene a node.
      ge::Node* dud = root->getChildByTag(5);
      ASSERT_NE(dud, nullptr) << "a plain node in both modes";
      EXPECT_EQ(dynamic_cast<ge::ParticleSystem*>(dud), nullptr);
      EXPECT_EQ(dud->getChildrenCount(), 0);
      drainPool();
    }
  }
}

TEST_F(SceneReaderTest, SceneTriggersFireTheirActionsAndStayAfterTheScene) {
  // Both forms have to give the same log, so one body serves the two files. The triggers of the
  // first are removed at the end, before the second is loaded.
  for (const char* file : {"scene.json", "scene.gsb"}) {
    SCOPED_TRACE(file);
    said_.clear();
    ge::Node* root = SceneReader::getInstance()->createNodeWithSceneFile(file, Mode::NEW_NODE);
    ASSERT_NE(root, nullptr);
    root->retain();
    raise("0");
    raise("5");
    raise("0");
    raise("3");
    // Entries stand in the order of the raises, and event 3 leaves none.
    EXPECT_EQ(said_, (std::vector<std::string>{"zero", "five", "zero"}));
    ASSERT_NE(studio::TriggerMng::getInstance()->getTriggerObj(1), nullptr);
    // The test's own hold on the scene ends here, and the drain clears the pool's. The trigger has
    // to answer afterwards all the same.
    root->release();
    drainPool();
    said_.clear();
    raise("0");
    EXPECT_EQ(said_, (std::vector<std::string>{"zero"})) << "registered until removed";
    ASSERT_NE(studio::TriggerMng::getInstance()->getTriggerObj(1), nullptr);
    studio::TriggerMng::getInstance()->removeAll();
    said_.clear();
    raise("0");
    EXPECT_TRUE(said_.empty());
  }
}

// The reader holds the last load's root: a search after its caller let go of it finds live
// nodes, also from a trigger of an earlier scene.
TEST_F(SceneReaderTest, SearchesFindTheLastRootAfterItsCallerLetGo) {
  ASSERT_NE(SceneReader::getInstance()->createNodeWithSceneFile("scene.json"), nullptr);
  // The caller's root was only autoreleased, so after the drain the reader's hold is what keeps
  // the tree alive for the searches below.
  drainPool();
  ge::Node* root = SceneReader::getInstance()->getNodeByTag(10);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getName(), "world");
  ge::Node* hud = SceneReader::getInstance()->getNodeByTag(1);
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->getName(), "hud");

  zxtest::TempDir dir;
  ge::FileUtils::getInstance()->setSearchPaths({dir.path(), kSceneData, kSceneUiData, kSceneImages});
  // The trigger looks for tag 2, which no node in its own scene has. It can succeed only by
  // searching a scene loaded later.
  ASSERT_TRUE(zxtest::writeFile(dir.file("first.json"), R"({"classname": "GENode", "name": "first",
      "Triggers": [{"id": 40, "events": [{"id": 9}],
                    "actions": [{"classname": "SceneFind", "tag": 2}]}]})"));
  // Gives the second scene a node with tag 2, so "inner" in the log proves that the search went
  // through this root.
  ASSERT_TRUE(zxtest::writeFile(dir.file("second.json"), R"({"classname": "GENode", "name": "second",
      "gameobjects": [{"classname": "GENode", "name": "inner", "objecttag": 2}]})"));
  ge::Node* first = SceneReader::getInstance()->createNodeWithSceneFile("first.json");
  ASSERT_NE(first, nullptr);
  // The first scene is kept alive on purpose: the search must pass over it because it is no longer
  // the last load, not because it is gone.
  first->retain();
  ASSERT_NE(SceneReader::getInstance()->createNodeWithSceneFile("second.json"), nullptr);
  drainPool();  // the second scene's caller drops it
  raise("9");
  EXPECT_EQ(said_, std::vector<std::string>{"inner"});
  first->release();

  // A failed load lets go of the root before it.
  said_.clear();
  // After this the reader has no root at all. The trigger still fires, its search returns null,
  // and it logs "none" instead of finding "inner" again.
  EXPECT_EQ(SceneReader::getInstance()->createNodeWithSceneFile("missing.json"), nullptr);
  raise("9");
  EXPECT_EQ(said_, std::vector<std::string>{"none"});
}

// The callback sees each record; during a compact image's load the scene node is already
// current (with its tag 10 once the root's own components are read), during a JSON load
// only after the root's record.
TEST_F(SceneReaderTest, ComponentCallbackSeesEachRecord) {
  std::vector<std::string> seen;
  std::vector<bool> binary, rootFound;
  // The lambda writes to local vectors by reference, so no scene may be loaded through this reader
  // once the test body has returned. TearDown destroys the reader and the callback with it.
  SceneReader::getInstance()->setTarget([&](ge::Ref* ref, void* source) {
    auto* component = dynamic_cast<ge::Component*>(ref);
    // A record for which no component was made arrives with a null reference; the cast keeps it
    // null and the entry becomes "-".
    seen.push_back(component ? component->getName() : "-");
    // The second argument tells the two forms apart: set for each record of a compact image, null
    // for each record of a JSON scene.
    binary.push_back(source != nullptr);
    rootFound.push_back(SceneReader::getInstance()->getNodeByTag(10) != nullptr);
  });
  // One list serves both forms, so the order in which records are reported must not depend on the
  // file format.
  const std::vector<std::string> expected = {"rootattr", "first", "hudrender",
                                             "GEComController", "stats", "-", "", ""};
  ASSERT_NE(SceneReader::getInstance()->createNodeWithSceneFile("scene.gsb"), nullptr);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(binary, std::vector<bool>(expected.size(), true));
  std::vector<bool> afterRoot(expected.size(), true);
  // The first call is for the root's own "rootattr", when the root does not have its tag yet; the
  // later calls find it under 10.
  afterRoot[0] = false;
  EXPECT_EQ(rootFound, afterRoot);
  seen.clear();
  binary.clear();
  rootFound.clear();
  ASSERT_NE(SceneReader::getInstance()->createNodeWithSceneFile("scene.json"), nullptr);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(binary, std::vector<bool>(expected.size(), false));
  // No call in the JSON load finds tag 10, not even in the scene loaded just before, so the old
  // root has been let go by the time the callbacks run.
  EXPECT_EQ(rootFound, std::vector<bool>(expected.size(), false));
}

TEST_F(SceneReaderTest, RecordEdgeCases) {
  zxtest::TempDir dir;
  ge::FileUtils::getInstance()->setSearchPaths({dir.path(), kSceneData, kSceneUiData, kSceneImages});
  // The dump is the whole expected tree, and "" means the load must return null, as for a root
  // that is not a GENode or has no class name.
  struct Case {
    const char* json;
    const char* dump;
  } cases[] = {
      // Defaults: a root without "visible" is visible, tag -1.
      {R"({"classname": "GENode"})", "N  tag -1 at 0,0 z 0 s 1,1 r 0 v 1\n"},
      {R"({"classname": "GENode", "CanvasSize": {"_width": 30}})",
       "N  tag -1 at 0,0 z 0 s 1,1 r 0 v 1\n"},
      {R"({"classname": "Other"})", ""},
      {R"({"name": "x"})", ""},
      // A null component ends the list; a null child ends the children.
      {R"({"classname": "GENode", "components": [
          {"classname": "GEComController"}, {"classname": "GENothing"}, null,
          {"classname": "GEComAttribute", "name": "late",
           "fileData": {"path": "attributes.json", "resourceType": 0}}],
         "gameobjects": [{"classname": "GENode", "name": "a"}, null,
                         {"classname": "GENode", "name": "b"}]})",
       "N  tag -1 at 0,0 z 0 s 1,1 r 0 v 1 [GEComController]\n"
       "  N a tag -1 at 0,0 z 0 s 1,1 r 0 v 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ASSERT_TRUE(zxtest::writeFile(dir.file("case.json"), c.json));
    ge::Node* root = SceneReader::getInstance()->createNodeWithSceneFile("case.json");
    EXPECT_EQ(sceneDumpOf(root), c.dump);
    // The dump does not print sizes, so this row gets its own check: a missing height counts as 0.
    if (root && std::string(c.json).find("CanvasSize") != std::string::npos) {
      EXPECT_EQ(root->getContentSize().width, 30);
      EXPECT_EQ(root->getContentSize().height, 0);
    }
    // A root without a tag has -1 and is the first node searched, so it is what a search for -1
    // returns.
    if (root) EXPECT_EQ(SceneReader::getInstance()->getNodeByTag(-1), root);
  }
  // Failures give null, not the previous scene's root.
  ASSERT_NE(SceneReader::getInstance()->createNodeWithSceneFile("scene.gsb"), nullptr);
  ASSERT_TRUE(zxtest::writeFile(dir.file("broken.json"), "{\"classname\": "));
  ASSERT_TRUE(zxtest::writeFile(dir.file("broken.gsb"), "not an image at all"));
  // Broken JSON, bytes that are no image, a file that is not there and an extension that names
  // neither form.
  for (const char* file : {"broken.json", "broken.gsb", "missing.gsb", "scene.xml"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(SceneReader::getInstance()->createNodeWithSceneFile(file), nullptr);
    EXPECT_EQ(SceneReader::getInstance()->getNodeByTag(10), nullptr);
  }
  // A class name with no component behind it gives null, while a known one gives a new component
  // of its type.
  EXPECT_EQ(SceneReader::getInstance()->createComponent("GEScene"), nullptr);
  EXPECT_NE(dynamic_cast<studio::ComController*>(
                SceneReader::getInstance()->createComponent("GEComController")),
            nullptr);
}

// Scene files nested past the bound give no scene, and the reader does not overflow.
TEST_F(SceneReaderTest, ScenesNestedTooDeepAreNotJson) {
  zxtest::TempDir dir;
  ge::FileUtils::getInstance()->setSearchPaths({dir.path(), kSceneData, kSceneUiData, kSceneImages});
  // Like the component files, the scene adds one level of its own, so kJsonDepthLimit - 1 nested
  // objects inside it are the deepest accepted.
  auto scene = [](const std::string& extra) {
    return R"({"classname": "GENode", "extra": )" + extra + "}";
  };
  std::vector<std::pair<std::string, bool>> rows = {
      {scene(zxtest::nestedObjects(ge::kJsonDepthLimit - 1)), true},
      {scene(zxtest::nestedArrays(ge::kJsonDepthLimit)), false}};
  for (const zxtest::DeepJson& deep : zxtest::tooDeepJson()) rows.push_back({scene(deep.text), false});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first.size());
    ASSERT_TRUE(zxtest::writeFile(dir.file("deep.json"), row.first));
    EXPECT_EQ(row.second, SceneReader::getInstance()->createNodeWithSceneFile("deep.json") != nullptr);
    rapidjson::Document doc;
    // The document reader is asked on its own as well, to show that the refusal comes from parsing
    // and not from building the nodes.
    EXPECT_EQ(row.second, SceneReader::getInstance()->readJson("deep.json", doc));
  }
}

TEST_F(SceneReaderTest, TearDownEndsEverythingAndAllowsAnotherLoad) {
  ASSERT_NE(SceneReader::getInstance()->createNodeWithSceneFile("scene.json"), nullptr);
  drainPool();
  SceneReader::destroyInstance();
  // The second call finds no instance and must do nothing.
  SceneReader::destroyInstance();
  // Asks for the trigger manager without making one, so null shows that it went with the reader.
  EXPECT_EQ(studio::TriggerMng::existingInstance(), nullptr);
  ge::Node* root = SceneReader::getInstance()->createNodeWithSceneFile("scene.json");
  ASSERT_NE(root, nullptr);
  // One "five" is expected, not two: the triggers of the load before the tear-down are gone and
  // only the new ones answer.
  raise("5");
  EXPECT_EQ(said_, std::vector<std::string>{"five"});
}

// ---- Input delegate and controller ----------------------------------------------------

struct SceneKeyDelegate : studio::InputDelegate {
  void onTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event*) override {
    touched += static_cast<int>(touches.size());
  }
  int touched = 0;
};

TEST_F(SceneReaderTest, InputDelegateSwitchesItsListeners) {
  ge::EventDispatcher* events = ge::getEventDispatcher();
  {
    SceneKeyDelegate delegate;
    // Making a delegate registers nothing; a listener appears when touches are turned on.
    EXPECT_EQ(delegate.touchListener(), nullptr);
    // Mode 0 gives one listener that gets the touches together, and mode 1 gives one that takes
    // them singly and swallows them.
    delegate.setTouchMode(0);
    delegate.setTouchEnabled(true);
    auto* all = dynamic_cast<ge::EventListenerTouchAllAtOnce*>(delegate.touchListener());
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->getFixedPriority(), -1);
    EXPECT_TRUE(events->hasEventListener(ge::EventListenerTouchAllAtOnce::LISTENER_ID));

    // With touches on, a change of mode acts at once: the old listener is taken out of the
    // dispatcher and one of the other kind takes its place.
    delegate.setTouchMode(1);
    auto* one = dynamic_cast<ge::EventListenerTouchOneByOne*>(delegate.touchListener());
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->isSwallowTouches());
    EXPECT_FALSE(events->hasEventListener(ge::EventListenerTouchAllAtOnce::LISTENER_ID));
    // The new priority has to reach the listener that is already registered, without touches being
    // turned off and on.
    delegate.setTouchPriority(5);
    EXPECT_EQ(delegate.touchListener()->getFixedPriority(), 5);

    delegate.setTouchEnabled(false);
    EXPECT_EQ(delegate.touchListener(), nullptr);
    EXPECT_FALSE(events->hasEventListener(ge::EventListenerTouchOneByOne::LISTENER_ID));
    delegate.setTouchMode(0);  // off: only the mode changes
    EXPECT_EQ(delegate.touchListener(), nullptr);

    delegate.setKeypadEnabled(true);
    ge::EventListener* keys = delegate.keyboardListener();
    delegate.setKeypadEnabled(true);
    EXPECT_EQ(delegate.keyboardListener(), keys) << "one keyboard listener";
    delegate.setAccelerometerEnabled(true);
    EXPECT_NE(delegate.accelerationListener(), nullptr);
    // Touches go back on so that the destructor has a touch, a keyboard and an acceleration
    // listener to remove. The mode is 0 again, hence the all-at-once id in the first check below.
    delegate.setTouchEnabled(true);
  }
  // The destructor took every listener away.
  EXPECT_FALSE(events->hasEventListener(ge::EventListenerTouchAllAtOnce::LISTENER_ID));
  EXPECT_FALSE(events->hasEventListener("__ge_keyboard"));
  EXPECT_FALSE(events->hasEventListener("__ge_acceleration"));
}

// Counts how often its owner passes an update on to its components.
struct SceneCountingComponent : ge::Component {
  SceneCountingComponent() { setName("counter"); }
  void update(float) override { ++updates; }
  int updates = 0;
};

TEST_F(SceneReaderTest, ControllerMakesItsOwnerUpdateEveryFrame) {
  ge::Node* node = ge::Node::create();
  node->retain();
  // The node has to be running, or the missing updates below could be put down to it not having
  // entered.
  node->onEnter();
  auto* counter = new SceneCountingComponent();
  counter->autorelease();
  node->addComponent(counter);
  ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
  scheduler->update(0.1f);
  EXPECT_EQ(counter->updates, 0) << "nothing runs the node's update yet";
  studio::ComController* controller = studio::ComController::create();
  EXPECT_EQ(controller->getName(), "GEComController");
  EXPECT_FALSE(controller->isTouchEnabled()) << "no input on by itself";
  // Adding the controller to a running node is enough to start the node's updates: the two
  // scheduler steps after it bring the counter to 2.
  node->addComponent(controller);
  scheduler->update(0.1f);
  scheduler->update(0.1f);
  EXPECT_EQ(counter->updates, 2);
  node->onExit();
  node->onEnter();  // asks again; still one update a frame
  // If leaving and entering again had scheduled the node twice, this one step would bring the
  // counter to 4 instead of 3.
  scheduler->update(0.1f);
  EXPECT_EQ(counter->updates, 3);
  node->onExit();
  node->release();
}

}  // namespace

namespace {

// JSON layouts make their sound components through the object factory.
TEST_F(SceneReaderTest, JsonLayoutNodesGetTheirSoundComponentsInOrder) {
  SceneReader::getInstance();  // registers the component types
  zxtest::TempDir dir;
  // The type in the middle is unknown to the factory. It is passed over and "second" is still
  // made, whereas a null entry in a scene file's component list ends that list.
  ASSERT_TRUE(zxtest::writeFile(dir.file("sound.json"), R"({"nodeTree": {"classname": "Node",
    "options": {"visible": true, "components": [
      {"componentType": "ComAudio", "componentName": "first", "componentEnabled": true,
       "comAudioFilePath": "a.wav", "comAudioloop": true},
      {"componentType": "ComOther", "componentName": "skipped"},
      {"componentType": "ComAudio", "componentName": "second",
       "comAudioFilePath": "b.wav"}]}}})"));
  ge::Node* node = ge::LayoutLoader::getInstance()->createNode(dir.file("sound.json"), false,
                                                               false);
  ASSERT_NE(node, nullptr);
  auto* first = dynamic_cast<studio::ComAudio*>(node->getComponent("first"));
  auto* second = dynamic_cast<studio::ComAudio*>(node->getComponent("second"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(node->getComponent("skipped"), nullptr);
  EXPECT_TRUE(first->isEnabled());
  EXPECT_TRUE(first->isLoop());
  EXPECT_EQ(first->getFile(), std::string("a.wav"));
  EXPECT_FALSE(second->isEnabled()) << "\"componentEnabled\" defaults to false";
  EXPECT_FALSE(second->isLoop());
  // This test is the one here that makes the layout loader, and the fixture does not end it, so
  // the test does.
  ge::LayoutLoader::destroyInstance();
}

}  // namespace
