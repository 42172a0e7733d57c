#pragma once
#include <cstdint>
#include <string>

namespace ge {

enum class TextHAlignment : int32_t { LEFT = 0, CENTER = 1, RIGHT = 2 };
enum class TextVAlignment : int32_t { TOP = 0, CENTER = 1, BOTTOM = 2 };
/// Which glyphs a TrueType atlas renders when it is made.
enum class GlyphCollection : int32_t { DYNAMIC = 0, PRINTABLE_ASCII = 1, LATIN_1 = 2, CUSTOM = 3 };
enum class LabelEffect : int32_t { NORMAL = 0, OUTLINE = 1, SHADOW = 2, GLOW = 3, ALL = 4 };

/// Request for a TrueType font. An outline above 0 switches the distance field off.
struct TTFConfig {
  std::string fontFilePath;
  int fontSize = 12;  // points
  GlyphCollection glyphs = GlyphCollection::DYNAMIC;
  const char* customGlyphs = nullptr;  // not owned
  bool distanceFieldEnabled = false;
  int outlineSize = 0;  // points

  TTFConfig(const std::string& filePath = "", float size = 12,
            GlyphCollection glyphCollection = GlyphCollection::DYNAMIC,
            const char* customGlyphCollection = nullptr, bool useDistanceField = false,
            int outline = 0)
      : fontFilePath(filePath),
        fontSize(static_cast<int>(size)),
        glyphs(glyphCollection),
        customGlyphs(customGlyphCollection),
        distanceFieldEnabled(outline > 0 ? false : useDistanceField),
        outlineSize(outline) {}
};

}  // namespace ge
