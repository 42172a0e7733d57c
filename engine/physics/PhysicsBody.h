/*
 * Declares the body that links a node, its shapes and joints, and one Chipmunk body. Callers build
 * it through the static create functions, since the constructor is protected and init has to
 * follow it. Mass, moment and the switches live in fields here, so the getters report what was
 * asked for even while Chipmunk runs the body as static or kinematic. Position and rotation pass
 * through offsets on the way in and out.
 */
#pragma once
#include <vector>

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "engine/physics/PhysicsShape.h"

// Forward declarations are enough here: cpBody is used by pointer and cpVect only as a return
// type, so includers do not need Chipmunk's headers.
struct cpBody;
struct cpVect;

namespace ge {

class Node;
class PhysicsJoint;
class PhysicsWorld;

extern const PhysicsMaterial PHYSICSBODY_MATERIAL_DEFAULT;

/// A 2D rigid body: one Chipmunk body with its shapes and joints, following a node.
/// Engine rotations are degrees clockwise; the position is the node's content centre.
class PhysicsBody : public Ref {
 public:
  // Stand in while no shape or caller has supplied a value; the first real amount replaces them.
  static constexpr float kDefaultMass = 1.0f;
  static constexpr float kDefaultMoment = 200.0f;

  static PhysicsBody* create();
  static PhysicsBody* create(float mass);
  static PhysicsBody* create(float mass, float moment);
  static PhysicsBody* createCircle(float radius,
                                   const PhysicsMaterial& material = PHYSICSBODY_MATERIAL_DEFAULT,
                                   const Vec2& offset = Vec2::ZERO);
  static PhysicsBody* createBox(const Size& size,
                                const PhysicsMaterial& material = PHYSICSBODY_MATERIAL_DEFAULT,
                                const Vec2& offset = Vec2::ZERO);
  static PhysicsBody* createPolygon(const Vec2* points, int count,
                                    const PhysicsMaterial& material = PHYSICSBODY_MATERIAL_DEFAULT,
                                    const Vec2& offset = Vec2::ZERO);
  // The border is passed on to the edge shape; the body itself starts static, as with the other
  // edge variants.
  static PhysicsBody* createEdgeSegment(const Vec2& a, const Vec2& b,
                                        const PhysicsMaterial& material = PHYSICSBODY_MATERIAL_DEFAULT,
                                        float border = 1);
  static PhysicsBody* createEdgeBox(const Size& size,
                                    const PhysicsMaterial& material = PHYSICSBODY_MATERIAL_DEFAULT,
                                    float border = 1, const Vec2& offset = Vec2::ZERO);
  static PhysicsBody* createEdgePolygon(const Vec2* points, int count,
                                        const PhysicsMaterial& material = PHYSICSBODY_MATERIAL_DEFAULT,
                                        float border = 1);
  static PhysicsBody* createEdgeChain(const Vec2* points, int count,
                                      const PhysicsMaterial& material = PHYSICSBODY_MATERIAL_DEFAULT,
                                      float border = 1);
  // Deletes the attached joints too, so pointers to them must not be used afterwards.
  ~PhysicsBody() override;

  // Returns the shape, also when it was attached before, or null for null. Pass false to leave
  // mass, moment, area and density unchanged, and then pass false on removal as well so that the
  // totals still match.
  virtual PhysicsShape* addShape(PhysicsShape* shape, bool addMassAndMoment = true);
  void removeShape(PhysicsShape* shape, bool reduceMassAndMoment = true);
  void removeShape(int tag, bool reduceMassAndMoment = true);
  void removeAllShapes(bool reduceMassAndMoment = true);
  // A live view: adding or removing shapes while iterating over it changes the list underfoot.
  const Vector<PhysicsShape*>& getShapes() const { return shapes_; }
  PhysicsShape* getShape(int tag) const;

  /// Forces, impulses and offsets are world-space vectors; an offset is measured from the
  /// centre of gravity. Forces last until resetForces.
  virtual void applyForce(const Vec2& force) { applyForce(force, Vec2::ZERO); }
  virtual void applyForce(const Vec2& force, const Vec2& offset);
  virtual void resetForces();
  virtual void applyImpulse(const Vec2& impulse) { applyImpulse(impulse, Vec2::ZERO); }
  virtual void applyImpulse(const Vec2& impulse, const Vec2& offset);
  /// Replaces the body's torque.
  virtual void applyTorque(float torque);
  // Ignored while the body is not dynamic, as is setAngularVelocity.
  virtual void setVelocity(const Vec2& velocity);
  virtual Vec2 getVelocity();
  virtual void setAngularVelocity(float velocity);
  virtual Vec2 getVelocityAtLocalPoint(const Vec2& point);
  virtual Vec2 getVelocityAtWorldPoint(const Vec2& point);
  virtual float getAngularVelocity();
  // Limits the length of the velocity, not each axis. PHYSICS_INFINITY, the initial value, means
  // no limit.
  virtual void setVelocityLimit(float limit);
  virtual float getVelocityLimit() const { return velocityLimit_; }
  virtual void setAngularVelocityLimit(float limit);
  virtual float getAngularVelocityLimit() const { return angularVelocityLimit_; }

  Vec2 local2World(const Vec2& point) const;
  Vec2 world2Local(const Vec2& point) const;

  // Values of 0 or less are ignored. Replaces the total, including what the shapes brought in.
  void setMass(float mass);
  float getMass() const { return mass_; }
  // May be negative; a total that would not stay positive returns to kDefaultMass.
  void addMass(float mass);
  /// Ignored for values of 0 or less.
  void setMoment(float moment);
  float getMoment() const { return moment_; }
  void addMoment(float moment);
  // Sums only those shapes that were added together with their mass.
  float getArea() const { return area_; }
  float getDensity() const { return density_; }

  void setDynamic(bool dynamic);
  // Reports the switch, not Chipmunk's type: a body with infinite mass still answers true.
  bool isDynamic() const { return dynamic_; }
  void setRotationEnable(bool enable);
  bool isRotationEnabled() const { return rotationEnabled_; }
  void setGravityEnable(bool enable);
  bool isGravityEnabled() const { return gravityEnabled_; }
  void setEnable(bool enable);
  bool isEnabled() const { return enabled_; }
  bool isResting() const;
  // Works only on a dynamic body inside a space; elsewhere the call has no effect.
  void setResting(bool rest) const;
  void removeFromWorld();

  void setCategoryBitmask(int mask);
  void setCollisionBitmask(int mask);
  void setContactTestBitmask(int mask);
  void setGroup(int group);
  // The four getters read the first shape; without shapes, category and collision give all bits
  // set, contact test and group give 0.
  int getCategoryBitmask() const;
  int getCollisionBitmask() const;
  int getContactTestBitmask() const;
  int getGroup() const;

  void setLinearDamping(float damping);
  float getLinearDamping() const { return linearDamping_; }
  void setAngularDamping(float damping);
  float getAngularDamping() const { return angularDamping_; }
  int getTag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

  // Node side.
  virtual void setPosition(const Vec2& position);
  // Not const because it refreshes latestPosition_, which the returned reference points to.
  const Vec2& getPosition();
  virtual void setRotation(float degrees);
  float getRotation();
  virtual void setScale(float scaleX, float scaleY);
  // Shifts the Chipmunk body against the reported position, which itself stays the same.
  void setPositionOffset(const Vec2& offset);
  const Vec2& getPositionOffset() const { return positionOffset_; }
  void setRotationOffset(float degrees);
  float getRotationOffset() const { return rotationOffset_; }
  const Vec2& getRecordedPosition() const { return recordedPosition_; }
  // Changes the record alone and does not move the Chipmunk body.
  void setRecordedPosition(const Vec2& position) { recordedPosition_ = position; }
  /// Damping after a Chipmunk step of dt.
  void update(float dt);

  Node* getNode() const { return node_; }
  void setNode(Node* node) { node_ = node; }
  PhysicsWorld* getWorld() const { return world_; }
  // Only stores the pointer; it neither adds the body to the world nor removes it.
  void setWorld(PhysicsWorld* world) { world_ = world; }
  // Open to changes from outside. A joint belongs in the lists of both its bodies, and the
  // destructor deletes whatever it finds here.
  std::vector<PhysicsJoint*>& getJoints() { return joints_; }
  cpBody* getCpBody() const { return cpBody_; }

 protected:
  PhysicsBody();
  bool init();
  static PhysicsBody* withShape(PhysicsShape* shape, bool dynamic);
  void updateVelocityFunc();
  cpVect worldPointAt(const Vec2& offset) const;

  // A plain pointer that is not retained here.
  Node* node_ = nullptr;
  std::vector<PhysicsJoint*> joints_;
  Vector<PhysicsShape*> shapes_;
  PhysicsWorld* world_ = nullptr;
  cpBody* cpBody_ = nullptr;
  // The requested state, which decides whether setters reach Chipmunk at all.
  bool dynamic_ = true;
  bool enabled_ = true;
  bool rotationEnabled_ = true;
  bool gravityEnabled_ = true;
  // True while mass_ is only the placeholder; momentDefault_ does the same for moment_.
  bool massDefault_ = true;
  bool momentDefault_ = true;
  float mass_ = kDefaultMass;
  float area_ = 0;
  float density_ = 0;
  // The real moment, kept even while Chipmunk has an infinite one because rotation is off.
  float moment_ = kDefaultMoment;
  bool dampingEnabled_ = false;
  float linearDamping_ = 0;
  float angularDamping_ = 0;
  int tag_ = 0;
  // True until the first setPosition; meanwhile the node supplies the position.
  bool positionInitDirty_ = true;
  // The position last given from the engine side, without the offset.
  Vec2 recordedPosition_;
  Vec2 latestPosition_;
  Vec2 positionOffset_;
  float rotationOffset_ = 0;
  float recordedRotation_ = 0;
  // The Chipmunk angle that belongs to recordedRotation_. It is a double so that it can be
  // compared exactly with what Chipmunk returns.
  double recordedAngle_ = 0;
  float velocityLimit_ = PHYSICS_INFINITY;
  float angularVelocityLimit_ = PHYSICS_INFINITY;
};

}  // namespace ge
