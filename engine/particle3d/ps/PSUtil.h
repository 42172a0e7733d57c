#pragma once
#include "engine/math/Vec3.h"

namespace ge {

/// A bounding sphere; a plain value.
struct PSSphere {
  PSSphere() = default;
  PSSphere(const Vec3& c, float r) : radius(r), center(c) {}
  /// Grows this sphere to enclose both.
  void merge(const PSSphere& other);

  float radius = 1.0f;
  Vec3 center{0.0f, 0.0f, 0.0f};
};

namespace PSUtil {
/// A unit vector perpendicular to src; zero for a zero src.
Vec3 perpendicular(const Vec3& src);
/// src tilted by angle (radians) towards a random side about src; draws one rand().
/// A zero up is replaced by perpendicular(src).
Vec3 randomDeviant(const Vec3& src, float angle, const Vec3& up);
}  // namespace PSUtil

}  // namespace ge
