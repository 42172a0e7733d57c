/*
 * Runs a function on a newly created thread through a heap object that deletes itself at the end.
 * The create functions meet in createWithCallback, which fills in the owner and completion before
 * start creates the thread. That thread blocks on a condition variable until launch sets the start
 * flag, so pool registration and detaching are over before the function can run.
 */
#include "public/kyui/KyRunableThread.h"

#include <pthread.h>

#include <utility>

#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyThreadSafeDestroy.h"

namespace KyUI {

KyRunableThread::KyRunableThread() = default;

KyRunableThread::~KyRunableThread() {
  if (done_ != nullptr) done_->setDone();
}

KyRunableThread* KyRunableThread::create(Function function, void* argument,
                                         KyThreadSafeDestroy* done) {
  return createWithCallback(std::move(function), argument, nullptr, done, nullptr);
}

KyRunableThread* KyRunableThread::create(Function function, void* argument, void* owner,
                                         KyThreadSafeDestroy* done) {
  return createWithCallback(std::move(function), argument, owner, done, nullptr);
}

KyRunableThread* KyRunableThread::createWithCallback(Function function, void* argument,
                                                     void* owner, KyThreadSafeDestroy* done,
                                                     Function completion) {
  auto* thread = new KyRunableThread();
  thread->owner_ = owner;
  thread->completion_ = std::move(completion);
  thread->start(std::move(function), argument, done);
  return thread;
}

void KyRunableThread::start(Function function, void* argument, KyThreadSafeDestroy* done) {
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    started_ = false;
  }
  function_ = std::move(function);
  argument_ = argument;
  done_ = done;
  // Cleared before the thread exists, so a quick thread cannot set the flag first and have that
  // lost.
  if (done_ != nullptr) done_->clearDone();
  thread_ = std::thread(&KyRunableThread::threadMain, this);
  ge::PoolManager::getInstance()->registerThread(thread_.native_handle());
  // After launch the object may already be gone, so no member may be touched from here on.
  if (autoStart_) launch();
}

void KyRunableThread::launch() {
  // Detach first: once the flag is set the thread may delete this object, and with it a
  // still joinable std::thread would end the process.
  thread_.detach();
  std::lock_guard<std::mutex> lock(startMutex_);
  started_ = true;
  // Notified with the mutex held: the waiting thread cannot leave its wait, and so cannot delete
  // the condition variable, during this call.
  startCondition_.notify_one();
}

void KyRunableThread::threadMain(KyRunableThread* self) {
  {
    std::unique_lock<std::mutex> lock(self->startMutex_);
    // The predicate covers both a launch that came before this wait and a spurious wakeup.
    self->startCondition_.wait(lock, [self] { return self->started_; });
  }
  if (self->function_) self->function_(self->argument_);
  ge::PoolManager::getInstance()->unregisterThread(pthread_self());
  if (self->completion_) {
    withMainScheduler([self](ge::Scheduler* scheduler) {
      scheduler->performFunctionInMainThreadForOwner(
          self->owner_,
          [completion = std::move(self->completion_), argument = self->argument_] {
            completion(argument);
          });
    });
  }
  delete self;
}

}  // namespace KyUI
