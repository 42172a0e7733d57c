#pragma once
#include <cstddef>
#include "engine/2d/GridBase.h"
#include "engine/math/Vec3.h"

namespace ge {

/// A grid of shared vertices, deformed point by point. At most 65,536 vertices.
class Grid3D : public GridBase {
 public:
  static Grid3D* create(const Size& gridSize);
  static Grid3D* create(const Size& gridSize, const Rect& rect);
  static Grid3D* create(const Size& gridSize, Texture2D* texture, bool flipped);
  static Grid3D* create(const Size& gridSize, Texture2D* texture, bool flipped, const Rect& rect);
  ~Grid3D() override;

  void beforeBlit() override;
  void afterBlit() override;
  void blit() override;
  void reuse() override;
  void calculateVertexPoints() override;

  /// Positions are meant to lie inside the grid (0..width, 0..height); one that falls
  /// outside the vertices reads as zero and is not written.
  Vec3 getVertex(const Vec2& pos) const;
  Vec3 getOriginalVertex(const Vec2& pos) const;
  void setVertex(const Vec2& pos, const Vec3& vertex);
  void setNeedDepthTestForBlit(bool need) { needDepthTestForBlit_ = need; }
  bool getNeedDepthTestForBlit() const { return needDepthTestForBlit_; }
  const unsigned short* getIndices() const { return indices_; }
  const float* getTexCoordinates() const { return texCoordinates_; }

 protected:
  Grid3D() = default;
  bool fitsIndexLimit(const Size& gridSize) const override;

 private:
  void freeArrays();
  /// The float index of pos into the vertex arrays, or -1 when it falls outside them.
  int vertexIndex(const Vec2& pos) const;

  size_t vertexCount_ = 0;  // of the arrays below
  float* texCoordinates_ = nullptr;
  float* vertices_ = nullptr;
  float* originalVertices_ = nullptr;
  unsigned short* indices_ = nullptr;
  bool needDepthTestForBlit_ = false;
  bool oldDepthTestValue_ = false;
  bool oldDepthWriteValue_ = false;
};

}  // namespace ge
