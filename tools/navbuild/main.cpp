// zx_navbuild FLOORS NAVFILE GEOMFILE: builds a tile-cache navigation file and its geometry
// file of off-mesh connections from floors given as triangles.
#include <cstdio>
#include <string>

#include "tools/navbuild/NavBuild.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FLOORS NAVFILE GEOMFILE\n", argv[0]);
    return 2;
  }
  zxtools::NavBuildInput input;
  std::string error;
  if (!zxtools::readNavBuildInput(argv[1], &input, &error) ||
      !zxtools::buildNavFiles(input, argv[2], argv[3], &error)) {
    std::fprintf(stderr, "zx_navbuild: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
