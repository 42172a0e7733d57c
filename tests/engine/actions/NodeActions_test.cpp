// What nodes ask of their action manager, recorded on the way to the real one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionTestSupport.h"
#include "engine/2d/Node.h"
#include "engine/2d/NodeActionLink.h"
#include "engine/actions/ActionManager.h"
#include "engine/actions/ActionsLink.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"

namespace {

// The action layer's node actions, logging each call before passing it on.
class RecordingNodeActions : public ge::NodeActions {
 public:
  // The wrapped object is borrowed, not owned: the fixture puts it back before deleting this
  // recorder.
  explicit RecordingNodeActions(ge::NodeActions* real) : real_(real) {}
  // Lookups pass through without an entry, since the tests compare the recorded list exactly and
  // are about changes to the manager's state.
  ge::ActionManager* defaultManager() override { return real_->defaultManager(); }
  ge::Ref* asRef(ge::ActionManager* m) override { return real_->asRef(m); }
  void addAction(ge::ActionManager* m, ge::Action* a, ge::Node* n, bool paused) override {
    // The paused flag is recorded because it shows whether the node was running when it handed the
    // action over.
    calls.push_back(paused ? "add paused" : "add");
    real_->addAction(m, a, n, paused);
  }
  void removeAllActionsFromTarget(ge::ActionManager* m, ge::Node* n) override {
    calls.push_back("remove all");
    real_->removeAllActionsFromTarget(m, n);
  }
  // Removal by pointer or by tag leaves no entry either, so a test that wants to see these calls
  // must add one here first.
  void removeAction(ge::ActionManager* m, ge::Action* a) override { real_->removeAction(m, a); }
  void removeActionByTag(ge::ActionManager* m, int tag, ge::Node* n) override {
    real_->removeActionByTag(m, tag, n);
  }
  void removeAllActionsByTag(ge::ActionManager* m, int tag, ge::Node* n) override {
    real_->removeAllActionsByTag(m, tag, n);
  }
  void removeActionsByFlags(ge::ActionManager* m, unsigned int flags, ge::Node* n) override {
    calls.push_back("remove flags " + std::to_string(flags));
    real_->removeActionsByFlags(m, flags, n);
  }
  ge::Action* getActionByTag(ge::ActionManager* m, int tag, const ge::Node* n) override {
    return real_->getActionByTag(m, tag, n);
  }
  ge::Action* getActionByName(ge::ActionManager* m, const std::string& name,
                              const ge::Node* n) override {
    return real_->getActionByName(m, name, n);
  }
  ssize_t getNumberOfRunningActionsInTarget(ge::ActionManager* m, const ge::Node* n) override {
    return real_->getNumberOfRunningActionsInTarget(m, n);
  }
  void pauseTarget(ge::ActionManager* m, ge::Node* n) override {
    calls.push_back("pause");
    real_->pauseTarget(m, n);
  }
  void resumeTarget(ge::ActionManager* m, ge::Node* n) override {
    calls.push_back("resume");
    real_->resumeTarget(m, n);
  }

  // Each entry ends in a semicolon, the last one too; with no calls the result is empty.
  std::string joined() const {
    std::string s;
    for (const auto& c : calls) s += c + ";";
    return s;
  }
  ge::NodeActions* real() const { return real_; }
  std::vector<std::string> calls;

 private:
  ge::NodeActions* real_;
};

// Shares its short name with ge::NodeActions, so the engine's interface has to stay qualified in
// this namespace.
class NodeActions : public zxtest::NodeActionTest {
 protected:
  void SetUp() override {
    NodeActionTest::SetUp();
    // The action layer has to be connected first: it installs the real node actions that the
    // recorder then wraps. Nodes created after this point reach the manager through the recorder.
    ge::connectActions();
    shared = ge::getActionManager();
    recorder = new RecordingNodeActions(ge::getNodeActions());
    ge::setNodeActions(recorder);
  }
  void TearDown() override {
    // Undoes SetUp in reverse. The real object goes back before the layer is disconnected, and the
    // recorder is deleted once nothing is routed through it.
    ge::setNodeActions(recorder->real());
    ge::disconnectActions();
    delete recorder;
    NodeActionTest::TearDown();
  }
  ge::ActionManager* shared = nullptr;
  RecordingNodeActions* recorder = nullptr;
  zxtest::ActionLog log;
};

TEST_F(NodeActions, ActionsFollowTheNodesLifecycle) {
  // Taken before the node exists, as the baseline for the retain made on creation and the release
  // made on destruction.
  const unsigned int before = shared->getReferenceCount();
  ge::Node* n = ge::Node::create();
  n->retain();
  EXPECT_EQ(before + 1, shared->getReferenceCount());  // retained by the node
  n->runAction(zxtest::RecordingAction::create("A", 1, &log));
  n->onEnter();
  n->runAction(zxtest::RecordingAction::create("B", 1, &log));
  // Flags of 0 match no action, and the node drops the request itself: the recorded list has an
  // entry for 4 but none for 0.
  n->stopActionsByFlags(0);  // nothing
  n->stopActionsByFlags(4);
  n->onExit();
  n->cleanup();
  // The first action is added paused because the node has not entered yet; onEnter resumes the
  // target, so the second one is added running. Exit merely pauses, and it takes cleanup to remove
  // the actions.
  EXPECT_EQ("add paused;resume;add;remove flags 4;pause;remove all;", recorder->joined());
  EXPECT_EQ(0, n->getNumberOfRunningActions());
  n->release();
  // The pool still holds the reference from create, so release alone does not destroy the node and
  // give back its hold on the manager.
  ge::PoolManager::getInstance()->getCurrentPool()->clear();  // the node goes
  EXPECT_EQ(before, shared->getReferenceCount());
}

TEST_F(NodeActions, ANewManagerTakesOverWithoutTheActions) {
  ge::Node* n = ge::Node::create();
  n->retain();
  n->runAction(zxtest::RecordingAction::create("A", 1, &log));
  auto* other = new ge::ActionManager();
  const unsigned int sharedBefore = shared->getReferenceCount();
  n->setActionManager(other);
  // The node clears its actions from the old manager before it switches; A is dropped, not moved
  // over.
  EXPECT_EQ("add paused;remove all;", recorder->joined());
  EXPECT_EQ(0, shared->getNumberOfRunningActionsInTarget(n));
  EXPECT_EQ(sharedBefore - 1, shared->getReferenceCount());
  // One reference from new and one from the node.
  EXPECT_EQ(2u, other->getReferenceCount());
  n->runAction(zxtest::RecordingAction::create("B", 1, &log));
  EXPECT_EQ(1, other->getNumberOfRunningActionsInTarget(n));
  // Switching back gives up the node's reference to the other manager and removes B from it.
  n->setActionManager(shared);
  EXPECT_EQ(1u, other->getReferenceCount());
  EXPECT_EQ(0, other->getNumberOfRunningActionsInTarget(n));
  n->release();
  other->release();
}

}  // namespace
