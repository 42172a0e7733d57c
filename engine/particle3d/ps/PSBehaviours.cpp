/*
 * Provides the particle behaviour that ties a particle to a master particle, together with the
 * factory and the script translator that create behaviours by type name. A script object passes
 * through PSBehaviourTranslator, which asks the manager for a kind translator and a behaviour,
 * then adds the behaviour to the parent technique as a template. All slave behaviours enter a
 * shared set on construction and leave it on destruction, which lets psForgetMastersOf() find the
 * links to a technique.
 */
#include "engine/particle3d/ps/PSBehaviours.h"

#include <new>
#include <unordered_set>

#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

namespace {
// Every live slave behaviour, so a master technique can clear the links into its pools.
std::unordered_set<PSSlaveBehaviour*>& psLiveSlaves() {
  static std::unordered_set<PSSlaveBehaviour*> slaves;
  return slaves;
}

class PSSlaveBehaviourTranslator : public PSScriptTranslator {};
}  // namespace

PSSlaveBehaviour::PSSlaveBehaviour() { psLiveSlaves().insert(this); }
PSSlaveBehaviour::~PSSlaveBehaviour() { psLiveSlaves().erase(this); }

PSSlaveBehaviour* PSSlaveBehaviour::create() {
  auto* b = new (std::nothrow) PSSlaveBehaviour();
  if (b) b->autorelease();
  return b;
}

void PSSlaveBehaviour::updateBehaviour(PSParticle3D* particle, float /*dt*/) {
  // Without a live master the particle keeps its own position and direction.
  if (!masterParticle || masterParticle->hasEventFlags(PSParticle3D::Expired)) return;
  particle->position = masterParticle->position;
  particle->direction = masterParticle->direction;
}

PSBehaviour* PSSlaveBehaviour::clone() {
  // This method sets no master on the copy; it follows nothing until setMaster() is called on it.
  PSSlaveBehaviour* copy = create();
  if (copy) copyAttributesTo(copy);
  return copy;
}

void psForgetMastersOf(PSParticleSystem3D* technique) {
  for (PSSlaveBehaviour* slave : psLiveSlaves()) {
    if (slave->masterTechnique == technique) slave->setMaster(nullptr, nullptr);
  }
}

PSBehaviourManager* PSBehaviourManager::getInstance() {
  static PSBehaviourManager manager;
  return &manager;
}

PSBehaviour* PSBehaviourManager::createBehaviour(const std::string& type) const {
  // The names here must match those in createBehaviourTranslator(), because translate() needs both
  // lookups to succeed.
  return type == "Slave" ? PSSlaveBehaviour::create() : nullptr;
}

PSScriptTranslator* PSBehaviourManager::createBehaviourTranslator(const std::string& type) const {
  static PSSlaveBehaviourTranslator slave;
  return type == "Slave" ? &slave : nullptr;
}

PSScriptTranslator* PSBehaviourManager::getBehaviourTranslator() const {
  static PSBehaviourTranslator translator;
  return &translator;
}

void PSBehaviourTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  auto* obj = static_cast<PSObjectAbstractNode*>(node);
  const std::string& type = obj->name;
  if (type.empty()) return;
  PSScriptTranslator* kind = PSBehaviourManager::getInstance()->createBehaviourTranslator(type);
  // Checking the kind first means an unknown type creates no behaviour and its children are not
  // visited.
  if (!kind) return;
  behaviour_ = PSBehaviourManager::getInstance()->createBehaviour(type);
  if (!behaviour_) return;
  behaviour_->behaviourType = type;
  if (obj->parent && obj->parent->context)
    static_cast<PSParticleSystem3D*>(obj->parent->context)->addBehaviourTemplate(behaviour_);
  // The context is set before the children are visited, so that nested translators can reach the
  // behaviour through their parent node.
  obj->context = behaviour_;
  for (PSAbstractNode* child : obj->children) {
    if (child->type == ANODE_OBJECT) {
      auto* nested = static_cast<PSObjectAbstractNode*>(child);
      // The kind translator has the first say; only what it declines goes to the general dispatch.
      if (!kind->translateNestedObject(compiler, nested)) dispatchNode(compiler, nested);
    } else if (child->type == ANODE_PROPERTY) {
      auto* prop = static_cast<PSPropertyAbstractNode*>(child);
      if (!kind->translateProperty(compiler, prop)) reportUnexpectedProperty(compiler, prop);
    } else {
      reportUnexpectedNode(compiler, child);
    }
  }
}

}  // namespace ge
