/*
 * Runs the two particle texture affectors, one stepping through texture cells and one turning the
 * texture, on hand-built particles, without a particle system. A test sets up an affector, calls
 * initEmittedParticle once, then beforeUpdate and processParticle frame after frame, and reads the
 * result from the particle's own fields. The order matters: the particle's lifetime has to be set
 * before it is initialised, because the cell interval is derived from it. The last tests compile
 * small scripts and feed the nodes to the kind translators, checking which entries are taken and
 * what reaches the affector.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSRandom.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSTextureAffectors.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using ge::PSParticle3D;
using ge::PSTextureAnimator;

class PSTextureAffectorTest : public ::testing::Test {
 protected:
  // Drops the references taken by hold before the pool is cleared, so whatever the pool still owns
  // goes with its own last reference and nothing passes from one test to the next.
  void TearDown() override {
    for (ge::Ref* ref : held_) ref->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  // Takes one extra reference, paid back in TearDown, so an affector stays alive for the whole
  // test. It returns the same typed pointer and can wrap a create call directly.
  template <class T>
  T* hold(T* ref) {
    ref->retain();
    held_.push_back(ref);
    return ref;
  }
  std::vector<ge::Ref*> held_;
};

// The distinct cells a particle shows over `frames` frames of dt, consecutive repeats folded.
std::vector<int> texRun(ge::PSAffector* a, PSParticle3D& p, float dt, int frames) {
  // The list starts with the cell chosen by initEmittedParticle, so the starting cell shows even
  // if the first frame already steps.
  std::vector<int> out{p.textureFrame};
  for (int i = 0; i < frames; ++i) {
    a->beforeUpdate(dt);
    a->processParticle(&p, dt, i == 0);
    if (p.textureFrame != out.back()) out.push_back(p.textureFrame);
  }
  return out;
}

// The particle lives 8 seconds. LOOP over cells 0 to 3 divides that by 4, giving 2 seconds a cell;
// UP_DOWN shows 7 cells on its way up and back, giving 8/7. The runs last 7.5 and 7.9 seconds,
// just short of the full life, so the next cycle never begins.
TEST_F(PSTextureAffectorTest, OwnClockRunsOverTheParticleLife) {
  struct Case {
    PSTextureAnimator::AnimationType type;
    float interval;
    float dt;
    int frames;
    std::vector<int> run;
  } cases[] = {{PSTextureAnimator::LOOP, 2.0f, 0.5f, 15, {0, 1, 2, 3}},
               {PSTextureAnimator::UP_DOWN, 8.0f / 7.0f, 0.1f, 79, {0, 1, 2, 3, 2, 1, 0}}};
  for (const Case& c : cases) {
    auto* a = hold(PSTextureAnimator::create());
    a->setTextureCoordsStart(0);
    a->setTextureCoordsEnd(3);
    a->setStartRandom(false);
    a->setTextureAnimationType(c.type);
    PSParticle3D p;
    // Both lifetimes are set before initEmittedParticle, which works out the interval from the
    // particle's life.
    p.timeToLive = p.totalTimeToLive = 8.0f;
    a->initEmittedParticle(&p);
    EXPECT_FLOAT_EQ(p.textureFrameInterval, c.interval);
    EXPECT_EQ(texRun(a, p, c.dt, c.frames), c.run) << c.type;
  }
}

// With a time step set, the affector gathers time in beforeUpdate and gives up at most one step
// per call. Of 1.2 seconds 0.5 is spent and 0.7 kept, although another whole step would fit; that
// rest makes the next short frame step too.
TEST_F(PSTextureAffectorTest, CommonClockStepsOncePerFrameAndCarriesTheRest) {
  auto* a = hold(PSTextureAnimator::create());
  a->setTextureCoordsEnd(9);
  a->setStartRandom(false);
  a->setAnimationTimeStep(0.5f);
  PSParticle3D p;
  a->initEmittedParticle(&p);
  a->beforeUpdate(1.2f);
  EXPECT_TRUE(a->nextFrame);
  EXPECT_NEAR(a->animationTimeStepCount, 0.7f, 1e-6);
  a->processParticle(&p, 1.2f, true);
  EXPECT_EQ(p.textureFrame, 1);
  a->beforeUpdate(0.1f);  // 0.8 gathered: one more step
  a->processParticle(&p, 0.1f, true);
  EXPECT_EQ(p.textureFrame, 2);
  a->beforeUpdate(0.1f);  // 0.4: none
  a->processParticle(&p, 0.1f, true);
  EXPECT_EQ(p.textureFrame, 2);
}

TEST_F(PSTextureAffectorTest, OneCellRangesStayAndBackwardRangesStepEveryFrameBackToTheStart) {
  for (unsigned short cell : {0, 5}) {
    auto* a = hold(PSTextureAnimator::create());  // random start over a range of one cell
    a->setTextureCoordsStart(cell);
    a->setTextureCoordsEnd(cell);
    a->setTextureAnimationType(PSTextureAnimator::UP_DOWN);
    PSParticle3D p;
    a->initEmittedParticle(&p);
    EXPECT_EQ(texRun(a, p, 0.5f, 50), (std::vector<int>{cell}));
  }
  // Start 3, end 1: the divisor is -1, so the interval is negative and every frame steps;
  // every cell of the drawn range is at or above the end and goes back to the start.
  ge::psSeedRandomEngineForTest(7);
  auto* a = hold(PSTextureAnimator::create());
  a->setTextureCoordsStart(3);
  a->setTextureCoordsEnd(1);
  std::set<int> drawn, after;
  for (int i = 0; i < 300; ++i) {
    PSParticle3D p;
    p.timeToLive = p.totalTimeToLive = 4.0f;
    a->initEmittedParticle(&p);
    // A life of 4 divided by the divisor of -1.
    EXPECT_FLOAT_EQ(-4.0f, p.textureFrameInterval);
    drawn.insert(p.textureFrame);
    a->beforeUpdate(0.01f);
    a->processParticle(&p, 0.01f, true);
    after.insert(p.textureFrame);
  }
  // 3 + u x (1.999 - 3): nearly always 2, 3 only for a draw of 0 and 1 for one near 1.
  EXPECT_EQ(1u, drawn.count(2));
  for (int cell : drawn) EXPECT_TRUE(cell >= 1 && cell <= 3) << cell;
  EXPECT_EQ(after, (std::set<int>{3}));
  // Without a random start the particle begins on cell 3 itself, and since each step leads back to
  // the start, no other cell shows up.
  a->setStartRandom(false);
  PSParticle3D q;
  a->initEmittedParticle(&q);
  EXPECT_EQ(texRun(a, q, 0.01f, 10), (std::vector<int>{3}));
}

TEST_F(PSTextureAffectorTest, RotatorSpinsAndWrapsOnce) {
  auto* r = hold(ge::PSTextureRotator::create());
  PSParticle3D p;
  r->initEmittedParticle(&p);
  EXPECT_EQ(p.textureRotation, 0.0f);
  EXPECT_EQ(p.textureRotationSpeed, 10.0f);
  // At the default speed of 10, 0.7 seconds give 7 radians, more than a full turn, so 2 pi is
  // taken off.
  r->processParticle(&p, 0.7f, true);
  EXPECT_NEAR(p.textureRotation, 7.0f - 6.2831855f, 1e-5);

  auto* own = hold(ge::PSTextureRotator::create());
  auto* speed = new ge::PSDynamicAttributeRandom();
  speed->setMinMax(1.0f, 3.0f);
  own->setRotationSpeed(speed);
  own->setUseOwnRotationSpeed(true);
  PSParticle3D q;
  own->initEmittedParticle(&q);
  // The speed is drawn once, at initialisation. Two frames of 0.5 seconds then turn by exactly
  // that amount, and as it is at most 3 radians no wrap interferes.
  const float drawn = q.textureRotationSpeed;
  own->processParticle(&q, 0.5f, true);
  own->processParticle(&q, 0.5f, false);
  EXPECT_NEAR(q.textureRotation, drawn, 1e-5);

  auto* copy = static_cast<ge::PSTextureRotator*>(hold(own->clone()));
  // The clone must carry an attribute object of its own; with a shared one, the two rotators would
  // depend on the same object.
  ASSERT_NE(copy->getRotationSpeed(), own->getRotationSpeed());
  EXPECT_EQ(copy->getRotationSpeed()->getType(), ge::PSDynamicAttribute::RANDOM);
  EXPECT_TRUE(copy->getUseOwnRotationSpeed());
}

TEST_F(PSTextureAffectorTest, ManagerKnowsBothKinds) {
  // The cast gives null both for an unknown name and for an affector of the wrong class, so one
  // check covers both.
  EXPECT_NE(dynamic_cast<PSTextureAnimator*>(ge::PSAffectorManager::getInstance()->createAffector("TextureAnimator")),
            nullptr);
  EXPECT_NE(dynamic_cast<ge::PSTextureRotator*>(ge::PSAffectorManager::getInstance()->createAffector("TextureRotator")),
            nullptr);
  EXPECT_NE(ge::psTextureAffectorTranslator("TextureAnimator"), nullptr);
}

}  // namespace

namespace {

// Offers every property and object child of the first object to the kind translator, with
// the affector as the object's context; gives how many were taken.
int texTranslate(const std::string& text, ge::PSAffector* affector) {
  ge::PSAbstractNodeList nodes;
  pstest::compileText(text, "texaffector", nodes);
  int taken = 0;
  if (!nodes.empty() && nodes.front()->type == ge::ANODE_OBJECT) {
    auto* obj = static_cast<ge::PSObjectAbstractNode*>(nodes.front());
    // The translate calls receive just a null and the child node, so the affector has to be in
    // place on the parent object before the loop starts.
    obj->context = affector;
    ge::PSScriptTranslator* t = ge::psTextureAffectorTranslator(affector->affectorType);
    for (ge::PSAbstractNode* child : obj->children) {
      if (child->type == ge::ANODE_PROPERTY) {
        taken += t->translateProperty(nullptr, static_cast<ge::PSPropertyAbstractNode*>(child));
      } else if (child->type == ge::ANODE_OBJECT) {
        taken += t->translateNestedObject(nullptr, static_cast<ge::PSObjectAbstractNode*>(child));
      }
    }
  }
  // The node tree is freed here, so the values the tests read afterwards must already be held by
  // the affector.
  ge::psDeleteAbstractNodes(nodes);
  return taken;
}

TEST_F(PSTextureAffectorTest, AnimatorTranslatorTakesItsKeywords) {
  auto* a = hold(PSTextureAnimator::create());
  const int taken = texTranslate(
      "affector TextureAnimator a {\n time_step 0.5\n texture_coords_start 70000\n end_texture_coords_range 7\n"
      " texture_animation_type up_down\n texture_animation_type sideways\n texture_start_random false\n"
      " bogus 1\n}\n",
      a);
  // Seven properties are offered; the unknown type "sideways" and the unknown name "bogus" are
  // refused.
  EXPECT_EQ(taken, 5);
  EXPECT_EQ(a->getAnimationTimeStep(), 0.5f);
  EXPECT_TRUE(a->animationTimeStepSet);
  // The start is kept in 16 bits, so 70000 wraps to 70000 - 65536 = 4464.
  EXPECT_EQ(a->getTextureCoordsStart(), 4464);
  EXPECT_EQ(a->getTextureCoordsEnd(), 7);
  // The refused "sideways" came after "up_down" and left the earlier value alone.
  EXPECT_EQ(a->getTextureAnimationType(), PSTextureAnimator::UP_DOWN);
  EXPECT_FALSE(a->isStartRandom());
}

TEST_F(PSTextureAffectorTest, RotatorTranslatorTakesNumbersAndNestedAttributes) {
  auto* r = hold(ge::PSTextureRotator::create());
  const int taken = texTranslate(
      "affector TextureRotator r {\n rotation 1.5\n use_own_rotation true\n"
      " rotation_speed dyn_random {\n min 1\n max 3\n}\n other_thing x {\n}\n}\n",
      r);
  // Two plain properties and the nested rotation_speed are taken; the object other_thing is
  // refused.
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(r->getRotation()->getValue(0), 1.5f);
  EXPECT_TRUE(r->getUseOwnRotationSpeed());
  ASSERT_EQ(r->getRotationSpeed()->getType(), ge::PSDynamicAttribute::RANDOM);
  // Repeated draws check that the nested min and max both arrived as the limits.
  for (int i = 0; i < 50; ++i) {
    const float v = r->getRotationSpeed()->getValue(0);
    ASSERT_GE(v, 1.0f);
    ASSERT_LE(v, 3.0f);
  }
}

}  // namespace
