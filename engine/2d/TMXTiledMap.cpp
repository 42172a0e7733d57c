/*
 * Builds a tile map node from a parsed TMX document. Both factories run an init method that
 * obtains a TMXMapInfo and hands it to buildWithMapInfo, which stores the map's sizes, object
 * groups and properties and then adds a child for each visible layer that parseLayer can turn into
 * a TMXLayer. The lookups read that stored data or walk the children, so they find nothing until
 * an init has succeeded.
 */
#include "engine/2d/TMXTiledMap.h"

#include <algorithm>
#include <cstdio>

#include "engine/2d/TMXLayer.h"
#include "engine/2d/TMXMapInfo.h"

namespace ge {

TMXTiledMap* TMXTiledMap::create(const std::string& tmxFile) {
  auto* map = new TMXTiledMap();
  if (map->initWithTMXFile(tmxFile)) return static_cast<TMXTiledMap*>(map->autorelease());
  delete map;
  return nullptr;
}

TMXTiledMap* TMXTiledMap::createWithXML(const std::string& tmxString,
                                        const std::string& resourcePath) {
  auto* map = new TMXTiledMap();
  if (map->initWithXML(tmxString, resourcePath))
    return static_cast<TMXTiledMap*>(map->autorelease());
  delete map;
  return nullptr;
}

TMXTiledMap::~TMXTiledMap() = default;

bool TMXTiledMap::initWithTMXFile(const std::string& tmxFile) {
  // buildWithMapInfo only ever grows the content size, so it has to start from zero here.
  setContentSize(Size(0, 0));
  TMXMapInfo* info = TMXMapInfo::create(tmxFile);
  if (info == nullptr) return false;
  return buildWithMapInfo(info);
}

bool TMXTiledMap::initWithXML(const std::string& tmxString, const std::string& resourcePath) {
  setContentSize(Size(0, 0));
  // Text that gives no map info fails like a missing file.
  TMXMapInfo* info = TMXMapInfo::createWithXML(tmxString, resourcePath);
  if (info == nullptr) return false;
  return buildWithMapInfo(info);
}

bool TMXTiledMap::buildWithMapInfo(TMXMapInfo* mapInfo) {
  _mapSize = mapInfo->getMapSize();
  _tileSize = mapInfo->getTileSize();
  _mapOrientation = mapInfo->getOrientation();
  _objectGroups = mapInfo->getObjectGroups();
  _properties = mapInfo->getProperties();
  _tileProperties = mapInfo->getTileProperties();
  // The index serves as both z-order and tag. A hidden layer takes no index, but a visible layer
  // that yields no child still does: with layers hidden, visible without tiles, visible with
  // tiles, the only child gets 1.
  int idx = 0;
  for (TMXLayerInfo* layerInfo : mapInfo->getLayers()) {
    if (!layerInfo->_visible) continue;
    if (TMXLayer* child = parseLayer(layerInfo, mapInfo)) {
      addChild(child, idx, idx);
      // The map ends up as wide as its widest layer and as high as its highest one, which may be
      // different layers.
      const Size& current = getContentSize();
      const Size& childSize = child->getContentSize();
      setContentSize(Size(std::max(current.width, childSize.width),
                          std::max(current.height, childSize.height)));
    }
    ++idx;
  }
  return true;
}

TMXLayer* TMXTiledMap::parseLayer(TMXLayerInfo* layerInfo, TMXMapInfo* mapInfo) {
  TMXTilesetInfo* tileset = tilesetForLayer(layerInfo, mapInfo);
  if (tileset == nullptr) return nullptr;
  TMXLayer* layer = TMXLayer::create(tileset, layerInfo, mapInfo);
  if (layer == nullptr) return nullptr;
  // From here on the layer info no longer counts as owner of the tile array. The flag changes only
  // after create has succeeded, so a failed layer leaves the ownership with the info.
  layerInfo->_ownTiles = false;
  layer->setupTiles();
  return layer;
}

// Picks one tile set for the whole layer: the last in the list whose first GID is reached by some
// non-empty tile. With sets starting at 1 and 101, a layer holding GIDs 5 and 120 gets the second
// set, while one holding only 5 falls through to the first. A layer of zeros gets null and so no
// child.
TMXTilesetInfo* TMXTiledMap::tilesetForLayer(TMXLayerInfo* layerInfo, TMXMapInfo* mapInfo) {
  if (layerInfo->_tiles == nullptr) return nullptr;  // no data of the right length
  const int w = static_cast<int>(layerInfo->_layerSize.width);
  const int h = static_cast<int>(layerInfo->_layerSize.height);
  Vector<TMXTilesetInfo*>& tilesets = mapInfo->getTilesets();
  for (ssize_t i = tilesets.size() - 1; i >= 0; --i) {
    TMXTilesetInfo* tileset = tilesets.at(i);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t gid = layerInfo->_tiles[x + y * w];
        // The flip bits sit in the same word and must be masked off, or a flipped tile would
        // compare as a huge GID.
        if (gid != 0 && (gid & kTMXFlippedMask) >= tileset->_firstGid) return tileset;
      }
  }
  return nullptr;
}

TMXLayer* TMXTiledMap::getLayer(const std::string& layerName) const {
  // Other nodes may have been added as children too, so the cast filters them out. The first layer
  // with the name wins.
  for (Node* child : children_)
    if (auto* layer = dynamic_cast<TMXLayer*>(child))
      if (layer->getLayerName() == layerName) return layer;
  return nullptr;
}

TMXObjectGroup* TMXTiledMap::getObjectGroup(const std::string& groupName) const {
  for (TMXObjectGroup* group : _objectGroups)
    if (group->getGroupName() == groupName) return group;
  return nullptr;
}

Value TMXTiledMap::getProperty(const std::string& propertyName) const {
  auto it = _properties.find(propertyName);
  return it == _properties.end() ? Value() : it->second;
}

Value TMXTiledMap::getPropertiesForGID(int gid) const {
  auto it = _tileProperties.find(gid);
  return it == _tileProperties.end() ? Value() : it->second;
}

bool TMXTiledMap::getPropertiesForGID(int gid, Value** value) {
  auto it = _tileProperties.find(gid);
  if (it == _tileProperties.end()) return false;
  *value = &it->second;
  return true;
}

std::string TMXTiledMap::getDescription() const {
  char text[96];
  snprintf(text, sizeof(text), "<TMXTiledMap | Tag = %d, Layers = %d", getTag(),
           static_cast<int>(children_.size()));
  return text;
}

}  // namespace ge
