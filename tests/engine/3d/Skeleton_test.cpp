#include <gtest/gtest.h>

#include <cmath>

#include "engine/3d/Bone3D.h"
#include "engine/3d/Bundle3DData.h"
#include "engine/3d/MeshSkin.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"

namespace {

using ge::Bone3D;
using ge::Mat4;
using ge::MeshSkin;
using ge::Skeleton3D;

Mat4 translation(float x, float y, float z) {
  Mat4 m;
  Mat4::createTranslation(x, y, z, &m);
  return m;
}

void expectMat(const Mat4& expected, const Mat4& actual) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(expected.m[i], actual.m[i], 1e-5f) << "element " << i;
}

class SkeletonTest : public ::testing::Test {
 protected:
  // root "arm" at (1, 0, 0) with child "hand" at (0, 2, 0), whose child is again
  // named "arm" at (0, 0, 3); a second root "tail".
  void SetUp() override {
    auto* arm = new ge::NodeData();
    arm->id = "arm";
    arm->transform = translation(1, 0, 0);
    auto* hand = new ge::NodeData();
    hand->id = "hand";
    hand->transform = translation(0, 2, 0);
    auto* deep = new ge::NodeData();
    deep->id = "arm";
    deep->transform = translation(0, 0, 3);
    hand->children.push_back(deep);
    arm->children.push_back(hand);
    auto* tail = new ge::NodeData();
    tail->id = "tail";
    nodes_.skeleton = {arm, tail};
    skeleton_ = Skeleton3D::create(nodes_.skeleton);
    skeleton_->retain();
  }
  void TearDown() override {
    if (skeleton_ != nullptr) skeleton_->release();
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }

  ge::NodeDatas nodes_;
  Skeleton3D* skeleton_ = nullptr;
};

TEST_F(SkeletonTest, BuildsPostOrderWithParentsAndRestPose) {
  ASSERT_EQ(4, skeleton_->getBoneCount());
  ASSERT_EQ(2, skeleton_->getRootCount());
  Bone3D* root = skeleton_->getRootBone(0);
  EXPECT_EQ("arm", root->getName());
  // Post-order: deep arm, hand, arm, tail.
  EXPECT_EQ(root, skeleton_->getBoneByIndex(2));
  EXPECT_EQ("hand", skeleton_->getBoneByIndex(1)->getName());
  EXPECT_EQ(nullptr, skeleton_->getBoneByIndex(4));
  // The deeper of two equal names comes first.
  Bone3D* deep = skeleton_->getBoneByName("arm");
  EXPECT_EQ(skeleton_->getBoneByIndex(0), deep);
  EXPECT_EQ(skeleton_->getBoneByName("hand"), deep->getParentBone());
  EXPECT_EQ(root, deep->getParentBone()->getParentBone());
  EXPECT_EQ(nullptr, root->getParentBone());
  EXPECT_EQ(-1, skeleton_->getBoneIndex(Bone3D::create("arm")));

  skeleton_->updateBoneMatrix();
  expectMat(translation(1, 2, 3), deep->getWorldMat());
  // No blend states: the rest pose stays through more updates.
  skeleton_->updateBoneMatrix();
  expectMat(translation(1, 2, 0), skeleton_->getBoneByName("hand")->getWorldMat());
}

TEST_F(SkeletonTest, BlendsSourcesByNormalisedWeight) {
  Bone3D* hand = skeleton_->getBoneByName("hand");
  int a = 0, b = 0;
  const float t1[3] = {4, 0, 0}, t2[3] = {0, 8, 0};
  const float s1[3] = {1, 1, 1}, s2[3] = {3, 3, 3};
  // Rotations about z by 0 and 90 degrees.
  const float r1[4] = {0, 0, 0, 1};
  const float r2[4] = {0, 0, std::sin(0.25f * float(M_PI)), std::cos(0.25f * float(M_PI))};
  hand->setAnimationValue(t1, r1, s1, &a, 1.0f);
  hand->setAnimationValue(t2, r2, s2, &b, 5.0f);
  hand->setAnimationValue(nullptr, nullptr, nullptr, &b, 3.0f);  // same source: weight replaced
  ASSERT_EQ(2u, hand->getPose().getBlendStates().size());
  skeleton_->updateBoneMatrix();

  // T = (1, 6, 0), S = 2.5, Q = normalise(0.25 q1 + 0.75 q2).
  ge::Quaternion q(0.0f, 0.0f, 0.75f * r2[2], 0.25f + 0.75f * r2[3]);
  q.normalize();
  Mat4 expected = translation(1, 6, 0);
  expected.rotate(q);
  expected.scale(2.5f);
  expectMat(expected, hand->getLocalMat());
  EXPECT_TRUE(hand->getPose().getBlendStates().empty());
  // The next update without states keeps the blended pose.
  skeleton_->updateBoneMatrix();
  expectMat(expected, hand->getLocalMat());
}

TEST_F(SkeletonTest, OneSourceIsTakenWholeAndZeroWeightsCollapseTheBone) {
  Bone3D* tail = skeleton_->getBoneByName("tail");
  int a = 0, b = 0;
  const float t[3] = {5, 6, 7};
  tail->setAnimationValue(t, nullptr, nullptr, &a, 0.3f);
  skeleton_->updateBoneMatrix();
  expectMat(translation(5, 6, 7), tail->getWorldMat());

  tail->setAnimationValue(t, nullptr, nullptr, &a, 0.0f);
  tail->setAnimationValue(t, nullptr, nullptr, &b, 0.0f);
  skeleton_->updateBoneMatrix();
  // Weights summing to zero leave translation, scale and rotation 0: the root bone
  // collapses to the origin; the states are consumed.
  Mat4 collapsed;
  for (float& v : collapsed.m) v = 0;
  collapsed.m[15] = 1;
  expectMat(collapsed, tail->getWorldMat());
  EXPECT_TRUE(tail->getPose().getBlendStates().empty());
}

TEST_F(SkeletonTest, ChildRemovalKeepsReferencesAndLinksSound) {
  Bone3D* root = skeleton_->getRootBone(0);
  Bone3D* hand = root->getChildBoneByIndex(0);
  const unsigned refs = hand->getReferenceCount();
  root->addChildBone(hand);  // already a child
  EXPECT_EQ(1, root->getChildBoneCount());
  EXPECT_EQ(refs, hand->getReferenceCount());
  root->removeChildBone(hand);
  EXPECT_EQ(0, root->getChildBoneCount());
  EXPECT_EQ(refs - 1, hand->getReferenceCount());
  root->removeChildBone(hand);  // absent: nothing
  // The parent link is weak and stays: the removed hand still hangs below the root.
  EXPECT_EQ(root, hand->getParentBone());
  hand->setWorldMatDirty(true);
  expectMat(translation(1, 2, 0), hand->getWorldMat());

  // Once the root is gone the hand, still held, no longer points at it.
  hand->retain();
  skeleton_->release();
  skeleton_ = nullptr;
  ge::PoolManager::getInstance()->getMainPool()->clear();
  EXPECT_EQ(nullptr, hand->getParentBone());
  hand->setWorldMatDirty(true);
  expectMat(translation(0, 2, 0), hand->getWorldMat());
  hand->release();
}

TEST_F(SkeletonTest, PaletteRowsAreTheFirstThreeRowsOfWorldTimesInverseBind) {
  Bone3D* hand = skeleton_->getBoneByName("hand");
  Bone3D* root = skeleton_->getRootBone(0);
  Mat4 rotZ;
  Mat4::createRotationZ(float(M_PI) / 2, &rotZ);
  MeshSkin* skin = MeshSkin::create(skeleton_, {"hand", "tail"}, {translation(0, -2, 0), rotZ});
  ASSERT_NE(nullptr, skin);
  EXPECT_EQ(6, skin->getMatrixPaletteSize());
  EXPECT_EQ(root, skin->getRootBone());  // not itself a skin bone
  expectMat(Mat4(), skin->getInvBindPose(root));
  skeleton_->updateBoneMatrix();
  const ge::Vec4* p = skin->getMatrixPalette();
  // hand: world (1, 2, 0) x inverse bind (0, -2, 0) = translation (1, 0, 0).
  const float expected[6][4] = {{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0},
                                // tail: identity world x rotation of 90 degrees about z.
                                {0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
  for (int r = 0; r < 6; ++r) {
    EXPECT_NEAR(expected[r][0], p[r].x, 1e-6f) << r;
    EXPECT_NEAR(expected[r][1], p[r].y, 1e-6f) << r;
    EXPECT_NEAR(expected[r][2], p[r].z, 1e-6f) << r;
    EXPECT_NEAR(expected[r][3], p[r].w, 1e-6f) << r;
  }
  // The same rows as a bone's own joint matrix.
  hand->setInverseBindPose(translation(0, -2, 0));
  ge::Vec4 rows[3];
  hand->updateJointMatrix(rows);
  EXPECT_FLOAT_EQ(1, rows[0].w);

  skin->removeAllBones();
  EXPECT_EQ(0, skin->getMatrixPaletteSize());
  skin->addSkinBone(root);
  skin->addSkinBone(hand);
  p = skin->getMatrixPalette();
  EXPECT_FLOAT_EQ(1, p[0].w);  // root at (1, 0, 0), identity inverse bind
  EXPECT_FLOAT_EQ(2, p[4].w);  // hand at (1, 2, 0)
}

TEST_F(SkeletonTest, SkinRefusesUnknownBonesMismatchedPosesAndTooManyBones) {
  EXPECT_EQ(nullptr, MeshSkin::create(skeleton_, {"hand", "nose"}, {Mat4(), Mat4()}));
  EXPECT_EQ(nullptr, MeshSkin::create(skeleton_, {"hand"}, {}));
  std::vector<std::string> many(MeshSkin::kMaxBones + 1, "hand");
  EXPECT_EQ(nullptr, MeshSkin::create(skeleton_, many, std::vector<Mat4>(many.size())));
  many.pop_back();
  EXPECT_NE(nullptr, MeshSkin::create(skeleton_, many, std::vector<Mat4>(many.size())));
  MeshSkin* empty = MeshSkin::create(skeleton_, {}, {});
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0, empty->getMatrixPaletteSize());
  EXPECT_NE(nullptr, empty->getMatrixPalette());  // storage of no rows
  EXPECT_EQ(nullptr, empty->getRootBone());
}

}  // namespace
