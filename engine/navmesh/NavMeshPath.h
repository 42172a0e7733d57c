#pragma once

#include <DetourNavMesh.h>

class dtNavMeshQuery;

namespace ge {

// The steps of NavMesh::findPath: steering at straight-path corners and keeping the
// polygon corridor in step with a walk along the surface.

/// Whether b is within horizontal distance r and vertical distance h of a.
bool inRange(const float* a, const float* b, float r, float h);

/// The first of at most three straight-path points from startPos along path that is an
/// off-mesh connection or not within minTargetDist of startPos; steerPos gets startPos's
/// height. outPoints (9 floats) and outPointCount, when given, receive the straight path.
/// @return false when there is no such point.
bool getSteerTarget(dtNavMeshQuery* navQuery, const float* startPos, const float* endPos,
                    float minTargetDist, const dtPolyRef* path, int pathSize, float* steerPos,
                    unsigned char& steerPosFlag, dtPolyRef& steerPosRef,
                    float* outPoints = nullptr, int* outPointCount = nullptr);

/// Replaces the corridor's front up to its furthest polygon that was visited with the
/// visited polygons (last visited first), within maxPath. @return the new length.
int fixupCorridor(dtPolyRef* path, int npath, int maxPath, const dtPolyRef* visited,
                  int nvisited);

/// Drops the polygons between the first one and a later one (within six) that is its
/// neighbour. @return the new length.
int fixupShortcuts(dtPolyRef* path, int npath, dtNavMeshQuery* navQuery);

}  // namespace ge
