#pragma once
#include <cstddef>
#include "engine/2d/GridBase.h"
#include "engine/2d/Quad3.h"

namespace ge {

/// A grid of independent tiles that are moved, shrunk or removed one by one. At most
/// 16,384 tiles (16-bit indices).
class TiledGrid3D : public GridBase {
 public:
  static TiledGrid3D* create(const Size& gridSize);
  static TiledGrid3D* create(const Size& gridSize, const Rect& rect);
  static TiledGrid3D* create(const Size& gridSize, Texture2D* texture, bool flipped);
  static TiledGrid3D* create(const Size& gridSize, Texture2D* texture, bool flipped,
                             const Rect& rect);
  ~TiledGrid3D() override;

  void blit() override;
  void reuse() override;
  void calculateVertexPoints() override;

  /// Positions are meant to lie inside the grid; one that falls outside the tiles reads as
  /// a zero tile and is not written.
  Quad3 getTile(const Vec2& pos) const;
  Quad3 getOriginalTile(const Vec2& pos) const;
  void setTile(const Vec2& pos, const Quad3& coords);
  const unsigned short* getIndices() const { return indices_; }

 protected:
  TiledGrid3D() = default;
  bool fitsIndexLimit(const Size& gridSize) const override;

 private:
  void freeArrays();
  /// The float index of pos into the tile arrays, or -1 when it falls outside them.
  int tileIndex(const Vec2& pos) const;

  size_t tileCount_ = 0;  // of the arrays below
  float* texCoordinates_ = nullptr;
  float* vertices_ = nullptr;
  float* originalVertices_ = nullptr;
  unsigned short* indices_ = nullptr;
};

}  // namespace ge
