/*
 * Checks that waitDone() returns at once when no thread was started, and otherwise after the
 * thread's function has run, even if that function is empty.
 */
#include "public/dcmtk/app/KyRunableThread.h"

#include <atomic>

#include <gtest/gtest.h>

#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmThreadSync.h"

TEST(DcmThreadSync, WaitDoneWithoutThreadReturnsAtOnce) {
  dcmSDK::dcmThreadSync sync;
  EXPECT_TRUE(sync.done.load());
  sync.waitDone();
}

TEST(DcmRunableThread, WaitDoneReturnsAfterFunction) {
  dcmSDK::dcmThreadSync sync;
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  // The function cannot end before `release` is set, so the check of `done` below does not depend
  // on timing.
  ASSERT_TRUE(dcmSDK::KyRunableThread::launch(
      [&](void* arg) {
        EXPECT_EQ(&sync, arg);
        while (!release.load()) dcmSDK::sleepMs(1);
        finished.store(true);
      },
      &sync, &sync));
  EXPECT_FALSE(sync.done.load());  // still inside the function
  release.store(true);
  sync.waitDone();
  EXPECT_TRUE(finished.load());
}

TEST(DcmRunableThread, EmptyFunctionStillSetsDone) {
  dcmSDK::dcmThreadSync sync;
  new dcmSDK::KyRunableThread(std::function<void(void*)>(), nullptr, &sync);
  sync.waitDone();
  EXPECT_TRUE(sync.done.load());
}
