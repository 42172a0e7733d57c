#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/EventNode.h"
#include "engine/base/Ref.h"
#include "engine/base/Scheduler.h"
#include "engine/base/Vector.h"
#include "engine/math/AffineTransform.h"
#include "engine/math/Color.h"
#include "engine/math/Mat4.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/renderer/MaterialTarget.h"

namespace ge {

class Action;
class ActionManager;
class Camera;
class Component;
class ComponentContainer;
class Director;
class Event;
class EventDispatcher;
class GLProgram;
class GLProgramState;
class PhysicsBody;
class PhysicsWorld;
class Renderer;
class Scene;
class Touch;

/// The base of everything on screen: geometry with cached local and world transforms, a
/// tree of retained children sorted by local Z and order of arrival, the lifecycle, timers,
/// colour and opacity with optional cascade, components, and the camera-flag test that
/// decides which camera passes visit it. A node is also what the event dispatcher sorts
/// scene-graph listeners by (EventNode). Main thread only.
class Node : public Ref, public EventNode, public MaterialTarget {
 public:
  /// Visit flags handed down the tree.
  static constexpr uint32_t FLAGS_TRANSFORM_DIRTY = 1;
  static constexpr uint32_t FLAGS_CONTENT_SIZE_DIRTY = 2;
  static constexpr uint32_t FLAGS_DIRTY_MASK = 3;

  /// A new autoreleased node, or null when init fails.
  static Node* create();

  ~Node() override;

  // Tree and description.
  virtual Node* getDescendantByName(const std::string& name);
  virtual bool close();
  virtual std::string getDescription() const;
  virtual void setLocalZOrder(int z);
  virtual void stackChildrenZOrder();
  virtual void setZOrder(int z) { setLocalZOrder(z); }
  virtual void _setLocalZOrder(int z) { localZOrder_ = z; }
  int getLocalZOrder() const override { return localZOrder_; }
  virtual int getZOrder() const { return getLocalZOrder(); }
  virtual void setGlobalZOrder(float globalZOrder);
  float getGlobalZOrder() const override { return globalZOrder_; }

  // Geometry.
  virtual void setScaleX(float scaleX);
  virtual float getScaleX() const { return scaleX_; }
  virtual void setScaleY(float scaleY);
  virtual float getScaleY() const { return scaleY_; }
  virtual void setScaleZ(float scaleZ);
  virtual float getScaleZ() const { return scaleZ_; }
  virtual void setScale(float scale);
  virtual float getScale() const { return scaleX_; }
  virtual void setScale(float scaleX, float scaleY);
  virtual void setPosition(const Vec2& position) { setPosition(position.x, position.y); }
  virtual void setPositionNormalized(const Vec2& position);
  virtual const Vec2& getPosition() const { return position_; }
  virtual const Vec2& getPositionNormalized() const { return normalizedPosition_; }
  virtual void setPosition(float x, float y);
  virtual void getPosition(float* x, float* y) const;
  virtual void setPositionX(float x) { setPosition(x, position_.y); }
  virtual float getPositionX() const { return position_.x; }
  virtual void setPositionY(float y) { setPosition(position_.x, y); }
  virtual float getPositionY() const { return position_.y; }
  virtual void setPosition3D(const Vec3& position);
  virtual Vec3 getPosition3D() const { return Vec3(position_.x, position_.y, positionZ_); }
  virtual void setPositionZ(float positionZ);
  virtual void setVertexZ(float vertexZ) { setPositionZ(vertexZ); }
  virtual float getPositionZ() const { return positionZ_; }
  virtual float getVertexZ() const { return getPositionZ(); }
  virtual void setSkewX(float skewX);
  virtual float getSkewX() const { return skewX_; }
  virtual void setSkewY(float skewY);
  virtual float getSkewY() const { return skewY_; }
  virtual void setAnchorPoint(const Vec2& anchorPoint);
  virtual const Vec2& getAnchorPoint() const { return anchorPoint_; }
  virtual const Vec2& getAnchorPointInPoints() const { return anchorPointInPoints_; }
  virtual void setContentSize(const Size& contentSize);
  virtual const Size& getContentSize() const { return contentSize_; }
  virtual void setVisible(bool visible);
  bool isVisible() const override { return visible_; }
  virtual void setRotation(float rotation);
  virtual float getRotation() const { return rotationZ_X_; }
  virtual void setRotation3D(const Vec3& rotation);
  virtual Vec3 getRotation3D() const { return Vec3(rotationX_, rotationY_, rotationZ_X_); }
  virtual void setRotationQuat(const Quaternion& quat);
  virtual Quaternion getRotationQuat() const { return rotationQuat_; }
  virtual void setRotationSkewX(float rotationX);
  virtual void setRotationX(float rotationX) { setRotationSkewX(rotationX); }
  virtual float getRotationSkewX() const { return rotationZ_X_; }
  virtual float getRotationX() const { return getRotationSkewX(); }
  virtual void setRotationSkewY(float rotationY);
  virtual void setRotationY(float rotationY) { setRotationSkewY(rotationY); }
  virtual float getRotationSkewY() const { return rotationZ_Y_; }
  virtual float getRotationY() const { return getRotationSkewY(); }
  virtual void setIgnoreAnchorPointForPosition(bool ignore);
  virtual bool isIgnoreAnchorPointForPosition() const { return ignoreAnchorPointForPosition_; }

  // Children. A child must not be null; one that already has a parent is refused (logged).
  virtual void addChild(Node* child);
  virtual void addChild(Node* child, int localZOrder);
  virtual void addChild(Node* child, int localZOrder, int tag);
  virtual void addChild(Node* child, int localZOrder, const std::string& name);
  virtual Node* getChildByTag(int tag) const;
  virtual Node* getDescendantByTag(int tag) const;
  virtual Node* getChildByName(const std::string& name) const;
  /// name is a '/' path of ECMAScript patterns matched against whole names; "//" in front
  /// searches the whole subtree. Stops when the callback returns true.
  virtual void enumerateChildren(const std::string& name,
                                 const std::function<bool(Node*)>& callback) const;
  virtual Vector<Node*>& getChildren() { return children_; }
  virtual const Vector<Node*>& getChildren() const { return children_; }
  virtual ssize_t getChildrenCount() const { return children_.size(); }
  virtual void setParent(Node* parent);
  virtual Node* getParent() { return parent_; }
  virtual const Node* getParent() const { return parent_; }
  virtual void removeFromParent() { removeFromParentAndCleanup(true); }
  virtual void removeFromParentAndCleanup(bool cleanup);
  virtual void removeChild(Node* child, bool cleanup = true);
  virtual void removeChildByTag(int tag, bool cleanup = true);
  virtual void removeChildByName(const std::string& name, bool cleanup = true);
  virtual void removeAllChildren() { removeAllChildrenWithCleanup(true); }
  virtual void removeAllChildrenWithCleanup(bool cleanup);
  virtual void reorderChild(Node* child, int localZOrder);
  void sortAllChildren() override;

  virtual int getTag() const { return tag_; }
  virtual void setTag(int tag) { tag_ = tag; }
  virtual std::string getName() const { return name_; }
  virtual void setName(const std::string& name);
  virtual void* getUserData() { return userData_; }
  virtual const void* getUserData() const { return userData_; }
  virtual void setUserData(void* userData) { userData_ = userData; }
  virtual Ref* getUserObject() { return userObject_; }
  virtual const Ref* getUserObject() const { return userObject_; }
  virtual void setUserObject(Ref* userObject);

  virtual void setGLProgram(GLProgram* program);
  virtual void setGLProgramState(GLProgramState* state);

  // Lifecycle.
  bool isRunning() const override { return running_; }
  virtual void onEnter();
  virtual void onEnterTransitionDidFinish();
  virtual void onExit();
  virtual void onExitTransitionDidStart();
  virtual void cleanup();

  // Drawing.
  virtual void draw(Renderer* renderer, const Mat4& transform, uint32_t flags);
  virtual void draw();
  virtual void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags);
  virtual void visit();

  virtual Scene* getScene() const;
  virtual Rect getBoundingBox() const;
  virtual Rect boundingBox() const { return getBoundingBox(); }

  // Services.
  virtual void setEventDispatcher(EventDispatcher* dispatcher);
  virtual EventDispatcher* getEventDispatcher() const { return eventDispatcher_; }
  /// The old manager drops this node's actions (they are not moved); retains the new one.
  virtual void setActionManager(ActionManager* manager);
  virtual ActionManager* getActionManager() { return actionManager_; }
  virtual const ActionManager* getActionManager() const { return actionManager_; }
  /// Runs the action on this node (paused while the node is not running); returns it.
  virtual Action* runAction(Action* action);
  virtual void setScheduler(Scheduler* scheduler);
  virtual Scheduler* getScheduler() { return scheduler_; }
  virtual const Scheduler* getScheduler() const { return scheduler_; }
  virtual void resume();
  virtual void pause();
  virtual void update(float delta);

  // Transforms.
  virtual void updateTransform();
  virtual const Mat4& getNodeToParentTransform() const;
  virtual AffineTransform getNodeToParentAffineTransform() const;
  virtual Mat4 getNodeToParentTransform(Node* ancestor) const;
  virtual AffineTransform getNodeToParentAffineTransform(Node* ancestor) const;
  virtual void setNodeToParentTransform(const Mat4& transform);
  virtual AffineTransform nodeToParentTransform() const { return getNodeToParentAffineTransform(); }
  virtual const Mat4& getParentToNodeTransform() const;
  virtual AffineTransform getParentToNodeAffineTransform() const;
  virtual AffineTransform parentToNodeTransform() const { return getParentToNodeAffineTransform(); }
  virtual Mat4 getNodeToWorldTransform() const;
  virtual AffineTransform getNodeToWorldAffineTransform() const;
  virtual AffineTransform nodeToWorldTransform() const { return getNodeToWorldAffineTransform(); }
  virtual Mat4 getWorldToNodeTransform() const;
  virtual AffineTransform getWorldToNodeAffineTransform() const;
  virtual AffineTransform worldToNodeTransform() const { return getWorldToNodeAffineTransform(); }

  // Components; the container is made on the first add and owned by the node.
  virtual bool addComponent(Component* component);
  virtual bool removeComponent(const std::string& name);
  virtual bool removeComponent(Component* component);
  virtual void removeAllComponents();

  // Colour and opacity.
  virtual uint8_t getOpacity() const { return realOpacity_; }
  virtual uint8_t getDisplayedOpacity() const { return displayedOpacity_; }
  virtual void setOpacity(uint8_t opacity);
  virtual void updateDisplayedOpacity(uint8_t parentOpacity);
  virtual bool isCascadeOpacityEnabled() const { return cascadeOpacityEnabled_; }
  virtual void setCascadeOpacityEnabled(bool enabled);
  virtual const Color3B& getColor() const { return realColor_; }
  virtual const Color3B& getDisplayedColor() const { return displayedColor_; }
  virtual void setColor(const Color3B& color);
  virtual void updateDisplayedColor(const Color3B& parentColor);
  virtual bool isCascadeColorEnabled() const { return cascadeColorEnabled_; }
  virtual void setCascadeColorEnabled(bool enabled);
  virtual void setOpacityModifyRGB(bool) {}
  virtual bool isOpacityModifyRGB() const { return false; }

  // Cameras and hit tests.
  /// Appends flag (again when present); applyChildren repeats it down the tree.
  virtual void addCameraMask(int flag, bool applyChildren = true);
  /// Removes the first entry equal to flag.
  virtual void removeCameraMask(int flag, bool applyChildren = true);
  virtual bool isVisitableByVisitingCamera() const;
  virtual bool hitTest(const Vec2& worldPoint) const;
  /// Casts the ray of the screen point (window pixels, top-left origin) through camera
  /// onto the node's plane. @param hitPosition [out] the node-space hit point, may be null.
  virtual bool hitTest(const Vec2& point, const Camera* camera, Vec3* hitPosition) const;
  virtual bool init() { return true; }
  virtual void updateCascadeOpacity();
  virtual void disableCascadeOpacity();
  virtual void updateCascadeColor();
  virtual void disableCascadeColor();
  virtual void updateColor() {}

  // Non-virtual helpers.
  const std::vector<int>& getCameraFlags() const { return cameraFlags_; }
  void setHitAreaScale(float x, float y) { hitAreaScaleX_ = x; hitAreaScaleY_ = y; }
  void setAdditionalTransform(const Mat4* additional);
  void setAdditionalTransform(const AffineTransform& additional);
  void setTransformDirtyRecursively();
  const Mat4& getModelViewTransform() const { return modelViewTransform_; }
  bool isTransformDirty() const { return transformDirty_; }
  Vec2 convertToNodeSpace(const Vec2& worldPoint) const;
  Vec2 convertToWorldSpace(const Vec2& nodePoint) const;
  Vec2 convertToNodeSpaceAR(const Vec2& worldPoint) const;
  Vec2 convertToWorldSpaceAR(const Vec2& nodePoint) const;
  Vec2 convertToWindowSpace(const Vec2& nodePoint) const;
  Vec2 convertTouchToNodeSpace(Touch* touch) const;
  Vec2 convertTouchToNodeSpaceAR(Touch* touch) const;
  uint32_t processParentFlags(const Mat4& parentTransform, uint32_t parentFlags);

  void setOrderOfArrival(int order) { orderOfArrival_ = order; }
  int getOrderOfArrival() const { return orderOfArrival_; }
  /// The process-wide order-of-arrival counter: returns the current value, then adds one.
  static int nextOrderOfArrival();
  void markHasDescendantsUpward(Node* start);
  bool hasDescendants() const { return hasDescendants_; }
  void setUserString(const std::string& text) { userString_ = text; }
  std::string getUserString() const { return userString_; }

  void setOnEnterCallback(const std::function<void()>& cb) { onEnterCallback_ = cb; }
  void setOnExitCallback(const std::function<void()>& cb) { onExitCallback_ = cb; }
  void setOnEnterTransitionDidFinishCallback(const std::function<void()>& cb) {
    onEnterTransitionDidFinishCallback_ = cb;
  }
  void setOnExitTransitionDidStartCallback(const std::function<void()>& cb) {
    onExitTransitionDidStartCallback_ = cb;
  }
  void setCleanupCallback(const std::function<void(Node*)>& cb) { cleanupCallback_ = cb; }

  void enableEscapeToClose();
  void onEscapeKeyReleased(int keyCode, Event* event);
  Node* findTopmostClosable();
  bool isClosable() const { return closable_; }

  // Timers; all start paused while the node is not running.
  void scheduleUpdate() { scheduleUpdateWithPriority(0); }
  void scheduleUpdateWithPriority(int priority);
  void unscheduleUpdate();
  void schedule(SEL_SCHEDULE selector);
  void schedule(SEL_SCHEDULE selector, float interval);
  void schedule(SEL_SCHEDULE selector, float interval, unsigned int repeat, float delay);
  void scheduleOnce(SEL_SCHEDULE selector, float delay);
  void schedule(const std::function<void(float)>& callback, const std::string& key);
  void schedule(const std::function<void(float)>& callback, float interval,
                const std::string& key);
  void schedule(const std::function<void(float)>& callback, float interval,
                unsigned int repeat, float delay, const std::string& key);
  void scheduleOnce(const std::function<void(float)>& callback, float delay,
                    const std::string& key);
  void unschedule(SEL_SCHEDULE selector);
  void unschedule(const std::string& key);
  void unscheduleAllCallbacks();
  bool isScheduled(SEL_SCHEDULE selector) const;
  bool isScheduled(const std::string& key) const;
  void pauseSchedulerAndActions() { pause(); }
  void resumeSchedulerAndActions() { resume(); }

  void stopAllActions();
  void stopAction(Action* action);
  void stopActionByTag(int tag);
  void stopAllActionsByTag(int tag);
  void stopActionsByFlags(unsigned int flags);
  Action* getActionByTag(int tag);
  Action* getActionByName(const std::string& name);
  ssize_t getNumberOfRunningActions() const;

  GLProgramState* getGLProgramState() const { return glProgramState_; }
  GLProgram* getGLProgram() const;
  Component* getComponent(const std::string& name) const;

  // MaterialTarget.
  GLProgramState* getTargetProgramState() const override { return glProgramState_; }

  // EventNode.
  std::size_t getEventChildCount() const override {
    return static_cast<std::size_t>(children_.size());
  }
  EventNode* getEventChild(std::size_t index) const override {
    return children_.at(static_cast<ssize_t>(index));
  }

  // 2D physics: the node carries at most one body and follows it.
  /// Detaches the current body and attaches body (may be null); the node's scale and
  /// rotation now are the body's reference pose.
  void setPhysicsBody(PhysicsBody* body);
  PhysicsBody* getPhysicsBody() const { return physicsBody_; }
  /// The world of the physics scene this node is in, or null (a physics scene owns it).
  PhysicsWorld* getPhysicsWorld() const { return physicsWorld_; }
  /// Pushes this subtree's transforms into its bodies (called by the world before a step).
  virtual void updatePhysicsBodyTransform(const Mat4& parentTransform, uint32_t parentFlags,
                                          float parentScaleX, float parentScaleY);
  /// Moves and turns the node to its body's pose (called while the scene is visited).
  void syncTransformFromPhysicsBody(const Mat4& parentTransform, uint32_t parentFlags);
  /// The bodies carried by this node and its descendants, as counted on attachment.
  int getPhysicsBodyAssociatedWith() const { return physicsBodyAssociatedWith_; }
  /// Joins this subtree to world, handing it every body; null takes it out again.
  void setPhysicsWorldRecursive(PhysicsWorld* world);

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

 protected:
  Node();
  void markTransformDirty() { transformDirty_ = inverseDirty_ = transformUpdated_ = true; }
  /// Tells the world that a transform changed (when the node is in a physics scene and its
  /// subtree carries a body).
  void markPhysicsTransformChanged();
  void updateRotationQuat();
  void updateRotation3D();
  /// Shared path of the tag and name overloads of addChild; false when refused.
  bool addChildHelper(Node* child, int localZOrder, int tag, const std::string& name,
                      bool setTag);
  void detachChild(Node* child, ssize_t index, bool doCleanup);
  bool doEnumerate(std::string pattern, const std::function<bool(Node*)>& callback) const;
  bool doEnumerateRecursive(const Node* node, const std::string& pattern,
                            const std::function<bool(Node*)>& callback) const;
  /// Visits children from index while their local Z is negative; returns the index after.
  static ssize_t visitNegative(Vector<Node*>& list, ssize_t index, Renderer* renderer,
                               const Mat4& transform, uint32_t flags);
  static void sortNodes(Vector<Node*>& list);

  float rotationX_ = 0, rotationY_ = 0;
  float rotationZ_X_ = 0, rotationZ_Y_ = 0;
  Quaternion rotationQuat_;
  float scaleX_ = 1, scaleY_ = 1, scaleZ_ = 1;
  Vec2 position_;
  float positionZ_ = 0;
  Vec2 normalizedPosition_;
  bool usingNormalizedPosition_ = false;
  bool normalizedPositionDirty_ = false;
  float skewX_ = 0, skewY_ = 0;
  float hitAreaScaleX_ = 1, hitAreaScaleY_ = 1;
  Vec2 anchorPointInPoints_;
  Vec2 anchorPoint_;
  Size contentSize_;
  bool contentSizeDirty_ = true;
  Mat4 modelViewTransform_;
  mutable Mat4 transform_;
  mutable bool transformDirty_ = true;
  mutable Mat4 inverse_;
  mutable bool inverseDirty_ = true;
  Mat4 additionalTransform_;
  bool useAdditionalTransform_ = false;
  bool transformUpdated_ = true;
  int localZOrder_ = 0;
  float globalZOrder_ = 0;
  Vector<Node*> children_;
  Node* parent_ = nullptr;
  Director* director_ = nullptr;
  int tag_ = -1;
  std::string name_;
  size_t hashOfName_ = 0;
  void* userData_ = nullptr;
  Ref* userObject_ = nullptr;
  std::string userString_;
  GLProgramState* glProgramState_ = nullptr;
  int orderOfArrival_ = 0;
  Scheduler* scheduler_ = nullptr;
  ActionManager* actionManager_ = nullptr;
  EventDispatcher* eventDispatcher_ = nullptr;
  bool running_ = false;
  bool visible_ = true;
  bool ignoreAnchorPointForPosition_ = false;
  bool reorderChildDirty_ = false;
  bool isTransitionFinished_ = false;
  ComponentContainer* componentContainer_ = nullptr;
  uint8_t displayedOpacity_ = 255, realOpacity_ = 255;
  Color3B displayedColor_{255, 255, 255}, realColor_{255, 255, 255};
  bool cascadeColorEnabled_ = false, cascadeOpacityEnabled_ = false;
  bool closable_ = false;
  std::vector<int> cameraFlags_{1};
  bool hasDescendants_ = false;
  std::function<void()> onEnterCallback_, onExitCallback_;
  std::function<void()> onEnterTransitionDidFinishCallback_, onExitTransitionDidStartCallback_;
  std::function<void(Node*)> cleanupCallback_;
  PhysicsBody* physicsBody_ = nullptr;
  PhysicsWorld* physicsWorld_ = nullptr;
  float physicsScaleStartX_ = 1, physicsScaleStartY_ = 1;
  float physicsRotation_ = 0, physicsRotationOffset_ = 0;
  float physicsOffsetX_ = 0, physicsOffsetY_ = 0;
  int32_t physicsBodyAssociatedWith_ = 0;
  bool physicsTransformDirty_ = true;
  bool updateTransformFromPhysics_ = true;
};

/// Whether the ray of the screen point through camera meets rect (node space, z 0), edges
/// included; the meeting point goes to hitPosition when it is given. False without a camera
/// or for an empty rectangle.
bool isScreenPointInRect(const Vec2& point, const Camera* camera, const Mat4& worldToNode,
                         const Rect& rect, Vec3* hitPosition);

}  // namespace ge
