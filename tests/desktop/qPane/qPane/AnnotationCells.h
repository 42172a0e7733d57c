/*
 * Copies the point ids of a vtkCellArray into nested vectors, one inner vector per cell in cell
 * order, so that a test can compare a whole outline or fill with a literal such as {{0, 1, 2, 3,
 * 0}}.
 */
#pragma once
// Reading back the cells of an annotation's poly data in the tests.
#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <vector>

using CellIds = std::vector<std::vector<vtkIdType>>;

inline CellIds cellIds(vtkCellArray* cells) {
  CellIds out;
  if (!cells) return out;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < cells->GetNumberOfCells(); ++c) {
    cells->GetCellAtId(c, ids);
    std::vector<vtkIdType> one;
    for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i) one.push_back(ids->GetId(i));
    out.push_back(one);
  }
  return out;
}
inline CellIds lineCells(vtkPolyData* poly) { return cellIds(poly->GetLines()); }
inline CellIds polyCells(vtkPolyData* poly) { return cellIds(poly->GetPolys()); }
