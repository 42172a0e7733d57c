#pragma once
#include "engine/base/Ref.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {

class Grabber;
class GLProgram;
class Node;
class Texture2D;

/// Captures what its host node draws into a texture and draws it back as a mesh that
/// grid actions deform. Main thread only, GL context current.
class GridBase : public Ref {
 public:
  /// @return the grid autoreleased, or null (no memory, no GL frame buffer, or, for the
  ///   mesh kinds, a size beyond their 16-bit index limit or not a number). The plain
  ///   grid takes any size: it captures and draws nothing.
  static GridBase* create(const Size& gridSize);
  static GridBase* create(const Size& gridSize, Texture2D* texture, bool flipped);
  ~GridBase() override;

  virtual void beforeBlit() {}
  virtual void afterBlit() {}
  virtual void blit() {}
  virtual void reuse() {}
  virtual void calculateVertexPoints() {}

  bool initWithSize(const Size& gridSize);
  bool initWithSize(const Size& gridSize, const Rect& rect);
  bool initWithSize(const Size& gridSize, Texture2D* texture, bool flipped);
  bool initWithSize(const Size& gridSize, Texture2D* texture, bool flipped, const Rect& rect);

  bool isActive() const { return active_; }
  void setActive(bool active);
  bool isTextureFlipped() const { return textureFlipped_; }
  void setTextureFlipped(bool flipped);
  const Size& getGridSize() const { return gridSize_; }
  const Vec2& getStep() const { return step_; }
  const Rect& getGridRect() const { return gridRect_; }
  void setGridRect(const Rect& rect) { gridRect_ = rect; }
  int getReuseGrid() const { return reuseGrid_; }
  void setReuseGrid(int reuseGrid) { reuseGrid_ = reuseGrid; }
  Texture2D* getTexture() const { return texture_; }
  /// Whole cells along a side of a grid: the side truncated, none below 1 or for NaN. The
  /// side must not exceed 65536.
  static int cellsAlong(float side);

  void set2DProjection();
  void beforeDraw();
  void afterDraw(Node* target);

 protected:
  GridBase() = default;
  /// Whether the mesh of a kind can index the size with 16 bits; any size for the plain grid.
  virtual bool fitsIndexLimit(const Size& gridSize) const;
  /// Both sides at most 65536 (false for NaN): the first check of the mesh kinds.
  static bool sidesFitIndexLimit(const Size& gridSize);

  bool active_ = false;
  int reuseGrid_ = 0;
  Size gridSize_;
  Texture2D* texture_ = nullptr;
  Vec2 step_;
  Grabber* grabber_ = nullptr;
  bool textureFlipped_ = false;
  GLProgram* shaderProgram_ = nullptr;
  int directorProjection_ = 1;
  Rect gridRect_;
};

}  // namespace ge
