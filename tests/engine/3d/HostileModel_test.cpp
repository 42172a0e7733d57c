// Damaged model files: every request fails or yields records that stay within their data.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/3d/Bundle3D.h"
#include "tests/engine/3d/ModelFiles.h"

namespace ge {
namespace {

using test::modelDir;

// Runs every request the sprite and the animation make and checks what they hand out.
void readAll(const std::string& extension, const Data& data) {
  // A new bundle for each input, so nothing read from one damaged file can carry over into the
  // next.
  std::unique_ptr<Bundle3D, void (*)(Bundle3D*)> bundle{Bundle3D::createBundle(),
                                                        Bundle3D::destroyBundle};
  // Refusing to open is an accepted outcome; the checks below apply to data that did open.
  if (!bundle->loadData("/d/model" + extension, extension, data)) return;
  MeshDatas meshes;
  if (bundle->loadMeshDatas(meshes)) {
    for (const MeshData* mesh : meshes.meshes) {
      for (const auto& part : mesh->partIndices) EXPECT_TRUE(indicesWithinVertices(*mesh, part));
      // Parts and boxes are parallel lists, so a different length would leave a part without its
      // box.
      EXPECT_EQ(mesh->partIndices.size(), mesh->partBoxes.size());
    }
  } else {
    // A failed request must not leave half-read meshes behind for the caller.
    EXPECT_TRUE(meshes.meshes.empty());
  }
  MaterialDatas materials;
  // The result is ignored on purpose of the damage: both answers are acceptable, as long as the
  // call returns.
  bundle->loadMaterials(materials);
  NodeDatas nodes;
  EXPECT_TRUE(bundle->loadNodes(nodes));
  // Looks at the top-level entries of both lists; a node that could not be read has to be left
  // out, not stored as null.
  for (const auto* list : {&nodes.nodes, &nodes.skeleton})
    for (const NodeData* node : *list) EXPECT_NE(nullptr, node);
  Animation3DData anim;
  bundle->loadAnimationData("walk", &anim);
  bundle->loadAnimationData("", &anim);
}

// Copies the first size bytes into a Data of its own, so changes to the result never reach the
// source. A size of 0 gives a default Data.
Data slice(const Data& data, ssize_t size) {
  Data d;
  if (size > 0) d.copy(data.getBytes(), size);
  return d;
}

class DamagedFiles : public ::testing::TestWithParam<const char*> {};

// Cuts the file at each length from 0 up to one byte short of the whole, so the end falls inside
// each field in turn.
TEST_P(DamagedFiles, TruncatedAtEveryLength) {
  std::string name = GetParam();
  Data whole = test::readFile(modelDir() + "/" + name);
  ASSERT_FALSE(whole.isNull());
  // Taken from the last dot, since the names contain others: model_0.10.g3b gives .g3b.
  std::string ext = name.substr(name.rfind('.'));
  for (ssize_t size = 0; size < whole.getSize(); ++size) readAll(ext, slice(whole, size));
}

TEST_P(DamagedFiles, OneBitFlippedAtEveryByte) {
  std::string name = GetParam();
  Data whole = test::readFile(modelDir() + "/" + name);
  std::string ext = name.substr(name.rfind('.'));
  for (ssize_t at = 0; at < whole.getSize(); ++at) {
    // The lowest bit makes a small change, such as '0' to '1' in JSON text, and the highest a
    // large one: it shifts a byte by 128 and takes ASCII text out of its range.
    for (int bit : {0, 7}) {
      // A fresh copy for each flip, so the input differs from the file in exactly one bit and
      // flips do not add up.
      Data flipped = slice(whole, whole.getSize());
      flipped.getBytes()[at] ^= static_cast<unsigned char>(1u << bit);
      readAll(ext, flipped);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, DamagedFiles,
                         ::testing::Values("model_0.1.g3b", "model_0.2.g3b", "model_0.3.g3b",
                                           "model_0.4.g3b", "model_0.5.g3b", "model_0.6.g3b",
                                           "model_0.10.g3b", "model_1.2.g3t", "model_0.2.g3t",
                                           "model_0.6.g3t"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           // Replaces the dots, which gtest does not accept in test names.
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(CraftedModels, FailOrStayBounded) {
  struct Row {
    const char* file;
    bool loads;     // the file opens
    bool meshes;    // its meshes load
    size_t nodes;   // model nodes read
  };
  // Requests are judged separately: wrong_size_string.g3t opens and fails its meshes, but still
  // yields two nodes. For files that do not open, the other columns are not looked at.
  const Row rows[] = {
      {"refcount.g3b", false, false, 0},
      {"deep.g3b", true, true, 0},
      {"deep_ok.g3b", true, true, 1},
      {"deep.g3t", true, true, 1},  // the top node stays; the too-deep child goes
      {"nesting.g3t", false, false, 0},
      {"wrong_vertices_string.g3t", true, false, 2},
      {"wrong_index_65536.g3t", true, true, 2},  // stored modulo 65536: vertex 0
      {"wrong_index_past.g3t", true, false, 2},
      {"wrong_index_negative.g3t", true, false, 2},
      {"wrong_size_string.g3t", true, false, 2},
      {"wrong_matrix_strings.g3t", true, true, 1},
      {"wrong_id_number.g3t", true, true, 2},
      {"wrong_keys_object.g3t", true, true, 2},
      {"wrong_version_number.g3t", false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::string name = row.file;
    Data data = test::readFile(modelDir() + "/hostile/" + name);
    ASSERT_FALSE(data.isNull());
    std::string ext = name.substr(name.rfind('.'));
    std::unique_ptr<Bundle3D, void (*)(Bundle3D*)> bundle{Bundle3D::createBundle(),
                                                          Bundle3D::destroyBundle};
    ASSERT_EQ(row.loads, bundle->loadData("/h/" + name, ext, data));
    if (!row.loads) continue;
    MeshDatas meshes;
    EXPECT_EQ(row.meshes, bundle->loadMeshDatas(meshes));
    NodeDatas nodes;
    EXPECT_TRUE(bundle->loadNodes(nodes));
    // Counts top-level nodes of both lists together, so a lost child does not show in the number.
    EXPECT_EQ(row.nodes, nodes.nodes.size() + nodes.skeleton.size());
    // Repeats the requests on a bundle of its own to add the index and box checks to the expected
    // results.
    readAll(ext, data);
  }
  // Wrong types in the materials and animations fail those requests.
  std::unique_ptr<Bundle3D, void (*)(Bundle3D*)> bundle{Bundle3D::createBundle(),
                                                        Bundle3D::destroyBundle};
  ASSERT_TRUE(bundle->loadData("/h/a.g3t", ".g3t",
                               test::readFile(modelDir() + "/hostile/wrong_id_number.g3t")));
  MaterialDatas materials;
  // The same file passes its row above with meshes and two nodes, so the failure is limited to the
  // materials.
  EXPECT_FALSE(bundle->loadMaterials(materials));
  ASSERT_TRUE(bundle->loadData("/h/b.g3t", ".g3t",
                               test::readFile(modelDir() + "/hostile/wrong_keys_object.g3t")));
  Animation3DData anim;
  // Just the animation with the wrong keys fails; walk, from the same file, still loads.
  EXPECT_FALSE(bundle->loadAnimationData("idle", &anim));
  EXPECT_TRUE(bundle->loadAnimationData("walk", &anim));
}

}  // namespace
}  // namespace ge
