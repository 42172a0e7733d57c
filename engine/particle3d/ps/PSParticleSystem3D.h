#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/particle3d/ParticleSystem3D.h"
#include "engine/particle3d/ps/PSParticle3D.h"

namespace ge {

class PSAffector;
class PSBehaviour;
class PSEmitter;
class PSObserver;
class PSRender;

/// The script-driven particle system. One class plays two roles: the top-level system
/// loaded from a script, and each of its techniques (children of the top-level node) with
/// emitters, affectors, observers, behaviour templates, one renderer, a visual pool and
/// pools of carried emitters and systems. Run-state operations forward to the child
/// techniques. Pools are filled once, at the first frame's preparation. Main thread only.
class PSParticleSystem3D : public ParticleSystem3D {
 public:
  static PSParticleSystem3D* create();
  static PSParticleSystem3D* create(const std::string& filePath);
  static PSParticleSystem3D* create(const std::string& filePath, const std::string& materialPath);

  bool initWithFilePath(const std::string& filePath);
  bool initWithFilePathAndMaterialPath(const std::string& filePath, const std::string& materialPath);
  bool initSystem(const std::string& fullPath);
  /// The materials folder of a script's full path: its folder's parent + "materials".
  static std::string materialFolderFor(const std::string& fullPath);

  // Node and base-system overrides.
  void update(float dt) override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void startParticleSystem() override;
  void stopParticleSystem() override;
  void pauseParticleSystem() override;
  void resumeParticleSystem() override;
  int getAliveParticleCount() const override;

  virtual PSParticleSystem3D* clone();
  virtual void copyAttributesTo(PSParticleSystem3D* target);

  // Frame steps.
  void advanceFrame(float dt);
  void ensurePrepared();
  void computeRotationOffset();
  void runEmitters(float dt);
  void executeEmission(PSEmitter* emitter, unsigned short count, float dt);
  void emitIntoPool(ParticlePool& pool, PSEmitter* emitter, unsigned short count, float dt);
  void preUpdate(float dt);
  void processParticles(float dt);
  void processParticlePool(ParticlePool& pool, bool& firstActiveParticle, bool& firstParticle,
                           float dt);
  void expireParticle(PSParticle3D* particle, float dt);
  void processMotion(PSParticle3D* particle, const Vec3& scale, float dt);
  void postUpdate(float dt);
  void notifyRescaled(const Vec3& scale);

  void haltParticleSystem();
  void unprepare();
  void clearAllParticles();

  // Components.
  void addEmitter(PSEmitter* emitter);
  PSEmitter* getEmitter(const std::string& name) const;
  void removeAllEmitters();
  const std::vector<PSEmitter*>& getEmitters() const { return emitters_; }
  PSAffector* getAffector(const std::string& name) const;
  void addObserver(PSObserver* observer);
  PSObserver* getObserver(const std::string& name) const;
  void removeAllObservers();
  const std::vector<PSObserver*>& getObservers() const { return observers_; }
  void addBehaviourTemplate(PSBehaviour* behaviour);
  void removeAllBehaviourTemplates();
  const std::vector<PSBehaviour*>& getBehaviourTemplates() const { return behaviourTemplates_; }
  void addListener(PSListener* listener);
  void removeListener(PSListener* listener);
  void removeAllListeners() { listeners_.clear(); }
  void notifyListenersEmitted(PSParticle3D* particle);
  const std::vector<PSListener*>& getListeners() const { return listeners_; }
  PSRender* getPSRender() const;

  // Settings and queries.
  float getDefaultWidth() const { return defaultWidth_; }
  void setDefaultWidth(float w) { defaultWidth_ = w; }
  float getDefaultHeight() const { return defaultHeight_; }
  void setDefaultHeight(float h) { defaultHeight_ = h; }
  float getDefaultDepth() const { return defaultDepth_; }
  void setDefaultDepth(float d) { defaultDepth_ = d; }
  float getMaxVelocity() const { return maxVelocity_; }
  void setMaxVelocity(float v) { maxVelocity_ = v; maxVelocitySet_ = true; }
  bool isMaxVelocitySet() const { return maxVelocitySet_; }
  float getVelocityScale() const { return velocityScale_; }
  void setVelocityScale(float s) { velocityScale_ = s; }
  /// Capped at kMaxParticleQuota, like the visual quota.
  void setEmittedEmitterQuota(unsigned int quota);
  unsigned int getEmittedEmitterQuota() const { return emittedEmitterQuota_; }
  void setEmittedSystemQuota(unsigned int quota);
  unsigned int getEmittedSystemQuota() const { return emittedSystemQuota_; }
  const std::string& getMaterialName() const { return materialName_; }
  void setMaterialName(const std::string& name) { materialName_ = name; }
  bool isMarkedForEmission() const { return markedForEmission_; }
  void setMarkedForEmission(bool marked) { markedForEmission_ = marked; }
  PSParticleSystem3D* getParentParticleSystem() const { return parentSystem_; }
  void setParentParticleSystem(PSParticleSystem3D* parent) { parentSystem_ = parent; }
  bool isPrepared() const { return prepared_; }
  bool arePoolsCreated() const { return poolsCreated_; }
  float getTimeElapsedSinceStart() const { return timeElapsedSinceStart_; }
  const Vec3& getPositionDelta() const { return positionDelta_; }
  const Quaternion& getRotationOffset() const { return rotationOffset_; }
  const Vec3& getRotationCentre() const { return rotationCentre_; }

  Vec3 getDerivedPosition() const;
  Quaternion getDerivedOrientation() const;
  Vec3 getDerivedScale() const;
  bool makeParticleLocal(PSParticle3D* particle);
  void applyRotationOffset(Vec3& position) const;
  void emitNow(PSEmitter* emitter, unsigned int count);

  std::map<std::string, ParticlePool>& getEmittedEmitterPools() { return emittedEmitterPools_; }
  std::map<std::string, ParticlePool>& getEmittedSystemPools() { return emittedSystemPools_; }

 protected:
  PSParticleSystem3D();
  ~PSParticleSystem3D() override;

 private:
  struct ParticleRun;

  void deleteAllPools();
  void forEachChildSystem(void (PSParticleSystem3D::*op)());
  /// True when every component the particle pass calls keeps to its particle, with at most
  /// one of them drawing random numbers: then the visual pool may go through in runs.
  bool componentsKeepToTheirParticles() const;
  struct MotionSettings;
  MotionSettings motionSettings(const Vec3& scale, PSRender* render, float dt) const;
  void moveParticle(PSParticle3D* particle, const MotionSettings& motion);
  bool beginParticle(ParticlePool& pool, PSParticle3D* particle, float dt);
  bool startParticle(ParticlePool& pool, PSParticle3D* particle, float dt);
  /// One particle through the whole pass, as processParticlePool describes.
  void processParticleAlone(ParticlePool& pool, PSParticle3D* particle, const Vec3& scale, PSRender* render,
                            bool& firstActiveParticle, bool& firstParticle, float dt);
  /// The rest of the pass for a run already walked (expired, or given their life fraction):
  /// emitters' update, affectors, renderer and motion for the live ones, then observers and
  /// the end-of-pass bookkeeping for all. Empties the run.
  void finishParticleRun(ParticleRun& run, const Vec3& scale, PSRender* render, bool& firstActiveParticle,
                         bool& firstParticle, float dt);

  std::vector<PSEmitter*> emitters_;
  std::vector<PSObserver*> observers_;
  // The visual pool's particles, in one block so that a frame's walk streams through them.
  std::unique_ptr<PSParticle3D[]> visualParticles_;
  std::map<std::string, ParticlePool> emittedEmitterPools_;
  std::map<std::string, ParticlePool> emittedSystemPools_;
  unsigned int emittedEmitterQuota_ = 50;
  unsigned int emittedSystemQuota_ = 10;
  std::vector<PSBehaviour*> behaviourTemplates_;
  std::vector<PSListener*> listeners_;
  bool prepared_ = false;
  bool poolsCreated_ = false;
  float velocityScale_ = 1.0f;
  float timeElapsedSinceStart_ = 0.0f;
  Quaternion rotationOffset_;
  Vec3 rotationCentre_;
  float defaultWidth_ = 50.0f;
  float defaultHeight_ = 50.0f;
  float defaultDepth_ = 50.0f;
  float maxVelocity_ = 9999.0f;
  bool maxVelocitySet_ = false;
  std::string materialName_;
  bool markedForEmission_ = false;
  Vec3 positionDelta_;
  Vec3 previousPosition_;
  Quaternion previousOrientation_;
  PSParticleSystem3D* parentSystem_ = nullptr;
};

}  // namespace ge
