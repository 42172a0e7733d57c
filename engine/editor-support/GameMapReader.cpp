#include "engine/editor-support/GameMapReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/2d/Label.h"
#include "engine/2d/TMXMapInfo.h"
#include "engine/2d/TMXTiledMap.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/platform/FileUtils.h"

namespace studio {

ZX_STUDIO_READER_INSTANCE(GameMapReader)

namespace {

// A bare reinterpretation without a check: the table must really hold GameMapOptions. Null stays
// null.
const fb::GameMapOptions* asGameMap(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::GameMapOptions*>(table);
}

// True when some cell of the layer holds a tile at or above the tile set's first id.
bool layerUsesTileset(const ge::TMXLayerInfo* layer, const ge::TMXTilesetInfo* tileset) {
  if (!layer->_tiles) return false;
  // 64-bit sizes keep the cell index below from overflowing on large layers.
  const auto width = static_cast<int64_t>(layer->_layerSize.width);
  const auto height = static_cast<int64_t>(layer->_layerSize.height);
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      // Cells are stored row by row: column 3 of row 2 in a layer 10 wide is index 23.
      const uint32_t gid = layer->_tiles[x + width * y];
      // Id 0 is an empty cell. The mask removes the flip flags, which would otherwise make the id
      // look larger.
      if (gid != 0 && (gid & ge::kTMXFlippedMask) >= tileset->_firstGid) return true;
    }
  }
  return false;
}

// Checks every visible layer against the tile sets; on failure, names the first layer
// without a covered tile (empty for a map without layers).
bool checkTiles(ge::TMXMapInfo* info, std::string* failedLayer) {
  // Starts false so that a map without layers fails, with the name left empty.
  bool valid = false;
  for (ge::TMXLayerInfo* layer : info->getLayers()) {
    if (!layer) continue;
    if (!layer->_visible) {
      // Hidden layers pass unchecked, so a map with only hidden layers is accepted.
      valid = true;
      continue;
    }
    // Reset for each visible layer, or the success of an earlier one would carry over.
    valid = false;
    const auto& tilesets = info->getTilesets();
    // The index is signed, so an empty tile set list starts at -1 and the layer fails.
    for (ssize_t i = tilesets.size() - 1; i >= 0 && !valid; --i) {
      if (const ge::TMXTilesetInfo* tileset = tilesets.at(i))
        valid = layerUsesTileset(layer, tileset);
    }
    if (!valid) {
      *failedLayer = layer->_name;
      return false;
    }
  }
  return valid;
}

}  // namespace

flatbuffers::Offset<flatbuffers::Table> GameMapReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // The nested tables are finished before CreateGameMapOptions starts its own, as FlatBuffers does
  // not allow one table to be built inside another.
  auto nodeOptions = NodeReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  internal::Resource map;  // "Type" is not read: always a file
  for (auto* child = element->FirstChildElement("FileData"); child;
       child = child->NextSiblingElement("FileData"))
    internal::readResource(child, &map, internal::plainFile);
  auto mapOff = internal::writeResource(builder, map);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateGameMapOptions(*builder, flatbuffers::Offset<fb::WidgetOptions>(nodeOptions.o),
                               mapOff)
          .o);
}

void GameMapReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  if (!node || !table) return;
  NodeReader::getInstance()->setPropsWithFlatBuffers(
      node, reinterpret_cast<const flatbuffers::Table*>(asGameMap(table)->nodeOptions()));
}

ge::Node* GameMapReader::createNodeWithFlatBuffers(const flatbuffers::Table* table) {
  if (!table) return nullptr;
  const fb::ResourceData* file = asGameMap(table)->fileNameData();
  const std::string path = internal::resourcePath(file);
  ge::FileUtils* files = ge::FileUtils::getInstance();
  ge::TMXMapInfo* info = nullptr;
  // The file is tested before parsing, so an empty or missing path goes straight to the plain
  // node.
  if (internal::resourceTypeOf(file) == 0 && !path.empty() && files && files->fileExists(path))
    info = ge::TMXMapInfo::create(path);
  if (!info) {
    // Missing, unreadable or not a plain file: an empty node in the map's place.
    ge::Node* node = ge::Node::create();
    if (node) setPropsWithFlatBuffers(node, table);
    return node;
  }

  std::string failedLayer;
  if (!checkTiles(info, &failedLayer)) {
    ge::Node* node = ge::Node::create();
    if (!node) return nullptr;
    setPropsWithFlatBuffers(node, table);
    // Undoes the scale just applied from the options, so the label shows at normal size; it has to
    // follow them.
    node->setScale(1.0f);
    if (ge::Label* label = ge::Label::create()) {
      label->setString("Some error of gid are in TMX Layer '" + failedLayer + "'");
      node->addChild(label);
    }
    return node;
  }

  ge::TMXTiledMap* map = ge::TMXTiledMap::create(path);
  if (!map) return nullptr;
  // Taken before the options are applied, since they may set another content size; the map's own
  // size is restored afterwards.
  const ge::Size size = map->getContentSize();
  setPropsWithFlatBuffers(map, table);
  map->setContentSize(size);
  return map;
}

bool GameMapReader::verifyOptions(flatbuffers::Verifier* verifier,
                                  const flatbuffers::Table* options) const {
  // Missing options fail verification instead of being passed to Verify.
  return options && asGameMap(options)->Verify(*verifier);
}

}  // namespace studio
