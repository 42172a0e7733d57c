/*
 * Turns a world rectangle into an ellipse outline and draws it as a closed poly-line. SetCorners
 * or BuildOutline fills the world points, the caller projects them into the display list, and
 * UpdateDisplay replaces the polydata's points and cells. GetActor must have run first, since
 * SetStyle and UpdateDisplay do nothing without its actor and polydata.
 */
#include "desktop/qPane/qPane/CActorEllipse.h"

#include <vtkActor2D.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "desktop/qPane/qPane/annotationCells.h"
#include "desktop/qPane/qPane/annotationRecords.h"

namespace {
double length3(const double a[3], const double b[3]) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
}  // namespace

CActorEllipse::CActorEllipse() : id_(actor_next_id(kCountEllipseActor)) {}

void CActorEllipse::SetCorners(const CornerRecord& record) {
  double outline[4][3];
  static const int kOutline[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i) std::memcpy(outline[i], record.corner[kOutline[i]], sizeof(outline[i]));
  BuildOutline(outline);
}

void CActorEllipse::BuildOutline(const double p[4][3]) {
  const double s01 = length3(p[1], p[0]), s12 = length3(p[2], p[1]);
  const double s23 = length3(p[3], p[2]), s30 = length3(p[0], p[3]);
  if (s01 <= 0 || s12 <= 0 || s23 <= 0 || s30 <= 0) return;
  // Only side lengths are compared, not angles, so u and v are perpendicular only if the caller
  // passes a true rectangle.
  if (std::fabs(s01 - s23) > 0.05 || std::fabs(s12 - s30) > 0.05) return;
  double u[3], v[3], c[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = (p[1][k] - p[0][k]) / s01;
    v[k] = (p[2][k] - p[1][k]) / s12;
    c[k] = (p[0][k] + p[1][k] + p[2][k] + p[3][k]) / 4;
  }
  // Longer and flatter shapes get more points: sides 40 and 20 give 12 + 60 = 72.
  int n = static_cast<int>(0.2 * (s01 + s12) + 30 * std::max(s01 / s12, s12 / s01));
  n = std::min(500, std::max(30, n));
  const double a = s01 / 2, b = s12 / 2;
  world_.clear();
  for (int i = 0; i < n; ++i) {
    const double theta = i * (6.28318530717958 / n);
    const double ct = std::cos(theta), st = std::sin(theta);
    // Polar form of the ellipse, with theta the true angle from u: for a = 20 and b = 10, r is 20
    // at angle 0 and 10 at a quarter turn.
    const double r = std::sqrt(1 / (ct * ct / (a * a) + st * st / (b * b)));
    const double x = r * ct, y = r * st;
    // The placement matrix has columns u, v, w = u x v, c; the local point is (x, y, 0, 1).
    for (int k = 0; k < 3; ++k) world_.push_back(u[k] * x + v[k] * y + c[k]);
  }
}

void CActorEllipse::CopyWorldPoints(double** points, int* count) const {
  *count = static_cast<int>(world_.size() / 3);
  *points = new double[world_.size()];
  std::copy(world_.begin(), world_.end(), *points);
}

vtkActor2D* CActorEllipse::GetActor() {
  if (actor_) return actor_;
  const OverlayChain chain = actor_build_overlay();
  actor_ = chain.actor;
  poly_ = chain.poly;
  const double zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  annotation_set_display_points(poly_, zeros, 4);
  annotation_set_polygon(poly_, 4);
  hasPolygon_ = 1;
  return actor_;
}

void CActorEllipse::SetStyle(const StyleRecord& style) {
  if (!actor_ || !poly_) return;
  actor_apply_style(actor_->GetProperty(), style);
  RebuildOutline(false);
}

void CActorEllipse::RebuildOutline(bool force) {
  // An unforced call acts only while the four-point polygon from GetActor is in place. Once that
  // is replaced, it takes a forced call to rebuild the cells, as UpdateDisplay makes because the
  // point count can change.
  if (!poly_ || (hasPolygon_ == 0 && !force)) return;
  annotation_clear_cells(poly_);
  annotation_insert_polyline(poly_, static_cast<int>(poly_->GetNumberOfPoints()), true);
  hasPolygon_ = 0;
  poly_->Modified();
}

void CActorEllipse::UpdateDisplay() {
  if (!actor_ || !poly_) return;
  annotation_set_display_points(poly_, display_.data(), static_cast<int>(display_.size() / 2));
  RebuildOutline(true);
  poly_->Modified();
}

void CActorEllipse::SetVisibility(int visible) { actor_set_visibility(actor_, visible); }
