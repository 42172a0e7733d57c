#include "public/kyui/KyRunableThread.h"

#include <gtest/gtest.h>

#include <thread>

#include "KyTestSupport.h"
#include "public/kyui/KyThreadSafeDestroy.h"

namespace {

using KyUI::KyRunableThread;
using KyUI::KyThreadSafeDestroy;
using kytest::Gate;
using kytest::Probe;

struct Job {
  Gate gate;                    // the function waits for it when `hold` is set
  bool hold = false;
  std::atomic<int> runs{0};
  std::thread::id ranOn;
  std::thread::id completedOn;
  int completions = 0;
};

void work(void* arg) {
  auto* job = static_cast<Job*>(arg);
  if (job->hold) job->gate.wait();
  job->ranOn = std::this_thread::get_id();
  (new Probe())->autorelease();  // released with the thread's pool when it ends
  ++job->runs;
}

class RunableThread : public kytest::MainLoopTest {
 protected:
  std::thread::id mainThread_ = std::this_thread::get_id();
};

TEST_F(RunableThread, RunsOnceOnItsOwnThreadAndRaisesTheDoneFlagAtTheEnd) {
  const int aliveBefore = Probe::alive();
  Job job;
  job.hold = true;
  KyThreadSafeDestroy done;
  KyRunableThread::create(work, &job, &done);
  EXPECT_FALSE(done.isDone()) << "cleared when the thread starts";
  job.gate.open();
  done.waitDone();
  EXPECT_EQ(1, job.runs);
  EXPECT_NE(mainThread_, job.ranOn);
  EXPECT_EQ(aliveBefore, Probe::alive()) << "the thread's pool was cleared";
}

TEST_F(RunableThread, CompletionRunsOnTheMainThreadAfterTheFunction) {
  Job job;
  KyThreadSafeDestroy done;
  int owner = 0;
  KyRunableThread::createWithCallback(work, &job, &owner, &done, [](void* arg) {
    auto* j = static_cast<Job*>(arg);
    EXPECT_EQ(1, j->runs) << "after the function";
    j->completedOn = std::this_thread::get_id();
    ++j->completions;
  });
  done.waitDone();  // the completion is queued before the flag rises
  EXPECT_EQ(0, job.completions);
  frame();
  EXPECT_EQ(1, job.completions);
  EXPECT_EQ(mainThread_, job.completedOn);
  frame();
  EXPECT_EQ(1, job.completions);
}

TEST_F(RunableThread, AnOwnerGoingAwayDropsItsCompletion) {
  Job job;
  KyThreadSafeDestroy done;
  int owner = 0;
  KyRunableThread::createWithCallback(work, &job, &owner, &done,
                                      [](void* arg) { ++static_cast<Job*>(arg)->completions; });
  done.waitDone();
  scheduler_->removePerformFunctionsForOwner(&owner);
  frame();
  EXPECT_EQ(0, job.completions);
}

// A worker that is started first and let go later, as the ray-casting workers are.
class LateThread : public KyRunableThread {
 public:
  LateThread() { autoStart_ = false; }
  void go() { launch(); }
};

TEST_F(RunableThread, WithoutAutoStartTheFunctionWaitsForLaunch) {
  Job job;
  KyThreadSafeDestroy done;
  auto* late = new LateThread();
  late->start(work, &job, &done);
  EXPECT_FALSE(done.isDone());
  EXPECT_EQ(0, job.runs);
  late->go();
  done.waitDone();
  EXPECT_EQ(1, job.runs);
}

TEST_F(RunableThread, ANeverStartedWorkerCanBeDeletedByItsOwner) {
  // The caster runs worker 0 itself and deletes it: no thread was made, nothing runs.
  static int destroyed = 0;
  struct CountedLate : LateThread {
    ~CountedLate() override { ++destroyed; }
  };
  destroyed = 0;
  auto* idle = new CountedLate();
  delete idle;  // a joinable thread inside would end the process here
  EXPECT_EQ(1, destroyed);
}

}  // namespace
