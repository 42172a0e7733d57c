// The scheduler's main-thread queue: hand-over throughput from worker
// threads, and the cost of removing queued functions by owner.

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Ref.h"
#include "engine/base/Scheduler.h"

namespace {

class Payload : public ge::Ref {
 public:
  Payload() = default;
};

// Workers make, autorelease and hand over objects; the main thread runs
// frames until every object has been delivered and released.
void BM_HandOverFromWorkers(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const int perWorker = static_cast<int>(state.range(1));
  ge::PoolManager* manager = ge::PoolManager::getInstance();
  ge::Scheduler scheduler;
  for (auto _ : state) {
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        manager->registerThread(pthread_self());
        for (int i = 0; i < perWorker; ++i) {
          auto* obj = new Payload;
          obj->autorelease();
          scheduler.performFunctionInMainThreadForOwnerWithObject(
              &delivered, [&delivered](ge::Ref*) { delivered.fetch_add(1, std::memory_order_relaxed); },
              obj);
        }
        manager->unregisterThread(pthread_self());
      });
    }
    while (delivered.load(std::memory_order_relaxed) < workers * perWorker) {
      scheduler.update(1.0f / 60.0f);
      manager->getMainPool()->clear();
    }
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * workers * perWorker);
}
BENCHMARK(BM_HandOverFromWorkers)->Args({8, 10000})->Unit(benchmark::kMillisecond)->UseRealTime();

// Fills the queue with n entries, one in ten of them for the owner removed.
void fill(ge::Scheduler& scheduler, int n, int* removed, int* kept) {
  for (int i = 0; i < n; ++i)
    scheduler.performFunctionInMainThreadForOwner(i % 10 == 0 ? removed : kept, [] {});
}

void BM_RemoveByOwner(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  int removed = 0, kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ge::Scheduler scheduler;
    fill(scheduler, n, &removed, &kept);
    state.ResumeTiming();
    scheduler.removePerformFunctionsForOwner(&removed);
    state.PauseTiming();
    benchmark::DoNotOptimize(scheduler.pendingFunctionCount());
    scheduler.removePerformFunctionsForOwner(&kept);
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_RemoveByOwner)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();

// For comparison: removal that restarts from the front after each hit.
void BM_RemoveByOwnerRestarting(benchmark::State& state) {
  struct Entry {
    std::function<void()> function;
    void* owner;
  };
  const int n = static_cast<int>(state.range(0));
  int removed = 0, kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Entry> queue;
    for (int i = 0; i < n; ++i) queue.push_back({[] {}, i % 10 == 0 ? &removed : &kept});
    state.ResumeTiming();
    for (bool found = true; found;) {
      found = false;
      for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->owner == &removed) {
          queue.erase(it);
          found = true;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(queue.size());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_RemoveByOwnerRestarting)->RangeMultiplier(10)->Range(1000, 10000)->Complexity();

}  // namespace
