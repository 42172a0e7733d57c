#pragma once
#include <string>
#include <vector>

#include "engine/math/Size.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"

namespace ge {
class Event;
class EventListenerTouchAllAtOnce;
class Touch;
}  // namespace ge

namespace KyUI {
class KyNotificationData;
}

namespace rzImageSDK {

class rzActorCrossLine;
class rzActorManager;
class rzActorROI;
class rzImageData;
class rzInteractorBase;

/// The common base of the image viewers: a render window with the data it shows (an image
/// volume and an optional fusion volume), its actor manager, an interactor that gets the
/// touches (set by the subclass), the desktop mouse gestures (right-button zoom,
/// middle-button pan, left-button segmentation clicks), a command dispatcher through which
/// every notification addressed to the window arrives, the forwarding of pan, zoom and
/// activation to a linked window, and the orientation letters of the four edges (9095),
/// computed on every refresh.
///
/// Observes the ids of registerMessages scoped to itself, and 9140, 9142 and 9143 without
/// scope; all arrive in command. Posts 9095, 9117, 9120, 9121, 9132, 9133 and the forwarded
/// 9022, 9089, 9090 and 9134.
///
/// The actor manager and the actors hold the window: cleanup (removal with cleanup, or the
/// destructor) lets them go.
///
/// Main thread only.
class rzRenderWindow : public rzRenderWindowBase {
 public:
  enum BodyPose { kSupine = 0, kProne = 1, kDecubitusRight = 2, kDecubitusLeft = 3 };
  enum BodyEntry { kHeadFirst = 0, kFeetFirst = 1, kEntryUnknown = 2 };
  enum Edge { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

  /// Autoreleased; null when init fails.
  static rzRenderWindow* create();
  ~rzRenderWindow() override;

  bool init() override;
  void cleanup() override;
  void clearReferences() override;
  void setContentSize(const ge::Size& size) override;
  void setVisible(bool visible) override;
  using rzRenderWindowBase::setPosition;

  void setImageData(rzImageData* data);
  rzImageData* getImageData() const { return imageData_; }
  void setFusionData(rzImageData* data);
  rzImageData* getFusionData() const { return fusionData_; }
  /// Not retained.
  virtual void setLinkedWindow(rzRenderWindow* window) { linkedWindow_ = window; }
  rzRenderWindow* getLinkedWindow() const { return linkedWindow_; }
  rzInteractorBase* getInteractor() const { return interactor_; }
  rzActorManager* getActorManager() const { return actorManager_; }

  /// The dispatcher; subclasses call it for the ids they leave alone.
  virtual void command(int id, KyUI::KyNotificationData* data, ge::Ref* sender);
  void commandInt(int id, int value);
  void commandString(int id, const std::string& value);
  void commandFloat(int id, float value);
  void commandData(int id, KyUI::KyNotificationData* data);
  /// Posts 9117 (coalesced); the flag is for subclasses.
  virtual void cameraChanged(bool keepReference);
  /// Stores the key and passes it to the actor manager.
  void setNotificationKey(int key, ge::Ref* object) override;
  virtual void updateOverlay(bool) {}
  /// Fills the message-id list; empty here.
  virtual void registerMessages() {}
  virtual void onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data);
  virtual bool showsVolume() const { return false; }
  /// Posts the orientation letters (9095); nothing without image data.
  void refresh() override;

  void clearOverlay();
  void clearROIs();
  bool isOverlayCleared() const { return overlayCleared_; }
  bool areROIsCleared() const { return roisCleared_; }
  rzActorCrossLine* getCrossLineActor();
  rzActorROI* getROIActor();
  void layoutOverlay();

  /// 0 axial, 1 sagittal, 2 coronal, 255 other, from the first letters of the data's first
  /// two axes; -1 without data.
  int getViewOrientation();
  /// The first axis pair (0: columns 0 and 1, 1: 1 and 2, 2: 0 and 2) of the data that
  /// shows the view kind; 0 when none does and without data.
  int findViewAxes(int viewKind);
  bool getMaximized() const { return maximized_; }
  bool isWheelEnabled() const { return wheelEnabled_; }
  const std::vector<int>& getMessageIds() const { return messageIds_; }

  /// Letters (at most two of A P S I L R) of the top, right, bottom and left edges of a
  /// view whose rightward and downward directions are given in world space, for data of
  /// that body pose and entry.
  static void orientationLabels(const ge::Vec3& right, const ge::Vec3& down, int pose,
                                int entry, std::string labels[4]);

  // KyUI layout mouse hooks (node-space points, only inside the window).
  bool onMouseScroll(float x, float y, float scrollY) override;
  bool onMouseDown(float x, float y) override;
  bool onMouseUp(float x, float y) override;
  bool onMouseMove(float x, float y) override;

  virtual bool onTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onTouchesCancelled(const std::vector<ge::Touch*>& touches, ge::Event* event);

  /// Segmentation clicks on the mask volume (the data's derived copy) through rzSegment.
  void regionGrowAt(int label, float x, float y);
  void brushAt(float x, float y, int operation);

 protected:
  rzRenderWindow() { clearReferences(); }

  void onSizeChanged() override;
  /// Retains the interactor and binds it to the window; subclasses call it in init.
  void setInteractor(rzInteractorBase* interactor);
  /// The window and all its ancestors visible.
  bool isShownOnScreen() const;
  void forward(int id, KyUI::KyNotificationData* data, bool immediate);
  /// Where the line through the far point of (x, y) along the shown slice's normal meets
  /// the slice; false without a shown slice.
  bool pickOnSlice(float x, float y, ge::Vec3* point);
  /// The segmentation clicks of the left button, by interactor mode.
  void segmentationClick(float x, float y);
  void postMaskChanged(rzImageData* mask);

  rzActorManager* actorManager_ = nullptr;  // retained
  rzImageData* imageData_ = nullptr;        // retained
  rzImageData* fusionData_ = nullptr;       // retained
  rzRenderWindow* linkedWindow_ = nullptr;
  rzInteractorBase* interactor_ = nullptr;  // retained
  ge::EventListenerTouchAllAtOnce* touchListener_ = nullptr;  // retained while registered
  std::vector<int> messageIds_;
  ge::Vec2 panTotal_;
  float zoomTotal_ = 1.0f;
  bool maximized_ = false;
  ge::Vec2 savedPosition_;
  ge::Size savedSize_;
  bool wheelEnabled_ = true;
  bool overlayCleared_ = false;
  bool roisCleared_ = false;
};

}  // namespace rzImageSDK
