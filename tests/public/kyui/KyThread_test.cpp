/*
 * Exercises a worker thread that runs reference-counted requests off the main thread and hands the
 * finished ones back through the main scheduler. A test queues named requests, often parks the
 * worker in one called "hold", inspects or edits the queue meanwhile, then opens the gate.
 * Progress on the worker is seen through a mutex and condition variable, while deliveries happen
 * when the test steps a frame. The fixture compares the number of living requests before and
 * after, so a reference leaked along the way fails the test.
 */
#include "public/kyui/KyThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "public/kyui/KyThreadRequest.h"
#include "public/kyui/KyThreadSafeDestroy.h"

namespace {

using KyUI::KyThread;
using KyUI::KyThreadRequest;
using KyUI::KyThreadSafeDestroy;
using kytest::Gate;
using kytest::Probe;

// A request that counts how many requests are alive.
class CountedRequest : public KyThreadRequest {
 public:
  explicit CountedRequest(const std::string& name) {
    setText(name);
    ++alive();
  }
  ~CountedRequest() override { --alive(); }
  // Atomic because requests are created and released on more than one thread.
  static std::atomic<int>& alive() {
    static std::atomic<int> count{0};
    return count;
  }
};

// Records what it runs; a request named "hold" blocks until its gate opens.
class RecordingThread : public KyThread {
 public:
  explicit RecordingThread(bool* destroyed = nullptr) : destroyed_(destroyed) {}

  // Returns a copy taken under the lock, since the worker may still be appending.
  std::vector<std::string> ran() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ran_;
  }
  // Waits until `count` requests have started running.
  void waitStarted(size_t count) {
    // The count covers the thread's whole life, so after one finished request the next one is
    // awaited with 2. A count already reached returns at once.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= count; });
  }
  // Returns once run() has recorded the names. The base class may not have queued the finished
  // request yet; tests that need that use waitFinishedQueued.
  void waitFinished(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ran_.size() >= count; });
  }

  // Takes a queued request back out of the queue (releasing the queue's reference).
  bool takeBack(KyThreadRequest* r) {
    // Search and removal share one lock, so the worker cannot take the request in between. The
    // caller must hold its own reference, because the queue's is dropped here.
    std::lock_guard<std::recursive_mutex> lock(requestMutex_);
    auto it = std::find(requests_.begin(), requests_.end(), r);
    if (it == requests_.end()) return false;
    requests_.erase(it);
    r->release();
    return true;
  }

  // Once opened it stays open, so later "hold" requests on the same thread pass straight through.
  Gate hold;
  // Written under mutex_ but read without it, so read it after a wait has seen the run finish.
  std::thread::id workerId;

 protected:
  // Being protected, it keeps tests from deleting the thread directly; they go through
  // KyThreadSafeDestroy. The flag must outlive the thread.
  ~RecordingThread() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

  void run(KyThreadRequest* request) override {
    {
      // This scope ends before the gate wait. Holding the mutex while blocked would stall
      // waitStarted() and ran(), and the test could never reach the line that opens the gate.
      std::lock_guard<std::mutex> lock(mutex_);
      ++started_;
      workerId = std::this_thread::get_id();
      changed_.notify_all();
    }
    if (request->getText() == "hold") hold.wait();
    if (request->getText() == "autorelease") {
      auto* p = new Probe();
      p->autorelease();
    }
    if (request->getText() == "handover") {
      // An object made and autoreleased here, handed to the main thread as the result.
      auto* p = new Probe();
      p->autorelease();
      request->setResult(p);
    }
    // Recorded after the gate, so ran_ lists completed runs while started_ also counts one still
    // blocked.
    std::lock_guard<std::mutex> lock(mutex_);
    ran_.push_back(request->getText());
    changed_.notify_all();
  }

 private:
  bool* destroyed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t started_ = 0;
  std::vector<std::string> ran_;
};

class WorkerThread : public kytest::MainLoopTest {
 protected:
  void SetUp() override {
    MainLoopTest::SetUp();
    requestsBefore_ = CountedRequest::alive();
  }

  void TearDown() override {
    // The base teardown comes first because it runs the last queued work and drains the main pool,
    // which may release requests that the check below would otherwise count.
    MainLoopTest::TearDown();
    EXPECT_EQ(requestsBefore_, CountedRequest::alive()) << "every request released";
  }

  // Queues a new request; the queue keeps the only reference.
  CountedRequest* queue(KyThread* thread, const std::string& name, uint64_t tag = 0) {
    // The new request starts with one reference, and the release below gives that up once the
    // queue has its own. The returned pointer is therefore borrowed and dangles as soon as the
    // thread drops the request. Tag 0 means keep the tag set at creation.
    auto* r = new CountedRequest(name);
    if (tag != 0) r->setTag(tag);
    EXPECT_TRUE(thread->addRequest(r)) << name;
    r->release();
    return r;
  }

  // Waits until `runs` requests have run and the worker is idle with `count` finished
  // requests waiting for delivery (a finished request and its delivery are queued
  // together, and the busy flag changes only under the state lock).
  static void waitFinishedQueued(RecordingThread* thread, size_t runs, size_t count) {
    thread->waitFinished(runs);
    for (;;) {
      std::vector<KyThreadRequest*> all;
      // Holding the state lock over both reads makes the list and the busy flag one snapshot. The
      // list also includes queued and running requests, so count must match the total. There is no
      // timeout: a state that never comes hangs the test.
      thread->lockAll();
      thread->getAllRequests(all);
      const bool ready = all.size() == count && !thread->isBusy();
      thread->unlockAll();
      KyThread::freeRequestVector(all);
      if (ready) return;
      std::this_thread::yield();
    }
  }

  void collect(KyThread* thread) {
    thread->setResultCallback([this](KyThreadRequest* r) {
      EXPECT_EQ(mainThread_, std::this_thread::get_id());
      delivered_.push_back(r->getText());
    });
  }

  std::thread::id mainThread_ = std::this_thread::get_id();
  std::vector<std::string> delivered_;
  KyThreadSafeDestroy stopper_;
  int requestsBefore_ = 0;
};

TEST_F(WorkerThread, RunsInOrderOnTheWorkerAndDeliversOnePerDispatch) {
  auto* thread = new RecordingThread();
  collect(thread);
  std::vector<size_t> waitingAtDelivery;
  // Replaces the callback set by collect(). It notes how many requests the thread still holds
  // during each delivery; the one being delivered has already left, so three results give 2, 1, 0.
  thread->setResultCallback([&](KyThreadRequest* r) {
    delivered_.push_back(r->getText());
    std::vector<KyThreadRequest*> all;
    thread->getAllRequests(all);
    waitingAtDelivery.push_back(all.size());
    KyThread::freeRequestVector(all);
  });
  for (const char* n : {"a", "b", "c"}) queue(thread, n);
  waitFinishedQueued(thread, 3, 3);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), thread->ran());
  EXPECT_NE(mainThread_, thread->workerId);
  EXPECT_TRUE(delivered_.empty()) << "results wait for the main loop";
  frame();  // runs the three queued deliveries; each hands over one request
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), delivered_);
  EXPECT_EQ((std::vector<size_t>{2, 1, 0}), waitingAtDelivery);
  stopper_.destroyThread(thread);
}

TEST_F(WorkerThread, RaiseRequestMovesTheFirstTaggedRequestToTheFront) {
  auto* thread = new RecordingThread();
  collect(thread);
  // Keeps the worker busy so that the next four requests stay queued and their order can be
  // changed.
  queue(thread, "hold");
  thread->waitStarted(1);
  queue(thread, "a", 1);
  queue(thread, "b", 2);
  queue(thread, "c", 3);
  queue(thread, "c2", 3);
  thread->raiseRequest(3);   // c, not its later twin
  thread->raiseRequest(3);   // already first: no change
  thread->raiseRequest(99);  // no match: no change
  thread->hold.open();
  thread->waitFinished(5);
  // The queue a, b, c, c2 became c, a, b, c2. "hold" still comes first because it was already
  // running.
  EXPECT_EQ((std::vector<std::string>{"hold", "c", "a", "b", "c2"}), thread->ran());
  stopper_.destroyThread(thread);
}

TEST_F(WorkerThread, ClearRequestsDropsQueuedAndFinishedAndCancelsTheRunningOne) {
  auto* thread = new RecordingThread();
  collect(thread);
  queue(thread, "done");
  waitFinishedQueued(thread, 1, 1);  // finished, its delivery not yet run
  queue(thread, "hold");
  thread->waitStarted(2);
  CountedRequest* running = nullptr;
  {
    std::vector<KyThreadRequest*> all;
    thread->getAllRequests(all);
    ASSERT_EQ(2u, all.size());  // the finished one and the running one
    // Finished requests are listed before the running one, hence index 1. The pointer stays valid
    // after the vector's references are freed because the thread still holds the request.
    running = static_cast<CountedRequest*>(all[1]);
    KyThread::freeRequestVector(all);
    EXPECT_EQ(0u, all.capacity());
  }
  queue(thread, "queued");
  const int aliveBefore = CountedRequest::alive();
  thread->clearRequests();
  // Of "done", "hold" and "queued", just "hold" survives, since the worker is still using it.
  EXPECT_EQ(aliveBefore - 2, CountedRequest::alive()) << "queued and finished released";
  EXPECT_TRUE(running->isCancelled());
  thread->hold.open();
  queue(thread, "after");
  EXPECT_TRUE(pumpUntil([&] { return !delivered_.empty(); }));
  // One more frame gives a wrongly kept delivery of "done" or the cancelled "hold" the chance to
  // show up.
  frame();
  EXPECT_EQ((std::vector<std::string>{"after"}), delivered_);
  stopper_.destroyThread(thread);
}

TEST_F(WorkerThread, GetAllRequestsListsQueuedFinishedAndRunningRetained) {
  auto* thread = new RecordingThread();
  queue(thread, "finished");
  waitFinishedQueued(thread, 1, 1);
  queue(thread, "hold");
  thread->waitStarted(2);
  queue(thread, "queued1");
  queue(thread, "queued2");
  std::vector<KyThreadRequest*> all;
  thread->lockAll();
  thread->getAllRequests(all);
  std::vector<std::string> names;
  for (auto* r : all) {
    names.push_back(r->getText());
    // One reference belongs to the thread and one to the vector.
    EXPECT_EQ(2u, r->getReferenceCount()) << r->getText();
  }
  thread->unlockAll();
  EXPECT_EQ((std::vector<std::string>{"queued1", "queued2", "finished", "hold"}), names);
  KyThread::freeRequestVector(all);
  thread->hold.open();
  waitFinishedQueued(thread, 4, 4);
  frame();  // no callback: finished requests are only released
  waitFinishedQueued(thread, 4, 0);
  stopper_.destroyThread(thread);
}

TEST_F(WorkerThread, DestroyThreadWaitsForTheRunningRequestAndDropsTheRest) {
  bool destroyed = false;
  auto* thread = new RecordingThread(&destroyed);
  collect(thread);
  queue(thread, "hold");
  thread->waitStarted(1);
  queue(thread, "never");
  // While the worker is held, another thread waits for the stop and then finds new
  // requests refused and their count untouched; then it lets the worker finish.
  std::thread releaser([thread] {
    auto* refused = new CountedRequest("refused");
    while (thread->addRequest(refused)) {
      // Accepted before the stop: take it back (unless the stop already dropped it).
      thread->takeBack(refused);
      std::this_thread::yield();
    }
    EXPECT_EQ(1u, refused->getReferenceCount());
    refused->release();
    // Opened last: until then the worker cannot finish, so the thread object still exists for the
    // addRequest and takeBack calls above.
    thread->hold.open();
  });
  stopper_.destroyThread(thread);
  releaser.join();
  EXPECT_TRUE(destroyed) << "the worker deleted the thread before the wait returned";
  EXPECT_TRUE(stopper_.isDone());
  frame();
  EXPECT_TRUE(delivered_.empty()) << "a request finished after the stop is not delivered";
}

TEST_F(WorkerThread, DestroyThreadDeletesANeverStartedThreadAtOnce) {
  bool destroyed = false;
  // No request was added, so there is no worker to wait for and the flag is set by the time the
  // call returns.
  stopper_.destroyThread(new RecordingThread(&destroyed));
  EXPECT_TRUE(destroyed);
  stopper_.destroyThread(nullptr);
}

TEST_F(WorkerThread, APendingDeliveryOfADestroyedThreadNeverRuns) {
  auto* thread = new RecordingThread();
  collect(thread);
  queue(thread, "a");
  waitFinishedQueued(thread, 1, 1);
  stopper_.destroyThread(thread);
  // The delivery was queued with the scheduler before the thread was destroyed; this frame is
  // where it would run.
  frame();
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(WorkerThread, WorkerPoolIsReleasedWhenTheThreadEndsButHandedOverObjectsLive) {
  const int aliveBefore = Probe::alive();
  auto* thread = new RecordingThread();
  Probe* handed = nullptr;
  thread->setResultCallback([&handed](KyThreadRequest* r) {
    if (r->getText() != "handover") return;
    handed = static_cast<Probe*>(r->getResult());
    handed->retain();  // takes the object out of the worker's pool
  });
  queue(thread, "autorelease");
  queue(thread, "handover");
  waitFinishedQueued(thread, 2, 2);
  // Deliver before destroying, since a destroyed thread delivers nothing and handed would stay
  // null.
  frame();
  stopper_.destroyThread(thread);
  ASSERT_NE(nullptr, handed);
  // The one reference left is the callback's; the pool's went when the worker ended. Two probes
  // were made, and the one nobody retained died with the pool.
  EXPECT_EQ(1u, handed->getReferenceCount());
  EXPECT_EQ(aliveBefore + 1, Probe::alive()) << "the worker's pool was cleared at its end";
  handed->release();
  EXPECT_EQ(aliveBefore, Probe::alive());
}

// A thread whose newest request replaces the queued ones, as real-time renderers do.
class LatestOnlyThread : public RecordingThread {
 public:
  bool addRequest(KyThreadRequest* request) override {
    // Held across the clearing and the base call, so the worker cannot pick up an old request in
    // between. The mutex is recursive, so the base may lock it again. Each dropped entry gives
    // back the queue's reference.
    std::lock_guard<std::recursive_mutex> lock(requestMutex_);
    for (KyThreadRequest* r : requests_) r->release();
    requests_.clear();
    return KyThread::addRequest(request);
  }
};

TEST_F(WorkerThread, ASubclassMayEditTheQueueUnderTheRequestLock) {
  auto* thread = new LatestOnlyThread();
  queue(thread, "hold");
  thread->waitStarted(1);
  queue(thread, "old1");
  queue(thread, "old2");
  // Each call empties the queue first: "old2" drops "old1" and "newest" drops "old2", so two runs
  // are expected in total.
  queue(thread, "newest");
  thread->hold.open();
  thread->waitFinished(2);
  waitFinishedQueued(thread, 2, 2);
  EXPECT_EQ((std::vector<std::string>{"hold", "newest"}), thread->ran());
  stopper_.destroyThread(thread);
}

TEST(ThreadRequest, StartsEmptyWithTheCreationTimeAsTag) {
  ge::PoolManager::getInstance();
  // Two clock readings in microseconds bracket the constructor. The bounds are inclusive because
  // all three readings may fall in the same microsecond.
  const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto* r = new KyThreadRequest();
  const auto after = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(r->getTag(), static_cast<uint64_t>(before));
  EXPECT_LE(r->getTag(), static_cast<uint64_t>(after));
  EXPECT_EQ(nullptr, r->getResult());
  EXPECT_EQ(nullptr, r->getPointer());
  EXPECT_EQ(0, r->getInteger());
  EXPECT_TRUE(r->getText().empty());
  EXPECT_FALSE(r->isCancelled());
  r->cancel();
  EXPECT_TRUE(r->isCancelled());
  r->release();
}

TEST(ThreadSafeDestroy, WaitDoneReturnsAtOnceWhenNothingStarted) {
  KyThreadSafeDestroy idle;
  EXPECT_TRUE(idle.isDone());
  idle.waitDone();
}

}  // namespace
