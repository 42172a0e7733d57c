// Posts from eight threads while observers come and go (on the main thread and on another
// thread) and worker threads take requests that are raised, cancelled and destroyed
// mid-run. Checks that no delivery reaches a removed observer and that nothing leaks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyThread.h"
#include "public/kyui/KyThreadRequest.h"
#include "public/kyui/KyThreadSafeDestroy.h"

namespace {

using KyUI::KyNotificationCenter;
using KyUI::KyNotificationData;
using KyUI::KyThread;
using KyUI::KyThreadRequest;
using KyUI::KyThreadSafeDestroy;
using kytest::Probe;

// Together the posters send 8 x 1500 = 12000 notifications, spread over the ids 1 to 4.
constexpr int kPosters = 8;
constexpr int kPostsPerPoster = 1500;
constexpr int kIds = 4;

std::atomic<int> g_buffers{0};  // owned payload buffers not yet freed
std::atomic<int> g_requests{0};  // stress requests alive
std::atomic<int> g_violations{0};
std::atomic<int> g_deliveries{0};

// Handed to setOwnedData() as the release function. Each call pairs with one increment in
// poster(), so the count returns to 0 only if every payload was freed.
void freeBuffer(void* p) {
  --g_buffers;
  std::free(p);
}

// An observer that knows when it has been removed.
class Watcher : public Probe {
 public:
  // Atomic because the thread that removes the observer sets it while a delivery may read it on
  // another.
  std::atomic<bool> removed{false};
};

// The lambda keeps a plain pointer and takes no reference on the watcher. A delivery after removal
// still counts as a delivery, and as a violation too.
KyNotificationCenter::Callback watcherCallback(Watcher* w) {
  return [w](ge::Ref*, int, KyNotificationData*) {
    if (w->removed.load()) ++g_violations;
    ++g_deliveries;
  };
}

class StressRequest : public KyThreadRequest {
 public:
  StressRequest() { ++g_requests; }
  ~StressRequest() override { --g_requests; }
};

class StressThread : public KyThread {
 protected:
  // The loop gives a cancel time to arrive in the middle of a run, and the volatile sink keeps it
  // from being optimised away. A cancelled request ends the loop early but still posts. Frame
  // number 6, for example, posts to id 1 + 6 % 4 = 3, with the immediate flag set because 6 is
  // even.
  void run(KyThreadRequest* request) override {
    volatile unsigned sink = 0;
    for (int i = 0; i < 2000 && !request->isCancelled(); ++i) sink = sink + i;
    KyNotificationCenter::getInstance()->postIntNotification(nullptr, 1 + request->getInteger() % kIds,
                                                             request->getInteger(), nullptr,
                                                             request->getInteger() % 2 == 0);
  }
};

void poster(int index, std::atomic<int>* finished) {
  // Each poster has its own generator and seed, so its choices repeat from run to run although the
  // interleaving of the threads does not.
  std::mt19937 rng(301 + index);
  auto* centre = KyNotificationCenter::getInstance();
  for (int i = 0; i < kPostsPerPoster; ++i) {
    const int id = 1 + static_cast<int>(rng() % kIds);
    const bool immediate = rng() % 2 == 0;
    if (rng() % 2 == 0) {
      centre->postIntNotification(nullptr, id, i, nullptr, immediate);
    } else {
      auto* data = new KyNotificationData();
      // Counted before the post, because a delivery on another thread may free the buffer before
      // this thread gets any further.
      ++g_buffers;
      data->setOwnedData(std::malloc(32), freeBuffer);
      auto* object = new Probe();
      data->setObject(object);
      // Drops the creator's reference, so the probe now lives as long as the data that holds it.
      // Data that is never freed therefore also shows up in Probe::alive().
      object->release();
      centre->postNotification(nullptr, id, data, nullptr, immediate);
      data->release();  // right after posting, as posters do
    }
  }
  // Comes last, since the main loop reads this count to learn that no more posts will follow.
  ++*finished;
}

class KyStress : public kytest::MainLoopTest {};

TEST_F(KyStress, PostersObserversAndWorkersTogether) {
  // Compared with the count at the end, so probes that were alive before the test do no harm.
  const int probesBefore = Probe::alive();
  auto* centre = KyNotificationCenter::getInstance();
  std::mt19937 rng(301);

  std::vector<Watcher*> watchers;  // main thread's
  auto addWatcher = [&] {
    auto* w = new Watcher();
    ASSERT_TRUE(centre->addObserver(w, nullptr, watcherCallback(w),
                                    1 + static_cast<int>(rng() % kIds), nullptr));
    watchers.push_back(w);
  };
  auto removeWatcher = [&](size_t i) {
    Watcher* w = watchers[i];
    centre->removeObserver(w);
    // Set only after removeObserver() has returned. Set any earlier, a delivery that was still
    // allowed would count as a violation. The release comes last because the flag lives in the
    // watcher.
    w->removed = true;
    w->release();
    watchers.erase(watchers.begin() + static_cast<long>(i));
  };
  for (int i = 0; i < 12; ++i) addWatcher();

  std::atomic<int> postersDone{0};
  std::atomic<bool> churnStop{false};
  // Another thread registers and removes observers of its own the whole time.
  std::thread churn([&] {
    std::mt19937 crng(302);
    while (!churnStop.load()) {
      auto* w = new Watcher();
      centre->addObserver(w, nullptr, watcherCallback(w), 1 + static_cast<int>(crng() % kIds),
                          nullptr);
      std::this_thread::yield();
      centre->removeObserver(w);
      w->removed = true;  // from here on a delivery to it would be a fault
      w->release();
    }
  });
  std::vector<std::thread> posters;
  for (int i = 0; i < kPosters; ++i) posters.emplace_back(poster, i, &postersDone);

  KyThreadSafeDestroy stopper;
  std::vector<StressThread*> workers{new StressThread(), new StressThread()};
  int delivered = 0;
  // Also used for replacement workers, which start without a callback. The counter is captured by
  // reference and so must outlive the workers.
  auto attach = [&](StressThread* t) {
    t->setResultCallback([&delivered](KyThreadRequest*) { ++delivered; });
  };
  for (auto* t : workers) attach(t);

  int frames = 0;
  // Runs for at least 300 frames, and for longer if the posters still need it, so that posting,
  // worker traffic and observer changes overlap.
  while (postersDone.load() < kPosters || frames < 300) {
    ++frames;
    for (auto* t : workers) {
      auto* r = new StressRequest();
      r->setInteger(frames);
      r->setTag(rng() % 8);
      t->addRequest(r);
      // The thread's queue has to keep the request alive from here on, as this loop gives up its
      // own reference.
      r->release();
      // The tag is drawn anew from 0 to 7, so it may match requests from earlier frames or none at
      // all.
      t->raiseRequest(rng() % 8);
    }
    // Each of the three disturbances has a chance of 1 in 16 per frame, which makes about 19 of
    // each in 300 frames.
    switch (rng() % 16) {
      case 0:
        workers[rng() % 2]->clearRequests();
        break;
      case 1: {  // cancel one request through the request list
        KyThread* t = workers[rng() % 2];
        std::vector<KyThreadRequest*> all;
        // The lock spans both the listing and the cancel, so the chosen request comes from a list
        // that is still current. The vector is handed back only after unlocking.
        t->lockAll();
        t->getAllRequests(all);
        if (!all.empty()) all[rng() % all.size()]->cancel();
        t->unlockAll();
        KyThread::freeRequestVector(all);
        break;
      }
      case 2: {  // replace a worker while it is busy
        const size_t i = rng() % 2;
        stopper.destroyThread(workers[i]);
        // The slot is refilled at once, so the next frame never adds a request to the destroyed
        // worker.
        workers[i] = new StressThread();
        attach(workers[i]);
        break;
      }
      default:
        break;
    }
    // At most one watcher leaves per frame and the next line replaces it, so each frame runs with
    // 12.
    if (rng() % 3 == 0 && !watchers.empty()) removeWatcher(rng() % watchers.size());
    if (watchers.size() < 12) addWatcher();
    frame();
  }
  for (auto& p : posters) p.join();
  // The other thread keeps registering and removing until all posters have ended.
  churnStop = true;
  churn.join();
  for (auto* t : workers) stopper.destroyThread(t);

  // Queued notifications still hold payloads, so the queue must be empty before the leak counts
  // mean anything. The remaining watchers stay registered until then.
  EXPECT_TRUE(pumpUntil([&] { return centre->getPendingCount() == 0; }));
  while (!watchers.empty()) removeWatcher(0);
  frame();

  EXPECT_EQ(0, g_violations.load()) << "deliveries to removed observers";
  EXPECT_GT(g_deliveries.load(), 0);
  // Without this check the test could pass although no worker ever returned a result.
  EXPECT_GT(delivered, 0);
  EXPECT_EQ(0, g_buffers.load()) << "payload buffers leaked";
  EXPECT_EQ(0, g_requests.load()) << "requests leaked";
  EXPECT_EQ(probesBefore, Probe::alive()) << "payload objects or observers leaked";
}

}  // namespace
