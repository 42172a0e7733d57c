#pragma once
#include <cstdint>
#include <string>

#include "engine/base/Ref.h"
#include "engine/base/Value.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {

/// One layer of a tile map as read from the document.
class TMXLayerInfo : public Ref {
 public:
  TMXLayerInfo() = default;
  ~TMXLayerInfo() override;

  void setProperties(const ValueMap& properties) { _properties = properties; }
  ValueMap& getProperties() { return _properties; }

  ValueMap _properties;
  std::string _name;
  Size _layerSize;
  /// width x height tile words, row by row from the top; malloc'd; null when the layer's
  /// data was missing or did not give exactly width x height words.
  uint32_t* _tiles = nullptr;
  bool _visible = true;
  uint8_t _opacity = 255;
  /// Frees _tiles when destroyed; a tile layer that takes the words over clears it.
  bool _ownTiles = true;
  Vec2 _offset;
};

}  // namespace ge
