// The per-thread registry: isolation between threads, counters, flags, a full table and
// the slots of ended threads.
#include "desktop/qPane/CommonData/threadRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `body` on a thread of its own, so that each test starts from an empty thread.
template <typename F>
void onThread(F body) {
  // The body is copied into the thread, but what it captured by reference stays with the caller;
  // join keeps those variables alive until the body is done. After it returns, the thread has
  // ended, which the slot counts further down rely on.
  std::thread t(body);
  t.join();
}

TEST(ThreadRegistry, CountersAreCountedPerThread) {
  std::vector<int> a, b;
  // Both threads ask for the same id. One counter shared by the process would hand the values 1 to
  // 6 out between them, so two full runs of 1, 2, 3 show separate counters. Each vector is written
  // by one thread and read after the joins, so no lock is needed.
  std::thread t1([&] { for (int i = 0; i < 3; ++i) a.push_back(thread_registry_next(kCountObject, 1)); });
  std::thread t2([&] { for (int i = 0; i < 3; ++i) b.push_back(thread_registry_next(kCountObject, 1)); });
  t1.join();
  t2.join();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), a);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), b);
}

TEST(ThreadRegistry, CounterTableOfStartsAndSlots) {
  onThread([] {
    // The first call returns the start itself and later calls add one, also from a negative start:
    // -5, then -4.
    struct Case {
      int id, start;
      std::vector<int> expected;
    } cases[] = {{kCountRenderViewsMade, 0, {0, 1}}, {kCountSeries, 1, {1, 2, 3}}, {99, -5, {-5, -4}}};
    for (const Case& c : cases) {
      std::vector<int> got;
      for (size_t i = 0; i < c.expected.size(); ++i) got.push_back(thread_registry_next(c.id, c.start));
      EXPECT_EQ(c.expected, got) << "id " << c.id;
    }
    // Seven calls were made, but a slot belongs to an id, so three ids take three slots.
    EXPECT_EQ(3, thread_registry_thread_slots());
  });
}

TEST(ThreadRegistry, ObjectsAreBoundPerThreadFirstBindingWins) {
  int a = 0, b = 0;
  onThread([&] {
    ASSERT_TRUE(thread_registry_set(kRegViewManager, &a));
    // The second binding succeeds without replacing the first: the lookup still gives a.
    ASSERT_TRUE(thread_registry_set(kRegViewManager, &b));
    EXPECT_EQ(&a, thread_registry_get(kRegViewManager));
    // Starts as a non-null address, so the null seen afterwards must come from the inner thread's
    // lookup.
    void* seenElsewhere = &a;
    onThread([&] { seenElsewhere = thread_registry_get(kRegViewManager); });
    EXPECT_EQ(nullptr, seenElsewhere);
    // Setting null takes away one binding, the oldest. That uncovers b, and a second null is
    // needed before nothing is bound.
    EXPECT_TRUE(thread_registry_set(kRegViewManager, nullptr));
    EXPECT_EQ(&b, thread_registry_get(kRegViewManager));
    EXPECT_TRUE(thread_registry_set(kRegViewManager, nullptr));
    EXPECT_FALSE(thread_registry_set(kRegViewManager, nullptr));  // nothing bound
    EXPECT_EQ(nullptr, thread_registry_get(kRegViewManager));
  });
}

TEST(ThreadRegistry, FlagsByIndex) {
  onThread([] {
    EXPECT_EQ(0, thread_registry_get_flag(3));
    thread_registry_set_flag(3, 9);
    EXPECT_EQ(0, thread_registry_thread_slots());  // out of range creates nothing
    thread_registry_set_flag(1, 5);
    EXPECT_EQ(5, thread_registry_get_flag(1));
    EXPECT_EQ(5, thread_registry_get_int(36, -1));  // index 1 is id 36
    EXPECT_EQ(0, thread_registry_get_flag(2));
    // Index 2 reads id 35 while index 1 reads id 36, so the ids do not rise with the index.
    thread_registry_set_int(35, 7);
    EXPECT_EQ(7, thread_registry_get_flag(2));
  });
}

TEST(ThreadRegistry, SerialsOfObjectsStartAtOnePerThread) {
  onThread([] {
    CTavoObject first, second;
    EXPECT_EQ(1, first.GetObjectSerial());
    EXPECT_EQ(2, second.GetObjectSerial());
  });
}

TEST(ThreadRegistry, FullTableIsReportedAndRefusesBindings) {
  onThread([] {
    // The thread has stored nothing yet, so this counts slots held elsewhere. The loop fills only
    // the rest, with a new id for each slot.
    const int base = thread_registry_used_slots();
    for (int i = base; i < kThreadRegistrySlots; ++i) thread_registry_set_int(1000 + i, i);
    EXPECT_EQ(kThreadRegistrySlots, thread_registry_used_slots());
    int object = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(thread_registry_set(kRegConfigMgr, &object));
    EXPECT_EQ(nullptr, thread_registry_get(kRegConfigMgr));
    // With no slot to keep the count in, the start value comes back each time, so the second call
    // gives 4 and not 5.
    EXPECT_EQ(4, thread_registry_next(kCountSeries, 4));
    EXPECT_EQ(4, thread_registry_next(kCountSeries, 4));  // not stored
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("table full")) << err;
  });
  // The full thread has ended: its slots are free again.
  onThread([] {
    int object = 0;
    EXPECT_TRUE(thread_registry_set(kRegConfigMgr, &object));
    EXPECT_EQ(&object, thread_registry_get(kRegConfigMgr));
  });
}

TEST(ThreadRegistry, ManyEndedThreadsLeaveTheTableUsable) {
  // Compared with the count at the start rather than with zero, since other threads may hold
  // slots.
  const int before = thread_registry_used_slots();
  int objects[200];
  for (int round = 0; round < 200; ++round) {
    onThread([&] {
      // A failed ASSERT leaves only this lambda; the rounds after it still run.
      ASSERT_TRUE(thread_registry_set(kRegRenderEngine, &objects[round]));
      ASSERT_TRUE(thread_registry_set(kRegImageManager, &objects[round]));
      // A recycled thread identity starts afresh.
      EXPECT_EQ(1, thread_registry_next(kCountObject, 1));
      thread_registry_next(kCountViewData, 1);
      thread_registry_next(kCountSeries, 1);
      thread_registry_set_flag(0, 1);
    });
  }
  EXPECT_EQ(before, thread_registry_used_slots());
  onThread([] { EXPECT_EQ(1, thread_registry_next(kCountSeries, 1)); });
}

TEST(ThreadRegistry, PrinterAppendsLineFeedAndGrowsForLongText) {
  const std::string longText(5000, 'x');
  testing::internal::CaptureStdout();
  viewer_print("a%db", 42);
  viewer_print("%s", longText.c_str());
  viewer_print("%s", std::string(1021, 'y').c_str());  // exactly the first buffer's room
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("a42b\n" + longText + "\n" + std::string(1021, 'y') + "\n", out);
}

// The clock is handed over as a plain function, which can capture nothing, so its time lives in a
// global.
uint64_t g_logTime = 0;
uint64_t logClock() { return g_logTime; }

TEST(ThreadRegistry, TimingLogLines) {
  // Times of day in milliseconds, as the system clock gives them (far beyond 32 bits).
  TEST_viewer_set_log_clock(logClock);
  testing::internal::CaptureStdout();
  g_logTime = 1700000000000ull;
  viewer_log_start();
  g_logTime += 5;
  // A step reports the time since the previous call, here 5. The total call first logs its own
  // step of 7, then 5 + 7 = 12 since the start.
  viewer_log_step("a");
  g_logTime += 7;
  viewer_log_total();
  const std::string out = testing::internal::GetCapturedStdout();
  // Taken out before the comparison, so that later tests do not run on the frozen clock.
  TEST_viewer_set_log_clock(nullptr);
  EXPECT_EQ(".............log start.............\n"
            "........a:5\r\n\n"
            "........end:7\r\n\n"
            ".............Total:12 ms.............\n",
            out);
}

TEST(ThreadRegistry, NowIsTheTimeOfDayInMilliseconds) {
  using namespace std::chrono;
  auto ms = [] {
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  };
  const uint64_t before = ms();
  const uint64_t now = viewer_now_ms();
  const uint64_t after = ms();
  // If the product comes out just under a whole number, cutting it off gives one millisecond less
  // than the clock, hence the + 1. The upper bound needs no such room, because cutting off only
  // lowers the value.
  EXPECT_GE(now + 1, before);  // the product with 0.001 may fall just below a whole number
  EXPECT_LE(now, after);
}

}  // namespace
