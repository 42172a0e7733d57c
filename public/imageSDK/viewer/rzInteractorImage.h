#pragma once
#include <string>

#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "public/imageSDK/viewer/rzInteractorBase.h"

namespace KyUI {
class KyNotificationData;
}

namespace rzImageSDK {

class rzActorROIBase;
class rzRenderWindow;

/// Turns the gestures of rzInteractorBase into the messages that drive a viewer, by
/// interaction mode: probe readout (0), orbit (1, the only mode that moves the camera
/// itself), plane turn (3), window/level (4), pan (5), zoom (6), slice browsing (7, the
/// initial mode), cine speed (8), segmentation tools (9 to 13, acted on by the render
/// window's mouse handling), and the creation and editing of measurements (15 to 22)
/// through the window's ROI actor. Two-finger pan and pinch act in every mode.
///
/// A browse gesture ends with 9087 carrying its horizontal drag distance in points (press to
/// release; 0 when cancelled or when a second touch turns it into a two-touch gesture).
///
/// Every message names this interactor as sender and the bound window as scope. The ROI
/// being edited is retained, so a rebuild of the window's ROI actors cannot free it under
/// the interactor; it is dropped on 9127 and 9128 of the window.
///
/// Main thread only.
class rzInteractorImage : public rzInteractorBase {
 public:
  enum Mode {
    kModeSelect = 0,
    kModeOrbit = 1,
    kModeTurnPlane = 3,
    kModeWindowLevel = 4,
    kModeMove = 5,
    kModeZoom = 6,
    kModeBrowse = 7,
    kModeCineSpeed = 8,
    kModeThreshold = 9,
    kModeRegionGrow = 10,
    kModeContour = 11,
    kModeEraser = 12,
    kModeHand = 13,
    kModeRoiEdit = 15,
    kModeLine = 16,
    kModePoint = 17,
    kModeAngle = 18,
    kModeCircle = 19,
    kModePolygon = 20,
    kModeLabel = 21,
    kModeRoiSelect = 22,
  };

  /// Autoreleased; null when init fails.
  static rzInteractorImage* create();
  ~rzInteractorImage() override;

  bool init() override;
  /// Removes the registrations and drops the current ROI.
  void clear() override;
  /// Follows 9127 and 9128 of the window.
  void setRenderWindow(rzRenderWindowBase* window) override;

  void setMode(int mode);
  int getMode() const { return mode_; }
  /// Deselects and forgets the current ROI.
  void dropCurrentRoi();
  void setCurrentRoi(rzActorROIBase* roi);
  rzActorROIBase* getCurrentRoi() const { return currentRoi_; }
  /// Object id of the current ROI's data, 0 without one.
  int getCurrentRoiId() const;

 protected:
  rzInteractorImage() = default;

  void onSingleTouchBegan(ge::Touch* touch) override;
  void onSingleTouchMoved(ge::Touch* touch) override;
  void onSingleTouchEnded(ge::Touch* touch) override;
  void onSingleTouchCancelled(ge::Touch* touch) override;
  void onMultiTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event* event) override;
  void onMultiTouchesCancelled(const std::vector<ge::Touch*>& touches, ge::Event* event) override;
  void onDoubleTap(const ge::Vec2& point) override;
  void onPan(const ge::Vec2& increment) override;
  void onPinch(float factor) override;
  void onDrag(const ge::Vec2& increment, float speed) override;

  /// Posts the gesture's totals by mode and resets them.
  void finishGesture();
  rzRenderWindow* imageWindow() const;
  /// The window point of an engine location through the window's pickPoint.
  bool pick(const ge::Vec2& location, ge::Vec3* world) const;
  /// 9111 and 9096 of this frame replaced by the picked point.
  void postProbe(const ge::Vec2& location);
  void orbit(const ge::Vec2& increment);
  void post(int id, KyUI::KyNotificationData* data, bool immediate);
  void postString(int id, const std::string& text, bool immediate);
  void postFloat(int id, float value, bool immediate);
  void postInt(int id, int value, bool immediate);

  int mode_ = kModeBrowse;
  rzActorROIBase* currentRoi_ = nullptr;  // retained
  ge::Vec2 panAccum_;
  float zoomAccum_ = 1.0f;
  bool windowLevelChanged_ = false;
  bool roiTouched_ = false;
  float browseAccum_ = 0.0f;
  // Horizontal distance from press to release of a single-touch browse gesture, in points;
  // 0 for a cancelled or two-touch one.
  float swipeDistance_ = 0.0f;
};

}  // namespace rzImageSDK
