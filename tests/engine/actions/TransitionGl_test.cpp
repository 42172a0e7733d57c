/*
 * Plays scene transitions through the director and reads the drawn pixels back to see which scene
 * shows, how much of it and when. Scenes are plain red or green, so the width or number of pixels
 * of a colour tells how far a transition has come. A typical case runs the outgoing scene,
 * replaces it with a transition, draws one frame, calls advance(0) to use up the actions' first
 * step, and only then advances by measured times. Skipping that step would put the later samples
 * at the wrong progress. Grid and proxy state is checked directly where pixels would not show it.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/2d/Layer.h"
#include "engine/2d/NodeGrid.h"
#include "engine/2d/TiledGrid3D.h"
#include "engine/actions/ActionTiledGrid.h"
#include "engine/actions/TransitionTiles.h"
#include "engine/2d/SceneGraph.h"
#include "engine/actions/TransitionFade.h"
#include "engine/actions/TransitionFlip.h"
#include "engine/actions/TransitionMoveIn.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "tests/engine/actions/TransitionTestSupport.h"

namespace {

constexpr int kW = zxtest::TransitionGlTest::kW;
constexpr int kH = zxtest::TransitionGlTest::kH;

class TransitionGl : public zxtest::TransitionGlTest {};

TEST_F(TransitionGl, FlipXNarrowsTheOutgoingSceneThenWidensTheIncomingOne) {
  zxtest::LoggingScene* red = colourScene("red", ge::Color4B(255, 0, 0, 255));
  director->runWithScene(red);
  frame();
  zxtest::LoggingScene* green = colourScene("green", ge::Color4B(0, 255, 0, 255));
  // Baseline for the comparisons below: the red scene has to fill the window before narrowing
  // means anything.
  ASSERT_EQ(kW, widthOf(0));
  director->replaceScene(ge::TransitionFlipX::create(1.0f, green));
  frame();
  advance(0.0f);  // the actions' first step, whose delta is dropped

  // Times since the start, three in the first half and two in the second; advance() wants the
  // step, hence the difference from the previous shot. Entries 0 to 2 of both lists belong to the
  // outgoing half, 3 and 4 to the incoming one.
  static const float times[] = {0.1f, 0.25f, 0.4f, 0.6f, 0.9f};
  float now = 0.0f;
  std::vector<int> reds, greens;
  for (float t : times) {
    advance(t - now);
    now = t;
    reds.push_back(widthOf(0));
    greens.push_back(widthOf(1));
  }
  // Collects the measured widths so that a failing comparison shows the whole course, not just the
  // pair it compared.
  const std::string at = "red " + std::to_string(reds[0]) + "," + std::to_string(reds[1]) + "," +
                         std::to_string(reds[2]) + " green " + std::to_string(greens[3]) + "," +
                         std::to_string(greens[4]);
  // First half: only the outgoing scene, narrower at each shot and well below the window.
  EXPECT_LT(reds[0], kW) << at;
  EXPECT_GT(reds[0], reds[1]) << at;
  EXPECT_GT(reds[1], reds[2]) << at;
  EXPECT_LT(reds[2], kW * 2 / 3) << at;
  EXPECT_EQ(0, greens[0] + greens[1] + greens[2]) << at;
  // Second half: only the incoming scene, wider at each shot.
  EXPECT_EQ(0, reds[3] + reds[4]) << at;
  EXPECT_GT(greens[3], 0) << at;
  EXPECT_LT(greens[3], greens[4]) << at;
  EXPECT_LT(greens[3], kW * 2 / 3) << at;

  ASSERT_TRUE(runUntilRunning(green, 1 / 30.0f));
  // One more frame after the switch, so that the pixels come from the incoming scene on its own
  // rather than from the transition's last picture.
  frame();
  EXPECT_EQ(kW, widthOf(1));
  std::printf("flip widths: %s\n", at.c_str());
}

TEST_F(TransitionGl, FadeCoversWithTheColourAtTheMiddle) {
  zxtest::LoggingScene* red = colourScene("red", ge::Color4B(255, 0, 0, 255));
  director->runWithScene(red);
  frame();
  zxtest::LoggingScene* green = colourScene("green", ge::Color4B(0, 255, 0, 255));
  ge::TransitionFade* fade = ge::TransitionFade::create(1.0f, green, ge::Color3B(0, 0, 255));
  director->replaceScene(fade);
  frame();
  advance(0.0f);
  // Four bytes per pixel, row after row; alpha is left out of the result.
  auto middle = [this] {
    const unsigned char* p = &pixels[((kH / 2) * kW + kW / 2) * 4];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // The fade to blue takes the first half second, so after 0.25 s the cover is half opaque: about
  // 127 of the red remains and 128 of blue is added.
  advance(0.25f);  // half covered, the incoming scene hidden
  std::vector<int> p = middle();
  EXPECT_NEAR(127, p[0], 3);
  EXPECT_EQ(0, p[1]);
  EXPECT_NEAR(128, p[2], 3);
  EXPECT_FALSE(green->isVisible());
  // At 0.51 s the cover has only just begun to clear, by about 2 %, so roughly 5 of the green's
  // 255 may show through. The limit of 20 allows for that.
  advance(0.26f);  // just past the midpoint: colour only, scenes swapped
  p = middle();
  EXPECT_LT(p[0] + p[1], 20);
  EXPECT_FALSE(red->isVisible());
  EXPECT_TRUE(green->isVisible());
  ASSERT_TRUE(runUntilRunning(green, 1 / 30.0f));
  frame();
  p = middle();
  EXPECT_EQ((std::vector<int>{0, 255, 0}), p);
}

TEST_F(TransitionGl, SplitRowsMovesEvenRowsLeftAndOddRowsRightByTheWindowWidth) {
  ge::NodeGrid* node = ge::NodeGrid::create(ge::Rect(0, 0, kW, kH));
  // The node is in no scene here, so the test holds its own reference until the release at the
  // end.
  node->retain();
  ge::SplitRows* split = ge::SplitRows::create(1.0f, 3);
  EXPECT_EQ(1.0f, split->getGridSize().width);
  EXPECT_EQ(3.0f, split->getGridSize().height);
  split->startWithTarget(node);
  // Read only after startWithTarget(), which gives the node the grid that the action works on.
  auto* grid = static_cast<ge::TiledGrid3D*>(node->getGrid());
  // Expected shift in x per row. At 0.5 rows 0 and 2 are half a window to the left and row 1 half
  // a window to the right; at 1 every row has moved one full width and is out of view.
  static const struct { float t; float dx[3]; } cases[] = {
      {0.0f, {0, 0, 0}}, {0.5f, {-kW / 2.0f, kW / 2.0f, -kW / 2.0f}}, {1.0f, {-kW, kW, -kW}}};
  for (const auto& c : cases) {
    split->update(c.t);
    for (int row = 0; row < 3; ++row) {
      // The shift is measured from the original tile, not from the previous update, so repeated
      // updates must not add up.
      const ge::Quad3 o = grid->getOriginalTile(ge::Vec2(0, row));
      const ge::Quad3 q = grid->getTile(ge::Vec2(0, row));
      EXPECT_FLOAT_EQ(o.bl.x + c.dx[row], q.bl.x) << c.t << " row " << row;
      EXPECT_FLOAT_EQ(o.tr.x + c.dx[row], q.tr.x) << c.t << " row " << row;
      EXPECT_FLOAT_EQ(o.tr.y, q.tr.y) << c.t << " row " << row;
    }
  }
  node->release();
}

TEST_F(TransitionGl, TileTransitionsEndOnTheIncomingSceneWithTheProxyReleased) {
  director->runWithScene(colourScene("first", ge::Color4B(255, 0, 0, 255)));
  frame();
  using Maker = ge::TransitionScene* (*)(float, ge::Scene*);
  // Captureless lambdas convert to the plain function pointer; the return type is spelled out
  // because each create() returns its own class.
  static const struct { const char* name; Maker make; } cases[] = {
      {"TurnOffTiles", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionTurnOffTiles::create(t, s); }},
      {"FadeTR", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionFadeTR::create(t, s); }},
      {"FadeBL", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionFadeBL::create(t, s); }},
      {"FadeUp", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionFadeUp::create(t, s); }},
      {"FadeDown", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionFadeDown::create(t, s); }},
      {"SplitCols", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionSplitCols::create(t, s); }},
      {"SplitRows", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionSplitRows::create(t, s); }},
  };
  for (const auto& c : cases) {
    // Each round goes on from the scene the previous one brought in, so the cases form one chain
    // of replacements.
    ge::Scene* out = director->getRunningScene();
    zxtest::LoggingScene* in = colourScene(c.name, ge::Color4B(0, 255, 0, 255));
    ge::TransitionScene* t = c.make(1.0f, in);
    ASSERT_NE(nullptr, t) << c.name;
    // Keeps the transition, and with it the proxy, usable after the director has let go of it. The
    // count of 1 checked further down is this reference alone.
    t->retain();
    director->replaceScene(t);
    frame();
    advance(0.0f);
    ge::NodeGrid* proxy = nullptr;
    if (auto* a = dynamic_cast<ge::TransitionTurnOffTiles*>(t)) proxy = a->getProxy();
    // The casts go by base class: the BL, Up and Down fades are reached through FadeTR, and
    // SplitRows through SplitCols. A transition that fits none of the three leaves proxy null and
    // stops the test at the assertion.
    if (auto* a = dynamic_cast<ge::TransitionFadeTR*>(t)) proxy = a->getProxy();
    if (auto* a = dynamic_cast<ge::TransitionSplitCols*>(t)) proxy = a->getProxy();
    ASSERT_NE(nullptr, proxy) << c.name;
    advance(0.25f);
    EXPECT_EQ(out, proxy->getTarget()) << c.name;
    ASSERT_NE(nullptr, proxy->getGrid()) << c.name;
    EXPECT_TRUE(proxy->getGrid()->isActive()) << c.name;
    const bool split = dynamic_cast<ge::TransitionSplitCols*>(t) != nullptr;
    advance(0.5f);
    // At 0.75 s a split has passed its midpoint and the proxy draws the incoming scene. The others
    // keep the outgoing scene in the grid to the end and merely uncover the one below.
    EXPECT_EQ(split ? static_cast<ge::Node*>(in) : out, proxy->getTarget()) << c.name;
    ASSERT_TRUE(runUntilRunning(in, 1 / 30.0f)) << c.name;
    // Once the incoming scene runs, the proxy must have dropped its target and switched its grid
    // off, or it would still hold on to a scene that has left.
    EXPECT_EQ(nullptr, proxy->getTarget()) << c.name;
    EXPECT_FALSE(proxy->getGrid()->isActive()) << c.name;
    EXPECT_EQ(1u, t->getReferenceCount()) << c.name;
    frame();
    EXPECT_EQ(kW, widthOf(1)) << c.name << ": the incoming scene fully shown";
    t->release();
  }
}
// The split transitions ease in and out (rate 3): a tenth of the way in, and a tenth before
// the end, the columns have moved far less than the tenth of the split they would at a
// steady pace.
TEST_F(TransitionGl, SplitColsEasesInAndOut) {
  director->runWithScene(colourScene("red", ge::Color4B(255, 0, 0, 255)));
  frame();
  zxtest::LoggingScene* green = colourScene("green", ge::Color4B(0, 255, 0, 255));
  auto* t = ge::TransitionSplitCols::create(1.0f, green);
  ASSERT_NE(nullptr, t);
  director->replaceScene(t);
  frame();
  advance(0.0f);
  ge::NodeGrid* proxy = t->getProxy();
  const float height = director->getWinSizeInPixels().height;
  // Fetches the grid at each call, so the value belongs to whichever grid the proxy holds then.
  // The sign is dropped, as only the distance moved matters here.
  auto shift = [proxy, height]() {
    auto* grid = static_cast<ge::TiledGrid3D*>(proxy->getGrid());
    const float dy = grid->getTile(ge::Vec2(0, 0)).bl.y - grid->getOriginalTile(ge::Vec2(0, 0)).bl.y;
    return std::fabs(dy) / height;
  };
  // The split takes the first half: steady, 0.1 s would move the columns 0.2 of the height;
  // eased, the whole is 0.5 x 0.2^3 = 0.004 along, the split 0.008.
  advance(0.1f);
  EXPECT_NEAR(0.008f, shift(), 0.004f);
  // Now at 0.9 s, the mirror image of 0.1 s: the whole is 0.996 along, and the columns have 0.008
  // of the height left to close.
  advance(0.8f);
  EXPECT_NEAR(0.008f, shift(), 0.004f) << "coming back";
  ASSERT_TRUE(runUntilRunning(green, 1 / 30.0f));
}

TEST_F(TransitionGl, SlideInLMovesBothScenesByTheWidthLessHalfAPoint) {
  zxtest::LoggingScene* red = colourScene("red", ge::Color4B(255, 0, 0, 255));
  // The director lets go of the outgoing scene when the transition ends, but its position is still
  // read after that.
  red->retain();
  director->runWithScene(red);
  frame();
  zxtest::LoggingScene* green = colourScene("green", ge::Color4B(0, 255, 0, 255));
  director->replaceScene(ge::TransitionSlideInL::create(1.0f, green));
  frame();
  EXPECT_FLOAT_EQ(-(kW - 0.5f), green->getPosition().x);
  advance(0.0f);
  advance(0.5f);
  EXPECT_GT(red->getPosition().x, 0.0f);
  // Both scenes travel the same distance at the same pace, so the gap between them keeps its
  // starting value all the way.
  EXPECT_FLOAT_EQ(-(kW - 0.5f), green->getPosition().x - red->getPosition().x);
  // The incoming scene is drawn under the outgoing one: its part shows on the left.
  const int redX = static_cast<int>(red->getPosition().x);
  // The red scene lies on top, shifted right by redX, so what remains visible of it is the window
  // width less that shift. The tolerance of one pixel covers the cut to a whole number.
  EXPECT_NEAR(kW - redX, widthOf(0), 1) << redX;
  ASSERT_TRUE(runUntilRunning(green, 1 / 30.0f));
  EXPECT_EQ(0.0f, red->getPosition().x);
  red->release();
}

TEST_F(TransitionGl, CrossFadeBlendsTheTwoSnapshots) {
  director->runWithScene(colourScene("red", ge::Color4B(255, 0, 0, 255)));
  frame();
  zxtest::LoggingScene* green = colourScene("green", ge::Color4B(0, 255, 0, 255));
  director->replaceScene(ge::TransitionCrossFade::create(1.0f, green));
  frame();
  advance(0.0f);
  auto at = [this](int x, int y) {
    const unsigned char* p = &pixels[(y * kW + x) * 4];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  advance(0.5f);
  // The centre and two points close to opposite corners, to show that both snapshots cover the
  // whole window and not just its middle.
  for (const auto& xy : {std::make_pair(kW / 2, kH / 2), std::make_pair(2, 2),
                         std::make_pair(kW - 3, kH - 3)}) {
    const std::vector<int> p = at(xy.first, xy.second);
    // Half way, each scene gives half of its 255. The two shares add up to full brightness, so the
    // blend does not darken.
    EXPECT_NEAR(127, p[0], 4) << xy.first << "," << xy.second;
    EXPECT_NEAR(128, p[1], 4) << xy.first << "," << xy.second;
    EXPECT_EQ(0, p[2]);
  }
  ASSERT_TRUE(runUntilRunning(green, 1 / 30.0f));
  frame();
  EXPECT_EQ((std::vector<int>{0, 255, 0}), at(kW / 2, kH / 2));
}

TEST_F(TransitionGl, TurnOffTilesShowsTheIncomingSceneThroughTheGapsThenWhole) {
  director->runWithScene(colourScene("red", ge::Color4B(255, 0, 0, 255)));
  frame();
  zxtest::LoggingScene* green = colourScene("green", ge::Color4B(0, 255, 0, 255));
  director->replaceScene(ge::TransitionTurnOffTiles::create(1.0f, green));
  frame();
  advance(0.0f);
  // Works for channels 0 and 1 only, since 1 - channel picks the other of the two. The thresholds
  // leave out pixels in which both colours are mixed.
  auto count = [this](int channel) {
    int n = 0;
    for (int i = 0; i < kW * kH; ++i) {
      const unsigned char* p = &pixels[i * 4];
      if (p[channel] > 200 && p[1 - channel] < 50) ++n;
    }
    return n;
  };
  advance(0.1f);
  const int red1 = count(0), green1 = count(1);
  advance(0.4f);
  const int red5 = count(0), green5 = count(1);
  // 16 x 12 tiles, 10 % and then half of them off; the outgoing scene covers the rest.
  EXPECT_NEAR(0.9 * kW * kH, red1, 0.05 * kW * kH) << red1 << " " << green1;
  EXPECT_NEAR(0.5 * kW * kH, red5, 0.05 * kW * kH) << red5 << " " << green5;
  // Nearly every pixel must be clearly one scene or the other; the 2 % is room for mixed pixels at
  // tile edges.
  EXPECT_NEAR(kW * kH, red5 + green5, 0.02 * kW * kH);
  ASSERT_TRUE(runUntilRunning(green, 1 / 30.0f));
  frame();
  // No margin this time: with the transition gone, not a single pixel may still come from the red
  // scene or a tile edge.
  EXPECT_EQ(kW * kH, count(1));
}

}  // namespace
