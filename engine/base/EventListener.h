#pragma once

#include <functional>
#include <string>

#include "engine/base/Ref.h"

namespace ge {

class Event;
class EventNode;

/// Base of the listener kinds: one callback per kind of input, an id that says
/// which events reach it, a priority and, for scene-graph priority, its node.
/// Starts unregistered, paused and enabled, with no node and fixed priority 0.
/// Registration, pause, priority and node belong to the event dispatcher.
/// Main thread only.
class EventListener : public Ref {
 public:
  enum class Type {
    UNKNOWN = 0,
    TOUCH_ONE_BY_ONE = 1,
    TOUCH_ALL_AT_ONCE = 2,
    KEYBOARD = 3,
    MOUSE = 4,
    ACCELERATION = 5,
    FOCUS = 6,
    GAME_CONTROLLER = 7,
    CUSTOM = 8,
  };

  using ListenerID = std::string;

  ~EventListener() override;

  /// True when the listener has what its kind needs to be registered.
  virtual bool checkAvailable() = 0;
  /// A new autoreleased listener of the same kind (unregistered), or null.
  virtual EventListener* clone() = 0;
  /// True when there is no node or the node itself is visible (ancestors are
  /// not consulted); kinds that do not follow the node answer true.
  virtual bool isNodeVisible() const;

  /// The user's switch; the dispatcher never changes it.
  void setEnabled(bool enabled) { isEnabled_ = enabled; }
  bool isEnabled() const { return isEnabled_; }

  void setPaused(bool paused) { paused_ = paused; }
  bool isPaused() const { return paused_; }
  void setRegistered(bool registered) { isRegistered_ = registered; }
  bool isRegistered() const { return isRegistered_; }
  /// 0 stands for scene-graph priority.
  void setFixedPriority(int priority) { fixedPriority_ = priority; }
  int getFixedPriority() const { return fixedPriority_; }
  /// Not retained.
  void setAssociatedNode(EventNode* node) { node_ = node; }
  EventNode* getAssociatedNode() const { return node_; }

  Type getType() const { return type_; }
  const ListenerID& getListenerID() const { return listenerID_; }

  /// The kind's wrapper; empty for the touch kinds.
  const std::function<void(Event*)>& getCallback() const { return onEvent_; }

 protected:
  EventListener();
  /// Stores type, id and callback; registered = false, paused = true, enabled = true.
  bool init(Type type, const ListenerID& listenerID, const std::function<void(Event*)>& callback);

  std::function<void(Event*)> onEvent_;

 private:
  Type type_ = Type::UNKNOWN;
  ListenerID listenerID_;
  bool isRegistered_ = false;
  int fixedPriority_ = 0;
  EventNode* node_ = nullptr;
  bool paused_ = true;
  bool isEnabled_ = true;
};

/// Shared step of every kind's create and clone: init, then autorelease; a
/// failed init deletes the object. Returns null when allocation or init fails.
template <class T, class... Args>
T* createListener(T* listener, Args&&... args) {
  if (listener == nullptr) return nullptr;
  if (!listener->init(std::forward<Args>(args)...)) {
    delete listener;
    return nullptr;
  }
  listener->autorelease();
  return listener;
}

}  // namespace ge
