#pragma once

namespace ge {

class Node;
class PhysicsBody;
class PhysicsWorld;
class Scene;
class Scene3DSystem;
class Vec2;

/// How scenes and nodes reach the 2D physics world and its bodies, which live in the
/// physics layer built on top of the scene graph. The physics layer registers its
/// implementation once on the main thread (connectPhysics) before physics scenes are made.
/// While none is registered Scene::createWithPhysics fails and nodes hold no bodies.
/// Main thread only.
class NodePhysics {
 public:
  virtual ~NodePhysics() = default;
  /// A new world for scene, or null.
  virtual PhysicsWorld* createWorld(Scene& scene) = 0;
  /// A new, autoreleased 3D world (debug drawing off, gravity (0, -9.8, 0)), or null.
  virtual Scene3DSystem* createWorld3D() = 0;
  virtual void destroyWorld(PhysicsWorld* world) = 0;
  /// The frame step of the scene: updates world when it steps automatically.
  virtual void stepWorld(PhysicsWorld* world, float delta) = 0;
  virtual bool bodyTransformsDirty(PhysicsWorld* world) = 0;
  virtual void setBodyTransformsDirty(PhysicsWorld* world, bool dirty) = 0;
  virtual void addBody(PhysicsWorld* world, PhysicsBody* body) = 0;

  /// Retains body, detaches it from its previous node and makes node its node.
  virtual void attachBody(PhysicsBody* body, Node* node) = 0;
  /// Removes body from its world, clears its node and releases it.
  virtual void detachBody(PhysicsBody* body) = 0;
  virtual void removeBodyFromWorld(PhysicsBody* body) = 0;
  /// Moves body to the node's pose (world position, scale relative to attachment, degrees).
  virtual void pushBodyTransform(PhysicsBody* body, const Vec2& position, float scaleX,
                                 float scaleY, float rotation) = 0;
  /// The body's position; true (and the position recorded) when force is set or it moved
  /// since the last record.
  virtual bool pullBodyPosition(PhysicsBody* body, bool force, Vec2* position) = 0;
  virtual float bodyRotation(PhysicsBody* body) = 0;
};

/// Registers the physics layer's implementation (not owned); null unregisters it.
void setNodePhysics(NodePhysics* physics);
/// The registered implementation, or null.
NodePhysics* getNodePhysics();

}  // namespace ge
