/*
 * Runs a Chipmunk space for a scene and keeps its bodies, shapes and joints in step with it.
 * Bodies and joints are first queued, because Chipmunk forbids changes to a space during a step or
 * query; update flushes the queues, bodies before joints, then steps the space and draws the debug
 * view if a mask is set. During a step the space calls the four collision handlers, which keep one
 * PhysicsContact per touching pair and pass it to the collision methods, and those decide on
 * collision and dispatch events. Ray, rectangle and point queries read the same space and report
 * through callbacks.
 */
#include "engine/physics/PhysicsWorld.h"

#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <cfloat>
#include <new>

#include "engine/2d/Scene.h"
#include "engine/base/EventDispatcher.h"
#include "engine/physics/PhysicsContact.h"
#include "engine/physics/PhysicsDebugDraw.h"
#include "engine/physics/PhysicsHelper.h"
#include "engine/physics/PhysicsJoint.h"
#include "engine/physics/PhysicsShape.h"

namespace ge {

namespace {

// Chipmunk offers no way to break off a query, so the hit functions check this flag and ignore the
// remaining shapes once a callback has returned false. Each callback query sets it to true before
// it starts.
bool s_queryContinues = true;  // one query at a time, main thread only

// With no group and all category bits set on both sides the filter rejects nothing, so queries see
// every shape in the space whatever its bitmasks are.
cpShapeFilter everything() {
  return cpShapeFilterNew(CP_NO_GROUP, CP_ALL_CATEGORIES, CP_ALL_CATEGORIES);
}

// Makes the contact that lives as long as the two shapes touch. The arbiter's user data carries it
// to the later handlers, and separateHandler gives up the reference obtained here.
cpBool beginHandler(cpArbiter* arbiter, cpSpace*, cpDataPointer data) {
  cpShape* a = nullptr;
  cpShape* b = nullptr;
  cpArbiterGetShapes(arbiter, &a, &b);  // handler order: already swapped when needed
  PhysicsContact* contact =
      PhysicsContact::construct(PhysicsShape::fromCpShape(a), PhysicsShape::fromCpShape(b));
  // Without a contact the shapes still collide; the other handlers find null user data and let the
  // pair pass without events.
  if (contact == nullptr) return cpTrue;
  cpArbiterSetUserData(arbiter, contact);
  // Must come before collisionBegin, whose listeners may read the contact data.
  contact->setContactInfo(arbiter);
  return static_cast<PhysicsWorld*>(data)->collisionBegin(*contact);
}

cpBool preSolveHandler(cpArbiter* arbiter, cpSpace*, cpDataPointer data) {
  auto* contact = static_cast<PhysicsContact*>(cpArbiterGetUserData(arbiter));
  if (contact == nullptr) return cpTrue;
  return static_cast<PhysicsWorld*>(data)->collisionPreSolve(*contact);
}

void postSolveHandler(cpArbiter* arbiter, cpSpace*, cpDataPointer data) {
  auto* contact = static_cast<PhysicsContact*>(cpArbiterGetUserData(arbiter));
  if (contact) static_cast<PhysicsWorld*>(data)->collisionPostSolve(*contact);
}

// Chipmunk also calls this for pairs that collisionBegin rejected and when a touching shape is
// taken out of the space, so each contact made in beginHandler ends here.
void separateHandler(cpArbiter* arbiter, cpSpace*, cpDataPointer data) {
  auto* contact = static_cast<PhysicsContact*>(cpArbiterGetUserData(arbiter));
  if (contact == nullptr) return;
  static_cast<PhysicsWorld*>(data)->collisionSeparate(*contact);
  // Chipmunk keeps arbiters for a while after separation and may use them again, so the pointer
  // must not outlive the contact.
  cpArbiterSetUserData(arbiter, nullptr);
  contact->release();
}

}  // namespace

PhysicsWorld::PhysicsWorld() = default;

// Two-step creation: a failed init deletes the half-made world and gives null. The destructor
// copes with that state because it checks cpSpace_ first.
PhysicsWorld* PhysicsWorld::construct(Scene& scene) {
  PhysicsWorld* world = new (std::nothrow) PhysicsWorld();
  if (world == nullptr) return nullptr;
  if (!world->init(scene)) {
    delete world;
    return nullptr;
  }
  return world;
}

bool PhysicsWorld::init(Scene& scene) {
  cpSpace_ = cpSpaceNew();
  if (cpSpace_ == nullptr) return false;
  scene_ = &scene;
  cpSpaceSetGravity(cpSpace_, toCp(gravity_));
  // The default handler serves the pairs that have no handler of their own; its userData is how
  // the free functions above get back to this world.
  cpCollisionHandler* handler = cpSpaceAddDefaultCollisionHandler(cpSpace_);
  handler->beginFunc = beginHandler;
  handler->preSolveFunc = preSolveHandler;
  handler->postSolveFunc = postSolveHandler;
  handler->separateFunc = separateHandler;
  handler->userData = this;
  return true;
}

// The order matters: joints go before the bodies they link, and both leave the space before it is
// freed, since their removal still calls into it.
PhysicsWorld::~PhysicsWorld() {
  if (cpSpace_) {
    removeAllJoints(true);
    removeAllBodies();
    cpSpaceFree(cpSpace_);
  }
  // Switched-off joints are linked to no body any more: nothing else would delete them.
  for (PhysicsJoint* joint : std::vector<PhysicsJoint*>(disabledJoints_)) delete joint;
  disabledJoints_.clear();
  delete debugDraw_;
}

void PhysicsWorld::setGravity(const Vec2& gravity) {
  gravity_ = gravity;
  cpSpaceSetGravity(cpSpace_, toCp(gravity));
}

// Zero and negative counts are ignored, which keeps the division by substeps_ in update valid.
// Several substeps refine each frame, so a count above 1 also sets the update rate back to
// stepping on every frame.
void PhysicsWorld::setSubsteps(int steps) {
  if (steps <= 0) return;
  substeps_ = steps;
  if (steps > 1) updateRate_ = 1;
}

void PhysicsWorld::setDebugDrawMask(int mask) {
  // Switching drawing off frees the drawer; debugDraw makes a new one when a mask is set again.
  if (mask == DEBUGDRAW_NONE && debugDraw_) {
    delete debugDraw_;
    debugDraw_ = nullptr;
  }
  debugDrawMask_ = mask;
}

// Manual stepping works only while automatic stepping is off. It passes userCall, so delta is used
// as given, without speed, substeps or update rate.
void PhysicsWorld::step(float delta) {
  if (!autoStep_) update(delta, true);
}

// ---- Bodies ---------------------------------------------------------------------------

void PhysicsWorld::addBody(PhysicsBody* body) {
  // Adding a body twice has no effect. A body of another world leaves that one first, so it
  // belongs to one world at a time. It is listed in bodies_ at once but enters the space at the
  // next flush.
  if (body == nullptr || body->getWorld() == this) return;
  if (body->getWorld()) body->removeFromWorld();
  queueBodyAdd(body);
  bodies_.pushBack(body);
  body->setWorld(this);
}

void PhysicsWorld::removeBody(PhysicsBody* body) {
  if (body == nullptr || body->getWorld() != this) return;
  // The loop runs over a copy because removeJointFromSpace erases the joint from the body's own
  // list.
  for (PhysicsJoint* joint : std::vector<PhysicsJoint*>(body->getJoints()))
    removeJoint(joint, true);
  // Joints switched off here are no longer in the body's list but still hold the body.
  for (PhysicsJoint* joint : std::vector<PhysicsJoint*>(disabledJoints_))
    if (joint->getBodyA() == body || joint->getBodyB() == body) removeJoint(joint, true);
  // In a locked space removeJoint only queues, so joints may still be listed here; the body must
  // not keep pointers to joints that the next flush deletes.
  body->getJoints().clear();
  body->retain();  // the lists below may hold the last references
  queueBodyRemove(body);
  bodies_.eraseObject(body);
  body->setWorld(nullptr);
  body->release();
}

// Removes one body, the first in insertion order with this tag; others sharing the tag stay.
void PhysicsWorld::removeBody(int tag) {
  if (PhysicsBody* body = getBody(tag)) removeBody(body);
}

// As removeBody for each: a joint left in the space would outlive a body that goes.
void PhysicsWorld::removeAllBodies() {
  // Iterates a copy, since each removeBody erases from bodies_.
  for (PhysicsBody* body : Vector<PhysicsBody*>(bodies_)) removeBody(body);
  bodies_.clear();
}

PhysicsBody* PhysicsWorld::getBody(int tag) const {
  for (PhysicsBody* body : bodies_)
    if (body->getTag() == tag) return body;
  return nullptr;
}

void PhysicsWorld::addShape(PhysicsShape* shape) {
  if (shape == nullptr) return;
  // One PhysicsShape can consist of several Chipmunk shapes. The containment test makes a repeated
  // call harmless, as Chipmunk asserts when a shape is added twice.
  for (cpShape* s : shape->getCpShapes())
    if (!cpSpaceContainsShape(cpSpace_, s)) cpSpaceAddShape(cpSpace_, s);
}

void PhysicsWorld::removeShape(PhysicsShape* shape) {
  if (shape == nullptr) return;
  for (cpShape* s : shape->getCpShapes())
    if (cpSpaceContainsShape(cpSpace_, s)) cpSpaceRemoveShape(cpSpace_, s);
}

// A body still waiting for removal has not left the space yet, so cancelling the removal is all an
// add has to do. Removing and re-adding a body within one step therefore leaves the space
// untouched.
void PhysicsWorld::queueBodyAdd(PhysicsBody* body) {
  if (pendingRemoveBodies_.contains(body)) {
    pendingRemoveBodies_.eraseObject(body);
    return;
  }
  if (!pendingAddBodies_.contains(body)) pendingAddBodies_.pushBack(body);
}

// The mirror case: a body still waiting to be added never entered the space and is just dropped
// from the queue. Otherwise the removal happens at once, or waits if the space is locked.
void PhysicsWorld::queueBodyRemove(PhysicsBody* body) {
  if (pendingAddBodies_.contains(body)) {
    pendingAddBodies_.eraseObject(body);
    return;
  }
  if (!cpSpaceIsLocked(cpSpace_))
    removeBodyFromSpace(body);
  else if (!pendingRemoveBodies_.contains(body))
    pendingRemoveBodies_.pushBack(body);
}

void PhysicsWorld::addBodyToSpace(PhysicsBody* body) {
  // A disabled body leaves the queue without entering the space, though it stays in bodies_.
  if (!body->isEnabled()) return;
  cpBody* cp = body->getCpBody();
  if (!cpSpaceContainsBody(cpSpace_, cp)) cpSpaceAddBody(cpSpace_, cp);
  for (PhysicsShape* shape : body->getShapes()) addShape(shape);
}

void PhysicsWorld::removeBodyFromSpace(PhysicsBody* body) {
  // Shapes go first, so none is left in the space attached to a body that is no longer there.
  for (PhysicsShape* shape : body->getShapes()) removeShape(shape);
  cpBody* cp = body->getCpBody();
  if (cpSpaceContainsBody(cpSpace_, cp)) cpSpaceRemoveBody(cpSpace_, cp);
}

void PhysicsWorld::flushPendingBodies() {
  if (cpSpaceIsLocked(cpSpace_)) return;
  if (!pendingAddBodies_.empty()) {
    // The queue is moved into a local and emptied before the work starts, so a change queued
    // during the loop lands in the member and waits for the next flush instead of disturbing the
    // iteration.
    Vector<PhysicsBody*> adds(std::move(pendingAddBodies_));
    pendingAddBodies_.clear();
    for (PhysicsBody* body : adds) addBodyToSpace(body);
  }
  if (!pendingRemoveBodies_.empty()) {
    Vector<PhysicsBody*> removes(std::move(pendingRemoveBodies_));
    pendingRemoveBodies_.clear();
    for (PhysicsBody* body : removes) removeBodyFromSpace(body);
  }
}

// Before new bodies enter, or when a transform is marked dirty, the scene pushes its node
// transforms, so that bodies start from the current node positions. Removals alone need no
// positions and skip that walk.
void PhysicsWorld::applyPendingBodies() {
  if (updateBodyTransform_ || !pendingAddBodies_.empty()) {
    scene_->updatePhysicsBodyTransform(scene_->getNodeToParentTransform(), 0, 1.0f, 1.0f);
    flushPendingBodies();
    updateBodyTransform_ = false;
  } else if (!pendingRemoveBodies_.empty()) {
    flushPendingBodies();
  }
}

// ---- Joints ---------------------------------------------------------------------------

void PhysicsWorld::addJoint(PhysicsJoint* joint) {
  // The joint enters the space only in flushPendingJoints. From then on the world owns it: it
  // deletes the joint if setting it up fails. An add that meets a queued removal just cancels it,
  // as the joint is still in the world.
  if (joint == nullptr) return;
  if (joint->getWorld() && joint->getWorld() != this) joint->removeFromWorld();
  auto it = std::find(pendingRemoveJoints_.begin(), pendingRemoveJoints_.end(), joint);
  if (it != pendingRemoveJoints_.end()) {
    pendingRemoveJoints_.erase(it);
    return;
  }
  if (std::find(pendingAddJoints_.begin(), pendingAddJoints_.end(), joint) ==
      pendingAddJoints_.end())
    pendingAddJoints_.push_back(joint);
}

// Such a joint is not in joints_, so getWorld alone does not show that this world is responsible
// for it.
bool PhysicsWorld::holdsOutsideSpace(PhysicsJoint* joint) const {
  return joint->disabledFrom_ == this ||
         std::find(pendingAddJoints_.begin(), pendingAddJoints_.end(), joint) !=
             pendingAddJoints_.end();
}

// Takes the joint out at once if the space is unlocked and queues it otherwise. The destroy choice
// is stored in the joint, because by the time a queued removal runs the argument is gone;
// removeJointFromSpace reads it and deletes the joint if it is set.
void PhysicsWorld::removeJoint(PhysicsJoint* joint, bool destroy) {
  if (joint == nullptr) return;
  if (joint->getWorld() != this && holdsOutsideSpace(joint)) {
    // Waiting to enter the space or switched off here: the removal cancels that, and with
    // destruction the joint goes (its bodies may go before the next flush).
    pendingAddJoints_.erase(
        std::remove(pendingAddJoints_.begin(), pendingAddJoints_.end(), joint),
        pendingAddJoints_.end());
    if (joint->disabledFrom_ == this) forgetDisabledJoint(joint);
    if (destroy) delete joint;
    return;
  }
  // This world does not hold the joint, so it must not delete it.
  if (joint->getWorld() != this && destroy) return;
  joint->setDestroyMark(destroy);
  if (!cpSpaceIsLocked(cpSpace_)) {
    auto pending = std::find(pendingAddJoints_.begin(), pendingAddJoints_.end(), joint);
    if (pending != pendingAddJoints_.end()) pendingAddJoints_.erase(pending);
    if (joint->getWorld() == this) removeJointFromSpace(joint);
    return;
  }
  auto it = std::find(pendingAddJoints_.begin(), pendingAddJoints_.end(), joint);
  if (it != pendingAddJoints_.end()) {
    pendingAddJoints_.erase(it);
    return;
  }
  if (std::find(pendingRemoveJoints_.rbegin(), pendingRemoveJoints_.rend(), joint) ==
      pendingRemoveJoints_.rend())
    pendingRemoveJoints_.push_back(joint);
}

// The list lets the destructor and removeBody find switched-off joints, while the back pointer
// lets holdsOutsideSpace answer without a search. Both must change together, here and in
// forgetDisabledJoint.
void PhysicsWorld::rememberDisabledJoint(PhysicsJoint* joint) {
  if (std::find(disabledJoints_.begin(), disabledJoints_.end(), joint) == disabledJoints_.end())
    disabledJoints_.push_back(joint);
  joint->disabledFrom_ = this;
}

void PhysicsWorld::forgetDisabledJoint(PhysicsJoint* joint) {
  disabledJoints_.erase(std::remove(disabledJoints_.begin(), disabledJoints_.end(), joint),
                        disabledJoints_.end());
  joint->disabledFrom_ = nullptr;
}

void PhysicsWorld::removeAllJoints(bool destroy) {
  // Copied because removeJointFromSpace takes each joint out of joints_.
  for (PhysicsJoint* joint : std::list<PhysicsJoint*>(joints_)) removeJoint(joint, destroy);
}

// Cuts each link to the joint before deleting it: its constraints in the space, the world's list
// and the lists of both bodies. Deletion has to stay last, since the steps before it read the
// joint. Without the destroy mark the joint survives and belongs to the caller.
void PhysicsWorld::removeJointFromSpace(PhysicsJoint* joint) {
  for (cpConstraint* c : joint->getCpConstraints())
    if (cpSpaceContainsConstraint(cpSpace_, c)) cpSpaceRemoveConstraint(cpSpace_, c);
  joints_.remove(joint);
  joint->setWorld(nullptr);
  for (PhysicsBody* body : {joint->getBodyA(), joint->getBodyB()}) {
    if (body == nullptr) continue;
    auto& list = body->getJoints();
    list.erase(std::remove(list.begin(), list.end(), joint), list.end());
  }
  if (joint->isDestroyMarked()) delete joint;
}

void PhysicsWorld::flushPendingJoints() {
  if (cpSpaceIsLocked(cpSpace_)) return;
  std::vector<PhysicsJoint*> adds;
  // The swap leaves an empty member queue, so joints added while initJoint runs wait for the next
  // flush.
  adds.swap(pendingAddJoints_);
  for (PhysicsJoint* joint : adds) {
    joint->setWorld(this);
    // A joint that fails to initialise is detached and deleted. One that was already in joints_ is
    // not listed a second time.
    if (joint->initJoint()) {
      if (std::find(joints_.begin(), joints_.end(), joint) == joints_.end())
        joints_.push_back(joint);
    } else {
      joint->setWorld(nullptr);
      delete joint;
    }
  }
  std::vector<PhysicsJoint*> removes;
  removes.swap(pendingRemoveJoints_);
  for (PhysicsJoint* joint : removes) removeJointFromSpace(joint);
}

// ---- Frame ----------------------------------------------------------------------------

void PhysicsWorld::update(float delta, bool userCall) {
  // Queued changes are applied even when delta is too small to step. Bodies go before joints, so a
  // joint is initialised when its bodies have already been flushed.
  applyPendingBodies();
  if (!pendingAddJoints_.empty() || !pendingRemoveJoints_.empty()) flushPendingJoints();
  if (delta < FLT_EPSILON) return;
  if (userCall) {
    cpSpaceStep(cpSpace_, delta);
    for (PhysicsBody* body : bodies_) body->update(delta);
  } else {
    updateTime_ += delta;
    // Frames are saved up until the update rate is reached, and their whole time is then
    // simulated. With rate 2, speed 1.5, one substep and frames of 0.02 s, the first call only
    // adds up; the second steps 0.04 * 1.5 = 0.06 s. Three substeps would make that three steps of
    // 0.02 s.
    if (++updateRateCount_ >= updateRate_) {
      if (substeps_ > 0) {
        const float dt = updateTime_ * speed_ / substeps_;
        for (int i = 0; i < substeps_; ++i) {
          cpSpaceStep(cpSpace_, dt);
          for (PhysicsBody* body : bodies_) body->update(dt);
        }
      }
      updateRateCount_ = 0;
      updateTime_ = 0;
    }
  }
  if (debugDrawMask_ != DEBUGDRAW_NONE) debugDraw();
}

void PhysicsWorld::debugDraw() {
  if (debugDraw_ == nullptr) {
    debugDraw_ = new (std::nothrow) PhysicsDebugDraw(*this);
    if (debugDraw_ == nullptr) return;
  }
  // With no bodies nothing is drawn, joints included. A failed begin returns before end, so the
  // two stay paired.
  if (bodies_.empty() || !debugDraw_->begin()) return;
  if (debugDrawMask_ & DEBUGDRAW_SHAPE) {
    for (PhysicsBody* body : bodies_) {
      if (!body->isEnabled()) continue;
      for (PhysicsShape* shape : body->getShapes()) debugDraw_->drawShape(*shape);
    }
  }
  if (debugDrawMask_ & DEBUGDRAW_JOINT)
    for (PhysicsJoint* joint : joints_) debugDraw_->drawJoint(*joint);
  debugDraw_->end();
}

// ---- Contacts -------------------------------------------------------------------------

void PhysicsWorld::dispatch(PhysicsContact& contact) {
  // Listeners get the world through the contact, so it is set before each event.
  contact.setWorld(this);
  if (EventDispatcher* dispatcher = scene_->getEventDispatcher()) dispatcher->dispatchEvent(&contact);
}

// Settles the pair for as long as it touches: when this returns false, Chipmunk ignores the two
// shapes until they separate. Events and collision are decided separately, so shapes that pass
// through each other can still send a begin event.
bool PhysicsWorld::collisionBegin(PhysicsContact& contact) {
  PhysicsShape* a = contact.getShapeA();
  PhysicsShape* b = contact.getShapeB();
  PhysicsBody* bodyA = a->getBody();
  PhysicsBody* bodyB = b->getBody();
  if (bodyA && bodyB) {
    // A joint with collision switched off stops its two bodies from colliding and silences the
    // contact. Joints not in joints_, such as those of a removed link, do not count.
    for (PhysicsJoint* joint : std::vector<PhysicsJoint*>(bodyA->getJoints())) {
      if (joint->isCollisionEnabled()) continue;
      if (std::find(joints_.begin(), joints_.end(), joint) == joints_.end()) continue;
      PhysicsBody* other = joint->getBodyA() == bodyA ? joint->getBodyB() : joint->getBodyA();
      if (other == bodyB) {
        contact.setNotificationEnable(false);
        return false;
      }
    }
  }
  // Events need a match in both directions. With categories 1 and 2, the test masks must contain 2
  // and 1; if either lacks its bit, this contact sends no event at all.
  if ((a->getCategoryBitmask() & b->getContactTestBitmask()) == 0 ||
      (a->getContactTestBitmask() & b->getCategoryBitmask()) == 0)
    contact.setNotificationEnable(false);
  bool collide;
  // A shared non-zero group overrides the masks: positive always collides, negative never.
  // Otherwise both masks must agree: categories 1 and 2 with collision masks 2 and 1 collide, but
  // if the second mask is 4, then 1 & 4 is 0 and they do not.
  if (a->getGroup() != 0 && a->getGroup() == b->getGroup())
    collide = a->getGroup() > 0;
  else
    collide = (a->getCategoryBitmask() & b->getCollisionBitmask()) != 0 &&
              (b->getCategoryBitmask() & a->getCollisionBitmask()) != 0;
  if (contact.isNotificationEnabled()) {
    contact.setEventCode(PhysicsContact::EventCode::BEGIN);
    dispatch(contact);
  }
  // Listeners have their say only where the filters allow the collision; they cannot turn a
  // rejected pair into a colliding one.
  return collide ? contact.resetResult() : false;
}

// Runs on each step while the shapes touch. Returning false drops the collision for this step
// only, unlike in collisionBegin.
bool PhysicsWorld::collisionPreSolve(PhysicsContact& contact) {
  if (!contact.isNotificationEnabled()) return true;
  contact.setEventCode(PhysicsContact::EventCode::PRESOLVE);
  dispatch(contact);
  return contact.resetResult();
}

void PhysicsWorld::collisionPostSolve(PhysicsContact& contact) {
  if (!contact.isNotificationEnabled()) return;
  contact.setEventCode(PhysicsContact::EventCode::POSTSOLVE);
  dispatch(contact);
}

void PhysicsWorld::collisionSeparate(PhysicsContact& contact) {
  if (!contact.isNotificationEnabled()) return;
  contact.setEventCode(PhysicsContact::EventCode::SEPARATE);
  dispatch(contact);
}

// ---- Queries --------------------------------------------------------------------------

namespace {

// Lives on the stack of rayCast; that is enough because Chipmunk runs the hit function before the
// query returns.
struct RayQuery {
  PhysicsWorld* world;
  const PhysicsRayCastCallbackFunc* func;
  Vec2 start, end;
  void* data;
};

struct ShapeQuery {
  PhysicsWorld* world;
  const PhysicsQueryRectCallbackFunc* func;
  void* data;
};

// Hits arrive in the order of the space's index, not by distance, so a caller wanting the nearest
// must compare fraction.
void rayHit(cpShape* shape, cpVect, cpVect normal, cpFloat alpha, void* data) {
  if (!s_queryContinues) return;
  auto* q = static_cast<RayQuery*>(data);
  PhysicsRayCastInfo info;
  info.shape = PhysicsShape::fromCpShape(shape);
  info.start = q->start;
  info.end = q->end;
  const cpVect s = toCp(q->start), e = toCp(q->end);
  // alpha is the share of the ray travelled: from (0, 0) to (100, 0) with alpha 0.25 the contact
  // is (25, 0).
  info.contact = toVec2(cpvadd(s, cpvmult(cpvsub(e, s), alpha)));
  info.normal = toVec2(normal);
  info.fraction = static_cast<float>(alpha);
  s_queryContinues = (*q->func)(*q->world, info, q->data);
}

void shapeHit(cpShape* shape, void* data) {
  if (!s_queryContinues) return;
  auto* q = static_cast<ShapeQuery*>(data);
  PhysicsShape* found = PhysicsShape::fromCpShape(shape);
  if (found) s_queryContinues = (*q->func)(*q->world, *found, q->data);
}

void pointHit(cpShape* shape, cpVect, cpFloat, cpVect, void* data) { shapeHit(shape, data); }

void collect(cpShape* shape, cpVect, cpFloat, cpVect, void* data) {
  if (PhysicsShape* found = PhysicsShape::fromCpShape(shape))
    static_cast<Vector<PhysicsShape*>*>(data)->pushBack(found);
}

}  // namespace

void PhysicsWorld::rayCast(PhysicsRayCastCallbackFunc func, const Vec2& start, const Vec2& end,
                           void* data) {
  if (!func) return;
  // Brings in queued bodies first, so that a body added a moment ago can be hit. In a locked space
  // they stay queued and the query sees the space as it is.
  if (!pendingAddBodies_.empty() || !pendingRemoveBodies_.empty()) applyPendingBodies();
  s_queryContinues = true;
  RayQuery q{this, &func, start, end, data};
  cpSpaceSegmentQuery(cpSpace_, toCp(start), toCp(end), 0, everything(), rayHit, &q);
}

void PhysicsWorld::queryRect(PhysicsQueryRectCallbackFunc func, const Rect& rect, void* data) {
  if (!func) return;
  if (!pendingAddBodies_.empty() || !pendingRemoveBodies_.empty()) applyPendingBodies();
  s_queryContinues = true;
  ShapeQuery q{this, &func, data};
  // Chipmunk wants edges rather than a size: origin (10, 20) and size 30 by 40 give left 10,
  // bottom 20, right 40, top 60. The query compares bounding boxes, so a shape can be reported
  // although only its box touches the rectangle.
  const cpBB box = cpBBNew(rect.origin.x, rect.origin.y, rect.origin.x + rect.size.width,
                           rect.origin.y + rect.size.height);
  cpSpaceBBQuery(cpSpace_, box, everything(), shapeHit, &q);
}

void PhysicsWorld::queryPoint(PhysicsQueryPointCallbackFunc func, const Vec2& point, void* data) {
  if (!func) return;
  if (!pendingAddBodies_.empty() || !pendingRemoveBodies_.empty()) applyPendingBodies();
  s_queryContinues = true;
  ShapeQuery q{this, &func, data};
  // A distance limit of 0 leaves only shapes that contain the point.
  cpSpacePointQuery(cpSpace_, toCp(point), 0, everything(), pointHit, &q);
}

// Being const, this does not flush queued bodies and sees the space as last flushed. A
// PhysicsShape is listed once for each of its Chipmunk shapes under the point.
Vector<PhysicsShape*> PhysicsWorld::getShapes(const Vec2& point) const {
  Vector<PhysicsShape*> shapes;
  cpSpacePointQuery(cpSpace_, toCp(point), 0, everything(), collect, &shapes);
  return shapes;
}

// Where several shapes overlap, Chipmunk gives the one with the smallest signed distance, that is,
// the one the point lies deepest in. Queued bodies are not flushed here either.
PhysicsShape* PhysicsWorld::getShape(const Vec2& point) const {
  cpShape* shape = cpSpacePointQueryNearest(cpSpace_, toCp(point), 0, everything(), nullptr);
  return shape ? PhysicsShape::fromCpShape(shape) : nullptr;
}

}  // namespace ge
