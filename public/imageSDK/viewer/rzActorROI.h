#pragma once
#include <cstdint>
#include <string>

#include "engine/base/Vector.h"
#include "engine/math/Vec3.h"
#include "public/imageSDK/viewer/rzActorObject.h"

namespace rzImageSDK {

class rzActorROIBase;

/// The ROIs a 2D render window shows: those the ROI manager holds for the window's view
/// key (series, orientation, slice), one drawing actor each, numbered from 1 in creation
/// order. Creates new ROIs with their actors, finds the handle under a click and removes
/// ROIs. Cut-plane actors stay when the view changes. Rebuilt on 9127 and 9128 of the
/// window (the image actor sends them after every slice or orientation change).
///
/// Main thread only.
class rzActorROI : public rzActorObject {
 public:
  /// Autoreleased; null when init fails.
  static rzActorROI* create();
  ~rzActorROI() override;

  bool init() override;
  /// Cut-plane ROIs leave the manager; every actor leaves the window and is released.
  void clear() override;
  void setRenderWindow(rzRenderWindowBase* window) override;

  /// A change drops the view's actors (no rebuild).
  void setDataId(uint64_t id);
  void setOrientation(int orientation);
  void setSliceIndex(int index);
  /// Hash of "dataId,orientation,slice".
  uintptr_t getViewKey();
  /// Rebuilds the drawing actors of the view's ROIs that have extent (none while frozen).
  void refresh();

  rzActorROIBase* createLine(const ge::Vec3& p0, const ge::Vec3& p1);
  rzActorROIBase* createLabel(const ge::Vec3& anchor, const ge::Vec3& textPoint);
  rzActorROIBase* createCircle(const ge::Vec3& centre, const ge::Vec3& rim);
  rzActorROIBase* createPolygon(const ge::Vec3& p0, const ge::Vec3& p1);
  rzActorROIBase* createCutPlane(const ge::Vec3& p0, const ge::Vec3& p1);
  rzActorROIBase* createPoint(const ge::Vec3& point);
  rzActorROIBase* createAngle(const ge::Vec3& vertex);

  /// The actor whose handle is nearest the ray within 15 window points (15 world units with
  /// a perspective camera), with that handle made active; or null.
  rzActorROIBase* hitTest(const ge::Vec3& origin, const ge::Vec3& direction);
  /// Out of the window, its ROI out of the manager, out of the list.
  void removeROI(rzActorROIBase* actor);
  void removeROIById(int objectId);
  void removeCutPlanes();
  /// Every ROI of the list leaves the manager; numbering restarts.
  void removeAllROIs();
  /// Every actor leaves the window; the ROIs stay in the manager.
  void clearActors();
  void setActorsVisible(bool visible);
  void setFrozen(bool frozen) { frozen_ = frozen; }
  bool isFrozen() const { return frozen_; }

  const ge::Vector<rzActorROIBase*>& getActors() const { return actors_; }
  int getNextNumber() const { return nextNumber_; }
  uint64_t getDataId() const { return dataId_; }
  int getOrientation() const { return orientation_; }
  int getSliceIndex() const { return sliceIndex_; }

  static uintptr_t viewKey(uint64_t dataId, int orientation, int sliceIndex);
  /// A drawing actor of the kind, or null for kinds that are not drawn.
  static rzActorROIBase* createActor(int type);

 protected:
  rzActorROI() = default;
  void onNotification(int id, const std::string& payload);
  /// Keeps only the cut-plane actors.
  void dropViewActors();
  /// Owner key, actor, number, active handle, list, manager.
  rzActorROIBase* adopt(class ROIData* roi, int activeHandle);
  void invalidate() { viewKey_ = 0; }

  uint64_t dataId_ = 0;
  int orientation_ = -1;
  int sliceIndex_ = -1;
  uintptr_t viewKey_ = 0;
  ge::Vector<rzActorROIBase*> actors_;
  int nextNumber_ = 1;
  bool frozen_ = false;
};

}  // namespace rzImageSDK
