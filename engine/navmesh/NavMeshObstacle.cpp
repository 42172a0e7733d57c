/*
 * Keeps a cylinder obstacle in Detour's tile cache in step with a scene node. Entering the scene
 * hands the component to the scene's NavMesh, whose calls to addTo and removeFrom create and
 * delete the cylinder. obstacleID_ is the shared state: the sentinel means not added, and onEnter,
 * onExit and removeFrom decide by it. Around an update, preUpdate pushes node changes into the
 * cache and postUpdate copies the cylinder back, each only if its sync flag is set.
 */
#include "engine/navmesh/NavMeshObstacle.h"

#include <DetourTileCache.h>

#include <new>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/math/Mat4.h"
#include "engine/navmesh/NavMesh.h"

namespace ge {

namespace {
constexpr uint32_t kNoObstacleNav = 0xffffffffu;
}

NavMeshObstacle* NavMeshObstacle::create(float radius, float height) {
  auto* obstacle = new (std::nothrow) NavMeshObstacle();
  if (obstacle == nullptr) return nullptr;
  obstacle->init(radius, height);
  obstacle->autorelease();
  return obstacle;
}

const std::string& NavMeshObstacle::getNavMeshObstacleComponentName() {
  static const std::string name = "___NavMeshObstacleComponent___";
  return name;
}

bool NavMeshObstacle::init(float radius, float height) {
  radius_ = radius;
  height_ = height;
  setName(getNavMeshObstacleComponentName());
  return true;
}

void NavMeshObstacle::onEnter() {
  // An obstacle that still holds an ID is already in a tile cache, and adding it again would
  // create a second cylinder.
  if (obstacleID_ != kNoObstacleNav) return;
  Component::onEnter();
  if (owner_ == nullptr) return;
  if (NavMesh* mesh = NavMesh::ofScene(owner_->getScene())) mesh->addNavMeshObstacle(this);
}

void NavMeshObstacle::onExit() {
  if (obstacleID_ == kNoObstacleNav) return;
  Component::onExit();
  // Without a mesh in the scene the obstacle stays where it was added.
  NavMesh* mesh = owner_ ? NavMesh::ofScene(owner_->getScene()) : nullptr;
  if (mesh) mesh->removeNavMeshObstacle(this);
}

void NavMeshObstacle::addTo(dtTileCache* tileCache) {
  tileCache_ = tileCache;
  if (tileCache_ == nullptr || owner_ == nullptr) return;
  const Mat4 m = owner_->getNodeToWorldTransform();
  // Elements 12 to 14 of the matrix are its translation, that is, the node's world position.
  const float pos[3] = {m.m[12], m.m[13], m.m[14]};
  dtObstacleRef ref = obstacleID_;
  tileCache_->addObstacle(pos, radius_, height_, &ref);
  obstacleID_ = ref;
}

void NavMeshObstacle::removeFrom(dtTileCache*) {
  // Uses the cache remembered by addTo, not the argument. Resetting the ID afterwards lets a later
  // onEnter add the obstacle again.
  if (tileCache_ && obstacleID_ != kNoObstacleNav) tileCache_->removeObstacle(obstacleID_);
  tileCache_ = nullptr;
  obstacleID_ = kNoObstacleNav;
}

void NavMeshObstacle::preUpdate(float) {
  if (syncFlag_ & NODE_TO_OBSTACLE) syncToObstacle();
}

void NavMeshObstacle::postUpdate(float) {
  if (syncFlag_ & OBSTACLE_TO_NODE) syncToNode();
}

void NavMeshObstacle::syncToObstacle() {
  if (tileCache_ == nullptr || owner_ == nullptr) return;
  const dtTileCacheObstacle* ob = tileCache_->getObstacleByRef(obstacleID_);
  if (ob == nullptr) return;
  const Mat4 m = owner_->getNodeToWorldTransform();
  const float pos[3] = {m.m[12], m.m[13], m.m[14]};
  const dtObstacleCylinder& c = ob->cylinder;
  // The cylinder is replaced, not edited, so any difference costs a removal and a new reference.
  // The comparison keeps an unmoved obstacle from being rebuilt at every update.
  if (pos[0] != c.pos[0] || pos[1] != c.pos[1] || pos[2] != c.pos[2] || c.radius != radius_ ||
      c.height != height_) {
    tileCache_->removeObstacle(obstacleID_);
    dtObstacleRef ref = obstacleID_;
    tileCache_->addObstacle(pos, radius_, height_, &ref);
    obstacleID_ = ref;
  }
}

void NavMeshObstacle::syncToNode() {
  if (tileCache_ == nullptr || owner_ == nullptr) return;
  const dtTileCacheObstacle* ob = tileCache_->getObstacleByRef(obstacleID_);
  if (ob == nullptr) return;
  Vec3 pos(ob->cylinder.pos[0], ob->cylinder.pos[1], ob->cylinder.pos[2]);
  // The cylinder is in world space while the node's position is relative to its parent; without a
  // parent the two are the same.
  if (Node* parent = owner_->getParent()) parent->getWorldToNodeTransform().transformPoint(&pos);
  owner_->setPosition3D(pos);
  radius_ = ob->cylinder.radius;
  height_ = ob->cylinder.height;
}

}  // namespace ge
