#pragma once
// The cross line of the MPR views: two long segments through a centre along two in-plane
// axes, and four slab borders at half the thickness on either side.
#include <vector>

#include "desktop/qPane/qPane/CActorObject.h"

/// Six overlay props made by the constructor (the caller puts them on renderer 0 and
/// releases their creation references): lines 0 and 1 along axes A and B, lines 2 and 3
/// along A at +-t/2 along B, lines 4 and 5 along B at +-t/2 along A; each runs 500 world
/// units either side. The slab borders show only while the thickness is positive.
/// Threads: the view's worker thread only.
class CActorCrossLine : public CActorObject {
 public:
  static constexpr double kHalfLength = 500;

  CActorCrossLine();

  int GetId() const { return id_; }
  void SetId(int id) { id_ = id; }
  /// Lines 0 and 1 follow v; the borders too while the thickness is positive, else they
  /// are hidden. The visibility word keeps v.
  void SetVisibility(int visible);
  /// The world points are rebuilt only for a positive thickness.
  void SetThickness(double t);
  double GetThickness() const { return thickness_; }
  /// Colours packed 0x00RRGGBB: A for lines 0, 2, 3; B for 1, 4, 5.
  void SetAxes(const double a[3], const double b[3], unsigned int colourA, unsigned int colourB);
  void SetCenter(const double p[3]);
  const double* GetCenter() const { return center_; }
  /// 36 values: each line's start (x, y, z) then end.
  void BuildLines();
  const std::vector<double>& GetWorldPoints() const { return world_; }
  /// Start (x, y) then end per line, filled by the caller.
  std::vector<double>& GetDisplayPoints() { return display_; }
  /// Each line's points := its display start and end (as far as the list goes).
  void UpdateDisplay();
  const std::vector<vtkActor2D*>& GetLineActors() const { return lines_; }

 private:
  std::vector<vtkActor2D*> lines_;
  std::vector<vtkPolyData*> polys_;
  double center_[3] = {0, 0, 0};
  std::vector<double> world_;
  std::vector<double> display_;
  int id_;
  double thickness_ = -1;
  double axisA_[3] = {1, 0, 0};
  double axisB_[3] = {0, 1, 0};
};
