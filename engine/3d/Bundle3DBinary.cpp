// Binary model files: a header, a table of typed sections and the section readers.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/3d/Bundle3D.h"

namespace ge {

namespace {
// Values compared with the type field of the section table; each section reader passes its own to
// seekToSection.
enum SectionType : uint32_t {
  kNodes = 2,
  kAnimations = 3,
  kMaterials = 16,
  kMeshes = 34,
  kSkin = 36,
};

// Smallest encodings, which bound the counts read from a file by the bytes left.
constexpr int64_t kStringMin = 4;
// Sixteen floats of 4 bytes.
constexpr int64_t kMatrixBytes = 64;
// The extra 1 is for an id of at least one character, since loadBinary refuses an empty one; with
// type and offset that makes 13 bytes.
constexpr int64_t kReferenceMin = kStringMin + 1 + 4 + 4;
// The component count, then the type name and the slot name: 12 bytes.
constexpr int64_t kAttributeMinB = 4 + 2 * kStringMin;
// Attribute count, one attribute (none is refused), float count and part count: 24 bytes. A
// minimum must never exceed what a valid file can hold, or good files would be rejected.
constexpr int64_t kMeshMin = 4 + kAttributeMinB + 4 + 4;
// The id and the index count. The box is left out because some versions do not store one.
constexpr int64_t kPartMin = kStringMin + 4;
constexpr int64_t kSkinBoneMin = kStringMin + kMatrixBytes;
// Id, skeleton flag, matrix, part count and child count: 77 bytes.
constexpr int64_t kNodeMin = kStringMin + 1 + kMatrixBytes + 4 + 4;
// Two ids that may not be empty, then the bone count and the mapping count: 18 bytes.
constexpr int64_t kNodePartMin = 2 * (kStringMin + 1) + 4 + 4;
// A time and a flag byte; a key whose flags are all clear holds nothing more.
constexpr int64_t kKeyMin = 4 + 1;

// Layout A usage codes to vertex attribute slots.
int slotOfUsage(uint32_t usage) {
  switch (usage) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 6;
    case 4: return 7;
    case 5: return 8;
    default: return static_cast<int>(usage);
  }
}

bool readMat4(BundleReader& reader, Mat4* matrix) { return reader.readMatrix(matrix->m); }
}  // namespace

// Lets callers size a container by the count. The product is taken in 64 bits, so a huge count
// cannot wrap round: 10 entries of at least 13 bytes need 130, and with 129 left the call fails.
// The count has been consumed either way.
bool Bundle3D::readCount(uint32_t* count, int64_t minBytesEach) {
  if (!reader_.readValue(count)) return false;
  return static_cast<int64_t>(*count) * minBytesEach <= reader_.remaining();
}

bool Bundle3D::loadBinary(Data data) {
  clear();
  if (data.isNull()) return false;
  // The reader works directly on these bytes, so they have to stay in fileData_ for as long as
  // sections are read.
  fileData_ = std::make_unique<Data>(std::move(data));
  reader_.init(reinterpret_cast<const char*>(fileData_->getBytes()), fileData_->getSize());

  static const char kIdentifier[4] = {'C', '3', 'B', '\0'};
  char identifier[4];
  if (reader_.read(identifier, 1, 4) != 4 || std::memcmp(identifier, kIdentifier, 4) != 0) {
    clear();
    return false;
  }
  unsigned char ver[2];
  if (reader_.read(ver, 1, 2) != 2) return false;  // the bytes stay until the next clear
  // The bytes 0 and 6 become "0.6", the form isVersion compares with.
  version_ = std::to_string(ver[0]) + "." + std::to_string(ver[1]);

  uint32_t count = 0;
  if (!readCount(&count, kReferenceMin)) {
    clear();
    return false;
  }
  references_.assign(count, BundleReference());
  for (BundleReference& ref : references_) {
    ref.id = reader_.readString();
    if (ref.id.empty() || !reader_.readValue(&ref.type) || !reader_.readValue(&ref.offset)) {
      clear();
      return false;
    }
  }
  referenceCount_ = count;
  return true;
}

// Moves the one shared reader to the first section of the type, in table order; an empty id
// accepts any name. Each section reader has to call this first, as the position is wherever the
// previous request stopped.
BundleReference* Bundle3D::seekToSection(uint32_t type, const std::string& id) {
  for (BundleReference& ref : references_) {
    if (ref.type != type || (!id.empty() && ref.id != id)) continue;
    if (!reader_.seek(ref.offset, 0)) return nullptr;
    return &ref;
  }
  return nullptr;
}

bool Bundle3D::loadMeshDatasBinary(MeshDatas& meshdatas) {
  if (!seekToSection(kMeshes, "")) return false;
  // Meshes already handed over are deleted too, so a failed request leaves an empty list and not a
  // partial one.
  auto fail = [&meshdatas]() {
    meshdatas.resetData();
    return false;
  };
  // The stored number counts floats, not vertices, and zero is refused.
  auto readVertices = [this](MeshData& mesh) {
    uint32_t floats = 0;
    if (!readCount(&floats, 4) || floats == 0) return false;
    mesh.vertices.resize(floats);
    return reader_.read(mesh.vertices.data(), 4, floats) == floats;
  };
  // Needs the mesh's attributes and vertices in place already, because the final check derives the
  // vertex count from both.
  auto readIndices = [this](const MeshData& mesh, std::vector<uint16_t>& indices) {
    uint32_t count = 0;
    if (!readCount(&count, 2)) return false;
    indices.resize(count);
    if (count && reader_.read(indices.data(), 2, count) != count) return false;
    return indicesWithinVertices(mesh, indices);
  };

  // These versions hold a single mesh with one index list, and attributes as pairs of usage code
  // and component count, 8 bytes each.
  if (isVersion({"0.1", "0.2"})) {
    auto mesh = std::make_unique<MeshData>();
    uint32_t attributes = 0;
    if (!readCount(&attributes, 8) || attributes == 0 || attributes > Bundle3D::kMaxAttributes)
      return fail();
    for (uint32_t i = 0; i < attributes; ++i) {
      uint32_t pair[2];
      // The two limits keep the stride well inside an int: 256 attributes of 1024 components at 4
      // bytes are 1,048,576 bytes.
      if (reader_.read(pair, 4, 2) != 2 || pair[1] > Bundle3D::kMaxAttributeSize) return fail();
      MeshVertexAttrib attrib;
      attrib.vertexAttrib = slotOfUsage(pair[0]);
      attrib.size = static_cast<int>(pair[1]);
      // The number parseGLTypeName gives for "GL_FLOAT"; this layout stores no type name.
      attrib.type = 5126;
      attrib.attribSizeBytes = attrib.size * 4;
      mesh->attributes.push_back(attrib);
    }
    mesh->attributeCount = static_cast<int>(attributes);
    if (!readVertices(*mesh)) return fail();
    mesh->vertexFloatCount = static_cast<int>(mesh->vertices.size());
    std::vector<uint16_t> indices;
    if (!readIndices(*mesh, indices)) return fail();
    // The box is computed first, as the next line moves the indices away.
    mesh->partBoxes.push_back(calculateAABB(mesh->vertices, mesh->getPerVertexSize(), indices));
    mesh->partIndices.push_back(std::move(indices));
    meshdatas.meshes.push_back(mesh.release());
    return true;
  }

  uint32_t meshes = 0;
  if (!readCount(&meshes, kMeshMin)) return fail();
  // In the three listed versions a part ends after its indices and the box is computed; otherwise
  // six floats follow and must be consumed to reach the next part.
  bool storedBoxes = !isVersion({"0.3", "0.4", "0.5"});
  for (uint32_t m = 0; m < meshes; ++m) {
    auto mesh = std::make_unique<MeshData>();
    uint32_t attributes = 0;
    if (!readCount(&attributes, kAttributeMinB) || attributes == 0 ||
        attributes > Bundle3D::kMaxAttributes)
      return fail();
    mesh->attributeCount = static_cast<int>(attributes);
    for (uint32_t i = 0; i < attributes; ++i) {
      uint32_t size = 0;
      if (!reader_.readValue(&size) || size > Bundle3D::kMaxAttributeSize) return fail();
      MeshVertexAttrib attrib;
      attrib.size = static_cast<int>(size);
      // Four bytes per component whatever the type name says, because the vertex block is read as
      // 4-byte floats and strides are measured in them.
      attrib.attribSizeBytes = attrib.size * 4;
      attrib.type = parseGLTypeName(reader_.readString());
      attrib.vertexAttrib = parseVertexAttribName(reader_.readString());
      mesh->attributes.push_back(attrib);
    }
    if (!readVertices(*mesh)) return fail();
    uint32_t parts = 1;
    // An unreadable count stands for one part, which still has to pass the byte check that
    // follows.
    if (!reader_.readValue(&parts)) parts = 1;
    if (static_cast<int64_t>(parts) * kPartMin > reader_.remaining()) return fail();
    for (uint32_t p = 0; p < parts; ++p) {
      mesh->partIds.push_back(reader_.readString());
      std::vector<uint16_t> indices;
      if (!readIndices(*mesh, indices)) return fail();
      AABB box;
      if (storedBoxes) {
        float corners[6];
        if (reader_.read(corners, 4, 6) != 6) return fail();
        box.set(Vec3(corners[0], corners[1], corners[2]), Vec3(corners[3], corners[4], corners[5]));
      } else {
        box = calculateAABB(mesh->vertices, mesh->getPerVertexSize(), indices);
      }
      mesh->partBoxes.push_back(box);
      mesh->partIndices.push_back(std::move(indices));
      mesh->partListCount = static_cast<int>(mesh->partIndices.size());
    }
    meshdatas.meshes.push_back(mesh.release());
  }
  return true;
}

bool Bundle3D::loadMaterialsBinary(MaterialDatas& materialdatas) {
  if (!seekToSection(kMaterials, "")) return false;
  // The two oldest layouts store nothing but a texture name, so the record gets that one texture,
  // marked as diffuse.
  auto diffuse = [this](const std::string& name) {
    MaterialData material;
    MaterialTextureData texture;
    texture.filename = modelFolder_ + name;
    texture.usage = MaterialTextureData::Usage::Diffuse;
    material.textures.push_back(texture);
    return material;
  };

  if (isVersion({"0.1"})) {
    std::string name = reader_.readString();
    if (name.empty()) return false;
    materialdatas.materials.push_back(diffuse(name));
    return true;
  }
  // Unlike the single name above, an empty name here just ends the list, and the request succeeds
  // with the materials found so far.
  if (isVersion({"0.2"})) {
    uint32_t count = 1;
    if (!reader_.readValue(&count)) count = 1;
    for (uint32_t i = 0; i < count; ++i) {
      std::string name = reader_.readString();
      if (name.empty()) break;
      materialdatas.materials.push_back(diffuse(name));
    }
    return true;
  }

  // Nothing is allocated by the count: a material past the data ends the loop at its
  // empty texture id, and the whole materials before it stay.
  uint32_t count = 1;
  if (!reader_.readValue(&count)) count = 1;
  for (uint32_t i = 0; i < count; ++i) {
    MaterialData material;
    material.id = reader_.readString();
    float colours[14];
    // None of these values reaches the record, but they have to be consumed for the texture count
    // to be read from its place.
    reader_.read(colours, 4, 14);
    uint32_t textures = 1;
    if (!reader_.readValue(&textures)) textures = 1;
    for (uint32_t t = 0; t < textures; ++t) {
      MaterialTextureData texture;
      texture.id = reader_.readString();
      if (texture.id.empty()) return false;
      std::string name = reader_.readString();
      if (name.empty()) return false;
      texture.filename = modelFolder_ + name;
      float mapping[4];
      // Also read only to step over it; the usage name comes next.
      reader_.read(mapping, 4, 4);
      texture.usage = parseTextureUsageName(reader_.readString());
      texture.wrapS = parseGLTypeName(reader_.readString());
      texture.wrapT = parseGLTypeName(reader_.readString());
      material.textures.push_back(texture);
    }
    materialdatas.materials.push_back(std::move(material));
  }
  return true;
}

bool Bundle3D::loadSkinDataBinary(SkinData* skin) {
  if (!seekToSection(kSkin, "")) return false;
  // This string and the matrix after it are not kept; reading them brings the reader to the bone
  // count.
  reader_.readString();
  Mat4 bindShape;
  if (!readMat4(reader_, &bindShape)) return false;
  // The counts allocate nothing: a short entry fails, and what was read before it stays.
  uint32_t bones = 0;
  if (!reader_.readValue(&bones) || bones == 0) return false;
  for (uint32_t i = 0; i < bones; ++i) {
    skin->skinBoneNames.push_back(reader_.readString());
    Mat4 inverse;
    if (!readMat4(reader_, &inverse)) return false;
    skin->inverseBindPoses.push_back(inverse);
  }
  // Gives each skin bone a slot before any transform arrives, since place writes by skin index and
  // the file may name the bones in any order.
  skin->skinBoneOriginMatrices.resize(bones);

  // A bone outside the skin gets its name where first named, its transform only as the
  // root or as a link's own bone.
  auto place = [skin](const std::string& name, const Mat4& transform) {
    int index = skin->getSkinBoneNameIndex(name);
    if (index == -1) {
      skin->addNodeBoneName(name);
      // Indices run on from the skin bones: with 3 of them, the first bone outside the skin gets
      // 3.
      index = skin->getBoneNameIndex(name);
      skin->nodeBoneOriginMatrices.push_back(transform);
    } else {
      skin->skinBoneOriginMatrices[index] = transform;
    }
    return index;
  };
  std::string rootName = reader_.readString();
  Mat4 rootTransform;
  readMat4(reader_, &rootTransform);
  // nodesFromSkin grows the skeleton from this index.
  skin->rootBoneIndex = place(rootName, rootTransform);

  // No link count reads as none.
  uint32_t links = 0;
  if (!reader_.readValue(&links)) links = 0;
  for (uint32_t i = 0; i < links; ++i) {
    std::string name = reader_.readString();
    std::string parentName = reader_.readString();
    Mat4 transform;
    if (!readMat4(reader_, &transform)) return false;
    int index = place(name, transform);
    int parent = skin->getSkinBoneNameIndex(parentName);
    if (parent == -1) {
      // A name already listed is not added again, so a parent met earlier resolves to its existing
      // index.
      skin->addNodeBoneName(parentName);
      parent = skin->getBoneNameIndex(parentName);
    }
    // Links are stored parent to child: a bone with index 4 under a parent with index 1 appends 4
    // to the list of 1.
    skin->boneChildren[parent].push_back(index);
  }
  return true;
}

bool Bundle3D::loadNodesBinary(NodeDatas& nodedatas) {
  if (!seekToSection(kNodes, "")) return false;
  // The count allocates nothing: a node past the data fails and ends the loop, and the
  // nodes before it stay.
  uint32_t count = 0;
  if (!reader_.readValue(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // Starts afresh for each top-level node, and the parser may set it anywhere below, so the
    // whole tree goes to either the skeleton or the nodes.
    bool skeleton = false;
    NodeData* node = parseNodesRecursivelyBinary(skeleton, count == 1, 0);
    // The stream cannot be resynchronised after a broken node: stop there.
    if (!node) return false;
    (skeleton ? nodedatas.skeleton : nodedatas.nodes).push_back(node);
  }
  return true;
}

// Reads one node and, by recursion, its children. The node is held by a unique_ptr until it is
// complete, so each early null return frees it with the parts and children attached so far.
// Top-level nodes have depth 0, which allows 64 levels and bounds the recursion.
NodeData* Bundle3D::parseNodesRecursivelyBinary(bool& skeleton, bool singleSprite, int depth) {
  if (depth >= kMaxNodeDepth) return nullptr;
  auto node = std::make_unique<NodeData>();
  node->id = reader_.readString();
  unsigned char flag = 0;
  if (!reader_.readValue(&flag)) return nullptr;
  // The flag is only ever set, never cleared: one marked descendant makes the whole tree a
  // skeleton.
  if (flag) skeleton = true;
  Mat4 transform;
  if (!readMat4(reader_, &transform)) return nullptr;
  uint32_t parts = 0;
  if (!readCount(&parts, kNodePartMin)) return nullptr;
  bool skinned = false;
  for (uint32_t i = 0; i < parts; ++i) {
    auto part = std::make_unique<ModelData>();
    part->meshPartId = reader_.readString();
    part->materialId = reader_.readString();
    if (part->meshPartId.empty() || part->materialId.empty()) return nullptr;
    uint32_t bones = 0;
    if (!readCount(&bones, kSkinBoneMin)) return nullptr;
    for (uint32_t b = 0; b < bones; ++b) {
      part->bones.push_back(reader_.readString());
      Mat4 inverse;
      if (!readMat4(reader_, &inverse)) return nullptr;
      part->inverseBindPoses.push_back(inverse);
    }
    if (bones > 0) skinned = true;
    uint32_t mappings = 0;
    if (!readCount(&mappings, 4)) return nullptr;
    for (uint32_t m = 0; m < mappings; ++m) {
      uint32_t n = 0;
      if (!readCount(&n, 4)) return nullptr;
      // The mapping values are not kept. The reader steps over them from where it stands, which
      // must be exact because the next part follows directly.
      if (!reader_.seek(static_cast<int64_t>(n) * 4, 1)) return nullptr;
    }
    node->modelParts.push_back(part.release());
  }
  bool oldLayout = isVersion({"0.1", "0.2", "0.3", "0.4", "0.5", "0.6"});
  // In the listed versions the stored transform is dropped for a node with bones. It is dropped
  // for each node of the tree when the file has a single top-level node, since singleSprite is
  // passed down unchanged.
  node->transform = (oldLayout && (skinned || singleSprite)) ? Mat4() : transform;
  uint32_t children = 0;
  if (!readCount(&children, kNodeMin)) return nullptr;
  for (uint32_t i = 0; i < children; ++i) {
    NodeData* child = parseNodesRecursivelyBinary(skeleton, singleSprite, depth + 1);
    // A broken child fails its parent as well, and so on up, so the whole top-level tree is
    // discarded.
    if (!child) return nullptr;
    node->children.push_back(child);
  }
  return node.release();
}

bool Bundle3D::loadAnimationDataBinary(const std::string& id, Animation3DData* animation) {
  // These two versions keep several animations behind a count in one section; the others are read
  // as one animation per section.
  bool listed = isVersion({"0.3", "0.4"});
  bool byName = !id.empty() && !isVersion({"0.1", "0.2", "0.3", "0.4"});
  // Where sections are named, the id "run" is looked up as "runanimation". Elsewhere the first
  // animation section is taken and names are compared after reading.
  if (!seekToSection(kAnimations, byName ? id + "animation" : "")) return false;
  // The counts allocate nothing beyond the bytes left: a short field fails the request,
  // and what was read of the animation up to it stays in the record.
  uint32_t count = 1;
  if (listed && !reader_.readValue(&count)) return false;
  bool flagged = !isVersion({"0.1", "0.2", "0.3"});
  // Without a flag byte a key is always complete: time 4, rotation 16, scale 12 and translation 12
  // make 44 bytes.
  const int64_t keyMin = flagged ? kKeyMin : 44;
  for (uint32_t a = 0; a < count; ++a) {
    // An animation that did not match has been read into the same record, the only way to reach
    // the next one, so its keys are dropped here.
    animation->resetData();
    std::string name = reader_.readString();
    uint32_t tracks = 0;
    if (!reader_.readValue(&animation->totalTime) || !reader_.readValue(&tracks)) return false;
    for (uint32_t t = 0; t < tracks; ++t) {
      std::string bone = reader_.readString();
      uint32_t keys = 0;
      if (!reader_.readValue(&keys)) return false;
      // Creates the entries even for a track without keys; a second track for the same bone
      // appends to them.
      auto& translations = animation->translationKeys[bone];
      auto& rotations = animation->rotationKeys[bone];
      auto& scales = animation->scaleKeys[bone];
      // Reserves no more keys than the remaining bytes could hold: a claimed 1,000,000 keys with
      // 500 bytes left at 5 bytes each reserve 100.
      const size_t room =
          static_cast<size_t>(std::min<int64_t>(keys, reader_.remaining() / keyMin));
      translations.reserve(room);
      rotations.reserve(room);
      scales.reserve(room);
      for (uint32_t k = 0; k < keys; ++k) {
        float time = 0;
        // Bit 1 marks a rotation, 2 a scale and 4 a translation, stored in that order. The default
        // 7 means all three, for layouts without the byte; 5 means a rotation followed directly by
        // a translation.
        unsigned char flags = 7;
        if (!reader_.readValue(&time) || (flagged && !reader_.readValue(&flags))) return false;
        float values[4];
        if (flags & 1) {
          if (reader_.read(values, 4, 4) != 4) return false;
          rotations.push_back({time, Quaternion(values[0], values[1], values[2], values[3])});
        }
        if (flags & 2) {
          if (reader_.read(values, 4, 3) != 3) return false;
          scales.push_back({time, Vec3(values[0], values[1], values[2])});
        }
        if (flags & 4) {
          if (reader_.read(values, 4, 3) != 3) return false;
          translations.push_back({time, Vec3(values[0], values[1], values[2])});
        }
      }
    }
    // The animation's own stored name decides, even when the section was found by name; an empty
    // id takes the first one.
    if (id.empty() || id == name) return true;
  }
  // No name matched, so the last animation read must not be left looking like the result.
  animation->resetData();
  return false;
}

}  // namespace ge
