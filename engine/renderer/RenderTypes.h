#pragma once
#include <cstdint>

#include "engine/math/Color.h"
#include "engine/math/Vec3.h"

namespace ge {

/// A texture coordinate.
struct Tex2F {
  float u = 0.0f;
  float v = 0.0f;
};

/// The 24-byte vertex of all 2D drawing: position (attribute 0, offset 0), colour
/// (attribute 1, normalised bytes, offset 12), texture coordinate (attribute 2, offset 16).
struct V3F_C4B_T2F {
  Vec3 vertices;
  Color4B colors;
  Tex2F texCoords;
};
static_assert(sizeof(V3F_C4B_T2F) == 24, "vertex layout the GL buffers expect");

/// Four vertices of one quad: top left, bottom left, top right, bottom right.
struct V3F_C4B_T2F_Quad {
  V3F_C4B_T2F tl;
  V3F_C4B_T2F bl;
  V3F_C4B_T2F tr;
  V3F_C4B_T2F br;
};
static_assert(sizeof(V3F_C4B_T2F_Quad) == 96, "quad layout the GL buffers expect");

/// Source and destination blend factors (GL enums).
struct BlendFunc {
  unsigned int src;
  unsigned int dst;
  bool operator==(const BlendFunc& o) const { return src == o.src && dst == o.dst; }
  bool operator!=(const BlendFunc& o) const { return !(*this == o); }
};

/// {GL_ONE, GL_ZERO}: blending off.
constexpr BlendFunc kBlendFuncDisable = {1u, 0u};

/// Attribute mask of position, colour and texture coordinate.
constexpr uint32_t kVertexAttribFlagPosColorTex = 7u;

}  // namespace ge
