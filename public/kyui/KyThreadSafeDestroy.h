#pragma once

#include <condition_variable>
#include <mutex>

namespace KyUI {

class KyThread;

/// Stop-and-wait mixin: a done flag (set from construction, so waiting on an object
/// whose thread never started returns at once) that a KyThread or KyRunableThread clears
/// while it runs and sets again when its thread object has gone.
/// Any thread may wait; it has no virtual operations.
class KyThreadSafeDestroy {
 public:
  KyThreadSafeDestroy();
  ~KyThreadSafeDestroy();

  KyThreadSafeDestroy(const KyThreadSafeDestroy&) = delete;
  KyThreadSafeDestroy& operator=(const KyThreadSafeDestroy&) = delete;

  /// Returns when the done flag is set; no time-out.
  void waitDone();
  bool isDone();

  /// Stops the thread (queued requests released, its pending deliveries to the main
  /// thread removed, no new requests accepted) and blocks until its worker has finished
  /// the request in progress and ended; the thread object is then gone (its worker
  /// deletes it; a thread whose worker never started is deleted here at once).
  /// Uses this object's done flag. Null does nothing. Not from the worker itself.
  void destroyThread(KyThread* thread);

 private:
  friend class KyThread;
  friend class KyRunableThread;

  void clearDone();
  void setDone();

  std::recursive_mutex mutex_;
  std::condition_variable_any condition_;
  bool done_ = true;  // guarded by mutex_
};

}  // namespace KyUI
