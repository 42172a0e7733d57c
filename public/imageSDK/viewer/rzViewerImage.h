#pragma once
#include <string>

#include "engine/math/Mat4.h"
#include "engine/math/Size.h"
#include "engine/math/Vec3.h"
#include "public/imageSDK/viewer/rzRenderWindow.h"
#include "public/imageSDK/viewer/rzViewer.h"

namespace rzImageSDK {

class rzActorFusionImage;
struct rzSlice;

/// The 2D slice viewer: one plane of a series (a native slice, an axial, sagittal or
/// coronal reformat of a volume, or an oblique plane) drawn by an image actor, with the
/// viewer plane (`planeMatrix`: slice X axis, Y axis, normal, centre) and its point of
/// interest (`cursorPoint`, the cross point of the MPR lines).
///
/// Observes, through onNotification: the render window's ids, 9079 and 9080 from any
/// scope, 9165, 9125 and 9126 scoped to itself. Posts 9099 (view name), 9113 (plane, with
/// itself as sender), 9096 (cursor readout) and 9138 (removed) on cleanup.
///
/// Main thread only.
class rzViewerImage : public rzRenderWindow, public rzViewer {
 public:
  /// Autoreleased; null when init fails.
  static rzViewerImage* create();
  ~rzViewerImage() override;

  void setContentSize(const ge::Size& size) override;
  void cleanup() override;
  void visit(ge::Renderer* renderer, const ge::Mat4& parentTransform, uint32_t flags) override;
  bool init() override;
  bool onMouseScroll(float x, float y, float scrollY) override;
  bool pickPoint(const ge::Vec2& windowPoint, ge::Vec3* world) override;
  bool hasFocusInView() override;
  void clearReferences() override;
  void cameraChanged(bool keepReference) override;
  /// The edge letters; a slice whose file gave no orientation has none.
  void refresh() override;
  /// Rebuilds the corner texts and cine buttons; refreshButtons shows the cine buttons
  /// only for multi-frame slices.
  void updateOverlay(bool refreshButtons) override;
  /// Shows the cine buttons of the built overlay only for a multi-frame slice, as
  /// updateOverlay(true) does, keeping its texts.
  void refreshCineButtons();
  void registerMessages() override;
  void onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) override;
  /// The single entry of every command; `origin` is the sender or the direct caller. In a
  /// group most commands coming from elsewhere go to the group first and act when the
  /// group hands them back.
  void command(int id, KyUI::KyNotificationData* data, ge::Ref* origin) override;

  // Viewer interface.
  void setViewKind(int kind) override;
  rzImageData* getImageData() const override { return imageData_; }
  void setVisible(bool visible) override { rzRenderWindow::setVisible(visible); }
  void retain() override { ge::Ref::retain(); }
  void release() override { ge::Ref::release(); }
  void setImageData(rzImageData* data) override;

  /// Nothing for the object already held; otherwise the image actor takes it as its fusion
  /// layer.
  void setFusionData(rzImageData* data) override;
  rzActorFusionImage* getImageActor() const { return imageActor_; }

  /// A colour table by name ("bwInverse.plist" and "noClut.plist" are built in).
  void loadClut(const std::string& name);
  /// 256 RGB triples.
  void getClutColors(unsigned char* rgb) const;
  void setClutColors(const unsigned char* rgb);
  void getWindowLevel(float* width, float* centre) const;
  void setWindowLevel(float width, float centre);

  std::string getSeriesText() const;
  rzSlice* getSliceInfo() const;
  bool hasValidSlice() const;
  int getSliceIndex() const;
  /// -1 when the actor shows native slices.
  int getSliceCount() const;
  int getSlicesBefore() const;
  int getSlicesAfter() const;
  void setPhase(int phase);
  /// True while the interactor holds an ROI in progress.
  bool interactorState() const;
  int getEditedROIId() const;
  void setCrossLinesEnabled(uint8_t enabled);
  uint8_t getCrossLinesEnabled() const { return crossLinesEnabled_; }
  bool getShowFullDicomInfo() const { return showFullDicomInfo_; }
  bool isOverlayDirty() const { return overlayDirty_; }
  /// Tile size for the browser: false without a shown slice or with no physical extent.
  bool getDisplaySize(ge::Size* size);

  // Planes and camera.
  /// Plane `orientation` (0 native, 1 across the first axis, 2 across the second) at
  /// slice `index`; -1 is the middle slice.
  void reformat(int index, int orientation);
  void showNativeSlice();
  void showAxial();
  void showSagittal();
  void showCoronal();
  /// The middle slice; the cursor moves onto it (volumes) or the camera is placed on it.
  void showMiddleSlice();
  void setSliceIndex(int index, bool keepCursor);
  /// The slice matrix moved to the slice centre.
  static void updatePlaneFromSlice(const rzSlice& slice, ge::Mat4* out);
  /// Posts the plane (9113, 9096).
  void postPlane();
  /// The JSON of 9113 and 9096 for a plane.
  static std::string planeJson(const ge::Mat4& plane);
  void placeCamera(const int dims[3], const float spacing[3], const ge::Mat4& matrix,
                   int orientation);
  void fitToView();
  const ge::Mat4& getPlaneMatrix() const { return planeMatrix_; }
  void setCursorPoint(const ge::Vec3& point);
  void getCursorPoint(ge::Vec3* point) const;
  bool getCrossPoint(ge::Vec3* point) const;
  /// Pans so that the cursor point keeps the margin from the edges.
  void followCursor();
  void getSliceSpacing(ge::Vec3* step);
  void setObliquePlane(const ge::Mat4& matrix, float spacing);
  void getObliquePlane(ge::Mat4* matrix, float* spacing);
  void setCrossLinesVisible(bool visible);
  void addCutPlane(const ge::Vec3& point, const ge::Vec3& normal);
  /// The owner's group node (not retained); null when the viewer stands alone.
  void setGroupNode(ge::Node* node) { groupNode_ = node; }
  ge::Node* getGroupNode() const { return groupNode_; }
  float getPanMarginFraction() const { return panMarginFraction_; }
  void setPanMarginFraction(float fraction) { panMarginFraction_ = fraction; }

  static constexpr float kCutLineShrink = 0.15f;

 protected:
  rzViewerImage();

  // Command ids.
  enum {
    kCmdNextSlice = 9001,
    kCmdPreviousSlice = 9002,
    kCmdMiddleSlice = 9003,
    kCmdSlabMode = 9006,
    kCmdSlabStep = 9007,
    kCmdSlabThickness = 9008,
    kCmdOblique = 9010,
    kCmdAxial = 9012,
    kCmdSagittal = 9013,
    kCmdCoronal = 9014,
    kCmdNative = 9018,
    kCmdResetCamera = 9022,
    kCmdDefaultWindow = 9028,
    kCmdWindowTapped = 9029,
    kCmdRampLinear = 9032,
    kCmdRampLog = 9033,
    kCmdRampInverseLog = 9034,
    kCmdWindowJson = 9035,
    kCmdClutByName = 9037,
    kCmdHideFullInfo = 9079,
    kCmdShowFullInfo = 9080,
    kCmdFlipHorizontal = 9048,
    kCmdFlipVertical = 9049,
    kCmdRoll = 9050,
    kCmdPan = 9082,
    kCmdZoomFollow = 9083,
    kCmdZoom = 9084,
    kCmdWindowDrag = 9085,
    kCmdBrowseSpeed = 9086,
    kCmdBrowseEnded = 9087,
    kCmdCineSpeed = 9088,
    kCmdLinkedPan = 9089,
    kCmdLinkedZoom = 9090,
    kCmdLinkedWindow = 9091,
    kCmdFusionWindow = 9092,
    kCmdKeepCursor = 9093,
    kCmdTurnPlane = 9094,
    kCmdSetCursor = 9111,
    kCmdMoveCursor = 9112,
    kCmdCreateCrossLines = 9114,
    kPostCameraChanged = 9117,
    kCmdCutPlane = 9131,
    kCmdActivated = 9134,
    kPostActivatedKey = 9135,
    kPostWindowText = 9097,
    kPostSliceNumber = 9098,
    kPostViewNameId = 9099,
    kPostSliceLocation = 9103,
    kPostSlabThickness = 9104,
    kPostLoadProgress = 9157,
    kPostActivatedViewer = 9136,
    kCmdMaximise = 9140,
    kPostMaximised = 9141,
    kCmdLinkBrowsers = 9142,
    kCmdCaptureRegion = 9143,
    kPostCapture = 9144,
    kCmdVisibleRegion = 9165,
  };

  /// In a group, a command from elsewhere is posted to the group (true: do not act).
  bool forwardToGroup(int id, KyUI::KyNotificationData* data, ge::Ref* origin, bool immediate);
  bool keyMatches(const KyUI::KyNotificationData* data) const;
  void maximise(KyUI::KyNotificationData* data);
  bool fromGroup(ge::Ref* origin) const;
  bool hasVolume() const;
  /// The interaction-mode and ROI commands; false for other ids.
  bool toolCommand(int id, KyUI::KyNotificationData* data, ge::Ref* origin);
  /// The camera, linked-view, cursor and capture commands; false for other ids.
  bool linkedCommand(int id, KyUI::KyNotificationData* data, ge::Ref* origin);
  void setCursorColumn();
  /// The plane of the slice, its centre the cursor point.
  void planeFromSlice(const rzSlice& slice);
  /// Zoom, then keep the cursor inside the margin unless `stay`; the margin grows with
  /// zooming in.
  void zoomFollow(float factor, bool stay);
  void postLinkedZoom(KyUI::KyNotificationData* data);
  void keepCursorInView();
  /// Turns the oblique plane by a drag in window pixels.
  void turnObliquePlane(float dx, float dy);
  void postCutPlane(KyUI::KyNotificationData* data);
  /// The slice rectangle's corners clamped to the window, back in world space.
  bool visibleCorners(ge::Vec3 corners[4]);
  /// Posts the visible part of the shown slice as a new record (9144).
  void captureRegion(KyUI::KyNotificationData* data);
  void projectCursorOnto(const rzSlice& slice);
  void notifyRemoved();
  void placeCameraOnSlice(const rzSlice& slice);
  void dropRoiInProgress();
  void postViewName(const char* name);

  rzActorFusionImage* imageActor_ = nullptr;  // retained
  ge::Mat4 planeMatrix_;
  ge::Vec3 cursorPoint_;
  float panMarginFraction_ = 0.15f;
  uint8_t crossLinesEnabled_ = 0;
  bool showFullDicomInfo_ = false;
  bool overlayDirty_ = false;
  bool actorsHiddenForResize_ = false;
  float obliqueSpacing_ = 0.0f;
  ge::Node* groupNode_ = nullptr;
};

}  // namespace rzImageSDK
