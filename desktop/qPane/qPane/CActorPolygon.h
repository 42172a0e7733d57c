#pragma once
// A free-hand contour: open or closed, outlined or filled, optionally smoothed by a spline
// through its points; drawn as a 2D overlay in display pixels or as a 3D object in world
// space.
#include <cstdint>
#include <vector>

#include "desktop/qPane/qPane/CActorObject.h"

class vtkActor;
struct PolygonStyleRecord;

/// Only one of the two pipelines is ever built: GetActor (overlay; the caller projects
/// GetPoints into the display list) or GetProp (3D; the drawn points are the smoothed
/// points, so a 3D polygon whose smoothing was never on shows none).
/// Threads: the view's worker thread only.
class CActorPolygon : public CActorObject {
 public:
  CActorPolygon();

  int GetId() const { return id_; }
  void SetId(int id) { id_ = id; }
  int Is2D() const { return overlay_; }
  vtkActor2D* GetActor();
  vtkProp* GetProp() override;
  /// count points (x, y, z each; none for count <= 0).
  void SetWorldPoints(const double* points, int count);
  /// The smoothed points (fitted first when stale) while smoothing is on, else the given.
  const std::vector<double>& GetPoints();
  std::vector<double>& GetDisplayPoints() { return display_; }
  /// Nothing before the pipeline of the current mode exists.
  void SetStyle(const PolygonStyleRecord& style);
  /// Cells over the current points: one polygon (fill) or a poly-line (closed when asked);
  /// unchanged cells are kept unless forced.
  void RebuildCells(bool fill, bool closed, bool force);
  void UpdateDisplay();
  void SetVisibility(int visible);
  bool IsClosed() const { return closed_ != 0; }
  bool IsSmooth() const { return smooth_ != 0; }
  /// Spline fits so far (tests).
  int GetFitCount() const { return fits_; }
  vtkPolyData* GetPolyData() const { return poly_; }

 private:
  vtkProp* CurrentProp() const;

  vtkActor2D* actor2D_ = nullptr;
  vtkActor* actor3D_ = nullptr;
  vtkPolyData* poly_ = nullptr;
  std::vector<double> world_;
  std::vector<double> smoothed_;
  std::vector<double> display_;
  int id_;
  uint8_t closed_ = 1;
  uint8_t filled_ = 1;
  uint8_t smooth_ = 0;
  uint8_t smoothStale_ = 0;
  uint8_t overlay_ = 1;
  int fits_ = 0;
};
