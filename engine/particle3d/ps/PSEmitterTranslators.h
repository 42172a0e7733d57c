#pragma once
#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

class PSEmitter;

/// Translates an "emitter <type> [name] { ... }" object inside a technique: makes the
/// kind's emitter, adds it to the technique and applies the common properties and nested
/// dynamic attributes; the rest goes to the kind's translator. An unknown type skips the
/// whole object.
class PSEmitterTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;

 private:
  bool translateCommonProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
  PSEmitter* emitter_ = nullptr;  // not owned: the technique retains it
};

/// Kind translators: each reads its emitter from the property's parent context and
/// returns true only when it applied the property.
class PSPointEmitterTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler*, PSPropertyAbstractNode*) override { return false; }
};
class PSLineEmitterTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) override;
};
class PSBoxEmitterTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) override;
};
class PSCircleEmitterTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) override;
};
class PSSphereSurfaceEmitterTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) override;
};

}  // namespace ge
