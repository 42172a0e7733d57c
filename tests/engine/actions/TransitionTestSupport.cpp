/*
 * Drives scene changes in tests by explicit steps: a test hands the director a scene, advance
 * moves the scheduler by a chosen dt, and one main loop pass with a zero delta then carries out
 * the switch and the drawing. Scenes created here append their lifecycle calls to a vector owned
 * by the test, so call order can be compared as text. The GL fixture adds a window, a renderer and
 * a listener that copies each drawn frame into pixels. The event dispatcher is connected first and
 * disconnected last, after the director has ended.
 */
#include "tests/engine/actions/TransitionTestSupport.h"

#include <GL/gl.h>

#include <cstdlib>

#include "engine/2d/Camera.h"
#include "engine/2d/Layer.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/2d/SceneGraph.h"
#include "engine/actions/ActionsLink.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/GLTestContext.h"

namespace zxtest {

LoggingScene* LoggingScene::create(const std::string& name, std::vector<std::string>* log) {
  auto* scene = new LoggingScene();
  scene->init();
  scene->setName(name);
  scene->log_ = log;
  scene->autorelease();
  return scene;
}

// The log is not owned and must outlive the scene, because the last release, often in a pool
// drain, still writes to it.
LoggingScene::~LoggingScene() {
  if (log_) log_->push_back(getName() + ":deleted");
}
void LoggingScene::onEnter() {
  // Logged before the base call, here and in the other hooks, so whatever the base call sets off
  // is logged after it.
  log_->push_back(getName() + ":enter");
  ge::Scene::onEnter();
}
void LoggingScene::onEnterTransitionDidFinish() {
  log_->push_back(getName() + ":enterDone");
  ge::Scene::onEnterTransitionDidFinish();
}
void LoggingScene::onExitTransitionDidStart() {
  log_->push_back(getName() + ":exitStart");
  ge::Scene::onExitTransitionDidStart();
}
void LoggingScene::onExit() {
  log_->push_back(getName() + ":exit");
  ge::Scene::onExit();
}
void LoggingScene::cleanup() {
  log_->push_back(getName() + ":cleanup");
  ge::Scene::cleanup();
}

void TransitionTest::SetUp() {
  ge::connectEventDispatcher();
  connect();
}

void TransitionTest::connect() {
  ge::connectActions();
  director = ge::Director::getInstance();
  ge::connectSceneGraph();
}

void TransitionTest::drainPool() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

void TransitionTest::frame() {
  // With a zero delta the main loop adds no time of its own, so actions see only the dt given to
  // advance.
  director->setNextDeltaTimeZero(true);
  director->mainLoop();
  drainPool();
}

void TransitionTest::advance(float dt) {
  // The scheduler goes first so that a scene change requested during this step can be picked up by
  // the frame that follows.
  director->getScheduler()->update(dt);
  frame();
}

bool TransitionTest::runUntilRunning(ge::Scene* scene, float dt, int n) {
  // A scene that is already running costs no step, and n bounds the wait: 400 steps of 1/30 s are
  // about 13 s.
  for (int i = 0; i < n && director->getRunningScene() != scene; ++i) advance(dt);
  return director->getRunningScene() == scene;
}

void TransitionTest::TearDown() {
  drainPool();
  // The GL teardown has already ended the director by the time it calls this, so its existence is
  // checked before the stored pointer is used.
  if (ge::Director::exists()) {
    director->end();
    director->mainLoop();
  }
  drainPool();
  ge::disconnectSceneGraph();
  ge::disconnectActions();
  ge::disconnectEventDispatcher();
  ge::Camera::setVisitingCamera(nullptr);
}

void TransitionGlTest::SetUp() {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
  ge::connectEventDispatcher();
  // Must precede createWithRect, which creates the context these attributes apply to.
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  view = retryWhileDisplayBusy(
      [] { return ge::GLViewImpl::createWithRect("TransitionGl", ge::Rect(0, 0, kW, kH), 1.0f); });
  ASSERT_NE(nullptr, view) << "window: " << ge::GLViewImpl::getLastError();
  // Each test has a new context: nothing cached from an earlier one may stay.
  ge::GL::invalidateStateCache();
  ge::GLProgramCache::destroyInstance();
  connect();
  director->setOpenGLView(view);
  pinLoadedLibraries();
  renderer = new ge::Renderer();
  renderer->initGLView();
  ge::setRenderer(renderer);
  afterDraw = ge::getEventDispatcher()->addCustomEventListener(
      ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
        pixels.assign(kW * kH * 4, 0);
        // Rows are packed without padding, which the index (y * kW + x) * 4 in widthOf relies on.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      });
}

void TransitionGlTest::TearDown() {
  pinLoadedLibraries();
  // TearDown also runs after a failed assertion in SetUp, when afterDraw may still be null.
  if (afterDraw && ge::getEventDispatcher())
    ge::getEventDispatcher()->removeEventListener(afterDraw);
  drainPool();
  if (ge::Director::exists()) {
    ge::Director::getInstance()->end();
    ge::Director::getInstance()->mainLoop();
  }
  drainPool();
  // Unregistered before the delete, and only after the director has ended, so nothing can reach a
  // dead renderer.
  ge::setRenderer(nullptr);
  delete renderer;
  TransitionTest::TearDown();
}

LoggingScene* TransitionGlTest::colourScene(const std::string& name, const ge::Color4B& colour) {
  LoggingScene* scene = LoggingScene::create(name, &log);
  scene->addChild(ge::LayerColor::create(colour, kW, kH));
  return scene;
}

// Reads row 60 of the last captured frame, so a frame must have been drawn first. The index 1 -
// channel picks the other of red and green, hence only 0 and 1 are valid. A blended pixel of red
// 150 and green 100 counts for neither.
int TransitionGlTest::widthOf(int channel) const {
  int n = 0;
  const int y = kH / 2;
  for (int x = 0; x < kW; ++x) {
    const unsigned char* p = &pixels[(y * kW + x) * 4];
    if (p[channel] > 128 && p[1 - channel] < 64) ++n;
  }
  return n;
}

}  // namespace zxtest
