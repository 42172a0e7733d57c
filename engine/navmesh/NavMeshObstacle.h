#pragma once
#include <cstdint>
#include <string>

#include "engine/2d/Component.h"

class dtTileCache;

namespace ge {

/// Makes its node a cylinder cut out of the scene's navigation mesh. Around each
/// navigation update the node's position, radius and height can go to the tile cache
/// (replacing the obstacle when they changed) and the obstacle's back to the node.
/// Main thread only.
class NavMeshObstacle : public Component {
 public:
  enum NavMeshObstacleSyncFlag { NONE = 0, NODE_TO_OBSTACLE = 1, OBSTACLE_TO_NODE = 2, BOTH = 3 };

  static NavMeshObstacle* create(float radius, float height);
  static const std::string& getNavMeshObstacleComponentName();
  ~NavMeshObstacle() override = default;

  using Component::init;
  /// Stores radius and height and sets the name; true.
  bool init(float radius, float height);
  void onEnter() override;
  void onExit() override;

  void setRadius(float radius) { radius_ = radius; }
  float getRadius() const { return radius_; }
  void setHeight(float height) { height_ = height; }
  float getHeight() const { return height_; }
  void setSyncFlag(NavMeshObstacleSyncFlag flag) { syncFlag_ = flag; }
  int getSyncFlag() const { return syncFlag_; }
  uint32_t getObstacleID() const { return obstacleID_; }

  // Called by the navigation mesh.
  void addTo(dtTileCache* tileCache);
  void removeFrom(dtTileCache* tileCache);
  void preUpdate(float dt);
  void postUpdate(float dt);
  void syncToObstacle();
  void syncToNode();

 protected:
  NavMeshObstacle() = default;

  float radius_ = 0.0f;
  float height_ = 0.0f;
  int syncFlag_ = BOTH;
  uint32_t obstacleID_ = 0xffffffffu;
  dtTileCache* tileCache_ = nullptr;
};

}  // namespace ge
