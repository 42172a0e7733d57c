#pragma once

#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {

/// An origin and a size (x, y, width, height). Widths and heights may be
/// negative; only unionWithRect treats a negative extent as a span in the
/// other direction. A plain value.
class Rect {
 public:
  Vec2 origin;
  Size size;

  constexpr Rect() {}
  constexpr Rect(float x, float y, float width, float height)
      : origin(x, y), size(width, height) {}
  constexpr Rect(const Vec2& pos, const Size& dimension) : origin(pos), size(dimension) {}

  void setRect(float x, float y, float width, float height);

  float getMinX() const { return origin.x; }
  float getMidX() const { return origin.x + size.width * 0.5f; }
  float getMaxX() const { return origin.x + size.width; }
  float getMinY() const { return origin.y; }
  float getMidY() const { return origin.y + size.height * 0.5f; }
  float getMaxY() const { return origin.y + size.height; }

  /// Origins equal as by Vec2::equals and sizes as by Size::equals.
  bool equals(const Rect& rect) const;
  /// All four edges inclusive.
  bool containsPoint(const Vec2& point) const;
  /// Rectangles that only touch intersect.
  bool intersectsRect(const Rect& rect) const;
  bool intersectsCircle(const Vec2& center, float radius) const;
  /// Grows this rectangle to cover rect too.
  void merge(const Rect& rect);
  /// The rectangle covering both, with negative extents taken as spans in the
  /// other direction; this is unchanged.
  Rect unionWithRect(const Rect& rect) const;

  /// All zero.
  static const Rect ZERO;
};

}  // namespace ge
