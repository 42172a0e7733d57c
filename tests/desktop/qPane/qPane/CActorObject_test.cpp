// The actor base and the annotation conventions: ids per thread and kind, the overlay
// chain, the style tolerances and the visibility rule.
#include "desktop/qPane/qPane/CActorObject.h"

#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkCoordinate.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper2D.h>
#include <vtkProperty.h>
#include <vtkProperty2D.h>

#include <thread>

namespace {

// Counts the visibility calls that reach VTK.
class CountingActor2D : public vtkActor2D {
 public:
  // The object is made by hand, so InitializeObjectBase must be called here to finish the setup
  // VTK expects before a later Delete.
  static CountingActor2D* New() {
    auto* actor = new CountingActor2D;
    actor->InitializeObjectBase();
    return actor;
  }
  void SetVisibility(vtkTypeBool v) override {
    // Counting comes before forwarding, so a call that repeats the current value is counted too.
    ++calls;
    vtkActor2D::SetVisibility(v);
  }
  int calls = 0;
};

TEST(CActorObject, BaseHasNoPropAndKeepsItsData) {
  CActorObject actor;
  EXPECT_EQ(actor.GetProp(), nullptr);
  EXPECT_EQ(actor.GetData(), nullptr);
  // No object lives at this address, so the actor may only store and return the pointer, never
  // read or delete it.
  auto* data = reinterpret_cast<CViewData*>(0x1000);
  actor.SetData(data);
  EXPECT_EQ(actor.GetData(), data);
  CActorObject next;
  // Serials rise by one per construction, which holds here because no other actor is made between
  // the two.
  EXPECT_EQ(next.GetObjectSerial(), actor.GetObjectSerial() + 1);
}

TEST(CActorObject, IdsCountPerKindAndThread) {
  int ids[4] = {};
  // Fresh threads start with fresh counters, whereas the main thread's may already have been
  // advanced by other tests.
  std::thread first([&] {
    for (int i = 0; i < 3; ++i) ids[i] = actor_next_id(kCountRectActor);
    // Another kind has its own counter.
    EXPECT_EQ(actor_next_id(kCountLineActor), 1);
  });
  first.join();
  // A counter shared between threads would give 4 here instead of 1.
  std::thread second([&] { ids[3] = actor_next_id(kCountRectActor); });
  second.join();
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 3);
  EXPECT_EQ(ids[3], 1);
}

TEST(CActorObject, OverlayChainIsRedInDisplayCoordinates) {
  OverlayChain chain = actor_build_overlay();
  ASSERT_NE(chain.actor, nullptr);
  ASSERT_NE(chain.poly, nullptr);
  ASSERT_NE(chain.poly->GetPoints(), nullptr);
  // The poly data holds the only reference to the points. An extra one kept by the builder would
  // leak them when the chain is freed.
  EXPECT_EQ(chain.poly->GetPoints()->GetReferenceCount(), 1);
  auto* mapper = vtkPolyDataMapper2D::SafeDownCast(chain.actor->GetMapper());
  ASSERT_NE(mapper, nullptr);
  EXPECT_EQ(mapper->GetInput(), chain.poly);
  double rgb[3];
  chain.actor->GetProperty()->GetColor(rgb);
  EXPECT_EQ(rgb[0], 1);
  EXPECT_EQ(rgb[1], 0);
  EXPECT_EQ(rgb[2], 0);
  // A vtkActor2D is placed in viewport coordinates by default, so the builder has to switch it to
  // display coordinates.
  EXPECT_EQ(chain.actor->GetPositionCoordinate()->GetCoordinateSystem(), VTK_DISPLAY);
  // The actor's one reference frees the whole chain (the leak checker watches this).
  chain.actor->Delete();
}

TEST(CActorObject, StyleAppliesWithinTolerances) {
  struct Case {
    double opacity0, opacity;
    double width0;
    int width;
    double wantOpacity, wantWidth;
  };
  // Opacity and width are judged separately, each against its own tolerance. The last row moves
  // both far enough, and shows that opacity 0 is applied as a real value rather than taken as
  // unset.
  const Case cases[] = {
      {0.5, 0.505, 1, 1, 0.5, 1},    // opacity within 0.01: kept
      {0.5, 0.52, 1, 1, 0.52, 1},    // beyond: set
      {1.0, 1.0, 2.05, 2, 1.0, 2.05},  // width within 0.1: kept
      {1.0, 1.0, 2.2, 2, 1.0, 2},    // beyond: set
      {1.0, 0.0, 1, 5, 0.0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "opacity " << c.opacity0 << "->" << c.opacity << " width "
                                    << c.width0 << "->" << c.width);
    const StyleRecord style{1, 255, 51, 0, c.width, 0, c.opacity};
    vtkProperty2D* flat = vtkProperty2D::New();
    vtkProperty* solid = vtkProperty::New();
    flat->SetOpacity(c.opacity0);
    flat->SetLineWidth(static_cast<float>(c.width0));
    solid->SetOpacity(c.opacity0);
    solid->SetLineWidth(static_cast<float>(c.width0));
    actor_apply_style(flat, style);
    actor_apply_style(solid, style);
    // Colour has no tolerance and is set in every row, through both overloads. Bytes are divided
    // by 255, so 51 becomes 0.2.
    for (const double* rgb : {flat->GetColor(), solid->GetColor()}) {
      EXPECT_DOUBLE_EQ(rgb[0], 1.0);
      EXPECT_DOUBLE_EQ(rgb[1], 0.2);
      EXPECT_DOUBLE_EQ(rgb[2], 0.0);
    }
    EXPECT_DOUBLE_EQ(flat->GetOpacity(), c.wantOpacity);
    EXPECT_DOUBLE_EQ(solid->GetOpacity(), c.wantOpacity);
    EXPECT_FLOAT_EQ(flat->GetLineWidth(), static_cast<float>(c.wantWidth));
    EXPECT_FLOAT_EQ(solid->GetLineWidth(), static_cast<float>(c.wantWidth));
    flat->Delete();
    solid->Delete();
  }
  // A null property is accepted. The cast picks the overload, as a bare nullptr would fit both
  // property types.
  actor_apply_style(static_cast<vtkProperty2D*>(nullptr), StyleRecord{});
}

TEST(CActorObject, VisibilityCallsVtkOnlyOnChange) {
  CountingActor2D* actor = CountingActor2D::New();
  // A new VTK actor is already visible, so asking for 1 changes nothing and no call goes through.
  actor_set_visibility(actor, 1);
  EXPECT_EQ(actor->calls, 0);
  actor_set_visibility(actor, 0);
  EXPECT_EQ(actor->calls, 1);
  EXPECT_EQ(actor->GetVisibility(), 0);
  actor_set_visibility(actor, 0);
  EXPECT_EQ(actor->calls, 1);
  // A null actor is ignored.
  actor_set_visibility(nullptr, 1);
  actor->Delete();
}

}  // namespace
