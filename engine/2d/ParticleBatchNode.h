#pragma once
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/renderer/BatchCommand.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class ParticleSystem;
class TextureAtlas;
class Texture2D;

/// Draws the quads of several particle systems sharing one texture with one batch command.
/// Children must be particle systems (others are refused); child k's quads are the range
/// starting at the sum of the capacities of the children before it. Main thread only.
class ParticleBatchNode : public Node, public TextureProtocol {
 public:
  static ParticleBatchNode* createWithTexture(Texture2D* tex, int capacity = 500);
  static ParticleBatchNode* create(const std::string& fileImage, int capacity = 500);
  ~ParticleBatchNode() override;

  using Node::addChild;
  void addChild(Node* child, int zOrder, int tag) override;
  void addChild(Node* child, int zOrder, const std::string& name) override;
  void removeChild(Node* child, bool cleanup) override;
  void removeAllChildrenWithCleanup(bool doCleanup) override;
  void reorderChild(Node* child, int zOrder) override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  using Node::visit;

  Texture2D* getTexture() const override;
  void setTexture(Texture2D* texture) override;
  /// A texture without premultiplied alpha blends with {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}.
  void updateBlendFunc();
  void setBlendFunc(const BlendFunc& blendFunc) override { _blendFunc = blendFunc; }
  const BlendFunc& getBlendFunc() const override { return _blendFunc; }

  bool initWithTexture(Texture2D* tex, int capacity);
  bool initWithFile(const std::string& fileImage, int capacity);
  void removeChildAtIndex(int index, bool doCleanup);
  /// Collapses one atlas quad so that it covers no pixels.
  void disableParticle(int particleIndex);
  TextureAtlas* getTextureAtlas() const { return _textureAtlas; }
  /// Resizes the atlas to that many quads.
  void increaseAtlasCapacityTo(ssize_t quantity);
  /// Makes a child's range of quads `count` long (negative counts as 0), before the child
  /// stores that capacity: the atlas grows when needed and the later children's ranges move
  /// with it; a new quad is empty. False when the atlas cannot grow: the child then keeps
  /// its capacity. True for a system that is not a child.
  bool resizeChildRange(ParticleSystem* child, int count);

 protected:
  ParticleBatchNode() = default;

 private:
  void addChildByTagOrName(ParticleSystem* child, int z, int tag, const std::string& name,
                           bool setTag);
  void insertChild(ParticleSystem* system, int index);
  void updateAllAtlasIndexes();

  TextureAtlas* _textureAtlas = nullptr;
  BlendFunc _blendFunc = {1u, 0x0303u};
  BatchCommand _batchCommand;
};

}  // namespace ge
