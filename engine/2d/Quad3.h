#pragma once
#include "engine/math/Vec3.h"

namespace ge {

/// One tile of a tiled grid: bottom-left, bottom-right, top-left, top-right.
struct Quad3 {
  Vec3 bl;
  Vec3 br;
  Vec3 tl;
  Vec3 tr;
};
static_assert(sizeof(Quad3) == 12 * sizeof(float), "twelve packed floats");

}  // namespace ge
