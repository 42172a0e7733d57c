#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/3d/Bone3D.h"

namespace ge {

/// Binds one skinned mesh to the bones of a skeleton: the skin bones in the
/// order the vertices' bone indices use, one inverse bind pose each, and the
/// matrix palette (three rows per skin bone) the skinning shader reads.
/// Threads: main (drawing) thread only.
class MeshSkin : public Ref {
 public:
  /// The skinning programs have room for this many bones.
  static constexpr int kMaxBones = 60;

  /// Null when a name is not a bone of skeleton, when the pose count differs from
  /// the name count, or when there are more than kMaxBones names.
  static MeshSkin* create(Skeleton3D* skeleton, const std::vector<std::string>& boneNames,
                          const std::vector<Mat4>& invBindPoses);

  /// Appends and retains bone; its inverse bind pose is the identity until set.
  void addSkinBone(Bone3D* bone);
  int getBoneCount() const { return static_cast<int>(skinBones_.size()); }
  Bone3D* getBoneByIndex(unsigned int index) const;
  Bone3D* getBoneByName(const std::string& name) const;
  int getBoneIndex(Bone3D* bone) const { return static_cast<int>(skinBones_.getIndex(bone)); }
  /// The top of the tree above skin bone 0 (maybe not a skin bone); null without bones.
  Bone3D* getRootBone() const;
  /// The identity for a bone that is not a skin bone.
  const Mat4& getInvBindPose(const Bone3D* bone) const;
  /// Recomputes and returns the palette: rows 3i..3i+2 = the first three rows of
  /// bone i's world matrix x its inverse bind pose. Never null, also without bones.
  Vec4* getMatrixPalette();
  /// Rows, not bytes.
  int getMatrixPaletteSize() const { return 3 * getBoneCount(); }
  void removeAllBones();

 protected:
  MeshSkin() = default;
  ~MeshSkin() override;

 private:
  Vector<Bone3D*> skinBones_;
  std::vector<Mat4> invBindPoses_;
  Skeleton3D* skeleton_ = nullptr;
  std::vector<Vec4> matrixPalette_;
};

}  // namespace ge
