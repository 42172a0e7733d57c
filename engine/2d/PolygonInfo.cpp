/*
 * Manages the vertex and index arrays of a sprite mesh, which are either malloc'd and owned or
 * borrowed from a quad. vertsOwner records which case holds, and releaseVertsAndIndices relies on
 * it, so it must change only after the old arrays have been released. Copying always produces
 * owned arrays, even from a borrowed mesh.
 */
#include "engine/2d/PolygonInfo.h"

#include <cstdlib>
#include <cstring>

namespace ge {

namespace {
// Two triangles sharing the edge 1-2. Every quad-backed mesh points at this one array, so it must
// not be written through a mesh.
unsigned short s_quadIndices[] = {0, 1, 2, 3, 2, 1};
}  // namespace

PolygonInfo::PolygonInfo(const PolygonInfo& other) { copyFrom(other); }

PolygonInfo& PolygonInfo::operator=(const PolygonInfo& other) {
  // Self-assignment would free the arrays before they could be copied.
  if (this != &other) {
    releaseVertsAndIndices();
    copyFrom(other);
  }
  return *this;
}

PolygonInfo::~PolygonInfo() { releaseVertsAndIndices(); }

// Overwrites the pointers without freeing them, so an owner must release its arrays first. The
// copy of a quad-backed mesh no longer follows that quad.
void PolygonInfo::copyFrom(const PolygonInfo& other) {
  filename = other.filename;
  rect = other.rect;
  vertsOwner = true;
  triangles = TrianglesCommand::Triangles();
  const ssize_t vc = other.triangles.vertCount, ic = other.triangles.indexCount;
  if (vc > 0 && other.triangles.verts) {
    triangles.verts = static_cast<V3F_C4B_T2F*>(std::malloc(sizeof(V3F_C4B_T2F) * vc));
    if (triangles.verts) std::memcpy(triangles.verts, other.triangles.verts, sizeof(V3F_C4B_T2F) * vc);
  }
  if (ic > 0 && other.triangles.indices) {
    triangles.indices = static_cast<unsigned short*>(std::malloc(sizeof(unsigned short) * ic));
    if (triangles.indices)
      std::memcpy(triangles.indices, other.triangles.indices, sizeof(unsigned short) * ic);
  }
  // A copy that could not get its memory is an empty mesh, never a half one.
  if ((vc > 0 && other.triangles.verts && !triangles.verts) ||
      (ic > 0 && other.triangles.indices && !triangles.indices)) {
    std::free(triangles.verts);
    std::free(triangles.indices);
    triangles = TrianglesCommand::Triangles();
    return;
  }
  // A count is kept only if its array exists.
  triangles.vertCount = triangles.verts ? vc : 0;
  triangles.indexCount = triangles.indices ? ic : 0;
}

void PolygonInfo::setQuad(V3F_C4B_T2F_Quad* quad) {
  // Must come before vertsOwner is cleared, or owned arrays would leak.
  releaseVertsAndIndices();
  vertsOwner = false;
  // Relies on the quad being four vertices stored back to back.
  triangles.verts = reinterpret_cast<V3F_C4B_T2F*>(quad);
  triangles.indices = s_quadIndices;
  triangles.vertCount = 4;
  triangles.indexCount = 6;
}

void PolygonInfo::releaseVertsAndIndices() {
  if (!vertsOwner) return;
  std::free(triangles.verts);
  std::free(triangles.indices);
  triangles.verts = nullptr;
  triangles.indices = nullptr;
}

float PolygonInfo::getArea() const {
  float area = 0.0f;
  const V3F_C4B_T2F* v = triangles.verts;
  const unsigned short* idx = triangles.indices;
  if (!v || !idx) return 0.0f;
  for (ssize_t i = 0; i + 2 < triangles.indexCount; i += 3) {
    const Vec3& a = v[idx[i]].vertices;
    const Vec3& b = v[idx[i + 1]].vertices;
    const Vec3& c = v[idx[i + 2]].vertices;
    // For (0,0), (4,0), (0,2) this adds 4 * 2 * 0.5 = 4; the reverse order adds -4, so opposite
    // windings cancel.
    area += (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y)) * 0.5f;
  }
  return area;
}

}  // namespace ge
