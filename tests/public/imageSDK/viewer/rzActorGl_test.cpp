// The image actor in a render window: planes of a phantom volume against values computed
// here, the notifications of slice changes, location texts and the actor manager.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/base/Director.h"
#include "engine/platform/FileUtils.h"
#include "public/imageSDK/viewer/rzActorImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzImagePlane.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeImageByShader.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"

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
    rzNodeImageByShader::setFrameTimeGuard(false);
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

TEST_F(rzActorGl, SliceChangesPostIndexCountAndOrientation) {
  rzActorImage* actor = manager->getImageActor();
  actor->setImageData(volume());
  showFrame(scene);
  ASSERT_GE(posted.size(), 2u);
  EXPECT_NE(std::find(posted.begin(), posted.end(),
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
  EXPECT_NE(std::find(posted.begin(), posted.end(),
                      std::make_pair(kMsgSliceIndex, std::string("{\"index\":\"-1\",\"count\":\"0\"}"))),
            posted.end());
  EXPECT_NE(std::find(posted.begin(), posted.end(),
                      std::make_pair(kMsgOrientation, std::string("{\"orient\":\"100\"}"))),
            posted.end());
  const int before = actor->getSliceIndex();
  actor->setSliceIndex(3);
  EXPECT_EQ(actor->getSliceIndex(), before);
}

TEST_F(rzActorGl, NewDataTakesTheOldNodesOutOfTheWindow) {
  rzActorImage* actor = manager->getImageActor();
  ge::Node* node = actor->getSliceNode();
  const std::vector<ge::Node*>& nodes = window->getActorNodes();
  EXPECT_NE(std::find(nodes.begin(), nodes.end(), node), nodes.end());
  EXPECT_EQ(manager->getImageActor(), actor);
  manager->releaseActors();
  EXPECT_EQ(std::find(nodes.begin(), nodes.end(), node), nodes.end());
  EXPECT_NE(manager->getImageActor(), nullptr);
  rzActorManager* lone = rzActorManager::create();
  EXPECT_EQ(lone->getImageActor(), nullptr);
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
}

TEST(rzActorImageText, LocationTextsFollowThePatientAxes) {
  rzSlice s;
  s.patientEntry = 0;
  s.patientPosition = 0;
  // Head-first supine axial: rows along world x, columns along world z (patient y).
  s.matrix = ge::Mat4(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3(0, -35.3f, 0));
  EXPECT_EQ(rzActorImage::locationText(s), "I:35.3");
  s.matrix.m[13] = 12.04f;
  EXPECT_EQ(rzActorImage::locationText(s), "S:12.0");
  s.matrix.m[13] = 0.0f;
  EXPECT_EQ(rzActorImage::locationText(s), "I:0.0");
  struct Case {
    int pose, entry;
    ge::Vec3 expected;
  } cases[] = {{0, 0, {1, -3, 2}}, {0, 1, {-1, -3, -2}}, {1, 0, {-1, 3, 2}}, {1, 2, {1, 3, -2}},
               {2, 0, {3, 1, 2}},  {2, 1, {3, -1, -2}}, {3, 0, {-3, -1, 2}}, {3, 1, {-3, 1, -2}},
               {7, 0, {1, -3, 2}}};
  for (const Case& c : cases) {
    s.patientPosition = c.pose;
    s.patientEntry = c.entry;
    ge::Vec3 p(1, 2, 3);
    rzActorImage::mapAxes(s, &p);
    EXPECT_EQ(p, c.expected) << "pose " << c.pose << " entry " << c.entry;
  }
}

}  // namespace
