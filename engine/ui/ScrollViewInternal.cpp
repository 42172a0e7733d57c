#include "engine/ui/ScrollViewInternal.h"

#include <algorithm>
#include <cmath>

#include "engine/base/Director.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {

// The child's box in its parent's space when it is a plain axis-aligned box.
bool axisAlignedBox(const Node* child, Rect* box) {
  const Size& size = child->getContentSize();
  if (size.width <= 0 || size.height <= 0) return false;
  if (child->getRotationSkewX() != 0 || child->getRotationSkewY() != 0 ||
      child->getSkewX() != 0 || child->getSkewY() != 0)
    return false;
  const Vec2& p = child->getPosition();
  const Vec2& a = child->getAnchorPoint();
  const float sx = child->Node::getScaleX(), sy = child->Node::getScaleY();
  const float x0 = p.x - a.x * size.width * sx, x1 = x0 + size.width * sx;
  const float y0 = p.y - a.y * size.height * sy, y1 = y0 + size.height * sy;
  *box = Rect(std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0));
  return true;
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

}  // namespace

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
    const uint32_t flags = processParentFlags(parentTransform, parentFlags);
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
    for (; i < children_.size(); ++i) visitChild(children_.at(i));
    director_->popMatrix(MS::MATRIX_STACK_MODELVIEW);
  }
  onAfterVisit();
}

}  // namespace ui
}  // namespace ge
