#pragma once
// The geometry and style records the annotation commands carry (plain structures; world
// coordinates in doubles, colours as bytes 0..255).
#include <cstdint>

#include "desktop/qPane/qPane/CActorObject.h"

/// Four corners in grid order: 0, its neighbour 1 along one edge, its neighbour 2 along
/// the other, 3 opposite 0. The outline runs 0 -> 1 -> 3 -> 2.
struct CornerRecord {
  int32_t id;
  double corner[4][3];
};

/// A StyleRecord, then whether an outline returns to its first point and whether the
/// points are smoothed by a spline.
struct PolygonStyleRecord : StyleRecord {
  uint8_t closed;
  uint8_t smooth;
};

/// Laid out as a StyleRecord (its line width, flag and opacity are not read), then the
/// shape code (0..4) and the size in pixels.
struct GlyphStyleRecord : StyleRecord {
  int32_t shape;
  int32_t size;
};

struct LinePointsRecord {
  int32_t id;
  double p0[3];
  double p1[3];
};
