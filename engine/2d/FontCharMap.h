#pragma once
#include <string>

#include "engine/2d/Font.h"

namespace ge {

class Texture2D;

/// The font of a character-map label: one image of equal cells holding consecutive
/// character codes row by row. Main thread only.
class FontCharMap : public Font {
 public:
  /// Property list with "textureFilename", "itemWidth", "itemHeight", "firstChar".
  /// @return an autoreleased font, or null when the image cannot be loaded.
  static FontCharMap* create(const std::string& plistFile);
  /// @return null when the image cannot be loaded.
  static FontCharMap* create(const std::string& charMapFile, int itemWidth, int itemHeight,
                             int startCharMap);
  /// Never null for a texture.
  static FontCharMap* create(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap);

  /// A new atlas holding one reference for the caller; null for a cell side of 0. A
  /// negative side gives an atlas without letters.
  FontAtlas* createFontAtlas() override;
  int* getHorizontalKerningForTextUTF16(const std::u16string&, int&) const override {
    return nullptr;
  }

 protected:
  FontCharMap(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap)
      : texture_(texture), mapStartChar_(startCharMap), itemWidth_(itemWidth),
        itemHeight_(itemHeight) {}

 private:
  Texture2D* texture_;  // kept by the texture cache or the caller
  int mapStartChar_;
  int itemWidth_;
  int itemHeight_;
};

}  // namespace ge
