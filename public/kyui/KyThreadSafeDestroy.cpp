#include "public/kyui/KyThreadSafeDestroy.h"

#include "public/kyui/KyThread.h"

namespace KyUI {

KyThreadSafeDestroy::KyThreadSafeDestroy() = default;

KyThreadSafeDestroy::~KyThreadSafeDestroy() = default;

void KyThreadSafeDestroy::waitDone() {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  condition_.wait(lock, [this] { return done_; });
}

bool KyThreadSafeDestroy::isDone() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return done_;
}

void KyThreadSafeDestroy::clearDone() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  done_ = false;
}

void KyThreadSafeDestroy::setDone() {
  // Notified under the lock: a waiter cannot return (and destroy this object) before the
  // setter has let go of it.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  done_ = true;
  condition_.notify_all();
}

void KyThreadSafeDestroy::destroyThread(KyThread* thread) {
  if (thread == nullptr) return;
  if (!thread->stop(this)) {
    delete thread;
    return;
  }
  waitDone();
}

}  // namespace KyUI
