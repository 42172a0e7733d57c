// JSON layouts through the layout loader, in a real window (sprites need textures).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "engine/2d/Node.h"
#include "engine/2d/ParticleSystemQuad.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/2d/TMXObjectGroup.h"
#include "engine/2d/TMXTiledMap.h"
#include "engine/base/JsonParse.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ActionTimelineCache.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/WidgetReader.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"
#include "tests/engine/editor-support/ControlFixtures.h"
#include "engine/editor-support/JsonDepth.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/DeepJson.h"

namespace {

using ge::LayoutLoader;

// The loader, the sprite frame cache and the search paths are shared by the whole process. The
// tests write their layouts under dir, a member of the base fixture, and anything a test registers
// beyond what TearDown clears has to be undone by the test itself.
class LayoutJsonGl : public zxtest::controls::ControlGlTest {
 protected:
  void TearDown() override {
    // The order matters: the pool is drained while the loader and the frame cache still exist, and
    // the base fixture, which was set up first, is taken down last.
    drainPool();
    ge::SpriteFrameCache::getInstance()->removeSpriteFrames();
    LayoutLoader::destroyInstance();
    ControlGlTest::TearDown();
  }
  // Writes the layout into the test folder and loads it by its full path.
  ge::Node* load(const std::string& name, const std::string& text) {
    // An ASSERT needs a function that returns void, so a failed write is recorded here and the
    // load still goes on.
    EXPECT_TRUE(zxtest::writeFile(dir.file(name), text));
    // The first flag asks for the file's content to be decoded, the second for the file to be
    // looked up under its encoded name. Plain JSON in the test folder needs neither.
    return LayoutLoader::getInstance()->createNode(dir.file(name), false, false);
  }
  // Both arguments are pasted in unescaped, so the tree must be a complete JSON value and the
  // version must hold no quotes. An empty version still writes the key, with "" as its value.
  static std::string layout(const std::string& version, const std::string& tree) {
    return R"({"engineVersion": ")" + version + R"(", "nodeTree": )" + tree + "}";
  }
};

// An image view (or a panel) of 100 x 50 anchored at its centre, with a button child
// stored at (10, 10).
std::string parentWithButton(const char* parentClass) {
  // The class name goes in twice, on the node and inside its options. The button is named "b" so
  // that tests can fetch it with getChildByName.
  return std::string(R"({"classname": ")") + parentClass + R"(", "options": {"classname": ")" +
         parentClass + R"(", "width": 100, "height": 50, "ignoreSize": false,
      "anchorPointX": 0.5, "anchorPointY": 0.5, "visible": true},
    "children": [{"classname": "Button", "options": {"classname": "Button", "name": "b",
      "x": 10, "y": 10, "visible": true}}]})";
}

// The anchor point of the parent lies at 0.5 * 100 = 50 and 0.5 * 50 = 25. A shifted child stored
// at (10, 10) therefore lands at (60, 35), an unshifted one stays at (10, 10).
TEST_F(LayoutJsonGl, OlderVersionsPlaceWidgetChildrenFromTheParentsAnchor) {
  // Of these version texts only "3.x" leaves an image view's child where it is stored; "3.10" is
  // shifted just like an empty version, so the text is not compared as a growing number.
  const struct {
    const char* version;
    const char* parent;
    float x, y;
  } cases[] = {
      {"3.x", "ImageView", 10, 10},
      {"2.1.0.0", "ImageView", 60, 35},
      {"", "ImageView", 60, 35},
      {"3.10", "ImageView", 60, 35},
      {"2.1.0.0", "Panel", 10, 10},  // a layout's children are never shifted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.parent);
    ge::Node* root = load("place.json", layout(c.version, parentWithButton(c.parent)));
    ASSERT_NE(root, nullptr);
    // The version is state of the shared loader and describes the latest load, so it has to be
    // read before the next pass loads another file.
    EXPECT_EQ(LayoutLoader::getInstance()->getLayoutVersion(), c.version);
    ge::Node* button = root->getChildByName("b");
    // A dynamic_cast of null gives null, so this one check covers both a missing child and a child
    // of another class.
    ASSERT_NE(dynamic_cast<ge::ui::Button*>(button), nullptr);
    EXPECT_FLOAT_EQ(button->getPositionX(), c.x);
    EXPECT_FLOAT_EQ(button->getPositionY(), c.y);
  }
  // A percent child of a plain widget: the percent moves by the anchor.
  ge::Node* root = load("percent.json", layout("", R"({"classname": "ImageView", "options": {
      "classname": "ImageView", "width": 100, "height": 50, "ignoreSize": false, "visible": true},
    "children": [{"classname": "Button", "options": {"classname": "Button", "name": "p",
      "positionType": 1, "positionPercentX": 0.1, "positionPercentY": 0.2}}]})"));
  ASSERT_NE(root, nullptr);
  auto* percent = dynamic_cast<ge::ui::Widget*>(root->getChildByName("p"));
  ASSERT_NE(percent, nullptr);
  // This parent stores no anchor and the percent still moves by 0.5 on each axis: 0.1 + 0.5 = 0.6
  // and 0.2 + 0.5 = 0.7. The parent's size plays no part in it.
  EXPECT_FLOAT_EQ(percent->getPositionPercent().x, 0.6f);
  EXPECT_FLOAT_EQ(percent->getPositionPercent().y, 0.7f);
}

// The root leaves out one half of several pairs (scaleY, anchorPointY, colorG and colorB), so the
// test pins the defaults along with the stored values.
TEST_F(LayoutJsonGl, CommonPropertiesOfPlainNodes) {
  ge::Node* root = load("nodes.json", layout("", R"({"classname": "Node", "options": {
      "x": 5, "y": -3, "scaleX": 2, "rotation": 45, "anchorPointX": 0, "width": 20,
      "height": 10, "ZOrder": 4, "opacity": 128, "colorR": 10, "tag": 7, "actionTag": 99,
      "visible": true},
    "children": [
      {"classname": "Node", "options": {"tag": 1}},
      {"classname": "TextButton", "options": {"classname": "TextButton", "tag": 2}},
      {"classname": "Node", "options": {"tag": 3, "visible": 1}},
      {"classname": "Sprite", "options": {"tag": 4, "visible": true}},
      {"classname": "Node"}]})"));
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->isVisible());
  EXPECT_EQ(root->getPosition(), ge::Vec2(5, -3));
  EXPECT_FLOAT_EQ(root->getScaleX(), 2);
  // Only "scaleX" is stored; a missing scale is read as 1 and does not follow the other axis.
  EXPECT_FLOAT_EQ(root->getScaleY(), 1);
  EXPECT_FLOAT_EQ(root->getRotation(), 45);
  // The stored 0 has to count as a value: X becomes 0, while the absent Y gets 0.5.
  EXPECT_EQ(root->getAnchorPoint(), ge::Vec2(0, 0.5f));
  EXPECT_EQ(root->getContentSize().width, 20);
  EXPECT_EQ(root->getContentSize().height, 10);
  EXPECT_EQ(root->getLocalZOrder(), 4);
  EXPECT_EQ(root->getOpacity(), 128);
  // Each colour channel falls back on its own to 255, so "colorR" alone gives (10, 255, 255).
  EXPECT_EQ(root->getColor(), ge::Color3B(10, 255, 255));
  EXPECT_EQ(root->getTag(), 7);
  // The action tag is kept apart from the node's tag, in an object hung on the node as its user
  // object; the two numbers, 99 and 7, differ so that a mix-up would show.
  auto* data = dynamic_cast<studio::timeline::ActionTimelineData*>(root->getUserObject());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->getActionTag(), 99);
  // "TextButton" has no loader; the siblings stay. Only the literal true shows a node.
  ASSERT_EQ(root->getChildrenCount(), 4);
  EXPECT_EQ(root->getChildByTag(2), nullptr);
  EXPECT_FALSE(root->getChildByTag(1)->isVisible()) << "no \"visible\": hidden";
  EXPECT_FALSE(root->getChildByTag(3)->isVisible());
  auto* sprite = dynamic_cast<ge::Sprite*>(root->getChildByTag(4));
  ASSERT_NE(sprite, nullptr) << "a sprite without a file is an empty sprite";
  EXPECT_TRUE(sprite->isVisible());
  // The file's fifth child sits at index 3 because the second one was dropped. It has no tag to
  // look it up by, hence the index.
  EXPECT_EQ(root->getChildren().at(3)->getTag(), 0) << "a node without options";
}

// The three sprites take the three ways a file name can go: a frame in the cache, an image file
// beside the layout, and neither of them.
TEST_F(LayoutJsonGl, SpritesFindFramesThenFilesUnderTheLayout) {
  // The frame cuts 5 x 5 out of the image, and that size marks it: a content width of 5 further
  // down proves that the sprite came from the cached frame.
  ge::SpriteFrame* frame =
      ge::SpriteFrame::create(dir.file("ball.png"), ge::Rect(0, 0, 5, 5));
  ASSERT_NE(frame, nullptr);
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(frame, "cached_ball");
  ge::Node* root = load("sprites.json", layout("", R"({"classname": "Node", "options": {},
    "children": [
      {"classname": "Sprite", "options": {"tag": 1, "fileName": "cached_ball"}},
      {"classname": "Sprite", "options": {"tag": 2, "fileName": "bar.png", "flipX": true}},
      {"classname": "Sprite", "options": {"tag": 3, "fileName": "nothing.png", "flipY": true}}]})"));
  ASSERT_NE(root, nullptr);
  // The folder keeps its trailing slash, so a file name can be appended as it is.
  EXPECT_EQ(LayoutLoader::getInstance()->getJsonPath(), dir.path() + "/");
  // The older GUI reader holds its own copy of the folder, which must follow the loader's.
  EXPECT_EQ(studio::GUIReader::currentFilePath(), dir.path() + "/");
  auto* cached = dynamic_cast<ge::Sprite*>(root->getChildByTag(1));
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->getContentSize().width, 5);
  auto* file = dynamic_cast<ge::Sprite*>(root->getChildByTag(2));
  ASSERT_NE(file, nullptr);
  // The layout names only "bar.png" and no search path is added here, so the width of 60 shows
  // that the name was resolved against the layout's folder.
  EXPECT_EQ(file->getContentSize().width, 60);
  EXPECT_TRUE(file->isFlippedX());
  auto* empty = dynamic_cast<ge::Sprite*>(root->getChildByTag(3));
  ASSERT_NE(empty, nullptr);
  // A name that leads nowhere still gives a sprite, of size 0, and its other options, the flip
  // among them, are applied.
  EXPECT_EQ(empty->getContentSize().width, 0);
  EXPECT_TRUE(empty->isFlippedY());
}

// One root with eight children covers what each class does with good, empty and unknown input. The
// children carry different tags, so a dropped one can be told from one that stayed.
TEST_F(LayoutJsonGl, WidgetsMapsAndSubGraphs) {
  // The base widget reader stands in no loader's registrations.
  ge::ObjectFactory::getInstance()->unregisterType("WidgetReader");
  ASSERT_TRUE(zxtest::writeFile(dir.file("inner.json"), layout("", R"({"classname": "Node",
      "options": {"tag": 50, "x": 1}})")));
  // The sub-graphs name their files without a folder, so the test folder has to be on the search
  // paths.
  ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
  ge::Node* root = load("widgets.json", layout("3.x", R"({"classname": "Node", "options": {},
    "children": [
      {"classname": "Label", "options": {"classname": "Label", "tag": 1, "text": "hi",
        "skewX": 10}},
      {"classname": "TMXTiledMap", "options": {"tmxFile": "good.tmx", "x": 40, "tag": 2}},
      {"classname": "SubGraph", "options": {"fileName": "inner.json", "x": 7, "tag": 3}},
      {"classname": "SubGraph", "options": {"fileName": "", "tag": 4}},
      {"classname": "SubGraph", "options": {"fileName": "absent.json", "tag": 5}},
      {"classname": "ListView", "options": {"classname": "ListView", "tag": 6},
        "children": [{"classname": "Node", "options": {}},
                     {"classname": "Button", "options": {"classname": "Button"}}]},
      {"classname": "Widget", "options": {"classname": "NoSuchWidget", "tag": 7}},
      {"classname": "Widget", "options": {"classname": "Widget", "tag": 8, "x": 4,
        "visible": true}}]})"));
  ASSERT_NE(root, nullptr);
  auto* label = dynamic_cast<ge::ui::Text*>(root->getChildByTag(1));
  ASSERT_NE(label, nullptr) << "\"Label\" is a text";
  EXPECT_EQ(label->getString(), "hi");
  EXPECT_FLOAT_EQ(label->getSkewX(), 10);
  // The map is fetched by its index, since the tag 2 from its options is not applied to it.
  auto* map = dynamic_cast<ge::TMXTiledMap*>(root->getChildren().at(1));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->getPositionX(), 0) << "a map keeps its own position";
  EXPECT_EQ(map->getTag(), -1) << "nor its tag";
  ge::Node* inner = root->getChildByTag(3);
  ASSERT_NE(inner, nullptr) << "the nested layout, tagged by the outer options";
  // The inner file stores x 1 and tag 50; the options of the outer sub-graph are applied
  // afterwards and win with 7 and 3.
  EXPECT_FLOAT_EQ(inner->getPositionX(), 7);
  EXPECT_NE(root->getChildByTag(4), nullptr) << "no file: a plain node";
  // An absent file drops the sub-graph, unlike the empty file name above, which leaves a node.
  EXPECT_EQ(root->getChildByTag(5), nullptr);
  auto* list = dynamic_cast<ge::ui::ListView*>(root->getChildByTag(6));
  ASSERT_NE(list, nullptr);
  // The list was given a plain node and a button; the node is left out and the button becomes the
  // single item.
  EXPECT_EQ(list->getItems().size(), 1u) << "a list takes widgets only";
  EXPECT_EQ(root->getChildByTag(7), nullptr);
  EXPECT_EQ(root->getChildByTag(8), nullptr) << "a plain widget has no reader";
  // Three of the eight children give nothing: the absent sub-graph (5), the unknown class (7) and
  // the plain widget (8).
  EXPECT_EQ(root->getChildrenCount(), 5);
}

// Particle systems take their count ("particleNum", 0 without it) and the common keys.
TEST_F(LayoutJsonGl, ParticlesTakeTheirCountAndTheCommonKeys) {
  ASSERT_TRUE(zxtest::writeFile(dir.file("sparks.plist"), R"(<?xml version="1.0"?>
<plist version="1.0"><dict>
<key>maxParticles</key><integer>40</integer>
<key>duration</key><real>-1</real>
<key>particleLifespan</key><real>2</real>
<key>emitterType</key><integer>0</integer>
<key>speed</key><real>30</real>
<key>startParticleSize</key><real>8</real>
<key>blendFuncSource</key><integer>1</integer>
<key>blendFuncDestination</key><integer>771</integer>
</dict></plist>)"));
  // The full path is spliced into the JSON text below without escaping, so it must contain no
  // quote or backslash. It also spares the test a search path.
  const std::string plist = dir.file("sparks.plist");
  ge::Node* root = load("particles.json", layout("3.x", R"({"classname": "Node", "options": {},
    "children": [
      {"classname": "Particle", "options": {"plistFile": ")" + plist + R"(", "particleNum": 7,
        "x": 5, "tag": 1, "visible": true}},
      {"classname": "Particle", "options": {"plistFile": ")" + plist + R"(", "tag": 2}},
      {"classname": "Node", "options": {"tag": 4}}]})"));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->getChildrenCount(), 3);
  auto* counted = dynamic_cast<ge::ParticleSystemQuad*>(root->getChildByTag(1));
  auto* plain = dynamic_cast<ge::ParticleSystemQuad*>(root->getChildByTag(2));
  ASSERT_NE(counted, nullptr);
  ASSERT_NE(plain, nullptr);
  // The 7 of the layout replaces the 40 that the plist stores under "maxParticles".
  EXPECT_EQ(counted->getTotalParticles(), 7);
  EXPECT_FLOAT_EQ(counted->getPositionX(), 5);
  EXPECT_TRUE(counted->isVisible());
  // Without "particleNum" the count is set to 0 all the same; the plist's 40 does not come
  // through.
  EXPECT_EQ(plain->getTotalParticles(), 0);
  EXPECT_FALSE(plain->isVisible());
  EXPECT_NE(root->getChildByTag(4), nullptr);
}

// A sub-graph loads with its own folder and version; the outer layout's later children and
// the state after the load have the outer ones again.
TEST_F(LayoutJsonGl, SubGraphsLeaveTheOuterFolderAndVersion) {
  // The inner file has an empty version and lies in a folder of its own, so both pieces of loader
  // state change during the nested load.
  ASSERT_TRUE(zxtest::writeFile(dir.file("sub/inner.json"),
                                layout("", parentWithButton("ImageView"))));
  ge::Node* root = load("outer.json", layout("3.x", R"({"classname": "Node", "options": {},
    "children": [
      {"classname": "SubGraph", "options": {"fileName": ")" + dir.file("sub/inner.json") +
                                                    R"(", "tag": 1, "visible": true}},
      )" + parentWithButton("ImageView") + "]}"));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->getChildrenCount(), 2);
  // The sub-graph comes first in the file, so the second child is read after the nested load has
  // ended and would show any state left over from it.
  ge::Node* innerButton = root->getChildren().at(0)->getChildByName("b");
  ge::Node* outerButton = root->getChildren().at(1)->getChildByName("b");
  ASSERT_NE(innerButton, nullptr);
  ASSERT_NE(outerButton, nullptr);
  EXPECT_FLOAT_EQ(innerButton->getPositionX(), 60) << "the inner file's own version";
  EXPECT_FLOAT_EQ(outerButton->getPositionX(), 10) << "the outer version again";
  EXPECT_EQ(LayoutLoader::getInstance()->getLayoutVersion(), "3.x");
  EXPECT_EQ(LayoutLoader::getInstance()->getJsonPath(), dir.path() + "/");
  EXPECT_EQ(studio::GUIReader::currentFilePath(), dir.path() + "/");
}

// A custom widget class and the object that reads its custom options.
class Badge : public ge::ui::Widget {
 public:
  // The factory wants a function that returns a plain Ref. The reference from new is handed to the
  // pool, so the caller must retain the widget or give it a parent to keep it.
  static ge::Ref* make() {
    auto* w = new Badge();
    w->init();
    w->autorelease();
    return w;
  }
};

// Writes down each call as one line of text, which lets a test compare all calls at once and in
// order.
class BadgeParser : public ge::Ref {
 public:
  // For the widget "set" with {"level": 3} the line is "set object 3"; an object without "level"
  // gives just "set object".
  void parse(const std::string&, ge::Ref* widget, const rapidjson::Value& custom) {
    auto* badge = dynamic_cast<Badge*>(widget);
    if (!badge) return;
    seen.push_back(badge->getName() + (custom.IsObject() ? " object" : " other") +
                   (custom.IsObject() && custom.HasMember("level")
                        ? " " + std::to_string(custom["level"].GetInt())
                        : ""));
  }
  std::vector<std::string> seen;
};

TEST_F(LayoutJsonGl, CustomWidgetsGetTheirHandlerWhateverTheirCustomText) {
  zxtest::FactoryNameScope badgeName("Badge");
  // A widget class of the program's own, derived from the base, brings the base reader.
  zxtest::FactoryNameScope baseReader("WidgetReader");
  // The TInfo is built only for what its constructor does with the name and the create function;
  // the object itself is gone at the end of the statement.
  ge::ObjectFactory::TInfo("WidgetReader", &studio::WidgetReader::createInstance);
  auto* parser = new BadgeParser();
  // The cast turns a pointer to a BadgeParser method into the general handler type. The reader
  // will call it on parser, so parser has to live as long as the registration.
  studio::GUIReader::getInstance()->registerTypeAndCallBack(
      "Badge", &Badge::make, parser, static_cast<studio::SEL_ParseEvent>(&BadgeParser::parse));
  ge::Node* root = load("badges.json", layout("3.x", R"({"classname": "Node", "options": {},
    "children": [
      {"classname": "Widget", "options": {"classname": "Badge", "name": "set", "x": 5,
        "customProperty": "{\"level\": 3}"}},
      {"classname": "Widget", "options": {"classname": "Badge", "name": "none"}},
      {"classname": "Widget", "options": {"classname": "Badge", "name": "broken",
        "customProperty": "{level"}}]})"));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->getChildrenCount(), 3);
  EXPECT_FLOAT_EQ(root->getChildByName("set")->getPositionX(), 5) << "the widget reader ran";
  // A missing text and one that does not parse both reach the handler as an object, so a handler
  // can ask for members without checking the text first.
  EXPECT_EQ(parser->seen, (std::vector<std::string>{"set object 3", "none object", "broken object"}));
  // The reader goes first because it refers to the parser; only then is the reference from new
  // given up.
  studio::GUIReader::destroyInstance();
  parser->release();
}

int countJsonLayoutNodes(ge::Node* node) {
  int count = 1;
  for (ge::Node* child : node->getChildren()) count += countJsonLayoutNodes(child);
  return count;
}

TEST_F(LayoutJsonGl, ALayoutNestingItselfTwiceLoadsABoundedTree) {
  // The file names itself without a folder, so it can be found only through the search paths.
  ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
  // Without a budget of nested files: 2^16 copies of the file.
  const std::string self = layout("", R"({"classname": "Node", "options": {},
    "children": [{"classname": "SubGraph", "options": {"fileName": "self.json"}},
                 {"classname": "SubGraph", "options": {"fileName": "self.json"}}]})");
  ge::Node* root = load("self.json", self);
  ASSERT_NE(root, nullptr);
  const int nodes = countJsonLayoutNodes(root);
  // More than 64 nodes shows that the load ran on to its budget and did not stop at the first
  // repeat.
  EXPECT_GT(nodes, 64);
  // With a nested root taking its sub-graph's place, 65 files of two children each give at most 1
  // + 130 = 131 nodes, well under the limit of 320.
  EXPECT_LT(nodes, 4 * 80) << "64 nested files, their own nodes and stand-ins at most";
  ge::Node* again = load("self.json", self);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(countJsonLayoutNodes(again), nodes) << "each load has its own budget";
}

TEST_F(LayoutJsonGl, FailuresGiveNull) {
  // The failures run from the text inwards: a text that breaks off, an object without a tree, then
  // a root of an unknown class, which gives null where a child of such a class would just be
  // skipped.
  EXPECT_EQ(load("broken.json", "{\"nodeTree\": "), nullptr);
  EXPECT_EQ(load("empty.json", "{}"), nullptr);
  EXPECT_EQ(load("unknown.json", layout("", R"({"classname": "Nothing"})")), nullptr);
  EXPECT_EQ(LayoutLoader::getInstance()->createNode(dir.file("absent.json"), false, false),
            nullptr);
  // The content is a good layout; the extension alone makes the loader refuse it.
  EXPECT_EQ(load("wrong.layout", layout("", R"({"classname": "Node"})")), nullptr);
  // The same tree under the other accepted extension, and a name without a folder.
  EXPECT_NE(load("other.ExportJson", layout("", R"({"classname": "Node"})")), nullptr);
  ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
  ASSERT_TRUE(zxtest::writeFile(dir.file("bare.json"), layout("", R"({"classname": "Node"})")));
  EXPECT_NE(LayoutLoader::getInstance()->createNode("bare.json", false, false), nullptr);
  // A bare name has no folder part, so the path becomes empty and does not keep the folder of the
  // load before.
  EXPECT_EQ(LayoutLoader::getInstance()->getJsonPath(), "");
  EXPECT_EQ(studio::GUIReader::currentFilePath(), "");
}

// Layouts nested past the bound load nothing, through the layout loader and through the
// timeline cache that reads the same text, and neither overflows.
TEST_F(LayoutJsonGl, LayoutsNestedTooDeepAreNotJson) {
  // Inserting at index 1 puts the extra member right after the opening brace. The deep value sits
  // under a key that has nothing to do with the tree, which itself is a single plain node.
  auto text = [](const std::string& extra) {
    return layout("", R"({"classname": "Node"})").insert(1, R"("extra": )" + extra + ", ");
  };
  // The object around the text counts as one level: nested one less than the bound it just fits,
  // nested to the bound it is one level too deep.
  std::vector<std::pair<std::string, bool>> rows = {
      {text(zxtest::nestedArrays(studio::kMaxJsonLayoutDepth - 1)), true},
      {text(zxtest::nestedObjects(studio::kMaxJsonLayoutDepth)), false}};
  for (const zxtest::DeepJson& deep : zxtest::tooDeepJson()) rows.push_back({text(deep.text), false});
  auto* timelines = studio::timeline::ActionTimelineCache::getInstance();
  int n = 0;
  for (const auto& row : rows) {
    // The trace shows the length of the text, since the text itself could run to many thousands of
    // brackets.
    SCOPED_TRACE(row.first.size());
    EXPECT_EQ(row.second, load("deep" + std::to_string(n) + ".json", row.first) != nullptr);
    // Each row gets names of its own, so nothing kept under an earlier name can answer for it. The
    // number goes up here, after its use for the layout file above.
    const std::string other = "other" + std::to_string(n++) + ".json";
    EXPECT_EQ(row.second, timelines->loadAnimationActionWithContent(other, row.first) != nullptr);
  }
}

// Layout files come through the search paths, downloaded ones among them: a text nested
// 100,000 deep is refused as not JSON, without a fault; one within the bound loads.
TEST_F(LayoutJsonGl, DeeplyNestedTextsAreRefusedWithoutAFault) {
  // Far deeper than a parser that calls itself for each level could go on an ordinary stack, so a
  // missing bound would show as a crash.
  const int deep = 100000;
  const std::string arrays(deep, '['), closeArrays(deep, ']');
  std::string objects, nodes, closeNodes;
  for (int i = 0; i < deep; ++i) objects += "{\"a\":";
  objects += "0" + std::string(deep, '}');
  // Gives a chain of nodes with one child each: nested(1) is a node holding a leaf, and nested(n)
  // is n steps deep.
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += R"({"classname": "Node", "children": [)";
    text += R"({"classname": "Node"})";
    for (int i = 0; i < levels; ++i) text += "]}";
    return text;
  };
  // The depth comes in arrays, in objects and in the node tree itself; the last row never closes
  // its brackets, so the refusal cannot wait for the end of the text.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"arrays", "{\"nodeTree\": {\"classname\": \"Node\", \"options\": {\"x\": " + arrays +
                     closeArrays + "}}}"},
      {"objects", "{\"nodeTree\": {\"classname\": \"Node\", \"options\": " + objects + "}}"},
      {"nodes", "{\"nodeTree\": " + nested(deep) + "}"},
      {"unclosed", "{\"nodeTree\": " + arrays},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load("deep.json", c.text), nullptr);
  }
  // Brackets inside texts do not count; 200 levels of nodes load whole.
  ge::Node* root = load("fine.json", "{\"engineVersion\": \"" + arrays + "\", \"nodeTree\": " +
                                         nested(200) + "}");
  ASSERT_NE(root, nullptr);
  int depth = 0;
  // Each node of the chain has one child, so following the first child counts the levels.
  for (ge::Node* n = root; n->getChildrenCount() > 0; n = n->getChildren().at(0)) ++depth;
  EXPECT_EQ(depth, 200);

  // A custom widget's text nested that deep reaches its handler as an empty object.
  zxtest::FactoryNameScope badgeName("Badge");
  zxtest::FactoryNameScope baseReader("WidgetReader");
  ge::ObjectFactory::TInfo("WidgetReader", &studio::WidgetReader::createInstance);
  auto* parser = new BadgeParser();
  studio::GUIReader::getInstance()->registerTypeAndCallBack(
      "Badge", &Badge::make, parser, static_cast<studio::SEL_ParseEvent>(&BadgeParser::parse));
  // Here the brackets are the content of a string, so the layout file is shallow and loads; only
  // the second parse, of the custom text, meets the depth.
  EXPECT_NE(load("custom.json", layout("3.x", R"({"classname": "Widget", "options": {
      "classname": "Badge", "name": "deep", "customProperty": ")" + arrays + R"("}})")),
            nullptr);
  EXPECT_EQ(parser->seen, (std::vector<std::string>{"deep object"}));
  studio::GUIReader::destroyInstance();
  parser->release();
}

}  // namespace
