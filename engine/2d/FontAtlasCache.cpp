/*
 * Finds or builds font atlases and shares them by a text key made from the font's source and
 * settings. The public getters differ only in how they form the key and which font they create;
 * lookupOrMake does the rest, retaining a known atlas or storing a new one. The map keeps plain
 * pointers without a reference of its own, so releaseFontAtlas must drop an entry before the last
 * reference goes.
 */
#include "engine/2d/FontAtlasCache.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "engine/2d/FontAtlas.h"
#include "engine/2d/FontCharMap.h"
#include "engine/2d/FontFNT.h"
#include "engine/2d/FontFreeType.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

namespace {

// The map is allocated once and never deleted, so a label released while static objects are being
// destroyed still finds it alive.
std::unordered_map<std::string, FontAtlas*>& atlasMap() {
  static auto* map = [] {
    auto* m = new std::unordered_map<std::string, FontAtlas*>();
    m->max_load_factor(1.0f);
    return m;
  }();
  return *map;
}

// On a hit the caller's reference comes from retain(); on a miss it is the one the new atlas is
// born with. A failure stores nothing, so the next request for that key tries again.
template <typename MakeFont>
FontAtlas* lookupOrMake(const std::string& key, MakeFont makeFont) {
  auto& map = atlasMap();
  auto it = map.find(key);
  if (it != map.end()) {
    it->second->retain();
    return it->second;
  }
  Font* font = makeFont();
  if (font == nullptr) return nullptr;
  FontAtlas* atlas = font->createFontAtlas();
  if (atlas == nullptr) return nullptr;
  map[key] = atlas;
  return atlas;
}

}  // namespace

// For example "a.ttf", 24 and true give "a.ttfdf24". Sources without a size pass 0, so "a.fnt"
// becomes "a.fnt0".
std::string FontAtlasCache::generateFontName(const std::string& fontFileName, int size,
                                             bool useDistanceField) {
  std::string name = fontFileName;
  if (useDistanceField) name += "df";
  name += std::to_string(size);
  return name;
}

FontAtlas* FontAtlasCache::getFontAtlasTTF(const TTFConfig& config) {
  // Outlined glyphs use two bytes per pixel while the distance map reads one, so an outline turns
  // the distance field off.
  const bool useDistanceField = config.distanceFieldEnabled && config.outlineSize <= 0;
  const std::string key = generateFontName(config.fontFilePath, config.fontSize, useDistanceField) +
                          "_outline_" + std::to_string(config.outlineSize);
  return lookupOrMake(key, [&]() -> Font* {
    // A new TrueType font holds one reference that its atlas takes over.
    FontFreeType* font = FontFreeType::create(config.fontFilePath, config.fontSize, config.glyphs,
                                              config.customGlyphs, useDistanceField,
                                              config.outlineSize);
    return font;
  });
}

FontAtlas* FontAtlasCache::getFontAtlasFNT(const std::string& fontFileName,
                                           const Vec2& imageOffset) {
  return lookupOrMake(generateFontName(fontFileName, 0, false),
                      [&]() -> Font* { return FontFNT::create(fontFileName, imageOffset); });
}

FontAtlas* FontAtlasCache::getFontAtlasCharMap(const std::string& plistFile) {
  return lookupOrMake(generateFontName(plistFile, 0, false),
                      [&]() -> Font* { return FontCharMap::create(plistFile); });
}

FontAtlas* FontAtlasCache::getFontAtlasCharMap(Texture2D* texture, int itemWidth,
                                               int itemHeight, int startCharMap) {
  if (texture == nullptr) return nullptr;
  char key[255];
  std::snprintf(key, sizeof(key), "name:%u_%d_%d_%d", texture->getName(), itemWidth, itemHeight,
                startCharMap);
  return lookupOrMake(generateFontName(key, 0, false), [&]() -> Font* {
    return FontCharMap::create(texture, itemWidth, itemHeight, startCharMap);
  });
}

FontAtlas* FontAtlasCache::getFontAtlasCharMap(const std::string& charMapFile, int itemWidth,
                                               int itemHeight, int startCharMap) {
  char key[250];
  std::snprintf(key, sizeof(key), "name:%s_%d_%d_%d", charMapFile.c_str(), itemWidth, itemHeight,
                startCharMap);
  return lookupOrMake(generateFontName(key, 0, false), [&]() -> Font* {
    return FontCharMap::create(charMapFile, itemWidth, itemHeight, startCharMap);
  });
}

bool FontAtlasCache::releaseFontAtlas(FontAtlas* atlas) {
  if (atlas == nullptr) return false;
  auto& map = atlasMap();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->second != atlas) continue;
    // A count of 1 means this call gives back the last reference: the entry has to go first, since
    // release() may destroy the atlas and leave a dangling pointer in the map. With a count of 3
    // the entry stays and 2 remain.
    if (atlas->getReferenceCount() == 1) map.erase(it);
    atlas->release();
    return true;
  }
  return false;
}

void FontAtlasCache::purgeCachedData() {
  // The purge events erase entries (and make new ones): walk a copy. Purging one atlas
  // only touches the labels of that atlas, so the others in the copy stay alive.
  std::vector<FontAtlas*> atlases;
  for (auto& item : atlasMap()) atlases.push_back(item.second);
  for (FontAtlas* atlas : atlases) atlas->purgeTexturesAtlas();
}

size_t FontAtlasCache::TEST_size() { return atlasMap().size(); }

}  // namespace ge
