/*
 * Implements the model records that the bundle's readers fill: how they are emptied, how nodes
 * free what they own, and how bones are numbered. Node and mesh lists hold owning raw pointers, so
 * resetting a list deletes its items, and deleting a node deletes its whole subtree. Each pointer
 * may therefore sit in one list only.
 */
#include "engine/3d/Bundle3DData.h"

#include <algorithm>

namespace ge {

namespace {
template <typename T>
void deleteAll(std::vector<T*>& list) {
  for (T* item : list) delete item;
  // Emptied so that a second reset finds no deleted pointers.
  list.clear();
}

int indexOf(const std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}
}  // namespace

int MeshData::getPerVertexSize() const {
  int bytes = 0;
  // Three, three and two floats give 12 + 12 + 8 = 32 bytes; no attributes give 0.
  for (const MeshVertexAttrib& attrib : attributes) bytes += attrib.attribSizeBytes;
  return bytes;
}

void MeshData::resetData() {
  vertices.clear();
  vertexFloatCount = 0;
  partIndices.clear();
  partIds.clear();
  partBoxes.clear();
  partListCount = 0;
  attributes.clear();
  attributeCount = 0;
}

void MeshDatas::resetData() { deleteAll(meshes); }

NodeData::~NodeData() { NodeData::resetData(); }

void NodeData::resetData() {
  id.clear();
  transform = Mat4();
  deleteAll(children);
  deleteAll(modelParts);
}

ModelData::~ModelData() { ModelData::resetData(); }

void ModelData::resetData() {
  bones.clear();
  inverseBindPoses.clear();
}

NodeDatas::~NodeDatas() { resetData(); }

void NodeDatas::resetData() {
  deleteAll(skeleton);
  deleteAll(nodes);
}

void SkinData::resetData() {
  skinBoneNames.clear();
  nodeBoneNames.clear();
  inverseBindPoses.clear();
  skinBoneOriginMatrices.clear();
  nodeBoneOriginMatrices.clear();
  boneChildren.clear();
  // No root: nodesFromSkin then builds no skeleton.
  rootBoneIndex = -1;
}

void SkinData::addSkinBoneName(const std::string& name) {
  if (indexOf(skinBoneNames, name) < 0) skinBoneNames.push_back(name);
}

void SkinData::addNodeBoneName(const std::string& name) {
  if (indexOf(nodeBoneNames, name) < 0) nodeBoneNames.push_back(name);
}

int SkinData::getSkinBoneNameIndex(const std::string& name) const {
  return indexOf(skinBoneNames, name);
}

int SkinData::getBoneNameIndex(const std::string& name) const {
  int skin = indexOf(skinBoneNames, name);
  if (skin >= 0) return skin;
  int node = indexOf(nodeBoneNames, name);
  // With 3 skin bones, the second node bone is 3 + 1 = 4.
  return node < 0 ? -1 : static_cast<int>(skinBoneNames.size()) + node;
}

void Animation3DData::resetData() {
  totalTime = 0;
  translationKeys.clear();
  rotationKeys.clear();
  scaleKeys.clear();
}

}  // namespace ge
