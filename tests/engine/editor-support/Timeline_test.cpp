/*
 * Checks key-frame animation at three levels: a Timeline that enters and applies its frames, an
 * ActionTimeline that plays timelines on nodes bound by action tag, and animations loaded from
 * binary, XML and JSON layouts. The lower tests fill timelines with LogFrame objects and compare
 * the text they log with exact expectations. The layout tests step an action by hand through
 * Player, where a step of 1/60 s is one frame at normal speed, and compare node states and fired
 * events. The fixture connects the actions before a test and drops the shared loaders after it;
 * tests that use the timeline cache directly destroy it themselves.
 */
#include "engine/editor-support/ActionTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "engine/2d/Node.h"
#include "engine/2d/Sprite.h"
#include "engine/actions/ActionsLink.h"
#include "engine/actions/TweenFunction.h"
#include "engine/base/Data.h"
#include "engine/editor-support/ActionTimelineCache.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/Frame.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/platform/FileUtils.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fb = studio::fb;
using ge::Node;
using namespace studio::timeline;

// The converted .gsb layouts are read from here; the .gsd and .json forms come from kSources.
const std::string kLayouts = zxtest::binaryPath(ZX_STUDIO_LAYOUTS);
const std::string kSources = zxtest::sourcePath(ZX_STUDIO_SOURCES);

// A key frame that logs its entries and applies.
class LogFrame : public Frame {
 public:
  // The new frame is autoreleased, so it lasts only if a timeline or other owner takes it. The log
  // is borrowed and must outlive the frame and its clones.
  static LogFrame* create(unsigned int index, std::vector<std::string>* log, bool passed = false) {
    auto* f = new LogFrame();
    f->autorelease();
    f->setFrameIndex(index);
    f->log_ = log;
    f->enterWhenPassed_ = passed;
    return f;
  }
  // The text holds the three numbers that pin down an entry: this key frame, the one its span runs
  // to, and the frame being shown. Stepping {0, 10, 20} to 5 gives "enter 0 next 10 at 5"; the
  // last key frame names itself as next.
  void onEnter(Frame* next, int current) override {
    log_->push_back("enter " + std::to_string(frameIndex_) + " next " +
                    std::to_string(next->getFrameIndex()) + " at " + std::to_string(current));
  }
  // The clone shares the log pointer, so a copied timeline writes into the same log as its
  // original.
  Frame* clone() override { return create(frameIndex_, log_, enterWhenPassed_); }

 protected:
  // %g drops trailing zeros and keeps six significant digits, hence "apply 0", "apply 0.5" and
  // "apply 0.0333333" in the expectations.
  void onApply(float percent) override {
    char text[32];
    std::snprintf(text, sizeof text, "apply %g", percent);
    log_->push_back(text);
  }

 private:
  std::vector<std::string>* log_ = nullptr;
};

// Frames are added in the order given and are not sorted here; the test with {0, 30, 10, 20}
// depends on that.
Timeline* logTimeline(std::vector<unsigned int> indexes, std::vector<std::string>* log,
                      bool passed = false) {
  Timeline* t = Timeline::create();
  for (unsigned int i : indexes) t->addFrame(LogFrame::create(i, log, passed));
  return t;
}

class TimelineTest : public zxtest::SceneGraphTest {
 protected:
  // The base fixture comes up first and the actions are connected on top of it.
  void SetUp() override {
    SceneGraphTest::SetUp();
    ge::connectActions();
  }
  // The loader, converter and reader singletons go while the scene graph still stands, so no test
  // sees search results or readers left by another. The actions are disconnected last, after the
  // base fixture is down.
  void TearDown() override {
    ge::LayoutLoader::destroyInstance();
    studio::FlatBuffersSerialize::purge();
    studio::NodeReader::destroyInstance();
    SceneGraphTest::TearDown();
    ge::disconnectActions();
  }
  // Shared by the frames a test creates with it; tests clear it before a move so that it holds the
  // output of that move alone.
  std::vector<std::string> log;
};

// The applied percent is the distance into the current span: frame 15 between 10 and 20 gives 0.5,
// frame 17 gives 0.7, and frame 2 before a first key frame at 5 gives 2/5 = 0.4. On the last key
// frame the span has no length and the percent is 0.
TEST_F(TimelineTest, StepsAndJumpsEnterTheRightKeyFrames) {
  struct Move {
    bool jump;
    int frame;
    std::vector<std::string> expected;
  };
  struct Case {
    std::vector<unsigned int> indexes;
    bool passed;
    std::vector<Move> moves;
  } cases[] = {
      // Stepping frame by frame enters each key frame once; past the end nothing changes.
      {{0, 10, 20},
       false,
       {{false, 0, {"enter 0 next 10 at 0", "apply 0"}},
        {false, 5, {"apply 0.5"}},
        {false, 10, {"enter 10 next 20 at 10", "apply 0"}},
        {false, 20, {"enter 20 next 20 at 20", "apply 0"}},
        {false, 21, {"apply 0"}}}},
      // A long step is clamped to the last key frame and enters passed frames that ask.
      {{0, 10, 20},
       true,
       {{false, 5, {"enter 0 next 10 at 5", "apply 0.5"}},
        {false, 25, {"enter 10 next 20 at 10", "enter 20 next 20 at 20", "apply 0"}}}},
      {{0, 10, 20},
       false,
       {{false, 5, {"enter 0 next 10 at 5", "apply 0.5"}},
        {false, 25, {"enter 20 next 20 at 20", "apply 0"}}}},
      // Jumps search; a second jump inside the span enters nothing.
      {{0, 10, 20},
       false,
       {{true, 15, {"enter 10 next 20 at 15", "apply 0.5"}}, {true, 17, {"apply 0.7"}}}},
      // Before the first key frame the span starts at 0; reaching the key frame re-enters it.
      {{5, 10},
       false,
       {{false, 2, {"enter 5 next 5 at 2", "apply 0.4"}},
        {false, 5, {"enter 5 next 10 at 5", "apply 0"}}}},
      {{7}, false, {{true, 9, {"enter 7 next 7 at 9", "apply 0"}}, {true, 12, {"apply 0"}}}},
  };
  // Each case gets a fresh timeline, but its moves run on that one timeline in order, because what
  // a move enters depends on the span the move before it left.
  for (const Case& c : cases) {
    Timeline* t = logTimeline(c.indexes, &log, c.passed);
    for (const Move& m : c.moves) {
      log.clear();
      if (m.jump)
        t->gotoFrame(m.frame);
      else
        t->stepToFrame(m.frame);
      EXPECT_EQ(log, m.expected) << (m.jump ? "jump " : "step ") << m.frame;
    }
  }
}

// Frames out of order: a step walks on from the current span, enters each frame it passes
// once, and ends at the frame the step is clamped to.
TEST_F(TimelineTest, OutOfOrderFramesEndTheWalk) {
  // Frame 1 lies in the span from 0 to 30, so the percent is 1/30. The later 10 and 20 play no
  // part until the walk gets to them.
  Timeline* t = logTimeline({0, 30, 10, 20}, &log, true);
  t->stepToFrame(1);
  EXPECT_EQ(log, (std::vector<std::string>{"enter 0 next 30 at 1", "apply 0.0333333"}));
  log.clear();
  t->stepToFrame(35);  // past the last frame of the list (20): clamped there
  EXPECT_EQ(log, (std::vector<std::string>{"enter 30 next 10 at 30", "enter 10 next 20 at 10",
                                           "enter 20 next 20 at 20", "apply 0"}));
  log.clear();
  // Clamped to 20 once more. The walk is already on that key frame, so nothing is entered and the
  // frame is just applied again.
  t->stepToFrame(36);
  EXPECT_EQ(log, (std::vector<std::string>{"apply 0"}));
}

// Ownership and back pointer are separate: removing through the wrong timeline clears the frame's
// pointer to its timeline but leaves the frame in the list of the one that holds it.
TEST_F(TimelineTest, RemovingAFrameOfAnotherTimelineOnlyClearsItsTimeline) {
  Timeline* a = logTimeline({0}, &log);
  Timeline* b = logTimeline({0}, &log);
  Frame* frame = b->getFrames().at(0);
  a->removeFrame(frame);
  EXPECT_EQ(frame->getTimeline(), nullptr);
  EXPECT_EQ(b->getFrames().size(), 1u);
}

TEST_F(TimelineTest, FramesInterpolateAndWrap) {
  Node* node = Node::create();
  // make and next build the two ends of a span, and read turns the property under test into text
  // after the frame is applied. A case without fixed text has its expectation computed in the
  // loop.
  struct Case {
    const char* what;
    std::function<Frame*()> make;
    std::function<Frame*()> next;
    float percent;
    std::function<std::string()> read;
    const char* expected;
  };
  // Returns a factory, not a frame, so a frame is made when its case runs. The tween type that
  // counts is the one on the starting frame; the target frame's type stays 0 in both colour cases.
  auto color = [](int r, int g, int b, int tween) {
    return [=]() -> Frame* {
      auto* f = ColorFrame::create();
      f->setColor(ge::Color3B(r, g, b));
      f->setTweenType(tween);
      return f;
    };
  };
  // The rotation case goes from 10 to 370 and expects 190 halfway: the angle is interpolated as a
  // plain number, 10 + 0.5 * 360, and not along the shortest turn, which would leave it at 10.
  auto rotation = [](float degrees) {
    return [=]() -> Frame* {
      auto* f = RotationFrame::create();
      f->setRotation(degrees);
      return f;
    };
  };
  // Reads the colour back from the node, so the check covers what the frame stored there after
  // conversion to channel values.
  auto rgb = [node]() {
    const auto& c = node->getColor();
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
  };
  const Case cases[] = {
      {"colour halfway", color(0, 100, 200, 0), color(200, 100, 0, 0), 0.5f, rgb, "100,100,100"},
      // Back-out overshoots past 255: channels wrap instead of clamping.
      // Back-out overshoots past 255: the channel wraps instead of clamping.
      {"colour overshoot", color(0, 0, 100, 26), color(0, 0, 250, 0), 0.6f, rgb, ""},
      {"rotation full turn", rotation(10), rotation(370), 0.5f,
       [node] { return std::to_string(static_cast<int>(node->getRotation())); }, "190"},
  };
  // All cases share one node. That works because a case writes the property it reads, so a value
  // left by an earlier case cannot show through.
  for (const Case& c : cases) {
    Frame* f = c.make();
    Frame* n = c.next();
    // The order matters: the frame needs its node before it is entered, and entering hands it the
    // target frame that apply then interpolates towards.
    f->setNode(node);
    f->onEnter(n, 0);
    f->apply(c.percent);
    std::string expected = c.expected;
    if (expected.empty()) {
      // Blue runs from 100 to 250, a span of 150, scaled by the eased 0.6. The assertion makes
      // sure the case really leaves the channel's range; the low eight bits are then what the node
      // must show, so a value of 264 would read as 8.
      const float value = 150 * ge::tweenfunc::tweenTo(0.6f, 26, nullptr) + 100;
      ASSERT_GT(value, 256.0f);
      expected = "0,0," + std::to_string(static_cast<int>(value) & 0xff);
    }
    EXPECT_EQ(c.read(), expected) << c.what;
  }

  // Tween off: entering sets the value, applying never changes it.
  auto* still = PositionFrame::create();
  still->setPosition(ge::Vec2(5, 5));
  // Without tweening the position holds until the next key frame is entered, so the target set on
  // the other frame must not leak in.
  still->setTween(false);
  auto* far = PositionFrame::create();
  far->setPosition(ge::Vec2(100, 100));
  still->setNode(node);
  still->onEnter(far, 0);
  // With tweening on, this would give 5 + 0.75 * 95 = 76.25 on both axes.
  still->apply(0.75f);
  EXPECT_EQ(node->getPosition(), ge::Vec2(5, 5));

  // Copies keep the values; only event frames enter when passed.
  auto* event = EventFrame::create();
  event->setEvent("e");
  event->setFrameIndex(4);
  // clone returns the base type, so the cast is needed to read the event name. The index is
  // checked as well, since a copy that lost it would fire at the wrong frame.
  auto* eventCopy = static_cast<EventFrame*>(event->clone());
  EXPECT_TRUE(eventCopy->isEnterWhenPassed());
  EXPECT_EQ(eventCopy->getEvent(), "e");
  EXPECT_EQ(eventCopy->getFrameIndex(), 4u);
  EXPECT_FALSE(still->clone()->isEnterWhenPassed());
}

// A tree of nodes carrying action tags.
Node* tagged(int actionTag, Node* node = nullptr) {
  // The action tag lives in a component attached to the node and is separate from the node's own
  // tag. Timelines find their nodes through it, so a node made without this helper stays unbound
  // in these tests.
  if (!node) node = Node::create();
  auto* data = studio::ComExtensionData::create();
  data->setActionTag(actionTag);
  node->addComponent(data);
  return node;
}

// A play from 0 to 20: the last-frame callback once at the end frame, then standing (or
// back at the start when looping), whatever the size of the steps.
TEST_F(TimelineTest, PlayEndsOnItsEndFrameOnceOrLoopsBack) {
  // The steps run past the point of interest: 25 small steps go five beyond frame 20 to show that
  // the callback does not repeat, and a single step of 5 s covers far more than 20 frames yet must
  // stop at 20. When looping, step 20 reaches the end and step 21 is back on 0.
  const struct {
    bool loop;
    float delta;
    int steps;
    int lastFrameCalls;
    int frameAfter;
    bool playingAfter;
  } cases[] = {
      {false, 1 / 60.0f, 25, 1, 20, false},
      {false, 5.0f, 3, 1, 20, false},
      {true, 1 / 60.0f, 21, 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delta);
    std::vector<std::string> entries;
    Timeline* t = logTimeline({0, 10, 20}, &entries);
    // The timeline and the node made by tagged(1) share this action tag; without the match the key
    // frames would have no node to work on.
    t->setActionTag(1);
    ActionTimeline* action = ActionTimeline::create();
    action->setDuration(20);
    action->addTimeline(t);
    // The action is started directly and then stepped by the loop below, so the test alone decides
    // how much time passes.
    action->startWithTarget(tagged(1));
    int calls = 0;
    action->setLastFrameCallFunc([&calls] { ++calls; });
    action->gotoFrameAndPlay(0, 20, c.loop);
    std::vector<int> frames;
    for (int i = 0; i < c.steps; ++i) {
      action->step(c.delta);
      frames.push_back(action->getCurrentFrame());
    }
    EXPECT_EQ(calls, c.lastFrameCalls);
    EXPECT_EQ(action->getCurrentFrame(), c.frameAfter);
    EXPECT_EQ(action->isPlaying(), c.playingAfter);
    // Only the small steps visit the frames one by one; a step of 5 s lands on the end frame at
    // once.
    if (c.delta < 1) {
      // One frame a step up to the end frame.
      for (int i = 0; i < 20; ++i) EXPECT_EQ(frames[i], i + 1) << i;
    }
    const auto entered = [&entries](const std::string& what) {
      return std::count(entries.begin(), entries.end(), what);
    };
    // The key frame on the end is entered once, however many steps follow. The one at 0 is entered
    // by the call that starts the play and, when looping, a second time on the way back.
    EXPECT_EQ(entered("enter 20 next 20 at 20"), 1);
    EXPECT_EQ(entered("enter 0 next 10 at 0"), c.loop ? 2 : 1);
  }
}

// Binding goes by action tag, and a clone comes out ordered by tag: timelines added as 5, 2, 5 are
// copied as 2, 5, 5. Code must therefore not match a copy's timelines to the original's by
// position.
TEST_F(TimelineTest, ActionBindsByTagAndCopiesByTagOrder) {
  ActionTimeline* action = ActionTimeline::create();
  std::vector<std::string> unused;
  for (int tag : {5, 2, 5}) {
    // The log is needed only to build the frames; this action is cloned and never played.
    Timeline* t = logTimeline({0}, &unused);
    t->setActionTag(tag);
    action->addTimeline(t);
  }
  action->addTimeline(action->getTimelines().at(0));  // twice: one entry
  ASSERT_EQ(action->getTimelines().size(), 3u);
  ActionTimeline* copy = action->clone();
  std::vector<int> order;
  for (Timeline* t : copy->getTimelines()) order.push_back(t->getActionTag());
  EXPECT_EQ(order, (std::vector<int>{2, 5, 5}));

  // Two nodes with tag 7: the later one in depth-first order holds the timeline.
  auto* position = PositionFrame::create();
  position->setPosition(ge::Vec2(9, 9));
  Timeline* t = Timeline::create();
  t->setActionTag(7);
  t->addFrame(position);
  ActionTimeline* bound = ActionTimeline::create();
  bound->setDuration(10);
  bound->addTimeline(t);
  Node* root = Node::create();
  Node* first = tagged(7);
  Node* second = tagged(7);
  // Depth-first order here is root, first, the node tagged 3, then second. Binding second replaces
  // first as the node of the timeline's frames.
  root->addChild(first);
  first->addChild(tagged(3));
  root->addChild(second);
  bound->startWithTarget(root);
  // Applies frame 0, which writes the position to whichever node the frames are bound to.
  bound->gotoFrameAndPause(0);
  EXPECT_EQ(second->getPosition(), ge::Vec2(9, 9));
  EXPECT_EQ(first->getPosition(), ge::Vec2(0, 0));
  EXPECT_EQ(position->getNode(), second);  // the frames hold the node, the timeline none
  EXPECT_EQ(t->getNode(), nullptr);

  // Speed 0 stands; duration 0 never advances.
  bound->setTimeSpeed(0);
  bound->gotoFrameAndPlay(0, 10, false);
  // Thirty steps would pass the end at 10 at normal speed, so staying on 0 shows that the speed
  // holds the play still and not that too little time went by.
  for (int i = 0; i < 30; ++i) bound->step(1 / 60.0f);
  EXPECT_EQ(bound->getCurrentFrame(), 0);
  bound->setTimeSpeed(1);
  // The play started above is still running here, with its speed back at 1, so the zero duration
  // is the one thing that can hold it on frame 0.
  bound->setDuration(0);
  for (int i = 0; i < 30; ++i) bound->step(1 / 60.0f);
  EXPECT_EQ(bound->getCurrentFrame(), 0);
}

TEST_F(TimelineTest, InnerActionFramesAndEventsOnJumps) {
  // An inner action of 30 frames on a node tagged 5, driven by an outer action of 20.
  Node* inner = tagged(9);
  // Two numbers identify this node: the outer timelines bind to it by action tag 9, while the node
  // tag is the one the layout tests use to look up a nested action.
  inner->setTag(5);
  Node* innerChild = tagged(1);
  inner->addChild(innerChild);
  ActionTimeline* innerAction = ActionTimeline::create();
  innerAction->setDuration(30);
  Timeline* moves = Timeline::create();
  moves->setActionTag(1);
  moves->addFrame(PositionFrame::create());
  innerAction->addTimeline(moves);
  // The inner action has to be running on the node before the outer one reaches its key frame,
  // since that frame starts an action already there.
  inner->runAction(innerAction);

  auto* all = InnerActionFrame::create();
  all->setFrameIndex(10);
  // The type makes the inner action play once, and the name chosen below selects its whole length,
  // frames 0 to 30, instead of a named range.
  all->setInnerActionType(NoLoopAction);
  all->setEnterWithName(true);
  all->setAnimationName(InnerActionFrame::AnimationAllName);
  Timeline* drive = Timeline::create();
  drive->setActionTag(9);
  drive->addFrame(all);
  auto* event10 = EventFrame::create();
  event10->setFrameIndex(10);
  event10->setEvent("ten");
  auto* event20 = EventFrame::create();
  event20->setFrameIndex(20);
  event20->setEvent("twenty");
  Timeline* events = Timeline::create();
  events->setActionTag(9);
  events->addFrame(event10);
  events->addFrame(event20);
  ActionTimeline* outer = ActionTimeline::create();
  outer->setDuration(20);
  outer->addTimeline(drive);
  outer->addTimeline(events);
  std::vector<std::string> fired;
  // The cast relies on event frames being the ones handed to this callback. It captures fired by
  // reference, so the action must be stopped before that vector goes away.
  outer->setFrameEventCallFunc(
      [&](Frame* f) { fired.push_back(static_cast<EventFrame*>(f)->getEvent()); });
  Node* root = Node::create();
  root->addChild(inner);
  root->runAction(outer);

  // Jumping into the play at 15 enters the frames at 10: the event fires, and the whole
  // inner action plays, cut to the 10 frames the outer one has left.
  outer->gotoFrameAndPlay(0, 20, 15, false);
  EXPECT_EQ(fired, (std::vector<std::string>{"ten"}));
  EXPECT_TRUE(innerAction->isPlaying());
  EXPECT_EQ(innerAction->getStartFrame(), 0);
  // The length is cut by the key frame's own index and not by the frame jumped to: 20 - 10 leaves
  // 10 frames, where counting from 15 would leave 5.
  EXPECT_EQ(innerAction->getEndFrame(), 10);
  // Pausing on 15 makes it the start frame: the frame at 10 is entered without firing.
  fired.clear();
  // Going back to 0 first leaves the span that starts at 10. Without it the jump to 15 would stay
  // inside that span, enter nothing, and prove nothing about the event.
  outer->gotoFrameAndPause(0);
  outer->gotoFrameAndPause(15);
  EXPECT_TRUE(fired.empty());
  // Stops both actions while the locals used by the event callback still exist.
  root->stopAllActions();
  inner->stopAllActions();
}

// What the nested layout's animation does to its nodes, frame by frame.
struct Player {
  // Both pointers are borrowed: the tree owns the node and keeps the action running. Stop the
  // action before the player goes out of scope.
  ActionTimeline* action;
  Node* mover;
  std::vector<std::string> events;
  // One line with all the animated properties, so that a single string comparison covers a whole
  // frame and a failure shows which value is off.
  std::string state() const {
    char line[200];
    const auto& p = mover->getPosition();
    const auto& c = mover->getColor();
    std::snprintf(line, sizeof line, "pos=(%g,%g) scale=(%g,%g) rgb=(%d,%d,%d) alpha=%d visible=%d",
                  p.x, p.y, mover->getScaleX(), mover->getScaleY(), c.r, c.g, c.b,
                  mover->getOpacity(), mover->isVisible());
    return line;
  }
  // Both callbacks capture this and write to the events of this very object. A player that was
  // copied or moved afterwards would leave them writing to the old one, so call this once it is in
  // its final place.
  void listen() {
    action->setFrameEventCallFunc([this](Frame* f) {
      events.push_back(static_cast<EventFrame*>(f)->getEvent() + "@" +
                       std::to_string(action->getCurrentFrame()));
    });
    // Goes into the same list as the events, which keeps their order visible: an event on an
    // earlier frame has to come before "last@20".
    action->setLastFrameCallFunc(
        [this] { events.push_back("last@" + std::to_string(action->getCurrentFrame())); });
  }
  // Steps of 1/60 s; the state the first time each frame of interest is reached.
  std::vector<std::string> play(int steps) {
    std::vector<std::string> states;
    // -1 is no frame number, so the first step counts as a change. A frame is compared only with
    // the one of the step before: standing on 20 is recorded once, while a looping play records
    // 10, 15 and 20 again on a new lap.
    int seen = -1;
    for (int i = 0; i < steps; ++i) {
      action->step(1 / 60.0f);
      const int frame = action->getCurrentFrame();
      if (frame != seen && (frame == 10 || frame == 15 || frame == 20))
        states.push_back(std::to_string(frame) + " " + state());
      seen = frame;
    }
    return states;
  }
};

// Frame 15 is halfway between its neighbours: y from 0 to 100 gives 50, scale x from 2 to 3 gives
// 2.5, scale y from 1.5 to 2 gives 1.75, and alpha from 155 to 55 gives 105. Visibility has no
// halfway value and switches at 15.
const std::vector<std::string> kStates = {
    "10 pos=(100,0) scale=(2,1.5) rgb=(0,0,255) alpha=155 visible=1",
    "15 pos=(100,50) scale=(2.5,1.75) rgb=(0,0,255) alpha=105 visible=0",
    "20 pos=(100,100) scale=(3,2) rgb=(0,0,255) alpha=55 visible=0",
};
// What the nodes must look like right after loading, before any play, and for a copy that was
// never played.
const char* kFrame0 = "pos=(0,0) scale=(1,1) rgb=(255,0,0) alpha=255 visible=1";

// Two nested copies of one animated file must each get an action of their own: playing the first
// may not move the second.
TEST_F(TimelineTest, NestedLayoutPlaysItsTimelines) {
  ge::FileUtils::getInstance()->addSearchPath(kLayouts, true);
  Node* outer =
      ge::LayoutLoader::getInstance()->createNode(kLayouts + "/animouter.gsb", false, false);
  ASSERT_NE(outer, nullptr);
  Node* a = outer->getChildByName("nestedA");
  Node* b = outer->getChildByName("nestedB");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The action that loading leaves on a nested node is found by the node's own tag. The cast gives
  // null for another kind of action, which the assertions catch.
  auto* actionA = dynamic_cast<ActionTimeline*>(a->getActionByTag(a->getTag()));
  auto* actionB = dynamic_cast<ActionTimeline*>(b->getActionByTag(b->getTag()));
  ASSERT_NE(actionA, nullptr);
  ASSERT_NE(actionB, nullptr);
  EXPECT_NE(actionA, actionB);
  EXPECT_FALSE(actionA->isPlaying());
  EXPECT_EQ(actionA->getTimeSpeed(), 1.0f);  // no "InnerActionSpeed": written as 1

  Player pa{actionA, a->getChildByName("mover")};
  Player pb{actionB, b->getChildByName("mover")};
  ASSERT_NE(pa.mover, nullptr);
  // Loading has already put frame 0 on the nodes although the action is not playing.
  EXPECT_EQ(pa.state(), kFrame0);
  pa.listen();
  pa.action->gotoFrameAndPlay(0, 20, false);
  // Twenty steps reach the end; the other twenty show that the action stands there without further
  // states or events.
  EXPECT_EQ(pa.play(40), kStates);
  EXPECT_EQ(pa.events, (std::vector<std::string>{"start@5", "middle@15", "last@20"}));
  EXPECT_FALSE(pa.action->isPlaying());
  // The other copy did not move.
  EXPECT_EQ(pb.state(), kFrame0);

  // Looping: back to frame 0 after the end, the events again.
  pb.listen();
  pb.action->gotoFrameAndPlay(0, 20, true);
  // A lap takes 21 steps, 20 up to the end and one back to 0. Step 41 is therefore the second
  // "last@20", and step 45 stands on frame 3, short of a third "start@5". A few more steps would
  // change the expected list.
  pb.play(45);
  EXPECT_EQ(pb.events, (std::vector<std::string>{"start@5", "middle@15", "last@20", "start@5",
                                                 "middle@15", "last@20"}));
  EXPECT_TRUE(pb.action->isPlaying());

  // Named ranges.
  EXPECT_TRUE(actionA->hasAnimationInfo("second"));
  pa.events.clear();
  // The range covers frames 10 to 20, so the event at 5 lies outside it and must not appear.
  actionA->play("second", false);
  EXPECT_EQ(actionA->getStartFrame(), 10);
  EXPECT_EQ(actionA->getEndFrame(), 20);
  pa.play(20);
  EXPECT_EQ(pa.events, (std::vector<std::string>{"middle@15", "last@20"}));
  actionA->play("first", false);
  EXPECT_EQ(actionA->getEndFrame(), 10);
  // Pausing on 15 makes it the start frame: the event frame at 15 is entered without firing.
  pa.events.clear();
  actionA->gotoFrameAndPause(15);
  EXPECT_TRUE(pa.events.empty());
  // The callbacks point into the two players, so the actions are stopped before those go out of
  // scope.
  a->stopAllActions();
  b->stopAllActions();
}

// Nested layouts of one animated file at three inner speeds: "0" is left out of the table
// and must stay 0 (the timeline stands still), no attribute is written as 1.
const char* kSpeeds = R"(<GameFile>
  <PropertyGroup Name="speeds" Version="3.10.0.0" />
  <Content ctype="GameProjectContent">
    <Content>
      <ObjectData Name="root" ctype="GameLayerObjectData">
        <Children>
          <AbstractNodeData Name="half" InnerActionSpeed="0.5" ctype="ProjectNodeObjectData">
            <FileData Type="Normal" Path="anim.gsd" />
          </AbstractNodeData>
          <AbstractNodeData Name="still" InnerActionSpeed="0" ctype="ProjectNodeObjectData">
            <FileData Type="Normal" Path="anim.gsd" />
          </AbstractNodeData>
          <AbstractNodeData Name="plain" ctype="ProjectNodeObjectData">
            <FileData Type="Normal" Path="anim.gsd" />
          </AbstractNodeData>
        </Children>
      </ObjectData>
    </Content>
  </Content>
</GameFile>)";

TEST_F(TimelineTest, NestedTimelinesRunAtTheStoredInnerSpeed) {
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("speeds.gsd"), kSpeeds));
  // The binary file is made from the same text the XML road reads, so both roads must give the
  // same tree.
  ASSERT_EQ(studio::FlatBuffersSerialize::getInstance()->serializeFlatBuffersWithXMLFile(
                dir.file("speeds.gsd"), dir.file("speeds.gsb")),
            "");
  // The nested files are referred to by bare name, so both directories have to be searched: the
  // binary road opens the converted file, the XML road the source.
  ge::FileUtils::getInstance()->addSearchPath(kLayouts, true);  // anim.gsb
  ge::FileUtils::getInstance()->addSearchPath(kSources, true);  // anim.gsd
  ge::LayoutLoader* loader = ge::LayoutLoader::getInstance();
  // Both trees are loaded after the search paths are set; loading first would leave the nested
  // files unresolved.
  const struct {
    const char* road;
    Node* root;
  } roads[] = {
      {"binary", loader->createNode(dir.file("speeds.gsb"), false, false)},
      {"xml", loader->createNodeWithFlatBuffersForSimulator(dir.file("speeds.gsd"))},
  };
  const struct {
    const char* name;
    float speed;
  } nodes[] = {{"half", 0.5f}, {"still", 0.0f}, {"plain", 1.0f}};
  for (const auto& road : roads) {
    ASSERT_NE(road.root, nullptr) << road.road;
    for (const auto& n : nodes) {
      Node* nested = road.root->getChildByName(n.name);
      ASSERT_NE(nested, nullptr) << road.road << " " << n.name;
      auto* action = dynamic_cast<ActionTimeline*>(nested->getActionByTag(nested->getTag()));
      ASSERT_NE(action, nullptr) << road.road << " " << n.name;
      // Comparing floats exactly is fine here, because 0, 0.5 and 1 have exact binary forms.
      EXPECT_EQ(action->getTimeSpeed(), n.speed) << road.road << " " << n.name;
      EXPECT_FALSE(action->isPlaying()) << road.road << " " << n.name;
      Player player{action, nested->getChildByName("mover")};
      ASSERT_NE(player.mover, nullptr) << road.road << " " << n.name;
      EXPECT_EQ(player.state(), kFrame0) << road.road << " " << n.name;
      // Played, the still one stays on frame 0.
      action->gotoFrameAndPlay(0, 20, false);
      // Thirty steps take the half-speed action to about frame 15 and the plain one to its end at
      // 20, so a frame of 0 can only mean a speed of 0. The comparison below demands that link in
      // both directions.
      player.play(30);
      EXPECT_EQ(action->getCurrentFrame() == 0, n.speed == 0.0f) << road.road << " " << n.name;
      nested->stopAllActions();
    }
  }
}

// A nested file whose timeline animates its own root (tag 7) and a child (tag 8).
const char* kRootTrack = R"(<GameFile>
  <PropertyGroup Name="rooted" Version="3.10.0.0" />
  <Content ctype="GameProjectContent">
    <Content>
      <Animation Duration="10">
        <Timeline ActionTag="7" Property="Alpha">
          <IntFrame FrameIndex="0" Value="40" />
          <IntFrame FrameIndex="10" Value="80" />
        </Timeline>
        <Timeline ActionTag="8" Property="Position">
          <PointFrame FrameIndex="0" X="3" Y="4" />
          <PointFrame FrameIndex="10" X="30" Y="40" />
        </Timeline>
      </Animation>
      <ObjectData Name="innerRoot" ActionTag="7" ctype="GameNodeObjectData">
        <Children>
          <AbstractNodeData Name="mover" ActionTag="8" ctype="NodeObjectData" />
        </Children>
      </ObjectData>
    </Content>
  </Content>
</GameFile>)";

// The outer numbers differ from the inner ones on purpose: action tag 9 here against 7 on the
// nested root, with tag 70 to find the action by and a position that shows the outer options
// arrived.
const char* kRootTrackOuter = R"(<GameFile>
  <PropertyGroup Name="holder" Version="3.10.0.0" />
  <Content ctype="GameProjectContent">
    <Content>
      <ObjectData Name="top" ctype="GameLayerObjectData">
        <Children>
          <AbstractNodeData Name="nested" ActionTag="9" Tag="70" InnerActionSpeed="1"
                            ctype="ProjectNodeObjectData">
            <Position X="5" Y="6" />
            <FileData Type="Normal" Path="rooted.gsd" />
          </AbstractNodeData>
        </Children>
      </ObjectData>
    </Content>
  </Content>
</GameFile>)";

// The outer options go on the nested root before its timeline runs: the root carries the
// outer action tag, so the nested file's track for its own root finds no node, and its
// descendants take frame 0.
TEST_F(TimelineTest, NestedRootTakesTheOuterOptionsBeforeItsTimeline) {
  // Sources and converted files share one directory, which becomes the search path, so either road
  // finds the nested file by its bare name.
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("rooted.gsd"), kRootTrack));
  ASSERT_TRUE(zxtest::writeFile(dir.file("holder.gsd"), kRootTrackOuter));
  auto* converter = studio::FlatBuffersSerialize::getInstance();
  ASSERT_EQ(converter->serializeFlatBuffersWithXMLFile(dir.file("rooted.gsd"),
                                                       dir.file("rooted.gsb")), "");
  ASSERT_EQ(converter->serializeFlatBuffersWithXMLFile(dir.file("holder.gsd"),
                                                       dir.file("holder.gsb")), "");
  ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
  ge::LayoutLoader* loader = ge::LayoutLoader::getInstance();
  const struct {
    const char* road;
    Node* root;
  } roads[] = {
      {"binary", loader->createNode(dir.file("holder.gsb"), false, false)},
      {"xml", loader->createNodeWithFlatBuffersForSimulator(dir.file("holder.gsd"))},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    ASSERT_NE(road.root, nullptr);
    Node* nested = road.root->getChildByName("nested");
    ASSERT_NE(nested, nullptr);
    auto* data = dynamic_cast<studio::ComExtensionData*>(
        nested->getComponent(studio::ComExtensionData::kName));
    ASSERT_NE(data, nullptr);
    // The outer 9 has replaced the 7 from the nested file, which is why the timeline for tag 7
    // finds nothing to bind to.
    EXPECT_EQ(data->getActionTag(), 9);
    auto* action = dynamic_cast<ActionTimeline*>(nested->getActionByTag(70));
    ASSERT_NE(action, nullptr);
    // Had the alpha timeline been bound to the root, frame 0 would have set 40 here.
    EXPECT_EQ(nested->getOpacity(), 255);
    EXPECT_EQ(nested->getPosition(), ge::Vec2(5, 6));
    Node* mover = nested->getChildByName("mover");
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(mover->getPosition(), ge::Vec2(3, 4));
    // At frame 10 the alpha track would give 80 and the position track gives (30, 40). Only the
    // child moves, so the root's track is still unbound and not merely late.
    action->gotoFrameAndPause(10);
    EXPECT_EQ(nested->getOpacity(), 255);
    EXPECT_EQ(mover->getPosition(), ge::Vec2(30, 40));
    nested->stopAllActions();
  }
}

TEST_F(TimelineTest, TimelinesOfLayoutsHeldInMemory) {
  const ge::Data binary = zxtest::dataOf(zxtest::readAll(kLayouts + "/anim.gsb"));
  const ge::Data json = zxtest::dataOf(zxtest::readAll(kSources + "/anim.json"));
  // The name alone tells the loader which format the bytes have, and case counts: "memory.GSB" is
  // refused although its bytes are a good layout, while plain "gsb" without a dot is accepted. The
  // cases point to the two blocks above, which must outlive the loop.
  const struct {
    const ge::Data* data;
    const char* name;
    bool made;
  } cases[] = {
      {&binary, "memory.gsb", true},       {&json, "memory.json", true},
      {&json, "memory.ExportJson", true},  {&binary, "memory.GSB", false},
      {&json, "memory.txt", false},        {&binary, "gsb", true},
  };
  for (const auto& c : cases) {
    ActionTimeline* first = ge::LayoutLoader::createTimeline(*c.data, c.name);
    EXPECT_EQ(first != nullptr, c.made) << c.name;
    // A refused name has no action, so the remaining checks would follow a null pointer.
    if (!first) continue;
    EXPECT_EQ(first->getDuration(), 20) << c.name;
    EXPECT_EQ(first->getTimelines().size(), 7u) << c.name;
    // Each caller gets its own copy of what the cache keeps under the name.
    ActionTimeline* second = ge::LayoutLoader::createTimeline(*c.data, c.name);
    ASSERT_NE(second, nullptr) << c.name;
    EXPECT_NE(first, second) << c.name;
    EXPECT_EQ(second->getTimelines().size(), 7u) << c.name;
  }
  // A good name does not help when there are no bytes: the result is null.
  EXPECT_EQ(ge::LayoutLoader::createTimeline(ge::Data(), "empty.gsb"), nullptr);
}

TEST_F(TimelineTest, JsonAnimationPlaysLikeTheBinaryOne) {
  auto* cache = ActionTimelineCache::getInstance();
  ActionTimeline* fromJson = cache->createActionFromJson(kSources + "/anim.json");
  ASSERT_NE(fromJson, nullptr);
  EXPECT_EQ(fromJson->getTimeSpeed(), 1.0f);
  EXPECT_EQ(fromJson->getTimelines().size(), 7u);  // the unknown frame type is skipped
  ge::Data bytes = zxtest::dataOf(zxtest::readAll(kLayouts + "/anim.gsb"));
  ActionTimeline* fromBinary = cache->createActionWithDataBuffer(bytes, "anim.gsb");
  ASSERT_NE(fromBinary, nullptr);

  std::vector<std::vector<std::string>> runs;
  // Both actions run on identical trees built by hand, where 101 and 102 are the action tags the
  // animation files use. A new tree for each run keeps the first from colouring the second.
  for (ActionTimeline* action : {fromJson, fromBinary}) {
    Node* root = Node::create();
    Node* mover = tagged(101);
    ge::Sprite* blender = ge::Sprite::create();
    ASSERT_NE(blender, nullptr);
    tagged(102, blender);
    root->addChild(mover);
    root->addChild(blender);
    root->runAction(action);
    Player p{action, mover};
    p.listen();
    action->gotoFrameAndPlay(0, 20, false);
    // Read before the first step: starting the play already applies frame 0, blend function
    // included. The check after the play shows the value the later key frame brings.
    EXPECT_EQ(blender->getBlendFunc(), (ge::BlendFunc{1u, 771u}));
    std::vector<std::string> run = p.play(40);
    EXPECT_EQ(blender->getBlendFunc(), (ge::BlendFunc{770u, 1u}));
    // States and events are joined into one list, so comparing the two runs covers both. The three
    // states come first, which is what the slice compared with kStates relies on.
    run.insert(run.end(), p.events.begin(), p.events.end());
    runs.push_back(run);
    root->stopAllActions();
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(std::vector<std::string>(runs[1].begin(), runs[1].begin() + 3), kStates);
  ActionTimelineCache::destroyInstance();
}

// A JSON key frame interpolates only when it says so: "tween" is false when absent.
TEST_F(TimelineTest, JsonKeyFramesTweenOnlyWhenTheySay) {
  // Halfway from 0 to 100 is 50 when the frame tweens; otherwise x holds the first key frame's 0
  // until frame 10.
  const struct {
    const char* tween;
    float xAtFrame5;
  } cases[] = {{"", 0}, {"\"tween\": false, ", 0}, {"\"tween\": true, ", 50}};
  // The cache keeps an action under its name, so each text needs a name of its own; reusing one
  // could return the action of an earlier case.
  int n = 0;
  for (const auto& c : cases) {
    // The fragment goes in front of the first frame's other keys and so brings its own trailing
    // comma. The second key frame says nothing about tweening, since the frame that starts a span
    // decides.
    const std::string text =
        std::string("{\"action\": {\"duration\": 10, \"timelines\": [{\"frameType\": "
                    "\"PositionFrame\", \"actionTag\": 4, \"frames\": [{") +
        c.tween + "\"frameIndex\": 0, \"x\": 0}, {\"frameIndex\": 10, \"x\": 100}]}]}}";
    auto* cache = ActionTimelineCache::getInstance();
    ActionTimeline* cached =
        cache->loadAnimationActionWithContent("tween" + std::to_string(n++) + ".json", text);
    ASSERT_NE(cached, nullptr) << c.tween;
    // The clone is run, which leaves the action held by the cache untouched.
    ActionTimeline* action = cached->clone();
    Node* node = tagged(4);
    node->runAction(action);
    action->gotoFrameAndPause(5);
    EXPECT_FLOAT_EQ(node->getPositionX(), c.xAtFrame5) << c.tween;
    node->stopAllActions();
  }
  ActionTimelineCache::destroyInstance();
}

// Builds a layout in memory to reach records a normal file may not hold: an out-of-range alpha,
// absent fields, and a frame of the wrong kind for its property.
TEST_F(TimelineTest, CacheReadsFrameRecords) {
  flatbuffers::FlatBufferBuilder b;
  // Child tables have to be finished before a builder for the enclosing table is opened, because
  // FlatBuffers does not allow nested construction. The same order holds for the frames, vectors
  // and strings below.
  auto alpha300 = fb::CreateIntFrame(b, 0, true, 300);
  // Only the index is given, so the value and the tween flag must come out as their defaults:
  // alpha 0 and tweening on.
  auto alphaNone = fb::CreateIntFrame(b, 5);
  fb::TimelineFrameBuilder f1(b);
  f1.add_intFrame(alpha300);
  auto frame1 = f1.Finish();
  fb::TimelineFrameBuilder f2(b);
  f2.add_intFrame(alphaNone);
  auto frame2 = f2.Finish();
  std::vector<fb::PositionData> points = {{0, 0}, {0.3f, 0.1f}, {0.7f, 0.9f}, {1, 1}};
  auto easing = fb::CreateEasingData(b, -1, b.CreateVectorOfStructs(points));
  const fb::PositionData p(1, 2);
  auto point = fb::CreatePointFrame(b, 3, true, &p, easing);
  auto untyped = fb::CreateEasingData(b);  // no type: -1
  auto point2 = fb::CreatePointFrame(b, 4, true, &p, untyped);
  fb::TimelineFrameBuilder f3(b);
  f3.add_pointFrame(point);
  auto frame3 = f3.Finish();
  fb::TimelineFrameBuilder f4(b);
  f4.add_pointFrame(point2);
  auto frame4 = f4.Finish();
  auto alphaLine = fb::CreateTimelineData(
      b, b.CreateString("Alpha"), 1, b.CreateVector(std::vector<decltype(frame1)>{frame1, frame2}));
  auto pointLine =
      fb::CreateTimelineData(b, b.CreateString("Position"), 1,
                             b.CreateVector(std::vector<decltype(frame1)>{frame3, frame4}));
  // This property is given a point frame, which does not fit it: the timeline stays and the frame
  // is dropped.
  auto rotation = fb::CreateTimelineData(b, b.CreateString("Rotation"), 1,
                                         b.CreateVector(std::vector<decltype(frame1)>{frame3}));
  auto empty = fb::CreateTimelineData(b, b.CreateString(""), 1);
  auto action = fb::CreateNodeAction(
      b, 10, 0,
      b.CreateVector(std::vector<decltype(alphaLine)>{alphaLine, pointLine, rotation, empty}));
  b.Finish(fb::CreateLayoutBinary(b, 0, 0, 0, 0, action));

  ActionTimeline* loaded = ActionTimelineCache::getInstance()->loadActionFromFlatBuffers(
      b.GetBufferPointer(), b.GetSize());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->getTimeSpeed(), 1.0f);  // 0 is not stored: played at normal speed
  const auto& lines = loaded->getTimelines();
  ASSERT_EQ(lines.size(), 3u);  // the empty property is skipped, "Rotation" kept empty
  // The timelines keep the order of the buffer, so index 0 is the alpha line; the casts depend on
  // that.
  auto* a0 = static_cast<AlphaFrame*>(lines.at(0)->getFrames().at(0));
  auto* a1 = static_cast<AlphaFrame*>(lines.at(0)->getFrames().at(1));
  // Alpha is kept in eight bits, so 300 wraps to 300 - 256 = 44 instead of being clamped to 255.
  EXPECT_EQ(a0->getAlpha(), 44);
  EXPECT_EQ(a1->getAlpha(), 0);
  EXPECT_TRUE(a1->isTween());
  Frame* eased = lines.at(1)->getFrames().at(0);
  EXPECT_EQ(eased->getTweenType(), -1);
  // The four points are flattened into x, y pairs, which gives eight numbers in a row.
  EXPECT_EQ(eased->getEasingParams(), (std::vector<float>{0, 0, 0.3f, 0.1f, 0.7f, 0.9f, 1, 1}));
  EXPECT_EQ(lines.at(1)->getFrames().at(1)->getTweenType(), -1);
  EXPECT_TRUE(lines.at(2)->getFrames().empty());

  // Damaged bytes give null; an upper-case extension is not a binary layout.
  std::string bytes(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
  // Half of the buffer is gone, so offsets lead past its end; the size passed along lets the
  // loader notice and return null.
  bytes.resize(bytes.size() / 2);
  EXPECT_EQ(ActionTimelineCache::getInstance()->loadActionFromFlatBuffers(
                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            nullptr);
  EXPECT_EQ(ActionTimelineCache::createAction("anim.GSB"), nullptr);
  ActionTimelineCache::destroyInstance();
}

}  // namespace
