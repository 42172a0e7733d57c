#include "engine/platform/Director.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/AsyncTaskPool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/Scheduler.h"
#include "engine/base/ScriptSupport.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/DirectorServices.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLView.h"
#include "tests/engine/platform/ServiceDoubles.h"

namespace {

using Log = std::vector<std::string>;

// The director below the scene graph: frame events reach listeners on the process's event
// dispatcher; scene switching is tested with real scenes above.
class DirectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ge::setActionServices(&actions);
    ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
    dispatcher->setEnabled(true);
    for (const char* name : {ge::Director::EVENT_AFTER_UPDATE, ge::Director::EVENT_AFTER_VISIT,
                             ge::Director::EVENT_AFTER_DRAW}) {
      dispatcher->addCustomEventListener(name, [this, name](ge::EventCustom* event) {
        events.push_back(name);
        EXPECT_EQ(ge::Director::getInstance(), event->getUserData());
      });
    }
    director = ge::Director::getInstance();
  }

  void TearDown() override {
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    EXPECT_FALSE(ge::Director::exists());
    ge::disconnectEventDispatcher();
    ge::setActionServices(nullptr);
  }

  zxtest::CountingActionServices actions;
  ge::Director* director = nullptr;
  Log events;
};

TEST_F(DirectorTest, FrameEventsAndDeltaTimeAfterResume) {
  director->mainLoop();
  EXPECT_EQ((Log{"director_after_update", "director_after_draw"}), events);
  EXPECT_EQ(1u, director->getTotalFrames());
  events.clear();
  director->mainLoop();
  EXPECT_EQ((Log{"director_after_update", "director_after_draw"}), events);

  director->pause();
  EXPECT_FLOAT_EQ(0.25f, director->getAnimationInterval());
  events.clear();
  director->mainLoop();
  // The scheduler does not run, so there is no after-update event.
  EXPECT_EQ((Log{"director_after_draw"}), events);
  director->resume();
  EXPECT_FLOAT_EQ(1.0f / 60, director->getAnimationInterval());
  director->mainLoop();
  EXPECT_EQ(0.0f, director->getDeltaTime());
}

TEST_F(DirectorTest, StoppedDirectorDrawsNothingAndActionsRunFirst) {
  std::vector<int> actionUpdatesSeen;
  director->getScheduler()->schedulePerFrame(
      [&](float) { actionUpdatesSeen.push_back(actions.updates); }, &actionUpdatesSeen, -1000,
      false);
  director->mainLoop();
  EXPECT_EQ(std::vector<int>{1}, actionUpdatesSeen);   // the actions ran first
  director->stopAnimation();
  director->mainLoop();
  EXPECT_EQ(1u, director->getTotalFrames());
  director->startAnimation();
  director->mainLoop();
  EXPECT_EQ(2u, director->getTotalFrames());
  EXPECT_EQ(0.0f, director->getDeltaTime());   // the first frame after a start
  director->getScheduler()->unscheduleUpdate(&actionUpdatesSeen);
}

// Threads of this process now.
size_t threadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

// A restart drops the timers and the task pool's workers, keeps the director's console,
// schedules the actions again and tells an installed script engine.
TEST_F(DirectorTest, RestartSchedulesTheActionsAgainAndTellsTheScriptEngine) {
  class Engine : public ge::ScriptEngineProtocol {
   public:
    explicit Engine(int* resets) : resets_(resets) {}
    ge::ScriptType getScriptType() const override { return ge::ScriptType::NONE; }
    void removeScriptObjectByObject(ge::Ref*) override {}
    void removeScriptHandler(int) override {}
    int sendEvent(ge::ScriptEvent*) override { return 0; }
    bool handleAssert(const char*) override { return false; }
    bool isCalledFromScript() const override { return false; }
    void setCalledFromScript(bool) override {}
    void reset() override { ++*resets_; }

   private:
    int* resets_;
  };
  int resets = 0;
  ge::ScriptEngineManager::getInstance()->setScriptEngine(new Engine(&resets));
  ge::Console* console = director->getConsole();
  ASSERT_NE(nullptr, console);
  bool timerRan = false;
  director->getScheduler()->schedulePerFrame([&](float) { timerRan = true; }, &timerRan, 0, false);
  ge::AsyncTaskPool::destroyInstance();
  const size_t threads = threadCount();
  ge::AsyncTaskPool::getInstance();
  // The pool's three workers (a sanitizer may start a thread of its own meanwhile).
  const size_t withPool = threadCount();
  ASSERT_GE(withPool, threads + 3);

  director->restart();
  director->mainLoop();  // the restart, no frame
  EXPECT_EQ(1, resets);
  EXPECT_EQ(withPool - 3, threadCount());
  EXPECT_EQ(0u, director->getTotalFrames());
  director->startAnimation();  // the restart stopped it
  const int before = actions.updates;
  director->mainLoop();
  EXPECT_EQ(before + 1, actions.updates);
  EXPECT_FALSE(timerRan);
  EXPECT_EQ(console, director->getConsole());
  ge::ScriptEngineManager::getInstance()->removeScriptEngine();
}

// The task pool hands its completions to the scheduler the director was given last.
TEST_F(DirectorTest, TaskCompletionsComeThroughTheSchedulerSetLast) {
  auto* other = new ge::Scheduler();
  director->setScheduler(other);
  other->release();  // the director's now
  std::atomic<bool> ran{false};
  bool completed = false;
  ge::AsyncTaskPool::getInstance()->enqueue(
      ge::AsyncTaskPool::TaskType::TASK_IO, [&](void*) { completed = true; }, nullptr,
      [&] { ran = true; });
  for (int i = 0; i < 5000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(ran);
  for (int i = 0; i < 5000 && !completed; ++i) {
    other->update(0.001f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(completed);
  ge::AsyncTaskPool::destroyInstance();
}

TEST_F(DirectorTest, CaptureGivesNothingBeforeTheFirstFrame) {
  int w = -1, h = -1;
  EXPECT_EQ(nullptr, director->copyCapturedFrame(&w, &h));
  director->setCaptureEnabled(true);
  director->mainLoop();   // no GL view: nothing to capture
  EXPECT_EQ(nullptr, director->copyCapturedFrame(&w, &h));
  EXPECT_EQ(-1, w);
}

TEST_F(DirectorTest, MatrixStacks) {
  using T = ge::Director::MatrixStackType;
  ge::Mat4 scale;
  ge::Mat4::createScale(2, 3, 4, &scale);
  director->pushMatrix(T::MATRIX_STACK_MODELVIEW);
  director->multiplyMatrix(T::MATRIX_STACK_MODELVIEW, scale);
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
  view->release();
  EXPECT_TRUE(ge::Size(960, 640).equals(director->getWinSize()));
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
  for (int i = 0; i < 70; ++i) director->mainLoop();
  EXPECT_EQ(0u, director->getCaptureCount());
  int w = 0, h = 0;
  EXPECT_EQ(nullptr, director->copyCapturedFrame(&w, &h));
}

// The web server's copy puts its frame in RGBA order after taking it; a director destroyed
// meanwhile waits for that before it frees the frame. Under ThreadSanitizer an unordered
// free of the frame the copy works on is reported. (Without a context the capture's GL
// reads do nothing: the frame holds whatever its allocation held.)
TEST_F(DirectorTest, DestructionWaitsForTheCopyInHand) {
  auto* view = new PlainView();
  view->setFrameSize(64, 64);
  director->setOpenGLView(view);
  view->release();
  director->setCaptureInterval(0);
  director->setCaptureEnabled(true);
  ge::Director* shared = director;
  // Relaxed flags: only the director's own locks may order the copy before the free.
  std::atomic<bool> copied{false};
  std::thread server([&] {
    int w = 0, h = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shared->copyCapturedFrame(&w, &h) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    copied.store(true, std::memory_order_relaxed);
  });
  while (!copied.load(std::memory_order_relaxed)) director->mainLoop();
  EXPECT_GT(director->getCaptureCount(), 0u);
  director->end();
  director->mainLoop();
  EXPECT_FALSE(ge::Director::exists());
  server.join();
}

// The director goes while the web server's thread is inside its copy: the frame is freed
// only once the copy has put its bytes in order.
TEST_F(DirectorTest, DestructionDuringACopyWaitsForIt) {
  auto* view = new PlainView();
  view->setFrameSize(64, 64);
  director->setOpenGLView(view);
  view->release();
  director->setCaptureInterval(0);
  director->setCaptureEnabled(true);
  for (int i = 0; i < 100 && director->getCaptureCount() == 0; ++i) director->mainLoop();
  ASSERT_GT(director->getCaptureCount(), 0u);
  std::atomic<bool> inCopy{false};
  director->TEST_setCopyHook([&inCopy] {
    inCopy = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the director goes now
  });
  ge::Director* shared = director;
  const unsigned char* copied = nullptr;
  std::thread server([&] { copied = shared->copyCapturedFrame(nullptr, nullptr); });
  while (!inCopy) std::this_thread::yield();
  director->end();
  director->mainLoop();
  EXPECT_FALSE(ge::Director::exists());
  server.join();
  EXPECT_NE(nullptr, copied);
}

class DirectorConfig : public ::testing::Test {
 protected:
  void TearDown() override {
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    ge::Configuration::destroyInstance();   // the values set here stay with it
  }
};

TEST_F(DirectorConfig, ReadsFrameRateAndProjection) {
  ge::Configuration::getInstance()->setValue("ge.x.fps", ge::Value(30));
  ge::Configuration::getInstance()->setValue("ge.x.gl.projection", ge::Value("2d"));
  ge::Director* director = ge::Director::getInstance();
  EXPECT_FLOAT_EQ(1.0f / 30, director->getAnimationInterval());
  EXPECT_EQ(ge::Director::Projection::_2D, director->getProjection());
  EXPECT_FALSE(director->isDisplayStats());
}

}  // namespace
