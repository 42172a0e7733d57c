// Wavefront OBJ import into the model records.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "engine/3d/Bundle3D.h"
#include "tests/engine/3d/ModelFiles.h"

namespace ge {
namespace {

using test::objDir;

// Unique face corners and triangles as the text gives them.
struct TextCounts {
  size_t vertices = 0;
  size_t triangles = 0;
};
// Counts what the importer should produce without using it. Corners with the same text, such as
// "1/1/1", share one vertex, so the set's size is the vertex count. A face of n corners splits
// into n - 2 triangles, so a quad adds 2. Every "f" line must have at least three corners, since
// the subtraction is unsigned.
TextCounts countFromText(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::set<std::string> corners;
  TextCounts counts;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag != "f") continue;
    std::string corner;
    size_t n = 0;
    while (words >> corner) {
      corners.insert(corner);
      ++n;
    }
    counts.triangles += n - 2;
  }
  counts.vertices = corners.size();
  return counts;
}

struct Imported {
  MeshDatas meshes;
  MaterialDatas materials;
  NodeDatas nodes;
  std::string error;
  bool load(const std::string& path) {
    // With a null material folder, the material library and its textures are looked up beside the
    // OBJ file.
    return Bundle3D::loadObj(meshes, materials, nodes, path, nullptr, &error);
  }
};

TEST(ObjImport, CubesGiveTheTextsCountsAndLayouts) {
  struct Row {
    const char* file;
    size_t floatsPerVertex;
    size_t attributes;
  };
  // A plain cube carries 3 position floats; the textured one adds 3 for the normal and 2 for the
  // texture coordinate, which makes 8 floats or 32 bytes per vertex.
  for (const Row& row : {Row{"cube.obj", 3, 1}, Row{"textured_cube.obj", 8, 3}}) {
    SCOPED_TRACE(row.file);
    std::string path = objDir() + "/" + row.file;
    Imported obj;
    ASSERT_TRUE(obj.load(path)) << obj.error;
    ASSERT_EQ(1u, obj.meshes.meshes.size());
    const MeshData& mesh = *obj.meshes.meshes[0];
    TextCounts want = countFromText(path);
    ASSERT_EQ(row.attributes, mesh.attributes.size());
    EXPECT_EQ(row.floatsPerVertex * 4, static_cast<size_t>(mesh.getPerVertexSize()));
    EXPECT_EQ(want.vertices * row.floatsPerVertex, mesh.vertices.size());
    ASSERT_EQ(1u, mesh.partIndices.size());
    EXPECT_EQ(want.triangles * 3, mesh.partIndices[0].size());
    // The importer leaves this field at 0, so the length must be taken from the vertex list
    // itself.
    EXPECT_EQ(0, mesh.vertexFloatCount);
    EXPECT_EQ((std::vector<std::string>{"0"}), mesh.partIds);
    ASSERT_EQ(1u, obj.nodes.nodes.size());
    EXPECT_EQ("", obj.nodes.nodes[0]->modelParts[0]->materialId);
    EXPECT_TRUE(obj.materials.materials.empty());
  }
  // Layout order: position, normal, texture coordinate.
  Imported obj;
  ASSERT_TRUE(obj.load(objDir() + "/textured_cube.obj"));
  const MeshData& mesh = *obj.meshes.meshes[0];
  EXPECT_EQ(0, mesh.attributes[0].vertexAttrib);
  // Slot numbers do not rise with the layout: the normal (6) is stored ahead of the texture
  // coordinate (2).
  EXPECT_EQ(6, mesh.attributes[1].vertexAttrib);
  EXPECT_EQ(2, mesh.attributes[2].vertexAttrib);
  EXPECT_EQ(Vec3(-1, -1, -1), mesh.partBoxes[0]._min);
  EXPECT_EQ(Vec3(1, 1, 1), mesh.partBoxes[0]._max);
  // First corner of the first face: position 1, texture coordinate 1, normal 1.
  const uint16_t first = mesh.partIndices[0][0];
  // An index counts vertices, so it is scaled by the 8 floats of each. The expected row reads
  // position (-1, -1, -1), normal (0, 0, -1), texture coordinate (0, 0).
  const float* v = &mesh.vertices[first * 8];
  EXPECT_EQ((std::vector<float>{-1, -1, -1, 0, 0, -1, 0, 0}), std::vector<float>(v, v + 8));
}

TEST(ObjImport, PartsFollowMaterialOrderAcrossShapes) {
  Imported obj;
  ASSERT_TRUE(obj.load(objDir() + "/two_materials.obj")) << obj.error;
  ASSERT_EQ(2u, obj.materials.materials.size());
  // Material ids are the position in the list written as text, and model parts refer to them by
  // that string.
  EXPECT_EQ("0", obj.materials.materials[0].id);
  EXPECT_EQ(objDir() + "/red.png", obj.materials.materials[0].textures[0].filename);
  EXPECT_EQ("", obj.materials.materials[1].textures[0].filename);  // no diffuse map
  EXPECT_EQ(33071u, obj.materials.materials[1].textures[0].wrapS);
  EXPECT_EQ(MaterialTextureData::Usage::Diffuse, obj.materials.materials[1].textures[0].usage);

  ASSERT_EQ(2u, obj.nodes.nodes.size());
  const NodeData& first = *obj.nodes.nodes[0];
  EXPECT_EQ("first", first.id);
  ASSERT_EQ(3u, first.modelParts.size());
  const char* parts[] = {"0", "1", "2"};
  // Faces without a material form the first part, with an empty material id; the others follow in
  // the order of the material list.
  const char* materials[] = {"", "0", "1"};  // none, red, blue
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[i], first.modelParts[i]->meshPartId);
    EXPECT_EQ(materials[i], first.modelParts[i]->materialId);
  }
  const MeshData& mesh = *obj.meshes.meshes[0];
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), mesh.partIds);
  EXPECT_EQ(3u, mesh.partIndices[0].size());  // one face without material
  EXPECT_EQ(3u, mesh.partIndices[1].size());  // one red face
  EXPECT_EQ(6u, mesh.partIndices[2].size());  // two blue faces
  // Each part has its own box, bounding only the vertices its indices use, not the whole mesh.
  EXPECT_EQ(Vec3(0, 0, 0), mesh.partBoxes[1]._min);
  EXPECT_EQ(Vec3(0, 1, 2), mesh.partBoxes[1]._max);
  const NodeData& second = *obj.nodes.nodes[1];
  ASSERT_EQ(1u, second.modelParts.size());
  // Part numbers run on across shapes, so the second shape starts at "3", while its material id
  // "0" again names the red material.
  EXPECT_EQ("3", second.modelParts[0]->meshPartId);
  EXPECT_EQ("0", second.modelParts[0]->materialId);
  // Each shape keeps its own vertex list: 3 vertices of 3 floats.
  EXPECT_EQ(9u, obj.meshes.meshes[1]->vertices.size());
}

TEST(ObjImport, MissingFileOrLibraryFailsEmpty) {
  struct Row {
    const char* file;
    const char* error;
  };
  for (const Row& row : {Row{"absent.obj", "Cannot open file ["},
                         Row{"missing_library.obj", "WARN: Material file ["}}) {
    SCOPED_TRACE(row.file);
    Imported obj;
    // The stale record shows that a failed load still clears what the caller passed in. The list
    // owns the record, so the test does not delete it.
    obj.meshes.meshes.push_back(new MeshData());  // emptied first
    EXPECT_FALSE(obj.load(objDir() + "/" + row.file));
    // Position 0 makes this a prefix check, so the file name after the bracket may vary.
    EXPECT_EQ(0u, obj.error.find(row.error)) << obj.error;
    EXPECT_TRUE(obj.meshes.meshes.empty());
    EXPECT_TRUE(obj.materials.materials.empty());
    EXPECT_TRUE(obj.nodes.nodes.empty());
  }
}

TEST(ObjImport, MaterialFolderCanBeGiven) {
  Imported obj;
  std::string folder = objDir() + "/";
  EXPECT_TRUE(Bundle3D::loadObj(obj.meshes, obj.materials, obj.nodes,
                                objDir() + "/two_materials.obj", folder.c_str()));
  EXPECT_EQ(2u, obj.materials.materials.size());
  // The OBJ file itself exists here; the load fails because its library is not in the given
  // folder.
  EXPECT_FALSE(Bundle3D::loadObj(obj.meshes, obj.materials, obj.nodes,
                                 objDir() + "/two_materials.obj", "/nonexistent/"));
}

TEST(ObjImport, BrokenTextsFailWithoutReadingOutside) {
  struct Row {
    const char* what;
    std::string text;
  };
  // A shape of n distinct positions, each used by a face.
  auto strip = [](int n) {
    std::string text = "o strip\n";
    for (int i = 0; i < n; ++i) text += "v " + std::to_string(i) + " 0 0\n";
    // Faces take separate triples, (1, 2, 3) then (4, 5, 6), as OBJ indices start at 1. With n a
    // multiple of three every position is used, so n positions become n vertices.
    for (int i = 1; i + 2 <= n; i += 3)
      text += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
    return text;
  };
  // Indices are 16 bits wide. 65538 is the next multiple of three after 65535, so the strip still
  // leaves no position without a face. The other two rows name position 3 of 2 and normal 2 of 1.
  const Row rows[] = {
      {"too many vertices", strip(65538)},
      {"index past the positions", "v 0 0 0\nv 1 0 0\nf 1 2 3\n"},
      {"normal past the list", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Imported obj;
    EXPECT_FALSE(Bundle3D::loadObjText(obj.meshes, obj.materials, obj.nodes, row.text, "", "",
                                       &obj.error));
    EXPECT_TRUE(obj.meshes.meshes.empty());
  }
  // 65535 vertices (indices 0 to 65534) still fit.
  Imported ok;
  EXPECT_TRUE(Bundle3D::loadObjText(ok.meshes, ok.materials, ok.nodes, strip(65535), "", "", &ok.error))
      << ok.error;
}

}  // namespace
}  // namespace ge
