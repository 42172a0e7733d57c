// Recorded touch scripts replayed through the GL view into render windows: the gesture
// recogniser's slots (timing, capture, two-touch gestures) and the image interactor's
// message streams per interaction mode.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/Touch.h"
#include "public/imageSDK/viewer/rzActorROI.h"
#include "public/imageSDK/viewer/rzActorROIBase.h"
#include "public/imageSDK/viewer/rzActorROIShapes.h"
#include "public/imageSDK/viewer/rzInteractorBase.h"
#include "public/imageSDK/viewer/rzROIData.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"
#include "tests/public/imageSDK/viewer/rzInteractFixture.h"

namespace {

using namespace rzImageSDK;
using rztest::TouchStep;
using Strings = std::vector<std::string>;

constexpr auto B = TouchStep::Began;
constexpr auto M = TouchStep::Moved;
constexpr auto E = TouchStep::Ended;

// Records every slot the recogniser calls.
class SlotRecorder : public rzInteractorBase {
 public:
  static SlotRecorder* make() {
    auto* r = new SlotRecorder();
    r->init();
    r->autorelease();
    return r;
  }
  Strings slots;

 protected:
  void add(const std::string& name) { slots.push_back(name); }
  static std::string num(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v + 0.0f);
    return text;
  }
  void onSingleTouchBegan(ge::Touch*) override { add("began"); }
  void onSingleTouchMoved(ge::Touch* t) override {
    rzInteractorBase::onSingleTouchMoved(t);
    add("moved");
  }
  void onSingleTouchEnded(ge::Touch* t) override {
    add("ended");
    rzInteractorBase::onSingleTouchEnded(t);
  }
  void onSingleTouchCancelled(ge::Touch*) override { add("cancelled"); }
  void onMultiTouchesBegan(const std::vector<ge::Touch*>& t, ge::Event* e) override {
    add("multiBegan " + std::to_string(t.size()));
    rzInteractorBase::onMultiTouchesBegan(t, e);
  }
  void onMultiTouchesEnded(const std::vector<ge::Touch*>& t, ge::Event* e) override {
    add("multiEnded " + std::to_string(t.size()));
    rzInteractorBase::onMultiTouchesEnded(t, e);
  }
  void onDoubleTap(const ge::Vec2& p) override { add("doubleTap " + num(p.x) + "," + num(p.y)); }
  void onPan(const ge::Vec2& d) override { add("pan " + num(d.x) + "," + num(d.y)); }
  void onPinch(float f) override { add("pinch " + num(f)); }
  void onRotate(float a) override { add("rotate " + num(a)); }
  void onFlick(const ge::Vec2&, const ge::Vec2& d) override { add("flick " + num(d.x)); }
  void onTap(const ge::Vec2& p) override { add("tap " + num(p.x) + "," + num(p.y)); }
  void onDrag(const ge::Vec2& d, float speed) override {
    add("drag " + num(d.x) + "," + num(d.y) + " " + num(speed));
  }
};

class rzInteractorGl : public rztest::InteractGlTest {
 protected:
  // Window at (20, 10), 120 x 100: GL point (x, y) is window point (x - 20, y - 10).
  SlotRecorder* recorderWindow(rztest::PlaneWindow** out = nullptr, float x = 20, float w = 120) {
    rztest::PlaneWindow* window = addWindow(x, 10, w, 100);
    SlotRecorder* recorder = SlotRecorder::make();
    window->useInteractor(recorder);
    if (out) *out = window;
    frames(scene, 1);
    return recorder;
  }
};

TEST_F(rzInteractorGl, FirstPressBeginsAndAPressWithin180msIsADoubleTap) {
  SlotRecorder* r = recorderWindow();
  replay({{0, B, {{0, 50, 40}}}, {20, E, {{0, 50, 40}}},     // began (start time was none)
          {180, B, {{0, 50, 40}}}, {200, E, {{0, 50, 40}}},  // 180 ms after: double tap
          {381, B, {{0, 50, 40}}}, {600, E, {{0, 50, 40}}}});  // 201 ms after: began
  EXPECT_EQ((Strings{"began", "ended", "tap 30.0000,30.0000", "doubleTap 30.0000,30.0000",
                     "ended", "tap 30.0000,30.0000", "began", "ended"}),
            r->slots);
  // The test compares starts, not the release in between: 181 ms after the last start.
  r->slots.clear();
  replay({{781, B, {{0, 50, 40}}}, {790, E, {{0, 50, 40}}}, {962, B, {{0, 50, 40}}},
          {970, E, {{0, 50, 40}}}});
  EXPECT_EQ("began", r->slots.at(0));
  EXPECT_EQ("began", r->slots.at(3));
}

struct Release {
  int ms;
  float offset;
  const char* slot;  // after "began", "ended"; empty for none
};

TEST_F(rzInteractorGl, ReleaseTimeAndDistanceMakeTapsAndFlicks) {
  SlotRecorder* r = recorderWindow();
  const Release cases[] = {
      {99, 30, "tap"},   {100, 30, "none"}, {99, 49, "tap"},    {60, 200, "flick"},
      {60, 150, "none"}, {60, 151, "flick"}, {26, 160, "flick"}, {25, 160, "none"},
      {129, 160, "flick"}, {130, 160, "none"}, {60, 399, "flick"}, {60, 400, "none"},
  };
  int t = 0;
  for (const Release& c : cases) {
    r->slots.clear();
    t += 1000;
    replay({{t, B, {{0, 30, 40}}}, {t + c.ms, E, {{0, 30 + c.offset, 40}}}});
    ASSERT_EQ(2u + (std::string(c.slot) != "none"), r->slots.size())
        << c.ms << " ms, " << c.offset << " points: " << r->slots.back();
    if (std::string(c.slot) != "none") {
      EXPECT_EQ(0u, r->slots[2].rfind(c.slot, 0)) << r->slots[2] << " at " << c.ms << " ms";
    }
  }
}

TEST_F(rzInteractorGl, DragReportsIncrementsSpeedAndTapCandidacy) {
  SlotRecorder* r = recorderWindow();
  replay({{0, B, {{0, 50, 40}}}, {0, M, {{0, 52, 40}}}});
  EXPECT_TRUE(r->isTapCandidate());  // 2.0 points
  replay({{10, M, {{0, 52.1f, 40}}}, {20, M, {{0, 70, 40}}}});
  EXPECT_FALSE(r->isTapCandidate());  // 2.1 points
  replay({{30, E, {{0, 70, 40}}}});
  EXPECT_EQ((Strings{"began", "drag 2.0000,0.0000 0.0000", "moved", "drag 0.1000,0.0000 0.2100",
                     "moved", "drag 17.9000,0.0000 1.0000", "moved", "ended",
                     "tap 50.0000,30.0000"}),
            r->slots);
}

TEST_F(rzInteractorGl, SecondFingerEndsTheDragAndTheLastLiftReturnsToSingleTouch) {
  SlotRecorder* r = recorderWindow();
  replay({{0, B, {{0, 40, 60}}}, {300, B, {{1, 120, 60}}}});
  EXPECT_FALSE(r->isSingleTouchMode());
  // Apart by 80 along x; now 100 apart, then turned a quarter, moved up by 40.
  replay({{320, M, {{0, 30, 60}, {1, 130, 60}}}, {340, M, {{0, 40, 100}, {1, 40, 20}}}});
  replay({{400, E, {{1, 40, 20}}}});
  EXPECT_FALSE(r->isSingleTouchMode());
  EXPECT_TRUE(rzInteractorBase::isTouchCaptured());
  replay({{420, M, {{0, 45, 100}}}, {440, E, {{0, 45, 100}}}});
  EXPECT_TRUE(r->isSingleTouchMode());
  EXPECT_FALSE(rzInteractorBase::isTouchCaptured());
  EXPECT_EQ(0, rzInteractorBase::getTouchOwnerId());
  EXPECT_EQ((Strings{"began", "ended", "multiBegan 1",
                     // first move: no turn, 100 / 80, the midpoint stays
                     "rotate 0.0000", "pinch 1.2500", "pan 0.0000,0.0000",
                     // second: start direction (-1, 0), now (0, 1): a quarter turn one way;
                     // distance 80 of the previous 100; midpoint (40, 60) from (80, 60)
                     "rotate 1.5708", "pinch 0.8000", "pan -40.0000,0.0000",
                     "multiEnded 1", "multiEnded 1"}),
            r->slots);
}

TEST_F(rzInteractorGl, ThreeTouchesMoveNothing) {
  SlotRecorder* r = recorderWindow();
  replay({{0, B, {{0, 40, 60}, {1, 80, 60}, {2, 120, 60}}},
          {50, M, {{0, 30, 60}, {1, 80, 70}, {2, 130, 60}}}});
  EXPECT_EQ((Strings{"ended", "multiBegan 3"}), r->slots);
  replay({{60, E, {{0, 30, 60}, {1, 80, 70}, {2, 130, 60}}}});
  EXPECT_FALSE(rzInteractorBase::isTouchCaptured());
}

TEST_F(rzInteractorGl, TheWindowWhereASequenceStartsOwnsItUntilItsLastTouchEnds) {
  rztest::PlaneWindow* a = nullptr;
  rztest::PlaneWindow* b = nullptr;
  SlotRecorder* ra = recorderWindow(&a, 0, 80);
  SlotRecorder* rb = recorderWindow(&b, 80, 80);
  listen(a);
  listen(b);
  // From A over B: only A hears it.
  replay({{0, B, {{0, 40, 50}}}, {50, M, {{0, 120, 50}}}, {100, E, {{0, 120, 50}}}});
  EXPECT_EQ((Strings{"began", "drag 80.0000,0.0000 1.6000", "moved", "ended"}), ra->slots);
  EXPECT_TRUE(rb->slots.empty());
  EXPECT_EQ(Strings{"9134"}, log);  // A became the active view
  EXPECT_EQ(0, rb->getStoredTouchCount());
  // The shared border belongs to neither window: a press on it takes nothing.
  replay({{400, B, {{0, 80, 50}}}});
  EXPECT_FALSE(rzInteractorBase::isTouchCaptured());
  EXPECT_EQ(0, ra->getStoredTouchCount());
  EXPECT_EQ(0, rb->getStoredTouchCount());
  // Then B can take one.
  replay({{410, E, {{0, 80, 50}}}, {500, B, {{0, 100, 50}}}});
  EXPECT_EQ(b->getInteractor()->getObjectID(), rzInteractorBase::getTouchOwnerId());
  // An interactor cleared while it owns the capture gives it up.
  b->useInteractor(nullptr);
  EXPECT_FALSE(rzInteractorBase::isTouchCaptured());
  replay({{600, E, {{0, 100, 50}}}});
}

// ---- Message streams of the image interactor ------------------------------------------------

struct Stream {
  const char* name;
  int mode;
  std::vector<TouchStep> script;
  Strings expected;
};

class rzInteractorStreamGl : public rztest::InteractGlTest,
                             public ::testing::WithParamInterface<Stream> {};

TEST_P(rzInteractorStreamGl, ScriptGivesTheMessages) {
  const Stream& s = GetParam();
  rztest::PlaneWindow* window = addWindow(20, 10, 120, 100);
  window->image()->setMode(s.mode);
  listen(window);
  frames(scene, 1);
  replay(s.script);
  EXPECT_EQ(s.expected, log);
}

// GL (80, 60) is the window's centre, world (0, 0); world y runs down the window.
const Stream kStreams[] = {
    {"BrowseAtRest", 7,
     {{0, B, {{0, 80, 40}}}, {0, M, {{0, 80, 49}}}, {0, M, {{0, 80, 50}}}, {40, E, {{0, 80, 50}}}},
     // 9 -> 6 -> 3 (not above 3): two steps; the 3 left and 1 more give one.
     {"9134", "9120", "9001 2", "9001 1", "9121", "9087 0.0000"}},
    {"BrowseBackFastSteps", 7,
     {{0, B, {{0, 80, 90}}}, {10, M, {{0, 80, 70}}}, {20, E, {{0, 80, 70}}}},
     // speed 2 points/ms: steps of 1.5 points, 20 down -> 13 back
     {"9134", "9120", "9002 13", "9121", "9087 0.0000"}},
    {"BrowseSidewaysEndsWithItsDragDistance", 7,
     {{0, B, {{0, 120, 60}}}, {10, M, {{0, 70, 61}}}, {20, M, {{0, 40, 60}}}, {30, E, {{0, 35, 60}}}},
     // press to release: 85 points to the left, no slice step (within 3 points of height)
     {"9134", "9120", "9121", "9087 -85.0000"}},
    {"BrowseSidewaysThenASecondFingerIsNoSwipe", 7,
     {{0, B, {{0, 40, 60}}}, {10, M, {{0, 100, 60}}}, {50, B, {{1, 120, 80}}}, {100, E, {{1, 120, 80}}},
      {150, E, {{0, 100, 60}}}},
     // the second finger ends the single drag, 60 points sideways, without a swipe; each
     // end of the two-touch gesture closes a browse gesture too
     {"9134", "9120", "9121", "9087 0.0000", "9087 0.0000", "9087 0.0000"}},
    {"MovePan", 5,
     {{0, B, {{0, 50, 50}}}, {10, M, {{0, 60, 50}}}, {20, E, {{0, 60, 50}}}},
     {"9134", "9120", R"(9082 {"x":"-10.0000","y":"0.0000"})", "9121",
      R"(9089 {"x":"-10.0000","y":"0.0000"})"}},
    {"WindowLevelClick", 4,
     {{0, B, {{0, 50, 50}}}, {50, E, {{0, 50, 50}}}},
     {"9134", "9120", "9121"}},
    {"WindowLevelDrag", 4,
     {{0, B, {{0, 50, 50}}}, {10, M, {{0, 54, 48}}}, {20, E, {{0, 54, 48}}}},
     {"9134", "9120", R"(9085 {"ww":"4.00","wl":"-2.00"})", "9121", "9091"}},
    {"ZoomNeedsMostlyVertical", 6,
     {{0, B, {{0, 50, 50}}}, {10, M, {{0, 55, 54}}}, {20, M, {{0, 60, 60}}},
      {30, M, {{0, 60, 54}}}, {40, E, {{0, 60, 54}}}},
     {"9134", "9120", "9083 1.0500", "9083 0.9500", "9121", "9090 0.9975"}},
    {"CineSpeedAfter80Points", 8,
     {{0, B, {{0, 50, 15}}}, {10, M, {{0, 50, 30}}}, {20, M, {{0, 50, 45}}},
      {30, M, {{0, 50, 60}}}, {40, M, {{0, 50, 75}}}, {50, M, {{0, 50, 90}}},
      {60, M, {{0, 50, 105}}}, {70, E, {{0, 50, 105}}}},
     {"9134", "9120", "9088 1", "9121"}},
    {"TurnPlane", 3,
     {{0, B, {{0, 50, 50}}}, {10, M, {{0, 53, 46}}}, {20, E, {{0, 53, 46}}}},
     {"9134", "9120", R"(9094 {"x":"-3.000","y":"4.000"})", "9121"}},
    {"SelectPicksTheCursor", 0,
     {{0, B, {{0, 90, 55}}}, {10, M, {{0, 100, 40}}}, {20, E, {{0, 100, 40}}}},
     {"9134", R"(9111 {"x":"10.00","y":"5.00","z":"0.00"})",
      R"(9096 {"x":"10.00","y":"5.00","z":"0.00"})",
      R"(9111 {"x":"20.00","y":"20.00","z":"0.00"})",
      R"(9096 {"x":"20.00","y":"20.00","z":"0.00"})", "9093"}},
    {"SegmentationToolsOnlyBracket", 12,
     {{0, B, {{0, 50, 50}}}, {10, M, {{0, 60, 40}}}, {20, E, {{0, 60, 40}}}},
     {"9134", "9120", "9121"}},
    {"TwoFingersPanAndPinchInAnyMode", 4,
     {{0, B, {{0, 40, 60}}}, {50, B, {{1, 120, 60}}},
      {100, M, {{0, 30, 70}, {1, 130, 70}}}, {150, E, {{1, 130, 70}}},
      {200, E, {{0, 30, 70}}}},
     // the second finger ends the single drag (9121); pinch 100/80, midpoint up by 10
     {"9134", "9120", "9121", "9084 1.2500", R"(9082 {"x":"0.0000","y":"10.0000"})"}},
};

INSTANTIATE_TEST_SUITE_P(Modes, rzInteractorStreamGl, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<Stream>& info) {
                           return std::string(info.param.name);
                         });

// Orbit (mode 1) moves the camera itself: 122 points of drag turn it by a quarter about
// the focus, sideways about its up axis, upwards about its right axis.
TEST_F(rzInteractorGl, OrbitTurnsTheCameraAQuarterPer122Points) {
  const struct {
    float dx, dy;
    ge::Vec3 position, up;
  } cases[] = {{122, 0, ge::Vec3(-1, 0, 0), ge::Vec3(0, -1, 0)},
               {0, 122, ge::Vec3(0, 1, 0), ge::Vec3(0, 0, -1)}};
  int t = 0;
  for (const auto& c : cases) {
    rztest::PlaneWindow* window = addWindow(20, 10, 120, 100);
    window->image()->setMode(rzInteractorImage::kModeOrbit);
    frames(scene, 1);
    // A fresh camera: focus (0, 0, 0), position (0, 0, -1), up (0, -1, 0).
    t += 1000;
    replay({{t, B, {{0, 30, 20}}}, {t + 10, M, {{0, 30 + c.dx, 20 + c.dy}}},
            {t + 20, E, {{0, 30 + c.dx, 20 + c.dy}}}});
    const rzViewport v = window->getViewport();
    EXPECT_NEAR(0, v.position.distance(c.position), 1e-4) << c.dx << "," << c.dy;
    EXPECT_NEAR(0, v.up.distance(c.up), 1e-4) << c.dx << "," << c.dy;
    EXPECT_NEAR(0, v.focus.length(), 1e-5);
    window->removeFromParentAndCleanup(true);
    windows.pop_back();
  }
}

// ---- Measurements -------------------------------------------------------------------------

class rzInteractorRoiGl : public rztest::InteractGlTest {
 protected:
  void SetUp() override {
    InteractGlTest::SetUp();
    if (HasFatalFailure()) return;
    window = addWindow(20, 10, 120, 100);
    frames(scene, 1);
  }
  rzActorROI* rois() { return window->getROIActor(); }
  rztest::PlaneWindow* window = nullptr;
};

TEST_F(rzInteractorRoiGl, LineClickWithoutDragIsRemovedAndADragKeepsIt) {
  window->image()->setMode(rzInteractorImage::kModeLine);
  replay({{0, B, {{0, 60, 60}}}, {50, E, {{0, 60, 60}}}});
  EXPECT_EQ(0u, rois()->getActors().size());
  EXPECT_EQ(nullptr, window->image()->getCurrentRoi());
  replay({{1000, B, {{0, 60, 60}}}, {1020, M, {{0, 100, 60}}}, {1040, E, {{0, 100, 60}}}});
  ASSERT_EQ(1u, rois()->getActors().size());
  auto* line = dynamic_cast<ROITwoPoints*>(rois()->getActors().at(0)->getROIData());
  ASSERT_NE(nullptr, line);
  ge::Vec3 p0, p1;
  line->getPoints(&p0, &p1);
  EXPECT_FLOAT_EQ(40.0f, p1.x - p0.x);
  // A dragged line stays current, and a release after a press that hit it keeps it.
  EXPECT_EQ(rois()->getActors().at(0), window->image()->getCurrentRoi());
  replay({{2000, B, {{0, 100, 60}}}, {2050, E, {{0, 100, 60}}}});
  EXPECT_EQ(rois()->getActors().at(0), window->image()->getCurrentRoi());
  // A click on empty space in ROI selection ends the selection.
  window->image()->setMode(rzInteractorImage::kModeRoiEdit);
  window->image()->setCurrentRoi(rois()->getActors().at(0));
  replay({{3000, B, {{0, 30, 100}}}, {3050, E, {{0, 30, 100}}}});
  EXPECT_EQ(nullptr, window->image()->getCurrentRoi());
  EXPECT_EQ(1u, rois()->getActors().size());
}

TEST_F(rzInteractorRoiGl, PolygonGrowsByReleasesAndClosesByDoubleTapFromFivePoints) {
  window->image()->setMode(rzInteractorImage::kModePolygon);
  // Vertices by press, drag, release; each release adds the moving copy.
  const float xs[] = {40, 80, 80, 40};
  const float ys[] = {30, 30, 90, 90};
  int t = 0;
  replay({{t, B, {{0, xs[0], ys[0]}}}});
  for (int i = 1; i < 4; ++i) {
    t += 500;
    replay({{t, M, {{0, xs[i], ys[i]}}}, {t + 10, E, {{0, xs[i], ys[i]}}}});
    t += 500;
    replay({{t, B, {{0, xs[i], ys[i]}}}});
  }
  auto* polygon = dynamic_cast<rzActorROIPolygon*>(window->image()->getCurrentRoi());
  ASSERT_NE(nullptr, polygon);
  replay({{t + 10, E, {{0, xs[3], ys[3]}}}});
  const int before = polygon->getROIData()->getPointCount();
  EXPECT_GE(before, 5);
  EXPECT_FALSE(polygon->isClosed());
  // The double tap: a second press within 180 ms of the last one.
  replay({{t + 100, B, {{0, xs[3], ys[3]}}}, {t + 110, E, {{0, xs[3], ys[3]}}}});
  EXPECT_TRUE(polygon->isClosed());
  EXPECT_EQ(before - 2, polygon->getROIData()->getPointCount());
  EXPECT_EQ(nullptr, window->image()->getCurrentRoi());
}

// One vertex fewer: four points at the double tap, which leaves the polygon open.
TEST_F(rzInteractorRoiGl, DoubleTapOnAPolygonOfFourPointsLeavesItOpen) {
  window->image()->setMode(rzInteractorImage::kModePolygon);
  const float xs[] = {40, 80, 80};
  const float ys[] = {30, 30, 90};
  int t = 0;
  replay({{t, B, {{0, xs[0], ys[0]}}}});
  for (int i = 1; i < 3; ++i) {
    t += 500;
    replay({{t, M, {{0, xs[i], ys[i]}}}, {t + 10, E, {{0, xs[i], ys[i]}}}});
    t += 500;
    replay({{t, B, {{0, xs[i], ys[i]}}}});
  }
  auto* polygon = dynamic_cast<rzActorROIPolygon*>(window->image()->getCurrentRoi());
  ASSERT_NE(nullptr, polygon);
  replay({{t + 10, E, {{0, xs[2], ys[2]}}}});
  // The double tap's press and release bring the polygon to four points.
  replay({{t + 100, B, {{0, xs[2], ys[2]}}}, {t + 110, E, {{0, xs[2], ys[2]}}}});
  EXPECT_EQ(4, polygon->getROIData()->getPointCount());
  EXPECT_FALSE(polygon->isClosed());
  EXPECT_EQ(polygon, window->image()->getCurrentRoi());
}

TEST_F(rzInteractorRoiGl, AnotherToolRemovesAnUnfinishedAngle) {
  window->image()->setMode(rzInteractorImage::kModeAngle);
  replay({{0, B, {{0, 60, 60}}}, {20, M, {{0, 100, 60}}}, {40, E, {{0, 100, 60}}}});
  ASSERT_EQ(1u, rois()->getActors().size());
  EXPECT_FALSE(window->image()->getCurrentRoi()->hasAllPoints());
  window->image()->setMode(rzInteractorImage::kModeLine);
  EXPECT_EQ(0u, rois()->getActors().size());
  EXPECT_EQ(nullptr, window->image()->getCurrentRoi());
}

// A slice viewer away from the scene's origin, as in a viewer beside its tool column:
// a line dragged in it lies on the slice under the pointer at both ends.
TEST_F(rzInteractorRoiGl, LineInASliceViewerAwayFromTheOriginLiesUnderThePointer) {
  rzViewerImage* viewer = rzViewerImage::create();
  ASSERT_NE(nullptr, viewer);
  viewer->setContentSize(ge::Size(160, 120));
  viewer->setPosition(150, 20);
  scene->addChild(viewer);
  rztest::VolumeSpec spec;
  spec.matrix.set(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3(0, 0, 0));
  rzImageData* volume = rztest::makeVolume(spec, [](int x, int y, int) { return x + 20 * y; });
  ASSERT_NE(nullptr, volume);
  viewer->setImageData(volume);
  volume->release();  // the viewer holds it
  frames(scene, 1);
  auto* interactor = dynamic_cast<rzInteractorImage*>(viewer->getInteractor());
  ASSERT_NE(nullptr, interactor);
  interactor->setMode(rzInteractorImage::kModeLine);
  replay({{0, B, {{0, 200, 70}}}, {20, M, {{0, 260, 80}}}, {40, E, {{0, 260, 80}}}});
  rzActorROI* lines = viewer->getROIActor();
  ASSERT_NE(nullptr, lines);
  ASSERT_EQ(1u, lines->getActors().size());
  auto* line = dynamic_cast<ROITwoPoints*>(lines->getActors().at(0)->getROIData());
  ASSERT_NE(nullptr, line);
  ge::Vec3 p0, p1;
  line->getPoints(&p0, &p1);
  // Back in the viewer's window points: the touches less the viewer's place.
  const ge::Vec2 s0 = viewer->worldToScreenPoint(p0), s1 = viewer->worldToScreenPoint(p1);
  EXPECT_NEAR(50.0f, s0.x, 0.01f);
  EXPECT_NEAR(50.0f, s0.y, 0.01f);
  EXPECT_NEAR(110.0f, s1.x, 0.01f);
  EXPECT_NEAR(60.0f, s1.y, 0.01f);
  viewer->removeFromParentAndCleanup(true);
}

}  // namespace
