/*
 * Exercises how a bone blends animation sources into a local matrix and composes it with its
 * parent's into a world matrix. Values are queued as one state per tag, and an update of a dirty
 * bone turns them into the local matrix and empties the queue. Queueing alone does not mark a bone
 * dirty, so a bone already read needs its flag set before new values show. The single-bone cases
 * work through the blend arithmetic, and the fixture checks that updates, flags and clearing
 * travel down a small tree.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/math/BonePose.h"

namespace {

const float kPi = 3.14159265f;
int kTagA, kTagB, kTagC;  // addresses name the animation sources

ge::Quaternion aboutZ(float angle) { return ge::Quaternion(ge::Vec3(0, 0, 1), angle); }

// The result goes through a separate destination, so the input point stays untouched.
ge::Vec3 apply(const ge::Mat4& m, const ge::Vec3& p) {
  ge::Vec3 r;
  m.transformPoint(p, &r);
  return r;
}

void expectVecNear(const ge::Vec3& e, const ge::Vec3& a, float tol = 1e-5f) {
  EXPECT_NEAR(e.x, a.x, tol);
  EXPECT_NEAR(e.y, a.y, tol);
  EXPECT_NEAR(e.z, a.z, tol);
}

TEST(BonePose, OneStatePerTag) {
  ge::BonePose bone;
  const float t1[3] = {1, 2, 3}, t2[3] = {4, 5, 6}, s[3] = {2, 2, 2};
  bone.setAnimationValue(t1, nullptr, nullptr, &kTagA, 0.5f);
  // The same tag again overwrites the first state instead of adding one: translation and weight
  // are replaced, and the scale is filled in for the first time.
  bone.setAnimationValue(t2, nullptr, s, &kTagA, 0.7f);
  ASSERT_EQ(1u, bone.getBlendStates().size());
  const ge::BoneBlendState& st = bone.getBlendStates()[0];
  EXPECT_EQ(ge::Vec3(4, 5, 6), st.localTranslate);
  EXPECT_EQ(ge::Vec3(2, 2, 2), st.localScale);
  EXPECT_TRUE(st.localRot.equalsIdentity());  // never given: the default
  EXPECT_EQ(0.7f, st.weight);

  // With three null pointers a new tag still gets a state, holding the default values.
  bone.setAnimationValue(nullptr, nullptr, nullptr, &kTagB, 1.0f);
  ASSERT_EQ(2u, bone.getBlendStates().size());
  EXPECT_EQ(&kTagB, bone.getBlendStates()[1].tag);
  EXPECT_EQ(ge::Vec3(1, 1, 1), bone.getBlendStates()[1].localScale);
}

TEST(BonePose, SingleStatePassesThroughWhateverItsWeight) {
  ge::BonePose bone;
  const float t[3] = {1, 0, 0}, s[3] = {2, 1, 1};
  const ge::Quaternion q = aboutZ(kPi / 2);
  // The address of x passes the rotation as a float array, which relies on the quaternion's four
  // floats lying side by side.
  bone.setAnimationValue(t, &q.x, s, &kTagA, 0.3f);
  // Local = translation x rotation x scale: (1, 0, 0) scales to (2, 0, 0),
  // turns to (0, 2, 0), moves to (1, 2, 0).
  expectVecNear(ge::Vec3(1, 2, 0), apply(bone.getWorldMat(), ge::Vec3(1, 0, 0)));
  // Reading the world matrix of a dirty bone runs the update, and that consumes the queued states.
  EXPECT_TRUE(bone.getBlendStates().empty());
}

TEST(BonePose, WeightedMeanOfTranslationAndScale) {
  ge::BonePose bone;
  const float t1[3] = {0, 0, 0}, t2[3] = {4, 8, 0}, s1[3] = {1, 1, 1}, s2[3] = {5, 1, 1};
  bone.setAnimationValue(t1, nullptr, s1, &kTagA, 1.0f);
  bone.setAnimationValue(t2, nullptr, s2, &kTagB, 3.0f);
  const ge::Mat4& w = bone.getWorldMat();
  // Weights 1 and 3 give (0 x 1 + 4 x 3) / 4 = 3 for x and (0 x 1 + 8 x 3) / 4 = 6 for y.
  expectVecNear(ge::Vec3(3, 6, 0), ge::Vec3(w.m[12], w.m[13], w.m[14]));
  EXPECT_NEAR(4.0f, w.m[0], 1e-5f);  // (1 x 1 + 5 x 3) / 4
  EXPECT_NEAR(1.0f, w.m[5], 1e-5f);
}

// The sign test compares the running sum with the first state's rotation, so q and -q
// cancel: the bone gets no rotation.
TEST(BonePose, OppositeSignsOfOneRotationCancel) {
  ge::BonePose bone;
  const ge::Quaternion q = aboutZ(kPi / 2), minusQ(-q.x, -q.y, -q.z, -q.w);
  bone.setAnimationValue(nullptr, &q.x, nullptr, &kTagA, 1.0f);
  // Both quaternions mean the same quarter turn, but with equal weights they add up to 0. Flipping
  // the second to match the first would instead send (1, 0, 0) to (0, 1, 0).
  bone.setAnimationValue(nullptr, &minusQ.x, nullptr, &kTagB, 1.0f);
  expectVecNear(ge::Vec3(1, 0, 0), apply(bone.getWorldMat(), ge::Vec3(1, 0, 0)));
}

TEST(BonePose, RotationsAddUpInTheHemisphereOfTheFirstState) {
  // 170 and 190 degrees about z, with a small identity source first: the sum stays on
  // the identity's side and ends near 180 degrees.
  ge::BonePose bone;
  const ge::Quaternion id, q170 = aboutZ(170 * kPi / 180), q190 = aboutZ(190 * kPi / 180);
  // Half of 190 degrees is 95, whose cosine is negative, so q190 taken alone lies on the far side
  // from the identity. The case depends on that.
  ASSERT_LT(q190.w, 0.0f);
  bone.setAnimationValue(nullptr, &id.x, nullptr, &kTagA, 0.02f);
  bone.setAnimationValue(nullptr, &q170.x, nullptr, &kTagB, 1.0f);
  // Before this state the sum has a positive w, so q190 is added unflipped: w becomes 0.02 + 0.087
  // - 0.087 = 0.02 and z about 1.99, a turn near 179 degrees. Judging q190 by itself would flip
  // it, cancel z and leave almost no turn.
  bone.setAnimationValue(nullptr, &q190.x, nullptr, &kTagC, 1.0f);
  const ge::Vec3 p = apply(bone.getWorldMat(), ge::Vec3(1, 0, 0));
  EXPECT_LT(p.x, -0.99f) << p.x << "," << p.y;  // about 180 degrees
}

// Each weight is divided by the total: 5 / 6 in float is one bit below 5 x (1 / 6).
TEST(BonePose, WeightsAreDividedByTheTotal) {
  ge::BonePose bone;
  const float t1[3] = {1, 0, 0}, t2[3] = {0, 0, 0};
  bone.setAnimationValue(t1, nullptr, nullptr, &kTagA, 5.0f);
  bone.setAnimationValue(t2, nullptr, nullptr, &kTagB, 1.0f);
  const float w = 5.0f / 6.0f;
  // Makes sure the two ways of computing the weight really differ here; otherwise the exact
  // comparison below would prove nothing.
  ASSERT_NE(w, 5.0f * (1.0f / 6.0f));
  // The first state's x is 1 and the second's is 0, so this element is the first normalised weight
  // itself.
  EXPECT_EQ(w, bone.getWorldMat().m[12]);
}

// Weights that sum to 0 give translation, scale and rotation 0: the bone collapses to
// its origin.
TEST(BonePose, ZeroTotalWeightScalesTheBoneToNothing) {
  ge::BonePose bone;
  ge::Mat4 rest;
  ge::Mat4::createTranslation(5, 0, 0, &rest);
  // The rest pose is moved off the origin so that falling back to it would show up as x = 5.
  bone.setOriPose(rest);
  bone.resetPose();
  const float t[3] = {1, 1, 1};
  bone.setAnimationValue(t, nullptr, nullptr, &kTagA, 1.0f);
  bone.setAnimationValue(t, nullptr, nullptr, &kTagB, -1.0f);
  const ge::Mat4& w = bone.getWorldMat();
  // Two different points both landing on 0 show that the linear part is 0 as well as the
  // translation.
  for (const ge::Vec3& p : {ge::Vec3(1, 2, 3), ge::Vec3(-4, 0, 9)})
    expectVecNear(ge::Vec3(0, 0, 0), apply(w, p));
  EXPECT_TRUE(bone.getBlendStates().empty());
}

TEST(BonePose, CleanWorldIgnoresPendingStatesUntilDirty) {
  ge::BonePose bone;
  EXPECT_TRUE(bone.isWorldMatDirty());
  // This first read clears the initial dirty flag. Without it, the read after setAnimationValue
  // would pick up the new translation at once.
  EXPECT_TRUE(bone.getWorldMat().equalsIdentity());
  const float t[3] = {0, 7, 0};
  bone.setAnimationValue(t, nullptr, nullptr, &kTagA, 1.0f);
  EXPECT_TRUE(bone.getWorldMat().equalsIdentity());
  EXPECT_EQ(1u, bone.getBlendStates().size());
  bone.setWorldMatDirty(true);
  EXPECT_EQ(7.0f, bone.getWorldMat().m[13]);
  // No states: the local matrix stays through further updates.
  bone.setWorldMatDirty(true);
  EXPECT_EQ(7.0f, bone.getWorldMat().m[13]);
}

class BoneTree : public ::testing::Test {
 protected:
  void SetUp() override {
    link(&root, &child);
    link(&child, &grandChild);
    link(&root, &sibling);
    // Root, child and the two leaves move along x, y and z respectively, so each component of a
    // world position tells which level it came from.
    ge::Mat4 m;
    ge::Mat4::createTranslation(1, 0, 0, &m);
    root.setOriPose(m);
    ge::Mat4::createTranslation(0, 2, 0, &m);
    child.setOriPose(m);
    ge::Mat4::createTranslation(0, 0, 3, &m);
    grandChild.setOriPose(m);
    sibling.setOriPose(m);
    root.resetPose();
  }
  // The two directions of a link are set by separate calls and have to be kept in step. The
  // pointers refer to the fixture's own members, which outlive the test body.
  static void link(ge::BonePose* parent, ge::BonePose* c) {
    parent->addChildPose(c);
    c->setParentPose(parent);
  }
  ge::BonePose root, child, grandChild, sibling;
};

TEST_F(BoneTree, UpdateComposesParentsBeforeChildren) {
  root.setWorldMatDirty(true);
  root.updateWorldMat();
  // The flags are checked before any getWorldMat call, since reading a dirty bone updates it and
  // would hide a bone the root's update had missed.
  for (ge::BonePose* b : {&root, &child, &grandChild, &sibling}) EXPECT_FALSE(b->isWorldMatDirty());
  const ge::Mat4& w = grandChild.getWorldMat();
  expectVecNear(ge::Vec3(1, 2, 3), ge::Vec3(w.m[12], w.m[13], w.m[14]));
  // The sibling hangs directly from the root, so the child's y = 2 must not appear in it.
  const ge::Mat4& s = sibling.getWorldMat();
  expectVecNear(ge::Vec3(1, 0, 3), ge::Vec3(s.m[12], s.m[13], s.m[14]));
}

TEST_F(BoneTree, DirtyFlagReachesTheWholeTree) {
  // New bones start dirty, so they are updated first; otherwise the flags below could be true
  // without the root having passed anything down.
  root.updateWorldMat();
  root.setWorldMatDirty(true);
  for (ge::BonePose* b : {&root, &child, &grandChild, &sibling}) EXPECT_TRUE(b->isWorldMatDirty());
  // A moved root reaches the grandchild at the next update.
  const float t[3] = {10, 0, 0};
  root.setAnimationValue(t, nullptr, nullptr, &kTagA, 1.0f);
  root.updateWorldMat();
  // The animated translation replaces the root's rest offset of 1 rather than adding to it, giving
  // 10 and not 11.
  EXPECT_NEAR(10.0f, grandChild.getWorldMat().m[12], 1e-6f);
}

TEST_F(BoneTree, ClearAndLinks) {
  const float t[3] = {1, 1, 1};
  root.setAnimationValue(t, nullptr, nullptr, &kTagA, 1.0f);
  grandChild.setAnimationValue(t, nullptr, nullptr, &kTagA, 1.0f);
  // No update runs between queueing and clearing, because an update would empty the states too.
  root.clearBoneBlendState();
  EXPECT_TRUE(root.getBlendStates().empty());
  EXPECT_TRUE(grandChild.getBlendStates().empty());

  root.addChildPose(&child);  // already a child: nothing changes
  EXPECT_EQ(2, root.getChildPoseCount());
  root.removeChildPose(&grandChild);  // not a child of root: nothing
  EXPECT_EQ(2, root.getChildPoseCount());
  root.removeChildPose(&child);
  EXPECT_EQ(1, root.getChildPoseCount());
  // Removal closes the gap, so the sibling moves from index 1 to index 0.
  EXPECT_EQ(&sibling, root.getChildPose(0));
}

}  // namespace
