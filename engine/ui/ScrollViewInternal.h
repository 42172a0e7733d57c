#pragma once
#include "engine/ui/Layout.h"

namespace ge {
namespace ui {

/// The inner container of a scroll view. While its parent clips, it visits only the
/// children whose box meets the parent's rectangle; children that are rotated, skewed or
/// of no size are always visited, as their drawing may reach beyond their box.
class ScrollInnerContainer : public Layout {
 public:
  static ScrollInnerContainer* create();

  using Layout::visit;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;

 protected:
  ScrollInnerContainer() = default;

 private:
  /// The parent's rectangle in this container's space; false when culling does not apply.
  bool visibleRect(Rect* rect) const;
};

}  // namespace ui
}  // namespace ge
