#include "engine/platform/Device.h"

#include <GLFW/glfw3.h>

#include <cmath>

#include "engine/platform/Director.h"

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
  // A question of the display costs two round trips: asked once a frame at most, as a
  // screen's views lay their texts out by it one after another.
  static bool known = false;
  static unsigned int knownAt = 0;
  static float height = 0;
  const bool framed = Director::exists();
  const unsigned int frame = framed ? Director::getInstance()->getTotalFrames() : 0;
  if (framed && known && frame == knownAt) return height;
  height = 0;
  if (ensureGlfw())
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor())
      if (const GLFWvidmode* mode = glfwGetVideoMode(primary)) height = static_cast<float>(mode->height);
  known = framed;
  knownAt = frame;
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
