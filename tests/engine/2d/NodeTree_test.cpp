/*
 * Checks how a tree of nodes draws, enters, exits, searches, times and cleans up, mostly by
 * comparing a recorded sequence of events with an expected string. Recording nodes append their
 * names or lifecycle events to one log owned by the fixture, and a draw pass clears that log
 * before it visits the tree. Other cases read state straight from the nodes: reference counts,
 * flags, z orders, displayed colours. Time passes only when a test calls the scheduler's update,
 * and cases that enter a node also take it out again.
 */
#include <gtest/gtest.h>

#include "engine/2d/Camera.h"
#include "engine/2d/Component.h"
#include "engine/2d/Scene.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"
#include "tests/engine/2d/RecordingNode.h"
#include "tests/engine/2d/SceneGraphFixture.h"

namespace {

using zxtest::joined;
using zxtest::RecNode;
using zxtest::RecProtected;

// The log is handed to every recording node by address, so events from different nodes land in one
// sequence and their relative order can be compared.
class NodeTree : public zxtest::SceneGraphTest {
 protected:
  std::vector<std::string> log;
  RecNode* make(const std::string& name) { return RecNode::create(name, &log); }
  // Clearing first drops lifecycle events and earlier draws, so the result holds one pass only. It
  // is returned as a copy, which a later pass cannot change.
  std::vector<std::string> drawOrder(ge::Node* root) {
    log.clear();
    root->visit(nullptr, ge::Mat4(), 0);
    return log;
  }
};

TEST_F(NodeTree, VisitOrderFollowsLocalZThenArrival) {
  RecNode* root = make("root");
  root->addChild(make("a0"), 0);
  root->addChild(make("n2"), -2);
  root->addChild(make("b0"), 0);
  root->addChild(make("n1"), -1);
  root->addChild(make("p1"), 1);
  // Children below zero draw before the parent itself, the rest after it. So -2 and -1 come first,
  // then root, then the two zeros as they were added, then 1.
  EXPECT_EQ("n2,n1,root,a0,b0,p1", joined(drawOrder(root)));
  // Reordering the first of two equal children to the same z puts it after the second.
  root->reorderChild(root->getChildByName("a0"), 0);
  EXPECT_EQ("n2,n1,root,b0,a0,p1", joined(drawOrder(root)));
  // setLocalZOrder goes through the parent.
  root->getChildByName("p1")->setLocalZOrder(-5);
  // At -5 the node not only passes n2 at -2 but also crosses to the near side of root, since its z
  // is now negative.
  EXPECT_EQ("p1,n2,n1,root,b0,a0", joined(drawOrder(root)));
}

TEST_F(NodeTree, ProtectedChildrenDrawBetweenNegativeAndOrdinary) {
  RecProtected* widget = RecProtected::create("w", &log);
  widget->addChild(make("c-1"), -1);
  widget->addChild(make("c0"), 0);
  widget->addProtectedChild(make("p-1"), -1);
  widget->addProtectedChild(make("p0"), 0);
  widget->addProtectedChild(make("p-2"), -2);
  // Negative ordinary children come first, then negative protected ones, the widget, the other
  // protected ones and last the other ordinary ones. Each group is sorted by itself: p-2 was added
  // after p-1 and still draws before it.
  EXPECT_EQ("c-1,p-2,p-1,w,p0,c0", joined(drawOrder(widget)));
  // Not an ordinary child.
  EXPECT_EQ(2, widget->getChildrenCount());
  // Name lookup among children leaves protected ones out, so a null here does not mean the node is
  // gone.
  EXPECT_EQ(nullptr, widget->getChildByName("p0"));
}

TEST_F(NodeTree, ProtectedNodeLifecycleCleanupAndSearch) {
  RecProtected* widget = RecProtected::create("w", &log);
  RecNode* ordinary = make("c");
  RecNode* deep = make("title");
  ordinary->addChild(deep);
  widget->addChild(ordinary);
  RecNode* prot = make("title");
  widget->addProtectedChild(prot);
  // An ordinary grandchild wins over a protected direct child of the same name.
  EXPECT_EQ(deep, widget->getDescendantByName("title"));

  widget->onEnter();
  // Entering the widget reaches its protected child too. The two equal entries are the grandchild
  // and the protected child, which share a name.
  EXPECT_EQ("enter w,enter c,enter title,enter title", joined(log));
  log.clear();
  widget->retain();
  // Our own reference keeps the node readable after the widget lets go, and makes the count below
  // show that the widget's reference is gone.
  prot->retain();
  widget->removeAllProtectedChildren();
  // The widget is still running, so removal has to take the child through both exit steps before
  // cleanup.
  EXPECT_EQ("exitStart title,exit title,cleanup title", joined(log));
  EXPECT_EQ(nullptr, prot->getParent());
  EXPECT_EQ(2u, prot->getReferenceCount());  // the pool's and ours
  prot->release();

  RecNode* kept = make("kept");
  widget->addProtectedChild(kept);
  widget->cleanup();
  // Cleanup removes the ordinary children but leaves protected ones attached, so code that relies
  // on it to empty a widget must remove those separately.
  EXPECT_EQ(0, widget->getChildrenCount());
  EXPECT_EQ(1, widget->getProtectedChildren().size());
  EXPECT_EQ(widget, kept->getParent());
  widget->onExit();
  widget->release();
}

TEST_F(NodeTree, CameraFlagsChooseWhatAPassDraws) {
  RecNode* root = make("root");
  RecNode* plain = make("plain");     // {1}
  RecNode* viewer = make("viewer");   // {2} only
  // New nodes start with flag 1, so it must be taken out for the node to belong to camera 2 alone.
  viewer->removeCameraMask(1, false);
  viewer->addCameraMask(2, false);
  RecNode* holder = make("holder");   // {1}, with a {2} child
  RecNode* inner = make("inner");
  inner->removeCameraMask(1, false);
  inner->addCameraMask(2, false);
  holder->addChild(inner);
  root->addChild(plain);
  root->addChild(viewer);
  root->addChild(holder);
  ge::Camera* second = ge::Camera::createOrthographic(100, 100, -1, 1);
  second->setCameraFlag(2);
  ge::Camera* def = ge::Camera::createOrthographic(100, 100, -1, 1);
  ge::Camera* wide = ge::Camera::createOrthographic(100, 100, -1, 1);
  wide->setCameraFlag(0x10002);  // only the low 16 bits count

  // The flag filters out nodes without children only. In the flag 2 pass root and holder carry
  // just flag 1 and still draw, because the pass has to go through them to reach viewer and inner,
  // while the childless plain is dropped. 0x10002 keeps 0x0002 after the upper bits are cut, so it
  // gives the same result as flag 2.
  static const struct { const char* label; ge::Camera* camera; const char* drawn; } cases[] = {
      {"no camera", nullptr, "root,plain,viewer,holder,inner"},
      {"default camera", def, "root,plain,holder"},
      {"flag 2", second, "root,viewer,holder,inner"},
      {"flag 0x10002", wide, "root,viewer,holder,inner"},
  };
  for (const auto& c : cases) {
    // The visiting camera is state of the class, not of a node, so it stays set for later draws
    // until it is put back to null below.
    ge::Camera::setVisitingCamera(c.camera);
    EXPECT_EQ(c.drawn, joined(drawOrder(root))) << c.label;
  }
  // A childless node without the flag is skipped before its transform is updated.
  ge::Camera::setVisitingCamera(second);
  plain->setPosition(5, 5);
  drawOrder(root);
  // Element 12 is the x translation of a column-major matrix. It is still the old value here
  // because the pass skipped the node, and the pass without a camera brings it up to date.
  EXPECT_NE(5.0f, plain->getModelViewTransform().m[12]);
  ge::Camera::setVisitingCamera(nullptr);
  drawOrder(root);
  EXPECT_EQ(5.0f, plain->getModelViewTransform().m[12]);
}

TEST_F(NodeTree, RemoveCameraMaskTakesTheFirstEntryOnly) {
  ge::Node* node = ge::Node::create();
  node->addCameraMask(4, false);
  node->addCameraMask(4, false);
  node->removeCameraMask(4, false);
  // The list was 1, 4, 4 and loses one 4. Flags are kept as a list with duplicates, so adding
  // twice needs removing twice. Removing 2, which is absent, changes nothing.
  EXPECT_EQ((std::vector<int>{1, 4}), node->getCameraFlags());
  node->removeCameraMask(2, false);
  EXPECT_EQ((std::vector<int>{1, 4}), node->getCameraFlags());
  // applyChildren walks the subtree.
  ge::Node* child = ge::Node::create();
  node->addChild(child);
  node->addCameraMask(7, true);
  // The child has 7 but not 4: the parent got its 4 without applying it to children, and adding a
  // child does not hand over flags.
  EXPECT_EQ((std::vector<int>{1, 7}), child->getCameraFlags());
}

TEST_F(NodeTree, NameTagAndPathSearches) {
  ge::Node* root = ge::Node::create();
  ge::Node* a = ge::Node::create();
  ge::Node* b = ge::Node::create();
  ge::Node* aTitle = ge::Node::create();
  ge::Node* bTitle = ge::Node::create();
  root->addChild(a, 0, "a");
  root->addChild(b, 0, "b");
  a->addChild(aTitle, 0, "title");
  b->addChild(bTitle, 0, "title");
  EXPECT_EQ(aTitle, root->getDescendantByName("title"));  // under the earlier child
  ge::Node* direct = ge::Node::create();
  root->addChild(direct, 0, "title");
  EXPECT_EQ(direct, root->getDescendantByName("title"));  // a direct child wins
  EXPECT_EQ(nullptr, root->getDescendantByName("none"));

  // Tags: depth-first pre-order.
  aTitle->setTag(7);
  direct->setTag(7);
  // Unlike the name search, which prefers a direct child, the tag search goes down into a before
  // it looks at later children of root, so the deeper node wins.
  EXPECT_EQ(aTitle, root->getDescendantByTag(7));
  EXPECT_EQ(direct, root->getChildByTag(7));

  // Paths.
  ge::Node* btnA = ge::Node::create();
  ge::Node* btnB = ge::Node::create();
  ge::Node* other = ge::Node::create();
  ge::Node* btnDeep = ge::Node::create();
  root->addChild(btnA, 0, "btnOk");
  a->addChild(btnB, 0, "btnCancel");
  a->addChild(other, 0, "label");
  btnB->addChild(btnDeep, 0, "btnInner");
  // A leading // searches the whole subtree, and matches among a node's own children come before
  // deeper ones, hence btnOk ahead of btnCancel. Without it each part of the path matches one
  // level. In the /.. rows btnOk finds nothing because it is a child of root itself, and title
  // gives two of the three, leaving out the direct child.
  static const struct { const char* path; const char* found; } cases[] = {
      {"//btn.*", "btnOk,btnCancel,btnInner"},
      {"btn.*", "btnOk"},
      {"a/title", "title"},
      {"a/btn.*", "btnCancel"},
      {"a/btnCancel/btnInner", "btnInner"},
      {"//title", "title,title,title"},
      {"x", ""},
      {"bt", ""},          // whole names only
      {"[", ""},           // not an expression: nothing
      // "/.." looks one level down, under any child with a word for a name.
      {"btnCancel/..", "btnCancel"},
      {"btnOk/..", ""},
      {"title/..", "title,title"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    root->enumerateChildren(c.path, [&found](ge::Node* n) {
      found.push_back(n->getName());
      // Returning false asks for the next match.
      return false;
    });
    EXPECT_EQ(c.found, joined(found)) << c.path;
  }
  int calls = 0;
  // Returning true ends the search: three nodes match, but the callback runs just twice.
  root->enumerateChildren("//btn.*", [&calls](ge::Node*) { return ++calls == 2; });
  EXPECT_EQ(2, calls);
}

TEST_F(NodeTree, LifecycleOrderAndCallbacks) {
  RecNode* parent = make("p");
  RecNode* child = make("c");
  parent->addChild(child);
  std::vector<std::string> callbacks;
  child->setOnEnterCallback([&] { callbacks.push_back("enter"); });
  child->setOnExitCallback([&] { callbacks.push_back("exit"); });
  child->setCleanupCallback([&](ge::Node* n) { callbacks.push_back("cleanup " + n->getName()); });
  parent->onEnter();
  parent->onEnterTransitionDidFinish();
  EXPECT_TRUE(child->isRunning());
  // A child added to a running parent whose transition finished enters at once.
  RecNode* late = make("late");
  parent->addChild(late);
  EXPECT_TRUE(late->isRunning());
  // Both steps go from parent to child. The late node gets enter and done together, since its
  // parent had already been through both.
  EXPECT_EQ("enter p,enter c,done p,done c,enter late,done late", joined(log));
  log.clear();
  parent->removeChild(child, true);
  EXPECT_EQ("exitStart c,exit c,cleanup c", joined(log));
  // The callbacks run once each, in the same order as the node's own exit and cleanup, and the
  // cleanup callback can still read the node's name.
  EXPECT_EQ("enter,exit,cleanup c", joined(callbacks));
  EXPECT_FALSE(child->isRunning());
  parent->onExit();
}

TEST_F(NodeTree, CleanupEmptiesTheSubtreeAndStopsTimers) {
  ge::Node* parent = ge::Node::create();
  ge::Node* child = ge::Node::create();
  parent->addChild(child);
  child->retain();
  int fired = 0;
  parent->schedule([&fired](float) { ++fired; }, "tick");
  EXPECT_TRUE(parent->isScheduled("tick"));
  parent->cleanup();
  EXPECT_FALSE(parent->isScheduled("tick"));
  EXPECT_EQ(0, parent->getChildrenCount());
  EXPECT_EQ(nullptr, child->getParent());
  // The parent held a third reference until cleanup, so a count of 2 proves that it was given
  // back.
  EXPECT_EQ(2u, child->getReferenceCount());  // the pool's and ours
  child->release();
}

TEST_F(NodeTree, TimersRunOnlyWhileRunning) {
  ge::Node* node = ge::Node::create();
  ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
  int fired = 0;
  node->scheduleOnce([&fired](float) { ++fired; }, 0.5f, "k");
  scheduler->update(1.0f);
  EXPECT_EQ(0, fired);  // paused: not running
  node->onEnter();
  // Four steps make 1.2 s, more than twice the 0.5 s delay, so a timer that repeated would be
  // likely to show here. The second spent before entering did not use the timer up.
  for (int i = 0; i < 4; ++i) scheduler->update(0.3f);
  EXPECT_EQ(1, fired);
  scheduler->update(1.0f);
  EXPECT_EQ(1, fired);
  node->scheduleOnce([&fired](float) { ++fired; }, 0.5f, "k2");
  // The node is running this time, so it is the removal by key, not a pause, that keeps the
  // callback from firing.
  node->unschedule("k2");
  scheduler->update(1.0f);
  EXPECT_EQ(1, fired);
  node->onExit();
}

TEST_F(NodeTree, RefusesASecondParent) {
  ge::Node* a = ge::Node::create();
  ge::Node* b = ge::Node::create();
  ge::Node* child = ge::Node::create();
  a->addChild(child);
  b->addChild(child);
  EXPECT_EQ(a, child->getParent());
  // The second add is refused without a trace: the first parent keeps the child and the other one
  // takes no reference.
  EXPECT_EQ(0, b->getChildrenCount());
  EXPECT_EQ(2u, child->getReferenceCount());  // the pool's and a's
}

TEST_F(NodeTree, ZOrderHelpers) {
  ge::Node* root = ge::Node::create();
  ge::Node* child = ge::Node::create();
  ge::Node* grand = ge::Node::create();
  root->addChild(child);
  child->addChild(grand);
  root->setLocalZOrder(2);
  root->stackChildrenZOrder();
  // Each level gets its parent's z plus one: 2 for root, then 3, then 4.
  EXPECT_EQ(3, child->getLocalZOrder());
  EXPECT_EQ(4, grand->getLocalZOrder());
  root->setGlobalZOrder(5);
  grand->setGlobalZOrder(1);
  root->setGlobalZOrder(5);  // unchanged here, still pushed down
  EXPECT_EQ(5, grand->getGlobalZOrder());
  // The whole string is compared, so the tag must be the last thing in it.
  EXPECT_EQ("<Node | Tag = 7", [] {
    ge::Node* n = ge::Node::create();
    n->setTag(7);
    return n->getDescription();
  }());
}

TEST_F(NodeTree, ColourAndOpacityCascade) {
  ge::Node* parent = ge::Node::create();
  ge::Node* child = ge::Node::create();
  parent->addChild(child);
  parent->setCascadeOpacityEnabled(true);
  parent->setOpacity(128);
  EXPECT_EQ(128, child->getDisplayedOpacity());
  child->setOpacity(100);
  // The product is cut, not rounded. The child's own value stays 100, which is why it shows again
  // as soon as cascading is off.
  EXPECT_EQ(50, child->getDisplayedOpacity());  // 100 × 128 / 255 = 50.19
  parent->setCascadeOpacityEnabled(false);
  EXPECT_EQ(100, child->getDisplayedOpacity());

  parent->setColor(ge::Color3B(200, 100, 50));
  parent->setCascadeColorEnabled(true);
  // The colour was set before cascading was on, so enabling it must push the colour down: a white
  // child shows 255 × 200 / 255 = 200.
  EXPECT_EQ(200, child->getDisplayedColor().r);
  ge::Node* late = ge::Node::create();
  late->setColor(ge::Color3B(128, 255, 255));
  parent->addChild(late);  // tinted at once
  EXPECT_EQ(100, late->getDisplayedColor().r);  // 128 × 200 / 255 = 100.4
  EXPECT_EQ(50, late->getDisplayedColor().b);
  parent->setCascadeColorEnabled(false);
  EXPECT_EQ(200, parent->getDisplayedColor().r);
  // Without cascading the child goes back to its own white, while the parent keeps the colour set
  // on it.
  EXPECT_EQ(255, child->getDisplayedColor().r);

  // A protected child follows the displayed opacity even without cascading.
  ge::ProtectedNode* widget = ge::ProtectedNode::create();
  ge::Node* prot = ge::Node::create();
  ge::Node* ord = ge::Node::create();
  widget->addProtectedChild(prot);
  widget->addChild(ord);
  widget->setOpacity(60);
  EXPECT_EQ(60, prot->getDisplayedOpacity());
  EXPECT_EQ(255, ord->getDisplayedOpacity());
}

// Records its callbacks as text so a test can compare their order. Each entry ends in a comma, and
// so do the expected strings.
class CountingComponent : public ge::Component {
 public:
  static CountingComponent* make(const std::string& name) {
    auto* c = new CountingComponent();
    c->setName(name);
    c->autorelease();
    return c;
  }
  void onAdd() override { events += "add,"; }
  void onRemove() override {
    // Tells whether removal calls back before or after the component leaves its owner. The owner
    // is tested first because it may already be null.
    const bool stillThere = getOwner() && getOwner()->getComponent(getName()) == this;
    events += stillThere ? "remove (still there)," : "remove,";
  }
  void onEnter() override { events += "enter,"; }
  void update(float) override { events += "update,"; }
  std::string events;
};

TEST_F(NodeTree, Components) {
  // Counts updates of the node itself, then calls the base, which is what passes the update on to
  // the components.
  struct Counting : ge::Node {
    int updates = 0;
    void update(float dt) override {
      ++updates;
      ge::Node::update(dt);
    }
  };
  // create() would build a plain node, so the steps of allocation, init and autorelease are done
  // by hand.
  auto* node = new Counting();
  node->init();
  node->autorelease();
  EXPECT_FALSE(node->removeComponent("none"));
  CountingComponent* first = CountingComponent::make("layout");
  CountingComponent* second = CountingComponent::make("layout");
  EXPECT_TRUE(node->addComponent(first));
  // Names are unique within a node: a second component with a taken name is refused and gets no
  // owner.
  EXPECT_FALSE(node->addComponent(second));
  EXPECT_EQ(first, node->getComponent("layout"));
  EXPECT_EQ(node, first->getOwner());
  EXPECT_EQ(nullptr, second->getOwner());
  // Removal by name reports a miss with false, as above, but removal by pointer does not, so its
  // result cannot tell whether the component was there.
  EXPECT_TRUE(node->removeComponent(second));  // not stored: still true
  first->setEnabled(false);
  node->onEnter();
  node->update(0.1f);  // disabled components are updated too
  EXPECT_EQ("add,enter,update,", first->events);

  node->scheduleUpdate();
  EXPECT_TRUE(node->removeComponent("layout"));
  EXPECT_EQ(nullptr, first->getOwner());
  // The callback runs while the component can still be found through its owner; only afterwards
  // are the owner and the entry cleared.
  EXPECT_EQ("add,enter,update,remove (still there),", first->events);
  EXPECT_EQ(nullptr, node->getComponent("layout"));
  node->addComponent(CountingComponent::make("x"));
  node->scheduleUpdate();
  ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
  scheduler->update(0.1f);
  const int updates = node->updates;
  EXPECT_GT(updates, 0);
  node->removeAllComponents();
  // The owner's own update is unscheduled too.
  scheduler->update(0.1f);
  EXPECT_EQ(updates, node->updates);
  EXPECT_EQ(nullptr, node->getComponent("x"));
  node->onExit();
}

TEST_F(NodeTree, EscapeClosesTheTopmostClosable) {
  ge::Node* root = ge::Node::create();
  ge::Node* low = ge::Node::create();
  ge::Node* high = ge::Node::create();
  root->addChild(low);
  root->addChild(high);
  low->enableEscapeToClose();
  high->enableEscapeToClose();
  high->setLocalZOrder(3);
  EXPECT_EQ(high, root->findTopmostClosable());
  low->setGlobalZOrder(1);
  // Global z outranks local z: low has 1 against 0, although its local z is 0 against 3.
  EXPECT_EQ(low, root->findTopmostClosable());
  high->onEscapeKeyReleased(5, nullptr);  // not Escape
  EXPECT_EQ(root, high->getParent());
  high->onEscapeKeyReleased(6, nullptr);
  // Closing takes the node out of its parent. The pointer can still be read because the
  // autorelease pool holds a reference.
  EXPECT_EQ(nullptr, high->getParent());
}

}  // namespace
