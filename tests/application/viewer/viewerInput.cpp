/*
 * Turns scene points into one chained xdotool command line and runs it against the view's own
 * window while the engine keeps drawing. Both public calls build the whole word list first,
 * starting with a raise of the window, then hand it to a shared runner. That runner blocks the
 * caller until xdotool has ended and a few more frames have been drawn.
 */
#include "tests/application/viewer/viewerInput.h"

#include <GLFW/glfw3.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLViewImpl.h"
#include "tests/support/Processes.h"

namespace viewerinput {

namespace {

std::string windowOf(ge::GLViewImpl* view) {
  return std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
}

// Scene y grows upwards and xdotool's window y downwards, so y is flipped: in a window 1136 high,
// scene y 600 becomes 536.
void moveTo(std::vector<std::string>* argv, const std::string& window, int windowHeight, const ge::Vec2& p) {
  for (const std::string& word : {std::string("mousemove"), std::string("--window"), window,
                                  std::to_string(static_cast<int>(std::lround(p.x))),
                                  std::to_string(static_cast<int>(std::lround(windowHeight - p.y)))})
    argv->push_back(word);
}

// Runs xdotool while drawing frames at most every 30 ms: the X server then has time for the
// input between the frames it shows.
bool runWhileDrawing(const std::vector<std::string>& argv, std::string* output) {
  std::atomic<bool> done{false};
  zxtest::RunResult r;
  // xdotool blocks its own thread, so the engine's loop and GLFW's event polling stay on the
  // calling thread. `r` is read only after the join.
  std::thread runner([&] {
    r = zxtest::run(argv, 60);
    done = true;
  });
  ge::Director* director = ge::Director::getInstance();
  while (!done.load()) {
    director->mainLoop();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    // Returns early when an event arrives, so input is handled without waiting out the 30 ms.
    glfwWaitEventsTimeout(0.03);
  }
  runner.join();
  // Input sent just before xdotool ended may still be queued; these frames let it be handled.
  for (int i = 0; i < 3; ++i) {
    director->mainLoop();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  if (output != nullptr) *output = r.output;
  return r.exitCode == 0;
}

}  // namespace

bool clickPoints(ge::GLViewImpl* view, int windowHeight, const std::vector<ge::Vec2>& points,
                 std::string* output) {
  const std::string window = windowOf(view);
  std::vector<std::string> argv = {"xdotool", "windowraise", window};
  for (const ge::Vec2& p : points) {
    moveTo(&argv, window, windowHeight, p);
    for (const char* word : {"click", "1", "sleep", "0.04"}) argv.push_back(word);
  }
  return runWhileDrawing(argv, output);
}

bool drag(ge::GLViewImpl* view, int windowHeight, const ge::Vec2& from, const ge::Vec2& to,
          std::string* output) {
  const std::string window = windowOf(view);
  std::vector<std::string> argv = {"xdotool", "windowraise", window};
  moveTo(&argv, window, windowHeight, from);
  for (const char* word : {"mousedown", "1"}) argv.push_back(word);
  // From x 150 to 400 the moves land on 200, 250, 300, 350 and 400, the last exactly on `to`.
  for (int step = 1; step <= 5; ++step) {
    for (const char* word : {"sleep", "0.05"}) argv.push_back(word);
    moveTo(&argv, window, windowHeight, from + (to - from) * (static_cast<float>(step) / 5.f));
  }
  for (const char* word : {"sleep", "0.05", "mouseup", "1"}) argv.push_back(word);
  return runWhileDrawing(argv, output);
}

}  // namespace viewerinput
