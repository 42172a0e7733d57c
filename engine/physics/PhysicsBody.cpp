/*
 * Wraps one Chipmunk body and keeps the engine's own record of mass, moment, offsets and switches
 * beside it. Setters store the value first and pass it to Chipmunk only when the present state can
 * take it; setDynamic(true) later writes the stored mass and moment back. Shapes feed their area,
 * mass and moment into those totals as they come and go. Gravity and speed limits act inside the
 * velocity function during a step, while update applies damping separately. The methods use
 * cpBody_ unchecked, so init must have succeeded first, which the create functions see to.
 */
#include "engine/physics/PhysicsBody.h"

#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "engine/2d/Node.h"
#include "engine/physics/PhysicsHelper.h"
#include "engine/physics/PhysicsJoint.h"
#include "engine/physics/PhysicsWorld.h"

namespace ge {

const PhysicsMaterial PHYSICSBODY_MATERIAL_DEFAULT(0.1f, 0.5f, 0.5f);

namespace {

constexpr double kPi = 3.14159265358979323846;

// Chipmunk 7 has no speed limits of its own: they ride on the velocity function, which
// bodies without gravity or with a limit use instead of Chipmunk's.
void integrateVelocity(cpBody* body, cpVect gravity, cpFloat damping, cpFloat dt) {
  // init stores the owning PhysicsBody as user data; without it this callback would have no object
  // to read the limits from.
  const PhysicsBody* self = static_cast<const PhysicsBody*>(cpBodyGetUserData(body));
  cpBodyUpdateVelocity(body, self->isGravityEnabled() ? gravity : cpvzero, damping, dt);
  const double limit = self->getVelocityLimit();
  const cpVect v = cpBodyGetVelocity(body);
  // The clamp follows the integration, so gravity and forces of this step count towards the limit.
  // Direction is kept: with a limit of 250, (300, 400) has length 500 and becomes (150, 200).
  if (cpvlength(v) > limit) cpBodySetVelocity(body, cpvclamp(v, limit));
  const double angularLimit = self->getAngularVelocityLimit();
  const double w = cpBodyGetAngularVelocity(body);
  // The sign survives the clamp: with a limit of 10, a spin of -12 becomes -10. An infinite limit
  // never passes the test, so nothing is written.
  if (std::fabs(w) > angularLimit) cpBodySetAngularVelocity(body, std::clamp(w, -angularLimit, angularLimit));
}

// Chipmunk keeps dynamic masses finite: an infinitely heavy dynamic body moves as a
// kinematic one (no forces, no collision response), finite masses are written through.
void writeMass(cpBody* body, float mass) {
  if (std::isinf(mass)) {
    if (cpBodyGetType(body) == CP_BODY_TYPE_DYNAMIC) cpBodySetType(body, CP_BODY_TYPE_KINEMATIC);
    return;
  }
  // Chipmunk accepts a mass on dynamic bodies only, so a body made kinematic by an infinite mass
  // has to change type before the new mass is written.
  if (cpBodyGetType(body) == CP_BODY_TYPE_KINEMATIC) cpBodySetType(body, CP_BODY_TYPE_DYNAMIC);
  cpBodySetMass(body, mass);
}

// Static and kinematic bodies are left alone. The caller has the value in moment_ already, and
// setDynamic writes it when the body turns dynamic.
void writeMoment(cpBody* body, float moment) {
  if (cpBodyGetType(body) == CP_BODY_TYPE_DYNAMIC) cpBodySetMoment(body, moment);
}

}  // namespace

PhysicsBody::PhysicsBody() = default;

// The body owns its joints and deletes them here, whichever end it is. The loop runs over a copy,
// so it does not depend on what a joint's destructor does to joints_.
PhysicsBody::~PhysicsBody() {
  for (PhysicsJoint* joint : std::vector<PhysicsJoint*>(joints_)) {
    PhysicsBody* other = joint->getBodyA() == this ? joint->getBodyB() : joint->getBodyA();
    // The body at the other end drops the joint from its list before the delete; otherwise its own
    // destructor would delete the same joint again.
    if (other && other != this) {
      auto& list = other->joints_;
      list.erase(std::remove(list.begin(), list.end(), joint), list.end());
    }
    delete joint;
  }
  // Shapes can outlive the body if someone else holds a reference. Their back pointer is cleared
  // and their Chipmunk shapes move to the shared static body, so that none refers to the memory
  // freed below.
  for (PhysicsShape* shape : shapes_) {
    shape->body_ = nullptr;
    for (cpShape* s : shape->cpShapes_) cpShapeSetBody(s, PhysicsShape::sharedStaticBody());
  }
  // Null when init failed, since the create functions delete the half-built object.
  if (cpBody_) cpBodyFree(cpBody_);
}

bool PhysicsBody::init() {
  // Mass and moment are read from the fields at this point, so the create overloads must fill them
  // in before they call init.
  cpBody_ = cpBodyNew(mass_, moment_);
  if (cpBody_ == nullptr) return false;
  cpBodySetUserData(cpBody_, this);
  return true;
}

PhysicsBody* PhysicsBody::create() {
  PhysicsBody* body = new (std::nothrow) PhysicsBody();
  if (body == nullptr) return nullptr;
  if (!body->init()) {
    delete body;
    return nullptr;
  }
  // The caller gets an autoreleased object and must retain it to keep it. On a failed init the
  // object has not reached the pool yet, which is why it is deleted directly.
  body->autorelease();
  return body;
}

PhysicsBody* PhysicsBody::create(float mass) {
  PhysicsBody* body = new (std::nothrow) PhysicsBody();
  if (body == nullptr) return nullptr;
  body->mass_ = mass;
  // Marks the mass as a real one, so shapes add to it instead of replacing it: create(5) plus a
  // shape of mass 2 weighs 7, while create() plus the same shape weighs 2.
  body->massDefault_ = false;
  if (!body->init()) {
    delete body;
    return nullptr;
  }
  body->autorelease();
  return body;
}

PhysicsBody* PhysicsBody::create(float mass, float moment) {
  PhysicsBody* body = new (std::nothrow) PhysicsBody();
  if (body == nullptr) return nullptr;
  body->mass_ = mass;
  body->moment_ = moment;
  // Both values count as given by the caller, so later shapes add to the mass and to the moment
  // alike.
  body->massDefault_ = body->momentDefault_ = false;
  if (!body->init()) {
    delete body;
    return nullptr;
  }
  body->autorelease();
  return body;
}

PhysicsBody* PhysicsBody::withShape(PhysicsShape* shape, bool dynamic) {
  PhysicsBody* body = create();
  if (body == nullptr) return nullptr;
  // The shape goes in while the body is still dynamic, and the totals stay in the fields when it
  // then turns static. A null shape still yields a body, just one without shapes.
  if (shape) body->addShape(shape, true);
  if (!dynamic) body->setDynamic(false);
  return body;
}

PhysicsBody* PhysicsBody::createCircle(float radius, const PhysicsMaterial& material,
                                       const Vec2& offset) {
  return withShape(PhysicsShapeCircle::create(radius, material, offset), true);
}

PhysicsBody* PhysicsBody::createBox(const Size& size, const PhysicsMaterial& material,
                                    const Vec2& offset) {
  return withShape(PhysicsShapeBox::create(size, material, offset), true);
}

PhysicsBody* PhysicsBody::createPolygon(const Vec2* points, int count,
                                        const PhysicsMaterial& material, const Vec2& offset) {
  return withShape(PhysicsShapePolygon::create(points, count, material, offset), true);
}

PhysicsBody* PhysicsBody::createEdgeSegment(const Vec2& a, const Vec2& b,
                                            const PhysicsMaterial& material, float border) {
  // The edge variants pass false and start static: applyForce and setVelocity do nothing on them
  // until setDynamic(true).
  return withShape(PhysicsShapeEdgeSegment::create(a, b, material, border), false);
}

PhysicsBody* PhysicsBody::createEdgeBox(const Size& size, const PhysicsMaterial& material,
                                        float border, const Vec2& offset) {
  return withShape(PhysicsShapeEdgeBox::create(size, material, border, offset), false);
}

PhysicsBody* PhysicsBody::createEdgePolygon(const Vec2* points, int count,
                                            const PhysicsMaterial& material, float border) {
  return withShape(PhysicsShapeEdgePolygon::create(points, count, material, border), false);
}

PhysicsBody* PhysicsBody::createEdgeChain(const Vec2* points, int count,
                                          const PhysicsMaterial& material, float border) {
  return withShape(PhysicsShapeEdgeChain::create(points, count, material, border), false);
}

// ---- Shapes and mass ------------------------------------------------------------------

PhysicsShape* PhysicsBody::addShape(PhysicsShape* shape, bool addMassAndMoment) {
  if (shape == nullptr) return nullptr;
  // A shape that is already attached is returned as it is, so its mass and area are not counted
  // twice.
  if (shapes_.contains(shape)) return shape;
  shape->retain();  // leaving its old body may drop the last other reference
  shape->setBody(this);
  if (addMassAndMoment) {
    // The area comes first because addMass works out the density from it. A first shape with area
    // 200 and mass 20 gives 0.1; in the reverse order the area would still be 0 and so would the
    // density.
    area_ += shape->getArea();
    addMass(shape->getMass());
    addMoment(shape->getMoment());
  }
  // The shape is handed on only if the body is inside a space at this moment; having a world
  // pointer alone is not enough.
  if (world_ && cpBodyGetSpace(cpBody_)) world_->addShape(shape);
  shapes_.pushBack(shape);
  // Balances the retain above, and only after shapes_ has taken the shape.
  shape->release();
  return shape;
}

void PhysicsBody::removeShape(PhysicsShape* shape, bool reduceMassAndMoment) {
  if (shape == nullptr || !shapes_.contains(shape)) return;
  if (reduceMassAndMoment) {
    // Same order as in addShape: the density is worked out again inside addMass, from the reduced
    // area.
    area_ -= shape->getArea();
    // A negative amount takes the shape's share away. For an infinitely heavy shape addMass
    // returns at once, so the body stays infinitely heavy until setMass gives it a finite mass.
    addMass(-shape->getMass());
    addMoment(-shape->getMoment());
  }
  if (world_) world_->removeShape(shape);
  // Cleared before setBody(nullptr), so that setBody meets a shape that no longer names this body
  // as its owner.
  shape->body_ = nullptr;
  shape->setBody(nullptr);
  // Erased last, so the list still holds the shape while the calls above use it.
  shapes_.eraseObject(shape);
}

void PhysicsBody::removeShape(int tag, bool reduceMassAndMoment) {
  // An unknown tag gives null, which the overload ignores.
  removeShape(getShape(tag), reduceMassAndMoment);
}

void PhysicsBody::removeAllShapes(bool reduceMassAndMoment) {
  // removeShape erases from shapes_, so the loop needs its own copy of the list.
  Vector<PhysicsShape*> shapes(shapes_);
  for (PhysicsShape* shape : shapes) removeShape(shape, reduceMassAndMoment);
}

PhysicsShape* PhysicsBody::getShape(int tag) const {
  // Tags need not be unique; the shape added earliest wins.
  for (PhysicsShape* shape : shapes_)
    if (shape->getTag() == tag) return shape;
  return nullptr;
}

void PhysicsBody::setMass(float mass) {
  if (mass <= 0) return;
  mass_ = mass;
  massDefault_ = false;
  // An infinite mass has infinite density, and a body without area gets 0 instead of a division by
  // zero. Mass 10 over area 50 gives 0.2.
  density_ = std::isinf(mass) ? PHYSICS_INFINITY : (area_ > 0 ? mass_ / area_ : 0);
  // A static body only remembers the mass; setDynamic(true) passes it on.
  if (dynamic_) writeMass(cpBody_, mass_);
}

// Adds a shape's mass, or takes it away when negative. Infinity overrides any finite total, and
// negative infinity changes nothing, because infinity minus infinity has no usable result.
void PhysicsBody::addMass(float mass) {
  if (mass == PHYSICS_INFINITY) {
    mass_ = PHYSICS_INFINITY;
    massDefault_ = false;
    density_ = PHYSICS_INFINITY;
  } else if (mass == -PHYSICS_INFINITY) {
    return;
  } else {
    // The default is a placeholder that keeps Chipmunk's mass positive, so the first real mass
    // replaces it: 1 becomes 0, then 0 + 2 gives 2.
    if (massDefault_) {
      mass_ = 0;
      massDefault_ = false;
    }
    if (mass_ + mass > 0) {
      mass_ += mass;
    } else {
      // The total must stay above zero. Taking 3 from a mass of 3 leaves 0, so the body returns to
      // the default of 1, flagged so that the next shape replaces it.
      mass_ = kDefaultMass;
      massDefault_ = true;
    }
    density_ = area_ > 0 ? mass_ / area_ : 0;
  }
  if (dynamic_) writeMass(cpBody_, mass_);
}

void PhysicsBody::setMoment(float moment) {
  if (!(moment > 0)) return;  // Chipmunk needs a positive moment
  moment_ = moment;
  momentDefault_ = false;
  // With rotation off Chipmunk must keep its infinite moment, so the value waits in moment_ for
  // setRotationEnable(true).
  if (rotationEnabled_ && dynamic_) writeMoment(cpBody_, moment_);
}

// Follows addMass, with one difference: once the moment is infinite, finite amounts are skipped
// altogether, and only setMoment makes it finite again.
void PhysicsBody::addMoment(float moment) {
  if (moment == PHYSICS_INFINITY) {
    moment_ = PHYSICS_INFINITY;
    momentDefault_ = false;
  } else if (moment == -PHYSICS_INFINITY) {
    return;
  } else if (!std::isinf(moment_)) {
    if (momentDefault_) {
      moment_ = 0;
      momentDefault_ = false;
    }
    // The same fallback as for mass: a default body with a shape of moment 50 has 50, and taking
    // that shape away brings back 200.
    if (moment_ + moment > 0) {
      moment_ += moment;
    } else {
      moment_ = kDefaultMoment;
      momentDefault_ = true;
    }
  }
  if (rotationEnabled_ && dynamic_) writeMoment(cpBody_, moment_);
}

// ---- Motion ---------------------------------------------------------------------------

// Force, impulse and offset are world-space vectors; the offset is taken from the body's
// centre of gravity.
cpVect PhysicsBody::worldPointAt(const Vec2& offset) const {
  // Only the centre of gravity turns with the body; the offset is added afterwards in world axes.
  // With the centre at (100, 50), an offset of (0, 10) means (100, 60) at any angle.
  return cpvadd(cpBodyLocalToWorld(cpBody_, cpBodyGetCenterOfGravity(cpBody_)), toCp(offset));
}

void PhysicsBody::applyForce(const Vec2& force, const Vec2& offset) {
  // An infinitely heavy body is kinematic in Chipmunk although dynamic_ is true, so it needs its
  // own test.
  if (!dynamic_ || std::isinf(mass_)) return;
  cpBodyApplyForceAtWorldPoint(cpBody_, toCp(force), worldPointAt(offset));
}

void PhysicsBody::resetForces() {
  cpBodySetForce(cpBody_, cpvzero);
  cpBodySetTorque(cpBody_, 0);
}

void PhysicsBody::applyImpulse(const Vec2& impulse, const Vec2& offset) {
  cpBodyApplyImpulseAtWorldPoint(cpBody_, toCp(impulse), worldPointAt(offset));
}

void PhysicsBody::applyTorque(float torque) { cpBodySetTorque(cpBody_, torque); }

void PhysicsBody::setVelocity(const Vec2& velocity) {
  // Tests dynamic_ and not the Chipmunk type, so an infinitely heavy body can still be moved by
  // setting its velocity.
  if (!dynamic_) return;
  cpBodySetVelocity(cpBody_, toCp(velocity));
}

Vec2 PhysicsBody::getVelocity() { return toVec2(cpBodyGetVelocity(cpBody_)); }

void PhysicsBody::setAngularVelocity(float velocity) {
  if (!dynamic_) return;
  cpBodySetAngularVelocity(cpBody_, velocity);
}

float PhysicsBody::getAngularVelocity() {
  return static_cast<float>(cpBodyGetAngularVelocity(cpBody_));
}

Vec2 PhysicsBody::getVelocityAtLocalPoint(const Vec2& point) {
  return toVec2(cpBodyGetVelocityAtLocalPoint(cpBody_, toCp(point)));
}

Vec2 PhysicsBody::getVelocityAtWorldPoint(const Vec2& point) {
  return toVec2(cpBodyGetVelocityAtWorldPoint(cpBody_, toCp(point)));
}

void PhysicsBody::setVelocityLimit(float limit) {
  velocityLimit_ = limit;
  updateVelocityFunc();
}

void PhysicsBody::setAngularVelocityLimit(float limit) {
  angularVelocityLimit_ = limit;
  updateVelocityFunc();
}

// Uses Chipmunk's own function while gravity is on and both limits are infinite, and
// integrateVelocity otherwise. Whatever changes one of these three values has to call this, or the
// change may not take effect.
void PhysicsBody::updateVelocityFunc() {
  const bool plain = gravityEnabled_ && std::isinf(velocityLimit_) &&
                     std::isinf(angularVelocityLimit_);
  cpBodySetVelocityUpdateFunc(cpBody_, plain ? cpBodyUpdateVelocity : integrateVelocity);
}

Vec2 PhysicsBody::local2World(const Vec2& point) const {
  return toVec2(cpBodyLocalToWorld(cpBody_, toCp(point)));
}

Vec2 PhysicsBody::world2Local(const Vec2& point) const {
  return toVec2(cpBodyWorldToLocal(cpBody_, toCp(point)));
}

// ---- Switches -------------------------------------------------------------------------

void PhysicsBody::setDynamic(bool dynamic) {
  if (dynamic == dynamic_) return;
  dynamic_ = dynamic;
  if (!dynamic) {
    // Motion is cleared on the way to static, so a later setDynamic(true) starts from rest.
    cpBodySetVelocity(cpBody_, cpvzero);
    cpBodySetAngularVelocity(cpBody_, 0);
    cpBodySetType(cpBody_, CP_BODY_TYPE_STATIC);
  } else {
    // The body stays in the space (if it was) and moves again.
    cpBodySetType(cpBody_, CP_BODY_TYPE_DYNAMIC);
    // Chipmunk does not keep mass and moment across the change of type, so both come back from the
    // fields. With an infinite mass this call makes the body kinematic, and the moment writes
    // below then do nothing.
    writeMass(cpBody_, mass_);
    if (rotationEnabled_) writeMoment(cpBody_, moment_);
    else writeMoment(cpBody_, PHYSICS_INFINITY);
  }
}

void PhysicsBody::setRotationEnable(bool enable) {
  if (enable == rotationEnabled_) return;
  // An infinite moment keeps torques from turning the body, while moment_ holds the real value for
  // switching back. On a static body only the flag changes, and setDynamic acts on it later.
  if (dynamic_) writeMoment(cpBody_, enable ? moment_ : PHYSICS_INFINITY);
  rotationEnabled_ = enable;
}

void PhysicsBody::setGravityEnable(bool enable) {
  gravityEnabled_ = enable;
  updateVelocityFunc();
}

void PhysicsBody::setEnable(bool enable) {
  if (enable == enabled_) return;
  enabled_ = enable;
  // The change goes through the world's queues. Without a world only the flag is stored.
  if (world_) {
    if (enable) world_->queueBodyAdd(this);
    else world_->queueBodyRemove(this);
  }
}

bool PhysicsBody::isResting() const { return cpBodyIsSleeping(cpBody_) != cpFalse; }

void PhysicsBody::setResting(bool rest) const {
  // Chipmunk puts only dynamic bodies inside a space to sleep, so others are left alone, including
  // those made kinematic by an infinite mass.
  if (cpBodyGetSpace(cpBody_) == nullptr || cpBodyGetType(cpBody_) != CP_BODY_TYPE_DYNAMIC) return;
  if (rest && !isResting())
    cpBodySleep(cpBody_);
  else if (!rest && isResting())
    cpBodyActivate(cpBody_);
}

void PhysicsBody::removeFromWorld() {
  if (world_) world_->removeBody(this);
}

// ---- Filters --------------------------------------------------------------------------

void PhysicsBody::setCategoryBitmask(int mask) {
  for (PhysicsShape* shape : shapes_) shape->setCategoryBitmask(mask);
}
void PhysicsBody::setCollisionBitmask(int mask) {
  for (PhysicsShape* shape : shapes_) shape->setCollisionBitmask(mask);
}
void PhysicsBody::setContactTestBitmask(int mask) {
  for (PhysicsShape* shape : shapes_) shape->setContactTestBitmask(mask);
}
void PhysicsBody::setGroup(int group) {
  for (PhysicsShape* shape : shapes_) shape->setGroup(group);
}
int PhysicsBody::getCategoryBitmask() const {
  // The setters write to all shapes, but the getters answer for the first one only, so masks set
  // on single shapes do not show here. Without shapes all bits are set.
  return shapes_.empty() ? static_cast<int>(0xFFFFFFFF) : shapes_.at(0)->getCategoryBitmask();
}
int PhysicsBody::getCollisionBitmask() const {
  return shapes_.empty() ? static_cast<int>(0xFFFFFFFF) : shapes_.at(0)->getCollisionBitmask();
}
int PhysicsBody::getContactTestBitmask() const {
  return shapes_.empty() ? 0 : shapes_.at(0)->getContactTestBitmask();
}
int PhysicsBody::getGroup() const { return shapes_.empty() ? 0 : shapes_.at(0)->getGroup(); }

void PhysicsBody::setLinearDamping(float damping) {
  linearDamping_ = damping;
  // Either damping keeps the flag on; update does no work while both are zero.
  dampingEnabled_ = linearDamping_ != 0 || angularDamping_ != 0;
}

void PhysicsBody::setAngularDamping(float damping) {
  angularDamping_ = damping;
  dampingEnabled_ = linearDamping_ != 0 || angularDamping_ != 0;
}

// ---- Node side ------------------------------------------------------------------------

void PhysicsBody::setPosition(const Vec2& position) {
  // From now on getPosition trusts Chipmunk and no longer the node.
  positionInitDirty_ = false;
  recordedPosition_ = position;
  // Chipmunk holds the position with the offset added: (100, 50) with offset (0, 10) is stored as
  // (100, 60), and getPosition subtracts it again.
  cpBodySetPosition(cpBody_, toCp(position + positionOffset_));
}

const Vec2& PhysicsBody::getPosition() {
  // Until the first setPosition the Chipmunk body has not been placed, so the answer comes from
  // the node, converted to world space if it has a parent.
  if (positionInitDirty_) {
    if (node_) {
      Node* parent = node_->getParent();
      latestPosition_ = parent ? parent->convertToWorldSpace(node_->getPosition())
                               : node_->getPosition();
    }
  } else {
    latestPosition_ = toVec2(cpBodyGetPosition(cpBody_)) - positionOffset_;
  }
  // Refers to a member that the next call overwrites; copy it to keep the value.
  return latestPosition_;
}

void PhysicsBody::setRotation(float degrees) {
  recordedRotation_ = degrees;
  // Degrees run clockwise and Chipmunk's radians counter-clockwise, hence the minus: 90 degrees
  // without an offset is stored as about -1.5708.
  recordedAngle_ = -(degrees + rotationOffset_) * kPi / 180.0;
  cpBodySetAngle(cpBody_, recordedAngle_);
}

float PhysicsBody::getRotation() {
  const double angle = cpBodyGetAngle(cpBody_);
  // While Chipmunk's angle is exactly the one last recorded, the stored degrees are returned, so a
  // rotation set to 30 reads back as 30 without rounding from the conversion. Any turn by the
  // simulation triggers a new conversion.
  if (!(angle == recordedAngle_)) {
    recordedAngle_ = angle;
    recordedRotation_ = static_cast<float>(-angle * 180.0 / kPi - rotationOffset_);
  }
  return recordedRotation_;
}

void PhysicsBody::setScale(float scaleX, float scaleY) {
  for (PhysicsShape* shape : shapes_) shape->setScale(scaleX, scaleY);
}

void PhysicsBody::setPositionOffset(const Vec2& offset) {
  if (positionOffset_.equals(offset)) return;
  // Read as a copy and under the old offset, before the new one is stored. Otherwise the reported
  // position would jump by the difference between the offsets.
  const Vec2 position = getPosition();
  positionOffset_ = offset;
  setPosition(position);
}

void PhysicsBody::setRotationOffset(float degrees) {
  // Changes of up to half a degree are ignored: from 10, a call with 10.4 does nothing and one
  // with 11 is taken.
  if (std::fabs(rotationOffset_ - degrees) <= 0.5f) return;
  // Read before the offset changes, so that the visible rotation stays the same and only
  // Chipmunk's angle moves.
  const float rotation = getRotation();
  rotationOffset_ = degrees;
  setRotation(rotation);
}

void PhysicsBody::update(float dt) {
  // Sleeping bodies are skipped because writing a velocity would wake them.
  if (node_ == nullptr || !dampingEnabled_ || !dynamic_ || isResting()) return;
  // The share of speed kept in this step: dt 0.1 with damping 2 keeps 0.8, so (10, 0) becomes (8,
  // 0). The clamp stops the body when the product exceeds 1, instead of reversing it, and keeps
  // negative damping from adding speed.
  const float linear = std::clamp(1.0f - dt * linearDamping_, 0.0f, 1.0f);
  const float angular = std::clamp(1.0f - dt * angularDamping_, 0.0f, 1.0f);
  cpBodySetVelocity(cpBody_, cpvmult(cpBodyGetVelocity(cpBody_), linear));
  cpBodySetAngularVelocity(cpBody_, cpBodyGetAngularVelocity(cpBody_) * angular);
}

}  // namespace ge
