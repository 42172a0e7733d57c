#pragma once
#include "public/imageSDK/viewer/rzActorROIBase.h"

namespace rzImageSDK {

class ROIAngle;
class ROICircle;
class ROICutPlane;
class ROILabel;
class ROILine;
class ROIPoint;
class ROIPolygon;

/// What the seven ROI kinds share: one draw node (an actor node, drawn in world
/// coordinates), ROIs of their own kind only, handle moves and handle dots.
///
/// Main thread only.
class rzActorROIShape : public rzActorROIBase {
 public:
  bool init() override;
  void clear() override;
  /// Null or an ROI of the actor's kind; any other ROI leaves the actor unchanged.
  void setROIData(ROIData* roi) override;
  /// With an ROI and an active handle: moves that handle.
  void moveActivePoint(const ge::Vec3& point) override;
  bool hasValidShape() override;
  rzDrawNode* getDrawNode() const { return drawNode_; }

 protected:
  explicit rzActorROIShape(int type) : type_(type) {}
  /// Dirty or a moved camera, with a window and an ROI: clears the draw node. False when
  /// nothing is to draw.
  bool beginUpdate();
  void finishUpdate() { dirty_ = labelDragged_ = cameraMoved_ = false; }
  /// The ROI or its view changed: not a label drag, not only the camera.
  bool measurementChanged() const { return dirty_ && !labelDragged_; }
  /// Dots at every handle while one is active; the active one red.
  void drawHandles();
  /// Scene camera axes: right and down (x and y without window).
  void screenAxes(ge::Vec3* x, ge::Vec3* y) const;
  /// Posts a copy of the ROI with 9129 (queued), dropping this actor's earlier request.
  void requestMeasurement(ROIData* snapshot);
  /// Observes the answers of the window's image actor.
  void observeMeasurement();
  /// A 9129 answer for this actor's ROI becomes the label and the ROI's text.
  void onMeasurement(KyUI::KyNotificationData* data);

  const int type_;
  rzDrawNode* drawNode_ = nullptr;
};

/// A length: "%.1fmm" above the higher end.
class rzActorROILine : public rzActorROIShape {
 public:
  static rzActorROILine* create();
  void update() override;

 protected:
  rzActorROILine();
};

/// A text with a leader line from the anchor (point 0) to the text point (point 1); the
/// label is editable and dragging it moves the text point.
class rzActorROILabel : public rzActorROIShape {
 public:
  static rzActorROILabel* create();
  bool init() override;
  /// The label shows the ROI's text, or "text" when that is empty.
  void setROIData(ROIData* roi) override;
  bool hasValidShape() override { return true; }
  void update() override;

 protected:
  rzActorROILabel();
};

/// A probe cross with the pixel value under the point from the image actor.
class rzActorROIPoint : public rzActorROIShape {
 public:
  static rzActorROIPoint* create();
  void setRenderWindow(rzRenderWindowBase* window) override;
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) override;
  bool hasValidShape() override { return true; }
  void update() override;

 protected:
  rzActorROIPoint();
};

/// Two arms from the vertex (point 0), placed over two presses; "%.1fdeg".
class rzActorROIAngle : public rzActorROIShape {
 public:
  static rzActorROIAngle* create();
  bool init() override;
  /// Complete when the ROI already has extent.
  void setROIData(ROIData* roi) override;
  bool hasAllPoints() override { return complete_; }
  void update() override;
  /// At each release while incomplete: arm 2 becomes active once arm 1 is longer than
  /// 0.05; a release with arm 2 active completes the angle.
  void advance();
  bool isComplete() const { return complete_; }

 protected:
  rzActorROIAngle();
  bool complete_ = false;
};

/// A circle whose whole outline is the rim handle; area statistics from the image actor.
class rzActorROICircle : public rzActorROIShape {
 public:
  static rzActorROICircle* create();
  bool init() override;
  void setRenderWindow(rzRenderWindowBase* window) override;
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) override;
  void update() override;

 protected:
  rzActorROICircle();
};

/// A polygon drawn vertex by vertex; while open its closing edge is dashed and it has no
/// label. Closed: area statistics from the image actor.
class rzActorROIPolygon : public rzActorROIShape {
 public:
  static rzActorROIPolygon* create();
  bool init() override;
  void clear() override;
  /// Closed at once when the ROI has extent.
  void setROIData(ROIData* roi) override;
  void setRenderWindow(rzRenderWindowBase* window) override;
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) override;
  bool hasAllPoints() override { return closed_; }
  void update() override;
  /// While open: a copy of the last vertex when it lies over 0.05 from the one before.
  void addPoint();
  /// While open with five vertices or more: drops the last two.
  void dropLastPoints();
  /// A change redraws.
  void setClosed(bool closed) {
    if (closed != closed_) dirty_ = true;
    closed_ = closed;
  }
  bool isClosed() const { return closed_; }
  rzDrawNode* getClosingNode() const { return closingNode_; }

 protected:
  rzActorROIPolygon();
  rzDrawNode* closingNode_ = nullptr;
  bool closed_ = false;
};

/// The line where an oblique plane cuts the view; no text.
class rzActorROICutPlane : public rzActorROIShape {
 public:
  static rzActorROICutPlane* create();
  void update() override;

 protected:
  rzActorROICutPlane();
};

}  // namespace rzImageSDK
