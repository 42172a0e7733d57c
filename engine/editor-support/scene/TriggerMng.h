#pragma once

#include <string>
#include <unordered_map>

#include <rapidjson/fwd.h>

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/scene/TriggerBase.h"

namespace ge {
class EventCustom;
class EventDispatcher;
class EventListener;
class EventListenerCustom;
}  // namespace ge

namespace studio {

class Armature;

/// One rule of a scene: when one of its events is raised and any condition holds, its
/// actions run. Events are custom events named by the decimal event id. Its own conditions
/// and actions may take it out of the manager while it fires or is removed: each walk runs
/// over the list it started with.
class TriggerObj : public ge::Ref {
 public:
  static TriggerObj* create();
  ~TriggerObj() override;

  virtual bool init() { return true; }
  virtual bool detect();
  virtual void done();
  virtual void removeAll();
  virtual void serialize(const rapidjson::Value& value);
  virtual void serialize(BinLoader* loader, const stExpBinNode* node);

  unsigned int getId() const { return id_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

 private:
  TriggerObj() = default;
  void listenTo(int eventId);
  void removeListeners();

  ge::Vector<BaseTriggerCondition*> conditions_;
  ge::Vector<BaseTriggerAction*> actions_;
  unsigned int id_ = 4294967295u;
  bool enabled_ = true;
  ge::Vector<ge::EventListenerCustom*> listeners_;
  bool removing_ = false;  // inside removeAll
};

/// Calls every registered target's movement selector for one armature.
class ArmatureMovementDispatcher : public ge::Ref {
 public:
  void animationEvent(Armature* armature, MovementEventType type, const std::string& movementId);
  void addMovementCallback(ge::Ref* target, SEL_MovementEventCallFunc callback);
  void removeMovementCallback(ge::Ref* target, SEL_MovementEventCallFunc callback);

 private:
  std::unordered_map<ge::Ref*, SEL_MovementEventCallFunc> callbacks_;
};

/// The triggers of the loaded scenes by id, and the fan-out of armature movement events.
/// A later trigger of a taken id stays out of the table but alive and listening, also after
/// the manager is destroyed. Threads: main thread only.
class TriggerMng {
 public:
  static TriggerMng* getInstance();
  static void destroyInstance();
  /// Tests only: the instance when one exists; never makes one.
  static TriggerMng* TEST_existingInstance();
  static const char* version() { return "1.0.0.0"; }

  virtual ~TriggerMng();

  void parse(const rapidjson::Value& root);
  /// members: the scene root's member array (its 14th member holds the triggers).
  void parse(BinLoader* loader, const stExpBinNode* members, int memberCount);
  TriggerObj* getTriggerObj(unsigned int id) const;
  /// Ends the trigger (its removeAll, while the table still holds it), then takes it out
  /// of the table and releases it unless its elements did so meanwhile.
  bool removeTriggerObj(unsigned int id);
  bool removeTriggerObj(TriggerObj* trigger);
  bool isEmpty() const { return triggers_.empty(); }
  /// Ends the triggers of the table; a later trigger of a taken id keeps reacting.
  void removeAll();

  /// The manager holds the armature until its callbacks are removed all at once
  /// (removeAllMovementCallbacksOfArmature, or the manager's end). Targets are not held.
  void addArmatureMovementCallback(Armature* armature, ge::Ref* target,
                                   SEL_MovementEventCallFunc callback);
  void removeArmatureMovementCallback(Armature* armature, ge::Ref* target,
                                      SEL_MovementEventCallFunc callback);
  void removeAllMovementCallbacksOfArmature(Armature* armature);
  void removeAllArmatureMovementCallbacks();

  void addEventListenerWithFixedPriority(ge::EventListener* listener, int priority);
  void removeEventListener(ge::EventListener* listener);
  void dispatchEvent(ge::EventCustom* event);

 private:
  TriggerMng();
  void enter(TriggerObj* trigger);

  std::unordered_map<unsigned int, TriggerObj*> triggers_;
  std::unordered_map<Armature*, ArmatureMovementDispatcher*> movements_;  // armatures retained
  ge::EventDispatcher* eventDispatcher_ = nullptr;
};

}  // namespace studio
