/*
 * Turns the parsed script node of an affector into a live affector with its settings.
 * PSAffectorTranslator::translate picks a translator for the affector's type, creates the
 * affector, attaches it to the parent system and stores it as the node's context; it then goes
 * through the children. Properties are tried as common keywords first and by the kind's translator
 * second, while nested objects go to the kind's translator first. The kind translators keep no
 * state: they find their affector through the parent node's context, so that context must be set
 * before any child is translated.
 */
#include "engine/particle3d/ps/PSAffectorTranslators.h"

#include <map>

#include "engine/particle3d/ps/PSColliders.h"
#include "engine/particle3d/ps/PSComponents.h"
#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSForceAffectors.h"
#include "engine/particle3d/ps/PSForceField.h"
#include "engine/particle3d/ps/PSLifeAffectors.h"
#include "engine/particle3d/ps/PSMotionAffectors.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSTextureAffectors.h"

namespace ge {

namespace {

// Finds the affector a child node belongs to. The context is read back as PSAffector, the type
// translate stores there, and the dynamic_cast then gives null when the affector is of another
// kind, which callers treat as not handled.
template <class T>
T* psAffOf(PSAbstractNode* node) {
  if (!node->parent || !node->parent->context) return nullptr;
  return dynamic_cast<T*>(static_cast<PSAffector*>(node->parent->context));
}

// Value readers that validate first; false leaves the setting alone.
struct PSAffRead {
  // The translator is carried along because validateProperty is called on it, while the getters
  // are static. Each reader returns true only if the value was both valid and read, so its result
  // can serve directly as translateProperty's answer.
  PSScriptTranslator* t;
  PSScriptCompiler* c;
  PSPropertyAbstractNode* p;
  bool real(float* v) const {
    // The order matters: values.front() is reached only after validation has passed, and calling
    // it on an empty list would be undefined.
    return t->validateProperty(c, p, p->name, PSScriptTranslator::REAL) &&
           PSScriptTranslator::getFloat(p->values.front(), v);
  }
  bool boolean(bool* v) const {
    return t->validateProperty(c, p, p->name, PSScriptTranslator::BOOL) &&
           PSScriptTranslator::getBoolean(p->values.front(), v);
  }
  bool word(std::string* v) const {
    return t->validateProperty(c, p, p->name, PSScriptTranslator::STRING) &&
           PSScriptTranslator::getString(p->values.front(), v);
  }
  bool vec3(Vec3* v) const {
    return t->validateProperty(c, p, p->name, PSScriptTranslator::VECTOR3) &&
           PSScriptTranslator::getVector3(p->values.begin(), p->values.end(), v, 3);
  }
  // Many settings have a short and a long keyword. The second is compared only when given, since
  // comparing a string with a null pointer is undefined.
  bool is(const char* a, const char* b = nullptr) const { return p->name == a || (b && p->name == b); }
};

// Wraps a plain number as an attribute, so that a setting written as a number and one written as a
// nested object reach the affector through the same setter. If the allocation fails, the result is
// null.
PSDynamicAttribute* psAffFixed(float v) {
  auto* a = new (std::nothrow) PSDynamicAttributeFixed();
  if (a) a->setValue(v);
  return a;
}

// Translates a nested dynamic-attribute object and takes the attribute out of it.
PSDynamicAttribute* psAffNestedAttribute(PSScriptCompiler* compiler, PSObjectAbstractNode* obj) {
  PSDynamicAttributeTranslator attributes;
  attributes.translate(compiler, obj);
  auto* a = static_cast<PSDynamicAttribute*>(obj->context);
  // Clearing the context leaves the attribute with the caller alone, so the script node no longer
  // refers to it.
  obj->context = nullptr;
  return a;
}

// ---- 22.131 kinds ----

class PSColorAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSColorAffector>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    if (r.is("time_colour", "colour_aff_time_colour")) {
      // This check has to stay ahead of the loop below: i has no bound of its own there, and a
      // sixth value would be written past the end of v.
      if (!hasValueCountInRange(c, p, p->name, 4, 5)) return false;
      // Unparsed values stay at their defaults, 0, alpha too when only four are given.
      float v[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
      int i = 0;
      for (PSAbstractNode* value : p->values) getFloat(value, &v[i++]);
      // The first value is the time and the rest are the colour: 0.5 1 0 0 1 adds opaque red at
      // time 0.5.
      a->addColour(v[0], Vec4(v[1], v[2], v[3], v[4]));
      return true;
    }
    if (r.is("colour_operation")) {
      std::string w;
      // A word that fails to read and a word that is neither set nor multiply both return false,
      // and translate then reports the property.
      if (!r.word(&w)) return false;
      if (w == "set") a->setColourOperation(PSColorAffector::Set);
      else if (w == "multiply") a->setColourOperation(PSColorAffector::Multiply);
      else return false;
      return true;
    }
    return false;
  }
};

class PSScaleAffectorTranslator : public PSScriptTranslator {
 public:
  using Setter = void (PSScaleAffector::*)(PSDynamicAttribute*);
  // Maps a keyword to the setter it stands for, or null for an unknown one. Both the property and
  // the nested form use it, so a new scale keyword needs adding only here.
  static Setter setterFor(const std::string& key) {
    if (key == "xyz_scale") return &PSScaleAffector::setDynScaleXYZ;
    if (key == "x_scale") return &PSScaleAffector::setDynScaleX;
    if (key == "y_scale") return &PSScaleAffector::setDynScaleY;
    if (key == "z_scale") return &PSScaleAffector::setDynScaleZ;
    return nullptr;
  }
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSScaleAffector>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    // The keyword of a property is in its name, while that of a nested object is in its cls; both
    // may be x_scale, for example.
    if (Setter s = setterFor(p->name)) {
      float v = 0.0f;
      if (!r.real(&v)) return false;
      (a->*s)(psAffFixed(v));
      return true;
    }
    if (r.is("since_start_system")) return r.boolean(&a->sinceStartSystem);
    return false;
  }
  bool translateNestedObject(PSScriptCompiler* c, PSObjectAbstractNode* obj) override {
    auto* a = psAffOf<PSScaleAffector>(obj);
    Setter s = setterFor(obj->cls);
    // Both tests come before the nested object is translated, so a refusal leaves it untouched for
    // translate to dispatch elsewhere.
    if (!a || !s) return false;
    // An object that yields no attribute leaves the setting without one.
    (a->*s)(psAffNestedAttribute(c, obj));
    return true;
  }
};

class PSScaleVelocityAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSScaleVelocityAffector>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    if (r.is("velocity_scale")) {
      // The value is read into a local first, so a bad number returns false before any attribute
      // is made and the current scale stays in place.
      float v = 0.0f;
      if (!r.real(&v)) return false;
      a->setDynScaleVelocity(psAffFixed(v));
      return true;
    }
    if (r.is("since_start_system")) return r.boolean(&a->sinceStartSystem);
    if (r.is("stop_at_flip")) return r.boolean(&a->stopAtFlip);
    return false;
  }
  bool translateNestedObject(PSScriptCompiler* c, PSObjectAbstractNode* obj) override {
    auto* a = psAffOf<PSScaleVelocityAffector>(obj);
    // Only velocity_scale may be written as an object here; the two flags are accepted as plain
    // properties only.
    if (!a || obj->cls != "velocity_scale") return false;
    a->setDynScaleVelocity(psAffNestedAttribute(c, obj));
    return true;
  }
};

class PSRandomiserTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSRandomiser>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    // The deviations are written straight into the affector's fields, whereas the time step below
    // goes through its setter.
    if (r.is("max_deviation_x", "rand_aff_max_deviation_x")) return r.real(&a->maxDeviationX);
    if (r.is("max_deviation_y", "rand_aff_max_deviation_y")) return r.real(&a->maxDeviationY);
    if (r.is("max_deviation_z", "rand_aff_max_deviation_z")) return r.real(&a->maxDeviationZ);
    if (r.is("time_step", "rand_aff_time_step")) {
      float v = 0.0f;
      if (!r.real(&v)) return false;
      a->setTimeStep(v);
      return true;
    }
    if (r.is("use_direction", "rand_aff_direction")) return r.boolean(&a->randomDirection);
    return false;
  }
};

class PSAlignAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSAlignAffector>(p);
    PSAffRead r{this, c, p};
    // Building the reader before the null test is harmless, since it holds only the translator,
    // compiler and property and never touches the affector.
    if (!a || !r.is("resize", "align_aff_resize")) return false;
    return r.boolean(&a->resize);
  }
};

class PSGeometryRotatorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSGeometryRotator>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    if (r.is("use_own_rotation", "geom_rot_use_own_rotation")) return r.boolean(&a->useOwnRotationSpeed);
    // The speed is stored as an attribute even when the script gives a plain number; the nested
    // form below replaces the same setting.
    if (r.is("rotation_speed", "geom_rot_rotation_speed")) {
      float v = 0.0f;
      if (!r.real(&v)) return false;
      a->setRotationSpeed(psAffFixed(v));
      return true;
    }
    if (r.is("rotation_axis", "geom_rot_axis")) {
      Vec3 v;
      if (!r.vec3(&v)) return false;
      a->setRotationAxis(v);
      return true;
    }
    return false;
  }
  bool translateNestedObject(PSScriptCompiler* c, PSObjectAbstractNode* obj) override {
    auto* a = psAffOf<PSGeometryRotator>(obj);
    // Both spellings accepted for the property are accepted for the object as well, so the two
    // lists need to be kept the same.
    if (!a || (obj->cls != "rotation_speed" && obj->cls != "geom_rot_rotation_speed")) return false;
    a->setRotationSpeed(psAffNestedAttribute(c, obj));
    return true;
  }
};

// ---- Forces ----

class PSBaseForceAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    // The cast also succeeds for affectors derived from the base force, which is what lets the
    // linear and sine translators pass their properties on to this one.
    auto* a = psAffOf<PSBaseForceAffector>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    if (r.is("force_vector", "force_aff_vector")) return r.vec3(&a->forceVector);
    if (r.is("force_application", "force_aff_application")) {
      std::string w;
      if (!r.word(&w)) return false;
      if (w == "add") a->setForceApplication(PSBaseForceAffector::ForceAdd);
      else if (w == "average") a->setForceApplication(PSBaseForceAffector::ForceAverage);
      else return false;
      return true;
    }
    return false;
  }
};

class PSLinearForceAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    // A temporary base translator is enough: it holds no state and finds the affector through the
    // property's parent, not through this object.
    PSBaseForceAffectorTranslator base;
    return base.translateProperty(c, p);
  }
};

class PSSineForceAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSSineForceAffector>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    // One local serves both frequencies; it reaches a setter only after a successful read.
    float v = 0.0f;
    if (r.is("min_frequency", "sinef_aff_frequency_min")) {
      if (!r.real(&v)) return false;
      a->setMinFrequency(v);
      return true;
    }
    if (r.is("max_frequency", "sinef_aff_frequency_max")) {
      if (!r.real(&v)) return false;
      a->setMaxFrequency(v);
      return true;
    }
    // Keywords that are not about frequency, such as force_vector, fall through to the base force,
    // whose answer becomes this translator's own.
    PSBaseForceAffectorTranslator base;
    return base.translateProperty(c, p);
  }
};

class PSGravityAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSGravityAffector>(p);
    PSAffRead r{this, c, p};
    if (!a || !r.is("gravity")) return false;
    return r.real(&a->gravity);
  }
};

class PSVortexAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSVortexAffector>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    // The axis is written directly and only as a plain property, while the speed may be a number
    // or a nested attribute object.
    if (r.is("rotation_axis", "vortex_aff_vector")) return r.vec3(&a->rotationAxis);
    if (r.is("rotation_speed", "vortex_aff_speed")) {
      float v = 0.0f;
      if (!r.real(&v)) return false;
      a->setRotationSpeed(psAffFixed(v));
      return true;
    }
    return false;
  }
  bool translateNestedObject(PSScriptCompiler* c, PSObjectAbstractNode* obj) override {
    auto* a = psAffOf<PSVortexAffector>(obj);
    if (!a || (obj->cls != "rotation_speed" && obj->cls != "vortex_aff_speed")) return false;
    a->setRotationSpeed(psAffNestedAttribute(c, obj));
    return true;
  }
};

// ---- Colliders ----

class PSBaseColliderTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    // Matches any collider derived from the base, so box, sphere and plane can share the friction,
    // bounce, intersection and collision type keywords handled here.
    auto* a = psAffOf<PSBaseCollider>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    if (r.is("friction", "collision_friction")) return r.real(&a->friction);
    if (r.is("bouncyness", "collision_bouncyness")) return r.real(&a->bouncyness);
    // One local holds the word for both settings below; at most one of them is read per call, as
    // each branch returns.
    std::string w;
    if (r.is("intersection", "collision_intersection")) {
      if (!r.word(&w)) return false;
      if (w == "point") a->setIntersection(PSBaseCollider::IntersectionPoint);
      else if (w == "box") a->setIntersection(PSBaseCollider::IntersectionBox);
      else return false;
      return true;
    }
    if (r.is("collision_type")) {
      if (!r.word(&w)) return false;
      if (w == "bounce") a->setCollisionType(PSBaseCollider::CollisionBounce);
      else if (w == "flow") a->setCollisionType(PSBaseCollider::CollisionFlow);
      else return false;
      return true;
    }
    return false;
  }
};

class PSBoxColliderTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSBoxCollider>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    if (r.is("box_width", "box_collider_width")) return r.real(&a->width);
    if (r.is("box_height", "box_collider_height")) return r.real(&a->height);
    if (r.is("box_depth", "box_collider_depth")) return r.real(&a->depth);
    if (r.is("inner_collision")) return r.boolean(&a->innerCollision);
    // The box's own keywords are tried first and the shared collider ones last, so a name present
    // in both would be taken by the box.
    PSBaseColliderTranslator base;
    return base.translateProperty(c, p);
  }
};

class PSSphereColliderTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSSphereCollider>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    // The radius goes into the field as read; no sign or range test is made here.
    if (r.is("radius", "sphere_collider_radius")) return r.real(&a->radius);
    if (r.is("inner_collision")) return r.boolean(&a->innerCollision);
    PSBaseColliderTranslator base;
    return base.translateProperty(c, p);
  }
};

class PSPlaneColliderTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSPlaneCollider>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    if (r.is("normal", "plane_collider_normal")) {
      // The normal is read into a local and handed to the setter only when all of it is valid, so
      // a bad vector keeps the earlier plane.
      Vec3 n;
      if (!r.vec3(&n)) return false;
      a->setNormal(n);
      return true;
    }
    PSBaseColliderTranslator base;
    return base.translateProperty(c, p);
  }
};

class PSInterParticleColliderTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psAffOf<PSParticle3DInterParticleCollider>(p);
    if (!a) return false;
    PSAffRead r{this, c, p};
    // Unlike the box, sphere and plane translators, this one does not pass on to the base
    // collider, so a keyword such as friction comes back as not handled.
    if (r.is("adjustment", "ip_adjustment")) return r.real(&a->adjustment);
    if (r.is("collision_response", "ip_collision_response")) {
      std::string w;
      if (!r.word(&w)) return false;
      if (w == "average_velocity")
        a->setCollisionResponse(PSParticle3DInterParticleCollider::ResponseAverageVelocity);
      else if (w == "angle_based_velocity")
        a->setCollisionResponse(PSParticle3DInterParticleCollider::ResponseAngleBasedVelocity);
      else return false;
      return true;
    }
    return false;
  }
};

}  // namespace

PSScriptTranslator* psAffectorKindTranslator(const std::string& type) {
  // One instance per kind is built at the first call and shared by all later ones. Callers get a
  // plain pointer that they must not delete, and the kinds must stay free of per-affector state.
  static PSAlignAffectorTranslator align;
  static PSBaseColliderTranslator baseCollider;
  static PSBaseForceAffectorTranslator baseForce;
  static PSBoxColliderTranslator box;
  static PSColorAffectorTranslator colour;
  static PSGeometryRotatorTranslator geometryRotator;
  static PSGravityAffectorTranslator gravity;
  static PSInterParticleColliderTranslator interParticle;
  static PSLinearForceAffectorTranslator linear;
  static PSPlaneColliderTranslator plane;
  static PSRandomiserTranslator randomiser;
  static PSScaleAffectorTranslator scale;
  static PSScaleVelocityAffectorTranslator scaleVelocity;
  static PSSineForceAffectorTranslator sine;
  static PSSphereColliderTranslator sphere;
  static PSVortexAffectorTranslator vortex;
  // Types are matched exactly, case included: Colour is found, colour is not. The table is
  // searched first, then the motion kinds, the force field and last the texture kinds, so an
  // earlier match hides a later one.
  static const std::map<std::string, PSScriptTranslator*> table = {
      {"Align", &align},
      {"Dummy02", &baseCollider},
      {"Dummy01", &baseForce},
      {"BoxCollider", &box},
      {"Colour", &colour},
      {"GeometryRotator", &geometryRotator},
      {"Gravity", &gravity},
      {"InterParticleCollider", &interParticle},
      {"LinearForce", &linear},
      {"PlaneCollider", &plane},
      {"Randomiser", &randomiser},
      {"Scale", &scale},
      {"ScaleVelocity", &scaleVelocity},
      {"SineForce", &sine},
      {"SphereCollider", &sphere},
      {"Vortex", &vortex},
  };
  auto it = table.find(type);
  if (it != table.end()) return it->second;
  if (PSScriptTranslator* motion = psMotionAffectorTranslator(type)) return motion;
  if (type == "ForceField") return psForceFieldTranslator();
  return psTextureAffectorTranslator(type);
}

void PSAffectorTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  auto* obj = static_cast<PSObjectAbstractNode*>(node);
  const std::string& type = obj->name;
  // The kind is looked up before the affector is created, so a type without a translator returns
  // here with nothing allocated and the node's context still unset.
  PSScriptTranslator* kind = PSAffectorManager::getInstance()->createAffectorTranslator(type);
  if (!kind) return;
  affector_ = PSAffectorManager::getInstance()->createAffector(type);
  if (!affector_) return;
  affector_->affectorType = type;
  // The affector joins the system before its properties are read, so the setters called below act
  // on one that is already attached. Without a parent context it is still translated and can be
  // reached through the node.
  if (obj->parent && obj->parent->context)
    static_cast<PSParticleSystem3D*>(obj->parent->context)->addAffector(affector_);
  // The node's name is the affector type, and the first value, if there is one, is the affector's
  // own name: type Gravity with the value pull gives a Gravity affector named pull.
  if (!obj->values.empty()) {
    std::string name;
    if (getString(obj->values.front(), &name)) affector_->name = name;
  }
  // This has to come before the loop: the kind translators find the affector through the parent's
  // context and would otherwise refuse every child.
  obj->context = affector_;

  for (PSAbstractNode* child : obj->children) {
    if (child->type == ANODE_OBJECT) {
      auto* nested = static_cast<PSObjectAbstractNode*>(child);
      // A nested object the kind does not know is handed to the general dispatch, whereas an
      // unknown property is reported at once.
      if (!kind->translateNestedObject(compiler, nested)) dispatchNode(compiler, nested);
    } else if (child->type == ANODE_PROPERTY) {
      auto* prop = static_cast<PSPropertyAbstractNode*>(child);
      // False from the kind translator covers both an unknown keyword and a bad value, so either
      // one is reported as unexpected. A common keyword with a bad value counts as handled and is
      // not reported here.
      if (!translateCommonProperty(compiler, prop) && !kind->translateProperty(compiler, prop))
        reportUnexpectedProperty(compiler, prop);
    } else {
      reportUnexpectedNode(compiler, child);
    }
  }
}

// True when the keyword is a common one (applied or not).
bool PSAffectorTranslator::translateCommonProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) {
  PSAffRead r{this, compiler, prop};
  // The member is set by translate just before the children are visited, so this method may run
  // only from there.
  PSAffector* a = affector_;
  if (r.is("enabled")) {
    bool b = false;
    if (r.boolean(&b)) a->setEnabled(b);
    return true;
  }
  if (r.is("position")) {
    Vec3 v;
    if (r.vec3(&v)) a->position = v;
    return true;
  }
  if (r.is("mass_affector")) {
    float v = 0.0f;
    if (r.real(&v)) a->setMass(v);
    return true;
  }
  if (r.is("affect_specialisation")) {
    std::string w;
    // An unreadable word still returns true, and an unknown one below changes nothing, so the
    // affector keeps the specialisation it had.
    if (!r.word(&w)) return true;
    if (w == "special_default") a->affectSpecialisation = PSAffector::SpecialDefault;
    else if (w == "special_ttl_increase") a->affectSpecialisation = PSAffector::SpecialTtlIncrease;
    else if (w == "special_ttl_decrease") a->affectSpecialisation = PSAffector::SpecialTtlDecrease;
    return true;
  }
  if (r.is("exclude_emitter")) {
    if (!hasValues(compiler, prop, prop->name)) return true;
    // Takes a list: each value that reads as a string adds one excluded emitter, and the others
    // are passed over without stopping the loop.
    for (PSAbstractNode* value : prop->values) {
      std::string name;
      if (getString(value, &name)) a->addExcludedEmitter(name);
    }
    return true;
  }
  return false;
}

PSScriptTranslator* PSAffectorManager::createAffectorTranslator(const std::string& type) const {
  // The result is one of the shared kind translators, not a new object, despite the method's name.
  return psAffectorKindTranslator(type);
}

PSScriptTranslator* PSAffectorManager::getAffectorTranslator() const {
  // A single translator serves every affector node; its affector_ member is replaced each time
  // translate creates another affector.
  static PSAffectorTranslator translator;
  return &translator;
}

}  // namespace ge
