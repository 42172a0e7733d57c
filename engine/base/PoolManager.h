#pragma once

#include <pthread.h>

#include <mutex>
#include <vector>

namespace ge {

class AutoreleasePool;
class Ref;

/// Keeps the autorelease pools: the main pool, bound to the thread that first
/// calls `getInstance`, and one pool for each registered worker thread, made
/// at the worker's first autorelease. Objects autoreleased on threads that are
/// not registered go into the main pool.
///
/// Threads: every operation may be called from any thread; the pool, thread
/// and main-pool fields are guarded by one recursive mutex. Thread ids are
/// compared with pthread_equal.
class PoolManager {
 public:
  /// The manager, made on the first call; that call's thread is the main thread.
  static PoolManager* getInstance();
  /// Deletes the manager with all its pools (newest first).
  static void destroyInstance();

  PoolManager(const PoolManager&) = delete;
  PoolManager& operator=(const PoolManager&) = delete;

  AutoreleasePool* getMainPool() const { return mainPool_; }
  /// The calling thread's pool when it is registered (made on demand),
  /// otherwise the main pool. A worker's pool stays until unregisterThread for
  /// it, or until the manager goes.
  AutoreleasePool* getCurrentPool();
  /// The first pool owned by thread; a new one is made when there is none.
  AutoreleasePool* getPoolForThread(pthread_t thread);
  /// The first pool not owned by the main thread that holds object; null
  /// when none does.
  AutoreleasePool* findWorkerPoolContaining(Ref* object);
  /// Takes one entry of object out of the first worker pool holding it,
  /// without releasing it. @return true when an entry was taken.
  bool takeFromWorkerPool(Ref* object);

  /// Adds thread to the registered threads (once).
  void registerThread(pthread_t thread);
  /// Clears and destroys the thread's pool, if any, and removes its
  /// registration. Objects autoreleased by the destructors that run meanwhile
  /// go into the pool of the calling thread.
  void unregisterThread(pthread_t thread);
  bool currentThreadRegistered() const;
  bool isThreadRegistered(pthread_t thread) const;
  bool mainPoolContains(Ref* object) const;
  bool isMainThread() const;
  pthread_t getMainThread() const { return mainThread_; }

  /// Called by the pools themselves.
  void addPool(AutoreleasePool* pool);
  void removePool(AutoreleasePool* pool);
  /// Removes the first pool owned by thread from the list; the pool itself
  /// is left alone.
  void removePoolOfThread(pthread_t thread);

 private:
  PoolManager();
  ~PoolManager();
  AutoreleasePool* findPoolLocked(pthread_t thread) const;
  bool isRegisteredLocked(pthread_t thread) const;

  std::vector<AutoreleasePool*> pools_;   // guarded by mutex_
  pthread_t mainThread_{};                // constant once the main pool exists
  AutoreleasePool* mainPool_ = nullptr;   // constant once made
  std::vector<pthread_t> threads_;        // registered workers, guarded by mutex_
  mutable std::recursive_mutex mutex_;
};

}  // namespace ge
