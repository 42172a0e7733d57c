// Worker threads make objects, autorelease them and hand them to the main
// thread through the scheduler's queue, while the main thread runs frames,
// drains its pool and removes owners' entries, also in the middle of a batch.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "engine/base/Vector.h"
#include "tests/engine/base/LiveObject.h"

using ge::PoolManager;
using ge::Ref;
using ge::Scheduler;
using zxtest::LiveObject;

namespace {

constexpr int kRegisteredWorkers = 8;
constexpr int kUnregisteredWorkers = 2;
constexpr int kObjectsPerWorker = 1500;

struct Worker {
  int index = 0;
  bool registered = false;
  pthread_t id{};
  std::thread thread;
};

// An object whose destructor autoreleases one more object (a token) on whatever
// thread destroys it. A pool that is being cleared drops such a token without
// releasing it; the test holds a reference of its own to every token, so that
// it can tell the dropped ones (two references left) and give them back.
std::mutex g_tokensMutex;
std::vector<LiveObject*> g_tokens;

LiveObject* makeChained() {
  return new LiveObject([] {
    auto* token = new LiveObject;
    token->retain();
    {
      std::lock_guard<std::mutex> lock(g_tokensMutex);
      g_tokens.push_back(token);
    }
    token->autorelease();
  });
}

void releaseTokens() {
  std::lock_guard<std::mutex> lock(g_tokensMutex);
  for (LiveObject* token : g_tokens) {
    const unsigned count = token->getReferenceCount();
    EXPECT_TRUE(count == 1 || count == 2) << count;
    token->release();
    if (count == 2) token->release();
  }
  g_tokens.clear();
}

}  // namespace

TEST(HandOverStress, WorkersHandObjectsToTheMainThread) {
  PoolManager* manager = PoolManager::getInstance();
  manager->getMainPool()->clear();
  const int baseline = LiveObject::live().load();

  Scheduler scheduler;
  ge::Vector<Ref*> kept;  // main thread only
  std::atomic<int> finished{0};
  std::atomic<int> delivered{0};
  const int workerCount = kRegisteredWorkers + kUnregisteredWorkers;
  std::vector<Worker> workers(workerCount);
  // Owner tags: one per worker, plus one the main thread removes mid-batch.
  std::vector<int> owners(workerCount);
  int doomedOwner = 0;

  for (int w = 0; w < workerCount; ++w) {
    Worker& worker = workers[w];
    worker.index = w;
    worker.registered = w < kRegisteredWorkers;
    worker.thread = std::thread([&, w] {
      const bool registered = workers[w].registered;
      workers[w].id = pthread_self();
      if (registered) manager->registerThread(pthread_self());
      std::mt19937 rnd(301 + w);
      void* owner = &owners[w];
      for (int i = 0; i < kObjectsPerWorker; ++i) {
        LiveObject* obj = (rnd() % 4 == 0) ? makeChained() : new LiveObject;
        const unsigned pick = rnd() % 8;
        auto onMain = [&delivered, &kept, &scheduler, &doomedOwner, i](Ref* r) {
          delivered.fetch_add(1);
          if (i % 5 == 0) kept.pushBack(r);
          if (i % 97 == 0) scheduler.removePerformFunctionsForOwnerReleasing(&doomedOwner);
        };
        if (registered) {
          obj->autorelease();
          if (pick == 0) continue;  // left to the worker's pool
          void* tag = pick == 1 ? static_cast<void*>(&doomedOwner) : owner;
          scheduler.performFunctionInMainThreadForOwnerWithObject(tag, onMain, obj);
        } else {
          // Unregistered threads share the main pool, which the main thread
          // drains at any moment: hand over first, then autorelease.
          scheduler.performFunctionInMainThreadForOwnerWithObject(owner, onMain, obj);
          obj->autorelease();
        }
        if (registered && i % 200 == 199) manager->getCurrentPool()->clear();
        if (i % 300 == 150) scheduler.removePerformFunctionsForOwnerReleasing(owner);
      }
      if (registered) manager->unregisterThread(pthread_self());
      finished.fetch_add(1);
    });
  }

  // The main loop: frames until every worker is done and the queue is empty.
  int frames = 0;
  while (finished.load() < workerCount || scheduler.pendingFunctionCount() > 0) {
    scheduler.update(1.0f / 60.0f);
    manager->getMainPool()->clear();
    if (++frames % 50 == 0) kept.clear();
    std::this_thread::yield();
  }
  for (Worker& worker : workers) worker.thread.join();
  scheduler.update(1.0f / 60.0f);
  kept.clear();
  manager->getMainPool()->clear();
  releaseTokens();

  EXPECT_GT(delivered.load(), 0);
  EXPECT_EQ(baseline, LiveObject::live().load());
  for (const Worker& worker : workers)
    EXPECT_FALSE(manager->isThreadRegistered(worker.id)) << worker.index;
}
