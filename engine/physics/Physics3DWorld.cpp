/*
 * Runs a Bullet dynamics world for the engine's own objects, constraints and components. Listed
 * objects are retained and mirrored in Bullet; what Bullet reports in contacts, ray casts and
 * sweeps is mapped back by searching that list. A step first settles the ghost pair callback, then
 * lets the components act before and after the simulation, and last hands contact manifolds to the
 * collision callbacks. Adding or removing objects raises two flags, so the scans for colliders and
 * for callbacks are repeated only when their cached answers may be stale.
 */
#include "engine/physics/Physics3DWorld.h"

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <algorithm>
#include <new>
#include <unordered_set>

#include "engine/2d/Scene.h"
#include "engine/physics/Physics3DComponent.h"
#include "engine/physics/Physics3DConvert.h"
#include "engine/physics/Physics3DDebugDrawer.h"
#include "engine/physics/Physics3DObject.h"
#include "engine/physics/Physics3DShape.h"

namespace ge {

using phys3d::toBt;
using phys3d::toVec3;

namespace {

// Worlds alive now: objects and components keep unretained back pointers that may
// outlive their world.
std::unordered_set<const Physics3DWorld*>& liveWorlds3D() {
  // Built on first use, so it does not depend on the order in which static objects are
  // initialised.
  static std::unordered_set<const Physics3DWorld*> worlds;
  return worlds;
}

btCollisionObject* bulletObjectOf3D(Physics3DObject* obj) {
  switch (obj->getObjType()) {
    case Physics3DObject::PhysicsObjType::RIGID_BODY:
      return static_cast<Physics3DRigidBody*>(obj)->getRigidBody();
    case Physics3DObject::PhysicsObjType::COLLIDER:
      return static_cast<Physics3DCollider*>(obj)->getGhostObject();
    default:
      return nullptr;
  }
}

// Counterpart of the switch in addPhysics3DObject: a type that was not handed to Bullet there has
// nothing to take out here.
void bulletRemove3D(btDiscreteDynamicsWorld* world, Physics3DObject* obj) {
  switch (obj->getObjType()) {
    case Physics3DObject::PhysicsObjType::RIGID_BODY:
      world->removeRigidBody(static_cast<Physics3DRigidBody*>(obj)->getRigidBody());
      break;
    case Physics3DObject::PhysicsObjType::COLLIDER:
      world->removeCollisionObject(static_cast<Physics3DCollider*>(obj)->getGhostObject());
      break;
    default:
      break;
  }
}

}  // namespace

Physics3DWorld* Physics3DWorld::create(const Physics3DWorldDesc* info) {
  auto* world = new (std::nothrow) Physics3DWorld();
  if (world == nullptr) return nullptr;
  // The result can be ignored because init has a single return value, true.
  world->init(info);
  world->autorelease();
  return world;
}

// Looks the pointer up without dereferencing it, so a back pointer to a destroyed world may be
// passed.
bool Physics3DWorld::isAlive(const Physics3DWorld* world) {
  return world != nullptr && liveWorlds3D().count(world) != 0;
}

Physics3DWorld* Physics3DWorld::ofScene(const Scene* scene) {
  return scene ? static_cast<Physics3DWorld*>(scene->getPhysics3DWorld()) : nullptr;
}

bool Physics3DWorld::init(const Physics3DWorldDesc* info) {
  // Declared at function scope because info may point at it until init returns.
  const Physics3DWorldDesc defaults;
  if (info == nullptr) info = &defaults;
  liveWorlds3D().insert(this);
  collisionConfiguration_ = new btDefaultCollisionConfiguration();
  dispatcher_ = new btCollisionDispatcher(collisionConfiguration_);
  broadphase_ = new btDbvtBroadphase();
  constraintSolver_ = new btSequentialImpulseConstraintSolver();
  // Created here but not installed: setGhostPairCallback does that once the world holds a
  // collider.
  ghostCallback_ = new btGhostPairCallback();
  // The Bullet world keeps pointers to these parts, so they are built before it and deleted after
  // it.
  btWorld_ = new btDiscreteDynamicsWorld(dispatcher_, broadphase_, constraintSolver_,
                                         collisionConfiguration_);
  btWorld_->setGravity(toBt(info->gravity));
  if (info->isDebugDrawEnabled) {
    debugDrawer_ = new Physics3DDebugDrawer();
    btWorld_->setDebugDrawer(debugDrawer_);
  }
  return true;
}

Physics3DWorld::~Physics3DWorld() {
  // From here on isAlive answers false, also for code reached during the teardown below.
  liveWorlds3D().erase(this);
  // Must come while objects_ is still filled and btWorld_ exists: the constraints are found
  // through the bodies' lists and taken out of the Bullet world.
  removeAllPhysics3DConstraints();
  // Objects that outlive the world must not point at it.
  for (Physics3DObject* obj : objects_) {
    // An object that already points at another world keeps that pointer.
    if (obj->getPhysicsWorld() == this) obj->setPhysicsWorld(nullptr);
  }
  removeAllPhysics3DObjects();
  delete btWorld_;  // before the parts it refers to
  btWorld_ = nullptr;
  delete collisionConfiguration_;
  collisionConfiguration_ = nullptr;
  delete dispatcher_;
  dispatcher_ = nullptr;
  delete broadphase_;
  broadphase_ = nullptr;
  // The pair cache in the broadphase may still refer to this callback, so the broadphase goes
  // first.
  delete ghostCallback_;
  ghostCallback_ = nullptr;
  delete constraintSolver_;
  constraintSolver_ = nullptr;
  delete debugDrawer_;
  debugDrawer_ = nullptr;
  std::vector<Physics3DComponent*> components;
  // Swapped out so that the loop stays valid even if detaching a component changes components_.
  components.swap(components_);
  for (Physics3DComponent* c : components) c->setPhysics3DObject(nullptr);
}

void Physics3DWorld::setGravity(const Vec3& gravity) { btWorld_->setGravity(toBt(gravity)); }
Vec3 Physics3DWorld::getGravity() const { return toVec3(btWorld_->getGravity()); }

void Physics3DWorld::setDebugDrawEnable(bool enable) {
  if (!enable) {
    // Only detaches the drawer; the object is kept and used again on the next enable.
    btWorld_->setDebugDrawer(nullptr);
    return;
  }
  if (debugDrawer_ == nullptr) debugDrawer_ = new Physics3DDebugDrawer();
  btWorld_->setDebugDrawer(debugDrawer_);
}

bool Physics3DWorld::isDebugDrawEnabled() const { return btWorld_->getDebugDrawer() != nullptr; }

void Physics3DWorld::addPhysics3DObject(Physics3DObject* obj) {
  if (obj == nullptr) return;
  // A second add is ignored, which keeps one reference and one Bullet entry per object.
  if (std::find(objects_.begin(), objects_.end(), obj) != objects_.end()) return;
  objects_.push_back(obj);
  obj->retain();
  switch (obj->getObjType()) {
    case Physics3DObject::PhysicsObjType::RIGID_BODY:
      btWorld_->addRigidBody(static_cast<Physics3DRigidBody*>(obj)->getRigidBody());
      break;
    case Physics3DObject::PhysicsObjType::COLLIDER:
      btWorld_->addCollisionObject(static_cast<Physics3DCollider*>(obj)->getGhostObject(),
                                   btBroadphaseProxy::DefaultFilter,
                                   btBroadphaseProxy::AllFilter);
      break;
    default:
      break;
  }
  // The newcomer may bring a collision callback or be the first collider, so both cached answers
  // are worked out again in the next step.
  collisionCheckingFlag_ = true;
  needGhostPairCallbackChecking_ = true;
}

void Physics3DWorld::removePhysics3DObject(Physics3DObject* obj) {
  auto it = std::find(objects_.begin(), objects_.end(), obj);
  if (it == objects_.end()) return;
  // Out of Bullet before the release below, which may destroy the object together with its Bullet
  // counterpart.
  bulletRemove3D(btWorld_, obj);
  objects_.erase(it);
  obj->release();
  collisionCheckingFlag_ = true;
  needGhostPairCallbackChecking_ = true;
}

void Physics3DWorld::removeAllPhysics3DObjects() {
  std::vector<Physics3DObject*> objects;
  // Emptying objects_ first means that a lookup made while an object is being released finds none
  // of them.
  objects.swap(objects_);
  for (Physics3DObject* obj : objects) {
    bulletRemove3D(btWorld_, obj);
    obj->release();
  }
  collisionCheckingFlag_ = true;
  needGhostPairCallbackChecking_ = true;
}

// The world takes no reference of its own: the lists of body A and body B retain the constraint,
// so with two bodies it is held twice.
void Physics3DWorld::addPhysics3DConstraint(Physics3DConstraint* constraint,
                                            bool disableCollisionsBetweenLinkedObjs) {
  if (constraint == nullptr) return;
  if (Physics3DRigidBody* a = constraint->getBodyA()) a->addConstraint(constraint);
  if (Physics3DRigidBody* b = constraint->getBodyB()) b->addConstraint(constraint);
  btWorld_->addConstraint(constraint->getbtContraint(), disableCollisionsBetweenLinkedObjs);
}

void Physics3DWorld::removePhysics3DConstraint(Physics3DConstraint* constraint) {
  if (constraint == nullptr) return;
  // Bullet lets go first, because dropping the last reference deletes the Bullet constraint.
  btWorld_->removeConstraint(constraint->getbtContraint());
  // The constraint may die with its last list entry: keep it alive across both.
  constraint->retain();
  if (Physics3DRigidBody* a = constraint->getBodyA()) a->removeConstraint(constraint);
  if (Physics3DRigidBody* b = constraint->getBodyB()) b->removeConstraint(constraint);
  constraint->release();
}

void Physics3DWorld::removeAllPhysics3DConstraints() {
  for (Physics3DObject* obj : objects_) {
    if (obj->getObjType() != Physics3DObject::PhysicsObjType::RIGID_BODY) continue;
    // The loop ends because each removal shortens this body's list, which requires that a listed
    // constraint names the body as A or B. One shared by two bodies leaves both lists at once, so
    // the second body no longer meets it.
    auto* body = static_cast<Physics3DRigidBody*>(obj);
    while (body->getConstraintCount() > 0) removePhysics3DConstraint(body->getConstraint(0));
  }
}

bool Physics3DWorld::hasGhostPairCallback() const {
  // Tells what the last check installed; a collider added since then shows up after the next step.
  return ghostCallbackInstalled_;
}

void Physics3DWorld::setGhostPairCallback() {
  if (!needGhostPairCallbackChecking_) return;
  bool hasCollider = false;
  for (Physics3DObject* obj : objects_) {
    if (obj->getObjType() == Physics3DObject::PhysicsObjType::COLLIDER) {
      hasCollider = true;
      break;
    }
  }
  // Through this callback Bullet fills the overlap lists of ghost objects, and so reaches
  // btCollider's enter and exit handling. Without colliders it is set to null.
  broadphase_->getOverlappingPairCache()->setInternalGhostPairCallback(
      hasCollider ? ghostCallback_ : nullptr);
  ghostCallbackInstalled_ = hasCollider;
  needGhostPairCallbackChecking_ = false;
}

void Physics3DWorld::stepSimulate(float dt) {
  if (btWorld_ == nullptr) return;
  setGhostPairCallback();
  // preSimulate and postSimulate must not add or remove components of this world, as both loops
  // walk components_ directly.
  for (Physics3DComponent* c : components_) c->preSimulate();
  // Runs at most three fixed substeps of 1/60 s. With no time carried over, a dt of 1/30 gives
  // two; a dt of 0.2 asks for about twelve, runs three and loses the rest. A dt shorter than one
  // substep is saved up for later calls.
  btWorld_->stepSimulation(dt, 3, 1.0f / 60.0f);
  for (Physics3DComponent* c : components_) c->postSimulate();
  if (needCollisionChecking()) collisionChecking();
}

bool Physics3DWorld::needCollisionChecking() {
  // Unless the flag is raised, the last answer stands and the objects are not scanned.
  if (!collisionCheckingFlag_) return needCollisionChecking_;
  needCollisionChecking_ = false;
  for (Physics3DObject* obj : objects_) {
    if (obj->needCollisionCallback()) {
      needCollisionChecking_ = true;
      break;
    }
  }
  collisionCheckingFlag_ = false;
  return needCollisionChecking_;
}

void Physics3DWorld::collisionChecking() {
  // A callback may remove objects: that frees their manifolds (the last one takes the freed
  // place, so the count is read again) and can free the other object of the pair.
  for (int i = 0; i < dispatcher_->getNumManifolds(); ++i) {
    btPersistentManifold* manifold = dispatcher_->getManifoldByIndexInternal(i);
    const int points = manifold->getNumContacts();
    // Bullet can keep a manifold for a pair whose bounds overlap though nothing touches.
    if (points <= 0) continue;
    Physics3DObject* a = getPhysicsObject(manifold->getBody0());
    Physics3DObject* b = getPhysicsObject(manifold->getBody1());
    if (a == nullptr || b == nullptr) continue;
    if (!a->needCollisionCallback() && !b->needCollisionCallback()) continue;
    // Everything is copied out before the callbacks run, since they may free the manifold.
    Physics3DCollisionInfo info;
    info.objA = a;
    info.objB = b;
    info.collisionPointList.reserve(static_cast<size_t>(points));
    for (int j = 0; j < points; ++j) {
      const btManifoldPoint& p = manifold->getContactPoint(j);
      info.collisionPointList.push_back({toVec3(p.m_localPointA), toVec3(p.getPositionWorldOnA()),
                                         toVec3(p.m_localPointB), toVec3(p.getPositionWorldOnB()),
                                         toVec3(p.m_normalWorldOnB)});
    }
    a->retain();
    b->retain();
    // Copies: a callback may drop the other object's callback.
    if (a->needCollisionCallback()) {
      auto callback = a->getCollisionCallback();
      callback(info);
    }
    // Asked only after a's callback has run, so if that cleared b's callback, b is not called.
    if (b->needCollisionCallback()) {
      auto callback = b->getCollisionCallback();
      callback(info);
    }
    b->release();
    a->release();
  }
}

// A linear search, done twice per touching manifold in collisionChecking. Null means that no
// listed object holds btObj.
Physics3DObject* Physics3DWorld::getPhysicsObject(const btCollisionObject* btObj) const {
  for (Physics3DObject* obj : objects_) {
    if (bulletObjectOf3D(obj) == btObj) return obj;
  }
  return nullptr;
}

void Physics3DWorld::debugDraw(Renderer* renderer) {
  if (debugDrawer_ == nullptr) return;
  // debugDrawWorld feeds the attached drawer, so old content is cleared before and the new content
  // is drawn after.
  debugDrawer_->clear();
  btWorld_->debugDrawWorld();
  debugDrawer_->draw(renderer);
}

void Physics3DWorld::sceneDraw(Renderer* renderer, Camera*) {
  if (isDebugDrawEnabled()) debugDraw(renderer);
}

// Reports the closest hit. On a miss only hitObj is reset; position and normal keep their old
// values. Go by the return value, as a hit on something outside objects_ returns true with a null
// hitObj.
bool Physics3DWorld::rayCast(const Vec3& startPos, const Vec3& endPos, HitResult* result) {
  const btVector3 from = toBt(startPos);
  const btVector3 to = toBt(endPos);
  btCollisionWorld::ClosestRayResultCallback callback(from, to);
  btWorld_->rayTest(from, to, callback);
  if (callback.hasHit()) {
    if (result) {
      result->hitObj = getPhysicsObject(callback.m_collisionObject);
      result->hitPosition = toVec3(callback.m_hitPointWorld);
      result->hitNormal = toVec3(callback.m_hitNormalWorld);
    }
    return true;
  }
  if (result) result->hitObj = nullptr;
  return false;
}

bool Physics3DWorld::sweepShape(Physics3DShape* shape, const Mat4& startTransform,
                                const Mat4& endTransform, HitResult* result) {
  btConvexShape* convex = shape ? shape->getbtConvexShape() : nullptr;
  if (convex == nullptr) {  // planes cannot be swept
    if (result) result->hitObj = nullptr;
    return false;
  }
  const btTransform from = toBt(startTransform);
  const btTransform to = toBt(endTransform);
  // The callback gets just the two origins; rotation enters through from and to in the sweep
  // itself.
  btCollisionWorld::ClosestConvexResultCallback callback(from.getOrigin(), to.getOrigin());
  // The final 0 is the penetration allowed before a contact counts as a hit.
  btWorld_->convexSweepTest(convex, from, to, callback, 0.0f);
  if (callback.hasHit()) {
    if (result) {
      result->hitObj = getPhysicsObject(callback.m_hitCollisionObject);
      result->hitPosition = toVec3(callback.m_hitPointWorld);
      result->hitNormal = toVec3(callback.m_hitNormalWorld);
    }
    return true;
  }
  if (result) result->hitObj = nullptr;
  return false;
}

}  // namespace ge
