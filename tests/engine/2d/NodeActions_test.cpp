/*
 * Checks what a scene node asks of its action manager when it runs actions, enters, exits, is
 * cleaned up or changes manager. SetUp installs a table of callbacks that append a short text to
 * the fake manager they are given, and the tests compare the joined texts with the expected order.
 * Reference counts show when a node takes and drops its manager. The file-level pointer must be
 * set before a node is created, since the default-manager callback reads it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/NodeActionLink.h"
#include "tests/engine/2d/SceneGraphFixture.h"

namespace {

// Stands in for the action layer's manager: records what nodes ask of it.
struct FakeManager : public ge::Ref {
  std::vector<std::string> calls;
};

FakeManager* s_manager = nullptr;

FakeManager* fake(ge::ActionManager* m) { return reinterpret_cast<FakeManager*>(m); }
ge::ActionManager* opaque(FakeManager* m) { return reinterpret_cast<ge::ActionManager*>(m); }
// Not a real object: the address works because the fake addAction callback ignores its action
// argument.
ge::Action* someAction() { return reinterpret_cast<ge::Action*>(0x10); }

class NodeActions : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    s_manager = new FakeManager();
    ge::NodeActionLink link;
    link.defaultManager = [] { return opaque(s_manager); };
    link.asRef = [](ge::ActionManager* m) -> ge::Ref* { return fake(m); };
    link.addAction = [](ge::ActionManager* m, ge::Action*, ge::Node*, bool paused) {
      fake(m)->calls.push_back(paused ? "add paused" : "add");
    };
    link.removeAllActionsFromTarget = [](ge::ActionManager* m, ge::Node*) {
      fake(m)->calls.push_back("remove all");
    };
    link.removeActionsByFlags = [](ge::ActionManager* m, unsigned int flags, ge::Node*) {
      fake(m)->calls.push_back("remove flags " + std::to_string(flags));
    };
    link.pauseTarget = [](ge::ActionManager* m, ge::Node*) { fake(m)->calls.push_back("pause"); };
    link.resumeTarget = [](ge::ActionManager* m, ge::Node*) { fake(m)->calls.push_back("resume"); };
    ge::setNodeActionLink(link);
  }
  void TearDown() override {
    // Runs before the count check, which expects just the reference from SetUp's new to be left.
    SceneGraphTest::TearDown();
    ge::setNodeActionLink(ge::NodeActionLink());
    EXPECT_EQ(1u, s_manager->getReferenceCount()) << "a node kept its manager";
    s_manager->release();
  }
  std::string calls() const {
    std::string s;
    for (const auto& c : s_manager->calls) s += c + ";";
    return s;
  }
};

TEST_F(NodeActions, ActionsFollowTheNodesLifecycle) {
  ge::Node* node = ge::Node::create();
  EXPECT_EQ(2u, s_manager->getReferenceCount());  // retained by the node
  node->runAction(someAction());
  node->onEnter();
  node->runAction(someAction());
  node->stopActionsByFlags(0);  // nothing
  node->stopActionsByFlags(4);
  node->onExit();
  node->cleanup();
  // The first action comes before onEnter and so is added paused; flags 0 leaves no entry.
  EXPECT_EQ("add paused;resume;add;remove flags 4;pause;remove all;", calls());
}

TEST_F(NodeActions, ANewManagerTakesOverWithoutTheActions) {
  ge::Node* node = ge::Node::create();
  FakeManager* other = new FakeManager();
  node->setActionManager(opaque(other));
  EXPECT_EQ("remove all;", calls());
  EXPECT_EQ(1u, s_manager->getReferenceCount());
  EXPECT_EQ(2u, other->getReferenceCount());
  node->runAction(someAction());
  EXPECT_EQ(1u, other->calls.size());
  // Going back makes the node drop the second manager, so only the test's own reference remains
  // for release.
  node->setActionManager(opaque(s_manager));
  EXPECT_EQ(1u, other->getReferenceCount());
  other->release();
}

}  // namespace
