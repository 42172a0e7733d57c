#include "engine/editor-support/armature/Skin.h"

#include <new>
#include <utility>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "engine/2d/SpriteFrameCache.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureInternal.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/platform/Director.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"

namespace studio {

namespace {

constexpr float kSkinRadiansToDegrees = 57.29578f;

template <class Init>
Skin* createSkin(Init&& init) {
  auto* skin = new (std::nothrow) Skin();
  if (skin && init(skin)) {
    skin->autorelease();
    return skin;
  }
  delete skin;
  return nullptr;
}

}  // namespace

Skin* Skin::create() {
  return createSkin([](Skin* skin) { return skin->init(); });
}

Skin* Skin::createWithSpriteFrameName(const std::string& spriteFrameName) {
  return createSkin([&](Skin* skin) { return skin->initWithSpriteFrameName(spriteFrameName); });
}

Skin* Skin::create(const std::string& fileName) {
  return createSkin([&](Skin* skin) { return skin->initWithFile(fileName); });
}

bool Skin::initWithSpriteFrameName(const std::string& spriteFrameName) {
  displayName_ = spriteFrameName;
  ge::SpriteFrame* frame = ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(spriteFrameName);
  return frame && initWithSpriteFrame(frame);
}

bool Skin::initWithFile(const std::string& fileName) {
  displayName_ = fileName;
  return ge::Sprite::initWithFile(fileName);
}

void Skin::setSkinData(const BaseData& skinData) {
  skinData_.copy(&skinData);
  setScaleX(skinData.scaleX);
  setScaleY(skinData.scaleY);
  setRotationSkewX(skinData.skewX * kSkinRadiansToDegrees);
  setRotationSkewY(skinData.skewY * -kSkinRadiansToDegrees);
  setPosition(skinData.x, skinData.y);
  markTransformDirty();  // the combined transform set last is not the skin's own
  skinTransform_ = ge::Node::getNodeToParentTransform();
  skinPlanar_ = internal::isPlanar(skinTransform_.m);
  updateArmatureTransform();
}

void Skin::updateArmatureTransform() {
  if (bone_) {
    const ge::Mat4& boneTransform = bone_->getNodeToArmatureTransform();
    applyBoneTransform(boneTransform, bone_->isOwnPlanarTransform(boneTransform));
  } else {
    transform_ = skinTransform_;
    transformDirty_ = false;
    transformUpdated_ = true;
  }
}

void Skin::updateTransform() {
  if (!visible_) {
    quad_.br.vertices = quad_.tl.vertices = quad_.tr.vertices = quad_.bl.vertices =
        ge::Vec3(0, 0, 0);
  } else {
    const ge::Mat4& t = transformDirty_ ? ge::Node::getNodeToParentTransform() : transform_;
    float x = t.m[12];
    float y = t.m[13];
    float cr = t.m[0];
    float sr = t.m[1];
    float cr2 = t.m[5];
    float sr2 = -t.m[4];
    float left = offsetPosition_.x;
    float right = left + rect_.size.width;
    float bottom = offsetPosition_.y;
    float top = bottom + rect_.size.height;
    const float z = positionZ_;
#if defined(__SSE__) || defined(__x86_64__)
    // The products of each edge with both axes in two vector products, the corners' sums in
    // four lanes: per corner the same operations in the same order as the plain formula.
    __m128 edges = _mm_setr_ps(left, right, bottom, top);
    if (flippedX_) edges = _mm_shuffle_ps(edges, edges, _MM_SHUFFLE(3, 2, 0, 1));  // right, left
    if (flippedY_) edges = _mm_shuffle_ps(edges, edges, _MM_SHUFFLE(2, 3, 1, 0));  // top, bottom
    const __m128 linear = _mm_setr_ps(cr, sr, -sr2, cr2);  // m[0], m[1], m[4], m[5]
    const __m128 negateUpper = _mm_setr_ps(0.0f, 0.0f, -0.0f, -0.0f);
    // (cr, cr, sr2, sr2) and (sr, sr, cr2, cr2)
    const __m128 alongX = _mm_xor_ps(_mm_shuffle_ps(linear, linear, _MM_SHUFFLE(2, 2, 0, 0)),
                                     negateUpper);
    const __m128 alongY = _mm_shuffle_ps(linear, linear, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 productsX = _mm_mul_ps(edges, alongX);  // leftX, rightX, bottomX, topX
    const __m128 productsY = _mm_mul_ps(edges, alongY);  // leftY, rightY, bottomY, topY
    // Corners bl, br, tr, tl: (left, bottom), (right, bottom), (right, top), (left, top).
    const __m128 xs = _mm_add_ps(
        _mm_sub_ps(_mm_shuffle_ps(productsX, productsX, _MM_SHUFFLE(0, 1, 1, 0)),
                   _mm_shuffle_ps(productsX, productsX, _MM_SHUFFLE(3, 3, 2, 2))),
        _mm_set1_ps(x));
    const __m128 ys = _mm_add_ps(
        _mm_add_ps(_mm_shuffle_ps(productsY, productsY, _MM_SHUFFLE(0, 1, 1, 0)),
                   _mm_shuffle_ps(productsY, productsY, _MM_SHUFFLE(3, 3, 2, 2))),
        _mm_set1_ps(y));
    const __m128 bottomPair = _mm_unpacklo_ps(xs, ys);  // bl.x, bl.y, br.x, br.y
    const __m128 topPair = _mm_unpackhi_ps(xs, ys);     // tr.x, tr.y, tl.x, tl.y
    _mm_storel_pi(reinterpret_cast<__m64*>(&quad_.bl.vertices.x), bottomPair);
    _mm_storeh_pi(reinterpret_cast<__m64*>(&quad_.br.vertices.x), bottomPair);
    _mm_storel_pi(reinterpret_cast<__m64*>(&quad_.tr.vertices.x), topPair);
    _mm_storeh_pi(reinterpret_cast<__m64*>(&quad_.tl.vertices.x), topPair);
    quad_.bl.vertices.z = quad_.br.vertices.z = quad_.tr.vertices.z = quad_.tl.vertices.z = z;
#else
    if (flippedX_) std::swap(left, right);
    if (flippedY_) std::swap(bottom, top);
    // Each product once; every corner sums them in the same order as the plain formula.
    const float leftX = left * cr, rightX = right * cr, bottomX = bottom * sr2, topX = top * sr2;
    const float leftY = left * sr, rightY = right * sr, bottomY = bottom * cr2, topY = top * cr2;
    const auto corner = [z](ge::Vec3& v, float cx, float cy) {
      v.x = cx;
      v.y = cy;
      v.z = z;
    };
    corner(quad_.bl.vertices, leftX - bottomX + x, leftY + bottomY + y);
    corner(quad_.br.vertices, rightX - bottomX + x, rightY + bottomY + y);
    corner(quad_.tr.vertices, rightX - topX + x, rightY + topY + y);
    corner(quad_.tl.vertices, leftX - topX + x, leftY + topY + y);
#endif
  }
  if (textureAtlas_) textureAtlas_->updateQuad(&quad_, textureAtlas_->getTotalQuads());
}

void Skin::draw(ge::Renderer* renderer, const ge::Mat4& /*transform*/, uint32_t flags) {
  if (!renderer) return;
  const ge::Mat4& mv = ge::Director::getInstance()->getMatrix(
      ge::Director::MatrixStackType::MATRIX_STACK_MODELVIEW);
  quadCommand_.init(getGlobalZOrder(), texture_ ? texture_->getName() : 0, getGLProgramState(),
                    blendFunc_, &quad_, 1, mv, flags);
  renderer->addCommand(&quadCommand_);
}

Armature* Skin::worldArmature() const {
  // The bone's armature as it is now; without a bone or outside any armature the skin
  // stands alone (the one setBone saw may be gone: it is not held).
  return bone_ ? bone_->getArmature() : nullptr;
}

ge::Mat4 Skin::getNodeToWorldTransform() const {
  const ge::Mat4& own = ge::Node::getNodeToParentTransform();
  Armature* armature = worldArmature();
  return armature ? armature->getNodeToWorldTransform() * own : own;
}

ge::Mat4 Skin::getNodeToWorldTransformAR() const {
  ge::Mat4 displayTransform = ge::Node::getNodeToParentTransform();
  ge::Vec2 anchor = ge::PointApplyTransform(getAnchorPointInPoints(), displayTransform);
  displayTransform.m[12] = anchor.x;
  displayTransform.m[13] = anchor.y;
  Armature* armature = worldArmature();
  return armature ? armature->getNodeToWorldTransform() * displayTransform : displayTransform;
}

void Skin::setBone(Bone* bone) {
  bone_ = bone;
  if (bone && bone->getArmature()) armature_ = bone->getArmature();
}

}  // namespace studio
