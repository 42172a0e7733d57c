/*
 * Holds the display slots of a bone and swaps the node that is shown. Slots come from the bone
 * data's records, a new record or a ready-made node, and changeDisplayWithIndex picks one by
 * handing it to setCurrentDecorativeDisplay. That method moves the collider's activity, the child
 * armature link and one extra reference from the old node to the new. The index, the current slot
 * and the render node describe one choice; the current slot is a plain pointer into the list that
 * owns it, so removeDisplay clears it before erasing the slot.
 */
#include "engine/editor-support/armature/DisplayManager.h"

#include <new>

#include "engine/2d/Node.h"
#include "engine/2d/ParticleSystemQuad.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/ColliderDetector.h"
#include "engine/editor-support/armature/DisplayFactory.h"
#include "engine/editor-support/armature/Skin.h"
#include "engine/editor-support/armature/TransformHelp.h"
#include "engine/editor-support/armature/ArmatureInternal.h"

namespace studio {

DecorativeDisplay* DecorativeDisplay::create() {
  return internal::createWithInit<DecorativeDisplay>();
}

DecorativeDisplay::~DecorativeDisplay() {
  if (display_) display_->release();
  if (displayData_) displayData_->release();
  if (colliderDetector_) colliderDetector_->release();
}

void DecorativeDisplay::setDisplay(ge::Node* display) { internal::replaceRetained(display_, display); }

void DecorativeDisplay::setDisplayData(DisplayData* data) { internal::replaceRetained(displayData_, data); }

void DecorativeDisplay::setColliderDetector(ColliderDetector* detector) {
  internal::replaceRetained(colliderDetector_, detector);
}

DisplayManager* DisplayManager::create(Bone* bone) { return internal::createWithInit<DisplayManager>(bone); }

DisplayManager::~DisplayManager() {
  // The slots may give up their last references here; the render node outlives them through the
  // manager's own.
  decoDisplayList_.clear();
  if (displayRenderNode_) {
    displayRenderNode_->removeFromParentAndCleanup(true);
    displayRenderNode_->release();
  }
}

bool DisplayManager::init(Bone* bone) {
  bone_ = bone;
  initDisplayList(bone->getBoneData());
  return true;
}

void DisplayManager::initDisplayList(BoneData* boneData) {
  decoDisplayList_.clear();
  if (!boneData) return;
  for (DisplayData* data : boneData->displayDataList) {
    DecorativeDisplay* slot = DecorativeDisplay::create();
    // The slot shares the bone data's record instead of copying it, and needs it before
    // createDisplay, which reads the type from there.
    slot->setDisplayData(data);
    DisplayFactory::createDisplay(bone_, slot);
    decoDisplayList_.pushBack(slot);
  }
}

// An index outside the list appends: with 3 slots, both -1 and 7 return a new slot at index 3.
DecorativeDisplay* DisplayManager::slotFor(int index) {
  if (index >= 0 && index < decoDisplayList_.size()) return decoDisplayList_.at(index);
  DecorativeDisplay* slot = DecorativeDisplay::create();
  decoDisplayList_.pushBack(slot);
  return slot;
}

void DisplayManager::showAnewWhenCurrent(int index) {
  if (index != displayIndex_) return;
  // changeDisplayWithIndex ignores the index already shown, so it is reset to -1 to let the new
  // node in. Passing false also clears forceChangeDisplay_.
  displayIndex_ = -1;
  changeDisplayWithIndex(index, false);
}

void DisplayManager::addDisplay(DisplayData* displayData, int index) {
  DecorativeDisplay* slot = slotFor(index);
  DisplayFactory::addDisplay(bone_, slot, displayData);
  showAnewWhenCurrent(index);
}

void DisplayManager::addDisplay(ge::Node* display, int index) {
  DecorativeDisplay* slot = slotFor(index);
  DisplayData* record = nullptr;
  if (auto* skin = dynamic_cast<Skin*>(display)) {
    skin->setBone(bone_);
    auto* spriteRecord = SpriteDisplayData::create();
    DisplayFactory::initSpriteDisplay(bone_, slot, skin->getDisplayName(), skin);
    // The key of this slot's sprite record, else of the nearest earlier one.
    SpriteDisplayData* source = dynamic_cast<SpriteDisplayData*>(slot->getDisplayData());
    // A slot just appended is the last one, so the search starts before it: with 4 slots it tries
    // 2, 1, 0, and with a single slot it does not run.
    for (ssize_t i = decoDisplayList_.size() - 2; !source && i >= 0; --i)
      source = dynamic_cast<SpriteDisplayData*>(decoDisplayList_.at(i)->getDisplayData());
    BaseData key;
    // Copied now because setDisplayData below may release the record that source points to.
    // Without a source the key keeps its defaults.
    if (source) key.copy(&source->skinData);
    skin->setSkinData(key);
    spriteRecord->skinData.copy(&key);
    record = spriteRecord;
  } else if (auto* particles = dynamic_cast<ge::ParticleSystemQuad*>(display)) {
    record = ParticleDisplayData::create();
    particles->removeFromParentAndCleanup(true);
    if (Armature* armature = bone_->getArmature()) particles->setParent(armature);
  } else if (auto* armature = dynamic_cast<Armature*>(display)) {
    auto* armatureRecord = ArmatureDisplayData::create();
    // changeDisplayWithName finds the slot by this name.
    armatureRecord->displayName = armature->getName();
    armature->setParentBone(bone_);
    record = armatureRecord;
  } else {
    record = DisplayData::create();
  }
  slot->setDisplay(display);
  slot->setDisplayData(record);
  showAnewWhenCurrent(index);
}

void DisplayManager::removeDisplay(int index) {
  if (index < 0 || index >= decoDisplayList_.size()) return;
  if (index == displayIndex_) {
    setCurrentDecorativeDisplay(nullptr);
    displayIndex_ = -1;
  }
  decoDisplayList_.erase(index);
}

void DisplayManager::changeDisplayWithIndex(int index, bool force) {
  if (index >= decoDisplayList_.size()) return;  // outside the slots: ignored
  // Stored even when the index is already current, so such a call can switch force alone.
  forceChangeDisplay_ = force;
  if (index == displayIndex_) return;
  displayIndex_ = index;
  if (index >= 0) {
    setCurrentDecorativeDisplay(decoDisplayList_.at(index));
  } else if (displayRenderNode_) {
    displayRenderNode_->removeFromParentAndCleanup(true);
    setCurrentDecorativeDisplay(nullptr);
  }
}

void DisplayManager::changeDisplayWithName(const std::string& name, bool force) {
  for (ssize_t i = 0; i < decoDisplayList_.size(); ++i) {
    DisplayData* data = decoDisplayList_.at(i)->getDisplayData();
    // The first slot with the name wins; an unknown name leaves display and force as they were.
    if (data && data->displayName == name) {
      changeDisplayWithIndex(static_cast<int>(i), force);
      return;
    }
  }
}

void DisplayManager::setCurrentDecorativeDisplay(DecorativeDisplay* decoDisplay) {
  // Off before on, so that a slot set again as current ends up active.
  if (currentDecoDisplay_ && currentDecoDisplay_->getColliderDetector())
    currentDecoDisplay_->getColliderDetector()->setActive(false);
  currentDecoDisplay_ = decoDisplay;
  if (currentDecoDisplay_ && currentDecoDisplay_->getColliderDetector())
    currentDecoDisplay_->getColliderDetector()->setActive(true);

  ge::Node* node = currentDecoDisplay_ ? currentDecoDisplay_->getDisplay() : nullptr;
  if (displayRenderNode_) {
    if (dynamic_cast<Armature*>(displayRenderNode_)) bone_->setChildArmature(nullptr);
    displayRenderNode_->removeFromParentAndCleanup(true);
    // Pairs with the retain below. If the slot shows the same node again, the slot's own reference
    // keeps it alive in between.
    displayRenderNode_->release();
  }
  displayRenderNode_ = node;
  if (!node) {
    displayType_ = CS_DISPLAY_MAX;
    return;
  }
  if (auto* armature = dynamic_cast<Armature*>(node)) {
    bone_->setChildArmature(armature);
    armature->setParentBone(bone_);
  } else if (auto* particles = dynamic_cast<ge::ParticleSystemQuad*>(node)) {
    particles->resetSystem();
  }
  node->setColor(bone_->getDisplayedColor());
  node->setOpacity(bone_->getDisplayedOpacity());
  node->retain();
  // visible_ belongs to the manager, so a hidden bone stays hidden across a change of slot.
  node->setVisible(visible_);
  DisplayData* data = currentDecoDisplay_->getDisplayData();
  // The type comes from the record, not the node's class; DisplayFactory::updateDisplay casts by
  // it, so the two have to match.
  displayType_ = data ? data->displayType : CS_DISPLAY_MAX;
}

DecorativeDisplay* DisplayManager::getDecorativeDisplayByIndex(int index) const {
  if (index < 0 || index >= decoDisplayList_.size()) return nullptr;
  return decoDisplayList_.at(index);
}

void DisplayManager::setVisible(bool visible) {
  if (!displayRenderNode_) return;
  visible_ = visible;
  displayRenderNode_->setVisible(visible);
}

// Zeros stand for no render node here and in the three getters below.
ge::Size DisplayManager::getContentSize() const {
  return displayRenderNode_ ? displayRenderNode_->getContentSize() : ge::Size(0, 0);
}

ge::Rect DisplayManager::getBoundingBox() const {
  return displayRenderNode_ ? displayRenderNode_->getBoundingBox() : ge::Rect(0, 0, 0, 0);
}

ge::Vec2 DisplayManager::getAnchorPoint() const {
  return displayRenderNode_ ? displayRenderNode_->getAnchorPoint() : ge::Vec2(0, 0);
}

ge::Vec2 DisplayManager::getAnchorPointInPoints() const {
  return displayRenderNode_ ? displayRenderNode_->getAnchorPointInPoints() : ge::Vec2(0, 0);
}

bool DisplayManager::containPoint(const ge::Vec2& point) {
  if (!visible_ || displayIndex_ < 0 || !currentDecoDisplay_) return false;
  DisplayData* data = currentDecoDisplay_->getDisplayData();
  if (!data || data->displayType != CS_DISPLAY_SPRITE) return false;
  ge::Node* display = currentDecoDisplay_->getDisplay();
  // The child with tag 0 is tested, not the display itself; without one the answer is false.
  ge::Node* target = display ? display->getChildByTag(0) : nullptr;
  return target && spriteContainsPoint(target, point);
}

bool DisplayManager::containPoint(float x, float y) { return containPoint(ge::Vec2(x, y)); }

}  // namespace studio
