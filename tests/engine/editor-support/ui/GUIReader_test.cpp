// Older UI files: versions, both generations of the JSON form, the compact image, design
// sizes, custom classes and the file path the widget readers use.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/base/JsonParse.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/WidgetReader.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/Helper.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/PageView.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextBMFont.h"
#include "engine/ui/TextField.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/FreshReaders.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/DeepJson.h"
#include "tests/support/TestPaths.h"

namespace {

using studio::GUIReader;
using ge::ui::Widget;

// JSON files are read from under kData and compact images from under kImages. The tests add
// "/name" to these themselves, so getFilePath() is compared with kData + "/".
const std::string kData = zxtest::sourcePath(ZX_UI_DATA);
const std::string kImages = zxtest::binaryPath(ZX_UI_IMAGES);

// Holds the one tree a test is working on. root_ owns a reference of its own, which keep() takes
// and TearDown() gives back, so a test can load a tree, replace it or stop at a failed ASSERT
// without releasing anything itself.
class GUIReaderTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    zxtest::SceneGraphTest::SetUp();
    zxtest::freshWidgetReaders();
  }
  void TearDown() override {
    // The order matters: the tree is let go first, then the pool is drained, then both singletons
    // are destroyed, and the base fixture comes last. What one test leaves in the readers, such as
    // design sizes, registered classes and actions, is gone with those instances before the next
    // test loads.
    if (root_) root_->release();
    root_ = nullptr;
    drainPool();
    studio::ActionManagerEx::destroyInstance();
    GUIReader::destroyInstance();
    zxtest::SceneGraphTest::TearDown();
  }
  // Makes w the current tree and returns it, so a load can be wrapped in keep() and checked in one
  // expression. Retaining w before releasing the old root keeps w alive even when both are the
  // same widget. Null is a valid argument: the old tree is released and root_ becomes null.
  Widget* keep(Widget* w) {
    if (w) w->retain();
    if (root_) root_->release();
    root_ = w;
    return w;
  }
  // Searches the tree in root_ alone. A tree that was loaded without keep() is not seen here, even
  // if it is the newer one.
  Widget* find(const std::string& name) { return ge::ui::Helper::seekWidgetByName(root_, name); }
  Widget* root_ = nullptr;
};

// The tree as text: class, common properties, children indented.
void dumpTree(const ge::Node* node, int depth, std::string* out) {
  // A node that is no widget adds no line, but its children are still visited one level deeper.
  // The indentation therefore follows the depth in the node tree, not the number of widgets above.
  if (auto* w = dynamic_cast<Widget*>(const_cast<ge::Node*>(node))) {
    // std::to_string writes six decimals, so a percent of 0.1 appears as 0.100000. The text
    // replacements in the compact image test depend on exactly this form.
    const auto pp = w->getPositionPercent();
    *out += std::string(static_cast<size_t>(depth) * 2, ' ') + w->getDescription() + " " +
            zxtest::describeWidget(w) + " pct=(" + std::to_string(pp.x) + "," +
            std::to_string(pp.y) + ")\n";
  }
  // Children follow in the order the parent holds them, so a difference in order between two trees
  // shows up in the text as well.
  for (const ge::Node* child : node->getChildren()) dumpTree(child, depth + 1, out);
}

TEST_F(GUIReaderTest, VersionTexts) {
  // The expected numbers weigh the first four parts by 1000, 100, 10 and 1. "10.10.1" gives 10000
  // + 1000 + 10 = 11010 with its absent fourth part as 0, and "1.2.3.4.5.6" gives 1234 because
  // parts after the fourth are ignored. "0.3" would be 300 by these weights, but so short a text
  // counts as no version and gives 0.
  const struct { const char* text; int version; } cases[] = {
      {"0.2.5.0", 250}, {"1.0.0.0", 1000}, {"10.10.1", 11010}, {"0.2.4.9", 249},
      {"0.3", 0}, {"", 0}, {"a.b.c.d.e", 0}, {"1.2.3.4.5.6", 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GUIReader::getInstance()->getVersionInteger(c.text), c.version);
  }
  EXPECT_EQ(GUIReader::getInstance()->getVersionInteger(nullptr), 0);
}

TEST_F(GUIReaderTest, LaterFormatBuildsEveryClassAndPlacesChildren) {
  const std::string file = kData + "/later.json";
  ASSERT_NE(keep(GUIReader::getInstance()->widgetFromJsonFile(file.c_str())), nullptr);
  // The path is the directory of the loaded file with its closing slash, ready to be put in front
  // of a file name.
  EXPECT_EQ(GUIReader::getInstance()->getFilePath(), kData + "/");

  auto* root = dynamic_cast<ge::ui::Layout*>(root_);
  ASSERT_NE(root, nullptr);
  // A zero-size root panel takes the file's design size.
  EXPECT_EQ(root->getContentSize().width, 480);
  EXPECT_EQ(root->getContentSize().height, 320);
  // The size is looked up by the same text that was given to the load. A name that was never
  // loaded, like "never.json" below, gives Size::ZERO.
  const ge::Size design = GUIReader::getInstance()->getFileDesignSize(file.c_str());
  EXPECT_EQ(design.width, 480);
  EXPECT_EQ(design.height, 320);
  EXPECT_TRUE(GUIReader::getInstance()->getFileDesignSize("never.json").equals(ge::Size::ZERO));

  // Each row pairs a widget's name in the file with a cast to the class it must have. The cast
  // also accepts a class derived from the one named, so a row proves "is a", not the exact class.
  const struct { const char* name; std::function<bool(Widget*)> is; } kinds[] = {
      {"button", [](Widget* w) { return dynamic_cast<ge::ui::Button*>(w) != nullptr; }},
      {"percent", [](Widget* w) { return dynamic_cast<ge::ui::Text*>(w) != nullptr; }},
      {"image", [](Widget* w) { return dynamic_cast<ge::ui::ImageView*>(w) != nullptr; }},
      {"box", [](Widget* w) { return dynamic_cast<ge::ui::CheckBox*>(w) != nullptr; }},
      {"slider", [](Widget* w) { return dynamic_cast<ge::ui::Slider*>(w) != nullptr; }},
      {"bar", [](Widget* w) { return dynamic_cast<ge::ui::LoadingBar*>(w) != nullptr; }},
      {"field", [](Widget* w) { return dynamic_cast<ge::ui::TextField*>(w) != nullptr; }},
      {"atlas", [](Widget* w) { return dynamic_cast<ge::ui::TextAtlas*>(w) != nullptr; }},
      {"bmfont", [](Widget* w) { return dynamic_cast<ge::ui::TextBMFont*>(w) != nullptr; }},
      {"scroll", [](Widget* w) { return dynamic_cast<ge::ui::ScrollView*>(w) != nullptr; }},
      {"list", [](Widget* w) { return dynamic_cast<ge::ui::ListView*>(w) != nullptr; }},
      {"pages", [](Widget* w) { return dynamic_cast<ge::ui::PageView*>(w) != nullptr; }},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    Widget* w = find(k.name);
    // A missing widget ends the test here, because the checks after the loop use the results of
    // find() without testing them for null.
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(k.is(w));
  }
  EXPECT_EQ(find("ghost"), nullptr);

  // Percent child of a non-panel parent with anchor (0.5, 0.5) and size 80 x 40.
  Widget* percent = find("percent");
  // The label's own percents are 0.1 and 0.2. Under a non-panel parent the parent's anchor is
  // added, which gives 0.1 + 0.5 = 0.6 and 0.2 + 0.5 = 0.7.
  EXPECT_FLOAT_EQ(percent->getPositionPercent().x, 0.6f);
  EXPECT_FLOAT_EQ(percent->getPositionPercent().y, 0.7f);
  Widget* button = find("button");
  EXPECT_EQ(percent->getParent(), button);

  auto* list = dynamic_cast<ge::ui::ListView*>(find("list"));
  // Counting the items shows that the child was added through the list's own item handling, not
  // merely attached as a node. The pages below are checked in the same way.
  ASSERT_EQ(list->getItems().size(), 1);
  auto* pages = dynamic_cast<ge::ui::PageView*>(find("pages"));
  ASSERT_EQ(pages->getPages().size(), 1);

  Widget* image = find("image");
  EXPECT_EQ(image->getOpacity(), 128);
  EXPECT_TRUE(image->isFlippedX());
}

// "Widget" is made by class name like the other widget classes: a plain widget keeps its
// subtree, and its children are placed from its anchor as under any non-panel parent.
TEST_F(GUIReaderTest, LaterFormatPlainWidgetKeepsItsChildren) {
  // Widgets of the plain base class bring the base reader with them.
  zxtest::FactoryNameScope baseReader("WidgetReader");
  // The temporary is not kept, since constructing it is what registers the reader under this name.
  // It has to happen before the load, which looks the reader up.
  ge::ObjectFactory::TInfo("WidgetReader", &studio::WidgetReader::createInstance);
  zxtest::TempDir dir;
  const std::string file = dir.path() + "/plain.json";
  ASSERT_TRUE(zxtest::writeFile(file, R"({"version": "1.0.0.0", "designWidth": 100,
    "designHeight": 80, "widgetTree": {"classname": "Panel", "options": {"name": "root"},
    "children": [{"classname": "Widget", "options": {"name": "plain", "x": 10, "y": 20,
      "width": 40, "height": 20, "ignoreSize": false, "anchorPointX": 0.5,
      "anchorPointY": 0.5, "visible": true},
      "children": [{"classname": "Button", "options": {"name": "inside", "x": 5, "y": 5,
        "visible": true}}]}]}})"));
  ASSERT_NE(keep(GUIReader::getInstance()->widgetFromJsonFile(file.c_str())), nullptr);
  Widget* plain = find("plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->getDescription(), "Widget");
  EXPECT_EQ(plain->getPosition(), ge::Vec2(10, 20));
  Widget* inside = find("inside");
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(inside->getParent(), plain);
  // The file places the child at (5, 5) from the parent's anchor point. With anchor 0.5 and size
  // 40 x 20 that point is (20, 10), so the child ends up at (25, 15).
  EXPECT_EQ(inside->getPosition(), ge::Vec2(25, 15));
}

TEST_F(GUIReaderTest, LaterFormatAnimationsPlayOnTheLoadedTree) {
  const std::string file = kData + "/later.json";
  keep(GUIReader::getInstance()->widgetFromJsonFile(file.c_str()));
  ASSERT_NE(root_, nullptr);
  // Actions are found by the file text given to the load together with the action's name, so the
  // lookup must use the same string as widgetFromJsonFile().
  auto* slide = studio::ActionManagerEx::getInstance()->getActionByName(file.c_str(), "slide");
  ASSERT_NE(slide, nullptr);
  // 1.5 is halfway through the action, whose total time is 3.0 in the compact image test. The
  // moved x is read from the widget itself, which shows that the action is bound to the loaded
  // tree.
  slide->updateToFrameByTime(1.5f);
  EXPECT_NEAR(find("image")->getPosition().x, 150.0f, 1e-3);
  // The same name in another directory is a file of its own.
  const std::string other = kData + "/sub/later.json";
  // This tree is not passed to keep(), so root_ and find() still belong to the first one.
  Widget* second = GUIReader::getInstance()->widgetFromJsonFile(other.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GUIReader::getInstance()->getFilePath(), kData + "/sub/");
  EXPECT_NE(studio::ActionManagerEx::getInstance()->getActionByName(file.c_str(), "slide"), nullptr);
  EXPECT_NE(studio::ActionManagerEx::getInstance()->getActionByName(other.c_str(), "slide"), nullptr);
}

TEST_F(GUIReaderTest, CompactImageBuildsTheSameTreeAsJson) {
  const std::string json = kData + "/later.json";
  std::string fromJson, fromImage;
  keep(GUIReader::getInstance()->widgetFromJsonFile(json.c_str()));
  ASSERT_NE(root_, nullptr);
  // The text has to be taken now: the keep() for the image further down releases this tree.
  dumpTree(root_, 0, &fromJson);
  const std::string image = kImages + "/later.bin";
  keep(GUIReader::getInstance()->widgetFromBinaryFile(image.c_str()));
  ASSERT_NE(root_, nullptr);
  dumpTree(root_, 0, &fromImage);
  // The same but where a widget's node lacks keys: the image then takes what its reader
  // staged for the widget before it. The list's text takes the percents of the button's
  // label (both texts), the page the size of the inner panel (both panels).
  auto staged = [](std::string tree, const std::string& line, const std::string& from,
                   const std::string& to) {
    // Replaces the first "from" at or after the place where "line" begins. The value must stand on
    // that very line, or the search runs on and changes a later widget. If either text is not
    // found, the failure is reported and the tree comes back unchanged.
    const size_t at = tree.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) return tree;
    const size_t key = tree.find(from, at);
    EXPECT_NE(key, std::string::npos) << from;
    if (key != std::string::npos) tree.replace(key, from.size(), to);
    return tree;
  };
  // The item receives the staged percents as they were read, 0.1 and 0.2. The button's label,
  // where they come from, shows 0.6 and 0.7 in the same dump because its parent's anchor was
  // added.
  std::string expected = staged(fromJson, "Label item", "pct=(0.000000,0.000000)",
                                "pct=(0.100000,0.200000)");
  // Works on the result of the first replacement, so "expected" carries both differences.
  expected = staged(expected, "Layout page", "size=(0,0)", "size=(50,50)");
  EXPECT_EQ(fromImage, expected);
  // The image's actions are stored under the image's own path, apart from those of the JSON file
  // loaded earlier in this test.
  auto* slide = studio::ActionManagerEx::getInstance()->getActionByName(image.c_str(), "slide");
  ASSERT_NE(slide, nullptr);
  EXPECT_FLOAT_EQ(slide->getTotalTime(), 3.0f);
  slide->updateToFrameByTime(1.5f);
  EXPECT_NEAR(find("image")->getPosition().x, 150.0f, 1e-3);

  // No version, a missing file and bytes that are no image give nothing.
  const std::string noVersion = kImages + "/noversion_image.bin";
  EXPECT_EQ(GUIReader::getInstance()->widgetFromBinaryFile(noVersion.c_str()), nullptr);
  EXPECT_EQ(GUIReader::getInstance()->widgetFromBinaryFile("missing.bin"), nullptr);
  EXPECT_EQ(GUIReader::getInstance()->widgetFromBinaryFile(json.c_str()), nullptr);
}

TEST_F(GUIReaderTest, OlderFormatReadsEachClassItself) {
  // Must be set before the load, because the older form divides the atlas item width by this
  // factor while reading.
  ge::Director::getInstance()->setContentScaleFactor(2.0f);
  const std::string file = kData + "/old.json";
  ASSERT_NE(keep(GUIReader::getInstance()->widgetFromJsonFile(file.c_str())), nullptr);
  // Back to 1 before the checks. An item width worked out only when asked for would now be 17, so
  // the 8 expected below shows that the division took place during the load.
  ge::Director::getInstance()->setContentScaleFactor(1.0f);

  // designWidth 0: the window size is stored, while the root takes the file's own (0, 200).
  const ge::Size design = GUIReader::getInstance()->getFileDesignSize(file.c_str());
  EXPECT_TRUE(design.equals(ge::Director::getInstance()->getWinSize()));
  EXPECT_EQ(root_->getContentSize().width, 0);
  EXPECT_EQ(root_->getContentSize().height, 200);
  EXPECT_TRUE(dynamic_cast<ge::ui::Layout*>(root_)->isClippingEnabled());

  auto* drag = dynamic_cast<ge::ui::ScrollView*>(find("drag"));
  ASSERT_NE(drag, nullptr);
  // The expected value comes from a newly created scroll view instead of a constant, so the check
  // holds whatever the engine's default is.
  EXPECT_EQ(drag->isClippingEnabled(), ge::ui::ScrollView::create()->isClippingEnabled())
      << "a scroll view keeps its own clipping";
  EXPECT_EQ(drag->getDirection(), ge::ui::ScrollView::Direction::HORIZONTAL);
  EXPECT_EQ(drag->getInnerContainerSize().width, 300);
  EXPECT_TRUE(drag->isBounceEnabled());

  auto* button = dynamic_cast<ge::ui::Button*>(find("tb"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->getTitleText(), "Go");
  EXPECT_EQ(button->getPosition(), ge::Vec2(3, 4));
  EXPECT_EQ(button->getTitleColor(), ge::Color3B(1, 255, 255));

  auto* label = dynamic_cast<ge::ui::Text*>(find("label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->getString(), "hi");
  EXPECT_FLOAT_EQ(label->getScaleX(), 2.0f);
  // Without "name" a widget is called "default"; "TextArea" is a text too.
  auto* area = dynamic_cast<ge::ui::Text*>(find("default"));
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->getString(), "area");
  EXPECT_FALSE(area->isVisible());

  auto* atlas = dynamic_cast<ge::ui::TextAtlas*>(find("atlas"));
  ASSERT_NE(atlas, nullptr);
  // 17 / 2 is 8.5, and the fraction is dropped.
  EXPECT_EQ(atlas->getItemWidth(), 8) << "17 divided by the content scale factor 2";

  EXPECT_TRUE(dynamic_cast<ge::ui::CheckBox*>(find("check"))->isSelected());
  EXPECT_FLOAT_EQ(dynamic_cast<ge::ui::Slider*>(find("slider"))->getPercent(), 40);
  auto* bar = dynamic_cast<ge::ui::LoadingBar*>(find("bar"));
  EXPECT_FLOAT_EQ(bar->getPercent(), 70);
  EXPECT_EQ(bar->getDirection(), ge::ui::LoadingBar::Direction::RIGHT);
  auto* field = dynamic_cast<ge::ui::TextField*>(find("field"));
  EXPECT_EQ(field->getPlaceHolder(), "type");
  EXPECT_EQ(field->getMaxLength(), 5);
  EXPECT_TRUE(field->isPasswordEnabled());
  EXPECT_FLOAT_EQ(find("image")->getAnchorPoint().x, 0.25f);
  EXPECT_FLOAT_EQ(find("image")->getAnchorPoint().y, 0.5f);
  EXPECT_NE(dynamic_cast<ge::ui::TextBMFont*>(find("bm")), nullptr);
  // An unknown class is left out with its subtree.
  EXPECT_EQ(find("lost"), nullptr);
  EXPECT_EQ(find("orphan"), nullptr);
}

TEST_F(GUIReaderTest, FilesThatGiveNoTreeAndThePathOfEachLoad) {
  const std::string file = kData + "/later.json";
  // Loaded first so that the path is not empty. Without this, the empty path after the next load
  // would prove nothing.
  keep(GUIReader::getInstance()->widgetFromJsonFile(file.c_str()));
  EXPECT_EQ(GUIReader::getInstance()->getFilePath(), kData + "/");
  // A name without a directory starts from an empty path, not the last file's.
  EXPECT_EQ(GUIReader::getInstance()->widgetFromJsonFile("absent.json"), nullptr);
  EXPECT_EQ(GUIReader::getInstance()->getFilePath(), "");
  zxtest::TempDir dir;
  const std::string broken = dir.path() + "/broken.json";
  // The text stops inside "widgetTree" with both objects still open. A readable version at the
  // front is not enough: the whole text has to parse before a tree is built.
  ASSERT_TRUE(zxtest::writeFile(broken, "{\"version\": \"1.0.0.0\", \"widgetTree\": {"));
  EXPECT_EQ(GUIReader::getInstance()->widgetFromJsonFile(broken.c_str()), nullptr);
  // Even a load that fails in parsing leaves a design size behind. It is the window size, unlike
  // the Size::ZERO of a name that was never loaded.
  EXPECT_TRUE(GUIReader::getInstance()->getFileDesignSize(broken.c_str())
                  .equals(ge::Director::getInstance()->getWinSize()));
  const std::string key = broken + "width";
  // Sizes can also be stored directly under any name, and no file has to exist for it.
  GUIReader::getInstance()->storeFileDesignSize("ui/a.json", ge::Size(3, 4));
  EXPECT_EQ(GUIReader::getInstance()->getFileDesignSize("ui/a.json").height, 4);
}

// A custom widget class and the object that reads its custom options.
class BadgeWidget : public Widget {
 public:
  // Has the shape the object factory calls: no arguments, and the result as a Ref. The widget is
  // autoreleased, so whoever wants it beyond the pool's next drain must retain it or add it to a
  // parent.
  static ge::Ref* make() {
    auto* w = new BadgeWidget();
    w->init();
    w->autorelease();
    return w;
  }
  // Stays 0 when the callback finds no "level", which the nesting test uses to tell an empty
  // property object from one that was read.
  int level = 0;
  std::string label;
};

// Receives the parse callback. It derives from Ref because the callback is stored as a pointer to
// a member of Ref, and parse() must keep this exact signature for the cast to SEL_ParseEvent to
// compile.
class BadgeParser : public ge::Ref {
 public:
  void parse(const std::string& classType, ge::Ref* widget, const rapidjson::Value& custom) {
    // Counted before the checks below, so a call with another kind of widget or with a value that
    // is no object is counted too.
    ++calls;
    lastClass = classType;
    auto* badge = dynamic_cast<BadgeWidget*>(widget);
    if (!badge || !custom.IsObject()) return;
    // Both keys are optional. They are tested first because RapidJSON's operator[] requires the
    // member to exist.
    if (custom.HasMember("level")) badge->level = custom["level"].GetInt();
    if (custom.HasMember("label")) badge->label = custom["label"].GetString();
  }
  int calls = 0;
  std::string lastClass;
};

TEST_F(GUIReaderTest, CustomClassGetsItsCallback) {
  zxtest::FactoryNameScope badgeName("Badge");
  // Widgets of the plain base class bring the base reader with them.
  zxtest::FactoryNameScope baseReader("WidgetReader");
  ge::ObjectFactory::TInfo("WidgetReader", &studio::WidgetReader::createInstance);
  auto* parser = new BadgeParser();
  // One registration covers two steps of the load: make() creates the widget for the class name
  // "Badge", and parse() is then called on the parser with that widget and its custom options. The
  // static_cast turns the pointer to a BadgeParser member into the Ref form that the reader takes.
  GUIReader::getInstance()->registerTypeAndCallBack(
      "Badge", &BadgeWidget::make, parser, static_cast<studio::SEL_ParseEvent>(&BadgeParser::parse));
  const std::string file = kData + "/custom.json";
  ASSERT_NE(keep(GUIReader::getInstance()->widgetFromJsonFile(file.c_str())), nullptr);
  auto* badge = dynamic_cast<BadgeWidget*>(find("badge"));
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->getPosition(), ge::Vec2(12, 13)) << "the base widget reader applied";
  // The file's single badge must lead to exactly one callback.
  EXPECT_EQ(parser->calls, 1);
  EXPECT_EQ(parser->lastClass, "Badge");
  EXPECT_EQ(badge->level, 7);
  EXPECT_EQ(badge->label, "gold");
  // Gives back the reference from new. It comes after the last check that reads the parser.
  parser->release();
}

// UI files, and the custom property texts inside them, nested past the bound are not JSON:
// the file gives no tree, the property reads as an empty object, and nothing overflows.
TEST_F(GUIReaderTest, TextsNestedTooDeepAreNotJson) {
  zxtest::FactoryNameScope badgeName("Badge");
  // Widgets of the plain base class bring the base reader with them.
  zxtest::FactoryNameScope baseReader("WidgetReader");
  ge::ObjectFactory::TInfo("WidgetReader", &studio::WidgetReader::createInstance);
  auto* parser = new BadgeParser();
  GUIReader::getInstance()->registerTypeAndCallBack(
      "Badge", &BadgeWidget::make, parser, static_cast<studio::SEL_ParseEvent>(&BadgeParser::parse));
  // Escapes text for use inside a JSON string: {"level": 7} becomes {\"level\": 7}, and parsing
  // the file turns it back. Quotes alone are handled, so the text passed in must hold no
  // backslashes or control characters.
  auto quoted = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
  };
  // Builds a whole UI file with two places for nesting. "extra" is inserted as a plain JSON value
  // and deepens the file itself, while "custom" goes in as a quoted string, so its depth counts
  // only when the property text is parsed on its own.
  auto file = [&](const std::string& extra, const std::string& custom) {
    return R"({"version": "1.0.0.0", "designWidth": 100, "designHeight": 100, "extra": )" + extra +
           R"(, "widgetTree": {"classname": "Panel", "options": {"name": "root", "width": 100,
           "height": 100, "visible": true}, "children": [{"classname": "Badge", "options":
           {"name": "badge", "visible": true, "customProperty": ")" +
           quoted(custom) + R"("}}]}})";
  };
  // "level" stands before the nested value. A badge level of 0 therefore means that the whole text
  // was refused, not that reading stopped partway.
  auto property = [](const std::string& extra) { return R"({"level": 7, "x": )" + extra + "}"; };
  const unsigned limit = ge::kJsonDepthLimit;
  struct Row {
    std::string text;
    bool tree;
    int level;  // of the badge, when there is a tree
  };
  // The object around the nested value takes one level itself. With limit - 1 nested levels the
  // total is exactly the limit and passes, and with limit it is one too many. The first two rows
  // try this on the file, the next two on the property text.
  std::vector<Row> rows = {
      {file(zxtest::nestedArrays(limit - 1), property("0")), true, 7},
      {file(zxtest::nestedArrays(limit), property("0")), false, 0},
      {file("0", property(zxtest::nestedObjects(limit - 1))), true, 7},
      {file("0", property(zxtest::nestedObjects(limit))), true, 0},
  };
  // Each text is used in both places: in the file it costs the whole tree, in the property just
  // the custom values.
  for (const zxtest::DeepJson& deep : zxtest::tooDeepJson()) {
    rows.push_back({file(deep.text, property("0")), false, 0});
    rows.push_back({file("0", property(deep.text)), true, 0});
  }
  zxtest::TempDir dir;
  const std::string path = dir.file("deep.json");
  for (const Row& row : rows) {
    // Traces the length, because the texts themselves are far too long to print.
    SCOPED_TRACE(row.text.size());
    // The rows share one path, so each load has to read the file again and must not reuse what it
    // found there before.
    ASSERT_TRUE(zxtest::writeFile(path, row.text));
    // A null result must go through keep() too. It clears root_, so the next check cannot mistake
    // the previous row's tree for this one's.
    keep(GUIReader::getInstance()->widgetFromJsonFile(path.c_str()));
    ASSERT_EQ(row.tree, root_ != nullptr);
    if (!row.tree) continue;
    // Each load creates a new badge whose level starts at 0, so a 7 from an earlier row cannot
    // carry over.
    auto* badge = dynamic_cast<BadgeWidget*>(find("badge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(row.level, badge->level);
  }
  // Released after the loop, since the reader calls back into this object during the loads.
  parser->release();
}

}  // namespace
