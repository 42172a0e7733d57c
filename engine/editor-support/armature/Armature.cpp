/*
 * Builds a skeleton of bones from named records, poses it each frame and draws what the bones
 * show. init() fetches the records, has createBone() make the bones through addBone(), then runs
 * one update() so that the box, offset and anchor can be measured from a real pose. Each frame
 * update() first advances the animation, then walks the bones from the top ones down; visit() then
 * hands over to draw(), which draws the bones' displays itself. A bone is held in three places
 * that have to change together: the name map, the bone tree (top list or a parent's child list)
 * and the node children. Changes to the tree also invalidate the cached walk order.
 */
#include "engine/editor-support/armature/Armature.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/ArmatureInternal.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/ColliderDetector.h"
#include "engine/editor-support/armature/DisplayManager.h"
#include "engine/editor-support/armature/Skin.h"
#include "engine/platform/Director.h"
#include "engine/renderer/DrawPrimitives.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Texture2D.h"

namespace studio {

namespace {

const char kNewArmatureName[] = "new_armature";
constexpr ge::BlendFunc kArmatureDefaultBlend{1u, 0x0303u};      // GL_ONE, 1 - src alpha
constexpr ge::BlendFunc kArmatureStraightAlphaBlend{0x0302u, 0x0303u};  // src alpha, 1 - src alpha

// Recognises the box of a bone that shows nothing. All four values must be near zero: a box of no
// size at (5, 5) does not count and still takes part in the bounding box.
bool isZeroRect(const ge::Rect& r) {
  return std::fabs(r.origin.x) < FLT_EPSILON && std::fabs(r.origin.y) < FLT_EPSILON &&
         std::fabs(r.size.width) < FLT_EPSILON && std::fabs(r.size.height) < FLT_EPSILON;
}

}  // namespace

Armature* Armature::create() { return internal::createWithInit<Armature>(); }

Armature* Armature::create(const std::string& name) { return internal::createWithInit<Armature>(name); }

Armature* Armature::create(const std::string& name, Bone* parentBone) {
  return internal::createWithInit<Armature>(name, parentBone);
}

Armature::~Armature() {
  clearBones();
  if (animation_) animation_->release();
  if (armatureData_) armatureData_->release();
}

// The back pointers go first, while the lists still hold the bones, since a bone retained
// elsewhere can outlive this armature.
void Armature::clearBones() {
  for (Bone* bone : topBoneList_) bone->setArmature(nullptr);
  boneDic_.clear();
  topBoneList_.clear();
  invalidateBoneOrder();
}

// Can run again on a used armature: children, animation and bones are dropped before anything is
// looked up. A false return therefore leaves the armature without bones, not with its former ones.
bool Armature::init(const std::string& name) {
  removeAllChildren();
  if (animation_) animation_->release();
  animation_ = new ArmatureAnimation();
  animation_->init(this);
  clearBones();
  blendFunc_ = {1u, 0x0303u};
  setName(name);

  ArmatureDataManager* manager = ArmatureDataManager::getInstance();
  if (!manager) return false;
  if (!name.empty()) {
    AnimationData* animationData = manager->getAnimationData(name);
    ArmatureData* armatureData = manager->getArmatureData(name);
    // Everything below reads these records and the first movement.
    if (!animationData || !armatureData || animationData->movementNames.empty()) return false;
    MovementData* movement = animationData->getMovement(animationData->movementNames[0]);
    if (!movement) return false;
    animation_->setAnimationData(animationData);
    // Has to come before the loop, because createBone() looks bones up in armatureData_.
    setArmatureData(armatureData);

    // The map's order does not matter: createBone() makes missing parents itself, and a bone
    // already made as some other bone's parent is simply returned.
    for (const auto& entry : armatureData->boneDataMap) {
      Bone* bone = createBone(entry.first);
      if (!bone) return false;
      // Bones without a track or keys in the first movement keep the display index -1 given by
      // createBone().
      MovementBoneData* track = movement->getMovementBoneData(bone->getName());
      if (track && !track->frameList.empty()) {
        FrameData* first = track->getFrameData(0);
        bone->getTweenData()->copy(first);
        bone->changeDisplayWithIndex(first->displayIndex, false);
      }
    }
    // A step of zero time puts the bones in their first pose; updateOffsetPoint() measures the
    // displays and so has to follow it.
    update(0);
    updateOffsetPoint();
  } else {
    setName(kNewArmatureName);
    ArmatureData* armatureData = ArmatureData::create();
    armatureData->name = kNewArmatureName;
    AnimationData* animationData = AnimationData::create();
    animationData->name = kNewArmatureName;
    manager->addArmatureData(kNewArmatureName, armatureData);
    manager->addAnimationData(kNewArmatureName, animationData);
    setArmatureData(armatureData);
    animation_->setAnimationData(animationData);
  }
  setGLProgramState(ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor"));
  setCascadeOpacityEnabled(true);
  setCascadeColorEnabled(true);
  return true;
}

bool Armature::init(const std::string& name, Bone* parentBone) {
  // Set before the bones exist, so that each one already finds the parent bone when addBone()
  // links it to this armature.
  parentBone_ = parentBone;
  return init(name);
}

Bone* Armature::createBone(const std::string& boneName) {
  if (Bone* existing = getBone(boneName)) return existing;
  BoneData* boneData = armatureData_ ? armatureData_->getBoneData(boneName) : nullptr;
  if (!boneData) return nullptr;
  // Parents first. A parent chain that comes back to a bone still being made ends there:
  // that parent is not a bone yet, so the bone asking for it becomes a top bone.
  const std::string& parentName = boneData->parentName;
  // With A naming B as parent and B naming A, createBone("A") notes A and makes B; B finds A in
  // the list and skips it, addBone() finds no A in the map, and B becomes a top bone. A is then
  // added below B. A bone naming itself also ends up on top.
  if (!parentName.empty() && parentName != boneName &&
      std::find(bonesInMaking_.begin(), bonesInMaking_.end(), parentName) == bonesInMaking_.end()) {
    bonesInMaking_.push_back(boneName);
    createBone(parentName);
    bonesInMaking_.pop_back();
  }
  Bone* bone = Bone::create(boneName);
  addBone(bone, parentName);
  bone->setBoneData(boneData);
  bone->getDisplayManager()->changeDisplayWithIndex(-1, false);
  return bone;
}

// A parent name that is not in the map is treated like an empty one: the bone goes to the top
// list.
void Armature::addBone(Bone* bone, const std::string& parentName) {
  Bone* parent = parentName.empty() ? nullptr : boneDic_.at(parentName);
  if (parent && parent != bone)
    parent->addChildBone(bone);
  else
    topBoneList_.pushBack(bone);
  invalidateBoneOrder();
  bone->setArmature(this);
  boneDic_.insert(bone->getName(), bone);
  addChild(bone);
}

Bone* Armature::getBone(const std::string& name) const { return boneDic_.at(name); }

void Armature::changeBoneParent(Bone* bone, const std::string& parentName) {
  // A bone below itself would close a loop of parents: nothing changes.
  Bone* named = parentName.empty() ? nullptr : boneDic_.at(parentName);
  if (named != nullptr && named->descendsFrom(bone)) return;
  invalidateBoneOrder();
  if (Bone* parent = bone->getParentBone()) {
    parent->removeChildBone(bone, false);
    bone->setParentBone(nullptr);
  }
  if (parentName.empty()) return;
  if (Bone* parent = boneDic_.at(parentName)) {
    parent->addChildBone(bone);
    // Left in the top list as well, the bone would be reached twice by the walk, and
    // buildBoneOrder() would give up the single pass.
    topBoneList_.eraseObject(bone);
  } else {
    topBoneList_.pushBack(bone);
  }
}

void Armature::removeBone(Bone* bone, bool recursion) {
  bone->retain();  // alive until every list has let it go
  // Its tween writes into the bone's pose: it must not outlive the bone in the movement.
  animation_->tweenList_.eraseObject(bone->getTween());
  bone->setArmature(nullptr);
  bone->removeFromParent(recursion);
  topBoneList_.eraseObject(bone);
  invalidateBoneOrder();
  boneDic_.erase(bone->getName());
  removeChild(bone, true);
  bone->release();
}

// The animation goes first because its tweens write the poses the bones then use. The order is
// checked only after that, so bone lists changed during the animation step are walked anew.
void Armature::update(float dt) {
  animation_->update(dt);
  if (!boneOrderKnown_) buildBoneOrder();
  if (boneOrderPlain_) {
    Bone::updateInOrder(this, dt);
  } else {
    for (Bone* bone : topBoneList_) bone->update(dt);
  }
  // Cleared last, so bones can still ask for the flag during their own update.
  armatureTransformDirty_ = false;
}

// Flattens the tree into entries of a bone and its parent's index, each parent before its
// children. For a top bone A with children B and C, and D below B, the result is (A, -1), (B, 0),
// (D, 1), (C, 0). The first bone that does not fit ends the walk and empties the list; update()
// then lets the top bones update themselves.
void Armature::buildBoneOrder() {
  boneOrder_.clear();
  boneOrderPlainArmature_ = typeid(*this) == typeid(Armature);
  bool plain = true;
  std::unordered_set<const Bone*> seen;
  // Depth first without recursion: (entry index, next child) of the bones on the way down.
  std::vector<std::pair<int, ssize_t>> path;
  auto enter = [&](Bone* bone, int parent) {
    const Bone* listParent = parent < 0 ? nullptr : boneOrder_[parent].bone;
    // Anything update() could take another way through: the bones' own update.
    if (typeid(*bone) != typeid(Bone) || !seen.insert(bone).second ||
        bone->parentBone_ != listParent || bone->armature_ != this)
      plain = false;
    boneOrder_.push_back({bone, parent});
    path.emplace_back(static_cast<int>(boneOrder_.size()) - 1, 0);
  };
  for (Bone* top : topBoneList_) {
    enter(top, -1);
    while (plain && !path.empty()) {
      auto& [entry, next] = path.back();
      const ge::Vector<Bone*>& children = boneOrder_[entry].bone->childBones_;
      if (next < children.size()) {
        // The index moves on before enter() is called: enter() appends to path, which may
        // reallocate it and leave entry and next dangling.
        Bone* child = children.at(next++);
        enter(child, entry);
      } else {
        path.pop_back();
      }
    }
    if (!plain) break;
  }
  boneOrderPlain_ = plain;
  if (!plain) boneOrder_.clear();
  boneOrderKnown_ = true;
}

const ge::Mat4& Armature::getNodeToParentTransform() const {
  // Remembers that the transform changed until the next update() ends, even if the matrix is asked
  // for several times in between.
  if (isTransformDirty()) armatureTransformDirty_ = true;
  return ge::Node::getNodeToParentTransform();
}

Bone* Armature::getBoneAtPoint(float x, float y) const {
  const auto& children = getChildren();
  // Goes backwards because draw() goes forwards: where displays overlap, the one drawn last, on
  // top, is found first.
  for (ssize_t i = children.size() - 1; i >= 0; --i) {
    auto* bone = dynamic_cast<Bone*>(children.at(i));
    if (bone && bone->getDisplayManager()->containPoint(x, y)) return bone;
  }
  return nullptr;
}

void Armature::visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
                     uint32_t parentFlags) {
  if (!isVisible()) return;
  // Done before the camera test, so the transform is brought up to date even when this camera
  // skips the armature.
  uint32_t flags = processParentFlags(parentTransform, parentFlags);
  if (!isVisitableByVisitingCamera()) return;
  using MS = ge::Director::MatrixStackType;
  ge::Director* director = ge::Director::getInstance();
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, getModelViewTransform());
  // draw() follows the child list, so the sorting has to be finished before it.
  sortAllChildren();
  draw(renderer, getModelViewTransform(), flags);
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void Armature::draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) {
  for (ge::Node* child : getChildren()) {
    auto* bone = dynamic_cast<Bone*>(child);
    if (!bone) {
      child->visit(renderer, transform, flags);
      continue;
    }
    ge::Node* node = bone->getDisplayRenderNode();
    if (!node) continue;
    switch (bone->getDisplayRenderNodeType()) {
      case CS_DISPLAY_ARMATURE:
        // An inner armature is drawn directly with this armature's transform; its own visit(),
        // with the matrix push and the sorting, does not run.
        static_cast<Armature*>(node)->draw(renderer, transform, flags);
        break;
      case CS_DISPLAY_SPRITE: {
        auto* skin = static_cast<Skin*>(node);
        skin->updateTransform();
        const ge::BlendFunc& boneBlend = bone->getBlendFunc();
        // A blend set on the bone wins over the armature's. The default blend expects colours
        // already multiplied by alpha; for a texture without that, a white pixel of alpha 0.5
        // would add 1 instead of 0.5, hence the switch to source alpha. An armature blend other
        // than the default is used as it is.
        if (boneBlend != kArmatureDefaultBlend) {
          skin->setBlendFunc(boneBlend);
        } else if (blendFunc_ == kArmatureDefaultBlend && skin->getTexture() &&
                   !skin->getTexture()->hasPremultipliedAlpha()) {
          skin->setBlendFunc(kArmatureStraightAlphaBlend);
        } else {
          skin->setBlendFunc(blendFunc_);
        }
        skin->draw(renderer, transform, flags);
        break;
      }
      default:
        node->visit(renderer, transform, flags);
        break;
    }
  }
}

ge::Rect Armature::getBoundingBox() const {
  bool first = true;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (ge::Node* child : getChildren()) {
    auto* bone = dynamic_cast<Bone*>(child);
    if (!bone) continue;
    ge::Rect r = bone->getDisplayManager()->getBoundingBox();
    // An empty box would pull the origin in: a display covering (10, 10) to (30, 30) would give a
    // box starting at (0, 0).
    if (isZeroRect(r)) continue;
    if (first) {
      minX = r.getMinX();
      minY = r.getMinY();
      maxX = r.getMaxX();
      maxY = r.getMaxY();
      first = false;
    } else {
      minX = std::min(minX, r.getMinX());
      minY = std::min(minY, r.getMinY());
      maxX = std::max(maxX, r.getMaxX());
      maxY = std::max(maxY, r.getMaxY());
    }
  }
  return ge::RectApplyTransform(ge::Rect(minX, minY, maxX - minX, maxY - minY),
                                getNodeToParentTransform());
}

void Armature::updateOffsetPoint() {
  ge::Rect rect = getBoundingBox();
  setContentSize(rect.size);
  // Must precede setAnchorPoint(), which reads both the size and the offset. A box at (-20, -10)
  // of size 100 x 50 gives the offset (20, 10) and the anchor (0.2, 0.2); there the anchor in
  // points becomes (100 * 0.2 - 20, 50 * 0.2 - 10) = (0, 0), while the real one is (20, 10).
  offsetPoint_ = ge::Vec2(-rect.origin.x, -rect.origin.y);
  if (rect.size.width != 0 && rect.size.height != 0)
    setAnchorPoint(ge::Vec2(offsetPoint_.x / rect.size.width, offsetPoint_.y / rect.size.height));
}

void Armature::setAnchorPoint(const ge::Vec2& point) {
  const ge::Vec2& current = getAnchorPoint();
  if (std::fabs(point.x - current.x) <= FLT_EPSILON &&
      std::fabs(point.y - current.y) <= FLT_EPSILON)
    return;
  anchorPoint_ = point;
  const ge::Size& size = getContentSize();
  anchorPointInPoints_ = ge::Vec2(size.width * point.x - offsetPoint_.x,
                                  size.height * point.y - offsetPoint_.y);
  realAnchorPointInPoints_ = ge::Vec2(size.width * point.x, size.height * point.y);
  markTransformDirty();
}

void Armature::onEnter() {
  ge::Node::onEnter();
  scheduleUpdate();
}

void Armature::onExit() {
  ge::Node::onExit();
  unscheduleUpdate();
}

void Armature::drawContour() {
  std::vector<ge::Vec2> points;
  for (const auto& entry : boneDic_) {
    ColliderDetector* detector = entry.second->getColliderDetector();
    if (!detector) continue;
    for (ColliderBody* body : detector->getColliderBodyList()) {
      const std::vector<ge::Vec2>& outline = body->getCalculatedVertexList();
      if (outline.empty()) continue;
      // Copies the outline into one buffer reused for all bodies, which spares an allocation for
      // most outlines.
      points.assign(outline.begin(), outline.end());
      ge::DrawPrimitives::drawPoly(points.data(), static_cast<unsigned int>(points.size()), true);
    }
  }
}

void Armature::setAnimation(ArmatureAnimation* animation) {
  internal::replaceRetained(animation_, animation);
}

void Armature::setArmatureData(ArmatureData* armatureData) {
  internal::replaceRetained(armatureData_, armatureData);
}

void Armature::setParentBone(Bone* parentBone) {
  parentBone_ = parentBone;
  // The armature stays the same; setting it again makes each bone pick up the new parent bone.
  for (const auto& entry : boneDic_) entry.second->setArmature(this);
}

}  // namespace studio
