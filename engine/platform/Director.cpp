#include "engine/platform/Director.h"
#include "engine/base/AsyncTaskPool.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Application.h"
#include "engine/base/ScriptSupport.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Console.h"
#include "engine/platform/DirectorServices.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLView.h"
#include "engine/platform/Image.h"

namespace ge {

const char* const Director::EVENT_AFTER_DRAW = "director_after_draw";
const char* const Director::EVENT_AFTER_VISIT = "director_after_visit";
const char* const Director::EVENT_AFTER_UPDATE = "director_after_update";
const char* const Director::EVENT_PROJECTION_CHANGED = "director_projection_changed";

namespace {

std::atomic<Director*> s_sharedDirector{nullptr};

using Clock = std::chrono::steady_clock;

// Smoothing state of the frame timing and the statistics, kept across directors; main thread.
float s_previousSecondsPerFrame = 0.0f;
float s_smoothedDelta = 0.016f;
unsigned long s_lastCalls = 0, s_lastVerts = 0;

}  // namespace

Director* Director::getInstance() {
  Director* director = s_sharedDirector.load();
  if (!director) {
    director = new (std::nothrow) DisplayLinkDirector();
    if (!director) return nullptr;
    s_sharedDirector.store(director);
    director->init();
  }
  return director;
}

bool Director::exists() { return s_sharedDirector.load() != nullptr; }

Director::Director() = default;

bool Director::init() {
  setDefaultValues();
  runningScene_ = nullptr;
  nextScene_ = nullptr;
  notificationNode_ = nullptr;
  scenesStack_.reserve(15);
  accumDt_ = 0.0f;
  frameRate_ = 0.0f;
  totalFrames_ = 0;
  lastUpdate_ = Clock::now();
  paused_ = false;
  winSizeInPoints_ = Size::ZERO;
  openGLView_ = nullptr;
  contentScaleFactor_ = 1.0f;

  console_ = new Console();
  scheduler_ = new Scheduler();
  AsyncTaskPool::setScheduler(scheduler_);
  // The actions run before every other per-frame update.
  scheduler_->schedulePerFrame(
      [](float dt) {
        if (ActionServices* actions = getActionServices()) actions->updateActions(dt);
      },
      &actionManagerTarget_, kPrioritySystem, false);

  resetMatrixStack();
  if (RenderServices* render = getRenderServices()) render->startDirector();
  return true;
}

void Director::setDefaultValues() {
  Configuration* conf = Configuration::getInstance();
  const double fps = conf->getValue("ge.x.fps", Value(60)).asDouble();
  oldAnimationInterval_ = animationInterval_ = static_cast<float>(1.0 / fps);
  displayStats_ = conf->getValue("ge.x.display_fps", Value(false)).asBool();
  const std::string projection = conf->getValue("ge.x.gl.projection", Value("3d")).asString();
  if (projection == "3d")
    projection_ = Projection::_3D;
  else if (projection == "2d")
    projection_ = Projection::_2D;
  else if (projection == "custom")
    projection_ = Projection::CUSTOM;
  const std::string pixelFormat =
      conf->getValue("ge.x.texture.pixel_format_for_png", Value("rgba8888")).asString();
  RenderServices* render = getRenderServices();
  if (render &&
      (pixelFormat == "rgba8888" || pixelFormat == "rgba4444" || pixelFormat == "rgba5551"))
    render->setDefaultAlphaPixelFormat(pixelFormat);
  Image::setPVRImagesHavePremultipliedAlpha(
      conf->getValue("ge.x.texture.pvrv2_has_alpha_premultiplied", Value(false)).asBool());
}

Director::~Director() {
  if (Application* app = Application::getInstance()) app->cleanup();
  if (SceneServices* scenes = getSceneServices()) scenes->releaseStats();
  releaseScene(runningScene_);
  runningScene_ = nullptr;
  if (notificationNode_) sceneServices().nodeRef(notificationNode_)->release();
  notificationNode_ = nullptr;
  // Workers still running hand their completions to this scheduler.
  AsyncTaskPool::destroyInstance();
  AsyncTaskPool::setScheduler(nullptr);
  // The console takes its queued commands off the scheduler as it goes.
  if (console_) console_->release();
  console_ = nullptr;
  if (scheduler_) scheduler_->release();
  scheduler_ = nullptr;
  if (RenderServices* render = getRenderServices()) render->stopDirector();
  {
    // The web server's thread may still be asking for a copy.
    std::lock_guard<std::mutex> copying(copyMutex_);
    std::lock_guard<std::mutex> lock(captureMutex_);
    captureEnabled_ = false;
    drawn_.clear();
    latest_.clear();
    held_.clear();
    latestIsNew_ = false;
  }
  s_sharedDirector.store(nullptr);
  for (Scene* scene : scenesStack_) releaseScene(scene);
  scenesStack_.clear();
}

// ---- Scenes -------------------------------------------------------------------------

void Director::retainScene(Scene* scene) {
  if (scene) sceneServices().sceneRef(scene)->retain();
}

void Director::releaseScene(Scene* scene) {
  if (scene) sceneServices().sceneRef(scene)->release();
}

void Director::touchDispatch(bool on) {
  if (EventDispatcher* dispatcher = getEventDispatcher()) dispatcher->setTouchDispatchEnabled(on);
}

void Director::dispatch(const char* name) {
  if (EventDispatcher* dispatcher = getEventDispatcher()) dispatcher->dispatchCustomEvent(name, this);
}

namespace {
bool isTransitionScene(Scene* scene) {
  ActionServices* actions = getActionServices();
  return scene && actions && actions->isTransition(scene);
}
}  // namespace

void Director::runWithScene(Scene* scene) {
  if (!scene) return;
  sendCleanupToScene_ = false;
  retainScene(scene);
  scenesStack_.push_back(scene);
  nextScene_ = scene;
  touchDispatch(false);
  startAnimation();
}

void Director::pushScene(Scene* scene) {
  if (!scene) return;
  sendCleanupToScene_ = false;
  retainScene(scene);
  scenesStack_.push_back(scene);
  nextScene_ = scene;
  touchDispatch(false);
}

void Director::replaceScene(Scene* scene) {
  if (!scene) return;
  if (!runningScene_) {
    runWithScene(scene);
    return;
  }
  if (scene == nextScene_) return;
  if (nextScene_) {
    // The pending scene is dropped before it ever ran (or while it is running).
    SceneServices& scenes = sceneServices();
    if (nextScene_ == runningScene_) scenes.onExit(nextScene_);
    scenes.cleanup(nextScene_);
    nextScene_ = nullptr;
  }
  sendCleanupToScene_ = true;
  retainScene(scene);
  if (!scenesStack_.empty()) {
    releaseScene(scenesStack_.back());
    scenesStack_.back() = scene;
  } else {
    scenesStack_.push_back(scene);
  }
  nextScene_ = scene;
  touchDispatch(false);
}

void Director::popScene(int withTransition) {
  if (scenesStack_.empty()) return;
  releaseScene(scenesStack_.back());
  scenesStack_.pop_back();
  if (scenesStack_.empty()) {
    end();
    return;
  }
  sendCleanupToScene_ = true;
  nextScene_ = scenesStack_.back();
  ActionServices* actions = getActionServices();
  if (withTransition == 1 && actions) {
    Scene* transition = actions->createFlipXTransition(0.5f, nextScene_);
    if (transition) nextScene_ = transition;
  }
  touchDispatch(false);
}

void Director::popToSceneStackLevel(int level) {
  if (level == 0) {
    end();
    return;
  }
  if (level < 0 || static_cast<size_t>(level) >= scenesStack_.size()) return;
  SceneServices& scenes = sceneServices();
  if (scenesStack_.back() == runningScene_) {
    releaseScene(scenesStack_.back());
    scenesStack_.pop_back();
  }
  while (scenesStack_.size() > static_cast<size_t>(level)) {
    Scene* top = scenesStack_.back();
    if (top == runningScene_) scenes.onExit(top);
    scenes.cleanup(top);
    releaseScene(top);
    scenesStack_.pop_back();
  }
  nextScene_ = scenesStack_.back();
  touchDispatch(false);
  sendCleanupToScene_ = true;
}

void Director::popToSceneByName(const std::string& name) {
  if (scenesStack_.size() < 2) return;
  SceneServices& scenes = sceneServices();
  if (scenes.sceneName(scenesStack_.back()) == name) return;
  if (scenesStack_.back() == runningScene_) {
    releaseScene(scenesStack_.back());
    scenesStack_.pop_back();
  }
  while (scenesStack_.size() > 1 && scenes.sceneName(scenesStack_.back()) != name) {
    Scene* top = scenesStack_.back();
    if (top == runningScene_) scenes.onExit(top);
    scenes.cleanup(top);
    releaseScene(top);
    scenesStack_.pop_back();
  }
  nextScene_ = scenesStack_.back();
  touchDispatch(false);
  sendCleanupToScene_ = true;
}

void Director::setNextScene() {
  SceneServices& scenes = sceneServices();
  const bool runningIsTransition = isTransitionScene(runningScene_);
  const bool newIsTransition = isTransitionScene(nextScene_);
  if (!newIsTransition && runningScene_) {
    scenes.onExitTransitionDidStart(runningScene_);
    scenes.onExit(runningScene_);
    if (sendCleanupToScene_) scenes.cleanup(runningScene_);
  }
  releaseScene(runningScene_);
  runningScene_ = nextScene_;
  retainScene(runningScene_);
  nextScene_ = nullptr;
  if (!runningIsTransition && runningScene_) {
    scenes.onEnter(runningScene_);
    scenes.onEnterTransitionDidFinish(runningScene_);
  }
}

void Director::setNotificationNode(Node* node) {
  if (node) sceneServices().nodeRef(node)->retain();
  if (notificationNode_) sceneServices().nodeRef(notificationNode_)->release();
  notificationNode_ = node;
}

void Director::setScheduler(Scheduler* scheduler) {
  if (scheduler == scheduler_ || !scheduler) return;
  scheduler->retain();
  if (scheduler_) scheduler_->release();
  scheduler_ = scheduler;
  AsyncTaskPool::setScheduler(scheduler);
}

// ---- Frame --------------------------------------------------------------------------

void Director::pause() {
  if (paused_) return;
  oldAnimationInterval_ = animationInterval_;
  setAnimationInterval(1.0f / 4);
  paused_ = true;
}

void Director::resume() {
  if (!paused_) return;
  setAnimationInterval(oldAnimationInterval_);
  paused_ = false;
  deltaTime_ = 0.0f;
  setNextDeltaTimeZero(true);
}

void Director::calculateDeltaTime() {
  // A monotonic clock: a wall-clock step must neither freeze the timers nor fire them
  // many times.
  const Clock::time_point now = Clock::now();
  if (nextDeltaTimeZero_) {
    deltaTime_ = 0.0f;
    nextDeltaTimeZero_ = false;
  } else {
    deltaTime_ = std::chrono::duration<float>(now - lastUpdate_).count();
    deltaTime_ = std::max(0.0f, deltaTime_);
  }
  lastUpdate_ = now;
}

void Director::drawScene() {
  RenderServices* render = getRenderServices();
  calculateDeltaTime();
  if (openGLView_) {
    openGLView_->pollEvents();
    openGLView_->checkWindowFrame();
  }
  if (!paused_) {
    scheduler_->update(deltaTime_);
    dispatch(EVENT_AFTER_UPDATE);
  }
  if (render) {
    render->clear();
  } else if (openGLView_) {
    // No renderer connected: clear the window's frame buffer ourselves.
    glClearColor(clearColor_.r, clearColor_.g, clearColor_.b, clearColor_.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  if (nextScene_) {
    setNextScene();
    touchDispatch(true);
  }
  pushMatrix(MatrixStackType::MATRIX_STACK_MODELVIEW);
  if (runningScene_) {
    if (render) render->resetDrawCounters();
    sceneServices().renderScene(runningScene_, deltaTime_);
    dispatch(EVENT_AFTER_VISIT);
  }
  if (notificationNode_) sceneServices().visitNode(notificationNode_);
  if (displayStats_) showStats();
  if (render) render->render();
  if (isCaptureEnabled()) {
    captureFrame();
  } else if (packFence_) {
    releaseReadBack();  // switched off: the read in flight is not kept
  }
  dispatch(EVENT_AFTER_DRAW);
  popMatrix(MatrixStackType::MATRIX_STACK_MODELVIEW);
  totalFrames_++;
  if (openGLView_) openGLView_->swapBuffers();

  const float frameTime = std::chrono::duration<float>(Clock::now() - lastUpdate_).count();
  secondsPerFrame_ = s_previousSecondsPerFrame * 0.9f + frameTime * 0.1f;
  s_previousSecondsPerFrame = secondsPerFrame_;
}

// ---- Projection and matrices -----------------------------------------------------------

void Director::setProjection(Projection projection) {
  const Size size = winSizeInPoints_;
  if (openGLView_) openGLView_->setViewPortInPoints(0, 0, size.width, size.height);
  switch (projection) {
    case Projection::_3D: {
      const float zeye = getZEye();
      Mat4 perspective, lookAt;
      Mat4::createPerspective(60, size.width / size.height, 10, zeye + size.height / 2,
                              &perspective);
      Mat4::createLookAt(Vec3(size.width / 2, size.height / 2, zeye),
                         Vec3(size.width / 2, size.height / 2, 0.0f), Vec3(0.0f, 1.0f, 0.0f),
                         &lookAt);
      loadMatrix(MatrixStackType::MATRIX_STACK_PROJECTION,
                 Mat4::IDENTITY * perspective * lookAt);
      loadIdentityMatrix(MatrixStackType::MATRIX_STACK_MODELVIEW);
      break;
    }
    case Projection::_2D: {
      Mat4 ortho;
      Mat4::createOrthographicOffCenter(0, size.width, 0, size.height, -1024, 1024, &ortho);
      loadMatrix(MatrixStackType::MATRIX_STACK_PROJECTION, Mat4::IDENTITY * ortho);
      loadIdentityMatrix(MatrixStackType::MATRIX_STACK_MODELVIEW);
      break;
    }
    case Projection::CUSTOM:
      break;
  }
  projection_ = projection;
  if (RenderServices* render = getRenderServices()) render->markProjectionMatrixDirty();
  dispatch(EVENT_PROJECTION_CHANGED);
}

void Director::setGLDefaultValues() {
  setAlphaBlending(true);
  setDepthTest(false);
  setProjection(projection_);
}

void Director::setAlphaBlending(bool on) {
  RenderServices* render = getRenderServices();
  if (!render) return;
  if (on)
    render->blendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  else
    render->blendFunc(GL_ONE, GL_ZERO);
}

void Director::setDepthTest(bool on) {
  if (RenderServices* render = getRenderServices()) render->setDepthTest(on);
}

void Director::setViewport() {
  if (openGLView_)
    openGLView_->setViewPortInPoints(0, 0, winSizeInPoints_.width, winSizeInPoints_.height);
}

void Director::setClearColor(const Color4F& color) {
  clearColor_ = color;
  if (RenderServices* render = getRenderServices()) render->setClearColor(color);
}

float Director::getZEye() const { return winSizeInPoints_.height / 1.1566f; }

namespace {
std::deque<Mat4>& stackFor(std::deque<Mat4>& mv, std::deque<Mat4>& p, std::deque<Mat4>& t,
                           Director::MatrixStackType type) {
  if (type == Director::MatrixStackType::MATRIX_STACK_PROJECTION) return p;
  if (type == Director::MatrixStackType::MATRIX_STACK_TEXTURE) return t;
  return mv;
}
}  // namespace

void Director::pushMatrix(MatrixStackType type) {
  auto& stack = stackFor(modelViewMatrixStack_, projectionMatrixStack_, textureMatrixStack_, type);
  stack.push_back(stack.back());
}

void Director::popMatrix(MatrixStackType type) {
  auto& stack = stackFor(modelViewMatrixStack_, projectionMatrixStack_, textureMatrixStack_, type);
  // The bottom identity stays, so that getMatrix always has a top.
  if (stack.size() > 1) stack.pop_back();
}

void Director::loadIdentityMatrix(MatrixStackType type) { loadMatrix(type, Mat4::IDENTITY); }

void Director::loadMatrix(MatrixStackType type, const Mat4& mat) {
  stackFor(modelViewMatrixStack_, projectionMatrixStack_, textureMatrixStack_, type).back() = mat;
}

void Director::multiplyMatrix(MatrixStackType type, const Mat4& mat) {
  auto& stack = stackFor(modelViewMatrixStack_, projectionMatrixStack_, textureMatrixStack_, type);
  stack.back() = stack.back() * mat;
}

const Mat4& Director::getMatrix(MatrixStackType type) const {
  if (type == MatrixStackType::MATRIX_STACK_PROJECTION) return projectionMatrixStack_.back();
  if (type == MatrixStackType::MATRIX_STACK_TEXTURE) return textureMatrixStack_.back();
  return modelViewMatrixStack_.back();
}

void Director::resetMatrixStack() {
  modelViewMatrixStack_.assign(1, Mat4::IDENTITY);
  projectionMatrixStack_.assign(1, Mat4::IDENTITY);
  textureMatrixStack_.assign(1, Mat4::IDENTITY);
}

// ---- Coordinates ------------------------------------------------------------------------

Size Director::getWinSizeInPixels() const {
  return Size(winSizeInPoints_.width * contentScaleFactor_,
              winSizeInPoints_.height * contentScaleFactor_);
}

Size Director::getVisibleSize() const {
  return openGLView_ ? openGLView_->getVisibleSize() : Size::ZERO;
}

Vec2 Director::getVisibleOrigin() const {
  return openGLView_ ? openGLView_->getVisibleOrigin() : Vec2::ZERO;
}

Vec2 Director::convertToGL(const Vec2& uiPoint) const {
  const Mat4 transform = getMatrix(MatrixStackType::MATRIX_STACK_PROJECTION) *
                         getMatrix(MatrixStackType::MATRIX_STACK_MODELVIEW);
  const Mat4 inverse = transform.getInversed();
  const float zClip = transform.m[14] / transform.m[15];
  const Size design = openGLView_ ? openGLView_->getDesignResolutionSize() : Size::ZERO;
  Vec4 clip(2.0f * uiPoint.x / design.width - 1.0f, 1.0f - 2.0f * uiPoint.y / design.height,
            zClip, 1.0f);
  Vec4 glCoord;
  inverse.transformVector(clip, &glCoord);
  return Vec2(glCoord.x / glCoord.w, glCoord.y / glCoord.w);
}

Vec2 Director::convertToUI(const Vec2& glPoint) const {
  const Mat4 transform = getMatrix(MatrixStackType::MATRIX_STACK_PROJECTION) *
                         getMatrix(MatrixStackType::MATRIX_STACK_MODELVIEW);
  Vec4 clip;
  transform.transformVector(Vec4(glPoint.x, glPoint.y, 0.0f, 1.0f), &clip);
  clip.x /= clip.w;
  clip.y /= clip.w;
  clip.z /= clip.w;
  const Size design = openGLView_ ? openGLView_->getDesignResolutionSize() : Size::ZERO;
  return Vec2(design.width * (clip.x * 0.5f + 0.5f), design.height * (0.5f - clip.y * 0.5f));
}

void Director::setContentScaleFactor(float factor) {
  if (factor == contentScaleFactor_) return;
  contentScaleFactor_ = factor;
  isStatusLabelUpdated_ = true;
}

// ---- GL view ---------------------------------------------------------------------------

void Director::setOpenGLView(GLView* view) {
  if (view == openGLView_) return;
  Configuration::getInstance()->gatherGPUInfo();
  if (view) view->retain();
  if (openGLView_) {
    releaseReadBack();
    openGLView_->release();
  }
  readBack_ = ReadBack::Unknown;
  openGLView_ = view;
  if (!view) return;
  winSizeInPoints_ = view->getDesignResolutionSize();
  isStatusLabelUpdated_ = true;
  setGLDefaultValues();
  if (RenderServices* render = getRenderServices()) render->attachView(view);
  if (EventDispatcher* dispatcher = getEventDispatcher()) dispatcher->setEnabled(true);
}

void Director::onDesignResolutionChanged() {
  if (!openGLView_) return;
  winSizeInPoints_ = openGLView_->getDesignResolutionSize();
  isStatusLabelUpdated_ = true;
  setGLDefaultValues();
}

void Director::purgeCachedData() {
  // The scene graph's resources first: they hold textures.
  if (SceneServices* scenes = getSceneServices()) scenes->purgeUnusedResources();
  if (RenderServices* render = getRenderServices()) render->purgeUnusedResources();
  FileUtils::getInstance()->purgeCachedEntries();
}

// ---- Statistics -------------------------------------------------------------------------

void Director::createStatsLabel() {
  FileUtils::getInstance()->purgeCachedEntries();
  if (SceneServices* scenes = getSceneServices()) scenes->drawStats(true, "00.0", "000", "00000");
}

void Director::showStats() {
  if (isStatusLabelUpdated_) {
    createStatsLabel();
    isStatusLabelUpdated_ = false;
  }
  accumDt_ += deltaTime_;
  SceneServices* scenes = getSceneServices();
  if (!displayStats_ || !scenes) return;
  s_smoothedDelta = s_smoothedDelta * 0.9f + deltaTime_ * 0.1f;
  frameRate_ = 1.0f / s_smoothedDelta;
  char fps[32], calls[32], verts[32];
  const char* fpsText = nullptr;
  const char* callsText = nullptr;
  const char* vertsText = nullptr;
  if (accumDt_ > 0.1f) {
    std::snprintf(fps, sizeof fps, "%.1f / %.3f", frameRate_, secondsPerFrame_);
    fpsText = fps;
    accumDt_ = 0.0f;
  }
  RenderServices* render = getRenderServices();
  const unsigned long drawCalls = render ? render->drawnBatches() : 0;
  const unsigned long vertices = render ? render->drawnVertices() : 0;
  if (drawCalls != s_lastCalls) {
    std::snprintf(calls, sizeof calls, "GL calls:%6lu", drawCalls);
    callsText = calls;
    s_lastCalls = drawCalls;
  }
  if (vertices != s_lastVerts) {
    std::snprintf(verts, sizeof verts, "GL verts:%6lu", vertices);
    vertsText = verts;
    s_lastVerts = vertices;
  }
  scenes->drawStats(false, fpsText, callsText, vertsText);
}

void Director::getFPSImageData(const unsigned char** data, size_t* length) {
  const unsigned char* bytes = nullptr;
  size_t size = 0;
  if (SceneServices* scenes = getSceneServices()) scenes->statsImage(&bytes, &size);
  if (data) *data = bytes;
  if (length) *length = size;
}

// ---- Stopping, purging and restarting ---------------------------------------------------

void Director::reset() {
  if (runningScene_) {
    sceneServices().onExit(runningScene_);
    sceneServices().cleanup(runningScene_);
    releaseScene(runningScene_);
  }
  runningScene_ = nullptr;
  nextScene_ = nullptr;
  scheduler_->unscheduleAll();
  if (EventDispatcher* dispatcher = getEventDispatcher()) dispatcher->removeAllEventListeners();
  for (Scene* scene : scenesStack_) releaseScene(scene);
  scenesStack_.clear();
  stopAnimation();
  setNotificationNode(nullptr);
  SceneServices* scenes = getSceneServices();
  RenderServices* render = getRenderServices();
  if (scenes) scenes->releaseStats();
  // The scene graph's caches first: they hold programs and textures.
  if (scenes) scenes->purgeCaches();
  if (render) render->purgeCaches();
  AsyncTaskPool::destroyInstance();
  if (render) render->resetDirector();
}

void Director::purgeDirector() {
  reset();
  PoolManager::getInstance()->getMainPool()->clear();
  if (openGLView_) {
    releaseReadBack();  // while the view's context is current
    GLView* view = openGLView_;
    openGLView_ = nullptr;
    view->end();
  }
  release();
}

void Director::restartDirector() {
  reset();
  if (RenderServices* render = getRenderServices()) render->restartDirector();
  scheduler_->schedulePerFrame(
      [](float dt) {
        if (ActionServices* actions = getActionServices()) actions->updateActions(dt);
      },
      &actionManagerTarget_, kPrioritySystem, false);
  PoolManager::getInstance()->getMainPool()->clear();
  if (ScriptEngineProtocol* engine = ScriptEngineManager::installedEngine()) engine->reset();
}

// ---- DisplayLinkDirector ----------------------------------------------------------------

void DisplayLinkDirector::startAnimation() {
  lastUpdate_ = Clock::now();
  invalid_ = false;
  engineThreadId_ = pthread_self();
  if (Application* app = Application::getInstance()) app->setAnimationInterval(animationInterval_);
  setNextDeltaTimeZero(true);
}

void DisplayLinkDirector::stopAnimation() { invalid_ = true; }

void DisplayLinkDirector::setAnimationInterval(float seconds) {
  animationInterval_ = seconds;
  if (!invalid_) {
    stopAnimation();
    startAnimation();
  }
}

void DisplayLinkDirector::mainLoop() {
  if (purgeDirectorInNextLoop_) {
    purgeDirectorInNextLoop_ = false;
    purgeDirector();
  } else if (restartDirectorInNextLoop_) {
    restartDirectorInNextLoop_ = false;
    restartDirector();
  } else if (!invalid_) {
    drawScene();
    PoolManager::getInstance()->getMainPool()->clear();
  }
}

}  // namespace ge
