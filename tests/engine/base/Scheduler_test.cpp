/*
 * Drives ge::Scheduler by calling update() by hand, so each test picks its own frame lengths and
 * no real clock takes part. Callbacks write to local vectors and counters, which the assertions
 * then compare with the expected firings. A timer's first update() only starts it, so timer tests
 * need at least one more before anything can fire. Plain ints serve as targets where just a
 * distinct address is needed; Target and LiveObject come in where a member function or a reference
 * count matters. The later tests cover the queue of functions that update() drains and the
 * references it holds.
 */
#include "engine/base/Scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/ScriptSupport.h"
#include "tests/engine/base/LiveObject.h"

using ge::Ref;
using ge::Scheduler;
using zxtest::LiveObject;

namespace {

// One callback call: the index of the update() it came in and the time it was given. Comparing dt
// exactly works because the table's times are multiples of a quarter, which a float holds without
// rounding.
struct Firing {
  int frame;
  float dt;
  bool operator==(const Firing& o) const { return frame == o.frame && dt == o.dt; }
};

// Makes failure messages readable: a firing {1, 0.5f} becomes "(1, 0.500000) ".
std::string show(const std::vector<Firing>& firings) {
  std::string out;
  for (const Firing& f : firings)
    out += "(" + std::to_string(f.frame) + ", " + std::to_string(f.dt) + ") ";
  return out;
}

// A Ref target with a member function for selector timers.
class Target : public Ref {
 public:
  Target() = default;
  void tick(float dt) { ticks.push_back(dt); }
  void update(float dt) { updates.push_back(dt); }
  std::vector<float> ticks;
  std::vector<float> updates;
};

// gtest builds a new fixture object for each test, so scheduler_ starts empty every time.
class SchedulerTest : public ::testing::Test {
 protected:
  // Runs before scheduler_ is destroyed. Objects autoreleased during a test are let go here, so
  // they can't shift the live counts of a later one.
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }
  Scheduler scheduler_;
};

}  // namespace

TEST_F(SchedulerTest, TimerRules) {
  const unsigned int kForever = ge::kRepeatForever;
  const struct {
    const char* name;
    float interval;
    // Counts the calls after the first one: repeat 2 gives three firings, repeat 0 gives one.
    unsigned int repeat;
    // With a delay, the first firing comes when the delay has passed and is given the delay as its
    // time, not the interval.
    float delay;
    std::vector<float> dts;  // one update per entry; the first starts the timer
    // First row: frame 0 starts the timer and its 0.5 is not counted. Frame 1 reaches the delay of
    // 0.5 and fires, frames 2 and 3 add up to 1.0 and fire again, and so do frames 4 and 5. In the
    // remainder row, 2.5 fires twice and leaves 0.5, which the two frames of 0.25 complete at
    // frame 3.
    std::vector<Firing> expected;
    // False once the repeats are used up, as the timer then removes itself and its key is no
    // longer found.
    bool scheduledAtEnd;
  } cases[] = {
      {"delay 0.5, interval 1, repeat 2", 1.0f, 2, 0.5f,
       {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
       {{1, 0.5f}, {3, 1.0f}, {5, 1.0f}}, false},
      {"never fires in the frame it was scheduled", 1.0f, kForever, 0.0f, {5.0f}, {}, true},
      {"long frame fires the interval three times", 1.0f, kForever, 0.0f, {0.0f, 3.0f},
       {{1, 1.0f}, {1, 1.0f}, {1, 1.0f}}, true},
      {"remainder carries over", 1.0f, kForever, 0.0f, {0.0f, 2.5f, 0.25f, 0.25f},
       {{1, 1.0f}, {1, 1.0f}, {3, 1.0f}}, true},
      {"interval 0 fires every frame with its time", 0.0f, kForever, 0.0f,
       {0.25f, 0.5f, 0.75f}, {{1, 0.5f}, {2, 0.75f}}, true},
      {"repeat 0 fires once", 1.0f, 0, 0.0f, {0.0f, 1.0f, 1.0f, 1.0f}, {{1, 1.0f}}, false},
      {"repeat 2 in one long frame then cancels", 1.0f, 2, 0.0f, {0.0f, 10.0f, 10.0f},
       {{1, 1.0f}, {1, 1.0f}, {1, 1.0f}}, false},
      {"delay then several intervals in one frame", 1.0f, kForever, 2.0f, {0.0f, 5.0f},
       {{1, 2.0f}, {1, 1.0f}, {1, 1.0f}, {1, 1.0f}}, true},
      {"delay not reached", 1.0f, kForever, 2.0f, {0.0f, 1.0f, 0.5f}, {}, true},
  };
  for (const auto& c : cases) {
    // A new scheduler for each row: the endless timers stay scheduled, and their callbacks refer
    // to locals that end with the row.
    Scheduler scheduler;
    std::vector<Firing> fired;
    int frame = 0;
    int target = 0;
    // frame is captured by reference, so each firing records the index that the loop below has
    // reached at that moment.
    scheduler.schedule([&](float dt) { fired.push_back({frame, dt}); }, &target, c.interval,
                       c.repeat, c.delay, false, "t");
    for (frame = 0; frame < static_cast<int>(c.dts.size()); ++frame)
      scheduler.update(c.dts[frame]);
    EXPECT_EQ(c.expected, fired) << c.name << ": " << show(fired);
    EXPECT_EQ(c.scheduledAtEnd, scheduler.isScheduled("t", &target)) << c.name;
  }
}

TEST_F(SchedulerTest, PauseAndResumeTimersAndUpdates) {
  int target = 0;
  int fired = 0, updated = 0;
  scheduler_.schedule([&](float) { ++fired; }, &target, 1.0f, false, "t");
  scheduler_.schedulePerFrame([&](float) { ++updated; }, &target, 0, false);
  scheduler_.update(0.0f);  // starts the timer
  // A per-frame update has no starting frame: it already runs in the update() that only starts the
  // timer.
  EXPECT_EQ(1, updated);

  scheduler_.pauseTarget(&target);
  EXPECT_TRUE(scheduler_.isTargetPaused(&target));
  scheduler_.update(5.0f);  // paused: the timer does not even count
  EXPECT_EQ(0, fired);
  EXPECT_EQ(1, updated);

  scheduler_.resumeTarget(&target);
  EXPECT_FALSE(scheduler_.isTargetPaused(&target));
  // The timer goes on from where it stood. Had the paused 5.0 been counted, this frame would fire
  // six times instead of once.
  scheduler_.update(1.0f);
  EXPECT_EQ(1, fired);
  EXPECT_EQ(2, updated);
}

// The paused flag belongs to the target's element, not to a single timer, so a second timer can't
// wake a paused target by being scheduled unpaused.
TEST_F(SchedulerTest, PausedFlagOfNewTimersAndExistingElement) {
  int target = 0;
  int fired = 0;
  scheduler_.schedule([&](float) { ++fired; }, &target, 0.0f, true, "a");
  EXPECT_TRUE(scheduler_.isTargetPaused(&target));
  // An existing element keeps its paused flag.
  scheduler_.schedule([&](float) { ++fired; }, &target, 0.0f, false, "b");
  EXPECT_TRUE(scheduler_.isTargetPaused(&target));
  // One update would prove nothing, as it merely starts an unpaused timer. With interval 0, the
  // second would fire both callbacks if the pause were lost.
  scheduler_.update(1.0f);
  scheduler_.update(1.0f);
  EXPECT_EQ(0, fired);
}

TEST_F(SchedulerTest, PauseAllTargetsWithMinPriority) {
  int timerTarget = 0, low = 0, zero = 0, high = 0;
  scheduler_.schedule([](float) {}, &timerTarget, 1.0f, false, "t");
  scheduler_.schedulePerFrame([](float) {}, &low, -5, false);
  scheduler_.schedulePerFrame([](float) {}, &zero, 0, false);
  scheduler_.schedulePerFrame([](float) {}, &high, 3, false);

  // Timers have no priority, so their target is paused whatever the minimum. Of the per-frame
  // targets, 3 is at or above the minimum of 1, while 0 and -5 are below it.
  std::set<void*> paused = scheduler_.pauseAllTargetsWithMinPriority(1);
  EXPECT_EQ((std::set<void*>{&timerTarget, &high}), paused);
  EXPECT_FALSE(scheduler_.isTargetPaused(&zero));
  // The returned set is the record of what was paused; handing it back resumes just those targets.
  scheduler_.resumeTargets(paused);
  EXPECT_FALSE(scheduler_.isTargetPaused(&high));

  paused = scheduler_.pauseAllTargets();
  EXPECT_EQ((std::set<void*>{&timerTarget, &low, &zero, &high}), paused);
  scheduler_.resumeTargets(paused);
  EXPECT_FALSE(scheduler_.isTargetPaused(&low));
}

TEST_F(SchedulerTest, UpdatePriorities) {
  std::vector<std::string> order;
  // Only the six distinct addresses are used, one target for each update; the values are never
  // read.
  int t[6];
  const struct {
    int priority;
    const char* name;
  } entries[] = {{-5, "-5"}, {0, "0a"}, {3, "3"}, {-10, "-10"}, {0, "0b"}, {3, "3b"}};
  for (int i = 0; i < 6; ++i) {
    // Captured by value below, because this string ends with each loop pass while the callback
    // runs later.
    std::string name = entries[i].name;
    scheduler_.schedulePerFrame([&order, name](float) { order.push_back(name); }, &t[i],
                                entries[i].priority, false);
  }
  scheduler_.update(0.1f);
  // Lower priorities run first, and equal ones run in the order they were scheduled, as 0a before
  // 0b and 3 before 3b show.
  EXPECT_EQ((std::vector<std::string>{"-10", "-5", "0a", "0b", "3", "3b"}), order);
}

TEST_F(SchedulerTest, ReschedulingAnUpdate) {
  std::vector<std::string> order;
  int a = 0, b = 0;
  scheduler_.schedulePerFrame([&](float) { order.push_back("a"); }, &a, 1, false);
  scheduler_.schedulePerFrame([&](float) { order.push_back("b"); }, &b, 2, false);
  // Same priority: only the paused flag changes.
  scheduler_.schedulePerFrame([&](float) { order.push_back("a2"); }, &a, 1, true);
  // a is now paused, so neither its old callback nor the new one runs, and b is left alone.
  scheduler_.update(0.1f);
  EXPECT_EQ((std::vector<std::string>{"b"}), order);
  // Another priority: the target moves to its new place.
  order.clear();
  // The changed priority brings in the new callback and the new paused flag as well: a3 runs, and
  // after b, since 5 is greater than 2. Compare the timers above, where an existing element keeps
  // its flag.
  scheduler_.schedulePerFrame([&](float) { order.push_back("a3"); }, &a, 5, false);
  scheduler_.update(0.1f);
  EXPECT_EQ((std::vector<std::string>{"b", "a3"}), order);
}

TEST_F(SchedulerTest, UnscheduleUpdateInsideTheWalk) {
  int a = 0, b = 0;
  int aCalls = 0, bCalls = 0;
  scheduler_.schedulePerFrame([&](float) {
    // Removes b while the walk over the updates is under way and b is still to come. The counter
    // limits this to the first call, so the second frame shows that b stays away by itself.
    if (++aCalls == 1) scheduler_.unscheduleUpdate(&b);
  }, &a, 0,
                              false);
  // Reached only if the mark set by a were ignored; bCalls would then no longer be 0.
  scheduler_.schedulePerFrame([&](float) { ++bCalls; scheduler_.unscheduleUpdate(&b); }, &b, 0,
                              false);
  scheduler_.update(0.1f);  // b is marked by a before its turn: not called
  scheduler_.update(0.1f);
  EXPECT_EQ(2, aCalls);
  EXPECT_EQ(0, bCalls);
  // A target the scheduler doesn't know counts as not paused.
  EXPECT_FALSE(scheduler_.isTargetPaused(&b));
  // b is gone: scheduling it again works with any priority.
  scheduler_.schedulePerFrame([&](float) { ++bCalls; }, &b, 4, false);
  scheduler_.update(0.1f);
  EXPECT_EQ(1, bCalls);
}

TEST_F(SchedulerTest, ScheduleUpdateCallsTheTargetsUpdate) {
  auto* target = new Target;
  scheduler_.scheduleUpdate(target, 0, false);
  scheduler_.update(0.25f);
  // The scale multiplies the frame time before targets see it: 0.25 * 2 arrives as 0.5.
  scheduler_.setTimeScale(2.0f);
  scheduler_.update(0.25f);
  EXPECT_EQ((std::vector<float>{0.25f, 0.5f}), target->updates);
  // Needed before release(): the scheduler holds no reference to its targets, so an update left in
  // place would call into a deleted object.
  scheduler_.unscheduleAllForTarget(target);
  scheduler_.update(0.25f);
  EXPECT_EQ(2u, target->updates.size());
  target->release();
}

TEST_F(SchedulerTest, TimerUnschedulingItselfKeepsSiblingsRunning) {
  int target = 0;
  std::vector<std::string> calls;
  scheduler_.schedule([&](float) {
    calls.push_back("a");
    scheduler_.unschedule("a", &target);
  }, &target, 1.0f, false, "a");
  scheduler_.schedule([&](float) { calls.push_back("b"); }, &target, 1.0f, false, "b");
  // With a delay: the delayed first firing removes it, and the long frame fires no
  // interval after it.
  scheduler_.schedule([&](float) {
    calls.push_back("d");
    scheduler_.unschedule("d", &target);
  }, &target, 1.0f, ge::kRepeatForever, 0.5f, false, "d");
  // Starts all three timers. In the next frame of 3.0, b catches up with three firings. For d, the
  // delay takes 0.5 and the remaining 2.5 would give two more intervals had it not removed itself.
  scheduler_.update(0.0f);
  scheduler_.update(3.0f);  // a and d fire once, not three times, after removing themselves
  // Timers of one target run in the order they were added, and each finishes its firings for the
  // frame before the next begins, so the three b calls stand together.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "b", "b", "d"}), calls);
  EXPECT_FALSE(scheduler_.isScheduled("a", &target));
  EXPECT_FALSE(scheduler_.isScheduled("d", &target));
  EXPECT_TRUE(scheduler_.isScheduled("b", &target));
}

TEST_F(SchedulerTest, TimerRemovingAllOfItsTarget) {
  int target = 0, other = 0;
  int aCalls = 0, bCalls = 0, otherCalls = 0;
  scheduler_.schedule([&](float) {
    ++aCalls;
    // Drops the whole element while its own timers are being walked. The walk must skip b, which
    // follows a, and still go on to the other target.
    scheduler_.unscheduleAllForTarget(&target);
  }, &target, 0.0f, false, "a");
  scheduler_.schedule([&](float) { ++bCalls; }, &target, 0.0f, false, "b");
  scheduler_.schedule([&](float) { ++otherCalls; }, &other, 0.0f, false, "o");
  scheduler_.update(0.0f);
  scheduler_.update(1.0f);
  scheduler_.update(1.0f);
  EXPECT_EQ(1, aCalls);
  EXPECT_EQ(0, bCalls);
  // Three updates give two calls: the first one only started the timer.
  EXPECT_EQ(2, otherCalls);
  // The element is gone: a new timer for the target starts afresh.
  scheduler_.schedule([&](float) { ++bCalls; }, &target, 0.0f, false, "b");
  scheduler_.update(1.0f);
  scheduler_.update(1.0f);
  // One call from two updates, because the new timer needs its own starting frame. A leftover of
  // the old element would have fired in both.
  EXPECT_EQ(1, bCalls);
}

TEST_F(SchedulerTest, ScheduleExistingKeyChangesOnlyTheInterval) {
  int target = 0;
  std::vector<float> dts;
  scheduler_.schedule([&](float dt) { dts.push_back(dt); }, &target, 1.0f, 0, 0.0f, false, "k");
  // The key "k" is already in use for this target, so the callback and the repeat of 5 are ignored
  // and only the interval of 2.0 is taken over. A -1 in dts would betray the second callback.
  scheduler_.schedule([&](float) { dts.push_back(-1.0f); }, &target, 2.0f, 5, 0.0f, false, "k");
  scheduler_.update(0.0f);
  scheduler_.update(2.0f);  // the first callback, interval 2, repeat 0: once
  scheduler_.update(2.0f);
  EXPECT_EQ((std::vector<float>{2.0f}), dts);
}

TEST_F(SchedulerTest, SelectorTimers) {
  auto* target = new Target;
  // The cast turns a pointer to a Target member into one for the base type. Calling through it is
  // valid only on an object that really is a Target. Together with the target it also identifies
  // the timer.
  auto tick = static_cast<ge::SEL_SCHEDULE>(&Target::tick);
  scheduler_.scheduleSelector(tick, target, 0.5f, false);
  EXPECT_TRUE(scheduler_.isScheduled(tick, target));
  scheduler_.scheduleSelector(tick, target, 1.0f, false);  // interval only
  scheduler_.update(0.0f);
  // The new interval yields one tick of 1.0; the old one of 0.5 would have given two ticks.
  scheduler_.update(1.0f);
  EXPECT_EQ((std::vector<float>{1.0f}), target->ticks);
  scheduler_.unschedule(tick, target);
  EXPECT_FALSE(scheduler_.isScheduled(tick, target));
  scheduler_.update(1.0f);
  EXPECT_EQ(1u, target->ticks.size());
  EXPECT_EQ(1u, target->getReferenceCount());  // targets are not retained
  target->release();
}

TEST_F(SchedulerTest, UnscheduleAllWithMinPriority) {
  int timerTarget = 0, low = 0, zero = 0, high = 0;
  int timerCalls = 0, lowCalls = 0, zeroCalls = 0, highCalls = 0;
  scheduler_.schedule([&](float) { ++timerCalls; }, &timerTarget, 0.0f, false, "t");
  scheduler_.schedulePerFrame([&](float) { ++lowCalls; }, &low, -5, false);
  scheduler_.schedulePerFrame([&](float) { ++zeroCalls; }, &zero, 0, false);
  scheduler_.schedulePerFrame([&](float) { ++highCalls; }, &high, 3, false);
  // Timers go whatever the minimum is, as they have no priority; of the updates, just the one at 3
  // reaches it.
  scheduler_.unscheduleAllWithMinPriority(1);
  scheduler_.update(1.0f);
  // The second update is needed for the timer check: with interval 0, a surviving timer would
  // start in the first and fire only now.
  scheduler_.update(1.0f);
  EXPECT_EQ(0, timerCalls);
  EXPECT_EQ(2, lowCalls);
  EXPECT_EQ(2, zeroCalls);
  EXPECT_EQ(0, highCalls);
  scheduler_.unscheduleAll();
  scheduler_.update(1.0f);
  EXPECT_EQ(2, lowCalls);
  EXPECT_EQ(2, zeroCalls);
}

TEST_F(SchedulerTest, QueueRunsInOrderAndDefersNestedFunctions) {
  std::vector<int> order;
  scheduler_.performFunctionInMainThread([&] {
    order.push_back(1);
    // Queued while its own batch is running, so it waits for the next update() instead of
    // extending this one.
    scheduler_.performFunctionInMainThread([&] { order.push_back(3); });
  });
  // The owner is a tag for later removal. It doesn't affect the order, which is shared with
  // entries that have none.
  scheduler_.performFunctionInMainThreadForOwner(&order, [&] { order.push_back(2); });
  scheduler_.update(0.0f);
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  // Just the nested function is pending; the batch that has run no longer counts.
  EXPECT_EQ(1u, scheduler_.pendingFunctionCount());
  scheduler_.update(0.0f);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
}

TEST_F(SchedulerTest, ObjectOfAnEntryIsReleasedOnceAfterItsFunction) {
  // Live counts are compared with a baseline, so objects that already exist elsewhere don't
  // matter.
  const int baseline = LiveObject::live().load();
  auto* obj = new LiveObject;
  unsigned int countInside = 0;
  scheduler_.performFunctionInMainThreadWithObject(
      [&](Ref* r) { countInside = r->getReferenceCount(); }, obj);
  obj->release();  // the queue's reference keeps it alive
  EXPECT_EQ(baseline + 1, LiveObject::live().load());
  scheduler_.update(0.0f);
  // The single reference is the queue's own. It is dropped after the function returns, so the
  // function may use the object but must retain it to keep it longer.
  EXPECT_EQ(1u, countInside);
  EXPECT_EQ(baseline, LiveObject::live().load());
}

TEST_F(SchedulerTest, RemovingByOwner) {
  // The plain removal hands the removed entries' queue references to the caller; the
  // releasing one drops them.
  static const struct {
    bool releasing;
  } cases[] = {{false}, {true}};
  for (const auto& k : cases) {
    const int baseline = LiveObject::live().load();
    // ownerC never queues anything and stands for an owner without entries.
    int ownerA = 0, ownerB = 0, ownerC = 0;
    std::vector<std::string> ran;
    scheduler_.performFunctionInMainThreadForOwner(&ownerA, [&] { ran.push_back("a1"); });
    scheduler_.performFunctionInMainThreadForOwner(&ownerB, [&] { ran.push_back("b1"); });
    auto* obj = new LiveObject;
    scheduler_.performFunctionInMainThreadForOwnerWithObject(
        &ownerA, [&](Ref*) { ran.push_back("a2"); }, obj);
    // From here on, the reference held by the queue is the only one.
    obj->release();
    scheduler_.performFunctionInMainThread([&] { ran.push_back("none"); });
    scheduler_.performFunctionInMainThreadForOwner(&ownerA, [&] { ran.push_back("a3"); });

    scheduler_.removePerformFunctionsForOwner(&ownerC);  // no entries: unchanged
    EXPECT_EQ(5u, scheduler_.pendingFunctionCount()) << k.releasing;
    if (k.releasing)
      scheduler_.removePerformFunctionsForOwnerReleasing(&ownerA);
    else
      scheduler_.removePerformFunctionsForOwner(&ownerA);
    // The three entries of ownerA are gone from between the others; "b1" and the entry without an
    // owner remain in their order.
    EXPECT_EQ(2u, scheduler_.pendingFunctionCount()) << k.releasing;
    // Only the a2 entry carries an object. After the plain removal it still lives and the caller
    // owes a release; after the releasing one it is deleted.
    EXPECT_EQ(baseline + (k.releasing ? 0 : 1), LiveObject::live().load()) << k.releasing;
    // obj may be touched only in this case, since the releasing removal has already deleted it.
    if (!k.releasing) {
      EXPECT_EQ(1u, obj->getReferenceCount());
      obj->release();  // the reference the queue held
    }
    scheduler_.update(0.0f);
    EXPECT_EQ((std::vector<std::string>{"b1", "none"}), ran) << k.releasing;
  }
}

// A worker stopped and deleted by an entry of the running batch: its later entries of
// that batch must not run, as they reach the worker.
TEST_F(SchedulerTest, OwnerRemovedWhileItsBatchRunsStopsTheRest) {
  const int baseline = LiveObject::live().load();
  struct Worker {
    std::vector<std::string>* ran;
    std::string name;
  };
  std::vector<std::string> ran;
  auto* worker = new Worker{&ran, "w"};
  int other = 0;
  scheduler_.performFunctionInMainThreadForOwner(worker, [&, worker] {
    ran.push_back(worker->name + "1");
    // Has to come before the delete: the entries still to come in this batch read worker->name, so
    // they must be dropped while the pointer is valid.
    scheduler_.removePerformFunctionsForOwnerReleasing(worker);  // the worker stops
    delete worker;
  });
  scheduler_.performFunctionInMainThreadForOwner(&other, [&] { ran.push_back("o1"); });
  auto* obj = new LiveObject;
  scheduler_.performFunctionInMainThreadForOwnerWithObject(
      worker, [worker](Ref*) { worker->ran->push_back(worker->name + "2"); }, obj);
  obj->release();
  scheduler_.performFunctionInMainThreadForOwner(
      worker, [worker] { worker->ran->push_back(worker->name + "3"); });
  scheduler_.performFunctionInMainThreadForOwner(&other, [&] { ran.push_back("o2"); });
  scheduler_.update(0.0f);
  EXPECT_EQ((std::vector<std::string>{"w1", "o1", "o2"}), ran);
  // The skipped entry's object is released too, although its function never ran.
  EXPECT_EQ(baseline, LiveObject::live().load());
}

// A queued function that runs a scheduler step itself: that step runs what was queued
// since, and the rest of the outer batch runs once, in order, in the outer step.
TEST_F(SchedulerTest, NestedUpdateRunsItsOwnBatchAndReleasesEachObjectOnce) {
  const int baseline = LiveObject::live().load();
  std::vector<std::string> ran;
  auto* first = new LiveObject;
  scheduler_.performFunctionInMainThreadWithObject(
      [&](Ref*) {
        ran.push_back("outer 1");
        scheduler_.performFunctionInMainThread([&] { ran.push_back("queued inside"); });
        scheduler_.update(0.0f);
      },
      first);
  first->release();
  auto* second = new LiveObject;
  scheduler_.performFunctionInMainThreadWithObject([&](Ref*) { ran.push_back("outer 2"); },
                                                   second);
  // Each entry now holds the sole reference to its object. A second release by the inner step
  // would hit a deleted object, and a missing one would leave the live count above the baseline.
  second->release();
  scheduler_.update(0.0f);
  EXPECT_EQ((std::vector<std::string>{"outer 1", "queued inside", "outer 2"}), ran);
  EXPECT_EQ(0u, scheduler_.pendingFunctionCount());
  EXPECT_EQ(baseline, LiveObject::live().load());
  scheduler_.update(0.0f);  // nothing left that holds a released object
  EXPECT_EQ(3u, ran.size());
  EXPECT_EQ(baseline, LiveObject::live().load());
}

TEST_F(SchedulerTest, DestroyingTheSchedulerReleasesQueuedObjects) {
  const int baseline = LiveObject::live().load();
  bool ran = false;
  {
    // Lives in an inner block so that its destructor runs before the checks. The queued function
    // is dropped without being called, yet its object is released.
    Scheduler scheduler;
    auto* obj = new LiveObject;
    scheduler.performFunctionInMainThreadWithObject([&](Ref*) { ran = true; }, obj);
    obj->release();
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(baseline, LiveObject::live().load());
}

namespace {

class RecordingEngine : public ge::ScriptEngineProtocol {
 public:
  explicit RecordingEngine(std::vector<std::pair<int, float>>* events) : events_(events) {}
  ge::ScriptType getScriptType() const override { return ge::ScriptType::LUA; }
  void removeScriptObjectByObject(Ref*) override {}
  void removeScriptHandler(int) override {}
  int sendEvent(ge::ScriptEvent* event) override {
    if (event->type == ge::ScriptEventType::SCHEDULE_EVENT) {
      // The event's type tells what data points to, so the cast is made only after the check.
      auto* data = static_cast<ge::SchedulerScriptData*>(event->data);
      events_->emplace_back(data->handler, data->elapse);
    }
    return 1;
  }
  bool handleAssert(const char*) override { return false; }
  bool isCalledFromScript() const override { return false; }
  void setCalledFromScript(bool) override {}

 private:
  // Not owned; the vector must outlive the time this engine is installed.
  std::vector<std::pair<int, float>>* events_;
};

}  // namespace

TEST_F(SchedulerTest, ScriptFunctionsReachTheInstalledEngine) {
  std::vector<std::pair<int, float>> events;
  ge::ScriptEngineManager::getInstance()->setScriptEngine(new RecordingEngine(&events));
  unsigned int first = scheduler_.scheduleScriptFunc(7, 0.0f, false);
  // Scheduled paused, so handler 8 must never show up in events. Its entry number still follows
  // directly on the first.
  unsigned int second = scheduler_.scheduleScriptFunc(8, 0.0f, true);
  EXPECT_EQ(first + 1, second);
  scheduler_.update(0.5f);  // starts the timers
  scheduler_.update(0.5f);
  // Handler 7 has fired once by now, in the second update. The two updates after this show that it
  // stays silent.
  scheduler_.unscheduleScriptEntry(first);
  scheduler_.update(0.5f);
  scheduler_.update(0.5f);
  // Uninstalled before the test ends, because the engine writes to the local vector and the
  // manager is shared with later tests.
  ge::ScriptEngineManager::getInstance()->removeScriptEngine();
  EXPECT_EQ((std::vector<std::pair<int, float>>{{7, 0.5f}}), events);
}
