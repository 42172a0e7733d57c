/*
 * Answers platform questions from constants and one switchable device kind, and screen questions
 * from the director and the device. The two layout and sprite-sheet flags and the device kind are
 * atomics, so they can be read from any thread. The screen diagonal and the millimetre conversions
 * first look up the monitor the window is on.
 */
#include "public/kyui/KyPlatformFunctions.h"

#include <atomic>

#include "engine/2d/SpriteFrameCache.h"
#include "engine/platform/Director.h"
#include "engine/platform/Application.h"
#include "engine/platform/Device.h"
#include "engine/platform/GLView.h"

namespace KyUI {
namespace {

// Written once on the main thread during launch; read by controls on any thread.
std::atomic<bool> s_toolSheetLoaded{false};
std::atomic<bool> s_mobileLayout{false};

// Falls back to monitor 0 while there is no GL view, so the device queries still get an index.
int monitorIndex() {
  ge::GLView* view = ge::Director::getInstance()->getOpenGLView();
  return view != nullptr ? view->getMonitorIndex() : 0;
}

}  // namespace

std::atomic<int> s_deviceKind{0};

// Kind 1 makes both the tablet and the mobile query true, kind 2 only the mobile one; the iOS and
// Android answers stay false either way.
bool isDesktopPlatform() { return s_deviceKind.load() == 0; }
bool isMacPlatform() { return false; }
bool isWindowsPlatform() { return false; }
bool isIOSPlatform() { return false; }
bool isAndroidPlatform() { return false; }
bool isTabletDevice() { return s_deviceKind.load() == 1; }
bool isMobileDevice() { return s_deviceKind.load() != 0; }
void TEST_setDeviceKind(int kind) { s_deviceKind.store(kind); }
bool emulatesPhoneWindow() { return false; }
bool emulatesPortraitWindow() { return false; }
int getDeviceType() { return kDesktopDeviceType; }

uint64_t getAvailableMemory() { return kAvailableMemory; }

void loadToolSpriteSheet() {
  ge::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
  s_toolSheetLoaded = true;
}

bool isToolSpriteSheetLoaded() { return s_toolSheetLoaded; }
void setMobileLayout() { s_mobileLayout = true; }
bool isMobileLayout() { return s_mobileLayout; }

bool isChineseLanguage() {
  ge::Application* app = ge::Application::getInstance();
  return app != nullptr &&
         app->getCurrentLanguage() == ge::ApplicationProtocol::LanguageType::CHINESE;
}

bool isLargeLandscapeScreen() {
  const ge::Size& s = ge::Director::getInstance()->getWinSize();
  // The strict comparison means a square window counts as neither landscape nor portrait.
  return s.width >= 1800 && s.width > s.height;
}

bool isPortraitScreen() {
  const ge::Size& s = ge::Director::getInstance()->getWinSize();
  return s.height > s.width;
}

bool isSmallScreen() { return ge::Device::getScreenDiagonalInches(monitorIndex()) <= 17.0f; }

float pixelToMillimeter(int pixels) {
  return static_cast<float>(pixels) * 25.4f / static_cast<float>(ge::Device::getDPIOfScreen(monitorIndex()));
}

int millimeterToPixel(float millimetres) {
  // At 96 DPI, 10 mm gives 960 / 25.4 = 37.8, cut to 37 pixels; converting back yields about 9.79
  // mm.
  return static_cast<int>(static_cast<float>(ge::Device::getDPIOfScreen(monitorIndex())) * millimetres / 25.4f);
}

std::string sendMail(const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&) {
  return std::string();
}

std::string shareFiles(const std::string&, const std::string&, const std::string&,
                       const std::string&) {
  return std::string();
}

}  // namespace KyUI
