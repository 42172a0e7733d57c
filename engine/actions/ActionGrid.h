#pragma once

#include "engine/actions/ActionInstant.h"
#include "engine/actions/ActionInterval.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/math/Rect.h"

namespace ge {

class Grid3D;
class GridBase;
class NodeGrid;
class TiledGrid3D;
struct Quad3;

/// An interval action that animates the picture of a NodeGrid instead of its transform.
/// Its start installs a fresh grid of the action's kind and size on the NodeGrid (switching
/// an active one off), or, while the installed grid's reuse count is positive, keeps that
/// grid. The grid stays active after the action ends, until a StopGrid or the next grid
/// action. Runs only on a NodeGrid. Main thread only.
class GridAction : public ActionInterval {
 public:
  bool initWithDuration(float duration, const Size& gridSize);
  using ActionInterval::initWithDuration;
  GridAction* clone() const override { return nullptr; }
  /// A ReverseTime over a clone of this action.
  ActionInterval* reverse() const override;
  void startWithTarget(Node* target) override;
  /// A new autoreleased grid for this action, or null.
  virtual GridBase* getGrid();
  void cacheTargetAsGridNode(Node* node);
  const Size& getGridSize() const { return gridSize_; }

 protected:
  GridAction() = default;
  Size gridSize_;
  NodeGrid* gridNodeTarget_ = nullptr;  // not retained
};

/// A grid action on a Grid3D: shared vertices moved point by point.
class Grid3DAction : public GridAction {
 public:
  GridBase* getGrid() override;
  /// The vertices of the target's Grid3D; pos: column and row of the vertex. Without such
  /// a grid (not started, not a NodeGrid, a refused size) they read zero and write nothing.
  Vec3 getVertex(const Vec2& pos) const;
  Vec3 getOriginalVertex(const Vec2& pos) const;
  void setVertex(const Vec2& pos, const Vec3& vertex);
  Rect getGridRect() const;

 protected:
  Grid3DAction() = default;
  /// The target's grid when it is a Grid3D, else null.
  Grid3D* grid3D() const;
};

/// A grid action on a TiledGrid3D: separate tiles moved as wholes or corner by corner.
class TiledGrid3DAction : public GridAction {
 public:
  GridBase* getGrid() override;
  /// The tiles of the target's TiledGrid3D; pos: column and row of the tile. Without such
  /// a grid (not started, not a NodeGrid, a refused size) they read zero tiles and write
  /// nothing.
  Quad3 getTile(const Vec2& pos) const;
  Quad3 getOriginalTile(const Vec2& pos) const;
  void setTile(const Vec2& pos, const Quad3& coords);

 protected:
  TiledGrid3DAction() = default;
  /// The target's grid when it is a TiledGrid3D, else null.
  TiledGrid3D* tiledGrid() const;
  /// The whole columns and rows of the action's grid size, which the effects walk: a
  /// fractional side has no part tile. 0 x 0 (and false) without a tiled grid on the
  /// target or for a size no tiled grid can index.
  bool wholeTiles(int* columns, int* rows) const;
};

/// Wrappers that hand a rate value to the wrapped action's amplitude rate (which the
/// interval actions ignore) and drive it with their own progress.
#define GE_AMPLITUDE_CLASS(NAME)                                           \
  class NAME : public ActionInterval {                                     \
   public:                                                                 \
    static NAME* create(Action* action, float duration);                   \
    ~NAME() override;                                                      \
    bool initWithAction(Action* action, float duration);                   \
    float getRate() const { return rate_; }                                \
    void setRate(float rate) { rate_ = rate; }                             \
    NAME* clone() const override;                                          \
    NAME* reverse() const override;                                        \
    void startWithTarget(Node* target) override;                           \
    void update(float time) override;                                      \
    /** The value last handed to the wrapped action (for tests). */        \
    float TEST_lastRate() const { return lastRate_; }                      \
                                                                           \
   protected:                                                              \
    NAME() = default;                                                      \
    float rate_ = 1.0f;                                                    \
    ActionInterval* other_ = nullptr;                                      \
    float lastRate_ = 0.0f;                                                \
  };

GE_AMPLITUDE_CLASS(AccelDeccelAmplitude)
GE_AMPLITUDE_CLASS(AccelAmplitude)
GE_AMPLITUDE_CLASS(DeccelAmplitude)
#undef GE_AMPLITUDE_CLASS

/// Switches the target NodeGrid's active grid off, restoring the director's projection.
class StopGrid : public ActionInstant {
 public:
  static StopGrid* create();
  void startWithTarget(Node* target) override;
  StopGrid* clone() const override;
  StopGrid* reverse() const override;

 protected:
  StopGrid() = default;
  NodeGrid* gridNodeTarget_ = nullptr;
};

/// Lets the next `times` grid actions on an active grid start from its current shape.
class ReuseGrid : public ActionInstant {
 public:
  static ReuseGrid* create(int times);
  bool initWithTimes(int times);
  void startWithTarget(Node* target) override;
  ReuseGrid* clone() const override;
  ReuseGrid* reverse() const override;

 protected:
  ReuseGrid() = default;
  NodeGrid* gridNodeTarget_ = nullptr;
  int times_ = 0;
};

}  // namespace ge
