// The polygon actor: cells for fill and outline, the spline smoothing and the two modes.
#include "desktop/qPane/qPane/CActorPolygon.h"

#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkPolyData.h>

#include <cmath>

#include "desktop/qPane/qPane/annotationRecords.h"
#include "tests/desktop/qPane/qPane/AnnotationCells.h"

namespace {

// Fields not set here stay zero. A nonzero flag asks for a filled polygon instead of an outline.
PolygonStyleRecord style(uint8_t flag, uint8_t closed, uint8_t smooth) {
  PolygonStyleRecord s{};
  s.red = 255;
  s.lineWidth = 2;
  s.flag = flag;
  s.opacity = 1.0;
  s.closed = closed;
  s.smooth = smooth;
  return s;
}

const double kSquare[12] = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0};

TEST(CActorPolygon, CellsForFillAndOutline) {
  struct Case {
    std::vector<PolygonStyleRecord> styles;
    CellIds lines, polys;
  };
  // A closed outline repeats the first id at its end, while a filled polygon is closed by its cell
  // type and does not. The last row switches from outline to fill, so the old line cell must go,
  // and fill wins although closed is 0.
  const Case cases[] = {
      {{style(0, 1, 0)}, {{0, 1, 2, 3, 0}}, {}},
      {{style(0, 0, 0)}, {{0, 1, 2, 3}}, {}},
      {{style(1, 1, 0)}, {}, {{0, 1, 2, 3}}},
      {{style(0, 1, 0), style(1, 0, 0)}, {}, {{0, 1, 2, 3}}},
  };
  for (const Case& c : cases) {
    CActorPolygon polygon;
    vtkActor2D* actor = polygon.GetActor();
    EXPECT_EQ(1, polygon.Is2D());
    polygon.SetWorldPoints(kSquare, 4);
    polygon.GetDisplayPoints() = {0, 0, 10, 0, 10, 10, 0, 10};
    polygon.UpdateDisplay();
    // The points are already in place, so SetStyle itself has to rebuild the cells.
    for (const PolygonStyleRecord& s : c.styles) polygon.SetStyle(s);
    EXPECT_EQ(c.lines, lineCells(polygon.GetPolyData())) << c.styles.size();
    EXPECT_EQ(c.polys, polyCells(polygon.GetPolyData())) << c.styles.size();
    // A new display list keeps the kind of cells.
    polygon.GetDisplayPoints() = {0, 0, 5, 0, 5, 5};
    polygon.UpdateDisplay();
    // The new list has one point fewer, so each outline cell shrinks by one: closed from 5 ids to
    // 4, open from 4 to 3. A filled cell has 3.
    const size_t want = c.lines.empty() ? 3 : c.lines[0].size() - 1;
    const CellIds after = c.lines.empty() ? polyCells(polygon.GetPolyData()) : lineCells(polygon.GetPolyData());
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(want, after[0].size());
    actor->Delete();
  }
}

TEST(CActorPolygon, SmoothingFitsOncePerPointSet) {
  CActorPolygon polygon;
  vtkActor2D* actor = polygon.GetActor();
  polygon.SetStyle(style(0, 0, 1));
  EXPECT_TRUE(polygon.IsSmooth());
  polygon.SetWorldPoints(kSquare, 4);
  // This is a copy, because it is compared with a later fit after the polygon's own points have
  // changed.
  const std::vector<double> first = polygon.GetPoints();
  EXPECT_EQ(1, polygon.GetFitCount());
  polygon.GetPoints();
  EXPECT_EQ(1, polygon.GetFitCount());
  // The smoothed curve runs from the first to the last point with gaps of at most 0.5.
  ASSERT_GT(first.size(), 3 * 60u);
  // Three sides of 10 make a path at least 30 long, and gaps of at most 0.5 need at least 60
  // steps, hence the demand for more than 60 points.
  EXPECT_NEAR(0.0, first[0] + first[1], 1e-12);
  for (size_t i = 3; i < first.size(); i += 3) {
    const double dx = first[i] - first[i - 3], dy = first[i + 1] - first[i - 2];
    EXPECT_LE(std::sqrt(dx * dx + dy * dy), 0.5);
  }
  // Setting points discards the earlier fit, even from the same array, and the next GetPoints
  // makes a new one.
  polygon.SetWorldPoints(kSquare, 3);
  polygon.GetPoints();
  EXPECT_EQ(2, polygon.GetFitCount());
  // Off again: the given points.
  polygon.SetStyle(style(0, 0, 0));
  // Three points of three coordinates come back unsmoothed.
  EXPECT_EQ(9u, polygon.GetPoints().size());
  polygon.SetWorldPoints(kSquare, 0);
  EXPECT_TRUE(polygon.GetPoints().empty());
  // Points first, then smoothing on: the fit is made for those points.
  polygon.SetWorldPoints(kSquare, 4);
  polygon.SetStyle(style(0, 0, 1));
  EXPECT_EQ(first, polygon.GetPoints());
  actor->Delete();
}

// A style given before any actor exists is dropped whole: the polygon stays closed and unsmoothed
// though open and smooth were asked for. UpdateDisplay and SetVisibility must also cope with
// having no actor.
TEST(CActorPolygon, StyleBeforeTheActorChangesNothing) {
  CActorPolygon polygon;
  polygon.SetStyle(style(0, 0, 1));
  EXPECT_TRUE(polygon.IsClosed());
  EXPECT_FALSE(polygon.IsSmooth());
  polygon.UpdateDisplay();
  polygon.SetVisibility(0);
  EXPECT_EQ(nullptr, polygon.GetPolyData());
}

// GetProp, called first, selects the 3D mode, just as GetActor selects the 2D one. Later calls
// return the same prop.
TEST(CActorPolygon, ThreeDimensionalModeDrawsSmoothedWorldPoints) {
  CActorPolygon polygon;
  vtkProp* prop = polygon.GetProp();
  ASSERT_TRUE(vtkActor::SafeDownCast(prop));
  EXPECT_EQ(prop, polygon.GetProp());
  EXPECT_EQ(0, polygon.Is2D());
  polygon.SetWorldPoints(kSquare, 4);
  polygon.GetPoints();
  polygon.UpdateDisplay();
  EXPECT_EQ(0, polygon.GetPolyData()->GetNumberOfPoints());  // smoothing never on

  polygon.SetStyle(style(0, 0, 1));
  polygon.SetWorldPoints(kSquare, 4);
  const std::vector<double>& smoothed = polygon.GetPoints();
  polygon.UpdateDisplay();
  ASSERT_EQ(static_cast<vtkIdType>(smoothed.size() / 3), polygon.GetPolyData()->GetNumberOfPoints());
  double p[3];
  // Point 5 starts at value 15 of the flat list, three values per point.
  polygon.GetPolyData()->GetPoint(5, p);
  EXPECT_FLOAT_EQ(smoothed[15], p[0]);  // VTK keeps points in single precision
  EXPECT_FLOAT_EQ(smoothed[16], p[1]);
  const CellIds lines = lineCells(polygon.GetPolyData());
  ASSERT_EQ(1u, lines.size());
  // An open curve uses each point once, where a closed one would have one id more.
  EXPECT_EQ(smoothed.size() / 3, lines[0].size());  // open
  prop->Delete();
}

}  // namespace
