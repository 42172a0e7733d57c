#pragma once
#include <string>

namespace zxtest {

/// Writes a bitmap font made from a TrueType font with FreeType: a page PNG and a .fnt
/// description in text or binary form. Cells carry the glyph with a one-pixel border, and
/// offsets follow the TrueType label's conventions, so a bitmap-font label places its
/// letters where a TrueType label of the same file and size does.
/// @param chars [in] UTF-32 code points to include.
/// @return false when the font cannot be opened or a file cannot be written.
bool writeBitmapFont(const std::string& ttfPath, int pixelSize, const std::u32string& chars,
                     const std::string& fntPath, const std::string& pageName, bool binary);

}  // namespace zxtest
