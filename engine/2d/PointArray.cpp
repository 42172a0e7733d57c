/*
 * Keeps control points as separately allocated Vec2 objects in a heap-allocated vector, and
 * evaluates one cardinal spline segment. The array owns both the vector and the points, so
 * replacing or destroying the list frees both. reverse and clone build a complete new list first
 * and hand it to a fresh array through setControlPoints.
 */
#include "engine/2d/PointArray.h"

#include <algorithm>
#include <new>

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

// Passing the list already held must do nothing; otherwise it would be freed and then kept.
void PointArray::setControlPoints(std::vector<Vec2*>* controlPoints) {
  if (controlPoints == controlPoints_) return;
  freePoints();
  delete controlPoints_;
  controlPoints_ = controlPoints;
}

void PointArray::addControlPoint(const Vec2& controlPoint) {
  controlPoints_->push_back(new Vec2(controlPoint));
}

// An index equal to the count appends.
void PointArray::insertControlPoint(const Vec2& controlPoint, ssize_t index) {
  controlPoints_->insert(controlPoints_->begin() + index, new Vec2(controlPoint));
}

// Overwrites the value in place, so the Vec2 keeps its address; at() throws for an index out of
// range.
void PointArray::replaceControlPoint(const Vec2& controlPoint, ssize_t index) {
  *controlPoints_->at(static_cast<size_t>(index)) = controlPoint;
}

// The point is deleted before the erase, which would only drop the pointer.
void PointArray::removeControlPointAtIndex(ssize_t index) {
  auto it = controlPoints_->begin() + index;
  delete *it;
  controlPoints_->erase(it);
}

Vec2 PointArray::getControlPointAtIndex(ssize_t index) const {
  if (controlPoints_->empty()) return Vec2::ZERO;
  // With 3 points, index -1 gives point 0 and index 7 gives point 2. The empty case had to return
  // earlier, as last would be -1.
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

// Swaps values, not pointers. With 5 points the pairs are 0-4 and 1-3, and the middle one stays.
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
  // Scales the pull of the neighbours; at tension 1 it is 0 and p0 and p3 drop out.
  float s = (1 - tension) / 2;
  // The four weights sum to 1 for any t. At tension 0 and t 0.5 they are -0.0625, 0.5625, 0.5625
  // and -0.0625.
  float b1 = s * ((-t3 + (2 * t2)) - t);
  float b2 = s * (-t3 + t2) + (2 * t3 - 3 * t2 + 1);
  float b3 = s * (t3 - 2 * t2 + t) + (-2 * t3 + 3 * t2);
  float b4 = s * (t3 - t2);
  float x = p0.x * b1 + p1.x * b2 + p2.x * b3 + p3.x * b4;
  float y = p0.y * b1 + p1.y * b2 + p2.y * b3 + p3.y * b4;
  return Vec2(x, y);
}

}  // namespace ge
