#pragma once
// A quadrilateral annotation drawn in display pixels: filled, outlined or both.
#include <cstdint>

#include "desktop/qPane/qPane/CActorObject.h"

struct CornerRecord;

/// Four world corners in outline order and their display pixels. Cells: the filled
/// polygon after GetActor; a style with the flag clear makes it an outline (a closed
/// poly-line); a later style with the flag set adds the polygon back to the outline.
/// Threads: the view's worker thread only.
class CActorRect : public CActorObject {
 public:
  CActorRect();

  int GetId() const { return id_; }
  void SetId(int id) { id_ = id; }
  /// Grid order (0, 1, 2, 3) becomes outline order (0, 1, 3, 2).
  void SetWorldCorners(const CornerRecord& record);
  /// Twelve values in outline order.
  void SetWorldCornersRaw(const double values[12]);
  const double (*GetWorldCorners() const)[3] { return world_; }
  const double (*GetDisplayCorners() const)[2] { return display_; }
  /// The overlay pipeline, built on the first call (a red filled quadrilateral).
  virtual vtkActor2D* GetActor();
  /// Nothing before GetActor.
  void SetDisplayCorners(const double corners[4][2]);
  void SetStyle(const StyleRecord& style);
  void SetVisibility(int visible);
  /// The poly data (null before GetActor; tests).
  vtkPolyData* GetPolyData() const { return poly_; }

 protected:
  vtkActor2D* actor_ = nullptr;
  vtkPolyData* poly_ = nullptr;
  double world_[4][3] = {};
  double display_[4][2] = {};
  int id_;
  uint8_t filled_ = 1;
};

/// The selection frame along a view's viewport: a rectangle under its own class.
class CActorRectViewport : public CActorRect {
 public:
  vtkActor2D* GetActor() override { return CActorRect::GetActor(); }
};
