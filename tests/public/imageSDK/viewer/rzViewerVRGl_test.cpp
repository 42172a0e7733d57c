// The volume viewer and its actor in a real window: when drags reach the volume view, the
// actor's sprite before the first image, and when the processor path asks for its
// full-quality pass.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/Director.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "public/imageSDK/viewer/rzActorVR.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzViewerVR.h"
#include "public/imageSDK/viewer/rzVolumeViewHook.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"

namespace {

using namespace rzImageSDK;

KyUI::KyNotificationCenter* vrCentre() { return KyUI::KyNotificationCenter::getInstance(); }

// The calls a view made through the hook receives, in order.
std::vector<std::string>* vrCalls = nullptr;

class LoggingViewSource : public rzVolumeViewSource {
 public:
  LoggingViewSource(float w, float h) : w_(w), h_(h) {}
  void setSize(float w, float h) override {
    w_ = w, h_ = h;
    log("size");
  }
  void getSize(float* w, float* h) const override { *w = w_, *h = h_; }
  void setVolume(rzImageData*, const rzVRPreset*, const rzVolumeCamera*) override { log("volume"); }
  void setPreset(const rzVRPreset&) override { log("preset"); }
  void setCamera(const rzVolumeCamera&) override { log("camera"); }
  void setWindowLevel(float, float) override { log("window"); }
  void changeWindowLevel(float, float) override { log("window delta"); }
  void setColors(const uint8_t*) override { log("colours"); }
  void beginInteraction() override { log("begin"); }
  void endInteraction(float) override { log("end"); }
  void getWindowLevel(float* w, float* c) const override { *w = 400, *c = 40; }
  void stop() override {}

 private:
  static void log(const char* call) {
    if (vrCalls) vrCalls->push_back(call);
  }
  float w_, h_;
};

rzVolumeViewSource* makeLoggingSource(float w, float h, rzVolumeFrameReceiver*) {
  return new LoggingViewSource(w, h);
}

rzImageData* smallCt() {
  rztest::VolumeSpec spec;
  spec.dims[0] = spec.dims[1] = spec.dims[2] = 16;
  rzImageData* data = rztest::makeVolume(spec, [](int x, int y, int z) {
    const double d = std::sqrt((x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) + (z - 7.5) * (z - 7.5));
    return d < 5 ? 1000.0 : 0.0;
  });
  for (int i = 0; data && i < data->getSliceCount(); ++i) {
    data->getSliceInfo(i)->windowWidth = 400;
    data->getSliceInfo(i)->windowCenter = 200;
  }
  return data;
}

class rzVolumeViewerGl : public rztest::ViewerUiTest {
 protected:
  void TearDown() override {
    for (ge::Node* n : nodes_) n->removeFromParentAndCleanup(true);
    frames(scene, 1);
    for (rzImageData* d : data_) d->release();
    setVolumeViewFactory(nullptr);
    vrCalls = nullptr;
    ViewerUiTest::TearDown();
  }
  rzImageData* keep(rzImageData* d) {
    data_.push_back(d);
    return d;
  }
  rzViewerVR* viewer(rzImageData* d) {
    rzViewerVR* v = rzViewerVR::create();
    scene->addChild(v);
    nodes_.push_back(v);
    v->setContentSize(ge::Size(kW, kH));
    v->setVR();
    if (d) v->setImageData(d);
    frames(scene, 1);
    return v;
  }
  // As the window posts them (its interaction and drawn-frame notices) and as the
  // interactor does (commands, from another sender): scoped to the window, delivered with
  // the next frame.
  void post(rzViewerVR* v, int id, KyUI::KyNotificationData* data = nullptr) {
    vrCentre()->postNotification(data ? nullptr : v, id, data, v, true);
  }
  std::vector<std::string> calls;
  std::vector<rzImageData*> data_;
  std::vector<ge::Node*> nodes_;
};

// Pans, zooms, window drags and rolls of the interactor move the camera; the actor sends
// it with the next drawn frame, after the interaction hint, at most once a frame.
TEST_F(rzVolumeViewerGl, DragsReachTheViewWithTheDrawnFrameAfterTheHint) {
  vrCalls = &calls;
  setVolumeViewFactory(&makeLoggingSource);
  const struct {
    const char* name;
    int id;
    const char* text;
    float value;
  } cases[] = {
      {"pan", kMsgPanPixels, "{\"x\":\"3\",\"y\":\"-2\"}", 0},
      {"zoom following the cursor", kMsgZoomFollow, "", 1.05f},
      {"zoom", kMsgZoom, "", 0.95f},
      {"window drag", kMsgWindowDrag, "{\"ww\":\"4\",\"wl\":\"1\"}", 0},
      {"roll", 9050, "", 0.05f},
  };
  rzImageData* d = keep(smallCt());
  ASSERT_NE(nullptr, d);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rzViewerVR* v = viewer(d);
    frames(scene, 2);
    calls.clear();
    post(v, kMsgInteractionBegan);
    frames(scene, 1);
    constexpr int kFrames = 3;
    for (int f = 0; f < kFrames; ++f) {
      for (int move = 0; move < 2; ++move) {
        auto* data = new KyUI::KyNotificationData();
        data->setString(c.text);
        data->setFloatValue(c.value);
        post(v, c.id, data);
        data->release();
      }
      frames(scene, 1);
    }
    frames(scene, 1);
    post(v, kMsgInteractionEnded);
    frames(scene, 1);
    // The window delta of a window drag goes at once; the camera waits for the frame.
    std::vector<std::string> moving, hints;
    int cameras = 0;
    for (const std::string& call : calls) {
      if (call == "window delta") continue;
      moving.push_back(call);
      if (call == "camera") ++cameras;
      else hints.push_back(call);
    }
    ASSERT_FALSE(moving.empty());
    EXPECT_EQ("begin", moving.front()) << "the hint comes before the first camera";
    EXPECT_EQ(std::vector<std::string>({"begin", "end"}), hints);
    EXPECT_GE(cameras, 1);
    EXPECT_LE(cameras, kFrames + 1) << "one camera a drawn frame, not one a move";
  }
}

// Before its first image the sprite is hidden, on the view path with the blank image
// "imageSDK/bk22.png", on the processor path with "imageSDK/spriteExample.png".
TEST_F(rzVolumeViewerGl, SpriteWaitsHiddenOnItsPathsImage) {
  const struct {
    bool view;
    const char* image;
  } cases[] = {{true, "imageSDK/bk22.png"}, {false, "imageSDK/spriteExample.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    setVolumeViewFactory(c.view ? &makeLoggingSource : nullptr);
    rzViewerVR* v = viewer(nullptr);
    rzActorVR* actor = rzActorVR::create();
    ASSERT_NE(nullptr, actor);
    actor->retain();
    actor->setRenderWindow(v);
    EXPECT_EQ(c.view, actor->usesView());
    ge::Sprite* sprite = actor->getSprite();
    ASSERT_NE(nullptr, sprite);
    EXPECT_FALSE(sprite->isVisible());
    ge::Texture2D* expected =
        ge::TextureCache::getInstance()->addImage(c.image);
    ASSERT_NE(nullptr, expected);
    EXPECT_EQ(expected, sprite->getTexture());
    actor->clear();
    actor->release();
  }
}

// The processor path: a real-time pass with an image asks for the full-quality pass from
// the same camera; a pass without one (no volume to render) asks for nothing.
class ProbeDriver : public rzVRCreater {
 public:
  rzCamera* bestCamera() { return best_.getCamera(); }
};

TEST_F(rzVolumeViewerGl, OnlyARealtimeImageAsksForTheBestPass) {
  setVolumeViewFactory(nullptr);
  rzImageData* d = keep(smallCt());
  ASSERT_NE(nullptr, d);
  for (bool withVolume : {true, false}) {
    SCOPED_TRACE(withVolume ? "with a volume" : "without");
    ProbeDriver driver;
    if (withVolume) driver.setImageData(d, nullptr, nullptr);
    rzCamera* camera = rzCamera::create();
    camera->setProjection(ge::Mat4(), 30.0f, 64.0f, 64.0f, 1.0f, 1000.0f);
    camera->setPosition3D(ge::Vec3(7.5f, 7.5f, -200.0f));
    camera->lookAt(ge::Vec3(7.5f, 7.5f, 7.5f), ge::Vec3(0.0f, -1.0f, 0.0f));
    const ge::Vec3 bestBefore = driver.bestCamera()->getPosition3D();
    driver.setCamera(camera, ge::Size(64, 64));
    ASSERT_TRUE(runUntil([&] {
      frames(scene, 1);
      return driver.queuesIdle();
    }));
    frames(scene, 2);
    const ge::Vec3 realtime = driver.getRealtimeCaster().getCamera()->getPosition3D();
    const ge::Vec3 best = driver.bestCamera()->getPosition3D();
    EXPECT_EQ(withVolume ? 1 : 0, driver.getImagesShown() > 0 ? 1 : 0);
    if (withVolume) {
      EXPECT_EQ(realtime, best) << "the best pass copies the real-time camera";
    } else {
      EXPECT_EQ(bestBefore, best) << "no best pass was asked for";
      EXPECT_NE(realtime, best);
    }
    driver.stop();
  }
}

}  // namespace

namespace {

// The six orientations pair up along the volume's three axes: each pair looks along one
// axis from its two sides with the same up, the three axes are perpendicular, and every
// preset looks at the volume's centre from at least 10 mm. Without an actor a preset
// turns the camera but keeps its zoom.
TEST_F(rzVolumeViewerGl, OrientationsPairUpAlongTheVolumeAxes) {
  setVolumeViewFactory(&makeLoggingSource);
  rztest::VolumeSpec spec;
  spec.dims[0] = 10;
  spec.dims[1] = 8;
  spec.dims[2] = 6;
  spec.spacing[0] = 0.8f;
  spec.spacing[2] = 2.0f;
  spec.matrix.set(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3(5, 7, 9));
  rzImageData* d = keep(rztest::makeVolume(spec, [](int, int, int) { return 0; }));
  ASSERT_NE(nullptr, d);
  rzViewerVR* v = viewer(d);
  ASSERT_NE(nullptr, v->getActor());
  // The centre of the volume's box: the mean of its eight corners in the world.
  const ge::Mat4& m = d->getMatrix();
  ge::Vec3 expectedCentre;
  for (int corner = 0; corner < 8; ++corner) {
    ge::Vec3 p(m.m[12], m.m[13], m.m[14]);
    const int dims[3] = {10, 8, 6};
    const float spacing[3] = {0.8f, 1.0f, 2.0f};
    for (int axis = 0; axis < 3; ++axis)
      if (corner & (1 << axis))
        p += ge::Vec3(m.m[4 * axis], m.m[4 * axis + 1], m.m[4 * axis + 2]) *
             (spacing[axis] * (dims[axis] - 1));
    expectedCentre += p * 0.125f;
  }
  rzViewport views[7];
  for (int p = 1; p <= 6; ++p) {
    v->setViewPreset(p);
    views[p] = v->getViewport();
    EXPECT_NEAR(0, views[p].focus.distance(expectedCentre), 1e-3) << p;
    EXPECT_GE(views[p].distance, 10.0f - 1e-3f) << p;
  }
  ge::Vec3 axes[3];
  for (int pair = 0; pair < 3; ++pair) {
    const rzViewport& a = views[2 * pair + 1];
    const rzViewport& b = views[2 * pair + 2];
    SCOPED_TRACE(pair);
    EXPECT_NEAR(0, (a.direction + b.direction).length(), 1e-4) << "opposite sides";
    EXPECT_NEAR(0, (a.up - b.up).length(), 1e-4) << "the same up";
    axes[pair] = a.direction;
  }
  EXPECT_NEAR(0, axes[0].dot(axes[1]), 1e-4);
  EXPECT_NEAR(0, axes[0].dot(axes[2]), 1e-4);
  EXPECT_NEAR(0, axes[1].dot(axes[2]), 1e-4);

  v->setViewPreset(3);
  ASSERT_FALSE(v->getCamera()->usesPerspective());
  const float zoom = v->getViewport().zoom * 3;
  v->setZoom(zoom);
  v->releaseActor();
  v->setViewPreset(1);
  EXPECT_NEAR(0, (v->getViewport().direction - views[1].direction).length(), 1e-4);
  EXPECT_FLOAT_EQ(zoom, v->getViewport().zoom) << "oriented, not fitted";
}

}  // namespace

namespace {

// A resized volume window sends its camera at once, and the view takes the new size.
TEST_F(rzVolumeViewerGl, AResizedViewerRendersAtItsNewSize) {
  vrCalls = &calls;
  setVolumeViewFactory(&makeLoggingSource);
  rzImageData* d = keep(smallCt());
  ASSERT_NE(nullptr, d);
  rzViewerVR* v = viewer(d);
  frames(scene, 2);
  v->getCamera()->clearChanged();  // nothing else moved the camera
  calls.clear();
  v->setContentSize(ge::Size(kW / 2, kH));
  EXPECT_EQ(std::vector<std::string>({"size", "camera"}), calls);
  float w = 0, h = 0;
  v->getActor()->getView()->getSize(&w, &h);
  EXPECT_EQ(kW / 2, static_cast<int>(w));
  EXPECT_EQ(kH, static_cast<int>(h));
}

}  // namespace
