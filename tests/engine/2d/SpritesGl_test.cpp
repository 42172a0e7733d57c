// Sprites drawn under X: every frame of the generated sheets against its source cell,
// standalone and batched; the viewer's texture swap; batch index bookkeeping; nine-patch
// frames; animation lists that load their sheets; atlas nodes.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/2d/Animation.h"
#include "engine/2d/AnimationCache.h"
#include "engine/2d/AtlasNode.h"
#include "engine/2d/AutoPolygon.h"
#include "engine/2d/DrawNode.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"
#include "engine/renderer/TextureCache.h"
#include "tests/engine/2d/SpriteSheets.h"
#include "tests/support/DisplayRetry.h"

namespace {

// Size of the window in pixels. It is also the row stride used by at() and fixes the readback at
// 160 * 96 * 4 = 61440 bytes.
constexpr int kW = 160;
constexpr int kH = 96;

// Created in SetUp and released in TearDown. Tests use it to check that a sprite or frame holds
// the very texture the cache keeps under a given key.
ge::TextureCache* s_cache = nullptr;
ge::Renderer* s_renderer = nullptr;

// Plain ints, so differences are printed as numbers and not as characters.
struct Pixel {
  int r, g, b, a;
};

// Runs the engine in a real window. SetUp links director, renderer and texture cache, a listener
// copies every drawn frame into pixels, showFrame() drives the main loop, and at() and
// expectCellAt() look at the copy. The batch count of the last frame is taken in the same
// listener.
class SpritesGl : public ::testing::Test {
 protected:
  // An ASSERT leaves SetUp half done, yet TearDown still runs; that is why the latter checks what
  // exists before taking it apart.
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    dir = zxtest::spriteSheetDir();
    ASSERT_FALSE(dir.empty());
    ge::connectEventDispatcher();
    // Has to precede the creation of the view, because the GL context is made together with the
    // window and takes these attributes.
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view = zxtest::retryWhileDisplayBusy(
        [] { return ge::GLViewImpl::createWithRect("SpritesGl", ge::Rect(0, 0, kW, kH), 1.0f); });
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    ge::connectSceneGraph();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    director->setProjection(ge::Director::Projection::_2D);
    renderer = new ge::Renderer();
    renderer->initGLView();
    ge::setRenderer(renderer);
    // The texture cache works with the director's scheduler, so the director has to be there first
    // and the cache has to go before it in TearDown.
    s_cache = new ge::TextureCache(director->getScheduler());
    ge::setLinkedTextureCache(s_cache);
    s_renderer = renderer;
    ge::setLinkedRenderer(s_renderer);  // the atlas counts its draws there
    // The frame is read back inside the after-draw event, while the drawing is complete and the
    // loop has not moved on.
    afterDraw = ge::getEventDispatcher()->addCustomEventListener(
        ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
          pixels.assign(kW * kH * 4, 0);
          // Rows are packed without padding, which at() relies on when it computes offsets from kW
          // alone.
          glPixelStorei(GL_PACK_ALIGNMENT, 1);
          glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
          // The renderer's counter only ever grows, so the batches of one frame are the difference
          // from the value after the previous one: 7 before and 9 now means 2.
          batches = renderer->drawnBatches - batchesBefore;
          batchesBefore = renderer->drawnBatches;
        });
  }

  void TearDown() override {
    if (afterDraw && ge::getEventDispatcher())
      ge::getEventDispatcher()->removeEventListener(afterDraw);
    ge::AnimationCache::destroyInstance();
    ge::SpriteFrameCache::destroyInstance();
    // Frames and animations were dropped just above; draining the pool here releases what it still
    // holds of them and their textures while the GL context exists.
    drainPool();
    // The cache unregisters from the director's scheduler: it goes first.
    if (s_cache) {
      s_cache->waitForQuit();
      s_cache->release();
      s_cache = nullptr;
    }
    ge::setLinkedTextureCache(nullptr);
    ge::setLinkedRenderer(nullptr);
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    drainPool();
    // The global link is cleared before the object is deleted, so nothing can reach a dead
    // renderer through it.
    ge::setRenderer(nullptr);
    delete renderer;
    s_renderer = nullptr;
    // Programs and their states belong to this test's GL context.
    ge::GLProgramStateCache::destroyInstance();
    ge::GLProgramCache::destroyInstance();
    ge::disconnectSceneGraph();
    ge::disconnectEventDispatcher();
  }

  static void drainPool() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

  // The director needs runWithScene() for its first scene and replaceScene() for later ones. The
  // sheet test calls this once per format, so it passes through both branches.
  ge::Scene* makeScene() {
    ge::Scene* scene = ge::Scene::create();
    if (director->getRunningScene())
      director->replaceScene(scene);
    else
      director->runWithScene(scene);
    return scene;
  }

  // Runs three loops and empties pixels before each, so the size check at the end proves that the
  // last loop really drew. The pool is drained every time: a node has to be in the scene, or
  // retained, before this is called, or it is gone afterwards.
  void showFrame() {
    for (int i = 0; i < 3; ++i) {
      pixels.clear();
      director->mainLoop();
      drainPool();
    }
    ASSERT_EQ(static_cast<size_t>(kW * kH * 4), pixels.size());
  }

  /// Screen pixel, y upwards from the bottom row.
  Pixel at(int x, int y) const {
    // glReadPixels delivers the bottom row first, so y needs no turning over. For example at(5, 2)
    // starts at byte (2 * 160 + 5) * 4 = 1300. Coordinates have to lie within the window.
    const unsigned char* p = &pixels[(y * kW + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  /// Compares the cell picture (top row first) with the screen at (x, y) (its lower-left
  /// corner). Transparent cell pixels must show the background.
  void expectCellAt(const std::string& cell, int x, int y, const std::string& what) {
    ge::Image image;
    ASSERT_TRUE(image.initWithImageFile(dir + "/cells/" + cell)) << cell;
    const int w = image.getWidth(), h = image.getHeight();
    const unsigned char* src = image.getData();
    // The top right pixel of the window stands for the background, so a test that uses this helper
    // has to leave that corner empty.
    const Pixel background = at(kW - 1, kH - 1);
    int wrong = 0;
    for (int cy = 0; cy < h; ++cy) {
      for (int cx = 0; cx < w; ++cx) {
        const unsigned char* s = src + (cy * w + cx) * 4;
        // Cell rows run downwards and screen rows upwards: with a cell 7 high placed at y 4, row 0
        // is looked up at 4 + 6 = 10 and row 6 at 4.
        const Pixel p = at(x + cx, y + h - 1 - cy);
        const Pixel want = s[3] ? Pixel{s[0], s[1], s[2], 255} : background;
        if (p.r != want.r || p.g != want.g || p.b != want.b) {
          // Only the first three differing pixels are written out, to keep a badly drawn cell from
          // flooding the log. The total is still reported below.
          if (++wrong <= 3)
            ADD_FAILURE() << what << " " << cell << " pixel " << cx << "," << cy << ": got "
                          << p.r << "," << p.g << "," << p.b << " want " << want.r << ","
                          << want.g << "," << want.b;
        }
      }
    }
    EXPECT_EQ(0, wrong) << what << " " << cell;
  }

  std::string dir;
  ge::GLView* view = nullptr;
  ge::Director* director = nullptr;
  ge::Renderer* renderer = nullptr;
  ge::EventListenerCustom* afterDraw = nullptr;
  std::vector<unsigned char> pixels;
  // Starts again with every drawn frame, so after showFrame() it describes the third loop only.
  uint64_t batches = 0;        // draw calls of the last frame
  // The renderer's running total after the previous frame.
  uint64_t batchesBefore = 0;
};

const char* const kCells[] = {"a.png", "b.png", "c.png", "d.png"};

TEST_F(SpritesGl, EveryFrameOfEverySheetMatchesItsCell) {
  for (int format = 0; format < 4; ++format) {
    const std::string sheet = dir + "/sheet" + std::to_string(format) + ".plist";
    ge::SpriteFrameCache* frames = ge::SpriteFrameCache::getInstance();
    // The first frame loaded under a name stays, and the sheets use the same names. Without
    // clearing, the later formats would be judged by the frames of the first.
    frames->removeSpriteFrames();
    frames->addSpriteFramesWithFile(sheet);
    ASSERT_TRUE(frames->isSpriteFramesWithFileLoaded(sheet)) << sheet;
    ge::Texture2D* texture = frames->getSpriteFrameByName("a.png")->getTexture();
    ASSERT_NE(nullptr, texture);
    // Nearest-texel sampling, so screen pixels equal the source exactly. Blending with neighbours
    // would break the comparison at the cell edges.
    texture->setAliasTexParameters();

    ge::Scene* scene = makeScene();
    ge::SpriteBatchNode* batch = ge::SpriteBatchNode::createWithTexture(texture);
    ASSERT_NE(nullptr, batch);
    scene->addChild(batch);
    for (int i = 0; i < 4; ++i) {
      // Standalone in the lower row, batched in the upper one.
      for (int batched = 0; batched < 2; ++batched) {
        ge::Sprite* s = ge::Sprite::createWithSpriteFrameName(kCells[i]);
        ASSERT_NE(nullptr, s) << kCells[i];
        // With the anchor at the lower-left corner the position is where the cell starts, which is
        // what expectCellAt() takes. The columns are 14 pixels apart, at x 4, 18, 32 and 46.
        s->setAnchorPoint(ge::Vec2::ZERO);
        s->setPosition(4 + 14 * i, batched ? 40 : 4);
        if (batched)
          batch->addChild(s);
        else
          scene->addChild(s);
      }
    }
    showFrame();
    for (int i = 0; i < 4; ++i) {
      expectCellAt(kCells[i], 4 + 14 * i, 4, "format " + std::to_string(format) + " standalone");
      expectCellAt(kCells[i], 4 + 14 * i, 40, "format " + std::to_string(format) + " batched");
    }
    // The four standalone sprites share texture, blend and program: one batch, plus the
    // batch node's draw.
    EXPECT_EQ(2u, batches) << "format " << format;
  }
}

TEST_F(SpritesGl, AliasesAndFlipsDrawTheSamePixels) {
  ge::SpriteFrameCache* frames = ge::SpriteFrameCache::getInstance();
  frames->addSpriteFramesWithFile(dir + "/sheet3.plist");
  ge::SpriteFrame* b = frames->getSpriteFrameByName("b.png");
  ASSERT_NE(nullptr, b);
  // All frames of the sheet share this texture, so setting it once covers the alias as well.
  b->getTexture()->setAliasTexParameters();
  ge::Scene* scene = makeScene();
  ge::Sprite* alias = ge::Sprite::createWithSpriteFrameName("first.png");
  ASSERT_NE(nullptr, alias);
  alias->setAnchorPoint(ge::Vec2::ZERO);
  alias->setPosition(4, 4);
  scene->addChild(alias);
  // A rotated frame flipped twice along x comes back upright.
  ge::Sprite* flipped = ge::Sprite::createWithSpriteFrame(b);
  flipped->setAnchorPoint(ge::Vec2::ZERO);
  flipped->setPosition(20, 4);
  flipped->setFlippedX(true);
  // Setting the frame again recomputes the quad and has to keep the flip. The flag was set once,
  // so the picture must appear mirrored, as checked below.
  flipped->setSpriteFrame(b);
  scene->addChild(flipped);
  showFrame();
  expectCellAt("a.png", 4, 4, "alias");
  // Mirrored: pixel (cx, cy) of the cell shows at (w - 1 - cx).
  ge::Image cell;
  ASSERT_TRUE(cell.initWithImageFile(dir + "/cells/b.png"));
  for (int cy = 0; cy < cell.getHeight(); ++cy)
    for (int cx = 0; cx < cell.getWidth(); ++cx) {
      const unsigned char* s = cell.getData() + (cy * cell.getWidth() + cx) * 4;
      // With a cell 5 wide, column 0 is expected at x 20 + 4 = 24 and column 4 at x 20. Rows are
      // turned over as in expectCellAt().
      const Pixel p = at(20 + cell.getWidth() - 1 - cx, 4 + cell.getHeight() - 1 - cy);
      EXPECT_EQ(s[0], p.r) << cx << "," << cy;
      EXPECT_EQ(s[1], p.g) << cx << "," << cy;
    }
}

TEST_F(SpritesGl, NinePatchFramesRecordTheirInsets) {
  ge::SpriteFrameCache* frames = ge::SpriteFrameCache::getInstance();
  frames->addSpriteFramesWithFile(dir + "/sheet2.plist");
  for (const char* name : {"panel.9.png", "knob.9.png"}) {
    ge::SpriteFrame* f = frames->getSpriteFrameByName(name);
    ASSERT_NE(nullptr, f) << name;
    // Of the two, only the knob is stored turned in the sheet.
    EXPECT_EQ(std::string(name) == "knob.9.png", f->isRotated()) << name;
    ASSERT_TRUE(f->getTexture()->hasNinePatchInfo()) << name;
    // The insets are expected to be equal for both frames, although one is stored turned: they are
    // given for the upright picture.
    const ge::Rect r = f->getTexture()->getSpriteFrameCapInset(f);
    EXPECT_FLOAT_EQ(3, r.origin.x) << name;
    EXPECT_FLOAT_EQ(2, r.origin.y) << name;
    EXPECT_FLOAT_EQ(3, r.size.width) << name;
    EXPECT_FLOAT_EQ(5, r.size.height) << name;
  }
  // Unused frames take their insets with them.
  ge::SpriteFrame* panel = frames->getSpriteFrameByName("panel.9.png");
  ge::Texture2D* texture = panel->getTexture();
  // The frames may be the texture's last owners. The extra reference keeps it alive while the
  // purge removes them and they take their insets out of it.
  texture->retain();
  // The pool's references would make the frames count as used, and the purge would leave them in
  // place.
  drainPool();
  frames->removeUnusedSpriteFrames();
  EXPECT_EQ(nullptr, frames->getSpriteFrameByName("panel.9.png"));
  texture->release();
}

TEST_F(SpritesGl, SheetWithoutTextureOrFileAddsNothing) {
  ge::SpriteFrameCache* frames = ge::SpriteFrameCache::getInstance();
  frames->addSpriteFramesWithFile(dir + "/nothing.plist");
  EXPECT_FALSE(frames->isSpriteFramesWithFileLoaded(dir + "/nothing.plist"));
  // The std::string selects the overload with a texture file name. That file does not exist, so
  // although the list itself is readable the sheet may not be recorded; otherwise a later attempt
  // with the right texture would be skipped.
  frames->addSpriteFramesWithFile(dir + "/sheet2.plist", std::string(dir + "/missing.png"));
  EXPECT_FALSE(frames->isSpriteFramesWithFileLoaded(dir + "/sheet2.plist"));
  EXPECT_EQ(0u, frames->TEST_frameCount());
  // Sheet 0 has no metadata: its texture is found by its own name.
  frames->addSpriteFramesWithFile(dir + "/sheet0.plist");
  ASSERT_NE(nullptr, frames->getSpriteFrameByName("a.png"));
  // The same object under the key of the sheet's path with .png in place of .plist shows that the
  // name was derived and the texture loaded through the shared cache.
  EXPECT_EQ(s_cache->getTextureForKey(dir + "/sheet0.png"),
            frames->getSpriteFrameByName("a.png")->getTexture());
}

/// A viewer slice: a new texture every frame, shown whole.
TEST_F(SpritesGl, ViewerSetTexturePerFrame) {
  ge::Scene* scene = makeScene();
  ge::Sprite* slice = ge::Sprite::create();
  ASSERT_NE(nullptr, slice);
  slice->setAnchorPoint(ge::Vec2::ZERO);
  slice->setPosition(10, 10);
  scene->addChild(slice);
  ge::Texture2D* previous = nullptr;
  for (int frame = 0; frame < 4; ++frame) {
    // Red is 40, 90, 140 and 190 in turn, so a slice still showing an earlier texture is noticed
    // by its value.
    const unsigned char value = static_cast<unsigned char>(40 + 50 * frame);
    std::vector<unsigned char> rgba(32 * 16 * 4);
    for (int i = 0; i < 32 * 16; ++i) {
      rgba[i * 4] = value;
      // Green grows by 8 per column: column 13 has 104 and column 31 has 248, which still fits a
      // byte. A shifted or mirrored slice would show the wrong number.
      rgba[i * 4 + 1] = static_cast<unsigned char>(i % 32 * 8);  // columns show order
      rgba[i * 4 + 2] = 0;
      rgba[i * 4 + 3] = 255;
    }
    auto* texture = new ge::Texture2D();
    ASSERT_TRUE(texture->initWithData(rgba.data(), rgba.size(), ge::Texture2D::PixelFormat::RGBA8888,
                                      32, 16, ge::Size(32, 16)));
    slice->setTexture(texture);
    slice->setTextureRect(ge::Rect(0, 0, 32, 16));
    // One reference belongs to this test, from new, and one to the sprite.
    EXPECT_EQ(2u, texture->getReferenceCount());
    // From here on the sprite is the only owner, so the next setTexture() lets this texture go.
    // That keeps one slice alive at a time.
    texture->release();
    // The old pointer is compared but not followed, since its texture may be gone by now. The
    // addresses do differ: the new texture was allocated while the sprite still held the old one.
    if (previous) EXPECT_NE(previous, slice->getTexture());
    previous = texture;
    showFrame();
    for (int x : {0, 13, 31}) {
      const Pixel p = at(10 + x, 12);
      EXPECT_EQ(value, p.r) << "frame " << frame << " x " << x;
      EXPECT_EQ(x * 8, p.g) << "frame " << frame << " x " << x;
    }
    EXPECT_EQ(0, at(10 + 32, 12).r) << "nothing right of the slice";
    EXPECT_FLOAT_EQ(32, slice->getContentSize().width);
  }
}

TEST_F(SpritesGl, WhiteTextureTakesTheNodeColour) {
  ge::Scene* scene = makeScene();
  ge::Sprite* s = ge::Sprite::create();
  ASSERT_NE(nullptr, s);
  ASSERT_NE(nullptr, s->getTexture());
  // A sprite created without a texture uses one shared white texture from the cache, which the
  // node's colour then tints.
  EXPECT_EQ(s_cache->getTextureForKey(ge::Sprite::kWhiteTextureKey), s->getTexture());
  // Such a sprite has no extent until a texture rectangle is set, so it would show nothing by
  // itself.
  EXPECT_FLOAT_EQ(0, s->getTextureRect().size.width);
  // At (5, 5) this covers x 5 to 54 and y 5 to 24. The checks take two opposite corners and a
  // point inside, then the first pixel beyond the right and the top edge.
  s->setTextureRect(ge::Rect(0, 0, 50, 20));
  s->setColor(ge::Color3B(0, 200, 90));
  s->setAnchorPoint(ge::Vec2::ZERO);
  s->setPosition(5, 5);
  scene->addChild(s);
  // Outside the view: no command at all.
  ge::Sprite* away = ge::Sprite::create();
  away->setTextureRect(ge::Rect(0, 0, 10, 10));
  away->setPosition(-500, -500);
  scene->addChild(away);
  showFrame();
  for (const auto& xy : {std::pair<int, int>{5, 5}, {54, 24}, {30, 14}}) {
    const Pixel p = at(xy.first, xy.second);
    EXPECT_EQ(0, p.r) << xy.first << "," << xy.second;
    EXPECT_EQ(200, p.g) << xy.first << "," << xy.second;
    EXPECT_EQ(90, p.b) << xy.first << "," << xy.second;
  }
  EXPECT_EQ(0, at(55, 5).g);
  EXPECT_EQ(0, at(5, 25).g);
  EXPECT_EQ(1u, batches) << "the sprite outside the view queues nothing";
}

TEST_F(SpritesGl, OutlineMeshDrawsOnlyTheOpaqueSquare) {
  const std::string file = dir + "/square.png";
  ge::PolygonInfo info = ge::AutoPolygon::generatePolygon(file, ge::Rect::ZERO, 1, 0);
  ASSERT_GT(info.getTrianglesCount(), 0);
  ge::Sprite* s = ge::Sprite::create(info);
  ASSERT_NE(nullptr, s);
  EXPECT_FLOAT_EQ(32, s->getContentSize().width);
  // A quarter of the picture is 256. The mesh covers the 10 x 10 square and a margin of 1, about
  // 144.
  EXPECT_LT(s->getPolygonInfo().getArea(), 32 * 32 / 4) << "the mesh skips the transparent part";
  s->getTexture()->setAliasTexParameters();
  s->setAnchorPoint(ge::Vec2::ZERO);
  s->setPosition(10, 10);
  ge::Scene* scene = makeScene();
  scene->addChild(s);
  showFrame();
  // Image rows 5-14 are 17-26 from the bottom of the 32-pixel picture.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The square's columns 5 to 14 count from the left as in the image; only the rows have to be
      // turned over.
      const bool red = x >= 5 && x < 15 && y >= 17 && y < 27;
      const Pixel p = at(10 + x, 10 + y);
      EXPECT_EQ(red ? 255 : 0, p.r) << x << "," << y;
    }
  // A texture rectangle replaces the mesh by the quad again.
  s->setTextureRect(ge::Rect(0, 0, 32, 32));
  // The traced mesh described the old rectangle, so it is given up for the plain four-corner quad.
  EXPECT_EQ(4, s->getPolygonInfo().getVertCount());
}

TEST_F(SpritesGl, PixelSnapAndClipping) {
  ge::Scene* scene = makeScene();
  // Positions go to the nearest whole pixel with halves going up: 10.5 becomes 11 and 20.5 becomes
  // 21, while 3.49 becomes 3 and -0.6 becomes -1.
  static const struct { float x, y, wantX, wantY; } snaps[] = {
      {10.4f, 10.5f, 10, 11}, {-0.6f, 0, -1, 0}, {20.5f, 3.49f, 21, 3}};
  std::vector<ge::Sprite*> sprites;
  for (const auto& c : snaps) {
    ge::Sprite* s = ge::Sprite::create();
    s->setTextureRect(ge::Rect(0, 0, 4, 4));
    s->setAnchorPoint(ge::Vec2::ZERO);
    s->setPosition(c.x, c.y);
    s->setPixelSnap(true);
    scene->addChild(s);
    // Plain pointers are enough here, because the scene owns the sprites through the frames drawn
    // below.
    sprites.push_back(s);
  }
  // A clipped sprite: 60 x 40 of white, of which only the scissor rectangle shows.
  ge::Sprite* clipped = ge::Sprite::create();
  clipped->setTextureRect(ge::Rect(0, 0, 60, 40));
  clipped->setAnchorPoint(ge::Vec2::ZERO);
  clipped->setPosition(60, 30);
  // The rectangle is in screen coordinates and shows x 70 to 79 and y 40 to 47. The checks take
  // the first and last pixel inside and their neighbours just outside.
  clipped->setClippingRect(ge::Rect(70, 40, 10, 8));
  scene->addChild(clipped);
  showFrame();
  for (size_t i = 0; i < sprites.size(); ++i) {
    const ge::Mat4& mv = sprites[i]->getTrianglesCommand().getModelView();
    // Elements 12 and 13 hold the x and y translation. Snapping is looked for in the matrix handed
    // to the renderer, where it takes effect.
    EXPECT_FLOAT_EQ(snaps[i].wantX, mv.m[12]) << i;
    EXPECT_FLOAT_EQ(snaps[i].wantY, mv.m[13]) << i;
  }
  EXPECT_EQ(255, at(70, 40).r);
  EXPECT_EQ(255, at(79, 47).r);
  EXPECT_EQ(0, at(69, 40).r);
  EXPECT_EQ(0, at(80, 47).r);
  EXPECT_EQ(0, at(70, 48).r);
  EXPECT_EQ(0, at(61, 31).r) << "outside the scissor the sprite is not drawn";
}

// Batch node bookkeeping ----------------------------------------------------------------

TEST_F(SpritesGl, DebugDrawOutlinesTheMeshTriangles) {
  ge::Scene* scene = makeScene();
  ge::Sprite* s = ge::Sprite::create();
  ASSERT_NE(nullptr, s);
  s->setTextureRect(ge::Rect(0, 0, 40, 20));
  s->setColor(ge::Color3B(0, 0, 200));
  s->setAnchorPoint(ge::Vec2::ZERO);
  s->setPosition(20, 20);
  scene->addChild(s);
  s->debugDraw(true);
  // The outline is an ordinary child node, found by its name. The raw pointer stays valid because
  // the sprite keeps the child, even while it is hidden.
  auto* outline = dynamic_cast<ge::DrawNode*>(s->getChildByName("debugDraw"));
  ASSERT_NE(nullptr, outline);

  // Two triangles, three green lines each: the four sides once, one diagonal twice.
  ASSERT_EQ(12, outline->getLineVertexCount());
  const ge::V2F_C4B_T2F* v = outline->getLineVertices();
  // Exact comparison works, as the line ends are the mesh's own corners and whole numbers.
  auto corner = [](const ge::Vec2& p) {
    return (p.x == 0 || p.x == 40) && (p.y == 0 || p.y == 20);
  };
  int sides = 0, diagonals = 0;
  for (int i = 0; i < 12; i += 2) {
    for (int k = i; k < i + 2; ++k) {
      EXPECT_TRUE(corner(v[k].vertices)) << k << ": " << v[k].vertices.x << "," << v[k].vertices.y;
      const ge::Color4B c = v[k].colors;
      EXPECT_TRUE(c.r == 0 && c.g == 255 && c.b == 0 && c.a == 255) << k;
    }
    // Sharing one coordinate makes a line a side of the rectangle, sharing neither makes it the
    // diagonal. The six lines have to split into 4 and 2, since the two triangles have the
    // diagonal in common.
    const bool sameX = v[i].vertices.x == v[i + 1].vertices.x;
    const bool sameY = v[i].vertices.y == v[i + 1].vertices.y;
    EXPECT_FALSE(sameX && sameY) << "line " << i / 2 << " has no length";
    if (sameX != sameY) ++sides;
    if (!sameX && !sameY) ++diagonals;
  }
  EXPECT_EQ(4, sides);
  EXPECT_EQ(2, diagonals);

  // Both diagonals cross the rectangle's centre (40, 30 on screen).
  auto greenNear = [this](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const Pixel p = at(x + dx, y + dy);
        if (p.g > 200 && p.r < 50 && p.b < 50) return true;
      }
    return false;
  };
  showFrame();
  EXPECT_TRUE(greenNear(40, 30));
  // This is (10, 15) within the sprite. The split from bottom left to top right passes at (10, 5),
  // ten pixels below. A mesh split along the other diagonal would run right through this point, so
  // the check also depends on how the quad is divided.
  EXPECT_EQ(200, at(30, 35).b) << "inside, away from every line, the sprite shows";
  EXPECT_EQ(0, at(30, 35).g);

  s->debugDraw(false);
  // Switching off hides the child and does not remove it, which is why the pointer can still be
  // used.
  EXPECT_FALSE(outline->isVisible());
  showFrame();
  EXPECT_FALSE(greenNear(40, 30)) << "hidden outline";

  // Turned on again: the same child, drawn afresh from the mesh.
  s->debugDraw(true);
  EXPECT_EQ(1, s->getChildrenCount());
  EXPECT_EQ(outline, s->getChildByName("debugDraw"));
  EXPECT_TRUE(outline->isVisible());
  // Still 12 and not 24: the old lines are cleared before the mesh is drawn again.
  EXPECT_EQ(12, outline->getLineVertexCount());
}

// Adds two helpers to the window fixture. Most of these tests draw nothing and read the atlas
// indices and quads directly, but creating the textures still needs the GL context.
class BatchIndexGl : public SpritesGl {
 protected:
  // A white 2 x 2 texture, 4 * 4 = 16 bytes. It is autoreleased, so it lasts until the pool is
  // drained unless a batch or sprite retains it.
  ge::Texture2D* texture() {
    static const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                            255, 255, 255, 255, 255, 255, 255, 255};
    auto* t = new ge::Texture2D();
    EXPECT_TRUE(t->initWithData(white, 16, ge::Texture2D::PixelFormat::RGBA8888, 2, 2, ge::Size(2, 2)));
    t->autorelease();
    return t;
  }
  // Keeps the default anchor in the middle, so a sprite placed at x covers x - 1 to x + 1. The
  // quad positions expected in the sort test build on that.
  ge::Sprite* sprite(ge::Texture2D* t, float x = 0) {
    ge::Sprite* s = ge::Sprite::createWithTexture(t, ge::Rect(0, 0, 2, 2));
    s->setPosition(x, 0);
    return s;
  }
};

TEST_F(BatchIndexGl, CapacityGrowsByAThird) {
  ge::Texture2D* t = texture();
  // A requested capacity of 0 is not taken literally; the batch falls back to its default of 29
  // quads.
  ge::SpriteBatchNode* batch = ge::SpriteBatchNode::createWithTexture(t, 0);
  ASSERT_NE(nullptr, batch);
  EXPECT_EQ(29, batch->getTextureAtlas()->getCapacity());
  // Fills the atlas to the last place, which must not make it grow yet.
  for (int i = 0; i < 29; ++i) batch->addChild(sprite(t, i));
  EXPECT_EQ(29, batch->getTextureAtlas()->getCapacity());
  batch->addChild(sprite(t, 29));
  // The thirtieth sprite triggers the growth: (29 + 1) * 4 / 3 = 40, where 29 * 4 / 3 would give
  // just 38.
  EXPECT_EQ(40, batch->getTextureAtlas()->getCapacity());
  EXPECT_EQ(30, batch->getTextureAtlas()->getTotalQuads());
  for (int i = 0; i < 30; ++i) EXPECT_EQ(i, batch->getDescendants()[i]->getAtlasIndex());
}

TEST_F(BatchIndexGl, DebugDrawIsRefusedInABatch) {
  ge::Texture2D* t = texture();
  ge::SpriteBatchNode* batch = ge::SpriteBatchNode::createWithTexture(t);
  ge::Sprite* s = sprite(t);
  batch->addChild(s);
  s->debugDraw(true);
  EXPECT_EQ(nullptr, s->getChildByName("debugDraw"));
  EXPECT_EQ(0, s->getChildrenCount());
}

TEST_F(BatchIndexGl, ChildOfABatchedSpriteAndItsSort) {
  ge::Texture2D* t = texture();
  ge::SpriteBatchNode* batch = ge::SpriteBatchNode::createWithTexture(t);
  ge::Sprite* parent = sprite(t, 10);
  ge::Sprite* child = sprite(t, 3);
  // The child joins its parent before the parent joins the batch, so adding the parent has to
  // bring in the whole subtree and give every sprite in it an index.
  parent->addChild(child, 5);
  batch->addChild(parent);
  EXPECT_EQ(0, parent->getAtlasIndex());
  EXPECT_EQ(1, child->getAtlasIndex());
  EXPECT_EQ(batch, child->getBatchNode());

  child->setLocalZOrder(-1);
  parent->reorderChild(child, -1);
  // Reordering does not move quads at once; the sort does, and it also has to reach the children
  // of batched sprites. The child now has a negative z and is drawn before its parent, so the two
  // swap indices.
  batch->sortAllChildren();
  EXPECT_EQ(0, child->getAtlasIndex());
  EXPECT_EQ(1, parent->getAtlasIndex());
  EXPECT_EQ(child, batch->getDescendants()[0]);
  // The quads moved with them: quad 1 is the parent's (at x 10 in batch space once drawn),
  // at the sprite's own z.
  parent->setPositionZ(2.5f);
  // Called on the parent alone, it also rewrites the child's quad, which is checked in the last
  // line.
  parent->updateTransform();  // what the batch node's draw does: rewrite dirty quads
  const ge::V3F_C4B_T2F_Quad* quads = batch->getTextureAtlas()->getQuads();
  EXPECT_FLOAT_EQ(2.5f, quads[1].tr.vertices.z);
  EXPECT_FLOAT_EQ(9, quads[1].bl.vertices.x);    // anchor 0.5 of a 2-wide sprite
  EXPECT_FLOAT_EQ(9 + 2, quads[0].bl.vertices.x);  // the child: parent's corner + 3 - 1
}

// The index helpers give the drawing order: a sprite's children of negative z, the sprite,
// its other children, then the next sprite.
TEST_F(BatchIndexGl, IndexHelpersFollowTheDrawingOrder) {
  ge::Texture2D* t = texture();
  ge::SpriteBatchNode* batch = ge::SpriteBatchNode::createWithTexture(t);
  ge::Sprite* parent = sprite(t);
  ge::Sprite* behind = sprite(t);
  ge::Sprite* front = sprite(t);
  ge::Sprite* next = sprite(t);
  parent->addChild(behind, -1);
  parent->addChild(front, 1);
  batch->addChild(parent);
  batch->addChild(next);
  EXPECT_EQ(0, parent->getAtlasIndex()) << "appended before its children";
  // Returns the next free index, which for a count from 0 over the whole batch equals the number
  // of sprites.
  EXPECT_EQ(4, batch->rebuildIndexInOrder(batch, 0));
  EXPECT_EQ(0, behind->getAtlasIndex());
  EXPECT_EQ(1, parent->getAtlasIndex());
  EXPECT_EQ(2, front->getAtlasIndex());
  EXPECT_EQ(3, next->getAtlasIndex());
  // Starting at 3, the sprite behind gets 3, the parent 4 and the one in front 5, so 6 is next.
  // This leaves wrong indices in the sprites.
  EXPECT_EQ(6, batch->rebuildIndexInOrder(parent, 3)) << "a sprite takes an index itself";
  // Puts the indices 0 to 3 back, as the helpers below read them from the sprites.
  batch->rebuildIndexInOrder(batch, 0);

  // The parent's subtree occupies indices 0 to 2, though the parent itself sits at 1; the lowest
  // belongs to the child behind it.
  EXPECT_EQ(0, batch->lowestAtlasIndexInChild(parent));
  EXPECT_EQ(2, batch->highestAtlasIndexInChild(parent));
  EXPECT_EQ(0, batch->atlasIndexForChild(parent, 0));
  // The previous sibling's subtree ends at 2, so this one starts at 3. Counting from the sibling's
  // own index would give 2 and land inside its subtree.
  EXPECT_EQ(3, batch->atlasIndexForChild(next, 0)) << "after the previous sprite's subtree";
  EXPECT_EQ(1, batch->atlasIndexForChild(behind, -1)) << "first child behind: the parent's";
  // After a sibling of the other sign, right after the parent.
  EXPECT_EQ(2, batch->atlasIndexForChild(front, 1));
}

TEST_F(BatchIndexGl, RemovalAndReorder) {
  ge::Texture2D* t = texture();
  ge::SpriteBatchNode* batch = ge::SpriteBatchNode::createWithTexture(t);
  ge::Sprite* s[3];
  for (int i = 0; i < 3; ++i) batch->addChild(s[i] = sprite(t, i * 4));
  batch->sortAllChildren();
  // Removing a sprite closes the gap in the atlas, so the indices of those after it drop by one: 1
  // and 2 become 0 and 1.
  batch->removeChild(s[0], true);
  EXPECT_EQ(0, s[1]->getAtlasIndex());
  EXPECT_EQ(1, s[2]->getAtlasIndex());
  EXPECT_EQ(2, batch->getTextureAtlas()->getTotalQuads());

  batch->reorderChild(s[1], s[1]->getLocalZOrder());
  batch->sortAllChildren();
  EXPECT_EQ(0, s[1]->getAtlasIndex()) << "the same z changes nothing";

  const ssize_t capacity = batch->getTextureAtlas()->getCapacity();
  ge::Sprite* keep1 = s[1];
  ge::Sprite* keep2 = s[2];
  // Without these references the sprites might not outlive the removal, and their state could not
  // be looked at afterwards.
  keep1->retain();
  keep2->retain();
  batch->removeAllChildrenWithCleanup(true);
  EXPECT_EQ(0, batch->getTextureAtlas()->getTotalQuads());
  // Emptying the batch keeps the storage, so filling it again needs no new allocation up to this
  // size.
  EXPECT_EQ(capacity, batch->getTextureAtlas()->getCapacity());
  // An index of -1 marks a sprite that has no place in an atlas.
  EXPECT_EQ(-1, keep1->getAtlasIndex());
  EXPECT_EQ(nullptr, keep2->getBatchNode());
  keep1->release();
  keep2->release();

  // Only sprites join a batch node.
  ge::Node* plain = ge::Node::create();
  batch->addChild(plain);
  EXPECT_EQ(0, batch->getChildrenCount());
}

TEST_F(BatchIndexGl, EmptyBatchQueuesNothingAndBatchedSetTextureIsIgnored) {
  ge::Texture2D* t = texture();
  ge::Scene* scene = makeScene();
  ge::SpriteBatchNode* empty = ge::SpriteBatchNode::createWithTexture(t);
  scene->addChild(empty);
  showFrame();
  EXPECT_EQ(0u, batches);

  ge::SpriteBatchNode* batch = ge::SpriteBatchNode::createWithTexture(t);
  ge::Sprite* s = sprite(t);
  batch->addChild(s);
  // A batch draws all its sprites from one texture, so a sprite inside it cannot change to
  // another; the call leaves the old one in place.
  s->setTexture(texture());
  EXPECT_EQ(t, s->getTexture());
}

// Animations and atlas nodes ------------------------------------------------------------

TEST_F(SpritesGl, AnimationListLoadsItsSheets) {
  ge::AnimationCache* cache = ge::AnimationCache::getInstance();
  // No sheet is loaded beforehand: this list names the sheets it needs, and reading it loads them
  // before the frames are looked up.
  cache->addAnimationsWithFile(dir + "/anim2.plist");
  ge::SpriteFrameCache* frames = ge::SpriteFrameCache::getInstance();
  EXPECT_TRUE(frames->isSpriteFramesWithFileLoaded(dir + "/sheet2.plist"));
  EXPECT_TRUE(frames->isSpriteFramesWithFileLoaded(dir + "/sheet3.plist"));

  ge::Animation* run = cache->getAnimation("run");
  ASSERT_NE(nullptr, run);
  ASSERT_EQ(3, run->getFrames().size()) << "the missing frame is skipped";
  // Three frames add up to 4 units, so the durations of the entries are taken from the list
  // instead of being counted as one each. At 0.4 s in total, a unit lasts 0.1 s.
  EXPECT_FLOAT_EQ(4, run->getTotalDelayUnits());
  EXPECT_FLOAT_EQ(0.4f, run->getDuration());
  EXPECT_EQ(1u, run->getLoops());
  EXPECT_TRUE(run->getRestoreOriginalFrame());
  EXPECT_EQ(frames->getSpriteFrameByName("a.png"), run->getFrames().at(2)->getSpriteFrame())
      << "frames are found through aliases";
  const ge::ValueMap& info = run->getFrames().at(1)->getUserInfo();
  // Has to stop the test if the key is absent, because at() throws for a missing key.
  ASSERT_EQ(1u, info.count("step"));
  EXPECT_EQ("left", info.at("step").asString());
  EXPECT_TRUE(run->getFrames().at(0)->getUserInfo().empty());

  ge::Animation* none = cache->getAnimation("none");
  ASSERT_NE(nullptr, none) << "format 2 keeps an animation without frames";
  EXPECT_EQ(0, none->getFrames().size());
  ASSERT_NE(nullptr, cache->getAnimation("still"));
  EXPECT_EQ(0u, cache->getAnimation("still")->getLoops());

  // A sprite can show one frame of a cached animation.
  ge::Sprite* s = ge::Sprite::createWithSpriteFrameName("b.png");
  // Frame 1 of "run" is the one for d.png. The sprite started as b.png, so the check below cannot
  // pass without the change.
  s->setDisplayFrameWithAnimationName("run", 1);
  EXPECT_TRUE(s->isFrameDisplayed(frames->getSpriteFrameByName("d.png")));
  s->setDisplayFrameWithAnimationName("run", 7);  // outside: nothing changes
  s->setDisplayFrameWithAnimationName("nope", 0);
  EXPECT_TRUE(s->isFrameDisplayed(frames->getSpriteFrameByName("d.png")));
}

// Gives a test access to the protected flag, so a texture made from raw bytes can pose as one with
// premultiplied alpha.
class PremultipliedTexture : public ge::Texture2D {
 public:
  void markPremultiplied() { hasPremultipliedAlpha_ = true; }
};

class TestAtlasNode : public ge::AtlasNode {
 public:
  // Returns an autoreleased node, or null if the set-up is refused. In that case the node has not
  // reached the pool yet and is deleted here.
  static TestAtlasNode* make(ge::Texture2D* t, int w, int h, int items) {
    auto* node = new TestAtlasNode();
    if (!node->initWithTexture(t, w, h, items)) {
      delete node;
      return nullptr;
    }
    node->autorelease();
    return node;
  }
};

TEST_F(SpritesGl, AtlasNodeGridAndColour) {
  std::vector<unsigned char> rgba(512 * 128 * 4, 255);
  auto* texture = new PremultipliedTexture();
  ASSERT_TRUE(texture->initWithData(rgba.data(), rgba.size(), ge::Texture2D::PixelFormat::RGBA8888,
                                    256, 64, ge::Size(256, 64)));
  // Marked before the node is made, because the node takes its rule for opacity and colour from
  // the texture it is given.
  texture->markPremultiplied();
  TestAtlasNode* node = TestAtlasNode::make(texture, 16, 32, 4);
  ASSERT_NE(nullptr, node);
  // The grid follows from the texture's size: 256 / 16 = 16 items in a row and 64 / 32 = 2 rows.
  EXPECT_EQ(16, node->getItemsPerRow());
  EXPECT_EQ(2, node->getItemsPerColumn());
  EXPECT_EQ(4, node->getQuadsToDraw());
  EXPECT_TRUE(node->isOpacityModifyRGB());

  node->setColor(ge::Color3B(200, 100, 50));
  node->setOpacity(128);
  // The qualified call reads the colour kept in the base class, which is the one scaled by
  // opacity: 200 * 128 / 255 gives 100. The node's own getColor() returns the colour as it was
  // set.
  EXPECT_EQ(100, node->ge::Node::getColor().r);
  EXPECT_EQ(50, node->ge::Node::getColor().g);
  EXPECT_EQ(25, node->ge::Node::getColor().b);
  EXPECT_EQ(200, node->getColor().r);
  node->setOpacity(255);
  // Full opacity brings back exactly 200, so the scaled colour is computed from the one that was
  // set and not from the previous scaled value, which would have stayed at 100.
  EXPECT_EQ(200, node->ge::Node::getColor().r);
  EXPECT_EQ(100, node->ge::Node::getColor().g);

  // An item size of 0 has no grid: refused instead of dividing by it.
  EXPECT_EQ(nullptr, TestAtlasNode::make(texture, 0, 32, 4));
  EXPECT_EQ(nullptr, TestAtlasNode::make(nullptr, 16, 32, 4));

  // Nothing to draw queues an empty command, and the quads stay.
  ge::Scene* scene = makeScene();
  scene->addChild(node);
  node->setQuadsToDraw(0);
  showFrame();
  EXPECT_EQ(0u, batches);
  // Drawing no quads is a matter of the count alone; the atlas keeps its room for 4.
  EXPECT_EQ(4, node->getTextureAtlas()->getCapacity());
  // Gives back the reference from new. It was kept until here because the texture is used for
  // several nodes above.
  texture->release();
}

}  // namespace
