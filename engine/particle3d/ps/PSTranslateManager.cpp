/*
 * Routes parsed script objects to their translators and drives the translation of whole node
 * lists. Three translators are created and owned here; the component families are borrowed
 * pointers in a table indexed by Family. getTranslator matches a node by its class keyword and its
 * parent's, while the two translate calls hand the top-level nodes straight to the system or
 * material translator. Both set that translator's target before each node and clear the node
 * contexts once the list is done.
 */
#include "engine/particle3d/ps/PSTranslateManager.h"

#include "engine/particle3d/ps/PSBehaviours.h"
#include "engine/particle3d/ps/PSComponents.h"
#include "engine/particle3d/ps/PSEventHandlers.h"
#include "engine/particle3d/ps/PSMaterial.h"
#include "engine/particle3d/ps/PSRendererTranslator.h"
#include "engine/particle3d/ps/PSSystemTranslators.h"

namespace ge {

PSTranslateManager* PSTranslateManager::Instance() {
  static PSTranslateManager manager;
  return &manager;
}

PSTranslateManager::PSTranslateManager()
    : systemTranslator_(new PSParticleSystem3DTranslator()),
      techniqueTranslator_(new PSTechniqueTranslator()),
      materialTranslator_(new PSMaterialTranslator()) {
  // A material object met in a particle script registers into the shared cache.
  materialTranslator_->setMaterialCache(PSMaterialCache::Instance());
  // These five come from the family managers and stay theirs; the destructor does not delete them.
  families_[static_cast<int>(Family::Emitter)] = PSEmitterManager::Instance()->getEmitterTranslator();
  families_[static_cast<int>(Family::Affector)] = PSAffectorManager::getInstance()->getAffectorTranslator();
  families_[static_cast<int>(Family::Behaviour)] = PSBehaviourManager::getInstance()->getBehaviourTranslator();
  families_[static_cast<int>(Family::Observer)] = PSObserverManager::getInstance()->getObserverTranslator();
  families_[static_cast<int>(Family::EventHandler)] = PSEventHandlerManager::getInstance()->getEventHandlerTranslator();
  // A function-level static outlives the constructor, so the table can hold its address without
  // owning it.
  static PSRendererTranslator rendererTranslator;
  families_[static_cast<int>(Family::Renderer)] = &rendererTranslator;
}

PSTranslateManager::~PSTranslateManager() {
  delete systemTranslator_;
  delete techniqueTranslator_;
  delete materialTranslator_;
}

// The previous entry is overwritten without being deleted. After a null, getTranslator returns
// null for that family.
void PSTranslateManager::setFamilyTranslator(Family family, PSScriptTranslator* translator) {
  families_[static_cast<int>(family)] = translator;
}

PSScriptTranslator* PSTranslateManager::getTranslator(PSAbstractNode* node) {
  if (!node || node->type != ANODE_OBJECT) return nullptr;
  auto* object = static_cast<PSObjectAbstractNode*>(node);
  const std::string& cls = object->cls;
  // These two are accepted under any parent or none, so they are tested before the parent check.
  if (cls == "system") return systemTranslator_;
  if (cls == "material") return materialTranslator_;
  // From here on the parent decides, so an emitter or technique at the root gets null.
  if (!object->parent || object->parent->type != ANODE_OBJECT) return nullptr;
  const std::string& parent = static_cast<PSObjectAbstractNode*>(object->parent)->cls;
  // An alias can replace the parent a class needs: an emitter is accepted under technique or
  // alias, a handler under observer or alias.
  const bool alias = parent == "alias";
  if (cls == "technique") return parent == "system" || alias ? techniqueTranslator_ : nullptr;
  const bool inTechnique = parent == "technique" || alias;
  auto family = [this](Family f) { return families_[static_cast<int>(f)]; };
  if (cls == "renderer") return inTechnique ? family(Family::Renderer) : nullptr;
  if (cls == "emitter") return inTechnique ? family(Family::Emitter) : nullptr;
  if (cls == "affector") return inTechnique ? family(Family::Affector) : nullptr;
  if (cls == "behaviour") return inTechnique ? family(Family::Behaviour) : nullptr;
  if (cls == "observer") return inTechnique ? family(Family::Observer) : nullptr;
  if (cls == "handler") return parent == "observer" || alias ? family(Family::EventHandler) : nullptr;
  return nullptr;
}

void PSTranslateManager::translateParticleSystem(PSParticleSystem3D* system,
                                                 const PSAbstractNodeList* nodes) {
  if (!nodes) return;
  PSScriptCompiler* compiler = PSScriptCompiler::Instance();
  for (PSAbstractNode* node : *nodes) {
    systemTranslator_->setSystem(system);
    systemTranslator_->translate(compiler, node);
  }
  PSScriptCompiler::clearContexts(*nodes);
}

void PSTranslateManager::translateMaterialSystem(PSMaterialCache* cache, const PSAbstractNodeList* nodes) {
  if (!nodes) return;
  PSScriptCompiler* compiler = PSScriptCompiler::Instance();
  for (PSAbstractNode* node : *nodes) {
    // A null cache selects the shared one. The target lasts for this call only.
    materialTranslator_->setMaterialCache(cache ? cache : PSMaterialCache::Instance());
    materialTranslator_->translate(compiler, node);
  }
  // Materials met in particle scripts always go to the shared cache, never to one that
  // may be gone by then.
  materialTranslator_->setMaterialCache(PSMaterialCache::Instance());
  PSScriptCompiler::clearContexts(*nodes);
}

}  // namespace ge
