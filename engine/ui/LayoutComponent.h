#pragma once
#include "engine/2d/Component.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {
namespace ui {

/// Keeps its owner's position and size tied to the owner's parent: as fractions of the
/// parent's size, pinned to its edges with margins, or stretched between two edges. The
/// component is named "__ui_layout"; a node carries at most one. refreshLayout applies
/// it and then refreshes the components of the owner's children, so one call lays out a
/// whole subtree, parents first. Margins are distances from the owner's box (position,
/// anchor, content size; scale ignored) to the parent's edges. Main thread only.
class LayoutComponent : public Component {
 public:
  enum class HorizontalEdge { None, Left, Right, Center };
  enum class VerticalEdge { None, Bottom, Top, Center };

  static constexpr const char* kName = "__ui_layout";

  static LayoutComponent* create();
  /// The node's component, made and added when it has none.
  static LayoutComponent* bindLayoutComponent(Node* node);
  bool init() override;

  void setUsingPercentContentSize(bool enabled);
  bool getUsingPercentContentSize() const { return usingPercentWidth_ && usingPercentHeight_; }
  void setPercentContentSize(const Vec2& percent);
  Vec2 getPercentContentSize() const { return Vec2(percentWidth_, percentHeight_); }
  void setPercentWidth(float percent);
  void setPercentHeight(float percent);
  float getPercentWidth() const { return percentWidth_; }
  float getPercentHeight() const { return percentHeight_; }
  void setPercentWidthEnabled(bool enabled);
  void setPercentHeightEnabled(bool enabled);
  bool isPercentWidthEnabled() const { return usingPercentWidth_; }
  bool isPercentHeightEnabled() const { return usingPercentHeight_; }
  void setStretchWidthEnabled(bool enabled);
  void setStretchHeightEnabled(bool enabled);
  bool isStretchWidthEnabled() const { return stretchWidth_; }
  bool isStretchHeightEnabled() const { return stretchHeight_; }

  void setPositionPercentXEnabled(bool enabled);
  void setPositionPercentYEnabled(bool enabled);
  bool isPositionPercentXEnabled() const { return usingPositionPercentX_; }
  bool isPositionPercentYEnabled() const { return usingPositionPercentY_; }
  void setPositionPercentX(float percent);
  void setPositionPercentY(float percent);
  float getPositionPercentX() const { return positionPercentX_; }
  float getPositionPercentY() const { return positionPercentY_; }

  void setHorizontalEdge(HorizontalEdge edge);
  void setVerticalEdge(VerticalEdge edge);
  HorizontalEdge getHorizontalEdge() const { return horizontalEdge_; }
  VerticalEdge getVerticalEdge() const { return verticalEdge_; }
  void setLeftMargin(float margin) { leftMargin_ = margin; }
  void setRightMargin(float margin) { rightMargin_ = margin; }
  void setTopMargin(float margin) { topMargin_ = margin; }
  void setBottomMargin(float margin) { bottomMargin_ = margin; }
  float getLeftMargin() const { return leftMargin_; }
  float getRightMargin() const { return rightMargin_; }
  float getTopMargin() const { return topMargin_; }
  float getBottomMargin() const { return bottomMargin_; }

  /// Moves the owner; the percentages and margins follow.
  void setPosition(const Vec2& position);
  const Vec2& getPosition() const;
  /// Changes the owner's anchor point keeping its box where it was.
  void setAnchorPosition(const Vec2& anchor);
  const Vec2& getAnchorPosition() const;
  void setSize(const Size& size);
  void setSizeWidth(float width);
  void setSizeHeight(float height);
  const Size& getSize() const;
  float getSizeWidth() const { return getSize().width; }
  float getSizeHeight() const { return getSize().height; }

  void setActiveEnabled(bool enabled) { actived_ = enabled; }
  void setPercentOnlyEnabled(bool enabled) { isPercentOnly_ = enabled; }

  /// Applies the rules against the parent's current size, then refreshes the owner's
  /// children. Nothing when inactive or without a parent.
  void refreshLayout();

 protected:
  LayoutComponent() = default;

 private:
  Node* ownerParent() const;
  void refreshHorizontalMargin();
  void refreshVerticalMargin();

  HorizontalEdge horizontalEdge_ = HorizontalEdge::None;
  VerticalEdge verticalEdge_ = VerticalEdge::None;
  float leftMargin_ = 0, rightMargin_ = 0, bottomMargin_ = 0, topMargin_ = 0;
  bool usingPositionPercentX_ = false;
  float positionPercentX_ = 0;
  bool usingPositionPercentY_ = false;
  float positionPercentY_ = 0;
  bool stretchWidth_ = false;
  bool stretchHeight_ = false;
  float percentWidth_ = 0;
  bool usingPercentWidth_ = false;
  float percentHeight_ = 0;
  bool usingPercentHeight_ = false;
  bool actived_ = true;
  bool isPercentOnly_ = false;
};

}  // namespace ui
}  // namespace ge
