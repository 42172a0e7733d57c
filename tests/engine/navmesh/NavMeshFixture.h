#pragma once
#include <string>
#include <vector>

#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/support/TempDir.h"
#include "tools/navbuild/NavBuild.h"

namespace ge {
class NavMesh;
class Scene;
}  // namespace ge

namespace zxtest {

/// A floor rectangle [x0, x1] x [z0, z1] at height y as two upward-facing triangles.
void addFloorRect(zxtools::NavBuildInput* in, float x0, float z0, float x1, float z1,
                  float y = 0.0f);
/// The L-shaped test floor: arm A [0, 14] x [0, 6], arm B [14, 20] x [0, 20].
zxtools::NavBuildInput lShapedFloor();
/// Two platforms [0, 6] x [0, 6] and [10, 16] x [0, 6] joined by one connection.
zxtools::NavBuildInput twoPlatformsWithLink();

/// Builds navigation files in a temporary folder and loads meshes from them.
class NavMeshTest : public SceneGraphTest {
 protected:
  void TearDown() override;
  /// Builds input into name.nav / name.geom; the paths are returned.
  void build(const zxtools::NavBuildInput& in, const std::string& name, std::string* nav,
             std::string* geom);
  /// A scene holding a mesh of input (the scene is entered and retained).
  ge::NavMesh* sceneWithMesh(const zxtools::NavBuildInput& in);
  void frames(int n, float dt);

  TempDir dir;
  ge::Scene* scene = nullptr;
};

}  // namespace zxtest
