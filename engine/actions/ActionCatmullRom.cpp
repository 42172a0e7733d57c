/*
 * Moves a node along a cardinal spline through control points, giving each segment an equal share
 * of the duration. An update picks the segment from the progress, evaluates the curve and hands
 * the result to the virtual updatePosition, where the relative variants add the start position.
 * previousPosition_ records where the action last put the node, so a move by someone else shows up
 * as a difference.
 */
#include "engine/actions/ActionCatmullRom.h"

#include <new>

#include "engine/2d/Node.h"

namespace ge {

// ---- CardinalSplineTo ----------------------------------------------------------------

CardinalSplineTo* CardinalSplineTo::create(float duration, PointArray* points, float tension) {
  CardinalSplineTo* ret = new (std::nothrow) CardinalSplineTo();
  if (!ret) return nullptr;
  ret->initWithDuration(duration, points, tension);
  ret->autorelease();
  return ret;
}

bool CardinalSplineTo::initWithDuration(float duration, PointArray* points, float tension) {
  ActionInterval::initWithDuration(duration);
  setPoints(points);
  tension_ = tension;
  return true;
}

void CardinalSplineTo::setPoints(PointArray* points) {
  if (points) points->retain();
  if (points_) points_->release();
  points_ = points;
}

CardinalSplineTo::~CardinalSplineTo() {
  if (points_) points_->release();
  points_ = nullptr;
}

CardinalSplineTo* CardinalSplineTo::clone() const { return create(duration_, points_->clone(), tension_); }

CardinalSplineTo* CardinalSplineTo::reverse() const { return create(duration_, points_->reverse(), tension_); }

void CardinalSplineTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  // The share of one segment: 5 points make 4 segments of 0.25 each. The list must be set by now.
  // A single point makes this a division by 0, but update treats that count separately and does
  // not use the result.
  deltaT_ = 1.0f / static_cast<float>(points_->count() - 1);
  previousPosition_ = target->getPosition();
  accumulatedDiff_ = Vec2::ZERO;
}

void CardinalSplineTo::update(float time) {
  if (!target_ || points_->count() == 0) return;
  ssize_t p;
  float lt;
  if (points_->count() == 1) {
    // One point: no segment to walk; the node sits on it.
    p = 0;
    lt = 0;
  } else if (time == 1.0f) {
    p = points_->count() - 1;
    lt = 1;
  } else {
    // With 5 points, 0.6 / 0.25 truncates to segment 2, and lt becomes (0.6 - 0.5) / 0.25 = 0.4 of
    // the way through it.
    p = static_cast<ssize_t>(time / deltaT_);
    lt = (time - deltaT_ * static_cast<float>(p)) / deltaT_;
  }
  // The indices run past the ends of the list, -1 in the first segment, count and count + 1 at
  // progress 1, so the look-up has to accept them.
  Vec2 pp0 = points_->getControlPointAtIndex(p - 1);
  Vec2 pp1 = points_->getControlPointAtIndex(p + 0);
  Vec2 pp2 = points_->getControlPointAtIndex(p + 1);
  Vec2 pp3 = points_->getControlPointAtIndex(p + 2);
  Vec2 newPos = geCardinalSplineAt(pp0, pp1, pp2, pp3, tension_, lt);

  // What others moved the node by is gathered; it is added only in a frame in which
  // something else moved the node.
  Vec2 diff = target_->getPosition() - previousPosition_;
  if (diff.x != 0 || diff.y != 0) {
    accumulatedDiff_ += diff;
    newPos += accumulatedDiff_;
  }
  updatePosition(newPos);
}

void CardinalSplineTo::updatePosition(const Vec2& newPos) {
  target_->setPosition(newPos);
  // Must be the position actually set on the node, or the next update would take the action's own
  // move for a foreign one.
  previousPosition_ = newPos;
}

// ---- CardinalSplineBy ----------------------------------------------------------------

CardinalSplineBy* CardinalSplineBy::create(float duration, PointArray* points, float tension) {
  CardinalSplineBy* ret = new (std::nothrow) CardinalSplineBy();
  if (!ret) return nullptr;
  ret->initWithDuration(duration, points, tension);
  ret->autorelease();
  return ret;
}

CardinalSplineBy* CardinalSplineBy::clone() const { return create(duration_, points_->clone(), tension_); }

namespace {
// The path of offsets that leads back along the same curve.
PointArray* reverseRelative(const PointArray* points) {
  // Turns the offsets into steps between neighbours, on a copy so that the action's own list stays
  // intact: x offsets 0, 10, 30 become 0, 10, 20.
  PointArray* copy = points->clone();
  Vec2 p = copy->getControlPointAtIndex(0);
  for (ssize_t i = 1; i < copy->count(); ++i) {
    Vec2 current = copy->getControlPointAtIndex(i);
    copy->replaceControlPoint(current - p, i);
    p = current;
  }
  // Backwards the steps read 20, 10, 0. The former first point then moves to the front, negated,
  // which gives 0, 20, 10.
  PointArray* rev = copy->reverse();
  p = rev->getControlPointAtIndex(rev->count() - 1);
  rev->removeControlPointAtIndex(rev->count() - 1);
  p = -p;
  rev->insertControlPoint(p, 0);
  // Sums the negated steps into offsets again: 0, -20, -30, leading from the old end at 30 through
  // 10 to 0.
  for (ssize_t i = 1; i < rev->count(); ++i) {
    Vec2 current = -rev->getControlPointAtIndex(i);
    Vec2 abs = current + p;
    rev->replaceControlPoint(abs, i);
    p = abs;
  }
  return rev;
}
}  // namespace

// Relative points cannot simply be listed backwards: the reverse begins where the forward run
// ended, so the offsets are rebuilt from there.
CardinalSplineBy* CardinalSplineBy::reverse() const { return create(duration_, reverseRelative(points_), tension_); }

void CardinalSplineBy::startWithTarget(Node* target) {
  CardinalSplineTo::startWithTarget(target);
  startPosition_ = target->getPosition();
}

void CardinalSplineBy::updatePosition(const Vec2& newPos) {
  // newPos is an offset here. previousPosition_ has to hold the absolute sum, because update
  // compares it with the node's position.
  Vec2 p = newPos + startPosition_;
  target_->setPosition(p);
  previousPosition_ = p;
}

// ---- Catmull-Rom ---------------------------------------------------------------------

CatmullRomTo* CatmullRomTo::create(float dt, PointArray* points) {
  CatmullRomTo* ret = new (std::nothrow) CatmullRomTo();
  if (!ret) return nullptr;
  ret->initWithDuration(dt, points);
  ret->autorelease();
  return ret;
}

bool CatmullRomTo::initWithDuration(float dt, PointArray* points) {
  return CardinalSplineTo::initWithDuration(dt, points, 0.5f);
}

CatmullRomTo* CatmullRomTo::clone() const { return create(duration_, points_->clone()); }
CatmullRomTo* CatmullRomTo::reverse() const { return create(duration_, points_->reverse()); }

CatmullRomBy* CatmullRomBy::create(float dt, PointArray* points) {
  CatmullRomBy* ret = new (std::nothrow) CatmullRomBy();
  if (!ret) return nullptr;
  ret->initWithDuration(dt, points);
  ret->autorelease();
  return ret;
}

bool CatmullRomBy::initWithDuration(float dt, PointArray* points) {
  return CardinalSplineTo::initWithDuration(dt, points, 0.5f);
}

CatmullRomBy* CatmullRomBy::clone() const { return create(duration_, points_->clone()); }
CatmullRomBy* CatmullRomBy::reverse() const { return create(duration_, reverseRelative(points_)); }

}  // namespace ge
