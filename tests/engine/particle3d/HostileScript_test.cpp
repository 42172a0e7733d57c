/*
 * Feeds malformed and extreme scripts through the whole path from text to particle system and
 * checks that the result stays bounded. Each text is compiled to a node tree, and the tree is
 * translated once into a particle system and once into a material cache. The tests then look at
 * how deep the tree got, which techniques came out and which quotas they carry. Texts that yield
 * nothing useful count as passed when they get through with a tree of limited depth.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSMaterial.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSScriptParser.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "tests/engine/particle3d/TestComponents.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

// Counts nested objects only; other node kinds are skipped along with whatever they hold. An empty
// list gives 0, and an object inside an object gives 2.
int objectDepth(const ge::PSAbstractNodeList& nodes) {
  int deepest = 0;
  for (const ge::PSAbstractNode* node : nodes) {
    if (node->type != ge::ANODE_OBJECT) continue;
    deepest = std::max(deepest, 1 + objectDepth(static_cast<const ge::PSObjectAbstractNode*>(node)->children));
  }
  return deepest;
}

// Compiles the text, translates it into a new system and a scratch material cache, and
// hands back the system (retained) and the depth of the tree.
struct Translated {
  explicit Translated(const std::string& text) {
    pstest::compileText(text, "hostile", nodes);
    depth = objectDepth(nodes);
    system = ge::PSParticleSystem3D::create();
    system->retain();
    ge::PSTranslateManager::Instance()->translateParticleSystem(system, &nodes);
    // A cache of its own, gone at the end of the constructor, so these materials are not
    // translated into the shared instance that other tests read.
    ge::PSMaterialCache scratch;
    ge::PSTranslateManager::Instance()->translateMaterialSystem(&scratch, &nodes);
  }
  // The tree is kept as long as the system and is deleted here by hand, as the node list holds
  // plain pointers.
  ~Translated() {
    system->release();
    ge::psDeleteAbstractNodes(nodes);
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  ge::PSAbstractNodeList nodes;
  ge::PSParticleSystem3D* system = nullptr;
  int depth = 0;
};

TEST(PSHostileScripts, UnbalancedBraces) {
  const char* texts[] = {
      "system s {\n technique t {\n visual_particle_quota 5\n",
      "}}}}\n{{{{\n",
      "system s {\n}\n}\n}\n technique x {\n",
      "system s { technique t { } } } } system u {",
      "{\n}\n:\n$\n\"\n",
  };
  for (const char* text : texts) {
    Translated t(text);
    SCOPED_TRACE(text);
    EXPECT_LE(t.depth, 3);
  }
  Translated open("system s {\n technique t {\n visual_particle_quota 5\n");
  EXPECT_EQ(0, open.system->getChildrenCount()) << "an object never closed is no object";
}

TEST(PSHostileScripts, DeepNestingIsCut) {
  std::string text;
  // Far more levels than the parser keeps. The blocks are closed properly, so the parser can find
  // the end of the part it cuts and go on to the system behind it.
  const int levels = 100000;
  for (int i = 0; i < levels; ++i) text += "technique t {\n";
  for (int i = 0; i < levels; ++i) text += "}\n";
  text += "system after {\n technique kept {\n}\n}\n";
  Translated t(text);
  EXPECT_LE(t.depth, ge::PSScriptParser::kMaxNesting + 1);
  EXPECT_EQ("after", t.system->getName()) << "parsing goes on after the cut block";
  EXPECT_EQ(1, t.system->getChildrenCount());
}

TEST(PSHostileScripts, HugeAndNegativeQuotasStayBounded) {
  pstest::ListEmitter::registerKind();
  // 4294967295 is the largest 32-bit unsigned value, and -1 wraps to the same number; -5 wraps to
  // 4294967291. Both lie far above the limit.
  Translated t(
      "system s {\n technique big {\n visual_particle_quota 1000000000\n"
      " emitted_emitter_quota 4294967295\n emitted_technique_quota 1e9\n}\n"
      " technique neg {\n visual_particle_quota -1\n emitted_emitter_quota -5\n}\n}\n");
  ASSERT_EQ(2, t.system->getChildrenCount());
  auto* big = static_cast<ge::PSParticleSystem3D*>(t.system->getChildren().at(0));
  auto* neg = static_cast<ge::PSParticleSystem3D*>(t.system->getChildren().at(1));
  EXPECT_EQ(ge::ParticleSystem3D::kMaxParticleQuota, big->getParticleQuota());
  EXPECT_EQ(ge::ParticleSystem3D::kMaxParticleQuota, big->getEmittedEmitterQuota());
  EXPECT_EQ(1u, big->getEmittedSystemQuota()) << "%u reads the 1 of 1e9";
  // Negative counts wrap like the reader's "%u", then meet the same limit.
  EXPECT_EQ(ge::ParticleSystem3D::kMaxParticleQuota, neg->getParticleQuota());
  EXPECT_EQ(ge::ParticleSystem3D::kMaxParticleQuota, neg->getEmittedEmitterQuota());
  // A frame fills the capped pool and emission never goes past it.
  pstest::ListEmitter* emitter = pstest::ListEmitter::create();
  // Asks for 65535 particles in a single frame; the number alive must stop exactly at the limit.
  emitter->counts = {65535};
  big->addEmitter(emitter);
  t.system->startParticleSystem();
  big->update(0.1f);
  EXPECT_EQ(int(ge::ParticleSystem3D::kMaxParticleQuota), big->getAliveParticleCount());
}

TEST(PSHostileScripts, BinaryBytes) {
  // A fixed seed gives the same bytes in each run, so a failing round can be repeated.
  std::mt19937 random(88);
  for (int round = 0; round < 20; ++round) {
    std::string text(4096, '\0');
    for (char& c : text) c = static_cast<char>(random());
    if (round % 2) {
      // Mixed with real words, so that objects and properties appear too.
      for (size_t i = 0; i < text.size(); i += 97) text.replace(i, 12, "technique {\n");
      text = "system b {\n" + text;
    }
    Translated t(text);
    EXPECT_LE(t.depth, ge::PSScriptParser::kMaxNesting + 1);
  }
}

}  // namespace
