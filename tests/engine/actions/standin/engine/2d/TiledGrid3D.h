#pragma once
// Test stand-in: tiles laid out as the real tiled grid lays them out (tile x * height + y,
// corners bl, br, tl, tr over the grid rectangle).
#include <vector>

#include "engine/2d/GridBase.h"

namespace ge {

class TiledGrid3D : public GridBase {
 public:
  static TiledGrid3D* create(const Size& gridSize, const Rect& rect) {
    auto* g = new TiledGrid3D();
    g->setUp(gridSize, rect);
    const int w = static_cast<int>(gridSize.width), h = static_cast<int>(gridSize.height);
    g->vertices_.resize(w * h);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const float x1 = x * g->step_.x + g->gridRect_.origin.x;
        const float y1 = y * g->step_.y + g->gridRect_.origin.y;
        const float x2 = x1 + g->step_.x, y2 = y1 + g->step_.y;
        g->vertices_[x * h + y] = {Vec3(x1, y1, 0), Vec3(x2, y1, 0), Vec3(x1, y2, 0),
                                   Vec3(x2, y2, 0)};
      }
    g->originalVertices_ = g->vertices_;
    g->autorelease();
    return g;
  }
  Quad3 getTile(const Vec2& pos) const { return vertices_[index(pos)]; }
  Quad3 getOriginalTile(const Vec2& pos) const { return originalVertices_[index(pos)]; }
  void setTile(const Vec2& pos, const Quad3& q) { vertices_[index(pos)] = q; }
  void reuse() override {
    if (reuseGrid_ > 0) {
      originalVertices_ = vertices_;
      --reuseGrid_;
    }
  }

 private:
  int index(const Vec2& pos) const { return static_cast<int>(gridSize_.height * pos.x + pos.y); }
  std::vector<Quad3> vertices_, originalVertices_;
};

}  // namespace ge
