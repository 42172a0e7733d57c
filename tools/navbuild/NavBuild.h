#pragma once
#include <string>
#include <vector>

namespace zxtools {

/// One off-mesh connection of the geometry file.
struct NavBuildLink {
  float start[3];
  float end[3];
  float radius = 0.5f;
  bool bidirectional = true;
  int area = 0;
  int flags = 1;
};

/// Floors as triangles (world units, y up) and the build settings.
struct NavBuildInput {
  std::vector<float> verts;  // x, y, z per vertex
  std::vector<int> tris;     // three vertex indices per triangle, counter-clockwise from above
  std::vector<NavBuildLink> links;
  float cellSize = 0.3f;
  float cellHeight = 0.2f;
  float agentHeight = 2.0f;
  float agentRadius = 0.6f;
  float agentClimb = 0.9f;
  float agentMaxSlope = 45.0f;
  int tileSize = 48;  // cells
  int maxObstacles = 128;
};

/// Rasterises the floors into tile-cache layers (FastLZ-compressed), writes the
/// navigation file and the geometry file of connections. False, with a reason, when
/// the input is empty or a step fails.
bool buildNavFiles(const NavBuildInput& input, const std::string& navPath,
                   const std::string& geomPath, std::string* error);

/// Reads "v x y z", "t a b c" (0-based) and "c ..." (a connection row as the geometry file
/// holds it) lines.
bool readNavBuildInput(const std::string& path, NavBuildInput* input, std::string* error);

}  // namespace zxtools
