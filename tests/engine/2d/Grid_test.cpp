/*
 * Checks the grid nodes that capture their children's picture and draw it back through a mesh.
 * Scenes are built from the shared drawing in fill, shown through the DrawGlTest fixture and
 * compared by their pixels. Other tests read the meshes directly: index order, vertex and texture
 * coordinates, the limits of 16-bit indices, and sizes that are fractional, negative or not a
 * number. The last one records the order in which a grid node and its children are drawn.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/2d/DrawNode.h"
#include "engine/2d/Grid3D.h"
#include "engine/2d/Layer.h"
#include "engine/2d/NodeGrid.h"
#include "engine/2d/Scene.h"
#include "engine/2d/TiledGrid3D.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/Renderer.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/2d/RecordingNode.h"

namespace {

using ge::Color4F;
using ge::Size;
using ge::Vec2;

class GridGl : public zxtest::DrawGlTest {
 protected:
  // The same drawing under any parent: a colour layer, a dot and a bordered triangle,
  // with one child behind the parent (z -1) and one in front.
  static void fill(ge::Node* parent) {
    auto* back = ge::LayerColor::create(ge::Color4B(20, 40, 60, 255), 100, 70);
    back->setPosition(10, 10);
    parent->addChild(back, -1);
    ge::DrawNode* shapes = ge::DrawNode::create();
    shapes->drawDot(Vec2(40, 40), 15, Color4F(1, 0.5f, 0, 1));
    const Vec2 triangle[] = {Vec2(70, 20), Vec2(110, 30), Vec2(90, 80)};
    shapes->drawPolygon(triangle, 3, Color4F(0, 0, 1, 0.5f), 2, Color4F(1, 1, 1, 1));
    parent->addChild(shapes, 1);
  }
  // Gives a texture of zero bytes whose content size equals its pixel size. It is autoreleased, so
  // callers do not release it. The check is an EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  ge::Texture2D* makeTexture(int w, int h) {
    std::vector<unsigned char> zeros(static_cast<size_t>(w * h * 4));
    auto* texture = new ge::Texture2D();
    EXPECT_TRUE(texture->initWithData(zeros.data(), static_cast<ssize_t>(zeros.size()),
                                      ge::Texture2D::PixelFormat::RGBA8888, w, h,
                                      Size(static_cast<float>(w), static_cast<float>(h))));
    texture->autorelease();
    return texture;
  }
};

TEST_F(GridGl, InactiveGridRendersLikeAPlainNode) {
  ge::Scene* plainScene = makeScene();
  ge::Node* plain = ge::Node::create();
  fill(plain);
  plainScene->addChild(plain);
  showFrame(plainScene);
  // A copy, because the next showFrame fills the same buffer again.
  const std::vector<unsigned char> expected = pixels;

  ge::Scene* gridScene = makeScene();
  ge::NodeGrid* grid = ge::NodeGrid::create();
  fill(grid);
  ge::Grid3D* mesh = ge::Grid3D::create(Size(4, 3));
  ASSERT_NE(nullptr, mesh);
  grid->setGrid(mesh);
  mesh->setActive(false);
  gridScene->addChild(grid);
  showFrame(gridScene);
  // Compared inside EXPECT_TRUE so that a failure does not print both pixel buffers.
  EXPECT_TRUE(expected == pixels) << "an inactive grid changed the picture";

  // Active and undeformed, the grid draws the captured picture back in place.
  mesh->setActive(true);
  showFrame(gridScene);
  // The captured picture goes through a texture, so a channel may be off by 2, and fewer than one
  // byte in a hundred may differ by more.
  int differing = 0;
  for (size_t i = 0; i < pixels.size(); ++i)
    if (std::abs(int(pixels[i]) - int(expected[i])) > 2) ++differing;
  EXPECT_LT(differing, static_cast<int>(pixels.size() / 100));
  mesh->setActive(false);
}

TEST_F(GridGl, MeshLayouts) {
  ge::Texture2D* texture = makeTexture(64, 64);
  ge::Grid3D* grid = ge::Grid3D::create(Size(2, 2), texture, false);
  ASSERT_NE(nullptr, grid);
  const unsigned short* idx = grid->getIndices();
  // Two by two cells have 3 x 3 vertices. Numbers 0, 1, 3 and 4 are the corners of the first cell,
  // and its two triangles share the edge from 3 to 1.
  EXPECT_EQ((std::vector<unsigned short>{0, 3, 1, 3, 4, 1}),
            std::vector<unsigned short>(idx, idx + 6));
  const Size content = texture->getContentSize();
  const float imageH = texture->getContentSizeInPixels().height;
  EXPECT_FLOAT_EQ(content.width, grid->getVertex(Vec2(2, 2)).x);  // covers the content size
  EXPECT_FLOAT_EQ(content.height / 2, grid->getVertex(Vec2(1, 1)).y);
  // The array holds u and v in turn, so entry 1 is the first vertex's v. Flipping moves it from 0
  // to the image's height over the texture's 64.
  EXPECT_FLOAT_EQ(0.0f, grid->getTexCoordinates()[1]);
  grid->setTextureFlipped(true);
  EXPECT_FLOAT_EQ(imageH / 64.0f, grid->getTexCoordinates()[1]);

  // Each reuse() copies the current vertices to the originals and uses up one of the two allowed.
  // The third call finds the count at 0, so the 9 set before it never reaches the original, which
  // stays at 5.
  grid->setVertex(Vec2(1, 1), ge::Vec3(5, 6, 7));
  grid->setReuseGrid(2);
  grid->reuse();
  EXPECT_FLOAT_EQ(5.0f, grid->getOriginalVertex(Vec2(1, 1)).x);
  grid->reuse();
  EXPECT_EQ(0, grid->getReuseGrid());
  grid->setVertex(Vec2(1, 1), ge::Vec3(9, 9, 9));
  grid->reuse();
  EXPECT_FLOAT_EQ(5.0f, grid->getOriginalVertex(Vec2(1, 1)).x);

  ge::TiledGrid3D* tiled = ge::TiledGrid3D::create(Size(2, 2), texture, false,
                                                   ge::Rect(4, 8, 40, 20));
  ASSERT_NE(nullptr, tiled);
  // Tiles share no vertices: each has four of its own, so the second tile's six indices use
  // numbers 4 to 7.
  const unsigned short* t = tiled->getIndices() + 6;
  EXPECT_EQ((std::vector<unsigned short>{4, 5, 6, 5, 6, 7}),
            std::vector<unsigned short>(t, t + 6));
  // The 40 x 20 rectangle at (4, 8) splits into tiles of 20 x 10, so this one spans x 4 to 24 and
  // y 18 to 28.
  const ge::Quad3 tile = tiled->getTile(Vec2(0, 1));  // tile 1
  EXPECT_FLOAT_EQ(4.0f, tile.bl.x);
  EXPECT_FLOAT_EQ(18.0f, tile.bl.y);
  EXPECT_FLOAT_EQ(24.0f, tile.tr.x);
  EXPECT_FLOAT_EQ(28.0f, tile.tr.y);

  // The 16-bit indices bound the grids.
  EXPECT_NE(nullptr, ge::Grid3D::create(Size(255, 255), texture, false));
  // 255 x 255 cells have 256 x 256 = 65536 vertices, as many as 16-bit indices can name. 256 x 256
  // cells would need 257 x 257 = 66049.
  EXPECT_EQ(nullptr, ge::Grid3D::create(Size(256, 256), texture, false));
  // With four vertices per tile the bound comes sooner: 128 x 128 x 4 = 65536, while 129 x 128 x 4
  // = 66048.
  EXPECT_NE(nullptr, ge::TiledGrid3D::create(Size(128, 128), texture, false));
  EXPECT_EQ(nullptr, ge::TiledGrid3D::create(Size(129, 128), texture, false));
}

// Sizes are taken as given: a side below 1 has no cells, a fractional side its whole cells;
// such grids draw what they have, and positions outside them neither read nor write.
TEST_F(GridGl, SizesWithoutWholeCellsDrawWhatTheyHave) {
  ge::Texture2D* texture = makeTexture(64, 64);
  // The last number is the whole columns times the whole rows: 1.5 x 2.5 gives 1 x 2 = 2.
  static const struct { float w, h; int cells; } cases[] = {
      {0, 3, 0}, {0.5f, 0.5f, 0}, {-2, 3, 0}, {3, 0.9f, 0}, {1.5f, 2.5f, 2}, {2, 2, 4}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h);
    ge::TiledGrid3D* tiled = ge::TiledGrid3D::create(Size(c.w, c.h), texture, false);
    ge::Grid3D* mesh = ge::Grid3D::create(Size(c.w, c.h), texture, false);
    ASSERT_NE(nullptr, tiled) << what;
    ASSERT_NE(nullptr, mesh) << what;
    EXPECT_FLOAT_EQ(c.w, tiled->getGridSize().width) << what;
    // The counter is cleared so that it holds this blit alone, at two triangles, or 6 vertices,
    // per cell.
    renderer->drawnVertices = 0;
    tiled->blit();
    EXPECT_EQ(static_cast<uint64_t>(c.cells * 6), renderer->drawnVertices) << what;
    mesh->blit();
    tiled->setReuseGrid(1);
    tiled->reuse();
    mesh->setReuseGrid(1);
    mesh->reuse();
    // Position (7, 7) is outside every case above. Reading it gives zeros, and reading it again
    // after the write shows that nothing was stored.
    const Vec2 outside(7, 7);
    const ge::Quad3 quad = tiled->getTile(outside);
    EXPECT_EQ(0.0f, quad.tr.x) << what;
    tiled->setTile(outside, quad);
    mesh->setVertex(outside, ge::Vec3(1, 2, 3));
    EXPECT_EQ(0.0f, mesh->getVertex(outside).x) << what;
  }
}

// A fractional side has its whole cells only, and positions index the columns as built.
TEST_F(GridGl, FractionalSizesIndexTheCellsBuilt) {
  ge::Texture2D* texture = makeTexture(64, 64);
  ge::Grid3D* mesh = ge::Grid3D::create(Size(4, 2.5f), texture, false);
  ge::TiledGrid3D* tiled = ge::TiledGrid3D::create(Size(4, 2.5f), texture, false);
  ASSERT_NE(nullptr, mesh);
  ASSERT_NE(nullptr, tiled);
  // The step is taken from the size as given, 64 / 2.5 = 25.6 in height. The two whole rows
  // therefore end at 51.2 and not at the texture's top edge.
  const Vec2 step = mesh->getStep();  // 64 / 4 by 64 / 2.5 points
  static const Vec2 positions[] = {{0, 0}, {1, 0}, {0, 2}, {1, 1}, {3, 1}, {4, 2}};
  for (const Vec2& p : positions) {
    const ge::Vec3 v = mesh->getOriginalVertex(p);
    EXPECT_FLOAT_EQ(p.x * step.x, v.x) << p.x << ", " << p.y;
    EXPECT_FLOAT_EQ(p.y * step.y, v.y) << p.x << ", " << p.y;
    EXPECT_EQ(0.0f, v.z) << p.x << ", " << p.y;
    if (p.x > 3 || p.y > 1) continue;  // tiles: 4 x 2
    const ge::Quad3 q = tiled->getOriginalTile(p);
    EXPECT_FLOAT_EQ(p.x * step.x, q.bl.x) << p.x << ", " << p.y;
    EXPECT_FLOAT_EQ(p.y * step.y, q.bl.y) << p.x << ", " << p.y;
    EXPECT_FLOAT_EQ((p.x + 1) * step.x, q.tr.x) << p.x << ", " << p.y;
    EXPECT_FLOAT_EQ((p.y + 1) * step.y, q.tr.y) << p.x << ", " << p.y;
  }
  // A write reaches its own vertex or tile and no neighbour.
  mesh->setVertex(Vec2(1, 0), ge::Vec3(7, 8, 9));
  // Counted column by column with three vertices each, (1, 0) is number 3, and (0, 2) and (1, 1)
  // are its neighbours 2 and 4. A wrong column length would make the write land on one of them.
  EXPECT_EQ(ge::Vec3(7, 8, 9), mesh->getVertex(Vec2(1, 0)));
  EXPECT_EQ(mesh->getOriginalVertex(Vec2(0, 2)), mesh->getVertex(Vec2(0, 2)));
  EXPECT_EQ(mesh->getOriginalVertex(Vec2(1, 1)), mesh->getVertex(Vec2(1, 1)));
  ge::Quad3 moved = tiled->getTile(Vec2(1, 0));
  moved.bl.z = moved.tr.z = 5;
  tiled->setTile(Vec2(1, 0), moved);
  EXPECT_EQ(5.0f, tiled->getTile(Vec2(1, 0)).tr.z);
  // The same for tiles, two to a column: (1, 0) is number 2, and these are 1, 3 and 4.
  for (const Vec2& p : {Vec2(0, 1), Vec2(1, 1), Vec2(2, 0)}) {
    const ge::Quad3 q = tiled->getTile(p);
    EXPECT_EQ(0.0f, q.bl.z) << p.x << ", " << p.y;
    EXPECT_EQ(0.0f, q.tr.z) << p.x << ", " << p.y;
  }
}

// The plain grid has no mesh: it takes any size.
TEST_F(GridGl, PlainGridTakesAnySize) {
  ge::Texture2D* texture = makeTexture(64, 64);
  static const Size sizes[] = {{100000, 3}, {3, 1e9f}, {NAN, 2}, {-4, 0.5f}};
  for (const Size& s : sizes) {
    ge::GridBase* grid = ge::GridBase::create(s, texture, false);
    ASSERT_NE(nullptr, grid) << s.width << " x " << s.height;
    // Only the y step is compared, because a width that is not a number gives a step that equals
    // nothing, not even itself.
    EXPECT_FLOAT_EQ(64 / s.height, grid->getStep().y) << s.width << " x " << s.height;
    grid->blit();
    grid->reuse();
  }
  EXPECT_EQ(nullptr, ge::Grid3D::create(Size(NAN, 2), texture, false));
  // Refused for its width, although a height of 0.5 leaves it without a whole row.
  EXPECT_EQ(nullptr, ge::TiledGrid3D::create(Size(100000, 0.5f), texture, false));
}

TEST_F(GridGl, ChildrenOfZeroOrderDrawAfterTheNode) {
  static std::vector<std::string> log;  // the nodes write to it until the tear-down
  auto* grid = zxtest::Recording<ge::NodeGrid>::create("grid", &log);
  grid->addChild(zxtest::RecNode::create("zero", &log), 0);
  grid->addChild(zxtest::RecNode::create("behind", &log), -1);
  grid->addChild(zxtest::RecNode::create("front", &log), 1);
  ge::Scene* scene = makeScene();
  scene->addChild(grid);
  showFrame(scene);
  // Only the last four entries are compared, so those of earlier draws do not matter.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ("behind,grid,zero,front",
            zxtest::joined(std::vector<std::string>(log.end() - 4, log.end())));
}

}  // namespace
