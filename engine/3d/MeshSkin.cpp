/*
 * Pairs each skin bone with an inverse bind pose by index and turns the pairs into the matrix rows
 * a skinning shader reads. create resolves all bone names before it builds a skin, so a failure
 * leaves nothing to undo. The palette is recomputed from the bones' world matrices on each
 * request, so bones must be posed first.
 */
#include "engine/3d/MeshSkin.h"

namespace ge {

MeshSkin* MeshSkin::create(Skeleton3D* skeleton, const std::vector<std::string>& boneNames,
                           const std::vector<Mat4>& invBindPoses) {
  if (skeleton == nullptr || boneNames.size() != invBindPoses.size() ||
      boneNames.size() > static_cast<size_t>(kMaxBones)) {
    return nullptr;
  }
  std::vector<Bone3D*> bones;
  bones.reserve(boneNames.size());
  for (const std::string& name : boneNames) {
    Bone3D* bone = skeleton->getBoneByName(name);
    if (bone == nullptr) return nullptr;
    bones.push_back(bone);
  }
  auto* skin = new MeshSkin();
  skeleton->retain();
  skin->skeleton_ = skeleton;
  for (Bone3D* bone : bones) skin->addSkinBone(bone);
  // Must follow the loop: addSkinBone resizes this list and fills it with default matrices. The
  // sizes agree because create compared them.
  skin->invBindPoses_ = invBindPoses;
  skin->autorelease();
  return skin;
}

MeshSkin::~MeshSkin() {
  removeAllBones();
  if (skeleton_ != nullptr) skeleton_->release();
}

void MeshSkin::addSkinBone(Bone3D* bone) {
  skinBones_.pushBack(bone);
  // Keeps both lists the same length, which the palette loop relies on.
  invBindPoses_.resize(skinBones_.size());
}

Bone3D* MeshSkin::getBoneByIndex(unsigned int index) const {
  return index < static_cast<unsigned int>(skinBones_.size()) ? skinBones_.at(index) : nullptr;
}

Bone3D* MeshSkin::getBoneByName(const std::string& name) const {
  for (Bone3D* bone : skinBones_) {
    if (bone->getName() == name) return bone;
  }
  return nullptr;
}

Bone3D* MeshSkin::getRootBone() const {
  if (skinBones_.empty()) return nullptr;
  Bone3D* bone = skinBones_.at(0);
  while (bone->getParentBone() != nullptr) bone = bone->getParentBone();
  return bone;
}

const Mat4& MeshSkin::getInvBindPose(const Bone3D* bone) const {
  static const Mat4 kIdentity;
  for (ssize_t i = 0; i < skinBones_.size(); ++i) {
    if (skinBones_.at(i) == bone) return invBindPoses_[static_cast<size_t>(i)];
  }
  return kIdentity;
}

Vec4* MeshSkin::getMatrixPalette() {
  // Sized to the bone count on every call, so bones added later always fit; a skin
  // without bones still gets storage (of no rows), never a null palette.
  const size_t rows = static_cast<size_t>(getMatrixPaletteSize());
  if (matrixPalette_.capacity() == 0) matrixPalette_.reserve(rows > 0 ? rows : 1);
  matrixPalette_.resize(rows);
  Mat4 joint;
  for (ssize_t i = 0; i < skinBones_.size(); ++i) {
    Mat4::multiply(skinBones_.at(i)->getWorldMat(), invBindPoses_[static_cast<size_t>(i)],
                   &joint);
    // Bone i owns three rows: bone 2 writes rows 6, 7 and 8.
    Bone3D::writePaletteRows(joint, &matrixPalette_[static_cast<size_t>(3 * i)]);
  }
  return matrixPalette_.data();
}

void MeshSkin::removeAllBones() {
  skinBones_.clear();
  invBindPoses_.clear();
  // Swapping with an empty vector gives the storage back, so a palette pointer returned earlier
  // becomes invalid.
  std::vector<Vec4>().swap(matrixPalette_);
}

}  // namespace ge
