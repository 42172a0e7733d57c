#pragma once
#include <string>

#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "public/imageSDK/viewer/rzActorObject.h"

namespace KyUI {
class KyNotificationData;
}

namespace rzImageSDK {

class ROIData;
class rzDrawNode;
class rzNodeText;

/// The drawing actor of one ROI in a 2D render window: holds the ROI (retained), the
/// active handle that drags move, the label with the measurement and the number tag shown
/// at the ROI once the label is dragged away. The kinds redraw in update, which every
/// frame's 9119 calls and which does nothing until something set the dirty flag.
///
/// Observes 9122, 9119 and 9117 of its window and 9123 and 9124 scoped to itself; posts 9130
/// (queued, int 1 or -1) on selection changes and 9125 when a label ROI's label is released.
/// A camera change (9117) re-places the texts at the next update without a new measurement,
/// so they stay with their shapes; a label the user dragged stays where it was left on the
/// window (a label ROI's label stays over its text point).
///
/// Main thread only.
class rzActorROIBase : public rzActorObject {
 public:
  /// A bare actor that draws nothing.
  static rzActorROIBase* create();
  ~rzActorROIBase() override;

  bool init() override;
  /// Removes the registrations and releases the ROI.
  void clear() override;
  void setRenderWindow(rzRenderWindowBase* window) override;

  /// The same object: nothing; else retains the new ROI and marks the actor dirty.
  virtual void setROIData(ROIData* roi);
  virtual void moveActivePoint(const ge::Vec3& point);
  virtual bool hasValidShape() { return false; }
  virtual bool hasAllPoints() { return true; }
  virtual void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);
  virtual void update();

  ROIData* getROIData() const { return roi_; }
  /// The ROI's kind code, 0 without ROI.
  int getType() const;
  void setNumber(int number) { number_ = number; }
  int getNumber() const { return number_; }
  bool isDirty() const { return dirty_; }
  /// The camera changed since the last update: the texts are placed again.
  bool isCameraMoved() const { return cameraMoved_; }
  int getActiveHandle() const { return activeHandle_; }
  /// Stores a new index (dirty); an index of 0 or more posts 9130 (1), also when unchanged.
  void selectHandle(int index);
  /// Posts 9130 (-1) when a handle was active.
  void deselect();
  /// False without an active handle.
  bool getActivePoint(ge::Vec3* point) const;
  /// The handle under the ray within 5 mm of screen (10 world units with a perspective
  /// camera), or -1.
  int hitHandle(const ge::Vec3& origin, const ge::Vec3& direction);
  /// World length of one window point (1 with a perspective camera).
  float getPointLength() const;
  /// Creates the label on first use; a dragged label reads "N. text".
  void setLabelText(const std::string& text);
  /// Window point the label's bottom-left corner goes 2 mm above. A dragged label stays
  /// where the user left it on the image: after a camera change it goes back over that
  /// world point.
  void placeLabel(float x, float y);
  /// Only while the label is dragged: the tag "N " 2 mm left of the point.
  void placeNumber(float x, float y);
  bool hasDraggedLabel() const;
  rzNodeText* getLabel() const { return label_; }
  rzNodeText* getNumberTag() const { return numberTag_; }
  float getHandleSize() const { return handleSize_; }

 protected:
  rzActorROIBase() = default;
  rzNodeText* makeText();

  ROIData* roi_ = nullptr;
  bool dirty_ = false;
  bool labelDragged_ = false;
  bool cameraMoved_ = false;
  int activeHandle_ = -1;
  rzNodeText* label_ = nullptr;
  rzNodeText* numberTag_ = nullptr;
  int number_ = 0;
  float fontSize_ = 20;
  bool labelWithoutTouchScale_ = false;
  float handleSize_ = 10;
};

}  // namespace rzImageSDK
