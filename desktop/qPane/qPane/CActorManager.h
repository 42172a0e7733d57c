#pragma once
// The annotation, image and volume actors of one view: made here, put on the view's
// renderers, found by id, re-projected after camera changes and removed.
#include <vector>

#include "desktop/qPane/qPane/CActorObject.h"

class CActorCrossLine;
class CActorEllipse;
class CActorGlyph;
class CActorImage;
class CActorImageStack;
class CActorLine;
class CActorPolygon;
class CActorRect;
class CActorRectViewport;
class CActorRender;
class CActorText;
class CActorText3D;
class CActorVRMulti;
class vtkCellPicker;
class vtkPropPicker;
class vtkRenderWindow;
class vtkScalarsToColors;
class vtkWorldPointPicker;
struct CornerRecord;
struct GlyphStyleRecord;
struct LinePointsRecord;
struct PolygonStyleRecord;

/// The view's volume actor.
using CVolumeActor = CActorVRMulti;

/// Owns every actor it points to; their props belong to the renderers (added, then the
/// creation reference released). Without a renderer wrapper every operation does nothing
/// and every create returns null. Find, style, geometry and visibility address the first
/// actor of a kind with that id, in creation order.
/// Threads: the view's worker thread only; no lock.
class CActorManager : public CTavoObject {
 public:
  CActorManager(vtkRenderWindow* window, CActorRender* renderers);
  virtual ~CActorManager();
  CActorManager(const CActorManager&) = delete;
  CActorManager& operator=(const CActorManager&) = delete;

  /// Removes and deletes every actor; the pickers are deleted on the first call.
  void Clear();
  void SetViewData(CViewData* data) { viewData_ = data; }
  CViewData* GetViewData() const { return viewData_; }
  void SetFusionData(CViewData* data) { fusionData_ = data; }
  CViewData* GetFusionData() const { return fusionData_; }
  unsigned GetSelectionColor() const { return selectionColor_; }
  int GetAnnotationCount() const { return annotationCount_; }

  // Image actors (the existing one, else made with view data; null without).
  CActorImageStack* GetImageStack();
  CActorImage* GetImageActor();
  void RemoveImageStack();
  /// Given the render window and renderer 0 before its data; null without view data.
  CVolumeActor* GetVolumeActor();
  CVolumeActor* FindVolumeActor() const { return volumeActor_; }

  CActorText* CreateText();
  CActorText* FindText(int id);
  void SetTextPosition(int id, int x, int y);
  void SetTextFontSize(int id, int size);
  void SetTextString(int id, const char* text);
  void SetTextColor(int id, double r, double g, double b);
  /// The text's size in pixels; outputs untouched without that text.
  void GetTextSize(int id, int* width, int* height);
  void SetTextVisible(int id, int flag);
  void RemoveText(int id);

  CActorText3D* CreateAnchoredText();
  CActorText3D* FindAnchoredText(int id);
  void SetAnchoredTextAnchor(int id, double x, double y, double z);
  /// The world rectangle the text covers at its anchor's depth, in corner grid order.
  void GetAnchoredTextBox(int id, double box[4][3]);
  void SetAnchoredTextFontSize(int id, int size);
  void SetAnchoredTextString(int id, const char* text);
  void SetAnchoredTextColor(int id, double r, double g, double b);
  void SetAnchoredTextVisible(int id, int flag);
  void RemoveAnchoredText(int id);

  CActorRect* CreateRect();
  CActorRect* FindRect(int id);
  void SetRectCorners(int id, const CornerRecord& record);
  void SetRectStyle(int id, const StyleRecord& style);
  void SetRectVisible(int id, int flag);
  void RemoveRect(int id);

  CActorEllipse* CreateEllipse();
  CActorEllipse* FindEllipse(int id);
  void SetEllipseCorners(int id, const CornerRecord& record);
  void SetEllipseStyle(int id, const StyleRecord& style);
  void SetEllipseVisible(int id, int flag);
  void RemoveEllipse(int id);

  CActorGlyph* CreateGlyph();
  CActorGlyph* FindGlyph(int id);
  void SetGlyphPosition(int id, double x, double y, double z);
  void SetGlyphStyle(int id, const GlyphStyleRecord& style);
  void SetGlyphVisible(int id, int flag);
  void RemoveGlyph(int id);

  CActorLine* CreateLine();
  CActorLine* FindLine(int id);
  void SetLinePoints(int id, const LinePointsRecord& record);
  void SetLineStyle(int id, const StyleRecord& style);
  void SetLineVisible(int id, int flag);
  void RemoveLine(int id);

  /// overlay: drawn in display pixels; else a 3D polygon in world space.
  CActorPolygon* CreatePolygon(bool overlay);
  CActorPolygon* FindPolygon(int id);
  void SetPolygonPoints(int id, const double* points, int count);
  void SetPolygonStyle(int id, const PolygonStyleRecord& style);
  void SetPolygonVisible(int id, int flag);
  void RemovePolygon(int id);

  CActorGlyph* GetMarkerGlyph();
  void SetMarkerPosition(double x, double y, double z);
  void SetMarkerVisible(int flag);
  void SetMarkerStyle(const GlyphStyleRecord& style);

  /// Made hidden on the first call, its six props on renderer 0 only.
  CActorCrossLine* GetCrossLine();
  CActorCrossLine* FindCrossLine() const { return crossLine_; }
  void SetCrossLineCenter(const double p[3]);

  void ShowSelectionFrame(bool show);
  CActorRectViewport* GetSelectionFrame() const { return selectionFrame_; }
  /// Every world-anchored annotation projected again through renderer 0.
  void ReprojectAnnotations();

  // Hooks with no effect in this system: a flag (command 112), two lookup tables and six
  // without arguments.
  void FlagHook(int) {}
  void LookupTableHook(vtkScalarsToColors*) {}
  void FusionLookupTableHook(vtkScalarsToColors*) {}
  void Hook1() {}
  void Hook2() {}
  void Hook3() {}
  void Hook4() {}
  void Hook5() {}
  void Hook6() {}

  const std::vector<CActorText*>& Texts() const { return texts_; }
  const std::vector<CActorText3D*>& AnchoredTexts() const { return anchoredTexts_; }
  const std::vector<CActorRect*>& Rects() const { return rects_; }

 private:
  // Projects the cross line's end points again.
  void UpdateCrossLine();
  // (x, y, depth) of a world point through renderer 0.
  void Project(const double p[3], double out[3]) const;
  // Projects flat triples into an actor's display list.
  void ProjectList(const std::vector<double>& world, std::vector<double>* display) const;
  void ProjectRect(CActorRect* rect) const;
  void ProjectLine(CActorLine* line) const;
  void ProjectGlyph(CActorGlyph* glyph) const;
  void ProjectEllipse(CActorEllipse* ellipse) const;
  void ProjectPolygon(CActorPolygon* polygon) const;
  void ProjectAnchoredText(CActorText3D* text, bool inViewport) const;
  void PlaceSelectionFrame(double inset);
  template <typename T>
  T* Add(T* actor, std::vector<T*>* list);
  void RemoveOverlay(vtkProp* prop);
  void Destroy(CActorPolygon* polygon);
  void Destroy(CActorText* text);
  template <typename T>
  void Destroy(T* actor);
  template <typename T>
  void RemoveFrom(std::vector<T*>* list, int id);

  CViewData* viewData_ = nullptr;
  CViewData* fusionData_ = nullptr;
  CActorRectViewport* selectionFrame_ = nullptr;
  CActorCrossLine* crossLine_ = nullptr;
  CActorGlyph* markerGlyph_ = nullptr;
  vtkCellPicker* cellPicker_ = nullptr;
  vtkPropPicker* propPicker_ = nullptr;
  vtkWorldPointPicker* worldPicker_ = nullptr;
  CActorImage* imageActor_ = nullptr;
  CVolumeActor* volumeActor_ = nullptr;
  vtkRenderWindow* window_;
  CActorRender* renderers_;
  CActorImageStack* imageStack_ = nullptr;
  unsigned selectionColor_ = 0;
  int annotationCount_ = 0;
  std::vector<CActorText*> texts_;
  std::vector<CActorText3D*> anchoredTexts_;
  std::vector<CActorRect*> rects_;
  std::vector<CActorGlyph*> glyphs_;
  std::vector<CActorEllipse*> ellipses_;
  std::vector<CActorLine*> lines_;
  std::vector<CActorPolygon*> polygons_;
};
