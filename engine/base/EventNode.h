#pragma once

#include <cstddef>
#include <vector>

namespace ge {

/// What the event dispatcher needs of a scene-graph node. The scene graph's
/// node class implements it (a node is an EventNode); tests use small doubles.
/// Main thread only.
class EventNode {
 public:
  virtual ~EventNode() = default;

  /// True between the end of the node's entering the running scene and the
  /// start of its leaving it.
  virtual bool isRunning() const = 0;
  virtual bool isVisible() const = 0;
  virtual int getLocalZOrder() const = 0;
  virtual float getGlobalZOrder() const = 0;
  /// Sorts the children by local Z, then order of arrival, when their order
  /// is marked dirty; does nothing otherwise.
  virtual void sortAllChildren() = 0;
  /// The children in drawing order.
  virtual std::size_t getEventChildCount() const = 0;
  virtual EventNode* getEventChild(std::size_t index) const = 0;
};

/// What the dispatcher needs of the running scene: its node (the root of the
/// scene-graph sort), its cameras and the process-wide visiting camera.
class EventScene {
 public:
  virtual ~EventScene() = default;

  virtual EventNode* getSceneNode() = 0;
  /// The scene's cameras in ascending render order (cameras are nodes).
  virtual void getEventCameras(std::vector<EventNode*>* cameras) = 0;
  /// Sets the camera whose pass is being offered an event; null clears it.
  virtual void setVisitingCamera(EventNode* camera) = 0;
};

}  // namespace ge
