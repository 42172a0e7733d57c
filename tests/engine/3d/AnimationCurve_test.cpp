/*
 * Checks keyframe curves, the animations built from them, and the animation cache. Curves are made
 * from local key arrays and evaluated at chosen times. Animations come either from an
 * Animation3DData filled in by hand or from a model file copied to a temporary directory, and
 * bones are then looked up by name. The cache, FileUtils and the autorelease pool are shared by
 * the whole process, so a test that touches one of them has to put it back before the next test
 * runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/3d/Animation3D.h"
#include "engine/3d/Bundle3DData.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/FileUtils.h"
#include "tests/engine/3d/ModelFiles.h"
#include "tests/support/TempDir.h"

namespace {

using ge::AnimationCurve;
using ge::EvaluateType;

constexpr EvaluateType kAllTypes[] = {EvaluateType::LINEAR, EvaluateType::NEAREST,
                                      EvaluateType::QUAT_SLERP, EvaluateType::USER_FUNCTION,
                                      static_cast<EvaluateType>(7)};

class CurveTest : public ::testing::Test {
 protected:
  // The tests do not release the curves that create() hands them; clearing the main pool after
  // each test is the only cleanup done for them.
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }
};

// Key times 0, 1, 2 with values 0, 10, 20 in every component.
AnimationCurve<3>* rampCurve() {
  // Both arrays die on return while the curve is evaluated later, so callers depend on the curve
  // not pointing into them.
  const float times[] = {0, 1, 2};
  const float values[] = {0, 0, 0, 10, 10, 10, 20, 20, 20};
  return AnimationCurve<3>::create(times, values, 3);
}

TEST_F(CurveTest, EvaluatesRampByType) {
  struct Case {
    float time;
    EvaluateType type;
    float expected;
  };
  // LINEAR at 0.25 gives 0 + 0.25 * 10 = 2.5. NEAREST at exactly 0.5 stays on the earlier key and
  // moves to the later one just above it. Time 1.0 must give 10 whether it is taken as the end of
  // 0..1 or the start of 1..2.
  const Case cases[] = {
      {0.5f, EvaluateType::LINEAR, 5},    {0.25f, EvaluateType::LINEAR, 2.5f},
      {1.5f, EvaluateType::LINEAR, 15},   {0.5f, EvaluateType::NEAREST, 0},
      {0.51f, EvaluateType::NEAREST, 10}, {0.6f, EvaluateType::NEAREST, 10},
      {1.0f, EvaluateType::LINEAR, 10},   {1.0f, EvaluateType::NEAREST, 10},
  };
  AnimationCurve<3>* curve = rampCurve();
  for (const Case& c : cases) {
    // No expected value is -1, so a component that evaluate leaves unwritten fails the check.
    float dst[3] = {-1, -1, -1};
    curve->evaluate(c.time, dst, c.type);
    for (float v : dst) EXPECT_FLOAT_EQ(c.expected, v) << "time " << c.time;
  }
  // Outside the keys every type copies the end key, even unknown ones.
  for (EvaluateType type : kAllTypes) {
    float dst[3] = {-1, -1, -1};
    curve->evaluate(-1, dst, type);
    EXPECT_FLOAT_EQ(0, dst[0]);
    curve->evaluate(3, dst, type);
    EXPECT_FLOAT_EQ(20, dst[2]);
  }
}

TEST_F(CurveTest, SingleKeyAndUserFunction) {
  // With one key there is no interval to blend over, so time 7 must give that key's value for
  // every type.
  const float time = 0.5f, value[] = {1, 2, 3};
  AnimationCurve<3>* single = AnimationCurve<3>::create(&time, value, 1);
  for (EvaluateType type : kAllTypes) {
    float dst[3] = {};
    single->evaluate(7, dst, type);
    EXPECT_FLOAT_EQ(3, dst[2]);
  }
  EXPECT_EQ(nullptr, AnimationCurve<3>::create(&time, value, 0));

  AnimationCurve<3>* curve = rampCurve();
  float dst[3] = {-1, -1, -1};
  curve->evaluate(0.5f, dst, EvaluateType::USER_FUNCTION);  // no function: untouched
  EXPECT_FLOAT_EQ(-1, dst[0]);
  // The function writes only out[0], which is why the other components are not looked at
  // afterwards.
  curve->setEvaluateFun([](float t, float* out) { out[0] = t * 100; });
  curve->evaluate(0.5f, dst, EvaluateType::USER_FUNCTION);
  EXPECT_FLOAT_EQ(50, dst[0]);  // the unchanged time, not the interval fraction
}

TEST_F(CurveTest, SlerpHalfwayToQuarterTurnIsEighthTurn) {
  const float times[] = {0, 1};
  const float s = std::sin(float(M_PI) / 4), c = std::cos(float(M_PI) / 4);
  // Components run x, y, z, w: the identity, then a quarter turn about z, which stores the sine
  // and cosine of half its angle. Halfway is a 45 degree turn, hence pi / 8 below. A plain blend
  // without normalising would give z = 0.354 instead of 0.383.
  const float values[] = {0, 0, 0, 1, 0, 0, s, c};
  AnimationCurve<4>* curve = AnimationCurve<4>::create(times, values, 2);
  float q[4];
  curve->evaluate(0.5f, q, EvaluateType::QUAT_SLERP);
  EXPECT_NEAR(0, q[0], 1e-6f);
  EXPECT_NEAR(std::sin(float(M_PI) / 8), q[2], 1e-5f);
  EXPECT_NEAR(std::cos(float(M_PI) / 8), q[3], 1e-5f);
}

TEST_F(CurveTest, DetermineIndexFindsEveryIntervalAndRejectsOutside) {
  const float times[] = {0, 1, 2, 3, 4, 5, 6};
  // Seven keys of three floats; they stay zero because only the times matter to the search.
  float values[21] = {};
  AnimationCurve<3>* curve = AnimationCurve<3>::create(times, values, 7);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(i, curve->determineIndex(i + 0.5f));
  // At a key time the bisection over all seven keys lands on either neighbour, as its
  // steps go: 0..6 -> mid 3 holds 3 and 4; 0..2 -> mid 1 holds 1 and 2; 4..6 -> mid 5 holds 5, 6.
  const int atKey[] = {0, 1, 1, 3, 3, 5, 5};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(atKey[k], curve->determineIndex(float(k))) << "key " << k;
  EXPECT_EQ(-1, curve->determineIndex(-0.5f));
  EXPECT_EQ(-1, curve->determineIndex(6.5f));
  // A lone key spans no interval, so even its own time yields -1.
  const float one = 0;
  EXPECT_EQ(-1, AnimationCurve<3>::create(&one, values, 1)->determineIndex(0));
}

TEST_F(CurveTest, AnimationKeysAreKeptAsTheFileGivesThem) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ge::Animation3DData data;
  data.totalTime = 2;
  // A step: two keys at time 1; the second one starts the next interval.
  data.translationKeys["hand"] = {{0, {0, 0, 0}}, {1, {10, 0, 0}}, {1, {20, 0, 0}},
                                  {2, {40, 0, 0}}};
  data.rotationKeys["hand"] = {{0, ge::Quaternion()}};
  data.scaleKeys["tail"] = {};
  // A key time no interval is found for: nothing is written, nothing read past the keys.
  data.translationKeys["nan"] = {{0, {0, 0, 0}}, {nan, {5, 0, 0}}, {2, {9, 0, 0}}};

  // The derived class supplies a constructor the test can call, so init can be fed data without
  // any file. The object is made with new, so the test owns a reference and releases it at the
  // end.
  struct Probe : ge::Animation3D {
    Probe() = default;
  };
  auto* animation = new Probe();
  ASSERT_TRUE(animation->init(data));
  EXPECT_FLOAT_EQ(2, animation->getDuration());
  const ge::Animation3D::Curve* hand = animation->getBoneCurveByName("hand");
  ASSERT_NE(nullptr, hand);
  ASSERT_NE(nullptr, hand->translateCurve);
  ASSERT_EQ(4, hand->translateCurve->getCount());
  // At 1.5 the interval runs from the second key at time 1 to the last key: halfway from 20 to 40
  // is 30. Had the first key at time 1 been used, the result would be 25. At exactly 1.0 the first
  // of the two keys wins, giving 10.
  const struct {
    float time;
    EvaluateType type;
    float x;
  } cases[] = {
      {0.5f, EvaluateType::LINEAR, 5},   {1.5f, EvaluateType::LINEAR, 30},
      {1.0f, EvaluateType::LINEAR, 10},  {1.0f, EvaluateType::NEAREST, 10},
      {1.75f, EvaluateType::NEAREST, 40}, {1.25f, EvaluateType::NEAREST, 20},
  };
  for (const auto& c : cases) {
    float dst[3] = {-1, -1, -1};
    hand->translateCurve->evaluate(c.time, dst, c.type);
    EXPECT_FLOAT_EQ(c.x, dst[0]) << "time " << c.time;
  }
  EXPECT_NE(nullptr, hand->rotCurve);
  EXPECT_EQ(nullptr, hand->scaleCurve);
  // Bones named only by empty key lists get a record without curves.
  ASSERT_NE(nullptr, animation->getBoneCurveByName("tail"));
  EXPECT_EQ(nullptr, animation->getBoneCurveByName("tail")->scaleCurve);
  EXPECT_EQ(nullptr, animation->getBoneCurveByName("foot"));
  const ge::AnimationCurve<3>* odd = animation->getBoneCurveByName("nan")->translateCurve;
  ASSERT_NE(nullptr, odd);
  EXPECT_EQ(3, odd->getCount());
  float dst[3] = {-1, -1, -1};
  // Time 1 lies between the end keys 0 and 2, so no end key is copied, and every comparison with
  // the NaN key is false, so no interval matches.
  odd->evaluate(1, dst, EvaluateType::LINEAR);
  EXPECT_FLOAT_EQ(-1, dst[0]);
  animation->release();
}

TEST_F(CurveTest, CacheKeepsWhatOthersRetain) {
  struct Probe : ge::Animation3D {
    Probe() = default;
  };
  ge::Animation3DCache* cache = ge::Animation3DCache::getInstance();
  auto* kept = new Probe();
  auto* dropped = new Probe();
  cache->addAnimation("a#", kept);
  cache->addAnimation("b#", dropped);
  cache->addAnimation("b#", kept);  // present: nothing
  EXPECT_EQ(dropped, cache->getAnimation("b#"));
  // Gives up the test's own reference, leaving the cache as the only holder of this one, while
  // kept still has the test's reference as well.
  dropped->release();
  cache->removeUnusedAnimation();
  EXPECT_EQ(kept, cache->getAnimation("a#"));
  EXPECT_EQ(nullptr, cache->getAnimation("b#"));
  ge::Animation3DCache::destroyInstance();
  // The cache's reference went with the cache, so just the one from new remains.
  EXPECT_EQ(1u, kept->getReferenceCount());
  kept->release();
  // Asking for the instance again makes a new, empty cache, which needs its own destroyInstance.
  EXPECT_EQ(nullptr, ge::Animation3DCache::getInstance()->getAnimation("a#"));
  ge::Animation3DCache::destroyInstance();
}

TEST_F(CurveTest, AFilesAnimationIsReadOncePerFullPathAndName) {
  // Starts from a new FileUtils, because a search path is added below; it is destroyed again at
  // the end so that path does not reach later tests.
  ge::FileUtils::destroyInstance();
  ge::FileUtils* files = ge::FileUtils::getInstance();
  zxtest::TempDir dir;
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(ge::test::modelDir() + "/model_0.6.g3t", &bytes));
  const std::string path = dir.file("walker.g3t");
  ASSERT_TRUE(zxtest::writeFile(path, bytes));
  ge::Animation3D* walk = ge::Animation3D::create(path, "walk");
  ASSERT_NE(nullptr, walk);
  ASSERT_NE(nullptr, walk->getBoneCurveByName("b0"));
  // The cache key is the full path, then '#', then the animation name.
  EXPECT_EQ(walk, ge::Animation3DCache::getInstance()->getAnimation(path + "#walk"));
  // Another spelling of the same full path.
  files->addSearchPath(dir.path());
  EXPECT_EQ(walk, ge::Animation3D::create("walker.g3t", "walk"));
  // Gone from the disk, the cached one still answers; another name is read, and fails.
  ASSERT_EQ(0, std::remove(path.c_str()));
  EXPECT_EQ(walk, ge::Animation3D::create(path, "walk"));
  EXPECT_EQ(nullptr, ge::Animation3D::create(path, "idle"));
  ge::Animation3DCache::destroyInstance();
  ge::FileUtils::destroyInstance();
}

TEST_F(CurveTest, MissingFileOrAnimationGivesNullAndCachesNothing) {
  EXPECT_EQ(nullptr, ge::Animation3D::create("/nonexistent/arm.g3b"));
  // With no animation name given, the key ends in a bare '#'.
  EXPECT_EQ(nullptr, ge::Animation3DCache::getInstance()->getAnimation("/nonexistent/arm.g3b#"));
  ge::Animation3DCache::destroyInstance();
}

}  // namespace
