/*
 * Draws one layer of a tile map as a sprite batch, with a quad in the texture atlas for each tile
 * that the tile set covers. _tiles holds the grid row by row, each word a GID with its flip flags;
 * _atlasIndexArray lists the cell numbers that have a quad, ascending, entry i belonging to quad
 * i. After initialisation setupTiles() fills both atlas and list, and later edits go through
 * setTileGID(). A real child sprite exists only for cells asked for through getTileAt(), tagged
 * with the cell number. Any edit must keep words, list, quads and the children's atlas indices in
 * step.
 */
#include "engine/2d/TMXLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/2d/Sprite.h"
#include "engine/2d/TMXMapInfo.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

// The result is autoreleased; a failed initialisation gives null.
TMXLayer* TMXLayer::create(TMXTilesetInfo* tilesetInfo, TMXLayerInfo* layerInfo,
                           TMXMapInfo* mapInfo) {
  auto* layer = new TMXLayer();
  if (layer->initWithTilesetInfo(tilesetInfo, layerInfo, mapInfo))
    return static_cast<TMXLayer*>(layer->autorelease());
  delete layer;
  return nullptr;
}

TMXLayer::~TMXLayer() {
  if (_tileSet != nullptr) _tileSet->release();
  if (_reusedTile != nullptr) _reusedTile->release();
  free(_tiles);
}

// The checks that can fail come before the tile words are taken over, so after a failure the layer
// info still owns them.
bool TMXLayer::initWithTilesetInfo(TMXTilesetInfo* tilesetInfo, TMXLayerInfo* layerInfo,
                                   TMXMapInfo* mapInfo) {
  // The map info keeps only tile arrays of exactly width x height words.
  if (tilesetInfo == nullptr || layerInfo == nullptr || mapInfo == nullptr ||
      layerInfo->_tiles == nullptr)
    return false;
  const float total = layerInfo->_layerSize.width * layerInfo->_layerSize.height;
  Texture2D* texture = TextureCache::getInstance()->addImage(tilesetInfo->_sourceImage);
  if (texture == nullptr) return false;
  // The atlas starts with room for about 35% of the cells: a 10 x 10 layer asks for 36 quads. The
  // added 1 keeps the request above zero for an empty layer.
  if (!SpriteBatchNode::initWithTexture(texture, static_cast<ssize_t>(0.35f * total + 1)))
    return false;
  _layerName = layerInfo->_name;
  _layerSize = layerInfo->_layerSize;
  _tiles = layerInfo->_tiles;
  layerInfo->_ownTiles = false;  // the layer frees the words from now on
  _opacity = layerInfo->_opacity;
  _properties = layerInfo->getProperties();
  _contentScaleFactor = Director::getInstance()->getContentScaleFactor();
  tilesetInfo->retain();
  if (_tileSet != nullptr) _tileSet->release();
  _tileSet = tilesetInfo;
  _mapTileSize = mapInfo->getTileSize();
  _layerOrientation = mapInfo->getOrientation();
  // This needs the tile size and orientation set just above. The offset comes back in pixels and
  // is divided by the content scale factor.
  const Vec2 offset = calculateLayerOffset(layerInfo->_offset);
  setPosition(offset.x / _contentScaleFactor, offset.y / _contentScaleFactor);
  _atlasIndexArray.clear();
  _atlasIndexArray.reserve(static_cast<size_t>(total));
  setContentSize(Size(_layerSize.width * _mapTileSize.width / _contentScaleFactor,
                      _layerSize.height * _mapTileSize.height / _contentScaleFactor));
  _useAutomaticVertexZ = false;
  _vertexZvalue = 0;
  return true;
}

// Takes ownership of the array, which must come from malloc, as it is released with free(), and
// must hold width x height words. Passing the current array changes nothing; without that check it
// would be freed while in use.
void TMXLayer::setTiles(uint32_t* tiles) {
  if (tiles == _tiles) return;
  free(_tiles);
  _tiles = tiles;
}

void TMXLayer::setTileSet(TMXTilesetInfo* tileSet) {
  if (tileSet == _tileSet) return;
  if (tileSet != nullptr) tileSet->retain();
  if (_tileSet != nullptr) _tileSet->release();
  _tileSet = tileSet;
}

// Frees the grid but leaves the quads in the atlas. Afterwards zForCoordinate() fails for all
// cells, so getTileAt() gives null, getTileGIDAt() gives 0 and setTileGID() does nothing.
void TMXLayer::releaseMap() {
  free(_tiles);
  _tiles = nullptr;
  _atlasIndexArray.clear();
  _atlasIndexArray.shrink_to_fit();
}

// Turns an offset in tiles into pixels. Map rows count downwards while node y grows upwards, hence
// the minus signs: orthogonal tiles of 32 x 32 with offset (2,3) give (64,-96). A staggered layer
// adds half a tile width when the y offset is odd, and orientations without a case stay at zero.
Vec2 TMXLayer::calculateLayerOffset(const Vec2& offset) const {
  const float tw = _mapTileSize.width, th = _mapTileSize.height;
  switch (_layerOrientation) {
    case TMXOrientationOrtho:
      return Vec2(offset.x * tw, -offset.y * th);
    case TMXOrientationIso:
      return Vec2(tw / 2 * (offset.x - offset.y), th / 2 * (-offset.x - offset.y));
    case TMXOrientationStaggered: {
      const float d = (static_cast<int>(std::fabs(offset.y)) % 2 == 1) ? tw / 2 : 0;
      return Vec2(offset.x * tw + d, -0.5f * offset.y * th);
    }
    default:
      return Vec2(0, 0);
  }
}

void TMXLayer::parseInternalProperties() {
  auto it = _properties.find("ge_vertexz");
  if (it == _properties.end()) return;
  // With "automatic" the depth comes from the row of each tile, and the alpha test discards
  // transparent fragments, which would otherwise write depth and hide tiles behind them. Any other
  // value is read as one integer depth for all tiles.
  if (it->second.asString() == "automatic") {
    _useAutomaticVertexZ = true;
    auto alpha = _properties.find("ge_alpha_func");
    const float alphaValue = alpha == _properties.end() ? 0.0f : alpha->second.asFloat();
    GLProgramState* state =
        GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColorAlphaTest");
    if (state != nullptr) {
      setGLProgramState(state);
      if (GLProgram* program = state->getGLProgram()) {
        // A uniform is set on the program in use, so use() has to come first.
        program->use();
        program->setUniformLocationWith1f(program->getUniformLocation(GLProgram::kUniformAlphaTestValue),
                                          alphaValue);
      }
    }
  } else {
    _vertexZvalue = it->second.asInt();
  }
}

void TMXLayer::setupTiles() {
  if (_tiles == nullptr) return;
  _tileSet->_imageSize = textureAtlas_->getTexture()->getContentSizeInPixels();
  textureAtlas_->getTexture()->setAliasTexParameters();
  // The properties must be read before the first tile is appended, because setupTileSprite() takes
  // its depth from them.
  parseInternalProperties();
  const int w = static_cast<int>(_layerSize.width), h = static_cast<int>(_layerSize.height);
  // Going row by row visits the cells in ascending number, which appendTileForGID() relies on to
  // keep the index list sorted.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t gid = _tiles[x + y * w];
      if (gid != 0) appendTileForGID(gid, Vec2(static_cast<float>(x), static_cast<float>(y)));
    }
}

// Turns a cell into its number, x + y * width: in a layer 10 wide, (3,2) is 23. It fails outside
// the grid or after releaseMap(), leaving *z untouched. Coordinates should be whole numbers, since
// a fraction in y would be multiplied by the width.
bool TMXLayer::zForCoordinate(const Vec2& pos, int* z) const {
  if (_tiles == nullptr || pos.x < 0 || pos.y < 0 || pos.x >= _layerSize.width ||
      pos.y >= _layerSize.height)
    return false;
  *z = static_cast<int>(pos.x + pos.y * _layerSize.width);
  return true;
}

// The tile set answers in pixels; at a content scale factor of 2 a 32 x 32 tile becomes 16 x 16.
Rect TMXLayer::tileRect(uint32_t gid) const {
  Rect rect = _tileSet->getRectForGID(gid);
  return Rect(rect.origin.x / _contentScaleFactor, rect.origin.y / _contentScaleFactor,
              rect.size.width / _contentScaleFactor, rect.size.height / _contentScaleFactor);
}

// One scratch sprite serves to build the quads of tiles that have no child. The append, insert and
// update methods return this same object, so its contents last only until the next tile is built.
Sprite* TMXLayer::reusedTileWithRect(const Rect& rect) {
  if (_reusedTile == nullptr) {
    _reusedTile = Sprite::createWithTexture(textureAtlas_->getTexture(), rect, false);
    if (_reusedTile == nullptr) return nullptr;
    _reusedTile->setBatchNode(this);
    _reusedTile->retain();
  } else {
    _reusedTile->setBatchNode(nullptr);
    _reusedTile->setTextureRect(rect, false, rect.size);
    _reusedTile->setBatchNode(this);
  }
  return _reusedTile;
}

void TMXLayer::setupTileSprite(Sprite* sprite, const Vec2& pos, uint32_t gid) {
  sprite->setPosition(getPositionAt(pos));
  sprite->setPositionZ(static_cast<float>(getVertexZForPos(pos)));
  sprite->setAnchorPoint(Vec2(0, 0));
  sprite->setOpacity(_opacity);
  // Flips and rotation are reset because the scratch sprite may still carry those of the previous
  // tile.
  sprite->setFlippedX(false);
  sprite->setFlippedY(false);
  sprite->setRotation(0.0f);
  sprite->setAnchorPoint(Vec2(0, 0));
  // A diagonal flip is made from a quarter turn, with a mirror where needed. Turning about the
  // centre needs a centred anchor, and the turned tile has width and height swapped: a 32 x 48
  // tile is moved by (24,16).
  if (gid & kTMXTileDiagonalFlag) {
    sprite->setAnchorPoint(Vec2(0.5f, 0.5f));
    const Size size = sprite->getContentSize();
    sprite->setPosition(getPositionAt(pos) + Vec2(size.height / 2, size.width / 2));
    const uint32_t flag = gid & (kTMXTileHorizontalFlag | kTMXTileVerticalFlag);
    if (flag == kTMXTileHorizontalFlag) {
      sprite->setRotation(90.0f);
    } else if (flag == kTMXTileVerticalFlag) {
      sprite->setRotation(270.0f);
    } else if (flag == (kTMXTileHorizontalFlag | kTMXTileVerticalFlag)) {
      sprite->setRotation(90.0f);
      sprite->setFlippedX(true);
    } else {
      sprite->setRotation(270.0f);
      sprite->setFlippedX(true);
    }
  } else {
    if (gid & kTMXTileHorizontalFlag) sprite->setFlippedX(true);
    if (gid & kTMXTileVerticalFlag) sprite->setFlippedY(true);
  }
}

// Adds the quad at the end without a search, so calls must come in ascending cell order. A GID
// outside the tile set gets no quad, though its word stays in the grid; other methods must
// therefore expect a filled cell without an index entry.
Sprite* TMXLayer::appendTileForGID(uint32_t gid, const Vec2& pos) {
  if (!_tileSet->hasRectForGID(gid)) return nullptr;
  const int z = static_cast<int>(pos.x + pos.y * _layerSize.width);
  Sprite* tile = reusedTileWithRect(tileRect(gid));
  if (tile == nullptr) return nullptr;
  setupTileSprite(tile, pos, gid);
  const ssize_t index = static_cast<ssize_t>(_atlasIndexArray.size());
  insertQuadFromSprite(tile, index);
  _atlasIndexArray.insert(_atlasIndexArray.begin() + index, z);
  return tile;
}

Sprite* TMXLayer::insertTileForGID(uint32_t gid, const Vec2& pos) {
  if (!_tileSet->hasRectForGID(gid)) return nullptr;
  const int z = static_cast<int>(pos.x + pos.y * _layerSize.width);
  Sprite* tile = reusedTileWithRect(tileRect(gid));
  if (tile == nullptr) return nullptr;
  setupTileSprite(tile, pos, gid);
  // With entries {2,5,9}, cell 7 gets index 2 and the list becomes {2,5,7,9}.
  const ssize_t index = atlasIndexForNewZ(z);
  insertQuadFromSprite(tile, index);
  _atlasIndexArray.insert(_atlasIndexArray.begin() + index, z);
  // The new quad pushes later ones up by one, so children at or after its index must follow or
  // they would write over a neighbour's quad.
  for (Node* child : children_) {
    auto* sprite = static_cast<Sprite*>(child);
    if (sprite->getAtlasIndex() >= index) sprite->setAtlasIndex(sprite->getAtlasIndex() + 1);
  }
  _tiles[z] = gid;
  return tile;
}

// Overwrites the existing quad in place, so the index list and the other children stay as they
// are.
Sprite* TMXLayer::updateTileForGID(uint32_t gid, const Vec2& pos) {
  const int z = static_cast<int>(pos.x + pos.y * _layerSize.width);
  const ssize_t index = atlasIndexForExistantZ(z);
  if (index < 0) {  // the old tile had no quad: add one
    _tiles[z] = 0;
    return insertTileForGID(gid, pos);
  }
  if (!_tileSet->hasRectForGID(gid)) {  // the new GID has no rectangle: drop the tile
    removeTileAt(pos);
    // removeTileAt() zeroes the cell, so the new word can only be stored after it.
    _tiles[z] = gid;
    return nullptr;
  }
  Sprite* tile = reusedTileWithRect(tileRect(gid));
  if (tile == nullptr) return nullptr;
  setupTileSprite(tile, pos, gid);
  // The scratch sprite must have the tile's index before updateTransform(), so that the right quad
  // is rewritten.
  tile->setAtlasIndex(index);
  tile->setDirty(true);
  tile->updateTransform();
  _tiles[z] = gid;
  return tile;
}

// The binary search depends on the ascending order of the list. In {2,5,9}, cell 5 has index 1,
// while cell 7 gives -1.
ssize_t TMXLayer::atlasIndexForExistantZ(int z) const {
  auto it = std::lower_bound(_atlasIndexArray.begin(), _atlasIndexArray.end(), z);
  if (it == _atlasIndexArray.end() || *it != z) return -1;
  return it - _atlasIndexArray.begin();
}

// Gives the place that keeps the list sorted; a cell number above all others gives the end.
ssize_t TMXLayer::atlasIndexForNewZ(int z) const {
  return std::upper_bound(_atlasIndexArray.begin(), _atlasIndexArray.end(), z) -
         _atlasIndexArray.begin();
}

Sprite* TMXLayer::childWithTag(int z) const {
  return static_cast<Sprite*>(getChildByTag(z));
}

// Makes the sprite for a tile on first request and ties it to the quad already in the atlas, so no
// quad is added. Later calls find the same child by its tag. Empty cells and cells outside the
// grid give null.
Sprite* TMXLayer::getTileAt(const Vec2& pos) {
  int z = 0;
  if (!zForCoordinate(pos, &z)) return nullptr;
  const uint32_t gid = _tiles[z] & kTMXFlippedMask;
  if (gid == 0) return nullptr;
  if (Sprite* existing = childWithTag(z)) return existing;
  const ssize_t index = atlasIndexForExistantZ(z);
  if (index < 0) return nullptr;  // a GID this layer's tile set does not cover
  Sprite* tile = Sprite::createWithTexture(textureAtlas_->getTexture(), tileRect(gid), false);
  if (tile == nullptr) return nullptr;
  tile->setBatchNode(this);
  tile->setPosition(getPositionAt(pos));
  tile->setPositionZ(static_cast<float>(getVertexZForPos(pos)));
  tile->setAnchorPoint(Vec2(0, 0));
  tile->setOpacity(_opacity);
  addSpriteWithoutQuad(tile, static_cast<int>(index), z);
  return tile;
}

// Splits the word into the plain GID, which is returned, and the flip bits, which go to flags when
// it is not null. A cell outside the grid gives 0 for both.
uint32_t TMXLayer::getTileGIDAt(const Vec2& pos, uint32_t* flags) const {
  int z = 0;
  if (!zForCoordinate(pos, &z)) {
    if (flags != nullptr) *flags = 0;
    return 0;
  }
  const uint32_t word = _tiles[z];
  if (flags != nullptr) *flags = word & kTMXFlippedAll;
  return word & kTMXFlippedMask;
}

void TMXLayer::setTileGID(uint32_t gid, const Vec2& pos) { setTileGID(gid, pos, 0); }

void TMXLayer::setTileGID(uint32_t gid, const Vec2& pos, uint32_t flags) {
  int z = 0;
  if (!zForCoordinate(pos, &z)) return;
  uint32_t currentFlags = 0;
  const uint32_t currentGID = getTileGIDAt(pos, &currentFlags);
  if (currentGID == gid && currentFlags == flags) return;
  const uint32_t word = gid | flags;
  // GID 0 empties the cell whatever the flags. A filled cell changes through its child sprite if
  // it has one, else by rewriting its quad.
  if (gid == 0) {
    removeTileAt(pos);
  } else if (currentGID == 0) {
    insertTileForGID(word, pos);
  } else if (Sprite* sprite = childWithTag(z)) {
    sprite->setTextureRect(tileRect(gid), false, tileRect(gid).size);
    if (flags != 0) setupTileSprite(sprite, pos, word);
    _tiles[z] = word;
  } else {
    updateTileForGID(word, pos);
  }
}

void TMXLayer::removeTileAt(const Vec2& pos) {
  int z = 0;
  if (!zForCoordinate(pos, &z)) return;
  if ((_tiles[z] & kTMXFlippedMask) == 0) return;
  const ssize_t index = atlasIndexForExistantZ(z);
  _tiles[z] = 0;
  if (index < 0) return;  // the tile had no quad
  _atlasIndexArray.erase(_atlasIndexArray.begin() + index);
  if (Sprite* sprite = childWithTag(z)) {
    // The base version is called on purpose: the entry is already erased, so this class's
    // removeChild() would find the next tile at that index. After removing 5 from {2,5,9} it would
    // read 9 and clear that cell too.
    SpriteBatchNode::removeChild(sprite, true);
  } else {
    textureAtlas_->removeQuadAtIndex(index);
    // Later quads have moved down by one, and the children tied to them follow.
    for (Node* child : children_) {
      auto* s = static_cast<Sprite*>(child);
      if (s->getAtlasIndex() >= index) s->setAtlasIndex(s->getAtlasIndex() - 1);
    }
  }
}

// Adding nodes directly does nothing, as the loops over children_ cast each child to Sprite
// without a check.
void TMXLayer::addChild(Node*, int, int) {}

// Removing a tile's sprite also removes the tile: its atlas index leads back to the cell number,
// whose word is cleared. Nodes that are not children here are ignored.
void TMXLayer::removeChild(Node* node, bool cleanup) {
  auto* sprite = dynamic_cast<Sprite*>(node);
  if (sprite == nullptr || !children_.contains(node)) return;
  const ssize_t index = sprite->getAtlasIndex();
  if (index >= 0 && index < static_cast<ssize_t>(_atlasIndexArray.size())) {
    const int z = _atlasIndexArray[static_cast<size_t>(index)];
    if (_tiles != nullptr) _tiles[z] = 0;
    _atlasIndexArray.erase(_atlasIndexArray.begin() + index);
  }
  SpriteBatchNode::removeChild(sprite, cleanup);
}

Vec2 TMXLayer::getPositionAt(const Vec2& pos) const {
  Vec2 p;
  switch (_layerOrientation) {
    case TMXOrientationOrtho: p = positionForOrthoAt(pos); break;
    case TMXOrientationIso: p = positionForIsoAt(pos); break;
    case TMXOrientationHex: p = positionForHexAt(pos); break;
    case TMXOrientationStaggered: p = positionForStaggeredAt(pos); break;
    default: break;
  }
  return Vec2(p.x / _contentScaleFactor, p.y / _contentScaleFactor);
}

// Row 0 is at the top: with 10 rows of 32 x 32 tiles, cell (3,2) lies at (96,224).
Vec2 TMXLayer::positionForOrthoAt(const Vec2& pos) const {
  return Vec2(pos.x * _mapTileSize.width, (_layerSize.height - pos.y - 1) * _mapTileSize.height);
}

// With a 10 x 10 layer of 64 x 32 tiles, cell (0,0) lies at (288,288) and (1,0) at (320,272): a
// step in x goes half a tile right and half a tile down.
Vec2 TMXLayer::positionForIsoAt(const Vec2& pos) const {
  return Vec2(_mapTileSize.width / 2 * (_layerSize.width + pos.x - pos.y - 1),
              _mapTileSize.height / 2 * ((_layerSize.height * 2 - pos.x - pos.y) - 2));
}

// Columns are three quarters of a tile width apart, and odd columns sit half a tile lower.
Vec2 TMXLayer::positionForHexAt(const Vec2& pos) const {
  const float diffY = (static_cast<int>(pos.x) % 2 == 1) ? -_mapTileSize.height / 2 : 0;
  return Vec2(pos.x * _mapTileSize.width * 3 / 4,
              (_layerSize.height - pos.y - 1) * _mapTileSize.height + diffY);
}

// Rows are half a tile height apart and odd rows shift right by half a width: with 10 rows of 64 x
// 32 tiles, (1,1) lies at (96,128).
Vec2 TMXLayer::positionForStaggeredAt(const Vec2& pos) const {
  const float diffX = (static_cast<int>(pos.y) % 2 == 1) ? _mapTileSize.width / 2 : 0;
  return Vec2(pos.x * _mapTileSize.width + diffX,
              (_layerSize.height - pos.y - 1) * _mapTileSize.height / 2);
}

// Automatic depth rises towards the bottom of the map, so lower rows come in front: with 10
// orthogonal rows, row 0 gets -10 and row 9 gets -1. A 10 x 10 isometric layer runs from -20 to
// -2.
int TMXLayer::getVertexZForPos(const Vec2& pos) const {
  if (!_useAutomaticVertexZ) return _vertexZvalue;
  switch (_layerOrientation) {
    case TMXOrientationIso: {
      const int maxVal = static_cast<int>(_layerSize.width + _layerSize.height);
      return static_cast<int>(-(maxVal - (pos.x + pos.y)));
    }
    case TMXOrientationOrtho:
    case TMXOrientationStaggered:
      return static_cast<int>(-(_layerSize.height - pos.y));
    default:
      return 0;
  }
}

Value TMXLayer::getProperty(const std::string& propertyName) const {
  auto it = _properties.find(propertyName);
  return it == _properties.end() ? Value() : it->second;
}

// The size printed is that of one map tile, not of the layer.
std::string TMXLayer::getDescription() const {
  char text[96];
  snprintf(text, sizeof(text), "<TMXLayer | tag = %d, size = %d,%d>", getTag(),
           static_cast<int>(_mapTileSize.width), static_cast<int>(_mapTileSize.height));
  return text;
}

}  // namespace ge
