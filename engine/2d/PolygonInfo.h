#pragma once
#include <string>

#include "engine/math/Rect.h"
#include "engine/renderer/TrianglesCommand.h"

namespace ge {

/// The triangle mesh a sprite draws: either pointing at the sprite's own quad (setQuad,
/// not owned) or arrays of its own (vertsOwner, malloc'd and freed here). Copies are deep.
class PolygonInfo {
 public:
  PolygonInfo() = default;
  PolygonInfo(const PolygonInfo& other);
  PolygonInfo& operator=(const PolygonInfo& other);
  ~PolygonInfo();

  /// Points the mesh at the quad's four vertices and the static quad indices; the mesh
  /// follows every later change of the quad, which must outlive it.
  void setQuad(V3F_C4B_T2F_Quad* quad);
  /// Frees owned arrays (counts stay); nothing for a quad-backed mesh.
  void releaseVertsAndIndices();

  int getVertCount() const { return static_cast<int>(triangles.vertCount); }
  int getTrianglesCount() const { return static_cast<int>(triangles.indexCount / 3); }
  /// Signed area: counter-clockwise triangles count positive.
  float getArea() const;

  Rect rect;
  std::string filename;
  TrianglesCommand::Triangles triangles;
  bool vertsOwner = true;

 private:
  void copyFrom(const PolygonInfo& other);
};

}  // namespace ge
