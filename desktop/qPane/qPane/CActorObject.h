#pragma once
// The base of every actor a view shows, and the conventions the annotation actors share:
// per-kind ids, the display-coordinate overlay chain, the style and visibility rules.
#include <cstdint>

#include "desktop/qPane/CommonData/threadRegistry.h"

class CViewData;
class vtkActor2D;
class vtkPolyData;
class vtkProp;
class vtkProperty;
class vtkProperty2D;

/// An actor of a view: a serial (the base), a visibility word and the view data pointer.
/// The actor's VTK props are owned by the renderers once the actor manager has added them
/// and released its creation reference; destroying the actor frees no VTK object.
/// Threads: the view's worker thread only.
class CActorObject : public CTavoObject {
 public:
  CActorObject() = default;
  virtual ~CActorObject() = default;
  CActorObject(const CActorObject&) = delete;
  CActorObject& operator=(const CActorObject&) = delete;

  /// The actor's main prop, built on the first call and the same afterwards; null here.
  virtual vtkProp* GetProp() { return nullptr; }
  /// Stores the view data (not owned). Overrides call the base first.
  virtual void SetData(CViewData* data) { data_ = data; }
  CViewData* GetData() const { return data_; }

 protected:
  int visible_ = 1;  // only the cross line writes it
  CViewData* data_ = nullptr;
};

/// The style of an annotation as the view commands carry it. `flag` means filled
/// (rectangle, polygon) or dashed (line); the ellipse does not read it.
struct StyleRecord {
  int32_t id;
  uint8_t red, green, blue;
  int32_t lineWidth;  // pixels
  uint8_t flag;
  double opacity;  // 0..1
};

/// The next id of an annotation kind on the calling thread (kCount*Actor): 1, 2, 3, ...
int actor_next_id(int kindCounter);

/// The overlay chain of an annotation: poly data with fresh points, a 2D mapper on it and
/// a red vtkActor2D positioned in display coordinates. The actor owns the chain (the poly
/// data and mapper hold one reference each, through the actor); the caller adds the cells
/// of its kind to `poly` and keeps both pointers plain.
struct OverlayChain {
  vtkActor2D* actor;
  vtkPolyData* poly;
};
OverlayChain actor_build_overlay();

/// Style rule: colour = bytes / 255; opacity set when it differs from the current one by
/// more than 0.01; line width set when it differs by more than 0.1. Null does nothing.
void actor_apply_style(vtkProperty2D* property, const StyleRecord& style);
/// The same rule on a 3D property (the polygon's 3D mode).
void actor_apply_style(vtkProperty* property, const StyleRecord& style);
/// Visibility rule: `SetVisibility`(v) only when the prop's visibility differs. Null does
/// nothing.
void actor_set_visibility(vtkProp* prop, int visible);
