/*
 * Implements the length, angle, rotation and comparison operations of a two-float vector, and a
 * family of line tests on points A, B, C and D. The line tests share lineTerms, whose denominator
 * is zero for parallel directions and whose numerators are zero when A lies on CD or C lies on AB.
 * segmentsIntersect and intersectionPoint build on linesIntersect, and segmentsOverlap on
 * linesOverlap. These tests compare with exact zero, without a tolerance.
 */
#include "engine/math/Vec2.h"

#include <algorithm>
#include <cmath>

#include "engine/math/MathBase.h"

namespace ge {

// The constexpr constructor makes this a constant initialisation, so other static initialisers can
// already read it.
const Vec2 Vec2::ZERO(0.0f, 0.0f);

namespace {

float crossZ(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }

// One-dimensional overlap of [min(a1, a2), max(a1, a2)] and [min(b1, b2), max(b1, b2)].
bool overlapInterval(float a1, float a2, float b1, float b2, float* start, float* end) {
  const float aMin = std::min(a1, a2), aMax = std::max(a1, a2);
  const float bMin = std::min(b1, b2), bMax = std::max(b1, b2);
  // Intervals that share just an end point still overlap, with start equal to end.
  if (aMax < bMin || bMax < aMin) return false;
  if (start) *start = std::max(aMin, bMin);
  if (end) *end = std::min(aMax, bMax);
  return true;
}

// Two equal points give no direction, so the line tests reject them before computing any terms.
bool lineUndefined(const Vec2& p, const Vec2& q) { return p.x == q.x && p.y == q.y; }

// Numerators and denominator shared by the line tests.
void lineTerms(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D, float* denom,
               float* sNum, float* tNum) {
  *denom = (B.x - A.x) * (D.y - C.y) - (B.y - A.y) * (D.x - C.x);
  *sNum = (D.x - C.x) * (A.y - C.y) - (D.y - C.y) * (A.x - C.x);
  *tNum = (B.x - A.x) * (A.y - C.y) - (B.y - A.y) * (A.x - C.x);
}

}  // namespace

// fabs drops the direction of turn, so swapping a and b gives the same result.
float Vec2::angle(const Vec2& a, const Vec2& b) {
  return std::atan2(std::fabs(crossZ(a, b)) + kMathAngleBias, a.dot(b));
}

float Vec2::getAngle(const Vec2& other) const {
  const Vec2 a = getNormalized();
  const Vec2 b = other.getNormalized();
  // The sign comes from the cross product: from (1, 0) to (0, 1) it is 1 with a dot product of 0,
  // giving +pi/2.
  const float angle = std::atan2(crossZ(a, b), a.dot(b));
  if (std::fabs(angle) < kFloatEpsilon) return 0.0f;
  return angle;
}

float Vec2::length() const { return std::sqrt(x * x + y * y); }

float Vec2::distance(const Vec2& v) const { return std::sqrt(distanceSquared(v)); }

float Vec2::distanceSquared(const Vec2& v) const {
  const float dx = v.x - x, dy = v.y - y;
  return dx * dx + dy * dy;
}

void Vec2::add(const Vec2& a, const Vec2& b, Vec2* dst) {
  dst->x = a.x + b.x;
  dst->y = a.y + b.y;
}

void Vec2::subtract(const Vec2& a, const Vec2& b, Vec2* dst) {
  dst->x = a.x - b.x;
  dst->y = a.y - b.y;
}

void Vec2::clamp(const Vec2& min, const Vec2& max) { clamp(*this, min, max, this); }

void Vec2::clamp(const Vec2& v, const Vec2& min, const Vec2& max, Vec2* dst) {
  // Working on copies lets dst be v, min or max; the member overload passes this as both v and
  // dst. If min exceeds max, max wins: 5 with min 10 and max 3 ends as 3.
  float cx = v.x, cy = v.y;
  if (cx < min.x) cx = min.x;
  if (cx > max.x) cx = max.x;
  if (cy < min.y) cy = min.y;
  if (cy > max.y) cy = max.y;
  dst->x = cx;
  dst->y = cy;
}

void Vec2::normalize() {
  float n = x * x + y * y;
  if (n == 1.0f) return;  // already unit: keep it bit for bit
  n = std::sqrt(n);
  // Leaves a zero vector alone and keeps the reciprocal below from dividing by zero.
  if (n < kMathTinyLength) return;
  n = 1.0f / n;
  x *= n;
  y *= n;
}

Vec2 Vec2::getNormalized() const {
  Vec2 v(*this);
  v.normalize();
  return v;
}

void Vec2::rotateAround(const Vec2& point, float angle) {
  const double s = std::sin(angle), c = std::cos(angle);
  // Both offsets are taken before x is overwritten, since the new y depends on the old x.
  const double dx = static_cast<double>(x) - point.x;
  const double dy = static_cast<double>(y) - point.y;
  x = static_cast<float>(point.x + (dx * c - dy * s));
  y = static_cast<float>(point.y + (dy * c + dx * s));
}

Vec2 Vec2::rotatedAround(const Vec2& pivot, float angle) const {
  const float s = std::sin(angle), c = std::cos(angle);
  const float dx = x - pivot.x, dy = y - pivot.y;
  return Vec2(pivot.x + (dx * c - dy * s), pivot.y + (dy * c + dx * s));
}

bool Vec2::equals(const Vec2& v) const {
  return std::fabs(x - v.x) < kFloatEpsilon && std::fabs(y - v.y) < kFloatEpsilon;
}

bool Vec2::equalsWithin(const Vec2& v, float variance) const {
  return x - variance <= v.x && v.x <= x + variance && y - variance <= v.y &&
         v.y <= y + variance;
}

bool Vec2::linesIntersect(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D,
                          float* S, float* T) {
  if (lineUndefined(A, B) || lineUndefined(C, D)) return false;
  float denom, sNum, tNum;
  lineTerms(A, B, C, D, &denom, &sNum, &tNum);
  // Must precede the divisions; S and T stay unwritten on every false return.
  if (denom == 0.0f) return false;
  // For A(0, 0), B(2, 2), C(0, 2), D(2, 0) the denominator is -8 and both numerators are -4, so S
  // = T = 0.5 and the crossing is (1, 1).
  if (S) *S = sNum / denom;
  if (T) *T = tNum / denom;
  return true;
}

bool Vec2::linesParallel(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D) {
  if (lineUndefined(A, B) || lineUndefined(C, D)) return false;
  float denom, sNum, tNum;
  lineTerms(A, B, C, D, &denom, &sNum, &tNum);
  return denom == 0.0f && sNum != 0.0f && tNum != 0.0f;
}

bool Vec2::linesOverlap(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D) {
  if (lineUndefined(A, B) || lineUndefined(C, D)) return false;
  float denom, sNum, tNum;
  lineTerms(A, B, C, D, &denom, &sNum, &tNum);
  // Once the denominator is zero, one zero numerator is enough; linesParallel requires both to be
  // non-zero, so the two tests exclude each other.
  return denom == 0.0f && (sNum == 0.0f || tNum == 0.0f);
}

bool Vec2::segmentsOverlap(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D,
                           Vec2* start, Vec2* end) {
  if (!linesOverlap(A, B, C, D)) return false;
  Vec2 s, e;
  // Results go to locals first, so start and end are untouched unless both axes overlap.
  if (!overlapInterval(A.x, B.x, C.x, D.x, &s.x, &e.x)) return false;
  if (!overlapInterval(A.y, B.y, C.y, D.y, &s.y, &e.y)) return false;
  if (start) *start = s;
  if (end) *end = e;
  return true;
}

bool Vec2::segmentsIntersect(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D) {
  float S, T;
  // S and T are set only when linesIntersect succeeds, so it has to stay first in this chain.
  return linesIntersect(A, B, C, D, &S, &T) && S >= 0.0f && S <= 1.0f && T >= 0.0f &&
         T <= 1.0f;
}

Vec2 Vec2::intersectionPoint(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D) {
  float S, T;
  if (linesIntersect(A, B, C, D, &S, &T)) return Vec2(A.x + S * (B.x - A.x), A.y + S * (B.y - A.y));
  // A real crossing at the origin returns the same value; call linesIntersect to tell the two
  // apart.
  return ZERO;
}

}  // namespace ge
