/*
 * Turns a texture and an item size into a grid count, a blend function and a quad command over the
 * atlas's leading quads. Initialisation installs the atlas first, because the blend function, the
 * opacity mode and the grid are all read from its texture. Colour has two copies: colorUnmodified_
 * keeps it as set, while the base node holds it scaled by opacity as long as isOpacityModifyRGB_
 * is on.
 */
#include "engine/2d/AtlasNode.h"

#include "engine/base/Log.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

AtlasNode* AtlasNode::create(const std::string& filename, int tileWidth, int tileHeight,
                             int itemsToRender) {
  auto* node = new AtlasNode();
  if (!node->initWithTileFile(filename, tileWidth, tileHeight, itemsToRender)) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

AtlasNode::~AtlasNode() {
  if (textureAtlas_) textureAtlas_->release();
}

bool AtlasNode::initWithTileFile(const std::string& tile, int tileWidth, int tileHeight,
                                 int itemsToRender) {
  TextureCache* cache = TextureCache::getInstance();
  Texture2D* texture = cache ? cache->addImage(tile) : nullptr;
  return initWithTexture(texture, tileWidth, tileHeight, itemsToRender);
}

bool AtlasNode::initWithTexture(Texture2D* texture, int tileWidth, int tileHeight,
                                int itemsToRender) {
  // The item grid divides by the item size: a zero size has no grid.
  if (!texture || tileWidth <= 0 || tileHeight <= 0) {
    log("AtlasNode: needs a texture and a positive item size");
    return false;
  }
  itemWidth_ = tileWidth;
  itemHeight_ = tileHeight;
  colorUnmodified_ = Color3B(255, 255, 255);
  isOpacityModifyRGB_ = true;
  blendFunc_ = kBlendAlphaPremultiplied;
  TextureAtlas* atlas = TextureAtlas::createWithTexture(texture, itemsToRender);
  if (!atlas) return false;
  // The atlas must be in place first: the calls below reach the texture through it, and
  // calculateMaxItems also needs the item sizes set above.
  setTextureAtlas(atlas);
  updateBlendFunc();
  updateOpacityModifyRGB();
  calculateMaxItems();
  quadsToDraw_ = itemsToRender;
  setGLProgramState(GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor_noMVP"));
  return true;
}

void AtlasNode::calculateMaxItems() {
  Texture2D* texture = getTexture();
  if (!texture || itemWidth_ <= 0 || itemHeight_ <= 0) return;
  const Size s = ignoreContentScaleFactor_ ? texture->getContentSizeInPixels()
                                           : texture->getContentSize();
  // Partial items at the edge are dropped: a width of 100 with items 32 wide gives 3 per row.
  itemsPerColumn_ = static_cast<int>(s.height / static_cast<float>(itemHeight_));
  itemsPerRow_ = static_cast<int>(s.width / static_cast<float>(itemWidth_));
}

void AtlasNode::setTextureAtlas(TextureAtlas* textureAtlas) {
  // Retaining before releasing keeps the atlas alive when the same one is passed again.
  if (textureAtlas) textureAtlas->retain();
  if (textureAtlas_) textureAtlas_->release();
  textureAtlas_ = textureAtlas;
}

Texture2D* AtlasNode::getTexture() const {
  return textureAtlas_ ? textureAtlas_->getTexture() : nullptr;
}

void AtlasNode::setTexture(Texture2D* texture) {
  if (!textureAtlas_) return;
  textureAtlas_->setTexture(texture);
  // A blend function set earlier through setBlendFunc is replaced here by the one that suits the
  // new texture's alpha.
  updateBlendFunc();
  updateOpacityModifyRGB();
}

void AtlasNode::updateBlendFunc() {
  Texture2D* texture = getTexture();
  if (texture && texture->hasPremultipliedAlpha()) {
    blendFunc_ = kBlendAlphaPremultiplied;
    setOpacityModifyRGB(true);
  } else {
    blendFunc_ = kBlendAlphaNonPremultiplied;
    setOpacityModifyRGB(false);
  }
}

void AtlasNode::updateOpacityModifyRGB() {
  Texture2D* texture = getTexture();
  isOpacityModifyRGB_ = texture && texture->hasPremultipliedAlpha();
}

const Color3B& AtlasNode::getColor() const {
  // In this mode the base node holds the scaled colour, so the colour as set has to come from the
  // separate copy.
  return isOpacityModifyRGB_ ? colorUnmodified_ : Node::getColor();
}

void AtlasNode::setColor(const Color3B& color) {
  colorUnmodified_ = color;
  Color3B tmp = color;
  if (isOpacityModifyRGB_) {
    // Multiplies in int before dividing, so a component of 200 at opacity 128 becomes 200 * 128 /
    // 255 = 100.
    const int opacity = displayedOpacity_;
    tmp.r = static_cast<uint8_t>(tmp.r * opacity / 255);
    tmp.g = static_cast<uint8_t>(tmp.g * opacity / 255);
    tmp.b = static_cast<uint8_t>(tmp.b * opacity / 255);
  }
  Node::setColor(tmp);
}

void AtlasNode::setOpacity(uint8_t opacity) {
  Node::setOpacity(opacity);
  // Scaling starts again from the unscaled colour, so repeated opacity changes do not pile up
  // rounding losses.
  if (isOpacityModifyRGB_) setColor(colorUnmodified_);
}

void AtlasNode::setOpacityModifyRGB(bool value) {
  // Read under the old mode and set again under the new one, so the base node's copy is scaled or
  // unscaled to match.
  const Color3B oldColor = getColor();
  isOpacityModifyRGB_ = value;
  setColor(oldColor);
}

void AtlasNode::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  if (!renderer || !textureAtlas_ || !textureAtlas_->getTexture()) return;
  // The command is a member because the renderer is handed its address, which must stay valid
  // after this call returns.
  quadCommand_.init(globalZOrder_, textureAtlas_->getTexture()->getName(), glProgramState_,
                    blendFunc_, textureAtlas_->getQuads(), quadsToDraw_, transform, flags);
  renderer->addCommand(&quadCommand_);
}

}  // namespace ge
