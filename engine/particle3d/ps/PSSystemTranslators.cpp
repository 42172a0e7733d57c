/*
 * Turns parsed script objects into a particle system and its child techniques. The system
 * translator fills a target that must be set beforehand, while the technique translator creates a
 * new system for each object and hangs it under its parent. The two are joined by the node's
 * context pointer: each stores its system there before visiting the children, and nested
 * translators read it back through the parent node. Properties are validated first and then
 * parsed, and a setter runs only when both succeed, so a bad value leaves the earlier setting in
 * place.
 */
#include "engine/particle3d/ps/PSSystemTranslators.h"

#include "engine/particle3d/ps/PSMaterial.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

// Does nothing for a null node, a node that is not an object, an unset target or an object without
// a name. In those cases the children are not visited either.
void PSParticleSystem3DTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  if (!node || node->type != ANODE_OBJECT || !system_) return;
  auto* object = static_cast<PSObjectAbstractNode*>(node);
  if (object->name.empty()) return;
  PSParticleSystem3D* system = system_;
  // Must come before the loop: a nested technique looks up its parent system through this context
  // and would otherwise not be attached.
  object->context = system;
  system->setName(object->name);
  for (PSAbstractNode* child : object->children) {
    if (child->type == ANODE_OBJECT) {
      dispatchNode(compiler, child);
      // A nested system translation may have replaced the target.
      system_ = system;
    } else if (child->type == ANODE_PROPERTY) {
      auto* prop = static_cast<PSPropertyAbstractNode*>(child);
      if (prop->name == "scale") {
        Vec3 scale;
        // The vector is parsed whole before any axis is set, so a malformed scale cannot change
        // just one or two of them.
        if (validateProperty(compiler, prop, prop->name, VECTOR3) &&
            getVector3(prop->values.begin(), prop->values.end(), &scale, 3)) {
          system->setScaleX(scale.x);
          system->setScaleY(scale.y);
          system->setScaleZ(scale.z);
        }
      } else if (prop->name == "scale_velocity") {
        float value = 0.0f;
        if (validateProperty(compiler, prop, prop->name, REAL) && getFloat(prop->values.front(), &value))
          system->setVelocityScale(value);
      } else if (prop->name == "keep_local") {
        bool value = false;
        if (validateProperty(compiler, prop, prop->name, BOOL) && getBoolean(prop->values.front(), &value))
          system->setKeepLocal(value);
      }
      // Other properties are ignored, without the report hook.
    } else {
      // A child that is neither object nor property is reported, and the loop carries on with the
      // next one.
      reportUnexpectedNode(compiler, child);
    }
  }
}

// Builds a fresh technique on each call. If creation fails it returns before the children are
// visited, so their settings are dropped together with the technique.
void PSTechniqueTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  if (!node || node->type != ANODE_OBJECT) return;
  auto* object = static_cast<PSObjectAbstractNode*>(node);
  PSParticleSystem3D* technique = PSParticleSystem3D::create();
  if (!technique) return;
  technique_ = technique;
  // Without a parent context the technique is still filled and stored in the node's context, but
  // it is not added to any system.
  if (object->parent && object->parent->context) {
    // The parent context of a technique is always a system (its translator's target).
    static_cast<PSParticleSystem3D*>(object->parent->context)->addChild(technique);
  }
  technique->setName(object->name);
  // Set before the loop so that translators of nested objects can reach this technique through
  // their parent node.
  object->context = technique;

  for (PSAbstractNode* child : object->children) {
    if (child->type == ANODE_OBJECT) {
      dispatchNode(compiler, child);
      continue;
    }
    if (child->type != ANODE_PROPERTY) {
      reportUnexpectedNode(compiler, child);
      continue;
    }
    auto* prop = static_cast<PSPropertyAbstractNode*>(child);
    const std::string& key = prop->name;
    // Null when the property has no values. Each use below stands after validateProperty in the
    // same condition, so it is passed on only once validation has succeeded.
    const PSAbstractNode* first = prop->values.empty() ? nullptr : prop->values.front();
    // Shared scratch values for the branches below; each is read only after its getter has
    // reported success.
    bool flag = false;
    unsigned int count = 0;
    float real = 0.0f;
    if (key == "enabled") {
      if (validateProperty(compiler, prop, key, BOOL) && getBoolean(first, &flag)) technique->setEnabled(flag);
    } else if (key == "position") {
      Vec3 position;
      if (validateProperty(compiler, prop, key, VECTOR3) &&
          getVector3(prop->values.begin(), prop->values.end(), &position, 3))
        technique->setPosition3D(position);
    } else if (key == "keep_local") {
      if (validateProperty(compiler, prop, key, BOOL) && getBoolean(first, &flag)) technique->setKeepLocal(flag);
    } else if (key == "visual_particle_quota") {
      if (validateProperty(compiler, prop, key, UINT) && getUInt(first, &count))
        technique->setParticleQuota(count);
    } else if (key == "emitted_emitter_quota") {
      if (validateProperty(compiler, prop, key, UINT) && getUInt(first, &count))
        technique->setEmittedEmitterQuota(count);
    } else if (key == "emitted_technique_quota") {
      // The script word says technique, but the setter says system, since techniques are
      // themselves systems here. The similar key emitted_system_quota is a different word and is
      // accepted without effect further down.
      if (validateProperty(compiler, prop, key, UINT) && getUInt(first, &count))
        technique->setEmittedSystemQuota(count);
    } else if (key == "material") {
      std::string name;
      if (validateProperty(compiler, prop, key, STRING) && getString(first, &name)) {
        // The name is kept even if the cache has no such material; the blend function then stays
        // as it was.
        technique->setMaterialName(name);
        if (PSMaterial* material = PSMaterialCache::Instance()->getMaterial(name))
          technique->setBlendFunc(material->blendFunc);
      }
    } else if (key == "default_particle_width") {
      if (validateProperty(compiler, prop, key, REAL) && getFloat(first, &real)) technique->setDefaultWidth(real);
    } else if (key == "default_particle_height") {
      if (validateProperty(compiler, prop, key, REAL) && getFloat(first, &real)) technique->setDefaultHeight(real);
    } else if (key == "default_particle_depth") {
      if (validateProperty(compiler, prop, key, REAL) && getFloat(first, &real)) technique->setDefaultDepth(real);
    } else if (key == "max_velocity") {
      if (validateProperty(compiler, prop, key, REAL) && getFloat(first, &real)) technique->setMaxVelocity(real);
    } else if (key == "emitted_affector_quota" || key == "emitted_system_quota" || key == "lod_index" ||
               key == "spatial_hashing_cell_dimension" || key == "spatial_hashing_cell_overlap" ||
               key == "spatial_hashtable_size" || key == "spatial_hashing_update_interval" ||
               key == "use_alias") {
      // Recognised; no effect.
    } else {
      // Unknown keys are reported here, unlike in the system translator, which passes over them
      // silently. A new key therefore needs its own branch or a place in the ignored list above.
      reportUnexpectedProperty(compiler, prop);
    }
  }
}

}  // namespace ge
