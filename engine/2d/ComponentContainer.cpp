/*
 * Keeps a node's components in a map created at the first add() and forwards enter, exit and
 * per-frame update calls to them. Each stored component carries one reference from the map and a
 * plain pointer back to the owner.
 */
#include "engine/2d/ComponentContainer.h"

#include "engine/2d/Component.h"
#include "engine/2d/Node.h"

namespace ge {

ComponentContainer::ComponentContainer(Node* owner) : owner_(owner) {}

// Clears the back pointers because a component may outlive the node through other references.
// onRemove() is not called here.
ComponentContainer::~ComponentContainer() {
  if (!components_) return;
  for (auto& entry : *components_) {
    entry.second->setOwner(nullptr);
    entry.second->release();
  }
  delete components_;
}

Component* ComponentContainer::get(const std::string& name) const {
  if (!components_) return nullptr;
  auto it = components_->find(name);
  return it == components_->end() ? nullptr : it->second;
}

bool ComponentContainer::add(Component* component) {
  if (!component) return false;
  if (!components_) {
    components_ = new Map();
    components_->max_load_factor(1.0f);
  }
  if (components_->count(component->getName())) return false;
  component->setOwner(owner_);
  component->retain();
  (*components_)[component->getName()] = component;
  // Runs after the component is stored, so the hook can already find it through get().
  component->onAdd();
  return true;
}

void ComponentContainer::removeEntry(Map::iterator it) {
  Component* component = it->second;
  // The key is copied and looked up again below, because onRemove() may add or erase other entries
  // and leave the iterator invalid.
  const std::string key = it->first;
  // The component is still found by its owner while it hears of the removal.
  component->onRemove();
  component->setOwner(nullptr);
  auto entry = components_->find(key);
  if (entry != components_->end() && entry->second == component) components_->erase(entry);
  component->release();
}

bool ComponentContainer::remove(const std::string& name) {
  if (!components_) return false;
  auto it = components_->find(name);
  if (it == components_->end()) return false;
  removeEntry(it);
  return true;
}

// Compares pointers, so a component renamed after add() is still found under its old key.
bool ComponentContainer::remove(Component* component) {
  if (!components_) return false;
  for (auto it = components_->begin(); it != components_->end(); ++it) {
    if (it->second == component) {
      removeEntry(it);
      break;
    }
  }
  return true;
}

void ComponentContainer::removeAll() {
  if (!components_) return;
  for (auto& entry : *components_) {
    entry.second->onRemove();
    entry.second->setOwner(nullptr);
  }
  Map* map = components_;
  // Detached before the releases, so a component destructor that queries this container finds it
  // empty.
  components_ = nullptr;
  for (auto& entry : *map) entry.second->release();
  delete map;
  if (owner_) owner_->unscheduleUpdate();
}

void ComponentContainer::visit(float delta) {
  if (!components_) return;
  // Holds the node, and with it this container, in case an update() drops the last other reference
  // during the loop.
  if (owner_) owner_->retain();
  for (auto& entry : *components_) entry.second->update(delta);
  if (owner_) owner_->release();
}

void ComponentContainer::onEnter() {
  if (!components_) return;
  for (auto& entry : *components_) entry.second->onEnter();
}

void ComponentContainer::onExit() {
  if (!components_) return;
  for (auto& entry : *components_) entry.second->onExit();
}

}  // namespace ge
