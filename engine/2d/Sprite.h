#pragma once
#include <sys/types.h>
#include <string>

#include "engine/2d/ClippingProtocol.h"
#include "engine/2d/Node.h"
#include "engine/2d/PolygonInfo.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/renderer/TrianglesCommand.h"

namespace ge {

class SpriteBatchNode;
class SpriteFrame;
class TextureAtlas;

/// A node that shows a rectangle of a texture (or a sprite frame) as a quad, or a mesh
/// that follows an image's outline. Standalone it queues one TrianglesCommand per frame;
/// inside a SpriteBatchNode it keeps its quad, in batch-node space, in the batch node's
/// atlas and the batch node draws it. Retains its texture and sprite frame. Main thread only.
class Sprite : public Node, public TextureProtocol, public ClippingProtocol {
 public:
  static constexpr const char* kWhiteTextureKey = "/ge_2x2_white_image";

  /// Each returns an autoreleased sprite, or null when its initialiser fails.
  static Sprite* create();
  static Sprite* create(const std::string& filename);
  static Sprite* create(const std::string& filename, const Rect& rect);
  static Sprite* create(const PolygonInfo& info);
  static Sprite* createWithTexture(Texture2D* texture);
  static Sprite* createWithTexture(Texture2D* texture, const Rect& rect, bool rotated = false);
  /// Null for a null frame.
  static Sprite* createWithSpriteFrame(SpriteFrame* spriteFrame);
  /// Null when the sprite frame cache does not know the name.
  static Sprite* createWithSpriteFrameName(const std::string& spriteFrameName);

  ~Sprite() override;

  // Node.
  std::string getDescription() const override;
  void setScaleX(float scaleX) override;
  void setScaleY(float scaleY) override;
  void setScale(float scale) override;
  void setScale(float scaleX, float scaleY) override;
  void setPosition(const Vec2& position) override;
  void setPosition(float x, float y) override;
  void setPositionZ(float positionZ) override;
  void setSkewX(float sx) override;
  void setSkewY(float sy) override;
  void setAnchorPoint(const Vec2& anchor) override;
  void setVisible(bool visible) override;
  void setRotation(float rotation) override;
  void setRotationSkewX(float rotationX) override;
  void setRotationSkewY(float rotationY) override;
  void setIgnoreAnchorPointForPosition(bool value) override;
  using Node::addChild;
  void addChild(Node* child, int zOrder, int tag) override;
  void addChild(Node* child, int zOrder, const std::string& name) override;
  void removeChild(Node* child, bool cleanup) override;
  void removeAllChildrenWithCleanup(bool cleanup) override;
  void reorderChild(Node* child, int zOrder) override;
  void sortAllChildren() override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void updateTransform() override;
  void setOpacityModifyRGB(bool modify) override;
  bool isOpacityModifyRGB() const override { return opacityModifyRGB_; }
  bool init() override;
  void updateColor() override;

  virtual SpriteBatchNode* getBatchNode() const { return batchNode_; }
  virtual void setBatchNode(SpriteBatchNode* batchNode);
  /// The texture cache's texture of the file, shown whole.
  virtual void setTexture(const std::string& filename);
  /// Null shows the shared white 2 x 2 texture. Ignored in batch mode.
  void setTexture(Texture2D* texture) override;
  Texture2D* getTexture() const override { return texture_; }
  /// rect in points; the untrimmed size becomes the content size.
  virtual void setTextureRect(const Rect& rect);
  virtual void setTextureRect(const Rect& rect, bool rotated, const Size& untrimmedSize);
  virtual void setVertexRect(const Rect& rect) { rect_ = rect; }
  /// The name must be known to the sprite frame cache (else nothing changes).
  virtual void setSpriteFrame(const std::string& spriteFrameName);
  /// A null frame changes nothing.
  virtual void setSpriteFrame(SpriteFrame* newFrame);
  virtual void setDisplayFrame(SpriteFrame* newFrame) { setSpriteFrame(newFrame); }
  virtual bool isFrameDisplayed(SpriteFrame* frame) const;
  /// The frame last set, else a new autoreleased frame of what is shown (not stored).
  virtual SpriteFrame* getSpriteFrame() const;
  virtual SpriteFrame* getDisplayFrame() const { return getSpriteFrame(); }
  virtual SpriteFrame* displayFrame() const { return getSpriteFrame(); }
  /// Nothing when the animation cache holds no such animation or the index is outside it.
  virtual void setDisplayFrameWithAnimationName(const std::string& animationName,
                                                ssize_t frameIndex);
  virtual bool isDirty() const { return dirty_; }
  virtual void setDirty(bool dirty) { dirty_ = dirty; }
  /// Sets the content size; with a texture and a positive width also scales the sprite so
  /// that its whole texture is drawn at that size.
  virtual void fitToSize(const Size& size);
  void setBlendFunc(const BlendFunc& blendFunc) override { blendFunc_ = blendFunc; }
  const BlendFunc& getBlendFunc() const override { return blendFunc_; }
  virtual bool initWithPolygon(const PolygonInfo& info);
  virtual bool initWithTexture(Texture2D* texture);
  virtual bool initWithTexture(Texture2D* texture, const Rect& rect);
  virtual bool initWithTexture(Texture2D* texture, const Rect& rect, bool rotated);
  virtual bool initWithSpriteFrame(SpriteFrame* spriteFrame);
  virtual bool initWithSpriteFrameName(const std::string& spriteFrameName);
  virtual bool initWithFile(const std::string& filename);
  virtual bool initWithFile(const std::string& filename, const Rect& rect);
  virtual void setTextureCoords(const Rect& rect);
  virtual void updateBlendFunc();
  virtual void setReorderChildDirtyRecursively();
  virtual void setDirtyRecursively(bool value);

  const Rect& getTextureRect() const { return rect_; }
  bool isTextureRectRotated() const { return rectRotated_; }
  const Vec2& getOffsetPosition() const { return offsetPosition_; }
  const V3F_C4B_T2F_Quad& getQuad() const { return quad_; }
  PolygonInfo getPolygonInfo() const { return polyInfo_; }
  void setPolygonInfo(const PolygonInfo& info);
  void setFlippedX(bool flippedX);
  bool isFlippedX() const { return flippedX_; }
  void setFlippedY(bool flippedY);
  bool isFlippedY() const { return flippedY_; }
  void setAtlasIndex(ssize_t index) { atlasIndex_ = index; }
  ssize_t getAtlasIndex() const { return atlasIndex_; }
  void setTextureAtlas(TextureAtlas* atlas) { textureAtlas_ = atlas; }
  TextureAtlas* getTextureAtlas() const { return textureAtlas_; }
  /// Snap the drawn translation to whole units (crisp system-font text).
  void setPixelSnap(bool snap) { pixelSnap_ = snap; }
  bool isPixelSnap() const { return pixelSnap_; }
  /// Shows (on) or hides the edges of the drawn mesh's triangles in green, drawn by a
  /// DrawNode child named "debugDraw" (made on first use). Refused in batch mode.
  void debugDraw(bool on);
  /// The command queued by the last draw (tests and the benchmark read it).
  const TrianglesCommand& getTrianglesCommand() const { return trianglesCommand_; }

 protected:
  Sprite();
  /// Writes the node-space positions of the quad from the offset and rectangle.
  void setQuadPositionsInNodeSpace();
  void markDirtyAfterGeometryChange();
  void flipPolygon(bool alongX);

  TextureAtlas* textureAtlas_ = nullptr;
  ssize_t atlasIndex_ = -1;
  SpriteBatchNode* batchNode_ = nullptr;
  bool dirty_ = false;
  bool recursiveDirty_ = false;
  bool shouldBeHidden_ = false;
  Mat4 transformToBatch_;
  BlendFunc blendFunc_ = kBlendAlphaPremultiplied;
  Texture2D* texture_ = nullptr;
  SpriteFrame* spriteFrame_ = nullptr;
  TrianglesCommand trianglesCommand_;
  Rect rect_;
  bool rectRotated_ = false;
  Vec2 offsetPosition_;
  Vec2 unflippedOffsetPositionFromCenter_;
  V3F_C4B_T2F_Quad quad_{};
  PolygonInfo polyInfo_;
  bool opacityModifyRGB_ = false;
  bool flippedX_ = false;
  bool flippedY_ = false;
  bool insideBounds_ = true;
  bool pixelSnap_ = false;
};

}  // namespace ge
