// Older UI fixtures against checked-in dumps of every property their readers set.
// ZX_UPDATE_GOLDEN=1 rewrites the dumps from the current build (review the diff).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/ui/Button.h"
#include "engine/ui/CheckBox.h"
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
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/WidgetReader.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::ui::Widget;
using studio::GUIReader;

// Fixture files are loaded through GUIReader, the resulting widget trees are written out as text,
// and the text is compared with recorded dumps. goldenDumpTree walks the nodes and writes a line
// per widget, with goldenSpecific adding the fields of particular classes; expectGolden does the
// comparison or, on request, rewrites the record first. JSON and image files go through the same
// dump, so the two forms can also be compared with each other. Readers can carry values from one
// widget to the next, which is why they are renewed before each test and each fixture.
const std::string kGoldenData = zxtest::sourcePath(ZX_UI_DATA);
const std::string kGoldenImages = zxtest::binaryPath(ZX_UI_IMAGES);

std::string goldenRgb(const ge::Color3B& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}
std::string goldenRgba(const ge::Color4B& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
         "," + std::to_string(c.a) + ")";
}
// %g keeps six significant digits and drops trailing zeros, so 100 prints as 100 and a third as
// 0.333333. Tiny float differences therefore stay out of the dumps, and the longest result fits
// easily in 32 characters.
std::string goldenNum(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The fields only some classes have; most derived class first.
std::string goldenSpecific(Widget* w) {
  using namespace ge::ui;
  // The first chain picks at most one group of fields, so a derived class must be tested before
  // its base or the base's branch would take it. The container checks further down are separate
  // ifs, and a widget that matches several gets all their groups. Order and spelling are part of
  // the recorded files: changing a label means rewriting the dumps.
  std::string s;
  if (auto* b = dynamic_cast<Button*>(w)) {
    s += " title=\"" + b->getTitleText() + "\" titleSize=" + goldenNum(b->getTitleFontSize()) +
         " titleFont=\"" + b->getTitleFontName() + "\" titleRgb=" + goldenRgb(b->getTitleColor()) +
         " zoom=" + goldenNum(b->getZoomScale());
  } else if (auto* c = dynamic_cast<CheckBox*>(w)) {
    s += std::string(" selected=") + (c->isSelected() ? "1" : "0");
  } else if (auto* sl = dynamic_cast<Slider*>(w)) {
    s += " percent=" + goldenNum(sl->getPercent()) + " max=" + goldenNum(sl->getMaxPercent());
  } else if (auto* bar = dynamic_cast<LoadingBar*>(w)) {
    s += " percent=" + goldenNum(bar->getPercent()) +
         " direction=" + std::to_string(static_cast<int>(bar->getDirection()));
  } else if (auto* f = dynamic_cast<TextField*>(w)) {
    // Length limit and password are written as flag/value pairs, for example maxLength=1/10, so a
    // stored value shows even when its switch is off.
    s += " text=\"" + f->getString() + "\" placeHolder=\"" + f->getPlaceHolder() +
         "\" font=\"" + f->getFontName() + "\" fontSize=" + std::to_string(f->getFontSize()) +
         " maxLength=" + std::to_string(f->isMaxLengthEnabled()) + "/" +
         std::to_string(f->getMaxLength()) + " password=" +
         std::to_string(f->isPasswordEnabled()) + "/\"" + f->getPasswordStyleText() +
         "\" textRgba=" + goldenRgba(f->getTextColor()) +
         " placeHolderRgba=" + goldenRgba(f->getPlaceHolderColor());
  } else if (auto* a = dynamic_cast<TextAtlas*>(w)) {
    s += " text=\"" + a->getString() + "\" itemWidth=" + std::to_string(a->getItemWidth());
  } else if (auto* bm = dynamic_cast<TextBMFont*>(w)) {
    s += " text=\"" + bm->getString() + "\"";
  } else if (auto* t = dynamic_cast<Text*>(w)) {
    s += " text=\"" + t->getString() + "\" font=\"" + t->getFontName() +
         "\" fontSize=" + goldenNum(t->getFontSize()) +
         " textRgba=" + goldenRgba(t->getTextColor()) +
         " touchScale=" + std::to_string(t->isTouchScaleChangeEnabled());
  }
  if (auto* list = dynamic_cast<ListView*>(w)) {
    s += " items=" + std::to_string(list->getItems().size()) +
         " gravity=" + std::to_string(static_cast<int>(list->getGravity())) +
         " margin=" + goldenNum(list->getItemsMargin());
  }
  if (auto* pages = dynamic_cast<PageView*>(w)) {
    s += " pages=" + std::to_string(pages->getPageCount());
  }
  if (auto* scroll = dynamic_cast<ScrollView*>(w)) {
    const auto& inner = scroll->getInnerContainerSize();
    s += " direction=" + std::to_string(static_cast<int>(scroll->getDirection())) + " inner=(" +
         goldenNum(inner.width) + "," + goldenNum(inner.height) +
         ") bounce=" + std::to_string(scroll->isBounceEnabled()) +
         " inertia=" + std::to_string(scroll->isInertiaScrollEnabled());
  }
  // Enums are written as their numbers, here and above, so renumbering one changes the dumps even
  // when the behaviour stays the same.
  if (auto* panel = dynamic_cast<Layout*>(w)) {
    const auto& v = panel->getBackGroundColorVector();
    s += " clip=" + std::to_string(panel->isClippingEnabled()) +
         " layoutType=" + std::to_string(static_cast<int>(panel->getLayoutType())) +
         " bgType=" + std::to_string(static_cast<int>(panel->getBackGroundColorType())) +
         " bg=" + goldenRgb(panel->getBackGroundColor()) +
         " bgStart=" + goldenRgb(panel->getBackGroundStartColor()) +
         " bgEnd=" + goldenRgb(panel->getBackGroundEndColor()) +
         " bgOpacity=" + std::to_string(panel->getBackGroundColorOpacity()) + " bgVector=(" +
         goldenNum(v.x) + "," + goldenNum(v.y) + ")";
  }
  return s;
}

// Appends to out, parents before children and siblings in child order, so a change of order shows
// as a difference. A node that is not a widget writes no line but still counts as a level: a
// widget below a plain child of the root has depth 2 and is indented by four spaces. The
// const_cast only serves the calls on Widget; nothing is changed through it.
void goldenDumpTree(const ge::Node* node, int depth, std::string* out) {
  if (auto* w = dynamic_cast<Widget*>(const_cast<ge::Node*>(node))) {
    const auto& pp = w->getPositionPercent();
    *out += std::string(static_cast<size_t>(depth) * 2, ' ') + w->getDescription() + " " +
            zxtest::describeWidget(w) +
            " posType=" + std::to_string(static_cast<int>(w->getPositionType())) + " pct=(" +
            goldenNum(pp.x) + "," + goldenNum(pp.y) +
            ") ignoreSize=" + std::to_string(w->isIgnoreContentAdaptWithSize()) +
            goldenSpecific(w) + "\n";
  }
  for (const ge::Node* child : node->getChildren()) goldenDumpTree(child, depth + 1, out);
}

class UiGoldenTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    zxtest::SceneGraphTest::SetUp();
    // Readers keep what they staged for earlier widgets, and an image node that lacks a size or
    // percent picks that up, so a test must not inherit used readers.
    zxtest::freshWidgetReaders();
  }
  void TearDown() override {
    // Loaded trees sit in the autorelease pool, so they are let go first, while the animation
    // manager and the reader still exist.
    drainPool();
    studio::ActionManagerEx::destroyInstance();
    GUIReader::destroyInstance();
    zxtest::SceneGraphTest::TearDown();
  }

  // The dump of a loaded tree against data/golden/<golden>.txt.
  void expectGolden(Widget* root, const std::string& golden) {
    // Being fatal, this leaves the function before the dump would walk a null tree.
    ASSERT_NE(root, nullptr);
    std::string dump;
    goldenDumpTree(root, 0, &dump);
    const std::string path = kGoldenData + "/golden/" + golden + ".txt";
    const char* update = std::getenv("ZX_UPDATE_GOLDEN");
    // Only the first character is looked at, so the value 0 or an empty one leaves the files
    // alone. After a rewrite the comparison below still runs, against the file just written.
    if (update && *update == '1') {
      ASSERT_TRUE(zxtest::writeFile(path, dump)) << path;
    }
    EXPECT_EQ(dump, zxtest::readAll(path)) << "dump of " << golden;
  }
};

TEST_F(UiGoldenTest, EachFixtureBuildsItsRecordedTree) {
  // The binary flag chooses both the directory and the reader call; golden is named separately
  // because the two forms of one document have different dumps.
  const struct {
    const char* file;
    bool binary;
    const char* golden;
  } cases[] = {
      {"later.json", false, "later"},
      // The compact image of the same document. The two forms default missing panel keys
      // apart (JSON: solid colour at opacity 100 in the class's colours, gradient vector
      // (0, -0.5), clipping off, layout type left; image: colours black, vector (0, 0),
      // colour type, opacity and clipping left, layout type absolute), so it has a dump
      // of its own; "panels" below shows the forms agree once the keys are written. Where
      // a node lacks its size or percents the image also takes what its reader staged for
      // the widget before (the list's text, the page).
      {"later.bin", true, "later_image"},
      {"old.json", false, "old"},
      {"screen.json", false, "screen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // SetUp did this once for the test, but each row needs it again: otherwise the image could
    // pick up values staged while the JSON fixture before it was read, and its dump would depend
    // on the order of the rows.
    zxtest::freshWidgetReaders();
    const std::string path = (c.binary ? kGoldenImages : kGoldenData) + "/" + c.file;
    Widget* root = c.binary ? GUIReader::getInstance()->widgetFromBinaryFile(path.c_str())
                            : GUIReader::getInstance()->widgetFromJsonFile(path.c_str());
    expectGolden(root, c.golden);
    // Frees this row's tree before the next one is loaded.
    drainPool();
  }
}

TEST_F(UiGoldenTest, WrittenPanelKeysBuildTheSameTreeInBothForms) {
  const std::string json = kGoldenData + "/panels.json";
  const std::string image = kGoldenImages + "/panels.bin";
  Widget* fromJson = GUIReader::getInstance()->widgetFromJsonFile(json.c_str());
  // The JSON tree is tied to the recorded file, and the image tree is then compared with the JSON
  // dump, so one record covers both forms.
  expectGolden(fromJson, "panels");
  std::string jsonDump;
  goldenDumpTree(fromJson, 0, &jsonDump);
  Widget* fromImage = GUIReader::getInstance()->widgetFromBinaryFile(image.c_str());
  ASSERT_NE(fromImage, nullptr);
  std::string imageDump;
  goldenDumpTree(fromImage, 0, &imageDump);
  EXPECT_EQ(imageDump, jsonDump);
  // Neither tree was retained, so both had to stay in the pool until their dumps were made.
  drainPool();
}

// A custom class: the base widget reader's properties and the options its callback read.
class GoldenBadge : public Widget {
 public:
  // Hands back an autoreleased object, so the caller owns no reference and must retain the badge
  // to keep it past the next drain.
  static ge::Ref* make() {
    auto* w = new GoldenBadge();
    w->init();
    w->autorelease();
    return w;
  }
  // The dump line starts with this text, so the record shows that the custom class was built and
  // not a plain widget.
  std::string getDescription() const override { return "Badge"; }
};

// Deriving from Ref is what allows parse to be registered as a SEL_ParseEvent on this object.
class GoldenBadgeParser : public ge::Ref {
 public:
  // Leaves its arguments in the widget's name, where a test can see them: a badge named b with
  // class Badge, label hot and level 3 becomes b/Badge/hot/3.
  void parse(const std::string& classType, ge::Ref* widget, const rapidjson::Value& custom) {
    auto* badge = dynamic_cast<GoldenBadge*>(widget);
    // HasMember may only be asked of a JSON object, so any other kind of value ends here with the
    // name unchanged.
    if (!badge || !custom.IsObject()) return;
    std::string name = badge->getName() + "/" + classType;
    if (custom.HasMember("label") && custom["label"].IsString())
      name += "/" + std::string(custom["label"].GetString());
    // Each option is checked for presence and type before it is read, since rapidjson asserts on a
    // missing key or a wrong type. One that fails is left out together with its slash, so a level
    // of 2.5 adds nothing.
    if (custom.HasMember("level") && custom["level"].IsInt())
      name += "/" + std::to_string(custom["level"].GetInt());
    badge->setName(name);
  }
};

TEST_F(UiGoldenTest, CustomClassTreeWithItsCallback) {
  zxtest::FactoryNameScope badgeName("Badge");
  // A class of the program's own, derived from the base widget, brings the base reader.
  zxtest::FactoryNameScope baseReader("WidgetReader");
  // The temporary is built only for what its constructor does and is gone at the end of the
  // statement. It has to run before the load below, which looks for the base reader.
  ge::ObjectFactory::TInfo("WidgetReader", &studio::WidgetReader::createInstance);
  auto* parser = new GoldenBadgeParser();
  // The cast turns a pointer to a GoldenBadgeParser member into one to a Ref member. Calling
  // through it is valid only on a GoldenBadgeParser, so parser and method must be registered as a
  // pair.
  GUIReader::getInstance()->registerTypeAndCallBack(
      "Badge", &GoldenBadge::make, parser,
      static_cast<studio::SEL_ParseEvent>(&GoldenBadgeParser::parse));
  const std::string path = kGoldenData + "/custom.json";
  expectGolden(GUIReader::getInstance()->widgetFromJsonFile(path.c_str()), "custom");
  drainPool();
  // The callback runs on parser during the load, so its reference is given back only after the
  // load and the drain.
  parser->release();
}

}  // namespace
