#pragma once
#include "engine/particle3d/ps/PSComponents.h"
#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

/// Makes its particle copy the position and direction of a master particle of another
/// technique. The link is weak: the master technique clears it when it releases its
/// pools (psForgetMastersOf). Scene thread only.
class PSSlaveBehaviour : public PSBehaviour {
 public:
  PSSlaveBehaviour();
  ~PSSlaveBehaviour() override;
  static PSSlaveBehaviour* create();
  void updateBehaviour(PSParticle3D* particle, float dt) override;
  PSBehaviour* clone() override;
  void setMaster(PSParticle3D* master, PSParticleSystem3D* technique) {
    masterParticle = master;
    masterTechnique = technique;
  }

  PSParticle3D* masterParticle = nullptr;      // not retained
  PSParticleSystem3D* masterTechnique = nullptr;  // the holder of masterParticle's pool
};

/// Clears every slave link into the pools of the technique.
void psForgetMastersOf(PSParticleSystem3D* technique);

class PSBehaviourManager {
 public:
  static PSBehaviourManager* getInstance();
  PSBehaviour* createBehaviour(const std::string& type) const;
  PSScriptTranslator* createBehaviourTranslator(const std::string& type) const;
  /// The translator of "behaviour" objects.
  PSScriptTranslator* getBehaviourTranslator() const;
};

/// Translates "behaviour <type> { ... }" inside a technique into a behaviour template.
class PSBehaviourTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;

 private:
  PSBehaviour* behaviour_ = nullptr;  // not owned
};

}  // namespace ge
