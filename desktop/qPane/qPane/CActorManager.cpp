/*
 * Runs the life of a view's actors, from creation through projection to removal. A create call
 * puts the prop on the renderers and the actor in a list or a single slot; later setters look the
 * actor up by id, store world geometry in it and project that geometry to display pixels at once.
 * Since those pixels go stale when the camera moves, ReprojectAnnotations must run after a camera
 * change. Projection works through point state held by renderer 0, so its steps cannot be
 * interleaved. Removal takes the prop off the renderers before deleting the actor that supplies
 * it.
 */
#include "desktop/qPane/qPane/CActorManager.h"

#include <vtkActor2D.h>
#include <vtkCellPicker.h>
#include <vtkPropPicker.h>
#include <vtkRenderWindow.h>
#include <vtkWorldPointPicker.h>

#include <cmath>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CActorCrossLine.h"
#include "desktop/qPane/qPane/CActorEllipse.h"
#include "desktop/qPane/qPane/CActorGlyph.h"
#include "desktop/qPane/qPane/CActorImage.h"
#include "desktop/qPane/qPane/CActorImageStack.h"
#include "desktop/qPane/qPane/CActorLine.h"
#include "desktop/qPane/qPane/CActorPolygon.h"
#include "desktop/qPane/qPane/CActorRect.h"
#include "desktop/qPane/qPane/CActorRender.h"
#include "desktop/qPane/qPane/CActorText.h"
#include "desktop/qPane/qPane/CActorVRMulti.h"
#include "desktop/qPane/qPane/annotationRecords.h"
#include "desktop/qPane/qPane/viewVector.h"

namespace {

// A linear scan in creation order. Ids may repeat, and then the earliest actor hides the later
// ones until it is removed.
template <typename T>
T* first_with_id(const std::vector<T*>& list, int id) {
  for (T* actor : list)
    if (actor->GetId() == id) return actor;
  return nullptr;
}

}  // namespace

// The window and the renderer wrapper are borrowed and not deleted here; the three pickers are
// owned and released in Clear.
CActorManager::CActorManager(vtkRenderWindow* window, CActorRender* renderers)
    : cellPicker_(vtkCellPicker::New()),
      propPicker_(vtkPropPicker::New()),
      worldPicker_(vtkWorldPointPicker::New()),
      window_(window),
      renderers_(renderers),
      selectionColor_(CConfigMgr::GetInstance()->GetPackedColor("General", "SelectBoxColor", 0)) {}

CActorManager::~CActorManager() { Clear(); }

// GetActor creates the prop on its first call, as CActorLine shows, and later calls return the
// same pointer without adding a reference. The one Delete therefore balances the creation, and
// must come after the renderers have taken the prop.
template <typename T>
T* CActorManager::Add(T* actor, std::vector<T*>* list) {
  vtkActor2D* prop = actor->GetActor();
  renderers_->AddViewProp(prop);
  prop->Delete();
  list->push_back(actor);
  return actor;
}

void CActorManager::RemoveOverlay(vtkProp* prop) {
  if (renderers_ && prop) renderers_->RemoveViewProp(prop);
}

// The prop comes off the renderers first, because after the delete there is no actor left to ask
// for it.
template <typename T>
void CActorManager::Destroy(T* actor) {
  RemoveOverlay(actor->GetActor());
  delete actor;
}

// Chosen for CActorText pointers. A CActorText3D pointer is an exact match for the template
// instead, which is why Clear casts to get here.
void CActorManager::Destroy(CActorText* text) {
  RemoveOverlay(text->GetActor());
  delete text;
}

// A polygon has to leave the renderers by the route CreatePolygon used, as a 2D overlay or as a 3D
// actor.
void CActorManager::Destroy(CActorPolygon* polygon) {
  if (polygon->Is2D()) {
    RemoveOverlay(polygon->GetActor());
  } else if (renderers_) {
    renderers_->RemoveActor(polygon->GetProp());
  }
  delete polygon;
}

// Removes the first actor with the id and leaves later duplicates in place; an unknown id changes
// nothing.
template <typename T>
void CActorManager::RemoveFrom(std::vector<T*>* list, int id) {
  if (!renderers_) return;
  for (auto it = list->begin(); it != list->end(); ++it) {
    if ((*it)->GetId() != id) continue;
    T* actor = *it;
    // The entry goes before the actor is destroyed, so the list does not hold a dangling pointer.
    // Erasing invalidates the iterator, hence the saved pointer and the immediate return.
    list->erase(it);
    Destroy(actor);
    return;
  }
}

// Every list is emptied and every slot set to null, so the destructor can run this again after an
// explicit call. Actors can be created anew afterwards, but the pickers are made only in the
// constructor and stay null.
void CActorManager::Clear() {
  for (CActorPolygon* p : polygons_) Destroy(p);
  polygons_.clear();
  if (crossLine_) {
    // These props were added to renderer 0 alone, so they are removed by that index, unlike the
    // other overlays.
    for (vtkActor2D* line : crossLine_->GetLineActors())
      if (renderers_) renderers_->RemoveViewProp(0, line);
    delete crossLine_;
    crossLine_ = nullptr;
  }
  for (CActorLine* l : lines_) Destroy(l);
  lines_.clear();
  // Destroy dereferences its argument, so an empty slot has to be skipped.
  if (markerGlyph_) Destroy(markerGlyph_);
  markerGlyph_ = nullptr;
  for (CActorEllipse* e : ellipses_) Destroy(e);
  ellipses_.clear();
  for (CActorGlyph* g : glyphs_) Destroy(g);
  glyphs_.clear();
  for (CActorRect* r : rects_) Destroy(r);
  rects_.clear();
  for (CActorText* t : texts_) Destroy(t);
  texts_.clear();
  for (CActorText3D* t : anchoredTexts_) Destroy(static_cast<CActorText*>(t));
  anchoredTexts_.clear();
  if (imageActor_) {
    if (renderers_) renderers_->RemoveActor(imageActor_->GetProp());
    delete imageActor_;
    imageActor_ = nullptr;
  }
  if (volumeActor_) {
    if (renderers_) renderers_->RemoveVolume(volumeActor_->GetProp());
    delete volumeActor_;
    volumeActor_ = nullptr;
  }
  RemoveImageStack();
  if (selectionFrame_) Destroy(static_cast<CActorRect*>(selectionFrame_));
  selectionFrame_ = nullptr;
  if (cellPicker_) cellPicker_->Delete();
  if (propPicker_) propPicker_->Delete();
  if (worldPicker_) worldPicker_->Delete();
  cellPicker_ = nullptr;
  propPicker_ = nullptr;
  worldPicker_ = nullptr;
}

// Image actors.

CActorImageStack* CActorManager::GetImageStack() {
  // An existing stack is returned as it is. SetViewData and SetFusionData only store pointers in
  // the manager, so their new values do not reach a stack built earlier.
  if (imageStack_) return imageStack_;
  if (!renderers_ || !viewData_) return nullptr;
  imageStack_ = new CActorImageStack();
  imageStack_->SetData(viewData_);
  // Fusion data may be null; the stack then simply has no second layer.
  imageStack_->SetFusionData(fusionData_);
  vtkProp* prop = imageStack_->GetProp();
  renderers_->AddActor(prop);
  // SetData already created the stack prop through SetLayer, so GetProp returned that same object.
  // This releases its single creation reference once the renderers have it.
  prop->Delete();
  return imageStack_;
}

CActorImage* CActorManager::GetImageActor() {
  if (imageActor_) return imageActor_;
  if (!renderers_ || !viewData_) return nullptr;
  imageActor_ = new CActorImage();
  imageActor_->SetData(viewData_);
  vtkProp* prop = imageActor_->GetProp();
  // Without a prop the actor is still kept, and later calls return it instead of trying again.
  if (prop) {
    renderers_->AddActor(prop);
    prop->Delete();
  }
  imageActor_->UpdatePropPose();
  return imageActor_;
}

CVolumeActor* CActorManager::GetVolumeActor() {
  if (volumeActor_) return volumeActor_;
  if (!renderers_ || !viewData_) return nullptr;
  volumeActor_ = new CVolumeActor();
  // Window and renderer are handed over before the data, and the prop is requested only when all
  // three are set.
  volumeActor_->SetRenderWindow(window_);
  volumeActor_->SetRenderer(renderers_->GetRenderer());
  volumeActor_->SetData(viewData_);
  vtkProp* prop = volumeActor_->GetProp();
  if (prop) {
    renderers_->AddVolume(prop);
    prop->Delete();
  }
  return volumeActor_;
}

void CActorManager::RemoveImageStack() {
  if (!imageStack_) return;
  if (renderers_) renderers_->RemoveActor(imageStack_->GetProp());
  delete imageStack_;
  imageStack_ = nullptr;
}

// Projection.

void CActorManager::Project(const double p[3], double out[3]) const {
  // Renderer 0 keeps the world point and the display point as state, so set, convert and read have
  // to follow one another directly. The fourth component is 1 for a homogeneous position.
  const double w[4] = {p[0], p[1], p[2], 1.0};
  renderers_->SetWorldPoint(0, w);
  renderers_->WorldToDisplay(0);
  const double* d = renderers_->GetDisplayPoint(0);
  // A missing display point projects to the origin with depth 0.
  out[0] = d ? d[0] : 0;
  out[1] = d ? d[1] : 0;
  out[2] = d ? d[2] : 0;
}

void CActorManager::ProjectList(const std::vector<double>& world,
                                std::vector<double>* display) const {
  display->clear();
  // Adding 2 to i, rather than subtracting from the unsigned size, keeps an empty list from
  // wrapping around. Seven values yield two points: i = 0 and i = 3 pass, i = 6 fails because 8 is
  // not below 7. Depth is dropped, so every triple becomes one x, y pair.
  for (size_t i = 0; i + 2 < world.size(); i += 3) {
    double d[3];
    Project(&world[i], d);
    display->push_back(d[0]);
    display->push_back(d[1]);
  }
}

void CActorManager::ProjectRect(CActorRect* rect) const {
  double corners[4][2];
  for (int i = 0; i < 4; ++i) {
    double d[3];
    Project(rect->GetWorldCorners()[i], d);
    corners[i][0] = d[0];
    corners[i][1] = d[1];
  }
  rect->SetDisplayCorners(corners);
}

void CActorManager::ProjectLine(CActorLine* line) const {
  double points[2][2];
  for (int i = 0; i < 2; ++i) {
    double d[3];
    Project(line->GetWorldPoints()[i], d);
    points[i][0] = d[0];
    points[i][1] = d[1];
  }
  line->SetDisplayPoints(points);
}

void CActorManager::ProjectGlyph(CActorGlyph* glyph) const {
  double d[3];
  Project(glyph->GetWorldPosition(), d);
  glyph->SetDisplayPosition(d);
}

void CActorManager::ProjectEllipse(CActorEllipse* ellipse) const {
  // GetDisplayPoints hands out the actor's own list, which ProjectList refills in place;
  // UpdateDisplay then follows to act on the new values.
  ProjectList(ellipse->GetWorldPoints(), &ellipse->GetDisplayPoints());
  ellipse->UpdateDisplay();
}

void CActorManager::ProjectPolygon(CActorPolygon* polygon) const {
  ProjectList(polygon->GetPoints(), &polygon->GetDisplayPoints());
  polygon->UpdateDisplay();
}

void CActorManager::ProjectAnchoredText(CActorText3D* text, bool inViewport) const {
  double d[3];
  Project(text->GetWorldPosition(), d);
  // Moves the position from window pixels to pixels relative to the viewport. In a window 1000
  // wide with x0 = 0.5, a display x of 620 becomes 120.
  if (inViewport && window_) {
    double x0, y0, x1, y1;
    renderers_->GetViewport(0, &x0, &y0, &x1, &y1);
    const int* size = window_->GetSize();
    d[0] -= size[0] * x0;
    d[1] -= size[1] * y0;
  }
  // The casts cut toward zero, so 120.9 becomes 120.
  text->SetDisplayPosition(static_cast<int>(d[0]), static_cast<int>(d[1]));
}

// Hidden annotations are projected too, so they are in place when shown again. Plain texts are
// left out because they are positioned directly in display pixels and have no world anchor.
void CActorManager::ReprojectAnnotations() {
  if (!renderers_) return;
  for (CActorRect* r : rects_) ProjectRect(r);
  for (CActorLine* l : lines_) ProjectLine(l);
  for (CActorGlyph* g : glyphs_) ProjectGlyph(g);
  for (CActorEllipse* e : ellipses_) ProjectEllipse(e);
  for (CActorPolygon* p : polygons_) ProjectPolygon(p);
  for (CActorText3D* t : anchoredTexts_) ProjectAnchoredText(t, false);
  if (markerGlyph_) ProjectGlyph(markerGlyph_);
  UpdateCrossLine();
  // The frame follows the viewport and the window size rather than the camera, and is placed again
  // even while hidden.
  if (selectionFrame_ && window_) PlaceSelectionFrame(0.5);
  // The base layer can be null even though the stack exists, since setting null data removes it.
  if (imageStack_ && imageStack_->GetBaseLayer())
    imageStack_->GetBaseLayer()->SetViewDirection(renderers_->GetCameraDirectionOfProjection(0));
}

// The frame's corners: x0 W + 0.5 + 1 on the lower left, x1 W + inset + 1 on the upper
// right (inset -0.5 when shown, +0.5 when re-projected).
void CActorManager::PlaceSelectionFrame(double inset) {
  double x0, y0, x1, y1;
  renderers_->GetViewport(0, &x0, &y0, &x1, &y1);
  const int* size = window_->GetSize();
  // For an 800 by 600 window and a viewport from (0.5, 0) to (1, 1), the lower left is
  // trunc(401.5) = 401 and trunc(1.5) = 1. The upper right is (800, 600) with inset -0.5 and (801,
  // 601) with +0.5.
  const double X0 = std::trunc(x0 * size[0] + 0.5 + 1), Y0 = std::trunc(y0 * size[1] + 0.5 + 1);
  const double X1 = std::trunc(x1 * size[0] + inset + 1);
  const double Y1 = std::trunc(y1 * size[1] + inset + 1);
  // Corners run around the outline, unlike the grid order of GetAnchoredTextBox.
  const double corners[4][2] = {{X0, Y0}, {X1, Y0}, {X1, Y1}, {X0, Y1}};
  selectionFrame_->SetDisplayCorners(corners);
}

void CActorManager::ShowSelectionFrame(bool show) {
  if (!renderers_) return;
  // The frame is built on the first call, even one that asks to hide it, because the code below
  // needs its prop in both cases.
  if (!selectionFrame_) {
    selectionFrame_ = new CActorRectViewport();
    vtkActor2D* prop = selectionFrame_->GetActor();
    renderers_->AddViewProp(prop);
    prop->Delete();
    StyleRecord style{};
    // The color is packed as 0xRRGGBB: 0xFF8000 splits into red 255, green 128 and blue 0.
    style.red = (selectionColor_ >> 16) & 0xff;
    style.green = (selectionColor_ >> 8) & 0xff;
    style.blue = selectionColor_ & 0xff;
    style.lineWidth = 3;
    style.flag = 0;
    style.opacity = 1.0;
    selectionFrame_->SetStyle(style);
  }
  vtkActor2D* prop = selectionFrame_->GetActor();
  if (show) {
    // Placed before it becomes visible, so that it does not appear with old corners after a change
    // of viewport or window size.
    if (window_) PlaceSelectionFrame(-0.5);
    prop->SetVisibility(1);
  } else if (prop->GetVisibility() == 1) {
    prop->SetVisibility(0);
  }
}

// Texts.

CActorText* CActorManager::CreateText() {
  if (!renderers_) return nullptr;
  CActorText* text = new CActorText();
  // The text gets renderer 0 before Add asks for its prop.
  text->SetRenderer(renderers_->GetRenderer(0));
  return Add(text, &texts_);
}

CActorText* CActorManager::FindText(int id) { return first_with_id(texts_, id); }

void CActorManager::SetTextPosition(int id, int x, int y) {
  // The text setters share this pattern: no lookup without renderers, and an unknown id is
  // silently ignored.
  if (CActorText* t = renderers_ ? FindText(id) : nullptr) t->SetDisplayPosition(x, y);
}
void CActorManager::SetTextFontSize(int id, int size) {
  if (CActorText* t = renderers_ ? FindText(id) : nullptr) t->SetFontSize(size);
}
void CActorManager::SetTextString(int id, const char* text) {
  if (CActorText* t = renderers_ ? FindText(id) : nullptr) t->SetText(text);
}
void CActorManager::SetTextColor(int id, double r, double g, double b) {
  if (CActorText* t = renderers_ ? FindText(id) : nullptr) t->SetColor(r, g, b);
}
void CActorManager::GetTextSize(int id, int* width, int* height) {
  if (CActorText* t = renderers_ ? FindText(id) : nullptr) {
    const int* size = t->GetSize();
    *width = size[0];
    *height = size[1];
  }
}
void CActorManager::SetTextVisible(int id, int flag) {
  // Only the value 1 shows the text; any other value, such as 2 or -1, hides it.
  if (CActorText* t = renderers_ ? FindText(id) : nullptr) flag == 1 ? t->Show() : t->Hide();
}
void CActorManager::RemoveText(int id) { RemoveFrom(&texts_, id); }

// Anchored texts.

CActorText3D* CActorManager::CreateAnchoredText() {
  if (!renderers_) return nullptr;
  CActorText3D* text = new CActorText3D();
  text->SetRenderer(renderers_->GetRenderer(0));
  return Add(text, &anchoredTexts_);
}

CActorText3D* CActorManager::FindAnchoredText(int id) {
  return first_with_id(anchoredTexts_, id);
}

void CActorManager::SetAnchoredTextAnchor(int id, double x, double y, double z) {
  CActorText3D* t = renderers_ ? FindAnchoredText(id) : nullptr;
  if (!t) return;
  // Stored first, because ProjectAnchoredText reads the anchor back from the text.
  t->SetWorldPosition(x, y, z);
  ProjectAnchoredText(t, true);
}

// Measures the text's pixel size in world units at the anchor's depth, then lays a rectangle of
// that size out from the anchor along the camera's right and up directions. If 100 by 20 pixels
// span 50 by 10 world units there, the box extends 50 to the right and 10 up. The output stays
// untouched for an unknown id.
void CActorManager::GetAnchoredTextBox(int id, double box[4][3]) {
  CActorText3D* t = renderers_ ? FindAnchoredText(id) : nullptr;
  if (!t) return;
  const int* size = t->GetSize();
  const double w = size[0], h = size[1];
  const double* a = t->GetWorldPosition();
  double d[3];
  Project(a, d);
  auto unproject = [&](double px, double py, double out[3]) {
    // Reuses the anchor's display depth, so the pixels are measured in the plane where the text
    // sits.
    const double p[3] = {px, py, d[2]};
    renderers_->SetDisplayPointInViewport(0, p);
    renderers_->DisplayToWorld(0);
    const double* world = renderers_->GetWorldPoint(0);
    // Copied out at once, since the next conversion goes through the same renderer 0 state.
    for (int i = 0; i < 3; ++i) out[i] = world ? world[i] : 0;
  };
  double pwh[3], p00[3], pw0[3];
  // Three corners of a text placed at the viewport's origin. Only the distances between them are
  // used, so they need not lie at the anchor.
  unproject(w, h, pwh);
  unproject(0, 0, p00);
  unproject(w, 0, pw0);
  const double width = viewvec::distance(p00, pw0), height = viewvec::distance(pwh, pw0);
  double right[3];
  const double* up = renderers_->GetCameraViewUp(0);
  // Direction cross up points right: looking along (0, 0, -1) with up (0, 1, 0) gives (1, 0, 0).
  // Neither vector is normalized in this method, so the box has the measured size when both are of
  // unit length and at right angles.
  viewvec::cross(renderers_->GetCameraDirectionOfProjection(0), up, right);
  for (int i = 0; i < 3; ++i) {
    // Anchor, right, up, then the diagonal corner. Joining 0, 1, 2, 3 in turn would cross the
    // rectangle instead of tracing its outline.
    box[0][i] = a[i];
    box[1][i] = a[i] + width * right[i];
    box[2][i] = a[i] + height * up[i];
    box[3][i] = a[i] + width * right[i] + height * up[i];
  }
}

void CActorManager::SetAnchoredTextFontSize(int id, int size) {
  if (CActorText3D* t = renderers_ ? FindAnchoredText(id) : nullptr) t->SetFontSize(size);
}
void CActorManager::SetAnchoredTextString(int id, const char* text) {
  if (CActorText3D* t = renderers_ ? FindAnchoredText(id) : nullptr) t->SetText(text);
}
void CActorManager::SetAnchoredTextColor(int id, double r, double g, double b) {
  if (CActorText3D* t = renderers_ ? FindAnchoredText(id) : nullptr) t->SetColor(r, g, b);
}
void CActorManager::SetAnchoredTextVisible(int id, int flag) {
  if (CActorText3D* t = renderers_ ? FindAnchoredText(id) : nullptr)
    flag == 1 ? t->Show() : t->Hide();
}
void CActorManager::RemoveAnchoredText(int id) { RemoveFrom(&anchoredTexts_, id); }

// Rectangles.

CActorRect* CActorManager::CreateRect() {
  return renderers_ ? Add(new CActorRect(), &rects_) : nullptr;
}
CActorRect* CActorManager::FindRect(int id) { return first_with_id(rects_, id); }
void CActorManager::SetRectCorners(int id, const CornerRecord& record) {
  CActorRect* r = renderers_ ? FindRect(id) : nullptr;
  if (!r) return;
  // World corners are stored first; ProjectRect then reads them back and sets the display corners.
  r->SetWorldCorners(record);
  ProjectRect(r);
}
void CActorManager::SetRectStyle(int id, const StyleRecord& style) {
  if (CActorRect* r = renderers_ ? FindRect(id) : nullptr) r->SetStyle(style);
}
void CActorManager::SetRectVisible(int id, int flag) {
  if (CActorRect* r = renderers_ ? FindRect(id) : nullptr) r->SetVisibility(flag);
}
void CActorManager::RemoveRect(int id) { RemoveFrom(&rects_, id); }

// Ellipses.

CActorEllipse* CActorManager::CreateEllipse() {
  return renderers_ ? Add(new CActorEllipse(), &ellipses_) : nullptr;
}
CActorEllipse* CActorManager::FindEllipse(int id) { return first_with_id(ellipses_, id); }
void CActorManager::SetEllipseCorners(int id, const CornerRecord& record) {
  CActorEllipse* e = renderers_ ? FindEllipse(id) : nullptr;
  if (!e) return;
  e->SetCorners(record);
  ProjectEllipse(e);
}
void CActorManager::SetEllipseStyle(int id, const StyleRecord& style) {
  if (CActorEllipse* e = renderers_ ? FindEllipse(id) : nullptr) e->SetStyle(style);
}
void CActorManager::SetEllipseVisible(int id, int flag) {
  if (CActorEllipse* e = renderers_ ? FindEllipse(id) : nullptr) e->SetVisibility(flag);
}
void CActorManager::RemoveEllipse(int id) { RemoveFrom(&ellipses_, id); }

// Glyphs.

CActorGlyph* CActorManager::CreateGlyph() {
  return renderers_ ? Add(new CActorGlyph(), &glyphs_) : nullptr;
}
CActorGlyph* CActorManager::FindGlyph(int id) { return first_with_id(glyphs_, id); }
void CActorManager::SetGlyphPosition(int id, double x, double y, double z) {
  CActorGlyph* g = renderers_ ? FindGlyph(id) : nullptr;
  if (!g) return;
  const double p[3] = {x, y, z};
  g->SetWorldPosition(p);
  ProjectGlyph(g);
}
void CActorManager::SetGlyphStyle(int id, const GlyphStyleRecord& style) {
  if (CActorGlyph* g = renderers_ ? FindGlyph(id) : nullptr) g->SetStyle(style);
}
void CActorManager::SetGlyphVisible(int id, int flag) {
  if (CActorGlyph* g = renderers_ ? FindGlyph(id) : nullptr) g->SetVisibility(flag);
}
void CActorManager::RemoveGlyph(int id) { RemoveFrom(&glyphs_, id); }

// Lines.

CActorLine* CActorManager::CreateLine() {
  return renderers_ ? Add(new CActorLine(), &lines_) : nullptr;
}
CActorLine* CActorManager::FindLine(int id) { return first_with_id(lines_, id); }
void CActorManager::SetLinePoints(int id, const LinePointsRecord& record) {
  CActorLine* l = renderers_ ? FindLine(id) : nullptr;
  if (!l) return;
  // Storing world points does not alter the drawn line; ProjectLine passes on the new display
  // points, which also recomputes the dashes.
  l->SetWorldPoints(record);
  ProjectLine(l);
}
void CActorManager::SetLineStyle(int id, const StyleRecord& style) {
  if (CActorLine* l = renderers_ ? FindLine(id) : nullptr) l->SetStyle(style);
}
void CActorManager::SetLineVisible(int id, int flag) {
  if (CActorLine* l = renderers_ ? FindLine(id) : nullptr) l->SetVisibility(flag);
}
void CActorManager::RemoveLine(int id) { RemoveFrom(&lines_, id); }

// Polygons.

CActorPolygon* CActorManager::CreatePolygon(bool overlay) {
  if (!renderers_) return nullptr;
  CActorPolygon* polygon = new CActorPolygon();
  // The getter used here decides how the prop was added, and it has to agree with what Is2D
  // reports later, because Destroy picks the removal route by that.
  if (overlay) return Add(polygon, &polygons_);
  vtkProp* prop = polygon->GetProp();
  renderers_->AddActor(prop);
  prop->Delete();
  polygons_.push_back(polygon);
  return polygon;
}
CActorPolygon* CActorManager::FindPolygon(int id) { return first_with_id(polygons_, id); }
void CActorManager::SetPolygonPoints(int id, const double* points, int count) {
  CActorPolygon* p = renderers_ ? FindPolygon(id) : nullptr;
  if (!p) return;
  p->SetWorldPoints(points, count);
  // The fit runs in both modes: a 3D polygon draws the smoothed points it leaves.
  const std::vector<double>& drawn = p->GetPoints();
  // Only an overlay needs display points; a 3D polygon is drawn from its world points and goes
  // straight to UpdateDisplay.
  if (p->Is2D()) ProjectList(drawn, &p->GetDisplayPoints());
  p->UpdateDisplay();
}
void CActorManager::SetPolygonStyle(int id, const PolygonStyleRecord& style) {
  if (CActorPolygon* p = renderers_ ? FindPolygon(id) : nullptr) p->SetStyle(style);
}
void CActorManager::SetPolygonVisible(int id, int flag) {
  if (CActorPolygon* p = renderers_ ? FindPolygon(id) : nullptr) p->SetVisibility(flag);
}
void CActorManager::RemovePolygon(int id) { RemoveFrom(&polygons_, id); }

// Marker, cross line.

CActorGlyph* CActorManager::GetMarkerGlyph() {
  // The marker is kept outside the glyph list, so FindGlyph and RemoveGlyph do not reach it and it
  // lives until Clear. The result is null only when there is neither a marker nor a renderer
  // wrapper.
  if (markerGlyph_ || !renderers_) return markerGlyph_;
  markerGlyph_ = new CActorGlyph();
  vtkActor2D* prop = markerGlyph_->GetActor();
  renderers_->AddViewProp(prop);
  prop->Delete();
  return markerGlyph_;
}

void CActorManager::SetMarkerPosition(double x, double y, double z) {
  // The marker setters do not create the glyph; until GetMarkerGlyph has made one, their values
  // are dropped.
  if (!markerGlyph_ || !renderers_) return;
  const double p[3] = {x, y, z};
  markerGlyph_->SetWorldPosition(p);
  ProjectGlyph(markerGlyph_);
}

void CActorManager::SetMarkerVisible(int flag) {
  if (markerGlyph_) markerGlyph_->SetVisibility(flag);
}

void CActorManager::SetMarkerStyle(const GlyphStyleRecord& style) {
  if (markerGlyph_) markerGlyph_->SetStyle(style);
}

CActorCrossLine* CActorManager::GetCrossLine() {
  if (crossLine_ || !renderers_) return crossLine_;
  crossLine_ = new CActorCrossLine();
  for (vtkActor2D* line : crossLine_->GetLineActors()) {
    renderers_->AddViewProp(0, line);
    // Each line prop has its own creation reference to release.
    line->Delete();
  }
  crossLine_->SetVisibility(0);
  return crossLine_;
}

void CActorManager::SetCrossLineCenter(const double p[3]) {
  if (!crossLine_ || !renderers_) return;
  // The center goes in first, because UpdateCrossLine projects the world points that the cross
  // line then reports.
  crossLine_->SetCenter(p);
  UpdateCrossLine();
}

void CActorManager::UpdateCrossLine() {
  if (!crossLine_ || !renderers_) return;
  ProjectList(crossLine_->GetWorldPoints(), &crossLine_->GetDisplayPoints());
  crossLine_->UpdateDisplay();
}
