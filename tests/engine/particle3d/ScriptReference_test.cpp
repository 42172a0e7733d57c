/*
 * Runs a particle script and a small hand-written simulation side by side for 100 frames and
 * checks that both hold the same particles. The script is compiled and translated into a system,
 * whose technique is then stepped with the same time step as ReferenceRun. After each step both
 * particle lists are sorted into the same order and compared one by one. The constants in
 * ReferenceRun repeat the values in the script, so the two must be changed together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSRandom.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using ge::PSParticle3D;
using ge::PSParticleSystem3D;
using ge::Vec3;
using ge::Vec4;

// A plain loop of the same frame: emission of 2 per frame spread over the frame, a linear
// force, colour from red to blue over life, a floor that bounces, and expiry one frame
// after a bounce.
struct RefParticle {
  Vec3 position, direction;
  Vec4 color;
  float ttl = 3.0f, total = 3.0f;
  // emitted is true only during the frame that creates the particle, and keeps it from being moved
  // in that frame.
  bool emitted = true, collided = false;
};

struct ReferenceRun {
  std::vector<RefParticle> alive;
  void frame(float dt) {
    const int count = 2;
    for (int i = 0; i < count; ++i) {
      RefParticle p;
      // With dt 0.125 the second particle starts 0.0625 s along its path, at (0.1875, 4.75, 0).
      p.position = Vec3(0, 5, 0) + Vec3(3, -4, 0) * (dt / count * i);
      p.direction = Vec3(3, -4, 0);
      alive.push_back(p);
    }
    const Vec3 frameForce = Vec3(0, -2, 0) * dt;
    std::vector<RefParticle> next;
    // Each particle is copied, changed and pushed to next, so one that expires is simply not
    // carried over.
    for (RefParticle p : alive) {
      if (dt > p.ttl) continue;  // expires
      p.direction += frameForce;
      const float t = (p.total - p.ttl) / p.total;
      p.color = Vec4(1 - t, 0, t, 1);
      Vec3 ahead = p.position + p.direction * dt;
      if (p.position.y <= 0.0f || ahead.y <= 0.0f) {
        // A particle that starts the frame at or below the floor is first stepped back by one
        // frame of its incoming motion.
        if (p.position.y <= 0.0f) p.position -= p.direction * dt;
        const float speed = p.direction.length();
        Vec3 d = p.direction;
        d.normalize();
        d.y = -d.y;
        p.direction = d * speed;
        p.collided = true;
      }
      if (!p.emitted) p.position += p.direction * dt;
      // A bounced particle leaves this frame with ttl -0.125, so it is still compared once, moving
      // upwards, and is dropped at the next frame's expiry check.
      if (p.collided) p.ttl = 0.0f;  // the expire handler
      p.emitted = p.collided = false;
      p.ttl -= dt;
      next.push_back(p);
    }
    alive.swap(next);
  }
};

TEST(PSScriptReference, SeededScriptMatchesAPlainLoopFor100Frames) {
  ge::psSeedRandomEngineForTest(7);
  std::srand(7);
  // 16 per second times 0.125 s gives the 2 particles per frame, and the unit direction times
  // velocity 5 gives (3, -4, 0).
  const char* text =
      "system s {\n technique t {\n visual_particle_quota 200\n"
      "  emitter Point e {\n emission_rate 16\n direction 0.6 -0.8 0\n angle 0\n velocity 5\n"
      "   time_to_live 3\n position 0 5 0\n}\n"
      "  affector LinearForce f {\n force_vector 0 -2 0\n}\n"
      "  affector Colour c {\n time_colour 0 1 0 0\n time_colour 1 0 0 1\n}\n"
      "  affector PlaneCollider floor {\n normal 0 1 0\n}\n"
      "  observer OnCollision hit {\n handler DoExpire {\n}\n}\n"
      " }\n}\n";
  ge::PSAbstractNodeList nodes;
  pstest::compileText(text, "reference", nodes);
  PSParticleSystem3D* system = PSParticleSystem3D::create();
  system->retain();
  ge::PSTranslateManager::Instance()->translateParticleSystem(system, &nodes);
  PSParticleSystem3D* t = nullptr;
  for (ge::Node* child : system->getChildren()) t = dynamic_cast<PSParticleSystem3D*>(child);
  ASSERT_NE(t, nullptr);
  system->startParticleSystem();

  ReferenceRun ref;
  // 0.125 is exact in binary, so repeated subtraction from 3 adds no rounding error and particles
  // of one frame keep equal ttl.
  const float dt = 0.125f;
  int bounced = 0;
  for (int frame = 0; frame < 100; ++frame) {
    t->update(dt);
    ref.frame(dt);
    std::vector<PSParticle3D*> got;
    for (ge::Particle3D* p : t->getParticlePool().getActiveList()) got.push_back(static_cast<PSParticle3D*>(p));
    ASSERT_EQ(got.size(), ref.alive.size()) << "frame " << frame;
    auto byAge = [](float ttlA, float ttlB) { return ttlA > ttlB; };
    std::sort(got.begin(), got.end(), [&](PSParticle3D* a, PSParticle3D* b) {
      // Youngest first; the two particles of one frame tie on ttl and are told apart by x, where
      // they start 0.1875 apart.
      return a->timeToLive != b->timeToLive ? byAge(a->timeToLive, b->timeToLive) : a->position.x < b->position.x;
    });
    std::sort(ref.alive.begin(), ref.alive.end(), [&](const RefParticle& a, const RefParticle& b) {
      return a.ttl != b.ttl ? byAge(a.ttl, b.ttl) : a.position.x < b.position.x;
    });
    for (size_t i = 0; i < got.size(); ++i) {
      const RefParticle& r = ref.alive[i];
      EXPECT_NEAR(got[i]->position.x, r.position.x, 1e-3f) << "frame " << frame << " #" << i;
      EXPECT_NEAR(got[i]->position.y, r.position.y, 1e-3f) << "frame " << frame << " #" << i;
      EXPECT_NEAR(got[i]->direction.y, r.direction.y, 1e-3f) << "frame " << frame << " #" << i;
      EXPECT_NEAR(got[i]->color.x, r.color.x, 1e-4f) << "frame " << frame << " #" << i;
      EXPECT_NEAR(got[i]->color.z, r.color.z, 1e-4f) << "frame " << frame << " #" << i;
      // Particles start downwards and the force pulls down, so an upward direction can only come
      // from the floor.
      if (r.direction.y > 0.0f) ++bounced;
    }
    // The EXPECT checks do not stop the test, so this ends it after the first frame that differs.
    if (::testing::Test::HasFailure()) break;
  }
  // Without a bounce, the collider and the expire handler would have gone untested even if all
  // frames matched.
  EXPECT_GT(bounced, 0);
  system->release();
  ge::psDeleteAbstractNodes(nodes);
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
}

}  // namespace
