/*
 * Turns parsed emitter script objects into emitters attached to their technique.
 * PSEmitterTranslator::translate picks a kind translator and an emitter by the type word, stores
 * the emitter in the node's context, then walks the child nodes. Common keywords are handled here
 * first, and what they don't claim goes to the kind translator, which finds its emitter again
 * through the parent node's context. That context therefore has to be set before the children are
 * read. The translators are shared static objects, so state for one emitter lives in the nodes or
 * in emitter_, which each translate call overwrites.
 */
#include "engine/particle3d/ps/PSEmitterTranslators.h"

#include "engine/particle3d/ps/PSSpecialEmitters.h"

#include <new>

#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSGeometricEmitters.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

namespace {

// Finds the emitter that translate left in the parent node's context and narrows it to T. The
// static_cast is unchecked, so the context must hold a PSEmitter; the dynamic_cast then gives null
// for another kind, which callers turn into "property not applied".
template <class T>
T* psEmitterOfProperty(PSPropertyAbstractNode* prop) {
  if (!prop->parent || !prop->parent->context) return nullptr;
  return dynamic_cast<T*>(static_cast<PSEmitter*>(prop->parent->context));
}

// Wraps a plain number as a fixed attribute, so that "mass 5" and a nested dynamic object end in
// the same setter. The result belongs to whoever receives it; null means the allocation failed.
PSDynamicAttribute* psEmitterFixedOf(float v) {
  auto* a = new (std::nothrow) PSDynamicAttributeFixed();
  if (a) a->setValue(v);
  return a;
}

using PSAttrSetter = void (PSEmitter::*)(PSDynamicAttribute*);

// Serves both forms of a setting: translate looks up the class word of a nested object, and
// translateCommonProperty looks up the name of a plain property. A row added to the table enables
// both at once.
PSAttrSetter psEmitterAttributeSetter(const std::string& key) {
  static const struct {
    const char* key;
    PSAttrSetter setter;
  } kTable[] = {{"emission_rate", &PSEmitter::setDynEmissionRate},
                {"time_to_live", &PSEmitter::setDynTotalTimeToLive},
                {"mass", &PSEmitter::setDynParticleMass},
                {"velocity", &PSEmitter::setDynVelocity},
                {"duration", &PSEmitter::setDynDuration},
                {"repeat_delay", &PSEmitter::setDynRepeatDelay},
                {"angle", &PSEmitter::setDynAngle},
                {"all_particle_dimensions", &PSEmitter::setDynParticleAllDimensions},
                {"particle_width", &PSEmitter::setDynParticleWidth},
                {"particle_height", &PSEmitter::setDynParticleHeight},
                {"particle_depth", &PSEmitter::setDynParticleDepth}};
  for (const auto& row : kTable) {
    if (key == row.key) return row.setter;
  }
  return nullptr;
}

// Translators of the kinds, owned here for the life of the process.
PSScriptTranslator* psEmitterKindTranslator(const std::string& type) {
  // One instance per kind serves all emitters of that kind, so these classes must not keep data
  // about a single emitter between calls.
  static PSBoxEmitterTranslator box;
  static PSCircleEmitterTranslator circle;
  static PSLineEmitterTranslator line;
  static PSPointEmitterTranslator point;
  static PSSphereSurfaceEmitterTranslator sphere;
  // The match is exact and case-sensitive. Other words go to psSpecialEmitterTranslator, and a
  // null from there makes translate skip the object.
  if (type == "Box") return &box;
  if (type == "Circle") return &circle;
  if (type == "Line") return &line;
  if (type == "Point") return &point;
  if (type == "SphereSurface") return &sphere;
  return psSpecialEmitterTranslator(type);
}

}  // namespace

PSScriptTranslator* PSEmitterManager::createEmitterTranslator(const std::string& type) const {
  return psEmitterKindTranslator(type);
}

PSScriptTranslator* PSEmitterManager::getEmitterTranslator() const {
  // The same object is returned on each call, so emitter_ holds the emitter of the latest
  // translate call.
  static PSEmitterTranslator translator;
  return &translator;
}

// The type word arrives as the object's name, while the optional emitter name is its first value.
// Children are handled in script order, so when a setting occurs twice the later one is applied
// last.
void PSEmitterTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  auto* obj = static_cast<PSObjectAbstractNode*>(node);
  const std::string& type = obj->name;
  // Looked up before the emitter is made, so that an unknown type creates nothing and attaches
  // nothing.
  PSScriptTranslator* kind = PSEmitterManager::Instance()->createEmitterTranslator(type);
  if (!kind) return;
  emitter_ = PSEmitterManager::Instance()->createEmitter(type);
  if (!emitter_) return;
  emitter_->emitterType = type;
  // Attached before the children are read: the technique's hold is what keeps emitter_ alive,
  // since this class doesn't retain it.
  if (obj->parent && obj->parent->context) {
    static_cast<PSParticleSystem3D*>(obj->parent->context)->addEmitter(emitter_);
  }
  if (!obj->values.empty()) {
    std::string name;
    // A first value that can't be read as a string leaves the emitter with an empty name.
    emitter_->name = getString(obj->values.front(), &name) ? name : std::string();
  }
  // Must come before the loop, because psEmitterOfProperty reads this context for each property
  // passed to the kind translator.
  obj->context = emitter_;

  for (PSAbstractNode* child : obj->children) {
    if (child->type == ANODE_OBJECT) {
      auto* nested = static_cast<PSObjectAbstractNode*>(child);
      if (PSAttrSetter setter = psEmitterAttributeSetter(nested->cls)) {
        PSDynamicAttributeTranslator attributes;
        attributes.translate(compiler, nested);
        // The translator left the new attribute in the nested node's context, and the caller owns
        // it. The setter hands that ownership to the emitter, and clearing the context afterwards
        // leaves the node without a second pointer to it.
        if (nested->context) (emitter_->*setter)(static_cast<PSDynamicAttribute*>(nested->context));
        nested->context = nullptr;
      } else if (nested->cls == "camera_dependency") {
        continue;
      } else if (!kind->translateNestedObject(compiler, nested)) {
        // Reached when neither the attribute table nor the kind translator claims the object, so
        // it goes to the general dispatch.
        dispatchNode(compiler, nested);
      }
    } else if (child->type == ANODE_PROPERTY) {
      auto* prop = static_cast<PSPropertyAbstractNode*>(child);
      // The order matters: a common keyword counts as handled even when its value is bad, so the
      // report below concerns properties that both steps turned down.
      if (!translateCommonProperty(compiler, prop) && !kind->translateProperty(compiler, prop)) {
        reportUnexpectedProperty(compiler, prop);
      }
    } else {
      reportUnexpectedNode(compiler, child);
    }
  }
}

// True when the keyword is a common one (valid or not): such properties never reach the
// kind translator.
bool PSEmitterTranslator::translateCommonProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) {
  const std::string& key = prop->name;
  PSEmitter* e = emitter_;
  // Calls front(), which needs a non-empty list, so each use comes after validateProperty or the
  // explicit emptiness check under "emits".
  auto first = [prop] { return prop->values.front(); };

  if (PSAttrSetter setter = psEmitterAttributeSetter(key)) {
    float v = 0.0f;
    // The attribute is allocated only once the number has been read, so a bad value leaves the
    // emitter's present attribute in place.
    if (validateProperty(compiler, prop, key, REAL) && getFloat(first(), &v)) {
      if (PSDynamicAttribute* a = psEmitterFixedOf(v)) (e->*setter)(a);
    }
    return true;
  }
  if (key == "enabled" || key == "auto_direction" || key == "keep_local" || key == "force_emission") {
    bool v = false;
    if (validateProperty(compiler, prop, key, BOOL) && getBoolean(first(), &v)) {
      if (key == "enabled") e->setEnabled(v);
      else if (key == "auto_direction") e->setAutoDirection(v);
      else if (key == "keep_local") e->setKeepLocal(v);
      else e->setForceEmission(v);
    }
    return true;
  }
  if (key == "position" || key == "direction") {
    Vec3 v;
    if (validateProperty(compiler, prop, key, VECTOR3) &&
        getVector3(prop->values.begin(), prop->values.end(), &v)) {
      if (key == "position") e->position = v;
      else e->setParticleDirection(v);
    }
    return true;
  }
  // Each end of the range has two accepted spellings; the flags fold them together so that the
  // value is parsed in one place.
  const bool rangeStart = key == "range_start_orientation" || key == "start_orientation_range";
  const bool rangeEnd = key == "range_end_orientation" || key == "end_orientation_range";
  if (key == "orientation" || rangeStart || rangeEnd) {
    Quaternion q;
    if (validateProperty(compiler, prop, key, QUATERNION) &&
        getQuaternion(prop->values.begin(), prop->values.end(), &q)) {
      if (rangeStart) e->setOrientationRangeStart(q);
      else if (rangeEnd) e->setOrientationRangeEnd(q);
      else e->setOrientation(q);
    }
    return true;
  }
  const bool texStart = key == "start_texture_coords_range" || key == "start_texture_coords";
  const bool texEnd = key == "end_texture_coords_range" || key == "end_texture_coords";
  if (texStart || texEnd || key == "texture_coords") {
    unsigned int v = 0;
    if (validateProperty(compiler, prop, key, UINT) && getUInt(first(), &v)) {
      // Keeps the low 16 bits, so 65537 selects cell 1.
      const auto cell = static_cast<unsigned short>(v & 0xFFFFu);
      if (texStart) e->setTextureCoordsStart(cell);
      else if (texEnd) e->setTextureCoordsEnd(cell);
      else e->setTextureCoords(cell);
    }
    return true;
  }
  if (key == "start_colour_range" || key == "end_colour_range" || key == "colour") {
    Vec4 c;
    // Three numbers pass the check but only a full r g b a is applied.
    if (validateProperty(compiler, prop, key, COLOUR) && prop->values.size() == 4 &&
        getVector4(prop->values.begin(), prop->values.end(), &c)) {
      if (key == "colour") e->setColour(c);
      else if (key == "start_colour_range") e->setColourRangeStart(c);
      else e->setColourRangeEnd(c);
    }
    return true;
  }
  if (key == "emits") {
    // A wrong number of values still claims the keyword, but changes nothing on the emitter.
    if (prop->values.empty() || prop->values.size() > 2) return true;
    std::string word;
    if (getString(first(), &word)) {
      // The position in this list is cast straight to EmitsType, so the order must match the
      // enumerators: "emitter_particle" gives 2. A word not listed leaves emitsType as it was.
      static const char* kKinds[] = {"visual_particle", "technique_particle", "emitter_particle",
                                     "affector_particle", "system_particle"};
      for (int i = 0; i < 5; ++i) {
        if (word == kKinds[i]) e->emitsType = static_cast<PSEmitter::EmitsType>(i);
      }
    }
    // The optional second value names what is emitted. It is stored independently of whether the
    // first word was recognised.
    if (prop->values.size() == 2) {
      std::string name;
      if (getString(prop->values.back(), &name)) e->setEmitsName(name);
    }
    return true;
  }
  return false;
}

// Unlike the common properties, a known keyword with a bad value returns false here, so translate
// reports it as unexpected. The other kind translators below follow the same rule.
bool PSLineEmitterTranslator::translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) {
  auto* line = psEmitterOfProperty<PSLineEmitter>(prop);
  if (!line) return false;
  const std::string& key = prop->name;
  if (key == "end" || key == "line_em_end") {
    Vec3 v;
    if (!validateProperty(compiler, prop, key, VECTOR3) ||
        !getVector3(prop->values.begin(), prop->values.end(), &v))
      return false;
    line->setEnd(v);
    return true;
  }
  float v = 0.0f;
  // Fills v by reference, so v is meaningful only after this has returned true.
  auto readReal = [&] { return validateProperty(compiler, prop, key, REAL) && getFloat(prop->values.front(), &v); };
  if (key == "max_increment" || key == "line_em_max_increment") {
    if (!readReal()) return false;
    line->setMaxIncrement(v);
    return true;
  }
  if (key == "min_increment" || key == "line_em_min_increment") {
    if (!readReal()) return false;
    line->setMinIncrement(v);
    return true;
  }
  if (key == "max_deviation" || key == "line_em_max_deviation") {
    if (!readReal()) return false;
    line->setMaxDeviation(v);
    return true;
  }
  return false;
}

bool PSBoxEmitterTranslator::translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) {
  auto* box = psEmitterOfProperty<PSBoxEmitter>(prop);
  if (!box) return false;
  const std::string& key = prop->name;
  // The keyword chooses the setter first and the number is parsed once afterwards; a null setter
  // means the keyword isn't one of the box's.
  void (PSBoxEmitter::*setter)(float) = nullptr;
  if (key == "box_width" || key == "box_em_width") setter = &PSBoxEmitter::setWidth;
  else if (key == "box_height" || key == "box_em_height") setter = &PSBoxEmitter::setHeight;
  else if (key == "box_depth" || key == "box_em_depth") setter = &PSBoxEmitter::setDepth;
  if (!setter) return false;
  float v = 0.0f;
  if (!validateProperty(compiler, prop, key, REAL) || !getFloat(prop->values.front(), &v)) return false;
  (box->*setter)(v);
  return true;
}

bool PSCircleEmitterTranslator::translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) {
  auto* circle = psEmitterOfProperty<PSCircleEmitter>(prop);
  if (!circle) return false;
  const std::string& key = prop->name;
  if (key == "emit_random" || key == "circle_em_random") {
    bool b = false;
    if (!validateProperty(compiler, prop, key, BOOL) || !getBoolean(prop->values.front(), &b)) return false;
    circle->setRandom(b);
    return true;
  }
  if (key == "normal" || key == "circle_em_normal") {
    Vec3 n;
    // No validateProperty call comes first here, so getVector3 alone decides whether the values
    // are acceptable.
    if (!getVector3(prop->values.begin(), prop->values.end(), &n, 3)) return false;
    circle->setNormal(n);
    return true;
  }
  void (PSCircleEmitter::*setter)(float) = nullptr;
  if (key == "radius" || key == "circle_em_radius") setter = &PSCircleEmitter::setRadius;
  else if (key == "step" || key == "circle_em_step") setter = &PSCircleEmitter::setStep;
  else if (key == "angle" || key == "circle_em_angle") setter = &PSCircleEmitter::setCircleAngle;
  // Checked before the value is parsed, so a keyword that isn't the circle's returns without
  // running validateProperty on it.
  if (!setter) return false;
  float v = 0.0f;
  if (!validateProperty(compiler, prop, key, REAL) || !getFloat(prop->values.front(), &v)) return false;
  (circle->*setter)(v);
  return true;
}

bool PSSphereSurfaceEmitterTranslator::translateProperty(PSScriptCompiler* compiler,
                                                         PSPropertyAbstractNode* prop) {
  auto* sphere = psEmitterOfProperty<PSSphereSurfaceEmitter>(prop);
  if (!sphere) return false;
  const std::string& key = prop->name;
  // Tested before the value is validated, so foreign keywords leave at once and the code below
  // deals with the radius alone.
  if (key != "radius" && key != "sphere_surface_em_radius") return false;
  float v = 0.0f;
  if (!validateProperty(compiler, prop, key, REAL) || !getFloat(prop->values.front(), &v)) return false;
  sphere->setRadius(v);
  return true;
}

}  // namespace ge
