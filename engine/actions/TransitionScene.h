#pragma once

#include "engine/2d/Scene.h"

namespace ge {

class Action;
class ActionInterval;

/// A temporary scene that the director runs between two scenes: it keeps the outgoing
/// scene (the running one when it is made) and the incoming scene alive and entered,
/// draws both itself, animates them with ordinary actions and, when its last action calls
/// `finish`, has the director replace it by the incoming scene.
///
/// While it runs, input events (touch, mouse, keyboard, acceleration, focus) reach no
/// scene; custom events such as the projection change after a window resize still do.
/// Main thread only.
class TransitionScene : public Scene {
 public:
  /// @return an autoreleased transition onto scene, or null when scene is null.
  static TransitionScene* create(float t, Scene* scene);
  ~TransitionScene() override;

  /// Retains scene as the incoming scene and the running scene (or a new empty one) as the
  /// outgoing scene. @return false when scene is null.
  virtual bool initWithDuration(float t, Scene* scene);

  /// Puts both scenes back to position (0, 0), scale 1, rotation 0 without additional
  /// transform, hides the outgoing one and schedules the switch to the incoming scene.
  void finish();
  void hideOutShowIn();

  Scene* getInScene() const { return inScene_; }
  Scene* getOutScene() const { return outScene_; }
  float getDuration() const { return duration_; }
  bool isInSceneOnTop() const { return inSceneOnTop_; }

  void onEnter() override;
  void onExit() override;
  void cleanup() override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;

  /// Sets which scene is drawn on top (true: the incoming one).
  virtual void sceneOrder();

  /// Tag of the actions a transition runs on its scenes, layers and proxies.
  static constexpr int kActionTag = 0x7EA57;
  /// Runs action on node through the process-wide action manager, tagged kActionTag.
  static void runOn(Node* node, Action* action);
  /// Removes what runOn started on node and has not ended yet. Their callbacks point at
  /// the transition, so none may outlive it (a transition can be replaced before its end).
  static void removeActionsOn(Node* node);

 protected:
  TransitionScene() = default;
  void setNewScene(float dt);

  Scene* inScene_ = nullptr;
  Scene* outScene_ = nullptr;
  float duration_ = 0.0f;
  bool inSceneOnTop_ = true;
  bool sendCleanupToScene_ = false;
};

/// The eased form of a transition's main action.
class TransitionEaseScene {
 public:
  virtual ~TransitionEaseScene() = default;
  virtual ActionInterval* easeActionWithAction(ActionInterval* action) = 0;
};

/// A transition with an orientation, 0 or 1, that the flip classes read.
class TransitionSceneOriented : public TransitionScene {
 public:
  static TransitionSceneOriented* create(float t, Scene* scene, int orientation);
  virtual bool initWithDuration(float t, Scene* scene, int orientation);
  using TransitionScene::initWithDuration;
  int getOrientation() const { return orientation_; }

 protected:
  TransitionSceneOriented() = default;
  int orientation_ = 1;
};

}  // namespace ge
