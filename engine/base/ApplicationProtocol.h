#pragma once

namespace ge {

/// The interface the application delegate implements; the engine calls the delegate
/// only through it. Main thread only.
class ApplicationProtocol {
 public:
  enum class LanguageType {
    ENGLISH = 0, CHINESE, FRENCH, ITALIAN, GERMAN, SPANISH, DUTCH, RUSSIAN, KOREAN,
    JAPANESE, HUNGARIAN, PORTUGUESE, ARABIC, NORWEGIAN, POLISH, TURKISH, UKRAINIAN,
    ROMANIAN, BULGARIAN
  };
  enum class Platform { OS_WINDOWS = 0, OS_LINUX = 1, OS_MAC = 2 };

  ApplicationProtocol() = default;
  ApplicationProtocol(const ApplicationProtocol&) = delete;
  ApplicationProtocol& operator=(const ApplicationProtocol&) = delete;
  /// Destroys the script-engine manager, then the pool manager: the last engine objects.
  virtual ~ApplicationProtocol();

  /// The delegate's last hook, run first by the director's destructor.
  virtual void cleanup() {}
  /// @return false when launching failed; the main loop then returns 1.
  virtual bool applicationDidFinishLaunching() = 0;
  virtual void applicationDidEnterBackground() = 0;
  virtual void applicationWillEnterForeground() = 0;
  virtual void setAnimationInterval(float seconds) = 0;
  /// Sets the process-wide GL context attributes before the window opens.
  virtual void initGLContextAttrs() {}
  virtual LanguageType getCurrentLanguage() = 0;
  virtual const char* getCurrentLanguageCode() = 0;
  virtual Platform getTargetPlatform() = 0;
  virtual bool openURL(const char* url) = 0;
  virtual void applicationScreenSizeChanged(const char*) {}
  /// @param url [in] a file URL text. @return false when no recording could be started.
  virtual bool startRecording(const char* url) { (void)url; return false; }
  virtual void stopRecording() {}
  virtual float getRecordingLevel() { return 0.0f; }
  virtual void onBeforeQuit() {}
  virtual void shutdownServices() {}
  virtual void onHostMessage(int kind, const char* text) { (void)kind; (void)text; }
  /// The window moved or was resized: its position and size in screen units and the
  /// zoom factors of the frame.
  virtual void onWindowFrameChanged(int x, int y, int width, int height, float scaleX,
                                    float scaleY) {
    (void)x; (void)y; (void)width; (void)height; (void)scaleX; (void)scaleY;
  }
  virtual void reservedHook() {}
};

}  // namespace ge
