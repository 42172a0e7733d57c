/*
 * Turns a loaded .fnt configuration and its page image into a font, and that font into an atlas
 * whose letters are all defined up front. create checks that both configuration and image load;
 * createFontAtlas later asks the texture cache for the image again, because the font keeps only
 * the configuration. Kerning is read straight from the configuration's dictionary.
 */
#include "engine/2d/FontFNT.h"

#include "engine/2d/BMFontConfiguration.h"
#include "engine/2d/FontAtlas.h"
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

void purgeFNTConfigurations();

FontFNT* FontFNT::create(const std::string& fntFilePath, const Vec2& imageOffset) {
  BMFontConfiguration* config = FNTConfigLoadFile(fntFilePath);
  if (config == nullptr) return nullptr;
  TextureCache* cache = textureCache();
  if (cache == nullptr || cache->addImage(config->atlasName) == nullptr) return nullptr;
  auto* font = new FontFNT(config, imageOffset);
  font->autorelease();
  return font;
}

void FontFNT::purgeCachedData() { purgeFNTConfigurations(); }

FontFNT::FontFNT(BMFontConfiguration* theContfig, const Vec2& imageOffset)
    : configuration_(theContfig), imageOffset_(imageOffset / linkedContentScaleFactor()) {
  // The font's own reference keeps the configuration usable after the shared configurations are
  // purged; the destructor gives it back.
  configuration_->retain();
}

FontFNT::~FontFNT() { configuration_->release(); }

int FontFNT::getHorizontalKerningForChars(char16_t firstChar, char16_t secondChar) const {
  auto it = configuration_->kerningDictionary.find(kerningKey(firstChar, secondChar));
  return it == configuration_->kerningDictionary.end() ? 0 : it->second;
}

// Entry i holds the kerning between letters i-1 and i, so entry 0 stays 0: "AVA" gives {0, AV,
// VA}. The array comes from new[] and belongs to the caller; empty text gives null and a count of
// 0.
int* FontFNT::getHorizontalKerningForTextUTF16(const std::u16string& text,
                                               int& outNumLetters) const {
  outNumLetters = static_cast<int>(text.size());
  if (outNumLetters == 0) return nullptr;
  auto* sizes = new int[outNumLetters]();
  for (int i = 1; i < outNumLetters; ++i)
    sizes[i] = getHorizontalKerningForChars(text[i - 1], text[i]);
  return sizes;
}

FontAtlas* FontFNT::createFontAtlas() {
  // Without letters, a character set or a line height there is nothing to lay out, so no atlas is
  // made.
  if (configuration_->fontDefDictionary.empty() || configuration_->getCharacterSet() == nullptr ||
      configuration_->getCharacterSet()->empty() || configuration_->commonHeight == 0)
    return nullptr;
  TextureCache* cache = textureCache();
  Texture2D* texture = cache != nullptr ? cache->addImage(configuration_->atlasName) : nullptr;
  if (texture == nullptr) return nullptr;
  auto* atlas = new FontAtlas(*this);
  atlas->setLineHeight(static_cast<float>(configuration_->commonHeight));
  const float csf = linkedContentScaleFactor();
  for (const auto& item : configuration_->fontDefDictionary) {
    const BMFontDef& d = item.second;
    FontLetterDefinition def;
    // The rectangle is in image pixels and is divided by the content scale: x = 64 at scale 2
    // becomes 32, before the offset is added.
    def.U = d.rect.origin.x / csf + imageOffset_.x;
    def.V = d.rect.origin.y / csf + imageOffset_.y;
    def.width = d.rect.size.width / csf;
    def.height = d.rect.size.height / csf;
    def.offsetX = d.xOffset;
    def.offsetY = d.yOffset;
    def.textureID = 0;
    def.validDefinition = true;
    def.xAdvance = d.xAdvance;
    // Definitions are kept by code point; beyond U+10FFFF there are no characters.
    if (d.charID > 0x10FFFF) continue;
    atlas->addLetterDefinition(static_cast<char32_t>(d.charID), def);
  }
  // Slot 0 must match the textureID given to the letters above.
  atlas->addTexture(texture, 0);
  return atlas;
}

}  // namespace ge
