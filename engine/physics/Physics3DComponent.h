#pragma once
#include <string>

#include "engine/2d/Component.h"
#include "engine/math/Mat4.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vec3.h"

namespace ge {

class Physics3DObject;
class Physics3DWorld;

/// Ties one 3D physics object to its owner node. On entering a scene with a 3D physics
/// world the object joins the world and the component is listed there; around each step
/// the world has it copy the node's placement to the object and back, through a fixed
/// offset T (object = node x T^-1, node = object x T). Node scale never reaches the
/// physics side. Main thread only.
class Physics3DComponent : public Component {
 public:
  enum PhysicsSyncFlag { NONE = 0, NODE_TO_PHYSICS = 1, PHYSICS_TO_NODE = 2, BOTH = 3 };

  static Physics3DComponent* create(Physics3DObject* physicsObj,
                                    const Vec3& translateInPhysics = Vec3(),
                                    const Quaternion& rotInPhysics = Quaternion::identity());
  static const std::string& getPhysics3DComponentName();
  ~Physics3DComponent() override;

  bool init() override;
  void onEnter() override;
  void onExit() override;
  void setEnabled(bool enabled) override;

  void setPhysics3DObject(Physics3DObject* physicsObj);
  Physics3DObject* getPhysics3DObject() const { return physics3DObj_; }
  void setTransformInPhysics(const Vec3& translateInPhysics, const Quaternion& rotInPhysics);
  const Mat4& getTransformInPhysics() const { return transformInPhysics_; }
  void setSyncFlag(PhysicsSyncFlag syncFlag) { syncFlag_ = syncFlag; }
  int getSyncFlag() const { return syncFlag_; }

  void addToPhysicsWorld(Physics3DWorld* world);
  void preSimulate();
  void postSimulate();
  void syncNodeToPhysics();
  void syncPhysicsToNode();

 protected:
  Physics3DComponent() = default;

  Mat4 transformInPhysics_;
  Mat4 invTransformInPhysics_;
  Physics3DObject* physics3DObj_ = nullptr;
  int syncFlag_ = BOTH;
  bool disabledByExit_ = false;  // leaving the scene took the object out of its world
};

}  // namespace ge
