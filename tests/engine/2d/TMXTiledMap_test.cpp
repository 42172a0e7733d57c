/*
 * Builds tile maps from fixture files and inline XML and checks what comes out: pixels of a drawn
 * frame, stored tile numbers with their flip flags, quad counts in the layer's atlas, tile
 * positions and reference counts. Each test makes its own maps and reaches the tiles through the
 * layer that getLayer() finds by name. Tile coordinates count rows from the top, while positions
 * and pixels count from the bottom, so row 0 has the largest y.
 */
#include "engine/2d/TMXTiledMap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/TMXLayer.h"
#include "engine/2d/TMXMapInfo.h"
#include "engine/2d/TMXTilesetInfo.h"
#include "engine/renderer/TextureAtlas.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::TMXLayer;
using ge::TMXTiledMap;
using ge::Vec2;

std::string fixture(const std::string& name) {
  return zxtest::sourceDir() + "/tests/engine/2d/data/tmx/" + name;
}

class TMXTiledMapGl : public zxtest::DrawGlTest {};

TEST_F(TMXTiledMapGl, EveryEncodingDrawsTheSameTiles) {
  for (const char* name : {"map_xml.tmx", "map_base64.tmx", "map_gzip.tmx", "map_zlib.tmx"}) {
    ge::Scene* scene = makeScene();
    TMXTiledMap* map = TMXTiledMap::create(fixture(name));
    ASSERT_NE(nullptr, map) << name;
    scene->addChild(map);
    showFrame(scene);
    TMXLayer* layer = map->getLayer("ground");
    ASSERT_NE(nullptr, layer) << name;
    EXPECT_EQ(17, layer->getTextureAtlas()->getTotalQuads()) << name;  // non-empty tiles
    EXPECT_FLOAT_EQ(24.0f, layer->getPositionAt(Vec2(0, 0)).y) << name;
    // Tile colours: red 32 x tile index, green 255 - 32 x tile index (GID = index + 1).
    static const struct { int x, y, gid; } tiles[] = {{1, 28, 1}, {9, 28, 2}, {25, 20, 8},
                                                      {1, 4, 8}, {36, 28, 0}};
    // Pixel (25, 20) falls in column 25 / 8 = 3 and in the third row from the bottom, which is
    // tile row 1. Its GID 8 has index 7, so red is 224 and green is 255 - 224 = 31.
    for (const auto& t : tiles) {
      const Pixel p = at(t.x, t.y);
      // Green 0 can't come from one of the tiles listed here, whose lowest green is 31, so it
      // shows that nothing was drawn.
      if (t.gid == 0) {
        EXPECT_EQ(0, p.g) << name << " empty tile at " << t.x << "," << t.y;
        continue;
      }
      EXPECT_EQ(32 * (t.gid - 1), p.r) << name << " at " << t.x << "," << t.y;
      EXPECT_EQ(255 - 32 * (t.gid - 1), p.g) << name << " at " << t.x << "," << t.y;
    }
    EXPECT_EQ("zx", map->getProperty("author").asString()) << name;
    EXPECT_NE(nullptr, map->getObjectGroup("marks")) << name;
  }
}

TEST_F(TMXTiledMapGl, TileAccessAndChange) {
  TMXTiledMap* map = TMXTiledMap::create(fixture("map_zlib.tmx"));
  ASSERT_NE(nullptr, map);
  TMXLayer* layer = map->getLayer("ground");
  ASSERT_NE(nullptr, layer);
  ge::TextureAtlas* atlas = layer->getTextureAtlas();
  uint32_t flags = 0;
  // The stored word carries flip bits beside the GID; the call returns the GID without them and
  // hands the bits out through the optional pointer.
  EXPECT_EQ(1u, layer->getTileGIDAt(Vec2(4, 1), &flags));
  EXPECT_EQ(ge::kTMXTileHorizontalFlag, flags);
  EXPECT_EQ(0u, layer->getTileGIDAt(Vec2(5, 0)));   // outside the layer
  EXPECT_EQ(nullptr, layer->getTileAt(Vec2(-1, 0)));

  ge::Sprite* tile = layer->getTileAt(Vec2(1, 0));
  ASSERT_NE(nullptr, tile);
  // Asking twice must give the same sprite, or later changes to the tile would miss the one a
  // caller holds.
  EXPECT_EQ(tile, layer->getTileAt(Vec2(1, 0)));
  ge::Sprite* diagonal = layer->getTileAt(Vec2(3, 2));  // GID 5, diagonal + horizontal
  ASSERT_NE(nullptr, diagonal);
  // Each flip word turns and mirrors the tile's sprite.
  using ge::kTMXTileDiagonalFlag;
  using ge::kTMXTileHorizontalFlag;
  using ge::kTMXTileVerticalFlag;
  static const struct { uint32_t flags; float rotation; bool flipX, flipY; } flips[] = {
      {kTMXTileDiagonalFlag, 270, true, false},
      {kTMXTileDiagonalFlag | kTMXTileHorizontalFlag, 90, false, false},
      {kTMXTileDiagonalFlag | kTMXTileVerticalFlag, 270, false, false},
      {kTMXTileDiagonalFlag | kTMXTileHorizontalFlag | kTMXTileVerticalFlag, 90, true, false},
      {kTMXTileHorizontalFlag, 0, true, false},
      {kTMXTileVerticalFlag, 0, false, true},
  };
  // The GID stays 5 throughout, so the sprite fetched above has to follow a change of flags alone.
  // It still carries the state of the row before, which is why all three values are checked: after
  // a rotation of 90, the horizontal flag alone must bring it back to 0.
  for (const auto& f : flips) {
    layer->setTileGID(5, Vec2(3, 2), f.flags);
    EXPECT_FLOAT_EQ(f.rotation, diagonal->getRotation()) << std::hex << f.flags;
    EXPECT_EQ(f.flipX, diagonal->isFlippedX()) << std::hex << f.flags;
    EXPECT_EQ(f.flipY, diagonal->isFlippedY()) << std::hex << f.flags;
  }

  const ssize_t quads = atlas->getTotalQuads();
  layer->setTileGID(2, Vec2(1, 0));  // unchanged
  EXPECT_EQ(quads, atlas->getTotalQuads());
  layer->setTileGID(0, Vec2(0, 0));
  EXPECT_EQ(quads - 1, atlas->getTotalQuads());
  EXPECT_EQ(0u, layer->getTileGIDAt(Vec2(0, 0)));
  layer->setTileGID(3, Vec2(4, 0));  // an empty tile gets a quad
  EXPECT_EQ(quads, atlas->getTotalQuads());
  EXPECT_EQ(3u, layer->getTileGIDAt(Vec2(4, 0)));
  layer->setTileGID(6, Vec2(1, 0));  // a tile with a sprite changes its rectangle
  EXPECT_EQ(6u, layer->getTileGIDAt(Vec2(1, 0)));
  layer->removeTileAt(Vec2(1, 0));
  EXPECT_EQ(quads - 1, atlas->getTotalQuads());
  EXPECT_EQ(0u, layer->getTileGIDAt(Vec2(1, 0)));
  const std::vector<int>& order = layer->getAtlasIndexArray();
  // An entry added by an edit goes to its sorted place and a removed tile takes its entry along,
  // so the length stays equal to the quad count.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(static_cast<size_t>(atlas->getTotalQuads()), order.size());
}

TEST_F(TMXTiledMapGl, LayersWithoutUsableDataAreSkipped) {
  const std::string resources = zxtest::sourceDir() + "/tests/engine/2d/data/tmx";
  const std::string doc =
      "<map width='2' height='1' tilewidth='8' tileheight='8'>"
      "<tileset firstgid='1' name='t' tilewidth='8' tileheight='8'><image source='tiles.png'/>"
      "</tileset>"
      "<layer name='a' width='2' height='1'><data><tile gid='1'/><tile gid='2'/></data></layer>"
      "<layer name='hidden' width='2' height='1' visible='0'><data><tile gid='1'/></data></layer>"
      "<layer name='short' width='2' height='1'><data encoding='base64'>AQAAAA==</data></layer>"
      "<layer name='empty' width='2' height='1'><data><tile gid='0'/></data></layer>"
      "<layer name='b' width='2' height='1'><data><tile gid='3'/></data></layer></map>";
  TMXTiledMap* map = TMXTiledMap::createWithXML(doc, resources);
  ASSERT_NE(nullptr, map);
  ASSERT_NE(nullptr, map->getLayer("a"));
  // Layer b lists one tile for a width of two and is still built: missing XML tiles alone don't
  // rule a layer out.
  ASSERT_NE(nullptr, map->getLayer("b"));
  EXPECT_EQ(nullptr, map->getLayer("short"));
  EXPECT_EQ(nullptr, map->getLayer("empty"));
  EXPECT_EQ(nullptr, map->getLayer("hidden"));
  EXPECT_EQ(0, map->getLayer("a")->getTag());
  // Tags number the visible layers in document order: a is 0, short 1, empty 2 and b 3. The hidden
  // layer takes no number.
  EXPECT_EQ(3, map->getLayer("b")->getTag());  // the unbuilt visible layers kept their index
  EXPECT_EQ(nullptr, TMXTiledMap::createWithXML("", resources));
  EXPECT_EQ(nullptr, TMXTiledMap::create(fixture("absent.tmx")));
}

// A 10 x 10 layer full of GID 1 in the given orientation and tile size.
std::string squareMap(const char* orientation, int tw, int th, const char* layerProperties) {
  std::string tiles;
  for (int i = 0; i < 100; ++i) tiles += "<tile gid='1'/>";
  char head[512];
  // snprintf() cuts off what passes 511 characters, so the header with layerProperties must stay
  // within that. The 100 tiles, 1500 characters, are appended outside the buffer.
  snprintf(head, sizeof(head),
           "<map orientation='%s' width='10' height='10' tilewidth='%d' tileheight='%d'>"
           "<tileset firstgid='1' name='t' tilewidth='8' tileheight='8'>"
           "<image source='tiles.png'/></tileset><layer name='l' width='10' height='10'>%s<data>",
           orientation, tw, th, layerProperties);
  return std::string(head) + tiles + "</data></layer></map>";
}

TEST_F(TMXTiledMapGl, PositionsAndVertexZ) {
  const std::string resources = zxtest::sourceDir() + "/tests/engine/2d/data/tmx";
  TMXTiledMap* ortho = TMXTiledMap::createWithXML(
      squareMap("orthogonal", 32, 32,
                "<properties><property name='ge_vertexz' value='automatic'/></properties>"),
      resources);
  ASSERT_NE(nullptr, ortho);
  TMXLayer* layer = ortho->getLayer("l");
  ASSERT_NE(nullptr, layer);
  EXPECT_FLOAT_EQ(288.0f, layer->getPositionAt(Vec2(0, 0)).y);
  EXPECT_FLOAT_EQ(0.0f, layer->getPositionAt(Vec2(0, 9)).y);
  ge::Sprite* tile = layer->getTileAt(Vec2(2, 3));
  ASSERT_NE(nullptr, tile);
  // The automatic setting derives the depth from the row: row 3 of 10 gets -(10 - 3) = -7.
  EXPECT_FLOAT_EQ(-7.0f, tile->getPositionZ());

  TMXTiledMap* iso = TMXTiledMap::createWithXML(squareMap("isometric", 64, 32, ""), resources);
  ASSERT_NE(nullptr, iso);
  layer = iso->getLayer("l");
  ASSERT_NE(nullptr, layer);
  // Tiles (0, 0) and (9, 9) are the top and bottom of the diamond. They share x = 32 x (10 + 0 - 0
  // - 1) = 288, while y falls from 16 x (20 - 0 - 2) = 288 to 16 x (20 - 18 - 2) = 0.
  EXPECT_FLOAT_EQ(288.0f, layer->getPositionAt(Vec2(0, 0)).x);
  EXPECT_FLOAT_EQ(288.0f, layer->getPositionAt(Vec2(0, 0)).y);
  EXPECT_FLOAT_EQ(288.0f, layer->getPositionAt(Vec2(9, 9)).x);
  EXPECT_FLOAT_EQ(0.0f, layer->getPositionAt(Vec2(9, 9)).y);
}

TEST_F(TMXTiledMapGl, LayerSettersChangeWhatTheLayerReadsAndPlaces) {
  const std::string resources = zxtest::sourceDir() + "/tests/engine/2d/data/tmx";
  TMXTiledMap* ortho = TMXTiledMap::createWithXML(squareMap("orthogonal", 32, 32, ""), resources);
  TMXTiledMap* iso = TMXTiledMap::createWithXML(squareMap("isometric", 64, 32, ""), resources);
  ASSERT_TRUE(ortho && iso);
  TMXLayer* layer = ortho->getLayer("l");
  ASSERT_NE(nullptr, layer);

  // Orientation and tile size drive the positions.
  layer->setLayerOrientation(2);
  layer->setMapTileSize(ge::Size(64, 32));
  EXPECT_EQ(2, layer->getLayerOrientation());
  // Both layers are still 10 x 10 here. The position depends on the layer size too, so this
  // comparison has to come before the size is changed below.
  EXPECT_EQ(iso->getLayer("l")->getPositionAt(Vec2(3, 4)), layer->getPositionAt(Vec2(3, 4)));
  EXPECT_EQ(layer->positionForIsoAt(Vec2(3, 4)), layer->getPositionAt(Vec2(3, 4)));
  // These calls apply their own scheme whatever orientation is set. Hexagonal columns are 3/4 of a
  // tile apart, so column 3 is at 144; an odd staggered row shifts by half a tile, so row 5 gives
  // 192 + 32 = 224.
  EXPECT_FLOAT_EQ(64.0f * 3 * 3 / 4, layer->positionForHexAt(Vec2(3, 4)).x);
  EXPECT_FLOAT_EQ(64.0f * 3 + 32, layer->positionForStaggeredAt(Vec2(3, 5)).x);
  EXPECT_FLOAT_EQ(64.0f * 3, layer->positionForOrthoAt(Vec2(3, 4)).x);

  // New words, in a smaller layer: the layer reads them and frees the old ones.
  auto* words = static_cast<uint32_t*>(malloc(4 * sizeof(uint32_t)));
  for (uint32_t i = 0; i < 4; ++i) words[i] = i == 3 ? 0x80000001u : 0;
  // The size shrinks before the words are swapped. In the other order a 10 x 10 layer would for a
  // moment claim 100 words of a block that has four.
  layer->setLayerSize(ge::Size(2, 2));
  layer->setTiles(words);
  EXPECT_EQ(words, layer->getTiles());
  uint32_t flags = 0;
  // With width 2, tile (1, 1) is word 1 + 1 x 2 = 3, the one that is not zero. Its top bit comes
  // back as the flag, the rest as GID 1.
  EXPECT_EQ(1u, layer->getTileGIDAt(Vec2(1, 1), &flags));
  EXPECT_EQ(0x80000000u, flags);
  EXPECT_EQ(0u, layer->getTileGIDAt(Vec2(0, 0)));
  layer->setTiles(words);  // the same words again stay

  // The tile set is held by the layer.
  ge::TMXTilesetInfo* other = iso->getLayer("l")->getTileSet();
  ASSERT_NE(nullptr, other);
  const unsigned int before = other->getReferenceCount();
  layer->setTileSet(other);
  EXPECT_EQ(other, layer->getTileSet());
  EXPECT_EQ(before + 1, other->getReferenceCount());
  layer->setTileSet(nullptr);
  EXPECT_EQ(before, other->getReferenceCount());

  ge::ValueMap properties;
  properties["k"] = ge::Value("v");
  layer->setProperties(properties);
  EXPECT_EQ("v", layer->getProperty("k").asString());
}

}  // namespace
