#pragma once
#include <functional>
#include <list>
#include <vector>

#include "engine/base/Vector.h"
#include "engine/math/Rect.h"
#include "engine/math/Vec2.h"
#include "engine/physics/PhysicsBody.h"

struct cpSpace;

namespace ge {

class PhysicsContact;
class PhysicsDebugDraw;
class PhysicsJoint;
class PhysicsShape;
class PhysicsWorld;
class Scene;

struct PhysicsRayCastInfo {
  PhysicsShape* shape = nullptr;
  Vec2 start;
  Vec2 end;
  Vec2 contact;
  Vec2 normal;
  float fraction = 0;
  void* data = nullptr;
};

using PhysicsRayCastCallbackFunc =
    std::function<bool(PhysicsWorld&, const PhysicsRayCastInfo&, void*)>;
using PhysicsQueryRectCallbackFunc = std::function<bool(PhysicsWorld&, PhysicsShape&, void*)>;
using PhysicsQueryPointCallbackFunc = PhysicsQueryRectCallbackFunc;

/// The 2D rigid-body world of one physics scene: a Chipmunk space with the scene's bodies
/// and joints. Changes asked for while the space is locked wait for the next flush.
/// Main thread only.
class PhysicsWorld {
 public:
  static constexpr int DEBUGDRAW_NONE = 0;
  static constexpr int DEBUGDRAW_SHAPE = 1;
  static constexpr int DEBUGDRAW_JOINT = 2;

  /// A world for scene (which owns it), or null.
  static PhysicsWorld* construct(Scene& scene);

  virtual void addJoint(PhysicsJoint* joint);
  virtual void removeJoint(PhysicsJoint* joint, bool destroy = true);
  virtual void removeAllJoints(bool destroy = true);
  virtual void removeBody(PhysicsBody* body);
  virtual void removeBody(int tag);
  virtual void removeAllBodies();
  virtual void addBody(PhysicsBody* body);
  virtual void addShape(PhysicsShape* shape);
  virtual void removeShape(PhysicsShape* shape);
  /// The frame step: push node transforms, flush, step (see step and the update rate).
  virtual void update(float delta, bool userCall = false);
  virtual void debugDraw();
  virtual bool collisionBegin(PhysicsContact& contact);
  virtual bool collisionPreSolve(PhysicsContact& contact);
  virtual void collisionPostSolve(PhysicsContact& contact);
  virtual void collisionSeparate(PhysicsContact& contact);

 protected:
  virtual void addBodyToSpace(PhysicsBody* body);
  virtual void removeBodyFromSpace(PhysicsBody* body);
  virtual void removeJointFromSpace(PhysicsJoint* joint);

 public:
  virtual void queueBodyAdd(PhysicsBody* body);
  virtual void queueBodyRemove(PhysicsBody* body);

 protected:
  virtual void flushPendingBodies();
  virtual void flushPendingJoints();

 public:
  virtual ~PhysicsWorld();

  PhysicsBody* getBody(int tag) const;
  const Vector<PhysicsBody*>& getAllBodies() const { return bodies_; }
  const std::list<PhysicsJoint*>& getAllJoints() const { return joints_; }

  void rayCast(PhysicsRayCastCallbackFunc func, const Vec2& start, const Vec2& end, void* data);
  void queryRect(PhysicsQueryRectCallbackFunc func, const Rect& rect, void* data);
  void queryPoint(PhysicsQueryPointCallbackFunc func, const Vec2& point, void* data);
  Vector<PhysicsShape*> getShapes(const Vec2& point) const;
  PhysicsShape* getShape(const Vec2& point) const;

  const Vec2& getGravity() const { return gravity_; }
  void setGravity(const Vec2& gravity);
  float getSpeed() const { return speed_; }
  void setSpeed(float speed) { speed_ = speed; }
  int getUpdateRate() const { return updateRate_; }
  void setUpdateRate(int rate) { updateRate_ = rate; }
  int getSubsteps() const { return substeps_; }
  void setSubsteps(int steps);
  bool isAutoStep() const { return autoStep_; }
  void setAutoStep(bool autoStep) { autoStep_ = autoStep; }
  /// One step of delta when the world does not step automatically.
  void step(float delta);
  int getDebugDrawMask() const { return debugDrawMask_; }
  void setDebugDrawMask(int mask);
  PhysicsDebugDraw* getDebugDraw() const { return debugDraw_; }
  bool isBodyTransformDirty() const { return updateBodyTransform_; }
  void setBodyTransformDirty(bool dirty) { updateBodyTransform_ = dirty; }

  /// Joints switched off in this world, which they return to when switched on again.
  void rememberDisabledJoint(PhysicsJoint* joint);
  void forgetDisabledJoint(PhysicsJoint* joint);

  Scene& getScene() const { return *scene_; }
  cpSpace* getCpSpace() const { return cpSpace_; }

  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

 protected:
  PhysicsWorld();
  bool init(Scene& scene);
  void applyPendingBodies();
  /// Whether joint waits here to enter the space or was switched off here.
  bool holdsOutsideSpace(PhysicsJoint* joint) const;
  void dispatch(PhysicsContact& contact);

  Vec2 gravity_{0.0f, -98.0f};
  float speed_ = 1.0f;
  int updateRate_ = 1;
  int updateRateCount_ = 0;
  float updateTime_ = 0;
  int substeps_ = 1;
  cpSpace* cpSpace_ = nullptr;
  bool updateBodyTransform_ = false;
  Vector<PhysicsBody*> bodies_;
  std::list<PhysicsJoint*> joints_;
  Scene* scene_ = nullptr;
  bool autoStep_ = true;
  PhysicsDebugDraw* debugDraw_ = nullptr;
  int debugDrawMask_ = DEBUGDRAW_NONE;
  Vector<PhysicsBody*> pendingAddBodies_;
  Vector<PhysicsBody*> pendingRemoveBodies_;
  std::vector<PhysicsJoint*> pendingAddJoints_;
  std::vector<PhysicsJoint*> pendingRemoveJoints_;
  std::vector<PhysicsJoint*> disabledJoints_;
};

}  // namespace ge
