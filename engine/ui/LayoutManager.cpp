/*
 * Computes where the children of one container go: stacked downwards, lined up in a row, or placed
 * against the container or a sibling. Here y grows upwards, so the top edge lies at the
 * container's height, and the formulas carry anchor terms because a position names a child's
 * anchor point rather than its corner. The two linear managers carry a running edge from child to
 * child. The relative manager hands its results between methods through member fields: it collects
 * the children, then computes a position for each, adds the margin, stores it and marks the child
 * placed, in repeated passes.
 */
#include "engine/ui/LayoutManager.h"

#include <algorithm>
#include <new>

#include "engine/ui/Layout.h"
#include "engine/ui/LayoutParameter.h"
#include "engine/ui/Widget.h"

namespace ge {
namespace ui {

namespace {

// The managers' constructors are protected, so a local subclass is needed to reach them. The
// result is autoreleased: a caller that keeps it beyond the current pool must retain it. A failed
// allocation gives null instead of an exception.
template <class T>
T* createManager() {
  struct Made : T {};
  T* manager = new (std::nothrow) Made();
  if (manager) manager->autorelease();
  return manager;
}

// The child as a widget placed by a linear parameter; null when the manager skips it.
Widget* linearChild(Node* node, LinearLayoutParameter** parameter) {
  // A hidden child leaves here before the caller's pointer is written, so callers start it as
  // null. Both linear managers go through this test, which is why a hidden child takes up no room
  // in a stack or row.
  auto* child = dynamic_cast<Widget*>(node);
  if (!child || !child->isVisible()) return nullptr;
  *parameter = dynamic_cast<LinearLayoutParameter*>(child->getLayoutParameter());
  return *parameter ? child : nullptr;
}

using Gravity = LinearLayoutParameter::LinearGravity;
using Align = RelativeLayoutParameter::RelativeAlign;

}  // namespace

LinearVerticalLayoutManager* LinearVerticalLayoutManager::create() {
  return createManager<LinearVerticalLayoutManager>();
}

LinearHorizontalLayoutManager* LinearHorizontalLayoutManager::create() {
  return createManager<LinearHorizontalLayoutManager>();
}

RelativeLayoutManager* RelativeLayoutManager::create() {
  return createManager<RelativeLayoutManager>();
}

// The variable top is the upper edge of the space still free. In a container 100 high, a child 20
// high with anchor 0.5, top margin 5 and bottom margin 3 gets y = 100 - 10 - 5 = 85, and the next
// child starts from 85 - 10 - 3 = 72.
void LinearVerticalLayoutManager::doLayout(LayoutProtocol* layout) {
  const Size size = layout->getLayoutContentSize();
  const Vector<Node*> elements = layout->getLayoutElements();
  float top = size.height;
  for (Node* node : elements) {
    LinearLayoutParameter* parameter = nullptr;
    Widget* child = linearChild(node, &parameter);
    if (!child) continue;
    const Vec2 ap = child->getAnchorPoint();
    const Size cs = child->getContentSize();
    // Left placement is the default, kept for NONE, LEFT and the gravities that only make sense in
    // a row. The factor (1 - ap.x) gives the part of the child to the right of its anchor.
    float x = ap.x * cs.width;
    if (parameter->getGravity() == Gravity::RIGHT)
      x = size.width - (1 - ap.x) * cs.width;
    else if (parameter->getGravity() == Gravity::CENTER_HORIZONTAL)
      x = size.width * 0.5f - (0.5f - ap.x) * cs.width;
    const float y = top - (1 - ap.y) * cs.height;
    const Margin& m = parameter->getMargin();
    child->setPosition(x + m.left, y - m.top);  // the node's form: percent untouched
    // The stored position already includes the top margin, so only the bottom margin is still to
    // be taken off.
    top = child->getPosition().y - ap.y * cs.height - m.bottom;
  }
}

void LinearHorizontalLayoutManager::doLayout(LayoutProtocol* layout) {
  const Size size = layout->getLayoutContentSize();
  const Vector<Node*> elements = layout->getLayoutElements();
  float left = 0;
  if (rightEdge_) {
    // An extra pass measures the row so that it can end at the right edge: in a container 300
    // wide, two children 50 wide with right margins of 10 give a total of 120 and a start at 180.
    // It has to skip the same children as the placing loop, hence linearChild in both.
    float total = 0;
    for (Node* node : elements) {
      LinearLayoutParameter* parameter = nullptr;
      if (Widget* child = linearChild(node, &parameter))
        total += child->getContentSize().width + parameter->getMargin().left +
                 parameter->getMargin().right;
    }
    // A row wider than the container starts at 0 and runs out on the right instead of starting at
    // a negative x.
    left = size.width > 0 ? std::max(0.0f, size.width - total) : 0;
  }
  for (Node* node : elements) {
    LinearLayoutParameter* parameter = nullptr;
    Widget* child = linearChild(node, &parameter);
    if (!child) continue;
    const Vec2 ap = child->getAnchorPoint();
    const Size cs = child->getContentSize();
    const Margin& m = parameter->getMargin();
    const float x = left + ap.x * cs.width + m.left;
    float y = size.height - (1 - ap.y) * cs.height;
    if (parameter->getGravity() == Gravity::BOTTOM)
      y = ap.y * cs.height;
    else if (parameter->getGravity() == Gravity::CENTER_VERTICAL)
      y = size.height * 0.5f - (0.5f - ap.y) * cs.height;
    y -= m.top;
    child->setPosition(Vec2(x, y));
    // The boundary is read after the child has moved, so the left margin is already in it and only
    // the right one is added.
    left = child->getRightBoundary() + m.right;
  }
}

// The placed flags live in the parameters and survive from an earlier arrangement; left set, they
// would make doLayout skip those children. The count starts from zero, either in a new manager or
// because doLayout has counted it down, and so ends equal to the number of widgets returned.
Vector<Widget*> RelativeLayoutManager::getAllWidgets(LayoutProtocol* layout) {
  Vector<Widget*> widgets;
  for (Node* node : layout->getLayoutElements()) {
    auto* child = dynamic_cast<Widget*>(node);
    if (!child) continue;
    auto* parameter = dynamic_cast<RelativeLayoutParameter*>(child->getLayoutParameter());
    if (!parameter) continue;
    parameter->setPlaced(false);
    ++unlayoutChildCount_;
    widgets.pushBack(child);
  }
  return widgets;
}

// Leaves the sibling's parameter in relativeWidgetLP_ as a second result. That field keeps its
// earlier value when nothing is found, so the returned widget must be tested first. If several
// siblings share a name, the first one wins.
Widget* RelativeLayoutManager::getRelativeWidget(Widget* widget) {
  auto* parameter = static_cast<RelativeLayoutParameter*>(widget->getLayoutParameter());
  const std::string& name = parameter->getRelativeToWidgetName();
  if (name.empty()) return nullptr;
  for (Widget* sibling : widgetChildren_) {
    auto* lp = dynamic_cast<RelativeLayoutParameter*>(sibling->getLayoutParameter());
    if (lp && lp->getRelativeName() == name) {
      relativeWidgetLP_ = lp;
      return sibling;
    }
  }
  return nullptr;
}

// Returns false only when the child has to wait for a sibling that is not placed yet; doLayout
// then tries again in a later pass. The static_cast holds because getAllWidgets collected only
// widgets with a relative parameter.
bool RelativeLayoutManager::calculateFinalPositionWithRelativeWidget(LayoutProtocol* layout) {
  const Vec2 ap = widget_->getAnchorPoint();
  const Size cs = widget_->getContentSize();
  finalPositionX_ = finalPositionY_ = 0;
  Widget* relative = getRelativeWidget(widget_);
  auto* parameter = static_cast<RelativeLayoutParameter*>(widget_->getLayoutParameter());
  const Size ls = layout->getLayoutContentSize();
  const float W = ls.width, H = ls.height;
  // Anchor positions against the container. With a width of 200 and a child 40 wide, anchor 0
  // gives left 0, centreX 80 and right 160, while anchor 0.5 gives 20, 100 and 180.
  const float left = ap.x * cs.width;
  const float centreX = W * 0.5f - (0.5f - ap.x) * cs.width;
  const float right = W - (1 - ap.x) * cs.width;
  const float top = H - (1 - ap.y) * cs.height;
  const float centreY = H * 0.5f - (0.5f - ap.y) * cs.height;
  const float bottom = ap.y * cs.height;
  const Align align = parameter->getAlign();
  switch (align) {
    case Align::NONE:
    case Align::PARENT_TOP_LEFT: finalPositionX_ = left; finalPositionY_ = top; return true;
    case Align::PARENT_TOP_CENTER_HORIZONTAL: finalPositionX_ = centreX; finalPositionY_ = top; return true;
    case Align::PARENT_TOP_RIGHT: finalPositionX_ = right; finalPositionY_ = top; return true;
    case Align::PARENT_LEFT_CENTER_VERTICAL: finalPositionX_ = left; finalPositionY_ = centreY; return true;
    case Align::CENTER_IN_PARENT: finalPositionX_ = centreX; finalPositionY_ = centreY; return true;
    case Align::PARENT_RIGHT_CENTER_VERTICAL: finalPositionX_ = right; finalPositionY_ = centreY; return true;
    case Align::PARENT_LEFT_BOTTOM: finalPositionX_ = left; finalPositionY_ = bottom; return true;
    case Align::PARENT_BOTTOM_CENTER_HORIZONTAL: finalPositionX_ = centreX; finalPositionY_ = bottom; return true;
    case Align::PARENT_RIGHT_BOTTOM: finalPositionX_ = right; finalPositionY_ = bottom; return true;
    default: break;
  }
  // This test and the second switch rely on the sibling rules standing together in the enum, from
  // LOCATION_ABOVE_LEFTALIGN to LOCATION_BELOW_RIGHTALIGN. A new sibling rule has to be declared
  // between those two.
  if (align < Align::LOCATION_ABOVE_LEFTALIGN || align > Align::LOCATION_BELOW_RIGHTALIGN)
    return true;
  // With no name set or no sibling of that name, waiting would not help, so the child counts as
  // resolved at (0, 0) plus its margin.
  if (!relative) return true;
  // The boundaries below come from the sibling's current position, which is stale until this
  // arrangement has placed it. A child that names itself waits here in every pass and is never
  // placed.
  if (!relativeWidgetLP_ || !relativeWidgetLP_->isPlaced()) return false;
  const float L = relative->getLeftBoundary(), R = relative->getRightBoundary();
  const float B = relative->getBottomBoundary(), T = relative->getTopBoundary();
  const Size rs = relative->getContentSize();
  // For a sibling from L = 50 to R = 90 and a child 20 wide with anchor 0, alignLeft is 50,
  // alignCentreX 60, alignRight 70, leftOf 30 and rightOf 90. The vertical values follow the same
  // pattern with B and T.
  const float alignLeft = L + ap.x * cs.width;
  const float alignCentreX = L + rs.width * 0.5f + ap.x * cs.width - cs.width * 0.5f;
  const float alignRight = R - (1 - ap.x) * cs.width;
  const float leftOf = L - (1 - ap.x) * cs.width;
  const float rightOf = R + ap.x * cs.width;
  const float above = T + ap.y * cs.height;
  const float below = B - (1 - ap.y) * cs.height;
  const float alignTop = T - (1 - ap.y) * cs.height;
  const float alignCentreY = B + rs.height * 0.5f + ap.y * cs.height - cs.height * 0.5f;
  const float alignBottom = B + ap.y * cs.height;
  switch (align) {
    case Align::LOCATION_ABOVE_LEFTALIGN: finalPositionX_ = alignLeft; finalPositionY_ = above; break;
    case Align::LOCATION_ABOVE_CENTER: finalPositionX_ = alignCentreX; finalPositionY_ = above; break;
    case Align::LOCATION_ABOVE_RIGHTALIGN: finalPositionX_ = alignRight; finalPositionY_ = above; break;
    case Align::LOCATION_LEFT_OF_TOPALIGN: finalPositionX_ = leftOf; finalPositionY_ = alignTop; break;
    case Align::LOCATION_LEFT_OF_CENTER: finalPositionX_ = leftOf; finalPositionY_ = alignCentreY; break;
    case Align::LOCATION_LEFT_OF_BOTTOMALIGN: finalPositionX_ = leftOf; finalPositionY_ = alignBottom; break;
    case Align::LOCATION_RIGHT_OF_TOPALIGN: finalPositionX_ = rightOf; finalPositionY_ = alignTop; break;
    case Align::LOCATION_RIGHT_OF_CENTER: finalPositionX_ = rightOf; finalPositionY_ = alignCentreY; break;
    case Align::LOCATION_RIGHT_OF_BOTTOMALIGN: finalPositionX_ = rightOf; finalPositionY_ = alignBottom; break;
    case Align::LOCATION_BELOW_LEFTALIGN: finalPositionX_ = alignLeft; finalPositionY_ = below; break;
    case Align::LOCATION_BELOW_CENTER: finalPositionX_ = alignCentreX; finalPositionY_ = below; break;
    case Align::LOCATION_BELOW_RIGHTALIGN: finalPositionX_ = alignRight; finalPositionY_ = below; break;
    default: break;
  }
  return true;
}

// Shifts the computed position by the child's own margin, on the sides its rule lines up with or
// faces. Left and bottom margins push in the positive direction, right and top margins in the
// negative one. Rules centred on an axis get no shift along it, so CENTER_IN_PARENT ignores the
// margin altogether.
void RelativeLayoutManager::calculateFinalPositionWithRelativeAlign() {
  auto* parameter = static_cast<RelativeLayoutParameter*>(widget_->getLayoutParameter());
  const Margin& m = parameter->getMargin();
  float dx = 0, dy = 0;
  switch (parameter->getAlign()) {
    case Align::NONE:
    case Align::PARENT_TOP_LEFT:
    case Align::LOCATION_RIGHT_OF_TOPALIGN: dx = m.left; dy = -m.top; break;
    case Align::PARENT_TOP_CENTER_HORIZONTAL:
    case Align::LOCATION_BELOW_CENTER: dy = -m.top; break;
    case Align::PARENT_TOP_RIGHT:
    case Align::LOCATION_LEFT_OF_TOPALIGN: dx = -m.right; dy = -m.top; break;
    case Align::PARENT_LEFT_CENTER_VERTICAL:
    case Align::LOCATION_RIGHT_OF_CENTER: dx = m.left; break;
    case Align::PARENT_RIGHT_CENTER_VERTICAL:
    case Align::LOCATION_LEFT_OF_CENTER: dx = -m.right; break;
    case Align::PARENT_LEFT_BOTTOM:
    case Align::LOCATION_RIGHT_OF_BOTTOMALIGN: dx = m.left; dy = m.bottom; break;
    case Align::PARENT_BOTTOM_CENTER_HORIZONTAL:
    case Align::LOCATION_ABOVE_CENTER: dy = m.bottom; break;
    case Align::PARENT_RIGHT_BOTTOM:
    case Align::LOCATION_LEFT_OF_BOTTOMALIGN: dx = -m.right; dy = m.bottom; break;
    case Align::LOCATION_ABOVE_LEFTALIGN: dx = m.left; dy = m.bottom; break;
    case Align::LOCATION_ABOVE_RIGHTALIGN: dx = -m.right; dy = m.bottom; break;
    case Align::LOCATION_BELOW_LEFTALIGN: dx = m.left; dy = -m.top; break;
    case Align::LOCATION_BELOW_RIGHTALIGN: dx = -m.right; dy = -m.top; break;
    default: break;
  }
  finalPositionX_ += dx;
  finalPositionY_ += dy;
}

void RelativeLayoutManager::doLayout(LayoutProtocol* layout) {
  widgetChildren_ = getAllWidgets(layout);
  // The count serves as the number of passes, not as a tally of children left. If A refers to B, B
  // to C and C to the container, in that order, the first pass places C, the second B and the
  // third A. Counting passes also ends the loop when references form a cycle.
  while (unlayoutChildCount_ > 0) {
    for (Widget* child : widgetChildren_) {
      widget_ = child;
      auto* parameter = dynamic_cast<RelativeLayoutParameter*>(child->getLayoutParameter());
      if (!parameter || parameter->getLayoutType() != LayoutParameter::Type::RELATIVE ||
          parameter->isPlaced())
        continue;
      if (calculateFinalPositionWithRelativeWidget(layout)) {
        calculateFinalPositionWithRelativeAlign();
        child->setPosition(Vec2(finalPositionX_, finalPositionY_));
        parameter->setPlaced(true);
      }
    }
    --unlayoutChildCount_;
  }
  widgetChildren_.clear();
  widget_ = nullptr;
}

}  // namespace ui
}  // namespace ge
