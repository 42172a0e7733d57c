/*
 * Maps threads to autorelease pools and owns the pools' lifetime through one global manager. An
 * autorelease asks getCurrentPool, which gives a registered thread its own pool, made on demand,
 * and sends other threads to the main pool. Pools enter and leave the list through addPool and
 * removePool, called from their own constructor and destructor while manager methods may hold the
 * lock, hence the recursive mutex. A worker should be registered before its first autorelease and
 * unregistered at its end, which destroys its pool.
 */
#include "engine/base/PoolManager.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/Ref.h"

namespace ge {

namespace {
constexpr size_t kReservedPools = 10;
std::atomic<PoolManager*> s_instance{nullptr};
std::mutex s_instanceMutex;
}  // namespace

PoolManager* PoolManager::getInstance() {
  // Fast path without the mutex; the acquire load pairs with the release store below, so the
  // manager's construction is visible to the reader.
  PoolManager* manager = s_instance.load(std::memory_order_acquire);
  if (manager) return manager;
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  // Checked again under the mutex, since another thread may have made the manager while this one
  // waited.
  manager = s_instance.load(std::memory_order_relaxed);
  if (manager) return manager;
  manager = new (std::nothrow) PoolManager();
  if (!manager) return nullptr;
  // Published before the main pool exists: the pool's constructor adds itself
  // through getInstance.
  s_instance.store(manager, std::memory_order_release);
  // s_instanceMutex is not recursive and is held here, so the constructor's own getInstance call
  // has to succeed on the fast path.
  AutoreleasePool* pool = new AutoreleasePool("ge autorelease pool");
  manager->mainThread_ = pool->getThread();
  manager->mainPool_ = pool;
  return manager;
}

void PoolManager::destroyInstance() {
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  PoolManager* manager = s_instance.load(std::memory_order_relaxed);
  if (!manager) return;
  // The pointer is cleared only after the delete: destructors that call getInstance meanwhile
  // still find the manager, instead of blocking on the mutex held here.
  delete manager;
  s_instance.store(nullptr, std::memory_order_release);
}

PoolManager::PoolManager() { pools_.reserve(kReservedPools); }

PoolManager::~PoolManager() {
  // The list is read afresh on each round because destroying a pool runs object destructors, which
  // may add pools. The mutex is dropped before the delete, so they run without it.
  for (;;) {
    AutoreleasePool* pool;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (pools_.empty()) break;
      pool = pools_.back();
    }
    delete pool;  // removes itself from pools_
  }
  mainPool_ = nullptr;
  mainThread_ = pthread_t{};
}

// Without a main pool, every thread counts as the main thread.
bool PoolManager::isMainThread() const {
  return mainPool_ == nullptr || pthread_equal(pthread_self(), mainThread_);
}

// The caller holds mutex_. With several pools for one thread, the earliest in the list wins.
AutoreleasePool* PoolManager::findPoolLocked(pthread_t thread) const {
  for (AutoreleasePool* pool : pools_)
    if (pthread_equal(pool->getThread(), thread)) return pool;
  return nullptr;
}

bool PoolManager::isRegisteredLocked(pthread_t thread) const {
  return std::any_of(threads_.begin(), threads_.end(),
                     [&](pthread_t t) { return pthread_equal(t, thread) != 0; });
}

AutoreleasePool* PoolManager::getCurrentPool() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pthread_t self = pthread_self();
  if (isRegisteredLocked(self)) return getPoolForThread(self);
  return mainPool_;
}

// Lookup and creation happen under one lock, so two callers cannot both make a pool for the same
// thread.
AutoreleasePool* PoolManager::getPoolForThread(pthread_t thread) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (AutoreleasePool* pool = findPoolLocked(thread)) return pool;
  return new AutoreleasePool(thread);  // adds itself
}

AutoreleasePool* PoolManager::findWorkerPoolContaining(Ref* object) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (AutoreleasePool* pool : pools_) {
    if (pool == mainPool_ || pthread_equal(pool->getThread(), mainThread_)) continue;
    if (pool->contains(object)) return pool;
  }
  return nullptr;
}

// The object's count is left alone: Ref::retain calls this and, on true, drops one reference
// itself. A count of 1 thus goes to 2 on the retain and back to 1, with the reference now the
// retainer's.
bool PoolManager::takeFromWorkerPool(Ref* object) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (AutoreleasePool* pool : pools_) {
    if (pool == mainPool_ || pthread_equal(pool->getThread(), mainThread_)) continue;
    if (pool->removeObject(object)) return true;
  }
  return false;
}

void PoolManager::registerThread(pthread_t thread) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!isRegisteredLocked(thread)) threads_.push_back(thread);
}

void PoolManager::unregisterThread(pthread_t thread) {
  AutoreleasePool* pool = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The id is always removed: thread ids are reused, and a later thread
    // with the same id must not inherit a pool nobody drains.
    threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                  [&](pthread_t t) { return pthread_equal(t, thread) != 0; }),
                   threads_.end());
    // The main thread loses just its registration; its pool stays.
    if (!pthread_equal(thread, mainThread_)) {
      pool = findPoolLocked(thread);
      // Taken off the list under the lock, so no lookup can return the pool while it is being
      // destroyed. The removePool call from its destructor then finds nothing and does nothing.
      if (pool) pools_.erase(std::find(pools_.begin(), pools_.end(), pool));
    }
  }
  // Cleared outside the manager mutex, once nothing can add to it any more.
  delete pool;
}

bool PoolManager::currentThreadRegistered() const { return isThreadRegistered(pthread_self()); }

bool PoolManager::isThreadRegistered(pthread_t thread) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return isRegisteredLocked(thread);
}

bool PoolManager::mainPoolContains(Ref* object) const {
  return mainPool_ != nullptr && mainPool_->contains(object);
}

void PoolManager::addPool(AutoreleasePool* pool) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pools_.push_back(pool);
}

void PoolManager::removePool(AutoreleasePool* pool) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find(pools_.begin(), pools_.end(), pool);
  if (it != pools_.end()) pools_.erase(it);
}

void PoolManager::removePoolOfThread(pthread_t thread) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto it = pools_.begin(); it != pools_.end(); ++it) {
    if (pthread_equal((*it)->getThread(), thread)) {
      // erase invalidates the iterator, so the loop must end here.
      pools_.erase(it);
      return;
    }
  }
}

}  // namespace ge
