#include "engine/editor-support/armature/Bone.h"

#include <new>

#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/DisplayFactory.h"
#include "engine/editor-support/armature/DisplayManager.h"
#include "engine/editor-support/armature/TransformHelp.h"
#include "engine/editor-support/armature/Tween.h"
#include "engine/editor-support/armature/ArmatureInternal.h"

namespace studio {

namespace {
constexpr float kBoneDegreesToRadians = 0.017453292f;
}  // namespace

Bone* Bone::create() { return create(""); }

Bone* Bone::create(const std::string& name) { return internal::createWithInit<Bone>(name); }

Bone::~Bone() {
  releaseParts();
  if (boneData_) boneData_->release();
  if (childArmature_) childArmature_->release();
}

void Bone::releaseParts() {
  if (tween_) tween_->release();
  if (displayManager_) displayManager_->release();
  if (tweenData_) tweenData_->release();
  if (worldInfo_) worldInfo_->release();
  tween_ = nullptr;
  displayManager_ = nullptr;
  tweenData_ = nullptr;
  worldInfo_ = nullptr;
}

bool Bone::init(const std::string& name) {
  setName(name);
  releaseParts();
  tweenData_ = new FrameData();
  tween_ = new Tween();
  tween_->init(this);
  displayManager_ = new DisplayManager();
  displayManager_->init(this);
  worldInfo_ = new BaseData();
  if (boneData_) boneData_->release();
  boneData_ = new BoneData();
  return true;
}

void Bone::setBoneData(BoneData* boneData) {
  if (boneData_ != boneData) {
    boneData->retain();
    if (boneData_) boneData_->release();
    boneData_ = boneData;
  }
  setName(boneData_->name);
  _setLocalZOrder(boneData_->zOrder);
  displayManager_->initDisplayList(boneData_);
}

void Bone::setArmature(Armature* armature) {
  armature_ = armature;
  if (armature_) {
    tween_->setAnimation(armature_->getAnimation());
    if (armature_->getArmatureData()) dataVersion_ = armature_->getArmatureData()->dataVersion;
    armatureParentBone_ = armature_->getParentBone();
  } else {
    armatureParentBone_ = nullptr;
  }
}

void Bone::setChildArmature(Armature* childArmature) {
  if (childArmature_ == childArmature) return;
  if (!childArmature && childArmature_) childArmature_->setParentBone(nullptr);
  if (childArmature) childArmature->retain();
  if (childArmature_) childArmature_->release();
  childArmature_ = childArmature;
}

void Bone::update(float delta) {
  if (parentBone_) boneTransformDirty_ = boneTransformDirty_ || parentBone_->isTransformDirty();
  if (armatureParentBone_ && !boneTransformDirty_)
    boneTransformDirty_ = armatureParentBone_->isTransformDirty();

  if (boneTransformDirty_) {
    worldInfo_->copy(tweenData_);
    if (dataVersion_ >= kVersionCombinedRelative) {
      TransformHelp::nodeConcat(*worldInfo_, *boneData_);
      worldInfo_->scaleX -= 1;
      worldInfo_->scaleY -= 1;
    }
    // The node's own fields, as its getters return them (read here once per bone a frame).
    worldInfo_->x += position_.x;
    worldInfo_->y += position_.y;
    worldInfo_->scaleX = scaleX_ * worldInfo_->scaleX;
    worldInfo_->scaleY = scaleY_ * worldInfo_->scaleY;
    worldInfo_->skewX = worldInfo_->skewX + skewX_ + rotationZ_X_ * kBoneDegreesToRadians;
    worldInfo_->skewY = worldInfo_->skewY + skewY_ - rotationZ_Y_ * kBoneDegreesToRadians;

    if (parentBone_)
      applyParentTransform(parentBone_);
    else if (armatureParentBone_)
      applyParentTransform(armatureParentBone_);

    TransformHelp::nodeToMatrix(*worldInfo_, worldTransform_);
    if (armatureParentBone_)
      worldTransform_ = worldTransform_ * armature_->getNodeToParentTransform();
  }

  DisplayFactory::updateDisplay(
      this, delta, boneTransformDirty_ || (armature_ && armature_->getArmatureTransformDirty()));
  for (Bone* child : childBones_) child->update(delta);
  boneTransformDirty_ = false;
}

void Bone::applyParentTransform(Bone* parent) {
  const float* m = parent->worldTransform_.m;
  const BaseData* info = parent->worldInfo_;
  float x = worldInfo_->x;
  float y = worldInfo_->y;
  worldInfo_->x = x * m[0] + y * m[4] + info->x;
  worldInfo_->y = x * m[1] + y * m[5] + info->y;
  worldInfo_->scaleX *= info->scaleX;
  worldInfo_->scaleY *= info->scaleY;
  worldInfo_->skewX += info->skewX;
  worldInfo_->skewY += info->skewY;
}

void Bone::updateZOrder() {
  if (dataVersion_ >= kVersionCombinedRelative)
    setLocalZOrder(tweenData_->zOrder + boneData_->zOrder);
  else
    setLocalZOrder(tweenData_->zOrder);
}

void Bone::setLocalZOrder(int zOrder) {
  if (getLocalZOrder() != zOrder) ge::Node::setLocalZOrder(zOrder);
}

void Bone::updateColor() {
  ge::Node* display = displayManager_ ? displayManager_->getDisplayRenderNode() : nullptr;
  if (!display) return;
  const ge::Color3B& shown = getDisplayedColor();
  display->setColor(ge::Color3B(static_cast<uint8_t>(shown.r * tweenData_->r / 255),
                                static_cast<uint8_t>(shown.g * tweenData_->g / 255),
                                static_cast<uint8_t>(shown.b * tweenData_->b / 255)));
  display->setOpacity(static_cast<uint8_t>(getDisplayedOpacity() * tweenData_->a / 255));
}

void Bone::updateDisplayedColor(const ge::Color3B& parentColor) {
  ge::Node::updateDisplayedColor(parentColor);
}

void Bone::updateDisplayedOpacity(uint8_t parentOpacity) {
  ge::Node::updateDisplayedOpacity(parentOpacity);
}

ge::Mat4 Bone::getNodeToWorldTransform() const {
  return worldTransform_ * armature_->getNodeToWorldTransform();
}

void Bone::setBlendFunc(const ge::BlendFunc& blendFunc) {
  if (blendFunc_ != blendFunc) {
    blendFunc_ = blendFunc;
    blendDirty_ = true;
  }
}

void Bone::addChildBone(Bone* child) {
  if (childBones_.empty()) childBones_.reserve(4);
  if (childBones_.getIndex(child) >= 0) return;
  childBones_.pushBack(child);
  child->setParentBone(this);
}

void Bone::removeChildBone(Bone* bone, bool recursion) {
  if (childBones_.getIndex(bone) < 0) return;
  if (recursion) {
    ge::Vector<Bone*> grandChildren = bone->childBones_;
    for (Bone* grandChild : grandChildren) bone->removeChildBone(grandChild, recursion);
  }
  bone->setParentBone(nullptr);
  bone->getDisplayManager()->setCurrentDecorativeDisplay(nullptr);
  childBones_.eraseObject(bone);
}

void Bone::removeFromParent(bool recursion) {
  if (parentBone_) parentBone_->removeChildBone(this, recursion);
}

void Bone::addDisplay(DisplayData* displayData, int index) {
  displayManager_->addDisplay(displayData, index);
}

void Bone::addDisplay(ge::Node* display, int index) { displayManager_->addDisplay(display, index); }

void Bone::removeDisplay(int index) { displayManager_->removeDisplay(index); }

void Bone::changeDisplayWithName(const std::string& name, bool force) {
  displayManager_->changeDisplayWithName(name, force);
}

int Bone::getDisplayRenderNodeType() { return displayManager_->getDisplayRenderNodeType(); }

ColliderDetector* Bone::getColliderDetector() const {
  DecorativeDisplay* current = displayManager_->getCurrentDecorativeDisplay();
  return current ? current->getColliderDetector() : nullptr;
}

void Bone::changeDisplayWithIndex(int index, bool force) {
  displayManager_->changeDisplayWithIndex(index, force);
}

ge::Node* Bone::getDisplayRenderNode() { return displayManager_->getDisplayRenderNode(); }

}  // namespace studio
