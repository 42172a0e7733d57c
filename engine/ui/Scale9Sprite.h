#pragma once
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"

namespace ge {

class Sprite;
class SpriteBatchNode;
class SpriteFrame;

namespace ui {

/// Shows one source image whole (slicing off) or cut into nine pieces (slicing on): the
/// corners keep their size, the edges stretch along one axis and the centre along both,
/// so a small frame fills any content size. Handles rotated and trimmed atlas frames and
/// nine-patch textures (the one-pixel marker border is cut away), and a grey state for
/// disabled controls. The pieces are sprites over the source texture that this node
/// owns, drives and visits itself (they have no parent). Main thread only.
class Scale9Sprite : public Node, public BlendProtocol {
 public:
  enum class State { NORMAL, GRAY };

  static Scale9Sprite* create();
  static Scale9Sprite* create(const std::string& file, const Rect& rect, const Rect& capInsets);
  static Scale9Sprite* create(const std::string& file, const Rect& rect);
  static Scale9Sprite* create(const Rect& capInsets, const std::string& file);
  static Scale9Sprite* create(const std::string& file);
  static Scale9Sprite* createWithSpriteFrame(SpriteFrame* spriteFrame, const Rect& capInsets);
  static Scale9Sprite* createWithSpriteFrame(SpriteFrame* spriteFrame);
  static Scale9Sprite* createWithSpriteFrameName(const std::string& name, const Rect& capInsets);
  static Scale9Sprite* createWithSpriteFrameName(const std::string& name);
  ~Scale9Sprite() override;

  // Node.
  void setGlobalZOrder(float globalZOrder) override;
  void setScaleX(float scaleX) override;
  float getScaleX() const override;
  void setScaleY(float scaleY) override;
  float getScaleY() const override;
  void setScale(float scale) override;
  float getScale() const override { return getScaleX(); }
  void setScale(float scaleX, float scaleY) override;
  void setAnchorPoint(const Vec2& anchorPoint) override;
  void setContentSize(const Size& size) override;
  void onEnter() override;
  void onEnterTransitionDidFinish() override;
  void onExit() override;
  void onExitTransitionDidStart() override;
  void cleanup() override;
  using Node::visit;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  void updateDisplayedOpacity(uint8_t parentOpacity) override;
  void updateDisplayedColor(const Color3B& parentColor) override;
  void addCameraMask(int flag, bool applyChildren = true) override;
  bool init() override;
  void disableCascadeOpacity() override;
  void disableCascadeColor() override;

  /// A file that does not load leaves an empty node and still answers true.
  virtual bool initWithFile(const std::string& file, const Rect& rect, const Rect& capInsets);
  virtual bool initWithFile(const std::string& file, const Rect& rect);
  virtual bool initWithFile(const Rect& capInsets, const std::string& file);
  virtual bool initWithFile(const std::string& file);
  virtual bool initWithSpriteFrame(SpriteFrame* spriteFrame, const Rect& capInsets);
  virtual bool initWithSpriteFrame(SpriteFrame* spriteFrame);
  /// False for a name missing from the sprite frame cache.
  virtual bool initWithSpriteFrameName(const std::string& name, const Rect& capInsets);
  virtual bool initWithSpriteFrameName(const std::string& name);
  /// A null sprite answers true and changes nothing.
  virtual bool init(Sprite* sprite, const Rect& rect, bool rotated, const Rect& capInsets);
  virtual bool init(Sprite* sprite, const Rect& rect, const Rect& capInsets);
  virtual bool init(Sprite* sprite, const Rect& rect, bool rotated, const Vec2& offset,
                    const Size& originalSize, const Rect& capInsets);
  virtual bool initWithBatchNode(SpriteBatchNode* batchNode, const Rect& rect, bool rotated,
                                 const Rect& capInsets);
  virtual bool initWithBatchNode(SpriteBatchNode* batchNode, const Rect& rect, const Rect& capInsets);
  void setBlendFunc(const BlendFunc& blendFunc) override;
  const BlendFunc& getBlendFunc() const override { return blendFunc_; }
  /// Installs a source image; the content size becomes its untrimmed size (less the
  /// nine-patch border). @return false when there is no usable source image (the old
  /// pieces are gone by then).
  virtual bool updateWithSprite(Sprite* sprite, const Rect& rect, bool rotated, const Rect& capInsets);
  virtual bool updateWithSprite(Sprite* sprite, const Rect& rect, bool rotated, const Vec2& offset,
                                const Size& originalSize, const Rect& capInsets);
  bool updateWithBatchNode(SpriteBatchNode* batchNode, const Rect& rect, bool rotated,
                           const Rect& capInsets);
  virtual void setSpriteFrame(SpriteFrame* spriteFrame, const Rect& capInsets = Rect::ZERO);
  virtual void setFlippedX(bool flippedX);
  virtual bool isFlippedX() const { return flippedX_; }
  virtual void setFlippedY(bool flippedY);
  virtual bool isFlippedY() const { return flippedY_; }
  virtual void sortAllProtectedChildren();

  /// Cap insets: (left width, top height, centre width, centre height) in the untrimmed
  /// image; the zero rectangle cuts it in thirds. Keeps the current content size.
  void setCapInsets(const Rect& capInsets);
  const Rect& getCapInsets() const { return capInsets_; }
  void setInsetLeft(float value);
  void setInsetTop(float value);
  void setInsetRight(float value);
  void setInsetBottom(float value);
  float getInsetLeft() const { return insetLeft_; }
  float getInsetTop() const { return insetTop_; }
  float getInsetRight() const { return insetRight_; }
  float getInsetBottom() const { return insetBottom_; }
  /// Sets the content size; the untrimmed size itself switches slicing off for good.
  void setPreferredSize(const Size& size);
  const Size& getPreferredSize() const { return preferredSize_; }
  const Size& getOriginalSize() const { return originalSize_; }
  void setScale9Enabled(bool enabled);
  bool isScale9Enabled() const { return scale9Enabled_; }
  Sprite* getSprite() const { return scale9Image_; }
  /// A new autoreleased sprite over the same image and insets; null on failure.
  Scale9Sprite* clone() const;
  void setState(State state);
  State getState() const { return brightState_; }
  /// The pieces that exist, in creation order (centre, top, bottom, left, right, then the
  /// corners); empty while slicing is off.
  const Vector<Node*>& getSlices() const { return protectedChildren_; }

 protected:
  Scale9Sprite();

  void updateCapInset();
  void updatePositions();
  void createSlicedSprites();
  void cleanupSlicedSprites();
  void adjustScale9ImagePosition();
  void applyBlendFunc();
  void updateBlendFunc(Texture2D* texture);
  void setInsetsFromCapInsets(const Rect& capInsets);

  bool spritesGenerated_ = false;
  Rect spriteRect_;
  bool spriteFrameRotated_ = false;
  Rect capInsetsInternal_;
  bool positionsAreDirty_ = true;
  Sprite* scale9Image_ = nullptr;
  Sprite* topLeftSprite_ = nullptr;
  Sprite* topSprite_ = nullptr;
  Sprite* topRightSprite_ = nullptr;
  Sprite* leftSprite_ = nullptr;
  Sprite* centerSprite_ = nullptr;
  Sprite* rightSprite_ = nullptr;
  Sprite* bottomLeftSprite_ = nullptr;
  Sprite* bottomSprite_ = nullptr;
  Sprite* bottomRightSprite_ = nullptr;
  bool scale9Enabled_ = true;
  BlendFunc blendFunc_ = kBlendAlphaNonPremultiplied;
  Size topLeftSize_;
  Size centerSize_;
  Size bottomRightSize_;
  Vec2 centerOffset_;
  Size originalSize_;
  Vec2 offset_;
  Size preferredSize_;
  Rect capInsets_;
  float insetLeft_ = 0, insetTop_ = 0, insetRight_ = 0, insetBottom_ = 0;
  Vector<Node*> protectedChildren_;
  bool reorderProtectedChildDirty_ = false;
  bool flippedX_ = false;
  bool flippedY_ = false;
  bool isPatch9_ = false;
  State brightState_ = State::NORMAL;
};

}  // namespace ui
}  // namespace ge
