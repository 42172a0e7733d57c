#pragma once
#include <string>

#include "public/imageSDK/viewer/rzInteractorImage.h"
#include "public/imageSDK/viewer/rzRenderWindow.h"
#include "public/imageSDK/viewer/rzViewer.h"

namespace rzImageSDK {

class rzActorVR;

/// The trackball interactor of the volume views: the 2D interactor in orbit mode whose
/// two-finger rotation posts 9050 (float: the angle increment) to its window.
class rzInteractorTrackVR : public rzInteractorImage {
 public:
  /// Autoreleased; null when init fails.
  static rzInteractorTrackVR* create();
  bool init() override;

 protected:
  rzInteractorTrackVR() = default;
  void onRotate(float angle) override;
};

/// The viewer of the volume views (kinds 5 volume rendering and 6 maximum-intensity
/// projection): a render window that shows one volume through its volume actor and steers
/// the camera, window/level, colour table, a turntable (36 steps of 5 degrees, keyed timer
/// "vrmip:<object id>"), maximising within its group and six standard orientations.
///
/// Observes, scoped to itself, 9085, 9091, 9045, 9042, 9082, 9083, 9084, 9050 and 9134
/// besides the render window's ids; posts 9071 (rotation state), 9135/9136/9134 on
/// activation, 9141 (maximised) and 9138 (removed).
///
/// Main thread only.
class rzViewerVR : public rzViewer, public rzRenderWindow {
 public:
  /// Autoreleased; null when init fails.
  static rzViewerVR* create();
  ~rzViewerVR() override;

  bool init() override;
  void cleanup() override;
  void clearReferences() override;
  void registerMessages() override;
  void command(int id, KyUI::KyNotificationData* data, ge::Ref* sender) override;
  bool onMouseScroll(float x, float y, float scrollY) override;
  bool pickPoint(const ge::Vec2& windowPoint, ge::Vec3* world) override;
  bool showsVolume() const override { return true; }
  void onSizeChanged() override;

  // Viewer interface.
  void retain() override { ge::Ref::retain(); }
  void release() override { ge::Ref::release(); }
  void setImageData(rzImageData* data) override;
  rzImageData* getImageData() const override { return imageData_; }
  void setVisible(bool visible) override { rzRenderWindow::setVisible(visible); }

  void setVR();
  void setMIP();
  bool getWindowLevel(float* width, float* centre) const;
  void setWindowLevel(float width, float centre);
  void setColors(const unsigned char* rgb);
  void loadClut(const std::string& name);
  void setPhase(int index);
  std::string getSeriesText();
  void setCrossLinesActive(bool active);
  void releaseActor();
  rzActorVR* getActor() const { return actor_; }
  bool getRotating() const { return rotating_; }
  int getFrameIndex() const { return frameIndex_; }
  int getTicksPerStep() const { return ticksPerStep_; }
  void rotateStep(bool clockwise);
  void stopRotation();
  /// Presets 1 to 6: the camera looks at the volume centre along one of its axes.
  void setViewPreset(int preset);
  void fitCamera(const ge::Vec3 corners[4], const ge::Vec3& centre);
  /// The actor sends the camera when it changed.
  void requestRender();
  /// One turntable tick (the timer's callback).
  void rotationTick();
  std::string rotationKey() const;
  /// The multi-viewer that holds this viewer (not retained): the scope of its group posts.
  void setOwner(ge::Ref* owner) { owner_ = owner; }
  ge::Ref* getOwner() const { return owner_; }

 protected:
  rzViewerVR();
  void setKind(int kind);
  void toggleRotation();
  void postRotationState();
  void activate(KyUI::KyNotificationData* data, ge::Ref* sender);
  void maximise(KyUI::KyNotificationData* data);

  rzActorVR* actor_ = nullptr;  // retained
  ge::Ref* owner_ = nullptr;
  int frameCount_ = 36;
  int frameIndex_ = 0;
  bool rotating_ = false;
  int tick_ = 0;
  int ticksPerStep_ = 60;
};

}  // namespace rzImageSDK
