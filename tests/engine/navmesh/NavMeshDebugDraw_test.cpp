/*
 * Checks the tables that a drawer fills between begin and end, without drawing anything: the
 * vertices with their colours unpacked, and the primitives that each name a range of them. Each
 * test feeds a drawer of its own and reads back vertices() and primitives(). The ranges are half
 * open over one shared vertex list, so a primitive starts where the one before it ended.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>

#include "engine/navmesh/NavMeshDebugDraw.h"

namespace {

using ge::NavMeshDebugDraw;

TEST(NavMeshDebugDrawTable, PackedColoursBecomeFloats) {
  NavMeshDebugDraw dd;
  dd.begin(DU_DRAW_POINTS);
  dd.vertex(1, 2, 3, duRGBA(255, 0, 0, 255));
  dd.vertex(0, 0, 0, duRGBA(0, 128, 255, 128));
  dd.end();
  ASSERT_EQ(2u, dd.vertices().size());
  const auto& a = dd.vertices()[0];
  EXPECT_EQ(1, a.x);
  EXPECT_EQ(3, a.z);
  EXPECT_FLOAT_EQ(1, a.r);
  EXPECT_FLOAT_EQ(0, a.g);
  EXPECT_FLOAT_EQ(1, a.a);
  const auto& b = dd.vertices()[1];
  // 128 / 255 is 0.50196, which the tolerance lets pass as 0.502.
  EXPECT_NEAR(0.502f, b.g, 1e-3);
  EXPECT_FLOAT_EQ(1, b.b);
  EXPECT_NEAR(0.502f, b.a, 1e-3);
}

TEST(NavMeshDebugDrawTable, QuadsBecomeTwoTrianglesEach) {
  NavMeshDebugDraw dd;
  dd.begin(DU_DRAW_QUADS);
  const float corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int q = 0; q < 2; ++q)
    for (const auto& c : corner) dd.vertex(c[0] + q * 2, 0, c[1], duRGBA(1, 2, 3, 4));
  dd.vertex(9, 9, 9, 0);  // an unfinished quad is dropped
  dd.end();
  ASSERT_EQ(1u, dd.primitives().size());
  const auto& p = dd.primitives()[0];
  EXPECT_EQ(static_cast<unsigned>(GL_TRIANGLES), p.type);
  // Two quads of two triangles each make 2 x 6 = 12 vertices; the ninth vertex fed in adds none.
  EXPECT_EQ(12u, p.end - p.start);
  const auto& v = dd.vertices();
  // a b c, a c d
  EXPECT_EQ(0, v[3].x);
  EXPECT_EQ(1, v[4].x);
  EXPECT_EQ(1, v[4].z);
  EXPECT_EQ(0, v[5].x);
  EXPECT_EQ(1, v[5].z);
}

TEST(NavMeshDebugDrawTable, PrimitivesKeepTheirKindWidthAndDepthWrite) {
  NavMeshDebugDraw dd;
  dd.depthMask(false);
  dd.begin(DU_DRAW_LINES, 2.0f);
  dd.begin(DU_DRAW_TRIS);  // ignored while a primitive is open
  dd.vertex(0, 0, 0, 0);
  dd.vertex(1, 0, 0, 0);
  dd.end();
  dd.end();  // nothing open: nothing happens
  dd.depthMask(true);
  dd.vertex(5, 5, 5, 0);  // outside a primitive: dropped
  dd.begin(DU_DRAW_TRIS);
  for (int i = 0; i < 3; ++i) dd.vertex(float(i), 0, 0, 0);
  dd.end();
  ASSERT_EQ(2u, dd.primitives().size());
  EXPECT_EQ(static_cast<unsigned>(GL_LINES), dd.primitives()[0].type);
  EXPECT_FALSE(dd.primitives()[0].depthMask);
  EXPECT_EQ(2.0f, dd.primitives()[0].size);
  EXPECT_EQ(static_cast<unsigned>(GL_TRIANGLES), dd.primitives()[1].type);
  EXPECT_TRUE(dd.primitives()[1].depthMask);
  // The line took vertices 0 and 1, so the triangle covers 2 to 4 and the list holds 5.
  EXPECT_EQ(2u, dd.primitives()[1].start);
  EXPECT_EQ(5u, dd.vertices().size());
}

TEST(NavMeshDebugDrawTable, ClearClosesAnOpenPrimitive) {
  NavMeshDebugDraw dd;
  dd.begin(DU_DRAW_LINES);
  dd.vertex(0, 0, 0, 0);
  dd.clear();
  EXPECT_FALSE(dd.hasOpenPrimitive());
  EXPECT_TRUE(dd.vertices().empty());
  // The clear has closed the primitive, so this vertex counts as outside one and is dropped.
  dd.vertex(0, 0, 0, 0);
  EXPECT_TRUE(dd.vertices().empty());
  dd.begin(DU_DRAW_POINTS);
  dd.vertex(0, 0, 0, 0);
  dd.end();
  EXPECT_EQ(0u, dd.primitives()[0].start);
}

TEST(NavMeshDebugDrawTable, RangesAddressMoreThanSixteenBits) {
  NavMeshDebugDraw dd;
  dd.begin(DU_DRAW_POINTS);
  // Sixteen bits end at 65535, so the second range, 70000 to 70002, would wrap in a narrower
  // field.
  for (int i = 0; i < 70000; ++i) dd.vertex(0, 0, 0, 0);
  dd.end();
  dd.begin(DU_DRAW_LINES);
  dd.vertex(0, 0, 0, 0);
  dd.vertex(1, 0, 0, 0);
  dd.end();
  EXPECT_EQ(70000u, dd.primitives()[1].start);
  EXPECT_EQ(70002u, dd.primitives()[1].end);
}

}  // namespace
