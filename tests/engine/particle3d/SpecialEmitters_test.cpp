/*
 * Runs scripts with position, mesh surface and slave emitters and checks where their particles
 * appear. SpecialScript compiles and translates a text and starts the system; a test then picks
 * techniques by name and drives them with fixed time steps. In the slave tests an emission in one
 * technique creates a particle in another, so the order in which the two are updated matters.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSBehaviours.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSSpecialEmitters.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using ge::PSParticle3D;
using ge::PSParticleSystem3D;
using ge::Vec3;

// Keeps the node tree and one reference to the system for the length of a test. Techniques and
// particles obtained through it are borrowed and end with it at the latest.
class SpecialScript {
 public:
  // The system is retained before the pool is cleared, since the clear gives up the pool's
  // reference. The start comes last, when translation has already added the techniques.
  explicit SpecialScript(const std::string& text) {
    pstest::compileText(text, "special", nodes_);
    system_ = PSParticleSystem3D::create();
    system_->retain();
    ge::PSTranslateManager::Instance()->translateParticleSystem(system_, &nodes_);
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    system_->startParticleSystem();
  }
  ~SpecialScript() {
    system_->release();
    ge::psDeleteAbstractNodes(nodes_);
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  // Returns the first direct child technique with this name, or null, which the tests check before
  // they go on.
  PSParticleSystem3D* technique(const std::string& name) const {
    for (ge::Node* child : system_->getChildren())
      if (auto* t = dynamic_cast<PSParticleSystem3D*>(child))
        if (t->getName() == name) return t;
    return nullptr;
  }
  // Goes over a copy of the child list, so an update that adds or removes children does not
  // disturb the loop. The techniques are updated directly, in child order.
  void frame(float dt) {
    const ge::Vector<ge::Node*> children(system_->getChildren());
    for (ge::Node* child : children)
      if (auto* t = dynamic_cast<PSParticleSystem3D*>(child)) t->update(dt);
  }
  // The cast relies on the technique's pool holding PSParticle3D objects only. The pointers name
  // pool slots, and a slot can be emitted again as a new particle in a later frame.
  static std::vector<PSParticle3D*> alive(PSParticleSystem3D* t) {
    std::vector<PSParticle3D*> out;
    for (ge::Particle3D* p : t->getParticlePool().getActiveList()) out.push_back(static_cast<PSParticle3D*>(p));
    return out;
  }
  PSParticleSystem3D* system_ = nullptr;

 private:
  ge::PSAbstractNodeList nodes_;
};

// With random_position false the entries are used in list order, each added to the emitter's own
// position: 1 0 0 with 10 0 0 gives 11 0 0. Velocity 0 keeps the particles where they were
// emitted.
TEST(PSSpecialEmitters, OrderedPositionsOncePerStart) {
  SpecialScript script(
      "system s {\n technique t {\n visual_particle_quota 20\n"
      "  emitter Position p {\n add_position 1 0 0\n add_position 0 1 0\n add_position 0 0 1\n"
      "   random_position false\n emission_rate 50\n time_to_live 100\n velocity 0\n position 10 0 0\n}\n"
      " }\n}\n");
  PSParticleSystem3D* t = script.technique("t");
  ASSERT_NE(t, nullptr);
  script.frame(0.1f);  // asks for 5, the list has 3
  std::vector<PSParticle3D*> ps = SpecialScript::alive(t);
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0]->position, Vec3(11, 0, 0));
  EXPECT_EQ(ps[1]->position, Vec3(10, 1, 0));
  EXPECT_EQ(ps[2]->position, Vec3(10, 0, 1));
  // The list is used up, so nothing is added although the quota of 20 has room, and a time_to_live
  // of 100 keeps the first three alive.
  script.frame(0.1f);
  EXPECT_EQ(t->getAliveParticleCount(), 3);
}

// A rate of 2000 over 0.1 seconds asks for 200 particles, within the quota of 400. So many draws
// from two entries make it practically impossible to miss one, and unlike in the ordered case
// entries are drawn repeatedly.
TEST(PSSpecialEmitters, RandomPositionsReachEveryEntry) {
  SpecialScript script(
      "system s {\n technique t {\n visual_particle_quota 400\n"
      "  emitter Position p {\n add_position 1 0 0\n add_position 2 0 0\n"
      "   emission_rate 2000\n time_to_live 100\n velocity 0\n}\n"
      " }\n}\n");
  PSParticleSystem3D* t = script.technique("t");
  ASSERT_NE(t, nullptr);
  script.frame(0.1f);
  std::set<float> xs;
  for (PSParticle3D* p : SpecialScript::alive(t)) xs.insert(p->position.x);
  EXPECT_EQ(xs, (std::set<float>{1.0f, 2.0f}));
}

// An emitter with a mesh name but no triangles falls back to its own position. The rate of 10
// gives one particle per 0.1 second step, and a time_to_live of 0.15 ends the first one during the
// second step.
TEST(PSSpecialEmitters, MeshSurfaceWithoutTrianglesEmitsAtItsPosition) {
  SpecialScript script(
      "system s {\n technique t {\n visual_particle_quota 2\n"
      "  emitter MeshSurface m {\n mesh_name rock.obj\n mesh_surface_distribution edge\n"
      "   emission_rate 10\n time_to_live 0.15\n velocity 0\n position 0 5 0\n}\n"
      "  emitter MeshSurface none {\n emission_rate 10\n}\n"
      " }\n}\n");
  PSParticleSystem3D* t = script.technique("t");
  ASSERT_NE(t, nullptr);
  auto* m = dynamic_cast<ge::PSMeshSurfaceEmitter*>(t->getEmitter("m"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getDistribution(), ge::PSMeshSurfaceEmitter::EDGE);
  script.frame(0.1f);
  ASSERT_EQ(t->getAliveParticleCount(), 1);  // the unnamed one never emits
  PSParticle3D* p = SpecialScript::alive(t).front();
  // Moves the particle away by hand, so a new emission that failed to set the position would show
  // up at 100 instead of 0 5 0.
  p->position = Vec3(100, 100, 100);  // the slot's last place
  script.frame(0.1f);                 // expires it and emits the slot again
  script.frame(0.1f);
  for (PSParticle3D* q : SpecialScript::alive(t)) EXPECT_EQ(q->position, Vec3(0, 5, 0));
}

// The slave emitter finds its master by technique name and emitter name. The emitter called other
// emits as well but must not produce slaves, and the vortex keeps turning the masters' directions,
// so a slave that copied its direction only once would drift off.
const char* kSlaveScript =
    "system s {\n"
    " technique slaves {\n visual_particle_quota 10\n"
    "  emitter Slave follow {\n master_technique_name masters\n master_emitter_name m\n velocity 1\n}\n"
    "  behaviour Slave {\n}\n"
    " }\n"
    " technique masters {\n visual_particle_quota 10\n"
    "  emitter Point m {\n emission_rate 1\n force_emission true\n time_to_live 100\n direction 1 2 0\n"
    "   angle 0\n velocity 3\n}\n"
    "  emitter Point other {\n emission_rate 1\n force_emission true\n time_to_live 100\n}\n"
    "  affector Vortex spin {\n rotation_axis 0 0 1\n rotation_speed 1\n}\n"
    " }\n"
    "}\n";

TEST(PSSpecialEmitters, SlaveParticlesTrackTheirMaster) {
  SpecialScript script(kSlaveScript);
  PSParticleSystem3D* slaves = script.technique("slaves");
  PSParticleSystem3D* masters = script.technique("masters");
  ASSERT_NE(slaves, nullptr);
  ASSERT_NE(masters, nullptr);
  slaves->update(0.0f);  // prepared first, so its pool is there for the master's emission
  masters->update(0.05f);
  // With force_emission each of the two master emitters has one particle after a step of 0.05,
  // although a rate of 1 would give only a twentieth of one.
  ASSERT_EQ(masters->getAliveParticleCount(), 2);
  ASSERT_EQ(slaves->getAliveParticleCount(), 1);  // only the named master emitter counts
  PSParticle3D* master = nullptr;
  for (PSParticle3D* p : SpecialScript::alive(masters))
    if (p->owningEmitter->name == "m") master = p;
  ASSERT_NE(master, nullptr);
  PSParticle3D* slave = SpecialScript::alive(slaves).front();
  EXPECT_EQ(slave->position, master->position);
  // Each frame the slave takes the master's place (then moves on by the master's direction,
  // which its own velocity of 1 would not give).
  for (int i = 0; i < 60; ++i) {
    // The slaves are updated before the masters, so the master still stands where the last round
    // left it when the two are compared. After the masters' update they differ again until the
    // next round.
    slaves->update(0.05f);
    EXPECT_NEAR(slave->previousPosition.x, master->position.x, 1e-6f) << i;
    EXPECT_NEAR(slave->previousPosition.y, master->position.y, 1e-6f) << i;
    EXPECT_NEAR(slave->previousPosition.z, master->position.z, 1e-6f) << i;
    EXPECT_NEAR(slave->direction.x, master->direction.x, 1e-6f) << i;
    masters->update(0.05f);
  }
  // Rules out that the comparisons above held only because the master never moved.
  EXPECT_GT(master->position.length(), 1.0f);
}

TEST(PSSpecialEmitters, DestroyingTheMasterTechniqueLeavesSlavesOnTheirOwn) {
  SpecialScript script(kSlaveScript);
  PSParticleSystem3D* slaves = script.technique("slaves");
  PSParticleSystem3D* masters = script.technique("masters");
  // The slaves technique comes first in the script. The first frame thus prepares its pool before
  // the master emits, and the second lets the slave follow.
  script.frame(0.05f);
  script.frame(0.05f);
  PSParticle3D* slave = SpecialScript::alive(slaves).front();
  auto* behaviour = dynamic_cast<ge::PSSlaveBehaviour*>(slave->behaviours.front());
  ASSERT_NE(behaviour, nullptr);
  ASSERT_NE(behaviour->masterParticle, nullptr);
  // The extra reference keeps the technique alive through removeChild, so it is destroyed at the
  // release below and not in the middle of the removal.
  masters->retain();
  script.system_->removeChild(masters);
  masters->release();  // its pools and the master particles are gone
  // The behaviour must have dropped its pointer by now, or the next frame would read a particle
  // that no longer exists.
  EXPECT_EQ(behaviour->masterParticle, nullptr);
  const Vec3 before = slave->position;
  script.frame(0.05f);  // moves on with its own direction
  EXPECT_FALSE(slave->position == before);
}

}  // namespace
