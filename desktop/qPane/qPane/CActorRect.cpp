/*
 * Stores a quadrilateral's corners in world and display coordinates and draws the display ones as
 * an overlay. GetActor must run first, since corner and style updates return early without it; the
 * world corners can be set at any time and do not move the drawing.
 */
#include "desktop/qPane/qPane/CActorRect.h"

#include <vtkActor2D.h>
#include <vtkPolyData.h>

#include <cstring>

#include "desktop/qPane/qPane/annotationCells.h"
#include "desktop/qPane/qPane/annotationRecords.h"

CActorRect::CActorRect() : id_(actor_next_id(kCountRectActor)) {}

void CActorRect::SetWorldCorners(const CornerRecord& record) {
  // Grid corners 2 and 3 trade places: following 0, 1, 2, 3 directly would cross the shape along
  // its diagonals.
  static const int kOutline[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i) std::memcpy(world_[i], record.corner[kOutline[i]], sizeof(world_[i]));
}

void CActorRect::SetWorldCornersRaw(const double values[12]) {
  std::memcpy(world_, values, sizeof(world_));
}

vtkActor2D* CActorRect::GetActor() {
  if (actor_) return actor_;
  const OverlayChain chain = actor_build_overlay();
  actor_ = chain.actor;
  poly_ = chain.poly;
  // SetDisplayCorners ignores calls before this point, so display_ still holds its initial zeros
  // here.
  annotation_set_display_points(poly_, &display_[0][0], 4);
  annotation_set_polygon(poly_, 4);
  filled_ = 1;
  return actor_;
}

void CActorRect::SetDisplayCorners(const double corners[4][2]) {
  if (!actor_ || !poly_) return;
  annotation_set_display_points(poly_, &corners[0][0], 4);
  std::memcpy(display_, corners, sizeof(display_));
  poly_->Modified();
}

void CActorRect::SetStyle(const StyleRecord& style) {
  if (!actor_ || !poly_) return;
  actor_apply_style(actor_->GetProperty(), style);
  const int n = static_cast<int>(poly_->GetNumberOfPoints());
  // Cells change only when the flag departs from filled_; repeating a style leaves them alone.
  if (style.flag != 0 && filled_ == 0) {
    annotation_clear_cells(poly_);
    annotation_insert_polyline(poly_, n, true);
    annotation_set_polygon(poly_, 4);
    filled_ = 1;
  } else if (style.flag == 0 && filled_ == 1) {
    annotation_clear_cells(poly_);
    annotation_insert_polyline(poly_, n, true);
    filled_ = 0;
  }
  poly_->Modified();
}

void CActorRect::SetVisibility(int visible) { actor_set_visibility(actor_, visible); }
