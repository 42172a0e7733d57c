// The writer's model, loaded from every binary and JSON layout version.
#include <gtest/gtest.h>

#include <memory>

#include "engine/3d/Bundle3D.h"
#include "tests/engine/3d/ModelFiles.h"

namespace ge {
namespace {

using test::modelDir;
using Usage = MaterialTextureData::Usage;

// What the writer put in (tools/model3d_fixtures.py).
const std::vector<float> kMesh0 = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0,
                                   1, 2, 0, 0, 0, 1, 1, 1, 0, 2, -3, 0, 0, 1, 0, 1};
// Three bare positions without normals or texture coordinates: (5, 5, 5), (6, 5, 5) and (5, 7, 4).
// Their bounds, (5, 5, 4) to (6, 7, 5), are the box expected for part p2.
const std::vector<float> kMesh1 = {5, 5, 5, 6, 5, 5, 5, 7, 4};
// A translation by (4, 5, 6), set in elements 12 to 14 of a default Mat4. The node test expects it
// for both bones, the root and, where the layout keeps it, the skinned child, so it has to agree
// with the numbers stored in the model files.
Mat4 moved() {
  Mat4 m;
  m.m[12] = 4;
  m.m[13] = 5;
  m.m[14] = 6;
  return m;
}
// A scale by 2, set on the diagonal elements 0, 5 and 10. It shares no changed element with
// moved(), so a loader that confused a node transform with an inverse bind pose would fail the
// comparison.
Mat4 bind() {
  Mat4 m;
  m.m[0] = m.m[5] = m.m[10] = 2;
  return m;
}
// Compares all 16 elements exactly, without a tolerance. That works because the expected values
// are small whole numbers, which a float holds without rounding.
bool same(const Mat4& a, const Mat4& b) {
  for (int i = 0; i < 16; ++i)
    if (a.m[i] != b.m[i]) return false;
  return true;
}

// One row per model file, saying where its layout departs from the others. The parameterized tests
// read these flags to pick the expected values, so a new layout version needs a row here and, if
// it differs in a new way, a new flag.
struct Layout {
  const char* file;
  bool meshA;         // one mesh, one part of every index, no part ids
  int materials;      // 1: one path; 2: list of paths; 3: full materials
  bool fromSkin;      // nodes built from the skin
  bool flaggedKeys;   // keys carry only the parts they have
  bool keepsSkinned;  // a skinned node keeps the transform it stores
  bool json;
};

// The columns follow the field order of Layout. As text, 0.10 sorts between 0.1 and 0.2, yet its
// row expects the full materials and flagged keys of 0.4 and later, so it also pins down that
// versions are not ordered as strings.
const Layout kLayouts[] = {
    {"model_0.1.g3b", true, 1, true, false, false, false},
    {"model_0.2.g3b", true, 2, true, false, false, false},
    {"model_0.3.g3b", false, 3, false, false, false, false},
    {"model_0.4.g3b", false, 3, false, true, false, false},
    {"model_0.5.g3b", false, 3, false, true, false, false},
    {"model_0.6.g3b", false, 3, false, true, false, false},
    {"model_0.10.g3b", false, 3, false, true, true, false},
    {"model_1.2.g3t", true, 1, true, true, false, true},
    {"model_0.2.g3t", true, 2, true, true, false, true},
    {"model_0.6.g3t", false, 3, false, true, false, true},
};

// Runs each test once per row of kLayouts, with a new fixture and so a new bundle each time. The
// tests load path() themselves, because a failed load should end the test that needs it.
class ModelLayouts : public ::testing::TestWithParam<Layout> {
 protected:
  // Declared before bundle_, so it is constructed first and destroyed last, and is in place for
  // the bundle's whole life.
  test::DiskFiles files_;
  // The deleter is a function pointer, so the bundle goes back through destroyBundle instead of a
  // plain delete, even when an ASSERT leaves the test early.
  std::unique_ptr<Bundle3D, void (*)(Bundle3D*)> bundle_{Bundle3D::createBundle(),
                                                         Bundle3D::destroyBundle};
  std::string path() const { return modelDir() + "/" + GetParam().file; }
};

// Checks the first mesh's vertex layout for all versions, then splits: single-mesh layouts are
// done after their one part, while the others go on to the part ids, the second index list and the
// second mesh.
TEST_P(ModelLayouts, MeshesMatchTheWrittenModel) {
  const Layout& l = GetParam();
  ASSERT_TRUE(bundle_->load(path()));
  MeshDatas meshes;
  ASSERT_TRUE(bundle_->loadMeshDatas(meshes));
  // An ASSERT and not an EXPECT, since the lines below index into the list and would run past its
  // end if a mesh were missing.
  ASSERT_EQ(l.meshA ? 1u : 2u, meshes.meshes.size());
  const MeshData& m0 = *meshes.meshes[0];
  ASSERT_EQ(3u, m0.attributes.size());
  const int slots[] = {0, 6, 2};
  // 3 + 3 + 2 components make 8 floats a vertex, so the 32 floats of kMesh0 are four vertices.
  const int sizes[] = {3, 3, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(slots[i], m0.attributes[i].vertexAttrib);
    EXPECT_EQ(sizes[i], m0.attributes[i].size);
    // The byte size is derived from the component count at four bytes a float: 12, 12 and 8, or 32
    // bytes a vertex.
    EXPECT_EQ(sizes[i] * 4, m0.attributes[i].attribSizeBytes);
    EXPECT_EQ(5126u, m0.attributes[i].type);
  }
  EXPECT_EQ(3, m0.attributeCount);
  EXPECT_EQ(kMesh0, m0.vertices);
  // Layout B leaves the announced float count at 0; the others keep it.
  EXPECT_EQ(!l.meshA && !l.json ? 0 : 32, m0.vertexFloatCount);
  // The two triangles arrive as one index list without an id. Its box therefore spans all four
  // vertices, including the last one at (0, 2, -3), which gives the minimum z of -3. Note that
  // partListCount stays 0 here although partIndices has one entry.
  if (l.meshA) {
    EXPECT_TRUE(m0.partIds.empty());
    ASSERT_EQ(1u, m0.partIndices.size());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3}), m0.partIndices[0]);
    EXPECT_EQ(0, m0.partListCount);
    EXPECT_EQ(Vec3(0, 0, -3), m0.partBoxes[0]._min);
    EXPECT_EQ(Vec3(1, 2, 0), m0.partBoxes[0]._max);
    return;
  }
  // Here the same triangles are split into p0 and p1, and partListCount matches the number of
  // lists.
  EXPECT_EQ((std::vector<std::string>{"p0", "p1"}), m0.partIds);
  EXPECT_EQ(2, m0.partListCount);
  EXPECT_EQ((std::vector<uint16_t>{0, 2, 3}), m0.partIndices[1]);
  ASSERT_EQ(2u, m0.partBoxes.size());
  // Boxes belong to parts, not to the mesh: p0 ends at z = 0, while p1 uses vertex 3 and so
  // reaches down to z = -3.
  EXPECT_EQ(Vec3(0, 0, 0), m0.partBoxes[0]._min);
  EXPECT_EQ(Vec3(1, 2, 0), m0.partBoxes[0]._max);
  EXPECT_EQ(Vec3(0, 0, -3), m0.partBoxes[1]._min);
  const MeshData& m1 = *meshes.meshes[1];
  EXPECT_EQ(kMesh1, m1.vertices);
  EXPECT_EQ((std::vector<std::string>{"p2"}), m1.partIds);
  EXPECT_EQ(Vec3(5, 5, 4), m1.partBoxes[0]._min);
  EXPECT_EQ(Vec3(6, 7, 5), m1.partBoxes[0]._max);
}

// Gathers the textures of all materials into one list first, so that the same checks fit layouts
// that group textures differently. Path-only layouts return early; full materials go on to ids,
// usages and wraps.
TEST_P(ModelLayouts, MaterialsMatchTheWrittenModel) {
  const Layout& l = GetParam();
  ASSERT_TRUE(bundle_->load(path()));
  MaterialDatas materials;
  ASSERT_TRUE(bundle_->loadMaterials(materials));
  // The folder keeps its trailing slash, so a texture's filename is the folder and the stored name
  // joined with nothing in between.
  const std::string folder = modelDir() + "/";
  EXPECT_EQ(folder, bundle_->getModelFolder());
  // Holds pointers into materials, which must stay unchanged while the list is in use.
  std::vector<const MaterialTextureData*> textures;
  for (const MaterialData& m : materials.materials)
    for (const MaterialTextureData& t : m.textures) textures.push_back(&t);
  if (l.materials == 1 || l.materials == 2) {
    // Paths only: diffuse textures with the default wraps and no ids.
    size_t count = l.materials == 1 ? 1 : 2;
    ASSERT_EQ(count, textures.size());
    // The JSON path list is one material with every texture; the binary one a material each.
    EXPECT_EQ(l.json ? 1u : count, materials.materials.size());
    const char* names[] = {"a.png", "b.png"};
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(folder + names[i], textures[i]->filename);
      EXPECT_EQ(Usage::Diffuse, textures[i]->usage);
      // 33071 is the value that "CLAMP" gives in the JSON wrap test further down, and 10497 the
      // one for "REPEAT".
      EXPECT_EQ(33071u, textures[i]->wrapS);
      EXPECT_EQ(33071u, textures[i]->wrapT);
      EXPECT_EQ("", textures[i]->id);
    }
    for (const MaterialData& m : materials.materials) EXPECT_EQ("", m.id);
    return;
  }
  ASSERT_EQ(2u, materials.materials.size());
  ASSERT_EQ(2u, textures.size());
  EXPECT_EQ("m0", materials.materials[0].id);
  EXPECT_EQ("m1", materials.materials[1].id);
  EXPECT_EQ(folder + "b.png", textures[1]->filename);
  EXPECT_EQ(Usage::Diffuse, textures[0]->usage);
  EXPECT_EQ(Usage::Normal, textures[1]->usage);
  // The two textures have their wraps crossed: 10497 then 33071 for the first, 33071 then 10497
  // for the second. A loader that swapped the S and T axes, or used one value for both, would
  // fail.
  EXPECT_EQ(10497u, textures[0]->wrapS);
  EXPECT_EQ(33071u, textures[0]->wrapT);
  EXPECT_EQ(33071u, textures[1]->wrapS);
  EXPECT_EQ(10497u, textures[1]->wrapT);
  // Only the binary layout stores texture ids.
  EXPECT_EQ(l.json ? "" : "tex1", textures[1]->id);
}

// The skeleton is the same in all versions and is checked first. After that, layouts that build
// nodes from the skin have a single model node, and the others a root with a skinned child.
TEST_P(ModelLayouts, NodesMatchTheWrittenModel) {
  const Layout& l = GetParam();
  ASSERT_TRUE(bundle_->load(path()));
  NodeDatas nodes;
  ASSERT_TRUE(bundle_->loadNodes(nodes));
  ASSERT_EQ(1u, nodes.skeleton.size());
  const NodeData& b0 = *nodes.skeleton[0];
  EXPECT_EQ("b0", b0.id);
  EXPECT_TRUE(same(moved(), b0.transform));
  ASSERT_EQ(1u, b0.children.size());
  EXPECT_EQ("b1", b0.children[0]->id);
  EXPECT_TRUE(same(moved(), b0.children[0]->transform));
  ASSERT_EQ(1u, nodes.nodes.size());
  const NodeData& root = *nodes.nodes[0];
  if (l.fromSkin) {
    // One model node whose one part carries the skin.
    EXPECT_EQ("", root.id);
    ASSERT_EQ(1u, root.modelParts.size());
    // Empty to match the mesh side, where these layouts give their one part no id either.
    EXPECT_EQ("", root.modelParts[0]->meshPartId);
    EXPECT_EQ((std::vector<std::string>{"b0", "b1"}), root.modelParts[0]->bones);
    ASSERT_EQ(2u, root.modelParts[0]->inverseBindPoses.size());
    // There is one inverse bind pose per bone, in the order of the bone names, so index 1 belongs
    // to b1.
    EXPECT_TRUE(same(bind(), root.modelParts[0]->inverseBindPoses[1]));
    return;
  }
  EXPECT_EQ("root", root.id);
  EXPECT_TRUE(same(moved(), root.transform));
  ASSERT_EQ(1u, root.modelParts.size());
  // Node parts refer to meshes and materials by id. These strings have to equal the part ids and
  // material ids that the mesh and material tests expect.
  EXPECT_EQ("p0", root.modelParts[0]->meshPartId);
  EXPECT_EQ("m0", root.modelParts[0]->materialId);
  ASSERT_EQ(1u, root.children.size());
  const NodeData& child = *root.children[0];
  // The child has two parts: the first carries the bones and makes the node a skinned one, the
  // second draws p2 from the other mesh.
  ASSERT_EQ(2u, child.modelParts.size());
  EXPECT_EQ("m1", child.modelParts[0]->materialId);
  EXPECT_EQ((std::vector<std::string>{"b0", "b1"}), child.modelParts[0]->bones);
  EXPECT_TRUE(same(bind(), child.modelParts[0]->inverseBindPoses[0]));
  EXPECT_EQ("p2", child.modelParts[1]->meshPartId);
  // Skinned nodes of the older versions drop their transform.
  EXPECT_TRUE(same(l.keepsSkinned ? moved() : Mat4(), child.transform));
}

// Keys are kept per bone in three separate lists, for rotation, scale and translation. b0 has all
// three parts, while b1 was written with a translation only, which is where flagged and unflagged
// layouts differ.
TEST_P(ModelLayouts, AnimationMatchesTheWrittenModel) {
  const Layout& l = GetParam();
  ASSERT_TRUE(bundle_->load(path()));
  Animation3DData anim;
  ASSERT_TRUE(bundle_->loadAnimationData("walk", &anim));
  EXPECT_FLOAT_EQ(2.0f, anim.totalTime);
  ASSERT_EQ(2u, anim.rotationKeys["b0"].size());
  EXPECT_EQ(Quaternion(0, 0, 1, 0), anim.rotationKeys["b0"][1].value);
  EXPECT_FLOAT_EQ(1.0f, anim.rotationKeys["b0"][1].time);
  EXPECT_EQ(Vec3(2, 2, 2), anim.scaleKeys["b0"][1].value);
  EXPECT_EQ(Vec3(1, 2, 3), anim.translationKeys["b0"][1].value);
  ASSERT_EQ(1u, anim.translationKeys["b1"].size());
  EXPECT_EQ(Vec3(4, 5, 6), anim.translationKeys["b1"][0].value);
  EXPECT_FLOAT_EQ(0.5f, anim.translationKeys["b1"][0].time);
  // Without flags every key carries all three parts; with them the other lists stay empty.
  ASSERT_EQ(1u, anim.rotationKeys.count("b1"));
  // The count above has to run before these lookups, because operator[] would itself create the
  // entry for b1. With flags the bone is still listed, but with an empty rotation list; without
  // them its single key fills all three lists.
  EXPECT_EQ(l.flaggedKeys ? 0u : 1u, anim.rotationKeys["b1"].size());
  EXPECT_EQ(l.flaggedKeys ? 0u : 1u, anim.scaleKeys["b1"].size());

  // A name the file does not have fails and leaves a fresh record untouched, with no bones and a
  // length of 0.
  Animation3DData missing;
  EXPECT_FALSE(bundle_->loadAnimationData("run", &missing));
  EXPECT_TRUE(missing.rotationKeys.empty());
  EXPECT_EQ(0, missing.totalTime);
}

INSTANTIATE_TEST_SUITE_P(Versions, ModelLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           std::string name = info.param.file;
                           // Test name suffixes in gtest may hold only letters, digits and
                           // underscores, so model_0.1.g3b becomes model_0_1_g3b. The extension
                           // stays in the name and keeps the binary and JSON files of version 0.2
                           // apart. The cast is needed because isalnum is undefined for negative
                           // char values.
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The same members as ModelLayouts without the parameter, for checks that name their files
// themselves.
class BundleFiles : public ::testing::Test {
 protected:
  test::DiskFiles files_;
  std::unique_ptr<Bundle3D, void (*)(Bundle3D*)> bundle_{Bundle3D::createBundle(),
                                                         Bundle3D::destroyBundle};
};

// Runs refused paths first and a good one last on the same bundle, which shows that failed loads
// do not stop it from opening a file afterwards.
TEST_F(BundleFiles, LoadChoosesByExtension) {
  EXPECT_FALSE(bundle_->load(""));
  EXPECT_FALSE(bundle_->load(modelDir() + "/model.obj"));
  EXPECT_EQ("", bundle_->getPath());
  // The folder is taken before the extension is looked at.
  EXPECT_EQ(modelDir() + "/", bundle_->getModelFolder());
  // No extension at all is refused as well, and the two missing files fail although their
  // extensions are known.
  EXPECT_FALSE(bundle_->load(modelDir() + "/model_0_6"));
  EXPECT_FALSE(bundle_->load(modelDir() + "/missing.g3b"));
  EXPECT_FALSE(bundle_->load(modelDir() + "/missing.g3t"));
  std::string path = modelDir() + "/model_0.6.g3b";
  ASSERT_TRUE(bundle_->load(path));
  EXPECT_EQ(path, bundle_->getPath());
  EXPECT_EQ("0.6", bundle_->getVersion());
  EXPECT_TRUE(bundle_->load(path));
  // Destroying a null bundle has to be accepted and do nothing.
  Bundle3D::destroyBundle(nullptr);
}

TEST_F(BundleFiles, SamePathIsNotReadAgain) {
  std::string path = modelDir() + "/model_0.6.g3b";
  ASSERT_TRUE(bundle_->loadData(path, ".g3b", test::readFile(path)));
  // Empty data for the same path would fail if it were read.
  EXPECT_TRUE(bundle_->load(path));
  // A failed load also clears the path, so the bundle no longer reports the model it held before.
  EXPECT_FALSE(bundle_->loadData("other.g3b", ".g3b", Data()));
  EXPECT_EQ("", bundle_->getPath());
}

// After a load has failed, requests for meshes, materials, skin and animation report failure
// instead of answering from nothing. Both extensions are tried because each has its own reader
// state to reset.
TEST_F(BundleFiles, RequestsAfterAFailedLoadFail) {
  for (const char* ext : {".g3t", ".g3b"}) {
    SCOPED_TRACE(ext);
    ASSERT_FALSE(bundle_->loadData(std::string("bad") + ext, ext, Data()));
    MeshDatas meshes;
    MaterialDatas materials;
    SkinData skin;
    Animation3DData anim;
    NodeDatas nodes;
    EXPECT_FALSE(bundle_->loadMeshDatas(meshes));
    EXPECT_FALSE(bundle_->loadMaterials(materials));
    EXPECT_FALSE(bundle_->loadSkinData("", &skin));
    EXPECT_FALSE(bundle_->loadAnimationData("", &anim));
    // loadNodes returns true even with nothing loaded, so its result does not tell whether a
    // document is open; callers have to look at the node lists.
    EXPECT_TRUE(bundle_->loadNodes(nodes));
  }
}

TEST_F(BundleFiles, ModelFolderEndsWithTheSlash) {
  // The path given to loadData only names the model: the bytes come from the second file, and /a/b
  // need not exist. The folder is the path up to and including its last slash.
  ASSERT_TRUE(bundle_->loadData("/a/b/m.g3b", ".g3b", test::readFile(modelDir() + "/model_0.6.g3b")));
  EXPECT_EQ("/a/b/", bundle_->getModelFolder());
  ASSERT_TRUE(bundle_->loadData("m.g3b", ".g3b", test::readFile(modelDir() + "/model_0.6.g3b")));
  EXPECT_EQ("", bundle_->getModelFolder());
  MaterialDatas materials;
  ASSERT_TRUE(bundle_->loadMaterials(materials));
  // With an empty folder the stored name comes out bare, with no slash put in front.
  EXPECT_EQ("a.png", materials.materials[0].textures[0].filename);
}

TEST_F(BundleFiles, UpperCaseExtensionReadsTheSame) {
  // The extension is lower-cased before it is compared.
  std::string dir = ::testing::TempDir();
  std::string path = dir + "/MODEL.G3B";
  Data data = test::readFile(modelDir() + "/model_0.6.g3b");
  // Binary mode matters here: text mode would change line-end bytes on some platforms and damage
  // the copy.
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(data.getBytes(), 1, data.getSize(), f);
  fclose(f);
  // An EXPECT, so that a failure still reaches the remove below and the copy does not stay in the
  // temporary folder.
  EXPECT_TRUE(bundle_->load(path));
  remove(path.c_str());
}

TEST_F(BundleFiles, AnimationSectionsByVersion) {
  // 0.3 and 0.4 list several animations in one section; "" takes the first.
  for (const char* file : {"model_0.3.g3b", "model_0.4.g3b"}) {
    ASSERT_TRUE(bundle_->load(modelDir() + "/" + file));
    Animation3DData anim;
    ASSERT_TRUE(bundle_->loadAnimationData("", &anim)) << file;
    ASSERT_TRUE(bundle_->loadAnimationData("idle", &anim)) << file;
  }
  // Later versions name the section after the animation.
  ASSERT_TRUE(bundle_->load(modelDir() + "/model_0.5.g3b"));
  Animation3DData anim;
  EXPECT_TRUE(bundle_->loadAnimationData("", &anim));
  // The 0.5 file opens and has an animation for the empty name, but none under idle, unlike the
  // 0.3 and 0.4 files above.
  EXPECT_FALSE(bundle_->loadAnimationData("idle", &anim));
  // JSON: "" takes the first of the list.
  ASSERT_TRUE(bundle_->load(modelDir() + "/model_0.6.g3t"));
  EXPECT_TRUE(bundle_->loadAnimationData("", &anim));
  EXPECT_TRUE(bundle_->loadAnimationData("idle", &anim));
}

TEST_F(BundleFiles, SkinOfTheOldestLayouts) {
  for (const char* file : {"model_0.1.g3b", "model_1.2.g3t"}) {
    ASSERT_TRUE(bundle_->load(modelDir() + "/" + file));
    SkinData skin;
    ASSERT_TRUE(bundle_->loadSkinData("", &skin)) << file;
    // Both bones are skin bones, so they take indices 0 and 1 in this order and no node bones are
    // left over. The root is b0 at index 0, and its child list holds index 1, which is b1.
    EXPECT_EQ((std::vector<std::string>{"b0", "b1"}), skin.skinBoneNames);
    EXPECT_TRUE(skin.nodeBoneNames.empty());
    EXPECT_EQ(0, skin.rootBoneIndex);
    EXPECT_EQ((std::vector<int>{1}), skin.boneChildren[0]);
    EXPECT_EQ(2u, skin.inverseBindPoses.size());
  }
  // A newer file has no skin section.
  ASSERT_TRUE(bundle_->load(modelDir() + "/model_0.6.g3b"));
  SkinData skin;
  EXPECT_FALSE(bundle_->loadSkinData("", &skin));
}

// ---- JSON documents written in the test ----

class JsonModel : public ::testing::Test {
 protected:
  // Loads a document from memory under a fixed path. Tests call this repeatedly on one bundle, so
  // they rely on loadData parsing its data even when the path equals the last one; load, in
  // contrast, skips a path it already holds. Empty text leaves the Data as constructed.
  bool open(const std::string& text) {
    Data data;
    if (!text.empty()) data.copy(reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<ssize_t>(text.size()));
    return bundle_->loadData("/m/x.g3t", ".g3t", std::move(data));
  }
  std::unique_ptr<Bundle3D, void (*)(Bundle3D*)> bundle_{Bundle3D::createBundle(),
                                                         Bundle3D::destroyBundle};
};

TEST_F(JsonModel, DocumentAndVersion) {
  EXPECT_FALSE(open(""));
  EXPECT_FALSE(open(R"({"version": "0.6"} {})"));  // text after the root object
  // A version given as an array is joined with dots, so [1, 2] reads as 1.2; a string is taken as
  // it stands.
  ASSERT_TRUE(open(R"({"version": [1, 2]})"));
  EXPECT_EQ("1.2", bundle_->getVersion());
  ASSERT_TRUE(open(R"({"version": "0.7"})"));
  EXPECT_EQ("0.7", bundle_->getVersion());
  EXPECT_TRUE(bundle_->TEST_jsonStringsInPlace());
}

TEST_F(JsonModel, PartBoxesAreStoredOnlyWithTheMeshsBoxAndSixNumbers) {
  struct Case {
    const char* meshBox;  // the mesh's own "aabb" member, or none
    const char* partBox;
    float minX;           // stored -5, computed 0
  };
  // The triangle's x runs from 0 to 1, so a minimum of -5 can only come from the stored box. The
  // mesh's own member counts by being present, even as an empty array. Without it, or with five
  // numbers instead of six, the box is computed from the vertices.
  const Case cases[] = {{R"(, "aabb": [])", "[-5, 0, 0, 5, 1, 0]", -5},
                        {"", "[-5, 0, 0, 5, 1, 0]", 0},
                        {R"(, "aabb": [])", "[-5, 0, 0, 5, 1]", 0}};
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"version": "0.6", "meshes": [{"attributes": [)") +
                             R"({"size": 3, "type": "GL_FLOAT", "attribute": "VERTEX_ATTRIB_POSITION"}],)" +
                             R"("vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0])" + c.meshBox +
                             R"(, "parts": [{"id": "p", "indices": [0, 1, 2], "aabb": )" + c.partBox +
                             "}]}]}";
    ASSERT_TRUE(open(text)) << text;
    MeshDatas meshes;
    ASSERT_TRUE(bundle_->loadMeshDatas(meshes));
    ASSERT_EQ(1u, meshes.meshes.size());
    EXPECT_EQ(c.minX, meshes.meshes[0]->partBoxes[0]._min.x) << text;
    // The JSON reader reports the floats, not the vertices: three positions of three floats make
    // 9.
    EXPECT_EQ(9, meshes.meshes[0]->vertexFloatCount);
    EXPECT_EQ(1, meshes.meshes[0]->partListCount);
  }
}

TEST_F(JsonModel, IndicesAreStoredModulo65536AndMustAddressAVertex) {
  auto text = [](const char* indices) {
    return std::string(R"({"version": "0.6", "meshes": [{"attributes": [)") +
           R"({"size": 3, "type": "GL_FLOAT", "attribute": "VERTEX_ATTRIB_POSITION"}],)" +
           R"("vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0], "parts": [{"id": "p", "indices": )" +
           indices + "}]}]}";
  };
  // 65536 wraps to 0 and 65537 to 1, and the check against the three vertices sees the wrapped
  // values, so this list is valid.
  ASSERT_TRUE(open(text("[65536, 65537, 2]")));
  MeshDatas meshes;
  ASSERT_TRUE(bundle_->loadMeshDatas(meshes));
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), meshes.meshes[0]->partIndices[0]);
  // The document still opens; the bad index shows up when the meshes are requested.
  ASSERT_TRUE(open(text("[0, 1, 3]")));  // no vertex 3
  MeshDatas past;
  EXPECT_FALSE(bundle_->loadMeshDatas(past));
}

// The single-mesh layout takes as many vertices and indices as its counts say: longer
// arrays load with their extra elements left out, shorter ones fail.
TEST_F(JsonModel, SingleMeshCountsBelowTheirArraysLoad) {
  auto text = [](int vertexSize, int indexNum) {
    return std::string(R"({"version": "0.2", "mesh": [{"attributes": [)") +
           R"({"size": 3, "type": "GL_FLOAT", "attribute": "VERTEX_ATTRIB_POSITION"}],)" +
           R"("body": [{"vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0, 9, 9, 9], "vertexsize": )" +
           std::to_string(vertexSize) + R"(, "indices": [0, 1, 2, 0], "indexnum": )" +
           std::to_string(indexNum) + "}]}]}";
  };
  // vertexsize counts floats: 9 of the 12 given keep three vertices and drop the one at (9, 9, 9).
  // indexnum 3 likewise drops the fourth index.
  ASSERT_TRUE(open(text(9, 3)));
  MeshDatas meshes;
  ASSERT_TRUE(bundle_->loadMeshDatas(meshes));
  ASSERT_EQ(1u, meshes.meshes.size());
  EXPECT_EQ(9, meshes.meshes[0]->vertexFloatCount);
  EXPECT_EQ(9u, meshes.meshes[0]->vertices.size());
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), meshes.meshes[0]->partIndices[0]);
  // 13 floats are announced but 12 exist, so the mesh request fails instead of reading past the
  // array.
  ASSERT_TRUE(open(text(13, 3)));
  MeshDatas longer;
  EXPECT_FALSE(bundle_->loadMeshDatas(longer));
}

TEST_F(JsonModel, MaterialWrapsUsagesAndAnimationsByName) {
  ASSERT_TRUE(open(R"({"version": "0.6",
    "materials": [{"id": "m", "textures": [
      {"filename": "a.png", "type": "DIFFUSE", "wrapModeU": "REPEAT", "wrapModeV": "CLAMP"},
      {"filename": "", "type": "GLOSS", "wrapModeU": "CLAMP", "wrapModeV": "REPEAT"},
      {"filename": "e.png", "wrapModeU": "", "wrapModeV": "MIRROR"},
      {"filename": "f.png"}]}],
    "animations": [{"id": "run", "length": 1, "bones": []},
                   {"id": "run", "length": 2, "bones": [{"boneId": "b", "keyframes": [
                      {"keytime": 0.5, "translation": [1, 2, 3]},
                      {"keytime": 0.75, "translation": [4, 5, 6, 7], "rotation": [0, 0, 0, 1, 9],
                       "scale": [2, 2, 2, "more"]}]}]}]})"));
  MaterialDatas materials;
  ASSERT_TRUE(bundle_->loadMaterials(materials));
  ASSERT_EQ(4u, materials.materials[0].textures.size());
  // Names outside the table, the empty one too, give 0; absent ones keep clamp.
  EXPECT_EQ(0u, materials.materials[0].textures[2].wrapS);
  EXPECT_EQ(0u, materials.materials[0].textures[2].wrapT);
  EXPECT_EQ(33071u, materials.materials[0].textures[3].wrapS);
  EXPECT_EQ(33071u, materials.materials[0].textures[3].wrapT);
  const MaterialTextureData& a = materials.materials[0].textures[0];
  // The folder comes from the path that open() passes, /m/x.g3t.
  EXPECT_EQ("/m/a.png", a.filename);
  EXPECT_EQ(Usage::Diffuse, a.usage);
  EXPECT_EQ(10497u, a.wrapS);
  EXPECT_EQ(33071u, a.wrapT);
  const MaterialTextureData& b = materials.materials[0].textures[1];
  // An empty filename stays empty; joining it to the folder would turn it into /m/, which looks
  // like a real path.
  EXPECT_EQ("", b.filename);
  EXPECT_EQ(Usage::Unknown, b.usage);
  EXPECT_TRUE(b.id.empty());

  // The later of two animations with one name; "" takes the first.
  Animation3DData anim;
  ASSERT_TRUE(bundle_->loadAnimationData("run", &anim));
  EXPECT_EQ(2, anim.totalTime);
  // Longer arrays give their leading numbers.
  ASSERT_EQ(2u, anim.translationKeys["b"].size());
  // The key time is handed out as written and not scaled by the length: 0.5 stays 0.5 in an
  // animation of length 2.
  EXPECT_EQ(0.5f, anim.translationKeys["b"][0].time);
  EXPECT_EQ(ge::Vec3(4, 5, 6), anim.translationKeys["b"][1].value);
  ASSERT_EQ(1u, anim.rotationKeys["b"].size());
  // The fourth number is w; the 9 after it is ignored. In the same way the string at the end of
  // the scale does not matter, because just the first three elements are read.
  EXPECT_EQ(1.0f, anim.rotationKeys["b"][0].value.w);
  // The first keyframe has no rotation or scale, so these lists hold one key each, the one at
  // 0.75, while translation has two.
  ASSERT_EQ(1u, anim.scaleKeys["b"].size());
  EXPECT_EQ(0.75f, anim.scaleKeys["b"][0].time);
  ASSERT_TRUE(bundle_->loadAnimationData("", &anim));
  EXPECT_EQ(1, anim.totalTime);
  EXPECT_FALSE(bundle_->loadAnimationData("walk", &anim));
}

TEST_F(JsonModel, SkinRootAndNodeParts) {
  // The first visited bone is not a skin bone: it is node bone 0, index 1.
  ASSERT_TRUE(open(R"({"version": "0.2", "skin": [
    {"bones": [{"node": "arm", "bindshape": [2]}]},
    {"id": "root", "tansform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 0, 0, 1],
     "children": [{"id": "arm"}]}]})"));
  SkinData skin;
  ASSERT_TRUE(bundle_->loadSkinData("", &skin));
  // Skin bones are numbered first, so arm is 0, and node bones follow, which puts root at 1. Child
  // lists use this joint numbering, hence the 0 under index 1 below.
  EXPECT_EQ(1, skin.rootBoneIndex);
  EXPECT_EQ((std::vector<std::string>{"root"}), skin.nodeBoneNames);
  // The document spells this key "tansform", and the 4 in element 12 shows that the reader takes
  // the matrix under that spelling.
  EXPECT_EQ(4.0f, skin.nodeBoneOriginMatrices[0].m[12]);
  EXPECT_EQ(2.0f, skin.inverseBindPoses[0].m[0]);  // a short matrix over the identity
  EXPECT_EQ(1.0f, skin.inverseBindPoses[0].m[5]);
  EXPECT_EQ((std::vector<int>{0}), skin.boneChildren[1]);

  // A node whose second part lacks its material id yields no node; its sibling stays.
  ASSERT_TRUE(open(R"({"version": "0.6", "nodes": [
    {"id": "bad", "parts": [{"meshpartid": "p", "materialid": "m"}, {"meshpartid": "q"}]},
    {"id": "good", "skeleton": true, "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1]}]})"));
  NodeDatas nodes;
  // Dropping the broken node does not make the request fail. Its first part was complete, yet the
  // whole node goes, not just the second part.
  EXPECT_TRUE(bundle_->loadNodes(nodes));
  EXPECT_TRUE(nodes.nodes.empty());
  // The skeleton member decides the list: the node marked true lands here and not among the model
  // nodes.
  ASSERT_EQ(1u, nodes.skeleton.size());
  EXPECT_EQ("good", nodes.skeleton[0]->id);
  EXPECT_EQ(3.0f, nodes.skeleton[0]->transform.m[12]);  // two top-level nodes: kept
}

}  // namespace
}  // namespace ge
