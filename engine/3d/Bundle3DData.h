#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/3d/AABB.h"
#include "engine/math/Mat4.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vec3.h"
#include "engine/renderer/MeshVertexAttrib.h"

namespace ge {

/// The records the model loaders fill and the 3D sprite builds from. Plain data: no GL
/// objects, no reference counting; containers own what their pointer lists hold.
/// A record is used by one thread at a time.

/// One vertex list shared by one or more parts (triangle index lists).
struct MeshData {
  std::vector<float> vertices;
  int vertexFloatCount = 0;
  std::vector<std::vector<uint16_t>> partIndices;
  std::vector<std::string> partIds;
  std::vector<AABB> partBoxes;
  int partListCount = 0;
  std::vector<MeshVertexAttrib> attributes;
  int attributeCount = 0;

  /// Bytes per vertex: the sum of the attributes' sizes.
  int getPerVertexSize() const;
  void resetData();
};

struct MeshDatas {
  std::vector<MeshData*> meshes;

  MeshDatas() = default;
  MeshDatas(const MeshDatas&) = delete;
  MeshDatas& operator=(const MeshDatas&) = delete;
  ~MeshDatas() { resetData(); }
  void resetData();
};

struct MaterialTextureData {
  enum class Usage {
    Unknown = 0,
    None,
    Diffuse,
    Emissive,
    Ambient,
    Specular,
    Shininess,
    Normal,
    Bump,
    Transparency,
    Reflection
  };

  std::string id;
  std::string filename;
  Usage usage = Usage::Unknown;
  /// Layouts without wrap modes leave clamp to edge.
  uint32_t wrapS = 33071;
  uint32_t wrapT = 33071;
};

struct MaterialData {
  std::vector<MaterialTextureData> textures;
  std::string id;
};

struct MaterialDatas {
  std::vector<MaterialData> materials;
  void resetData() { materials.clear(); }
};

struct ModelData;

/// A node of a model tree or of a skeleton.
struct NodeData {
  std::string id;
  Mat4 transform;
  std::vector<ModelData*> modelParts;
  std::vector<NodeData*> children;

  NodeData() = default;
  NodeData(const NodeData&) = delete;
  NodeData& operator=(const NodeData&) = delete;
  virtual ~NodeData();
  virtual void resetData();
};

/// A drawable part of a node: a mesh part, its material and its skin.
struct ModelData {
  std::string meshPartId;
  std::string materialId;
  std::vector<std::string> bones;
  std::vector<Mat4> inverseBindPoses;

  virtual ~ModelData();
  /// Empties the skin; keeps both ids.
  virtual void resetData();
};

struct NodeDatas {
  std::vector<NodeData*> skeleton;
  std::vector<NodeData*> nodes;

  NodeDatas() = default;
  NodeDatas(const NodeDatas&) = delete;
  NodeDatas& operator=(const NodeDatas&) = delete;
  virtual ~NodeDatas();
  void resetData();
};

/// Skin binding of the oldest layouts. Bone index i < skin bone count is skin bone i;
/// above it, node bone (i - skin bone count).
struct SkinData {
  std::vector<std::string> skinBoneNames;
  std::vector<std::string> nodeBoneNames;
  std::vector<Mat4> inverseBindPoses;
  std::vector<Mat4> skinBoneOriginMatrices;
  std::vector<Mat4> nodeBoneOriginMatrices;
  std::map<int, std::vector<int>> boneChildren;
  int rootBoneIndex = -1;

  void resetData();
  void addSkinBoneName(const std::string& name);
  /// Looks only at the node bones.
  void addNodeBoneName(const std::string& name);
  int getSkinBoneNameIndex(const std::string& name) const;
  int getBoneNameIndex(const std::string& name) const;
};

/// Key frames of one skeletal animation, in file order per bone.
struct Animation3DData {
  struct Vec3Key {
    float time = 0;
    Vec3 value;
  };
  struct QuatKey {
    float time = 0;
    Quaternion value;
  };

  std::map<std::string, std::vector<Vec3Key>> translationKeys;
  std::map<std::string, std::vector<QuatKey>> rotationKeys;
  std::map<std::string, std::vector<Vec3Key>> scaleKeys;
  float totalTime = 0;

  void resetData();
};

}  // namespace ge
