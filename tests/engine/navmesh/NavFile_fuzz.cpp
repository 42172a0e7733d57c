// libFuzzer target: arbitrary bytes loaded as a navigation file (first byte even) or as a
// geometry file (first byte odd) beside a sound partner file, then one path query and one
// update on whatever loaded.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/navmesh/NavMesh.h"
#include "tools/navbuild/NavBuild.h"

namespace {

std::string g_navFuzzDir;

bool writeAllNav(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/zx-navfile-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) abort();
  g_navFuzzDir = folder;
  zxtools::NavBuildInput in;
  const float verts[] = {0, 0, 0, 0, 0, 6, 14, 0, 6, 14, 0, 0};
  in.verts.assign(verts, verts + 12);
  in.tris = {0, 1, 2, 0, 2, 3};
  std::string error;
  if (!zxtools::buildNavFiles(in, g_navFuzzDir + "/good.nav", g_navFuzzDir + "/good.geom",
                              &error))
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool geometry = data[0] & 1;
  const std::string path = g_navFuzzDir + "/input";
  if (!writeAllNav(path, data + 1, size - 1)) abort();
  ge::NavMesh* mesh = geometry ? ge::NavMesh::create(g_navFuzzDir + "/good.nav", path)
                               : ge::NavMesh::create(path, g_navFuzzDir + "/good.geom");
  if (mesh) {
    std::vector<ge::Vec3> points;
    mesh->findPath(ge::Vec3(1, 0, 3), ge::Vec3(13, 0, 3), points);
    mesh->update(1.0f / 60.0f);
  }
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  return 0;
}
