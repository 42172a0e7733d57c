// Model records, their name tables, the bounding box and the bundle byte reader.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/3d/AABB.h"
#include "engine/3d/Bundle3D.h"
#include "engine/3d/Bundle3DData.h"
#include "engine/3d/BundleReader.h"

namespace ge {
namespace {

// Each list drops its own duplicates, but a name may stand in both. A node bone's index is its
// place in the node list plus the number of skin bones: "arm" is 0 + 2 = 2. "hip" is in both lists
// and yields its skin index 0.
TEST(SkinData, BoneIndicesPreferSkinBonesAndCountNodeBonesAfterThem) {
  SkinData skin;
  skin.addSkinBoneName("hip");
  skin.addSkinBoneName("leg");
  skin.addSkinBoneName("hip");
  EXPECT_EQ((std::vector<std::string>{"hip", "leg"}), skin.skinBoneNames);
  skin.addNodeBoneName("arm");
  skin.addNodeBoneName("hip");  // the node list alone is consulted
  skin.addNodeBoneName("arm");
  EXPECT_EQ((std::vector<std::string>{"arm", "hip"}), skin.nodeBoneNames);
  EXPECT_EQ(0, skin.getBoneNameIndex("hip"));
  EXPECT_EQ(1, skin.getBoneNameIndex("leg"));
  EXPECT_EQ(2, skin.getBoneNameIndex("arm"));
  EXPECT_EQ(-1, skin.getBoneNameIndex("head"));
  EXPECT_EQ(-1, skin.getSkinBoneNameIndex("arm"));
  skin.rootBoneIndex = 1;
  skin.boneChildren[0].push_back(1);
  skin.resetData();
  EXPECT_TRUE(skin.skinBoneNames.empty() && skin.nodeBoneNames.empty() && skin.boneChildren.empty());
  EXPECT_EQ(-1, skin.rootBoneIndex);
}

TEST(NameTables, MapExactNames) {
  struct Row {
    const char* name;
    uint32_t glType;
    int slot;
    MaterialTextureData::Usage usage;
  };
  using U = MaterialTextureData::Usage;
  // Every name goes through all three parsers, so each row also checks that the parsers it does
  // not belong to return their fallback: 0, -1 or Unknown. Matching is case-sensitive.
  const Row rows[] = {
      {"GL_FLOAT", 5126, -1, U::Unknown},
      {"gl_float", 0, -1, U::Unknown},
      {"GL_UNSIGNED_SHORT", 5123, -1, U::Unknown},
      {"GL_BYTE", 5120, -1, U::Unknown},
      {"CLAMP", 33071, -1, U::Unknown},
      {"REPEAT", 10497, -1, U::Unknown},
      {"VERTEX_ATTRIB_TEX_COORD", 0, 2, U::Unknown},
      {"VERTEX_ATTRIB_TEX_COORD1", 0, 3, U::Unknown},
      {"VERTEX_ATTRIB_NORMAL", 0, 6, U::Unknown},
      {"VERTEX_ATTRIB_BLEND_INDEX", 0, 8, U::Unknown},
      {"VERTEX_ATTRIB_TANGENT", 0, -1, U::Unknown},
      {"DIFFUSE", 0, -1, U::Diffuse},
      {"diffuse", 0, -1, U::Unknown},
      {"REFLECTION", 0, -1, U::Reflection},
      {"NONE", 0, -1, U::None},
      {"", 0, -1, U::Unknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.glType, Bundle3D::parseGLTypeName(row.name));
    EXPECT_EQ(row.slot, Bundle3D::parseVertexAttribName(row.name));
    EXPECT_EQ(row.usage, Bundle3D::parseTextureUsageName(row.name));
  }
}

TEST(MeshData, PerVertexSizeSumsTheAttributes) {
  MeshData mesh;
  // The last number of each entry is its size in bytes, and the sum is 12 + 12 + 8 = 32.
  mesh.attributes = {{3, 5126, 0, 12}, {3, 5126, 6, 12}, {2, 5126, 2, 8}};
  EXPECT_EQ(32, mesh.getPerVertexSize());
  EXPECT_EQ(0, MeshData().getPerVertexSize());
}

// Counts live nodes and parts so that freeing can be checked.
int g_nodes = 0;
int g_parts = 0;
// The records are deleted through NodeData pointers; the virtual destructor is what lets this
// count go down.
struct CountedNode : NodeData {
  CountedNode() { ++g_nodes; }
  ~CountedNode() override { --g_nodes; }
};
struct CountedPart : ModelData {
  CountedPart() { ++g_parts; }
  ~CountedPart() override { --g_parts; }
};

TEST(NodeDatas, DeletingFreesEveryNodeAndPartOnce) {
  {
    NodeDatas datas;
    // Each list gets a root, a child and a grandchild with two parts between them, so two lists
    // hold 6 nodes and 4 parts. The inner block ends the owner's life before the counts are
    // checked again.
    for (auto* list : {&datas.skeleton, &datas.nodes}) {
      auto* root = new CountedNode();
      auto* child = new CountedNode();
      child->children.push_back(new CountedNode());
      child->modelParts.push_back(new CountedPart());
      root->children.push_back(child);
      root->modelParts.push_back(new CountedPart());
      list->push_back(root);
    }
    EXPECT_EQ(6, g_nodes);
    EXPECT_EQ(4, g_parts);
  }
  EXPECT_EQ(0, g_nodes);
  EXPECT_EQ(0, g_parts);
}

TEST(NodeData, ResetClearsIdTransformAndLists) {
  NodeData node;
  node.id = "n";
  // Element 12 is the x translation, enough to make the matrix differ from identity.
  node.transform.m[12] = 3;
  node.children.push_back(new NodeData());
  auto* part = new ModelData();
  part->meshPartId = "p";
  part->bones = {"b"};
  part->inverseBindPoses.resize(1);
  part->resetData();
  // Resetting a part clears its bones and bind poses but keeps the mesh part it refers to.
  EXPECT_EQ("p", part->meshPartId);
  EXPECT_TRUE(part->bones.empty() && part->inverseBindPoses.empty());
  node.modelParts.push_back(part);
  node.resetData();
  EXPECT_TRUE(node.id.empty() && node.children.empty() && node.modelParts.empty());
  EXPECT_TRUE(node.transform.equalsIdentity());
}

// ---- AABB ----

void expectVec(const Vec3& want, const Vec3& got) {
  EXPECT_FLOAT_EQ(want.x, got.x);
  EXPECT_FLOAT_EQ(want.y, got.y);
  EXPECT_FLOAT_EQ(want.z, got.z);
}

// A box is empty as soon as min exceeds max on one axis; the flipped box is reversed only in x. A
// box holding a single point, with min equal to max, is not empty.
TEST(AABB, EmptyBoxUsesFiniteSentinels) {
  AABB box;
  EXPECT_TRUE(box.isEmpty());
  expectVec(Vec3(99999, 99999, 99999), box._min);
  expectVec(Vec3(-99999, -99999, -99999), box._max);
  EXPECT_FALSE(AABB(Vec3(1, 2, 3), Vec3(1, 2, 3)).isEmpty());
  AABB flipped(Vec3(1, 0, 0), Vec3(0, 1, 1));  // stored as given
  EXPECT_TRUE(flipped.isEmpty());
  flipped.reset();
  expectVec(Vec3(99999, 99999, 99999), flipped._min);
}

TEST(AABB, MergeAndGrow) {
  AABB box(Vec3(-1, -2, -3), Vec3(1, 2, 3));
  AABB merged = box;
  // The empty box's min is large and its max is small, so merging it changes nothing for
  // coordinates within the sentinel range.
  merged.merge(AABB());
  expectVec(box._min, merged._min);
  expectVec(box._max, merged._max);
  AABB fromEmpty;
  fromEmpty.merge(box);
  expectVec(box._min, fromEmpty._min);
  expectVec(box._max, fromEmpty._max);

  AABB far;
  Vec3 point(200000, 0, 0);
  far.updateMinMax(&point, 1);
  // The smaller of 99999 and 200000 is the sentinel, so min does not reach the point.
  EXPECT_FLOAT_EQ(99999, far._min.x);  // the sentinel takes part
  EXPECT_FLOAT_EQ(200000, far._max.x);

  AABB same = box;
  // A count of zero or less leaves the box as it was.
  same.updateMinMax(&point, 0);
  same.updateMinMax(&point, -4);
  expectVec(box._max, same._max);
}

TEST(AABB, OverlapAndContainmentIncludeFaces) {
  AABB a(Vec3(0, 0, 0), Vec3(1, 1, 1));
  struct Row {
    AABB other;
    bool overlaps;
  };
  const Row rows[] = {
      {AABB(Vec3(1, 0, 0), Vec3(2, 1, 1)), true},         // shared face
      {AABB(Vec3(0.2f, 0.2f, 0.2f), Vec3(0.5f, 0.5f, 0.5f)), true},  // inside
      {AABB(Vec3(-1, -1, -1), Vec3(2, 2, 2)), true},      // around
      {AABB(Vec3(1.01f, 0, 0), Vec3(2, 1, 1)), false},
      {AABB(Vec3(0, 0, -2), Vec3(1, 1, -0.5f)), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.overlaps, a.intersects(row.other));
    // The test is run both ways round because overlap must not depend on which box asks.
    EXPECT_EQ(row.overlaps, row.other.intersects(a));
  }
  EXPECT_TRUE(a.containPoint(Vec3(1, 1, 0.5f)));
  EXPECT_TRUE(a.containPoint(Vec3(0, 0, 0)));
  EXPECT_FALSE(a.containPoint(Vec3(0.5f, 1.001f, 0.5f)));
  expectVec(Vec3(0.5f, 0.5f, 0.5f), a.getCenter());
}

TEST(AABB, CornersFollowTheFixedOrder) {
  AABB box(Vec3(1, 2, 3), Vec3(4, 5, 6));
  Vec3 c[8];
  box.getCorners(c);
  // The first four corners lie on the max z face and the last four on the min z face. Each face
  // starts at its top left as seen from outside and runs counter-clockwise. Callers that index
  // corners rely on this order.
  const Vec3 want[8] = {{1, 5, 6}, {1, 2, 6}, {4, 2, 6}, {4, 5, 6},
                        {4, 5, 3}, {4, 2, 3}, {1, 2, 3}, {1, 5, 3}};
  for (int i = 0; i < 8; ++i) expectVec(want[i], c[i]);
}

TEST(AABB, TransformBoundsTheMovedCorners) {
  AABB box(Vec3(0, 0, 0), Vec3(2, 1, 1));
  AABB same = box;
  same.transform(Mat4());
  expectVec(box._min, same._min);
  expectVec(box._max, same._max);

  // The matrix is stored by columns: elements 0 and 1 are where the x axis goes, 4 and 5 where the
  // y axis goes. Here x' = 10 - y and y' = x, so corner (2, 1, 1) moves to (9, 2, 1).
  Mat4 rotate;  // 90 degrees about z: x -> y, y -> -x
  rotate.m[0] = 0;
  rotate.m[1] = 1;
  rotate.m[4] = -1;
  rotate.m[5] = 0;
  rotate.m[12] = 10;  // and a move along x
  AABB turned = box;
  turned.transform(rotate);
  expectVec(Vec3(9, 0, 0), turned._min);
  expectVec(Vec3(10, 2, 1), turned._max);

  // The corners of an empty box are built from the sentinels, and bounding them puts -99999 in min
  // and 99999 in max. The result no longer counts as empty.
  AABB empty;
  empty.transform(Mat4());
  expectVec(Vec3(-99999, -99999, -99999), empty._min);
  expectVec(Vec3(99999, 99999, 99999), empty._max);
}

TEST(Bundle3D, CalculateAABBUsesTheFirstThreeFloatsOfIndexedVertices) {
  // Four vertices of 8 floats, prefilled with 100 so that reading a wrong float or an unindexed
  // vertex would widen the box. The stride is given in bytes, so vertex 2 starts at float 2 * 32 /
  // 4 = 16.
  std::vector<float> vertices(8 * 4, 100.0f);
  const float v0[3] = {1, -2, 3};
  const float v2[3] = {-1, 5, 0};
  std::memcpy(&vertices[0], v0, sizeof v0);
  std::memcpy(&vertices[16], v2, sizeof v2);
  AABB box = Bundle3D::calculateAABB(vertices, 32, {0, 2});
  expectVec(Vec3(-1, -2, 0), box._min);
  expectVec(Vec3(1, 5, 3), box._max);
  EXPECT_TRUE(Bundle3D::calculateAABB(vertices, 32, {}).isEmpty());
  // Indices past the list are skipped.
  AABB past = Bundle3D::calculateAABB(vertices, 32, {0, 4, 900});
  // Valid indices are 0 to 3, so 4 is the first one skipped and only vertex 0 shapes the box.
  expectVec(Vec3(1, -2, 3), past._min);
  expectVec(Vec3(1, -2, 3), past._max);
}

// ---- BundleReader ----

TEST(BundleReader, CountsOnlyWholeElements) {
  const char bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Row {
    // The return value counts elements, not bytes, and the position moves by whole elements only.
    // In the first row (10 - 4) / 4 gives 1, and the position goes from 4 to 8.
    int64_t start, size, count, want, end;
  };
  const Row rows[] = {
      {4, 4, 2, 1, 8},    // 6 bytes left: one whole element, the tail stays
      {8, 4, 1, 0, 8},    // 2 bytes left
      {0, 4, 0, 0, 0},    // nothing asked
      {0, 1, 10, 10, 10}, // exactly all
      {0, 4, 2, 2, 8},
      {10, 1, 1, 0, 10},  // at the end
      {0, 0, 5, 5, 0},    // no element size: all of none
      {10, 0, 5, 0, 10},  // ... except at the end
      {0, 3, -1, 0, 0},   // negative count
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start * 100 + row.size * 10 + row.count);
    BundleReader reader;
    reader.init(bytes, sizeof bytes);
    ASSERT_TRUE(reader.seek(row.start, 0));
    unsigned char out[16];
    // The fill value does not occur in the source bytes, so the first byte after the copied ones
    // reveals an overrun. At most 10 of the 16 bytes are written, which keeps that check in range.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(row.want, reader.read(out, row.size, row.count));
    EXPECT_EQ(row.end, reader.tell());
    int64_t copied = row.want * row.size;
    EXPECT_EQ(0, std::memcmp(out, bytes + row.start, static_cast<size_t>(copied)));
    EXPECT_EQ(0xEE, out[copied]);  // nothing past the whole elements
  }
}

TEST(BundleReader, StringsAndMatrices) {
  std::vector<char> bytes;
  // Appends a length in the machine's own byte order; readString expects these 4 bytes ahead of
  // the characters.
  auto u32 = [&bytes](uint32_t v) {
    const char* p = reinterpret_cast<const char*>(&v);
    bytes.insert(bytes.end(), p, p + 4);
  };
  u32(3);
  bytes.insert(bytes.end(), {'a', 'b', 'c'});
  u32(0);
  u32(10);
  bytes.insert(bytes.end(), {'x', 'y', 'z', 'w', 'v', 'u'});
  BundleReader reader;
  reader.init(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ("abc", reader.readString());
  EXPECT_EQ("", reader.readString());
  // The position is now 4 + 3 for "abc" plus 4 for the empty string's length.
  EXPECT_EQ(11, reader.tell());
  EXPECT_EQ("", reader.readString());  // 10 announced, 6 there: only the length is used
  // The failed read moves past the 4-byte length, 11 + 4 = 15, and leaves the 6 characters unread.
  EXPECT_EQ(15, reader.tell());

  std::vector<float> floats(16);
  for (int i = 0; i < 16; ++i) floats[i] = static_cast<float>(i);
  BundleReader matrices;
  matrices.init(reinterpret_cast<const char*>(floats.data()), 64);
  float m[16];
  EXPECT_TRUE(matrices.readMatrix(m));
  EXPECT_EQ(15.0f, m[15]);
  matrices.init(reinterpret_cast<const char*>(floats.data()), 62);  // a float short
  EXPECT_FALSE(matrices.readMatrix(m));
}

TEST(BundleReader, SeekOrigins) {
  const char bytes[8] = {};
  BundleReader reader;
  reader.init(bytes, 8);
  // Origin 0 counts from the start, 1 from the current position and 2 from the end: 3, then 3 + 2
  // = 5, then 8 - 1 = 7. An unknown origin or a negative target fails and leaves the position
  // alone.
  EXPECT_TRUE(reader.seek(3, 0));
  EXPECT_TRUE(reader.seek(2, 1));
  EXPECT_EQ(5, reader.tell());
  EXPECT_TRUE(reader.seek(-1, 2));
  EXPECT_EQ(7, reader.tell());
  EXPECT_FALSE(reader.seek(0, 3));
  EXPECT_EQ(7, reader.tell());
  EXPECT_FALSE(reader.seek(-8, 1));  // before the buffer
  EXPECT_FALSE(reader.seek(-1, 0));
  EXPECT_EQ(7, reader.tell());
  // Seeking beyond the end succeeds; the read that follows simply finds nothing.
  EXPECT_TRUE(reader.seek(100, 0));
  char out;
  EXPECT_EQ(0, reader.read(&out, 1, 1));
}

TEST(BundleReader, UninitialisedReadsNothing) {
  BundleReader reader;
  char out[4];
  float m[16];
  EXPECT_EQ(0, reader.read(out, 1, 4));
  EXPECT_EQ("", reader.readString());
  EXPECT_FALSE(reader.readMatrix(m));
  // Without a buffer even a seek to the start fails.
  EXPECT_FALSE(reader.seek(0, 0));
}

}  // namespace
}  // namespace ge
