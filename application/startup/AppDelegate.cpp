/*
 * Takes the program from a bare process to a window with the start scene, relays window and host
 * events while it runs, and takes it down again. Launching checks the resources first, then
 * creates the view, and then sets up what needs the view: the design size, the sprite sheets and
 * the frame rate. Window changes are stored in the local settings, from which the next launch
 * restores the frame. Other parts learn of events through notifications with the ids declared in
 * the class. At the end shutdownServices() stops the services and cleanup() frees the shared
 * objects under them.
 */
#include "application/startup/AppDelegate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "application/cloud/ossService.h"
#include "application/dataService.h"
#include "application/remoteview/httpServerNode.h"
#include "application/transfer/transfer.h"
#include "application/shell/AppConfig.h"
#include "application/shell/advertisement.h"
#include "application/shell/httpCenter.h"
#include "application/shell/statApplication.h"
#include "application/startup/startupUI.h"
#include "desktop/qPane/segment/segmentTool.h"
#include "desktop/qPane/qPane/VolumeViewHook.h"
#include "desktop/qPane/segment/segmentToolHook.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/base/Base64.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/scene/StudioTearDown.h"
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/PlatformPaths.h"
#include "public/dcmtk/app/dcmCodecRegistry.h"
#include "public/imageSDK/viewer/rzPresetReader.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/kyui/KyLibrary.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"

namespace {

// Limits of the design diagonal, in design units rather than pixels.
constexpr float kMinDiagonal = 1081.6654f;
constexpr float kMaxDiagonal = 2202.9072f;

bool readableFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path.c_str(), R_OK | X_OK) == 0;
}

}  // namespace

ge::Size AppDelegate::designSize(const ge::Size& frame, int dpi) {
  // An unknown dpi counts as 96. A frame of 1920 x 1080 at 96 dpi becomes about 3386.7 x 1905
  // units with a diagonal near 3885.7; that is above the maximum, so both sides shrink by the same
  // factor to about 1920 x 1080. A frame of 960 x 640 gives a diagonal near 2035 and stays as
  // computed.
  if (dpi <= 0) dpi = 96;
  ge::Size size(frame.width * 25.4f / dpi / 0.15f, frame.height * 25.4f / dpi / 0.15f);
  const float diagonal = std::sqrt(size.width * size.width + size.height * size.height);
  // An empty frame has no diagonal to divide by and is returned as 0 x 0.
  if (diagonal > 0) {
    const float clamped = std::min(std::max(diagonal, kMinDiagonal), kMaxDiagonal);
    size.width *= clamped / diagonal;
    size.height *= clamped / diagonal;
  }
  return size;
}

void AppDelegate::initGLContextAttrs() { ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8}); }

std::string AppDelegate::missingStartResource(const std::string& root) {
  // The language table, the configuration, the start image, the sprite sheets with their
  // pictures, and the home screen's layouts (stored under their encoded names).
  static const char* const kFiles[] = {
      "lang.xml",       "config.ini",    "res/startup.png", "uitool/uitool.plist",
      "uitool/uitool.png", "res/chat.plist", "res/chat.png", "res/res.plist",
      "res/res.png",    "app/preset.plist", "app/preset.png"};
  for (const char* file : kFiles)
    if (::access((root + "/" + file).c_str(), R_OK) != 0) return file;
  for (const char* layout : {"patientListPC.gsb", "patientListBS.gsb", "patientListPS.gsb"}) {
    // The name on disk is the encoded one, so the message carries both: the first to look for in
    // the folder, the second for a person to recognise.
    const std::string stored = "app/" + ge::textEncodeToString(layout);
    if (::access((root + "/" + stored).c_str(), R_OK) != 0)
      return stored + " (the layout " + layout + ")";
  }
  return std::string();
}

bool AppDelegate::applicationDidFinishLaunching() {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::string root = ge::PlatformPaths::resourceRoot();
  // Both checks come before the window exists, so a broken installation ends with a line on
  // standard error and a false result instead of a window without pictures.
  if (!readableFolder(root)) {
    std::fprintf(stderr, "zerbanix: cannot read the resource folder %s\n",
                 root.empty() ? "(none beside the program)" : root.c_str());
    return false;
  }
  const std::string missing = missingStartResource(root);
  if (!missing.empty()) {
    std::fprintf(stderr, "zerbanix: the resource folder %s lacks %s\n", root.c_str(),
                 missing.c_str());
    return false;
  }
  files->setSearchPaths({"res/pad", "app", "imageSDK", "uitool", "http", ""});
  KyUI::UILocalConfig::loadLanguageTable();
  AppConfig* config = AppConfig::getInstance();

  using KyUI::UILocalConfig;
  ge::Rect frame(0, 0, 960, 640);
  // The flag is written by onWindowFrameChanged() together with the four numbers, so without it
  // there is no stored frame and 960 x 640 at the origin is used. A stored width or height of zero
  // or less is passed over in the same way.
  if (UILocalConfig::getIntegerForKey("app_frame_inited", 0, true) == 1) {
    const int width = UILocalConfig::getIntegerForKey("app_frame_inited_width", 960, true);
    const int height = UILocalConfig::getIntegerForKey("app_frame_inited_height", 640, true);
    if (width > 0 && height > 0)
      frame = ge::Rect(UILocalConfig::getIntegerForKey("app_frame_inited_left", 0, true),
                       UILocalConfig::getIntegerForKey("app_frame_inited_top", 0, true),
                       width, height);
  }
  std::string title = getLanguageText("appName");
  if (title.empty()) title = "Zerbanix";
  ge::GLViewImpl* view = ge::GLViewImpl::createWithRect(title, frame);
  if (view == nullptr) {
    std::fprintf(stderr, "zerbanix: cannot start: %s\n", ge::GLViewImpl::getLastError().c_str());
    return false;
  }
  ge::Director* director = ge::Director::getInstance();
  // The library's scheduler is the director's; cleanup() sets it back to null as its last step.
  KyUI::setMainScheduler(director->getScheduler());
  director->setOpenGLView(view);
  // The size is computed from the frame the view really has, which need not be the one asked for.
  // The configuration takes the window size after the design resolution is set.
  const ge::Size design = designSize(view->getFrameSize(), ge::Device::getDPI());
  view->setDesignResolutionSize(design.width, design.height, ge::ResolutionPolicy::FIXED_HEIGHT);
  config->setWinSize(director->getWinSize());
  // The image viewers' segmentation clicks reach the engine thread's segmentation tool.
  installSegmentToolHook();
  // The image SDK's volume viewers get their frames from VRViews on view workers.
  installVolumeViewHook();

  ge::SpriteFrameCache* sheets = ge::SpriteFrameCache::getInstance();
  for (const char* sheet : {"uitool/uitool.plist", "res/chat.plist", "res/res.plist",
                            "app/preset.plist"})
    if (!files->fullPathForFilename(sheet).empty()) sheets->addSpriteFramesWithFile(sheet);

  const float inches = ge::Device::getScreenDiagonalInches(view->getMonitorIndex());
  // Screens up to 17 inches run at 30 frames a second, larger ones at 60. A size that is not known
  // (0 or less) also gets 60.
  director->setAnimationInterval(inches > 0 && inches <= 17 ? 1.0f / 30 : 1.0f / 60);
  director->runWithScene(startupUI::createScene(screens_));
  return true;
}

void AppDelegate::applicationDidEnterBackground() {
  ge::Director::getInstance()->stopAnimation();
  // Event type 2 marks the move to the background, type 1 the return from it.
  statApplication::getInstance()->addEvent(2, "");
}

void AppDelegate::applicationWillEnterForeground() {
  ge::Director::getInstance()->startAnimation();
  KyUI::sniffer::getInstance()->start();
  advertisement::getInstance()->update();
  httpCenter::getInstance()->checkVersion();
  statApplication::getInstance()->addEvent(1, "");
  KyUI::KyNotificationCenter::getInstance()->postIntNotification(nullptr, kForeground, 0,
                                                                 nullptr, false);
}

void AppDelegate::applicationScreenSizeChanged(const char* text) {
  KyUI::KyNotificationCenter::getInstance()->postStringNotification(
      nullptr, kFileOpened, text ? text : "", nullptr, false);
}

void AppDelegate::onHostMessage(int kind, const char* text) {
  // Other kinds of message are dropped here; a null text is passed on as an empty one.
  if (kind == 1)
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(
        nullptr, kHostLink, text ? text : "", nullptr, false);
}

void AppDelegate::onWindowFrameChanged(int x, int y, int width, int height, float zoomX,
                                       float zoomY) {
  using KyUI::UILocalConfig;
  UILocalConfig::setIntegerForKey("app_frame_inited", 1, true);
  UILocalConfig::setIntegerForKey("app_frame_inited_left", x, true);
  UILocalConfig::setIntegerForKey("app_frame_inited_top", y, true);
  UILocalConfig::setIntegerForKey("app_frame_inited_width", width, true);
  UILocalConfig::setIntegerForKey("app_frame_inited_height", height, true);
  // The zoom factors travel as JSON text, for example {"x": 1.000000, "y": 1.000000}; snprintf
  // keeps the text within the buffer.
  char json[96];
  std::snprintf(json, sizeof json, "{\"x\": %f, \"y\": %f}", zoomX, zoomY);
  KyUI::KyNotificationCenter::getInstance()->postStringNotification(nullptr, kFrameChanged,
                                                                    json, nullptr, false);
}

void AppDelegate::onBeforeQuit() {
  ge::Director* director = ge::Director::getInstance();
  // Back to the first scene, which then gets the start image laid over it for the time the
  // shutdown takes.
  director->popToRootScene();
  if (ge::Scene* scene = director->getRunningScene()) startupUI::addStartImage(scene);
}

void AppDelegate::shutdownServices() {
  httpServerNode::stopServer();
  transfer::destroyInstance();
  KyUI::sniffer::destroyInstance();
  ossService::destroyInstance();
  dataService::destroyInstance();
  httpCenter::destroyInstance();
  advertisement::destroyInstance();
  // Statistics go last: getInstance() makes a new object when there is none, so an event added
  // after this line would open the database again.
  statApplication::destroyInstance();
}

void AppDelegate::cleanup() {
  sound::SimpleAudioEngine::end();
  // The hook goes before the tool it leads to, and the library is released while its scheduler is
  // still set.
  removeSegmentToolHook();
  releaseSegmentToolForThread();
  rzImageSDK::rzPresetReader::clearPresets();
  rzImageSDK::rzSharedObjects::destroyInstance();
  dcmSDK::releaseCodecs();
  studio::destroyStudio();
  AppConfig::destroyInstance();
  KyUI::releaseLibrary();
  KyUI::setMainScheduler(nullptr);
}
