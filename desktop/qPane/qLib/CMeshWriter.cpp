/*
 * Writes a mesh as OBJ-style text, point lines first and then face lines with indices counted from
 * 1, taken from a vtkPolyData or from raw arrays. Both Write methods get the file from open, send
 * their lines through writeLine and close the file themselves. Faces with other than 3 or 4
 * corners are left out.
 */
#include "desktop/qPane/qLib/CMeshWriter.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cstring>

namespace {

// Each line is formatted into a 1024-byte buffer before it is written.
template <class... Args>
void writeLine(FILE* file, const char* format, Args... args) {
  char buffer[1024];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  // snprintf returns the full length even when the text was cut, so the count is limited to the
  // 1023 characters the buffer can hold.
  if (n > 0) std::fwrite(buffer, 1, static_cast<size_t>(n < 1024 ? n : 1023), file);
}

}  // namespace

CMeshWriter* CMeshWriter::New() {
  if (vtkObject* made = vtkObjectFactory::CreateInstance("CMeshWriter"))
    return static_cast<CMeshWriter*>(made);
  auto* writer = new CMeshWriter;
  writer->InitializeObjectBase();
  return writer;
}

CMeshWriter::CMeshWriter() = default;

FILE* CMeshWriter::open() {
  if (!FileName) {
    vtkErrorMacro(<< "A FileName must be specified.");
    return nullptr;
  }
  // This mode empties an existing file at once.
  FILE* file = std::fopen(FileName, "w+");
  if (!file) {
    vtkErrorMacro(<< "File " << FileName << " not found");
    return nullptr;
  }
  vtkDebugMacro(<< "Writing file");
  return file;
}

int CMeshWriter::Write(vtkPolyData* mesh) {
  if (!mesh) return 0;
  FILE* file = open();
  if (!file) return 0;
  vtkPoints* points = mesh->GetPoints();
  vtkCellArray* polys = mesh->GetPolys();
  if (!points || !polys) {
    std::fclose(file);
    return 0;
  }
  const vtkIdType count = points->GetData()->GetNumberOfTuples();
  for (vtkIdType i = 0; i < count; ++i) {
    double p[3];
    points->GetPoint(i, p);
    writeLine(file, "v %.6f %.6f %.6f\n", p[0], p[1], p[2]);
  }
  auto ids = vtkSmartPointer<vtkIdList>::New();
  polys->InitTraversal();
  while (polys->GetNextCell(ids)) {
    auto corner = [&](int k) { return static_cast<int>(ids->GetId(k) + 1); };
    if (ids->GetNumberOfIds() == 3)
      writeLine(file, "f %i %i %i\n", corner(0), corner(1), corner(2));
    else if (ids->GetNumberOfIds() == 4)
      writeLine(file, "f %i %i %i %i\n", corner(0), corner(1), corner(2), corner(3));
  }
  std::fclose(file);
  return 1;
}

int CMeshWriter::Write(int pointCount, const float* points, int faceCount, const int* faces) {
  // Checked before open, so a refused call leaves an existing file as it was.
  if (pointCount < 4 || faceCount < 4 || !points || !faces) return 0;
  FILE* file = open();
  if (!file) return 0;
  for (int i = 0; i < pointCount; ++i)
    writeLine(file, "v %.6f %.6f %.6f\n", static_cast<double>(points[3 * i]),
              static_cast<double>(points[3 * i + 1]), static_cast<double>(points[3 * i + 2]));
  // Each record is a corner count followed by that many 0-based indices, for example 3,0,1,2 and
  // then 4,0,1,2,3. No end mark exists, so faceCount must match the data.
  const int* record = faces;
  for (int f = 0; f < faceCount; ++f) {
    const int n = record[0];
    const int* c = record + 1;
    if (n == 3) {
      writeLine(file, "f %i %i %i\n", c[0] + 1, c[1] + 1, c[2] + 1);
    } else if (n == 4) {
      // A quad is split along the diagonal from its first to its third corner, both halves keeping
      // its direction: 4,0,1,2,3 gives "f 1 2 3" and "f 3 4 1".
      writeLine(file, "f %i %i %i\n", c[0] + 1, c[1] + 1, c[2] + 1);
      writeLine(file, "f %i %i %i\n", c[2] + 1, c[3] + 1, c[0] + 1);
    }
    // Records of other sizes are stepped over too, so the next one is read from its start; a count
    // of 0 or less takes up one int.
    record += (n > 0 ? n : 0) + 1;
  }
  std::fclose(file);
  return 1;
}
