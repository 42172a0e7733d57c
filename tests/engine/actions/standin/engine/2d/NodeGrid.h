#pragma once
// Test stand-in: a node holding a grid, a target and a grid rectangle; it draws as a
// plain node.
#include "engine/2d/GridBase.h"
#include "engine/2d/Node.h"

namespace ge {

class NodeGrid : public Node {
 public:
  static NodeGrid* create() {
    auto* n = new NodeGrid();
    n->init();
    n->autorelease();
    return n;
  }
  static NodeGrid* create(const Rect& rect) {
    NodeGrid* n = create();
    n->gridRect_ = rect;
    return n;
  }
  ~NodeGrid() override {
    setGrid(nullptr);
    setTarget(nullptr);
  }
  GridBase* getGrid() const { return grid_; }
  void setGrid(GridBase* grid) {
    if (grid) grid->retain();
    if (grid_) grid_->release();
    grid_ = grid;
  }
  Node* getTarget() const { return target_; }
  void setTarget(Node* target) {
    if (target) target->retain();
    if (target_) target_->release();
    target_ = target;
  }
  const Rect& getGridRect() const { return gridRect_; }
  void setGridRect(const Rect& rect) { gridRect_ = rect; }

 private:
  GridBase* grid_ = nullptr;
  Node* target_ = nullptr;
  Rect gridRect_;
};

}  // namespace ge
