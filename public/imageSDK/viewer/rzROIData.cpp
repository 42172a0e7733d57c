/*
 * Holds the measurement shapes of a 2D view and the single list that retains them. The concrete
 * shapes store handle points and answer the same questions: hitTest turns a pick ray into the
 * nearest handle and its distance, setPoint moves the handle with that index, and hasExtent tells
 * whether the shape is big enough to keep. The create methods go through make, which runs init up
 * the class chain and returns an autoreleased object, so a shape lives on only when something such
 * as rzROIManager retains it.
 */
#include "public/imageSDK/viewer/rzROIData.h"

namespace rzImageSDK {

namespace {

// Smallest length, in world units, that the hasExtent tests accept. Two-point shapes, angle arms
// and triangle sides pass at exactly this length; a circle's radius has to exceed it.
constexpr float kMinExtent = 0.05f;

template <typename T>
T* make() {
  // The new object starts with one reference. A failed init gives that reference up at once, and a
  // successful one leaves it to the autorelease pool, so a caller that keeps the shape must retain
  // it.
  T* roi = new T();
  if (!roi->init()) {
    roi->release();
    return nullptr;
  }
  roi->autorelease();
  return roi;
}

}  // namespace

// ---- base ----------------------------------------------------------------------------

ROIData* ROIData::create() { return make<ROIData>(); }

// Resets the type to kROINone, so a derived init has to call this first and set its own type
// afterwards; the other way round the type would be lost.
bool ROIData::init() {
  if (!rzObject::init()) return false;
  type_ = kROINone;
  ownerKey_ = 0;
  color_ = ge::Color4F(0, 1, 0, 1);
  text_.clear();
  return true;
}

// The distance stays unwritten here, so a caller has to look at the index before it reads the
// distance.
void ROIData::hitTest(const ge::Vec3&, const ge::Vec3&, float*, int* index) { *index = -1; }

void ROIData::setPoint(int, const ge::Vec3&) {}

ge::Vec3 ROIData::getPosition(int) const { return ge::Vec3(); }

// The target keeps its own object id, tag and name, so the manager still treats source and copy as
// two entries.
void ROIData::copyBaseTo(ROIData* other) const {
  if (!other) return;
  other->type_ = type_;
  other->ownerKey_ = ownerKey_;
  other->color_ = color_;
  other->text_ = text_;
}

float ROIData::rayDistance(const ge::Vec3& point, const ge::Vec3& origin,
                           const ge::Vec3& direction) {
  // Dividing by the squared length lets the direction have any length. For origin (0,0,0),
  // direction (0,0,2) and point (3,4,10), t is 20 / 4 = 5, the foot is (0,0,10) and the distance
  // 5. A zero direction gives the plain distance to the origin, and since t is not clamped, points
  // behind the origin count too.
  const float dd = direction.dot(direction);
  const float t = dd > 0 ? (point - origin).dot(direction) / dd : 0.0f;
  return point.distance(origin + direction * t);
}

// ---- two points ------------------------------------------------------------------------

bool ROITwoPoints::init() {
  if (!ROIData::init()) return false;
  points_[0] = points_[1] = ge::Vec3();
  return true;
}

// A tie goes to point 1. Right after init both points coincide, so the handle picked is the end
// point and the first one stays put.
void ROITwoPoints::hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
                           int* index) {
  const float d0 = rayDistance(points_[0], origin, direction);
  const float d1 = rayDistance(points_[1], origin, direction);
  *index = d0 < d1 ? 0 : 1;
  *distance = d0 < d1 ? d0 : d1;
}

void ROITwoPoints::setPoint(int index, const ge::Vec3& point) {
  points_[index == 0 ? 0 : 1] = point;
}

ge::Vec3 ROITwoPoints::getPosition(int index) const { return points_[index == 0 ? 0 : 1]; }

bool ROITwoPoints::hasExtent() const { return points_[0].distance(points_[1]) >= kMinExtent; }

void ROITwoPoints::copyTo(ROIData* other) const {
  auto* target = dynamic_cast<ROITwoPoints*>(other);
  // Lines, labels and cut planes all pass the cast, so the type is compared as well; otherwise
  // copyBaseTo would turn a label into a line.
  if (!target || target->getType() != type_) return;
  copyBaseTo(target);
  target->points_[0] = points_[0];
  target->points_[1] = points_[1];
}

ROILine* ROILine::create() { return make<ROILine>(); }
bool ROILine::init() {
  if (!ROITwoPoints::init()) return false;
  type_ = kROILine;
  return true;
}

ROILabel* ROILabel::create() { return make<ROILabel>(); }
bool ROILabel::init() {
  if (!ROITwoPoints::init()) return false;
  type_ = kROILabel;
  return true;
}

ROICutPlane* ROICutPlane::create() { return make<ROICutPlane>(); }
bool ROICutPlane::init() {
  if (!ROITwoPoints::init()) return false;
  type_ = kROICutPlane;
  return true;
}

// ---- angle -------------------------------------------------------------------------------

ROIAngle* ROIAngle::create() { return make<ROIAngle>(); }

bool ROIAngle::init() {
  if (!ROIData::init()) return false;
  type_ = kROIAngle;
  points_[0] = points_[1] = points_[2] = ge::Vec3();
  return true;
}

void ROIAngle::hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
                       int* index) {
  float d[3];
  for (int i = 0; i < 3; ++i) d[i] = rayDistance(points_[i], origin, direction);
  if (d[0] < d[1] && d[0] < d[2])
    *index = 0;
  else if (d[1] < d[0] && d[1] < d[2])
    *index = 1;
  else
    *index = 2;
  *distance = d[*index];
}

void ROIAngle::setPoint(int index, const ge::Vec3& point) {
  if (index >= 0 && index < 3) points_[index] = point;
}

ge::Vec3 ROIAngle::getPosition(int index) const {
  return index >= 0 && index < 3 ? points_[index] : ge::Vec3();
}

// The gap between the two arm ends is not tested, so a fully closed angle with long enough arms
// still counts.
bool ROIAngle::hasExtent() const {
  return points_[0].distance(points_[1]) >= kMinExtent &&
         points_[0].distance(points_[2]) >= kMinExtent;
}

void ROIAngle::copyTo(ROIData* other) const {
  auto* target = dynamic_cast<ROIAngle*>(other);
  if (!target) return;
  copyBaseTo(target);
  for (int i = 0; i < 3; ++i) target->points_[i] = points_[i];
}

// Both arms are taken relative to the vertex, point 0. With the vertex at the origin and ends at
// (1,0,0) and (0,1,0) the result is about 1.571.
float ROIAngle::getAngle() const {
  return ge::Vec3::angle(points_[1] - points_[0], points_[2] - points_[0]);
}

// ---- point -------------------------------------------------------------------------------

ROIPoint* ROIPoint::create() { return make<ROIPoint>(); }

bool ROIPoint::init() {
  if (!ROIData::init()) return false;
  type_ = kROIPoint;
  point_ = ge::Vec3();
  return true;
}

void ROIPoint::hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
                       int* index) {
  *index = 0;
  *distance = rayDistance(point_, origin, direction);
}

void ROIPoint::setPoint(int, const ge::Vec3& point) { point_ = point; }

ge::Vec3 ROIPoint::getPosition(int) const { return point_; }

void ROIPoint::copyTo(ROIData* other) const {
  auto* target = dynamic_cast<ROIPoint*>(other);
  if (!target) return;
  copyBaseTo(target);
  target->point_ = point_;
}

// ---- circle ------------------------------------------------------------------------------

ROICircle* ROICircle::create() { return make<ROICircle>(); }

bool ROICircle::init() {
  if (!ROIData::init()) return false;
  type_ = kROICircle;
  points_[0] = points_[1] = ge::Vec3();
  return true;
}

void ROICircle::hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
                        int* index) {
  const ge::Vec3& c = points_[0];
  const float r = getRadius();
  const float dd = direction.dot(direction);
  const float t = dd > 0 ? (c - origin).dot(direction) / dd : 0.0f;
  // Point on the pick ray nearest to the centre; d, its distance from the centre, is then compared
  // with the radius.
  const ge::Vec3 foot = origin + direction * t;
  const float d = c.distance(foot);
  // Within 0.01 of the centre the direction is undefined: the rim point stays.
  if (d >= 0.01f) points_[1] = c + (foot - c).getNormalized() * r;
  float centre, rim;
  // Inside the inner half of the radius the centre counts as hit exactly. With r = 10, d = 3 gives
  // centre 0 and rim 10, so index 0; d = 8 gives centre 8 and rim 2, so index 1 at distance 2.
  // Ties go to the rim, which also covers a new circle of radius 0.
  if (r > d) {
    centre = d < r * 0.5f ? 0.0f : d;
    rim = d < r * 0.5f ? r : r - d;
  } else {
    centre = d;
    rim = d - r;
  }
  *index = rim <= centre ? 1 : 0;
  *distance = rim <= centre ? rim : centre;
}

void ROICircle::setPoint(int index, const ge::Vec3& point) {
  if (index == 0) {
    // The rim moves by the same offset as the centre and must do so before the centre is
    // overwritten. Moving the centre from (0,0,0) to (2,1,0) takes a rim at (5,0,0) to (7,1,0),
    // and the radius stays 5.
    points_[1] = points_[1] + (point - points_[0]);
    points_[0] = point;
  } else {
    points_[1] = point;
  }
}

ge::Vec3 ROICircle::getPosition(int index) const { return points_[index == 0 ? 0 : 1]; }

bool ROICircle::hasExtent() const { return getRadius() > kMinExtent; }

void ROICircle::copyTo(ROIData* other) const {
  auto* target = dynamic_cast<ROICircle*>(other);
  if (!target) return;
  copyBaseTo(target);
  target->points_[0] = points_[0];
  target->points_[1] = points_[1];
}

// ---- polygon -----------------------------------------------------------------------------

ROIPolygon* ROIPolygon::create() { return make<ROIPolygon>(); }

bool ROIPolygon::init() {
  if (!ROIData::init()) return false;
  type_ = kROIPolygon;
  points_.clear();
  return true;
}

void ROIPolygon::hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
                         int* index) {
  // Doubles as a cut-off: a vertex this far from the ray or farther is not picked, and the index
  // then stays -1.
  float best = 99999.0f;
  *index = -1;
  for (size_t i = 0; i < points_.size(); ++i) {
    const float d = rayDistance(points_[i], origin, direction);
    if (d < best) {
      best = d;
      *index = static_cast<int>(i);
    }
  }
  *distance = best;
}

void ROIPolygon::setPoint(int index, const ge::Vec3& point) {
  if (index >= 0 && index < getPointCount()) points_[index] = point;
}

ge::Vec3 ROIPolygon::getPosition(int index) const {
  return index >= 0 && index < getPointCount() ? points_[index] : ge::Vec3();
}

bool ROIPolygon::hasExtent() const {
  if (points_.size() >= 4) return true;
  if (points_.size() < 3) return false;
  return points_[0].distance(points_[1]) >= kMinExtent &&
         points_[1].distance(points_[2]) >= kMinExtent &&
         points_[2].distance(points_[0]) >= kMinExtent;
}

void ROIPolygon::copyTo(ROIData* other) const {
  auto* target = dynamic_cast<ROIPolygon*>(other);
  if (!target) return;
  copyBaseTo(target);
  target->points_ = points_;
}

void ROIPolygon::removeLastTwoPoints() {
  for (int i = 0; i < 2 && !points_.empty(); ++i) points_.pop_back();
}

// ---- manager -----------------------------------------------------------------------------

namespace {
// Owns the one reference made by new in getInstance; destroyInstance gives it back.
rzROIManager* s_manager = nullptr;
}

rzROIManager* rzROIManager::getInstance() {
  if (!s_manager) {
    s_manager = new rzROIManager();
    s_manager->init();
  }
  return s_manager;
}

void rzROIManager::destroyInstance() {
  if (!s_manager) return;
  // Emptied before the release, so the shapes are let go even if someone else still holds the
  // manager. A later getInstance builds a new, empty one.
  s_manager->clear();
  s_manager->release();
  s_manager = nullptr;
}

void rzROIManager::add(ROIData* roi) {
  if (!roi) return;
  // Duplicates are recognised by object id, whereas remove compares pointers.
  for (ROIData* r : rois_)
    if (r->getObjectID() == roi->getObjectID()) return;
  rois_.pushBack(roi);
}

void rzROIManager::remove(ROIData* roi) {
  for (ssize_t i = 0; i < rois_.size(); ++i) {
    if (rois_.at(i) == roi) {
      // Erasing drops the list's reference, which may be the last one, so a caller that goes on
      // using the shape must hold its own.
      rois_.erase(i);
      return;
    }
  }
}

// With several matches the earliest added wins; the result is not retained.
ROIData* rzROIManager::findByTag(int tag) const {
  for (ROIData* r : rois_)
    if (r->getTag() == tag) return r;
  return nullptr;
}

ROIData* rzROIManager::findByName(const std::string& name) const {
  for (ROIData* r : rois_)
    if (r->getName() == name) return r;
  return nullptr;
}

// Does not empty the output first, so results of several calls can be gathered in one vector.
void rzROIManager::getByOwnerKey(uintptr_t key, std::vector<ROIData*>* out) const {
  for (ROIData* r : rois_)
    if (r->getOwnerKey() == key) out->push_back(r);
}

}  // namespace rzImageSDK
