// Rectangle and selection-frame actors: corner order, the fill switch and its cells.
#include "desktop/qPane/qPane/CActorRect.h"

#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkPolyData.h>

#include <thread>

#include "desktop/qPane/qPane/annotationRecords.h"
#include "tests/desktop/qPane/qPane/AnnotationCells.h"

namespace {

// The flag is the only field that varies, so whatever cells a test finds come from the fill switch
// and not from another style value.
StyleRecord style(uint8_t flag) { return StyleRecord{0, 0, 255, 0, 2, flag, 1.0}; }

TEST(CActorRect, GridCornersBecomeOutlineOrder) {
  CActorRect rect;
  // The corners arrive row by row, so the last two trade places on storing: input 3, (10, 5, 0),
  // lands at index 2 and input 2, (0, 5, 0), at index 3. Joined in the input order, the outline
  // would cross itself.
  CornerRecord record{7, {{0, 0, 0}, {10, 0, 0}, {0, 5, 0}, {10, 5, 0}}};
  rect.SetWorldCorners(record);
  const double want[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {0, 5, 0}};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(want[i][k], rect.GetWorldCorners()[i][k]) << i;
  }
  EXPECT_EQ(nullptr, rect.GetProp());
}

TEST(CActorRect, IdsCountPerThread) {
  int ids[4] = {};
  // Ids are drawn on fresh threads because the test's own thread may already have used some up.
  // The join must come before the checks read ids.
  std::thread([&] {
    CActorRect a, b, c;
    ids[0] = a.GetId();
    ids[1] = b.GetId();
    ids[2] = c.GetId();
  }).join();
  std::thread([&] { ids[3] = CActorRectViewport().GetId(); }).join();
  EXPECT_EQ(1, ids[0]);
  EXPECT_EQ(2, ids[1]);
  EXPECT_EQ(3, ids[2]);
  EXPECT_EQ(1, ids[3]);
}

TEST(CActorRect, FillSwitchSequences) {
  const std::vector<vtkIdType> outline = {0, 1, 2, 3, 0}, fill = {0, 1, 2, 3};
  struct Case {
    std::vector<uint8_t> flags;
    CellIds lines, polys;
  };
  // The outline cell names point 0 twice to close the loop. The last case also shows that a
  // repeated 1 adds no second polygon and that a final 0 removes the fill but keeps the outline.
  const Case cases[] = {
      {{}, {}, {fill}},                  // as built: filled, no outline
      {{1}, {}, {fill}},                 // already filled: kept
      {{0}, {outline}, {}},              // outline only
      {{0, 1}, {outline}, {fill}},       // outline and fill
      {{0, 1, 1, 0}, {outline}, {}},
  };
  for (const Case& c : cases) {
    for (bool frame : {false, true}) {
      CActorRectViewport viewport;
      CActorRect plain;
      CActorRect& rect = frame ? viewport : plain;
      vtkActor2D* actor = rect.GetActor();
      EXPECT_EQ(actor, rect.GetActor());
      for (uint8_t f : c.flags) rect.SetStyle(style(f));
      EXPECT_EQ(c.lines, lineCells(rect.GetPolyData())) << c.flags.size();
      EXPECT_EQ(c.polys, polyCells(rect.GetPolyData())) << c.flags.size();
      actor->Delete();
    }
  }
}

TEST(CActorRect, NothingHappensBeforeTheActor) {
  CActorRect rect;
  const double corners[4][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  rect.SetDisplayCorners(corners);
  rect.SetStyle(style(0));
  rect.SetVisibility(0);
  // Corner 3 was passed as (7, 8) but still reads 0: values set before the actor exists are
  // dropped, not kept for later.
  EXPECT_EQ(0.0, rect.GetDisplayCorners()[3][1]);
  vtkActor2D* actor = rect.GetActor();
  EXPECT_EQ(4, rect.GetPolyData()->GetNumberOfPoints());
  rect.SetDisplayCorners(corners);
  EXPECT_EQ(8.0, rect.GetDisplayCorners()[3][1]);
  double p[3];
  rect.GetPolyData()->GetPoint(2, p);
  EXPECT_EQ(5.0, p[0]);
  EXPECT_EQ(6.0, p[1]);
  EXPECT_EQ(0.0, p[2]);
  actor->Delete();
}

}  // namespace
