/*
 * Runs effects that draw a NodeGrid through a deformable grid. Starting a grid action builds a
 * grid through the virtual getGrid and either installs it on the node or, while the node's reuse
 * count is positive, leaves the present one in place. The vertex and tile accessors then work on
 * whatever grid the node holds. The amplitude wrappers drive another action while varying its
 * strength, and two instant actions switch the grid off or raise the reuse count for grid actions
 * started later.
 */
#include "engine/actions/ActionGrid.h"

#include <cmath>
#include <new>

#include "engine/2d/Grid3D.h"
#include "engine/2d/NodeGrid.h"
#include "engine/2d/TiledGrid3D.h"
#include "engine/actions/ActionComposite.h"

namespace ge {

// ---- GridAction -----------------------------------------------------------------------------

bool GridAction::initWithDuration(float duration, const Size& gridSize) {
  if (!ActionInterval::initWithDuration(duration)) return false;
  gridSize_ = gridSize;
  return true;
}

ActionInterval* GridAction::reverse() const {
  // The abstract grid actions have no clone, and so no reverse.
  GridAction* copy = clone();
  // ReverseTime stores the action it is given, so handing it a copy keeps this action free to run
  // on its own.
  return copy ? ReverseTime::create(copy) : nullptr;
}

void GridAction::cacheTargetAsGridNode(Node* node) {
  // Replaces any earlier target, with null for a node of another type, and takes no reference.
  gridNodeTarget_ = dynamic_cast<NodeGrid*>(node);
}

GridBase* GridAction::getGrid() { return nullptr; }

void GridAction::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  cacheTargetAsGridNode(target);
  if (!gridNodeTarget_) return;  // not a NodeGrid: nothing to draw through
  // Must follow cacheTargetAsGridNode, because the overrides of getGrid read gridNodeTarget_.
  GridBase* newGrid = getGrid();
  GridBase* targetGrid = gridNodeTarget_->getGrid();
  // A positive reuse count keeps the node's present grid, whatever its size. reuse() is called
  // just when that grid is active and has exactly this action's size: a 15 x 10 action calls it on
  // a 15 x 10 grid, but not on a 16 x 12 one.
  if (targetGrid && targetGrid->getReuseGrid() > 0) {
    if (targetGrid->isActive() && targetGrid->getGridSize().width == gridSize_.width &&
        targetGrid->getGridSize().height == gridSize_.height) {
      targetGrid->reuse();
    }
    return;  // newGrid goes with the autorelease pool
  }
  if (targetGrid && targetGrid->isActive()) targetGrid->setActive(false);
  // The grid is attached first and activated second. A null grid is passed on too, so a refused
  // size does not leave the old grid behind.
  gridNodeTarget_->setGrid(newGrid);
  if (newGrid) newGrid->setActive(true);
}

// ---- Grid3DAction ---------------------------------------------------------------------------

// A refused grid size leaves the target without a grid, and a reused grid may be of the
// other kind: the accessors then read zeros and write nothing.
Grid3D* Grid3DAction::grid3D() const {
  // Looked up on each call and not cached, since the node's grid can be replaced while this action
  // runs.
  return gridNodeTarget_ ? dynamic_cast<Grid3D*>(gridNodeTarget_->getGrid()) : nullptr;
}

GridBase* Grid3DAction::getGrid() {
  if (!gridNodeTarget_) return nullptr;
  return Grid3D::create(gridSize_, gridNodeTarget_->getGridRect());
}

Vec3 Grid3DAction::getVertex(const Vec2& pos) const {
  Grid3D* grid = grid3D();
  return grid ? grid->getVertex(pos) : Vec3();
}

Vec3 Grid3DAction::getOriginalVertex(const Vec2& pos) const {
  Grid3D* grid = grid3D();
  return grid ? grid->getOriginalVertex(pos) : Vec3();
}

void Grid3DAction::setVertex(const Vec2& pos, const Vec3& vertex) {
  if (Grid3D* grid = grid3D()) grid->setVertex(pos, vertex);
}

Rect Grid3DAction::getGridRect() const {
  Grid3D* grid = grid3D();
  return grid ? grid->getGridRect() : Rect();
}

// ---- TiledGrid3DAction ----------------------------------------------------------------------

TiledGrid3D* TiledGrid3DAction::tiledGrid() const {
  return gridNodeTarget_ ? dynamic_cast<TiledGrid3D*>(gridNodeTarget_->getGrid()) : nullptr;
}

// Turns the grid size into whole tile counts, or fails when the node has no tiled grid or the size
// is too large. The size test is a negated <=, so a NaN side fails too.
bool TiledGrid3DAction::wholeTiles(int* columns, int* rows) const {
  *columns = *rows = 0;
  // Sides a tiled grid cannot index have no int conversion either.
  if (tiledGrid() == nullptr || !(gridSize_.width <= 65536 && gridSize_.height <= 65536))
    return false;
  const int w = GridBase::cellsAlong(gridSize_.width), h = GridBase::cellsAlong(gridSize_.height);
  // 128 x 128 tiles give 65536 and pass; 129 x 128 give 66048 and fail. The product is taken in
  // long long because two sides of 65536 would overflow a 32-bit int.
  if (static_cast<long long>(w) * h * 4 > 65536) return false;
  *columns = w;
  *rows = h;
  // Callers should go by the result, not the counts: 0 by 5 returns false with *rows already set
  // to 5.
  return w > 0 && h > 0;
}

GridBase* TiledGrid3DAction::getGrid() {
  if (!gridNodeTarget_) return nullptr;
  return TiledGrid3D::create(gridSize_, gridNodeTarget_->getGridRect());
}

Quad3 TiledGrid3DAction::getTile(const Vec2& pos) const {
  TiledGrid3D* grid = tiledGrid();
  return grid ? grid->getTile(pos) : Quad3{};
}

Quad3 TiledGrid3DAction::getOriginalTile(const Vec2& pos) const {
  TiledGrid3D* grid = tiledGrid();
  return grid ? grid->getOriginalTile(pos) : Quad3{};
}

void TiledGrid3DAction::setTile(const Vec2& pos, const Quad3& coords) {
  if (TiledGrid3D* grid = tiledGrid()) grid->setTile(pos, coords);
}

// ---- Amplitude wrappers ---------------------------------------------------------------------

#define GE_AMPLITUDE_COMMON(NAME)                                         \
  NAME* NAME::create(Action* action, float duration) {                    \
    NAME* ret = new (std::nothrow) NAME();                                \
    if (ret && ret->initWithAction(action, duration)) {                   \
      ret->autorelease();                                                 \
      return ret;                                                         \
    }                                                                     \
    if (ret) ret->release();                                              \
    return nullptr;                                                       \
  }                                                                       \
  NAME::~NAME() {                                                         \
    if (other_) other_->release();                                        \
  }                                                                       \
  bool NAME::initWithAction(Action* action, float duration) {             \
    /* Only an interval action has an amplitude rate to hand on. */       \
    auto* interval = dynamic_cast<ActionInterval*>(action);               \
    if (!interval || !ActionInterval::initWithDuration(duration)) return false; \
    rate_ = 1.0f;                                                         \
    interval->retain();                                                   \
    other_ = interval;                                                    \
    return true;                                                          \
  }                                                                       \
  NAME* NAME::clone() const { return create(other_->clone(), duration_); } \
  NAME* NAME::reverse() const { return create(other_->reverse(), duration_); } \
  void NAME::startWithTarget(Node* target) {                              \
    ActionInterval::startWithTarget(target);                              \
    other_->startWithTarget(target);                                      \
  }

// Each wrapper retains the action it drives and feeds it its own time fraction, so the wrapped
// action spans the wrapper's duration whatever its own is. A null or non-interval action makes
// create return null, and so does reversing a wrapped action that has no reverse. The initial
// rate_ of 1 makes the ramps below linear.
GE_AMPLITUDE_COMMON(AccelDeccelAmplitude)
GE_AMPLITUDE_COMMON(AccelAmplitude)
GE_AMPLITUDE_COMMON(DeccelAmplitude)
#undef GE_AMPLITUDE_COMMON

void AccelDeccelAmplitude::update(float time) {
  // A triangle over the run: time 0.25 gives 0.5, time 0.5 gives 1, and time 0.75 gives 1.5,
  // folded back to 0.5. With rate_ 2 both 0.5 values become 0.25.
  float f = time * 2;
  if (f > 1) f = 1 - (f - 1);
  lastRate_ = powf(f, rate_);
  // Set before the update call, so that the effect computes this step with the new amplitude.
  other_->setAmplitudeRate(lastRate_);
  // Driven like its two sisters, so that the wrapped effect runs at all.
  other_->update(time);
}

void AccelAmplitude::update(float time) {
  // Rises from 0 to 1: at time 0.5 a rate_ of 2 gives 0.25.
  lastRate_ = powf(time, rate_);
  other_->setAmplitudeRate(lastRate_);
  other_->update(time);
}

void DeccelAmplitude::update(float time) {
  // Falls from 1 to 0: at time 0.25 a rate_ of 2 gives 0.75 * 0.75 = 0.5625.
  lastRate_ = powf(1 - time, rate_);
  other_->setAmplitudeRate(lastRate_);
  other_->update(time);
}

// ---- StopGrid and ReuseGrid -----------------------------------------------------------------

StopGrid* StopGrid::create() {
  StopGrid* ret = new (std::nothrow) StopGrid();
  if (ret) ret->autorelease();
  return ret;
}

void StopGrid::startWithTarget(Node* target) {
  ActionInstant::startWithTarget(target);
  gridNodeTarget_ = dynamic_cast<NodeGrid*>(target);
  if (!gridNodeTarget_) return;
  GridBase* grid = gridNodeTarget_->getGrid();
  // The grid is switched off but stays attached to the node.
  if (grid && grid->isActive()) grid->setActive(false);
}

StopGrid* StopGrid::clone() const { return create(); }
// The reverse stops the grid as well; it does not switch it back on.
StopGrid* StopGrid::reverse() const { return create(); }

ReuseGrid* ReuseGrid::create(int times) {
  ReuseGrid* ret = new (std::nothrow) ReuseGrid();
  if (ret && ret->initWithTimes(times)) {
    ret->autorelease();
    return ret;
  }
  if (ret) ret->release();
  return nullptr;
}

bool ReuseGrid::initWithTimes(int times) {
  times_ = times;
  return true;
}

void ReuseGrid::startWithTarget(Node* target) {
  ActionInstant::startWithTarget(target);
  gridNodeTarget_ = dynamic_cast<NodeGrid*>(target);
  if (!gridNodeTarget_) return;
  GridBase* grid = gridNodeTarget_->getGrid();
  // Adds to the count instead of setting it: 1 still pending plus times_ 2 makes 3.
  // GridAction::startWithTarget checks this count. An inactive grid is left alone.
  if (grid && grid->isActive()) grid->setReuseGrid(grid->getReuseGrid() + times_);
}

ReuseGrid* ReuseGrid::clone() const { return create(times_); }
// Reversing adds the same count again and does not take it back.
ReuseGrid* ReuseGrid::reverse() const { return create(times_); }

}  // namespace ge
