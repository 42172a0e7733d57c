/*
 * Follows the navigation mesh from file to walking agent on two small floors, an L and a pair of
 * platforms joined by a link. The first tests build files, spoil or rewrite them, and check what
 * NavMesh::create makes of the result. The next ones ask for paths and call the corridor helpers
 * directly. The last ones put agents and obstacles on nodes of an entered scene and step it with
 * frames(), which is when agents walk and the tile cache rebuilds its tiles.
 */
#include <gtest/gtest.h>

#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <DetourTileCache.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/navmesh/NavMesh.h"
#include "engine/navmesh/NavMeshAgent.h"
#include "engine/navmesh/NavMeshObstacle.h"
#include "engine/navmesh/NavMeshPath.h"
#include "engine/navmesh/NavMeshUtils.h"
#include "tests/engine/navmesh/NavMeshFixture.h"

namespace {

using ge::NavMesh;
using ge::NavMeshAgent;
using ge::NavMeshObstacle;
using ge::Node;
using ge::Vec3;

// Starting at index 1 makes a list with no point or a single one come out as 0.
float lengthOfNavPath(const std::vector<Vec3>& points) {
  float total = 0;
  for (size_t i = 1; i < points.size(); ++i) total += points[i].distance(points[i - 1]);
  return total;
}

// Detour keeps a fixed array of tile slots, and a slot without a tile has a null header, so both
// are tested before the count is read.
int navPolygonCount(const NavMesh* mesh) {
  int polys = 0;
  const dtNavMesh* dm = mesh->getDtNavMesh();
  for (int i = 0; i < dm->getMaxTiles(); ++i) {
    const dtMeshTile* tile = dm->getTile(i);
    if (tile && tile->header) polys += tile->header->polyCount;
  }
  return polys;
}

/// Distance from p to the mesh surface below or above it (searched in a small box).
float offMeshDistance(NavMesh* mesh, const Vec3& p) {
  dtQueryFilter filter;
  const float pos[3] = {p.x, p.y, p.z};
  // Half sizes of the search box: narrow sideways, so that a point beside the mesh finds nothing,
  // and taller upwards, as the surface is not exactly at the height of the floor.
  const float ext[3] = {0.05f, 0.5f, 0.05f};
  dtPolyRef ref = 0;
  float nearest[3];
  mesh->getDtQuery()->findNearestPoly(pos, ext, &filter, &ref, nearest);
  // Detour reports success with a zero reference when the box holds no polygon. The huge distance
  // then fails any closeness check.
  if (ref == 0) return 1e9f;
  // Height is left out, so a point above the surface counts as being on it.
  return std::hypot(nearest[0] - p.x, nearest[2] - p.z);
}

class NavMeshFiles : public zxtest::NavMeshTest {};

TEST_F(NavMeshFiles, BuiltFloorLoadsWithTilesAndConnections) {
  std::string nav, geom;
  build(zxtest::twoPlatformsWithLink(), "two", &nav, &geom);
  NavMesh* mesh = NavMesh::create(nav, geom);
  ASSERT_NE(nullptr, mesh);
  EXPECT_EQ(1, mesh->getOffMeshConnections()->count);
  // A connection takes six floats, the start and then the end, so index 3 is the x of the first
  // end.
  EXPECT_FLOAT_EQ(11.0f, mesh->getOffMeshConnections()->verts[3]);
  EXPECT_EQ(1, mesh->getOffMeshConnections()->flags[0]);
  EXPECT_EQ(NavMesh::kMaxAgents, static_cast<int>(mesh->getAgents().size()));
  EXPECT_EQ(128u, mesh->getObstacles().size());
  EXPECT_GT(navPolygonCount(mesh), 0);
}

TEST_F(NavMeshFiles, GeometryRowsAreReadUpToTheLimit) {
  std::string nav, geom;
  build(zxtest::lShapedFloor(), "l", &nav, &geom);
  // A row with another leading letter and rows of blanks come first. If one of them were counted,
  // row 255 below would not hold the 255 written for it.
  std::string text = "x 1 2 3\n\n   \n\t\n";
  for (int i = 0; i < 300; ++i)
    text += (i % 2 ? "  c " : "c ") + std::to_string(i) + " 0 1  2 0 3 0.5 1 4 7\r\n";
  text += "c 1 2 3  4 5 6 0.5\n";  // after the limit: ignored
  ASSERT_TRUE(zxtest::writeFile(geom, text));
  NavMesh* mesh = NavMesh::create(nav, geom);
  ASSERT_NE(nullptr, mesh);
  const ge::OffMeshConnectionSet& set = *mesh->getOffMeshConnections();
  EXPECT_EQ(256, set.count);
  // Row i starts at x = i, so with 256 rows kept the last one is row 255, its start at float 255 *
  // 6 = 1530.
  EXPECT_FLOAT_EQ(255.0f, set.verts[255 * 6]);
  // The four numbers after the two points are radius, direction, area and flags: here 0.5, 1, 4
  // and 7.
  EXPECT_EQ(4, set.areas[10]);
  EXPECT_EQ(7, set.flags[10]);
  EXPECT_EQ(1, set.directions[10]);

  // The overlong line must neither add a row nor disturb the one before it.
  ASSERT_TRUE(zxtest::writeFile(geom, "c 1 2 3  4 5 6 0.5\n" + std::string(2000, 'z') + "\n"));
  mesh = NavMesh::create(nav, geom);
  ASSERT_NE(nullptr, mesh);
  EXPECT_EQ(1, mesh->getOffMeshConnections()->count);
  EXPECT_EQ(0, mesh->getOffMeshConnections()->areas[0]);  // missing fields stay 0
  EXPECT_EQ(nullptr, NavMesh::create(nav, dir.file("missing.geom")));
}

// Hostile navigation files: each either fails to load or loads what is sound in it.
struct HostileNavCase {
  const char* name;
  // Changes a copy of a sound file in place; loads tells whether create() is then to return a
  // mesh.
  void (*spoil)(std::string* bytes);
  bool loads;
};

// Copies the bytes rather than casting, since the offset need not be aligned. The four bytes from
// the offset on must lie within the string.
void setInt32Nav(std::string* b, size_t at, int32_t v) { std::memcpy(&(*b)[at], &v, 4); }
void setFloatNav(std::string* b, size_t at, float v) { std::memcpy(&(*b)[at], &v, 4); }

// Offsets count from the start of the file. The magic is at 0, the version at 4 and the tile count
// at 8, in a header of 92 bytes. A tile record follows with 8 bytes ahead of its data, the last
// four of them the data size. So the first tile has its size at 96 and its data from 100.
const HostileNavCase kHostileNavCases[] = {
    {"empty", [](std::string* b) { b->clear(); }, false},
    {"short header", [](std::string* b) { b->resize(91); }, false},
    {"wrong magic", [](std::string* b) { std::memcpy(&(*b)[0], "TSET", 4); }, false},
    {"wrong version", [](std::string* b) { setInt32Nav(b, 4, 2); }, false},
    // The records end at the end of the file; a negative count reads none.
    {"huge tile count", [](std::string* b) { setInt32Nav(b, 8, 0x7fffffff); }, true},
    {"negative tile count", [](std::string* b) { setInt32Nav(b, 8, -1); }, true},
    {"huge obstacle count", [](std::string* b) { setInt32Nav(b, 88, 0x7fffffff); }, false},
    {"huge mesh tiles", [](std::string* b) { setInt32Nav(b, 32, 0x40000000); }, false},
    {"tile wider than the cache", [](std::string* b) { setInt32Nav(b, 60, 100000); }, false},
    // A query would visit billions of tile cells.
    {"tiny mesh tiles", [](std::string* b) { setFloatNav(b, 24, 1e-7f); }, false},
    {"mesh tiles unlike the cache's", [](std::string* b) { setFloatNav(b, 28, 3.0f); }, false},
    // The crowd's proximity grid needs a positive agent radius (Detour asserts).
    {"zero agent radius", [](std::string* b) { const float zero = 0; std::memcpy(&(*b)[72], &zero, 4); }, false},
    {"tile past the end", [](std::string* b) { setInt32Nav(b, 96, 0x7ffffff0); }, true},
    {"truncated tile", [](std::string* b) { b->resize(b->size() - 10); }, true},
    {"corrupt compressed tile",
     [](std::string* b) {
       // Past the tile's layer header: the compressed layer bytes.
       const size_t at = 92 + 8 + sizeof(dtTileCacheLayerHeader);
       // The second bound keeps the writes inside the file if it ends before 24 more bytes.
       for (size_t i = at; i < at + 24 && i < b->size(); ++i) (*b)[i] = static_cast<char>(0xe7);
     },
     true},
    {"layer bounds past its size",
     [](std::string* b) { (*b)[92 + 8 + offsetof(dtTileCacheLayerHeader, maxx)] = char(250); },
     true},
};

TEST_F(NavMeshFiles, HostileNavigationFilesLoadNothingOrStopCleanly) {
  std::string nav, geom;
  build(zxtest::lShapedFloor(), "l", &nav, &geom);
  std::string good;
  ASSERT_TRUE(zxtest::readFile(nav, &good));
  for (const HostileNavCase& c : kHostileNavCases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one case's damage does not carry over to the next. The
    // geometry file stays sound throughout.
    std::string bytes = good;
    c.spoil(&bytes);
    const std::string path = dir.file("hostile.nav");
    ASSERT_TRUE(zxtest::writeFile(path, bytes));
    NavMesh* mesh = NavMesh::create(path, geom);
    // Cases marked as loading may still have lost tiles, so the path below is asked for but its
    // points are not checked.
    EXPECT_EQ(c.loads, mesh != nullptr);
    if (mesh) {
      std::vector<Vec3> points;
      mesh->findPath(Vec3(2, 0, 3), Vec3(17, 0, 18), points);  // must not crash
      mesh->update(1.0f / 60.0f);
    }
  }
}

// Tiles of 128 x 128 cells need more room to build than a 32,000-byte arena: each is
// built all the same.
TEST_F(NavMeshFiles, LargeTilesAreBuiltWhole) {
  zxtools::NavBuildInput in = zxtest::lShapedFloor();
  in.tileSize = 128;
  std::string nav, geom;
  build(in, "large", &nav, &geom);
  NavMesh* mesh = NavMesh::create(nav, geom);
  ASSERT_NE(nullptr, mesh);
  EXPECT_GT(navPolygonCount(mesh), 0);
  std::vector<Vec3> points;
  mesh->findPath(Vec3(1, 0, 3), Vec3(17, 0, 17), points);
  ASSERT_FALSE(points.empty());
  // Start and target lie in different arms, so an end this close to the target means the tiles
  // between them were built and joined.
  EXPECT_LT(points.back().distance(Vec3(17, 0, 17)), 0.5f);
}

TEST_F(NavMeshFiles, ALongRunOfRefusedTilesLeavesRoomForTheGoodOnes) {
  std::string nav, geom;
  build(zxtest::lShapedFloor(), "l", &nav, &geom);
  NavMesh* plain = NavMesh::create(nav, geom);
  ASSERT_NE(nullptr, plain);
  // The count from the untouched file is the yardstick for the padded one.
  const int expected = navPolygonCount(plain);
  ASSERT_GT(expected, 0);

  // The first record again and again before the real ones: the tile cache refuses each copy
  // (its place is taken once the first copy is in), and every one is decompressed to be checked.
  std::string good;
  ASSERT_TRUE(zxtest::readFile(nav, &good));
  int32_t count = 0, firstSize = 0;
  std::memcpy(&count, &good[8], 4);
  std::memcpy(&firstSize, &good[92 + 4], 4);
  // A record is its 8 leading bytes and then the data, so a data size of 500 would give 508 bytes
  // to repeat.
  const std::string first = good.substr(92, 8 + static_cast<size_t>(firstSize));
  std::string bytes = good.substr(0, 92) + first;
  const int copies = 400;
  for (int i = 0; i < copies; ++i) bytes += first;
  // The rest of the real records follow the copies, so they load only if the refused ones have
  // used up nothing that they need.
  bytes += good.substr(92 + first.size());
  const int32_t total = count + copies + 1;
  std::memcpy(&bytes[8], &total, 4);
  const std::string path = dir.file("refused.nav");
  ASSERT_TRUE(zxtest::writeFile(path, bytes));
  NavMesh* mesh = NavMesh::create(path, geom);
  ASSERT_NE(nullptr, mesh);
  // An equal count means that no real tile was lost and no copy was added twice.
  EXPECT_EQ(expected, navPolygonCount(mesh));
}

// Path finding.

TEST_F(NavMeshFiles, PathTurnsTheCornerOnTheMeshInShortSteps) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  std::vector<Vec3> points{Vec3(-99, -99, -99)};  // appended to, not cleared
  mesh->findPath(Vec3(2, 0, 3), Vec3(17, 0, 18), points);
  // The way is about 25 units long and steps are at most 0.5, so a path through the corner has far
  // more than 10 points.
  ASSERT_GT(points.size(), 10u);
  EXPECT_EQ(Vec3(-99, -99, -99), points[0]);
  // The marker goes before the checks below, which take index 0 as the start of the path.
  points.erase(points.begin());
  EXPECT_NEAR(2, points.front().x, 0.1f);
  EXPECT_NEAR(17, points.back().x, 0.1f);
  EXPECT_NEAR(18, points.back().z, 0.1f);
  bool turned = false;
  for (size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(offMeshDistance(mesh, points[i]), 0.05f);
    if (i > 0) EXPECT_LE(points[i].distance(points[i - 1]), 0.5f + 1e-3f);
    // Nothing cuts across the missing quarter x < 14, z > 6.
    EXPECT_FALSE(points[i].x < 13.0f && points[i].z > 7.0f);
    if (points[i].x > 14 && points[i].z > 8) turned = true;
  }
  EXPECT_TRUE(turned);
  // Not much longer than the two legs around the inner corner.
  const float legs = Vec3(2, 0, 3).distance(Vec3(14.6f, 0, 5.4f)) +
                     Vec3(14.6f, 0, 5.4f).distance(Vec3(17, 0, 18));
  // The corner point is the inner corner (14, 6) moved 0.6 into the floor on both axes. Each leg
  // is the root of 12.6² + 2.4², about 12.83, so the limit is about 25.65 x 1.1 = 28.2.
  EXPECT_LT(lengthOfNavPath(points), legs * 1.1f);
}

TEST_F(NavMeshFiles, OffMeshLinkAddsAnEvenCountBeforeItsEnd) {
  NavMesh* mesh = sceneWithMesh(zxtest::twoPlatformsWithLink());
  ASSERT_NE(nullptr, mesh);
  std::vector<Vec3> points;
  mesh->findPath(Vec3(2, 0, 3), Vec3(14, 0, 3), points);
  ASSERT_FALSE(points.empty());
  EXPECT_NEAR(14, points.back().x, 0.1f);
  // Index of the first point beyond the gap. On foot the points are at most 0.5 apart, while the
  // link spans 5 to 11, so a step above 3 is the link. Zero means that none was found, as the
  // search starts at 1.
  size_t jump = 0;
  for (size_t i = 1; i < points.size(); ++i)
    if (points[i].distance(points[i - 1]) > 3.0f) jump = i;
  ASSERT_GT(jump, 0u) << "no step across the gap";
  // With 12 points before the gap, indices 0 to 11, the far end is index 12.
  EXPECT_EQ(0u, jump % 2);  // the points before the link's end are even in number
  EXPECT_NEAR(5, points[jump - 1].x, 0.7f);
  EXPECT_NEAR(11, points[jump].x, 0.7f);
}

// The expected front is the visited list backwards, down to the last polygon it shares with the
// corridor. Visited 1 5 on corridor 1 2 3 4 gives 5 1 2 3 4. Visited 1 2 3 shares 3 furthest
// along, which leaves 3 4. With nothing shared the corridor stays as it was.
TEST(NavMeshPath, CorridorTakesTheVisitedPolygonsAsItsFront) {
  const struct {
    const char* name;
    std::vector<dtPolyRef> path, visited;
    int maxPath;
    std::vector<dtPolyRef> expected;
  } cases[] = {
      {"nothing in common", {1, 2, 3}, {7, 8}, 256, {1, 2, 3}},
      {"left the first polygon", {1, 2, 3, 4}, {1, 5}, 256, {5, 1, 2, 3, 4}},
      {"walked on along it", {1, 2, 3, 4}, {1, 2, 3}, 256, {3, 4}},
      {"cut to the largest corridor", {1, 2, 3, 4}, {1, 9}, 4, {9, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    std::vector<dtPolyRef> path = c.path;
    // The corridor is rewritten in place and can grow, here from 4 entries to 5, so the array
    // needs room beyond its present length.
    path.resize(8, 0);
    const int n = ge::fixupCorridor(path.data(), static_cast<int>(c.path.size()), c.maxPath,
                                    c.visited.data(), static_cast<int>(c.visited.size()));
    path.resize(static_cast<size_t>(n));
    EXPECT_EQ(c.expected, path) << c.name;
  }
  // The distance is taken on the floor and the height apart. The near point is 0.42 away and 0.9
  // up, the far one 0.71 away. The last check shows that a height equal to the limit is already
  // out of range.
  const float a[3] = {0, 0, 0}, near[3] = {0.3f, 0.9f, 0.3f}, far[3] = {0.5f, 0, 0.5f};
  EXPECT_TRUE(ge::inRange(a, near, 0.5f, 1.0f));
  EXPECT_FALSE(ge::inRange(a, far, 0.5f, 1.0f));
  EXPECT_FALSE(ge::inRange(a, near, 0.5f, 0.9f));
}

TEST_F(NavMeshFiles, SteerTargetIsTheFirstCornerAwayFromTheStart) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  dtNavMeshQuery* query = mesh->getDtQuery();
  dtQueryFilter filter;
  const float ext[3] = {2, 4, 2};
  // The start is lifted to 0.25 so that the check on steer[1] can tell the start's height from the
  // floor's.
  const float start[3] = {2, 0.25f, 3}, end[3] = {17, 0, 18};
  dtPolyRef from = 0, to = 0;
  query->findNearestPoly(start, ext, &filter, &from, nullptr);
  query->findNearestPoly(end, ext, &filter, &to, nullptr);
  dtPolyRef corridor[256];
  int n = 0;
  query->findPath(from, to, start, end, &filter, corridor, &n, 256);
  ASSERT_GT(n, 1);
  // Room for three points of three floats, which is why the count must not pass 3.
  float steer[3], points[9];
  unsigned char flag = 0;
  dtPolyRef steerRef = 0;
  int count = 0;
  ASSERT_TRUE(ge::getSteerTarget(query, start, end, 0.01f, corridor, n, steer, flag, steerRef,
                                 points, &count));
  ASSERT_GE(count, 2);
  EXPECT_LE(count, 3);
  EXPECT_NEAR(2, points[0], 0.01f);  // the straight path starts where we stand
  // The inner corner of the L, at the start's height.
  EXPECT_NEAR(14, steer[0], 1.0f);
  EXPECT_NEAR(6, steer[2], 1.0f);
  EXPECT_FLOAT_EQ(0.25f, steer[1]);
  // The corner is a turn on the way, so it must not carry the flag of the path's end.
  EXPECT_EQ(0, flag & DT_STRAIGHTPATH_END);
  EXPECT_NE(0u, steerRef);
}

// A neighbour of the corridor's first polygon among the next five cuts out what lies
// between; the furthest such neighbour wins and one further on is left alone.
TEST_F(NavMeshFiles, ShortcutToANeighbourOfTheFirstPolygonCutsTheCorridor) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  dtNavMeshQuery* query = mesh->getDtQuery();
  dtQueryFilter filter;
  const float ext[3] = {2, 4, 2};
  const float start[3] = {2, 0, 3}, far[3] = {17, 0, 18};
  dtPolyRef a = 0, f = 0;
  query->findNearestPoly(start, ext, &filter, &a, nullptr);
  query->findNearestPoly(far, ext, &filter, &f, nullptr);
  ASSERT_NE(0u, a);
  const dtMeshTile* tile = nullptr;
  const dtPoly* poly = nullptr;
  ASSERT_TRUE(dtStatusSucceed(mesh->getDtNavMesh()->getTileAndPolyByRef(a, &tile, &poly)));
  std::vector<dtPolyRef> neighbours;
  // Walks the linked list of the polygon's edges to its neighbours, inside the tile that owns the
  // polygon.
  for (unsigned int k = poly->firstLink; k != DT_NULL_LINK; k = tile->links[k].next)
    if (tile->links[k].ref != 0) neighbours.push_back(tile->links[k].ref);
  ASSERT_FALSE(neighbours.empty());
  const dtPolyRef n = neighbours.front();
  ASSERT_NE(0u, f);
  // The far polygon is the filler of the corridors below. Were it a neighbour itself, it would be
  // taken as a shortcut and upset the expected results.
  ASSERT_EQ(neighbours.end(), std::find(neighbours.begin(), neighbours.end(), f))
      << "the far polygon";
  // With the first polygon at index 0, indices up to 5 are looked at. A neighbour at 5 drops the
  // four entries between, while one at 6 changes nothing. A neighbour at 1 has nothing before it
  // to drop.
  const struct {
    const char* name;
    std::vector<dtPolyRef> path, expected;
  } cases[] = {
      {"neighbour fourth", {a, f, f, n}, {a, n}},
      {"neighbour sixth, the last looked at", {a, f, f, f, f, n}, {a, n}},
      {"neighbour seventh, past the look-ahead", {a, f, f, f, f, f, n}, {a, f, f, f, f, f, n}},
      {"neighbour third drops one", {a, f, n, f, f}, {a, n, f, f}},
      {"the furthest neighbour wins", {a, f, n, f, n}, {a, n}},
      {"neighbour second stays", {a, n, f}, {a, n, f}},
      {"fewer than three", {a, n}, {a, n}},
      {"no neighbour", {a, f, f, f}, {a, f, f, f}},
  };
  for (const auto& c : cases) {
    std::vector<dtPolyRef> path = c.path;
    // The array is edited in place and the new length returned: a f n f f gives 4, and the resize
    // leaves a n f f.
    const int count = ge::fixupShortcuts(path.data(), static_cast<int>(path.size()), query);
    path.resize(static_cast<size_t>(count));
    EXPECT_EQ(c.expected, path) << c.name;
  }
}

TEST_F(NavMeshFiles, NoPathBetweenUnlinkedPlatforms) {
  zxtools::NavBuildInput in = zxtest::twoPlatformsWithLink();
  in.links.clear();
  NavMesh* mesh = sceneWithMesh(in);
  ASSERT_NE(nullptr, mesh);
  std::vector<Vec3> points;
  mesh->findPath(Vec3(2, 0, 3), Vec3(14, 0, 3), points);
  // An unreachable target still yields a path, which leads as far as the connected floor goes.
  ASSERT_FALSE(points.empty());
  EXPECT_LT(points.back().x, 6.0f);  // ends at the near platform's edge
  // A list of its own, because findPath appends and the points found above would hide an empty
  // result.
  std::vector<Vec3> none;
  mesh->findPath(Vec3(100, 0, 100), Vec3(14, 0, 3), none);  // far off the mesh
  EXPECT_TRUE(none.empty());
}

// Agents.

class NavMeshAgents : public zxtest::NavMeshTest {
 protected:
  // Needs sceneWithMesh() first. Position and component are set before addChild, because entering
  // the running scene is what registers the agent, and it should do so at the right place.
  Node* agentNode(const Vec3& at, const ge::NavMeshAgentParam& param = {}) {
    Node* node = Node::create();
    node->setPosition3D(at);
    node->addComponent(NavMeshAgent::create(param));
    scene->addChild(node);
    return node;
  }
  NavMeshAgent* agentOf(Node* node) {
    // The lookup goes by name, so the cast holds as long as that name belongs to agents alone.
    return static_cast<NavMeshAgent*>(
        node->getComponent(NavMeshAgent::getComponentName()));
  }
};

TEST_F(NavMeshAgents, DefaultsAndName) {
  NavMeshAgent* agent = NavMeshAgent::create({});
  EXPECT_FLOAT_EQ(0.6f, agent->getRadius());
  EXPECT_FLOAT_EQ(2.0f, agent->getHeight());
  EXPECT_FLOAT_EQ(3.5f, agent->getMaxSpeed());
  EXPECT_EQ("___NavMeshAgentComponent___", agent->getName());
  // An agent that has not entered a scene with a mesh has the id -1.
  EXPECT_EQ(-1, agent->getAgentId());
  EXPECT_EQ(Vec3(), agent->getVelocity());
  EXPECT_EQ(Vec3(), agent->getCurrentOffMeshLinkData().startPosition);
}

TEST_F(NavMeshAgents, The129thAgentIsRefused) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  std::vector<Node*> nodes;
  // Twelve columns and five rows keep the nodes on arm A, x 1 to 12 and z 1 to 4.6. From the 61st
  // on the places repeat, so agents share spots; the limit is on slots, not on room.
  for (int i = 0; i < 129; ++i)
    nodes.push_back(agentNode(Vec3(1.0f + (i % 12), 0, 1.0f + (i / 12) % 5 * 0.9f)));
  for (int i = 0; i < 128; ++i) ASSERT_GE(agentOf(nodes[i])->getAgentId(), 0) << i;
  EXPECT_EQ(-1, agentOf(nodes[128])->getAgentId());
  EXPECT_EQ(mesh->getAgents().end(),
            std::find(mesh->getAgents().begin(), mesh->getAgents().end(), agentOf(nodes[128])));
  // A freed slot takes the next one.
  nodes[0]->removeFromParent();
  // The refused node is in the scene already, so entering is called by hand to make it try again.
  agentOf(nodes[128])->onEnter();
  EXPECT_GE(agentOf(nodes[128])->getAgentId(), 0);
}

TEST_F(NavMeshAgents, AgentReachesItsTargetInTheTimeItsSpeedGives) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  ge::NavMeshAgentParam param;
  param.maxAcceleration = 100.0f;  // at speed almost at once
  Node* node = agentNode(Vec3(1, 0, 3), param);
  const Vec3 target(17, 0, 17);
  std::vector<Vec3> path;
  mesh->findPath(node->getPosition3D(), target, path);
  // The path is about 25.7 units long, which at the default speed of 3.5 takes some 7.3 seconds.
  // The high acceleration keeps the time lost at the start well within the tenth allowed below.
  const float expected = lengthOfNavPath(path) / param.maxSpeed;
  int calls = 0;
  agentOf(node)->move(target, [&](NavMeshAgent*, float) { ++calls; });
  const float dt = 1.0f / 60.0f;
  float t = 0;
  // Twice the expected time bounds the loop, so an agent that gets stuck fails the time check
  // instead of hanging the test.
  while (t < expected * 2 && node->getPosition3D().distance(target) > 0.3f) {
    frames(1, dt);
    t += dt;
  }
  EXPECT_NEAR(expected, t, expected * 0.1f);
  EXPECT_GT(calls, 0);
  // The node turned to face its way (reference axis z).
  EXPECT_FALSE(node->getRotationQuat().equalsIdentity());
}

TEST_F(NavMeshAgents, PausedAgentStopsItsClockAndCallback) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  Node* node = agentNode(Vec3(1, 0, 3));
  NavMeshAgent* agent = agentOf(node);
  std::vector<float> times;
  agent->move(Vec3(10, 0, 3), [&](NavMeshAgent*, float t) { times.push_back(t); });
  frames(1, 0.1f);
  ASSERT_EQ(1u, times.size());
  EXPECT_FLOAT_EQ(0.1f, times[0]);  // counted before the request restarts the clock
  frames(2, 0.1f);
  ASSERT_EQ(3u, times.size());
  // The restarted clock gives 0.1 and 0.2 in these two frames; had it run on, this would be 0.3.
  EXPECT_NEAR(0.2f, times[2], 1e-5);
  agent->pause();
  frames(3, 0.1f);
  EXPECT_EQ(3u, times.size());
  agent->resume();
  frames(1, 0.1f);
  ASSERT_EQ(4u, times.size());
  // The three paused frames are left out: 0.2 + 0.1 = 0.3, where counting them would give 0.6.
  EXPECT_NEAR(0.3f, times[3], 1e-5);
}

TEST_F(NavMeshAgents, StopEndsTheMoveAndAStandingAgentKeepsItsHeading) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  Node* node = agentNode(Vec3(1, 0, 3));
  NavMeshAgent* agent = agentOf(node);
  const ge::Quaternion turned(Vec3(0, 1, 0), 0.7f);
  node->setRotationQuat(turned);
  frames(10, 1.0f / 60.0f);  // no move: no velocity, no turn
  EXPECT_FLOAT_EQ(turned.w, node->getRotationQuat().w);
  agent->move(Vec3(12, 0, 3));
  frames(30, 1.0f / 60.0f);
  EXPECT_GT(agent->getVelocity().length(), 1.0f);
  agent->stop();
  // A second to brake before the position is taken, as the agent does not halt at once.
  frames(60, 1.0f / 60.0f);
  const Vec3 halted = node->getPosition3D();
  frames(30, 1.0f / 60.0f);
  // At 3.5 units a second a walking agent would cover up to 1.75 in these 30 frames, so 0.05 tells
  // standing from walking.
  EXPECT_LT(node->getPosition3D().distance(halted), 0.05f);
  EXPECT_LT(halted.x, 8.0f);  // far from the old target
}

TEST_F(NavMeshAgents, ALinkCrossedByTheCallerHoldsTheAgentUntilItIsCompleted) {
  NavMesh* mesh = sceneWithMesh(zxtest::twoPlatformsWithLink());
  ASSERT_NE(nullptr, mesh);
  Node* node = agentNode(Vec3(2, 0, 3));
  NavMeshAgent* agent = agentOf(node);
  const Vec3 target(14, 0, 3);
  agent->move(target);
  const float dt = 1.0f / 60.0f;
  // At most 600 frames, ten seconds, to reach the link; the assertion after the loop catches an
  // agent that never does.
  for (int i = 0; i < 600 && !agent->isOnOffMeshLink(); ++i) frames(1, dt);
  ASSERT_TRUE(agent->isOnOffMeshLink());
  // Taken as a copy, because the agent's own data goes back to zero once the link is completed,
  // and the far end is needed before that.
  const ge::OffMeshLinkData link = agent->getCurrentOffMeshLinkData();
  EXPECT_NEAR(5, link.startPosition.x, 0.7f);
  EXPECT_NEAR(11, link.endPosition.x, 0.7f);
  // Switched off only once the agent is on the link, so this also checks that a crossing already
  // begun is held.
  agent->setAutoTraverseOffMeshLink(false);
  const Vec3 held = node->getPosition3D();
  frames(60, dt);
  EXPECT_TRUE(agent->isOnOffMeshLink());
  EXPECT_LT(node->getPosition3D().distance(held), 1e-3f) << "the crowd went on across";
  // The caller puts the node at the far end and hands it back.
  node->setPosition3D(link.endPosition);
  // Called after the node has been moved, since the agent is to walk on from where the node then
  // stands.
  agent->completeOffMeshLink();
  for (int i = 0; i < 600 && node->getPosition3D().distance(target) > 0.3f; ++i) frames(1, dt);
  EXPECT_LT(node->getPosition3D().distance(target), 0.3f);
  EXPECT_FALSE(agent->isOnOffMeshLink());
  EXPECT_EQ(Vec3(), agent->getCurrentOffMeshLinkData().endPosition);
}

// Under a moved and scaled parent the link's ends come in the parent's space.
TEST_F(NavMeshAgents, LinkEndsAreInTheParentsSpace) {
  NavMesh* mesh = sceneWithMesh(zxtest::twoPlatformsWithLink());
  ASSERT_NE(nullptr, mesh);
  Node* parent = Node::create();
  parent->setPosition3D(Vec3(100, 0, 0));
  parent->setScale(2.0f);
  scene->addChild(parent);
  Node* node = Node::create();
  // World is 100 + 2 x local here, so local is (world - 100) / 2.
  node->setPosition3D(Vec3((2 - 100) / 2.0f, 0, 3 / 2.0f));  // (2, 0, 3) in the world
  node->addComponent(NavMeshAgent::create({}));
  parent->addChild(node);
  NavMeshAgent* agent = agentOf(node);
  agent->move(Vec3(14, 0, 3));
  for (int i = 0; i < 600 && !agent->isOnOffMeshLink(); ++i) frames(1, 1.0f / 60.0f);
  ASSERT_TRUE(agent->isOnOffMeshLink());
  const ge::OffMeshLinkData link = agent->getCurrentOffMeshLinkData();
  // World x 5 becomes -47.5 and 11 becomes -44.5. The tolerance is in the parent's units too, so
  // 0.4 here is 0.8 in the world.
  EXPECT_NEAR((5 - 100) / 2.0f, link.startPosition.x, 0.4f);
  EXPECT_NEAR((11 - 100) / 2.0f, link.endPosition.x, 0.4f);
  EXPECT_NEAR(1.5f, link.endPosition.z, 0.4f);
}

// Obstacles.

TEST_F(NavMeshAgents, ObstacleDefaults) {
  NavMeshObstacle* o = NavMeshObstacle::create(0.5f, 2.0f);
  EXPECT_FLOAT_EQ(0.5f, o->getRadius());
  EXPECT_FLOAT_EQ(2.0f, o->getHeight());
  EXPECT_EQ(3, o->getSyncFlag());
  // The id of an obstacle that no tile cache holds.
  EXPECT_EQ(0xffffffffu, o->getObstacleID());
  EXPECT_EQ("___NavMeshObstacleComponent___", o->getName());
  o->onExit();  // never added: nothing
  EXPECT_EQ(0xffffffffu, o->getObstacleID());
  // A second init replaces the radius and height given at creation.
  EXPECT_TRUE(o->init(1.0f, 3.0f));
  EXPECT_FLOAT_EQ(1.0f, o->getRadius());
  EXPECT_FLOAT_EQ(3.0f, o->getHeight());
}

TEST_F(NavMeshAgents, AnObstacleLeavingASceneWithoutItsMeshStaysInThatMesh) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  // Keeps the mesh alive while the scene does not hold it; released at the end of the test.
  mesh->retain();
  Node* node = Node::create();
  node->setPosition3D(Vec3(7, 0, 3));
  NavMeshObstacle* obstacle = NavMeshObstacle::create(1.5f, 2.0f);
  node->addComponent(obstacle);
  scene->addChild(node);
  const uint32_t id = obstacle->getObstacleID();
  ASSERT_NE(0xffffffffu, id);
  scene->setNavMesh(nullptr);
  // Leaving the parent gives up the scene's reference, and the node is put back later.
  node->retain();
  node->removeFromParent();  // no mesh in the scene: nothing changes
  // The id has to stay with the obstacle, as the mesh still lists it and its tile cache still
  // holds the cylinder under that id.
  EXPECT_EQ(id, obstacle->getObstacleID());
  EXPECT_EQ(1, std::count(mesh->getObstacles().begin(), mesh->getObstacles().end(), obstacle));
  EXPECT_NE(nullptr, mesh->getDtTileCache()->getObstacleByRef(id));
  // Back in the scene with its mesh again, the node still has its obstacle.
  scene->setNavMesh(mesh);
  scene->addChild(node);
  // The scene holds the node again, so the extra reference can go.
  node->release();
  EXPECT_EQ(id, obstacle->getObstacleID());
  frames(5, 1.0f / 60.0f);
  std::vector<Vec3> around;
  mesh->findPath(Vec3(1, 0, 3), Vec3(13, 0, 3), around);
  ASSERT_FALSE(around.empty());
  // The height of the point is put into the centre, so the distance is measured on the floor
  // alone.
  for (const Vec3& p : around) EXPECT_GT(p.distance(Vec3(7, p.y, 3)), 1.2f);
  mesh->release();
}

TEST_F(NavMeshAgents, ObstacleOnTheCorridorLengthensThePath) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  std::vector<Vec3> before;
  mesh->findPath(Vec3(1, 0, 3), Vec3(13, 0, 3), before);
  Node* node = Node::create();
  node->setPosition3D(Vec3(7, 0, 3));
  NavMeshObstacle* obstacle = NavMeshObstacle::create(1.5f, 2.0f);
  node->addComponent(obstacle);
  scene->addChild(node);
  EXPECT_NE(0xffffffffu, obstacle->getObstacleID());
  // Without a guard against this, the mesh would list the obstacle twice and the tile cache would
  // hold a second cylinder.
  obstacle->onEnter();  // a second enter adds nothing
  EXPECT_EQ(1, std::count(mesh->getObstacles().begin(), mesh->getObstacles().end(), obstacle));
  frames(5, 1.0f / 60.0f);  // the tile cache rebuilds the tiles
  std::vector<Vec3> after;
  mesh->findPath(Vec3(1, 0, 3), Vec3(13, 0, 3), after);
  ASSERT_FALSE(after.empty());
  EXPECT_NEAR(13, after.back().x, 0.1f);
  // Passing the centre 1.5 to the side takes at least twice the root of 6² + 1.5², about 12.37,
  // where the straight way is 12. That is more than the 0.3 asked for.
  EXPECT_GT(lengthOfNavPath(after), lengthOfNavPath(before) + 0.3f);
  for (const Vec3& p : after) EXPECT_GT(p.distance(Vec3(7, p.y, 3)), 1.2f);  // within a cell

  node->removeFromParent();  // leaves the tile cache
  EXPECT_EQ(0xffffffffu, obstacle->getObstacleID());
  // The tiles under the old cylinder are rebuilt in the update, so the path is asked for only
  // after some frames.
  frames(5, 1.0f / 60.0f);
  std::vector<Vec3> again;
  mesh->findPath(Vec3(1, 0, 3), Vec3(13, 0, 3), again);
  EXPECT_NEAR(lengthOfNavPath(before), lengthOfNavPath(again), 0.05f);
}

TEST_F(NavMeshAgents, AFailedReloadLeavesTheLoadedMeshWorking) {
  NavMesh* mesh = sceneWithMesh(zxtest::twoPlatformsWithLink());
  ASSERT_NE(nullptr, mesh);
  // The geometry file reads again; the navigation file no longer does.
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(dir.file("floor.nav"), &bytes));
  // The fixture names its files "floor", so this spoils the very file that the mesh reads again in
  // load().
  std::memcpy(&bytes[0], "TSET", 4);
  ASSERT_TRUE(zxtest::writeFile(dir.file("floor.nav"), bytes));
  EXPECT_FALSE(mesh->load());
  // An obstacle rebuilds the near platform's tiles with the connections just read.
  Node* node = Node::create();
  node->setPosition3D(Vec3(2, 0, 4));
  node->addComponent(NavMeshObstacle::create(0.5f, 2.0f));
  scene->addChild(node);
  frames(5, 1.0f / 60.0f);
  std::vector<Vec3> points;
  mesh->findPath(Vec3(2, 0, 1), Vec3(14, 0, 3), points);
  ASSERT_FALSE(points.empty());
  // Only the link leads to the far platform, so arriving there shows that the near tiles kept
  // their connection through the rebuild.
  EXPECT_NEAR(14, points.back().x, 0.1f);
}

TEST_F(NavMeshAgents, AReloadKeepsTheRegisteredAgentsAndObstaclesOnTheNewMesh) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  Node* walker = agentNode(Vec3(1, 0, 3));
  NavMeshAgent* agent = agentOf(walker);
  Node* post = Node::create();
  post->setPosition3D(Vec3(7, 0, 3));
  NavMeshObstacle* obstacle = NavMeshObstacle::create(1.5f, 2.0f);
  post->addComponent(obstacle);
  scene->addChild(post);
  frames(2, 1.0f / 60.0f);

  // Loading makes a new crowd and a new tile cache. The ids are read again below rather than
  // compared with old ones, since they may differ.
  ASSERT_TRUE(mesh->load());
  EXPECT_EQ(1, std::count(mesh->getAgents().begin(), mesh->getAgents().end(), agent));
  EXPECT_EQ(1, std::count(mesh->getObstacles().begin(), mesh->getObstacles().end(), obstacle));
  ASSERT_GE(agent->getAgentId(), 0);
  EXPECT_TRUE(mesh->getDtCrowd()->getAgent(agent->getAgentId())->active);
  ASSERT_NE(nullptr, mesh->getDtTileCache()->getObstacleByRef(obstacle->getObstacleID()));

  // The agent walks the new mesh round the obstacle in the new tile cache.
  const Vec3 target(13, 0, 3);
  // The obstacle stands on the straight line from (1, 3) to (13, 3), so the agent gets there only
  // by walking round it.
  agent->move(target);
  for (int i = 0; i < 600 && walker->getPosition3D().distance(target) > 0.3f; ++i)
    frames(1, 1.0f / 60.0f);
  EXPECT_LT(walker->getPosition3D().distance(target), 0.3f);
  std::vector<Vec3> around;
  mesh->findPath(Vec3(1, 0, 3), target, around);
  for (const Vec3& p : around) EXPECT_GT(p.distance(Vec3(7, p.y, 3)), 1.2f);

  // Leaving must work with the ids given by the reload; a stale one would leave an entry behind.
  walker->removeFromParent();
  post->removeFromParent();
  EXPECT_EQ(0, std::count(mesh->getAgents().begin(), mesh->getAgents().end(), agent));
  EXPECT_EQ(0, std::count(mesh->getObstacles().begin(), mesh->getObstacles().end(), obstacle));
  EXPECT_EQ(-1, agent->getAgentId());
}

TEST_F(NavMeshAgents, MovingAlongXOnlyReplacesTheObstacle) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  Node* node = Node::create();
  node->setPosition3D(Vec3(7, 0, 3));
  NavMeshObstacle* obstacle = NavMeshObstacle::create(0.5f, 2.0f);
  node->addComponent(obstacle);
  scene->addChild(node);
  frames(2, 1.0f / 60.0f);
  // The tile cache gives a new id for each obstacle added, so comparing ids shows whether the
  // cylinder was replaced.
  const uint32_t first = obstacle->getObstacleID();
  frames(2, 1.0f / 60.0f);
  EXPECT_EQ(first, obstacle->getObstacleID());  // standing still keeps it
  // Only x changes, so a comparison that looked at the other axes alone would miss the move.
  node->setPosition3D(Vec3(8, 0, 3));
  frames(1, 1.0f / 60.0f);
  const uint32_t second = obstacle->getObstacleID();
  EXPECT_NE(first, second);
  const dtTileCacheObstacle* ob = mesh->getDtTileCache()->getObstacleByRef(second);
  ASSERT_NE(nullptr, ob);
  EXPECT_FLOAT_EQ(8.0f, ob->cylinder.pos[0]);
  obstacle->setRadius(1.0f);
  frames(1, 1.0f / 60.0f);
  // A new radius replaces the cylinder just as a move does.
  EXPECT_NE(second, obstacle->getObstacleID());
  EXPECT_FLOAT_EQ(1.0f,
                  mesh->getDtTileCache()->getObstacleByRef(obstacle->getObstacleID())->cylinder.radius);
}

TEST_F(NavMeshAgents, ObstacleToNodeOnlyFollowsTheTileCache) {
  NavMesh* mesh = sceneWithMesh(zxtest::lShapedFloor());
  ASSERT_NE(nullptr, mesh);
  Node* parent = Node::create();
  parent->setPosition3D(Vec3(1, 0, 0));
  Node* node = Node::create();
  node->setPosition3D(Vec3(6, 0, 3));  // world (7, 0, 3)
  NavMeshObstacle* obstacle = NavMeshObstacle::create(0.5f, 2.0f);
  // Set before the node enters the scene, so that no frame runs with the default flag, which syncs
  // both ways.
  obstacle->setSyncFlag(NavMeshObstacle::OBSTACLE_TO_NODE);
  node->addComponent(obstacle);
  parent->addChild(node);
  scene->addChild(parent);
  // The node and the radius are both changed here, and one frame must undo both from the cylinder
  // added on entering.
  node->setPosition3D(Vec3(0, 0, 0));
  obstacle->setRadius(3.0f);
  frames(1, 1.0f / 60.0f);
  // The cylinder stands at world (7, 0, 3); less the parent's (1, 0, 0) that is (6, 0, 3).
  EXPECT_EQ(Vec3(6, 0, 3), node->getPosition3D());  // back in the parent's space
  EXPECT_FLOAT_EQ(0.5f, obstacle->getRadius());
}

}  // namespace
