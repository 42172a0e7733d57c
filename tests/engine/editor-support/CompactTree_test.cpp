/*
 * Runs widget readers over compact images built in memory and checks the widgets that come out, in
 * some tests next to the JSON road. compactImage turns key and value pairs into bytes, BinLoader
 * parses them, and a reader's setPropsFromBinary applies the root's children to a widget. The
 * loader must live through that step, since names and values are read through it. Shared reader
 * instances can keep staged values from one widget to the next, so tests that use them destroy
 * them at the end.
 */
#include "engine/editor-support/BinLoader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <zlib.h>

#include "engine/editor-support/ListViewReader.h"
#include "engine/editor-support/ScrollViewReader.h"
#include "engine/editor-support/TextBMFontReader.h"
#include "engine/editor-support/WidgetReader.h"
#include "engine/ui/ListView.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextBMFont.h"
#include "engine/ui/LayoutParameter.h"
#include "engine/ui/Widget.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/StudioTestSupport.h"

namespace {

using ge::ui::Widget;
using studio::BinLoader;
using studio::stExpBinNode;

// Overwrites four bytes in little-endian order; the string must already reach past at + 3, because
// nothing is appended.
void put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

// Writes a compact image of one object whose attributes are string or number values, and
// optionally one nested object ("layoutParameter") with its own attributes.
using Pairs = std::vector<std::pair<std::string, std::string>>;
// Behind the 88-byte header come four areas in a row: two 12-byte object records, 8-byte
// attributes, 16-byte nodes and the string pool. The header holds the block length at 64, the
// packed length at 68, and the starts of the last three areas at 76, 80 and 84. References inside
// the block count from the start of the area they point into, so each area can be built separately
// and joined at the end.
std::string compactImage(const Pairs& keys, const Pairs& nested, bool compress) {
  std::string pool;
  // Returns the offset of the text in the pool. Equal strings are stored again and not shared,
  // which costs space but keeps every offset simple.
  auto str = [&pool](const std::string& s) {
    const uint32_t at = static_cast<uint32_t>(pool.size());
    pool += s;
    pool += '\0';
    return at;
  };
  // The empty string comes first and so has offset 0; both object nodes use it as their value.
  const uint32_t empty = str("");
  std::string objects(24, '\0'), attributes, nodes;
  // The two indexes are 16 bits and signed. Attribute -1 marks a node that stands for the object
  // itself and not for one of its keys.
  auto node = [&nodes](int16_t object, int16_t attribute, uint8_t count, uint32_t value,
                       uint32_t child) {
    std::string n(16, '\0');
    n[0] = static_cast<char>(object & 0xff);
    n[1] = static_cast<char>((object >> 8) & 0xff);
    n[2] = static_cast<char>(attribute & 0xff);
    n[3] = static_cast<char>((attribute >> 8) & 0xff);
    n[4] = static_cast<char>(count);
    put32(n, 8, value);
    put32(n, 12, child);
    nodes += n;
  };
  // Returns where this object's attributes begin. A node's attribute index counts from there, so
  // both objects can number their keys from 0.
  auto attributesOf = [&](const Pairs& pairs) {
    const uint32_t at = static_cast<uint32_t>(attributes.size());
    for (const auto& p : pairs) {
      std::string a(8, '\0');
      // The first character alone decides: "12.5" and "-8" are marked 'T', while "true" and an
      // empty text are marked 'S'.
      const bool number = !p.second.empty() && (isdigit(p.second[0]) || p.second[0] == '-');
      a[0] = number ? 'T' : 'S';
      put32(a, 4, str(p.first));
      attributes += a;
    }
    return at;
  };
  // Object records are 12 bytes, so 4 and 8 lie in the first record and 16 and 20 in the second.
  // The second is written even when no node refers to it.
  put32(objects, 4, str("widget"));
  put32(objects, 8, attributesOf(keys));
  put32(objects, 16, str("layoutParameter"));
  put32(objects, 20, attributesOf(nested));

  // A node stores its child count in one byte, so the keys and the nested object together must not
  // exceed 255.
  const uint8_t count = static_cast<uint8_t>(keys.size() + (nested.empty() ? 0 : 1));
  node(0, -1, count, empty, 16);  // the root; its children follow it
  for (size_t i = 0; i < keys.size(); ++i)
    node(0, static_cast<int16_t>(i), 0, str(keys[i].second), 0);
  if (!nested.empty()) {
    // The nested object is the root's last child, and its own children come after it. With two
    // keys count is 3, so they start behind four nodes, at 16 * 4 = 64.
    node(1, -1, static_cast<uint8_t>(nested.size()), empty,
         static_cast<uint32_t>(16 * (count + 1)));
    for (size_t i = 0; i < nested.size(); ++i)
      node(1, static_cast<int16_t>(i), 0, str(nested[i].second), 0);
  }
  const std::string block = objects + attributes + nodes + pool;
  std::string header(88, '\0');
  put32(header, 64, static_cast<uint32_t>(block.size()));
  put32(header, 76, static_cast<uint32_t>(objects.size()));
  put32(header, 80, static_cast<uint32_t>(objects.size() + attributes.size()));
  put32(header, 84, static_cast<uint32_t>(objects.size() + attributes.size() + nodes.size()));
  // The packed length at 68 stays 0 here, which is how a stored block is told from a compressed
  // one.
  if (!compress) return header + block;
  // compressBound gives the largest size the result can need. packedSize goes in as the room
  // available and comes back as the length used, to which the string is then cut.
  std::string packed(compressBound(block.size()), '\0');
  uLongf packedSize = packed.size();
  compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
            reinterpret_cast<const Bytef*>(block.data()), block.size(), 9);
  packed.resize(packedSize);
  put32(header, 68, static_cast<uint32_t>(packedSize));
  return header + packed;
}

// A derived reader's loop: the basic keys, then the colour and anchor keys.
class FullReader : public studio::WidgetReader {
 public:
  void setPropsFromBinary(Widget* widget, BinLoader* loader, const stExpBinNode* node) override {
    // This has to come before the loop because it renews values staged in the reader; the matching
    // call after the loop finishes the widget.
    beginSetBasicProperties(widget);
    const stExpBinNode* children = node->GetChildArray(loader);
    // An object without keys has no child array, so the pointer is tested before it is indexed.
    for (int i = 0; children && i < node->GetChildNum(); ++i) {
      const std::string key = children[i].GetName(loader);
      const std::string value = children[i].GetValue(loader);
      // The basic step returns false for a key it does not take, and only then is the key offered
      // to the colour step. A key that neither knows, such as "unknownKey", changes nothing.
      if (!setBasicPropertyFromBinary(widget, key, value, loader, &children[i]))
        setColorPropertyFromBinary(widget, key, value);
    }
    endSetBasicProperties(widget);
  }
  bool toBool(const std::string& text) { return valueToBool(text); }
};


// Every value is text, as compactImage expects. The rotation of 30 shows up as a skew of 30 on
// both axes in the description, and "ignoreSize" 0 goes with the explicit width and height.
const Pairs kWidget = {{"name", "okButton"}, {"actiontag", "12"}, {"tag", "5"},
                       {"ZOrder", "3"},      {"opacity", "100"},  {"rotation", "30"},
                       {"flipY", "1"},       {"touchAble", "1"},  {"ignoreSize", "0"},
                       {"x", "12.5"},        {"y", "-8"},         {"scaleX", "1.5"},
                       {"scaleY", "0.75"},   {"anchorPointX", "0.25"},
                       {"anchorPointY", "0.75"}, {"colorR", "200"}, {"colorG", "100"},
                       {"colorB", "50"},     {"width", "64"},     {"height", "32"},
                       {"unknownKey", "9"}};

class CompactTreeTest : public zxtest::SceneGraphTest {};

TEST_F(CompactTreeTest, CommonKeysGiveTheWidgetOfTheOtherForms) {
  for (bool packed : {false, true}) {
    const std::string image = compactImage(kWidget, {}, packed);
    BinLoader loader;
    ASSERT_TRUE(loader.ReadBinBuff(reinterpret_cast<const unsigned char*>(image.data()),
                                   image.size()));
    FullReader reader;
    Widget* w = Widget::create();
    reader.setPropsFromBinary(w, &loader, loader.GetRootNode());
    // The same widget the table, XML and JSON forms give (WidgetReader_test).
    EXPECT_EQ(zxtest::describeWidget(w),
              "okButton tag=5 action=12 z=3 pos=(12.5,-8) scale=(1.5,0.75) skew=(30,30) "
              "anchor=(0.25,0.75) size=(64,32) visible=1 opacity=100 rgb=(200,100,50) "
              "flip=(0,1) touch=1")
        << (packed ? "compressed" : "stored");
  }
}

// The begin step renews position, colour, opacity and anchor only: a widget without
// "width" and "height" takes the size the same reader staged for the widget before it.
TEST_F(CompactTreeTest, BaseReaderTakesBasicKeysAndSizesCarryOverToTheNextWidget) {
  // Starting with a new instance makes sure that the size seen below was staged by this test and
  // not by an earlier user of the reader.
  studio::WidgetReader::destroyInstance();
  studio::WidgetReader* reader = studio::WidgetReader::getInstance();
  const std::string first = compactImage(kWidget, {}, false);
  // This image gives no width or height, and its empty name must turn into "default".
  const std::string second =
      compactImage({{"name", ""}, {"visible", "true"}},
                   {{"type", "2"}, {"relativeName", "r"}, {"marginDown", "4"}}, false);
  // Two loaders are needed, since a loader that already holds an image keeps it when asked to read
  // another.
  BinLoader a, b;
  ASSERT_TRUE(a.ReadBinBuff(reinterpret_cast<const unsigned char*>(first.data()), first.size()));
  ASSERT_TRUE(b.ReadBinBuff(reinterpret_cast<const unsigned char*>(second.data()), second.size()));
  Widget* w1 = Widget::create();
  reader->setPropsFromBinary(w1, &a, a.GetRootNode());
  EXPECT_EQ(w1->getOpacity(), 255);  // colour keys are the derived readers'
  EXPECT_EQ(w1->getColor(), ge::Color3B(255, 255, 255));
  EXPECT_EQ(w1->getName(), "okButton");

  Widget* w2 = Widget::create();
  w2->ignoreContentAdaptWithSize(false);
  // 7 by 9 differs from the 64 by 32 of the first widget, so the check below proves that the
  // carried-over size was really written.
  w2->setContentSize(ge::Size(7, 9));
  reader->setPropsFromBinary(w2, &b, b.GetRootNode());
  EXPECT_EQ(w2->getName(), "default");
  EXPECT_FALSE(w2->isVisible());  // "true" is not 1
  EXPECT_TRUE(w2->getContentSize().equals(ge::Size(64, 32)));  // the first widget's size
  EXPECT_EQ(w2->getPosition(), ge::Vec2(0, 0));                  // its own position
  // The nested object's type "2" selects the relative kind, and "marginDown" becomes the bottom
  // margin.
  auto* relative = dynamic_cast<ge::ui::RelativeLayoutParameter*>(w2->getLayoutParameter());
  ASSERT_NE(relative, nullptr);
  EXPECT_EQ(relative->getRelativeName(), "r");
  EXPECT_EQ(relative->getMargin().bottom, 4.0f);
  studio::WidgetReader::destroyInstance();
}

TEST_F(CompactTreeTest, DamagedImagesStayInside) {
  const std::string image = compactImage(kWidget, {{"type", "1"}}, false);
  // Even one missing byte must make the load fail, because the block length in the header then
  // runs past the end of the data.
  for (size_t length = 0; length < image.size(); ++length) {
    const std::string cut = image.substr(0, length);
    // The vector has exactly the length of the cut image, so a memory checker can notice a read
    // beyond it.
    std::vector<unsigned char> bytes(cut.begin(), cut.end());
    BinLoader loader;
    EXPECT_FALSE(loader.ReadBinBuff(bytes.data(), bytes.size())) << length;
    EXPECT_EQ(loader.GetRootNode(), nullptr);
  }
  // Offsets that point anywhere: names and values read empty, children null.
  for (size_t at = 88; at < image.size(); ++at) {
    std::string broken = image;
    broken[at] = static_cast<char>(0xff);
    std::vector<unsigned char> bytes(broken.begin(), broken.end());
    BinLoader loader;
    // One overwritten byte may or may not make the image invalid, so both outcomes are accepted.
    // Whatever loads is put through the reader, and that step passes if it runs to its end without
    // a memory error.
    if (!loader.ReadBinBuff(bytes.data(), bytes.size())) continue;
    FullReader reader;
    Widget* w = Widget::create();
    reader.setPropsFromBinary(w, &loader, loader.GetRootNode());
  }
  FullReader reader;
  EXPECT_TRUE(reader.toBool("1"));
  EXPECT_FALSE(reader.toBool("true"));
  EXPECT_FALSE(reader.toBool(""));
}

// A bitmap-font text without "text": the JSON road gives "Text Label", the compact tree
// leaves the widget's own text; with one, both set it.
TEST_F(CompactTreeTest, BitmapFontTextWithAndWithoutItsText) {
  studio::TextBMFontReader* reader = studio::TextBMFontReader::getInstance();
  ASSERT_NE(nullptr, reader);
  struct Case {
    const char* json;    // options of the JSON road
    Pairs compact;       // keys of the compact tree
    const char* before;  // the widget's text before the road runs
    const char* jsonText;
    const char* compactText;
  };
  // The last row separates an empty "text" from a missing one: the empty text replaces "kept" on
  // both roads, while a missing key leaves "kept" alone on the tree road.
  const Case cases[] = {
      {"{\"name\":\"score\"}", {{"name", "score"}}, "", "Text Label", ""},
      {"{\"name\":\"score\"}", {{"name", "score"}}, "kept", "Text Label", "kept"},
      {"{\"name\":\"score\",\"text\":\"Hi there\"}", {{"name", "score"}, {"text", "Hi there"}}, "kept",
       "Hi there", "Hi there"},
      {"{\"text\":\"\"}", {{"text", ""}}, "kept", "", ""},
  };
  for (const Case& c : cases) {
    rapidjson::Document json;
    json.Parse(c.json);
    ASSERT_TRUE(json.IsObject()) << c.json;
    auto* fromJson = ge::ui::TextBMFont::create();
    fromJson->setString(c.before);
    reader->setPropsFromJsonDictionary(fromJson, json);
    EXPECT_EQ(c.jsonText, fromJson->getString()) << c.json;

    const std::string image = compactImage(c.compact, {}, false);
    BinLoader loader;
    ASSERT_TRUE(loader.ReadBinBuff(reinterpret_cast<const unsigned char*>(image.data()), image.size()));
    // The second road gets its own widget with the same starting text, so it cannot pass on what
    // the JSON road has set.
    auto* fromTree = ge::ui::TextBMFont::create();
    fromTree->setString(c.before);
    reader->setPropsFromBinary(fromTree, &loader, loader.GetRootNode());
    EXPECT_EQ(c.compactText, fromTree->getString()) << c.json;
    // Only rows that begin with a name can check it; the last one has just "text".
    if (!c.compact.empty() && c.compact[0].first == "name") EXPECT_EQ("score", fromTree->getName());
  }
  studio::TextBMFontReader::destroyInstance();
}

// A scroll or list view's direction and gravity reach the view as numbered on both older
// roads, in their enumerations or not; JSON truncates its numbers and has its defaults.
// Views start with direction NONE (scroll) or their own (list) and gravity CENTER_VERTICAL.
TEST_F(CompactTreeTest, ScrollAndListDirectionsAndGravitiesPassAsNumbered) {
  using G = ge::ui::ListView::Gravity;
  // The starting direction is asked from a new list and not written down, so the rows that expect
  // no change follow the list's own default.
  const int own = static_cast<int>(ge::ui::ListView::create()->getDirection());
  const int start = static_cast<int>(G::CENTER_VERTICAL);
  struct Road {
    int direction, gravity;
  };
  struct Case {
    bool list;
    const char* json;
    Pairs compact;
    Road fromJson, fromTree;
  };
  const Case cases[] = {
      {false, "{}", {}, {1, 0}, {0, 0}},  // JSON's default 1; the tree sets none
      {false, "{\"direction\":2.7}", {{"direction", "2"}}, {2, 0}, {2, 0}},
      {false, "{\"direction\":9}", {{"direction", "9"}}, {9, 0}, {9, 0}},
      {false, "{\"direction\":-1}", {{"direction", "-1"}}, {-1, 0}, {-1, 0}},
      {false, "{\"direction\":1e30}", {}, {0, 0}, {0, 0}},  // no int holds it: none set
      {true, "{}", {}, {2, 3}, {own, start}},  // JSON: horizontal, top
      {true, "{\"direction\":1,\"gravity\":1}", {{"direction", "1"}, {"gravity", "1"}},
       {1, 1}, {1, 1}},
      // The list itself takes no direction outside its two; any gravity is stored.
      {true, "{\"direction\":7,\"gravity\":9}", {{"direction", "7"}, {"gravity", "9"}},
       {own, 9}, {own, 9}},
  };
  for (const Case& c : cases) {
    rapidjson::Document json;
    json.Parse(c.json);
    ASSERT_TRUE(json.IsObject()) << c.json;
    // Both readers are used through their common base, so one loop can drive scroll and list views
    // alike.
    studio::WidgetReaderProtocol* reader =
        c.list ? static_cast<studio::WidgetReaderProtocol*>(studio::ListViewReader::getInstance())
               : studio::ScrollViewReader::getInstance();
    // Each road starts from a new view; otherwise a value set by the JSON road could hide that the
    // tree road set nothing.
    for (bool tree : {false, true}) {
      ge::ui::ScrollView* view = nullptr;
      if (c.list) {
        auto* list = ge::ui::ListView::create();
        list->setGravity(G::CENTER_VERTICAL);
        view = list;
      } else {
        view = ge::ui::ScrollView::create();
        // NONE has the number 0, which differs from JSON's default of 1, so the row with no keys
        // tells the two roads apart.
        view->setDirection(ge::ui::ScrollView::Direction::NONE);
      }
      if (tree) {
        const std::string image = compactImage(c.compact, {}, false);
        BinLoader loader;
        ASSERT_TRUE(loader.ReadBinBuff(reinterpret_cast<const unsigned char*>(image.data()),
                                       image.size()));
        reader->setPropsFromBinary(view, &loader, loader.GetRootNode());
      } else {
        reader->setPropsFromJsonDictionary(view, json);
      }
      const Road& expected = tree ? c.fromTree : c.fromJson;
      EXPECT_EQ(expected.direction, static_cast<int>(view->getDirection())) << c.json << " " << tree;
      // A plain scroll view has no gravity, so the cast gives null and the 0 in its rows is not
      // compared.
      if (auto* list = dynamic_cast<ge::ui::ListView*>(view)) {
        EXPECT_EQ(expected.gravity, static_cast<int>(list->getGravity())) << c.json << " " << tree;
      }
    }
  }
  // The instances are fetched again for every row and shared between rows, so they are destroyed
  // only after the last one.
  studio::ListViewReader::destroyInstance();
  studio::ScrollViewReader::destroyInstance();
}

}  // namespace
