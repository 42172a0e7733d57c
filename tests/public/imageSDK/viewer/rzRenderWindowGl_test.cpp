// The render window in a real window: real mouse input through xdotool (right-drag zoom
// with its limits, middle-drag pan forwarded to a linked window, wheel, left-button
// segmentation clicks reaching the tool's stand-in), the edge letters of the shown data
// and the view kind of a volume's axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLView.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorOverlay.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzSegment.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "tests/public/imageSDK/viewer/rzInteractFixture.h"
#include "tests/support/Processes.h"

namespace {

using namespace rzImageSDK;
using Strings = std::vector<std::string>;

rzImageData* volume(int pose, int entry, const ge::Mat4& matrix = ge::Mat4()) {
  rztest::VolumeSpec spec;
  spec.spacing[2] = 2.0f;
  spec.matrix = matrix;
  rzImageData* data =
      rztest::makeVolume(spec, [](int x, int y, int z) { return x + 20 * y + 300 * z; });
  for (int i = 0; i < data->getSliceCount(); ++i) {
    data->getSliceInfo(i)->patientPosition = pose;
    data->getSliceInfo(i)->patientEntry = entry;
  }
  return data;
}

class Observer : public ge::Ref {};

class rzRenderWindowGl : public rztest::InteractGlTest {
 protected:
  void SetUp() override {
    InteractGlTest::SetUp();
    if (HasFatalFailure()) return;
    // The cursor maps through the design resolution's viewport.
    view->setDesignResolutionSize(kW, kH, ge::ResolutionPolicy::EXACT_FIT);
  }
  void TearDown() override {
    if (later) ge::getEventDispatcher()->removeEventListener(later);
    rzSegment::setTool(nullptr);
    for (rzImageData* d : data) d->release();
    InteractGlTest::TearDown();
  }
  // xdotool points run from the window's top left.
  void mouse(const std::string& action, const std::string& arg) { xdotool({action, arg}); }
  void moveTo(float glX, float glY) {
    xdotool({"mousemove", std::to_string(static_cast<int>(glX)),
             std::to_string(static_cast<int>(kH - glY))});
  }
  bool waitFor(const std::string& entry) {
    return runUntil([&] { return std::find(log.begin(), log.end(), entry) != log.end(); });
  }
  void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    runUntil([&] { return std::chrono::steady_clock::now() > until; });
  }
  // A listener after the windows' (fixed priority after scene-graph ones): it hears only
  // what no window took.
  void listenAfter() {
    later = ge::EventListenerMouse::create();
    auto note = [this](const char* what) {
      return [this, what](ge::Event*) { unclaimed.push_back(what); };
    };
    later->onMouseDown = note("down");
    later->onMouseUp = note("up");
    later->onMouseScroll = note("scroll");
    ge::getEventDispatcher()->addEventListenerWithFixedPriority(later, 1);
  }
  rzImageData* keep(rzImageData* d) {
    data.push_back(d);
    return d;
  }

  std::vector<rzImageData*> data;
  ge::EventListenerMouse* later = nullptr;
  Strings unclaimed;
};

TEST_F(rzRenderWindowGl, RightDragZoomsOnMostlyVerticalMovesWithinTheScaleLimits) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  rztest::PlaneWindow* window = addWindow(20, 10, 120, 100);
  listen(window);
  listenAfter();
  frames(scene, 2);
  moveTo(80, 40);
  mouse("mousedown", "3");
  for (float y : {50, 60, 70}) moveTo(80, y);  // three steps up: zoom in
  moveTo(110, 72);                             // mostly sideways: nothing
  mouse("mouseup", "3");
  ASSERT_TRUE(waitFor("9121"));
  EXPECT_NEAR(1.05 * 1.05 * 1.05, window->getScale(), 1e-4);
  EXPECT_EQ((Strings{"9120", "9121"}), log);
  EXPECT_TRUE(unclaimed.empty());  // press and release were the window's

  // Above 10 it no longer zooms in, but still out; below 0.1 only in.
  window->setScale(10.5f);
  log.clear();
  mouse("mousedown", "3");
  moveTo(110, 82);
  moveTo(110, 72);
  mouse("mouseup", "3");
  ASSERT_TRUE(waitFor("9121"));
  EXPECT_NEAR(10.5 * 0.95, window->getScale(), 1e-3);
  window->setScale(0.09f);
  log.clear();
  mouse("mousedown", "3");
  moveTo(110, 62);
  moveTo(110, 72);
  mouse("mouseup", "3");
  ASSERT_TRUE(waitFor("9121"));
  EXPECT_NEAR(0.09 * 1.05, window->getScale(), 1e-4);
}

TEST_F(rzRenderWindowGl, MiddleDragPansLiveAndHandsTheWholePanToTheLinkedWindowOnly) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  rztest::PlaneWindow* a = addWindow(0, 10, 80, 100);
  rztest::PlaneWindow* b = addWindow(80, 10, 80, 100);
  a->setLinkedWindow(b);
  b->setLinkedWindow(a);
  listen(b);
  frames(scene, 2);
  const ge::Vec3 a0 = a->getCameraPosition(), b0 = b->getCameraPosition();
  moveTo(40, 50);
  mouse("mousedown", "2");
  moveTo(50, 50);  // 10 to the right
  moveTo(50, 56);  // 6 up
  // Live: only A's camera moved, against the drag (the picture follows the cursor).
  ASSERT_TRUE(runUntil([&] { return a->getCameraPosition().y != a0.y; }));
  EXPECT_FLOAT_EQ(a0.x - 10, a->getCameraPosition().x);
  EXPECT_FLOAT_EQ(a0.y + 6, a->getCameraPosition().y);
  EXPECT_EQ(b0, b->getCameraPosition());
  mouse("mouseup", "2");
  ASSERT_TRUE(waitFor("9134"));
  settle();
  // B heard the whole pan and the activation, and did not send the activation back.
  EXPECT_EQ((Strings{R"(9089 {"x":"-10.0000","y":"6.0000"})", "9134"}), log);
  EXPECT_FLOAT_EQ(b0.x - 10, b->getCameraPosition().x);
  EXPECT_FLOAT_EQ(b0.y + 6, b->getCameraPosition().y);
  EXPECT_FLOAT_EQ(a0.x - 10, a->getCameraPosition().x);

  // Without a linked window the release sends nothing but 9121.
  a->setLinkedWindow(nullptr);
  log.clear();
  listen(a);
  moveTo(40, 50);
  mouse("mousedown", "2");
  moveTo(30, 50);
  mouse("mouseup", "2");
  ASSERT_TRUE(waitFor("9121"));
  settle();
  EXPECT_EQ((Strings{"9120", "9121"}), log);
}

TEST_F(rzRenderWindowGl, LeftReleaseAndTheDisabledWheelAreLeftToOthers) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  rztest::PlaneWindow* window = addWindow(20, 10, 120, 100);
  window->image()->setMode(rzInteractorImage::kModeZoom);
  listen(window);
  listenAfter();
  frames(scene, 2);
  moveTo(80, 40);
  mouse("click", "4");  // the wheel, taken while enabled
  mouse("mousedown", "1");
  moveTo(80, 60);
  mouse("mouseup", "1");
  ASSERT_TRUE(runUntil([&] { return !unclaimed.empty(); }));
  settle();
  EXPECT_EQ(Strings{"up"}, unclaimed);
  // The left drag is a touch: the interactor zoomed (mode 6), 9120/9121 from both.
  EXPECT_NEAR(1.05, window->getScale(), 1e-4);
  EXPECT_EQ(2, std::count(log.begin(), log.end(), "9121")) << testing::PrintToString(log);
  window->commandInt(kMsgWheelOff, 0);
  EXPECT_FALSE(window->isWheelEnabled());
  mouse("click", "5");
  ASSERT_TRUE(runUntil([&] { return unclaimed.size() == 2; }));
  EXPECT_EQ("scroll", unclaimed.back());
}

TEST_F(rzRenderWindowGl, EdgeLettersFollowTheDataAndTheSameDataChangesNothing) {
  rztest::PlaneWindow* window = addWindow(20, 10, 120, 100);
  listen(window);
  frames(scene, 1);
  window->setImageData(keep(volume(0, 0)));
  deliver();
  window->setImageData(window->getImageData());
  deliver();
  window->setImageData(keep(volume(0, 1)));
  deliver();
  EXPECT_EQ((Strings{R"(9095 {"t":"I","r":"L","b":"S","l":"R"})",
                     R"(9095 {"t":"S","r":"R","b":"I","l":"L"})"}),
            log);
  // Every camera move refreshes them: a flip puts the left letter on the right.
  log.clear();
  window->flipHorizontal();
  deliver();
  EXPECT_EQ(Strings{R"(9095 {"t":"S","r":"L","b":"I","l":"R"})"}, log);
}

// The window is a relative layout: the overlay's letters keep to the middle of their edges
// when the window changes size, before anything lays the overlay out again.
TEST_F(rzRenderWindowGl, OverlayLettersFollowTheWindowsSize) {
  rztest::PlaneWindow* window = addWindow(20, 10, 120, 100);
  frames(scene, 1);
  window->setImageData(keep(volume(0, 0)));
  rzActorOverlay* overlay = window->getActorManager()->getOverlayActor();
  ASSERT_NE(overlay, nullptr);
  window->refresh();  // the letters again, now that the overlay listens
  deliver();
  ge::Node* top = overlay->getEdgeText(rzActorOverlay::kTop);
  ge::Node* right = overlay->getEdgeText(rzActorOverlay::kRight);
  ASSERT_TRUE(top && right);
  window->setContentSize(ge::Size(160, 80));
  frames(scene, 1);
  const ge::Rect t = top->getBoundingBox(), r = right->getBoundingBox();
  EXPECT_NEAR(t.getMidX(), 80, 0.5f);
  EXPECT_NEAR(t.getMaxY(), 80, 0.5f);
  EXPECT_NEAR(r.getMaxX(), 160, 0.5f) << "at the edge";
  EXPECT_NEAR(r.getMidY(), 40, 0.5f);
}

TEST_F(rzRenderWindowGl, ViewKindOfTheDataAxes) {
  rztest::PlaneWindow* window = addWindow(20, 10, 120, 100);
  EXPECT_EQ(-1, window->getViewOrientation());
  EXPECT_EQ(0, window->findViewAxes(1));
  const struct {
    ge::Mat4 matrix;
    int kind;
    int axes[3];  // findViewAxes of axial, sagittal, coronal
  } cases[] = {
      // Rows along x, columns along z: letters L R and P A: axial.
      {ge::Mat4(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1), 0, {0, 1, 2}},
      // Rows along z, columns along y: A P and S I: sagittal.
      {ge::Mat4(0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1), 1, {2, 0, 1}},
      // Rows along x, columns along y: L R and S I: coronal.
      {ge::Mat4(), 2, {2, 1, 0}},
      // Rows and columns both along x (a broken header): L R twice, no kind; the second
      // and third axes make an axial pair.
      {ge::Mat4(1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), 255, {1, 0, 0}},
  };
  for (const auto& k : cases) {
    window->setImageData(keep(volume(0, 0, k.matrix)));
    EXPECT_EQ(k.kind, window->getViewOrientation());
    for (int kind = 0; kind < 3; ++kind)
      EXPECT_EQ(k.axes[kind], window->findViewAxes(kind)) << k.kind << " " << kind;
  }
}

TEST_F(rzRenderWindowGl, CommandsGoToTheLinkedWindowOrActHere) {
  rztest::PlaneWindow* a = addWindow(0, 10, 80, 100);
  rztest::PlaneWindow* b = addWindow(80, 10, 80, 100);
  listen(b);
  frames(scene, 1);
  // Alone, the linked pan and zoom do nothing.
  a->commandFloat(kMsgLinkedZoom, 2.0f);
  a->commandString(kMsgLinkedPan, R"({"x":"5","y":"0"})");
  EXPECT_FLOAT_EQ(1.0f, a->getScale());
  a->setLinkedWindow(b);
  b->setLinkedWindow(a);
  // From elsewhere: passed on, and acted on by the linked window, which does not pass it
  // back.
  a->commandFloat(kMsgLinkedZoom, 2.0f);
  a->commandString(kMsgLinkedPan, R"({"x":"5","y":"0"})");
  deliver();
  EXPECT_FLOAT_EQ(1.0f, a->getScale());
  EXPECT_FLOAT_EQ(2.0f, b->getScale());
  EXPECT_NEAR(2.5f, b->getCameraPosition().x, 1e-4);  // 5 points at scale 2
  EXPECT_EQ((Strings{"9090 2.0000", R"(9089 {"x":"5","y":"0"})"}), log);
  // Pan and zoom of this window act here.
  a->commandFloat(kMsgZoom, 4.0f);
  a->commandString(kMsgPanPixels, R"({"x":"-8","y":"4"})");
  EXPECT_FLOAT_EQ(4.0f, a->getScale());
  EXPECT_NEAR(-2.0f, a->getCameraPosition().x, 1e-4);
  EXPECT_NEAR(1.0f, a->getCameraPosition().y, 1e-4);
  // A new fit goes to the linked window (queued), which fits itself.
  log.clear();
  a->command(kMsgFitCamera, nullptr, nullptr);
  deliver();
  EXPECT_EQ(Strings{"9022"}, log);
}

TEST_F(rzRenderWindowGl, ResizeWithdrawsTheCrossLinesUnlessMuted) {
  rztest::PlaneWindow* window = addWindow(20, 10, 120, 100);
  int withdrawn = 0;
  Observer observer;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      &observer, nullptr, [&](ge::Ref*, int, KyUI::KyNotificationData*) { ++withdrawn; },
      kMsgHideViewFrame, nullptr);
  window->setContentSize(ge::Size(100, 100));
  deliver();
  EXPECT_EQ(1, withdrawn);
  window->command(kMsgMuteCrossLines, nullptr, nullptr);
  window->setContentSize(ge::Size(90, 100));
  deliver();
  EXPECT_EQ(1, withdrawn);
  KyUI::KyNotificationCenter::getInstance()->removeObserver(&observer);
}

// ---- Segmentation clicks ------------------------------------------------------------------

class rzRenderWindowSegmentGl : public rzRenderWindowGl {
 protected:
  void SetUp() override {
    rzRenderWindowGl::SetUp();
    if (HasFatalFailure()) return;
    rzSegment::setTool(&tool);
    window = addWindow(20, 10, 120, 100);
    image = keep(volume(0, 0));
    window->setImageData(image);
    window->getActorManager()->getImageActor()->setImageData(image);
    // The window posts these itself: another object observes them.
    observer = new Observer();
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        observer, nullptr,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) { changed.push_back(d->getObjectId()); },
        kMsgLabelDataChanged, nullptr);
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        observer, nullptr,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) { cursor.push_back(d->getString()); },
        kMsgBrushCursor, nullptr);
    frames(scene, 2);
  }
  void TearDown() override {
    if (observer) {
      KyUI::KyNotificationCenter::getInstance()->removeObserver(observer);
      observer->release();
    }
    rzRenderWindowGl::TearDown();
  }
  // The world point (x, y) on the shown slice: the window's centre is world (0, 0), world
  // y runs down, one point is one millimetre.
  void clickAtWorld(float x, float y) {
    moveTo(81 + x, 60 - y);  // a move first, whatever the cursor's place
    moveTo(80 + x, 60 - y);
    mouse("click", "1");
    ASSERT_TRUE(runUntil([&] { return !changed.empty(); }));
  }
  rzSegmentRecorder tool;
  ge::Ref* observer = nullptr;
  rztest::PlaneWindow* window = nullptr;
  rzImageData* image = nullptr;
  std::vector<int> changed;
  Strings cursor;
};

TEST_F(rzRenderWindowSegmentGl, ContourClickGrowsFromThePickedVoxelIntoTheMask) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  window->image()->setMode(rzInteractorImage::kModeContour);
  clickAtWorld(5, 3);
  ASSERT_EQ(2u, tool.calls.size());
  EXPECT_EQ("erasePoints", tool.calls[0].entry);
  const rzSegmentRecorder::Call& grow = tool.calls[1];
  EXPECT_EQ("growRegion", grow.entry);
  rzImageData* mask = image->getDerivedCopy();
  EXPECT_EQ(image->getVolumeBuffer(), grow.first.voxels);
  EXPECT_EQ(mask->getVolumeBuffer(), grow.second.voxels);
  EXPECT_EQ(mask->getVolumeBuffer(), tool.calls[0].first.voxels);
  // The seed in the mask's own frame (here the world's), on the middle slice 5 (z 10).
  EXPECT_NEAR(5, grow.point[0], 1e-3);
  EXPECT_NEAR(3, grow.point[1], 1e-3);
  EXPECT_NEAR(10, grow.point[2], 1e-3);
  EXPECT_FLOAT_EQ(5 + 20 * 3 + 300 * 5, grow.value);  // the voxel's own value
  EXPECT_FLOAT_EQ(255, grow.label);
  EXPECT_EQ(0, grow.flag1);
  EXPECT_EQ(1, grow.flag2);
  EXPECT_EQ(std::vector<int>{mask->getObjectID()}, changed);
}

TEST_F(rzRenderWindowSegmentGl, EraserAndHandBrushTheMaskWithoutSource) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  const struct {
    int mode;
    float operation;
  } tools[] = {{rzInteractorImage::kModeEraser, 0}, {rzInteractorImage::kModeHand, 2}};
  for (const auto& t : tools) {
    tool.calls.clear();
    changed.clear();
    cursor.clear();
    window->image()->setMode(t.mode);
    clickAtWorld(-7, 4);
    ASSERT_EQ(2u, tool.calls.size());
    EXPECT_EQ("erasePoints", tool.calls[0].entry);
    const rzSegmentRecorder::Call& brush = tool.calls[1];
    EXPECT_EQ("applyBrush", brush.entry);
    EXPECT_FALSE(brush.hasSecond);
    EXPECT_EQ(1, brush.flag1);
    EXPECT_FLOAT_EQ(t.operation, brush.value);
    EXPECT_NEAR(10, brush.label, 1e-3);  // ten window points at zoom 1
    EXPECT_NEAR(-7, brush.point[0], 1e-3);
    EXPECT_NEAR(4, brush.point[1], 1e-3);
    // The moves over the window reported the brush cursor in engine world points.
    ASSERT_FALSE(cursor.empty());
    EXPECT_EQ(1, KyUI::UIJson::getJsonInt(cursor.back(), "type", 0));
    EXPECT_NEAR(80 - 7, KyUI::UIJson::getJsonFloat(cursor.back(), "x", 0), 1.0);
  }
  // Other tools hide it.
  window->image()->setMode(rzInteractorImage::kModeBrowse);
  cursor.clear();
  moveTo(90, 60);
  ASSERT_TRUE(runUntil([&] { return !cursor.empty(); }));
  EXPECT_EQ(100, KyUI::UIJson::getJsonInt(cursor.back(), "type", 0));
}

}  // namespace
