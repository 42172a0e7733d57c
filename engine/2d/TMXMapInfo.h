#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/2d/TMXLayerInfo.h"
#include "engine/2d/TMXObjectGroup.h"
#include "engine/2d/TMXTilesetInfo.h"
#include "engine/base/Ref.h"
#include "engine/base/Value.h"
#include "engine/base/Vector.h"
#include "engine/math/Size.h"
#include "engine/platform/SAXParser.h"

namespace ge {

enum {
  TMXLayerAttribNone = 1 << 0,
  TMXLayerAttribBase64 = 1 << 1,
  TMXLayerAttribGzip = 1 << 2,
  TMXLayerAttribZlib = 1 << 3,
};

enum {
  TMXPropertyNone,
  TMXPropertyMap,
  TMXPropertyLayer,
  TMXPropertyObjectGroup,
  TMXPropertyObject,
  TMXPropertyTile,
};

enum {
  TMXOrientationOrtho = 0,
  TMXOrientationHex = 1,
  TMXOrientationIso = 2,
  TMXOrientationStaggered = 3,
};

constexpr uint32_t kTMXTileHorizontalFlag = 0x80000000u;
constexpr uint32_t kTMXTileVerticalFlag = 0x40000000u;
constexpr uint32_t kTMXTileDiagonalFlag = 0x20000000u;
constexpr uint32_t kTMXFlippedAll = 0xE0000000u;
constexpr uint32_t kTMXFlippedMask = 0x1FFFFFFFu;

/// Reads a TMX tile-map document (and its external tile sets) into plain records.
///
/// Untrusted input: a layer keeps its tile words only when its data gives at least
/// width x height words (at most kMaxLayerTiles); compressed data is inflated into at most
/// 64 MiB (or the layer's size). An external tile set is read from a path relative to the
/// map's folder; one that is absolute, cannot be read or refers to another external tile
/// set adds nothing, and the map reads on. Elements whose enclosing record is missing are
/// ignored. Main thread only.
class TMXMapInfo : public Ref, public SAXDelegator {
 public:
  static constexpr int64_t kMaxLayerTiles = int64_t(1) << 24;

  /// @return the map info autoreleased, or null when the file is missing or malformed.
  static TMXMapInfo* create(const std::string& tmxFile);
  /// @param resourcePath folder of the tile-set images and external tile sets.
  static TMXMapInfo* createWithXML(const std::string& tmxString, const std::string& resourcePath);

  TMXMapInfo() = default;
  ~TMXMapInfo() override = default;

  bool initWithTMXFile(const std::string& tmxFile);
  bool initWithXML(const std::string& tmxString, const std::string& resourcePath);
  bool parseXMLString(const std::string& xmlString);
  bool parseXMLFile(const std::string& xmlFilename);

  void startElement(void* ctx, const char* name, const char** atts) override;
  void endElement(void* ctx, const char* name) override;
  void textHandler(void* ctx, const char* ch, size_t len) override;

  int getOrientation() const { return _orientation; }
  void setOrientation(int orientation) { _orientation = orientation; }
  const Size& getMapSize() const { return _mapSize; }
  void setMapSize(const Size& size) { _mapSize = size; }
  const Size& getTileSize() const { return _tileSize; }
  void setTileSize(const Size& size) { _tileSize = size; }
  Vector<TMXLayerInfo*>& getLayers() { return _layers; }
  Vector<TMXTilesetInfo*>& getTilesets() { return _tilesets; }
  Vector<TMXObjectGroup*>& getObjectGroups() { return _objectGroups; }
  ValueMap& getProperties() { return _properties; }
  void setProperties(const ValueMap& properties) { _properties = properties; }
  ValueMapIntKey& getTileProperties() { return _tileProperties; }
  const std::string& getTMXFileName() const { return _TMXFileName; }
  int getLayerAttribs() const { return _layerAttribs; }

 protected:
  void internalInit(const std::string& tmxFileName, const std::string& resourcePath);

  int32_t _orientation = TMXOrientationOrtho;
  Size _mapSize;
  Size _tileSize;
  Vector<TMXLayerInfo*> _layers;
  Vector<TMXTilesetInfo*> _tilesets;
  Vector<TMXObjectGroup*> _objectGroups;
  int32_t _parentElement = TMXPropertyNone;
  uint32_t _parentGID = 0;
  int32_t _layerAttribs = TMXLayerAttribNone;
  bool _storingCharacters = false;
  ValueMap _properties;
  int32_t _xmlTileIndex = 0;
  std::string _TMXFileName;
  std::string _resources;
  std::string _currentString;
  ValueMapIntKey _tileProperties;
  int32_t _currentFirstGID = -1;
  bool _recordFirstGID = true;

 private:
  std::string folderOfMap() const;
  void finishBase64Data();

  int externalDepth_ = 0;  // nesting of external tile-set parses
  bool dataOpen_ = false;  // inside a layer's data element
};

}  // namespace ge
