/*
 * Builds Chipmunk constraints from stored joint parameters and keeps the two in step. A construct
 * function only records the parameters and links the joint to its bodies; the constraints come
 * later, when initJoint first calls the kind's createConstraints. From then on the setters write
 * both the field and the live constraint, and the getters read the constraint. Disabling a joint
 * takes it out of its world but keeps its constraints, so enabling it puts the same ones back. The
 * destructor unlinks the bodies and frees the constraints.
 */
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

// The body must not be null; initJoint checks both bodies before any createConstraints runs.
cpBody* cpOf(PhysicsBody* body) { return body->getCpBody(); }

// Chipmunk is used with doubles here, so values read back are narrowed to the engine's floats.
float f(double v) { return static_cast<float>(v); }

}  // namespace

// There is no force limit until setMaxForce is called, so the solver may use whatever force the
// constraint needs.
PhysicsJoint::PhysicsJoint() : maxForce_(PHYSICS_INFINITY) {}

// The destructor is pure virtual in the class but still needs this body, because every derived
// destructor calls it.
PhysicsJoint::~PhysicsJoint() {
  // The world that remembers a disabled joint holds a pointer to it, which would dangle after the
  // delete.
  if (disabledFrom_) disabledFrom_->forgetDisabledJoint(this);
  // A joint its creator deletes before any world took it is still in its bodies' lists.
  for (PhysicsBody* body : {bodyA_, bodyB_}) {
    if (body == nullptr) continue;
    auto& list = body->getJoints();
    // Erasing by value does nothing if the joint has already been unlinked, so this works before
    // and after a world has handled the joint.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  collisionEnable_ = true;
  // Freeing does not take a constraint out of a space, so the constraints must have left it before
  // the joint is deleted.
  for (cpConstraint* constraint : cpConstraints_) cpConstraintFree(constraint);
}

// Null bodies are accepted here and skipped by linkBodies; the failure shows up later, when
// initJoint returns false.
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
    // The search keeps each joint in a body's list once, however often this runs. It also covers a
    // joint whose two bodies are the same.
    if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
  }
}

// Takes ownership of the constraint. A failed Chipmunk allocation arrives as null, leaves the list
// unchanged and makes createConstraints report failure.
bool PhysicsJoint::add(cpConstraint* constraint) {
  if (constraint == nullptr) return false;
  cpConstraints_.push_back(constraint);
  return true;
}

bool PhysicsJoint::initJoint() {
  // Runs until it succeeds once. On failure the flag stays set and the joint does not enter the
  // space.
  if (initDirty_) {
    if (bodyA_ == nullptr || bodyB_ == nullptr || !createConstraints()) return false;
    // Chipmunk's error bias is the share of joint error left after one second. Correcting 15% per
    // step at 60 steps a second leaves 0.85 to the 60th power, about 0.00006.
    const float errorBias = std::pow(1.0f - 0.15f, 60.0f);
    for (cpConstraint* constraint : cpConstraints_) {
      // Applies a limit that setMaxForce stored while there was no constraint to receive it.
      cpConstraintSetMaxForce(constraint, maxForce_);
      cpConstraintSetErrorBias(constraint, errorBias);
    }
    initDirty_ = false;
  }
  // A joint taken out and added again returns with its constraints and its body links.
  cpSpace* space = world_ ? world_->getCpSpace() : nullptr;
  if (space) {
    // Chipmunk does not accept a constraint that is already in a space, so each one is tested;
    // this makes a repeated call harmless.
    for (cpConstraint* constraint : cpConstraints_)
      if (!cpSpaceContainsConstraint(space, constraint)) cpSpaceAddConstraint(space, constraint);
  }
  linkBodies();
  enable_ = true;  // in the space, so it can be switched off
  return true;
}

// Enabling goes back through addJoint, and disabling goes through removeJoint after the world has
// been told to remember the joint. Without any world only the flag changes.
void PhysicsJoint::setEnable(bool enable) {
  if (enable == enable_) return;
  // Set before the world is called, so a nested call with the same value returns at once.
  enable_ = enable;
  if (enable) {
    // Copied to a local first, so the target does not depend on what forgetDisabledJoint does to
    // disabledFrom_.
    PhysicsWorld* world = world_ ? world_ : disabledFrom_;
    if (disabledFrom_) disabledFrom_->forgetDisabledJoint(this);
    if (world) world->addJoint(this);
  } else if (world_) {
    // Comes before the removal, while world_ still names the world to return to.
    world_->rememberDisabledJoint(this);
    world_->removeJoint(this, false);
  }
}

void PhysicsJoint::setMaxForce(float force) {
  maxForce_ = force;
  for (cpConstraint* constraint : cpConstraints_) cpConstraintSetMaxForce(constraint, force);
}

// Does nothing for a joint that is in no world, including one that is disabled and only
// remembered.
void PhysicsJoint::removeFromWorld() {
  if (world_) world_->removeJoint(this, false);
}

// ---- Kinds ----------------------------------------------------------------------------

PhysicsJointFixed* PhysicsJointFixed::construct(PhysicsBody* a, PhysicsBody* b,
                                                const Vec2& anchor) {
  auto* joint = new (std::nothrow) PhysicsJointFixed();
  if (joint == nullptr) return nullptr;
  // From here on both bodies list the joint, even though no world has it yet.
  joint->init(a, b);
  joint->anchor_ = anchor;
  return joint;
}

// Welds the bodies with two constraints: the pivot fixes the shared point and the gear fixes the
// relative angle.
bool PhysicsJointFixed::createConstraints() {
  // The nodes move to the anchor, and the bodies with them before the pivot is made.
  for (PhysicsBody* body : {bodyA_, bodyB_}) {
    // cpPivotJointNew takes a world point and derives each body's local anchor from its current
    // position. Moving the bodies afterwards would leave anchors that no longer match.
    if (Node* node = body->getNode()) node->setPosition(anchor_);
    body->setPosition(anchor_);
  }
  if (!add(cpPivotJointNew(cpOf(bodyA_), cpOf(bodyB_), toCp(anchor_)))) return false;
  // Phase 0 and ratio 1 ask for equal angles, so a body turned 0.5 radians against the other is
  // pulled back into line.
  if (!add(cpGearJointNew(cpOf(bodyA_), cpOf(bodyB_), 0, 1))) return false;
  // Both bodies now sit on the same point, and their shapes would otherwise push each other apart
  // against the weld.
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
  // Measured now, not when the joint enters a world. Anchors at world points (0, 0) and (3, 4)
  // give a max of 5. Both bodies are used at once, so neither may be null.
  return construct(a, b, anchor1, anchor2, 0,
                   a->local2World(anchor1).distance(b->local2World(anchor2)));
}

bool PhysicsJointLimit::createConstraints() {
  // The anchors are local to their bodies. Between min and max the constraint applies no force;
  // outside that range it pulls or pushes the anchors back.
  return add(cpSlideJointNew(cpOf(bodyA_), cpOf(bodyB_), toCp(anchor1_), toCp(anchor2_), min_,
                             max_));
}

Vec2 PhysicsJointLimit::getAnchor1() const {
  cpConstraint* c = first();
  return c ? toVec2(cpSlideJointGetAnchorA(c)) : anchor1_;
}
// The field keeps a value set before the constraint exists, and createConstraints picks it up;
// afterwards the constraint must be told directly, since it is not built again.
void PhysicsJointLimit::setAnchor1(const Vec2& v) {
  anchor1_ = v;
  if (cpConstraint* c = first()) cpSlideJointSetAnchorA(c, toCp(v));
}
Vec2 PhysicsJointLimit::getAnchor2() const {
  cpConstraint* c = first();
  return c ? toVec2(cpSlideJointGetAnchorB(c)) : anchor2_;
}
void PhysicsJointLimit::setAnchor2(const Vec2& v) {
  anchor2_ = v;
  if (cpConstraint* c = first()) cpSlideJointSetAnchorB(c, toCp(v));
}
float PhysicsJointLimit::getMin() const {
  cpConstraint* c = first();
  return c ? f(cpSlideJointGetMin(c)) : min_;
}
void PhysicsJointLimit::setMin(float v) {
  min_ = v;
  if (cpConstraint* c = first()) cpSlideJointSetMin(c, v);
}
float PhysicsJointLimit::getMax() const {
  cpConstraint* c = first();
  return c ? f(cpSlideJointGetMax(c)) : max_;
}
void PhysicsJointLimit::setMax(float v) {
  max_ = v;
  if (cpConstraint* c = first()) cpSlideJointSetMax(c, v);
}

// Here anchor1_ holds a world pivot, not a local anchor; specificAnchors_ stays false to mark
// that.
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
  // cpPivotJointNew2 takes one local anchor per body, so the bodies are drawn together if the
  // anchors lie apart. cpPivotJointNew instead turns one world point into both anchors, using the
  // poses at this moment.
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

// Chipmunk measures the distance to hold from the bodies' poses at this call, so the bodies should
// be in place before the joint is first added.
bool PhysicsJointDistance::createConstraints() {
  return add(cpPinJointNew(cpOf(bodyA_), cpOf(bodyB_), toCp(anchor1_), toCp(anchor2_)));
}

float PhysicsJointDistance::getDistance() const {
  cpConstraint* c = first();
  return c ? f(cpPinJointGetDist(c)) : 0;
}
// There is no field behind the distance, so call this after the joint has entered a world.
void PhysicsJointDistance::setDistance(float v) {
  if (cpConstraint* c = first()) cpPinJointSetDist(c, v);
}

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
  // The present distance becomes the rest length, so the spring starts relaxed. Anchors 10 apart
  // give rest 10; at 12 apart and stiffness 5 the pull is 5 * 2 = 10, before damping.
  const double rest = cpvdist(cpBodyLocalToWorld(cpOf(bodyA_), toCp(anchor1_)),
                              cpBodyLocalToWorld(cpOf(bodyB_), toCp(anchor2_)));
  return add(cpDampedSpringNew(cpOf(bodyA_), cpOf(bodyB_), toCp(anchor1_), toCp(anchor2_), rest,
                               stiffness_, damping_));
}

Vec2 PhysicsJointSpring::getAnchor1() const {
  cpConstraint* c = first();
  return c ? toVec2(cpDampedSpringGetAnchorA(c)) : anchor1_;
}
void PhysicsJointSpring::setAnchor1(const Vec2& v) {
  anchor1_ = v;
  if (cpConstraint* c = first()) cpDampedSpringSetAnchorA(c, toCp(v));
}
Vec2 PhysicsJointSpring::getAnchor2() const {
  cpConstraint* c = first();
  return c ? toVec2(cpDampedSpringGetAnchorB(c)) : anchor2_;
}
void PhysicsJointSpring::setAnchor2(const Vec2& v) {
  anchor2_ = v;
  if (cpConstraint* c = first()) cpDampedSpringSetAnchorB(c, toCp(v));
}
float PhysicsJointSpring::getRestLength() const {
  cpConstraint* c = first();
  return c ? f(cpDampedSpringGetRestLength(c)) : 0;
}
// Without a stored field a value given before the constraint exists is dropped, unlike stiffness
// and damping.
void PhysicsJointSpring::setRestLength(float v) {
  if (cpConstraint* c = first()) cpDampedSpringSetRestLength(c, v);
}
float PhysicsJointSpring::getStiffness() const {
  cpConstraint* c = first();
  return c ? f(cpDampedSpringGetStiffness(c)) : stiffness_;
}
void PhysicsJointSpring::setStiffness(float v) {
  stiffness_ = v;
  if (cpConstraint* c = first()) cpDampedSpringSetStiffness(c, v);
}
float PhysicsJointSpring::getDamping() const {
  cpConstraint* c = first();
  return c ? f(cpDampedSpringGetDamping(c)) : damping_;
}
void PhysicsJointSpring::setDamping(float v) {
  damping_ = v;
  if (cpConstraint* c = first()) cpDampedSpringSetDamping(c, v);
}

// The groove ends are local to body a and anchor2 is local to body b, which slides along the line
// between them.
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

Vec2 PhysicsJointGroove::getGrooveA() const {
  cpConstraint* c = first();
  return c ? toVec2(cpGrooveJointGetGrooveA(c)) : grooveA_;
}
// Moves one end of the groove only; Chipmunk works out the groove's direction again from both
// ends.
void PhysicsJointGroove::setGrooveA(const Vec2& v) {
  grooveA_ = v;
  if (cpConstraint* c = first()) cpGrooveJointSetGrooveA(c, toCp(v));
}
Vec2 PhysicsJointGroove::getGrooveB() const {
  cpConstraint* c = first();
  return c ? toVec2(cpGrooveJointGetGrooveB(c)) : grooveB_;
}
void PhysicsJointGroove::setGrooveB(const Vec2& v) {
  grooveB_ = v;
  if (cpConstraint* c = first()) cpGrooveJointSetGrooveB(c, toCp(v));
}
Vec2 PhysicsJointGroove::getAnchor2() const {
  cpConstraint* c = first();
  return c ? toVec2(cpGrooveJointGetAnchorB(c)) : anchor2_;
}
void PhysicsJointGroove::setAnchor2(const Vec2& v) {
  anchor2_ = v;
  if (cpConstraint* c = first()) cpGrooveJointSetAnchorB(c, toCp(v));
}

// Takes no anchors, because this spring acts on the angles alone and leaves the positions free.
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

float PhysicsJointRotarySpring::getRestAngle() const {
  cpConstraint* c = first();
  return c ? f(cpDampedRotarySpringGetRestAngle(c)) : 0;
}
void PhysicsJointRotarySpring::setRestAngle(float v) {
  if (cpConstraint* c = first()) cpDampedRotarySpringSetRestAngle(c, v);
}
float PhysicsJointRotarySpring::getStiffness() const {
  cpConstraint* c = first();
  return c ? f(cpDampedRotarySpringGetStiffness(c)) : stiffness_;
}
void PhysicsJointRotarySpring::setStiffness(float v) {
  stiffness_ = v;
  if (cpConstraint* c = first()) cpDampedRotarySpringSetStiffness(c, v);
}
float PhysicsJointRotarySpring::getDamping() const {
  cpConstraint* c = first();
  return c ? f(cpDampedRotarySpringGetDamping(c)) : damping_;
}
void PhysicsJointRotarySpring::setDamping(float v) {
  damping_ = v;
  if (cpConstraint* c = first()) cpDampedRotarySpringSetDamping(c, v);
}

PhysicsJointRotaryLimit* PhysicsJointRotaryLimit::construct(PhysicsBody* a, PhysicsBody* b,
                                                            float min, float max) {
  auto* joint = new (std::nothrow) PhysicsJointRotaryLimit();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->min_ = min;
  joint->max_ = max;
  return joint;
}

// With both limits at 0 the bodies may not turn against each other at all, though they can still
// move apart.
PhysicsJointRotaryLimit* PhysicsJointRotaryLimit::construct(PhysicsBody* a, PhysicsBody* b) {
  return construct(a, b, 0, 0);
}

bool PhysicsJointRotaryLimit::createConstraints() {
  // Limits the angle of body b minus that of body a, in radians. With min -0.5 and max 0.5, b may
  // lead or trail a by half a radian.
  return add(cpRotaryLimitJointNew(cpOf(bodyA_), cpOf(bodyB_), min_, max_));
}

float PhysicsJointRotaryLimit::getMin() const {
  cpConstraint* c = first();
  return c ? f(cpRotaryLimitJointGetMin(c)) : min_;
}
void PhysicsJointRotaryLimit::setMin(float v) {
  min_ = v;
  if (cpConstraint* c = first()) cpRotaryLimitJointSetMin(c, v);
}
float PhysicsJointRotaryLimit::getMax() const {
  cpConstraint* c = first();
  return c ? f(cpRotaryLimitJointGetMax(c)) : max_;
}
void PhysicsJointRotaryLimit::setMax(float v) {
  max_ = v;
  if (cpConstraint* c = first()) cpRotaryLimitJointSetMax(c, v);
}

// The ratchet value is the angle between two clicks and the phase shifts where the clicks fall,
// both in radians.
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

float PhysicsJointRatchet::getAngle() const {
  cpConstraint* c = first();
  return c ? f(cpRatchetJointGetAngle(c)) : 0;
}
// The angle is running state of the live constraint, not a parameter, so nothing is stored for
// later.
void PhysicsJointRatchet::setAngle(float v) {
  if (cpConstraint* c = first()) cpRatchetJointSetAngle(c, v);
}
float PhysicsJointRatchet::getPhase() const {
  cpConstraint* c = first();
  return c ? f(cpRatchetJointGetPhase(c)) : phase_;
}
void PhysicsJointRatchet::setPhase(float v) {
  phase_ = v;
  if (cpConstraint* c = first()) cpRatchetJointSetPhase(c, v);
}
float PhysicsJointRatchet::getRatchet() const {
  cpConstraint* c = first();
  return c ? f(cpRatchetJointGetRatchet(c)) : ratchet_;
}
void PhysicsJointRatchet::setRatchet(float v) {
  ratchet_ = v;
  if (cpConstraint* c = first()) cpRatchetJointSetRatchet(c, v);
}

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
  // Keeps b's angle times the ratio, less a's angle, equal to the phase. With ratio 2 and phase 0,
  // b at 0.5 radians goes with a at 1.0.
  return add(cpGearJointNew(cpOf(bodyA_), cpOf(bodyB_), phase_, ratio_));
}

float PhysicsJointGear::getPhase() const {
  cpConstraint* c = first();
  return c ? f(cpGearJointGetPhase(c)) : phase_;
}
void PhysicsJointGear::setPhase(float v) {
  phase_ = v;
  if (cpConstraint* c = first()) cpGearJointSetPhase(c, v);
}
float PhysicsJointGear::getRatio() const {
  cpConstraint* c = first();
  return c ? f(cpGearJointGetRatio(c)) : ratio_;
}
void PhysicsJointGear::setRatio(float v) {
  ratio_ = v;
  if (cpConstraint* c = first()) cpGearJointSetRatio(c, v);
}

PhysicsJointMotor* PhysicsJointMotor::construct(PhysicsBody* a, PhysicsBody* b, float rate) {
  auto* joint = new (std::nothrow) PhysicsJointMotor();
  if (joint == nullptr) return nullptr;
  joint->init(a, b);
  joint->rate_ = rate;
  return joint;
}

bool PhysicsJointMotor::createConstraints() {
  // The rate is a relative angular velocity in radians per second. The motor uses as much torque
  // as it needs to hold it, unless setMaxForce sets a cap.
  return add(cpSimpleMotorNew(cpOf(bodyA_), cpOf(bodyB_), rate_));
}

float PhysicsJointMotor::getRate() const {
  cpConstraint* c = first();
  return c ? f(cpSimpleMotorGetRate(c)) : rate_;
}
void PhysicsJointMotor::setRate(float v) {
  rate_ = v;
  if (cpConstraint* c = first()) cpSimpleMotorSetRate(c, v);
}

}  // namespace ge
