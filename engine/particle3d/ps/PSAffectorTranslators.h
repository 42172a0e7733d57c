#pragma once
#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

class PSAffector;

/// Translates an "affector <type> [name] { ... }" object inside a technique: makes the
/// kind's affector, adds it to the technique, applies the common properties and hands the
/// rest to the kind's translator. An unknown type (and the two placeholder types of the
/// force and collider bases) skips the whole object.
class PSAffectorTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;
  PSAffector* lastAffector() const { return affector_; }

 private:
  bool translateCommonProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
  PSAffector* affector_ = nullptr;  // not owned: the technique retains it
};

/// The kind translator of an affector type name (exact match), or null.
PSScriptTranslator* psAffectorKindTranslator(const std::string& type);

}  // namespace ge
