#pragma once
// Typed doubles of the director's services, for tests below the renderer and scene graph.

#include <gtest/gtest.h>

#include <string>

#include "engine/math/Rect.h"
#include "engine/platform/DirectorServices.h"

namespace zxtest {

/// A renderer that draws nothing; tests override the steps they look at.
class NullRenderServices : public ge::RenderServices {
 public:
  void startDirector() override {}
  void stopDirector() override {}
  void resetDirector() override {}
  void restartDirector() override {}
  void attachView(ge::GLView*) override {}
  void clear() override {}
  void render() override {}
  void setDepthTest(bool) override {}
  void setClearColor(const ge::Color4F&) override {}
  void blendFunc(unsigned int, unsigned int) override {}
  void markProjectionMatrixDirty() override {}
  void setDefaultAlphaPixelFormat(const std::string&) override {}
  unsigned long drawnBatches() const override { return 0; }
  unsigned long drawnVertices() const override { return 0; }
  void purgeCaches() override {}
  void purgeUnusedResources() override {}
};

/// Registers render services for its lifetime.
class ScopedRenderServices {
 public:
  explicit ScopedRenderServices(ge::RenderServices* services) { ge::setRenderServices(services); }
  ~ScopedRenderServices() { ge::setRenderServices(nullptr); }
  ScopedRenderServices(const ScopedRenderServices&) = delete;
  ScopedRenderServices& operator=(const ScopedRenderServices&) = delete;
};

/// No action manager and no transitions; counts the per-frame updates.
class CountingActionServices : public ge::ActionServices {
 public:
  void updateActions(float) override { ++updates; }
  bool isTransition(ge::Scene*) override { return false; }
  ge::Scene* createFlipXTransition(float, ge::Scene*) override { return nullptr; }
  int updates = 0;
};

/// Keeps the cameras' default viewport while it exists (registered as the scene services);
/// there are no scenes below the scene graph.
class ViewportRecorder : public ge::SceneServices {
 public:
  ViewportRecorder() { ge::setSceneServices(this); }
  ~ViewportRecorder() override { ge::setSceneServices(nullptr); }
  ViewportRecorder(const ViewportRecorder&) = delete;
  ViewportRecorder& operator=(const ViewportRecorder&) = delete;
  ge::Ref* sceneRef(ge::Scene*) override { return fail(); }
  ge::Ref* nodeRef(ge::Node*) override { return fail(); }
  void onEnter(ge::Scene*) override { fail(); }
  void onEnterTransitionDidFinish(ge::Scene*) override { fail(); }
  void onExitTransitionDidStart(ge::Scene*) override { fail(); }
  void onExit(ge::Scene*) override { fail(); }
  void cleanup(ge::Scene*) override { fail(); }
  std::string sceneName(ge::Scene*) override { return fail(), std::string(); }
  void renderScene(ge::Scene*, float) override { fail(); }
  void visitNode(ge::Node*) override { fail(); }
  void setDefaultViewport(const ge::Rect& r) override { viewport = r; }
  void drawStats(bool, const char*, const char*, const char*) override {}
  void releaseStats() override {}
  void purgeCaches() override {}
  void purgeUnusedResources() override {}
  ge::Rect viewport;

 private:
  static ge::Ref* fail() {
    ADD_FAILURE() << "no scenes in this test";
    return nullptr;
  }
};

}  // namespace zxtest
