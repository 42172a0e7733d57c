/*
 * Turns parsed observer and handler objects of a particle script into live observers and event
 * handlers. Both object translators take the same path: find a kind translator by the type word,
 * create the instance through its manager, attach it to the parent's context, store it as the
 * object's own context, then walk the children. Kind translators hold no state and reach the
 * instance through the property node's parent, so the context must be set before the first child
 * is read. A property that no translator accepts is reported as unexpected.
 */
#include "engine/particle3d/ps/PSObserverTranslators.h"

#include <map>

#include "engine/particle3d/ps/PSEventHandlers.h"
#include "engine/particle3d/ps/PSObservers.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

namespace {

// Finds the instance a property belongs to through the object node around it. The context was
// stored as a Base pointer, so it is cast back to that same Base before dynamic_cast tests the
// kind. The result is null without a context or for another kind, and the callers then refuse the
// property.
template <class T, class Base>
T* psObsContextOf(PSAbstractNode* node) {
  if (!node->parent || !node->parent->context) return nullptr;
  return dynamic_cast<T*>(static_cast<Base*>(node->parent->context));
}

bool psObsComparison(const std::string& word, PSComparisonOperator* out) {
  if (word == "less_than") *out = LessThan;
  else if (word == "equals") *out = Equals;
  else if (word == "greater_than") *out = GreaterThan;
  else return false;
  return true;
}

// "<comparison> <number>": exactly two values; the comparison is kept even when the number
// does not parse.
template <class Number, class Read>
bool psObsThreshold(PSPropertyAbstractNode* p, PSComparisonOperator* compare, Number* value, Read read) {
  if (p->values.size() != 2) return false;
  std::string word;
  if (!PSScriptTranslator::getString(p->values.front(), &word)) return false;
  // The result is not looked at: after an unknown word the operator stays as it was and the number
  // is still read.
  psObsComparison(word, compare);
  // Read into a local, so a number that does not parse leaves the old threshold in place. A line
  // such as velocity_threshold greater_than 50 stores GreaterThan and then 50.
  Number n{};
  if (!read(p->values.back(), &n)) return false;
  *value = n;
  return true;
}

// Used for kinds that add no properties of their own. They still need an entry in the tables
// below, since translate gives up on an object whose kind translator is null.
class PSNoPropertyTranslator : public PSScriptTranslator {};

class PSOnCountObserverTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler*, PSPropertyAbstractNode* p) override {
    auto* o = psObsContextOf<PSOnCountObserver, PSObserver>(p);
    if (!o || p->name != "count_threshold") return false;
    return psObsThreshold(p, &o->compare, &o->countThreshold, &PSScriptTranslator::getUInt);
  }
};

class PSOnVelocityObserverTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler*, PSPropertyAbstractNode* p) override {
    auto* o = psObsContextOf<PSOnVelocityObserver, PSObserver>(p);
    if (!o || p->name != "velocity_threshold") return false;
    return psObsThreshold(p, &o->compare, &o->velocityThreshold, &PSScriptTranslator::getFloat);
  }
};

class PSOnPositionObserverTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler*, PSPropertyAbstractNode* p) override {
    auto* o = psObsContextOf<PSOnPositionObserver, PSObserver>(p);
    if (!o) return false;
    // Each axis has its own threshold, operator and check flag, and the property name picks the
    // three these pointers refer to. The line position_y greater_than 10 sets compareY to
    // GreaterThan, positionThreshold.y to 10 and checkY to true, leaving x and z alone.
    float* value = nullptr;
    PSComparisonOperator* compare = nullptr;
    bool* check = nullptr;
    if (p->name == "position_x") value = &o->positionThreshold.x, compare = &o->compareX, check = &o->checkX;
    else if (p->name == "position_y") value = &o->positionThreshold.y, compare = &o->compareY, check = &o->checkY;
    else if (p->name == "position_z") value = &o->positionThreshold.z, compare = &o->compareZ, check = &o->checkZ;
    else return false;
    // The flag goes on only after the number has parsed, because the observer ignores an axis
    // whose flag is off; a line that fails adds no new test.
    if (!psObsThreshold(p, compare, value, &PSScriptTranslator::getFloat)) return false;
    *check = true;
    return true;
  }
};

class PSOnTimeObserverTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* o = psObsContextOf<PSOnTimeObserver, PSObserver>(p);
    if (!o) return false;
    if (p->name == "on_time") return psObsThreshold(p, &o->compare, &o->timeThreshold, &PSScriptTranslator::getFloat);
    if (p->name == "since_start_system")
      return validateProperty(c, p, p->name, BOOL) && getBoolean(p->values.front(), &o->sinceStartSystem);
    return false;
  }
};

class PSOnRandomObserverTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* o = psObsContextOf<PSOnRandomObserver, PSObserver>(p);
    if (!o || p->name != "random_threshold") return false;
    // The order matters: validateProperty is asked first, and && keeps values.front() from being
    // read when it refuses the property. The other single-value properties follow the same
    // pattern.
    return validateProperty(c, p, p->name, REAL) && getFloat(p->values.front(), &o->randomThreshold);
  }
};

class PSOnEventFlagObserverTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* o = psObsContextOf<PSOnEventFlagObserver, PSObserver>(p);
    if (!o || p->name != "event_flag") return false;
    return validateProperty(c, p, p->name, UINT) && getUInt(p->values.front(), &o->eventFlagMask);
  }
};

// ---- Handler kinds ----

class PSDoAffectorEventHandlerTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* h = psObsContextOf<PSDoAffectorEventHandler, PSEventHandler>(p);
    if (!h) return false;
    if (p->name == "force_affector")
      return validateProperty(c, p, p->name, STRING) && getString(p->values.front(), &h->affectorName);
    if (p->name == "pre_post")
      return validateProperty(c, p, p->name, BOOL) && getBoolean(p->values.front(), &h->prePost);
    return false;
  }
};

class PSDoEnableComponentEventHandlerTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler*, PSPropertyAbstractNode* p) override {
    auto* h = psObsContextOf<PSDoEnableComponentEventHandler, PSEventHandler>(p);
    if (!h || p->name != "enable_component") return false;
    // Exactly a component word, a name and a boolean.
    if (p->values.size() != 3) return false;
    // The values are walked in a fixed order, so enable_component emitter_component Smoke false
    // gives ComponentEmitter, Smoke and false. Fields are written during the walk, so those read
    // before a failing value keep what they were given.
    auto it = p->values.begin();
    std::string word;
    if (!getString(*it, &word)) return false;
    if (word == "emitter_component") h->componentType = ComponentEmitter;
    else if (word == "affector_component") h->componentType = ComponentAffector;
    else if (word == "observer_component") h->componentType = ComponentObserver;
    else if (word == "technique_component") h->componentType = ComponentTechnique;
    ++it;
    if (!getString(*it, &h->componentName)) return false;
    ++it;
    return getBoolean(*it, &h->componentEnabled);
  }
};

class PSDoPlacementParticleEventHandlerTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* h = psObsContextOf<PSDoPlacementParticleEventHandler, PSEventHandler>(p);
    if (!h) return false;
    const std::string& key = p->name;
    if (key == "force_emitter")
      return validateProperty(c, p, key, STRING) && getString(p->values.front(), &h->forceEmitterName);
    if (key == "number_of_particles")
      return validateProperty(c, p, key, UINT) && getUInt(p->values.front(), &h->numberOfParticles);
    // Maps each flag's script name to a pointer to the member it sets, so ten booleans share one
    // lookup and one read. The map is built on the first call and refers to no instance; h
    // supplies that below.
    static const std::map<std::string, bool PSDoPlacementParticleEventHandler::*> flags = {
        {"inherit_position", &PSDoPlacementParticleEventHandler::inheritPosition},
        {"inherit_direction", &PSDoPlacementParticleEventHandler::inheritDirection},
        {"inherit_orientation", &PSDoPlacementParticleEventHandler::inheritOrientation},
        {"inherit_time_to_live", &PSDoPlacementParticleEventHandler::inheritTimeToLive},
        {"inherit_mass", &PSDoPlacementParticleEventHandler::inheritMass},
        {"inherit_texture_coord", &PSDoPlacementParticleEventHandler::inheritTextureCoord},
        {"inherit_colour", &PSDoPlacementParticleEventHandler::inheritColour},
        {"inherit_width", &PSDoPlacementParticleEventHandler::inheritWidth},
        {"inherit_height", &PSDoPlacementParticleEventHandler::inheritHeight},
        {"inherit_depth", &PSDoPlacementParticleEventHandler::inheritDepth},
    };
    auto it = flags.find(key);
    if (it == flags.end()) return false;
    return validateProperty(c, p, key, BOOL) && getBoolean(p->values.front(), &(h->*(it->second)));
  }
};

class PSDoScaleEventHandlerTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* h = psObsContextOf<PSDoScaleEventHandler, PSEventHandler>(p);
    if (!h) return false;
    if (p->name == "scale_fraction")
      return validateProperty(c, p, p->name, REAL) && getFloat(p->values.front(), &h->scaleFraction);
    if (p->name == "scale_type") {
      std::string w;
      if (!validateProperty(c, p, p->name, STRING) || !getString(p->values.front(), &w)) return false;
      if (w == "time_to_live" || w == "st_time_to_live") h->setScaleType(PSDoScaleEventHandler::ScaleTimeToLive);
      else if (w == "velocity" || w == "st_velocity") h->setScaleType(PSDoScaleEventHandler::ScaleVelocity);
      else return false;
      return true;
    }
    return false;
  }
};

}  // namespace

// Matches the type name exactly and returns null for an unknown one. The translators are function
// statics shared by all objects of a kind, so callers must not delete them. The keys have to match
// the names in psRegisterObservers, since translating an object needs both the kind translator and
// the instance.
PSScriptTranslator* psObserverKindTranslator(const std::string& type) {
  static PSNoPropertyTranslator none;
  static PSOnCountObserverTranslator count;
  static PSOnEventFlagObserverTranslator eventFlag;
  static PSOnPositionObserverTranslator position;
  static PSOnRandomObserverTranslator random;
  static PSOnTimeObserverTranslator time;
  static PSOnVelocityObserverTranslator velocity;
  static const std::map<std::string, PSScriptTranslator*> table = {
      {"OnClear", &none},        {"OnCollision", &none},    {"OnCount", &count},   {"OnEmission", &none},
      {"OnEventFlag", &eventFlag}, {"OnExpire", &none},     {"OnPosition", &position}, {"OnQuota", &none},
      {"OnRandom", &random},     {"OnTime", &time},         {"OnVelocity", &velocity},
  };
  auto it = table.find(type);
  return it == table.end() ? nullptr : it->second;
}

// A handler kind needs an entry here even if it has no properties: on null the handler translator
// skips the object together with its children.
PSScriptTranslator* psEventHandlerKindTranslator(const std::string& type) {
  static PSNoPropertyTranslator none;
  static PSDoAffectorEventHandlerTranslator affector;
  static PSDoEnableComponentEventHandlerTranslator enable;
  static PSDoPlacementParticleEventHandlerTranslator placement;
  static PSDoScaleEventHandlerTranslator scale;
  static const std::map<std::string, PSScriptTranslator*> table = {
      {"DoAffector", &affector}, {"DoEnableComponent", &enable}, {"DoExpire", &none},
      {"DoFreeze", &none},       {"DoPlacementParticle", &placement}, {"DoScale", &scale},
      {"DoStopSystem", &none},
  };
  auto it = table.find(type);
  return it == table.end() ? nullptr : it->second;
}

// Creates the observer for a script object and fills it from the children. An empty type, or one
// without a kind translator or an instance, ends the call before the children are visited.
// observer_ holds the observer of the current call for translateCommonProperty to use.
void PSObserverTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  auto* obj = static_cast<PSObjectAbstractNode*>(node);
  const std::string& type = obj->name;
  if (type.empty()) return;
  PSScriptTranslator* kind = PSObserverManager::getInstance()->createObserverTranslator(type);
  if (!kind) return;
  observer_ = PSObserverManager::getInstance()->createObserver(type);
  if (!observer_) return;
  observer_->observerType = type;
  // Without a parent context the observer is still translated but added to nothing. The cast is
  // unchecked, so the context must have been stored as a PSParticleSystem3D pointer.
  if (obj->parent && obj->parent->context)
    static_cast<PSParticleSystem3D*>(obj->parent->context)->addObserver(observer_);
  if (!obj->values.empty()) {
    std::string name;
    if (getString(obj->values.front(), &name)) observer_->name = name;
  }
  // Must come before the loop: psObsContextOf finds the observer here for the kind's properties,
  // and a nested handler attaches itself through it.
  obj->context = observer_;
  for (PSAbstractNode* child : obj->children) {
    if (child->type == ANODE_OBJECT) {
      auto* nested = static_cast<PSObjectAbstractNode*>(child);
      if (!kind->translateNestedObject(compiler, nested)) dispatchNode(compiler, nested);
    } else if (child->type == ANODE_PROPERTY) {
      auto* prop = static_cast<PSPropertyAbstractNode*>(child);
      if (!translateCommonProperty(compiler, prop) && !kind->translateProperty(compiler, prop))
        reportUnexpectedProperty(compiler, prop);
    } else {
      reportUnexpectedNode(compiler, child);
    }
  }
}

// Returns whether the key is one of the four common ones, not whether its value was good. With a
// bad value the observer keeps its old setting and true still comes back, so the kind translator
// is not asked and the key is not reported as unexpected.
bool PSObserverTranslator::translateCommonProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) {
  const std::string& key = p->name;
  PSObserver* o = observer_;
  if (key == "enabled") {
    bool b = false;
    // Goes through setEnabled rather than the field, because the first call also records the state
    // that notifyStart restores.
    if (validateProperty(c, p, key, BOOL) && getBoolean(p->values.front(), &b)) o->setEnabled(b);
    return true;
  }
  if (key == "observe_particle_type") {
    std::string w;
    if (!validateProperty(c, p, key, STRING) || !getString(p->values.front(), &w)) return true;
    // The numbers must agree with the particleType values of PSParticle3D, against which the
    // observer compares them. A word outside the table is ignored and the observer keeps its
    // former filter.
    static const std::map<std::string, int> types = {{"visual_particle", 0},
                                                     {"technique_particle", 1},
                                                     {"emitter_particle", 2},
                                                     {"affector_particle", 3},
                                                     {"system_particle", 4}};
    auto it = types.find(w);
    if (it != types.end()) o->setParticleTypeToObserve(it->second);
    return true;
  }
  if (key == "observe_interval") {
    float v = 0.0f;
    if (validateProperty(c, p, key, REAL) && getFloat(p->values.front(), &v)) o->setObserveInterval(v);
    return true;
  }
  if (key == "observe_until_event") {
    bool b = false;
    if (validateProperty(c, p, key, BOOL) && getBoolean(p->values.front(), &b)) o->setObserveUntilEvent(b);
    return true;
  }
  return false;
}

// Works like the observer translator one level down, except that handlers have no common
// properties, so each property goes straight to the kind translator. The parent's context must be
// a PSObserver pointer, since the cast is not checked.
void PSEventHandlerTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  auto* obj = static_cast<PSObjectAbstractNode*>(node);
  const std::string& type = obj->name;
  if (type.empty()) return;
  PSScriptTranslator* kind = PSEventHandlerManager::getInstance()->createEventHandlerTranslator(type);
  if (!kind) return;
  eventHandler_ = PSEventHandlerManager::getInstance()->createEventHandler(type);
  if (!eventHandler_) return;
  // Kept on the handler because PSObserver::copyAttributesTo creates the copy's handlers from this
  // name.
  eventHandler_->eventHandlerType = type;
  if (obj->parent && obj->parent->context)
    static_cast<PSObserver*>(obj->parent->context)->addEventHandler(eventHandler_);
  if (!obj->values.empty()) {
    std::string name;
    if (getString(obj->values.front(), &name)) eventHandler_->name = name;
  }
  obj->context = eventHandler_;
  for (PSAbstractNode* child : obj->children) {
    if (child->type == ANODE_OBJECT) {
      auto* nested = static_cast<PSObjectAbstractNode*>(child);
      if (!kind->translateNestedObject(compiler, nested)) dispatchNode(compiler, nested);
    } else if (child->type == ANODE_PROPERTY) {
      auto* prop = static_cast<PSPropertyAbstractNode*>(child);
      if (!kind->translateProperty(compiler, prop)) reportUnexpectedProperty(compiler, prop);
    } else {
      reportUnexpectedNode(compiler, child);
    }
  }
}

PSScriptTranslator* PSObserverManager::createObserverTranslator(const std::string& type) const {
  return psObserverKindTranslator(type);
}

PSScriptTranslator* PSObserverManager::getObserverTranslator() const {
  static PSObserverTranslator translator;
  return &translator;
}

PSScriptTranslator* PSEventHandlerManager::createEventHandlerTranslator(const std::string& type) const {
  return psEventHandlerKindTranslator(type);
}

// A separate instance from the observer's, so translating a nested handler leaves observer_ alone
// while the observer's loop is still running.
PSScriptTranslator* PSEventHandlerManager::getEventHandlerTranslator() const {
  static PSEventHandlerTranslator translator;
  return &translator;
}

}  // namespace ge
