/*
 * Keeps one hidden GLFW window whose OpenGL context the drawing tests share, and reads pixels back
 * from it. The window is made on first use, made again if GLFW was shut down in between, and
 * destroyed at exit.
 */
#include "tests/support/GLTestContext.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <string>

#include "tests/support/DisplayRetry.h"

namespace zxtest {
namespace {

GLFWwindow* g_window = nullptr;
// Once set it stays, so later calls report the same reason without trying again.
std::string g_failure;

int pinLibrary(struct dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name;
  // RTLD_NOLOAD opens nothing new; it just lets RTLD_NODELETE mark a library that is already
  // loaded. The main program has an empty name and is skipped.
  if (name && *name) dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return 0;
}

void closeAtExit() {
  if (g_window) glfwDestroyWindow(g_window);
  g_window = nullptr;
  glfwTerminate();
}

// At file level because a lambda passed as a C callback cannot capture.
bool g_notInitialized = false;

// An engine view terminates GLFW when it goes, and every window with it, the hidden one
// included; GLFW tells so by the error its calls raise until it is initialised again.
bool glfwInitialized() {
  GLFWerrorfun previous = glfwSetErrorCallback([](int code, const char*) {
    if (code == GLFW_NOT_INITIALIZED) g_notInitialized = true;
  });
  g_notInitialized = false;
  // Called for its error alone; the previous callback is put back afterwards.
  glfwGetTime();
  glfwSetErrorCallback(previous);
  return !g_notInitialized;
}

}  // namespace

bool acquireGLContext(std::string* why) {
  if (g_window && !glfwInitialized()) g_window = nullptr;  // gone with GLFW: made again
  if (!g_window && g_failure.empty()) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      g_failure = "no X display (DISPLAY is not set)";
    } else if (!retryWhileDisplayBusy([] { return glfwInit() == GLFW_TRUE; })) {
      g_failure = std::string("glfwInit failed on display ") + display;
    } else {
      glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
      glfwWindowHint(GLFW_RED_BITS, 8);
      glfwWindowHint(GLFW_GREEN_BITS, 8);
      glfwWindowHint(GLFW_BLUE_BITS, 8);
      glfwWindowHint(GLFW_ALPHA_BITS, 8);
      glfwWindowHint(GLFW_DEPTH_BITS, 24);
      glfwWindowHint(GLFW_STENCIL_BITS, 8);
      g_window = glfwCreateWindow(kGLTestWidth, kGLTestHeight, "zxtest", nullptr, nullptr);
      if (!g_window) {
        g_failure = "glfwCreateWindow failed (no OpenGL on this display)";
        glfwTerminate();
      } else {
        // A static initialiser runs once, so a window made again does not register the exit
        // handler twice.
        static const bool registered = std::atexit(closeAtExit) == 0;
        (void)registered;
      }
    }
  }
  if (!g_window) {
    if (why) *why = g_failure;
    return false;
  }
  glfwMakeContextCurrent(g_window);
  return true;
}

void pinLoadedLibraries() { dl_iterate_phdr(pinLibrary, nullptr); }

std::vector<uint8_t> readPixelsRGBA(int x, int y, int width, int height) {
  // Widened before multiplying, so the size is not computed in int.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

void GlTest::SetUp() {
  std::string why;
  ASSERT_TRUE(acquireGLContext(&why)) << why;
}

}  // namespace zxtest
