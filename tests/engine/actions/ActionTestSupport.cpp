/*
 * Supplies the recording doubles, the fixed-step driver and the fixture bodies that the action
 * tests share. Recording actions append their calls to an ActionLog owned by the test, and
 * joined() flattens that log into one string to compare. Actions run either directly through
 * runFixed() or through the fixture's own ActionManager, and both count the frames taken.
 */
#include "ActionTestSupport.h"

#include <cmath>
#include <cstdio>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"

namespace zxtest {

std::string ActionLog::joined() const {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += ' ';
    out += e;
  }
  return out;
}

namespace {
std::string progressText(float t) {
  char buf[32];
  // Rounding to 4 places first hides float noise, and %.4g then drops trailing zeros, so
  // 0.30000001 logs as "0.3" and 1.0 as "1".
  std::snprintf(buf, sizeof buf, "%.4g", std::round(t * 10000.0f) / 10000.0f);
  return buf;
}
}  // namespace

RecordingAction* RecordingAction::create(const std::string& name, float duration, ActionLog* log) {
  auto* a = new RecordingAction();
  a->initWithDuration(duration);
  a->name_ = name;
  a->log_ = log;
  a->autorelease();
  return a;
}

RecordingAction* RecordingAction::clone() const { return create(name_, duration_, log_); }
RecordingAction* RecordingAction::reverse() const { return create(name_ + "'", duration_, log_); }

void RecordingAction::startWithTarget(ge::Node* target) {
  ge::ActionInterval::startWithTarget(target);
  log_->add(name_, "start");
}

void RecordingAction::stop() {
  log_->add(name_, "stop");
  ge::ActionInterval::stop();
}

void RecordingAction::update(float t) {
  updates.push_back(t);
  log_->add(name_, progressText(t));
}

RecordingInstant* RecordingInstant::create(const std::string& name, ActionLog* log) {
  auto* a = new RecordingInstant();
  a->name_ = name;
  a->log_ = log;
  a->autorelease();
  return a;
}

RecordingInstant* RecordingInstant::clone() const { return create(name_, log_); }
RecordingInstant* RecordingInstant::reverse() const { return create(name_, log_); }

void RecordingInstant::update(float) {
  ++count;
  log_->add(name_, "do");
}

int runFixed(ge::Action* action, ge::Node* target, float dt, int maxFrames) {
  action->startWithTarget(target);
  int frames = 0;
  // isDone() is asked only after a step, so even an action that is done at once gets one frame.
  // Running into maxFrames returns without calling stop().
  while (frames < maxFrames) {
    action->step(dt);
    ++frames;
    if (action->isDone()) {
      action->stop();
      break;
    }
  }
  return frames;
}

void ActionTest::TearDown() { ge::PoolManager::getInstance()->getMainPool()->clear(); }

}  // namespace zxtest

#include "engine/2d/Node.h"
#include "engine/actions/ActionManager.h"
#include "engine/platform/Director.h"

namespace zxtest {

void NodeActionTest::SetUp() {
  ge::Director::getInstance();
  manager = new ge::ActionManager();
}

void NodeActionTest::TearDown() {
  // The manager goes before the nodes, so its targets are still alive while it lets go of their
  // actions.
  manager->release();
  for (ge::Node* n : nodes) n->release();
  nodes.clear();
  ActionTest::TearDown();
  if (ge::Director::exists()) {
    ge::Director::getInstance()->end();
    ge::Director::getInstance()->mainLoop();
  }
  ActionTest::TearDown();
}

ge::Node* NodeActionTest::node() {
  ge::Node* n = ge::Node::create();
  n->retain();
  nodes.push_back(n);
  return n;
}

void NodeActionTest::frames(int n, float dt) {
  for (int i = 0; i < n; ++i) manager->update(dt);
}

int NodeActionTest::run(ge::Action* action, ge::Node* target, float dt) {
  manager->addAction(action, target, false);
  int n = 0;
  // Waits for the target to have no actions at all, so another unfinished action on it keeps the
  // loop going to 1000.
  while (n < 1000 && manager->getNumberOfRunningActionsInTarget(target) > 0) {
    manager->update(dt);
    ++n;
  }
  return n;
}

}  // namespace zxtest
