/*
 * Declares an emitter that does the whole simulation but leaves drawing to subclasses: update
 * hands each surviving particle to updateQuadWithParticle, then calls postStep if the system is
 * visible and not batched. Settings such as speed, life and colours are read when a particle is
 * born, so changing them shapes later births and leaves live particles alone. Live records fill
 * the front of one array, and capacity, allocated size and live count are tracked as separate
 * numbers.
 */
#pragma once
#include <cstdint>
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/base/Value.h"
#include "engine/math/Color.h"
#include "engine/math/Vec2.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class ParticleBatchNode;
class Texture2D;

/// Emits, moves, colours and retires a bounded population of 2D particles; a subclass turns
/// them into geometry (updateQuadWithParticle, postStep). Random draws come from rand().
/// Main thread only.
class ParticleSystem : public Node, public TextureProtocol {
 public:
  // The numbers are those of emitterType in a description.
  enum class Mode { GRAVITY = 0, RADIUS = 1 };
  // When the emitter moves, FREE leaves born particles in place in the world, RELATIVE in the
  // parent's space, and GROUPED carries them along.
  enum class PositionType { FREE = 0, RELATIVE = 1, GROUPED = 2 };
  // As a duration, it means that emission does not end by itself.
  static constexpr int DURATION_INFINITY = -1;
  static constexpr int START_SIZE_EQUAL_TO_END_SIZE = -1;
  static constexpr int START_RADIUS_EQUAL_TO_END_RADIUS = -1;
  /// Largest embedded texture image, after inflating.
  static constexpr size_t kMaxEmbeddedImageBytes = size_t(64) << 20;

  // Has to stay a plain record: the array is cleared with calloc and memset, moved by realloc and
  // compacted by assignment, so a member that owns memory would break.
  struct Particle {
    Vec2 pos;
    // Emitter position at birth, in world space for FREE and parent space for RELATIVE; not used
    // for GROUPED.
    Vec2 startPos;
    Color4F color;
    Color4F deltaColor;
    float size;
    float deltaSize;
    float rotation;
    float deltaRotation;
    // Seconds left; the record is retired at the step that brings it to 0 or below.
    float timeToLive;
    // Quad slot inside the system's range, counted from 0. The batch's quad is _atlasIndex plus
    // this: 200 + 3 = 203.
    unsigned int atlasIndex;
    struct {
      Vec2 dir;
      float radialAccel;
      float tangentialAccel;
    } modeA;
    struct {
      float angle;
      // Holds radians per second.
      float degreesPerSecond;
      float radius;
      float deltaRadius;
    } modeB;
  };

  /// @return the system autoreleased, or null when the description cannot be used.
  static ParticleSystem* create(const std::string& plistFile);
  static ParticleSystem* createWithTotalParticles(int numberOfParticles);

  ~ParticleSystem() override;

  void onEnter() override;
  void onExit() override;
  void update(float dt) override;
  void setOpacityModifyRGB(bool opacityModifyRGB) override { _opacityModifyRGB = opacityModifyRGB; }
  bool isOpacityModifyRGB() const override { return _opacityModifyRGB; }
  bool init() override;
  void setScaleX(float newScaleX) override { Node::setScaleX(newScaleX); }
  void setScaleY(float newScaleY) override { Node::setScaleY(newScaleY); }
  void setScale(float s) override { Node::setScale(s); }
  void setRotation(float newRotation) override { Node::setRotation(newRotation); }

  // Called for each particle that survives a step. newPosition is in node space, or in the batch's
  // space when batched.
  virtual void updateQuadWithParticle(Particle* particle, const Vec2& newPosition) {}
  virtual void postStep() {}
  // Refreshes the quads without moving anything. As a normal update with dt 0, it also retires
  // particles whose time is already 0.
  virtual void updateWithNoTime() { update(0.0f); }
  virtual bool isAutoRemoveOnFinish() const { return _isAutoRemoveOnFinish; }
  virtual void setAutoRemoveOnFinish(bool value) { _isAutoRemoveOnFinish = value; }
  virtual const Vec2& getGravity() { return _modeA.gravity; }
  // Acts on live particles at the next step, unlike speed and the radial and tangential
  // accelerations, which are fixed for a particle at birth.
  virtual void setGravity(const Vec2& g) { _modeA.gravity = g; }
  virtual float getSpeed() const { return _modeA.speed; }
  virtual void setSpeed(float v) { _modeA.speed = v; }
  virtual float getSpeedVar() const { return _modeA.speedVar; }
  virtual void setSpeedVar(float v) { _modeA.speedVar = v; }
  virtual float getTangentialAccel() const { return _modeA.tangentialAccel; }
  virtual void setTangentialAccel(float v) { _modeA.tangentialAccel = v; }
  virtual float getTangentialAccelVar() const { return _modeA.tangentialAccelVar; }
  virtual void setTangentialAccelVar(float v) { _modeA.tangentialAccelVar = v; }
  virtual float getRadialAccel() const { return _modeA.radialAccel; }
  virtual void setRadialAccel(float v) { _modeA.radialAccel = v; }
  virtual float getRadialAccelVar() const { return _modeA.radialAccelVar; }
  virtual void setRadialAccelVar(float v) { _modeA.radialAccelVar = v; }
  virtual bool getRotationIsDir() const { return _modeA.rotationIsDir; }
  virtual void setRotationIsDir(bool v) { _modeA.rotationIsDir = v; }
  virtual float getStartRadius() const { return _modeB.startRadius; }
  virtual void setStartRadius(float v) { _modeB.startRadius = v; }
  virtual float getStartRadiusVar() const { return _modeB.startRadiusVar; }
  virtual void setStartRadiusVar(float v) { _modeB.startRadiusVar = v; }
  virtual float getEndRadius() const { return _modeB.endRadius; }
  virtual void setEndRadius(float v) { _modeB.endRadius = v; }
  virtual float getEndRadiusVar() const { return _modeB.endRadiusVar; }
  virtual void setEndRadiusVar(float v) { _modeB.endRadiusVar = v; }
  virtual float getRotatePerSecond() const { return _modeB.rotatePerSecond; }
  virtual void setRotatePerSecond(float v) { _modeB.rotatePerSecond = v; }
  virtual float getRotatePerSecondVar() const { return _modeB.rotatePerSecondVar; }
  virtual void setRotatePerSecondVar(float v) { _modeB.rotatePerSecondVar = v; }
  virtual bool isActive() const { return _isActive; }
  virtual bool isBlendAdditive() const;
  virtual void setBlendAdditive(bool value);
  virtual ParticleBatchNode* getBatchNode() const { return _batchNode; }
  // Keeps a plain pointer, so it has to be cleared before the batch node goes away.
  virtual void setBatchNode(ParticleBatchNode* batchNode);
  virtual int getTotalParticles() const { return _totalParticles; }
  /// Stores the capacity. The record array grows to it when it is larger than the records
  /// allocated (new records zeroed, live ones kept); when that allocation fails nothing
  /// changes.
  virtual void setTotalParticles(int totalParticles);
  Texture2D* getTexture() const override { return _texture; }
  void setTexture(Texture2D* texture) override;
  void setBlendFunc(const BlendFunc& blendFunc) override;
  const BlendFunc& getBlendFunc() const override { return _blendFunc; }
  virtual bool initWithTotalParticles(int numberOfParticles);
  virtual void updateBlendFunc();

  bool initWithFile(const std::string& plistFile);
  bool initWithDictionary(const ValueMap& dictionary);
  /// @param dirname folder of the description, ending in '/', or empty.
  bool initWithDictionary(const ValueMap& dictionary, const std::string& dirname);

  bool addParticle();
  void initParticle(Particle* particle);
  void stopSystem();
  void resetSystem();
  /// Also full above the capacity: one lowered below the live count, or negative.
  bool isFull() const { return _particleCount >= _totalParticles; }

  // Plain accessors.
  int getParticleCount() const { return _particleCount; }
  float getDuration() const { return _duration; }
  void setDuration(float v) { _duration = v; }
  const Vec2& getSourcePosition() const { return _sourcePosition; }
  // Offset of births from the node's origin, separate from the node's own position.
  void setSourcePosition(const Vec2& v) { _sourcePosition = v; }
  const Vec2& getPosVar() const { return _posVar; }
  void setPosVar(const Vec2& v) { _posVar = v; }
  float getLife() const { return _life; }
  void setLife(float v) { _life = v; }
  float getLifeVar() const { return _lifeVar; }
  void setLifeVar(float v) { _lifeVar = v; }
  float getAngle() const { return _angle; }
  void setAngle(float v) { _angle = v; }
  float getAngleVar() const { return _angleVar; }
  void setAngleVar(float v) { _angleVar = v; }
  Mode getEmitterMode() const { return static_cast<Mode>(_emitterMode); }
  // Change it while no particle is alive: update follows the current mode, but a particle's values
  // were filled for the mode at its birth.
  void setEmitterMode(Mode mode) { _emitterMode = static_cast<int32_t>(mode); }
  float getStartSize() const { return _startSize; }
  void setStartSize(float v) { _startSize = v; }
  float getStartSizeVar() const { return _startSizeVar; }
  void setStartSizeVar(float v) { _startSizeVar = v; }
  float getEndSize() const { return _endSize; }
  void setEndSize(float v) { _endSize = v; }
  float getEndSizeVar() const { return _endSizeVar; }
  void setEndSizeVar(float v) { _endSizeVar = v; }
  const Color4F& getStartColor() const { return _startColor; }
  void setStartColor(const Color4F& v) { _startColor = v; }
  const Color4F& getStartColorVar() const { return _startColorVar; }
  void setStartColorVar(const Color4F& v) { _startColorVar = v; }
  const Color4F& getEndColor() const { return _endColor; }
  void setEndColor(const Color4F& v) { _endColor = v; }
  const Color4F& getEndColorVar() const { return _endColorVar; }
  void setEndColorVar(const Color4F& v) { _endColorVar = v; }
  float getStartSpin() const { return _startSpin; }
  void setStartSpin(float v) { _startSpin = v; }
  float getStartSpinVar() const { return _startSpinVar; }
  void setStartSpinVar(float v) { _startSpinVar = v; }
  float getEndSpin() const { return _endSpin; }
  void setEndSpin(float v) { _endSpin = v; }
  float getEndSpinVar() const { return _endSpinVar; }
  void setEndSpinVar(float v) { _endSpinVar = v; }
  float getEmissionRate() const { return _emissionRate; }
  // Stays as set when capacity or life change. At 0, births and the duration clock both stop.
  void setEmissionRate(float v) { _emissionRate = v; }
  PositionType getPositionType() const { return static_cast<PositionType>(_positionType); }
  void setPositionType(PositionType t) { _positionType = static_cast<int32_t>(t); }
  float getElapsed() const { return _elapsed; }
  const std::string& getConfigName() const { return _configName; }
  int getYCoordFlipped() const { return _yCoordFlipped; }
  void setYCoordFlipped(int v) { _yCoordFlipped = v; }
  int getAtlasIndex() const { return _atlasIndex; }
  void setAtlasIndex(int index) { _atlasIndex = index; }
  /// The live records (the first getParticleCount of them).
  const Particle* getParticles() const { return _particles; }

 protected:
  ParticleSystem();

  bool _isAutoRemoveOnFinish = false;
  std::string _plistFile;
  float _elapsed = 0.0f;
  // Settings for GRAVITY: speed acts along _angle, radial acceleration away from the node's origin
  // and tangential acceleration at right angles to that.
  struct {
    Vec2 gravity;
    float speed = 0, speedVar = 0;
    float tangentialAccel = 0, tangentialAccelVar = 0;
    float radialAccel = 0, radialAccelVar = 0;
    bool rotationIsDir = false;
  } _modeA;
  // Settings for RADIUS. An endRadius of -1 keeps the radius a particle was born with.
  struct {
    float startRadius = 0, startRadiusVar = 0;
    float endRadius = 0, endRadiusVar = 0;
    float rotatePerSecond = 0, rotatePerSecondVar = 0;
  } _modeB;
  // Owned and allocated with the C allocator; entries from _particleCount on are dead.
  Particle* _particles = nullptr;
  std::string _configName;
  // Seconds saved up towards the next birth.
  float _emitCounter = 0.0f;
  // Loop position shared by update and resetSystem. After a death update leaves it in place, to
  // step the record moved there.
  int32_t _particleIdx = 0;
  ParticleBatchNode* _batchNode = nullptr;
  // First quad of this system's range in the batch's atlas.
  int32_t _atlasIndex = 0;
  // Records counted as available in _particles. Lowering the capacity leaves it alone, so raising
  // the capacity again within this size needs no allocation.
  int32_t _allocatedParticles = 0;
  bool _isActive = true;
  int32_t _particleCount = 0;
  // Seconds of emission, or -1 for no end.
  float _duration = 0.0f;
  Vec2 _sourcePosition;
  Vec2 _posVar;
  float _life = 0, _lifeVar = 0;
  float _angle = 0, _angleVar = 0;
  int32_t _emitterMode = 0;
  float _startSize = 0, _startSizeVar = 0;
  // An _endSize of -1 keeps the birth size, and the variance is then ignored.
  float _endSize = 0, _endSizeVar = 0;
  Color4F _startColor{0, 0, 0, 0}, _startColorVar{0, 0, 0, 0};
  Color4F _endColor{0, 0, 0, 0}, _endColorVar{0, 0, 0, 0};
  float _startSpin = 0, _startSpinVar = 0;
  float _endSpin = 0, _endSpinVar = 0;
  float _emissionRate = 0.0f;
  // Capacity, the limit for births. After being lowered it can be below _particleCount; the
  // surplus particles then live out their time.
  int32_t _totalParticles = 0;
  Texture2D* _texture = nullptr;
  BlendFunc _blendFunc;
  // Set by updateBlendFunc when a premultiplied texture meets the default blend pair.
  bool _opacityModifyRGB = false;
  int32_t _yCoordFlipped = 1;
  int32_t _positionType = 0;
};

}  // namespace ge
