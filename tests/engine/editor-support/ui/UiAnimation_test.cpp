// Older UI animations: key frames to actions, tracks on a time axis, play, stop and the end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "engine/actions/ActionEase.h"
#include "engine/actions/ActionInterval.h"
#include "engine/actions/ActionTransform.h"
#include "engine/actions/ActionsLink.h"
#include "engine/actions/CallFunc.h"
#include "engine/base/Scheduler.h"
#include "engine/editor-support/ui/ActionFrame.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/ActionNode.h"
#include "engine/editor-support/ui/ActionObject.h"
#include "engine/platform/Director.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Widget.h"
#include "tests/engine/2d/SceneGraphFixture.h"

namespace {

using studio::ActionManagerEx;
using studio::ActionObject;

// These tests build UI animations from small JSON documents or from single key frames, then
// compare the state of real nodes with values worked out by hand. Frame tests drive an action
// directly with startWithTarget and update. The others load a document through ActionManagerEx
// against a widget tree, look an animation up by file and name, and step the shared scheduler with
// advance. Because the manager is a singleton, TearDown destroys it before the base fixture goes,
// so no animation list reaches the next test. A test that uses makeTree ends its tree with
// dropTree.
class UiAnimationTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    zxtest::SceneGraphTest::SetUp();
    ge::connectActions();
  }
  void TearDown() override {
    ActionManagerEx::destroyInstance();
    zxtest::SceneGraphTest::TearDown();
  }
  // Runs the scheduler (and with it the action manager) for seconds in 0.1 s frames.
  static void advance(float seconds) {
    ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
    // The margin of 1e-4 absorbs float error in the summed t, so a whole number of tenths gives
    // exactly that many updates: 0.5 gives five. Other lengths round up: 1.25 gives thirteen
    // updates, 1.3 s in all.
    for (float t = 0; t < seconds - 1e-4f; t += 0.1f) scheduler->update(0.1f);
  }
  static rapidjson::Document parse(const char* text) {
    rapidjson::Document d;
    d.Parse(text);
    // An EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand
    // in a function that returns a document.
    EXPECT_FALSE(d.HasParseError());
    return d;
  }
  // A root panel with one child widget of action tag 7, both retained by the test.
  void makeTree() {
    root_ = ge::ui::Layout::create();
    // This retain is what lets the tree outlive a pool drain until dropTree. target_ gets none of
    // its own, so it must not be used once the root has gone.
    root_->retain();
    target_ = ge::ui::Widget::create();
    target_->setActionTag(7);
    root_->addChild(target_);
    root_->onEnter();  // running, so its actions step
  }
  // Leaves the running state first, then gives back the reference taken in makeTree. Clearing both
  // pointers makes a second call harmless and keeps a test from reading a dead widget.
  void dropTree() {
    if (root_) root_->onExit();
    if (root_) root_->release();
    root_ = nullptr;
    target_ = nullptr;
  }
  ge::ui::Layout* root_ = nullptr;
  ge::ui::Widget* target_ = nullptr;
};

// Frame ids become seconds through unittime: in "slide", frame 10 is 1.0 s and frame 30 is 3.0 s,
// so x moves at 100 points per second throughout. Scale appears in the middle frame only. "still"
// has no tracks, and "again" loops over 5 * 0.1 = 0.5 s. Many expected numbers below depend on
// these values.
const char kSlide[] = R"({"actionlist": [
  {"name": "slide", "loop": false, "unittime": 0.1, "actionnodelist": [
    {"ActionTag": 7, "actionframelist": [
      {"frameid": 0, "positionx": 0, "positiony": 0},
      {"frameid": 10, "positionx": 100, "positiony": 0, "scalex": 2, "scaley": 4},
      {"frameid": 30, "positionx": 300, "positiony": 0}]}]},
  {"name": "still", "loop": false, "unittime": 0.1, "actionnodelist": []},
  {"name": "again", "loop": true, "unittime": 0.1, "actionnodelist": [
    {"ActionTag": 7, "actionframelist": [
      {"frameid": 0, "rotation": 0}, {"frameid": 5, "rotation": 90}]}]}]})";

// Each frame kind's action, run to its end on a fresh node.
TEST_F(UiAnimationTest, FramesBringTheNodeToTheirValue) {
  // Each case reads its result as text, so that opacity, colour, scale and position can share one
  // comparison. make hands over a reference which the loop releases.
  struct Case {
    const char* name;
    std::function<studio::ActionFrame*()> make;
    std::function<std::string(ge::Node*)> read;
    std::string expected;
  };
  // Opacity is held in eight bits, hence 300 - 256 = 44. The six decimals in the scale and move
  // cases come from std::to_string on a float.
  const Case cases[] = {
      {"fade 300 wraps to 44",
       [] { auto* f = new studio::ActionFadeFrame(); f->setOpacity(300); return f; },
       [](ge::Node* n) { return std::to_string(n->getOpacity()); }, "44"},
      {"fade 128", [] { auto* f = new studio::ActionFadeFrame(); f->setOpacity(128); return f; },
       [](ge::Node* n) { return std::to_string(n->getOpacity()); }, "128"},
      {"tint", [] { auto* f = new studio::ActionTintFrame(); f->setColor({10, 20, 30}); return f; },
       [](ge::Node* n) {
         const auto c = n->getColor();
         return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
       }, "10,20,30"},
      {"scale", [] { auto* f = new studio::ActionScaleFrame(); f->setScaleX(2); f->setScaleY(3); return f; },
       [](ge::Node* n) { return std::to_string(n->getScaleX()) + "," + std::to_string(n->getScaleY()); },
       "2.000000,3.000000"},
      {"move", [] { auto* f = new studio::ActionMoveFrame(); f->setPosition({5, 6}); return f; },
       [](ge::Node* n) { return std::to_string(n->getPosition().x) + "," + std::to_string(n->getPosition().y); },
       "5.000000,6.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio::ActionFrame* frame = c.make();
    ge::Node* node = ge::Node::create();
    ge::ActionInterval* action = frame->getAction(1.0f);
    ASSERT_NE(action, nullptr);
    action->startWithTarget(node);
    // update takes progress from 0 to 1, not seconds, so 1 puts the node at the end value without
    // the scheduler. startWithTarget has to come first, as it gives the action its node.
    action->update(1.0f);
    EXPECT_EQ(c.read(node), c.expected);
    frame->release();
  }
}

TEST_F(UiAnimationTest, RotationWithASourceTurnsByTheDifference) {
  auto* from = new studio::ActionRotationFrame();
  from->setRotation(30);
  auto* to = new studio::ActionRotationFrame();
  to->setRotation(90);
  ge::Node* node = ge::Node::create();
  node->setRotation(10);
  // With a source frame the action is relative and keeps the node's own starting angle as an
  // offset; the second half of the test asks for the same frame without a source and gets the
  // absolute angle.
  ge::ActionInterval* by = to->getAction(1.0f, from);
  by->startWithTarget(node);
  by->update(1.0f);
  EXPECT_FLOAT_EQ(node->getRotation(), 70.0f);  // 10 + (90 - 30)
  // Going back to 10 gives both actions the same start, so the results 70 and 90 differ only
  // because of the source frame.
  node->setRotation(10);
  ge::ActionInterval* absolute = to->getAction(1.0f);
  absolute->startWithTarget(node);
  absolute->update(1.0f);
  EXPECT_FLOAT_EQ(node->getRotation(), 90.0f);
  from->release();
  to->release();
}

TEST_F(UiAnimationTest, EasingTypesWrapTheAction) {
  studio::ActionMoveFrame frame;
  // One frame serves every call. The default empty list overwrites the parameters of the call
  // before, so a curve set for one type cannot leak into the next.
  auto easingOf = [&](int type, std::vector<float> params = {}) {
    frame.setEasingType(type);
    frame.setEasingParameter(params);
    return frame.getAction(1.0f);
  };
  // Type 0 and the values just outside the ones tested below, 31 above 30 and -2 below -1, all
  // give the bare move. An unknown type therefore still animates, without easing.
  for (int plain : {0, 31, -2}) {
    SCOPED_TRACE(plain);
    EXPECT_NE(dynamic_cast<ge::MoveTo*>(easingOf(plain)), nullptr);
  }
  EXPECT_NE(dynamic_cast<ge::EaseQuarticActionOut*>(easingOf(11)), nullptr);
  EXPECT_NE(dynamic_cast<ge::EaseBounceInOut*>(easingOf(30)), nullptr);
  // Type -1 takes its curve from the parameter list, and four values are needed for it.
  EXPECT_NE(dynamic_cast<ge::EaseBezierAction*>(easingOf(-1, {0, 0.2f, 0.8f, 1})), nullptr);
  // A curve short of its four values plays linear, never reading past the list.
  EXPECT_NE(dynamic_cast<ge::MoveTo*>(easingOf(-1, {0.5f})), nullptr);
  // The base class has no property to animate, so it yields no action, and easing passes a null
  // action through as null.
  studio::ActionFrame base;
  EXPECT_EQ(base.getAction(1.0f), nullptr);
  EXPECT_EQ(base.getEasingAction(nullptr), nullptr);
}

TEST_F(UiAnimationTest, TimeLineInterpolatesBetweenTheFramesAround) {
  makeTree();
  auto doc = parse(kSlide);
  ActionManagerEx::getInstance()->initWithDictionary("ui/slide.json", doc, root_);
  ActionObject* slide = ActionManagerEx::getInstance()->getActionByName("ui/slide.json", "slide");
  ASSERT_NE(slide, nullptr);
  // The length is the last frame id times the unit time: 30 * 0.1.
  EXPECT_FLOAT_EQ(slide->getTotalTime(), 3.0f);
  const auto& tracks = slide->getActionNodes();
  ASSERT_EQ(tracks.size(), 1);
  // One key frame with a position and a scale gives one frame of each, same index.
  EXPECT_EQ(tracks.at(0)->frames(studio::FrameType::Move).size(), 3);
  // Each kind of frame has its own list, so position in a list says nothing about time: the only
  // scale frame sits at 0 in its list while its frame index is 10.
  ASSERT_EQ(tracks.at(0)->frames(studio::FrameType::Scale).size(), 1);
  EXPECT_EQ(tracks.at(0)->frames(studio::FrameType::Scale).at(0)->getFrameIndex(), 10);

  // 1.5 s is frame 15, a quarter of the way from frame 10 (x 100) to frame 30 (x 300): 100 + 200 *
  // 5 / 20 = 150.
  slide->updateToFrameByTime(1.5f);
  EXPECT_NEAR(target_->getPosition().x, 150.0f, 1e-3);
  EXPECT_FLOAT_EQ(target_->getScaleX(), 1.0f) << "1.5 s is after the only scale frame";
  // This goes back in time on purpose. At exactly frame 10 both the position and the scale are
  // applied, so the check that scale is still 1 has to run before this step.
  slide->updateToFrameByTime(1.0f);
  EXPECT_NEAR(target_->getPosition().x, 100.0f, 1e-3);
  EXPECT_FLOAT_EQ(target_->getScaleX(), 2.0f);
  dropTree();
}

TEST_F(UiAnimationTest, PlayRunsToTheEndAndCallsBackOnce) {
  makeTree();
  auto doc = parse(kSlide);
  auto* manager = ActionManagerEx::getInstance();
  manager->initWithDictionary("slide.json", doc, root_);
  int ends = 0;
  ActionObject* slide =
      manager->playActionByName("slide.json", "slide", ge::CallFunc::create([&] { ++ends; }));
  ASSERT_NE(slide, nullptr);
  EXPECT_TRUE(slide->isPlaying());
  advance(0.5f);
  // Half a second into the first second's 100 points (the first frame only starts it).
  EXPECT_GT(target_->getPosition().x, 30.0f);
  // Five updates, of which the first may only start the action, cover 0.4 to 0.5 s, or 40 to 50
  // points. The bounds leave ten points on either side.
  EXPECT_LT(target_->getPosition().x, 60.0f);
  // Together with the half second above this makes 3.5 s, past the 3.0 s length, so the end is
  // reached even with a frame lost to starting.
  advance(3.0f);
  EXPECT_NEAR(target_->getPosition().x, 300.0f, 1e-3);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(slide->isPlaying());
  // Further updates after the end must not fire the callback again.
  advance(1.0f);
  EXPECT_EQ(ends, 1);
  dropTree();
}

TEST_F(UiAnimationTest, AnAnimationWithoutTracksEndsAtTheFirstFrame) {
  makeTree();
  auto doc = parse(kSlide);
  auto* manager = ActionManagerEx::getInstance();
  manager->initWithDictionary("slide.json", doc, root_);
  int ends = 0;
  ActionObject* still =
      manager->playActionByName("slide.json", "still", ge::CallFunc::create([&] { ++ends; }));
  ASSERT_NE(still, nullptr);
  advance(0.2f);  // the first timer call arms it, the second ends the animation
  EXPECT_EQ(ends, 1);
  // The timer has to be gone after the end; if it went on, ends would keep growing here.
  advance(0.5f);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(still->isPlaying());
  dropTree();
}

TEST_F(UiAnimationTest, LoopingRestartsAndPauseHalts) {
  makeTree();
  auto doc = parse(kSlide);
  auto* manager = ActionManagerEx::getInstance();
  manager->initWithDictionary("slide.json", doc, root_);
  int ends = 0;
  ActionObject* again =
      manager->playActionByName("slide.json", "again", ge::CallFunc::create([&] { ++ends; }));
  // About 1.3 s of a 0.5 s loop. The check is for at least one end and not an exact count, since
  // frames spent on starting shift the moment of each restart.
  advance(1.25f);
  EXPECT_GE(ends, 1);
  EXPECT_TRUE(again->isPlaying());
  again->pause();
  // Both values are taken after pause, so the second that follows, two full loops long, would show
  // any step or callback that still got through.
  const float held = target_->getRotation();
  const int endsAtPause = ends;
  advance(1.0f);
  EXPECT_FLOAT_EQ(target_->getRotation(), held);
  EXPECT_EQ(ends, endsAtPause);
  EXPECT_FALSE(again->isPlaying());
  dropTree();
}

// Every element of the lists is an animation or a track: a null one reads every key as
// absent (an animation named "" of unit time 0; a track of tag 0 without frames).
TEST_F(UiAnimationTest, NullListElementsGiveDefaultAnimationsAndTracks) {
  makeTree();
  // Nulls stand at all three levels: animation, track and key frame. The real entries beside them
  // must still load.
  auto doc = parse(R"({"actionlist": [null, {"name": "a", "unittime": 0.1,
      "actionnodelist": [null, {"ActionTag": 7, "actionframelist": [null,
        {"frameid": 0, "positionx": 0}, {"frameid": 10, "positionx": 5}]}]}]})");
  auto* manager = ActionManagerEx::getInstance();
  manager->initWithDictionary("nulls.json", doc, root_);
  ActionObject* unnamed = manager->getActionByName("nulls.json", "");
  ASSERT_NE(unnamed, nullptr);
  EXPECT_FALSE(unnamed->getLoop());
  EXPECT_FLOAT_EQ(unnamed->getUnitTime(), 0);
  EXPECT_TRUE(unnamed->getActionNodes().empty());
  ActionObject* a = manager->getActionByName("nulls.json", "a");
  ASSERT_NE(a, nullptr);
  // The null track keeps its place at index 0, so the real track is second.
  ASSERT_EQ(a->getActionNodes().size(), 2);
  EXPECT_EQ(a->getActionNodes().at(0)->getActionTag(), 0);
  EXPECT_EQ(a->getActionNodes().at(0)->getLastFrameIndex(), 0);
  EXPECT_EQ(a->getActionNodes().at(1)->getActionTag(), 7);
  // The longest track decides: the null one ends at frame 0, the real one at frame 10, and 10 *
  // 0.1 is 1.0 s.
  EXPECT_FLOAT_EQ(a->getTotalTime(), 1.0f);
  dropTree();
}

TEST_F(UiAnimationTest, FilesAreKeyedByTheirOwnNameAndGoWithTheirTree) {
  makeTree();
  auto doc = parse(kSlide);
  auto other = parse(R"({"actionlist": [{"name": "fresh", "actionnodelist": []}]})");
  auto* manager = ActionManagerEx::getInstance();
  manager->initWithDictionary("a/ui.json", doc, root_);
  // Only the part after the last slash counts in a lookup, so even the directory c/d, which was
  // never loaded, finds the list.
  for (const char* name : {"a/ui.json", "ui.json", "c/d/ui.json"})
    EXPECT_NE(manager->getActionByName(name, "slide"), nullptr) << name;
  EXPECT_EQ(manager->getActionByName("a/ui.json", "nothing"), nullptr);
  // That last part must match in full; a shortened name finds nothing, and playing from an unknown
  // file returns null.
  EXPECT_EQ(manager->getActionByName("a/ui.jso", "slide"), nullptr);
  EXPECT_EQ(manager->playActionByName("never.json", "slide"), nullptr);

  // Another directory's file of the same name replaces the list.
  manager->initWithDictionary("b/ui.json", other, root_);
  EXPECT_EQ(manager->getActionByName("a/ui.json", "slide"), nullptr);
  EXPECT_NE(manager->getActionByName("a/ui.json", "fresh"), nullptr);
  EXPECT_NE(manager->getActionByName("ui.json", "fresh"), nullptr);

  // A running animation goes when its tree goes; nothing touches the freed widgets.
  manager->initWithDictionary("b/slide.json", doc, root_);
  manager->playActionByName("slide.json", "slide");
  advance(0.3f);
  dropTree();
  // The pool may still hold the reference from create, so the tree is really gone only after this
  // drain. The lookups that follow depend on it.
  drainPool();
  EXPECT_EQ(manager->getActionByName("b/slide.json", "slide"), nullptr);
  // This list was bound to the same root and goes with it, although none of its animations was
  // played.
  EXPECT_EQ(manager->getActionByName("ui.json", "fresh"), nullptr);
  advance(1.0f);
}

TEST_F(UiAnimationTest, PlayWhileRunningStartsOverFromTimeZero) {
  makeTree();
  auto doc = parse(kSlide);
  auto* manager = ActionManagerEx::getInstance();
  manager->initWithDictionary("slide.json", doc, root_);
  ActionObject* slide = manager->playActionByName("slide.json", "slide");
  // Two seconds put x near 200, in the second stretch of the track.
  advance(2.0f);
  EXPECT_GT(target_->getPosition().x, 150.0f);
  // Called with no stop before it. x must be back at 0 at once, before any scheduler update; had
  // the old run gone on, the next half second would end near 250, not below 60.
  slide->play();
  EXPECT_FLOAT_EQ(target_->getPosition().x, 0.0f);
  advance(0.5f);
  EXPECT_LT(target_->getPosition().x, 60.0f);
  // The animation is still running here and its tree still exists, so this covers clearing the
  // table in the middle of a run.
  manager->releaseActions();
  EXPECT_EQ(manager->getActionByName("slide.json", "slide"), nullptr);
  dropTree();
}

// A root kept alive only by its running animation goes while the table is being cleared
// or replaced; its guard comes back to the manager then.
TEST_F(UiAnimationTest, ARootEndedByItsStoppedAnimationLeavesTheTableWhole) {
  auto doc = parse(kSlide);
  auto* manager = ActionManagerEx::getInstance();
  // Two ways of stopping the animations are tried, clearing the whole table and loading a new list
  // under each name. Either can destroy a root from inside the manager's own call.
  for (bool clearAll : {true, false}) {
    SCOPED_TRACE(clearAll ? "releaseActions" : "reloading the file");
    // Three files keep other entries in the table while one root is being destroyed, so damage to
    // its neighbours would show.
    for (const char* file : {"one.json", "two.json", "three.json"}) {
      // There is no retain here, unlike in makeTree: stopping the action has to drop the last
      // reference to the root.
      auto* root = ge::ui::Layout::create();
      root->setActionTag(7);  // the root is the track's own node
      root->onEnter();
      manager->initWithDictionary(file, doc, root);
      ASSERT_NE(manager->playActionByName(file, "slide"), nullptr);
      drainPool();  // the running action holds the root now
    }
    advance(0.3f);
    if (clearAll) {
      manager->releaseActions();
    } else {
      // The replacement has no tracks, so it can be loaded without a root. Each reload stops the
      // old animation of that file and with it ends the old root.
      auto other = parse(R"({"actionlist": [{"name": "fresh", "actionnodelist": []}]})");
      for (const char* file : {"one.json", "two.json", "three.json"})
        manager->initWithDictionary(file, other, nullptr);
      for (const char* file : {"one.json", "two.json", "three.json"})
        EXPECT_NE(manager->getActionByName(file, "fresh"), nullptr) << file;
      manager->releaseActions();
    }
    EXPECT_EQ(manager->getActionByName("two.json", "slide"), nullptr);
    // Updates after the roots have gone show that no timer or action still points at them.
    advance(0.5f);
  }
}

}  // namespace
