/*
 * Checks that a particle system notifies its renderer, emitter and affectors at the right moments,
 * and that its pool can be walked while particles are being released. The counting components
 * tally calls, and the fixture puts three particles straight into the active list, so expected
 * totals are multiples of three. Run state gates the work: components are called only between
 * start and pause or stop. The last test drives a bare pool without a system.
 */
#include "engine/particle3d/ParticleSystem3D.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/Particle3DRender.h"

namespace {

using ge::Particle3D;
using ge::ParticlePool;
using ge::ParticleSystem3D;

struct CountingEmitter : ge::Particle3DEmitter {
  void updateEmitter(Particle3D*, float) override { ++calls; }
  int calls = 0;
};

struct CountingAffector3D : ge::Particle3DAffector {
  void updateAffector(Particle3D*, float) override { ++calls; }
  int calls = 0;
};

// The base handlers still run, so the counters add to the renderer's own start and stop handling
// instead of replacing it.
struct CountingRender3D : ge::Particle3DRender {
  void render(ge::Renderer*, const ge::Mat4&, ParticleSystem3D*) override { ++renders; }
  void notifyStart() override {
    Particle3DRender::notifyStart();
    ++starts;
  }
  void notifyStop() override {
    Particle3DRender::notifyStop();
    ++stops;
  }
  int renders = 0, starts = 0, stops = 0;
};

class BaseSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    system = new ParticleSystem3D();
    // Each particle goes in as free and is taken at once, which leaves three active ones without
    // any emission.
    for (Particle3D*& p : particles) {
      p = new Particle3D();
      system->getParticlePool().addFree(p);
      system->getParticlePool().takeFree();
    }
  }
  void TearDown() override {
    // The pool belongs to the system, so it has to be emptied before the system is released.
    system->getParticlePool().deleteAll();
    system->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  ParticleSystem3D* system = nullptr;
  Particle3D* particles[3] = {};
};

TEST_F(BaseSystem, RunStatesNotifyOnlyOnChange) {
  auto* render = new CountingRender3D();
  system->setRender(render);
  // The system holds its own reference, so the pointer stays usable after this one is given up.
  render->release();
  EXPECT_EQ(system, render->particleSystem);
  system->startParticleSystem();
  system->startParticleSystem();
  EXPECT_EQ(1, render->starts);
  system->resumeParticleSystem();
  EXPECT_EQ(ParticleSystem3D::State::Running, system->getState());
  system->pauseParticleSystem();
  EXPECT_EQ(ParticleSystem3D::State::Paused, system->getState());
  system->stopParticleSystem();
  system->stopParticleSystem();
  EXPECT_EQ(1, render->stops);
  system->pauseParticleSystem();
  EXPECT_EQ(ParticleSystem3D::State::Stopped, system->getState());
}

TEST_F(BaseSystem, UpdateWalksLiveParticlesOnlyWhileRunning) {
  auto* emitter = new CountingEmitter();
  auto* affector = new CountingAffector3D();
  system->setEmitter(emitter);
  system->addAffector(affector);
  // A repeated affector and a null one are both ignored, which leaves a single entry.
  system->addAffector(affector);
  system->addAffector(nullptr);
  EXPECT_EQ(1u, system->getAffectors().size());
  system->update(0.1f);
  EXPECT_EQ(0, emitter->calls) << "stopped";
  system->startParticleSystem();
  system->update(0.1f);
  // One running update over three live particles makes 3 calls; the stopped update before it added
  // none.
  EXPECT_EQ(3, emitter->calls);
  EXPECT_EQ(3, affector->calls);
  system->pauseParticleSystem();
  system->update(0.1f);
  EXPECT_EQ(3, emitter->calls) << "paused";
  const unsigned int refs = emitter->getReferenceCount();
  system->setEmitter(emitter);
  EXPECT_EQ(refs, emitter->getReferenceCount());
  system->removeAffector(0);
  EXPECT_TRUE(system->getAffectors().empty());
  // The creation references were kept until here so that the counters stay readable after removal.
  emitter->release();
  affector->release();
}

// The pool has three active particles, yet the base system reports zero alive and draw() never
// reaches the renderer.
TEST_F(BaseSystem, NeverDrawsItsAliveCountIsZero) {
  auto* render = new CountingRender3D();
  system->setRender(render);
  render->release();
  system->startParticleSystem();
  system->draw(nullptr, ge::Mat4(), 0);
  EXPECT_EQ(0, render->renders);
  EXPECT_EQ(0, system->getAliveParticleCount());
}

TEST(ParticlePoolWalk, ReleasingUnderTheCursorKeepsTheWalk) {
  // Release every particle in turn, the first of the list included: none is skipped.
  ParticlePool pool;
  std::vector<Particle3D*> made;
  for (int i = 0; i < 4; ++i) {
    made.push_back(new Particle3D());
    pool.addFree(made.back());
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(made[i], pool.takeFree());
  EXPECT_EQ(nullptr, pool.takeFree());
  std::vector<Particle3D*> visited;
  for (Particle3D* p = pool.getFirst(); p; p = pool.getNext()) {
    visited.push_back(p);
    if (p == made[0] || p == made[2]) pool.releaseCurrent();
  }
  EXPECT_EQ(made, visited);
  EXPECT_EQ((ParticlePool::List{made[1], made[3]}), pool.getActiveList());
  EXPECT_EQ((ParticlePool::List{made[0], made[2]}), pool.getFreeList());
  EXPECT_EQ(nullptr, pool.getNext());
  pool.releaseAll();
  EXPECT_EQ(0u, pool.activeCount());
  EXPECT_EQ(4u, pool.freeCount());
  // The first walk freed 0 and 2, then releaseAll() appended 1 and 3, so 0 is at the front.
  EXPECT_EQ(made[0], pool.takeFree()) << "free list keeps release order";
  pool.deleteAll();
  EXPECT_EQ(0u, pool.freeCount());
}

}  // namespace
