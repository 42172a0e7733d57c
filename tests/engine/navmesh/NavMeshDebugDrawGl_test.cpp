#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "engine/2d/Camera.h"
#include "engine/2d/Scene.h"
#include "engine/navmesh/NavMesh.h"
#include "engine/navmesh/NavMeshDebugDraw.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/navmesh/NavMeshFixture.h"

namespace {

class NavMeshDebugDrawGl : public zxtest::DrawGlTest {
 protected:
  // The camera of the tests: seen from above, 5 pixels a unit.
  ge::Camera* topCamera(ge::Scene* scene) {
    ge::Camera* top = ge::Camera::createOrthographic(25.6f, 19.2f, 1, 100);
    top->setPosition3D(ge::Vec3(0, 50, 19.2f));
    top->lookAt(ge::Vec3(0, 0, 19.2f), ge::Vec3(0, 0, -1));
    top->setCameraFlag(2);
    scene->addChild(top);
    return top;
  }
  Pixel floorAt(float x, float z) const {
    return at(static_cast<int>(x * 5), static_cast<int>((19.2f - z) * 5));
  }
  zxtest::TempDir dir;
};

// A node that queues a drawer of its own; its primitives are given by the test.
class DrawerNode : public ge::Node {
 public:
  static DrawerNode* create() {
    auto* node = new DrawerNode();
    node->init();
    node->autorelease();
    return node;
  }
  void draw(ge::Renderer* renderer, const ge::Mat4&, uint32_t) override { drawer.draw(renderer); }
  // One triangle over most of the floor at height y, in both windings (culling keeps one).
  void triangle(float y, unsigned int colour) {
    const float corners[3][2] = {{0, 0}, {20, 0}, {0, 18}};
    drawer.begin(DU_DRAW_TRIS);
    for (int i : {0, 1, 2, 0, 2, 1}) drawer.vertex(corners[i][0], y, corners[i][1], colour);
    drawer.end();
  }
  ge::NavMeshDebugDraw drawer;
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
  scene->setNavMeshDebugCamera(topCamera(scene));
  auto lit = [&](float x, float z) {
    const Pixel p = floorAt(x, z);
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

// Each primitive's depth write reaches GL: a near red triangle drawn without depth writes
// does not hide a far blue one drawn after it; with depth writes it does. The drawer
// sets its state through the engine's cache, so after the frame the cache and GL agree.
TEST_F(NavMeshDebugDrawGl, EachPrimitiveDrawsWithItsOwnDepthWrite) {
  for (bool nearWrites : {false, true}) {
    SCOPED_TRACE(nearWrites ? "near one writes depth" : "near one does not write depth");
    ge::Scene* scene = makeScene();
    topCamera(scene);
    DrawerNode* node = DrawerNode::create();
    node->addCameraMask(2);
    node->removeCameraMask(1);  // the top camera only
    scene->addChild(node);
    node->drawer.depthMask(nearWrites);
    node->triangle(10, duRGBA(255, 0, 0, 255));
    node->drawer.depthMask(true);
    node->triangle(0, duRGBA(0, 0, 255, 255));
    showFrame(scene);
    const Pixel p = floorAt(5, 7);
    if (nearWrites) {
      EXPECT_GT(p.r, 200);
      EXPECT_LT(p.b, 50);
    } else {
      EXPECT_LT(p.r, 50);
      EXPECT_GT(p.b, 200);
    }
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(ge::GL::isDepthWriteEnabled(), mask == GL_TRUE);
    EXPECT_EQ(ge::GL::isDepthTestEnabled(), glIsEnabled(GL_DEPTH_TEST) == GL_TRUE);
    EXPECT_EQ(ge::GL::isCullFaceEnabled(), glIsEnabled(GL_CULL_FACE) == GL_TRUE);
  }
}

// A line primitive is drawn at its own width: seen from above, a line along x covers as
// many pixel rows as its width, and one of width 1 a single row.
TEST_F(NavMeshDebugDrawGl, LinesAreDrawnAtTheirPrimitivesWidth) {
  GLfloat range[2] = {0, 0};
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
  if (range[1] < 9.0f) GTEST_SKIP() << "wide lines not offered";
  auto rowsCovered = [&](float width) {
    ge::Scene* scene = makeScene();
    topCamera(scene);
    DrawerNode* node = DrawerNode::create();
    node->addCameraMask(2);
    node->removeCameraMask(1);
    scene->addChild(node);
    node->drawer.begin(DU_DRAW_LINES, width);
    node->drawer.vertex(1, 0, 7, duRGBA(0, 255, 0, 255));
    node->drawer.vertex(20, 0, 7, duRGBA(0, 255, 0, 255));
    node->drawer.end();
    showFrame(scene);
    int rows = 0;
    for (int y = 0; y < 96; ++y) {
      const Pixel p = at(50, y);
      if (p.g > 200 && p.r < 50) ++rows;
    }
    return rows;
  };
  const int thin = rowsCovered(1.0f);
  const int wide = rowsCovered(9.0f);
  EXPECT_GE(thin, 1);
  EXPECT_LE(thin, 2);
  EXPECT_GE(wide, 8);
  EXPECT_LE(wide, 10);
}

// The drawer binds its own state block for each primitive: states it leaves alone go back
// to the engine defaults, and what it sets stays for the commands after it.
TEST_F(NavMeshDebugDrawGl, PrimitivesBindTheDrawersStateBlockAndLeaveIt) {
  ge::NavMeshDebugDraw drawer;
  drawer.begin(DU_DRAW_LINES, 1.0f);
  drawer.vertex(0, 0, 0, duRGBA(0, 255, 0, 255));
  drawer.vertex(1, 0, 0, duRGBA(0, 255, 0, 255));
  drawer.end();
  GLint frontFace = 0, depthFunc = 0;
  GLboolean cullAfter = GL_FALSE;
  ge::CustomCommand probe;  // a 2D command, drawn after the transparent 3D ones
  probe.init(0.0f);
  probe.func = [&] { cullAfter = glIsEnabled(GL_CULL_FACE); };
  ge::GL::setFrontFace(GL_CW);
  ge::GL::setDepthFunc(GL_GREATER);
  drawer.draw(renderer);
  renderer->addCommand(&probe);
  renderer->render();
  glGetIntegerv(GL_FRONT_FACE, &frontFace);
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  EXPECT_EQ(GL_CCW, frontFace);
  EXPECT_EQ(GL_LESS, depthFunc);
  EXPECT_EQ(GL_TRUE, cullAfter);
  ge::GL::setCullFace(false);
}

// Vertices go up only when some were added since the last upload: a cleared frame keeps the
// buffer as it was.
TEST_F(NavMeshDebugDrawGl, ClearedFrameDoesNotUploadAgain) {
  ge::NavMeshDebugDraw drawer;
  drawer.begin(DU_DRAW_TRIS);
  for (int i = 0; i < 3; ++i) drawer.vertex(float(i), 0, 0, duRGBA(255, 0, 0, 255));
  drawer.end();
  auto drawnBufferSize = [&] {
    drawer.draw(renderer);
    renderer->render();
    GLint buffer = 0, size = -1;
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer != 0 ? size : -1;
  };
  EXPECT_EQ(3 * 32, drawnBufferSize());
  drawer.clear();
  EXPECT_EQ(3 * 32, drawnBufferSize());
}

}  // namespace
