/*
 * Drives the request queue on one thread, where each list can be compared exactly, and then a
 * driver with real threads. The work sleeps, so a destructor that returned early would leave
 * results missing when the test reads them. All queues share one recursive lock.
 */
#include "public/dcmtk/app/dcmDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using dcmSDK::dcmRequestQueue;
using Strings = std::vector<std::string>;

std::recursive_mutex g_lock;

TEST(DcmRequestQueue, TheRequestBeingServedStaysFirstOnlyWhenKept) {
  for (const auto mode :
       {dcmRequestQueue::Mode::TakeFirst, dcmRequestQueue::Mode::KeepUntilServed}) {
    const bool kept = mode == dcmRequestQueue::Mode::KeepUntilServed;
    dcmRequestQueue q(g_lock, mode);
    q.pushBack("a");
    q.pushBack("b");
    std::string request;
    ASSERT_TRUE(q.beginNext(request));
    EXPECT_EQ("a", request);
    q.pushFront("f");  // next, behind the one being served
    // This second "a" equals the request being served, so the removal below must tell them apart
    // by more than their text.
    q.pushBack("a");
    q.removeWaiting([](const std::string& r) { return r == "a"; });  // never the one served
    EXPECT_EQ(kept ? Strings({"a", "f", "b"}) : Strings({"f", "b"}), q.list()) << kept;
    q.endServed();
    EXPECT_EQ((Strings{"f", "b"}), q.list()) << kept;
    ASSERT_TRUE(q.beginNext(request));
    EXPECT_EQ("f", request);
    // When kept, "f" is still being served and survives until endServed; otherwise beginNext
    // already took it out.
    q.clear();
    EXPECT_EQ(kept ? Strings{"f"} : Strings{}, q.list()) << kept;
    q.endServed();
    EXPECT_FALSE(q.beginNext(request));
    EXPECT_EQ(0u, q.size());
  }
}

// A driver whose work the test gives.
class TestDriver : public dcmSDK::dcmDriver {
 public:
  TestDriver() : dcmDriver("test driver"), queue(g_lock, dcmRequestQueue::Mode::TakeFirst) {}
  // Stops the workers here because they use `queue`, which is destroyed before the base destructor
  // runs.
  ~TestDriver() override { stopWorkers(); }
  bool once(std::function<void()> work) { return startOnce(std::move(work)); }
  bool serve(std::function<void(const std::string&)> fn) {
    return serveQueue(queue, std::move(fn));
  }
  dcmRequestQueue queue;
};

TEST(DcmDriver, DestructionWaitsForEveryWorkStarted) {
  std::atomic<int> finished{0};
  {
    TestDriver driver;
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(driver.once([&finished, i] {
        // Sleeps of 30, 60 and 90 ms keep work running when the block ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 * (i + 1)));
        ++finished;
      }));
  }
  EXPECT_EQ(3, finished.load());
}

TEST(DcmDriver, WorkerServesInQueueOrder) {
  std::mutex m;
  Strings served;
  {
    TestDriver driver;
    ASSERT_TRUE(driver.serve([&](const std::string& r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lock(m);
      served.push_back(r);
    }));
    for (const char* r : {"1", "2", "3"}) driver.queue.pushBack(r);
    while (driver.queue.size() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The last one taken is being served now; destruction waits for it.
  }
  // Read without the lock: the driver is gone, so no worker can still write.
  EXPECT_EQ((Strings{"1", "2", "3"}), served);
}

}  // namespace
