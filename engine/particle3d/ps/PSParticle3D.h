#pragma once
#include <vector>

#include "engine/particle3d/ParticleSystem3D.h"

namespace ge {

class PSBehaviour;
class PSEmitter;

/// A particle of the scripted system: the base particle plus what emitters, affectors,
/// observers, behaviours and renderers read and write. Created once when a system fills
/// its pools and recycled afterwards. Releases its behaviour clones; the carried object
/// (emittedObject) is released by the owning system.
class alignas(64) PSParticle3D : public Particle3D {
 public:
  enum ParticleType : int { Visual = 0, System = 1, Emitter = 2 };
  enum EventFlag : unsigned int { Expired = 1, Emitted = 2, Collided = 4 };

  PSParticle3D() = default;
  ~PSParticle3D() override;

  /// emissionVelocity x |direction| / emissionScaledDirectionLength (no division by 0).
  float computeVelocity() const;
  /// Non-zero arguments replace the dimension; the radius follows the largest one.
  void setOwnDimensions(float newWidth, float newHeight, float newDepth);
  void computeRadius();
  void initForEmission();
  void initForExpiration(float dt);
  /// Life fraction, then each behaviour.
  void process(float dt) {
    lifeFraction = totalTimeToLive != 0.0f ? (totalTimeToLive - timeToLive) / totalTimeToLive : 1.0f;
    if (!behaviours.empty()) updateBehaviours(dt);
  }
  void copyBehaviours(const std::vector<PSBehaviour*>& templates);
  void updateBehaviours(float dt);

  bool hasEventFlags(unsigned int flags) const { return (eventFlags & flags) != 0; }
  void addEventFlags(unsigned int flags) { eventFlags |= flags; }

  // What every frame touches comes first, next to the base fields: with the object on a
  // 64-byte boundary the frame's walk reads three cache lines of it, the quad renderer one.
  Vec3 direction;
  float timeToLive = 10.0f;
  float totalTimeToLive = 10.0f;
  float lifeFraction = 0.0f;
  unsigned int eventFlags = 0;
  int particleType = Visual;
  PSEmitter* owningEmitter = nullptr;
  Ref* emittedObject = nullptr;
  bool frozen = false;
  bool hasOwnDimensions = false;
  bool textureFrameAscending = true;
  std::vector<PSBehaviour*> behaviours;
  Vec3 previousPosition;
  float emissionVelocity = 0.0f;
  float emissionScaledDirectionLength = 0.0f;
  float mass = 1.0f;
  float radius = 0.87f;

  Ref* visualData = nullptr;
  Vec3 emissionPosition;
  Vec3 emissionDirection;
  float emissionDirectionLength = 0.0f;
  Vec3 geometryRotationAxis{0.0f, 0.0f, 1.0f};
  alignas(16) Vec4 emissionColor{1.0f, 1.0f, 1.0f, 1.0f};
  float textureRotationSpeed = 0.0f;
  Quaternion emissionOrientation;
  float geometryRotationSpeed = 0.0f;
  float textureFrameInterval = 0.1f;
  float textureFrameTimer = 0.0f;
  unsigned short textureFrame = 0;
  float textureRotation = 0.0f;
};

/// Hears of every particle a system emits or expires, and of the system's end. Systems do
/// not own listeners.
class PSListener {
 public:
  PSListener() = default;
  virtual ~PSListener() = default;
  virtual void particleEmitted(ParticleSystem3D* system, PSParticle3D* particle) = 0;
  virtual void particleExpired(ParticleSystem3D* system, PSParticle3D* particle) = 0;
  /// The system is going away; it will not call the listener again.
  virtual void systemDestroyed(ParticleSystem3D* /*system*/) {}
};

}  // namespace ge
