#include "engine/actions/ActionCatmullRom.h"

#include <algorithm>
#include <new>

#include "engine/2d/Node.h"

namespace ge {

// ---- PointArray ----------------------------------------------------------------------

PointArray::PointArray() : controlPoints_(new std::vector<Vec2*>()) {}

PointArray::~PointArray() {
  freePoints();
  delete controlPoints_;
}

void PointArray::freePoints() {
  for (Vec2* p : *controlPoints_) delete p;
  controlPoints_->clear();
}

PointArray* PointArray::create(ssize_t capacity) {
  PointArray* ret = new (std::nothrow) PointArray();
  if (!ret) return nullptr;
  ret->initWithCapacity(capacity);
  ret->autorelease();
  return ret;
}

bool PointArray::initWithCapacity(ssize_t) {
  setControlPoints(new std::vector<Vec2*>());
  return true;
}

void PointArray::setControlPoints(std::vector<Vec2*>* controlPoints) {
  if (controlPoints == controlPoints_) return;
  freePoints();
  delete controlPoints_;
  controlPoints_ = controlPoints;
}

void PointArray::addControlPoint(const Vec2& controlPoint) {
  controlPoints_->push_back(new Vec2(controlPoint));
}

void PointArray::insertControlPoint(const Vec2& controlPoint, ssize_t index) {
  controlPoints_->insert(controlPoints_->begin() + index, new Vec2(controlPoint));
}

void PointArray::replaceControlPoint(const Vec2& controlPoint, ssize_t index) {
  *controlPoints_->at(static_cast<size_t>(index)) = controlPoint;
}

void PointArray::removeControlPointAtIndex(ssize_t index) {
  auto it = controlPoints_->begin() + index;
  delete *it;
  controlPoints_->erase(it);
}

Vec2 PointArray::getControlPointAtIndex(ssize_t index) const {
  if (controlPoints_->empty()) return Vec2::ZERO;
  ssize_t last = static_cast<ssize_t>(controlPoints_->size()) - 1;
  index = std::min(last, std::max(index, static_cast<ssize_t>(0)));
  return *controlPoints_->at(static_cast<size_t>(index));
}

ssize_t PointArray::count() const { return static_cast<ssize_t>(controlPoints_->size()); }

PointArray* PointArray::reverse() const {
  auto* points = new std::vector<Vec2*>();
  points->reserve(controlPoints_->size());
  for (auto it = controlPoints_->rbegin(); it != controlPoints_->rend(); ++it) points->push_back(new Vec2(**it));
  PointArray* ret = create(0);
  ret->setControlPoints(points);
  return ret;
}

void PointArray::reverseInline() {
  size_t n = controlPoints_->size();
  for (size_t i = 0; i < n / 2; ++i) std::swap(*(*controlPoints_)[i], *(*controlPoints_)[n - 1 - i]);
}

PointArray* PointArray::clone() const {
  auto* points = new std::vector<Vec2*>();
  points->reserve(controlPoints_->size());
  for (const Vec2* p : *controlPoints_) points->push_back(new Vec2(*p));
  PointArray* ret = create(0);
  ret->setControlPoints(points);
  return ret;
}

// ---- Spline segment ------------------------------------------------------------------

Vec2 geCardinalSplineAt(const Vec2& p0, const Vec2& p1, const Vec2& p2, const Vec2& p3, float tension,
                        float t) {
  float t2 = t * t;
  float t3 = t2 * t;
  float s = (1 - tension) / 2;
  float b1 = s * ((-t3 + (2 * t2)) - t);
  float b2 = s * (-t3 + t2) + (2 * t3 - 3 * t2 + 1);
  float b3 = s * (t3 - 2 * t2 + t) + (-2 * t3 + 3 * t2);
  float b4 = s * (t3 - t2);
  float x = p0.x * b1 + p1.x * b2 + p2.x * b3 + p3.x * b4;
  float y = p0.y * b1 + p1.y * b2 + p2.y * b3 + p3.y * b4;
  return Vec2(x, y);
}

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
    p = static_cast<ssize_t>(time / deltaT_);
    lt = (time - deltaT_ * static_cast<float>(p)) / deltaT_;
  }
  Vec2 pp0 = points_->getControlPointAtIndex(p - 1);
  Vec2 pp1 = points_->getControlPointAtIndex(p + 0);
  Vec2 pp2 = points_->getControlPointAtIndex(p + 1);
  Vec2 pp3 = points_->getControlPointAtIndex(p + 2);
  Vec2 newPos = geCardinalSplineAt(pp0, pp1, pp2, pp3, tension_, lt);

  // Keep what others moved the node by. The offset is added in every frame, not only in
  // the frames in which something else moved the node, so the node does not jump back.
  Vec2 diff = target_->getPosition() - previousPosition_;
  if (diff.x != 0 || diff.y != 0) accumulatedDiff_ += diff;
  newPos += accumulatedDiff_;
  updatePosition(newPos);
}

void CardinalSplineTo::updatePosition(const Vec2& newPos) {
  target_->setPosition(newPos);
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
  PointArray* copy = points->clone();
  Vec2 p = copy->getControlPointAtIndex(0);
  for (ssize_t i = 1; i < copy->count(); ++i) {
    Vec2 current = copy->getControlPointAtIndex(i);
    copy->replaceControlPoint(current - p, i);
    p = current;
  }
  PointArray* rev = copy->reverse();
  p = rev->getControlPointAtIndex(rev->count() - 1);
  rev->removeControlPointAtIndex(rev->count() - 1);
  p = -p;
  rev->insertControlPoint(p, 0);
  for (ssize_t i = 1; i < rev->count(); ++i) {
    Vec2 current = -rev->getControlPointAtIndex(i);
    Vec2 abs = current + p;
    rev->replaceControlPoint(abs, i);
    p = abs;
  }
  return rev;
}
}  // namespace

CardinalSplineBy* CardinalSplineBy::reverse() const { return create(duration_, reverseRelative(points_), tension_); }

void CardinalSplineBy::startWithTarget(Node* target) {
  CardinalSplineTo::startWithTarget(target);
  startPosition_ = target->getPosition();
}

void CardinalSplineBy::updatePosition(const Vec2& newPos) {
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
