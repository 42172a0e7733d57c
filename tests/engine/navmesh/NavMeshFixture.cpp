/*
 * Makes small floors as vertex and triangle lists, builds them into files, and loads a mesh from
 * those files into a scene. The scene stays null until sceneWithMesh() has run, and frames() needs
 * it.
 */
#include "tests/engine/navmesh/NavMeshFixture.h"

#include <gtest/gtest.h>

#include "engine/2d/Scene.h"
#include "engine/navmesh/NavMesh.h"

namespace zxtest {

void addFloorRect(zxtools::NavBuildInput* in, float x0, float z0, float x1, float z1, float y) {
  // Three floats make a vertex, so a second rectangle starts at 12 / 3 = 4 and adds triangles 4 5
  // 6 and 4 6 7.
  const int base = static_cast<int>(in->verts.size() / 3);
  in->verts.insert(in->verts.end(), {x0, y, z0, x0, y, z1, x1, y, z1, x1, y, z0});
  in->tris.insert(in->tris.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

zxtools::NavBuildInput lShapedFloor() {
  zxtools::NavBuildInput in;
  addFloorRect(&in, 0, 0, 14, 6);
  addFloorRect(&in, 14, 0, 20, 20);
  return in;
}

zxtools::NavBuildInput twoPlatformsWithLink() {
  zxtools::NavBuildInput in;
  addFloorRect(&in, 0, 0, 6, 6);
  addFloorRect(&in, 10, 0, 16, 6);
  zxtools::NavBuildLink link;
  // Each end lies one unit inside its platform, across the gap from 6 to 10.
  const float s[3] = {5.0f, 0.0f, 3.0f}, e[3] = {11.0f, 0.0f, 3.0f};
  std::copy(s, s + 3, link.start);
  std::copy(e, e + 3, link.end);
  link.radius = 0.6f;
  in.links.push_back(link);
  return in;
}

void NavMeshTest::TearDown() {
  if (scene) {
    // Undoes sceneWithMesh() in reverse: exit first, while the reference still keeps the scene
    // alive.
    scene->onExit();
    scene->release();
    scene = nullptr;
  }
  SceneGraphTest::TearDown();
}

void NavMeshTest::build(const zxtools::NavBuildInput& in, const std::string& name,
                        std::string* nav, std::string* geom) {
  *nav = dir.file(name + ".nav");
  *geom = dir.file(name + ".geom");
  std::string error;
  ASSERT_TRUE(zxtools::buildNavFiles(in, *nav, *geom, &error)) << error;
}

ge::NavMesh* NavMeshTest::sceneWithMesh(const zxtools::NavBuildInput& in) {
  std::string nav, geom;
  build(in, "floor", &nav, &geom);
  ge::NavMesh* mesh = ge::NavMesh::create(nav, geom);
  // An ASSERT cannot be used here, as it returns no value.
  EXPECT_NE(nullptr, mesh);
  if (mesh == nullptr) return nullptr;
  scene = ge::Scene::create();
  scene->retain();
  scene->setNavMesh(mesh);
  scene->onEnter();
  return mesh;
}

void NavMeshTest::frames(int n, float dt) {
  for (int i = 0; i < n; ++i) scene->stepPhysicsAndNavigation(dt);
}

}  // namespace zxtest
