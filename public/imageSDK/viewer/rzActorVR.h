#pragma once
#include <mutex>

#include "engine/math/Size.h"
#include "public/imageSDK/viewer/rzActorObject.h"
#include "public/imageSDK/viewer/rzVRPreset.h"
#include "public/imageSDK/viewer/rzVRRayCaster.h"
#include "public/imageSDK/viewer/rzVolumeViewHook.h"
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
/// setTexture (empty here). Two ways, chosen once: a volume view made through the
/// volume-view hook (createGpuView, when a factory is installed and gives a view; its
/// frames arrive as RGBA, bottom row first), or else the processor path, two ray casters
/// (real time while the camera moves, best quality once it rests), each on a worker thread
/// of its own, created with the driver and dropped when a view takes over.
///
/// Threads: every operation runs on the main thread, frames from the view too; the workers
/// touch their caster only while rendering, and the main thread touches a caster only
/// through its abort flag, its pending window/level and colours, and camera copies made
/// before a request is queued. Results come back on the main thread (KyThread's delivery);
/// stop waits for the workers and the view.
class rzVRCreater : public rzVolumeFrameReceiver {
 public:
  rzVRCreater();
  virtual ~rzVRCreater();
  rzVRCreater(const rzVRCreater&) = delete;
  rzVRCreater& operator=(const rzVRCreater&) = delete;

  /// Records the viewport size and, once, asks the hook for a view of that size: the
  /// view's path from then on. Without a factory, or refused, the path stays the
  /// processor's.
  void createGpuView(const ge::Size& size);
  bool usesView() const { return view_ != nullptr; }
  /// Attaches a volume (formsVolume and a volume buffer); anything else attaches nothing.
  /// `preset`, when not null, is an rzVRPreset for the view; `extra`, when not null, an
  /// rzVolumeCamera applied with the volume (the volume actor passes null for both).
  void setImageData(rzImageData* data, const void* preset, const void* extra);
  /// View path only: shows the volume with the preset without attaching it.
  void setImageDataAndPreset(rzImageData* data, const void* preset, const void* extra);
  /// View path only: the preset (an rzVRPreset) is copied to the view.
  void setPreset(const void* preset);
  rzImageData* getImageData() const { return data_; }
  /// Renders from this camera. Processor: aborts the best pass, queues a real-time pass.
  /// View: resizes it to `size` when that changed and sends the camera; the parallel scale
  /// is fixed by the first camera (half its height x zoom) and follows the zoom after; the
  /// clipping range holds the whole volume.
  void setCamera(rzCamera* camera, const ge::Size& size);
  /// In output units (stored x slope + intercept of the first slice); the processor's
  /// casters get the same window over stored values.
  void setWindowLevel(float width, float centre);
  void getWindowLevel(float* width, float* centre) const;
  /// The width never falls below 2 (processor; the view keeps its own rule).
  void changeWindowLevel(float dw, float dc);
  void setColors(const unsigned char* rgb);
  /// The data shows phase `index`; the casters, or the view, read its buffer; the camera is
  /// marked so that the next render request sends it again.
  void setPhase(int index, rzCamera* camera);
  /// Interaction hints for the view (nothing on the processor path).
  void beginInteraction();
  void endInteraction(float factor);
  /// The display operation.
  virtual void setTexture(ge::Texture2D*, const float*) {}
  /// A view's frame: an RGBA texture of the frame's size, shown at scale (1, 1).
  void onVolumeFrame(const rzVolumeFrame& frame) override;
  /// Stops both workers and the view (waiting for them) and releases the data.
  void stop();
  bool queuesIdle();
  const vrVolumeInfo& getVolumeInfo() const { return volume_; }
  const ge::Size& getViewportSize() const { return viewport_; }
  vrRayCaster& getRealtimeCaster() { return realtime_; }
  int getImagesShown() const { return imagesShown_; }
  rzVolumeViewSource* getView() const { return view_; }


 protected:
  void onRealtimeImage(KyUI::KyThreadRequest* request);
  void onBestImage(KyUI::KyThreadRequest* request);
  /// Shows the pass's image; false when it had none or was cancelled (its result freed).
  bool show(KyUI::KyThreadRequest* request, bool best);
  void startThreads();
  void stopThreads();
  void fillVolume(rzImageData* data);

  vrVolumeInfo volume_;
  int firstModality_ = 0;
  // The first slice's rescale: windows are in output units, the casters' voxels stored.
  float rescaleSlope_ = 1.0f;
  float rescaleIntercept_ = 0.0f;
  rzImageData* data_ = nullptr;  // retained
  std::mutex resultMutex_;
  vrRayCaster realtime_;
  vrRayCaster best_;
  rzVRThreadRT* realtimeThread_ = nullptr;
  rzVRThreadBest* bestThread_ = nullptr;
  rzVolumeViewSource* view_ = nullptr;  // owned; the view path
  bool viewAsked_ = false;
  rzVRPreset preset_{};  // the last preset given to the view
  bool hasPreset_ = false;
  float referenceZoom_ = 1.0f;
  double referenceScale_ = 0;
  bool cameraSent_ = false;
  rzVolumeCamera lastCamera_{};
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
