/*
 * Keeps a textured quad or mesh in step with its texture rectangle, flips, colour and place in the
 * node tree. The initialisers lead to initWithTexture, which sets the texture first and the
 * rectangle second; setTextureRect then derives content size, texture coordinates and offset. A
 * standalone sprite holds node-space vertices, and draw queues them with the node's transform.
 * Under a batch node, geometry setters mark the sprite dirty and updateTransform later writes
 * batch-space vertices to the atlas. Parents must be updated before their children there, since a
 * child multiplies its parent's stored matrix.
 */
#include "engine/2d/Sprite.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/2d/Animation.h"
#include "engine/2d/AnimationCache.h"
#include "engine/2d/Camera.h"
#include "engine/2d/DrawNode.h"
#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/Log.h"
#include "engine/platform/Image.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

namespace {

// Scales origin and size alike: with a factor of 2, the rectangle (10, 5, 30, 20) in points
// becomes (20, 10, 60, 40) in pixels.
Rect scaled(const Rect& r, float f) {
  return Rect(r.origin.x * f, r.origin.y * f, r.size.width * f, r.size.height * f);
}

// Null when there is no texture cache or the cache returns no texture; callers must handle both
// the same way.
Texture2D* textureOfFile(const std::string& filename) {
  TextureCache* cache = TextureCache::getInstance();
  return cache ? cache->addImage(filename) : nullptr;
}

}  // namespace

Sprite* Sprite::create() {
  Sprite* s = new Sprite();
  if (!s->init()) {
    delete s;
    return nullptr;
  }
  s->autorelease();
  return s;
}

// Supplies the whole body of a factory, including its return. CALL is evaluated after s is
// declared and refers to it by that name. A failed sprite is deleted directly because it has not
// been autoreleased yet.
#define ZX_SPRITE_CREATE(CALL)            \
  Sprite* s = new Sprite();              \
  if (!(CALL)) {                          \
    delete s;                             \
    return nullptr;                       \
  }                                       \
  s->autorelease();                       \
  return s

Sprite* Sprite::create(const std::string& filename) { ZX_SPRITE_CREATE(s->initWithFile(filename)); }
Sprite* Sprite::create(const std::string& filename, const Rect& rect) {
  ZX_SPRITE_CREATE(s->initWithFile(filename, rect));
}
Sprite* Sprite::create(const PolygonInfo& info) { ZX_SPRITE_CREATE(s->initWithPolygon(info)); }
Sprite* Sprite::createWithTexture(Texture2D* texture) {
  ZX_SPRITE_CREATE(s->initWithTexture(texture));
}
Sprite* Sprite::createWithTexture(Texture2D* texture, const Rect& rect, bool rotated) {
  ZX_SPRITE_CREATE(s->initWithTexture(texture, rect, rotated));
}
Sprite* Sprite::createWithSpriteFrame(SpriteFrame* spriteFrame) {
  if (!spriteFrame) return nullptr;
  ZX_SPRITE_CREATE(s->initWithSpriteFrame(spriteFrame));
}
#undef ZX_SPRITE_CREATE

Sprite* Sprite::createWithSpriteFrameName(const std::string& spriteFrameName) {
  return createWithSpriteFrame(SpriteFrameCache::getInstance()->getSpriteFrameByName(spriteFrameName));
}

Sprite::Sprite() = default;

// Only the sprite frame and the texture are retained by the setters. The batch node and its atlas
// are borrowed pointers and must not be released here.
Sprite::~Sprite() {
  if (spriteFrame_) spriteFrame_->release();
  if (texture_) texture_->release();
}

// Null leads setTexture to the shared white texture, and the empty rectangle gives the quad no
// area until a rectangle or frame is set.
bool Sprite::init() { return initWithTexture(nullptr, Rect::ZERO); }

bool Sprite::initWithTexture(Texture2D* texture) {
  // Null is refused here because the rectangle comes from the texture's size. The overloads with a
  // rectangle accept null and show the white texture.
  if (!texture) return false;
  return initWithTexture(texture, Rect(Vec2::ZERO, texture->getContentSize()));
}

bool Sprite::initWithTexture(Texture2D* texture, const Rect& rect) {
  return initWithTexture(texture, rect, false);
}

bool Sprite::initWithTexture(Texture2D* texture, const Rect& rect, bool rotated) {
  bool result = false;
  if (Node::init()) {
    // Must be cleared before setTexture below, which leaves the texture alone while a batch node
    // is set.
    batchNode_ = nullptr;
    recursiveDirty_ = false;
    setDirty(false);
    opacityModifyRGB_ = true;
    blendFunc_ = kBlendAlphaPremultiplied;
    flippedX_ = flippedY_ = false;
    setAnchorPoint(Vec2(0.5f, 0.5f));
    offsetPosition_ = Vec2::ZERO;
    quad_ = V3F_C4B_T2F_Quad();
    const Color4B white(255, 255, 255, 255);
    quad_.bl.colors = quad_.br.colors = quad_.tl.colors = quad_.tr.colors = white;
    setGLProgramState(
        GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor_noMVP"));
    // The texture has to be in place before the rectangle, because setTextureCoords divides by its
    // pixel size and returns early without one. A changed texture also replaces the blend function
    // chosen above.
    setTexture(texture);
    setTextureRect(rect, rotated, rect.size);
    setBatchNode(nullptr);
    result = true;
  }
  // setBatchNode(nullptr) has just cleared both flags. Setting them again makes the first
  // updateTransform in a batch node write the quad even if no setter ran in between.
  recursiveDirty_ = true;
  setDirty(true);
  return result;
}

bool Sprite::initWithFile(const std::string& filename) {
  Texture2D* texture = textureOfFile(filename);
  if (!texture) return false;
  return initWithTexture(texture, Rect(Vec2::ZERO, texture->getContentSize()));
}

bool Sprite::initWithFile(const std::string& filename, const Rect& rect) {
  Texture2D* texture = textureOfFile(filename);
  if (!texture) return false;
  return initWithTexture(texture, rect);
}

bool Sprite::initWithSpriteFrame(SpriteFrame* spriteFrame) {
  if (!spriteFrame) return false;
  // Builds the basic state with an unrotated, untrimmed rectangle. setSpriteFrame must follow, as
  // it replaces these values with the frame's rotation, offset and original size.
  const bool ok = initWithTexture(spriteFrame->getTexture(), spriteFrame->getRect());
  setSpriteFrame(spriteFrame);
  return ok;
}

bool Sprite::initWithSpriteFrameName(const std::string& spriteFrameName) {
  return initWithSpriteFrame(SpriteFrameCache::getInstance()->getSpriteFrameByName(spriteFrameName));
}

bool Sprite::initWithPolygon(const PolygonInfo& info) {
  Texture2D* texture = textureOfFile(info.filename);
  if (!texture || !initWithTexture(texture)) return false;
  polyInfo_ = info;
  // The polygon's rectangle is in pixels and the content size in points: 200 x 100 with a content
  // scale factor of 2 gives 100 x 50. This follows initWithTexture, which set the size of the
  // whole texture.
  Node::setContentSize(info.rect.size / currentContentScaleFactor());
  return true;
}

// Replaces the mesh alone; texture, rectangle and content size stay as they were. A later
// setTextureRect hands the quad to polyInfo_ again.
void Sprite::setPolygonInfo(const PolygonInfo& info) { polyInfo_ = info; }

// Texture -------------------------------------------------------------------------------

void Sprite::setTexture(const std::string& filename) {
  Texture2D* texture = textureOfFile(filename);
  setTexture(texture);
  // A file that gives no texture ends up as the white texture with an empty rectangle.
  setTextureRect(texture ? Rect(Vec2::ZERO, texture->getContentSize()) : Rect::ZERO);
}

void Sprite::setTexture(Texture2D* texture) {
  if (!texture) {
    TextureCache* cache = TextureCache::getInstance();
    if (cache) {
      texture = cache->getTextureForKey(kWhiteTextureKey);
      if (!texture) {
        // 2 x 2 pixels of 4 bytes each make 16 bytes, all opaque white. The image is made only
        // when the cache lacks the key, so sprites share one texture.
        unsigned char white[16];
        std::memset(white, 255, sizeof(white));
        auto* image = new Image();
        if (image->initWithRawData(white, sizeof(white), 2, 2, 8))
          texture = cache->addImage(image, kWhiteTextureKey);
        // Drops the reference that came with new, whether or not the image could be initialised.
        image->release();
      }
    }
  }
  if (batchNode_) return;
  if (texture_ == texture) return;
  // Retains the new texture before giving up the old one, so the swap never passes through a
  // moment in which the sprite holds no reference to either.
  if (texture) texture->retain();
  if (texture_) texture_->release();
  texture_ = texture;
  // Runs only when the texture really changes, and overwrites a blend function set earlier with
  // setBlendFunc. Set a custom one after the texture.
  updateBlendFunc();
}

void Sprite::updateBlendFunc() {
  if (texture_ && texture_->hasPremultipliedAlpha()) {
    blendFunc_ = kBlendAlphaPremultiplied;
    // Premultiplied texels need their vertex colour multiplied by the opacity as well, so the
    // blend function and this flag change together.
    setOpacityModifyRGB(true);
  } else {
    blendFunc_ = kBlendAlphaNonPremultiplied;
    setOpacityModifyRGB(false);
  }
}

void Sprite::setTextureRect(const Rect& rect) { setTextureRect(rect, false, rect.size); }

void Sprite::setTextureRect(const Rect& rect, bool rotated, const Size& untrimmedSize) {
  // Rotation and rect_ must be stored before the steps that read them: setTextureCoords picks its
  // layout by the rotation, and the offset below uses the size of rect_.
  rectRotated_ = rotated;
  setContentSize(untrimmedSize);
  setVertexRect(rect);
  setTextureCoords(rect);

  // The frame offset runs between centres, while offsetPosition_ is the quad's lower left corner.
  // For a 60 x 40 rectangle trimmed from 100 x 80 with offset (5, -10), the corner is 5 + 20 = 25
  // and -10 + 20 = 10. With flippedX the x becomes -5 + 20 = 15, the mirror image within the width
  // of 100.
  Vec2 relative = unflippedOffsetPositionFromCenter_;
  if (flippedX_) relative.x = -relative.x;
  if (flippedY_) relative.y = -relative.y;
  offsetPosition_.x = relative.x + (contentSize_.width - rect_.size.width) * 0.5f;
  offsetPosition_.y = relative.y + (contentSize_.height - rect_.size.height) * 0.5f;

  // Vertices in a batch node depend on the parents' transforms, so they wait for updateTransform.
  if (batchNode_)
    setDirty(true);
  else
    setQuadPositionsInNodeSpace();
  polyInfo_.setQuad(&quad_);
}

void Sprite::setQuadPositionsInNodeSpace() {
  const float x1 = offsetPosition_.x, y1 = offsetPosition_.y;
  const float x2 = x1 + rect_.size.width, y2 = y1 + rect_.size.height;
  quad_.bl.vertices = Vec3(x1, y1, 0);
  quad_.br.vertices = Vec3(x2, y1, 0);
  quad_.tl.vertices = Vec3(x1, y2, 0);
  quad_.tr.vertices = Vec3(x2, y2, 0);
}

void Sprite::setTextureCoords(const Rect& rectInPoints) {
  const Rect rect = scaled(rectInPoints, currentContentScaleFactor());
  // In a batch node the atlas texture is the one drawn, so its size counts, not that of texture_.
  Texture2D* tex = batchNode_ ? (textureAtlas_ ? textureAtlas_->getTexture() : nullptr) : texture_;
  if (!tex) return;
  const float atlasWidth = static_cast<float>(tex->getPixelsWide());
  const float atlasHeight = static_cast<float>(tex->getPixelsHigh());
  float left, right, top, bottom;
  // A rotated rectangle lies on its side in the texture: its height runs along u and its width
  // along v. A 30 x 10 pixel rectangle at the origin of a 100 x 100 texture spans u 0.005 to 0.095
  // and v 0.005 to 0.295.
  if (rectRotated_) {
    left = (2 * rect.origin.x + 1) / (2 * atlasWidth);
    right = left + (rect.size.height * 2 - 2) / (2 * atlasWidth);
    top = (2 * rect.origin.y + 1) / (2 * atlasHeight);
    bottom = top + (rect.size.width * 2 - 2) / (2 * atlasHeight);
    // The sprite's horizontal axis follows v here, so a flip in x swaps top and bottom, and a flip
    // in y swaps left and right.
    if (flippedX_) std::swap(top, bottom);
    if (flippedY_) std::swap(left, right);
    quad_.bl.texCoords = {left, top};
    quad_.br.texCoords = {left, bottom};
    quad_.tl.texCoords = {right, top};
    quad_.tr.texCoords = {right, bottom};
  } else {
    // A whole texture has no neighbouring image to bleed in, so it uses the full 0 to 1 range
    // without an inset.
    if (rect.origin.x == 0 && rect.origin.y == 0 && rect.size.width == atlasWidth &&
        rect.size.height == atlasHeight) {
      left = 0;
      right = 1;
      top = 0;
      bottom = 1;
    } else {
      // Insets each edge by half a pixel so that filtering does not pick up neighbours in the
      // atlas. For x = 10 and width 20 in a texture 100 wide, left is 21 / 200 = 0.105 and right
      // is 0.105 + 38 / 200 = 0.295, the centres of pixels 10 and 29.
      left = (2 * rect.origin.x + 1) / (2 * atlasWidth);
      right = left + (rect.size.width * 2 - 2) / (2 * atlasWidth);
      top = (2 * rect.origin.y + 1) / (2 * atlasHeight);
      bottom = top + (rect.size.height * 2 - 2) / (2 * atlasHeight);
    }
    if (flippedX_) std::swap(left, right);
    if (flippedY_) std::swap(top, bottom);
    quad_.bl.texCoords = {left, bottom};
    quad_.br.texCoords = {right, bottom};
    quad_.tl.texCoords = {left, top};
    quad_.tr.texCoords = {right, top};
  }
}

// Frames --------------------------------------------------------------------------------

void Sprite::setSpriteFrame(const std::string& spriteFrameName) {
  SpriteFrame* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName(spriteFrameName);
  if (frame) setSpriteFrame(frame);
}

void Sprite::setSpriteFrame(SpriteFrame* newFrame) {
  if (!newFrame) return;
  // Setting the same frame again skips only the reference counting; the rectangle, offset and
  // texture are still applied.
  if (spriteFrame_ != newFrame) {
    newFrame->retain();
    if (spriteFrame_) spriteFrame_->release();
    spriteFrame_ = newFrame;
  }
  // setTextureRect reads this offset and the texture's size, so both are updated before it is
  // called.
  unflippedOffsetPositionFromCenter_ = newFrame->getOffset();
  Texture2D* texture = newFrame->getTexture();
  if (texture != texture_) setTexture(texture);
  rectRotated_ = newFrame->isRotated();
  setTextureRect(newFrame->getRect(), rectRotated_, newFrame->getOriginalSize());
}

bool Sprite::isFrameDisplayed(SpriteFrame* frame) const {
  if (!frame) return false;
  Texture2D* tex = frame->getTexture();
  // Compares texture names rather than pointers, with 0 standing for no texture. Rotation and
  // original size take no part in the comparison.
  const unsigned int frameName = tex ? tex->getName() : 0;
  const unsigned int ownName = texture_ ? texture_->getName() : 0;
  return frame->getRect().equals(rect_) && frameName == ownName &&
         frame->getOffset().equals(unflippedOffsetPositionFromCenter_);
}

SpriteFrame* Sprite::getSpriteFrame() const {
  if (spriteFrame_) return spriteFrame_;
  const float f = currentContentScaleFactor();
  // The sprite keeps its rectangle, offset and size in points, so they are multiplied by the
  // content scale factor for the new frame.
  return SpriteFrame::createWithTexture(texture_, scaled(rect_, f), rectRotated_,
                                        unflippedOffsetPositionFromCenter_ * f,
                                        contentSize_ * f);
}

void Sprite::setDisplayFrameWithAnimationName(const std::string& animationName,
                                              ssize_t frameIndex) {
  Animation* animation = AnimationCache::getInstance()->getAnimation(animationName);
  // Valid indices run from 0 to the frame count less one: with 4 frames, 3 is accepted and 4
  // changes nothing.
  if (!animation || frameIndex < 0 || frameIndex >= animation->getFrames().size()) return;
  setSpriteFrame(animation->getFrames().at(frameIndex)->getSpriteFrame());
}

// Flips, colour -------------------------------------------------------------------------

void Sprite::flipPolygon(bool alongX) {
  // Mirrors the stored vertices in place within the content size: at width 100, x = 25 becomes 75.
  // A second call undoes the first, so the flip setters must return early when the flag is
  // unchanged.
  V3F_C4B_T2F* v = polyInfo_.triangles.verts;
  if (!v) return;
  for (ssize_t i = 0; i < polyInfo_.triangles.vertCount; ++i) {
    if (alongX)
      v[i].vertices.x = contentSize_.width - v[i].vertices.x;
    else
      v[i].vertices.y = contentSize_.height - v[i].vertices.y;
  }
  if (textureAtlas_) setDirty(true);
}

void Sprite::setFlippedX(bool flippedX) {
  if (flippedX_ == flippedX) return;
  flippedX_ = flippedX;
  flipPolygon(true);
}

void Sprite::setFlippedY(bool flippedY) {
  if (flippedY_ == flippedY) return;
  flippedY_ = flippedY;
  flipPolygon(false);
}

void Sprite::setOpacityModifyRGB(bool modify) {
  if (opacityModifyRGB_ == modify) return;
  // The flag is stored first because updateColor reads it.
  opacityModifyRGB_ = modify;
  updateColor();
}

void Sprite::updateColor() {
  Color4B color(displayedColor_.r, displayedColor_.g, displayedColor_.b, displayedOpacity_);
  // Scales the colour by the opacity and truncates: red 200 at opacity 128 becomes 100, with alpha
  // still 128.
  if (opacityModifyRGB_) {
    const float k = displayedOpacity_ / 255.0f;
    color.r = static_cast<uint8_t>(color.r * k);
    color.g = static_cast<uint8_t>(color.g * k);
    color.b = static_cast<uint8_t>(color.b * k);
  }
  V3F_C4B_T2F* v = polyInfo_.triangles.verts;
  if (v)
    for (ssize_t i = 0; i < polyInfo_.triangles.vertCount; ++i) v[i].colors = color;
  if (batchNode_) {
    // With an atlas slot the new colours go to the atlas at once. Without one, the dirty flag
    // leaves the write to updateTransform.
    if (atlasIndex_ != -1 && textureAtlas_)
      textureAtlas_->updateQuad(&quad_, atlasIndex_);
    else
      setDirty(true);
  }
}

// Geometry setters mark the batch quad dirty ---------------------------------------------

void Sprite::markDirtyAfterGeometryChange() {
  // A set flag means this sprite and its child sprites are already marked, so several setters in
  // one frame walk the subtree once. updateTransform clears the flag and arms this again.
  if (recursiveDirty_) return;
  recursiveDirty_ = true;
  setDirty(true);
  if (!children_.empty()) setDirtyRecursively(true);
}

// From here to setRotationSkewY, each setter lets Node store the value first and then marks the
// batch quad stale. Visibility belongs to the group because a hidden parent collapses its
// children's quads too.
void Sprite::setScaleX(float v) { Node::setScaleX(v); markDirtyAfterGeometryChange(); }
void Sprite::setScaleY(float v) { Node::setScaleY(v); markDirtyAfterGeometryChange(); }
void Sprite::setScale(float v) { Node::setScale(v); markDirtyAfterGeometryChange(); }
void Sprite::setScale(float x, float y) { Node::setScale(x, y); markDirtyAfterGeometryChange(); }
void Sprite::setPosition(const Vec2& p) { Node::setPosition(p); markDirtyAfterGeometryChange(); }
void Sprite::setPosition(float x, float y) { Node::setPosition(x, y); markDirtyAfterGeometryChange(); }
void Sprite::setPositionZ(float z) { Node::setPositionZ(z); markDirtyAfterGeometryChange(); }
void Sprite::setSkewX(float v) { Node::setSkewX(v); markDirtyAfterGeometryChange(); }
void Sprite::setSkewY(float v) { Node::setSkewY(v); markDirtyAfterGeometryChange(); }
void Sprite::setAnchorPoint(const Vec2& a) { Node::setAnchorPoint(a); markDirtyAfterGeometryChange(); }
void Sprite::setVisible(bool v) { Node::setVisible(v); markDirtyAfterGeometryChange(); }
void Sprite::setRotation(float v) { Node::setRotation(v); markDirtyAfterGeometryChange(); }
void Sprite::setRotationSkewX(float v) { Node::setRotationSkewX(v); markDirtyAfterGeometryChange(); }
void Sprite::setRotationSkewY(float v) { Node::setRotationSkewY(v); markDirtyAfterGeometryChange(); }
void Sprite::setIgnoreAnchorPointForPosition(bool v) { Node::setIgnoreAnchorPointForPosition(v); }

// The value applies to this sprite alone; child sprites are marked dirty whichever value is
// passed, since their batch transforms build on this one.
void Sprite::setDirtyRecursively(bool value) {
  recursiveDirty_ = value;
  setDirty(value);
  for (Node* child : children_)
    if (auto* sprite = dynamic_cast<Sprite*>(child)) sprite->setDirtyRecursively(true);
}

void Sprite::setReorderChildDirtyRecursively() {
  if (reorderChildDirty_) return;
  reorderChildDirty_ = true;
  // Flags the ancestor sprites up to the batch node. sortAllChildren returns at an unflagged
  // sprite, so without this a sort from the top would not reach the change.
  for (Node* node = parent_; node && node != static_cast<Node*>(batchNode_);
       node = node->getParent())
    if (auto* sprite = dynamic_cast<Sprite*>(node)) sprite->setReorderChildDirtyRecursively();
}

// Batch mode ----------------------------------------------------------------------------

void Sprite::setBatchNode(SpriteBatchNode* batchNode) {
  batchNode_ = batchNode;
  if (!batchNode) {
    atlasIndex_ = -1;
    textureAtlas_ = nullptr;
    recursiveDirty_ = false;
    setDirty(false);
    // The quad may still hold batch-space positions, which draw would transform a second time, so
    // they are rebuilt in node space.
    setQuadPositionsInNodeSpace();
  } else {
    // The quad is not converted here; updateTransform replaces this identity matrix and the
    // vertices when the sprite is dirty and visible.
    transformToBatch_ = Mat4::IDENTITY;
    textureAtlas_ = batchNode->getTextureAtlas();
  }
}

void Sprite::updateTransform() {
  if (isDirty()) {
    auto* parentSprite = dynamic_cast<Sprite*>(parent_);
    const bool parentHidden = parent_ && parent_ != static_cast<Node*>(batchNode_) &&
                              parentSprite && parentSprite->shouldBeHidden_;
    if (!visible_ || parentHidden) {
      // Collapses the quad to a point but keeps its atlas slot, so hiding a sprite does not shift
      // other indices. shouldBeHidden_ passes the state on to child sprites.
      quad_.br.vertices = quad_.tl.vertices = quad_.tr.vertices = quad_.bl.vertices = Vec3(0, 0, 0);
      shouldBeHidden_ = true;
    } else {
      shouldBeHidden_ = false;
      if (!parent_ || parent_ == static_cast<Node*>(batchNode_) || !parentSprite)
        transformToBatch_ = getNodeToParentTransform();
      else
        transformToBatch_ = parentSprite->transformToBatch_ * getNodeToParentTransform();

      float x1 = offsetPosition_.x, y1 = offsetPosition_.y;
      float x2 = x1 + rect_.size.width, y2 = y1 + rect_.size.height;
      if (flippedX_) std::swap(x1, x2);
      if (flippedY_) std::swap(y1, y2);
      const float* m = transformToBatch_.m;
      const float x = m[12], y = m[13];
      // sr2 holds -m[4], so subtracting y * sr2 adds y * m[4]. For a quarter turn (m[0] = 0, m[1]
      // = 1, m[4] = -1, m[5] = 0) with translation (10, 20), the point (5, 2) goes to x = 0 - 2 +
      // 10 = 8 and y = 5 + 0 + 20 = 25.
      const float cr = m[0], sr = m[1], cr2 = m[5], sr2 = -m[4];
      const float z = positionZ_;
      quad_.bl.vertices = Vec3(x1 * cr - y1 * sr2 + x, x1 * sr + y1 * cr2 + y, z);
      quad_.br.vertices = Vec3(x2 * cr - y1 * sr2 + x, x2 * sr + y1 * cr2 + y, z);
      quad_.tr.vertices = Vec3(x2 * cr - y2 * sr2 + x, x2 * sr + y2 * cr2 + y, z);
      quad_.tl.vertices = Vec3(x1 * cr - y2 * sr2 + x, x1 * sr + y2 * cr2 + y, z);
    }
    if (textureAtlas_) textureAtlas_->updateQuad(&quad_, atlasIndex_);
    recursiveDirty_ = false;
    setDirty(false);
  }
  // Comes last, when the matrix and hidden state that child sprites read from this one are up to
  // date.
  Node::updateTransform();
}

// Children ------------------------------------------------------------------------------

void Sprite::addChild(Node* child, int zOrder, int tag) {
  if (!child) return;
  if (batchNode_) {
    auto* sprite = dynamic_cast<Sprite*>(child);
    // A refused child is logged and not added at all, so children added in batch mode are always
    // sprites, which the dirty and sort walks rely on.
    if (!sprite || child->getParent()) {
      log("Sprite only accepts sprites without a parent as children in a batch node");
      return;
    }
    batchNode_->appendChild(sprite);
    if (!reorderChildDirty_) setReorderChildDirtyRecursively();
  }
  Node::addChild(child, zOrder, tag);
}

// Takes the same batch steps as the overload with a tag; a change to one belongs in both.
void Sprite::addChild(Node* child, int zOrder, const std::string& name) {
  if (!child) return;
  if (batchNode_) {
    auto* sprite = dynamic_cast<Sprite*>(child);
    if (!sprite || child->getParent()) {
      log("Sprite only accepts sprites without a parent as children in a batch node");
      return;
    }
    batchNode_->appendChild(sprite);
    if (!reorderChildDirty_) setReorderChildDirtyRecursively();
  }
  Node::addChild(child, zOrder, name);
}

void Sprite::reorderChild(Node* child, int zOrder) {
  if (batchNode_ && !reorderChildDirty_) {
    setReorderChildDirtyRecursively();
    batchNode_->reorderBatch(true);
  }
  Node::reorderChild(child, zOrder);
}

void Sprite::removeChild(Node* child, bool cleanup) {
  // The atlas entry goes first, while the child is still attached to this sprite.
  if (batchNode_ && child)
    if (auto* sprite = dynamic_cast<Sprite*>(child)) batchNode_->removeSpriteFromAtlas(sprite);
  Node::removeChild(child, cleanup);
}

void Sprite::removeAllChildrenWithCleanup(bool cleanup) {
  if (batchNode_)
    for (Node* child : children_)
      if (auto* sprite = dynamic_cast<Sprite*>(child)) batchNode_->removeSpriteFromAtlas(sprite);
  Node::removeAllChildrenWithCleanup(cleanup);
}

void Sprite::sortAllChildren() {
  if (!reorderChildDirty_) return;
  sortNodes(children_);
  // In a batch node the sort descends through the whole subtree, as draw order there comes from
  // the atlas rather than from separate draw calls.
  if (batchNode_)
    for (Node* child : children_) child->sortAllChildren();
  reorderChildDirty_ = false;
}

// Drawing -------------------------------------------------------------------------------

void Sprite::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  if (!renderer) return;
  const Camera* visiting = Camera::getVisitingCamera();
  const Camera* defaultCamera = Camera::getDefaultCamera();
  // insideBounds_ outlives the call. The default camera tests again only after a change of the
  // node's transform or of its own view-projection; other cameras test on every draw.
  if (visiting != defaultCamera) {
    insideBounds_ = renderer->checkVisibility(transform, contentSize_);
  } else if ((flags & FLAGS_TRANSFORM_DIRTY) || (visiting && visiting->isViewProjectionUpdated())) {
    insideBounds_ = renderer->checkVisibility(transform, contentSize_);
  }
  if (!insideBounds_) return;

  // Snapping works on a copy, so the node's own transform and the visibility test keep the exact
  // position. Rounding is floor(x + 0.5): 10.4 gives 10, 10.5 gives 11 and -2.5 gives -2.
  Mat4 mv = transform;
  if (pixelSnap_) {
    mv.m[12] = static_cast<float>(std::floor(static_cast<double>(mv.m[12]) + 0.5));
    mv.m[13] = static_cast<float>(std::floor(static_cast<double>(mv.m[13]) + 0.5));
  }
  // The clipping calls must enclose addCommand and use the same global z, or the clip would not be
  // ordered around this sprite's command.
  beginClipping(renderer, globalZOrder_);
  trianglesCommand_.init(globalZOrder_, texture_ ? texture_->getName() : 0, glProgramState_,
                         blendFunc_, polyInfo_.triangles, mv, flags);
  if (clipping3D_) trianglesCommand_.set3D(true);
  renderer->addCommand(&trianglesCommand_);
  endClipping(renderer, globalZOrder_);
}

std::string Sprite::getDescription() const {
  unsigned int name = 0;
  // In a batch node the atlas texture is reported, since that is the one drawn.
  if (batchNode_ && textureAtlas_ && textureAtlas_->getTexture())
    name = textureAtlas_->getTexture()->getName();
  else if (texture_)
    name = texture_->getName();
  char text[96];
  std::snprintf(text, sizeof(text), "<Sprite | Tag = %d, TextureID = %u>", tag_, name);
  return text;
}

void Sprite::fitToSize(const Size& size) {
  if (texture_ && size.width > 0) {
    Node::setContentSize(size);
    // The quad keeps its size, so the scale does the fitting: a 200 x 100 pixel texture fitted to
    // 100 x 25 gets scales of 0.5 and 0.25.
    setScaleX(size.width / texture_->getPixelsWide());
    setScaleY(size.height / texture_->getPixelsHigh());
  } else {
    Node::setContentSize(size);
  }
}

void Sprite::debugDraw(bool on) {
  if (batchNode_) {
    log("Sprite doesn't support debug draw when using SpriteBatchNode");
    return;
  }
  static const char kName[] = "debugDraw";
  // A child of that name that is not a DrawNode counts as absent, so a new node is made.
  auto* drawNode = dynamic_cast<DrawNode*>(getChildByName(kName));
  if (!on) {
    if (drawNode) drawNode->setVisible(false);
    return;
  }
  if (!drawNode) {
    drawNode = DrawNode::create();
    if (!drawNode) return;
    addChild(drawNode, 0, kName);
  }
  drawNode->setVisible(true);
  // The lines are a snapshot of the mesh. Clearing keeps repeated calls from piling them up; call
  // again after the mesh changes.
  drawNode->clear();
  const Color4F green(0.0f, 1.0f, 0.0f, 1.0f);
  const TrianglesCommand::Triangles& mesh = polyInfo_.triangles;
  const V3F_C4B_T2F* verts = mesh.verts;
  const unsigned short* indices = mesh.indices;
  // The bound skips an incomplete last triangle. Six indices give passes at 0 and 3, so six lines
  // are drawn.
  for (ssize_t i = 0; i + 2 < mesh.indexCount; i += 3) {
    const Vec3& a = verts[indices[i]].vertices;
    const Vec3& b = verts[indices[i + 1]].vertices;
    const Vec3& c = verts[indices[i + 2]].vertices;
    drawNode->drawLine(Vec2(a.x, a.y), Vec2(b.x, b.y), green);
    drawNode->drawLine(Vec2(b.x, b.y), Vec2(c.x, c.y), green);
    drawNode->drawLine(Vec2(c.x, c.y), Vec2(a.x, a.y), green);
  }
}

}  // namespace ge
