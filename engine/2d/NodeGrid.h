#pragma once
#include "engine/2d/Node.h"
#include "engine/math/Rect.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/GroupCommand.h"

namespace ge {

class GridBase;

/// Draws its children (and an optional foreign target) through its grid while the grid is
/// active, and like a plain node otherwise. Main thread only.
class NodeGrid : public Node {
 public:
  static NodeGrid* create();
  static NodeGrid* create(const Rect& rect);
  ~NodeGrid() override;

  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;

  /// Retained; drawn before the children but not a child. May be null.
  void setTarget(Node* target);
  Node* getTarget() const { return target_; }
  /// Retained; may be null.
  void setGrid(GridBase* grid);
  GridBase* getGrid() const { return grid_; }
  const Rect& getGridRect() const { return gridRect_; }
  void setGridRect(const Rect& rect) { gridRect_ = rect; }

 protected:
  NodeGrid() = default;

 private:
  void onGridBeginDraw();
  void onGridEndDraw();

  Node* target_ = nullptr;
  GridBase* grid_ = nullptr;
  GroupCommand groupCommand_;
  CustomCommand gridBeginCommand_;
  CustomCommand gridEndCommand_;
  Rect gridRect_;
};

}  // namespace ge
