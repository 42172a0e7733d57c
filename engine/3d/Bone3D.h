#pragma once

#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "engine/math/BonePose.h"
#include "engine/math/Vec4.h"

namespace ge {

struct NodeData;
class Skeleton3D;

/// One bone of a skinned model: rest pose, tree links, the blend states the
/// playing animations wrote this frame, and the matrices blended from them
/// (see BonePose). World matrices are in the model's own space.
/// Threads: main thread only.
class Bone3D : public Ref {
 public:
  static Bone3D* create(const std::string& name);

  const std::string& getName() const { return name_; }
  const Mat4& getWorldMat() { return pose_.getWorldMat(); }
  void setAnimationValue(const float* trans, const float* rot, const float* scale, void* tag,
                         float weight) {
    pose_.setAnimationValue(trans, rot, scale, tag, weight);
  }
  void resetPose() { pose_.resetPose(); }
  void setWorldMatDirty(bool dirty) { pose_.setWorldMatDirty(dirty); }
  void updateWorldMat() { pose_.updateWorldMat(); }
  void clearBoneBlendState() { pose_.clearBoneBlendState(); }
  /// Writes the three palette rows of world x inverse bind pose.
  void updateJointMatrix(Vec4* palette);

  void setInverseBindPose(const Mat4& m) { pose_.setInverseBindPose(m); }
  const Mat4& getInverseBindPose() const { return pose_.getInverseBindPose(); }
  void setOriPose(const Mat4& m) { pose_.setOriPose(m); }
  const Mat4& getLocalMat() const { return pose_.getLocalMat(); }
  const BonePose& getPose() const { return pose_; }

  Bone3D* getParentBone() const { return parent_; }
  int getChildBoneCount() const { return static_cast<int>(children_.size()); }
  /// index must be below the child count.
  Bone3D* getChildBoneByIndex(int index) const { return children_.at(index); }
  /// Appends and retains child unless it is already a child; the child's parent is
  /// left as it is.
  void addChildBone(Bone3D* child);
  /// Release the child (index below the child count) or children; a removed child keeps
  /// its parent link until this bone is destroyed.
  void removeChildBoneByIndex(int index);
  void removeChildBone(Bone3D* child);
  void removeAllChildBone();

  /// Writes the three rows of m (its first three matrix rows) at palette[0..2].
  static void writePaletteRows(const Mat4& m, Vec4* palette);

 protected:
  explicit Bone3D(const std::string& name) : name_(name) {}
  ~Bone3D() override;

 private:
  friend class Skeleton3D;
  void detach(Bone3D* child);
  void unlink(Bone3D* child);
  void forgetRemovedChild(Bone3D* child);

  std::string name_;
  BonePose pose_;
  Bone3D* parent_ = nullptr;
  Vector<Bone3D*> children_;
  std::vector<Bone3D*> removedChildren_;  // weak: removed children that still link here
};

/// All bones of one model, built from the skeleton records of a model file.
/// `_bones` is in post-order (every bone after its descendants).
/// Threads: main thread only.
class Skeleton3D : public Ref {
 public:
  /// @param skeleton [in] the skeleton root records of a model.
  static Skeleton3D* create(const std::vector<NodeData*>& skeleton);

  /// Marks every bone dirty and recomputes every world matrix, consuming the
  /// pending blend states.
  void updateBoneMatrix();

  int getBoneCount() const { return static_cast<int>(bones_.size()); }
  Bone3D* getBoneByIndex(unsigned int index) const;
  /// First bone in post-order with that name, or null.
  Bone3D* getBoneByName(const std::string& name) const;
  int getBoneIndex(Bone3D* bone) const { return static_cast<int>(bones_.getIndex(bone)); }
  int getRootCount() const { return static_cast<int>(rootBones_.size()); }
  /// index must be below the root count.
  Bone3D* getRootBone(int index) const { return rootBones_.at(index); }
  void addBone(Bone3D* bone) { bones_.pushBack(bone); }
  void removeAllBones();

 protected:
  Skeleton3D() = default;
  ~Skeleton3D() override;
  Bone3D* createBone3D(const NodeData& record);

 private:
  Vector<Bone3D*> bones_;
  Vector<Bone3D*> rootBones_;
};

}  // namespace ge
