#pragma once
#include <vector>

#include "engine/2d/Node.h"

namespace ge {

class BaseLight;
class Camera;
class EventCustom;
class EventListenerCustom;
class Scene3DSystem;

/// The root of one screen. Renders its tree once per camera, the first camera in render
/// order last, and lets only the first default camera of the passes draw the render group
/// with negative global Z. Also the running scene the event dispatcher walks (EventScene).
/// Main thread only.
class Scene : public Node, public EventScene {
 public:
  static Scene* create();
  /// Sets the content size only (no init).
  static Scene* createWithSize(const Size& size);
  /// A window-sized scene with a 2D physics world, or null when the world cannot be made.
  static Scene* createWithPhysics();
  ~Scene() override;

  bool close() override;
  std::string getDescription() const override;
  using Node::addChild;
  void addChild(Node* child, int localZOrder, int tag) override;
  void addChild(Node* child, int localZOrder, const std::string& name) override;
  void removeAllChildren() override;
  /// Puts child and its subtree (parents first) into the scene's 2D physics world, if any.
  void addChildToPhysicsWorld(Node* child);
  void onEnterTransitionDidFinish() override;
  bool init() override;
  bool initWithSize(const Size& size);
  bool initWithPhysics();

  /// The cameras sorted (stably) by render order.
  const std::vector<Camera*>& getCameras();
  Camera* getDefaultCamera() const { return defaultCamera_; }
  const std::vector<BaseLight*>& getLights() const { return lights_; }
  /// Renders one pass per visible camera into renderer.
  void render(Renderer* renderer);
  /// Steps the physics world once per frame (when it steps automatically).
  void stepPhysicsAndNavigation(float dt);
  /// The 3D physics world (retained; another one replaces and releases it), or null.
  void setPhysics3DWorld(Scene3DSystem* world);
  Scene3DSystem* getPhysics3DWorld() const { return physics3DWorld_; }
  /// The camera whose view the 3D physics world's debug view is drawn with (retained), or
  /// null for the last visible default camera of the frame.
  void setPhysics3DDebugCamera(Camera* camera);
  Camera* getPhysics3DDebugCamera() const { return physics3DDebugCamera_; }
  /// The navigation mesh (retained; another one replaces and releases it), or null.
  void setNavMesh(Scene3DSystem* navMesh);
  Scene3DSystem* getNavMesh() const { return navMesh_; }
  /// The camera whose pass draws the navigation mesh's debug view (retained), or null.
  void setNavMeshDebugCamera(Camera* camera);
  Camera* getNavMeshDebugCamera() const { return navMeshDebugCamera_; }
  /// Hides node after seconds, or at once when the entering transition finishes first.
  /// The scene keeps node alive until it is hidden.
  void showMessageNode(Node* node, float seconds);
  void hideMessageNode(float dt);
  void onProjectionChanged(EventCustom* event);

  // Camera and light bookkeeping, used by the cameras and lights themselves.
  void setCameraOrderDirty() { cameraOrderDirty_ = true; }
  void addCamera(Camera* camera);
  void removeCamera(Camera* camera);
  void addLight(BaseLight* light);
  void removeLight(BaseLight* light);

  // EventScene.
  EventNode* getSceneNode() override { return this; }
  void getEventCameras(std::vector<EventNode*>* cameras) override;
  void setVisitingCamera(EventNode* camera) override;

 protected:
  Scene();

  std::vector<Camera*> cameras_;
  Camera* defaultCamera_ = nullptr;
  bool cameraOrderDirty_ = true;
  EventListenerCustom* projectionListener_ = nullptr;
  std::vector<BaseLight*> lights_;
  Node* messageNode_ = nullptr;  // retained while shown
  Scene3DSystem* physics3DWorld_ = nullptr;  // retained
  Camera* physics3DDebugCamera_ = nullptr;   // retained
  Scene3DSystem* navMesh_ = nullptr;         // retained
  Camera* navMeshDebugCamera_ = nullptr;     // retained
};

}  // namespace ge
