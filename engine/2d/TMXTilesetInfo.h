#pragma once
#include <cstdint>
#include <string>

#include "engine/base/Ref.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"

namespace ge {

/// One tile set of a tile map: an image cut into equal tiles.
class TMXTilesetInfo : public Ref {
 public:
  TMXTilesetInfo() = default;

  /// Number of tile columns in the image; 0 when the image size is not known yet or the
  /// image is narrower than one tile.
  int getColumns() const;
  /// Whether the word's GID lies in this set and the set can give its rectangle.
  bool hasRectForGID(uint32_t gid) const;
  /// The tile's rectangle in the image, pixels, y from the top. A zero rectangle when
  /// hasRectForGID is false.
  Rect getRectForGID(uint32_t gid) const;

  std::string _name;
  uint32_t _firstGid = 0;
  Size _tileSize;
  int32_t _spacing = 0;
  int32_t _margin = 0;
  std::string _sourceImage;
  Size _imageSize;
};

}  // namespace ge
