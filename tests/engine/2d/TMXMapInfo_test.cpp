/*
 * Feeds tile map documents to the TMX parser and checks what it keeps, what it drops and when it
 * gives no map at all. Documents come from fixture files, from strings written in the tests, or
 * from files put in a temporary directory, and pass through TMXMapInfo::create for a path or
 * createWithXML for text plus a resource directory. The tests then read the layers, tile sets and
 * object groups of the resulting map, with tile words copied out by one helper. Other helpers
 * build base64 and zlib payloads, so a test can choose the exact number of bytes a layer receives.
 */
#include "engine/2d/TMXMapInfo.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/Base64.h"
#include "tests/engine/2d/Headless2dFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::TMXMapInfo;

class TMXMapInfoTest : public zxtest::Headless2dTest {};

std::string fixture(const std::string& name) {
  return zxtest::sourceDir() + "/tests/engine/2d/data/tmx/" + name;
}

// Copies width * height words out of the layer's raw tile array, so that array must hold at least
// that many. A layer without tiles gives an empty vector, which compares unequal to an expected
// list instead of crashing the test.
std::vector<uint32_t> layerWords(TMXMapInfo* info, int layer = 0) {
  ge::TMXLayerInfo* record = info->getLayers().at(layer);
  if (record->_tiles == nullptr) return {};
  const size_t n = static_cast<size_t>(record->_layerSize.width * record->_layerSize.height);
  return std::vector<uint32_t>(record->_tiles, record->_tiles + n);
}

TEST_F(TMXMapInfoTest, FourEncodingsGiveTheSameTiles) {
  // A 5 x 4 grid, one source line per row, where 0 is an empty cell. The top three bits are flip
  // flags that must survive parsing unmasked: 0xA0000005 is GID 5 with bits 31 and 29 set, and
  // 0xE0000004 is GID 4 with all three.
  const std::vector<uint32_t> expected = {
      1, 2, 3, 4, 0,                                            //
      5, 6, 7, 8, 0x80000001u,                                  //
      0, 0x40000002u, 0x20000003u, 0xA0000005u, 0,              //
      8, 7, 6, 5, 0xE0000004u};
  for (const char* name : {"map_xml.tmx", "map_base64.tmx", "map_gzip.tmx", "map_zlib.tmx"}) {
    TMXMapInfo* info = TMXMapInfo::create(fixture(name));
    ASSERT_NE(nullptr, info) << name;
    EXPECT_EQ(expected, layerWords(info)) << name;
    EXPECT_TRUE(ge::Size(5, 4).equals(info->getMapSize())) << name;
    EXPECT_TRUE(ge::Size(8, 8).equals(info->getTileSize())) << name;
    EXPECT_EQ("zx", info->getProperties()["author"].asString()) << name;
    // The external set takes the first GID of the referring element, not its own 99.
    ASSERT_EQ(1, info->getTilesets().size()) << name;
    ge::TMXTilesetInfo* set = info->getTilesets().at(0);
    EXPECT_EQ(1u, set->_firstGid) << name;
    EXPECT_EQ("tiles", set->_name) << name;
    // The image path comes out resolved against the fixture directory, not as the bare file name.
    EXPECT_EQ(fixture("tiles.png"), set->_sourceImage) << name;
    ASSERT_EQ(1u, info->getTileProperties().count(3)) << name;  // firstgid 1 + id 2
    EXPECT_EQ("wall", info->getTileProperties()[3].asValueMap()["kind"].asString()) << name;
    ge::TMXObjectGroup* group = info->getObjectGroups().at(0);
    ge::ValueMap spot = group->getObject("spot");
    EXPECT_FLOAT_EQ(10.0f, spot["x"].asFloat()) << name;
    // Object y is flipped from top-down to bottom-up and refers to the object's lower edge: map
    // height 4 * 8 = 32, less y 20, less height 8, gives 4.
    EXPECT_FLOAT_EQ(4 * 8 - 20 - 8, spot["y"].asFloat()) << name;
    // An unknown name gives an empty map, so callers can test the result with empty().
    EXPECT_TRUE(group->getObject("absent").empty()) << name;
  }
}

TEST_F(TMXMapInfoTest, AttributesOfMapLayerAndObjects) {
  const char* doc =
      "<map orientation='isometric' width='10' height='10' tilewidth='32' tileheight='32'>"
      "<layer name='a' width='1' height='1' opacity='0.5'><properties>"
      "<property name='p' value='first'/><property name='p' value='second'/></properties>"
      "</layer>"
      "<layer name='b' width='1' height='1' visible='0'/>"
      "<objectgroup name='g'><object name='o' x='10' y='20' height='8'>"
      "<polygon points='0,0 4,5 7'/></object></objectgroup></map>";
  TMXMapInfo* info = TMXMapInfo::createWithXML(doc, "res");
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(ge::TMXOrientationIso, info->getOrientation());
  ge::TMXLayerInfo* a = info->getLayers().at(0);
  EXPECT_TRUE(a->_visible);
  // 0.5 * 255 is 127.5, and the fraction is cut off rather than rounded up to 128.
  EXPECT_EQ(127, a->_opacity);
  // When a property name is repeated, the first value stays and the later one is ignored.
  EXPECT_EQ("first", a->_properties["p"].asString());
  EXPECT_FALSE(info->getLayers().at(1)->_visible);
  ge::ValueMap o = info->getObjectGroups().at(0)->getObject("o");
  // The map is 10 * 32 = 320 high, so y becomes 320 - 20 - 8 = 292. The flip is the same for an
  // isometric map as for the fixture maps.
  EXPECT_FLOAT_EQ(292.0f, o["y"].asFloat());
  const ge::ValueVector& points = o["points"].asValueVector();
  ASSERT_EQ(3u, points.size());
  EXPECT_EQ(4, points[1].asValueMap().at("x").asInt());
  EXPECT_EQ(5, points[1].asValueMap().at("y").asInt());
  // The third point is written as "7" with no comma. It still counts as a point, but its y key is
  // left out rather than set to 0, so readers of a point must allow for a missing key.
  EXPECT_EQ(0u, points[2].asValueMap().count("y"));
}

TEST_F(TMXMapInfoTest, OrientationNamesGiveTheirCodes) {
  static const struct {
    const char* name;
    int code;
  } cases[] = {{"orthogonal", ge::TMXOrientationOrtho}, {"hexagonal", ge::TMXOrientationHex},
               {"isometric", ge::TMXOrientationIso}, {"staggered", ge::TMXOrientationStaggered}};
  for (const auto& c : cases) {
    TMXMapInfo* info = TMXMapInfo::createWithXML(
        std::string("<map orientation='") + c.name + "' width='1' height='1'/>", "res");
    ASSERT_NE(nullptr, info) << c.name;
    EXPECT_EQ(c.code, info->getOrientation()) << c.name;
  }
  // The loop above compares names with enumerators and would still pass if the enum were
  // renumbered. These two checks pin the numeric values themselves.
  EXPECT_EQ(1, ge::TMXOrientationHex);
  EXPECT_EQ(3, ge::TMXOrientationStaggered);
}

TEST_F(TMXMapInfoTest, RectForGidRejectsNarrowImagesAndForeignGids) {
  ge::TMXTilesetInfo set;
  set._firstGid = 10;
  set._tileSize = ge::Size(8, 8);
  set._spacing = 1;
  set._margin = 2;
  // Width is the margin 2, plus three steps of tile 8 and spacing 1, less the spacing that does
  // not follow the last column: 28.
  set._imageSize = ge::Size(2 + 3 * 9 - 1, 20);  // three columns
  // Addition binds tighter than |, so this is GID 14 with the horizontal flag set. The flag must
  // be masked off first; then 14 - 10 = 4 lands in column 1, row 1 of three columns, and each
  // coordinate is 2 + 1 * (8 + 1) = 11.
  ge::Rect r = set.getRectForGID(10 + 4 | ge::kTMXTileHorizontalFlag);
  EXPECT_TRUE(ge::Rect(2 + 9, 2 + 9, 8, 8).equals(r));
  EXPECT_TRUE(ge::Rect().equals(set.getRectForGID(9)));  // below the first GID
  set._imageSize = ge::Size(5, 5);               // narrower than one tile
  // Past the margin of 2 just 3 pixels remain, less than one 8-pixel tile. With zero columns the
  // GID lookup below has to return an empty rectangle before it divides by the column count.
  EXPECT_EQ(0, set.getColumns());
  EXPECT_TRUE(ge::Rect().equals(set.getRectForGID(11)));
}

// The encoder hands back a buffer that the caller owns, so it is copied into the string and
// released with free. A null buffer becomes an empty string.
std::string b64(const std::vector<unsigned char>& bytes) {
  char* out = nullptr;
  ge::base64Encode(bytes.data(), static_cast<unsigned>(bytes.size()), &out);
  std::string text = out ? out : "";
  free(out);
  return text;
}

// compressBound gives the worst-case size for the buffer. compress then overwrites length with the
// bytes really written, and the resize drops the unused tail so that it does not end up in the
// encoded text.
std::vector<unsigned char> zlibBytes(const std::vector<unsigned char>& raw) {
  uLongf length = compressBound(raw.size());
  std::vector<unsigned char> out(length);
  compress(out.data(), &length, raw.data(), raw.size());
  out.resize(length);
  return out;
}

// The size text goes on the layer alone while the map stays 2 x 2, so a case can declare a layer
// size that disagrees with the map. The data element is inserted as given and may be empty.
std::string mapWithData(const std::string& size, const std::string& dataElement) {
  return "<map width='2' height='2' tilewidth='8' tileheight='8'>"
         "<tileset firstgid='1' name='t' tilewidth='8' tileheight='8'>"
         "<image source='t.png'/></tileset><layer name='l' " + size + ">" + dataElement +
         "</layer></map>";
}

// Base64 words are little-endian: every byte of a word lands in its own place.
TEST_F(TMXMapInfoTest, Base64WordsAreLittleEndian) {
  // The bytes within a word differ so that a swapped or sign-extended byte shows: 0x0A0B0C0D is
  // stored as 0D 0C 0B 0A, and 0x80FF0101 carries bytes with the high bit set.
  const std::vector<uint32_t> words = {0x0A0B0C0Du, 0x00000102u, 0x80FF0101u, 0x00030000u};
  std::vector<unsigned char> bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(w >> (8 * i)));
  TMXMapInfo* info = TMXMapInfo::createWithXML(
      mapWithData("width='2' height='2'", "<data encoding='base64'>" + b64(bytes) + "</data>"),
      "res");
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(words, layerWords(info));
}

// Data shorter than the layer gives no tiles; longer data is kept (its first words are
// the layer's).
TEST_F(TMXMapInfoTest, LayerDataOfTheWrongLengthGivesNoTiles) {
  // A 2 x 2 layer needs 4 words of 4 bytes, 16 in all; these buffers hold exactly that, 20, 12 and
  // 1048576 bytes.
  const std::vector<unsigned char> fourWords(16, 1), fiveWords(20, 1), threeWords(12, 1),
      long1MiB(1 << 20, 0);
  static const struct {
    const char* what;
    std::string doc;
    // Whether the layer must end up with a tile array. In the negative size case -2 * -2 is 4, a
    // plausible cell count, so each side has to be checked and not just the product.
    bool tiles;
  } cases[] = {
      {"exact", mapWithData("width='2' height='2'",
                            "<data encoding='base64'>" + b64(fourWords) + "</data>"), true},
      {"short", mapWithData("width='2' height='2'",
                            "<data encoding='base64'>" + b64(threeWords) + "</data>"), false},
      {"long", mapWithData("width='2' height='2'",
                           "<data encoding='base64'>" + b64(fiveWords) + "</data>"), true},
      {"long zlib", mapWithData("width='2' height='2'",
                                "<data encoding='base64' compression='zlib'>" +
                                    b64(zlibBytes(long1MiB)) + "</data>"), true},
      {"short zlib", mapWithData("width='2' height='2'",
                                 "<data encoding='base64' compression='zlib'>" +
                                     b64(zlibBytes(threeWords)) + "</data>"), false},
      {"not zlib", mapWithData("width='2' height='2'",
                               "<data encoding='base64' compression='gzip'>" +
                                   b64(fourWords) + "</data>"), false},
      {"bad base64", mapWithData("width='2' height='2'",
                                 "<data encoding='base64'>A</data>"), false},
      {"huge size", mapWithData("width='100000' height='100000'",
                                "<data encoding='base64'>" + b64(fourWords) + "</data>"), false},
      {"negative size", mapWithData("width='-2' height='-2'", "<data><tile gid='1'/></data>"),
       false},
      {"no data", mapWithData("width='2' height='2'", ""), false},
      {"csv", mapWithData("width='2' height='2'", "<data encoding='csv'>1,1,1,1</data>"),
       false},
  };
  for (const auto& c : cases) {
    TMXMapInfo* info = TMXMapInfo::createWithXML(c.doc, "res");
    // Bad layer data costs the layer its tiles, not the map: the map is still made and the layer
    // is still listed.
    ASSERT_NE(nullptr, info) << c.what;
    EXPECT_EQ(c.tiles, info->getLayers().at(0)->_tiles != nullptr) << c.what;
  }
}

TEST_F(TMXMapInfoTest, MalformedDocumentsKeepOnlyWhatIsWellPlaced) {
  static const struct {
    const char* doc;
    bool made;
    int layers, tilesets, groups;
    // Expected for each layer of the document; it has no effect in rows with no layers.
    bool tiles;
    const char* what;
  } cases[] = {
      {"<tile gid='1'/><tile id='3'><property name='a' value='b'/></tile>", true, 0, 0, 0,
       false, "tiles outside a map"},
      {"<map><image source='x.png'/><data encoding='base64'>AAAA</data></map>", true, 0, 0, 0,
       false, "image and data outside their parents"},
      {"<map><object x='1'/><polygon points='1,2'/><polyline points='3,4'/></map>", true, 0, 0,
       0, false, "objects outside a group"},
      {"<map><property name='a'/><objectgroup><polygon points='1,2'/></objectgroup></map>",
       true, 0, 0, 1, false, "a polygon outside an object"},
      {"<map><layer width='3' height='1'><data><tile gid='1'/><tile gid='2'/><tile gid='3'/>"
       "<tile gid='4'/><tile gid='5'/></data></layer></map>",
       true, 1, 0, 0, true, "more tiles than cells"},
      {"<map><layer width='2' height='2'><data encoding='base64'>", false, 0, 0, 0, false,
       "cut off"},
      {"<map><layer width='1e30' height='1e30'><data></data></layer></map>", true, 1, 0, 0,
       false, "a layer too large to hold"},
      {"<map><tileset firstgid='-5' tilewidth='0' tileheight='0'/></map>", true, 0, 1, 0, false,
       "a tile set without tiles"},
      {"", false, 0, 0, 0, false, "empty"},
  };
  for (const auto& c : cases) {
    TMXMapInfo* info = TMXMapInfo::createWithXML(c.doc, "res");
    ASSERT_EQ(c.made, info != nullptr) << c.what;
    // Rows that expect no map end here, so their counts are not compared.
    if (info == nullptr) continue;
    EXPECT_EQ(c.layers, static_cast<int>(info->getLayers().size())) << c.what;
    EXPECT_EQ(c.tilesets, static_cast<int>(info->getTilesets().size())) << c.what;
    EXPECT_EQ(c.groups, static_cast<int>(info->getObjectGroups().size())) << c.what;
    for (ge::TMXLayerInfo* layer : info->getLayers()) {
      EXPECT_EQ(c.tiles, layer->_tiles != nullptr) << c.what;
      if (layer->_tiles == nullptr) continue;
      // Exactly one gid per cell, the surplus dropped (ASan checks the length).
      const size_t n = static_cast<size_t>(layer->_layerSize.width * layer->_layerSize.height);
      // The one row that yields tiles declares a 3 x 1 layer and supplies GIDs 1 to 5. Cells 0 to
      // 2 must therefore hold 1, 2 and 3, which is the i + 1 tested below.
      ASSERT_EQ(3u, n) << c.what;
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(i + 1, layer->_tiles[i]) << c.what << " cell " << i;
    }
  }
}

// An external tile set is read from beside the map (".." included) and never fails the
// map: one that cannot be read, names another tile-set file or is absolute adds nothing.
TEST_F(TMXMapInfoTest, ExternalTileSetsNeverFailTheMap) {
  zxtest::TempDir dir;
  const std::string set = "<tileset name='ok' tilewidth='8' tileheight='8'/>";
  // This set names itself as its source. Following the reference would recurse without end, so it
  // must add no tile set.
  ASSERT_TRUE(zxtest::writeFile(dir.file("maps/self.tsx"),
                                "<tileset source='self.tsx' firstgid='1'/>"));
  // The external set carries no firstgid of its own; the 7 checked below can come just from the
  // referring element in the map.
  ASSERT_TRUE(zxtest::writeFile(dir.file("maps/ok.tsx"), set));
  ASSERT_TRUE(zxtest::writeFile(dir.file("up.tsx"), set));
  // The map element is left open here; each document below appends its content and the closing
  // tag.
  const std::string head = "<map width='1' height='1' tilewidth='8' tileheight='8'>";
  static const struct {
    const char* source;
    int sets;
  } cases[] = {
      {"ok.tsx", 1},        {"self.tsx", 0},          {"missing.tsx", 0},
      {"../up.tsx", 1},     {"../maps/ok.tsx", 1},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("maps/map.tmx");
    ASSERT_TRUE(zxtest::writeFile(
        path, head + "<tileset firstgid='7' source='" + c.source + "'/>"
                     "<layer name='l' width='1' height='1'><data><tile gid='7'/></data></layer>"
                     "</map>"));
    TMXMapInfo* info = TMXMapInfo::create(path);
    ASSERT_NE(nullptr, info) << c.source;
    ASSERT_EQ(c.sets, info->getTilesets().size()) << c.source;
    if (c.sets) EXPECT_EQ(7u, info->getTilesets().at(0)->_firstGid) << c.source;
    // The layer keeps GID 7 even when no tile set was loaded to cover it, so a GID in a layer does
    // not prove that a matching set exists.
    EXPECT_EQ(std::vector<uint32_t>{7}, layerWords(info)) << c.source;
  }
  // The target exists and was loaded through "../up.tsx" above, so the count of zero comes from
  // the form of the path and not from an absent file.
  const std::string absolute = head + "<tileset firstgid='1' source='" + dir.file("up.tsx") +
                               "'/></map>";
  TMXMapInfo* info = TMXMapInfo::createWithXML(absolute, dir.path());
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(0, info->getTilesets().size());
}

}  // namespace
