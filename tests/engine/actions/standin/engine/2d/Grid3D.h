/*
 * Spreads the corners of a flat mesh evenly over the grid rectangle's size and lets actions move
 * them by grid position, while a second copy keeps their starting places. The step that spaces
 * them comes from setUp(), so create() calls that first.
 */
#pragma once
// Test stand-in: a grid of shared vertices (x * (height + 1) + y).
#include <vector>

#include "engine/2d/GridBase.h"

namespace ge {

class Grid3D : public GridBase {
 public:
  static Grid3D* create(const Size& gridSize, const Rect& rect) {
    auto* g = new Grid3D();
    g->setUp(gridSize, rect);
    const int w = static_cast<int>(gridSize.width), h = static_cast<int>(gridSize.height);
    // Corners outnumber cells by one each way: a 4 x 3 grid needs 5 * 4 = 20.
    g->vertices_.resize((w + 1) * (h + 1));
    for (int x = 0; x <= w; ++x)
      for (int y = 0; y <= h; ++y)
        g->vertices_[x * (h + 1) + y] = Vec3(x * g->step_.x, y * g->step_.y, 0);
    g->originalVertices_ = g->vertices_;
    g->autorelease();
    return g;
  }
  Vec3 getVertex(const Vec2& pos) const { return vertices_[index(pos)]; }
  Vec3 getOriginalVertex(const Vec2& pos) const { return originalVertices_[index(pos)]; }
  void setVertex(const Vec2& pos, const Vec3& v) { vertices_[index(pos)] = v; }

 private:
  int index(const Vec2& pos) const {
    return static_cast<int>((gridSize_.height + 1) * pos.x + pos.y);
  }
  std::vector<Vec3> vertices_, originalVertices_;
};

}  // namespace ge
