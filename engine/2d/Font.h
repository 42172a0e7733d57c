#pragma once
#include <string>

#include "engine/base/Ref.h"

namespace ge {

class FontAtlas;

/// A font the labels can lay out with: TrueType (FontFreeType), bitmap (FontFNT) or a
/// character map (FontCharMap). Main thread only.
class Font : public Ref {
 public:
  ~Font() override = default;
  /// The font's atlas; null when it cannot be made. Ownership depends on the font (see
  /// each one); the font-atlas cache takes the returned reference.
  virtual FontAtlas* createFontAtlas() = 0;
  /// Kerning before each character: a new[] array of `outNumLetters` entries, entry 0
  /// being 0, or null. The caller deletes it with delete[].
  virtual int* getHorizontalKerningForTextUTF16(const std::u16string& text,
                                                int& outNumLetters) const = 0;
  /// Line height in pixels, 0 when the atlas gets it elsewhere.
  virtual int getFontMaxHeight() const { return 0; }
};

}  // namespace ge
