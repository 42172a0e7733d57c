/*
 * Checks the tiled grid effects tile by tile on real node grids. Starting an effect installs a
 * tiled grid on its target or takes over a reused one; each update then reads original tiles and
 * writes changed ones, which the tests read back through the node's grid or the action. The
 * expected corners follow from the 160 x 120 grid rect divided by the effect's size. Seeded
 * effects draw from the process-wide rand(), so the order of starts and srand calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "engine/2d/Grid3D.h"
#include "engine/2d/NodeGrid.h"
#include "engine/2d/TiledGrid3D.h"
#include "engine/actions/ActionGrid.h"
#include "engine/actions/ActionTiledGrid.h"
#include "engine/actions/TransitionTiles.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "tests/engine/actions/TransitionTestSupport.h"

namespace {

// A tile counts as turned off when its corners are all zero bytes. The comparison is bytewise, so
// a corner at -0.0f would not count.
bool isOff(const ge::Quad3& q) {
  static const ge::Quad3 zero{};
  return std::memcmp(&q, &zero, sizeof q) == 0;
}

// Bitwise equality: a tile counts as whole only if its original corners were written back
// unchanged, not recomputed with rounding.
bool sameQuad(const ge::Quad3& a, const ge::Quad3& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Grids capture through a texture of the window's size: they need the window.
class TiledEffectsGl : public zxtest::TransitionGlTest {
 protected:
  // The nodes go first, while the window their grids were made with is still there.
  void TearDown() override {
    for (ge::Node* n : nodes) n->release();
    nodes.clear();
    zxtest::TransitionGlTest::TearDown();
  }
  std::vector<ge::Node*> nodes;

  ge::NodeGrid* gridNode() {
    // With this rect a 4 x 3 effect has cells of 40 x 40, 4 x 4 cells of 40 x 30 and 2 x 2 cells
    // of 80 x 60. The extra reference keeps the node until TearDown.
    ge::NodeGrid* n = ge::NodeGrid::create(ge::Rect(0, 0, 160, 120));
    n->retain();
    nodes.push_back(n);
    return n;
  }
  // The cast is unchecked, so call this only after a tiled effect has been started on the node.
  static ge::TiledGrid3D* tiles(ge::NodeGrid* n) {
    return static_cast<ge::TiledGrid3D*>(n->getGrid());
  }
  /// The tile order in which a TurnOffTiles of the seed turns a 4 x 3 grid off.
  std::vector<int> turnOffOrder(ge::TurnOffTiles* action) {
    ge::NodeGrid* n = gridNode();
    action->startWithTarget(n);
    std::vector<int> order;
    std::vector<bool> off(12, false);
    // Time advances by one tile's share, 1/12, so the order can be read off as tiles vanish. Tiles
    // are numbered column by column, (2, 1) being 2 * 3 + 1 = 7; two that vanish in the same step
    // would be listed in that order.
    for (int k = 1; k <= 12; ++k) {
      action->update(k / 12.0f);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
          if (isOff(tiles(n)->getTile(ge::Vec2(i, j))) && !off[i * 3 + j]) {
            off[i * 3 + j] = true;
            order.push_back(i * 3 + j);
          }
    }
    return order;
  }
};

TEST_F(TiledEffectsGl, StartInstallsAnActiveTiledGridOverTheGridRect) {
  ge::NodeGrid* n = gridNode();
  ge::FadeOutTRTiles* a = ge::FadeOutTRTiles::create(1.0f, ge::Size(4, 4));
  a->startWithTarget(n);
  ASSERT_NE(nullptr, dynamic_cast<ge::TiledGrid3D*>(n->getGrid()));
  EXPECT_TRUE(n->getGrid()->isActive());
  EXPECT_EQ(160.0f, n->getGrid()->getGridRect().size.width);
  ge::GridBase* first = n->getGrid();
  // A second effect replaces the grid and switches the first one off.
  first->retain();
  // Equal size is not enough to keep the grid: without a reuse count the start builds a new one.
  // The extra reference lets the test look at the old grid after the node has dropped it.
  ge::FadeOutTRTiles::create(1.0f, ge::Size(4, 4))->startWithTarget(n);
  EXPECT_NE(first, n->getGrid());
  EXPECT_FALSE(first->isActive());
  first->release();
  // Stopping switches the grid off but leaves it on the node.
  ge::StopGrid::create()->startWithTarget(n);
  EXPECT_FALSE(n->getGrid()->isActive());
}

TEST_F(TiledEffectsGl, StopAndReuseLeaveAMissingOrInactiveGridAlone) {
  ge::NodeGrid* bare = gridNode();
  ge::StopGrid::create()->startWithTarget(bare);
  ge::ReuseGrid::create(2)->startWithTarget(bare);
  EXPECT_EQ(nullptr, bare->getGrid());
  ge::NodeGrid* n = gridNode();
  ge::TurnOffTiles::create(1.0f, ge::Size(2, 2))->startWithTarget(n);
  ge::StopGrid::create()->startWithTarget(n);
  ASSERT_FALSE(n->getGrid()->isActive());
  // Reuse is granted to an active grid only, so the count stays 0 here instead of becoming 2.
  ge::ReuseGrid::create(2)->startWithTarget(n);
  EXPECT_EQ(0, n->getGrid()->getReuseGrid());
  ge::StopGrid::create()->startWithTarget(n);
  EXPECT_FALSE(n->getGrid()->isActive());
}

TEST_F(TiledEffectsGl, ReuseGridKeepsTheShapeForTheNextEffectOfTheSameSize) {
  ge::NodeGrid* n = gridNode();
  ge::SplitRows* split = ge::SplitRows::create(1.0f, 4);
  split->startWithTarget(n);
  split->update(0.0f);
  ge::Quad3 moved = tiles(n)->getTile(ge::Vec2(0, 1));
  // A marker that no effect here would produce, to recognise this shape later.
  moved.bl.z = 7;
  tiles(n)->setTile(ge::Vec2(0, 1), moved);
  ge::ReuseGrid::create(1)->startWithTarget(n);
  EXPECT_EQ(1, n->getGrid()->getReuseGrid());
  ge::GridBase* kept = n->getGrid();
  // Four split rows make a 1 x 4 grid, so this size matches and the kept grid can be taken over.
  ge::JumpTiles3D* next = ge::JumpTiles3D::create(1.0f, ge::Size(1, 4), 1, 5);
  next->startWithTarget(n);
  EXPECT_EQ(kept, n->getGrid());
  // The start used up the single reuse, so a further effect would get a grid of its own.
  EXPECT_EQ(0, n->getGrid()->getReuseGrid());
  // The shape left by the previous effect has become the original that the next effect works from.
  EXPECT_EQ(7.0f, next->getOriginalTile(ge::Vec2(0, 1)).bl.z);
}

TEST_F(TiledEffectsGl, FadeOutTRHalfWayOnFourByFour) {
  ge::NodeGrid* n = gridNode();
  ge::FadeOutTRTiles* a = ge::FadeOutTRTiles::create(1.0f, ge::Size(4, 4));
  a->startWithTarget(n);
  // Half way on 4 x 4 the front lies where the tile's x + y is 2 + 2 = 4. The result is ((x + y) /
  // 4)^6: 0 for (0, 0), 1 for (2, 2) and 0.75^6, about 0.178, for (1, 2).
  EXPECT_EQ(0.0f, a->testFunc(ge::Size(0, 0), 0.5f));
  EXPECT_EQ(1.0f, a->testFunc(ge::Size(2, 2), 0.5f));
  const float d = std::pow(0.75f, 6);
  EXPECT_FLOAT_EQ(d, a->testFunc(ge::Size(1, 2), 0.5f));
  a->update(0.5f);
  ge::TiledGrid3D* g = tiles(n);
  // A result of 0 turns the tile off, 1 or more leaves it whole, as with (3, 3), and anything
  // between shrinks it.
  EXPECT_TRUE(isOff(g->getTile(ge::Vec2(0, 0))));
  EXPECT_TRUE(sameQuad(g->getOriginalTile(ge::Vec2(2, 2)), g->getTile(ge::Vec2(2, 2))));
  EXPECT_TRUE(sameQuad(g->getOriginalTile(ge::Vec2(3, 3)), g->getTile(ge::Vec2(3, 3))));
  // Tile (1, 2) shrinks towards its centre by half a cell times 1 - d on each side.
  const ge::Quad3 o = g->getOriginalTile(ge::Vec2(1, 2));
  const ge::Quad3 s = g->getTile(ge::Vec2(1, 2));
  // With d about 0.178, dx is about 16.4 and dy about 12.3, which leaves a tile of roughly 7.1 x
  // 5.3, d times the full cell.
  const float dx = 40 * 0.5f * (1 - d), dy = 30 * 0.5f * (1 - d);
  EXPECT_FLOAT_EQ(o.bl.x + dx, s.bl.x);
  EXPECT_FLOAT_EQ(o.bl.y + dy, s.bl.y);
  EXPECT_FLOAT_EQ(o.br.x - dx, s.br.x);
  EXPECT_FLOAT_EQ(o.tl.y - dy, s.tl.y);
  EXPECT_FLOAT_EQ(o.tr.x - dx, s.tr.x);
  EXPECT_FLOAT_EQ(o.tr.y - dy, s.tr.y);
  // At the start every tile is whole; the other corner's family keeps (0, 0) whole always.
  a->update(0.0f);
  // This tile was off after the update at 0.5; going back to time 0 restores it from the original
  // grid.
  EXPECT_TRUE(sameQuad(g->getOriginalTile(ge::Vec2(0, 0)), g->getTile(ge::Vec2(0, 0))));
  ge::FadeOutBLTiles* bl = ge::FadeOutBLTiles::create(1.0f, ge::Size(4, 4));
  for (float t : {0.0f, 0.5f, 1.0f}) EXPECT_EQ(1.0f, bl->testFunc(ge::Size(0, 0), t)) << t;
}

TEST_F(TiledEffectsGl, TurnOffTilesSameOrderOnTwoRunsWithTheSameSeed) {
  const std::vector<int> first = turnOffOrder(ge::TurnOffTiles::create(1.0f, ge::Size(4, 3)));
  const std::vector<int> second = turnOffOrder(ge::TurnOffTiles::create(1.0f, ge::Size(4, 3)));
  ASSERT_EQ(12u, first.size());
  EXPECT_EQ(first, second);
  // Twelve entries without a duplicate: each tile is turned off exactly once.
  EXPECT_EQ(12u, std::set<int>(first.begin(), first.end()).size());
  // A shuffled order, not the grid order; another seed gives another one.
  std::vector<int> identity(12);
  for (int i = 0; i < 12; ++i) identity[i] = i;
  EXPECT_NE(identity, first);
  EXPECT_NE(first, turnOffOrder(ge::TurnOffTiles::create(1.0f, ge::Size(4, 3), 77)));
  // The same action started again repeats its order.
  ge::TurnOffTiles* again = ge::TurnOffTiles::create(1.0f, ge::Size(4, 3), 5);
  again->retain();
  // Each call starts the action on a fresh node, so the order has to come from reseeding and not
  // from state left by the first run.
  const std::vector<int> a1 = turnOffOrder(again);
  EXPECT_EQ(a1, turnOffOrder(again));
  again->release();
}

TEST_F(TiledEffectsGl, SeededEffectsReseedTheProcessGenerator) {
  // A start with a seed reseeds rand() for the whole process, then shuffles 12 tiles with it.
  const auto afterShuffle = [](unsigned int seed) {
    // Twelve draws are thrown away, one for each tile of a 4 x 3 shuffle; the thirteenth is what a
    // caller of rand() sees next.
    std::srand(seed);
    for (int i = 0; i < 12; ++i) std::rand();
    return std::rand();
  };
  const int afterSeed9 = afterShuffle(9), afterSeed0 = afterShuffle(0);
  // Puts the generator in an unrelated state, so that a match below can only come from the
  // effect's own reseeding.
  std::srand(4242);
  ge::ShuffleTiles* shuffle = ge::ShuffleTiles::create(1.0f, ge::Size(4, 3), 9);
  shuffle->startWithTarget(gridNode());
  EXPECT_EQ(afterSeed9, std::rand());
  std::srand(4242);
  turnOffOrder(ge::TurnOffTiles::create(1.0f, ge::Size(4, 3)));
  // The twelve updates inside turnOffOrder must draw nothing either, or this value would be
  // further along.
  EXPECT_EQ(afterSeed0, std::rand()) << "the two-argument form seeds with 0";

  // The seed 0xFFFFFFFF leaves the generator where it stands and draws on from there.
  std::srand(4242);
  const int carryOn = afterShuffle(4242);
  // Computing the expected value moved the generator on, so it is set back before the effect draws
  // its twelve numbers.
  std::srand(4242);
  turnOffOrder(ge::TurnOffTiles::create(1.0f, ge::Size(4, 3), 0xFFFFFFFFu));
  EXPECT_EQ(carryOn, std::rand());
}

TEST_F(TiledEffectsGl, ShuffleTilesEndsWithEveryTileOnItsShuffledPlace) {
  ge::NodeGrid* n = gridNode();
  ge::ShuffleTiles* a = ge::ShuffleTiles::create(1.0f, ge::Size(4, 3), 3);
  a->startWithTarget(n);
  a->update(0.0f);
  std::set<std::pair<float, float>> corners;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_TRUE(sameQuad(tiles(n)->getOriginalTile(ge::Vec2(i, j)), tiles(n)->getTile(ge::Vec2(i, j))));
  a->update(1.0f);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) {
      const ge::Quad3 q = tiles(n)->getTile(ge::Vec2(i, j));
      // The delta is the way to the new place in whole tiles. Tile (1, 0) with a delta of (2, 1)
      // ends with its lower left corner at (120, 40).
      const ge::Size delta = a->getDelta(ge::Size(i, j));
      EXPECT_FLOAT_EQ((i + delta.width) * 40, q.bl.x) << i << "," << j;
      EXPECT_FLOAT_EQ((j + delta.height) * 40, q.bl.y) << i << "," << j;
      corners.insert({q.bl.x, q.bl.y});
    }
  EXPECT_EQ(12u, corners.size());  // a permutation: no two tiles on one place
}

TEST_F(TiledEffectsGl, ShatteredTilesMoveOnceOnly) {
  ge::NodeGrid* n = gridNode();
  ge::ShatteredTiles3D* a = ge::ShatteredTiles3D::create(1.0f, ge::Size(2, 2), 5, false);
  a->retain();
  a->startWithTarget(n);
  // The first update throws the tiles, whatever its time; later updates write nothing, so the quad
  // at 0.9 has to be identical.
  a->update(0.1f);
  const ge::Quad3 thrown = tiles(n)->getTile(ge::Vec2(1, 1));
  a->update(0.9f);
  EXPECT_TRUE(sameQuad(thrown, tiles(n)->getTile(ge::Vec2(1, 1))));
  const ge::Quad3 o = tiles(n)->getOriginalTile(ge::Vec2(1, 1));
  // The range of 5 bounds the shift in either direction, and the false flag keeps z out of it.
  EXPECT_LE(std::fabs(thrown.tr.x - o.tr.x), 5.0f);
  EXPECT_EQ(o.tr.z, thrown.tr.z);
  a->release();
  // A range of 0 is refused at creation, so callers have to check for null.
  EXPECT_EQ(nullptr, ge::ShakyTiles3D::create(1.0f, ge::Size(2, 2), 0, false));
}

TEST_F(TiledEffectsGl, JumpTilesQuarterWayRaisesEvenTilesAndLowersOdd) {
  ge::NodeGrid* n = gridNode();
  ge::JumpTiles3D* a = ge::JumpTiles3D::create(1.0f, ge::Size(2, 2), 1, 8);
  a->startWithTarget(n);
  a->update(0.25f);
  // One jump with amplitude 8 at a quarter of the time gives sin(pi / 2) * 8 = 8. Tiles whose i +
  // j is even take that height, the odd ones its negative, and each check reads a different
  // corner.
  EXPECT_NEAR(8.0f, tiles(n)->getTile(ge::Vec2(0, 0)).bl.z, 1e-4);
  EXPECT_NEAR(8.0f, tiles(n)->getTile(ge::Vec2(1, 1)).tr.z, 1e-4);
  EXPECT_NEAR(-8.0f, tiles(n)->getTile(ge::Vec2(0, 1)).br.z, 1e-4);
}

TEST_F(TiledEffectsGl, WavesTilesSetEveryCornerToTheWaveOfTheTileCorner) {
  ge::NodeGrid* n = gridNode();
  ge::WavesTiles3D* a = ge::WavesTiles3D::create(1.0f, ge::Size(2, 2), 2, 10);
  a->startWithTarget(n);
  for (float t : {0.0f, 0.1f, 0.3f}) {
    a->update(t);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        const ge::Quad3 q = tiles(n)->getTile(ge::Vec2(i, j));
        // The phase comes from the tile's lower left corner with 80 x 60 cells: at time 0 tile (1,
        // 0) is at sin(0.8) * 10, about 7.17. Opposite corners share that height, so a tile rises
        // without tilting.
        const float z = std::sin(t * 3.1415927f * 2 * 2 + (j * 60 + i * 80) * 0.01f) * 10;
        EXPECT_NEAR(z, q.bl.z, 1e-4) << t << " " << i << "," << j;
        EXPECT_NEAR(z, q.tr.z, 1e-4) << t << " " << i << "," << j;
      }
  }
}

TEST_F(TiledEffectsGl, AmplitudeWrappers) {
  ge::AccelDeccelAmplitude* ad =
      ge::AccelDeccelAmplitude::create(ge::FadeOutTRTiles::create(1.0f, ge::Size(2, 2)), 1.0f);
  ad->setRate(2.0f);
  ad->startWithTarget(gridNode());
  ad->update(0.75f);
  // At 0.75 the doubled time 1.5 is folded back to 0.5, and 0.5^2 = 0.25. At 0.5 it is exactly 1,
  // the peak.
  EXPECT_FLOAT_EQ(0.25f, ad->TEST_lastRate());
  ad->update(0.5f);
  EXPECT_FLOAT_EQ(1.0f, ad->TEST_lastRate());
  ge::AccelAmplitude* acc =
      ge::AccelAmplitude::create(ge::FadeOutTRTiles::create(2.0f, ge::Size(2, 2)), 2.0f);
  acc->setRate(3.0f);
  ge::AccelAmplitude* copy = acc->clone();
  // A copy takes over the duration but not the rate: 3 was set on the source, and the copy is at
  // 1.
  EXPECT_EQ(1.0f, copy->getRate());
  EXPECT_EQ(2.0f, copy->getDuration());
}

// Every effect, started where there is no tiled grid to work on, leaves the target alone:
// a size no tiled grid can index (129 x 128 tiles), a node that is not a NodeGrid, or a
// NodeGrid that keeps a Grid3D through its reuse count.
TEST_F(TiledEffectsGl, EffectsWithoutATiledGridLeaveTheTargetAlone) {
  using Make = ge::TiledGrid3DAction* (*)(const ge::Size&);
  static const struct { const char* name; Make make; } effects[] = {
      {"shaky", [](const ge::Size& s) -> ge::TiledGrid3DAction* {
         return ge::ShakyTiles3D::create(1, s, 2, true); }},
      {"shattered", [](const ge::Size& s) -> ge::TiledGrid3DAction* {
         return ge::ShatteredTiles3D::create(1, s, 2, true); }},
      {"shuffle", [](const ge::Size& s) -> ge::TiledGrid3DAction* {
         return ge::ShuffleTiles::create(1, s, 3); }},
      {"fade TR", [](const ge::Size& s) -> ge::TiledGrid3DAction* {
         return ge::FadeOutTRTiles::create(1, s); }},
      {"fade down", [](const ge::Size& s) -> ge::TiledGrid3DAction* {
         return ge::FadeOutDownTiles::create(1, s); }},
      {"turn off", [](const ge::Size& s) -> ge::TiledGrid3DAction* {
         return ge::TurnOffTiles::create(1, s); }},
      {"waves", [](const ge::Size& s) -> ge::TiledGrid3DAction* {
         return ge::WavesTiles3D::create(1, s, 2, 10); }},
      {"jump", [](const ge::Size& s) -> ge::TiledGrid3DAction* {
         return ge::JumpTiles3D::create(1, s, 1, 8); }},
      {"split rows", [](const ge::Size& s) -> ge::TiledGrid3DAction* {
         // The split effects take a single count, so the size is passed on as its number of tiles:
         // 16512 for 129 x 128, 4 for 2 x 2.
         return ge::SplitRows::create(1, static_cast<unsigned int>(s.width * s.height)); }},
      {"split cols", [](const ge::Size& s) -> ge::TiledGrid3DAction* {
         return ge::SplitCols::create(1, static_cast<unsigned int>(s.width * s.height)); }},
  };
  // Goes through the whole life of an effect, since start, update and stop each have to cope with
  // a missing tiled grid.
  auto run = [](ge::TiledGrid3DAction* effect, ge::Node* target) {
    effect->startWithTarget(target);
    for (float t : {0.0f, 0.5f, 1.0f}) effect->update(t);
    effect->stop();
  };
  for (const auto& e : effects) {
    ge::NodeGrid* refused = gridNode();
    // At four corners a tile this makes 66048 vertices, more than the 65536 a 16-bit index can
    // tell apart. Creation still succeeds; the refusal comes at start and leaves the node without
    // a grid.
    ge::TiledGrid3DAction* big = e.make(ge::Size(129, 128));
    ASSERT_NE(nullptr, big) << e.name;
    run(big, refused);
    EXPECT_EQ(nullptr, refused->getGrid()) << e.name;
    // Without a grid a tile reads as all zeros.
    EXPECT_TRUE(isOff(big->getTile(ge::Vec2(0, 0)))) << e.name;

    ge::Node* plain = ge::Node::create();
    run(e.make(ge::Size(2, 2)), plain);

    ge::NodeGrid* meshed = gridNode();
    ge::Grid3D* mesh = ge::Grid3D::create(ge::Size(2, 2), meshed->getGridRect());
    ASSERT_NE(nullptr, mesh);
    meshed->setGrid(mesh);
    mesh->setActive(true);
    // Active with a reuse left, the mesh is kept by the start instead of being replaced, which
    // leaves the effect facing a grid of the wrong kind.
    mesh->setReuseGrid(1);
    std::vector<float> before;
    // A 2 x 2 mesh shares its corners, so it has 3 x 3 points and the loops include 2: 27 floats
    // in all.
    for (int i = 0; i <= 2; ++i)
      for (int j = 0; j <= 2; ++j) {
        const ge::Vec3 v = mesh->getVertex(ge::Vec2(i, j));
        before.insert(before.end(), {v.x, v.y, v.z});
      }
    run(e.make(ge::Size(2, 2)), meshed);
    EXPECT_EQ(mesh, meshed->getGrid()) << e.name;
    std::vector<float> after;
    for (int i = 0; i <= 2; ++i)
      for (int j = 0; j <= 2; ++j) {
        const ge::Vec3 v = mesh->getVertex(ge::Vec2(i, j));
        after.insert(after.end(), {v.x, v.y, v.z});
      }
    EXPECT_EQ(before, after) << e.name << ": the mesh was written as tiles";
  }
}

// A fractional side has only its whole tiles, a side below 1 (or a negative one) none: the
// order and the records hold the tiles the effects walk.
TEST_F(TiledEffectsGl, ShuffleAndTurnOffWalkTheWholeTiles) {
  ge::NodeGrid* n = gridNode();
  ge::ShuffleTiles* shuffle = ge::ShuffleTiles::create(1.0f, ge::Size(2.5f, 2.5f), 3);
  shuffle->startWithTarget(n);
  // The step comes from the fractional size and is 64 x 48, although only 2 x 2 tiles are walked.
  const ge::Vec2 step = n->getGrid()->getStep();  // 160 / 2.5 by 120 / 2.5
  shuffle->update(1.0f);
  std::set<std::pair<float, float>> places;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const ge::Size delta = shuffle->getDelta(ge::Size(i, j));
      const int x = i + static_cast<int>(delta.width), y = j + static_cast<int>(delta.height);
      EXPECT_TRUE(x >= 0 && x < 2 && y >= 0 && y < 2) << i << "," << j << " to " << x << "," << y;
      const ge::Quad3 q = tiles(n)->getTile(ge::Vec2(i, j));
      // The shift is cut to whole units before it is added to the tile's own position, so the
      // expectation casts in the same place.
      EXPECT_FLOAT_EQ(static_cast<int>(step.x * delta.width) + i * step.x, q.bl.x) << i << "," << j;
      places.insert({q.bl.x, q.bl.y});
    }
  EXPECT_EQ(4u, places.size()) << "a permutation of the four whole tiles";
  EXPECT_TRUE(ge::Size().equals(shuffle->getDelta(ge::Size(2, 2)))) << "outside the tiles";

  ge::TurnOffTiles* off = ge::TurnOffTiles::create(1.0f, ge::Size(2.5f, 2.5f));
  off->startWithTarget(n);
  // Two of four tiles are off half way. Times before 0 or past 1 behave like the ends, with none
  // or all of them off.
  static const struct { float t; int off; } times[] = {
      {-0.25f, 0}, {0.0f, 0}, {0.5f, 2}, {1.0f, 4}, {1.25f, 4}};
  for (const auto& c : times) {
    off->update(c.t);
    int count = 0;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) count += isOff(tiles(n)->getTile(ge::Vec2(i, j))) ? 1 : 0;
    EXPECT_EQ(c.off, count) << "t = " << c.t;
  }

  // Each size has a side without a whole tile. A grid is still installed, but the effects have
  // nothing to walk and the delta of any tile is zero.
  for (const ge::Size& size : {ge::Size(3, 0.5f), ge::Size(-2, 3), ge::Size(0.5f, 4)}) {
    ge::NodeGrid* none = gridNode();
    ge::TurnOffTiles* turn = ge::TurnOffTiles::create(1.0f, size);
    turn->startWithTarget(none);
    ASSERT_NE(nullptr, none->getGrid()) << size.width << " x " << size.height;
    turn->update(0.5f);
    turn->update(1.0f);
    ge::ShuffleTiles* moved = ge::ShuffleTiles::create(1.0f, size, 1);
    moved->startWithTarget(none);
    moved->update(1.0f);
    EXPECT_TRUE(ge::Size().equals(moved->getDelta(ge::Size(0, 0))))
        << size.width << " x " << size.height;
  }
}

TEST(GridActionCopies, ConcreteEffectsCopyAndReverseAbstractOnesDoNot) {
  // Adds no clone or reverse of its own, so the calls reach the inherited versions, which give
  // null.
  struct Bare : ge::TiledGrid3DAction {};
  Bare bare;
  bare.initWithDuration(1.0f, ge::Size(2, 2));
  EXPECT_EQ(nullptr, bare.clone());
  EXPECT_EQ(nullptr, bare.reverse());
  ge::TurnOffTiles* t = ge::TurnOffTiles::create(2.0f, ge::Size(3, 2), 9);
  ge::TurnOffTiles* copy = t->clone();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(2.0f, copy->getDuration());
  EXPECT_EQ(3.0f, copy->getGridSize().width);
  // No fixture and no start here: copying and reversing need neither a target nor a window.
  ge::ActionInterval* back = t->reverse();
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(2.0f, back->getDuration());
  // Without a fixture to do it, the test itself drains the pool that holds the created actions.
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
}

TEST(TileTransitionGrid, TwelveRowsAndSquareishColumns) {
  // Columns are 12 * width / height, which keeps the cells square: 12 * 960 / 640 = 18, 12 * 640 /
  // 960 = 8 and 12 * 160 / 120 = 16.
  static const struct { float w, h, cols; } cases[] = {{960, 640, 18}, {640, 960, 8}, {160, 120, 16}};
  for (const auto& c : cases) {
    const ge::Size s = ge::tileTransitionGridSize(ge::Size(c.w, c.h));
    EXPECT_EQ(c.cols, s.width) << c.w << "x" << c.h;
    EXPECT_EQ(12.0f, s.height) << c.w << "x" << c.h;
  }
}

}  // namespace
