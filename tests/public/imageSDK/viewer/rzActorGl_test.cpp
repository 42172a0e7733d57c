// The image actor in a render window: planes of a phantom volume against values computed
// here, the notifications of slice changes, location texts and the actor manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/TextureCache.h"
#include "public/imageSDK/viewer/rzActorCrossLine.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorVR.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzDataKey.h"
#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzImagePlane.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeImageByShader.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyStringFunctions.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace rzImageSDK;

// A linear phantom: trilinear sampling reproduces it exactly, so any plane or slab mean
// inside the volume must equal the formula at the sampled index point.
double phantom(double x, double y, double z) { return 3 * x + 5 * y + 7 * z + 10; }

class rzActorGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    zxtest::DrawGlTest::SetUp();
    if (HasFatalFailure()) return;
    ge::FileUtils::getInstance()->addSearchPath(rztest::resourceRoot(), true);
    KyUI::setMainScheduler(director->getScheduler());
    // One frame first, as the program has drawn frames before any slice: the director's
    // seconds per frame starts at 1.0, which the slow-frame guard of the shader path reads.
    rzNodeImageByShader::TEST_resetShaderSwitch();
    director->mainLoop();
    drainPool();
    scene = makeScene();
    window = rzRenderWindowBase::create();
    window->setContentSize(ge::Size(kW, kH));
    scene->addChild(window);
    manager = rzActorManager::create();
    manager->retain();
    manager->setRenderWindow(window);
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        scene, window,
        [this](ge::Ref*, int id, KyUI::KyNotificationData* data) {
          posted.emplace_back(id, data ? data->getString() : std::string());
        },
        kMsgSliceIndex, nullptr);
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        scene, window,
        [this](ge::Ref*, int id, KyUI::KyNotificationData* data) {
          posted.emplace_back(id, data ? data->getString() : std::string());
        },
        kMsgOrientation, nullptr);
  }

  void TearDown() override {
    if (manager) manager->release();
    if (data) data->release();
    KyUI::KyNotificationCenter::getInstance()->removeObserver(scene);
    KyUI::setMainScheduler(nullptr);
    zxtest::DrawGlTest::TearDown();
    rzNodeImageByShader::TEST_resetShaderSwitch();
    KyUI::KyNotificationCenter::destroyInstance();
  }

  rzImageData* volume(int type = kPixelFloat) {
    rztest::VolumeSpec spec;
    spec.dims[0] = 40, spec.dims[1] = 36, spec.dims[2] = 30;
    spec.spacing[0] = 0.8f, spec.spacing[1] = 0.8f, spec.spacing[2] = 1.5f;
    spec.pixelType = type;
    data = rztest::makeVolume(spec, [](int x, int y, int z) { return phantom(x, y, z); });
    return data;
  }

  // Each pixel of the shown slice against the phantom at the pixel's index point (within
  // the volume by `margin` voxels); returns the number of pixels compared.
  int compareWithPhantom(rzActorImage* actor, double tolerance, double margin = 1) {
    rzSlice* s = actor->getDisplayedSlice();
    EXPECT_NE(s, nullptr);
    if (!s) return 0;
    float spacing[3];
    data->getSpacing(spacing);
    const ge::Mat4 toData = data->getMatrix().getInversed() * s->matrix;
    int compared = 0;
    for (int r = 0; r < s->rows; ++r) {
      for (int c = 0; c < s->columns; ++c) {
        ge::Vec3 p;
        toData.transformPoint(ge::Vec3(c * s->spacingX, r * s->spacingY, 0), &p);
        const double ix = p.x / spacing[0], iy = p.y / spacing[1], iz = p.z / spacing[2];
        if (ix < margin || iy < margin || iz < margin || ix > 39 - margin || iy > 35 - margin ||
            iz > 29 - margin)
          continue;
        const double got = static_cast<const float*>(s->pixels)[r * s->columns + c];
        EXPECT_NEAR(got, phantom(ix, iy, iz), tolerance) << "pixel " << c << "," << r;
        if (std::fabs(got - phantom(ix, iy, iz)) > tolerance) return compared;
        ++compared;
      }
    }
    return compared;
  }

  ge::Scene* scene = nullptr;
  rzRenderWindowBase* window = nullptr;
  rzActorManager* manager = nullptr;
  rzImageData* data = nullptr;
  std::vector<std::pair<int, std::string>> posted;
};

TEST_F(rzActorGl, NativeOrthogonalObliqueAndSlabPlanesMatchThePhantom) {
  rzActorImage* actor = manager->getImageActor();
  ASSERT_NE(actor, nullptr);
  actor->setImageData(volume());
  EXPECT_EQ(actor->getSliceIndex(), 15);
  EXPECT_GT(compareWithPhantom(actor, 1e-3), 30 * 30);
  for (int orientation : {1, 2, 0}) {
    actor->showPlaneAt(orientation, 7);
    EXPECT_EQ(actor->getOrientation(), orientation);
    EXPECT_GT(compareWithPhantom(actor, 1e-3), 20 * 20) << "orientation " << orientation;
  }
  // An oblique plane through the centre, tilted about two axes.
  const ge::Vec3 x = ge::Vec3(0.9f, 0.3f, 0.1f).getNormalized();
  ge::Vec3 n = ge::Vec3(-0.2f, 0.4f, 1.0f), y;
  n = (n - x * n.dot(x)).getNormalized();
  ge::Vec3::cross(n, x, &y);
  actor->setObliquePlaneFromAxes(ge::Vec3(16, 14, 22), x, y, n);
  EXPECT_FALSE(actor->reformatting());
  EXPECT_GT(compareWithPhantom(actor, 1e-2), 20 * 20);
  // A 6 mm average slab of a linear phantom is the phantom at the centre plane.
  actor->setSlabMode(kSlabMean);
  actor->setSlabThickness(6.0f);
  EXPECT_GT(compareWithPhantom(actor, 1e-2, 4), 10 * 10);
}

// The shown plane's geometry, against the phantom's: 40 x 36 x 30 voxels of 0.8, 0.8 and
// 1.5 mm from the origin along the world axes.
TEST_F(rzActorGl, SliceGeometryCentreAndCorners) {
  rzActorImage* actor = manager->getImageActor();
  ge::Vec3 corners[4], origin, x, y, n;
  EXPECT_FALSE(actor->getSliceGeometry(&origin, &x, &y, &n)) << "no data";
  EXPECT_FALSE(actor->getSliceCorners(corners));
  EXPECT_EQ(actor->getSliceCenter(), ge::Vec3(0, 0, 0));
  EXPECT_EQ(0, std::memcmp(actor->getSliceMatrix().m, ge::Mat4::IDENTITY.m, sizeof(float) * 16));
  actor->setImageData(volume());
  actor->setSliceIndex(7);
  ASSERT_TRUE(actor->getSliceGeometry(&origin, &x, &y, &n));
  const auto near = [](const ge::Vec3& a, const ge::Vec3& b) { return (a - b).length() < 1e-4f; };
  EXPECT_TRUE(near(origin, ge::Vec3(0, 0, 7 * 1.5f)));
  EXPECT_TRUE(near(x, ge::Vec3(1, 0, 0)));
  EXPECT_TRUE(near(y, ge::Vec3(0, 1, 0)));
  EXPECT_TRUE(near(n, ge::Vec3(0, 0, 1)));
  EXPECT_TRUE(near(actor->getSliceCenter(), ge::Vec3(39 * 0.4f, 35 * 0.4f, 10.5f)));
  ASSERT_TRUE(actor->getSliceCorners(corners));
  const ge::Vec3 want[4] = {
      {0, 0, 10.5f}, {39 * 0.8f, 0, 10.5f}, {39 * 0.8f, 35 * 0.8f, 10.5f}, {0, 35 * 0.8f, 10.5f}};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(corners[i], want[i])) << "corner " << i;
  // Across the first axis: the corners span y and z at one x.
  actor->showPlaneAt(1, 10);
  ASSERT_TRUE(actor->getSliceCorners(corners));
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(corners[i].x, corners[0].x, 1e-4f);
  EXPECT_NEAR((corners[2] - corners[0]).length(),
              std::hypot(35 * 0.8f, 29 * 1.5f), 1e-3f);
  EXPECT_EQ(actor->getNodeFrame(), 0);

  // Window and colours as integers and bytes.
  actor->setWindow(300, -20);
  int width = 0, centre = 0;
  actor->getWindow(&width, &centre);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(centre, -20);
  unsigned char rgb[768], back[768];
  for (int i = 0; i < 768; ++i) rgb[i] = static_cast<unsigned char>(i * 7);
  actor->setClutColors(rgb);
  actor->getClutColors(back);
  EXPECT_EQ(0, std::memcmp(rgb, back, sizeof rgb));
}

TEST_F(rzActorGl, SliceChangesPostIndexCountAndOrientation) {
  rzActorImage* actor = manager->getImageActor();
  actor->setImageData(volume());
  showFrame(scene);
  ASSERT_GE(posted.size(), 2u);
  EXPECT_NE(
      std::find(posted.begin(), posted.end(),
                std::make_pair(kMsgSliceIndex, std::string("{\"index\":\"16\",\"count\":\"30\"}"))),
      posted.end());
  EXPECT_NE(std::find(posted.begin(), posted.end(),
                      std::make_pair(kMsgOrientation, std::string("{\"orient\":\"1\"}"))),
            posted.end());
  posted.clear();
  actor->setSliceIndex(30);  // out of range: hidden, index kept, nothing posted
  showFrame(scene);
  EXPECT_EQ(actor->getSliceIndex(), 30);
  EXPECT_FALSE(actor->getSliceNode()->isVisible());
  EXPECT_TRUE(posted.empty());
  const ge::Mat4 plane = ge::Mat4::IDENTITY;
  actor->setObliquePlane(plane);
  showFrame(scene);
  EXPECT_NE(
      std::find(posted.begin(), posted.end(),
                std::make_pair(kMsgSliceIndex, std::string("{\"index\":\"-1\",\"count\":\"0\"}"))),
      posted.end());
  EXPECT_NE(std::find(posted.begin(), posted.end(),
                      std::make_pair(kMsgOrientation, std::string("{\"orient\":\"100\"}"))),
            posted.end());
  const int before = actor->getSliceIndex();
  actor->setSliceIndex(3);
  EXPECT_EQ(actor->getSliceIndex(), before);
}

// With posting switched off the index and orientation texts stop; the position text of a
// slice change, the thickness and the state an overlay asks for still go out.
TEST_F(rzActorGl, PostingSwitchSilencesOnlyTheJsonTexts) {
  rzActorImage* actor = manager->getImageActor();
  actor->setImageData(volume());
  showFrame(scene);
  std::vector<int> others;
  for (int id : {kMsgSliceLocation, kMsgSlabThickness, 9097})
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        scene, window, [&others](ge::Ref*, int got, KyUI::KyNotificationData*) { others.push_back(got); },
        id, nullptr);
  actor->disablePosting();
  posted.clear();
  actor->setSliceIndex(5);
  actor->setSlabThickness(3.0f);
  actor->postState();
  showFrame(scene);
  showFrame(scene);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(std::count(others.begin(), others.end(), kMsgSliceLocation), 2);
  EXPECT_EQ(std::count(others.begin(), others.end(), kMsgSlabThickness), 2);
  EXPECT_EQ(std::count(others.begin(), others.end(), 9097), 1);
}

TEST_F(rzActorGl, NewDataTakesTheOldNodesOutOfTheWindow) {
  rzActorImage* actor = manager->getImageActor();
  rzNodeImage* node = actor->getSliceNode();
  // Until a first slice its node holds the placeholder picture.
  EXPECT_EQ(node->getTexture(),
            ge::TextureCache::getInstance()->getTextureForKey(
                ge::FileUtils::getInstance()->fullPathForFilename("imageSDK/spriteExample.png")));
  EXPECT_NE(node->getTexture(), nullptr);
  const std::vector<ge::Node*>& nodes = window->getActorNodes();
  EXPECT_NE(std::find(nodes.begin(), nodes.end(), node), nodes.end());
  EXPECT_EQ(manager->getImageActor(), actor);
  manager->releaseActors();
  EXPECT_EQ(std::find(nodes.begin(), nodes.end(), node), nodes.end());
  EXPECT_NE(manager->getImageActor(), nullptr);
  rzActorManager* lone = rzActorManager::create();
  EXPECT_EQ(lone->getImageActor(), nullptr);
}

// An actor's nodes wait until it is attached, then go to the window by kind: plain nodes as
// children, actor nodes for the scene camera, overlay nodes for the overlay camera; each
// carries the actor's id as its tag. Only the first window counts.
TEST_F(rzActorGl, ActorHandsItsNodesToOneWindow) {
  auto flagged = [](ge::Node* node, int flag) {
    const std::vector<int>& flags = node->getCameraFlags();
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  };
  showFrame(scene);  // the window enters the scene and takes its camera flags
  rzActorObject* actor = rzActorObject::create();
  ASSERT_NE(actor, nullptr);
  actor->retain();
  ge::Node* plain = ge::Node::create();
  ge::Node* drawn = ge::Node::create();
  ge::Node* over = ge::Node::create();
  actor->addNode(plain);
  actor->addNode(plain);
  actor->addActorNode(drawn);
  actor->addOverlayNode(over);
  EXPECT_EQ(actor->getNodes().size(), 1);
  actor->setVisible(false);
  EXPECT_TRUE(plain->isVisible()) << "no window yet";
  for (ge::Node* n : {plain, drawn, over}) {
    EXPECT_EQ(n->getTag(), static_cast<int>(actor->getObjectID()));
    EXPECT_EQ(n->getParent(), nullptr);
  }

  ASSERT_NE(window->getCamera()->getCameraFlag(), 1) << "the window has its own cameras";
  actor->setRenderWindow(window);
  EXPECT_EQ(plain->getParent(), window);
  EXPECT_EQ(drawn->getParent(), window);
  EXPECT_TRUE(flagged(drawn, window->getCamera()->getCameraFlag()));
  EXPECT_EQ(over->getParent(), nullptr) << "a child only while the window is visited";
  EXPECT_TRUE(flagged(over, window->getOverlayCamera()->getCameraFlag()));
  const std::vector<ge::Node*>& overlays = window->getOverlayNodes();
  EXPECT_NE(std::find(overlays.begin(), overlays.end(), over), overlays.end());

  rzRenderWindowBase* other = rzRenderWindowBase::create();
  actor->setRenderWindow(other);
  EXPECT_EQ(actor->getRenderWindow(), window) << "the first window stays";
  actor->setVisible(false);
  EXPECT_FALSE(plain->isVisible());
  EXPECT_FALSE(over->isVisible());

  // A node the actor does not list still leaves the window; detaching keeps the lists.
  ge::Node* stray = ge::Node::create();
  window->addChild(stray);
  actor->removeNode(stray);
  EXPECT_EQ(stray->getParent(), nullptr);
  actor->detachNodes();
  EXPECT_EQ(plain->getParent(), nullptr);
  EXPECT_EQ(drawn->getParent(), nullptr);
  EXPECT_EQ(std::find(overlays.begin(), overlays.end(), over), overlays.end());
  EXPECT_EQ(actor->getNodes().size(), 1);
  EXPECT_EQ(actor->getActorNodes().size(), 1);
  actor->release();
}

// Each getter makes its actor once, attached to the window; a manager without a window
// makes none. The volume actor's nodes stay in the window when the actors are released (its
// viewer keeps it), the others' leave.
TEST_F(rzActorGl, ManagerMakesEachActorOnceAndNoneWithoutAWindow) {
  rzActorManager* lone = rzActorManager::create();
  EXPECT_EQ(lone->getOverlayActor(), nullptr);
  EXPECT_EQ(lone->getROIActor(), nullptr);
  EXPECT_EQ(lone->getVRActor(), nullptr);
  EXPECT_EQ(lone->getCrossLineActor(), nullptr);
  lone->showCrossLineNode();
  EXPECT_FALSE(lone->crossLinesShown());

  EXPECT_FALSE(manager->crossLinesShown()) << "no cross-line actor yet";
  manager->hideCrossLineNode();
  manager->showCrossLineNode();
  rzActorCrossLine* lines = manager->getCrossLineActor();
  ASSERT_NE(lines, nullptr);
  EXPECT_TRUE(manager->crossLinesShown());
  manager->hideCrossLineNode();
  EXPECT_FALSE(manager->crossLinesShown());
  EXPECT_EQ(manager->getCrossLineActor(), lines);

  rzActorVR* volume = manager->getVRActor();
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(manager->getVRActor(), volume);
  EXPECT_EQ(volume->getRenderWindow(), window);
  volume->retain();  // as its viewer does
  ASSERT_FALSE(volume->getNodes().empty());
  manager->releaseActors();
  EXPECT_NE(manager->getVRActor(), volume);
  for (ge::Node* node : volume->getNodes()) EXPECT_EQ(node->getParent(), window);
  volume->release();
  manager->setRenderWindow(window);
  EXPECT_NE(manager->getCrossLineActor(), lines);
}

TEST_F(rzActorGl, WindowDragStepsByPixelTypeAndKeepsPetWindowsAtZero) {
  rzActorImage* actor = manager->getImageActor();
  actor->setImageData(volume(kPixelInt16));
  actor->setWindowF(400, 40);
  actor->adjustWindow(0, 0);
  float w, c;
  actor->getWindowF(&w, &c);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(c, 40);
  actor->adjustWindow(-100, 0);
  actor->getWindowF(&w, &c);
  EXPECT_EQ(w, 2);
  data->getSliceInfo(0)->modality = kModalityPT;
  actor->setWindowF(10, 5);
  actor->adjustWindow(3, 1);
  actor->getWindowF(&w, &c);
  EXPECT_EQ(c, 15);
  EXPECT_EQ(w, 30);
  // A window starting exactly at 1 still keeps to zero.
  actor->setWindowF(10, 6);
  actor->adjustWindow(3, 1);
  actor->getWindowF(&w, &c);
  EXPECT_EQ(c, 16);
  EXPECT_EQ(w, 32);
}

TEST(rzActorImageText, LocationTextsFollowThePatientAxes) {
  rzSlice s;
  s.patientEntry = 0;
  s.patientPosition = 0;
  // Head-first supine axial: rows along world x, columns along world z (patient y).
  s.matrix =
      ge::Mat4(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3(0, -35.3f, 0));
  EXPECT_EQ(rzActorImage::locationText(s), "I:35.3");
  s.matrix.m[13] = 12.04f;
  EXPECT_EQ(rzActorImage::locationText(s), "S:12.0");
  s.matrix.m[13] = 0.0f;
  EXPECT_EQ(rzActorImage::locationText(s), "I:0.0");
  struct Case {
    int pose, entry;
    ge::Vec3 expected;
  } cases[] = {{0, 0, {1, -3, 2}},  {0, 1, {-1, -3, -2}}, {1, 0, {-1, 3, 2}},
               {1, 1, {1, 3, -2}},  {1, 2, {1, -3, 2}},   {2, 0, {3, 1, 2}},    {2, 1, {3, -1, -2}},
               {3, 0, {-3, -1, 2}}, {3, 1, {-3, 1, -2}},  {7, 0, {1, -3, 2}},
               {3, 2, {1, -3, 2}},  {0, 7, {-1, -3, -2}}};
  for (const Case& c : cases) {
    s.patientPosition = c.pose;
    s.patientEntry = c.entry;
    ge::Vec3 p(1, 2, 3);
    rzActorImage::mapAxes(s, &p);
    EXPECT_EQ(p, c.expected) << "pose " << c.pose << " entry " << c.entry;
    // Reading a file and writing it back gives its patient coordinates again.
    EXPECT_EQ(sceneFromPatient(c.pose, c.entry, p), ge::Vec3(1, 2, 3))
        << "pose " << c.pose << " entry " << c.entry;
  }
}

}  // namespace

namespace {

// Statistics of a value list as the readouts define them (n - 1 below the root from n = 2).
rzActorImage::RegionStats bruteStats(const std::vector<double>& values) {
  rzActorImage::RegionStats s;
  s.count = static_cast<int>(values.size());
  if (values.empty()) return s;
  s.minimum = *std::min_element(values.begin(), values.end());
  s.maximum = *std::max_element(values.begin(), values.end());
  for (double v : values) s.total += v;
  s.average = s.total / values.size();
  double q = 0;
  for (double v : values) q += (v - s.average) * (v - s.average);
  s.deviation = std::sqrt(q / (values.size() < 2 ? 1 : values.size() - 1));
  return s;
}

// Winding number of a point around a closed polygon (independent of the even-odd scan).
bool insideByWinding(double x, double y, const std::vector<ge::Vec2>& poly) {
  int winding = 0;
  for (size_t j = 0; j < poly.size(); ++j) {
    const ge::Vec2& a = poly[j];
    const ge::Vec2& b = poly[(j + 1) % poly.size()];
    const double cross = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
    if (a.y <= y) {
      if (b.y > y && cross > 0) ++winding;
    } else if (b.y <= y && cross < 0) {
      --winding;
    }
  }
  return winding != 0;
}

void expectSame(const rzActorImage::RegionStats& got, const rzActorImage::RegionStats& want) {
  EXPECT_EQ(got.count, want.count);
  EXPECT_DOUBLE_EQ(got.minimum, want.minimum);
  EXPECT_DOUBLE_EQ(got.maximum, want.maximum);
  EXPECT_NEAR(got.total, want.total, 1e-6 * std::fabs(want.total) + 1e-9);
  EXPECT_NEAR(got.average, want.average, 1e-9 * std::fabs(want.average) + 1e-9);
  EXPECT_NEAR(got.deviation, want.deviation, 1e-9 * want.deviation + 1e-9);
}

}  // namespace

// Readouts are in output units: the stored values after the series' rescale.
TEST_F(rzActorGl, PointCircleAndPolygonReadoutsEqualABruteForceScan) {
  rztest::VolumeSpec spec;
  spec.dims[0] = 64, spec.dims[1] = 48, spec.dims[2] = 5;
  spec.spacing[0] = 0.5f, spec.spacing[1] = 0.75f;
  spec.rescaleSlope = 2.5f, spec.rescaleIntercept = -1024.0f;
  data = rztest::makeVolume(spec, [](int x, int y, int z) {
    return static_cast<double>((x * 37 + y * 91 + z * 13) % 400 - 150);
  });
  rzActorImage* actor = manager->getImageActor();
  actor->setImageData(data);
  rzSlice* s = actor->getDisplayedSlice();
  ASSERT_NE(s, nullptr);
  auto world = [s](double x, double y) {
    ge::Vec3 w;
    s->matrix.transformPoint(ge::Vec3(static_cast<float>(x), static_cast<float>(y), 0), &w);
    return w;
  };
  auto stored = [s](int k, int i) {
    return static_cast<double>(static_cast<const int16_t*>(s->pixels)[i * s->columns + k]);
  };
  auto value = [&](int k, int i) { return stored(k, i) * 2.5 - 1024; };

  // Point: the nearest pixel (its stored value for a seed, its output value in the
  // readout), or "Unknown" outside.
  double v = 0;
  ASSERT_TRUE(actor->getPixelValue(world(10.2 * 0.5, 7.4 * 0.75), &v));
  EXPECT_EQ(v, stored(10, 7));
  const std::string readout = "Value:" + KyUI::formatFloat(2, value(10, 7)) + "\n";
  EXPECT_EQ(0u, actor->pointText(world(10.2 * 0.5, 7.4 * 0.75)).rfind(readout, 0)) << readout;
  EXPECT_EQ(actor->pointText(world(-5, 3)), "Unknown");

  // Circles, one reaching past the slice's edge and one wholly outside it.
  struct Circle {
    double cx, cy, r;
  } circles[] = {{13.3, 17.1, 5.2}, {2.1, 30.4, 7.7}, {-40, -40, 3}};
  for (const Circle& c : circles) {
    std::vector<double> values;
    for (int i = 0; i < s->rows; ++i)
      for (int k = 0; k < s->columns; ++k) {
        const double dx = k * 0.5 - c.cx, dy = i * 0.75 - c.cy;
        if (dx * dx + dy * dy <= c.r * c.r) values.push_back(value(k, i));
      }
    rzActorImage::RegionStats got;
    ASSERT_TRUE(actor->measureCircle(world(c.cx, c.cy), world(c.cx + c.r, c.cy), &got));
    expectSame(got, bruteStats(values));
    EXPECT_NEAR(got.area, 3.1415926 * c.r * c.r * 0.01, 1e-4);
  }

  // A concave polygon, given in both orders.
  std::vector<ge::Vec2> poly = {
      {3.1f, 2.2f}, {25.7f, 4.9f}, {14.3f, 12.6f}, {27.2f, 30.1f}, {5.4f, 26.8f}};
  std::vector<double> values;
  for (int i = 0; i < s->rows; ++i)
    for (int k = 0; k < s->columns; ++k)
      if (insideByWinding(k * 0.5, i * 0.75, poly)) values.push_back(value(k, i));
  ASSERT_GT(values.size(), 300u);
  std::vector<ge::Vec3> vertices;
  for (const ge::Vec2& p : poly) vertices.push_back(world(p.x, p.y));
  rzActorImage::RegionStats forward, backward;
  ASSERT_TRUE(actor->measurePolygon(vertices, &forward));
  std::reverse(vertices.begin(), vertices.end());
  ASSERT_TRUE(actor->measurePolygon(vertices, &backward));
  expectSame(forward, bruteStats(values));
  EXPECT_GT(forward.area, 0);
  EXPECT_DOUBLE_EQ(forward.area, backward.area);
  EXPECT_EQ(rzActorImage::regionText(bruteStats({7.0})),
            "Area:0,W:0 H:0 Unit:cm\nAvg:7,StdDev:0,Total:7\nMin:7,Max:7");
}

// A float region whose values all exceed 100000 reports its own minimum.
TEST_F(rzActorGl, FloatRegionAboveAHundredThousandKeepsItsMinimum) {
  rztest::VolumeSpec spec;
  spec.dims[0] = 20, spec.dims[1] = 20, spec.dims[2] = 3;
  spec.pixelType = kPixelFloat;
  data = rztest::makeVolume(spec, [](int x, int y, int) { return 250000.0 + x + y; });
  rzActorImage* actor = manager->getImageActor();
  actor->setImageData(data);
  rzSlice* s = actor->getDisplayedSlice();
  ASSERT_NE(s, nullptr);
  ge::Vec3 c, rim;
  s->matrix.transformPoint(ge::Vec3(10, 10, 0), &c);
  s->matrix.transformPoint(ge::Vec3(13, 10, 0), &rim);
  rzActorImage::RegionStats stats;
  ASSERT_TRUE(actor->measureCircle(c, rim, &stats));
  EXPECT_EQ(stats.minimum, 250000.0 + 8 + 8);  // pixel (8, 8) lies 2.83 from the centre
  EXPECT_EQ(stats.maximum, 250000.0 + 12 + 12);
}

// A real CT (pydicom's CT_small, stored values with intercept -1024): the readouts are in
// Hounsfield units. The figures are pydicom's over the same pixels (rows and columns within
// 10.5 pixels of pixel (64, 64)), and its pixel (86, 40).
TEST_F(rzActorGl, CtReadoutsAreInHounsfieldUnits) {
  rzImageSDK::rzDcmReader* reader = rzImageSDK::rzDcmReader::create();
  reader->setFileName(zxtest::pydicomFile("CT_small.dcm"));
  reader->update();
  data = reader->getOutput();
  ASSERT_NE(data, nullptr);
  data->retain();
  reader->release();
  rzActorImage* actor = manager->getImageActor();
  actor->setImageData(data);
  rzSlice* s = actor->getDisplayedSlice();
  ASSERT_NE(s, nullptr);
  const double sx = s->spacingX;
  auto world = [&](double k, double i) {
    ge::Vec3 w;
    s->matrix.transformPoint(ge::Vec3(static_cast<float>(k * sx), static_cast<float>(i * sx), 0), &w);
    return w;
  };
  rzActorImage::RegionStats stats;
  ASSERT_TRUE(actor->measureCircle(world(64, 64), world(74.5, 64), &stats));
  EXPECT_EQ(349, stats.count);
  EXPECT_DOUBLE_EQ(-97, stats.minimum);
  EXPECT_DOUBLE_EQ(1167, stats.maximum);
  EXPECT_NEAR(152717, stats.total, 1e-6);
  EXPECT_NEAR(437.5845, stats.average, 1e-4);
  EXPECT_NEAR(302.6444, stats.deviation, 1e-4);
  EXPECT_EQ(0u, actor->pointText(world(86, 40)).rfind("Value:75\n", 0)) << actor->pointText(world(86, 40));
  double stored = 0;
  ASSERT_TRUE(actor->getPixelValue(world(86, 40), &stored));
  EXPECT_EQ(1099, stored);  // the seed of a region grown on the stored volume
}

// The point readout gives the point's patient position, as Image Position (Patient), Image
// Orientation (Patient) and Pixel Spacing of the file place it, whatever the patient's
// position on the table: copies of pydicom's CT_small (FFS as stored) with other positions
// and orientations, and MR_small (HFS).
TEST_F(rzActorGl, PointReadoutGivesThePatientPosition) {
  struct Case {
    const char* file;
    const char* position;     // Patient Position written into the copy, or null
    const char* orientation;  // Image Orientation (Patient) written into the copy, or null
    double ipp[3], iop[6], spacing;
  } cases[] = {
      {"MR_small.dcm", nullptr, nullptr, {-83.9063, -91.2, 6.6406}, {1, 0, 0, 0, 1, 0}, 0.3125},
      {"CT_small.dcm", nullptr, nullptr, {-158.135803, -179.035797, -75.699997},
       {1, 0, 0, 0, 1, 0}, 0.661468},
      {"CT_small.dcm", "HFS", nullptr, {-158.135803, -179.035797, -75.699997},
       {1, 0, 0, 0, 1, 0}, 0.661468},
      {"CT_small.dcm", "HFP", nullptr, {-158.135803, -179.035797, -75.699997},
       {1, 0, 0, 0, 1, 0}, 0.661468},
      {"CT_small.dcm", "HFDR", nullptr, {-158.135803, -179.035797, -75.699997},
       {1, 0, 0, 0, 1, 0}, 0.661468},
      {"CT_small.dcm", "FFDL", nullptr, {-158.135803, -179.035797, -75.699997},
       {1, 0, 0, 0, 1, 0}, 0.661468},
      // Coronal, and an oblique plane, head first supine.
      {"CT_small.dcm", "HFS", "1\\0\\0\\0\\0\\-1", {-158.135803, -179.035797, -75.699997},
       {1, 0, 0, 0, 0, -1}, 0.661468},
      {"CT_small.dcm", "HFS", "0.8\\0.6\\0\\0.36\\-0.48\\-0.8",
       {-158.135803, -179.035797, -75.699997}, {0.8, 0.6, 0, 0.36, -0.48, -0.8}, 0.661468},
  };
  zxtest::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.position ? c.position : "as stored") + " " +
                 (c.orientation ? c.orientation : ""));
    std::string path = zxtest::pydicomFile(c.file);
    if (c.position || c.orientation) {
      DcmFileFormat file;
      ASSERT_TRUE(file.loadFile(path.c_str()).good());
      if (c.position) file.getDataset()->putAndInsertString(DCM_PatientPosition, c.position);
      if (c.orientation)
        file.getDataset()->putAndInsertString(DCM_ImageOrientationPatient, c.orientation);
      path = dir.file("copy" + std::to_string(n++) + ".dcm");
      ASSERT_TRUE(file.saveFile(path.c_str()).good());
    }
    rzDcmReader* reader = rzDcmReader::create();
    reader->setFileName(path);
    reader->update();
    if (data) data->release();
    data = reader->getOutput();
    ASSERT_NE(data, nullptr);
    data->retain();
    reader->release();
    rzActorImage* actor = manager->getImageActor();
    actor->setImageData(data);
    rzSlice* s = actor->getDisplayedSlice();
    ASSERT_NE(s, nullptr);
    // A point inside pixel (column 41.3, row 22.6): where the ROI's world point lies.
    const double k = 41.3, i = 22.6;
    ge::Vec3 world;
    s->matrix.transformPoint(
        ge::Vec3(static_cast<float>(k * c.spacing), static_cast<float>(i * c.spacing), 0), &world);
    const std::string text = actor->pointText(world);
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(3, std::sscanf(text.c_str(), "Value:%*[^\n]\nx=%lf,y=%lf,z=%lf", &x, &y, &z))
        << text;
    const double want[3] = {c.ipp[0] + k * c.spacing * c.iop[0] + i * c.spacing * c.iop[3],
                            c.ipp[1] + k * c.spacing * c.iop[1] + i * c.spacing * c.iop[4],
                            c.ipp[2] + k * c.spacing * c.iop[2] + i * c.spacing * c.iop[5]};
    EXPECT_NEAR(x, want[0], 0.006) << text;
    EXPECT_NEAR(y, want[1], 0.006) << text;
    EXPECT_NEAR(z, want[2], 0.006) << text;
  }
}

// A second series over the first: the fusion layer follows the main plane and blends with
// the alpha of its windowed value; the main slice node becomes a processor node.
TEST_F(rzActorGl, FusionLayerBlendsOverTheMainSliceByItsWindowedValue) {
  rztest::VolumeSpec spec;
  spec.dims[0] = 16, spec.dims[1] = 12, spec.dims[2] = 6;
  spec.spacing[0] = spec.spacing[1] = spec.spacing[2] = 8.0f;
  data = rztest::makeVolume(spec, [](int, int, int) { return 100.0; });
  rzImageData* pet = rztest::makeVolume(spec, [](int, int, int z) { return z == 3 ? 150.0 : 0.0; });
  ASSERT_NE(pet, nullptr);
  window->setCameraPosition(ge::Vec3(60, 44, -976));
  window->setCameraLookAt(ge::Vec3(60, 44, 24), ge::Vec3(0, -1, 0));
  rzActorFusionImage* actor = manager->getImageActor();
  actor->setImageData(data);
  actor->setWindowF(200, 100);  // 100 -> grey 127
  EXPECT_EQ(makeDataKey(data, nullptr), actor->getDataKey());
  actor->setFusionData(pet);
  EXPECT_EQ(makeDataKey(data, pet), actor->getDataKey());
  pet->release();
  actor->setFusionWindowF(200, 100);  // 150 -> red 191 with alpha 191
  ASSERT_NE(actor->getFusionLayer(), nullptr);
  EXPECT_FALSE(actor->getSliceNode()->usesShader());
  EXPECT_EQ(actor->getFusionLayer()->getSliceIndex(), 3);
  showFrame(scene);
  const int grey = rzClut::windowIndex(100, 200, 100, 0),
            red = rzClut::windowIndex(150, 200, 100, 0);
  const double a = red / 255.0;
  const Pixel p = at(kW / 2, kH / 2);
  EXPECT_NEAR(p.r, red * a + grey * (1 - a), 2);
  EXPECT_NEAR(p.g, grey * (1 - a), 2);
  EXPECT_NEAR(p.b, grey * (1 - a), 2);
  // Another main slice: the layer moves to its nearest slice, which holds 0 (transparent).
  actor->setSliceIndex(1);
  EXPECT_EQ(actor->getFusionLayer()->getSliceIndex(), 1);
  showFrame(scene);
  EXPECT_NEAR(at(kW / 2, kH / 2).r, grey, 1);
  EXPECT_NEAR(at(kW / 2, kH / 2).g, grey, 1);
}

// A fusion series starts at the main slice's plane, not at its own middle slice (which it
// shows when no main plane has been shown yet); the window
// and level text of a view follows the main slice: the layer's window changes stay with it.
TEST_F(rzActorGl, FusionLayerStartsAtTheMainPlaneAndKeepsItsWindowToItself) {
  rztest::VolumeSpec spec;
  spec.dims[0] = 8, spec.dims[1] = 8, spec.dims[2] = 5;
  data = rztest::makeVolume(spec, [](int, int, int) { return 100.0; });
  rzImageData* pet = rztest::makeVolume(spec, [](int, int, int) { return 5.0; });
  ASSERT_NE(pet, nullptr);
  // Before any main plane the layer shows its own middle slice.
  rzActorFusionImage* bare = rzActorFusionImage::create();
  ASSERT_NE(bare, nullptr);
  bare->setFusionData(pet);
  ASSERT_NE(bare->getFusionLayer(), nullptr);
  EXPECT_EQ(bare->getFusionLayer()->getSliceIndex(), 2);
  bare->clear();
  rzActorFusionImage* actor = manager->getImageActor();
  actor->setImageData(data);
  actor->setSliceIndex(0);
  actor->setFusionData(pet);
  pet->release();
  ASSERT_NE(actor->getFusionLayer(), nullptr);
  EXPECT_EQ(actor->getFusionLayer()->getSliceIndex(), 0) << "the main plane, not slice 2";
  actor->setFusionWindow(30, 12);
  int width = 0, centre = 0;
  actor->getFusionLayer()->getWindow(&width, &centre);
  EXPECT_EQ(width, 30);
  EXPECT_EQ(centre, 12);
  // Another fusion series keeps the layer and puts back the red ramp.
  rzActorImage* layer = actor->getFusionLayer();
  unsigned char grey[768], rgb[768];
  for (int i = 0; i < 768; ++i) grey[i] = static_cast<unsigned char>(i / 3);
  actor->setFusionClutColors(grey);
  actor->setFusionData(data);
  EXPECT_EQ(actor->getFusionLayer(), layer);
  layer->getClutColors(rgb);
  for (int k = 0; k < 256; ++k)
    ASSERT_TRUE(rgb[3 * k] == k && rgb[3 * k + 1] == 0 && rgb[3 * k + 2] == 0) << "entry " << k;
  std::vector<std::string> texts;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      scene, window,
      [&texts](ge::Ref*, int, KyUI::KyNotificationData* d) { texts.push_back(d->getString()); },
      kMsgWindowLevelText, nullptr);
  actor->setFusionWindowF(300, 50);
  for (int i = 0; i < 3; ++i) showFrame(scene);
  EXPECT_TRUE(texts.empty()) << texts.front();
  actor->setWindowF(400, 40);
  for (int i = 0; i < 3; ++i) showFrame(scene);
  EXPECT_EQ(texts, std::vector<std::string>{R"({"ww":"400","wl":"40"})"});
}

// The main plane that a fusion series starts at is one of the main data shown now: once the
// actor is cleared, or its data taken away, a new fusion series starts at its own middle
// slice again.
TEST_F(rzActorGl, FusionLayerForgetsTheMainPlaneOfDataNoLongerShown) {
  rztest::VolumeSpec spec;
  spec.dims[0] = 8, spec.dims[1] = 8, spec.dims[2] = 5;
  data = rztest::makeVolume(spec, [](int, int, int) { return 100.0; });
  rzImageData* pet = rztest::makeVolume(spec, [](int, int, int) { return 5.0; });
  ASSERT_NE(pet, nullptr);
  for (const char* how : {"cleared", "no data"}) {
    SCOPED_TRACE(how);
    rzActorFusionImage* actor = rzActorFusionImage::create();
    ASSERT_NE(actor, nullptr);
    actor->retain();
    actor->setImageData(data);
    actor->setSliceIndex(0);
    if (std::string(how) == "cleared")
      actor->clear();
    else
      actor->setImageData(nullptr);
    actor->setFusionData(pet);
    ASSERT_NE(actor->getFusionLayer(), nullptr);
    EXPECT_EQ(actor->getFusionLayer()->getSliceIndex(), 2);
    actor->release();
  }
  pet->release();
}

// ---- notifications and region export -----------------------------------------------------

class ReceiverProbe : public ge::Ref {};

struct Piece {
  int columns, rows, instance, remaining, key;
  float windowWidth, windowCenter;
  std::string stamp;
  ge::Mat4 matrix;
  std::vector<float> pixels;
};

class rzActorExportGl : public rzActorGl {
 protected:
  void SetUp() override {
    rzActorGl::SetUp();
    if (HasFatalFailure()) return;
    manager->setNotificationKey(77, nullptr);
    receiver = new ReceiverProbe();
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        receiver, nullptr,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) {
          const auto* s = static_cast<const rzSlice*>(d->getData());
          Piece p{s->columns, s->rows, s->instanceNumber, d->getIntValue(),
                  d->getNotificationKey(), s->windowWidth, s->windowCenter, d->getString(),
                  s->matrix, {}};
          const auto* values = static_cast<const float*>(s->pixels);
          p.pixels.assign(values, values + s->columns * s->rows);
          pieces.push_back(std::move(p));
        },
        kMsgRegionSlice, nullptr);
  }
  void TearDown() override {
    if (receiver) {
      KyUI::KyNotificationCenter::getInstance()->removeObserver(receiver);
      receiver->release();
    }
    rzActorGl::TearDown();
  }
  // Frames until the last piece (none to come) arrived, or 10 seconds.
  bool waitForLastPiece() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      showFrame(scene);
      if (!pieces.empty() && pieces.back().remaining == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // World point of pixel (column, row) of the shown slice.
  static ge::Vec3 pixelPoint(rzSlice* s, float column, float row) {
    ge::Vec3 p;
    s->matrix.transformPoint(ge::Vec3(column * s->spacingX, row * s->spacingY, 0), &p);
    return p;
  }

  ReceiverProbe* receiver = nullptr;
  std::vector<Piece> pieces;
};

TEST_F(rzActorExportGl, CornersAroundTheSliceExportEverySliceAtFullSize) {
  rzActorImage* actor = manager->getImageActor();
  actor->setImageData(volume());
  actor->setWindowF(300, 120);
  rzSlice* shown = actor->getDisplayedSlice();
  ASSERT_NE(nullptr, shown);
  ASSERT_TRUE(actor->exportRegion(pixelPoint(shown, -5, -5), pixelPoint(shown, 50, -5),
                                  pixelPoint(shown, 50, 45), pixelPoint(shown, -5, 45)));
  ASSERT_TRUE(waitForLastPiece());
  ASSERT_EQ(30u, pieces.size());
  for (int w = 0; w < 30; ++w) {
    const Piece& p = pieces[w];
    SCOPED_TRACE(w);
    EXPECT_EQ(w + 1, p.instance);
    EXPECT_EQ(29 - w, p.remaining);
    EXPECT_EQ(77, p.key);
    EXPECT_EQ(pieces[0].stamp, p.stamp);
    EXPECT_EQ(40, p.columns);
    EXPECT_EQ(36, p.rows);
    EXPECT_FLOAT_EQ(300, p.windowWidth);
    EXPECT_FLOAT_EQ(120, p.windowCenter);
    EXPECT_FLOAT_EQ(1.5f * w, p.matrix.m[14]) << "slice w of the volume";
    for (int r = 0; r < 36; r += 7)
      for (int c = 0; c < 40; c += 9)
        ASSERT_FLOAT_EQ(static_cast<float>(phantom(c, r, w)), p.pixels[r * 40 + c]);
  }
  EXPECT_FALSE(pieces[0].stamp.empty());
}

TEST_F(rzActorExportGl, ClampedCornersCropEverySliceOfTheOrientation) {
  rzActorImage* actor = manager->getImageActor();
  actor->setImageData(volume());
  actor->showPlaneAt(1, 10);  // planes across the first axis: 36 x 30 pixels, 40 planes
  rzSlice* shown = actor->getDisplayedSlice();
  ASSERT_NE(nullptr, shown);
  ASSERT_EQ(36, shown->columns);
  const ge::Mat4 source = shown->matrix;
  const float sx = shown->spacingX, sy = shown->spacingY;
  // Columns 5.6 .. 60 (clamped to 35), rows -3 .. 12.2: the box 5..35 x 0..12.
  ASSERT_TRUE(actor->exportRegion(pixelPoint(shown, 5.6f, -3), pixelPoint(shown, 60, -3),
                                  pixelPoint(shown, 60, 12.2f), pixelPoint(shown, 5.6f, 12.2f)));
  ASSERT_TRUE(waitForLastPiece());
  ASSERT_EQ(40u, pieces.size());
  const Piece& p = pieces[10];
  EXPECT_EQ(31, p.columns);
  EXPECT_EQ(13, p.rows);
  // The piece's first pixel lies where pixel (5, 0) of the shown plane lies.
  ge::Vec3 expected, got(p.matrix.m + 12);
  source.transformPoint(ge::Vec3(5 * sx, 0, 0), &expected);
  EXPECT_NEAR(expected.x, got.x, 1e-4);
  EXPECT_NEAR(expected.y, got.y, 1e-4);
  EXPECT_NEAR(expected.z, got.z, 1e-4);
  // Its pixels are the phantom at the volume points they show.
  float spacing[3];
  data->getSpacing(spacing);
  const ge::Mat4 toData = data->getMatrix().getInversed() * p.matrix;
  for (int r = 0; r < p.rows; r += 4)
    for (int c = 0; c < p.columns; c += 6) {
      ge::Vec3 q;
      toData.transformPoint(ge::Vec3(c * sx, r * sy, 0), &q);
      EXPECT_NEAR(phantom(q.x / spacing[0], q.y / spacing[1], q.z / spacing[2]),
                  p.pixels[r * p.columns + c], 1e-3)
          << c << "," << r;
    }
}

TEST_F(rzActorExportGl, CornersOffTheSliceExportNothing) {
  rzActorImage* actor = manager->getImageActor();
  EXPECT_FALSE(actor->exportRegion({}, {}, {}, {})) << "no data";
  actor->setImageData(volume());
  rzSlice* shown = actor->getDisplayedSlice();
  EXPECT_FALSE(actor->exportRegion(pixelPoint(shown, -20, -20), pixelPoint(shown, -2, -20),
                                   pixelPoint(shown, -2, -2), pixelPoint(shown, -20, -2)));
  actor->setObliquePlane(ge::Mat4::IDENTITY);
  EXPECT_FALSE(actor->exportRegion(pixelPoint(shown, 0, 0), pixelPoint(shown, 9, 0),
                                   pixelPoint(shown, 9, 9), pixelPoint(shown, 0, 9)))
      << "oblique";
  showFrame(scene);
  EXPECT_TRUE(pieces.empty());
}

// Records what the label-change handler is given.
class LabelProbeActor : public rzActorImage {
 public:
  static LabelProbeActor* make() {
    auto* actor = new LabelProbeActor();
    actor->init();
    return actor;
  }
  void onLabelDataChanged(int objectId) override { changed.push_back(objectId); }
  std::vector<int> changed;
};

TEST_F(rzActorExportGl, LabelChangesAndLoadingProgressReachTheActor) {
  LabelProbeActor* actor = LabelProbeActor::make();
  actor->setRenderWindow(window);
  actor->setImageData(volume());
  data->setUserData(0x5eed);
  std::vector<float> progress;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      receiver, window,
      [&](ge::Ref*, int, KyUI::KyNotificationData* d) { progress.push_back(d->getFloatValue()); },
      kMsgLoadingText, nullptr);
  auto post = [&](int id, int objectId, uintptr_t pointer, float value) {
    auto* d = new KyUI::KyNotificationData();
    d->setObjectId(objectId);
    d->setData(reinterpret_cast<void*>(pointer));
    d->setFloatValue(value);
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, d, nullptr, true);
    d->release();
    showFrame(scene);
    showFrame(scene);
  };
  post(kMsgLabelDataChanged, 4242, 0, 0);
  post(kMsgLoadProgress, 0, 0x5eed, 0.25f);
  post(kMsgLoadProgress, 0, 0x5eee, 0.5f);  // another series
  EXPECT_EQ(std::vector<int>{4242}, actor->changed);
  EXPECT_EQ(std::vector<float>{0.25f}, progress);

  actor->makeLabelLayer();  // layers ignore everything
  post(kMsgLabelDataChanged, 4243, 0, 0);
  post(kMsgLoadProgress, 0, 0x5eed, 0.75f);
  EXPECT_EQ(std::vector<int>{4242}, actor->changed);
  EXPECT_EQ(std::vector<float>{0.25f}, progress);
  actor->detachNodes();
  actor->release();
}

TEST_F(rzActorExportGl, ArrivedFileRedrawsTheSliceStillMissing) {
  rzActorImage* actor = manager->getImageActor();
  actor->setImageData(volume());
  rzSlice* source = data->getSlice(7);
  source->name = "/data/slice7.dcm";
  source->loaded.store(false);
  actor->setSliceIndex(7);
  showFrame(scene);
  ASSERT_FALSE(actor->getDisplayedSlice()->loaded.load()) << "drawn without its pixels";
  source->loaded.store(true);  // the reader has decoded it
  auto arrive = [&](const std::string& name) {
    auto* d = new KyUI::KyNotificationData();
    d->setData(reinterpret_cast<void*>(static_cast<uintptr_t>(rzSlice::hashName(name))));
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, kMsgPriorityFileLoaded,
                                                                d, actor, true);
    d->release();
    showFrame(scene);
    showFrame(scene);
  };
  arrive("/data/slice8.dcm");
  EXPECT_FALSE(actor->getDisplayedSlice()->loaded.load()) << "another file";
  arrive("/data/slice7.dcm");
  EXPECT_TRUE(actor->getDisplayedSlice()->loaded.load());
}
