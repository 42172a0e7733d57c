#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/3d/AABB.h"
#include "engine/3d/SkeletonHolder.h"
#include "engine/base/Vector.h"

namespace ge {

class AttachNode;
class Material;
class Mesh;
class MeshIndexData;
class MeshSkin;
class MeshVertexData;
class Skeleton3D;
class Texture2D;
struct MaterialData;
struct MaterialDatas;
struct MeshDatas;
struct ModelData;
struct NodeData;
struct NodeDatas;

/// A scene-graph node showing a 3D model (".obj", ".g3b", ".g3t"): the model's meshes,
/// child sprites for its separate parts, a skeleton for skinned parts and attach nodes
/// that follow bones. Models loaded once are kept in Sprite3DCache by path, so further
/// sprites of one file share its vertex data and read no file.
/// Threads: main thread only, except the file reading of createAsync, which runs on the
/// task pool's first worker and touches only the load record.
class Sprite3D : public Node, public BlendProtocol, public SkeletonHolder {
 public:
  using AsyncCallback = std::function<void(Sprite3D*, void*)>;

  /// An empty sprite (autoreleased).
  static Sprite3D* create();
  /// Null when the file cannot be loaded; the content size is the bounding box size.
  static Sprite3D* create(const std::string& modelPath);
  static Sprite3D* create(const std::string& modelPath, const std::string& texturePath);
  /// Loads on the task pool and calls callback on the main thread with the sprite
  /// (autoreleased; retain it to keep it) and param. A cached model calls back at once.
  /// A failed load, or one that cannot be queued, calls back with an empty sprite.
  static void createAsync(const std::string& modelPath, const AsyncCallback& callback,
                          void* param);
  static void createAsync(const std::string& modelPath, const std::string& texturePath,
                          const AsyncCallback& callback, void* param);

  /// Drops what was loaded, then loads path from the cache or the file. False when the
  /// file cannot be read; the sprite is then empty.
  bool initWithFile(const std::string& path);

  void setTexture(const std::string& texFile);
  void setTexture(Texture2D* texture);

  /// index must be below getMeshCount().
  Mesh* getMeshByIndex(int index) const;
  Mesh* getMeshByName(const std::string& name) const;
  std::vector<Mesh*> getMeshArrayByName(const std::string& name) const;
  ssize_t getMeshCount() const { return meshes_.size(); }
  const Vector<Mesh*>& getMeshes() const { return meshes_; }
  MeshIndexData* getMeshIndexData(const std::string& indexId) const;
  const Vector<MeshVertexData*>& getMeshVertexDatas() const { return meshVertexDatas_; }
  /// Retains the mesh and its vertex data.
  void addMesh(Mesh* mesh);

  /// The skin of the first skinned mesh; null when none.
  MeshSkin* getSkin() const;
  Skeleton3D* getSkeleton() const override { return skeleton_; }

  /// Every mesh, or the one at meshIndex (-1: every mesh); automatic programs stop.
  void setMaterial(Material* material);
  void setMaterial(Material* material, int meshIndex);
  Material* getMaterial(int meshIndex) const;

  void setCullFaceEnabled(bool enabled);
  /// GL_FRONT, GL_BACK or GL_FRONT_AND_BACK.
  void setCullFace(unsigned int cullFace);
  void setForce2DQueue(bool force2D);
  void setBlendFunc(const BlendFunc& blendFunc) override;
  const BlendFunc& getBlendFunc() const override { return blend_; }
  unsigned int getLightMask() const { return lightMask_; }

  /// The attach node of a bone, made on first use as a child; null without such a bone.
  AttachNode* getAttachNode(const std::string& boneName);
  void removeAttachNode(const std::string& boneName);
  void removeAllAttachNode();

  /// World-space box of the visible meshes, recomputed when the node-to-world matrix
  /// changes or a mesh's visibility did.
  const AABB& getAABB() const;
  /// The boxes of this sprite and every sprite below it.
  AABB getAABBRecursively();
  /// The world-space AABB's x-y rectangle.
  Rect getBoundingBox() const override;
  void onAABBDirty() { aabbDirty_ = true; }

  void setGLProgram(GLProgram* program) override;
  void setGLProgramState(GLProgramState* state) override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  /// Meshes of a sprite that runs an action write depth even when see-through.
  Action* runAction(Action* action) override;
  using Node::draw;
  using Node::visit;

 protected:
  /// What a background load reads into; the containers are owned until they are handed
  /// to the cache or freed.
  struct AsyncLoadParam {
    AsyncCallback afterLoadCallback;
    void* callbackParam = nullptr;
    bool result = false;
    std::string modelPath;
    std::string texPath;
    MeshDatas* meshdatas = nullptr;
    MaterialDatas* materialdatas = nullptr;
    NodeDatas* nodeDatas = nullptr;
  };

  Sprite3D();
  ~Sprite3D() override;

  /// Reads a model file into the three containers; any thread (touches no engine object).
  static bool loadFromFile(const std::string& path, NodeDatas* nodedatas, MeshDatas* meshdatas,
                           MaterialDatas* materialdatas);
  bool loadFromCache(const std::string& path);
  bool initFrom(const NodeDatas& nodedatas, const MeshDatas& meshdatas,
                const MaterialDatas& materialdatas);
  void afterAsyncLoad(void* param);

 private:
  void clearModel();
  /// False when a part's skin does not fit the skeleton.
  bool createNode(const NodeData* nodedata, Node* root, const MaterialDatas& materialdatas,
                  bool singleSprite);
  Sprite3D* createSprite3DNode(const NodeData* nodedata, const ModelData* modeldata,
                               const MaterialDatas& materialdatas);
  void createAttachSprite3DNode(const NodeData* nodedata, const MaterialDatas& materialdatas);
  void genGLProgramState(bool useLight);
  /// Caches what was just built under path (nothing when an entry is there already).
  void cacheModel(const std::string& path, NodeDatas* nodedatas, MaterialDatas* materialdatas);
  static void freeAsyncData(AsyncLoadParam* param);
  /// Children's boxes, then the node's own when it is a sprite.
  static AABB boxBelow(Node* node);

  Skeleton3D* skeleton_ = nullptr;
  Vector<MeshVertexData*> meshVertexDatas_;
  std::unordered_map<std::string, AttachNode*> attachments_;  // children; no own reference
  BlendFunc blend_ = kBlendAlphaNonPremultiplied;
  Vector<Mesh*> meshes_;
  mutable AABB aabb_;
  mutable Mat4 nodeToWorldTransform_;
  mutable bool aabbDirty_ = true;
  unsigned int lightMask_ = 0xffffffffu;
  bool shaderUsingLight_ = false;
  bool forceDepthWrite_ = false;
  bool usingAutogeneratedGLProgram_ = true;
  AsyncLoadParam asyncLoadParam_;
};

}  // namespace ge
