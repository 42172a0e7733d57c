#include "engine/2d/TMXTilesetInfo.h"

namespace ge {

int TMXTilesetInfo::getColumns() const {
  const float step = _tileSize.width + _spacing;
  if (!(step > 0.0f)) return 0;
  const float columns = (_imageSize.width - _margin + _spacing) / step;
  if (!(columns >= 1.0f) || columns > 1e6f) return 0;
  return static_cast<int>(columns);
}

bool TMXTilesetInfo::hasRectForGID(uint32_t gid) const {
  gid &= 0x1FFFFFFFu;
  return gid >= _firstGid && getColumns() >= 1;
}

Rect TMXTilesetInfo::getRectForGID(uint32_t gid) const {
  // A set without columns (image narrower than a tile) or a GID of another set would
  // divide by zero or wrap to a huge rectangle.
  if (!hasRectForGID(gid)) return Rect();
  const uint32_t g = (gid & 0x1FFFFFFFu) - _firstGid;
  const uint32_t columns = static_cast<uint32_t>(getColumns());
  Rect rect;
  rect.size = _tileSize;
  rect.origin.x = static_cast<float>(g % columns) * (_tileSize.width + _spacing) + _margin;
  rect.origin.y = static_cast<float>(g / columns) * (_tileSize.height + _spacing) + _margin;
  return rect;
}

}  // namespace ge
