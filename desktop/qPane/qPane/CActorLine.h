#pragma once
// A straight annotation segment between two world points, drawn in display pixels, solid
// or dashed.
#include "desktop/qPane/qPane/CActorObject.h"

struct LinePointsRecord;

/// A dashed line keeps the stipple pattern 0xF0F0 on its property and is drawn as the
/// pattern's segments (4 pixels off, 4 on, from the first point), since VTK's OpenGL 2D
/// mapper draws no stipple; a solid line is one segment (pattern 0xFFFF).
/// Threads: the view's worker thread only.
class CActorLine : public CActorObject {
 public:
  CActorLine();

  int GetId() const { return id_; }
  void SetId(int id) { id_ = id; }
  vtkActor2D* GetActor();
  void SetWorldPoints(const LinePointsRecord& record);
  /// p0 then p1.
  void SetWorldPointsRaw(const double values[6]);
  const double (*GetWorldPoints() const)[3] { return world_; }
  const double (*GetDisplayPoints() const)[2] { return display_; }
  /// Nothing before GetActor.
  void SetDisplayPoints(const double points[2][2]);
  void SetStyle(const StyleRecord& style);
  void SetVisibility(int visible);
  bool IsDashed() const { return dashed_; }
  vtkPolyData* GetPolyData() const { return poly_; }

 private:
  // Points and cells from the display points and the dash state.
  void Rebuild();

  vtkActor2D* actor_ = nullptr;
  vtkPolyData* poly_ = nullptr;
  double world_[2][3] = {};
  double display_[2][2] = {};
  int id_;
  bool dashed_ = false;
};
