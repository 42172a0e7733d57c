/*
 * Maps each gesture slot to viewer messages through a switch on mode_; orbit mode moves the
 * window's camera directly instead. A press in a measurement mode selects or creates an ROI
 * through the window's ROI actor, moves drag its active point, and the release keeps, advances or
 * removes it. Drags and two-touch gestures post their increments at once and also add them to
 * per-gesture totals. Each path that ends a gesture runs finishGesture, which posts the total
 * belonging to the mode and then resets the totals, so it has to come after the last increment.
 */
#include "public/imageSDK/viewer/rzInteractorImage.h"

#include <cmath>

#include "engine/base/Touch.h"
#include "public/imageSDK/viewer/rzActorROI.h"
#include "public/imageSDK/viewer/rzActorROIBase.h"
#include "public/imageSDK/viewer/rzActorROIShapes.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzROIData.h"
#include "public/imageSDK/viewer/rzRenderWindow.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* interactorMessages() { return KyUI::KyNotificationCenter::getInstance(); }

// A range test that relies on the enum order: 15 to 22 are measurement modes, so 13 (kModeHand) is
// outside. A new measurement mode needs a value inside this range.
bool isRoiMode(int mode) {
  return mode >= rzInteractorImage::kModeRoiEdit && mode <= rzInteractorImage::kModeRoiSelect;
}

constexpr float kHalfPi = 1.57079632679f;
// Points of drag that turn the camera by 90 degrees.
constexpr float kOrbitPoints = 122.0f;

}  // namespace

rzInteractorImage* rzInteractorImage::create() {
  auto* interactor = new rzInteractorImage();
  if (!interactor->init()) {
    // The object is not in the autorelease pool yet, so a failed init deletes it directly.
    delete interactor;
    return nullptr;
  }
  interactor->autorelease();
  return interactor;
}

rzInteractorImage::~rzInteractorImage() { rzInteractorImage::clear(); }

bool rzInteractorImage::init() {
  if (!rzInteractorBase::init()) return false;
  kind_ = kKindImage;
  mode_ = kModeBrowse;
  setCurrentRoi(nullptr);
  zoomAccum_ = 1.0f;
  panAccum_ = ge::Vec2::ZERO;
  windowLevelChanged_ = roiTouched_ = false;
  browseAccum_ = 0.0f;
  swipeDistance_ = 0.0f;
  return true;
}

void rzInteractorImage::clear() {
  rzInteractorBase::clear();
  // The registered callbacks hold a raw pointer to this object, so they have to be gone before it
  // is destroyed; the destructor gets here through clear().
  interactorMessages()->removeObserver(this);
  setCurrentRoi(nullptr);
}

void rzInteractorImage::setRenderWindow(rzRenderWindowBase* window) {
  rzInteractorBase::setRenderWindow(window);
  if (!window) return;
  // Removing the old registrations first leaves one pair per interactor, however often a window is
  // set.
  interactorMessages()->removeObserver(this);
  auto dropped = [this](ge::Ref*, int, KyUI::KyNotificationData*) { dropCurrentRoi(); };
  interactorMessages()->addObserver(this, window, dropped, kMsgOrientation, nullptr);
  interactorMessages()->addObserver(this, window, dropped, kMsgSliceShown, nullptr);
}

void rzInteractorImage::setCurrentRoi(rzActorROIBase* roi) {
  // Retain comes before release so that passing the ROI already held cannot free it when this is
  // the last reference.
  if (roi) roi->retain();
  if (currentRoi_) currentRoi_->release();
  currentRoi_ = roi;
}

void rzInteractorImage::dropCurrentRoi() {
  // Deselecting comes first, because the release in setCurrentRoi may destroy the ROI.
  if (currentRoi_) currentRoi_->deselect();
  setCurrentRoi(nullptr);
}

int rzInteractorImage::getCurrentRoiId() const {
  return currentRoi_ && currentRoi_->getROIData() ? currentRoi_->getROIData()->getObjectID() : 0;
}

rzRenderWindow* rzInteractorImage::imageWindow() const {
  // Null both without a window and when the bound window is of another type, so callers check the
  // result.
  return dynamic_cast<rzRenderWindow*>(window_);
}

// The window takes the touch location as it is (engine world points) into its own space,
// as its pick ray does: a window away from the origin picks under the pointer.
bool rzInteractorImage::pick(const ge::Vec2& location, ge::Vec3* world) const {
  return window_ && window_->pickPoint(location, world);
}

// ---- Posting ------------------------------------------------------------------------------

void rzInteractorImage::post(int id, KyUI::KyNotificationData* data, bool immediate) {
  interactorMessages()->postNotification(this, id, data, window_, immediate);
}

void rzInteractorImage::postString(int id, const std::string& text, bool immediate) {
  interactorMessages()->postStringNotification(this, id, text, window_, immediate);
}

void rzInteractorImage::postFloat(int id, float value, bool immediate) {
  interactorMessages()->postFloatNotification(this, id, value, window_, immediate);
}

void rzInteractorImage::postInt(int id, int value, bool immediate) {
  interactorMessages()->postIntNotification(this, id, value, window_, immediate);
}

void rzInteractorImage::postProbe(const ge::Vec2& location) {
  ge::Vec3 w;
  // When the pick misses, the method returns before the cancels, so a probe already posted this
  // frame stays. After a hit the older pair is withdrawn first, so both messages carry the same
  // newest point.
  if (!pick(location, &w)) return;
  const std::string json = numbersJson({{"x", w.x}, {"y", w.y}, {"z", w.z}}, "%.2f");
  interactorMessages()->cancelPostedThisFrame(this, kMsgSetCursor, window_);
  interactorMessages()->cancelPostedThisFrame(this, kMsgProbePoint, window_);
  postString(kMsgSetCursor, json, true);
  postString(kMsgProbePoint, json, true);
}

// ---- Single touch -------------------------------------------------------------------------

void rzInteractorImage::onSingleTouchBegan(ge::Touch* touch) {
  roiTouched_ = false;
  rzRenderWindow* window = imageWindow();
  if (!window) return;
  const ge::Vec2 p = touch->getLocation();
  if (isRoiMode(mode_)) {
    ge::Vec3 origin, direction;
    window->getPickRay(p, &origin, &direction);
    // An ROI that still lacks points takes precedence over hit testing. Without this return, a
    // second press for an angle could select a neighbouring ROI or drop the unfinished one.
    if (currentRoi_ && !currentRoi_->hasAllPoints()) return;  // the press continues it
    rzActorROI* rois = window->getROIActor();
    rzActorROIBase* hit = rois ? rois->hitTest(origin, direction) : nullptr;
    if (hit) {
      roiTouched_ = true;
      // The previous ROI is deselected only when another was hit; pressing the current one again
      // leaves its selection alone.
      if (hit != currentRoi_ && currentRoi_) currentRoi_->deselect();
      setCurrentRoi(hit);
      return;
    }
    // The press hit no ROI, so the old selection goes even if the pick below fails. The edit and
    // select modes then reach the default case and create nothing.
    dropCurrentRoi();
    ge::Vec3 w;
    if (!rois || !pick(p, &w)) return;
    switch (mode_) {
      // Both ends start at the pressed point; the following moves drag the active one through
      // moveActivePoint, and a shape still invalid at release is removed there.
      case kModeLine: setCurrentRoi(rois->createLine(w, w)); break;
      case kModePoint: setCurrentRoi(rois->createPoint(w)); break;
      case kModeAngle: setCurrentRoi(rois->createAngle(w)); break;
      case kModeCircle: setCurrentRoi(rois->createCircle(w, w)); break;
      case kModePolygon: setCurrentRoi(rois->createPolygon(w, w)); break;
      case kModeLabel: setCurrentRoi(rois->createLabel(w, w)); break;
      default: break;
    }
    return;
  }
  if (mode_ != kModeSelect) {
    post(kMsgInteractionBegan, nullptr, true);
    return;
  }
  postProbe(p);
}

void rzInteractorImage::onSingleTouchMoved(ge::Touch* touch) {
  rzInteractorBase::onSingleTouchMoved(touch);
  const ge::Vec2 p = touch->getLocation();
  if (mode_ == kModeSelect) {
    postProbe(p);
    return;
  }
  if (!isRoiMode(mode_) || !currentRoi_) return;
  ge::Vec3 w;
  // When the pick misses, the active point stays at its last position.
  if (!pick(p, &w)) return;
  currentRoi_->moveActivePoint(w);
  if (currentRoi_->getType() != kROICutPlane) return;
  auto* ends = dynamic_cast<ROITwoPoints*>(currentRoi_->getROIData());
  if (!ends) return;
  ge::Vec3 a, b;
  ends->getPoints(&a, &b);
  // The earlier drag message of this sender and window is withdrawn before the new ends are
  // posted, so stale ends do not pile up.
  interactorMessages()->cancelNotification(this, kMsgCutPlaneDrag, window_);
  postString(kMsgCutPlaneDrag,
             numbersJson({{"x1", a.x}, {"y1", a.y}, {"z1", a.z}, {"x2", b.x}, {"y2", b.y},
                          {"z2", b.z}},
                         "%.2f"),
             true);
}

// Turns the camera around the focus at unchanged distance; the caller guarantees a window. For an
// increment of (122, 0) yaw is minus 90 degrees, y2 becomes -right, and the camera lands at focus
// - right * distance.
void rzInteractorImage::orbit(const ge::Vec2& increment) {
  const rzViewport v = window_->getViewport();
  const float yaw = -increment.x * kHalfPi / kOrbitPoints;
  const float pitch = increment.y * kHalfPi / kOrbitPoints;
  // Columns right, up, back (the negated direction), turned about the local y axis, then
  // about the local x axis.
  ge::Vec3 c0 = v.right, c1 = v.up, c2 = -v.direction;
  // Both turned axes are computed from the old c0 and c2 before either is overwritten. The pitch
  // below then uses the yawed back axis, so the two turns cannot be swapped.
  const ge::Vec3 y0 = c0 * std::cos(yaw) - c2 * std::sin(yaw);
  const ge::Vec3 y2 = c0 * std::sin(yaw) + c2 * std::cos(yaw);
  c0 = y0;
  c2 = y2;
  const ge::Vec3 x1 = c1 * std::cos(pitch) + c2 * std::sin(pitch);
  const ge::Vec3 x2 = c2 * std::cos(pitch) - c1 * std::sin(pitch);
  window_->setCameraPosition(v.focus + x2 * v.distance);
  // The up vector is turned along with the position, so it stays perpendicular to the view
  // direction even when the camera passes over the top.
  window_->setCameraLookAt(v.focus, x1);
}

void rzInteractorImage::onDrag(const ge::Vec2& increment, float speed) {
  const float dx = increment.x, dy = increment.y;
  switch (mode_) {
    case kModeOrbit:
      if (window_) orbit(increment);
      break;
    case kModeTurnPlane:
      postString(kMsgTurnPlane, numbersJson({{"x", -dx}, {"y", -dy}}, "%.3f"), true);
      break;
    case kModeWindowLevel:
      windowLevelChanged_ = true;
      postString(kMsgWindowDrag, numbersJson({{"ww", dx}, {"wl", dy}}, "%.2f"), true);
      break;
    case kModeMove:
      // The total uses the same signs as the posted increment, so the linked pan in finishGesture
      // equals the sum of the steps.
      panAccum_.x -= dx;
      panAccum_.y += dy;
      postString(kMsgPanPixels, numbersJson({{"x", -dx}, {"y", dy}}, "%.4f"), true);
      break;
    case kModeZoom: {
      // Only a mainly vertical drag zooms, which also means dy is not zero below. Each event is
      // one fixed 5% step whatever its length.
      if (std::fabs(dy) <= std::fabs(dx) || !window_) break;
      const float factor = dy > 0 ? 1.05f : 0.95f;
      const float s = window_->getScale();
      // The limits block only the direction that leads further out, so a window beyond them can
      // still come back. They test the scale before the step.
      if ((dy > 0 && s > 10) || (factor < 1 && s < 0.1f)) break;
      zoomAccum_ *= factor;
      postFloat(kMsgZoomFollow, factor, true);
      break;
    }
    case kModeBrowse: {
      browseAccum_ += dy;
      // Faster drags need fewer points per slice: 3 at speed 0, 2 at speed 1, approaching 1. With
      // 7 points gathered at speed 0 the loop takes two steps of 3, posts a count of 2 and keeps 1
      // point for the next event.
      const float step = 2.0f * std::pow(0.5f, speed) + 1.0f;
      int count = 0;
      while (std::fabs(browseAccum_) > step) {
        if (browseAccum_ > 0) {
          ++count;
          browseAccum_ -= step;
        } else {
          --count;
          browseAccum_ += step;
        }
      }
      if (count > 0) postInt(kMsgNextSlice, count, true);
      if (count < 0) postInt(kMsgPreviousSlice, -count, true);
      break;
    }
    case kModeCineSpeed: {
      // At most one speed step per event, with the rest kept in panAccum_.y: 70 held plus 15 gives
      // 85, which posts 1 and leaves 5.
      float a = panAccum_.y + dy;
      int v = 0;
      if (a > 80) {
        a -= 80;
        v = 1;
      }
      if (a < -80) {
        a += 80;
        v = -1;
      }
      panAccum_.y = a;
      if (v != 0) postInt(kMsgCineSpeed, v, true);
      break;
    }
    default:
      break;
  }
}

void rzInteractorImage::onSingleTouchEnded(ge::Touch* touch) {
  rzInteractorBase::onSingleTouchEnded(touch);
  // The sideways part of a browse drag, the phone viewer swipes between series by it; not
  // when a second touch ends the single-touch part (a pinch or pan begins).
  if (mode_ == kModeBrowse && singleTouchMode_) swipeDistance_ = touch->getLocation().x - startLocation_.x;
  // A select press posted a probe instead of kMsgInteractionBegan, so its plain release skips the
  // ended message too.
  if (singleTouchMode_ && mode_ == kModeSelect) {
    finishGesture();
    return;
  }
  if (!isRoiMode(mode_)) {
    post(kMsgInteractionEnded, nullptr, true);
    finishGesture();
    return;
  }
  rzRenderWindow* window = imageWindow();
  // An unfinished angle or polygon stays current after the release, so that the next press
  // continues it. The point is fixed at the release location before advance() or addPoint() moves
  // on to the next one.
  if ((mode_ == kModeAngle || mode_ == kModePolygon) && currentRoi_ &&
      !currentRoi_->hasAllPoints()) {
    ge::Vec3 w;
    if (pick(touch->getLocation(), &w)) currentRoi_->moveActivePoint(w);
    if (auto* angle = dynamic_cast<rzActorROIAngle*>(currentRoi_)) angle->advance();
    if (auto* polygon = dynamic_cast<rzActorROIPolygon*>(currentRoi_)) polygon->addPoint();
    finishGesture();
    return;
  }
  if (currentRoi_ && !currentRoi_->hasValidShape()) {
    // The interactor's own reference keeps the ROI alive through removeROI; it is given up
    // afterwards.
    if (window && window->getROIActor()) window->getROIActor()->removeROI(currentRoi_);
    setCurrentRoi(nullptr);
  }
  // After a tap that hit no existing ROI, the one its press created is let go but stays in the
  // window. A tap on an existing ROI keeps it selected.
  if (tapCandidate_ && currentRoi_ && !roiTouched_) dropCurrentRoi();
  finishGesture();
}

void rzInteractorImage::onSingleTouchCancelled(ge::Touch*) {
  post(kMsgInteractionEnded, nullptr, true);
  finishGesture();
}

// ---- Two touches --------------------------------------------------------------------------

void rzInteractorImage::onMultiTouchesEnded(const std::vector<ge::Touch*>& touches,
                                            ge::Event* event) {
  rzInteractorBase::onMultiTouchesEnded(touches, event);
  finishGesture();
}

void rzInteractorImage::onMultiTouchesCancelled(const std::vector<ge::Touch*>& touches,
                                                ge::Event* event) {
  rzInteractorBase::onMultiTouchesCancelled(touches, event);
  finishGesture();
}

void rzInteractorImage::onPan(const ge::Vec2& increment) {
  panAccum_.x -= increment.x;
  panAccum_.y += increment.y;
  postString(kMsgPanPixels, numbersJson({{"x", -increment.x}, {"y", increment.y}}, "%.4f"),
             true);
}

void rzInteractorImage::onPinch(float factor) {
  if (!window_) return;
  const float s = window_->getScale();
  // Same limits as the zoom drag. A refused factor returns before the total changes, so zoomAccum_
  // holds only factors that were posted.
  if ((factor < 1 && s < 0.1f) || (factor > 1 && s > 10)) return;
  zoomAccum_ *= factor;
  postFloat(kMsgZoom, factor, true);
}

void rzInteractorImage::onDoubleTap(const ge::Vec2&) {
  auto* polygon = dynamic_cast<rzActorROIPolygon*>(currentRoi_);
  // Five points are the least that leave a triangle once the two points named below are gone.
  if (!polygon || !polygon->hasValidShape() || !polygon->getROIData() ||
      polygon->getROIData()->getPointCount() < 5)
    return;
  // The vertex of the double tap's first click and the copy added at its release go.
  polygon->dropLastPoints();
  polygon->setClosed(true);
  // This comes last because it may release the final reference to the polygon.
  dropCurrentRoi();
}

// ---- Gesture end and modes ----------------------------------------------------------------

void rzInteractorImage::finishGesture() {
  switch (mode_) {
    case kModeSelect:
      post(kMsgKeepCursor, nullptr, false);
      break;
    case kModeWindowLevel:
      if (windowLevelChanged_) post(kMsgLinkedWindow, nullptr, false);
      break;
    case kModeMove:
      if (std::fabs(panAccum_.x) > 0.001f || std::fabs(panAccum_.y) > 0.001f)
        postString(kMsgLinkedPan, numbersJson({{"x", panAccum_.x}, {"y", panAccum_.y}}, "%.4f"),
                   false);
      break;
    case kModeZoom:
      // The threshold skips totals that are practically 1. One step up and one down give 1.05 *
      // 0.95 = 0.9975, which is still posted.
      if (std::fabs(zoomAccum_ - 1.0f) > 0.001f) postFloat(kMsgLinkedZoom, zoomAccum_, false);
      break;
    case kModeBrowse:
      postFloat(kMsgBrowseEnded, swipeDistance_, true);
      break;
    default:
      break;
  }
  zoomAccum_ = 1.0f;
  panAccum_ = ge::Vec2::ZERO;
  windowLevelChanged_ = false;
  swipeDistance_ = 0.0f;
}

void rzInteractorImage::setMode(int mode) {
  auto* polygon = dynamic_cast<rzActorROIPolygon*>(currentRoi_);
  if (mode == mode_) {
    // Choosing the polygon tool again finishes the polygon.
    if (polygon && polygon->hasValidShape()) polygon->setClosed(true);
    return;
  }
  mode_ = mode;
  rzRenderWindow* window = imageWindow();
  if (window && currentRoi_) {
    // A finished ROI is kept. Of the others, a polygon with a valid shape is closed and kept, and
    // the rest are removed from the window.
    const bool keep = currentRoi_->hasValidShape() && currentRoi_->hasAllPoints();
    if (!keep) {
      if (polygon && polygon->hasValidShape())
        polygon->setClosed(true);
      else if (window->getROIActor())
        window->getROIActor()->removeROI(currentRoi_);
    }
  }
  // Safe after removeROI because currentRoi_ is retained until this call.
  dropCurrentRoi();
}

}  // namespace rzImageSDK
