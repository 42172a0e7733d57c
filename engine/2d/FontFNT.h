#pragma once
#include <string>

#include "engine/2d/Font.h"
#include "engine/math/Vec2.h"

namespace ge {

class BMFontConfiguration;

/// The font of a bitmap-font label: a .fnt configuration and its page image.
/// Main thread only.
class FontFNT : public Font {
 public:
  /// @param imageOffset [in] points.
  /// @return an autoreleased font, or null when the configuration or its page image
  ///   cannot be loaded.
  static FontFNT* create(const std::string& fntFilePath, const Vec2& imageOffset = Vec2::ZERO);
  /// Releases every cached configuration.
  static void purgeCachedData();

  /// A new atlas holding one reference for the caller, or null.
  FontAtlas* createFontAtlas() override;
  int* getHorizontalKerningForTextUTF16(const std::u16string& text,
                                        int& outNumLetters) const override;
  int getHorizontalKerningForChars(char16_t firstChar, char16_t secondChar) const;

 protected:
  FontFNT(BMFontConfiguration* theContfig, const Vec2& imageOffset);
  ~FontFNT() override;

 private:
  BMFontConfiguration* configuration_;
  Vec2 imageOffset_;
};

}  // namespace ge
