#pragma once
#include <cstdint>
#include <string>

// Platform and device answers, start-up resource flags and screen queries. The platform
// answers are fixed for this desktop build and callers branch on them. The screen queries,
// the millimetre conversions and loadToolSpriteSheet read the director and run on the main
// thread; the rest may run on any thread.
namespace KyUI {

/// The device kind sent in LAN discovery messages for desktop computers.
constexpr int kDesktopDeviceType = 4;

bool isDesktopPlatform();         ///< true
bool isMacPlatform();             ///< false: the macOS-only paths stay off on Linux
bool isWindowsPlatform();         ///< false
bool isIOSPlatform();             ///< false
bool isAndroidPlatform();         ///< false
bool isTabletDevice();            ///< false
bool isMobileDevice();            ///< false (phone or tablet)
bool emulatesPhoneWindow();       ///< false
bool emulatesPortraitWindow();    ///< false
int getDeviceType();              ///< kDesktopDeviceType
/// Makes the device queries answer as on another device: 0 this desktop build, 1 a
/// tablet (isTabletDevice), 2 a phone (neither desktop nor tablet). Tests only.
void TEST_setDeviceKind(int kind);
/// The memory budget of large buffers, fixed for desktop builds.
constexpr uint64_t kAvailableMemory = 99999000000ull;
uint64_t getAvailableMemory();    ///< kAvailableMemory

/// Adds "uitool/uitool.plist" to the sprite-frame cache and sets the tool-sheet flag.
/// Main thread, after the director and search paths are set up.
void loadToolSpriteSheet();
bool isToolSpriteSheetLoaded();
/// The phone-layout flag, set once at start-up.
void setMobileLayout();
bool isMobileLayout();
/// The application's current language is Chinese (false without an application).
bool isChineseLanguage();

/// Window (design) width at least 1800 points and greater than its height.
bool isLargeLandscapeScreen();
/// Window height greater than its width.
bool isPortraitScreen();
/// The window's monitor has a diagonal of at most 17 inches (or cannot be found).
bool isSmallScreen();
/// pixels x 25.4 / DPI of the window's monitor (single precision).
float pixelToMillimeter(int pixels);
/// DPI x millimetres / 25.4, truncated toward zero.
int millimeterToPixel(float millimetres);

/// Mail and the system's share sheet do not exist on this platform: both return an empty
/// text and do nothing.
std::string sendMail(const std::string& recipient, const std::string& body,
                     const std::string& subject, const std::string& attachmentPath,
                     const std::string& extra);
std::string shareFiles(const std::string& title, const std::string& text,
                       const std::string& url, const std::string& files);

}  // namespace KyUI
