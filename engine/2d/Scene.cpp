/*
 * Renders one screen's node tree once per visible camera and owns what goes with it: the physics
 * worlds, the navigation mesh, the debug cameras and a timed message node. Cameras and lights
 * register themselves in plain pointer lists, and the camera list is sorted only when it is next
 * asked for. render walks a reordered copy of that list and flushes the renderer after each pass,
 * because each camera brings its own projection. stepPhysicsAndNavigation is separate from render
 * and moves the worlds on by one time step.
 */
#include "engine/2d/Scene.h"

#include <algorithm>
#include <cstdio>

#include "engine/2d/Camera.h"
#include "engine/2d/NodePhysicsLink.h"
#include "engine/2d/Scene3DSystem.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/Director.h"
#include "engine/renderer/FrameBuffer.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"

namespace ge {

// The default camera is added as a child before a physics world can exist; initWithPhysics later
// passes the world on to it. The listener is retained because the destructor needs the pointer to
// unregister it.
Scene::Scene() {
  ignoreAnchorPointForPosition_ = true;
  setAnchorPoint(Vec2(0.5f, 0.5f));
  cameraOrderDirty_ = true;
  defaultCamera_ = Camera::create();
  addChild(defaultCamera_);
  if (eventDispatcher_) {
    projectionListener_ = EventListenerCustom::create(
        Director::EVENT_PROJECTION_CHANGED,
        [this](EventCustom* event) { onProjectionChanged(event); });
    if (projectionListener_) {
      projectionListener_->retain();
      eventDispatcher_->addEventListenerWithFixedPriority(projectionListener_, 1);
    }
  }
  Camera::setVisitingCamera(nullptr);
}

Scene::~Scene() {
  if (messageNode_) messageNode_->release();
  if (!children_.empty()) Node::cleanup();
  // The children are detached first, so that none still points at the world while it is destroyed.
  // The member is cleared before destroyWorld, so the scene no longer refers to it either.
  if (physicsWorld_) {
    PhysicsWorld* world = physicsWorld_;
    for (Node* child : children_) child->setPhysicsWorldRecursive(nullptr);
    physicsWorld_ = nullptr;
    getNodePhysics()->destroyWorld(world);
  }
  if (navMesh_) navMesh_->release();
  if (physics3DWorld_) physics3DWorld_->release();
  if (physics3DDebugCamera_) physics3DDebugCamera_->release();
  if (navMeshDebugCamera_) navMeshDebugCamera_->release();
  if (projectionListener_) {
    // The listener's function captures this, so it must be unregistered before the scene is gone.
    if (eventDispatcher_) eventDispatcher_->removeEventListener(projectionListener_);
    projectionListener_->release();
  }
}

Scene* Scene::create() {
  Scene* scene = new Scene();
  if (!scene->init()) {
    delete scene;
    return nullptr;
  }
  scene->autorelease();
  return scene;
}

Scene* Scene::createWithSize(const Size& size) {
  Scene* scene = new Scene();
  scene->setContentSize(size);
  scene->autorelease();
  return scene;
}

Scene* Scene::createWithPhysics() {
  Scene* scene = new Scene();
  if (!scene->initWithPhysics()) {
    // If the 3D world could not be made, the 2D world is already set, and the destructor detaches
    // and destroys it.
    delete scene;
    return nullptr;
  }
  scene->autorelease();
  return scene;
}

bool Scene::initWithPhysics() {
  if (director_ == nullptr) return false;
  setContentSize(director_->getWinSize());
  NodePhysics* physics = getNodePhysics();
  if (physics == nullptr) return false;
  PhysicsWorld* world = physics->createWorld(*this);
  if (world == nullptr) return false;
  setPhysicsWorldRecursive(world);
  Scene3DSystem* world3D = physics->createWorld3D();
  if (world3D == nullptr) return false;
  setPhysics3DWorld(world3D);
  return true;
}

bool Scene::init() {
  setContentSize(director_->getWinSize());
  return true;
}

bool Scene::initWithSize(const Size& size) {
  setContentSize(size);
  return true;
}

std::string Scene::getDescription() const {
  char text[64];
  std::snprintf(text, sizeof text, "<Scene | tag = %d>", tag_);
  return text;
}

bool Scene::close() {
  director_->popScene(0);
  return true;
}

void Scene::addChild(Node* child, int localZOrder, int tag) {
  Node::addChild(child, localZOrder, tag);
  addChildToPhysicsWorld(child);
}

void Scene::addChild(Node* child, int localZOrder, const std::string& name) {
  Node::addChild(child, localZOrder, name);
  addChildToPhysicsWorld(child);
}

// Both addChild overrides call this after the node is in the tree. Without a world, or with a null
// child, it does nothing.
void Scene::addChildToPhysicsWorld(Node* child) {
  if (physicsWorld_ && child) child->setPhysicsWorldRecursive(physicsWorld_);
}

// The default camera survives the call. defaultCamera_ does not hold a reference, so without the
// extra retain the removal could free the camera before it is added again. The release then leaves
// the child list's reference.
void Scene::removeAllChildren() {
  if (defaultCamera_) defaultCamera_->retain();
  removeAllChildrenWithCleanup(true);
  if (defaultCamera_) {
    addChild(defaultCamera_);
    defaultCamera_->release();
  }
}

// Only hides the message; the reference stays until the timer calls hideMessageNode or the scene
// is destroyed.
void Scene::onEnterTransitionDidFinish() {
  Node::onEnterTransitionDidFinish();
  if (messageNode_) messageNode_->setVisible(false);
}

// Sorts only after a change was flagged. The stable sort keeps cameras with equal order in the
// sequence they were added.
const std::vector<Camera*>& Scene::getCameras() {
  if (cameraOrderDirty_) {
    std::stable_sort(cameras_.begin(), cameras_.end(), [](Camera* a, Camera* b) {
      return a->getRenderOrder() < b->getRenderOrder();
    });
    cameraOrderDirty_ = false;
  }
  return cameras_;
}

void Scene::addCamera(Camera* camera) {
  if (std::find(cameras_.begin(), cameras_.end(), camera) != cameras_.end()) return;
  cameras_.push_back(camera);
  cameraOrderDirty_ = true;
}

// Erasing keeps the others in order, so no new sort is needed. The list holds plain pointers, so a
// camera must be removed before it is destroyed.
void Scene::removeCamera(Camera* camera) {
  auto it = std::find(cameras_.begin(), cameras_.end(), camera);
  if (it != cameras_.end()) cameras_.erase(it);
}

void Scene::addLight(BaseLight* light) {
  if (std::find(lights_.begin(), lights_.end(), light) == lights_.end()) lights_.push_back(light);
}

void Scene::removeLight(BaseLight* light) {
  auto it = std::find(lights_.begin(), lights_.end(), light);
  if (it != lights_.end()) lights_.erase(it);
}

void Scene::render(Renderer* renderer) {
  using MS = Director::MatrixStackType;
  const Mat4 transform = getNodeToParentTransform();
  const std::vector<Camera*>& sorted = getCameras();
  // A copy: cameras entering or leaving during a pass do not disturb the passes.
  std::vector<Camera*> passes;
  passes.reserve(sorted.size());
  // The first sorted camera moves to the end: render orders -1, 0, 2 are drawn as 0, 2, -1.
  for (size_t i = 1; i < sorted.size(); ++i) passes.push_back(sorted[i]);
  if (!sorted.empty()) passes.push_back(sorted[0]);

  // A clear noted before the frame's own clears (without the renderer's services the
  // director clears the window itself) holds for no pass.
  GL::forgetDepthStencilCleared();
  bool firstDefault = true;
  Camera* lastDefault = nullptr;
  for (Camera* camera : passes) {
    if (!camera->isVisible()) continue;
    // Switched off for each pass and on again only for the first visible camera with flag 1.
    // Otherwise several default cameras would each draw the group with negative global Z.
    if (renderer) renderer->setDrawNegativeGlobalZ(false);
    if (firstDefault && camera->getCameraFlag() == 1) {
      if (renderer) renderer->setDrawNegativeGlobalZ(true);
      firstDefault = false;
    }
    Camera::setVisitingCamera(camera);
    director_->pushMatrix(MS::MATRIX_STACK_PROJECTION);
    director_->loadMatrix(MS::MATRIX_STACK_PROJECTION, camera->getViewProjectionMatrix());
    camera->apply();
    camera->clearBackground();
    visit(renderer, transform, 0);
    // Drawn between visit and render, so that the mesh's commands belong to this camera's pass.
    if (navMesh_ && camera == navMeshDebugCamera_) navMesh_->sceneDraw(renderer, camera);
    // The queue has to run before restore and popMatrix, while this camera's state and projection
    // are still in place.
    if (renderer) renderer->render();
    camera->restore();
    director_->popMatrix(MS::MATRIX_STACK_PROJECTION);
    if (camera->getCameraFlag() == 1) lastDefault = camera;
  }
  // The 3D physics debug view, once, after the passes.
  if (physics3DWorld_ && physics3DWorld_->isSceneDebugDrawEnabled()) {
    // Without a debug camera the last visible default one is used; if there is none, the view is
    // skipped. The passes have popped their projections, so the matrix is loaded again and the
    // queue flushed once more.
    Camera* camera = physics3DDebugCamera_ ? physics3DDebugCamera_ : lastDefault;
    if (camera) {
      director_->pushMatrix(MS::MATRIX_STACK_PROJECTION);
      director_->loadMatrix(MS::MATRIX_STACK_PROJECTION, camera->getViewProjectionMatrix());
      physics3DWorld_->sceneDraw(renderer, camera);
      if (renderer) renderer->render();
      director_->popMatrix(MS::MATRIX_STACK_PROJECTION);
    }
  }
  Camera::setVisitingCamera(nullptr);
  experimental::FrameBuffer::applyDefaultFBO();
}

void Scene::stepPhysicsAndNavigation(float dt) {
  if (physicsWorld_) getNodePhysics()->stepWorld(physicsWorld_, dt);
  if (physics3DWorld_) physics3DWorld_->sceneStep(dt);
  if (navMesh_) navMesh_->sceneStep(dt);
}

// The new object is retained before the old one is released, in case the old one holds the last
// reference to it. Null just drops the current one. The three setters below follow the same order.
void Scene::setPhysics3DWorld(Scene3DSystem* world) {
  if (world == physics3DWorld_) return;
  if (world) world->retain();
  if (physics3DWorld_) physics3DWorld_->release();
  physics3DWorld_ = world;
}

void Scene::setNavMesh(Scene3DSystem* navMesh) {
  if (navMesh == navMesh_) return;
  if (navMesh) navMesh->retain();
  if (navMesh_) navMesh_->release();
  navMesh_ = navMesh;
}

void Scene::setPhysics3DDebugCamera(Camera* camera) {
  if (camera == physics3DDebugCamera_) return;
  if (camera) camera->retain();
  if (physics3DDebugCamera_) physics3DDebugCamera_->release();
  physics3DDebugCamera_ = camera;
}

void Scene::setNavMeshDebugCamera(Camera* camera) {
  if (camera == navMeshDebugCamera_) return;
  if (camera) camera->retain();
  if (navMeshDebugCamera_) navMeshDebugCamera_->release();
  navMeshDebugCamera_ = camera;
}

// Retaining first matters when the same node is shown again: releasing the old reference first
// could free it. A null node only drops the current message.
void Scene::showMessageNode(Node* node, float seconds) {
  if (node) node->retain();
  if (messageNode_) messageNode_->release();
  messageNode_ = node;
  scheduleOnce([this](float dt) { hideMessageNode(dt); }, seconds, "msgbox");
}

// Runs from the timer or from a direct call, so it cancels the timer itself. The member is cleared
// first, which makes a second call do nothing, and the release comes last because it may free the
// node.
void Scene::hideMessageNode(float) {
  if (!messageNode_) return;
  Node* node = messageNode_;
  messageNode_ = nullptr;
  unschedule("msgbox");
  node->setVisible(false);
  node->release();
}

void Scene::onProjectionChanged(EventCustom*) {
  if (defaultCamera_) defaultCamera_->initDefault();
}

void Scene::getEventCameras(std::vector<EventNode*>* cameras) {
  cameras->clear();
  for (Camera* camera : getCameras()) cameras->push_back(camera);
}

// Takes a pointer that came from getEventCameras, or null. The casts go down through Node without
// a run-time check, so another kind of node must not be passed.
void Scene::setVisitingCamera(EventNode* camera) {
  Camera::setVisitingCamera(static_cast<Camera*>(static_cast<Node*>(camera)));
}

}  // namespace ge
