/*
 * Loads a tiled Detour navigation mesh, keeps a crowd and dynamic obstacles attached to it, and
 * answers path queries. The geometry file is read before the navigation file, because tile builds
 * go through a mesh process that points at the off-mesh connections. A navigation file is checked
 * and built into a separate set of Detour objects, which replaces the current set once nothing can
 * fail. Agents and obstacles sit in slot tables of fixed size between loads, where a filled slot
 * owns one reference. Per frame the slots get a call before and a call after the crowd and tile
 * cache advance.
 */
#include "engine/navmesh/NavMesh.h"

#include <DebugDraw.h>
#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourDebugDraw.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <DetourTileCache.h>
#include <DetourTileCacheBuilder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/2d/Scene.h"
#include "engine/navmesh/NavMeshAgent.h"
#include "engine/navmesh/NavMeshObstacle.h"
#include "engine/navmesh/NavMeshPath.h"
#include "engine/navmesh/NavMeshUtils.h"
#include "engine/platform/FileUtils.h"

namespace ge {

namespace {

// Limits that keep a hostile navigation file from making Detour allocate without bound.
constexpr int kMaxNavTiles = 1 << 16;
constexpr int kMaxNavPolys = 1 << 22;  // polygon bits of a reference; nothing allocated
constexpr int kMaxNavObstacles = 4096;
// Detour stores a layer's width and height in one byte each, so no layer could fill a larger grid.
constexpr int kMaxLayerSide = 255;
constexpr float kMinTileSide = 0.01f;  // world units; a 4-unit query spans at most 400 tiles

// NaN fails the comparison with itself, and the infinities fall outside the range.
bool finiteNav(float v) { return v == v && v > -1e30f && v < 1e30f; }

// Runs before dtNavMesh::init, which allocates its tile table from maxTiles.
bool meshParamsSane(const dtNavMeshParams& p) {
  for (float v : p.orig)
    if (!finiteNav(v)) return false;
  // A query box visits every tile cell it covers: tiny tiles make one query endless.
  return finiteNav(p.tileWidth) && finiteNav(p.tileHeight) && p.tileWidth >= kMinTileSide &&
         p.tileHeight >= kMinTileSide && p.maxTiles > 0 && p.maxTiles <= kMaxNavTiles &&
         p.maxPolys > 0 && p.maxPolys <= kMaxNavPolys;
}

/// The mesh's tiles are the cache's layers built: both grids must be one.
bool gridsAgree(const dtNavMeshParams& mesh, const dtTileCacheParams& cache) {
  // The tolerance is relative to the cache's side: 48 cells of 0.3 give 14.4, so the mesh's tile
  // side may differ by about 0.0144. Both parameter sets must have passed their own checks first.
  const auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-3f * std::fabs(b); };
  return near(mesh.tileWidth, cache.width * cache.cs) &&
         near(mesh.tileHeight, cache.height * cache.cs);
}

// The walkable radius must be above zero because it later becomes the crowd's largest agent
// radius, from which the crowd sizes the cells of its proximity grid. Zero obstacles is accepted.
bool cacheParamsSane(const dtTileCacheParams& p) {
  for (float v : p.orig)
    if (!finiteNav(v)) return false;
  return finiteNav(p.cs) && p.cs > 0 && finiteNav(p.ch) && p.ch > 0 && p.width > 0 &&
         p.width <= kMaxLayerSide && p.height > 0 && p.height <= kMaxLayerSide &&
         finiteNav(p.walkableHeight) && finiteNav(p.walkableRadius) && p.walkableRadius > 0 &&
         finiteNav(p.walkableClimb) && finiteNav(p.maxSimplificationError) && p.maxTiles > 0 &&
         p.maxTiles <= kMaxNavTiles && p.maxObstacles >= 0 && p.maxObstacles <= kMaxNavObstacles;
}

/// The compressed tile's header within the record, checked against the tile-cache grid.
bool tileHeaderSane(const unsigned char* data, int size, const dtTileCacheParams& params) {
  if (size < static_cast<int>(sizeof(dtTileCacheLayerHeader))) return false;
  dtTileCacheLayerHeader h;
  // Copied out because a record can start at any byte offset in the file, which need not suit the
  // header's alignment.
  std::memcpy(&h, data, sizeof h);
  if (h.magic != DT_TILECACHE_MAGIC || h.version != DT_TILECACHE_VERSION) return false;
  // A layer may be smaller than the grid but not larger, since the arena is sized from the grid.
  if (h.width == 0 || h.height == 0 || h.width > params.width || h.height > params.height)
    return false;
  // The min and max bounds are inclusive cell indices, so the largest one permitted is width - 1
  // or height - 1.
  if (h.minx > h.maxx || h.maxx >= h.width || h.miny > h.maxy || h.maxy >= h.height) return false;
  if (h.tlayer < 0 || h.tlayer > 255 || h.tx < -32768 || h.tx > 32767 || h.ty < -32768 ||
      h.ty > 32767)
    return false;
  for (int i = 0; i < 3; ++i)
    if (!finiteNav(h.bmin[i]) || !finiteNav(h.bmax[i])) return false;
  return true;
}

/// The tile's cells connect only to cells inside its grid. Detour follows the connection
/// bits without bounds checks: one pointing out of the grid reads another row's cell and can
/// leave a region without a boundary, whose empty contour divides by zero.
bool tileCellsSane(dtTileCacheAlloc* alloc, dtTileCacheCompressor* comp, const unsigned char* data, int size) {
  dtTileCacheLayer* layer = nullptr;
  // Expects a header that tileHeaderSane has accepted. The cast only satisfies Detour's signature;
  // the data is read, not changed.
  if (dtStatusFailed(dtDecompressTileCacheLayer(alloc, comp, const_cast<unsigned char*>(data), size, &layer)) ||
      layer == nullptr)
    return false;
  const int w = layer->header->width, h = layer->header->height;
  bool sane = true;
  for (int y = 0; y < h && sane; ++y)
    for (int x = 0; x < w; ++x) {
      // The low four bits are links to neighbouring cells, the high four mark portals to other
      // tiles and are masked off. In a layer 48 cells wide, bit 4 set at x = 47 would lead to
      // index + 1, which is x = 0 of the next row.
      const unsigned char con = layer->cons[x + y * w] & 0xf;
      // Directions 0..3 step x - 1, y + 1, x + 1, y - 1.
      if (((con & 1) && x == 0) || ((con & 2) && y == h - 1) || ((con & 4) && x == w - 1) ||
          ((con & 8) && y == 0)) {
        // The break ends this row and the flag ends the outer loop, so both outcomes reach the
        // single free below.
        sane = false;
        break;
      }
    }
  dtFreeTileCacheLayer(alloc, layer);
  return sane;
}

/// Detour objects of a load in progress, freed unless handed over.
struct DetourObjects {
  dtNavMesh* navMesh = nullptr;
  dtTileCache* tileCache = nullptr;
  dtCrowd* crowd = nullptr;
  dtNavMeshQuery* query = nullptr;

  DetourObjects() = default;
  // A copy would free the same four objects a second time.
  DetourObjects(const DetourObjects&) = delete;
  DetourObjects& operator=(const DetourObjects&) = delete;
  /// Hands the objects over: nothing is freed.
  void release() { navMesh = nullptr, tileCache = nullptr, crowd = nullptr, query = nullptr; }
  // Runs on each early return of a load. The dtFree functions accept null, so a load that stopped
  // half way frees just what it had allocated.
  ~DetourObjects() {
    dtFreeTileCache(tileCache);
    dtFreeCrowd(crowd);
    dtFreeNavMesh(navMesh);
    dtFreeNavMeshQuery(query);
  }
};

}  // namespace

// The connection set exists from construction on, so loading and drawing use it without a null
// test.
NavMesh::NavMesh() : geomData_(new OffMeshConnectionSet()) {}

// Each agent and obstacle is detached before its reference is dropped. One that is still
// referenced elsewhere lives on, and an agent would otherwise keep pointers to a freed crowd and
// query.
NavMesh::~NavMesh() {
  for (NavMeshAgent*& agent : agents_) {
    if (agent) {
      agent->removeFrom(crowd_);
      agent->setNavMeshQuery(nullptr);
      agent->release();
      agent = nullptr;
    }
  }
  for (NavMeshObstacle*& obstacle : obstacles_) {
    if (obstacle) {
      obstacle->removeFrom(tileCache_);
      obstacle->release();
      obstacle = nullptr;
    }
  }
  releaseDetour();
}

// Agents and obstacles must have been detached by the caller. The pointers are reset to null
// because the other methods test them to learn whether a mesh is loaded.
void NavMesh::releaseDetour() {
  dtFreeTileCache(tileCache_);
  tileCache_ = nullptr;
  dtFreeCrowd(crowd_);
  crowd_ = nullptr;
  dtFreeNavMesh(navMesh_);
  navMesh_ = nullptr;
  dtFreeNavMeshQuery(navMeshQuery_);
  navMeshQuery_ = nullptr;
}

NavMesh* NavMesh::create(const std::string& navFilePath, const std::string& geomFilePath) {
  auto* mesh = new (std::nothrow) NavMesh();
  if (mesh == nullptr) return nullptr;
  if (!mesh->initWithFilePath(navFilePath, geomFilePath)) {
    // Not yet in the autorelease pool, so a failed mesh is deleted directly.
    delete mesh;
    return nullptr;
  }
  mesh->autorelease();
  return mesh;
}

NavMesh* NavMesh::ofScene(const Scene* scene) {
  // The cast is unchecked and relies on the scene holding a NavMesh in this place.
  return scene ? static_cast<NavMesh*>(scene->getNavMesh()) : nullptr;
}

bool NavMesh::initWithFilePath(const std::string& navFilePath, const std::string& geomFilePath) {
  // The paths are kept, so load() can be called again later to read the same files anew.
  navFilePath_ = navFilePath;
  geomFilePath_ = geomFilePath;
  return load();
}

// The order matters: building tiles consults the mesh process, which points at the connections. If
// the geometry file fails, the navigation file is not read.
bool NavMesh::load() { return loadGeometryFile() && loadNavMeshFile(); }

bool NavMesh::loadGeometryFile() {
  FileUtils* files = FileUtils::getInstance();
  if (files == nullptr) return false;
  const std::string text = files->getStringFromFile(geomFilePath_);
  if (text.empty()) return false;
  // Refilled in place: a loaded tile cache's mesh process points at it.
  OffMeshConnectionSet& set = *geomData_;
  set = OffMeshConnectionSet();
  size_t pos = 0;
  const size_t n = text.size();
  char row[512];
  while (pos < n) {
    // One row: up to a line feed or 511 characters, carriage returns dropped, leading blanks
    // skipped.
    int len = 0;
    bool start = true;
    // The limit of 511 leaves room for the terminator. What follows in a longer line is taken as a
    // row of its own.
    while (pos < n && text[pos] != '\n' && len < 511) {
      const char c = text[pos++];
      if (c == '\r') continue;
      if (start && (c == ' ' || c == '\t')) continue;
      start = false;
      row[len++] = c;
    }
    if (pos < n && text[pos] == '\n') ++pos;
    row[len] = '\0';
    // Only rows that begin with c describe a connection. Once the set is full, further ones are
    // passed over while the loop runs on to the end of the text.
    if (len == 0 || row[0] != 'c' || set.count >= OffMeshConnectionSet::kMaxConnections) continue;
    // Six floats per connection, start point then end point: connection 2 begins at verts[12].
    float* v = &set.verts[set.count * 6];
    float rad = 0;
    int bidir = 0, area = 0, flags = 0;
    // Reading starts behind the c. Numbers missing at the end of a row keep the zeros set above:
    // "c 0 0 0 5 0 5 0.6 1" yields radius 0.6, direction 1, area 0 and flags 0.
    std::sscanf(row + 1, "%f %f %f  %f %f %f %f %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4],
                &v[5], &rad, &bidir, &area, &flags);
    set.radii[set.count] = rad;
    set.directions[set.count] = static_cast<uint8_t>(bidir);
    set.areas[set.count] = static_cast<uint8_t>(area);
    set.flags[set.count] = static_cast<uint16_t>(flags);
    set.count++;
  }
  // A file without any connection row is valid; only an empty or unreadable one fails.
  return true;
}

// The file is one header followed by records, each a small record header and then dataSize bytes
// of compressed tile. Everything up to the detaching of the agents may return false; nothing after
// it does.
bool NavMesh::loadNavMeshFile() {
  FileUtils* files = FileUtils::getInstance();
  if (files == nullptr) return false;
  const Data data = files->getDataFromFile(navFilePath_);
  const unsigned char* bytes = data.getBytes();
  const size_t size = static_cast<size_t>(data.getSize());
  if (bytes == nullptr || size < sizeof(NavTileSetHeader)) return false;
  NavTileSetHeader header;
  std::memcpy(&header, bytes, sizeof header);
  // The magic is four bytes without a terminator, hence memcmp.
  if (std::memcmp(header.magic, "TEST", 4) != 0 || header.version != 1) return false;
  // The grids are compared last, when the values are known to be finite and positive.
  if (!meshParamsSane(header.meshParams) || !cacheParamsSane(header.cacheParams) ||
      !gridsAgree(header.meshParams, header.cacheParams))
    return false;

  // Built aside: a failure leaves the loaded mesh, its agents and obstacles as they were.
  DetourObjects fresh;
  fresh.navMesh = dtAllocNavMesh();
  if (fresh.navMesh == nullptr || dtStatusFailed(fresh.navMesh->init(&header.meshParams)))
    return false;
  fresh.tileCache = dtAllocTileCache();
  if (fresh.tileCache == nullptr) return false;
  // Room for one tile's build: the decompressed layer and what is built from it.
  const dtTileCacheParams& cp = header.cacheParams;
  // At most 255 * 255 = 65025, so the arena size below cannot overflow an int. A 48 by 48 grid
  // gets 2304 * 48 + 65536 = 176128 bytes, the largest grid 3186736.
  const int cells = cp.width * cp.height;
  std::unique_ptr<LinearAllocator> allocator(new LinearAllocator(std::max(32000, cells * 48 + 65536)));
  std::unique_ptr<FastLZCompressor> compressor(new FastLZCompressor());
  std::unique_ptr<MeshProcess> meshProcess(new MeshProcess(geomData_.get()));
  // The tile cache keeps plain pointers to these three helpers. They must live as long as it does,
  // which is why they move into members together with it.
  if (dtStatusFailed(fresh.tileCache->init(&header.cacheParams, allocator.get(),
                                           compressor.get(), meshProcess.get())))
    return false;

  // The records end at the announced count or at the end of the file, whichever is first.
  size_t offset = sizeof header;
  // A count of zero or less reads no record, and the load still succeeds with a mesh that has no
  // tiles.
  for (int i = 0; i < header.numTiles; ++i) {
    // The subtraction cannot wrap: offset moves forward only after the bytes it passes were
    // checked to exist.
    if (size - offset < sizeof(NavTileRecordHeader)) break;
    NavTileRecordHeader record;
    std::memcpy(&record, bytes + offset, sizeof record);
    offset += sizeof record;
    // A zero reference or an empty tile ends the list. The stored reference serves no other
    // purpose, since addTile hands out a new one.
    if (record.tileRef == 0 || record.dataSize <= 0) break;
    // Compared with what remains rather than by adding to offset, so a huge dataSize cannot
    // overflow the sum.
    if (static_cast<size_t>(record.dataSize) > size - offset) break;
    // The check decompresses into the arena; only a tile build resets it.
    allocator->reset();
    // The header check comes first because decompression relies on the header's sizes. A rejected
    // tile is skipped and the rest still load.
    if (!tileHeaderSane(bytes + offset, record.dataSize, cp) ||
        !tileCellsSane(allocator.get(), compressor.get(), bytes + offset, record.dataSize)) {
      // Offset has to pass the rejected tile, or its bytes would be read as the next record
      // header.
      offset += static_cast<size_t>(record.dataSize);
      continue;
    }
    // The tile cache keeps this memory after the file's bytes are gone. It comes from dtAlloc
    // because DT_COMPRESSEDTILE_FREE_DATA makes the cache release it with dtFree.
    auto* block = static_cast<unsigned char*>(
        dtAlloc(static_cast<size_t>(record.dataSize), DT_ALLOC_PERM));
    if (block == nullptr) break;
    std::memcpy(block, bytes + offset, static_cast<size_t>(record.dataSize));
    offset += static_cast<size_t>(record.dataSize);
    dtCompressedTileRef tile = 0;
    const dtStatus status =
        fresh.tileCache->addTile(block, record.dataSize, DT_COMPRESSEDTILE_FREE_DATA, &tile);
    // Adding fails, for instance, when a tile with the same coordinates and layer is already
    // there, so the first of two duplicates wins.
    if (dtStatusFailed(status) || tile == 0) {
      dtFree(block);  // refused: still ours
      continue;
    }
    // The compressed layer stays in the cache, so the tile can be rebuilt when an obstacle touches
    // it.
    fresh.tileCache->buildNavMeshTile(tile, fresh.navMesh);
  }

  fresh.crowd = dtAllocCrowd();
  if (fresh.crowd == nullptr || !fresh.crowd->init(kMaxAgents, cp.walkableRadius, fresh.navMesh))
    return false;
  fresh.query = dtAllocNavMeshQuery();
  // 2048 is the number of search nodes; a search that uses them up returns the best partial path.
  if (fresh.query == nullptr || dtStatusFailed(fresh.query->init(fresh.navMesh, 2048)))
    return false;

  // The registered agents and obstacles leave the old objects before they are freed and
  // join the new ones; obstacles past the new registry's size are let go.
  for (NavMeshAgent* agent : agents_) {
    if (agent == nullptr) continue;
    // Only the agent's link to the crowd is cut. It stays in its slot, and the slot's reference
    // stays with it.
    agent->removeFrom(crowd_);
    agent->setNavMeshQuery(nullptr);
  }
  std::vector<NavMeshObstacle*> kept;
  for (NavMeshObstacle* obstacle : obstacles_) {
    if (obstacle == nullptr) continue;
    obstacle->removeFrom(tileCache_);
    // The reference moves along with the pointer, so there is no retain here or when the obstacle
    // gets its new slot.
    kept.push_back(obstacle);
  }
  releaseDetour();
  navMesh_ = fresh.navMesh;
  tileCache_ = fresh.tileCache;
  crowd_ = fresh.crowd;
  navMeshQuery_ = fresh.query;
  // Without this the destructor of fresh would free the objects the members now hold.
  fresh.release();
  // Assigning destroys the previous helpers, which must come after releaseDetour has freed the
  // tile cache using them.
  allocator_ = std::move(allocator);
  compressor_ = std::move(compressor);
  meshProcess_ = std::move(meshProcess);

  // Fills the table with 128 empty slots on the first load and changes nothing on later ones.
  agents_.resize(kMaxAgents, nullptr);
  for (NavMeshAgent* agent : agents_) {
    if (agent == nullptr) continue;
    // The agent joins at its node's current position and gets a new id. A target it had in the old
    // crowd is not carried over.
    agent->addTo(crowd_);
    agent->setNavMeshQuery(navMeshQuery_);
  }
  // getObstacleCount is the capacity given in the file, not the number in use, so this makes one
  // slot for each obstacle the cache can hold.
  obstacles_.assign(static_cast<size_t>(tileCache_->getObstacleCount()), nullptr);
  for (size_t i = 0; i < kept.size(); ++i) {
    // With five kept obstacles and three slots, the first three join the new cache and the last
    // two lose the registry's reference.
    if (i < obstacles_.size()) {
      kept[i]->addTo(tileCache_);
      obstacles_[i] = kept[i];
    } else {
      kept[i]->release();
    }
  }
  return true;
}

// Does nothing before a load, for an agent already registered, or when all 128 slots are taken.
// The caller is not told.
void NavMesh::addAgent(NavMeshAgent* agent) {
  if (agent == nullptr || crowd_ == nullptr) return;
  if (std::find(agents_.begin(), agents_.end(), agent) != agents_.end()) return;
  auto slot = std::find(agents_.begin(), agents_.end(), nullptr);
  if (slot == agents_.end()) return;
  agent->addTo(crowd_);
  agent->setNavMeshQuery(navMeshQuery_);
  // Balanced by the release in removeAgent or in the destructor.
  agent->retain();
  *slot = agent;
}

void NavMesh::removeAgent(NavMeshAgent* agent) {
  auto slot = std::find(agents_.begin(), agents_.end(), agent);
  // The null test is needed because searching for null finds a free slot.
  if (agent == nullptr || slot == agents_.end()) return;
  agent->removeFrom(crowd_);
  agent->setNavMeshQuery(nullptr);
  *slot = nullptr;
  // Released last, since this may destroy the agent.
  agent->release();
}

// Same rules as for agents, except that the number of slots comes from the loaded file. With a
// capacity of zero, every obstacle is ignored.
void NavMesh::addNavMeshObstacle(NavMeshObstacle* obstacle) {
  if (obstacle == nullptr || tileCache_ == nullptr) return;
  if (std::find(obstacles_.begin(), obstacles_.end(), obstacle) != obstacles_.end()) return;
  auto slot = std::find(obstacles_.begin(), obstacles_.end(), nullptr);
  if (slot == obstacles_.end()) return;
  obstacle->addTo(tileCache_);
  obstacle->retain();
  *slot = obstacle;
}

void NavMesh::removeNavMeshObstacle(NavMeshObstacle* obstacle) {
  auto slot = std::find(obstacles_.begin(), obstacles_.end(), obstacle);
  if (obstacle == nullptr || slot == obstacles_.end()) return;
  // Detached while the registry's reference still keeps the obstacle alive.
  obstacle->removeFrom(tileCache_);
  *slot = nullptr;
  obstacle->release();
}

void NavMesh::update(float dt) {
  // Adding and removing only rewrite slots and never resize the table, so the loop's iterators
  // stay valid when a move callback does either.
  for (NavMeshAgent* agent : agents_)
    if (agent) agent->preUpdate(dt);
  for (NavMeshObstacle* obstacle : obstacles_)
    if (obstacle) obstacle->preUpdate(dt);
  if (crowd_) crowd_->update(dt, nullptr);
  // Detour rebuilds at most one tile per call, so an obstacle that spans several tiles takes
  // several frames to take full effect. Because the crowd ran first, it meets the changed mesh in
  // the next frame.
  if (tileCache_) tileCache_->update(dt, navMesh_);
  for (NavMeshAgent* agent : agents_)
    if (agent) agent->postUpdate(dt);
  for (NavMeshObstacle* obstacle : obstacles_)
    if (obstacle) obstacle->postUpdate(dt);
}

void NavMesh::debugDraw(Renderer* renderer) {
  if (!debugDrawEnabled_) return;
  // The geometry is rebuilt for each draw; without clearing, it would pile up.
  debugDraw_.clear();
  drawDebugContent();
  debugDraw_.draw(renderer);
}

void NavMesh::drawDebugContent() {
  drawObstacles();
  // Obstacles are drawn with depth writes on. What follows is drawn without them, so these
  // translucent layers do not hide one another, and the mask is restored at the end.
  debugDraw_.depthMask(false);
  if (navMesh_ && navMeshQuery_)
    duDebugDrawNavMeshWithClosedList(&debugDraw_, *navMesh_, *navMeshQuery_,
                                     DU_DRAWNAVMESH_OFFMESHCONS | DU_DRAWNAVMESH_CLOSEDLIST);
  drawAgents();
  drawOffMeshLinks();
  debugDraw_.depthMask(true);
}

void NavMesh::drawObstacles() {
  if (tileCache_ == nullptr) return;
  for (NavMeshObstacle* obstacle : obstacles_) {
    if (obstacle == nullptr) continue;
    const dtTileCacheObstacle* ob = tileCache_->getObstacleByRef(obstacle->getObstacleID());
    // A reference that is no longer current yields null, and an empty state means there is nothing
    // to show.
    if (ob == nullptr || ob->state == DT_OBSTACLE_EMPTY) continue;
    float bmin[3], bmax[3];
    tileCache_->getObstacleBounds(ob, bmin, bmax);
    unsigned int col = 0;
    // Yellow is still being worked into the mesh, orange is in place, red is on its way out.
    if (ob->state == DT_OBSTACLE_PROCESSING) {
      col = duRGBA(255, 255, 0, 128);
    } else if (ob->state == DT_OBSTACLE_PROCESSED) {
      col = duRGBA(255, 192, 0, 192);
    } else if (ob->state == DT_OBSTACLE_REMOVING) {
      col = duRGBA(220, 0, 0, 128);
    }
    duDebugDrawCylinder(&debugDraw_, bmin[0], bmin[1], bmin[2], bmax[0], bmax[1], bmax[2], col);
    duDebugDrawCylinderWire(&debugDraw_, bmin[0], bmin[1], bmin[2], bmax[0], bmax[1], bmax[2],
                            duDarkenCol(col), 2);
  }
}

void NavMesh::drawAgents() {
  if (crowd_ == nullptr) return;
  // The default grey covers agents without a target as well as those with a valid one.
  auto colourOf = [](unsigned char targetState, int alpha) {
    switch (targetState) {
      case DT_CROWDAGENT_TARGET_FAILED:
        return duRGBA(255, 32, 16, alpha);
      case DT_CROWDAGENT_TARGET_REQUESTING:
      case DT_CROWDAGENT_TARGET_WAITING_FOR_QUEUE:
        return duRGBA(208, 192, 224, alpha);
      case DT_CROWDAGENT_TARGET_WAITING_FOR_PATH:
        return duRGBA(173, 109, 237, alpha);
      case DT_CROWDAGENT_TARGET_VELOCITY:
        return duRGBA(141, 237, 109, alpha);
      default:
        return duRGBA(220, 220, 220, alpha);
    }
  };
  // Two passes, so the rings and arrows of the second come after all the bodies of the first. The
  // first takes its sizes from the agent, the second from the crowd's own copy.
  for (NavMeshAgent* agent : agents_) {
    if (agent == nullptr || agent->getAgentId() < 0) continue;
    const dtCrowdAgent* ag = crowd_->getAgent(agent->getAgentId());
    if (ag == nullptr || !ag->active) continue;
    const float radius = agent->getRadius();
    const float height = agent->getHeight();
    const float* pos = ag->npos;
    duDebugDrawCircle(&debugDraw_, pos[0], pos[1], pos[2], radius, duRGBA(0, 0, 0, 32), 2.0f);
    duDebugDrawCylinder(&debugDraw_, pos[0] - radius, pos[1] + radius * 0.1f, pos[2] - radius,
                        pos[0] + radius, pos[1] + height, pos[2] + radius,
                        colourOf(ag->targetState, 128));
  }
  for (NavMeshAgent* agent : agents_) {
    if (agent == nullptr || agent->getAgentId() < 0) continue;
    const dtCrowdAgent* ag = crowd_->getAgent(agent->getAgentId());
    if (ag == nullptr || !ag->active) continue;
    const float height = ag->params.height;
    const float radius = ag->params.radius;
    const float* pos = ag->npos;
    const float* vel = ag->vel;
    duDebugDrawCircle(&debugDraw_, pos[0], pos[1] + height, pos[2], radius,
                      colourOf(ag->targetState, 192), 2.0f);
    // The arrow spans one second of travel: a speed of 3 gives a length of 3 units. Only its far
    // end has a head.
    duDebugDrawArrow(&debugDraw_, pos[0], pos[1] + height, pos[2], pos[0] + vel[0],
                     pos[1] + height + vel[1], pos[2] + vel[2], 0.0f, 0.4f,
                     duRGBA(0, 0, 0, 160), 2.0f);
  }
}

void NavMesh::drawOffMeshLinks() {
  const OffMeshConnectionSet& set = *geomData_;
  if (set.count == 0) return;
  const unsigned int base = duRGBA(0, 0, 0, 64);
  // One batch of lines in which vertices are taken in pairs: the four below make an upright tick
  // of 0.2 at either end.
  debugDraw_.begin(DU_DRAW_LINES, 2.0f);
  for (int i = 0; i < set.count; ++i) {
    const float* v = &set.verts[i * 6];
    debugDraw_.vertex(v[0], v[1], v[2], base);
    debugDraw_.vertex(v[0], v[1] + 0.2f, v[2], base);
    debugDraw_.vertex(v[3], v[4], v[5], base);
    debugDraw_.vertex(v[3], v[4] + 0.2f, v[5], base);
    duAppendCircle(&debugDraw_, v[0], v[1] + 0.1f, v[2], set.radii[i], base);
    duAppendCircle(&debugDraw_, v[3], v[4] + 0.1f, v[5], set.radii[i], base);
    // The arc has a head at its end point, and one at its start only if bit 0 of the direction
    // marks the link as two-way.
    duAppendArc(&debugDraw_, v[0], v[1], v[2], v[3], v[4], v[5], 0.25f,
                (set.directions[i] & 1) ? 0.6f : 0.0f, 0.6f, duRGBA(192, 0, 128, 192));
  }
  debugDraw_.end();
}

// Finds a corridor of polygons, then walks along it: each round steers to the next corner, slides
// over the surface and trims the corridor behind it. The points stay untouched when an end has no
// polygon nearby or no corridor is found.
void NavMesh::findPath(const Vec3& start, const Vec3& end, std::vector<Vec3>& points) {
  if (navMeshQuery_ == nullptr || navMesh_ == nullptr) return;
  constexpr int kMaxPolys = 256;
  constexpr int kMaxSmooth = 2048;
  constexpr float kStepSize = 0.5f;
  constexpr float kSlop = 0.01f;
  // Half sizes: a polygon is looked for up to 2 units sideways and 4 units up or down.
  const float extents[3] = {2.0f, 4.0f, 2.0f};
  dtQueryFilter filter;
  const float spos[3] = {start.x, start.y, start.z};
  const float epos[3] = {end.x, end.y, end.z};
  dtPolyRef startRef = 0, endRef = 0;
  navMeshQuery_->findNearestPoly(spos, extents, &filter, &startRef, nullptr);
  navMeshQuery_->findNearestPoly(epos, extents, &filter, &endRef, nullptr);
  if (startRef == 0 || endRef == 0) return;
  dtPolyRef polys[kMaxPolys];
  int npolys = 0;
  navMeshQuery_->findPath(startRef, endRef, spos, epos, &filter, polys, &npolys, kMaxPolys);
  if (npolys <= 0) return;

  float iterPos[3], targetPos[3];
  navMeshQuery_->closestPointOnPoly(startRef, spos, iterPos, nullptr);
  // The last polygon of the corridor is used, not endRef: if the end is out of reach or the
  // corridor is cut at 256 polygons, the walk ends as near as it got.
  navMeshQuery_->closestPointOnPoly(polys[npolys - 1], epos, targetPos, nullptr);
  // Counts this call's points only, since the caller's vector may already hold others.
  int produced = 0;
  auto append = [&](const float* p) {
    points.emplace_back(p[0], p[1], p[2]);
    ++produced;
  };
  append(iterPos);
  while (npolys && produced < kMaxSmooth) {
    float steerPos[3];
    unsigned char steerPosFlag = 0;
    dtPolyRef steerPosRef = 0;
    if (!getSteerTarget(navMeshQuery_, iterPos, targetPos, kSlop, polys, npolys, steerPos,
                           steerPosFlag, steerPosRef))
      break;
    const bool endOfPath = (steerPosFlag & DT_STRAIGHTPATH_END) != 0;
    const bool offMeshConnection = (steerPosFlag & DT_STRAIGHTPATH_OFFMESH_CONNECTION) != 0;
    float delta[3];
    dtVsub(delta, steerPos, iterPos);
    float len = dtMathSqrtf(dtVdot(delta, delta));
    // The factor scales delta. At 3 units away it is 0.5 / 3, a step of 0.5; at 0.3 units from the
    // end or a link it is 1, which lands on the target instead of passing it.
    if ((endOfPath || offMeshConnection) && len < kStepSize) {
      len = 1.0f;
    } else {
      len = kStepSize / len;
    }
    float moveTgt[3];
    dtVmad(moveTgt, iterPos, delta, len);
    float result[3];
    dtPolyRef visited[16];
    int nvisited = 0;
    navMeshQuery_->moveAlongSurface(polys[0], iterPos, moveTgt, &filter, result, visited,
                                    &nvisited, 16);
    // The corridor must be updated before the height lookup, which takes polys[0] as the polygon
    // under result.
    npolys = fixupCorridor(polys, npolys, kMaxPolys, visited, nvisited);
    npolys = fixupShortcuts(polys, npolys, navMeshQuery_);
    float h = 0;
    // moveAlongSurface does not settle the point's height on the surface, so it is looked up
    // separately, with 0 as the fallback.
    if (dtStatusFailed(navMeshQuery_->getPolyHeight(polys[0], result, &h))) h = 0;
    result[1] = h;
    dtVcopy(iterPos, result);
    if (endOfPath && inRange(iterPos, steerPos, kSlop, 1.0f)) {
      dtVcopy(iterPos, targetPos);
      if (produced < kMaxSmooth) append(iterPos);
      break;
    } else if (offMeshConnection && inRange(iterPos, steerPos, kSlop, 1.0f)) {
      // Drops the corridor up to and including the link. For A, B, L, C with link L the loop stops
      // at npos 3 with prevRef B and polyRef L, and the shift leaves just C.
      dtPolyRef prevRef = 0, polyRef = polys[0];
      int npos = 0;
      while (npos < npolys && polyRef != steerPosRef) {
        prevRef = polyRef;
        polyRef = polys[npos];
        npos++;
      }
      for (int i = npos; i < npolys; ++i) polys[i - npos] = polys[i];
      npolys -= npos;
      float startPos[3], endPos[3];
      // prevRef tells Detour from which side the link is entered, and so which end is the start.
      if (dtStatusSucceed(
              navMesh_->getOffMeshConnectionPolyEndPoints(prevRef, polyRef, startPos, endPos))) {
        if (produced < kMaxSmooth) {
          append(startPos);
          // The start is repeated when the count is odd, which makes it even: 6 points become 7,
          // then 8, while 7 become 8 and stay so.
          if ((produced & 1) && produced < kMaxSmooth) append(startPos);
        }
        // The walk jumps to the far end without points in between; the append at the bottom of the
        // loop adds that end.
        dtVcopy(iterPos, endPos);
        float eh = 0;
        // The link may have been the last polygon, in which case polys[0] is no longer part of the
        // corridor.
        if (npolys <= 0 || dtStatusFailed(navMeshQuery_->getPolyHeight(polys[0], iterPos, &eh)))
          eh = 0;
        iterPos[1] = eh;
      }
    }
    if (produced < kMaxSmooth) append(iterPos);
  }
}

}  // namespace ge
