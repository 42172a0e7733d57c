#pragma once
#include <vector>

#include "engine/math/Mat4.h"
#include "engine/math/Rect.h"
#include "engine/renderer/CustomCommand.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzNodeObject.h"
#include "public/kyui/KyLayout.h"

namespace rzImageSDK {

class rzNodeSprite;

/// The viewport of the image SDK: a KyUI layout placed anywhere in a scene that shows a world in
/// millimetres through two cameras of its own (the scene camera draws the actor nodes, the
/// overlay camera the overlay nodes), clipped to its rectangle. Window coordinates run from
/// 0 to the content size with the origin at the bottom-left corner, depth 0 near to 1 far.
///
/// Actor nodes are children of the window; overlay nodes are children only while the window
/// is visited. Neither list retains its nodes: their actors own them. The layout clips
/// everything to the window's rectangle with the scissor.
///
/// Mouse: the KyUI layout's hooks (setMouseEnabled, onMouseDown/Up/Move/Scroll) get the
/// events inside the window in node space; they answer false here.
///
/// Posts 9117 (camera moved by the user, coalesced), 9119 (drawn in a new frame) and 9137
/// (size or place changed, with the window's notification key).
///
/// Main thread only.
class rzRenderWindowBase : public KyUI::KyLayout, public rzNodeObject {
 public:
  /// Autoreleased; null when init fails.
  static rzRenderWindowBase* create();
  ~rzRenderWindowBase() override;

  bool init() override;
  void onEnter() override;
  void cleanup() override;
  void visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
             uint32_t parentFlags) override;
  using KyUI::KyLayout::visit;
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  bool isVisitableByVisitingCamera() const override;
  void onBeforeVisit(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  void onAfterVisit() override;
  /// A node drawn after the window in the scene camera's pass notes the rectangle it covers
  /// with opaque pixels, in normalised device coordinates; the window's clear leaves out
  /// the inside of the first one noted since its draw. Notes in other passes are ignored.
  void noteOpaqueCover(float x0, float y0, float x1, float y1);
  /// The scissor rectangle (GL view points) of the window's clear in this frame.
  const ge::Rect& getClearRect() const { return clearRect_; }
  /// The boxes (x, y, width, height) that clear box less inner, an inner rectangle given
  /// as (x0, y0, x1, y1) in the same pixels: up to four, none when inner holds the whole
  /// box, -1 when inner leaves none of it out (the box is then cleared whole).
  static int boxesAround(const int box[4], const int inner[4], int out[4][4]);
  void setPosition(const ge::Vec2& position) override;
  void setPosition(float x, float y) override { setPosition(ge::Vec2(x, y)); }
  void setContentSize(const ge::Size& size) override;
  /// False blanks the window with its plane (the node itself stays visible).
  void setVisible(bool visible) override;
  bool isWindowVisible() const { return visibleFlag_; }
  void clearReferences() override;

  void addActorNode(ge::Node* node);
  void removeActorNode(ge::Node* node);
  void addOverlayNode(ge::Node* node);
  void removeOverlayNode(ge::Node* node);
  void removeAllOverlayNodes();
  const std::vector<ge::Node*>& getActorNodes() const { return actorNodes_; }
  const std::vector<ge::Node*>& getOverlayNodes() const { return overlayNodes_; }

  rzCamera* getCamera() const { return sceneCamera_; }
  rzCamera* getOverlayCamera() const { return overlayCamera_; }
  rzViewport getViewport() const { return sceneCamera_->getViewport(); }
  ge::Vec3 getCameraPosition() const { return sceneCamera_->getViewport().position; }
  ge::Vec3 getCameraFocus() const { return sceneCamera_->getViewport().focus; }
  void getCameraFocusAndUp(ge::Vec3* focus, ge::Vec3* up) const;
  /// Both cameras; then refresh and the plane.
  virtual void setCameraPosition(const ge::Vec3& position);
  virtual void setCameraLookAt(const ge::Vec3& focus, const ge::Vec3& up);
  /// Both cameras, keeping position and up; no refresh.
  void setCameraFocus(const ge::Vec3& focus);

  ge::Vec3 screenToWorld(const ge::Vec3& window) const;
  ge::Vec3 screenToWorldAtFar(float x, float y) const;
  ge::Vec3 worldToScreen(const ge::Vec3& world) const;
  ge::Vec2 worldToScreenPoint(const ge::Vec3& world) const;
  /// The point in engine world coordinates; origin at depth 0, unit direction to depth 1.
  virtual void getPickRay(const ge::Vec2& worldPoint, ge::Vec3* origin, ge::Vec3* direction);
  /// The world point of the shown content under a point given in engine world coordinates
  /// (a touch location), as getPickRay takes it; none in the base.
  virtual bool pickPoint(const ge::Vec2& windowPoint, ge::Vec3* world);
  virtual bool hasFocusInView() { return true; }
  virtual void refresh() {}

  void setZoom(float zoom);
  void zoomBy(float factor);
  void setScale(float scale);
  float getScale() const;
  void setReferenceLength(float length) { referenceLength_ = length; }
  void panByPixels(float dx, float dy);
  void panBy(float dx, float dy);
  /// The point becomes the new focus (slid along the view into the focus plane).
  void centerOn(ge::Vec3* point);
  void flipHorizontal();
  void flipVertical();
  void orbitVertical(float angle);
  void orbitHorizontal(float angle);
  void roll(float angle);


  void setScaleBarWhite(bool white);
  bool isScaleBarWhite() const { return whiteFlag_; }
  void updateScaleBar();
  rzNodeSprite* getScaleBar() const { return scaleBar_; }

 protected:
  rzRenderWindowBase() { clearReferences(); }
  /// Fits both cameras' projections into the window's rectangle of the engine window.
  void updateCameras();
  void postCameraChanged();
  void postPlaced();
  void assignFlag(rzCamera* camera, const std::vector<ge::Node*>& nodes);
  void moveCamera(const ge::Vec3& position, const ge::Vec3& focus, const ge::Vec3& up);

  rzCamera* sceneCamera_ = nullptr;
  rzCamera* overlayCamera_ = nullptr;
  rzNodeSprite* scaleBar_ = nullptr;
  std::vector<ge::Node*> actorNodes_;
  std::vector<ge::Node*> overlayNodes_;
  ge::Mat4 fittedTransform_;
  bool fitted_ = false;
  bool whiteFlag_ = false;
  bool visibleFlag_ = true;
  float referenceLength_ = 1.0f;
  unsigned lastFrame_ = 0;
  bool placing_ = false;  // inside the widget's setPosition
  ge::CustomCommand clearCommand_;
  ge::Rect clearRect_;
  bool coverNoted_ = false;
  float cover_[4] = {0, 0, 0, 0};

 private:
  // The clear of the scissor box, without the inside of the noted cover.
  void clearAroundCover();
};

}  // namespace rzImageSDK
