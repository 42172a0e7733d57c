#include "public/kyui/KyMainScheduler.h"

#include <mutex>

#include "public/kyui/KyNotificationCenter.h"

namespace KyUI {

namespace {
// Held while the scheduler is swapped and while a worker posts to it.
std::mutex s_mainSchedulerMutex;
ge::Scheduler* s_mainScheduler = nullptr;
}  // namespace

void setMainScheduler(ge::Scheduler* scheduler) {
  {
    std::lock_guard<std::mutex> lock(s_mainSchedulerMutex);
    s_mainScheduler = scheduler;
  }
  KyNotificationCenter::getInstance()->attachScheduler(scheduler);
}

ge::Scheduler* getMainScheduler() {
  std::lock_guard<std::mutex> lock(s_mainSchedulerMutex);
  return s_mainScheduler;
}

bool withMainScheduler(const std::function<void(ge::Scheduler*)>& use) {
  std::lock_guard<std::mutex> lock(s_mainSchedulerMutex);
  if (!s_mainScheduler) return false;
  use(s_mainScheduler);
  return true;
}

}  // namespace KyUI
