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
  /// @return the grid autoreleased, or null (no memory, no GL frame buffer, or a size
  ///   beyond the 16-bit index limit of the kind).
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

  void set2DProjection();
  void beforeDraw();
  void afterDraw(Node* target);

 protected:
  GridBase() = default;
  /// Largest number of mesh vertices a kind can index with 16 bits.
  virtual bool fitsIndexLimit(const Size& gridSize) const;
  /// Whole cells along a side of the grid: its size truncated, none below 1.
  static int cellsAlong(float side);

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
