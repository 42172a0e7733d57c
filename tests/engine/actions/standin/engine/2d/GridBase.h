#pragma once
// Test stand-in for the scene graph's grid base, used while the tree has no grids: the
// fields and accessors the grid actions use, on the processor only; it captures and draws
// nothing.
#include "engine/base/Ref.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"

namespace ge {

struct Quad3 {
  Vec3 bl, br, tl, tr;
};

class GridBase : public Ref {
 public:
  bool isActive() const { return active_; }
  void setActive(bool active) { active_ = active; }
  int getReuseGrid() const { return reuseGrid_; }
  void setReuseGrid(int times) { reuseGrid_ = times; }
  const Size& getGridSize() const { return gridSize_; }
  const Vec2& getStep() const { return step_; }
  const Rect& getGridRect() const { return gridRect_; }
  virtual void reuse() {}

 protected:
  /// A zero rect stands for a 160 x 120 window.
  void setUp(const Size& gridSize, const Rect& rect) {
    gridSize_ = gridSize;
    gridRect_ = rect.size.width == 0 ? Rect(0, 0, 160, 120) : rect;
    step_ = Vec2(gridRect_.size.width / gridSize.width, gridRect_.size.height / gridSize.height);
  }
  bool active_ = false;
  int reuseGrid_ = 0;
  Size gridSize_;
  Vec2 step_;
  Rect gridRect_;
};

}  // namespace ge
