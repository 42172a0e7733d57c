// Frame time of a real window with remote view on (captures, their PNG files, the server)
// and a client polling "/query.cgi" and fetching each new capture as a browser does, against
// the same window with remote view off, in alternating blocks. Needs an X display. Read the
// median ratio (on / off); the goal is at most 1.15.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "application/remoteview/httpServerNode.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/DirectorServices.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kW = 800;
constexpr int kH = 600;

class BenchApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override { return true; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
};

// A frame's worth of drawing: a clear and forty coloured scissor rectangles.
class Frames : public ge::RenderServices {
 public:
  void startDirector() override {}
  void stopDirector() override {}
  void resetDirector() override {}
  void restartDirector() override {}
  void attachView(ge::GLView*) override {}
  void clear() override {}
  void setDepthTest(bool) override {}
  void setClearColor(const ge::Color4F&) override {}
  void blendFunc(unsigned int, unsigned int) override {}
  void markProjectionMatrixDirty() override {}
  void setDefaultAlphaPixelFormat(const std::string&) override {}
  unsigned long drawnBatches() const override { return 0; }
  unsigned long drawnVertices() const override { return 0; }
  void purgeCaches() override {}
  void purgeUnusedResources() override {}
  void render() override {
    glViewport(0, 0, kW, kH);
    glClearColor(0.1f, 0.1f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < 40; ++i) {
      glScissor((i * 37 + frame) % kW, (i * 53) % kH, 40, 30);
      glClearColor((i % 7) / 7.0f, (i % 5) / 5.0f, (i % 3) / 3.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    ++frame;
  }
  int frame = 0;
};

struct Window {
  BenchApp app;
  Frames frames;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  Window() {
    ge::PoolManager::getInstance();
    ge::connectEventDispatcher();
    ge::setRenderServices(&frames);
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view = ge::GLViewImpl::createWithRect("RemoteViewBench", ge::Rect(0, 0, kW, kH), 1.0f);
    if (!view) return;
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
  }
  void frame() {
    director->mainLoop();
    glfwPollEvents();
  }
  // Thirty frames, then one read-back of the frame: Mesa's software driver draws every later
  // frame faster once the window's buffer has been read back, so both cases start so.
  void warmUp() {
    for (int i = 0; i < 30; ++i) frame();
    static std::vector<unsigned char> pixels(static_cast<size_t>(kW) * kH * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }
};

Window& window() {
  static Window* w = new Window();  // lives until the process ends
  return *w;
}

// The polling client: argv[1] the login "user:password", argv[2] the server's base address.
// It prints "polling" once its first question was answered, as a browser showing the page.
constexpr const char* kRemoteViewPoller = R"(
import sys, time, urllib.request
user, password = sys.argv[1].split(":", 1)
base = sys.argv[2]
auth = urllib.request.HTTPPasswordMgrWithDefaultRealm()
auth.add_password(None, base, user, password)
opener = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(auth))
told = False
while True:
    try:
        name = opener.open(base + "/query.cgi", timeout=10).read().decode()
        if name:
            opener.open(base + name, timeout=10).read()
        if not told:
            print("polling", flush=True)
            told = True
    except Exception:
        pass
    time.sleep(0.5)
)";

// Waits until the file holds the word, drawing frames meanwhile (the page's first
// question is answered by the running program).
bool remoteViewWaitForWord(Window& w, const std::string& path, const std::string& word, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(word) != std::string::npos) return true;
    w.frame();
  }
  return false;
}

// One timed block: the mean frame time in microseconds.
double remoteViewBlockMicros(Window& w, int frames) {
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) w.frame();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / frames;
}

// The q-quantile (0.5 the median), interpolated between neighbours.
double remoteViewQuantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * (v.size() - 1);
  const size_t below = static_cast<size_t>(at);
  if (below + 1 >= v.size()) return v.back();
  return v[below] + (at - below) * (v[below + 1] - v[below]);
}
double remoteViewMedian(const std::vector<double>& v) { return remoteViewQuantile(v, 0.5); }

// Rounds of one block with remote view off and one with it on (the server started and a
// client polling as the page does), their order swapped every round so that a drift of
// the machine's load falls on both alike. Reported: the medians of the blocks' frame
// times and of the rounds' ratios (on / off), with the ratios' quartiles.
void BM_FrameRemoteViewOnOverOff(benchmark::State& state) {
  Window& w = window();
  if (!w.view) return state.SkipWithError("no window");
  zxtest::TempHome home;
  ge::FileUtils* files = ge::FileUtils::getInstance();
  files->setWritablePath(home.path() + "/Documents/");
  files->addSearchPath(std::filesystem::path(ZX_WWW_ZIP).parent_path().string() + "/");
  files->addSearchPath(std::filesystem::path(ZX_HTTPD_CONF).parent_path().string() + "/");
  const int rounds = static_cast<int>(state.range(0));
  const int frames = static_cast<int>(state.range(1));
  w.director->setCaptureEnabled(false);
  w.warmUp();

  auto offBlock = [&] {
    w.director->setCaptureEnabled(false);
    return remoteViewBlockMicros(w, frames);
  };
  auto onBlock = [&]() -> double {
    httpServerNode* node = httpServerNode::create();
    node->retain();
    const int port = zxtest::freeLoopbackPort();
    node->start(std::to_string(port));
    if (!zxtest::waitForLoopbackPort(port, 20)) {
      node->cleanup();
      node->release();
      return -1;
    }
    const std::string login = "viewer:" + httpServerNode::viewerPassword();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // As the page does: "/query.cgi" every 500 ms, and the capture it names. The client is
    // one process started once, as a browser is: a program started per request (a fork of
    // this process, or curl's start-up) would cost the machine more than any browser does.
    // Timed once the client polls: its start-up (Python's, as a browser's) is not the
    // steady cost of a page showing the window.
    zxtest::Background poller;
    const std::string said = home.path() + "/poller.txt";
    std::remove(said.c_str());
    poller.start({"/usr/bin/python3", "-c", kRemoteViewPoller, login, base}, said);
    w.director->setCaptureEnabled(true);
    if (!remoteViewWaitForWord(w, said, "polling", 20)) {
      w.director->setCaptureEnabled(false);
      poller.stop();
      node->cleanup();
      node->release();
      return -1;
    }
    const double micros = remoteViewBlockMicros(w, frames);
    w.director->setCaptureEnabled(false);
    poller.stop();
    node->cleanup();
    node->release();
    return micros;
  };

  std::vector<double> off, on, ratios;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      double a = 0, b = 0;
      if (round % 2 == 0) {
        a = offBlock();
        b = onBlock();
      } else {
        b = onBlock();
        a = offBlock();
      }
      if (b < 0) return state.SkipWithError("no server, or no answer to the client");
      off.push_back(a);
      on.push_back(b);
      ratios.push_back(b / a);
    }
  }
  state.counters["off_us"] = remoteViewMedian(off);
  state.counters["on_us"] = remoteViewMedian(on);
  state.counters["on_over_off"] = remoteViewMedian(ratios);
  state.counters["on_over_off_q1"] = remoteViewQuantile(ratios, 0.25);
  state.counters["on_over_off_q3"] = remoteViewQuantile(ratios, 0.75);
  state.counters["on_over_off_of_medians"] = remoteViewMedian(on) / remoteViewMedian(off);
}

// Each block holds enough frames that the director captures (once a second of frames)
// several times; forty rounds keep the median ratio steady on a loaded machine.
BENCHMARK(BM_FrameRemoteViewOnOverOff)->Args({40, 300})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one read-back of the window costs the frame, by way: the frame's drawing awaited
// (glFinish, the reference: a swap waits for it anyway), a read in RGBA order and in the
// frame buffer's BGRA order, and a read into a pixel pack buffer (its start on the frame,
// its copy out on the next). Counters: microseconds beyond the reference, medians.
void BM_CaptureReadBackWays(benchmark::State& state) {
  Window& w = window();
  if (!w.view) return state.SkipWithError("no window");
  w.director->setCaptureEnabled(false);
  w.warmUp();
  const size_t bytes = static_cast<size_t>(kW) * kH * 4;
  std::vector<unsigned char> pixels(bytes);
  GLuint pack = 0;
  glGenBuffers(1, &pack);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
  glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  using Clock = std::chrono::steady_clock;
  auto micros = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
  };
  // One frame drawn, `wait` timed, the frame shown.
  auto timedFrame = [&](auto wait) {
    w.frames.render();
    const auto begin = Clock::now();
    wait();
    const double spent = micros(begin, Clock::now());
    w.view->swapBuffers();
    return spent;
  };
  std::vector<double> finish, rgba, bgra, packStart, packCopy;
  for (auto _ : state) {
    for (int i = 0; i < 60; ++i) {
      finish.push_back(timedFrame([] { glFinish(); }));
      rgba.push_back(timedFrame([&] { glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data()); }));
      bgra.push_back(timedFrame([&] { glReadPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data()); }));
      GLsync fence = nullptr;
      packStart.push_back(timedFrame([&] {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
        glReadPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      }));
      packCopy.push_back(timedFrame([&] {
        glFinish();  // this frame's own drawing, as in the reference
        glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
        glDeleteSync(fence);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
        if (const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT)) {
          std::memcpy(pixels.data(), mapped, bytes);
          glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      }));
    }
  }
  glDeleteBuffers(1, &pack);
  const double reference = remoteViewMedian(finish);
  state.counters["drawing_us"] = reference;
  state.counters["rgba_read_us"] = remoteViewMedian(rgba) - reference;
  state.counters["bgra_read_us"] = remoteViewMedian(bgra) - reference;
  state.counters["pack_read_us"] = remoteViewMedian(packStart) + remoteViewMedian(packCopy) - 2 * reference;
}
BENCHMARK(BM_CaptureReadBackWays)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
