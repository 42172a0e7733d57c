#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {
class Ref;
class Texture2D;
class TextureCache;
}  // namespace ge

namespace KyUI {

/// The process's picture queue of the control generators: a detached worker hands the
/// queued jobs one at a time to the engine texture cache and the main thread applies each
/// loaded texture (or the "uitoolres/notexist.png" placeholder) to the job's target, in
/// queue order.
///
/// Threads: addJob, removeJobs and applyImage run on the main thread, threadMain on the
/// worker. queue_ and inFlight_ are guarded by mutex_; the fields of a job and its target
/// are touched only on the main thread (the worker reads only the path).
class UIControlGeneraterThread {
 public:
  enum Mode { kModePlain = 0, kModeFit = 1, kModeSetup = 2 };

  /// One queued request. Owns one retain on target from queueing to the end.
  struct ImageJob {
    int generatorId = 0;
    std::string path;
    ge::Ref* target = nullptr;
    bool isImageView = true;  ///< false: a ge::Sprite
    int mode = kModePlain;
    ge::Vec2 position;
    ge::Vec2 anchorPoint;
    ge::Rect textureRect;
    ge::Size size;
    ge::Rect capInsets;
    float scale = 1.0f;  ///< horizontal factor of the sprite fit
  };

  static constexpr const char* kMissingFrame = "uitoolres/notexist.png";

  /// The shared thread, created (and its worker started) on the first call; never
  /// destroyed.
  static UIControlGeneraterThread* getInstance();

  /// Appends the job; takes ownership (the caller has retained the target).
  void addJob(ImageJob* job);
  /// Frees every queued job of the generator, releasing its target; the other jobs keep
  /// their order. The job in flight is left alone.
  void removeJobs(int generatorId);
  /// The texture cache's answer for the job in flight (null: not loaded).
  void applyImage(ge::Texture2D* texture);

  /// Jobs queued plus the one in flight.
  std::size_t TEST_pendingJobs();

  /// Gives the job's target its picture as the job says: the path when texture is not
  /// null, else the placeholder frame. Main thread; the target is not released.
  static void apply(const ImageJob& job, ge::Texture2D* texture);

 private:
  UIControlGeneraterThread();
  ~UIControlGeneraterThread();
  UIControlGeneraterThread(const UIControlGeneraterThread&) = delete;
  UIControlGeneraterThread& operator=(const UIControlGeneraterThread&) = delete;

  void threadMain();

  std::mutex mutex_;
  std::deque<ImageJob*> queue_;     // guarded by mutex_
  ImageJob* inFlight_ = nullptr;    // guarded by mutex_
  ge::TextureCache* inFlightCache_ = nullptr;  // worker only: where inFlight_ went
};

}  // namespace KyUI
