#pragma once
#include <vector>

#include "engine/2d/ClippingProtocol.h"
#include "engine/2d/Node.h"
#include "engine/math/Mat4.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzNodeObject.h"
#include "public/kyui/KyNotificationKey.h"

namespace ge {
class EventListenerMouse;
class EventMouse;
}  // namespace ge

namespace rzImageSDK {

class rzNodeSprite;

/// The viewport of the image SDK: a node placed anywhere in a scene that shows a world in
/// millimetres through two cameras of its own (the scene camera draws the actor nodes, the
/// overlay camera the overlay nodes), clipped to its rectangle. Window coordinates run from
/// 0 to the content size with the origin at the bottom-left corner, depth 0 near to 1 far.
///
/// Actor nodes are children of the window; overlay nodes are children only while the window
/// is visited. Neither list retains its nodes: their actors own them.
///
/// Posts 9117 (camera moved by the user, coalesced), 9119 (drawn in a new frame) and 9137
/// (size or place changed, with the window's notification key).
///
/// Main thread only.
class rzRenderWindowBase : public ge::Node,
                           public ge::ClippingProtocol,
                           public rzNodeObject,
                           public KyUI::KyNotificationKey {
 public:
  /// Autoreleased; null when init fails.
  static rzRenderWindowBase* create();
  ~rzRenderWindowBase() override;

  bool init() override;
  void onEnter() override;
  void cleanup() override;
  void visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
             uint32_t parentFlags) override;
  using ge::Node::visit;
  bool isVisitableByVisitingCamera() const override;
  void setPosition(float x, float y) override;
  using ge::Node::setPosition;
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
  /// The world point of the shown content under a window point; none in the base.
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

  /// Mouse events inside the window (it and its ancestors visible, the point strictly
  /// inside the content size) become the four hooks, the point in node space; a hook that
  /// answers true stops the event. Priority 0: the scene graph's order, else that fixed
  /// priority. False removes the listener.
  virtual void setMouseEnabled(bool enabled, int priority);
  bool isMouseEnabled() const { return mouseListener_ != nullptr; }
  virtual bool onMouseScroll(float, float, float) { return false; }
  virtual bool onMouseDown(float, float) { return false; }
  virtual bool onMouseUp(float, float) { return false; }
  virtual bool onMouseMove(float, float) { return false; }
  /// The location before the current event (node space).
  const ge::Vec2& getPreviousMouseLocation() const { return previousMouse_; }

  void setScaleBarWhite(bool white);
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
  void handleMouse(ge::EventMouse* event);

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
  ge::CustomCommand clearCommand_;
  ge::EventListenerMouse* mouseListener_ = nullptr;  // retained while registered
  ge::Vec2 previousMouse_;
};

}  // namespace rzImageSDK
