/*
 * Runs actions on real nodes against the process-wide manager, with no recorder in between. A
 * node's runAction registers the action with that manager, and the fixture's frame advances it
 * through the action services, the way the director does. The tests follow the log of a recording
 * action while nodes enter, pause, exit or remove themselves.
 */
#include <gtest/gtest.h>

#include "ActionTestSupport.h"
#include "engine/2d/Node.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionInstant.h"
#include "engine/actions/ActionManager.h"
#include "engine/actions/ActionTransform.h"
#include "engine/actions/ActionsLink.h"
#include "engine/platform/DirectorServices.h"

using namespace ge;
using zxtest::RecordingAction;

// Nodes reaching the process-wide manager through runAction and the director's frame.
class NodeLink : public zxtest::NodeActionTest {
 protected:
  // The layer is connected after the base fixture is up and disconnected before it goes down.
  void SetUp() override {
    NodeActionTest::SetUp();
    connectActions();
  }
  void TearDown() override {
    disconnectActions();
    NodeActionTest::TearDown();
  }
  void frame(float dt) { ge::getActionServices()->updateActions(dt); }
};

TEST_F(NodeLink, RunActionOnANodeThatIsNotRunningWaitsForOnEnter) {
  Node* n = Node::create();
  n->retain();
  EXPECT_EQ(getActionManager(), n->getActionManager());
  n->runAction(RecordingAction::create("A", 1, &log));
  // Adding has already started the action, but its target is paused, so this frame delivers no
  // update.
  frame(0.5f);
  EXPECT_EQ("A:start", log.joined());
  EXPECT_EQ(1, n->getNumberOfRunningActions());
  n->onEnter();
  frame(0.5f);
  frame(0.5f);
  // The first frame after onEnter delivers 0 despite its 0.5 step; the second delivers 0.5 of the
  // one second.
  EXPECT_EQ("A:start A:0 A:0.5", log.joined());
  n->onExit();
  // The manager holds the node while it has actions; the cleanup lets it go.
  n->cleanup();
  EXPECT_EQ(0, getActionManager()->getNumberOfRunningActionsInTarget(n));
  n->release();
}

TEST_F(NodeLink, RemoveSelfWithCleanupSurvivesRemovingItsOwnActions) {
  Node* parent = Node::create();
  parent->retain();
  parent->onEnter();
  Node* child = Node::create();
  parent->addChild(child);
  RecordingAction* other = RecordingAction::create("M", 1, &log);
  child->runAction(other);
  child->runAction(RemoveSelf::create(true));
  log.clear();
  // Both actions sit on the child. M was added first and gets its time 0, then RemoveSelf takes
  // the child out and its cleanup empties the target's action list while the manager is still
  // walking it.
  frame(0.1f);
  EXPECT_EQ(0, parent->getChildrenCount());
  EXPECT_EQ("M:0", log.joined());  // removed by the cleanup, not stopped
  EXPECT_EQ(0, getActionManager()->getNumberOfRunningActionsInTarget(child));
  frame(0.1f);
  EXPECT_EQ("M:0", log.joined());
  parent->onExit();
  parent->release();
}

TEST_F(NodeLink, StopAndPauseThroughTheNode) {
  Node* n = Node::create();
  n->retain();
  n->onEnter();
  RecordingAction* a = RecordingAction::create("A", 1, &log);
  a->setTag(4);
  n->runAction(a);
  n->runAction(MoveBy::create(1, Vec2(10, 0)));
  EXPECT_EQ(a, n->getActionByTag(4));
  n->pause();
  frame(0.5f);
  EXPECT_EQ("A:start", log.joined());
  n->resume();
  frame(0.5f);
  // Only the tagged action goes. The move has received just its first frame, so it is still
  // counted.
  n->stopActionByTag(4);
  EXPECT_EQ(1, n->getNumberOfRunningActions());
  n->stopAllActions();
  EXPECT_EQ(0, n->getNumberOfRunningActions());
  n->onExit();
  n->release();
}
