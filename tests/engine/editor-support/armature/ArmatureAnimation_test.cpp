/*
 * Plays small movements built in code and checks the poses, events and speed scales that come out.
 * A test describes bones and key tracks with a builder, registers them, and only then creates an
 * armature by name and starts a movement. Time advances solely through explicit updates, so
 * results can be worked out in frames. Poses are read from a bone's tween data, while events
 * arrive through callbacks, which are set before playback so that start events are caught. The
 * fixture destroys the shared data manager after each test, so registered names do not carry over.
 */
#include "engine/editor-support/armature/ArmatureAnimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/DisplayManager.h"
#include "engine/editor-support/armature/Tween.h"
#include "tests/engine/editor-support/armature/ArmatureFixtures.h"
#include "tests/support/TestPaths.h"

namespace studio {
namespace {

using zxtest::ArmatureBuilder;
using zxtest::Key;

// Movement lengths are given in frames, so at a speed scale of 1 an update with this time advances
// playback by one frame.
constexpr float kAnimationFrame = 1.0f / 60.0f;
constexpr double kAnimationPi = 3.141592653589793;

// The returned words are part of the expected event lines, so changing one breaks those
// comparisons. Any value other than START and COMPLETE comes out as loop_complete.
const char* typeName(MovementEventType type) {
  switch (type) {
    case START: return "start";
    case COMPLETE: return "complete";
    default: return "loop_complete";
  }
}

// Collects every event of an armature, one line each, prefixed by the update number.
struct EventLog {
  // Set by the test, usually as its own loop counter; the log never advances it. Events raised
  // outside an update carry whatever number it holds at that moment.
  int update = 0;
  std::vector<std::string> lines;

  // Both callbacks capture this log by address. It must stay in place and outlive any further
  // playback of the armature, so do not copy it or return it after attaching.
  void attach(Armature* armature) {
    armature->getAnimation()->setFrameEventCallFunc(
        [this](Bone* bone, const std::string& name, int origin, int current) {
          std::ostringstream line;
          // Fields are update number, the word frame, bone, event, origin and current. Origin is
          // the frame of the key that holds the event, which can be earlier than the frame an
          // update reaches.
          line << update << " frame " << bone->getName() << " " << name << " " << origin << " "
               << current;
          lines.push_back(line.str());
        });
    armature->getAnimation()->setMovementEventCallFunc(
        [this](Armature*, MovementEventType type, const std::string& name) {
          lines.push_back(std::to_string(update) + " movement " + typeName(type) + " " + name);
        });
  }
};

class ArmatureAnimationTest : public ::testing::Test {
 protected:
  void TearDown() override { ArmatureDataManager::destroyInstance(); }

  // The time is passed whole to each update. One step of 20 frames is therefore a single update
  // that jumps over keys, not the same as 20 steps of one frame.
  static void step(Armature* armature, int updates, float dt = kAnimationFrame) {
    for (int i = 0; i < updates; ++i) armature->update(dt);
  }
  // Reads the value the tween computed for the bone, before any parent transform. The bone must
  // exist in the armature.
  static float x(Armature* armature, const std::string& bone) {
    return armature->getBone(bone)->getTweenData()->x;
  }
};

TEST_F(ArmatureAnimationTest, BlendEasesIntoTheFirstKey) {
  ArmatureBuilder b("blend");
  b.bone("b");
  ArmatureBuilder::track(b.movement("rest", 10, true), "b", {{0, 0}, {9, 0}});
  ArmatureBuilder::track(b.movement("move", 10, true, 10), "b", {{0, 100}, {9, 100}});
  b.registerAll();
  Armature* armature = Armature::create("blend");
  ASSERT_NE(armature, nullptr);
  armature->getAnimation()->play("move");
  step(armature, 5);
  // Five of ten blend frames give a ratio of 0.5, and the sine ease turns it into sin(0.5 * pi /
  // 2), about 0.707, so x is near 70.7 rather than the linear 50.
  EXPECT_NEAR(x(armature, "b"), 100 * std::sin(kAnimationPi / 4), 1e-3);
  step(armature, 4);
  // At nine of ten frames the ease gives about 98.8, so the key is not yet reached; the tenth
  // update lands on it.
  EXPECT_LT(x(armature, "b"), 100);
  step(armature, 1);
  EXPECT_FLOAT_EQ(x(armature, "b"), 100);
  step(armature, 1, 1.5f);  // a frame over one second is dropped
  EXPECT_FLOAT_EQ(x(armature, "b"), 100);
}

TEST_F(ArmatureAnimationTest, DelayedTrackKeepsItsOffset) {
  ArmatureBuilder b("delay");
  b.bone("late");
  b.bone("plain");
  MovementData* loop = b.movement("loop", 11, true, 2, 10);
  // The delay is a fraction of the pass. At the start of the pass the bone stands at 0 - 0.25,
  // which wraps to 0.75 and gives x = 75.
  ArmatureBuilder::track(loop, "late", {{0, 0}, {10, 100}}, 0.25f);
  ArmatureBuilder::track(loop, "plain", {{0, 0}, {10, 100}});
  b.registerAll();
  Armature* armature = Armature::create("delay");
  ASSERT_NE(armature, nullptr);
  armature->getAnimation()->play("loop");
  step(armature, 2);  // the blend is over: the late bone enters at 75 %
  EXPECT_NEAR(x(armature, "late"), 75, 1e-3);
  EXPECT_NEAR(x(armature, "plain"), 0, 1e-3);
  // Three of ten frames add 30 % to both bones: plain goes from 0 to 30, late from 75 to 105,
  // which wraps to 5.
  step(armature, 3);
  EXPECT_NEAR(x(armature, "plain"), 30, 1e-3);
  EXPECT_NEAR(x(armature, "late"), 5, 1e-3);  // wrapped: 105 % of a pass
  // A frame over one second in mid-motion moves no bone; the next frame goes on from there.
  step(armature, 1, 1.5f);
  EXPECT_NEAR(x(armature, "plain"), 30, 1e-3);
  EXPECT_NEAR(x(armature, "late"), 5, 1e-3);
  step(armature, 1);
  EXPECT_NEAR(x(armature, "plain"), 40, 1e-3);
  EXPECT_NEAR(x(armature, "late"), 15, 1e-3);
}

// Keys at 0, 10, 20 and 30; one pass is 30 frames, so the played time is the frame count.
void eventTrack(ArmatureBuilder& b, const std::string& name) {
  // No blend and a pass as long as the key span make x ten times the frame, which the tests using
  // this track rely on. The first and last keys carry no event.
  ArmatureBuilder::track(b.movement(name, 31, true, 0, 30), "b",
                         {{0, 0}, {10, 100, 0, "e10"}, {20, 200, 0, "e20"}, {30, 300}});
}

TEST_F(ArmatureAnimationTest, KeysPassedInOneUpdateRaiseTheirEventsInOrder) {
  ArmatureBuilder b("events");
  b.bone("b");
  eventTrack(b, "walk");
  b.registerAll();
  Armature* armature = Armature::create("events");
  ASSERT_NE(armature, nullptr);
  std::vector<std::pair<std::string, int>> seen;
  armature->getAnimation()->setFrameEventCallFunc(
      [&](Bone*, const std::string& name, int origin, int) { seen.emplace_back(name, origin); });
  armature->getAnimation()->play("walk");  // no blend: the pass starts at once
  // Frame 5 lies before the first key with an event, so x moves but nothing is reported.
  step(armature, 1, 5 * kAnimationFrame);
  EXPECT_NEAR(x(armature, "b"), 50, 1e-2);
  EXPECT_TRUE(seen.empty());
  // Goes from frame 5 to frame 25 in one update, past the keys at 10 and 20. Both must be
  // reported, earlier key first, although only the span from 20 to 30 sets the pose.
  step(armature, 1, 20 * kAnimationFrame);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("e10"), 10));
  EXPECT_EQ(seen[1], std::make_pair(std::string("e20"), 20));
  EXPECT_NEAR(x(armature, "b"), 250, 1e-2);  // half of the span 20 to 30
}

TEST_F(ArmatureAnimationTest, GotoAndPlayRaisesNoFrameEvents) {
  ArmatureBuilder b("jump");
  b.bone("b");
  eventTrack(b, "walk");
  b.registerAll();
  Armature* armature = Armature::create("jump");
  ASSERT_NE(armature, nullptr);
  EventLog log;
  log.attach(armature);
  armature->getAnimation()->play("walk");
  // Drops anything play itself logged, so the check below covers just the jump and the update
  // after it.
  log.lines.clear();
  // The jump skips the keys at 10 and 20 without reporting them. The next update reaches frame 26,
  // hence x = 260.
  armature->getAnimation()->gotoAndPlay(25);
  step(armature, 1);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
  EXPECT_NEAR(x(armature, "b"), 260, 1e-2);
  armature->getAnimation()->gotoAndPlay(31);  // past the end: ignored
  EXPECT_NEAR(x(armature, "b"), 260, 1e-2);
}

TEST_F(ArmatureAnimationTest, HiddenStartKeyShowsTheEndPoseWithoutSliding) {
  ArmatureBuilder b("appear");
  b.bone("b");
  ArmatureBuilder::track(b.movement("in", 21, true, 0, 20), "b",
                         {{0, 0, -1}, {10, 100, 0}, {20, 200, 0}});
  b.registerAll();
  Armature* armature = Armature::create("appear");
  ASSERT_NE(armature, nullptr);
  DisplayManager* display = armature->getBone("b")->getDisplayManager();
  armature->getAnimation()->play("in");
  step(armature, 1, 5 * kAnimationFrame);
  // A linear tween would give 50 at frame 5. The start key has display index -1, so the bone
  // already takes the pose of the key at 10 while still hidden, and does not slide when it
  // appears.
  EXPECT_FLOAT_EQ(x(armature, "b"), 100);
  EXPECT_EQ(display->getCurrentDisplayIndex(), -1);
  // Frame 15 lies between two visible keys, so ordinary interpolation is back: halfway from 100 to
  // 200.
  step(armature, 1, 10 * kAnimationFrame);
  EXPECT_NEAR(x(armature, "b"), 150, 1e-2);
  EXPECT_EQ(display->getCurrentDisplayIndex(), 0);
}

// Both movements are marked as looping, yet in a list they finish with complete, not
// loop_complete; otherwise the list could not move on to its next entry.
TEST_F(ArmatureAnimationTest, PlayLists) {
  struct Case {
    bool loop;
    std::vector<std::string> expect;
  };
  // An entry starts at once (no blend) and completes 5 updates later, starting the next.
  const std::vector<std::string> once = {"start A", "complete A", "start B", "complete B"};
  std::vector<std::string> looped;
  // Thirty updates at five per entry finish six entries, which is three rounds of A and B. The
  // sixth completion also starts A again, hence the extra line.
  for (int i = 0; i < 3; ++i) looped.insert(looped.end(), once.begin(), once.end());
  looped.push_back("start A");
  for (const Case& c : {Case{false, once}, Case{true, looped}}) {
    ArmatureBuilder b("list");
    b.bone("b");
    ArmatureBuilder::track(b.movement("A", 5, true), "b", {{0, 0}, {4, 40}});
    ArmatureBuilder::track(b.movement("B", 5, true), "b", {{0, 0}, {4, 40}});
    b.registerAll();
    Armature* armature = Armature::create("list");
    ASSERT_NE(armature, nullptr);
    std::vector<std::string> seen;
    armature->getAnimation()->setMovementEventCallFunc(
        [&](Armature*, MovementEventType type, const std::string& name) {
          seen.push_back(std::string(typeName(type)) + " " + name);
        });
    armature->getAnimation()->playWithNames({"A", "B"}, -1, c.loop);
    step(armature, 30);
    EXPECT_EQ(seen, c.expect) << "loop " << c.loop;
    // A list that does not loop ended at update 10, so further updates must add no lines.
    step(armature, 12);
    if (!c.loop) {
      EXPECT_EQ(seen.size(), 4u);
    }
  }
}

TEST_F(ArmatureAnimationTest, SpeedScaleTimesMovementScaleReachesChildren) {
  ArmatureBuilder child("child");
  child.bone("c");
  ArmatureBuilder::track(child.movement("spin", 10, true), "c", {{0, 0}, {9, 90}});
  child.registerAll();
  ArmatureBuilder b("parent");
  b.bone("b");
  MovementData* slow = b.movement("slow", 10, true);
  slow->scale = 0.5f;
  ArmatureBuilder::track(slow, "b", {{0, 0}, {9, 90}});
  b.registerAll();

  Armature* childArmature = Armature::create("child");
  Armature* armature = Armature::create("parent");
  ASSERT_NE(armature, nullptr);
  ASSERT_NE(childArmature, nullptr);
  // A value that differs from all expected ones shows that the parent's scale replaces the child's
  // own: multiplying would give 1.5 after play, not 0.5.
  childArmature->getAnimation()->setSpeedScale(3);
  armature->getBone("b")->setChildArmature(childArmature);

  ArmatureAnimation* animation = armature->getAnimation();
  animation->play("slow");
  EXPECT_FLOAT_EQ(animation->getProcessScale(), 0.5f);
  EXPECT_FLOAT_EQ(childArmature->getAnimation()->getSpeedScale(), 0.5f);
  // The product is 2 * 0.5 = 1, and it must reach the running tween and the child armature without
  // another call to play.
  animation->setSpeedScale(2);
  EXPECT_FLOAT_EQ(animation->getProcessScale(), 1);
  EXPECT_FLOAT_EQ(armature->getBone("b")->getTween()->getProcessScale(), 1);
  EXPECT_FLOAT_EQ(childArmature->getAnimation()->getSpeedScale(), 1);
}

TEST_F(ArmatureAnimationTest, UnknownMovementAndNoCallbacks) {
  ArmatureBuilder b("quiet");
  b.bone("b");
  eventTrack(b, "walk");
  b.registerAll();
  Armature* armature = Armature::create("quiet");
  ASSERT_NE(armature, nullptr);
  ArmatureAnimation* animation = armature->getAnimation();
  animation->play("walk");
  // Forty frames on a pass of 30 wrap to frame 10, in the middle of the movement, so one more
  // update visibly changes x.
  step(armature, 40);  // no callbacks: nothing is queued, nothing is delivered
  float before = x(armature, "b");
  // An unknown name clears the current movement data but keeps the movement name and the running
  // tweens, as the checks below show.
  animation->play("missing");
  EXPECT_EQ(animation->getCurrentMovementData(), nullptr);
  animation->gotoAndPlay(3);  // no current movement: nothing
  EXPECT_EQ(x(armature, "b"), before);
  step(armature, 1);
  EXPECT_NE(x(armature, "b"), before);  // the previous tweens go on
  animation->playWithIndex(7);  // outside the list: nothing
  EXPECT_EQ(animation->getCurrentMovementName(), "walk");
}

// Three bones, two movements, two seconds of updates: the events and their order.
TEST_F(ArmatureAnimationTest, EventLogMatchesGolden) {
  // The hand has a track in walk but none in jump, and walk's pass of 40 frames is longer than its
  // key span of 30.
  ArmatureBuilder b("golden");
  b.bone("body");
  b.bone("arm", "body");
  b.bone("hand", "arm");
  MovementData* walk = b.movement("walk", 31, true, 0, 40);
  ArmatureBuilder::track(walk, "body",
                         {{0, 0, 0, "e0"}, {10, 10}, {20, 20, 0, "e20"}, {30, 30, 0, "e30"}});
  ArmatureBuilder::track(walk, "arm", {{0, 0}, {30, 5}});
  ArmatureBuilder::track(walk, "hand", {{0, 0}, {15, 3, 0, "wave"}, {30, 0}});
  MovementData* jump = b.movement("jump", 11, false, 5);
  ArmatureBuilder::track(jump, "body", {{0, 0, 0, "up"}, {10, 0, 0, "down"}});
  ArmatureBuilder::track(jump, "arm", {{0, 0}, {10, 1}});
  b.registerAll();

  Armature* armature = Armature::create("golden");
  ASSERT_NE(armature, nullptr);
  EventLog log;
  log.attach(armature);
  armature->getAnimation()->play("walk");
  // The log's own counter drives the loop, so each line gets the number of the update that raised
  // it.
  for (log.update = 1; log.update <= 120; ++log.update) {
    armature->update(kAnimationFrame);
    // The switch comes after update 60, so the blend of 5 frames into jump begins with update 61.
    if (log.update == 60) armature->getAnimation()->play("jump");
  }
  // A bone without a track in the current movement is hidden, which shows as display index -1.
  EXPECT_EQ(armature->getBone("hand")->getDisplayManager()->getCurrentDisplayIndex(), -1);

  std::ifstream golden(zxtest::sourcePath(ZX_ARMATURE_DATA "/golden_events.txt"));
  ASSERT_TRUE(golden) << zxtest::sourcePath(ZX_ARMATURE_DATA);
  std::vector<std::string> expect;
  for (std::string line; std::getline(golden, line);) {
    if (!line.empty()) expect.push_back(line);
  }
  // Whole lists are compared, so a missing, repeated or reordered event fails as well as a wrong
  // one.
  EXPECT_EQ(log.lines, expect);
}

// Covers two zero divisors: a length of one frame less one, and the span between two keys on the
// same frame. Dividing by either would put NaN or infinity into the percentages or the pose.
TEST_F(ArmatureAnimationTest, OneFrameMovementGivesFinitePoses) {
  ArmatureBuilder b("still");
  b.bone("b");
  ArmatureBuilder::track(b.movement("still", 1, false), "b", {{0, 7}});
  ArmatureBuilder::track(b.movement("pair", 1, true), "b", {{0, 3}, {0, 4}});
  b.registerAll();
  for (const char* movement : {"still", "pair"}) {
    Armature* armature = Armature::create("still");
    ASSERT_NE(armature, nullptr);
    armature->getAnimation()->play(movement);
    armature->getAnimation()->gotoAndPlay(0);
    step(armature, 3);
    EXPECT_TRUE(std::isfinite(armature->getAnimation()->getCurrentPercent())) << movement;
    EXPECT_TRUE(std::isfinite(armature->getBone("b")->getTween()->getCurrentPercent()));
    const BaseData* world = armature->getBone("b")->getWorldInfo();
    EXPECT_TRUE(std::isfinite(world->x) && std::isfinite(world->skewX)) << movement;
  }
}

// A pass length below 0, as a file may give it: the blend's end starts the pass (its
// ratio is finite) and the next update completes it.
TEST_F(ArmatureAnimationTest, ANegativePassLengthStartsAndThenCompletes) {
  ArmatureBuilder b("backwards");
  b.bone("b");
  ArmatureBuilder::track(b.movement("back", 10, false, 4, -8), "b", {{0, 0}, {9, 90}});
  b.registerAll();
  Armature* armature = Armature::create("backwards");
  ASSERT_NE(armature, nullptr);
  EventLog log;
  log.attach(armature);
  armature->getAnimation()->play("back");
  for (log.update = 1; log.update <= 10; ++log.update) armature->update(kAnimationFrame);
  // The blend of 4 frames ends in update 4, which reports the start. Updates 6 to 10 add nothing,
  // so completion is reported once.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"4 movement start back", "5 movement complete back"}));
}

// A blend whose overshoot lands exactly on the end of the pass starts nothing: the
// movement completes in the next update.
TEST_F(ArmatureAnimationTest, ABlendOvershootEndingExactlyOnThePassCompletesNext) {
  ArmatureBuilder b("exact");
  b.bone("b");
  ArmatureBuilder::track(b.movement("m", 10, false, 5, 10), "b", {{0, 0}, {9, 90}});
  b.registerAll();
  Armature* armature = Armature::create("exact");
  ASSERT_NE(armature, nullptr);
  EventLog log;
  log.attach(armature);
  armature->getAnimation()->play("m");
  armature->getAnimation()->setSpeedScale(15);  // one frame's time makes exactly 15 frames
  log.update = 1;
  armature->update(kAnimationFrame);  // 5 of blend, then 10: the whole pass
  // Back to one frame per update, so the completion in update 2 comes from the state the first
  // update left behind, not from another large step.
  armature->getAnimation()->setSpeedScale(1);
  for (log.update = 2; log.update <= 4; ++log.update) armature->update(kAnimationFrame);
  // No start line is expected, since the blend's end and the pass's end fell in the same update.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"2 movement complete m"}));
}

// A tween's jump divides by its track length less one, also for a track of no frames;
// only a track of one frame has nothing to divide by.
TEST_F(ArmatureAnimationTest, ATweenJumpDividesByItsTrackLengthLessOne) {
  ArmatureBuilder b("jumps");
  b.bone("b");
  ArmatureBuilder::track(b.movement("none", 0, false), "b", {{0, 5}});
  ArmatureBuilder::track(b.movement("one", 1, false), "b", {{0, 5}});
  b.registerAll();
  const struct {
    const char* movement;
    int frame;
    float percent;
    int index;
  } cases[] = {{"none", 3, -3.0f, 3}, {"none", 0, -0.0f, 0}, {"one", 0, 0.0f, 0}, {"one", 2, 0.0f, 0}};
  for (const auto& c : cases) {
    Armature* armature = Armature::create("jumps");
    ASSERT_NE(armature, nullptr);
    armature->getAnimation()->play(c.movement);
    Tween* tween = armature->getBone("b")->getTween();
    // Calls the tween directly, because the animation's own jump ignores frames past the end. For
    // the empty track, frame 3 gives 3 / (0 - 1) = -3 and index 3; for the track of one frame,
    // percentage and index stay 0 even for frame 2.
    tween->gotoAndPlay(c.frame);
    // This comparison treats -0 and 0 as equal, so the sign of the zero case is not checked.
    EXPECT_FLOAT_EQ(c.percent, tween->getCurrentPercent()) << c.movement << " " << c.frame;
    EXPECT_EQ(c.index, tween->getCurrentFrameIndex()) << c.movement << " " << c.frame;
  }
}

}  // namespace
}  // namespace studio
