#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/ApplicationProtocol.h"

namespace ge {

class AudioRecorder;

/// The process's application object on Linux: the base class of the application
/// delegate, the owner of the main loop, and the gateway to the platform services (frame
/// pacing, language, URLs, sound recording, native host views). One instance, made on the
/// stack by the process entry. Main thread only.
class Application : public ApplicationProtocol {
 public:
  /// Name of the application-end event (no user data). The main loop does not send it:
  /// Linux has no such notification.
  static const char* const EVENT_WILL_TERMINATE;

  ~Application() override;

  static Application* getInstance();
  static Application* sharedApplication() { return getInstance(); }

  /// The main loop. @return 1 when launching fails, otherwise 0 after the window closed
  /// and the engine shut down.
  int run();

  /// Frame interval = seconds x 1000 milliseconds, truncated.
  void setAnimationInterval(float seconds) override;
  int64_t getAnimationIntervalMs() const { return animationIntervalMs_; }

  /// From LANGUAGE, LC_ALL or LANG (the first one set); English when none matches.
  LanguageType getCurrentLanguage() override;
  /// The two-letter language code ("en" when none is set).
  const char* getCurrentLanguageCode() override;
  Platform getTargetPlatform() override { return Platform::OS_LINUX; }
  /// Opens an http, https or mailto URL with xdg-open (an argument vector, no shell).
  /// @return false for other schemes or when xdg-open cannot be started.
  bool openURL(const char* url) override;
  /// The same; xdg-open answers by its exit status, which may come later (with no
  /// desktop it runs the browser itself): once it has ended, `ended` runs on the thread
  /// that waited for it, with whether it opened the URL (status 0). Not run when false is
  /// returned.
  bool openURL(const char* url, std::function<void(bool opened)> ended);

  void setResourceRootPath(const std::string& path);
  const std::string& getResourceRootPath() const { return resourceRootPath_; }
  void setStartupScriptFilename(const std::string& name);
  const std::string& getStartupScriptFilename() const { return startupScriptFilename_; }

  bool startRecording(const char* url) override;
  void stopRecording() override;
  float getRecordingLevel() override;

  // Native host views: child X windows of the engine's window. The handle is owned by
  // the caller and freed by removeHostView.
  /// @param window [in] the native window (X11 Window id as returned by getCocoaWindow).
  /// @return null when no X display is open.
  static void* createHostView(void* window);
  /// The inner window (X11 Window id) the volume layer draws into; null when none.
  static void* getHostView(void* hostView);
  /// Top-left origin in window points; X11 needs no flip.
  static void setHostViewFrame(void* hostView, float x, float y, float width, float height);
  static void removeHostView(void* hostView);

  /// The language number of a locale text such as "de_CH.UTF-8" (English when unknown).
  static LanguageType languageFromLocale(const std::string& locale);

 protected:
  Application();

 private:
  int64_t animationIntervalMs_ = 16;
  std::string resourceRootPath_;
  std::string startupScriptFilename_;
  std::unique_ptr<AudioRecorder> recorder_;
  double recordingLevel_ = 0.0;
};

}  // namespace ge
