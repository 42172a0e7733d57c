/*
 * Follows quads through an atlas by giving each a letter, so that inserts, moves and removals can
 * be compared as short strings. The fixture builds an atlas over a 1 x 1 white texture and fills
 * it from such a string; the drawing tests then check the GL draw calls, the uploads and the
 * resulting pixels. A program state has to be applied before the atlas draws.
 */
#include "engine/renderer/TextureAtlas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "tests/engine/renderer/DrawFixture.h"

namespace {

using ge::TextureAtlas;
using ge::V3F_C4B_T2F_Quad;

// A quad tagged by its first vertex's x, to follow it through moves.
V3F_C4B_T2F_Quad tagged(char tag) {
  // The quad has no area; only the character code in x matters, and a float holds it exactly.
  V3F_C4B_T2F_Quad q = zxtest::clipQuad(0, 0, 0, 0);
  q.tl.vertices.x = static_cast<float>(tag);
  return q;
}

// Reads up to the atlas's own total, so the string shows a wrong count as well as a wrong order.
std::string tags(TextureAtlas* atlas) {
  std::string s;
  V3F_C4B_T2F_Quad* quads = atlas->getQuads();
  for (ssize_t i = 0; i < atlas->getTotalQuads(); ++i)
    s += static_cast<char>(quads[i].tl.vertices.x);
  return s;
}

class TextureAtlasGl : public zxtest::DrawGl {
 protected:
  TextureAtlas* atlas(ssize_t capacity, const char* contents) {
    auto* texture = new ge::Texture2D();
    const uint8_t white[4] = {255, 255, 255, 255};
    texture->initWithData(white, 4, ge::Texture2D::PixelFormat::RGBA8888, 1, 1, ge::Size());
    TextureAtlas* a = TextureAtlas::createWithTexture(texture, capacity);
    // Gives up the test's reference; the atlas must hold its own to draw later.
    texture->release();
    for (ssize_t i = 0; contents[i]; ++i) {
      const V3F_C4B_T2F_Quad q = tagged(contents[i]);
      a->updateQuad(&q, i);
    }
    return a;
  }
};

TEST_F(TextureAtlasGl, IndicesFollowTheQuadPattern) {
  TextureAtlas* a = atlas(4, "");
  // Quad n uses vertices 4n to 4n + 3 as two triangles. The indices cover the whole capacity,
  // though the atlas holds no quads yet.
  const std::vector<unsigned short> want = {0, 1, 2,  3,  2,  1,  4,  5,  6,  7,  6,  5,
                                            8, 9, 10, 11, 10, 9,  12, 13, 14, 15, 14, 13};
  EXPECT_EQ(want, std::vector<unsigned short>(a->TEST_indices(), a->TEST_indices() + 24));
}

TEST_F(TextureAtlasGl, QuadOperations) {
  TextureAtlas* empty = atlas(8, "");
  const V3F_C4B_T2F_Quad x = tagged('X');
  // Writing at index 5 raises the total to 6, although the quads before it were not set.
  empty->updateQuad(&x, 5);
  EXPECT_EQ(6, empty->getTotalQuads());

  TextureAtlas* a = atlas(8, "ABCD");
  const V3F_C4B_T2F_Quad xy[2] = {tagged('X'), tagged('Y')};
  a->insertQuads(xy, 1, 2);
  EXPECT_EQ("AXYBCD", tags(a));

  TextureAtlas* m = atlas(8, "ABCDE");
  // Arguments are the old index, the amount and the new index, counted in the result: DE goes to
  // 1, and BC moves up behind it.
  m->moveQuadsFromIndex(3, 2, 1);
  EXPECT_EQ("ADEBC", tags(m));
  TextureAtlas* n = atlas(8, "ABCDEF");
  n->moveQuadsFromIndex(1, 2, 3);
  EXPECT_EQ("ADEBCF", tags(n));

  n->removeQuadAtIndex(0);
  EXPECT_EQ("DEBCF", tags(n));
  n->removeQuadsAtIndex(1, 2);
  EXPECT_EQ("DCF", tags(n));
  n->insertQuadFromIndex(0, 2);
  EXPECT_EQ("CFD", tags(n));
}

// Writes past the capacity are refused instead of running off the arrays.
TEST_F(TextureAtlasGl, InsertsBeyondTheCapacityAreRefused) {
  TextureAtlas* a = atlas(3, "ABC");
  const V3F_C4B_T2F_Quad x = tagged('X');
  a->insertQuad(&x, 1);
  const V3F_C4B_T2F_Quad xy[2] = {tagged('X'), tagged('Y')};
  a->insertQuads(xy, 0, 2);
  // Index 3 equals the capacity, the first one outside the array.
  a->updateQuad(&x, 3);
  EXPECT_EQ("ABC", tags(a));
  EXPECT_EQ(3, a->getTotalQuads());
}

TEST_F(TextureAtlasGl, ResizeKeepsAndZeroFills) {
  TextureAtlas* a = atlas(10, "ABCDEFGH");
  ASSERT_TRUE(a->resizeCapacity(5));
  EXPECT_EQ("ABCDE", tags(a));
  ASSERT_TRUE(a->resizeCapacity(10));
  EXPECT_EQ(10, a->getCapacity());
  // F, G and H stood at 5 to 7 before the shrink; growing again must not bring them back.
  for (int i = 5; i < 10; ++i) EXPECT_EQ(0.0f, a->getQuads()[i].tl.vertices.x) << i;
}

TEST_F(TextureAtlasGl, DrawsUploadOnlyWhenDirty) {
  TextureAtlas* a = atlas(4, "");
  const V3F_C4B_T2F_Quad q = zxtest::clipQuad(-1, -1, 1, 1);
  a->updateQuad(&q, 0);
  a->drawNumberOfQuads(0, 0);
  EXPECT_TRUE(zxtest::drawElementsCalls().empty());
  ge::GLProgramState* state = spriteState();
  ASSERT_NE(nullptr, state);
  state->apply(ge::Mat4::IDENTITY);
  a->drawQuads();
  a->drawQuads();
  // Nothing changed between the two draws, so the second reuses the uploaded vertices.
  EXPECT_EQ(1, a->TEST_uploadCount());
  EXPECT_EQ(std::vector<int>({6, 6}), zxtest::drawElementsCalls());
  EXPECT_EQ(255, pixel(8, 8).r);
  EXPECT_EQ(2u, renderer_->drawnBatches);
}

// Above 16,384 quads the 16-bit indices cannot address the vertices: drawn in parts.
TEST_F(TextureAtlasGl, LargeAtlasDrawsInPartsOf16384Quads) {
  // 16,384 quads have 65,536 vertices, just what indices 0 to 65,535 reach; ten more need a second
  // part.
  const ssize_t capacity = 16384 + 10;
  TextureAtlas* a = atlas(capacity, "");
  V3F_C4B_T2F_Quad* quads = a->getQuads();
  const V3F_C4B_T2F_Quad off = zxtest::clipQuad(2, 2, 3, 3);
  for (ssize_t i = 0; i < capacity; ++i) quads[i] = off;
  quads[capacity - 1] = zxtest::clipQuad(0, -1, 1, 1);  // only the last one is visible
  // Writing through getQuads() does not change the total, so it is raised by hand.
  a->increaseTotalQuadsWith(capacity);
  spriteState()->apply(ge::Mat4::IDENTITY);
  a->drawQuads();
  EXPECT_EQ(std::vector<int>({16384 * 6, 10 * 6}), zxtest::drawElementsCalls());
  // The visible quad is in the second part, so it shows only if that part starts at the right
  // vertices.
  EXPECT_EQ(255, pixel(12, 8).r);
  EXPECT_EQ(0, pixel(3, 8).a);
}

}  // namespace
