/*
 * Runs the connected engine in a real window and checks that its layers work together through the
 * director. The fixture connects the services, opens a small window and copies the back buffer
 * after each drawn frame; tests then build scenes, run passes of the main loop and look at pixels,
 * counters, reference counts or replies. Work begun on other threads is awaited by running passes,
 * since it is finished on the main thread. Teardown order matters throughout: the director goes
 * first, then the pool, the window and the services. Tests without the fixture cover a late
 * renderer connection and the connecting and disconnecting itself.
 */
#include <GL/gl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Console.h"
#include "engine/platform/Director.h"
#include "engine/platform/DirectorServices.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/FrameBuffer.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererHooks.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "engine/services/EngineServices.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPaths.h"

namespace {

constexpr int kW = 96;
constexpr int kH = 64;

// Counted nodes now alive, across all base classes. Tests set it to 0 at the start, and anything
// above 0 after a purge and a pool drain is a leak.
int s_liveNodes = 0;

class Observer : public ge::Ref {};

// The context attributes are set before the window is made, as they apply to the context created
// with it. The result may be null, so callers check it.
ge::GLView* openWindow(const char* title) {
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  return zxtest::retryWhileDisplayBusy(
      [title] { return ge::GLViewImpl::createWithRect(title, ge::Rect(0, 0, kW, kH), 1.0f); });
}

// Puts the count around any node class. Deleting through a base pointer still reaches this
// destructor, as the override demands a virtual one in the base.
template <class Base>
class Counted : public Base {
 public:
  Counted() { ++s_liveNodes; }
  ~Counted() override { --s_liveNodes; }
};

class CountedLayerColor : public Counted<ge::LayerColor> {
 public:
  // The new layer belongs to the autorelease pool alone, so it has to be added to a parent before
  // the next drain or it is destroyed there.
  static CountedLayerColor* create(const ge::Color4B& c, float w, float h) {
    auto* layer = new CountedLayerColor();
    layer->initWithColor(c, w, h);
    layer->autorelease();
    return layer;
  }
};

// The program's start-up as the entry does it: services connected, then the director,
// KyUI's main scheduler and the window.
class EngineServicesGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    // A test that failed earlier may have left the count above 0, which must not be blamed on this
    // one.
    s_liveNodes = 0;
    ge::connectEngineServices();
    view = openWindow("EngineServicesGl");
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    // Held like the application's loop holds it: the context outlives the director.
    view->retain();
    director = ge::Director::getInstance();
    // KyUI delivers its main-thread work through this scheduler, which belongs to the director.
    // The purge has to take it back before the director goes.
    KyUI::setMainScheduler(director->getScheduler());
    director->setOpenGLView(view);
    // The pixels are read inside the after-draw event, while the finished frame is still in the
    // buffer. GL returns rows from the bottom up, so y = 0 is the lowest line in the tests'
    // samples.
    afterDraw = ge::getEventDispatcher()->addCustomEventListener(
        ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
          pixels.assign(kW * kH * 4, 0);
          glPixelStorei(GL_PACK_ALIGNMENT, 1);
          glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        });
  }

  void TearDown() override {
    // Some tests purge the director themselves, so this runs only if it still exists. The pool is
    // drained before the count, because autoreleased nodes would look like leaks, and the window
    // is released after that so that destructors can still use its context.
    if (ge::Director::exists()) purge();
    drainPool();
    EXPECT_EQ(0, s_liveNodes) << "nodes still alive after the purge";
    if (view) view->release();
    view = nullptr;
    ge::disconnectEngineServices();
  }

  // The director's end: the next pass purges and destroys it.
  void purge() {
    // Cleared first, so KyUI is not left with the scheduler of a director that is about to be
    // destroyed.
    KyUI::setMainScheduler(nullptr);
    director->end();
    director->mainLoop();
    director = nullptr;
    EXPECT_FALSE(ge::Director::exists());
  }

  // Destroys what only the pool still holds, so that reference counts and the node count are exact
  // right afterwards.
  static void drainPool() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

  // Like the layers, the scene has only the pool's reference; handing it to the director before
  // the first pass keeps it alive.
  ge::Scene* makeScene() {
    ge::Scene* scene = new Counted<ge::Scene>();
    scene->init();
    scene->autorelease();
    return scene;
  }

  void pass() {
    // Emptied first, so a pass that draws nothing leaves no pixels and an old frame cannot be
    // taken for a new one.
    pixels.clear();
    director->mainLoop();
    drainPool();
  }

  // Runs passes until done() holds or a generous bound passes.
  template <class Pred>
  bool passUntil(Pred done) {
    // The condition is tested before each pass, so one that already holds costs no frame. The
    // steady clock keeps the ten seconds right even if the system time changes.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      pass();
    }
    return true;
  }

  std::vector<int> at(int x, int y) const {
    // Four bytes a pixel, rows of kW: the centre (48, 32) starts at (32 x 96 + 48) x 4 = 12480.
    // The pixels must be there, so tests check their size first.
    const unsigned char* p = &pixels[(y * kW + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  ge::GLView* view = nullptr;
  ge::Director* director = nullptr;
  ge::EventListenerCustom* afterDraw = nullptr;
  std::vector<unsigned char> pixels;
};

TEST_F(EngineServicesGl, DirectorOwnsRendererCacheAndDefaultFrameBuffer) {
  ASSERT_NE(nullptr, ge::getConnectedRenderer());
  ASSERT_NE(nullptr, ge::getConnectedTextureCache());
  ASSERT_NE(nullptr, ge::getConnectedDefaultFrameBuffer());
  // The renderer side and the director side must see the same objects: a second texture cache or
  // scheduler would work alone but miss what the other holds.
  EXPECT_EQ(ge::getConnectedRenderer(), ge::linkedRenderer());
  EXPECT_EQ(ge::getConnectedTextureCache(), ge::TextureCache::getInstance());
  EXPECT_EQ(director->getScheduler(), ge::linkedScheduler());
}

// The debug console of a started engine lists the running scene and the director's
// texture cache, and flushes the cache, each on the main thread while frames run.
TEST_F(EngineServicesGl, DebugConsoleListsTheSceneAndTheTextureCache) {
  ge::Scene* scene = makeScene();
  auto* layer = CountedLayerColor::create(ge::Color4B(0, 0, 0, 255), kW, kH);
  auto* inner = CountedLayerColor::create(ge::Color4B(0, 0, 0, 255), 8, 8);
  layer->addChild(inner);
  scene->addChild(layer);
  scene->addChild(CountedLayerColor::create(ge::Color4B(0, 0, 0, 255), 4, 4));
  director->runWithScene(scene);
  pass();
  // The image is loaded before the console is asked, so the first listing has one texture to show
  // and the listing after the flush none.
  const std::string png = zxtest::sourcePath(ZX_RENDERER_TEST_DATA) + "/texels8x8.png";
  ASSERT_NE(nullptr, ge::getConnectedTextureCache()->addImage(png));

  auto* console = new ge::Console();
  EXPECT_EQ(console, ge::Console::getCurrent());
  const int port = zxtest::freeLoopbackPort();
  ASSERT_TRUE(console->listenOnTCP(port));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  std::string received;
  // Frames run until the text received ends with `until`; returns what came.
  auto answer = [&](const std::string& line, const std::string& until) {
    // With this flag a connection closed by the console makes the send fail instead of ending the
    // test program with a signal.
    if (!line.empty()) ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    received.clear();
    passUntil([&] {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, 5) > 0) {
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // A closed or failed connection ends the wait at once; the comparison with the expected
        // text then reports it, without ten seconds of polling.
        if (got <= 0) return true;
        received.append(buffer, static_cast<size_t>(got));
      }
      return received.size() >= until.size() &&
             received.compare(received.size() - until.size(), until.size(), until) == 0;
    });
    return received;
  };
  EXPECT_EQ("> ", answer("", "> "));
  // The scene's first child is its default camera.
  ASSERT_EQ(3u, scene->getChildren().size());
  // The dashes give the depth: none for the scene, one for its children, two for the inner layer.
  // The total of 5 is the scene, its camera, the two layers added to it and the inner one.
  const std::string listing = "\n " + scene->getDescription() + "\n- " +
                              scene->getChildren().at(0)->getDescription() + "\n- " +
                              layer->getDescription() + "\n-- " + inner->getDescription() + "\n- " +
                              scene->getChildren().at(2)->getDescription() + "\nTotal Nodes: 5\n> ";
  EXPECT_EQ("> " + listing, answer("scenegraph\n", "Total Nodes: 5\n> "));
  const std::string textures = answer("texture\n", "(0.00 MB)\n> ");
  EXPECT_NE(std::string::npos, textures.find(png)) << textures;
  EXPECT_NE(std::string::npos, textures.find(": 1 textures")) << textures;
  answer("texture flush\n", "> ");
  const std::string flushed = answer("texture\n", "(0.00 MB)\n> ");
  EXPECT_NE(std::string::npos, flushed.find(": 0 textures")) << flushed;
  ::close(fd);
  // The console was made with new, so this is the last reference; its destruction must also clear
  // the current console.
  console->release();
  EXPECT_EQ(nullptr, ge::Console::getCurrent());
}

TEST_F(EngineServicesGl, ClearColourReachesWindowWithoutScene) {
  director->setClearColor(ge::Color4F(1.0f, 0.0f, 0.0f, 1.0f));
  pass();
  // If the after-draw event never fired, the pixels are empty and sampling them would read out of
  // bounds, so the size is asserted first.
  ASSERT_EQ(static_cast<size_t>(kW * kH * 4), pixels.size());
  EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), at(kW / 2, kH / 2));
}

TEST_F(EngineServicesGl, LayerColourDrawnByDirectorFrame) {
  ge::Scene* scene = makeScene();
  scene->addChild(CountedLayerColor::create(ge::Color4B(0, 128, 255, 255), kW, kH));
  director->runWithScene(scene);
  for (int i = 0; i < 3; ++i) pass();
  ASSERT_EQ(static_cast<size_t>(kW * kH * 4), pixels.size());
  // The centre and two opposite corners, each one pixel in from the edge, show that the layer
  // fills the window and not just a part.
  static const struct { int x, y; } points[] = {{1, 1}, {kW / 2, kH / 2}, {kW - 2, kH - 2}};
  for (const auto& p : points)
    EXPECT_EQ((std::vector<int>{0, 128, 255, 255}), at(p.x, p.y)) << p.x << "," << p.y;
}

// The director zeroes the counters of draw calls and vertices only when it renders a
// running scene: before the first scene, a notification node's draws add up frame by frame.
TEST_F(EngineServicesGl, FrameCountersStartAgainOnlyWithARunningScene) {
  const ge::Renderer* renderer = ge::getConnectedRenderer();
  ASSERT_NE(nullptr, renderer);
  director->setNotificationNode(CountedLayerColor::create(ge::Color4B(0, 0, 255, 255), 8, 8));
  pass();
  const unsigned long batches = renderer->drawnBatches, vertices = renderer->drawnVertices;
  ASSERT_GE(batches, 1u);
  // With n batches in the first frame the counter must read 2n and then 3n, and the vertices
  // likewise.
  for (unsigned long frame = 2; frame <= 3; ++frame) {
    pass();
    EXPECT_EQ(batches * frame, renderer->drawnBatches) << "frame " << frame;
    EXPECT_EQ(vertices * frame, renderer->drawnVertices) << "frame " << frame;
  }
  ge::Scene* scene = makeScene();
  scene->addChild(CountedLayerColor::create(ge::Color4B(255, 0, 0, 255), kW, kH));
  director->runWithScene(scene);
  pass();
  const unsigned long withScene = renderer->drawnBatches;
  // Without a reset the counter would reach at least 4n here, the three earlier frames plus the
  // notification node once more. A smaller figure shows it started again, and the two passes below
  // show that it does so each frame.
  EXPECT_LT(withScene, batches * 4);
  for (int i = 0; i < 2; ++i) {
    pass();
    EXPECT_EQ(withScene, renderer->drawnBatches);
  }
  // The small blue layer sits at the origin, so (2, 2) lies inside it; red there would mean the
  // scene was drawn over it.
  EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), at(2, 2)) << "the notification node on top";
}

// The scene graph's services, keeping the statistics texts the director hands them.
class StatsRecorder : public ge::SceneServices {
 public:
  explicit StatsRecorder(ge::SceneServices* graph) : graph_(graph) {}
  ge::Ref* sceneRef(ge::Scene* s) override { return graph_->sceneRef(s); }
  ge::Ref* nodeRef(ge::Node* n) override { return graph_->nodeRef(n); }
  void onEnter(ge::Scene* s) override { graph_->onEnter(s); }
  void onEnterTransitionDidFinish(ge::Scene* s) override { graph_->onEnterTransitionDidFinish(s); }
  void onExitTransitionDidStart(ge::Scene* s) override { graph_->onExitTransitionDidStart(s); }
  void onExit(ge::Scene* s) override { graph_->onExit(s); }
  void cleanup(ge::Scene* s) override { graph_->cleanup(s); }
  std::string sceneName(ge::Scene* s) override { return graph_->sceneName(s); }
  void renderScene(ge::Scene* s, float dt) override { graph_->renderScene(s, dt); }
  void visitNode(ge::Node* n) override { graph_->visitNode(n); }
  void setDefaultViewport(const ge::Rect& r) override { graph_->setDefaultViewport(r); }
  void drawStats(bool, const char*, const char* calls, const char* verts) override {
    // Either text may be null, and such a call adds nothing: the lists grow only when the director
    // hands over a text.
    if (calls) callsShown.push_back(calls);
    if (verts) vertsShown.push_back(verts);
  }
  void releaseStats() override {}
  void purgeCaches() override { graph_->purgeCaches(); }
  void purgeUnusedResources() override { graph_->purgeUnusedResources(); }
  std::vector<std::string> callsShown;
  std::vector<std::string> vertsShown;

 private:
  ge::SceneServices* graph_;
};

TEST_F(EngineServicesGl, DrawCountersReachStatistics) {
  StatsRecorder stats(ge::getSceneServices());
  // From here the director calls an object on this test's stack, so it has to be replaced before
  // the test returns.
  ge::setSceneServices(&stats);
  std::vector<std::string>& callsShown = stats.callsShown;
  std::vector<std::string>& vertsShown = stats.vertsShown;
  ge::Scene* scene = makeScene();
  scene->addChild(CountedLayerColor::create(ge::Color4B(10, 20, 30, 255), kW, kH));
  scene->addChild(CountedLayerColor::create(ge::Color4B(40, 50, 60, 255), kW / 2, kH / 2));
  director->setDisplayStats(true);
  director->runWithScene(scene);
  for (int i = 0; i < 6; ++i) pass();

  const ge::Renderer* renderer = ge::getConnectedRenderer();
  ASSERT_NE(nullptr, renderer);
  ASSERT_GT(renderer->drawnBatches, 0u);
  ASSERT_GT(renderer->drawnVertices, 0u);
  // Counted per frame: the texts settle on the frame's figures instead of growing.
  ASSERT_FALSE(callsShown.empty());
  ASSERT_FALSE(vertsShown.empty());
  char expectCalls[32], expectVerts[32];
  // The number is padded to six places, so 2 becomes "GL calls:" followed by five blanks and the
  // 2. The counters still hold the last frame's figures, as they are zeroed only when a scene is
  // next rendered.
  std::snprintf(expectCalls, sizeof expectCalls, "GL calls:%6lu",
                static_cast<unsigned long>(renderer->drawnBatches));
  std::snprintf(expectVerts, sizeof expectVerts, "GL verts:%6lu",
                static_cast<unsigned long>(renderer->drawnVertices));
  EXPECT_EQ(expectCalls, callsShown.back());
  EXPECT_EQ(expectVerts, vertsShown.back());
  // Two texts allow for one early figure before the steady one. Counters that grew would give a
  // new text in frame after frame.
  EXPECT_LE(callsShown.size(), 2u) << "draw calls accumulate over frames";
  EXPECT_LE(vertsShown.size(), 2u) << "vertices accumulate over frames";
  director->setDisplayStats(false);
  // The purge still reaches the scene services, so it runs while the recorder is registered and
  // alive. Connecting the scene graph again then puts its own services back.
  purge();
  ge::connectSceneGraph();
}

TEST_F(EngineServicesGl, WorkerNotificationDeliveredDuringPasses) {
  constexpr int kMessage = 74021;
  ge::Ref* observer = new Observer();
  // The count is atomic and the thread's id is written before it goes up, so the values can be
  // read properly even if delivery came on the wrong thread, which is what the test looks for.
  std::atomic<int> delivered{0};
  std::thread::id deliveredOn;
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  ASSERT_TRUE(centre->addObserver(
      observer, nullptr,
      [&](ge::Ref*, int id, KyUI::KyNotificationData*) {
        if (id != kMessage) return;
        deliveredOn = std::this_thread::get_id();
        delivered.fetch_add(1);
      },
      kMessage, nullptr));
  std::thread worker([centre] { centre->postNotification(nullptr, kMessage, nullptr, nullptr, false); });
  // Joined before any pass, so the message is already posted when the frames begin and the wait
  // depends on delivery alone.
  worker.join();
  EXPECT_TRUE(passUntil([&] { return delivered.load() > 0; }));
  EXPECT_EQ(1, delivered.load());
  EXPECT_EQ(std::this_thread::get_id(), deliveredOn);
  // The callback refers to this test's locals, so it is removed before they go out of scope.
  centre->removeObserver(observer);
  observer->release();
}

TEST_F(EngineServicesGl, AsyncTextureLoadCompletesThroughDirectorScheduler) {
  ge::TextureCache* cache = ge::getConnectedTextureCache();
  ASSERT_NE(nullptr, cache);
  bool called = false;
  ge::Texture2D* texture = nullptr;
  std::thread::id calledOn;
  cache->addImageAsync(zxtest::sourcePath(ZX_RENDERER_TEST_DATA) + "/texels8x8.png",
                       [&](ge::Texture2D* t) {
                         // Set even when the load failed and the texture is null, so the wait ends
                         // and the assertion below reports the failure.
                         called = true;
                         texture = t;
                         calledOn = std::this_thread::get_id();
                         // Our own reference keeps the texture alive through the purge, where the
                         // cache gives up its hold. The count of 1 checked at the end is this one.
                         if (t) t->retain();
                       });
  ASSERT_TRUE(passUntil([&] { return called; }));
  ASSERT_NE(nullptr, texture);
  EXPECT_EQ(std::this_thread::get_id(), calledOn);
  EXPECT_EQ(8, texture->getPixelsWide());
  EXPECT_EQ(8, texture->getPixelsHigh());

  // The purge stops the loader and lets go of the cache's texture.
  purge();
  EXPECT_EQ(nullptr, ge::getConnectedTextureCache());
  EXPECT_EQ(1u, texture->getReferenceCount());
  // The last release deletes the GL texture after the director has gone; the context is still
  // there because the fixture holds the window.
  texture->release();
}

TEST_F(EngineServicesGl, PurgeReleasesSceneSchedulerAndServices) {
  ge::Scene* scene = makeScene();
  scene->addChild(CountedLayerColor::create(ge::Color4B(255, 255, 0, 255), kW, kH));
  director->runWithScene(scene);
  pass();
  pass();
  ge::Scheduler* scheduler = director->getScheduler();
  // Retained so that its count can be read after the director is gone. One reference left means
  // that the director, KyUI and the timers have all let go.
  scheduler->retain();
  purge();
  drainPool();
  EXPECT_EQ(0, s_liveNodes);
  EXPECT_EQ(1u, scheduler->getReferenceCount()) << "something still holds the scheduler";
  scheduler->release();
  EXPECT_EQ(nullptr, ge::getConnectedRenderer());
  EXPECT_EQ(nullptr, ge::getConnectedTextureCache());
  EXPECT_EQ(nullptr, ge::getConnectedDefaultFrameBuffer());
}

TEST_F(EngineServicesGl, PurgeLetsGoOfSpriteFramesAndTheirTextures) {
  ge::Texture2D* texture = ge::getConnectedTextureCache()->addImage(
      zxtest::sourcePath(ZX_RENDERER_TEST_DATA) + "/texels8x8.png");
  ASSERT_NE(nullptr, texture);
  texture->retain();
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(
      ge::SpriteFrame::createWithTexture(texture, ge::Rect(0, 0, 4, 4)), "corner");
  // Clears the pool's references first, so the count below covers lasting owners only.
  drainPool();
  ASSERT_GT(texture->getReferenceCount(), 2u);  // ours, the texture cache's, the frame's
  // The frame holds the texture and the sprite frame cache holds the frame, so the purge has to
  // empty both caches to bring the count down to ours.
  purge();
  drainPool();
  EXPECT_EQ(1u, texture->getReferenceCount()) << "a cache still holds the texture";
  texture->release();
}

TEST_F(EngineServicesGl, ConfigurationEventsReachDirectorDispatcher) {
  int heard = 0;
  // The listener is in place before the file is loaded, since the event is sent during the load.
  // It refers to a local counter and is removed before the test returns.
  ge::EventListenerCustom* listener = ge::getEventDispatcher()->addCustomEventListener(
      "config_file_loaded", [&](ge::EventCustom*) { ++heard; });
  ASSERT_NE(nullptr, listener);
  const std::string path = ::testing::TempDir() + "/engine_services_config.plist";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>metadata</key><dict><key>format</key><integer>1</integer></dict>"
        "<key>data</key><dict><key>zx.test.key</key><string>on</string></dict>"
        "</dict></plist>\n",
        f);
    std::fclose(f);
  }
  ge::Configuration::getInstance()->loadConfigFile(path);
  // The values are in memory once the file is loaded, so it can go before they are read.
  std::remove(path.c_str());
  EXPECT_EQ("on", ge::Configuration::getInstance()->getValue("zx.test.key").asString());
  EXPECT_EQ(1, heard);
  ge::getEventDispatcher()->removeEventListener(listener);
}

}  // namespace

namespace {

// A director made before the renderer was connected still gets its renderer, cache and
// default frame buffer, and draws.
TEST(EngineServicesLateGl, RendererConnectedAfterDirectorDraws) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
  s_liveNodes = 0;
  ge::connectEventDispatcher();
  ge::connectSceneGraph();
  ge::GLView* view = openWindow("EngineServicesLateGl");
  ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
  view->retain();
  ge::Director* director = ge::Director::getInstance();
  director->setOpenGLView(view);
  director->setClearColor(ge::Color4F(0.0f, 1.0f, 0.0f, 1.0f));
  // The director and its window exist by now, so connecting has to supply what the director would
  // otherwise have received when it was made. The three checks run before any frame does.
  ge::connectRenderer();
  EXPECT_NE(nullptr, ge::getConnectedRenderer());
  EXPECT_NE(nullptr, ge::getConnectedTextureCache());
  EXPECT_NE(nullptr, ge::getConnectedDefaultFrameBuffer());

  std::vector<unsigned char> pixels;
  ge::EventListenerCustom* afterDraw = ge::getEventDispatcher()->addCustomEventListener(
      ge::Director::EVENT_AFTER_DRAW, [&](ge::EventCustom*) {
        pixels.assign(kW * kH * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      });
  ge::Scene* scene = new Counted<ge::Scene>();
  scene->init();
  scene->autorelease();
  // The layer covers only the left half, so one frame shows both the scene's drawing and the
  // director's clear colour.
  scene->addChild(CountedLayerColor::create(ge::Color4B(255, 0, 255, 255), kW / 2, kH));
  director->runWithScene(scene);
  for (int i = 0; i < 3; ++i) {
    director->mainLoop();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  ASSERT_EQ(static_cast<size_t>(kW * kH * 4), pixels.size());
  // Samples on the middle row at a quarter and three quarters of the width: x = 24 in the magenta
  // layer, x = 72 in the green background.
  const unsigned char* left = &pixels[((kH / 2) * kW + kW / 4) * 4];
  const unsigned char* right = &pixels[((kH / 2) * kW + kW * 3 / 4) * 4];
  EXPECT_EQ((std::vector<int>{255, 0, 255}), (std::vector<int>{left[0], left[1], left[2]}));
  EXPECT_EQ((std::vector<int>{0, 255, 0}), (std::vector<int>{right[0], right[1], right[2]}));

  // The listener writes to a local vector, and the dispatcher must not call it during the
  // director's last pass.
  ge::getEventDispatcher()->removeEventListener(afterDraw);
  director->end();
  director->mainLoop();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  EXPECT_EQ(0, s_liveNodes);
  EXPECT_EQ(nullptr, ge::getConnectedRenderer());
  view->release();
  // The services are disconnected in the reverse order of their connection, after the director and
  // the window that used them.
  ge::disconnectRenderer();
  ge::disconnectSceneGraph();
  ge::disconnectEventDispatcher();
}

}  // namespace

namespace {

// The one connection call registers every layer's services with the director: the
// animated pop's flip is made, and a transition scene is told apart from a plain one.
TEST(EngineServices, ConnectsEveryLayersServices) {
  ge::connectEngineServices();
  EXPECT_NE(nullptr, ge::getRenderServices());
  EXPECT_NE(nullptr, ge::getSceneServices());
  ge::ActionServices* actions = ge::getActionServices();
  ASSERT_NE(nullptr, actions);
  ge::Scene* plain = ge::Scene::create();
  EXPECT_FALSE(actions->isTransition(plain));
  // The flip wraps the plain scene, and only the wrapper may count as a transition; the scene
  // itself was tested just before.
  ge::Scene* flip = actions->createFlipXTransition(0.5f, plain);
  ASSERT_NE(nullptr, flip);
  EXPECT_TRUE(actions->isTransition(flip));
  // Both scenes are in the pool and are destroyed here, while the services are still connected.
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  ge::disconnectEngineServices();
  EXPECT_EQ(nullptr, ge::getRenderServices());
  EXPECT_EQ(nullptr, ge::getSceneServices());
  EXPECT_EQ(nullptr, ge::getActionServices());
}

// The shut-down ends with the platform's singletons: a new start reads fresh values.
TEST(EngineServices, ShutDownDestroysTheConfigurationLast) {
  ge::connectEngineServices();
  ge::Configuration::getInstance()->setValue("ge.x.fps", ge::Value(30));
  ge::disconnectEngineServices();
  ge::connectEngineServices();
  // The 60 is the fallback for a key that is not set. Had the old configuration survived the
  // shut-down, the 30 stored above would come back instead.
  EXPECT_EQ(60, ge::Configuration::getInstance()->getValue("ge.x.fps", ge::Value(60)).asInt());
  ge::disconnectEngineServices();
}

}  // namespace
