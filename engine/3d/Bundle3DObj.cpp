// Wavefront OBJ import through tinyobjloader: each shape's unique (position, normal,
// texture coordinate) triplets become one vertex list with 16-bit indices.
#include <tiny_obj_loader.h>

#include <map>
#include <sstream>
#include <tuple>

#include "engine/3d/Bundle3D.h"

namespace ge {

namespace {
// Everything one LoadObj call returns, kept together so that both entry points can share failureOf
// and convert.
struct ObjResult {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn;
  std::string err;
  bool ok = false;
};

// Keeps the trailing separator, so a file name can be appended directly: "models/a.obj" gives
// "models/", and a bare "a.obj" gives an empty folder.
std::string folderOf(const std::string& path, const char* separators) {
  size_t at = path.find_last_of(separators);
  return at == std::string::npos ? "" : path.substr(0, at + 1);
}

// The reader reports a material library it cannot open only as a warning.
std::string failureOf(const ObjResult& obj) {
  // The reader's own error goes first, as the most specific reason. Warnings other than the
  // material one are dropped and do not fail the import.
  if (!obj.err.empty()) return obj.err;
  size_t at = obj.warn.find("Material file [");
  if (at != std::string::npos) return "WARN: " + obj.warn.substr(at);
  if (!obj.ok) return "cannot read the OBJ text";
  return "";
}

// Empties all three containers, so that shapes converted before the error do not reach the caller.
// error may be null.
bool fail(MeshDatas& meshes, MaterialDatas& materials, NodeDatas& nodes, std::string* error,
          const std::string& why) {
  meshes.resetData();
  materials.resetData();
  nodes.resetData();
  if (error) *error = why;
  return false;
}

// Builds one shape's mesh; false (with the reason) when it cannot be held in the records.
bool convertShape(const tinyobj::attrib_t& attrib, const tinyobj::shape_t& shape,
                  size_t materialCount, MeshData* mesh, std::map<int, std::vector<uint16_t>>* parts,
                  std::string* why) {
  const auto& indices = shape.mesh.indices;
  size_t positions = attrib.vertices.size() / 3;
  size_t normals = attrib.normals.size() / 3;
  size_t texcoords = attrib.texcoords.size() / 2;
  // A first pass over all indices settles the layout, because every vertex of a shape must have
  // the same floats. One corner with a normal is enough to give the whole shape normals.
  bool hasNormals = false;
  bool hasTexcoords = false;
  for (const tinyobj::index_t& i : indices) {
    // A position is mandatory, but a negative normal or texture index means the corner has none.
    // Checking here lets the second pass index the arrays directly.
    if (i.vertex_index < 0 || static_cast<size_t>(i.vertex_index) >= positions ||
        (i.normal_index >= 0 && static_cast<size_t>(i.normal_index) >= normals) ||
        (i.texcoord_index >= 0 && static_cast<size_t>(i.texcoord_index) >= texcoords)) {
      *why = "index outside the vertex data in shape " + shape.name;
      return false;
    }
    hasNormals = hasNormals || i.normal_index >= 0;
    hasTexcoords = hasTexcoords || i.texcoord_index >= 0;
  }
  // The attributes must be listed in the order in which the floats are appended below: position,
  // normal, texture coordinate. With all three a vertex has 8 floats.
  if (!indices.empty()) mesh->attributes.push_back({3, 5126, 0, 12});
  if (hasNormals) mesh->attributes.push_back({3, 5126, 6, 12});
  if (hasTexcoords) mesh->attributes.push_back({2, 5126, 2, 8});

  std::map<std::tuple<int, int, int>, uint16_t> unique;
  std::vector<uint16_t> vertexOf(indices.size());
  for (size_t k = 0; k < indices.size(); ++k) {
    const tinyobj::index_t& i = indices[k];
    auto key = std::make_tuple(i.vertex_index, hasNormals ? i.normal_index : -1,
                               hasTexcoords ? i.texcoord_index : -1);
    auto found = unique.find(key);
    if (found == unique.end()) {
      // The count may reach 65535, which gives indices 0 to 65534; the next new triplet fails.
      if (unique.size() >= 0xFFFF) {
        *why = "more than 65535 vertices in shape " + shape.name;
        return false;
      }
      // The size is read before the insertion, so the first triplet gets 0 and the index always
      // matches the vertex's place in the list. A quad split into two triangles yields 4 vertices
      // and, for example, the indices 0, 1, 2, 0, 2, 3.
      found = unique.emplace(key, static_cast<uint16_t>(unique.size())).first;
      const float* p = &attrib.vertices[3 * i.vertex_index];
      mesh->vertices.insert(mesh->vertices.end(), p, p + 3);
      if (hasNormals) {
        if (i.normal_index >= 0) {
          const float* n = &attrib.normals[3 * i.normal_index];
          mesh->vertices.insert(mesh->vertices.end(), n, n + 3);
        } else {
          // Zeros stand in for the missing normal; without them, later vertices would be shifted
          // against the layout.
          mesh->vertices.insert(mesh->vertices.end(), 3, 0.0f);
        }
      }
      if (hasTexcoords) {
        if (i.texcoord_index >= 0) {
          const float* t = &attrib.texcoords[2 * i.texcoord_index];
          mesh->vertices.insert(mesh->vertices.end(), t, t + 2);
        } else {
          mesh->vertices.insert(mesh->vertices.end(), 2, 0.0f);
        }
      }
    }
    vertexOf[k] = found->second;
  }

  size_t faces = shape.mesh.num_face_vertices.size();
  // The loop below takes three indices and one material per face, so both counts must fit before
  // it runs.
  if (indices.size() != faces * 3 || shape.mesh.material_ids.size() != faces) {
    *why = "faces that are not triangles in shape " + shape.name;
    return false;
  }
  for (size_t f = 0; f < faces; ++f) {
    int material = shape.mesh.material_ids[f];
    // -1 marks a face without a material and gets a part of its own.
    if (material < -1 || material >= static_cast<int>(materialCount)) {
      *why = "unknown material in shape " + shape.name;
      return false;
    }
    // Faces that share a material are gathered into one index list even when they are apart in the
    // file. The map is sorted, so the part without a material comes first.
    auto& list = (*parts)[material];
    list.insert(list.end(), &vertexOf[3 * f], &vertexOf[3 * f] + 3);
  }
  return true;
}

bool convert(ObjResult& obj, MeshDatas& meshdatas, MaterialDatas& materialdatas,
             NodeDatas& nodedatas, const std::string& textureFolder, std::string* error) {
  std::string why = failureOf(obj);
  if (!why.empty()) return fail(meshdatas, materialdatas, nodedatas, error, why);

  for (size_t i = 0; i < obj.materials.size(); ++i) {
    tinyobj::material_t& source = obj.materials[i];
    // The position replaces the name, which keeps ids distinct when two materials are named alike.
    // The parts below read this new name, so this loop has to run first.
    source.name = std::to_string(i);
    MaterialData material;
    material.id = source.name;
    MaterialTextureData texture;
    texture.filename = source.diffuse_texname.empty() ? "" : textureFolder + source.diffuse_texname;
    texture.usage = MaterialTextureData::Usage::Diffuse;
    texture.wrapS = texture.wrapT = 33071;
    material.textures.push_back(texture);
    materialdatas.materials.push_back(material);
  }

  // Runs on across shapes, which makes part ids unique in the model: if the first shape has two
  // materials, its parts are "0" and "1" and the next shape starts at "2".
  int partNumber = 0;
  for (const tinyobj::shape_t& shape : obj.shapes) {
    auto mesh = std::make_unique<MeshData>();
    std::map<int, std::vector<uint16_t>> parts;
    if (!convertShape(obj.attrib, shape, obj.materials.size(), mesh.get(), &parts, &why))
      return fail(meshdatas, materialdatas, nodedatas, error, why);
    auto node = std::make_unique<NodeData>();
    node->id = shape.name;
    for (auto& entry : parts) {
      std::string id = std::to_string(partNumber++);
      // The box is calculated before the index list is moved out of the map.
      mesh->partBoxes.push_back(
          Bundle3D::calculateAABB(mesh->vertices, mesh->getPerVertexSize(), entry.second));
      mesh->partIndices.push_back(std::move(entry.second));
      mesh->partIds.push_back(id);
      auto part = std::make_unique<ModelData>();
      part->meshPartId = id;
      // A part without a material keeps an empty materialId.
      if (entry.first >= 0) part->materialId = obj.materials[entry.first].name;
      node->modelParts.push_back(part.release());
    }
    nodedatas.nodes.push_back(node.release());
    meshdatas.meshes.push_back(mesh.release());
  }
  return true;
}
}  // namespace

bool Bundle3D::loadObj(MeshDatas& meshdatas, MaterialDatas& materialdatas, NodeDatas& nodedatas,
                       const std::string& fullPath, const char* materialFolder,
                       std::string* error) {
  meshdatas.resetData();
  materialdatas.resetData();
  nodedatas.resetData();
  // A null materialFolder means the folder of the OBJ file, cut at either kind of slash.
  std::string mtlFolder = materialFolder ? materialFolder : folderOf(fullPath, "/\\");
  ObjResult obj;
  obj.ok = tinyobj::LoadObj(&obj.attrib, &obj.shapes, &obj.materials, &obj.warn, &obj.err,
                            fullPath.c_str(), mtlFolder.c_str());
  // Texture names are joined to the OBJ file's folder, cut at "/", even when materialFolder names
  // another one.
  return convert(obj, meshdatas, materialdatas, nodedatas, folderOf(fullPath, "/"), error);
}

bool Bundle3D::loadObjText(MeshDatas& meshdatas, MaterialDatas& materialdatas,
                           NodeDatas& nodedatas, const std::string& text,
                           const std::string& materialFolder, const std::string& textureFolder,
                           std::string* error) {
  meshdatas.resetData();
  materialdatas.resetData();
  nodedatas.resetData();
  std::istringstream stream(text);
  // Text has no path to derive folders from, so the caller supplies both. textureFolder is put
  // before each name as it stands, without an added separator.
  tinyobj::MaterialFileReader materials(materialFolder);
  ObjResult obj;
  obj.ok = tinyobj::LoadObj(&obj.attrib, &obj.shapes, &obj.materials, &obj.warn, &obj.err,
                            &stream, &materials);
  return convert(obj, meshdatas, materialdatas, nodedatas, textureFolder, error);
}

}  // namespace ge
