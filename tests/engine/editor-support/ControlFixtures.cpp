/*
 * Generates at run time the pictures, tile-map XML and digit font that the control tests load.
 * writePng and map each build a single item, and writeResources strings them together, returning
 * false at the first file that fails. ControlGlTest calls it in SetUp, once the base class has
 * started, and then puts the folder in front of the search paths. TearDown puts the saved paths
 * back before the base class ends.
 */
#include "tests/engine/editor-support/ControlFixtures.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "tests/engine/2d/FntGenerator.h"
#include "tests/support/TempDir.h"

namespace zxtest {
namespace controls {

namespace {

// An RGBA image whose pixel (x, y), top row first, is colour(x, y) as 0xRRGGBBAA.
template <class Colour>
bool writePng(const std::string& path, int w, int h, Colour colour) {
  // The cast comes before the multiplication, so the byte count is computed in size_t and not in
  // int.
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      // Rows follow each other without padding: in a picture 10 wide, pixel (3, 2) starts at byte
      // (2 * 10 + 3) * 4 = 92.
      unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = c >> 24;
      p[1] = (c >> 16) & 0xFF;
      p[2] = (c >> 8) & 0xFF;
      p[3] = c & 0xFF;
    }
  }
  ge::Image image;
  return image.initWithRawData(rgba.data(), rgba.size(), w, h, 8) && image.saveToFile(path, false);
}

bool plain(const std::string& path, int w, int h, uint32_t colour) {
  return writePng(path, w, h, [colour](int, int) { return colour; });
}

// A 4 x 4 map of 8 x 8 tiles; each layer is (name, visible, 16 gids).
struct Layer {
  const char* name;
  bool visible;
  std::vector<uint32_t> gids;
};
std::string map(int firstGid, const std::vector<Layer>& layers) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      "\n"
      R"(<map version="1.0" orientation="orthogonal" width="4" height="4" tilewidth="8" tileheight="8">)"
      "\n";
  // The 16 x 8 picture holds two 8 x 8 tiles, so with a first gid of 1 the tiles are gids 1 and 2.
  // A firstGid of 0 leaves the tileset out.
  if (firstGid > 0) {
    xml += R"( <tileset firstgid=")" + std::to_string(firstGid) +
           R"(" name="tiles" tilewidth="8" tileheight="8"><image source="tiles.png" width="16" height="8"/></tileset>)"
           "\n";
  }
  for (const Layer& layer : layers) {
    xml += std::string(R"( <layer name=")") + layer.name + R"(" width="4" height="4")" +
           (layer.visible ? "" : R"( visible="0")") + "><data>";
    for (uint32_t gid : layer.gids) xml += R"(<tile gid=")" + std::to_string(gid) + R"("/>)";
    xml += "</data></layer>\n";
  }
  return xml + "</map>\n";
}

}  // namespace

bool writeResources(const std::string& folder) {
  const auto file = [&folder](const char* name) { return folder + "/" + name; };
  const std::vector<uint32_t> zeros(16, 0);
  const std::vector<uint32_t> used = {1, 2, 1, 2, 2, 1, 0, 0, 1, 1, 2, 2, 0, 2, 1, 1};
  std::vector<uint32_t> flipped(16, 0);
  // Gid 2 with the top bit set, which is the horizontal flip flag of TMX.
  flipped[5] = 0x80000002u;
  // Each of these gids is below 5, the first gid of the map that uses them.
  const std::vector<uint32_t> low = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
  const struct {
    const char* name;
    std::string xml;
  } maps[] = {
      {"good.tmx", map(1, {{"ground", true, used}})},
      {"flipped.tmx", map(1, {{"ground", true, flipped}})},
      {"hidden_zero.tmx", map(1, {{"ground", false, zeros}})},
      {"zero.tmx", map(1, {{"ground", true, zeros}})},
      {"second_zero.tmx", map(1, {{"ground", true, used}, {"top", true, zeros}})},
      {"below.tmx", map(5, {{"ground", true, low}})},
      {"flipped_below.tmx", map(5, {{"ground", true, flipped}})},
      {"no_tilesets.tmx", map(0, {{"ground", true, used}})},
      {"no_layers.tmx", map(1, {})},
      {"broken.tmx", "<map width=\"4\" <layer"},
  };
  for (const auto& m : maps) {
    if (!writeFile(file(m.name), m.xml)) return false;
  }
  // Cells of the character map: a different colour per digit, with a darker top row.
  const uint32_t digits[10] = {0xE6194BFF, 0x3CB44BFF, 0xFFE119FF, 0x4363D8FF, 0xF58231FF,
                               0x911EB4FF, 0x46F0F0FF, 0xF032E6FF, 0xBCF60CFF, 0x008080FF};
  // The chain stops at the first picture that fails. The ball is a disc around (4.5, 4.5) on a
  // transparent ground: pixel (1, 4) gives 12.25 + 0.25 = 12.5, below 20 and so filled, while (0,
  // 4) gives 20.5 and stays clear.
  return plain(file("btn_normal.png"), 36, 24, 0x3070D0FF) &&
         plain(file("btn_pressed.png"), 36, 24, 0x204080FF) &&
         writePng(file("bar.png"), 60, 8,
                  [](int x, int) { return x < 2 || x >= 58 ? 0x202020FF : 0x909090FF; }) &&
         plain(file("progress.png"), 60, 8, 0x20C040FF) &&
         plain(file("loading.png"), 60, 8, 0xD08020FF) &&
         writePng(file("ball.png"), 10, 10,
                  [](int x, int y) { return (x - 4.5) * (x - 4.5) + (y - 4.5) * (y - 4.5) < 20 ? 0xF0F0F0FF : 0; }) &&
         writePng(file("cells.png"), 80, 12,
                  [&digits](int x, int y) { return y < 2 ? 0x000000FF : digits[x / 8]; }) &&
         writePng(file("tiles.png"), 16, 8,
                  [](int x, int y) { return x < 8 ? ((x + y) % 2 ? 0xC03030FF : 0xF0A0A0FF) : 0x3030C0FF; }) &&
         writeBitmapFont(kFont, 16, U"0123456789", file("digits.fnt"), "digits.png", false);
}

void ControlGlTest::SetUp() {
  UiGlTest::SetUp();
  ASSERT_TRUE(writeResources(dir.path()));
  // Saved before the folder is added, so that TearDown can put back the paths without it.
  searchPaths_ = ge::FileUtils::getInstance()->getSearchPaths();
  ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
}

void ControlGlTest::TearDown() {
  ge::FileUtils::getInstance()->setSearchPaths(searchPaths_);
  UiGlTest::TearDown();
}

}  // namespace controls
}  // namespace zxtest
