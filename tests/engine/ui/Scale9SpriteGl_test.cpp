#include "engine/ui/Scale9Sprite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Texture2D.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::Rect;
using ge::Size;
using ge::Vec2;
using ge::ui::Scale9Sprite;

class Scale9SpriteGl : public zxtest::UiGlTest {
 protected:
  void SetUp() override {
    UiGlTest::SetUp();
    // The image unrotated at (0, 0), and stored a quarter turn clockwise at (40, 0), as a
    // packer keeps rotated frames: image (u, v) lands on (40 + 29 - v, u).
    std::vector<uint32_t> atlas(80 * 40, 0);
    const std::vector<uint32_t> image = zxtest::nineCellImage();
    for (int v = 0; v < 30; ++v)
      for (int u = 0; u < 30; ++u) {
        atlas[v * 80 + u] = image[v * 30 + u];
        atlas[u * 80 + 40 + 29 - v] = image[v * 30 + u];
      }
    texture = makeTexture(atlas, 80, 40);
    plain = ge::SpriteFrame::createWithTexture(texture, Rect(0, 0, 30, 30));
    turned = ge::SpriteFrame::createWithTexture(texture, Rect(40, 0, 30, 30), true, Vec2::ZERO,
                                                Size(30, 30));
    plain->retain();
    turned->retain();
  }
  void TearDown() override {
    if (plain) plain->release();
    if (turned) turned->release();
    if (texture) texture->release();
    UiGlTest::TearDown();
  }

  static std::vector<Rect> sliceRects(Scale9Sprite* s) {
    std::vector<Rect> rects;
    for (ge::Node* n : s->getSlices()) rects.push_back(static_cast<ge::Sprite*>(n)->getTextureRect());
    return rects;
  }

  ge::Texture2D* texture = nullptr;
  ge::SpriteFrame* plain = nullptr;
  ge::SpriteFrame* turned = nullptr;
};

// The rotation by a quarter turn in single precision leaves noise of about 1e-6.
bool same(const Rect& a, const Rect& b) {
  auto eq = [](float x, float y) { return std::fabs(x - y) < 1e-3f; };
  return eq(a.origin.x, b.origin.x) && eq(a.origin.y, b.origin.y) &&
         eq(a.size.width, b.size.width) && eq(a.size.height, b.size.height);
}

std::string str(const Rect& r) {
  return std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + " " +
         std::to_string(r.size.width) + "x" + std::to_string(r.size.height);
}

TEST_F(Scale9SpriteGl, NineRectanglesOfPlainAndRotatedFrames) {
  // Creation order: centre, top, bottom, left, right, top-left, top-right, bottom-left,
  // bottom-right; cells (column, row) in the image.
  const int cells[9][2] = {{1, 1}, {1, 0}, {1, 2}, {0, 1}, {2, 1}, {0, 0}, {2, 0}, {0, 2}, {2, 2}};
  Scale9Sprite* a = Scale9Sprite::createWithSpriteFrame(plain);
  Scale9Sprite* b = Scale9Sprite::createWithSpriteFrame(turned);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(a->getOriginalSize().equals(Size(30, 30)));
  const std::vector<Rect> ra = sliceRects(a), rb = sliceRects(b);
  ASSERT_EQ(9u, ra.size());
  ASSERT_EQ(9u, rb.size());
  for (int i = 0; i < 9; ++i) {
    const float x = cells[i][0] * 10.0f, y = cells[i][1] * 10.0f;
    EXPECT_TRUE(ra[i].equals(Rect(x, y, 10, 10))) << "plain piece " << i << ": " << str(ra[i]);
    // Rotated: the piece's origin is (frame x + frame height - y - h, frame y + x).
    EXPECT_TRUE(same(rb[i], Rect(40 + 30 - y - 10, 0 + x, 10, 10)))
        << "rotated piece " << i << ": " << str(rb[i]);
    EXPECT_TRUE(static_cast<ge::Sprite*>(b->getSlices().at(i))->isTextureRectRotated());
  }

  // Drawn at 60 x 45 both show each cell where it belongs: corners 10 x 10, edges and
  // centre stretched to 40 x 25.
  ge::Scene* scene = makeScene();
  a->setPreferredSize(Size(60, 45));
  b->setPreferredSize(Size(60, 45));
  a->setAnchorPoint(Vec2::ZERO);
  b->setAnchorPoint(Vec2::ZERO);
  a->setPosition(Vec2(10, 10));
  b->setPosition(Vec2(90, 10));
  scene->addChild(a);
  scene->addChild(b);
  frames(scene);
  const float colX[3] = {5, 30, 55}, rowY[3] = {40, 22.5f, 5};  // node space, rows from top
  for (int origin : {10, 90})
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const Pixel p = at(origin + static_cast<int>(colX[c]), 10 + static_cast<int>(rowY[r]));
        const uint32_t want = zxtest::kNineColours[r * 3 + c];
        EXPECT_EQ(static_cast<int>(want >> 24), p.r) << origin << " cell " << r << "," << c;
        EXPECT_EQ(static_cast<int>((want >> 16) & 0xFF), p.g) << origin << " cell " << r << "," << c;
        EXPECT_EQ(static_cast<int>((want >> 8) & 0xFF), p.b) << origin << " cell " << r << "," << c;
      }
}

TEST_F(Scale9SpriteGl, InsetsPreferredSizeAndStates) {
  // Insets reaching the right and bottom edges: those pieces have no size and are not made.
  Scale9Sprite* s = Scale9Sprite::createWithSpriteFrame(plain, Rect(10, 10, 20, 20));
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(4, s->getSlices().size()) << "centre, top, left, top-left";

  // setCapInsets keeps the content size; setSpriteFrame resets it to the untrimmed size.
  s->setContentSize(Size(90, 70));
  s->setCapInsets(Rect(5, 5, 20, 20));
  EXPECT_TRUE(s->getContentSize().equals(Size(90, 70)));
  EXPECT_EQ(9, s->getSlices().size());
  EXPECT_EQ(5.0f, s->getInsetRight());
  s->setInsetLeft(8);
  EXPECT_TRUE(s->getCapInsets().equals(Rect(8, 5, 17, 20)));
  s->setSpriteFrame(plain);
  EXPECT_TRUE(s->getContentSize().equals(Size(30, 30)));

  // Gray pieces stay gray when slicing is switched off and on again.
  ge::GLProgramState* gray = ge::GLProgramState::getOrCreateWithGLProgramName("ShaderUIGrayScale");
  ASSERT_NE(nullptr, gray);
  s->setState(Scale9Sprite::State::GRAY);
  s->setScale9Enabled(false);
  EXPECT_EQ(0, s->getSlices().size());
  s->setScale9Enabled(true);
  ASSERT_EQ(9, s->getSlices().size());
  for (ge::Node* slice : s->getSlices()) EXPECT_EQ(gray, slice->getGLProgramState());

  // Flipping hides the sign.
  s->setScaleX(2);
  s->setFlippedX(true);
  EXPECT_EQ(2.0f, s->getScaleX());
  s->setFlippedX(false);
  EXPECT_EQ(2.0f, s->getScaleX());

  // The untrimmed size as preferred size switches slicing off for good.
  s->setPreferredSize(Size(30.7f, 30.2f));
  EXPECT_FALSE(s->isScale9Enabled());
  s->setPreferredSize(Size(60, 60));
  EXPECT_FALSE(s->isScale9Enabled());

  // A content size below the corners gives the stretched pieces a negative scale, as the
  // room left over the centre's 10: (12 - 10 - 10) / 10.
  Scale9Sprite* small = Scale9Sprite::createWithSpriteFrame(plain);
  small->setContentSize(Size(12, 14));
  ge::Scene* scene = makeScene();
  scene->addChild(small);
  frames(scene, 1);
  ge::Node* centre = small->getSlices().at(0);
  EXPECT_FLOAT_EQ(-0.8f, centre->getScaleX());
  EXPECT_FLOAT_EQ(-0.6f, centre->getScaleY());
  EXPECT_FLOAT_EQ(10 + 0.5f * -8.0f, centre->getPositionX());

  // Insets covering the whole image leave no centre: the pieces keep finite places.
  Scale9Sprite* coreless = Scale9Sprite::createWithSpriteFrame(plain, Rect(15, 15, 0, 0));
  coreless->setContentSize(Size(50, 50));
  scene->addChild(coreless);
  frames(scene, 1);
  for (ge::Node* slice : coreless->getSlices()) {
    EXPECT_TRUE(std::isfinite(slice->getPositionX()) && std::isfinite(slice->getPositionY()));
    EXPECT_TRUE(std::isfinite(slice->getScaleX()) && std::isfinite(slice->getScaleY()));
  }
}

TEST_F(Scale9SpriteGl, NinePatchBorderIsCutAway) {
  ge::Texture2D* patchTexture = makeTexture(zxtest::nineCellImage(true), 32, 32);
  ge::SpriteFrame* frame = ge::SpriteFrame::createWithTexture(patchTexture, Rect(0, 0, 32, 32));
  patchTexture->addSpriteFrameCapInset(frame, Rect(11, 11, 10, 10));
  Scale9Sprite* s = Scale9Sprite::createWithSpriteFrame(frame);
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(s->getContentSize().equals(Size(30, 30)));
  const std::vector<Rect> rects = sliceRects(s);
  ASSERT_EQ(9u, rects.size());
  EXPECT_TRUE(rects[0].equals(Rect(11, 11, 10, 10))) << "centre " << str(rects[0]);
  EXPECT_TRUE(rects[5].equals(Rect(1, 1, 10, 10))) << "top-left " << str(rects[5]);
  EXPECT_TRUE(rects[8].equals(Rect(21, 21, 10, 10))) << "bottom-right " << str(rects[8]);
  EXPECT_TRUE(rects[1].equals(Rect(11, 1, 10, 10))) << "top " << str(rects[1]);
  EXPECT_TRUE(rects[3].equals(Rect(1, 11, 10, 10))) << "left " << str(rects[3]);
  patchTexture->release();
}

}  // namespace
