#pragma once
#include <string>
#include <unordered_map>

namespace ge {

class Component;
class Node;

/// The components of one node by name. Owned by its node and deleted with it; the map
/// holds one reference to each component. Main thread only.
class ComponentContainer {
 public:
  /// @param owner [in] the node the container belongs to (not retained).
  explicit ComponentContainer(Node* owner);
  virtual ~ComponentContainer();
  ComponentContainer(const ComponentContainer&) = delete;
  ComponentContainer& operator=(const ComponentContainer&) = delete;

  virtual Component* get(const std::string& name) const;
  /// False when a component of the same name is stored (the first stays).
  virtual bool add(Component* component);
  virtual bool remove(const std::string& name);
  /// False only without a map; a component that is not stored is not an error.
  virtual bool remove(Component* component);
  /// Removes every component and unschedules the owner's per-frame update.
  virtual void removeAll();
  virtual void visit(float delta);
  virtual void onEnter();
  virtual void onExit();

  bool isEmpty() const { return components_ == nullptr || components_->empty(); }

 private:
  using Map = std::unordered_map<std::string, Component*>;
  void removeEntry(Map::iterator it);

  Map* components_ = nullptr;
  Node* owner_ = nullptr;
};

}  // namespace ge
