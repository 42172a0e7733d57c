/*
 * Gets work and named events onto the main thread from whichever thread asks. A posted name
 * becomes a closure that runs at once on the main thread, or is queued on a shared scheduler when
 * a worker posts it. That scheduler must be set or captured first, or the worker's request is
 * dropped.
 */
#include "engine/audio/SDNotifications.h"

#include <mutex>
#include <string>

#include "engine/platform/Director.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"

namespace ge {
namespace audio {

const char* const kSDN_AudioManagerInitialised = "kSDN_AudioManagerInitialised";
const char* const kSDN_BadAlContext = "kSDN_BadAlContext";
const char* const kSDN_AsynchLoadComplete = "kSDN_AsynchLoadComplete";

namespace {
std::mutex s_mutex;
Scheduler* s_scheduler = nullptr;  // guarded by s_mutex, retained

void dispatchNow(const std::string& name) {
  if (EventDispatcher* dispatcher = getEventDispatcher()) dispatcher->dispatchCustomEvent(name);
}
}  // namespace

bool SDOnMainThread() { return PoolManager::getInstance()->isMainThread(); }

void SDPerformInMainThread(const std::function<void()>& function, Ref* object) {
  if (SDOnMainThread()) {
    function();
    return;
  }
  // Held while queueing, so a concurrent SDSetNotificationScheduler cannot release the scheduler
  // in the middle of the call.
  std::lock_guard<std::mutex> lock(s_mutex);
  if (s_scheduler)
    s_scheduler->performFunctionInMainThreadWithObject([function](Ref*) { function(); }, object);
}

void SDPostNotification(const char* name) {
  // Copied because a queued closure may run after the caller's buffer is gone.
  const std::string text(name);
  SDPerformInMainThread([text] { dispatchNow(text); });
}

void SDSetNotificationScheduler(Scheduler* scheduler) {
  // Retaining before the old one is released keeps the scheduler alive when the same one is set
  // again.
  if (scheduler) scheduler->retain();
  Scheduler* old;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    old = s_scheduler;
    s_scheduler = scheduler;
  }
  // Released outside the lock, so a destructor it triggers does not run with s_mutex held.
  if (old) old->release();
}

Scheduler* SDNotificationScheduler() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return s_scheduler;
}

void SDCaptureNotificationScheduler() {
  if (!SDOnMainThread() || !Director::exists()) return;
  {
    // This scope must close before SDSetNotificationScheduler, which locks the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_scheduler) return;
  }
  SDSetNotificationScheduler(Director::getInstance()->getScheduler());
}

}  // namespace audio
}  // namespace ge
