/*
 * Checks a node's transforms, space conversions, rotation forms and hit area against values worked
 * out apart from the engine. The table-driven test sets up one node per case, maps sample points
 * through its matrix and compares them with a plain trigonometric calculation, then multiplies by
 * the inverse to get the identity. The other tests use small scenes whose results can be followed
 * by hand. Comparisons allow a tolerance wherever trigonometry brings in rounding.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/2d/Node.h"
#include "tests/engine/2d/SceneGraphFixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Angles are in degrees and the anchor is a fraction of the size. The rows below fill the fields
// by position, so reordering fields changes what the rows mean.
struct TransformCase {
  const char* label;
  float anchorX, anchorY, width, height, posX, posY, scaleX, scaleY;
  float rotZX, rotZY, skewX, skewY;
  bool ignoreAnchor;
};

// Where a node-space point lands in the parent, written out step by step from the node's
// geometry (no matrices).
void expectedPoint(const TransformCase& c, double x, double y, double* outX, double* outY) {
  const double rad = kPi / 180.0;
  // Turns the anchor into node units: 0.25 of width 80 gives 20, and 0.75 of height 40 gives 30.
  const double ax = c.anchorX * c.width, ay = c.anchorY * c.height;
  const bool skew = c.skewX != 0 || c.skewY != 0;
  double px = c.posX, py = c.posY;
  // With the anchor ignored, the position places the node's origin corner. Position (10,20) with
  // anchor offset (50,25) moves the pivot to (60,45), so an unrotated, unscaled (0,0) lands back
  // on (10,20).
  if (c.ignoreAnchor) {
    px += ax;
    py += ay;
  }
  double u, v;
  // Skew is applied around the anchor, but rotation then turns about a point shifted by the scaled
  // anchor offset. The amounts taken from u and v are added to px and py, so they cancel without
  // rotation and matter with it. In the last table row the offset (18,36) scales to (36,54), and
  // the pivot goes from (-8,12) to (28,66).
  if (skew) {
    const double lx = x - ax, ly = y - ay;
    const double kx = lx + std::tan(c.skewX * rad) * ly;
    const double ky = std::tan(c.skewY * rad) * lx + ly;
    u = c.scaleX * kx - c.scaleX * ax;
    v = c.scaleY * ky - c.scaleY * ay;
    px += c.scaleX * ax;
    py += c.scaleY * ay;
  } else {
    u = c.scaleX * (x - ax);
    v = c.scaleY * (y - ay);
  }
  // Positive angles turn clockwise; different X and Y angles skew.
  const double a = c.rotZX * rad, b = c.rotZY * rad;
  *outX = px + u * std::cos(b) + v * std::sin(a);
  *outY = py - u * std::sin(b) + v * std::cos(a);
}

class NodeTransform : public zxtest::SceneGraphTest {};

TEST_F(NodeTransform, LocalTransformMatchesGeometry) {
  static const TransformCase cases[] = {
      {"identity", 0, 0, 100, 50, 0, 0, 1, 1, 0, 0, 0, 0, false},
      {"anchor centre", 0.5f, 0.5f, 100, 50, 10, 20, 1, 1, 0, 0, 0, 0, false},
      {"ignore anchor", 0.5f, 0.5f, 100, 50, 10, 20, 1, 1, 0, 0, 0, 0, true},
      {"scale", 0.25f, 0.75f, 80, 40, -5, 7, 2, 0.5f, 0, 0, 0, 0, false},
      {"rotation", 0.5f, 0.5f, 100, 50, 30, 40, 1, 1, 30, 30, 0, 0, false},
      {"rotation and scale", 0.2f, 0.6f, 64, 32, 3, 4, 1.5f, 3, -75, -75, 0, 0, false},
      {"skewing rotation", 0.5f, 0.5f, 100, 50, 10, 20, 1, 1, 30, 10, 0, 0, false},
      {"skew x", 0, 0, 100, 50, 10, 20, 1, 1, 0, 0, 20, 0, false},
      {"skew both with anchor", 0.5f, 0.5f, 100, 50, 10, 20, 1, 1, 0, 0, 15, -25, false},
      {"skew, scale, rotation, anchor", 0.3f, 0.4f, 60, 90, -8, 12, 2, 1.5f, 45, 45, 10, 5,
       false},
  };
  for (const auto& c : cases) {
    ge::Node* node = ge::Node::create();
    node->setContentSize(ge::Size(c.width, c.height));
    node->setAnchorPoint(ge::Vec2(c.anchorX, c.anchorY));
    node->setPosition(c.posX, c.posY);
    node->setScale(c.scaleX, c.scaleY);
    node->setRotationSkewX(c.rotZX);
    node->setRotationSkewY(c.rotZY);
    node->setSkewX(c.skewX);
    node->setSkewY(c.skewY);
    node->setIgnoreAnchorPointForPosition(c.ignoreAnchor);
    const ge::Mat4& m = node->getNodeToParentTransform();
    const double pts[][2] = {{0, 0}, {c.width, 0}, {0, c.height}, {c.width, c.height},
                             {c.width * 0.3, c.height * 0.8}};
    for (const auto& p : pts) {
      double ex, ey;
      expectedPoint(c, p[0], p[1], &ex, &ey);
      // Elements 0 and 1 hold the image of the x axis, 4 and 5 that of the y axis, 12 and 13 the
      // translation. The z column drops out because the points have z = 0.
      const double gx = m.m[0] * p[0] + m.m[4] * p[1] + m.m[12];
      const double gy = m.m[1] * p[0] + m.m[5] * p[1] + m.m[13];
      EXPECT_NEAR(ex, gx, 1e-3) << c.label << " point " << p[0] << "," << p[1];
      EXPECT_NEAR(ey, gy, 1e-3) << c.label << " point " << p[0] << "," << p[1];
    }
    // The parent-to-node transform undoes it.
    const ge::Mat4 product = m * node->getParentToNodeTransform();
    // A default-constructed matrix serves as the identity to compare with.
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(ge::Mat4().m[i], product.m[i], 1e-4) << c.label << " element " << i;
  }
}

TEST_F(NodeTransform, ContentOriginWithAndWithoutIgnoredAnchor) {
  ge::Node* node = ge::Node::create();
  node->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
  node->setContentSize(ge::Size(100, 50));
  node->setPosition(10, 20);
  ge::Vec2 origin = node->convertToWorldSpace(ge::Vec2(0, 0));
  // The anchor point sits at the position, so the corner is half the size away: 10 - 50 = -40 and
  // 20 - 25 = -5.
  EXPECT_FLOAT_EQ(-40, origin.x);
  EXPECT_FLOAT_EQ(-5, origin.y);
  node->setIgnoreAnchorPointForPosition(true);
  origin = node->convertToWorldSpace(ge::Vec2(0, 0));
  EXPECT_FLOAT_EQ(10, origin.x);
  EXPECT_FLOAT_EQ(20, origin.y);
}

TEST_F(NodeTransform, WorldTransformChainsAncestors) {
  ge::Node* root = ge::Node::create();
  ge::Node* mid = ge::Node::create();
  ge::Node* leaf = ge::Node::create();
  root->addChild(mid);
  mid->addChild(leaf);
  root->setPosition(100, 0);
  root->setScale(2);
  mid->setRotation(90);  // clockwise: +y becomes +x
  leaf->setPosition(0, 10);
  // leaf origin: (0,10) in mid, turned to (10,0), scaled to (20,0), moved to (120,0).
  const ge::Vec2 world = leaf->convertToWorldSpace(ge::Vec2(0, 0));
  EXPECT_NEAR(120, world.x, 1e-4);
  EXPECT_NEAR(0, world.y, 1e-4);
  const ge::Vec2 back = leaf->convertToNodeSpace(world);
  EXPECT_NEAR(0, back.x, 1e-4);
  EXPECT_NEAR(0, back.y, 1e-4);
  // Up to mid only: mid's own transform is left out.
  const ge::Mat4 toMid = leaf->getNodeToParentTransform(mid);
  EXPECT_NEAR(0, toMid.m[12], 1e-4);
  EXPECT_NEAR(10, toMid.m[13], 1e-4);
  const ge::AffineTransform affine = leaf->getNodeToWorldAffineTransform();
  EXPECT_NEAR(120, affine.tx, 1e-4);
  EXPECT_NEAR(0, affine.ty, 1e-4);
}

TEST_F(NodeTransform, QuaternionRoundTrip) {
  ge::Node* node = ge::Node::create();
  // 90 degrees about Z.
  const float h = static_cast<float>(kPi / 4);
  // A quaternion holds the sine and cosine of half the angle, hence 45 degrees for a turn of 90.
  node->setRotationQuat(ge::Quaternion(0, 0, std::sin(h), std::cos(h)));
  // The sign flips because a positive quaternion turn about Z is counter-clockwise, while node
  // angles grow clockwise.
  EXPECT_NEAR(-90, node->getRotationSkewX(), 1e-3);
  EXPECT_NEAR(-90, node->getRotationSkewY(), 1e-3);

  // Several angle triples can describe one rotation, so getting the same numbers back depends on
  // the range the conversion returns. The x and y angles here stay within 40 degrees of zero;
  // wider ones may come back as a different triple.
  static const float angles[][3] = {{0, 0, 30}, {20, 0, 0}, {0, -35, 0}, {10, 20, 30},
                                    {-40, 15, -120}};
  for (const auto& a : angles) {
    node->setRotation3D(ge::Vec3(a[0], a[1], a[2]));
    const ge::Quaternion q = node->getRotationQuat();
    // A second node receives only the quaternion, so its angles cannot be left over from
    // setRotation3D.
    ge::Node* other = ge::Node::create();
    other->setRotationQuat(q);
    const ge::Vec3 r = other->getRotation3D();
    EXPECT_NEAR(a[0], r.x, 1e-2) << a[0] << "," << a[1] << "," << a[2];
    EXPECT_NEAR(a[1], r.y, 1e-2) << a[0] << "," << a[1] << "," << a[2];
    EXPECT_NEAR(a[2], r.z, 1e-2) << a[0] << "," << a[1] << "," << a[2];
    // The same rotation matrix either way.
    const ge::Mat4& m1 = node->getNodeToParentTransform();
    const ge::Mat4& m2 = other->getNodeToParentTransform();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m1.m[i], m2.m[i], 1e-4) << "element " << i;
  }
}

TEST_F(NodeTransform, SkewingRotationKeepsZOutOfQuaternion) {
  ge::Node* node = ge::Node::create();
  node->setRotationSkewX(30);
  node->setRotationSkewY(10);
  const ge::Quaternion q = node->getRotationQuat();
  // A single quaternion cannot express two different Z angles, so with no x or y rotation it stays
  // the identity.
  EXPECT_FLOAT_EQ(0, q.z);
  EXPECT_FLOAT_EQ(1, q.w);
  // setRotation with the X component unchanged is a no-op, even though Y differs.
  node->getNodeToParentTransform();
  node->setRotation(30);
  // The matrix was built just before, so a set flag here would mean that setRotation had changed
  // something.
  EXPECT_FALSE(node->isTransformDirty());
  EXPECT_FLOAT_EQ(10, node->getRotationSkewY());
}

TEST_F(NodeTransform, HitAreaFactorsWidenTheRectangle) {
  // The extra width is split between both sides: factor 2 on width 100 adds 50 to each, giving -50
  // to 150. Points exactly on an edge count as hits. The tested y of 10 is mid-height, so x alone
  // decides.
  static const struct { float factor; float x; bool hit; } cases[] = {
      {1, -0.1f, false}, {1, 0, true},     {1, 100, true},  {1, 100.1f, false},
      {2, -50, true},    {2, -50.5f, false}, {2, 150, true}, {2, 150.5f, false},
      {0.5f, -0.1f, false},  // factors of 1 or below change nothing
  };
  for (const auto& c : cases) {
    ge::Node* node = ge::Node::create();
    node->setContentSize(ge::Size(100, 20));
    node->setHitAreaScale(c.factor, 1);
    EXPECT_EQ(c.hit, node->hitTest(ge::Vec2(c.x, 10))) << c.factor << " at " << c.x;
  }
  ge::Node* thin = ge::Node::create();
  thin->setContentSize(ge::Size(0, 20));
  // Since edges are included, a node of zero width can still be hit at exactly x = 0.
  EXPECT_TRUE(thin->hitTest(ge::Vec2(0, 5)));
  EXPECT_FALSE(thin->hitTest(ge::Vec2(0.01f, 5)));
}

}  // namespace
