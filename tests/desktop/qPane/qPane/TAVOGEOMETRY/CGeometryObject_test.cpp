// Geometry objects (defaults, derived rectangles and bounds, hit tests, owned points) and
// the polygon utilities against hand-worked answers.
#include "desktop/qPane/qPane/TAVOGEOMETRY/CGeometryObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "desktop/qPane/qPane/TAVOGEOMETRY/CPolygonHelper.h"

using namespace TAVOGEOMETRY;

// Drives geometry objects through their getters and the polygon helper through its return values,
// with inputs small enough that the expected numbers can be worked out by hand. The object tests
// set or move an object and then read back its rectangle, bounds, hits or points. The helper tests
// pass flat coordinate arrays with the point count in front and share one helper instance. Bounds
// and normal of a polygon are computed first, because the point-in-polygon calls take both as
// arguments.
TEST(CGeometryObject, DefaultsPerKind) {
  CGeometryObject base;
  CVertex vertex;
  CLine line;
  CPolygon polygon;
  struct Case {
    const CGeometryObject* object;
    int type;
    bool editable;
    double colour[3];
  };
  // The objects are read through base pointers, so the values come from the common interface. Only
  // the vertex has a colour of its own here; the other three share the base's.
  const Case cases[] = {{&base, 0, false, {0.66275, 0.81569, 0.41961}},
                        {&vertex, 1, true, {0.5, 0.8, 0.5}},
                        {&line, 2, true, {0.66275, 0.81569, 0.41961}},
                        {&polygon, 13, false, {0.66275, 0.81569, 0.41961}}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.type, c.object->GetType());
    EXPECT_EQ(c.editable, c.object->GetEditable()) << c.type;
    double colour[3];
    c.object->GetColor(colour);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.colour[k], colour[k]) << c.type;
    EXPECT_EQ(-1, c.object->GetId());
    EXPECT_EQ(-1, c.object->GetParentId());
    EXPECT_EQ(2, c.object->GetLineWidth());
    EXPECT_EQ(3.0, c.object->GetPointSize());
    EXPECT_EQ(1.0, c.object->GetOpacity());
    EXPECT_TRUE(c.object->GetVisible() && c.object->GetEnabled());
  }
  EXPECT_EQ(6, vertex.GetHalfSize());
  // Each object takes the next serial of its thread.
  EXPECT_EQ(base.GetObjectSerial() + 3, polygon.GetObjectSerial());
}

// Each axis is divided by its length: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). A zero
// axis has no direction and stays zero instead of turning into NaN.
TEST(CGeometryObject, AxesAreNormalisedUnlessZero) {
  CGeometryObject o;
  const double a[3] = {2, 0, 0}, b[3] = {0, 0, 0}, c[3] = {0, 3, 4};
  o.SetAxes(a, b, c);
  const double want[3][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0.6, 0.8}};
  for (int i = 0; i < 3; ++i) {
    double axis[3];
    o.GetAxis(i, axis);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(want[i][k], axis[k]) << i << k;
  }
  // An index outside 0 to 2 must leave the caller's array alone; the sevens would show a write.
  for (int bad : {3, -1}) {
    double untouched[3] = {7, 7, 7};
    o.GetAxis(bad, untouched);
    for (double v : untouched) EXPECT_EQ(7.0, v) << bad;
  }
}

// The square spans the centre plus and minus the half size of 6, so (100, 50) gives 94, 44, 106,
// 56. Both edges count as inside: x 106 hits and 107 does not.
TEST(CGeometryObject, VertexSquareAndCube) {
  CVertex v;
  v.SetScreenPosition(100, 50);
  EXPECT_EQ(94, v.GetScreenRect()[0]);
  EXPECT_EQ(44, v.GetScreenRect()[1]);
  EXPECT_EQ(106, v.GetScreenRect()[2]);
  EXPECT_EQ(56, v.GetScreenRect()[3]);
  struct Hit {
    int x, y;
    bool inside;
  };
  const Hit hits[] = {{106, 56, true}, {107, 56, false}, {94, 44, true}, {93, 50, false},
                      {100, 43, false}, {100, 50, true}};
  for (const Hit& h : hits) EXPECT_EQ(h.inside, v.HitTest(h.x, h.y)) << h.x << "," << h.y;
  // The centre becomes (90, 55), so the square starts at x 84 and ends at y 61, and the hit below
  // is exactly on a corner.
  v.Move(-10, 5);
  EXPECT_TRUE(v.HitTest(84, 61));
  EXPECT_EQ(84, v.GetScreenRect()[0]);

  // SetCenter leaves the bounds until the next Update; Contains updates first.
  const double c[3] = {10, 20, 30};
  v.SetCenter(c);
  double bounds[6];
  v.GetBounds(bounds);
  // Still the bounds of a vertex at the origin: 0 - 6.
  EXPECT_EQ(-6.0, bounds[0]);
  // The corner is (10 + 6, 20 - 6, 30 - 6), exactly on the box; the other point lies 0.01 beyond
  // the largest x.
  const double corner[3] = {16, 14, 24}, outside[3] = {16.01, 20, 30};
  EXPECT_TRUE(v.Contains(corner));
  EXPECT_FALSE(v.Contains(outside));
  // Contains has refreshed the bounds by now, so they read 10 - 6 = 4 and 30 + 6 = 36.
  v.GetBounds(bounds);
  EXPECT_EQ(4.0, bounds[0]);
  EXPECT_EQ(36.0, bounds[5]);
  // One unit along x moves the upper limit from 16 to 17, which takes in x 16.01.
  const double step[3] = {1, 0, 0};
  v.Translate(step);
  EXPECT_TRUE(v.Contains(outside));
}

// The extent is the square root of |dx| times |dy|: 4 by 9 gives 6 in either direction, and a
// horizontal line gives 0. The last case expects a float root, so the comparison holds only in
// single precision.
TEST(CGeometryObject, LineScreenExtent) {
  struct Case {
    int start[2], end[2];
    double extent;
  };
  const Case cases[] = {{{0, 0}, {4, 9}, 6}, {{0, 0}, {5, 0}, 0}, {{4, 9}, {0, 0}, 6},
                        {{10, 0}, {0, 10}, 10}, {{1, 1}, {3, 2}, std::sqrt(2.0f)}};
  for (const Case& c : cases) {
    CLine line;
    line.SetScreenPoints(c.start, c.end);
    EXPECT_EQ(c.extent, line.ScreenExtent()) << c.end[0] << "," << c.end[1];
  }
  // MoveX and MoveY shift both ends together: (1, 2) becomes (4, 0) and (5, 7) becomes (8, 5).
  CLine line;
  const int s[2] = {1, 2}, e[2] = {5, 7};
  line.SetScreenStart(s);
  line.SetScreenEnd(e);
  line.MoveX(3);
  line.MoveY(-2);
  int got[2];
  line.GetScreenStart(got);
  EXPECT_EQ(4, got[0]);
  EXPECT_EQ(0, got[1]);
  line.GetScreenEnd(got);
  EXPECT_EQ(8, got[0]);
  EXPECT_EQ(5, got[1]);
}

TEST(CGeometryObject, PolygonOwnsItsPoints) {
  // Deleted through the base: the points go with it (the leak checker sees any left).
  std::unique_ptr<CGeometryObject> owner(new CPolygon);
  auto* polygon = static_cast<CPolygon*>(owner.get());
  const double xyz[9] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
  polygon->AddPoints(3, xyz);
  const double d[3] = {1, 2, 3};
  polygon->Translate(d);
  std::vector<double*> points(1, nullptr);
  polygon->GetPoints(points);
  ASSERT_EQ(4u, points.size());  // appended after what the list held
  // Index 0 is the null entry from before, so index 2 is the second point: (1, 0, 0) moved by (1,
  // 2, 3) is (2, 2, 3).
  EXPECT_EQ(2.0, points[2][0]);
  EXPECT_EQ(2.0, points[2][1]);
  EXPECT_EQ(3.0, points[3][2]);
  owner.reset();
}

TEST(CPolygonHelper, PointInPolygon2DEvenOdd) {
  const CPolygonHelper& h = CPolygonHelper::Shared();
  const double square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  // A U shape: the notch between x 1 and 2 above y 1 is outside.
  const double u[16] = {0, 0, 3, 0, 3, 3, 2, 3, 2, 1, 1, 1, 1, 3, 0, 3};
  struct Case {
    const double* polygon;
    int n;
    double p[2];
    int inside;
  };
  // Points on the square's left and bottom edges count as inside, those on its right and top edges
  // as outside, so squares laid side by side would not both claim a shared edge. No points at all
  // means outside.
  const Case cases[] = {
      {square, 4, {0.5, 0.5}, 1}, {square, 4, {1.5, 0.5}, 0}, {square, 4, {0, 0.5}, 1},
      {square, 4, {1, 0.5}, 0},   {square, 4, {0.5, 1}, 0},   {square, 4, {0.5, 0}, 1},
      {square, 0, {0.5, 0.5}, 0}, {u, 8, {1.5, 2}, 0},         {u, 8, {0.5, 2}, 1},
      {u, 8, {2.5, 2.5}, 1},      {u, 8, {1.5, 0.5}, 1},       {u, 8, {1.5, 1}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.inside, h.PointInPolygon2D(c.p, c.n, c.polygon)) << c.n << " (" << c.p[0] << ", " << c.p[1] << ")";
  }
}

TEST(CPolygonHelper, MeasuresAgainstHandAnswers) {
  const CPolygonHelper& h = CPolygonHelper::Shared();
  const double two[6] = {1, 2, 3, -1, 5, 0};
  double b[6];
  h.Bounds(2, two, b);
  const double wantBounds[6] = {-1, 1, 2, 5, 0, 3};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(wantBounds[k], b[k]);
  // With no points the starting values remain: the minimum lies above the maximum, which marks an
  // empty box.
  h.Bounds(0, two, b);
  EXPECT_EQ(1e8, b[0]);
  EXPECT_EQ(-1e8, b[1]);

  double c[3];
  h.Centroid(2, two, c);
  EXPECT_EQ(0.0, c[0]);
  EXPECT_EQ(3.5, c[1]);
  // The sum is divided by a count of zero, so the result is NaN and callers have to check the
  // count themselves.
  h.Centroid(0, two, c);
  EXPECT_TRUE(std::isnan(c[0]));

  const double a[3] = {0, 0, 0}, p[3] = {2, 3, 6};
  EXPECT_EQ(7.0, h.Distance(a, p));

  // An L-shaped hexagon in the plane z = 2: area 3 by the shoelace formula.
  const double l[18] = {0, 0, 2, 2, 0, 2, 2, 1, 2, 1, 1, 2, 1, 2, 2, 0, 2, 2};
  EXPECT_NEAR(3.0, h.Area(6, l), 1e-12);
  double n[3];
  h.Normal(6, l, n);
  EXPECT_NEAR(1.0, n[2], 1e-12);
  double lb[6];
  h.Bounds(6, l, lb);
  // The second point lies in the cut-out corner but within the bounding box, so the box alone
  // can't reject it and the edge test has to.
  const double in[3] = {0.5, 1.5, 2}, out[3] = {1.5, 1.5, 2};
  EXPECT_EQ(1, h.PointInPolygon(in, 6, l, lb, n));
  EXPECT_EQ(0, h.PointInPolygon(out, 6, l, lb, n));
  EXPECT_EQ(1.0, h.PointInPolygonValue(in, 6, l, lb, n));

  const double t1[3] = {0, 0, 0}, t2[3] = {4, 0, 0}, t3[3] = {0, 4, 0};
  // The slanted side is x + y = 4: (1, 1) sums to 2 and is inside, (3, 3) sums to 6 and is
  // outside, though both fit the triangle's box.
  const double tin[3] = {1, 1, 0}, tout[3] = {3, 3, 0};
  EXPECT_EQ(1, h.PointInTriangle(tin, t1, t2, t3, 1e-9));
  EXPECT_EQ(0, h.PointInTriangle(tout, t1, t2, t3, 1e-9));
}
