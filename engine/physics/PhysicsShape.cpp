/*
 * Builds collision shapes on top of Chipmunk and keeps their geometry, mass and material in step
 * with it. A create function makes the object, attaches new Chipmunk shapes to a shared static
 * body through addCpShape, works out mass and moment, applies the material and autoreleases the
 * result. setBody later moves the Chipmunk shapes to a real body and back. Scaling runs through
 * setScale to a virtual updateScale, which changes the geometry by the ratio of new to current
 * scale. A main-thread registry leads from a Chipmunk shape back to its owner.
 */
#include "engine/physics/PhysicsShape.h"

#include <chipmunk/chipmunk.h>
#include <chipmunk/chipmunk_unsafe.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>

#include "engine/physics/PhysicsBody.h"
#include "engine/physics/PhysicsHelper.h"

namespace ge {

const PhysicsMaterial PHYSICSSHAPE_MATERIAL_DEFAULT(0.0f, 0.0f, 0.0f);
const float PHYSICS_INFINITY = std::numeric_limits<float>::infinity();

namespace {

// Holding the map inside the function means it is built on first use, whatever the order in which
// globals are initialised.
std::unordered_map<const cpShape*, PhysicsShape*>& registry() {
  static std::unordered_map<const cpShape*, PhysicsShape*> shapes;  // main thread only
  return shapes;
}

template <typename T>
T* finishShape(T* shape, bool ok) {
  // Callers pass ok as "shape && shape->init(...)", so a failed allocation arrives here as null
  // and must be caught before the other branches.
  if (shape == nullptr) return nullptr;
  if (!ok) {
    delete shape;
    return nullptr;
  }
  shape->autorelease();
  return shape;
}

// Signed area of a polygon (positive when counter-clockwise).
double signedArea(const std::vector<cpVect>& v) {
  // Sums the cross products of neighbouring corners, wrapping from the last to the first. For
  // (0,0), (1,0), (1,1), (0,1) the terms are 0, 1, 1, 0, giving an area of 1; the reverse order
  // gives -1.
  double sum = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const cpVect& a = v[i];
    const cpVect& b = v[(i + 1) % v.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum * 0.5;
}

// Chipmunk wants counter-clockwise polygons; the engine's are clockwise.
std::vector<cpVect> counterClockwise(const Vec2* points, int count, const Vec2& offset) {
  std::vector<cpVect> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[i] = cpv(points[i].x + offset.x, points[i].y + offset.y);
  // Only a negative area triggers the reversal, so callers may pass either winding. After a
  // reversal, index i in the result no longer matches index i in points.
  if (signedArea(v) < 0) std::reverse(v.begin(), v.end());
  return v;
}

}  // namespace

PhysicsShape::PhysicsShape() = default;

PhysicsShape::~PhysicsShape() {
  // The entry goes before the shape is freed, so the registry never maps a dead address, which a
  // later allocation could reuse, to this object.
  for (cpShape* shape : cpShapes_) {
    registry().erase(shape);
    cpShapeFree(shape);
  }
}

PhysicsShape* PhysicsShape::fromCpShape(const cpShape* shape) {
  auto it = registry().find(shape);
  return it == registry().end() ? nullptr : it->second;
}

cpBody* PhysicsShape::sharedStaticBody() {
  // Shapes without a PhysicsBody still need a valid cpBody, for example when getPointA converts
  // through the body's transform.
  static cpBody* body = cpBodyNewStatic();  // never freed
  return body;
}

void PhysicsShape::addCpShape(cpShape* shape) {
  if (shape == nullptr) return;
  // A negative group may have been set before this shape existed, so it is applied here as well as
  // in setGroup.
  if (group_ < 0) cpShapeSetFilter(shape, cpShapeFilterNew(static_cast<cpGroup>(group_),
                                                           CP_ALL_CATEGORIES, CP_ALL_CATEGORIES));
  cpShapes_.push_back(shape);
  registry()[shape] = this;
}

void PhysicsShape::setGroup(int group) {
  // Chipmunk rejects pairs that share the same nonzero group. The cast to the unsigned cpGroup
  // keeps different negative numbers distinct, so shapes with group -1 ignore each other but not
  // those with group -2.
  if (group < 0) {
    for (cpShape* shape : cpShapes_)
      cpShapeSetFilter(shape, cpShapeFilterNew(static_cast<cpGroup>(group), CP_ALL_CATEGORIES,
                                               CP_ALL_CATEGORIES));
  }
  group_ = group;
}

void PhysicsShape::setMaterial(const PhysicsMaterial& material) {
  setDensity(material.density);
  setRestitution(material.restitution);
  setFriction(material.friction);
}

void PhysicsShape::setDensity(float density) {
  // Negative densities are ignored and the old material value stays.
  if (density < 0) return;
  material_.density = density;
  // Mass follows density: 2 on an area of 3 gives 6. Edge shapes have area 0, so a finite density
  // leaves their infinite mass in place. The moment isn't recomputed here.
  if (std::isinf(density))
    setMass(PHYSICS_INFINITY);
  else if (area_ > 0)
    setMass(density * area_);
}

void PhysicsShape::setMass(float mass) {
  if (mass < 0) return;
  // The body first loses the old share and then gains the new one: going from 2 to 5 calls
  // addMass(-2) and addMass(5). mass_ must therefore keep its old value until both calls are done.
  if (body_) {
    body_->addMass(-mass_);
    body_->addMass(mass);
  }
  mass_ = mass;
}

void PhysicsShape::setMoment(float moment) {
  if (moment < 0) return;
  // Same order as in setMass: the old moment_ is taken off the body before it is overwritten.
  if (body_) {
    body_->addMoment(-moment_);
    body_->addMoment(moment);
  }
  moment_ = moment;
}

void PhysicsShape::setRestitution(float restitution) {
  material_.restitution = restitution;
  // Chipmunk keeps elasticity per shape, so an outline of several segments needs the value on each
  // of them.
  for (cpShape* shape : cpShapes_) cpShapeSetElasticity(shape, restitution);
}

void PhysicsShape::setFriction(float friction) {
  material_.friction = friction;
  for (cpShape* shape : cpShapes_) cpShapeSetFriction(shape, friction);
}

void PhysicsShape::setSensor(bool sensor) {
  if (sensor == sensor_) return;
  for (cpShape* shape : cpShapes_) cpShapeSetSensor(shape, sensor);
  sensor_ = sensor;
}

bool PhysicsShape::containsPoint(const Vec2& point) const {
  for (cpShape* shape : cpShapes_) {
    cpPointQueryInfo info;
    cpShapeCacheBB(shape);  // shapes outside a space keep stale world geometry
    // The query returns a signed distance, negative inside, so points exactly on the border count
    // as contained. One hit among several shapes is enough.
    if (cpShapePointQuery(shape, toCp(point), &info) <= 0) return true;
  }
  return false;
}

void PhysicsShape::setBody(PhysicsBody* body) {
  // Null always passes this check, so setBody(nullptr) puts the Chipmunk shapes on the static body
  // even when body_ is already null.
  if (body != nullptr && body_ == body) return;
  // Leaving the old body comes before cpShapeSetBody, because Chipmunk refuses to change the body
  // of a shape that is active in a space.
  if (body_) body_->removeShape(this, true);
  cpBody* target = body ? body->getCpBody() : sharedStaticBody();
  for (cpShape* shape : cpShapes_) cpShapeSetBody(shape, target);
  body_ = body;
}

void PhysicsShape::setScale(float scaleX, float scaleY) {
  if (scaleX == scaleX_ && scaleY == scaleY_) return;
  // The target is stored first because the updateScale overrides read it. They divide it by the
  // current scale, so going from 2 to 3 multiplies the geometry by 1.5, and a scale must be
  // nonzero for the next change to work. Area, mass and moment keep their values.
  newScaleX_ = scaleX;
  newScaleY_ = scaleY;
  updateScale();
}

void PhysicsShape::updateScale() {
  // Makes the new scale current. Overrides call this last; any earlier and their ratio would be 1,
  // leaving the geometry unchanged.
  scaleX_ = newScaleX_;
  scaleY_ = newScaleY_;
}

Vec2 PhysicsShape::getPolygonCenter(const Vec2* points, int count) {
  std::vector<cpVect> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[i] = toCp(points[i]);
  // No winding fix is needed: the centroid formula divides one signed sum by another, so the sign
  // cancels out.
  return toVec2(cpCentroidForPoly(count, v.data()));
}

void PhysicsShape::recenterPoints(Vec2* points, int count, const Vec2& center) {
  // Taken before the loop, since the points are changed in place. A square from (0,0) to (2,2) has
  // its centroid at (1,1), so its first corner becomes (-1,-1), and then center is added.
  const Vec2 centroid = getPolygonCenter(points, count);
  for (int i = 0; i < count; ++i) {
    points[i] -= centroid;
    if (!center.equals(Vec2::ZERO)) points[i] += center;
  }
}

// ---- Circle ---------------------------------------------------------------------------

PhysicsShapeCircle* PhysicsShapeCircle::create(float radius, const PhysicsMaterial& material,
                                               const Vec2& offset) {
  auto* shape = new (std::nothrow) PhysicsShapeCircle();
  return finishShape(shape, shape && shape->init(radius, material, offset));
}

bool PhysicsShapeCircle::init(float radius, const PhysicsMaterial& material, const Vec2& offset) {
  type_ = Type::CIRCLE;
  cpShape* shape = cpCircleShapeNew(sharedStaticBody(), radius, toCp(offset));
  if (shape == nullptr) return false;
  // The shape must be stored before the area is calculated, because getRadius and getOffset read
  // it back from cpShapes_.
  addCpShape(shape);
  area_ = calculateArea();
  // The mass is set directly so that the default moment below can use it. With radius 2 and
  // density 0.5 the area is about 12.57, the mass 6.28 and, without an offset, the moment 12.57.
  // setMaterial then copies friction and restitution to Chipmunk.
  mass_ = std::isinf(material.density) ? PHYSICS_INFINITY : material.density * area_;
  moment_ = calculateDefaultMoment();
  setMaterial(material);
  return true;
}

float PhysicsShapeCircle::calculateArea(float radius) {
  return static_cast<float>(CP_PI * radius * radius);
}

float PhysicsShapeCircle::calculateMoment(float mass, float radius, const Vec2& offset) {
  if (std::isinf(mass)) return PHYSICS_INFINITY;
  // A solid disc's moment plus mass times squared distance from the body's origin. Mass 2, radius
  // 2 and offset (1,0) give 2 * (2 + 1) = 6.
  return mass * (radius * radius / 2 + offset.x * offset.x + offset.y * offset.y);
}

float PhysicsShapeCircle::calculateDefaultMoment() {
  return calculateMoment(mass_, getRadius(), getOffset());
}

float PhysicsShapeCircle::getRadius() const {
  return static_cast<float>(cpCircleShapeGetRadius(cpShapes_.front()));
}

Vec2 PhysicsShapeCircle::getOffset() { return toVec2(cpCircleShapeGetOffset(cpShapes_.front())); }

float PhysicsShapeCircle::calculateArea() { return calculateArea(getRadius()); }

void PhysicsShapeCircle::setScale(float scaleX, float scaleY) {
  // Unequal factors are dropped as a whole and the previous scale stays, so setScale(2, 3) changes
  // nothing.
  if (scaleX != scaleY) return;  // a circle stays round
  PhysicsShape::setScale(scaleX, scaleY);
}

void PhysicsShapeCircle::updateScale() {
  // The absolute value keeps the radius positive under a negative scale: going from 1 to -2 gives
  // a factor of 2. Reading scaleX_ alone is enough because setScale lets through equal factors
  // only.
  const double factor = std::fabs(static_cast<double>(newScaleX_) / scaleX_);
  cpShape* shape = cpShapes_.front();
  cpCircleShapeSetRadius(shape, cpCircleShapeGetRadius(shape) * factor);
  cpCircleShapeSetOffset(shape, cpvmult(cpCircleShapeGetOffset(shape), factor));
  PhysicsShape::updateScale();
}

// ---- Polygon and box ------------------------------------------------------------------

PhysicsShapePolygon* PhysicsShapePolygon::create(const Vec2* points, int count,
                                                 const PhysicsMaterial& material,
                                                 const Vec2& offset) {
  auto* shape = new (std::nothrow) PhysicsShapePolygon();
  return finishShape(shape, shape && shape->init(points, count, material, offset));
}

bool PhysicsShapePolygon::init(const Vec2* points, int count, const PhysicsMaterial& material,
                               const Vec2& offset) {
  // PhysicsShapeBox sets its type before calling init, and that must not be overwritten.
  if (type_ == Type::UNKNOWN) type_ = Type::POLYGON;
  if (points == nullptr || count < 3) return false;
  std::vector<cpVect> v = counterClockwise(points, count, offset);
  // The raw constructor builds no convex hull, so the caller must supply convex points, and their
  // winding has to be right already.
  cpShape* shape = cpPolyShapeNewRaw(sharedStaticBody(), count, v.data(), 0);
  if (shape == nullptr) return false;
  addCpShape(shape);
  // points_ keeps the caller's order with the offset added, while Chipmunk's copy may be reversed.
  // It must be filled before the area and moment, which are calculated from it.
  for (int i = 0; i < count; ++i) points_.push_back(points[i] + offset);
  area_ = calculateArea();
  mass_ = std::isinf(material.density) ? PHYSICS_INFINITY : material.density * area_;
  moment_ = calculateDefaultMoment();
  setMaterial(material);
  return true;
}

float PhysicsShapePolygon::calculateArea(const Vec2* points, int count) {
  // cpAreaForPoly gives a result signed by winding, so the points are first put in one fixed
  // order.
  std::vector<cpVect> v = counterClockwise(points, count, Vec2::ZERO);
  return static_cast<float>(cpAreaForPoly(count, v.data(), 0));
}

float PhysicsShapePolygon::calculateMoment(float mass, const Vec2* points, int count,
                                           const Vec2& offset) {
  if (std::isinf(mass)) return PHYSICS_INFINITY;
  std::vector<cpVect> v = counterClockwise(points, count, Vec2::ZERO);
  return static_cast<float>(cpMomentForPoly(mass, count, v.data(), toCp(offset), 0));
}

float PhysicsShapePolygon::calculateDefaultMoment() {
  // No offset is passed because points_ already includes it; passing it again would count it
  // twice.
  return calculateMoment(mass_, points_.data(), getPointsCount());
}

// An index outside the polygon makes at() throw std::out_of_range.
Vec2 PhysicsShapePolygon::getPoint(int i) const { return points_.at(static_cast<size_t>(i)); }

void PhysicsShapePolygon::getPoints(Vec2* outPoints) const {
  // The caller provides room for getPointsCount() points.
  std::copy(points_.begin(), points_.end(), outPoints);
}

Vec2 PhysicsShapePolygon::getCenter() { return getPolygonCenter(points_.data(), getPointsCount()); }

float PhysicsShapePolygon::calculateArea() { return calculateArea(points_.data(), getPointsCount()); }

void PhysicsShapePolygon::writeVertices() {
  std::vector<cpVect> v = counterClockwise(points_.data(), getPointsCount(), Vec2::ZERO);
  cpPolyShapeSetVertsRaw(cpShapes_.front(), getPointsCount(), v.data());
}

void PhysicsShapePolygon::updateScale() {
  const float factorX = newScaleX_ / scaleX_;
  const float factorY = newScaleY_ / scaleY_;
  for (Vec2& p : points_) p = Vec2(p.x * factorX, p.y * factorY);
  // Mirroring one axis flips the winding, and reversing the order restores it. Factors -1 and 1
  // multiply to -1 and reverse; -1 and -1 amount to a half turn and don't.
  if (factorX * factorY < 0) std::reverse(points_.begin(), points_.end());
  writeVertices();
  PhysicsShape::updateScale();
}

PhysicsShapeBox* PhysicsShapeBox::create(const Size& size, const PhysicsMaterial& material,
                                         const Vec2& offset) {
  const float w = size.width / 2, h = size.height / 2;
  // Clockwise from the lower left. getSize relies on this order.
  const Vec2 corners[4] = {Vec2(-w, -h), Vec2(-w, h), Vec2(w, h), Vec2(w, -h)};
  PhysicsShapeBox* box = new (std::nothrow) PhysicsShapeBox();
  if (box == nullptr) return nullptr;
  box->type_ = Type::BOX;
  if (!box->init(corners, 4, material, offset)) {
    delete box;
    return nullptr;
  }
  box->autorelease();
  return box;
}

Size PhysicsShapeBox::getSize() const {
  // Width is the distance between corners 1 and 2, height that between 0 and 1. A 4 by 2 box has
  // (-2,-1), (-2,1), (2,1), (2,-1), giving 4 and 2. This still holds when updateScale reverses the
  // order.
  return Size(points_[1].distance(points_[2]), points_[0].distance(points_[1]));
}

// ---- Edges ----------------------------------------------------------------------------

PhysicsShapeEdgeSegment* PhysicsShapeEdgeSegment::create(const Vec2& a, const Vec2& b,
                                                         const PhysicsMaterial& material,
                                                         float border) {
  PhysicsShapeEdgeSegment* edge = new (std::nothrow) PhysicsShapeEdgeSegment();
  if (edge == nullptr) return nullptr;
  edge->type_ = Type::EDGESEGMENT;
  // Chipmunk takes border as the segment's radius, so the edge reaches that far to either side of
  // the line.
  cpShape* shape = cpSegmentShapeNew(sharedStaticBody(), toCp(a), toCp(b), border);
  if (shape == nullptr) {
    delete edge;
    return nullptr;
  }
  edge->addCpShape(shape);
  // Must be set before setMaterial. With area_ at 0, a finite density then leaves the infinite
  // mass alone.
  edge->mass_ = edge->moment_ = PHYSICS_INFINITY;
  edge->setMaterial(material);
  edge->autorelease();
  return edge;
}

Vec2 PhysicsShapeEdgeSegment::getPointA() const {
  cpShape* s = cpShapes_.front();
  return toVec2(cpBodyLocalToWorld(cpShapeGetBody(s), cpSegmentShapeGetA(s)));
}

Vec2 PhysicsShapeEdgeSegment::getPointB() const {
  cpShape* s = cpShapes_.front();
  return toVec2(cpBodyLocalToWorld(cpShapeGetBody(s), cpSegmentShapeGetB(s)));
}

Vec2 PhysicsShapeEdgeSegment::getCenter() {
  cpShape* s = cpShapes_.front();
  // The midpoint in the body's local space, unlike getPointA and getPointB, which apply the body's
  // transform.
  return toVec2(cpvlerp(cpSegmentShapeGetA(s), cpSegmentShapeGetB(s), 0.5));
}

void PhysicsShape::scaleSegments() {
  // Needs the old scaleX_ and scaleY_, so callers run it before PhysicsShape::updateScale. Border
  // radii aren't scaled.
  const double fx = newScaleX_ / scaleX_, fy = newScaleY_ / scaleY_;
  for (cpShape* s : cpShapes_) {
    const cpVect a = cpSegmentShapeGetA(s), b = cpSegmentShapeGetB(s);
    cpSegmentShapeSetEndpoints(s, cpv(a.x * fx, a.y * fy), cpv(b.x * fx, b.y * fy));
  }
}

void PhysicsShapeEdgeSegment::updateScale() {
  scaleSegments();
  PhysicsShape::updateScale();
}

bool PhysicsShape::initSegments(const Vec2* points, int count, bool closed,
                                const PhysicsMaterial& material, float border) {
  if (points == nullptr || count <= 0) return false;
  // Four points give four segments when closed, the last running from point 3 back to point 0
  // through the modulo, and three when open. A single open point gives none and still succeeds.
  const int segments = closed ? count : count - 1;
  for (int i = 0; i < segments; ++i) {
    cpShape* shape = cpSegmentShapeNew(sharedStaticBody(), toCp(points[i]),
                                       toCp(points[(i + 1) % count]), border);
    if (shape == nullptr) return false;  // the destructor frees the segments made so far
    cpShapeSetElasticity(shape, 1.0);
    cpShapeSetFriction(shape, 1.0);
    addCpShape(shape);
  }
  mass_ = moment_ = PHYSICS_INFINITY;
  setMaterial(material);
  return true;
}

void PhysicsShapeEdgePolygon::updateScale() {
  scaleSegments();
  PhysicsShape::updateScale();
}

void PhysicsShapeEdgeChain::updateScale() {
  scaleSegments();
  PhysicsShape::updateScale();
}

PhysicsShapeEdgePolygon* PhysicsShapeEdgePolygon::create(const Vec2* points, int count,
                                                         const PhysicsMaterial& material,
                                                         float border) {
  PhysicsShapeEdgePolygon* edge = new (std::nothrow) PhysicsShapeEdgePolygon();
  if (edge == nullptr) return nullptr;
  edge->type_ = Type::EDGEPOLYGON;
  if (!edge->initSegments(points, count, true, material, border)) {
    delete edge;
    return nullptr;
  }
  edge->autorelease();
  return edge;
}

void PhysicsShapeEdgePolygon::getPoints(Vec2* outPoints) const {
  // Each segment's start is one outline point; its end is the next segment's start, so ends
  // needn't be written. The points come from Chipmunk and so include any scaling.
  for (cpShape* s : cpShapes_) *outPoints++ = toVec2(cpSegmentShapeGetA(s));
}

Vec2 PhysicsShapeEdgePolygon::getCenter() {
  std::vector<Vec2> points(cpShapes_.size());
  getPoints(points.data());
  return getPolygonCenter(points.data(), getPointsCount());
}

PhysicsShapeEdgeBox* PhysicsShapeEdgeBox::create(const Size& size, const PhysicsMaterial& material,
                                                 float border, const Vec2& offset) {
  const float w = size.width / 2, h = size.height / 2;
  // The offset is built into the corners, which is why getOffset can later return the centre of
  // the outline.
  const Vec2 corners[4] = {Vec2(-w, -h) + offset, Vec2(w, -h) + offset, Vec2(w, h) + offset,
                           Vec2(-w, h) + offset};
  PhysicsShapeEdgeBox* edge = new (std::nothrow) PhysicsShapeEdgeBox();
  if (edge == nullptr) return nullptr;
  edge->type_ = Type::EDGEBOX;
  if (!edge->initSegments(corners, 4, true, material, border)) {
    delete edge;
    return nullptr;
  }
  edge->autorelease();
  return edge;
}

PhysicsShapeEdgeChain* PhysicsShapeEdgeChain::create(const Vec2* points, int count,
                                                     const PhysicsMaterial& material,
                                                     float border) {
  PhysicsShapeEdgeChain* edge = new (std::nothrow) PhysicsShapeEdgeChain();
  if (edge == nullptr) return nullptr;
  edge->type_ = Type::EDGECHAIN;
  if (!edge->initSegments(points, count, false, material, border)) {
    delete edge;
    return nullptr;
  }
  edge->autorelease();
  return edge;
}

void PhysicsShapeEdgeChain::getPoints(Vec2* outPoints) const {
  for (cpShape* s : cpShapes_) *outPoints++ = toVec2(cpSegmentShapeGetA(s));
  // An open chain has one more point than segments, so the end of the last segment is added: three
  // segments write four points.
  if (!cpShapes_.empty()) *outPoints = toVec2(cpSegmentShapeGetB(cpShapes_.back()));
}

Vec2 PhysicsShapeEdgeChain::getCenter() {
  std::vector<Vec2> points(static_cast<size_t>(getPointsCount()));
  // A chain made from a single point has no segments to read points from.
  if (cpShapes_.empty()) return Vec2::ZERO;
  getPoints(points.data());
  return getPolygonCenter(points.data(), getPointsCount());
}

}  // namespace ge
