// Render windows, cameras and slice nodes drawn by the engine into a real GL window.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/base/Base64.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/FrameBuffer.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzDrawNode.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeImageByShader.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/renderer/GLCallLog.h"
#include "tests/support/TempDir.h"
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
    // One frame first, as the program has drawn frames before any slice: the director's
    // seconds per frame starts at 1.0, which the slow-frame guard of the shader path reads.
    rzNodeImageByShader::TEST_resetShaderSwitch();
    if (settleFrameTime) {
      director->mainLoop();
      drainPool();
    }
  }

  void TearDown() override {
    KyUI::setMainScheduler(nullptr);
    zxtest::DrawGlTest::TearDown();
    rzNodeImageByShader::TEST_resetShaderSwitch();
    rzNodeImageByShader::TEST_setGreyShortcut(true);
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

  // The RGB bytes of the grey table, entry i = (i, i, i), and of its inverse, 255 - i.
  static std::vector<unsigned char> greyColours() {
    std::vector<unsigned char> rgb(768);
    for (int i = 0; i < 768; ++i) rgb[i] = static_cast<unsigned char>(i / 3);
    return rgb;
  }
  static std::vector<unsigned char> inverseColours() {
    std::vector<unsigned char> rgb(768);
    for (int i = 0; i < 768; ++i) rgb[i] = static_cast<unsigned char>(255 - i / 3);
    return rgb;
  }

  // A table of inverse colours at a window (in stored values).
  static rzClut* inverseTable(float width, float centre) {
    rzClut* clut = greyTable(width, centre);
    clut->setColors(inverseColours().data());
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

  bool settleFrameTime = true;  // one frame before the test, as the program has drawn some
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

// A slice node's scissor and drawing go with the 3D commands, which the renderer draws
// before the 2D ones of the same pass: a 2D node of the window shows over the slice even
// when it comes first in the window's children; the window's clear, itself a 3D command
// ahead of them, wipes neither.
TEST_F(rzViewerGl, SlicesDrawWithTheThreeDCommandsUnderTheWindowsTwoDNodes) {
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 8, 8, 112, 80);
  rzImageSDK::rzDrawNode* line = rzImageSDK::rzDrawNode::create();
  line->drawLine(ge::Vec3(-100, 0, 0), ge::Vec3(100, 0, 0), ge::Color4F::RED);
  line->setLocalZOrder(-5);
  window->addActorNode(line);
  OwnedSlice s(120, 100.0f);
  window->addActorNode(solidNode(&s));
  showFrame(scene);
  EXPECT_NEAR(at(30, 30).r, 120, 1);
  EXPECT_NEAR(at(30, 30).g, 120, 1);
  const Pixel onLine = at(30, 48);
  EXPECT_EQ(onLine.r, 255);
  EXPECT_EQ(onLine.g, 0) << "the line under the slice";
  EXPECT_EQ(at(4, 48).r, 0) << "the line outside the window";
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

// The boxes around an inner rectangle cover the clear box less the inner one, each pixel
// once, checked pixel by pixel on the box's grid.
TEST(rzRenderWindowClear, BoxesAroundTheInnerRectangleCoverTheRestOnce) {
  const int box[4] = {10, 20, 30, 16};  // x 10 .. 40, y 20 .. 36
  const struct {
    const char* name;
    int inner[4];
    int count;
  } cases[] = {
      {"inside", {15, 24, 30, 30}, 4},
      {"over every edge", {0, 0, 100, 100}, 0},
      {"past the right edge", {20, 22, 60, 30}, 3},
      {"past the bottom and left", {-5, 5, 20, 30}, 2},
      {"a column through the box", {20, 0, 25, 100}, 2},
      {"outside", {50, 20, 60, 30}, -1},
      {"empty", {20, 25, 20, 30}, -1},
      {"turned over", {30, 30, 20, 25}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int out[4][4];
    const int n = rzRenderWindowBase::boxesAround(box, c.inner, out);
    ASSERT_EQ(c.count, n);
    if (n < 0) continue;
    for (int y = box[1]; y < box[1] + box[3]; ++y)
      for (int x = box[0]; x < box[0] + box[2]; ++x) {
        int covered = 0;
        for (int i = 0; i < n; ++i)
          covered += x >= out[i][0] && x < out[i][0] + out[i][2] && y >= out[i][1] &&
                     y < out[i][1] + out[i][3];
        const bool inner = x >= c.inner[0] && x < c.inner[2] && y >= c.inner[1] && y < c.inner[3];
        ASSERT_EQ(inner ? 0 : 1, covered) << x << "," << y;
      }
    for (int i = 0; i < n; ++i) {
      EXPECT_GT(out[i][2], 0);
      EXPECT_GT(out[i][3], 0);
    }
  }
}

// The window's clear leaves out the inside of an opaque slice drawn over it, as the slice
// writes every pixel there. The frame is cleared red: red inside the window would be a
// pixel neither the clear nor the slice wrote. Window at (8, 8), 112 x 80 points, 1 mm a
// point; the slice is 4 x 4 pixels of 10 mm unless a case says otherwise.
TEST_P(rzViewerPathsGl, AnOpaqueSliceLeavesItsInsideOutOfTheWindowsClear) {
  director->setClearColor(ge::Color4F(1, 0, 0, 1));
  enum Shape { kRect, kAny };
  const struct {
    const char* name;
    float spacing, shiftX, turn;
    bool blended;
    Shape shape;
    int extraClears;  // the window's clears a pass beyond those of a slice that covers it all
  } cases[] = {
      {"covers the window", 40.0f, 0, 0, false, kRect, 0},
      {"inside, centred", 10.0f, 0, 0, false, kRect, 4},
      {"out past the right edge", 10.0f, 50, 0, false, kRect, 3},
      {"turned a little", 10.0f, 0, 0.3f, false, kAny, 1},
      {"blended", 10.0f, 0, 0, true, kAny, 1},
  };
  std::vector<int> counts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ge::Scene* scene = makeScene();
    rzRenderWindowBase* window = addWindow(scene, 8, 8, 112, 80);
    OwnedSlice s(120, c.spacing);
    s.placeAt(-1.5f * c.spacing + c.shiftX, -1.5f * c.spacing);
    if (c.turn != 0) {
      ge::Mat4 turn;
      ge::Mat4::createRotationZ(c.turn, &turn);
      s.slice.matrix = turn * s.slice.matrix;
    }
    rzNodeImage* node = makeNode(GetParam());
    ASSERT_NE(node, nullptr);
    node->setUseAlpha(c.blended);
    node->setClut(greyTable(256, 128));
    node->setSlice(&s.slice);
    window->addActorNode(node);
    showFrame(scene);  // the first frame places the cameras
    int clears = 0;
    {
      zxtest::ScopedGLCallLog log;
      showFrame(scene);
      clears = log.count("glClear(");
    }
    counts.push_back(clears);
    // The slice's box in window pixels, from its centre at the window's centre.
    const float half = 2.0f * c.spacing;
    const float sx0 = 64 + c.shiftX - half, sx1 = 64 + c.shiftX + half;
    const float sy0 = 48 - half, sy1 = 48 + half;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const Pixel p = at(x, y);
        const bool inWindow = x >= 8 && x < 120 && y >= 8 && y < 88;
        if (!inWindow) {
          ASSERT_TRUE(p.r == 255 && p.g == 0) << "the frame's red at " << x << "," << y;
          continue;
        }
        ASSERT_EQ(p.r, p.g) << "no red in the window at " << x << "," << y;
        if (c.shape != kRect) continue;
        const bool inside = x >= sx0 + 1 && x + 1 < sx1 - 1 && y >= sy0 + 1 && y + 1 < sy1 - 1;
        const bool outside = x + 1 < sx0 || x >= sx1 + 1 || y + 1 < sy0 || y >= sy1 + 1;
        if (inside) {
          ASSERT_NEAR(p.r, 120, 1) << "the slice at " << x << "," << y;
        } else if (outside) {
          ASSERT_EQ(p.r, 0) << "the window's black at " << x << "," << y;
        } else {
          ASSERT_TRUE(p.r == 0 || std::abs(p.r - 120) <= 1) << x << "," << y;
        }
      }
  }
  // A whole clear in each of the window's passes of the frame, against none for the slice
  // that covers it and a clear for each box around the others.
  const int base = counts[0], whole = counts[4] - base;
  ASSERT_GT(whole, 0);
  for (size_t i = 0; i < counts.size(); ++i)
    EXPECT_EQ(base + whole * cases[i].extraClears, counts[i]) << cases[i].name;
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

// An overlay node leaves the window after each visit without a cleanup, which would take
// its children from it: the slice inside it is still drawn in the frames after the first.
TEST_F(rzViewerGl, OverlayNodesAreChildrenOnlyDuringTheVisit) {
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  OwnedSlice s(77, 100.0f);
  ge::Node* holder = ge::Node::create();
  holder->retain();
  rzNodeImage* node = solidNode(&s);
  holder->addChild(node);
  window->addOverlayNode(holder);
  for (int frame = 0; frame < 3; ++frame) {
    showFrame(scene);
    EXPECT_EQ(holder->getParent(), nullptr);
    EXPECT_EQ(node->getParent(), holder);
    EXPECT_NEAR(at(64, 48).r, 77, 1) << "frame " << frame;
  }
  window->removeOverlayNode(holder);
  holder->release();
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

// The sprites' scissor commands run ahead of the layout's own, which brings a moved
// window's rectangle to its children only when it runs: a window blanked by its plane and
// moved is blank at its new place, and nowhere else, from the first frame after the move.
TEST_F(rzViewerGl, MovedBlankWindowIsBlankAtItsNewPlaceInTheNextFrame) {
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 4, 4, 32, 32);
  OwnedSlice s(150, 100.0f);
  window->addActorNode(solidNode(&s));
  window->setScaleBarWhite(true);
  window->setVisible(false);
  showFrame(scene);
  ASSERT_EQ(at(20, 20).r, 255);
  window->setPosition(64, 40);
  pixels.clear();
  director->mainLoop();
  drainPool();
  ASSERT_FALSE(pixels.empty());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool inside = x >= 64 && x < 96 && y >= 40 && y < 72;
      ASSERT_EQ(at(x, y).r, inside ? 255 : 0) << x << "," << y;
    }
}

// The shader node's program files: read through the search paths, text-decoded, built.
TEST_F(rzViewerGl, ShaderProgramsComeFromTheirEncodedFiles) {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::vector<std::string> saved = files->getSearchPaths();
  const std::string vertex = files->getStringFromFile("imageSDK/i.v");
  ASSERT_FALSE(vertex.empty());
  const std::string vertexText = ge::textDecodeToString(vertex);
  ASSERT_NE(vertexText.find("GE_PMatrix"), std::string::npos) << "stored encoded, decodes to GLSL";
  EXPECT_EQ(vertex.find("GE_PMatrix"), std::string::npos);
  const std::string fragmentText = ge::textDecodeToString(files->getStringFromFile("imageSDK/id.f"));
  struct Case {
    const char* what;
    std::string vertex, fragment;  // file contents; no file when empty
  };
  const Case cases[] = {
      {"no fragment file", vertex, ""},
      {"no vertex file", "", ge::textEncodeToString(fragmentText)},
      {"fragment not in the text encoding", vertex, "!!!! ????"},
      {"fragment that does not compile", vertex, ge::textEncodeToString("void main() { oops }")},
      {"plain, unencoded fragment", vertex, fragmentText},
  };
  for (const Case& c : cases) {
    zxtest::TempDir root;
    if (!c.vertex.empty()) {
      ASSERT_TRUE(zxtest::writeFile(root.file("imageSDK/i.v"), c.vertex));
    }
    if (!c.fragment.empty()) {
      ASSERT_TRUE(zxtest::writeFile(root.file("imageSDK/id.f"), c.fragment));
    }
    files->setSearchPaths({root.path() + "/"});
    ge::GLProgramCache::destroyInstance();  // nothing built before this case
    EXPECT_FALSE(rzNodeImageByShader::canCompileProgram()) << c.what;
    EXPECT_EQ(rzNodeImageByShader::create(), nullptr) << c.what;
  }
  files->setSearchPaths(saved);
  ge::GLProgramCache::destroyInstance();
  EXPECT_TRUE(rzNodeImageByShader::canCompileProgram());
  // Phones and tablets build their own fragment program, and its grey build to draw the grey
  // table.
  OwnedSlice s(120, 100.0f);
  ge::GLProgram* drawnBy = nullptr;
  KyUI::TEST_setDeviceKind(1);
  rzNodeImageByShader* tablet = rzNodeImageByShader::create();
  if (tablet) {
    tablet->setClut(greyTable(256, 128));
    tablet->setSlice(&s.slice);
    ge::Scene* scene = makeScene();
    addWindow(scene, 0, 0, kW, kH)->addActorNode(tablet);
    showFrame(scene);
    drawnBy = tablet->getGLProgramState()->getGLProgram();
  }
  KyUI::TEST_setDeviceKind(0);
  ASSERT_NE(tablet, nullptr);
  EXPECT_TRUE(tablet->usesShader());
  ge::GLProgramCache* cache = ge::GLProgramCache::getInstance();
  EXPECT_NE(cache->getGLProgram("rzImageSDK:imageSDK/im.f"), nullptr);
  EXPECT_EQ(drawnBy, cache->getGLProgram("rzImageSDK:imageSDK/im.f:grey"));
  EXPECT_NE(drawnBy, nullptr);
  EXPECT_NEAR(at(64, 48).r, 120, 1);
}

// The window reaches the program as uniforms in texture values, per pixel type. The grey
// table is drawn by the grey builds, any other table by the table builds.
TEST_F(rzViewerGl, ShaderUniformsCarryTheWindowRampAndTextureSize) {
  struct Case {
    int type;
    float width, centre;
    int ramp;
    float lo, hi;  // expected, in texture values
    int pt;
    enum { kGrey, kInverse, kGreyButLastBlue } colours = kGrey;
  };
  // The float slice holds 0 .. 10: scale 6553.5, offset 0.
  const Case cases[] = {
      {rzImageSDK::kPixelUInt8, 100, 50, rzImageSDK::kRampLinear, 0, 100, 1},
      {rzImageSDK::kPixelInt16, 400, 40, rzImageSDK::kRampLog10, 32608, 33008, 1},
      {rzImageSDK::kPixelUInt16, 200, 1000, rzImageSDK::kRampInverseLog10, 900, 1100, 1},
      {rzImageSDK::kPixelFloat, 4, 5, rzImageSDK::kRampLinear, 3 * 6553.5f, 7 * 6553.5f, 1},
      {rzImageSDK::kPixelRGB, 256, 128, rzImageSDK::kRampLinear, 0, 256, 2},
      {rzImageSDK::kPixelUInt8, 100, 50, rzImageSDK::kRampLinear, 0, 100, 1, Case::kInverse},
      {rzImageSDK::kPixelUInt16, 200, 1000, rzImageSDK::kRampInverseLog10, 900, 1100, 1,
       Case::kInverse},
      {rzImageSDK::kPixelRGB, 256, 128, rzImageSDK::kRampLinear, 0, 256, 2, Case::kInverse},
      {rzImageSDK::kPixelInt16, 400, 40, rzImageSDK::kRampLog10, 32608, 33008, 1,
       Case::kGreyButLastBlue},
      // A width of 0 leaves no division by zero in the program.
      {rzImageSDK::kPixelUInt8, 0, 50, rzImageSDK::kRampLinear, 50, 50, 1},
      // A negative width keeps its sign: the ramp runs the other way.
      {rzImageSDK::kPixelUInt8, -100, 50, rzImageSDK::kRampLinear, 100, 0, 1},
      {rzImageSDK::kPixelInt16, -400, 40, rzImageSDK::kRampLog10, 33008, 32608, 1},
      {rzImageSDK::kPixelFloat, -4, 5, rzImageSDK::kRampLinear, 7 * 6553.5f, 3 * 6553.5f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " colours " + std::to_string(c.colours));
    ge::Scene* scene = makeScene();
    rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
    rzSlice slice;
    std::vector<uint8_t> bytes(5 * 3 * 4, 0);
    std::vector<float> values(15);
    for (int i = 0; i < 15; ++i) values[i] = i * 10.0f / 14;
    slice.columns = 5, slice.rows = 3;
    slice.pixelType = c.type;
    slice.pixels = c.type == rzImageSDK::kPixelFloat ? static_cast<void*>(values.data()) : bytes.data();
    slice.loaded = true;
    rzNodeImageByShader* node = rzNodeImageByShader::create();
    ASSERT_NE(node, nullptr);
    rzClut* clut = greyTable(c.width, c.centre);
    std::vector<unsigned char> rgb = c.colours == Case::kInverse ? inverseColours() : greyColours();
    if (c.colours == Case::kGreyButLastBlue) rgb[767] = 254;
    clut->setColors(rgb.data());
    clut->setRampMode(c.ramp);
    node->setClut(clut);
    node->setSlice(&slice);
    window->addActorNode(node);
    showFrame(scene);
    ASSERT_TRUE(node->usesShader());
    // Each build of the program holds the uniforms it uses: the linear one the bounds and
    // factor, the log10 one (both log ramps) the bounds, the log factor and the ramp; colour
    // slices none of the window.
    const bool log = c.ramp != rzImageSDK::kRampLinear;
    const bool colour = c.pt == 2;
    ge::GLProgram* used = node->getGLProgramState()->getGLProgram();
    const std::string key = std::string("rzImageSDK:imageSDK/id.f") +
                            (colour ? ":colour" : log ? ":log" : "") +
                            (colour || c.colours != Case::kGrey ? "" : ":grey");
    EXPECT_EQ(used, ge::GLProgramCache::getInstance()->getGLProgram(key)) << key;
    // Only the grey table of a grey-value slice goes without the colour texture.
    EXPECT_EQ(node->isColorTextureDirty(), !colour && c.colours == Case::kGrey);
    const GLuint program = used->getProgram();
    auto location = [program](const char* name) { return glGetUniformLocation(program, name); };
    auto f = [&](const char* name) {
      float v = -1;
      if (location(name) >= 0) glGetUniformfv(program, location(name), &v);
      return v;
    };
    auto i = [&](const char* name) {
      int v = -1;
      if (location(name) >= 0) glGetUniformiv(program, location(name), &v);
      return v;
    };
    // The values travel as 16-bit luminance (RGB bytes for colour slices) of the slice's
    // size, filtered linearly by the texture unit.
    ge::GL::bindTexture2D(node->getValueTexture());
    GLint width = 0, height = 0, format = 0, bits = 0, filter = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, colour ? GL_TEXTURE_RED_SIZE : GL_TEXTURE_LUMINANCE_SIZE, &bits);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 3);
    if (colour)
      EXPECT_TRUE(format == GL_RGB8 || format == GL_RGB) << format;  // eight bits a channel, below
    else
      EXPECT_EQ(format, GL_LUMINANCE16);
    EXPECT_EQ(bits, colour ? 8 : 16);
    EXPECT_EQ(filter, GL_LINEAR);
    if (colour) {
      EXPECT_LT(location("u_wwMin"), 0);
    } else if (log) {
      EXPECT_NEAR(f("u_wwMin"), c.lo, 1e-2);
      EXPECT_NEAR(f("u_wwMax"), c.hi, 1e-2);
      EXPECT_NEAR(f("u_wwLogRatio"), 9 / (c.hi - c.lo), 1e-6);
      EXPECT_EQ(i("u_opacity"), c.ramp);
    } else if (c.width == 0) {
      EXPECT_NEAR(f("u_wwMin"), c.lo, 1e-2);
      EXPECT_TRUE(std::isfinite(f("u_wwLinear"))) << f("u_wwLinear");
    } else {
      EXPECT_NEAR(f("u_wwMin"), c.lo, 1e-2);
      EXPECT_NEAR(f("u_wwLinear"), 255 / (c.hi - c.lo), 1e-6);
    }
    float lo = 0, hi = 0, range = 0;
    node->windowBounds(&lo, &hi, &range);
    EXPECT_NEAR(lo, c.lo, 1e-2);
    EXPECT_NEAR(hi, c.hi, 1e-2);
    EXPECT_NEAR(range, c.hi - c.lo, 1e-2);
    EXPECT_NE(range, 0.0f);
    window->removeFromParent();
  }
}

// Orbits and roll by a known angle, against the camera record they start from: the
// vertical orbit moves the eye towards up, the horizontal one towards -right, the roll turns
// up towards -right; the focus and distance stay.
TEST_F(rzViewerGl, OrbitsTurnTheCameraAboutItsAxesThroughTheFocus) {
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  const ge::Vec3 focus(10, 20, 30);
  window->setCameraPosition(focus + ge::Vec3(30, -40, -120));
  window->setCameraLookAt(focus, ge::Vec3(0, -1, 0));
  const float a = 0.3f;
  const struct {
    const char* move;
    void (rzRenderWindowBase::*turn)(float);
  } moves[] = {{"vertical", &rzRenderWindowBase::orbitVertical},
               {"horizontal", &rzRenderWindowBase::orbitHorizontal},
               {"roll", &rzRenderWindowBase::roll}};
  for (const auto& m : moves) {
    SCOPED_TRACE(m.move);
    const rzImageSDK::rzViewport v = window->getViewport();
    (window->*m.turn)(a);
    const rzImageSDK::rzViewport after = window->getViewport();
    ge::Vec3 position = v.position, up = v.up;
    if (m.turn == &rzRenderWindowBase::orbitVertical)
      position = v.focus - (v.direction * std::cos(a) + v.up * std::sin(a)) * v.distance;
    else if (m.turn == &rzRenderWindowBase::orbitHorizontal)
      position = v.focus - (v.direction * std::cos(a) - v.right * std::sin(a)) * v.distance;
    else
      up = v.up * std::cos(a) - v.right * std::sin(a);
    EXPECT_LT(after.position.distance(position), 1e-3f);
    EXPECT_LT(after.focus.distance(v.focus), 1e-3f);
    EXPECT_NEAR(after.distance, v.distance, 1e-3f);
    if (m.turn == &rzRenderWindowBase::roll) EXPECT_LT(after.up.distance(up), 1e-4f);
  }
  window->removeFromParent();
}

// Each ramp through both paths, against the window formula at texel centres.
class rzViewerRampsGl : public rzViewerGl, public ::testing::WithParamInterface<bool> {};

TEST_P(rzViewerRampsGl, RampsMapLikeTheWindowFormula) {
  // One texel per point over the whole window, values rising from 1000 to 4108.
  OwnedSlice s(kW, kH, rzImageSDK::kPixelUInt16, 1.0f);
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) s.samples[r * kW + c] = static_cast<uint16_t>(1000 + 14 * (c + r));
  s.placeAt(-(kW - 1) / 2.0f, -(kH - 1) / 2.0f);
  for (int ramp : {rzImageSDK::kRampLinear, rzImageSDK::kRampLog10, rzImageSDK::kRampInverseLog10}) {
    ge::Scene* scene = makeScene();
    rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
    rzNodeImage* node = makeNode(GetParam());
    ASSERT_NE(node, nullptr);
    rzClut* clut = greyTable(3200, 2600);
    clut->setRampMode(ramp);
    node->setClut(clut);
    node->setSlice(&s.slice);
    window->addActorNode(node);
    showFrame(scene);
    int worst = 0;
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) {
        const int expected = rzClut::windowIndex(s.samples[r * kW + c], 3200, 2600, ramp);
        worst = std::max(worst, std::abs(grey(c, r) - expected));
      }
    EXPECT_LE(worst, 1) << "ramp " << ramp;
  }
}

// Colour slices show their bytes on both paths.
TEST_P(rzViewerRampsGl, ColourSlicesShowTheirBytes) {
  rzSlice slice;
  // Neighbours differ by at most 60 per channel: a fragment beside a texel centre mixes in
  // a 64th of its neighbour.
  std::vector<uint8_t> rgb;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      rgb.insert(rgb.end(), {static_cast<uint8_t>(20 + 50 * c), static_cast<uint8_t>(30 + 60 * r),
                             static_cast<uint8_t>(200 - 40 * c)});
  slice.columns = 4, slice.rows = 3;
  slice.pixelType = rzImageSDK::kPixelRGB;
  slice.spacingX = slice.spacingY = 32.0f;
  slice.pixels = rgb.data();
  slice.loaded = true;
  slice.matrix.m[12] = -48, slice.matrix.m[13] = -32;
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  rzNodeImage* node = makeNode(GetParam());
  ASSERT_NE(node, nullptr);
  node->setClut(greyTable(256, 128));
  node->setSlice(&slice);
  window->addActorNode(node);
  showFrame(scene);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      const Pixel p = at(32 * c + 16, kH - 1 - (32 * r + 16));
      const uint8_t* e = &rgb[(r * 4 + c) * 3];
      EXPECT_NEAR(p.r, e[0], 1) << c << "," << r;
      EXPECT_NEAR(p.g, e[1], 1) << c << "," << r;
      EXPECT_NEAR(p.b, e[2], 1) << c << "," << r;
    }
}

// A negative window width reverses the ramp on both paths (float slices, whose window
// each path applies itself): with lo = C - W/2 and hi = C + W/2, the linear index is
// (v - lo) / W x 255, falling as v rises; the log ramps give 255 at or above hi and 0 below,
// nothing lying between a lower end above the upper one.
TEST_P(rzViewerRampsGl, NegativeWidthReversesTheRamp) {
  rzSlice slice;
  std::vector<float> values(static_cast<size_t>(kW) * kH);
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) values[r * kW + c] = 1000.0f + 14.0f * (c + r);
  slice.columns = kW, slice.rows = kH;
  slice.pixelType = rzImageSDK::kPixelFloat;
  slice.spacingX = slice.spacingY = 1.0f;
  slice.pixels = values.data();
  slice.loaded = true;
  slice.matrix.m[12] = -(kW - 1) / 2.0f, slice.matrix.m[13] = -(kH - 1) / 2.0f;
  const float width = -3200, centre = 2600;
  const float lo = centre - width / 2, hi = centre + width / 2;  // 4200 and 1000
  auto expected = [&](float v, int ramp) {
    if (ramp == rzImageSDK::kRampLinear)
      return std::max(0, std::min(255, static_cast<int>(std::floor((v - lo) / width * 255))));
    return v >= hi ? 255 : 0;
  };
  for (int ramp :
       {rzImageSDK::kRampLinear, rzImageSDK::kRampLog10, rzImageSDK::kRampInverseLog10}) {
    SCOPED_TRACE(ramp);
    ge::Scene* scene = makeScene();
    rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
    rzNodeImage* node = makeNode(GetParam());
    ASSERT_NE(node, nullptr);
    rzClut* clut = greyTable(width, centre);
    clut->setRampMode(ramp);
    node->setClut(clut);
    node->setSlice(&slice);
    window->addActorNode(node);
    showFrame(scene);
    int worst = 0;
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c)
        worst = std::max(worst, std::abs(grey(c, r) - expected(values[r * kW + c], ramp)));
    EXPECT_LE(worst, 1);
    // Linear: 255 at the lowest value (1000), 7 at the highest (4108).
    if (ramp == rzImageSDK::kRampLinear) {
      EXPECT_NEAR(grey(0, 0), 255, 1);
      EXPECT_NEAR(grey(kW - 1, kH - 1), 7, 1);
    }
  }
}

// A texture pixel is magnified with the nearest texel once it covers 32 window pixels or
// more each way, linearly below: columns of 40 and 200 grey, sampled a quarter of a texel
// before the edge between two of them (at the window's centre).
TEST_P(rzViewerRampsGl, NearestMagnificationFromThirtyTwoWindowPixelsATexel) {
  const struct {
    float spacing;  // window pixels a texel: 1 mm a point, one point a pixel
    GLint filter;
    int grey;
  } cases[] = {{31.0f, GL_LINEAR, 80}, {32.0f, GL_NEAREST, 40}, {48.0f, GL_NEAREST, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spacing);
    OwnedSlice s(40, c.spacing);
    for (int i = 0; i < 16; ++i) s.bytes[i] = i % 2 ? 200 : 40;
    s.placeAt(-2.5f * c.spacing, -1.5f * c.spacing);  // an edge at x = 0
    ge::Scene* scene = makeScene();
    rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
    rzNodeImage* node = makeNode(GetParam());
    ASSERT_NE(node, nullptr);
    node->setClut(greyTable(256, 128));
    node->setSlice(&s.slice);
    window->addActorNode(node);
    showFrame(scene);
    ge::GL::bindTexture2D(node->getTexture()->getName());
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, c.filter);
    const int x = static_cast<int>(kW / 2 - c.spacing / 4);
    EXPECT_NEAR(at(x, kH / 2).r, c.grey, 3);
    window->removeFromParent();
  }
}

// The texel's cover is measured in the window's pixels, not in the viewport of the pass:
// a scene camera drawing into a frame buffer four times the window's size leaves a texel
// of 16 window pixels linear.
TEST_P(rzViewerRampsGl, MagnificationIsMeasuredInTheWindowNotTheFrameBuffer) {
  OwnedSlice s(40, 16.0f);
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  rzNodeImage* node = makeNode(GetParam());
  ASSERT_NE(node, nullptr);
  node->setClut(greyTable(256, 128));
  node->setSlice(&s.slice);
  window->addActorNode(node);
  ge::experimental::FrameBuffer* fbo = ge::experimental::FrameBuffer::create(3, 4 * kW, 4 * kH);
  ASSERT_NE(fbo, nullptr);
  fbo->attachRenderTarget(ge::experimental::RenderTarget::create(4 * kW, 4 * kH));
  window->getCamera()->setFrameBufferObject(fbo);
  showFrame(scene);
  ge::GL::bindTexture2D(node->getTexture()->getName());
  GLint filter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  EXPECT_EQ(filter, GL_LINEAR);
  window->getCamera()->setFrameBufferObject(nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, rzViewerRampsGl, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Shader") : std::string("Processor");
                         });

// The bracketing commands: blending on and off around a node that uses alpha, the colour
// texture bound to unit 1 only while the node draws a table that needs it, uploaded only
// when dirty. The grey table binds and uploads nothing. Tables change in place (setColors,
// then markColorsDirty): grey to inverse and back.
TEST_F(rzViewerGl, ShaderBlendsWithAlphaAndBindsItsColoursOnlyWhileDrawing) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "blended" : "opaque");
    ge::Scene* scene = makeScene();
    rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
    OwnedSlice s(4, 4, rzImageSDK::kPixelUInt8, 100.0f);
    s.bytes.assign(16, 200);
    s.slice.pixels = s.bytes.data();
    s.placeAt(-150, -150);
    rzNodeImageByShader* node = rzNodeImageByShader::create();
    ASSERT_NE(node, nullptr);
    node->setUseAlpha(alpha);
    node->setOpacity(128);
    node->setClut(greyTable(256, 128));
    node->setSlice(&s.slice);
    EXPECT_TRUE(node->isColorTextureDirty());
    window->addActorNode(node);
    const std::string bindColours =
        "glBindTexture(0x0DE1," + std::to_string(node->getColorTexture()) + ")";
    auto colourTextureWidth = [node] {
      ge::GL::bindTexture2D(node->getColorTexture());
      GLint width = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
      ge::GL::bindTexture2D(0);
      return width;
    };
    {
      zxtest::ScopedGLCallLog log;
      showFrame(scene);
      EXPECT_EQ(log.count(bindColours), 0);
      EXPECT_EQ(log.count("glActiveTexture(0x84C1)"), 0) << "unit 1 untouched";
    }
    // Over the black background: half of 200 when blended, 200 as it is otherwise.
    EXPECT_NEAR(at(64, 48).r, alpha ? 100 : 200, 2);
    EXPECT_EQ(colourTextureWidth(), 0) << "nothing uploaded";
    EXPECT_TRUE(node->isColorTextureDirty());

    // New colours reach the picture the next frame, without a new value texture.
    const unsigned int values = node->getValueTexture();
    node->getClut()->setColors(inverseColours().data());
    node->markColorsDirty();
    ge::GLProgram* table = nullptr;
    {
      zxtest::ScopedGLCallLog log;
      showFrame(scene);
      table = node->getGLProgramState()->getGLProgram();
      // Unit 1 gets the colours, then the table build draws, then unit 1 is emptied.
      const std::vector<std::string>& calls = log.calls();
      const size_t none = calls.size();
      // The first call at or after `from` (followed by `next` when given); none if absent.
      auto find = [&](size_t from, const std::string& call, const std::string& next) {
        for (size_t i = from; i < none; ++i)
          if (calls[i] == call && (next.empty() || (i + 1 < none && calls[i + 1] == next)))
            return i;
        return none;
      };
      const size_t bound = find(0, "glActiveTexture(0x84C1)", bindColours);
      const size_t used =
          find(bound, "glUseProgram(" + std::to_string(table->getProgram()) + ")", "");
      const size_t unbound = find(used, "glActiveTexture(0x84C1)", "glBindTexture(0x0DE1,0)");
      EXPECT_NE(bound, none) << "colours bound to unit 1";
      EXPECT_NE(used, none) << "the table build used after the bind";
      EXPECT_NE(unbound, none) << "unit 1 emptied after the draw";
    }
    EXPECT_EQ(table, ge::GLProgramCache::getInstance()->getGLProgram("rzImageSDK:imageSDK/id.f"));
    EXPECT_FALSE(node->isColorTextureDirty());
    EXPECT_EQ(colourTextureWidth(), 256);
    EXPECT_EQ(node->getValueTexture(), values);
    EXPECT_NEAR(at(64, 48).r, alpha ? 27 : 55, 2);
    EXPECT_EQ(ge::GL::TEST_boundTexture(1), 0u);
    EXPECT_EQ(ge::GL::TEST_activeTexture(), static_cast<unsigned>(GL_TEXTURE0));

    // The four command functions on their own.
    node->bindColorTexture();
    EXPECT_EQ(ge::GL::TEST_boundTexture(1), node->getColorTexture());
    EXPECT_EQ(ge::GL::TEST_activeTexture(), static_cast<unsigned>(GL_TEXTURE0));
    node->unbindColorTexture();
    EXPECT_EQ(ge::GL::TEST_boundTexture(1), 0u);
    node->enableBlend();
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint source = 0, destination = 0;
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &source);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &destination);
    EXPECT_EQ(source, GL_SRC_ALPHA);
    EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
    node->disableBlend();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    // Back to grey in place: the grey build again, without the colour texture.
    node->getClut()->setColors(greyColours().data());
    node->markColorsDirty();
    {
      zxtest::ScopedGLCallLog log;
      showFrame(scene);
      EXPECT_EQ(log.count(bindColours), 0);
      EXPECT_EQ(log.count("glActiveTexture(0x84C1)"), 0);
    }
    EXPECT_EQ(node->getGLProgramState()->getGLProgram(),
              ge::GLProgramCache::getInstance()->getGLProgram("rzImageSDK:imageSDK/id.f:grey"));
    EXPECT_NEAR(at(64, 48).r, alpha ? 100 : 200, 2);
  }
}

// The processor node as the shader node: opaque without alpha whatever its opacity, blended
// once it takes alpha (a node that becomes a layer over another keeps its texture).
TEST_F(rzViewerGl, ProcessorNodeBlendsOnlyWithAlpha) {
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  OwnedSlice s(4, 4, rzImageSDK::kPixelUInt8, 100.0f);
  s.bytes.assign(16, 200);
  s.slice.pixels = s.bytes.data();
  s.placeAt(-150, -150);
  rzImageSDK::rzNodeImage* node = rzImageSDK::rzNodeImage::create();
  ASSERT_NE(node, nullptr);
  ASSERT_FALSE(node->usesShader());
  node->setOpacity(128);
  node->setClut(greyTable(256, 128));
  node->setSlice(&s.slice);
  window->addActorNode(node);
  showFrame(scene);
  EXPECT_NEAR(at(64, 48).r, 200, 2) << "opaque";
  node->setUseAlpha(true);
  node->setSlice(&s.slice);
  showFrame(scene);
  // The grey table's alpha is its index (200), times the opacity: 200 x 0.39 over black.
  EXPECT_NEAR(at(64, 48).r, 200 * 200 / 255 * 128 / 255, 3) << "blended";
}

// A node drawn by the scene's own camera is culled like an engine sprite: outside the
// visible area nothing of it runs, so its colours (an inverse table's, which need the
// colour texture) are never uploaded.
TEST_F(rzViewerGl, ShaderNodeOutsideTheDefaultCameraViewIsCulled) {
  ge::Scene* scene = makeScene();
  rzNodeImageByShader* nodes[2] = {rzNodeImageByShader::create(), rzNodeImageByShader::create()};
  OwnedSlice s(4, 4, rzImageSDK::kPixelUInt8, 1.0f);
  s.bytes.assign(16, 180);
  s.slice.pixels = s.bytes.data();
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(nodes[i], nullptr);
    nodes[i]->setClut(inverseTable(256, 128));
    nodes[i]->setSlice(&s.slice);
    nodes[i]->addCameraMask(1);  // the scene's default camera draws it
    scene->addChild(nodes[i]);
  }
  nodes[0]->setScale(20);
  nodes[0]->setPosition3D(ge::Vec3(10, 10, 0));
  nodes[1]->setPosition3D(ge::Vec3(5000, 5000, 0));
  showFrame(scene);
  EXPECT_NEAR(at(30, 30).r, 255 - 180, 1);
  EXPECT_FALSE(nodes[0]->isColorTextureDirty());
  EXPECT_TRUE(nodes[1]->isColorTextureDirty()) << "drawn although outside the view";
  nodes[1]->setPosition3D(ge::Vec3(100, 10, 0));
  nodes[1]->setScale(20);
  showFrame(scene);
  EXPECT_FALSE(nodes[1]->isColorTextureDirty());
  EXPECT_NEAR(at(110, 30).r, 255 - 180, 1);
}

// The grey table's builds give the pixels of the table builds drawing the same grey table,
// every one, for each ramp, opaque and blended. The values cross both ends of the window,
// 3.3 points a texel, so that most fragments fall between texel centres.
TEST_F(rzViewerGl, GreyBuildsDrawTheTableBuildsPixels) {
  const int columns = 40, rows = 30;
  const float spacing = 3.3f;
  OwnedSlice s(columns, rows, rzImageSDK::kPixelUInt16, spacing);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      s.samples[r * columns + c] = static_cast<uint16_t>(600 + 53 * c + 31 * r);  // 600 .. 3566
  s.placeAt(-(columns - 1) * spacing / 2, -(rows - 1) * spacing / 2);  // over the whole window
  ge::GLProgramCache* cache = ge::GLProgramCache::getInstance();
  for (int ramp : {rzImageSDK::kRampLinear, rzImageSDK::kRampLog10, rzImageSDK::kRampInverseLog10})
    for (bool alpha : {false, true}) {
      SCOPED_TRACE("ramp " + std::to_string(ramp) + (alpha ? ", blended" : ", opaque"));
      ge::Scene* scene = makeScene();
      rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
      rzNodeImageByShader* node = rzNodeImageByShader::create();
      ASSERT_NE(node, nullptr);
      node->setUseAlpha(alpha);
      node->setOpacity(alpha ? 150 : 255);
      rzClut* clut = greyTable(2400, 2100);  // 900 .. 3300
      clut->setRampMode(ramp);
      node->setClut(clut);
      node->setSlice(&s.slice);
      window->addActorNode(node);
      const std::string key =
          std::string("rzImageSDK:imageSDK/id.f") + (ramp == rzImageSDK::kRampLinear ? "" : ":log");
      showFrame(scene);
      ASSERT_EQ(node->getGLProgramState()->getGLProgram(), cache->getGLProgram(key + ":grey"));
      const std::vector<unsigned char> grey = pixels;
      rzNodeImageByShader::TEST_setGreyShortcut(false);
      showFrame(scene);
      rzNodeImageByShader::TEST_setGreyShortcut(true);
      ASSERT_EQ(node->getGLProgramState()->getGLProgram(), cache->getGLProgram(key));
      ASSERT_FALSE(node->isColorTextureDirty()) << "the table build fetched the colours";
      ASSERT_EQ(grey.size(), pixels.size());
      // Most of the 256 colours (at the opacity when blended) show, and every pixel matches.
      bool shown[256] = {};
      for (size_t i = 0; i < grey.size(); i += 4) shown[grey[i]] = true;
      EXPECT_GT(std::count(shown, shown + 256, true), alpha ? 120 : 200);
      size_t differ = 0, first = grey.size();
      for (size_t i = 0; i < grey.size(); ++i)
        if (grey[i] != pixels[i]) {
          ++differ;
          first = std::min(first, i);
        }
      if (differ != 0)
        ADD_FAILURE() << differ << " bytes differ, the first at " << first / 4 % kW << ","
                      << first / 4 / kW << ": " << int(grey[first]) << " against "
                      << int(pixels[first]);
      window->removeFromParent();
    }
}

// Stepping through the frames of a multi-frame slice rebuilds the value texture.
TEST_F(rzViewerGl, ShaderNodeStepsThroughFrames) {
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  OwnedSlice s(4, 4, rzImageSDK::kPixelUInt8, 100.0f);
  s.placeAt(-150, -150);
  s.bytes.assign(48, 0);
  std::fill(s.bytes.begin(), s.bytes.begin() + 16, 50);
  std::fill(s.bytes.begin() + 16, s.bytes.begin() + 32, 150);
  std::fill(s.bytes.begin() + 32, s.bytes.end(), 250);
  s.slice.pixels = s.bytes.data();
  s.slice.frames = 3;
  rzNodeImageByShader* node = rzNodeImageByShader::create();
  ASSERT_NE(node, nullptr);
  node->setClut(greyTable(256, 128));
  node->setSlice(&s.slice);
  window->addActorNode(node);
  node->setRenderWindow(window);
  showFrame(scene);
  EXPECT_NEAR(at(64, 48).r, 50, 1);
  for (int expected : {150, 250, 50}) {
    node->onCineCommand(rzImageSDK::kMsgCineNext);
    showFrame(scene);
    EXPECT_NEAR(at(64, 48).r, expected, 1);
  }
  node->onCineCommand(rzImageSDK::kMsgCinePrevious);
  showFrame(scene);
  EXPECT_NEAR(at(64, 48).r, 250, 1);
  EXPECT_TRUE(node->usesShader());
}

// The cine commands of a slice node: play and stop tell the play button the state (1
// playing, 0 stopped), slower and faster keep the frame time within its bounds, steps wrap,
// a tick shows at most one new frame per drawn frame, and a new slice stops the playback.
TEST_F(rzViewerGl, CineCommandsReportTheStateAndKeepTheirBounds) {
  using namespace rzImageSDK;
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* window = addWindow(scene, 0, 0, kW, kH);
  OwnedSlice s(2, 2, kPixelUInt8, 10.0f);
  s.bytes.assign(40, 0);
  s.slice.pixels = s.bytes.data();
  s.slice.frames = 10;
  rzNodeImage* node = rzNodeImage::create();
  ASSERT_NE(node, nullptr);
  node->setClut(greyTable(256, 128));
  window->addActorNode(node);
  node->setRenderWindow(window);
  std::vector<std::pair<int, int>> posted;
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  for (int id : {kMsgCineState, kMsgCinePlayShown})
    centre->addObserver(
        scene, window,
        [&posted](ge::Ref*, int message, KyUI::KyNotificationData* data) {
          posted.emplace_back(message, data ? data->getIntValue() : -1);
        },
        id, nullptr);
  using Posts = std::vector<std::pair<int, int>>;
  const auto deliver = [centre] { centre->tick(0); };  // immediate posts: at the next tick
  node->setSlice(&s.slice);
  deliver();
  EXPECT_EQ(posted, (Posts{{kMsgCinePlayShown, 1}}));
  node->onCineCommand(kMsgCinePrevious);
  EXPECT_EQ(node->getCurrentFrame(), 9) << "back from the first frame to the last";
  node->onCineCommand(kMsgCineNext);
  EXPECT_EQ(node->getCurrentFrame(), 0);

  posted.clear();
  node->onCineCommand(kMsgCinePlay);
  node->pause();  // its timer waits: the test ticks by hand
  deliver();
  EXPECT_TRUE(node->isPlaying());
  EXPECT_EQ(posted, (Posts{{kMsgCineState, 1}}));
  std::vector<int> ticks;
  for (int i = 0; i < 5; ++i) {
    node->onCineCommand(kMsgCinePrevious);
    ticks.push_back(node->getTicksPerFrame());
  }
  for (int i = 0; i < 8; ++i) {
    node->onCineCommand(kMsgCineNext);
    ticks.push_back(node->getTicksPerFrame());
  }
  EXPECT_EQ(ticks, (std::vector<int>{80, 100, 120, 120, 120, 100, 80, 60, 40, 20, 5, 5, 5}));
  EXPECT_EQ(node->getCurrentFrame(), 0) << "speed changes do not step";
  showFrame(scene);
  node->onCineTick(0);
  node->onCineTick(0);
  EXPECT_EQ(node->getCurrentFrame(), 1) << "one new frame until the next visit";
  showFrame(scene);
  for (int i = 0; i < 5; ++i) node->onCineTick(0);
  EXPECT_EQ(node->getCurrentFrame(), 2) << "every fifth tick";

  posted.clear();
  node->setSlice(&s.slice);
  deliver();
  EXPECT_FALSE(node->isPlaying());
  EXPECT_EQ(node->getCurrentFrame(), 0);
  EXPECT_EQ(posted, (Posts{{kMsgCineState, 0}, {kMsgCinePlayShown, 1}}));
  posted.clear();
  node->onCineCommand(kMsgCinePlay);
  node->onCineCommand(kMsgCinePlay);
  deliver();
  EXPECT_FALSE(node->isPlaying());
  EXPECT_EQ(posted, (Posts{{kMsgCineState, 1}, {kMsgCineState, 0}}));
  centre->removeObserver(scene);
}

// A director that has not measured a frame yet reports one second per frame: the first
// shader node drawn then finds the frame too slow and turns the shader path off for the
// process; a node already on the shader path stays on it, nodes made later do not start on
// it, and both pictures stay right.
class rzViewerSlowFrameGl : public rzViewerGl {
 protected:
  rzViewerSlowFrameGl() { settleFrameTime = false; }
};

TEST_F(rzViewerSlowFrameGl, SlowFrameTurnsTheShaderPathOffForLaterNodes) {
  ASSERT_GT(director->getSecondsPerFrame(), 0.3f);
  ge::Scene* scene = makeScene();
  rzRenderWindowBase* left = addWindow(scene, 0, 0, kW / 2, kH);
  rzRenderWindowBase* right = addWindow(scene, kW / 2, 0, kW / 2, kH);
  OwnedSlice a(90, 100.0f), b(170, 100.0f);
  rzNodeImageByShader* nodes[2] = {rzNodeImageByShader::create(), rzNodeImageByShader::create()};
  ASSERT_TRUE(nodes[0] && nodes[1]);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(nodes[i]->usesShader());
    nodes[i]->setClut(greyTable(256, 128));
    nodes[i]->setSlice(i == 0 ? &a.slice : &b.slice);
  }
  left->addActorNode(nodes[0]);
  right->addActorNode(nodes[1]);
  EXPECT_FALSE(rzNodeImageByShader::isShaderSwitchedOff());
  showFrame(scene);
  EXPECT_TRUE(rzNodeImageByShader::isShaderSwitchedOff());
  EXPECT_NE(nodes[0]->usesShader(), nodes[1]->usesShader()) << "only the first drawn switches";
  EXPECT_NEAR(at(kW / 4, kH / 2).r, 90, 1);
  EXPECT_NEAR(at(3 * kW / 4, kH / 2).r, 170, 1);
  rzNodeImageByShader* later = rzNodeImageByShader::create();
  ASSERT_NE(later, nullptr);
  EXPECT_FALSE(later->usesShader());
  EXPECT_EQ(later->getColorTexture(), 0u);
  // The later node still shows its slice, on the processor path.
  nodes[1]->removeFromParent();
  later->setClut(greyTable(256, 128));
  later->setSlice(&b.slice);
  right->addActorNode(later);
  showFrame(scene);
  EXPECT_NEAR(at(3 * kW / 4, kH / 2).r, 170, 1);
}

}  // namespace
