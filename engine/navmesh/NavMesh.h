#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/2d/Scene3DSystem.h"
#include "engine/math/Vec3.h"
#include "engine/navmesh/NavMeshDebugDraw.h"

class dtCrowd;
class dtNavMesh;
class dtNavMeshQuery;
class dtTileCache;

namespace ge {

class FastLZCompressor;
class LinearAllocator;
class MeshProcess;
class NavMeshAgent;
class NavMeshObstacle;
class Scene;
struct OffMeshConnectionSet;

/// A tile-cache navigation mesh loaded from a navigation file and a geometry file of
/// off-mesh connections, with its Detour query, crowd (128 agents) and cylinder obstacles.
/// Registers the agents and obstacles of its scene, advances them once per frame, draws
/// its debug view and answers path queries. Main thread only.
class NavMesh : public Scene3DSystem {
 public:
  static constexpr int kMaxAgents = 128;

  /// Null unless both files load.
  static NavMesh* create(const std::string& navFilePath, const std::string& geomFilePath);
  /// The mesh of scene, or null.
  static NavMesh* ofScene(const Scene* scene);
  ~NavMesh() override;

  bool initWithFilePath(const std::string& navFilePath, const std::string& geomFilePath);
  bool load();
  bool loadGeometryFile();
  bool loadNavMeshFile();

  void addAgent(NavMeshAgent* agent);
  void removeAgent(NavMeshAgent* agent);
  void addNavMeshObstacle(NavMeshObstacle* obstacle);
  void removeNavMeshObstacle(NavMeshObstacle* obstacle);
  void addObstacle(NavMeshObstacle* obstacle) { addNavMeshObstacle(obstacle); }
  void removeObstacle(NavMeshObstacle* obstacle) { removeNavMeshObstacle(obstacle); }

  void update(float dt);
  void setDebugDrawEnabled(bool enable) { debugDrawEnabled_ = enable; }
  bool isDebugDrawEnabled() const { return debugDrawEnabled_; }
  void debugDraw(Renderer* renderer);

  /// Appends a smoothed path over the mesh surface from start to end (steps of at most
  /// 0.5, at most 2048 points) to points.
  void findPath(const Vec3& start, const Vec3& end, std::vector<Vec3>& points);

  dtNavMesh* getDtNavMesh() const { return navMesh_; }
  dtNavMeshQuery* getDtQuery() const { return navMeshQuery_; }
  dtCrowd* getDtCrowd() const { return crowd_; }
  dtTileCache* getDtTileCache() const { return tileCache_; }
  const OffMeshConnectionSet* getOffMeshConnections() const { return geomData_.get(); }
  NavMeshDebugDraw& getDebugDrawer() { return debugDraw_; }
  const std::vector<NavMeshAgent*>& getAgents() const { return agents_; }
  const std::vector<NavMeshObstacle*>& getObstacles() const { return obstacles_; }

  // Scene3DSystem.
  void sceneStep(float dt) override { update(dt); }
  void sceneDraw(Renderer* renderer, Camera*) override { debugDraw(renderer); }

 protected:
  NavMesh();
  void releaseDetour();
  /// Obstacles, the mesh, agents and off-mesh links into the debug drawer.
  void drawDebugContent();
  void drawObstacles();
  void drawAgents();
  void drawOffMeshLinks();

  dtNavMesh* navMesh_ = nullptr;
  dtNavMeshQuery* navMeshQuery_ = nullptr;
  dtCrowd* crowd_ = nullptr;
  dtTileCache* tileCache_ = nullptr;
  std::unique_ptr<LinearAllocator> allocator_;
  std::unique_ptr<FastLZCompressor> compressor_;
  std::unique_ptr<MeshProcess> meshProcess_;
  std::unique_ptr<OffMeshConnectionSet> geomData_;
  std::vector<NavMeshAgent*> agents_;
  std::vector<NavMeshObstacle*> obstacles_;
  NavMeshDebugDraw debugDraw_;
  std::string navFilePath_;
  std::string geomFilePath_;
  bool debugDrawEnabled_ = false;
};

}  // namespace ge
