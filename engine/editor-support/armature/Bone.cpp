/*
 * Computes the world pose of each bone of an armature and passes it on to what the bone shows. The
 * tweened key in tweenData_, the rest pose in boneData_ and the node's own transform are joined,
 * then placed under the parent bone; the result lives in worldInfo_ as fields and in
 * worldTransform_ as a matrix. A dirty flag flows from parent to child, so parents must be updated
 * first and flags cleared only after the children have read them. update does this by recursion,
 * updateInOrder by walking the armature's flat bone list, which is invalidated whenever parents or
 * children change. init must run before nearly everything else, as it makes the tween, the display
 * manager and the data records.
 */
#include "engine/editor-support/armature/Bone.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/DisplayFactory.h"
#include "engine/editor-support/armature/DisplayManager.h"
#include "engine/editor-support/armature/Skin.h"
#include "engine/editor-support/armature/TransformHelp.h"
#include "engine/editor-support/armature/Tween.h"
#include "engine/editor-support/armature/ArmatureInternal.h"

namespace studio {

namespace {
// The node keeps its rotations in degrees, the keys their skews in radians: 90 becomes about
// 1.5708.
constexpr float kBoneDegreesToRadians = 0.017453292f;
}  // namespace

Bone* Bone::create() { return create(""); }

Bone* Bone::create(const std::string& name) { return internal::createWithInit<Bone>(name); }

Bone::~Bone() {
  // Children left in this list (removed without recursion) must not point at it.
  for (Bone* child : childBones_) {
    // A child may have been given another parent through setParentBone meanwhile; that link is
    // left alone.
    if (child->parentBone_ == this) child->parentBone_ = nullptr;
  }
  releaseParts();
  if (boneData_) boneData_->release();
  if (childArmature_) childArmature_->release();
}

// Shared by the destructor and init. The pointers are nulled so that a second call releases
// nothing twice.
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

// May run again on a used bone: the old parts are given back first. Each new part starts with the
// one reference the bone owns. tweenData_ is made before the tween and the display manager, which
// receive this bone in their own init. The fresh BoneData is a neutral rest pose (offsets 0,
// scales 1) until setBoneData replaces it.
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

// boneData must not be null. Passing the record already held skips the reference swap but still
// refreshes the name, the z order and the display list, so edits to the record can be applied this
// way.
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

// Needs the tween made by init. Both the old and the new armature must rebuild their bone order.
// The armature is not retained here, and dataVersion_ keeps its value when the armature has no
// data. armatureParentBone_ is a copy of the armature's parent bone as it is at this call.
void Bone::setArmature(Armature* armature) {
  if (armature_ != armature) {
    if (armature_) armature_->invalidateBoneOrder();
    if (armature) armature->invalidateBoneOrder();
  }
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
  // The link back is cut while the reference is still held, since the release below may destroy
  // the child armature.
  if (!childArmature && childArmature_) childArmature_->setParentBone(nullptr);
  if (childArmature) childArmature->retain();
  if (childArmature_) childArmature_->release();
  childArmature_ = childArmature;
}

// The display is updated even when the bone is clean, with the flag telling it whether to take a
// new transform. The flag is cleared last because the children read it during their own update.
void Bone::update(float delta) {
  if (parentBone_) boneTransformDirty_ = boneTransformDirty_ || parentBone_->isTransformDirty();
  if (armatureParentBone_ && !boneTransformDirty_)
    boneTransformDirty_ = armatureParentBone_->isTransformDirty();

  if (boneTransformDirty_) composeWorld();
  DisplayFactory::updateDisplay(
      this, delta, boneTransformDirty_ || (armature_ && armature_->getArmatureTransformDirty()));
  for (Bone* child : childBones_) child->update(delta);
  boneTransformDirty_ = false;
}

// Does the work of update for all bones of the armature without recursion. boneOrder_ must be up
// to date and depth first: each entry holds the index of its parent entry, or -1, and the next
// entry's parent is the current entry or one above it. The clearing loop relies on this.
void Bone::updateInOrder(Armature* armature, float delta) {
  const std::vector<OrderEntry>& order = armature->boneOrder_;
  const unsigned stamp = armature->boneOrderStamp_;
  const bool plainArmature = armature->boneOrderPlainArmature_;
  const int count = static_cast<int>(order.size());
  for (int i = 0; i < count; ++i) {
    Bone* bone = order[i].bone;
    // As update(): the list parent is parentBone_, every bone's armature this one.
    bool& dirty = bone->boneTransformDirty_;
    if (bone->parentBone_) dirty = dirty || bone->parentBone_->boneTransformDirty_;
    if (bone->armatureParentBone_ && !dirty)
      dirty = bone->armatureParentBone_->isTransformDirty();

    if (dirty) bone->composeWorld();
    const bool calledOut =
        bone->updateShownDisplay(delta, dirty || (plainArmature
                                                      ? armature->armatureTransformDirty_
                                                      : armature->getArmatureTransformDirty()));
    // Only code outside this pass (a display's update, a parent armature's transform) can
    // change the lists.
    if ((calledOut || bone->armatureParentBone_) && armature->boneOrderStamp_ != stamp) return;
    // Where subtrees end their bones are clean again, children before parents, as at the
    // end of update().
    const int next = i + 1 < count ? order[i + 1].parent : -1;
    // Example: A (parent -1) has the children B and C (parent 0 each). After A nothing is cleared,
    // as the next parent is A itself; after B the loop clears B and stops at 0; after C it runs to
    // -1 and clears C and A.
    for (int j = i; j != next; j = order[j].parent) order[j].bone->boneTransformDirty_ = false;
  }
}

// The parent must already be composed, as its matrix and fields are read here. Positions go
// through the parent's matrix, scales multiply and skews add. Example: pose x 10, rest x 5 and
// node x 2 give 17; under an unturned parent at x 100 with scale 2 the world x is 17 * 2 + 100 =
// 134.
inline void Bone::composeWorld() {
  // worldInfo_ is the pose with its transform fields composed below: the others are copied.
  BaseData& world = *worldInfo_;
  const BaseData& pose = *tweenData_;
  world.zOrder = pose.zOrder;
  world.tweenRotate = pose.tweenRotate;
  world.useColorInfo = pose.useColorInfo;
  world.a = pose.a;
  world.r = pose.r;
  world.g = pose.g;
  world.b = pose.b;
  // Worked in locals (stores through world could alias the node's fields otherwise).
  float poseX = pose.x, poseY = pose.y, poseSkewX = pose.skewX, poseSkewY = pose.skewY;
  float poseScaleX = pose.scaleX, poseScaleY = pose.scaleY;
  // Relative scales are stored around 1, so one is taken off the sum: 1.2 on a rest scale of 0.5
  // gives 0.7, and a key scale of 1 leaves the rest scale as it is.
  if (dataVersion_ >= kVersionCombinedRelative) {  // TransformHelp::nodeConcat, scales - 1
    const BoneData& rest = *boneData_;
    poseX += rest.x;
    poseY += rest.y;
    poseSkewX += rest.skewX;
    poseSkewY += rest.skewY;
    poseScaleX += rest.scaleX;
    poseScaleY += rest.scaleY;
    poseScaleX -= 1;
    poseScaleY -= 1;
  }
  // The node's own fields, as its getters return them (read here once per bone a frame).
  float x = poseX + position_.x;
  float y = poseY + position_.y;
  float scaleX = scaleX_ * poseScaleX;
  float scaleY = scaleY_ * poseScaleY;
  // The signs follow the rule for keys (skewX = r, skewY = -r): a node rotation of 90 degrees adds
  // 1.5708 to skewX and takes it from skewY.
  float skewX = poseSkewX + skewX_ + rotationZ_X_ * kBoneDegreesToRadians;
  float skewY = poseSkewY + skewY_ - rotationZ_Y_ * kBoneDegreesToRadians;

  // A parent bone takes precedence; a bone without one hangs on the bone that carries the whole
  // armature, if there is one.
  if (const Bone* parent = parentBone_ ? parentBone_ : armatureParentBone_) {
    const float* pm = parent->worldTransform_.m;
    const BaseData& info = *parent->worldInfo_;
    const float px = x * pm[0] + y * pm[4] + info.x;
    const float py = x * pm[1] + y * pm[5] + info.y;
    x = px;
    y = py;
    scaleX *= info.scaleX;
    scaleY *= info.scaleY;
    skewX += info.skewX;
    skewY += info.skewY;
  }
  world.x = x;
  world.y = y;
  world.scaleX = scaleX;
  world.scaleY = scaleY;
  world.skewX = skewX;
  world.skewY = skewY;

  float* m = worldTransform_.m;
  if (!worldPlanar_) {
    m[2] = m[3] = m[6] = m[7] = m[8] = m[9] = m[11] = m[14] = 0;
    m[10] = m[15] = 1;
    worldPlanar_ = true;
  }  // else the identity's z and w parts are in place from the last frame
  m[12] = x;
  m[13] = y;
  // The linear part stays in the matrix while the world skews and scales stay, compared
  // bit for bit (-0 and 0 have different sines).
  const float key[4] = {skewX, skewY, scaleX, scaleY};
  if (!linearInMatrix_ || std::memcmp(key, linearKey_, sizeof key) != 0) {
    std::memcpy(linearKey_, key, sizeof key);
    // Through locals: the pairs (m[0], m[1]) and (m[4], m[5]) are stored together, as the
    // skin and the child bones read them right after.
    float a, b, c, d;
    internal::keyLinearPart(world, &a, &b, &c, &d);
    m[0] = a;
    m[1] = b;
    m[4] = c;
    m[5] = d;
    linearInMatrix_ = true;
  }
  // Only the matrix takes in the armature's own transform, not worldInfo_. The product may have z
  // parts and no longer matches linearKey_, so both flags drop and the next pass writes the whole
  // matrix again.
  if (armatureParentBone_) {
    worldTransform_ = worldTransform_ * armature_->getNodeToParentTransform();
    worldPlanar_ = false;  // checked where it matters
    linearInMatrix_ = false;
  }
}

// Returns true when code outside this pass may have run, which tells updateInOrder to check that
// the bone order still holds. Other kinds of display are updated even when clean, as they may need
// delta; a sprite has nothing to do until its transform changes.
inline bool Bone::updateShownDisplay(float delta, bool dirty) {
  DisplayManager* displays = displayManager_;  // a plain Bone's own: a plain manager
  ge::Node* display = displays->getDisplayRenderNode();
  if (!display) return false;
  if (displays->getDisplayRenderNodeType() != CS_DISPLAY_SPRITE) {
    DisplayFactory::updateDisplay(this, delta, dirty);
    return true;
  }
  if (!dirty) return false;
  auto* skin = static_cast<Skin*>(display);
  bool calledOut = false;
  // A skin bound to this bone can take the matrix directly.
  if (skin->bone_ == this) {
    skin->applyBoneTransform(worldTransform_, worldPlanar_);
  } else {
    skin->updateArmatureTransform();  // asks its own bone
    calledOut = true;
  }
  DecorativeDisplay* current = displays->DisplayManager::getCurrentDecorativeDisplay();
  ColliderDetector* detector = current ? current->getColliderDetector() : nullptr;
  if (!detector) return calledOut;
  DisplayFactory::updateColliders(this, display, detector);
  return true;
}

// Changes only the upward link; the child lists are kept by addChildBone and removeChildBone. The
// parent is not retained, which is why the destructor clears this link in its children.
void Bone::setParentBone(Bone* parent) {
  if (parentBone_ == parent) return;
  parentBone_ = parent;
  if (armature_) armature_->invalidateBoneOrder();
}

// From the relative data version on the key holds an offset: key 2 on rest 5 gives 7. Older data
// holds the final order.
void Bone::updateZOrder() {
  if (dataVersion_ >= kVersionCombinedRelative)
    setLocalZOrder(tweenData_->zOrder + boneData_->zOrder);
  else
    setLocalZOrder(tweenData_->zOrder);
}

void Bone::setLocalZOrder(int zOrder) {
  // Equal values stop here, so repeated calls from updateZOrder cost the node nothing.
  if (getLocalZOrder() != zOrder) ge::Node::setLocalZOrder(zOrder);
}

// Each channel is a product of two values scaled to 0..255, rounded down: 200 shown with a key of
// 128 gives 25600 / 255 = 100, and a key of 255 changes nothing. Key channels must stay within
// 0..255, as the cast keeps only eight bits.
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

// Needs an armature. worldTransform_ is the matrix from the last composition, so a change to the
// pose shows here only after the next update.
ge::Mat4 Bone::getNodeToWorldTransform() const {
  return worldTransform_ * armature_->getNodeToWorldTransform();
}

void Bone::setBlendFunc(const ge::BlendFunc& blendFunc) {
  if (blendFunc_ != blendFunc) {
    blendFunc_ = blendFunc;
    blendDirty_ = true;
  }
}

// A bone counts as its own descendant, and a null bone gives false. On a loop A, B, A searched for
// C from A, the fast walker is at A and the slow one at B after one round; after the second both
// are at A, which ends the search.
bool Bone::descendsFrom(const Bone* bone) const {
  // Two walkers up the parents, one twice as fast: they meet only on a loop made through
  // setParentBone, after the fast one has passed every bone of it.
  const Bone* slow = this;
  const Bone* fast = this;
  while (fast != nullptr) {
    if (fast == bone) return true;
    fast = fast->parentBone_;
    if (fast == nullptr) return false;
    if (fast == bone) return true;
    fast = fast->parentBone_;
    slow = slow->parentBone_;
    if (fast == slow) return false;
  }
  return false;
}

void Bone::addChildBone(Bone* child) {
  // A child that is this bone or above it would close a loop of parents.
  if (child == nullptr || descendsFrom(child)) return;
  if (childBones_.empty()) childBones_.reserve(4);
  // Adding a child twice changes nothing.
  if (childBones_.getIndex(child) >= 0) return;
  childBones_.pushBack(child);
  child->setParentBone(this);
  // setParentBone invalidates only the order of the child's armature, which may still be null;
  // this covers the armature of this bone.
  if (armature_) armature_->invalidateBoneOrder();
}

// Does nothing for a bone that is not a direct child. With recursion the whole subtree is taken
// apart from the bottom up; without it the removed bone keeps its own children.
void Bone::removeChildBone(Bone* bone, bool recursion) {
  if (childBones_.getIndex(bone) < 0) return;
  if (recursion) {
    // A copy, because each nested call erases from the list being walked.
    ge::Vector<Bone*> grandChildren = bone->childBones_;
    for (Bone* grandChild : grandChildren) bone->removeChildBone(grandChild, recursion);
  }
  bone->setParentBone(nullptr);
  bone->getDisplayManager()->setCurrentDecorativeDisplay(nullptr);
  // Erased last, since the lines above still use the bone.
  childBones_.eraseObject(bone);
  if (armature_) armature_->invalidateBoneOrder();
}

// Acts only on the link to a parent bone, so a bone at the top of its armature stays where it is.
void Bone::removeFromParent(bool recursion) {
  if (parentBone_) parentBone_->removeChildBone(this, recursion);
}

// The display calls from here on pass straight to the display manager, so they are valid only
// after init.
void Bone::addDisplay(DisplayData* displayData, int index) {
  displayManager_->addDisplay(displayData, index);
}

void Bone::addDisplay(ge::Node* display, int index) { displayManager_->addDisplay(display, index); }

void Bone::removeDisplay(int index) { displayManager_->removeDisplay(index); }

void Bone::changeDisplayWithName(const std::string& name, bool force) {
  displayManager_->changeDisplayWithName(name, force);
}

int Bone::getDisplayRenderNodeType() { return displayManager_->getDisplayRenderNodeType(); }

// Null when nothing is shown as well as when the current display has no detector.
ColliderDetector* Bone::getColliderDetector() const {
  DecorativeDisplay* current = displayManager_->getCurrentDecorativeDisplay();
  return current ? current->getColliderDetector() : nullptr;
}

void Bone::changeDisplayWithIndex(int index, bool force) {
  displayManager_->changeDisplayWithIndex(index, force);
}

ge::Node* Bone::getDisplayRenderNode() { return displayManager_->getDisplayRenderNode(); }

}  // namespace studio
