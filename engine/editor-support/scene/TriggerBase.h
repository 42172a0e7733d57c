#pragma once

#include <functional>
#include <map>
#include <string>

#include <rapidjson/fwd.h>

#include "engine/base/Ref.h"

namespace studio {

class BinLoader;
struct stExpBinNode;

/// A condition of a scene trigger; derived classes read their own data and answer detect.
class BaseTriggerCondition : public ge::Ref {
 public:
  ~BaseTriggerCondition() override = default;
  virtual bool init() { return true; }
  virtual bool detect() { return true; }
  virtual void serialize(const rapidjson::Value&) {}
  virtual void serialize(BinLoader*, const stExpBinNode*) {}
  virtual void removeAll() {}
};

/// An action of a scene trigger, run by done.
class BaseTriggerAction : public ge::Ref {
 public:
  ~BaseTriggerAction() override = default;
  virtual bool init() { return true; }
  virtual void done() {}
  virtual void serialize(const rapidjson::Value&) {}
  virtual void serialize(BinLoader*, const stExpBinNode*) {}
  virtual void removeAll() {}
};

/// The classes trigger lists may name, kept apart from the object factory so a scene file
/// can only make conditions and actions. Creators return autoreleased objects.
/// Threads: main thread only.
class TriggerClassRegistry {
 public:
  using Creator = std::function<ge::Ref*()>;
  static void registerClass(const std::string& name, const Creator& creator);
  static void unregisterAll();
  /// The named class's object as a condition (or action); null when the name is unknown or
  /// the object is of the other kind.
  static BaseTriggerCondition* createCondition(const std::string& name);
  static BaseTriggerAction* createAction(const std::string& name);
};

}  // namespace studio
