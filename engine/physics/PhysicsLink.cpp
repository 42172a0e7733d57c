/*
 * Plugs 2D physics into the scene graph by handing a NodePhysics implementation to setNodePhysics.
 * The object behind it has no state of its own: its methods pass calls on to the world or body
 * given to them. A body gains a reference in attachBody and loses it in detachBody, so the two
 * calls must pair up.
 */
#include "engine/physics/PhysicsLink.h"

#include "engine/2d/Node.h"
#include "engine/2d/NodePhysicsLink.h"
#include "engine/2d/Scene.h"
#include "engine/physics/Physics3DWorld.h"
#include "engine/physics/PhysicsBody.h"
#include "engine/physics/PhysicsWorld.h"

namespace ge {

namespace {

class Physics2d : public NodePhysics {
 public:
  PhysicsWorld* createWorld(Scene& scene) override { return PhysicsWorld::construct(scene); }
  Scene3DSystem* createWorld3D() override {
    Physics3DWorldDesc desc;
    return Physics3DWorld::create(&desc);
  }
  void destroyWorld(PhysicsWorld* world) override { delete world; }
  void stepWorld(PhysicsWorld* world, float delta) override {
    // A world with auto step off is left alone here and moves on only when something else updates
    // it.
    if (world->isAutoStep()) world->update(delta, false);
  }
  bool bodyTransformsDirty(PhysicsWorld* world) override { return world->isBodyTransformDirty(); }
  void setBodyTransformsDirty(PhysicsWorld* world, bool dirty) override {
    world->setBodyTransformDirty(dirty);
  }
  void addBody(PhysicsWorld* world, PhysicsBody* body) override { world->addBody(body); }

  void attachBody(PhysicsBody* body, Node* node) override {
    // Retain comes first: if the previous node drops its reference while letting go, the body must
    // not be destroyed halfway through the move.
    body->retain();
    if (Node* previous = body->getNode()) previous->setPhysicsBody(nullptr);
    body->setNode(node);
  }
  void detachBody(PhysicsBody* body) override {
    body->removeFromWorld();
    body->setNode(nullptr);
    // Gives back the reference from attachBody. It comes last because the body may be destroyed by
    // it.
    body->release();
  }
  void removeBodyFromWorld(PhysicsBody* body) override { body->removeFromWorld(); }
  void pushBodyTransform(PhysicsBody* body, const Vec2& position, float scaleX, float scaleY,
                         float rotation) override {
    body->setPosition(position);
    body->setScale(scaleX, scaleY);
    body->setRotation(rotation);
  }
  bool pullBodyPosition(PhysicsBody* body, bool force, Vec2* position) override {
    *position = body->getPosition();
    // The position has been written to the output even when this returns false; force reports and
    // records it although nothing moved.
    if (!force && position->equals(body->getRecordedPosition())) return false;
    body->setRecordedPosition(*position);
    return true;
  }
  float bodyRotation(PhysicsBody* body) override { return body->getRotation(); }
};

Physics2d s_physics;

}  // namespace

void connectPhysics() { setNodePhysics(&s_physics); }
void disconnectPhysics() {
  // Clears the hook only while it is still this one, so another installed implementation survives.
  if (getNodePhysics() == &s_physics) setNodePhysics(nullptr);
}

}  // namespace ge
