/*
 * Pins down the frame-by-frame timing of interval actions and of the composites built from them:
 * sequences, spawns, repeats, time reversal and speed. Recording actions write each start,
 * progress value and stop into the fixture's log, runFixed() drives the outermost action with a
 * fixed delta, and the tests compare the number of frames and the joined log. The order of entries
 * within one frame is part of what is checked, so a change in how a composite hands over between
 * its parts shows up here. Durations, null reverses and clones are checked without reading the
 * log.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ActionTestSupport.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionEase.h"
#include "engine/actions/CallFunc.h"
#include "engine/actions/Speed.h"

using namespace ge;
using zxtest::RecordingAction;
using zxtest::RecordingInstant;
using zxtest::runFixed;

class IntervalTiming : public zxtest::ActionTest {};

TEST_F(IntervalTiming, FirstFrameDropsItsDeltaAndLastUpdateIsExactlyOne) {
  static const struct { float duration; float dt; int frames; const char* updates; } cases[] = {
      {1.0f, 0.25f, 5, "a:0 a:0.25 a:0.5 a:0.75 a:1"},
      {1.0f, 0.4f, 4, "a:0 a:0.4 a:0.8 a:1"},       // the overshoot is clamped
      {0.0f, 0.1f, 2, "a:0 a:1"},                   // stored as epsilon
      {-1.0f, 0.1f, 1, "a:0"},                      // done right after its first frame
  };
  // With steps of 0.4 the elapsed time runs 0, 0.4, 0.8, 1.2, and the last is clamped to 1. A
  // duration of -1 is already passed at elapsed 0, so one frame with progress 0 is all it gets.
  for (const auto& c : cases) {
    log.clear();
    RecordingAction* a = RecordingAction::create("a", c.duration, &log);
    log.clear();
    EXPECT_EQ(c.frames, runFixed(a, nullptr, c.dt, 100)) << c.duration << " " << c.dt;
    std::string joined = log.joined();
    EXPECT_EQ(std::string("a:start ") + c.updates + " a:stop", joined) << c.duration << " " << c.dt;
  }
  EXPECT_EQ(1.1920929e-7f, RecordingAction::create("z", 0.0f, &log)->getDuration());
  // A NaN progress is given as 1.
  RecordingAction* n = RecordingAction::create("n", 1.0f, &log);
  n->startWithTarget(nullptr);
  // The first step drops its delta, so it has to be used up before the NaN can reach the progress.
  n->step(0.0f);
  n->step(NAN);
  EXPECT_EQ(1.0f, n->updates.back());
}

TEST_F(IntervalTiming, RestartRunsAgainFromZero) {
  RecordingAction* a = RecordingAction::create("a", 0.5f, &log);
  runFixed(a, nullptr, 0.25f, 10);
  log.clear();
  // The same object is started again after it has ended; starting must clear the elapsed time and
  // bring back the dropped first delta, or this would take fewer than 3 frames.
  EXPECT_EQ(3, runFixed(a, nullptr, 0.25f, 10));
  EXPECT_EQ("a:start a:0 a:0.5 a:1 a:stop", log.joined());
}

TEST_F(IntervalTiming, DescriptionHasNoClosingBracket) {
  RecordingAction* a = RecordingAction::create("a", 1.0f, &log);
  a->setTag(7);
  EXPECT_EQ("<Action | Tag = 7", a->description());
}

TEST_F(IntervalTiming, SpeedScalesTheDelta) {
  RecordingAction* a = RecordingAction::create("a", 1.0f, &log);
  // At speed 2 each 0.25 s step reaches the inner action as 0.5 s: progress 0, 0.5, 1.
  EXPECT_EQ(3, runFixed(Speed::create(a, 2.0f), nullptr, 0.25f, 100));
  RecordingAction* b = RecordingAction::create("b", 1.0f, &log);
  // At speed 0 the inner action gets no time and cannot end, so the count returned is runFixed()'s
  // own limit.
  EXPECT_EQ(100, runFixed(Speed::create(b, 0.0f), nullptr, 0.25f, 100));
  EXPECT_FALSE(b->isDone());
  // An inner action without a reverse gives no speed rather than a broken one.
  EaseRateAction* noReverse = EaseRateAction::create(RecordingAction::create("c", 1.0f, &log), 2.0f);
  EXPECT_EQ(nullptr, Speed::create(noReverse, 1.0f)->reverse());
  EXPECT_NE(nullptr, Speed::create(RecordingAction::create("d", 1.0f, &log), 1.0f)->reverse());
}

class SequenceTiming : public zxtest::ActionTest {};

TEST_F(SequenceTiming, Table) {
  struct Case {
    const char* what;
    // Each row builds its action only when its turn comes and writes to the log passed in.
    std::function<FiniteTimeAction*(zxtest::ActionLog*)> make;
    float dt;
    int frames;
    const char* log;
  };
  // In the last row, steps of 0.6 s cross two runs of 1 s. At 1.2 s the first run is given its
  // final 1 and stopped, and the second starts at once with 0.2. The last "A:stop" in both repeat
  // rows comes from stopping the repeat itself, after the inner action was already stopped at its
  // end.
  const Case cases[] = {
      {"two intervals",
       [](zxtest::ActionLog* l) {
         // The third frame is at 1 s, the border between the parts: A gets its final 1 and its
         // stop, and B starts at 0 in that same frame.
         return Sequence::create(RecordingAction::create("A", 1, l), RecordingAction::create("B", 1, l), nullptr);
       },
       0.5f, 5, "A:start A:0 A:0.5 A:1 A:stop B:start B:0 B:0.5 B:1 B:stop"},
      {"move then callback: the callback runs when the move ends",
       [](zxtest::ActionLog* l) {
         // The callback shares the frame in which A reaches 1, after A's stop.
         return Sequence::create(RecordingAction::create("A", 1, l), RecordingInstant::create("I", l), nullptr);
       },
       0.5f, 3, "A:start A:0 A:0.5 A:1 A:stop I:do"},
      {"two callbacks: both in the first frame, done in the second",
       [](zxtest::ActionLog* l) {
         // The pair lasts epsilon and not 0. The first frame has elapsed 0 and is therefore not
         // the end, although both callbacks have acted; the second frame only finishes the
         // sequence.
         return Sequence::create(RecordingInstant::create("I", l), RecordingInstant::create("J", l), nullptr);
       },
       0.5f, 2, "I:do J:do"},
      {"three moves fold from the left",
       [](zxtest::ActionLog* l) {
         // Each step is as long as one part, so every frame after the first ends one part, and the
         // second and third also start the next.
         return Sequence::create(RecordingAction::create("A", 1, l), RecordingAction::create("B", 1, l),
                                 RecordingAction::create("C", 1, l), nullptr);
       },
       1.0f, 4,
       "A:start A:0 A:1 A:stop B:start B:0 B:1 B:stop C:start C:0 C:1 C:stop"},
      {"played backwards",
       [](zxtest::ActionLog* l) {
         // The sequence is given 1, 0.75, 0.5, 0.25, 0. The first value jumps over A, so A is
         // started, completed and stopped before B begins at its end. At 0.25 B is brought to 0
         // and stopped, and A starts again to run back.
         return ReverseTime::create(Sequence::create(RecordingAction::create("A", 1, l),
                                                     RecordingAction::create("B", 1, l), nullptr));
       },
       0.5f, 5,
       "A:start A:1 A:stop B:start B:1 B:0.5 B:0 B:0 B:stop A:start A:0.5 A:0 A:stop"},
      {"spawn lengthens the shorter part with a delay",
       [](zxtest::ActionLog* l) {
         // F is followed by a delay of 1.5 s to match A's 2 s. In the second frame, at 0.5 s, A
         // has done a quarter while F is complete and stopped.
         return Spawn::create(RecordingAction::create("A", 2, l), RecordingAction::create("F", 0.5f, l), nullptr);
       },
       0.5f, 5, "A:start A:0 F:start F:0 A:0.25 F:1 F:stop A:0.5 A:0.75 A:1 A:stop"},
      {"repeat restarts the inner action at each repetition",
       [](zxtest::ActionLog* l) { return Repeat::create(RecordingAction::create("A", 1, l), 3); },
       0.5f, 7,
       "A:start A:0 A:0.5 A:1 A:1 A:stop A:start A:0.5 A:1 A:1 A:stop A:start A:0.5 A:1 A:stop A:stop"},
      {"repeat crossing a repetition gives the inner action its own progress",
       [](zxtest::ActionLog* l) { return Repeat::create(RecordingAction::create("A", 1, l), 2); },
       0.6f, 5, "A:start A:0 A:0.6 A:1 A:stop A:start A:0.2 A:0.8 A:1 A:stop A:stop"},
  };
  for (const auto& c : cases) {
    log.clear();
    FiniteTimeAction* action = c.make(&log);
    ASSERT_NE(nullptr, action) << c.what;
    log.clear();
    EXPECT_EQ(c.frames, runFixed(action, nullptr, c.dt, 100)) << c.what;
    EXPECT_EQ(c.log, log.joined()) << c.what;
  }
}

TEST_F(SequenceTiming, Durations) {
  auto* m = RecordingAction::create("m", 1, &log);
  // A single action is still wrapped in a sequence, and whatever fills the second place adds no
  // time.
  Sequence* one = Sequence::create(m, nullptr);
  EXPECT_FLOAT_EQ(1.0f, one->getDuration());
  // With no action at all there is nothing to wrap, so both forms of create give null.
  EXPECT_EQ(nullptr, Sequence::create(nullptr, nullptr));
  EXPECT_EQ(nullptr, Sequence::create(Vector<FiniteTimeAction*>()));
  EXPECT_EQ(1.1920929e-7f,
            Sequence::create(RecordingInstant::create("I", &log), RecordingInstant::create("J", &log), nullptr)
                ->getDuration());
  Vector<FiniteTimeAction*> three;
  for (const char* n : {"a", "b", "c"}) three.pushBack(RecordingAction::create(n, 1, &log));
  EXPECT_FLOAT_EQ(3.0f, Sequence::create(three)->getDuration());
  // A spawn lasts as long as its longest part, max(2, 0.5), and not the sum.
  EXPECT_FLOAT_EQ(2.0f, Spawn::create(RecordingAction::create("a", 2, &log), RecordingAction::create("f", 0.5f, &log),
                                      nullptr)->getDuration());
  EXPECT_FLOAT_EQ(3.0f, Repeat::create(m, 3)->getDuration());
}

TEST_F(SequenceTiming, ReverseOfAPartWithoutReverseIsNull) {
  auto* plain = DelayTime::create(1);
  auto* recorded = RecordingAction::create("a", 1, &log);
  EaseRateAction* noReverse = EaseRateAction::create(RecordingAction::create("c", 1.0f, &log), 2.0f);
  EXPECT_NE(nullptr, Sequence::create(plain, recorded, nullptr)->reverse());
  // One part without a reverse is enough to make the whole reverse null; the composite is not
  // built with a gap.
  EXPECT_EQ(nullptr, Sequence::create(plain, noReverse, nullptr)->reverse());
  EXPECT_EQ(nullptr, Spawn::create(noReverse, plain, nullptr)->reverse());
  EXPECT_EQ(nullptr, Repeat::create(noReverse, 2)->reverse());
  EXPECT_EQ(nullptr, RepeatForever::create(noReverse)->reverse());
}

class RepeatCount : public zxtest::ActionTest {};

// An instant action is applied once less than the count; a clone takes the lowered count
// and applies it once less again.
TEST_F(RepeatCount, InstantActionIsAppliedOnceLessThanTheCount) {
  static const struct {
    unsigned int count;
    int calls, cloneCalls;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {3, 2, 1}};
  // For a count of 3 the original keeps 2 and calls twice; a clone is made from that 2, keeps 1
  // and calls once. Counts of 0 and 1 both end at no call.
  for (const auto& c : cases) {
    int calls = 0;
    Repeat* r = Repeat::create(CallFunc::create([&calls] { ++calls; }), c.count);
    runFixed(r, nullptr, 0.1f, 10);
    EXPECT_EQ(c.calls, calls) << c.count;
    int cloneCalls = 0;
    Repeat* copy =
        Repeat::create(CallFunc::create([&cloneCalls] { ++cloneCalls; }), c.count)->clone();
    runFixed(copy, nullptr, 0.1f, 10);
    EXPECT_EQ(c.cloneCalls, cloneCalls) << "clone of " << c.count;
  }
}

TEST_F(RepeatCount, ForeverCarriesTheOvershoot) {
  RecordingAction* a = RecordingAction::create("a", 1, &log);
  RepeatForever* f = RepeatForever::create(a);
  // At 1.2 s the inner action gets its final 1, restarts at 0 and is stepped by the 0.2 left over,
  // so one frame gives three updates. The action is never done, so all 20 frames are used and
  // runFixed() does not stop it.
  EXPECT_EQ(20, runFixed(f, nullptr, 0.3f, 20));
  const float want[] = {0, 0.3f, 0.6f, 0.9f, 1, 0, 0.2f, 0.5f, 0.8f, 1, 0, 0.1f};
  // Must hold before the loop below reads the first 12 entries.
  ASSERT_GE(a->updates.size(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(want[i], a->updates[i], 1e-5f) << i;
  EXPECT_FALSE(f->isDone());
  log.clear();
  f->stop();
  EXPECT_EQ("", log.joined());  // the inner action is not stopped
}

TEST_F(RepeatCount, ReverseTimeAppliesTheEndFirst) {
  RecordingAction* a = RecordingAction::create("a", 1, &log);
  ReverseTime* r = ReverseTime::create(a);
  runFixed(r, nullptr, 0.5f, 10);
  EXPECT_TRUE(a->updates.empty());  // a clone runs, not the action given
  // Reversing a time reversal gives the inner action playing forwards, as a fresh copy. The cast
  // holds because cloning a RecordingAction makes another one.
  RecordingAction* played = static_cast<RecordingAction*>(r->reverse());
  ASSERT_NE(nullptr, played);
  EXPECT_NE(a, played);
}
