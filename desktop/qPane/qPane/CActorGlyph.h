#pragma once
// A small 2D symbol of fixed screen size marking one world point.
#include "desktop/qPane/qPane/CActorObject.h"

class vtkGlyphSource2D;
struct GlyphStyleRecord;

/// Shapes: 0 a point, 1 a square, 2 a thick cross, 3 a thick arrow turned 90 degrees,
/// 4 one turned -90 degrees. A new glyph is a green filled thick cross of 15 pixels.
/// Every operation but the id and world-position accessors does nothing before GetActor.
/// Threads: the view's worker thread only.
class CActorGlyph : public CActorObject {
 public:
  CActorGlyph();

  int GetId() const { return id_; }
  void SetId(int id) { id_ = id; }
  void SetWorldPosition(const double p[3]);
  const double* GetWorldPosition() const { return world_; }
  vtkActor2D* GetActor();
  /// Centres the symbol on the pixel.
  void SetDisplayPosition(const double p[2]);
  /// Other codes change nothing.
  void SetShape(int code);
  /// The point size for shape 0, else the symbol's size in pixels.
  void SetSize(int size);
  /// 0x00RRGGBB.
  void SetColor(unsigned int packed);
  void SetStyle(const GlyphStyleRecord& style);
  void SetVisibility(int visible);
  vtkGlyphSource2D* GetSource() const { return source_; }

 private:
  vtkGlyphSource2D* source_ = nullptr;
  vtkActor2D* actor_ = nullptr;
  double world_[3] = {0, 0, 0};
  int id_;
};
