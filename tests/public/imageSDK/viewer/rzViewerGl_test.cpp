// Render windows, cameras and slice nodes drawn by the engine into a real GL window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeImageByShader.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"
#include "tests/support/TestPaths.h"

namespace {

using rzImageSDK::rzClut;
using rzImageSDK::rzNodeImage;
using rzImageSDK::rzNodeImageByShader;
using rzImageSDK::rzRenderWindowBase;
using rzImageSDK::rzSlice;

const char* const kCtFile = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

// A slice record with its own pixels.
struct OwnedSlice {
  rzSlice slice;
  std::vector<uint16_t> samples;
  OwnedSlice(int columns, int rows, int type, float spacing) {
    slice.columns = columns;
    slice.rows = rows;
    slice.pixelType = type;
    slice.spacingX = slice.spacingY = spacing;
    samples.assign(static_cast<size_t>(columns) * rows, 0);
    slice.pixels = samples.data();
    slice.loaded = true;
  }
  // 4 x 4 unsigned 8-bit pixels of one value, each `spacing` mm, centred on the origin.
  OwnedSlice(uint8_t grey, float spacing) : OwnedSlice(4, 4, rzImageSDK::kPixelUInt8, spacing) {
    bytes.assign(16, grey);
    slice.pixels = bytes.data();
    placeAt(-1.5f * spacing, -1.5f * spacing);
  }
  std::vector<uint8_t> bytes;
  // The first pixel's centre at (x, y) with rows running down the world's y axis.
  void placeAt(float x, float y) {
    slice.matrix = ge::Mat4::IDENTITY;
    slice.matrix.m[12] = x;
    slice.matrix.m[13] = y;
  }
};

class rzViewerGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    zxtest::DrawGlTest::SetUp();
    if (HasFatalFailure()) return;
    ge::FileUtils::getInstance()->addSearchPath(rztest::resourceRoot(), true);
    KyUI::setMainScheduler(director->getScheduler());
    rzNodeImageByShader::TEST_setFrameTimeGuard(false);
  }

  void TearDown() override {
    KyUI::setMainScheduler(nullptr);
    zxtest::DrawGlTest::TearDown();
    KyUI::KyNotificationCenter::destroyInstance();
  }

  // A window placed in the scene, looking at the origin from 1000 mm in front.
  rzRenderWindowBase* addWindow(ge::Scene* scene, float x, float y, float w, float h) {
    rzRenderWindowBase* window = rzRenderWindowBase::create();
    window->setPosition(x, y);
    window->setContentSize(ge::Size(w, h));
    window->setCameraPosition(ge::Vec3(0, 0, -1000));
    window->setCameraLookAt(ge::Vec3(0, 0, 0), ge::Vec3(0, -1, 0));
    scene->addChild(window);
    return window;
  }

  // A grey table at a window (in stored values).
  static rzClut* greyTable(float width, float centre) {
    rzClut* clut = rzClut::create();
    clut->setWindowF(width, centre);
    return clut;
  }

  // A processor node showing the slice through a grey table.
  static rzNodeImage* solidNode(OwnedSlice* s) {
    rzNodeImage* node = rzNodeImage::create();
    node->setClut(greyTable(256, 128));
    node->setSlice(&s->slice);
    return node;
  }

  // The node of one path; the shader node must be available on this GL.
  static rzNodeImage* makeNode(bool shader) {
    if (!shader) return rzNodeImage::create();
    rzNodeImageByShader* node = rzNodeImageByShader::create();
    EXPECT_NE(node, nullptr) << "the shader program does not build";
    if (node) {
      EXPECT_TRUE(node->usesShader());
    }
    return node;
  }

  int grey(int x, int yFromTop) const { return at(x, kH - 1 - yFromTop).r; }
};

TEST_F(rzViewerGl, TwoWindowsDrawTheirOwnNodesInsideTheirScissorBoxes) {
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* a = addWindow(scene, 8, 8, 48, 40);
  rzRenderWindowBase* b = addWindow(scene, 72, 44, 40, 36);
  // Each node covers far more than both windows.
  OwnedSlice sliceA(200, 200.0f), sliceB(90, 200.0f);
  a->addActorNode(solidNode(&sliceA));
  b->addActorNode(solidNode(&sliceB));
  // A node outside any window is drawn by nobody.
  scene->addChild(solidNode(&sliceA));
  showFrame(scene);

  EXPECT_EQ(a->getCamera()->getCameraFlag(), 2);
  EXPECT_EQ(a->getOverlayCamera()->getCameraFlag(), 3);
  EXPECT_EQ(b->getCamera()->getCameraFlag(), 4);
  EXPECT_EQ(b->getOverlayCamera()->getCameraFlag(), 5);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool inA = x >= 8 && x < 56 && y >= 8 && y < 48;
      const bool inB = x >= 72 && x < 112 && y >= 44 && y < 80;
      const int expected = inA ? 200 : inB ? 90 : 0;
      ASSERT_NEAR(at(x, y).r, expected, 1) << "at " << x << "," << y;
    }
  }
}

TEST_F(rzViewerGl, BlankWindowShowsItsPlaneInFrontOfTheContent) {
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  OwnedSlice s(120, 100.0f);
  rzNodeImage* node = solidNode(&s);
  window->addActorNode(node);
  showFrame(scene);
  EXPECT_NEAR(at(64, 48).r, 120, 1);
  window->setScaleBarWhite(true);
  window->setVisible(false);
  EXPECT_TRUE(window->isVisible());
  showFrame(scene);
  EXPECT_EQ(at(64, 48).r, 255);
  EXPECT_EQ(at(1, 1).r, 255);
  window->setVisible(true);
  showFrame(scene);
  EXPECT_NEAR(at(64, 48).r, 120, 1);
}

// Reads an 8-bit binary PGM.
bool readPgm(const std::string& path, int* w, int* h, std::vector<uint8_t>* grey) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> *w >> *h >> maxValue;
  in.get();
  if (magic != "P5" || maxValue != 255 || *w <= 0 || *h <= 0) return false;
  grey->resize(static_cast<size_t>(*w) * *h);
  in.read(reinterpret_cast<char*>(grey->data()), static_cast<std::streamsize>(grey->size()));
  return static_cast<bool>(in);
}

class rzViewerPathsGl : public rzViewerGl, public ::testing::WithParamInterface<bool> {};

TEST_P(rzViewerPathsGl, CtSliceAtWindow400Over40EqualsDcm2pnm) {
  const std::string pgm = zxtest::binaryDir() + "/rzViewerGl_ct.pgm";
  const std::string command = "dcm2pnm +Ww 40 400 +op '" + std::string(kCtFile) + "' '" + pgm + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  int rw = 0, rh = 0;
  std::vector<uint8_t> reference;
  ASSERT_TRUE(readPgm(pgm, &rw, &rh, &reference));
  ASSERT_EQ(rw, 128);
  ASSERT_EQ(rh, 128);

  rzImageSDK::rzDcmReader* reader = rzImageSDK::rzDcmReader::create();  // count 1: ours
  std::unique_ptr<ge::Ref, void (*)(ge::Ref*)> owner(reader, [](ge::Ref* r) { r->release(); });
  reader->setFileName(kCtFile);
  reader->update();
  ASSERT_NE(reader->getOutput(), nullptr);
  rzSlice* slice = reader->getOutput()->getSlice(0);
  ASSERT_TRUE(slice && slice->loaded.load());
  // One texel per point: rows 16 to 111 fill the 96 rows of the window.
  slice->spacingX = slice->spacingY = 1.0f;
  slice->matrix = ge::Mat4::IDENTITY;
  slice->matrix.m[12] = -63.5f;
  slice->matrix.m[13] = -63.5f;
  const float slope = slice->rescaleSlope, intercept = slice->rescaleIntercept;

  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  rzNodeImage* node = makeNode(GetParam());
  ASSERT_NE(node, nullptr);
  node->setClut(greyTable(400 / slope, (40 - intercept) / slope));
  node->setSlice(slice);
  window->addActorNode(node);
  showFrame(scene);
  int worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      worst = std::max(worst, std::abs(grey(x, y) - reference[(y + 16) * 128 + x]));
  EXPECT_LE(worst, 1);
}

TEST_P(rzViewerPathsGl, StepFrom255To256HasNoFalseEdge) {
  // 16 x 12 pixels of 8 mm: each pixel spans 8 x 8 points, so most fragments fall
  // between texel centres.
  OwnedSlice s(16, 12, rzImageSDK::kPixelUInt16, 8.0f);
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 16; ++c) s.samples[r * 16 + c] = c < 8 ? 255 : 256;
  s.placeAt(-60, -44);
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  rzNodeImage* node = makeNode(GetParam());
  ASSERT_NE(node, nullptr);
  node->setClut(greyTable(4, 256));  // 255 -> 191, 256 -> 255 (254 .. 258)
  node->setSlice(&s.slice);
  window->addActorNode(node);
  showFrame(scene);
  const int low = rzClut::windowIndex(255, 4, 256, 0), high = rzClut::windowIndex(256, 4, 256, 0);
  for (int y = 0; y < kH; ++y) {
    int previous = 0;
    for (int x = 0; x < kW; ++x) {
      const int g = grey(x, y);
      ASSERT_GE(g, low - 1) << x << "," << y;
      ASSERT_LE(g, high) << x << "," << y;
      ASSERT_GE(g, previous - 1) << "falls back at " << x << "," << y;
      previous = g;
    }
    EXPECT_NEAR(grey(4, y), low, 1);
    EXPECT_NEAR(grey(kW - 5, y), high, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, rzViewerPathsGl, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Shader") : std::string("Processor");
                         });

TEST_F(rzViewerGl, ShaderWindowChangeKeepsTheValueTexture) {
  OwnedSlice s(8, 8, rzImageSDK::kPixelInt16, 1.0f);
  rzNodeImageByShader* node = rzNodeImageByShader::create();
  ASSERT_NE(node, nullptr);
  rzClut* clut = greyTable(400, 40);
  node->setClut(clut);
  node->setSlice(&s.slice);
  float lo, hi, range;
  node->windowBounds(&lo, &hi, &range);
  EXPECT_EQ(lo, 32608.0f);
  EXPECT_EQ(hi, 33008.0f);
  const unsigned int texture = node->getValueTexture();
  clut->setWindowF(100, 0);
  node->markWindowDirty();
  EXPECT_EQ(node->getValueTexture(), texture);
  // A slice as large as the maximum texture size goes to the processor path for good.
  node->setMaxTextureSize(8);
  node->setSlice(&s.slice);
  EXPECT_FALSE(node->usesShader());
}

TEST_F(rzViewerGl, ShaderFloatSliceOfOneValue) {
  rzSlice slice;
  std::vector<float> values(6, 5.0f);
  slice.columns = 3;
  slice.rows = 2;
  slice.pixelType = rzImageSDK::kPixelFloat;
  slice.pixels = values.data();
  slice.loaded = true;
  rzNodeImageByShader* node = rzNodeImageByShader::create();
  ASSERT_NE(node, nullptr);
  node->setClut(greyTable(2, 5));
  node->setSlice(&slice);
  EXPECT_EQ(node->getValueScale(), 65535.0f);
  EXPECT_EQ(node->getValueOffset(), -5.0f * 65535.0f);
}

TEST_F(rzViewerGl, SpriteNodeReproducesItsMatrixAndResetsOnNewTexture) {
  rzImageSDK::rzNodeSprite* sprite = rzImageSDK::rzNodeSprite::create();
  ASSERT_NE(sprite, nullptr);
  // A rotation of 30 degrees about x, -50 about y and 120 about z with a translation.
  ge::Mat4 rx, ry, rz;
  ge::Mat4::createRotationX(0.5235988f, &rx);
  ge::Mat4::createRotationY(-0.8726646f, &ry);
  ge::Mat4::createRotationZ(2.0943951f, &rz);
  ge::Mat4 m = rz * ry * rx;
  m.m[12] = 10, m.m[13] = -20, m.m[14] = 30;
  sprite->setTransformMatrix(m);
  for (int e = 0; e < 16; ++e) EXPECT_NEAR(sprite->getNodeToParentTransform().m[e], m.m[e], 1e-5);
  ge::Mat4 quarter;
  ge::Mat4::createRotationZ(1.5707963f, &quarter);
  const ge::Vec3 angles = rzImageSDK::rzNodeSprite::eulerAngles(quarter);
  EXPECT_NEAR(angles.x, 0, 1e-4);
  EXPECT_NEAR(angles.y, 0, 1e-4);
  EXPECT_NEAR(angles.z, 90, 1e-4);
  // Anchor takes no part.
  sprite->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
  for (int e = 0; e < 16; ++e) EXPECT_NEAR(sprite->getNodeToParentTransform().m[e], m.m[e], 1e-5);
  sprite->setTexture("imageSDK/black22.png");
  EXPECT_EQ(sprite->getPosition3D(), ge::Vec3(0, 0, 0));
  EXPECT_EQ(sprite->getRotation3D(), ge::Vec3(0, 0, 0));
}

TEST_F(rzViewerGl, CameraMovesApplyToBothCamerasAndCoalesce) {
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  showFrame(scene);
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  int moves = 0;
  centre->addObserver(
      scene, window, [&moves](ge::Ref*, int, KyUI::KyNotificationData*) { ++moves; },
      rzImageSDK::kMsgCameraChanged, nullptr);
  const rzImageSDK::rzViewport start = window->getViewport();
  window->zoomBy(2);
  EXPECT_FLOAT_EQ(window->getCamera()->getZoom(), 0.5f);
  EXPECT_FLOAT_EQ(window->getOverlayCamera()->getZoom(), 0.5f);
  window->flipHorizontal();
  window->flipHorizontal();
  window->flipVertical();
  window->flipVertical();
  const rzImageSDK::rzViewport end = window->getViewport();
  EXPECT_NEAR((end.position - start.position).length(), 0, 1e-3);
  EXPECT_NEAR((end.up - start.up).length(), 0, 1e-5);
  EXPECT_NEAR((window->getOverlayCamera()->getViewport().position - end.position).length(), 0,
              1e-4);
  // Nothing shown: panning by pixels cannot pick and does nothing.
  window->panByPixels(10, 10);
  EXPECT_NEAR((window->getViewport().focus - end.focus).length(), 0, 1e-5);
  showFrame(scene);
  EXPECT_EQ(moves, 1);
  // A perspective view ignores setZoom and halves its distance on zoomBy(2).
  window->getCamera()->setPerspective();
  window->getOverlayCamera()->setPerspective();
  window->setZoom(3);
  EXPECT_FLOAT_EQ(window->getCamera()->getZoom(), 0.5f);
  window->zoomBy(2);
  EXPECT_NEAR(window->getViewport().distance, 500, 1e-2);
  centre->removeObserver(scene);
}

TEST_F(rzViewerGl, OverlayNodesAreChildrenOnlyDuringTheVisit) {
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  OwnedSlice s(77, 100.0f);
  rzNodeImage* node = solidNode(&s);
  node->retain();
  window->addOverlayNode(node);
  showFrame(scene);
  EXPECT_EQ(node->getParent(), nullptr);
  EXPECT_NEAR(at(64, 48).r, 77, 1);
  window->removeOverlayNode(node);
  node->release();
}

// Moving a window that was fitted at the engine window's origin refits its cameras.
TEST_F(rzViewerGl, WindowFittedAtTheOriginRefitsWhenMoved) {
  ge::Scene* scene = makeScene();
  ge::Node* holder = ge::Node::create();
  scene->addChild(holder);
  rzRenderWindowBase* window = rzRenderWindowBase::create();
  window->setContentSize(ge::Size(32, 32));
  window->setCameraPosition(ge::Vec3(0, 0, -1000));
  holder->addChild(window);
  OwnedSlice s(150, 100.0f);
  rzNodeImage* node = solidNode(&s);
  window->addActorNode(node);
  showFrame(scene);
  EXPECT_NEAR(at(10, 10).r, 150, 1);
  holder->setPosition(64, 40);
  showFrame(scene);
  EXPECT_EQ(at(10, 10).r, 0);
  EXPECT_NEAR(at(80, 56).r, 150, 1);
}

}  // namespace
