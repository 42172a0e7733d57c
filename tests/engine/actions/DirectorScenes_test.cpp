// The director's scene stack with real scenes, the scene graph's and the action layer's
// services and the process's event dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/2d/SceneGraph.h"
#include "engine/actions/TransitionFlip.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "tests/engine/actions/TransitionTestSupport.h"

namespace {

using Log = std::vector<std::string>;

class DirectorScenes : public zxtest::TransitionTest {
 protected:
  void TearDown() override {
    TransitionTest::TearDown();
    for (ge::Scene* s : scenes) s->release();
  }
  // A scene we hold one reference on.
  zxtest::LoggingScene* make(const std::string& name) {
    zxtest::LoggingScene* s = zxtest::LoggingScene::create(name, &log);
    s->retain();
    scenes.push_back(s);
    return s;
  }
  bool touchesOn() const { return ge::getEventDispatcher()->isTouchDispatchEnabled(); }

  std::vector<ge::Scene*> scenes;
};

TEST_F(DirectorScenes, PushedSceneTakesOverAtNextFrameWithoutCleanup) {
  zxtest::LoggingScene* a = make("A");
  zxtest::LoggingScene* b = make("B");
  director->runWithScene(a);
  EXPECT_FALSE(touchesOn());   // until the scene switch
  frame();
  EXPECT_EQ((Log{"A:enter", "A:enterDone"}), log);
  EXPECT_TRUE(touchesOn());
  log.clear();

  director->pushScene(b);
  EXPECT_EQ(a, director->getRunningScene());   // nothing changes until the frame
  EXPECT_FALSE(touchesOn());
  frame();
  EXPECT_EQ((Log{"A:exitStart", "A:exit", "B:enter", "B:enterDone"}), log);
  EXPECT_TRUE(touchesOn());
  EXPECT_EQ(2u, director->getSceneStackSize());
  EXPECT_EQ(b, director->getRunningScene());
  EXPECT_EQ(2u, a->getReferenceCount());   // ours and the stack's
}

TEST_F(DirectorScenes, ReplacedSceneIsCleanedUpAndReleased) {
  zxtest::LoggingScene* a = make("A");
  zxtest::LoggingScene* b = make("B");
  director->runWithScene(a);
  frame();
  log.clear();
  director->replaceScene(b);
  frame();
  EXPECT_EQ((Log{"A:exitStart", "A:exit", "A:cleanup", "B:enter", "B:enterDone"}), log);
  EXPECT_EQ(1u, director->getSceneStackSize());
  EXPECT_EQ(1u, a->getReferenceCount());
  EXPECT_EQ(3u, b->getReferenceCount());   // ours, the stack's and the running scene's

  log.clear();
  director->replaceScene(b);   // already running, not pending: a real replace
  zxtest::LoggingScene* c = make("C");
  director->replaceScene(c);
  director->replaceScene(c);   // pending already: nothing
  // The pending B is also the running scene: it is exited and cleaned up at once.
  EXPECT_EQ((Log{"B:exit", "B:cleanup"}), log);
  EXPECT_EQ(c, director->getNextScene());
}

TEST_F(DirectorScenes, PoppingTheLastScenePurgesTheDirector) {
  zxtest::LoggingScene* a = make("A");
  director->runWithScene(a);
  frame();
  director->popScene(0);
  EXPECT_TRUE(ge::Director::exists());
  frame();
  EXPECT_FALSE(ge::Director::exists());
  EXPECT_EQ("A:cleanup", log.back());
  EXPECT_EQ(1u, a->getReferenceCount());
}

TEST_F(DirectorScenes, PopWithTransitionShowsLowerSceneThroughFlip) {
  zxtest::LoggingScene* a = make("A");
  zxtest::LoggingScene* b = make("B");
  director->runWithScene(a);
  director->pushScene(b);
  frame();
  director->popScene(1);
  auto* flip = dynamic_cast<ge::TransitionFlipX*>(director->getNextScene());
  ASSERT_NE(nullptr, flip);
  EXPECT_EQ(0.5f, flip->getDuration());
  EXPECT_EQ(a, flip->getInScene());
  EXPECT_EQ(1u, director->getSceneStackSize());
  EXPECT_EQ(a, director->getBottomScene());
  log.clear();
  frame();
  // The transition takes over by its own logic: the director does not exit B itself.
  EXPECT_EQ(flip, director->getRunningScene());
  EXPECT_EQ(0, std::count(log.begin(), log.end(), "B:exit"));
  EXPECT_TRUE(runUntilRunning(a, 0.1f));
}

// A scene closes itself by popping the top of the stack, one level, without a transition.
TEST_F(DirectorScenes, CloseOnTheTopScenePopsOneLevelWithoutTransition) {
  zxtest::LoggingScene* a = make("A");
  zxtest::LoggingScene* b = make("B");
  zxtest::LoggingScene* c = make("C");
  director->runWithScene(a);
  director->pushScene(b);
  director->pushScene(c);
  frame();
  EXPECT_TRUE(c->close());
  EXPECT_EQ(b, director->getNextScene()) << "the scene below, not a transition to it";
  EXPECT_EQ(2u, director->getSceneStackSize());
  frame();
  EXPECT_EQ(b, director->getRunningScene());
}

TEST_F(DirectorScenes, PopToSceneStackLevel) {
  zxtest::LoggingScene* a = make("A");
  zxtest::LoggingScene* b = make("B");
  zxtest::LoggingScene* c = make("C");
  director->runWithScene(a);
  director->pushScene(b);
  director->pushScene(c);
  frame();
  director->popToSceneStackLevel(3);   // level = size: nothing
  EXPECT_EQ(3u, director->getSceneStackSize());
  EXPECT_EQ(nullptr, director->getNextScene());
  log.clear();
  director->popToRootScene();
  EXPECT_EQ(1u, director->getSceneStackSize());
  EXPECT_EQ(a, director->getNextScene());
  EXPECT_EQ((Log{"B:cleanup"}), log);
  EXPECT_FALSE(touchesOn());
  EXPECT_EQ(1u, b->getReferenceCount());
  director->popToSceneStackLevel(0);
  frame();
  EXPECT_FALSE(ge::Director::exists());
}

TEST_F(DirectorScenes, RunningSceneAddsTheAfterVisitEvent) {
  Log events;
  ge::getEventDispatcher()->setEnabled(true);   // as the director's GL view would
  for (const char* name : {ge::Director::EVENT_AFTER_UPDATE, ge::Director::EVENT_AFTER_VISIT,
                           ge::Director::EVENT_AFTER_DRAW})
    ge::getEventDispatcher()->addCustomEventListener(
        name, [&events, name](ge::EventCustom*) { events.push_back(name); });
  director->runWithScene(make("A"));
  frame();
  EXPECT_EQ((Log{"director_after_update", "director_after_visit", "director_after_draw"}),
            events);
}

TEST_F(DirectorScenes, RunningASceneWithoutTheSceneGraphsServicesAborts) {
  zxtest::LoggingScene* a = make("A");
  EXPECT_DEATH(
      {
        ge::disconnectSceneGraph();
        director->runWithScene(a);
      },
      "engine service not connected: scene services");
}

}  // namespace
