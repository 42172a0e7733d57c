// Process entry of the desktop program on Linux (GLFW on X11).
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<bool> g_closeRequested{false};

void onTerminate(int) { g_closeRequested = true; }

void onGlfwError(int code, const char* description) {
  std::fprintf(stderr, "zerbanix: GLFW error %d: %s\n", code, description);
}

}  // namespace

int main() {
  std::signal(SIGTERM, onTerminate);
  std::signal(SIGINT, onTerminate);

  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "zerbanix: cannot start: no X display (DISPLAY is not set)\n");
    return 1;
  }
  glfwSetErrorCallback(onGlfwError);
  if (!glfwInit()) {
    std::fprintf(stderr, "zerbanix: cannot start: no connection to X display %s\n", display);
    return 1;
  }
  glfwWindowHint(GLFW_RED_BITS, 8);
  glfwWindowHint(GLFW_GREEN_BITS, 8);
  glfwWindowHint(GLFW_BLUE_BITS, 8);
  glfwWindowHint(GLFW_ALPHA_BITS, 8);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_STENCIL_BITS, 8);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(960, 640, "Zerbanix", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "zerbanix: cannot start: no OpenGL window on display %s\n", display);
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);

  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));
  auto next = Clock::now();
  while (!glfwWindowShouldClose(window) && !g_closeRequested) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glfwSwapBuffers(window);
    glfwPollEvents();
    next += interval;
    const auto now = Clock::now();
    if (next > now)
      std::this_thread::sleep_until(next);
    else
      next = now;
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
