// The 3D draw node's GL objects: each buffer's vertex-array object (where the driver shares
// them) keeps drawing after the buffer has grown, and the node deletes what it made.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "engine/2d/Scene.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/FileUtils.h"
#include "public/imageSDK/viewer/rzDrawNode.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;
using ge::Vec3;

// Fixture with one render window whose camera sits on the z axis at -1000 and looks at the origin,
// so shapes drawn in the plane z = 0 face it and can be checked by reading back single pixels.
class rzDrawNodeGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    zxtest::DrawGlTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    ge::FileUtils::getInstance()->addSearchPath(rztest::resourceRoot(), true);
    KyUI::setMainScheduler(director->getScheduler());
    scene = makeScene();
    window = rzRenderWindowBase::create();
    window->setContentSize(ge::Size(kW, kH));
    window->setCameraPosition(Vec3(0, 0, -1000));
    window->setCameraLookAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
    scene->addChild(window);
  }
  void TearDown() override {
    KyUI::setMainScheduler(nullptr);
    zxtest::DrawGlTest::TearDown();
    KyUI::KyNotificationCenter::destroyInstance();
  }
  // Reads the pixel that a world point projects to; the screen coordinates are truncated to whole
  // pixels, so probe points should lie well inside a shape or on a line.
  Pixel atWorld(const Vec3& p) const {
    const ge::Vec2 s = window->worldToScreenPoint(p);
    return at(static_cast<int>(s.x), static_cast<int>(s.y));
  }
  ge::Scene* scene = nullptr;
  rzRenderWindowBase* window = nullptr;
};

TEST_F(rzDrawNodeGl, VertexArraysDrawGrownBuffersAndGoWithTheNode) {
  const bool shareable = ge::Configuration::getInstance()->supportsShareableVAO();
  rzDrawNode* node = rzDrawNode::create();
  // The test's own reference keeps the node usable after removeActorNode; the release near the end
  // balances it.
  node->retain();
  window->addActorNode(node);
  node->drawTriangle(Vec3(-40, 30, 0), Vec3(-20, 30, 0), Vec3(-30, 45, 0), ge::Color4F::BLUE);
  node->drawPoint(Vec3(20, 20, 0), ge::Color4F::YELLOW, 10);
  node->drawLine(Vec3(-40, -20, 0), Vec3(40, -20, 0), ge::Color4F::RED);
  showFrame(scene);
  // Slots 0 to 2 hold the buffers and slots 3 to 5 the vertex arrays, so buffer i pairs with
  // vertex array 3 + i.
  unsigned names[6];
  node->TEST_glObjects(names);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(glIsBuffer(names[i])) << i;
    if (shareable) EXPECT_TRUE(glIsVertexArray(names[3 + i])) << i;
    else EXPECT_EQ(0u, names[3 + i]) << i;
  }
  EXPECT_EQ(255, atWorld(Vec3(0, -20, 0)).r);
  // At y = 35 the triangle spans x from about -36.7 to -23.3, so x = -30 is well inside.
  EXPECT_EQ(255, atWorld(Vec3(-30, 35, 0)).b);

  // Past the 256 line vertices of the first buffer: the grown array is uploaded again and
  // drawn through the same vertex-array object.
  for (int i = 0; i < 200; ++i) node->drawLine(Vec3(-40, 0, 0), Vec3(-39, 0, 0), ge::Color4F::RED);
  // The 201 red lines so far take 402 vertices, so this line's two ends are vertices 402 and 403,
  // beyond the first 256.
  node->drawLine(Vec3(-40, 10, 0), Vec3(40, 10, 0), ge::Color4F::GREEN);
  // Fatal because the checks below say nothing about growth unless the capacity has really
  // changed.
  ASSERT_GT(node->getLineCapacity(), 256);
  showFrame(scene);
  unsigned again[6];
  node->TEST_glObjects(again);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(names[i], again[i]) << i;
  EXPECT_EQ(255, atWorld(Vec3(0, 10, 0)).g) << "the vertex past the first capacity";
  // The line from the first frame must survive the growth too.
  EXPECT_EQ(255, atWorld(Vec3(0, -20, 0)).r);

  window->removeActorNode(node);
  node->release();
  drainPool();
  // The names were copied out earlier, so they can still be queried now that the node is gone.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(glIsBuffer(names[i])) << i;
    if (shareable) EXPECT_FALSE(glIsVertexArray(names[3 + i])) << i;
  }
}

}  // namespace
