#pragma once
#include <string>

#include "engine/2d/LabelTypes.h"

namespace ge {

class FontAtlas;
class Texture2D;
class Vec2;

/// Process-wide registry of font atlases by configuration key, so that labels with the
/// same font share one atlas. Each getter hands the caller one reference, given back with
/// releaseFontAtlas; the map itself holds none. Main thread only.
class FontAtlasCache {
 public:
  /// @return the atlas (one reference for the caller) or null when the font fails.
  static FontAtlas* getFontAtlasTTF(const TTFConfig& config);
  static FontAtlas* getFontAtlasFNT(const std::string& fontFileName, const Vec2& imageOffset);
  static FontAtlas* getFontAtlasCharMap(const std::string& plistFile);
  static FontAtlas* getFontAtlasCharMap(Texture2D* texture, int itemWidth, int itemHeight,
                                        int startCharMap);
  static FontAtlas* getFontAtlasCharMap(const std::string& charMapFile, int itemWidth,
                                        int itemHeight, int startCharMap);
  /// Gives one reference back; the key is erased when it was the last.
  /// @return false for null or an atlas not in the cache (nothing released then).
  static bool releaseFontAtlas(FontAtlas* atlas);
  /// Asks every TrueType atlas with several pages to be rebuilt by its labels.
  static void purgeCachedData();
  static std::string generateFontName(const std::string& fontFileName, int size,
                                      bool useDistanceField);
  /// Number of atlases in the map.
  static size_t TEST_size();
};

}  // namespace ge
