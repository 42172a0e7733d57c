#pragma once
#include <string>
#include "application/startup/appScreens.h"
#include "engine/math/Size.h"
#include "engine/platform/Application.h"

/// The program's application: opens the window from the stored frame, sets up the
/// resources and runs the start scene; at the end stops the services (the remote view's web
/// server first) and tears down the singletons. It holds the screens' composition, which the
/// start scene hands to the services and the home scene. Main thread only.
class AppDelegate : public ge::Application {
 public:
  AppDelegate() = default;
  ~AppDelegate() override = default;

  void initGLContextAttrs() override;
  bool applicationDidFinishLaunching() override;
  void applicationDidEnterBackground() override;
  void applicationWillEnterForeground() override;
  void applicationScreenSizeChanged(const char* text) override;
  void onBeforeQuit() override;
  void shutdownServices() override;
  void cleanup() override;
  void onHostMessage(int kind, const char* text) override;
  void onWindowFrameChanged(int x, int y, int width, int height, float zoomX,
                            float zoomY) override;

  /// The design size of a window frame: its size in millimetres over 0.15 (the screen's
  /// dots per inch, 96 when unknown), the diagonal clamped to what the layouts allow.
  static ge::Size designSize(const ge::Size& frame, int dpi);
  /// The first file the start needs that the resource folder lacks (its name there, with
  /// the layout's own name after an encoded one); empty when none is missing.
  static std::string missingStartResource(const std::string& root);

  static constexpr int kFrameChanged = 1007;
  static constexpr int kFileOpened = 2027;
  static constexpr int kForeground = 2028;
  static constexpr int kHostLink = 11024;

 private:
  appScreens screens_;
};
