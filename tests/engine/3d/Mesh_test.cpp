/*
 * Draws small meshes through the GL renderer and checks both the commands they leave behind and
 * the pixels that reach the target. A test builds its quads, clears the target to blue, calls draw
 * to fill and queue each mesh's command, and then render to execute the queue. Only after render
 * does the centre pixel mean anything: leftover blue shows that nothing covered it. Meshes come
 * from create under the autorelease pool, so a test that drains the pool itself must hold its own
 * reference.
 */
#include "engine/3d/Mesh.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/3d/MeshVertexData.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Material.h"
#include "engine/renderer/Renderer.h"
#include "tests/engine/renderer/DrawFixture.h"
#include "tests/support/GLTestContext.h"

namespace {

using ge::Mesh;

class MeshGl : public zxtest::DrawGl {
 protected:
  // The pool is drained before the base teardown, so that pooled meshes are released while the
  // fixture is still set up.
  void TearDown() override {
    zxtest::drainPool();
    DrawGl::TearDown();
  }

  // A quad over the whole target at clip depth z, drawn with the plain 3D program.
  Mesh* quad(float z) {
    // Corners run bottom left, bottom right, top left, top right. Triangles 0 1 2 and 3 2 1 share
    // the diagonal and both wind counter-clockwise. The two empty lists mean no normals and no
    // texture coordinates.
    Mesh* mesh = Mesh::create({-1, -1, z, 1, -1, z, -1, 1, z, 1, 1, z}, {}, {}, {0, 1, 2, 3, 2, 1});
    if (mesh == nullptr) return nullptr;
    // Each quad gets a new state around the looked-up program, so two quads share the program but
    // not the state object.
    mesh->setGLProgramState(ge::GLProgramState::create(
        ge::GLProgramState::getOrCreateWithGLProgramName("Shader3DPosition")->getGLProgram()));
    return mesh;
  }

  std::vector<uint8_t> centre() { return zxtest::readPixelsRGBA(kSize / 2, kSize / 2, 1, 1); }
};

TEST_F(MeshGl, SeeThroughMeshBlendsOverAnOpaqueOne) {
  Mesh* opaque = quad(0.0f);
  // Clip depth -0.5 lies in front of 0, so the opaque quad does not hide this one.
  Mesh* glass = quad(-0.5f);
  ASSERT_TRUE(opaque && glass);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const ge::Mat4 identity;
  opaque->draw(renderer_, 0, identity, 0, ~0u, ge::Vec4(1, 0, 0, 1), false);
  glass->draw(renderer_, 5, identity, 0, ~0u, ge::Vec4(0, 1, 0, 0.5f), false);

  const ge::MeshCommand& solid = opaque->getMeshCommand();
  EXPECT_FLOAT_EQ(0, solid.getGlobalOrder());
  EXPECT_TRUE(solid.is3D());
  EXPECT_FALSE(solid.isTransparent());
  EXPECT_FALSE(solid.isSkipBatching());
  const ge::MeshCommand& clear = glass->getMeshCommand();
  // The 5 passed to draw is not kept: the 3D command still reports global order 0.
  EXPECT_FLOAT_EQ(0, clear.getGlobalOrder());
  EXPECT_TRUE(clear.isTransparent());
  EXPECT_TRUE(clear.isSkipBatching());
  EXPECT_TRUE(clear.is3D());
  renderer_->render();

  const std::vector<uint8_t> px = centre();
  // Half-alpha green over red leaves half of each, 0.5 * 255 = 127.5. Blue is gone because the red
  // quad covered the clear colour first.
  EXPECT_NEAR(128, px[0], 3);
  EXPECT_NEAR(128, px[1], 3);
  EXPECT_NEAR(0, px[2], 3);
}

TEST_F(MeshGl, BatchedMeshesKeepTheirOwnBlend) {
  // Two parts on one vertex list and one program state, blends apart: one batch id, and
  // each still draws with its own blend.
  Mesh* below = quad(0.0f);
  ASSERT_NE(nullptr, below);
  // Sharing the index data, and the program state below, is what gives both commands the same
  // material ID.
  Mesh* above = Mesh::create("", below->getMeshIndexData());
  above->setGLProgramState(below->getGLProgramState());
  below->setBlendFunc({GL_ONE, GL_ZERO});
  above->setBlendFunc({GL_ONE, GL_ONE});
  below->setForce2DQueue(true);
  above->setForce2DQueue(true);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const ge::Vec4 halfRed(0.5f, 0, 0, 1);
  below->draw(renderer_, 0, ge::Mat4(), 0, ~0u, halfRed, false);
  above->draw(renderer_, 0, ge::Mat4(), 0, ~0u, halfRed, false);
  EXPECT_EQ(below->getMeshCommand().getMaterialID(), above->getMeshCommand().getMaterialID());
  EXPECT_FALSE(above->getMeshCommand().is3D());
  renderer_->render();
  const std::vector<uint8_t> px = centre();
  EXPECT_NEAR(255, px[0], 3);  // half red replaced the blue, then half red added
  EXPECT_NEAR(0, px[2], 3);

  // A material set from outside takes the mesh's blend, also an unchanged one.
  ge::Material* outside = ge::Material::createWithGLStateProgram(below->getGLProgramState());
  // This starting blend differs from the mesh's, while the later setBlendFunc repeats the value
  // the mesh already has. Skipping that call as unchanged could leave the material's blend stale.
  outside->getStateBlock()->setBlendFunc(GL_ZERO, GL_ZERO);
  below->setMaterial(outside);
  below->setBlendFunc({GL_ONE, GL_ZERO});
  EXPECT_EQ(unsigned(GL_ONE), outside->getStateBlock()->getBlendSrc());
  EXPECT_EQ(unsigned(GL_ZERO), outside->getStateBlock()->getBlendDst());
}

TEST_F(MeshGl, MeshFromArraysDrawsAfterThePoolDrains) {
  // The vertex list made for the arrays has no other owner than the mesh.
  Mesh* mesh = quad(0.0f);
  ASSERT_NE(nullptr, mesh);
  // This reference keeps the mesh alive through the drain, and the release at the end balances it.
  mesh->retain();
  zxtest::drainPool();
  ASSERT_NE(nullptr, mesh->getMeshIndexData()->getMeshVertexData());
  EXPECT_EQ(1, mesh->getMeshIndexData()->getMeshVertexData()->getMeshIndexDataCount());
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  mesh->draw(renderer_, 0, ge::Mat4(), 0, ~0u, ge::Vec4(1, 0, 0, 1), false);
  renderer_->render();
  const std::vector<uint8_t> px = centre();
  EXPECT_EQ(255, px[0]);
  EXPECT_EQ(0, px[2]);
  mesh->release();
}

TEST_F(MeshGl, InvisibleMeshQueuesNothingAndReportsTheChange) {
  Mesh* mesh = quad(0.0f);
  ASSERT_NE(nullptr, mesh);
  int changes = 0;
  mesh->setVisibleChanged([&] { ++changes; });
  mesh->setVisible(false);
  mesh->setVisible(false);
  // The second call sets the value already held, so it reports nothing.
  EXPECT_EQ(1, changes);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  mesh->draw(renderer_, 0, ge::Mat4(), 0, ~0u, ge::Vec4(1, 0, 0, 1), false);
  renderer_->render();
  EXPECT_EQ(255, centre()[2]);
}

TEST_F(MeshGl, ArraysInterleaveIntoTheLayoutAndNullTexturesShareTheDummy) {
  Mesh* mesh = Mesh::create({0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {0, 0, 1, 1, 0, 1}, {0, 1, 2});
  ASSERT_NE(nullptr, mesh);
  // Three position floats and two texture coordinate floats make 5 * 4 = 20 bytes.
  EXPECT_EQ(20, mesh->getVertexSizeInBytes());
  ASSERT_EQ(2, mesh->getMeshVertexAttribCount());
  EXPECT_EQ(ge::GLProgram::VERTEX_ATTRIB_TEX_COORD, mesh->getMeshVertexAttribute(1).vertexAttrib);
  EXPECT_FALSE(mesh->hasVertexAttrib(ge::GLProgram::VERTEX_ATTRIB_NORMAL));
  EXPECT_FLOAT_EQ(1, mesh->getAABB()._max.y);
  EXPECT_EQ(3, mesh->getIndexCount());
  // Short normal arrays are refused rather than read past their end.
  EXPECT_EQ(nullptr, Mesh::create({0, 0, 0, 1, 0, 0}, {0, 0, 1}, {}, {0, 1, 0}));

  mesh->setTexture(static_cast<ge::Texture2D*>(nullptr));
  ge::Texture2D* dummy = mesh->getTexture();
  ASSERT_NE(nullptr, dummy);
  Mesh* other = quad(0);
  other->setTexture(static_cast<ge::Texture2D*>(nullptr));
  EXPECT_EQ(dummy, other->getTexture());
}

}  // namespace
