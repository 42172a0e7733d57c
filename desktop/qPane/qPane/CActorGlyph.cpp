/*
 * Draws a single marker glyph at a display position. GetActor builds the source, mapper and actor
 * once, and the shape, size, colour and display position setters have no effect if called before
 * it. SetWorldPosition only stores the point; the glyph itself moves through SetDisplayPosition.
 */
#include "desktop/qPane/qPane/CActorGlyph.h"

#include <vtkActor2D.h>
#include <vtkCoordinate.h>
#include <vtkGlyphSource2D.h>
#include <vtkPolyDataMapper2D.h>
#include <vtkProperty2D.h>

#include "desktop/qPane/qPane/annotationRecords.h"
#include "desktop/qPane/qPane/numerics/rgbPack.h"

CActorGlyph::CActorGlyph() : id_(actor_next_id(kCountGlyphActor)) {}

void CActorGlyph::SetWorldPosition(const double p[3]) {
  for (int k = 0; k < 3; ++k) world_[k] = p[k];
}

vtkActor2D* CActorGlyph::GetActor() {
  if (actor_) return actor_;
  source_ = vtkGlyphSource2D::New();
  source_->SetGlyphType(VTK_VERTEX_GLYPH);
  source_->SetScale(15);
  vtkPolyDataMapper2D* mapper = vtkPolyDataMapper2D::New();
  mapper->SetInputConnection(source_->GetOutputPort(0));
  // The mapper's input connection keeps the source alive, so source_ stays usable as a borrowed
  // pointer while the mapper exists.
  source_->Delete();
  actor_ = vtkActor2D::New();
  actor_->SetMapper(mapper);
  mapper->Delete();
  source_->SetColor(0, 1, 0);
  source_->SetFilled(1);
  actor_->GetProperty()->SetOpacity(1.0);
  actor_->GetProperty()->SetPointSize(15);
  actor_->GetPositionCoordinate()->SetCoordinateSystemToDisplay();
  SetShape(2);
  return actor_;
}

void CActorGlyph::SetDisplayPosition(const double p[2]) {
  if (source_) source_->SetCenter(p[0], p[1], 0);
}

void CActorGlyph::SetShape(int code) {
  if (!source_) return;
  static const struct {
    int type;
    double angle;
  } kShapes[5] = {{VTK_VERTEX_GLYPH, 0},
                  {VTK_SQUARE_GLYPH, 0},
                  {VTK_THICKCROSS_GLYPH, 0},
                  {VTK_THICKARROW_GLYPH, 90},
                  {VTK_THICKARROW_GLYPH, -90}};
  if (code < 0 || code > 4) return;
  source_->SetGlyphType(kShapes[code].type);
  source_->SetRotationAngle(kShapes[code].angle);
}

void CActorGlyph::SetSize(int size) {
  if (!source_) return;
  // A vertex glyph is one point that scaling cannot enlarge, so its size is the point size. The
  // two sizes are separate: after a switch from vertex to square, the scale is still the last one
  // set.
  if (source_->GetGlyphType() == VTK_VERTEX_GLYPH) {
    actor_->GetProperty()->SetPointSize(static_cast<float>(size));
  } else {
    source_->SetScale(size);
  }
}

void CActorGlyph::SetColor(unsigned int packed) {
  if (!source_) return;
  const int c = static_cast<int>(packed);
  source_->SetColor(rgb_red(c) / 255.0, rgb_green(c) / 255.0, rgb_blue(c) / 255.0);
}

void CActorGlyph::SetStyle(const GlyphStyleRecord& style) {
  // Shape goes first because SetSize picks its target by the current glyph type.
  SetShape(style.shape);
  SetSize(style.size);
  SetColor(static_cast<unsigned int>(rgb_pack(style.red, style.green, style.blue)));
}

void CActorGlyph::SetVisibility(int visible) { actor_set_visibility(actor_, visible); }
