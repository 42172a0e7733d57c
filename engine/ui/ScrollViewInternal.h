#pragma once
#include "engine/ui/Layout.h"

namespace ge {
namespace ui {

/// The inner container of a scroll view, which moves every frame of a scroll. While its
/// parent clips, it visits only the children whose box meets the parent's rectangle;
/// children that are rotated, skewed or of no size are always visited, as their drawing
/// may reach beyond their box. With a vertical or horizontal layout the children sit in
/// child order along the axis (the layout manager puts them there), so the ones in view
/// are found by bisection; children moved out of that order by hand may be culled.
/// Moving it leaves the descendants' transforms alone: every
/// child it visits gets the transform-dirty flag instead, so a child culled while the
/// container moved is placed right when it comes into view.
class ScrollInnerContainer : public Layout {
 public:
  static ScrollInnerContainer* create();

  using Layout::setPosition;
  void setPosition(const Vec2& position) override { setPositionKeepingDescendants(position); }
  using Layout::visit;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;

 protected:
  ScrollInnerContainer() = default;

 private:
  /// The parent's rectangle in this container's space; false when culling does not apply.
  bool visibleRect(Rect* rect) const;
  /// Narrows [*first, *last) to the children in view when the layout stacks them.
  void visibleRange(const Rect& visible, ssize_t* first, ssize_t* last) const;
};

}  // namespace ui
}  // namespace ge
