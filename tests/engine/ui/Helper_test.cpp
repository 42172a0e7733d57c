/*
 * Checks the static functions of Helper against results worked out by hand. Converting a box to
 * screen coordinates needs a director with a view, so that test installs one that has no window.
 * The text and cap inset functions depend on their arguments alone and run from tables. The widget
 * searches are tried on a small tree in which tags and names are placed so that a wrong search
 * order or a visit to a plain node would return a different widget.
 */
#include "engine/ui/Helper.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/2d/Node.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "engine/ui/Widget.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::ui::Helper;
using ge::ui::Widget;

class WidgetHelper : public zxtest::UiTest {};

// Without a window; like a real view it releases itself when the director ends it.
class PlainView : public ge::GLView {
 public:
  // Gives up the reference that is left after the test has released its own.
  void end() override { release(); }
  bool isOpenGLReady() override { return false; }
  void swapBuffers() override {}
  void setIMEKeyboardState(bool) override {}
  void* getCocoaWindow() override { return nullptr; }
};

// A frame of 1600 x 1200 shows a design of 800 x 600 at scale 2; y is measured from the top.
TEST_F(WidgetHelper, BoundingBoxToScreenCentresTheDesignInTheFrame) {
  auto* view = new PlainView();
  view->setFrameSize(1600, 1200);
  view->setDesignResolutionSize(800, 600, ge::ResolutionPolicy::EXACT_FIT);
  ge::Director* director = ge::Director::getInstance();
  director->setOpenGLView(view);
  // Has to follow setOpenGLView: before it, the reference from new is the only one and the view
  // would be destroyed.
  view->release();
  // The expected numbers below hold for this design size only, so the test stops if it is
  // different.
  ASSERT_EQ(zxtest::sizeText(director->getWinSize()), "800x600");
  ge::Node* node = ge::Node::create();
  node->setPosition(100, 100);
  node->setContentSize(ge::Size(200, 100));
  const ge::Rect box = Helper::convertBoundingBoxToScreen(node);
  // The node covers 100..300 x 100..200 in the design. Its left edge gives 100 * 2 = 200. Its top
  // edge is 600 - 200 = 400 below the top of the design, which gives 800.
  EXPECT_FLOAT_EQ(box.origin.x, 200);
  EXPECT_FLOAT_EQ(box.origin.y, 800);
  EXPECT_FLOAT_EQ(box.size.width, 400);
  EXPECT_FLOAT_EQ(box.size.height, 200);
}

TEST(WidgetHelperText, Utf8Substrings) {
  // a, a two-byte, a three-byte and a four-byte character, then b: 11 bytes.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";
  // Its third byte is a continuation byte with no lead byte before it.
  const std::string bad = "ab\x80";
  const struct {
    const char* name;
    std::string text;
    // Both count characters, not bytes: characters 1 and 2 of the text take 2 + 3 = 5 bytes.
    size_t start, length;
    // A stray or impossible byte empties the whole result, even when it lies outside the requested
    // range. A last character that is cut short is still returned with the bytes it has.
    std::string want;
  } cases[] = {
      {"middle two", text, 1, 2, text.substr(1, 5)},
      {"to the end", text, 3, std::string::npos, text.substr(6, 5)},
      {"start at the end", text, 5, 1, ""},
      {"length 0", text, 0, 0, ""},
      {"whole", text, 0, 5, text},
      {"length past the end", "abc", 1, 100, "bc"},
      {"stray continuation byte", bad, 0, 1, ""},
      {"stray byte outside the range", bad, 1, 1, ""},
      {"lead byte 0xF8", "a\xF8", 0, 1, ""},
      {"cut last character", "a\xE2\x82", 1, 1, "\xE2\x82"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.want, Helper::getSubStringOfUTF8String(c.text, c.start, c.length)) << c.name;
}

TEST(WidgetHelperText, RestrictCapInsets) {
  const struct {
    ge::Rect in;
    ge::Size texture;
    // Each axis is judged alone: a width of 40 against a texture of 30 sets x and width to 0 and
    // leaves y and height as they are. An equal size still fits.
    ge::Rect want;
  } cases[] = {
      {{2, 3, 40, 10}, {30, 20}, {0, 3, 0, 10}},
      {{2, 3, 40, 10}, {40, 10}, {2, 3, 40, 10}},
      {{2, 3, 10, 40}, {30, 20}, {2, 0, 10, 0}},
      {{50, 60, 5, 5}, {10, 10}, {50, 60, 5, 5}},  // origins are not compared
      {{0, 0, 0, 0}, {0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const ge::Rect got = Helper::restrictCapInsetRect(c.in, c.texture);
    EXPECT_TRUE(got.equals(c.want)) << c.in.origin.x << "," << c.in.origin.y << " "
                                    << c.in.size.width << "x" << c.in.size.height << " -> "
                                    << got.origin.x << "," << got.origin.y << " "
                                    << got.size.width << "x" << got.size.height;
  }
}

TEST_F(WidgetHelper, SearchesAreDepthFirstAndSkipPlainNodes) {
  Widget* root = Widget::create();
  Widget* first = Widget::create();
  Widget* deep = Widget::create();
  Widget* second = Widget::create();
  ge::Node* plain = ge::Node::create();
  Widget* hidden = Widget::create();
  // The root holds first, plain and second in that order; deep sits below first and hidden below
  // plain. Tag 5 and action tag 9 are each given twice, so the result shows which widget was
  // reached first.
  first->setTag(1);
  deep->setTag(5);
  deep->setName("deep");
  second->setTag(5);
  second->setActionTag(9);
  hidden->setName("hidden");
  hidden->setActionTag(9);
  root->addChild(first);
  first->addChild(deep);
  root->addChild(plain);
  plain->addChild(hidden);
  root->addChild(second);

  EXPECT_EQ(deep, Helper::seekWidgetByTag(root, 5)) << "depth before breadth";
  EXPECT_EQ(nullptr, Helper::seekWidgetByName(root, "hidden")) << "plain nodes hide subtrees";
  // The hidden widget has the same action tag and an earlier place in the tree, but its plain
  // parent is not searched.
  EXPECT_EQ(second, Helper::seekActionWidgetByActionTag(root, 9));
  EXPECT_EQ(root, Helper::seekWidgetByTag(root, -1)) << "untagged root matches -1";
  EXPECT_EQ(root, Helper::seekWidgetByName(root, "")) << "empty name matches the root";
  // A missing root gives no result and must not crash.
  EXPECT_EQ(nullptr, Helper::seekWidgetByName(nullptr, "deep"));
}

}  // namespace
