#pragma once
#include <mutex>

#include "engine/math/Size.h"
#include "public/imageSDK/viewer/rzActorObject.h"
#include "public/imageSDK/viewer/rzVRRayCaster.h"
#include "public/kyui/KyThread.h"
#include "public/kyui/KyThreadSafeDestroy.h"

namespace ge {
class Sprite;
class Texture2D;
}  // namespace ge

namespace KyUI {
class KyNotificationData;
class KyThreadRequest;
}  // namespace KyUI

namespace rzImageSDK {

class rzCamera;
class rzImageData;
class rzVRCreater;

/// The real-time pass of the processor path: only the newest queued request is kept.
class rzVRThreadRT : public KyUI::KyThread {
 public:
  bool addRequest(KyUI::KyThreadRequest* request) override;
  /// Nothing queued, running or waiting for delivery (two rounds of looks).
  bool idle();

 protected:
  void run(KyUI::KyThreadRequest* request) override;
  friend class rzVRCreater;
  ~rzVRThreadRT() override = default;
  bool best_ = false;
};

/// The full-quality pass: a new request drops every older one; an aborted pass gives no
/// result.
class rzVRThreadBest : public rzVRThreadRT {
 public:
  rzVRThreadBest() { best_ = true; }
  bool addRequest(KyUI::KyThreadRequest* request) override;

 protected:
  ~rzVRThreadBest() override = default;
};

/// Renders one volume for one viewport and hands each finished image, as a texture, to
/// setTexture (empty here). Two ways: a volume view installed through the volume-view hook
/// (not wired here: createGpuView only records the size until one exists), or the
/// processor path, two ray casters (real time while the camera moves, best quality once it
/// rests), each on a worker thread of its own, created with the driver.
///
/// Threads: every operation runs on the main thread; the workers touch their caster only
/// while rendering, and the main thread touches a caster only through its abort flag, its
/// pending window/level and colours, and camera copies made before a request is queued.
/// Results come back on the main thread (KyThread's delivery); stop waits for the workers.
class rzVRCreater {
 public:
  rzVRCreater();
  virtual ~rzVRCreater();
  rzVRCreater(const rzVRCreater&) = delete;
  rzVRCreater& operator=(const rzVRCreater&) = delete;

  /// Records the viewport size; the path stays the processor's.
  void createGpuView(const ge::Size& size);
  /// Attaches a volume (formsVolume and a volume buffer); anything else attaches nothing.
  void setImageData(rzImageData* data, const void* preset, const void* extra);
  rzImageData* getImageData() const { return data_; }
  /// Renders from this camera: aborts the best pass, queues a real-time pass.
  void setCamera(rzCamera* camera, const ge::Size& size);
  void setWindowLevel(float width, float centre);
  void getWindowLevel(float* width, float* centre) const;
  /// The width never falls below 2.
  void changeWindowLevel(float dw, float dc);
  void setColors(const unsigned char* rgb);
  /// The data shows phase `index`; the casters read its buffer; the camera is marked so
  /// that the next render request sends it again.
  void setPhase(int index, rzCamera* camera);
  /// The display operation.
  virtual void setTexture(ge::Texture2D*, const float*) {}
  /// Stops both workers (waiting for them) and releases the data.
  void stop();
  bool queuesIdle();
  const vrVolumeInfo& getVolumeInfo() const { return volume_; }
  const ge::Size& getViewportSize() const { return viewport_; }
  vrRayCaster& getRealtimeCaster() { return realtime_; }
  int getImagesShown() const { return imagesShown_; }

 protected:
  void onRealtimeImage(KyUI::KyThreadRequest* request);
  void onBestImage(KyUI::KyThreadRequest* request);
  void show(KyUI::KyThreadRequest* request, bool best);
  void startThreads();

  vrVolumeInfo volume_;
  int firstModality_ = 0;
  rzImageData* data_ = nullptr;  // retained
  std::mutex resultMutex_;
  vrRayCaster realtime_;
  vrRayCaster best_;
  rzVRThreadRT* realtimeThread_ = nullptr;
  rzVRThreadBest* bestThread_ = nullptr;
  ge::Size viewport_;
  int imagesShown_ = 0;
};

/// The volume actor of a volume viewer: a driver that shows each image on one sprite of
/// its window, scaled to the viewport, and turns the window's interaction notifications
/// (9119 drawn, 9120 began, 9121 ended) into camera updates, at most one per drawn frame.
///
/// Main thread only.
class rzActorVR : public rzActorObject, public rzVRCreater {
 public:
  /// Autoreleased; null when init fails.
  static rzActorVR* create();
  ~rzActorVR() override;

  bool init() override;
  void clear() override;
  /// Once: sizes the driver and adds the hidden sprite to the window.
  void setRenderWindow(rzRenderWindowBase* window) override;
  void setShown(bool shown) override { rzActorObject::setShown(shown); }
  void setTexture(ge::Texture2D* texture, const float* scale) override;
  /// Sends the window camera when it is marked changed (and clears the mark).
  void requestRender();
  ge::Sprite* getSprite() const { return sprite_; }
  bool isInteracting() const { return interacting_; }

 protected:
  rzActorVR() = default;
  void onNotification(int id, KyUI::KyNotificationData* data);

  ge::Sprite* sprite_ = nullptr;  // retained
  bool interacting_ = false;
  bool hintPending_ = false;
  bool idle_ = true;
  float interactionFactor_ = 1.0f;
};

}  // namespace rzImageSDK
