#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/2d/Component.h"
#include "engine/math/Vec3.h"

class dtCrowd;
struct dtCrowdAgentAnimation;
class dtNavMeshQuery;

namespace ge {

/// Copied byte for byte into the front of Detour's crowd agent parameters.
struct NavMeshAgentParam {
  float radius = 0.6f;
  float height = 2.0f;
  float maxAcceleration = 8.0f;
  float maxSpeed = 3.5f;
  float collisionQueryRange = 7.2f;  // 12 radii
  float pathOptimizationRange = 18.0f;  // 30 radii
  float separationWeight = 2.0f;
  uint8_t updateFlags = 0x1B;  // anticipate turns, avoidance, visibility and topology
  uint8_t obstacleAvoidanceType = 3;
  uint8_t queryFilterType = 0;
};

struct OffMeshLinkData {
  Vec3 startPosition;
  Vec3 endPosition;
};

/// Makes its node walk on the scene's navigation mesh as a crowd agent: before each crowd
/// step the node's world position and changed parameters go to the crowd and a pending
/// move becomes a move request; after it the node moves (and turns) to where the crowd put
/// the agent. Main thread only, driven by the mesh's update.
class NavMeshAgent : public Component {
 public:
  using MoveCallback = std::function<void(NavMeshAgent* agent, float totalTimeAfterMove)>;
  enum NavMeshAgentSyncFlag { SyncNodeToAgent = 1, SyncAgentToNode = 2 };

  static NavMeshAgent* create(const NavMeshAgentParam& param);
  /// "___NavMeshAgentComponent___", the name every agent component carries.
  static const std::string& getComponentName();
  ~NavMeshAgent() override = default;

  bool initWithParam(const NavMeshAgentParam& param);
  void onEnter() override;
  void onExit() override;

  void setRadius(float radius);
  float getRadius() const { return param_.radius; }
  void setHeight(float height);
  float getHeight() const { return param_.height; }
  void setMaxAcceleration(float maxAcceleration);
  float getMaxAcceleration() const { return param_.maxAcceleration; }
  void setMaxSpeed(float maxSpeed);
  float getMaxSpeed() const { return param_.maxSpeed; }
  void setSeparationWeight(float weight);
  float getSeparationWeight() const { return param_.separationWeight; }
  void setObstacleAvoidanceType(uint8_t type);
  uint8_t getObstacleAvoidanceType() const { return param_.obstacleAvoidanceType; }

  void move(const Vec3& destination, const MoveCallback& callback = MoveCallback());
  void pause();
  void resume();
  /// Ends the current move: the crowd agent stops and a pending move is dropped.
  void stop();
  void setAutoOrientation(bool enabled) { autoOrientation_ = enabled; }
  void setOrientationRefAxes(const Vec3& axes) { refAxes_ = axes; }
  Vec3 getVelocity() const;
  bool isOnOffMeshLink() const { return state_ == 2; }
  void completeOffMeshLink();
  /// On a link: whether the crowd moves the agent across it (false: the caller moves the
  /// node, then calls completeOffMeshLink).
  void setAutoTraverseOffMeshLink(bool isAuto);
  /// On a link: where the crowd's crossing starts and ends, in the parent's space.
  OffMeshLinkData getCurrentOffMeshLinkData();

  int getAgentId() const { return agentId_; }
  uint8_t getState() const { return state_; }
  float getTotalTimeAfterMove() const { return totalTimeAfterMove_; }

  // Called by the navigation mesh.
  void addTo(dtCrowd* crowd);
  void removeFrom(dtCrowd* crowd);
  void setNavMeshQuery(dtNavMeshQuery* query) { navMeshQuery_ = query; }
  void preUpdate(float dt);
  void postUpdate(float dt);
  void syncToAgent();
  void syncToNode();

 protected:
  NavMeshAgent() = default;
  /// The crowd's record of the link this agent is on; null off a link or a crowd.
  dtCrowdAgentAnimation* linkAnimation() const;

  MoveCallback moveCallback_;
  NavMeshAgentParam param_;
  int syncFlag_ = SyncNodeToAgent | SyncAgentToNode;
  Vec3 destination_;
  Vec3 refAxes_ = Vec3(0, 0, 1);
  uint8_t state_ = 1;
  bool autoOrientation_ = true;
  int agentId_ = -1;
  bool needUpdateAgent_ = true;
  bool needMove_ = false;
  float totalTimeAfterMove_ = 0.0f;
  dtCrowd* crowd_ = nullptr;
  dtNavMeshQuery* navMeshQuery_ = nullptr;
};

}  // namespace ge
