#pragma once

#include "desktop/qPane/qLib/CMeshFile.h"

#include <cstdio>

class vtkPolyData;

/// Writes meshes as OBJ-style text: "v %.6f %.6f %.6f" per point and "f" lines of
/// 1-based indices. Not a pipeline writer: the Write calls write at once.
/// Threads: one thread at a time.
class CMeshWriter : public CMeshFile {
 public:
  static CMeshWriter* New();

  /// The mesh's points and its triangles and quadrilaterals (other polygons and the
  /// vertex, line and strip cells are left out). @return 1, or 0 on failure.
  int Write(vtkPolyData* mesh);
  /// pointCount x, y, z triples; faceCount records of an int n and n 0-based indices
  /// (triangles as one line, quadrilaterals as two triangles, others stepped over).
  /// @return 0 without touching a file unless both counts are at least 4.
  int Write(int pointCount, const float* points, int faceCount, const int* faces);

 protected:
  CMeshWriter();
  ~CMeshWriter() override = default;

 private:
  CMeshWriter(const CMeshWriter&) = delete;
  void operator=(const CMeshWriter&) = delete;
  FILE* open();
};
