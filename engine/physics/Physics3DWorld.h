#pragma once
#include <vector>

#include "engine/2d/Scene3DSystem.h"
#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"

class btCollisionObject;
class btDbvtBroadphase;
class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btDiscreteDynamicsWorld;
class btGhostPairCallback;
class btSequentialImpulseConstraintSolver;

namespace ge {

class Physics3DComponent;
class Physics3DConstraint;
class Physics3DDebugDrawer;
class Physics3DObject;
class Physics3DShape;
class Scene;

struct Physics3DWorldDesc {
  bool isDebugDrawEnabled = false;
  Vec3 gravity = Vec3(0.0f, -9.8f, 0.0f);
};

/// One Bullet dynamics world for the engine's 3D physics objects: steps it at 60 Hz (at
/// most 3 sub-steps a call), keeps the listed components' nodes and objects in step around
/// each step, reports contacts to the objects' collision callbacks and answers ray and
/// sweep queries. Main thread only; callbacks run synchronously inside stepSimulate.
class Physics3DWorld : public Scene3DSystem {
 public:
  struct HitResult {
    Vec3 hitPosition;
    Vec3 hitNormal;
    Physics3DObject* hitObj = nullptr;
  };

  static Physics3DWorld* create(const Physics3DWorldDesc* info);
  /// Whether world exists (back pointers may outlive their world).
  static bool isAlive(const Physics3DWorld* world);
  /// The world of scene, or null.
  static Physics3DWorld* ofScene(const Scene* scene);
  ~Physics3DWorld() override;

  bool init(const Physics3DWorldDesc* info);
  void setGravity(const Vec3& gravity);
  Vec3 getGravity() const;
  void setDebugDrawEnable(bool enable);
  bool isDebugDrawEnabled() const;

  void addPhysics3DObject(Physics3DObject* obj);
  void removePhysics3DObject(Physics3DObject* obj);
  void removeAllPhysics3DObjects();
  void addPhysics3DConstraint(Physics3DConstraint* constraint,
                              bool disableCollisionsBetweenLinkedObjs = true);
  void removePhysics3DConstraint(Physics3DConstraint* constraint);
  void removeAllPhysics3DConstraints();

  void stepSimulate(float dt);
  void debugDraw(Renderer* renderer);
  bool rayCast(const Vec3& startPos, const Vec3& endPos, HitResult* result);
  bool sweepShape(Physics3DShape* shape, const Mat4& startTransform, const Mat4& endTransform,
                  HitResult* result);

  Physics3DObject* getPhysicsObject(const btCollisionObject* btObj) const;
  const std::vector<Physics3DObject*>& getPhysicsObjects() const { return objects_; }
  void collisionChecking();
  bool needCollisionChecking();
  void setGhostPairCallback();
  /// An object's collision callback changed: the cached answer is refreshed next step.
  void markCollisionCheckingStale() { collisionCheckingFlag_ = true; }

  btDiscreteDynamicsWorld* getbtWorld() const { return btWorld_; }
  Physics3DDebugDrawer* getDebugDrawer() const { return debugDrawer_; }
  /// Components whose objects are in this world, in sync order (not retained).
  std::vector<Physics3DComponent*>& physicsComponents() { return components_; }
  /// Whether the ghost-pair hook is installed (for diagnostics).
  bool hasGhostPairCallback() const;

  // Scene3DSystem.
  void sceneStep(float dt) override { stepSimulate(dt); }
  void sceneDraw(Renderer* renderer, Camera* camera) override;
  bool isSceneDebugDrawEnabled() const override { return isDebugDrawEnabled(); }

 protected:
  Physics3DWorld() = default;

  std::vector<Physics3DObject*> objects_;
  std::vector<Physics3DComponent*> components_;
  bool needCollisionChecking_ = false;
  bool collisionCheckingFlag_ = false;
  bool needGhostPairCallbackChecking_ = false;
  btDiscreteDynamicsWorld* btWorld_ = nullptr;
  btDefaultCollisionConfiguration* collisionConfiguration_ = nullptr;
  btCollisionDispatcher* dispatcher_ = nullptr;
  btDbvtBroadphase* broadphase_ = nullptr;
  btSequentialImpulseConstraintSolver* constraintSolver_ = nullptr;
  btGhostPairCallback* ghostCallback_ = nullptr;
  Physics3DDebugDrawer* debugDrawer_ = nullptr;
  bool ghostCallbackInstalled_ = false;
};

}  // namespace ge
