/*
 * Builds a 3D model node from model records and draws it. The records come from the cache entry of
 * the path or from a file read into three containers. They are turned into vertex lists, a
 * skeleton, meshes or child sprites, and attach nodes, in that order, because the later steps look
 * things up in the earlier ones. After a file load the node and material records move to the
 * cache, and later sprites build their own tree from them around the shared vertex lists. An
 * asynchronous load does only the reading on a worker; building and the caller's callback follow
 * in afterAsyncLoad. Drawing culls by the cached world box, then updates the bones and changes the
 * automatic programs when lighting starts or stops.
 */
#include "engine/3d/Sprite3D.h"

#include <cstring>
#include <new>

#include "engine/2d/Camera.h"
#include "engine/2d/Light.h"
#include "engine/2d/Scene.h"
#include "engine/3d/AttachNode.h"
#include "engine/3d/Bone3D.h"
#include "engine/3d/Bundle3D.h"
#include "engine/3d/Bundle3DData.h"
#include "engine/3d/Mesh.h"
#include "engine/3d/MeshSkin.h"
#include "engine/3d/MeshVertexData.h"
#include "engine/3d/Sprite3DCache.h"
#include "engine/base/AsyncTaskPool.h"
#include "engine/base/Log.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Material.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

namespace {

// GL_LINEAR, used for both filters below; as a minifying filter it samples only the base level, so
// the texture needs no mipmaps.
constexpr unsigned int kGLLinear = 0x2601;

using Usage = MaterialTextureData::Usage;

// The first texture with that usage wins. The result points into material.textures, so it is valid
// only while the material record lives unchanged.
const MaterialTextureData* textureOf(const MaterialData& material, Usage usage) {
  for (const MaterialTextureData& texture : material.textures) {
    if (texture.usage == usage) return &texture;
  }
  return nullptr;
}

// With duplicate ids the first material wins; the result points into the given record and must not
// outlive it.
const MaterialData* materialById(const MaterialDatas& materials, const std::string& id) {
  for (const MaterialData& material : materials.materials) {
    if (material.id == id) return &material;
  }
  return nullptr;
}

// The texture a model part names: the first material's diffuse texture without a
// material id, else the named material's, with its wrap modes and transparency.
void applyPartTexture(Mesh* mesh, const ModelData& part, const MaterialDatas& materials) {
  // Without an id only the file name is applied; wrap modes and transparency stay as they are. An
  // empty id with no materials at all falls through to the lookup below, which finds nothing and
  // leaves the mesh untextured.
  if (part.materialId.empty() && !materials.materials.empty()) {
    if (const MaterialTextureData* diffuse = textureOf(materials.materials[0], Usage::Diffuse)) {
      mesh->setTexture(diffuse->filename);
    }
    return;
  }
  const MaterialData* material = materialById(materials, part.materialId);
  if (material == nullptr) return;
  const MaterialTextureData* diffuse = textureOf(*material, Usage::Diffuse);
  if (diffuse == nullptr) return;
  mesh->setTexture(diffuse->filename);
  // The mesh may have no texture after the call above, hence the test. The parameters are set on
  // the texture object, not on the mesh, so they hold for whatever else draws with that object.
  if (Texture2D* texture = mesh->getTexture()) {
    texture->setTexParameters({kGLLinear, kGLLinear, diffuse->wrapS, diffuse->wrapT});
  }
  // The mere presence of a transparency texture makes the mesh transparent; its file is not loaded
  // here.
  mesh->setTransparent(textureOf(*material, Usage::Transparency) != nullptr);
}

// The node takes position, rotation and scale separately, so the matrix is split into those three.
// Shear in the matrix cannot be carried over this way.
void applyTransform(Node* node, const Mat4& transform) {
  Vec3 scale, translation;
  Quaternion rotation;
  transform.decompose(&scale, &rotation, &translation);
  node->setPosition3D(translation);
  node->setRotationQuat(rotation);
  node->setScaleX(scale.x);
  node->setScaleY(scale.y);
  node->setScaleZ(scale.z);
}

// The attributes of the vertex list decide the program, and light counts only if there are
// normals. For example, position, normal and texture coordinates give
// "Shader3DPositionNormalTexture" with light and "Shader3DPositionTexture" without. Blend
// attributes are considered only for a textured list, and only when both index and weight are
// there.
const char* programFor(const MeshVertexData& data, bool useLight) {
  const bool textured = data.hasVertexAttrib(GLProgram::VERTEX_ATTRIB_TEX_COORD);
  const bool skinned = data.hasVertexAttrib(GLProgram::VERTEX_ATTRIB_BLEND_INDEX) &&
                       data.hasVertexAttrib(GLProgram::VERTEX_ATTRIB_BLEND_WEIGHT);
  const bool lit = useLight && data.hasVertexAttrib(GLProgram::VERTEX_ATTRIB_NORMAL);
  if (!textured) return lit ? "Shader3DPositionNormal" : "Shader3DPosition";
  if (skinned) return lit ? "Shader3DSkinPositionNormalTexture" : "Shader3DSkinPositionTexture";
  return lit ? "Shader3DPositionNormalTexture" : "Shader3DPositionTexture";
}

}  // namespace

Sprite3D::Sprite3D() { attachments_.max_load_factor(1.0f); }

// freeAsyncData matters when a load's containers are still owned here; after a finished load, or
// with none, its pointers are null and the deletes do nothing.
Sprite3D::~Sprite3D() {
  clearModel();
  freeAsyncData(&asyncLoadParam_);
}

Sprite3D* Sprite3D::create() {
  auto* sprite = new (std::nothrow) Sprite3D();
  if (sprite == nullptr) return nullptr;
  if (!sprite->init()) {
    delete sprite;
    return nullptr;
  }
  // Only a sprite that passed init enters the autorelease pool; that is why the failure branch
  // above may delete it directly.
  sprite->autorelease();
  return sprite;
}

Sprite3D* Sprite3D::create(const std::string& modelPath) {
  auto* sprite = new (std::nothrow) Sprite3D();
  if (sprite == nullptr) return nullptr;
  if (!sprite->init() || !sprite->initWithFile(modelPath)) {
    delete sprite;
    return nullptr;
  }
  // Also for a model that came from the cache.
  sprite->contentSize_ = sprite->getBoundingBox().size;
  sprite->autorelease();
  return sprite;
}

// The texture replaces the model's own on this sprite's meshes; child sprites made for separate
// parts keep theirs.
Sprite3D* Sprite3D::create(const std::string& modelPath, const std::string& texturePath) {
  Sprite3D* sprite = create(modelPath);
  if (sprite != nullptr) sprite->setTexture(texturePath);
  return sprite;
}

void Sprite3D::createAsync(const std::string& modelPath, const AsyncCallback& callback,
                           void* param) {
  createAsync(modelPath, "", callback, param);
}

// On a cache hit the callback runs before this returns. Otherwise the sprite is deliberately not
// autoreleased: its creation reference keeps it, and the record inside it, alive while the worker
// runs, and afterAsyncLoad gives that reference up.
void Sprite3D::createAsync(const std::string& modelPath, const std::string& texturePath,
                           const AsyncCallback& callback, void* param) {
  auto* sprite = new (std::nothrow) Sprite3D();
  if (sprite == nullptr) return;
  sprite->init();
  if (sprite->loadFromCache(modelPath)) {
    sprite->autorelease();
    if (!texturePath.empty()) sprite->setTexture(texturePath);
    if (callback) callback(sprite, param);
    return;
  }
  // The record is a member of the sprite, and the strings are copied into it, so the worker does
  // not depend on the caller's arguments still existing.
  AsyncLoadParam& load = sprite->asyncLoadParam_;
  load.afterLoadCallback = callback;
  load.texPath = texturePath;
  load.modelPath = modelPath;
  load.callbackParam = param;
  load.result = false;
  load.materialdatas = new MaterialDatas();
  load.meshdatas = new MeshDatas();
  load.nodeDatas = new NodeDatas();
  // The worker reads only the record; the sprite is used again in afterAsyncLoad.
  AsyncLoadParam* record = &load;
  // The last lambda does the reading on the worker; the first gets the record afterwards as p and
  // does the building.
  const bool queued = AsyncTaskPool::getInstance()->enqueue(
      AsyncTaskPool::TaskType::TASK_IO,
      [sprite](void* p) { sprite->afterAsyncLoad(p); }, record,
      [record] {
        record->result = loadFromFile(record->modelPath, record->nodeDatas, record->meshdatas,
                                      record->materialdatas);
      });
  // A stopped pool drops the request without a callback; the sprite goes with it.
  if (!queued) {
    // The record must be freed before the release, since the release may destroy the sprite that
    // contains it.
    freeAsyncData(record);
    sprite->release();
  }
}

void Sprite3D::afterAsyncLoad(void* param) {
  // Hands the creation reference kept by createAsync to the pool. The sprite stays valid through
  // the callback, but a callback that wants to keep it has to retain it.
  autorelease();
  auto* load = static_cast<AsyncLoadParam*>(param);
  if (load == nullptr) return;
  // initFrom appends to the mesh and vertex lists, so it has to start from empty ones.
  clearModel();
  if (load->result && initFrom(*load->nodeDatas, *load->meshdatas, *load->materialdatas)) {
    // An earlier load of the same path that finished first keeps its entry.
    if (Sprite3DCache::getInstance()->getSpriteData(load->modelPath) == nullptr) {
      cacheModel(load->modelPath, load->nodeDatas, load->materialdatas);
      // The cache entry has taken these two containers; nulling the pointers stops freeAsyncData
      // from deleting them. The mesh records are not handed over, because their vertices are in
      // GPU buffers by now. If an entry existed already, all three are still owned here and are
      // freed below.
      load->nodeDatas = nullptr;
      load->materialdatas = nullptr;
    }
    if (!load->texPath.empty()) setTexture(load->texPath);
  }
  freeAsyncData(load);
  // Runs after a failed load too. freeAsyncData deletes only the containers, so the callback and
  // its parameter are still usable here.
  if (load->afterLoadCallback) load->afterLoadCallback(this, load->callbackParam);
}

void Sprite3D::freeAsyncData(AsyncLoadParam* param) {
  delete param->meshdatas;
  delete param->materialdatas;
  delete param->nodeDatas;
  // Nulling makes a second call harmless, such as the one from the destructor.
  param->meshdatas = nullptr;
  param->materialdatas = nullptr;
  param->nodeDatas = nullptr;
}

void Sprite3D::clearModel() {
  meshes_.clear();
  meshVertexDatas_.clear();
  // Balances the retain in loadFromCache and initFrom. The pointer must become null as well,
  // because draw and getAttachNode use it as the test for having a skeleton.
  if (skeleton_ != nullptr) skeleton_->release();
  skeleton_ = nullptr;
  removeAllAttachNode();
}

bool Sprite3D::initWithFile(const std::string& path) {
  clearModel();
  // A cache hit returns before the content size is set at the end; create sets it for that case.
  if (loadFromCache(path)) return true;
  auto* meshdatas = new MeshDatas();
  auto* materialdatas = new MaterialDatas();
  auto* nodedatas = new NodeDatas();
  if (!loadFromFile(path, nodedatas, meshdatas, materialdatas)) {
    delete meshdatas;
    delete materialdatas;
    delete nodedatas;
    return false;
  }
  if (!initFrom(*nodedatas, *meshdatas, *materialdatas)) {
    delete meshdatas;
    delete materialdatas;
    delete nodedatas;
    return false;
  }
  // Ownership of the node and material records ends here, so nothing below may use them. The mesh
  // records were needed only to fill the GPU buffers.
  cacheModel(path, nodedatas, materialdatas);
  delete meshdatas;
  const Rect box = getBoundingBox();
  contentSize_ = box.size;
  return true;
}

void Sprite3D::cacheModel(const std::string& path, NodeDatas* nodedatas,
                          MaterialDatas* materialdatas) {
  auto* data = new Sprite3DCache::Sprite3DData();
  data->nodedatas = nodedatas;
  data->materialdatas = materialdatas;
  data->meshVertexDatas = meshVertexDatas_;
  // States are stored in mesh order, because loadFromCache pairs them with its meshes by index.
  // Only this sprite's own meshes are covered; child sprites generate theirs when they are made.
  for (Mesh* mesh : meshes_) data->glProgramStates.pushBack(mesh->getGLProgramState());
  // A refused entry was not taken over by the cache, so it is deleted here.
  if (!Sprite3DCache::getInstance()->addSprite3DData(path, data)) delete data;
}

// On failure the containers may be partly filled; the callers discard them. The extension is taken
// from the given path, while the file is opened by its full path.
bool Sprite3D::loadFromFile(const std::string& path, NodeDatas* nodedatas, MeshDatas* meshdatas,
                            MaterialDatas* materialdatas) {
  FileUtils* files = FileUtils::getInstance();
  const std::string fullPath = files->fullPathForFilename(path);
  const std::string ext = files->getFileExtension(path);
  if (ext == ".obj") return Bundle3D::loadObj(*meshdatas, *materialdatas, *nodedatas, fullPath);
  if (ext != ".g3b" && ext != ".g3t") return false;
  Bundle3D* bundle = Bundle3D::createBundle();
  // The chain stops at the first step that fails, and the bundle is destroyed either way.
  const bool ok = bundle->load(fullPath) && bundle->loadMeshDatas(*meshdatas) &&
                  bundle->loadMaterials(*materialdatas) && bundle->loadNodes(*nodedatas);
  Bundle3D::destroyBundle(bundle);
  return ok;
}

// The order matters: createNode finds its mesh parts in the vertex lists and its bones in the
// skeleton, and the attach sprites need both. The vertex lists are shared with the entry, while
// the skeleton is created anew so that each sprite can be posed by itself.
bool Sprite3D::loadFromCache(const std::string& path) {
  Sprite3DCache::Sprite3DData* data = Sprite3DCache::getInstance()->getSpriteData(path);
  if (data == nullptr) return false;
  for (MeshVertexData* vertexData : data->meshVertexDatas) meshVertexDatas_.pushBack(vertexData);
  skeleton_ = Skeleton3D::create(data->nodedatas->skeleton);
  if (skeleton_ != nullptr) skeleton_->retain();
  const std::vector<NodeData*>& nodes = data->nodedatas->nodes;
  for (const NodeData* node : nodes) {
    // With a single root node its parts become meshes of this sprite; with several, parts without
    // bones become child sprites.
    if (node != nullptr) createNode(node, this, *data->materialdatas, nodes.size() == 1);
  }
  for (const NodeData* node : data->nodedatas->skeleton) {
    if (node != nullptr) createAttachSprite3DNode(node, *data->materialdatas);
  }
  // Every sprite draws with program states of its own.
  for (ssize_t i = 0; i < meshes_.size() && i < data->glProgramStates.size(); ++i) {
    // State i belongs to mesh i, because both sprites walk the same node records in the same
    // order. The loop stops at the shorter of the two lists.
    GLProgramState* state = data->glProgramStates.at(i);
    if (state != nullptr) meshes_.at(i)->setGLProgramState(state->clone());
  }
  return true;
}

bool Sprite3D::initFrom(const NodeDatas& nodedatas, const MeshDatas& meshdatas,
                        const MaterialDatas& materialdatas) {
  for (const MeshData* record : meshdatas.meshes) {
    if (record == nullptr) continue;
    // A record that yields no vertex data is passed over; parts that name an index list in it are
    // then logged and left out by createNode.
    if (MeshVertexData* vertexData = MeshVertexData::create(*record)) {
      meshVertexDatas_.pushBack(vertexData);
    }
  }
  skeleton_ = Skeleton3D::create(nodedatas.skeleton);
  if (skeleton_ != nullptr) skeleton_->retain();
  for (const NodeData* node : nodedatas.nodes) {
    if (node != nullptr && !createNode(node, this, materialdatas, nodedatas.nodes.size() == 1)) {
      // createNode may have added meshes before it failed, so what was built is dropped.
      clearModel();
      return false;
    }
  }
  for (const NodeData* node : nodedatas.skeleton) {
    if (node != nullptr) createAttachSprite3DNode(node, materialdatas);
  }
  // Starts with the unlit programs, and needs the meshes to exist already. The first draw that
  // finds a matching light switches to the lit ones.
  genGLProgramState(false);
  return true;
}

// Turns one node record and its children into scene objects. Parts with bones become meshes of
// this sprite, since their skin needs its skeleton; other parts do so only with singleSprite, and
// otherwise become child sprites with their own transform. A node without parts becomes a plain
// node.
bool Sprite3D::createNode(const NodeData* nodedata, Node* root,
                          const MaterialDatas& materialdatas, bool singleSprite) {
  // What this node makes hangs under root, or under the sprite when there is none.
  Node* parent = root != nullptr ? root : this;
  Node* node = nullptr;
  for (const ModelData* part : nodedata->modelParts) {
    if (part == nullptr) continue;
    if (part->bones.empty() && !singleSprite) {
      Sprite3D* child = createSprite3DNode(nodedata, part, materialdatas);
      if (child != nullptr) parent->addChild(child);
      // The node's children will hang under the child sprite made last. If none was made, node
      // stays null and they go under this sprite.
      node = child;
      continue;
    }
    MeshIndexData* indexData = getMeshIndexData(part->meshPartId);
    if (indexData == nullptr) {
      log("Sprite3D: part \"%s\" of node \"%s\" names no mesh part; left out",
          part->meshPartId.c_str(), nodedata->id.c_str());
      continue;
    }
    if (root != nullptr && singleSprite) root->setName(nodedata->id);
    Mesh* mesh = Mesh::create(nodedata->id, indexData);
    meshes_.pushBack(mesh);
    if (!part->bones.empty()) {
      // A skinned part in a model without a skeleton counts as a failed skin and fails the whole
      // build.
      MeshSkin* skin = skeleton_ != nullptr
                           ? MeshSkin::create(skeleton_, part->bones, part->inverseBindPoses)
                           : nullptr;
      // The skinning programs hold 60 bones, and every skin bone must be in the skeleton.
      if (skin == nullptr) {
        log("Sprite3D: the skin of node \"%s\" does not fit its skeleton", nodedata->id.c_str());
        return false;
      }
      mesh->setSkin(skin);
    }
    // The box merges visible meshes only, so showing or hiding one must mark it for recomputing.
    mesh->setVisibleChanged([this] { onAABBDirty(); });
    applyPartTexture(mesh, *part, materialdatas);
    applyTransform(this, nodedata->transform);
  }
  // The empty node is kept because its transform still has to reach its children.
  if (nodedata->modelParts.empty()) {
    node = Node::create();
    if (node != nullptr) {
      node->setName(nodedata->id);
      applyTransform(node, nodedata->transform);
      parent->addChild(node);
    }
  }
  // The flag is worked out anew at each level: one child gives true, two or more give false. One
  // failing child fails the whole branch.
  for (const NodeData* child : nodedata->children) {
    if (child != nullptr &&
        !createNode(child, node, materialdatas, nodedata->children.size() == 1)) {
      return false;
    }
  }
  return true;
}

Sprite3D* Sprite3D::createSprite3DNode(const NodeData* nodedata, const ModelData* modeldata,
                                       const MaterialDatas& materialdatas) {
  // The part is looked up in this sprite's vertex lists, not in those of the new sprite, which is
  // still empty.
  MeshIndexData* indexData = getMeshIndexData(modeldata->meshPartId);
  if (indexData == nullptr) {
    log("Sprite3D: part \"%s\" of node \"%s\" names no mesh part; left out",
        modeldata->meshPartId.c_str(), nodedata->id.c_str());
    return nullptr;
  }
  auto* sprite = new (std::nothrow) Sprite3D();
  if (sprite == nullptr) return nullptr;
  sprite->init();
  sprite->setName(nodedata->id);
  Mesh* mesh = Mesh::create(nodedata->id, indexData);
  mesh->setVisibleChanged([sprite] { sprite->onAABBDirty(); });
  applyPartTexture(mesh, *modeldata, materialdatas);
  applyTransform(sprite, nodedata->transform);
  // Must come before genGLProgramState: it also adds the vertex list, and programs are chosen per
  // vertex list.
  sprite->addMesh(mesh);
  sprite->autorelease();
  sprite->genGLProgramState(false);
  return sprite;
}

// Walks the bone records for parts fixed to a bone, such as a held object. Several parts of one
// bone share its attach node, because getAttachNode makes it once; a record naming no bone is
// passed over, but its children are still visited.
void Sprite3D::createAttachSprite3DNode(const NodeData* nodedata,
                                        const MaterialDatas& materialdatas) {
  for (const ModelData* part : nodedata->modelParts) {
    if (part == nullptr) continue;
    AttachNode* attach = getAttachNode(nodedata->id);
    if (attach == nullptr) continue;
    if (Sprite3D* sprite = createSprite3DNode(nodedata, part, materialdatas)) {
      attach->addChild(sprite);
    }
  }
  for (const NodeData* child : nodedata->children) {
    if (child != nullptr) createAttachSprite3DNode(child, materialdatas);
  }
}

// Chooses one program per vertex list and gives its meshes states for it. This replaces the states
// the meshes had.
void Sprite3D::genGLProgramState(bool useLight) {
  shaderUsingLight_ = useLight;
  std::unordered_map<const MeshVertexData*, GLProgramState*> states;
  for (MeshVertexData* vertexData : meshVertexDatas_) {
    GLProgram* program = GLProgramCache::getInstance()->getGLProgram(programFor(*vertexData, useLight));
    states[vertexData] = program != nullptr ? GLProgramState::create(program) : nullptr;
  }
  for (Mesh* mesh : meshes_) {
    MeshIndexData* indexData = mesh->getMeshIndexData();
    // A mesh without index data is looked up under null, which is not in the map, so it keeps its
    // state; so does a mesh whose program was not found.
    auto it = states.find(indexData != nullptr ? indexData->getMeshVertexData() : nullptr);
    if (it == states.end() || it->second == nullptr) continue;
    GLProgramState* state = it->second;
    // The first mesh of a vertex list takes its state; the others get copies.
    mesh->setGLProgramState(state->getReferenceCount() == 1 ? state : state->clone());
  }
}

void Sprite3D::setTexture(const std::string& texFile) {
  TextureCache* cache = linkedTextureCache();
  // Without a texture cache the meshes are given a null texture.
  setTexture(cache != nullptr ? cache->addImage(texFile) : nullptr);
}

void Sprite3D::setTexture(Texture2D* texture) {
  for (Mesh* mesh : meshes_) mesh->setTexture(texture);
}

Mesh* Sprite3D::getMeshByIndex(int index) const { return meshes_.at(index); }

// Names can repeat, and the first match in mesh order wins; getMeshArrayByName returns all of
// them.
Mesh* Sprite3D::getMeshByName(const std::string& name) const {
  for (Mesh* mesh : meshes_) {
    if (mesh->getName() == name) return mesh;
  }
  return nullptr;
}

// The pointers are not retained, so they are good only while something else holds the meshes.
std::vector<Mesh*> Sprite3D::getMeshArrayByName(const std::string& name) const {
  std::vector<Mesh*> found;
  for (Mesh* mesh : meshes_) {
    if (mesh->getName() == name) found.push_back(mesh);
  }
  return found;
}

// Lists are searched in load order, so an id found in two lists resolves to the earlier one.
MeshIndexData* Sprite3D::getMeshIndexData(const std::string& indexId) const {
  for (MeshVertexData* vertexData : meshVertexDatas_) {
    if (MeshIndexData* indexData = vertexData->getMeshIndexDataById(indexId)) return indexData;
  }
  return nullptr;
}

void Sprite3D::addMesh(Mesh* mesh) {
  MeshIndexData* indexData = mesh->getMeshIndexData();
  if (indexData != nullptr && indexData->getMeshVertexData() != nullptr) {
    // The list is added without a check for duplicates. That does no harm to the lookups:
    // getMeshIndexData stops at the first match, and genGLProgramState overwrites the same map
    // entry.
    meshVertexDatas_.pushBack(indexData->getMeshVertexData());
  }
  meshes_.pushBack(mesh);
}

MeshSkin* Sprite3D::getSkin() const {
  for (Mesh* mesh : meshes_) {
    if (mesh->getSkin() != nullptr) return mesh->getSkin();
  }
  return nullptr;
}

void Sprite3D::setMaterial(Material* material) { setMaterial(material, -1); }

void Sprite3D::setMaterial(Material* material, int meshIndex) {
  if (meshIndex == -1) {
    for (Mesh* mesh : meshes_) mesh->setMaterial(material);
  } else if (meshIndex >= 0 && meshIndex < meshes_.size()) {
    meshes_.at(meshIndex)->setMaterial(material);
  }
  // Stops draw from calling genGLProgramState on a change of lighting, which would set new program
  // states on the meshes.
  usingAutogeneratedGLProgram_ = false;
}

// Unlike getMeshByIndex, an index out of range is allowed and gives null.
Material* Sprite3D::getMaterial(int meshIndex) const {
  return meshIndex >= 0 && meshIndex < meshes_.size() ? meshes_.at(meshIndex)->getMaterial()
                                                      : nullptr;
}

void Sprite3D::setCullFaceEnabled(bool enabled) {
  for (Mesh* mesh : meshes_) {
    // The setting lives in the material's state block, so meshes sharing a material change
    // together, and a mesh without one is passed over.
    if (Material* material = mesh->getMaterial()) material->getStateBlock()->setCullFace(enabled);
  }
}

void Sprite3D::setCullFace(unsigned int cullFace) {
  for (Mesh* mesh : meshes_) {
    if (Material* material = mesh->getMaterial()) {
      material->getStateBlock()->setCullFaceSide(cullFace);
    }
  }
}

void Sprite3D::setForce2DQueue(bool force2D) {
  for (Mesh* mesh : meshes_) mesh->setForce2DQueue(force2D);
}

void Sprite3D::setBlendFunc(const BlendFunc& blendFunc) {
  if (blendFunc == blend_) return;
  blend_ = blendFunc;
  for (Mesh* mesh : meshes_) mesh->setBlendFunc(blend_);
}

// The child list holds the reference that keeps the node alive; the map only finds it by bone
// name. So the two must be changed together, as removeAttachNode does.
AttachNode* Sprite3D::getAttachNode(const std::string& boneName) {
  auto it = attachments_.find(boneName);
  if (it != attachments_.end()) return it->second;
  Bone3D* bone = skeleton_ != nullptr ? skeleton_->getBoneByName(boneName) : nullptr;
  if (bone == nullptr) return nullptr;
  AttachNode* attach = AttachNode::create(bone);
  addChild(attach);
  attachments_[boneName] = attach;
  return attach;
}

void Sprite3D::removeAttachNode(const std::string& boneName) {
  auto it = attachments_.find(boneName);
  if (it == attachments_.end()) return;
  // The removal may destroy the node, so its map entry is erased right after and no stale pointer
  // can be found.
  removeChild(it->second, true);
  attachments_.erase(it);
}

void Sprite3D::removeAllAttachNode() {
  for (auto& entry : attachments_) removeChild(entry.second, true);
  attachments_.clear();
}

const AABB& Sprite3D::getAABB() const {
  // The matrices are compared byte by byte. Values that are equal but differ in bits, such as 0
  // and -0, only cost a recomputation.
  const Mat4 world = getNodeToWorldTransform();
  if (!aabbDirty_ && std::memcmp(world.m, nodeToWorldTransform_.m, sizeof(world.m)) == 0) {
    return aabb_;
  }
  aabb_.reset();
  // Returns without storing the matrix or clearing the flag, so a new sprite asked for its box too
  // early computes it properly once it has meshes.
  if (meshes_.empty()) return aabb_;
  for (Mesh* mesh : meshes_) {
    if (mesh->isVisible()) aabb_.merge(mesh->getAABB());
  }
  // The mesh boxes are merged in model space and the sum is transformed once. With no visible mesh
  // the box stays empty and is not transformed.
  if (!aabb_.isEmpty()) aabb_.transform(world);
  nodeToWorldTransform_ = world;
  aabbDirty_ = false;
  return aabb_;
}

AABB Sprite3D::getAABBRecursively() { return boxBelow(this); }

// Recurses through plain nodes as well, since sprites may hang below them, for example under an
// attach node. Node visibility is not considered, only that of the meshes.
AABB Sprite3D::boxBelow(Node* node) {
  AABB box;
  for (Node* child : node->getChildren()) box.merge(boxBelow(child));
  if (auto* sprite = dynamic_cast<Sprite3D*>(node)) box.merge(sprite->getAABB());
  return box;
}

Rect Sprite3D::getBoundingBox() const {
  const AABB& box = getAABB();
  // The z extent is dropped. A box from (-1, 0) to (3, 2) gives the origin (-1, 0) and the size 4
  // by 2.
  return Rect(box._min.x, box._min.y, box._max.x - box._min.x, box._max.y - box._min.y);
}

void Sprite3D::setGLProgram(GLProgram* program) {
  setGLProgramState(GLProgramState::create(program));
}

void Sprite3D::setGLProgramState(GLProgramState* state) {
  Node::setGLProgramState(state);
  // Every mesh is handed the same state object here, unlike in genGLProgramState, which clones.
  for (Mesh* mesh : meshes_) mesh->setGLProgramState(state);
}

Action* Sprite3D::runAction(Action* action) {
  // The flag stays set after the action ends; draw passes it to each mesh.
  forceDepthWrite_ = true;
  return Node::runAction(action);
}

void Sprite3D::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  if (!isVisible()) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags) | Mesh::FLAGS_RENDER_AS_3D;
  using MS = Director::MatrixStackType;
  // Paired with the popMatrix at the end; a return added in between would leave the stack
  // unbalanced.
  director_->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director_->loadMatrix(MS::MATRIX_STACK_MODELVIEW, getModelViewTransform());
  // Decides only whether this sprite draws itself; its children are visited either way.
  const bool visibleByCamera = isVisitableByVisitingCamera();
  const Mat4& modelView = getModelViewTransform();
  if (!getChildren().empty()) {
    // The split below relies on ascending order: children with negative z come before the sprite,
    // the rest after it. Children with z of -1, 0 and 2 give the order -1, sprite, 0, 2.
    sortAllChildren();
    Vector<Node*>& children = getChildren();
    ssize_t i = 0;
    for (; i < children.size(); ++i) {
      Node* child = children.at(i);
      if (child == nullptr || child->getLocalZOrder() >= 0) break;
      child->visit(renderer, modelView, flags);
    }
    if (visibleByCamera) draw(renderer, modelView, flags);
    for (; i < children.size(); ++i) children.at(i)->visit(renderer, modelView, flags);
  } else if (visibleByCamera) {
    draw(renderer, modelView, flags);
  }
  director_->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void Sprite3D::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  if (const Camera* camera = Camera::getVisitingCamera()) {
    const AABB& box = getAABB();
    // The box is in world space, like the frustum test needs. Returning here also skips the bone
    // update and the light check, which then wait until a draw inside the frustum.
    if (!camera->isVisibleInFrustum(box._min, box._max)) return;
  }
  if (skeleton_ != nullptr) skeleton_->updateBoneMatrix();
  const Color3B& c = getDisplayedColor();
  // Maps bytes to the range 0 to 1, so 255 becomes 1 and 51 becomes 0.2.
  const Vec4 color(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, getDisplayedOpacity() / 255.0f);
  Scene* scene = director_ != nullptr ? director_->getRunningScene() : nullptr;
  if (scene != nullptr && usingAutogeneratedGLProgram_) {
    bool useLight = false;
    for (const BaseLight* light : scene->getLights()) {
      // One shared bit is enough. The mask starts with all bits set, so a light with any flag bit
      // then counts.
      if ((static_cast<unsigned int>(light->getLightFlag()) & lightMask_) != 0) {
        useLight = true;
        break;
      }
    }
    // Programs are generated again only when the answer changes, not on every frame.
    if (useLight != shaderUsingLight_) genGLProgramState(useLight);
  }
  for (Mesh* mesh : meshes_) {
    mesh->draw(renderer, getGlobalZOrder(), transform, flags, lightMask_, color, forceDepthWrite_);
  }
}

}  // namespace ge
