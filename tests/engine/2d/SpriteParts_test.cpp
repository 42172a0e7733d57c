// Sprite frames, polygon meshes, sprite geometry and texture coordinates, the sprite frame
// cache's property lists, animations and automatic outlines, without a GL context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/2d/Animation.h"
#include "engine/2d/AnimationCache.h"
#include "engine/2d/AtlasNode.h"
#include "engine/2d/AutoPolygon.h"
#include "engine/2d/PolygonInfo.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/LogSink.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Texture2D.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/2d/SpriteSheets.h"
#include "tests/support/TempDir.h"

namespace {

/// A texture of a given pixel size without GL.
class FakeTexture : public ge::Texture2D {
 public:
  // Fills the base class's fields directly, so nothing is uploaded and no GL call is made here.
  // The content size equals the pixel size whatever the content scale factor is. The result is
  // autoreleased: a caller that needs it past the next pool drain has to retain it or give it to
  // something that does.
  static FakeTexture* make(int w, int h, unsigned int name = 0, bool premultiplied = false) {
    auto* t = new FakeTexture();
    t->pixelsWide_ = w;
    t->pixelsHigh_ = h;
    t->contentSize_ = ge::Size(static_cast<float>(w), static_cast<float>(h));
    t->name_ = name;
    t->hasPremultipliedAlpha_ = premultiplied;
    t->autorelease();
    return t;
  }
  ~FakeTexture() override { name_ = 0; }  // no GL name to delete
};

// Fixture for the tests that need no window. The tests share process-wide singletons (director,
// caches), so what one of them changes there has to be undone in TearDown.
class SpriteParts : public zxtest::SceneGraphTest {
 protected:
  // The scale factor goes back to 1 because a test may have raised it, and sizes in points would
  // then be off by that factor in the next test. The animation and frame caches go before the base
  // fixture tears down the rest.
  void TearDown() override {
    ge::Director::getInstance()->setContentScaleFactor(1.0f);
    ge::AnimationCache::destroyInstance();
    ge::SpriteFrameCache::destroyInstance();
    SceneGraphTest::TearDown();
    // Programs made without a GL context are left out: never hand them to a later test.
    ge::GLProgramStateCache::destroyInstance();
    ge::GLProgramCache::destroyInstance();
  }
};

// Uses EXPECT rather than ASSERT, so one call reports every component that differs. The label
// tells which table row or sheet was being checked.
void expectRect(const ge::Rect& want, const ge::Rect& got, const std::string& what) {
  EXPECT_FLOAT_EQ(want.origin.x, got.origin.x) << what;
  EXPECT_FLOAT_EQ(want.origin.y, got.origin.y) << what;
  EXPECT_FLOAT_EQ(want.size.width, got.size.width) << what;
  EXPECT_FLOAT_EQ(want.size.height, got.size.height) << what;
}

// Frames and meshes ---------------------------------------------------------------------

TEST_F(SpriteParts, FrameKeepsPointsAndPixels) {
  // With a factor of 2, a rectangle given in points doubles in pixels: 10 x 10 points become 20 x
  // 20 pixels, while the original size in points still reads 10.
  ge::Director::getInstance()->setContentScaleFactor(2.0f);
  ge::SpriteFrame* f = ge::SpriteFrame::create("nowhere.png", ge::Rect(0, 0, 10, 10));
  expectRect(ge::Rect(0, 0, 20, 20), f->getRectInPixels(), "pixels");
  EXPECT_FLOAT_EQ(20, f->getOriginalSizeInPixels().width);
  EXPECT_FLOAT_EQ(10, f->getOriginalSize().width);
  // The opposite direction: an offset set in pixels is halved when read in points, so (4, -2)
  // gives (2, -1).
  f->setOffsetInPixels(ge::Vec2(4, -2));
  EXPECT_FLOAT_EQ(2, f->getOffset().x);
  EXPECT_FLOAT_EQ(-1, f->getOffset().y);
  // Named by file only: no texture held, and without a texture cache none is found.
  EXPECT_EQ(nullptr, f->getTexture());

  // Back to 1 before the second half, where points and pixels then agree and the clone can be
  // compared by its pixel values alone.
  ge::Director::getInstance()->setContentScaleFactor(1.0f);
  FakeTexture* t = FakeTexture::make(64, 64);
  ge::SpriteFrame* g = ge::SpriteFrame::createWithTexture(t, ge::Rect(1, 2, 3, 4), true,
                                                          ge::Vec2(1, 1), ge::Size(5, 6));
  // A clone is a separate object that points to the same texture. The rotated flag, rectangle and
  // original size have to come along, because a sprite built from the clone has no other source
  // for them.
  ge::SpriteFrame* c = g->clone();
  EXPECT_NE(g, c);
  EXPECT_EQ(t, c->getTexture());
  EXPECT_TRUE(c->isRotated());
  expectRect(g->getRectInPixels(), c->getRectInPixels(), "clone");
  EXPECT_FLOAT_EQ(6, c->getOriginalSizeInPixels().height);
}

TEST_F(SpriteParts, QuadMeshCopiesAndArea) {
  // Value-initialised, so colours and texture coordinates are zero and only the positions below
  // matter to the area.
  ge::V3F_C4B_T2F_Quad quad{};
  quad.tl.vertices = ge::Vec3(0, 1, 0);
  quad.bl.vertices = ge::Vec3(0, 0, 0);
  quad.tr.vertices = ge::Vec3(1, 1, 0);
  quad.br.vertices = ge::Vec3(1, 0, 0);
  ge::PolygonInfo info;
  // Points the mesh at the caller's quad instead of copying it, so the quad has to outlive this
  // object. The sign change further down depends on that link.
  info.setQuad(&quad);
  EXPECT_EQ(2, info.getTrianglesCount());
  // Two right triangles of area 0.5 each make up the unit square.
  EXPECT_FLOAT_EQ(1.0f, info.getArea());
  // Copying allocates arrays of its own: 4 vertices and the 6 indices of two triangles. The copy
  // owns them and no longer refers to the quad.
  ge::PolygonInfo copy = info;
  EXPECT_TRUE(copy.vertsOwner);
  EXPECT_EQ(4, copy.getVertCount());
  EXPECT_EQ(6, copy.triangles.indexCount);
  // A quad is four vertices in a row, so its address can be compared with the vertex pointer.
  // Equal pointers would mean that the copy still borrows the caller's storage.
  EXPECT_NE(reinterpret_cast<ge::V3F_C4B_T2F*>(&quad), copy.triangles.verts);
  // Replacing x by 1 - x swaps left and right, which reverses the winding of both triangles.
  // getArea() is signed, so the borrowed mesh goes from 1 to -1 while the copy keeps its old
  // positions.
  for (auto* v : {&quad.tl, &quad.bl, &quad.tr, &quad.br}) v->vertices.x = 1 - v->vertices.x;
  EXPECT_FLOAT_EQ(-1.0f, info.getArea()) << "the quad-backed mesh follows the quad";
  EXPECT_FLOAT_EQ(1.0f, copy.getArea()) << "the copy does not";
  copy = copy;  // self-assignment keeps the arrays
  EXPECT_FLOAT_EQ(1.0f, copy.getArea());
  EXPECT_FLOAT_EQ(0.0f, ge::PolygonInfo().getArea());
}

// Sprite geometry -----------------------------------------------------------------------

TEST_F(SpriteParts, TextureCoordinates) {
  // Width and height differ, so a mix-up of the two when dividing by the texture size shows in the
  // results.
  FakeTexture* t = FakeTexture::make(256, 128);
  // A rectangle covering the whole texture maps to exactly 0..1. The partial ones are pulled in by
  // half a texel on each side: for 128 of 256 columns, u runs from 0.5 / 256 = 0.001953125 to
  // 127.5 / 256 = 0.498046875, and for 128 of 128 rows, v runs from 0.5 / 128 to 127.5 / 128. A
  // flip along x swaps the left and right values. In the turned case the upright picture's top
  // edge runs down the right side of the stored area.
  static const struct {
    float x, y, w, h;
    bool rotated, flipX, flipY;
    // u, v of top-left, bottom-left, top-right, bottom-right
    float tl[2], bl[2], tr[2], br[2];
  } cases[] = {
      {0, 0, 256, 128, false, false, false, {0, 0}, {0, 1}, {1, 0}, {1, 1}},
      {0, 0, 128, 128, false, false, false,
       {0.001953125f, 0.00390625f}, {0.001953125f, 0.99609375f},
       {0.498046875f, 0.00390625f}, {0.498046875f, 0.99609375f}},
      {0, 0, 128, 128, false, true, false,
       {0.498046875f, 0.00390625f}, {0.498046875f, 0.99609375f},
       {0.001953125f, 0.00390625f}, {0.001953125f, 0.99609375f}},
      // 20 wide, 10 high, stored turned: 10 texels across, 20 down from (8, 4).
      {8, 4, 20, 10, true, false, false,
       {17.5f / 256, 4.5f / 128}, {8.5f / 256, 4.5f / 128},
       {17.5f / 256, 23.5f / 128}, {8.5f / 256, 23.5f / 128}},
  };
  for (const auto& c : cases) {
    ge::Sprite* s = ge::Sprite::createWithTexture(t, ge::Rect(c.x, c.y, c.w, c.h), c.rotated);
    ASSERT_NE(nullptr, s);
    s->setFlippedX(c.flipX);
    s->setFlippedY(c.flipY);
    // The rectangle is set again after the flips, so the coordinates checked below are computed
    // for a sprite whose flip flags are already in place.
    s->setTextureRect(ge::Rect(c.x, c.y, c.w, c.h), c.rotated, ge::Size(c.w, c.h));
    // A reference into the sprite, valid as long as the sprite is; the pool keeps it through this
    // pass of the loop.
    const ge::V3F_C4B_T2F_Quad& q = s->getQuad();
    const std::string what = std::to_string(c.x) + "," + std::to_string(c.w) +
                             (c.rotated ? " rotated" : "") + (c.flipX ? " flipX" : "");
    EXPECT_FLOAT_EQ(c.tl[0], q.tl.texCoords.u) << what;
    EXPECT_FLOAT_EQ(c.tl[1], q.tl.texCoords.v) << what;
    EXPECT_FLOAT_EQ(c.bl[0], q.bl.texCoords.u) << what;
    EXPECT_FLOAT_EQ(c.bl[1], q.bl.texCoords.v) << what;
    EXPECT_FLOAT_EQ(c.tr[0], q.tr.texCoords.u) << what;
    EXPECT_FLOAT_EQ(c.tr[1], q.tr.texCoords.v) << what;
    EXPECT_FLOAT_EQ(c.br[0], q.br.texCoords.u) << what;
    EXPECT_FLOAT_EQ(c.br[1], q.br.texCoords.v) << what;
  }
}

TEST_F(SpriteParts, TrimmedFrameSitsAtItsOffset) {
  FakeTexture* t = FakeTexture::make(64, 32);
  // An 8 x 8 picture trimmed to 4 x 5 at (1, 2) from its top-left corner.
  ge::SpriteFrame* f = ge::SpriteFrame::createWithTexture(t, ge::Rect(10, 1, 4, 5), false,
                                                          ge::Vec2(-1, -0.5f), ge::Size(8, 8));
  ge::Sprite* s = ge::Sprite::createWithSpriteFrame(f);
  ASSERT_NE(nullptr, s);
  // The content size is that of the untrimmed 8 x 8 picture, so anchoring and layout do not depend
  // on how much the packer cut away.
  EXPECT_FLOAT_EQ(8, s->getContentSize().width);
  // The frame's offset is measured between centres, the sprite's from the lower-left corner: x is
  // -1 + (8 - 4) / 2 = 1, y is -0.5 + (8 - 5) / 2 = 1.
  EXPECT_FLOAT_EQ(1, s->getOffsetPosition().x);
  EXPECT_FLOAT_EQ(1, s->getOffsetPosition().y);  // 8 - 2 - 5 from the bottom
  // The quad covers just the trimmed part: its right edge is at 1 + 4 = 5 and its top edge at 1 +
  // 5 = 6.
  EXPECT_FLOAT_EQ(5, s->getQuad().br.vertices.x);
  EXPECT_FLOAT_EQ(6, s->getQuad().tl.vertices.y);
  EXPECT_TRUE(s->isFrameDisplayed(f));
  // A sprite made from a frame hands back that very object, unlike the sprite in the next test,
  // which was made from a texture.
  EXPECT_EQ(f, s->getSpriteFrame());
}

TEST_F(SpriteParts, FlipColourDescriptionAndSnap) {
  FakeTexture* t = FakeTexture::make(100, 20, 5, true);
  ge::Sprite* s = ge::Sprite::createWithTexture(t);
  ASSERT_NE(nullptr, s);
  EXPECT_FLOAT_EQ(0, s->getQuad().bl.vertices.x);
  s->setFlippedX(true);
  // The flip mirrors the vertices within the content width, so the corner at x 0 moves to 100.
  EXPECT_FLOAT_EQ(100, s->getQuad().bl.vertices.x);
  s->setFlippedX(true);
  // Mirroring happens only on a change of the flag. Done on every call, it would bring the corner
  // back to 0 here.
  EXPECT_FLOAT_EQ(100, s->getQuad().bl.vertices.x) << "a second flip to the same value";
  s->setFlippedX(false);
  EXPECT_FLOAT_EQ(0, s->getQuad().bl.vertices.x);

  // Premultiplied texture: opacity multiplies the colour.
  EXPECT_TRUE(s->isOpacityModifyRGB());
  EXPECT_EQ(1u, s->getBlendFunc().src);
  s->setColor(ge::Color3B(200, 100, 50));
  s->setOpacity(128);
  // The colour stored in the vertices is scaled by opacity / 255 and cut to whole numbers: 200 *
  // 128 / 255 = 100.4 gives 100, 100 gives 50 and 50 gives 25. Alpha itself stays 128.
  const ge::Color4B c = s->getQuad().tr.colors;
  EXPECT_EQ(100, c.r);
  EXPECT_EQ(50, c.g);
  EXPECT_EQ(25, c.b);
  EXPECT_EQ(128, c.a);
  // The 5 is the name handed to FakeTexture::make; no tag was set on the sprite, which shows as
  // -1.
  EXPECT_EQ("<Sprite | Tag = -1, TextureID = 5>", s->getDescription());

  // A straight-alpha texture switches the rule off.
  s->setTexture(FakeTexture::make(4, 4));
  EXPECT_FALSE(s->isOpacityModifyRGB());
  EXPECT_EQ(0x0302u, s->getBlendFunc().src);

  // Frames made from a file-backed sprite are new every call and show as displayed.
  ge::SpriteFrame* a = s->getSpriteFrame();
  EXPECT_NE(a, s->getSpriteFrame());
  // The sprite does not hold this frame object, so the answer has to come from comparing what the
  // frame describes, not from comparing pointers.
  EXPECT_TRUE(s->isFrameDisplayed(a));

  // Each axis is scaled separately, so proportions are not kept. The divisor is the 4 x 4 size of
  // the texture set above, not the former 100 x 20: 50 / 4 = 12.5 and 10 / 4 = 2.5.
  s->fitToSize(ge::Size(50, 10));
  EXPECT_FLOAT_EQ(12.5f, s->getScaleX());
  EXPECT_FLOAT_EQ(2.5f, s->getScaleY());
}

// Sheets --------------------------------------------------------------------------------

TEST_F(SpriteParts, SheetFormatsReadTheirFrames) {
  const std::string dir = zxtest::spriteSheetDir();
  ASSERT_FALSE(dir.empty());
  ge::SpriteFrameCache* cache = ge::SpriteFrameCache::getInstance();
  static const struct {
    const char* sheet;
    const char* frame;
    ge::Rect rect;
    // A turned frame still reports its rectangle with the upright size: b.png is 5 x 7 in sheet0,
    // where it is stored upright, and in sheet2, where it is stored turned.
    bool rotated;
    // Offset of the trimmed part's centre, then the untrimmed size, both in pixels. They differ
    // from 0 and from the rectangle's size only for the trimmed pictures c.png and d.png.
    float ox, oy, w, h;
  } cases[] = {
      {"sheet0.plist", "b.png", {8, 1, 5, 7}, false, 0, 0, 5, 7},   // width stored as -5
      {"sheet0.plist", "c.png", {14, 1, 4, 5}, false, -1, -0.5f, 8, 8},
      {"sheet1.plist", "a.png", {1, 1, 6, 4}, false, 0, 0, 6, 4},   // "rotated" ignored
      {"sheet2.plist", "b.png", {8, 1, 5, 7}, true, 0, 0, 5, 7},
      {"sheet2.plist", "d.png", {21, 1, 6, 3}, true, 0.5f, 0.5f, 9, 6},
      {"sheet3.plist", "d.png", {21, 1, 6, 3}, true, 0.5f, 0.5f, 9, 6},  // junk sizes in textureRect
      {"sheet3.plist", "a.png", {1, 1, 6, 4}, false, 0, 0, 6, 4},
  };
  for (const auto& c : cases) {
    // Sheets share frame names and the first frame loaded under a name stays, so without this a
    // row would see the frame of an earlier sheet. It also lets a sheet used by two rows in a row
    // load again.
    cache->removeSpriteFrames();
    // The cast picks the overload that takes a texture; a bare nullptr would also match the one
    // taking a texture file name. With a null texture the frames are read from the list alone,
    // which is why no GL context is needed.
    cache->addSpriteFramesWithFile(dir + "/" + c.sheet, static_cast<ge::Texture2D*>(nullptr));
    const std::string what = std::string(c.sheet) + " " + c.frame;
    ge::SpriteFrame* f = cache->getSpriteFrameByName(c.frame);
    ASSERT_NE(nullptr, f) << what;
    expectRect(c.rect, f->getRectInPixels(), what);
    EXPECT_EQ(c.rotated, f->isRotated()) << what;
    EXPECT_FLOAT_EQ(c.ox, f->getOffsetInPixels().x) << what;
    EXPECT_FLOAT_EQ(c.oy, f->getOffsetInPixels().y) << what;
    EXPECT_FLOAT_EQ(c.w, f->getOriginalSizeInPixels().width) << what;
    EXPECT_FLOAT_EQ(c.h, f->getOriginalSizeInPixels().height) << what;
  }
}

TEST_F(SpriteParts, SheetNamesAliasesAndRemoval) {
  const std::string dir = zxtest::spriteSheetDir();
  ASSERT_FALSE(dir.empty());
  ge::SpriteFrameCache* cache = ge::SpriteFrameCache::getInstance();
  const std::string sheet = dir + "/sheet3.plist";
  cache->addSpriteFramesWithFile(sheet, static_cast<ge::Texture2D*>(nullptr));
  EXPECT_TRUE(cache->isSpriteFramesWithFileLoaded(sheet));
  ge::SpriteFrame* a = cache->getSpriteFrameByName("a.png");
  ASSERT_NE(nullptr, a);
  // An alias leads to the same frame object, not to a copy, so pointers can be compared.
  EXPECT_EQ(a, cache->getSpriteFrameByName("alpha.png"));
  EXPECT_EQ(a, cache->getSpriteFrameByName("first.png"));
  EXPECT_EQ(nullptr, cache->getSpriteFrameByName("nothing.png"));

  // The first frame loaded under a name stays; another spelling of the sheet loads again.
  cache->addSpriteFramesWithFile(dir + "/./sheet3.plist", static_cast<ge::Texture2D*>(nullptr));
  EXPECT_EQ(a, cache->getSpriteFrameByName("a.png"));
  EXPECT_TRUE(cache->isSpriteFramesWithFileLoaded(dir + "/./sheet3.plist"));

  // A purge that finds every frame in use removes nothing and forgets no sheet.
  ge::Vector<ge::SpriteFrame*> held;
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
    if (ge::SpriteFrame* frame = cache->getSpriteFrameByName(name)) held.pushBack(frame);
  // Makes sure the four names are everything the cache holds. One frame left out would be unused,
  // and the purge below would then rightly remove it and forget the sheet.
  ASSERT_EQ(cache->TEST_frameCount(), static_cast<size_t>(held.size()));
  // Frames are created autoreleased. Until the pool is drained, its references make every frame
  // look used and the purge would prove nothing.
  drainPool();
  cache->removeUnusedSpriteFrames();
  EXPECT_EQ(static_cast<size_t>(held.size()), cache->TEST_frameCount());
  EXPECT_TRUE(cache->isSpriteFramesWithFileLoaded(sheet));
  // Leaves the cache as the only owner of the frames again, for the second purge.
  held.clear();

  // A frame still held elsewhere survives the purge of unused frames.
  a->retain();
  drainPool();  // the frames' own autoreleased references
  cache->removeUnusedSpriteFrames();
  EXPECT_EQ(a, cache->getSpriteFrameByName("a.png"));
  EXPECT_EQ(nullptr, cache->getSpriteFrameByName("b.png"));
  // The sheet is forgotten as soon as one of its frames is purged, though a.png is still there.
  // Adding the sheet later then reads the file again and brings the purged frames back.
  EXPECT_FALSE(cache->isSpriteFramesWithFileLoaded(sheet));
  // The cache still holds its own reference, so the frame lives on until the removal below.
  a->release();

  // Removing by alias removes the frame behind it, so the real name stops working as well.
  cache->removeSpriteFrameByName("alpha.png");
  EXPECT_EQ(nullptr, cache->getSpriteFrameByName("a.png"));
  EXPECT_EQ(nullptr, cache->getSpriteFrameByName("alpha.png"));

  // Text content without a sheet name records nothing.
  cache->addSpriteFramesWithFileContent(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>frames</key><dict>"
      "<key>x.png</key><dict><key>frame</key><string>{{1,2},{3,4}}</string></dict>"
      "</dict><key>metadata</key><dict><key>format</key><integer>2</integer></dict></dict></plist>",
      nullptr);
  ASSERT_NE(nullptr, cache->getSpriteFrameByName("x.png"));
  expectRect(ge::Rect(1, 2, 3, 4), cache->getSpriteFrameByName("x.png")->getRectInPixels(), "x");
  // A sheet whose texture does not load adds nothing, is not recorded and says nothing.
  zxtest::TempDir tmp;
  const std::string lost = tmp.file("lost.plist");
  ASSERT_TRUE(zxtest::writeFile(
      lost, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>frames</key><dict>"
            "<key>z.png</key><dict><key>frame</key><string>{{0,0},{1,1}}</string></dict></dict>"
            "<key>metadata</key><dict><key>format</key><integer>2</integer>"
            "<key>textureFileName</key><string>none.png</string></dict></dict></plist>"));
  // Static because the lambda below captures nothing and can only reach a variable with static
  // storage. It is set to 0 once more since the initialiser runs just once per process, even if
  // the test is repeated.
  static int s_lines = 0;
  s_lines = 0;
  ge::TEST_setLogSink([](const char*) { ++s_lines; });
  // The first call takes the texture name from the list's metadata, the second gets it as an
  // argument. The picture was never written to the folder, so both end in a texture that cannot be
  // loaded.
  cache->addSpriteFramesWithFile(lost);
  cache->addSpriteFramesWithFile(lost, tmp.file("none.png"));
  // The sink is taken out before the checks, so later messages are no longer counted.
  ge::TEST_setLogSink(nullptr);
  EXPECT_EQ(0, s_lines);
  EXPECT_FALSE(cache->isSpriteFramesWithFileLoaded(lost));
  EXPECT_EQ(nullptr, cache->getSpriteFrameByName("z.png"));

  // A format the cache does not know adds nothing.
  cache->addSpriteFramesWithFileContent(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>frames</key><dict>"
      "<key>y.png</key><dict/></dict><key>metadata</key><dict><key>format</key>"
      "<integer>7</integer></dict></dict></plist>",
      nullptr);
  EXPECT_EQ(nullptr, cache->getSpriteFrameByName("y.png"));
}

TEST_F(SpriteParts, BracedStrings) {
  // The field n selects the parser: 4 reads the text as a rectangle, 2 as a point and as a size.
  // Bad input gives zeros throughout, not the part that could be read: "{{1,x},{3,4}}" yields 0,
  // not 1, for its first number.
  static const struct { const char* text; float v[4]; int n; } cases[] = {
      {"{{1,2},{3,4}}", {1, 2, 3, 4}, 4}, {"{ {-1.5, 2}, {3,4} }", {-1.5f, 2, 3, 4}, 4},
      {"{1,2}", {0, 0, 0, 0}, 4},          {"", {0, 0, 0, 0}, 4},
      {"{{1,2},{3,4}", {0, 0, 0, 0}, 4},   {"{{1,x},{3,4}}", {0, 0, 0, 0}, 4},
      {"{7,8}", {7, 8}, 2},                {"{7}", {0, 0}, 2}, {"7,8", {0, 0}, 2},
      // Only the two shapes: four numbers in one pair of braces, a point in two, no comma,
      // or anything after the closing brace give zero.
      {"{1,2,3,4}", {0, 0, 0, 0}, 4},      {"{{1,2},{3,4}} 5", {0, 0, 0, 0}, 4},
      {"{{7,8}}", {0, 0}, 2},              {"{7 8}", {0, 0}, 2}, {"{7,8,9}", {0, 0}, 2},
      {" { 7 , 8 } ", {7, 8}, 2},          {"{{1,2},{3,4}}", {0, 0}, 2},
  };
  for (const auto& c : cases) {
    if (c.n == 4) {
      expectRect(ge::Rect(c.v[0], c.v[1], c.v[2], c.v[3]), ge::RectFromString(c.text), c.text);
    } else {
      // The first number is checked through the point parser and the second through the size
      // parser, so each row exercises both.
      EXPECT_FLOAT_EQ(c.v[0], ge::PointFromString(c.text).x) << c.text;
      EXPECT_FLOAT_EQ(c.v[1], ge::SizeFromString(c.text).height) << c.text;
    }
  }
}

// Animations ----------------------------------------------------------------------------

TEST_F(SpriteParts, AnimationDurationsAndClones) {
  FakeTexture* t = FakeTexture::make(16, 16);
  ge::Vector<ge::SpriteFrame*> frames;
  for (int i = 0; i < 3; ++i) frames.pushBack(ge::SpriteFrame::createWithTexture(t, ge::Rect(i, 0, 1, 1)));
  // Each frame made this way lasts one unit: 3 units of 0.1 s make 0.3 s.
  ge::Animation* a = ge::Animation::createWithSpriteFrames(frames, 0.1f);
  EXPECT_FLOAT_EQ(3, a->getTotalDelayUnits());
  EXPECT_FLOAT_EQ(0.3f, a->getDuration());
  EXPECT_EQ(1u, a->getLoops());
  // Starts without frames and grows. The duration follows from the units added and the delay per
  // unit: 2 * 0.1 = 0.2.
  ge::Animation* grown = ge::Animation::create();
  grown->setDelayPerUnit(0.1f);
  grown->addSpriteFrame(frames.at(0));
  grown->addSpriteFrame(frames.at(1));
  EXPECT_FLOAT_EQ(2, grown->getTotalDelayUnits()) << "one unit per frame added";
  EXPECT_FLOAT_EQ(0.2f, grown->getDuration());

  ge::Vector<ge::AnimationFrame*> entries;
  // Unequal units show that the duration sums the units instead of counting frames: (1 + 1 + 2) *
  // 0.1 = 0.4, where a count would give 0.3.
  const float units[] = {1, 1, 2};
  for (int i = 0; i < 3; ++i)
    entries.pushBack(ge::AnimationFrame::create(frames.at(i), units[i], ge::ValueMap()));
  ge::Animation* b = ge::Animation::create(entries, 0.1f);
  EXPECT_FLOAT_EQ(0.4f, b->getDuration());
  b->setRestoreOriginalFrame(true);
  // Cloning an animation copies its settings but shares its frame entries, so a change to an entry
  // shows in both animations.
  ge::Animation* bc = b->clone();
  EXPECT_TRUE(bc->getRestoreOriginalFrame());
  EXPECT_EQ(b->getFrames().at(2), bc->getFrames().at(2)) << "animation frames are shared";
  // Cloning a single entry goes one level deeper: the sprite frame is cloned too, and only the
  // texture is shared.
  ge::AnimationFrame* fc = b->getFrames().at(0)->clone();
  EXPECT_NE(frames.at(0), fc->getSpriteFrame());
  EXPECT_EQ(t, fc->getSpriteFrame()->getTexture());
  EXPECT_EQ(1u, ge::Animation::create()->getLoops());
}

TEST_F(SpriteParts, AnimationListsFormatOne) {
  const std::string dir = zxtest::spriteSheetDir();
  ASSERT_FALSE(dir.empty());
  // The sheet has to be in the frame cache before the list is read, because this list refers to
  // frames by name and its entries are the cache's own frame objects, as the check on b.png shows.
  ge::SpriteFrameCache::getInstance()->addSpriteFramesWithFile(dir + "/sheet2.plist",
                                                              static_cast<ge::Texture2D*>(nullptr));
  ge::AnimationCache* cache = ge::AnimationCache::getInstance();
  cache->addAnimationsWithFile(dir + "/anim1.plist");
  ge::Animation* walk = cache->getAnimation("walk");
  ASSERT_NE(nullptr, walk);
  EXPECT_EQ(3, walk->getFrames().size());
  EXPECT_FLOAT_EQ(0.1f, walk->getDelayPerUnit());
  EXPECT_EQ(ge::SpriteFrameCache::getInstance()->getSpriteFrameByName("b.png"),
            walk->getFrames().at(1)->getSpriteFrame());
  EXPECT_EQ(nullptr, cache->getAnimation("ghost")) << "no frame found: not added";
  cache->removeAnimation("walk");
  EXPECT_EQ(nullptr, cache->getAnimation("walk"));
}

// Outlines ------------------------------------------------------------------------------

TEST_F(SpriteParts, SquareOutline) {
  const std::string dir = zxtest::spriteSheetDir();
  ASSERT_FALSE(dir.empty());
  ge::AutoPolygon ap(dir + "/square.png");
  // An empty rectangle stands for the whole image.
  const ge::Rect real = ap.getRealRect(ge::Rect::ZERO);
  expectRect(ge::Rect(0, 0, 32, 32), real, "whole image");
  const std::vector<ge::Vec2> outline = ap.trace(real, 0);
  // Outline points count y upwards while image rows count downwards. The opaque square occupies
  // rows 5 to 14 of 32, which gives y from 32 - 15 = 17 to 32 - 5 = 27. The walk starts at the
  // lower left and ends one step before it closes, at (5, 26) on the left edge.
  const ge::Vec2 want[] = {{5, 17}, {15, 17}, {15, 27}, {5, 27}, {5, 26}};
  ASSERT_EQ(5u, outline.size());
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(want[i].x, outline[i].x) << i;
    EXPECT_FLOAT_EQ(want[i].y, outline[i].y) << i;
  }
  EXPECT_EQ(outline.size(), ap.reduce(outline, real, 1).size()) << "5 points stay as they are";
  // Fewer than three points enclose nothing, so the result is empty rather than the input.
  EXPECT_TRUE(ap.reduce({{0, 0}, {1, 1}}, real, 1).empty());

  // Grown by 1 point, clamped, triangulated: a mesh over the square and its margin.
  ge::PolygonInfo info = ap.generateTriangles(ge::Rect::ZERO, 1, 0);
  ASSERT_GT(info.triangles.indexCount, 0);
  EXPECT_TRUE(info.vertsOwner);
  expectRect(real, info.rect, "mesh rect");
  // The sign of the area depends on the winding, hence fabs. The margin adds 1 on both sides of
  // the 10 x 10 square: 12 * 12 = 144.
  EXPECT_NEAR(12 * 12, std::fabs(info.getArea()), 1.0) << "10 x 10 grown by 1 each way";
  for (ssize_t i = 0; i < info.triangles.vertCount; ++i) {
    const ge::V3F_C4B_T2F& v = info.triangles.verts[i];
    // Texture coordinates come from the position in the 32 x 32 picture, with v turned over
    // because y goes up and texture rows go down: a vertex at y 28 gets v = 4 / 32 = 0.125.
    EXPECT_FLOAT_EQ((v.vertices.x) / 32, v.texCoords.u);
    EXPECT_FLOAT_EQ((32 - v.vertices.y) / 32, v.texCoords.v);
    // Compares each vertex with all earlier ones. Triangles that meet in a corner have to share it
    // through the index array.
    for (ssize_t j = 0; j < i; ++j) {
      const ge::Vec3& q = info.triangles.verts[j].vertices;
      EXPECT_FALSE(q.x == v.vertices.x && q.y == v.vertices.y) << "vertex stored twice: " << i;
    }
  }
  EXPECT_EQ(3 * info.getTrianglesCount(), info.triangles.indexCount);
}

TEST_F(SpriteParts, OutlineHelpersAndEmptyImages) {
  const std::string dir = zxtest::spriteSheetDir();
  ASSERT_FALSE(dir.empty());
  ge::AutoPolygon ap(dir + "/square.png");
  // The inner points lie 0.1 off the line between the ends. A tolerance of 5 removes both and
  // leaves the ends; 0.01 keeps all four.
  const std::vector<ge::Vec2> line = {{0, 0}, {1, 0.1f}, {2, -0.1f}, {3, 0}};
  const std::vector<ge::Vec2> r = ap.rdp(line, 5);
  ASSERT_EQ(2u, r.size());
  EXPECT_FLOAT_EQ(3, r[1].x);
  EXPECT_EQ(4u, ap.rdp(line, 0.01f).size());
  // Every point on the line: the first inner point is the split, so a negative epsilon
  // keeps them all (and ends).
  const std::vector<ge::Vec2> straight = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  // A point exactly on the line is not farther away than a tolerance of 0, so just the two ends
  // remain.
  EXPECT_EQ(2u, ap.rdp(straight, 0).size());
  const std::vector<ge::Vec2> kept = ap.rdp(straight, -1);
  ASSERT_EQ(straight.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_FLOAT_EQ(straight[i].x, kept[i].x) << i;

  // The closing point: dropped into the first point's y only when it lies above it.
  static const struct { float lastY; bool dropped; } closings[] = {
      {0.3f, true}, {0.0f, false}, {-0.3f, false}};
  for (const auto& c : closings) {
    // Ten points, because a short outline such as the five-point one in SquareOutline comes back
    // unreduced and would not reach this step.
    const std::vector<ge::Vec2> outline = {{0, 0},   {10, 0},  {10, 10}, {20, 10}, {20, 20},
                                           {10, 20}, {10, 30}, {0, 30},  {0, 15},
                                           {0.2f, c.lastY}};
    const std::vector<ge::Vec2> reduced = ap.reduce(outline, ge::Rect(0, 0, 32, 32), 1);
    // Has to stop here on failure, since front() and back() below need a non-empty result.
    ASSERT_GE(reduced.size(), 3u) << c.lastY;
    // Exact comparison is fine: a kept point is copied through, not recomputed.
    const bool closingKept = reduced.back().x == 0.2f && reduced.back().y == c.lastY;
    EXPECT_EQ(!c.dropped, closingKept) << c.lastY;
    EXPECT_FLOAT_EQ(c.dropped ? c.lastY : 0.0f, reduced.front().y) << c.lastY;
  }
  EXPECT_FLOAT_EQ(2, ap.perpendicularDistance({2, 3}, {0, 1}, {5, 1}));
  // A vertical line has no finite slope, so it needs its own case; the distance is simply 5 - 1 =
  // 4.
  EXPECT_FLOAT_EQ(4, ap.perpendicularDistance({5, 3}, {1, 0}, {1, 9}));
  EXPECT_NEAR(std::sqrt(2.0f), ap.perpendicularDistance({0, 2}, {0, 0}, {1, 1}), 1e-5);

  // A polygon of only collinear or fewer points gives no triangles; one of the size of a
  // triangle gives exactly one.
  EXPECT_EQ(0, ap.triangulate({{0, 0}, {1, 1}}).indexCount);
  // The returned struct is a bare set of pointers. Unless it is put into a PolygonInfo, the caller
  // has to give both arrays back with free().
  ge::TrianglesCommand::Triangles tri = ap.triangulate({{0, 0}, {4, 0}, {0, 3}});
  EXPECT_EQ(3, tri.indexCount);
  std::free(tri.verts);
  std::free(tri.indices);

  // Nothing opaque, or no image at all: an empty mesh, never a hang.
  for (const char* file : {"/empty.png", "/missing.png"}) {
    ge::PolygonInfo info = ge::AutoPolygon::generatePolygon(dir + file, ge::Rect::ZERO, 1, 0);
    EXPECT_EQ(0, info.triangles.indexCount) << file;
    EXPECT_EQ(nullptr, info.triangles.verts) << file;
  }
}

TEST_F(SpriteParts, ConvexOutlinesTriangulateWithEmptyCircumcircles) {
  const std::string dir = zxtest::spriteSheetDir();
  ASSERT_FALSE(dir.empty());
  // The image only serves to construct the object; the points to triangulate are supplied by the
  // test itself.
  ge::AutoPolygon ap(dir + "/square.png");
  // A flat octagon, where a fan from one corner leaves long thin triangles, and a square
  // with a point halfway along its bottom edge, which stays a vertex of the mesh.
  std::vector<ge::Vec2> octagon;
  for (int i = 0; i < 8; ++i) {
    const double angle = i * 3.14159265358979 / 4;
    octagon.emplace_back(static_cast<float>(20 * std::cos(angle)),
                         static_cast<float>(3 * std::sin(angle)));
  }
  const std::vector<std::vector<ge::Vec2>> shapes = {
      octagon, {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}};
  for (size_t s = 0; s < shapes.size(); ++s) {
    const std::vector<ge::Vec2>& pts = shapes[s];
    ge::PolygonInfo info;
    info.triangles = ap.triangulate(pts);
    // Every input point has to appear as a vertex, including (5, 0) in the middle of a straight
    // edge. A mesh of n such points has n - 2 triangles: 6 for the octagon, 3 for the square.
    ASSERT_EQ(static_cast<ssize_t>(pts.size()), info.triangles.vertCount) << s;
    ASSERT_EQ(static_cast<int>(pts.size()) - 2, info.getTrianglesCount()) << s;
    const ge::V3F_C4B_T2F* v = info.triangles.verts;
    const unsigned short* idx = info.triangles.indices;
    for (ssize_t t = 0; t < info.triangles.indexCount; t += 3) {
      const ge::Vec3 &a = v[idx[t]].vertices, &b = v[idx[t + 1]].vertices,
                     &c = v[idx[t + 2]].vertices;
      // Circumcentre and radius of the triangle.
      const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
      ASSERT_GT(std::fabs(d), 1e-9) << "flat triangle in shape " << s;
      const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y,
                   c2 = c.x * c.x + c.y * c.y;
      const double ux = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
      const double uy = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
      const double r = std::hypot(a.x - ux, a.y - uy);
      // The triangle's own corners lie on the circle and other vertices may lie on it too, as the
      // square's four corners do. The small tolerance absorbs rounding for those; a vertex clearly
      // inside fails.
      for (ssize_t k = 0; k < info.triangles.vertCount; ++k)
        EXPECT_GE(std::hypot(v[k].vertices.x - ux, v[k].vertices.y - uy), r - 1e-4)
            << "shape " << s << ": vertex " << k << " inside the circle of triangle " << t / 3;
    }
  }
}

TEST_F(SpriteParts, ConcaveOutlineTriangulatesToItsArea) {
  const std::string dir = zxtest::spriteSheetDir();
  ASSERT_FALSE(dir.empty());
  ge::AutoPolygon ap(dir + "/square.png");
  // An L shape and a comb: ears must not cut across the notches.
  const std::vector<std::vector<ge::Vec2>> shapes = {
      {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 6}, {0, 6}},
      {{0, 0}, {9, 0}, {9, 4}, {8, 4}, {8, 1}, {6, 1}, {6, 4}, {5, 4}, {5, 1}, {3, 1},
       {3, 4}, {2, 4}, {2, 1}, {1, 1}, {1, 4}, {0, 4}},
  };
  // The L is a 6 x 2 bar plus a 2 x 4 upright: 12 + 8 = 20. The comb is a 9 x 1 bar with four
  // teeth of 1 x 3: 9 + 12 = 21.
  const float areas[] = {20, 9 + 4 * 3};
  for (size_t s = 0; s < shapes.size(); ++s) {
    // Both directions of travel are tried. The signed area has to come out positive each time, so
    // the winding of the result may not depend on the order of the input.
    for (int reversed = 0; reversed < 2; ++reversed) {
      std::vector<ge::Vec2> pts = shapes[s];
      if (reversed) std::reverse(pts.begin(), pts.end());
      ge::PolygonInfo info;
      info.triangles = ap.triangulate(pts);
      EXPECT_EQ(static_cast<int>(pts.size()) - 2, info.getTrianglesCount()) << s;
      EXPECT_FLOAT_EQ(areas[s], info.getArea()) << s << " reversed " << reversed;
    }
  }
}

}  // namespace
