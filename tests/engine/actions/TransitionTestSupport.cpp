#include "tests/engine/actions/TransitionTestSupport.h"

#include "engine/2d/Camera.h"
#include "engine/2d/SceneGraph.h"
#include "engine/actions/ActionsLink.h"
#include "engine/actions/TransitionsLink.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Director.h"
#include "engine/base/EngineHooks.h"
#include "engine/base/EventDispatcherHooks.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"

namespace zxtest {

LoggingScene* LoggingScene::create(const std::string& name, std::vector<std::string>* log) {
  auto* scene = new LoggingScene();
  scene->init();
  scene->setName(name);
  scene->log_ = log;
  scene->autorelease();
  return scene;
}

LoggingScene::~LoggingScene() {
  if (log_) log_->push_back(getName() + ":deleted");
}
void LoggingScene::onEnter() {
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
  ge::connectTransitions();
}

void TransitionTest::drainPool() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

void TransitionTest::frame() {
  director->setNextDeltaTimeZero(true);
  director->mainLoop();
  drainPool();
}

void TransitionTest::advance(float dt) {
  director->getScheduler()->update(dt);
  frame();
}

bool TransitionTest::runUntilRunning(ge::Scene* scene, float dt, int n) {
  for (int i = 0; i < n && director->getRunningScene() != scene; ++i) advance(dt);
  return director->getRunningScene() == scene;
}

void TransitionTest::TearDown() {
  drainPool();
  if (ge::Director::exists()) {
    director->end();
    director->mainLoop();
  }
  drainPool();
  ge::disconnectTransitions();
  ge::disconnectSceneGraph();
  ge::disconnectActions();
  ge::disconnectEventDispatcher();
  ge::engineHooks() = ge::EngineHooks{};
  ge::Camera::setVisitingCamera(nullptr);
}

}  // namespace zxtest
