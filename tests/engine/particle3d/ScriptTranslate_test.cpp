/*
 * Checks how particle script text turns into values, translators and live systems. The early tests
 * compile a short text into a node tree and hand single atoms, properties or objects to the value
 * readers, the property validator and the translator lookup. The PSSystemScripts tests go the
 * whole way: a script file is loaded by PSParticleSystem3D::create, and the techniques found among
 * the system's children are inspected. Compiled trees are cached by path, so loads of one path
 * share a tree, while each load builds its own systems.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSEntityRenders.h"
#include "engine/particle3d/ps/PSKeywords.h"
#include "engine/particle3d/ps/PSMaterial.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSScriptTranslator.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "engine/platform/FileUtils.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using ge::PSAbstractNodeList;
using ge::PSPropertyAbstractNode;
using ge::PSScriptTranslator;

// The first property of "p <values>".
class Compiled {
 public:
  // The node tree belongs to this object and is deleted with it, so atoms and properties taken
  // from it must not be used after it goes out of scope.
  explicit Compiled(const std::string& text) {
    pstest::compileText(text, "t", nodes);
  }
  ~Compiled() { ge::psDeleteAbstractNodes(nodes); }
  // Looks at the first top-level node only. Null means that the text gave no node, or that the
  // first one is something else, such as an object or a lone atom.
  PSPropertyAbstractNode* property() {
    return nodes.empty() || nodes.front()->type != ge::ANODE_PROPERTY
               ? nullptr
               : static_cast<PSPropertyAbstractNode*>(nodes.front());
  }
  PSAbstractNodeList nodes;
};

// The three number readers get the same atom. They accept a leading number and ignore what
// follows: "2.5x" reads as 2.5 and as 2, while "x2" has no number in front and fails.
TEST(PSValueReaders, Numbers) {
  struct Case {
    const char* value;
    bool floatOk;
    float f;
    bool intOk;
    int i;
    bool uintOk;
    unsigned int u;
  } cases[] = {
      {"2.5", true, 2.5f, true, 2, true, 2},
      {"2.5x", true, 2.5f, true, 2, true, 2},
      {"x2", false, 0, false, 0, false, 0},
      {"-1", true, -1, true, -1, true, 4294967295u},  // "%u" wraps a minus sign
      {"  7", true, 7, true, 7, true, 7},
      {"4294967295", true, 4294967295.0f, true, 2147483647, true, 4294967295u},
  };
  for (const Case& c : cases) {
    // The value stands behind a word and before a line end, so the compiler makes a property whose
    // first value is the atom under test.
    Compiled compiled(std::string("p ") + c.value + "\n");
    ASSERT_NE(nullptr, compiled.property());
    const ge::PSAbstractNode* atom = compiled.property()->values.front();
    // The start values occur in no row, so a reader that reports success without writing is
    // caught. The 99 in u also shows that a failed read leaves its target alone.
    float f = -99;
    int i = -99;
    unsigned int u = 99;
    EXPECT_EQ(c.floatOk, PSScriptTranslator::getFloat(atom, &f)) << c.value;
    if (c.floatOk) {
      EXPECT_FLOAT_EQ(c.f, f) << c.value;
    }
    EXPECT_EQ(c.uintOk, PSScriptTranslator::getUInt(atom, &u)) << c.value;
    if (c.uintOk) {
      EXPECT_EQ(c.u, u) << c.value;
    } else {
      EXPECT_EQ(99u, u) << "left untouched: " << c.value;
    }
    // 4294967295 does not fit a 32-bit int, so the test does not rely on what getInt makes of it.
    // For rows with intOk false getInt is not called either.
    if (c.intOk && std::string(c.value) != "4294967295") {
      EXPECT_TRUE(PSScriptTranslator::getInt(atom, &i)) << c.value;
      EXPECT_EQ(c.i, i) << c.value;
    }
  }
}

// Only the exact lowercase word "true" reads as true. Other words are no error: the reader still
// succeeds and writes false, so its return value does not tell "false" from "yes".
TEST(PSValueReaders, BooleansStringsAndNonAtoms) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"True", false}, {"false", false}, {"yes", false}, {"1", false}, {"on", false}};
  for (const auto& c : cases) {
    Compiled compiled(std::string("p ") + c.first + "\n");
    // Starts as the opposite of the expected result, so the comparison fails if the reader does
    // not write.
    bool out = !c.second;
    EXPECT_TRUE(PSScriptTranslator::getBoolean(compiled.property()->values.front(), &out));
    EXPECT_EQ(c.second, out) << c.first;
  }
  // The quotes join two words into one value and are not part of the text that is read back.
  Compiled compiled("p \"a b\"\n");
  std::string text;
  EXPECT_TRUE(PSScriptTranslator::getString(compiled.property()->values.front(), &text));
  EXPECT_EQ("a b", text);
  float f = 0;
  EXPECT_FALSE(PSScriptTranslator::getFloat(compiled.property(), &f)) << "a property is no atom";
}

TEST(PSValueReaders, VectorsAndQuaternions) {
  // The script order puts w first, so "1 0 0 0" is w = 1 with x, y and z at 0. The preset 5s show
  // that the components were really overwritten.
  Compiled q("p 1 0 0 0\n");
  ge::Quaternion quat(5, 5, 5, 5);
  EXPECT_TRUE(PSScriptTranslator::getQuaternion(q.property()->values.begin(), q.property()->values.end(), &quat));
  EXPECT_EQ(1.0f, quat.w);
  EXPECT_EQ(0.0f, quat.x);
  EXPECT_EQ(0.0f, quat.z);

  // A value that is no number ends the walk; what was read stays.
  Compiled bad("p 1 x 3\n");
  // The preset 9 tells written components from untouched ones: x becomes 1, the word in second
  // place stops the reader, and y still holds 9. Callers that ignore the false result would go on
  // with this mixed vector.
  ge::Vec3 v(9, 9, 9);
  EXPECT_FALSE(PSScriptTranslator::getVector3(bad.property()->values.begin(), bad.property()->values.end(), &v));
  EXPECT_EQ(1.0f, v.x);
  EXPECT_EQ(9.0f, v.y);
  // More values than the dimension: read, the extra ones dropped.
  Compiled many("p 1 2 3 4 5\n");
  ge::Vec2 w;
  // With 5 as the last argument the reader accepts all five values although a Vec2 holds two. The
  // first two are kept, so y is 2.
  EXPECT_TRUE(PSScriptTranslator::getVector2(many.property()->values.begin(), many.property()->values.end(), &w, 5));
  EXPECT_EQ(2.0f, w.y);
}

// Mostly the number of values decides. REAL and STRING reject a second value, the vectors need
// exactly their dimension, and COLOUR takes three or four. Number kinds also reject words, but
// COLOUR accepts "a b c" and BOOL accepts "maybe", so passing validation does not prove that such
// values are meaningful. A kind the validator does not know, here 42, passes.
TEST(PSValidateProperty, ValueKinds) {
  struct Case {
    const char* text;
    int kind;
    bool ok;
  } cases[] = {
      {"p 1.5\n", PSScriptTranslator::REAL, true},
      {"p 1.5 2\n", PSScriptTranslator::REAL, false},
      {"p abc\n", PSScriptTranslator::REAL, false},
      {"p maybe\n", PSScriptTranslator::BOOL, true},
      {"p 3\n", PSScriptTranslator::UINT, true},
      {"p -1\n", PSScriptTranslator::UINT, true},
      {"p -1\n", PSScriptTranslator::INT, true},
      {"p a b\n", PSScriptTranslator::STRING, false},
      {"p a\n", PSScriptTranslator::STRING, true},
      {"p 1 2\n", PSScriptTranslator::VECTOR2, true},
      {"p 1\n", PSScriptTranslator::VECTOR2, false},
      {"p 1 2\n", PSScriptTranslator::VECTOR3, false},
      {"p 1 2 3 4\n", PSScriptTranslator::VECTOR3, false},
      {"p 1 x 3\n", PSScriptTranslator::VECTOR3, false},
      {"p 1 2 3\n", PSScriptTranslator::VECTOR3, true},
      {"p 1 2 3 4\n", PSScriptTranslator::VECTOR4, true},
      {"p 1 2 3\n", PSScriptTranslator::VECTOR4, false},
      {"p 1 0 0 0\n", PSScriptTranslator::QUATERNION, true},
      {"p a b\n", PSScriptTranslator::COLOUR, false},
      {"p a b c\n", PSScriptTranslator::COLOUR, true},
      {"p a b c d\n", PSScriptTranslator::COLOUR, true},
      {"p a b c d e\n", PSScriptTranslator::COLOUR, false},
      {"p a\n", 42, true},
  };
  PSScriptTranslator translator;
  // A property without values (the parser makes none: a lone word is an atom).
  ge::PSPropertyAbstractNode empty(nullptr);
  // Walks the kinds as integers from 0 to QUATERNION, so a kind numbered above QUATERNION is not
  // covered by this loop.
  for (int kind = 0; kind <= PSScriptTranslator::QUATERNION; ++kind)
    EXPECT_FALSE(translator.validateProperty(nullptr, &empty, "p", kind)) << kind;
  for (const Case& c : cases) {
    Compiled compiled(c.text);
    ASSERT_NE(nullptr, compiled.property()) << c.text;
    EXPECT_EQ(c.ok, translator.validateProperty(nullptr, compiled.property(), "p", c.kind))
        << c.text << " kind " << c.kind;
  }
}

// The lookup depends on the class word and on the enclosing object: a technique has no translator
// at the top level but gets one inside a system.
TEST(PSTranslateManager, TranslatorByClassAndParent) {
  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"system s {\n}\n", true},
      {"material m {\n}\n", true},
      {"x y {\n}\n", false},
      {"technique t {\n}\n", false},
  };
  for (const Case& c : cases) {
    Compiled compiled(c.text);
    EXPECT_EQ(c.found, ge::PSTranslateManager::Instance()->getTranslator(compiled.nodes.front()) != nullptr)
        << c.text;
  }
  // Nested: technique under system or alias; handler under observer only.
  Compiled nested(
      "system s {\n technique t {\n observer o {\n handler h {\n}\n}\n emitter e {\n handler h {\n}\n}\n}\n"
      " alias a {\n technique u {\n}\n}\n emitter e {\n}\n}\n");
  // The text opens with a system object, which makes the cast valid. Its children are counted from
  // 0: technique t, alias a, emitter e. Inside t the observer is 0 and the emitter is 1.
  auto* system = static_cast<ge::PSObjectAbstractNode*>(nested.nodes.front());
  // The node must be an object and the index must be below its number of children, as neither is
  // checked. Reordering the script text above means changing the indices below.
  auto child = [](ge::PSAbstractNode* node, int index) {
    auto* object = static_cast<ge::PSObjectAbstractNode*>(node);
    auto it = object->children.begin();
    std::advance(it, index);
    return *it;
  };
  ge::PSTranslateManager* manager = ge::PSTranslateManager::Instance();
  ge::PSAbstractNode* technique = child(system, 0);
  EXPECT_NE(nullptr, manager->getTranslator(technique));
  EXPECT_NE(nullptr, manager->getTranslator(child(child(system, 1), 0))) << "technique in alias";
  EXPECT_EQ(nullptr, manager->getTranslator(child(system, 1))) << "alias has no translator";
  EXPECT_EQ(nullptr, manager->getTranslator(child(system, 2))) << "emitter outside a technique";
  // A local translator fills the event handler slot, so the lookup can be recognised by its
  // address.
  PSScriptTranslator family;
  manager->setFamilyTranslator(ge::PSTranslateManager::Family::EventHandler, &family);
  EXPECT_EQ(&family, manager->getTranslator(child(child(technique, 0), 0))) << "handler in observer";
  EXPECT_EQ(nullptr, manager->getTranslator(child(child(technique, 1), 0))) << "handler in emitter";
  // The manager is shared and outlives this test. Without the reset it would keep a pointer to the
  // local translator after that is gone.
  manager->setFamilyTranslator(ge::PSTranslateManager::Family::EventHandler, nullptr);
}

// Both counts are exact and include repeated words, so a word added to either table means a new
// number here. The lookup is case sensitive: the capital V in the last check is enough to miss.
TEST(PSKeywords, VocabularyHoldsTheWordsTranslatorsCompare) {
  EXPECT_EQ(423u, ge::kPSKeywordCount);  // three words stand twice
  size_t points = 0;
  for (size_t i = 0; i < ge::kPSKeywordCount; ++i) points += std::string(ge::kPSKeywords[i]) == "point";
  EXPECT_EQ(2u, points);
  EXPECT_EQ(27u, ge::kPSMaterialKeywordCount);
  for (const char* word : {"visual_particle_quota", "emitted_technique_quota", "friction", "bouncyness",
                           "scene_node_position", "scale_velocity", "tex_address_mode"})
    EXPECT_TRUE(ge::psIsKeyword(word)) << word;
  EXPECT_FALSE(ge::psIsKeyword("Visual_particle_quota"));
}

// Writes scripts into a temporary directory, loads them and keeps one reference to each loaded
// system until the test ends.
class PSSystemScripts : public ::testing::Test {
 protected:
  // The references are given up first, then the pool is cleared, so objects waiting in the shared
  // pool do not stay there for the next test.
  void TearDown() override {
    for (ge::Ref* ref : held_) ref->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  // The number of held systems names the file: s0.pscript, then s1.pscript. A fresh path matters
  // because a cached tree would otherwise be returned for the old text. A load that gives null
  // adds nothing to held_, so a load after it would use the same name again.
  ge::PSParticleSystem3D* load(const std::string& text) {
    const std::string path = dir_.file("s" + std::to_string(held_.size()) + ".pscript");
    EXPECT_TRUE(zxtest::writeFile(path, text));
    ge::PSParticleSystem3D* system = ge::PSParticleSystem3D::create(path);
    if (system) {
      system->retain();
      held_.push_back(system);
    }
    return system;
  }
  // Returns the direct children that are particle systems, in child order. Other nodes are skipped
  // and deeper levels are not searched.
  static std::vector<ge::PSParticleSystem3D*> techniques(ge::PSParticleSystem3D* system) {
    std::vector<ge::PSParticleSystem3D*> out;
    for (ge::Node* child : system->getChildren())
      if (auto* t = dynamic_cast<ge::PSParticleSystem3D*>(child)) out.push_back(t);
    return out;
  }
  zxtest::TempDir dir_;
  std::vector<ge::Ref*> held_;
};

TEST_F(PSSystemScripts, FixtureBuildsTheExpectedTechniques) {
  const std::string path = zxtest::sourceDir() + "/tests/engine/particle3d/data/particles/fountain.pscript";
  ge::PSParticleSystem3D* system = ge::PSParticleSystem3D::create(path);
  ASSERT_NE(nullptr, system);
  // This test does not go through load, so it takes the reference itself and leaves its release to
  // TearDown.
  system->retain();
  held_.push_back(system);
  EXPECT_EQ("fountain", system->getName());
  EXPECT_FLOAT_EQ(2.0f, system->getScaleX());
  EXPECT_FLOAT_EQ(2.0f, system->getScaleZ());
  EXPECT_TRUE(system->isKeepLocal());
  const std::vector<ge::PSParticleSystem3D*> list = techniques(system);
  ASSERT_EQ(2u, list.size());
  ge::PSParticleSystem3D* jet = list[0];
  EXPECT_EQ("jet", jet->getName());
  EXPECT_EQ(300u, jet->getParticleQuota());
  EXPECT_EQ(5u, jet->getEmittedEmitterQuota());
  EXPECT_EQ("Flare", jet->getMaterialName());
  EXPECT_FLOAT_EQ(0.5f, jet->getDefaultWidth());
  // The trailing comment joins the next line to its statement: height with five values,
  // dropped, and no position.
  EXPECT_FLOAT_EQ(50.0f, jet->getDefaultHeight());
  EXPECT_FLOAT_EQ(50.0f, jet->getDefaultDepth());
  EXPECT_EQ(ge::Vec3(0, 0, 0), jet->getPosition3D());
  EXPECT_TRUE(jet->isMaxVelocitySet());
  EXPECT_FLOAT_EQ(12.0f, jet->getMaxVelocity());
  ge::PSParticleSystem3D* spray = list[1];
  EXPECT_EQ("", spray->getName()) << "a quoted kind word is no name";
  EXPECT_FALSE(spray->isEnabled());
  EXPECT_EQ(ge::ParticleSystem3D::kMaxParticleQuota, spray->getParticleQuota())
      << "-1 wraps to 4294967295, held at the quota's limit";
  EXPECT_EQ(4u, spray->getEmittedSystemQuota());

  EXPECT_NE(nullptr, dynamic_cast<ge::PSParticle3DQuadRender*>(jet->getRender()));

  // The cached tree keeps no pointer to what it built.
  bool first = true;
  // The create call above has already compiled this path, so the compiler returns its stored tree
  // and sets first to false. The list stays with the cache and must not be deleted here.
  const ge::PSAbstractNodeList* nodes = ge::PSScriptCompiler::Instance()->compile(path, first);
  ASSERT_NE(nullptr, nodes);
  EXPECT_FALSE(first);
  // Walks the tree with an explicit stack, going down through objects but not into the values of
  // properties. A context left set would point to a system that may be freed before the nodes are
  // translated again.
  std::vector<const ge::PSAbstractNode*> stack(nodes->begin(), nodes->end());
  while (!stack.empty()) {
    const ge::PSAbstractNode* node = stack.back();
    stack.pop_back();
    EXPECT_EQ(nullptr, node->context) << node->getValue() << " line " << node->line;
    if (node->type == ge::ANODE_OBJECT) {
      auto* o = static_cast<const ge::PSObjectAbstractNode*>(node);
      stack.insert(stack.end(), o->children.begin(), o->children.end());
    }
  }

  // A second load translates the cached tree again into new techniques.
  ge::PSParticleSystem3D* again = ge::PSParticleSystem3D::create(path);
  ASSERT_NE(nullptr, again);
  ASSERT_EQ(2u, techniques(again).size());
  // The addresses can be compared because the first system is still held. Had it been freed, the
  // new technique might have been given the same memory.
  EXPECT_NE(jet, techniques(again)[0]);
}

// Each of these scripts still yields a system, only without the part that does not fit. The scale
// is applied only when three numbers can be read: "1 4 1" gives a scaleY of 4, while "3 3" and "3
// x 3" leave it at 1.
TEST_F(PSSystemScripts, SystemAndTechniqueEdgeCases) {
  struct Case {
    const char* what;
    const char* text;
    size_t techniques;
    float scaleY;
  } cases[] = {
      {"system without a name", "system {\n technique t {\n}\n}\n", 0, 1},
      {"two systems fill one target", "system a {\n technique t {\n}\n}\nsystem b {\n technique u {\n}\n}\n", 2, 1},
      {"another class taken as the system", "material m {\n technique t {\n}\n}\n", 0, 1},
      {"scale with two values", "system a {\n scale 3 3\n}\n", 0, 1},
      {"scale with a word", "system a {\n scale 3 x 3\n}\n", 0, 1},
      {"scale with three numbers", "system a {\n scale 1 4 1\n}\n", 0, 4},
      {"technique at the top is a system", "technique top {\n technique inner {\n}\n}\n", 0, 1},
      {"emitter outside a technique", "system a {\n emitter Box {\n}\n}\n", 0, 1},
  };
  for (const Case& c : cases) {
    ge::PSParticleSystem3D* system = load(c.text);
    ASSERT_NE(nullptr, system) << c.what;
    EXPECT_EQ(c.techniques, techniques(system).size()) << c.what;
    EXPECT_FLOAT_EQ(c.scaleY, system->getScaleY()) << c.what;
  }
  EXPECT_EQ(nullptr, ge::PSMaterialCache::Instance()->getMaterial("m")) << "taken as a system";
  // A script that holds only a comment and a path without a file both give null, not an empty
  // system.
  EXPECT_EQ(nullptr, load("\n// nothing\n"));
  EXPECT_EQ(nullptr, ge::PSParticleSystem3D::create(dir_.file("missing.pscript")));
}

// A material defined inside the system can be used by the techniques after it: blended carries its
// add mode over as source and destination factor 1.
TEST_F(PSSystemScripts, TechniqueMaterialAndQuotas) {
  ge::PSParticleSystem3D* system = load(
      "system s {\n material blended {\n technique {\n pass {\n scene_blend add\n}\n}\n}\n"
      " technique a {\n material blended\n visual_particle_quota 1000000000\n"
      " emitted_technique_quota 99999\n set $x 1\n}\n technique b {\n material nowhere\n}\n}\n");
  ASSERT_NE(nullptr, system);
  const std::vector<ge::PSParticleSystem3D*> list = techniques(system);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(1u, list[0]->getBlendFunc().src);
  EXPECT_EQ(1u, list[0]->getBlendFunc().dst);
  // The script asks for 1000000000 and 99999; both are held at 16383. The name of an unknown
  // material is still kept as written.
  EXPECT_EQ(16383u, list[0]->getParticleQuota());
  EXPECT_EQ(16383u, list[0]->getEmittedSystemQuota());
  EXPECT_EQ("nowhere", list[1]->getMaterialName());
  EXPECT_EQ(0x0302u, list[1]->getBlendFunc().src) << "unknown material: default blending";
}

}  // namespace
