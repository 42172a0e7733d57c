#include "public/kyui/KyDataManager.h"

#include "engine/base/Ref.h"

namespace KyUI {
namespace {

KyDataManager* s_instance = nullptr;  // main thread

}  // namespace

KyDataManager* KyDataManager::getInstance() {
  if (s_instance == nullptr) s_instance = new KyDataManager();
  return s_instance;
}

KyDataManager* KyDataManager::peekInstance() { return s_instance; }

void KyDataManager::destroyInstance() {
  delete s_instance;
  s_instance = nullptr;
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
  objects.swap(objects_);
  for (auto& entry : objects) entry.second->release();
}

}  // namespace KyUI
