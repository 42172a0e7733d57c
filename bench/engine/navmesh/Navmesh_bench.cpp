// Headless. The floor is built once into a temporary folder. Path: one iteration finds the
// smoothed path corner to corner; the reference walks the same corridor with Detour's query
// calls directly. Crowd: one iteration is 60 frames of 128 agents walking to a goal; the
// reference is a dtCrowd with the same agents and targets on the same mesh.
#include <benchmark/benchmark.h>

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/navmesh/NavMesh.h"
#include "engine/navmesh/NavMeshAgent.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "tools/navbuild/NavBuild.h"

namespace {

// Times path finding and crowd movement on one L-shaped floor, each through the engine and then
// through Detour alone. The first benchmark to ask for the mesh builds it, and the rest share it
// along with its query object. The path pair reports its point counts, so that the two walks can
// be compared. The crowd pair sets up and tears down its agents with the clock paused, leaving
// only the frame updates in the measured time.
constexpr int kBenchAgents = 128;
// With the step below, 60 frames make one simulated second.
constexpr int kCrowdFrames = 60;
constexpr float kBenchDt = 1.0f / 60;

// Keeps the reference taken in mesh(), so the mesh outlives the pool clears between crowd
// iterations.
ge::NavMesh* g_mesh = nullptr;

// Appends a flat rectangle at height 0 as four corners and two triangles, wound so that their
// normals point up. Indices start after the vertices already there: for the second rectangle b is
// 12 / 3 = 4, giving 4, 5, 6 and 4, 6, 7.
void addRectBench(zxtools::NavBuildInput* in, float x0, float z0, float x1, float z1) {
  const int b = static_cast<int>(in->verts.size() / 3);
  in->verts.insert(in->verts.end(), {x0, 0, z0, x0, 0, z1, x1, 0, z1, x1, 0, z0});
  in->tris.insert(in->tris.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
}

ge::NavMesh* mesh() {
  if (g_mesh) return g_mesh;
  ge::connectEventDispatcher();
  ge::Director::getInstance();
  ge::connectSceneGraph();
  // A writable array, because mkdtemp replaces the X's in place.
  char folder[] = "/tmp/zx-navbench-XXXXXX";
  if (mkdtemp(folder) == nullptr) abort();
  // The folder goes when the program ends.
  static const struct Removed {
    std::string dir;
    ~Removed() {
      // With an error code, a failed removal is ignored instead of throwing from a destructor at
      // exit.
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removed{folder};
  zxtools::NavBuildInput in;
  addRectBench(&in, 0, 0, 14, 6);
  // Meets the first rectangle along x = 14, so a path from (1, 1) to (19, 19) has to turn round
  // the inner corner at (14, 6).
  addRectBench(&in, 14, 0, 20, 20);
  const std::string nav = std::string(folder) + "/l.nav", geom = std::string(folder) + "/l.geom";
  std::string error;
  if (!zxtools::buildNavFiles(in, nav, geom, &error)) abort();
  g_mesh = ge::NavMesh::create(nav, geom);
  if (g_mesh == nullptr) abort();
  g_mesh->retain();
  return g_mesh;
}

void BM_FindPathEngine(benchmark::State& state) {
  ge::NavMesh* m = mesh();
  std::vector<ge::Vec3> points;
  for (auto _ : state) {
    points.clear();
    m->findPath(ge::Vec3(1, 0, 1), ge::Vec3(19, 0, 19), points);
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["points"] = static_cast<double>(points.size());
}

// The same walk with the query's calls, in plain arrays.
void BM_FindPathDetour(benchmark::State& state) {
  dtNavMeshQuery* q = mesh()->getDtQuery();
  dtQueryFilter filter;
  // Half sizes of the search box: a polygon is looked for up to 2 units sideways and 4 up or down.
  const float ext[3] = {2, 4, 2};
  const float spos[3] = {1, 0, 1}, epos[3] = {19, 0, 19};
  std::vector<float> out(2048 * 3);
  int n = 0;
  for (auto _ : state) {
    dtPolyRef s = 0, e = 0;
    q->findNearestPoly(spos, ext, &filter, &s, nullptr);
    q->findNearestPoly(epos, ext, &filter, &e, nullptr);
    dtPolyRef polys[256];
    int npolys = 0;
    // The corridor runs from the start polygon at polys[0] to the last one reached, which is where
    // the target is then clamped.
    q->findPath(s, e, spos, epos, &filter, polys, &npolys, 256);
    float iter[3], target[3];
    q->closestPointOnPoly(s, spos, iter, nullptr);
    q->closestPointOnPoly(polys[npolys - 1], epos, target, nullptr);
    n = 0;
    dtVcopy(&out[0], iter);
    ++n;
    while (npolys && n < 2048) {
      float steer[3 * 3];
      unsigned char flags[3];
      dtPolyRef refs[3];
      int ns = 0;
      q->findStraightPath(iter, target, polys, npolys, steer, flags, refs, &ns, 3);
      int k = 0;
      while (k < ns) {
        const float dx = steer[k * 3] - iter[0], dz = steer[k * 3 + 2] - iter[2];
        // Skips corners within 0.01 of the current position on the ground plane (0.0001 is 0.01
        // squared). This also keeps len below from being zero.
        if (dx * dx + dz * dz >= 0.0001f) break;
        ++k;
      }
      if (k >= ns) break;
      // Takes the current height, so that the step is horizontal.
      float steerPos[3] = {steer[k * 3], iter[1], steer[k * 3 + 2]};
      const bool end = flags[k] & DT_STRAIGHTPATH_END;
      float delta[3];
      dtVsub(delta, steerPos, iter);
      float len = dtMathSqrtf(dtVdot(delta, delta));
      // From here len is a factor on delta, not a length. A corner 2 units away gives 0.25, a step
      // of 0.5; an end closer than 0.5 gives 1, which lands on it.
      len = (end && len < 0.5f) ? 1.0f : 0.5f / len;
      float moveTgt[3], result[3];
      dtVmad(moveTgt, iter, delta, len);
      dtPolyRef visited[16];
      int nvisited = 0;
      q->moveAlongSurface(polys[0], iter, moveTgt, &filter, result, visited, &nvisited, 16);
      // Corridor fix-up: the visited polygons replace the walked front.
      int fp = -1, fv = -1;
      // Finds the furthest corridor polygon that the step also visited. With corridor A B C D and
      // visited A B, fp and fv are both 1, req is 1, and C D moves up behind B, leaving B C D.
      for (int i = npolys - 1; i >= 0 && fp < 0; --i)
        for (int j = nvisited - 1; j >= 0; --j)
          if (polys[i] == visited[j]) {
            fp = i;
            fv = j;
          }
      if (fp >= 0) {
        const int req = nvisited - fv;
        const int orig = fp + 1 < npolys ? fp + 1 : npolys;
        int size = npolys - orig > 0 ? npolys - orig : 0;
        // Cuts the tail so that the merged corridor still fits the 256 entries of polys.
        if (req + size > 256) size = 256 - req;
        if (size > 0) std::memmove(polys + req, polys + orig, size * sizeof(dtPolyRef));
        for (int i = 0; i < req; ++i) polys[i] = visited[nvisited - 1 - i];
        npolys = req + size;
      }
      float h = 0;
      // moveAlongSurface does not fit the result to the surface height, so it is read from the
      // polygon now at the corridor's front.
      q->getPolyHeight(polys[0], result, &h);
      result[1] = h;
      dtVcopy(iter, result);
      const float ex = iter[0] - steerPos[0], ez = iter[2] - steerPos[2];
      if (end && ex * ex + ez * ez < 0.0001f) {
        dtVcopy(iter, target);
        dtVcopy(&out[n * 3], iter);
        ++n;
        break;
      }
      dtVcopy(&out[n * 3], iter);
      ++n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["points"] = n;
}

// Rows of 16, from (1, 1) for agent 0 to (12.25, 4.5) for agent 127, all inside the first
// rectangle.
ge::Vec3 startOfBench(int i) { return ge::Vec3(1.0f + (i % 16) * 0.75f, 0, 1.0f + (i / 16) * 0.5f); }

void BM_CrowdEngine(benchmark::State& state) {
  ge::NavMesh* m = mesh();
  for (auto _ : state) {
    state.PauseTiming();
    ge::Scene* scene = ge::Scene::create();
    scene->retain();
    scene->setNavMesh(m);
    scene->onEnter();
    for (int i = 0; i < kBenchAgents; ++i) {
      ge::Node* node = ge::Node::create();
      node->setPosition3D(startOfBench(i));
      ge::NavMeshAgentParam param;
      param.radius = 0.2f;
      auto* agent = ge::NavMeshAgent::create(param);
      node->addComponent(agent);
      scene->addChild(node);
      // Called after addChild, when the node is already in an entered scene that has the mesh.
      agent->move(ge::Vec3(17, 0, 17));
    }
    state.ResumeTiming();
    // Steps the mesh directly, so that the scene's own update is not part of the time.
    for (int f = 0; f < kCrowdFrames; ++f) m->update(kBenchDt);
    state.PauseTiming();
    scene->onExit();
    scene->removeAllChildren();
    // Detaches the shared mesh before the scene goes; the next iteration gives it to a new scene.
    scene->setNavMesh(nullptr);
    scene->release();
    // No main loop drains the pool here, so it is cleared by hand to keep objects from piling up
    // over the iterations.
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    state.ResumeTiming();
  }
}

void BM_CrowdDetour(benchmark::State& state) {
  ge::NavMesh* m = mesh();
  dtNavMeshQuery* q = m->getDtQuery();
  for (auto _ : state) {
    state.PauseTiming();
    dtCrowd* crowd = dtAllocCrowd();
    crowd->init(kBenchAgents, 0.6f, m->getDtNavMesh());
    dtCrowdAgentParams params{};
    params.radius = 0.2f;
    params.height = 2.0f;
    params.maxAcceleration = 8.0f;
    // In one second an agent covers at most 3.5 units, and the nearest start is over 13 from the
    // goal, so all are still walking at the last frame.
    params.maxSpeed = 3.5f;
    params.collisionQueryRange = 7.2f;
    params.pathOptimizationRange = 18.0f;
    params.separationWeight = 2.0f;
    params.updateFlags = 0x1B;
    params.obstacleAvoidanceType = 3;
    const float target[3] = {17, 0, 17};
    dtPolyRef ref = 0;
    float nearest[3];
    // The goal is resolved once and its polygon and point are shared by all the agents.
    q->findNearestPoly(target, crowd->getQueryExtents(), crowd->getFilter(0), &ref, nearest);
    for (int i = 0; i < kBenchAgents; ++i) {
      const ge::Vec3 s = startOfBench(i);
      const float pos[3] = {s.x, s.y, s.z};
      const int id = crowd->addAgent(pos, &params);
      crowd->requestMoveTarget(id, ref, nearest);
    }
    state.ResumeTiming();
    for (int f = 0; f < kCrowdFrames; ++f) crowd->update(kBenchDt, nullptr);
    state.PauseTiming();
    dtFreeCrowd(crowd);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_FindPathEngine);
BENCHMARK(BM_FindPathDetour);
BENCHMARK(BM_CrowdEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrowdDetour)->Unit(benchmark::kMillisecond);

}  // namespace
