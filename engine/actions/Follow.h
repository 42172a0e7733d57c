#pragma once

#include "engine/actions/Action.h"
#include "engine/math/Rect.h"
#include "engine/math/Vec2.h"

namespace ge {

/// Moves its target so that the followed node stays in the middle of the window, within
/// an optional world rectangle. Retains the followed node. Done when that node is no
/// longer running.
class Follow : public Action {
 public:
  /// @param rect [in] Rect::ZERO for no boundary.
  static Follow* create(Node* followedNode, const Rect& rect = Rect::ZERO);
  bool initWithTarget(Node* followedNode, const Rect& rect = Rect::ZERO);

  Follow* clone() const override;
  Follow* reverse() const override;
  bool isDone() const override;
  void stop() override;
  void step(float dt) override;

  bool isBoundarySet() const { return boundarySet_; }
  bool isBoundaryFullyCovered() const { return boundaryFullyCovered_; }

  ~Follow() override;

 protected:
  Follow() = default;

  Node* followedNode_ = nullptr;  // retained
  bool boundarySet_ = false;
  bool boundaryFullyCovered_ = false;
  Vec2 halfScreenSize_;
  Vec2 fullScreenSize_;
  float leftBoundary_ = 0, rightBoundary_ = 0, topBoundary_ = 0, bottomBoundary_ = 0;
  Rect worldRect_;
};

}  // namespace ge
