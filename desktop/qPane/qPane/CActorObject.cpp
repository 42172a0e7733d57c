/*
 * Builds the 2D overlay chain shared by annotation actors and applies style and visibility to
 * their VTK objects. The two style overloads meet in one template, because the 2D and 3D property
 * classes offer the same setters without a common base that declares them.
 */
#include "desktop/qPane/qPane/CActorObject.h"

#include <vtkActor2D.h>
#include <vtkCoordinate.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper2D.h>
#include <vtkProperty.h>
#include <vtkProperty2D.h>

#include <cmath>

int actor_next_id(int kindCounter) { return thread_registry_next(kindCounter, 1); }

OverlayChain actor_build_overlay() {
  vtkPolyData* poly = vtkPolyData::New();
  vtkPoints* points = vtkPoints::New();
  poly->SetPoints(points);
  // SetPoints took its own reference, so the poly data now keeps the points alive. The poly data
  // and mapper are handed on likewise; only the actor keeps its creation reference.
  points->Delete();
  vtkPolyDataMapper2D* mapper = vtkPolyDataMapper2D::New();
  mapper->SetInputData(poly);
  poly->Delete();
  vtkActor2D* actor = vtkActor2D::New();
  actor->SetMapper(mapper);
  mapper->Delete();
  actor->GetProperty()->SetColor(1, 0, 0);
  actor->GetPositionCoordinate()->SetCoordinateSystemToDisplay();
  return {actor, poly};
}

namespace {

template <typename Property>
void applyStyle(Property* property, const StyleRecord& style) {
  if (!property) return;
  property->SetColor(style.red / 255.0, style.green / 255.0, style.blue / 255.0);
  // Small differences are skipped: with a current opacity of 0.5, a style of 0.505 changes
  // nothing.
  if (std::fabs(property->GetOpacity() - style.opacity) > 0.01) property->SetOpacity(style.opacity);
  const float width = static_cast<float>(style.lineWidth);
  if (std::fabs(property->GetLineWidth() - width) > 0.1f) property->SetLineWidth(width);
}

}  // namespace

void actor_apply_style(vtkProperty2D* property, const StyleRecord& style) {
  applyStyle(property, style);
}

void actor_apply_style(vtkProperty* property, const StyleRecord& style) {
  applyStyle(property, style);
}

void actor_set_visibility(vtkProp* prop, int visible) {
  if (prop && prop->GetVisibility() != visible) prop->SetVisibility(visible);
}
