/*
 * Checks how the action manager steps, adds and removes actions, above all when the set changes in
 * the middle of a pass. Recording actions write their start, update and stop calls to a shared
 * log, and the tests compare that log as one string, so both the values and the order of calls
 * count. An action starts when it is added, its first step reports progress 0 whatever the frame
 * time, and later steps report elapsed time over duration. Actions of one node are stepped in the
 * order they were added.
 */
#include "engine/actions/ActionManager.h"

#include <gtest/gtest.h>

#include "ActionTestSupport.h"
#include "engine/2d/Node.h"
#include "engine/actions/ActionAppearance.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionsLink.h"
#include "engine/actions/CallFunc.h"
#include "engine/platform/DirectorServices.h"

using namespace ge;
using zxtest::RecordingAction;

// Adds nothing to its base, which supplies the manager, the log, node() and frames(); the separate
// name groups these tests.
class ActionManagerPass : public zxtest::NodeActionTest {};

TEST_F(ActionManagerPass, CallbackStoppingAllActionsOfItsNode) {
  Node* a = node();
  Node* b = node();
  RecordingAction* first = RecordingAction::create("A", 1, &log);
  RecordingAction* last = RecordingAction::create("C", 1, &log);
  manager->addAction(first, a, false);
  manager->addAction(CallFuncN::create([this](Node* n) { manager->removeAllActionsFromTarget(n); }), a, false);
  manager->addAction(last, a, false);
  manager->addAction(RecordingAction::create("D", 1, &log), b, false);
  // Taken after the add, so it includes the manager's reference, and the check for one less below
  // shows that the manager let go of it.
  unsigned int before = first->getReferenceCount();
  // Drops the start entries, leaving just what the pass itself writes.
  log.clear();
  frames(1, 0.1f);
  // C is not stepped any more; nothing is stopped; the other node goes on.
  EXPECT_EQ("A:0 D:0", log.joined());
  EXPECT_EQ(0, manager->getNumberOfRunningActionsInTarget(a));
  EXPECT_EQ(1, manager->getNumberOfRunningActionsInTarget(b));
  EXPECT_EQ(before - 1, first->getReferenceCount());
  frames(1, 0.1f);
  EXPECT_EQ("A:0 D:0 D:0.1", log.joined());
  // The node's element is gone: a new action starts a fresh, unpaused one.
  manager->addAction(RecordingAction::create("E", 1, &log), a, false);
  frames(1, 0.1f);
  // E is logged after D because its node joined the table anew, behind the other one. D has taken
  // three counted steps of 0.1 or less: 0, 0.1 and 0.2.
  EXPECT_EQ("A:0 D:0 D:0.1 E:start D:0.2 E:0", log.joined());
}

TEST_F(ActionManagerPass, NodeGivenAnActionDuringThePassIsSteppedInIt) {
  Node* a = node();
  Node* fresh = node();
  manager->addAction(CallFunc::create([this, fresh] {
                       manager->addAction(RecordingAction::create("B", 1, &log), fresh, false);
                     }),
                     a, false);
  log.clear();
  frames(1, 0.5f);
  EXPECT_EQ("B:start B:0", log.joined());  // appended to the table and stepped, delta dropped
  // From the second frame on the time counts: 0.5 of a duration of 1 gives 0.5.
  frames(1, 0.5f);
  EXPECT_EQ("B:start B:0 B:0.5", log.joined());
}

TEST_F(ActionManagerPass, RemovingAnEarlierActionSkipsNothing) {
  Node* a = node();
  RecordingAction* first = RecordingAction::create("A", 1, &log);
  RecordingAction* third = RecordingAction::create("C", 1, &log);
  // The callback runs in each frame, and this flag limits the removal to the first.
  bool removed = false;
  manager->addAction(first, a, false);
  manager->addAction(ActionFloat::create(1, 0, 1,
                                         [&](float) {
                                           if (removed) return;
                                           removed = true;
                                           manager->removeAction(first);
                                         }),
                     a, false);
  manager->addAction(third, a, false);
  frames(3, 0.25f);
  // The first action was stepped once before the second one removed it in that same frame.
  EXPECT_EQ(1u, first->updates.size());
  ASSERT_EQ(3u, third->updates.size());  // once per frame, never twice, never skipped
  // Three frames of 0.25 report 0, 0.25 and 0.5, as the first adds no time.
  EXPECT_FLOAT_EQ(0.5f, third->updates[2]);
  EXPECT_EQ(2, manager->getNumberOfRunningActionsInTarget(a));
}

TEST_F(ActionManagerPass, FinishedActionIsStoppedAndTheNextStepsInTheSameFrame) {
  Node* a = node();
  manager->addAction(RecordingAction::create("A", 0.5f, &log), a, false);
  manager->addAction(RecordingAction::create("B", 2, &log), a, false);
  log.clear();
  frames(2, 0.5f);
  // In the second frame A reaches 0.5 / 0.5 = 1 and stops, and B, moved up behind it, still gets
  // its step: 0.5 / 2 = 0.25.
  EXPECT_EQ("A:0 B:0 A:1 A:stop B:0.25", log.joined());
  EXPECT_EQ(1, manager->getNumberOfRunningActionsInTarget(a));
}

TEST_F(ActionManagerPass, ZeroDurationIsRemovedAfterTheSecondFrame) {
  Node* a = node();
  manager->addAction(RecordingAction::create("Z", 0, &log), a, false);
  // The first step reports 0 even for a zero duration, so the action is still registered after it
  // and ends with the second.
  frames(1, 0.1f);
  EXPECT_EQ(1, manager->getNumberOfRunningActionsInTarget(a));
  frames(1, 0.1f);
  EXPECT_EQ(0, manager->getNumberOfRunningActionsInTarget(a));
  EXPECT_EQ("Z:start Z:0 Z:1 Z:stop", log.joined());
}

TEST_F(ActionManagerPass, PausedElementStaysPaused) {
  Node* a = node();
  manager->addAction(RecordingAction::create("A", 1, &log), a, true);
  manager->addAction(RecordingAction::create("B", 1, &log), a, false);  // keeps the element's pause
  frames(2, 0.1f);
  EXPECT_EQ("A:start B:start", log.joined());
  EXPECT_EQ(2, manager->getNumberOfRunningActionsInTarget(a));
  // The list names the nodes that this call paused. This one was paused before, so it is left out,
  // and resuming the list later would not wake it.
  Vector<Node*> none = manager->pauseAllRunningActions();
  EXPECT_EQ(0, none.size());
  manager->resumeTarget(a);
  frames(1, 0.1f);
  EXPECT_EQ("A:start B:start A:0 B:0", log.joined());
  Vector<Node*> paused = manager->pauseAllRunningActions();
  ASSERT_EQ(1, paused.size());
  EXPECT_EQ(a, paused.at(0));
  // Nothing may be logged in this frame, and the time it took must not be made up after resuming:
  // the next progress is 0.1.
  frames(1, 0.1f);
  manager->resumeTargets(paused);
  frames(1, 0.1f);
  EXPECT_EQ("A:start B:start A:0 B:0 A:0.1 B:0.1", log.joined());
}

TEST_F(ActionManagerPass, TagsFlagsAndNames) {
  Node* a = node();
  RecordingAction* acts[5];
  const int tags[] = {1, 7, 7, 2, 7};
  for (int i = 0; i < 5; ++i) {
    acts[i] = RecordingAction::create(std::string(1, char('a' + i)), 1, &log);
    acts[i]->setTag(tags[i]);
    acts[i]->setFlags(1u << i);
    manager->addAction(acts[i], a, false);
  }
  // The name is given after registration, so the lookup must read it from the action at the time
  // of the call.
  acts[3]->setName("slide");
  EXPECT_EQ(acts[1], manager->getActionByTag(7, a));
  EXPECT_EQ(acts[3], manager->getActionByName("slide", a));
  EXPECT_EQ(nullptr, manager->getActionByName("Slide", a));
  // A mask of 0 shares no bit with any action and removes nothing.
  manager->removeActionsByFlags(0, a);
  EXPECT_EQ(5, manager->getNumberOfRunningActionsInTarget(a));
  // Removes the first match only, acts[1], so the next search finds acts[2].
  manager->removeActionByTag(7, a);
  EXPECT_EQ(acts[2], manager->getActionByTag(7, a));
  manager->addAction(acts[1], a, false);
  // Takes out acts[2], acts[4] and the acts[1] just added again, leaving acts[0] and acts[3].
  manager->removeAllActionsByTag(7, a);
  EXPECT_EQ(nullptr, manager->getActionByTag(7, a));
  EXPECT_EQ(2, manager->getNumberOfRunningActionsInTarget(a));
  EXPECT_EQ(acts[0], manager->getActionByTag(1, a));
  EXPECT_EQ(acts[3], manager->getActionByTag(2, a));
  // One shared bit is enough: the mask is 9, while the two actions carry 1 and 8.
  manager->removeActionsByFlags((1u << 0) | (1u << 3), a);
  EXPECT_EQ(0, manager->getNumberOfRunningActionsInTarget(a));
  // A node the manager does not know counts as having no actions.
  EXPECT_EQ(0, manager->getNumberOfRunningActionsInTarget(node()));
}

// Registering an action twice is the caller's error, which the manager does not check.
TEST_F(ActionManagerPass, SecondRegistrationOfTheSameActionIsNotChecked) {
  Node* a = node();
  RecordingAction* act = RecordingAction::create("A", 0.1f, &log);
  manager->addAction(act, a, false);
  unsigned int refs = act->getReferenceCount();
  manager->addAction(act, a, false);
  EXPECT_EQ(refs + 1, act->getReferenceCount());
  EXPECT_EQ(2, manager->getNumberOfRunningActionsInTarget(a));
  // Both entries start it and step it in one frame, and each stops it once it is done.
  frames(3, 0.1f);
  // The two entries share one clock. In the first frame the first step gives 0 and the second
  // already adds 0.1 of 0.1, so A ends; in the next frame the remaining entry steps past the end,
  // is held at 1 and stops it again.
  EXPECT_EQ("A:start A:start A:0 A:1 A:stop A:1 A:stop", log.joined());
  EXPECT_EQ(0, manager->getNumberOfRunningActionsInTarget(a));
  // The count was taken with one entry registered, so one less means both references are gone.
  EXPECT_EQ(refs - 1, act->getReferenceCount());
}

TEST_F(ActionManagerPass, ManagerHoldsTheNodeWhileItHasActions) {
  Node* a = Node::create();
  // The test's own reference keeps the node alive after the manager drops its own, so the count
  // can still be read.
  a->retain();
  unsigned int refs = a->getReferenceCount();
  manager->addAction(RecordingAction::create("A", 0.1f, &log), a, false);
  EXPECT_EQ(refs + 1, a->getReferenceCount());
  // The first frame adds no time and the second finishes the action, after which the node is let
  // go.
  frames(2, 0.1f);
  EXPECT_EQ(refs, a->getReferenceCount());
  a->release();
}

TEST_F(ActionManagerPass, DirectorFrameStepsTheProcessManager) {
  // Must come before getActionManager(), which returns null once the actions are disconnected. The
  // test uses this shared manager, not the fixture's.
  connectActions();
  ActionManager* shared = getActionManager();
  ASSERT_NE(nullptr, shared);
  Node* a = node();
  shared->addAction(RecordingAction::create("A", 1, &log), a, false);
  ge::ActionServices* services = ge::getActionServices();
  ASSERT_NE(nullptr, services);
  services->updateActions(0.5f);
  services->updateActions(0.5f);
  EXPECT_EQ("A:start A:0 A:0.5", log.joined());
  // The node's actions are cleared while the shared manager still exists, before it is
  // disconnected.
  shared->removeAllActionsFromTarget(a);
  disconnectActions();
  EXPECT_EQ(nullptr, getActionManager());
  EXPECT_EQ(nullptr, ge::getActionServices());
}
