/*
 * Draws an image either whole or as nine slices whose corners keep their size while the edges and
 * centre stretch. The initialisers lead to updateWithSprite, which stores the source image in
 * scale9Image_ together with its geometry and, in nine-slice mode, has createSlicedSprites cut the
 * slices into protectedChildren_. Size and inset changes only mark positions as dirty; visit calls
 * updatePositions before drawing. Neither the image nor the slices are in children_, so the
 * overrides for colour, depth, camera and drawing pass things on to them by hand. Taking a new
 * image or new insets rebuilds the slices, and updateWithSprite then sets the content size back to
 * the natural one.
 */
#include "engine/ui/Scale9Sprite.h"

#include <cmath>
#include <new>

#include "engine/2d/Camera.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/platform/Director.h"
#include "engine/base/Log.h"
#include "engine/math/AffineTransform.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Texture2D.h"

namespace ge {
namespace ui {

namespace {

// Allocates without throwing and runs the given initialiser. A null allocation or a failed
// initialiser ends in delete, which accepts null, and a null result. A successful sprite is
// autoreleased, so a caller who wants to keep it must retain it.
template <class Init>
Scale9Sprite* make(Init init) {
  struct Made : Scale9Sprite {};
  Scale9Sprite* sprite = new (std::nothrow) Made();
  if (sprite && init(sprite)) {
    sprite->autorelease();
    return sprite;
  }
  delete sprite;
  return nullptr;
}

// Intersection of a piece with the trimmed image; extents never negative.
Rect intersect(const Rect& a, const Rect& b) {
  // A piece spanning 0 to 10 against an image starting at 12 gives a width of -2, which becomes 0.
  // slice later skips such empty pieces.
  const float x = std::max(a.origin.x, b.origin.x);
  const float y = std::max(a.origin.y, b.origin.y);
  const float w = std::min(a.getMaxX(), b.getMaxX()) - x;
  const float h = std::min(a.getMaxY(), b.getMaxY()) - y;
  return Rect(x, y, w < 0 ? 0 : w, h < 0 ? 0 : h);
}

// Stretch of a centre piece of extent c to fill `room`: negative when the room is less than
// the corners (the pieces then overlap, mirrored); 0 for a centre of no extent, which
// would otherwise give infinite or undefined positions to every piece.
float stretch(float room, float c) { return c > 0 ? room / c : 0; }

}  // namespace

Scale9Sprite::Scale9Sprite() { setAnchorPoint(Vec2(0.5f, 0.5f)); }

Scale9Sprite::~Scale9Sprite() {
  // Each slice holds a reference for its slot, besides its place in the list, so both have to be
  // given up.
  cleanupSlicedSprites();
  protectedChildren_.clear();
  if (scale9Image_) scale9Image_->release();
}

Scale9Sprite* Scale9Sprite::create() {
  return make([](Scale9Sprite* s) { return s->init(); });
}
Scale9Sprite* Scale9Sprite::create(const std::string& file, const Rect& rect, const Rect& capInsets) {
  return make([&](Scale9Sprite* s) { return s->initWithFile(file, rect, capInsets); });
}
Scale9Sprite* Scale9Sprite::create(const std::string& file, const Rect& rect) {
  return make([&](Scale9Sprite* s) { return s->initWithFile(file, rect); });
}
Scale9Sprite* Scale9Sprite::create(const Rect& capInsets, const std::string& file) {
  return make([&](Scale9Sprite* s) { return s->initWithFile(capInsets, file); });
}
Scale9Sprite* Scale9Sprite::create(const std::string& file) {
  return make([&](Scale9Sprite* s) { return s->initWithFile(file); });
}
Scale9Sprite* Scale9Sprite::createWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets) {
  return make([&](Scale9Sprite* s) { return s->initWithSpriteFrame(frame, capInsets); });
}
Scale9Sprite* Scale9Sprite::createWithSpriteFrame(SpriteFrame* frame) {
  return make([&](Scale9Sprite* s) { return s->initWithSpriteFrame(frame); });
}
Scale9Sprite* Scale9Sprite::createWithSpriteFrameName(const std::string& name, const Rect& capInsets) {
  return make([&](Scale9Sprite* s) { return s->initWithSpriteFrameName(name, capInsets); });
}
Scale9Sprite* Scale9Sprite::createWithSpriteFrameName(const std::string& name) {
  Scale9Sprite* sprite = make([&](Scale9Sprite* s) { return s->initWithSpriteFrameName(name); });
  if (!sprite) log("Could not allocate Scale9Sprite()");
  return sprite;
}

// ---- initialisers ------------------------------------------------------------------------

bool Scale9Sprite::init() { return init(nullptr, Rect::ZERO, Rect::ZERO); }

bool Scale9Sprite::initWithFile(const std::string& file, const Rect& rect, const Rect& capInsets) {
  // If no sprite comes back, init still succeeds and the result is an empty sprite rather than
  // null.
  return init(Sprite::create(file), rect, capInsets);
}
bool Scale9Sprite::initWithFile(const std::string& file, const Rect& rect) {
  return initWithFile(file, rect, Rect::ZERO);
}
bool Scale9Sprite::initWithFile(const Rect& capInsets, const std::string& file) {
  return initWithFile(file, Rect::ZERO, capInsets);
}
bool Scale9Sprite::initWithFile(const std::string& file) {
  return initWithFile(file, Rect::ZERO, Rect::ZERO);
}

bool Scale9Sprite::initWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets) {
  // Unlike a null sprite, a null frame is a failure, so the matching create function returns null.
  if (!frame) return false;
  frame->getTexture();
  Sprite* sprite = Sprite::createWithSpriteFrame(frame);
  return init(sprite, frame->getRect(), frame->isRotated(), frame->getOffset(),
              frame->getOriginalSize(), capInsets);
}
bool Scale9Sprite::initWithSpriteFrame(SpriteFrame* frame) {
  return initWithSpriteFrame(frame, Rect::ZERO);
}

bool Scale9Sprite::initWithSpriteFrameName(const std::string& name, const Rect& capInsets) {
  SpriteFrame* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName(name);
  if (!frame) return false;
  return initWithSpriteFrame(frame, capInsets);
}
bool Scale9Sprite::initWithSpriteFrameName(const std::string& name) {
  return initWithSpriteFrameName(name, Rect::ZERO);
}

bool Scale9Sprite::init(Sprite* sprite, const Rect& rect, bool rotated, const Rect& capInsets) {
  // No offset, and an original size equal to the rect, describe an image with no blank border
  // trimmed off.
  return init(sprite, rect, rotated, Vec2::ZERO, rect.size, capInsets);
}
bool Scale9Sprite::init(Sprite* sprite, const Rect& rect, const Rect& capInsets) {
  return init(sprite, rect, false, capInsets);
}

bool Scale9Sprite::init(Sprite* sprite, const Rect& rect, bool rotated, const Vec2& offset,
                        const Size& originalSize, const Rect& capInsets) {
  // An empty sprite is valid; an image can be given to it later.
  if (!sprite) return true;
  Rect insets = capInsets;
  Texture2D* texture = sprite->getTexture();
  if (texture && texture->hasNinePatchInfo()) {
    const Rect patch = texture->getSpriteFrameCapInset(sprite->getSpriteFrame());
    if (!patch.equals(Rect::ZERO)) {
      // Set even when the caller brings its own insets, because the marker border has to be cut
      // away in either case. The insets from the texture are used only when the caller gave none.
      isPatch9_ = true;
      if (capInsets.equals(Rect::ZERO)) insets = patch;
    }
  }
  updateWithSprite(sprite, rect, rotated, offset, originalSize, insets);
  return true;
}

bool Scale9Sprite::initWithBatchNode(SpriteBatchNode* batchNode, const Rect& rect, bool rotated,
                                     const Rect& capInsets) {
  // Only the texture is taken from the batch node, which must not be null; the sprite is not added
  // to it.
  return init(Sprite::createWithTexture(batchNode->getTexture()), rect, rotated, capInsets);
}
bool Scale9Sprite::initWithBatchNode(SpriteBatchNode* batchNode, const Rect& rect,
                                     const Rect& capInsets) {
  return initWithBatchNode(batchNode, rect, false, capInsets);
}

// ---- installation and slicing ------------------------------------------------------------

void Scale9Sprite::updateBlendFunc(Texture2D* texture) {
  // Matches blending to how the texture stores alpha: with premultiplied colours, opacity has to
  // scale RGB too. updateWithSprite calls this each time, so a function given to setBlendFunc
  // lasts until the next image or inset change.
  if (texture && texture->hasPremultipliedAlpha()) {
    blendFunc_ = kBlendAlphaPremultiplied;
    setOpacityModifyRGB(true);
  } else {
    blendFunc_ = kBlendAlphaNonPremultiplied;
    setOpacityModifyRGB(false);
  }
}

bool Scale9Sprite::updateWithSprite(Sprite* sprite, const Rect& rect, bool rotated,
                                    const Rect& capInsets) {
  return updateWithSprite(sprite, rect, rotated, Vec2::ZERO, rect.size, capInsets);
}

bool Scale9Sprite::updateWithBatchNode(SpriteBatchNode* batchNode, const Rect& rect, bool rotated,
                                       const Rect& capInsets) {
  return updateWithSprite(Sprite::createWithTexture(batchNode->getTexture()), rect, rotated,
                          capInsets);
}

bool Scale9Sprite::updateWithSprite(Sprite* sprite, const Rect& rect, bool rotated,
                                    const Vec2& offset, const Size& originalSize,
                                    const Rect& capInsets) {
  // Read before the rebuild, since newly made slices do not carry the sprite's opacity and colour;
  // both are set again at the end.
  const uint8_t opacity = getOpacity();
  const Color3B color = getColor();
  cleanupSlicedSprites();
  protectedChildren_.clear();

  if (sprite) {
    updateBlendFunc(sprite->getTexture());
    if (!sprite->getSpriteFrame()) return false;
    // The first sprite is kept and retained. Later ones only lend their frame, so scale9Image_
    // remains the same object. Passing scale9Image_ itself, as setCapInsets does, changes no frame
    // and just slices again.
    if (scale9Image_ == nullptr) {
      scale9Image_ = sprite;
      scale9Image_->retain();
    } else if (scale9Image_ != sprite) {
      scale9Image_->setSpriteFrame(sprite->getSpriteFrame());
    }
  } else {
    updateBlendFunc(nullptr);
  }
  if (!scale9Image_ || !scale9Image_->getSpriteFrame()) return false;

  // The arguments may refer to this object's own fields, so rect and size are copied before those
  // fields are written.
  Rect r = rect;
  // A zero rect stands for the whole texture, and a zero original size below for the size of that
  // rect.
  if (r.equals(Rect::ZERO)) {
    const Size s = scale9Image_->getTexture() ? scale9Image_->getTexture()->getContentSize() : Size::ZERO;
    r = Rect(0, 0, s.width, s.height);
  }
  Size size = originalSize;
  if (size.equals(Size::ZERO)) size = r.size;

  capInsets_ = capInsets;
  spriteRect_ = r;
  offset_ = offset;
  spriteFrameRotated_ = rotated;
  originalSize_ = size;
  preferredSize_ = size;
  // Kept apart from capInsets_ because createSlicedSprites replaces zero insets here with thirds,
  // while capInsets_ keeps what the caller gave.
  capInsetsInternal_ = capInsets;

  // The slices have to exist before the blend function and state are applied, or they would miss
  // both.
  if (scale9Enabled_) createSlicedSprites();
  applyBlendFunc();
  setState(brightState_);
  if (isPatch9_) {
    // The marker border takes one pixel on each side: a 32 by 32 image has a natural size of 30 by
    // 30.
    size.width -= 2;
    size.height -= 2;
  }
  setContentSize(size);

  // Skipped on the first run, when there is no earlier look to carry over.
  if (spritesGenerated_) {
    setOpacity(opacity);
    setColor(color);
  }
  spritesGenerated_ = true;
  return true;
}

// Works in the coordinates of the untrimmed image, with y downwards, then clips each piece to the
// pixels that exist and moves it into texture coordinates. Sizes used for layout come from the
// unclipped pieces, so a trimmed image is laid out like the full one.
void Scale9Sprite::createSlicedSprites() {
  const float W = originalSize_.width, H = originalSize_.height;
  const Rect& SR = spriteRect_;
  // Blank columns on the left of the trimmed image: with W 100, a rect 80 wide and an offset of 5,
  // this is 10 + 5 = 15, leaving 5 on the right.
  const float ox = std::floor((W - SR.size.width) * 0.5f + offset_.x);
  const float oy = std::floor((H - SR.size.height) * 0.5f + offset_.y);

  // Without insets the image is cut into thirds: 90 by 60 gives a centre of 30 by 20 at (30, 20).
  if (capInsetsInternal_.equals(Rect::ZERO)) capInsetsInternal_ = Rect(W / 3, H / 3, W / 3, H / 3);
  // Where the untrimmed image would start in the texture: a rect at x 200 with 15 blank columns
  // gives 185. A rotated image lies on its side there, so the two blanks swap axes.
  const Rect frame = spriteFrameRotated_ ? Rect(SR.origin.x - oy, SR.origin.y - ox, W, H)
                                         : Rect(SR.origin.x - ox, SR.origin.y - oy, W, H);
  const Rect& CI = capInsetsInternal_;
  const float leftWidth = CI.origin.x, centerWidth = CI.size.width;
  // The last column and row take what is left: 100 - (30 + 40) = 30.
  const float rightWidth = W - (leftWidth + centerWidth);
  const float topHeight = CI.origin.y, centerHeight = CI.size.height;
  const float bottomHeight = H - (topHeight + centerHeight);

  const float col[3] = {0, leftWidth, leftWidth + centerWidth};
  const float colW[3] = {leftWidth, centerWidth, rightWidth};
  const float row[3] = {0, topHeight, topHeight + centerHeight};
  const float rowH[3] = {topHeight, centerHeight, bottomHeight};
  // pieces[row][column], rows from the top of the image.
  Rect pieces[3][3];
  for (int rIdx = 0; rIdx < 3; ++rIdx)
    for (int c = 0; c < 3; ++c) pieces[rIdx][c] = Rect(col[c], row[rIdx], colW[c], rowH[rIdx]);
  // Copies from before clipping; the stretch and the centre offset are measured against them.
  Rect unclippedTL = pieces[0][0], unclippedC = pieces[1][1], unclippedBR = pieces[2][2];

  if (CI.origin.x + CI.size.width <= W || CI.origin.y + CI.size.height <= H) {
    // The blank border has no pixels of its own in the texture. With 15 blank columns, a left
    // column spanning 0 to 30 shrinks to 15 to 30.
    const Rect trimmed(ox, oy, SR.size.width, SR.size.height);
    for (auto& line : pieces)
      for (Rect& piece : line) piece = intersect(piece, trimmed);
  }

  auto toTexture = [&](Rect& piece) {
    if (!spriteFrameRotated_) {
      piece.origin.x += frame.origin.x;
      piece.origin.y += frame.origin.y;
      return;
    }
    // Maps a point (x, y) to (height - y, x) plus the frame's origin. For a 100 by 60 image at the
    // texture's origin, the top-left piece (0, 0, 30, 20) lands at (40, 0).
    AffineTransform t = AffineTransformTranslate(AffineTransformMakeIdentity(),
                                                 frame.size.height + frame.origin.x, frame.origin.y);
    t = AffineTransformRotate(t, 1.5707964f);
    const Rect box = RectApplyAffineTransform(piece, t);
    // Only the origin is taken over. The size stays in the image's own orientation, and the
    // rotated flag passed with it in slice accounts for the turn.
    piece.origin = box.origin;
  };
  for (auto& line : pieces)
    for (Rect& piece : line) toTexture(piece);
  toTexture(unclippedTL);
  toTexture(unclippedC);
  toTexture(unclippedBR);

  // Two opposite corners are enough for layout, as they give the widths of both outer columns and
  // the heights of both outer rows.
  topLeftSize_ = Size(leftWidth, topHeight);
  centerSize_ = unclippedC.size;
  bottomRightSize_ = Size(rightWidth, bottomHeight);
  if (isPatch9_) {
    // The outer row and column lose their marker pixel, in line with the cuts made further down.
    topLeftSize_ = Size(topLeftSize_.width - 1, topLeftSize_.height - 1);
    bottomRightSize_ = Size(bottomRightSize_.width - 1, bottomRightSize_.height - 1);
  }

  const Rect& C = pieces[1][1];
  const Rect& U = unclippedC;
  if (!spriteFrameRotated_) {
    // How far the visible centre lies from the full one. A centre spanning 30 to 70 but clipped to
    // 40 to 70 moves from 50 to 55, so x is 5. The y difference is reversed because texture y runs
    // down and node y runs up.
    centerOffset_ = Vec2((C.origin.x + C.size.width / 2) - (U.origin.x + U.size.width / 2),
                         (U.origin.y + U.size.height / 2) - (C.origin.y + C.size.height / 2));
  } else {
    // On the texture the image's height runs along x, so half extents are swapped here and the
    // result is turned back into node axes.
    const float dx = (C.origin.x + C.size.height / 2) - (U.origin.x + U.size.height / 2);
    const float dy = (U.origin.y + U.size.width / 2) - (C.origin.y + C.size.width / 2);
    centerOffset_ = Vec2(-dy, dx);
  }

  if (isPatch9_) {
    // Cut the one-pixel marker border away: {dx, dy, dw, dh} per piece.
    struct Cut { float x, y, w, h; };
    static const Cut plain[3][3] = {{{1, 1, -1, -1}, {0, 1, 0, -1}, {0, 1, -1, -1}},
                                    {{1, 0, -1, 0}, {0, 0, 0, 0}, {0, 0, -1, 0}},
                                    {{1, 0, -1, -1}, {0, 0, 0, -1}, {0, 0, -1, -1}}};
    // For a rotated image its top faces right in the texture and its left side faces up. The
    // top-left piece therefore moves only in y, while both extents still shrink.
    static const Cut turned[3][3] = {{{0, 1, -1, -1}, {0, 0, 0, -1}, {0, 0, -1, -1}},
                                     {{0, 1, -1, 0}, {0, 0, 0, 0}, {0, 0, -1, 0}},
                                     {{1, 1, -1, -1}, {1, 0, 0, -1}, {1, 0, -1, -1}}};
    const auto& cuts = spriteFrameRotated_ ? turned : plain;
    for (int rIdx = 0; rIdx < 3; ++rIdx)
      for (int c = 0; c < 3; ++c) {
        Rect& p = pieces[rIdx][c];
        const Cut& k = cuts[rIdx][c];
        p = Rect(p.origin.x + k.x, p.origin.y + k.y, p.size.width + k.w, p.size.height + k.h);
      }
  }

  Texture2D* texture = scale9Image_->getTexture();
  auto slice = [&](Sprite*& slot, const Rect& rect) {
    // A piece without pixels leaves its slot null, so code that uses the slots has to check for
    // that.
    if (rect.size.width <= 0 || rect.size.height <= 0) return;
    slot = Sprite::createWithTexture(texture, rect, spriteFrameRotated_);
    if (!slot) return;
    // This reference belongs to the slot and is released by cleanupSlicedSprites.
    slot->retain();
    slot->setOrderOfArrival(Node::nextOrderOfArrival());
    protectedChildren_.pushBack(slot);
    reorderProtectedChildDirty_ = true;
  };
  // The order of creation decides which slice lies on top at equal depth: the centre lowest, then
  // edges, then corners. It shows when the pieces overlap in a very small sprite.
  slice(centerSprite_, pieces[1][1]);
  slice(topSprite_, pieces[0][1]);
  slice(bottomSprite_, pieces[2][1]);
  slice(leftSprite_, pieces[1][0]);
  slice(rightSprite_, pieces[1][2]);
  slice(topLeftSprite_, pieces[0][0]);
  slice(topRightSprite_, pieces[0][2]);
  slice(bottomLeftSprite_, pieces[2][0]);
  slice(bottomRightSprite_, pieces[2][2]);
}

void Scale9Sprite::cleanupSlicedSprites() {
  // Holds the addresses of the slots, so the members themselves can be set to null.
  Sprite** slots[] = {&topLeftSprite_, &topSprite_,    &topRightSprite_,
                      &leftSprite_,    &centerSprite_, &rightSprite_,
                      &bottomLeftSprite_, &bottomSprite_, &bottomRightSprite_};
  for (Sprite** slot : slots) {
    if (!*slot) continue;
    // The slices are not in children_, so a running one is told to exit here. Callers clear
    // protectedChildren_ right afterwards, which otherwise would still list the old slices.
    if ((*slot)->isRunning()) (*slot)->onExit();
    (*slot)->release();
    *slot = nullptr;
  }
}

void Scale9Sprite::updatePositions() {
  const Size& S = contentSize_;
  // For a content width of 200 with corners of 30 and a centre of 40, h is (200 - 60) / 40 = 3.5
  // and rw is 140. The corners are not scaled.
  const float h = stretch(S.width - topLeftSize_.width - bottomRightSize_.width, centerSize_.width);
  const float v =
      stretch(S.height - topLeftSize_.height - bottomRightSize_.height, centerSize_.height);
  const float rw = centerSize_.width * h;
  const float rh = centerSize_.height * v;
  const float leftWidth = topLeftSize_.width;
  const float bottomHeight = bottomRightSize_.height;
  // The centre offset stretches along with the centre: 5 points at a factor of 2 shift the clipped
  // piece by 10.
  const float cx = centerOffset_.x * h;
  const float cy = centerOffset_.y * v;

  if (centerSprite_) {
    centerSprite_->setScaleX(h);
    centerSprite_->setScaleY(v);
  }
  auto place = [](Sprite* s, float ax, float ay, float x, float y) {
    if (!s) return;
    s->setAnchorPoint(Vec2(ax, ay));
    s->setPosition(x, y);
  };
  // Each corner is anchored at its inner corner, where it meets the centre. Trimming on the
  // outside then leaves the seams in place.
  place(bottomLeftSprite_, 1, 1, leftWidth, bottomHeight);
  place(bottomRightSprite_, 0, 1, leftWidth + rw, bottomHeight);
  place(topLeftSprite_, 1, 0, leftWidth, bottomHeight + rh);
  place(topRightSprite_, 0, 0, leftWidth + rw, bottomHeight + rh);
  place(leftSprite_, 1, 0.5f, leftWidth, 0.5f * rh + bottomHeight + cy);
  // Side edges stretch only vertically, and the top and bottom edges only horizontally, so their
  // border thickness is preserved.
  if (leftSprite_) leftSprite_->setScaleY(v);
  place(rightSprite_, 0, 0.5f, leftWidth + rw, 0.5f * rh + bottomHeight + cy);
  if (rightSprite_) rightSprite_->setScaleY(v);
  place(topSprite_, 0.5f, 0, 0.5f * rw + leftWidth + cx, rh + bottomHeight);
  if (topSprite_) topSprite_->setScaleX(h);
  place(bottomSprite_, 0.5f, 1, 0.5f * rw + leftWidth + cx, bottomHeight);
  if (bottomSprite_) bottomSprite_->setScaleX(h);
  place(centerSprite_, 0.5f, 0.5f, leftWidth + 0.5f * rw + cx, bottomHeight + 0.5f * rh + cy);

  adjustScale9ImagePosition();
  positionsAreDirty_ = false;
}

void Scale9Sprite::adjustScale9ImagePosition() {
  if (!scale9Image_) return;
  const Vec2& a = scale9Image_->getAnchorPoint();
  // The image has the same anchor as this node, so putting it at that fraction of the content
  // makes the two line up: anchor (0, 0.5) in 100 by 40 gives (0, 20).
  scale9Image_->setPosition(contentSize_.width * a.x, contentSize_.height * a.y);
}

// ---- content -----------------------------------------------------------------------------

void Scale9Sprite::setInsetsFromCapInsets(const Rect& capInsets) {
  insetLeft_ = capInsets.origin.x;
  insetTop_ = capInsets.origin.y;
  // The rect holds a position and a size, so the far insets are the remainder: 100 - 30 - 40 = 30.
  insetRight_ = originalSize_.width - insetLeft_ - capInsets.size.width;
  insetBottom_ = originalSize_.height - insetTop_ - capInsets.size.height;
}

void Scale9Sprite::setSpriteFrame(SpriteFrame* spriteFrame, const Rect& capInsets) {
  if (!spriteFrame) return;
  Sprite* sprite = Sprite::createWithTexture(spriteFrame->getTexture());
  // The content size becomes the frame's original size, so a custom size has to be set again
  // afterwards.
  updateWithSprite(sprite, spriteFrame->getRect(), spriteFrame->isRotated(),
                   spriteFrame->getOffset(), spriteFrame->getOriginalSize(), capInsets);
  setInsetsFromCapInsets(capInsets);
}

void Scale9Sprite::setCapInsets(const Rect& capInsets) {
  // updateWithSprite resets the content size to the natural one; saving it lets an inset change
  // keep the current size.
  const Size size = contentSize_;
  updateWithSprite(scale9Image_, spriteRect_, spriteFrameRotated_, offset_, originalSize_, capInsets);
  setInsetsFromCapInsets(capInsets);
  setContentSize(size);
}

void Scale9Sprite::updateCapInset() {
  Rect insets;
  // Four zero insets pass an empty rect, which createSlicedSprites takes as a request for thirds.
  // Otherwise insets of 30 and 30 on a width of 100 leave a centre of 40.
  if (insetLeft_ != 0 || insetTop_ != 0 || insetRight_ != 0 || insetBottom_ != 0)
    insets = Rect(insetLeft_, insetTop_, originalSize_.width - insetLeft_ - insetRight_,
                  originalSize_.height - insetTop_ - insetBottom_);
  setCapInsets(insets);
}

// Each of these setters rebuilds the slices at once in nine-slice mode; setCapInsets changes all
// four sides with a single rebuild.
void Scale9Sprite::setInsetLeft(float value) { insetLeft_ = value; updateCapInset(); }
void Scale9Sprite::setInsetTop(float value) { insetTop_ = value; updateCapInset(); }
void Scale9Sprite::setInsetRight(float value) { insetRight_ = value; updateCapInset(); }
void Scale9Sprite::setInsetBottom(float value) { insetBottom_ = value; updateCapInset(); }

void Scale9Sprite::setPreferredSize(const Size& size) {
  setContentSize(size);
  // At its natural size the whole image looks the same as the slices, so slicing is turned off:
  // 100.7 counts as 100. A later call with another size does not turn it on again; that takes
  // setScale9Enabled.
  preferredSize_ = size;
  // Whole points compared; truncated as floats, so sizes beyond int stay defined.
  if (std::trunc(size.width) == std::trunc(originalSize_.width) &&
      std::trunc(size.height) == std::trunc(originalSize_.height))
    setScale9Enabled(false);
}

void Scale9Sprite::setScale9Enabled(bool enabled) {
  if (scale9Enabled_ == enabled) return;
  scale9Enabled_ = enabled;
  // Slices are dropped in both directions, because visit draws the single image when the mode is
  // off.
  cleanupSlicedSprites();
  protectedChildren_.clear();
  markTransformDirty();
  // Turning the mode on passes through updateWithSprite and so resets the content size; set a
  // custom size after this call.
  if (scale9Enabled_ && scale9Image_)
    updateWithSprite(scale9Image_, spriteRect_, spriteFrameRotated_, offset_, originalSize_,
                     capInsets_);
  positionsAreDirty_ = true;
}

Scale9Sprite* Scale9Sprite::clone() const {
  const Scale9Sprite* self = this;
  // Carries over only what init takes: image, rect, rotation, offset, original size and cap
  // insets. The clone starts at its natural size, without this sprite's scale or flips.
  return make([self](Scale9Sprite* s) {
    return s->init(self->scale9Image_, self->spriteRect_, self->spriteFrameRotated_, self->offset_,
                   self->originalSize_, self->capInsets_);
  });
}

// ---- appearance --------------------------------------------------------------------------

void Scale9Sprite::setState(State state) {
  GLProgramState* program = GLProgramState::getOrCreateWithGLProgramName(
      state == State::GRAY ? "ShaderUIGrayScale" : "ShaderPositionTextureColor_noMVP");
  if (program) {
    if (scale9Image_) scale9Image_->setGLProgramState(program);
    if (scale9Enabled_)
      for (Node* child : protectedChildren_) child->setGLProgramState(program);
  }
  // Remembered even if no program was found, and applied again by updateWithSprite to newly made
  // slices.
  brightState_ = state;
}

void Scale9Sprite::applyBlendFunc() {
  if (scale9Image_) scale9Image_->setBlendFunc(blendFunc_);
  // The cast holds because createSlicedSprites, which fills this list, adds only Sprite objects.
  for (Node* child : protectedChildren_) static_cast<Sprite*>(child)->setBlendFunc(blendFunc_);
}

void Scale9Sprite::setBlendFunc(const BlendFunc& blendFunc) {
  blendFunc_ = blendFunc;
  applyBlendFunc();
}

void Scale9Sprite::setFlippedX(bool flippedX) {
  // A flip is stored as the sign of the node's scale. Reading the scale before the switch and
  // writing it after keeps the reported value: at scale 2, flipping stores -2 and getScaleX still
  // returns 2.
  const float s = getScaleX();
  flippedX_ = flippedX;
  setScaleX(s);
}

void Scale9Sprite::setFlippedY(bool flippedY) {
  const float s = getScaleY();
  flippedY_ = flippedY;
  setScaleY(s);
}

void Scale9Sprite::setScaleX(float scaleX) { Node::setScaleX(flippedX_ ? -scaleX : scaleX); }
float Scale9Sprite::getScaleX() const { return flippedX_ ? -Node::getScaleX() : Node::getScaleX(); }
void Scale9Sprite::setScaleY(float scaleY) { Node::setScaleY(flippedY_ ? -scaleY : scaleY); }
float Scale9Sprite::getScaleY() const { return flippedY_ ? -Node::getScaleY() : Node::getScaleY(); }
void Scale9Sprite::setScale(float scale) {
  // Goes through the setters above rather than Node's own, so an active flip survives.
  setScaleX(scale);
  setScaleY(scale);
  setScaleZ(scale);
}
void Scale9Sprite::setScale(float scaleX, float scaleY) {
  setScaleX(scaleX);
  setScaleY(scaleY);
}

// ---- node overrides ----------------------------------------------------------------------

void Scale9Sprite::setAnchorPoint(const Vec2& anchorPoint) {
  Node::setAnchorPoint(anchorPoint);
  if (!scale9Enabled_ && scale9Image_) {
    // The single image mirrors this node's anchor, and its position depends on it, hence the dirty
    // mark.
    scale9Image_->setAnchorPoint(anchorPoint);
    positionsAreDirty_ = true;
  }
}

void Scale9Sprite::setContentSize(const Size& size) {
  Node::setContentSize(size);
  // The slices are moved at the next visit, so several size changes in one frame cost one layout.
  positionsAreDirty_ = true;
}

void Scale9Sprite::setGlobalZOrder(float globalZOrder) {
  Node::setGlobalZOrder(globalZOrder);
  if (scale9Image_) scale9Image_->setGlobalZOrder(globalZOrder);
  for (Node* child : protectedChildren_) child->setGlobalZOrder(globalZOrder);
}

void Scale9Sprite::onEnter() {
  Node::onEnter();
  // Node's version reaches only children_, so the slices have to be told separately; the other
  // lifecycle overrides do the same.
  for (Node* child : protectedChildren_) child->onEnter();
}
void Scale9Sprite::onEnterTransitionDidFinish() {
  Node::onEnterTransitionDidFinish();
  for (Node* child : protectedChildren_) child->onEnterTransitionDidFinish();
}
void Scale9Sprite::onExit() {
  Node::onExit();
  for (Node* child : protectedChildren_) child->onExit();
}
void Scale9Sprite::onExitTransitionDidStart() {
  Node::onExitTransitionDidStart();
  for (Node* child : protectedChildren_) child->onExitTransitionDidStart();
}

void Scale9Sprite::cleanup() {
  Node::cleanup();
  for (Node* child : protectedChildren_) child->cleanup();
  // The slots keep their own references, so cleanupSlicedSprites can still release the slices
  // afterwards.
  protectedChildren_.clear();
}

void Scale9Sprite::addCameraMask(int flag, bool applyChildren) {
  Node::addCameraMask(flag, applyChildren);
  if (scale9Image_) scale9Image_->addCameraMask(flag, applyChildren);
  for (Node* child : protectedChildren_) child->addCameraMask(flag, true);
}

void Scale9Sprite::updateDisplayedOpacity(uint8_t parentOpacity) {
  // Real and parent opacity multiply as fractions of 255 and are truncated: 128 under 128 gives
  // 64.
  displayedOpacity_ = static_cast<uint8_t>(realOpacity_ * parentOpacity / 255.0);
  updateColor();
  // The image and slices are this sprite's own look and take the value regardless of the cascade
  // setting, which governs only ordinary children.
  if (scale9Image_) scale9Image_->updateDisplayedOpacity(displayedOpacity_);
  for (Node* child : protectedChildren_) child->updateDisplayedOpacity(displayedOpacity_);
  if (cascadeOpacityEnabled_)
    for (Node* child : children_) child->updateDisplayedOpacity(displayedOpacity_);
}

void Scale9Sprite::updateDisplayedColor(const Color3B& parentColor) {
  // Each channel is scaled like opacity: 200 under 100 gives 78.
  displayedColor_.r = static_cast<uint8_t>(realColor_.r * parentColor.r / 255.0);
  displayedColor_.g = static_cast<uint8_t>(realColor_.g * parentColor.g / 255.0);
  displayedColor_.b = static_cast<uint8_t>(realColor_.b * parentColor.b / 255.0);
  updateColor();
  if (scale9Image_) scale9Image_->updateDisplayedColor(displayedColor_);
  for (Node* child : protectedChildren_) child->updateDisplayedColor(displayedColor_);
  if (cascadeColorEnabled_)
    for (Node* child : children_) child->updateDisplayedColor(displayedColor_);
}

void Scale9Sprite::disableCascadeOpacity() {
  displayedOpacity_ = realOpacity_;
  // Full parent opacity lets the children show just their own; the colour version does the same
  // with white.
  for (Node* child : children_) child->updateDisplayedOpacity(255);
  for (Node* child : protectedChildren_) child->updateDisplayedOpacity(255);
}

void Scale9Sprite::disableCascadeColor() {
  for (Node* child : children_) child->updateDisplayedColor(Color3B::WHITE);
  for (Node* child : protectedChildren_) child->updateDisplayedColor(Color3B::WHITE);
  if (scale9Image_) scale9Image_->updateDisplayedColor(Color3B::WHITE);
}

void Scale9Sprite::sortAllProtectedChildren() {
  // Done here, just before drawing, so that changes made since the last frame are all included.
  if (positionsAreDirty_) updatePositions();
  if (reorderProtectedChildDirty_) {
    sortNodes(protectedChildren_);
    reorderProtectedChildDirty_ = false;
  }
}

void Scale9Sprite::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  if (!visible_ || !isVisitableByVisitingCamera()) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  using MS = Director::MatrixStackType;
  director_->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director_->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);
  sortAllChildren();
  // Has to come before the visiting below, which relies on depth order to split the nodes into
  // those behind and those in front.
  sortAllProtectedChildren();
  // Drawing runs from children of negative depth to the slices or image, then the remaining
  // children. i and j mark where each list resumes after its negative part, so no node is drawn
  // twice.
  ssize_t i = visitNegative(children_, 0, renderer, modelViewTransform_, flags);
  ssize_t j = 0;
  if (scale9Enabled_) {
    j = visitNegative(protectedChildren_, 0, renderer, modelViewTransform_, flags);
  } else if (scale9Image_ && scale9Image_->getLocalZOrder() < 0) {
    scale9Image_->visit(renderer, modelViewTransform_, flags);
  }
  if (isVisitableByVisitingCamera()) draw(renderer, modelViewTransform_, flags);
  if (scale9Enabled_) {
    for (; j < protectedChildren_.size(); ++j)
      protectedChildren_.at(j)->visit(renderer, modelViewTransform_, flags);
  } else if (scale9Image_ && scale9Image_->getLocalZOrder() >= 0) {
    scale9Image_->visit(renderer, modelViewTransform_, flags);
  }
  for (; i < children_.size(); ++i) children_.at(i)->visit(renderer, modelViewTransform_, flags);
  // Balances the push above; the early return for an invisible sprite comes before that push.
  director_->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

}  // namespace ui
}  // namespace ge
