#pragma once

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

namespace ge {

class Ref;

/// Holds one reference for each of its entries and gives them back in
/// `clear`. Each pool belongs to one thread; constructing a pool adds it to
/// the pool manager and destroying it clears it and removes it there.
///
/// Threads: entries are guarded by the pool's own recursive mutex, so other
/// threads may look entries up or take them out while the owner adds.
class AutoreleasePool {
 public:
  /// Owned by the calling thread, with an empty name.
  AutoreleasePool();
  /// Owned by the calling thread.
  explicit AutoreleasePool(const std::string& name);
  /// Owned by the given thread, with an empty name.
  explicit AutoreleasePool(pthread_t thread);
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;
  ~AutoreleasePool();

  /// Takes over one reference of object; duplicates are allowed.
  void addObject(Ref* object);
  /// Takes the first entry of object out without releasing it (later entries move down
  /// one place); nothing when absent. @return true when an entry was removed.
  bool removeObject(Ref* object);
  bool contains(Ref* object) const;
  /// Releases every entry once, in the order of adding. Entries added by the
  /// destructors that run meanwhile are dropped unreleased; the pool's storage
  /// is then given back.
  void clear();

  /// Returns once no other thread is inside an operation of the pool; changes nothing.
  void waitUntilIdle() const;
  pthread_t getThread() const { return thread_; }
  const std::string& getName() const { return name_; }
  /// Number of entries held now.
  size_t size() const;

 private:
  void attach();

  std::vector<Ref*> managedObjects_;  // guarded by mutex_
  int clearing_ = 0;                  // guarded by mutex_: clears running on clearingThread_
  pthread_t clearingThread_{};        // guarded by mutex_
  const std::string name_;
  const pthread_t thread_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace ge
