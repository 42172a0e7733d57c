#include "engine/base/AutoreleasePool.h"

#include <algorithm>

#include "engine/base/PoolManager.h"
#include "engine/base/Ref.h"

namespace ge {

namespace {
constexpr size_t kReservedEntries = 150;
}  // namespace

AutoreleasePool::AutoreleasePool() : thread_(pthread_self()) { attach(); }

AutoreleasePool::AutoreleasePool(const std::string& name)
    : name_(name), thread_(pthread_self()) {
  attach();
}

AutoreleasePool::AutoreleasePool(pthread_t thread) : thread_(thread) { attach(); }

void AutoreleasePool::attach() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    managedObjects_.reserve(kReservedEntries);
  }
  PoolManager::getInstance()->addPool(this);
}

AutoreleasePool::~AutoreleasePool() {
  clear();
  PoolManager::getInstance()->removePool(this);
}

void AutoreleasePool::addObject(Ref* object) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  managedObjects_.push_back(object);
}

bool AutoreleasePool::removeObject(Ref* object) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find(managedObjects_.begin(), managedObjects_.end(), object);
  if (it == managedObjects_.end()) return false;
  managedObjects_.erase(it);
  return true;
}

bool AutoreleasePool::contains(Ref* object) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return std::find(managedObjects_.rbegin(), managedObjects_.rend(), object) !=
         managedObjects_.rend();
}

void AutoreleasePool::waitUntilIdle() const { std::lock_guard<std::recursive_mutex> lock(mutex_); }

size_t AutoreleasePool::size() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return managedObjects_.size();
}

void AutoreleasePool::clear() {
  // Entries are released outside the pool mutex: a destructor that autoreleases
  // takes the manager mutex, and a retain on another thread takes the manager
  // mutex before pool mutexes, so holding ours here could deadlock. Entries
  // added meanwhile are picked up by the next round.
  std::vector<Ref*> batch;
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (managedObjects_.empty()) {
        std::vector<Ref*>().swap(managedObjects_);
        return;
      }
      batch.swap(managedObjects_);
    }
    for (Ref* object : batch) object->release();
    batch.clear();
  }
}

}  // namespace ge
