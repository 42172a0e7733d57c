#pragma once
// Cell and point edits shared by the annotation actors' poly data.
#include <vector>

class vtkPolyData;

/// Clears every cell of `poly`.
void annotation_clear_cells(vtkPolyData* poly);
/// Inserts one poly-line over the point ids 0 .. n-1, with id 0 again when `closed`.
void annotation_insert_polyline(vtkPolyData* poly, int n, bool closed);
/// Makes one polygon cell of the point ids 0 .. n-1 the polys of `poly`.
void annotation_set_polygon(vtkPolyData* poly, int n);
/// Points := (x, y, 0) for each pair of `xy` (count pairs); the poly data is not marked.
void annotation_set_display_points(vtkPolyData* poly, const double* xy, int count);
