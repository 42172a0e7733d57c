/*
 * Feeds short script texts through the script compiler and the translator, then checks the
 * emitters that come out. EmitterScript wraps a body in one system with one technique, compiles it
 * to a node list, translates that list into a live particle system and looks up the technique
 * among its children. Tests then fetch emitters by their position in the script and read their
 * properties back. The system and the node list live as long as the EmitterScript object, so
 * emitter pointers must not outlive it.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSGeometricEmitters.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using ge::PSEmitter;

// Translates "system s { technique t { <body> } }" and gives the technique's emitters.
class EmitterScript {
 public:
  // The steps depend on each other: compileText fills nodes_, and the translator reads them into
  // system_. The retain keeps the system until the destructor gives that reference back.
  explicit EmitterScript(const std::string& body) {
    const std::string text = "system s {\n technique t {\n" + body + "\n }\n}\n";
    pstest::compileText(text, "emitters", nodes_);
    system_ = ge::PSParticleSystem3D::create();
    system_->retain();
    ge::PSTranslateManager::Instance()->translateParticleSystem(system_, &nodes_);
    // Children are plain nodes, so the cast picks out the technique. technique_ stays null if
    // translation made none, and it is not retained: it lives through its parent.
    for (ge::Node* child : system_->getChildren()) {
      if (auto* t = dynamic_cast<ge::PSParticleSystem3D*>(child)) technique_ = t;
    }
  }
  ~EmitterScript() {
    system_->release();
    ge::psDeleteAbstractNodes(nodes_);
    // Clearing the pool last drops references still waiting there, so objects of one test do not
    // linger into the next.
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  size_t count() const { return technique_ ? technique_->getEmitters().size() : 0; }
  template <class T = PSEmitter>
  T* emitter(size_t i = 0) const {
    // Null stands for both an index past the end and an emitter of another class, so one ASSERT_NE
    // in a test covers presence and kind. count() is 0 without a technique, which keeps technique_
    // from being followed while null.
    return count() > i ? dynamic_cast<T*>(technique_->getEmitters()[i]) : nullptr;
  }

 private:
  ge::PSAbstractNodeList nodes_;
  ge::PSParticleSystem3D* system_ = nullptr;
  ge::PSParticleSystem3D* technique_ = nullptr;
};

TEST(PSEmitterScript, UnknownTypesCreateNothing) {
  // Type names are matched with their case, so "point" is as unknown as "Nope", and the properties
  // inside an unknown block create nothing either.
  EmitterScript script("emitter Vertex v {\n emission_rate 5\n}\n emitter point p {\n}\n emitter Nope {\n}\n");
  EXPECT_EQ(script.count(), 0u);
}

TEST(PSEmitterScript, NamedBoxWithItsWidth) {
  EmitterScript script("emitter Box fountain {\n box_width 20\n box_em_depth 4\n}\n");
  auto* box = script.emitter<ge::PSBoxEmitter>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->name, "fountain");
  EXPECT_EQ(box->emitterType, "Box");
  EXPECT_EQ(box->getWidth(), 20.0f);
  // xRange is half the width, 20 / 2 = 10. The height is not in the script and keeps its default
  // of 100.
  EXPECT_EQ(box->xRange, 10.0f);
  EXPECT_EQ(box->getDepth(), 4.0f);
  EXPECT_EQ(box->getHeight(), 100.0f);
}

TEST(PSEmitterScript, CommonPropertiesTable) {
  EmitterScript script(
      "emitter Point a {\n emits emitter_particle sparks\n colour 1 0 0 1\n texture_coords 70000\n"
      " emission_rate 5\n time_to_live 2\n direction 0 0 2\n position 1 2 3\n force_emission true\n"
      " start_texture_coords_range 2\n end_texture_coords 4\n keep_local true\n}\n"
      "emitter Point b {\n emits visual_particle\n colour 1 0 0\n enabled false\n}\n");
  auto* a = script.emitter(0);
  auto* b = script.emitter(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->emitsType, PSEmitter::EmitsType::EmitterParticle);
  EXPECT_EQ(a->emitsName, "sparks");
  EXPECT_EQ(a->getColour().x, 1.0f);
  EXPECT_EQ(a->getColour().y, 0.0f);
  // The value is kept in 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(a->getTextureCoords(), 4464);
  EXPECT_EQ(a->getDynEmissionRate()->getValue(0), 5.0f);
  EXPECT_EQ(a->getDynTotalTimeToLive()->getValue(0), 2.0f);
  // The direction is stored twice, once at length one and once as written.
  EXPECT_EQ(a->getParticleDirection(), ge::Vec3(0, 0, 1));
  EXPECT_EQ(a->getOriginalParticleDirection(), ge::Vec3(0, 0, 2));
  EXPECT_EQ(a->position, ge::Vec3(1, 2, 3));
  EXPECT_TRUE(a->getForceEmission());
  EXPECT_TRUE(a->textureCoordsRangeSet);
  EXPECT_EQ(a->getTextureCoordsStart(), 2);
  EXPECT_EQ(a->getTextureCoordsEnd(), 4);
  EXPECT_TRUE(a->getKeepLocal());
  EXPECT_EQ(b->emitsType, PSEmitter::EmitsType::VisualParticle);
  // The script asks for green 0 and the default is 1, so green shows that the short colour was
  // skipped; red would be 1 either way.
  EXPECT_EQ(b->getColour().y, 1.0f) << "a three-number colour is not applied";
  EXPECT_FALSE(b->isEnabled());
  EXPECT_FALSE(b->originalEnabled);
}

TEST(PSEmitterScript, NestedAttributesReplaceEarlierOnes) {
  EmitterScript script(
      "emitter Point a {\n emission_rate 5\n emission_rate dyn_random {\n min 10\n max 20\n}\n"
      " angle dyn_curved_linear {\n control_point 0 0\n control_point 1 10\n}\n}\n");
  auto* a = script.emitter();
  ASSERT_NE(a, nullptr);
  // The later emission_rate wins. The earlier fixed 5 lies outside 10 to 20, so a leftover would
  // also fail the loop below.
  ASSERT_EQ(a->getDynEmissionRate()->getType(), ge::PSDynamicAttribute::RANDOM);
  for (int i = 0; i < 100; ++i) {
    const float rate = a->getDynEmissionRate()->getValue(0);
    ASSERT_GE(rate, 10.0f);
    ASSERT_LE(rate, 20.0f);
  }
  ASSERT_EQ(a->getDynAngle()->getType(), ge::PSDynamicAttribute::CURVED);
  EXPECT_FLOAT_EQ(a->getDynAngle()->getValue(0.5f), 5.0f);
}

TEST(PSEmitterScript, KindProperties) {
  EmitterScript script(
      "emitter Circle c {\n angle 30\n circle_em_angle 1.5\n radius 7\n emit_random false\n"
      " normal 0 -1 0 9\n step 0.25\n}\n"
      "emitter Line l {\n end 10 0 0\n max_increment 2\n line_em_min_increment 1\n max_deviation 3\n}\n"
      "emitter SphereSurface s {\n radius 4\n}\n");
  auto* c = script.emitter<ge::PSCircleEmitter>(0);
  auto* l = script.emitter<ge::PSLineEmitter>(1);
  auto* s = script.emitter<ge::PSSphereSurfaceEmitter>(2);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(s, nullptr);
  // "angle" sets the emission angle attribute, while "circle_em_angle" sets the position on the
  // circle; the two must not be mixed up.
  EXPECT_EQ(c->getDynAngle()->getValue(0), 30.0f);
  EXPECT_EQ(c->getCircleAngle(), 1.5f);
  EXPECT_EQ(c->getRadius(), 7.0f);
  EXPECT_FALSE(c->getRandom());
  // The script gives four numbers for the normal; the first three are used and the 9 is ignored.
  EXPECT_EQ(c->getNormal(), ge::Vec3(0, -1, 0));
  EXPECT_EQ(c->getStep(), 0.25f);
  EXPECT_EQ(l->getEnd(), ge::Vec3(10, 0, 0));
  EXPECT_EQ(l->getMaxIncrement(), 2.0f);
  EXPECT_EQ(l->getMinIncrement(), 1.0f);
  EXPECT_EQ(l->getMaxDeviation(), 3.0f);
  EXPECT_EQ(s->getRadius(), 4.0f);
}

TEST(PSEmitterScript, ScriptedEmitterRunsInItsTechnique) {
  EmitterScript script("emitter Box b {\n emission_rate 20\n box_width 2\n box_height 2\n box_depth 2\n}\n");
  ASSERT_EQ(script.count(), 1u);
  auto* box = script.emitter<ge::PSBoxEmitter>();
  ASSERT_NE(box, nullptr);
  // Translation must also link the emitter to the system it belongs to, not just list it in the
  // technique.
  ASSERT_NE(box->getSystem(), nullptr);
}

}  // namespace
