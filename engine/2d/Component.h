#pragma once
#include <string>

#include "engine/base/Ref.h"

namespace ge {

class Node;

/// A named piece of behaviour attached to a node through its ComponentContainer. The
/// hooks are empty here; derived components override them. Main thread only.
class Component : public Ref {
 public:
  /// A new autoreleased component, or null when init fails.
  static Component* create();
  ~Component() override = default;

  virtual bool init() { return true; }
  virtual void onEnter() {}
  virtual void onExit() {}
  virtual void onAdd() {}
  virtual void onRemove() {}
  virtual void update(float) {}
  virtual bool serialize(void*) { return true; }
  virtual bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled) { enabled_ = enabled; }

  /// The node whose container holds the component (not retained); null otherwise.
  Node* getOwner() const { return owner_; }
  void setOwner(Node* owner) { owner_ = owner; }
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

 protected:
  Component() = default;

  Node* owner_ = nullptr;
  std::string name_;
  bool enabled_ = true;
};

}  // namespace ge
