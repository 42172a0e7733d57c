// Binary model files built byte by byte: header, table and section layouts by version.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/3d/Bundle3D.h"

namespace ge {
namespace {

// Little-endian writer of one file.
struct Bytes {
  std::vector<unsigned char> b;
  // The cast keeps the low eight bits. Like the other writers it returns the object, so a chain of
  // calls reads in file order.
  Bytes& u8(unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  // The low byte goes first: 0x1234 becomes 34 12.
  Bytes& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  // Copies the float's bits unchanged into an integer, so the value read back is exactly the one
  // written.
  Bytes& f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  // A 32-bit length followed by the characters, with no terminator; an empty string is just four
  // zero bytes.
  Bytes& str(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Ones at indices 0, 5, 10 and 15 make an identity, and index 12 holds the x translation. Tests
  // give each matrix a different translateX and look at m[12] to tell which one landed where.
  Bytes& mat(float translateX = 0) {
    for (int i = 0; i < 16; ++i) f32(i == 12 ? translateX : (i % 5 == 0 ? 1.0f : 0.0f));
    return *this;
  }
  Bytes& raw(const Bytes& other) {
    b.insert(b.end(), other.b.begin(), other.b.end());
    return *this;
  }
};

// One entry of the file's table plus its content. The id and type go into the table; the tests
// below use type 34 for meshes, 16 for materials, 36 for skins, 2 for nodes and 3 for animations.
struct Section {
  std::string id;
  uint32_t type;
  Bytes body;
};

// Writes a ten-byte header (four leading bytes, major, minor, section count), then the whole
// table, then the bodies in the same order.
Bytes file(unsigned major, unsigned minor, const std::vector<Section>& sections) {
  Bytes head;
  head.u8('C').u8('3').u8('B').u8(0).u8(major).u8(minor).u32(static_cast<uint32_t>(sections.size()));
  size_t offset = head.b.size();
  // The table's full size must be known before the first offset is written. An entry takes 4 bytes
  // of id length, the id, and 8 bytes for type and offset, so a single section called "mesh" has
  // its body at 10 + 16 = 26.
  for (const Section& s : sections) offset += 4 + s.id.size() + 8;
  for (const Section& s : sections) {
    head.str(s.id).u32(s.type).u32(static_cast<uint32_t>(offset));
    offset += s.body.b.size();
  }
  for (const Section& s : sections) head.raw(s.body);
  return head;
}

// Empty input skips the copy and yields a default Data, which is the "empty" row in
// HeaderFailures.
Data asData(const Bytes& bytes) {
  Data d;
  if (!bytes.b.empty()) d.copy(bytes.b.data(), static_cast<ssize_t>(bytes.b.size()));
  return d;
}

class BinaryModel : public ::testing::Test {
 protected:
  // The bundle is freed through destroyBundle rather than delete. A test may open several files in
  // turn on this one bundle.
  std::unique_ptr<Bundle3D, void (*)(Bundle3D*)> bundle_{Bundle3D::createBundle(),
                                                         Bundle3D::destroyBundle};
  // The path need not exist, since the bytes are passed in; its directory part shows up again in
  // the texture paths of materials.
  bool open(const Bytes& bytes) { return bundle_->loadData("/m/x.g3b", ".g3b", asData(bytes)); }
};

// One layout B mesh: position only, the given vertices and parts.
Bytes meshB(const std::vector<float>& vertices, const std::vector<std::vector<uint16_t>>& parts,
            bool boxes) {
  Bytes m;
  // One mesh, one attribute of three floats. The mesh count fills the first four bytes, which
  // MeshFailuresLeaveTheContainerEmpty skips when it joins meshes.
  m.u32(1).u32(1).u32(3).str("GL_FLOAT").str("VERTEX_ATTRIB_POSITION");
  // Counts floats, not vertices: three vertices give 9.
  m.u32(static_cast<uint32_t>(vertices.size()));
  for (float v : vertices) m.f32(v);
  m.u32(static_cast<uint32_t>(parts.size()));
  for (size_t p = 0; p < parts.size(); ++p) {
    m.str("part" + std::to_string(p)).u32(static_cast<uint32_t>(parts[p].size()));
    for (uint16_t i : parts[p]) m.u16(i);
    // The box is minimum then maximum, and far larger than the vertices used, so a stored box
    // cannot be mistaken for a computed one.
    if (boxes)
      for (int c = 0; c < 6; ++c) m.f32(c < 3 ? -10.0f : 10.0f);
  }
  return m;
}

TEST_F(BinaryModel, HeaderFailures) {
  // This file must open, so that each failure below comes from the one change made to it.
  Bytes good = file(0, 6, {{"mesh", 34, meshB({0, 0, 0}, {{0}}, true)}});
  ASSERT_TRUE(open(good));
  struct Row {
    const char* what;
    Bytes bytes;
  };
  Bytes wrongFirst = good;
  wrongFirst.b[0] = 'D';
  Bytes sixBytes;
  // Six bytes end right after the version, before the section count.
  sixBytes.b.assign(good.b.begin(), good.b.begin() + 6);
  Bytes threeBytes;
  threeBytes.b.assign(good.b.begin(), good.b.begin() + 3);
  Bytes emptySecondId = file(0, 6, {{"mesh", 34, Bytes()}, {"", 16, Bytes()}});
  Bytes hugeCount = good;
  // Bytes 6 to 9 hold the section count, which becomes 0xFFFFFFFF.
  hugeCount.b[6] = hugeCount.b[7] = hugeCount.b[8] = hugeCount.b[9] = 0xFF;
  const Row rows[] = {{"first byte", wrongFirst}, {"six bytes", sixBytes},
                      {"three bytes", threeBytes}, {"empty second id", emptySecondId},
                      {"reference count past the file", hugeCount}, {"empty", Bytes()}};
  for (const Row& row : rows) EXPECT_FALSE(open(row.bytes)) << row.what;
}

TEST_F(BinaryModel, VersionStringIsDecimalBytes) {
  // A file without sections still opens. The minor byte 10 must print as "10", neither as hex nor
  // as a single digit.
  ASSERT_TRUE(open(file(0, 10, {})));
  EXPECT_EQ("0.10", bundle_->getVersion());
  ASSERT_TRUE(open(file(1, 2, {})));
  EXPECT_EQ("1.2", bundle_->getVersion());
}

TEST_F(BinaryModel, FirstSectionOfATypeIsRead) {
  // The two meshes differ in vertex count and values, so reading the second section, or joining
  // both, would show.
  ASSERT_TRUE(open(file(0, 6, {{"a", 34, meshB({1, 1, 1}, {{0}}, true)},
                               {"b", 34, meshB({2, 2, 2, 3, 3, 3}, {{0, 1}}, true)}})));
  MeshDatas meshes;
  ASSERT_TRUE(bundle_->loadMeshDatas(meshes));
  ASSERT_EQ(1u, meshes.meshes.size());
  EXPECT_EQ((std::vector<float>{1, 1, 1}), meshes.meshes[0]->vertices);
}

TEST_F(BinaryModel, BoxesAreStoredFrom06AndComputedBefore) {
  // Part 1 uses vertices 1 and 2, (1, 2, 3) and (-1, 5, 0), so its computed box runs from (-1, 2,
  // 0) to (1, 5, 3).
  std::vector<float> v = {0, 0, 0, 1, 2, 3, -1, 5, 0};
  for (unsigned minor : {3u, 4u, 5u, 6u}) {
    // Decides both whether boxes are written and which ones are expected, so the layout and the
    // check cannot drift apart.
    bool stored = minor == 6;
    ASSERT_TRUE(open(file(0, minor, {{"m", 34, meshB(v, {{0, 1}, {1, 2}}, stored)}})));
    MeshDatas meshes;
    ASSERT_TRUE(bundle_->loadMeshDatas(meshes)) << minor;
    const MeshData& m = *meshes.meshes[0];
    ASSERT_EQ(2u, m.partBoxes.size());
    EXPECT_EQ(stored ? Vec3(-10, -10, -10) : Vec3(-1, 2, 0), m.partBoxes[1]._min) << minor;
    EXPECT_EQ(stored ? Vec3(10, 10, 10) : Vec3(1, 5, 3), m.partBoxes[1]._max) << minor;
  }
}

TEST_F(BinaryModel, MeshFailuresLeaveTheContainerEmpty) {
  Bytes twoMeshes;
  Bytes one = meshB({0, 0, 0}, {{0}}, true);
  twoMeshes.u32(2);
  // Skips the mesh's own count of 1, because the count of 2 above covers both.
  twoMeshes.b.insert(twoMeshes.b.end(), one.b.begin() + 4, one.b.end());
  // The second mesh ends before its part count: one part, whose index count is missing.
  Bytes cut = meshB({0, 0, 0}, {}, true);
  // With no parts, the mesh ends in its part count, and these are the four bytes removed; its
  // vertices stay whole.
  cut.b.resize(cut.b.size() - 4);
  twoMeshes.b.insert(twoMeshes.b.end(), cut.b.begin() + 4, cut.b.end());
  ASSERT_TRUE(open(file(0, 6, {{"m", 34, twoMeshes}})));
  MeshDatas meshes;
  EXPECT_FALSE(bundle_->loadMeshDatas(meshes));
  // The whole first mesh is given up too, unlike materials and animation keys, where what was read
  // before the short spot stays.
  EXPECT_TRUE(meshes.meshes.empty());

  // An index past the vertices fails the load.
  ASSERT_TRUE(open(file(0, 6, {{"m", 34, meshB({0, 0, 0, 1, 1, 1}, {{0, 2}}, true)}})));
  EXPECT_FALSE(bundle_->loadMeshDatas(meshes));
  EXPECT_TRUE(meshes.meshes.empty());

  // A count of meshes that the bytes cannot hold.
  Bytes huge;
  huge.u32(0x7FFFFFFF);
  ASSERT_TRUE(open(file(0, 6, {{"m", 34, huge}})));
  EXPECT_FALSE(bundle_->loadMeshDatas(meshes));

  Bytes none;
  // A count of zero is a valid, empty result, not a failure.
  none.u32(0);
  ASSERT_TRUE(open(file(0, 6, {{"m", 34, none}})));
  EXPECT_TRUE(bundle_->loadMeshDatas(meshes));
  EXPECT_TRUE(meshes.meshes.empty());
}

TEST_F(BinaryModel, LayoutAUsageCodes) {
  Bytes a;
  // Usage code and size alternate here as plain numbers, where layout B has names. The sizes 3 + 1
  // make four floats per vertex.
  a.u32(2).u32(0).u32(3).u32(9).u32(1);  // position, then code 9 of size 1
  a.u32(8);
  // Eight floats are two vertices with positions (0, 1, 2) and (4, 5, 6); 3 and 7 belong to the
  // second attribute. That is why the box maximum below is (4, 5, 6).
  for (int i = 0; i < 8; ++i) a.f32(static_cast<float>(i));
  a.u32(2).u16(0).u16(1);
  ASSERT_TRUE(open(file(0, 2, {{"m", 34, a}})));
  MeshDatas meshes;
  ASSERT_TRUE(bundle_->loadMeshDatas(meshes));
  const MeshData& m = *meshes.meshes[0];
  EXPECT_EQ(0, m.attributes[0].vertexAttrib);
  EXPECT_EQ(9, m.attributes[1].vertexAttrib);
  EXPECT_EQ(4, m.attributes[1].attribSizeBytes);
  EXPECT_EQ(8, m.vertexFloatCount);
  EXPECT_EQ(Vec3(4, 5, 6), m.partBoxes[0]._max);

  Bytes normal;
  // Usage code 3 comes out as attribute 6, whereas 0 and 9 above come out unchanged. The index
  // count is 0, so there are no indices to check against the single vertex.
  normal.u32(1).u32(3).u32(3).u32(3).f32(0).f32(0).f32(1).u32(0);
  ASSERT_TRUE(open(file(0, 1, {{"m", 34, normal}})));
  ASSERT_TRUE(bundle_->loadMeshDatas(meshes));
  EXPECT_EQ(6, meshes.meshes[0]->attributes[0].vertexAttrib);
}

TEST_F(BinaryModel, MaterialPathListStopsAtAnEmptyPath) {
  Bytes list;
  // The empty path ends the list without failing it: a.png is kept and c.png is not reached.
  list.u32(3).str("a.png").str("").str("c.png");
  ASSERT_TRUE(open(file(0, 2, {{"mat", 16, list}})));
  MaterialDatas materials;
  ASSERT_TRUE(bundle_->loadMaterials(materials));
  ASSERT_EQ(1u, materials.materials.size());
  EXPECT_EQ("/m/a.png", materials.materials[0].textures[0].filename);

  Bytes empty;
  // Version 0.1 holds a single path with no count before it, so an empty one leaves no material
  // and the load fails.
  empty.str("");
  ASSERT_TRUE(open(file(0, 1, {{"mat", 16, empty}})));
  EXPECT_FALSE(bundle_->loadMaterials(materials));
}

TEST_F(BinaryModel, MaterialWithAnEmptyTextureIdKeepsTheOnesBefore) {
  Bytes c;
  c.u32(2);
  // Two materials alike but for the texture id. Each is an id, 14 floats, a texture count, then
  // the texture's id, path, 4 floats, usage and two wrap modes. The first stays in the container
  // although the load returns false.
  for (const char* texId : {"t0", ""}) {
    c.str("mat");
    for (int i = 0; i < 14; ++i) c.f32(0);
    c.u32(1).str(texId).str("x.png");
    for (int i = 0; i < 4; ++i) c.f32(0);
    c.str("SPECULAR").str("REPEAT").str("REPEAT");
  }
  ASSERT_TRUE(open(file(0, 6, {{"mat", 16, c}})));
  MaterialDatas materials;
  EXPECT_FALSE(bundle_->loadMaterials(materials));
  ASSERT_EQ(1u, materials.materials.size());
  EXPECT_EQ(MaterialTextureData::Usage::Specular, materials.materials[0].textures[0].usage);
}

TEST_F(BinaryModel, SkinLinksNameNodeBonesWhereFirstNamed) {
  // Links (A, P), (B, Q), (Q, R); A and B are skin bones and R the root.
  Bytes s;
  // The shape name and its matrix, the counted skin bones with a matrix each, then the root bone
  // with its own.
  s.str("shape").mat().u32(2).str("A").mat().str("B").mat();
  s.str("R").mat(1);
  // Each link names the child, then the parent, then the child's matrix.
  s.u32(3).str("A").str("P").mat(2).str("B").str("Q").mat(3).str("Q").str("R").mat(4);
  ASSERT_TRUE(open(file(0, 1, {{"skin", 36, s}})));
  SkinData skin;
  ASSERT_TRUE(bundle_->loadSkinData("", &skin));
  // The root is named before the links, and P and Q follow in the order in which links first name
  // them. A and B are missing because they are skin bones already.
  EXPECT_EQ((std::vector<std::string>{"R", "P", "Q"}), skin.nodeBoneNames);
  ASSERT_EQ(2u, skin.nodeBoneOriginMatrices.size());
  EXPECT_EQ(1.0f, skin.nodeBoneOriginMatrices[0].m[12]);  // R's
  EXPECT_EQ(4.0f, skin.nodeBoneOriginMatrices[1].m[12]);  // Q's, paired with P
  EXPECT_EQ(2.0f, skin.skinBoneOriginMatrices[0].m[12]);
  EXPECT_EQ(3.0f, skin.skinBoneOriginMatrices[1].m[12]);
  // Indices run through the skin bones first and then the node bones: A 0, B 1, R 2, P 3, Q 4.
  // boneChildren uses the same numbering for its keys and its values.
  EXPECT_EQ(2, skin.rootBoneIndex);
  EXPECT_EQ((std::vector<int>{0}), skin.boneChildren[3]);     // P: A
  EXPECT_EQ((std::vector<int>{1}), skin.boneChildren[4]);     // Q: B
  EXPECT_EQ((std::vector<int>{4}), skin.boneChildren[2]);     // R: Q

  // The bones built from it: R - Q - B; P (with its child A) is below no root.
  NodeDatas nodes;
  ASSERT_TRUE(bundle_->loadNodes(nodes));
  ASSERT_EQ(1u, nodes.skeleton.size());
  const NodeData& r = *nodes.skeleton[0];
  EXPECT_EQ("R", r.id);
  ASSERT_EQ(1u, r.children.size());
  EXPECT_EQ("Q", r.children[0]->id);
  EXPECT_TRUE(r.children[0]->transform.equalsIdentity());  // the third node bone has none
  ASSERT_EQ(1u, r.children[0]->children.size());
  EXPECT_EQ("B", r.children[0]->children[0]->id);
  ASSERT_EQ(1u, nodes.nodes.size());
  // The model part lists skin bones only, and it keeps A although A hangs below no root in the
  // skeleton.
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), nodes.nodes[0]->modelParts[0]->bones);
}

TEST_F(BinaryModel, SkinLinksCountedPastTheDataFailKeepingTheWholeOnes) {
  struct Case {
    uint32_t count;  // links announced; one whole link follows
    bool withCount;
    bool loads;
  };
  // A data end right after the root is accepted as having no links, but a count larger than the
  // links present is an error, be it by one or by billions.
  const Case cases[] = {{1, true, true}, {2, true, false}, {0xFFFFFFFFu, true, false},
                        {0, false, true}};
  for (const Case& c : cases) {
    Bytes s;
    s.str("shape").mat().u32(1).str("A").mat().str("R").mat(1);
    if (c.withCount) s.u32(c.count).str("A").str("R").mat(2);
    ASSERT_TRUE(open(file(0, 1, {{"skin", 36, s}})));
    SkinData skin;
    EXPECT_EQ(c.loads, bundle_->loadSkinData("", &skin)) << c.count << " " << c.withCount;
    // The whole link is placed whether or not a short one follows.
    EXPECT_EQ(c.withCount ? 1u : 0u, skin.boneChildren.size()) << c.count;
    // The bool counts as 1 or 0: the link's matrix puts 2 there, and without a link it stays 0.
    EXPECT_EQ(2.0f * c.withCount, skin.skinBoneOriginMatrices[0].m[12]) << c.count;
  }
}

TEST_F(BinaryModel, SkinBonesCountedPastTheDataFailKeepingTheWholeOnes) {
  // Three skin bones announced, two whole; the third's name is read before its matrix.
  Bytes s;
  s.str("shape").mat().u32(3).str("A").mat(1).str("B").mat(2).str("C");
  ASSERT_TRUE(open(file(0, 1, {{"skin", 36, s}})));
  SkinData skin;
  EXPECT_FALSE(bundle_->loadSkinData("", &skin));
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), skin.skinBoneNames);
  // After this failure there are more names than bind poses, so the names' size must not be used
  // to index the poses.
  ASSERT_EQ(2u, skin.inverseBindPoses.size());
  EXPECT_EQ(2.0f, skin.inverseBindPoses[1].m[12]);
}

TEST_F(BinaryModel, SkinChainsAreCutAt64Levels) {
  Bytes s;
  // The skin bone takes part in no link, so the skeleton is the chain c0 to c99 alone.
  s.str("shape").mat().u32(1).str("skin").mat().str("c0").mat();
  s.u32(99);
  // Each bone names the one before it as parent, so 99 links below the root make 100 levels.
  for (int i = 1; i < 100; ++i) s.str("c" + std::to_string(i)).str("c" + std::to_string(i - 1)).mat();
  ASSERT_TRUE(open(file(0, 1, {{"skin", 36, s}})));
  NodeDatas nodes;
  ASSERT_TRUE(bundle_->loadNodes(nodes));
  ASSERT_EQ(1u, nodes.skeleton.size());
  int depth = 0;
  // Follows the first child down; the chain has no branches, so this count is the depth of the
  // whole tree.
  for (const NodeData* n = nodes.skeleton[0]; n; n = n->children.empty() ? nullptr : n->children[0])
    ++depth;
  EXPECT_EQ(Bundle3D::kMaxNodeDepth, depth);
}

TEST_F(BinaryModel, OldLayoutsWithoutSkinStillGetOneModelNode) {
  ASSERT_TRUE(open(file(0, 2, {{"nodes", 2, Bytes().u32(5)}})));
  NodeDatas nodes;
  ASSERT_TRUE(bundle_->loadNodes(nodes));
  EXPECT_TRUE(nodes.skeleton.empty());
  ASSERT_EQ(1u, nodes.nodes.size());
  ASSERT_EQ(1u, nodes.nodes[0]->modelParts.size());
  EXPECT_TRUE(nodes.nodes[0]->modelParts[0]->bones.empty());
}

// Writes id, flag, matrix, parts, then the children's finished bytes, so a tree is built from the
// leaves up and lies depth first in the file. The optional part has a mesh part id, a material id
// and two empty lists.
Bytes node(const std::string& id, unsigned flag, float x, const std::vector<Bytes>& children,
           bool withPart = false) {
  Bytes n;
  n.str(id).u8(flag).mat(x).u32(withPart ? 1 : 0);
  if (withPart) n.str("mp").str("mat").u32(0).u32(0);
  n.u32(static_cast<uint32_t>(children.size()));
  for (const Bytes& c : children) n.raw(c);
  return n;
}

TEST_F(BinaryModel, NodeFlagsAndTransforms) {
  // A flag inside a tree makes the whole tree a skeleton.
  Bytes two;
  // Only the child a1 carries the flag, yet its root a must move to the skeleton, while b, with no
  // flag anywhere, stays an ordinary node.
  two.u32(2).raw(node("a", 0, 1, {node("a1", 1, 2, {})})).raw(node("b", 0, 3, {}, true));
  ASSERT_TRUE(open(file(0, 6, {{"n", 2, two}})));
  NodeDatas nodes;
  ASSERT_TRUE(bundle_->loadNodes(nodes));
  ASSERT_EQ(1u, nodes.skeleton.size());
  EXPECT_EQ("a", nodes.skeleton[0]->id);
  ASSERT_EQ(1u, nodes.nodes.size());
  EXPECT_EQ(3.0f, nodes.nodes[0]->transform.m[12]);
  EXPECT_EQ("mp", nodes.nodes[0]->modelParts[0]->meshPartId);

  // One top-level node in 0.4: identity throughout; in 0.10 the stored transforms.
  Bytes single;
  single.u32(1).raw(node("s", 0, 5, {node("s1", 0, 6, {})}));
  // The minor version has to be compared as a number: 10 is later than 4, though as text "0.10"
  // sorts before "0.4".
  for (unsigned minor : {4u, 10u}) {
    ASSERT_TRUE(open(file(0, minor, {{"n", 2, single}})));
    NodeDatas one;
    ASSERT_TRUE(bundle_->loadNodes(one));
    ASSERT_EQ(1u, one.nodes.size());
    EXPECT_EQ(minor == 4 ? 0.0f : 5.0f, one.nodes[0]->transform.m[12]);
    EXPECT_EQ(minor == 4 ? 0.0f : 6.0f, one.nodes[0]->children[0]->transform.m[12]);
  }
}

TEST_F(BinaryModel, NodeTreesNestAtMost64Levels) {
  for (int depth : {64, 65}) {
    Bytes tree = node("leaf", 0, 0, {});
    // The leaf is the first level and each pass wraps one more around it, so depth - 1 passes give
    // exactly depth levels.
    for (int i = 1; i < depth; ++i) tree = node("n", 0, 0, {tree});
    ASSERT_TRUE(open(file(0, 6, {{"n", 2, Bytes().u32(1).raw(tree)}})));
    NodeDatas nodes;
    // A tree that is too deep does not fail the load; it is left out whole, not cut at level 64 as
    // skin chains are.
    EXPECT_TRUE(bundle_->loadNodes(nodes));
    EXPECT_EQ(depth == 64 ? 1u : 0u, nodes.nodes.size()) << depth;
  }
}

TEST_F(BinaryModel, NodePartWithoutMaterialDropsTheTree) {
  Bytes n;
  // The part's second string, the material id, is empty. As with a tree that is too deep, the load
  // returns true and the tree is missing.
  n.u32(1).str("x").u8(0).mat().u32(1).str("mp").str("").u32(0).u32(0).u32(0);
  ASSERT_TRUE(open(file(0, 6, {{"n", 2, n}})));
  NodeDatas nodes;
  EXPECT_TRUE(bundle_->loadNodes(nodes));
  EXPECT_TRUE(nodes.nodes.empty());
}

// The bits of flags choose what follows the time: 1 a rotation, 2 a scale, 4 a translation, in
// that order. flagged only says whether the flags byte itself is written, as the 0.3 layout has
// none.
Bytes key(float t, int flags, bool flagged) {
  Bytes k;
  k.f32(t);
  if (flagged) k.u8(static_cast<unsigned>(flags));
  if (flags & 1) k.f32(0).f32(0).f32(0).f32(1);
  if (flags & 2) k.f32(1).f32(1).f32(1);
  if (flags & 4) k.f32(7).f32(8).f32(9);
  return k;
}

TEST_F(BinaryModel, KeyLayoutsByVersion) {
  // 4 bytes of time, 16 of rotation, 12 of scale and 12 of translation make 44; the flags byte is
  // the 45th.
  EXPECT_EQ(44u, key(0, 7, false).b.size());
  EXPECT_EQ(45u, key(0, 7, true).b.size());
  // 0.4: a count of animations, flags per key.
  Bytes s;
  // The second key has a translation only, so the bone's lists end up with different lengths: two
  // translations, one rotation.
  s.u32(1).str("go").f32(3).u32(1).str("bone").u32(2).raw(key(0, 7, true)).raw(key(1, 4, true));
  ASSERT_TRUE(open(file(0, 4, {{"anims", 3, s}})));
  Animation3DData anim;
  ASSERT_TRUE(bundle_->loadAnimationData("go", &anim));
  EXPECT_EQ(2u, anim.translationKeys["bone"].size());
  EXPECT_EQ(1u, anim.rotationKeys["bone"].size());
  EXPECT_EQ(Vec3(7, 8, 9), anim.translationKeys["bone"][1].value);

  // Flags 4 alone: a translation, empty rotation and scale lists.
  Bytes t;
  // Bit 8 adds no bytes in key(), and the loader has to pass over it without reading more. anim
  // still holds a rotation from the load before, so the empty list below also shows that old keys
  // are dropped.
  t.str("go").f32(3).u32(1).str("bone").u32(1).raw(key(2, 4 | 8, true));
  // This section id is the animation name followed by "animation", and the body has no animation
  // count, unlike the 0.4 file above.
  ASSERT_TRUE(open(file(0, 6, {{"goanimation", 3, t}})));
  ASSERT_TRUE(bundle_->loadAnimationData("go", &anim));
  EXPECT_EQ(1u, anim.translationKeys["bone"].size());
  EXPECT_EQ(1u, anim.rotationKeys.count("bone"));
  EXPECT_TRUE(anim.rotationKeys["bone"].empty());
  EXPECT_TRUE(anim.scaleKeys["bone"].empty());

  // 0.3 with three animations: the third by its name; an unknown one fails empty.
  Bytes three;
  three.u32(3);
  for (const char* name : {"a", "b", "c"})
    three.str(name).f32(name[0]).u32(1).str("bone").u32(1).raw(key(0, 7, false));
  ASSERT_TRUE(open(file(0, 3, {{"x", 3, three}})));
  ASSERT_TRUE(bundle_->loadAnimationData("c", &anim));
  EXPECT_EQ(static_cast<float>('c'), anim.totalTime);
  EXPECT_FALSE(bundle_->loadAnimationData("d", &anim));
  EXPECT_TRUE(anim.rotationKeys.empty());

  // Key counts the section cannot hold fail; what was read up to the short key stays.
  Bytes huge;
  huge.str("go").f32(3).u32(1).str("bone").u32(0xFFFFFFFF);
  ASSERT_TRUE(open(file(0, 6, {{"goanimation", 3, huge}})));
  EXPECT_FALSE(bundle_->loadAnimationData("go", &anim));
  // Total time and the bone's entry are read before the key count proves too large, so they remain
  // after the failure.
  EXPECT_EQ(3.0f, anim.totalTime);
  EXPECT_EQ(1u, anim.translationKeys.count("bone"));
  Bytes short2;
  short2.str("go").f32(3).u32(2).str("bone").u32(1).raw(key(0, 7, true)).str("arm").u32(2);
  // The second key for "arm" ends after its time, so each of that bone's lists keeps one key, and
  // "bone", read earlier, is untouched.
  short2.raw(key(1, 7, true)).f32(2);
  ASSERT_TRUE(open(file(0, 6, {{"goanimation", 3, short2}})));
  EXPECT_FALSE(bundle_->loadAnimationData("go", &anim));
  EXPECT_EQ(1u, anim.translationKeys["bone"].size());
  EXPECT_EQ(1u, anim.rotationKeys["arm"].size());
  EXPECT_EQ(1u, anim.translationKeys["arm"].size());
}

TEST_F(BinaryModel, CountsPastTheDataKeepWhatWasWholeBeforeThem) {
  // Materials (layout C): two announced, one whole.
  Bytes c;
  // Data ends after the first material, where the second one's id should begin.
  c.u32(2).str("mat");
  for (int i = 0; i < 14; ++i) c.f32(0);
  c.u32(1).str("t0").str("x.png");
  for (int i = 0; i < 4; ++i) c.f32(0);
  c.str("DIFFUSE").str("REPEAT").str("CLAMP");
  ASSERT_TRUE(open(file(0, 6, {{"mat", 16, c}})));
  MaterialDatas materials;
  EXPECT_FALSE(bundle_->loadMaterials(materials));
  ASSERT_EQ(1u, materials.materials.size());
  EXPECT_EQ("mat", materials.materials[0].id);

  // Top-level nodes: three announced, one whole.
  ASSERT_TRUE(open(file(0, 6, {{"n", 2, Bytes().u32(3).raw(node("a", 0, 1, {}))}})));
  NodeDatas nodes;
  // Unlike materials, a node count larger than the data still returns true, with the whole trees
  // kept.
  EXPECT_TRUE(bundle_->loadNodes(nodes));
  ASSERT_EQ(1u, nodes.nodes.size());
  EXPECT_EQ("a", nodes.nodes[0]->id);

  // 0.3 animations: fifty announced, two whole; the second is found by its name.
  Bytes two;
  // The search goes through the animations in file order, so "b" is found before the data runs
  // out, while looking for "c" runs past the end and fails with anim emptied.
  two.u32(50);
  for (const char* name : {"a", "b"})
    two.str(name).f32(name[0]).u32(1).str("bone").u32(1).raw(key(0, 7, false));
  ASSERT_TRUE(open(file(0, 3, {{"x", 3, two}})));
  Animation3DData anim;
  ASSERT_TRUE(bundle_->loadAnimationData("b", &anim));
  EXPECT_EQ(static_cast<float>('b'), anim.totalTime);
  EXPECT_FALSE(bundle_->loadAnimationData("c", &anim));
  EXPECT_TRUE(anim.rotationKeys.empty());
}

}  // namespace
}  // namespace ge
