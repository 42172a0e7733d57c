#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/math/Color.h"

namespace ge {
class EventListenerCustom;
class GLView;
class Renderer;
}  // namespace ge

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

/// A real window on the X display with the director drawing into it (suites using it end
/// in "Gl"); time moves by fixed steps. Each frame's pixels are read back into `pixels`.
class TransitionGlTest : public TransitionTest {
 public:
  static constexpr int kW = 160;
  static constexpr int kH = 120;

 protected:
  void SetUp() override;
  void TearDown() override;
  /// A scene covered by one colour layer of the window's size.
  LoggingScene* colourScene(const std::string& name, const ge::Color4B& colour);
  /// Pixels of the middle row whose colour is mostly red (channel 0) or green (1).
  int widthOf(int channel) const;

  ge::GLView* view = nullptr;
  ge::Renderer* renderer = nullptr;
  ge::EventListenerCustom* afterDraw = nullptr;
  std::vector<unsigned char> pixels;
};

}  // namespace zxtest
