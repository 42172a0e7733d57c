/*
 * Plays the same track on two armatures and requires equal results bit for bit: one uses the
 * bone's own Tween stepped by Tween::updateAll, the other a derived GeneralTween stepped by
 * update(). A Case holds the keys, the arguments of play(), the scripted actions and the frame
 * times, and the parameterised test feeds all of them to both sides in the same order. After every
 * update the two stateOf() strings are compared, and the logged frame events are compared at the
 * end. A separate test replaces the list of tweens while an update is walking it. Both tests
 * finish by destroying the ArmatureDataManager instance, so the next one starts with nothing
 * registered.
 */
#include "engine/editor-support/armature/Tween.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/actions/TweenFunction.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/Bone.h"
#include "tests/engine/editor-support/armature/ArmatureFixtures.h"

namespace studio {
namespace {

using zxtest::ArmatureBuilder;
namespace tf = ge::tweenfunc;

constexpr float kFrame = 1.0f / 60.0f;

// A derived tween takes the general steps through the table on every update: the
// independent answer for a plain Tween stepped by updateAll.
class GeneralTween : public Tween {};

// Whether a tween is in the state its own frame step covers, and its frame counter (read
// through member pointers, which any ProcessBase accepts).
struct Peek : Tween {
  // Naming the members through Peek meets the access rule for protected members. The resulting
  // pointers have the type of the class that declares the member, ProcessBase, so they can be
  // applied to a Tween that is not a Peek.
  static constexpr bool ProcessBase::*kReady = &Peek::plainReady_;
  static constexpr float ProcessBase::*kFrameCounter = &Peek::currentFrame_;
  static constexpr int ProcessBase::*kNextFrame = &Peek::nextFrameIndex_;
};
bool plainReady(const Tween* tween) { return tween->*Peek::kReady; }

struct TrackKey {
  TrackKey(int f, float px, float s = 0, int e = tf::Linear, bool tween = true, int a = -1,
           std::string name = "")
      : frame(f), x(px), skew(s), easing(e), tweenEnabled(tween), alpha(a),
        event(std::move(name)) {}
  int frame;
  float x;
  float skew;
  int easing;
  bool tweenEnabled;
  int alpha;  // with colour when 0 or more
  std::string event;
};

// kFrameJump and kRestart: the base process's own gotoFrame and play, called directly.
enum class Op {
  kScale, kPause, kResume, kGoto, kGotoPause, kReplay, kPlayOther, kFrameJump, kRestart,
  kSetPaused, kSetComplete, kStop
};
struct Action {
  Action(int at, Op o, float v = 0) : atUpdate(at), op(o), value(v) {}
  // Counted from 1 and applied just before that update. Actions must be listed in rising order:
  // the loop looks only at the next one, so an early action placed after a later one would never
  // run, nor would those behind it.
  int atUpdate;
  Op op;
  // Read according to the op: a speed for kScale, a frame for the gotos and kFrameJump, the
  // blend-in frames for kReplay, kPlayOther and kRestart, and zero or non-zero for the two
  // setters. The other ops ignore it.
  float value;
};

// A looping track played straight in, one frame per update, unless changed.
struct Case {
  Case(const char* n, std::vector<TrackKey> k, int d) : name(n), keys(std::move(k)), duration(d) {}
  // Each setter returns the same object, so a case can be written as one chained expression and is
  // then copied into the parameter list.
  Case& once() { loop = false; return *this; }
  Case& blend(int frames) { durationTo = frames; return *this; }
  Case& tweenFrames(int frames) { durationTween = frames; return *this; }
  Case& easing(int type) { tweenEasing = type; return *this; }
  Case& delayed(float d) { delay = d; return *this; }
  Case& then(std::vector<Action> a) { actions = std::move(a); return *this; }
  Case& steps(std::vector<float> d) { dts = std::move(d); return *this; }
  Case& mayStayGeneral() { reachesPlain = false; return *this; }

  const char* name;
  std::vector<TrackKey> keys;
  int duration;
  bool loop = true;
  int durationTo = 0;
  int durationTween = -1;  // the duration when below 0
  int tweenEasing = tf::Linear;
  float delay = 0;
  std::vector<Action> actions;
  std::vector<float> dts = {kFrame};  // taken in turn
  bool reachesPlain = true;           // some updates start in the plain state
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

MovementBoneData* makeTrack(const std::vector<TrackKey>& keys, int duration, float delay) {
  auto* track = MovementBoneData::create();
  // This reference belongs to the caller, which gives it up with release() once both tweens are
  // done with the track.
  track->retain();
  track->name = "b";
  track->delay = delay;
  track->duration = static_cast<float>(duration);
  for (const TrackKey& k : keys) {
    auto* frame = FrameData::create();
    frame->frameIndex = k.frame;
    frame->x = k.x;
    // The other pose fields are derived from the key so that several of them change together: x =
    // 10 gives y = -5 and scaleX = 1.1, and the opposite skews make a rotation.
    frame->y = -k.x / 2;
    frame->skewX = k.skew;
    frame->skewY = -k.skew;
    frame->scaleX = 1 + k.x / 100;
    frame->tweenEasing = k.easing;
    frame->tweenEnabled = k.tweenEnabled;
    frame->eventName = k.event;
    // Colour is switched on only for keys that give an alpha. Green runs against alpha, so alpha
    // 40 goes with green 215 and a mix-up of channels would show.
    if (k.alpha >= 0) {
      frame->useColorInfo = true;
      frame->a = k.alpha;
      frame->g = 255 - k.alpha;
    }
    track->addFrameData(frame);
  }
  return track;
}

uint32_t bits(float f) {
  uint32_t u;
  // Comparing bits is stricter than comparing floats: 0 and -0 differ, while a NaN equals an
  // identical NaN. Copying the bytes avoids reading a float through a pointer of another type.
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Everything a step leaves behind, floats by their bits.
std::string stateOf(Tween* tween, Bone* bone) {
  const FrameData* p = bone->getTweenData();
  // The frame counter and next key index are included as well as the pose, so a drift in phase is
  // reported at the update where it starts, not when it first moves the bone. std::hex stays in
  // force until std::dec, hence the switching back before each plain number.
  std::ostringstream s;
  s << std::hex << bits(p->x) << ' ' << bits(p->y) << ' ' << bits(p->scaleX) << ' '
    << bits(p->scaleY) << ' ' << bits(p->skewX) << ' ' << bits(p->skewY) << std::dec << " c"
    << p->a << ',' << p->r << ',' << p->g << ',' << p->b << " z" << p->zOrder << " d"
    << p->displayIndex << " %" << std::hex << bits(tween->getCurrentPercent()) << std::dec
    << " f" << std::hex << bits(tween->*Peek::kFrameCounter) << std::dec << '/'
    << tween->*Peek::kNextFrame
    << " i" << tween->getCurrentFrameIndex() << (tween->isComplete() ? " complete" : "")
    << (tween->isPlaying() ? " playing" : "") << (tween->isPaused() ? " paused" : "");
  return s.str();
}

// One armature whose bone "b" is driven by the given tween, with its frame events logged.
struct Driven {
  Armature* armature;
  Bone* bone;
  Tween* tween;
  std::vector<std::string> events;
  // Set by the test before each step and written in front of every event, so an event that comes
  // one update late makes the two logs differ.
  int update = 0;

  Driven(Armature* a, Tween* t) : armature(a), bone(a->getBone("b")), tween(t) {
    armature->retain();
    // The listener captures this object's address, so a Driven must stay where it was built and
    // must not be copied or moved.
    armature->getAnimation()->setFrameEventCallFunc(
        [this](Bone*, const std::string& name, int origin, int current) {
          events.push_back(std::to_string(update) + " " + name + " " + std::to_string(origin) +
                           " " + std::to_string(current));
        });
  }
  ~Driven() { armature->release(); }
  // The queued frame events reach the listener (the animation itself plays nothing).
  void flushEvents() { armature->getAnimation()->update(0); }
};

void apply(Tween* tween, const Action& a, const Case& c, MovementBoneData* track,
           MovementBoneData* other) {
  // The same fallback as in the test body, so a replay uses the same tween length as the first
  // play.
  int durationTween = c.durationTween < 0 ? c.duration : c.durationTween;
  switch (a.op) {
    case Op::kScale: tween->setProcessScale(a.value); break;
    case Op::kPause: tween->pause(); break;
    case Op::kResume: tween->resume(); break;
    case Op::kGoto: tween->gotoAndPlay(static_cast<int>(a.value)); break;
    case Op::kGotoPause: tween->gotoAndPause(static_cast<int>(a.value)); break;
    case Op::kReplay:
      tween->play(track, static_cast<int>(a.value), durationTween, c.loop, c.tweenEasing);
      break;
    case Op::kPlayOther:
      // Uses its own easing rather than the case's, so this action changes both the track and the
      // easing in the middle of a run.
      tween->play(other, static_cast<int>(a.value), durationTween, c.loop, tf::SineIn);
      break;
    case Op::kFrameJump: tween->gotoFrame(static_cast<int>(a.value)); break;
    case Op::kSetPaused: tween->setPaused(a.value != 0); break;
    case Op::kSetComplete: tween->setComplete(a.value != 0); break;
    case Op::kStop: tween->stop(); break;
    case Op::kRestart:
      tween->play(static_cast<int>(a.value), durationTween, c.loop, tf::QuadIn);
      break;
  }
}

class TweenPlainStepTest : public ::testing::TestWithParam<Case> {
 protected:
  // Each case registers the armature "t" again, so what the last case registered has to go first.
  void TearDown() override { ArmatureDataManager::destroyInstance(); }
};

// A plain Tween stepped by updateAll and a derived one stepped by update give the same
// poses, percentages, phases and frame events, bit for bit, after every update.
TEST_P(TweenPlainStepTest, SameAsTheGeneralSteps) {
  const Case& c = GetParam();
  ArmatureBuilder b("t");
  b.bone("b");
  b.movement("idle", 1, true);  // no track: the tests play the tweens themselves
  b.registerAll();
  MovementBoneData* track = makeTrack(c.keys, c.duration, c.delay);
  // The keys at 0, 12 and duration - 1 are in order only for durations above 13. The shortest in
  // the cases below is 21.
  MovementBoneData* other =
      makeTrack({{0, 40, 1.0f}, {12, -20, -0.25f}, {c.duration - 1, 5, 2.0f}}, c.duration, 0);

  Armature* plainArmature = Armature::create("t");
  Armature* generalArmature = Armature::create("t");
  ASSERT_TRUE(plainArmature && generalArmature);
  Driven plain(plainArmature, plainArmature->getBone("b")->getTween());
  // Made with new, so the test owns it and releases it at the end. It drives bone "b" of the
  // second armature in place of the bone's own tween, which is never played here.
  auto* general = new GeneralTween();
  general->init(generalArmature->getBone("b"));
  Driven reference(generalArmature, general);

  const int durationTween = c.durationTween < 0 ? c.duration : c.durationTween;
  for (Driven* d : {&plain, &reference}) {
    d->tween->play(track, c.durationTo, durationTween, c.loop, c.tweenEasing);
    d->tween->setProcessScale(1);
  }
  // Comparing before the first update separates a difference made by play() from one made by
  // stepping.
  ASSERT_EQ(stateOf(plain.tween, plain.bone), stateOf(general, reference.bone));

  ge::Vector<Tween*> plainList;
  plainList.pushBack(plain.tween);
  int plainUpdates = 0;
  size_t nextAction = 0;
  // At one frame per update, 240 updates take a 41-frame loop round more than five times, so the
  // wrap from last key to first is crossed repeatedly.
  for (int u = 1; u <= 240; ++u) {
    plain.update = reference.update = u;
    // A loop and not a single test, so that several actions can share one update. Both tweens get
    // an action before either is stepped.
    while (nextAction < c.actions.size() && c.actions[nextAction].atUpdate == u) {
      apply(plain.tween, c.actions[nextAction], c, track, other);
      apply(general, c.actions[nextAction], c, track, other);
      ++nextAction;
    }
    // The updates count from 1, so the second entry is used first: with seven times, update 1
    // takes entry 1 and update 7 takes entry 0. A single entry serves every update.
    const float dt = c.dts[static_cast<size_t>(u) % c.dts.size()];
    // Read before the step, because the step itself may enter or leave this state.
    if (plainReady(plain.tween)) ++plainUpdates;
    Tween::updateAll(plainList, dt);
    general->update(dt);
    plain.flushEvents();
    reference.flushEvents();
    // Stops at the first difference, since every later one would only follow from it.
    ASSERT_EQ(stateOf(plain.tween, plain.bone), stateOf(general, reference.bone))
        << "update " << u;
  }
  EXPECT_EQ(plain.events, reference.events);
  if (c.reachesPlain) {
    // Without this the comparison could pass with both sides taking the general steps all along,
    // and the plain step would go untested.
    EXPECT_GT(plainUpdates, 0);
  }
  EXPECT_FALSE(plainReady(general));

  general->release();
  track->release();
  other->release();
}

// A step that plays another movement (from a child armature's event) changes the list
// being stepped: the update goes on from the same place in the new list, here reallocated.
TEST(TweenUpdateAll, ListChangedByAStepGoesOnInTheNewList) {
  ArmatureBuilder kid("kid");
  kid.bone("k");
  kid.movement("idle", 1, true);
  ArmatureBuilder::track(kid.movement("go", 10, true), "k", {{0, 0}, {9, 9}});
  kid.registerAll();
  ArmatureBuilder host("host");
  host.bone("a");
  host.bone("b");
  host.bone("c");
  MovementBoneData* hostTrack =
      ArmatureBuilder::track(host.movement("walk", 20, true), "a", {{0, 0}, {3, 1}, {19, 2}});
  // When the tween of "a" reaches its key at frame 3, the child armature plays "go". That
  // movement's start event plays "other" on the host, all within the host's own update.
  hostTrack->getFrameData(1)->movementName = "go";
  MovementData* other = host.movement("other", 20, true);
  // "walk" has a track for "a" alone and "other" has tracks for "b" and "c", so the switch turns a
  // list of one tween into a list of two. As the two tracks are equal, their percentages can
  // differ only if one tween was stepped and the other was not.
  ArmatureBuilder::track(other, "b", {{0, 0}, {19, 8}});
  ArmatureBuilder::track(other, "c", {{0, 0}, {19, 8}});
  host.registerAll();

  Armature* armature = Armature::create("host");
  Armature* child = Armature::create("kid");
  ASSERT_TRUE(armature && child);
  armature->getBone("a")->setChildArmature(child);
  bool replayed = false;
  child->getAnimation()->setMovementEventCallFunc(
      [&](Armature*, MovementEventType type, const std::string&) {
        if (type != START || replayed) return;
        // Set before play() is called, so a further start event arriving during that call cannot
        // start the movement again.
        replayed = true;
        armature->getAnimation()->play("other");
      });
  armature->getAnimation()->play("walk");
  Tween* b = armature->getBone("b")->getTween();
  Tween* c = armature->getBone("c")->getTween();
  int update = 0;
  // The limit is well past the key at frame 3. It makes a missing event fail the check below
  // instead of looping for ever.
  while (!replayed && update < 20) {
    armature->update(kFrame);
    ++update;
  }
  ASSERT_TRUE(replayed);
  // The two tracks are alike: exactly one of them came after "a"'s place and was stepped.
  EXPECT_NE(bits(b->getCurrentPercent()), bits(c->getCurrentPercent()));
  armature->update(kFrame);
  EXPECT_FALSE(b->isComplete() || c->isComplete());
  ArmatureDataManager::destroyInstance();
}

const std::vector<TrackKey> kPair = {{0, 0, 0}, {60, 10, 0.5f}};
// The skews 0.25, 3.5 and -0.75 lie more than half a turn apart, so both ways of stepping must
// treat such wide turns alike. The second key has no event and must add nothing to the log.
const std::vector<TrackKey> kEvents = {{0, 0, 0, tf::Linear, true, -1, "start"},
                                       {10, 4, 0.25f},
                                       {25, -6, 3.5f, tf::Linear, true, -1, "mid"},
                                       {40, 2, -0.75f, tf::Linear, true, -1, "end"}};

// The last key usually sits at duration - 1, such as 40 in a track of 41 frames. Cases marked
// mayStayGeneral only have to agree; the rest must also start some update in the plain state. In
// UnevenFrames a single time of 1.5 s is 90 frames at normal speed, more than two rounds of its
// track, and a time of 0 must be handled too. The lambda turns the case names into test names, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TweenPlainStepTest,
    ::testing::Values(
        Case("LoopingPair", kPair, 61),
        Case("KeysWithEvents", kEvents, 41),
        Case("ShorterTween", kEvents, 41).tweenFrames(23),
        Case("UpdatesLandOnKeys", kEvents, 41).tweenFrames(40),
        Case("BlendIntoLoop", kEvents, 41).blend(12),
        Case("Delay", kEvents, 41).delayed(0.3f),
        Case("DelayAndBlend", kEvents, 41).blend(7).tweenFrames(30).delayed(0.55f),
        Case("EasedKeyBetweenLinear",
             {{0, 0}, {10, 5, 1, tf::QuadOut}, {20, -5, 0.5f}, {30, 8}}, 31),
        Case("MovementEasing", kEvents, 41).easing(tf::SineInOut).mayStayGeneral(),
        Case("NoPoseKey", {{0, 0}, {15, 3, 0, 10000}, {30, 9}}, 31),
        Case("KeyWithoutTweening", {{0, 1}, {10, 4, 0, tf::Linear, false}, {20, 7}, {30, 2}},
             31),
        Case("ColourKeys", {{0, 0, 0, tf::Linear, true, 255}, {20, 5, 1, tf::Linear, true, 40}},
             21)
            .mayStayGeneral(),
        Case("ColourOnOneKey", {{0, 0}, {10, 5, 1}, {20, 2, 0, tf::Linear, true, 90}, {30, 1}},
             31),
        Case("SingleKey", {{0, 3, 0.5f}}, 30).mayStayGeneral(),
        Case("KeysOutOfOrder", {{0, 0}, {40, 4}, {20, 8}}, 41).mayStayGeneral(),
        Case("NoLoop", kEvents, 41).once().blend(5).tweenFrames(60).mayStayGeneral(),
        Case("NoLoopStraightIn", kEvents, 41).once().tweenFrames(30).mayStayGeneral(),
        Case("SpeedPauseGotoReplay", kEvents, 41)
            .then({{20, Op::kScale, 2.5f},
                   {40, Op::kPause},
                   {50, Op::kResume},
                   {70, Op::kGoto, 17},
                   {90, Op::kScale, -1},
                   {120, Op::kScale, 0.37f},
                   {140, Op::kGotoPause, 5},
                   {150, Op::kResume},
                   {170, Op::kReplay, 8},
                   {200, Op::kPlayOther, 6},
                   {220, Op::kReplay, 0}}),
        Case("BaseProcessCalls", kEvents, 41)
            .then({{30, Op::kFrameJump, 12},
                   {60, Op::kRestart, 17},
                   {100, Op::kFrameJump, 3},
                   {130, Op::kRestart, 29}}),
        Case("PauseAndCompletionSetters", kEvents, 41)
            .then({{15, Op::kSetPaused, 1},
                   {25, Op::kSetPaused, 0},
                   {45, Op::kSetComplete, 1},
                   {55, Op::kSetComplete, 0},
                   {70, Op::kStop},
                   {80, Op::kResume},
                   {90, Op::kSetComplete, 0},
                   {110, Op::kPause},
                   {111, Op::kSetComplete, 1},
                   {112, Op::kResume},
                   {120, Op::kSetComplete, 0}}),
        Case("NoTweenFramesThenFrameJump", kPair, 61)
            .tweenFrames(0)
            .then({{80, Op::kScale, 0.37f}, {90, Op::kFrameJump, 5}}),
        // The single pass ends at percent 1 inside the last span.
        Case("KeyPastTheEndOnce", {{0, 0}, {80, 10, 1}}, 41).once().tweenFrames(30),
        Case("UnevenFrames", kEvents, 41)
            .blend(3)
            .then({{100, Op::kScale, 7}})
            .steps({kFrame, 2 * kFrame, 0, 0.5f, 1.5f, kFrame / 2.4f, 0.3f})),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace studio
