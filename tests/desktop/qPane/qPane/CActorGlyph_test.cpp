// The glyph actor: its default symbol, the shape codes, size and colour.
#include "desktop/qPane/qPane/CActorGlyph.h"

#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkGlyphSource2D.h>
#include <vtkProperty2D.h>

#include "desktop/qPane/qPane/annotationRecords.h"

namespace {

TEST(CActorGlyph, NewGlyphIsAGreenThickCross) {
  CActorGlyph g;
  const double p[3] = {1, 2, 3};
  g.SetWorldPosition(p);
  const double xy[2] = {5, 6};
  g.SetDisplayPosition(xy);  // nothing to move yet
  g.SetShape(1);
  g.SetSize(3);
  g.SetColor(0xFFFFFF);
  EXPECT_EQ(nullptr, g.GetSource());
  EXPECT_EQ(3.0, g.GetWorldPosition()[2]);
  EXPECT_EQ(nullptr, g.GetProp());

  // The symbol is built here with its defaults: the shape, size and white asked for above, before
  // it existed, have left no trace. Only the world position was kept.
  vtkActor2D* actor = g.GetActor();
  vtkGlyphSource2D* s = g.GetSource();
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(VTK_THICKCROSS_GLYPH, s->GetGlyphType());
  EXPECT_EQ(15.0, s->GetScale());
  EXPECT_EQ(0.0, s->GetColor()[0]);
  EXPECT_EQ(1.0, s->GetColor()[1]);
  EXPECT_EQ(0.0, s->GetColor()[2]);
  EXPECT_EQ(1, s->GetFilled());
  EXPECT_EQ(15.0f, actor->GetProperty()->GetPointSize());
  EXPECT_EQ(1.0, actor->GetProperty()->GetOpacity());
  g.SetDisplayPosition(xy);
  EXPECT_EQ(5.0, s->GetCenter()[0]);
  EXPECT_EQ(6.0, s->GetCenter()[1]);
  // GetActor leaves the caller with a reference, which is given back here.
  actor->Delete();
}

TEST(CActorGlyph, ShapesSizesAndColours) {
  struct Case {
    int code;
    int type;
    double angle;
  };
  const Case shapes[] = {{0, VTK_VERTEX_GLYPH, 0},      {1, VTK_SQUARE_GLYPH, 0},
                         {2, VTK_THICKCROSS_GLYPH, 0},  {3, VTK_THICKARROW_GLYPH, 90},
                         {4, VTK_THICKARROW_GLYPH, -90}};
  CActorGlyph g;
  vtkActor2D* actor = g.GetActor();
  vtkGlyphSource2D* s = g.GetSource();
  for (const Case& c : shapes) {
    g.SetShape(c.code);
    EXPECT_EQ(c.type, s->GetGlyphType()) << c.code;
    EXPECT_EQ(c.angle, s->GetRotationAngle()) << c.code;
  }
  // A code outside 0 to 4 changes nothing, so the arrow and the -90 from code 4 stay.
  for (int bad : {5, -1}) {
    g.SetShape(bad);
    EXPECT_EQ(VTK_THICKARROW_GLYPH, s->GetGlyphType());
    EXPECT_EQ(-90.0, s->GetRotationAngle());
  }
  // From -90 straight to 90: the angle is set, not added to the one before.
  g.SetShape(3);
  EXPECT_EQ(90.0, s->GetRotationAngle());

  // For the vertex the size goes to the actor's point size and the scale stays at 15. For the
  // square it goes to the scale.
  g.SetShape(0);
  g.SetSize(8);
  EXPECT_EQ(8.0f, actor->GetProperty()->GetPointSize());
  EXPECT_EQ(15.0, s->GetScale());
  g.SetShape(1);
  g.SetSize(8);
  EXPECT_EQ(8.0, s->GetScale());

  g.SetColor(0x0000FF);
  EXPECT_EQ(0.0, s->GetColor()[0]);
  EXPECT_EQ(0.0, s->GetColor()[1]);
  EXPECT_EQ(1.0, s->GetColor()[2]);

  // Green 51 / 255 is 0.2. The line width of 9 and the opacity of 0.2 have no effect: both
  // properties read 1 afterwards.
  GlyphStyleRecord style{};
  style.red = 255;
  style.green = 51;
  style.shape = 4;
  style.size = 21;
  style.lineWidth = 9;
  style.opacity = 0.2;
  g.SetStyle(style);
  EXPECT_EQ(VTK_THICKARROW_GLYPH, s->GetGlyphType());
  EXPECT_EQ(21.0, s->GetScale());
  EXPECT_DOUBLE_EQ(0.2, s->GetColor()[1]);
  EXPECT_EQ(1.0, actor->GetProperty()->GetOpacity());
  EXPECT_EQ(1.0f, actor->GetProperty()->GetLineWidth());
  actor->Delete();
}

}  // namespace
