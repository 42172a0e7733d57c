/*
 * Declares a common joint base and one class for each way of tying two bodies together. The base
 * keeps the body links, the world, the enable state and the constraints, while a derived class
 * supplies its parameters and createConstraints. A joint is made by a static construct function,
 * given a world through setWorld, and brought into the space by initJoint. PhysicsWorld is a
 * friend because enabling and disabling share the disabledFrom_ field with it.
 */
#pragma once
#include <vector>

#include "engine/math/Vec2.h"

struct cpConstraint;

namespace ge {

class PhysicsBody;
class PhysicsWorld;

/// Ties two bodies together with Chipmunk constraints, made when a world first takes the
/// joint into its space. Not reference counted: the creator owns it until a world does.
class PhysicsJoint {
 public:
  // Virtual, so that deleting through a base pointer is right for every kind; pure, so that the
  // base cannot be created by itself.
  virtual ~PhysicsJoint() = 0;

  PhysicsBody* getBodyA() const { return bodyA_; }
  PhysicsBody* getBodyB() const { return bodyB_; }
  PhysicsWorld* getWorld() const { return world_; }
  // Stores the pointer only; initJoint is what puts the constraints into the space.
  void setWorld(PhysicsWorld* world) { world_ = world; }
  int getTag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  bool isEnabled() const { return enable_; }
  void setEnable(bool enable);
  bool isCollisionEnabled() const { return collisionEnable_; }
  // The fixed joint sets this to false when it creates its constraints, replacing a value given
  // earlier.
  void setCollisionEnable(bool enable) { collisionEnable_ = enable; }
  float getMaxForce() const { return maxForce_; }
  // Takes effect at once on existing constraints and is kept for those made later. Chipmunk limits
  // force, so the impulse in a step also depends on the step's length.
  void setMaxForce(float force);
  bool isDestroyMarked() const { return destroyMark_; }
  // Only records the mark; nothing is removed or deleted by this call.
  void setDestroyMark(bool mark) { destroyMark_ = mark; }
  void removeFromWorld();
  /// Creates the constraints (once) and adds them to the world's space.
  bool initJoint();
  const std::vector<cpConstraint*>& getCpConstraints() const { return cpConstraints_; }
  /// Links the joint to both bodies again (after the world unlinked it).
  void linkBodies();

  // A copy would free the same constraints twice and would be absent from the bodies' joint lists.
  PhysicsJoint(const PhysicsJoint&) = delete;
  PhysicsJoint& operator=(const PhysicsJoint&) = delete;

 protected:
  PhysicsJoint();
  bool init(PhysicsBody* a, PhysicsBody* b);
  // The base makes nothing and reports failure, so a kind that does not override this can never
  // pass initJoint.
  virtual bool createConstraints() { return false; }
  bool add(cpConstraint* constraint);
  /// The constraint the parameter accessors use; null until the joint enters a space.
  /// Until then they read and write the stored parameters, and values measured from the
  /// pose (rest length, distance, rest angle, ratchet angle) read 0 and ignore writes.
  cpConstraint* first() const { return cpConstraints_.empty() ? nullptr : cpConstraints_.front(); }

  // Owned by the joint and freed in its destructor, even while a space uses them. Usually holds
  // one; the fixed joint has two.
  std::vector<cpConstraint*> cpConstraints_;
  PhysicsBody* bodyA_ = nullptr;
  PhysicsBody* bodyB_ = nullptr;
  PhysicsWorld* world_ = nullptr;
  // Starts false and becomes true when initJoint succeeds, so a new joint counts as disabled until
  // it is added.
  bool enable_ = false;
  bool collisionEnable_ = true;
  bool destroyMark_ = false;
  int tag_ = 0;
  float maxForce_;
  // True until the constraints have been created; later calls of initJoint then reuse them.
  bool initDirty_ = true;
  PhysicsWorld* disabledFrom_ = nullptr;  // the world to go back to when enabled again
  friend class PhysicsWorld;
};

// Holds both bodies at one point with equal angles, moving them there when the constraints are
// made.
class PhysicsJointFixed : public PhysicsJoint {
 public:
  static PhysicsJointFixed* construct(PhysicsBody* a, PhysicsBody* b, const Vec2& anchor);

 protected:
  bool createConstraints() override;
  Vec2 anchor_;
};

// Keeps the distance between two anchors within a range, like a slack rope with a minimum length.
class PhysicsJointLimit : public PhysicsJoint {
 public:
  static PhysicsJointLimit* construct(PhysicsBody* a, PhysicsBody* b, const Vec2& anchor1,
                                      const Vec2& anchor2, float min, float max);
  /// min 0, max the anchors' current distance.
  static PhysicsJointLimit* construct(PhysicsBody* a, PhysicsBody* b, const Vec2& anchor1,
                                      const Vec2& anchor2);
  Vec2 getAnchor1() const;
  void setAnchor1(const Vec2& anchor);
  Vec2 getAnchor2() const;
  void setAnchor2(const Vec2& anchor);
  float getMin() const;
  void setMin(float min);
  float getMax() const;
  void setMax(float max);

 protected:
  bool createConstraints() override;
  Vec2 anchor1_, anchor2_;
  float min_ = 0, max_ = 0;
};

// Lets both bodies turn freely about a common point, given either as one world pivot or as two
// local anchors.
class PhysicsJointPin : public PhysicsJoint {
 public:
  /// Pivot in world space.
  static PhysicsJointPin* construct(PhysicsBody* a, PhysicsBody* b, const Vec2& pivot);
  // Anchors are local to a and b respectively; this form sets specificAnchors_.
  static PhysicsJointPin* construct(PhysicsBody* a, PhysicsBody* b, const Vec2& anchor1,
                                    const Vec2& anchor2);

 protected:
  bool createConstraints() override;
  // Tells whether anchor1_ is a local anchor or the world pivot; in the pivot case anchor2_ is
  // unused.
  bool specificAnchors_ = false;
  Vec2 anchor1_, anchor2_;
};

// Holds two anchors at a constant distance, like a rigid rod. The length is taken from the poses
// when the constraint is made.
class PhysicsJointDistance : public PhysicsJoint {
 public:
  static PhysicsJointDistance* construct(PhysicsBody* a, PhysicsBody* b, const Vec2& anchor1,
                                         const Vec2& anchor2);
  float getDistance() const;
  void setDistance(float distance);

 protected:
  bool createConstraints() override;
  Vec2 anchor1_, anchor2_;
};

// Pulls or pushes two anchors towards a rest length, which is measured when the constraint is
// made.
class PhysicsJointSpring : public PhysicsJoint {
 public:
  static PhysicsJointSpring* construct(PhysicsBody* a, PhysicsBody* b, const Vec2& anchor1,
                                       const Vec2& anchor2, float stiffness, float damping);
  Vec2 getAnchor1() const;
  void setAnchor1(const Vec2& anchor);
  Vec2 getAnchor2() const;
  void setAnchor2(const Vec2& anchor);
  float getRestLength() const;
  void setRestLength(float length);
  float getStiffness() const;
  void setStiffness(float stiffness);
  float getDamping() const;
  void setDamping(float damping);

 protected:
  bool createConstraints() override;
  Vec2 anchor1_, anchor2_;
  float stiffness_ = 0, damping_ = 0;
};

// Lets an anchor on body b slide along a line segment fixed to body a.
class PhysicsJointGroove : public PhysicsJoint {
 public:
  static PhysicsJointGroove* construct(PhysicsBody* a, PhysicsBody* b, const Vec2& grooveA,
                                       const Vec2& grooveB, const Vec2& anchor2);
  Vec2 getGrooveA() const;
  void setGrooveA(const Vec2& groove);
  Vec2 getGrooveB() const;
  void setGrooveB(const Vec2& groove);
  Vec2 getAnchor2() const;
  void setAnchor2(const Vec2& anchor);

 protected:
  bool createConstraints() override;
  Vec2 grooveA_, grooveB_, anchor2_;
};

// A spring on the relative angle of the bodies, with its rest angle measured when the constraint
// is made.
class PhysicsJointRotarySpring : public PhysicsJoint {
 public:
  static PhysicsJointRotarySpring* construct(PhysicsBody* a, PhysicsBody* b, float stiffness,
                                             float damping);
  float getRestAngle() const;
  void setRestAngle(float angle);
  float getStiffness() const;
  void setStiffness(float stiffness);
  float getDamping() const;
  void setDamping(float damping);

 protected:
  bool createConstraints() override;
  float stiffness_ = 0, damping_ = 0;
};

// Keeps the relative angle within a range in radians; the form without limits uses 0 for both.
class PhysicsJointRotaryLimit : public PhysicsJoint {
 public:
  static PhysicsJointRotaryLimit* construct(PhysicsBody* a, PhysicsBody* b, float min, float max);
  static PhysicsJointRotaryLimit* construct(PhysicsBody* a, PhysicsBody* b);
  float getMin() const;
  void setMin(float min);
  float getMax() const;
  void setMax(float max);

 protected:
  bool createConstraints() override;
  float min_ = 0, max_ = 0;
};

// Lets the bodies turn against each other one way only, in clicks, like a socket wrench.
class PhysicsJointRatchet : public PhysicsJoint {
 public:
  static PhysicsJointRatchet* construct(PhysicsBody* a, PhysicsBody* b, float phase,
                                        float ratchet);
  float getAngle() const;
  // Has an effect only once the constraint exists.
  void setAngle(float angle);
  float getPhase() const;
  void setPhase(float phase);
  float getRatchet() const;
  void setRatchet(float ratchet);

 protected:
  bool createConstraints() override;
  float phase_ = 0, ratchet_ = 0;
};

// Couples the angles of the bodies at a constant ratio, offset by the phase.
class PhysicsJointGear : public PhysicsJoint {
 public:
  static PhysicsJointGear* construct(PhysicsBody* a, PhysicsBody* b, float phase, float ratio);
  float getPhase() const;
  void setPhase(float phase);
  float getRatio() const;
  void setRatio(float ratio);

 protected:
  bool createConstraints() override;
  float phase_ = 0, ratio_ = 0;
};

// Drives the bodies to a constant relative spin; a finite max force makes a motor that can stall.
class PhysicsJointMotor : public PhysicsJoint {
 public:
  static PhysicsJointMotor* construct(PhysicsBody* a, PhysicsBody* b, float rate);
  float getRate() const;
  void setRate(float rate);

 protected:
  bool createConstraints() override;
  float rate_ = 0;
};

}  // namespace ge
