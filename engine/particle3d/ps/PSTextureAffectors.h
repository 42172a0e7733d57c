#pragma once
#include <algorithm>
#include "engine/particle3d/ps/PSComponents.h"
#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

class PSDynamicAttribute;

/// Steps each particle's texture-atlas cell through [start, end]: in a loop, up and down,
/// or at random; on one common clock (time step set) or on each particle's own clock
/// spread over its life. Scene thread only.
class PSTextureAnimator : public PSAffector {
 public:
  enum AnimationType : int { LOOP = 0, UP_DOWN = 1, RANDOM = 2 };

  static PSTextureAnimator* create();
  void beforeUpdate(float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  /// The random animation draws its cells.
  PSParticleReach particleReach() const override {
    return psKindReach<PSTextureAnimator>(
        this, textureAnimationType == RANDOM ? PSParticleReach::OwnDrawingRandom : PSParticleReach::Own);
  }
  void initEmittedParticle(PSParticle3D* particle) override;
  PSAffector* clone() override;
  void copySettingsTo(PSAffector* target) const override;

  void setAnimationTimeStep(float step) { animationTimeStep = step; animationTimeStepSet = true; }
  float getAnimationTimeStep() const { return animationTimeStep; }
  void setTextureAnimationType(AnimationType t) { textureAnimationType = t; }
  AnimationType getTextureAnimationType() const { return textureAnimationType; }
  void setTextureCoordsStart(unsigned short c) { textureCoordsStart = c; }
  unsigned short getTextureCoordsStart() const { return textureCoordsStart; }
  void setTextureCoordsEnd(unsigned short c) { textureCoordsEnd = c; }
  unsigned short getTextureCoordsEnd() const { return textureCoordsEnd; }
  void setStartRandom(bool on) { startRandom = on; }
  bool isStartRandom() const { return startRandom; }

  float animationTimeStep = 0.0f;
  float animationTimeStepCount = 0.0f;
  bool startRandom = true;
  bool animationTimeStepSet = false;
  bool nextFrame = false;
  AnimationType textureAnimationType = LOOP;
  unsigned short textureCoordsStart = 0;
  unsigned short textureCoordsEnd = 0;

 private:
  void determineNextTextureCoords(PSParticle3D* particle) const;
  unsigned short randomCell() const;
};

/// Gives each particle a start angle and a spin speed for its texture rotation.
/// Owns both attributes.
class PSTextureRotator : public PSAffector {
 public:
  PSTextureRotator();
  ~PSTextureRotator() override;
  static PSTextureRotator* create();
  void affectParticle(PSParticle3D* particle, float dt) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSTextureRotator>(this, psAttributeReach(rotationSpeed));
  }
  void initEmittedParticle(PSParticle3D* particle) override;
  PSAffector* clone() override;
  void copySettingsTo(PSAffector* target) const override;

  void setUseOwnRotationSpeed(bool on) { useOwnRotationSpeed = on; }
  bool getUseOwnRotationSpeed() const { return useOwnRotationSpeed; }
  void setRotation(PSDynamicAttribute* a);
  PSDynamicAttribute* getRotation() const { return rotation; }
  void setRotationSpeed(PSDynamicAttribute* a);
  PSDynamicAttribute* getRotationSpeed() const { return rotationSpeed; }
  float calculateRotation() const;
  float calculateRotationSpeed(PSParticle3D* particle) const;

  bool useOwnRotationSpeed = false;
  float scaledRotationSpeed = 0.0f;
  float twoPiRad = 6.2831855f;
  PSDynamicAttribute* rotation = nullptr;
  PSDynamicAttribute* rotationSpeed = nullptr;
};

class PSTextureAnimatorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) override;
  bool translateNestedObject(PSScriptCompiler*, PSObjectAbstractNode*) override { return false; }
};

class PSTextureRotatorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) override;
  bool translateNestedObject(PSScriptCompiler* compiler, PSObjectAbstractNode* obj) override;
};

/// Registers "TextureAnimator" and "TextureRotator".
void psRegisterTextureAffectors(PSAffectorManager* manager);
/// The kind translator of a texture affector type, or null.
PSScriptTranslator* psTextureAffectorTranslator(const std::string& type);

}  // namespace ge
