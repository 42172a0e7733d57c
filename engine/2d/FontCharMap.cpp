#include "engine/2d/FontCharMap.h"

#include "engine/2d/FontAtlas.h"
#include "engine/base/Value.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

namespace {
// The director's cache when it is linked, else the process-wide one.
TextureCache* textureCache() {
  TextureCache* cache = linkedTextureCache();
  return cache != nullptr ? cache : TextureCache::getInstance();
}
}  // namespace

FontCharMap* FontCharMap::create(const std::string& plistFile) {
  FileUtils* files = FileUtils::getInstance();
  const std::string pathStr = files->fullPathForFilename(plistFile);
  const std::string relPath = pathStr.substr(0, pathStr.find_last_of('/') + 1);
  ValueMap dict = files->getValueMapFromFile(plistFile);
  // A key the list lacks reads as 0 or the empty text.
  auto get = [&dict](const char* key) {
    auto it = dict.find(key);
    return it == dict.end() ? Value() : it->second;
  };
  return create(relPath + get("textureFilename").asString(), get("itemWidth").asInt(),
                get("itemHeight").asInt(), get("firstChar").asInt());
}

FontCharMap* FontCharMap::create(const std::string& charMapFile, int itemWidth, int itemHeight,
                                 int startCharMap) {
  TextureCache* cache = textureCache();
  Texture2D* texture = cache != nullptr ? cache->addImage(charMapFile) : nullptr;
  if (texture == nullptr) return nullptr;
  return create(texture, itemWidth, itemHeight, startCharMap);
}

FontCharMap* FontCharMap::create(Texture2D* texture, int itemWidth, int itemHeight,
                                 int startCharMap) {
  auto* font = new FontCharMap(texture, itemWidth, itemHeight, startCharMap);
  font->autorelease();
  return font;
}

FontAtlas* FontCharMap::createFontAtlas() {
  // Cells of no size (also a key missing from the property list) would divide by zero
  // below and convert the infinite cell count to int. Negative sizes give no cells.
  if (texture_ == nullptr || itemWidth_ == 0 || itemHeight_ == 0) return nullptr;
  auto* atlas = new FontAtlas(*this);
  atlas->setLineHeight(static_cast<float>(itemHeight_));
  const Size pixels = texture_->getContentSizeInPixels();
  const int itemsPerRow = static_cast<int>(pixels.width / itemWidth_);
  const int itemsPerColumn = static_cast<int>(pixels.height / itemHeight_);
  const float csf = linkedContentScaleFactor();
  FontLetterDefinition def;
  def.width = itemWidth_ / csf;
  def.height = itemHeight_ / csf;
  def.validDefinition = true;
  def.xAdvance = itemWidth_;
  int charId = mapStartChar_;
  for (int row = 0; row < itemsPerColumn; ++row) {
    for (int col = 0; col < itemsPerRow; ++col) {
      def.U = col * itemWidth_ / csf;
      def.V = row * itemHeight_ / csf;
      atlas->addLetterDefinition(static_cast<char16_t>(charId), def);
      ++charId;
    }
  }
  atlas->addTexture(texture_, 0);
  return atlas;
}

}  // namespace ge
