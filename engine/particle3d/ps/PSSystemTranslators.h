#pragma once
#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

class PSParticleSystem3D;

/// Fills the system being loaded from a top-level named object: its name, scale, velocity
/// scale and keep-local; nested objects go to their translators (techniques).
class PSParticleSystem3DTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;
  bool translatesSystem() const override { return true; }
  void setSystem(PSParticleSystem3D* system) { system_ = system; }

 private:
  PSParticleSystem3D* system_ = nullptr;
};

/// Makes one technique (a child system) per "technique" object and sets its quotas, sizes,
/// material, position, keep-local, enabled flag and speed limit.
class PSTechniqueTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;

 private:
  PSParticleSystem3D* technique_ = nullptr;
};

}  // namespace ge
