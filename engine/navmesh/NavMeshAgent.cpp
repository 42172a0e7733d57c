/*
 * Couples a scene node to one agent of a Detour crowd. Setters and move requests only record
 * values and flags, which preUpdate passes on before the crowd's step; postUpdate then brings
 * position and state back to the node. The mesh attaches and detaches the agent through addTo and
 * removeFrom, and while it is detached the id is -1 and crowd access is skipped. The state follows
 * Detour's values: 0 is inactive, 1 walking, 2 crossing an off-mesh link.
 */
#include "engine/navmesh/NavMeshAgent.h"

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <cmath>
#include <cstring>
#include <new>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/math/Mat4.h"
#include "engine/math/Quaternion.h"
#include "engine/navmesh/NavMesh.h"

namespace ge {

namespace {

// Checks the size only. The bytes are copied straight across, so the order and types of the fields
// must also match the start of dtCrowdAgentParams.
static_assert(sizeof(NavMeshAgentParam) <= sizeof(dtCrowdAgentParams),
              "agent parameters lead the crowd's");

void toCrowdParams(const NavMeshAgentParam& param, dtCrowdAgentParams* out) {
  // Clears the crowd's fields that lie beyond the copied part.
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, &param, sizeof param);
}

// The crowd keeps one off-mesh link record per agent (dtCrowd::m_agentAnims) without an
// accessor; an explicit instantiation may name the private member.
struct CrowdAnimations {
  using Member = dtCrowdAgentAnimation* dtCrowd::*;
  friend Member crowdAnimations(CrowdAnimations);
};
template <typename Tag, typename Tag::Member M>
struct MemberOf {
  // Instantiating the template defines the friend declared in CrowdAnimations, which returns the
  // member pointer passed as M.
  friend typename Tag::Member crowdAnimations(Tag) { return M; }
};
template struct MemberOf<CrowdAnimations, &dtCrowd::m_agentAnims>;

// The crowd works in world space, a node's position in its parent's space. Without a parent the
// two coincide and the identity is returned.
Mat4 parentWorldToNodeNav(const Node* owner) {
  const Node* parent = owner->getParent();
  return parent ? parent->getWorldToNodeTransform() : Mat4();
}

}  // namespace

NavMeshAgent* NavMeshAgent::create(const NavMeshAgentParam& param) {
  auto* agent = new (std::nothrow) NavMeshAgent();
  if (agent == nullptr) return nullptr;
  agent->initWithParam(param);
  agent->autorelease();
  return agent;
}

const std::string& NavMeshAgent::getComponentName() {
  static const std::string name = "___NavMeshAgentComponent___";
  return name;
}

bool NavMeshAgent::initWithParam(const NavMeshAgentParam& param) {
  param_ = param;
  setName(getComponentName());
  return true;
}

void NavMeshAgent::onEnter() {
  // A crowd is already set when the mesh registered the agent earlier, so entering again must not
  // repeat it.
  if (crowd_) return;
  Component::onEnter();
  if (owner_ == nullptr) return;
  if (NavMesh* mesh = NavMesh::ofScene(owner_->getScene())) mesh->addAgent(this);
}

void NavMeshAgent::onExit() {
  if (crowd_ == nullptr) return;
  Component::onExit();
  NavMesh* mesh = owner_ ? NavMesh::ofScene(owner_->getScene()) : nullptr;
  if (mesh) {
    // Also drops the mesh's reference. Without a mesh, the branch below only cuts the links to the
    // crowd and query.
    mesh->removeAgent(this);
  } else {
    removeFrom(crowd_);
    navMeshQuery_ = nullptr;
  }
}

// Like the other setters, this changes only the local copy. The crowd receives it in syncToAgent,
// which runs only if SyncNodeToAgent is set.
void NavMeshAgent::setRadius(float radius) {
  param_.radius = radius;
  needUpdateAgent_ = true;
}
void NavMeshAgent::setHeight(float height) {
  param_.height = height;
  needUpdateAgent_ = true;
}
void NavMeshAgent::setMaxAcceleration(float maxAcceleration) {
  param_.maxAcceleration = maxAcceleration;
  needUpdateAgent_ = true;
}
void NavMeshAgent::setMaxSpeed(float maxSpeed) {
  param_.maxSpeed = maxSpeed;
  needUpdateAgent_ = true;
}
void NavMeshAgent::setSeparationWeight(float weight) {
  param_.separationWeight = weight;
  needUpdateAgent_ = true;
}
void NavMeshAgent::setObstacleAvoidanceType(uint8_t type) {
  param_.obstacleAvoidanceType = type;
  needUpdateAgent_ = true;
}

// The destination is in world space. A second call before the next preUpdate replaces the first.
void NavMeshAgent::move(const Vec3& destination, const MoveCallback& callback) {
  destination_ = destination;
  moveCallback_ = callback;
  needUpdateAgent_ = true;
  needMove_ = true;
}

void NavMeshAgent::pause() {
  if (state_ == 0) return;
  state_ = 0;
  needUpdateAgent_ = true;
}

void NavMeshAgent::resume() {
  if (state_ != 0) return;
  state_ = 1;
  needUpdateAgent_ = true;
}

void NavMeshAgent::stop() {
  // Cancels a request not yet passed on; the next line clears a target the crowd already has.
  needMove_ = false;
  if (crowd_ && agentId_ >= 0) crowd_->resetMoveTarget(agentId_);
}

Vec3 NavMeshAgent::getVelocity() const {
  if (crowd_ == nullptr || agentId_ < 0) return Vec3();
  const dtCrowdAgent* ag = crowd_->getAgent(agentId_);
  return ag ? Vec3(ag->vel[0], ag->vel[1], ag->vel[2]) : Vec3();
}

void NavMeshAgent::completeOffMeshLink() {
  // Has an effect only on a link; the new state reaches the crowd with the next parameter update.
  if (crowd_ && state_ == 2) {
    state_ = 1;
    needUpdateAgent_ = true;
  }
}

void NavMeshAgent::setAutoTraverseOffMeshLink(bool isAuto) {
  // The crowd moves an agent along a link only while this record is active. Outside a link there
  // is no record and the call does nothing.
  if (dtCrowdAgentAnimation* anim = linkAnimation()) anim->active = isAuto;
}

OffMeshLinkData NavMeshAgent::getCurrentOffMeshLinkData() {
  OffMeshLinkData data;
  const dtCrowdAgentAnimation* anim = linkAnimation();
  if (anim == nullptr) return data;
  const Mat4 t = owner_ ? parentWorldToNodeNav(owner_) : Mat4();
  t.transformPoint(Vec3(anim->startPos[0], anim->startPos[1], anim->startPos[2]),
                   &data.startPosition);
  t.transformPoint(Vec3(anim->endPos[0], anim->endPos[1], anim->endPos[2]), &data.endPosition);
  return data;
}

dtCrowdAgentAnimation* NavMeshAgent::linkAnimation() const {
  // The crowd's record describes the current crossing only in state 2, so it is withheld in the
  // others.
  if (crowd_ == nullptr || agentId_ < 0 || agentId_ >= crowd_->getAgentCount() || state_ != 2)
    return nullptr;
  return &(crowd_->*crowdAnimations(CrowdAnimations()))[agentId_];
}

void NavMeshAgent::addTo(dtCrowd* crowd) {
  // Stored even without an owner; the id then stays -1, which the other methods test.
  crowd_ = crowd;
  if (crowd_ == nullptr || owner_ == nullptr) return;
  dtCrowdAgentParams params;
  toCrowdParams(param_, &params);
  const Mat4 m = owner_->getNodeToWorldTransform();
  // Elements 12 to 14 hold the translation, which is the node's world position.
  const float pos[3] = {m.m[12], m.m[13], m.m[14]};
  agentId_ = crowd_->addAgent(pos, &params);
}

void NavMeshAgent::removeFrom(dtCrowd* crowd) {
  if (crowd && agentId_ >= 0) crowd->removeAgent(agentId_);
  crowd_ = nullptr;
  agentId_ = -1;
}

void NavMeshAgent::preUpdate(float dt) {
  if (state_ != 0) {
    totalTimeAfterMove_ += dt;
    if (moveCallback_) {
      MoveCallback callback = moveCallback_;  // it may replace itself
      callback(this, totalTimeAfterMove_);
    }
  }
  // Position and parameters go first, so the move request below starts from where the node is now.
  if (syncFlag_ & SyncNodeToAgent) syncToAgent();
  // On a link the request stays pending and is issued once the crossing is over.
  if (needMove_ && crowd_ && agentId_ >= 0 && navMeshQuery_ && state_ != 2) {
    state_ = 1;
    totalTimeAfterMove_ = 0.0f;
    const float target[3] = {destination_.x, destination_.y, destination_.z};
    dtPolyRef ref = 0;
    float nearest[3] = {target[0], target[1], target[2]};
    navMeshQuery_->findNearestPoly(target, crowd_->getQueryExtents(), crowd_->getFilter(0), &ref,
                                   nearest);
    crowd_->requestMoveTarget(agentId_, ref, nearest);
    // Cleared whether or not a polygon was found, so a failed request is not repeated each frame.
    needMove_ = false;
  }
}

void NavMeshAgent::postUpdate(float) {
  if (syncFlag_ & SyncAgentToNode) syncToNode();
}

void NavMeshAgent::syncToAgent() {
  if (crowd_ == nullptr || agentId_ < 0 || owner_ == nullptr) return;
  dtCrowdAgent* ag = crowd_->getEditableAgent(agentId_);
  if (ag == nullptr) return;
  const Mat4 m = owner_->getNodeToWorldTransform();
  ag->npos[0] = m.m[12];
  ag->npos[1] = m.m[13];
  ag->npos[2] = m.m[14];
  if (needUpdateAgent_) {
    dtCrowdAgentParams params;
    toCrowdParams(param_, &params);
    crowd_->updateAgentParameters(agentId_, &params);
    // Written directly because the crowd's parameters do not include the state; this is how pause
    // and resume take effect.
    ag->state = state_;
    needUpdateAgent_ = false;
  }
}

void NavMeshAgent::syncToNode() {
  if (crowd_ == nullptr || agentId_ < 0 || owner_ == nullptr) return;
  const dtCrowdAgent* ag = crowd_->getAgent(agentId_);
  if (ag == nullptr) return;
  const Mat4 t = parentWorldToNodeNav(owner_);
  Vec3 pos;
  t.transformPoint(Vec3(ag->npos[0], ag->npos[1], ag->npos[2]), &pos);
  owner_->setPosition3D(pos);
  // Picks up changes the crowd made itself, such as stepping onto a link.
  state_ = ag->state;
  // A slower agent keeps its rotation, since the direction of a tiny velocity is unsteady.
  if (autoOrientation_ && (std::fabs(ag->vel[0]) > 0.3f || std::fabs(ag->vel[1]) > 0.3f ||
                           std::fabs(ag->vel[2]) > 0.3f)) {
    Vec3 axes = refAxes_;
    axes.normalize();
    Vec3 dir;
    t.transformVector(Vec3(ag->vel[0], ag->vel[1], ag->vel[2]), &dir);
    dir.normalize();
    // Rounding can push the product of two unit vectors just past 1, for which acos returns NaN.
    const float dot = std::max(-1.0f, std::min(1.0f, Vec3::dot(axes, dir)));
    const float angle = std::acos(dot);
    Vec3 axis;
    // With a reference axis of (0, 0, 1) and movement along (1, 0, 0), the angle is 90 degrees and
    // the axis (0, 1, 0). Parallel vectors give a zero axis, which could not be normalized.
    Vec3::cross(axes, dir, &axis);
    if (axis.lengthSquared() < 1e-12f) axis = Vec3(0, 1, 0);  // turning half round
    axis.normalize();
    owner_->setRotationQuat(Quaternion(axis, angle));
  }
}

}  // namespace ge
