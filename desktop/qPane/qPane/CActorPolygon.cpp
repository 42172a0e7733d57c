/*
 * Keeps a contour's world points, its spline samples and its display pixels apart, and turns them
 * into poly data for a 2D overlay or a 3D actor. Points enter through SetWorldPoints, are smoothed
 * on demand in GetPoints, and reach VTK in UpdateDisplay, which also rebuilds the cells. The first
 * GetActor or GetProp call builds the pipeline and sets the mode that later calls follow; SetStyle
 * does nothing before that.
 */
#include "desktop/qPane/qPane/CActorPolygon.h"

#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkProperty2D.h>

#include "desktop/qPane/qPane/Bspline/BsplineFitter.h"
#include "desktop/qPane/qPane/annotationCells.h"
#include "desktop/qPane/qPane/annotationRecords.h"

CActorPolygon::CActorPolygon() : id_(actor_next_id(kCountPolygonActor)) {}

vtkActor2D* CActorPolygon::GetActor() {
  if (actor2D_) return actor2D_;
  const OverlayChain chain = actor_build_overlay();
  actor2D_ = chain.actor;
  poly_ = chain.poly;
  annotation_set_polygon(poly_, 0);
  closed_ = filled_ = 1;
  overlay_ = 1;
  return actor2D_;
}

vtkProp* CActorPolygon::GetProp() {
  if (actor3D_) return actor3D_;
  poly_ = vtkPolyData::New();
  vtkPoints* points = vtkPoints::New();
  poly_->SetPoints(points);
  points->Delete();
  annotation_set_polygon(poly_, 0);
  closed_ = filled_ = 1;
  vtkPolyDataMapper* mapper = vtkPolyDataMapper::New();
  mapper->SetInputData(poly_);
  // The mapper holds the poly data from here on, so poly_ is a plain pointer that lives as long as
  // the actor's chain.
  poly_->Delete();
  actor3D_ = vtkActor::New();
  actor3D_->SetMapper(mapper);
  mapper->Delete();
  actor3D_->GetProperty()->SetColor(1, 0, 0);
  overlay_ = 0;
  return actor3D_;
}

vtkProp* CActorPolygon::CurrentProp() const {
  if (overlay_) return actor2D_;
  return actor3D_;
}

void CActorPolygon::SetWorldPoints(const double* points, int count) {
  // Three doubles per point: a count of 2 copies 6 values, while 0 or -1 leaves the list empty.
  world_.assign(points, points + (count > 0 ? 3 * static_cast<size_t>(count) : 0));
  if (smooth_ == 1) smoothStale_ = 1;
}

const std::vector<double>& CActorPolygon::GetPoints() {
  if (smooth_ != 1) return world_;
  // The fit runs once per change of points or switch to smoothing; repeated calls return the
  // cached samples.
  if (smoothStale_ == 1) {
    Bspline::Curve curve;
    for (size_t i = 0; i + 2 < world_.size(); i += 3) {
      curve.points.push_back({world_[i], world_[i + 1], world_[i + 2]});
    }
    std::vector<Bspline::Point3> samples;
    Bspline::BsplineFitter fitter;
    fitter.Sample(curve, samples);
    smoothed_.clear();
    for (const Bspline::Point3& p : samples) smoothed_.insert(smoothed_.end(), {p.x, p.y, p.z});
    smoothStale_ = 0;
    ++fits_;
  }
  return smoothed_;
}

void CActorPolygon::SetStyle(const PolygonStyleRecord& style) {
  if (!CurrentProp() || !poly_) return;
  if (overlay_) {
    actor_apply_style(actor2D_->GetProperty(), style);
  } else {
    actor_apply_style(actor3D_->GetProperty(), style);
  }
  closed_ = style.closed;
  RebuildCells(style.flag != 0, closed_ != 0, false);
  if (style.smooth != smooth_) {
    smooth_ = style.smooth;
    smoothStale_ = style.smooth != 0;
  }
}

void CActorPolygon::RebuildCells(bool fill, bool closed, bool force) {
  if (!poly_) return;
  const int n = static_cast<int>(poly_->GetNumberOfPoints());
  if (fill) {
    // filled_ records which kind of cell the poly data holds, so an unforced request for the same
    // kind keeps the cells.
    if (filled_ != 0 && !force) return;
    annotation_clear_cells(poly_);
    annotation_set_polygon(poly_, n);
    filled_ = 1;
  } else {
    if (filled_ != 1 && !force) return;
    annotation_clear_cells(poly_);
    annotation_insert_polyline(poly_, n, closed);
    filled_ = 0;
  }
  poly_->Modified();
}

void CActorPolygon::UpdateDisplay() {
  if (!poly_) return;
  if (overlay_ && actor2D_) {
    // display_ holds x, y pairs, so 8 values make 4 points.
    annotation_set_display_points(poly_, display_.data(), static_cast<int>(display_.size() / 2));
  } else if (!overlay_ && actor3D_) {
    vtkPoints* points = poly_->GetPoints();
    points->Reset();
    // GetPoints is what fills smoothed_, so in 3D mode it has to run before this to show new
    // points.
    for (size_t i = 0; i + 2 < smoothed_.size(); i += 3) {
      points->InsertNextPoint(smoothed_[i], smoothed_[i + 1], smoothed_[i + 2]);
    }
    points->Modified();
  }
  // Forced because the number of points may have changed while the fill state did not, and the
  // cells are built from that number.
  RebuildCells(filled_ != 0, closed_ != 0, true);
  poly_->Modified();
}

void CActorPolygon::SetVisibility(int visible) { actor_set_visibility(CurrentProp(), visible); }
