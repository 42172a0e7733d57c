#include "engine/ui/ScrollViewInternal.h"

#include <algorithm>
#include <cmath>

#include "engine/platform/Director.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {

// The child's box in its parent's space when it is a plain axis-aligned box. The plain
// getters are read directly: this runs for every child in every frame.
bool axisAlignedBox(Node* child, Rect* box) {
  const Size& size = child->Node::getContentSize();
  if (size.width <= 0 || size.height <= 0) return false;
  if (child->Node::getRotationSkewX() != 0 || child->Node::getRotationSkewY() != 0 ||
      child->Node::getSkewX() != 0 || child->Node::getSkewY() != 0)
    return false;
  const Vec2& p = child->Node::getPosition();
  const Vec2& a = child->Node::getAnchorPoint();
  const float w = size.width * child->Node::getScaleX();
  const float h = size.height * child->Node::getScaleY();
  const float x0 = p.x - a.x * w, y0 = p.y - a.y * h;
  *box = Rect(std::min(x0, x0 + w), std::min(y0, y0 + h), std::fabs(w), std::fabs(h));
  return true;
}

// Whether the child's box starts past the near edge of the visible rectangle along the
// stacking axis: its bottom below the top (vertical), its right past the left
// (horizontal). False again, without a box.
bool reachesIntoView(Node* child, const Rect& visible, bool vertical, bool* boxed) {
  Rect box;
  *boxed = axisAlignedBox(child, &box);
  if (!*boxed) return false;
  return vertical ? box.origin.y < visible.origin.y + visible.size.height
                  : box.origin.x + box.size.width > visible.origin.x;
}

// Whether the child's box still starts before the far edge along the axis.
bool beforeFarEdge(Node* child, const Rect& visible, bool vertical, bool* boxed) {
  Rect box;
  *boxed = axisAlignedBox(child, &box);
  if (!*boxed) return false;
  return vertical ? box.origin.y + box.size.height > visible.origin.y
                  : box.origin.x < visible.origin.x + visible.size.width;
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

}  // namespace

void ScrollInnerContainer::visibleRange(const Rect& visible, ssize_t* first, ssize_t* last) const {
  const bool vertical = layoutType_ == Type::VERTICAL;
  if (!vertical && layoutType_ != Type::HORIZONTAL && layoutType_ != Type::HORIZONTAL_LEFT) return;
  // The layout stacks the children in child order: top down, or left to right.
  bool boxed = true;
  ssize_t lo = *first, hi = *last;
  while (lo < hi) {
    const ssize_t mid = lo + (hi - lo) / 2;
    if (reachesIntoView(children_.at(mid), visible, vertical, &boxed))
      hi = mid;
    else if (!boxed)
      return;  // a child without a plain box: look at every child
    else
      lo = mid + 1;
  }
  ssize_t end = lo;
  while (end < *last && beforeFarEdge(children_.at(end), visible, vertical, &boxed)) ++end;
  if (!boxed && end < *last) return;
  *first = lo;
  *last = end;
}

ScrollInnerContainer* ScrollInnerContainer::create() {
  return createAutoreleased<ScrollInnerContainer>();
}

bool ScrollInnerContainer::visibleRect(Rect* rect) const {
  auto* owner = dynamic_cast<const Layout*>(parent_);
  if (!owner || !owner->isClippingEnabled() || clippingEnabled_) return false;
  if (getRotationSkewX() != 0 || getRotationSkewY() != 0 || getSkewX() != 0 || getSkewY() != 0 ||
      Node::getScaleX() != 1 || Node::getScaleY() != 1)
    return false;
  const Vec2 corner = getPosition() - Vec2(anchorPoint_.x * contentSize_.width,
                                           anchorPoint_.y * contentSize_.height);
  *rect = Rect(-corner.x, -corner.y, owner->getContentSize().width,
               owner->getContentSize().height);
  return true;
}

void ScrollInnerContainer::visit(Renderer* renderer, const Mat4& parentTransform,
                                 uint32_t parentFlags) {
  Rect visible;
  if (!visible_ || !visibleRect(&visible)) {
    Layout::visit(renderer, parentTransform, parentFlags);
    return;
  }
  onBeforeVisit(renderer, parentTransform, parentFlags);
  adaptRenderers();
  doLayout();
  if (isVisitableByVisitingCamera()) {
    // The visit of a protected node, skipping the children out of view.
    const uint32_t flags = processParentFlags(parentTransform, parentFlags) | FLAGS_TRANSFORM_DIRTY;
    using MS = Director::MatrixStackType;
    director_->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
    director_->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);
    sortAllChildren();
    sortAllProtectedChildren();
    auto visitChild = [&](Node* child) {
      Rect box;
      if (!axisAlignedBox(child, &box) || overlaps(box, visible))
        child->visit(renderer, modelViewTransform_, flags);
    };
    ssize_t i = 0;
    for (; i < children_.size() && children_.at(i)->getLocalZOrder() < 0; ++i)
      visitChild(children_.at(i));
    ssize_t j = visitNegative(protectedChildren_, 0, renderer, modelViewTransform_, flags);
    draw(renderer, modelViewTransform_, flags);
    for (; j < protectedChildren_.size(); ++j)
      protectedChildren_.at(j)->visit(renderer, modelViewTransform_, flags);
    ssize_t first = i, last = children_.size();
    visibleRange(visible, &first, &last);
    for (i = first; i < last; ++i) visitChild(children_.at(i));
    director_->popMatrix(MS::MATRIX_STACK_MODELVIEW);
  }
  onAfterVisit();
}

}  // namespace ui
}  // namespace ge
