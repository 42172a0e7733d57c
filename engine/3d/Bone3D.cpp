/*
 * Builds a model's bone tree from its node records and keeps two sets of links in step: retained
 * children with weak parent pointers here, and the matching pose links in BonePose.
 * Skeleton3D::create recurses through the records, updateBoneMatrix later starts from the roots,
 * and updateJointMatrix turns the world matrices into skinning palette rows.
 */
#include "engine/3d/Bone3D.h"

#include <algorithm>

#include "engine/3d/Bundle3DData.h"

namespace ge {

Bone3D* Bone3D::create(const std::string& name) {
  auto* bone = new Bone3D(name);
  bone->autorelease();
  return bone;
}

Bone3D::~Bone3D() {
  // Children, also removed ones, keep their parent link while this bone lives; none may
  // point back at it afterwards.
  for (Bone3D* child : children_) unlink(child);
  for (Bone3D* child : removedChildren_) unlink(child);
  // A bone removed from a living parent may still be in that parent's weak list, which must not
  // outlast it.
  if (parent_ != nullptr) parent_->forgetRemovedChild(this);
}

void Bone3D::unlink(Bone3D* child) {
  // addChildBone does not set the parent, so a child here may be linked to another bone, and that
  // link must stay.
  if (child->parent_ != this) return;
  child->parent_ = nullptr;
  child->pose_.setParentPose(nullptr);
}

void Bone3D::forgetRemovedChild(Bone3D* child) {
  removedChildren_.erase(std::remove(removedChildren_.begin(), removedChildren_.end(), child),
                         removedChildren_.end());
}

void Bone3D::writePaletteRows(const Mat4& m, Vec4* palette) {
  // Elements are stored by columns, so a row takes every fourth one and the translation m[12],
  // m[13], m[14] ends up in the w components.
  palette[0].set(m.m[0], m.m[4], m.m[8], m.m[12]);
  palette[1].set(m.m[1], m.m[5], m.m[9], m.m[13]);
  palette[2].set(m.m[2], m.m[6], m.m[10], m.m[14]);
}

void Bone3D::updateJointMatrix(Vec4* palette) {
  Mat4 joint;
  // The inverse bind pose applies first, taking a vertex into the bone's space, before the world
  // matrix moves it to the current pose.
  Mat4::multiply(getWorldMat(), getInverseBindPose(), &joint);
  writePaletteRows(joint, palette);
}

void Bone3D::addChildBone(Bone3D* child) {
  if (children_.contains(child)) return;
  children_.pushBack(child);
  pose_.addChildPose(&child->pose_);
  forgetRemovedChild(child);
}

void Bone3D::detach(Bone3D* child) {
  pose_.removeChildPose(&child->pose_);
  // The removed child keeps its parent link, as a weak pointer this bone looks after.
  if (child->parent_ == this &&
      std::find(removedChildren_.begin(), removedChildren_.end(), child) == removedChildren_.end())
    removedChildren_.push_back(child);
}

void Bone3D::removeChildBoneByIndex(int index) {
  // Detaching comes first because erasing may drop the last reference; the dying child then
  // removes itself from removedChildren_ through its parent link.
  detach(children_.at(index));
  children_.erase(index);
}

void Bone3D::removeChildBone(Bone3D* child) {
  const ssize_t index = children_.getIndex(child);
  if (index >= 0) removeChildBoneByIndex(static_cast<int>(index));
}

void Bone3D::removeAllChildBone() {
  for (Bone3D* child : children_) detach(child);
  children_.clear();
}

Skeleton3D* Skeleton3D::create(const std::vector<NodeData*>& skeleton) {
  auto* result = new Skeleton3D();
  for (const NodeData* record : skeleton) {
    Bone3D* root = result->createBone3D(*record);
    root->resetPose();
    result->rootBones_.pushBack(root);
  }
  result->autorelease();
  return result;
}

Skeleton3D::~Skeleton3D() { removeAllBones(); }

Bone3D* Skeleton3D::createBone3D(const NodeData& record) {
  Bone3D* bone = Bone3D::create(record.id);
  // Children are finished before their parent is appended: a root A with children B and C fills
  // bones_ as B, C, A, at indices 0, 1 and 2.
  for (const NodeData* childRecord : record.children) {
    Bone3D* child = createBone3D(*childRecord);
    bone->addChildBone(child);
    child->parent_ = bone;
    child->pose_.setParentPose(&bone->pose_);
  }
  bones_.pushBack(bone);
  bone->setOriPose(record.transform);
  return bone;
}

void Skeleton3D::updateBoneMatrix() {
  for (Bone3D* root : rootBones_) {
    root->setWorldMatDirty(true);
    root->updateWorldMat();
  }
}

Bone3D* Skeleton3D::getBoneByIndex(unsigned int index) const {
  // A negative int passed as index converts to a huge unsigned value and so also yields null.
  return index < static_cast<unsigned int>(bones_.size()) ? bones_.at(index) : nullptr;
}

Bone3D* Skeleton3D::getBoneByName(const std::string& name) const {
  for (Bone3D* bone : bones_) {
    if (bone->getName() == name) return bone;
  }
  return nullptr;
}

void Skeleton3D::removeAllBones() {
  bones_.clear();
  rootBones_.clear();
}

}  // namespace ge
