/*
 * Keeps six line props in step with one centre, two axes and a thickness. The setters rebuild the
 * world points; the caller projects them to the screen and fills the display list, and
 * UpdateDisplay copies that into the polydata. The constructor leaves the world list empty, so it
 * is filled by the first SetAxes, SetCenter, positive SetThickness or direct BuildLines.
 */
#include "desktop/qPane/qPane/CActorCrossLine.h"

#include <vtkActor2D.h>
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty2D.h>

#include <cstring>

#include "desktop/qPane/qPane/numerics/rgbPack.h"

namespace {

void setColour(vtkActor2D* actor, unsigned int packed) {
  const int c = static_cast<int>(packed);
  actor->GetProperty()->SetColor(rgb_red(c) / 255.0, rgb_green(c) / 255.0, rgb_blue(c) / 255.0);
}

}  // namespace

CActorCrossLine::CActorCrossLine() : id_(actor_next_id(kCountCrossLineActor)) {
  for (int i = 0; i < 6; ++i) {
    const OverlayChain chain = actor_build_overlay();
    vtkCellArray* cells = vtkCellArray::New();
    const vtkIdType ids[2] = {0, 1};
    cells->InsertNextCell(2, ids);
    chain.poly->SetLines(cells);
    // The polydata holds its own reference after SetLines.
    cells->Delete();
    chain.actor->GetProperty()->SetLineWidth(1.0f);
    lines_.push_back(chain.actor);
    polys_.push_back(chain.poly);
  }
  SetVisibility(1);
}

void CActorCrossLine::SetVisibility(int visible) {
  const size_t shown = thickness_ <= 0 ? 2 : 6;
  for (size_t i = 0; i < lines_.size(); ++i) {
    actor_set_visibility(lines_[i], i < shown ? visible : 0);
  }
  visible_ = visible;
}

void CActorCrossLine::SetThickness(double t) {
  thickness_ = t;
  // The new thickness must be stored first, since SetVisibility uses it to choose between 2 and 6
  // lines.
  SetVisibility(visible_);
  if (t > 0) BuildLines();
}

void CActorCrossLine::SetAxes(const double a[3], const double b[3], unsigned int colourA,
                              unsigned int colourB) {
  std::memcpy(axisA_, a, sizeof(axisA_));
  std::memcpy(axisB_, b, sizeof(axisB_));
  for (int i : {0, 2, 3}) setColour(lines_[i], colourA);
  for (int i : {1, 4, 5}) setColour(lines_[i], colourB);
  BuildLines();
}

void CActorCrossLine::SetCenter(const double p[3]) {
  std::memmove(center_, p, sizeof(center_));  // p may be GetCenter()
  BuildLines();
}

void CActorCrossLine::BuildLines() {
  const double h = thickness_ / 2;
  // Direction and offset of each line.
  const double* direction[6] = {axisA_, axisB_, axisA_, axisA_, axisB_, axisB_};
  const double* offsetAxis[6] = {axisB_, axisA_, axisB_, axisB_, axisA_, axisA_};
  const double offset[6] = {0, 0, h, -h, h, -h};
  world_.clear();
  for (int i = 0; i < 6; ++i) {
    for (double sign : {1.0, -1.0}) {
      for (int k = 0; k < 3; ++k) {
        world_.push_back(center_[k] + sign * kHalfLength * direction[i][k] +
                         offset[i] * offsetAxis[i][k]);
      }
    }
  }
}

void CActorCrossLine::UpdateDisplay() {
  if (display_.empty()) return;
  for (size_t i = 0; i < polys_.size() && 4 * i + 3 < display_.size(); ++i) {
    vtkPoints* points = polys_[i]->GetPoints();
    // The line cell made in the constructor refers to points 0 and 1, so exactly two must follow
    // each reset.
    points->Reset();
    points->InsertNextPoint(display_[4 * i], display_[4 * i + 1], 0);
    points->InsertNextPoint(display_[4 * i + 2], display_[4 * i + 3], 0);
    points->Modified();
    polys_[i]->Modified();
  }
}
