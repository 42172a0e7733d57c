#include "public/kyui/KyMainScheduler.h"

#include <atomic>

#include "public/kyui/KyNotificationCenter.h"

namespace KyUI {

namespace {
std::atomic<ge::Scheduler*> s_mainScheduler{nullptr};
}  // namespace

void setMainScheduler(ge::Scheduler* scheduler) {
  s_mainScheduler.store(scheduler);
  KyNotificationCenter::getInstance()->attachScheduler(scheduler);
}

ge::Scheduler* getMainScheduler() { return s_mainScheduler.load(); }

}  // namespace KyUI
