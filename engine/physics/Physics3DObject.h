#pragma once
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <functional>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"

class btRigidBody;
class btTypedConstraint;

namespace ge {

class Physics3DCollider;
class Physics3DConstraint;
class Physics3DObject;
class Physics3DShape;
class Physics3DWorld;

/// One contact manifold between two world objects, handed to their collision callbacks.
struct Physics3DCollisionInfo {
  struct CollisionPoint {
    Vec3 localPositionOnA;
    Vec3 worldPositionOnA;
    Vec3 localPositionOnB;
    Vec3 worldPositionOnB;
    Vec3 worldNormalOnB;
  };
  Physics3DObject* objA = nullptr;
  Physics3DObject* objB = nullptr;
  std::vector<CollisionPoint> collisionPointList;
};

/// Base of what a 3D physics world simulates. Main thread only: the world steps there and
/// the callbacks run inside its step.
class Physics3DObject : public Ref {
 public:
  enum class PhysicsObjType { NONE = 0, RIGID_BODY = 1, COLLIDER = 2 };
  using CollisionCallbackFunc = std::function<void(const Physics3DCollisionInfo&)>;

  ~Physics3DObject() override = default;
  virtual PhysicsObjType getObjType() const { return type_; }
  virtual Mat4 getWorldTransform() const = 0;

  /// Set by the physics component when it adds the object to a world (not retained).
  void setPhysicsWorld(Physics3DWorld* world) { world_ = world; }
  Physics3DWorld* getPhysicsWorld() const { return world_; }

  /// Takes effect from the next step of the world the object is in.
  void setCollisionCallback(const CollisionCallbackFunc& callback);
  const CollisionCallbackFunc& getCollisionCallback() const { return callback_; }
  bool needCollisionCallback() const { return static_cast<bool>(callback_); }

 protected:
  Physics3DObject() = default;

  PhysicsObjType type_ = PhysicsObjType::NONE;
  Physics3DWorld* world_ = nullptr;
  CollisionCallbackFunc callback_;
};

struct Physics3DRigidBodyDes {
  float mass = 0.0f;  ///< 0: static
  Vec3 localInertia;
  Physics3DShape* shape = nullptr;
  Mat4 originalTransform;
  bool disableSleep = false;
};

/// A Bullet rigid body with a default motion state, its shape and its constraints.
class Physics3DRigidBody : public Physics3DObject {
 public:
  /// Null without a shape.
  static Physics3DRigidBody* create(Physics3DRigidBodyDes* info);
  bool init(Physics3DRigidBodyDes* info);
  ~Physics3DRigidBody() override;

  Mat4 getWorldTransform() const override;
  btRigidBody* getRigidBody() const { return body_; }
  Physics3DShape* getShape() const { return shape_; }

  void applyForce(const Vec3& force, const Vec3& relPos);
  void applyCentralForce(const Vec3& force);
  void applyCentralImpulse(const Vec3& impulse);
  void applyTorque(const Vec3& torque);
  void applyTorqueImpulse(const Vec3& torque);
  void applyImpulse(const Vec3& impulse, const Vec3& relPos);
  void applyDamping(float timeStep);
  void setLinearVelocity(const Vec3& v);
  Vec3 getLinearVelocity() const;
  void setAngularVelocity(const Vec3& v);
  Vec3 getAngularVelocity() const;
  void setLinearFactor(const Vec3& f);
  Vec3 getLinearFactor() const;
  void setAngularFactor(const Vec3& f);
  void setAngularFactor(float f);
  Vec3 getAngularFactor() const;
  void setDamping(float linear, float angular);
  float getLinearDamping() const;
  float getAngularDamping() const;
  void setGravity(const Vec3& g);
  Vec3 getGravity() const;
  void setInvInertiaDiagLocal(const Vec3& v);
  Vec3 getInvInertiaDiagLocal() const;
  void setMassProps(float mass, const Vec3& inertia);
  float getInvMass() const;
  Vec3 getTotalForce() const;
  Vec3 getTotalTorque() const;
  void setRestitution(float r);
  float getRestitution() const;
  void setFriction(float f);
  float getFriction() const;
  void setRollingFriction(float f);
  float getRollingFriction() const;
  void setHitFraction(float f);
  float getHitFraction() const;
  void setCcdMotionThreshold(float t);
  float getCcdMotionThreshold() const;
  void setCcdSweptSphereRadius(float r);
  float getCcdSweptSphereRadius() const;
  void setCenterOfMassTransform(const Mat4& xform);
  Mat4 getCenterOfMassTransform() const;

  void setKinematic(bool kinematic);
  bool isKinematic() const;
  void setActive(bool active);

  /// Appends and retains constraint unless listed.
  void addConstraint(Physics3DConstraint* constraint);
  void removeConstraint(Physics3DConstraint* constraint);
  void removeConstraint(unsigned int idx);
  Physics3DConstraint* getConstraint(unsigned int idx) const;
  unsigned int getConstraintCount() const { return static_cast<unsigned>(constraints_.size()); }

 protected:
  Physics3DRigidBody() = default;

  btRigidBody* body_ = nullptr;
  Physics3DShape* shape_ = nullptr;
  std::vector<Physics3DConstraint*> constraints_;
};

/// The ghost object of a collider: keeps the overlap list and reports entries and exits
/// to its collider when that is a trigger.
class btCollider : public btGhostObject {
 public:
  explicit btCollider(Physics3DCollider* owner) : owner_(owner) {}
  void addOverlappingObjectInternal(btBroadphaseProxy* otherProxy,
                                    btBroadphaseProxy* thisProxy = nullptr) override;
  void removeOverlappingObjectInternal(btBroadphaseProxy* otherProxy, btDispatcher* dispatcher,
                                       btBroadphaseProxy* thisProxy = nullptr) override;
  /// The physics object of the owner's world that holds obj, or null.
  Physics3DObject* getPhysicsObject(const btCollisionObject* obj) const;

 private:
  Physics3DCollider* owner_;
};

struct Physics3DColliderDes {
  Physics3DShape* shape = nullptr;
  Mat4 originalTransform;  // not applied: the component places the collider
  bool trigger = false;
  float friction = 0.5f;
  float rollingFriction = 0.0f;
  float restitution = 0.0f;
  float hitFraction = 1.0f;
  float ccdSweptSphereRadius = 0.0f;
  float ccdMotionThreshold = 0.0f;
};

/// A ghost collision object that reports objects entering and leaving it while it is a
/// trigger.
class Physics3DCollider : public Physics3DObject {
 public:
  static Physics3DCollider* create(Physics3DColliderDes* info);
  bool init(Physics3DColliderDes* info);
  ~Physics3DCollider() override;

  Mat4 getWorldTransform() const override;
  btGhostObject* getGhostObject() const { return ghost_; }

  void setTrigger(bool trigger);
  bool isTrigger() const;
  float getFriction() const;
  void setFriction(float f);
  float getRollingFriction() const;
  void setRollingFriction(float f);
  float getRestitution() const;
  void setRestitution(float r);
  float getHitFraction() const;
  void setHitFraction(float f);
  float getCcdMotionThreshold() const;
  void setCcdMotionThreshold(float t);
  float getCcdSweptSphereRadius() const;
  void setCcdSweptSphereRadius(float r);

  std::function<void(Physics3DObject*)> onTriggerEnter;
  std::function<void(Physics3DObject*)> onTriggerExit;

 protected:
  Physics3DCollider() = default;

  btCollider* ghost_ = nullptr;
  Physics3DShape* shape_ = nullptr;
};

/// A Bullet constraint between body A and body B (B may be null); owns the Bullet
/// constraint. The bodies are not retained (they retain the constraint while it is in a
/// world); a body that dies takes its constraints out of its world.
class Physics3DConstraint : public Ref {
 public:
  /// A point-to-point joint: pivotA in A's frame meets pivotB in B's frame, or a fixed
  /// world point when bodyB is null.
  static Physics3DConstraint* createPointToPoint(Physics3DRigidBody* bodyA,
                                                 const Vec3& pivotA,
                                                 Physics3DRigidBody* bodyB,
                                                 const Vec3& pivotB);
  ~Physics3DConstraint() override;
  btTypedConstraint* getbtContraint() const { return constraint_; }
  Physics3DRigidBody* getBodyA() const { return bodyA_; }
  Physics3DRigidBody* getBodyB() const { return bodyB_; }

 private:
  Physics3DConstraint() = default;

  btTypedConstraint* constraint_ = nullptr;
  Physics3DRigidBody* bodyA_ = nullptr;
  Physics3DRigidBody* bodyB_ = nullptr;
};

}  // namespace ge
