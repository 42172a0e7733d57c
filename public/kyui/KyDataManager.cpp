/*
 * Keeps engine objects reachable by name, holding one retain for each entry, in a singleton that
 * the first getInstance makes and destroyInstance deletes along with its references.
 */
#include "public/kyui/KyDataManager.h"

#include "engine/base/Ref.h"

namespace KyUI {
namespace {

KyDataManager* s_dataManager = nullptr;  // main thread

}  // namespace

KyDataManager* KyDataManager::getInstance() {
  if (s_dataManager == nullptr) s_dataManager = new KyDataManager();
  return s_dataManager;
}

KyDataManager* KyDataManager::peekInstance() { return s_dataManager; }

void KyDataManager::destroyInstance() {
  delete s_dataManager;
  s_dataManager = nullptr;
}

KyDataManager::~KyDataManager() { clear(); }

void KyDataManager::setObject(const std::string& name, ge::Ref* object) {
  auto it = objects_.find(name);
  if (it != objects_.end()) {
    if (it->second == object) return;
    it->second->release();
    objects_.erase(it);
  }
  if (object == nullptr) return;
  object->retain();
  objects_[name] = object;
}

ge::Ref* KyDataManager::getObject(const std::string& name) const {
  auto it = objects_.find(name);
  return it == objects_.end() ? nullptr : it->second;
}

void KyDataManager::clear() {
  std::map<std::string, ge::Ref*> objects;
  // The member map is emptied before the releases, so a destructor that calls back into the store
  // finds no entries and cannot disturb this loop.
  objects.swap(objects_);
  for (auto& entry : objects) entry.second->release();
}

}  // namespace KyUI
