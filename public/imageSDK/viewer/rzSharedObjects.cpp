/*
 * Keeps one lazily created list of reference-counted objects behind two locks: a global one for
 * the instance pointer and a member one for the list. Removal first takes entries out under a lock
 * and releases them after it, so a destructor that calls back into the registry does not deadlock.
 */
#include "public/imageSDK/viewer/rzSharedObjects.h"

#include <algorithm>

#include "public/imageSDK/viewer/rzObject.h"

namespace rzImageSDK {
namespace {

std::mutex g_instanceMutex;
rzSharedObjects* g_instance = nullptr;  // guarded by g_instanceMutex

}  // namespace

rzSharedObjects* rzSharedObjects::getInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (!g_instance) g_instance = new rzSharedObjects();
  return g_instance;
}

void rzSharedObjects::destroyInstance() {
  rzSharedObjects* instance;
  {
    // The pointer is cleared before the delete, so a getInstance call made meanwhile creates a
    // fresh registry instead of returning the dying one.
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    instance = g_instance;
    g_instance = nullptr;
  }
  delete instance;
}

rzSharedObjects::rzSharedObjects() = default;

rzSharedObjects::~rzSharedObjects() { removeAllObjects(); }

void rzSharedObjects::addObject(rzObject* object) {
  if (!object) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Duplicates are judged by pointer, not by name: two objects with the same name can both be
  // listed, and lookups then give the one added first.
  if (std::find(objects_.begin(), objects_.end(), object) != objects_.end()) return;
  object->retain();
  objects_.push_back(object);
}

rzObject* rzSharedObjects::findObject(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (rzObject* o : objects_)
    if (o->getName() == name) return o;
  return nullptr;
}

void rzSharedObjects::removeObject(const std::string& name) {
  rzObject* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(objects_.begin(), objects_.end(),
                           [&](rzObject* o) { return o->getName() == name; });
    if (it == objects_.end()) return;
    found = *it;
    objects_.erase(it);
  }
  found->release();  // outside the lock: a reader joins its threads on destruction
}

void rzSharedObjects::removeAllObjects() {
  std::vector<rzObject*> objects;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    objects.swap(objects_);
  }
  for (rzObject* o : objects) o->release();
}

int rzSharedObjects::getCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(objects_.size());
}

}  // namespace rzImageSDK
