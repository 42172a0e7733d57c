#include "engine/platform/Device.h"

#include <GLFW/glfw3.h>

#include <chrono>
#include <cmath>

namespace ge {

namespace {

constexpr double kFallbackDpi = 96.0;

bool ensureGlfw() { return glfwInit() == GLFW_TRUE; }

// Pixel width and physical size of a display; false without one.
bool monitorAt(int index, int* pixels, int* pixelsHigh, int* mmWide, int* mmHigh) {
  if (!ensureGlfw()) return false;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  if (monitors == nullptr || count <= 0) return false;
  GLFWmonitor* monitor = (index >= 0 && index < count) ? monitors[index] : monitors[0];
  const GLFWvidmode* mode = glfwGetVideoMode(monitor);
  if (mode == nullptr) return false;
  *pixels = mode->width;
  *pixelsHigh = mode->height;
  glfwGetMonitorPhysicalSize(monitor, mmWide, mmHigh);
  return true;
}

}  // namespace

int Device::dpiFor(int pixels, int millimetres) {
  // A display without a physical size would divide by zero; callers need a
  // positive density.
  if (millimetres <= 0) return static_cast<int>(kFallbackDpi);
  return static_cast<int>(static_cast<double>(pixels) / millimetres *
                          static_cast<double>(25.4f));
}

int Device::getDPI() {
  int w = 0, h = 0, mmW = 0, mmH = 0;
  if (!ensureGlfw()) return -1;
  GLFWmonitor* primary = glfwGetPrimaryMonitor();
  if (primary == nullptr) return -1;
  const GLFWvidmode* mode = glfwGetVideoMode(primary);
  if (mode == nullptr) return -1;
  w = mode->width;
  h = mode->height;
  glfwGetMonitorPhysicalSize(primary, &mmW, &mmH);
  (void)h;
  (void)mmH;
  return dpiFor(w, mmW);
}

int Device::getDPIOfScreen(int index) {
  int w = 0, h = 0, mmW = 0, mmH = 0;
  if (!monitorAt(index, &w, &h, &mmW, &mmH)) return -1;
  if (mmW <= 0) return static_cast<int>(kFallbackDpi);
  const double dpi = static_cast<double>(w) / mmW * 25.4;
  return static_cast<int>(static_cast<float>(dpi));
}

float Device::getScreenDiagonalInches(int index) {
  int w = 0, h = 0, mmW = 0, mmH = 0;
  if (!monitorAt(index, &w, &h, &mmW, &mmH)) return -1.0f;
  double wide = mmW, high = mmH;
  if (mmW <= 0 || mmH <= 0) {
    wide = w / kFallbackDpi * 25.4;
    high = h / kFallbackDpi * 25.4;
  }
  return static_cast<float>(std::sqrt(wide * wide + high * high) / 25.4);
}

float Device::getMainScreenHeight() {
  // A question of the display costs two round trips, and every view lays its texts out by
  // the answer: it is asked again once a second at most (a display's mode seldom changes).
  using Clock = std::chrono::steady_clock;
  static bool known = false;
  static Clock::time_point knownAt;
  static float height = 0;
  const Clock::time_point now = Clock::now();
  if (known && now - knownAt < std::chrono::seconds(1)) return height;
  height = 0;
  if (ensureGlfw())
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor())
      if (const GLFWvidmode* mode = glfwGetVideoMode(primary)) height = static_cast<float>(mode->height);
  known = true;
  knownAt = now;
  return height;
}

std::string Device::getClipboardString() {
  if (!ensureGlfw()) return std::string();
  const char* text = glfwGetClipboardString(nullptr);
  return text != nullptr ? std::string(text) : std::string();
}

void Device::setClipboardString(const std::string& text) {
  if (!ensureGlfw()) return;
  glfwSetClipboardString(nullptr, text.c_str());
}

// The web service expects the description of the platform the product was made for.
std::string Device::getDeviceInfo() { return "mac os"; }

void Device::setAccelerometerEnabled(bool) {}

void Device::setAccelerometerInterval(float) {}

}  // namespace ge
