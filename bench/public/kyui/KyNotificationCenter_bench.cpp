// Post-to-delivery throughput of the notification centre for 100,000 notifications,
// driven through the scheduler's update as the main loop drives it.

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "engine/base/PoolManager.h"
#include "engine/base/Ref.h"
#include "engine/base/Scheduler.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace {

constexpr int kCount = 100000;
constexpr float kFrame = 1.0f / 60.0f;

class Target : public ge::Ref {};

struct Loop {
  Loop() {
    ge::PoolManager::getInstance();
    scheduler = new ge::Scheduler();
    KyUI::setMainScheduler(scheduler);
    scheduler->update(kFrame);  // starts the centre's timer
    centre = KyUI::KyNotificationCenter::getInstance();
    centre->addObserver(&target, nullptr,
                        [this](ge::Ref*, int, KyUI::KyNotificationData*) { ++delivered; }, 1,
                        nullptr);
  }
  ~Loop() {
    centre->removeObserver(&target);
    KyUI::setMainScheduler(nullptr);
    KyUI::KyNotificationCenter::destroyInstance();
    scheduler->release();
  }
  ge::Scheduler* scheduler;
  KyUI::KyNotificationCenter* centre;
  Target target;  // never released: lives on the stack
  long delivered = 0;
};

// 100,000 immediate posts from the main thread, all delivered by the next tick.
void BM_ImmediatePostsOneTick(benchmark::State& state) {
  Loop loop;
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) loop.centre->postIntNotification(nullptr, 1, i, nullptr, true);
    loop.scheduler->update(kFrame);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  if (loop.delivered != state.iterations() * kCount) state.SkipWithError("lost deliveries");
}
BENCHMARK(BM_ImmediatePostsOneTick)->Unit(benchmark::kMillisecond);

// 100,000 queued posts with a caller-made payload, one delivered per scheduler update.
void BM_QueuedPostsOnePerTick(benchmark::State& state) {
  Loop loop;
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      auto* data = new KyUI::KyNotificationData();
      data->setIntValue(i);
      loop.centre->postNotification(nullptr, 1, data, nullptr, false);
      data->release();
    }
    for (int i = 0; i < kCount; ++i) loop.scheduler->update(kFrame);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  if (loop.delivered != state.iterations() * kCount) state.SkipWithError("lost deliveries");
}
BENCHMARK(BM_QueuedPostsOnePerTick)->Unit(benchmark::kMillisecond);

// 100,000 immediate posts from 8 threads while the main thread ticks until all arrived.
void BM_ImmediatePostsFromEightThreads(benchmark::State& state) {
  Loop loop;
  for (auto _ : state) {
    const long target = loop.delivered + kCount;
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t) {
      posters.emplace_back([&loop] {
        for (int i = 0; i < kCount / 8; ++i) {
          loop.centre->postIntNotification(nullptr, 1, i, nullptr, true);
        }
      });
    }
    while (loop.delivered < target) loop.scheduler->update(kFrame);
    for (auto& p : posters) p.join();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ImmediatePostsFromEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
