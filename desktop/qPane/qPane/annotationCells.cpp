/*
 * Rebuilds the cells and points of an annotation's poly data, with cells that name points by
 * running ids, so the point list must hold at least the n points they refer to.
 */
#include "desktop/qPane/qPane/annotationCells.h"

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

void annotation_clear_cells(vtkPolyData* poly) { poly->Allocate(1, 1); }

void annotation_insert_polyline(vtkPolyData* poly, int n, bool closed) {
  if (n <= 0) return;
  std::vector<vtkIdType> ids;
  for (int i = 0; i < n; ++i) ids.push_back(i);
  // Closing repeats the first id: n = 3 gives 0, 1, 2, 0.
  if (closed) ids.push_back(0);
  poly->InsertNextCell(VTK_POLY_LINE, static_cast<int>(ids.size()), ids.data());
}

void annotation_set_polygon(vtkPolyData* poly, int n) {
  vtkCellArray* cells = vtkCellArray::New();
  if (n > 0) {
    cells->InsertNextCell(n);
    for (int i = 0; i < n; ++i) cells->InsertCellPoint(i);
  }
  poly->SetPolys(cells);
  // The poly data holds its own reference by now; this drops the local one.
  cells->Delete();
}

void annotation_set_display_points(vtkPolyData* poly, const double* xy, int count) {
  vtkPoints* points = poly->GetPoints();
  points->Reset();
  for (int i = 0; i < count; ++i) points->InsertNextPoint(xy[2 * i], xy[2 * i + 1], 0);
  // Inserting points does not raise the modified time, so without this VTK could keep drawing the
  // old coordinates.
  points->Modified();
}
