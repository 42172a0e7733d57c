#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actions/ActionInstant.h"
#include "engine/actions/ActionInterval.h"

namespace zxtest {

/// What the recording actions saw, in order: "name:start", "name:0.5", "name:stop".
struct ActionLog {
  std::vector<std::string> events;
  void add(const std::string& name, const std::string& what) { events.push_back(name + ":" + what); }
  std::string joined() const;
  void clear() { events.clear(); }
};

/// An interval action that records its calls and its progress values (rounded to 4 places).
class RecordingAction : public ge::ActionInterval {
 public:
  static RecordingAction* create(const std::string& name, float duration, ActionLog* log);
  RecordingAction* clone() const override;
  RecordingAction* reverse() const override;
  void startWithTarget(ge::Node* target) override;
  void stop() override;
  void update(float t) override;

  std::vector<float> updates;  // every progress value, unrounded

 private:
  std::string name_;
  ActionLog* log_ = nullptr;
};

/// An instant action that records each time it acts.
class RecordingInstant : public ge::ActionInstant {
 public:
  static RecordingInstant* create(const std::string& name, ActionLog* log);
  RecordingInstant* clone() const override;
  RecordingInstant* reverse() const override;
  void update(float t) override;
  int count = 0;

 private:
  std::string name_;
  ActionLog* log_ = nullptr;
};

/// Starts the action on target and steps it with a fixed delta until it is done (at most
/// maxFrames), stopping it at the end, as the manager does. @return the frames stepped.
int runFixed(ge::Action* action, ge::Node* target, float dt, int maxFrames);

/// Drains the autorelease pool after each test.
class ActionTest : public ::testing::Test {
 protected:
  void TearDown() override;
  ActionLog log;
};

}  // namespace zxtest

namespace ge {
class ActionManager;
}

namespace zxtest {

/// A director for the nodes, a manager of our own, and a fixed-step frame driver.
class NodeActionTest : public ActionTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  /// A new node held by the fixture until teardown.
  ge::Node* node();
  /// Runs the manager for n frames of dt seconds.
  void frames(int n, float dt);
  /// Runs the action on node through the manager until it is gone from it (at most 1000
  /// frames). @return the frames it took.
  int run(ge::Action* action, ge::Node* target, float dt);

  ge::ActionManager* manager = nullptr;
  std::vector<ge::Node*> nodes;
};

}  // namespace zxtest
