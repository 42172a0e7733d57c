/*
 * Drives the director one mainLoop() at a time with fake scenes and checks what each frame does to
 * the scene stack, the reference counts, the events and the delta time. The fixture installs
 * logging callbacks in the global engine hooks before it asks for the director, so a test compares
 * the whole order of calls as one list of strings. Scene changes are requests that take effect in
 * the next frame, which is why nearly every check follows a mainLoop(). The singleton has to be
 * ended after each test, or its stack and hooks would leak into the next one.
 */
#include "engine/base/Director.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/EngineHooks.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/GLView.h"

namespace {

// Stands in for the scene graph's scenes: the director sees them only through the hooks.
struct FakeScene : ge::Ref {
  // A target is given only for transitions. It is a plain pointer that holds no reference, so the
  // target must outlive the transition.
  explicit FakeScene(std::string n, bool isTransition = false, FakeScene* target = nullptr)
      : name(std::move(n)), transition(isTransition), inner(target) {}
  std::string name;
  bool transition;
  FakeScene* inner;
};

// The hooks pass scenes as opaque pointers. These two casts only carry a FakeScene through that
// type and back, and nothing here may use the result of scene() as a real ge::Scene.
FakeScene* fake(ge::Scene* s) { return reinterpret_cast<FakeScene*>(s); }
ge::Scene* scene(FakeScene* s) { return reinterpret_cast<ge::Scene*>(s); }

class DirectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ge::EngineHooks& h = ge::engineHooks();
    h = ge::EngineHooks{};
    // Reference counting goes through this hook because the opaque pointer can't be converted to
    // ge::Ref without first being turned back into a FakeScene.
    h.sceneRef = [](ge::Scene* s) -> ge::Ref* { return fake(s); };
    // Builds one callback per life-cycle step that appends "name:step", for example "A:enter". The
    // inner lambda keeps the step as a bare pointer, so it must be a string literal.
    auto logger = [this](const char* what) {
      return [this, what](ge::Scene* s) { log.push_back(fake(s)->name + ":" + what); };
    };
    h.onEnter = logger("enter");
    h.onEnterTransitionDidFinish = logger("enterDone");
    h.onExitTransitionDidStart = logger("exitStart");
    h.onExit = logger("exit");
    h.cleanup = logger("cleanup");
    h.isTransition = [](ge::Scene* s) { return fake(s)->transition; };
    h.sceneName = [](ge::Scene* s) { return fake(s)->name; };
    // The transition is autoreleased, so it lives past the pool only if the director retains it.
    // The duration is recorded for the test to read.
    h.createFlipXTransition = [this](float seconds, ge::Scene* s) {
      auto* t = new FakeScene("flip", true, fake(s));
      flipSeconds = seconds;
      t->autorelease();
      return scene(t);
    };
    h.setTouchDispatchEnabled = [this](bool on) { log.push_back(on ? "touch:on" : "touch:off"); };
    h.dispatchCustomEvent = [this](const char* name, void* data) {
      events.push_back(name);
      EXPECT_EQ(ge::Director::getInstance(), data);
    };
    director = ge::Director::getInstance();
  }

  // end() only asks for the shutdown, and the following mainLoop() carries it out. The exists()
  // check comes first because getInstance() would otherwise create a new director for a test that
  // already ended its own. The hooks are reset after the shutdown since the purge still calls
  // cleanup through them, and the scenes lose their last reference at the end.
  void TearDown() override {
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    EXPECT_FALSE(ge::Director::exists());
    ge::engineHooks() = ge::EngineHooks{};
    for (FakeScene* s : scenes) s->release();
  }

  // The test keeps the reference from new until TearDown(), so each count asserted below includes
  // one for the test itself.
  FakeScene* make(const std::string& name) {
    scenes.push_back(new FakeScene(name));
    return scenes.back();
  }

  ge::Director* director = nullptr;
  std::vector<FakeScene*> scenes;
  std::vector<std::string> log;
  std::vector<std::string> events;
  float flipSeconds = 0;
};

using Log = std::vector<std::string>;

// A pushed-over scene exits but gets no cleanup, because it stays on the stack and may come back.
TEST_F(DirectorTest, PushedSceneTakesOverAtNextFrameWithoutCleanup) {
  FakeScene* a = make("A");
  FakeScene* b = make("B");
  director->runWithScene(scene(a));
  director->mainLoop();
  EXPECT_EQ((Log{"touch:off", "A:enter", "A:enterDone", "touch:on"}), log);
  log.clear();

  director->pushScene(scene(b));
  EXPECT_EQ(scene(a), director->getRunningScene());   // nothing changes until the frame
  director->mainLoop();
  EXPECT_EQ((Log{"touch:off", "A:exitStart", "A:exit", "B:enter", "B:enterDone", "touch:on"}),
            log);
  EXPECT_EQ(2u, director->getSceneStackSize());
  EXPECT_EQ(scene(b), director->getRunningScene());
  EXPECT_EQ(2u, a->getReferenceCount());   // ours and the stack's
}

// A replaced scene leaves the stack for good, so it is cleaned up after its exit and before the
// new scene enters, and only the test's reference remains.
TEST_F(DirectorTest, ReplacedSceneIsCleanedUpAndReleased) {
  FakeScene* a = make("A");
  FakeScene* b = make("B");
  director->runWithScene(scene(a));
  director->mainLoop();
  log.clear();
  director->replaceScene(scene(b));
  director->mainLoop();
  EXPECT_EQ((Log{"touch:off", "A:exitStart", "A:exit", "A:cleanup", "B:enter", "B:enterDone",
                 "touch:on"}),
            log);
  EXPECT_EQ(1u, director->getSceneStackSize());
  EXPECT_EQ(1u, a->getReferenceCount());
  EXPECT_EQ(3u, b->getReferenceCount());   // ours, the stack's and the running scene's

  log.clear();
  director->replaceScene(scene(b));   // already running, not pending: a real replace
  FakeScene* c = make("C");
  director->replaceScene(scene(c));
  director->replaceScene(scene(c));   // pending already: nothing
  // The pending B is also the running scene: it is exited and cleaned up at once.
  EXPECT_EQ((Log{"touch:off", "B:exit", "B:cleanup", "touch:off"}), log);
  EXPECT_EQ(scene(c), director->getNextScene());
}

TEST_F(DirectorTest, PoppingTheLastScenePurgesTheDirector) {
  FakeScene* a = make("A");
  director->runWithScene(scene(a));
  director->mainLoop();
  // Popping the only scene leaves nothing to show, so the director ends, but like end() it does so
  // only in the next frame.
  director->popScene(0);
  EXPECT_TRUE(ge::Director::exists());
  director->mainLoop();
  EXPECT_FALSE(ge::Director::exists());
  EXPECT_EQ("A:cleanup", log.back());
  EXPECT_EQ(1u, a->getReferenceCount());
}

TEST_F(DirectorTest, PopWithTransitionShowsLowerSceneThroughFlip) {
  FakeScene* a = make("A");
  FakeScene* b = make("B");
  director->runWithScene(scene(a));
  director->pushScene(scene(b));
  director->mainLoop();
  // A popScene() argument of 1 asks for the flip. The pending scene is then the transition wrapped
  // around A, while the stack holds just A: the transition itself is never pushed.
  director->popScene(1);
  EXPECT_EQ(0.5f, flipSeconds);
  ASSERT_NE(nullptr, director->getNextScene());
  EXPECT_EQ("flip", fake(director->getNextScene())->name);
  EXPECT_EQ(a, fake(director->getNextScene())->inner);
  EXPECT_EQ(1u, director->getSceneStackSize());
  EXPECT_EQ(scene(a), director->getBottomScene());
  log.clear();
  director->mainLoop();
  // The transition enters by its own logic: the director neither exits B nor enters it.
  EXPECT_EQ((Log{"flip:enter", "flip:enterDone", "touch:on"}), log);
}

TEST_F(DirectorTest, PopToSceneStackLevel) {
  FakeScene* a = make("A");
  FakeScene* b = make("B");
  FakeScene* c = make("C");
  director->runWithScene(scene(a));
  director->pushScene(scene(b));
  director->pushScene(scene(c));
  // All three scenes were stacked before this frame, so only C is entered. B sits in the middle
  // and never runs.
  director->mainLoop();
  director->popToSceneStackLevel(3);   // level = size: nothing
  EXPECT_EQ(3u, director->getSceneStackSize());
  EXPECT_EQ(nullptr, director->getNextScene());
  log.clear();
  director->popToRootScene();
  EXPECT_EQ(1u, director->getSceneStackSize());
  EXPECT_EQ(scene(a), director->getNextScene());
  // B is dropped from the middle of the stack, so it gets its cleanup at once and no exit. C is
  // still the running scene, and its exit waits for the next frame.
  EXPECT_EQ((Log{"B:cleanup", "touch:off"}), log);
  EXPECT_EQ(1u, b->getReferenceCount());
  // Level 0 means no scene is left, which ends the director at the next frame.
  director->popToSceneStackLevel(0);
  director->mainLoop();
  EXPECT_FALSE(ge::Director::exists());
}

TEST_F(DirectorTest, FrameEventsAndDeltaTimeAfterResume) {
  // With no running scene there is nothing to visit, so the after-visit event is missing, yet the
  // frame still counts.
  director->mainLoop();
  EXPECT_EQ((Log{"director_after_update", "director_after_draw"}), events);
  EXPECT_EQ(1u, director->getTotalFrames());
  events.clear();
  FakeScene* a = make("A");
  director->runWithScene(scene(a));
  director->mainLoop();
  EXPECT_EQ((Log{"director_after_update", "director_after_visit", "director_after_draw"}),
            events);

  director->pause();
  EXPECT_FLOAT_EQ(0.25f, director->getAnimationInterval());
  events.clear();
  director->mainLoop();
  // The scheduler does not run, so there is no after-update event.
  EXPECT_EQ((Log{"director_after_visit", "director_after_draw"}), events);
  director->resume();
  EXPECT_FLOAT_EQ(1.0f / 60, director->getAnimationInterval());
  director->mainLoop();
  // The first frame after resume() reports no elapsed time, so the length of the pause never
  // reaches the updates as one big step.
  EXPECT_EQ(0.0f, director->getDeltaTime());
}

TEST_F(DirectorTest, StoppedDirectorDrawsNothingAndActionsRunFirst) {
  std::vector<std::string> order;
  ge::engineHooks().updateActions = [&](float) { order.push_back("actions"); };
  // The address of order serves as the key for the later unschedule. Actions must come first even
  // against a priority as early as -1000.
  director->getScheduler()->schedulePerFrame([&](float) { order.push_back("update"); }, &order,
                                             -1000, false);
  director->mainLoop();
  EXPECT_EQ((Log{"actions", "update"}), order);
  director->stopAnimation();
  director->mainLoop();
  EXPECT_EQ(1u, director->getTotalFrames());
  director->startAnimation();
  director->mainLoop();
  EXPECT_EQ(2u, director->getTotalFrames());
  EXPECT_EQ(0.0f, director->getDeltaTime());   // the first frame after a start
  // The callback refers to a local, and TearDown() runs another mainLoop() after that local is
  // gone, so it has to be unscheduled here.
  director->getScheduler()->unscheduleUpdate(&order);
}

TEST_F(DirectorTest, CaptureGivesNothingBeforeTheFirstFrame) {
  int w = -1, h = -1;
  EXPECT_EQ(nullptr, director->copyCapturedFrame(&w, &h));
  director->setCaptureEnabled(true);
  director->mainLoop();   // no GL view: nothing to capture
  EXPECT_EQ(nullptr, director->copyCapturedFrame(&w, &h));
  // A failed copy leaves the output sizes untouched.
  EXPECT_EQ(-1, w);
}

TEST_F(DirectorTest, MatrixStacks) {
  using T = ge::Director::MatrixStackType;
  ge::Mat4 scale;
  ge::Mat4::createScale(2, 3, 4, &scale);
  director->pushMatrix(T::MATRIX_STACK_MODELVIEW);
  director->multiplyMatrix(T::MATRIX_STACK_MODELVIEW, scale);
  // Element 0 holds the x scale and element 5 the y scale, so identity times the scale (2, 3, 4)
  // gives 2 here and 3 in the later check.
  EXPECT_EQ(2.0f, director->getMatrix(T::MATRIX_STACK_MODELVIEW).m[0]);
  director->popMatrix(T::MATRIX_STACK_MODELVIEW);
  EXPECT_TRUE(director->getMatrix(T::MATRIX_STACK_MODELVIEW).equalsIdentity());
  director->loadMatrix(T::MATRIX_STACK_TEXTURE, scale);
  EXPECT_EQ(3.0f, director->getMatrix(T::MATRIX_STACK_TEXTURE).m[5]);
  director->resetMatrixStack();
  EXPECT_TRUE(director->getMatrix(T::MATRIX_STACK_TEXTURE).equalsIdentity());
}

// A view without a window: no GL call is reached through it.
class PlainView : public ge::GLView {
 public:
  // The view ends by dropping a reference to itself, so it must be created with new.
  void end() override { release(); }
  bool isOpenGLReady() override { return false; }
  void swapBuffers() override { ++swaps; }
  void setIMEKeyboardState(bool) override {}
  void* getCocoaWindow() override { return nullptr; }
  int swaps = 0;
};

TEST_F(DirectorTest, CoordinatesConvertBetweenUIAndGL) {
  auto* view = new PlainView();
  view->setFrameSize(960, 640);
  director->setProjection(ge::Director::Projection::_2D);
  director->setOpenGLView(view);
  // The director holds its own reference by now, so the test can give up the one from new.
  view->release();
  EXPECT_TRUE(ge::Size(960, 640).equals(director->getWinSize()));
  // UI coordinates count y from the top and GL coordinates from the bottom. With a height of 640,
  // a UI y of 160 becomes 640 - 160 = 480, while x stays as it is.
  static const struct { float ux, uy, gx, gy; } cases[] = {
      {0, 0, 0, 640}, {960, 640, 960, 0}, {480, 160, 480, 480}};
  for (const auto& c : cases) {
    const ge::Vec2 gl = director->convertToGL(ge::Vec2(c.ux, c.uy));
    EXPECT_NEAR(c.gx, gl.x, 1e-3) << c.ux << "," << c.uy;
    EXPECT_NEAR(c.gy, gl.y, 1e-3) << c.ux << "," << c.uy;
    const ge::Vec2 ui = director->convertToUI(gl);
    EXPECT_NEAR(c.ux, ui.x, 1e-3);
    EXPECT_NEAR(c.uy, ui.y, 1e-3);
  }
  director->setProjection(ge::Director::Projection::_3D);
  const ge::Vec2 gl = director->convertToGL(ge::Vec2(480, 320));   // the centre stays put
  EXPECT_NEAR(480, gl.x, 1e-2);
  EXPECT_NEAR(320, gl.y, 1e-2);
  director->mainLoop();
  EXPECT_EQ(1, view->swaps);
}

TEST_F(DirectorTest, OversizedFrameIsNotCaptured) {
  auto* view = new PlainView();
  view->setFrameSize(70000, 70000);   // 4.9e9 pixels: the byte count overflows 32 bits
  director->setOpenGLView(view);
  view->release();
  director->setCaptureEnabled(true);
  // No frame may produce a capture, however many are drawn, so the count stays 0 and the copy
  // returns null.
  for (int i = 0; i < 70; ++i) director->mainLoop();
  EXPECT_EQ(0u, director->getCaptureCount());
  int w = 0, h = 0;
  EXPECT_EQ(nullptr, director->copyCapturedFrame(&w, &h));
}

// This fixture has no SetUp() on purpose of order: the test must store its configuration before
// the first getInstance() builds the director.
class DirectorConfig : public ::testing::Test {
 protected:
  void TearDown() override {
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
  }
};

// 30 frames per second give an interval of 1/30 second. The statistics setting is not set here, so
// its default of off is checked too.
TEST_F(DirectorConfig, ReadsFrameRateAndProjection) {
  ge::Configuration::getInstance()->setValue("ge.x.fps", ge::Value(30));
  ge::Configuration::getInstance()->setValue("ge.x.gl.projection", ge::Value("2d"));
  ge::Director* director = ge::Director::getInstance();
  EXPECT_FLOAT_EQ(1.0f / 30, director->getAnimationInterval());
  EXPECT_EQ(ge::Director::Projection::_2D, director->getProjection());
  EXPECT_FALSE(director->isDisplayStats());
}

}  // namespace
