// ROI actors in a real render window over a phantom volume: every kind drawn on one slice
// against a stored screenshot, the measurement texts, the view's ROIs across slice changes
// and windows, hit tests, numbering and label drags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorROI.h"
#include "public/imageSDK/viewer/rzActorROIShapes.h"
#include "public/imageSDK/viewer/rzDrawNode.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeImageByShader.h"
#include "public/imageSDK/viewer/rzNodeText.h"
#include "public/imageSDK/viewer/rzROIData.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyStringFunctions.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace rzImageSDK;
using ge::Vec3;

// An elliptic body with a ramp inside, air outside.
double roiPhantom(int x, int y, int z) {
  // Semi-axes of 44 and 32 pixels around (48, 36). Pixel (70, 60) gives 0.25 + 0.5625, which is
  // inside, so on slice 39 its value is 100 + 210 + 120 + 39 = 469. The ramp changes with x, y and
  // z, so a measurement taken at a wrong place or on a wrong slice gets different numbers.
  const double dx = (x - 48) / 44.0, dy = (y - 36) / 32.0;
  return dx * dx + dy * dy <= 1 ? 100 + 3 * x + 2 * y + z : -1000;
}

constexpr int kSlice = 39;  // announced as index 40

// The cast is unchecked, so the actor must derive from rzActorROIShape.
rzDrawNode* drawNodeOf(rzActorROIBase* actor) {
  return static_cast<rzActorROIShape*>(actor)->getDrawNode();
}

// Holds a scene, a phantom volume and the windows a test adds. Actors and notifications need
// frames to take effect, so tests call settle() between an action and a check on what is drawn or
// written.
class rzROIGl : public zxtest::DrawGlTest {
 protected:
  // Set in the constructor so that the size is known before the base SetUp runs. At 0.3 mm a
  // point, 320 by 240 points cover 96 by 72 mm, the whole phantom slice.
  rzROIGl() { viewW = 320, viewH = 240; }

  void SetUp() override {
    zxtest::DrawGlTest::SetUp();
    // A fatal assertion leaves just the function it is in, so without this check the rest would
    // run on a base set-up that failed.
    if (HasFatalFailure()) return;
    ge::FileUtils::getInstance()->addSearchPath(rztest::resourceRoot(), true);
    // Ties KyUI's main-thread work to the director's scheduler, so drawing frames is what moves it
    // along.
    KyUI::setMainScheduler(director->getScheduler());
    // One frame first, as the program has drawn frames before any slice: the director's
    // seconds per frame starts at 1.0, which the slow-frame guard of the shader path reads.
    rzNodeImageByShader::TEST_resetShaderSwitch();
    director->mainLoop();
    drainPool();
    scene = makeScene();
    rztest::VolumeSpec spec;
    spec.dims[0] = 96, spec.dims[1] = 72, spec.dims[2] = 48;
    // With 1 mm spacing, pixel indices and millimetres are the same numbers, and tests can use one
    // for the other.
    spec.spacing[0] = spec.spacing[1] = spec.spacing[2] = 1.0f;
    data = rztest::makeVolume(spec, roiPhantom);
    ASSERT_NE(data, nullptr);
    // This is the series id that addWindow hands to the ROI actor, and the 7 in the view keys
    // checked below.
    data->setUserData(7);
  }

  // Order matters: the windows' managers end before the volume they show and before the ROI
  // manager. The scheduler is taken away from KyUI before the base class tears down the director's
  // side.
  void TearDown() override {
    for (rzActorManager* m : managers) m->release();
    // Null if SetUp stopped before or at making the volume.
    if (data) data->release();
    rzROIManager::destroyInstance();
    // The tests' observers are registered under the scene and hold references to locals of the
    // test body, which have gone by now.
    KyUI::KyNotificationCenter::getInstance()->removeObserver(scene);
    KyUI::setMainScheduler(nullptr);
    zxtest::DrawGlTest::TearDown();
    rzNodeImageByShader::TEST_resetShaderSwitch();
    KyUI::KyNotificationCenter::destroyInstance();
  }

  // A window over (x, y, w, h) of the view showing the phantom's slice, 0.3 mm a point.
  rzActorManager* addWindow(float x, float y, float w, float h, int orientation = 0) {
    // The caller must not release the result: one reference is kept in managers until TearDown.
    // Orientation counts from 0 here, while the ROI actor reports it from 1.
    rzRenderWindowBase* window = rzRenderWindowBase::create();
    window->setPosition(x, y);
    window->setContentSize(ge::Size(w, h));
    // The middle of the slice, since pixel centres run from 0 to 95 and from 0 to 71.
    const Vec3 focus(47.5f, 35.5f, kSlice);
    window->setCameraPosition(focus - Vec3(0, 0, 1000));
    // With -y as the up direction, y grows down the screen as in image rows, while window points
    // grow upwards.
    window->setCameraLookAt(focus, Vec3(0, -1, 0));
    window->setZoom(0.3f);
    scene->addChild(window);
    rzActorManager* manager = rzActorManager::create();
    manager->retain();
    manager->setRenderWindow(window);
    // Set before the image posts its first slice, so that the ROIs are looked up under the right
    // series from the start.
    manager->getROIActor()->setDataId(data->getUserData());
    rzActorImage* image = manager->getImageActor();
    image->setImageData(data);
    image->showPlaneAt(orientation, kSlice);
    image->setWindowF(900, 250);  // the ramp in greys
    managers.push_back(manager);
    return manager;
  }

  // World point of slice millimetres (x, y) on the shown slice.
  static Vec3 w(float x, float y) { return Vec3(x, y, kSlice); }

  // The placeholder tells an actor without a label node from one whose label is empty.
  std::string labelOf(rzActorROIBase* actor) const {
    return actor->getLabel() ? actor->getLabel()->getString() : std::string("<none>");
  }

  // Frames until no notification is pending (queued ones arrive one a frame).
  void settle() {
    // Ten frames is a fixed allowance. A chain of messages that needs more, one a frame, would not
    // have ended when the checks run.
    for (int i = 0; i < 10; ++i) showFrame(scene);
  }

  // The view's pixels, top row first, as RGB.
  std::vector<unsigned char> rgbRows() const {
    std::vector<unsigned char> rgb(static_cast<size_t>(viewW) * viewH * 3);
    for (int y = 0; y < viewH; ++y)
      for (int x = 0; x < viewW; ++x) {
        // at() counts rows from the bottom, so output row 0 reads row 239 of a view 240 high.
        const Pixel p = at(x, viewH - 1 - y);
        unsigned char* q = &rgb[(static_cast<size_t>(y) * viewW + x) * 3];
        q[0] = p.r, q[1] = p.g, q[2] = p.b;
      }
    return rgb;
  }

  ge::Scene* scene = nullptr;
  rzImageData* data = nullptr;
  // Each entry holds one reference, taken in addWindow and given back in TearDown.
  std::vector<rzActorManager*> managers;
};

// The extremes start beyond any pixel value, so the first value replaces both.
struct Stats {
  double minimum = 1e300, maximum = -1e300, total = 0, average = 0, deviation = 0;
  int count = 0;
};

// Needs at least two values, as the deviation divides by count - 1. For 1, 2, 3 the average is 2,
// the squares add up to 2 and the deviation is 1.
Stats statsOf(const std::vector<double>& values) {
  Stats s;
  for (double v : values) {
    s.minimum = std::min(s.minimum, v), s.maximum = std::max(s.maximum, v), s.total += v;
  }
  s.count = static_cast<int>(values.size());
  s.average = s.total / s.count;
  double squares = 0;
  for (double v : values) squares += (v - s.average) * (v - s.average);
  s.deviation = std::sqrt(squares / (s.count - 1));
  return s;
}

// Expects square centimetres and centimetres; callers multiply square millimetres by 0.01. The 16
// mm polygon therefore starts with "Area:2.56,W:1.60 H:1.60". Numbers pass through the same
// formatter and float type as the program's text, so both round alike.
std::string regionText(double area, double width, double height, const Stats& s) {
  auto f = [](double v) { return KyUI::formatFloat(2, static_cast<float>(v)); };
  return "Area:" + f(area) + ",W:" + f(width) + " H:" + f(height) +
         " Unit:cm\nAvg:" + f(s.average) + ",StdDev:" + f(s.deviation) + ",Total:" + f(s.total) +
         "\nMin:" + f(s.minimum) + ",Max:" + f(s.maximum);
}

// The count of differing pixels ImageMagick reports for two images, or -1.
long differingPixels(const std::string& a, const std::string& b, const std::string& diff) {
  // compare prints its metric on the error stream, which the command sends into this file.
  const std::string out = diff + ".txt";
  const std::string command =
      "compare -metric AE -fuzz 8% '" + a + "' '" + b + "' '" + diff + "' 2>'" + out + "'";
  const int rc = std::system(command.c_str());
  // system() returns a wait status on POSIX, with the exit code in the higher byte, so exit code 1
  // arrives as 256. Other values mean that no comparison was made.
  if (rc != 0 && rc != 256) return -1;  // 1: the images differ
  std::ifstream in(out);
  // Read as a double because a large count may be printed in exponent form, such as 1.2e+06.
  double n = -1;
  in >> n;
  return static_cast<long>(n);
}

// Builds each kind through the same calls a user's drag leads to: create with a degenerate or
// first shape, move the active handle, then add the next point. Texts are compared with values
// computed here from the phantom formula, and the picture with a stored file.
TEST_F(rzROIGl, EveryKindOnOneSliceMatchesTheStoredScreenshotAndItsTexts) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  rzActorROI* rois = manager->getROIActor();
  EXPECT_EQ(rois->getSliceIndex(), 40);
  // Orientation 0 is announced as 1, just as slice 39 is announced as 40.
  EXPECT_EQ(rois->getOrientation(), 1);

  rzActorROIBase* line = rois->createLine(w(10, 10), w(10, 10));
  // A new line has its second end active, so this sets point 1. Offsets of 30 and 40 give the 50.0
  // mm expected below.
  line->moveActivePoint(w(40, 50));
  auto* angle = static_cast<rzActorROIAngle*>(rois->createAngle(w(62, 12)));
  angle->moveActivePoint(w(82, 12));
  // Accepts the first arm and moves the active handle on to the second; the next advance completes
  // the angle.
  angle->advance();
  angle->moveActivePoint(w(62, 32));
  angle->advance();
  EXPECT_TRUE(angle->hasAllPoints());
  rzActorROIBase* circle = rois->createCircle(w(25, 50), w(25, 50));
  circle->moveActivePoint(w(32.5f, 50));
  rzActorROIBase* point = rois->createPoint(w(70, 60));
  rzActorROIBase* label = rois->createLabel(w(10, 64), w(16, 68));
  auto* polygon =
      static_cast<rzActorROIPolygon*>(rois->createPolygon(w(44.5f, 39.5f), w(44.5f, 39.5f)));
  // Corners lie halfway between pixel centres, so no centre falls on an edge and exactly 16 by 16
  // pixels are inside.
  polygon->moveActivePoint(w(60.5f, 39.5f));
  // Appends a vertex and makes it active, so the next move places it and leaves the one before
  // alone.
  polygon->addPoint();
  polygon->moveActivePoint(w(60.5f, 55.5f));
  polygon->addPoint();
  polygon->moveActivePoint(w(44.5f, 55.5f));
  // The number of vertices doesn't complete a polygon; closing it does.
  EXPECT_FALSE(polygon->hasAllPoints());
  polygon->setClosed(true);
  rzActorROIBase* cut = rois->createCutPlane(w(4, 69), w(92, 69));
  // The circle is missing from this list, so the screenshot also shows one kind with its active
  // handle.
  for (rzActorROIBase* a : {line, static_cast<rzActorROIBase*>(angle), point, label,
                            static_cast<rzActorROIBase*>(polygon), cut})
    a->deselect();
  ASSERT_EQ(rois->getActors().size(), 7);
  settle();

  EXPECT_EQ(labelOf(line), "50.0mm");
  EXPECT_EQ(labelOf(angle), "90.0deg");
  EXPECT_EQ(labelOf(label), "text");
  EXPECT_EQ(labelOf(cut), "<none>");

  // Circle: pixels (k, i) within 7.5 of (25, 50); polygon: pixels 45..60 by 40..55.
  std::vector<double> inCircle, inPolygon;
  for (int i = 0; i < 72; ++i)
    for (int k = 0; k < 96; ++k) {
      // Squares are compared with 7.5 * 7.5 = 56.25: offset (7, 2) gives 53 and is inside, offset
      // (7, 3) gives 58 and is outside.
      if ((k - 25) * (k - 25) + (i - 50) * (i - 50) <= 56.25)
        inCircle.push_back(roiPhantom(k, i, kSlice));
      if (k >= 45 && k <= 60 && i >= 40 && i <= 55) inPolygon.push_back(roiPhantom(k, i, kSlice));
    }
  // Guards the hand-made selection itself before its statistics serve as expected values.
  ASSERT_EQ(inPolygon.size(), 256u);
  // The area comes from the exact radius, 176.7 square mm or 1.77 square cm, and not from the
  // count of pixels; width and height are both the diameter.
  const std::string circleText =
      regionText(3.1415926 * 7.5 * 7.5 * 0.01, 1.5, 1.5, statsOf(inCircle));
  EXPECT_EQ(labelOf(circle), circleText);
  // A region's text is also stored in its ROI data, whereas a line's is not, as a later test
  // checks.
  EXPECT_EQ(circle->getROIData()->getText(), circleText);
  EXPECT_EQ(labelOf(polygon), regionText(16 * 16 * 0.01, 1.6, 1.6, statsOf(inPolygon)));
  // The position in patient coordinates: scene (70, 60, 39) of a head-first supine series.
  EXPECT_EQ(labelOf(point),
            "Value:" + KyUI::formatFloat(2, static_cast<float>(roiPhantom(70, 60, kSlice))) +
                "\nx=70,y=-39,z=60");

  // The screenshot, against the reference this scene made (ZX_WRITE_REFERENCES=1 rewrites it).
  const std::string reference =
      zxtest::sourceDir() + "/tests/public/imageSDK/viewer/data/roi_scene.png";
  zxtest::TempDir tmp;
  // When references are rewritten, the shot goes to the reference path itself, and the comparison
  // below then reads the same file twice.
  const std::string shot = std::getenv("ZX_WRITE_REFERENCES") ? reference : tmp.file("roi.png");
  const std::vector<unsigned char> rgb = rgbRows();
  ASSERT_TRUE(KyUI::writeRGBToPNG(viewW, viewH, rgb.data(), shot.c_str()));
  const long differing = differingPixels(shot, reference, tmp.file("diff.png"));
  EXPECT_GE(differing, 0) << "compare failed";
  // Allows 40 of the 76800 pixels to differ by more than the fuzz, which leaves room for small
  // differences in line and text rendering.
  EXPECT_LE(differing, 40) << "against " << reference;
}

// Actors live for one slice while their ROIs stay in the manager. After each slice change the test
// therefore identifies shapes by their ROI data and fetches the actors again.
TEST_F(rzROIGl, SliceChangesRestoreAndRenumberTheViewsROIs) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  rzActorROI* rois = manager->getROIActor();
  rzActorImage* image = manager->getImageActor();
  // The four shapes take numbers 1 to 4 in this order.
  rzActorROIBase* a = rois->createLine(w(10, 10), w(30, 10));
  rzActorROIBase* b = rois->createCircle(w(40, 40), w(45, 40));
  rzActorROIBase* tiny = rois->createLine(w(50, 50), w(50.01f, 50));  // no extent
  rzActorROIBase* cut = rois->createCutPlane(w(0, 5), w(90, 5));
  ROIData* first = a->getROIData();
  ROIData* second = b->getROIData();
  rois->removeROI(a);  // number 1 stays taken: 2, 3 and 4 follow
  EXPECT_EQ(rois->getNextNumber(), 5);
  a = rois->createLine(w(10, 10), w(30, 10));
  EXPECT_EQ(a->getNumber(), 5);
  // The removed line's ROI left the manager with it, so the pointer must follow the new line.
  first = a->getROIData();
  // The same series again keeps the view's actors.
  const size_t shown = rois->getActors().size();
  // Setting the id already in use must not rebuild the list; the actor pointers held here would
  // otherwise be stale.
  rois->setDataId(data->getUserData());
  EXPECT_EQ(rois->getActors().size(), shown);
  EXPECT_EQ(rois->getActors().back(), a);
  (void)tiny;
  settle();
  ASSERT_NE(drawNodeOf(b), nullptr);
  // Shows that the circle was really drawn before the slice change takes it away.
  EXPECT_GT(drawNodeOf(b)->getLineVertexCount(), 0);

  image->setSliceIndex(kSlice + 1);
  settle();
  EXPECT_EQ(rois->getSliceIndex(), 41);
  ASSERT_EQ(rois->getActors().size(), 1);  // the cut plane stays
  EXPECT_EQ(rois->getActors().at(0), cut);
  // The circle, the short line, the cut plane and the new line are all still stored, though just
  // one is shown.
  EXPECT_EQ(rzROIManager::getInstance()->getROIs().size(), 4);

  image->setSliceIndex(kSlice);
  settle();
  // The line only 0.01 long stays in the manager but gets no actor, because it has no extent.
  ASSERT_EQ(rois->getActors().size(), 3);  // the cut plane, then by creation order
  EXPECT_EQ(rois->getActors().at(0), cut);
  rzActorROIBase* circle = rois->getActors().at(1);
  rzActorROIBase* line = rois->getActors().at(2);
  EXPECT_EQ(circle->getROIData(), second);
  EXPECT_EQ(line->getROIData(), first);
  // Restored actors are numbered anew from 1, so the circle goes from 2 to 1 and the line from 5
  // to 2. The cut plane that stayed takes no number from this count.
  EXPECT_EQ(circle->getNumber(), 1);
  EXPECT_EQ(line->getNumber(), 2);
  // A restored actor comes back unselected.
  EXPECT_EQ(circle->getActiveHandle(), -1);
  EXPECT_EQ(labelOf(line), "20.0mm");
  EXPECT_EQ(rois->getNextNumber(), 3);
  // The old actors' nodes left the window; one draw node per shown actor remains.
  int drawNodes = 0;
  for (ge::Node* child : manager->getRenderWindow()->getChildren())
    drawNodes += dynamic_cast<rzDrawNode*>(child) != nullptr;
  EXPECT_EQ(drawNodes, 3);

  // Frozen: nothing is shown, but new ROIs are still stored.
  rois->clearActors();
  // Actors were cleared just before; clearing removes them from the view but not their ROIs from
  // the manager, which is why the count below is 4 + 1.
  rois->setFrozen(true);
  image->setSliceIndex(kSlice + 1);
  settle();
  EXPECT_EQ(rois->getActors().size(), 0);
  rois->createLine(w(1, 1), w(9, 9));
  EXPECT_EQ(rzROIManager::getInstance()->getROIs().size(), 5);

  // Clearing takes the cut plane's ROI out of the manager, the others stay.
  rois->setFrozen(false);
  image->setSliceIndex(kSlice);
  settle();
  rois->createCutPlane(w(0, 6), w(90, 6));
  EXPECT_EQ(rzROIManager::getInstance()->getROIs().size(), 6);
  rois->removeCutPlanes();
  EXPECT_EQ(rzROIManager::getInstance()->getROIs().size(), 5);
}

// Windows share ROIs through a key made of series, orientation and slice. There is no live link: a
// window reads the manager when a slice message reaches it.
TEST_F(rzROIGl, TwoWindowsOnOneSeriesShareROIs) {
  rzActorManager* left = addWindow(0, 0, 160, 240);
  rzActorManager* right = addWindow(160, 0, 160, 240);
  rzActorManager* other = addWindow(0, 0, 10, 10, 1);  // another orientation
  settle();
  EXPECT_EQ(left->getROIActor()->getViewKey(), right->getROIActor()->getViewKey());
  EXPECT_EQ(left->getROIActor()->getViewKey(), rzActorROI::viewKey(7, 1, 40));
  // Pins the key's exact form, a hash of the comma-joined numbers, because ROIs are stored under
  // it and looked up by it.
  EXPECT_EQ(rzActorROI::viewKey(7, 2, 40), std::hash<std::string>()("7,2,40"));
  rzActorROIBase* drawn = left->getROIActor()->createLine(w(10, 10), w(40, 50));
  // The line is in the manager, but the right window has not been told to look again.
  EXPECT_EQ(right->getROIActor()->getActors().size(), 0);
  // The right window picks it up at its next slice message.
  right->getImageActor()->postState();
  // The slice doesn't change here; repeating it is meant to make the window handle its messages
  // again.
  right->getImageActor()->setSliceIndex(kSlice);
  settle();
  ASSERT_EQ(right->getROIActor()->getActors().size(), 1);
  rzActorROIBase* shown = right->getROIActor()->getActors().at(0);
  // Both actors refer to one ROI object, not to copies.
  EXPECT_EQ(shown->getROIData(), drawn->getROIData());
  EXPECT_EQ(labelOf(shown), "50.0mm");
  // Same series and slice number, but the other orientation gives another key.
  EXPECT_EQ(other->getROIActor()->getActors().size(), 0);
}

// The limits are in window points with a parallel camera, so world distances are multiplied by
// 0.3: 15 points are 4.5 mm.
TEST_F(rzROIGl, HitTestsSelectTheNearestHandleWithinFifteenPoints) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  rzActorROI* rois = manager->getROIActor();
  EXPECT_EQ(rois->hitTest(Vec3(0, 0, -1000), Vec3(0, 0, 1)), nullptr);
  rzActorROIBase* first = rois->createLine(w(20, 20), w(40, 20));
  rzActorROIBase* second = rois->createLine(w(60, 20), w(80, 20));
  // Clears the active handles left from creation, so the handles checked below come from the hit
  // test.
  first->deselect(), second->deselect();
  const float u = 0.3f;  // mm a window point
  auto ray = [&rois](float x, float y) { return rois->hitTest(Vec3(x, y, -1000), Vec3(0, 0, 1)); };
  // 14 points are 4.2 mm, within the limit of 4.5. A hit both returns the actor and makes the
  // nearest handle active.
  EXPECT_EQ(ray(40, 20 + 14 * u), first);
  EXPECT_EQ(first->getActiveHandle(), 1);
  // 16 points are 4.8 mm, just outside, and the first line's end is 15.2 mm away on the other
  // side.
  EXPECT_EQ(ray(60 - 16 * u, 20), nullptr);
  EXPECT_EQ(ray(60 - 14 * u, 20), second);
  EXPECT_EQ(second->getActiveHandle(), 0);
  rzActorROIBase* third = rois->createLine(w(20, 30), w(30, 30));
  rois->createLine(w(20, 32), w(30, 32));
  EXPECT_EQ(ray(20, 31), third);  // equally far: the first created
  // The actor's own limit is 5 mm of screen.
  const int limit = KyUI::millimeterToPixel(5);
  EXPECT_EQ(first->hitHandle(Vec3(20, 20 + (limit - 1) * u, -5), Vec3(0, 0, 1)), 0);
  EXPECT_EQ(first->hitHandle(Vec3(20, 20 + (limit + 1) * u, -5), Vec3(0, 0, 1)), -1);

  // With a perspective camera the limits are world units whatever the zoom: 15 and 10.
  manager->getRenderWindow()->getCamera()->setPerspective();
  // 14.9 mm would be about 50 points and a clear miss with the parallel camera; here it is a hit.
  EXPECT_EQ(ray(40, 20 - 14.9f), first);
  EXPECT_EQ(ray(40, 20 - 15.1f), nullptr);
  EXPECT_EQ(first->hitHandle(Vec3(40, 20 - 9.9f, 0), Vec3(0, 0, 1)), 1);
  EXPECT_EQ(first->hitHandle(Vec3(40, 20 - 10.1f, 0), Vec3(0, 0, 1)), -1);
}

TEST_F(rzROIGl, NumbersAreReusedOnlyFromTheLastROI) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  rzActorROI* rois = manager->getROIActor();
  rzActorROIBase* l1 = rois->createLine(w(1, 1), w(9, 1));
  rois->createLine(w(1, 3), w(9, 3));
  rzActorROIBase* l3 = rois->createLine(w(1, 5), w(9, 5));
  EXPECT_EQ(l3->getNumber(), 3);
  // The line with the highest number goes, so 3 is free again.
  rois->removeROI(l3);
  EXPECT_EQ(rois->createLine(w(1, 7), w(9, 7))->getNumber(), 3);
  // Removing number 1 leaves a gap that is not filled: 3 is still in use, and the next line gets
  // 4.
  rois->removeROI(l1);
  EXPECT_EQ(rois->createLine(w(1, 9), w(9, 9))->getNumber(), 4);
  // With l1 gone, the first actor is the line numbered 2.
  const int id = rois->getActors().at(0)->getROIData()->getObjectID();
  rois->removeROIById(id);
  // An id that belongs to no ROI is ignored.
  rois->removeROIById(-5);
  EXPECT_EQ(rois->getActors().size(), 2);
  EXPECT_EQ(rzROIManager::getInstance()->getROIs().size(), 2);
  rois->removeAllROIs();
  EXPECT_EQ(rzROIManager::getInstance()->getROIs().size(), 0);
  // An empty view starts counting from 1 again.
  EXPECT_EQ(rois->getNextNumber(), 1);
}

TEST_F(rzROIGl, DraggedLabelsGetNumbersAndNotesReachOnlyLabels) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  rzActorROI* rois = manager->getROIActor();
  // These two lines take numbers 1 and 2, so the line under test gets 3.
  rois->createLine(w(5, 5), w(6, 5));
  rois->createLine(w(5, 8), w(6, 8));
  rzActorROIBase* line = rois->createLine(w(10, 10), w(20, 10));
  rzActorROIBase* label = rois->createLabel(w(30, 30), w(40, 40));
  settle();
  ASSERT_EQ(labelOf(line), "10.0mm");
  rzNodeText* text = line->getLabel();
  // A drag must begin inside the text, so the touch is aimed at the middle of its box.
  const ge::Size size = text->getContentSize();
  const ge::Vec2 inside = text->convertToWorldSpace(ge::Vec2(size.width / 2, size.height / 2));
  ge::Touch* touch = new ge::Touch();
  const ge::Vec2 gl(inside.x, viewH - inside.y);  // touches come in view coordinates
  touch->setTouchInfo(0, gl.x, gl.y);
  // The text must accept the touch here, or the moves that follow would mean nothing.
  ASSERT_TRUE(text->onTouchBegan(touch, nullptr));
  touch->setTouchInfo(0, gl.x + 40, gl.y + 30);
  text->onTouchMoved(touch, nullptr);
  text->onTouchEnded(touch, nullptr);
  touch->release();
  settle();
  EXPECT_TRUE(line->hasDraggedLabel());
  // Once its label has been pulled away, a measurement shows its number in two places, before the
  // text and in a tag at the shape, so the two can be matched.
  EXPECT_EQ(labelOf(line), "3. 10.0mm");
  ASSERT_NE(line->getNumberTag(), nullptr);
  EXPECT_EQ(line->getNumberTag()->getString(), "3 ");
  EXPECT_TRUE(line->getNumberTag()->isVisible());
  // 2 mm left of the left end.
  const ge::Vec2 end = manager->getRenderWindow()->worldToScreenPoint(w(10, 10));
  EXPECT_NEAR(line->getNumberTag()->getPosition().x, end.x - KyUI::millimeterToPixel(2), 1e-3);
  EXPECT_NEAR(line->getNumberTag()->getPosition().y, end.y, 1e-3);

  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  centre->postStringNotification(scene, kMsgNoteText, "Liver", label, true);
  // The same message is sent to a line to show that a note cannot overwrite a measurement, either
  // on screen or in the ROI data.
  centre->postStringNotification(scene, kMsgNoteText, "Liver", line, true);
  settle();
  EXPECT_EQ(labelOf(label), "Liver");
  EXPECT_EQ(label->getROIData()->getText(), "Liver");
  EXPECT_EQ(labelOf(line), "3. 10.0mm");
  EXPECT_EQ(line->getROIData()->getText(), "");
  // An unnumbered measurement's dragged label has no number before its text.
  line->setNumber(0);
  // The label still counts as dragged, but number 0 stands for no number, so no "0. " is put in
  // front.
  line->setLabelText("10.0mm");
  EXPECT_EQ(labelOf(line), "10.0mm");
}

TEST_F(rzROIGl, SelectionMessagesAndHandleColours) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  std::vector<int> selections;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      scene, nullptr,
      [&selections](ge::Ref*, int, KyUI::KyNotificationData* d) {
        selections.push_back(d->getIntValue());
      },
      kMsgROISelection, nullptr);
  rzActorROIBase* circle = manager->getROIActor()->createCircle(w(30, 30), w(40, 30));
  settle();
  // Drops the messages that creating the circle caused.
  selections.clear();
  circle->selectHandle(0);
  settle();
  const rzDrawVertex* dot = drawNodeOf(circle)->getPointVertices();
  // Makes sure that a dot exists before dot[0] is read.
  ASSERT_EQ(drawNodeOf(circle)->getPointVertexCount(), 1);
  EXPECT_EQ(dot[0].color, ge::Color4B(255, 0, 0, 255));  // centre active: red dot
  // The outline takes the yellow handle colour while another handle is active; red goes to the
  // active one.
  EXPECT_EQ(drawNodeOf(circle)->getLineVertices()[0].color, ge::Color4B(255, 255, 0, 255));
  circle->selectHandle(0);
  // Choosing the handle that is already active asks for no redraw, although it still posts a
  // message.
  EXPECT_FALSE(circle->isDirty());
  circle->deselect();
  circle->deselect();
  settle();
  // Both selections post 1, even the repeated one, and the first deselection posts -1; the second
  // finds nothing selected and posts nothing.
  EXPECT_EQ(selections, (std::vector<int>{1, 1, -1}));
  EXPECT_EQ(drawNodeOf(circle)->getPointVertexCount(), 0);
  // Unselected, the outline falls back to green, the default colour of a new ROI.
  EXPECT_EQ(drawNodeOf(circle)->getLineVertices()[0].color, ge::Color4B(0, 255, 0, 255));
  // Moving the centre keeps the radius.
  circle->selectHandle(0);
  circle->moveActivePoint(w(50, 50));
  // The rim was 10 mm to the right of the centre and stays so: 50 + 10 = 60.
  EXPECT_EQ(circle->getROIData()->getPosition(1), w(60, 50));
}

}  // namespace

namespace {

// Pixels on screen of a world distance at 0.3 mm a point.
constexpr float kMm = 0.3f;

// Follows one polygon from an open chain to a closed shape. Vertices are stored two to an edge, so
// line vertex counts are twice the number of edges.
TEST_F(rzROIGl, PolygonIsDrawnVertexByVertexWithADashedClosingEdge) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  auto* polygon =
      static_cast<rzActorROIPolygon*>(manager->getROIActor()->createPolygon(w(20, 20), w(20, 20)));
  polygon->moveActivePoint(w(40, 20));
  polygon->addPoint();
  polygon->moveActivePoint(w(40, 40));
  polygon->addPoint();
  polygon->moveActivePoint(w(10, 40));
  // The polygon began with two points, handle 1 being active, and two calls of addPoint moved that
  // on to 3.
  EXPECT_EQ(polygon->getActiveHandle(), 3);
  settle();
  EXPECT_EQ(drawNodeOf(polygon)->getLineVertexCount(), 6);  // three solid edges
  EXPECT_EQ(polygon->getClosingNode()->getLineVertexCount(), 2);
  EXPECT_TRUE(polygon->getClosingNode()->isStippled());
  EXPECT_EQ(drawNodeOf(polygon)->getPointVertexCount(), 4);  // handles
  // An open polygon isn't measured yet, so it has no text.
  EXPECT_EQ(labelOf(polygon), "<none>");

  polygon->dropLastPoints();  // four points: nothing
  EXPECT_EQ(polygon->getROIData()->getPointCount(), 4);
  polygon->addPoint();  // a copy of the last vertex to drag next
  EXPECT_EQ(polygon->getROIData()->getPointCount(), 5);
  EXPECT_EQ(polygon->getActiveHandle(), 4);
  polygon->moveActivePoint(w(10, 40.03f));
  // A vertex closer than 0.05 to the one before isn't accepted, so a repeated click cannot add an
  // edge without length.
  polygon->addPoint();  // released 0.03 from the vertex before: nothing
  EXPECT_EQ(polygon->getROIData()->getPointCount(), 5);
  // Now five points, so the last two go and the new last vertex, index 2, becomes active.
  polygon->dropLastPoints();
  EXPECT_EQ(polygon->getROIData()->getPointCount(), 3);
  EXPECT_EQ(polygon->getActiveHandle(), 2);
  polygon->moveActivePoint(w(10, 40));
  // Added to the data directly, which gives two vertices at x = 10 for the label check without
  // going through the actor's drag steps.
  static_cast<ROIPolygon*>(polygon->getROIData())->addPoint(w(10, 20));

  polygon->setClosed(true);
  polygon->deselect();
  settle();
  // Closing turns the dashed edge into a solid one: four edges in the main node and nothing in the
  // closing node.
  EXPECT_EQ(drawNodeOf(polygon)->getLineVertexCount(), 8);
  EXPECT_EQ(polygon->getClosingNode()->getLineVertexCount(), 0);
  EXPECT_EQ(drawNodeOf(polygon)->getPointVertexCount(), 0);
  // Two vertices share the smallest x; the label sits at the top-left of the box.
  rzRenderWindowBase* window = manager->getRenderWindow();
  const ge::Vec2 a = window->worldToScreenPoint(w(10, 40)),
                 b = window->worldToScreenPoint(w(10, 20));
  ASSERT_NE(polygon->getLabel(), nullptr);
  EXPECT_NEAR(polygon->getLabel()->getPosition().x, a.x, 1e-3);
  EXPECT_NEAR(polygon->getLabel()->getPosition().y, std::max(a.y, b.y) + KyUI::millimeterToPixel(2),
              1e-3);
  EXPECT_EQ(labelOf(polygon).substr(0, 5), "Area:");
}

// An angle is drawn in two stages, and an arm shorter than 0.05 stops it from moving on. The
// second half checks the displayed degrees with actors made outside the view's list.
TEST_F(rzROIGl, AnglesAdvanceArmByArmAndShowTheirDegrees) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  auto* angle = static_cast<rzActorROIAngle*>(manager->getROIActor()->createAngle(w(30, 30)));
  angle->moveActivePoint(w(30.04f, 30));
  angle->advance();  // the first arm is too short
  // The arm is 0.04 long, so advance() leaves handle 1 active.
  EXPECT_EQ(angle->getActiveHandle(), 1);
  settle();
  EXPECT_EQ(labelOf(angle), "<none>");
  EXPECT_FALSE(angle->hasValidShape());
  angle->moveActivePoint(w(50, 30));
  angle->advance();
  EXPECT_EQ(angle->getActiveHandle(), 2);
  EXPECT_FALSE(angle->hasAllPoints());
  // The second advance completes the angle with its third point where the first advance left it.
  angle->advance();
  EXPECT_TRUE(angle->hasAllPoints());

  struct Case {
    Vec3 arm1, arm2;
    // The angle between the arms as seen from (30, 30), the vertex. In the last case the arms are
    // (10, 0) and (10, 10), hence 45 degrees.
    const char* text;
  } cases[] = {{w(40, 30), w(50, 30), "0.0deg"},
               {w(40, 30), w(20, 30), "180.0deg"},
               {w(40, 30), w(30, 40), "90.0deg"},
               {w(40, 30), w(40, 40), "45.0deg"}};
  for (const Case& c : cases) {
    ROIAngle* roi = ROIAngle::create();
    roi->setPoint(0, w(30, 30));
    roi->setPoint(1, c.arm1);
    roi->setPoint(2, c.arm2);
    rzActorROIAngle* actor = rzActorROIAngle::create();
    // These actors are in no list that would keep them, and settle() runs frames in which the pool
    // may be drained.
    actor->retain();
    actor->setROIData(roi);
    EXPECT_TRUE(actor->hasAllPoints());    // shown again: complete at once
    actor->setROIData(ROILine::create());  // another kind: ignored
    EXPECT_EQ(actor->getROIData(), roi);
    actor->setRenderWindow(manager->getRenderWindow());
    settle();
    EXPECT_EQ(labelOf(actor), c.text);
    // The nodes were put into the shared window, so they must be taken out before the actor goes;
    // the next case uses the same window.
    actor->detachNodes();
    actor->release();
  }
}

// The text moves 20 points further down when its point lies 30 or more below the anchor. Window y
// grows upwards, so below means a smaller y.
TEST_F(rzROIGl, LabelTextSitsBelowALowTextPointAndFollowsItsDrag) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  rzRenderWindowBase* window = manager->getRenderWindow();
  const int gap = KyUI::millimeterToPixel(2);
  struct Case {
    float below;  // window points of the text point under the anchor
    float shift;
  } cases[] = {{40, 20}, {30, 20}, {20, 0}, {-40, 0}};  // 30 points below: moved too
  for (const Case& c : cases) {
    // Points times 0.3 gives millimetres, and y grows down the slice: 40 points below the anchor
    // is y = 30 + 12 = 42.
    rzActorROIBase* label =
        manager->getROIActor()->createLabel(w(30, 30), w(40, 30 + c.below * kMm));
    settle();
    const ge::Vec2 s1 = window->worldToScreenPoint(label->getROIData()->getPosition(1));
    // The gap lifts the text above its point, and the shift lowers it: for 40 points the corner is
    // 20 points lower than for an unshifted label.
    EXPECT_NEAR(label->getLabel()->getPosition().y, s1.y - c.shift + gap, 0.01) << c.below;
    EXPECT_NEAR(label->getLabel()->getPosition().x, s1.x, 0.01);
    EXPECT_EQ(labelOf(label), "text");
    // Leaves the view empty for the next case.
    manager->getROIActor()->removeROI(label);
  }

  // Releasing the label's text makes the text point active and names the actor (9125).
  std::vector<void*> current;
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  centre->addObserver(
      scene, window,
      [&current](ge::Ref*, int, KyUI::KyNotificationData* d) { current.push_back(d->getData()); },
      kMsgROIInProgress, nullptr);
  rzActorROIBase* label = manager->getROIActor()->createLabel(w(30, 30), w(40, 40));
  // A shape of another kind, to check that the release message below doesn't act on it.
  rzActorROIBase* line = manager->getROIActor()->createLine(w(30, 50), w(40, 50));
  label->deselect();
  settle();
  // Drag the text 30 points right: the text point follows, the anchor stays.
  rzNodeText* text = label->getLabel();
  const ge::Vec2 before = text->getPosition();
  const ge::Vec2 inside = text->convertToWorldSpace(
      ge::Vec2(text->getContentSize().width / 2, text->getContentSize().height / 2));
  ge::Touch* touch = new ge::Touch();
  touch->setTouchInfo(0, inside.x, viewH - inside.y);
  ASSERT_TRUE(text->onTouchBegan(touch, nullptr));
  touch->setTouchInfo(0, inside.x + 30, viewH - inside.y);
  text->onTouchMoved(touch, nullptr);
  text->onTouchEnded(touch, nullptr);
  touch->release();
  // Sent by hand with a line as its object; it must neither activate a handle nor announce the
  // line.
  centre->postNotification(scene, kMsgLabelReleased, nullptr, line, true);  // not a label
  settle();
  EXPECT_EQ(label->getROIData()->getPosition(0), w(30, 30));
  // The text point is now under the label's corner, 30 points right of where that was.
  const ge::Vec2 corner = text->getPosition();
  const ge::Vec2 moved = window->worldToScreenPoint(label->getROIData()->getPosition(1));
  // After a drag the text point lies exactly at the text's corner, without the 2 mm gap of
  // automatic placement.
  EXPECT_NEAR(moved.x, corner.x, 0.01);
  EXPECT_NEAR(moved.y, corner.y, 0.01);
  EXPECT_NEAR(corner.x, before.x + 30, 0.01);
  // Going from window to world must keep the point on the slice, since a window position has no
  // depth of its own.
  EXPECT_NEAR(label->getROIData()->getPosition(1).z, kSlice, 1e-3);
  EXPECT_EQ(label->getActiveHandle(), 1);
  EXPECT_EQ(current, (std::vector<void*>{label}));
  EXPECT_EQ(line->getActiveHandle(), 1);  // from its creation only
}

TEST_F(rzROIGl, MeasurementRequestsFollowChangesButNotLabelDrags) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  rzRenderWindowBase* window = manager->getRenderWindow();
  // Counts the measurement messages that carry an object.
  int requests = 0;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      scene, window,
      [&requests](ge::Ref*, int, KyUI::KyNotificationData* d) {
        requests += d->getObject() != nullptr;
      },
      kMsgMeasurement, nullptr);
  rzActorROIBase* point = manager->getROIActor()->createPoint(w(30, 30));
  // Several moves before a frame must be merged: creation and three moves lead to one request.
  for (float x : {31.0f, 32.0f, 33.0f}) point->moveActivePoint(w(x, 30));
  settle();
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(labelOf(point).substr(0, 6), "Value:");
  // The probe's arms run from 5 to 15 points of the point.
  const rzDrawVertex* v = drawNodeOf(point)->getLineVertices();
  // Four arms of two vertices each.
  ASSERT_EQ(drawNodeOf(point)->getLineVertexCount(), 8);
  EXPECT_NEAR(v[0].position.distance(w(33, 30)), 5 * kMm, 1e-3);
  EXPECT_NEAR(v[1].position.distance(w(33, 30)), 15 * kMm, 1e-3);
  EXPECT_EQ(v[0].color, ge::Color4B(255, 0, 0, 255));  // active

  rzActorROIBase* circle = manager->getROIActor()->createCircle(w(50, 40), w(50, 40));
  settle();
  // A circle with radius 0 has no extent, so nothing is measured until the rim moves away.
  EXPECT_EQ(requests, 1);  // no extent yet: no request, no label
  EXPECT_EQ(labelOf(circle), "<none>");
  circle->moveActivePoint(w(56, 40));
  settle();
  EXPECT_EQ(requests, 2);
  const std::string first = labelOf(circle);
  // Radius 6 gives 113.1 square mm, shown as 1.13 square cm.
  EXPECT_EQ(first.substr(0, 10), "Area:1.13,");
  circle->selectHandle(0);
  circle->moveActivePoint(w(40, 30));  // the centre moves, the radius stays
  settle();
  // A moved centre needs a new measurement although the area is unchanged, because other pixels of
  // the ramp are now inside.
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(labelOf(circle).substr(0, 10), "Area:1.13,");
  EXPECT_NE(labelOf(circle), first);
  // Dragging the label only moves it.
  KyUI::KyNotificationCenter::getInstance()->postNotification(circle->getLabel(), kMsgLabelDragged,
                                                              nullptr, window, true);
  settle();
  EXPECT_EQ(requests, 3);
}

TEST_F(rzROIGl, ReleasedViewActorTakesItsNodesAndCutPlanesAlong) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  manager->getROIActor()->createLine(w(1, 1), w(20, 20));
  manager->getROIActor()->createCutPlane(w(1, 5), w(20, 5));
  settle();
  rzRenderWindowBase* window = manager->getRenderWindow();
  // Counts window children that are draw nodes, leaving out other nodes such as the image and the
  // texts.
  auto drawNodes = [window] {
    int n = 0;
    for (ge::Node* child : window->getChildren()) n += dynamic_cast<rzDrawNode*>(child) != nullptr;
    return n;
  };
  EXPECT_EQ(drawNodes(), 2);
  // What remains afterwards differs by kind: the cut plane's ROI leaves the manager with its
  // actor, while the line's ROI stays and can be shown again later.
  manager->releaseActors();
  settle();
  EXPECT_EQ(drawNodes(), 0);
  ASSERT_EQ(rzROIManager::getInstance()->getROIs().size(), 1);
  EXPECT_EQ(rzROIManager::getInstance()->getROIs().at(0)->getType(), kROILine);
}

// Where each kind puts its text, from the window points of its ROI (the placement rules).
ge::Vec2 expectedLabelCorner(rzRenderWindowBase* window, rzActorROIBase* actor) {
  // Recomputes the corner from the ROI's points under the present camera, apart from the actors'
  // own code. It covers automatic placement only: dragged labels, and label ROIs whose text is
  // shifted down, follow other rules.
  ROIData* roi = actor->getROIData();
  const float gap = static_cast<float>(KyUI::millimeterToPixel(2));
  std::vector<ge::Vec2> s;
  for (int i = 0; i < roi->getPointCount(); ++i)
    s.push_back(window->worldToScreenPoint(roi->getPosition(i)));
  float left = s[0].x, top = s[0].y;
  // Leftmost x and highest y may come from different points. Window y grows upwards, so the top is
  // the maximum.
  for (const ge::Vec2& p : s) left = std::min(left, p.x), top = std::max(top, p.y);
  switch (actor->getType()) {
    case kROIPoint:
      // 15 points is the outer reach of the probe's arms, so the text starts at their upper left.
      return ge::Vec2(s[0].x - 15, s[0].y + 15 + gap);
    case kROICircle: {
      const Vec3 c = window->worldToScreen(roi->getPosition(0));
      // The radius is measured in window space, so it follows the zoom and doesn't depend on where
      // the rim point has been turned.
      const float r = c.distance(window->worldToScreen(roi->getPosition(1)));
      return ge::Vec2(c.x - r, c.y + r + gap);
    }
    case kROILabel:
      return ge::Vec2(s[1].x, s[1].y + gap);
    default:  // line, angle, polygon: above the highest point, at the leftmost
      return ge::Vec2(left, top + gap);
  }
}

// Changes only the camera and expects three behaviours: automatic labels follow their shapes, a
// dragged measurement label keeps its place in the window, and a dragged note keeps its place in
// the volume. Texts and the number of requests must stay the same.
TEST_F(rzROIGl, MeasurementTextsFollowTheirShapesThroughZoomAndPan) {
  rzActorManager* manager = addWindow(0, 0, 320, 240);
  settle();
  rzRenderWindowBase* window = manager->getRenderWindow();
  int requests = 0;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      scene, window,
      [&requests](ge::Ref*, int, KyUI::KyNotificationData* d) {
        requests += d->getObject() != nullptr;
      },
      kMsgMeasurement, nullptr);
  rzActorROI* rois = manager->getROIActor();
  rzActorROIBase* line = rois->createLine(w(10, 10), w(40, 30));
  auto* angle = static_cast<rzActorROIAngle*>(rois->createAngle(w(62, 12)));
  angle->moveActivePoint(w(82, 12));
  angle->advance();
  angle->moveActivePoint(w(62, 32));
  angle->advance();
  rzActorROIBase* circle = rois->createCircle(w(25, 50), w(32.5f, 50));
  rzActorROIBase* point = rois->createPoint(w(70, 60));
  // The text point is above the anchor, so the 20 point shift doesn't apply and
  // expectedLabelCorner holds.
  rzActorROIBase* label = rois->createLabel(w(10, 64), w(16, 62));
  auto* polygon =
      static_cast<rzActorROIPolygon*>(rois->createPolygon(w(44.5f, 39.5f), w(60.5f, 39.5f)));
  polygon->addPoint();
  polygon->moveActivePoint(w(52, 55));
  polygon->setClosed(true);
  rzActorROIBase* dragged = rois->createLine(w(20, 20), w(30, 20));
  rzActorROIBase* note = rois->createLabel(w(70, 20), w(80, 24));
  // The two shapes with dragged labels are left out, as they don't follow the automatic rules.
  const std::vector<rzActorROIBase*> shapes = {line, angle, circle, point, label, polygon};
  for (rzActorROIBase* a : rois->getActors()) a->deselect();
  settle();

  // The second line's label dragged 40 points right and 30 up, the note's 20 left.
  auto drag = [&](rzNodeText* text, float dx, float dy) {
    const ge::Vec2 inside = text->convertToWorldSpace(
        ge::Vec2(text->getContentSize().width / 2, text->getContentSize().height / 2));
    ge::Touch* touch = new ge::Touch();
    touch->setTouchInfo(0, inside.x, viewH - inside.y);
    // A failed assertion leaves just this lambda, so the drag is checked again through
    // hasDraggedLabel() afterwards.
    ASSERT_TRUE(text->onTouchBegan(touch, nullptr));
    touch->setTouchInfo(0, inside.x + dx, viewH - inside.y - dy);
    text->onTouchMoved(touch, nullptr);
    text->onTouchEnded(touch, nullptr);
    touch->release();
  };
  rzNodeText* text = dragged->getLabel();
  ASSERT_NE(text, nullptr);
  drag(text, 40, 30);
  drag(note->getLabel(), -20, 0);
  settle();
  ASSERT_TRUE(dragged->hasDraggedLabel());
  ASSERT_TRUE(note->hasDraggedLabel());
  // Taken after the drag, which moves the text point; this is the place the note must keep.
  const Vec3 noteText = note->getROIData()->getPosition(1);
  EXPECT_GT(noteText.distance(w(80, 24)), 1.0f);  // the drag moved the text point
  const ge::Vec2 draggedTo = text->getPosition();

  std::vector<std::string> texts;
  for (rzActorROIBase* a : shapes) {
    const ge::Vec2 at = expectedLabelCorner(window, a);
    EXPECT_NEAR(a->getLabel()->getPosition().x, at.x, 0.01) << a->getType();
    EXPECT_NEAR(a->getLabel()->getPosition().y, at.y, 0.01) << a->getType();
    texts.push_back(labelOf(a));
  }
  // Creation and dragging are finished here, so any request beyond this number would come from the
  // camera steps.
  const int asked = requests;

  struct Step {
    const char* what;
    // A zoom of 1 and a pan of 0 mean that this part of the step is skipped. Steps add up: each
    // begins with the camera the one before left.
    float zoom, panX, panY;
  } steps[] = {{"zoom in", 1.6f, 0, 0}, {"pan", 1, 9, -6}, {"zoom out and pan", 0.7f, -4, 3}};
  for (const Step& step : steps) {
    if (step.zoom != 1) window->zoomBy(step.zoom);
    if (step.panX != 0 || step.panY != 0) window->panBy(step.panX, step.panY);
    settle();
    for (size_t i = 0; i < shapes.size(); ++i) {
      const ge::Vec2 at = expectedLabelCorner(window, shapes[i]);
      EXPECT_NEAR(shapes[i]->getLabel()->getPosition().x, at.x, 0.01)
          << step.what << ", kind " << shapes[i]->getType();
      EXPECT_NEAR(shapes[i]->getLabel()->getPosition().y, at.y, 0.01)
          << step.what << ", kind " << shapes[i]->getType();
      EXPECT_EQ(labelOf(shapes[i]), texts[i]) << step.what;
    }
    // The dragged label stays where the user left it; its tag stays at its line.
    EXPECT_LT(text->getPosition().distance(draggedTo), 0.01f) << step.what;
    // The tag sits 2 mm to the left of the line's left end, (20, 20), and so moves with the line
    // while the text stays.
    const ge::Vec2 end = window->worldToScreenPoint(w(20, 20));
    EXPECT_NEAR(dragged->getNumberTag()->getPosition().x, end.x - KyUI::millimeterToPixel(2),
                0.01)
        << step.what;
    EXPECT_NEAR(dragged->getNumberTag()->getPosition().y, end.y, 0.01) << step.what;
    // The label ROIs' text points are unchanged by the camera; a dragged note's text
    // stays over its text point.
    EXPECT_EQ(label->getROIData()->getPosition(1), w(16, 62)) << step.what;
    // Converting the point to the window and back at each camera change could let it drift; the
    // small limit would catch that.
    EXPECT_LT(note->getROIData()->getPosition(1).distance(noteText), 1e-4f) << step.what;
    const ge::Vec2 over = window->worldToScreenPoint(noteText);
    EXPECT_NEAR(note->getLabel()->getPosition().x, over.x, 0.01) << step.what;
    EXPECT_NEAR(note->getLabel()->getPosition().y, over.y, 0.01) << step.what;
  }
  // Re-placing asks for no new measurement.
  EXPECT_EQ(requests, asked);
}

}  // namespace
