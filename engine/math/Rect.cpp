/*
 * Implements rectangle tests and joins over the inline edge getters, which work out the far edges
 * as origin plus extent on each call. The tests and merge take those edges as they stand, so they
 * expect non-negative extents; unionWithRect sorts each pair first. Comparisons are exact except
 * in equals, which leaves the tolerance to Vec2 and Size.
 */
#include "engine/math/Rect.h"

#include <algorithm>
#include <cmath>

namespace ge {

const Rect Rect::ZERO(0.0f, 0.0f, 0.0f, 0.0f);

void Rect::setRect(float x, float y, float width, float height) {
  origin.set(x, y);
  size.setSize(width, height);
}

bool Rect::equals(const Rect& rect) const {
  return origin.equals(rect.origin) && size.equals(rect.size);
}

bool Rect::containsPoint(const Vec2& point) const {
  return point.x >= getMinX() && point.x <= getMaxX() && point.y >= getMinY() &&
         point.y <= getMaxY();
}

bool Rect::intersectsRect(const Rect& rect) const {
  return !(rect.getMinX() > getMaxX() || getMinX() > rect.getMaxX() ||
           rect.getMinY() > getMaxY() || getMinY() > rect.getMaxY());
}

// Taking absolute offsets folds the four corners onto one. For the rectangle (0, 0, 4, 2) and a
// circle at (5, 3) of radius 1.5, half is (2, 1) and d is (3, 2); the corner is (1, 1) away and
// 2.25 >= 2 gives true.
bool Rect::intersectsCircle(const Vec2& center, float radius) const {
  const Vec2 half(size.width * 0.5f, size.height * 0.5f);
  const Vec2 d(std::fabs(center.x - (origin.x + half.x)), std::fabs(center.y - (origin.y + half.y)));
  if (radius + half.x < d.x || radius + half.y < d.y) return false;
  // The centre is level with a side here, and the test above has already bounded the gap on the
  // other axis.
  if (half.x >= d.x || half.y >= d.y) return true;
  const float dx = d.x - half.x, dy = d.y - half.y;
  return radius * radius >= dx * dx + dy * dy;
}

void Rect::merge(const Rect& rect) {
  const float minX = std::min(getMinX(), rect.getMinX());
  const float minY = std::min(getMinY(), rect.getMinY());
  const float maxX = std::max(getMaxX(), rect.getMaxX());
  const float maxY = std::max(getMaxY(), rect.getMaxY());
  setRect(minX, minY, maxX - minX, maxY - minY);
}

Rect Rect::unionWithRect(const Rect& rect) const {
  // An x of 10 with width -4 becomes the span 6 to 10.
  const float thisLeft = std::min(getMinX(), getMaxX());
  const float thisRight = std::max(getMinX(), getMaxX());
  const float thisBottom = std::min(getMinY(), getMaxY());
  const float thisTop = std::max(getMinY(), getMaxY());
  const float otherLeft = std::min(rect.getMinX(), rect.getMaxX());
  const float otherRight = std::max(rect.getMinX(), rect.getMaxX());
  const float otherBottom = std::min(rect.getMinY(), rect.getMaxY());
  const float otherTop = std::max(rect.getMinY(), rect.getMaxY());
  const float left = std::min(thisLeft, otherLeft);
  const float right = std::max(thisRight, otherRight);
  const float bottom = std::min(thisBottom, otherBottom);
  const float top = std::max(thisTop, otherTop);
  return Rect(left, bottom, right - left, top - bottom);
}

}  // namespace ge
