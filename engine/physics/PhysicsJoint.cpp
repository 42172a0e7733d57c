#include "engine/physics/PhysicsJoint.h"

#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/2d/Node.h"
#include "engine/physics/PhysicsBody.h"
#include "engine/physics/PhysicsHelper.h"
#include "engine/physics/PhysicsWorld.h"

namespace ge {

namespace {

cpBody* cpOf(PhysicsBody* body) { return body->getCpBody(); }

float f(double v) { return static_cast<float>(v); }

}  // namespace

PhysicsJoint::PhysicsJoint() : maxForce_(PHYSICS_INFINITY) {}

PhysicsJoint::~PhysicsJoint() {
  if (disabledFrom_) disabledFrom_->forgetDisabledJoint(this);
  collisionEnable_ = true;
  for (cpConstraint* constraint : cpConstraints_) cpConstraintFree(constraint);
}

bool PhysicsJoint::init(PhysicsBody* a, PhysicsBody* b) {
  bodyA_ = a;
  bodyB_ = b;
  linkBodies();
  return true;
}

void PhysicsJoint::linkBodies() {
  for (PhysicsBody* body : {bodyA_, bodyB_}) {
    if (body == nullptr) continue;
    auto& list = body->getJoints();
    if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
  }
}

bool PhysicsJoint::add(cpConstraint* constraint) {
  if (constraint == nullptr) return false;
  cpConstraints_.push_back(constraint);
  return true;
}

bool PhysicsJoint::initJoint() {
  if (initDirty_) {
    if (bodyA_ == nullptr || bodyB_ == nullptr || !createConstraints()) return false;
    const float errorBias = std::pow(1.0f - 0.15f, 60.0f);
    for (cpConstraint* constraint : cpConstraints_) {
      cpConstraintSetMaxForce(constraint, maxForce_);
      cpConstraintSetErrorBias(constraint, errorBias);
    }
    initDirty_ = false;
  }
  // A joint taken out and added again returns with its constraints and its body links.
  cpSpace* space = world_ ? world_->getCpSpace() : nullptr;
  if (space) {
    for (cpConstraint* constraint : cpConstraints_)
      if (!cpSpaceContainsConstraint(space, constraint)) cpSpaceAddConstraint(space, constraint);
  }
  linkBodies();
  enable_ = true;  // in the space, so it can be switched off
  return true;
}

void PhysicsJoint::setEnable(bool enable) {
  if (enable == enable_) return;
  enable_ = enable;
  if (enable) {
    PhysicsWorld* world = world_ ? world_ : disabledFrom_;
    if (disabledFrom_) disabledFrom_->forgetDisabledJoint(this);
    if (world) world->addJoint(this);
  } else if (world_) {
    world_->rememberDisabledJoint(this);
    world_->removeJoint(this, false);
  }
}

void PhysicsJoint::setMaxForce(float force) {
  maxForce_ = force;
  for (cpConstraint* constraint : cpConstraints_) cpConstraintSetMaxForce(constraint, force);
}

void PhysicsJoint::removeFromWorld() {
  if (world_) world_->removeJoint(this, false);
}

// ---- Kinds ----------------------------------------------------------------------------

PhysicsJointFixed* PhysicsJointFixed::construct(PhysicsBody* a, PhysicsBody* b,
                                                const Vec2& anchor) {
  auto* joint = new (std::nothrow) PhysicsJointFixed();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->anchor_ = anchor;
  return joint;
}

bool PhysicsJointFixed::createConstraints() {
  // The nodes move to the anchor, and the bodies with them before the pivot is made.
  for (PhysicsBody* body : {bodyA_, bodyB_}) {
    if (Node* node = body->getNode()) node->setPosition(anchor_);
    body->setPosition(anchor_);
  }
  if (!add(cpPivotJointNew(cpOf(bodyA_), cpOf(bodyB_), toCp(anchor_)))) return false;
  if (!add(cpGearJointNew(cpOf(bodyA_), cpOf(bodyB_), 0, 1))) return false;
  collisionEnable_ = false;
  return true;
}

PhysicsJointLimit* PhysicsJointLimit::construct(PhysicsBody* a, PhysicsBody* b,
                                                const Vec2& anchor1, const Vec2& anchor2,
                                                float min, float max) {
  auto* joint = new (std::nothrow) PhysicsJointLimit();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->anchor1_ = anchor1;
  joint->anchor2_ = anchor2;
  joint->min_ = min;
  joint->max_ = max;
  return joint;
}

PhysicsJointLimit* PhysicsJointLimit::construct(PhysicsBody* a, PhysicsBody* b,
                                                const Vec2& anchor1, const Vec2& anchor2) {
  return construct(a, b, anchor1, anchor2, 0,
                   a->local2World(anchor1).distance(b->local2World(anchor2)));
}

bool PhysicsJointLimit::createConstraints() {
  return add(cpSlideJointNew(cpOf(bodyA_), cpOf(bodyB_), toCp(anchor1_), toCp(anchor2_), min_,
                             max_));
}

Vec2 PhysicsJointLimit::getAnchor1() const { return toVec2(cpSlideJointGetAnchorA(cpConstraints_.front())); }
void PhysicsJointLimit::setAnchor1(const Vec2& v) { cpSlideJointSetAnchorA(cpConstraints_.front(), toCp(v)); }
Vec2 PhysicsJointLimit::getAnchor2() const { return toVec2(cpSlideJointGetAnchorB(cpConstraints_.front())); }
void PhysicsJointLimit::setAnchor2(const Vec2& v) { cpSlideJointSetAnchorB(cpConstraints_.front(), toCp(v)); }
float PhysicsJointLimit::getMin() const { return f(cpSlideJointGetMin(cpConstraints_.front())); }
void PhysicsJointLimit::setMin(float v) { cpSlideJointSetMin(cpConstraints_.front(), v); }
float PhysicsJointLimit::getMax() const { return f(cpSlideJointGetMax(cpConstraints_.front())); }
void PhysicsJointLimit::setMax(float v) { cpSlideJointSetMax(cpConstraints_.front(), v); }

PhysicsJointPin* PhysicsJointPin::construct(PhysicsBody* a, PhysicsBody* b, const Vec2& pivot) {
  auto* joint = new (std::nothrow) PhysicsJointPin();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->anchor1_ = pivot;
  return joint;
}

PhysicsJointPin* PhysicsJointPin::construct(PhysicsBody* a, PhysicsBody* b, const Vec2& anchor1,
                                            const Vec2& anchor2) {
  auto* joint = new (std::nothrow) PhysicsJointPin();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->specificAnchors_ = true;
  joint->anchor1_ = anchor1;
  joint->anchor2_ = anchor2;
  return joint;
}

bool PhysicsJointPin::createConstraints() {
  if (specificAnchors_)
    return add(cpPivotJointNew2(cpOf(bodyA_), cpOf(bodyB_), toCp(anchor1_), toCp(anchor2_)));
  return add(cpPivotJointNew(cpOf(bodyA_), cpOf(bodyB_), toCp(anchor1_)));
}

PhysicsJointDistance* PhysicsJointDistance::construct(PhysicsBody* a, PhysicsBody* b,
                                                      const Vec2& anchor1, const Vec2& anchor2) {
  auto* joint = new (std::nothrow) PhysicsJointDistance();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->anchor1_ = anchor1;
  joint->anchor2_ = anchor2;
  return joint;
}

bool PhysicsJointDistance::createConstraints() {
  return add(cpPinJointNew(cpOf(bodyA_), cpOf(bodyB_), toCp(anchor1_), toCp(anchor2_)));
}

float PhysicsJointDistance::getDistance() const { return f(cpPinJointGetDist(cpConstraints_.front())); }
void PhysicsJointDistance::setDistance(float v) { cpPinJointSetDist(cpConstraints_.front(), v); }

PhysicsJointSpring* PhysicsJointSpring::construct(PhysicsBody* a, PhysicsBody* b,
                                                  const Vec2& anchor1, const Vec2& anchor2,
                                                  float stiffness, float damping) {
  auto* joint = new (std::nothrow) PhysicsJointSpring();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->anchor1_ = anchor1;
  joint->anchor2_ = anchor2;
  joint->stiffness_ = stiffness;
  joint->damping_ = damping;
  return joint;
}

bool PhysicsJointSpring::createConstraints() {
  const double rest = cpvdist(cpBodyLocalToWorld(cpOf(bodyA_), toCp(anchor1_)),
                              cpBodyLocalToWorld(cpOf(bodyB_), toCp(anchor2_)));
  return add(cpDampedSpringNew(cpOf(bodyA_), cpOf(bodyB_), toCp(anchor1_), toCp(anchor2_), rest,
                               stiffness_, damping_));
}

Vec2 PhysicsJointSpring::getAnchor1() const { return toVec2(cpDampedSpringGetAnchorA(cpConstraints_.front())); }
void PhysicsJointSpring::setAnchor1(const Vec2& v) { cpDampedSpringSetAnchorA(cpConstraints_.front(), toCp(v)); }
Vec2 PhysicsJointSpring::getAnchor2() const { return toVec2(cpDampedSpringGetAnchorB(cpConstraints_.front())); }
void PhysicsJointSpring::setAnchor2(const Vec2& v) { cpDampedSpringSetAnchorB(cpConstraints_.front(), toCp(v)); }
float PhysicsJointSpring::getRestLength() const { return f(cpDampedSpringGetRestLength(cpConstraints_.front())); }
void PhysicsJointSpring::setRestLength(float v) { cpDampedSpringSetRestLength(cpConstraints_.front(), v); }
float PhysicsJointSpring::getStiffness() const { return f(cpDampedSpringGetStiffness(cpConstraints_.front())); }
void PhysicsJointSpring::setStiffness(float v) { cpDampedSpringSetStiffness(cpConstraints_.front(), v); }
float PhysicsJointSpring::getDamping() const { return f(cpDampedSpringGetDamping(cpConstraints_.front())); }
void PhysicsJointSpring::setDamping(float v) { cpDampedSpringSetDamping(cpConstraints_.front(), v); }

PhysicsJointGroove* PhysicsJointGroove::construct(PhysicsBody* a, PhysicsBody* b,
                                                  const Vec2& grooveA, const Vec2& grooveB,
                                                  const Vec2& anchor2) {
  auto* joint = new (std::nothrow) PhysicsJointGroove();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->grooveA_ = grooveA;
  joint->grooveB_ = grooveB;
  joint->anchor2_ = anchor2;
  return joint;
}

bool PhysicsJointGroove::createConstraints() {
  return add(cpGrooveJointNew(cpOf(bodyA_), cpOf(bodyB_), toCp(grooveA_), toCp(grooveB_),
                              toCp(anchor2_)));
}

Vec2 PhysicsJointGroove::getGrooveA() const { return toVec2(cpGrooveJointGetGrooveA(cpConstraints_.front())); }
void PhysicsJointGroove::setGrooveA(const Vec2& v) { cpGrooveJointSetGrooveA(cpConstraints_.front(), toCp(v)); }
Vec2 PhysicsJointGroove::getGrooveB() const { return toVec2(cpGrooveJointGetGrooveB(cpConstraints_.front())); }
void PhysicsJointGroove::setGrooveB(const Vec2& v) { cpGrooveJointSetGrooveB(cpConstraints_.front(), toCp(v)); }
Vec2 PhysicsJointGroove::getAnchor2() const { return toVec2(cpGrooveJointGetAnchorB(cpConstraints_.front())); }
void PhysicsJointGroove::setAnchor2(const Vec2& v) { cpGrooveJointSetAnchorB(cpConstraints_.front(), toCp(v)); }

PhysicsJointRotarySpring* PhysicsJointRotarySpring::construct(PhysicsBody* a, PhysicsBody* b,
                                                              float stiffness, float damping) {
  auto* joint = new (std::nothrow) PhysicsJointRotarySpring();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->stiffness_ = stiffness;
  joint->damping_ = damping;
  return joint;
}

bool PhysicsJointRotarySpring::createConstraints() {
  const double rest = cpBodyGetAngle(cpOf(bodyB_)) - cpBodyGetAngle(cpOf(bodyA_));
  return add(cpDampedRotarySpringNew(cpOf(bodyA_), cpOf(bodyB_), rest, stiffness_, damping_));
}

float PhysicsJointRotarySpring::getRestAngle() const { return f(cpDampedRotarySpringGetRestAngle(cpConstraints_.front())); }
void PhysicsJointRotarySpring::setRestAngle(float v) { cpDampedRotarySpringSetRestAngle(cpConstraints_.front(), v); }
float PhysicsJointRotarySpring::getStiffness() const { return f(cpDampedRotarySpringGetStiffness(cpConstraints_.front())); }
void PhysicsJointRotarySpring::setStiffness(float v) { cpDampedRotarySpringSetStiffness(cpConstraints_.front(), v); }
float PhysicsJointRotarySpring::getDamping() const { return f(cpDampedRotarySpringGetDamping(cpConstraints_.front())); }
void PhysicsJointRotarySpring::setDamping(float v) { cpDampedRotarySpringSetDamping(cpConstraints_.front(), v); }

PhysicsJointRotaryLimit* PhysicsJointRotaryLimit::construct(PhysicsBody* a, PhysicsBody* b,
                                                            float min, float max) {
  auto* joint = new (std::nothrow) PhysicsJointRotaryLimit();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->min_ = min;
  joint->max_ = max;
  return joint;
}

PhysicsJointRotaryLimit* PhysicsJointRotaryLimit::construct(PhysicsBody* a, PhysicsBody* b) {
  return construct(a, b, 0, 0);
}

bool PhysicsJointRotaryLimit::createConstraints() {
  return add(cpRotaryLimitJointNew(cpOf(bodyA_), cpOf(bodyB_), min_, max_));
}

float PhysicsJointRotaryLimit::getMin() const { return f(cpRotaryLimitJointGetMin(cpConstraints_.front())); }
void PhysicsJointRotaryLimit::setMin(float v) { cpRotaryLimitJointSetMin(cpConstraints_.front(), v); }
float PhysicsJointRotaryLimit::getMax() const { return f(cpRotaryLimitJointGetMax(cpConstraints_.front())); }
void PhysicsJointRotaryLimit::setMax(float v) { cpRotaryLimitJointSetMax(cpConstraints_.front(), v); }

PhysicsJointRatchet* PhysicsJointRatchet::construct(PhysicsBody* a, PhysicsBody* b, float phase,
                                                    float ratchet) {
  auto* joint = new (std::nothrow) PhysicsJointRatchet();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->phase_ = phase;
  joint->ratchet_ = ratchet;
  return joint;
}

bool PhysicsJointRatchet::createConstraints() {
  return add(cpRatchetJointNew(cpOf(bodyA_), cpOf(bodyB_), phase_, ratchet_));
}

float PhysicsJointRatchet::getAngle() const { return f(cpRatchetJointGetAngle(cpConstraints_.front())); }
void PhysicsJointRatchet::setAngle(float v) { cpRatchetJointSetAngle(cpConstraints_.front(), v); }
float PhysicsJointRatchet::getPhase() const { return f(cpRatchetJointGetPhase(cpConstraints_.front())); }
void PhysicsJointRatchet::setPhase(float v) { cpRatchetJointSetPhase(cpConstraints_.front(), v); }
float PhysicsJointRatchet::getRatchet() const { return f(cpRatchetJointGetRatchet(cpConstraints_.front())); }
void PhysicsJointRatchet::setRatchet(float v) { cpRatchetJointSetRatchet(cpConstraints_.front(), v); }

PhysicsJointGear* PhysicsJointGear::construct(PhysicsBody* a, PhysicsBody* b, float phase,
                                              float ratio) {
  auto* joint = new (std::nothrow) PhysicsJointGear();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->phase_ = phase;
  joint->ratio_ = ratio;
  return joint;
}

bool PhysicsJointGear::createConstraints() {
  return add(cpGearJointNew(cpOf(bodyA_), cpOf(bodyB_), phase_, ratio_));
}

float PhysicsJointGear::getPhase() const { return f(cpGearJointGetPhase(cpConstraints_.front())); }
void PhysicsJointGear::setPhase(float v) { cpGearJointSetPhase(cpConstraints_.front(), v); }
float PhysicsJointGear::getRatio() const { return f(cpGearJointGetRatio(cpConstraints_.front())); }
void PhysicsJointGear::setRatio(float v) { cpGearJointSetRatio(cpConstraints_.front(), v); }

PhysicsJointMotor* PhysicsJointMotor::construct(PhysicsBody* a, PhysicsBody* b, float rate) {
  auto* joint = new (std::nothrow) PhysicsJointMotor();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->rate_ = rate;
  return joint;
}

bool PhysicsJointMotor::createConstraints() {
  return add(cpSimpleMotorNew(cpOf(bodyA_), cpOf(bodyB_), rate_));
}

float PhysicsJointMotor::getRate() const { return f(cpSimpleMotorGetRate(cpConstraints_.front())); }
void PhysicsJointMotor::setRate(float v) { cpSimpleMotorSetRate(cpConstraints_.front(), v); }

}  // namespace ge
