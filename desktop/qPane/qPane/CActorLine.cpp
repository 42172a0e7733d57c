/*
 * Turns two display points into the 2D line cells of one annotation segment. World points are
 * merely stored here; the manager projects them and passes the result to SetDisplayPoints, which
 * rebuilds the geometry, as SetStyle does. Both rely on GetActor having created the actor and its
 * poly data.
 */
#include "desktop/qPane/qPane/CActorLine.h"

#include <vtkActor2D.h>
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty2D.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "desktop/qPane/qPane/annotationRecords.h"

namespace {
constexpr int kDashed = 0xF0F0;
constexpr int kSolid = 0xFFFF;
}  // namespace

CActorLine::CActorLine() : id_(actor_next_id(kCountLineActor)) {}

vtkActor2D* CActorLine::GetActor() {
  if (actor_) return actor_;
  const OverlayChain chain = actor_build_overlay();
  actor_ = chain.actor;
  poly_ = chain.poly;
  // Display points are still zero and the line still solid, so this gives one segment of no length
  // at the origin.
  Rebuild();
  return actor_;
}

void CActorLine::SetWorldPoints(const LinePointsRecord& record) {
  std::memcpy(world_[0], record.p0, sizeof(world_[0]));
  std::memcpy(world_[1], record.p1, sizeof(world_[1]));
}

void CActorLine::SetWorldPointsRaw(const double values[6]) {
  std::memcpy(world_, values, sizeof(world_));
}

void CActorLine::SetDisplayPoints(const double points[2][2]) {
  if (!actor_ || !poly_) return;
  std::memcpy(display_, points, sizeof(display_));
  Rebuild();
}

void CActorLine::Rebuild() {
  vtkPoints* points = poly_->GetPoints();
  points->Reset();
  vtkCellArray* lines = vtkCellArray::New();
  const double x0 = display_[0][0], y0 = display_[0][1];
  const double dx = display_[1][0] - x0, dy = display_[1][1] - y0;
  if (!dashed_) {
    points->InsertNextPoint(x0, y0, 0);
    points->InsertNextPoint(display_[1][0], display_[1][1], 0);
    const vtkIdType ids[2] = {0, 1};
    lines->InsertNextCell(2, ids);
  } else {
    // 0xF0F0 read one bit per pixel, lowest first: 4 pixels off, then 4 on.
    const double length = std::sqrt(dx * dx + dy * dy);
    // For a length of 14 the dashes run from 4 to 8 and from 12 to 14, the second cut short by
    // min. A length of 4 or less gives no dash, so the divisions never meet a zero length.
    for (double start = 0; start + 4 < length; start += 8) {
      const double a = start + 4, b = std::min(start + 8, length);
      const vtkIdType first = points->InsertNextPoint(x0 + dx * a / length, y0 + dy * a / length, 0);
      points->InsertNextPoint(x0 + dx * b / length, y0 + dy * b / length, 0);
      const vtkIdType ids[2] = {first, first + 1};
      lines->InsertNextCell(2, ids);
    }
  }
  poly_->SetLines(lines);
  // SetLines holds its own reference to the cells.
  lines->Delete();
  points->Modified();
  poly_->Modified();
}

void CActorLine::SetStyle(const StyleRecord& style) {
  if (!actor_ || !poly_) return;
  actor_apply_style(actor_->GetProperty(), style);
  // Set before Rebuild, which chooses its branch by this flag.
  dashed_ = style.flag != 0;
  actor_->GetProperty()->SetLineStipplePattern(dashed_ ? kDashed : kSolid);
  Rebuild();
}

void CActorLine::SetVisibility(int visible) { actor_set_visibility(actor_, visible); }
