#pragma once
#include <sys/types.h>
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/renderer/QuadCommand.h"

namespace ge {

class TextureAtlas;

/// Base of nodes that draw quads cut from one texture laid out as a grid of equal items:
/// owns (retains) a texture atlas whose first quads it draws with one QuadCommand. A
/// subclass fills the quads in updateAtlasValues. Main thread only.
class AtlasNode : public Node, public TextureProtocol {
 public:
  /// Autoreleased; null when the file gives no texture, an item size is not positive or
  /// the atlas cannot be made.
  static AtlasNode* create(const std::string& filename, int tileWidth, int tileHeight,
                           int itemsToRender);
  ~AtlasNode() override;

  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void setOpacity(uint8_t opacity) override;
  const Color3B& getColor() const override;
  void setColor(const Color3B& color) override;
  void setOpacityModifyRGB(bool isOpacityModifyRGB) override;
  bool isOpacityModifyRGB() const override { return isOpacityModifyRGB_; }

  virtual void updateAtlasValues() {}
  Texture2D* getTexture() const override;
  void setTexture(Texture2D* texture) override;
  void setBlendFunc(const BlendFunc& blendFunc) override { blendFunc_ = blendFunc; }
  const BlendFunc& getBlendFunc() const override { return blendFunc_; }

  bool initWithTileFile(const std::string& tile, int tileWidth, int tileHeight, int itemsToRender);
  bool initWithTexture(Texture2D* texture, int tileWidth, int tileHeight, int itemsToRender);

  void setTextureAtlas(TextureAtlas* textureAtlas);
  TextureAtlas* getTextureAtlas() const { return textureAtlas_; }
  ssize_t getQuadsToDraw() const { return quadsToDraw_; }
  void setQuadsToDraw(ssize_t quadsToDraw) { quadsToDraw_ = quadsToDraw; }
  void setIgnoreContentScaleFactor(bool ignore) { ignoreContentScaleFactor_ = ignore; }
  int getItemsPerRow() const { return itemsPerRow_; }
  int getItemsPerColumn() const { return itemsPerColumn_; }
  void calculateMaxItems();

 protected:
  AtlasNode() = default;
  void updateBlendFunc();
  void updateOpacityModifyRGB();

  int itemsPerRow_ = 0;
  int itemsPerColumn_ = 0;
  int itemWidth_ = 0;
  int itemHeight_ = 0;
  Color3B colorUnmodified_{0, 0, 0};
  TextureAtlas* textureAtlas_ = nullptr;
  bool isOpacityModifyRGB_ = false;
  BlendFunc blendFunc_ = kBlendAlphaPremultiplied;
  ssize_t quadsToDraw_ = 0;
  bool ignoreContentScaleFactor_ = false;
  QuadCommand quadCommand_;
};

}  // namespace ge
