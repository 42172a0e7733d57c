/*
 * Checks widget properties without a window: how content size, custom size and percentages depend
 * on each other, how flips and scale combine, how the looks change, and what a clone takes over.
 * The widgets are mostly driven by setters alone; where a running node is needed, the test calls
 * onEnter() and onExit() itself.
 */
#include "engine/ui/Widget.h"

#include <gtest/gtest.h>

#include "engine/ui/Layout.h"
#include "engine/ui/LayoutParameter.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::Size;
using ge::Vec2;
using ge::ui::Widget;

class WidgetBase : public zxtest::UiTest {};

// Counts size changes and stands in a fixed renderer size.
class SizedWidget : public Widget {
 public:
  static SizedWidget* create() {
    auto* w = new SizedWidget();
    w->init();
    w->autorelease();
    return w;
  }
  // A fixed 7 x 9, unlike any size the test asks for, shows at once whether the content took the
  // renderer's size or the requested one.
  Size getVirtualRendererSize() const override { return Size(7, 9); }
  int sizeChanges = 0;

 protected:
  // Counts first, then lets the base class do its own work for the new size.
  void onSizeChanged() override {
    ++sizeChanges;
    Widget::onSizeChanged();
  }
};

TEST_F(WidgetBase, SizesPercentagesAndFlips) {
  // Ignore size on: the content follows the renderer, the custom size keeps the request.
  SizedWidget* w = SizedWidget::create();
  w->setContentSize(Size(30, 40));
  EXPECT_TRUE(w->getContentSize().equals(Size(7, 9)));
  EXPECT_TRUE(w->getCustomSize().equals(Size(30, 40)));
  // Switching the option off brings the stored 30 x 40 into use without a new setContentSize()
  // call.
  w->ignoreContentAdaptWithSize(false);
  EXPECT_TRUE(w->getContentSize().equals(Size(30, 40)));
  const int changes = w->sizeChanges;
  w->setContentSize(Size(30, 40));
  EXPECT_EQ(changes, w->sizeChanges) << "the same size again is no change";

  // A percent child follows its parent's new size.
  ge::ui::Layout* parent = ge::ui::Layout::create();
  Widget* child = Widget::create();
  child->ignoreContentAdaptWithSize(false);
  child->setSizeType(Widget::SizeType::PERCENT);
  child->setSizePercent(Vec2(0.5f, 0.25f));
  parent->addChild(child);
  // Half of 400 and a quarter of 200 give the child 200 x 50.
  parent->setContentSize(Size(400, 200));
  EXPECT_TRUE(child->getContentSize().equals(Size(200, 50)));
  child->setPositionType(Widget::PositionType::PERCENT);
  child->setPositionPercent(Vec2(0.5f, 0.5f));
  // The position follows as well: half of 100 and half of 60 give (50, 30).
  parent->setContentSize(Size(100, 60));
  EXPECT_EQ(Vec2(50, 30), child->getPosition());

  // Running, with a widget parent of width 0: position percent (0, 0).
  parent->setContentSize(Size(0, 60));
  // Entered by hand, since no director runs this tree; the onExit() below pairs with it.
  parent->onEnter();
  child->setPositionType(Widget::PositionType::ABSOLUTE);
  child->setPosition(Vec2(10, 20));
  // A width of 0 cannot be divided by, and both parts become zero, although the height of 60 alone
  // would give 20 / 60.
  EXPECT_EQ(Vec2::ZERO, child->getPositionPercent());
  parent->onExit();

  // Flips keep the scale positive for callers and negative in the node.
  w->setScaleX(2);
  w->setFlippedX(true);
  EXPECT_EQ(2.0f, w->getScaleX());
  // The qualified call goes past the widget's own getter to the value the node really holds.
  EXPECT_EQ(-2.0f, w->ge::Node::getScaleX());
  w->setFlippedX(false);
  EXPECT_EQ(2.0f, w->ge::Node::getScaleX());

  // Boundaries ignore scale.
  w->setAnchorPoint(Vec2(0.5f, 0.5f));
  w->setPosition(Vec2(100, 50));
  // The size is 30 x 40 and the anchor its centre, so the left edge is 100 - 15 = 85 and the
  // bottom 50 - 20 = 30. Had the scale of 2 counted, the left edge would be 70.
  EXPECT_EQ(85.0f, w->getLeftBoundary());
  EXPECT_EQ(30.0f, w->getBottomBoundary());
  EXPECT_EQ(115.0f, w->getRightBoundary());
  EXPECT_EQ(70.0f, w->getTopBoundary());
}

TEST_F(WidgetBase, BrightAndEnabledLooks) {
  Widget* w = Widget::create();
  EXPECT_EQ(Widget::BrightStyle::NORMAL, w->getBrightStyle());
  w->setHighlighted(true);
  EXPECT_EQ(Widget::BrightStyle::HIGHLIGHT, w->getBrightStyle());
  w->setEnabled(false);
  EXPECT_FALSE(w->isBright());
  // The highlight is taken away while the widget is disabled, so enabling it again must bring back
  // the normal look, not the pressed one.
  w->setHighlighted(false);
  EXPECT_FALSE(w->isHighlighted());
  w->setEnabled(true);
  EXPECT_EQ(Widget::BrightStyle::NORMAL, w->getBrightStyle());

  // Clone: properties, parameters and widget children are copied.
  ge::ui::LinearLayoutParameter* p = ge::ui::LinearLayoutParameter::create();
  // Four different values, so a margin copied in the wrong order would fail the comparison.
  p->setMargin(ge::ui::Margin(1, 2, 3, 4));
  w->setLayoutParameter(p);
  w->setName("model");
  w->setActionTag(42);
  w->addChild(Widget::create());
  Widget* copy = w->clone();
  EXPECT_EQ("model", copy->getName());
  EXPECT_EQ(42, copy->getActionTag());
  ASSERT_NE(nullptr, copy->getLayoutParameter());
  // The clone needs a parameter object of its own with equal values; a shared one would let a
  // change to the copy alter the model.
  EXPECT_NE(p, copy->getLayoutParameter());
  EXPECT_EQ(p->getMargin(), copy->getLayoutParameter()->getMargin());
  EXPECT_EQ(1, copy->getChildrenCount());
}

}  // namespace
