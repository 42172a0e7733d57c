#pragma once
#include <chrono>
#include <functional>
#include <thread>

#include "engine/base/Scheduler.h"

namespace zxtest {

/// Runs the scheduler's steps on the calling (engine) thread, as frames would, until done()
/// holds or the time is up. Returns done()'s last answer.
inline bool pumpSchedulerUntil(ge::Scheduler* scheduler, const std::function<bool()>& done,
                               double seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    scheduler->update(0.016f);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace zxtest
