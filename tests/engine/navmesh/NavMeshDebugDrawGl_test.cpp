#include <gtest/gtest.h>

#include "engine/2d/Camera.h"
#include "engine/2d/Scene.h"
#include "engine/navmesh/NavMesh.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/navmesh/NavMeshFixture.h"

namespace {

class NavMeshDebugDrawGl : public zxtest::DrawGlTest {
 protected:
  zxtest::TempDir dir;
};

// Seen from above: 5 pixels a unit, world (x, z) at pixel (5 x, 5 (19.2 - z)) from the bottom.
TEST_F(NavMeshDebugDrawGl, FilledPolygonsCoverTheFloorOnly) {
  const std::string nav = dir.file("l.nav"), geom = dir.file("l.geom");
  std::string error;
  ASSERT_TRUE(zxtools::buildNavFiles(zxtest::lShapedFloor(), nav, geom, &error)) << error;
  ge::NavMesh* mesh = ge::NavMesh::create(nav, geom);
  ASSERT_NE(nullptr, mesh);
  ge::Scene* scene = makeScene();
  scene->setNavMesh(mesh);
  ge::Camera* top = ge::Camera::createOrthographic(25.6f, 19.2f, 1, 100);
  top->setPosition3D(ge::Vec3(0, 50, 19.2f));
  top->lookAt(ge::Vec3(0, 0, 19.2f), ge::Vec3(0, 0, -1));
  top->setCameraFlag(2);
  scene->addChild(top);
  scene->setNavMeshDebugCamera(top);
  auto lit = [&](float x, float z) {
    const Pixel p = at(static_cast<int>(x * 5), static_cast<int>((19.2f - z) * 5));
    return p.b > 30 && p.r < 40;
  };
  showFrame(scene);
  EXPECT_FALSE(lit(7, 3));  // drawing is off
  mesh->setDebugDrawEnabled(true);
  showFrame(scene);
  EXPECT_TRUE(lit(7, 3));    // arm A
  EXPECT_TRUE(lit(17, 12));  // arm B
  EXPECT_FALSE(lit(5, 14));  // the missing quarter
  EXPECT_FALSE(lit(7, 0.2f));  // eroded by the agent radius along the rim
  EXPECT_FALSE(mesh->getDebugDrawer().primitives().empty());
  // Mesh triangles and outlines, the tile boundaries at width 2 among the lines.
  const auto& widths = mesh->getDebugDrawer().appliedLineWidths();
  EXPECT_FALSE(widths.empty());
}

}  // namespace
