// Every annotation actor drawn on a blank offscreen view: pixels at the projected
// positions carry the style's colour and width, fills and outlines, dashes, and texts
// against VTK's own text mapper.
#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTextMapper.h>
#include <vtkTextProperty.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/qPane/qPane/CActorCrossLine.h"
#include "desktop/qPane/qPane/CActorEllipse.h"
#include "desktop/qPane/qPane/CActorGlyph.h"
#include "desktop/qPane/qPane/CActorLine.h"
#include "desktop/qPane/qPane/CActorPolygon.h"
#include "desktop/qPane/qPane/CActorRect.h"
#include "desktop/qPane/qPane/CActorText.h"
#include "desktop/qPane/qPane/annotationRecords.h"
#include "tests/desktop/qPane/qPane/OffscreenView.h"

namespace {

const Rgb kBlack{0, 0, 0};

// The renderers own the props from here on, as in the views.
void adopt(OffscreenView& view, vtkProp* prop) {
  view.renderer()->AddViewProp(prop);
  // AddViewProp takes a reference of the renderer's own, so Delete here only gives up the
  // creator's. The prop then lives until the renderer lets go of it.
  prop->Delete();
}

// What the flag does depends on the actor: 1 fills a rectangle, leaves an ellipse open and dashes
// a line. Opacity is fixed at 1, so that pixels carry the exact colour.
StyleRecord style(int r, int g, int b, int width, int flag) {
  return StyleRecord{0, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                     width, static_cast<uint8_t>(flag), 1.0};
}

// Projects the grid-order corners of a world rectangle.
void projectCorners(const OffscreenView& view, const CActorRect& rect, double out[4][2]) {
  for (int i = 0; i < 4; ++i) view.project(rect.GetWorldCorners()[i], out[i]);
}

// Grid order runs x first, then y: index 3 lies opposite index 0, and a walk around the outline
// visits 0, 1, 3, 2.
CornerRecord box(double x0, double y0, double x1, double y1) {
  return CornerRecord{0, {{x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, {x1, y1, 0}}};
}

class AnnotationsGl : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so without a DISPLAY each
  // test fails here instead of being skipped. The view member is built before this, together with
  // the fixture.
  void SetUp() override { ASSERT_NE(nullptr, std::getenv("DISPLAY")); }
  OffscreenView view{200, 150, 31};
};

TEST_F(AnnotationsGl, RectanglesFillOrOutline) {
  CActorRect filled, outline;
  filled.SetWorldCorners(box(20.5, 20.5, 80.5, 60.5));
  outline.SetWorldCorners(box(110.5, 20.5, 180.5, 60.5));
  for (CActorRect* r : {&filled, &outline}) adopt(view, r->GetActor());
  filled.SetStyle(style(0, 255, 0, 3, 0));
  // Only the flag differs from the style before, so this also covers the change from outline to
  // fill on an actor that already has a style.
  filled.SetStyle(style(0, 255, 0, 3, 1));  // fill and outline
  outline.SetStyle(style(0, 0, 255, 3, 0));
  for (CActorRect* r : {&filled, &outline}) {
    double d[4][2];
    projectCorners(view, *r, d);
    r->SetDisplayCorners(d);
  }
  view.render();
  EXPECT_EQ((Rgb{0, 255, 0}), view.pixel(50, 40));
  // Just inside the left edge at 20.5, where the fill and the 3-pixel outline share one colour.
  EXPECT_EQ((Rgb{0, 255, 0}), view.pixel(21, 40));
  EXPECT_EQ(kBlack, view.pixel(50, 10));
  // The outline: 3 pixels wide around x = 110.5, nothing inside.
  EXPECT_EQ(kBlack, view.pixel(145, 40));
  for (int x : {109, 110, 111}) EXPECT_EQ((Rgb{0, 0, 255}), view.pixel(x, 40)) << x;
  // Pixels 108 and 112 are left out, which tolerates a line one pixel wider on either side.
  for (int x : {107, 113}) EXPECT_EQ(kBlack, view.pixel(x, 40)) << x;
  EXPECT_EQ((Rgb{0, 0, 255}), view.pixel(145, 60));
  EXPECT_EQ((Rgb{0, 0, 255}), view.pixel(180, 40));

  filled.SetVisibility(0);
  view.render();
  EXPECT_EQ(kBlack, view.pixel(50, 40));
}

TEST_F(AnnotationsGl, EllipseOutlineAtItsProjectedPoints) {
  CActorEllipse e;
  adopt(view, e.GetActor());
  e.SetCorners(box(40, 30, 160, 120));
  e.SetStyle(style(255, 255, 0, 1, 1));
  const std::vector<double>& w = e.GetWorldPoints();
  // The loop below appends, so points of an earlier outline would otherwise stay in the shape.
  // World points are packed as x, y, z and display points as x, y, hence the step of 3 against two
  // values added.
  e.GetDisplayPoints().clear();
  for (size_t i = 0; i < w.size(); i += 3) {
    double d[2];
    view.project(&w[i], d);
    e.GetDisplayPoints().insert(e.GetDisplayPoints().end(), {d[0], d[1]});
  }
  // The cells are rebuilt from the edited display points here, so this call has to follow the
  // loop.
  e.UpdateDisplay();
  view.render();
  // The ends of both axes, and the open inside.
  for (const auto& p : {std::pair<int, int>{159, 75}, {40, 75}, {100, 119}, {100, 30}}) {
    Rgb near = kBlack;
    // Takes the first lit pixel of the 3 x 3 block, so that a one-pixel line may land a pixel off.
    // A lit pixel of another colour still fails the comparison.
    for (int dx = -1; dx <= 1 && near == kBlack; ++dx) {
      for (int dy = -1; dy <= 1 && near == kBlack; ++dy) near = view.pixel(p.first + dx, p.second + dy);
    }
    EXPECT_EQ((Rgb{255, 255, 0}), near) << p.first << "," << p.second;
  }
  EXPECT_EQ(kBlack, view.pixel(100, 75));
  EXPECT_EQ(kBlack, view.pixel(45, 35));  // the rectangle's corner lies outside
}

TEST_F(AnnotationsGl, GlyphSymbolsAtTheirPixel) {
  CActorGlyph square, cross;
  adopt(view, square.GetActor());
  adopt(view, cross.GetActor());
  // Fields not set below stay zero. The opacity of 0 does not hide the square, because SetStyle
  // leaves the actor's opacity at 1, as the glyph's own test checks with 0.2.
  GlyphStyleRecord s{};
  s.red = 255;
  s.blue = 255;
  s.shape = 1;
  s.size = 20;
  square.SetStyle(s);
  const double a[3] = {50.5, 75.5, 0}, b[3] = {150.5, 75.5, 0};
  double d[2];
  view.project(a, d);
  square.SetDisplayPosition(d);
  view.project(b, d);
  cross.SetDisplayPosition(d);  // the default: a green thick cross of 15 pixels
  view.render();
  EXPECT_EQ((Rgb{255, 0, 255}), view.pixel(50, 75));
  // A size of 20 reaches 10 pixels from the centre. This pixel is about 7.5 off both ways, 10.6
  // along the diagonal, so a disc of that size would miss it. Pixel 63 is past the side at 60.5.
  EXPECT_EQ((Rgb{255, 0, 255}), view.pixel(58, 83));
  EXPECT_EQ(kBlack, view.pixel(63, 75));
  EXPECT_EQ((Rgb{0, 255, 0}), view.pixel(150, 75));
  // The default cross of 15 reaches 7.5 pixels from 150.5, to 158: 156 is still on the arm and 160
  // is past it.
  EXPECT_EQ((Rgb{0, 255, 0}), view.pixel(156, 75));
  EXPECT_EQ(kBlack, view.pixel(156, 81));  // between the arms
  EXPECT_EQ(kBlack, view.pixel(160, 75));
}

TEST_F(AnnotationsGl, LinesSolidWideAndDashed) {
  CActorLine solid, dashed;
  adopt(view, solid.GetActor());
  adopt(view, dashed.GetActor());
  solid.SetStyle(style(255, 0, 0, 5, 0));
  dashed.SetStyle(style(0, 255, 255, 1, 1));
  const LinePointsRecord s{0, {10, 40.5, 0}, {190, 40.5, 0}}, t{0, {10, 100.5, 0}, {190, 100.5, 0}};
  solid.SetWorldPoints(s);
  dashed.SetWorldPoints(t);
  for (CActorLine* l : {&solid, &dashed}) {
    double d[2][2];
    view.project(l->GetWorldPoints()[0], d[0]);
    view.project(l->GetWorldPoints()[1], d[1]);
    l->SetDisplayPoints(d);
  }
  view.render();
  // A width of 5 around y = 40.5 covers rows 38 to 42. Rows 37 and 43 are not checked.
  for (int y = 38; y <= 42; ++y) EXPECT_EQ((Rgb{255, 0, 0}), view.pixel(100, y)) << y;
  for (int y : {36, 44}) EXPECT_EQ(kBlack, view.pixel(100, y)) << y;
  // Four pixels off, four on, from the first point (rasterising may move an end by one).
  std::vector<int> runs;
  // Splits the row into runs of equal state, kept as a positive length when lit and a negative one
  // when dark. The run still open at the end is not stored, so a cut-off last dash cannot fail the
  // length check.
  bool on = false;
  int run = 0;
  for (int x = 10; x < 186; ++x) {
    const bool lit = !(view.pixel(x, 100) == kBlack);
    // Asking for run > 0 keeps a lit first pixel from storing a run of length zero.
    if (lit != on && run > 0) {
      runs.push_back(on ? run : -run);
      run = 0;
    }
    on = lit;
    ++run;
  }
  // The 176 pixels in steps of 4 make 44 runs, the last of them not stored. Asking for 40 leaves
  // room for a shifted start.
  ASSERT_GE(runs.size(), 40u);
  EXPECT_LT(runs[0], 0);  // starts off
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(i % 2 == 1, runs[i] > 0) << i;
    EXPECT_GE(std::abs(runs[i]), 3) << i;
    EXPECT_LE(std::abs(runs[i]), 5) << i;
  }
  // Off from 10 to 13 and on from 14 to 17, so 15 falls inside the first dash even if its end
  // moves by one.
  EXPECT_EQ((Rgb{0, 255, 255}), view.pixel(15, 100));
}

TEST_F(AnnotationsGl, CrossLineAndPolygon) {
  CActorCrossLine cross;
  for (vtkActor2D* a : cross.GetLineActors()) adopt(view, a);
  const double a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3] = {60.5, 75.5, 0};
  // Colours are packed as 0xRRGGBB: the line along a is red, the one along b green.
  cross.SetAxes(a, b, 0xFF0000, 0x00FF00);
  // The side lines stand half the thickness from the centre lines: 75 + 10 gives row 85 and 60 -
  // 10 gives column 50, both looked up below.
  cross.SetThickness(20);
  cross.SetCenter(c);
  const std::vector<double>& w = cross.GetWorldPoints();
  cross.GetDisplayPoints().clear();
  for (size_t i = 0; i < w.size(); i += 3) {
    double d[2];
    view.project(&w[i], d);
    cross.GetDisplayPoints().insert(cross.GetDisplayPoints().end(), {d[0], d[1]});
  }
  cross.UpdateDisplay();

  CActorPolygon polygon;
  adopt(view, polygon.GetActor());
  const double tri[9] = {120, 20, 0, 190, 20, 0, 155, 90, 0};
  polygon.SetWorldPoints(tri, 3);
  PolygonStyleRecord ps{};
  ps.blue = 255;
  ps.green = 128;
  ps.lineWidth = 1;
  ps.flag = 1;
  ps.opacity = 1;
  ps.closed = 1;
  polygon.SetStyle(ps);
  for (size_t i = 0; i < 9; i += 3) {
    double d[2];
    view.project(&polygon.GetPoints()[i], d);
    polygon.GetDisplayPoints().insert(polygon.GetDisplayPoints().end(), {d[0], d[1]});
  }
  polygon.UpdateDisplay();
  view.render();
  EXPECT_EQ((Rgb{255, 0, 0}), view.pixel(20, 75));    // line 0, colour A
  EXPECT_EQ((Rgb{255, 0, 0}), view.pixel(20, 85));    // line 2, +t/2 along B
  EXPECT_EQ((Rgb{0, 255, 0}), view.pixel(60, 130));   // line 1, colour B
  EXPECT_EQ((Rgb{0, 255, 0}), view.pixel(50, 130));   // line 5
  EXPECT_EQ(kBlack, view.pixel(20, 80));
  EXPECT_EQ((Rgb{0, 128, 255}), view.pixel(155, 40));  // inside the filled triangle
  // At y = 80 the triangle has narrowed to x from 150 to 160, so 125 is outside it although it
  // lies above the base.
  EXPECT_EQ(kBlack, view.pixel(125, 80));

  // Zero thickness leaves the centre lines alone, and it shows in the next frame without another
  // UpdateDisplay.
  cross.SetThickness(0);
  view.render();
  EXPECT_EQ(kBlack, view.pixel(20, 85));
  EXPECT_EQ((Rgb{255, 0, 0}), view.pixel(20, 75));
}

// VTK's own text mapper on an actor at (x + 1, y + 4), in a view of the same size: our
// quad stands at the text box's left and bottom, VTK's one pixel left of and below them.
std::vector<unsigned char> plainText(const std::vector<std::string>& texts, int fontSize, int x,
                                     int y, int* size) {
  OffscreenView view(200, 150, 32);
  vtkSmartPointer<vtkTextMapper> mapper = vtkSmartPointer<vtkTextMapper>::New();
  mapper->GetTextProperty()->SetColor(1, 0, 0);
  mapper->GetTextProperty()->SetFontSize(fontSize);
  vtkActor2D* actor = vtkActor2D::New();
  actor->SetMapper(mapper);
  actor->GetPositionCoordinate()->SetCoordinateSystemToDisplay();
  actor->SetDisplayPosition(x + 1, y + 4);
  adopt(view, actor);
  std::vector<unsigned char> frame;
  // Sets and draws the texts in turn on one mapper, the same changes the test puts its CActorText
  // through. Only the last frame is returned, and the size read after the loop belongs to the last
  // text too.
  for (const std::string& t : texts) {
    mapper->SetInput(t.c_str());
    frame = view.render();
  }
  mapper->GetSize(view.renderer(), size);
  return frame;
}

TEST_F(AnnotationsGl, TextsMatchVtkTextMapper) {
  struct Case {
    std::vector<std::string> texts;
    int fontSize, x, y;
  };
  const Case cases[] = {{{"W 400 L 40"}, 11, 10, 20},
                        {{"Zerbanix", "Slice 12 / 240"}, 18, 30, 100},
                        {{"gone", ""}, 14, 5, 5},
                        {{"jQy|"}, 30, 60, 60}};
  for (const Case& c : cases) {
    int plainSize[2];
    const std::vector<unsigned char> want = plainText(c.texts, c.fontSize, c.x, c.y, plainSize);
    CActorText text;
    text.SetRenderer(view.renderer());
    adopt(view, text.GetActor());
    // No colour is set on this text, so its default has to be the red given to the mapper in
    // plainText.
    text.SetFontSize(c.fontSize);
    text.SetDisplayPosition(c.x, c.y);
    std::vector<unsigned char> got;
    for (const std::string& t : c.texts) {
      text.SetText(t.c_str());
      got = view.render();
    }
    // Whole frames are compared byte for byte, so a stray pixel anywhere fails, not just one
    // within the text.
    EXPECT_EQ(want, got) << c.texts.back();
    if (c.texts.back().empty()) {
      // A text emptied leaves nothing of the one before (its quad is not drawn again).
      size_t lit = 0;
      for (unsigned char v : got) lit += v != 0;
      EXPECT_EQ(0u, lit);
    }
    EXPECT_EQ(plainSize[0], text.GetSize()[0]) << c.texts.back();
    EXPECT_EQ(plainSize[1], text.GetSize()[1]) << c.texts.back();
    // The view is shared by all cases, so this text has to leave before the next one is drawn.
    view.renderer()->RemoveViewProp(text.GetActor());
  }
}

}  // namespace
