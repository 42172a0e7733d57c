#pragma once
#include "engine/particle3d/ps/PSScriptCompiler.h"

namespace ge {

class PSMaterialCache;
class PSParticleSystem3D;
class PSScriptTranslator;
class PSParticleSystem3DTranslator;
class PSTechniqueTranslator;
class PSMaterialTranslator;

/// Owns one translator per script object family and picks one for an object node by its
/// class keyword and its parent's. After each whole translation the nodes' contexts are
/// cleared, so the cached tree keeps no pointer to the objects it built. One instance.
class PSTranslateManager {
 public:
  enum class Family : int {
    Renderer = 0,
    Emitter = 1,
    Affector = 2,
    EventHandler = 3,
    Observer = 4,
    Behaviour = 5
  };

  static PSTranslateManager* Instance();
  virtual PSScriptTranslator* getTranslator(PSAbstractNode* node);
  virtual ~PSTranslateManager();

  void translateParticleSystem(PSParticleSystem3D* system, const PSAbstractNodeList* nodes);
  void translateMaterialSystem(PSMaterialCache* cache, const PSAbstractNodeList* nodes);

  /// Installs the translator of a component family (owned by its installer, which keeps it
  /// alive while scripts are translated); null removes it.
  void setFamilyTranslator(Family family, PSScriptTranslator* translator);

 private:
  PSTranslateManager();

  PSParticleSystem3DTranslator* systemTranslator_;
  PSTechniqueTranslator* techniqueTranslator_;
  PSMaterialTranslator* materialTranslator_;
  PSScriptTranslator* families_[6] = {};
};

}  // namespace ge
