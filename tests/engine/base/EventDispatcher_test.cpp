/*
 * Checks the order in which the event dispatcher calls its listeners, and what happens when
 * listeners, nodes or switches change between or during dispatches. The first part is a table:
 * each row describes a small node tree and a set of listeners, one event is sent, and the names of
 * the called listeners are compared as a single string. The second part uses a fixture with two
 * nodes, A above B, and helpers that send a key or a touch and log into a shared list. Listeners
 * work on fake nodes and scenes, so visibility, running state and cameras are set directly by the
 * tests.
 */
#include "engine/base/EventDispatcher.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/EventMouse.h"
#include "engine/base/EventTouch.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Touch.h"
#include "tests/engine/base/EventTestNode.h"

namespace {

using ge::Event;
using ge::EventDispatcher;
using ge::EventListener;
using zxtest::TestNode;
using zxtest::TestScene;

// Joins with commas and gives an empty string for no names, so a whole call order can be compared
// and printed in one check.
std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

enum class Kind { Key, Mouse, Touch };

// One node of a case's tree. A parent must be listed before its children, because the test looks
// it up among the nodes built so far.
struct NodeSpec {
  const char* name;
  const char* parent;  // "" for the scene root
  int localZ;
  float globalZ;
  bool visible;
  bool running;
};

// One listener of a case. The priority is used only when node is empty. The three flags default to
// false, so rows name them only where they matter, and claims and swallow have an effect only for
// touches.
struct ListenerSpec {
  const char* name;
  const char* node;  // "" for a fixed-priority listener
  int priority;
  bool claims = false;   // touch: onTouchBegan's answer
  bool swallow = false;  // touch: swallow claimed touches
  bool stops = false;    // stops the event
};

struct OrderCase {
  const char* what;
  Kind kind;
  std::vector<NodeSpec> nodes;
  std::vector<ListenerSpec> listeners;
  // The scene's own first camera is included, so 1 adds no camera and 2 adds one.
  int cameras;          // visible cameras in the running scene
  bool hiddenCamera;    // one more camera that is not visible
  // The listener names in call order, joined with commas. A name appears twice if the listener is
  // called twice.
  const char* expected;
};

// The table behind DispatchOrder. It is built on first use, so it is ready whenever the test
// registration below asks for its size, regardless of the order in which globals are initialised.
// Negative fixed priorities come first in ascending order, then the scene-graph listeners from
// front to back, then the positive fixed priorities: with -5, 3 and nodes A (local Z 1) and B (2)
// the order is f-5, b, a, f3.
const std::vector<OrderCase>& orderCases() {
  // Local Z is compared across the whole tree, not within each parent: a parent at 5 comes before
  // its own child at 1, although the child sits on top of it in the tree. Global Z outranks it, so
  // a node at local 9 and global -1 comes after one at local -9 and global 0. Touch and mouse
  // events visit the scene-graph listeners once for each visible camera, so two cameras give
  // "a,a,f5" with the fixed listener called once, unless a swallowed touch ends the walk early.
  // Keys ignore both cameras and visibility.
  static const std::vector<OrderCase> cases = {
      {"fixed -5 and 3 around two scene-graph listeners", Kind::Key,
       {{"A", "", 1, 0, true, true}, {"B", "", 2, 0, true, true}},
       {{"f3", "", 3}, {"a", "A", 0}, {"f-5", "", -5}, {"b", "B", 0}},
       1, false, "f-5,b,a,f3"},
      {"same for mouse events", Kind::Mouse,
       {{"A", "", 1, 0, true, true}, {"B", "", 2, 0, true, true}},
       {{"f3", "", 3}, {"a", "A", 0}, {"f-5", "", -5}, {"b", "B", 0}},
       1, false, "f-5,b,a,f3"},
      {"global Z first, then local Z across parents", Kind::Key,
       {{"P1", "", 0, 0, true, true}, {"A", "P1", 1, 0, true, true},
        {"P2", "", 0, 0, true, true}, {"B", "P2", 2, 0, true, true},
        {"C", "P1", -3, 1, true, true}},
       {{"a", "A", 0}, {"b", "B", 0}, {"c", "C", 0}},
       1, false, "c,b,a"},
      {"parent local 5 before its child local 1", Kind::Key,
       {{"P", "", 5, 0, true, true}, {"K", "P", 1, 0, true, true}},
       {{"k", "K", 0}, {"p", "P", 0}},
       1, false, "p,k"},
      {"negative global Z after everything at 0", Kind::Key,
       {{"A", "", 9, -1, true, true}, {"B", "", -9, 0, true, true}},
       {{"a", "A", 0}, {"b", "B", 0}},
       1, false, "b,a"},
      {"swallowing claim keeps the touch from the lower listener", Kind::Touch,
       {{"L", "", 1, 0, true, true}, {"U", "", 2, 0, true, true}},
       {{"l", "L", 0, true}, {"u", "U", 0, true, true}},
       1, false, "u"},
      {"swallowing listener that declines passes the touch on", Kind::Touch,
       {{"L", "", 1, 0, true, true}, {"U", "", 2, 0, true, true}},
       {{"l", "L", 0, true}, {"u", "U", 0, false, true}},
       1, false, "u,l"},
      {"claim without swallowing shares the touch", Kind::Touch,
       {{"L", "", 1, 0, true, true}, {"U", "", 2, 0, true, true}},
       {{"l", "L", 0, true}, {"u", "U", 0, true, false}},
       1, false, "u,l"},
      {"swallowing fixed listener before scene-graph ones", Kind::Touch,
       {{"A", "", 1, 0, true, true}},
       {{"a", "A", 0, true}, {"f-1", "", -1, true, true}},
       1, false, "f-1"},
      {"hidden node gets no touch", Kind::Touch,
       {{"A", "", 1, 0, false, true}, {"B", "", 0, 0, true, true}},
       {{"a", "A", 0, true}, {"b", "B", 0, true}},
       1, false, "b"},
      {"hidden node gets no mouse event", Kind::Mouse,
       {{"A", "", 1, 0, false, true}, {"B", "", 0, 0, true, true}},
       {{"a", "A", 0}, {"b", "B", 0}},
       1, false, "b"},
      {"hidden node still gets keys", Kind::Key,
       {{"A", "", 1, 0, false, true}, {"B", "", 0, 0, true, true}},
       {{"a", "A", 0}, {"b", "B", 0}},
       1, false, "a,b"},
      {"two cameras offer a shared touch twice", Kind::Touch,
       {{"A", "", 1, 0, true, true}},
       {{"a", "A", 0, true}, {"f5", "", 5, true}},
       2, false, "a,a,f5"},
      {"two cameras offer a mouse event twice", Kind::Mouse,
       {{"A", "", 1, 0, true, true}},
       {{"a", "A", 0}},
       2, false, "a,a"},
      {"a swallowed touch ends the camera walk", Kind::Touch,
       {{"A", "", 1, 0, true, true}},
       {{"a", "A", 0, true, true}, {"f5", "", 5, true}},
       2, false, "a"},
      {"an invisible camera offers nothing", Kind::Touch,
       {{"A", "", 1, 0, true, true}},
       {{"a", "A", 0, true}},
       1, true, "a"},
      {"keys visit scene-graph listeners once whatever the cameras", Kind::Key,
       {{"A", "", 1, 0, true, true}},
       {{"a", "A", 0}},
       2, false, "a"},
      {"node outside the running scene is paused", Kind::Key,
       {{"A", "", 1, 0, true, false}, {"B", "", 0, 0, true, true}},
       {{"a", "A", 0}, {"b", "B", 0}},
       1, false, "b"},
      {"stopping the event ends the walk", Kind::Key,
       {{"A", "", 1, 0, true, true}},
       {{"f-5", "", -5, false, false, true}, {"a", "A", 0}, {"f3", "", 3}},
       1, false, "f-5"},
      {"stopping a touch ends the delivery", Kind::Touch,
       {{"A", "", 1, 0, true, true}, {"B", "", 0, 0, true, true}},
       {{"a", "A", 0, false, false, true}, {"b", "B", 0, true}},
       1, false, "a"},
  };
  return cases;
}

// The parameter is an index into orderCases(), and the row's description is added to failure
// messages through SCOPED_TRACE.
class DispatchOrder : public ::testing::TestWithParam<size_t> {};

// Builds the row's tree, registers its listeners in the listed order, sends one event of the row's
// kind and compares the recorded names. Rows list their listeners out of call order where they
// can, so that filing order alone would not pass.
TEST_P(DispatchOrder, ListenersAreCalledInPriorityOrder) {
  const OrderCase& c = orderCases()[GetParam()];
  SCOPED_TRACE(c.what);

  TestScene scene;
  std::vector<std::unique_ptr<TestNode>> cameraNodes;
  // The count starts at 1 because the scene already has its first camera.
  for (int i = 1; i < c.cameras; ++i) {
    cameraNodes.push_back(std::make_unique<TestNode>("camera"));
    scene.cameras.push_back(cameraNodes.back().get());
  }
  if (c.hiddenCamera) {
    cameraNodes.push_back(std::make_unique<TestNode>("hidden camera"));
    cameraNodes.back()->visible_ = false;
    // The hidden camera goes to the front of the list, so it would be the first to offer the event
    // if its visibility were ignored.
    scene.cameras.insert(scene.cameras.begin(), cameraNodes.back().get());
  }

  std::map<std::string, std::unique_ptr<TestNode>> nodes;
  for (const NodeSpec& n : c.nodes) {
    auto node = std::make_unique<TestNode>(n.name, n.localZ, n.globalZ);
    node->visible_ = n.visible;
    node->running_ = n.running;
    // The lookup throws for an unknown name, so a row with a misspelt or later-listed parent fails
    // at once and does not build a wrong tree.
    TestNode* parent = std::string(n.parent).empty() ? &scene.root : nodes.at(n.parent).get();
    // The tree stores the node's address. Moving the unique_ptr into the map afterwards doesn't
    // move the node, so that address stays valid.
    parent->add(node.get());
    nodes[n.name] = std::move(node);
  }

  auto* dispatcher = new EventDispatcher();
  dispatcher->setEnabled(true);
  // The dispatcher gets a function, not a scene, so it can ask for the current scene whenever it
  // needs one.
  dispatcher->setRunningSceneSource([&scene] { return &scene; });

  std::vector<std::string> calls;
  for (const ListenerSpec& s : c.listeners) {
    // The callbacks run after this loop has finished, so they capture the name and flags by value.
    // Only calls, which outlives the loop, is captured by reference.
    const std::string name = s.name;
    const bool stops = s.stops;
    EventListener* listener = nullptr;
    if (c.kind == Kind::Key) {
      auto* l = ge::EventListenerKeyboard::create();
      l->onKeyPressed = [&calls, name, stops](ge::EventKeyboard::KeyCode, Event* e) {
        calls.push_back(name);
        if (stops) e->stopPropagation();
      };
      listener = l;
    } else if (c.kind == Kind::Mouse) {
      auto* l = ge::EventListenerMouse::create();
      l->onMouseDown = [&calls, name, stops](Event* e) {
        calls.push_back(name);
        if (stops) e->stopPropagation();
      };
      listener = l;
    } else {
      auto* l = ge::EventListenerTouchOneByOne::create();
      // The answer of onTouchBegan decides whether the listener claims the touch. Swallowing is a
      // separate setting and has an effect only together with a claim, so a swallowing listener
      // that answers false lets the touch pass.
      const bool claims = s.claims;
      l->onTouchBegan = [&calls, name, stops, claims](ge::Touch*, Event* e) {
        calls.push_back(name);
        if (stops) e->stopPropagation();
        return claims;
      };
      l->setSwallowTouches(s.swallow);
      listener = l;
    }
    // An empty node name selects a fixed priority. Otherwise the listener follows its node's place
    // in the scene.
    if (std::string(s.node).empty())
      dispatcher->addEventListenerWithFixedPriority(listener, s.priority);
    else
      dispatcher->addEventListenerWithSceneGraphPriority(listener, nodes.at(s.node).get());
  }

  if (c.kind == Kind::Key) {
    ge::EventKeyboard key(ge::EventKeyboard::KeyCode::KEY_A, true);
    dispatcher->dispatchEvent(&key);
  } else if (c.kind == Kind::Mouse) {
    ge::EventMouse mouse(ge::EventMouse::MouseEventType::MOUSE_DOWN);
    dispatcher->dispatchEvent(&mouse);
  } else {
    // The touch starts with the test's reference, which is given back after the dispatch.
    ge::Touch* touch = new ge::Touch();
    touch->setTouchInfo(0, 10, 10);
    ge::EventTouch began;
    began.setEventCode(ge::EventTouch::EventCode::BEGAN);
    began.setTouches({touch});
    dispatcher->dispatchEvent(&began);
    touch->release();
  }
  EXPECT_EQ(c.expected, join(calls));
  EXPECT_EQ(nullptr, scene.visiting) << "the visiting camera is cleared";
  dispatcher->release();
}

// The range leaves out its upper end, so the indexes run from 0 to size - 1 and a new row is
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, DispatchOrder, ::testing::Range<size_t>(0, orderCases().size()));

// ---- re-entry, removal, claims and switches

class Dispatcher : public ::testing::Test {
 protected:
  // A gets local Z 2 and B gets 1, so A's listeners are called before B's unless a test changes
  // the values.
  void SetUp() override {
    dispatcher_ = new EventDispatcher();
    dispatcher_->setEnabled(true);
    dispatcher_->setRunningSceneSource([this] { return &scene_; });
    a_.localZ_ = 2;
    b_.localZ_ = 1;
    scene_.root.add(&a_);
    scene_.root.add(&b_);
  }
  // Releasing the dispatcher comes first, then the main pool is emptied, so that autoreleased
  // listeners left over from one test don't pile up into the next.
  void TearDown() override {
    dispatcher_->release();
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }

  // Sends one key press, so only onKeyPressed is triggered, never the release callback.
  void key() {
    ge::EventKeyboard e(ge::EventKeyboard::KeyCode::KEY_SPACE, true);
    dispatcher_->dispatchEvent(&e);
  }
  // Sends an event with a single touch. Tests pass the same Touch object for all phases of one
  // touch, so that the end can be matched to the listener that claimed the beginning.
  void touch(ge::EventTouch::EventCode code, ge::Touch* t) {
    ge::EventTouch e;
    e.setEventCode(code);
    e.setTouches({t});
    dispatcher_->dispatchEvent(&e);
  }
  // Creates a listener that logs its name. The caller still has to register it.
  ge::EventListenerKeyboard* keyListener(const std::string& name) {
    auto* l = ge::EventListenerKeyboard::create();
    l->onKeyPressed = [this, name](ge::EventKeyboard::KeyCode, Event*) { calls_.push_back(name); };
    return l;
  }
  // Creates a touch listener that claims every touch offered to it and logs the beginning, end and
  // cancellation. Moves are not logged, so a test can't see them in calls_.
  ge::EventListenerTouchOneByOne* button(const std::string& name, bool swallow) {
    auto* l = ge::EventListenerTouchOneByOne::create();
    l->onTouchBegan = [this, name](ge::Touch*, Event*) {
      calls_.push_back(name + ".began");
      return true;
    };
    l->onTouchEnded = [this, name](ge::Touch*, Event*) { calls_.push_back(name + ".ended"); };
    l->onTouchCancelled = [this, name](ge::Touch*, Event* e) {
      calls_.push_back(name + ".cancelled");
      // A cancelled callback must see the code CANCELLED even if the event that led to it was sent
      // with another code, such as ENDED.
      EXPECT_EQ(ge::EventTouch::EventCode::CANCELLED,
                static_cast<ge::EventTouch*>(e)->getEventCode());
    };
    l->setSwallowTouches(swallow);
    return l;
  }

  EventDispatcher* dispatcher_ = nullptr;
  TestScene scene_;
  TestNode a_{"A"};
  TestNode b_{"B"};
  std::vector<std::string> calls_;
};

// A listener added by a callback is registered at once but left out of the event being delivered.
// Otherwise late, at priority 2, would be called in the same walk, right after first at priority
// 1.
TEST_F(Dispatcher, ListenerAddedDuringDispatchWaitsForTheNextEvent) {
  auto* late = keyListener("late");
  auto* first = ge::EventListenerKeyboard::create();
  first->onKeyPressed = [&](ge::EventKeyboard::KeyCode, Event*) {
    calls_.push_back("first");
    // The callback runs for both key events, and the check keeps it from adding late a second
    // time.
    if (!late->isRegistered()) dispatcher_->addEventListenerWithFixedPriority(late, 2);
  };
  dispatcher_->addEventListenerWithFixedPriority(first, 1);
  key();
  EXPECT_EQ("first", join(calls_));
  EXPECT_TRUE(late->isRegistered());
  calls_.clear();
  key();
  EXPECT_EQ("first,late", join(calls_));
}

// Removing a listener inside a callback marks it at once but delays the release, since the walk
// over the list is still going on. The count is therefore unchanged inside the callback and one
// lower after the dispatch.
TEST_F(Dispatcher, ListenerRemovedDuringDispatchIsNotCalledAndReleasedAtTheEnd) {
  auto* victim = keyListener("victim");
  // The extra reference keeps the listener alive for the checks after the dispatcher has dropped
  // its own. It is given back on the last line.
  victim->retain();
  auto* first = ge::EventListenerKeyboard::create();
  unsigned int countInside = 0;
  first->onKeyPressed = [&](ge::EventKeyboard::KeyCode, Event*) {
    calls_.push_back("first");
    dispatcher_->removeEventListener(victim);
    countInside = victim->getReferenceCount();
  };
  dispatcher_->addEventListenerWithFixedPriority(first, 1);
  dispatcher_->addEventListenerWithFixedPriority(victim, 2);
  const unsigned int before = victim->getReferenceCount();
  key();
  EXPECT_EQ("first", join(calls_));
  EXPECT_EQ(before, countInside) << "still held by the dispatcher during the dispatch";
  EXPECT_EQ(before - 1, victim->getReferenceCount()) << "dropped by the outermost dispatch";
  EXPECT_FALSE(victim->isRegistered());
  victim->release();
}

// A listener removed and added again within one dispatch must not end up with two entries, the old
// one waiting for removal and a new one.
TEST_F(Dispatcher, RemovedAndReAddedDuringDispatchIsFiledOnce) {
  auto* victim = keyListener("victim");
  auto* first = ge::EventListenerKeyboard::create();
  bool done = false;
  first->onKeyPressed = [&](ge::EventKeyboard::KeyCode, Event*) {
    // The swap happens only during the first key. After that this callback does nothing, so the
    // second key shows just what victim does.
    if (done) return;
    done = true;
    dispatcher_->removeEventListener(victim);
    dispatcher_->addEventListenerWithFixedPriority(victim, 2);
  };
  dispatcher_->addEventListenerWithFixedPriority(first, 1);
  dispatcher_->addEventListenerWithFixedPriority(victim, 2);
  key();
  // Victim was added again during this dispatch, so like any new listener it waits for the next
  // event.
  EXPECT_TRUE(calls_.empty());
  key();
  EXPECT_EQ("victim", join(calls_)) << "one slot, one call";
  // The two entries are first and victim.
  EXPECT_EQ(2u, dispatcher_->getListeners(ge::EventListenerKeyboard::LISTENER_ID)->size());
}

// The removal happens while the custom event is being delivered, and the nested key event runs
// before that delivery ends. Victim must be skipped there, although it has not been cleaned out
// yet.
TEST_F(Dispatcher, NestedDispatchCleansUpOnlyAtTheOutermostEnd) {
  auto* victim = keyListener("victim");
  auto* outer = ge::EventListenerCustom::create("outer", [&](ge::EventCustom*) {
    dispatcher_->removeEventListener(victim);
    key();  // nested: victim must not be called, nor dropped yet
  });
  dispatcher_->addEventListenerWithFixedPriority(outer, 1);
  dispatcher_->addEventListenerWithFixedPriority(victim, 1);
  dispatcher_->dispatchCustomEvent("outer");
  EXPECT_TRUE(calls_.empty());
  // The key id is cleaned by its own next outermost dispatch.
  key();
  // When the last listener of an id is gone, its list goes too, so the result is null and not an
  // empty list.
  EXPECT_EQ(nullptr, dispatcher_->getListeners(ge::EventListenerKeyboard::LISTENER_ID));
}

// A listener attached to a node that is not running stays paused. Once the node runs, the resume
// call for that node lets events through.
TEST_F(Dispatcher, SceneGraphListenerWaitsUntilItsNodeRuns) {
  a_.running_ = false;
  dispatcher_->addEventListenerWithSceneGraphPriority(keyListener("a"), &a_);
  key();
  EXPECT_TRUE(calls_.empty());
  a_.running_ = true;
  dispatcher_->resumeEventListenersForTarget(&a_);
  key();
  EXPECT_EQ("a", join(calls_));
}

// A tree entering resumes each of its nodes in turn, top down: each resume marks its own
// node for the next sort and leaves the subtree below to the nodes' own resumes (marking it
// from every node walked a chain of n nodes n times over). The listeners still sort.
TEST_F(Dispatcher, EnteringTreeResumesEachNodeWithoutWalkingItsSubtree) {
  // Counts how often the dispatcher reads a child of this node, which shows whether a subtree was
  // walked.
  struct CountingNode : zxtest::TestNode {
    using TestNode::TestNode;
    // The overridden getter is const, so the counter has to be mutable.
    mutable int childReads = 0;
    ge::EventNode* getEventChild(std::size_t i) const override {
      ++childReads;
      return TestNode::getEventChild(i);
    }
  };
  std::vector<std::unique_ptr<CountingNode>> chain;
  zxtest::TestNode* parent = &a_;
  // Builds a single line of 40 nodes below A, each the only child of the one before it, and none
  // of them running yet.
  for (int i = 0; i < 40; ++i) {
    chain.push_back(std::make_unique<CountingNode>("c" + std::to_string(i)));
    chain.back()->running_ = false;
    parent->add(chain.back().get());
    parent = chain.back().get();
  }
  dispatcher_->addEventListenerWithSceneGraphPriority(keyListener("mid"), chain[10].get());
  dispatcher_->addEventListenerWithSceneGraphPriority(keyListener("deep"), chain[39].get());
  key();
  EXPECT_TRUE(calls_.empty()) << "not running yet";
  for (auto& node : chain) node->childReads = 0;  // the dispatch's own walk
  // Wakes the nodes from the top down, as a tree entering the scene would. No child may be read in
  // this loop, because the sort is left to the next dispatch.
  for (auto& node : chain) {
    node->running_ = true;
    dispatcher_->resumeEventListenersForTarget(node.get());
  }
  int reads = 0;
  for (auto& node : chain) reads += node->childReads;
  EXPECT_EQ(0, reads);
  key();
  // Both nodes were made with the same default Z values, so the place in the tree decides: node 39
  // lies below node 10 in the chain and is visited after it.
  EXPECT_EQ("deep,mid", join(calls_)) << "drawn later, called first";
}

// B moves from local Z 1 to 3 and passes A at 2. Changing the value alone is not a signal to the
// dispatcher, so setDirtyForNode() tells it that the order needs another look at the next event.
TEST_F(Dispatcher, ZOrderChangeResortsAtTheNextDispatch) {
  dispatcher_->addEventListenerWithSceneGraphPriority(keyListener("a"), &a_);
  dispatcher_->addEventListenerWithSceneGraphPriority(keyListener("b"), &b_);
  key();
  EXPECT_EQ("a,b", join(calls_));
  calls_.clear();
  b_.localZ_ = 3;
  dispatcher_->setDirtyForNode(&b_);
  key();
  EXPECT_EQ("b,a", join(calls_));
}

// Without a running scene there is no tree to sort by, so the listeners are called in the order
// they were added. The pending sort must not be lost: the first key after the scene appears gives
// A (local Z 2) before B (1).
TEST_F(Dispatcher, SortWaitsForARunningScene) {
  bool haveScene = false;
  dispatcher_->setRunningSceneSource([&]() -> ge::EventScene* { return haveScene ? &scene_ : nullptr; });
  dispatcher_->addEventListenerWithSceneGraphPriority(keyListener("b"), &b_);
  dispatcher_->addEventListenerWithSceneGraphPriority(keyListener("a"), &a_);
  key();
  EXPECT_EQ("b,a", join(calls_)) << "filing order until a scene runs";
  calls_.clear();
  haveScene = true;
  key();
  EXPECT_EQ("a,b", join(calls_));
}

// A listener whose touch takes a lower node out of the tree (a box that closes on a touch
// outside it): the node left no longer claims the touch, the one under it gets it.
TEST_F(Dispatcher, TouchSkipsANodeTakenOutOfTheTreeByAnEarlierListener) {
  TestNode c{"C"};
  // C lies at local Z 0, under B at 1 and A at 2, so the touch would be offered to A, then B, then
  // C.
  c.localZ_ = 0;
  scene_.root.add(&c);
  auto* closer = ge::EventListenerTouchOneByOne::create();
  closer->onTouchBegan = [&](ge::Touch*, Event*) {
    calls_.push_back("a.began");
    // Takes B out the way a closing node would, while the touch is still being offered. Returning
    // false then passes the touch on. B would swallow it if it were still asked, and C would get
    // nothing.
    b_.running_ = false;
    dispatcher_->pauseEventListenersForTarget(&b_);
    return false;
  };
  dispatcher_->addEventListenerWithSceneGraphPriority(closer, &a_);
  dispatcher_->addEventListenerWithSceneGraphPriority(button("b", true), &b_);
  dispatcher_->addEventListenerWithSceneGraphPriority(button("c", true), &c);
  auto* t = new ge::Touch();
  t->setTouchInfo(0, 1, 1);
  touch(ge::EventTouch::EventCode::BEGAN, t);
  // C claimed the touch when it began, so the end goes to C alone.
  touch(ge::EventTouch::EventCode::ENDED, t);
  EXPECT_EQ("a.began,c.began,c.ended", join(calls_));
  t->release();
}

// The button on A claims and swallows both touches, which leaves the all-at-once listener with an
// empty set, and an empty set must not lead to a call at all.
TEST_F(Dispatcher, SwallowedTouchNeverReachesAllAtOnceListeners) {
  std::vector<size_t> seen;
  auto* all = ge::EventListenerTouchAllAtOnce::create();
  all->onTouchesBegan = [&](const std::vector<ge::Touch*>& t, Event*) { seen.push_back(t.size()); };
  dispatcher_->addEventListenerWithFixedPriority(all, 1);
  dispatcher_->addEventListenerWithSceneGraphPriority(button("a", true), &a_);
  auto* t1 = new ge::Touch();
  auto* t2 = new ge::Touch();
  t1->setTouchInfo(0, 1, 1);
  t2->setTouchInfo(1, 2, 2);
  ge::EventTouch e;
  e.setEventCode(ge::EventTouch::EventCode::BEGAN);
  e.setTouches({t1, t2});
  dispatcher_->dispatchEvent(&e);
  EXPECT_TRUE(seen.empty()) << "every touch was swallowed";

  dispatcher_->removeEventListenersForTarget(&a_);
  // The same event is sent again with the button gone, so now both touches arrive together in one
  // call.
  dispatcher_->dispatchEvent(&e);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(2u, seen[0]) << "alone, all-at-once listeners get every touch";
  t1->release();
  t2->release();
}

// The end of a touch goes only to the listener that claimed it. Once that listener is removed,
// nobody gets the end, and it must not be delivered to the removed one.
TEST_F(Dispatcher, TouchClaimedByARemovedListenerEndsNowhere) {
  auto* l = button("a", false);
  dispatcher_->addEventListenerWithSceneGraphPriority(l, &a_);
  auto* t = new ge::Touch();
  t->setTouchInfo(0, 1, 1);
  touch(ge::EventTouch::EventCode::BEGAN, t);
  dispatcher_->removeEventListener(l);
  touch(ge::EventTouch::EventCode::ENDED, t);
  EXPECT_EQ("a.began", join(calls_));
  t->release();
}

// A touch in progress when touches are switched off can't end normally, but its claimer must still
// learn that it is over. A gets a cancellation in place of the end, the move is dropped, and B
// hears nothing because A swallowed the touch and B never claimed it.
TEST_F(Dispatcher, TouchEndingWhileTouchesAreOffIsCancelledForItsClaimer) {
  auto* pressed = button("a", true);
  auto* other = button("b", false);
  dispatcher_->addEventListenerWithSceneGraphPriority(pressed, &a_);
  dispatcher_->addEventListenerWithSceneGraphPriority(other, &b_);
  auto* t = new ge::Touch();
  t->setTouchInfo(0, 1, 1);
  touch(ge::EventTouch::EventCode::BEGAN, t);
  EXPECT_EQ("a.began", join(calls_));
  calls_.clear();

  dispatcher_->setTouchDispatchEnabled(false);  // a scene change was requested
  touch(ge::EventTouch::EventCode::MOVED, t);
  touch(ge::EventTouch::EventCode::ENDED, t);
  key();  // other events still flow
  dispatcher_->setTouchDispatchEnabled(true);

  EXPECT_EQ("a.cancelled", join(calls_));
  // The claim has to be forgotten here, since the touch is released on the next line and the
  // listener would otherwise keep a pointer to it.
  EXPECT_TRUE(pressed->getClaimedTouches().empty()) << "no dangling touch";
  t->release();

  auto* next = new ge::Touch();
  // The new touch uses the same id 0, which must not be mixed up with the cancelled one.
  next->setTouchInfo(0, 1, 1);
  calls_.clear();
  touch(ge::EventTouch::EventCode::BEGAN, next);
  EXPECT_EQ("a.began", join(calls_)) << "touches flow again after the switch";
  next->release();
}

// A disabled dispatcher drops the event and must leave its pending work alone. B is raised to 9
// and marked just before the switch, and the first key after enabling has to use the new order.
TEST_F(Dispatcher, DisabledDispatcherChangesNothing) {
  dispatcher_->addEventListenerWithSceneGraphPriority(keyListener("a"), &a_);
  dispatcher_->addEventListenerWithSceneGraphPriority(keyListener("b"), &b_);
  key();
  calls_.clear();
  b_.localZ_ = 9;
  dispatcher_->setDirtyForNode(&b_);
  dispatcher_->setEnabled(false);
  key();
  EXPECT_TRUE(calls_.empty());
  dispatcher_->setEnabled(true);
  key();
  EXPECT_EQ("b,a", join(calls_)) << "the dirty node survived the disabled dispatch";
}

// Walks through the refusals one after the other: each refused listener stays unregistered, and
// the same listener k is then registered properly to show that a refusal does it no harm.
TEST_F(Dispatcher, RegistrationRulesAndRemovalByTypeAndId) {
  auto* onlyEnded = ge::EventListenerTouchOneByOne::create();
  onlyEnded->onTouchEnded = [](ge::Touch*, Event*) {};
  dispatcher_->addEventListenerWithFixedPriority(onlyEnded, 1);
  EXPECT_FALSE(onlyEnded->isRegistered()) << "not available without onTouchBegan";

  auto* k = keyListener("k");
  dispatcher_->addEventListenerWithFixedPriority(k, 0);
  EXPECT_FALSE(k->isRegistered()) << "priority 0 is refused";
  dispatcher_->addEventListenerWithSceneGraphPriority(k, nullptr);
  EXPECT_FALSE(k->isRegistered()) << "a null node is refused";
  dispatcher_->addEventListenerWithFixedPriority(k, 1);
  // A listener that is already registered is not added again, so the list keeps a single entry.
  dispatcher_->addEventListenerWithFixedPriority(k, 2);
  EXPECT_EQ(1u, dispatcher_->getListeners(ge::EventListenerKeyboard::LISTENER_ID)->size());

  EventListener* empty = dispatcher_->addCustomEventListener("x", nullptr);
  // The listener object is returned even though it was not registered, so a non-null result is no
  // proof of registration.
  ASSERT_NE(nullptr, empty);
  EXPECT_FALSE(empty->isRegistered()) << "an empty callback is not available";
  dispatcher_->addCustomEventListener("event_come_to_foreground", [](ge::EventCustom*) {});
  dispatcher_->addCustomEventListener("mine", [](ge::EventCustom*) {});
  // Custom listeners are filed under their own names, so removal by the type CUSTOM doesn't touch
  // them.
  dispatcher_->removeEventListenersForType(EventListener::Type::CUSTOM);
  EXPECT_TRUE(dispatcher_->hasEventListener("mine"));
  // Everything goes except the listener for the return to the foreground, which outlives even a
  // full removal.
  dispatcher_->removeAllEventListeners();
  EXPECT_FALSE(dispatcher_->hasEventListener("mine"));
  EXPECT_FALSE(dispatcher_->hasEventListener(ge::EventListenerKeyboard::LISTENER_ID));
  EXPECT_TRUE(dispatcher_->hasEventListener("event_come_to_foreground"));
}

// Moving y from 2 to -1 takes it across the scene-graph listeners as well: it was last and becomes
// first, while x at 1 stays behind a.
TEST_F(Dispatcher, SetPriorityReordersFixedListeners) {
  auto* x = keyListener("x");
  auto* y = keyListener("y");
  dispatcher_->addEventListenerWithFixedPriority(x, 1);
  dispatcher_->addEventListenerWithFixedPriority(y, 2);
  dispatcher_->addEventListenerWithSceneGraphPriority(keyListener("a"), &a_);
  dispatcher_->setPriority(y, -1);
  key();
  EXPECT_EQ("y,a,x", join(calls_));
}

// The user data is passed as a bare pointer, so the callback must see the address of payload
// itself.
TEST_F(Dispatcher, CustomEventCarriesNameAndUserData) {
  int payload = 7;
  void* seen = nullptr;
  EventListener* l = dispatcher_->addCustomEventListener("director_after_draw", [&](ge::EventCustom* e) {
    EXPECT_EQ("director_after_draw", e->getEventName());
    seen = e->getUserData();
  });
  ASSERT_NE(nullptr, l);
  dispatcher_->dispatchCustomEvent("director_after_draw", &payload);
  EXPECT_EQ(&payload, seen);
}

// One mouse event has one previous point for all listeners, taken from the first one called. The
// first event gives one entry and the second gives two, three in total, and both later entries
// must be (5, 5).
TEST_F(Dispatcher, MouseListenersShareThePreviousPointOfTheFirst) {
  std::vector<ge::Vec2> previous;
  auto mouseListener = [&]() {
    auto* l = ge::EventListenerMouse::create();
    l->onMouseMove = [&](Event* e) {
      previous.push_back(static_cast<ge::EventMouse*>(e)->getPreviousLocationInView());
    };
    return l;
  };
  auto* first = mouseListener();
  auto* second = mouseListener();
  dispatcher_->addEventListenerWithFixedPriority(first, 1);
  ge::EventMouse m1(ge::EventMouse::MouseEventType::MOUSE_MOVE);
  m1.setCursorPosition(5, 5);
  dispatcher_->dispatchEvent(&m1);  // first now remembers (5, 5)
  dispatcher_->addEventListenerWithFixedPriority(second, 2);
  ge::EventMouse m2(ge::EventMouse::MouseEventType::MOUSE_MOVE);
  m2.setCursorPosition(9, 9);
  dispatcher_->dispatchEvent(&m2);
  ASSERT_EQ(3u, previous.size());
  EXPECT_EQ(ge::Vec2(5, 5), previous[1]);
  EXPECT_EQ(ge::Vec2(5, 5), previous[2]) << "not the second listener's own (0, 0)";
}

// A clone takes over what its source holds from earlier events: a one-by-one listener's
// claimed touches (so it gets the end of a touch its source claimed) and a mouse listener's
// last location (so the first event it sees has the source's previous point).
TEST_F(Dispatcher, ClonesCarryClaimedTouchesAndTheLastMouseLocation) {
  auto* source = button("src", false);
  dispatcher_->addEventListenerWithFixedPriority(source, 1);
  auto* t = new ge::Touch();
  t->setTouchInfo(0, 1, 1);
  touch(ge::EventTouch::EventCode::BEGAN, t);
  // The copy is made between the beginning and the end of the touch, while the source still holds
  // its claim.
  auto* copy = source->clone();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(source->getClaimedTouches(), copy->getClaimedTouches());
  EXPECT_FALSE(copy->isRegistered());
  // With the source gone, only the copy can log the end. The callbacks are copied too, which is
  // why the entry still reads "src".
  dispatcher_->removeEventListener(source);
  dispatcher_->addEventListenerWithFixedPriority(copy, 1);
  calls_.clear();
  touch(ge::EventTouch::EventCode::ENDED, t);
  EXPECT_EQ("src.ended", join(calls_)) << "the clone ends the touch its source claimed";
  EXPECT_TRUE(copy->getClaimedTouches().empty());
  t->release();

  std::vector<ge::Vec2> previous;
  auto* mouse = ge::EventListenerMouse::create();
  mouse->onMouseMove = [&](Event* e) {
    previous.push_back(static_cast<ge::EventMouse*>(e)->getPreviousLocationInView());
  };
  dispatcher_->addEventListenerWithFixedPriority(mouse, 1);
  ge::EventMouse m1(ge::EventMouse::MouseEventType::MOUSE_MOVE);
  m1.setCursorPosition(5, 5);
  dispatcher_->dispatchEvent(&m1);
  auto* mouseCopy = mouse->clone();
  // The copy never saw the first move, so a previous point of (5, 5) can only come from its
  // source.
  dispatcher_->removeEventListener(mouse);
  dispatcher_->addEventListenerWithFixedPriority(mouseCopy, 1);
  ge::EventMouse m2(ge::EventMouse::MouseEventType::MOUSE_MOVE);
  m2.setCursorPosition(9, 9);
  dispatcher_->dispatchEvent(&m2);
  ASSERT_EQ(2u, previous.size());
  EXPECT_EQ(ge::Vec2(5, 5), previous[1]) << "the clone starts from its source's last location";
}

}  // namespace
