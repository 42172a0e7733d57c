/*
 * Checks the physics debug drawer against a real GL context, from its vertex buffer up to the
 * pixels on screen. The first test counts buffered vertices and capacity, the second reads back
 * the attribute state set by the constructor when vertex array objects are unavailable, and the
 * last draws a physics world and samples the frame. Physics is connected after the GL fixture is
 * up and disconnected after that fixture has been torn down.
 */
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "engine/2d/Scene.h"
#include "engine/physics/Physics3DDebugDrawer.h"
#include "engine/physics/Physics3DObject.h"
#include "engine/physics/Physics3DShape.h"
#include "engine/physics/Physics3DWorld.h"
#include "engine/physics/PhysicsLink.h"
#include "engine/platform/Configuration.h"
#include "engine/renderer/GLStateCache.h"
#include "tests/engine/2d/DrawGlFixture.h"

namespace {

using ge::Physics3DDebugDrawer;

class Physics3DDebugDrawGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    DrawGlTest::SetUp();
    ge::connectPhysics();
  }
  void TearDown() override {
    DrawGlTest::TearDown();
    ge::disconnectPhysics();
  }
  // Looks at a 3 by 3 block, because a rasterised line may land one pixel to either side of its
  // exact coordinate.
  bool litNear(int x, int y) const {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const Pixel p = at(x + dx, y + dy);
        if (p.r + p.g + p.b > 150) return true;
      }
    return false;
  }
  // Tests a single pixel. Sums from 30 to 150 count as neither dark nor lit, so a faint pixel
  // fails both checks.
  bool dark(int x, int y) const {
    const Pixel p = at(x, y);
    return p.r + p.g + p.b < 30;
  }
};

TEST_F(Physics3DDebugDrawGl, NewDrawerAndItsGrowth) {
  Physics3DDebugDrawer drawer;
  EXPECT_EQ(512, drawer.getBufferCapacity());
  EXPECT_EQ(0, drawer.getBufferCount());
  EXPECT_EQ(6145, drawer.getDebugMode());
  // Each line adds two vertices: 257 lines make 514, two more than the 512 available, and the
  // capacity doubles.
  for (int i = 0; i < 257; ++i) drawer.drawLine(btVector3(0, 0, 0), btVector3(1, 0, 0), btVector3(1, 0, 0));
  EXPECT_EQ(1024, drawer.getBufferCapacity());
  EXPECT_EQ(514, drawer.getBufferCount());
  // The colour passed in has three components; the drawer fills in an alpha of 1.
  EXPECT_FLOAT_EQ(1.0f, drawer.getBuffer()[0].a);
  EXPECT_FLOAT_EQ(1.0f, drawer.getBuffer()[1].a);
  EXPECT_FLOAT_EQ(1.0f, drawer.getBuffer()[1].r);
  drawer.clear();
  // clear empties the count but keeps the capacity. 600 vertices fit into 1024; the next 600 bring
  // the total to 1200 and force another doubling.
  for (int i = 0; i < 300; ++i) drawer.drawLine(btVector3(0, 0, 0), btVector3(1, 0, 0), btVector3(0, 1, 0));
  EXPECT_EQ(1024, drawer.getBufferCapacity());
  for (int i = 0; i < 300; ++i) drawer.drawLine(btVector3(0, 0, 0), btVector3(1, 0, 0), btVector3(0, 1, 0));
  EXPECT_EQ(2048, drawer.getBufferCapacity());
  drawer.clear();
  drawer.drawContactPoint(btVector3(1, 2, 3), btVector3(0, 1, 0), 2.0f, 0, btVector3(0, 0, 1));
  ASSERT_EQ(2, drawer.getBufferCount());
  // The contact is drawn as a line from the point along the normal for the given distance: y runs
  // from 2 to 2 + 1 x 2 = 4.
  EXPECT_FLOAT_EQ(4.0f, drawer.getBuffer()[1].y);
  EXPECT_FLOAT_EQ(1.0f, drawer.getBuffer()[1].b);
  drawer.setDebugMode(0x7);
  EXPECT_EQ(0x7, drawer.getDebugMode());
}

TEST_F(Physics3DDebugDrawGl, WithoutVertexArrayObjectsConstructionSetsUpBothArrays) {
  ge::Configuration::GPUInfo noVAO;
  noVAO.extensions = "GL_ARB_texture_non_power_of_two";
  ge::Configuration::getInstance()->gatherGPUInfo(noVAO);
  ASSERT_FALSE(ge::Configuration::getInstance()->supportsShareableVAO());
  // Switches all attributes off first, so that whatever is found enabled below was enabled by the
  // constructor.
  ge::GL::enableVertexAttribs(0);
  {
    Physics3DDebugDrawer drawer;
    struct Row {
      GLuint index;
      GLint size;
      uintptr_t offset;
    };
    // Attribute 0 has three components at byte 0 and attribute 1 has four at byte 16, within a
    // vertex of 32 bytes.
    for (const Row& row : {Row{0, 3, 0}, Row{1, 4, 16}}) {
      GLint enabled = 0, size = 0, stride = 0, buffer = 0;
      void* pointer = nullptr;
      glGetVertexAttribiv(row.index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
      glGetVertexAttribiv(row.index, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
      glGetVertexAttribiv(row.index, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
      glGetVertexAttribiv(row.index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
      glGetVertexAttribPointerv(row.index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
      EXPECT_EQ(1, enabled) << row.index;
      EXPECT_EQ(row.size, size) << row.index;
      EXPECT_EQ(32, stride) << row.index;
      EXPECT_NE(0, buffer) << row.index;
      EXPECT_EQ(row.offset, reinterpret_cast<uintptr_t>(pointer)) << row.index;
    }
    EXPECT_EQ(3u, ge::GL::TEST_vertexAttribFlags());  // the cache knows both are on
  }
  // Undoes the changes to shared state, the enabled attributes and the replaced GPU info, so later
  // tests see the real driver again.
  ge::GL::enableVertexAttribs(0);
  ge::Configuration::getInstance()->gatherGPUInfo();
}

TEST_F(Physics3DDebugDrawGl, BoxIsDrawnAsItsWireEdges) {
  ge::Scene* scene = ge::Scene::createWithPhysics();
  ASSERT_NE(nullptr, scene);
  ge::Physics3DWorld* world = ge::Physics3DWorld::ofScene(scene);
  ASSERT_NE(nullptr, world);
  world->setDebugDrawEnable(true);
  ge::Physics3DRigidBodyDes des;
  des.shape = ge::Physics3DShape::createBox(ge::Vec3(40, 40, 40));
  // The box is 40 wide and centred on (64, 48), so its edges lie 20 away: x at 44 and 84, y at 28
  // and 68.
  ge::Mat4::createTranslation(64, 48, 0, &des.originalTransform);
  world->addPhysics3DObject(ge::Physics3DRigidBody::create(&des));
  showFrame(scene);
  EXPECT_TRUE(litNear(64, 28));  // bottom edge
  EXPECT_TRUE(litNear(64, 68));  // top edge
  EXPECT_TRUE(litNear(44, 48));  // left edge
  EXPECT_TRUE(litNear(84, 48));  // right edge
  EXPECT_TRUE(dark(64, 48));     // a wireframe: the face is empty
  EXPECT_TRUE(dark(20, 48));
  EXPECT_TRUE(dark(100, 80));
  EXPECT_EQ(24, world->getDebugDrawer()->getBufferCount());  // 12 edges

  world->setDebugDrawEnable(false);
  showFrame(scene);
  EXPECT_TRUE(dark(64, 28));
}

}  // namespace
