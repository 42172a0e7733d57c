#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/renderer/Texture2D.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Scale9Sprite.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::Color3B;
using ge::Rect;
using ge::Size;
using ge::Vec2;
using ge::ui::Layout;

class ClippingGl : public zxtest::UiGlTest {};

Layout* panel(Layout::ClippingType type, Vec2 position, Size size) {
  Layout* layout = Layout::create();
  layout->setPosition(position);
  layout->setContentSize(size);
  layout->setClippingEnabled(true);
  layout->setClippingType(type);
  return layout;
}

std::string str(const Rect& r) {
  return std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + " " +
         std::to_string(r.size.width) + "x" + std::to_string(r.size.height);
}

enum Owner { kNone, kA, kB, kE, kC, kF };

// What should be seen at a pixel centre: the last drawn region that holds it.
struct Region {
  Owner owner;
  Rect rect;
};

bool near(const Rect& r, float x, float y) {
  auto close = [](float a, float b) { return std::fabs(a - b) < 1.5f; };
  const bool inY = y > r.origin.y - 1.5f && y < r.getMaxY() + 1.5f;
  const bool inX = x > r.origin.x - 1.5f && x < r.getMaxX() + 1.5f;
  return (inY && (close(x, r.origin.x) || close(x, r.getMaxX()))) ||
         (inX && (close(y, r.origin.y) || close(y, r.getMaxY())));
}

TEST_F(ClippingGl, NestedScissorAndStencilContainers) {
  // The nine-cell image as a sprite frame of the cache, for the image background.
  ge::Texture2D* texture = makeTexture(zxtest::nineCellImage(), 30, 30);
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(
      ge::SpriteFrame::createWithTexture(texture, Rect(0, 0, 30, 30)), "nine.png");
  texture->release();

  ge::Scene* scene = makeScene();
  Layout* root = Layout::create();  // not clipping
  root->setContentSize(Size(kW, kH));
  // A: scissor, solid blue.
  Layout* a = panel(Layout::ClippingType::SCISSOR, Vec2(20, 10), Size(100, 90));
  a->setBackGroundColorType(Layout::BackGroundColorType::SOLID);
  a->setBackGroundColor(Color3B(0, 0, 255));
  // B: stencil, half outside A on the left and above it; gradient background.
  Layout* b = panel(Layout::ClippingType::STENCIL, Vec2(-10, 50), Size(50, 60));
  b->setBackGroundColorType(Layout::BackGroundColorType::GRADIENT);
  b->setBackGroundColor(Color3B(255, 0, 0), Color3B(255, 0, 160));
  // E: scissor inside the stencil container B, reaching past B's right and A's top.
  Layout* e = panel(Layout::ClippingType::SCISSOR, Vec2(30, 30), Size(40, 40));
  e->setBackGroundColorType(Layout::BackGroundColorType::SOLID);
  e->setBackGroundColor(Color3B(128, 128, 0));
  // C: scissor below A's bottom edge; nine-slice image background 30 x 40.
  Layout* c = panel(Layout::ClippingType::SCISSOR, Vec2(60, -20), Size(30, 40));
  c->setBackGroundImageScale9Enabled(true);
  c->setBackGroundImage("nine.png", ge::ui::Widget::TextureResType::PLIST);
  // D: entirely outside A.
  Layout* d = panel(Layout::ClippingType::SCISSOR, Vec2(200, 0), Size(10, 10));
  // F: scissor under a plain node: the walk stops there, so F clips to itself only and
  // draws beyond A.
  ge::Node* plain = ge::Node::create();
  plain->setPosition(Vec2(80, 50));
  Layout* f = panel(Layout::ClippingType::SCISSOR, Vec2(0, 0), Size(40, 50));
  f->setBackGroundColorType(Layout::BackGroundColorType::SOLID);
  f->setBackGroundColor(Color3B(0, 128, 128));

  scene->addChild(root);
  root->addChild(a);
  a->addChild(b);
  b->addChild(e);
  a->addChild(c);
  a->addChild(d);
  a->addChild(plain);
  plain->addChild(f);
  frames(scene, 3);

  const struct {
    const char* name;
    Layout* layout;
    Rect want;
  } rects[] = {
      {"A, own box", a, Rect(20, 10, 100, 90)},
      {"B, left and top overhang cut", b, Rect(20, 60, 40, 40)},
      {"E, cut by B", e, Rect(40, 90, 20, 10)},
      {"C, bottom overhang cut", c, Rect(80, 10, 30, 20)},
      {"F, own box under a plain node", f, Rect(100, 60, 40, 50)},
  };
  for (const auto& r : rects)
    EXPECT_TRUE(r.layout->getClippingRect().equals(r.want))
        << r.name << ": " << str(r.layout->getClippingRect());
  EXPECT_EQ(0.0f, d->getClippingRect().size.width) << "D lies outside A: " << str(d->getClippingRect());

  const Region regions[] = {{kA, Rect(20, 10, 100, 90)}, {kB, Rect(20, 60, 40, 40)},
                            {kE, Rect(40, 90, 20, 10)},  {kC, Rect(80, 10, 30, 20)},
                            {kF, Rect(100, 60, 40, 50)}};
  auto classify = [](const Pixel& p) {
    auto is = [&p](int r, int g, int b) {
      return std::abs(p.r - r) <= 3 && std::abs(p.g - g) <= 3 && std::abs(p.b - b) <= 3;
    };
    if (is(0, 0, 0)) return kNone;
    if (is(0, 0, 255)) return kA;
    if (is(128, 128, 0)) return kE;
    if (is(0, 128, 128)) return kF;
    if (p.r >= 250 && p.g <= 3) return kB;  // red to purple
    for (uint32_t colour : zxtest::kNineColours)
      if (is(colour >> 24, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF)) return kC;
    return static_cast<Owner>(-1);
  };
  int wrong = 0;
  std::string first;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      Owner want = kNone;
      bool edge = false;
      for (const Region& r : regions) {
        if (near(r.rect, px, py)) edge = true;
        if (r.rect.containsPoint(Vec2(px, py))) want = r.owner;
      }
      if (edge) continue;
      const Owner got = classify(at(x, y));
      if (got != want && wrong++ == 0)
        first = std::to_string(x) + "," + std::to_string(y) + ": want " + std::to_string(want) +
                " got " + std::to_string(got);
    }
  EXPECT_EQ(0, wrong) << "first: " << first;

  // The nine-slice background: top row of cells above, stretched middle row below, the
  // bottom row cut off by A.
  const struct { int x, y, cell; } cells[] = {{84, 25, 0}, {95, 25, 1}, {105, 25, 2},
                                              {84, 14, 3}, {95, 14, 4}, {105, 14, 5}};
  for (const auto& cell : cells) {
    const Pixel p = at(cell.x, cell.y);
    const uint32_t want = zxtest::kNineColours[cell.cell];
    EXPECT_EQ(static_cast<int>(want >> 24), p.r) << "cell " << cell.cell;
    EXPECT_EQ(static_cast<int>((want >> 16) & 0xFF), p.g) << "cell " << cell.cell;
    EXPECT_EQ(static_cast<int>((want >> 8) & 0xFF), p.b) << "cell " << cell.cell;
  }

  // Every pass leaves GL as it found it.
  EXPECT_EQ(-1, Layout::getStencilLayer());
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
}

// A scissor container moved by its own setPosition clips at its new place, not the old.
TEST_F(ClippingGl, ScissorFollowsItsContainersOwnMove) {
  ge::Scene* scene = makeScene();
  Layout* box = panel(Layout::ClippingType::SCISSOR, Vec2(10, 10), Size(40, 40));
  Layout* fill = Layout::create();
  fill->setContentSize(Size(100, 80));
  fill->setPosition(Vec2(-10, -10));
  fill->setBackGroundColorType(Layout::BackGroundColorType::SOLID);
  fill->setBackGroundColor(Color3B(255, 255, 255));
  box->addChild(fill);
  scene->addChild(box);
  frames(scene);
  EXPECT_EQ(255, at(30, 30).r) << "inside, before the move";
  EXPECT_EQ(0, at(55, 30).r) << "right of the box, before the move";

  box->setPosition(Vec2(60, 10));
  frames(scene);
  EXPECT_EQ(255, at(80, 30).r) << "inside the moved box";
  EXPECT_EQ(0, at(55, 30).r) << "left of the moved box";
  EXPECT_EQ(0, at(105, 30).r) << "right of the moved box";
}

// Stencil containers nested deeper than the stencil bits have no plane of their own: their
// content is clipped by the enclosing levels (the eighth is the last with a plane), and
// their stencils (green polygons) draw no colour.
TEST_F(ClippingGl, StencilDeeperThanTheBitsClipsByTheOuterLevels) {
  ge::Scene* scene = makeScene();
  ge::Node* parent = scene;
  for (int level = 0; level < 10; ++level) {
    Layout* l = panel(Layout::ClippingType::STENCIL, Vec2(level == 0 ? 10 : 2, level == 0 ? 10 : 2),
                      Size(140 - 4 * level, 100 - 4 * level));
    parent->addChild(l);
    parent = l;
  }
  // The innermost (tenth) level at world (28, 28) is 104 x 64; a child past its left, top
  // and bottom edges that ends at world x 80.
  ge::ui::Layout* fill = Layout::create();
  fill->setContentSize(Size(108, kH));
  fill->setPosition(Vec2(-28, -28));
  fill->setBackGroundColorType(Layout::BackGroundColorType::SOLID);
  fill->setBackGroundColor(Color3B(255, 255, 255));
  parent->addChild(fill);
  frames(scene);
  // The eighth level at world (24, 24) is 112 x 72.
  GLint bits = 0;
  glGetIntegerv(GL_STENCIL_BITS, &bits);
  ASSERT_EQ(8, bits);
  EXPECT_EQ(255, at(60, 60).r) << "inside";
  EXPECT_EQ(255, at(26, 60).r) << "left of the innermost box, inside the eighth";
  EXPECT_EQ(255, at(60, 94).r) << "above the innermost box, inside the eighth";
  EXPECT_EQ(0, at(20, 60).r) << "left of the eighth box";
  EXPECT_EQ(0, at(60, 100).r) << "above the eighth box";
  const Pixel uncovered = at(110, 60);  // inside the innermost box, right of the child
  EXPECT_EQ(0, uncovered.r + uncovered.g + uncovered.b) << "a stencil drawn in colour";
  EXPECT_EQ(-1, Layout::getStencilLayer());
}

// Each colour type keeps exactly its own layer: the layer of the type left behind goes, so
// the panel shows the new type's colour, or the clear colour for none.
TEST_F(ClippingGl, BackgroundLayerFollowsTheColourType) {
  using Type = Layout::BackGroundColorType;
  struct Case {
    const char* name;
    std::vector<Type> steps;
    int r, g, b;
  };
  const Case cases[] = {
      {"solid then none", {Type::SOLID, Type::NONE}, 0, 0, 0},
      {"gradient then none", {Type::GRADIENT, Type::NONE}, 0, 0, 0},
      {"solid, gradient, none", {Type::SOLID, Type::GRADIENT, Type::NONE}, 0, 0, 0},
      {"gradient then solid", {Type::GRADIENT, Type::SOLID}, 255, 0, 0},
      {"solid then gradient", {Type::SOLID, Type::GRADIENT}, 0, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ge::Scene* scene = makeScene();
    Layout* l = Layout::create();
    l->setContentSize(Size(kW, kH));
    l->setBackGroundColor(Color3B(255, 0, 0));
    l->setBackGroundColor(Color3B(0, 255, 0), Color3B(0, 255, 0));
    scene->addChild(l);
    for (Type t : c.steps) {
      l->setBackGroundColorType(t);
      frames(scene, 1);
    }
    const int layers = static_cast<int>(l->getProtectedChildren().size());
    EXPECT_EQ(c.steps.back() == Type::NONE ? 0 : 1, layers);
    frames(scene);
    const Pixel p = at(kW / 2, kH / 2);
    EXPECT_EQ(c.r, p.r);
    EXPECT_EQ(c.g, p.g);
    EXPECT_EQ(c.b, p.b);
  }
}

// The panels' one call: a solid colour at a fraction of full opacity (integer part of
// opacity x 255), drawn over the black window.
TEST_F(ClippingGl, SolidBackgroundTakesItsOpacityAsAFraction) {
  ge::Scene* scene = makeScene();
  Layout* l = Layout::create();
  l->setContentSize(Size(kW, kH));
  l->setSolidBackGround(true, Color3B(255, 0, 0), 0.5f);
  scene->addChild(l);
  EXPECT_EQ(127, l->getBackGroundColorOpacity());
  EXPECT_EQ(Layout::BackGroundColorType::SOLID, l->getBackGroundColorType());
  frames(scene);
  EXPECT_NEAR(127, at(kW / 2, kH / 2).r, 1);
  l->setSolidBackGround(false, Color3B(255, 0, 0), 1.0f);
  EXPECT_EQ(Layout::BackGroundColorType::NONE, l->getBackGroundColorType());
  EXPECT_TRUE(l->getProtectedChildren().empty());
}

// The image keeps the stored colour and opacity: a load gives them to the renderer, and
// the update calls give them back after someone changed the renderer itself.
TEST_F(ClippingGl, BackgroundImageColourAndOpacityAreReapplied) {
  ge::Texture2D* texture = makeTexture(zxtest::nineCellImage(), 30, 30);
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(
      ge::SpriteFrame::createWithTexture(texture, Rect(0, 0, 30, 30)), "nine.png");
  texture->release();
  Layout* l = Layout::create();
  l->setContentSize(Size(30, 30));
  l->setBackGroundImageColor(Color3B(10, 20, 30));
  l->setBackGroundImageOpacity(40);
  l->setBackGroundImage("nine.png", ge::ui::Widget::TextureResType::PLIST);
  ge::ui::Scale9Sprite* image = l->getBackGroundImageRenderer();
  ASSERT_NE(nullptr, image);
  auto rgb = [](const Color3B& c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
  };
  EXPECT_EQ("10,20,30", rgb(image->getColor()));
  EXPECT_EQ(40, image->getOpacity());
  static const struct {
    const char* name;
    void (Layout::*update)();
    bool colour, opacity;
  } cases[] = {
      {"colour", &Layout::updateBackGroundImageColor, true, false},
      {"opacity", &Layout::updateBackGroundImageOpacity, false, true},
      {"both", &Layout::updateBackGroundImageRGBA, true, true},
  };
  for (const auto& k : cases) {
    image->setColor(Color3B(1, 2, 3));
    image->setOpacity(4);
    (l->*k.update)();
    EXPECT_EQ(k.colour ? "10,20,30" : "1,2,3", rgb(image->getColor())) << k.name;
    EXPECT_EQ(k.opacity ? 40 : 4, image->getOpacity()) << k.name;
  }
}

}  // namespace
