// The 3D draw node, the line nodes and the cross-line actor drawn in a real render window:
// vertex counts and buffer growth, then pixels at the window points of known world points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/Texture2D.h"
#include "public/imageSDK/viewer/rzActorCrossLine.h"
#include "public/imageSDK/viewer/rzDrawNode.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeLine.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;
using ge::Vec3;

// Shows a render window in a real frame and reads pixels back. The camera stands on the negative z
// axis with its up vector at -y, so world y grows down the window, and at zoom 1 a world unit
// covers one window point. Tests add nodes or post messages, call showFrame, and only then check
// pixels or rebuilt vertices.
class rzLinesGl : public zxtest::DrawGlTest {
 protected:
  // The search path is added before a test creates nodes, because the textured line loads its
  // image on creation. The failure check is needed since a fatal assertion in the base SetUp
  // leaves only that function.
  void SetUp() override {
    zxtest::DrawGlTest::SetUp();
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

  // The observers registered under the scene go first, while the scene pointer is still valid;
  // their callbacks capture this fixture. Destroying the notification centre at the end keeps
  // registrations from reaching the next test.
  void TearDown() override {
    KyUI::KyNotificationCenter::getInstance()->removeObserver(scene);
    KyUI::setMainScheduler(nullptr);
    zxtest::DrawGlTest::TearDown();
    KyUI::KyNotificationCenter::destroyInstance();
  }

  // The pixel under a world point.
  Pixel atWorld(const Vec3& p) const {
    const ge::Vec2 s = window->worldToScreenPoint(p);
    // The casts cut the fraction off, so a point at 45.9 reads pixel 45; the tests sample well
    // inside or well outside a shape for that reason.
    return at(static_cast<int>(s.x), static_cast<int>(s.y));
  }

  // Collects the messages of one id in posted, in order of arrival. A message without data is
  // stored with an empty text, so the size of posted counts it too.
  void record(int id) {
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        scene, nullptr,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
          posted.emplace_back(messageId, data ? data->getString() : std::string());
        },
        id, nullptr);
  }

  // Sends a message in the window's name, as the actors under test expect it from the window they
  // are attached to.
  void post(int id, const std::string& payload) {
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(scene, id, payload, window,
                                                                      true);
  }

  ge::Scene* scene = nullptr;
  rzRenderWindowBase* window = nullptr;
  std::vector<std::pair<int, std::string>> posted;
};

TEST_F(rzLinesGl, DrawNodeCountsGrowthAndReset) {
  rzDrawNode* node = rzDrawNode::create();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->getTriangleCapacity(), 512);
  EXPECT_EQ(node->getPointCapacity(), 64);
  EXPECT_EQ(node->getLineCapacity(), 256);
  const Vec3 x(1, 0, 0), y(0, 1, 0);
  node->drawCircle(Vec3(), x, y, 50, false, 5, 0, ge::Color4F::RED);
  // Each line takes two vertices, so 102 vertices are 51 lines for a circle of 50 segments. The
  // true flag below adds one more line, at indices 102 and 103.
  EXPECT_EQ(node->getLineVertexCount(), 102);
  node->clear();
  node->drawCircle(Vec3(), x, y, 50, true, 5, 0, ge::Color4F::RED);
  ASSERT_EQ(node->getLineVertexCount(), 104);
  // The closing segment runs from the centre to the first rim point (5, 0, 0).
  EXPECT_EQ(node->getLineVertices()[102].position, Vec3());
  EXPECT_NEAR(node->getLineVertices()[103].position.distance(Vec3(5, 0, 0)), 0, 1e-5);
  node->clear();
  const Vec3 three[3] = {Vec3(), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  node->drawPoly(three, 3, true, ge::Color4F::RED);
  // Closed, three points give three lines or 6 vertices; open, they give two lines or 4. Nothing
  // is cleared in between, so the second count is 6 + 4 = 10.
  EXPECT_EQ(node->getLineVertexCount(), 6);
  node->drawPoly(three, 3, false, ge::Color4F::RED);
  EXPECT_EQ(node->getLineVertexCount(), 10);
  // Colours are truncated bytes; points carry their size.
  node->drawPoint(Vec3(1, 2, 3), ge::Color4F(1, 0.5f, 0, 1), 7);
  EXPECT_EQ(node->getPointVertices()[0].color, ge::Color4B(255, 127, 0, 255));
  EXPECT_EQ(node->getPointVertices()[0].u, 7);
  EXPECT_EQ(node->getPointVertices()[0].position, Vec3(1, 2, 3));

  // After clear the vertices are gone and the width reads 4 instead of the 9 set here, while the
  // stipple setting survives.
  node->setLineWidth(9);
  node->setStipple();
  node->clear();
  EXPECT_EQ(node->getLineWidth(), 4);
  EXPECT_TRUE(node->isStippled());
  EXPECT_EQ(node->getLineVertexCount(), 0);

  // 511 / 3 is 170 in whole numbers, so the loop leaves 510 vertices, just under the capacity of
  // 512. The next polygon brings 3 more and forces the buffer to grow; the point counts in a
  // buffer of its own.
  for (int i = 0; i < 511 / 3; ++i) node->drawTriangle(x, y, x, ge::Color4F::RED);
  node->drawSolidPoly(three, 3, ge::Color4F::RED);  // 510 + 3
  node->drawPoint(x, ge::Color4F::RED, 1);
  EXPECT_EQ(node->getTriangleVertexCount(), 513);
  EXPECT_EQ(node->getTriangleCapacity(), 1024);

  rzDrawNode* other = rzDrawNode::create();
  // A fan over n points has n - 2 triangles, here 171 with 513 vertices added in one call. Both
  // capacities fit growth by the larger of the current capacity and the added count: 512 + 512 =
  // 1024 above, 512 + 513 = 1025 here.
  std::vector<Vec3> many(171 + 2, x);  // a fan of 171 triangles
  other->drawSolidPoly(many.data(), static_cast<unsigned>(many.size()), ge::Color4F::RED);
  EXPECT_EQ(other->getTriangleVertexCount(), 513);
  EXPECT_EQ(other->getTriangleCapacity(), 1025);
}

TEST_F(rzLinesGl, DrawNodeDrawsInWorldSpaceClippedAndDashed) {
  rzDrawNode* solid = rzDrawNode::create();
  rzDrawNode* dashed = rzDrawNode::create();
  dashed->setStipple();
  window->addActorNode(solid);
  window->addActorNode(dashed);
  solid->drawLine(Vec3(-40, -20, 0), Vec3(40, -20, 0), ge::Color4F::RED);
  solid->drawPoint(Vec3(20, 20, 0), ge::Color4F::YELLOW, 10);
  dashed->drawLine(Vec3(-40, 10, 0), Vec3(40, 10, 0), ge::Color4F::GREEN);
  showFrame(scene);
  for (float x : {-30.0f, 0.0f, 30.0f}) EXPECT_EQ(atWorld(Vec3(x, -20, 0)).r, 255) << x;
  EXPECT_EQ(atWorld(Vec3(0, -20, 0)).g, 0);
  const Pixel dot = atWorld(Vec3(21, 21, 0));
  EXPECT_EQ(dot.r, 255);
  EXPECT_EQ(dot.g, 255);
  // A dot of size 10 reaches 5 points from its centre, and this sample lies 8 away.
  EXPECT_EQ(atWorld(Vec3(20, 28, 0)).r, 0);  // outside the 10-point dot
  // Two on, two off along the dashed line.
  int lit = 0, total = 0;
  // The loop takes 60 samples, of which about 30 should be lit. The bounds accept 21 to 39, which
  // leaves room for where the dashes start and for the cut-off pixel positions, yet rejects a
  // solid or an empty line.
  for (float x = -30; x < 30; x += 1, ++total) lit += atWorld(Vec3(x, 10, 0)).g > 128;
  EXPECT_GT(lit, total / 3);
  EXPECT_LT(lit, total * 2 / 3);

  // A scissor box over the left half of the GL view.
  solid->setClippingRect(ge::Rect(0, 0, kW / 2, kH));
  showFrame(scene);
  EXPECT_EQ(atWorld(Vec3(30, -20, 0)).r, 0);
  const ge::Vec2 s = window->worldToScreenPoint(Vec3(-30, -20, 0));
  const ge::Vec2 t = window->worldToScreenPoint(Vec3(30, -20, 0));
  // Taking the smaller and the larger x keeps the check independent of the direction in which
  // world x runs across the window. Both ends lie at the same height, so s.y serves for the two.
  EXPECT_EQ(at(static_cast<int>(std::min(s.x, t.x)), static_cast<int>(s.y)).r, 255);
  EXPECT_EQ(at(static_cast<int>(std::max(s.x, t.x)), static_cast<int>(s.y)).r, 0);
}

TEST_F(rzLinesGl, LineNodeVerticesAxesAndDrawing) {
  rzNodeLine* line = rzNodeLine::create();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->getLineWidth(), 4);
  // A width below 1 is raised to 1.
  line->setLineWidth(0);
  EXPECT_EQ(line->getLineWidth(), 1);
  line->addLine(Vec3(1, 2, 3), Vec3(4, 5, 6), ge::Color4F(1, 0.5f, 0, 1));
  ASSERT_EQ(line->getVertices().size(), 2u);
  EXPECT_EQ(line->getVertices()[0].color, ge::Color4B(255, 127, 0, 255));
  line->clear();
  EXPECT_TRUE(line->getVertices().empty());

  rzActorLine* axes = rzActorLine::create();
  axes->drawAxes(ge::Mat4::IDENTITY);
  const std::vector<rzNodeLine::Vertex>& v = axes->getLineNode()->getVertices();
  ASSERT_EQ(v.size(), 6u);
  // The order is x, z, y, not x, y, z: red ends on x, blue on z and green on y, each 50 units from
  // the origin.
  const Vec3 ends[3] = {Vec3(50, 0, 0), Vec3(0, 0, 50), Vec3(0, 50, 0)};
  const ge::Color4B colours[3] = {ge::Color4B(255, 0, 0, 255), ge::Color4B(0, 0, 255, 255),
                                  ge::Color4B(0, 255, 0, 255)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v[2 * i].position, Vec3());
    EXPECT_EQ(v[2 * i + 1].position, ends[i]);
    EXPECT_EQ(v[2 * i].color, colours[i]);
  }
  ge::Mat4 moved = ge::Mat4::IDENTITY;
  // Element 12 is the x translation of a column-major matrix, so the end of the first axis moves
  // from 50 to 60.
  moved.m[12] = 10;
  rzActorLine* shifted = rzActorLine::create();
  shifted->drawAxes(moved);
  EXPECT_EQ(shifted->getLineNode()->getVertices()[1].position, Vec3(60, 0, 0));

  rzNodeLine* drawn = rzNodeLine::create();
  window->addActorNode(drawn);
  drawn->addLine(Vec3(-40, 5, 0), Vec3(40, 5, 0), ge::Color4F::BLUE);
  showFrame(scene);
  EXPECT_EQ(atWorld(Vec3(0, 5, 0)).b, 255);
  EXPECT_EQ(atWorld(Vec3(0, 15, 0)).b, 0);
}

TEST_F(rzLinesGl, TexturedLineTurnsTowardsTheViewOrTheUpDirection) {
  rzNodeLineTexture* line = rzNodeLineTexture::create();
  ASSERT_NE(line, nullptr);
  ASSERT_NE(line->getTexture(), nullptr) << "imageSDK/whiteLine.png";
  // Reads the upper three values of a matrix column: column 0 is the line's direction, columns 1
  // and 2 are the axes across it, and column 3 is the start point.
  auto column = [line](int c) {
    const ge::Mat4& m = line->getTransformMatrix();
    return Vec3(m.m[c * 4], m.m[c * 4 + 1], m.m[c * 4 + 2]);
  };
  // Along the view direction: the up direction takes its place.
  line->setLine(Vec3(1, 2, 3), Vec3(11, 2, 3));
  EXPECT_NEAR(column(0).distance(Vec3(1, 0, 0)), 0, 1e-5);
  EXPECT_NEAR(column(1).distance(Vec3(0, 0, -1)), 0, 1e-5);
  EXPECT_NEAR(column(2).distance(Vec3(0, 1, 0)), 0, 1e-5);
  EXPECT_NEAR(column(3).distance(Vec3(1, 2, 3)), 0, 1e-5);
  // The texture is stretched to the line's length of 10, so the scale is the length over the
  // texture's width in pixels.
  EXPECT_NEAR(line->getScaleX(), 10.0f / line->getTexture()->getPixelsWide(), 1e-6);
  EXPECT_EQ(line->getScaleY(), 0.5f);  // half the texture's height
  // Across it: the view direction.
  line->setLine(Vec3(), Vec3(0, 0, 5));
  EXPECT_NEAR(column(1).distance(Vec3(0, -1, 0)), 0, 1e-5);
  // Too short: the orientation stays.
  line->setLine(Vec3(), Vec3(0.005f, 0, 0));
  EXPECT_NEAR(column(0).distance(Vec3(0, 0, 1)), 0, 1e-5);

  // The window's view message re-orients at the next visit.
  window->addActorNode(line);
  line->setRenderWindow(window);
  // A line of full length again, along z. With the posted view direction (0, 1, 0) column 1
  // becomes (0, 1, 0) x (0, 0, 1) = (1, 0, 0), while it was (0, -1, 0) before the message.
  line->setLine(Vec3(), Vec3(0, 0, 5));
  post(kMsgViewDirection, R"({"p.x":"0","p.y":"1","p.z":"0","up.x":"1","up.y":"0","up.z":"0"})");
  showFrame(scene);
  EXPECT_NEAR(column(1).distance(Vec3(1, 0, 0)), 0, 1e-5);
}

// A plane frame message: axes x, y, normal z, cross point c.
std::string plane(const Vec3& x, const Vec3& y, const Vec3& c) {
  // Keys and values pair up by index, so the two arrays must keep the same order. The normal is
  // fixed at (0, 0, 1) and is not computed from x and y.
  std::string json;
  const float values[] = {x.x, x.y, x.z, y.x, y.y, y.z, 0, 0, 1, c.x, c.y, c.z};
  const char* keys[] = {"nx1", "nx2", "nx3", "ny1", "ny2", "ny3",
                        "nz1", "nz2", "nz3", "x",   "y",   "z"};
  for (int i = 0; i < 12; ++i) KyUI::UIJson::setJsonFloat(json, keys[i], values[i], false);
  return json;
}

TEST_F(rzLinesGl, CrossLinesDrawOnceWithAHoleThenHide) {
  rzActorCrossLine* cross = rzActorCrossLine::create();
  // The test does not add the actor to a parent, so it holds its own reference across the frames
  // and gives it back at the end.
  cross->retain();
  cross->setRenderWindow(window);
  showFrame(scene);
  cross->setVisible(true);
  ASSERT_NE(cross->getLineNode(), nullptr);
  post(kMsgViewPlane, plane(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(10, -5, 0)));
  // Several camera messages before one frame must not pile up lines: the count stays at 8
  // vertices, two arms for each of the two axes.
  for (int i = 0; i < 3; ++i) post(kMsgCameraChanged, "");
  showFrame(scene);
  EXPECT_EQ(cross->getCenter(), Vec3(10, -5, 0));
  const std::vector<rzNodeLine::Vertex>& v = cross->getLineNode()->getVertices();
  ASSERT_EQ(v.size(), 8u);
  // 30 window points are 30 world units at zoom 1.
  EXPECT_NEAR(v[0].position.distance(Vec3(40, -5, 0)), 0, 1e-3);
  EXPECT_NEAR(v[6].position.distance(Vec3(10, -35, 0)), 0, 1e-3);
  EXPECT_EQ(v[0].color, ge::Color4B(0, 0, 255, 255));    // plane 0: x blue
  EXPECT_EQ(v[4].color, ge::Color4B(255, 127, 0, 255));  // y orange
  // This sample is 40 units from the centre and so beyond the hole of 30; the one at x = 20 is
  // only 10 away and must stay dark.
  EXPECT_EQ(atWorld(Vec3(50, -5, 0)).b, 255);
  EXPECT_EQ(atWorld(Vec3(10, -45, 0)).r, 255);
  EXPECT_EQ(atWorld(Vec3(20, -5, 0)).b, 0);  // inside the hole
  EXPECT_TRUE(director->getScheduler()->isScheduled(rzActorCrossLine::kHideTimerKey, cross));

  // Half a second later the lines hide; a new plane draws nothing until shown again.
  director->getScheduler()->update(0.6f);
  EXPECT_FALSE(cross->getVisible());
  EXPECT_FALSE(cross->getLineNode()->isVisible());
  post(kMsgViewPlane, plane(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 0)));
  showFrame(scene);
  EXPECT_EQ(atWorld(Vec3(50, 0, 0)).b, 0);
  // The vertex still stands at 10 + 30 = 40 from the old centre; lines rebuilt around the new
  // centre would start at 30.
  EXPECT_NEAR(cross->getLineNode()->getVertices()[0].position.x, 40, 1e-3);  // not rebuilt

  // Zoomed out until 30 points cover under 2 units: a hole of 2.
  cross->setVisible(true);
  window->setZoom(0.01f);
  post(kMsgCameraChanged, "");
  showFrame(scene);
  // The arm starts 2 units from (0, 0, 0), which also shows that the plane sent while the lines
  // were hidden was kept and used once they were shown again.
  EXPECT_NEAR(cross->getLineNode()->getVertices()[0].position.distance(Vec3(2, 0, 0)), 0, 1e-3);
  // clear cancels the hide timer, so none is left pointing at the actor when the last reference
  // goes.
  cross->clear();
  EXPECT_FALSE(director->getScheduler()->isScheduled(rzActorCrossLine::kHideTimerKey, cross));
  cross->release();
}

TEST_F(rzLinesGl, CrossLineColoursAndViewFrameRequests) {
  record(kMsgViewFrame);
  record(kMsgHideViewFrame);
  rzActorCrossLine* cross = rzActorCrossLine::create();
  cross->retain();
  cross->setRenderWindow(window);
  cross->setVisible(true);
  // The index is 0 from the start, so only the change to 1 posts a view frame, and a single
  // message is expected below.
  cross->setPlaneIndex(0);  // unchanged: nothing
  cross->setPlaneIndex(1);
  post(kMsgViewPlane, plane(Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3()));
  showFrame(scene);
  ASSERT_EQ(posted.size(), 1u);
  const std::string& json = posted[0].second;
  EXPECT_EQ(KyUI::UIJson::getJsonString(json, "r"), "1.000000");
  EXPECT_EQ(KyUI::UIJson::getJsonString(json, "g"), "0.500000");
  EXPECT_EQ(KyUI::UIJson::getJsonString(json, "b"), "0.000000");
  EXPECT_EQ(KyUI::UIJson::getJsonString(json, "width"), "128.000000");
  // The default of -1 tells a missing key from a real 0.
  EXPECT_EQ(KyUI::UIJson::getJsonInt(json, "f", -1), 0);
  const std::vector<rzNodeLine::Vertex>& v = cross->getLineNode()->getVertices();
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v[0].color, ge::Color4B(0, 0, 255, 255));            // x blue
  EXPECT_EQ(v[4].color, ge::Color4B(255, 0, 255, 255));          // y magenta
  // The plane's x axis is world (0, 1, 0) here, so the first arm starts at y = 30 rather than x =
  // 30.
  EXPECT_NEAR(v[0].position.distance(Vec3(0, 30, 0)), 0, 1e-3);  // along the plane's x axis

  // The change of index, the explicit request and the hide request post one message each, which
  // makes 1 + 3 = 4. Index 2 is the explicit one, and its "f" of 1 comes from the true argument.
  cross->setPlaneIndex(2);
  cross->postViewFrame(true);
  cross->hideViewFrame();
  showFrame(scene);
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(KyUI::UIJson::getJsonString(posted[2].second, "r"), "0.000000");  // plane 2 blue
  EXPECT_EQ(KyUI::UIJson::getJsonString(posted[2].second, "b"), "1.000000");
  EXPECT_EQ(KyUI::UIJson::getJsonInt(posted[2].second, "f", -1), 1);
  EXPECT_EQ(posted[3].first, kMsgHideViewFrame);

  // The frame sits at the window's world position: that of its anchor point.
  window->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
  // With the anchor in the middle, the position (70, 50) is the window's centre, and the message
  // must carry that point and not the lower left corner.
  window->setPosition(ge::Vec2(70, 50));
  cross->postViewFrame(false);
  showFrame(scene);
  ASSERT_EQ(posted.size(), 5u);
  EXPECT_EQ(KyUI::UIJson::getJsonString(posted[4].second, "x"), "70.000000");
  EXPECT_EQ(KyUI::UIJson::getJsonString(posted[4].second, "y"), "50.000000");
  // Brings the count back to 4, the number the muted calls below must leave unchanged.
  posted.pop_back();

  // The same kinds of calls that posted before now add nothing. The frame is shown before the
  // check so that a message still on its way would have arrived and been counted.
  cross->setMuted();
  cross->setPlaneIndex(0);
  cross->postViewFrame(true);
  cross->hideViewFrame();
  showFrame(scene);
  EXPECT_EQ(posted.size(), 4u);
  cross->release();
}

}  // namespace
