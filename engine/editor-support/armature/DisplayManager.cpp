#include "engine/editor-support/armature/DisplayManager.h"

#include <new>

#include "engine/2d/Node.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/Bone.h"

namespace studio {

DisplayManager* DisplayManager::create(Bone* bone) {
  auto* manager = new (std::nothrow) DisplayManager();
  if (manager && manager->init(bone)) {
    manager->autorelease();
    return manager;
  }
  delete manager;
  return nullptr;
}

DisplayManager::~DisplayManager() {
  setCurrentDisplay(nullptr);
  for (ge::Node* node : displays_) {
    if (node) node->release();
  }
}

bool DisplayManager::init(Bone* bone) {
  bone_ = bone;
  initDisplayList(bone->getBoneData());
  return true;
}

void DisplayManager::initDisplayList(BoneData* boneData) {
  setCurrentDisplay(nullptr);
  displayIndex_ = -1;
  for (ge::Node* node : displays_) {
    if (node) node->release();
  }
  displays_.clear();
  if (!boneData) return;
  displays_.resize(static_cast<size_t>(boneData->displayDataList.size()), nullptr);
}

void DisplayManager::addDisplay(ge::Node* display, int index) {
  size_t slot = index >= 0 && static_cast<size_t>(index) < displays_.size()
                    ? static_cast<size_t>(index)
                    : displays_.size();
  if (slot == displays_.size()) displays_.push_back(nullptr);
  display->retain();
  if (displays_[slot]) displays_[slot]->release();
  displays_[slot] = display;
  if (static_cast<int>(slot) == displayIndex_) {
    displayIndex_ = -1;
    changeDisplayWithIndex(static_cast<int>(slot), false);
  }
}

void DisplayManager::changeDisplayWithIndex(int index, bool force) {
  if (index >= static_cast<int>(displays_.size())) return;
  forceChangeDisplay_ = force;
  if (index == displayIndex_) return;
  displayIndex_ = index < 0 ? -1 : index;
  setCurrentDisplay(index >= 0 ? displays_[static_cast<size_t>(index)] : nullptr);
}

void DisplayManager::setCurrentDisplay(ge::Node* node) {
  if (displayRenderNode_ == node) return;
  if (displayRenderNode_) {
    displayRenderNode_->removeFromParentAndCleanup(true);
    displayRenderNode_->release();
  }
  displayRenderNode_ = node;
  if (displayRenderNode_) {
    displayRenderNode_->retain();
    if (bone_) bone_->updateColor();
  }
}

}  // namespace studio
