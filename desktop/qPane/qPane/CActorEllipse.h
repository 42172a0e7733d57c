#pragma once
// The ellipse inscribed in a world rectangle, kept as a closed outline in world space and
// drawn in display pixels.
#include <cstdint>
#include <vector>

#include "desktop/qPane/qPane/CActorObject.h"

struct CornerRecord;

/// The outline is computed once in world space (so it keeps its shape on the rectangle's
/// plane); the caller projects the points into the display list and calls UpdateDisplay.
/// Threads: the view's worker thread only.
class CActorEllipse : public CActorObject {
 public:
  CActorEllipse();

  int GetId() const { return id_; }
  void SetId(int id) { id_ = id; }
  /// BuildOutline with the record's corners in outline order (0, 1, 3, 2).
  void SetCorners(const CornerRecord& record);
  /// Corners in outline order. Sides of length 0, or opposite sides differing by more
  /// than 0.05, leave the outline as it was. 30 to 500 points, starting on the first side's
  /// direction from the centre.
  void BuildOutline(const double corners[4][3]);
  const std::vector<double>& GetWorldPoints() const { return world_; }
  std::vector<double>& GetDisplayPoints() { return display_; }
  /// A new[] array of count x 3 doubles (empty for no outline) the caller deletes.
  void CopyWorldPoints(double** points, int* count) const;
  vtkActor2D* GetActor();
  void SetStyle(const StyleRecord& style);
  /// Nothing while the polygon of GetActor remains and force is false; else the cells
  /// become one closed poly-line over the current points.
  void RebuildOutline(bool force);
  void UpdateDisplay();
  void SetVisibility(int visible);
  vtkPolyData* GetPolyData() const { return poly_; }

 private:
  vtkActor2D* actor_ = nullptr;
  vtkPolyData* poly_ = nullptr;
  std::vector<double> world_;
  std::vector<double> display_;
  int id_;
  uint8_t hasPolygon_ = 1;
};
