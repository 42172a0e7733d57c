/*
 * Draws each kind of ROI and writes its reading. A shape's update starts with beginUpdate, which
 * stops it unless something changed and otherwise empties the draw node, so all lines and handles
 * must be drawn anew; it then places any texts in window points and ends with finishUpdate. Line
 * and angle work out their readings here. Point, circle and polygon post a copy of the ROI as a
 * measurement request and take the answer through the same message. Angle and polygon also keep a
 * flag for whether their construction is finished.
 */
#include "public/imageSDK/viewer/rzActorROIShapes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "public/imageSDK/viewer/rzDrawNode.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeText.h"
#include "public/imageSDK/viewer/rzROIData.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyStringFunctions.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

template <typename T>
T* finish(T* actor) {
  if (!actor->init()) {
    actor->release();
    return nullptr;
  }
  actor->autorelease();
  return actor;
}

// The first point with the smallest x, in order.
ge::Vec2 leftmost(const std::vector<ge::Vec2>& points) {
  // points must hold at least one element, as the first is read before the loop.
  ge::Vec2 best = points[0];
  for (const ge::Vec2& p : points)
    if (p.x < best.x) best = p;
  return best;
}

}  // namespace

// ---- shared --------------------------------------------------------------------------------

bool rzActorROIShape::init() {
  if (!rzActorROIBase::init()) return false;
  drawNode_ = rzDrawNode::create();
  if (!drawNode_) return false;
  addActorNode(drawNode_);
  return true;
}

void rzActorROIShape::clear() {
  rzActorROIBase::clear();  // registrations included
  drawNode_ = nullptr;      // the node list held it
}

void rzActorROIShape::setROIData(ROIData* roi) {
  // An ROI of another kind is refused and the old one stays, while null passes and clears it. The
  // static_casts to the ROI classes of the kinds rely on this.
  if (roi && roi->getType() != type_) return;
  rzActorROIBase::setROIData(roi);
}

void rzActorROIShape::moveActivePoint(const ge::Vec3& point) {
  if (!roi_ || activeHandle_ < 0) return;
  roi_->setPoint(activeHandle_, point);
  dirty_ = true;
}

bool rzActorROIShape::hasValidShape() { return roi_ && roi_->hasExtent(); }

bool rzActorROIShape::beginUpdate() {
  // labelDragged_ needs no test, because the drag handler sets dirty_ along with it. When the
  // result is false, the last drawing stays as it is.
  if ((!dirty_ && !cameraMoved_) || !window_ || !roi_ || !drawNode_) return false;
  drawNode_->clear();
  return true;
}

void rzActorROIShape::drawHandles() {
  const int count = roi_->getPointCount();
  if (activeHandle_ < 0 || activeHandle_ >= count) return;
  for (int i = 0; i < count; ++i)
    drawNode_->drawPoint(
        roi_->getPosition(i),
        i == activeHandle_ ? ROIData::getActiveHandleColor() : ROIData::getHandleColor(),
        handleSize_);
}

void rzActorROIShape::screenAxes(ge::Vec3* x, ge::Vec3* y) const {
  *x = ge::Vec3(1, 0, 0);
  *y = ge::Vec3(0, 1, 0);
  if (!window_) return;
  // y is the viewport's up vector negated. The point's cross draws an arm to both sides, so the
  // sign does not show there.
  const rzViewport v = window_->getViewport();
  *x = v.right;
  *y = -v.up;
}

// The owner key and number travel with the request so that the answer can be matched to this
// actor. Cancelling first keeps a fast drag from piling up requests. The snapshot is a copy, which
// later drags of roi_ do not alter.
void rzActorROIShape::requestMeasurement(ROIData* snapshot) {
  if (!snapshot || !window_) return;
  auto* data = new KyUI::KyNotificationData();
  data->setObject(snapshot);
  data->setData(reinterpret_cast<void*>(roi_->getOwnerKey()));
  data->setIntValue(number_);
  centre()->cancelNotification(this, kMsgMeasurement, window_);
  centre()->postNotification(this, kMsgMeasurement, data, window_, false);
  data->release();
}

// Has to follow the base setRenderWindow, which removes all registrations of the actor before
// adding its own.
void rzActorROIShape::observeMeasurement() {
  if (!window_) return;
  centre()->addObserver(
      this, window_,
      [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
        onNotification(sender, id, data);
      },
      kMsgMeasurement, nullptr);
}

void rzActorROIShape::onMeasurement(KyUI::KyNotificationData* data) {
  // Requests of other actors carry their ROI copy; answers carry none.
  if (!data || !roi_ || data->getObject()) return;
  // Measuring actors in one window observe the same message, so key and number must both match:
  // with ROIs 2 and 3 on one slice, an answer for 3 changes ROI 3 alone.
  if (data->getData() != reinterpret_cast<void*>(roi_->getOwnerKey()) ||
      data->getIntValue() != number_)
    return;
  // Kept in the ROI as well, because update writes the label from getText at each redraw.
  roi_->setText(data->getString());
  setLabelText(data->getString());
}

// ---- line --------------------------------------------------------------------------------

rzActorROILine::rzActorROILine() : rzActorROIShape(kROILine) {}
rzActorROILine* rzActorROILine::create() { return finish(new rzActorROILine()); }

void rzActorROILine::update() {
  if (!beginUpdate()) return;
  const ge::Vec3 p0 = roi_->getPosition(0), p1 = roi_->getPosition(1);
  drawNode_->drawLine(p0, p1, roi_->getColor());
  drawHandles();
  const ge::Vec2 s0 = window_->worldToScreenPoint(p0), s1 = window_->worldToScreenPoint(p1);
  setLabelText(KyUI::format("%.1fmm", p0.distance(p1)));
  // Larger y is higher up, so the label takes the left end's x and the higher end's y. For ends
  // (40, 100) and (90, 160) that is (40, 160), while the number tag goes to the left end itself,
  // (40, 100).
  placeLabel(std::min(s0.x, s1.x), std::max(s0.y, s1.y));
  placeNumber(std::min(s0.x, s1.x), s1.x < s0.x ? s1.y : s0.y);
  finishUpdate();
}

// ---- label -------------------------------------------------------------------------------

rzActorROILabel::rzActorROILabel() : rzActorROIShape(kROILabel) {}
rzActorROILabel* rzActorROILabel::create() { return finish(new rzActorROILabel()); }

bool rzActorROILabel::init() {
  if (!rzActorROIShape::init()) return false;
  // Creates the label already at init, so that it can be made editable here and shows a word
  // before an ROI arrives.
  setLabelText("text");
  if (label_) label_->setEditable(true);
  return true;
}

void rzActorROILabel::setROIData(ROIData* roi) {
  // The base class check alone would not do: a refused ROI would still have its text written to
  // the label below.
  if (roi && roi->getType() != type_) return;
  rzActorROIShape::setROIData(roi);
  if (roi) setLabelText(roi->getText().empty() ? "text" : roi->getText());
}

void rzActorROILabel::update() {
  if (!beginUpdate()) return;
  // Once dragged, label and text point can each lead the other. The point leads only on a pure
  // camera move; in other redraws the label decides. Testing labelDragged_ keeps a drag that falls
  // in the same frame as a camera move from being undone.
  if (label_ && label_->isDragged() && cameraMoved_ && !labelDragged_) {
    // Only the camera moved: the label goes back over its text point.
    label_->setPosition(window_->worldToScreenPoint(roi_->getPosition(1)));
  } else if (label_ && label_->isDragged()) {
    // The text point follows the dragged label at its former depth.
    const ge::Vec2 t = label_->getPosition();
    ge::Vec3 s = window_->worldToScreen(roi_->getPosition(1));
    s.x = t.x;
    s.y = t.y;
    roi_->setPoint(1, window_->screenToWorld(s));
  }
  // Read after the text point may have moved, so the line ends at its new place.
  const ge::Vec3 p0 = roi_->getPosition(0), p1 = roi_->getPosition(1);
  drawNode_->drawLine(p0, p1, roi_->getColor());
  drawHandles();
  if (!label_ || !label_->isDragged()) {
    const ge::Vec2 s0 = window_->worldToScreenPoint(p0), s1 = window_->worldToScreenPoint(p1);
    float y = s1.y;
    // A text point 30 or more below the anchor lowers the label by 20: anchor y 200 and text point
    // y 150 give 130, while a text point at 180 stays at 180.
    if (std::fabs(s1.y - s0.y) >= 30 && s1.y <= s0.y) y = s1.y - 20;
    placeLabel(s1.x, y);
  }
  finishUpdate();
}

// ---- point -------------------------------------------------------------------------------

rzActorROIPoint::rzActorROIPoint() : rzActorROIShape(kROIPoint) {}
rzActorROIPoint* rzActorROIPoint::create() { return finish(new rzActorROIPoint()); }

void rzActorROIPoint::setRenderWindow(rzRenderWindowBase* window) {
  rzActorROIShape::setRenderWindow(window);
  observeMeasurement();
}

void rzActorROIPoint::onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
  if (id == kMsgMeasurement)
    onMeasurement(data);
  else
    rzActorROIShape::onNotification(sender, id, data);
}

void rzActorROIPoint::update() {
  if (!beginUpdate()) return;
  ge::Vec3 x, y;
  screenAxes(&x, &y);
  const ge::Color4F colour =
      activeHandle_ == 0 ? ROIData::getActiveHandleColor() : roi_->getColor();
  // The arms run from 5 to 15 window points and leave the middle open. At 0.2 world units per
  // point that is 1 to 3 units. A camera change runs update again, so without perspective the
  // cross keeps its size on screen.
  const float u = getPointLength(), a = 5 * u, b = 15 * u;
  const ge::Vec3 p = roi_->getPosition(0);
  drawNode_->drawLine(p + x * a, p + x * b, colour);
  drawNode_->drawLine(p - x * a, p - x * b, colour);
  drawNode_->drawLine(p + y * a, p + y * b, colour);
  drawNode_->drawLine(p - y * a, p - y * b, colour);
  const ge::Vec2 s = window_->worldToScreenPoint(p);
  setLabelText(roi_->getText());
  placeLabel(s.x - 15, s.y + 15);
  placeNumber(s.x - 15, s.y);
  if (measurementChanged()) {
    ROIPoint* snapshot = ROIPoint::create();
    static_cast<ROIPoint*>(roi_)->copyTo(snapshot);
    requestMeasurement(snapshot);
  }
  finishUpdate();
}

// ---- angle -------------------------------------------------------------------------------

rzActorROIAngle::rzActorROIAngle() : rzActorROIShape(kROIAngle) {}
rzActorROIAngle* rzActorROIAngle::create() { return finish(new rzActorROIAngle()); }

bool rzActorROIAngle::init() {
  if (!rzActorROIShape::init()) return false;
  complete_ = false;
  return true;
}

void rzActorROIAngle::setROIData(ROIData* roi) {
  if (roi && roi->getType() != type_) return;
  rzActorROIShape::setROIData(roi);
  // A stored angle with extent counts as finished, so advance leaves it alone.
  complete_ = roi_ && roi_->hasExtent();
}

// Moves the construction on by one step: from handle 1 to handle 2, then to complete. A first arm
// of 0.05 or less leaves handle 1 active, so the step can be tried again after another move.
void rzActorROIAngle::advance() {
  if (complete_ || !roi_) return;
  if (activeHandle_ == 1 && roi_->getPosition(0).distance(roi_->getPosition(1)) > 0.05f)
    selectHandle(2);
  else if (activeHandle_ == 2)
    complete_ = true;
}

void rzActorROIAngle::update() {
  if (!beginUpdate()) return;
  const ge::Vec3 p0 = roi_->getPosition(0), p1 = roi_->getPosition(1), p2 = roi_->getPosition(2);
  drawNode_->drawLine(p0, p1, roi_->getColor());
  drawNode_->drawLine(p0, p2, roi_->getColor());
  drawHandles();
  if (roi_->hasExtent()) {
    const ge::Vec2 s[3] = {window_->worldToScreenPoint(p0), window_->worldToScreenPoint(p1),
                           window_->worldToScreenPoint(p2)};
    // getAngle is in radians, so 1.5708 reads 90.0deg.
    const double degrees =
        static_cast<double>(static_cast<ROIAngle*>(roi_)->getAngle()) / 3.1415926 * 180;
    setLabelText(KyUI::format("%.1fdeg", degrees));
    const ge::Vec2 left = leftmost({s[0], s[1], s[2]});
    // For screen points (50, 80), (20, 40) and (90, 120) the label goes to (20, 120), above the
    // whole shape, and the tag to (20, 40).
    placeLabel(left.x, std::max({s[0].y, s[1].y, s[2].y}));
    placeNumber(left.x, left.y);
  }
  finishUpdate();
}

// ---- circle ------------------------------------------------------------------------------

rzActorROICircle::rzActorROICircle() : rzActorROIShape(kROICircle) {}
rzActorROICircle* rzActorROICircle::create() { return finish(new rzActorROICircle()); }

bool rzActorROICircle::init() {
  if (!rzActorROIShape::init()) return false;
  labelWithoutTouchScale_ = true;
  return true;
}

void rzActorROICircle::setRenderWindow(rzRenderWindowBase* window) {
  rzActorROIShape::setRenderWindow(window);
  observeMeasurement();
}

void rzActorROICircle::onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
  if (id == kMsgMeasurement)
    onMeasurement(data);
  else
    rzActorROIShape::onNotification(sender, id, data);
}

void rzActorROICircle::update() {
  if (!beginUpdate()) return;
  ge::Vec3 x, y;
  screenAxes(&x, &y);
  const ge::Vec3 c = roi_->getPosition(0), r = roi_->getPosition(1);
  ge::Color4F outline = roi_->getColor();
  // The rim has no dot of its own, so the outline shows its state. With handle 1 active the
  // outline takes the active colour and the centre dot the plain one; with handle 0 it is the
  // reverse. Otherwise the outline has the ROI's colour and the dot is left out.
  if (activeHandle_ == 0 || activeHandle_ == 1) {
    const bool centre = activeHandle_ == 0;
    drawNode_->drawPoint(c, centre ? ROIData::getActiveHandleColor() : ROIData::getHandleColor(),
                         handleSize_);
    outline = centre ? ROIData::getHandleColor() : ROIData::getActiveHandleColor();
  }
  drawNode_->drawCircle(c, x, y, 50, false, c.distance(r), 0, outline);
  if (roi_->hasExtent()) {
    const ge::Vec3 s0 = window_->worldToScreen(c), s1 = window_->worldToScreen(r);
    // The radius is taken on screen, so the texts follow the zoom: centre (200, 150) and radius 40
    // put the label at (160, 190) and the tag at (160, 150).
    const float radius = s0.distance(s1);
    setLabelText(roi_->getText());
    placeLabel(s0.x - radius, s0.y + radius);
    placeNumber(s0.x - radius, s0.y);
    if (measurementChanged()) {
      ROICircle* snapshot = ROICircle::create();
      static_cast<ROICircle*>(roi_)->copyTo(snapshot);
      requestMeasurement(snapshot);
    }
  }
  finishUpdate();
}

// ---- polygon -----------------------------------------------------------------------------

rzActorROIPolygon::rzActorROIPolygon() : rzActorROIShape(kROIPolygon) {}
rzActorROIPolygon* rzActorROIPolygon::create() { return finish(new rzActorROIPolygon()); }

bool rzActorROIPolygon::init() {
  if (!rzActorROIShape::init()) return false;
  labelWithoutTouchScale_ = true;
  // The stipple is set on a whole node, so the closing edge needs one of its own beside the solid
  // edges.
  closingNode_ = rzDrawNode::create();
  if (!closingNode_) return false;
  closingNode_->setStipple();
  addActorNode(closingNode_);
  closed_ = false;
  return true;
}

void rzActorROIPolygon::clear() {
  rzActorROIShape::clear();
  closingNode_ = nullptr;
}

void rzActorROIPolygon::setROIData(ROIData* roi) {
  if (roi && roi->getType() != type_) return;
  rzActorROIShape::setROIData(roi);
  closed_ = roi_ && roi_->hasExtent();
}

void rzActorROIPolygon::setRenderWindow(rzRenderWindowBase* window) {
  rzActorROIShape::setRenderWindow(window);
  observeMeasurement();
}

void rzActorROIPolygon::onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
  if (id == kMsgMeasurement)
    onMeasurement(data);
  else
    rzActorROIShape::onNotification(sender, id, data);
}

// Fixes the last point and adds a copy of it as the new active one: with 3 points the copy gets
// index 3. If the last two points are within 0.05 of each other nothing is added, which avoids
// doubled corners.
void rzActorROIPolygon::addPoint() {
  if (closed_ || !roi_) return;
  auto* polygon = static_cast<ROIPolygon*>(roi_);
  const int n = polygon->getPointCount();
  if (n <= 1) return;
  const ge::Vec3 last = polygon->getPosition(n - 1);
  if (last.distance(polygon->getPosition(n - 2)) <= 0.05f) return;
  polygon->addPoint(last);
  selectHandle(n);
}

// Shortens an open polygon and makes its new last point active: 5 points become 3, with handle 2
// active. With fewer than 5 nothing happens, so at least three remain.
void rzActorROIPolygon::dropLastPoints() {
  if (closed_ || !roi_ || roi_->getPointCount() < 5) return;
  static_cast<ROIPolygon*>(roi_)->removeLastTwoPoints();
  selectHandle(roi_->getPointCount() - 1);
}

void rzActorROIPolygon::update() {
  if (!beginUpdate()) return;
  // beginUpdate empties only drawNode_, so without this an old closing edge would stay visible.
  closingNode_->clear();
  const std::vector<ge::Vec3>& p = static_cast<ROIPolygon*>(roi_)->getPoints();
  const size_t n = p.size();
  for (size_t i = 1; i < n; ++i) drawNode_->drawLine(p[i - 1], p[i], roi_->getColor());
  // The edge between last and first point is stippled while the polygon is open and joins the
  // solid ones once it is closed.
  if (n >= 2) (closed_ ? drawNode_ : closingNode_)->drawLine(p[0], p[n - 1], roi_->getColor());
  drawHandles();
  if (closed_ && n > 0) {
    std::vector<ge::Vec2> s;
    for (const ge::Vec3& v : p) s.push_back(window_->worldToScreenPoint(v));
    float maxY = s[0].y;
    for (const ge::Vec2& v : s) maxY = std::max(maxY, v.y);
    const ge::Vec2 left = leftmost(s);
    setLabelText(roi_->getText());
    placeLabel(left.x, maxY);
    placeNumber(left.x, left.y);
    if (measurementChanged()) {
      ROIPolygon* snapshot = ROIPolygon::create();
      static_cast<ROIPolygon*>(roi_)->copyTo(snapshot);
      requestMeasurement(snapshot);
    }
  }
  finishUpdate();
}

// ---- cut plane ---------------------------------------------------------------------------

rzActorROICutPlane::rzActorROICutPlane() : rzActorROIShape(kROICutPlane) {}
rzActorROICutPlane* rzActorROICutPlane::create() { return finish(new rzActorROICutPlane()); }

// A cut plane has no reading, so this update places no texts and requests no measurement.
void rzActorROICutPlane::update() {
  if (!beginUpdate()) return;
  drawNode_->drawLine(roi_->getPosition(0), roi_->getPosition(1), roi_->getColor());
  drawHandles();
  finishUpdate();
}

}  // namespace rzImageSDK
