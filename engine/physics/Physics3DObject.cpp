/*
 * Wraps Bullet's rigid bodies, ghost objects and point-to-point constraints in reference-counted
 * engine objects. Each create allocates, sets up the Bullet side and returns an autoreleased
 * object, or null on failure. Bodies and colliders own their Bullet object and hold a reference on
 * the shape it points to, so teardown deletes the Bullet object before releasing the shape. A body
 * also holds one reference per listed constraint, while a constraint keeps plain pointers to its
 * bodies. Most other methods convert engine vectors and matrices and forward to Bullet, so they
 * need a successful init.
 */
#include "engine/physics/Physics3DObject.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/physics/Physics3DConvert.h"
#include "engine/physics/Physics3DShape.h"
#include "engine/physics/Physics3DWorld.h"

namespace ge {

using phys3d::toBt;
using phys3d::toMat4;
using phys3d::toVec3;

// The callback is stored even without a world; only a living world is told that its collision
// checking is stale.
void Physics3DObject::setCollisionCallback(const CollisionCallbackFunc& callback) {
  callback_ = callback;
  if (Physics3DWorld::isAlive(world_)) world_->markCollisionCheckingStale();
}

// Rigid body.

Physics3DRigidBody* Physics3DRigidBody::create(Physics3DRigidBodyDes* info) {
  auto* body = new (std::nothrow) Physics3DRigidBody();
  if (body == nullptr) return nullptr;
  // init can fail only before it allocates or retains anything, so a failed body has no Bullet
  // object or shape to give back.
  if (!body->init(info)) {
    delete body;
    return nullptr;
  }
  body->autorelease();
  return body;
}

bool Physics3DRigidBody::init(Physics3DRigidBodyDes* info) {
  if (info == nullptr || info->shape == nullptr || info->shape->getbtShape() == nullptr)
    return false;
  btCollisionShape* shape = info->shape->getbtShape();
  btVector3 inertia = toBt(info->localInertia);
  // A mass of 0 makes a static body in Bullet and keeps the caller's localInertia. Any other mass
  // has its inertia computed from the shape, replacing that value.
  if (info->mass != 0.0f) shape->calculateLocalInertia(info->mass, inertia);  // NaN too
  // Bullet reads the body's starting transform from the motion state but does not take ownership
  // of it, so the destructor deletes it.
  auto* motion = new btDefaultMotionState(toBt(info->originalTransform));
  btRigidBody::btRigidBodyConstructionInfo ci(info->mass, motion, shape, inertia);
  body_ = new btRigidBody(ci);
  type_ = PhysicsObjType::RIGID_BODY;
  shape_ = info->shape;
  // Bullet keeps a plain pointer to the shape; this reference keeps it valid as long as the body.
  shape_->retain();
  if (info->disableSleep) body_->setActivationState(DISABLE_DEACTIVATION);
  return true;
}

// The order matters: constraints go while the Bullet body they refer to still exists, and the
// shape goes last because the body points to it.
Physics3DRigidBody::~Physics3DRigidBody() {
  if (Physics3DWorld::isAlive(world_)) {
    // The world's removal takes the constraint off both bodies' lists and releases it.
    while (!constraints_.empty()) {
      // If the world's call leaves the list as long as before, the entry is released and erased
      // below; otherwise the loop would never end.
      const size_t before = constraints_.size();
      world_->removePhysics3DConstraint(constraints_.front());
      if (constraints_.size() == before) {
        constraints_.front()->release();
        constraints_.erase(constraints_.begin());
      }
    }
  }
  // Without a living world just this body's own references are dropped.
  for (Physics3DConstraint* c : constraints_) c->release();
  constraints_.clear();
  if (body_) {
    // The motion state is reached through the body, so it has to be deleted first.
    delete body_->getMotionState();
    delete body_;
  }
  if (shape_) shape_->release();
}

// In Bullet the world transform of a rigid body is its centre-of-mass transform, so this and the
// next getter return the same placement.
Mat4 Physics3DRigidBody::getWorldTransform() const { return toMat4(body_->getWorldTransform()); }
Mat4 Physics3DRigidBody::getCenterOfMassTransform() const {
  return toMat4(body_->getCenterOfMassTransform());
}
void Physics3DRigidBody::setCenterOfMassTransform(const Mat4& xform) {
  body_->setCenterOfMassTransform(toBt(xform));
}

// p is an offset from the centre of mass in world axes, not a world position. With factors of 1,
// force (0, 0, 2) at offset (1, 0, 0) adds the torque (0, -2, 0).
void Physics3DRigidBody::applyForce(const Vec3& f, const Vec3& p) {
  body_->applyForce(toBt(f), toBt(p));
}
// Forces and torques add up until Bullet clears them after stepping, whereas impulses change the
// velocity at once: an impulse of 6 on a mass of 2 adds a speed of 3.
void Physics3DRigidBody::applyCentralForce(const Vec3& f) { body_->applyCentralForce(toBt(f)); }
void Physics3DRigidBody::applyCentralImpulse(const Vec3& i) {
  body_->applyCentralImpulse(toBt(i));
}
void Physics3DRigidBody::applyTorque(const Vec3& t) { body_->applyTorque(toBt(t)); }
void Physics3DRigidBody::applyTorqueImpulse(const Vec3& t) { body_->applyTorqueImpulse(toBt(t)); }
void Physics3DRigidBody::applyImpulse(const Vec3& i, const Vec3& p) {
  body_->applyImpulse(toBt(i), toBt(p));
}
// Bullet multiplies each velocity by (1 - damping)^t, so a damping of 0.5 over t = 2 leaves a
// quarter of it.
void Physics3DRigidBody::applyDamping(float t) { body_->applyDamping(t); }
void Physics3DRigidBody::setLinearVelocity(const Vec3& v) { body_->setLinearVelocity(toBt(v)); }
Vec3 Physics3DRigidBody::getLinearVelocity() const { return toVec3(body_->getLinearVelocity()); }
void Physics3DRigidBody::setAngularVelocity(const Vec3& v) {
  body_->setAngularVelocity(toBt(v));
}
Vec3 Physics3DRigidBody::getAngularVelocity() const {
  return toVec3(body_->getAngularVelocity());
}
// Scales the effect of forces and impulses per world axis; a factor of (1, 0, 1) keeps them from
// changing the y velocity.
void Physics3DRigidBody::setLinearFactor(const Vec3& f) { body_->setLinearFactor(toBt(f)); }
Vec3 Physics3DRigidBody::getLinearFactor() const { return toVec3(body_->getLinearFactor()); }
void Physics3DRigidBody::setAngularFactor(const Vec3& f) { body_->setAngularFactor(toBt(f)); }
// Applies the same factor to all three axes.
void Physics3DRigidBody::setAngularFactor(float f) { body_->setAngularFactor(f); }
Vec3 Physics3DRigidBody::getAngularFactor() const { return toVec3(body_->getAngularFactor()); }
// Bullet clamps both values to 0..1, so 1.5 reads back as 1.
void Physics3DRigidBody::setDamping(float l, float a) { body_->setDamping(l, a); }
float Physics3DRigidBody::getLinearDamping() const { return body_->getLinearDamping(); }
float Physics3DRigidBody::getAngularDamping() const { return body_->getAngularDamping(); }
// Takes an acceleration, not a force. Bullet's addRigidBody gives a dynamic body the world's
// gravity, so a value set before that call is replaced.
void Physics3DRigidBody::setGravity(const Vec3& g) { body_->setGravity(toBt(g)); }
Vec3 Physics3DRigidBody::getGravity() const { return toVec3(body_->getGravity()); }
// Expects the inverse of the inertia: an inertia of 4 about an axis is passed as 0.25.
void Physics3DRigidBody::setInvInertiaDiagLocal(const Vec3& v) {
  body_->setInvInertiaDiagLocal(toBt(v));
}
Vec3 Physics3DRigidBody::getInvInertiaDiagLocal() const {
  return toVec3(body_->getInvInertiaDiagLocal());
}
// Unlike init, this does not derive the inertia from the shape; the caller supplies it. Mass 4
// makes getInvMass return 0.25, and mass 0 makes the body static with an inverse mass of 0.
void Physics3DRigidBody::setMassProps(float m, const Vec3& i) { body_->setMassProps(m, toBt(i)); }
float Physics3DRigidBody::getInvMass() const { return body_->getInvMass(); }
Vec3 Physics3DRigidBody::getTotalForce() const { return toVec3(body_->getTotalForce()); }
Vec3 Physics3DRigidBody::getTotalTorque() const { return toVec3(body_->getTotalTorque()); }
void Physics3DRigidBody::setRestitution(float r) { body_->setRestitution(r); }
float Physics3DRigidBody::getRestitution() const { return body_->getRestitution(); }
void Physics3DRigidBody::setFriction(float f) { body_->setFriction(f); }
float Physics3DRigidBody::getFriction() const { return body_->getFriction(); }
void Physics3DRigidBody::setRollingFriction(float f) { body_->setRollingFriction(f); }
float Physics3DRigidBody::getRollingFriction() const { return body_->getRollingFriction(); }
void Physics3DRigidBody::setHitFraction(float f) { body_->setHitFraction(f); }
float Physics3DRigidBody::getHitFraction() const { return body_->getHitFraction(); }
// Continuous collision runs for a step only if the threshold is not zero and the movement exceeds
// it: with 0.5, a move of 0.6 qualifies. The swept sphere radius sets the size of the sphere used
// for that test.
void Physics3DRigidBody::setCcdMotionThreshold(float t) { body_->setCcdMotionThreshold(t); }
float Physics3DRigidBody::getCcdMotionThreshold() const { return body_->getCcdMotionThreshold(); }
void Physics3DRigidBody::setCcdSweptSphereRadius(float r) { body_->setCcdSweptSphereRadius(r); }
float Physics3DRigidBody::getCcdSweptSphereRadius() const {
  return body_->getCcdSweptSphereRadius();
}

void Physics3DRigidBody::setKinematic(bool kinematic) {
  if (body_ == nullptr) return;
  if (kinematic) {
    body_->setCollisionFlags(body_->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    // A kinematic body is moved from outside the simulation, so it must not fall asleep and stop
    // being tracked.
    body_->setActivationState(DISABLE_DEACTIVATION);
  } else {
    body_->setCollisionFlags(body_->getCollisionFlags() &
                             ~btCollisionObject::CF_KINEMATIC_OBJECT);
    // Has to be forced: Bullet's setActivationState ignores the request while the body is in
    // DISABLE_DEACTIVATION, the state set in the branch above. From here on the body can sleep.
    body_->forceActivationState(ACTIVE_TAG);
  }
}

bool Physics3DRigidBody::isKinematic() const {
  return body_ != nullptr && body_->isKinematicObject();
}

void Physics3DRigidBody::setActive(bool active) {
  if (body_ == nullptr) return;
  // Forced so that it also takes effect on a body whose deactivation is disabled.
  // WANTS_DEACTIVATION marks the body as ready to sleep; Bullet puts it to sleep during a later
  // step.
  body_->forceActivationState(active ? ACTIVE_TAG : WANTS_DEACTIVATION);
}

void Physics3DRigidBody::addConstraint(Physics3DConstraint* constraint) {
  if (constraint == nullptr) return;
  // A constraint is listed once and retained once, so that a single removal balances it.
  if (std::find(constraints_.begin(), constraints_.end(), constraint) != constraints_.end())
    return;
  constraints_.push_back(constraint);
  constraint->retain();
}

void Physics3DRigidBody::removeConstraint(Physics3DConstraint* constraint) {
  auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
  if (it == constraints_.end()) return;
  // Erased before the release, which may destroy the constraint, so the list does not hold a dead
  // pointer.
  constraints_.erase(it);
  constraint->release();
}

void Physics3DRigidBody::removeConstraint(unsigned int idx) {
  if (idx < constraints_.size()) removeConstraint(constraints_[idx]);
}

Physics3DConstraint* Physics3DRigidBody::getConstraint(unsigned int idx) const {
  return idx < constraints_.size() ? constraints_[idx] : nullptr;
}

// Ghost collider.

void btCollider::addOverlappingObjectInternal(btBroadphaseProxy* otherProxy,
                                              btBroadphaseProxy*) {
  auto* other = static_cast<btCollisionObject*>(otherProxy->m_clientObject);
  // findLinearSearch returns the size when nothing is found, so this skips an object already
  // listed and fires the enter callback once per overlap. Overlap here is that of the broadphase
  // bounding boxes, not exact contact.
  if (m_overlappingObjects.findLinearSearch(other) != m_overlappingObjects.size()) return;
  m_overlappingObjects.push_back(other);
  if (owner_->onTriggerEnter && owner_->isTrigger()) owner_->onTriggerEnter(getPhysicsObject(other));
}

void btCollider::removeOverlappingObjectInternal(btBroadphaseProxy* otherProxy, btDispatcher*,
                                                 btBroadphaseProxy*) {
  auto* other = static_cast<btCollisionObject*>(otherProxy->m_clientObject);
  const int index = m_overlappingObjects.findLinearSearch(other);
  if (index == m_overlappingObjects.size()) return;
  // Fills the gap with the last entry, so the order is not kept: removing b from [a, b, c, d]
  // leaves [a, d, c]. The list is already updated when the callback runs.
  m_overlappingObjects[index] = m_overlappingObjects[m_overlappingObjects.size() - 1];
  m_overlappingObjects.pop_back();
  if (owner_->onTriggerExit && owner_->isTrigger()) owner_->onTriggerExit(getPhysicsObject(other));
}

// Finds the engine object through the world. Without a living world the result is null, so enter
// and exit callbacks can receive null.
Physics3DObject* btCollider::getPhysicsObject(const btCollisionObject* obj) const {
  Physics3DWorld* world = owner_->getPhysicsWorld();
  return Physics3DWorld::isAlive(world) ? world->getPhysicsObject(obj) : nullptr;
}

// Collider.

Physics3DCollider* Physics3DCollider::create(Physics3DColliderDes* info) {
  auto* collider = new (std::nothrow) Physics3DCollider();
  if (collider == nullptr) return nullptr;
  if (!collider->init(info)) {
    delete collider;
    return nullptr;
  }
  collider->autorelease();
  return collider;
}

bool Physics3DCollider::init(Physics3DColliderDes* info) {
  if (info == nullptr || info->shape == nullptr) return false;
  shape_ = info->shape;
  shape_->retain();
  // The ghost must exist before setTrigger, which reads and writes its flags. It keeps a pointer
  // back to this collider for the overlap callbacks.
  ghost_ = new btCollider(this);
  ghost_->setCollisionShape(shape_->getbtShape());
  setTrigger(info->trigger);
  ghost_->setFriction(info->friction);
  ghost_->setRollingFriction(info->rollingFriction);
  ghost_->setRestitution(info->restitution);
  ghost_->setHitFraction(info->hitFraction);
  ghost_->setCcdSweptSphereRadius(info->ccdSweptSphereRadius);
  ghost_->setCcdMotionThreshold(info->ccdMotionThreshold);
  type_ = PhysicsObjType::COLLIDER;
  return true;
}

// The ghost goes first because it still points to the shape's Bullet object.
Physics3DCollider::~Physics3DCollider() {
  delete ghost_;
  if (shape_) shape_->release();
}

Mat4 Physics3DCollider::getWorldTransform() const { return toMat4(ghost_->getWorldTransform()); }

// Bullet's no-contact-response bit is the only record of the trigger state, and isTrigger reads it
// back. The other flags are kept: 1 becomes 5 with the bit (4) set and 1 again once it is cleared.
void Physics3DCollider::setTrigger(bool trigger) {
  const int flags = ghost_->getCollisionFlags();
  ghost_->setCollisionFlags(trigger ? flags | btCollisionObject::CF_NO_CONTACT_RESPONSE
                                    : flags & ~btCollisionObject::CF_NO_CONTACT_RESPONSE);
}
bool Physics3DCollider::isTrigger() const {
  return (ghost_->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
}
float Physics3DCollider::getFriction() const { return ghost_->getFriction(); }
void Physics3DCollider::setFriction(float f) { ghost_->setFriction(f); }
float Physics3DCollider::getRollingFriction() const { return ghost_->getRollingFriction(); }
void Physics3DCollider::setRollingFriction(float f) { ghost_->setRollingFriction(f); }
float Physics3DCollider::getRestitution() const { return ghost_->getRestitution(); }
void Physics3DCollider::setRestitution(float r) { ghost_->setRestitution(r); }
float Physics3DCollider::getHitFraction() const { return ghost_->getHitFraction(); }
void Physics3DCollider::setHitFraction(float f) { ghost_->setHitFraction(f); }
float Physics3DCollider::getCcdMotionThreshold() const { return ghost_->getCcdMotionThreshold(); }
void Physics3DCollider::setCcdMotionThreshold(float t) { ghost_->setCcdMotionThreshold(t); }
float Physics3DCollider::getCcdSweptSphereRadius() const {
  return ghost_->getCcdSweptSphereRadius();
}
void Physics3DCollider::setCcdSweptSphereRadius(float r) { ghost_->setCcdSweptSphereRadius(r); }

// Constraint.

Physics3DConstraint* Physics3DConstraint::createPointToPoint(Physics3DRigidBody* bodyA,
                                                             const Vec3& pivotA,
                                                             Physics3DRigidBody* bodyB,
                                                             const Vec3& pivotB) {
  // bodyA is required, whereas a null bodyB ties bodyA to a fixed point in the world. The new
  // constraint is not added to a world or to either body's list here.
  if (bodyA == nullptr) return nullptr;
  auto* c = new (std::nothrow) Physics3DConstraint();
  if (c == nullptr) return nullptr;
  if (bodyB) {
    c->constraint_ = new btPoint2PointConstraint(*bodyA->getRigidBody(), *bodyB->getRigidBody(),
                                                 toBt(pivotA), toBt(pivotB));
  } else {
    // Bullet fixes the anchor where pivotA lies at this moment: an unrotated body at (0, 5, 0)
    // with pivot (0, 1, 0) is held at (0, 6, 0). Place the body before making the constraint.
    c->constraint_ = new btPoint2PointConstraint(*bodyA->getRigidBody(), toBt(pivotA));
  }
  // Neither body is retained, so these pointers do not keep the bodies alive.
  c->bodyA_ = bodyA;
  c->bodyB_ = bodyB;
  c->autorelease();
  return c;
}

// A Bullet world keeps plain pointers to its constraints, so this one must have left the world
// before its last reference goes.
Physics3DConstraint::~Physics3DConstraint() { delete constraint_; }

}  // namespace ge
