// Jobs run on the pool's workers; completions come back through the scheduler's
// main-thread queue in job order; stopped queues drop what waits.

#include "engine/base/AsyncTaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"

namespace {

using ge::AsyncTaskPool;

// Gives each test a scheduler of its own for the completions. Nothing comes back unless the test
// calls update on it.
class AsyncTaskPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scheduler_ = new ge::Scheduler();
    // Must be set before a test enqueues anything, because completions are delivered through this
    // scheduler.
    AsyncTaskPool::setScheduler(scheduler_);
  }
  void TearDown() override {
    // The pool goes first: destroying it waits for a running job, so no worker can still post a
    // completion once the scheduler is released below.
    AsyncTaskPool::destroyInstance();
    AsyncTaskPool::setScheduler(nullptr);
    scheduler_->release();
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }
  // Runs frames until count completions have come back (at most a few seconds).
  void framesUntil(const std::vector<int>& done, size_t count) {
    // done needs no lock, because completions append to it inside update, on this same thread.
    // When the limit runs out the loop just ends, and the caller's comparison reports what is
    // missing.
    for (int i = 0; i < 5000 && done.size() < count; ++i) {
      scheduler_->update(0.001f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ge::Scheduler* scheduler_ = nullptr;
};

TEST_F(AsyncTaskPoolTest, JobsRunInOrderOnOneWorkerAndCompleteOnTheMainThread) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::mutex lock;
  std::vector<int> ran;
  std::vector<std::thread::id> workers;
  std::vector<int> done;
  std::atomic<bool> completedOnMain{true};
  AsyncTaskPool* pool = AsyncTaskPool::getInstance();
  for (intptr_t i = 0; i < 20; ++i) {
    // The completion comes before its parameter and the job comes last. The job captures i by
    // copy, since the loop has usually moved on by the time a worker runs it, while the completion
    // receives the same number through the pointer parameter.
    pool->enqueue(
        AsyncTaskPool::TaskType::TASK_IO,
        [&](void* param) {
          if (std::this_thread::get_id() != mainThread) completedOnMain = false;
          done.push_back(static_cast<int>(reinterpret_cast<intptr_t>(param)));
        },
        reinterpret_cast<void*>(i), [&, i] {
          // Jobs write ran and workers off the main thread, so both are guarded, here and where
          // they are read at the end.
          std::lock_guard<std::mutex> hold(lock);
          ran.push_back(static_cast<int>(i));
          workers.push_back(std::this_thread::get_id());
        });
  }
  framesUntil(done, 20);
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(expected, done);
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(expected, ran);
  // One thread id for all 20 jobs shows that this task type has a single worker, which is what
  // makes the order of ran predictable.
  for (std::thread::id worker : workers) {
    EXPECT_EQ(workers[0], worker);
    EXPECT_NE(mainThread, worker);
  }
  EXPECT_TRUE(completedOnMain);
}

TEST_F(AsyncTaskPoolTest, StoppedQueueDropsWaitingAndLaterJobsButCompletesTheRunningOne) {
  // A bare queue, used without the pool, so that stop can be called on it directly.
  AsyncTaskPool::ThreadTasks tasks;
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> secondRan{0};
  std::vector<int> done;
  tasks.enqueue([&](void*) { done.push_back(1); }, nullptr, [&] {
    started.set_value();
    released.wait();
  });
  tasks.enqueue([&](void*) { done.push_back(2); }, nullptr, [&] { ++secondRan; });
  // From here the first job is known to be running and blocked, so the second can only be waiting
  // behind it.
  started.get_future().wait();
  // Stopping waits for the running job, which waits for release. Called on this thread it would
  // never return, so it gets its own.
  std::thread stopper([&] { tasks.stop(); });
  // Once the queue refuses work it has dropped what waited; then let the first job end.
  while (tasks.enqueue([&](void*) { done.push_back(3); }, nullptr, [&] { ++secondRan; })) {
    // Probes accepted before the stop takes effect are dropped with the other waiting jobs, so
    // neither their job nor their completion may show up below.
    std::this_thread::yield();
  }
  release.set_value();
  stopper.join();
  EXPECT_FALSE(tasks.enqueue([&](void*) { done.push_back(4); }, nullptr, [&] { ++secondRan; }));
  // The first job's completion is already queued, but runs only when the scheduler updates.
  for (int i = 0; i < 5; ++i) scheduler_->update(0.001f);
  EXPECT_EQ(std::vector<int>{1}, done);
  EXPECT_EQ(0, secondRan);
}

TEST_F(AsyncTaskPoolTest, DestroyingThePoolDropsWaitingJobs) {
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> laterRan{0};
  std::vector<int> done;
  AsyncTaskPool* pool = AsyncTaskPool::getInstance();
  const auto io = AsyncTaskPool::TaskType::TASK_IO;
  pool->enqueue(io, [&](void*) { done.push_back(1); }, nullptr, [&] {
    started.set_value();
    released.wait();
  });
  for (int i = 0; i < 3; ++i) {
    pool->enqueue(io, [&](void*) { done.push_back(2); }, nullptr, [&] { ++laterRan; });
  }
  started.get_future().wait();
  // Runs on another thread for the same reason as stopping a queue: it cannot finish while the
  // first job is blocked.
  std::thread destroyer([] { AsyncTaskPool::destroyInstance(); });
  while (pool->getTasks(io).enqueue(nullptr, nullptr, [&] { ++laterRan; })) std::this_thread::yield();
  // Must stay after the loop. The blocked job is what keeps the pool from being destroyed while
  // the loop still enqueues into it.
  release.set_value();
  destroyer.join();
  for (int i = 0; i < 5; ++i) scheduler_->update(0.001f);
  EXPECT_EQ(std::vector<int>{1}, done);
  EXPECT_EQ(0, laterRan);
  // A new pool works again.
  AsyncTaskPool::getInstance()->enqueue(io, [&](void*) { done.push_back(5); }, nullptr, [] {});
  // done already holds the 1 from the first pool, so a count of 2 waits for one more completion.
  framesUntil(done, 2);
  EXPECT_EQ((std::vector<int>{1, 5}), done);
}

}  // namespace
