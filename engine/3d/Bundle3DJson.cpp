// JSON model files: one document, parsed iteratively; every member is type-checked before
// it is read, and a member of the wrong shape fails the request.
#include "engine/3d/Bundle3DJson.h"

#include <rapidjson/error/en.h>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <utility>

namespace ge {

namespace {
using rapidjson::SizeType;
using JsonValue = rapidjson::Value;


// Null stands for both "not an object" and "no such key", so callers can pass an array element of
// whatever type; FindMember itself may only be called on an object. The readers that take a key
// build on this lookup. The pointer leads into the parsed document and is good only as long as
// that is.
const JsonValue* member(const JsonValue& object, const char* key) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// Absent and wrongly typed look the same here; code that must tell them apart calls member and
// tests IsArray itself.
const JsonValue* arrayMember(const JsonValue& object, const char* key) {
  const JsonValue* v = member(object, key);
  return v && v->IsArray() ? v : nullptr;
}

// A present member of the wrong type fails; an absent one leaves out as it was.
bool optString(const JsonValue& object, const char* key, std::string* out) {
  const JsonValue* v = member(object, key);
  if (!v) return true;
  if (!v->IsString()) return false;
  out->assign(v->GetString(), v->GetStringLength());
  return true;
}

// optString accepts an absent key, so presence is tested first. An empty string passes; parseNode,
// which needs text in its part ids, tests for that itself.
bool reqString(const JsonValue& object, const char* key, std::string* out) {
  return member(object, key) && optString(object, key, out);
}

bool reqNumber(const JsonValue& object, const char* key, float* out) {
  const JsonValue* v = member(object, key);
  if (!v || !v->IsNumber()) return false;
  *out = static_cast<float>(v->GetDouble());
  return true;
}

// Up to 16 numbers over the identity; absent keeps the identity.
bool optMatrix(const JsonValue& object, const char* key, Mat4* out) {
  *out = Mat4();
  const JsonValue* v = member(object, key);
  if (!v) return true;
  if (!v->IsArray()) return false;
  // A short array leaves the rest of the identity in place: with 12 numbers, m[12] to m[15] stay
  // as Mat4() set them. Elements past the sixteenth are not even type-checked.
  for (SizeType i = 0; i < v->Size() && i < 16; ++i) {
    if (!(*v)[i].IsNumber()) return false;
    out->m[i] = static_cast<float>((*v)[i].GetDouble());
  }
  return true;
}

// Exactly count numbers, or (leading) the first count of a longer array.
bool floats(const JsonValue& array, SizeType count, float* out, bool leading = false) {
  // With count 3, [1, 2, 3, 9] is refused unless leading is set, and then the 9 is ignored. A
  // wrong element further on leaves the earlier ones already written to out.
  if (!array.IsArray() || array.Size() < count || (!leading && array.Size() != count)) return false;
  for (SizeType i = 0; i < count; ++i) {
    if (!array[i].IsNumber()) return false;
    out[i] = static_cast<float>(array[i].GetDouble());
  }
  return true;
}

const JsonValue* firstObject(const JsonValue* array) {
  if (!array || !array->IsArray() || array->Empty() || !(*array)[0].IsObject()) return nullptr;
  return &(*array)[0];
}

// Appends as it goes, so a failure can leave some attributes behind; the callers then drop the
// whole MeshData. It has to run before a box is calculated, because getPerVertexSize sums what is
// stored here.
bool readAttributes(const JsonValue& mesh, MeshData* data) {
  const JsonValue* attributes = arrayMember(mesh, "attributes");
  if (!attributes || attributes->Size() > Bundle3D::kMaxAttributes) return false;
  for (const JsonValue& a : attributes->GetArray()) {
    const JsonValue* size = member(a, "size");
    std::string type;
    std::string name;
    if (!size || !size->IsInt() || size->GetInt() < 0 || size->GetInt() > static_cast<int>(Bundle3D::kMaxAttributeSize) ||
        !reqString(a, "type", &type) || !reqString(a, "attribute", &name))
      return false;
    MeshVertexAttrib attrib;
    attrib.size = size->GetInt();
    // Four bytes for each component, the size of the floats in vertices: sizes 3, 3 and 2 give 12
    // + 12 + 8 = 32 bytes per vertex.
    attrib.attribSizeBytes = attrib.size * 4;
    attrib.type = Bundle3D::parseGLTypeName(type);
    attrib.vertexAttrib = Bundle3D::parseVertexAttribName(name);
    data->attributes.push_back(attrib);
  }
  data->attributeCount = static_cast<int>(attributes->Size());
  return true;
}

// Up to limit numbers of the array, appended.
bool readFloats(const JsonValue& array, SizeType limit, std::vector<float>* out) {
  for (SizeType i = 0; i < array.Size() && i < limit; ++i) {
    if (!array[i].IsNumber()) return false;
    out->push_back(static_cast<float>(array[i].GetDouble()));
  }
  return true;
}

// Up to limit integer indices, each stored modulo 65536; each must then address a vertex
// of the mesh.
bool readIndices(const JsonValue& array, SizeType limit, const MeshData& mesh,
                 std::vector<uint16_t>* out) {
  for (SizeType i = 0; i < array.Size() && i < limit; ++i) {
    const JsonValue& v = array[i];
    // 65537 is stored as 1, and -1 goes through uint64_t to become 65535. A number written with a
    // fraction, such as 3.0, is neither integer type and fails.
    if (v.IsUint64()) {
      out->push_back(static_cast<uint16_t>(v.GetUint64()));
    } else if (v.IsInt64()) {
      out->push_back(static_cast<uint16_t>(static_cast<uint64_t>(v.GetInt64())));
    } else {
      return false;
    }
  }
  // The check sees the stored values, after the wrap, so the mesh must already hold its attributes
  // and vertices.
  return indicesWithinVertices(mesh, *out);
}

// A non-negative integer no larger than the array it counts.
bool readSize(const JsonValue& object, const char* key, const JsonValue* array, SizeType* out) {
  const JsonValue* v = member(object, key);
  // Success also proves that array is a non-null array, which lets the caller dereference it
  // afterwards.
  if (!v || !v->IsUint() || !array || !array->IsArray() || v->GetUint() > array->Size())
    return false;
  *out = v->GetUint();
  return true;
}

// Walks the bone tree parent first. All skin bone names must be in before the first call, because
// node bones are numbered after them: with 4 skin bones the first node bone is 4, and a skin bone
// added later would shift it. Unlike parseNode, one malformed or too deep bone fails the whole
// walk.
bool visitBone(const JsonValue& bone, SkinData* skin, int depth) {
  if (depth >= Bundle3D::kMaxNodeDepth) return false;
  Mat4 transform;
  std::string id;
  if (!optMatrix(bone, "tansform", &transform) || !reqString(bone, "id", &id)) return false;
  int index = skin->getSkinBoneNameIndex(id);
  if (index == -1) {
    skin->addNodeBoneName(id);
    skin->nodeBoneOriginMatrices.push_back(transform);
    // The name has just been filed as a node bone, so its index comes from the combined numbering,
    // which boneChildren and rootBoneIndex use too.
    index = skin->getBoneNameIndex(id);
  } else if (index < static_cast<int>(skin->skinBoneNames.size())) {
    skin->skinBoneOriginMatrices[index] = transform;
  }
  // Set once: the outermost call gets here before it recurses, so the top bone of the tree becomes
  // the root.
  if (skin->rootBoneIndex == -1) skin->rootBoneIndex = index;
  const JsonValue* children = member(bone, "children");
  if (!children) return true;
  if (!children->IsArray()) return false;
  for (const JsonValue& child : children->GetArray()) {
    std::string childId;
    if (!reqString(child, "id", &childId)) return false;
    int childIndex = skin->getSkinBoneNameIndex(childId);
    // The child gets its index before its own visit, so that the link from its parent can be
    // stored first.
    if (childIndex == -1) {
      skin->addNodeBoneName(childId);
      childIndex = skin->getBoneNameIndex(childId);
    }
    skin->boneChildren[index].push_back(childIndex);
    if (!visitBone(child, skin, depth + 1)) return false;
  }
  return true;
}

// Returns a node the caller owns, or null. Until the release at the end, the unique_ptr frees a
// half-built node on each early return. A bad part discards the whole node, while a bad child
// costs only itself and its subtree.
NodeData* parseNode(const JsonValue& object, bool singleSprite, bool oldLayout, int depth) {
  if (depth >= Bundle3D::kMaxNodeDepth || !object.IsObject()) return nullptr;
  auto node = std::make_unique<NodeData>();
  Mat4 transform;
  if (!reqString(object, "id", &node->id) || !optMatrix(object, "transform", &transform))
    return nullptr;
  bool skinned = false;
  if (const JsonValue* parts = member(object, "parts")) {
    if (!parts->IsArray()) return nullptr;
    for (const JsonValue& p : parts->GetArray()) {
      auto part = std::make_unique<ModelData>();
      if (!reqString(p, "meshpartid", &part->meshPartId) ||
          !reqString(p, "materialid", &part->materialId) || part->meshPartId.empty() ||
          part->materialId.empty())
        return nullptr;
      if (const JsonValue* bones = member(p, "bones")) {
        if (!bones->IsArray()) return nullptr;
        for (const JsonValue& b : bones->GetArray()) {
          std::string name;
          Mat4 inverse;
          if (!reqString(b, "node", &name) || !optMatrix(b, "transform", &inverse))
            return nullptr;
          // Both lists grow together, so bones[i] belongs to inverseBindPoses[i]; a bone without a
          // matrix gets the identity.
          part->bones.push_back(name);
          part->inverseBindPoses.push_back(inverse);
        }
        if (!bones->Empty()) skinned = true;
      }
      node->modelParts.push_back(part.release());
    }
  }
  // Decided after the parts are read, since skinned depends on them. In the old layouts the
  // identity replaces the file's matrix for a node with at least one boned part, and for every
  // node of a file with a single top-level node.
  node->transform = (oldLayout && (skinned || singleSprite)) ? Mat4() : transform;
  if (const JsonValue* children = member(object, "children")) {
    if (!children->IsArray()) return nullptr;
    for (const JsonValue& c : children->GetArray()) {
      // A broken child is left out; its siblings stay.
      if (NodeData* child = parseNode(c, singleSprite, oldLayout, depth + 1))
        node->children.push_back(child);
    }
  }
  return node.release();
}
}  // namespace

bool Bundle3D::loadJson(Data data) {
  clear();
  jsonText_.assign(data.getBytes(), data.getBytes() + data.getSize());
  // The in-place stream carries no length and stops at a NUL, so one is appended. Once parsed,
  // jsonText_ must not grow or be reassigned while the document is in use, because the document's
  // strings point into it.
  jsonText_.push_back('\0');
  jsonDocument_ = std::make_unique<Json>();
  rapidjson::Document& doc = jsonDocument_->document;
  // Parsed in place (the strings stay in jsonText_, up to its first NUL) and iteratively,
  // so nesting cannot exhaust the stack. Node trees of any depth still load (their nodes
  // past kMaxNodeDepth are dropped): the walks below bound themselves, and nothing else
  // recurses over this document.
  bool parsed = false;
  auto generator = [&](rapidjson::Document& handler) {
    rapidjson::InsituStringStream stream(jsonText_.data());
    rapidjson::Reader reader;
    parsed = !reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(stream, handler)
                  .IsError();
    return parsed;
  };
  // Populate passes the document to generator as the event handler and takes over the finished
  // root only when generator returns true.
  doc.Populate(generator);
  if (!parsed) doc.SetNull();
  const JsonValue* version = parsed ? member(doc, "version") : nullptr;
  // The version picks the layout that the loaders read, so a file without one is refused here. The
  // text is not compared with a list of known versions.
  if (!version || !(version->IsArray() || version->IsString())) {
    clear();
    return false;
  }
  // An array, whatever it holds, selects the layout the loaders know as "1.2"; a string is taken
  // as it stands.
  version_ = version->IsArray() ? "1.2" : std::string(version->GetString(), version->GetStringLength());
  return true;
}

// In-place parsing leaves string values pointing into jsonText_, which the address range test
// detects. A version given as an array offers no string to test and yields false.
bool Bundle3D::TEST_jsonStringsInPlace() const {
  if (!jsonDocument_) return false;
  const JsonValue* version = member(jsonDocument_->document, "version");
  if (!version || !version->IsString()) return false;
  const char* at = version->GetString();
  return at >= jsonText_.data() && at < jsonText_.data() + jsonText_.size();
}

bool Bundle3D::loadMeshDatasJson(MeshDatas& meshdatas) {
  // Like the other JSON loaders, this dereferences the document without a test, so a loadJson that
  // returned true must come first.
  const JsonValue& root = jsonDocument_->document;
  auto fail = [&meshdatas]() {
    meshdatas.resetData();
    return false;
  };
  // These layouts give a single MeshData with one index list and no part id; entries of "mesh" and
  // "body" after the first are ignored.
  if (isVersion({"1.2", "0.2"})) {
    const JsonValue* mesh = firstObject(member(root, "mesh"));
    const JsonValue* body = mesh ? firstObject(member(*mesh, "body")) : nullptr;
    if (!body) return fail();
    auto data = std::make_unique<MeshData>();
    if (!readAttributes(*mesh, data.get())) return fail();
    const JsonValue* vertices = member(*body, "vertices");
    const JsonValue* indexList = member(*body, "indices");
    SizeType vertexCount = 0;
    SizeType indexCount = 0;
    // "vertexsize" counts floats, not vertices: 24 floats at 32 bytes per vertex are 3 vertices.
    // The || order matters, as readFloats dereferences vertices only after readSize has accepted
    // it.
    if (!readSize(*body, "vertexsize", vertices, &vertexCount) ||
        !readSize(*body, "indexnum", indexList, &indexCount) ||
        !readFloats(*vertices, vertexCount, &data->vertices))
      return fail();
    data->vertexFloatCount = static_cast<int>(vertexCount);
    std::vector<uint16_t> indices;
    if (!readIndices(*indexList, indexCount, *data, &indices)) return fail();
    // The box needs the indices, so it is calculated before they are moved away.
    data->partBoxes.push_back(calculateAABB(data->vertices, data->getPerVertexSize(), indices));
    data->partIndices.push_back(std::move(indices));
    meshdatas.meshes.push_back(data.release());
    return true;
  }

  const JsonValue* meshes = member(root, "meshes");
  // No "meshes" key means nothing to add and succeeds. A value of another type is an error, and
  // fail also drops meshes finished earlier.
  if (!meshes) return true;
  if (!meshes->IsArray()) return fail();
  for (const JsonValue& m : meshes->GetArray()) {
    auto data = std::make_unique<MeshData>();
    const JsonValue* vertices = arrayMember(m, "vertices");
    if (!readAttributes(m, data.get()) || !vertices ||
        !readFloats(*vertices, vertices->Size(), &data->vertices))
      return fail();
    data->vertexFloatCount = static_cast<int>(data->vertices.size());
    // An "aabb" on the mesh, of whatever type, switches on the boxes stored with its parts.
    bool boxes = member(m, "aabb") != nullptr;
    const JsonValue* parts = member(m, "parts");
    if (parts && !parts->IsArray()) return fail();
    for (SizeType p = 0; parts && p < parts->Size(); ++p) {
      const JsonValue& part = (*parts)[p];
      std::string id;
      const JsonValue* indexList = arrayMember(part, "indices");
      std::vector<uint16_t> indices;
      if (!reqString(part, "id", &id) || !indexList ||
          !readIndices(*indexList, indexList->Size(), *data, &indices))
        return fail();
      AABB box = calculateAABB(data->vertices, data->getPerVertexSize(), indices);
      const JsonValue* stored = member(part, "aabb");
      float corners[6];
      // The calculated box stays unless exactly six numbers were read, three per corner, so a
      // malformed stored box does not fail the load.
      if (boxes && stored && floats(*stored, 6, corners))
        box.set(Vec3(corners[0], corners[1], corners[2]), Vec3(corners[3], corners[4], corners[5]));
      data->partIds.push_back(id);
      data->partIndices.push_back(std::move(indices));
      data->partBoxes.push_back(box);
      data->partListCount = static_cast<int>(data->partIndices.size());
    }
    meshdatas.meshes.push_back(data.release());
  }
  return true;
}

bool Bundle3D::loadMaterialsJson(MaterialDatas& materialdatas) {
  const JsonValue& root = jsonDocument_->document;
  auto diffuse = [this](const std::string& name) {
    MaterialTextureData texture;
    // An empty name stays empty; joined, it would become the bare folder. No separator is
    // inserted, so modelFolder_ has to end in one.
    texture.filename = name.empty() ? "" : modelFolder_ + name;
    texture.usage = MaterialTextureData::Usage::Diffuse;
    return texture;
  };
  auto fail = [&materialdatas]() {
    materialdatas.resetData();
    return false;
  };

  if (isVersion({"1.2", "0.2"})) {
    const JsonValue* list = arrayMember(root, "material");
    // A plain false is enough in this branch, because materialdatas is not touched until the last
    // step before success.
    if (!list) return false;
    if (isVersion({"1.2"})) {
      if (list->Empty()) return true;
      const JsonValue* base = member((*list)[0], "base");
      // A first entry without "base" is a model without materials and succeeds, like an empty
      // list. A "base" that is present must have an object with a filename as its first element.
      if (!base) return true;
      std::string name;
      const JsonValue* first = firstObject(base);
      if (!first || !reqString(*first, "filename", &name)) return false;
      MaterialData material;
      material.textures.push_back(diffuse(name));
      materialdatas.materials.push_back(material);
      return true;
    }
    MaterialData material;
    // All entries become textures of one material, which is added without an id, even when the
    // list is empty.
    for (const JsonValue& entry : list->GetArray()) {
      std::string name;
      if (!reqString(entry, "textures", &name)) return false;
      material.textures.push_back(diffuse(name));
    }
    materialdatas.materials.push_back(std::move(material));
    return true;
  }

  const JsonValue* list = arrayMember(root, "materials");
  if (!list) return false;
  for (const JsonValue& m : list->GetArray()) {
    MaterialData material;
    // Earlier materials may already be stored from here on, so errors go through fail, which
    // leaves none behind.
    if (!reqString(m, "id", &material.id)) return fail();
    const JsonValue* textures = member(m, "textures");
    if (textures && !textures->IsArray()) return fail();
    for (SizeType t = 0; textures && t < textures->Size(); ++t) {
      const JsonValue& tex = (*textures)[t];
      std::string name;
      std::string usage;
      if (!reqString(tex, "filename", &name) || !optString(tex, "type", &usage)) return fail();
      MaterialTextureData texture = diffuse(name);
      // Replaces the Diffuse set by the lambda. Without a "type", the empty name is looked up.
      texture.usage = parseTextureUsageName(usage);
      // A name outside the table, the empty one too, gives 0; an absent one keeps clamp.
      std::string wrap;
      if (!optString(tex, "wrapModeU", &wrap)) return fail();
      if (member(tex, "wrapModeU")) texture.wrapS = parseGLTypeName(wrap);
      wrap.clear();
      if (!optString(tex, "wrapModeV", &wrap)) return fail();
      if (member(tex, "wrapModeV")) texture.wrapT = parseGLTypeName(wrap);
      material.textures.push_back(texture);
    }
    materialdatas.materials.push_back(std::move(material));
  }
  return true;
}

bool Bundle3D::loadSkinDataJson(SkinData* skin) {
  const JsonValue* list = arrayMember(jsonDocument_->document, "skin");
  // The first entry lists the skin bones and the second is the top of the bone tree; later entries
  // are ignored.
  if (!list || list->Size() < 2) return false;
  const JsonValue* bones = arrayMember((*list)[0], "bones");
  if (!bones) return false;
  for (const JsonValue& bone : bones->GetArray()) {
    std::string name;
    Mat4 inverse;
    if (!reqString(bone, "node", &name) || !optMatrix(bone, "bindshape", &inverse)) return false;
    skin->addSkinBoneName(name);
    skin->inverseBindPoses.push_back(inverse);
  }
  // With all names in, each skin bone gets a slot that visitBone can write by index. Bones the
  // tree does not reach keep a default matrix.
  skin->skinBoneOriginMatrices.resize(skin->skinBoneNames.size());
  return visitBone((*list)[1], skin, 0);
}

bool Bundle3D::loadNodesJson(NodeDatas& nodedatas) {
  const JsonValue* nodes = arrayMember(jsonDocument_->document, "nodes");
  if (!nodes) return false;
  // Counts the entries as listed: two entries, one of them broken, are still not a single sprite.
  bool single = nodes->Size() == 1;
  bool oldLayout = isVersion({"0.1", "0.2", "0.3", "0.4", "0.5", "0.6"});
  for (const JsonValue& object : nodes->GetArray()) {
    NodeData* node = parseNode(object, single, oldLayout, 0);
    // A broken top-level node is skipped like a broken child, so the call can succeed without
    // adding a node.
    if (!node) continue;
    const JsonValue* skeleton = member(object, "skeleton");
    // Needs a boolean true; a 1 or a string leaves the node among the ordinary ones.
    bool isSkeleton = skeleton && skeleton->IsBool() && skeleton->GetBool();
    (isSkeleton ? nodedatas.skeleton : nodedatas.nodes).push_back(node);
  }
  return true;
}

bool Bundle3D::loadAnimationDataJson(const std::string& id, Animation3DData* animation) {
  const char* key = isVersion({"1.2", "0.2"}) ? "animation" : "animations";
  const JsonValue* list = arrayMember(jsonDocument_->document, key);
  if (!list || list->Empty()) return false;
  const JsonValue* chosen = nullptr;
  if (id.empty()) {
    chosen = &(*list)[0];
  } else {
    for (const JsonValue& a : list->GetArray()) {
      std::string name;
      // There is no break, so the last of several entries with the same id wins. Entries without a
      // string id are passed over.
      if (reqString(a, "id", &name) && name == id) chosen = &a;
    }
  }
  if (!chosen) return false;
  auto fail = [animation]() {
    animation->resetData();
    return false;
  };
  // Up to this step a failure leaves animation untouched; from here on it empties it.
  if (!reqNumber(*chosen, "length", &animation->totalTime)) return fail();
  const JsonValue* tracks = member(*chosen, "bones");
  if (!tracks || !tracks->IsArray()) return fail();
  for (const JsonValue& track : tracks->GetArray()) {
    std::string bone;
    if (!reqString(track, "boneId", &bone)) return fail();
    const JsonValue* keys = member(track, "keyframes");
    // A track without "keyframes" adds nothing to the maps, while an empty array adds an empty
    // list for the bone to each of the three.
    if (!keys) continue;
    if (!keys->IsArray()) return fail();
    // References to std::map values stay valid while other bones are inserted. A "boneId" that
    // occurs twice appends to the same lists.
    auto& translations = animation->translationKeys[bone];
    auto& rotations = animation->rotationKeys[bone];
    auto& scales = animation->scaleKeys[bone];
    // An upper bound: a key may carry only some of the channels, so the three lists can end up
    // with different lengths.
    translations.reserve(keys->Size());
    rotations.reserve(keys->Size());
    scales.reserve(keys->Size());
    for (const JsonValue& k : keys->GetArray()) {
      const JsonValue* t = member(k, "translation");
      const JsonValue* r = member(k, "rotation");
      const JsonValue* s = member(k, "scale");
      float time = 0;
      // The time is required only when the key carries a channel; a key with none is passed over.
      if ((t || r || s) && !reqNumber(k, "keytime", &time)) return fail();
      float v[4];
      if (t) {
        if (!floats(*t, 3, v, true)) return fail();
        translations.push_back({time, Vec3(v[0], v[1], v[2])});
      }
      if (r) {
        if (!floats(*r, 4, v, true)) return fail();
        rotations.push_back({time, Quaternion(v[0], v[1], v[2], v[3])});
      }
      if (s) {
        if (!floats(*s, 3, v, true)) return fail();
        scales.push_back({time, Vec3(v[0], v[1], v[2])});
      }
    }
  }
  return true;
}

}  // namespace ge
