/*
 * Checks the frame clock under the armature animations through a small subclass that opens its
 * protected fields. play() sets the phase length, update() turns seconds into frames (1/60 s is
 * one frame at scale 1), derives the percent from that length and then runs the handler. The raw
 * duration is set apart from play(), and with a length of 0 update() does nothing.
 */
#include "engine/editor-support/armature/ProcessBase.h"

#include <gtest/gtest.h>

#include <cmath>

namespace studio {
namespace {

// Counts handler runs and exposes the phase fields.
class Probe : public ProcessBase {
 public:
  int handled = 0;
  void setRawDuration(int frames) { rawDuration_ = frames; }
  float currentFrame() const { return currentFrame_; }
  int nextFrameIndex() const { return nextFrameIndex_; }
  int loopType() const { return loopType_; }
  void setLoopType(int type) { loopType_ = type; }
  void setDurationTween(int frames) { durationTween_ = frames; }

 protected:
  void updateHandler() override { ++handled; }
};

TEST(ProcessBase, StartsFinishedAndPlayStarts) {
  Probe p;
  EXPECT_TRUE(p.isComplete());
  EXPECT_TRUE(p.isPaused());
  EXPECT_FALSE(p.isPlaying());
  // With a length set, the idle update below can only come from the process not having been
  // started.
  p.setRawDuration(10);
  p.update(1 / 60.0f);
  EXPECT_EQ(p.handled, 0);

  p.play(10, 0, 1, 0);
  EXPECT_TRUE(p.isPlaying());
  EXPECT_FALSE(p.isComplete());
  EXPECT_EQ(p.nextFrameIndex(), 10);
  p.update(1 / 60.0f);
  EXPECT_EQ(p.handled, 1);
  EXPECT_NEAR(p.getCurrentPercent(), 0.1f, 1e-6);
}

TEST(ProcessBase, AdvancesByFramesAndScale) {
  Probe p;
  p.setRawDuration(31);
  p.play(10, 0, 1, 0);
  p.setProcessScale(3);
  // Three steps of 3 frames make 9 of the 10 blend frames, hence 0.9; the raw duration of 31 plays
  // no part in the percent.
  for (int i = 0; i < 3; ++i) p.update(1 / 60.0f);
  EXPECT_NEAR(p.getCurrentPercent(), 0.9f, 1e-5);
  p.update(1 / 60.0f);  // 12 frames: percent above 1 once, frame counter wrapped
  EXPECT_NEAR(p.getCurrentPercent(), 1.2f, 1e-5);
  EXPECT_NEAR(p.currentFrame(), 2, 1e-4);
}

TEST(ProcessBase, SkippedUpdates) {
  struct Case {
    const char* what;
    float dt;
    int rawDuration;
    bool pause;
  };
  for (const Case& c : {Case{"a frame over one second", 1.5f, 10, false},
                        Case{"a movement of length 0", 0.1f, 0, false},
                        Case{"paused", 0.1f, 10, true}}) {
    Probe p;
    p.setRawDuration(c.rawDuration);
    p.play(10, 0, 1, 0);
    // Has to follow play(), which would set the process going again.
    if (c.pause) p.pause();
    p.update(c.dt);
    EXPECT_EQ(p.handled, 0) << c.what;
    EXPECT_EQ(p.getCurrentPercent(), 0) << c.what;
  }
}

TEST(ProcessBase, NoBlendLengthIsFinishedPhase) {
  Probe p;
  p.setRawDuration(10);
  p.play(0, 0, 1, 0);
  // A phase of length 0 gives no ratio to compute, so the percent goes straight to 1, and the
  // handler still runs.
  p.update(1 / 60.0f);
  EXPECT_EQ(p.getCurrentPercent(), 1);
  EXPECT_EQ(p.currentFrame(), 0);
  EXPECT_EQ(p.handled, 1);
}

TEST(ProcessBase, StateChangesAndFrameIndex) {
  Probe p;
  p.setRawDuration(11);
  p.play(20, 0, 1, 0);
  for (int i = 0; i < 5; ++i) p.update(1 / 60.0f);  // percent 0.25
  // The 10 is the raw duration less one, as 11 frames have indexes 0 to 10.
  EXPECT_EQ(p.getCurrentFrameIndex(), 2);           // 10 x 0.25 truncated
  p.pause();
  EXPECT_TRUE(p.isPaused());
  EXPECT_FALSE(p.isPlaying());
  p.resume();
  EXPECT_TRUE(p.isPlaying());
  p.stop();
  EXPECT_TRUE(p.isComplete());
  EXPECT_FALSE(p.isPlaying());
}

TEST(ProcessBase, GotoFrameEndsABlend) {
  struct Case {
    int from, to;
  };
  for (const Case& c : {Case{ANIMATION_NO_LOOP, ANIMATION_MAX},
                        Case{ANIMATION_TO_LOOP_FRONT, ANIMATION_LOOP_FRONT},
                        Case{ANIMATION_LOOP_FRONT, ANIMATION_LOOP_FRONT},
                        Case{SINGLE_FRAME, SINGLE_FRAME}}) {
    Probe p;
    p.setLoopType(c.from);
    p.setDurationTween(40);
    // Only the blend-in states move on, each to the state that follows it. The next frame index
    // comes from the tween length, 40, and not from the target frame, 7.
    p.gotoFrame(7);
    EXPECT_EQ(p.loopType(), c.to) << c.from;
    EXPECT_EQ(p.nextFrameIndex(), 40);
  }
}

}  // namespace
}  // namespace studio
