// The 2D slice viewer in a real window: data, colour tables, reformats, the plane it
// announces, slice stepping, the cursor margin, picking and cut planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorOverlay.h"
#include "public/imageSDK/viewer/rzActorROI.h"
#include "public/imageSDK/viewer/rzActorROIBase.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzInteractorImage.h"
#include "public/imageSDK/viewer/rzNodeImage.h"
#include "public/imageSDK/viewer/rzROIData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"

namespace {

using namespace rzImageSDK;
using rztest::intData;
using KyUI::UIJson;

// Carries no behaviour of its own. It is the one key under which the fixture and the tests
// register their observers, so a single removeObserver call in TearDown can drop them together.
class ViewerListener : public ge::Ref {};

// 16 x 12 x 10 voxels of 1 x 1 x 2 mm, axial (world y runs to the feet, z to the back),
// first voxel at the origin.
rzImageData* viewerVolume(int modality = kModalityCT, int photometric = kPhotometricMono2,
                    int slices = 10) {
  // World x is the column, world z the row, and world y is -2 mm times the slice index, so slice 5
  // lies at y = -10. A slice count of 1 gives data that forms no volume.
  rztest::VolumeSpec spec;
  spec.dims[2] = slices;
  spec.matrix.set(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3(0, 0, 0));
  spec.modality = modality;
  // Each voxel gets its own value: x stays below 20 and x + 20 * y reaches at most 15 + 220 = 235,
  // below the slice step of 300. Comparing pixel values therefore also proves that they come from
  // the right place, which the capture test relies on.
  rzImageData* data =
      rztest::makeVolume(spec, [](int x, int y, int z) { return x + 20 * y + 300 * z; });
  for (int i = 0; i < data->getSliceCount(); ++i) {
    data->getSliceInfo(i)->photometric = photometric;
    data->getSliceInfo(i)->modality = modality;
    data->getSliceInfo(i)->name.clear();  // no file: no information loader
  }
  return data;
}

// The members are JSON strings holding numbers. A missing key yields NaN, which compares equal to
// nothing, so an absent member fails the expectation instead of passing as zero.
float planeMember(const std::string& json, const char* key) {
  return std::stof(UIJson::getJsonString(json, key, "nan"));
}

// Puts one viewer of kW x kH points into the scene and collects the text of three of its
// notifications. A test changes the viewer directly, calls deliver() and then reads the last entry
// of names, planes or probes; the data objects it hands to keep() live until TearDown.
class rzViewerImageGl : public rztest::ViewerUiTest {
 protected:
  void SetUp() override {
    ViewerUiTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before the scene is used.
    if (HasFatalFailure()) return;
    viewer = rzViewerImage::create();
    ASSERT_NE(viewer, nullptr);
    viewer->setContentSize(ge::Size(kW, kH));
    scene->addChild(viewer);
    listener = new ViewerListener();
    auto* centre = KyUI::KyNotificationCenter::getInstance();
    // One callback serves all three ids and sorts by the id it receives: 9099 fills names, 9113
    // fills planes and 9096 fills probes. Registering with the viewer as scope keeps a second
    // viewer's posts out of these lists.
    for (int id : {9099, 9113, 9096})
      centre->addObserver(
          listener, viewer,
          [this](ge::Ref*, int id, KyUI::KyNotificationData* d) {
            (id == 9099 ? names : id == 9113 ? planes : probes).push_back(d->getString());
          },
          id, nullptr);
    frames(scene, 1);
  }
  // Order matters: the viewer goes first, while the data it shows is still held, and the observers
  // go before the listener they are registered under. Both null checks are needed, because SetUp
  // can stop early and a test may have destroyed the viewer itself.
  void TearDown() override {
    if (viewer) viewer->removeFromParentAndCleanup(true);
    for (rzImageData* d : data) d->release();
    if (listener) {
      KyUI::KyNotificationCenter::getInstance()->removeObserver(listener);
      listener->release();
    }
    ViewerUiTest::TearDown();
  }
  // Takes over the caller's reference, which TearDown releases. A test must therefore not release
  // data it has passed through here.
  rzImageData* keep(rzImageData* d) {
    data.push_back(d);
    return d;
  }
  // Posts arrive while later frames run, not inside the call that causes them. Tests run these
  // frames before they read a recorded list, also when they want to show that nothing was posted.
  void deliver() { frames(scene, 3); }

  rzViewerImage* viewer = nullptr;
  ViewerListener* listener = nullptr;
  std::vector<rzImageData*> data;
  std::vector<std::string> names, planes, probes;
};

// The expected index is the slice count halved, 10 / 2 = 5, which leaves five slices before it and
// four after it.
TEST_F(rzViewerImageGl, VolumeOpensOnTheMiddleAxialSliceAndAnnouncesItsCentre) {
  viewer->setImageData(keep(viewerVolume()));
  deliver();
  EXPECT_EQ(viewer->getViewKind(), kViewAxial);
  EXPECT_EQ(viewer->getSliceIndex(), 5);
  EXPECT_EQ(viewer->getSliceCount(), 10);
  EXPECT_EQ(viewer->getSlicesBefore(), 5);
  EXPECT_EQ(viewer->getSlicesAfter(), 4);
  ASSERT_FALSE(planes.empty());
  const std::string& plane = planes.back();
  // Slice 5 lies 10 mm down; its centre is half of (15, 11) across.
  EXPECT_FLOAT_EQ(planeMember(plane, "x"), 7.5f);
  EXPECT_FLOAT_EQ(planeMember(plane, "y"), -10.0f);
  EXPECT_FLOAT_EQ(planeMember(plane, "z"), 5.5f);
  // The second in-plane direction is opposite to the volume's column direction (0, 0, 1), since
  // image rows count downwards while this direction points up the picture.
  EXPECT_FLOAT_EQ(planeMember(plane, "nz2"), -1.0f);
  // Compares the raw text as well as the number: members are quoted and written with six decimals.
  EXPECT_NE(plane.find("\"nx1\":\"1.000000\""), std::string::npos) << plane;
  EXPECT_EQ(probes.back(), plane);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "Axial");
  ge::Vec3 cursor;
  viewer->getCursorPoint(&cursor);
  EXPECT_FLOAT_EQ(cursor.y, -10.0f);
  // The slice fills the window across its longer side.
  ge::Size size;
  // The display size counts whole pixels, 16 x 1 mm and 12 x 1 mm, whereas the centre above is
  // half of the 15 mm and 11 mm between the first and last pixel centres.
  ASSERT_TRUE(viewer->getDisplaySize(&size));
  EXPECT_FLOAT_EQ(size.width, 16.0f);
  EXPECT_FLOAT_EQ(size.height, 12.0f);
}

// The viewer compares data by object, not by content. Handing over the same object again leaves
// the actor and the user's window alone, while a second volume with identical voxels gets a new
// actor.
TEST_F(rzViewerImageGl, TheSameDataTwiceKeepsTheActor) {
  rzImageData* d = keep(viewerVolume());
  viewer->setImageData(d);
  rzActorFusionImage* actor = viewer->getImageActor();
  viewer->setWindowLevel(100.0f, 50.0f);
  viewer->setImageData(d);
  EXPECT_EQ(viewer->getImageActor(), actor);
  float w = 0, c = 0;
  viewer->getWindowLevel(&w, &c);
  EXPECT_FLOAT_EQ(w, 100.0f);
  EXPECT_FLOAT_EQ(c, 50.0f);
  viewer->setImageData(keep(viewerVolume()));
  EXPECT_NE(viewer->getImageActor(), actor);
}

// On loading, the bar colour follows the modality and not the table: inverted CT (Mono1) starts
// with white yet keeps a dark bar. Only a table set later through setClutColors decides the bar by
// its first colour.
TEST_F(rzViewerImageGl, ColourTableAndScaleBarFollowTheFirstSlice) {
  struct Case {
    int modality, photometric;
    int firstEntry;  // red of colour 0
    bool whiteBar;
  } cases[] = {
      {kModalityCT, kPhotometricMono2, 0, false},
      {kModalityPT, kPhotometricMono2, 255, true},
      {kModalityNM, kPhotometricMono2, 255, true},
      {kModalityCT, kPhotometricMono1, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modality * 10 + c.photometric);
    // Starts from the opposite value, so that a bar left over from the previous case cannot
    // satisfy the expectation.
    viewer->setScaleBarWhite(!c.whiteBar);
    viewer->setImageData(keep(viewerVolume(c.modality, c.photometric)));
    unsigned char rgb[768] = {};
    viewer->getClutColors(rgb);
    EXPECT_EQ(rgb[0], c.firstEntry);
    // The table holds 256 RGB triples, so index 765 is the red of the last entry. Checking both
    // ends tells a reversed ramp from a table of one colour.
    EXPECT_EQ(rgb[765], 255 - c.firstEntry);
    EXPECT_EQ(viewer->isScaleBarWhite(), c.whiteBar);
  }
  // A white first colour makes the bar white.
  unsigned char white[768];
  for (int i = 0; i < 768; ++i) white[i] = 255;
  viewer->setClutColors(white);
  EXPECT_TRUE(viewer->isScaleBarWhite());
}

TEST_F(rzViewerImageGl, ReformatsStepAcrossTheOtherAxes) {
  viewer->setImageData(keep(viewerVolume()));
  viewer->showSagittal();
  deliver();
  EXPECT_EQ(viewer->getViewKind(), kViewSagittal);
  // Sagittal slices step along the 16 columns and open at 16 / 2 = 8; the coronal ones below step
  // along the 12 rows and open at 6.
  EXPECT_EQ(viewer->getSliceCount(), 16);
  EXPECT_EQ(viewer->getSliceIndex(), 8);
  EXPECT_EQ(names.back(), "Sagittal");
  // The plane lies on the shown sagittal slice, at the middle of its 11 mm and 18 mm.
  ASSERT_NE(viewer->getSliceInfo(), nullptr);
  // The expected x is read from the slice on show, because the slices may be counted from either
  // side of the volume: index 8 could lie at x = 8 or at x = 7. The absolute values below leave
  // the sign open for the same reason.
  EXPECT_FLOAT_EQ(planeMember(planes.back(), "x"), viewer->getSliceInfo()->matrix.m[12]);
  EXPECT_FLOAT_EQ(planeMember(planes.back(), "y"), -9.0f);
  EXPECT_FLOAT_EQ(planeMember(planes.back(), "z"), 5.5f);
  EXPECT_FLOAT_EQ(std::fabs(planeMember(planes.back(), "nz1")), 1.0f);
  ge::Vec3 step;
  viewer->getSliceSpacing(&step);
  EXPECT_FLOAT_EQ(std::fabs(step.x), 1.0f);

  viewer->showCoronal();
  deliver();
  EXPECT_EQ(viewer->getViewKind(), kViewCoronal);
  EXPECT_EQ(viewer->getSliceCount(), 12);
  EXPECT_EQ(viewer->getSliceIndex(), 6);
  EXPECT_EQ(names.back(), "Coronal");

  // The same explicit plane again changes nothing and posts nothing.
  const size_t posted = planes.size();
  const ge::Vec3 camera = viewer->getCameraPosition();
  // Index 6 and the actor's own orientation describe the plane already shown, so neither the
  // camera may move nor a plane be announced.
  viewer->reformat(6, viewer->getImageActor()->getOrientation());
  deliver();
  EXPECT_EQ(planes.size(), posted);
  EXPECT_EQ(viewer->getCameraPosition(), camera);

  viewer->showNativeSlice();
  // The volume's own slices are axial, so going back to them reports the axial kind instead of
  // kViewNative, and the middle slice is shown again.
  EXPECT_EQ(viewer->getViewKind(), kViewAxial);
  EXPECT_EQ(viewer->getSliceIndex(), 5);
}

TEST_F(rzViewerImageGl, EveryPlaneSitsWellInsideTheDepthRange) {
  // A slice on the near (or far) plane is clipped or drawn by rounding alone.
  viewer->setImageData(keep(viewerVolume()));
  float nearPlane = 0.0f, farPlane = 0.0f;
  viewer->getCamera()->getNearFar(&nearPlane, &farPlane);
  ASSERT_LT(nearPlane, farPlane);
  // One per cent of the range at each end turns "inside the range" into "clearly inside", so that
  // a plane passing only by rounding still fails.
  const float margin = (farPlane - nearPlane) * 0.01f;
  for (int kind : {kViewSagittal, kViewCoronal, kViewAxial, kViewNative}) {
    SCOPED_TRACE(kind);
    if (kind == kViewSagittal) viewer->showSagittal();
    if (kind == kViewCoronal) viewer->showCoronal();
    if (kind == kViewAxial) viewer->showAxial();
    if (kind == kViewNative) viewer->showNativeSlice();
    deliver();
    const rzSlice* slice = viewer->getSliceInfo();
    ASSERT_NE(slice, nullptr);
    // Elements 12 to 14 of the matrix are the centre of the slice's first pixel. The camera looks
    // square onto the slice, so each point of it has the same depth and this one is enough.
    const ge::Vec3 origin(slice->matrix.m + 12);
    const rzViewport v = viewer->getViewport();
    const float depth = (origin - v.position).dot(v.direction);
    EXPECT_GT(depth, nearPlane + margin);
    EXPECT_LT(depth, farPlane - margin);
  }
}

// Stepping to index 3 puts the cursor at y = -3 * 2 = -6 with x unchanged. Only the camera's x and
// z are compared, the two axes lying in the slice plane; its position along the normal is left
// open.
TEST_F(rzViewerImageGl, ParallelSlicesMoveTheCursorNotTheCamera) {
  viewer->setImageData(keep(viewerVolume()));
  const ge::Vec3 camera = viewer->getCameraPosition();
  viewer->setSliceIndex(3, false);
  deliver();
  ge::Vec3 cursor;
  viewer->getCursorPoint(&cursor);
  EXPECT_FLOAT_EQ(cursor.y, -6.0f);
  EXPECT_FLOAT_EQ(cursor.x, 7.5f);
  EXPECT_FLOAT_EQ(planeMember(planes.back(), "y"), -6.0f);
  EXPECT_FLOAT_EQ(viewer->getCameraPosition().x, camera.x);
  EXPECT_FLOAT_EQ(viewer->getCameraPosition().z, camera.z);
  // Past the end the content is hidden.
  viewer->setSliceIndex(12, false);
  EXPECT_FALSE(viewer->isWindowVisible());
  viewer->setSliceIndex(2, false);
  EXPECT_TRUE(viewer->isWindowVisible());
}

// Every setContentSize hides the shown slice until the next frame is drawn: also one to the
// size the viewer has, and one while the viewer is in no running scene.
TEST_F(rzViewerImageGl, EverySizeSettingHidesTheSliceUntilTheNextFrame) {
  viewer->setImageData(keep(viewerVolume()));
  deliver();
  rzNodeImage* node = viewer->getImageActor()->getSliceNode();
  ASSERT_TRUE(node->isVisible());
  viewer->setContentSize(viewer->getContentSize());
  EXPECT_FALSE(node->isVisible()) << "the same size";
  frames(scene, 1);
  EXPECT_TRUE(node->isVisible());
  // Without this reference the viewer could be destroyed as it leaves the scene. It is given back
  // only after addChild has made the scene an owner again.
  viewer->retain();
  viewer->removeFromParentAndCleanup(false);
  viewer->setContentSize(ge::Size(kW / 2, kH / 2));
  EXPECT_FALSE(node->isVisible()) << "outside a running scene";
  scene->addChild(viewer);
  viewer->release();
  frames(scene, 1);
  EXPECT_TRUE(node->isVisible());
}

// A stack that is no volume (slice 6 shifted 4 mm within its plane): between slices that
// have their positions, stepping keeps the camera, so the anatomy stays in its place and
// the user's zoom and pan stay with it; a slice without a position at another place of the
// plane is fitted again, whole and centred, as is the next after it.
TEST_F(rzViewerImageGl, PositionedStackKeepsZoomAndPanWhileStepping) {
  for (bool placed : {true, false}) {
    SCOPED_TRACE(placed ? "positioned" : "slice 6 without a position");
    rzImageData* d = keep(viewerVolume());
    // Index 5 is the sixth slice. Its matrix is changed in place, so buildGeometry has to run
    // again before the data can tell that the slices no longer form a volume.
    rzSlice* shifted = d->getSliceInfo(5);
    shifted->matrix.m[12] += 4.0f;
    shifted->hasPosition = placed;
    d->buildGeometry();
    ASSERT_FALSE(d->formsVolume());
    viewer->setImageData(d);
    viewer->setSliceIndex(4, false);
    deliver();
    // A zoom and a pan away from the fitted view are needed here: without them, keeping the camera
    // and fitting again would give the same picture.
    viewer->zoomBy(2.0f);
    viewer->panBy(3.0f, -2.0f);
    const rzViewport start = viewer->getViewport();
    // Index 5 is the shifted slice and index 6 the regular one after it. Both steps are checked
    // because the step away from a slice without a position is handled like the step onto it.
    for (int index : {5, 6}) {
      SCOPED_TRACE(index);
      viewer->setSliceIndex(index, false);
      deliver();
      const rzViewport v = viewer->getViewport();
      if (placed) {
        EXPECT_LT(v.focus.distance(start.focus), 1e-4f);
        EXPECT_LT(v.position.distance(start.position), 1e-4f);
        EXPECT_FLOAT_EQ(v.zoom, start.zoom);
        EXPECT_NEAR(viewer->getScale(), 2.0f, 1e-4f);
      } else {
        // The centre of the 16 x 12 slice, 7.5 mm and 5.5 mm from its first pixel.
        const rzSlice* s = viewer->getSliceInfo();
        ASSERT_NE(s, nullptr);
        // Measured from the shown slice's own first pixel, so the expected focus moves along with
        // the 4 mm shift. Scale 1 shows that the zoom of 2 was dropped by the new fit.
        EXPECT_NEAR(v.focus.x, s->matrix.m[12] + 7.5f, 1e-3f);
        EXPECT_NEAR(viewer->getScale(), 1.0f, 1e-4f);
      }
    }
  }
}

// The fit takes the slice as drawn, half a pixel beyond its edge pixels' centres, and
// counts as scale 1 from the start; a re-fit that keeps its reference keeps the scale's.
TEST_F(rzViewerImageGl, FittingTakesTheWholeDrawnSliceAsScaleOne) {
  struct Case {
    int slices;
    float zoom;  // millimetres per window point: 16 x 12 mm in 160 x 120 points
  } cases[] = {{10, 0.1f}, {1, 0.1f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slices);
    viewer->setImageData(keep(viewerVolume(kModalityCT, kPhotometricMono2, c.slices)));
    deliver();
    EXPECT_NEAR(viewer->getCamera()->getZoom(), c.zoom, 1e-5f);
    EXPECT_NEAR(viewer->getScale(), 1.0f, 1e-5f);
    viewer->zoomBy(2.0f);
    EXPECT_NEAR(viewer->getScale(), 2.0f, 1e-4f);
    viewer->setReferenceLength(5.0f);
    // With true the view is fitted again but the reference of 5 stays, giving a scale of 5 / 0.1 =
    // 50. With false, below, the reference is taken from the new fit and the scale returns to 1.
    viewer->cameraChanged(true);
    EXPECT_NEAR(viewer->getCamera()->getZoom(), c.zoom, 1e-5f);
    EXPECT_NEAR(viewer->getScale(), 5.0f / c.zoom, 1e-3f);
    viewer->cameraChanged(false);
    EXPECT_NEAR(viewer->getScale(), 1.0f, 1e-5f);
  }
}

// One slice cannot be resliced, so the viewer stays in the native kind. A reformat request then
// only repeats the view name and announces no new plane.
TEST_F(rzViewerImageGl, SingleSliceDataStaysNative) {
  rzImageData* d = keep(viewerVolume(kModalityDX, kPhotometricMono2, 1));
  ASSERT_FALSE(d->formsVolume());
  viewer->setImageData(d);
  deliver();
  EXPECT_EQ(viewer->getViewKind(), kViewNative);
  EXPECT_EQ(viewer->getSliceCount(), 1);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "Slice");
  // The cursor point is the announced plane's centre.
  ASSERT_FALSE(planes.empty());
  // Starts from values that the centre does not have, so a call that left the point untouched
  // would be noticed.
  ge::Vec3 cursor(-1, -1, -1);
  viewer->getCursorPoint(&cursor);
  EXPECT_FLOAT_EQ(cursor.x, planeMember(planes.back(), "x"));
  EXPECT_FLOAT_EQ(cursor.y, planeMember(planes.back(), "y"));
  EXPECT_FLOAT_EQ(cursor.z, planeMember(planes.back(), "z"));
  EXPECT_FLOAT_EQ(cursor.x, 7.5f);
  const size_t posted = planes.size();
  names.clear();
  viewer->reformat(-1, 1);
  deliver();
  EXPECT_EQ(names, std::vector<std::string>{"Slice"});
  EXPECT_EQ(planes.size(), posted);
  EXPECT_EQ(viewer->getViewKind(), kViewNative);
}

// The kind is kept for the caller to read back, but nothing is drawn or announced for it: no plane
// is posted and the overlay is not marked for rebuilding, on the first call or on the repeat.
TEST_F(rzViewerImageGl, ViewKindsWithoutA2DViewOnlyStore) {
  viewer->setImageData(keep(viewerVolume()));
  deliver();
  const size_t posted = planes.size();
  viewer->setViewKind(kViewVR);
  EXPECT_EQ(viewer->getViewKind(), kViewVR);
  viewer->setViewKind(kViewVR);
  deliver();
  EXPECT_EQ(planes.size(), posted);
  EXPECT_FALSE(viewer->isOverlayDirty());
}

TEST_F(rzViewerImageGl, WheelOverAHiddenParentIsNotHandled) {
  viewer->setImageData(keep(viewerVolume()));
  EXPECT_TRUE(viewer->onMouseScroll(1, 1, 0.0f));
  // Hides the scene and not the viewer, whose own visible flag stays set, so the handler has to
  // look at its ancestors as well.
  scene->setVisible(false);
  EXPECT_FALSE(viewer->onMouseScroll(1, 1, -1.0f));
  scene->setVisible(true);
}

TEST_F(rzViewerImageGl, CursorNearTheEdgePansToTheMargin) {
  viewer->setImageData(keep(viewerVolume()));
  frames(scene, 1);
  // A point 5 window points from the left edge, at mid height.
  const ge::Vec2 mid = viewer->worldToScreenPoint(ge::Vec3(7.5f, -10.0f, 5.5f));
  ge::Vec3 near;
  // pickPoint takes window coordinates, hence the conversion from the viewer's own. The picked
  // point lies on the slice shown, which is why its y is that of slice 5.
  ASSERT_TRUE(viewer->pickPoint(viewer->convertToWorldSpace(ge::Vec2(5.0f, mid.y)), &near));
  EXPECT_FLOAT_EQ(near.y, -10.0f);
  viewer->setCursorPoint(near);
  const ge::Vec2 after = viewer->worldToScreenPoint(near);
  // The margin is 0.15 of the width, 160 * 0.15 = 24 points. The cursor at 5 points is moved just
  // to that line, not to the centre, and since it was well inside vertically its height does not
  // change.
  EXPECT_NEAR(after.x, kW * 0.15f, 0.05f);
  EXPECT_NEAR(after.y, mid.y, 0.05f);
  EXPECT_TRUE(viewer->hasFocusInView());
}

// The plane x = 7.5 meets the slice in a line along z, which becomes a two-point ROI. The viewer
// holds at most one such line, so adding another does not raise the count.
TEST_F(rzViewerImageGl, CutPlaneAcrossTheSliceIsShortenedAtBothEnds) {
  viewer->setImageData(keep(viewerVolume()));
  // Perpendicular to the slice through its centre, along the rows.
  viewer->addCutPlane(ge::Vec3(7.5f, -10.0f, 5.5f), ge::Vec3(1, 0, 0));
  rzActorROI* rois = viewer->getROIActor();
  ASSERT_NE(rois, nullptr);
  ASSERT_EQ(rois->getActors().size(), 1u);
  ROIData* roi = rois->getActors().at(0)->getROIData();
  ASSERT_NE(roi, nullptr);
  const ge::Vec3 a = roi->getPosition(0), b = roi->getPosition(1);
  EXPECT_FLOAT_EQ(a.x, 7.5f);
  EXPECT_FLOAT_EQ(b.x, 7.5f);
  // The edge points z = 0 and z = 11 each move in by 15 % of 11.
  EXPECT_NEAR(std::fmin(a.z, b.z), 1.65f, 1e-4f);
  EXPECT_NEAR(std::fmax(a.z, b.z), 9.35f, 1e-4f);
  // A second one replaces it; a parallel plane adds nothing.
  viewer->addCutPlane(ge::Vec3(3, -10, 5.5f), ge::Vec3(1, 0, 0));
  EXPECT_EQ(rois->getActors().size(), 1u);
  // This normal is the slice's own, so the two planes have no line in common. The line added
  // before stays.
  viewer->addCutPlane(ge::Vec3(3, -10, 5.5f), ge::Vec3(0, 1, 0));
  EXPECT_EQ(rois->getActors().size(), 1u);
}

TEST_F(rzViewerImageGl, CleanupAnnouncesTheRemoval) {
  std::vector<int> removed;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      listener, nullptr,
      [&](ge::Ref*, int, KyUI::KyNotificationData* d) { removed.push_back(d->getObjectId()); },
      9138, nullptr);
  const int id = viewer->getObjectID();
  // Every cleanup announces it: the explicit one and the destructor's.
  viewer->removeFromParentAndCleanup(true);
  // The removal above dropped the last reference, so the pointer is cleared to keep TearDown from
  // using it. That is also why the id was read beforehand.
  viewer = nullptr;
  deliver();
  EXPECT_EQ(removed, (std::vector<int>{id, id}));
}

}  // namespace

namespace {

// Adds the recording of posts to the viewer fixture. The tests built on it send numbered commands
// whose third argument tells where the command came from: null for a direct one, the group node
// for one that the group hands back.
class rzViewerImageCommandsGl : public rzViewerImageGl {
 protected:
  // Every post of the id to the scope, as the int value of its data (-1 without data).
  std::vector<int>* record(int id, ge::Ref* scope) {
    // The list belongs to the id alone, so recording the same id for another scope adds to the
    // same list. Map entries keep their address when others are added, so pointers returned
    // earlier stay valid.
    rztest::recordPosts(listener, id, scope, &posted[id]);
    return &posted[id];
  }
  std::map<int, std::vector<int>> posted;
};

// A step takes its length from the data, or 1 without data: 5 + 4 = 9, then 10, which is past the
// end and hides the content. One step back gives 9 again, which shows that 10 was really stored.
TEST_F(rzViewerImageCommandsGl, SliceStepsAreNotClampedAndComeBack) {
  viewer->setImageData(keep(viewerVolume()));
  viewer->command(9001, intData(4), nullptr);
  EXPECT_EQ(viewer->getSliceIndex(), 9);
  EXPECT_TRUE(viewer->isWindowVisible());
  viewer->command(9001, nullptr, nullptr);
  EXPECT_FALSE(viewer->isWindowVisible());
  viewer->command(9002, nullptr, nullptr);
  EXPECT_EQ(viewer->getSliceIndex(), 9);
  EXPECT_TRUE(viewer->isWindowVisible());
  viewer->command(9003, nullptr, nullptr);
  EXPECT_EQ(viewer->getSliceIndex(), 5);
  ge::Vec3 cursor;
  viewer->getCursorPoint(&cursor);
  EXPECT_FLOAT_EQ(cursor.y, -10.0f);
}

// With a group set, a direct command is only posted to the group and the viewer stays on slice 5.
// The same command with the group as its sender is carried out at once and not posted again, which
// keeps the two from passing it back and forth for ever.
TEST_F(rzViewerImageCommandsGl, InAGroupCommandsActWhenTheGroupHandsThemBack) {
  viewer->setImageData(keep(viewerVolume()));
  ge::Node* group = ge::Node::create();
  scene->addChild(group);
  viewer->setGroupNode(group);
  std::vector<int>* steps = record(9001, group);
  std::vector<int>* taps = record(9029, group);
  EXPECT_TRUE(viewer->onMouseScroll(1, 1, 1.0f));  // the wheel down
  viewer->command(9029, nullptr, nullptr);
  deliver();
  EXPECT_EQ(viewer->getSliceIndex(), 5);
  EXPECT_EQ(steps->size(), 1u);
  EXPECT_EQ(taps->size(), 1u);
  viewer->command(9001, nullptr, group);
  EXPECT_EQ(viewer->getSliceIndex(), 6);
  // The window text tap is never acted on: from the group it goes back again.
  viewer->setGroupNode(nullptr);
  viewer->command(9029, nullptr, nullptr);
  deliver();
  EXPECT_EQ(taps->size(), 1u);
  group->removeFromParent();
}

TEST_F(rzViewerImageCommandsGl, WindowAndRampCommands) {
  viewer->setImageData(keep(viewerVolume()));
  auto* window = new KyUI::KyNotificationData();
  window->setString("{\"ww\":\"400\",\"wl\":\"40\"}");
  viewer->command(9035, window, nullptr);
  // Can be released right away because the command reads the values before it returns.
  window->release();
  float w = 0, c = 0;
  viewer->getWindowLevel(&w, &c);
  EXPECT_FLOAT_EQ(w, 400.0f);
  EXPECT_FLOAT_EQ(c, 40.0f);
  viewer->command(9028, nullptr, nullptr);
  float dw = 0, dc = 0;
  ASSERT_TRUE(viewer->getImageData()->getDefaultWindowLevel(&dw, &dc));
  viewer->getWindowLevel(&w, &c);
  EXPECT_FLOAT_EQ(w, dw);
  EXPECT_FLOAT_EQ(c, dc);
  for (int ramp : {2, 1, 0}) {
    // Ids 9034, 9033 and 9032 select ramp modes 2, 1 and 0, so the id minus 9032 is the mode.
    viewer->command(9032 + ramp, nullptr, nullptr);
    EXPECT_EQ(viewer->getImageActor()->getClut()->getRampMode(), ramp);
  }
  viewer->command(9010, nullptr, nullptr);
  EXPECT_EQ(viewer->getViewKind(), kViewOblique);
  // Switching to the oblique kind does not yet reslice anything; the actor still shows the
  // original slices.
  EXPECT_FALSE(viewer->getImageActor()->reformatting());
}

// Command 9080 switches the full information on and 9079 switches it off. Each acts only when the
// key in the request equals the viewer's own, and a request for the state already in force must
// not mark the overlay for rebuilding.
TEST_F(rzViewerImageCommandsGl, FullInformationTogglesOnlyOnAChange) {
  viewer->setNotificationKey(7, nullptr);
  viewer->setImageData(keep(viewerVolume()));
  auto* keyed = new KyUI::KyNotificationData();
  keyed->setNotificationKey(7, nullptr);
  viewer->command(9079, keyed, nullptr);
  EXPECT_FALSE(viewer->isOverlayDirty());
  keyed->setNotificationKey(8, nullptr);
  viewer->command(9080, keyed, nullptr);
  EXPECT_FALSE(viewer->getShowFullDicomInfo());
  keyed->setNotificationKey(7, nullptr);
  viewer->command(9080, keyed, nullptr);
  EXPECT_TRUE(viewer->getShowFullDicomInfo());
  EXPECT_TRUE(viewer->isOverlayDirty());
  // The default passed in is the opposite of the expected value, here and at the end of the test,
  // so only a stored setting can satisfy the check.
  EXPECT_TRUE(KyUI::UILocalConfig::getBoolForKey("sdk_show_dcmFullInfo", false, true));
  // The visit that rebuilds the overlay has the image actor announce its state again:
  // thickness, position text and window, once each.
  deliver();
  const std::vector<int>* thickness = record(9104, viewer);
  const std::vector<int>* position = record(9103, viewer);
  const std::vector<int>* window = record(9097, viewer);
  // The first command changes nothing, the next two switch off and on again. Two real changes
  // before one frame must still lead to one rebuild and so to a single announcement of each kind.
  viewer->command(9080, keyed, nullptr);
  viewer->command(9079, keyed, nullptr);
  viewer->command(9080, keyed, nullptr);
  // The commands only mark the overlay. Its rebuilding, and with it the announcements, waits for
  // the next frame.
  EXPECT_TRUE(thickness->empty());
  frames(scene, 1);
  EXPECT_FALSE(viewer->isOverlayDirty());
  deliver();
  EXPECT_EQ(thickness->size(), 1u);
  EXPECT_EQ(position->size(), 1u);
  EXPECT_EQ(window->size(), 1u);
  viewer->command(9079, keyed, nullptr);
  EXPECT_FALSE(KyUI::UILocalConfig::getBoolForKey("sdk_show_dcmFullInfo", true, true));
  keyed->release();
}

// Both viewers share key 3 and get the same request. The one whose object id it names grows to the
// given size at the origin, and the other is moved far outside the window. The same request sent
// again restores both.
TEST_F(rzViewerImageCommandsGl, MaximisingOneViewMovesTheOtherAside) {
  rzViewerImage* other = rzViewerImage::create();
  ASSERT_NE(other, nullptr);
  other->setContentSize(ge::Size(60, 40));
  other->setPosition(70, 50);
  scene->addChild(other);
  viewer->setContentSize(ge::Size(60, 40));
  viewer->setPosition(5, 6);
  for (rzViewerImage* v : {viewer, other}) {
    v->setNotificationKey(3, nullptr);
    v->setImageData(keep(viewerVolume()));
  }
  std::vector<int>* states = record(9141, nullptr);
  auto* request = new KyUI::KyNotificationData();
  request->setNotificationKey(3, nullptr);
  request->setObjectId(viewer->getObjectID());
  request->setString("{\"w\":\"160\",\"h\":\"120\"}");
  const ge::Vec3 camera = viewer->getCameraPosition();
  for (rzViewerImage* v : {viewer, other}) v->command(9140, request, nullptr);
  EXPECT_TRUE(viewer->getMaximized());
  EXPECT_TRUE(viewer->getContentSize().equals(ge::Size(160, 120)));
  EXPECT_EQ(viewer->getPosition(), ge::Vec2(0, 0));
  EXPECT_EQ(other->getPosition(), ge::Vec2(10000, 10000));
  // Maximising alters the content size but must leave the camera where it was.
  EXPECT_EQ(viewer->getCameraPosition(), camera);
  deliver();
  for (rzViewerImage* v : {viewer, other}) v->command(9140, request, nullptr);
  EXPECT_FALSE(viewer->getMaximized());
  EXPECT_TRUE(viewer->getContentSize().equals(ge::Size(60, 40)));
  EXPECT_EQ(viewer->getPosition(), ge::Vec2(5, 6));
  EXPECT_EQ(other->getPosition(), ge::Vec2(70, 50));
  EXPECT_TRUE(other->getContentSize().equals(ge::Size(60, 40)));
  deliver();
  // Two viewers handled each request, yet only one state is posted per request: 1 for maximised,
  // then 0 for restored.
  EXPECT_EQ(*states, (std::vector<int>{1, 0}));
  request->release();
  // TearDown knows only the first viewer, so this one has to go here, before the data it shows is
  // released.
  other->removeFromParentAndCleanup(true);
}

}  // namespace

namespace {

// The object is autoreleased, so it can be written straight into a command call, unlike those made
// with new, which the test must release.
KyUI::KyNotificationData* textData(const std::string& text) {
  auto* d = new KyUI::KyNotificationData();
  d->autorelease();
  d->setString(text);
  return d;
}

// The float is the command's value and the int travels beside it as a flag; the zoom command reads
// it as the wish to stay put.
KyUI::KyNotificationData* floatData(float value, int flag = 0) {
  auto* d = intData(flag);
  d->setFloatValue(value);
  return d;
}

using rzViewerImageLinkedGl = rzViewerImageCommandsGl;

// Zooming in multiplies the margin: 0.15 * 2 = 0.3, then 0.6, limited to 0.4999 so that a strip
// remains between opposite margins. Zooming out sets it straight back to 0.15, although the scale
// is still twice the original.
TEST_F(rzViewerImageLinkedGl, ZoomingInWidensTheCursorMarginUpToHalf) {
  viewer->setImageData(keep(viewerVolume()));
  const float scale = viewer->getScale();
  viewer->command(9083, floatData(2.0f), nullptr);
  EXPECT_FLOAT_EQ(viewer->getPanMarginFraction(), 0.3f);
  viewer->command(9083, floatData(2.0f), nullptr);
  EXPECT_FLOAT_EQ(viewer->getPanMarginFraction(), 0.4999f);
  EXPECT_NEAR(viewer->getScale() / scale, 4.0f, 1e-3f);
  viewer->command(9083, floatData(0.5f), nullptr);
  EXPECT_FLOAT_EQ(viewer->getPanMarginFraction(), 0.15f);
}

// In a group, keeping the cursor in view is the group's on the desktop; a phone or tablet
// viewer keeps its own cursor in view and hands nothing on.
TEST_F(rzViewerImageLinkedGl, KeepingTheCursorInViewGoesToTheGroupOnlyOnTheDesktop) {
  for (int device : {0, 1, 2}) {
    SCOPED_TRACE(device);
    // A new data object in each pass gives a new actor and a freshly fitted view, so a pan in one
    // pass does not carry over to the next.
    viewer->setImageData(keep(viewerVolume()));
    viewer->setGroupNode(nullptr);
    // A cursor near the left edge, inside the window but within its margin.
    ge::Vec3 edge;
    const ge::Vec2 mid = viewer->worldToScreenPoint(ge::Vec3(7.5f, -10.0f, 5.5f));
    ASSERT_TRUE(
        viewer->pickPoint(viewer->convertToWorldSpace(ge::Vec2(kW * 0.05f, mid.y)), &edge));
    // This command sets the cursor without panning, unlike setCursorPoint, which would already
    // have moved the point to the margin. The cursor stays at 160 * 0.05 = 8 points, inside the
    // margin of 24, as the assertion after it confirms.
    viewer->command(9111, textData("{\"x\":\"" + std::to_string(edge.x) + "\",\"y\":\"" +
                                       std::to_string(edge.y) + "\",\"z\":\"" +
                                       std::to_string(edge.z) + "\"}"),
                    nullptr);
    ASSERT_NEAR(viewer->worldToScreenPoint(edge).x, kW * 0.05f, 0.5f);
    ge::Node* group = ge::Node::create();
    scene->addChild(group);
    viewer->setGroupNode(group);
    std::vector<int>* handed = record(9093, group);
    // All passes share the list for this id, so it still holds the desktop pass's post when the
    // next device is tried.
    handed->clear();
    // The device kind is global, so it is set for this one command and put back directly
    // afterwards.
    KyUI::TEST_setDeviceKind(device);
    viewer->command(9093, nullptr, nullptr);
    KyUI::TEST_setDeviceKind(0);
    deliver();
    if (device == 0) {
      EXPECT_EQ(handed->size(), 1u);
      EXPECT_NEAR(viewer->worldToScreenPoint(edge).x, kW * 0.05f, 0.5f);
    } else {
      EXPECT_TRUE(handed->empty());
      // The cursor has left its 8 points and passed 16 on its way to the margin at 24.
      EXPECT_GT(viewer->worldToScreenPoint(edge).x, kW * 0.1f);
    }
    viewer->setGroupNode(nullptr);
    group->removeFromParent();
  }
}

TEST_F(rzViewerImageLinkedGl, ZoomWithTheStayFlagDoesNotFollowTheCursor) {
  viewer->setImageData(keep(viewerVolume()));
  // A cursor left of the centre; zooming by 2 about the centre keeps it inside.
  ge::Vec3 near;
  const ge::Vec2 mid = viewer->worldToScreenPoint(ge::Vec3(7.5f, -10.0f, 5.5f));
  ASSERT_TRUE(viewer->pickPoint(viewer->convertToWorldSpace(ge::Vec2(kW * 0.4f, mid.y)), &near));
  viewer->command(9111, textData("{\"x\":\"" + std::to_string(near.x) + "\",\"y\":\"" +
                                 std::to_string(near.y) + "\",\"z\":\"" +
                                 std::to_string(near.z) + "\"}"),
                  nullptr);
  const ge::Vec3 focus = viewer->getCameraFocus();
  viewer->command(9083, floatData(2.0f, 1), nullptr);
  EXPECT_EQ(viewer->getCameraFocus(), focus);
  // The cursor started at 0.4 * 160 = 64 points, 16 left of the centre at 80. Doubling makes that
  // 32, so it lands at 48, which is 0.3 of the width.
  EXPECT_NEAR(viewer->worldToScreenPoint(near).x, kW * 0.3f, 0.05f);
  // Without the flag the zoomed cursor (at 0.1 of the width) is brought back to the
  // margin of 0.3 that the first zoom left.
  viewer->command(9083, floatData(2.0f), nullptr);
  // The second zoom alone would put it at 80 - 64 = 16 points. Ending at 48 shows that the
  // follow-up pan uses the margin from before this zoom and not the 0.4999 it leaves behind.
  EXPECT_NEAR(viewer->worldToScreenPoint(near).x, kW * 0.3f, 0.05f);
}

TEST_F(rzViewerImageLinkedGl, CursorCommandsMoveThePoint) {
  viewer->setImageData(keep(viewerVolume()));
  // The point's y selects the slice: -4 / -2 = index 2.
  viewer->command(9111, textData("{\"x\":\"3\",\"y\":\"-4\",\"z\":\"2\"}"), nullptr);
  deliver();
  EXPECT_EQ(viewer->getSliceIndex(), 2);
  EXPECT_FLOAT_EQ(planeMember(planes.back(), "y"), -4.0f);
  // Moving within the plane drops the part along the normal.
  viewer->command(9112, textData("{\"x\":\"5\",\"y\":\"-9\",\"z\":\"7\"}"), nullptr);
  ge::Vec3 cursor;
  viewer->getCursorPoint(&cursor);
  EXPECT_FLOAT_EQ(cursor.x, 5.0f);
  EXPECT_FLOAT_EQ(cursor.y, -4.0f);
  EXPECT_FLOAT_EQ(cursor.z, 7.0f);
}

// One id works in both directions: sent directly, the viewer posts its current window to the
// group; coming from the group, the values in the data are applied to the viewer.
TEST_F(rzViewerImageLinkedGl, LinkedWindowGoesThroughTheGroup) {
  ge::Node* group = ge::Node::create();
  scene->addChild(group);
  viewer->setGroupNode(group);
  std::vector<std::string> sent;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      listener, group, [&](ge::Ref*, int, KyUI::KyNotificationData* d) { sent.push_back(d->getString()); },
      9091, nullptr);
  // No image actor: nothing to send.
  viewer->command(9091, nullptr, nullptr);
  deliver();
  EXPECT_TRUE(sent.empty());
  viewer->setImageData(keep(viewerVolume()));
  viewer->setWindowLevel(300.0f, 30.0f);
  viewer->command(9091, nullptr, nullptr);
  deliver();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(UIJson::getJsonInt(sent[0], "ww", 0), 300);
  EXPECT_EQ(UIJson::getJsonInt(sent[0], "wl", 0), 30);
  viewer->command(9091, textData("{\"ww\":\"80\",\"wl\":\"-20\"}"), group);
  float w = 0, c = 0;
  viewer->getWindowLevel(&w, &c);
  EXPECT_FLOAT_EQ(w, 80.0f);
  EXPECT_FLOAT_EQ(c, -20.0f);
  group->removeFromParent();
}

TEST_F(rzViewerImageLinkedGl, CutPlaneIsConvertedForTheGroup) {
  viewer->setImageData(keep(viewerVolume()));
  ge::Node* group = ge::Node::create();
  scene->addChild(group);
  std::vector<std::string> sent;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      listener, group, [&](ge::Ref*, int, KyUI::KyNotificationData* d) { sent.push_back(d->getString()); },
      9131, nullptr);
  // The first end minus the second is (4, 0, 0), which gives the unit direction (1, 0, 0) expected
  // below. Swapping the ends would turn its sign.
  const std::string line = "{\"x1\":\"4\",\"y1\":\"0\",\"z1\":\"0\",\"x2\":\"0\",\"y2\":\"0\",\"z2\":\"0\"}";
  viewer->command(9131, textData(line), nullptr);  // no group: nothing
  viewer->setGroupNode(group);
  viewer->command(9131, textData(line), nullptr);
  deliver();
  ASSERT_EQ(sent.size(), 1u);
  const ge::Vec3 d(planeMember(sent[0], "nx1"), planeMember(sent[0], "ny1"), planeMember(sent[0], "nz1"));
  const ge::Vec3 e(planeMember(sent[0], "nx2"), planeMember(sent[0], "ny2"), planeMember(sent[0], "nz2"));
  EXPECT_FLOAT_EQ(d.x, 1.0f);
  // The second direction is the view direction made square to the line.
  const ge::Vec3 v = viewer->getViewport().direction;
  EXPECT_NEAR(e.dot(d), 0.0f, 1e-5f);
  // The view direction is already square to this line, so removing its part along the line leaves
  // it unchanged and the two must agree, up to length.
  EXPECT_NEAR(e.dot(v) / v.length(), 1.0f, 1e-5f);
  EXPECT_NEAR(e.length(), 1.0f, 1e-5f);
  group->removeFromParent();
}

TEST_F(rzViewerImageLinkedGl, TurningNeedsAnObliqueView) {
  viewer->setImageData(keep(viewerVolume()));
  const ge::Vec3 camera = viewer->getCameraPosition();
  // The view is still axial here, so the turn is ignored and the camera stays.
  viewer->command(9094, textData("{\"x\":\"122\",\"y\":\"0\"}"), nullptr);
  EXPECT_EQ(viewer->getCameraPosition(), camera);
  viewer->command(9010, nullptr, nullptr);
  ASSERT_EQ(viewer->getViewKind(), kViewOblique);
  const rzViewport before = viewer->getViewport();
  viewer->command(9094, textData("{\"x\":\"122\",\"y\":\"0\"}"), nullptr);
  const rzViewport after = viewer->getViewport();
  // 122 pixels across turn the view a quarter round about the up direction.
  EXPECT_NEAR(std::fabs(after.direction.dot(before.direction)), 0.0f, 1e-4f);
  EXPECT_NEAR(std::fabs(after.direction.dot(before.right)), 1.0f, 1e-4f);
  EXPECT_NEAR(after.up.dot(before.up), 1.0f, 1e-4f);
  // The resliced plane faces the camera.
  rzSlice* slice = viewer->getSliceInfo();
  ASSERT_NE(slice, nullptr);
  // Elements 8 to 10 of the matrix hold the slice normal. It must be parallel to the view
  // direction, pointing either way.
  EXPECT_NEAR(std::fabs(ge::Vec3(slice->matrix.m + 8).dot(after.direction)), 1.0f, 1e-4f);
}

// The receiver owns the record; without one the leak check would find it.
TEST_F(rzViewerImageLinkedGl, CaptureWithoutReceiverMakesNoRecord) {
  viewer->setNotificationKey(4, nullptr);
  viewer->setImageData(keep(viewerVolume()));
  auto* request = new KyUI::KyNotificationData();
  request->setNotificationKey(4, nullptr);
  viewer->command(9143, request, nullptr);
  // The request still names the viewer that answered it.
  EXPECT_EQ(request->getObjectId(), static_cast<int>(viewer->getObjectID()));
  request->release();
  deliver();
  // Confirms the premise of the test: an observer for 9144 left registered would count as a
  // receiver, and then a record would have been made.
  EXPECT_FALSE(KyUI::KyNotificationCenter::getInstance()->hasObservers(9144));
}

TEST_F(rzViewerImageLinkedGl, CaptureIsTheVisiblePartOfTheSlice) {
  viewer->setNotificationKey(4, nullptr);
  viewer->setImageData(keep(viewerVolume()));
  // Zooms in so that the slice reaches beyond the window. At fitted size the capture would be the
  // whole slice and the cropping would go untested.
  viewer->command(9084, floatData(3.0f), nullptr);
  frames(scene, 2);
  rzSlice* captured = nullptr;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      listener, nullptr,
      [&](ge::Ref*, int, KyUI::KyNotificationData* d) { captured = static_cast<rzSlice*>(d->getData()); },
      9144, nullptr);
  auto* request = new KyUI::KyNotificationData();
  request->setNotificationKey(5, nullptr);
  // The request with key 5 must be passed over. It is the same object that is sent again with the
  // viewer's key 4, and only the second sending yields the record.
  viewer->command(9143, request, nullptr);  // another key
  request->setNotificationKey(4, nullptr);
  viewer->command(9143, request, nullptr);
  EXPECT_EQ(request->getObjectId(), static_cast<int>(viewer->getObjectID()));
  request->release();
  deliver();
  ASSERT_NE(captured, nullptr);
  // The window's corners picked on the slice give the pixel box the test expects.
  rzSlice* shown = viewer->getImageActor()->getDisplayedSlice();
  ASSERT_NE(shown, nullptr);
  // Start values outside the possible range, so the first corner replaces them all. Minimum and
  // maximum over four corners make the box independent of which way the picture's axes run.
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  for (const ge::Vec2& corner : {ge::Vec2(0, 0), ge::Vec2(kW, 0), ge::Vec2(0, kH), ge::Vec2(kW, kH)}) {
    ge::Vec3 p;
    ASSERT_TRUE(viewer->pickPoint(viewer->convertToWorldSpace(corner), &p));
    // For this axial volume with its first pixel at the origin, x divided by the spacing is the
    // column and z divided by the spacing is the row.
    const int x = static_cast<int>(p.x / shown->spacingX);
    const int y = static_cast<int>(p.z / shown->spacingY);
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, shown->columns - 1), y1 = std::min(y1, shown->rows - 1);
  // Guards the test itself: if the whole width were visible, the checks below would pass without
  // any cropping.
  ASSERT_LT(x1 - x0 + 1, shown->columns);
  EXPECT_EQ(captured->columns, x1 - x0 + 1);
  EXPECT_EQ(captured->rows, y1 - y0 + 1);
  // The cropped slice must carry its own position: the first pixel moves along the rows by the
  // number of columns cut off.
  EXPECT_FLOAT_EQ(captured->matrix.m[12], x0 * shown->spacingX);
  for (int r = 0; r < captured->rows; ++r)
    for (int c = 0; c < captured->columns; ++c)
      ASSERT_EQ(rztest::pixelAt(*captured, c, r), rztest::pixelAt(*shown, x0 + c, y0 + r))
          << c << "," << r;
  float w = 0, cl = 0;
  viewer->getWindowLevel(&w, &cl);
  EXPECT_FLOAT_EQ(captured->windowWidth, w);
  // The receiver owns the record, so the test has to delete it.
  delete captured;
}

}  // namespace

namespace {

using rzViewerImageToolsGl = rzViewerImageCommandsGl;

// Gives null when the viewer has another kind of interactor. The tests call it after setting the
// data.
rzInteractorImage* interactorOf(rzViewerImage* viewer) {
  return dynamic_cast<rzInteractorImage*>(viewer->getInteractor());
}

// Each command id selects one interactor mode, and ids 9059 and 9126 share mode 22. Command 9036
// leaves a mode only if it is 4: in mode 5 it does nothing, from mode 4 it goes to 0.
TEST_F(rzViewerImageToolsGl, ModesComeFromTheTable) {
  viewer->setImageData(keep(viewerVolume()));
  rzInteractorImage* interactor = interactorOf(viewer);
  ASSERT_NE(interactor, nullptr);
  struct Case {
    int id, mode;
  } cases[] = {{9041, 0},  {9042, 4},  {9043, 6},  {9044, 5},  {9046, 3},  {9047, 8},
               {9051, 7},  {9052, 15}, {9053, 16}, {9054, 17}, {9055, 18}, {9056, 19},
               {9057, 20}, {9058, 21}, {9059, 22}, {9073, 13}, {9074, 12}, {9075, 11},
               {9076, 10}, {9077, 9},  {9126, 22}};
  for (const Case& c : cases) {
    viewer->command(c.id, nullptr, nullptr);
    EXPECT_EQ(interactor->getMode(), c.mode) << c.id;
  }
  // Leaving the window mode only from the window mode.
  viewer->command(9044, nullptr, nullptr);
  viewer->command(9036, nullptr, nullptr);
  EXPECT_EQ(interactor->getMode(), 5);
  viewer->command(9042, nullptr, nullptr);
  viewer->command(9036, nullptr, nullptr);
  EXPECT_EQ(interactor->getMode(), 0);
}

TEST_F(rzViewerImageToolsGl, MeasurementToolsHideTheCrossLines) {
  viewer->setImageData(keep(viewerVolume()));
  ge::Vec3 cross;
  // Makes sure that the cross lines are there at first, so that their absence below is due to the
  // tool.
  ASSERT_TRUE(viewer->getCrossPoint(&cross));
  viewer->command(9053, nullptr, nullptr);
  EXPECT_EQ(interactorOf(viewer)->getMode(), 16);
  EXPECT_FALSE(viewer->getCrossPoint(&cross));
}

TEST_F(rzViewerImageToolsGl, RemovingAnROIByItsDataId) {
  viewer->setImageData(keep(viewerVolume()));
  rzActorROI* rois = viewer->getROIActor();
  ASSERT_NE(rois, nullptr);
  rzActorROIBase* line = rois->createLine(ge::Vec3(1, -10, 1), ge::Vec3(5, -10, 5));
  ASSERT_NE(line, nullptr);
  interactorOf(viewer)->setCurrentRoi(line);
  auto* other = intData(0);
  // No ROI has this id, so the line stays, but the interactor's current ROI is cleared all the
  // same.
  other->setObjectId(-5);
  viewer->command(9060, other, nullptr);
  EXPECT_EQ(rois->getActors().size(), 1u);
  EXPECT_EQ(interactorOf(viewer)->getCurrentRoi(), nullptr);
  auto* named = intData(0);
  // The id to send is that of the ROI's data, not of the actor that draws it.
  named->setObjectId(static_cast<int>(line->getROIData()->getObjectID()));
  viewer->command(9060, named, nullptr);
  EXPECT_TRUE(rois->getActors().empty());
}

// Overlay tests set the size and the data first and then call updateOverlay themselves, so they
// can count rows without waiting for a frame.
class rzViewerImageOverlayGl : public rzViewerImageCommandsGl {
 protected:
  rzActorOverlay* overlay() { return viewer->getActorManager()->getOverlayActor(); }
  int rows(int corner) { return overlay()->getRowCount(corner); }
};

// Row counts are compared with those of the CT volume and not with fixed numbers, so a row added
// to each layout does not break the test.
TEST_F(rzViewerImageOverlayGl, CornersFollowTheWindowAndTheData) {
  viewer->setContentSize(ge::Size(300, 300));
  viewer->setImageData(keep(viewerVolume()));
  viewer->updateOverlay(false);
  const int ctLeft = rows(rzActorOverlay::kTopLeft);
  const int volumeBottom = rows(rzActorOverlay::kBottomLeft);
  EXPECT_EQ(rows(rzActorOverlay::kTopRight), 3);  // date/time, sex/age/weight, buttons
  EXPECT_NE(overlay()->findItem("multi_status"), nullptr);

  viewer->setImageData(keep(viewerVolume(kModalityUS)));
  viewer->updateOverlay(false);
  EXPECT_EQ(rows(rzActorOverlay::kTopLeft), ctLeft - 1);  // no position row

  viewer->setImageData(keep(viewerVolume(kModalityDX, kPhotometricMono2, 1)));
  viewer->updateOverlay(false);
  EXPECT_EQ(rows(rzActorOverlay::kBottomLeft), volumeBottom - 1);  // no thickness row

  // A small window keeps the position text alone.
  viewer->setContentSize(ge::Size(200, 600));
  viewer->setImageData(keep(viewerVolume()));
  viewer->updateOverlay(false);
  EXPECT_EQ(rows(rzActorOverlay::kTopLeft), 1);
  // The corner has no container at all, which is different from one without rows.
  EXPECT_EQ(overlay()->getContainer(rzActorOverlay::kBottomLeft), nullptr);
  EXPECT_EQ(overlay()->findItem("multi_status"), nullptr);
  frames(scene, 2);
}

TEST_F(rzViewerImageOverlayGl, CineButtonsOnlyForMultiFrameSlices) {
  viewer->setContentSize(ge::Size(300, 300));
  viewer->setImageData(keep(viewerVolume()));
  viewer->updateOverlay(false);
  ASSERT_NE(overlay()->findItem("multi_next"), nullptr);
  EXPECT_TRUE(overlay()->findItem("multi_next")->isVisible());
  // With true the buttons still exist but are hidden, so the lookup by name works in both states.
  viewer->updateOverlay(true);
  EXPECT_FALSE(overlay()->findItem("multi_next")->isVisible());
  EXPECT_FALSE(overlay()->findItem("multi_prior")->isVisible());
  frames(scene, 2);
}

}  // namespace
