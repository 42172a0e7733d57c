/*
 * Helps a path search walk over the navigation mesh polygon by polygon. getSteerTarget picks the
 * next corner to head for, with inRange deciding which corners are already reached. After a step
 * along the surface, fixupCorridor merges the polygons actually visited into the corridor, and
 * fixupShortcuts then cuts out detours at its front. Both fixups edit the caller's array in place
 * and return its new length, which the caller must use from then on.
 */
#include "engine/navmesh/NavMeshPath.h"

#include <DetourCommon.h>
#include <DetourNavMeshQuery.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ge {

bool inRange(const float* a, const float* b, float r, float h) {
  const float dx = b[0] - a[0];
  const float dy = b[1] - a[1];
  const float dz = b[2] - a[2];
  // Both limits are exclusive, so a point exactly r away is out of range.
  return (dx * dx + dz * dz) < r * r && std::fabs(dy) < h;
}

int fixupCorridor(dtPolyRef* path, int npath, int maxPath, const dtPolyRef* visited,
                  int nvisited) {
  int furthestPath = -1, furthestVisited = -1;
  // Searches both lists from the back, so the match is the furthest corridor polygon that the walk
  // touched. Without a match the corridor stays as it is.
  for (int i = npath - 1; i >= 0; --i) {
    bool found = false;
    for (int j = nvisited - 1; j >= 0; --j) {
      if (path[i] == visited[j]) {
        furthestPath = i;
        furthestVisited = j;
        found = true;
      }
    }
    if (found) break;
  }
  if (furthestPath == -1 || furthestVisited == -1) return npath;
  // Corridor 1 2 3 4 with visited 1 7 matches polygon 1, so req = 2 and orig = 1: the tail 2 3 4
  // moves to index 2 and the front becomes 7 1, giving 7 1 2 3 4.
  const int req = nvisited - furthestVisited;
  const int orig = std::min(furthestPath + 1, npath);
  int size = std::max(0, npath - orig);
  // When the result would exceed maxPath, polygons at the goal end are dropped.
  if (req + size > maxPath) size = maxPath - req;
  if (size > 0) std::memmove(path + req, path + orig, static_cast<size_t>(size) * sizeof(dtPolyRef));
  for (int i = 0; i < req; ++i) path[i] = visited[(nvisited - 1) - i];
  return req + size;
}

int fixupShortcuts(dtPolyRef* path, int npath, dtNavMeshQuery* navQuery) {
  if (npath < 3) return npath;
  constexpr int kMaxNeis = 16;
  dtPolyRef neis[kMaxNeis];
  int nneis = 0;
  const dtMeshTile* tile = nullptr;
  const dtPoly* poly = nullptr;
  if (dtStatusFailed(navQuery->getAttachedNavMesh()->getTileAndPolyByRef(path[0], &tile, &poly)))
    return npath;
  for (unsigned int k = poly->firstLink; k != DT_NULL_LINK; k = tile->links[k].next) {
    const dtLink* link = &tile->links[k];
    if (link->ref != 0 && nneis < kMaxNeis) neis[nneis++] = link->ref;
  }
  constexpr int kMaxLookAhead = 6;
  int cut = 0;
  // Tries the furthest candidate first to cut as much as possible. Index 1 is left out because it
  // already follows the first polygon. With corridor 1 2 3 4 and 3 a neighbour of 1, cut is 2 and
  // the result is 1 3 4.
  for (int i = std::min(kMaxLookAhead, npath) - 1; i > 1 && cut == 0; --i) {
    for (int j = 0; j < nneis; ++j) {
      if (path[i] == neis[j]) {
        cut = i;
        break;
      }
    }
  }
  if (cut > 1) {
    const int offset = cut - 1;
    npath -= offset;
    for (int i = 1; i < npath; ++i) path[i] = path[i + offset];
  }
  return npath;
}

bool getSteerTarget(dtNavMeshQuery* navQuery, const float* startPos, const float* endPos,
                    float minTargetDist, const dtPolyRef* path, int pathSize, float* steerPos,
                    unsigned char& steerPosFlag, dtPolyRef& steerPosRef, float* outPoints,
                    int* outPointCount) {
  constexpr int kMaxSteerPoints = 3;
  float steerPath[kMaxSteerPoints * 3];
  unsigned char steerPathFlags[kMaxSteerPoints];
  dtPolyRef steerPathPolys[kMaxSteerPoints];
  int nsteerPath = 0;
  navQuery->findStraightPath(startPos, endPos, path, pathSize, steerPath, steerPathFlags,
                             steerPathPolys, &nsteerPath, kMaxSteerPoints);
  if (nsteerPath == 0) return false;
  if (outPoints != nullptr && outPointCount != nullptr) {
    *outPointCount = nsteerPath;
    std::memcpy(outPoints, steerPath, sizeof(float) * 3 * static_cast<size_t>(nsteerPath));
  }
  int ns = 0;
  while (ns < nsteerPath) {
    // Off-mesh connections stop the search even when close, since they must be crossed and not
    // skipped. The height limit of 1000 makes the test practically horizontal.
    if ((steerPathFlags[ns] & DT_STRAIGHTPATH_OFFMESH_CONNECTION) ||
        !inRange(&steerPath[ns * 3], startPos, minTargetDist, 1000.0f))
      break;
    ns++;
  }
  if (ns >= nsteerPath) return false;
  dtVcopy(steerPos, &steerPath[ns * 3]);
  steerPos[1] = startPos[1];
  steerPosFlag = steerPathFlags[ns];
  steerPosRef = steerPathPolys[ns];
  return true;
}

}  // namespace ge
