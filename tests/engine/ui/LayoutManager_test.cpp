/*
 * Checks the two ways of placing children: the layout containers with their parameters, and the
 * layout component that ties a node to its parent's edges or size. Both use tables of hand-worked
 * positions, filled through the helpers arrange() and makeOwner(). The order of steps matters in
 * both: a container needs its type before it gets children, and a component has to measure its
 * margins before the parent is resized. Other tests cover changes of layout type, settings that
 * switch each other off, nodes without a parent and a tree three levels deep.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LayoutComponent.h"
#include "engine/ui/LayoutParameter.h"
#include "engine/ui/Widget.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::Size;
using ge::Vec2;
using ge::ui::Layout;
using ge::ui::LayoutComponent;
using ge::ui::LinearLayoutParameter;
using ge::ui::Margin;
using ge::ui::RelativeLayoutParameter;
using ge::ui::Widget;
using Gravity = LinearLayoutParameter::LinearGravity;
using Align = RelativeLayoutParameter::RelativeAlign;

class LayoutManagers : public zxtest::UiTest {};

// One row entry for arrange(). The fields are filled by position in the tables, so their order
// must not change.
struct Child {
  Size size;
  Vec2 anchor;
  Margin margin;
  // Kept as a number because the layout type decides which of the two enums it is cast to.
  int rule = 0;  // gravity or align
  // Used by the relative layout alone; a child is found by its name, not by its place in the list.
  std::string name, relativeTo;
  bool visible = true;
};

// A container of the given type and size holding the children, arranged once.
std::vector<Vec2> arrange(Layout::Type type, Size size, const std::vector<Child>& children) {
  Layout* layout = Layout::create();
  // Set before any child is added, so that each child receives a parameter of the matching kind.
  // The unchecked casts below depend on it.
  layout->setLayoutType(type);
  layout->setContentSize(size);
  std::vector<Widget*> widgets;
  for (const Child& c : children) {
    Widget* w = Widget::create();
    // Lets the plain widget keep the size given next, though it has no content of its own.
    w->ignoreContentAdaptWithSize(false);
    w->setContentSize(c.size);
    w->setAnchorPoint(c.anchor);
    w->setVisible(c.visible);
    // A marker no layout in the table produces, so a child that was never placed can be told from
    // one placed at 0.
    w->setPosition(Vec2(-1, -1));
    layout->addChild(w);
    if (type == Layout::Type::RELATIVE) {
      auto* p = static_cast<RelativeLayoutParameter*>(w->getLayoutParameter());
      p->setAlign(static_cast<Align>(c.rule));
      p->setMargin(c.margin);
      p->setRelativeName(c.name);
      p->setRelativeToWidgetName(c.relativeTo);
    } else {
      auto* p = static_cast<LinearLayoutParameter*>(w->getLayoutParameter());
      p->setGravity(static_cast<Gravity>(c.rule));
      p->setMargin(c.margin);
    }
    widgets.push_back(w);
  }
  // Arranges at once; no frame has to run before the positions are read.
  layout->forceDoLayout();
  std::vector<Vec2> out;
  // In the order of the input, whatever order the layout worked in. A position is that of the
  // anchor point, not of the lower left corner.
  for (Widget* w : widgets) out.push_back(w->getPosition());
  return out;
}

TEST_F(LayoutManagers, WorkedNumbers) {
  const Vec2 centre(0.5f, 0.5f), origin(0, 0);
  const struct {
    const char* name;
    // Vertical layouts fill from the top: with a top margin of 5, a 20-high child has its centre
    // at 100 - 5 - 10 = 85, and the next at 75 - 5 - 10 = 60. Bottom margins count as well: 90 - 2
    // - 10 = 78 in the gravity row. Horizontal ones add up from the left: 5 + 100 + 7 + 1 = 113 is
    // the left edge of the second child, and its centre is at 113 + 25 = 138.
    Layout::Type type;
    // For the right-edge type the row ends at the container's right side: 100 + 50 in 300 starts
    // at 150. A row of 400 does not fit, so it starts at 0 and runs over on the right.
    Size size;
    // Margins are given as left, top, right, bottom. With (2, 3, 4, 5) the top right child has its
    // centre at 200 - 4 - 10 = 186 and 100 - 3 - 5 = 92. The child centred in the parent ignores
    // all four, and the one at the bottom centre uses the bottom margin alone.
    std::vector<Child> children;
    // For children placed by a reference: b starts at 1 + 20 + 4 = 25, right of a, although a
    // comes later in the list. Below the 40 x 20 reference at (80, 40), a 10 x 10 child is at 80 +
    // 20 - 5 = 95 and 40 - 10 - 3 = 27. Without a reference the position starts from (0, 0) and
    // just the bottom margin of 6 is added. Two children that wait for each other keep the marker.
    std::vector<Vec2> want;
  } cases[] = {
      {"vertical: top margins 5", Layout::Type::VERTICAL, Size(100, 100),
       {{Size(20, 20), centre, Margin(0, 5, 0, 0)}, {Size(20, 20), centre, Margin(0, 5, 0, 0)}},
       {Vec2(10, 85), Vec2(10, 60)}},
      {"vertical: invisible child takes no room", Layout::Type::VERTICAL, Size(100, 100),
       {{Size(20, 20), origin}, {Size(20, 20), origin, {}, 0, "", "", false}, {Size(20, 20), origin}},
       {Vec2(0, 80), Vec2(-1, -1), Vec2(0, 60)}},
      {"vertical: right and centre gravity", Layout::Type::VERTICAL, Size(100, 100),
       {{Size(20, 10), origin, {}, int(Gravity::RIGHT)},
        {Size(20, 10), origin, {}, int(Gravity::CENTER_HORIZONTAL)}},
       {Vec2(80, 90), Vec2(40, 80)}},
      {"vertical: bottom gravity acts as left", Layout::Type::VERTICAL, Size(100, 100),
       {{Size(20, 10), origin, Margin(3, 0, 0, 2), int(Gravity::BOTTOM)},
        {Size(20, 10), origin, {}, int(Gravity::LEFT)}},
       {Vec2(3, 90), Vec2(0, 78)}},
      {"horizontal: margins", Layout::Type::HORIZONTAL, Size(300, 50),
       {{Size(100, 20), origin, Margin(5, 2, 7, 0)}, {Size(50, 20), centre, Margin(1, 0, 0, 0)}},
       {Vec2(5, 28), Vec2(138, 40)}},
      {"horizontal-left arranges like horizontal", Layout::Type::HORIZONTAL_LEFT, Size(300, 50),
       {{Size(100, 20), origin, Margin(5, 2, 7, 0)}, {Size(50, 20), centre, Margin(1, 0, 0, 0)}},
       {Vec2(5, 28), Vec2(138, 40)}},
      {"horizontal: bottom, centre and right-as-top gravity", Layout::Type::HORIZONTAL,
       Size(300, 50),
       {{Size(10, 20), origin, {}, int(Gravity::BOTTOM)},
        {Size(10, 20), origin, {}, int(Gravity::CENTER_VERTICAL)},
        {Size(10, 20), origin, {}, int(Gravity::RIGHT)}},
       {Vec2(0, 0), Vec2(10, 15), Vec2(20, 30)}},
      {"right edge", Layout::Type::HORIZONTAL_RIGHT, Size(300, 50),
       {{Size(100, 50), origin}, {Size(50, 50), origin}},
       {Vec2(150, 0), Vec2(250, 0)}},
      {"right edge, row wider than the container", Layout::Type::HORIZONTAL_RIGHT, Size(300, 50),
       {{Size(300, 50), origin}, {Size(100, 50), origin}},
       {Vec2(0, 0), Vec2(300, 0)}},
      {"relative: parent rules", Layout::Type::RELATIVE, Size(200, 100),
       {{Size(20, 10), centre, Margin(2, 3, 4, 5), int(Align::PARENT_TOP_LEFT)},
        {Size(20, 10), centre, Margin(2, 3, 4, 5), int(Align::PARENT_TOP_RIGHT)},
        {Size(20, 10), centre, Margin(2, 3, 4, 5), int(Align::CENTER_IN_PARENT)},
        {Size(20, 10), centre, Margin(2, 3, 4, 5), int(Align::PARENT_RIGHT_BOTTOM)},
        {Size(20, 10), centre, Margin(2, 3, 4, 5), int(Align::PARENT_BOTTOM_CENTER_HORIZONTAL)}},
       {Vec2(12, 92), Vec2(186, 92), Vec2(100, 50), Vec2(186, 10), Vec2(100, 10)}},
      {"relative: B right of A, listed before A", Layout::Type::RELATIVE, Size(200, 100),
       {{Size(30, 10), origin, Margin(4, 0, 0, 0), int(Align::LOCATION_RIGHT_OF_BOTTOMALIGN), "b",
         "a"},
        {Size(20, 20), origin, Margin(1, 0, 0, 2), int(Align::PARENT_LEFT_BOTTOM), "a"}},
       {Vec2(25, 2), Vec2(1, 2)}},
      {"relative: above centre with no reference", Layout::Type::RELATIVE, Size(200, 100),
       {{Size(30, 10), centre, Margin(0, 0, 0, 6), int(Align::LOCATION_ABOVE_CENTER), "c", ""}},
       {Vec2(0, 6)}},
      {"relative: below and left of a reference", Layout::Type::RELATIVE, Size(200, 100),
       {{Size(40, 20), origin, {}, int(Align::CENTER_IN_PARENT), "r"},
        {Size(10, 10), origin, Margin(0, 3, 0, 0), int(Align::LOCATION_BELOW_CENTER), "", "r"},
        {Size(10, 10), origin, Margin(0, 0, 2, 0), int(Align::LOCATION_LEFT_OF_CENTER), "", "r"}},
       {Vec2(80, 40), Vec2(95, 27), Vec2(68, 45)}},
      {"relative: a cycle is never placed", Layout::Type::RELATIVE, Size(200, 100),
       {{Size(10, 10), origin, {}, int(Align::LOCATION_ABOVE_LEFTALIGN), "p", "q"},
        {Size(10, 10), origin, {}, int(Align::LOCATION_BELOW_LEFTALIGN), "q", "p"}},
       {Vec2(-1, -1), Vec2(-1, -1)}},
  };
  for (const auto& c : cases) {
    const std::vector<Vec2> got = arrange(c.type, c.size, c.children);
    // Guards the loop below, which indexes the expected values by the number of results.
    ASSERT_EQ(c.want.size(), got.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_FLOAT_EQ(c.want[i].x, got[i].x) << c.name << " child " << i;
      EXPECT_FLOAT_EQ(c.want[i].y, got[i].y) << c.name << " child " << i;
    }
    // Frees the objects of this row. The results are copies of positions, so nothing in use refers
    // to them.
    drainPool();
  }
}

TEST_F(LayoutManagers, TypeChangeSuppliesFreshParameters) {
  Layout* layout = Layout::create();
  layout->setLayoutType(Layout::Type::VERTICAL);
  Widget* w = Widget::create();
  layout->addChild(w);
  auto* linear = dynamic_cast<LinearLayoutParameter*>(w->getLayoutParameter());
  ASSERT_NE(nullptr, linear);
  // Moves the parameter away from its default, so that an old one used again would be noticed
  // further down.
  linear->setGravity(Gravity::RIGHT);
  layout->setLayoutType(Layout::Type::RELATIVE);
  EXPECT_NE(nullptr, dynamic_cast<RelativeLayoutParameter*>(w->getLayoutParameter()));
  EXPECT_EQ(linear, w->getLayoutParameter(ge::ui::LayoutParameter::Type::LINEAR))
      << "the linear parameter stays in the map, no longer current";
  layout->setLayoutType(Layout::Type::VERTICAL);
  auto* fresh = dynamic_cast<LinearLayoutParameter*>(w->getLayoutParameter());
  ASSERT_NE(nullptr, fresh);
  EXPECT_NE(linear, fresh) << "a fresh linear parameter replaces the old one";
  // Settings made before the type changes are not carried over.
  EXPECT_EQ(Gravity::NONE, fresh->getGravity());

  // A second parameter of one kind replaces the first.
  ge::ui::LinearLayoutParameter* second = LinearLayoutParameter::create();
  // The widget keeps one parameter for each kind, so this one takes the place of the fresh one.
  w->setLayoutParameter(second);
  EXPECT_EQ(second, w->getLayoutParameter(ge::ui::LayoutParameter::Type::LINEAR));

  // Copying from a linear model into a relative parameter takes the margin only.
  RelativeLayoutParameter* relative = RelativeLayoutParameter::create();
  second->setMargin(Margin(1, 2, 3, 4));
  second->setGravity(Gravity::TOP);
  // Gravity has no counterpart in a relative parameter, so the alignment must keep its default.
  relative->copyProperties(second);
  EXPECT_EQ(Margin(1, 2, 3, 4), relative->getMargin());
  EXPECT_EQ(Align::NONE, relative->getAlign());
}

// ---- layout component --------------------------------------------------------------------

class LayoutComponents : public zxtest::UiTest {};

// Plain pointers without ownership; they are valid until the pool is drained.
struct Owner {
  ge::Node* parent;
  ge::Node* node;
  LayoutComponent* component;
};

// Builds a parent with one child and binds the component last. By then the node has its parent,
// size and position, so margins can be measured from real values.
Owner makeOwner(Size parentSize, Size size, Vec2 anchor, Vec2 position) {
  ge::Node* parent = ge::Node::create();
  parent->setContentSize(parentSize);
  ge::Node* node = ge::Node::create();
  node->setAnchorPoint(anchor);
  node->setContentSize(size);
  node->setPosition(position);
  parent->addChild(node);
  return {parent, node, LayoutComponent::bindLayoutComponent(node)};
}

TEST_F(LayoutComponents, WorkedNumbers) {
  using H = LayoutComponent::HorizontalEdge;
  using V = LayoutComponent::VerticalEdge;
  const Vec2 centre(0.5f, 0.5f);
  const struct {
    const char* name;
    // In each row the node starts as 100 x 40, centred at (400, 300). In the usual 800 x 600
    // parent its margins are therefore 350 left and right and 280 top and bottom.
    Size parent;
    std::function<void(LayoutComponent*)> setup;
    // Smaller than the first size in some rows and the same in others.
    Size grownParent;  // the parent's size at refresh time
    // Right edge with margin 20: 800 - 20 - 50 = 730, and 930 once the parent is 1000 wide. Top
    // edge: the margin of 280 is kept, so in a parent 300 high the top is at 20 and the centre at
    // 0. Bottom edge: setting half the height makes the node 300 high at once, its bottom is then
    // at 150, and that margin is kept when the height later becomes 50.
    Vec2 wantPos;
    // Stretching takes the parent's width less both margins: 500 - 10 - 30 = 460. Margins of 300 +
    // 300 exceed 500, so the width stops at 0 instead of going negative. Percentages use the
    // parent's size at refresh: half of 400 is 200, a tenth of 200 is 20.
    Size wantSize;
  } cases[] = {
      {"right edge, margin 20", Size(800, 600),
       [](LayoutComponent* c) {
         c->setHorizontalEdge(H::Right);
         c->setRightMargin(20);
       },
       Size(800, 600), Vec2(730, 300), Size(100, 40)},
      {"right edge after the parent grows", Size(800, 600),
       [](LayoutComponent* c) {
         c->setHorizontalEdge(H::Right);
         c->setRightMargin(20);
       },
       Size(1000, 600), Vec2(930, 300), Size(100, 40)},
      {"stretch between margins 10 and 30", Size(500, 600),
       [](LayoutComponent* c) {
         c->setHorizontalEdge(H::Center);
         c->setStretchWidthEnabled(true);
         c->setLeftMargin(10);
         c->setRightMargin(30);
       },
       Size(500, 600), Vec2(10 + 0.5f * 460, 300), Size(460, 40)},
      {"stretch wider than the parent gives 0", Size(500, 600),
       [](LayoutComponent* c) {
         c->setHorizontalEdge(H::Center);
         c->setStretchWidthEnabled(true);
         c->setLeftMargin(300);
         c->setRightMargin(300);
       },
       Size(500, 600), Vec2(300, 300), Size(0, 40)},
      {"percent position and size", Size(800, 600),
       [](LayoutComponent* c) {
         c->setPositionPercentXEnabled(true);
         c->setPositionPercentYEnabled(true);
         c->setPositionPercentX(0.25f);
         c->setPositionPercentY(0.5f);
         c->setUsingPercentContentSize(true);
         c->setPercentContentSize(Vec2(0.5f, 0.1f));
       },
       Size(400, 200), Vec2(100, 100), Size(200, 20)},
      {"top and left edges", Size(800, 600),
       [](LayoutComponent* c) {
         c->setHorizontalEdge(H::Left);
         c->setVerticalEdge(V::Top);
       },
       Size(400, 300), Vec2(400, 0), Size(100, 40)},
      {"bottom edge with percent height", Size(800, 600),
       [](LayoutComponent* c) {
         c->setVerticalEdge(V::Bottom);
         c->setPercentHeight(0.5f);
         c->setPercentHeightEnabled(true);
       },
       Size(800, 100), Vec2(400, 150 + 0.5f * 50), Size(100, 50)},
      {"percent only skips edges", Size(800, 600),
       [](LayoutComponent* c) {
         c->setHorizontalEdge(H::Right);
         c->setPercentOnlyEnabled(true);
       },
       Size(1000, 600), Vec2(400, 300), Size(100, 40)},
  };
  for (const auto& c : cases) {
    Owner o = makeOwner(c.parent, Size(100, 40), centre, Vec2(400, 300));
    // Runs while the parent still has its first size, so the margins are measured against that
    // one.
    c.setup(o.component);
    o.parent->setContentSize(c.grownParent);
    // Called on the parent; the component of its child is refreshed from there.
    ge::ui::Helper::doLayout(o.parent);
    EXPECT_FLOAT_EQ(c.wantPos.x, o.node->getPosition().x) << c.name;
    EXPECT_FLOAT_EQ(c.wantPos.y, o.node->getPosition().y) << c.name;
    EXPECT_FLOAT_EQ(c.wantSize.width, o.node->getContentSize().width) << c.name;
    EXPECT_FLOAT_EQ(c.wantSize.height, o.node->getContentSize().height) << c.name;
    // The pointers in the owner struct must not be used after this.
    drainPool();
  }
}

TEST_F(LayoutComponents, SwitchesExcludeEachOther) {
  Owner o = makeOwner(Size(800, 600), Size(100, 40), Vec2(0.5f, 0.5f), Vec2(400, 300));
  LayoutComponent* c = o.component;
  c->setHorizontalEdge(LayoutComponent::HorizontalEdge::Left);
  // An edge and a percentage would both decide x, so the later choice clears the earlier one. The
  // next lines check the same the other way round.
  c->setPositionPercentXEnabled(true);
  EXPECT_EQ(LayoutComponent::HorizontalEdge::None, c->getHorizontalEdge());
  c->setHorizontalEdge(LayoutComponent::HorizontalEdge::Left);
  EXPECT_FALSE(c->isPositionPercentXEnabled());
  // Stretch and percent width exclude each other in the same way, as both decide the width.
  c->setStretchWidthEnabled(true);
  EXPECT_FALSE(c->isPercentWidthEnabled());
  c->setPercentWidthEnabled(true);
  EXPECT_FALSE(c->isStretchWidthEnabled());
  EXPECT_EQ(c, LayoutComponent::bindLayoutComponent(o.node)) << "one component per node";

  // A zero-wide parent gives a percentage of 0 and, with percent X on, x forced to 0.
  o.parent->setContentSize(Size(0, 600));
  // Has to be switched on again, since choosing the left edge above switched it off.
  c->setPositionPercentXEnabled(true);
  c->setPosition(Vec2(50, 60));
  // Division by a width of 0 is avoided. The y axis is unaffected: 60 / 600 = 0.1.
  EXPECT_EQ(0.0f, c->getPositionPercentX());
  EXPECT_EQ(0.0f, o.node->getPosition().x);
  EXPECT_FLOAT_EQ(0.1f, c->getPositionPercentY());
}

TEST_F(LayoutComponents, SwitchOffAndParentlessNodes) {
  Owner o = makeOwner(Size(800, 600), Size(100, 40), Vec2(0.5f, 0.5f), Vec2(400, 300));
  o.component->setHorizontalEdge(LayoutComponent::HorizontalEdge::Right);
  o.component->setRightMargin(20);
  // The switch is global and not tied to this node, so it has to be back on before the test ends;
  // otherwise later layouts would do nothing.
  ge::ui::Helper::changeLayoutSystemActiveState(false);
  ge::ui::Helper::doLayout(o.parent);
  // Setting the edge and the margin does not move the node by itself; the move to 730 comes with
  // the first active refresh.
  EXPECT_EQ(400.0f, o.node->getPosition().x);
  ge::ui::Helper::changeLayoutSystemActiveState(true);
  ge::ui::Helper::doLayout(o.parent);
  // The second call must give the same position, so a refresh may not build on its own last
  // result.
  ge::ui::Helper::doLayout(o.parent);
  EXPECT_EQ(730.0f, o.node->getPosition().x) << "a second refresh changes nothing";

  ge::Node* lone = ge::Node::create();
  // There is no parent size to take a percentage of, so this must be accepted without effect on
  // the position.
  LayoutComponent::bindLayoutComponent(lone)->setPercentWidth(0.5f);
  lone->setPosition(Vec2(7, 8));
  LayoutComponent::bindLayoutComponent(lone)->refreshLayout();
  EXPECT_EQ(Vec2(7, 8), lone->getPosition()) << "without a parent nothing is applied";
}

// A screen of three levels, re-laid out by one call after it is resized.
TEST_F(LayoutComponents, ThreeLevelTreeFollowsOneDoLayout) {
  using H = LayoutComponent::HorizontalEdge;
  using V = LayoutComponent::VerticalEdge;
  Layout* screen = Layout::create();
  screen->setContentSize(Size(800, 600));

  // The node is added last, with its size and position already set. Edges chosen by the caller
  // afterwards are measured from these values.
  auto add = [](ge::Node* parent, Size size, Vec2 anchor, Vec2 position) {
    Layout* node = Layout::create();
    node->setLayoutComponentEnabled(true);
    node->setAnchorPoint(anchor);
    node->setContentSize(size);
    node->setPosition(position);
    parent->addChild(node);
    return node;
  };
  // Level 1: a toolbar stretched across the top, 60 high, margins 10.
  Layout* bar = add(screen, Size(780, 60), Vec2(0, 1), Vec2(10, 590));
  LayoutComponent* barC = bar->getOrCreateLayoutComponent();
  // At this point the bar runs from 10 to 790 in a screen 800 wide, and its top at 590 is 10 below
  // 600. These margins are what the checks below expect to be kept.
  barC->setHorizontalEdge(H::Center);
  barC->setStretchWidthEnabled(true);
  barC->setVerticalEdge(V::Top);
  // Level 2: a button pinned to the bar's right edge, 20 from it, centred at half height.
  Layout* button = add(bar, Size(100, 40), Vec2(0.5f, 0.5f), Vec2(710, 30));
  LayoutComponent* buttonC = button->getOrCreateLayoutComponent();
  // The button's right side is at 710 + 50 = 760 in a bar 780 wide, which gives the margin of 20.
  buttonC->setHorizontalEdge(H::Right);
  buttonC->setPositionPercentYEnabled(true);
  buttonC->setPositionPercentY(0.5f);
  // Level 3: an icon filling the left 30 % of the button.
  Layout* icon = add(button, Size(30, 40), Vec2(0, 0), Vec2(0, 0));
  LayoutComponent* iconC = icon->getOrCreateLayoutComponent();
  iconC->setHorizontalEdge(H::Left);
  iconC->setPercentWidthEnabled(true);
  iconC->setPercentWidth(0.3f);

  // The sizes change after all edges and percentages have been set, so the margins still come from
  // the old sizes.
  screen->setContentSize(Size(1000, 700));
  button->setContentSize(Size(150, 40));
  // The order from the outside in matters: the button needs the bar's new width of 980, and the
  // icon the button's 150. Refreshing a child before its parent would use the old width.
  ge::ui::Helper::doLayout(screen);

  // Bar: margins 10 and 10 kept, width 1000 - 20, top pinned 10 below the new top.
  EXPECT_FLOAT_EQ(980, bar->getContentSize().width);
  EXPECT_FLOAT_EQ(10, bar->getPosition().x);
  EXPECT_FLOAT_EQ(690, bar->getPosition().y);
  // Button: right margin 20 from the 980-wide bar with its new width 150.
  EXPECT_FLOAT_EQ(980 - (20 + 0.5f * 150), button->getPosition().x);
  // Half of the bar's height, which stays 60 because the bar is stretched in width alone.
  EXPECT_FLOAT_EQ(30, button->getPosition().y);
  // Icon: 30 % of the 150-wide button.
  EXPECT_FLOAT_EQ(45, icon->getContentSize().width);
  EXPECT_FLOAT_EQ(0, icon->getPosition().x);
}

}  // namespace
