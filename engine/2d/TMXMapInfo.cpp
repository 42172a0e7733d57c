/*
 * Turns the start, end and text events of a SAX parser into map, layer, tile-set and object-group
 * records. parseXMLString and parseXMLFile run the parser with this object as its delegator, after
 * internalInit has set the parse state. An event does not say what encloses it, so startElement
 * notes the current parent in _parentElement and works on the last entry of _layers, _tilesets or
 * _objectGroups, which ties the result to document order. Base64 layer data is gathered by
 * textHandler and becomes tile words once endElement sees the data element close. An external tile
 * set is read by a nested parse that feeds the same object.
 */
#include "engine/2d/TMXMapInfo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/2d/BoundedInflate.h"
#include "engine/base/Base64.h"
#include "engine/base/Log.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"

namespace ge {

namespace {

// Gives 1 while no Director exists, so a document can be parsed without one; object positions and
// sizes then stay in pixels.
float contentScale() {
  return Director::exists() ? Director::getInstance()->getContentScaleFactor() : 1.0f;
}

// Number of tiles of a layer, or -1 when its size is not a usable whole number of tiles.
int64_t layerTileCount(const Size& size) {
  const float w = size.width, h = size.height;
  // The first test is negated so that NaN fails it too. The 1e7 cap on each side comes before the
  // casts below and keeps the product within 1e14, which int64_t holds.
  if (!(w >= 1.0f && h >= 1.0f) || w > 1e7f || h > 1e7f) return -1;
  if (w != std::floor(w) || h != std::floor(h)) return -1;
  const int64_t n = static_cast<int64_t>(w) * static_cast<int64_t>(h);
  // 4096 x 4096 gives 16777216, exactly kMaxLayerTiles, and passes; 4097 x 4096 gives -1.
  return n > TMXMapInfo::kMaxLayerTiles ? -1 : n;
}

// Whether a tile-set reference stays below the folder it is joined to.
// Compressed layer data inflates to at most this much (or the layer's own size, when
// larger); what lies past the layer's words is kept unread.
constexpr size_t kMaxInflatedLayerBytes = size_t(64) << 20;

// Hands the words to the layer, which later releases them with free, so they must come from malloc
// or calloc. Old words are freed only while the layer still owns them; otherwise they belong to
// the tile layer that took them over.
void setTiles(TMXLayerInfo* layer, uint32_t* tiles) {
  if (layer->_ownTiles) free(layer->_tiles);
  layer->_tiles = tiles;
  layer->_ownTiles = true;
}

}  // namespace

TMXLayerInfo::~TMXLayerInfo() {
  if (_ownTiles) free(_tiles);
}

// Parsing runs before autorelease, so a failed object has no other holder and can be deleted
// directly.
TMXMapInfo* TMXMapInfo::create(const std::string& tmxFile) {
  auto* info = new TMXMapInfo();
  if (info->initWithTMXFile(tmxFile)) return static_cast<TMXMapInfo*>(info->autorelease());
  delete info;
  return nullptr;
}

TMXMapInfo* TMXMapInfo::createWithXML(const std::string& tmxString,
                                      const std::string& resourcePath) {
  auto* info = new TMXMapInfo();
  if (info->initWithXML(tmxString, resourcePath))
    return static_cast<TMXMapInfo*>(info->autorelease());
  delete info;
  return nullptr;
}

// Empty arguments leave their field untouched: a map read from a file gets no _resources, and one
// read from a string gets no _TMXFileName. folderOfMap relies on this to choose its base folder.
void TMXMapInfo::internalInit(const std::string& tmxFileName, const std::string& resourcePath) {
  if (!tmxFileName.empty())
    _TMXFileName = FileUtils::getInstance()->fullPathForFilename(tmxFileName);
  if (!resourcePath.empty()) _resources = resourcePath;
  _objectGroups.reserve(4);
  _currentString.clear();
  _storingCharacters = false;
  _layerAttribs = TMXLayerAttribNone;
  _parentElement = TMXPropertyNone;
  _currentFirstGID = -1;
}

bool TMXMapInfo::initWithTMXFile(const std::string& tmxFile) {
  internalInit(tmxFile, "");
  return parseXMLFile(_TMXFileName);
}

bool TMXMapInfo::initWithXML(const std::string& tmxString, const std::string& resourcePath) {
  internalInit("", resourcePath);
  return parseXMLString(tmxString);
}

bool TMXMapInfo::parseXMLString(const std::string& xmlString) {
  if (xmlString.empty()) return false;
  SAXParser parser;
  if (!parser.init("UTF-8")) return false;
  parser.setDelegator(this);
  return parser.parse(xmlString.data(), xmlString.size());
}

// Serves both the map itself and, called from startElement, an external tile set. Each call has
// its own parser, so the nested parse leaves the outer one where it stood; the members of this
// object are shared by both.
bool TMXMapInfo::parseXMLFile(const std::string& xmlFilename) {
  SAXParser parser;
  if (!parser.init("UTF-8")) return false;
  parser.setDelegator(this);
  return parser.parse(FileUtils::getInstance()->fullPathForFilename(xmlFilename));
}

// Keeps the trailing slash so callers can append a relative name directly: "maps/a/level.tmx"
// gives "maps/a/". Without a slash in the file name the resource path is used, and with neither
// the result is empty.
std::string TMXMapInfo::folderOfMap() const {
  const size_t slash = _TMXFileName.find_last_of('/');
  if (slash != std::string::npos) return _TMXFileName.substr(0, slash + 1);
  return _resources.empty() ? std::string() : _resources + "/";
}

void TMXMapInfo::startElement(void*, const char* name, const char** atts) {
  ValueMap attributes;
  // atts alternates name and value and ends with null. emplace keeps the first value if a name
  // comes twice.
  for (int i = 0; atts != nullptr && atts[i] != nullptr && atts[i + 1] != nullptr; i += 2)
    attributes.emplace(atts[i], Value(std::string(atts[i + 1])));
  // Looks an attribute up without adding it, so the count() tests below can still tell a missing
  // attribute from a present one.
  auto attr = [&attributes](const char* key) -> const Value& {
    auto it = attributes.find(key);
    return it == attributes.end() ? Value::Null : it->second;
  };
  const std::string element = name;

  if (element == "map") {
    const std::string orientation = attr("orientation").asString();
    if (orientation == "orthogonal") _orientation = TMXOrientationOrtho;
    else if (orientation == "isometric") _orientation = TMXOrientationIso;
    else if (orientation == "hexagonal") _orientation = TMXOrientationHex;
    else if (orientation == "staggered") _orientation = TMXOrientationStaggered;
    _mapSize = Size(attr("width").asFloat(), attr("height").asFloat());
    _tileSize = Size(attr("tilewidth").asFloat(), attr("tileheight").asFloat());
    _parentElement = TMXPropertyMap;
  } else if (element == "tileset") {
    const std::string source = attr("source").asString();
    if (!source.empty()) {
      // One level only: a tile-set file that names another (or itself) would recurse.
      // Such a reference, and an absolute one, is skipped; the map reads on.
      if (externalDepth_ > 0) {
        log("TMX: external tile set refers to another tile-set file: %s", source.c_str());
        return;
      }
      if (source[0] == '/') {
        log("TMX: absolute tile-set path skipped: %s", source.c_str());
        return;
      }
      const std::string path = FileUtils::getInstance()->fullPathForFilename(folderOfMap() + source);
      // The first GID stands in the map, not in the tile-set file, so it is carried into the
      // nested parse through _currentFirstGID. Clearing _recordFirstGID makes the nested tileset
      // element take that value instead of its own attribute. Both must be set before parseXMLFile
      // runs.
      _currentFirstGID = std::max(0, attr("firstgid").asInt());
      _recordFirstGID = false;
      ++externalDepth_;
      // A tile-set file that cannot be read adds no tile set.
      if (!parseXMLFile(path)) log("TMX: cannot read tile set %s", source.c_str());
      --externalDepth_;
    } else {
      auto* tileset = new TMXTilesetInfo();
      tileset->_name = attr("name").asString();
      if (_recordFirstGID) {
        // Clamped before the cast, since a negative number would become a huge unsigned GID.
        tileset->_firstGid = static_cast<uint32_t>(std::max(0, attr("firstgid").asInt()));
      } else {
        tileset->_firstGid = static_cast<uint32_t>(std::max(0, _currentFirstGID));
        _currentFirstGID = 0;
      }
      tileset->_spacing = attr("spacing").asInt();
      tileset->_margin = attr("margin").asInt();
      tileset->_tileSize = Size(attr("tilewidth").asFloat(), attr("tileheight").asFloat());
      _tilesets.pushBack(tileset);
      // Drops the reference from new; the list holds its own, so the record lives on in _tilesets.
      tileset->release();
    }
  } else if (element == "tile") {
    // The same element name has two meanings: inside a layer it is one cell of the map, elsewhere
    // it describes a tile of the latest tile set.
    if (_parentElement == TMXPropertyLayer) {
      if (_layers.empty()) return;
      TMXLayerInfo* layer = _layers.back();
      const int64_t total = layerTileCount(layer->_layerSize);
      // Tiles beyond the layer's size are ignored, as are tiles of a layer with no words, whether
      // its size was unusable, its allocation failed or its data has an encoding.
      if (layer->_tiles != nullptr && _xmlTileIndex < total) {
        // Unsigned: flipped tiles have bit 31 set.
        layer->_tiles[_xmlTileIndex] =
            static_cast<uint32_t>(strtoul(attr("gid").asString().c_str(), nullptr, 10));
        ++_xmlTileIndex;
      }
    } else {
      if (_tilesets.empty()) return;
      // Tile ids count from zero within their set: a first GID of 65 and an id of 3 give GID 68,
      // the key under which the following property elements are stored.
      _parentGID = _tilesets.back()->_firstGid + static_cast<uint32_t>(attr("id").asInt());
      _tileProperties[static_cast<int>(_parentGID)] = Value(ValueMap());
      _parentElement = TMXPropertyTile;
    }
  } else if (element == "layer") {
    auto* layer = new TMXLayerInfo();
    layer->_name = attr("name").asString();
    layer->_layerSize = Size(attr("width").asFloat(), attr("height").asFloat());
    // A layer is visible unless told otherwise, so a missing attribute must not be read as false.
    layer->_visible = attributes.count("visible") ? attr("visible").asBool() : true;
    if (attributes.count("opacity")) {
      // Clamping to 0..1 keeps the product within a byte; the fraction is cut off, so 0.5 gives
      // 127.
      const float opacity = std::min(1.0f, std::max(0.0f, attr("opacity").asFloat()));
      layer->_opacity = static_cast<uint8_t>(static_cast<int>(opacity * 255));
    }
    layer->_offset = Vec2(attr("x").asFloat(), attr("y").asFloat());
    _layers.pushBack(layer);
    layer->release();
    _parentElement = TMXPropertyLayer;
  } else if (element == "objectgroup") {
    auto* group = new TMXObjectGroup();
    group->_groupName = attr("name").asString();
    // The group's offset is given in tiles and stored in pixels: x = 2 with tiles 32 wide gives
    // 64. This needs _tileSize, so the map element has to come first.
    group->_positionOffset = Vec2(attr("x").asFloat() * _tileSize.width,
                                  attr("y").asFloat() * _tileSize.height);
    _objectGroups.pushBack(group);
    group->release();
    _parentElement = TMXPropertyObjectGroup;
  } else if (element == "image") {
    if (_tilesets.empty()) return;
    _tilesets.back()->_sourceImage = folderOfMap() + attr("source").asString();
  } else if (element == "data") {
    if (_layers.empty()) return;
    TMXLayerInfo* layer = _layers.back();
    const std::string encoding = attr("encoding").asString();
    const std::string compression = attr("compression").asString();
    dataOpen_ = true;
    // Without an encoding the cells follow as tile elements, so the words are allocated here,
    // zeroed, and filled one by one; cells that are not listed stay 0. Base64 text is only
    // collected for now. Any other encoding stores nothing.
    if (encoding.empty()) {
      _layerAttribs |= TMXLayerAttribNone;
      _xmlTileIndex = 0;
      const int64_t total = layerTileCount(layer->_layerSize);
      setTiles(layer, total > 0 ? static_cast<uint32_t*>(calloc(static_cast<size_t>(total), 4))
                                : nullptr);
    } else if (encoding == "base64") {
      _layerAttribs |= TMXLayerAttribBase64;
      _storingCharacters = true;
      _currentString.clear();
      if (compression == "gzip") _layerAttribs |= TMXLayerAttribGzip;
      else if (compression == "zlib") _layerAttribs |= TMXLayerAttribZlib;
    }
  } else if (element == "object") {
    if (_objectGroups.empty()) return;
    TMXObjectGroup* group = _objectGroups.back();
    ValueMap object;
    // width and height are copied as text here and replaced below by scaled numbers; a missing
    // attribute leaves a null value under its key.
    for (const char* key : {"name", "type", "width", "height", "gid"}) object[key] = attr(key);
    const float s = contentScale();
    const int x = attr("x").asInt(), y = attr("y").asInt();
    const int width = attr("width").asInt(), height = attr("height").asInt();
    object["x"] = Value((x + group->_positionOffset.x) / s);
    // The document measures y downwards from the top, the record upwards from the bottom to the
    // object's lower edge. For a map 10 tiles of 32 pixels high, y = 64, height 32, no offset and
    // scale 1, this gives 320 - 64 - 32 = 224.
    object["y"] = Value((_mapSize.height * _tileSize.height - y - group->_positionOffset.y -
                         height) / s);
    object["width"] = Value(width / s);
    object["height"] = Value(height / s);
    group->_objects.push_back(Value(object));
    _parentElement = TMXPropertyObject;
  } else if (element == "property") {
    const std::string key = attr("name").asString();
    const Value value(attr("value").asString());
    // The property goes to whatever _parentElement names. For a map, layer or object group the
    // first value of a repeated key stays; for an object or a tile the last one wins.
    switch (_parentElement) {
      case TMXPropertyMap:
        _properties.emplace(key, value);
        break;
      case TMXPropertyLayer:
        if (!_layers.empty()) _layers.back()->_properties.emplace(key, value);
        break;
      case TMXPropertyObjectGroup:
        if (!_objectGroups.empty()) _objectGroups.back()->_properties.emplace(key, value);
        break;
      case TMXPropertyObject:
        if (!_objectGroups.empty() && !_objectGroups.back()->_objects.empty()) {
          Value& last = _objectGroups.back()->_objects.back();
          if (last.getType() == Value::Type::MAP) last.asValueMap()[key] = value;
        }
        break;
      case TMXPropertyTile: {
        Value& dict = _tileProperties[static_cast<int>(_parentGID)];
        if (dict.getType() != Value::Type::MAP) dict = Value(ValueMap());
        dict.asValueMap()[key] = value;
        break;
      }
      default:
        break;
    }
  } else if (element == "polygon" || element == "polyline") {
    if (_objectGroups.empty() || _objectGroups.back()->_objects.empty()) return;
    TMXObjectGroup* group = _objectGroups.back();
    Value& last = group->_objects.back();
    if (last.getType() != Value::Type::MAP) return;
    const std::string points = attr("points").asString();
    if (points.empty()) return;
    ValueVector list;
    list.reserve(10);
    size_t start = 0;
    // Splits at single spaces: "0,0 10,5" gives two points, each moved by the group's offset. The
    // last piece sets start to size + 1, which ends the loop. A piece without a comma gets no y.
    while (start <= points.size()) {
      size_t end = points.find(' ', start);
      if (end == std::string::npos) end = points.size();
      const std::string pair = points.substr(start, end - start);
      ValueMap point;
      const size_t comma = pair.find(',');
      point["x"] = Value(atoi(pair.substr(0, comma).c_str()) +
                         static_cast<int>(group->_positionOffset.x));
      if (comma != std::string::npos)
        point["y"] = Value(atoi(pair.substr(comma + 1).c_str()) +
                           static_cast<int>(group->_positionOffset.y));
      list.push_back(Value(point));
      start = end + 1;
    }
    last.asValueMap()[element == "polygon" ? "points" : "polylinePoints"] = Value(list);
  }
}

// Decodes the collected text, inflates it if needed and stores the words in the last layer.
// Failures return without reporting to the parser, so the rest of the map is still read.
void TMXMapInfo::finishBase64Data() {
  _storingCharacters = false;
  std::string text;
  // Swapping empties the shared buffer whichever way the method returns.
  text.swap(_currentString);
  if (_layers.empty()) return;
  TMXLayerInfo* layer = _layers.back();
  // Clearing the words first means that each early return below leaves the layer with null tiles
  // rather than earlier ones.
  setTiles(layer, nullptr);
  const int64_t total = layerTileCount(layer->_layerSize);
  if (total <= 0) {
    log("TMX: layer '%s' has no usable size", layer->_name.c_str());
    return;
  }
  const size_t expected = static_cast<size_t>(total) * 4;
  // Keeps the length within what the unsigned int parameter of base64Decode can take.
  if (text.size() > 0x7fffffffu) return;
  unsigned char* decoded = nullptr;
  const int decodedLength = base64Decode(reinterpret_cast<const unsigned char*>(text.data()),
                                         static_cast<unsigned int>(text.size()), &decoded);
  if (decoded == nullptr || decodedLength <= 0) {
    free(decoded);
    return;
  }
  std::vector<unsigned char> bytes;
  // The largest layer, 2^24 tiles of 4 bytes, needs exactly 64 MiB, so the inflate limit leaves
  // room for it.
  if (_layerAttribs & (TMXLayerAttribGzip | TMXLayerAttribZlib)) {
    // The words of one layer: anything that unpacks to more is not this layer's data.
    const size_t most = std::max(expected, kMaxInflatedLayerBytes);
    const bool ok = boundedInflate(decoded, static_cast<size_t>(decodedLength), most, &bytes);
    free(decoded);
    if (!ok) {
      log("TMX: layer '%s': compressed data does not inflate within %zu bytes",
          layer->_name.c_str(), most);
      return;
    }
  } else {
    bytes.assign(decoded, decoded + decodedLength);
    free(decoded);
  }
  // Words past width x height stay with the layer, unread; fewer would be read past.
  if (bytes.size() < expected) {
    log("TMX: layer '%s': %zu bytes of data for %zu", layer->_name.c_str(), bytes.size(),
        expected);
    return;
  }
  // Rounds down, dropping one to three stray bytes at the end.
  const size_t words = bytes.size() / 4;
  auto* tiles = static_cast<uint32_t*>(malloc(words * 4));
  if (tiles == nullptr) return;
  for (size_t i = 0; i < words; ++i) {
    const unsigned char* b = &bytes[i * 4];
    // Words are stored low byte first and put together by shifts, so the result does not depend on
    // the host's byte order. Bytes 01 00 00 80 give 0x80000001: GID 1 with the horizontal flip
    // bit. The casts keep the top shift unsigned.
    tiles[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  setTiles(layer, tiles);
}

void TMXMapInfo::endElement(void*, const char* name) {
  const std::string element = name;
  if (element == "data") {
    // A data element that came before any layer did not set dataOpen_, so its end must not touch a
    // layer either.
    if (!dataOpen_) return;
    dataOpen_ = false;
    if (_layerAttribs & TMXLayerAttribBase64) {
      if (_storingCharacters) finishBase64Data();
    } else if (_layerAttribs & TMXLayerAttribNone) {
      _xmlTileIndex = 0;
    }
  } else if (element == "map" || element == "layer" || element == "objectgroup" ||
             element == "object") {
    _parentElement = TMXPropertyNone;
  } else if (element == "tileset") {
    // Ends the hand-over of the first GID, even when the external file was skipped or unreadable,
    // so the next tile set reads its own firstgid again.
    _recordFirstGID = true;
  }
}

// A parser may deliver one run of text in several pieces, so they are appended; text outside
// base64 data is dropped.
void TMXMapInfo::textHandler(void*, const char* ch, size_t len) {
  if (_storingCharacters) _currentString.append(ch, len);
}

}  // namespace ge
