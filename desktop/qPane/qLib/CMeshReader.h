#pragma once

#include "desktop/qPane/qLib/CMeshFile.h"

/// Reads an OBJ-style mesh file ("v", "vt", "vn" and "f"/"fo" lines; other lines are
/// skipped) into its vtkPolyData output. Face corners take the forms v/t/n, v//n, v/t and
/// v; indices count from 1, negative ones back from the entries read so far. Texture
/// coordinates and normals that follow the vertices become point data; otherwise every
/// corner gets its own point. A malformed line or an index outside its list stops the
/// reading with "Error in reading file" and leaves the output empty.
/// Threads: a VTK algorithm, used by one thread at a time.
class CMeshReader : public CMeshFile {
 public:
  static CMeshReader* New();

 protected:
  CMeshReader();
  ~CMeshReader() override = default;
  int RequestData(vtkInformation* request, vtkInformationVector** inputs,
                  vtkInformationVector* outputs) override;

 private:
  CMeshReader(const CMeshReader&) = delete;
  void operator=(const CMeshReader&) = delete;
};
