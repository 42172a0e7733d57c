#pragma once
#include <sys/types.h>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/renderer/BatchCommand.h"

namespace ge {

class Sprite;
class TextureAtlas;

/// Draws many sprites of one texture with one BatchCommand from a texture atlas it owns.
/// Its children (and their children, to any depth) must be sprites; they keep their quads
/// in the atlas at their atlas index, in drawing order. Main thread only.
class SpriteBatchNode : public Node, public TextureProtocol {
 public:
  static constexpr ssize_t kDefaultCapacity = 29;

  /// Autoreleased; null when the texture is null or the atlas cannot be made.
  static SpriteBatchNode* createWithTexture(Texture2D* texture,
                                            ssize_t capacity = kDefaultCapacity);
  /// Null when the file gives no texture.
  static SpriteBatchNode* create(const std::string& fileImage,
                                 ssize_t capacity = kDefaultCapacity);

  ~SpriteBatchNode() override;

  std::string getDescription() const override;
  using Node::addChild;
  /// Only sprites are accepted; anything else is refused (logged).
  void addChild(Node* child, int zOrder, int tag) override;
  void addChild(Node* child, int zOrder, const std::string& name) override;
  void removeChild(Node* child, bool cleanup) override;
  void removeAllChildrenWithCleanup(bool cleanup) override;
  void reorderChild(Node* child, int zOrder) override;
  void sortAllChildren() override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  using Node::visit;
  bool init() override;

  Texture2D* getTexture() const override;
  void setTexture(Texture2D* texture) override;
  void setBlendFunc(const BlendFunc& blendFunc) override { blendFunc_ = blendFunc; }
  const BlendFunc& getBlendFunc() const override { return blendFunc_; }

  /// @return false for a null texture or when the atlas cannot be made.
  bool initWithTexture(Texture2D* tex, ssize_t capacity = kDefaultCapacity);
  bool initWithFile(const std::string& fileImage, ssize_t capacity = kDefaultCapacity);

  TextureAtlas* getTextureAtlas() const { return textureAtlas_; }
  const std::vector<Sprite*>& getDescendants() const { return descendants_; }

  void appendChild(Sprite* sprite);
  void removeSpriteFromAtlas(Sprite* sprite);
  void removeChildAtIndex(ssize_t index, bool doCleanup);
  void reorderBatch(bool reorder) { reorderChildDirty_ = reorder; }
  /// Grows the atlas by a third. @return false when it could not grow.
  bool increaseAtlasCapacity();
  void insertQuadFromSprite(Sprite* sprite, ssize_t index);
  void updateQuadFromSprite(Sprite* sprite, ssize_t index);
  SpriteBatchNode* addSpriteWithoutQuad(Sprite* child, int z, int aTag);
  /// Gives parent's subtree atlas indices from index on in drawing order (parent itself
  /// none when it is this batch node). @return the index after the last one given.
  ssize_t rebuildIndexInOrder(Node* parent, ssize_t index);
  ssize_t highestAtlasIndexInChild(Sprite* sprite);
  ssize_t lowestAtlasIndexInChild(Sprite* sprite);
  ssize_t atlasIndexForChild(Sprite* sprite, int z);

 protected:
  SpriteBatchNode() = default;
  void updateBlendFunc();
  void updateAtlasIndex(Sprite* sprite, ssize_t* curIndex);
  void swap(ssize_t oldIndex, ssize_t newIndex);
  /// Grows the atlas until index fits and one more quad fits; false when it cannot grow.
  bool growFor(ssize_t index);

  TextureAtlas* textureAtlas_ = nullptr;
  BlendFunc blendFunc_ = kBlendAlphaPremultiplied;
  BatchCommand batchCommand_;
  std::vector<Sprite*> descendants_;
};

}  // namespace ge
