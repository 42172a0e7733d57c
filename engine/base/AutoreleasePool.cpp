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
  // What the destructors of a running clear add is emptied with it, unreleased.
  if (clearing_ > 0 && pthread_equal(clearingThread_, pthread_self())) return;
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
  // mutex before pool mutexes, so holding ours here could deadlock. Other
  // threads' entries added meanwhile stay for the next clear.
  std::vector<Ref*> batch;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    batch.swap(managedObjects_);
    if (clearing_++ == 0) clearingThread_ = pthread_self();
  }
  for (Ref* object : batch) object->release();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  --clearing_;
  if (managedObjects_.empty()) std::vector<Ref*>().swap(managedObjects_);
}

}  // namespace ge
