#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Scene.h"

namespace zxtest {

/// A scene that logs its lifecycle calls and its destruction as "name:call".
class LoggingScene : public ge::Scene {
 public:
  static LoggingScene* create(const std::string& name, std::vector<std::string>* log);
  ~LoggingScene() override;
  void onEnter() override;
  void onEnterTransitionDidFinish() override;
  void onExitTransitionDidStart() override;
  void onExit() override;
  void cleanup() override;

 private:
  std::vector<std::string>* log_ = nullptr;
};

/// Director, event dispatcher, scene graph, actions and transitions connected; time moves
/// only by the fixed steps a test asks for.
class TransitionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static void drainPool();
  /// Everything but the event dispatcher, which SetUp connects first.
  void connect();
  /// One frame of the director with a delta of 0 (scene switches, drawing).
  void frame();
  /// Steps the scheduler (and so the actions) by dt, then runs a frame.
  void advance(float dt);
  /// Runs frames of dt until the running scene is scene (at most n frames).
  bool runUntilRunning(ge::Scene* scene, float dt, int n = 400);

  ge::Director* director = nullptr;
  std::vector<std::string> log;
};

}  // namespace zxtest
