/*
 * Opens a model file and routes each request for meshes, materials, skin, animation or nodes to
 * the binary or the JSON reader. load splits the path into folder and extension, loadData sets
 * binaryMode_ and lets the matching loader fill the buffers, and later requests test that flag, so
 * a load has to come before them. For three file versions loadNodes takes no node section at all
 * but builds its trees from the skin. The static helpers at the end turn names into numbers and
 * check or box index lists for the section readers.
 */
#include "engine/3d/Bundle3D.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <utility>

#include "engine/3d/Bundle3DJson.h"
#include "engine/base/FileSource.h"

namespace ge {

namespace {
// The text from the last "." to the end, lower-cased; "" without one.
std::string extensionOf(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  // A dot that lies in a folder name is no extension: "models.v2/hero" has its last dot at 6 and
  // its last slash at 9, so the result is "".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The path up to and including its last "/"; "" without one.
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

Bundle3D::Bundle3D() = default;

// The qualified name states that this class's own clear runs here, since a destructor never
// dispatches to an override.
Bundle3D::~Bundle3D() { Bundle3D::clear(); }

// Gives null when memory runs out; the caller owns the bundle and hands it back through
// destroyBundle.
Bundle3D* Bundle3D::createBundle() { return new (std::nothrow) Bundle3D(); }

void Bundle3D::destroyBundle(Bundle3D* bundle) { delete bundle; }

void Bundle3D::clear() {
  // Both kinds, so that a bundle reused for the other kind keeps nothing of the first.
  fileData_.reset();
  // The reader was pointed at the bytes of fileData_, so it must not keep that address once they
  // are freed.
  reader_.init(nullptr, 0);
  references_.clear();
  referenceCount_ = 0;
  // The document's strings can lie inside jsonText_, so the document goes before its text.
  jsonDocument_.reset();
  jsonText_.clear();
}

bool Bundle3D::load(const std::string& path) {
  if (path.empty()) return false;
  if (path == path_) return true;
  modelFolder_ = folderOf(path);
  std::string ext = extensionOf(path);
  if (ext != ".g3b" && ext != ".g3t") {
    // Forgetting the path makes the next load of the earlier file read it again instead of
    // returning at the comparison above.
    path_.clear();
    return false;
  }
  return loadData(path, ext, fileSource().getDataFromFile(path));
}

bool Bundle3D::loadData(const std::string& path, const std::string& extension, Data data) {
  // Set before the contents are parsed, because the material reader puts this folder in front of
  // each texture name.
  modelFolder_ = folderOf(path);
  bool ok = false;
  if (extension == ".g3t") {
    binaryMode_ = false;
    ok = loadJson(std::move(data));
  } else if (extension == ".g3b") {
    binaryMode_ = true;
    ok = loadBinary(std::move(data));
  }
  // Only a successful open is remembered, so loading a failed path again makes a new attempt.
  path_ = ok ? path : "";
  return ok;
}

// Versions are compared as whole text, not by order: "0.10" is not "0.1", and a version that no
// list names falls through to the newest layout.
bool Bundle3D::isVersion(std::initializer_list<const char*> versions) const {
  for (const char* v : versions)
    if (version_ == v) return true;
  return false;
}

bool Bundle3D::loadMeshDatas(MeshDatas& meshdatas) {
  meshdatas.resetData();
  // JSON mode needs a parsed document first; binary mode needs no such test, as an empty section
  // table makes the section search fail.
  return binaryMode_ ? loadMeshDatasBinary(meshdatas) : jsonDocument_ && loadMeshDatasJson(meshdatas);
}

bool Bundle3D::loadMaterials(MaterialDatas& materialdatas) {
  materialdatas.resetData();
  return binaryMode_ ? loadMaterialsBinary(materialdatas)
                     : jsonDocument_ && loadMaterialsJson(materialdatas);
}

bool Bundle3D::loadSkinData(const std::string& /*id*/, SkinData* skindata) {
  skindata->resetData();
  return binaryMode_ ? loadSkinDataBinary(skindata) : jsonDocument_ && loadSkinDataJson(skindata);
}

bool Bundle3D::loadAnimationData(const std::string& id, Animation3DData* animationdata) {
  animationdata->resetData();
  return binaryMode_ ? loadAnimationDataBinary(id, animationdata)
                     : jsonDocument_ && loadAnimationDataJson(id, animationdata);
}

bool Bundle3D::loadNodes(NodeDatas& nodedatas) {
  // This goes through loadSkinData, so it serves binary and JSON files alike.
  if (isVersion({"0.1", "1.2", "0.2"})) return nodesFromSkin(nodedatas);
  // The readers' results are dropped on purpose of the always-true contract: nodes appended before
  // a failure stay in nodedatas.
  if (binaryMode_)
    loadNodesBinary(nodedatas);
  else if (jsonDocument_)
    loadNodesJson(nodedatas);
  return true;
}

bool Bundle3D::nodesFromSkin(NodeDatas& nodedatas) {
  SkinData skin;
  auto model = std::make_unique<NodeData>();
  auto part = std::make_unique<ModelData>();
  if (loadSkinData("", &skin)) {
    size_t skinCount = skin.skinBoneNames.size();
    std::vector<std::unique_ptr<NodeData>> bones;
    for (size_t i = 0; i < skinCount; ++i) {
      bones.push_back(std::make_unique<NodeData>());
      bones.back()->id = skin.skinBoneNames[i];
      if (i < skin.skinBoneOriginMatrices.size()) bones.back()->transform = skin.skinBoneOriginMatrices[i];
    }
    // Bones outside the skin follow the skin bones, the same numbering getBoneNameIndex gives:
    // with 2 skin bones, the first of these is index 2. rootBoneIndex and boneChildren count this
    // way.
    for (size_t j = 0; j < skin.nodeBoneNames.size(); ++j) {
      bones.push_back(std::make_unique<NodeData>());
      bones.back()->id = skin.nodeBoneNames[j];
      // A bone named only as a parent has no transform of its own.
      if (j < skin.nodeBoneOriginMatrices.size()) bones.back()->transform = skin.nodeBoneOriginMatrices[j];
    }
    // Each bone gets at most one parent and the root none, so the root's tree is a tree
    // whatever the file lists; it is cut below kMaxNodeDepth levels.
    std::vector<bool> placed(bones.size(), false);
    std::vector<std::vector<size_t>> childrenOf(bones.size());
    int root = skin.rootBoneIndex;
    for (const auto& entry : skin.boneChildren) {
      int parent = entry.first;
      if (parent < 0 || static_cast<size_t>(parent) >= bones.size()) continue;
      for (int child : entry.second) {
        // The first entry to name a child keeps it. With root 0 and the links 0 to 1, 1 to 0 and 1
        // to 2, the link back to 0 is skipped, which breaks the cycle, and 2 goes under 1.
        if (child < 0 || static_cast<size_t>(child) >= bones.size() || placed[child] ||
            child == root)
          continue;
        placed[child] = true;
        childrenOf[parent].push_back(static_cast<size_t>(child));
      }
    }
    if (root >= 0 && static_cast<size_t>(root) < bones.size()) {
      // The root's tree moves to the skeleton; the other bones are freed with `bones`.
      std::vector<std::pair<size_t, int>> stack{{static_cast<size_t>(root), 1}};
      NodeData* rootNode = bones[root].release();
      // Released entries of bones are null, so the raw pointers are kept here for attaching
      // children later.
      std::vector<NodeData*> moved(bones.size(), nullptr);
      moved[root] = rootNode;
      while (!stack.empty()) {
        auto [at, depth] = stack.back();
        stack.pop_back();
        if (depth >= kMaxNodeDepth) continue;
        for (size_t child : childrenOf[at]) {
          moved[child] = bones[child].release();
          moved[at]->children.push_back(moved[child]);
          stack.push_back({child, depth + 1});
        }
      }
      nodedatas.skeleton.push_back(rootNode);
    }
    part->bones = skin.skinBoneNames;
    part->inverseBindPoses = skin.inverseBindPoses;
  }
  // This also happens when the skin could not be read: the result is then one node with one part
  // that has no bones.
  model->modelParts.push_back(part.release());
  nodedatas.nodes.push_back(model.release());
  return true;
}

AABB Bundle3D::calculateAABB(const std::vector<float>& vertices, int bytesPerVertex,
                             const std::vector<uint16_t>& indices) {
  AABB box;
  // The vertex list is counted in floats, so the byte size is divided by 4: 32 bytes give a stride
  // of 8, and index 2 starts at float 16.
  size_t stride = bytesPerVertex > 0 ? static_cast<size_t>(bytesPerVertex / 4) : 0;
  for (uint16_t k : indices) {
    size_t at = k * stride;
    if (at + 3 > vertices.size()) continue;
    Vec3 point(vertices[at], vertices[at + 1], vertices[at + 2]);
    box.updateMinMax(&point, 1);
  }
  return box;
}

bool indicesWithinVertices(const MeshData& mesh, const std::vector<uint16_t>& indices) {
  size_t stride = static_cast<size_t>(mesh.getPerVertexSize() / 4);
  // An empty list passes even for a mesh without attributes; the stride test after it guards the
  // division.
  if (indices.empty()) return true;
  if (stride == 0) return false;
  // Only whole vertices count: 26 floats with a stride of 8 make 3 vertices, so index 3 is
  // refused.
  size_t count = mesh.vertices.size() / stride;
  for (uint16_t k : indices)
    if (k >= count) return false;
  return true;
}

// Serves both component types and texture wrap modes. An unknown name gives 0, which the binary
// readers store without failing.
uint32_t Bundle3D::parseGLTypeName(const std::string& name) {
  static const std::pair<const char*, uint32_t> kTypes[] = {
      {"GL_BYTE", 5120},  {"GL_UNSIGNED_BYTE", 5121}, {"GL_SHORT", 5122},
      {"GL_UNSIGNED_SHORT", 5123}, {"GL_INT", 5124},  {"GL_UNSIGNED_INT", 5125},
      {"GL_FLOAT", 5126}, {"REPEAT", 10497},          {"CLAMP", 33071}};
  for (const auto& entry : kTypes)
    if (name == entry.first) return entry.second;
  return 0;
}

// An unknown name gives -1; the binary mesh reader keeps such an attribute, because its size still
// counts towards the stride.
int Bundle3D::parseVertexAttribName(const std::string& name) {
  static const std::pair<const char*, int> kSlots[] = {
      {"VERTEX_ATTRIB_POSITION", 0},     {"VERTEX_ATTRIB_COLOR", 1},
      {"VERTEX_ATTRIB_TEX_COORD", 2},    {"VERTEX_ATTRIB_TEX_COORD1", 3},
      {"VERTEX_ATTRIB_TEX_COORD2", 4},   {"VERTEX_ATTRIB_TEX_COORD3", 5},
      {"VERTEX_ATTRIB_NORMAL", 6},       {"VERTEX_ATTRIB_BLEND_WEIGHT", 7},
      {"VERTEX_ATTRIB_BLEND_INDEX", 8}};
  for (const auto& entry : kSlots)
    if (name == entry.first) return entry.second;
  return -1;
}

// The match is exact, including case. An unlisted name becomes Unknown, which stays distinct from
// the listed "NONE".
MaterialTextureData::Usage Bundle3D::parseTextureUsageName(const std::string& name) {
  using Usage = MaterialTextureData::Usage;
  static const std::pair<const char*, Usage> kUsages[] = {
      {"AMBIENT", Usage::Ambient},       {"BUMP", Usage::Bump},
      {"DIFFUSE", Usage::Diffuse},       {"EMISSIVE", Usage::Emissive},
      {"NONE", Usage::None},             {"NORMAL", Usage::Normal},
      {"REFLECTION", Usage::Reflection}, {"SHININESS", Usage::Shininess},
      {"SPECULAR", Usage::Specular},     {"TRANSPARENCY", Usage::Transparency}};
  for (const auto& entry : kUsages)
    if (name == entry.first) return entry.second;
  return Usage::Unknown;
}

}  // namespace ge
