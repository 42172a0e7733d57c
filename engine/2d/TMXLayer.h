#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/2d/SpriteBatchNode.h"
#include "engine/base/Value.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {

class Sprite;
class TMXLayerInfo;
class TMXMapInfo;
class TMXTilesetInfo;

/// One layer of a tile map: a batch node with one quad per non-empty tile. Tile sprites
/// are made only on request (getTileAt). Coordinates outside the layer and tiles without a
/// quad (a GID below the tile set's first) read as empty. Main thread only.
class TMXLayer : public SpriteBatchNode {
 public:
  /// @return the layer autoreleased, or null when the set, the record's tiles or the
  ///   tile-set image are missing. Takes over the record's tile words on success.
  static TMXLayer* create(TMXTilesetInfo* tilesetInfo, TMXLayerInfo* layerInfo,
                          TMXMapInfo* mapInfo);
  ~TMXLayer() override;

  std::string getDescription() const override;
  using SpriteBatchNode::addChild;
  /// Does nothing: tile sprites come from getTileAt.
  void addChild(Node* child, int zOrder, int tag) override;
  void removeChild(Node* child, bool cleanup) override;

  bool initWithTilesetInfo(TMXTilesetInfo* tilesetInfo, TMXLayerInfo* layerInfo,
                           TMXMapInfo* mapInfo);
  void setupTiles();
  void releaseMap();

  Sprite* getTileAt(const Vec2& tileCoordinate);
  /// @param flags [out] when given, the word's flip bits.
  uint32_t getTileGIDAt(const Vec2& tileCoordinate, uint32_t* flags = nullptr) const;
  void setTileGID(uint32_t gid, const Vec2& tileCoordinate);
  void setTileGID(uint32_t gid, const Vec2& tileCoordinate, uint32_t flags);
  void removeTileAt(const Vec2& tileCoordinate);
  /// In points.
  Vec2 getPositionAt(const Vec2& tileCoordinate) const;
  Value getProperty(const std::string& propertyName) const;

  // Positions in pixels, before the division by the content scale factor.
  Vec2 positionForOrthoAt(const Vec2& pos) const;
  Vec2 positionForIsoAt(const Vec2& pos) const;
  Vec2 positionForHexAt(const Vec2& pos) const;
  Vec2 positionForStaggeredAt(const Vec2& pos) const;

  const std::string& getLayerName() const { return _layerName; }
  void setLayerName(const std::string& name) { _layerName = name; }
  const Size& getLayerSize() const { return _layerSize; }
  /// The tile words must hold at least width x height entries for the new size.
  void setLayerSize(const Size& size) { _layerSize = size; }
  const Size& getMapTileSize() const { return _mapTileSize; }
  void setMapTileSize(const Size& size) { _mapTileSize = size; }
  const uint32_t* getTiles() const { return _tiles; }
  /// Takes over the words (allocated with malloc) and frees the previous ones.
  void setTiles(uint32_t* tiles);
  TMXTilesetInfo* getTileSet() const { return _tileSet; }
  /// Retains the new set and releases the previous one.
  void setTileSet(TMXTilesetInfo* tileSet);
  int getLayerOrientation() const { return _layerOrientation; }
  void setLayerOrientation(int orientation) { _layerOrientation = orientation; }
  ValueMap& getProperties() { return _properties; }
  void setProperties(const ValueMap& properties) { _properties = properties; }
  /// z values of the tiles with a quad, in atlas order.
  const std::vector<int>& getAtlasIndexArray() const { return _atlasIndexArray; }

 protected:
  TMXLayer() = default;

 private:
  Vec2 calculateLayerOffset(const Vec2& offset) const;
  int getVertexZForPos(const Vec2& pos) const;
  void parseInternalProperties();
  bool zForCoordinate(const Vec2& pos, int* z) const;
  Rect tileRect(uint32_t gid) const;
  Sprite* reusedTileWithRect(const Rect& rect);
  void setupTileSprite(Sprite* sprite, const Vec2& pos, uint32_t gid);
  Sprite* appendTileForGID(uint32_t gid, const Vec2& pos);
  Sprite* insertTileForGID(uint32_t gid, const Vec2& pos);
  Sprite* updateTileForGID(uint32_t gid, const Vec2& pos);
  ssize_t atlasIndexForExistantZ(int z) const;
  ssize_t atlasIndexForNewZ(int z) const;
  Sprite* childWithTag(int z) const;

  std::string _layerName;
  uint8_t _opacity = 255;
  int32_t _vertexZvalue = 0;
  bool _useAutomaticVertexZ = false;
  Sprite* _reusedTile = nullptr;
  std::vector<int> _atlasIndexArray;
  float _contentScaleFactor = 1.0f;
  Size _layerSize;
  Size _mapTileSize;
  uint32_t* _tiles = nullptr;
  TMXTilesetInfo* _tileSet = nullptr;
  int _layerOrientation = 0;
  ValueMap _properties;
};

}  // namespace ge
