#pragma once
#include "engine/3d/AABB.h"
#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

/// Response settings shared by the colliders. A collision moves the particle back when it
/// already stands on the forbidden side, runs the kind's response, damps the rotation
/// speeds and sets the particle's Collided flag.
class PSBaseCollider : public PSAffector {
 public:
  enum IntersectionType : int { IntersectionPoint = 0, IntersectionBox = 1 };
  enum CollisionType : int { CollisionNone = 0, CollisionBounce = 1, CollisionFlow = 2 };

  void beforeUpdate(float dt) override;
  void copySettingsTo(PSAffector* target) const override;

  float getFriction() const { return friction; }
  void setFriction(float f) { friction = f; }
  float getBouncyness() const { return bouncyness; }
  void setBouncyness(float b) { bouncyness = b; }
  IntersectionType getIntersection() const { return intersection; }
  void setIntersection(const IntersectionType& t) { intersection = t; }
  CollisionType getCollisionType() const { return collisionType; }
  void setCollisionType(const CollisionType& t) { collisionType = t; }
  static void buildAlignedBox(AABB& box, const Vec3& centre, float width, float height, float depth);
  void applyRotationFriction(PSParticle3D* particle);

  float friction = 0.0f;
  float bouncyness = 1.0f;
  IntersectionType intersection = IntersectionPoint;
  CollisionType collisionType = CollisionBounce;
  float stepScale = 1.0f;

 protected:
  /// Rotation friction and the Collided flag, after the kind's response.
  void finishCollision(PSParticle3D* particle);
};

/// An axis-aligned box that keeps particles outside (or, inner, inside).
class PSBoxCollider : public PSBaseCollider {
 public:
  static PSBoxCollider* create();
  void beforeUpdate(float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  /// A collision draws a random number (the rotation friction).
  PSParticleReach particleReach() const override {
    return psKindReach<PSBoxCollider>(this, PSParticleReach::OwnDrawingRandom);
  }
  void copySettingsTo(PSAffector* target) const override;
  float getWidth() const { return width; }
  void setWidth(float w) { width = w; }
  float getHeight() const { return height; }
  void setHeight(float h) { height = h; }
  float getDepth() const { return depth; }
  void setDepth(float d) { depth = d; }
  bool isInnerCollision() const { return innerCollision; }
  void setInnerCollision(bool on) { innerCollision = on; }

  float width = 100.0f;
  float height = 100.0f;
  float depth = 100.0f;
  float faceBounds[6] = {0, 0, 0, 0, 0, 0};
  AABB worldBox;
  Vec3 nextPosition;
  bool innerCollision = false;

 private:
  bool forbidden(const PSParticle3D* particle, const Vec3& at) const;
  void respondToCollision(PSParticle3D* particle);
};

/// A sphere that keeps particles outside (or, inner, inside).
class PSSphereCollider : public PSBaseCollider {
 public:
  static PSSphereCollider* create();
  void beforeUpdate(float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  /// A collision draws a random number (the rotation friction).
  PSParticleReach particleReach() const override {
    return psKindReach<PSSphereCollider>(this, PSParticleReach::OwnDrawingRandom);
  }
  void copySettingsTo(PSAffector* target) const override;
  float getRadius() const { return radius; }
  void setRadius(float r) { radius = r; }
  bool isInnerCollision() const { return innerCollision; }
  void setInnerCollision(bool on) { innerCollision = on; }
  float effectiveRadius() const;

  float radius = 100.0f;
  Vec3 nextPosition;
  bool innerCollision = false;

 private:
  void respondToCollision(PSParticle3D* particle, Vec3 offset, float length);
};

/// normal . p + d.
struct PSColliderPlane {
  void setFromNormalAndPoint(const Vec3& n, const Vec3& p) { normal = n; d = -n.dot(p); }
  float signedDistance(const Vec3& p) const { return normal.dot(p) + d; }
  Vec3 normal;
  float d = 0.0f;
};

/// A plane that keeps particles on the side its normal points to. The normal is kept at
/// unit length; a zero normal collides with nothing.
class PSPlaneCollider : public PSBaseCollider {
 public:
  static PSPlaneCollider* create();
  void onRescaled(const Vec3& scale) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  void processParticles(PSParticle3D* const* particles, size_t count, float dt,
                        bool firstActiveParticle) override;
  /// A collision draws a random number (the rotation friction).
  PSParticleReach particleReach() const override {
    return psKindReach<PSPlaneCollider>(this, PSParticleReach::OwnDrawingRandom);
  }
  void copySettingsTo(PSAffector* target) const override;
  Vec3 getNormal() const { return normal; }
  void setNormal(const Vec3& n);

  Vec3 normal;
  Vec3 nextPosition;
  PSColliderPlane plane;

 private:
  void respondToCollision(PSParticle3D* particle, float dt);
};

/// Settings of particle-against-particle collisions; changes no particle in the pass.
class PSParticle3DInterParticleCollider : public PSBaseCollider {
 public:
  enum InterParticleResponse : int { ResponseAverageVelocity = 0, ResponseAngleBasedVelocity = 1 };
  static PSParticle3DInterParticleCollider* create();
  void copySettingsTo(PSAffector* target) const override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSParticle3DInterParticleCollider>(this, PSParticleReach::Own);
  }
  float getAdjustment() const { return adjustment; }
  void setAdjustment(float a) { adjustment = a; }
  InterParticleResponse getCollisionResponse() const { return collisionResponse; }
  void setCollisionResponse(InterParticleResponse r) { collisionResponse = r; }
  /// Responds to a touching pair; false when they do not touch.
  bool collidePair(PSParticle3D* a, PSParticle3D* b);

  float adjustment = 1.0f;
  InterParticleResponse collisionResponse = ResponseAverageVelocity;
};

/// Registers "BoxCollider", "SphereCollider", "PlaneCollider", "InterParticleCollider".
void psRegisterColliders(PSAffectorManager* manager);

}  // namespace ge
