#pragma once
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Color.h"
#include "engine/math/Mat4.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {

class Console;
class GLView;
class Node;
class Scene;
class Scheduler;

/// The engine's conductor: owns the scheduler, the GL view, the matrix stacks and the
/// scene stack, runs one frame per main-loop pass, switches scenes at frame boundaries and
/// tears the engine down. The subsystems it drives but does not own in code (renderer,
/// scene graph, actions, texture cache) are reached through the services they register
/// (DirectorServices.h); events go to the process's event dispatcher.
///
/// Threads: main thread only, except exists(), copyCapturedFrame() and the capture
/// switch, which the web server calls from its own thread; they take the capture lock.
/// That thread must stop before the director is destroyed (the application stops its
/// services before the last main-loop pass).
class Director : public Ref {
 public:
  enum class Projection { _2D = 0, _3D = 1, CUSTOM = 2, DEFAULT = _3D };
  enum class MatrixStackType { MATRIX_STACK_MODELVIEW = 0, MATRIX_STACK_PROJECTION = 1,
                               MATRIX_STACK_TEXTURE = 2 };

  static const char* const EVENT_AFTER_DRAW;
  static const char* const EVENT_AFTER_VISIT;
  static const char* const EVENT_AFTER_UPDATE;
  static const char* const EVENT_PROJECTION_CHANGED;

  /// The director, made (and initialised) on the first call. Main thread.
  static Director* getInstance();
  /// Whether the director exists; any thread.
  static bool exists();

  ~Director() override;
  virtual bool init();
  virtual void setAnimationInterval(float seconds) = 0;
  virtual void stopAnimation() = 0;
  virtual void startAnimation() = 0;
  /// One frame, or the pending purge or restart.
  virtual void mainLoop() = 0;

  /// Requests the purge: the next main-loop pass destroys the director.
  void end() { purgeDirectorInNextLoop_ = true; }
  void restart() { restartDirectorInNextLoop_ = true; }
  void pause();
  void resume();
  bool isPaused() const { return paused_; }

  // Scenes. The stack retains its scenes; the running scene is retained too.
  void runWithScene(Scene* scene);
  void pushScene(Scene* scene);
  void replaceScene(Scene* scene);
  /// @param withTransition 1 shows the lower scene through a 0.5 s horizontal flip.
  void popScene(int withTransition = 0);
  void popToRootScene() { popToSceneStackLevel(1); }
  void popToSceneStackLevel(int level);
  void popToSceneByName(const std::string& name);
  Scene* getRunningScene() const { return runningScene_; }
  Scene* getNextScene() const { return nextScene_; }
  Scene* getBottomScene() const { return scenesStack_.empty() ? nullptr : scenesStack_.front(); }
  size_t getSceneStackSize() const { return scenesStack_.size(); }
  bool isSendCleanupToScene() const { return sendCleanupToScene_; }
  void setNotificationNode(Node* node);
  Node* getNotificationNode() const { return notificationNode_; }

  // Timing.
  float getDeltaTime() const { return deltaTime_; }
  void setNextDeltaTimeZero(bool zero) { nextDeltaTimeZero_ = zero; }
  float getAnimationInterval() const { return animationInterval_; }
  unsigned int getTotalFrames() const { return totalFrames_; }
  float getSecondsPerFrame() const { return secondsPerFrame_; }
  float getFrameRate() const { return frameRate_; }
  bool isDisplayStats() const { return displayStats_; }
  void setDisplayStats(bool on) { displayStats_ = on; }
  /// Thread id of the thread that started the animation (the main thread).
  pthread_t getEngineThreadId() const { return engineThreadId_; }

  // Projection and matrices.
  void setProjection(Projection projection);
  Projection getProjection() const { return projection_; }
  void setGLDefaultValues();
  void setAlphaBlending(bool on);
  void setDepthTest(bool on);
  void setViewport();
  void setClearColor(const Color4F& color);
  const Color4F& getClearColor() const { return clearColor_; }
  float getZEye() const;
  void pushMatrix(MatrixStackType type);
  void popMatrix(MatrixStackType type);
  void loadIdentityMatrix(MatrixStackType type);
  void loadMatrix(MatrixStackType type, const Mat4& mat);
  void multiplyMatrix(MatrixStackType type, const Mat4& mat);
  const Mat4& getMatrix(MatrixStackType type) const;
  void resetMatrixStack();

  // Coordinates.
  const Size& getWinSize() const { return winSizeInPoints_; }
  Size getWinSizeInPixels() const;
  Size getVisibleSize() const;
  Vec2 getVisibleOrigin() const;
  Vec2 convertToGL(const Vec2& uiPoint) const;
  Vec2 convertToUI(const Vec2& glPoint) const;
  void setContentScaleFactor(float factor);
  float getContentScaleFactor() const { return contentScaleFactor_; }

  // GL view (retained).
  void setOpenGLView(GLView* view);
  GLView* getOpenGLView() const { return openGLView_; }
  /// The design size changed: take it as the window size and apply the GL defaults again.
  void onDesignResolutionChanged();

  Scheduler* getScheduler() const { return scheduler_; }
  void setScheduler(Scheduler* scheduler);

  void purgeCachedData();
  /// The debug console, made with the director; it listens only when asked to.
  Console* getConsole() const { return console_; }
  void showStats();
  void createStatsLabel();
  /// The built-in glyph strip of the statistics labels (a PNG held in the program): its
  /// bytes and length; null and 0 without the scene graph.
  static void getFPSImageData(const unsigned char** data, size_t* length);

  // Frame capture for remote viewing.
  /// Switches the capture on or off; any thread.
  void setCaptureEnabled(bool on);
  bool isCaptureEnabled() const;
  /// Called by the frame: takes a capture when the interval has gathered.
  void captureFrame();
  /// The last captured frame, RGBA, bottom row first, in a buffer the director keeps until
  /// the next call; null (outputs unchanged) when capture is off or nothing was captured
  /// yet. Any thread (one caller thread at a time).
  const unsigned char* copyCapturedFrame(int* outWidth, int* outHeight);
  /// Test hook: run by copyCapturedFrame on its thread once it holds the frame, before it
  /// puts the bytes in RGBA order. Set it before the copying thread starts.
  void TEST_setCopyHook(std::function<void()> hook) { copyHook_ = std::move(hook); }
  /// Hundredths of a second between captures (100 at first); the gathered time starts
  /// again from 0. Main thread.
  void setCaptureInterval(float hundredths);
  /// Frames captured so far (for tests and diagnostics). With the asynchronous read-back a
  /// capture counts once its pixels are in the capture buffer, a frame after it was drawn.
  unsigned int getCaptureCount() const;
  /// How captures are read back (main thread). Async: into a pixel pack buffer, copied out
  /// on a later frame, so the frame does not wait for the pixels (needs OpenGL 3.2). Sync:
  /// read while the frame waits. Auto (at first): Async, except on renderers that draw in
  /// main memory (Mesa's software ones), where reading into a buffer waits as long and
  /// adds a copy. Either way the pixels are read in the frame buffer's own order (BGRA)
  /// and put in RGBA order by copyCapturedFrame, on the caller's thread.
  enum class CaptureReadBack { Auto, Async, Sync };
  void setCaptureReadBack(CaptureReadBack mode);

  /// Largest capture in pixels; larger frames are not captured.
  static constexpr int64_t kMaxCapturePixels = int64_t(1) << 26;

 protected:
  Director();
  void drawScene();
  void setNextScene();
  void calculateDeltaTime();
  void reset();
  void purgeDirector();
  void restartDirector();

  bool purgeDirectorInNextLoop_ = false;
  bool restartDirectorInNextLoop_ = false;
  bool invalid_ = false;            // only DisplayLinkDirector reads it
  float animationInterval_ = 1.0f / 60;
  std::chrono::steady_clock::time_point lastUpdate_;
  pthread_t engineThreadId_{};

 private:
  void setDefaultValues();
  void retainScene(Scene* scene);
  void releaseScene(Scene* scene);
  void touchDispatch(bool on);
  void dispatch(const char* name);

  // Capture: guarded by captureMutex_.
  mutable std::mutex captureMutex_;
  // Three frames passed round, so neither thread copies pixels under the lock: the main
  // thread fills drawn_ (its own) and swaps it with latest_; copyCapturedFrame swaps latest_
  // with held_ (the caller's) and puts held_ in RGBA order. Only latest_ is shared.
  struct CapturedFrame {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    bool rgba = false;  // held_ only: already put in RGBA order
    bool fit(int w, int h);  // sized for w x h; false when memory is short
    void clear();
  };
  CapturedFrame drawn_, latest_, held_;
  // Held through copyCapturedFrame, which works on held_ outside captureMutex_, and by the
  // destructor while it frees held_. Taken before captureMutex_.
  std::mutex copyMutex_;
  std::function<void()> copyHook_;
  bool latestIsNew_ = false;
  void publishDrawnFrame();
  std::atomic<bool> captureEnabled_{false};  // set under the lock, read without it by the frame
  unsigned int captureCount_ = 0;
  // Main thread only.
  float captureAccumulator_ = 0.0f;   // hundredths of a second
  float captureInterval_ = 100.0f;
  // The read-back in flight (main thread, the view's context): the frame's pixels go to a
  // pack buffer on the frame captured and into the capture buffer on a later one.
  enum class ReadBack { Unknown, Async, Sync };
  bool startReadBack(int width, int height);
  void finishReadBack(bool wait);
  void releaseReadBack();
  static void readCapturePixels(int width, int height, void* into);
  ReadBack readBack_ = ReadBack::Unknown;
  CaptureReadBack readBackMode_ = CaptureReadBack::Auto;
  unsigned int packBuffer_ = 0;
  size_t packBufferBytes_ = 0;
  void* packFence_ = nullptr;  // the read's fence; null when none is in flight
  int packWidth_ = 0, packHeight_ = 0;
  int packFramesWaited_ = 0;

  std::deque<Mat4> modelViewMatrixStack_;
  std::deque<Mat4> projectionMatrixStack_;
  std::deque<Mat4> textureMatrixStack_;
  Scheduler* scheduler_ = nullptr;
  float deltaTime_ = 0.0f;
  GLView* openGLView_ = nullptr;
  float oldAnimationInterval_ = 1.0f / 60;
  bool displayStats_ = false;
  float accumDt_ = 0.0f;
  float frameRate_ = 0.0f;
  bool paused_ = false;
  unsigned int totalFrames_ = 0;
  float secondsPerFrame_ = 1.0f;
  Scene* runningScene_ = nullptr;
  Scene* nextScene_ = nullptr;
  bool sendCleanupToScene_ = false;
  std::vector<Scene*> scenesStack_;
  bool nextDeltaTimeZero_ = false;
  Projection projection_ = Projection::DEFAULT;
  Size winSizeInPoints_;
  float contentScaleFactor_ = 1.0f;
  Node* notificationNode_ = nullptr;
  bool isStatusLabelUpdated_ = true;
  Console* console_ = nullptr;      // owned
  Color4F clearColor_{0, 0, 0, 1};
  char actionManagerTarget_ = 0;     // its address keys the actions' per-frame update
};

/// The concrete director: adds the valid/invalid state.
class DisplayLinkDirector : public Director {
 public:
  DisplayLinkDirector() = default;
  void setAnimationInterval(float seconds) override;
  void stopAnimation() override;
  void startAnimation() override;
  void mainLoop() override;
  bool isInvalid() const { return invalid_; }
};

}  // namespace ge
