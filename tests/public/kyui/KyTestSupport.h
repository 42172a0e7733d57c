#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "engine/base/PoolManager.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Ref.h"
#include "engine/base/Scheduler.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"

namespace kytest {

// A shared object that counts how many of its kind are alive.
class Probe : public ge::Ref {
 public:
  Probe() { ++alive(); }
  ~Probe() override { --alive(); }
  static std::atomic<int>& alive() {
    static std::atomic<int> count{0};
    return count;
  }
};

// A latch that any thread may open and wait for.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    condition_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool open_ = false;
};

// The main loop's part that KyUI needs: a scheduler installed as the main scheduler,
// stepped frame by frame through Scheduler::update, and the main pool drained after
// each frame as the director does.
class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ge::PoolManager::getInstance();
    scheduler_ = new ge::Scheduler();
    KyUI::setMainScheduler(scheduler_);
    frame();  // a new timer starts at its first update and fires from the next one
  }

  void TearDown() override {
    KyUI::setMainScheduler(nullptr);
    KyUI::KyNotificationCenter::destroyInstance();
    scheduler_->update(kFrame);  // runs what workers queued last
    scheduler_->release();
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }

  void frame() {
    scheduler_->update(kFrame);
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }

  // Pumps frames until pred holds; fails after maxFrames frames and at least 30 s (frames
  // of an optimised build pass 200000 in a tenth of a second, less than another process
  // may take to answer). The frames' waits are condition waits of the workers, not sleeps.
  template <class Pred>
  bool pumpUntil(Pred pred, int maxFrames = 200000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < maxFrames || std::chrono::steady_clock::now() < end; ++i) {
      if (pred()) return true;
      frame();
      std::this_thread::yield();
    }
    return pred();
  }

  static KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

  static constexpr float kFrame = 1.0f / 60.0f;
  ge::Scheduler* scheduler_ = nullptr;
};

}  // namespace kytest
