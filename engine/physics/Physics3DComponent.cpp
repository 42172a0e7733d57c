/*
 * Keeps a node and its physics object in step. Entering a scene puts the object into that scene's
 * world and this component into the world's list; leaving takes both out and remembers whether the
 * component was enabled, so a return to the same world can restore it. preSimulate pushes the
 * node's placement to the object and postSimulate pulls it back, each only if its sync flag is set
 * and both object and owner exist. The object's world pointer is checked with isAlive before use.
 */
#include "engine/physics/Physics3DComponent.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/physics/Physics3DConvert.h"
#include "engine/physics/Physics3DObject.h"
#include "engine/physics/Physics3DWorld.h"

namespace ge {

namespace {

// Normalises the three basis columns and leaves the translation alone: (0, 3, 0) becomes (0, 1,
// 0). Signs survive, so a mirrored axis stays mirrored, and a zero column is skipped to avoid
// dividing by zero.
void removeScaleOf3D(Mat4* m) {
  for (int col = 0; col < 3; ++col) {
    float* a = &m->m[col * 4];
    const float len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (len == 0.0f) continue;
    a[0] /= len;
    a[1] /= len;
    a[2] /= len;
  }
}

}  // namespace

Physics3DComponent* Physics3DComponent::create(Physics3DObject* physicsObj,
                                               const Vec3& translateInPhysics,
                                               const Quaternion& rotInPhysics) {
  auto* c = new (std::nothrow) Physics3DComponent();
  if (c == nullptr) return nullptr;
  if (!c->init()) {
    delete c;
    return nullptr;
  }
  c->setPhysics3DObject(physicsObj);
  c->setTransformInPhysics(translateInPhysics, rotInPhysics);
  c->autorelease();
  return c;
}

const std::string& Physics3DComponent::getPhysics3DComponentName() {
  static const std::string name = "___Physics3DComponent___";
  return name;
}

// The world lists plain pointers, so a living world must drop this one before it dangles. The
// object may outlast this component; only the reference held here is released.
Physics3DComponent::~Physics3DComponent() {
  if (physics3DObj_) {
    Physics3DWorld* world = physics3DObj_->getPhysicsWorld();
    if (Physics3DWorld::isAlive(world)) {
      auto& list = world->physicsComponents();
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    physics3DObj_->release();
  }
}

bool Physics3DComponent::init() {
  setName(getPhysics3DComponentName());
  return Component::init();
}

void Physics3DComponent::onEnter() {
  Component::onEnter();
  if (physics3DObj_ == nullptr || owner_ == nullptr) return;
  Physics3DWorld* world = Physics3DWorld::ofScene(owner_->getScene());
  if (world == nullptr) return;
  Physics3DWorld* current = physics3DObj_->getPhysicsWorld();
  // An object without a living world joins this scene's. One that belongs to another living world
  // is left there.
  if (!Physics3DWorld::isAlive(current)) {
    addToPhysicsWorld(world);
  } else if (current == world && disabledByExit_) {
    // Back in the scene it left: the object returns to the world.
    disabledByExit_ = false;
    // Written directly because setEnabled(true) would add the object itself, ahead of the add
    // below.
    enabled_ = true;
    addToPhysicsWorld(world);
  }
}

void Physics3DComponent::onExit() {
  Component::onExit();
  // Read before setEnabled(false), so that a later onEnter re-enables only what this exit
  // disabled.
  const bool wasEnabled = isEnabled();
  setEnabled(false);
  if (physics3DObj_ == nullptr) return;
  Physics3DWorld* world = physics3DObj_->getPhysicsWorld();
  if (!Physics3DWorld::isAlive(world)) return;
  disabledByExit_ = wasEnabled;
  auto& list = world->physicsComponents();
  auto it = std::find(list.begin(), list.end(), this);
  if (it != list.end()) list.erase(it);
}

void Physics3DComponent::setEnabled(bool enabled) {
  // Only a real change reaches the world, so repeated calls neither add nor remove the object
  // twice.
  const bool before = isEnabled();
  Component::setEnabled(enabled);
  if (physics3DObj_ == nullptr || before == enabled) return;
  Physics3DWorld* world = physics3DObj_->getPhysicsWorld();
  if (!Physics3DWorld::isAlive(world)) return;
  if (enabled) {
    world->addPhysics3DObject(physics3DObj_);
  } else {
    world->removePhysics3DObject(physics3DObj_);
  }
}

void Physics3DComponent::setPhysics3DObject(Physics3DObject* physicsObj) {
  // The retain comes first so that setting the same object again cannot free it.
  if (physicsObj) physicsObj->retain();
  if (physics3DObj_) physics3DObj_->release();
  physics3DObj_ = physicsObj;
}

void Physics3DComponent::setTransformInPhysics(const Vec3& translateInPhysics,
                                               const Quaternion& rotInPhysics) {
  Mat4::createRotation(rotInPhysics, &transformInPhysics_);
  transformInPhysics_.m[12] = translateInPhysics.x;
  transformInPhysics_.m[13] = translateInPhysics.y;
  transformInPhysics_.m[14] = translateInPhysics.z;
  invTransformInPhysics_ = transformInPhysics_.getInversed();
}

void Physics3DComponent::addToPhysicsWorld(Physics3DWorld* world) {
  if (physics3DObj_ == nullptr || world == nullptr) return;
  physics3DObj_->setPhysicsWorld(world);
  world->addPhysics3DObject(physics3DObj_);
  auto& list = world->physicsComponents();
  if (std::find(list.begin(), list.end(), this) != list.end()) return;
  // Searches from the nearest ancestor upwards and inserts just ahead of its component: with [A,
  // B] and B on the parent node, the list becomes [A, this, B]. With no listed ancestor it goes to
  // the front.
  for (Node* ancestor = owner_ ? owner_->getParent() : nullptr; ancestor;
       ancestor = ancestor->getParent()) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->getOwner() == ancestor) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), this);
        return;
      }
    }
  }
  list.insert(list.begin(), this);
}

void Physics3DComponent::preSimulate() {
  if ((syncFlag_ & NODE_TO_PHYSICS) && physics3DObj_ && owner_) syncNodeToPhysics();
}

void Physics3DComponent::postSimulate() {
  if ((syncFlag_ & PHYSICS_TO_NODE) && physics3DObj_ && owner_) syncPhysicsToNode();
}

void Physics3DComponent::syncNodeToPhysics() {
  const auto type = physics3DObj_->getObjType();
  if (type != Physics3DObject::PhysicsObjType::RIGID_BODY &&
      type != Physics3DObject::PhysicsObjType::COLLIDER)
    return;
  Mat4 m = owner_->getNodeToWorldTransform();
  removeScaleOf3D(&m);
  m = m * invTransformInPhysics_;
  const btTransform t = phys3d::toBt(m);
  if (type == Physics3DObject::PhysicsObjType::RIGID_BODY) {
    btRigidBody* body = static_cast<Physics3DRigidBody*>(physics3DObj_)->getRigidBody();
    btMotionState* motion = body->getMotionState();
    motion->setWorldTransform(t);
    // Setting the same motion state again makes Bullet copy its transform into the body; writing
    // to the motion state alone would not move the body here.
    body->setMotionState(motion);
  } else {
    static_cast<Physics3DCollider*>(physics3DObj_)->getGhostObject()->setWorldTransform(t);
  }
}

void Physics3DComponent::syncPhysicsToNode() {
  const auto type = physics3DObj_->getObjType();
  if (type != Physics3DObject::PhysicsObjType::RIGID_BODY &&
      type != Physics3DObject::PhysicsObjType::COLLIDER)
    return;
  Mat4 parent;
  if (Node* p = owner_->getParent()) parent = p->getNodeToWorldTransform();
  Mat4 m = parent.getInversed() * physics3DObj_->getWorldTransform();
  // The inverse parent brings in inverse scale: under a parent scaled by 2, an object at world x
  // 10 gets x 5 and basis columns of length 0.5, which become 1 here.
  removeScaleOf3D(&m);
  m = m * transformInPhysics_;
  Vec3 scale, translation;
  Quaternion rotation;
  m.decompose(&scale, &rotation, &translation);
  // The decomposed scale is dropped, so the owner keeps its own.
  owner_->setPosition3D(translation);
  rotation.normalize();
  owner_->setRotationQuat(rotation);
}

}  // namespace ge
