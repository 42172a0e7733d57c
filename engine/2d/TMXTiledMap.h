#pragma once
#include <cstdint>
#include <string>

#include "engine/2d/Node.h"
#include "engine/base/Value.h"
#include "engine/base/Vector.h"
#include "engine/math/Size.h"

namespace ge {

class TMXLayer;
class TMXLayerInfo;
class TMXMapInfo;
class TMXObjectGroup;
class TMXTilesetInfo;

/// Shows a TMX tile map: one TMXLayer child per visible layer that has tiles, with the
/// map's object groups and properties for the caller. Main thread only.
class TMXTiledMap : public Node {
 public:
  /// @return the map autoreleased, or null when the document is missing or malformed.
  static TMXTiledMap* create(const std::string& tmxFile);
  static TMXTiledMap* createWithXML(const std::string& tmxString, const std::string& resourcePath);
  ~TMXTiledMap() override;

  std::string getDescription() const override;

  bool initWithTMXFile(const std::string& tmxFile);
  bool initWithXML(const std::string& tmxString, const std::string& resourcePath);

  TMXLayer* getLayer(const std::string& layerName) const;
  TMXObjectGroup* getObjectGroup(const std::string& groupName) const;
  Value getProperty(const std::string& propertyName) const;
  Value getPropertiesForGID(int gid) const;
  /// @param value [out] the stored dictionary; untouched when the GID has none.
  bool getPropertiesForGID(int gid, Value** value);

  const Size& getMapSize() const { return _mapSize; }
  void setMapSize(const Size& size) { _mapSize = size; }
  const Size& getTileSize() const { return _tileSize; }
  void setTileSize(const Size& size) { _tileSize = size; }
  int getMapOrientation() const { return _mapOrientation; }
  void setMapOrientation(int orientation) { _mapOrientation = orientation; }
  const Vector<TMXObjectGroup*>& getObjectGroups() const { return _objectGroups; }
  void setObjectGroups(const Vector<TMXObjectGroup*>& groups) { _objectGroups = groups; }
  ValueMap& getProperties() { return _properties; }
  void setProperties(const ValueMap& properties) { _properties = properties; }

 protected:
  TMXTiledMap() = default;

 private:
  bool buildWithMapInfo(TMXMapInfo* mapInfo);
  TMXLayer* parseLayer(TMXLayerInfo* layerInfo, TMXMapInfo* mapInfo);
  TMXTilesetInfo* tilesetForLayer(TMXLayerInfo* layerInfo, TMXMapInfo* mapInfo);

  Size _mapSize;
  Size _tileSize;
  int _mapOrientation = 0;
  Vector<TMXObjectGroup*> _objectGroups;
  ValueMap _properties;
  ValueMapIntKey _tileProperties;
};

}  // namespace ge
