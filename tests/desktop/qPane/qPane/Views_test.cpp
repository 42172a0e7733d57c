// The argument buffer, the orientation letters and the actor manager without renderers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/ArgumentBuffer.h"
#include "desktop/qPane/qPane/CActorManager.h"
#include "desktop/qPane/qPane/CViewBase.h"
#include "desktop/qPane/qPane/annotationRecords.h"

namespace {

TEST(ArgumentBuffer, ValuesLieBackToBackAndReadBackUnaligned) {
  ArgumentBuffer b;
  b.PushInt(-7);
  b.PushDouble(2.5);
  int marker = 0;
  b.PushPointer(&marker);
  EXPECT_EQ(b.Offset(), 20u);
  double d;
  std::memcpy(&d, b.Data() + 4, 8);  // the double sits at offset 4
  EXPECT_EQ(d, 2.5);
  b.Rewind();
  int32_t i = 0;
  std::memcpy(&i, b.Pop(1), 4);
  EXPECT_EQ(i, -7);
  std::memcpy(&d, b.Pop(3), 8);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(b.Pop(0), &marker);
}

TEST(ArgumentBuffer, PopKindsMoveTheCursorAsTheirWidth) {
  struct Row {
    int kind;
    size_t moves;
  } rows[] = {{0, 8}, {1, 4}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 0}, {7, 0}};
  for (const Row& row : rows) {
    ArgumentBuffer b;
    b.PushInt(41);
    b.PushInt(0);
    b.Rewind();
    void* got = b.Pop(row.kind);
    EXPECT_EQ(b.Offset(), row.moves) << row.kind;
    if (row.kind > 5) {
      EXPECT_EQ(got, b.Data());  // the cursor itself; a following int pop reads it
      int32_t v;
      ASSERT_TRUE(b.PopInt(&v));
      EXPECT_EQ(v, 41);
    }
  }
  // After other pops, a kind above 5 answers where the cursor stands now.
  ArgumentBuffer b;
  b.PushInt(41);
  b.PushInt(42);
  b.Rewind();
  b.Pop(1);
  EXPECT_EQ(b.Pop(6), static_cast<const void*>(b.Data() + 4));
}

TEST(ArgumentBuffer, ResultsPushedAfterRewindReadInOrder) {
  ArgumentBuffer b;
  for (int i = 0; i < 6; ++i) b.PushDouble(i);
  b.Rewind();
  b.PushInt(400);
  b.PushInt(40);
  b.Rewind();
  int32_t w, l;
  ASSERT_TRUE(b.PopInt(&w) && b.PopInt(&l));
  EXPECT_EQ(w, 400);
  EXPECT_EQ(l, 40);
  // A null pointer in a slot: the slot's address is valid and holds null.
  ArgumentBuffer n;
  n.PushPointer(nullptr);
  n.Rewind();
  void* const* slot = static_cast<void* const*>(n.Pop(2));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, nullptr);
}

TEST(ArgumentBuffer, OverrunFailsAndNeverWritesPastTheBlock) {
  ArgumentBuffer b;
  for (int i = 0; i < 32; ++i) b.PushDouble(i);  // exactly 256 bytes
  EXPECT_FALSE(b.Failed());
  b.PushInt(1);
  EXPECT_TRUE(b.Failed());
  EXPECT_EQ(b.Offset(), 256u);
  b.Rewind();
  EXPECT_FALSE(b.Failed());
  double d;
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(b.PopDouble(&d));
  EXPECT_EQ(d, 31);
  EXPECT_EQ(b.Pop(1), nullptr);
  EXPECT_EQ(b.Pop(3), nullptr);
  EXPECT_TRUE(b.Failed());
}

std::string group(const char* labels, int g) { return std::string(labels + 3 * g); }

TEST(OrientationLabels, EveryPoseAndEntryAsATable) {
  struct Row {
    double right[3], down[3];
    int pose, entry;
    const char *top, *rightG, *bottom, *left;
    int sum;
  } rows[] = {
      {{1, 0, 0}, {0, 1, 0}, 0, 0, "I", "L", "S", "R", 314},
      {{1, 0, 0}, {0, 1, 0}, 0, 1, "S", "R", "I", "L", 314},
      {{1, 0, 0}, {0, 1, 0}, 0, 2, "S", "R", "I", "L", 314},
      {{1, 0, 0}, {0, 1, 0}, 1, 0, "I", "R", "S", "L", 314},
      {{1, 0, 0}, {0, 1, 0}, 1, 1, "S", "L", "I", "R", 314},
      {{1, 0, 0}, {0, 1, 0}, 2, 0, "I", "P", "S", "A", 301},
      {{1, 0, 0}, {0, 1, 0}, 2, 1, "S", "A", "I", "P", 301},
      {{1, 0, 0}, {0, 1, 0}, 3, 0, "I", "A", "S", "P", 301},
      {{1, 0, 0}, {0, 1, 0}, 3, 2, "S", "P", "I", "A", 301},
      // Axial: right +x, down +z on a supine head-first series.
      {{1, 0, 0}, {0, 0, 1}, 0, 0, "P", "L", "A", "R", 303},
      // Equal components: both letters in axis order.
      {{0.7071, 0.7071, 0}, {0, 0, 1}, 0, 0, "P", "LS", "A", "RI", 303},
      // Tie with the right letter repeating the top one: right and left swap their letters.
      {{0.7071, 0, 0.7071}, {-1, 0, 0}, 0, 0, "L", "AL", "R", "PR", 'L' + 'A' + 'R' + 'P'},
      // Components below 1e-5 count as zero.
      {{1, 5e-6, 0}, {0, 1, -5e-6}, 0, 0, "I", "L", "S", "R", 314},
      // Oblique vectors give two letters, largest component first.
      {{0.8, 0, 0.6}, {0, 1, 0}, 0, 0, "I", "LA", "S", "RP", 314},
  };
  for (const Row& r : rows) {
    char out[12];
    std::memset(out, 'x', sizeof out);
    ComputeOrientationLabels(r.right, r.down, out, r.entry, r.pose);
    const std::string where = std::to_string(r.pose) + "/" + std::to_string(r.entry) + " " +
                              std::to_string(r.right[0]) + "," + std::to_string(r.right[2]);
    EXPECT_EQ(group(out, 0), r.top) << where;
    EXPECT_EQ(group(out, 1), r.rightG) << where;
    EXPECT_EQ(group(out, 2), r.bottom) << where;
    EXPECT_EQ(group(out, 3), r.left) << where;
    EXPECT_EQ(OrientationLabelSum(out), r.sum) << where;
  }
}

TEST(ActorManager, WithoutRenderersCreatesNothingAndIgnoresCalls) {
  struct Settings {
    ~Settings() { CConfigMgr::ReleaseInstance(); }
  } settings;
  CActorManager m(nullptr, nullptr);
  EXPECT_EQ(m.CreateText(), nullptr);
  EXPECT_EQ(m.CreateAnchoredText(), nullptr);
  EXPECT_EQ(m.CreateRect(), nullptr);
  EXPECT_EQ(m.CreateEllipse(), nullptr);
  EXPECT_EQ(m.CreateGlyph(), nullptr);
  EXPECT_EQ(m.CreateLine(), nullptr);
  EXPECT_EQ(m.CreatePolygon(true), nullptr);
  EXPECT_EQ(m.GetMarkerGlyph(), nullptr);
  EXPECT_EQ(m.GetCrossLine(), nullptr);
  EXPECT_EQ(m.GetImageStack(), nullptr);
  m.ShowSelectionFrame(true);
  EXPECT_EQ(m.GetSelectionFrame(), nullptr);
  m.ReprojectAnnotations();
  int w = 9, h = 9;
  m.GetTextSize(1, &w, &h);
  EXPECT_EQ(w, 9);  // untouched
  EXPECT_EQ(h, 9);
  m.Clear();
  m.Clear();  // the second does nothing
}

}  // namespace
