// The line actor (solid and dashed segments) and the cross line's six lines.
#include "desktop/qPane/qPane/CActorLine.h"

#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper2D.h>
#include <vtkProperty2D.h>

#include "desktop/qPane/qPane/CActorCrossLine.h"
#include "desktop/qPane/qPane/annotationRecords.h"
#include "tests/desktop/qPane/qPane/AnnotationCells.h"

namespace {

// Until GetActor builds the VTK objects there is nowhere to put display points, so the first
// SetDisplayPoints is dropped while the world points are kept. The same call is repeated after
// GetActor and then takes effect.
TEST(CActorLine, StoresWorldPointsAndDisplaysAfterTheActor) {
  CActorLine line;
  const LinePointsRecord record{3, {1, 2, 3}, {4, 5, 6}};
  line.SetWorldPoints(record);
  EXPECT_EQ(6.0, line.GetWorldPoints()[1][2]);
  const double raw[6] = {9, 8, 7, 6, 5, 4};
  // The raw form takes six values in a row, the start's x, y, z and then the end's, so raw[2] = 7
  // becomes the start's z.
  line.SetWorldPointsRaw(raw);
  EXPECT_EQ(7.0, line.GetWorldPoints()[0][2]);
  const double xy[2][2] = {{10, 20}, {50, 20}};
  line.SetDisplayPoints(xy);
  // The end's x is still 0, not 50, because no actor exists yet.
  EXPECT_EQ(0.0, line.GetDisplayPoints()[1][0]);
  EXPECT_EQ(nullptr, line.GetProp());

  vtkActor2D* actor = line.GetActor();
  // The single cell joining points 0 and 1 is there as soon as the actor is, before any display
  // point arrives.
  EXPECT_EQ((CellIds{{0, 1}}), lineCells(line.GetPolyData()));
  line.SetDisplayPoints(xy);
  EXPECT_EQ(50.0, line.GetDisplayPoints()[1][0]);
  double p[3];
  line.GetPolyData()->GetPoint(1, p);
  EXPECT_EQ(50.0, p[0]);
  EXPECT_EQ(20.0, p[1]);
  actor->Delete();
}

TEST(CActorLine, DashedStyleSplitsThePattern) {
  struct Case {
    uint8_t flag;
    int pattern;
    double length;
    std::vector<std::pair<double, double>> segments;  // along x from 10
  };
  // The pattern is read from its lowest bit, one bit per display unit, so 0xF0F0 gives 4 off, 4
  // on, repeating. At length 22 the dash 20 to 24 is cut at the line's end, and at length 3 the
  // line ends inside the first gap, leaving no cell.
  const Case cases[] = {
      {0, 0xFFFF, 40, {{0, 40}}},
      {1, 0xF0F0, 40, {{4, 8}, {12, 16}, {20, 24}, {28, 32}, {36, 40}}},
      {1, 0xF0F0, 22, {{4, 8}, {12, 16}, {20, 22}}},
      {1, 0xF0F0, 3, {}},
  };
  for (const Case& c : cases) {
    CActorLine line;
    vtkActor2D* actor = line.GetActor();
    line.SetStyle(StyleRecord{0, 255, 0, 0, 3, c.flag, 1.0});
    EXPECT_EQ(c.flag != 0, line.IsDashed());
    const double ends[2][2] = {{10, 20}, {10 + c.length, 20}};
    line.SetDisplayPoints(ends);
    // The stipple pattern is set on the property as well, although the dashes are also built as
    // separate cells.
    EXPECT_EQ(c.pattern, actor->GetProperty()->GetLineStipplePattern());
    vtkPolyData* poly = line.GetPolyData();
    const CellIds cells = lineCells(poly);
    // The loop below indexes the expected segments by cell number, so a count mismatch has to stop
    // here.
    ASSERT_EQ(c.segments.size(), cells.size()) << c.length;
    for (size_t i = 0; i < cells.size(); ++i) {
      double a[3], b[3];
      poly->GetPoint(cells[i][0], a);
      poly->GetPoint(cells[i][1], b);
      EXPECT_NEAR(10 + c.segments[i].first, a[0], 1e-9) << c.length << " " << i;
      EXPECT_NEAR(10 + c.segments[i].second, b[0], 1e-9) << c.length << " " << i;
      EXPECT_EQ(20.0, a[1]);
    }
    actor->Delete();
  }
}

struct CrossLineFixture : testing::Test {
  // The references to the six actors are the test's to release. This body runs before the member
  // cross is destroyed, so its actor list can still be read.
  ~CrossLineFixture() override {
    for (vtkActor2D* a : cross.GetLineActors()) a->Delete();
  }
  // Line i's world start and end.
  void expectLine(int i, std::initializer_list<double> start, std::initializer_list<double> end) {
    const std::vector<double>& w = cross.GetWorldPoints();
    ASSERT_EQ(36u, w.size());
    std::vector<double> want(start);
    want.insert(want.end(), end);
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(want[k], w[6 * i + k]) << "line " << i << " value " << k;
  }
  CActorCrossLine cross;
};

TEST_F(CrossLineFixture, EndsWithoutAndWithThickness) {
  const double origin[3] = {0, 0, 0};
  cross.SetCenter(origin);
  expectLine(0, {500, 0, 0}, {-500, 0, 0});
  expectLine(1, {0, 500, 0}, {0, -500, 0});
  // A new thickness moves the outer lines without another SetCenter.
  cross.SetThickness(10);
  expectLine(2, {500, 5, 0}, {-500, 5, 0});
  expectLine(3, {500, -5, 0}, {-500, -5, 0});
  expectLine(4, {5, 500, 0}, {5, -500, 0});
  expectLine(5, {-5, 500, 0}, {-5, -500, 0});
  const double c[3] = {1, 2, 3}, a[3] = {0, 0, 1}, b[3] = {1, 0, 0};
  cross.SetAxes(a, b, 0xFF0000, 0x00FF00);
  cross.SetCenter(c);
  expectLine(0, {1, 2, 503}, {1, 2, -497});
  expectLine(2, {6, 2, 503}, {6, 2, -497});
  expectLine(5, {501, 2, -2}, {-499, 2, -2});
}

// The two middle lines follow the given visibility alone, while the four outer ones also need a
// thickness above zero.
TEST_F(CrossLineFixture, VisibilityFollowsTheThickness) {
  auto visible = [&] {
    std::vector<int> v;
    for (vtkActor2D* a : cross.GetLineActors()) v.push_back(a->GetVisibility());
    return v;
  };
  EXPECT_EQ((std::vector<int>{1, 1, 0, 0, 0, 0}), visible());
  cross.SetThickness(4);
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1, 1}), visible());
  const std::vector<double> before = cross.GetWorldPoints();
  cross.SetThickness(0);
  EXPECT_EQ((std::vector<int>{1, 1, 0, 0, 0, 0}), visible());
  // Going back to zero only hides the outer lines. Their stored ends remain those of thickness 4,
  // so hidden lines must not be read as matching the current thickness.
  EXPECT_EQ(before, cross.GetWorldPoints());
  cross.SetVisibility(0);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 0}), visible());
  cross.SetThickness(2);  // keeps the last visibility given
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 0}), visible());
  cross.SetVisibility(1);
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1, 1}), visible());
}

TEST_F(CrossLineFixture, AxisColoursAndDisplay) {
  const double a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
  cross.SetAxes(a, b, 0xFF0000, 0x00FF00);
  const int wantGreen[6] = {0, 1, 0, 0, 1, 1};
  for (int i = 0; i < 6; ++i) {
    const double* rgb = cross.GetLineActors()[i]->GetProperty()->GetColor();
    EXPECT_EQ(wantGreen[i] ? 0.0 : 1.0, rgb[0]) << i;
    EXPECT_EQ(wantGreen[i] ? 1.0 : 0.0, rgb[1]) << i;
    EXPECT_EQ(1.0f, cross.GetLineActors()[i]->GetProperty()->GetLineWidth());
  }
  cross.UpdateDisplay();  // no display values: nothing
  cross.GetDisplayPoints() = {1, 2, 3, 4, 5, 6, 7, 8};
  cross.UpdateDisplay();
  auto* poly = vtkPolyData::SafeDownCast(cross.GetLineActors()[1]->GetMapper()->GetInputDataObject(0, 0));
  ASSERT_NE(nullptr, poly);
  double p[3];
  poly->GetPoint(1, p);
  EXPECT_EQ(7.0, p[0]);
  EXPECT_EQ(8.0, p[1]);
  auto* untouched = vtkPolyData::SafeDownCast(cross.GetLineActors()[2]->GetMapper()->GetInputDataObject(0, 0));
  EXPECT_EQ(0, untouched->GetNumberOfPoints());
}

}  // namespace
