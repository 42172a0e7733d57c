/*
 * Turns each byte of a string into one textured quad in the inherited texture atlas. The `create`
 * functions build a node, run an `initWithString` overload and let `finish` settle ownership. The
 * overloads chain from property list to image path to texture, and the last one ends in
 * `setString`. `setString` makes room in the atlas, stores the text and has `updateAtlasValues`
 * rewrite the quads, while `updateColor` changes only their colours.
 */
#include "engine/2d/LabelAtlas.h"

#include <algorithm>

#include "engine/base/StringUtils.h"
#include "engine/base/Value.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

namespace {
// The creation reference is dropped on failure, so the half-built node does not leak. On success
// it passes to the autorelease pool, so a caller that keeps the node must retain it.
LabelAtlas* finish(LabelAtlas* node, bool ok) {
  if (!ok) {
    node->release();
    return nullptr;
  }
  node->autorelease();
  return node;
}
}  // namespace

LabelAtlas* LabelAtlas::create() { return finish(new LabelAtlas(), true); }

LabelAtlas* LabelAtlas::create(const std::string& string, const std::string& charMapFile,
                               int itemWidth, int itemHeight, int startCharMap) {
  auto* node = new LabelAtlas();
  return finish(node, node->initWithString(string, charMapFile, itemWidth, itemHeight, startCharMap));
}

LabelAtlas* LabelAtlas::create(const std::string& string, const std::string& fntFile) {
  auto* node = new LabelAtlas();
  return finish(node, node->initWithString(string, fntFile));
}

bool LabelAtlas::initWithString(const std::string& string, const std::string& charMapFile,
                                int itemWidth, int itemHeight, int startCharMap) {
  // The shared cache is only a fallback for when no cache is linked. With neither, the texture
  // stays null and the init fails.
  TextureCache* cache = linkedTextureCache();
  if (cache == nullptr) cache = TextureCache::getInstance();
  Texture2D* texture = cache != nullptr ? cache->addImage(charMapFile) : nullptr;
  if (texture == nullptr) return false;
  return initWithString(string, texture, itemWidth, itemHeight, startCharMap);
}

bool LabelAtlas::initWithString(const std::string& string, Texture2D* texture, int itemWidth,
                                int itemHeight, int startCharMap) {
  if (!initWithTexture(texture, itemWidth, itemHeight, static_cast<int>(string.size())))
    return false;
  // Must be set before `setString`, which already picks cells relative to it. The cast keeps the
  // low 8 bits.
  mapStartChar_ = static_cast<unsigned char>(startCharMap);
  setString(string);
  return true;
}

bool LabelAtlas::initWithString(const std::string& string, const std::string& fntFile) {
  FileUtils* files = FileUtils::getInstance();
  const std::string path = files->fullPathForFilename(fntFile);
  // Keeps the trailing slash. Without a slash, `npos + 1` wraps to 0 and the folder is empty.
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  ValueMap dict = files->getValueMapFromFile(fntFile);
  // A key the list lacks reads as 0 or the empty text.
  auto get = [&dict](const char* key) {
    auto it = dict.find(key);
    return it == dict.end() ? Value() : it->second;
  };
  // The list gives cell sizes in pixels, and the node keeps them in points: 32 at factor 2 becomes
  // 16. Fractions are dropped.
  const float csf = linkedContentScaleFactor();
  // The result is passed on: a node without atlas would draw nothing and report success.
  return initWithString(string, folder + get("textureFilename").asString(),
                        static_cast<int>(get("itemWidth").asInt() / csf),
                        static_cast<int>(get("itemHeight").asInt() / csf),
                        get("firstChar").asInt());
}

void LabelAtlas::updateAtlasValues() {
  if (itemsPerRow_ == 0 || textureAtlas_ == nullptr) return;
  const ssize_t n = static_cast<ssize_t>(string_.size());
  Texture2D* texture = textureAtlas_->getTexture();
  const float textureWide = static_cast<float>(texture->getPixelsWide());
  const float textureHigh = static_cast<float>(texture->getPixelsHigh());
  const float csf = ignoreContentScaleFactor_ ? 1.0f : linkedContentScaleFactor();
  const float itemWidthInPixels = itemWidth_ * csf;
  const float itemHeightInPixels = itemHeight_ * csf;
  V3F_C4B_T2F_Quad* quads = textureAtlas_->getQuads();
  const Color4B color(displayedColor_.r, displayedColor_.g, displayedColor_.b, displayedOpacity_);
  for (ssize_t i = 0; i < n && i < textureAtlas_->getCapacity(); ++i) {
    // The subtraction wraps within 8 bits, so a byte below the start character picks a high cell
    // instead of a negative one. With start 48, '5' (53) gives 5, which at 4 cells per row is
    // column 1, row 1.
    const auto a = static_cast<unsigned char>(static_cast<unsigned char>(string_[i]) - mapStartChar_);
    const float column = static_cast<float>(a % itemsPerRow_);
    const float row = static_cast<float>(a / itemsPerRow_);
    // Edges are moved half a texel inwards so that linear filtering does not pick up the
    // neighbouring cell. A 16-pixel cell in column 2 of a 128-pixel texture runs from 32.5/128 to
    // 47.5/128.
    const float left = (2 * column * itemWidthInPixels + 1) / (2 * textureWide);
    const float right = left + (itemWidthInPixels * 2 - 2) / (2 * textureWide);
    const float top = (2 * row * itemHeightInPixels + 1) / (2 * textureHigh);
    const float bottom = top + (itemHeightInPixels * 2 - 2) / (2 * textureHigh);
    V3F_C4B_T2F_Quad& q = quads[i];
    q.tl.texCoords = Tex2F{left, top};
    q.tr.texCoords = Tex2F{right, top};
    q.bl.texCoords = Tex2F{left, bottom};
    q.br.texCoords = Tex2F{right, bottom};
    // Vertices use the cell size in points, while the texture coordinates above use pixels.
    const float x0 = static_cast<float>(i * itemWidth_), x1 = static_cast<float>((i + 1) * itemWidth_);
    q.bl.vertices = Vec3(x0, 0, 0);
    q.br.vertices = Vec3(x1, 0, 0);
    q.tl.vertices = Vec3(x0, static_cast<float>(itemHeight_), 0);
    q.tr.vertices = Vec3(x1, static_cast<float>(itemHeight_), 0);
    q.tl.colors = q.tr.colors = q.bl.colors = q.br.colors = color;
  }
  if (n > 0) {
    // The quads were written straight through the pointer, so the atlas has to be told they
    // changed. The total is only ever raised here: going from 8 bytes to 3 leaves it at 8, and
    // `setString` records the 3 in `quadsToDraw_`.
    textureAtlas_->setDirty(true);
    if (textureAtlas_->getTotalQuads() < n)
      textureAtlas_->increaseTotalQuadsWith(n - textureAtlas_->getTotalQuads());
  }
}

void LabelAtlas::updateColor() {
  if (textureAtlas_ == nullptr) return;
  Color4B color(displayedColor_.r, displayedColor_.g, displayedColor_.b, displayedOpacity_);
  // With premultiplied colours the channels are scaled by opacity as well: 200 at opacity 128
  // becomes 100. Alpha stays as it is.
  if (isOpacityModifyRGB_) {
    color.r = static_cast<uint8_t>(color.r * displayedOpacity_ / 255.0f);
    color.g = static_cast<uint8_t>(color.g * displayedOpacity_ / 255.0f);
    color.b = static_cast<uint8_t>(color.b * displayedOpacity_ / 255.0f);
  }
  V3F_C4B_T2F_Quad* quads = textureAtlas_->getQuads();
  // The total can exceed the text after a shorter string was set, so the smaller of the two bounds
  // the loop.
  const ssize_t n = std::min<ssize_t>(static_cast<ssize_t>(string_.size()),
                                      textureAtlas_->getTotalQuads());
  for (ssize_t i = 0; i < n; ++i) {
    quads[i].bl.colors = quads[i].br.colors = quads[i].tl.colors = quads[i].tr.colors = color;
    textureAtlas_->updateQuad(&quads[i], i);
  }
}

void LabelAtlas::setString(const std::string& label) {
  const ssize_t len = static_cast<ssize_t>(label.size());
  // The atlas grows only when the text exceeds both its used quads and its capacity. A failed
  // resize returns before anything is stored, so text, quads and content size still agree.
  if (textureAtlas_ != nullptr && len > textureAtlas_->getTotalQuads() &&
      len > textureAtlas_->getCapacity() && !textureAtlas_->resizeCapacity(len))
    return;  // no room: the old text stays
  // Stored first because `updateAtlasValues` reads the member, not the argument.
  string_ = label;
  updateAtlasValues();
  setContentSize(Size(static_cast<float>(len * itemWidth_), static_cast<float>(itemHeight_)));
  quadsToDraw_ = len;
}

std::string LabelAtlas::getDescription() const {
  return StringUtils::format("<LabelAtlas | Tag = %d, Label = '%s'>", getTag(), string_.c_str());
}

}  // namespace ge
