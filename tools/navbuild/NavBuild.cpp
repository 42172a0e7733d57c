/*
 * Turns triangle floors into a navigation file for Detour's tile cache, plus a text file of
 * off-mesh connections. Parsed input is checked, grid and tile settings are derived from it, and
 * Recast then runs once per tile, from rasterising to layers. The compressed layers collect in
 * memory, and neither output is opened until the tile loop has succeeded. A failure while writing
 * the geometry file therefore leaves the navigation file on disk.
 */
#include "tools/navbuild/NavBuild.h"

#include <DetourNavMesh.h>
#include <DetourTileCache.h>
#include <DetourTileCacheBuilder.h>
#include <Recast.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/navmesh/NavMeshUtils.h"

namespace zxtools {

namespace {

struct RecastTile {
  std::vector<unsigned char> data;
};

// Doubles from 1 until v is reached: 60 gives 64, 0 gives 1.
unsigned int nextPow2Nav(unsigned int v) {
  unsigned int p = 1;
  while (p < v) p <<= 1;
  return p;
}

unsigned int ilog2Nav(unsigned int v) {
  unsigned int r = 0;
  while ((1u << (r + 1)) <= v) ++r;
  return r;
}

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool buildNavFiles(const NavBuildInput& in, const std::string& navPath,
                   const std::string& geomPath, std::string* error) {
  const int nverts = static_cast<int>(in.verts.size() / 3);
  const int ntris = static_cast<int>(in.tris.size() / 3);
  if (nverts == 0 || ntris == 0) return fail(error, "no triangles");
  // Recast addresses the vertex array with these indices unchecked, so bad ones must stop here.
  for (int idx : in.tris)
    if (idx < 0 || idx >= nverts) return fail(error, "triangle index out of range");

  float bmin[3], bmax[3];
  rcCalcBounds(in.verts.data(), nverts, bmin, bmax);
  int gw = 0, gh = 0;
  rcCalcGridSize(bmin, bmax, in.cellSize, &gw, &gh);
  const int ts = in.tileSize;
  // Rounds up so that a partly filled last tile still counts: 100 cells at 48 per tile give (100 +
  // 47) / 48 = 3.
  const int tw = (gw + ts - 1) / ts;
  const int th = (gh + ts - 1) / ts;

  rcConfig cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.cs = in.cellSize;
  cfg.ch = in.cellHeight;
  cfg.walkableSlopeAngle = in.agentMaxSlope;
  // Sizes become cell counts, height and radius rounded up, climb down. With the defaults, 2.0 /
  // 0.2 gives 10, 0.9 / 0.2 = 4.5 gives 4, and 0.6 / 0.3 gives 2.
  cfg.walkableHeight = static_cast<int>(std::ceil(in.agentHeight / cfg.ch));
  cfg.walkableClimb = static_cast<int>(std::floor(in.agentClimb / cfg.ch));
  cfg.walkableRadius = static_cast<int>(std::ceil(in.agentRadius / cfg.cs));
  cfg.maxEdgeLen = static_cast<int>(12.0f / cfg.cs);
  cfg.maxSimplificationError = 1.3f;
  cfg.minRegionArea = 8 * 8;
  cfg.mergeRegionArea = 20 * 20;
  cfg.maxVertsPerPoly = 6;
  cfg.tileSize = ts;
  // The border adds a margin of neighbouring geometry, so erosion near a seam sees the floor
  // beyond it. A radius of 2 gives 5 cells, and a grid of 48 + 2 * 5 = 58.
  cfg.borderSize = cfg.walkableRadius + 3;
  cfg.width = cfg.tileSize + cfg.borderSize * 2;
  cfg.height = cfg.tileSize + cfg.borderSize * 2;
  cfg.detailSampleDist = 6.0f * cfg.cs;
  cfg.detailSampleMaxError = cfg.ch;

  constexpr int kLayersPerTile = 4;
  dtTileCacheParams tcparams;
  std::memset(&tcparams, 0, sizeof tcparams);
  rcVcopy(tcparams.orig, bmin);
  tcparams.cs = cfg.cs;
  tcparams.ch = cfg.ch;
  tcparams.width = ts;
  tcparams.height = ts;
  tcparams.walkableHeight = in.agentHeight;
  tcparams.walkableRadius = in.agentRadius;
  tcparams.walkableClimb = in.agentClimb;
  tcparams.maxSimplificationError = cfg.maxSimplificationError;
  tcparams.maxTiles = tw * th * kLayersPerTile;
  tcparams.maxObstacles = in.maxObstacles;

  dtNavMeshParams params;
  std::memset(&params, 0, sizeof params);
  rcVcopy(params.orig, bmin);
  params.tileWidth = ts * cfg.cs;
  params.tileHeight = ts * cfg.cs;
  // A 32-bit Detour reference leaves 22 bits here for tile and polygon numbers together. For 5 x 3
  // tiles, 60 layers round up to 64, so tiles take 6 bits and polygons 16. The cap of 14 keeps at
  // least 8 bits, or 256 polygons per tile.
  const unsigned int tileBits =
      std::min(ilog2Nav(nextPow2Nav(static_cast<unsigned>(tw * th * kLayersPerTile))), 14u);
  params.maxTiles = 1 << tileBits;
  params.maxPolys = 1 << (22 - tileBits);

  std::vector<unsigned char> areas(static_cast<size_t>(ntris));
  ge::FastLZCompressor comp;
  rcContext ctx(false);
  std::vector<RecastTile> tiles;
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      rcConfig tcfg = cfg;
      // The tile's own square, widened by the border on each side. With the defaults, tiles step
      // by 14.4 units and tile 0 starts 1.5 units before bmin.
      tcfg.bmin[0] = bmin[0] + tx * ts * cfg.cs - cfg.borderSize * cfg.cs;
      tcfg.bmin[1] = bmin[1];
      tcfg.bmin[2] = bmin[2] + ty * ts * cfg.cs - cfg.borderSize * cfg.cs;
      tcfg.bmax[0] = bmin[0] + (tx + 1) * ts * cfg.cs + cfg.borderSize * cfg.cs;
      tcfg.bmax[1] = bmax[1];
      tcfg.bmax[2] = bmin[2] + (ty + 1) * ts * cfg.cs + cfg.borderSize * cfg.cs;

      std::unique_ptr<rcHeightfield, void (*)(rcHeightfield*)> solid(rcAllocHeightfield(),
                                                                      rcFreeHeightField);
      if (!solid || !rcCreateHeightfield(&ctx, *solid, tcfg.width, tcfg.height, tcfg.bmin,
                                         tcfg.bmax, tcfg.cs, tcfg.ch))
        return fail(error, "heightfield");
      // The marking call only writes entries that pass the slope test, so the rest must already
      // hold 0, Recast's unwalkable area.
      std::fill(areas.begin(), areas.end(), 0);
      rcMarkWalkableTriangles(&ctx, tcfg.walkableSlopeAngle, in.verts.data(), nverts,
                              in.tris.data(), ntris, areas.data());
      if (!rcRasterizeTriangles(&ctx, in.verts.data(), nverts, in.tris.data(), areas.data(), ntris,
                                *solid, tcfg.walkableClimb))
        return fail(error, "rasterise");
      // Must precede the other two filters: it turns spans walkable again, and run last it could
      // restore ones they had ruled out.
      rcFilterLowHangingWalkableObstacles(&ctx, tcfg.walkableClimb, *solid);
      rcFilterLedgeSpans(&ctx, tcfg.walkableHeight, tcfg.walkableClimb, *solid);
      rcFilterWalkableLowHeightSpans(&ctx, tcfg.walkableHeight, *solid);

      std::unique_ptr<rcCompactHeightfield, void (*)(rcCompactHeightfield*)> chf(
          rcAllocCompactHeightfield(), rcFreeCompactHeightfield);
      if (!chf || !rcBuildCompactHeightfield(&ctx, tcfg.walkableHeight, tcfg.walkableClimb,
                                             *solid, *chf))
        return fail(error, "compact heightfield");
      if (!rcErodeWalkableArea(&ctx, tcfg.walkableRadius, *chf)) return fail(error, "erode");
      std::unique_ptr<rcHeightfieldLayerSet, void (*)(rcHeightfieldLayerSet*)> lset(
          rcAllocHeightfieldLayerSet(), rcFreeHeightfieldLayerSet);
      // Splits floors lying above one another into separate layers and cuts the border off,
      // leaving them tileSize cells wide.
      if (!lset || !rcBuildHeightfieldLayers(&ctx, *chf, tcfg.borderSize, tcfg.walkableHeight,
                                             *lset))
        return fail(error, "layers");
      // Takes no more than the four layers per tile that maxTiles was sized for; further ones are
      // left out.
      for (int i = 0; i < std::min(lset->nlayers, kLayersPerTile); ++i) {
        const rcHeightfieldLayer* layer = &lset->layers[i];
        dtTileCacheLayerHeader header;
        std::memset(&header, 0, sizeof header);
        header.magic = DT_TILECACHE_MAGIC;
        header.version = DT_TILECACHE_VERSION;
        header.tx = tx;
        header.ty = ty;
        header.tlayer = i;
        rcVcopy(header.bmin, layer->bmin);
        rcVcopy(header.bmax, layer->bmax);
        // The header keeps these in single bytes, so tileSize must not exceed 255.
        header.width = static_cast<unsigned char>(layer->width);
        header.height = static_cast<unsigned char>(layer->height);
        header.minx = static_cast<unsigned char>(layer->minx);
        header.maxx = static_cast<unsigned char>(layer->maxx);
        header.miny = static_cast<unsigned char>(layer->miny);
        header.maxy = static_cast<unsigned char>(layer->maxy);
        header.hmin = static_cast<unsigned short>(layer->hmin);
        header.hmax = static_cast<unsigned short>(layer->hmax);
        unsigned char* data = nullptr;
        int size = 0;
        if (dtStatusFailed(dtBuildTileCacheLayer(&comp, &header, layer->heights, layer->areas,
                                                 layer->cons, &data, &size)))
          return fail(error, "tile layer");
        // Detour allocated the buffer, so it is copied and then given back through dtFree, not
        // delete.
        tiles.push_back({std::vector<unsigned char>(data, data + size)});
        dtFree(data);
      }
    }
  }

  std::ofstream nav(navPath, std::ios::binary | std::ios::trunc);
  if (!nav) return fail(error, "cannot write " + navPath);
  ge::NavTileSetHeader header;
  std::memcpy(header.magic, "TEST", 4);
  header.version = 1;
  header.numTiles = static_cast<int32_t>(tiles.size());
  header.meshParams = params;
  header.cacheParams = tcparams;
  // Structs go out as raw memory, so a reader must share their layout and byte order.
  nav.write(reinterpret_cast<const char*>(&header), sizeof header);
  uint32_t ref = 1;
  for (const RecastTile& tile : tiles) {
    ge::NavTileRecordHeader record{ref++, static_cast<int32_t>(tile.data.size())};
    nav.write(reinterpret_cast<const char*>(&record), sizeof record);
    nav.write(reinterpret_cast<const char*>(tile.data.data()),
              static_cast<std::streamsize>(tile.data.size()));
  }
  if (!nav) return fail(error, "short write " + navPath);

  std::ofstream geom(geomPath, std::ios::trunc);
  if (!geom) return fail(error, "cannot write " + geomPath);
  geom << "# off-mesh connections\n";
  char row[256];
  for (const NavBuildLink& l : in.links) {
    // The field order matches what readNavBuildInput parses, so these rows can be read back as
    // input.
    std::snprintf(row, sizeof row, "c %f %f %f  %f %f %f %f %d %d %d\n", l.start[0], l.start[1],
                  l.start[2], l.end[0], l.end[1], l.end[2], l.radius, l.bidirectional ? 1 : 0,
                  l.area, l.flags);
    geom << row;
  }
  if (!geom) return fail(error, "short write " + geomPath);
  return true;
}

// The first word of a line selects its parser; blank lines and unknown kinds are skipped. Rows are
// appended to whatever input already holds. Index ranges are left to buildNavFiles, so triangles
// may precede their vertices.
bool readNavBuildInput(const std::string& path, NavBuildInput* input, std::string* error) {
  std::ifstream file(path);
  if (!file) return fail(error, "cannot read " + path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream row(line);
    std::string kind;
    row >> kind;
    if (kind == "v") {
      float x, y, z;
      if (!(row >> x >> y >> z)) return fail(error, "bad vertex: " + line);
      input->verts.insert(input->verts.end(), {x, y, z});
    } else if (kind == "t") {
      int a, b, c;
      if (!(row >> a >> b >> c)) return fail(error, "bad triangle: " + line);
      input->tris.insert(input->tris.end(), {a, b, c});
    } else if (kind == "c") {
      NavBuildLink l;
      int bidir = 1;
      // All ten fields are required; the member defaults do not fill in a short row. Any nonzero
      // bidir means two-way.
      if (!(row >> l.start[0] >> l.start[1] >> l.start[2] >> l.end[0] >> l.end[1] >> l.end[2] >>
            l.radius >> bidir >> l.area >> l.flags))
        return fail(error, "bad connection: " + line);
      l.bidirectional = bidir != 0;
      input->links.push_back(l);
    }
  }
  return true;
}

}  // namespace zxtools
