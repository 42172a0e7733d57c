/*
 * Loads scene triggers from JSON or binary data, runs their actions when events come in, and
 * passes armature movement events on to several targets. Parsing makes a trigger, which fills its
 * lists through the class registry and registers a listener per event id; the manager then enters
 * it under its id. A raised event runs the trigger's detect and, when that holds, done. Triggers
 * reach the dispatcher through the manager singleton. Elements may change the manager while they
 * run, so element walks go over copies and the trigger is retained across them.
 */
#include "engine/editor-support/scene/TriggerMng.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/platform/EventDispatcherHooks.h"

namespace studio {

namespace {

// Built on first use, so a class can also be registered while other static objects are still being
// constructed.
std::map<std::string, TriggerClassRegistry::Creator>& triggerClasses() {
  static std::map<std::string, TriggerClassRegistry::Creator> classes;
  return classes;
}

// An unknown name and a registered but empty creator both give null; calling an empty
// std::function would throw.
ge::Ref* triggerMakeObject(const std::string& name) {
  auto it = triggerClasses().find(name);
  return it == triggerClasses().end() || !it->second ? nullptr : it->second();
}

TriggerMng* s_triggerMng = nullptr;

// Later triggers of a taken id: retained for good, also past the manager, since only their
// own removeAll ends them. Never freed, so they stay reachable while they listen.
std::vector<TriggerObj*>& heldAside() {
  static auto* held = new std::vector<TriggerObj*>();
  return *held;
}

}  // namespace

// ---- The class registry ------------------------------------------------------------------

void TriggerClassRegistry::registerClass(const std::string& name, const Creator& creator) {
  // emplace keeps an existing entry: when two creators are registered under one name, the first
  // stays in force until unregisterAll clears the table.
  triggerClasses().emplace(name, creator);
}

void TriggerClassRegistry::unregisterAll() { triggerClasses().clear(); }

// The object is made before its kind is known; the cast then turns an action into null, and the
// autorelease pool ends the unused object.
BaseTriggerCondition* TriggerClassRegistry::createCondition(const std::string& name) {
  return dynamic_cast<BaseTriggerCondition*>(triggerMakeObject(name));
}

BaseTriggerAction* TriggerClassRegistry::createAction(const std::string& name) {
  return dynamic_cast<BaseTriggerAction*>(triggerMakeObject(name));
}

// ---- Triggers ----------------------------------------------------------------------------

TriggerObj* TriggerObj::create() {
  // The caller gets an autoreleased trigger and must retain it to keep it, as enter does for
  // parsed ones.
  auto* trigger = new (std::nothrow) TriggerObj();
  if (trigger && trigger->init()) {
    trigger->autorelease();
    return trigger;
  }
  delete trigger;
  return nullptr;
}

// A trigger going with its listeners still registered would be called back freed.
TriggerObj::~TriggerObj() { removeListeners(); }

// A condition or action may take this trigger out of the manager, which empties the lists
// and releases the trigger: each walk holds the trigger and the list it walks.
bool TriggerObj::detect() {
  // A disabled trigger and one without conditions both answer true; for the disabled one it is
  // done that holds back the actions, since it tests the flag itself.
  if (!enabled_ || conditions_.empty()) return true;
  retain();
  const ge::Vector<BaseTriggerCondition*> conditions = conditions_;
  bool holds = false;
  // One condition is enough: with the answers false, true, false the walk stops at the second and
  // the third is not asked.
  for (BaseTriggerCondition* condition : conditions) {
    if (condition->detect()) {
      holds = true;
      break;
    }
  }
  // This release may free the trigger, so the result is kept in a local and no member is touched
  // afterwards.
  release();
  return holds;
}

void TriggerObj::done() {
  if (!enabled_) return;
  retain();
  const ge::Vector<BaseTriggerAction*> actions = actions_;
  for (BaseTriggerAction* action : actions) action->done();
  release();
}

void TriggerObj::removeAll() {
  // An element that removes this trigger again meanwhile (through the manager) finds it
  // being ended: the outer walk finishes it.
  if (removing_) return;
  // Set before the elements run and cleared once the lists are empty, so a nested call returns at
  // once instead of ending the elements a second time.
  removing_ = true;
  retain();
  const ge::Vector<BaseTriggerCondition*> conditions = conditions_;
  const ge::Vector<BaseTriggerAction*> actions = actions_;
  for (BaseTriggerCondition* condition : conditions) condition->removeAll();
  for (BaseTriggerAction* action : actions) action->removeAll();
  // Comes before the list is cleared, because removeListeners walks that list. With the list empty
  // afterwards, the destructor's own call finds nothing to do.
  removeListeners();
  conditions_.clear();
  actions_.clear();
  listeners_.clear();
  removing_ = false;
  release();
}

void TriggerObj::removeListeners() {
  // getInstance makes a manager when there is none, so a trigger without listeners returns before
  // it could bring one into being.
  if (listeners_.empty()) return;
  // Also after the manager that registered them was destroyed: a new one reaches the same
  // dispatcher.
  TriggerMng* manager = TriggerMng::getInstance();
  if (!manager) return;
  for (ge::EventListenerCustom* listener : listeners_) manager->removeEventListener(listener);
}

void TriggerObj::listenTo(int eventId) {
  // Negative ids are ignored. Others become the event name in decimal, so id 12 listens for the
  // event "12"; the longest, 2147483647, takes 11 bytes with its terminator and fits.
  if (eventId < 0) return;
  char name[16];
  std::snprintf(name, sizeof name, "%d", eventId);
  // The callback holds a bare pointer to the trigger, which is why the listeners must be
  // unregistered before the trigger is freed. A reference here would form a cycle, trigger to
  // listener and back, and keep both alive.
  auto* listener = ge::EventListenerCustom::create(name, [this](ge::EventCustom*) {
    retain();  // detect may end this trigger before done
    if (detect()) done();
    release();
  });
  if (!listener) return;
  listeners_.pushBack(listener);
  if (TriggerMng* manager = TriggerMng::getInstance())
    manager->addEventListenerWithFixedPriority(listener, 1);
}

void TriggerObj::serialize(const rapidjson::Value& value) {
  auto* json = DictionaryHelper::getInstance();
  if (!json) return;
  // A missing id reads as 0, so of several triggers without one the first takes id 0 in the table
  // and the others are held aside by enter.
  id_ = static_cast<unsigned int>(json->getIntValue_json(value, "id", 0));
  const int conditions = json->getArrayCount_json(value, "conditions");
  for (int i = 0; i < conditions; ++i) {
    const rapidjson::Value& item = json->getSubDictionary_json(value, "conditions", i);
    const char* name = json->getStringValue_json(item, "classname", nullptr);
    if (!name) continue;
    BaseTriggerCondition* condition = TriggerClassRegistry::createCondition(name);
    if (!condition) continue;  // unknown classes and actions named as conditions
    // The data is read before init, so init can work with it. pushBack then takes the reference
    // that keeps the autoreleased element alive.
    condition->serialize(item);
    condition->init();
    conditions_.pushBack(condition);
  }
  const int actions = json->getArrayCount_json(value, "actions");
  for (int i = 0; i < actions; ++i) {
    const rapidjson::Value& item = json->getSubDictionary_json(value, "actions", i);
    const char* name = json->getStringValue_json(item, "classname", nullptr);
    if (!name) continue;
    BaseTriggerAction* action = TriggerClassRegistry::createAction(name);
    if (!action) continue;
    action->serialize(item);
    action->init();
    actions_.pushBack(action);
  }
  const int events = json->getArrayCount_json(value, "events");
  for (int i = 0; i < events; ++i) {
    const rapidjson::Value& item = json->getSubDictionary_json(value, "events", i);
    listenTo(json->getIntValue_json(item, "id", 0));
  }
}

void TriggerObj::serialize(BinLoader* loader, const stExpBinNode* node) {
  if (!loader || !node) return;
  // Members are matched by name, so their order does not matter and unknown keys are passed over.
  // A null child array ends the loop before its first step, here and in the lists below.
  const stExpBinNode* members = node->GetChildArray(loader);
  for (int i = 0; members && i < node->GetChildNum(); ++i) {
    const std::string key = members[i].GetName(loader);
    const stExpBinNode* items = members[i].GetChildArray(loader);
    const int count = members[i].GetChildNum();
    if (key == "id") {
      const char* text = members[i].GetValue(loader);
      // A missing or empty id leaves the trigger's present value, 4294967295 for a new one.
      if (text && *text) id_ = static_cast<unsigned int>(std::atoi(text));
    } else if (key == "conditions" || key == "actions") {
      for (int k = 0; items && k < count; ++k) {
        const stExpBinNode* parts = items[k].GetChildArray(loader);
        if (!parts || items[k].GetChildNum() < 1) continue;
        const std::string name = parts[0].GetValue(loader);
        if (name.empty()) continue;
        // The first child of an item is the class name, the second its data. An item with a name
        // alone still gets its serialize call, with a null node, so elements have to accept null.
        const stExpBinNode* data = items[k].GetChildNum() > 1 ? &parts[1] : nullptr;
        if (key == "conditions") {
          BaseTriggerCondition* condition = TriggerClassRegistry::createCondition(name);
          if (!condition) continue;
          condition->serialize(loader, data);
          condition->init();
          conditions_.pushBack(condition);
        } else {
          BaseTriggerAction* action = TriggerClassRegistry::createAction(name);
          if (!action) continue;
          action->serialize(loader, data);
          action->init();
          actions_.pushBack(action);
        }
      }
    } else if (key == "events") {
      for (int k = 0; items && k < count; ++k) {
        const stExpBinNode* parts = items[k].GetChildArray(loader);
        if (!parts || items[k].GetChildNum() < 1) continue;
        const char* text = parts[0].GetValue(loader);
        // An empty text is skipped above, since atoi would turn it into event 0; the text "5"
        // registers a listener for event 5.
        if (text && *text) listenTo(std::atoi(text));
      }
    }
  }
}

// ---- Movement fan-out ----------------------------------------------------------------------

void ArmatureMovementDispatcher::animationEvent(Armature* armature, MovementEventType type,
                                                const std::string& movementId) {
  const auto callbacks = callbacks_;  // a callback may remove itself
  // The selector is a member function pointer called on its key. Targets carry no reference here,
  // so one must be removed before it is freed.
  for (const auto& entry : callbacks) (entry.first->*entry.second)(armature, type, movementId);
}

void ArmatureMovementDispatcher::addMovementCallback(ge::Ref* target,
                                                     SEL_MovementEventCallFunc callback) {
  // One selector per target: a second one for a target already in the table is ignored.
  callbacks_.emplace(target, callback);
}

void ArmatureMovementDispatcher::removeMovementCallback(ge::Ref* target,
                                                        SEL_MovementEventCallFunc) {
  callbacks_.erase(target);
}

// ---- The manager ---------------------------------------------------------------------------

TriggerMng::TriggerMng() {
  // Retained so that listeners can still be taken off while the manager is being destroyed.
  // Without a dispatcher the forwarding calls at the end do nothing.
  eventDispatcher_ = ge::getEventDispatcher();
  if (eventDispatcher_) eventDispatcher_->retain();
}

TriggerMng::~TriggerMng() {
  // Both calls come before the release, as ending triggers takes their listeners off this
  // dispatcher.
  removeAll();
  removeAllArmatureMovementCallbacks();
  if (eventDispatcher_) eventDispatcher_->release();
}

TriggerMng* TriggerMng::getInstance() {
  if (!s_triggerMng) s_triggerMng = new (std::nothrow) TriggerMng();
  return s_triggerMng;
}

void TriggerMng::destroyInstance() {
  TriggerMng* manager = s_triggerMng;
  if (!manager) return;
  // Done while s_triggerMng still points here: triggers remove their listeners through
  // getInstance, which would otherwise make a second manager in the middle of the teardown.
  manager->removeAll();
  manager->removeAllArmatureMovementCallbacks();
  s_triggerMng = nullptr;
  delete manager;
}

void TriggerMng::enter(TriggerObj* trigger) {
  if (!trigger) return;
  // The table holds plain pointers, so this is its own reference; removeTriggerObj gives it back
  // when it erases the entry.
  trigger->retain();
  // A taken id keeps its first trigger in the table; the later one stays alive and keeps
  // reacting to its events, neither removeAll nor the manager's end reach it.
  if (triggers_.count(trigger->getId()))
    heldAside().push_back(trigger);
  else
    triggers_[trigger->getId()] = trigger;
}

void TriggerMng::parse(const rapidjson::Value& root) {
  auto* json = DictionaryHelper::getInstance();
  if (!json) return;
  const int count = json->getArrayCount_json(root, "Triggers");
  for (int i = 0; i < count; ++i) {
    const rapidjson::Value& item = json->getSubDictionary_json(root, "Triggers", i);
    TriggerObj* trigger = TriggerObj::create();
    if (!trigger) continue;
    // Serialized before it is entered, because the table is keyed by the id that serialize reads.
    trigger->serialize(item);
    enter(trigger);
  }
}

void TriggerMng::parse(BinLoader* loader, const stExpBinNode* members, int memberCount) {
  // Index 13 is read below, so at least 14 members are needed; a shorter array loads nothing.
  if (!loader || !members || memberCount <= 13) return;
  const stExpBinNode& list = members[13];
  const stExpBinNode* items = list.GetChildArray(loader);
  for (int i = 0; items && i < list.GetChildNum(); ++i) {
    TriggerObj* trigger = TriggerObj::create();
    if (!trigger) continue;
    trigger->serialize(loader, &items[i]);
    enter(trigger);
  }
}

TriggerMng* TriggerMng::TEST_existingInstance() { return s_triggerMng; }

TriggerObj* TriggerMng::getTriggerObj(unsigned int id) const {
  auto it = triggers_.find(id);
  return it == triggers_.end() ? nullptr : it->second;
}

bool TriggerMng::removeTriggerObj(unsigned int id) {
  auto it = triggers_.find(id);
  if (it == triggers_.end()) return false;
  TriggerObj* trigger = it->second;
  // Covers the whole call: if an element removes this trigger during removeAll, the nested call
  // erases the entry and drops the table's reference, yet the trigger still exists for the
  // comparison below.
  trigger->retain();
  // Its elements still find it in the table while they end; one of them may take it out
  // itself, so it is looked up again.
  trigger->removeAll();
  auto again = triggers_.find(id);
  // The pointer is compared as well as the id: an element may have removed this trigger and loaded
  // another under the same id, which must stay.
  if (again != triggers_.end() && again->second == trigger) {
    triggers_.erase(again);
    trigger->release();
  }
  trigger->release();
  return true;
}

bool TriggerMng::removeTriggerObj(TriggerObj* trigger) {
  return trigger && removeTriggerObj(trigger->getId());
}

// One at a time through the table: a trigger's elements may remove others while it ends.
void TriggerMng::removeAll() {
  while (!triggers_.empty()) removeTriggerObj(triggers_.begin()->first);
}

void TriggerMng::addArmatureMovementCallback(Armature* armature, ge::Ref* target,
                                             SEL_MovementEventCallFunc callback) {
  if (!armature || !target || !callback) return;
  auto it = movements_.find(armature);
  // An armature has one dispatcher, made with its first callback; later targets join it and the
  // animation's listener is not set again.
  if (it != movements_.end()) {
    it->second->addMovementCallback(target, callback);
    return;
  }
  auto* dispatcher = new (std::nothrow) ArmatureMovementDispatcher();
  if (!dispatcher) return;
  if (ArmatureAnimation* animation = armature->getAnimation()) {
    animation->setMovementEventCallFunc(
        [dispatcher](Armature* a, MovementEventType type, const std::string& id) {
          dispatcher->animationEvent(a, type, id);
        });
  }
  dispatcher->addMovementCallback(target, callback);
  armature->retain();  // its animation is reached again when the callbacks go
  movements_[armature] = dispatcher;
}

void TriggerMng::removeArmatureMovementCallback(Armature* armature, ge::Ref* target,
                                                SEL_MovementEventCallFunc callback) {
  if (!armature || !target || !callback) return;
  auto it = movements_.find(armature);
  // The dispatcher stays in the table even when its last target goes, and with it the reference to
  // the armature.
  if (it != movements_.end()) it->second->removeMovementCallback(target, callback);
}

void TriggerMng::removeAllMovementCallbacksOfArmature(Armature* armature) {
  if (!armature) return;
  auto it = movements_.find(armature);
  if (it == movements_.end()) return;
  ArmatureMovementDispatcher* dispatcher = it->second;
  // Out of the table first, so a removal of the same armature asked for meanwhile finds nothing
  // and cannot release twice.
  movements_.erase(it);
  // The armature's callback points at the dispatcher: it goes first.
  if (ArmatureAnimation* animation = armature->getAnimation())
    animation->setMovementEventCallFunc(ArmatureAnimation::MovementListener());
  dispatcher->release();
  armature->release();
}

void TriggerMng::removeAllArmatureMovementCallbacks() {
  while (!movements_.empty()) removeAllMovementCallbacksOfArmature(movements_.begin()->first);
}

void TriggerMng::addEventListenerWithFixedPriority(ge::EventListener* listener, int priority) {
  if (eventDispatcher_ && listener) eventDispatcher_->addEventListenerWithFixedPriority(listener, priority);
}

void TriggerMng::removeEventListener(ge::EventListener* listener) {
  if (eventDispatcher_ && listener) eventDispatcher_->removeEventListener(listener);
}

void TriggerMng::dispatchEvent(ge::EventCustom* event) {
  if (eventDispatcher_ && event) eventDispatcher_->dispatchEvent(event);
}

}  // namespace studio
