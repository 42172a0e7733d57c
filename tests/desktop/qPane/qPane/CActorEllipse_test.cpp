// The ellipse outline in world space: point counts, shape, the rectangle checks and the
// outline cells.
#include "desktop/qPane/qPane/CActorEllipse.h"

#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkPolyData.h>

#include <cmath>

#include "desktop/qPane/qPane/annotationRecords.h"
#include "tests/desktop/qPane/qPane/AnnotationCells.h"

namespace {

// A w x h rectangle centred on the origin in the z = 0 plane, in grid order.
CornerRecord centred(double w, double h) {
  return CornerRecord{1, {{-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {-w / 2, h / 2, 0}, {w / 2, h / 2, 0}}};
}

TEST(CActorEllipse, PointCountsAndShape) {
  struct Case {
    double w, h;
    size_t n;
  };
  const Case cases[] = {{10, 10, 34}, {100, 10, 322}, {1000, 10, 500}, {2, 2, 30}, {10, 100, 322}};
  for (const Case& c : cases) {
    CActorEllipse e;
    e.SetCorners(centred(c.w, c.h));
    const std::vector<double>& p = e.GetWorldPoints();
    ASSERT_EQ(3 * c.n, p.size()) << c.w << "x" << c.h;
    // The first point lies on the first side's direction; every point on the ellipse.
    EXPECT_NEAR(c.w / 2, p[0], 1e-9);
    EXPECT_NEAR(0, p[1], 1e-9);
    for (size_t i = 0; i < c.n; ++i) {
      const double x = p[3 * i] / (c.w / 2), y = p[3 * i + 1] / (c.h / 2);
      EXPECT_NEAR(1.0, x * x + y * y, 1e-9) << i;
      EXPECT_EQ(0.0, p[3 * i + 2]);
    }
  }
}

TEST(CActorEllipse, TiltedRectangleKeepsItsPlane) {
  // A 6 x 4 rectangle centred at (1, 2, 3) in the plane spanned by (0, 1, 0) and (0, 0, 1)
  // rotated 45 degrees about x.
  const double s = std::sqrt(0.5);
  const double u[3] = {0, s, s}, v[3] = {0, -s, s}, c[3] = {1, 2, 3};
  CornerRecord r{};
  const double signs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) r.corner[i][k] = c[k] + signs[i][0] * 3 * u[k] + signs[i][1] * 2 * v[k];
  }
  CActorEllipse e;
  e.SetCorners(r);
  const std::vector<double>& p = e.GetWorldPoints();
  ASSERT_FALSE(p.empty());
  for (size_t i = 0; i < p.size(); i += 3) {
    const double d[3] = {p[i] - c[0], p[i + 1] - c[1], p[i + 2] - c[2]};
    const double a = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
    const double b = d[0] * v[0] + d[1] * v[1] + d[2] * v[2];
    EXPECT_NEAR(1.0, a * a / 9 + b * b / 4, 1e-9);
    EXPECT_NEAR(0.0, d[0], 1e-12);  // the plane's normal is x
  }
}

TEST(CActorEllipse, NonRectanglesLeaveTheOutline) {
  CActorEllipse e;
  double* copy = reinterpret_cast<double*>(1);
  int count = -1;
  e.CopyWorldPoints(&copy, &count);
  EXPECT_EQ(0, count);
  EXPECT_NE(nullptr, copy);  // an empty array of the caller's
  EXPECT_NE(reinterpret_cast<double*>(1), copy);
  delete[] copy;

  e.SetCorners(centred(10, 10));
  const std::vector<double> before = e.GetWorldPoints();
  const double skewed[4][3] = {{0, 0, 0}, {10, 0, 0}, {10.06, 10, 0}, {0, 10, 0}};
  const double flat[4][3] = {{0, 0, 0}, {0, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const double slightly[4][3] = {{0, 0, 0}, {10, 0, 0}, {10.04, 10, 0}, {0, 10, 0}};
  const double taller[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10.06, 0}, {0, 10, 0}};  // s12 != s30 only
  e.BuildOutline(skewed);
  EXPECT_EQ(before, e.GetWorldPoints());
  e.BuildOutline(taller);
  EXPECT_EQ(before, e.GetWorldPoints());
  e.BuildOutline(flat);
  EXPECT_EQ(before, e.GetWorldPoints());
  e.BuildOutline(slightly);
  EXPECT_NE(before, e.GetWorldPoints());

  e.CopyWorldPoints(&copy, &count);
  ASSERT_EQ(static_cast<int>(e.GetWorldPoints().size() / 3), count);
  EXPECT_EQ(e.GetWorldPoints()[4], copy[4]);
  delete[] copy;
}

TEST(CActorEllipse, OutlineCells) {
  CActorEllipse e;
  vtkActor2D* actor = e.GetActor();
  EXPECT_EQ((CellIds{{0, 1, 2, 3}}), polyCells(e.GetPolyData()));
  e.SetStyle(StyleRecord{0, 255, 255, 0, 2, 1, 1.0});
  EXPECT_EQ((CellIds{{0, 1, 2, 3, 0}}), lineCells(e.GetPolyData()));
  EXPECT_TRUE(polyCells(e.GetPolyData()).empty());
  e.GetDisplayPoints() = {0, 0, 10, 0, 10, 10};
  e.UpdateDisplay();
  EXPECT_EQ((CellIds{{0, 1, 2, 0}}), lineCells(e.GetPolyData()));
  EXPECT_EQ(3, e.GetPolyData()->GetNumberOfPoints());
  actor->Delete();
}

}  // namespace
